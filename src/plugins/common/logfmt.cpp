/*
 * Decides whether a line is a logfmt record by walking its key=value pairs once, left to right,
 * and whether a text is a logfmt log by counting records among its first non-blank lines. is_log
 * relies on is_record for each line and only tallies the results.
 */
#include "plugins/common/logfmt.hpp"

#include <array>

#include "core/utils/lines.hpp"

namespace vantrel::plugins::logfmt {

namespace {

constexpr bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_key_char(char c) noexcept {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '/';
}
constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

constexpr std::array<std::string_view, 9> kLoggerKeys = {"time", "ts",      "t",      "level",   "lvl",
                                                         "msg",  "message", "caller", "severity"};

bool is_logger_key(std::string_view key) noexcept {
  for (std::string_view k : kLoggerKeys) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

bool is_record(std::string_view line) noexcept {
  // Dropping a trailing "\r" lets a line split off a "\r\n" text still end on a value.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t i = 0;
  std::size_t pairs = 0;
  bool logger_key = false;
  while (i < line.size()) {
    // Every pair after the first must follow at least one blank; blanks at the end of the line
    // just end the walk.
    if (pairs > 0) {
      if (!is_blank(line[i])) return false;
      while (i < line.size() && is_blank(line[i])) ++i;
      if (i == line.size()) break;
    }
    const std::size_t key = i;
    if (!is_letter(line[i]) && line[i] != '_') return false;
    while (i < line.size() && is_key_char(line[i])) ++i;
    if (i == line.size() || line[i] != '=') return false;
    logger_key = logger_key || is_logger_key(line.substr(key, i - key));
    ++i;
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
      // A backslash skips two bytes, so an escape as the last byte can push i past the end; ">="
      // rejects that as well as a quote that is never closed.
      if (i >= line.size()) return false;
      ++i;
    } else {
      while (i < line.size() && !is_blank(line[i])) {
        if (line[i] == '"' || line[i] == '=') return false;
        ++i;
      }
    }
    ++pairs;
  }
  return pairs >= 2 && logger_key;
}

bool is_log(std::string_view text, std::size_t max_lines) noexcept {
  std::size_t seen = 0;
  std::size_t records = 0;
  for_each_line(text, [&](std::string_view line) {
    // Blank lines are skipped without counting toward max_lines or the total.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return false;
    records += is_record(line) ? 1 : 0;
    return ++seen >= max_lines;
  });
  // Three records among six counted lines pass (6 >= 6); two among five fail (4 < 5).
  return records >= 2 && records * 2 >= seen;
}

}  // namespace vantrel::plugins::logfmt
