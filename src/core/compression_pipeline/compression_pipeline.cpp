#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/line_templates/line_templates.hpp"
#include "core/plugin_interface/record_tags.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/compression_pipeline/token_parts.hpp"
#include "core/category_model/content_classifier.hpp"
#include "core/error_isolation/error_isolation.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/tracing/observability.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/step_clock.hpp"
#include "core/utils/text.hpp"
#include "core/utils/token_blocks.hpp"
#include "core/token_cost/token_count.hpp"
#include "utils/unicode.hpp"
#include "core/utils/worker_pool.hpp"
#include "core/utils/cpu_features.hpp"

namespace vantrel {

// Below this many bytes of text, a pass over the whole token list runs on the calling thread.
constexpr std::size_t kParallelPassBytes = std::size_t{1} << 20;

namespace {
// One part's slot of a pass over the token list, on cache lines of its own. A part's thread
// writes its slot at the items it meets (the end of a list, a table's entries), and slots side by
// side in one array would share lines with their neighbours': every such write would take the
// line from the threads of the neighbouring parts.
template <typename T>
struct alignas(64) PartSlot {
  T value{};
};

// Whether a plugin's summary tag stands in `text`. The tag is looked for by its two rarest bytes
// (its capitals, a bar), where a general search stopped at every "[" or "$" of a build log.
bool holds_summary_tag(std::string_view text, std::string_view tag) noexcept {
  if (tag.empty()) return false;
  const auto [rarest, second] = unicode::two_rarest_bytes(tag);
  return occurs_in(text, tag, rarest, second);
}
}  // namespace

std::vector<TokenPart> token_parts(const std::vector<Token>& tokens, WorkerPool& pool) {
  const std::size_t threads = pool.thread_count();
  if (threads <= 1) return {TokenPart{0, 0, tokens.size(), 0}};
  const std::size_t n = tokens.size();
  const std::vector<std::size_t> block_weight =
      weigh_token_blocks(tokens, threads * 4, pool, [](std::size_t, const Token&) {});
  std::size_t total = 0;
  for (const std::size_t w : block_weight) total += w;
  if (total < kParallelPassBytes) return {TokenPart{0, 0, n, 0}};
  const std::size_t target = total / (threads * 4) + 1;
  std::vector<TokenPart> parts;
  TokenPart current;
  std::size_t weight = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A whole block that leaves the part below its weight is passed over at once: none of its
    // tokens would cut or close the part (each adds at least its text, less than the block), so
    // the parts are those of the token-by-token walk. A part never starts inside the token the
    // walk is at (a cut opens a part inside the token just read), so the block weighs in full.
    if (i % kWeighedBlock == 0 && weight + block_weight[i / kWeighedBlock] < target) {
      weight += block_weight[i / kWeighedBlock];
      i = std::min(n, i + kWeighedBlock) - 1;
      continue;
    }
    const std::string_view text = tokens[i].text.view();
    std::size_t at = i == current.begin ? current.begin_at : 0;
    // A long text is cut where the part is full, just after the next line end.
    while (weight + (text.size() - at) > target) {
      const std::size_t want = at + (target - weight);
      const void* lf = std::memchr(text.data() + want, '\n', text.size() - want);
      if (lf == nullptr) break;
      const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
      if (cut >= text.size()) break;
      current.end = i;
      current.end_at = cut;
      parts.push_back(current);
      current = TokenPart{i, cut, 0, 0};
      weight = 0;
      at = cut;
    }
    weight += text.size() - at + kTokenWeight;
    if (weight >= target) {
      current.end = i + 1;
      current.end_at = 0;
      parts.push_back(current);
      current = TokenPart{i + 1, 0, 0, 0};
      weight = 0;
    }
  }
  if (current.begin < n) {
    current.end = n;
    current.end_at = 0;
    parts.push_back(current);
  }
  return parts;
}


namespace {

constexpr std::string_view kLogTarget = "vantrel::core::compression_pipeline";
constexpr std::string_view kPassthroughKey = "dispatcher_passthrough";
// While the parallel road joins its chunks, free memory goes back to the kernel once per this
// many bytes of tokens moved.
constexpr std::size_t kReleaseEveryBytes = std::size_t{4} << 20;
// ... where the run's tokens take at least this share of its input (1/n): the tokens of fewer
// leave too little free in the workers' heaps to matter beside the memory bound, and there each
// hand-back, a walk over every heap that holds each in turn while the other threads free into
// them, cost the join three times its moving.
constexpr std::uint64_t kHandBackTokenShare = 4;
// A list of tokens made anew at least this large, beside the one it replaces, makes the run's
// peak: where the parallel road spread the run's free room over the workers' heaps, that room
// goes back to the kernel before the list is taken (for a git log echoed over and over, on
// eight processors, nearly as much as the input: the run went over its memory bound). A
// smaller list is covered by the bound's own allowance, and the walk over every heap would
// cost more than the list.
constexpr std::size_t kHandBackBeforeListBytes = std::size_t{32} << 20;
// Tokens of a chunk moved to the joined list between two frees of the blocks they leave.
constexpr std::size_t kJoinedBatch = 4096;
// How many lines ahead the settling of repeated lines has the duplicate table's places read.
constexpr std::size_t kPrefetchLines = 8;
// The lines repeated for the first time in the settling of repeated lines each become a macro
// of the run's dictionary: a few in a hundred lines on the largest logs, ten times as many on
// an input four times the size. Room for one per this many lines is made before, at a few
// bytes per place.
constexpr std::uint64_t kLinesPerMacroRoom = 16;
// A plugin's form competes with its slice's lines folded only where it kept (n-1)/n of the
// slice's bytes or more, over this many lines at least; the fold wins where it costs (n-1)/n of
// the form's tokens or less, a margin beyond the estimate's error (a form that reads its format
// is worth a little more than the same tokens of records).
constexpr std::size_t kFoldWeighedShare = 4;
constexpr std::size_t kFoldWeighedLines = 32;

// The last line of defence for the dictionary: values that the slicer or a plugin took from
// text the redaction plugin never saw (compiler flags, compile commands, paths) are redacted
// too. A reference whose value changes then restores the redacted text.
void redact_dictionary(Dictionary& dictionary, const SecretGuard& redactor) {
  auto redact_values = [&](StringMap& map) {
    for (auto& [reference, value] : map) {
      if (auto redacted = redactor.redact(value)) value = std::move(*redacted);
    }
  };
  for (StringMap* map : {&dictionary.paths, &dictionary.packages, &dictionary.macros, &dictionary.files,
                         &dictionary.directories, &dictionary.flags, &dictionary.aliases}) {
    redact_values(*map);
  }
  for (auto& [kind, map] : dictionary.custom) redact_values(map);
}

using Clock = std::chrono::steady_clock;


// visit(i, text) for each token of the part with the piece of its text that the part holds.
template <typename Visit>
void for_each_in_part(const std::vector<Token>& tokens, const TokenPart& part, Visit&& visit) {
  for (std::size_t i = part.begin; i < part.end || (i == part.end && part.end_at > 0); ++i) {
    const std::string_view text = tokens[i].text.view();
    const std::size_t from = i == part.begin ? part.begin_at : 0;
    const std::size_t to = i == part.end ? part.end_at : text.size();
    visit(i, text.substr(from, to - from));
  }
}

// visit(i) for each token whose text starts in the part: each token of the list in one part only.
template <typename Visit>
void for_each_token_of_part(const TokenPart& part, Visit&& visit) {
  const std::size_t last = part.end_at > 0 ? part.end + 1 : part.end;
  for (std::size_t i = part.begin_at == 0 ? part.begin : part.begin + 1; i < last; ++i) visit(i);
}

// A pass that compacts the tokens it keeps, `pass(begin, end)` over tokens [begin, end) moving
// them to the front of the range and returning how many it kept, run over the list in parts side
// by side, the parts' tokens then moved together in order. A part starts only at a token `b`
// for which `may_start(b)` holds: one that no token before it changes or joins, so that the
// list is the one a single pass gives. One part on one thread or for a short list. `cut`, where
// given, is the list's token_parts, or those of a list of as many tokens whose weights changed
// since: the parts only tell where to look for starts.
template <typename Pass, typename MayStart>
void compact_in_parts(std::vector<Token>& tokens, Pass&& pass, MayStart&& may_start,
                      std::vector<TokenPart> cut = {}) {
  WorkerPool& pool = WorkerPool::global();
  const std::size_t n = tokens.size();
  if (cut.empty()) cut = token_parts(tokens, pool);
  std::vector<std::size_t> starts{0};
  for (std::size_t p = 1; p < cut.size(); ++p) {
    std::size_t b = std::max(cut[p].begin_at == 0 ? cut[p].begin : cut[p].begin + 1, starts.back() + 1);
    while (b < n && !may_start(b)) ++b;
    if (b < n) starts.push_back(b);
  }
  starts.push_back(n);
  const std::size_t parts = starts.size() - 1;
  std::vector<std::size_t> kept(parts, 0);
  pool.for_each_index(parts, [&](std::size_t p) { kept[p] = pass(starts[p], starts[p + 1]); });
  std::size_t at = kept[0];
  for (std::size_t p = 1; p < parts; ++p) {
    // A part that nothing before it shrank stays where it is: moving a token onto itself would
    // empty it.
    if (at == starts[p]) {
      at += kept[p];
      continue;
    }
    for (std::size_t k = 0; k < kept[p]; ++k) tokens[at++] = std::move(tokens[starts[p] + k]);
  }
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(at), tokens.end());
}

struct ReferenceKey {
  int kind;
  std::uint64_t id;
  friend bool operator==(ReferenceKey, ReferenceKey) = default;
  template <typename H>
  friend H AbslHashValue(H h, ReferenceKey k) {
    return H::combine(std::move(h), k.kind, k.id);
  }
};

// References each listed once, in the order they were first added: told apart by kind and
// number, the name being the kind's prefix and the number alone.
class FirstUses {
 public:
  void add(LiteralReference r) {
    if (seen_.insert(ReferenceKey{static_cast<int>(r.kind), r.id}).second) named_.push_back(r);
  }
  std::vector<LiteralReference> take() && { return std::move(named_); }

 private:
  absl::flat_hash_set<ReferenceKey> seen_;
  std::vector<LiteralReference> named_;
};

// Slots of the arrays below: a reference as the dictionary writes it ("$M12") by its kind and
// number, up to this many, in pages of kSlotPage made as they are first used.
constexpr std::size_t kReferenceSlots = std::size_t{1} << 22;
constexpr std::size_t kSlotPage = 512;

// The slot of a reference as the dictionary writes it ("$P12", "$PK3", "$M1", "$C7", "$D2", no
// leading zero); nothing for any other text or a number past the slots. No two texts share one.
std::optional<std::size_t> reference_slot(std::string_view reference) noexcept {
  if (reference.size() < 3 || reference.size() > 9 || reference[0] != '$') return std::nullopt;
  std::size_t kind = 0;
  std::size_t at = 2;
  switch (reference[1]) {
    case 'P':
      if (reference[2] == 'K') {
        kind = 1;
        at = 3;
      }
      break;
    case 'M':
      kind = 2;
      break;
    case 'C':
      kind = 3;
      break;
    case 'D':
      kind = 4;
      break;
    default:
      return std::nullopt;
  }
  if (at >= reference.size() || reference[at] == '0') return std::nullopt;
  std::size_t id = 0;
  for (; at < reference.size(); ++at) {
    const char c = reference[at];
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::size_t>(c - '0');
  }
  const std::size_t slot = id * 5 + kind;
  if (slot >= kReferenceSlots) return std::nullopt;
  return slot;
}

// A table by reference for the end passes, which read it once per reference token: a
// reference the dictionary wrote is found by its slot in an array, any other text through a
// hash table, both far cheaper than hashing the text itself for each token. The array is made
// in pages: a part of a long list names references of nearby numbers mostly, and each part has
// tables of its own. The entries stand in the order of their first use.
template <typename T>
class ByReference {
 public:
  // The entry of the reference, null where there is none. Only reads: parts may look up side by
  // side.
  const T* find(std::string_view reference) const {
    std::uint32_t at = 0;
    if (const std::optional<std::size_t> slot = reference_slot(reference)) {
      const std::size_t page = *slot / kSlotPage;
      if (page < pages_.size() && pages_[page] != nullptr) at = pages_[page][*slot % kSlotPage];
    } else if (const auto it = others_.find(absl::string_view(reference.data(), reference.size()));
               it != others_.end()) {
      at = it->second;
    }
    return at == 0 ? nullptr : &entries_[at - 1].second;
  }
  T* find(std::string_view reference) { return const_cast<T*>(std::as_const(*this).find(reference)); }
  // The entry of the reference, made where there is none yet (the bool then true).
  std::pair<T*, bool> try_emplace(std::string_view reference) {
    std::uint32_t* at = nullptr;
    if (const std::optional<std::size_t> slot = reference_slot(reference)) {
      const std::size_t page = *slot / kSlotPage;
      if (page >= pages_.size()) pages_.resize(page + 1);
      if (pages_[page] == nullptr) pages_[page] = std::make_unique<std::uint32_t[]>(kSlotPage);
      at = &pages_[page][*slot % kSlotPage];
    } else {
      at = &others_.try_emplace(absl::string_view(reference.data(), reference.size()), 0).first->second;
    }
    if (*at != 0) return {&entries_[*at - 1].second, false};
    entries_.emplace_back(std::string(reference), T{});
    *at = static_cast<std::uint32_t>(entries_.size());
    return {&entries_.back().second, true};
  }
  T& operator[](std::string_view reference) { return *try_emplace(reference).first; }
  bool empty() const noexcept { return entries_.empty(); }
  std::vector<std::pair<std::string, T>>& entries() noexcept { return entries_; }
  const std::vector<std::pair<std::string, T>>& entries() const noexcept { return entries_; }

 private:
  // By slot: the entry's place plus one, 0 for none.
  std::vector<std::unique_ptr<std::uint32_t[]>> pages_;
  absl::flat_hash_map<std::string, std::uint32_t> others_;
  std::vector<std::pair<std::string, T>> entries_;
};

// The references that the texts of the tokens name, each once, in the order of their first use,
// in two lists: those of the tokens `group(token)` puts in group 0 and those it puts in group 1
// (any other group is not read); `holds_dollar`, where given, tells whether any of those texts
// holds a "$". The parts are read side by side and their lists joined in list order: the same
// lists on any number of processors. `given`, where not null, is the list's token_parts already.
// `each(p, i)`, where given, is called for each token `i` of part `p` after its text is read,
// in list order within the part: a pass that reads the tokens' neighbours finds them in cache.
template <typename Group, typename Each = void (*)(std::size_t, std::size_t)>
std::array<std::vector<LiteralReference>, 2> references_by_group(const std::vector<Token>& tokens, Group group,
                                                                 bool* holds_dollar = nullptr,
                                                                 const std::vector<TokenPart>* given = nullptr,
                                                                 Each each = [](std::size_t, std::size_t) {}) {
  WorkerPool& pool = WorkerPool::global();
  const std::vector<TokenPart> parts = given != nullptr ? *given : token_parts(tokens, pool);
  // A part's on cache lines of its own: it marks `dollar` at every text that holds one.
  struct alignas(64) Found {
    std::array<std::vector<LiteralReference>, 2> named;
    bool dollar = false;
  };
  std::vector<Found> found(parts.size());
  pool.for_each_index(parts.size(), [&](std::size_t p) {
    // Told apart by kind and number: a document names the same few references thousands of
    // times, and the name is the kind's prefix and the number alone.
    std::array<absl::flat_hash_set<ReferenceKey>, 2> seen;
    // A reference token's text, read once, names nothing new when it stands again.
    std::array<ByReference<char>, 2> read;
    // The reference each group met last, known already: a text often names one reference
    // several times in a row, and the set is not asked again for it.
    std::array<std::optional<ReferenceKey>, 2> last;
    // Some of those each group has in `seen`, by a few bits of their number and kind: a
    // reference met again is mostly found here, without hashing it for the set. A slot holds
    // only a reference in its group's set (id 0, which no reference has, marks an empty one).
    std::array<std::array<ReferenceKey, 256>, 2> recent{};
    Found& f = found[p];
    for_each_in_part(tokens, parts[p], [&](std::size_t i, std::string_view text) {
      const int g = group(tokens[i]);
      if ((g == 0 || g == 1) && (!tokens[i].is_dict_ref() || read[g].try_emplace(text).second) &&
          std::memchr(text.data(), '$', text.size()) != nullptr) {
        f.dollar = true;
        for_each_literal_reference(text, [&](LiteralReference r) {
          const ReferenceKey key{static_cast<int>(r.kind), r.id};
          if (last[g] == key) return;
          last[g] = key;
          ReferenceKey& slot = recent[g][(r.id * 8 + static_cast<std::uint64_t>(r.kind)) % recent[g].size()];
          if (slot == key) return;
          slot = key;
          if (seen[g].insert(key).second) f.named[g].push_back(r);
        });
      }
      each(p, i);
    });
  });
  if (found.size() == 1) {
    if (holds_dollar != nullptr) *holds_dollar = found[0].dollar;
    return std::move(found[0].named);
  }
  std::array<FirstUses, 2> uses;
  bool dollar = false;
  for (const Found& f : found) {
    dollar = dollar || f.dollar;
    for (int g = 0; g < 2; ++g) {
      for (const LiteralReference r : f.named[g]) uses[g].add(r);
    }
  }
  if (holds_dollar != nullptr) *holds_dollar = dollar;
  return {std::move(uses[0]).take(), std::move(uses[1]).take()};
}

// The references that the texts of the tokens `chosen(token)` picks name, as references_by_group.
template <typename Chosen>
std::vector<LiteralReference> references_named_by(const std::vector<Token>& tokens, Chosen chosen,
                                                  bool* holds_dollar = nullptr,
                                                  const std::vector<TokenPart>* given = nullptr) {
  return std::move(references_by_group(
      tokens, [&chosen](const Token& t) { return chosen(t) ? 0 : -1; }, holds_dollar, given)[0]);
}

std::vector<std::string> names_of(const std::vector<LiteralReference>& found) {
  std::vector<std::string> named;
  named.reserve(found.size());
  for (const LiteralReference r : found) named.push_back(reference_name(r));
  return named;
}

}  // namespace

// The values behind the manager's references, for the passes at the end of a run, when the
// manager no longer changes. Where a pass may read most of them, one walk over the manager's
// entries into a table by reference costs far less than a look-up in its maps (and a copy) of
// each: the maps' entries lie all over memory, and a look-up reads several of them. Otherwise
// each value is looked up as it is asked for. Made on one thread; `find` only reads the table,
// so parts of a pass may use it side by side, each with a Reader of its own.
class ManagerValues {
 public:
  explicit ManagerValues(const DictionaryManager& manager) : manager_(manager) {}
  // Makes the table where `reads`, the most values a pass may ask for, come near the entries the
  // manager holds; a pass that asks for a few only looks them up.
  void expect_reads(std::size_t reads) {
    if (made_ || manager_.entry_count() > reads) return;
    made_ = true;
    if (!filled_) fill();
  }
  // Fills the table ahead of expect_reads, which then only decides whether it is read: on
  // another thread while the run's last steps before its end passes go on. The manager must not
  // change from here on (see fits).
  void fill_ahead() { fill(); }
  // Whether these values may stand for `manager`'s now: its own, filled ahead while it held the
  // entries it holds.
  bool fits(const DictionaryManager& manager) const noexcept {
    return &manager == &manager_ && filled_ && filled_entries_ == manager.entry_count();
  }
  // Whether the values are found in the table; otherwise each is looked up in the manager.
  bool holds_all() const noexcept { return made_; }
  // The values one part of a pass reads: from the table, or looked up in the manager.
  class Reader {
   public:
    explicit Reader(const ManagerValues& values) : values_(values) {}
    // The value behind `reference`, null where the manager has none; it stays while the reader
    // and the manager do.
    const std::string* find(std::string_view reference) {
      if (values_.made_) return values_.find(reference);
      return values_.manager_.find(reference);
    }

   private:
    const ManagerValues& values_;
  };

 private:
  void fill() {
    filled_ = true;
    filled_entries_ = manager_.entry_count();
    manager_.for_each_entry([this](const std::string& reference, const std::string& value) {
      if (const std::optional<std::size_t> slot = reference_slot(reference)) {
        const std::size_t page = *slot / kSlotPage;
        if (page >= pages_.size()) pages_.resize(page + 1);
        if (pages_[page] == nullptr) pages_[page] = std::make_unique<const std::string*[]>(kSlotPage);
        pages_[page][*slot % kSlotPage] = &value;
      } else {
        others_.emplace(reference, &value);
      }
    });
  }

  const std::string* find(std::string_view reference) const {
    if (const std::optional<std::size_t> slot = reference_slot(reference)) {
      const std::size_t page = *slot / kSlotPage;
      return page < pages_.size() && pages_[page] != nullptr ? pages_[page][*slot % kSlotPage] : nullptr;
    }
    const auto it = others_.find(absl::string_view(reference.data(), reference.size()));
    return it == others_.end() ? nullptr : it->second;
  }

  const DictionaryManager& manager_;
  // Whether the table below is read (it then holds every entry): the values by the reference's
  // slot, in pages made as they are first used, and those of any other reference by its name.
  bool made_ = false;
  // Whether the table is filled, and the manager's entries then.
  bool filled_ = false;
  std::size_t filled_entries_ = 0;
  std::vector<std::unique_ptr<const std::string*[]>> pages_;
  absl::flat_hash_map<absl::string_view, const std::string*> others_;
};

