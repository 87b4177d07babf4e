#include "plugins/common/listing_lines.hpp"

#include "core/utils/regex.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::listing_lines {

namespace {

// A line of `ls -l` (`find -ls` puts the inode and block count before it): the mode, the link
// count, owner and group, the size (or a device's major and minor numbers), the time in ls's
// recent, old or ISO form, then the name, which the `name` group opens.
const Regex& LONG_ENTRY_RE() {
  return VT_REGEX(
      R"(^(?:\d+ +\d+ +)?[-bcdlps][-rwxsStT]{9}[.+@]? +\d+ +\S+ +\S+ +(?:\d+, *)?\d+ +)"
      R"((?:[A-Z][a-z]{2} +\d{1,2} +(?:\d{1,2}:\d{2}|\d{4})|\d{1,2} +[A-Z][a-z]{2} +(?:\d{1,2}:\d{2}|\d{4})|)"
      R"(\d{4}-\d{2}-\d{2}(?: \d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?: [+-]\d{4})?)?) (?P<name>.*)$)");
}

// The date in the day-month-year, month-day-year or year-month-day order of the locale, the
// time with or without AM/PM, then the kind in angle brackets or the size with its separators.
const Regex& DIR_ENTRY_RE() {
  return VT_REGEX(
      R"(^(?:\d{2}[./-]\d{2}[./-]\d{4}|\d{4}[./-]\d{2}[./-]\d{2}) +\d{1,2}:\d{2}(?: ?[AaPp][Mm])? +)"
      R"((?:<[A-Z]+>|\d[\d,.]*) +(?P<name>\S.*)$)");
}

// The patterns' "\d" takes any decimal digit, and one outside ASCII starts with a byte of 0x80
// or more: only ASCII bytes decide here, and a line with another byte where a digit may stand
// is left to the pattern.

// Whether a line that opens with a digit may open as a `find -ls` entry: the inode, blanks, and
// the block count ("12 4 -rw-r--r-- ..."), not a number in a sentence ("3 files changed").
bool may_open_with_inode(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size() && unicode::is_ascii_digit(line[i])) ++i;
  if (i < line.size() && unicode::is_non_ascii_byte(line[i])) return true;
  if (i == 0 || i == line.size() || line[i] != ' ') return false;
  while (i < line.size() && line[i] == ' ') ++i;
  return i < line.size() && (unicode::is_ascii_digit(line[i]) || unicode::is_non_ascii_byte(line[i]));
}

}  // namespace

// Words that open with a type letter ("drop", "sync") stop at the second byte, before the
// pattern.
bool may_start_long_entry(std::string_view line) noexcept {
  if (line.size() < 11) return false;
  const char c = line[0];
  if (c >= '0' && c <= '9') return may_open_with_inode(line);
  switch (c) {
    case '-':
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
      break;
    default:
      return false;
  }
  return line.substr(1, 9).find_first_not_of("-rwxsStT") == std::string_view::npos;
}

bool is_long_entry(std::string_view line) {
  return may_start_long_entry(line) && LONG_ENTRY_RE().is_match(line);
}

std::optional<std::string_view> long_entry_name(std::string_view line) {
  if (!may_start_long_entry(line)) return std::nullopt;
  const auto caps = LONG_ENTRY_RE().captures(line);
  if (!caps) return std::nullopt;
  return caps->name("name");
}

std::optional<std::string_view> dir_entry_name(std::string_view line) {
  // Every date form opens with two digits.
  if (line.size() < 20 || !unicode::is_ascii_digit(line[0]) || !unicode::is_ascii_digit(line[1])) {
    return std::nullopt;
  }
  const auto caps = DIR_ENTRY_RE().captures(line);
  if (!caps) return std::nullopt;
  return caps->name("name");
}

bool is_dir_summary(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t digits = i;
  while (i < line.size() && (unicode::is_ascii_digit(line[i]) || line[i] == ',' || line[i] == '.')) ++i;
  if (i == digits || !unicode::is_ascii_digit(line[digits])) return false;
  const std::string_view rest = line.substr(i);
  const bool files = rest.starts_with(" File(s) ");
  if (!files && !rest.starts_with(" Dir(s) ")) return false;
  // The rest is blanks, numbers and the tool's words: "1,200 bytes", "100,000 bytes free",
  // "copied".
  for (const char c : rest.substr(files ? 9 : 8)) {
    const bool ok = c == ' ' || unicode::is_ascii_digit(c) || c == ',' || c == '.' || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

}  // namespace vantrel::plugins::listing_lines
