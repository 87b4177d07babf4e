#include "core/plugin_interface/record_tags.hpp"

#include <absl/strings/string_view.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/plugin_interface/plugin.hpp"

#include "core/utils/worker_pool.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>

#include "core/utils/cpu_features.hpp"
#endif

namespace vantrel {

namespace {

// The restore's own passes' tags, after every plugin's.
constexpr RecordTag kPassTags[] = {
    {kPipelinePrefixPass, "$PL"},
    {kLineTemplatePass, "$L|"},
    {kFuzzyDuplicatePass, "[FUZZY_DUP]"},
};

// Every owner's tags: the registered plugins' in registry order, then the passes'. Built once
// per process from constant declarations.
const std::vector<RecordTag>& all_tags() {
  static const std::vector<RecordTag> kTags = [] {
    std::vector<RecordTag> tags;
    for (const RegisteredFacts& plugin : registered_plugin_facts()) {
      for (std::string_view tag : plugin.facts.record_tags) tags.push_back({plugin.name, tag});
    }
    tags.insert(tags.end(), std::begin(kPassTags), std::end(kPassTags));
    return tags;
  }();
  return kTags;
}

bool is_word_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Row tags ("PG|") are words of their own: "DUMMY|" or "JPG|" is no row. Every other tag opens
// with "$" or "[".
bool is_row_tag(std::string_view tag) noexcept { return !tag.empty() && tag[0] != '$' && tag[0] != '['; }

}  // namespace

std::span<const RecordTag> record_tags() { return all_tags(); }

std::span<const CountMark> count_marks() {
  static const std::vector<CountMark> kMarks = [] {
    std::vector<CountMark> marks;
    for (const RegisteredFacts& plugin : registered_plugin_facts()) {
      if (!plugin.facts.count_mark.empty()) marks.push_back({plugin.name, plugin.facts.count_mark});
    }
    return marks;
  }();
  return kMarks;
}

bool holds_count_mark(std::string_view text, std::string_view mark) noexcept {
  if (mark.empty()) return false;
  // Searched by the mark's last byte (0x97 of " ×"): a search by its first would stop at every
  // blank.
  const std::size_t anchor = mark.size() - 1;
  const char* const base = text.data();
  for (std::size_t at = anchor; at + 1 < text.size();) {
    const void* hit = std::memchr(base + at, mark[anchor], text.size() - 1 - at);
    if (hit == nullptr) return false;
    const auto k = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (base[k + 1] >= '0' && base[k + 1] <= '9' && text.substr(k - anchor, mark.size()) == mark) return true;
    at = k + 1;
  }
  return false;
}

namespace {

// The bytes a search for the tags stops at: the "|" that ends a row or record tag, and the
// first two bytes of every other tag ("$PL", "[FUZZY_DUP]"). Every tag that a "|" ends has a
// capital or a digit right before it, so a "|" after anything else is passed over: tables,
// shell pipes, "git log --stat" lines and a line of nothing but bars would otherwise stop the
// search at each one. A "$" or "[" counts only with the byte that follows it in such a tag, for
// the same reason (a nested list, a run of dollar signs).
constexpr bool may_end_bar_tag(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
constexpr char kDollarTagNext = 'P';
constexpr char kBracketTagNext = 'F';
static_assert([] {
  for (const RecordTag& t : kPassTags) {
    const bool bar_tag = t.tag.size() >= 2 && t.tag.back() == '|' && may_end_bar_tag(t.tag[t.tag.size() - 2]) &&
                         t.tag.find('|') == t.tag.size() - 1;
    if (bar_tag) continue;
    if (t.tag.size() < 2 || !((t.tag[0] == '$' && t.tag[1] == kDollarTagNext) ||
                              (t.tag[0] == '[' && t.tag[1] == kBracketTagNext)))
      return false;
  }
  return true;
}());
static_assert(std::size(kPassTags) + kMaxPluginRecordTags <= 32, "one bit per tag in a 32-bit mask");

#if defined(__x86_64__)
// The places among the thirty-two from `from` where a stop stands, one bit each: each place is
// read with the byte before it and the one after it, so `from` is at least 1 and at most 33
// bytes before the end.
__attribute__((target("avx2"))) inline unsigned tag_stops32(const char* base, std::size_t from) noexcept {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + from));
  const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + from - 1));
  const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + from + 1));
  // A capital or a digit before: the byte less 'A' (or '0') is at most 25 (or 9), unsigned.
  const __m256i capital = _mm256_sub_epi8(before, _mm256_set1_epi8('A'));
  const __m256i digit = _mm256_sub_epi8(before, _mm256_set1_epi8('0'));
  const __m256i may_end =
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(capital, _mm256_set1_epi8(25)), capital),
                      _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit));
  const __m256i bar_stop = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('|')), may_end);
  const __m256i dollar_stop = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('$')),
                                               _mm256_cmpeq_epi8(after, _mm256_set1_epi8(kDollarTagNext)));
  const __m256i bracket_stop = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('[')),
                                                _mm256_cmpeq_epi8(after, _mm256_set1_epi8(kBracketTagNext)));
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_or_si256(bar_stop, _mm256_or_si256(dollar_stop, bracket_stop))));
}

