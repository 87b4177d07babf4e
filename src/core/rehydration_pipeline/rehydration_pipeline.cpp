#include <absl/strings/string_view.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "core/line_templates/line_templates.hpp"
#include "core/plugin_interface/record_tags.hpp"
#include "core/tracing/observability.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr std::string_view kFuzzyMarker = "// [FUZZY_DUP]";
constexpr std::string_view kPipelineShort = "$PL";
constexpr std::string_view kPipelineTag = "[Pipeline]";

bool is_ref_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool all_digits(std::string_view s) noexcept {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "$" plus the run: "PK" and digits, or one of C, D, M, P and digits.
bool is_well_formed_reference(std::string_view run) noexcept {
  if (run.size() >= 3 && run[0] == 'P' && run[1] == 'K' && all_digits(run.substr(2))) return true;
  if (run.size() >= 2 && (run[0] == 'C' || run[0] == 'D' || run[0] == 'M' || run[0] == 'P') &&
      all_digits(run.substr(1)))
    return true;
  return false;
}

// Pieces of `s` between occurrences of `sep` (every occurrence, empty pieces kept).
std::vector<std::string_view> split_all(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

// An unsigned decimal index with an optional leading "+"; 9999 for anything else.
std::uint64_t parse_edit_index(std::string_view s) noexcept {
  constexpr std::uint64_t kInvalid = 9999;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return kInvalid;
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return kInvalid;
    v = v * 10 + d;
  }
  return v;
}

// Length of the Unicode white-space run starting at `i`.
std::size_t white_space_run(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size()) {
    std::size_t k = j;
    const char32_t cp = unicode::decode_utf8(s, k);
    if (!unicode::is_white_space(cp)) break;
    j = k;
  }
  return j - i;
}

// Resolution of `text` whose result stops growing at `max_size` bytes (at least the text's own
// size; 0 keeps the dictionary's own limit).
std::string resolve_within(const Dictionary& dictionary, std::string_view text, bool ai_mode,
                           std::size_t max_size) {
  if (max_size != 0) max_size = std::max(max_size, std::max<std::size_t>(text.size(), 1));
  return ai_mode ? dictionary.resolve_for_ai(text, max_size) : dictionary.resolve_recursive(text, max_size);
}

// What one restore may produce. A value that holds its own reference (user text that literally
// contained "$M1" can make one) grows many times over in ten passes, and every reference to it,
// every fuzzy line and the whole-text pass would each grow it again: a document of a few hundred
// bytes would otherwise ask for gigabytes. The allowance follows the dictionary's own limit of one
// resolution, taken over the whole document.
std::size_t restore_budget_for(std::size_t token_bytes, const Dictionary& dictionary) {
  constexpr std::size_t kFloor = std::size_t{64} << 20;
  constexpr std::size_t kFactor = 100;
  std::size_t bytes = token_bytes;
  for (const StringMap* map : {&dictionary.paths, &dictionary.packages, &dictionary.macros, &dictionary.files,
                               &dictionary.directories, &dictionary.flags, &dictionary.aliases}) {
    for (const auto& [key, value] : *map) bytes += key.size() + value.size();
  }
  for (const auto& [name, map] : dictionary.custom) {
    bytes += name.size();
    for (const auto& [key, value] : map) bytes += key.size() + value.size();
  }
  if (bytes > (SIZE_MAX - kFloor) / kFactor) return SIZE_MAX;
  return std::max(kFloor, bytes * kFactor);
}

std::size_t restore_budget(const std::vector<Token>& tokens, const Dictionary& dictionary) {
  std::size_t bytes = 0;
  for (const Token& t : tokens) bytes += t.text.size() * t.repeat;
  return restore_budget_for(bytes, dictionary);
}