namespace {

// The references that the tokens name, each once. The tokens are read once for the two uses
// below: a text of millions of bytes is searched for "$" a single time. With `text_holds_dollar`
// false only the reference tokens can name one, and the rest is not searched.
std::vector<std::string> references_in_tokens(const std::vector<Token>& tokens, bool text_holds_dollar) {
  return names_of(
      references_named_by(tokens, [text_holds_dollar](const Token& t) { return text_holds_dollar || t.is_dict_ref(); }));
}

// The references that the tokens name (`direct`), and those that the values behind them name in
// turn (a line held as "$M2" may name the paths "$P1" and "$P3"): leaving one of those out would
// leave the reader a reference with nothing behind it. `visit_value(reference, note)` hands the
// value behind a reference, where there is one, to `note`.
template <typename VisitValue>
absl::flat_hash_set<std::string> reached_references(const std::vector<std::string>& direct, VisitValue visit_value) {
  absl::flat_hash_set<std::string> named(direct.begin(), direct.end());
  // The references met in values and not visited yet; `direct` is visited where it stands.
  std::vector<std::string> queue;
  auto note = [&](std::string_view text) {
    for_each_literal_reference(text, [&](LiteralReference r) {
      std::string reference = reference_name(r);
      if (named.insert(reference).second) queue.push_back(std::move(reference));
    });
  };
  for (const std::string& reference : direct) visit_value(reference, note);
  while (!queue.empty()) {
    const std::string reference = std::move(queue.back());
    queue.pop_back();
    visit_value(reference, note);
  }
  return named;
}

absl::flat_hash_set<std::string> named_references(const std::vector<std::string>& direct,
                                                  const DictionaryManager& manager) {
  return reached_references(direct, [&manager](const std::string& reference, auto& note) {
    if (const std::string* value = manager.find(reference)) note(*value);
  });
}

absl::flat_hash_set<std::string> named_references(const std::vector<std::string>& direct, ManagerValues& values) {
  ManagerValues::Reader reader(values);
  return reached_references(direct, [&reader](const std::string& reference, auto& note) {
    if (const std::string* value = reader.find(reference)) note(*value);
  });
}

// The entries that no token names, directly or through another named entry, left out: a form
// that the dispatcher set aside for the slice's own text (or a plugin dropped) registered values
// that nothing reads, and each would cost the reader its value's tokens.
// The templates of lines folded by their shape (core/line_templates/line_templates.hpp), where the
// dictionary has them.
const StringMap* line_templates_of(const Dictionary& dictionary) {
  const auto it = dictionary.custom.find(absl::string_view(line_templates::kTable.data(), line_templates::kTable.size()));
  return it == dictionary.custom.end() ? nullptr : &it->second;
}

// The references the templates name, after `direct`: a template names its entries as a token would.
std::vector<std::string> with_template_references(std::vector<std::string> direct, const StringMap* templates) {
  if (templates == nullptr) return direct;
  absl::flat_hash_set<std::string> seen(direct.begin(), direct.end());
  for (const auto& [number, text] : *templates) {
    for_each_literal_reference(text, [&](LiteralReference r) {
      std::string reference = reference_name(r);
      if (seen.insert(reference).second) direct.push_back(std::move(reference));
    });
  }
  return direct;
}

// A reference that only templates name stands in its template for its value: the template is
// written once, and an entry read once would only cost its reference and separators.
void settle_template_references(StringMap& templates, const std::vector<std::string>& direct,
                                const Dictionary& dictionary) {
  const absl::flat_hash_set<std::string> named(direct.begin(), direct.end());
  for (auto& [number, text] : templates) {
    std::string settled;
    std::size_t copied = 0;
    for (std::size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
      const std::size_t end = reference_run_end(text, at);
      const std::string_view run(text.data() + at, end - at);
      std::string reference;
      for_each_literal_reference(run, [&](LiteralReference r) { reference = reference_name(r); });
      if (reference != run || named.contains(reference)) continue;
      const std::string* value = reference_value(dictionary, reference);
      if (value == nullptr || value->find('$') != std::string::npos || value->find(line_templates::kFieldMark) != std::string::npos ||
          value->find('\n') != std::string::npos)
        continue;
      settled.append(text, copied, at - copied);
      settled.append(*value);
      copied = end;
    }
    if (copied == 0) continue;
    settled.append(text, copied);
    text = std::move(settled);
  }
}

void drop_unreferenced_entries(Dictionary& dictionary, const std::vector<std::string>& given) {
  // A reference is looked up in the kinds that hold entries only: a document uses two or three.
  std::vector<StringMap*> kinds;
  for (StringMap* map : {&dictionary.paths, &dictionary.packages, &dictionary.macros, &dictionary.flags,
                         &dictionary.directories}) {
    if (!map->empty()) kinds.push_back(map);
  }
  if (kinds.empty()) return;
  const StringMap* const templates = line_templates_of(dictionary);
  std::vector<std::string> with_templates;
  if (templates != nullptr) with_templates = with_template_references(given, templates);
  const std::vector<std::string>& direct = templates != nullptr ? with_templates : given;
  const absl::flat_hash_set<std::string> named =
      reached_references(direct, [&kinds](const std::string& reference, auto& note) {
        for (StringMap* map : kinds) {
          if (auto it = map->find(reference); it != map->end()) note(it->second);
        }
      });
  for (StringMap* map : kinds) absl::erase_if(*map, [&](const auto& entry) { return !named.contains(entry.first); });
}

namespace {

// Appends the lines a reference written out stands for: its value once per repetition.
void append_written(std::string& text, const std::string& value, std::uint32_t repeat) {
  for (std::uint32_t k = 0; k < repeat; ++k) text += value;
}

// The text of a reference written out.
Token written_lines(const std::string& value, std::uint32_t repeat) {
  std::string lines;
  lines.reserve(value.size() * repeat);
  append_written(lines, value, repeat);
  return Token::make_text(CowStr(std::move(lines)));
}

// How many tokens ahead the passes below ask for the bytes of a text they will read: the texts
// stand far apart in memory, and a reference's pass reads only a few bytes of each.
constexpr std::size_t kPrefetchTokens = 48;

// Asks for the last bytes of a text before they are read.
void prefetch_tail(std::string_view text) noexcept {
  if (text.empty()) return;
  __builtin_prefetch(text.data() + text.size() - 1);
  if (text.size() > 64) __builtin_prefetch(text.data() + text.size() - 65);
}

}  // namespace

// `parts` joined in order into at most `count` of about as many parts each.
std::vector<TokenPart> joined_parts(const std::vector<TokenPart>& parts, std::size_t count) {
  count = std::max<std::size_t>(count, 1);
  if (parts.size() <= count) return parts;
  std::vector<TokenPart> joined;
  joined.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t first = parts.size() * k / count;
    const std::size_t last = parts.size() * (k + 1) / count - 1;
    joined.push_back(TokenPart{parts[first].begin, parts[first].begin_at, parts[last].end, parts[last].end_at});
  }
  return joined;
}

// A line that repeats an earlier one became a reference to it as it came, before anyone knew
// how often it would repeat. Where the references and the entry cost the reader more tokens
// than the line written out each time, the line is written out again.
//
// `text_holds_dollar` is left true unless every token but the references was searched for "$"
// and none holds one, and no line written out again holds one. Then no token but a reference
// names one after this either, nor once neighbouring text is merged: text joined from pieces
// without "$" has none.
//
// `text_named`, where given, is set to the references that the tokens other than references
// name, each once, where this pass read them all and no line written out holds a "$" (a line
// without one names nothing); it is left empty otherwise.
//
// `written_out`, where given, may be handed the values of the references to write out instead,
// the tokens left as they are: the merge of neighbouring texts that follows writes each value
// straight into the text it joins (see merge_adjacent_in_range). Only where the values are the
// manager's own (they outlive this pass); otherwise it is left empty and the tokens are written
// out here.
//
// `known`, where given, is what the tokens other than references name (as a walk over them would
// read it): only the references are read then.
//
// `reference_named`, where given, is set along with `text_named` to what the reference tokens
// that are not written out name, each once, in the order of first use: the tally's table holds
// each reference's text once, in that order.
std::vector<Token> inline_costly_references(std::vector<Token> tokens, ManagerValues* values,
                                            bool& text_holds_dollar,
                                            std::optional<std::vector<LiteralReference>>* text_named = nullptr,
                                            ByReference<const std::string*>* written_out = nullptr,
                                            std::optional<TextNames> known = std::nullopt,
                                            std::optional<std::vector<LiteralReference>>* reference_named = nullptr) {
  text_holds_dollar = true;
  if (values == nullptr) return tokens;
  // A reference stands in the list many times over; what it costs and the value behind it are
  // worked out once per reference (the manager no longer changes at this point), not per token.
  struct Use {
    std::uint64_t count = 0;       // lines the references stand for
    std::uint64_t references = 0;  // tokens of the references as written
    bool in_text = false;          // named inside a text as well: it stays
    bool write_out = false;        // written out again in place of each reference
    bool looked_up = false;        // `value` has been read from the manager
    const std::string* value = nullptr;
    // The tokens of the reference written for `costed_lines` lines, the count it last had.
    std::uint64_t costed_lines = UINT64_MAX;
    std::uint64_t cost = 0;
  };
  ByReference<Use> uses;
  const auto value_of = [](std::string_view reference, Use& use, ManagerValues::Reader& reader) {
    if (!use.looked_up) {
      use.value = reader.find(reference);
      use.looked_up = true;
    }
    return use.value;
  };
  if (std::none_of(tokens.begin(), tokens.end(), [](const Token& t) { return t.is_dict_ref(); })) return tokens;
  // A list of four tokens or more for each entry of the manager reads nearly all of them.
  values->expect_reads(tokens.size() / 4);
  // Tallied in parts of the list side by side, each part in tables of its own that are then
  // added up: sums, the same in any order. The references the other tokens name are read in
  // the same pass: the text before a reference, which the tally compares with its value, is
  // then in cache.
  WorkerPool& pool = WorkerPool::global();
  // One part a thread, not the four a thread other passes take: each part's tally holds every
  // reference the part names, and a log whose few thousand lines repeat over and over names
  // them all in every part, so that four tallies a thread took more memory than the tokens.
  const std::vector<TokenPart> parts = joined_parts(token_parts(tokens, pool), pool.thread_count());
  std::vector<PartSlot<ByReference<Use>>> tallies(parts.size());
  // The values each part read, which its tally points to; the last reads for the list as a whole.
  std::deque<ManagerValues::Reader> readers;
  for (std::size_t p = 0; p <= parts.size(); ++p) readers.emplace_back(*values);
  // Where the reference tokens stand, each under the part its text starts in, for the writing out
  // below.
  std::vector<PartSlot<std::vector<std::size_t>>> at(parts.size());
  const auto tally_reference = [&](std::size_t p, std::size_t i) {
    ByReference<Use>& tally = tallies[p].value;
    const Token& t = tokens[i];
    if (!t.is_dict_ref()) return;
    if (i != parts[p].begin || parts[p].begin_at == 0) at[p].value.push_back(i);
    const std::string_view reference = t.text.view();
    Use& use = tally[reference];
    std::uint64_t lines = t.repeat;
    // The run's first line, written out just before its reference, joins the run when the
    // lines are counted: it is read from the dictionary as well.
    if (i > 0 && tokens[i - 1].is_text()) {
      const std::string* const value = value_of(reference, use, readers[p]);
      const std::string_view before = tokens[i - 1].text.view();
      if (value && !value->empty() && before.ends_with(*value) &&
          (before.size() == value->size() || before[before.size() - value->size() - 1] == '\n')) {
        ++lines;
      }
    }
    use.count += lines;
    if (use.costed_lines != lines) {
      use.costed_lines = lines;
      use.cost = lines > 1 ? model_token_count(std::string(reference) + "\u00d7" + std::to_string(lines))
                           : model_token_count(reference);
    }
    use.references += use.cost;
  };
  std::vector<LiteralReference> in_text;
  if (known) {
    text_holds_dollar = known->dollar;
    in_text = std::move(known->named);
    pool.for_each_index(parts.size(), [&](std::size_t p) {
      for_each_token_of_part(parts[p], [&](std::size_t i) {
        // The text before a reference is compared with its value: it is read from memory meanwhile.
        if (const std::size_t ahead = i + kPrefetchTokens; ahead < parts[p].end && tokens[ahead].is_dict_ref())
          prefetch_tail(tokens[ahead - 1].text.view());
        tally_reference(p, i);
      });
    });
  } else {
    in_text = std::move(references_by_group(
        tokens, [](const Token& t) { return t.is_dict_ref() ? -1 : 0; }, &text_holds_dollar, &parts,
        tally_reference)[0]);
  }
  if (tallies.size() == 1) {
    uses = std::move(tallies[0].value);
  } else {
    for (PartSlot<ByReference<Use>>& tally : tallies) {
      for (auto& [reference, part] : tally.value.entries()) {
        Use& use = uses[reference];
        use.count += part.count;
        use.references += part.references;
        if (part.looked_up && !use.looked_up) {
          use.value = part.value;
          use.looked_up = true;
        }
      }
    }
  }
  std::vector<PartSlot<ByReference<Use>>>().swap(tallies);
  for (const LiteralReference r : in_text) {
    if (r.kind != ReferenceKind::Macro) continue;
    if (Use* use = uses.find("$M" + std::to_string(r.id))) use->in_text = true;
  }
  bool any_written_out = false;
  bool written_dollar = false;
  for (auto& [reference, use] : uses.entries()) {
    if (use.in_text) continue;
    const std::string* const value = value_of(reference, use, readers.back());
    if (value == nullptr) continue;
    // A value that names other entries stays one: written out, it would be read as naming them.
    // Any other "$" ("$TERM" in a shell line) is text like the rest.
    const bool holds_dollar = value->find('$') != std::string::npos;
    if (holds_dollar) {
      bool names_entry = false;
      for_each_literal_reference(*value, [&names_entry](LiteralReference) { names_entry = true; });
      if (names_entry) continue;
    }
    const std::uint64_t line = model_token_count(*value);
    const std::uint64_t as_references = use.references + line + kDictionaryEntryOverhead;
    if (as_references >= use.count * line) {
      use.write_out = any_written_out = true;
      written_dollar = written_dollar || holds_dollar;
    }
  }
  if (written_dollar) {
    text_holds_dollar = true;
  } else if (text_named != nullptr) {
    *text_named = std::move(in_text);
    if (reference_named != nullptr) {
      FirstUses named;
      for (const auto& [reference, use] : uses.entries()) {
        if (use.write_out) continue;
        for_each_literal_reference(reference, [&named](LiteralReference r) { named.add(r); });
      }
      *reference_named = std::move(named).take();
    }
  }
  if (!any_written_out) return tokens;
  if (written_out != nullptr && values->holds_all()) {
    for (const auto& [reference, use] : uses.entries()) {
      if (use.write_out) *written_out->try_emplace(reference).first = use.value;
    }
    return tokens;
  }
  // Each reference token is written out or left on its own, in the same parts side by side and
  // found where the tally noted it (the list has not changed since it was cut); every reference
  // was tallied above, so the table is only read.
  pool.for_each_index(parts.size(), [&](std::size_t p) {
    for (const std::size_t i : at[p].value) {
      Token& t = tokens[i];
      const Use& use = *uses.find(t.text.view());
      if (!use.write_out) continue;
      t = written_lines(*use.value, t.repeat);
    }
  });
  return tokens;
}

// An explicit newline slice of the slicer: nothing but line feeds, standing for line ends.
bool is_newline_slice(const Slice& s) {
  const std::string_view t = s.view();
  return s.slice_type == SliceType::Line && !t.empty() && t.find_first_not_of('\n') == std::string_view::npos;
}

// The first bytes of a large input for the document classification; a character cut by the
// limit becomes U+FFFD.
std::string classification_prefix(std::string_view text) {
  if (text.size() <= kClassifyPrefixBytes) return std::string(text);
  const std::size_t cut = unicode::floor_char_boundary(text, kClassifyPrefixBytes);
  std::string head(text.substr(0, cut));
  if (cut < kClassifyPrefixBytes) head.append("\xEF\xBF\xBD");
  return head;
}

// The first plugin of a category, when there is one.
std::optional<std::string> plugin_of(const std::optional<Category>& category) {
  if (!category) return std::nullopt;
  const auto name = category->initial_sticky_plugin();
  if (!name) return std::nullopt;
  return std::string(*name);
}

// Takes the lines that `plugin` marks as its summary out of one slice's output: whether it took
// any. A line counts from a line start only: the start of the output, or after a "\n".
bool drop_summary_lines(std::vector<Token>& tokens, const Plugin& plugin) {
  bool dropped = false;
  bool at_line_start = true;
  for (Token& t : tokens) {
    if (!t.is_text()) {
      at_line_start = false;
      continue;
    }
    const std::string_view v = t.text.view();
    if (v.empty()) continue;
    if (v.find(plugin.summary_tag()) == std::string_view::npos) {
      at_line_start = v.back() == '\n';
      continue;
    }
    std::string kept;
    kept.reserve(v.size());
    bool changed = false;
    for (std::size_t pos = 0; pos < v.size();) {
      const std::size_t lf = v.find('\n', pos);
      const std::size_t end = lf == std::string_view::npos ? v.size() : lf + 1;
      std::string_view line = v.substr(pos, (lf == std::string_view::npos ? v.size() : lf) - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if ((pos > 0 || at_line_start) && plugin.is_summary_line(line)) {
        changed = true;
      } else {
        kept.append(v.substr(pos, end - pos));
      }
      pos = end;
    }
    at_line_start = v.back() == '\n';
    if (!changed) continue;
    dropped = true;
    t = Token::make_text(CowStr(std::move(kept)));
  }
  return dropped;
}

// Each summarising plugin's one line for the whole input, in the order of the plugin list, at
// the end of the log, where a single slice's summary stands too (the end of a document that is
// all log). Where the log's output ended inside a line, the line end the road wrote after it
// closes the last summary instead.
// `early`, when set, is a plugin whose summary was worked out beforehand (`early_line`).
// Returns whether the text put in holds a "$".
bool insert_document_summaries(std::vector<Token>& tokens, const std::optional<SummaryPlace>& where,
                               std::string_view input, const std::vector<const Plugin*>& deferred,
                               const std::vector<const Plugin*>& summarised, const Plugin* early = nullptr,
                               std::optional<std::string> early_line = std::nullopt) {
  const SummaryPlace place = where.value_or(SummaryPlace{tokens.size(), true});
  std::string text;
  for (const Plugin* plugin : deferred) {
    if (std::find(summarised.begin(), summarised.end(), plugin) == summarised.end()) continue;
    std::optional<std::string> line = plugin == early ? std::move(early_line) : plugin->document_summary(input);
    if (!line) continue;
    if (!text.empty() || !place.after_line_end) text.push_back('\n');
    text += *line;
  }
  if (text.empty()) return false;
  if (place.after_line_end) text.push_back('\n');
  const bool dollar = text.find('$') != std::string::npos;
  const std::size_t at = std::min(place.token, tokens.size());
  tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), Token::make_text(CowStr(std::move(text))));
  return dollar;
}

// Which lines of a slice's output may fold by their shape: those of the slices that no format
// plugin claimed (the plain-text and path plugins' forms, a slice no plugin took), the
// unindented lines of a slice that its plugin left as written, a lossless form that saves
// nothing (log lines around a stack trace, whose frames stay as written), and the records of
// the lossless per-line forms whose plugins let them fold (PluginFacts::records_fold_by_shape).
// A plugin that names which of its records fold (PluginFacts::folding_record_tags) has its
// lines walked one by one only where its form writes one of them: a form of other records alone
// (an access log of millions of combined lines) stands as a whole, as it did before any record
// of that plugin could fold.
bool records_fold_by_shape(std::string_view plugin, const std::vector<Token>& tokens) {
  // Asked for every claimed slice: the few plugins that declare it are listed once per process.
  static const std::vector<RegisteredFacts> kFolding = [] {
    std::vector<RegisteredFacts> facts;
    for (const RegisteredFacts& p : registered_plugin_facts()) {
      if (p.facts.records_fold_by_shape) facts.push_back(p);
    }
    return facts;
  }();
  const auto it = std::find_if(kFolding.begin(), kFolding.end(), [&](const RegisteredFacts& p) { return p.name == plugin; });
  if (it == kFolding.end()) return false;
  if (it->facts.folding_record_tags.empty()) return true;
  // Searched by the tag's letter before its last "|": a search led by its "$" would stop at
  // every record of the form.
  const auto holds = [](std::string_view text, std::string_view tag) {
    return contains_anchored(text, tag, tag.size() - 2);
  };
  return std::any_of(tokens.begin(), tokens.end(), [&](const Token& t) {
    return t.is_text() && std::any_of(it->facts.folding_record_tags.begin(), it->facts.folding_record_tags.end(),
                                      [&](std::string_view tag) { return holds(t.text.view(), tag); });
  });
}

// Whether the plugin declares that its records keep a repeated line better than a reference.
bool keeps_repeats(std::string_view plugin) {
  for (const RegisteredFacts& p : registered_plugin_facts()) {
    if (p.name == plugin) return p.facts.repeats_stay_records;
  }
  return false;
}

line_templates::Fold fold_of(const CompressResult& result, const Slice& slice) {
  using line_templates::Fold;
  if (!result.plugin || *result.plugin == plugin_with_role(PluginRole::PathFallback) ||
      *result.plugin == plugin_with_role(PluginRole::CatchAll))
    return Fold::Lines;
  const std::string_view text = slice.view();
  const auto rewritten = [&] {
    return records_fold_by_shape(*result.plugin, result.tokens) ? Fold::RecordLines : Fold::None;
  };
  std::size_t at = 0;
  for (const Token& t : result.tokens) {
    if (!t.is_text()) return rewritten();
    const std::string_view piece = t.text.view();
    if (text.substr(at, piece.size()) != piece) return rewritten();
    at += piece.size();
  }
  return at == text.size() ? Fold::UnindentedLines : rewritten();
}

}  // namespace

namespace {

// The joining of count_repeated_lines over tokens [begin, end), compacted to the front of the
// range; returns how many tokens it kept.
std::size_t join_repeated_lines_in_range(std::vector<Token>& tokens, std::size_t begin, std::size_t end,
                                         const Dictionary& dictionary) {
  // Compacted in place: `kept` tokens stand before `i`.
  std::size_t kept = begin;
  // The value behind each reference, read from the dictionary once per reference.
  ByReference<std::optional<const std::string*>> values;
  for (std::size_t i = begin; i < end; ++i) {
    // The text before a reference is compared with the reference's value.
    if (const std::size_t ahead = i + kPrefetchTokens; ahead < end && tokens[ahead].is_dict_ref())
      prefetch_tail(tokens[ahead - 1].text.view());
    // Only a reference joins a line or a run: every other token stays as it is, and is moved
    // only where tokens before it were joined.
    if (!tokens[i].is_dict_ref()) {
      if (kept != i) tokens[kept] = std::move(tokens[i]);
      ++kept;
      continue;
    }
    Token t = std::move(tokens[i]);
    std::optional<const std::string*>& known = values[t.text.view()];
    if (!known) known = reference_value(dictionary, t.text.view());
    const std::string* value = *known;
    // The run's first line went through the slicer before the line was known to repeat. Where
    // it stands unchanged just before its references, it joins them: the joined text is the
    // same, and the line is read once, in the dictionary. A value holding "$" is resolved
    // further on restore, so only a value without one is certain to be those very bytes.
    if (value != nullptr && !value->empty() && kept > begin && tokens[kept - 1].is_text() && t.repeat < UINT32_MAX &&
        std::memchr(value->data(), '$', value->size()) == nullptr) {
      const std::string_view before = tokens[kept - 1].text.view();
      const std::size_t cut = before.size() - std::min(before.size(), value->size());
      if (before.size() >= value->size() && before.substr(cut) == *value && (cut == 0 || before[cut - 1] == '\n')) {
        ++t.repeat;
        if (cut == 0) {
          --kept;
        } else {
          std::string rest = std::move(tokens[kept - 1].text).into_string();
          rest.resize(cut);
          tokens[kept - 1] = Token::make_text(CowStr(std::move(rest)));
        }
      }
    }
    // A run split by a chunk border, its halves now next to each other, is one run.
    if (kept > begin && tokens[kept - 1].absorb_repeat(t)) continue;
    tokens[kept++] = std::move(t);
  }
  return kept - begin;
}

}  // namespace

