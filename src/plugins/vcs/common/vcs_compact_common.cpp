/*
 * Shared machinery of the version-control compactors: parsers turn command output into VcsRecord
 * lists, print_record renders each record in one of five module styles, and run_parser joins the
 * printed lines and frames the result by its DriverEnd. The anchor helpers put the echoed command
 * line back in front of a compacted result, and cost_gate keeps a result only when it is shorter.
 * The remaining helpers read status rows, paths, authors and month-name dates for the module
 * parsers. The generic log and status parsers walk lines through for_each_tool_line and hand
 * records to the module's to_doc, which gives nothing for an empty list, so run_parser then
 * returns the input unchanged.
 */
#include "plugins/vcs/common/vcs_compact_common.hpp"

#include <fmt/format.h>

#include <array>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_compact {

namespace {

using unicode::trim;
using unicode::trim_start;

// ASCII letters only; bytes of multi-byte characters never count as letters here.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Removes every leading and every trailing double quote, not just one matched pair: "\"a b\"\""
// gives a b.
std::string_view trim_quotes(std::string_view t) {
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return t;
}

bool has_any_of(std::string_view t, std::string_view chars) { return t.find_first_of(chars) != std::string_view::npos; }

// A record with a code prints as "M src/a.c"; without one, only the path.
void print_code_path(const VcsRecord& r, std::string& out) {
  if (r.code) {
    out.push_back(*r.code);
    out.push_back(' ');
  }
  out += r.path;
}

}  // namespace

// Parsers hand their records here, so an empty list becomes no document and run_parser falls back
// to the input.
std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records, std::uint8_t kind) {
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), kind};
}

// Each record appends exactly one printed line, without its line feed; run_parser adds the line
// feeds.
void print_record(PrintStyle style, const VcsRecord& r, std::string& out) {
  const bool darcs_like = style == PrintStyle::P4Darcs;
  switch (r.tag) {
    case Tag::Section:
      // The Section payload is wrapped in brackets as it stands, in every style.
      out += "[" + r.text + "]";
      return;
    case Tag::Branch:
      out += darcs_like ? "branch: " : "BR:";
      out += r.text;
      return;
    case Tag::FileStatus:
      print_code_path(r, out);
      return;
    case Tag::Labeled:
      // A Labeled record ("modified", "a.c") prints "ST:modified a.c" for bzr, cvs and fossil,
      // "modified: a.c" for p4 and darcs, and "[modified] a.c" otherwise.
      if (style == PrintStyle::BzrCvsFossil) {
        out += "ST:" + r.label + " " + r.text;
      } else if (darcs_like) {
        out += r.label + ": " + r.text;
      } else {
        out += "[" + r.label + "] " + r.text;
      }
      return;
    case Tag::DiffFiles:
      out += "--- " + r.old_path + "\n+++ " + r.new_path;
      return;
    case Tag::Message:
      if (style == PrintStyle::Hg) out += "CM:";
      out += r.text;
      return;
    case Tag::Author:
      switch (style) {
        case PrintStyle::Git:
        case PrintStyle::Svn:
          // Git and svn keep only the mailbox name: "Author: A B <ab@host>" prints "OW:@ab". Hg
          // keeps the text with its label.
          out += "OW:@" + reduce_bracketed_author(r.text);
          return;
        case PrintStyle::Hg:
          out += "OW:" + r.text;
          return;
        case PrintStyle::P4Darcs:
          out += "au:" + strip_author_prefix(r.text);
          return;
        case PrintStyle::BzrCvsFossil:
          out += "OW:@" + strip_author_prefix(r.text);
          return;
      }
      return;
    case Tag::Date:
      switch (style) {
        case PrintStyle::Git:
          // Git dates still carry their "Date:" label, which normalize_month_date strips before
          // reordering.
          out += "DT:" + normalize_month_date(r.text, "Date:");
          return;
        case PrintStyle::Svn:
          out += "DT:" + normalize_month_date(r.text, "");
          return;
        case PrintStyle::Hg:
          out += "DT:" + r.text;
          return;
        case PrintStyle::P4Darcs:
        case PrintStyle::BzrCvsFossil:
          out += "Date: " + r.text;
          return;
      }
      return;
    case Tag::ChangeId:
      if (style == PrintStyle::Git) {
        out += "CH:";
        // Git change ids are cut to their first ten bytes; the other styles print the whole id.
        out += cut_bytes(r.text, 10);
      } else {
        out += darcs_like ? "commit " : "CH:";
        out += r.text;
      }
      return;
    case Tag::DiffStat:
    case Tag::Compact:
    case Tag::Change:
      out += r.text;
      return;
    case Tag::Raw:
      // Tag 12 is a commit in git, so the git style prints the commit's fields on one line,
      // "CH:<ten bytes of hash> OW:@author DT:date CM:message", with only the message trimmed.
      if (style == PrintStyle::Git) {
        out += "CH:";
        out += cut_bytes(r.text, 10);
        out += " OW:@" + r.author + " DT:" + r.date + " CM:";
        out += trim(r.message);
      } else {
        out += r.text;
      }
      return;
  }
}

