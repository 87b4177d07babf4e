#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "core/tracing/observability.hpp"
#include "core/dictionary/dictionary.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/plugin_dispatcher/frame.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "core/utils/ansi.hpp"
#include "core/utils/cpu_features.hpp"
#include "core/plugin_dispatcher/form_count.hpp"
#include "core/token_cost/token_count.hpp"

namespace vantrel {

namespace {

// Where this thread's audit effects go while a claimant's form may still give way: they reach
// the trace only if the form stands. Null: straight to the trace.
thread_local std::vector<PluginAuditEffect>* t_held_effects = nullptr;

// Holds this thread's audit effects in `sink` (when given) for its lifetime.
class HeldAudit {
 public:
  explicit HeldAudit(std::vector<PluginAuditEffect>* sink) : previous_(t_held_effects), active_(sink != nullptr) {
    if (active_) t_held_effects = sink;
  }
  ~HeldAudit() {
    if (active_) t_held_effects = previous_;
  }
  HeldAudit(const HeldAudit&) = delete;
  HeldAudit& operator=(const HeldAudit&) = delete;

 private:
  std::vector<PluginAuditEffect>* previous_;
  bool active_;
};

constexpr std::string_view kLogTarget = "vantrel::core::plugin_dispatcher";
constexpr unsigned kMaxChainDepth = 5;
constexpr std::size_t kQuickSkipMaxBytes = 999;
constexpr std::size_t kMaxUnwrapPasses = 5;
// Unpaid entries are marked anew after a payment only while this few are left: past that, the
// marks of paid references stay (a lookup for nothing), and a payment costs no walk of them all.
constexpr std::size_t kRemarkUpTo = 64;
constexpr float kStickyThreshold = 0.5f;
constexpr float kCandidateThreshold = 0.1f;
// Bytes of a long text that the plugins for other formats read when a document plugin claims it.
constexpr std::size_t kWholeDocumentOpening = 4096;
// A slice the token counter counts whole at once (TokenCounter::count_to): the quick pass is read
// for it only against a bound within a quarter of its bytes (surely_fits).
constexpr std::size_t kCountedAtOnceUpTo = 4096;

// Results are tagged where they stand (as with_parse_tier would): a slice's result is moved
// only to leave the dispatcher, not once more per tag.
void tag_parse(CompressResult& result, ParseTier tier, ParseReason reason) {
  result.parse = ParseOutcome{tier, reason};
}

CompressResult plain_text_result(const Slice& slice, ParseTier tier, ParseReason reason) {
  CompressResult r;
  // Borrowing is safe: the slice text lives in the input or the arena for the whole run, and
  // an owned slice text is copied by the CowStr copy.
  r.tokens.push_back(Token::make_text(slice.text));
  tag_parse(r, tier, reason);
  return r;
}

// A slice with the same fields as `parent` but another text (borrowed from the arena).
Slice child_slice(const Slice& parent, std::string_view text, std::uint64_t id) {
  Slice s;
  s.text = CowStr::borrowed(text);
  s.slice_id = id;
  s.byte_offset = parent.byte_offset;
  s.start_line = parent.start_line;
  s.end_line = parent.end_line;
  s.source = parent.source;
  s.slice_type = parent.slice_type;
  return s;
}

// Whether the text holds one of the keywords that are a single byte. Most slices do, early on;
// a byte search per keyword byte answers that sooner than the keyword automaton, which steps on
// every common pair of letters ("at", "ht", "to", ...) that opens a longer keyword.
bool holds_keyword_byte(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char c : {'.', ':', '-', '/', '_', '=', '[', '{', '\\'}) {
    if (std::memchr(text.data(), c, text.size()) != nullptr) return true;
  }
  return false;
}

// Sorts stably by `less`, by insertion: a slice has a few candidates, and std::stable_sort
// would take a buffer from the heap for them on every slice.
template <typename Range, typename Less>
void stable_sort_few(Range& items, Less less) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    auto item = std::move(items[i]);
    std::size_t j = i;
    for (; j > 0 && less(item, items[j - 1]); --j) items[j] = std::move(items[j - 1]);
    items[j] = std::move(item);
  }
}

}  // namespace

const std::vector<std::string_view>& dispatcher_keywords() {
  static const std::vector<std::string_view> kKeywords = {
      "gcc",    "g++",    "make[",  "error:", "warning:", "note:", "at ",  "Traceback", "Exception", "Caused by:",
      "{",      "[",      "http",   "https",  "diff --git", "--- ", "+++ ", "SELECT", "INSERT",   "UPDATE",
      "DELETE", "/",      "\\",     ".",      "-",      "_",      ":",    "=",         "toml",
  };
  return kKeywords;
}

// The same words for every dispatcher: built once per process rather than with each call's
// dispatcher, where it was a fifth of the cost of compressing a short text.
namespace {
const AhoCorasick& dispatcher_keyword_filter() {
  static const AhoCorasick filter(dispatcher_keywords());
  return filter;
}
}  // namespace

namespace {

#if defined(__x86_64__)
// Whether an escape character or a "[" stands in the blocks of sixty-four bytes from `at` while
// they fit; `at` is left at the first byte not read where none does.
__attribute__((target("avx2"))) bool escape_or_bracket_in_wide_blocks(const char* p, std::size_t n,
                                                                       std::size_t& at) noexcept {
  const __m256i esc = _mm256_set1_epi8('\x1B');
  const __m256i bracket = _mm256_set1_epi8('[');
  for (; at + 64 <= n; at += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32));
    const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, esc), _mm256_cmpeq_epi8(v0, bracket)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(v1, esc), _mm256_cmpeq_epi8(v1, bracket)));
    if (_mm256_movemask_epi8(hit) != 0) return true;
  }
  return false;
}
#endif

// holds_escape_or_bracket, sixty-four bytes a step where the processor has AVX2: a slice of a
// build log's commands holds neither byte, and every one of its bytes is read. The bytes after
// the wide blocks are read as holds_escape_or_bracket reads a text of sixteen bytes or more,
// some of those read already among them (a byte read twice changes no answer).
bool slice_holds_escape_or_bracket(std::string_view text) noexcept {
#if defined(__x86_64__)
  if (text.size() >= 64 && cpu_has_avx2()) {
    std::size_t at = 0;
    if (escape_or_bracket_in_wide_blocks(text.data(), text.size(), at)) return true;
    return at < text.size() && holds_escape_or_bracket(text.substr(std::min(at, text.size() - 16)));
  }
#endif
  return holds_escape_or_bracket(text);
}

}  // namespace

std::optional<Slice> strip_ansi_slice(const Slice& slice, Arena& arena) {
  const std::string_view text = slice.view();
  // Most slices hold neither byte that opens a sequence: one pass settles them.
  if (!slice_holds_escape_or_bracket(text)) return std::nullopt;
  // With an escape character present the strip itself is the test (contains_ansi would strip
  // too); without one, the cheap scan spares a copy of every plain slice, and needs not look
  // for the escape character again.
  const bool has_escape = std::memchr(text.data(), '\x1B', text.size()) != nullptr;
  if (!has_escape && !contains_bare_colour_sequence(text)) return std::nullopt;
  std::string stripped = strip_ansi(text);
  if (stripped.size() == slice.text.size()) return std::nullopt;
  return child_slice(slice, arena_copy(arena, stripped), slice.slice_id);
}