// The allowance for a document whose tokens join to `joined` bytes, each reference counted at
// its value. Those bytes are the text itself and come back in full, however large the values
// and however many the references (a long line repeated far apart is one short reference each
// time); the allowance bounds only what resolving adds beyond them.
std::size_t with_joined(std::size_t budget, std::size_t joined) noexcept {
  return joined > SIZE_MAX - budget ? SIZE_MAX : budget + joined;
}

// The joined text's first reservation: its expected size, with room for resolving the
// references that text tokens hold where the budget allows; the room is address space until
// written.
void reserve_joined(std::string& out, std::size_t total, std::size_t budget) {
  reserve_large(out,
                std::max(total, std::min(budget, total > (SIZE_MAX - 64) / 2 ? SIZE_MAX : 2 * total + 64)));
}

std::size_t remaining(std::size_t budget, std::size_t used) noexcept {
  return used < budget ? budget - used : 1;
}

// `allowance`: bytes by which resolving the base may grow it (0: the dictionary's own limit).
std::string expand_fuzzy_line(std::string_view line, const Dictionary& dictionary, bool ai_mode,
                              std::size_t allowance) {
  const std::size_t at = line.find(kFuzzyMarker);
  const std::string_view items = unicode::trim(line.substr(at + kFuzzyMarker.size()));
  std::string base;
  std::string_view patch;
  for (std::string_view item : split_all(items, ", ")) {
    if (item.size() < 5) continue;
    if (item.substr(0, 5) == "base=") {
      const std::string_view rest = item.substr(5);
      const std::size_t max_size =
          allowance == 0 ? 0 : (allowance > SIZE_MAX - rest.size() ? SIZE_MAX : rest.size() + allowance);
      base = resolve_within(dictionary, rest, ai_mode, max_size);
    } else if (item.size() >= 6 && item.substr(0, 6) == "patch=") {
      patch = item.substr(6);
    }
  }
  if (base.empty()) return std::string(line);
  if (patch.empty()) return base;

  // Words with the white space before each; the white space after the last word is kept apart.
  struct Word {
    std::string_view lead;
    std::string_view text;
  };
  std::vector<Word> words;
  const std::string_view b = base;
  std::size_t i = 0;
  std::string_view trailing;
  while (i < b.size()) {
    const std::size_t ws = white_space_run(b, i);
    if (i + ws >= b.size()) {
      trailing = b.substr(i);
      break;
    }
    std::size_t j = i + ws;
    while (j < b.size() && white_space_run(b, j) == 0) {
      std::size_t k = j;
      unicode::decode_utf8(b, k);
      j = k;
    }
    words.push_back({b.substr(i, ws), b.substr(i + ws, j - i - ws)});
    i = j;
  }

  std::vector<std::optional<std::string_view>> replaced(words.size());
  for (std::string_view edit : split_all(patch, ",")) {
    const std::size_t colon = edit.find(':');
    if (colon == std::string_view::npos) continue;
    const std::vector<std::string_view> change = split_all(edit.substr(colon + 1), "->");
    if (change.size() != 2) continue;
    const std::uint64_t index = parse_edit_index(edit.substr(0, colon));
    if (index < words.size()) replaced[index] = change[1];
  }
  std::string out;
  out.reserve(base.size() + patch.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    out.append(words[w].lead);
    out.append(replaced[w] ? *replaced[w] : words[w].text);
  }
  out.append(trailing);
  return out;
}

}  // namespace

std::string to_string(const RehydrationError& error) {
  switch (error.kind) {
    case RehydrationErrorKind::UnknownToken:
      return "E_REHYDRATION_UNKNOWN_TOKEN:" + error.reference;
    case RehydrationErrorKind::DictResolutionFailed:
      return "E_REHYDRATION_DICT_RESOLUTION_FAILED:" + error.reference;
  }
  return error.reference;
}