std::string print_record(PrintStyle style, const VcsRecord& record) {
  std::string out;
  print_record(style, record, out);
  return out;
}

// A missing document returns the input as it came; otherwise every record is printed and followed
// by a line feed before the framing below.
std::string run_parser(const VcsParser& parser, std::string_view text, PrintStyle style, DriverEnd end) {
  std::optional<VcsDocument> doc = parser.parse(text);
  if (!doc) return std::string(text);
  std::string out;
  const std::string_view first = first_non_empty_line(text);
  // The header line goes in untrimmed, but the final trim removes its leading white space when it
  // is the first line of the output.
  if (end == DriverEnd::GitHeader) {
    out += first;
    out.push_back('\n');
  }
  for (const VcsRecord& r : doc->records) {
    print_record(style, r, out);
    out.push_back('\n');
  }
  std::string_view trimmed = trim(out);
  // A document whose records all print blank: BzrClean reports the anchor line with "ST:[CLEAN]",
  // every other end returns the input.
  if (trimmed.empty()) {
    if (end == DriverEnd::BzrClean) return std::string(anchor_line(text)) + "\nST:[CLEAN]";
    return std::string(text);
  }
  // With input "hg log\n..." and a result starting "CH:12", the result becomes "hg log\nCH:12...";
  // a result already starting with that line is left alone.
  if (end == DriverEnd::HgAnchor && !first.empty() && !trimmed.starts_with(first)) {
    std::string framed(first);
    framed.push_back('\n');
    framed += trimmed;
    return framed;
  }
  return std::string(trimmed);
}

// Returns the line untrimmed; anchor_line trims it.
std::string_view first_non_empty_line(std::string_view text) {
  for (const Line& line : Lines(text)) {
    if (!trim(line.text).empty()) return line.text;
  }
  return {};
}

std::string_view anchor_line(std::string_view text) { return trim(first_non_empty_line(text)); }

// Prefixes the anchor and a line feed, dropping the result's leading white space; an empty result
// or anchor, or a result already starting with the anchor, is returned as is. Anchor "svn status"
// with result "M a.c" gives "svn status\nM a.c".
std::string apply_anchor(std::string_view anchor, std::string result) {
  if (result.empty() || anchor.empty() || std::string_view(result).starts_with(anchor)) return result;
  std::string out(anchor);
  out.push_back('\n');
  out += trim_start(result);
  return out;
}

// A compactor that changed nothing returns its input, leading blank lines included, without a
// second anchor in front.
std::string apply_anchor_keep_unchanged(std::string_view input, std::string_view anchor, std::string result) {
  if (result == input) return result;
  return apply_anchor(anchor, std::move(result));
}

std::string anchor_guard(std::string_view text, const std::function<std::string(std::string_view)>& compactor) {
  return apply_anchor(anchor_line(text), compactor(text));
}

