// The version-control plugin's own output-kind detectors.

#include "plugins/vcs/detectors.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "core/utils/text_memo.hpp"
#include "plugins/vcs/command_line.hpp"
#include "plugins/vcs/path_tests.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

using Prefixes = std::initializer_list<std::string_view>;

constexpr std::array<std::string_view, 5> kP4InfoPrefixes{
    "User name:", "Client name:", "Client root:", "Server address:", "Server version:"};
constexpr std::array<std::string_view, 5> kSvnInfoPrefixes{
    "Path:", "URL:", "Repository Root:", "Revision:", "Node Kind:"};
constexpr std::array<std::string_view, 3> kBzrStatusPrefixes{"modified:", "added:", "removed:"};
constexpr std::array<std::string_view, 4> kFossilStatusPrefixes{"ADDED", "EDITED", "DELETED", "MISSING"};
constexpr std::array<std::string_view, 3> kDarcsStatusPrefixes{"A ", "M ", "R "};

// The phrases are given in lower case; the text is compared with ASCII case ignored, which is
// what searching a lower-cased copy would give, without the copy.
bool has_phrase(std::string_view text, std::initializer_list<std::string_view> lower_phrases) {
  return contains_any_ascii_ci(text, lower_phrases);
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

template <typename Pred>
bool any_line(std::string_view text, Pred&& pred) {
  return for_each_line(text, [&](std::string_view line) { return static_cast<bool>(pred(line)); });
}

bool starts_with_any(std::string_view s, Prefixes prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

// Some line start begins with one of `prefixes`.
bool any_line_start_begins(std::string_view text, Prefixes prefixes) {
  return any_line(
      text, [&](std::string_view line) { return starts_with_any(unicode::trim_start(line), prefixes); });
}

// Some line start, ASCII-lower-cased, begins with `lower_prefix`.
bool any_line_start_begins_ci(std::string_view text, std::string_view lower_prefix) {
  return any_line(text, [&](std::string_view line) {
    return starts_with_ascii_ci(unicode::trim_start(line), lower_prefix);
  });
}

std::string_view without_trailing_crs(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_hex_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Some line, trailing carriage returns removed and trimmed, is a name-status line.
bool any_name_status_line(std::string_view text) {
  return any_line(text, [](std::string_view line) {
    return looks_like_git_name_status_line(unicode::trim(without_trailing_crs(line)));
  });
}

// "2024-01-31": three parts of 4, 2 and 2 digits.
bool is_iso_date(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && all_ascii_digits(s.substr(0, 4)) &&
         all_ascii_digits(s.substr(5, 2)) && all_ascii_digits(s.substr(8, 2));
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (unicode::is_white_space(unicode::decode_utf8(s, i))) return true;
  }
  return false;
}

// --- git output read by its own shape ----------------------------------------------------------

// The header lines of a commit in `git log`'s default and fuller forms.
const Regex& GIT_COMMIT_LINE_RE() { return VT_REGEX(R"(^commit [0-9a-f]{7,64}(?: \(.*\))?$)"); }
const Regex& GIT_HEADER_LINE_RE() {
  return VT_REGEX(
      R"(^(?:Merge:(?: [0-9a-f]{7,64}){2,}|(?:Author|Commit): +[^<>]*<[^<>]*>|(?:AuthorDate|CommitDate): +\S.*|)"
      R"(Date: +(?:[A-Z][a-z]{2} [A-Z][a-z]{2} \d{1,2} \d{2}:\d{2}:\d{2} \d{4}|)"
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) [+-]\d{4})$)");
}
// The headings of `git status`, each a whole line.
const Regex& GIT_STATUS_HEADING_RE() {
  return VT_REGEX(
      R"(^(?:On branch \S+|HEAD detached (?:at|from) \S+|Not currently on any branch\.|)"
      R"(Changes to be committed:|Changes not staged for commit:|Untracked files:|Unmerged paths:|Ignored files:)$)");
}
// "c854ff7e (Ada Lovelace 2024-01-31 10:00:00 +0000  12) code", with the file name after the
// hash when blame follows renames.
const Regex& GIT_BLAME_LINE_RE() {
  return VT_REGEX(
      R"(^\^?[0-9a-f]{7,40} (?:[^\s(][^(]* )?\(.*? \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{4} +\d+\)(?: |$))");
}
const Regex& GIT_STAT_LINE_RE() { return VT_REGEX(R"(^ \S.* +\| +(?:\d+(?: [+-]*)?|Bin .*)$)"); }