void count_repeated_lines(std::vector<Token>& tokens, const Dictionary& dictionary) {
  // Joined in parts side by side. A reference looks back at the token kept just before it only,
  // and takes away or shortens only text right before it: a part may start at any token but a
  // reference and text that a reference follows.
  compact_in_parts(
      tokens,
      [&](std::size_t begin, std::size_t end) { return join_repeated_lines_in_range(tokens, begin, end, dictionary); },
      [&](std::size_t b) {
        return !tokens[b].is_dict_ref() && !(tokens[b].is_text() && b + 1 < tokens.size() && tokens[b + 1].is_dict_ref());
      });

  std::uint64_t counted_bytes = 0;
  for (Token& t : tokens) {
    if (!t.is_dict_ref() || t.repeat < 2) continue;
    const std::string* value = reference_value(dictionary, t.text.view());
    const std::uint64_t bytes = std::max<std::uint64_t>(value ? value->size() : 0, t.text.size()) * t.repeat;
    if (bytes > kCountedRestoreBytes - counted_bytes) continue;
    counted_bytes += bytes;
    t.counted = true;
  }
}

namespace {

// A byte that a reader would take for more of a reference to a whole line written just before
// it: "$M1" before "2026-12-13" reads as "$M12026" (a word character after a name). A count
// stands for whole lines, so text after it other than a line end reads as part of its last
// line: "$M1×3" before "12:00" as a count of 312, before "end" as "$M1×3end". Another
// reference after it ("$M1×3$M2") is read as one of its own.
bool continues_reference(const Token& reference, const Token& next) noexcept {
  const char c = next.text.view().front();
  const auto u = static_cast<unsigned char>(c);
  if (reference.counted && reference.repeat > 1) return c != '\n' && !next.is_dict_ref();
  if (u >= '0' && u <= '9') return true;
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '_' || u >= 0x80;
}

// A use written with its count ("$M1×3").
bool counted_use(const Token& t) noexcept { return t.counted && t.repeat > 1; }

// The first token after token `i` that writes a byte, or nothing at the end.
const Token* token_after(const std::vector<Token>& tokens, std::size_t i) {
  for (std::size_t k = i + 1; k < tokens.size(); ++k) {
    if (!tokens[k].text.empty()) return &tokens[k];
  }
  return nullptr;
}

}  // namespace

void end_line_references_at_line_ends(std::vector<Token>& tokens, Dictionary& dictionary, DictionaryManager& manager,
                                      bool text_holds_dollar) {
  end_line_references_at_line_ends(
      tokens, dictionary, manager,
      text_holds_dollar ? names_of(references_named_by(tokens, [](const Token& t) { return !t.is_dict_ref(); }))
                        : std::vector<std::string>());
}

void end_line_references_at_line_ends(std::vector<Token>& tokens, Dictionary& dictionary, DictionaryManager& manager,
                                      std::vector<std::string> named_in_text,
                                      std::optional<WorkerPool::Errand>* clean_up) {
  // A reference whose value is a whole line, line end included, and whose next byte reads as
  // part of it. Whether a value is a whole line is read from the dictionary once per reference
  // (in each part), not per token: `whole_lines` holds 1 for one that is, 2 for one that is not.
  const auto runs_on = [&](std::size_t i, ByReference<std::uint8_t>& whole_lines) {
    if (!tokens[i].is_dict_ref()) return false;
    const Token* next = token_after(tokens, i);
    if (next == nullptr || !continues_reference(tokens[i], *next)) return false;
    std::uint8_t& whole = whole_lines[tokens[i].text.view()];
    if (whole == 0) {
      const std::string* value = reference_value(dictionary, tokens[i].text.view());
      whole = value != nullptr && value->size() > 1 && value->back() == '\n' ? 1 : 2;
    }
    return whole == 1;
  };
  // The list is read in parts side by side (the tallies of each part added up, its references
  // listed in list order after those of the parts before it), as one pass over it would.
  WorkerPool& pool = WorkerPool::global();
  const std::vector<TokenPart> parts = token_parts(tokens, pool);
  // Per reference, the cheapest of three ways to end the runs-on with a line end, costed in the
  // reader's tokens: every use of it becomes a reference to the line without its line end
  // followed by one ("$M2\n", the old entry left unread); only the uses that run on do, beside
  // the old entry; or the lines of the uses that run on are written out.
  enum class Way : std::uint8_t { BareEverywhere, BareWhereRunning, WrittenOut };
  // What the uses of a reference add up to (read for one that runs on somewhere): over the list,
  // or over a part of it (the parts' tallies are added up).
  struct Tally {
    std::uint64_t other_cost = 0;         // the uses that do not run on, as they are, but for:
    std::uint64_t other_plain_lines = 0;  // lines of those written without a count, costed last
    std::uint64_t lines = 0;              // lines of every use
    std::uint64_t running_lines = 0;  // lines of the uses that run on
    std::uint64_t running_uses = 0;
    std::uint64_t running_rest = 0;  // the uses that run on, their last line taken off
    bool other_uses = false;
    bool counted_running = false;  // a counted use runs on
    void add(const Tally& part) {
      other_cost += part.other_cost;
      other_plain_lines += part.other_plain_lines;
      lines += part.lines;
      running_lines += part.running_lines;
      running_uses += part.running_uses;
      running_rest += part.running_rest;
      other_uses = other_uses || part.other_uses;
      counted_running = counted_running || part.counted_running;
    }
  };
  struct Plan : Tally {
    std::string value;
    std::string bare;  // the reference of the line without its line end, "" when there is none
    std::string turned;  // the reference of the line with its line end put first, "" when none
    Way way = Way::WrittenOut;
  };
  const auto cost_of = [](const Token& t) {
    if (t.repeat == 0) return std::uint64_t{0};
    if (t.counted) return model_token_count(counted_reference(t));
    return model_token_count(t.text.view()) * t.repeat;
  };
  // Whether each reference token runs on, and what the uses of each reference add up to, in one
  // pass: the tallies of references that run on nowhere are left unread.
  std::vector<std::uint8_t> running(tokens.size(), 0);
  // The references that run on, in the order of the tokens: new references are handed out in
  // that order, so that the same input gives the same document.
  // Tallied one part a thread (see inline_costly_references): a part's tables hold every
  // reference it names.
  const std::vector<TokenPart> tally_parts = joined_parts(parts, pool.thread_count());
  std::vector<PartSlot<ByReference<char>>> part_order(tally_parts.size());
  std::vector<PartSlot<ByReference<Tally>>> tallies(tally_parts.size());
  pool.for_each_index(tally_parts.size(), [&](std::size_t p) {
    ByReference<std::uint8_t> whole_lines;
    ByReference<Tally>& tally = tallies[p].value;
    for_each_token_of_part(tally_parts[p], [&](std::size_t i) {
      // A reference's next byte is nearly always the first of a text.
      if (i + kPrefetchTokens < tokens.size()) __builtin_prefetch(tokens[i + kPrefetchTokens].text.view().data());
      const Token& t = tokens[i];
      if (!t.is_dict_ref()) return;
      const std::string_view reference = t.text.view();
      Tally& plan = tally[reference];
      plan.lines += t.repeat;
      if (!runs_on(i, whole_lines)) {
        plan.other_uses = true;
        if (t.counted) {
          plan.other_cost += cost_of(t);
        } else {
          plan.other_plain_lines += t.repeat;
        }
        return;
      }
      running[i] = 1;
      part_order[p].value.try_emplace(reference);
      plan.running_lines += t.repeat;
      ++plan.running_uses;
      if (t.repeat > 1) {
        // A counted use keeps its count on the lines after its first, each with its line end
        // put first: "$M1×3" before "end" becomes "$M2$M3×2\nend", the count at a line end. Its
        // rest left in front of the bare line would still run into it ("$M1×2$M2").
        if (counted_use(t)) {
          plan.counted_running = true;
        } else {
          plan.other_uses = true;
        }
        Token rest = t;
        --rest.repeat;
        rest.counted = rest.counted && rest.repeat > 1;
        plan.running_rest += cost_of(rest);
      }
    });
  });
  if (std::all_of(part_order.begin(), part_order.end(),
                  [](const PartSlot<ByReference<char>>& listed) { return listed.value.empty(); }))
    return;
  // The plans stand in the order of the references that run on.
  ByReference<Plan> plans;
  for (const PartSlot<ByReference<char>>& listed : part_order) {
    for (const auto& entry : listed.value.entries()) plans.try_emplace(entry.first);
  }
  std::vector<PartSlot<ByReference<char>>>().swap(part_order);
  for (const PartSlot<ByReference<Tally>>& tally : tallies) {
    for (const auto& [reference, part] : tally.value.entries()) {
      if (Plan* plan = plans.find(reference)) plan->add(part);
    }
  }
  std::vector<PartSlot<ByReference<Tally>>>().swap(tallies);
  // A reference that only reference tokens name may take the line without its line end as its
  // value when every use changes: the document keeps its name. Text and other entries may name
  // it as well; those keep it as it is.
  absl::flat_hash_set<std::string> named_elsewhere;
  // The references the text tokens name (`named_in_text`): every text token goes on to the output
  // as it is (a line end put before one names nothing), so they serve the dictionary's clean-up
  // at the end as well.
  named_elsewhere.insert(named_in_text.begin(), named_in_text.end());
  const auto note_names = [&](std::string_view text, std::vector<std::string>* listed) {
    if (text.find('$') == std::string_view::npos) return;
    for_each_literal_reference(text, [&](LiteralReference r) {
      std::string reference = reference_name(r);
      if (named_elsewhere.insert(reference).second && listed != nullptr) listed->push_back(reference);
    });
  };
  for (const StringMap* map : std::initializer_list<const StringMap*>{
           &dictionary.paths, &dictionary.packages, &dictionary.macros, &dictionary.flags, &dictionary.directories,
           line_templates_of(dictionary)}) {
    if (map == nullptr) continue;
    for (const auto& entry : *map) note_names(entry.second, nullptr);
  }
  // A reference of its own for `value`, entered in the dictionary; "" for a value too short for
  // one, or where the name stands for other text in this document.
  const auto own_reference = [&](const std::string& value) {
    std::string name = manager.get_or_add_macro(value);
    const auto known = dictionary.macros.find(name);
    if (!name.starts_with('$') || (known != dictionary.macros.end() && known->second != value)) return std::string();
    dictionary.macros.insert_or_assign(name, value);
    return name;
  };
  for (auto& [reference, plan] : plans.entries()) {
    if (plan.other_plain_lines > 0) plan.other_cost += model_token_count(reference) * plan.other_plain_lines;
    plan.value = *reference_value(dictionary, reference);
    const std::string line(plan.value.data(), plan.value.size() - 1);
    const bool keeps_name = dictionary.macros.contains(reference) && !named_elsewhere.contains(reference);
    const std::uint64_t entry = model_token_count(line) + kDictionaryEntryOverhead;
    const std::uint64_t bare_use = model_token_count(reference + "\n");
    const std::uint64_t everywhere = entry + plan.lines * bare_use;
    const std::uint64_t where_running = 2 * entry + plan.other_cost + plan.running_rest + plan.running_uses * bare_use +
        (plan.counted_running ? model_token_count("\n" + line) + kDictionaryEntryOverhead : 0);
    const std::uint64_t written = (plan.other_uses ? entry : 0) + plan.other_cost +
                                  plan.running_lines * model_token_count(plan.value);
    if (everywhere <= where_running && everywhere <= written) {
      plan.way = Way::BareEverywhere;
    } else if (where_running < written) {
      plan.way = Way::BareWhereRunning;
    } else {
      continue;
    }
    if (plan.way == Way::BareEverywhere && keeps_name) {
      plan.bare = reference;
      dictionary.macros.insert_or_assign(plan.bare, line);
    } else {
      plan.bare = own_reference(line);
    }
    if (!plan.bare.empty() && plan.way == Way::BareWhereRunning && plan.counted_running) {
      plan.turned = own_reference("\n" + line);
    }
    // Without a reference of its own, the lines are written out.
    if (plan.bare.empty() || (plan.way == Way::BareWhereRunning && plan.counted_running && plan.turned.empty())) {
      plan.way = Way::WrittenOut;
    }
  }

  // The plan a reference token is rewritten by, where it is.
  const auto plan_of = [&](std::size_t i) -> const Plan* {
    const Token& t = tokens[i];
    if (!t.is_dict_ref()) return nullptr;
    const Plan* plan = plans.find(t.text.view());
    if (plan == nullptr || (!running[i] && plan->way != Way::BareEverywhere)) return nullptr;
    return plan;
  };
  // Rewritten in parts side by side. A part starts with a line end owed where the last token
  // before it that writes a byte becomes a bare line (a line end is owed after each of those,
  // and any other byte pays what is owed); that is settled before any part is rewritten.
  std::vector<std::uint8_t> owed_before(parts.size(), 0);
  for (std::size_t p = 1; p < parts.size(); ++p) {
    std::size_t first = parts[p].begin_at == 0 ? parts[p].begin : parts[p].begin + 1;
    for (std::size_t j = first; j-- > 0;) {
      if (tokens[j].text.empty()) continue;
      const Plan* plan = plan_of(j);
      owed_before[p] = plan != nullptr && (plan->way == Way::BareWhereRunning ||
                                           (plan->way == Way::BareEverywhere && tokens[j].repeat > 0));
      break;
    }
  }
  // Part p's tokens rewritten, each output token handed to put(token).
  const auto rewrite_part = [&](std::size_t p, auto&& put) {
    bool line_end_owed = owed_before[p] != 0;
    const auto bare_uses = [&](const Plan& plan, std::uint32_t count) {
      for (std::uint32_t k = 0; k < count; ++k) {
        if (line_end_owed) put(Token::make_text(CowStr(std::string("\n"))));
        put(Token::make_dict_ref(plan.bare));
        line_end_owed = true;
      }
    };
    for_each_token_of_part(parts[p], [&](std::size_t i) {
      Token& t = tokens[i];
      const Plan* const rewrite = plan_of(i);
      if (line_end_owed && !t.text.empty()) {
        // A token of its own before a text too: the fold, which runs next, joins neighbouring
        // texts and copies the text once there, where putting the line end first in it here
        // would copy it once more (tens of thousands of texts in a large log).
        put(Token::make_text(CowStr(std::string("\n"))));
        line_end_owed = false;
      }
      if (rewrite == nullptr) {
        put(std::move(t));
        return;
      }
      const Plan& plan = *rewrite;
      if (plan.way == Way::BareEverywhere) {
        bare_uses(plan, t.repeat);
        return;
      }
      if (plan.way == Way::BareWhereRunning) {
        if (counted_use(t)) {
          bare_uses(plan, 1);
          Token rest = Token::make_dict_ref(plan.turned);
          rest.repeat = t.repeat - 1;
          rest.counted = rest.repeat > 1;
          put(std::move(rest));
          return;
        }
        if (t.repeat > 1) {
          Token rest = t;
          --rest.repeat;
          rest.counted = rest.counted && rest.repeat > 1;
          put(std::move(rest));
        }
        bare_uses(plan, 1);
        return;
      }
      put(written_lines(plan.value, t.repeat));
    });
    if (p + 1 == parts.size() && line_end_owed) put(Token::make_text(CowStr(std::string("\n"))));
  };
  // The tokens part p writes, as rewrite_part writes them.
  const auto written_by_part = [&](std::size_t p) {
    std::size_t written = 0;
    bool line_end_owed = owed_before[p] != 0;
    const auto bare_uses = [&](std::uint32_t count) {
      if (count == 0) return;
      written += (line_end_owed ? 1 : 0) + 2 * std::size_t{count} - 1;
      line_end_owed = true;
    };
    for_each_token_of_part(parts[p], [&](std::size_t i) {
      const Token& t = tokens[i];
      const Plan* const rewrite = plan_of(i);
      if (line_end_owed && !t.text.empty()) {
        ++written;
        line_end_owed = false;
      }
      if (rewrite == nullptr || rewrite->way == Way::WrittenOut) {
        ++written;
      } else if (rewrite->way == Way::BareEverywhere) {
        bare_uses(t.repeat);
      } else {
        if (counted_use(t) || t.repeat > 1) ++written;
        bare_uses(1);
      }
    });
    if (p + 1 == parts.size() && line_end_owed) ++written;
    return written;
  };
  // The references each part writes, in the order it writes them: the clean-up below reads them
  // there rather than in another walk over the list.
  std::vector<PartSlot<ByReference<char>>> written_references(parts.size());
  std::vector<Token> out;
  if (parts.size() == 1) {
    // Sized by a count first: the line ends put before texts outnumber any slack, and the list
    // would otherwise be moved whole into a new one of twice the size once it filled.
    out.reserve(written_by_part(0));
    // Fresh pages, all written below: huge ones where the kernel offers them.
    advise_huge_pages(out.data(), out.capacity() * sizeof(Token));
    rewrite_part(0, [&](Token&& t) {
      if (t.is_dict_ref()) written_references[0].value.try_emplace(t.text.view());
      out.push_back(std::move(t));
    });
  } else {
    // Each part writes straight into its place of the joined list, which this thread makes: the
    // parts' own lists would be freed into the workers' heaps, where nothing taken afterwards on
    // this thread could use their room.
    std::vector<std::size_t> at(parts.size() + 1, 0);
    pool.for_each_index(parts.size(), [&](std::size_t p) { at[p + 1] = written_by_part(p); });
    for (std::size_t p = 0; p < parts.size(); ++p) at[p + 1] += at[p];

    if (pool.thread_count() > 1 && at.back() * sizeof(Token) >= kHandBackBeforeListBytes) release_free_memory();
    out.reserve(at.back());
    populate_pages(reinterpret_cast<char*>(out.data()), at.back() * sizeof(Token), pool);
    out.resize(at.back());
    pool.for_each_index(parts.size(), [&](std::size_t p) {
      auto next = out.begin() + static_cast<std::ptrdiff_t>(at[p]);
      rewrite_part(p, [&](Token&& t) {
        if (t.is_dict_ref()) written_references[p].value.try_emplace(t.text.view());
        *next++ = std::move(t);
      });
    });
  }
  tokens = std::move(out);
  // References that no token names any more leave the dictionary: those of the text read above,
  // of the reference tokens, and of the lines written out, whose values may name other entries
  // (searched whatever the text held, or those entries would be left out from under them). Read
  // from what this pass kept rather than from the tokens, so that with `clean_up` it runs on the
  // pool beside the caller's next pass over the tokens.
  struct Kept {
    std::vector<std::string> named_in_text;
    std::vector<PartSlot<ByReference<char>>> written_references;
    ByReference<Plan> plans;
  };
  const auto kept = std::make_shared<Kept>(
      Kept{std::move(named_in_text), std::move(written_references), std::move(plans)});
  const auto drop = [kept, &dictionary] {
    std::vector<std::string> direct = std::move(kept->named_in_text);
    absl::flat_hash_set<std::string> listed(direct.begin(), direct.end());
    const auto list = [&](std::string_view reference) {
      if (!listed.contains(absl::string_view(reference.data(), reference.size()))) {
        listed.emplace(reference);
        direct.emplace_back(reference);
      }
    };
    for (const PartSlot<ByReference<char>>& written : kept->written_references) {
      for (const auto& entry : written.value.entries())
        for_each_literal_reference(entry.first, [&](LiteralReference r) { list(reference_name(r)); });
    }
    for (const auto& [reference, plan] : kept->plans.entries()) {
      if (plan.way == Way::WrittenOut && !plan.value.empty()) {
        for_each_literal_reference(plan.value, [&](LiteralReference r) { list(reference_name(r)); });
      }
    }
    drop_unreferenced_entries(dictionary, direct);
  };
  if (clean_up != nullptr && pool.thread_count() > 1) {
    clean_up->emplace(pool.start(drop));
  } else {
    drop();
  }
}

std::string to_string(const PipelineError& error) {
  std::string_view code = "E_PIPELINE_CUSTOM:";
  switch (error.kind) {
    case PipelineErrorKind::Stream:
      code = "E_PIPELINE_STREAM:";
      break;
    case PipelineErrorKind::Slicer:
      code = "E_PIPELINE_SLICER:";
      break;
    case PipelineErrorKind::Dispatcher:
      code = "E_PIPELINE_DISPATCHER:";
      break;
    case PipelineErrorKind::Dict:
      code = "E_PIPELINE_DICTIONARY:";
      break;
    case PipelineErrorKind::Dedup:
      code = "E_PIPELINE_DEDUP:";
      break;
    case PipelineErrorKind::Io:
      code = "E_PIPELINE_IO:";
      break;
    case PipelineErrorKind::Custom:
      code = "E_PIPELINE_CUSTOM:";
      break;
  }
  return std::string(code) + error.payload;
}

// Scratch state of one road (and of a peel attempt, which shares the road's delta). The slicer,
// dictionary engine and timestamp converter are the pipeline's own, except on the parallel road,
// where every chunk brings its own.
struct CompressionPipeline::Road {
  Road(DedupLimits limits, DispatchMetricsDelta& d, TextSlicer& s, const DictionaryEngine& e,
       TimestampConverter& c)
      : delta(d), slicer(s), engine(e), converter(c), dedup(limits), classifier_debug(classifier_debug_enabled()) {}

  DispatchMetricsDelta& delta;
  TextSlicer& slicer;
  const DictionaryEngine& engine;
  TimestampConverter& converter;
  DedupEngine dedup;
  Arena arena;
  // A deque: a road of a few hundred thousand tokens grows without ever holding its list twice
  // over, as a doubling vector does while it moves to a larger block.
  std::deque<Token> tokens;
  std::optional<std::string> sticky;
  // The plugin of the document's category, a guess from its words: it goes first among the
  // plugins that claim a slice equally, never before a stronger claim, and is not sticky.
  std::optional<std::string> guess;
  std::vector<Slice> slices;  // reused for every line
  // The plugins whose per-slice summaries were taken out (see deferred_summaries_), and where
  // the log ends so far.
  std::vector<const Plugin*> summarised;
  std::optional<SummaryPlace> summary_place;
  // Whether no blank line came since the last slice a summarising plugin took.
  bool summary_follows_log = false;
  // While the classifier writes debug lines, every slice's hints are worked out, whether the
  // dispatcher asks for them or not, so that the debug output shows each slice. Read once per
  // road: looking at the environment per slice would cost more than the rest of a short slice.
  bool classifier_debug;
  SameLines lines_before;
  // Whether a line end followed the last line that went into the slicer's paragraph buffer.
  bool paragraph_line_end = false;
  // Set while the text run ends with a line end that the road added itself.
  bool ends_with_added_line_end = false;
  // Whether the output pushed last lies within the fences of lines that may fold.
  line_templates::Fold folding = line_templates::Fold::None;
  // Text of the Text tokens since the last other token. Neighbouring text is gathered here and
  // becomes one owned token, so each byte is copied once and the token list stays short.
  std::string text_run;
  // The placeholders of redaction that the road's output shows.
  PlaceholderTally placeholders;

