/*
 * Decides whether a slice is SQL and rewrites it lossily. detect runs a cheap scan for the
 * statement words first, confirms a whole-word match with SQL_HEAD_RE, and then scores how dense
 * the keywords are. compress stores the text that rewrite produces: secrets are redacted when
 * enabled, long INSERT value lists are cut to their byte count, and literals are masked when
 * enabled and the text is long enough. decompress hands the stored text back as it is.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/privacy_plugin/types.hpp"
#include "plugins/sql_plugin/types.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kMaskMinBytes = 51;

// The statement words of SQL_HEAD_RE without their word boundaries: a slice holding none of them
// cannot match it, and most slices are ruled out by this one scan.
constexpr std::string_view kSqlHeadWords[] = {"select", "insert", "update",   "delete", "create",
                                              "drop",   "alter",  "truncate", "merge",  "replace"};

const AhoCorasick& SQL_HEAD_AC() {
  static const AhoCorasick ac(kSqlHeadWords, AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether the upper-cased text holds "INSERT". Full case mapping turns a few non-ASCII letters
// into ASCII ones (dotless i, long s, the "st" ligatures), so such text is mapped before looking.
bool mentions_insert(std::string_view text) {
  if (unicode::contains_ascii_ci(text, "insert")) return true;
  return has_non_ascii(text) && unicode::to_upper(text).find("INSERT") != std::string::npos;
}

}  // namespace

const Regex& SQL_HEAD_RE() {
  return VT_REGEX(R"((?i)\b(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|TRUNCATE|MERGE|REPLACE)\b)");
}

const Regex& SQL_KEYWORDS_RE() {
  return VT_REGEX(
      R"((?i)\b(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|TRUNCATE|MERGE|REPLACE|FROM|WHERE|JOIN|GROUP\s+BY|ORDER\s+BY|HAVING|LIMIT|OFFSET|UNION|ALL|EXISTS|IN|BETWEEN|LIKE|IS\s+NULL|IS\s+NOT\s+NULL)\b)");
}

const Regex& INSERT_VALUES_RE() { return VT_REGEX(R"((?i)(VALUES\s*)\((?P<vals>.*)\))"); }
const Regex& STR_LITERAL_RE() { return VT_REGEX(R"('(?:''|[^'])*')"); }
const Regex& NUM_LITERAL_RE() { return VT_REGEX(R"(\b\d+(\.\d+)?\b)"); }
const Regex& NUM_NORM_RE() { return VT_REGEX(R"(\b\d+\b)"); }
const Regex& STR_NORM_RE() { return VT_REGEX(R"('.*?')"); }

std::span<const std::string_view> SqlPlugin::detect_words() const { return kSqlHeadWords; }

std::pair<bool, float> SqlPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  const std::size_t len = text.size();
  // The len == 0 test keeps the division below defined even when min_detect_len is zero.
  if (len < min_detect_len || len == 0) return {false, 0.0f};
  // The substring scan runs first, and the pattern then demands word boundaries, so "selected"
  // passes the scan but not the pattern.
  if (!SQL_HEAD_AC().is_match(text) || !SQL_HEAD_RE().is_match(text)) return {false, 0.0f};
  std::size_t k = 0;
  auto it = SQL_KEYWORDS_RE().find_iter(text);
  while (it.next()) ++k;
  if (k == 0) return {false, 0.0f};
  // This is keywords per 15 bytes, capped: 4 keywords in 30 bytes give 2.0, which is cut to 0.95.
  const float c = std::min(15.0f * static_cast<float>(k) / static_cast<float>(len), 0.95f);
  // A single keyword must be dense to count.
  if (k == 1 && c <= 0.25f) return {false, c};
  // One keyword in 40 bytes scores 0.375 and passes, then is lifted to the 0.4 floor. One keyword
  // in 60 bytes scores exactly 0.25 and is refused.
  return {true, std::max(c, 0.4f)};
}

void SqlPlugin::truncate_insert_values(const Captures& caps, std::string& out) const {
  const std::string_view vals = caps.name("vals").value_or(std::string_view{});
  // Group 1 keeps "VALUES" and its spacing, and the list becomes its size, as in "VALUES (... 5000
  // bytes truncated ...)". Lists no longer than the limit are copied back whole.
  if (vals.size() > max_values_bytes) {
    fmt::format_to(std::back_inserter(out), "{}(... {} bytes truncated ...)", caps.get(1).value_or(""),
                   vals.size());
  } else {
    out.append(caps.str());
  }
}

std::string SqlPlugin::rewrite(std::string_view input) const {
  std::string text = redact_secrets ? BUILTIN_REDACTOR().redact_text(input) : std::string(input);
  // The VALUES pattern runs only when INSERT appears, which spares the regex pass on other
  // statements.
  if (mentions_insert(text)) {
    text = INSERT_VALUES_RE().replace_all_with(
        text, [&](const Captures& caps, std::string& out) { truncate_insert_values(caps, out); });
  }
  if (mask_literals && text.size() >= kMaskMinBytes) {
    // Strings are masked before numbers, so digits inside a string vanish with it rather than each
    // becoming "?".
    text = STR_LITERAL_RE().replace_all(text, "'?'");
    text = NUM_LITERAL_RE().replace_all(text, "?");
  }
  return text;
}

CompressResult SqlPlugin::compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                                   Arena& arena) const {
  (void)engine;
  (void)dedup;
  CompressResult result;
  // The rewritten string is copied into the arena, and the token borrows that copy.
  result.tokens.push_back(Token::make_text(CowStr::borrowed(arena_copy(arena, rewrite(slice.view())))));
  result.plugin = std::string(kName);
  return result;
}

std::string SqlPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  (void)dictionary;
  // There is nothing to restore, because the rewrite keeps no record of what it removed.
  return text;
}

std::string SqlPlugin::normalize(std::string_view text) const {
  // Numbers are replaced first. The lazy quote pattern then pairs each quote with the next one, so
  // 'a' and 'b' become two masks instead of one.
  const std::string numbers = NUM_NORM_RE().replace_all(text, "?");
  return STR_NORM_RE().replace_all(numbers, "'?'");
}

}  // namespace vantrel::plugins
