#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/token_count.hpp"

namespace vantrel {

DictionaryEngine DictionaryEngine::with_manager(std::shared_ptr<DictionaryManager> manager) {
  DictionaryEngine engine;
  engine.manager_ = std::move(manager);
  return engine;
}

std::string DictionaryEngine::add_package(std::string_view text) const {
  return manager_ ? manager_->get_or_add_package(text) : std::string(text);
}

std::string DictionaryEngine::add_macro(std::string_view text) const {
  return manager_ ? manager_->get_or_add_macro(text) : std::string(text);
}

std::string DictionaryEngine::add_path_layered(std::string_view path) const {
  return manager_ ? to_readable_path_token(*manager_, path) : std::string(path);
}

std::string DictionaryEngine::skeletonize_path(std::string_view reference) const {
  const bool path_reference = reference.size() >= 2 && reference.compare(0, 2, "$P") == 0 &&
                              (reference.size() == 2 || reference[2] != 'K');
  if (!path_reference || !manager_) return std::string(reference);
  std::optional<std::string> value = manager_->lookup_path(reference);
  if (!value) return std::string(reference);
  for (char& c : *value) {
    if (c == '\\') c = '/';
  }
  const std::string_view v(*value);
  const std::size_t first_end = v.find('/');
  const std::size_t last_start = v.rfind('/');
  // More than two pieces means at least two separators.
  if (first_end == std::string_view::npos || first_end == last_start) return std::string(reference);
  return fmt::format("{}/.../{}", v.substr(0, first_end), v.substr(last_start + 1));
}

std::string to_readable_path_token(DictionaryManager& manager, std::string_view path) {
  return to_readable_path_token(path, [&manager](std::string_view p) { return manager.get_or_add_path(p); });
}

std::optional<std::string_view> referenced_directory(std::string_view path) noexcept {
  if (path.empty() || path.front() == '$' || path.size() > kMaxReferencedPathBytes) return std::nullopt;
  if (path.back() == '/' || path.back() == '\\') return path;
  // The last separator, read from the end: a set search costs more than two byte tests.
  std::size_t sep = path.size() - 1;
#if defined(__SSE2__)
  // Sixteen bytes at a time from the end while they all lie after the first byte: a path's last
  // name is mostly shorter than that, so one block finds its separator.
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  while (sep >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + sep - 15));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(eq(v, '/'), eq(v, '\\'))));
    if (mask != 0) return path.substr(0, sep - 15 + static_cast<std::size_t>(31 - __builtin_clz(mask)));
    sep -= 16;
  }
#endif
  while (sep > 0 && path[sep] != '/' && path[sep] != '\\') --sep;
  if (sep == 0) return path;
  return path.substr(0, sep);
}

std::string to_readable_path_token(std::string_view path,
                                   absl::FunctionRef<std::string(std::string_view)> get_or_add_path) {
  const std::optional<std::string_view> directory = referenced_directory(path);
  if (!directory) return std::string(path);
  std::string token = get_or_add_path(*directory);
  token.append(path.substr(directory->size()));
  return token;
}

bool reference_pays(std::string_view value, std::size_t uses) noexcept {
  constexpr std::uint64_t kReferenceTokens = 2;
  // Used once, a value costs its tokens either way and the entry on top: no count needed.
  if (uses < 2) return false;
  const std::uint64_t n = uses;
  // n * tokens > n * kReferenceTokens + tokens + kDictionaryEntryOverhead exactly where the
  // value's count is this many or more; a long value's quick reach mostly tells, and otherwise the
  // value is counted only as far as that bound. The quick pass counts about one piece for each
  // five bytes of a log's text: a bound past a quarter of the value's bytes is seldom reached,
  // and the value would be counted after the pass anyway (the count alone gives the same answer).
  const std::uint64_t least = (n * kReferenceTokens + kDictionaryEntryOverhead) / (n - 1) + 1;
  return (value.size() > 16 && least <= value.size() / 4 && model_token_count_reaches(value, least)) ||
         TokenCounter(value).count_to(least) >= least;
}