  void push_owned(Token&& t) {
    if (t.is_text()) {
      text_run.append(t.text.view());
    } else {
      flush_text_run();
      // A line repeated many times in a row is one reference token counting its repetitions.
      // An owned token moves in as it is; into_owned would only move it twice more.
      if (tokens.empty() || !tokens.back().absorb_repeat(t)) {
        if (t.text.is_owned()) {
          tokens.push_back(std::move(t));
        } else {
          tokens.push_back(std::move(t).into_owned());
        }
      }
    }
    ends_with_added_line_end = false;
  }
  // The fence of the output pushed next, where its lines fold otherwise than the last output's.
  void fence(line_templates::Fold fold) {
    if (fold == folding) return;
    push_owned(fold == line_templates::Fold::None ? line_templates::close_fence() : line_templates::open_fence(fold));
    folding = fold;
  }
  void push_line_end(std::string_view text) {
    if (text.empty()) return;
    text_run.append(text);
    ends_with_added_line_end = true;
  }
  // The line ends after a dispatched paragraph: its last line's, unless the plugin's output
  // carries it, and one per empty line the slicer held at its end and left out of its text (the
  // last of them has the paragraph's own line end, `line_end`).
  void end_paragraph(const Slice& s, bool ends_with_lf, bool line_end) {
    if (s.empty_lines_after == 0) {
      if (line_end && !ends_with_lf) push_line_end("\n");
      return;
    }
    if (!ends_with_lf) push_line_end("\n");
    for (std::uint32_t i = 1; i < s.empty_lines_after; ++i) push_line_end("\n");
    if (line_end) push_line_end("\n");
  }
  void flush_text_run() {
    if (text_run.empty()) return;
    if (text_run.size() < kExactRunBytes) {
      // A short run grew by doubling and may hold up to twice its size; the token gets an
      // exact copy and the buffer stays for the next run. Spread over a large input, the
      // unused halves would otherwise add up to a good part of the output's size.
      // Built where it stays: a default token is a text token with an empty owned text.
      tokens.emplace_back().text = CowStr::copy_of(text_run);
      text_run.clear();
      return;
    }
    // A long run is handed over as it is: its unused tail lies in pages never written.
    tokens.push_back(Token::make_text(CowStr(std::move(text_run))));
    text_run = std::string();
  }
  // Called once a slice's tokens own their text: nothing borrows from the arena any more, so
  // its blocks can go once enough has been placed there. Otherwise the arena keeps a copy of
  // most of the road's text until the road ends.
  void release_arena_after(std::size_t slice_bytes) {
    arena_bytes += slice_bytes;
    if (arena_bytes < kArenaReleaseBytes) return;
    arena.release();
    arena_bytes = 0;
  }
  static constexpr std::size_t kExactRunBytes = std::size_t{64} << 10;
  static constexpr std::size_t kArenaReleaseBytes = std::size_t{1} << 20;
  // Slice bytes dispatched since the arena was last released (what the arena holds is a
  // small multiple of it).
  std::size_t arena_bytes = 0;
  // The road's tokens as they stand, the last text run included; the road's text gathering
  // leaves no two text tokens side by side.
  std::deque<Token> take_tokens() {
    flush_text_run();
    return std::move(tokens);
  }
  // The road's tokens, the last text run included.
  // Moved out into an exact list, the deque's blocks freed as they are emptied.
  std::vector<Token> finished_tokens() {
    flush_text_run();
    std::vector<Token> out;
    out.reserve(tokens.size());
    while (!tokens.empty()) {
      out.push_back(std::move(tokens.front()));
      tokens.pop_front();
    }
    return out;
  }
};

CompressionPipeline::CompressionPipeline(PipelineConfig config, PluginList plugins, MetricsCollector metrics)
    : dict_manager_(DictionaryManager::create()),
      config_(config),
      dispatcher_(std::move(plugins), config.plugin_timeout_ms,
                  SafeExecutor{std::chrono::milliseconds(1000), true}),
      slicer_(
          TextSlicer::with_dict_manager(config.suppress_newline_slices, config.slicing_mode, dict_manager_)),
      dict_engine_(DictionaryEngine::with_manager(dict_manager_)),
      shared_dedup_(config.dedup),
      reorderer_(config.reorder),
      metrics_(std::move(metrics)) {
  dispatcher_.set_hint_vocabulary(ContentAnalyzer::all_candidate_plugins());
  timestamp_converter_.clear();
  redactor_ = dispatcher_.secret_guard();
}

Result<CompressionOutput, PipelineError> CompressionPipeline::compress_str(std::string_view text,
                                                                       std::function<void()> input_read,
                                                                       Utf8Input utf8) {
  // The caller's text outlives the run, so the reader reads it in place.
  const StreamReader reader = StreamReader::from_str_borrowed(text, utf8);
  if (!config_.debug_audit_path) {
    input_read_ = std::move(input_read);
    CompressionOutput output = compress_stream(reader);
    input_read_ = nullptr;
    return output;
  }
  // The audit record below reads the input after the run: the caller's copy stays till then.
  // The record holds the input: with nothing to redact it, no record is written, and so no run.
  if (redactor_ == nullptr)
    return make_err(PipelineError{PipelineErrorKind::Custom, "the audit log needs a plugin list with a secret guard"});

  dispatcher_.begin_audit_trace();
  CompressionOutput output = compress_stream(reader);
  auto chain = dispatcher_.audit_plugin_chain();
  auto effects = dispatcher_.take_audit_effects();
  auto fallbacks = metrics_.plugin_fallback_counts();
  const std::uint64_t escape_bytes = dispatcher_.take_ansi_bytes_stripped();
  auto written =
      write_compression_event(*config_.debug_audit_path, std::nullopt, text, output, config_.attribution,
                              std::move(chain), std::move(effects), std::move(fallbacks), escape_bytes,
                              *redactor_);
  // A run whose record could not be written fails as a whole: its output is dropped.
  if (!written) return make_err(PipelineError{PipelineErrorKind::Io, std::move(written).error().message});
  return output;
}

namespace {

// Envelopes are taken off each chunk of the parallel road first, and its lines hashed for the
// duplicate table: the duplicate lines are told by the text that the chunks go on to read.
struct PreparedChunk {
  std::optional<std::string> unwrapped;
  std::vector<std::optional<std::uint64_t>> hashes;  // per line, as the duplicate table prepares it
  // Per line, where its key starts in the chunk's text and its size, so that the lines are not
  // looked for again on one thread as they are settled. Left empty where that would take more than a
  // quarter of the chunk's size (lines of a few bytes), and for a chunk of 4 GiB or more.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
  std::uint64_t hashed = 0;  // lines long enough to be looked up in the duplicate table
  // The hashes as the first occurrences are recorded from them, on several threads.
  SharedDedupEngine::GroupedHashes grouped;
};

#if defined(__SSE2__)
// One bit per line feed among the 64 bytes at `p`.
inline std::uint64_t line_feed_mask64(const char* p) noexcept {
  std::uint64_t m = 0;
  for (int k = 0; k < 64; k += 16) {
    __m128i bytes;
    std::memcpy(&bytes, p + k, sizeof bytes);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    m |= static_cast<std::uint64_t>(hits) << k;
  }
  return m;
}
#endif

// The lines that end in the 64-byte block at `block`, whose line feeds are the bits of `m`;
// `start` is where the next line starts, and is moved past each line given.
template <typename F>
[[gnu::always_inline]] inline void lines_of_block(const char* base, std::size_t block, std::uint64_t m,
                                                  std::size_t& start, F& f) {
  for (; m != 0; m &= m - 1) {
    const std::size_t end = block + static_cast<std::size_t>(std::countr_zero(m)) + 1;
    f(std::string_view(base + start, end - start));
    start = end;
  }
}

// The lines after the last whole block of 64 bytes, from `block` on; `start` is where the next
// line starts.
template <typename F>
inline void finish_lines(std::string_view text, std::size_t start, std::size_t block, F& f) {
  const char* const base = text.data();
  for (std::size_t at = block; at < text.size(); ++at) {
    if (base[at] != '\n') continue;
    f(std::string_view(base + start, at + 1 - start));
    start = at + 1;
  }
  if (start < text.size()) f(std::string_view(base + start, text.size() - start));
}

#if defined(__x86_64__) && defined(__GNUC__)
// for_each_line_by_masks (below), the line feeds of 64 bytes found in two compares of 32.
template <typename F>
__attribute__((target("avx2"))) void for_each_line_by_wide_masks(std::string_view text, F& f) {
  const char* const base = text.data();
  const std::size_t size = text.size();
  const __m256i lf = _mm256_set1_epi8('\n');
  std::size_t start = 0;
  std::size_t block = 0;
  for (; block + 64 <= size; block += 64) {
    const auto low = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + block)), lf)));
    const auto high = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + block + 32)), lf)));
    lines_of_block(base, block, static_cast<std::uint64_t>(low) | static_cast<std::uint64_t>(high) << 32, start, f);
  }
  finish_lines(text, start, block, f);
}
#endif

// The lines of `text` with their ends, as for_each_line_with_end gives them (the last one
// without, where the text does not end with a line feed). The line feeds of 64 bytes are found
// at once: a chunk's lines are short, and a search per line cost more to set up than to run.
template <typename F>
void for_each_line_by_masks(std::string_view text, F&& f) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpu_has_avx2()) {
    for_each_line_by_wide_masks(text, f);
    return;
  }
#endif
  const char* const base = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  std::size_t block = 0;
#if defined(__SSE2__)
  for (; block + 64 <= size; block += 64) {
    lines_of_block(base, block, line_feed_mask64(base + block), start, f);
  }
#endif
  finish_lines(text, start, block, f);
}

// `grouped` where the first occurrences will be recorded on several threads.
PreparedChunk prepare_chunk(PluginDispatcher& dispatcher, const SharedDedupEngine& dedup, std::string_view chunk,
                            bool grouped) {
  PreparedChunk p;
  p.unwrapped = dispatcher.unwrap_recursive(chunk);
  const std::string_view text = p.unwrapped ? std::string_view(*p.unwrapped) : chunk;
  bool place_keys = text.size() <= UINT32_MAX;
  // Room for the lines that the chunk's opening promises, an eighth more, at most as many as
  // the places may take: the lists are then seldom copied as they grow, nor their fresh pages
  // faulted in twice. A guess, only the room depends on it.
  {
    constexpr std::size_t kSampleBytes = 8192;
    const std::size_t sample = std::min(text.size(), kSampleBytes);
    const auto sample_lines = static_cast<std::size_t>(std::count(text.data(), text.data() + sample, '\n')) + 1;
    const std::size_t guess = sample == 0 ? 0 : text.size() / sample * sample_lines * 9 / 8;
    const std::size_t room = std::min(guess, text.size() / (4 * sizeof(p.keys[0])));
    p.hashes.reserve(room);
    if (place_keys) p.keys.reserve(room);
  }
  // Only the keys are wanted here, not the lines cut into text and end nor the look ahead of
  // the chunk's walk: the same keys.
  for_each_line_by_masks(text, [&](std::string_view key) {
    const std::optional<std::uint64_t> hash = dedup.prepare(key);
    p.hashes.push_back(hash);
    if (hash) ++p.hashed;
    if (!place_keys) return;
    if ((p.keys.size() + 1) * sizeof(p.keys[0]) > text.size() / 4) {
      place_keys = false;
      std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(p.keys);
      return;
    }
    p.keys.emplace_back(static_cast<std::uint32_t>(key.data() - text.data()), static_cast<std::uint32_t>(key.size()));
  });
  if (grouped) SharedDedupEngine::group_by_shard(p.hashes, p.grouped);
  return p;
}

}  // namespace

// The parallel road's chunks, cut, and what is found out of each before any is compressed. A
// large input is cut and its chunks prepared on the pool round that checks the whole input (see
// compress_stream), whose own tasks leave threads idle while the longest end; on one processor,
// or where those checks are not made, at the start of the parallel road.
struct CompressionPipeline::ChunkHead {
  explicit ChunkHead(const StreamReader& reader)
      : text(reader.text()), chunks(reader.cut_fixed(parallel_chunk_bytes(reader.size()))) {
    // A single chunk reads the run's own tables as it goes: nothing to prepare.
    if (chunks.size() > 1) {
      prepared.resize(chunks.size());
      line_feeds.assign(chunks.size(), 0);
    }
  }

  // The tasks that prepare the chunks, each on its own: prepare(run, i, ...) for every i below.
  std::size_t tasks() const noexcept { return prepared.size(); }

  // Chunk i prepared, and the line feeds of its stretch of the reader's text counted for the
  // chunks' line numbers (number_chunks, once every chunk is prepared).
  void prepare(CompressionPipeline& run, std::size_t i, bool grouped) {
    prepared[i] = prepare_chunk(run.dispatcher_, run.shared_dedup_, chunks[i].text.view(), grouped);
    if (i + 1 < chunks.size()) {
      const std::string_view own =
          text.substr(chunks[i].byte_offset, chunks[i + 1].byte_offset - chunks[i].byte_offset);
      const std::string_view walked = chunks[i].text.view();
      // Where the walk above read these very bytes, every line it hashed but an unfinished last
      // one ends with a line feed: the count costs no pass of its own.
      const bool same = !prepared[i].unwrapped && walked.data() == own.data() && walked.size() == own.size();
      line_feeds[i] = same ? prepared[i].hashes.size() - (!own.empty() && own.back() != '\n' ? 1 : 0)
                           : StreamReader::line_feeds_in(own);
    }
  }

  // Every chunk's line number, once all are prepared.
  void number_chunks() noexcept {
    if (!line_feeds.empty()) StreamReader::number_chunks(chunks, line_feeds);
  }

  std::string_view text;  // the reader's
  std::vector<SliceInput> chunks;
  std::vector<PreparedChunk> prepared;  // per chunk; none for a single chunk
  std::vector<std::uint64_t> line_feeds;
};

CompressionOutput CompressionPipeline::compress_stream(const StreamReader& input) {
  VT_SPAN("compress_stream");
  freeing_.clear();
  values_ahead_.reset();  // a run's own only, even where an earlier one failed before its end
  const std::uint64_t threshold = std::max<std::uint64_t>(config_.parallel_threshold_bytes, 1);
  const PluginList& plugins = dispatcher_.plugins();
  WorkerPool& pool = WorkerPool::global();
  // A large input goes on to be cut into slices, and the checks below that each read all of it
  // run side by side on the pool; their outcomes are taken in the same order as one after the
  // other. (Each plugin's own check reads the input on one thread.)
  const auto runs_side_by_side = [&](std::uint64_t size) {
    return size >= threshold && size > kWholeDocumentLimit && pool.thread_count() > 1;
  };
  // What those checks find, where side by side: per plugin, whether it declines the input and
  // whether its summary tag is missing; the plugins owning a tag the input holds; the guess.
  struct Checked {
    std::vector<std::uint8_t> declines;
    std::vector<std::uint8_t> tag_missing;
    std::vector<std::string_view> tag_owners;
    std::optional<std::string> guess;
  };
  // Where the checks run side by side, the input goes on to the parallel road (unless reordered):
  // its chunks are cut beforehand and prepared on the same round, by the threads that the
  // checks leave idle (a plugin's check, or the search for secrets beside it, reads the whole
  // input on one thread). Nothing that the checks find changes them.
  std::optional<ChunkHead> head;
  const auto head_for = [&](const StreamReader& r) -> ChunkHead* {
    if (config_.reorder.enabled) return nullptr;
    return &head.emplace(r);
  };
  const auto check_side_by_side = [&](std::string_view text, ChunkHead* chunks) {
    Checked c;
    c.declines.assign(plugins.size(), 0);
    c.tag_missing.assign(plugins.size(), 0);
    // A summary tag is looked for in parts (search_part), each on a task of its own: the whole
    // text on one task was the longest of these.
    const std::size_t tag_parts = pool.thread_count();
    std::vector<std::size_t> tagged;  // the plugins that write a summary under a tag
    for (std::size_t p = 0; p < plugins.size(); ++p) {
      if (!plugins[p]->summary_tag().empty()) tagged.push_back(p);
    }
    std::vector<std::uint8_t> tag_found(tagged.size() * tag_parts, 0);
    // The search for the tags the input holds (owners_of_literal_tags) is one of these checks too.
    constexpr std::size_t kFirstPlugin = 2;
    const std::size_t checks = kFirstPlugin + plugins.size() + tag_found.size();
    pool.for_each_index(checks + (chunks ? chunks->tasks() : 0), [&](std::size_t k) {
      if (k >= checks) {
        chunks->prepare(*this, k - checks, true);
      } else if (k == 0) {
        c.tag_owners = owners_of_literal_tags(text, pool);
      } else if (k == 1) {
        c.guess = plugin_of(analyzer_.document_category(classification_prefix(text)));
      } else if (k < kFirstPlugin + plugins.size()) {
        c.declines[k - kFirstPlugin] = plugins[k - kFirstPlugin]->declines_input(text) ? 1 : 0;
      } else {
        const std::size_t t = k - kFirstPlugin - plugins.size();
        const std::string_view tag = plugins[tagged[t / tag_parts]]->summary_tag();
        tag_found[t] = holds_summary_tag(search_part(text, tag.size(), t % tag_parts, tag_parts), tag);
      }
    });
    for (std::size_t i = 0; i < tagged.size(); ++i) {
      const auto first = tag_found.begin() + static_cast<std::ptrdiff_t>(i * tag_parts);
      c.tag_missing[tagged[i]] = std::find(first, first + static_cast<std::ptrdiff_t>(tag_parts), 1) == first + static_cast<std::ptrdiff_t>(tag_parts);
    }
    return c;
  };

  // On one processor the checks that may look a large input through part by part do so together:
  // each part (cut just after a line feed) is read by all of them in turn while it is in the
  // processor's cache, where each search of the whole text read all of it from memory again.
  // Their answers are those of the searches of the whole text.
  struct Walked {
    bool secret_marked = false;  // a mark of a secret spanning lines, where asked
    // The literal references met, reserved once the text is known to be the one the run reads.
    // A text dense with them would make the list many times the text's size: past
    // kWalkedReferences it is dropped, and the text searched for them again, whole.
    std::vector<LiteralReference> references;
    bool references_dropped = false;
    LiteralTagSearch tags;
    std::vector<std::uint8_t> marking;  // per plugin, whether it marks the parts
    std::vector<std::uint32_t> marks;   // the OR of its marks of every part
    std::vector<std::uint8_t> tag_found;
  };
  constexpr std::size_t kWalkedPartBytes = std::size_t{256} << 10;
  constexpr std::size_t kWalkedReferences = std::size_t{1} << 18;
  const auto walks_in_parts = [&](std::uint64_t size) {
    return size >= 16 * kWalkedPartBytes && pool.thread_count() < 2;
  };
  // Where the input goes on to the parallel road, the walk's parts are its chunks (each ends with
  // a line feed, or the text), and each chunk is prepared as soon as the checks have read it:
  // nothing that they find changes that, and the chunk is read from the cache once more rather
  // than from memory.
  const auto chunk_parts = [](std::string_view text, const ChunkHead& chunks) {
    std::vector<std::string_view> parts;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < chunks.chunks.size(); ++i) {
      const std::uint64_t begin = chunks.chunks[i].byte_offset;
      const std::uint64_t end = i + 1 < chunks.chunks.size() ? chunks.chunks[i + 1].byte_offset : text.size();
      if (begin != at || end < begin || end > text.size() || (begin > 0 && text[begin - 1] != '\n'))
        return std::vector<std::string_view>();
      parts.push_back(text.substr(begin, end - begin));
      at = end;
    }
    return parts;
  };
  const auto walk_in_parts = [&](std::string_view text, bool secret, ChunkHead* chunks) {
    Walked w;
    w.marking.assign(plugins.size(), 0);
    w.marks.assign(plugins.size(), 0);
    w.tag_found.assign(plugins.size(), 0);
    std::vector<std::string_view> parts;
    if (chunks != nullptr && chunks->tasks() > 0) parts = chunk_parts(text, *chunks);
    const bool preparing = !parts.empty();
    if (!preparing) parts = line_aligned_parts(text, text.size() / kWalkedPartBytes);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string_view part = parts[i];
      if (secret && !w.secret_marked) w.secret_marked = redactor_->marks_spanning_secret(part);
      if (!w.references_dropped) {
        for_each_literal_reference(part, [&](LiteralReference r) { w.references.push_back(r); });
        if (w.references.size() > kWalkedReferences) {
          w.references_dropped = true;
          std::vector<LiteralReference>().swap(w.references);
        }
      }
      w.tags.read(part);
      for (std::size_t p = 0; p < plugins.size(); ++p) {
        if (i > 0 && w.marking[p] == 0) continue;
        const std::optional<std::uint32_t> m = plugins[p]->input_marks(part);
        if (i == 0) w.marking[p] = m ? 1 : 0;
        w.marks[p] |= m.value_or(0);
      }
      // A summary tag may hold a line feed: each part is searched on as far as a tag starting
      // in it reaches.
      const auto begin = static_cast<std::size_t>(part.data() - text.data());
      for (std::size_t p = 0; p < plugins.size(); ++p) {
        const std::string_view tag = plugins[p]->summary_tag();
        if (tag.empty() || w.tag_found[p] != 0) continue;
        w.tag_found[p] = holds_summary_tag(text.substr(begin, part.size() + tag.size() - 1), tag) ? 1 : 0;
      }
      if (preparing) chunks->prepare(*this, i, false);
    }
    if (chunks != nullptr && !preparing) head.reset();
    return w;
  };
  const auto head_on_walk = [&](const StreamReader& r) -> ChunkHead* {
    return r.size() >= threshold ? head_for(r) : nullptr;
  };

  // A secret spanning lines must be found in the whole text: the slicer, the duplicate table and
  // the parallel road's chunks may each cut it into lines that no longer look like a secret.
  std::optional<StreamReader> redacted;
  std::optional<Walked> walked;
  std::optional<Checked> checked;
  bool literal_references_reserved = false;
  if (redactor_ != nullptr) {
    if (runs_side_by_side(input.size())) {
      // Nearly every input holds no such secret: the checks read the input meanwhile, and are
      // read again from the redacted text where there is one. They change nothing (the literal
      // references are reserved below, once the text is known).
      std::optional<std::string> text;
      // The references the input holds literally are reserved on the same errand once the input
      // is known to be the text the run reads (nearly always): the search reads all of it too,
      // and was otherwise a round of its own on the pool after these checks.
      bool reserved = false;
      WorkerPool::Errand redacting = pool.start([&] {
        text = redactor_->redact_spanning(input.text());
        if (!text) {
          dict_manager_->reserve_literal_references(input.text());
          reserved = true;
        }
      });
      Checked on_input = check_side_by_side(input.text(), head_for(input));
      redacting.wait();
      literal_references_reserved = reserved;
      if (text) {
        redacted.emplace(StreamReader::from_str_owned(std::move(*text)));
        head.reset();  // cut from the input, not from the text the run reads
      } else {
        checked = std::move(on_input);
      }
    } else if (walks_in_parts(input.size())) {
      // The marks of such a secret are looked for on the walk; a text that holds one (nearly
      // none) is read again whole, and the walk's other answers serve only where it is the
      // text the run reads.
      walked = walk_in_parts(input.text(), true, head_on_walk(input));
      if (walked->secret_marked) {
        if (auto text = redactor_->redact_spanning(input.text())) {
          redacted.emplace(StreamReader::from_str_owned(std::move(*text)));
          walked.reset();
          head.reset();  // cut from the input, not from the text the run reads
        }
      }
    } else if (auto text = redactor_->redact_spanning(input.text())) {
      redacted.emplace(StreamReader::from_str_owned(std::move(*text)));
    }
  }
  const StreamReader& reader = redacted ? *redacted : input;
  deferred_summaries_.clear();
  const std::uint64_t n = reader.size();
  const bool side_by_side = runs_side_by_side(n);
  // Per plugin, where side by side or walked: whether it declines the input, whether its summary
  // tag is missing.
  std::vector<std::uint8_t> declines(plugins.size(), 0);
  std::vector<std::uint8_t> tag_missing(plugins.size(), 0);
  std::optional<std::string> guess;
  // Text that already looks like a reference ("$M1" in a shell transcript) must come back as
  // written, so this run never hands out a reference that the input holds literally.
  if (!side_by_side && !walked && walks_in_parts(n))
    walked = walk_in_parts(reader.text(), false, head_on_walk(reader));
  if (!literal_references_reserved) {
    if (walked && !walked->references_dropped) {
      dict_manager_->reserve_literal_references(walked->references);
    } else {
      dict_manager_->reserve_literal_references(reader.text());
    }
  }
  if (side_by_side) {
    if (!checked) checked = check_side_by_side(reader.text(), head_for(reader));
    declines = std::move(checked->declines);
    tag_missing = std::move(checked->tag_missing);
    literal_tag_owners_ = std::move(checked->tag_owners);
    guess = std::move(checked->guess);
  } else if (walked) {
    // A plugin that marks no part reads the whole text for its answer, as it would unwalked.
    for (std::size_t p = 0; p < plugins.size(); ++p) {
      declines[p] = walked->marking[p] != 0 ? plugins[p]->declines_marked_input(reader.text(), walked->marks[p])
                                            : plugins[p]->declines_input(reader.text());
      tag_missing[p] = !plugins[p]->summary_tag().empty() && walked->tag_found[p] == 0;
    }
    literal_tag_owners_ = walked->tags.owners();
  }
  const bool checked_before = side_by_side || walked;
  // Likewise no plugin writes records of a tag the input holds: its restore could not tell
  // them from the user's lines (core/plugin_interface/record_tags.hpp). Side by side or on the
  // walk, looked for above.
  if (!checked_before) {
    literal_tag_owners_ = n >= config_.parallel_threshold_bytes ? owners_of_literal_tags(reader.text(), pool)
                                                                 : owners_of_literal_tags(reader.text());
  }
  // So is a plugin that declines the input as a whole: what it learns of the whole text holds
  // for every slice, each of which alone may not show it.
  std::vector<std::string_view> withheld = literal_tag_owners_;
  for (std::size_t p = 0; p < plugins.size(); ++p) {
    if (checked_before ? declines[p] != 0 : plugins[p]->declines_input(reader.text())) withheld.push_back(plugins[p]->name());
  }
  dispatcher_.withhold_plugins(withheld);
  std::vector<std::uint32_t> facts(plugins.size(), 0);
  for (std::size_t p = 0; p < plugins.size(); ++p) {
    if (!dispatcher_.is_withheld(plugins[p]->name())) facts[p] = plugins[p]->input_facts(reader.text());
  }
  dispatcher_.set_input_facts(std::move(facts));
  repeat_keepers_.clear();
  kept_repeats_.clear();
  for (const auto& plugin : dispatcher_.plugins()) {
    if (keeps_repeats(plugin->name()) && !dispatcher_.is_withheld(plugin->name()))
      repeat_keepers_.push_back(plugin.get());
  }
  if (metrics_.enabled()) {
    metrics_.run_input_bytes = n;
    metrics_.run_repeated_bytes = 0;
  }
  metrics_.start_module("compression_pipeline");

  if (n > 0 && n < kSmallRoadLimit) return compress_small(reader.text());
  // A document read as a whole (a README, a source file, a JSON or YAML file, a page) shows its
  // format only as a whole: its paragraphs would go to the plain-text plugin one by one.
  if (n <= kWholeDocumentLimit && dispatcher_.claims_whole_document(reader.text()))
    return compress_small(reader.text());

  // Cut into slices, a log is summed up once, over all of it, by each plugin that writes a
  // summary; unless the input holds the summary's tag itself.
  for (std::size_t p = 0; p < plugins.size(); ++p) {
    const std::string_view tag = plugins[p]->summary_tag();
    const bool missing =
        checked_before ? tag_missing[p] != 0 : !tag.empty() && !holds_summary_tag(reader.text(), tag);
    if (missing) deferred_summaries_.push_back(plugins[p].get());
  }

  if (n >= kSmallRoadLimit && !side_by_side)
    guess = plugin_of(analyzer_.document_category(classification_prefix(reader.text())));
  if (n >= threshold && !config_.reorder.enabled) return compress_stream_parallel(reader, guess, head ? &*head : nullptr);
  return compress_stream_serial(reader, std::move(guess));
}