// Whether the line is white space only, as unicode::trim tells it. Detection asks this of every
// line it reads: ASCII white space is passed over here, and only a line that goes on with a
// byte beyond ASCII needs the Unicode reading.
__attribute__((always_inline)) inline bool is_blank(std::string_view line) noexcept {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    return c >= 0x80 && unicode::trim(line.substr(i)).empty();
  }
  return true;
}

// Every non-blank line of the text passes `pred`.
template <typename Pred>
bool every_line(std::string_view text, Pred&& pred) {
  return !for_each_line(text, [&](std::string_view line) {
    line = without_trailing_crs(line);
    return !is_blank(line) && !pred(line);
  });
}

// " M src/a.c", "?? notes.txt", "R  old -> new": two status columns, not both blank, a blank
// and the path.
bool is_status_code(char c) {
  switch (c) {
    case ' ':
    case 'M':
    case 'T':
    case 'A':
    case 'D':
    case 'R':
    case 'C':
    case 'U':
    case '?':
    case '!':
      return true;
    default:
      return false;
  }
}

bool is_short_status_line(std::string_view line) {
  return line.size() > 3 && is_status_code(line[0]) && is_status_code(line[1]) &&
         (line[0] != ' ' || line[1] != ' ') && line[2] == ' ' && line[3] != ' ';
}

__attribute__((always_inline)) inline bool is_ascii(std::string_view s) {
  // Every byte folded into one, without a test per byte; the last block is read once more,
  // ending at the text's end, for the bytes after the last whole block (a byte read twice
  // answers the same).
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  const char* const p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  // A stat line or a diffstat's rest runs to sixty bytes and far more: sixteen at a time.
  if (n >= 16) {
    __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    }
    return _mm_movemask_epi8(any) == 0;
  }
#endif
  if (n >= 8) {
    std::uint64_t any = 0;
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, sizeof w);
      any |= w;
    }
    std::memcpy(&w, p + n - 8, sizeof w);
    return ((any | w) & kHighBits) == 0;
  }
  unsigned char any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return any < 0x80;
}

// GIT_COMMIT_LINE_RE, read by hand where the line is ASCII: every entry of a history opens with
// such a line.
bool is_commit_line(std::string_view line) {
  if (!is_ascii(line)) return GIT_COMMIT_LINE_RE().is_match(line);
  constexpr std::string_view kHead = "commit ";
  if (!line.starts_with(kHead)) return false;
  const std::string_view rest = line.substr(kHead.size());
  // A hash's digits and letters come in no order: a branch on which of the two a byte is would
  // be mispredicted every other byte, so one table read answers for both.
  static constexpr auto kLowerHex = [] {
    std::array<bool, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = true;
    return t;
  }();
  std::size_t hex = 0;
#if defined(__SSE2__)
  // A full hash is forty digits: sixteen at a time, one compare per block, and the block that
  // ends the run tells where by its first byte that is no small hex digit. (The line is ASCII,
  // so the signed compares see every byte as it is.)
  const __m128i before_0 = _mm_set1_epi8('0' - 1);
  const __m128i after_9 = _mm_set1_epi8('9' + 1);
  const __m128i before_a = _mm_set1_epi8('a' - 1);
  const __m128i after_f = _mm_set1_epi8('f' + 1);
  for (; hex + 16 <= rest.size(); hex += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data() + hex));
    const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(v, before_0), _mm_cmpgt_epi8(after_9, v));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmpgt_epi8(after_f, v));
    const __m128i hex_digits = _mm_or_si128(digits, letters);
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(hex_digits)) & 0xFFFFu;
    if (others != 0) {
      hex += static_cast<std::size_t>(__builtin_ctz(others));
      break;
    }
  }