std::uint64_t estimated_token_bytes(const std::vector<Token>& tokens) {
  std::uint64_t n = 0;
  for (const auto& t : tokens) n += token_size(t);
  return n;
}

PluginDispatcher::PluginDispatcher(PluginList plugins, std::uint64_t plugin_timeout_ms, SafeExecutor executor_settings)
    : plugins_(std::move(plugins)),
      executor_{std::chrono::milliseconds(plugin_timeout_ms), executor_settings.catch_panics},
      hintable_(plugins_.size(), true),
      withheld_(plugins_.size(), 0),
      plugin_timeout_ms_(plugin_timeout_ms),
      failure_slot_(plugins_.size()),
      failure_counts_(plugins_.size()) {
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    const std::string_view name = plugins_[i]->name();
    auto [it, inserted] = name_index_.try_emplace(name, i);
    if (!inserted) {
      it->second = i;
      obs::log_lazy(obs::Level::Warn, kLogTarget,
                    [&] { return fmt::format("duplicate plugin name registered: {}", name); });
    }
  }
  for (std::size_t i = 0; i < plugins_.size(); ++i) failure_slot_[i] = name_index_.find(plugins_[i]->name())->second;
  for (std::size_t i = 0; i < plugins_.size() && !secret_guard_; ++i) {
    if ((secret_guard_ = plugins_[i]->secret_guard())) secret_guard_index_ = i;
  }
  detect_gate_ = build_detect_gate(plugins_, secret_guard_index_);
  if (plugins_.size() <= 64) {
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
      float bound = std::numeric_limits<float>::infinity();
      try {
        bound = plugins_[i]->highest_confidence();
      } catch (...) {
        // No bound: the plugin is asked as any other.
      }
      if (std::isnan(bound)) bound = std::numeric_limits<float>::infinity();
      auto group = std::find_if(bound_groups_.begin(), bound_groups_.end(),
                                [bound](const BoundGroup& g) { return g.bound == bound; });
      if (group == bound_groups_.end()) group = bound_groups_.insert(bound_groups_.end(), BoundGroup{bound, 0});
      group->plugins |= std::uint64_t{1} << i;
    }
    std::sort(bound_groups_.begin(), bound_groups_.end(),
              [](const BoundGroup& a, const BoundGroup& b) { return a.bound > b.bound; });
  }
  for (std::size_t i = 0; i < plugins_.size() && i < 64; ++i) {
    const std::uint32_t types = plugins_[i]->claimed_slice_types();
    for (std::size_t t = 0; t < kSliceTypeCount; ++t) {
      if ((types >> t) & 1u) typed_claimants_[t] |= std::uint64_t{1} << i;
    }
  }
}

std::shared_ptr<const PluginDispatcher::DetectGate> PluginDispatcher::build_detect_gate(
    const PluginList& plugins, std::optional<std::size_t> skip) {
  // The plugin list is built anew for every module call, always with the same words: the
  // automaton is built once per distinct list and kept. The signature is all a later call
  // builds: a tag and the plugin's index as one byte (there are at most 64) open each entry.
  constexpr std::size_t kGated = 64;  // one bit per plugin: plugins past the 64th are always asked
  std::string signature;
  signature.reserve(4096);
  std::uint64_t gated = 0;
  std::uint64_t byte_tested = 0;
  for (std::size_t i = 0; i < std::min(plugins.size(), kGated); ++i) {
    if (i == skip) continue;  // asked first on every slice anyway
    const std::uint64_t owner = std::uint64_t{1} << i;
    const char index = static_cast<char>(i + 1);
    if (plugins[i]->has_byte_test()) {
      byte_tested |= owner;
      signature.push_back('t');
      signature.push_back(index);
    }
    const std::span<const std::string_view> own = plugins[i]->detect_words();
    if (own.empty()) continue;
    gated |= owner;
    for (std::string_view w : own) {
      signature.push_back('w');
      signature.push_back(index);
      signature += w;
      signature.push_back('\0');
    }
  }
  if (gated == 0 && byte_tested == 0) return nullptr;
  // Every gate built in the process, by the plugin list's signature: dispatchers of later calls
  // with the same plugins share it. Written under the lock, by whichever dispatcher comes first;
  // a gate never changes once built and depends on the plugins' words alone.
  static std::mutex mutex;
  static absl::flat_hash_map<std::string, std::shared_ptr<const DetectGate>> built;
  std::lock_guard lock(mutex);
  auto& slot = built[signature];
  if (!slot) {
    std::vector<std::string_view> words;
    std::vector<std::uint64_t> owners;
    for (std::size_t i = 0; i < std::min(plugins.size(), kGated); ++i) {
      if (i == skip) continue;
      for (std::string_view w : plugins[i]->detect_words()) {
        words.push_back(w);
        owners.push_back(std::uint64_t{1} << i);
      }
    }
    AhoCorasick automaton(words, AhoCorasickOptions{.ascii_case_insensitive = true});
    AhoCorasick::Labels plugins = automaton.label_patterns(owners);
    auto gate = std::make_shared<DetectGate>(
        DetectGate{std::move(automaton), std::move(plugins), gated, byte_tested});
    slot = std::move(gate);
  }
  return slot;
}

std::uint64_t PluginDispatcher::plugins_that_may_claim(std::string_view text) const {
  if (!detect_gate_) return ~std::uint64_t{0};
  const DetectGate& gate = *detect_gate_;
  const std::uint64_t may = ~gate.gated;
  if (gate.words.pattern_count() == 0) return may;
  return may | (gate.words.occurring_labels(text, gate.plugins) & gate.gated);
}

void PluginDispatcher::set_hint_vocabulary(std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    hintable_[i] = std::find(names.begin(), names.end(), plugins_[i]->name()) != names.end();
  }
}

std::optional<std::size_t> PluginDispatcher::index_of(std::string_view name) const {
  auto it = name_index_.find(name);
  if (it == name_index_.end()) return std::nullopt;
  return it->second;
}

template <typename Remember>
std::optional<std::size_t> PluginDispatcher::hinted_index_of(const std::atomic<std::size_t>& hint_slot,
                                                             std::string_view name, Remember remember) const {
  const std::size_t hint = hint_slot.load(std::memory_order_relaxed);
  if (hint < plugins_.size() && plugins_[hint]->name() == name) return hint;
  const auto index = index_of(name);
  if (index) remember(*index);
  return index;
}

// Written only when it changes, so that threads sharing the dispatcher do not keep writing the
// same line.
static void store_hint(std::atomic<std::size_t>& hint_slot, std::size_t index) {
  if (hint_slot.load(std::memory_order_relaxed) != index) hint_slot.store(index, std::memory_order_relaxed);
}

std::optional<std::size_t> PluginDispatcher::sticky_index_of(std::string_view name) const {
  return hinted_index_of(sticky_hint_, name, [this](std::size_t index) { remember_sticky_index(index); });
}