// next_tag_stop's blocks where the processor has AVX2, from `at` (at least 1) while a block and
// the byte after it are in the text: the first stop, or n with `at` left at the first place not
// read. Sixty-four places are first only asked whether one of the three bytes stands there, as
// below; a block that holds one is then read with the bytes around each place, so that the bars
// after a blank or a small letter and the "[" of a progress line are passed over in that one
// step, not one by one.
__attribute__((target("avx2"))) std::size_t tag_stop_in_wide_blocks(const char* base, std::size_t n,
                                                                   std::size_t& at) noexcept {
  const __m256i bar = _mm256_set1_epi8('|');
  const __m256i dollar = _mm256_set1_epi8('$');
  const __m256i bracket = _mm256_set1_epi8('[');
  for (; at + 65 <= n; at += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + 32));
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, bar), _mm256_cmpeq_epi8(v0, dollar)),
                        _mm256_cmpeq_epi8(v0, bracket)),
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v1, bar), _mm256_cmpeq_epi8(v1, dollar)),
                        _mm256_cmpeq_epi8(v1, bracket)));
    if (_mm256_movemask_epi8(any) == 0) continue;
    if (const unsigned mask = tag_stops32(base, at); mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
    if (const unsigned mask = tag_stops32(base, at + 32); mask != 0)
      return at + 32 + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  for (; at + 33 <= n; at += 32) {
    if (const unsigned mask = tag_stops32(base, at); mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return n;
}
#endif

}  // namespace

// The first byte at or after `pos` where a tag may end or begin, or the end: one pass over the
// text finds every tag, where a search per kind of tag would read all of it once for each.
// Most of a text holds none of the three bytes a stop is made of ("|", "$", "["): sixty-four
// bytes at a time are only asked whether one of them stands there, and the bytes around one
// that does are read where it stands. The places are visited in order, so the first stop found
// is the first there is.
std::size_t next_tag_stop(std::string_view text, std::size_t pos) noexcept {
  const char* const base = text.data();
  const std::size_t n = text.size();
  const auto stops_at = [base, n](std::size_t at) {
    switch (base[at]) {
      case '|': return at > 0 && may_end_bar_tag(base[at - 1]);
      case '$': return at + 1 < n && base[at + 1] == kDollarTagNext;
      case '[': return at + 1 < n && base[at + 1] == kBracketTagNext;
      default: return false;
    }
  };
  if (pos >= n) return n;
#if defined(__x86_64__)
  if (pos + 33 <= n && cpu_has_avx2()) {
    // The first place has no byte before it in the text.
    if (pos == 0) {
      if (stops_at(0)) return 0;
      pos = 1;
    }
    if (const std::size_t stop = tag_stop_in_wide_blocks(base, n, pos); stop != n) return stop;
  }
#endif
#if defined(__SSE2__)
  const __m128i bar = _mm_set1_epi8('|');
  const __m128i dollar = _mm_set1_epi8('$');
  const __m128i bracket = _mm_set1_epi8('[');
  const auto marks16 = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    return _mm_or_si128(_mm_cmpeq_epi8(v, bar), _mm_or_si128(_mm_cmpeq_epi8(v, dollar), _mm_cmpeq_epi8(v, bracket)));
  };
  // The first stop among the sixteen bytes from `at`, or n.
  const auto first_stop16 = [&](std::size_t at) {
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(marks16(at)));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t k = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (stops_at(k)) return k;
    }
    return n;
  };
  for (; pos + 64 <= n; pos += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(marks16(pos), marks16(pos + 16)),
                                     _mm_or_si128(marks16(pos + 32), marks16(pos + 48)));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (std::size_t at = pos; at < pos + 64; at += 16) {
      const std::size_t k = first_stop16(at);
      if (k != n) return k;
    }
  }
  for (; pos + 16 <= n; pos += 16) {
    const std::size_t k = first_stop16(pos);
    if (k != n) return k;
  }