#endif
  // The bytes after the last whole block; where a block ended the run, this stops at once.
  while (hex < rest.size() && kLowerHex[static_cast<unsigned char>(rest[hex])]) ++hex;
  if (hex < 7 || hex > 64) return false;
  const std::string_view refs = rest.substr(hex);
  return refs.empty() || (refs.size() >= 3 && refs.starts_with(" (") && refs.ends_with(')'));
}

// The summary under a diffstat: " 2 files changed", then ", 5 insertions(+)" and
// ", 1 deletion(-)", each optional, in this order, and nothing else.
bool is_stat_summary(std::string_view line) {
  std::size_t i = 0;
  const auto eat = [&](std::string_view s) {
    if (!line.substr(i).starts_with(s)) return false;
    i += s.size();
    return true;
  };
  const auto count = [&] {
    const std::size_t from = i;
    while (i < line.size() && unicode::is_ascii_digit(line[i])) ++i;
    return i > from;
  };
  if (!eat(" ") || !count() || !eat(" file")) return false;
  eat("s");
  if (!eat(" changed")) return false;
  // Each part is taken whole or not at all.
  const auto part = [&](std::string_view word, std::string_view sign) {
    const std::size_t from = i;
    if (eat(", ") && count() && eat(word)) {
      eat("s");
      if (eat(sign)) return;
    }
    i = from;
  };
  part(" insertion", "(+)");
  part(" deletion", "(-)");
  return i == line.size();
}

// The "Date:" form of GIT_HEADER_LINE_RE read by hand: "Date:   Sat Jun 1 07:56:45 2024 -0800"
// or "Date:   2024-06-01 07:56:45 -0800". A history's dates can stand as slices of their own.
bool is_date_header_line(std::string_view line) {
  constexpr std::string_view kHead = "Date:";
  if (!line.starts_with(kHead)) return false;
  std::size_t i = kHead.size();
  const auto space = [&] { return i < line.size() && line[i] == ' ' ? (++i, true) : false; };
  const auto digits = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (i >= line.size() || !unicode::is_ascii_digit(line[i])) return false;
    }
    return true;
  };
  const auto ch = [&](char c) { return i < line.size() && line[i] == c ? (++i, true) : false; };
  // "Sat", "Jun": a capital and two small letters.
  const auto name = [&] {
    if (i + 3 > line.size() || line[i] < 'A' || line[i] > 'Z') return false;
    for (std::size_t k = 1; k < 3; ++k) {
      if (line[i + k] < 'a' || line[i + k] > 'z') return false;
    }
    i += 3;
    return true;
  };
  const auto clock = [&] { return digits(2) && ch(':') && digits(2) && ch(':') && digits(2); };
  if (!space()) return false;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i < line.size() && unicode::is_ascii_digit(line[i])) {
    if (!(digits(4) && ch('-') && digits(2) && ch('-') && digits(2) && space() && clock())) return false;
  } else {
    if (!(name() && space() && name() && space() && digits(1))) return false;
    if (i < line.size() && unicode::is_ascii_digit(line[i])) ++i;  // the day has one or two digits
    if (!(space() && clock() && space() && digits(4))) return false;
  }
  return space() && i < line.size() && (line[i] == '+' || line[i] == '-') && (++i, digits(4)) && i == line.size();
}

// The "Author:" and "Commit:" forms of GIT_HEADER_LINE_RE read by hand, for a line that opens
// with either word, its colon and a blank: the blanks, then a name with no "<" or ">", then
// "<", an address with neither, and ">" at the very end. The blanks and the name may split
// anywhere, so the rest after the first blank holds one "<", one ">", and ends with the ">"
// (the "<" then stands before it). Neither byte is part of a longer character, so the bytes
// answer as the characters do where the line is valid UTF-8; the pattern reads any other line.
bool is_person_header_line(std::string_view line) {
  const std::string_view rest = line.substr(8);
  return rest.ends_with('>') && std::count(rest.begin(), rest.end(), '<') == 1 &&
         std::count(rest.begin(), rest.end(), '>') == 1;
}

