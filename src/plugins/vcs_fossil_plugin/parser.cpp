#include "plugins/vcs_fossil_plugin/parser.hpp"

#include "core/utils/unicode.hpp"

namespace vantrel::plugins::vcs_fossil {

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::BzrCvsFossil, vcs_compact::DriverEnd::Plain);
}

std::string display(const VcsRecord& record) { return vcs_compact::print_record(vcs_compact::PrintStyle::BzrCvsFossil, record); }

bool looks_like_vcs_path(std::string_view token) {
  return vcs_compact::looks_like_vcs_path(vcs_compact::PathRules::DotWord, token);
}

std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text, const std::vector<std::string_view>& prefixes) {
  return vcs_compact::parse_generic_log_for_tool(text, prefixes);
}
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text, const std::vector<std::string_view>& prefixes) {
  return vcs_compact::parse_generic_status_for_tool(text, prefixes, false);
}
std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line) {
  return vcs_compact::parse_code_token_status(line, false);
}

}  // namespace vantrel::plugins::vcs_fossil