bool CompressionPipeline::dispatch_slice(Road& road, const Slice& slice) {
  // Two clock reads per slice: the cheaper clock (see StepClock), since most slices are short.
  // The time goes to the collector's per-plugin figures only: a collector that keeps none (or
  // keeps nothing at all) costs no clock read, nor a look at the result.
  const bool timed = metrics_.counts_plugins();
  const StepClock::Stamp start = timed ? StepClock::now() : StepClock::Stamp{0};
  std::optional<std::vector<std::string_view>> eager;
  if (road.classifier_debug) eager = analyzer_.candidate_plugins_for_slice(slice);
  auto hints = [&]() -> std::vector<std::string_view> {
    std::vector<std::string_view> names = eager ? *eager : analyzer_.candidate_plugins_for_slice(slice);
    if (road.guess) names.insert(names.begin(), *road.guess);
    return names;
  };
  CompressResult result = dispatcher_.dispatch_slice_sticky(slice, hints, road.engine, road.dedup, road.arena,
                                                            &road.converter, road.sticky);
  road.placeholders += result.placeholders;
  if (metrics_.enabled()) {
    const SummedDuration elapsed = timed ? SummedDuration(StepClock::since(start)) : SummedDuration();
    collect_dispatch_metrics_delta(road.delta, result, elapsed, slice.slice_id);
  }
  // A plugin that sums the whole document up once gives up the summary of this slice; the
  // document's goes after the last slice it took (whether its rewrite was kept or not).
  bool summarising = false;
  if (!deferred_summaries_.empty() && result.plugin) {
    for (const Plugin* plugin : deferred_summaries_) {
      if (plugin->name() != *result.plugin) continue;
      summarising = true;
      if (!drop_summary_lines(result.tokens, *plugin)) continue;
      if (std::find(road.summarised.begin(), road.summarised.end(), plugin) == road.summarised.end())
        road.summarised.push_back(plugin);
    }
  }
  line_templates::Fold fold = fold_of(result, slice);
  if (fold == line_templates::Fold::None && !summarising && folding_pays_more(result, slice)) {
    result.tokens.clear();
    result.tokens.push_back(Token::make_text(CowStr::copy_of(slice.view())));
    fold = line_templates::Fold::Lines;
  }
  // Read off the output that stays: a plugin may close its form with a line end that the
  // slice's own lines do not carry.
  bool ends_with_lf = false;
  if (!result.tokens.empty()) {
    const Token& last = result.tokens.back();
    ends_with_lf = !last.is_dict_ref() && !last.text.empty() && last.text.view().back() == '\n';
  }
  if (fold == line_templates::Fold::RecordLines) {
    push_record_lines(road, result.tokens, slice.view());
  } else {
    road.fence(fold);
    for (Token& t : result.tokens) road.push_owned(std::move(t));
  }
  result.tokens.clear();
  // The log runs on to its first blank line: what comes before it after the last slice a
  // summarising plugin took (lines other plugins took, repeated lines) closes the log.
  road.summary_follows_log = road.summary_follows_log || summarising;
  if (road.summary_follows_log && !is_newline_slice(slice)) {
    // The place is a token boundary: the text gathered so far becomes its own token.
    road.flush_text_run();
    road.summary_place = SummaryPlace{road.tokens.size(), ends_with_lf};
  }
  road.release_arena_after(slice.view().size());
  return ends_with_lf;
}

// Whether the slice's own lines, folded by their shape, would cost the model clearly fewer tokens
// than the form its plugin wrote: the fold gives the lines back byte for byte, so it may always
// stand in for a form that saves less. Only a form that kept most of the slice's bytes is
// weighed (one that left out much already beats what the fold saves, and the weighing costs a
// fold of the slice), and only over lines enough to repeat a shape. The failure lines among them
// stay as written, as the fold keeps every failure line; a slice holding a secret keeps its
// plugin's redacted form.
bool CompressionPipeline::folding_pays_more(const CompressResult& result, const Slice& slice) const {
  const std::string_view text = slice.view();
  std::size_t written = 0;
  for (const Token& t : result.tokens) written += t.text.size();
  if (written * kFoldWeighedShare < text.size() * (kFoldWeighedShare - 1)) return false;
  if (std::count(text.begin(), text.end(), '\n') < static_cast<std::ptrdiff_t>(kFoldWeighedLines)) return false;
  std::uint64_t form = 0;
  for (const Token& t : result.tokens) form += model_token_count(t.text.view());
  const std::optional<std::uint64_t> folded = line_templates::folded_cost(text);
  if (!folded || *folded * kFoldWeighedShare >= form * (kFoldWeighedShare - 1)) return false;
  return redactor_ == nullptr || !redactor_->holds_secret(text);
}

// Line ends that the slices themselves do not carry are written as text tokens: the one after a
// paragraph's last line (unless the plugin's output already ends with one), and each blank line
// with its own white space and line end. Otherwise neighbouring lines would run together when
// the text is restored.
void CompressionPipeline::feed_line(Road& road, const SliceInput& input, bool had_line_end) {
  road.slices.clear();
  road.slicer.push_slices_by_mode(input, road.slices);

  if (config_.slicing_mode == kSlicingPerLine) {
    for (const Slice& s : road.slices) dispatch_slice(road, s);
    if (had_line_end) road.push_line_end("\n");
    return;
  }

  const std::string_view text = input.text.view();
  const bool has_content = road.slicer.last_line_had_content();
  bool own_slice = false;  // a tag or indentation slice of this very line (structured mode)
  for (const Slice& s : road.slices) {
    if (s.slice_type != SliceType::Paragraph && !is_newline_slice(s)) own_slice = true;
  }
  if (has_content && !own_slice) road.paragraph_line_end = had_line_end;
  // With newline slices on, the slicer's own slices stand for the line ends around blank lines.
  const bool slicer_marks_blank = !has_content && !config_.suppress_newline_slices;

  for (const Slice& s : road.slices) {
    const bool ends_with_lf = dispatch_slice(road, s);
    if (s.slice_type == SliceType::Paragraph) {
      road.end_paragraph(s, ends_with_lf, !slicer_marks_blank && road.paragraph_line_end);
    } else if (!is_newline_slice(s)) {
      if (had_line_end && !ends_with_lf) road.push_line_end("\n");
    }
  }
  if (!has_content && config_.suppress_newline_slices) {
    road.push_line_end(text);
    if (had_line_end) road.push_line_end("\n");
  }
  // A blank line ends a log; the paragraph it closed was dispatched above.
  if (!has_content) road.summary_follows_log = false;
}

void CompressionPipeline::flush_pending_paragraph(Road& road, const std::string* source) {
  TextSlicer& slicer = road.slicer;
  if (slicer.paragraph_line_count() == 0) return;
  const std::uint64_t end_line =
      slicer.paragraph_start_line().value_or(1) + slicer.paragraph_line_count() - 1;
  if (auto slice = slicer.flush_paragraph_buffer(end_line, source)) {
    const bool ends_with_lf = dispatch_slice(road, *slice);
    road.end_paragraph(*slice, ends_with_lf, road.paragraph_line_end);
  }
  road.paragraph_line_end = false;
}

void CompressionPipeline::finish_slicer(Road& road) {
  for (const Slice& s : road.slicer.flush()) {
    const bool ends_with_lf = dispatch_slice(road, s);
    road.end_paragraph(s, ends_with_lf, road.paragraph_line_end);
  }
  road.paragraph_line_end = false;
}

// The output of a slice in a lossless per-line form: its records may fold, and so may each line
// that the plugin left as written (a line of the slice, whole, at a line start); any other line
// (a summary) stays as the plugin wrote it. A record may leave out what equals the record before
// it, the words of a failure among them, so a record folds only where the output has a line for
// each line of the slice (then the record of line k stands for line k) and its line reports no
// failure.
void CompressionPipeline::push_record_lines(Road& road, std::vector<Token>& tokens, std::string_view slice) {
  using line_templates::Fold;
  std::vector<std::string_view> slice_lines;
  for_each_line(slice, [&](std::string_view l) { slice_lines.push_back(l); });
  std::size_t output_lines = 0;
  bool references = false;
  for (const Token& t : tokens) {
    references = references || !t.is_text();
    if (t.is_text()) output_lines += static_cast<std::size_t>(std::count(t.text.view().begin(), t.text.view().end(), '\n'));
  }
  const std::string_view last = tokens.empty() || !tokens.back().is_text() ? std::string_view() : tokens.back().text.view();
  if (!last.empty() && last.back() != '\n') ++output_lines;
  // One text token, so that the output's line k is the k-th line read below.
  const bool one_to_one = !references && tokens.size() == 1 && output_lines == slice_lines.size();
  std::optional<absl::flat_hash_set<std::string_view>> verbatim_lines;
  const auto in_slice = [&](std::string_view line) {
    if (!verbatim_lines) verbatim_lines.emplace(slice_lines.begin(), slice_lines.end());
    return verbatim_lines->contains(line);
  };
  bool at_line_start = true;
  std::size_t index = 0;  // of the output line
  for (Token& t : tokens) {
    if (!t.is_text()) {
      road.fence(Fold::None);
      road.push_owned(std::move(t));
      at_line_start = false;
      continue;
    }
    const std::string_view text = t.text.view();
    for (std::size_t pos = 0; pos < text.size(); ++index) {
      const std::size_t lf = text.find('\n', pos);
      const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
      const std::string_view line = text.substr(pos, (lf == std::string_view::npos ? text.size() : lf) - pos);
      Fold fold = Fold::None;
      if (at_line_start && lf != std::string_view::npos && !line.empty()) {
        if (line.front() != '$') {
          if (in_slice(line)) fold = Fold::UnindentedLines;
        } else if (one_to_one && line_templates::is_folding_record(line) && !reports_failure(slice_lines[index])) {
          fold = Fold::RecordLines;
        }
      }
      road.fence(fold);
      road.push_owned(Token::make_text(CowStr::borrowed(text.substr(pos, end - pos))));
      at_line_start = lf != std::string_view::npos;
      pos = end;
    }
  }
}

CompressionOutput CompressionPipeline::compress_small(std::string_view text) {
  VT_SPAN("compress_small");
  DispatchMetricsDelta delta;
  Road road(config_.dedup, delta, slicer_, dict_engine_, timestamp_converter_);
  const auto run_start = Clock::now();
  timestamp_converter_.clear();
  metrics_.start_module("plugin_dispatcher");

  bool peeled = false;
  if (auto name = plugin_of(analyzer_.document_skin(text))) {
    const Plugin* skin = dispatcher_.find_plugin(*name);
    if (skin != nullptr && !dispatcher_.is_withheld(*name)) peeled = try_peel(road, text, *skin);
  }
  if (!peeled) {
    std::optional<std::string> unwrapped = dispatcher_.unwrap_recursive(text);
    const std::string_view body = arena_copy(road.arena, unwrapped ? std::string_view(*unwrapped) : text);
    Slice slice;
    slice.text = CowStr::borrowed(body);
    slice.slice_id = slicer_.take_slice_id();
    detect_and_add_special_content(body, slicer_.dict_manager());
    slice.byte_offset = 0;
    slice.start_line = 1;
    slice.end_line = 1;
    slice.slice_type = SliceType::Line;
    road.sticky.reset();
    dispatch_slice(road, slice);
  }
  metrics_.end_module("plugin_dispatcher");
  apply_dispatch_metrics_delta_ref(delta);
  return finish(road.finished_tokens(), timestamp_converter_.base, 1, text.size(), run_start,
                road.placeholders);
}

bool CompressionPipeline::try_peel(Road& road, std::string_view text, const Plugin& skin) {
  std::optional<std::pair<std::string, std::string>> peeled;
  try {
    peeled = skin.peel_document(text);
  } catch (...) {
    // A fault in the wrapper test only costs the peel; the text is still compressed whole.
    log_panic(panic_message(std::current_exception()));
  }
  if (!peeled) {
    obs::log_lazy(obs::Level::Debug, kLogTarget,
                  [&] { return fmt::format("two-tier peel_miss: plugin '{}' returned None", skin.name()); });
    return false;
  }
  std::string head = std::move(peeled->first);
  // The attempt's plugin runs are traced; a peel that is not kept must not leave them behind.
  auto trace = dispatcher_.audit_checkpoint();
  std::optional<std::string> unwrapped = dispatcher_.unwrap_recursive(peeled->second);
  const StreamReader inner =
      StreamReader::from_str_owned(unwrapped ? std::move(*unwrapped) : std::move(peeled->second));

  Road attempt(config_.dedup, road.delta, road.slicer, road.engine, road.converter);
  LineIterator lines = inner.iter_lines();
  while (auto line = lines.next()) {
    const bool had_line_end = line->byte_offset + line->text.size() < inner.size();
    feed_line(attempt, *line, had_line_end);
  }
  finish_slicer(attempt);

  std::string prefix;
  if (!head.empty()) {
    prefix = std::move(head);
    if (prefix.back() != '\n') prefix.push_back('\n');
  } else {
    for_each_line(text, [&prefix](std::string_view first) {
      prefix.assign(first);
      return true;
    });
    prefix.push_back('\n');
  }
  std::uint64_t size = prefix.size();
  std::vector<Token> produced = attempt.finished_tokens();
  for (const Token& t : produced) {
    if (!line_templates::is_fence(t)) size += token_size(t);
  }
  if (size >= text.size()) {
    if (trace) dispatcher_.audit_rollback(std::move(*trace));
    return false;
  }

  road.push_owned(Token::make_text(CowStr(std::move(prefix))));
  for (Token& t : produced) road.push_owned(std::move(t));
  road.placeholders += attempt.placeholders;
  return true;
}

CompressionOutput CompressionPipeline::compress_stream_serial(const StreamReader& reader,
                                                              std::optional<std::string> guess) {
  VT_SPAN("compress_stream_serial");
  DispatchMetricsDelta delta;
  Road road(config_.dedup, delta, slicer_, dict_engine_, timestamp_converter_);
  const auto run_start = Clock::now();
  timestamp_converter_.clear();
  // This thread alone calls the duplicate table: its shards answer without locks, and the
  // local table stays unused.
  shared_dedup_.set_single_caller(true);
  DedupLocalTable local;
  road.guess = std::move(guess);
  metrics_.start_module("plugin_dispatcher");

  const bool reorder = config_.reorder.enabled;
  std::uint64_t line_counter = 0;
  std::uint64_t released = 0;
  std::string key_buf;
  // The pipeline's slicer outlives the input that its paragraphs may view.
  struct BackingRelease {
    TextSlicer& slicer;
    ~BackingRelease() { slicer.release_backing_text(); }
  } backing_release{road.slicer};

  // A released line of the reorderer: checked against the duplicate table as it is, else sliced.
  // Each one is a line of its own, so each is followed by a line end.
  auto process_released = [&](const std::string& line, std::uint64_t byte_offset, std::uint64_t line_number,
                              const std::string* source) {
    if (road_line(road, local, line, shared_dedup_.prepare(line),
                  SliceInput{CowStr::borrowed(line), byte_offset, line_number, source}, true))
      road.push_line_end("\n");
  };

  for (const SliceInput& chunk : reader.split_for_parallel(1)) {
    std::optional<std::string> unwrapped = dispatcher_.unwrap_recursive(chunk.text.view());
    // Lines are read from the input's own reader when the chunk is all of it, so that nothing
    // is copied; an unwrapped or partial chunk gets a reader of its own.
    std::optional<StreamReader> own;
    const StreamReader* source_reader = &reader;
    if (unwrapped) {
      own.emplace(StreamReader::from_str_owned(std::move(*unwrapped)));
      source_reader = &*own;
    } else if (chunk.text.size() != reader.size()) {
      own.emplace(StreamReader::from_str_owned(chunk.text.to_string()));
      source_reader = &*own;
    }
    const std::string_view chunk_text = source_reader->text();
    LineIterator lines = source_reader->iter_lines();
    // Paragraphs may view the input, which outlives the road; a reader of the chunk's own does not.
    road.slicer.set_backing_text(own ? std::string_view() : chunk_text);

    while (auto line = lines.next()) {
      ++line_counter;
      if (reorder) {
        for (const std::string& r : reorderer_.process_line(std::string(line->text.view()))) {
          process_released(r, chunk.byte_offset + line->byte_offset, chunk.line_number + released,
                           chunk.source);
          ++released;
        }
        continue;
      }

      const std::string_view text = line->text.view();
      const bool had_line_end = line->byte_offset + text.size() < chunk_text.size();
      // The key is the line with "\n" when a line end followed; where the input has exactly that
      // it is a view into the input.
      std::string_view key = text;
      if (had_line_end) {
        const std::size_t end = line->byte_offset + text.size();
        if (!line->text.is_owned() && text.data() == chunk_text.data() + line->byte_offset &&
            chunk_text[end] == '\n') {
          key = chunk_text.substr(line->byte_offset, text.size() + 1);
        } else {
          key_buf.assign(text);
          key_buf.push_back('\n');
          key = key_buf;
        }
      }
      road_line(road, local, key, shared_dedup_.prepare(key),
                SliceInput{std::move(line->text), chunk.byte_offset + line->byte_offset,
                           chunk.line_number - 1 + line->line_number, chunk.source},
                had_line_end);
    }
  }

  if (reorder) {
    for (const std::string& r : reorderer_.flush()) {
      ++released;
      process_released(r, 0, released, nullptr);
    }
  }
  finish_slicer(road);
  if (reorder && road.ends_with_added_line_end && !reader.text().empty()) {
    // Released lines all get a line end; the input's last line may have had none (a "\r" that
    // closes the input is part of that line).
    if (reader.text().back() != '\n') road.text_run.pop_back();
  }

  shared_dedup_.set_single_caller(false);
  shared_dedup_.release_seen();
  metrics_.end_module("plugin_dispatcher");
  apply_dispatch_metrics_delta_ref(delta);
  std::vector<Token> tokens = road.finished_tokens();
  insert_document_summaries(tokens, road.summary_place, reader.text(), deferred_summaries_, road.summarised);
  return finish(std::move(tokens), timestamp_converter_.base, line_counter, reader.size(), run_start,
                road.placeholders);
}