bool is_header_line(std::string_view line) {
  // No other header line opens with "Date:".
  if (line.starts_with("Date:")) return is_date_header_line(line);
  // Nor with "Author: " or "Commit: " ("AuthorDate:" and "CommitDate:" have no blank there).
  if ((line.starts_with("Author: ") || line.starts_with("Commit: ")) && unicode::is_valid_utf8(line)) {
    return is_person_header_line(line);
  }
  return GIT_HEADER_LINE_RE().is_match(line);
}

bool is_log_header_or_message_line(std::string_view line) {
  return line.starts_with("    ") || is_header_line(line) || is_commit_line(line);
}

// Whether every byte is "+" or "-". The bar is most of a stat line, so it is read eight bytes at
// a time: "+" (0x2B) and "-" (0x2D) are the two bytes that with bits 1 and 2 set read 0x2F and
// that have exactly one of those two bits ("/" has both, ")" neither). Bit 1 of `w ^ (w >> 1)`
// is bit 1 xor bit 2 of the same byte (the shift carries a neighbour's bit 0 into bit 7 only).
bool is_change_bar(std::string_view bar) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const char* const p = bar.data();
  const std::size_t n = bar.size();
  // The bytes after the last whole block are read as the end of the bar's last block: a byte
  // read twice answers the same, and a bar's length is seldom a multiple of the block's.
#if defined(__SSE2__)
  // A history's bars run to sixty bytes and more: sixteen at a time, each compared with both
  // signs.
  if (n >= 16) {
    const __m128i plus = _mm_set1_epi8('+');
    const __m128i minus = _mm_set1_epi8('-');
    const auto signs = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, plus), _mm_cmpeq_epi8(v, minus))) == 0xFFFF;
    };
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
      if (!signs(i)) return false;
    }
    return signs(n - 16);
  }
#endif
  if (n >= 8) {
    const auto signs = [&](std::size_t at) {
      std::uint64_t w;
      std::memcpy(&w, p + at, sizeof w);
      return (w | kOnes * 0x06) == kOnes * 0x2F && ((w ^ (w >> 1)) & kOnes * 0x02) == kOnes * 0x02;
    };
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      if (!signs(i)) return false;
    }
    return signs(n - 8);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != '+' && p[i] != '-') return false;
  }
  return true;
}

// GIT_STAT_LINE_RE read by hand for a line of ASCII that opens with a blank and a non-blank:
// some "|" with blanks on both sides, then a count (and a bar of "+" and "-" after a blank) or
// "Bin " up to the end. Every stat line of a history would otherwise run the pattern.
bool is_ascii_stat_line(std::string_view line) {
  // The name part holds two bytes at least, so the blank before the "|" is at index 2 or later.
  for (std::size_t bar = line.find('|', 3); bar != std::string_view::npos; bar = line.find('|', bar + 1)) {
    if (line[bar - 1] != ' ' || bar + 1 >= line.size() || line[bar + 1] != ' ') continue;
    std::size_t i = bar + 1;
    while (i < line.size() && line[i] == ' ') ++i;
    const std::string_view rest = line.substr(i);
    if (rest.starts_with("Bin ")) return true;
    std::size_t digits = 0;
    while (digits < rest.size() && unicode::is_ascii_digit(rest[digits])) ++digits;
    if (digits == 0) continue;
    if (digits == rest.size()) return true;
    if (rest[digits] == ' ' && is_change_bar(rest.substr(digits + 1))) return true;
  }
  return false;
}

bool is_diffstat(std::string_view text) {
  std::size_t stats = 0;
  bool closed = false;  // the summary line came, and nothing may follow it
  const bool all = every_line(text, [&](std::string_view line) {
    if (closed) return false;
    // The summary opens with a blank and a digit; most lines are spared its pattern.
    if (line.size() > 1 && unicode::is_ascii_digit(line[1]) && is_stat_summary(line)) {
      return closed = true;
    }
    ++stats;
    // A stat line opens with a blank and a non-blank and holds a "|".
    // The hand reading looks for the "|" itself; the pattern runs only on a line that has one.
    return line.size() > 2 && line[0] == ' ' &&
           std::string_view(" \t\f\r").find(line[1]) == std::string_view::npos &&
           (is_ascii(line) ? is_ascii_stat_line(line)
                           : line.find('|') != std::string_view::npos && GIT_STAT_LINE_RE().is_match(line));
  });
  return all && closed && stats > 0;
}

