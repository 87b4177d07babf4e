#include "plugins/vcs_git_plugin/parser.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

void add_git_entries(TextEntries& texts, LineEntries& lines) {
  texts.insert({
      {"git.first_non_empty_line",
       [](std::string_view t) -> std::optional<std::string> { return std::string(vcs_git::first_non_empty_line(t)); }},
  });
  lines.insert({
      PROBE_LINE("git.looks_like_vcs_path", vcs_git::looks_like_vcs_path(l)),
      PROBE_LINE("git.parse_simple_status_path", vcs_git::parse_simple_status_path(l)),
      PROBE_LINE("is_git_hint_line", vcs_git::is_git_hint_line(l)),
      PROBE_LINE("normalize_error_line", vcs_git::normalize_error_line(l)),
      PROBE_LINE("collapse_multi_spaces", vcs_git::collapse_multi_spaces(l)),
      PROBE_LINE("compact_diff_stat_line", vcs_git::compact_diff_stat_line(l)),
      PROBE_LINE("compact_git_summary_line", vcs_git::compact_git_summary_line(l)),
      PROBE_LINE("extract_author_local", vcs_git::extract_author_local(l)),
      PROBE_LINE("normalize_git_datetime", vcs_git::normalize_git_datetime(l)),
  });
}

}  // namespace probe