std::string anchor_guard_keep_unchanged(std::string_view text,
                                        const std::function<std::string(std::string_view)>& compactor) {
  return apply_anchor_keep_unchanged(text, anchor_line(text), compactor(text));
}

// A candidate of equal length loses, so ties keep the original output.
std::string cost_gate(std::string_view input, std::string candidate) {
  if (candidate.size() < input.size()) return candidate;
  return std::string(input);
}

// Empty or all-blank text gives the empty string, since the loop stops at the first empty word.
std::string collapse_inline_whitespace(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(text, pos); !w.empty(); w = next_white_space_word(text, pos)) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

// Only U+0020 is merged: "a   b" gives "a b", a leading run becomes one space, and tabs are
// copied.
std::string collapse_multi_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

// The cut goes back to the start of a character, so a multi-byte character straddling byte n is
// dropped, never split.
std::string_view cut_bytes(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  return text.substr(0, unicode::floor_char_boundary(text, n));
}

// Decodes one UTF-8 character per step; width is the matched character's byte length, 1 for a
// space and 2 for a no-break space U+00A0.
std::size_t find_white_space(std::string_view text, std::size_t& width) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (unicode::is_white_space(unicode::decode_utf8(text, pos))) {
      width = pos - at;
      return at;
    }
  }
  width = 0;
  return std::string_view::npos;
}

std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
  // An empty prefix would always match and remove nothing, so the loop below would never end.
  if (prefix.empty()) return text;
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// Checks run in order: rejections first (mail or URL, code punctuation, then bare domains for svn
// or bare dot-words for the others), then acceptances. "src/x" passes by its slash, "Cargo.lock"
// by its suffix, "a.c" as a dotted word with a letter; "README" and "1.2" fail.
bool looks_like_vcs_path(PathRules rules, std::string_view token) {
  const std::string_view t = trim_quotes(token);
  if (t.find('@') != std::string_view::npos) return false;
  if (t.starts_with("http://") || t.starts_with("https://")) return false;
  if (has_any_of(t, "();=<>")) return false;
  // Svn rejects a token that is exactly a domain such as ".com", any case; ".gitignore" still
  // passes below.
  if (rules == PathRules::Svn) {
    static constexpr std::array<std::string_view, 8> kDomains = {".com", ".org", ".net", ".io",
                                                                 ".edu", ".gov", ".mil", ".int"};
    const std::string lower = unicode::ascii_lowercase(t);
    for (std::string_view d : kDomains) {
      if (lower == d) return false;
    }
  } else if (t.starts_with('.') && !has_any_of(t, "/\\")) {
    bool dot_word = true;
    for (char c : t.substr(1)) {
      if (!is_ascii_alpha(c) && !unicode::is_ascii_digit(c) && c != '_') dot_word = false;
    }
    if (dot_word) return false;
  }
  if (has_any_of(t, "/\\")) return true;
  if (t.ends_with(".rs") || t.ends_with(".md") || t.ends_with(".lock")) return true;
  if (rules == PathRules::DotWord && t.ends_with(".txt")) return true;
  if (t.find(' ') == std::string_view::npos && t.find('.') != std::string_view::npos) {
    for (char c : t) {
      if (is_ascii_alpha(c)) return true;
    }
  }
  return t.starts_with('.');
}

// Git accepts any token with a slash or backslash and otherwise only the suffixes .rs, .md and
// .txt in any case: "lib.RS" passes, "a.c" does not.
bool git_looks_like_vcs_path(std::string_view token) {
  if (token.empty()) return false;
  if (has_any_of(token, "/\\")) return true;
  if (token.size() < 3) return false;
  const std::string lower = unicode::ascii_lowercase(token);
  const std::string_view l = lower;
  return l.ends_with(".rs") || l.ends_with(".md") || (l.size() > 3 && l.ends_with(".txt"));
}