std::optional<std::string> find_unresolved_dict_token(std::string_view text, bool ai_mode) {
  std::size_t i = 0;
  while (i < text.size()) {
    const void* hit = std::memchr(text.data() + i, '$', text.size() - i);
    if (!hit) break;
    const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (dollar + 1 >= text.size()) break;
    std::size_t end = dollar + 1;
    while (end < text.size() && is_ref_char(text[end])) ++end;
    if (end == dollar + 1) {
      i = dollar + 1;
      continue;
    }
    const std::string_view run = text.substr(dollar + 1, end - dollar - 1);
    if (is_well_formed_reference(run) && !(ai_mode && run[0] == 'D'))
      return std::string(text.substr(dollar, end - dollar));
    i = end;
  }
  return std::nullopt;
}

std::string restore_pipeline_prefix(std::string_view text) {
  std::string out;
  reserve_large(out, text.size() + 16);
  // A "\r" closing the text ends its last line as "\r\n" ends the others: "$PL\r" is tagged too.
  for (const Line& cut : Lines(text, LineRule::CrLfOrFinalCr)) {
    const std::string_view line = cut.text;
    // Where the converter puts the tag: the line start, or after a leading "[T+{ms}ms] ".
    std::size_t at = 0;
    if (line.starts_with("[T+")) {
      std::size_t j = 3;
      if (j < line.size() && line[j] == '-') ++j;
      const std::size_t digits = j;
      while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
      if (j > digits && line.substr(j, 4) == "ms] ") at = j + 4;
    }
    const std::string_view rest = line.substr(at);
    const bool tagged = rest.starts_with(kPipelineShort) && (rest.size() == 3 || rest[3] == ' ');
    if (tagged) {
      out.append(line.substr(0, at));
      out.append(kPipelineTag);
      out.append(rest.substr(3));
    } else {
      out.append(line);
    }
    out.append(cut.end);
  }
  return out;
}

namespace {

// `budget` 0: each base resolution keeps the dictionary's own limit.
std::string expand_fuzzy_within(std::string_view text, const Dictionary& dictionary, bool ai_mode,
                                std::size_t budget) {
  std::string out;
  reserve_large(out, text.size());
  std::size_t grown = 0;  // what the expansions have added to the text so far
  for_each_line(text, [&](std::string_view line) {
    if (!contains(line, kFuzzyMarker)) {
      out.append(line);
    } else {
      const std::string expanded = expand_fuzzy_line(
          line, dictionary, ai_mode, budget == 0 ? 0 : remaining(budget, text.size() + grown));
      if (expanded.size() > line.size()) grown += expanded.size() - line.size();
      out.append(expanded);
    }
    out.push_back('\n');
  });
  return out;
}

}  // namespace

std::string expand_fuzzy_duplicates(std::string_view text, const Dictionary& dictionary, bool ai_mode) {
  return expand_fuzzy_within(text, dictionary, ai_mode, 0);
}

std::string filter_for_ai(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<bool> keep(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string lower = unicode::to_lower(line);
    const bool error_line = contains_any(lower, {"error", "warning", "fail", "fatal", "exception"});
    if (error_line) {
      keep[i] = true;
      if (i > 0) keep[i - 1] = true;
      if (i + 1 < lines.size()) keep[i + 1] = true;
      continue;
    }
    const bool structural = line.starts_with("==========") || line.starts_with("[Directories]") ||
                            line.starts_with("[Semantic Logs]") || line.starts_with("Note: [T+") ||
                            contains(line, "[Vantrel AI Mode:") || (line.starts_with("$D") && contains(line, ": "));
    const bool key = contains_any(
        lower, {"branch", "commit", "exit code", "return code", "duration", "elapsed", "cost time", "耗时"});
    if (structural || key) keep[i] = true;
  }
  std::string out;
  out.reserve(text.size() / 4);
  std::uint32_t skipped = 0;
  auto note = [&] {
    out.append(fmt::format("... [Vantrel AI Mode: Skipped {} normal build lines] ...\n", skipped));
    skipped = 0;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!keep[i]) {
      ++skipped;
      continue;
    }
    if (skipped > 0) note();
    out.append(lines[i]);
    out.push_back('\n');
  }
  if (skipped > 0) note();
  return out;
}

