#include "plugins/vcs_svn_plugin/parser.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

void add_svn_entries(TextEntries& texts, LineEntries& lines) {
  (void)texts;
  lines.insert({
      PROBE_LINE("svn.looks_like_vcs_path", vcs_svn::looks_like_vcs_path(l)),
      PROBE_LINE("svn.parse_simple_status_path", vcs_svn::parse_simple_status_path(l)),
      PROBE_LINE("svn.collapse_inline_whitespace", vcs_svn::collapse_inline_whitespace(l)),
      PROBE_LINE("looks_like_hhmm_token", vcs_svn::looks_like_hhmm_token(l)),
  });
}

}  // namespace probe