// GIT_BLAME_LINE_RE's opening, "^" and 7 to 40 small hex digits up to a blank, read by hand: the
// pattern reads the first line first, and a text whose first line opens otherwise (an address
// or a number, as a web server's log does) is no blame without compiling or running it.
bool opens_as_blame_line(std::string_view line) noexcept {
  std::size_t i = line.starts_with('^') ? 1 : 0;
  const std::size_t hash = i;
  while (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || (line[i] >= 'a' && line[i] <= 'f'))) ++i;
  return i - hash >= 7 && i - hash <= 40 && i < line.size() && line[i] == ' ';
}

}  // namespace

GitOpening read_git_output_opening(std::string_view text) { return read_git_output_opening(text, nullptr); }

GitOpening read_git_output_opening(std::string_view text, std::string_view* first_line) {
  std::string_view first;
  std::string_view after_first;  // the lines after the first line that is not blank
  if (first_line != nullptr) *first_line = {};
  for_each_line(text, [&](const Line& line) {
    if (is_blank(line.text)) return false;
    if (first_line != nullptr) *first_line = line.text;
    first = without_trailing_crs(line.text);
    after_first = text.substr(line.next_offset());
    return true;
  });
  if (first.size() < 4) return GitOpening::None;
  // "$ git log" typed at a prompt, then its output: the output decides. A transcript of several
  // commands is the shell transcript plugin's.
  if (first.starts_with("$ git ")) {
    const std::size_t output = static_cast<std::size_t>(first.data() - text.data()) + first.size();
    const std::string_view rest = text.substr(std::min(output + 1, text.size()));
    const bool later_prompt =
        !every_line(rest, [](std::string_view line) { return !unicode::trim_start(line).starts_with("$ "); });
    return later_prompt ? GitOpening::None : read_git_output_opening(rest, nullptr);
  }
  // The first byte says which forms can open the text; most texts pass none of these tests.
  const char c = first[0];
  if (c == 'c' && is_commit_line(first)) return GitOpening::Log;
  if ((c == 'A' || c == 'C' || c == 'D' || c == 'M') && is_header_line(first)) {
    // every_line passes over the blank lines before `first` and reads `first` as it stands here
    // (its carriage returns taken off), which is a header line: only the lines after it decide.
    // A history's dates stand as slices of one line, which would otherwise be read twice.
    return every_line(after_first, is_log_header_or_message_line) ? GitOpening::Log : GitOpening::None;
  }
  if ((c == 'O' || c == 'H' || c == 'N' || c == 'C' || c == 'U' || c == 'I') &&
      GIT_STATUS_HEADING_RE().is_match(first)) {
    return GitOpening::Status;
  }
  // Short status lines, under their "## branch" line (-b) or two of them at least.
  const bool branch_line = first.starts_with("## ");
  if (branch_line || is_short_status_line(first)) {
    std::size_t lines = 0;
    const bool all = every_line(text, [&](std::string_view line) {
      ++lines;
      return (branch_line && lines == 1) || is_short_status_line(line);
    });
    if (all && lines > 1) return GitOpening::Status;
    if (branch_line) return GitOpening::None;
  }
  // A diffstat opens with a stat line, whose second byte is no blank: an indented line (a
  // history's message paragraph) is told without a second walk to it.
  if (c == ' ' && first.size() > 2 && std::string_view(" \t\f\r").find(first[1]) == std::string_view::npos &&
      is_diffstat(text)) {
    return GitOpening::DiffStat;
  }
  if ((c == '^' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) && opens_as_blame_line(first) &&
      every_line(text, [](std::string_view line) { return GIT_BLAME_LINE_RE().is_match(line); })) {
    return GitOpening::Blame;
  }
  return GitOpening::None;
}