std::optional<std::size_t> PluginDispatcher::follow_up_index_of(std::string_view name) const {
  // index_of gave the index for its name, so it may be remembered as it is (see sticky_hint_).
  return hinted_index_of(follow_up_hint_, name, [this](std::size_t index) { store_hint(follow_up_hint_, index); });
}

void PluginDispatcher::remember_sticky_index(std::size_t index) const {
  // Only an index that index_of gives for its own name may be remembered (see sticky_hint_);
  // failure_slot_ holds that index for every plugin.
  if (failure_slot_[index] != index) return;
  store_hint(sticky_hint_, index);
}

const Plugin* PluginDispatcher::find_plugin(std::string_view name) const {
  const auto index = index_of(name);
  return index ? plugins_[*index].get() : nullptr;
}

Detection PluginDispatcher::guarded_detect(std::size_t index, const Slice& slice, bool* faulted) {
  try {
    return plugins_[index]->detect(slice);
  } catch (...) {
    log_panic(panic_message(std::current_exception()));
    record_failure_at(index);
    if (faulted != nullptr) *faulted = true;
    return {};
  }
}

bool PluginDispatcher::guarded_claims_above(std::size_t index, const Slice& slice, float threshold) {
  try {
    return plugins_[index]->claims_above(slice, threshold);
  } catch (...) {
    log_panic(panic_message(std::current_exception()));
    record_failure_at(index);
    return false;
  }
}

bool PluginDispatcher::gate_asks(std::size_t index, std::uint64_t may_claim, std::uint64_t typed,
                                 std::string_view text) {
  if (index >= 64) return true;  // one bit per plugin: the later ones are always asked
  const std::uint64_t bit = std::uint64_t{1} << index;
  if ((typed & bit) != 0) return true;
  const std::uint64_t tested = detect_gate_ ? detect_gate_->byte_tested : 0;
  if ((tested & bit) == 0) return (may_claim & bit) != 0;
  const std::uint64_t by_words = detect_gate_ ? detect_gate_->gated : 0;
  return (by_words & may_claim & bit) != 0 || guarded_may_claim_without_words(index, text);
}

bool PluginDispatcher::guarded_may_claim_without_words(std::size_t index, std::string_view text) {
  try {
    return plugins_[index]->may_claim_without_words(text);
  } catch (...) {
    // The detector decides, and answers for its own fault.
    return true;
  }
}

const std::vector<std::string>& PluginDispatcher::guarded_next_plugins(const Plugin& plugin) {
  static const std::vector<std::string> kNone;
  try {
    return plugin.next_plugins();
  } catch (...) {
    log_panic(panic_message(std::current_exception()));
    record_plugin_failure(plugin.name());
    return kNone;
  }
}

CompressResult PluginDispatcher::dispatch_slice_sticky(const Slice& input, const std::vector<std::string>* hints,
                                                       const DictionaryEngine& engine, DedupEngine& dedup,
                                                       Arena& arena, TimestampConverter* converter,
                                                       std::optional<std::string>& sticky) {
  return dispatch_slice_sticky(
      input,
      [hints] {
        std::vector<std::string_view> names;
        if (hints) names.assign(hints->begin(), hints->end());
        return names;
      },
      engine, dedup, arena, converter, sticky);
}

CompressResult PluginDispatcher::dispatch_slice_sticky(const Slice& input, HintSource hint_source,
                                                       const DictionaryEngine& engine, DedupEngine& dedup,
                                                       Arena& arena, TimestampConverter* converter,
                                                       std::optional<std::string>& sticky) {
  VT_SPAN("dispatch_slice_sticky");
  const std::optional<Slice> stripped = strip_ansi_slice(input, arena);
  const Slice& plain = stripped ? *stripped : input;
  if (stripped) {
    ansi_bytes_stripped_.fetch_add(input.text.size() - plain.text.size(), std::memory_order_relaxed);
  }
  if (!secret_guard_) return route_slice(plain, hint_source, engine, dedup, arena, converter, sticky);

  // Redaction is a filter, not a claimant: the redacted slice goes on to its format's plugin.
  // A fault in the redaction lets the slice through as it is, as a fault of any detector would.
  std::optional<std::string> redacted;
  try {
    redacted = secret_guard_->redact(plain.view());
  } catch (...) {
    log_panic(panic_message(std::current_exception()));
    record_failure_at(*secret_guard_index_);
  }
  if (!redacted) return route_slice(plain, hint_source, engine, dedup, arena, converter, sticky);

  const Slice slice = child_slice(plain, arena_copy(arena, *redacted), plain.slice_id);
  CompressResult result = route_slice(slice, hint_source, engine, dedup, arena, converter, sticky);
  // The placeholders that the output still shows: the document's legend, one line at its head
  // for all its slices, explains them (not a line per slice, which would stand between the
  // lines of the text wherever a slice begins). A plugin may have set a redacted piece aside in
  // the dictionary ("password=[SEC]" as "$M3"): its value stands wherever its reference does.
  std::string shown;
  for (const Token& t : result.tokens) {
    if (t.is_text()) shown.append(t.text.view());
  }
  result.placeholders = secret_guard_->tally(shown);
  if (const DictionaryManager* values = engine.manager().get()) {
    const auto add_value = [&](std::string_view reference, std::uint32_t times) {
      if (const std::string* value = values->find(reference)) {
        PlaceholderTally in_value = secret_guard_->tally(*value);
        in_value.count *= times;
        result.placeholders += in_value;
      }
    };
    for (const Token& t : result.tokens) {
      if (t.is_dict_ref()) add_value(t.text.view(), t.repeat);
    }
    if (shown.find('$') != std::string::npos)
      for_each_literal_reference(shown, [&](LiteralReference r) { add_value(reference_name(r), 1); });
  }
  if (!result.metadata) result.metadata.emplace();
  secret_guard_->describe_redaction(*result.metadata);
  // Passed through by every plugin, the slice is the redaction's own work.
  const bool passed_through = !result.parse || result.parse->tier == ParseTier::Passthrough;
  if (!result.plugin && passed_through) {
    result.plugin.emplace(plugins_[*secret_guard_index_]->name());
    result = with_parse_tier(std::move(result), ParseTier::Full, ParseReason::PluginMatch);
  }
  return result;
}