namespace {

// Values in the order of their first use, each with its number of uses: one hash look-up per
// use, and the references are numbered in this order.
class UseCounts {
 public:
  explicit UseCounts(std::size_t expected) { position_.reserve(expected); }
  void add(std::string_view value) {
    const auto [it, inserted] = position_.try_emplace(value, values_.size());
    if (inserted) {
      values_.emplace_back(value, 1);
    } else {
      ++values_[it->second].second;
    }
  }
  const std::vector<std::pair<std::string_view, std::size_t>>& in_order() const noexcept { return values_; }

 private:
  absl::flat_hash_map<std::string_view, std::size_t> position_;
  std::vector<std::pair<std::string_view, std::size_t>> values_;
};

// The macro reference of each value, in the order of first use, whose uses pay for its entry.
absl::flat_hash_map<std::string_view, std::string> macros_that_pay(const UseCounts& uses,
                                                                   const DictionaryEngine& engine) {
  absl::flat_hash_map<std::string_view, std::string> references;
  for (const auto& [value, n] : uses.in_order()) {
    if (!reference_pays(value, n)) continue;
    std::string reference = engine.add_macro(value);
    if (reference != value) references.emplace(value, std::move(reference));
  }
  return references;
}

}  // namespace

std::string reference_repeated_heads(std::string_view text, const DictionaryEngine& engine,
                                     absl::FunctionRef<std::size_t(std::string_view line)> head_length) {
  if (!engine.is_bound()) return std::string(text);
  auto head_of = [&](std::string_view line) -> std::string_view {
    const std::size_t n = std::min(head_length(line), line.size());
    if (n == 0 || (n < line.size() && line[n] != ' ' && line[n] != '\t')) return {};
    const std::string_view head = line.substr(0, n);
    return head.find('$') == std::string_view::npos ? head : std::string_view();
  };
  UseCounts uses(0);
  for (const Line& line : Lines(text)) {
    const std::string_view head = head_of(line.text);
    if (!head.empty()) uses.add(head);
  }
  const auto references = macros_that_pay(uses, engine);
  if (references.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (const Line& line : Lines(text)) {
    const std::string_view head = head_of(line.text);
    const auto it = head.empty() ? references.end() : references.find(head);
    if (it == references.end()) {
      out.append(line.full());
      continue;
    }
    out.append(it->second);
    out.append(line.text.substr(head.size()));
    out.append(line.end);
  }
  return out;
}

namespace {

bool is_word_gap(char c) noexcept { return c == ' ' || c == '\t'; }

// Calls `on_word` with each word of the line, in order.
template <typename OnWord>
void for_each_word(std::string_view line, OnWord&& on_word) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_word_gap(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_word_gap(line[i])) ++i;
    if (i > start) on_word(line.substr(start, i - start));
  }
}

}  // namespace

std::string reference_repeated_words(std::string_view text, const DictionaryEngine& engine) {
  return reference_repeated_words(text, engine, [](std::string_view) { return std::size_t{0}; });
}

std::string reference_repeated_words(std::string_view text, const DictionaryEngine& engine,
                                     absl::FunctionRef<std::size_t(std::string_view line)> kept_head) {
  if (!engine.is_bound()) return std::string(text);
  // A word that starts in the line's kept head stays as written.
  const auto in_head = [](std::string_view line, std::string_view word, std::size_t head) {
    return static_cast<std::size_t>(word.data() - line.data()) < head;
  };
  // About one word in seven bytes of prose or log text: room for them up front spares the
  // table's regrowth on every paragraph.
  UseCounts uses(text.size() / 8);
  for (const Line& line : Lines(text)) {
    const std::size_t head = kept_head(line.text);
    for_each_word(line.text, [&](std::string_view word) {
      if (word.find('$') == std::string_view::npos && !in_head(line.text, word, head)) uses.add(word);
    });
  }
  const auto references = macros_that_pay(uses, engine);
  if (references.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (const Line& line : Lines(text)) {
    std::size_t written = 0;  // bytes of the line already in `out`
    const std::size_t head = kept_head(line.text);
    for_each_word(line.text, [&](std::string_view word) {
      if (in_head(line.text, word, head)) return;
      const auto it = references.find(word);
      if (it == references.end()) return;
      const std::size_t at = static_cast<std::size_t>(word.data() - line.text.data());
      out.append(line.text.substr(written, at - written));
      out.append(it->second);
      written = at + word.size();
    });
    out.append(line.text.substr(written));
    out.append(line.end);
  }
  return out;
}

}  // namespace vantrel