GitOpening git_output_opening(std::string_view text) {
  // Detection, the tool's classification and the branch selection each ask this of a slice.
  // Written here only, by whichever of them asks first on this thread; it answers only for the
  // very bytes it was filled from (TextMemo), so a later slice, call or thread never gets
  // another text's answer, and the answer depends on the text alone.
  thread_local TextMemo<GitOpening> memo;
  return memo.get(text, [](std::string_view t) { return read_git_output_opening(t, nullptr); });
}

bool has_prefixed_lines(std::string_view text, std::span<const std::string_view> prefixes,
                        std::size_t minimum) {
  std::size_t count = 0;
  return any_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return t.starts_with(p); }))
      ++count;
    return count >= minimum;
  });
}

bool looks_like_git_name_status_line(std::string_view trimmed_line) {
  const auto [words, count] = leading_white_space_words<2>(trimmed_line);
  if (count < 2) return false;
  const std::string_view status = words[0];
  if (status.size() > 2) return false;
  if (status.find_first_not_of("?ACDMRTUX") != std::string_view::npos) return false;
  return looks_like_vcs_path(words[1]);
}

bool is_git_name_only_or_status_block(std::string_view text) {
  bool seen = false;
  const bool failed = any_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(without_trailing_crs(line));
    if (t.empty()) return false;
    seen = true;
    return !looks_like_git_name_status_line(t) && !looks_like_vcs_path(t);
  });
  return !failed && seen;
}

// --- git ---------------------------------------------------------------------------------------

namespace {

bool read_git_status_block(std::string_view text) {
  return has_phrase(text, {"on branch ", "changes not staged for commit:", "untracked files:"});
}

bool read_git_status_fragment(std::string_view text) {
  if (has_phrase(text, {"untracked files:", "changes not staged for commit:", "changes to be committed:",
                        "(use \"git add", "(use \"git restore", "updating files:", "restored files:"})) {
    return true;
  }
  return any_line(text, [](std::string_view raw) {
    const std::string_view line = without_trailing_crs(raw);
    // The patterns run only on lines that can match: the long form needs a colon, the short
    // form a status letter first.
    if (line.find(':') != std::string_view::npos && STATUS_PATH_RE().is_match(line)) return true;
    const std::string_view start = unicode::trim_start(line);
    if (start.empty() || std::string_view("MADRCU?!~I").find(start.front()) == std::string_view::npos)
      return false;
    const auto caps = SHORT_STATUS_RE().captures(start);
    if (!caps) return false;
    const auto path = caps->name("path");
    return path && looks_like_vcs_path(*path);
  });
}

}  // namespace

// Detection and the branch selection both ask these of a slice that names git. Each memo is
// written here only, and answers only for the bytes it was filled from: the answer depends on
// the text alone, so it is the same whichever call or phase asked first.
bool is_git_status_block(std::string_view text) {
  thread_local TextMemo<bool> memo;
  return memo.get(text, read_git_status_block);
}

bool is_git_status_fragment(std::string_view text) {
  thread_local TextMemo<bool> memo;
  return memo.get(text, read_git_status_fragment);
}

bool is_git_log_block(std::string_view text) {
  if (any_line_start_begins(text, {"git rebase -i "})) return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view start = unicode::trim_start(line);
    if (!start.starts_with("commit ")) return false;
    const auto [words, count] = leading_white_space_words<2>(start);
    if (count < 2) return false;
    const std::string_view hash = trim_parentheses(words[1]);
    return hash.size() >= 7 && all_hex_digits(hash);
  });
}

bool is_git_diff_block(std::string_view text) {
  if (has_phrase(text, {"diff --git ", "@@ -", "+++ b/", "--- a/"})) return true;
  return is_git_name_only_or_status_block(text);
}

bool is_git_show_block(std::string_view text) {
  if (!any_line_start_begins(text, {"commit "})) return false;
  if (is_git_diff_block(text)) return true;
  if (has_phrase(text, {" files changed", " file changed", "insertion(+)", "deletion(-)"})) return true;
  return any_line(text, [](std::string_view line) { return looks_like_vcs_path(unicode::trim(line)); });
}

// --- Subversion --------------------------------------------------------------------------------

bool is_svn_log_block(std::string_view text) {
  if (has_phrase(text, {"svn log"})) return true;
  return any_line(text, [](std::string_view line) {
    return unicode::trim_start(line).starts_with('r') && line.find('|') != std::string_view::npos;
  });
}