CompressResult PluginDispatcher::route_slice(const Slice& slice, HintSource hint_source,
                                             const DictionaryEngine& engine, DedupEngine& dedup, Arena& arena,
                                             TimestampConverter* converter,
                                             std::optional<std::string>& sticky) {
  // The sticky plugin's answer also stands in the full round below: a detector answers the same
  // text the same way, and asking again would read the slice twice. An answer that came from a
  // fault is not kept, so that the fault is met and counted again as it always was.
  std::optional<std::size_t> sticky_index;
  Detection sticky_answer;
  if (sticky) {
    if (const auto index = sticky_index_of(*sticky); index && !withheld_[*index]) {
      const Plugin& plugin = *plugins_[*index];
      bool faulted = false;
      sticky_answer = guarded_detect(*index, slice, &faulted);
      if (!faulted) sticky_index = index;
      if (sticky_answer.claims && sticky_answer.confidence > kStickyThreshold) {
        if (auto result = execute_plugin_chain_fast(plugin, slice, engine, dedup, arena, converter, 0,
                                                    sticky_answer.note.get())) {
          tag_parse(*result, ParseTier::Full, ParseReason::StickyPlugin);
          return std::move(*result);
        }
      }
    }
  }

  const std::string_view text = slice.view();
  if (text.size() <= kQuickSkipMaxBytes && !holds_keyword_byte(text) && !dispatcher_keyword_filter().is_match(text)) {
    return plain_text_result(slice, ParseTier::Passthrough, ParseReason::QuickSkipNoKeyword);
  }

  struct Candidate {
    const Plugin* plugin;
    std::size_t index;
    float confidence;
    bool hintable;
    std::unique_ptr<const DetectNote> note;  // for the plugin's compress, should it win
  };
  absl::InlinedVector<Candidate, 8> candidates;
  const std::uint64_t may_claim = plugins_that_may_claim(text);
  // The plugins the gate may ask: a word of theirs is there (or they have none), or their byte
  // test is to be asked; the others are passed over without a look at their state. One bit per
  // plugin: those past the 64th are all offered.
  const std::uint64_t typed = typed_claimants(slice.slice_type);
  const std::uint64_t offered = may_claim | typed | (detect_gate_ ? detect_gate_->byte_tested : 0);
  auto is_offered = [offered](std::size_t i) { return i >= 64 || ((offered >> i) & 1) != 0; };
  auto askable = [&](std::size_t i) {
    return i != secret_guard_index_  // its redaction has run already
           && !blacklisted_at(i) && !withheld_[i];
  };
  // gate_asks for the plugins of this slice, its masks worked out once: the plugins it lets
  // through at once (of their type, or a word of theirs is there, or they have neither words nor
  // a byte test), and those whose byte test decides.
  const std::uint64_t tested = detect_gate_ ? detect_gate_->byte_tested : 0;
  const std::uint64_t by_words = detect_gate_ ? detect_gate_->gated : 0;
  const std::uint64_t let_through = typed | (may_claim & (~tested | by_words));
  const std::uint64_t byte_test = tested & ~let_through;
  auto gate_lets = [&](std::size_t i) {
    if (i >= 64) return true;
    if (((let_through >> i) & 1) != 0) return true;
    return ((byte_test >> i) & 1) != 0 && guarded_may_claim_without_words(i, text);
  };
  // The gate, then the detector, of a plugin that may be asked; true where it made a candidate
  // of the slice. Nothing here may lock or allocate: it runs for every plugin on every slice
  // that gets this far.
  auto ask = [&](std::size_t i) {
    if (!gate_lets(i)) return false;  // none of its words is there, nor its marks
    Detection detection = i == sticky_index ? std::move(sticky_answer) : guarded_detect(i, slice);
    // A confidence that is not a number can never pass the threshold; dropping it here keeps
    // the ordering below a strict weak order.
    if (!detection.claims || std::isnan(detection.confidence)) return false;
    candidates.push_back({plugins_[i].get(), i, detection.confidence, hintable_[i], std::move(detection.note)});
    return true;
  };
  // The plugins whose bound (highest_confidence) lies below a claim made already, not asked
  // yet: any claim of theirs would come after that claim, which is asked first. They are asked
  // only where its form does not stand. A bit for each that was askable when passed over, so
  // that they are asked as the full round would have asked them, before any plugin ran.
  std::uint64_t deferred = 0;
  if (bound_groups_.empty()) {
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
      if (is_offered(i) && askable(i)) ask(i);
    }
  } else {
    // The plugins that no slice of the call is offered to (the secret guard's, the withheld
    // ones) leave the round as a mask: only the failure counts, which other threads may raise
    // at any time, are read plugin by plugin.
    const std::uint64_t passed_over = passed_over_mask();
    float strongest = -std::numeric_limits<float>::infinity();  // of the claims above the threshold
    for (const BoundGroup& group : bound_groups_) {
      for (std::uint64_t rest = group.plugins & offered & ~passed_over; rest != 0; rest &= rest - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(rest));
        if (blacklisted_at(i)) continue;
        // The groups come by bound: no plugin from here on can claim as strongly.
        if (group.bound < strongest) {
          deferred |= std::uint64_t{1} << i;
        } else if (ask(i) && candidates.back().confidence > kCandidateThreshold) {
          strongest = std::max(strongest, candidates.back().confidence);
        }
      }
    }
  }
  // Ordered as the full round orders them whatever the order they were asked in: by confidence,
  // then priority, then registry order.
  auto order_candidates = [&] {
    stable_sort_few(candidates, [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
    stable_sort_few(candidates, [](const Candidate& a, const Candidate& b) {
      if (a.confidence != b.confidence) return a.confidence > b.confidence;
      return a.plugin->priority() < b.plugin->priority();
    });
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [](const Candidate& c) { return !(c.confidence > kCandidateThreshold); }),
                     candidates.end());
  };
  order_candidates();

  // Hints order candidates of equal claim only: a guess from the slice's words never goes before
  // a plugin that claims the slice more strongly. They are asked for only when some run of equal
  // claims has a hintable candidate behind its first one, the only case where they can change
  // the order.
  auto apply_hints = [&] {
    bool hints_can_reorder = false;
    for (std::size_t first = 0; first < candidates.size() && !hints_can_reorder;) {
      std::size_t end = first + 1;
      while (end < candidates.size() && candidates[end].confidence == candidates[first].confidence) {
        hints_can_reorder = hints_can_reorder || candidates[end].hintable;
        ++end;
      }
      first = end;
    }
    if (!hints_can_reorder) return;
    const std::vector<std::string_view> hints = hint_source();
    if (hints.empty()) return;
    auto hinted = [&](const Candidate& c) {
      return std::find(hints.begin(), hints.end(), c.plugin->name()) != hints.end();
    };
    stable_sort_few(candidates, [&](const Candidate& a, const Candidate& b) {
      if (a.confidence != b.confidence) return a.confidence > b.confidence;
      return hinted(a) && !hinted(b);
    });
  };

  // The path plugin claims whatever holds a separator: kept as the sticky plugin, it would take
  // the following slices from the plugins made for them. The one before it stays.
  const std::string_view path_plugin = plugin_with_role(PluginRole::PathFallback);
  auto make_sticky = [&](std::size_t index) {
    const std::string_view name = plugins_[index]->name();
    if (name == path_plugin) return;
    // A paragraph after a paragraph leaves it as it was: the name is written where it changes.
    if (!sticky || *sticky != name) sticky.emplace(name);
    remember_sticky_index(index);
  };
  GivenWay given_way;
  std::optional<CompressResult> standing;
  const bool tracing = audit_enabled_.load(std::memory_order_relaxed);
  enum class Step { Stands, Stop, Next };
  auto run_candidate = [&](const Candidate& c) {
    std::vector<PluginAuditEffect> effects;
    std::optional<CompressResult> result = [&] {
      const HeldAudit held(tracing ? &effects : nullptr);
      return execute_plugin_chain_fast(*c.plugin, slice, engine, dedup, arena, converter, 0, c.note.get());
    }();
    if (result) {
      CompressResult& form = *result;
      tag_parse(form, ParseTier::Full, ParseReason::PluginMatch);
      if (give_way(given_way, form, slice, c.index, effects)) {
        // A format's own plugin that left the slice as written has read it right: a weaker
        // claim after it would be a misreading. Only the path plugin's claim is a fallback.
        return c.plugin->name() != path_plugin ? Step::Stop : Step::Next;
      }
      if (!takes_given_way(given_way, *c.plugin, form, slice, engine)) return Step::Next;
      for (PluginAuditEffect& e : effects) file_audit_effect(std::move(e));
      make_sticky(c.index);
      standing = std::move(form);
      return Step::Stands;
    }
    // A run that failed wrote no form: what it traced is filed as before.
    for (PluginAuditEffect& e : effects) file_audit_effect(std::move(e));
    return Step::Next;
  };

  // With plugins deferred, the first candidate claims more strongly than any of them can, so
  // the full round's list opens with it too; and where it stands alone in its run of equal
  // claims, no hint moves it. It runs first, as it would have. Only where the round would go on
  // past it (its run failed, or the path plugin's form gave way) are the deferred plugins asked,
  // in their place in the order, and the round goes on from the second candidate as the full
  // round would have. A format's plugin that hands the slice back ends either round there.
  auto ask_deferred = [&] {
    for (std::uint64_t rest = deferred; rest != 0; rest &= rest - 1) {
      ask(static_cast<std::size_t>(std::countr_zero(rest)));
    }
    deferred = 0;
    order_candidates();
  };
  Step step = Step::Next;
  std::size_t next = 0;
  if (deferred != 0 && (candidates.empty() || (candidates.size() > 1 &&
                                                 !(candidates[1].confidence < candidates[0].confidence)))) {
    // Equal claims at the top: their order may hang on a hint, which is asked for the full list.
    // (No candidate at all cannot happen: a plugin is passed over only beside a claim.)
    ask_deferred();
  }
  if (deferred != 0) {
    step = run_candidate(candidates[0]);
    next = 1;
    if (step == Step::Next) {
      ask_deferred();
      apply_hints();
    }
  } else {
    apply_hints();
  }
  for (; step == Step::Next && next < candidates.size(); ++next) step = run_candidate(candidates[next]);
  if (step == Step::Stands) return std::move(*standing);
  // Every claimant handed the slice back as written: the first of them stands, as it always did.
  if (given_way.first) {
    make_sticky(given_way.index);
    return stand_given_way(given_way);
  }
  if (!candidates.empty()) return plain_text_result(slice, ParseTier::Degraded, ParseReason::PluginFailed);
  return plain_text_result(slice, ParseTier::Passthrough, ParseReason::NoPluginCandidate);
}