#endif
  while (pos < n && !stops_at(pos)) ++pos;
  return pos;
}

namespace {

// The tags `text` holds, one bit each by their place in the table.
std::uint32_t tags_in(std::string_view text) {
  const std::vector<RecordTag>& tags = all_tags();  // at most 32: the registry checks
  const std::size_t tag_count = tags.size();
  const std::uint32_t all = (tag_count == 32 ? 0u : (std::uint32_t{1} << tag_count)) - 1u;
  std::uint32_t found = 0;
  std::uint32_t bar_tags = 0;  // the tags whose first "|" ends them
  for (std::size_t i = 0; i < tag_count; ++i) {
    if (tags[i].tag.find('|') == tags[i].tag.size() - 1) bar_tags |= std::uint32_t{1} << i;
  }
  // The byte before the "|" of each such tag: most bars of a text (tables, pipes, a line of
  // nothing but bars) are passed over on it alone.
  bool last_byte[256] = {};
  for (std::size_t i = 0; i < tag_count; ++i) {
    if ((bar_tags >> i) & 1u)
      last_byte[static_cast<unsigned char>(tags[i].tag[tags[i].tag.size() - 2])] = true;
  }
  const char* const base = text.data();
  for (std::size_t at = next_tag_stop(text, 0); at < text.size() && found != all; at = next_tag_stop(text, at + 1)) {
    if (base[at] != '|') {
      // Every other tag is found where it starts.
      const std::string_view rest = text.substr(at);
      for (std::size_t i = 0; i < tag_count; ++i) {
        if (((bar_tags | found) >> i) & 1u) continue;
        if (rest.starts_with(tags[i].tag)) found |= std::uint32_t{1} << i;
      }
      continue;
    }
    if (at == 0 || !last_byte[static_cast<unsigned char>(base[at - 1])]) continue;
    const std::string_view before = text.substr(0, at + 1);
    for (std::size_t i = 0; i < tag_count; ++i) {
      const std::uint32_t bit = std::uint32_t{1} << i;
      if ((bar_tags & bit) == 0 || (found & bit) != 0) continue;
      const std::string_view tag = tags[i].tag;
      if (!before.ends_with(tag)) continue;
      const std::size_t start = at + 1 - tag.size();
      if (is_row_tag(tag) && start > 0 && is_word_byte(base[start - 1])) continue;
      found |= bit;
    }
  }
  return found;
}

// The count marks `text` holds, one bit each by their place in count_marks().
std::uint32_t marks_in(std::string_view text) {
  const std::span<const CountMark> marks = count_marks();
  std::uint32_t found = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (holds_count_mark(text, marks[i].mark)) found |= std::uint32_t{1} << i;
  }
  return found;
}

