#include "core/compression/record_tags.hpp"

#include <absl/strings/string_view.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utils/byte_search.hpp"

namespace vantrel {

namespace {

// Row tags are words of their own; "DUMMY|" or "JPG|" is no row.
constexpr std::string_view kRowTags[] = {"PG|", "MY|"};

constexpr RecordTag kTags[] = {
    {"json", "$JSON|"},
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

constexpr bool is_capital_or_digit(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Every tag ending at its first "|" has a capital or a digit before it: the search for those
// "|" passes over the others (a table's bars, a diffstat's, a shell pipe after a blank).
constexpr bool bar_tags_end_in_capitals() {
  for (const RecordTag& t : kTags) {
    if (t.tag.find('|') != t.tag.size() - 1) continue;
    if (t.tag.size() < 2 || !is_capital_or_digit(t.tag[t.tag.size() - 2])) return false;
  }
  return true;
}
static_assert(bar_tags_end_in_capitals());

// The first "|" at or after `from` with a capital or a digit before it, or npos.
std::size_t next_tag_bar(std::string_view text, std::size_t from) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = std::max<std::size_t>(from, 1);
#if defined(__SSE2__)
  // Sixteen positions at a time, each with the byte before it. A range test by a signed
  // compare: the range moved to the bottom of the signed bytes.
  auto in_range = [](__m128i v, char lo, int count) {
    const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - lo)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(count - 128)));
  };
  const __m128i bar = _mm_set1_epi8('|');
  for (; i + 16 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
    const __m128i marked = _mm_or_si128(in_range(before, 'A', 26), in_range(before, '0', 10));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, bar), marked)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '|' && is_capital_or_digit(p[i - 1])) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::span<const RecordTag> record_tags() { return kTags; }

std::vector<std::string_view> owners_of_literal_tags(std::string_view text) {
  std::uint32_t found = 0;
  std::uint32_t bar_tags = 0;  // the tags whose first "|" ends them: one search for "|" finds them all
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
  for (std::size_t pos = 0; pos < text.size() && (found & bar_tags) != bar_tags;) {
    const std::size_t bar = next_tag_bar(text, pos);
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
    if (bar == 0 || !last_byte[static_cast<unsigned char>(base[bar - 1])]) continue;
    const std::string_view before = text.substr(0, pos);
    for (std::size_t i = 0; i < kTagCount; ++i) {
      const std::uint32_t bit = std::uint32_t{1} << i;
      if ((bar_tags & bit) == 0 || (found & bit) != 0) continue;
      const std::string_view tag = kTags[i].tag;
      if (!before.ends_with(tag)) continue;
      const std::size_t start = pos - tag.size();
      if (is_row_tag(tag) && start > 0 && is_word_byte(base[start - 1])) continue;
      found |= bit;
    }
  }
  for (std::size_t i = 0; i < kTagCount; ++i) {
    if ((bar_tags >> i) & 1u) continue;
    // By its first and last bytes: a search by the first alone ("$", "[") would stop at every
    // variable of a shell transcript or every "[bot]" of a log.
    const std::string_view tag = kTags[i].tag;
    if (find_by_two_bytes(text, tag, 0, tag.size() - 1) != std::string_view::npos) found |= std::uint32_t{1} << i;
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