// A slice that a claimant handed back as written is not proven to be the format of the weaker
// claimants after it: their forms stand only where their own restore gives the slice back (the
// path plugin's references, a record that reads back), never a summary or a tidying that would
// rewrite text another plugin claimed and left as it was.
bool PluginDispatcher::takes_given_way(GivenWay& given_way, const Plugin& plugin, const CompressResult& form,
                                       const Slice& slice, const DictionaryEngine& engine) {
  return !given_way.first || restores_slice(plugin, form.tokens, slice.view(), engine);
}

bool PluginDispatcher::give_way(GivenWay& given_way, CompressResult& form, const Slice& slice,
                                std::size_t plugin_index, std::vector<PluginAuditEffect>& effects) {
  if (!output_gives_way(form.tokens, slice.view())) return false;
  if (!given_way.first) {
    given_way.first = std::move(form);
    given_way.index = plugin_index;
    given_way.effects = std::move(effects);
  }
  return true;
}

CompressResult PluginDispatcher::stand_given_way(GivenWay& given_way) {
  for (PluginAuditEffect& e : given_way.effects) file_audit_effect(std::move(e));
  return std::move(*given_way.first);
}

std::optional<CompressResult> PluginDispatcher::execute_plugin_chain_fast(
    const Plugin& plugin, const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
    Arena& arena, TimestampConverter* converter, unsigned depth, const DetectNote* note) {
  // Nothing here reads the output's count: the frame takes none that it does not need itself.
  return execute_chain(plugin, slice, engine, dedup, arena, converter, depth, note, nullptr);
}

std::optional<CompressResult> PluginDispatcher::execute_chain(const Plugin& plugin, const Slice& slice,
                                                              const DictionaryEngine& engine,
                                                              DedupEngine& dedup, Arena& arena,
                                                              TimestampConverter* converter, unsigned depth,
                                                              const DetectNote* note,
                                                              OutputCount* output_tokens) {
  // The slice is redacted already: neither rule can bring back what the redaction removed.
  if (!hold_to_frame_) return run_plugin_chain(plugin, slice, engine, dedup, arena, converter, depth, note);
  // A follow-up is held to the same rules on the text it was given: a form that costs more than
  // that text would otherwise sink the whole chain, the first plugin's good form with it.
  NewEntryTally new_entries;
  std::vector<CountedRun> runs;
  auto result = run_plugin_chain(plugin, slice, engine, dedup, arena, converter, depth, note, &runs);
  if (result && !hold_to_frame(plugin, slice, *result, engine, arena, new_entries, runs, output_tokens) &&
      depth > 0) {
    // Its entries are set aside as unpaid; the form around it does not pay for them.
    new_entries.forget();
  }
  return result;
}

