#include "plugins/vcs_bzr_plugin/parser.hpp"
#include "plugins/vcs_cvs_plugin/parser.hpp"
#include "plugins/vcs_darcs_plugin/parser.hpp"
#include "plugins/vcs_fossil_plugin/parser.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

void add_bzr_cvs_darcs_fossil_entries(TextEntries& texts, LineEntries& lines) {
  texts.insert({
      {"darcs:DarcsRecordParser", parser_entry<vcs_darcs::DarcsRecordParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsAmendParser", parser_entry<vcs_darcs::DarcsAmendParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsObliterateParser", parser_entry<vcs_darcs::DarcsObliterateParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsWhatsnewParser", parser_entry<vcs_darcs::DarcsWhatsnewParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsStatusParser", parser_entry<vcs_darcs::DarcsStatusParser>(&vcs_darcs::process_parser)},
      {"fossil:FossilTimelineParser", parser_entry<vcs_fossil::FossilTimelineParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilUndoParser", parser_entry<vcs_fossil::FossilUndoParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilStashParser", parser_entry<vcs_fossil::FossilStashParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilMergeParser", parser_entry<vcs_fossil::FossilMergeParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilSyncParser", parser_entry<vcs_fossil::FossilSyncParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilChangesParser", parser_entry<vcs_fossil::FossilChangesParser>(&vcs_fossil::process_parser)},
  });
  lines.insert({
      PROBE_LINE("bzr.looks_like_vcs_path", vcs_bzr::looks_like_vcs_path(l)),
      PROBE_LINE("cvs.looks_like_vcs_path", vcs_cvs::looks_like_vcs_path(l)),
      PROBE_LINE("darcs.looks_like_vcs_path", vcs_darcs::looks_like_vcs_path(l)),
      PROBE_LINE("fossil.looks_like_vcs_path", vcs_fossil::looks_like_vcs_path(l)),
      PROBE_LINE("bzr.collapse_inline_whitespace", vcs_bzr::collapse_inline_whitespace(l)),
      PROBE_LINE("cvs.collapse_inline_whitespace", vcs_cvs::collapse_inline_whitespace(l)),
      PROBE_LINE("parse_cvs_quoted_path", vcs_cvs::parse_cvs_quoted_path(l)),
      PROBE_LINE("darcs.parse_simple_status_path", vcs_darcs::parse_simple_status_path(l)),
      PROBE_LINE("fossil.parse_simple_status_path", vcs_fossil::parse_simple_status_path(l)),
      PROBE_LINE("darcs.parse_status_word_and_path", vcs_darcs::parse_status_word_and_path(l)),
      PROBE_LINE("fossil.parse_status_word_and_path", vcs_fossil::parse_status_word_and_path(l)),
      PROBE_LINE("parse_darcs_hunk_record", vcs_darcs::parse_darcs_hunk_record(l)),
  });
}

}  // namespace probe