std::optional<std::pair<char, std::string>> parse_two_column_status(std::string_view line, std::size_t min_len,
                                                                    bool (*path_test)(std::string_view)) {
  const std::string_view t = trim(line);
  // min_len of at least 2 keeps t[1] below in range.
  if (t.size() < min_len) return std::nullopt;
  // The code is one status letter; a line that starts with any other character (a byte of a
  // multi-byte character above all) is not a status row.
  if (static_cast<unsigned char>(t[0]) >= 0x80) return std::nullopt;
  // The three-column form is tried first: "MM src/a.rs" and "M  src/a.rs" both give code 'M' and
  // path "src/a.rs". If that path fails the test, the two-column form "M src/a.rs" is tried.
  if (t.size() >= 4 && t[2] == ' ') {
    std::string_view path = trim(t.substr(3));
    if (path_test(path)) return std::make_pair(t[0], std::string(path));
  }
  if (t[1] == ' ') {
    std::string_view path = trim(t.substr(2));
    if (path_test(path)) return std::make_pair(t[0], std::string(path));
  }
  return std::nullopt;
}

// The code must be the line's first bytes: an indented line has its white space at position 0 and
// is rejected.
std::optional<std::pair<char, std::string>> parse_code_token_status(std::string_view line, bool rc_digits) {
  std::size_t width = 0;
  const std::size_t ws = find_white_space(line, width);
  if (ws == std::string_view::npos || ws == 0) return std::nullopt;
  const std::string_view code = line.substr(0, ws);
  const std::string_view path = trim_start(line.substr(ws + width));
  if (path.empty()) return std::nullopt;
  static constexpr std::string_view kCodes = "?ACDIMR~!";
  const auto in_set = [](char c) { return kCodes.find(c) != std::string_view::npos; };
  bool ok = false;
  // One or two code characters, each from the set: "?", "AM" and "!" pass, "MX" does not.
  if (code.size() <= 2) {
    ok = true;
    for (char c : code) ok = ok && in_set(c);
  }
  // With rc_digits, a rename or copy score passes: "R087 a.c" gives ('R', "a.c"). The code
  // returned is always the first byte.
  if (!ok && rc_digits && code.size() >= 2 && (code[0] == 'R' || code[0] == 'C') && is_ascii_digits(code.substr(1))) {
    ok = true;
  }
  if (!ok) return std::nullopt;
  return std::make_pair(code[0], std::string(path));
}

// Blank parts are skipped without leaving empty separators: {"a", "  ", "b"} gives "a | b";
// all-blank parts add no record.
void push_compact_raw_line(std::vector<VcsRecord>& records, std::vector<std::string> parts) {
  std::string joined;
  bool any = false;
  for (std::string& p : parts) {
    if (trim(p).empty()) continue;
    if (any) joined += " | ";
    joined += p;
    any = true;
  }
  if (any) records.push_back(VcsRecord::of(Tag::Compact, std::move(joined)));
}

std::string reduce_bracketed_author(std::string_view text) {
  // "Author: Author: x" is as much a repeated label as "Author:Author: x".
  std::string_view t = trim(text);
  while (t.starts_with("Author:")) t = trim(t.substr(7));
  // The first '<' and first '>' are used; "<ab@host>" yields "ab", and brackets without '@' yield
  // their whole content.
  const std::size_t open = t.find('<');
  const std::size_t close = t.find('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    std::string_view inner = t.substr(open + 1, close - open - 1);
    const std::size_t at = inner.find('@');
    if (at != std::string_view::npos) inner = inner.substr(0, at);
    return std::string(inner);
  }
  return std::string(t);
}

std::string strip_author_prefix(std::string_view text) {
  // Only back-to-back labels are removed: "Author: Author: x" loses the first label and gives
  // "Author: x".
  return std::string(trim(strip_repeated_prefix(text, "Author:")));
}

std::optional<int> month_number(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (token == kMonths[i]) return static_cast<int>(i + 1);
  }
  return std::nullopt;
}

bool is_weekday_name(std::string_view token) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  for (std::string_view d : kDays) {
    if (token == d) return true;
  }
  return false;
}