// Whatever the plugin and its follow-ups wrote, the output keeps every line of the slice that
// reports a failure, and costs the reader no more tokens than the slice (its new dictionary
// entries counted); otherwise the slice stands as it came. True where the form stands.
bool PluginDispatcher::hold_to_frame(const Plugin& plugin, const Slice& slice, CompressResult& result,
                                     const DictionaryEngine& engine, Arena& arena,
                                     const NewEntryTally& new_entries, std::vector<CountedRun>& runs,
                                     OutputCount* output_tokens) {
  const std::string_view text = slice.view();
  const std::uint64_t dictionary = engine.manager() ? engine.manager()->instance_id() : 0;
  bool keep = false;
  std::vector<std::string> named;  // unpaid entries the form names
  if (!output_is_slice(result.tokens, text)) {
    // The count is an estimate, a few per cent off either way: a form must save more than that
    // margin, or the reader could end up paying for it. The slice is counted only as far as the
    // comparison needs: a form that costs a fraction of a large slice is settled by its opening
    // part, and the whole count is taken only where a rule below reads it.
    // A follow-up whose form gave way left its text's count to be taken here, where it is read.
    for (CountedRun& run : runs) {
      if (!run.count && run.given_out && run.given) run.count = run.given->total();
    }
    // A follow-up given the whole slice has counted it (the same bytes) as far as its own frame
    // needed: the count goes on from there, and a slice it counted whole is not read again.
    // So has its quick pass, where that read it whole.
    const bool given_whole = runs.size() == 1 && runs[0].whole_slice && runs[0].given;
    TokenCounter slice_count = given_whole ? *runs[0].given : TokenCounter(text);
    // The runs that follow-ups wrote were counted or bounded when they were held to the frame;
    // the others are first told by a bound of their count (model_token_count_at_most), and
    // counted only where the bound does not settle the fit.
    std::uint64_t at_most = 0;
    bool to_count = false;
    std::size_t at = 0;
    for (const CountedRun& run : runs) {
      if (run.count) {
        at_most += *run.count;
      } else if (run.at_most) {
        to_count = true;
        at_most += *run.at_most;
      } else {
        to_count = true;
        for (std::size_t k = at; k < at + run.tokens; ++k) {
          const std::string_view piece = result.tokens[k].text.view();
          const std::optional<std::uint64_t> bound = model_token_count_at_most(piece);
          at_most += (bound ? *bound : model_token_count(piece)) * result.tokens[k].repeat;
        }
      }
      at += run.tokens;
    }
    const auto count_runs = [&] {
      std::uint64_t counted = 0;
      std::size_t from = 0;
      for (const CountedRun& run : runs) {
        if (run.count) {
          counted += *run.count;
        } else {
          for (std::size_t k = from; k < from + run.tokens; ++k) {
            counted += model_token_count(result.tokens[k].text.view()) * result.tokens[k].repeat;
          }
        }
        from += run.tokens;
      }
      return counted;
    };
    const std::uint64_t extra = new_entries.tokens() + unpaid_cost(dictionary, result.tokens, runs, named);
    std::optional<FormTokens> counted_form;
    if (runs.empty()) {
      // A form that is its slice with a few stretches rewritten is told by those. One that is
      // well shorter than its slice is first told by a bound of its count, like a run no
      // follow-up counted, and counted whole only where a rule below needs the count: the bound
      // of a form in ASCII mostly stays within a fifth above its count, and costs a fraction of
      // the walk through its pieces. Past seven tenths of the slice's bytes the bound mostly
      // falls short of settling the fit, and would be taken for nothing; on a slice counted whole
      // at once, past three fifths already: the bound, a fifth above the form's count, then
      // mostly lies past the quarter of its bytes that the quick pass is read against, and the
      // count the rule falls back on costs little there.
      std::size_t form_bytes = 0;
      for (const Token& t : result.tokens) form_bytes += t.text.view().size() * t.repeat;
      if (auto changed = form_changes(result.tokens, text)) {
        counted_form = FormTokens{0, changed};
      } else if (text.size() <= kCountedAtOnceUpTo ? form_bytes * 5 <= text.size() * 3
                                                     : form_bytes * 10 <= text.size() * 7) {
        to_count = true;
        for (const Token& t : result.tokens) {
          const std::optional<std::uint64_t> bound = model_token_count_at_most(t.text.view());
          if (!bound) {
            to_count = false;  // counted whole at once: a bound of the rest would be read for nothing
            break;
          }
          at_most += *bound * t.repeat;
        }
      }
    }
    const auto form = [&]() -> const FormTokens& {
      if (!counted_form) {
        counted_form = FormTokens{runs.empty() ? model_token_count(result.tokens) : count_runs(), std::nullopt};
      }
      return *counted_form;
    };
    // The form's whole count, read only by the rules below that need it: a form told by its
    // changes takes the slice's whole count for it.
    const auto form_tokens = [&] { return form().count(slice_count); };
    // Where the bound does not settle the fit, the quick pass has read the whole slice: what it
    // counted settles the count's comparison without a second pass. A follow-up's form given
    // way leaves the slice's count to the caller, which mostly keeps the slice it was given and
    // never reads it: a form told by its changes is settled like any other, mostly by the quick
    // pass over the opening of the slice.
    std::optional<std::uint64_t> slice_floor = given_whole ? runs[0].given_floor : std::nullopt;
    const auto counted_fits = [&] { return form_fits(form(), extra, text, slice_count, slice_floor); };
    // A slice counted whole already settles the bound's fit by its count, and the quick pass
    // would be read for nothing: the bound fits by the count only where the form does.
    const bool fits = (to_count && at_most <= UINT64_MAX - extra &&
                       (slice_count.settles(UINT64_MAX) ? at_most + extra <= form_budget(slice_count.total())
                                                        : surely_fits(at_most + extra, text, &slice_floor))) ||
                      counted_fits();
    FailureLinesOutcome lines = FailureLinesOutcome::UseSlice;
    keep = fits &&
           (lines = keep_failure_lines(plugin, text, result.tokens, engine, arena, [&] {
              return form_budget(slice_count.total()) - (form_tokens() + extra);
            })) != FailureLinesOutcome::UseSlice;
    if (!keep) {
      result.tokens.clear();
      result.tokens.push_back(Token::make_text(slice.text));
      // The whole slice is counted only where the caller reads the count: it takes it from
      // `given`, left below.
      if (output_tokens != nullptr) output_tokens->given_out = true;
    } else if (lines == FailureLinesOutcome::Kept && output_tokens != nullptr) {
      // A form the bound settled is left uncounted: the caller is handed the bound, and counts
      // the form only where that does not settle its own fit.
      if (counted_form) {
        output_tokens->count = form_tokens();
      } else {
        output_tokens->at_most = at_most;
      }
      output_tokens->paid = true;
    }
    if (output_tokens != nullptr) {
      output_tokens->given = slice_count;
      output_tokens->given_floor = slice_floor;
    }
  }
  if (new_entries.entries().empty() && (!keep || named.empty())) return keep;
  UnpaidShard& unpaid = unpaid_shard(dictionary);
  std::lock_guard lock(unpaid.mutex);
  if (keep) {
    for (const std::string& reference : named) unpaid.entries.erase(UnpaidKeyView(dictionary, reference));
    // A paid reference would leave its marks, and the forms after it, which name it again and
    // again, would look it up for nothing: while few entries are left, they are marked anew.
    if (!named.empty() && unpaid.entries.size() <= kRemarkUpTo) {
      unpaid.seconds.clear();
      for (const auto& [key, tokens] : unpaid.entries) unpaid.seconds.add(key.second);
    }
  } else {
    for (const NewEntryTally::Entry& e : new_entries.entries()) {
      unpaid.entries.emplace(std::make_pair(dictionary, e.reference), e.tokens);
      unpaid.seconds.add(e.reference);
    }
  }
  if (unpaid.entries.empty()) unpaid.seconds.clear();
  unpaid.any.store(!unpaid.entries.empty(), std::memory_order_relaxed);
  return keep;
}