RehydrationPipeline::RehydrationPipeline(Dictionary dictionary, PluginList plugins,
                                         bool skip_unresolved_check)
    : plugins_(std::move(plugins)),
      dictionary_(std::move(dictionary)),
      skip_unresolved_check_(skip_unresolved_check) {
  std::stable_sort(plugins_.begin(), plugins_.end(),
                   [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
}

std::string RehydrationPipeline::resolve(std::string_view text, bool ai_mode) const {
  return ai_mode ? dictionary_.resolve_for_ai(text) : dictionary_.resolve_recursive(text);
}

const std::string* reference_value(const Dictionary& dictionary, std::string_view reference) {
  const auto find = [&](const StringMap& map) -> const std::string* {
    // This abseil build has its own string_view type; heterogeneous look-up needs that one.
    const auto it = map.find(absl::string_view(reference.data(), reference.size()));
    return it == map.end() ? nullptr : &it->second;
  };
  if (reference.size() < 2 || reference[0] != '$') return nullptr;
  if (reference.size() >= 3 && reference[1] == 'P' && reference[2] == 'K') return find(dictionary.packages);
  switch (reference[1]) {
    case 'P':
      return find(dictionary.paths);
    case 'D':
      return find(dictionary.directories);
    case 'M':
      return find(dictionary.macros);
    case 'C':
      return find(dictionary.flags);
    default:
      return nullptr;
  }
}

bool has_reference_values(const Dictionary& dictionary) noexcept {
  return !dictionary.paths.empty() || !dictionary.packages.empty() || !dictionary.directories.empty() ||
         !dictionary.macros.empty() || !dictionary.flags.empty();
}

bool resolve_in_place(const Dictionary& dictionary, std::string& text, std::size_t limit) {
  // The decode that ends a reference reads at most this many bytes past its end.
  constexpr std::size_t kLookAhead = 4;
  struct Sub {
    std::size_t dollar;
    std::size_t end;
    const std::string* value;
  };
  std::vector<Sub> subs;
  const std::size_t n = text.size();
  std::size_t size = n;  // the result's size with the replacements found so far
  bool grows = false;
  bool shrinks = false;
  bool kept = false;
  std::size_t kept_end = 0;  // end of the last reference left as it is
  std::size_t i = 0;
  while (i < n) {
    const void* hit = std::memchr(text.data() + i, '$', n - i);
    if (hit == nullptr) break;
    const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t end = reference_run_end(text, dollar);
    const std::string* value = reference_value(dictionary, std::string_view(text).substr(dollar, end - dollar));
    i = end;
    if (value == nullptr) {
      kept = true;
      kept_end = end;
      continue;
    }
    // A second pass would have work to do, or the size limit would stop this one midway.
    if (kept && dollar - kept_end < kLookAhead) return false;
    if (std::memchr(value->data(), '$', value->size()) != nullptr) return false;
    const std::size_t next = size - (end - dollar) + value->size();
    if (next > limit) return false;
    size = next;
    // Moving the pieces within one buffer needs the running size on one side of the original.
    if (size > n) grows = true;
    if (size < n) shrinks = true;
    if (grows && shrinks) return false;
    subs.push_back({dollar, end, value});
  }
  if (subs.empty()) return true;

  if (!shrinks) {
    // Every piece lands at or after where it was read: fill from the back.
    text.resize(size);
    char* p = text.data();
    std::size_t w = size;
    std::size_t r = n;
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      const std::size_t tail = r - it->end;
      w -= tail;
      std::memmove(p + w, p + it->end, tail);
      w -= it->value->size();
      std::memcpy(p + w, it->value->data(), it->value->size());
      r = it->dollar;
    }
  } else {
    // Every piece lands at or before where it was read: fill from the front.
    char* p = text.data();
    std::size_t w = subs.front().dollar;
    for (std::size_t k = 0; k < subs.size(); ++k) {
      const Sub& sub = subs[k];
      std::memcpy(p + w, sub.value->data(), sub.value->size());
      w += sub.value->size();
      const std::size_t stop = k + 1 < subs.size() ? subs[k + 1].dollar : n;
      std::memmove(p + w, p + sub.end, stop - sub.end);
      w += stop - sub.end;
    }
    text.resize(size);
  }
  return true;
}

std::optional<RehydrationError> RehydrationPipeline::append_token(std::string& out, const Token& t, bool ai_mode,
                                                                   std::size_t budget) const {
  if (!t.is_dict_ref()) {
    for (std::uint32_t k = 0; k < t.repeat; ++k) out.append(t.text.view());
    return std::nullopt;
  }
  // A repeated reference resolves as often as it stands, each time within what remains.
  for (std::uint32_t k = 0; k < t.repeat; ++k) {
    if (auto error = append_reference(out, t.text.view(), ai_mode, budget)) return error;
  }
  return std::nullopt;
}

std::optional<RehydrationError> RehydrationPipeline::append_reference(std::string& out, std::string_view ref,
                                                                      bool ai_mode,
                                                                      std::size_t budget) const {
  // The usual reference token is one reference whose value holds no further "$": its value
  // is the whole resolution, without a pass over the token.
  const std::size_t room = remaining(budget, out.size());
  if (!ai_mode && !ref.empty() && ref[0] == '$' && reference_run_end(ref, 0) == ref.size()) {
    if (const std::string* value = reference_value(dictionary_, ref);
        value && value->size() <= room && std::memchr(value->data(), '$', value->size()) == nullptr) {
      out.append(*value);
      return std::nullopt;
    }
  }
  std::string resolved = resolve_within(dictionary_, ref, ai_mode, room);
  if (!skip_unresolved_check_) {
    if (auto bad = find_unresolved_dict_token(resolved, ai_mode)) {
      return RehydrationError{RehydrationErrorKind::DictResolutionFailed, std::move(*bad)};
    }
  }
  out.append(resolved);
  return std::nullopt;
}

std::size_t RehydrationPipeline::joined_size(const Token& t) const {
  const std::string* value = t.is_dict_ref() ? reference_value(dictionary_, t.text.view()) : nullptr;
  return (value ? std::max(value->size(), t.text.size()) : t.text.size()) * t.repeat;
}

RehydrationPipeline::JoinPlan RehydrationPipeline::plan_join(const std::vector<Token>& tokens) const {
  // Reference tokens usually stand for their value alone: counted at its size, the joined
  // text fits its first reservation instead of being copied into a doubled one at the end.
  JoinPlan plan;
  std::uint64_t counted = 0;
  for (const Token& t : tokens) {
    plan.total += joined_size(t);
    if (t.counted && !plan.error) plan.error = add_counted(counted, t.text.view(), t.repeat);
  }
  plan.budget = with_joined(restore_budget(tokens, dictionary_), plan.total);
  return plan;
}

std::optional<RehydrationError> RehydrationPipeline::add_counted(std::uint64_t& bytes, std::string_view reference,
                                                                 std::uint64_t count) const {
  const std::string* value = reference_value(dictionary_, reference);
  const std::uint64_t each = std::max<std::uint64_t>(value ? value->size() : 0, reference.size());
  if (each != 0 && count > (kCountedRestoreBytes - std::min(bytes, kCountedRestoreBytes)) / each) {
    return RehydrationError{RehydrationErrorKind::DictResolutionFailed,
                            std::string(reference) + std::string(kCountSign) + std::to_string(count)};
  }
  bytes += each * count;
  return std::nullopt;
}

template <typename Tokens>
Result<std::string, RehydrationError> RehydrationPipeline::join_tokens(Tokens& tokens, bool ai_mode,
                                                                       const JoinPlan& plan) const {
  // Tokens taken over are freed as soon as they are copied, while their memory is still warm.
  constexpr bool kConsume = !std::is_const_v<Tokens>;
  if (plan.error) return make_err(*plan.error);
  std::string out;
  reserve_joined(out, plan.total, plan.budget);
  for (auto& t : tokens) {
    if (auto error = append_token(out, t, ai_mode, plan.budget)) return make_err(std::move(*error));
    if constexpr (kConsume) t.text.release();
  }
  return out;
}

void TokenCensus::add(const Token& t) {
  token_bytes_ += t.text.size() * t.repeat;
  if (t.is_dict_ref()) {
    references_[std::string(t.text.view())] += t.repeat;
  } else {
    other_bytes_ += t.text.size() * t.repeat;
  }
}

void TokenCensus::add_text(std::size_t bytes) noexcept {
  token_bytes_ += bytes;
  other_bytes_ += bytes;
}

void TokenCensus::add_reference(std::string reference, std::uint32_t count) {
  token_bytes_ += reference.size();
  if (count > 1) counted_[reference] += count;
  references_[std::move(reference)] += count;
}

void JoinSink::reference(std::string_view reference, std::uint32_t count) {
  for (std::uint32_t k = 0; k < count && !error_; ++k) {
    error_ = pipeline_.append_reference(out_, reference, false, budget_);
  }
}

void JoinSink::token(const Token& token) {
  if (!error_) error_ = pipeline_.append_token(out_, token, false, budget_);
}

Result<std::string, RehydrationError> RehydrationPipeline::rehydrate_streamed(
    const std::function<void(JoinSink&)>& read_tokens, const TokenCensus& census,
    const CompressionMetadata& metadata) const {
  VT_SPAN("rehydrate_with");
  std::uint64_t counted = 0;
  for (const auto& [reference, count] : census.counted_) {
    if (auto error = add_counted(counted, reference, count)) return make_err(std::move(*error));
  }
  std::size_t total = census.other_bytes_;
  for (const auto& [reference, count] : census.references_) {
    const std::string* value = reference_value(dictionary_, reference);
    total += (value ? std::max(value->size(), reference.size()) : reference.size()) * count;
  }
  const std::size_t budget = with_joined(restore_budget_for(census.token_bytes_, dictionary_), total);
  JoinSink sink(*this, budget);
  reserve_joined(sink.out_, total, budget);
  read_tokens(sink);
  if (sink.error_) return make_err(std::move(*sink.error_));
  return restore_joined(std::move(sink.out_), metadata, false, budget);
}

Result<std::string, RehydrationError> RehydrationPipeline::rehydrate_tokens_with(
    const std::vector<Token>& tokens, bool ai_mode) const {
  return join_tokens(tokens, ai_mode, plan_join(tokens));
}

Result<std::string, RehydrationError> RehydrationPipeline::rehydrate_with(const CompressionOutput& output,
                                                                          bool ai_mode) const {
  VT_SPAN("rehydrate_with");
  const JoinPlan plan = plan_join(output.tokens);
  auto joined = join_tokens(output.tokens, ai_mode, plan);
  if (!joined) return make_err(std::move(joined).error());
  return restore_joined(std::move(joined).value(), output.metadata, ai_mode, plan.budget);
}

Result<std::string, RehydrationError> RehydrationPipeline::rehydrate(CompressionOutput&& output) const {
  VT_SPAN("rehydrate_with");
  const JoinPlan plan = plan_join(output.tokens);
  // Large single-format documents are often one text token: take it over instead of copying.
  if (output.tokens.size() == 1 && !output.tokens.front().is_dict_ref()) {
    std::string text = std::move(output.tokens.front().text).into_string();
    output.tokens.clear();
    return restore_joined(std::move(text), output.metadata, false, plan.budget);
  }
  auto joined = join_tokens(output.tokens, false, plan);
  if (!joined) return make_err(std::move(joined).error());
  output.tokens = {};  // the joined text replaces them; free them before the next full copy
  return restore_joined(std::move(joined).value(), output.metadata, false, plan.budget);
}

Result<std::string, RehydrationError> RehydrationPipeline::restore_joined(std::string text,
                                                                          const CompressionMetadata& metadata,
                                                                          bool ai_mode,
                                                                          std::size_t budget) const {
  // Each step below hands the text back untouched when its marker is absent, so a pass with
  // nothing to do costs one scan and no copy. What the plugins expand comes out of one allowance
  // for the document.
  std::optional<RestoreAllowance> allowance;
  if (budget != 0) allowance.emplace(budget);
  RestoreAllowance* const shared = allowance ? &*allowance : nullptr;
  // Records of an owner whose tags the input held were never written: what looks like one is
  // the user's text (core/plugin_interface/record_tags.hpp).
  const auto passes_over = [&](std::string_view owner) { return restore_passes_over(dictionary_, owner); };
  // Lines folded by their shape come back first: every step after sees the text it always saw.
  if (const auto templates = dictionary_.custom.find(
          absl::string_view(line_templates::kTable.data(), line_templates::kTable.size()));
      templates != dictionary_.custom.end() && !passes_over(line_templates::kOwner)) {
    std::size_t own_room = budget != 0 ? budget : restore_budget_for(text.size(), dictionary_);
    std::size_t& room = allowance ? allowance->remaining : own_room;
    const void* const given = text.data();
    if (allowance) allowance->note_given(text);
    text = line_templates::restore(std::move(text), templates->second, room);
    if (allowance) allowance->note_returned(text, given);
  }
  for (const auto& plugin : plugins_) {
    if (passes_over(plugin->name())) continue;
    const auto start = std::chrono::steady_clock::now();
    const void* const given = text.data();
    if (allowance) allowance->note_given(text);
    text = plugin->decompress(std::move(text), RestoreContext(dictionary_, shared));
    if (allowance) allowance->note_returned(text, given);
    if (metrics_)
      metrics_->record_plugin_decompress(plugin->name(), std::chrono::steady_clock::now() - start);
  }
  // The plugins' list of the text's "$" answers the two tests below as well.
  if (allowance) allowance->note_given(text);
  if (!passes_over(kPipelinePrefixPass) &&
      RestoreAllowance::find_tag(shared, text, kPipelineShort) != std::string::npos) {
    text = restore_pipeline_prefix(text);
    if (allowance) allowance->note_given(text);
  }
  const bool dollar =
      has_reference_values(dictionary_) && RestoreAllowance::find_tag(shared, text, "$") != std::string::npos;
  allowance.reset();

  if (dollar) {
    // The usual text settles in one pass; resolving it where it lies spares a second buffer
    // of the whole text.
    const std::size_t limit = std::max(budget, std::max<std::size_t>(text.size(), 1));
    if (ai_mode || budget == 0 || !resolve_in_place(dictionary_, text, limit))
      text = resolve_within(dictionary_, text, ai_mode, budget);
  }
  if (!passes_over(kFuzzyDuplicatePass) && contains_anchored(text, kFuzzyMarker, 6))
    text = expand_fuzzy_within(text, dictionary_, ai_mode, budget);  // "Z"

  if (ai_mode) {
    std::string filtered = filter_for_ai(text);
    if (metadata.base_timestamp) {
      filtered.insert(
          0, fmt::format("Note: [T+Xms] are relative to Base Timestamp {}\n\n", *metadata.base_timestamp));
    }
    text = std::move(filtered);
  }

  if (!skip_unresolved_check_) {
    if (auto bad = find_unresolved_dict_token(text, ai_mode)) {
      return make_err(RehydrationError{RehydrationErrorKind::UnknownToken, std::move(*bad)});
    }
  }
  return text;
}

}  // namespace vantrel
