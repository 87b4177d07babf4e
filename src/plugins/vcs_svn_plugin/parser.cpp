/*
 * Subversion-side helpers. The driver, record printer, path test and status reader are delegated
 * to the shared vcs_compact framework with the Svn print style, a plain ending and the Svn path
 * rules. Two small readers handle revision lines and HH:MM tokens, and none of them keeps state.
 */
#include "plugins/vcs_svn_plugin/parser.hpp"

#include <fmt/format.h>

#include "core/utils/numbers.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel::plugins::vcs_svn {

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::Svn, vcs_compact::DriverEnd::Plain);
}

std::string display(const VcsRecord& record) { return vcs_compact::print_record(vcs_compact::PrintStyle::Svn, record); }

bool looks_like_vcs_path(std::string_view token) {
  return vcs_compact::looks_like_vcs_path(vcs_compact::PathRules::Svn, token);
}

std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line) {
  return vcs_compact::parse_code_token_status(line, true);
}

// Trailing dots and one leading 'r' are dropped before the digit check, so "12." and "r12" both
// give "r12"; anything else after the prefix gives nothing.
std::optional<std::string> parse_svn_revision_line(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view rest = unicode::trim(line.substr(prefix.size()));
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  rest = unicode::trim(rest);
  if (rest.empty()) return std::nullopt;
  if (rest.front() == 'r') rest.remove_prefix(1);
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return fmt::format("r{}", rest);
}

// Checks the shape only, so "99:99" passes.
bool looks_like_hhmm_token(std::string_view token) {
  return token.size() == 5 && token[2] == ':' && is_ascii_digits(token.substr(0, 2)) && is_ascii_digits(token.substr(3));
}

}  // namespace vantrel::plugins::vcs_svn