bool CompressionPipeline::road_line(Road& road, DedupLocalTable& local, std::string_view key,
                                    std::optional<std::uint64_t> key_hash, const SliceInput& input,
                                    bool had_line_end) {
  const bool in_run = road.lines_before.follow(key_hash);
  auto may_replace = [&](std::string_view line) { return may_replace_line(line, *key_hash, in_run); };
  std::optional<Token> r;
  if (key_hash) r = shared_dedup_.dedup_cross_slice_with_local(key, *key_hash, road.engine, local, may_replace);
  if (r) {
    push_repeat(road, std::span<Token>(&*r, 1), key.size(), key.ends_with('\n'), input.source);
    return true;
  }
  feed_line(road, input, had_line_end);
  return false;
}

bool CompressionPipeline::may_replace_line(std::string_view key, std::uint64_t hash, bool in_run) {
  // A repeated line holding a secret would travel in the dictionary as it is; it is sliced
  // again instead, and the redaction plugin takes it.
  if (redactor_ != nullptr && redactor_->holds_secret(key)) return false;
  // A run of the same line is one reference that counts its lines, cheaper than any record.
  if (in_run || repeat_keepers_.empty()) return true;
  std::string_view line = key;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  for (const Plugin* plugin : repeat_keepers_) {
    const std::uint32_t kept = plugin->repeats_kept(line);
    if (kept == 0) continue;
    if (kept == Plugin::kAllRepeats) return false;
    std::uint32_t& so_far = kept_repeats_[hash];
    if (so_far >= kept) return true;
    ++so_far;
    return false;
  }
  return true;
}

void CompressionPipeline::push_repeat(Road& road, std::span<Token> reference, std::size_t line_bytes,
                                      bool line_ends_with_lf, const std::string* source) {
  // Lines still waiting in the slicer come first, or the reference would overtake them.
  flush_pending_paragraph(road, source);
  for (Token& t : reference) road.push_owned(std::move(t));
  road.delta.repeated_bytes += line_bytes;
  // Repeated lines (a make's closing lines, the same in every block) close the log as well.
  if (road.summary_follows_log) {
    road.flush_text_run();
    road.summary_place = SummaryPlace{road.tokens.size(), line_ends_with_lf};
  }
}

namespace {

// The line-by-line walk of a chunk: lines end only at "\n" here; every "\r" stays in the line's
// text (the road writes back only the "\n"). `visit(line, piece, key, next_key)` gets each line
// with its key (the line with its end, a view into the text) and the next line's key, empty
// after the last line, so that the caller can look one line ahead. The lines are walked by
// position (line_at over one "no line feed left" state, as Lines does): copies of a whole
// iterator per line cost more than the split itself.
template <typename Visit>
void for_each_chunk_line(std::string_view text, Visit&& visit) {
  constexpr LineRule kRule = LineRule::CrLf;
  if (text.empty()) return;
  bool no_more_lf = false;
  std::optional<Line> line = line_at(text, 0, kRule, no_more_lf);
  std::string_view key = line->full();
  for (std::uint64_t piece = 0; line; ++piece) {
    const std::size_t next_offset = line->next_offset();
    std::optional<Line> next;
    std::string_view next_key;
    if (next_offset < text.size()) {
      next = line_at(text, next_offset, kRule, no_more_lf);
      next_key = next->full();
    }
    visit(*line, piece, key, next_key);
    line = next;
    key = next_key;
  }
}

}  // namespace

void rename_chunk_references(std::deque<Token>& tokens, const ReferenceRenames& renames,
                             const ChunkResult::ReferencePlaces& places) {
  if (renames.empty()) return;
  if (places.listed) {
    const ListedRenames listed(places.names, renames);
    if (listed.none()) return;
    const std::span<const ReferencePlace> all(places.places);
    std::uint32_t begin = 0;
    for (const auto& [token, end] : places.tokens) {
      Token& t = tokens[token];
      if (std::optional<std::string> renamed = listed.rename(t.text.view(), all.subspan(begin, end - begin)))
        t.text = CowStr(std::move(*renamed));
      begin = end;
    }
    return;
  }
  RenameMemo memo;
  for (Token& t : tokens) {
    const std::string_view v = t.text.view();
    if (std::memchr(v.data(), '$', v.size()) == nullptr) continue;
    if (std::optional<std::string> renamed = rename_references(v, renames, memo)) t.text = CowStr(std::move(*renamed));
  }
}

namespace {

// text_names_of over a chunk's tokens wherever they are: in the chunk's own list, or already
// moved to their places in the joined one.
template <typename Tokens>
TextNames text_names_in(const Tokens& tokens, const ReferenceRenames& renames,
                        const ChunkResult::ReferencePlaces& places) {
  TextNames out;
  FirstUses named;
  const auto note = [&named](std::string_view text) {
    for_each_literal_reference(text, [&named](LiteralReference r) { named.add(r); });
  };
  if (!places.listed) {
    for (const Token& t : tokens) {
      const std::string_view v = t.text.view();
      if (t.is_dict_ref() || std::memchr(v.data(), '$', v.size()) == nullptr) continue;
      out.dollar = true;
      note(v);
    }
    out.named = std::move(named).take();
    return out;
  }
  out.dollar = places.text_dollar;
  std::vector<char> met(places.names.size(), 0);
  std::uint32_t begin = 0;
  for (const auto& [token, end] : places.tokens) {
    if (!tokens[token].is_dict_ref()) {
      for (std::uint32_t k = begin; k < end; ++k) {
        const std::uint32_t name = places.places[k].name;
        if (met[name] != 0) continue;
        met[name] = 1;
        const std::string& own = places.names[name];
        const auto renamed = renames.find(own);
        note(renamed == renames.end() ? own : renamed->second);
      }
    }
    begin = end;
  }
  out.named = std::move(named).take();
  return out;
}

}  // namespace

TextNames text_names_of(const std::deque<Token>& tokens, const ReferenceRenames& renames,
                        const ChunkResult::ReferencePlaces& places) {
  return text_names_in(tokens, renames, places);
}

namespace {

// Whether a chunk walks its lines from the places its preparation kept (line_keys of
// compress_chunk_text) rather than looking for each line's end again: where its lines are short
// on average. There the search costs about as much per line as the rest of the line's walk; over
// long lines it is a fast scan that also brings the line in from memory for the slicer, and the
// places would only be held longer. Either walk gives the same lines.
constexpr std::size_t kPlacedLineBytes = 128;
bool walks_by_places(std::size_t lines, std::size_t text_bytes) {
  return lines * kPlacedLineBytes >= text_bytes;
}

// A line of the parallel road that repeats an earlier one, so that what becomes of it is settled
// in input order: its number in its chunk, its key's place in the chunk's text, and whether it is
// the third or a later line of a run of the same line, as SameLines would count it across chunks.
struct RepeatCandidate {
  std::uint32_t piece = 0;
  std::uint32_t at = 0;
  std::uint32_t size = 0;
  std::uint32_t in_run = 0;
};

// The repeated lines of each chunk (those not marked in `first` as met for the first time), each
// chunk picked on its own, by the thread that marked its lines, while other chunks are marked. A
// run is told by the line's hash and the two before it, the lines of earlier chunks included:
// SameLines counts a run of the kRun-th line exactly when those three are the same hash. Nothing
// where a chunk's text is too long for the places: the caller then walks every line in order.
class RepeatPicker {
 public:
  using Hashes = std::vector<const std::vector<std::optional<std::uint64_t>>*>;
  using Keys = std::vector<const std::vector<std::pair<std::uint32_t, std::uint32_t>>*>;

  RepeatPicker(const Hashes& hashes, const std::vector<std::vector<std::uint8_t>>& first,
               const std::vector<std::string_view>& texts, const Keys& keys)
      : hashes_(hashes), first_(first), texts_(texts), keys_(keys) {
    static_assert(SameLines::kRun == 3, "a run is told by a line and the two before it");
    for (const std::string_view text : texts) {
      if (text.size() > UINT32_MAX) return;
    }
    // The hashes of the last and the second last line before each chunk.
    before_.resize(hashes.size());
    std::array<std::optional<std::uint64_t>, 2> last{};
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      before_[i] = last;
      const std::vector<std::optional<std::uint64_t>>& h = *hashes[i];
      if (h.size() >= 2) last = {h[h.size() - 1], h[h.size() - 2]};
      else if (h.size() == 1) last = {h[0], last[0]};
    }
    picked_.resize(hashes.size());
  }

  // Chunk i's repeated lines, once its lines are marked in `first`.
  void pick(std::size_t i) {
    if (picked_.empty()) return;
    const std::vector<std::optional<std::uint64_t>>& h = *hashes_[i];
    const std::vector<std::uint8_t>& first = first_[i];
    std::vector<RepeatCandidate>& picked = picked_[i];
    const auto back = [&](std::size_t piece, std::size_t by) {
      return piece >= by ? h[piece - by] : before_[i][by - piece - 1];
    };
    const auto pick = [&](std::size_t piece, std::size_t at, std::size_t size) {
      if (!h[piece] || first[piece] != 0) return;
      const bool in_run = h[piece] == back(piece, 1) && back(piece, 1) == back(piece, 2);
      picked.push_back({static_cast<std::uint32_t>(piece), static_cast<std::uint32_t>(at),
                        static_cast<std::uint32_t>(size), in_run ? 1u : 0u});
    };
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& places = *keys_[i];
    if (places.size() == h.size()) {
      for (std::size_t piece = 0; piece < places.size(); ++piece) pick(piece, places[piece].first, places[piece].second);
    } else {
      for_each_chunk_line(texts_[i], [&](const Line&, std::uint64_t piece, std::string_view key, std::string_view) {
        pick(piece, static_cast<std::size_t>(key.data() - texts_[i].data()), key.size());
      });
    }
  }

  // Per chunk, its repeated lines; none where a text is too long for the places.
  std::vector<std::vector<RepeatCandidate>> take() { return std::move(picked_); }

 private:
  const Hashes& hashes_;
  const std::vector<std::vector<std::uint8_t>>& first_;
  const std::vector<std::string_view>& texts_;
  const Keys& keys_;
  std::vector<std::array<std::optional<std::uint64_t>, 2>> before_;
  std::vector<std::vector<RepeatCandidate>> picked_;
};

}  // namespace

CompressionOutput CompressionPipeline::compress_stream_parallel(const StreamReader& reader,
                                                                const std::optional<std::string>& guess,
                                                                ChunkHead* head) {
  VT_SPAN("compress_stream_parallel");
  const auto run_start = Clock::now();
  WorkerPool& pool = WorkerPool::global();
  // The cut points, the tables each chunk works with and the order everything is joined in
  // depend on the input alone: the document is the same on one processor or many, on every run.
  std::optional<ChunkHead> own_head;
  if (head == nullptr) {
    head = &own_head.emplace(reader);
    pool.for_each_index(head->tasks(), [&](std::size_t i) { head->prepare(*this, i, pool.thread_count() > 1); });
  }
  head->number_chunks();
  std::vector<SliceInput> chunks = std::move(head->chunks);
  metrics_.start_module("plugin_dispatcher");

  if (chunks.size() == 1) {
    // One chunk is one thread's work: it reads the run's own dictionary and duplicate table
    // as it goes, with nothing to settle beforehand or to join after.
    shared_dedup_.set_single_caller(true);
    ChunkResult only = compress_chunk(chunks[0], guess);
    shared_dedup_.set_single_caller(false);
    shared_dedup_.release_seen();
    apply_dispatch_metrics_delta_ref(only.delta);
    metrics_.end_module("plugin_dispatcher");
    std::vector<Token> tokens;
    tokens.reserve(only.tokens.size() + (only.summarised.empty() ? 0 : 1));
    for (Token& t : only.tokens) tokens.push_back(std::move(t));
    std::deque<Token>().swap(only.tokens);
    // The summaries its slices gave up stand once, for the whole input, as on the other roads.
    insert_document_summaries(tokens, only.summary_place, reader.text(), deferred_summaries_, only.summarised);
    return finish(std::move(tokens), only.base, 0, reader.size(), run_start, only.placeholders);
  }

  // The summary of the whole input that a summarising plugin writes reads all of it. Where the
  // document's category names such a plugin (a build log's), it will most likely be asked for:
  // it is worked out on the pool once the last chunk has been taken up, by the threads that run
  // out of chunks first (the chunks end unevenly), instead of after the chunks, alone on this
  // thread. Started any earlier, it would hold up a chunk, or the preparation that every later
  // step waits for. Only where several processors share the work, so that a summary that ends
  // up unused costs no one-processor run anything.
  const Plugin* early = nullptr;
  if (pool.thread_count() > 1 && guess) {
    for (const Plugin* plugin : deferred_summaries_) {
      if (plugin->name() == *guess) early = plugin;
    }
  }
  std::optional<std::string> early_line;
  bool early_done = false;
  // Set once a thread has begun the summary: until then the threads that run out of chunks leave
  // the renaming below to later, so that the first of them to come free takes the summary up.
  std::atomic<bool> early_begun{false};
  // Waited for before the line is read, and on any way out of here (the task refers to the above).
  std::optional<WorkerPool::Errand> early_summary;

  using Prepared = PreparedChunk;
  std::vector<Prepared> prepared = std::move(head->prepared);
  std::vector<std::string_view> texts(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i)
    texts[i] = prepared[i].unwrapped ? std::string_view(*prepared[i].unwrapped) : chunks[i].text.view();

  // Which lines repeat an earlier one is settled in input order, on this thread alone, exactly
  // as the sequential road would: the first occurrence stays with its chunk, every later one
  // becomes the reference, made here in the run's dictionary, once per line however many
  // chunks repeat it. Per chunk and line: 0, or 1 + the index of the line's reference.
  std::vector<std::vector<std::uint32_t>> repeats(chunks.size());
  std::vector<std::string> references;
  {
    VT_SPAN("repeated_lines");
    shared_dedup_.set_single_caller(true);
    {
      std::uint64_t hashed = 0;
      for (const Prepared& p : prepared) hashed += p.hashed;
      shared_dedup_.reserve(hashed);
      dict_manager_->reserve_macros(static_cast<std::size_t>(hashed / kLinesPerMacroRoom));
    }
    absl::flat_hash_map<std::string, std::uint32_t> index;
    // The lines known to repeat, by hash: the table would only give the same reference again,
    // and change nothing, so it is asked once per line that repeats, not once per repetition.
    absl::flat_hash_map<std::uint64_t, std::uint32_t> known;
    DedupLocalTable unused;
    SameLines lines_before;  // as the sequential road keeps them
    // The lines met for the first time are recorded side by side, each part of the table on one
    // thread; only the others are asked in order below, and get the answers they would have got.
    std::vector<const std::vector<std::optional<std::uint64_t>>*> line_hashes(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) line_hashes[i] = &prepared[i].hashes;
    std::vector<std::vector<std::uint8_t>> first;
    std::vector<SharedDedupEngine::GroupedHashes> grouped;
    if (pool.thread_count() > 1) {
      grouped.reserve(chunks.size());
      for (Prepared& p : prepared) grouped.push_back(std::move(p.grouped));
    }
    // Where the lines met for the first time are marked, only the others have anything to
    // settle: they are picked out side by side, each with its key's place and whether it falls
    // in a run, and the walk in order below visits them alone. Each chunk's are picked as soon
    // as its lines are marked, on the same round.
    RepeatPicker::Keys line_keys(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) line_keys[i] = &prepared[i].keys;
    RepeatPicker picker(line_hashes, first, texts, line_keys);
    // The leading chunks whose lines cannot fill the table's set of seen texts (all of them,
    // but on an input of a million lines or more).
    const std::size_t recorded = shared_dedup_.record_first_occurrences(
        line_hashes, grouped, first, pool, [&picker](std::size_t c) { picker.pick(c); });
    std::vector<SharedDedupEngine::GroupedHashes>().swap(grouped);
    std::vector<std::vector<RepeatCandidate>> candidates;
    if (recorded > 0) candidates = picker.take();
    for (std::size_t i = 0; i < recorded && !candidates.empty(); ++i) {
      repeats[i].assign(prepared[i].hashes.size(), 0);
    }
    // The last two lines' hashes before the chunk at hand, of the chunks whose repeats alone
    // were visited: the walk of every line that follows them counts its runs from there.
    std::array<std::optional<std::uint64_t>, 2> last_two{};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::vector<std::optional<std::uint64_t>>& hashes = prepared[i].hashes;
      if (i < recorded && !candidates.empty()) {
        if (hashes.size() >= 2) {
          last_two = {hashes[hashes.size() - 1], hashes[hashes.size() - 2]};
        } else if (hashes.size() == 1) {
          last_two = {hashes[0], last_two[0]};
        }
        for (const RepeatCandidate& c : candidates[i]) {
          const std::uint64_t hash = *hashes[c.piece];
          if (const auto it = known.find(hash); it != known.end()) {
            repeats[i][c.piece] = it->second + 1;
            continue;
          }
          auto may_replace = [&](std::string_view line) { return may_replace_line(line, hash, c.in_run != 0); };
          auto r = shared_dedup_.dedup_cross_slice_with_local(texts[i].substr(c.at, c.size), hash, dict_engine_,
                                                              unused, may_replace);
          if (!r) continue;
          const auto [at, added] = index.try_emplace(std::string(r->text.view()), references.size());
          if (added) references.emplace_back(r->text.view());
          repeats[i][c.piece] = at->second + 1;
          known.emplace(hash, at->second);
        }
        std::vector<RepeatCandidate>().swap(candidates[i]);
        std::vector<std::optional<std::uint64_t>>().swap(prepared[i].hashes);
        std::vector<std::uint8_t>().swap(first[i]);
        if (!walks_by_places(prepared[i].keys.size(), texts[i].size()))
          std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(prepared[i].keys);
        continue;
      }
      if (i == recorded && i > 0 && !candidates.empty()) {
        // Only a run's length up to three tells anything: the two lines before stand for all.
        lines_before.follow(last_two[1]);
        lines_before.follow(last_two[0]);
      }
      repeats[i].assign(hashes.size(), 0);
      const auto settle = [&](std::uint64_t piece, std::string_view key) {
        // Every line is followed, a first one too: a run of the same line counts them all.
        const bool in_run = lines_before.follow(hashes[piece]);
        if (!hashes[piece] || (i < recorded && first[i][piece] != 0)) return;
        // A line met for the first time (most lines) is recorded and done with: a line known to
        // repeat has a reference, whose hash the table holds.
        if (shared_dedup_.record_if_new(*hashes[piece])) return;
        if (const auto it = known.find(*hashes[piece]); it != known.end()) {
          repeats[i][piece] = it->second + 1;
          return;
        }
        auto may_replace = [&](std::string_view line) {
          return may_replace_line(line, *hashes[piece], in_run);
        };
        auto r = shared_dedup_.dedup_cross_slice_with_local(key, *hashes[piece], dict_engine_, unused, may_replace);
        if (!r) return;
        const auto [at, added] = index.try_emplace(std::string(r->text.view()), references.size());
        if (added) references.emplace_back(r->text.view());
        repeats[i][piece] = at->second + 1;
        known.emplace(*hashes[piece], at->second);
      };
      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& keys = prepared[i].keys;
      if (keys.size() == hashes.size()) {
        for (std::size_t piece = 0; piece < keys.size(); ++piece) {
          // The table's place for a line a few lines on is read from memory meanwhile.
          if (piece + kPrefetchLines < keys.size() && hashes[piece + kPrefetchLines])
            shared_dedup_.prefetch(*hashes[piece + kPrefetchLines]);
          settle(piece, texts[i].substr(keys[piece].first, keys[piece].second));
        }
      } else {
        for_each_chunk_line(texts[i], [&](const Line&, std::uint64_t piece, std::string_view key, std::string_view) {
          settle(piece, key);
        });
      }
      std::vector<std::optional<std::uint64_t>>().swap(prepared[i].hashes);
      if (i < recorded) std::vector<std::uint8_t>().swap(first[i]);
      if (!walks_by_places(keys.size(), texts[i].size()))
        std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(prepared[i].keys);
    }
    shared_dedup_.set_single_caller(false);
    // Every line is settled: the chunks below read the answers, not the table.
    shared_dedup_.release_seen();
  }

  std::vector<std::shared_ptr<DictionaryManager>> dictionaries(chunks.size());
  for (auto& d : dictionaries) d = dict_manager_->create_part();
  std::vector<std::optional<ChunkResult>> slots(chunks.size());
  // Each chunk's dictionary entries, made ready for the join by the thread that made them.
  std::vector<DictionaryManager::PartEntries> entries(chunks.size());
  // The chunks' entries join the run's dictionary in input order, chunk after chunk, so that
  // the references are numbered the same way on every run. They join while later chunks are
  // still being compressed: the thread that finishes a chunk takes in every finished chunk that
  // is next in order, one thread at a time, numbering from blocks of ids of the join's own.
  // Nothing else registers in the run's dictionary while the chunks are compressed (each writes
  // only its own), so which thread takes a chunk in, and when, changes no reference.
  std::vector<ReferenceRenames> renames(chunks.size());
  DictionaryManager::IdCaches join_ids;
  std::mutex joining;
  // The chunks taken in so far: each one's renames are ready once this has passed it.
  std::atomic<std::size_t> next_to_join{0};
  std::atomic<bool> join_failed{false};
  std::vector<std::atomic<bool>> finished(chunks.size());
  std::atomic<std::size_t> compressed{0};
  // With `while_compressing`, a chunk's thread stops joining once every chunk is compressed:
  // what is left is taken in beside the renaming below, not while the other threads wait.
  const auto join_finished = [&](bool while_compressing) {
    const auto stop = [&] { return while_compressing && compressed.load() == chunks.size(); };
    for (;;) {
      {
        const std::unique_lock<std::mutex> lock(joining, std::try_to_lock);
        // Another thread is joining; it looks for this chunk again before it is done, and a
        // chunk that no thread takes in meanwhile is taken in once all are finished.
        if (!lock.owns_lock()) return;
        try {
          for (std::size_t i = next_to_join.load(); i < chunks.size() && finished[i].load() && !stop(); ++i) {
            renames[i] = dict_manager_->absorb(entries[i], join_ids);
            entries[i] = {};
            next_to_join.store(i + 1);
          }
        } catch (...) {
          join_failed.store(true);
          throw;
        }
      }
      const std::size_t i = next_to_join.load();
      if (i == chunks.size() || !finished[i].load() || stop()) return;
    }
  };
  // Chunks taken up so far. Each call takes up the next chunk in input order, whichever index
  // the pool gave it: the pool hands its indices out in ranges, so that chunks far apart would
  // end first, and the join, which goes in input order, would wait for the slowest range and
  // then take in most chunks after all are compressed, on one thread while the others wait.
  // Taken up in order, the chunks end in about that order, and the join keeps up with them.
  // The summary is started with the last (see above).
  std::atomic<std::size_t> taken_up{0};
  // The thread that compressed each chunk: it renames the chunk's tokens too, see below.
  std::vector<std::thread::id> made_by(chunks.size());
  // Each chunk's tokens take the run's names once the chunk is taken in. Each chunk's own
  // dictionary goes beside its renaming: freed after the chunks, its many small blocks would be
  // handed back one by one on this thread alone. Whether a chunk is renamed, or being renamed,
  // is claimed once, by whichever thread comes first.
  std::vector<std::atomic<bool>> renaming(chunks.size());
  // Whether a chunk compressed so far holds a reference token.
  std::atomic<bool> reference_tokens{false};
  const auto rename_chunk = [&](std::size_t i, ChunkResult& chunk) {
    if (renaming[i].exchange(true)) return false;
    while (next_to_join.load() <= i) {
      if (join_failed.load()) return true;  // the joining call rethrows what failed
      std::this_thread::yield();
    }
    rename_chunk_references(chunk.tokens, renames[i], chunk.reference_places);
    // Read only where the end passes will ask (they read nothing of the texts in a list without
    // a reference token); a chunk renamed before that is known leaves the texts to be read there.
    if (reference_tokens.load()) chunk.text_names = text_names_of(chunk.tokens, renames[i], chunk.reference_places);
    chunk.reference_places = {};
    dictionaries[i].reset();
    return true;
  };
  // On one thread every chunk is taken in, renamed and moved to the joined list as soon as it is
  // compressed, while its tokens are still in cache; waiting for the last chunk, this would read
  // every token from memory again, once to rename it and once more to move it. The blocks of the
  // chunk's list and dictionary are freed then too, and the next chunk takes them up again
  // instead of fresh pages. With several threads the chunks end out of order and are renamed by
  // whichever thread comes free (above), then moved side by side (below).
  const bool alone = pool.thread_count() <= 1;
  std::vector<Token> joined_tokens;
  std::vector<std::size_t> first(chunks.size() + 1, 0);  // each chunk's first token in the joined list
  std::size_t bytes_joined = 0;                           // of the chunks' texts, in the joined list
  const auto join_alone = [&](std::size_t i) {
    ChunkResult& chunk = *slots[i];
    rename_chunk_references(chunk.tokens, renames[i], chunk.reference_places);
    // As above, the texts are read only where a chunk so far holds a reference token. A chunk
    // before the first that does keeps its renames and places: should a later one hold a
    // reference token, its texts are read from the joined list after the chunks.
    if (reference_tokens.load()) {
      chunk.text_names = text_names_of(chunk.tokens, renames[i], chunk.reference_places);
      chunk.reference_places = {};
      ReferenceRenames().swap(renames[i]);
    }
    dictionaries[i].reset();
    first[i + 1] = first[i] + chunk.tokens.size();
    bytes_joined += chunks[i].text.size();
    // With room for the summaries' line (see below). The list's length is known only after the
    // last chunk: it is reserved for as many tokens per byte as the chunks so far hold, and a
    // quarter more; only the pages written are ever mapped.
    if (const std::size_t needed = first[i + 1] + 1; needed > joined_tokens.capacity()) {
      const double per_byte = static_cast<double>(needed) / static_cast<double>(std::max<std::size_t>(bytes_joined, 1));
      const double expected = per_byte * static_cast<double>(std::max<std::size_t>(reader.size(), bytes_joined));
      joined_tokens.reserve(std::max(needed, static_cast<std::size_t>(expected * 1.25)));
      // Its fresh pages are written as the chunks are moved: huge ones where the kernel offers them.
      advise_huge_pages(joined_tokens.data(), joined_tokens.capacity() * sizeof(Token));
    }
    joined_tokens.insert(joined_tokens.end(), std::make_move_iterator(chunk.tokens.begin()),
                         std::make_move_iterator(chunk.tokens.end()));
    std::deque<Token>().swap(chunk.tokens);
  };
  pool.for_each_index(chunks.size(), [&](std::size_t) {
    const std::size_t i = taken_up.fetch_add(1);
    made_by[i] = std::this_thread::get_id();
    if (i + 1 == chunks.size() && early != nullptr) {
      try {
        early_summary.emplace(pool.start([&early_line, &early_done, &early_begun, early, &reader] {
          early_begun.store(true);
          // A fault here is left to the summary's own call after the chunks, should it be needed.
          try {
            early_line = early->document_summary(reader.text());
            early_done = true;
          } catch (...) {
          }
        }));
      } catch (...) {
        // Not started: the summary is worked out after the chunks.
      }
    }
    // A chunk of short lines walks them where the preparation found them. The thread may be
    // this call's own, which numbers the run's entries before the chunks and after them and
    // takes up some chunks while it waits for them: the chunk leaves its blocks of ids alone.
    const DictionaryManager::ThreadBlocksKept blocks_kept;
    slots[i].emplace(compress_chunk_text(chunks[i], texts[i], dictionaries[i], &repeats[i], &references,
                                         guess, &prepared[i].keys));
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(prepared[i].keys);
    entries[i] = dictionaries[i]->part_entries();
    if (slots[i]->reference_places.reference_tokens) reference_tokens.store(true);
    finished[i].store(true);
    compressed.fetch_add(1);
    join_finished(!alone);
    if (alone) {
      join_alone(i);
      return;
    }
    // With no chunk left to take up, this thread would only wait for the others' last chunks:
    // meanwhile it renames those of its own chunks that are taken in already (nothing is waited
    // for here), until every chunk is compressed. The rest are renamed after the chunks, as
    // below, shared out among all the threads.
    if (taken_up.load() >= chunks.size() && (early == nullptr || early_begun.load())) {
      const std::thread::id me = std::this_thread::get_id();
      for (std::size_t k = 0; k < next_to_join.load() && compressed.load() < chunks.size(); ++k) {
        if (made_by[k] == me) rename_chunk(k, *slots[k]);
      }
    }
  });
  std::vector<ChunkResult> results;
  results.reserve(chunks.size());
  for (std::optional<ChunkResult>& slot : slots) results.push_back(std::move(*slot));
  std::vector<std::optional<ChunkResult>>().swap(slots);
  std::vector<std::vector<std::uint32_t>>().swap(repeats);
  std::vector<std::string>().swap(references);
  std::vector<Prepared>().swap(prepared);

  std::optional<absl::Time> base;
  for (const ChunkResult& r : results) {
    if (!base) base = r.base;
  }
  if (!alone) {
    for (std::size_t i = 0; i < results.size(); ++i) first[i + 1] = first[i] + results[i].tokens.size();
  }
  const std::size_t token_count = first.back();
  for (const ChunkResult& r : results) apply_dispatch_metrics_delta_ref(r.delta);
  metrics_.end_module("plugin_dispatcher");

  // The chunks not renamed yet take the run's names, side by side.
  // A thread renames the chunks it compressed first: their tokens are still in its caches, and
  // the dictionary's blocks go back to its own heap, not under another heap's lock (a chunk
  // renamed on another thread took twice as long). Then it takes the first chunk no thread has
  // taken, so that every call takes one while any is left, and no chunk waits for its thread.
  // The chunks not taken in yet are taken in by the first call, one after another in input order
  // as before; a chunk is renamed once it is taken in (the others' wait is for one chunk's join
  // at a time).
  if (!alone) pool.for_each_index(results.size(), [&](std::size_t) {
    join_finished(false);
    const std::thread::id me = std::this_thread::get_id();
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (made_by[i] == me) rename_chunk(i, results[i]);
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (rename_chunk(i, results[i])) break;
    }
  });
  // Every chunk is taken in: this thread numbers what it registers next as if it had run the
  // whole join itself.
  dict_manager_->adopt_id_caches(join_ids);
  if (alone && reference_tokens.load()) {
    // The chunks joined before the first that holds a reference token, read where they are now.
    for (std::size_t i = 0; i < results.size(); ++i) {
      ChunkResult& r = results[i];
      if (r.text_names) continue;
      const std::span<const Token> own(joined_tokens.data() + first[i], first[i + 1] - first[i]);
      r.text_names = text_names_in(own, renames[i], r.reference_places);
      r.reference_places = {};
    }
  }
  std::vector<ReferenceRenames>().swap(renames);
  // The run's dictionary is complete: the table of its values that the end passes read is
  // filled on the pool meanwhile, instead of on this thread alone at the start of those passes
  // (finish uses it only where the dictionary has not changed since).
  std::optional<WorkerPool::Errand> filling_values;
  values_ahead_.reset();
  if (pool.thread_count() > 1) {
    auto ahead = std::make_shared<ManagerValues>(*dict_manager_);
    filling_values.emplace(pool.start([ahead] { ahead->fill_ahead(); }));
    values_ahead_ = std::move(ahead);
  }

  // Where the last chunk that gave a summary up ends its last such slice, in the joined list.
  std::vector<const Plugin*> summarised;
  std::optional<SummaryPlace> summary_place;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const ChunkResult& r = results[i];
    for (const Plugin* plugin : r.summarised) {
      if (std::find(summarised.begin(), summarised.end(), plugin) == summarised.end()) summarised.push_back(plugin);
    }
    if (r.summary_place) summary_place = SummaryPlace{first[i] + r.summary_place->token, r.summary_place->after_line_end};
  }
  // On one thread the chunks are in their places already (see join_alone).
  std::vector<Token> tokens = std::move(joined_tokens);
  // With room for the summaries' line too: inserted into a full list, it would move every token
  // into a new one, on this thread alone and into pages never touched.
  if (!alone) tokens.reserve(token_count + (summarised.empty() ? 0 : 1));
  // The chunks are moved to their places side by side, a few at a time. Each chunk's blocks are
  // freed as they are emptied, then handed back to the kernel: they were taken from a worker's
  // heap, which would otherwise keep them while the joined list fills (on input of many short
  // lines, several times the input). Handing back walks every heap, so it is done once per many
  // megabytes of blocks freed, not per chunk. Not once more at the end: the walk holds each heap
  // while it gives back that heap's free pages (milliseconds for the heaps of all the chunks),
  // and the end passes, which start at once, take memory from those heaps on every thread,
  // this one first; they wait for it, and then fault in anew what it gave back. What it would
  // give back, the blocks of fewer megabytes of tokens than that and what the chunks' work left
  // free, the end passes' parts take up again on those threads. On one thread every block came
  // from this thread's heap, where the end passes take them up again: handed back, they would
  // only be faulted in anew (and each walk of the heap costs more as the heap grows).
  const bool hand_back =
      pool.thread_count() > 1 && std::uint64_t{token_count} * sizeof(Token) >= reader.size() / kHandBackTokenShare;
  // Handing back runs on the pool beside the work that follows it, one at a time: the last one
  // would otherwise hold up the next group's moving.
  std::optional<WorkerPool::Errand> handing_back;
  const std::size_t group = std::max<std::size_t>(pool.thread_count(), 1);
  std::size_t unreleased = 0;  // bytes of the tokens moved since memory was last handed back
  for (std::size_t from = 0; from < results.size() && !alone; from += group) {
    const std::size_t count = std::min(group, results.size() - from);
    for (std::size_t k = 0; k < count; ++k) unreleased += results[from + k].tokens.size() * sizeof(Token);
    // The list grows by the group's tokens only: its pages are written as the chunks' are freed.
    tokens.resize(first[from + count]);
    pool.for_each_index(count, [&](std::size_t k) {
      ChunkResult& r = results[from + k];
      auto at = tokens.begin() + static_cast<std::ptrdiff_t>(first[from + k]);
      // Moved a batch at a time, each batch's blocks then freed together: token by token, the
      // checks of every pop cost twice the moving itself.
      while (!r.tokens.empty()) {
        const auto batch = static_cast<std::ptrdiff_t>(std::min(r.tokens.size(), kJoinedBatch));
        at = std::move(r.tokens.begin(), r.tokens.begin() + batch, at);
        r.tokens.erase(r.tokens.begin(), r.tokens.begin() + batch);
      }
      std::deque<Token>().swap(r.tokens);
    });
    if (hand_back && unreleased >= kReleaseEveryBytes) {
      handing_back.reset();
      handing_back.emplace(pool.start([] { release_free_memory(); }));
      unreleased = 0;
    }
  }
  // What the chunks' texts name, joined in input order as a walk over the joined list would
  // meet it; a summary that holds a "$" would name its references somewhere among theirs, and
  // the list is read again then.
  std::optional<TextNames> text_names;
  if (std::all_of(results.begin(), results.end(), [](const ChunkResult& r) { return r.text_names.has_value(); })) {
    TextNames& joined = text_names.emplace();
    FirstUses named;
    for (ChunkResult& r : results) {
      joined.dollar = joined.dollar || r.text_names->dollar;
      for (const LiteralReference n : r.text_names->named) named.add(n);
      r.text_names.reset();
    }
    joined.named = std::move(named).take();
  }
  if (early_summary) early_summary->wait();
  if (!early_done) early = nullptr;
  if (insert_document_summaries(tokens, summary_place, reader.text(), deferred_summaries_, summarised, early,
                                std::move(early_line)))
    text_names.reset();
  PlaceholderTally placeholders;
  for (const ChunkResult& r : results) placeholders += r.placeholders;
  if (filling_values) filling_values->wait();
  return finish(std::move(tokens), base, 0, reader.size(), run_start, placeholders, std::move(text_names));
}

