/*
 * Mercurial-side helpers built on the shared vcs_compact framework, plus readers that shorten
 * single fields of Mercurial output. The run driver, record printer, path test and status reader
 * are delegated with the Hg print style, the HgAnchor ending and the DotWord path rules. The
 * remaining functions each take one line or value and return a shorter form, or nothing where the
 * text lacks the expected shape. The helpers defined here keep no state, so they can be called in
 * any order.
 */
#include "plugins/vcs_hg_plugin/parser.hpp"

#include <fmt/format.h>

#include <array>

#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel::plugins::vcs_hg {

using unicode::trim;

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::Hg, vcs_compact::DriverEnd::HgAnchor);
}

std::string display(const VcsRecord& record) { return vcs_compact::print_record(vcs_compact::PrintStyle::Hg, record); }

bool looks_like_vcs_path(std::string_view token) {
  return vcs_compact::looks_like_vcs_path(vcs_compact::PathRules::DotWord, token);
}

std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line) {
  return vcs_compact::parse_two_column_status(line, 4, &looks_like_vcs_path);
}

// Walks the line one UTF-8 code point at a time and splits at the first pair of adjacent
// white-space code points. "tip   12:ab" gives ("tip", "12:ab"), while "a b c", which has only
// single spaces, gives nothing.
std::optional<std::pair<std::string, std::string>> split_on_repeated_whitespace(std::string_view line) {
  std::size_t pos = 0;
  bool prev_space = false;
  std::size_t prev_at = 0;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const bool space = unicode::is_white_space(unicode::decode_utf8(line, pos));
    if (space && prev_space) {
      const std::string_view left = unicode::trim_end(line.substr(0, prev_at));
      const std::string_view right = unicode::trim_start(line.substr(pos));
      // Only the first double gap is tried: "  x  y" fails on its leading gap and never reaches
      // the later one.
      if (left.empty() || right.empty()) return std::nullopt;
      return std::make_pair(std::string(left), std::string(right));
    }
    prev_space = space;
    prev_at = at;
  }
  return std::nullopt;
}

// Drops a trailing " (inactive)" and adds "~" in its place, so "b 5:9f (inactive)" gives "b
// 5:9f~"; any other line is copied unchanged.
std::string compact_hg_branch_line(std::string_view line) {
  static constexpr std::string_view kInactive = " (inactive)";
  if (line.size() > 10 && line.ends_with(kInactive)) {
    return std::string(line.substr(0, line.size() - kInactive.size())) + "~";
  }
  return std::string(line);
}

// Only the white space right after the prefix is dropped, and trailing text stays as it is. A line
// without the prefix gives nothing.
std::optional<std::string> strip_hg_field_prefix(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return std::string(unicode::trim_start(line.substr(prefix.size())));
}

// Three tries, and the first that yields text wins. First, the part before any '@' between the
// first '<' and the first '>': "N <jo@x>" gives "@jo". Then the trimmed text before the first '@':
// "jo@x" gives "@jo". Last, the trimmed value with every '@' removed and no prefix.
std::string extract_hg_author(std::string_view value) {
  const std::size_t open = value.find('<');
  if (open != std::string_view::npos) {
    const std::size_t close = value.find('>');
    // The '>' is searched from the start of the value. A '>' that comes before the '<', or an
    // empty "<>", therefore falls through to the '@' try.
    if (close != std::string_view::npos && close > open + 1) {
      std::string_view inner = value.substr(open + 1, close - open - 1);
      inner = inner.substr(0, inner.find('@'));
      if (!inner.empty()) return fmt::format("@{}", inner);
    }
  }
  const std::size_t at = value.find('@');
  if (at != std::string_view::npos) {
    const std::string_view before = trim(value.substr(0, at));
    if (!before.empty()) return fmt::format("@{}", before);
  }
  std::string out(trim(value));
  std::erase(out, '@');
  return out;
}

std::optional<int> hg_month_number(std::string_view token) { return vcs_compact::month_number(token); }

bool looks_like_hg_weekday(std::string_view token) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  for (std::string_view d : kDays) {
    if (token == d) return true;
  }
  return false;
}

bool looks_like_hg_year(std::string_view token) { return token.size() == 4 && is_ascii_digits(token); }

bool looks_like_hg_time_token(std::string_view token) {
  return token.size() == 8 && token[2] == ':' && token[5] == ':' && is_ascii_digits(token.substr(0, 2)) &&
         is_ascii_digits(token.substr(3, 2)) && is_ascii_digits(token.substr(6, 2));
}

// Reads "[weekday] month day HH:MM:SS year ..." into "year-MM-DD HH:MM:SS". The month comes from
// month_number, and month and day are padded to two digits (day "5" becomes "05"). Words after the
// year, such as a zone offset, are dropped. Only the shapes of the time and year are checked, not
// their ranges.
std::optional<std::string> compact_hg_date_value(std::string_view value) {
  const std::vector<std::string_view> words = white_space_words(value);
  // Five words are needed even without a weekday, so such a value must carry at least one word
  // after the year.
  if (words.size() < 5) return std::nullopt;
  const std::size_t m = looks_like_hg_weekday(words[0]) ? 1 : 0;
  if (m + 3 >= words.size()) return std::nullopt;
  const auto month = hg_month_number(words[m]);
  const auto day = parse_decimal<std::uint32_t>(words[m + 1]);
  if (!month || !day || !looks_like_hg_time_token(words[m + 2]) || !looks_like_hg_year(words[m + 3])) {
    return std::nullopt;
  }
  return fmt::format("{}-{:02}-{:02} {}", words[m + 3], *month, *day, words[m + 2]);
}

}  // namespace vantrel::plugins::vcs_hg