bool is_four_digit_year(std::string_view token) { return token.size() == 4 && is_ascii_digits(token); }

// Only shape is checked: "99:99:99" passes.
bool is_clock_time(std::string_view token) {
  return token.size() == 8 && token[2] == ':' && token[5] == ':' && is_ascii_digits(token.substr(0, 2)) &&
         is_ascii_digits(token.substr(3, 2)) && is_ascii_digits(token.substr(6, 2));
}

// The weekday word is optional, so five words are needed with or without it. The zone word is not
// read: "Mon Jan 15 10:30:00 2024 +0100" gives "2024-01-15 10:30:00". The day is not
// range-checked.
std::optional<std::string> month_name_date(std::string_view value) {
  const std::vector<std::string_view> words = white_space_words(value);
  if (words.size() < 5) return std::nullopt;
  const std::size_t m = is_weekday_name(words[0]) ? 1 : 0;
  // Five words make this true only when the weekday is present and the year would be past the end.
  if (m + 3 >= words.size()) return std::nullopt;
  const auto month = month_number(words[m]);
  const auto day = parse_decimal<std::uint32_t>(words[m + 1]);
  if (!month || !day || !is_clock_time(words[m + 2]) || !is_four_digit_year(words[m + 3])) {
    return std::nullopt;
  }
  return fmt::format("{}-{:02}-{:02} {}", words[m + 3], *month, *day, words[m + 2]);
}

// Unlike month_name_date this never fails: under five words the trimmed text is returned, and the
// word layout is assumed from whether the first word is a month.
std::string normalize_month_date(std::string_view text, std::string_view skip_prefix) {
  const std::string_view t = trim(strip_repeated_prefix(text, skip_prefix));
  const std::vector<std::string_view> words = white_space_words(t);
  if (words.size() < 5) return std::string(t);
  // A first word that is not a month is taken as the weekday. "Date:   Mon Jan 15 10:30:00 2024
  // +0100" gives "2024-01-15 10:30:00".
  const std::size_t start = month_number(words[0]) ? 0 : 1;
  const std::string_view month_word = words[start];
  std::string_view day = words[start + 1];
  const std::string_view time = words[start + 2];
  const std::string_view year = words[start + 3];
  const auto m = month_number(month_word);
  // An unknown month word is printed as it stands in the month position.
  const std::string month = m ? fmt::format("{:02}", *m) : std::string(month_word);
  while (!day.empty() && day.back() == ',') day.remove_suffix(1);
  return fmt::format("{}-{}-{:0>2} {}", year, month, day, time);
}

}  // namespace vantrel::plugins::vcs_compact

namespace vantrel::plugins::vcs_compact {

namespace {

// The generic parsers' lines: every trailing "\r" dropped, then trimmed; blank lines skipped.
template <typename Fn>
void for_each_tool_line(std::string_view text, const std::vector<std::string_view>& prefixes, Fn&& fn) {
  // raw keeps its leading indentation, which the log parser reads to find message lines; t is the
  // trimmed line the readers match.
  for (const Line& line : Lines(text)) {
    std::string_view raw = line.text;
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view t = unicode::trim(raw);
    if (t.empty()) continue;
    const std::string lower = unicode::ascii_lowercase(t);
    bool echoed = false;
    // Prefixes are matched against the lower-cased line, so they must themselves be lower-case to
    // match.
    for (std::string_view p : prefixes) echoed = echoed || std::string_view(lower).starts_with(p);
    fn(raw, t, std::string_view(lower), echoed);
  }
}

bool is_path_line(const GenericReaders& readers, std::string_view t) {
  // A line with a colon is never a path here, and neither is one over 219 bytes; such lines fall
  // through to other records.
  return readers.path_test(t) && t.find(':') == std::string_view::npos && t.size() <= 219;
}

}  // namespace

// The match is case-insensitive, but the path is cut from the original line, keeping its case:
// "Modified: Src/A.c" gives ('M', "Src/A.c").
std::optional<std::pair<char, std::string>> parse_status_word_and_path(std::string_view line) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kWords = {
      {{"modified:", 'M'}, {"added:", 'A'}, {"removed:", 'D'}, {"deleted:", 'D'}, {"renamed:", 'R'}}};
  const std::string lower = unicode::ascii_lowercase(line);
  for (const auto& [word, code] : kWords) {
    if (!std::string_view(lower).starts_with(word)) continue;
    const std::string_view path = unicode::trim(line.substr(word.size()));
    // A status word with nothing after it is not a row; no other word can match the same line.
    if (!path.empty()) return std::make_pair(code, std::string(path));
  }
  return std::nullopt;
}