ChunkResult CompressionPipeline::compress_chunk(const SliceInput& chunk,
                                                const std::optional<std::string>& guess) {
  const std::optional<std::string> unwrapped = dispatcher_.unwrap_recursive(chunk.text.view());
  return compress_chunk_text(chunk, unwrapped ? std::string_view(*unwrapped) : chunk.text.view(), dict_manager_,
                             nullptr, nullptr, guess);
}

ChunkResult CompressionPipeline::compress_chunk_text(
    const SliceInput& chunk, std::string_view text, const std::shared_ptr<DictionaryManager>& dictionary,
    const std::vector<std::uint32_t>* repeats, const std::vector<std::string>* references,
    const std::optional<std::string>& guess,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>* line_keys) {
  VT_SPAN("compress_chunk");
  ChunkResult result;
  TextSlicer slicer = TextSlicer::with_dict_manager(config_.suppress_newline_slices, config_.slicing_mode, dictionary);
  const DictionaryEngine engine = DictionaryEngine::with_manager(dictionary);
  TimestampConverter converter;
  converter.clear();
  Road road(config_.dedup, result.delta, slicer, engine, converter);
  road.guess = guess;
  DedupLocalTable local;
  if (repeats == nullptr && !shared_dedup_.single_caller()) local.reserve(kLocalDedupCapacity);

  // The chunk's slicer ends with this call, while `text` is still there: paragraphs view it.
  slicer.set_backing_text(text);

  if (repeats != nullptr) {
    // Each line settled beforehand: its reference, or the line as the slicer reads it.
    const auto settled_line = [&](std::uint64_t piece, std::string_view key, bool has_lf) {
      if (piece < repeats->size() && (*repeats)[piece] != 0) {
        // One token, without a list of its own for it: most lines of a repetitive log come here.
        Token reference = Token::make_dict_ref((*references)[(*repeats)[piece] - 1]);
        push_repeat(road, std::span<Token>(&reference, 1), key.size(), has_lf, chunk.source);
        return;
      }
      // Every line of a chunk carries the chunk's byte offset.
      SliceInput input{CowStr::borrowed(key.substr(0, key.size() - (has_lf ? 1 : 0))), chunk.byte_offset,
                       chunk.line_number + piece, chunk.source};
      feed_line(road, input, has_lf);
    };
    if (line_keys != nullptr && line_keys->size() == repeats->size()) {
      // The places were taken by the same walk over the same text: the same keys, in order.
      // (Given for chunks of short lines only: see walks_by_places.)
      for (std::size_t piece = 0; piece < line_keys->size(); ++piece) {
        const auto [at, size] = (*line_keys)[piece];
        settled_line(piece, text.substr(at, size), crlf_line_has_lf(text, at, size));
      }
    } else {
      for_each_chunk_line(text, [&](const Line& line, std::uint64_t piece, std::string_view key,
                                    std::string_view) { settled_line(piece, key, line.has_lf()); });
    }
  } else {
    // Without the repeated lines settled beforehand, the shared duplicate table is asked, each
    // line prepared while the line before it is worked on: by the time the line is looked up,
    // its place in the table has been read from memory.
    std::optional<std::uint64_t> key_hash;
    for_each_chunk_line(
        text, [&](const Line& line, std::uint64_t piece, std::string_view key, std::string_view next_key) {
          // Every line of a chunk carries the chunk's byte offset.
          SliceInput input{CowStr::borrowed(line.without_lf()), chunk.byte_offset, chunk.line_number + piece,
                           chunk.source};
          if (piece == 0) key_hash = shared_dedup_.prepare(key);
          const std::optional<std::uint64_t> next_hash =
              next_key.empty() ? std::nullopt : shared_dedup_.prepare(next_key);
          road_line(road, local, key, key_hash, input, line.has_lf());
          key_hash = next_hash;
        });
  }
  finish_slicer(road);

  result.tokens = road.take_tokens();
  result.base = converter.base;
  result.summarised = std::move(road.summarised);
  result.summary_place = road.summary_place;
  result.placeholders = road.placeholders;
  if (repeats != nullptr) {
    // The chunk's own dictionary waits for the other chunks before it joins the run's: only
    // what the chunk's tokens name is kept meanwhile (the run's document drops the rest anyway,
    // and a chunk's slicer registers many values that no form ends up using).
    // Told apart by kind and number: the tokens name the same few references thousands of times,
    // and only the first use of each is written out as its name.
    // Each one's place in `direct`.
    absl::flat_hash_map<ReferenceKey, std::uint32_t> seen;
    std::optional<ReferenceKey> last;  // met just before, known already
    std::uint32_t last_name = 0;
    // Some of those in `seen` by a few bits of their number and kind: a reference met again
    // is mostly found here, without hashing it for the set. A slot holds only a reference in
    // `seen` (id 0, which no reference has, marks an empty one).
    struct Recent {
      ReferenceKey key;
      std::uint32_t name;
    };
    std::array<Recent, 256> recent{};
    std::vector<std::string> direct;
    // Where each reference stands is kept too, for the chunk's renaming: at most a byte of
    // places for two of the chunk's text (a text dense in references would otherwise take more
    // beside itself); past that, or past what the places can count, none are kept and the
    // renaming reads the tokens again.
    ChunkResult::ReferencePlaces& places = result.reference_places;
    const std::size_t most_places = text.size() / (2 * sizeof(ReferencePlace));
    bool listing = result.tokens.size() <= std::numeric_limits<std::uint32_t>::max();
    const auto stop_listing = [&] {
      listing = false;
      std::vector<ReferencePlace>().swap(places.places);
      std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(places.tokens);
    };
    std::uint32_t index = 0;
    for (const Token& t : result.tokens) {
      const std::string_view v = t.text.view();
      const std::uint32_t token = index++;
      if (std::memchr(v.data(), '$', v.size()) == nullptr) continue;
      if (t.is_dict_ref()) {
        places.reference_tokens = true;
      } else {
        places.text_dollar = true;
      }
      if (listing && v.size() > std::numeric_limits<std::uint32_t>::max()) stop_listing();
      const std::size_t first_place = places.places.size();
      scan_literal_references(v, [&](LiteralReference r, std::size_t dollar) {
        const ReferenceKey key{static_cast<int>(r.kind), r.id};
        std::uint32_t name = last_name;
        if (last != key) {
          last = key;
          Recent& slot = recent[(r.id * 8 + static_cast<std::uint64_t>(r.kind)) % recent.size()];
          if (slot.key == key) {
            name = slot.name;
          } else {
            const auto [at, added] = seen.try_emplace(key, static_cast<std::uint32_t>(direct.size()));
            if (added) direct.push_back(reference_name(r));
            name = at->second;
            slot = {key, name};
          }
          last_name = name;
        }
        if (listing) places.places.push_back({static_cast<std::uint32_t>(dollar), name});
      });
      if (!listing) continue;
      if (places.places.size() > most_places) {
        stop_listing();
      } else if (places.places.size() > first_place) {
        places.tokens.emplace_back(token, static_cast<std::uint32_t>(places.places.size()));
      }
    }
    dictionary->keep_only(named_references(direct, *dictionary));
    if (listing) {
      places.listed = true;
      places.names = std::move(direct);
    }
  }
  return result;
}

