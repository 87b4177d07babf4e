#include "plugins/vcs_bzr_plugin/parser.hpp"

#include "core/utils/unicode.hpp"

namespace vantrel::plugins::vcs_bzr {

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::BzrCvsFossil, vcs_compact::DriverEnd::BzrClean);
}

std::string display(const VcsRecord& record) { return vcs_compact::print_record(vcs_compact::PrintStyle::BzrCvsFossil, record); }

bool looks_like_vcs_path(std::string_view token) {
  return vcs_compact::looks_like_vcs_path(vcs_compact::PathRules::DotWord, token);
}

}  // namespace vantrel::plugins::vcs_bzr
