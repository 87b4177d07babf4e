#include "core/compression/record_tags.hpp"

#include <absl/strings/string_view.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

// Row tags are words of their own; "DUMMY|" or "JPG|" is no row.
constexpr std::string_view kRowTags[] = {"PG|", "MY|"};

constexpr RecordTag kTags[] = {
    {"json", "$JSON|"},
    {"json", "$JK|"},
    {"json", "$J|"},
    {"yaml", "$YAML|"},
    {"toml_ini", "$TOML|"},
    {"web_log", "$W|"},
    {"smart_code", "$CODE|"},
    {"db_log", "PG|"},
    {"db_log", "MY|"},
    {"syslog", "$SYS|"},
    {"syslog", "$SYP|"},
    {"syslog", "$SY5|"},
    {"java_stack", "$JST|"},
    {"java_stack", "$JEX|"},
    {"java_stack", "$JCB|"},
    {"node_error", "$ND|"},
    {"python_traceback", "$PY|"},
    {"xcode_log", "$XC|"},
    {kPipelinePrefixPass, "$PL"},
    {kLineTemplatePass, "$L|"},
    {kFuzzyDuplicatePass, "[FUZZY_DUP]"},
};
constexpr std::size_t kTagCount = std::size(kTags);
static_assert(kTagCount <= 32);

bool is_word_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_row_tag(std::string_view tag) noexcept {
  return std::find(std::begin(kRowTags), std::end(kRowTags), tag) != std::end(kRowTags);
}

}  // namespace

std::span<const RecordTag> record_tags() { return kTags; }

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
  for (const RecordTag& t : kTags) {
    const bool bar_tag = t.tag.find('|') == t.tag.size() - 1;
    if (bar_tag ? t.tag.size() < 2 || !may_end_bar_tag(t.tag[t.tag.size() - 2])
                : t.tag.size() < 2 || !((t.tag[0] == '$' && t.tag[1] == kDollarTagNext) ||
                                        (t.tag[0] == '[' && t.tag[1] == kBracketTagNext)))
      return false;
  }
  return true;
}());

// The first byte at or after `pos` where a tag may end or begin, or the end: one pass over the
// text finds every tag, where a search per kind of tag would read all of it once for each.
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
  if (pos == 0 && n > 0 && stops_at(0)) return 0;
  pos = std::max<std::size_t>(pos, 1);
#if defined(__SSE2__)
  const __m128i bar = _mm_set1_epi8('|');
  const __m128i dollar = _mm_set1_epi8('$');
  const __m128i bracket = _mm_set1_epi8('[');
  const __m128i dollar_next = _mm_set1_epi8(kDollarTagNext);
  const __m128i bracket_next = _mm_set1_epi8(kBracketTagNext);
  // Signed compares: a byte above 0x7f reads as negative and falls in neither range.
  const auto in_range = [](__m128i v, char lo, char hi) {
    return _mm_andnot_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(lo)), _mm_cmpgt_epi8(v, _mm_set1_epi8(hi))),
                            _mm_set1_epi8(-1));
  };
  for (; pos + 17 <= n; pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos - 1));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos + 1));
    const __m128i bars = _mm_and_si128(_mm_cmpeq_epi8(v, bar),
                                       _mm_or_si128(in_range(before, 'A', 'Z'), in_range(before, '0', '9')));
    const __m128i dollars = _mm_and_si128(_mm_cmpeq_epi8(v, dollar), _mm_cmpeq_epi8(next, dollar_next));
    const __m128i brackets = _mm_and_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(next, bracket_next));
    const int mask = _mm_movemask_epi8(_mm_or_si128(bars, _mm_or_si128(dollars, brackets)));
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (pos < n && !stops_at(pos)) ++pos;
  return std::min(pos, n);
}

}  // namespace

std::vector<std::string_view> owners_of_literal_tags(std::string_view text) {
  constexpr std::uint32_t kAll = (kTagCount == 32 ? 0u : (std::uint32_t{1} << kTagCount)) - 1u;
  std::uint32_t found = 0;
  std::uint32_t bar_tags = 0;  // the tags whose first "|" ends them
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if (kTags[i].tag.find('|') == kTags[i].tag.size() - 1) bar_tags |= std::uint32_t{1} << i;
  }
  // The byte before the "|" of each such tag: most bars of a text (tables, pipes, a line of
  // nothing but bars) are passed over on it alone.
  bool last_byte[256] = {};
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if ((bar_tags >> i) & 1u)
      last_byte[static_cast<unsigned char>(kTags[i].tag[kTags[i].tag.size() - 2])] = true;
  }
  const char* const base = text.data();
  for (std::size_t at = next_tag_stop(text, 0); at < text.size() && found != kAll; at = next_tag_stop(text, at + 1)) {
    if (base[at] != '|') {
      // Every other tag is found where it starts.
      const std::string_view rest = text.substr(at);
      for (std::size_t i = 0; i < kTagCount; ++i) {
        if (((bar_tags | found) >> i) & 1u) continue;
        if (rest.starts_with(kTags[i].tag)) found |= std::uint32_t{1} << i;
      }
      continue;
    }
    if (at == 0 || !last_byte[static_cast<unsigned char>(base[at - 1])]) continue;
    const std::string_view before = text.substr(0, at + 1);
    for (std::size_t i = 0; i < kTagCount; ++i) {
      const std::uint32_t bit = std::uint32_t{1} << i;
      if ((bar_tags & bit) == 0 || (found & bit) != 0) continue;
      const std::string_view tag = kTags[i].tag;
      if (!before.ends_with(tag)) continue;
      const std::size_t start = at + 1 - tag.size();
      if (is_row_tag(tag) && start > 0 && is_word_byte(base[start - 1])) continue;
      found |= bit;
    }
  }
  std::vector<std::string_view> owners;
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if (((found >> i) & 1u) == 0) continue;
    if (std::find(owners.begin(), owners.end(), kTags[i].owner) == owners.end())
      owners.push_back(kTags[i].owner);
  }
  return owners;
}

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
