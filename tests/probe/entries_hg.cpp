#include "plugins/vcs_hg_plugin/parser.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

void add_hg_entries(TextEntries& texts, LineEntries& lines) {
  texts.insert({
      {"hg.first_non_empty_line",
       [](std::string_view t) -> std::optional<std::string> { return std::string(vcs_hg::first_non_empty_line(t)); }},
  });
  lines.insert({
      PROBE_LINE("hg.looks_like_vcs_path", vcs_hg::looks_like_vcs_path(l)),
      PROBE_LINE("hg.parse_simple_status_path", vcs_hg::parse_simple_status_path(l)),
      PROBE_LINE("hg.collapse_inline_whitespace", vcs_hg::collapse_inline_whitespace(l)),
      PROBE_LINE("split_on_repeated_whitespace", vcs_hg::split_on_repeated_whitespace(l)),
      PROBE_LINE("compact_hg_branch_line", vcs_hg::compact_hg_branch_line(l)),
      PROBE_LINE("extract_hg_author", vcs_hg::extract_hg_author(l)),
      PROBE_LINE("hg.compact_hg_date_value", vcs_hg::compact_hg_date_value(l)),
      PROBE_LINE("hg_month_number", vcs_hg::hg_month_number(l)),
      PROBE_LINE("looks_like_hg_weekday", vcs_hg::looks_like_hg_weekday(l)),
      PROBE_LINE("looks_like_hg_year", vcs_hg::looks_like_hg_year(l)),
      PROBE_LINE("looks_like_hg_time_token", vcs_hg::looks_like_hg_time_token(l)),
  });
}

}  // namespace probe