// Case-sensitive "hunk ": "hunk ./src/a.hs 12" gives a code-less FileStatus for "./src/a.hs";
// without a later blank the whole rest is the path.
std::optional<VcsRecord> parse_darcs_hunk_record(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (!t.starts_with("hunk ")) return std::nullopt;
  const std::string_view rest = unicode::trim_start(t.substr(5));
  if (rest.empty()) return std::nullopt;
  std::size_t width = 0;
  const std::size_t ws = find_white_space(rest, width);
  return VcsRecord::file_status(std::nullopt, std::string(ws == std::string_view::npos ? rest : rest.substr(0, ws)));
}

std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text, const std::vector<std::string_view>& prefixes,
                                                      const GenericReaders& readers) {
  std::vector<VcsRecord> records;
  for_each_tool_line(text, prefixes, [&](std::string_view raw, std::string_view t, std::string_view lower, bool echoed) {
    // Rules of three or more '-' or '=' characters, in any mix, are dropped, as is the echoed
    // command line.
    if (t.size() >= 3 && t.find_first_not_of("-=") == std::string_view::npos) return;
    if (echoed) return;
    // Label tests come before the indentation test, so an indented "Author:" line is still an
    // author. The label stays in the text; printing strips "Author:" only.
    if (lower.starts_with("author:") || lower.starts_with("committer:") || lower.starts_with("user:")) {
      records.push_back(VcsRecord::of(Tag::Author, std::string(t)));
    } else if (lower.starts_with("date:") || lower.starts_with("timestamp:")) {
      // The label found above ends in a colon and lower-casing keeps byte positions, so find(':')
      // never misses here; only the text after it is kept.
      records.push_back(VcsRecord::of(Tag::Date, std::string(unicode::trim(t.substr(t.find(':') + 1)))));
    } else if (raw.starts_with("    ") || raw.starts_with('\t')) {
      records.push_back(VcsRecord::of(Tag::Message, std::string(t)));
    } else if (is_path_line(readers, t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::of(Tag::Raw, std::string(t)));
    }
  });
  // Kind 1, log or operation, though no driver reads it.
  return readers.to_doc(std::move(records), 1);
}

std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                         const std::vector<std::string_view>& prefixes,
                                                         const GenericReaders& readers) {
  std::vector<VcsRecord> records;
  for_each_tool_line(text, prefixes, [&](std::string_view, std::string_view t, std::string_view, bool echoed) {
    if (echoed) return;
    // Readers are tried in a fixed order: code-and-path rows, status words, darcs hunks when a
    // hunk reader is set, bare paths, and finally a Raw line; the first match wins.
    if (auto p = readers.status_path(t)) {
      records.push_back(VcsRecord::file_status(p->first, std::move(p->second)));
    } else if (auto w = readers.status_word(t)) {
      records.push_back(VcsRecord::file_status(w->first, std::move(w->second)));
    } else if (auto h = readers.hunk ? readers.hunk(t) : std::nullopt) {
      records.push_back(std::move(*h));
    } else if (is_path_line(readers, t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::of(Tag::Raw, std::string(t)));
    }
  });
  // Kind 0, status-like; an empty record list still gives no document through to_doc.
  return readers.to_doc(std::move(records), 0);
}

}  // namespace vantrel::plugins::vcs_compact