std::uint64_t PluginDispatcher::unpaid_cost(std::uint64_t dictionary, const std::vector<Token>& tokens,
                                            const std::vector<CountedRun>& runs, std::vector<std::string>& named) {
  UnpaidShard& unpaid = unpaid_shard(dictionary);
  if (!unpaid.any.load(std::memory_order_relaxed)) return 0;
  std::uint64_t cost = 0;
  std::lock_guard lock(unpaid.mutex);
  auto note = [&](std::string_view reference) {
    auto it = unpaid.entries.find(UnpaidKeyView(dictionary, reference));
    if (it == unpaid.entries.end()) return;
    if (std::find(named.begin(), named.end(), reference) != named.end()) return;
    named.emplace_back(reference);
    cost += it->second;
  };
  const auto read = [&](const Token& t) {
    const std::string_view v = t.text.view();
    if (t.is_dict_ref()) {
      note(v);
      return;
    }
    for (std::size_t at = v.find('$'); at != std::string_view::npos; at = v.find('$', at + 1)) {
      if (!unpaid.seconds.may_name(v, at)) continue;  // in no entry: the lookup would miss
      const std::string_view reference = v.substr(at, reference_run_end(v, at) - at);
      if (unpaid.seconds.may_be(reference)) note(reference);
    }
  };
  if (runs.empty()) {
    for (const Token& t : tokens) read(t);
    return cost;
  }
  std::size_t at = 0;
  for (const CountedRun& run : runs) {
    if (!run.paid) {
      for (std::size_t k = at; k < at + run.tokens; ++k) read(tokens[k]);
    }
    at += run.tokens;
  }
  return cost;
}

std::optional<CompressResult> PluginDispatcher::run_plugin_chain(const Plugin& plugin, const Slice& slice,
                                                                 const DictionaryEngine& engine,
                                                                 DedupEngine& dedup, Arena& arena,
                                                                 TimestampConverter* converter,
                                                                 unsigned depth, const DetectNote* note,
                                                                 std::vector<CountedRun>* runs) {
  std::optional<CompressResult> result;
  if (depth > kMaxChainDepth) return result;

  // Built in place: handed through the executor's result, the plugin's result would be moved
  // twice more on every slice.
  auto outcome = executor_.catch_panic([&] {
    CompressContext context(engine, dedup, arena, converter, note);
    if (!input_facts_.empty()) context.input_facts = input_facts_of(plugin);
    result.emplace(plugin.compress(slice, context));
    return Unit{};
  });
  if (!outcome.ok()) {
    const ExecutionError& err = outcome.error();
    if (err.kind == ExecutionErrorKind::PluginPanic) {
      std::lock_guard lock(panic_mutex_);
      ++panic_counts_[std::string(plugin.name())];
    } else {
      obs::log_lazy(obs::Level::Warn, kLogTarget, [&] {
        return fmt::format("plugin '{}' execution error: {}", plugin.name(), to_string(err));
      });
    }
    record_plugin_failure(plugin.name());
    result.reset();
    return result;
  }
  // Timings and fallbacks are filed under this name; a plugin that leaves it out would
  // otherwise have them counted as passthrough.
  if (!result->plugin) result->plugin.emplace(plugin.name());

  if (audit_enabled_.load(std::memory_order_relaxed)) {
    record_audit_effect(plugin, slice, result->tokens, depth);
  }

  const std::vector<std::string>& follow_ups = guarded_next_plugins(plugin);
  if (follow_ups.empty()) return result;

  // The tokens stay in their list while each one is replaced by a single token (a follow-up's
  // rewrite of the text, the common case): a second list is made only where a replacement holds
  // more or fewer tokens, from the first such one on.
  std::vector<Token>& tokens = result->tokens;
  std::vector<Token> replaced;
  bool in_place = true;
  const auto leave_place = [&](std::size_t k) {
    replaced.reserve(tokens.size() + 1);
    for (std::size_t j = 0; j < k; ++j) replaced.push_back(std::move(tokens[j]));
    in_place = false;
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    Token& token = tokens[k];
    const Plugin* next = token.is_text() ? follow_up_for(follow_ups, slice, token.text.view()) : nullptr;
    if (next) {
      // A text the plugin borrowed outlives its token (the output may keep the token as it is,
      // after follow-ups ran): the follow-up borrows it too. A text the token owns goes with the
      // token, which the follow-up's output replaces, so that one is copied.
      const std::string_view given_text =
          token.text.is_owned() ? arena_copy(arena, token.text.view()) : token.text.view();
      const Slice child = child_slice(slice, given_text, 0);
      OutputCount sub_tokens;
      if (auto sub =
              execute_chain(*next, child, engine, dedup, arena, converter, depth + 1, nullptr, &sub_tokens)) {
        if (runs != nullptr) {
          const std::string_view given = child.view();
          const bool whole_slice = sub_tokens.given && given.size() == slice.view().size() && given == slice.view();
          runs->push_back({sub->tokens.size(), sub_tokens.count, sub_tokens.at_most, sub_tokens.paid,
                           sub_tokens.given, sub_tokens.given_out, whole_slice, sub_tokens.given_floor});
        }
        if (in_place && sub->tokens.size() == 1) {
          token = std::move(sub->tokens.front());
          continue;
        }
        if (in_place) leave_place(k);
        for (auto& t : sub->tokens) replaced.push_back(std::move(t));
        continue;
      }
    }
    if (runs != nullptr) {
      runs->push_back({1, std::nullopt, std::nullopt, false, std::nullopt, false, false, std::nullopt});
    }
    if (!in_place) replaced.push_back(std::move(token));
  }
  if (!in_place) tokens = std::move(replaced);
  return result;
}

const Plugin* PluginDispatcher::follow_up_for(const std::vector<std::string>& names, const Slice& parent,
                                              std::string_view text) {
  // A follow-up is asked like any other plugin: output it does not recognise (a dpkg log that a
  // transcript plugin passed on, a test run inside a transcript) must not get its summary.
  const Slice probe = child_slice(parent, text, 0);
  const Plugin* best = nullptr;
  float best_confidence = kCandidateThreshold;
  for (const auto& name : names) {
    const auto index = follow_up_index_of(name);
    if (!index || blacklisted_at(*index) || withheld_[*index]) continue;
    // A lone follow-up is taken wherever it claims the text at all: how sure it is decides
    // nothing, and the plugin may answer that without working the figure out.
    if (names.size() == 1) {
      if (guarded_claims_above(*index, probe, best_confidence)) best = plugins_[*index].get();
      continue;
    }
    const Detection detection = guarded_detect(*index, probe);
    if (detection.claims && detection.confidence > best_confidence) {
      best = plugins_[*index].get();
      best_confidence = detection.confidence;
    }
  }
  return best;
}

namespace {

// Whether the tokens are the slice's text as it was: text tokens only, joined to the same bytes.
bool is_text_unchanged(std::string_view text, const std::vector<Token>& tokens) {
  std::size_t at = 0;
  for (const Token& t : tokens) {
    if (!t.is_text()) return false;
    const std::string_view piece = t.text.view();
    if (text.substr(at, piece.size()) != piece) return false;
    at += piece.size();
  }
  return at == text.size();
}

}  // namespace

void PluginDispatcher::record_audit_effect(const Plugin& plugin, const Slice& slice,
                                           const std::vector<Token>& output, unsigned depth) {
  const std::uint64_t input_bytes = slice.text.size();
  const std::uint64_t output_bytes = estimated_token_bytes(output);
  const bool changed = input_bytes != output_bytes;
  const bool follow_up = depth > 0;
  const std::uint64_t rewritten = follow_up && !is_text_unchanged(slice.view(), output) ? input_bytes : 0;
  file_audit_effect({std::string(plugin.name()), plugin.priority(), 1, input_bytes, output_bytes, changed,
                     follow_up ? 1u : 0u, follow_up ? input_bytes : 0, rewritten});
}