// "Index: " opens a file's part at the start of a line; inside a sentence ("added Index: value
// for ...") it is a word.
bool is_svn_diff_block(std::string_view text) {
  return has_phrase(text, {"svn diff", "@@ -"}) || any_line_start_begins(text, {"Index: "});
}

bool is_svn_info_block(std::string_view text) {
  return has_phrase(text, {"svn info"}) || has_prefixed_lines(text, kSvnInfoPrefixes, 2);
}

bool is_svn_list_block(std::string_view text) {
  if (has_phrase(text, {"svn list"})) return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return false;
    const auto [words, count] = leading_white_space_words<4>(t);
    // An entry without a date has a size after its author; a dash alone opens a sub-item of a
    // list ("- Likewise, added symlinks bzcat.1.gz ..." in a changelog).
    if (count >= 4 && ((words[0] == "-" && all_ascii_digits(words[2])) || is_iso_date(words[0]))) {
      const std::string_view last = white_space_words(t).back();
      return last.ends_with('/') || looks_like_vcs_path(last);
    }
    // A commented-out setting ("#POOL=/etc/pool.d/") is no listed entry, nor a comment opener
    // alone ("//" in source code): a directory entry has a name before its slash.
    if (t.starts_with('#') || t.find('=') != std::string_view::npos) return false;
    if (t.find_first_not_of('/') == std::string_view::npos) return false;
    return !has_white_space(t) && (t.ends_with('/') || looks_like_vcs_path(t));
  });
}

bool is_svn_prop_block(std::string_view text) {
  return has_phrase(text, {"svn propget", "svn proplist"}) || any_line_start_begins(text, {"Properties on "});
}

bool is_svn_blame_block(std::string_view text) {
  if (has_phrase(text, {"svn blame"})) return true;
  // A line's revision, then its author: a line changed in the working copy has "-" for both. A
  // dash alone opens a sub-item of a list ("    - added a link to ..." in a changelog).
  return any_line(text, [](std::string_view line) {
    const auto [words, count] = leading_white_space_words<3>(line);
    return count >= 3 && ((words[0] == "-" && words[1] == "-") || all_ascii_digits(words[0]));
  });
}

bool is_svn_status_block(std::string_view text) {
  if (has_phrase(text, {"svn status"})) return true;
  if (!has_phrase(text, {"checked out revision", "w155"})) return false;
  return any_name_status_line(text);
}

// --- Mercurial ---------------------------------------------------------------------------------

bool is_hg_log_block(std::string_view text) { return has_phrase(text, {"hg log", "changeset:", "summary:"}); }

bool is_hg_diff_block(std::string_view text) { return has_phrase(text, {"hg diff", "diff -r ", "@@ -"}); }

bool is_hg_status_block(std::string_view text) {
  return has_phrase(text, {"hg status"}) || any_name_status_line(text);
}

// --- Perforce ----------------------------------------------------------------------------------

bool is_p4_changes_block(std::string_view text) {
  if (has_phrase(text, {"p4 changes"})) return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view start = unicode::trim_start(line);
    return start.starts_with("Change ") && contains(start, " on ") && contains(start, " by ");
  });
}

bool is_p4_describe_block(std::string_view text) {
  if (has_phrase(text, {"p4 describe"})) return true;
  return any_line_start_begins(text, {"Change "}) && has_phrase(text, {"affected files", "differences"});
}

bool is_p4_labels_block(std::string_view text) {
  return has_phrase(text, {"p4 labels"}) || any_line_start_begins(text, {"Label "});
}

bool is_p4_fstat_block(std::string_view text) {
  if (has_phrase(text, {"p4 fstat"})) return true;
  return any_line(text, [](std::string_view line) {
    return starts_with_any(unicode::trim(line), {"... depotFile ", "... headChange ", "... action "});
  });
}

bool is_p4_where_block(std::string_view text) {
  if (has_phrase(text, {"p4 where"})) return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (!t.starts_with("//")) return false;
    const auto [words, count] = leading_white_space_words<3>(t);
    return count >= 3 && words[0].starts_with("//") && words[1].starts_with("//");
  });
}