namespace {

// The value that reference token `t` is to be written out as, once per repetition, where
// `written_out` (from inline_costly_references) holds it; null for any other token.
const std::string* written_value(const ByReference<const std::string*>* written_out, const Token& t) {
  if (written_out == nullptr || !t.is_dict_ref()) return nullptr;
  const std::string* const* value = written_out->find(t.text.view());
  return value == nullptr ? nullptr : *value;
}

// The bytes token `t` writes as text: its text, or the lines of a reference written out.
std::size_t text_bytes(const ByReference<const std::string*>* written_out, const Token& t) {
  const std::string* value = written_value(written_out, t);
  return value != nullptr ? value->size() * t.repeat : t.text.size();
}

// The bytes of text from token `from` on, through the fences of the fold, up to the first token
// of another kind or `end`: what the fold joins to the text before `from` once it drops them.
std::size_t fenced_text_after(const std::vector<Token>& tokens, std::size_t from, std::size_t end,
                              const ByReference<const std::string*>* written_out = nullptr) {
  std::size_t bytes = 0;
  for (std::size_t k = from; k < end &&
                             (tokens[k].is_text() || line_templates::is_fence(tokens[k]) ||
                              written_value(written_out, tokens[k]) != nullptr);
       ++k) {
    bytes += text_bytes(written_out, tokens[k]);
  }
  return bytes;
}

// merge_adjacent_tokens_static over tokens [begin, end): the tokens kept are compacted to the
// front of the range; returns how many there are. With `room_past_fences`, a large joined text
// is given room for the text that follows it through fences (within the range), which the fold
// appends in place instead of copying both into a new string. Only a large one: its room is
// fresh pages that nothing touches before the fold fills them, where the room of many small
// ones, taken from memory the heap has used before, would all count at once.
// `pieces_keep`, where given, is cleared unless every piece of a run but its last keeps its
// references within (joins_keep_references of the range), read as the pieces are copied.
// `written_out`, where given, holds references that are written out first: each such token
// joins the texts beside it as the text of its lines, written straight into the joined text.
// `value_at`, where given, is what written_value gives for each token of the list, by its place,
// read beforehand: each token's look-up is then made once, not at every test below.
// `spent`, where given, takes the texts copied into a joined one, to be freed later instead of
// one by one as they are copied.
std::size_t merge_adjacent_in_range(std::vector<Token>& tokens, std::size_t begin, std::size_t end,
                                    bool room_past_fences = false, bool* pieces_keep = nullptr,
                                    const ByReference<const std::string*>* written_out = nullptr,
                                    const std::string* const* value_at = nullptr,
                                    std::vector<CowStr>* spent = nullptr) {
  const auto value_of = [&](std::size_t k) {
    return value_at != nullptr ? value_at[k] : written_value(written_out, tokens[k]);
  };
  // Merged in place: each run of neighbouring text tokens grows its first token's text, and
  // the list is compacted as it goes, so no second list and no second copy of the text is
  // built. Roads gather neighbouring text already; runs occur mostly where chunks meet.
  std::size_t kept = begin;
  std::size_t i = begin;
  // Each token's value is looked up once: the token that ends a run was looked up as the run
  // was read, and it starts the next. `run_values` holds those of the run being joined.
  const std::string* next_value = i < end ? value_of(i) : nullptr;
  std::vector<const std::string*> run_values;
  while (i < end) {
    std::size_t j = i + 1;
    const std::string* const first_value = next_value;
    const bool text = tokens[i].is_text() || first_value != nullptr;
    bool next_read = false;
    if (text) {
      run_values.clear();
      run_values.push_back(first_value);
      for (; j < end; ++j) {
        const std::string* const value = value_of(j);
        if (!tokens[j].is_text() && value == nullptr) {
          next_value = value;
          next_read = true;
          break;
        }
        run_values.push_back(value);
      }
    } else if (tokens[i].is_dict_ref()) {
      // A run of one line that crosses a chunk border is one reference with its repetitions.
      while (j < end && tokens[i].absorb_repeat(tokens[j])) ++j;
    }
    if (!next_read) next_value = j < end ? value_of(j) : nullptr;
    if (j - i > 1 && text) {
      std::size_t total = 0;
      for (std::size_t k = i; k < j; ++k) {
        const std::string* const value = run_values[k - i];
        total += value != nullptr ? value->size() * tokens[k].repeat : tokens[k].text.size();
      }
      const std::size_t room = total + (room_past_fences && total >= kLargeBufferBytes
                                            ? fenced_text_after(tokens, j, end, written_out)
                                            : 0);
      std::string merged;
      CowStr& first = tokens[i].text;
      if (first_value == nullptr && first.string_capacity() >= room) {
        merged = std::move(first).into_string();
      } else {
        // Copied into a text of its own size, the first piece joins the others to be freed.
        merged.reserve(room);
        if (first_value == nullptr) {
          merged.append(first.view());
          if (spent != nullptr && first.is_owned()) spent->push_back(std::move(first));
          first.release();
        }
      }
      for (std::size_t k = i; k < j; ++k) {
        const std::size_t at = k == i && first_value == nullptr ? 0 : merged.size();
        if (k > i || first_value != nullptr) {
          if (const std::string* value = run_values[k - i]) {
            append_written(merged, *value, tokens[k].repeat);
          } else {
            merged.append(tokens[k].text.view());
            if (spent != nullptr && tokens[k].text.is_owned()) spent->push_back(std::move(tokens[k].text));
            tokens[k].text.release();  // its text is copied; free it now
          }
        }
        if (pieces_keep != nullptr && *pieces_keep && k + 1 < j)
          *pieces_keep = references_end_within(std::string_view(merged).substr(at));
      }
      tokens[kept] = Token::make_text(CowStr(std::move(merged)));
    } else if (first_value != nullptr) {
      tokens[kept] = written_lines(*first_value, tokens[i].repeat);
    } else if (kept != i) {
      tokens[kept] = std::move(tokens[i]);
    }
    ++kept;
    i = j;
  }
  return kept - begin;
}

// merge_adjacent_tokens_static of a large list, in parts side by side. A part starts only where
// the token before it and its first token never join (not two texts, not two references), so
// that every run lies within one part and the list is the one a single pass gives.
// `pieces_keep`, where given, is set to joins_keep_references of the list before the merge (the
// references in `written_out` written out). `written_out`, where given, holds the references
// that inline_costly_references left to be written out. `spent`, where given, takes the texts
// that the parts copied into joined ones, for the caller to free: freed as they are copied, side
// by side, each into the heap of the thread that made it, they keep the threads waiting on each
// other's heaps longer than one thread takes to free them all beside the passes that follow.
std::vector<Token> merge_adjacent_in_parts(std::vector<Token> tokens, bool* pieces_keep = nullptr,
                                           const ByReference<const std::string*>* written_out = nullptr,
                                           std::vector<std::vector<CowStr>>* spent = nullptr) {
  WorkerPool& pool = WorkerPool::global();
  const std::size_t n = tokens.size();
  std::vector<TokenPart> cut = token_parts(tokens, pool);
  if (pieces_keep != nullptr) *pieces_keep = true;
  if (cut.size() < 2) {
    // Read as the pieces are copied: their ends are then in cache.
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(
                                      merge_adjacent_in_range(tokens, 0, n, true, pieces_keep, written_out)),
                 tokens.end());
    return tokens;
  }
  // The passes below read every token, and nothing but the token they are at and its neighbour:
  // they run over runs of the list side by side.
  const std::size_t runs = cut.size();
  const auto run_of = [n, runs](std::size_t r) { return n * r / runs; };
  // A reference to write out counts as the text of its lines throughout: it is written once,
  // where the text it joins is copied, not first into a text of its own.
  const ByReference<const std::string*>* const written =
      written_out != nullptr && !written_out->empty() ? written_out : nullptr;
  // Each token's value looked up once, side by side; none where nothing is written out.
  // Left unset until the parts fill it: its pages are then first touched side by side.
  std::unique_ptr<const std::string*[]> value_at;
  if (written != nullptr) {
    value_at.reset(new const std::string*[n]);
    pool.for_each_index(runs, [&](std::size_t r) {
      for (std::size_t i = run_of(r); i < run_of(r + 1); ++i) value_at[i] = written_value(written, tokens[i]);
    });
  }
  const std::string* const* const values = value_at.get();
  const auto value_of = [values](std::size_t k) { return values != nullptr ? values[k] : nullptr; };
  const auto as_text = [&](std::size_t k) { return tokens[k].is_text() || value_of(k) != nullptr; };
  // A long run of text (chunks of a log all left as written, meeting in text) is joined first,
  // its pieces copied side by side into a buffer whose pages the pool maps beforehand; its
  // tokens after the first are left empty, which the pass below joins at no cost. The runs are
  // found with joins_keep_references, each run of the list reading the pairs that start within
  // it: a run of text within it that reaches neither of its ends is whole, one that does is
  // joined below to its neighbours' pieces.
  struct TextRun {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t bytes = 0;
  };
  const auto long_run = [](const TextRun& t) { return t.end - t.begin >= 2 && t.bytes >= kLargeBufferBytes; };
  std::vector<std::vector<TextRun>> found(runs);
  std::vector<char> keeps(runs, 1);
  pool.for_each_index(runs, [&](std::size_t r) {
    const std::size_t lo = run_of(r);
    const std::size_t hi = run_of(r + 1);
    for (std::size_t i = lo; i < hi;) {
      if (!as_text(i)) {
        ++i;
        continue;
      }
      TextRun t{i, i, 0};
      for (; t.end < hi && as_text(t.end); ++t.end) {
        const std::string* const value = value_of(t.end);
        // Lines of one value end their references as the value does.
        const std::string_view text = value != nullptr ? std::string_view(*value) : tokens[t.end].text.view();
        t.bytes += value != nullptr ? value->size() * tokens[t.end].repeat : text.size();
        if (pieces_keep != nullptr && keeps[r] != 0 && t.end + 1 < n && as_text(t.end + 1) &&
            !references_end_within(text))
          keeps[r] = 0;
      }
      if (t.begin == lo || t.end == hi || long_run(t)) found[r].push_back(t);
      i = t.end;
    }
  });
  if (pieces_keep != nullptr) *pieces_keep = std::find(keeps.begin(), keeps.end(), 0) == keeps.end();
  std::vector<TextRun> long_runs;
  {
    std::optional<TextRun> open;
    for (const std::vector<TextRun>& in_run : found) {
      for (const TextRun& t : in_run) {
        if (open && open->end == t.begin) {
          open->end = t.end;
          open->bytes += t.bytes;
          continue;
        }
        if (open && long_run(*open)) long_runs.push_back(*open);
        open = t;
      }
    }
    if (open && long_run(*open)) long_runs.push_back(*open);
  }
  for (const TextRun& run : long_runs) {
    const std::size_t i = run.begin;
    const std::size_t j = run.end;
    const std::size_t total = run.bytes;
    std::vector<std::size_t> at(j - i + 1, 0);
    for (std::size_t k = i; k < j; ++k) {
      const std::string* const value = value_of(k);
      at[k - i + 1] = at[k - i] + (value != nullptr ? value->size() * tokens[k].repeat : tokens[k].text.size());
    }
    std::string joined;
    joined.reserve(total + fenced_text_after(tokens, j, n, written));
    populate_pages(joined.data(), total, pool);
    joined.resize(total);
    pool.for_each_index(j - i, [&](std::size_t k) {
      const Token& t = tokens[i + k];
      if (const std::string* value = value_of(i + k)) {
        for (std::size_t line = 0; line < t.repeat; ++line)
          std::memcpy(joined.data() + at[k] + line * value->size(), value->data(), value->size());
        return;
      }
      const std::string_view piece = t.text.view();
      std::memcpy(joined.data() + at[k], piece.data(), piece.size());
    });
    tokens[i] = Token::make_text(CowStr(std::move(joined)));
    if (values != nullptr) value_at[i] = nullptr;
    for (std::size_t k = i + 1; k < j; ++k) {
      if (value_of(k) == nullptr) {
        tokens[k].text.release();
      } else {
        tokens[k] = Token::make_text(CowStr(std::string()));
        value_at[k] = nullptr;
      }
    }
  }
  std::mutex spent_lock;
  compact_in_parts(
      tokens,
      [&](std::size_t begin, std::size_t end) {
        if (spent == nullptr) return merge_adjacent_in_range(tokens, begin, end, true, nullptr, written, values);
        std::vector<CowStr> copied;
        const std::size_t kept = merge_adjacent_in_range(tokens, begin, end, true, nullptr, written, values, &copied);
        const std::lock_guard<std::mutex> hold(spent_lock);
        spent->push_back(std::move(copied));
        return kept;
      },
      [&](std::size_t b) {
        const bool text_before = as_text(b - 1);
        const bool text_at = as_text(b);
        return !(text_before && text_at) && !(!text_before && tokens[b - 1].is_dict_ref() && !text_at &&
                                              tokens[b].is_dict_ref());
      },
      std::move(cut));
  return tokens;
}

}  // namespace

std::vector<Token> merge_with_written_out(std::vector<Token> tokens,
                                          const std::vector<std::pair<std::string, std::string>>& written_out,
                                          bool in_parts, bool* pieces_keep) {
  ByReference<const std::string*> written;
  for (const auto& [reference, value] : written_out) *written.try_emplace(reference).first = &value;
  if (in_parts) {
    std::vector<std::vector<CowStr>> spent;
    return merge_adjacent_in_parts(std::move(tokens), pieces_keep, &written, &spent);
  }
  if (pieces_keep != nullptr) *pieces_keep = true;
  const std::size_t kept = merge_adjacent_in_range(tokens, 0, tokens.size(), true, pieces_keep, &written);
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kept), tokens.end());
  return tokens;
}

bool references_end_within(std::string_view text) noexcept {
  // A reference reads on from its "$" over word bytes and letters or digits of other scripts; it
  // stops at the first other ASCII byte, whatever follows that byte (a character of several
  // bytes cut by it does not decode as anything whatever comes later). So once such a byte
  // stands after the last "$", every reference ends before it, and the bytes after it count for
  // none. A "$" is such a byte too, but it begins a reference of its own.
  for (std::size_t i = text.size(); i-- > 0;) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '$') return false;
    if (c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return true;
  }
  return true;  // no "$" at all
}

bool joins_keep_references(const std::vector<Token>& tokens) noexcept {
  // Joining texts makes no "$"; a reference of a later piece reads only bytes after its "$", so it
  // changes only where its own piece lets it read on. A run of joined texts therefore names what
  // its pieces name where every piece but the last keeps its references within.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].is_text() && tokens[i + 1].is_text() && !references_end_within(tokens[i].text.view())) return false;
  }
  return true;
}

CompressionOutput CompressionPipeline::finish(std::vector<Token> tokens, std::optional<absl::Time> base,
                                              std::uint64_t slice_count, std::uint64_t input_size,
                                              Clock::time_point run_start,
                                              const PlaceholderTally& placeholders,
                                              std::optional<TextNames> text_names) {
  CompressionOutput out;
  // One legend line explains the placeholders of all the slices; it heads the document, a line
  // of its own that no plugin's restore reads.
  if (redactor_ != nullptr) {
    if (std::string legend = redactor_->legend(placeholders); !legend.empty()) {
      legend.push_back('\n');
      // Its references, should it name any, would come first: the texts are read again then.
      if (legend.find('$') != std::string::npos) text_names.reset();
      tokens.insert(tokens.begin(), Token::make_text(CowStr(std::move(legend))));
    }
  }
  if (input_read_) {
    // From here on only the tokens and the dictionary are read, and the tokens hardly view the
    // input: the roads' texts are their own nearly all, any other is copied (seldom more than a
    // few bytes). The caller's copy of a large input can go before the end passes, the fold's
    // lists and the document are made beside it.
    for (Token& t : tokens) {
      if (!t.text.is_owned()) t.text = std::move(t.text).into_owned();
    }
    std::exchange(input_read_, nullptr)();
  }
  bool text_holds_dollar = true;
  std::optional<std::vector<LiteralReference>> text_named;
  // What the reference tokens left as references name, read with text_named.
  std::optional<std::vector<LiteralReference>> reference_named;
  std::optional<ManagerValues> values;
  if (dict_engine_.manager()) {
    if (values_ahead_ && values_ahead_->fits(*dict_engine_.manager())) {
      values.emplace(std::move(*values_ahead_));
    } else {
      values.emplace(*dict_engine_.manager());
    }
  }
  values_ahead_.reset();
  // The lines written out in place of their references are written by the merge, straight into
  // the texts they join: a text of their own each would be copied again there.
  ByReference<const std::string*> written_out;
  tokens = inline_costly_references(std::move(tokens), values ? &*values : nullptr, text_holds_dollar, &text_named,
                                    &written_out, std::move(text_names), &reference_named);
  // What the texts name was read just now; joining neighbouring texts changes it only where a
  // reference could read on into the text joined after it (texts without a "$" name nothing,
  // joined or not). That is told by the merge, which reads the pieces' ends as it copies them.
  bool pieces_keep = true;
  // The dictionary is settled by what the tokens name: the references the texts name, the
  // references the reference tokens give, and the entries their values name in turn. Made
  // after the merge on one thread. With several, where the texts' references are known already
  // (`text_named`), it is made beside the merge on a thread of its own, from the reference tokens
  // before the merge: those the merge does not write out stay, in the same order (it joins
  // neighbours of one name only), so they give the same names. Should the merge let a text's
  // reference read on into the next (`text_named` then goes), that dictionary is left and made
  // again after the merge.
  std::vector<std::string> in_text;
  std::vector<std::string> direct;
  const auto settle_dictionary = [this, &values](Dictionary& dictionary, std::vector<std::string>& named_directly,
                                                 const std::vector<std::string>& named_in_text) {
    {
      absl::flat_hash_set<std::string> listed(named_directly.begin(), named_directly.end());
      for (const std::string& reference : named_in_text) {
        if (!listed.contains(reference)) named_directly.push_back(reference);
      }
    }
    if (dict_engine_.manager()) {
      // Only what the tokens name is copied: a value that a form set aside registered may be large.
      const absl::flat_hash_set<std::string> named = named_references(named_directly, *values);
      dictionary = dict_engine_.manager()->snapshot(
          [&named](std::string_view reference) { return named.contains(std::string(reference)); });
    }
    drop_unreferenced_entries(dictionary, named_directly);
    if (redactor_ != nullptr) redact_dictionary(dictionary, *redactor_);
    note_literal_tags(dictionary, literal_tag_owners_);
  };
  WorkerPool& pool = WorkerPool::global();
  const bool settle_beside = text_named && values && pool.thread_count() > 1;
  Dictionary settled;
  std::optional<WorkerPool::Errand> settling;
  if (settle_beside) {
    in_text = names_of(*text_named);
    direct = names_of(*reference_named);
    settling.emplace(pool.start([&] { settle_dictionary(settled, direct, in_text); }));
  }
  // The texts the merge copied into joined ones are freed beside the passes that follow.
  std::vector<std::vector<CowStr>> spent;
  out.tokens = merge_adjacent_in_parts(std::move(tokens), text_named && text_holds_dollar ? &pieces_keep : nullptr,
                                       &written_out, &spent);
  std::optional<WorkerPool::Errand> freeing;
  if (!spent.empty()) freeing.emplace(pool.start([&spent] { std::vector<std::vector<CowStr>>().swap(spent); }));
  if (!pieces_keep) text_named.reset();
  if (settling) settling->wait();
  if (settle_beside && text_named) {
    out.dictionary = std::move(settled);
  } else {
    // The references the tokens other than references name, and those the references name.
    if (text_named) {
      // The merge joins neighbouring uses of one reference only, and writes out none but those
      // left out of `reference_named`: the reference tokens name what they named before it.
      in_text = names_of(*text_named);
      direct = names_of(*reference_named);
    } else {
      auto named = references_by_group(
          out.tokens, [text_holds_dollar](const Token& t) { return t.is_dict_ref() ? 1 : text_holds_dollar ? 0 : -1; });
      in_text = names_of(named[0]);
      direct = names_of(named[1]);
    }
    settle_dictionary(out.dictionary, direct, in_text);
  }
  count_repeated_lines(out.tokens, out.dictionary);
  // The entries that the end passes leave unnamed go beside the fold, which reads the tokens only.
  std::optional<WorkerPool::Errand> dictionary_cleaning;
  if (dict_engine_.manager()) {
    // count_repeated_lines only takes text away, just after a line end, and only text without a
    // "$": the texts still name what they named (no reference reads on across a line end).
    end_line_references_at_line_ends(out.tokens, out.dictionary, *dict_engine_.manager(), std::move(in_text),
                                     &dictionary_cleaning);
  }
  // Last, over the tokens as they are written: a line reference that stands alone on its line
  // may stand between the lines of a block.
  fold_line_templates(out, dictionary_cleaning, freeing_);

  std::uint64_t compressed_size = 0;
  std::uint64_t compressed_tokens = 0;
  for (const Token& t : out.tokens) {
    compressed_size += token_size(t);
    compressed_tokens += token_estimate(t);
  }
  if (metrics_.enabled()) {
    metrics_.run_compressed_bytes = compressed_size;
    metrics_.slice_total += slice_count;
  }

  CompressionMetadata& m = out.metadata;
  m.original_size = input_size;
  m.compressed_size = compressed_size;
  m.original_tokens = input_size / 4;
  m.compressed_tokens = compressed_tokens;
  m.token_savings = m.original_tokens > compressed_tokens ? m.original_tokens - compressed_tokens : 0;
  m.compression_ratio =
      input_size == 0 ? 1.0f : static_cast<float>(compressed_size) / static_cast<float>(input_size);
  m.token_ratio = m.original_tokens == 0
                      ? 1.0f
                      : static_cast<float>(compressed_tokens) / static_cast<float>(m.original_tokens);
  m.slice_count = slice_count;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run_start).count();
  m.processing_time_ms = static_cast<unsigned __int128>(elapsed > 0 ? elapsed : 0);
  if (base) m.base_timestamp = format_base_timestamp(*base);

  metrics_.end_module("compression_pipeline");
  return out;
}

void CompressionPipeline::fold_line_templates(CompressionOutput& out,
                                              std::optional<WorkerPool::Errand>& dictionary_cleaning,
                                              std::vector<WorkerPool::Errand>& freeing) const {
  StringMap templates;
  const bool enabled = std::find(literal_tag_owners_.begin(), literal_tag_owners_.end(), line_templates::kOwner) ==
                       literal_tag_owners_.end();
  // The fold reads what the tokens name as it joins their texts (side by side where it joins them
  // in parts), while they are in cache: a second walk over every text would bring each in again.
  std::optional<std::vector<LiteralReference>> named;
  line_templates::fold(out.tokens, templates, enabled, &named, &freeing);
  if (dictionary_cleaning) dictionary_cleaning->wait();
  if (templates.empty()) return;
  const std::vector<std::string> direct = named ? names_of(*named) : references_in_tokens(out.tokens, true);
  settle_template_references(templates, direct, out.dictionary);
  out.dictionary.custom[std::string(line_templates::kTable)] = std::move(templates);
  // Entries that only the lines now folded named, and that their templates hold as values, leave.
  drop_unreferenced_entries(out.dictionary, direct);
}

std::vector<Token> CompressionPipeline::merge_adjacent_tokens_static(std::vector<Token> tokens) {
  const std::size_t kept = merge_adjacent_in_range(tokens, 0, tokens.size());
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kept), tokens.end());
  return tokens;
}

std::vector<Token> CompressionPipeline::fuse_tokens_local(std::vector<Token> tokens) {
  // A chunk's tokens are fused exactly as the joined list is merged at the end of the run.
  return merge_adjacent_tokens_static(std::move(tokens));
}

void CompressionPipeline::collect_dispatch_metrics_delta(DispatchMetricsDelta& delta,
                                                         const CompressResult& result, SummedDuration elapsed,
                                                         std::optional<std::uint64_t> slice_id) {
  // Looked up by view: a slice's plugin is in the tables after its first slice, and the key is
  // copied only then.
  const std::string_view key = result.plugin ? std::string_view(*result.plugin) : std::string_view(kPassthroughKey);
  auto& last = delta.last_plugin;
  auto stats = [key, &last](absl::flat_hash_map<std::string, DispatchMetricsDelta::CallStats>& table) -> auto& {
    auto it = table.find(absl::string_view(key.data(), key.size()));
    if (it == table.end()) {
      it = table.try_emplace(std::string(key)).first;
      last.detect = last.compress = nullptr;
    }
    return it->second;
  };
  const auto add = [&elapsed](DispatchMetricsDelta::CallStats& s) {
    s.calls += 1;
    s.total.add(elapsed);
  };
  if (result.plugin) {
    if (!last.detect || last.name != key) {
      auto& d = stats(delta.detect_stats);
      auto& c = stats(delta.compress_stats);
      // A key added to one table moves none of the other's entries, so both stay valid.
      last.name.assign(key);
      last.detect = &d;
      last.compress = &c;
    }
    add(*last.detect);
    add(*last.compress);
  } else {
    add(stats(delta.compress_stats));
  }

  if (result.parse &&
      (result.parse->tier == ParseTier::Degraded || result.parse->reason == ParseReason::PluginFailed)) {
    delta.fallbacks[std::string(key)] += 1;
    delta.events.push_back(DispatchMetricsDelta::Event{
        result.plugin, "dispatcher_degraded",
        fmt::format("parse_tier={}, parse_reason={}", to_string(result.parse->tier),
                    to_string(result.parse->reason)),
        slice_id});
  }
}

void CompressionPipeline::apply_dispatch_metrics_delta_ref(const DispatchMetricsDelta& delta) {
  for (const auto& [plugin, count] : dispatcher_.take_panic_counts()) {
    for (std::uint32_t i = 0; i < count; ++i) metrics_.inc_plugin_panic(plugin);
  }
  for (const auto& [plugin, s] : delta.detect_stats)
    metrics_.record_plugin_detect_batch(plugin, s.calls, s.total);
  for (const auto& [plugin, s] : delta.compress_stats)
    metrics_.record_plugin_compress_batch(plugin, s.calls, s.total);
  for (const auto& [plugin, n] : delta.fallbacks) metrics_.inc_plugin_fallback_by(plugin, n);
  if (metrics_.enabled()) metrics_.run_repeated_bytes += delta.repeated_bytes;
  for (const auto& e : delta.events) {
    std::optional<std::string_view> plugin;
    if (e.plugin) plugin = *e.plugin;
    metrics_.log_plugin_error("plugin_dispatcher", plugin, e.error_kind, e.message, e.slice_id);
  }
}

}  // namespace vantrel