void PluginDispatcher::file_audit_effect(PluginAuditEffect run) {
  if (t_held_effects != nullptr) {
    t_held_effects->push_back(std::move(run));
    return;
  }
  std::lock_guard lock(audit_mutex_);
  for (auto& e : audit_effects_) {
    if (e.plugin_id == run.plugin_id) {
      e.invocation_count += run.invocation_count;
      e.input_bytes += run.input_bytes;
      e.output_estimated_bytes += run.output_estimated_bytes;
      e.changed = e.changed || run.changed;
      e.follow_up_count += run.follow_up_count;
      e.follow_up_input_bytes += run.follow_up_input_bytes;
      e.follow_up_rewritten_bytes += run.follow_up_rewritten_bytes;
      return;
    }
  }
  audit_effects_.push_back(std::move(run));
}

bool PluginDispatcher::claims_whole_document(std::string_view text) {
  Slice slice;
  slice.text = CowStr::borrowed(text);
  slice.start_line = 1;
  slice.end_line = 1;
  auto askable = [&](std::size_t i) { return i != secret_guard_index_ && !blacklisted_at(i) && !withheld_[i]; };
  struct Claim {
    const Plugin* plugin;
    float confidence;
  };
  std::optional<Claim> top;
  auto consider = [&top](const Plugin* plugin, float confidence) {
    if (std::isnan(confidence)) return;
    if (!top || confidence > top->confidence ||
        (confidence == top->confidence && plugin->priority() < top->plugin->priority())) {
      top = Claim{plugin, confidence};
    }
  };
  // The plugins made for documents answer first, on the whole text: most texts are none. Their
  // own first tests are cheaper than a scan of the whole text for every plugin's words.
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    if (!plugins_[i]->reads_whole_documents() || !askable(i)) continue;
    const Detection detection = guarded_detect(i, slice);
    if (detection.claims) consider(plugins_[i].get(), detection.confidence);
  }
  if (!top || !(top->confidence > kStickyThreshold)) return false;
  // The others read the opening lines only: a log or a tool's output shows its format there,
  // and reading all of it would cost a second dispatch.
  Slice opening = slice;
  if (text.size() > kWholeDocumentOpening) {
    const std::size_t cut = text.rfind('\n', kWholeDocumentOpening);
    opening.text = CowStr::borrowed(text.substr(0, cut == std::string_view::npos ? kWholeDocumentOpening : cut + 1));
  }
  const std::uint64_t may_claim_opening = plugins_that_may_claim(opening.view());
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    if (plugins_[i]->reads_whole_documents() || !askable(i)) continue;
    if (!gate_asks(i, may_claim_opening, typed_claimants(opening.slice_type), opening.view())) continue;
    const Detection detection = guarded_detect(i, opening);
    if (detection.claims && detection.confidence > kCandidateThreshold) {
      consider(plugins_[i].get(), detection.confidence);
    }
    if (!top->plugin->reads_whole_documents()) return false;
  }
  return true;
}

std::optional<std::string> PluginDispatcher::unwrap_recursive(std::string_view text) {
  std::optional<std::string> current;
  for (std::size_t pass = 0; pass < kMaxUnwrapPasses; ++pass) {
    const std::string_view now = current ? std::string_view(*current) : text;
    std::optional<std::string> inner;
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
      try {
        inner = plugins_[i]->unwrap(now);
      } catch (...) {
        log_panic(panic_message(std::current_exception()));
        record_failure_at(i);
        inner.reset();
      }
      if (inner) break;
    }
    if (!inner) break;
    current = std::move(inner);
  }
  return current;
}

void PluginDispatcher::withhold_plugins(std::span<const std::string_view> names) {
  std::fill(withheld_.begin(), withheld_.end(), 0);
  withheld_mask_ = 0;
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < plugins_.size(); ++i) {
      if (plugins_[i]->name() != name) continue;
      withheld_[i] = 1;
      if (i < 64) withheld_mask_ |= std::uint64_t{1} << i;
    }
  }
}

void PluginDispatcher::set_input_facts(std::vector<std::uint32_t> by_plugin) {
  if (std::all_of(by_plugin.begin(), by_plugin.end(), [](std::uint32_t f) { return f == 0; })) by_plugin.clear();
  input_facts_ = std::move(by_plugin);
}

std::uint32_t PluginDispatcher::input_facts_of(const Plugin& plugin) const {
  for (std::size_t i = 0; i < plugins_.size() && i < input_facts_.size(); ++i) {
    if (plugins_[i].get() == &plugin) return input_facts_[i];
  }
  return 0;
}

bool PluginDispatcher::is_withheld(std::string_view name) const {
  const auto index = index_of(name);
  return index && withheld_[*index];
}

bool PluginDispatcher::is_plugin_blacklisted(std::string_view name) const {
  const auto index = index_of(name);
  return index && blacklisted_at(*index);
}

void PluginDispatcher::record_failure_at(std::size_t index) {
  failure_counts_[failure_slot_[index]].fetch_add(1, std::memory_order_relaxed);
  obs::log_lazy(obs::Level::Warn, kLogTarget, [&] {
    return fmt::format("plugin '{}' recorded failure (blacklist counting)", plugins_[index]->name());
  });
}

void PluginDispatcher::record_plugin_failure(std::string_view name) {
  if (const auto index = index_of(name)) record_failure_at(*index);
}

void PluginDispatcher::begin_audit_trace() {
  audit_enabled_.store(true, std::memory_order_relaxed);
  {
    std::lock_guard lock(audit_mutex_);
    audit_effects_.clear();
  }
  ansi_bytes_stripped_.store(0);
}

std::vector<PluginAuditEffect> PluginDispatcher::take_audit_effects() {
  audit_enabled_.store(false, std::memory_order_relaxed);
  std::lock_guard lock(audit_mutex_);
  return std::exchange(audit_effects_, {});
}

std::optional<std::vector<PluginAuditEffect>> PluginDispatcher::audit_checkpoint() {
  if (!audit_enabled_.load(std::memory_order_relaxed)) return std::nullopt;
  std::lock_guard lock(audit_mutex_);
  return audit_effects_;
}

void PluginDispatcher::audit_rollback(std::vector<PluginAuditEffect> effects) {
  if (!audit_enabled_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(audit_mutex_);
  audit_effects_ = std::move(effects);
}

std::vector<PluginAuditDescriptor> PluginDispatcher::audit_plugin_chain() const {
  std::vector<PluginAuditDescriptor> out;
  out.reserve(plugins_.size());
  for (const auto& p : plugins_) out.push_back({std::string(p->name()), p->priority()});
  return out;
}

absl::flat_hash_map<std::string, std::uint32_t> PluginDispatcher::take_panic_counts() {
  std::lock_guard lock(panic_mutex_);
  return std::exchange(panic_counts_, {});
}

}  // namespace vantrel