bool is_p4_info_block(std::string_view text) {
  return has_phrase(text, {"p4 info"}) || has_prefixed_lines(text, kP4InfoPrefixes, 2);
}

bool is_p4_dirs_block(std::string_view text) {
  if (has_phrase(text, {"p4 dirs"})) return true;
  bool seen = false;
  const bool failed = any_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return false;
    seen = true;
    return !t.starts_with("//") || t.find(' ') != std::string_view::npos;
  });
  return !failed && seen;
}

bool is_p4_opened_block(std::string_view text) {
  return has_phrase(text, {"p4 opened"}) || contains(text, "... //");
}

// --- CVS ---------------------------------------------------------------------------------------

bool is_cvs_log_block(std::string_view text) {
  if (has_phrase(text, {"cvs log"})) return true;
  return any_line_start_begins(text, {"revision "}) && any_line_start_begins_ci(text, "date:");
}

bool is_cvs_diff_block(std::string_view text) {
  if (has_phrase(text, {"cvs diff"})) return true;
  return any_line_start_begins(text, {"Index:"}) && any_line_start_begins(text, {"*** ", "--- ", "@@"});
}

bool is_cvs_status_block(std::string_view text) {
  if (has_phrase(text, {"cvs status", "cvs update"})) return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view start = unicode::trim_start(line);
    if (start.empty() || std::string_view("!?ACDMR").find(start.front()) == std::string_view::npos)
      return false;
    std::size_t i = 1;
    return i < start.size() && unicode::is_white_space(unicode::decode_utf8(start, i));
  });
}

// --- Bazaar ------------------------------------------------------------------------------------

bool is_bzr_log_block(std::string_view text) {
  if (has_phrase(text, {"bzr log"})) return true;
  return any_line_start_begins_ci(text, "revno:") && any_line_start_begins_ci(text, "committer:");
}

bool is_bzr_diff_block(std::string_view text) {
  if (has_phrase(text, {"bzr diff"})) return true;
  return any_line_start_begins(text, {"=== modified file"}) &&
         any_line_start_begins(text, {"--- ", "+++ ", "@@"});
}

bool is_bzr_status_block(std::string_view text) {
  // "bzr st" also matches "bzr status" and every other echoed subcommand starting with "st".
  return has_phrase(text, {"bzr status", "bzr st"}) || has_prefixed_lines(text, kBzrStatusPrefixes, 1);
}

// --- Fossil ------------------------------------------------------------------------------------

bool is_fossil_log_block(std::string_view text) {
  if (has_phrase(text, {"fossil timeline"})) return true;
  return contains(text, "[") && has_phrase(text, {"user:"});
}

bool is_fossil_diff_block(std::string_view text) {
  if (has_phrase(text, {"fossil diff"})) return true;
  return any_line_start_begins(text, {"Index:"}) && any_line_start_begins(text, {"--- ", "+++ ", "@@"});
}

bool is_fossil_status_block(std::string_view text) {
  return has_phrase(text, {"fossil status", "fossil changes"}) ||
         has_prefixed_lines(text, kFossilStatusPrefixes, 1);
}

// --- Darcs -------------------------------------------------------------------------------------

bool is_darcs_log_block(std::string_view text) {
  if (has_phrase(text, {"darcs changes", "darcs log"})) return true;
  return any_line_start_begins_ci(text, "author:") && any_line_start_begins_ci(text, "date:");
}

bool is_darcs_diff_block(std::string_view text) {
  if (has_phrase(text, {"darcs diff"})) return true;
  return any_line_start_begins(text, {"--- "}) && any_line_start_begins(text, {"+++ "});
}

bool is_darcs_status_block(std::string_view text) {
  if (const auto cmd = parse_command_from_raw(text)) {
    if (cmd->tool == "darcs" && (cmd->subcommand == "log" || cmd->subcommand == "changes")) return false;
  }
  if (has_phrase(text, {"darcs whatsnew"})) return true;
  return has_prefixed_lines(text, kDarcsStatusPrefixes, 1);
}

}  // namespace vantrel::plugins::vcs_plugin