// Where an owner stands among the owners: the plugins in registry order, then the passes.
std::size_t rank_of(std::string_view owner) {
  const std::span<const RegisteredFacts> plugins = registered_plugin_facts();
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    if (plugins[i].name == owner) return i;
  }
  for (std::size_t i = 0; i < std::size(kPassTags); ++i) {
    if (kPassTags[i].owner == owner) return plugins.size() + i;
  }
  return SIZE_MAX;
}

std::vector<std::string_view> owners_of(std::uint32_t found, std::uint32_t marks_found) {
  const std::vector<RecordTag>& tags = all_tags();
  const std::size_t tag_count = tags.size();
  std::vector<std::string_view> owners;
  for (std::size_t i = 0; i < tag_count; ++i) {
    if (((found >> i) & 1u) == 0) continue;
    if (std::find(owners.begin(), owners.end(), tags[i].owner) == owners.end())
      owners.push_back(tags[i].owner);
  }
  if (marks_found == 0) return owners;
  const std::span<const CountMark> marks = count_marks();
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (((marks_found >> i) & 1u) == 0) continue;
    if (std::find(owners.begin(), owners.end(), marks[i].owner) == owners.end())
      owners.push_back(marks[i].owner);
  }
  std::stable_sort(owners.begin(), owners.end(),
                   [](std::string_view a, std::string_view b) { return rank_of(a) < rank_of(b); });
  return owners;
}

}  // namespace

std::vector<std::string_view> owners_of_literal_tags(std::string_view text) {
  return owners_of(tags_in(text), marks_in(text));
}

std::vector<std::string_view> owners_of_literal_tags(std::string_view text, WorkerPool& pool) {
  // Parts of at most about half a megabyte, on one thread too: the tag search and each count
  // mark's search then read a part in turn from the processor's cache, where over the whole of a
  // long text each would read it from memory again.
  constexpr std::size_t kCachedPartBytes = std::size_t{1} << 19;
  if (pool.thread_count() < 2 && text.size() < 2 * kCachedPartBytes) return owners_of_literal_tags(text);
  // No tag holds a line end, nor does a count mark with its digit, and a line start reads as the
  // start of a text (no word byte before it): each stands whole in one part, where the part's
  // own search finds it.
  const std::vector<std::string_view> parts =
      line_aligned_parts(text, std::max(pool.thread_count() * 4, text.size() / kCachedPartBytes));
  std::vector<std::uint32_t> found(parts.size(), 0);
  std::vector<std::uint32_t> marks(parts.size(), 0);
  pool.for_each_index(parts.size(), [&](std::size_t i) {
    found[i] = tags_in(parts[i]);
    marks[i] = marks_in(parts[i]);
  });
  std::uint32_t all = 0;
  for (std::uint32_t f : found) all |= f;
  std::uint32_t all_marks = 0;
  for (std::uint32_t m : marks) all_marks |= m;
  return owners_of(all, all_marks);
}

void LiteralTagSearch::read(std::string_view part) {
  tags_ |= tags_in(part);
  marks_ |= marks_in(part);
}

std::vector<std::string_view> LiteralTagSearch::owners() const { return owners_of(tags_, marks_); }

void note_literal_tags(Dictionary& dictionary, std::span<const std::string_view> owners) {
  if (owners.empty()) return;
  StringMap& table = dictionary.custom[std::string(kLiteralTagsTable)];
  for (std::string_view owner : owners) table.try_emplace(std::string(owner), std::string());
}

bool restore_passes_over(const Dictionary& dictionary, std::string_view owner) {
  const auto table =
      dictionary.custom.find(absl::string_view(kLiteralTagsTable.data(), kLiteralTagsTable.size()));
  if (table == dictionary.custom.end()) return false;
  return table->second.contains(absl::string_view(owner.data(), owner.size()));
}

}  // namespace vantrel
