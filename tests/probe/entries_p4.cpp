#include "plugins/vcs_p4_plugin/parser.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

void add_p4_entries(TextEntries& texts, LineEntries& lines) {
  (void)texts;
  lines.insert({
      PROBE_LINE("split_first_token", vcs_p4::split_first_token(l)),
      PROBE_LINE("parse_p4_depot_spec", vcs_p4::parse_p4_depot_spec(l)),
      PROBE_LINE("parse_p4_change_number", vcs_p4::parse_p4_change_number(l)),
      PROBE_LINE("parse_p4_action_path_line", vcs_p4::parse_p4_action_path_line(l)),
      PROBE_LINE("p4.collapse_inline_whitespace", vcs_p4::collapse_inline_whitespace(l)),
      PROBE_LINE("compact_info_timestamp", vcs_p4::compact_info_timestamp(l)),
  });
}

}  // namespace probe
