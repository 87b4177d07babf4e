/*
 * Registers the Bazaar, CVS, Darcs and Fossil plugin functions with the probe under string keys,
 * so a probe run can look a name up and call it on sample input. Whole-text operations go into the
 * caller's TextEntries and single-line helpers into its LineEntries. Parser classes are reached
 * through parser_entry together with their own plugin's process_parser, while free compaction
 * functions are adapted by text_op. The function keeps no state of its own; it only adds to the
 * two containers it is given.
 */
#include "plugins/vcs/bzr/bzr_output_parser.hpp"
#include "plugins/vcs/bzr/vcs_bzr_compact.hpp"
#include "plugins/vcs/cvs/cvs_output_parser.hpp"
#include "plugins/vcs/cvs/vcs_cvs_compact.hpp"
#include "plugins/vcs/darcs/darcs_output_parser.hpp"
#include "plugins/vcs/darcs/vcs_darcs_compact.hpp"
#include "plugins/vcs/fossil/fossil_output_parser.hpp"
#include "plugins/vcs/fossil/vcs_fossil_compact.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

namespace {

// An operation from a whole text to a text, as a probe entry.
TextOp text_op(std::string (*fn)(std::string_view)) {
  // The pointer is captured by value, so the callable stays usable after text_op returns. The
  // std::string result converts into an engaged optional, so every entry built this way yields a
  // value and never reports that there is no result.
  return [fn](std::string_view text) -> std::optional<std::string> { return fn(text); };
}

}  // namespace

// Parser keys use a "plugin:ClassName" form and free functions keep their bare name. Line helpers
// whose names recur across plugins get a "plugin." prefix so every key stays distinct, for example
// bzr.looks_like_vcs_path and cvs.looks_like_vcs_path.
void add_bzr_cvs_darcs_fossil_entries(TextEntries& texts, LineEntries& lines) {
  // In each parser row the class given as the template argument and the namespace of
  // process_parser come from the same plugin, so the parser is driven by its own plugin's code.
  // compact_darcs_log_structured is stored without text_op, so its own type must already convert
  // to TextOp.
  texts.insert({
      {"bzr:BzrDiffParser", parser_entry<vcs_bzr::BzrDiffParser>(&vcs_bzr::process_parser)},
      {"bzr:BzrPullParser", parser_entry<vcs_bzr::BzrPullParser>(&vcs_bzr::process_parser)},
      {"bzr:BzrPushParser", parser_entry<vcs_bzr::BzrPushParser>(&vcs_bzr::process_parser)},
      {"bzr:BzrMergeParser", parser_entry<vcs_bzr::BzrMergeParser>(&vcs_bzr::process_parser)},
      {"bzr:BzrResolveParser", parser_entry<vcs_bzr::BzrResolveParser>(&vcs_bzr::process_parser)},
      {"bzr:BzrBranchParser", parser_entry<vcs_bzr::BzrBranchParser>(&vcs_bzr::process_parser)},
      {"cvs:CvsUpdateParser", parser_entry<vcs_cvs::CvsUpdateParser>(&vcs_cvs::process_parser)},
      {"cvs:CvsCommitParser", parser_entry<vcs_cvs::CvsCommitParser>(&vcs_cvs::process_parser)},
      {"cvs:CvsTagParser", parser_entry<vcs_cvs::CvsTagParser>(&vcs_cvs::process_parser)},
      {"cvs:CvsEditParser", parser_entry<vcs_cvs::CvsEditParser>(&vcs_cvs::process_parser)},
      {"darcs:DarcsDiffParser", parser_entry<vcs_darcs::DarcsDiffParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsRecordParser", parser_entry<vcs_darcs::DarcsRecordParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsAmendParser", parser_entry<vcs_darcs::DarcsAmendParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsObliterateParser",
       parser_entry<vcs_darcs::DarcsObliterateParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsWhatsnewParser", parser_entry<vcs_darcs::DarcsWhatsnewParser>(&vcs_darcs::process_parser)},
      {"darcs:DarcsStatusParser", parser_entry<vcs_darcs::DarcsStatusParser>(&vcs_darcs::process_parser)},
      {"fossil:FossilDiffParser", parser_entry<vcs_fossil::FossilDiffParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilTimelineParser",
       parser_entry<vcs_fossil::FossilTimelineParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilUndoParser", parser_entry<vcs_fossil::FossilUndoParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilStashParser", parser_entry<vcs_fossil::FossilStashParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilMergeParser", parser_entry<vcs_fossil::FossilMergeParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilSyncParser", parser_entry<vcs_fossil::FossilSyncParser>(&vcs_fossil::process_parser)},
      {"fossil:FossilChangesParser",
       parser_entry<vcs_fossil::FossilChangesParser>(&vcs_fossil::process_parser)},
      // Bazaar
      {"compact_bzr_status_for_ai", text_op(&vcs_bzr::compact_bzr_status_for_ai)},
      {"compact_bzr_diff_for_ai", text_op(&vcs_bzr::compact_bzr_diff_for_ai)},
      {"compact_bzr_log_family_for_ai", text_op(&vcs_bzr::compact_bzr_log_family_for_ai)},
      {"compact_bzr_log_for_ai", text_op(&vcs_bzr::compact_bzr_log_for_ai)},
      {"compact_bzr_other_for_ai", text_op(&vcs_bzr::compact_bzr_other_for_ai)},
      {"compact_bzr_dispatch", text_op(&vcs_bzr::compact_bzr_dispatch)},
      {"compact_bzr_log_cmd", text_op(&vcs_bzr::compact_bzr_log_cmd)},
      {"compact_bzr_pull", text_op(&vcs_bzr::compact_bzr_pull)},
      {"compact_bzr_push", text_op(&vcs_bzr::compact_bzr_push)},
      {"compact_bzr_merge", text_op(&vcs_bzr::compact_bzr_merge)},
      {"compact_bzr_commit", text_op(&vcs_bzr::compact_bzr_commit)},
      {"compact_bzr_revert", text_op(&vcs_bzr::compact_bzr_revert)},
      {"should_append_bzr_clean_marker",
       [](std::string_view t) -> std::optional<std::string> {
         // should_append_bzr_clean_marker gives a decision rather than text, so show renders its
         // result as a string for the probe. text_op cannot wrap it, because its pointer parameter
         // only accepts functions that return std::string.
         return show(vcs_bzr::should_append_bzr_clean_marker(t));
       }},
      // CVS
      {"compact_cvs_status_for_ai", text_op(&vcs_cvs::compact_cvs_status_for_ai)},
      {"compact_cvs_log_for_ai", text_op(&vcs_cvs::compact_cvs_log_for_ai)},
      {"compact_cvs_log_family_for_ai", text_op(&vcs_cvs::compact_cvs_log_family_for_ai)},
      {"compact_cvs_other_for_ai", text_op(&vcs_cvs::compact_cvs_other_for_ai)},
      {"compact_cvs_diff_for_ai", text_op(&vcs_cvs::compact_cvs_diff_for_ai)},
      {"compact_cvs_history_lines", text_op(&vcs_cvs::compact_cvs_history_lines)},
      {"compact_cvs_dispatch", text_op(&vcs_cvs::compact_cvs_dispatch)},
      {"compact_cvs_tag", text_op(&vcs_cvs::compact_cvs_tag)},
      {"compact_cvs_log_cmd", text_op(&vcs_cvs::compact_cvs_log_cmd)},
      {"compact_cvs_status", text_op(&vcs_cvs::compact_cvs_status)},
      {"compact_cvs_commit", text_op(&vcs_cvs::compact_cvs_commit)},
      {"compact_cvs_unedit", text_op(&vcs_cvs::compact_cvs_unedit)},
      // Darcs
      {"compact_darcs_log_for_ai", text_op(&vcs_darcs::compact_darcs_log_for_ai)},
      {"compact_darcs_log_family_for_ai", text_op(&vcs_darcs::compact_darcs_log_family_for_ai)},
      {"compact_darcs_other_for_ai", text_op(&vcs_darcs::compact_darcs_other_for_ai)},
      {"compact_darcs_diff_for_ai", text_op(&vcs_darcs::compact_darcs_diff_for_ai)},
      {"compact_darcs_status_for_ai", text_op(&vcs_darcs::compact_darcs_status_for_ai)},
      {"compact_darcs_dispatch", text_op(&vcs_darcs::compact_darcs_dispatch)},
      {"compact_darcs_amend_cmd", text_op(&vcs_darcs::compact_darcs_amend_cmd)},
      {"compact_darcs_rebase_cmd", text_op(&vcs_darcs::compact_darcs_rebase_cmd)},
      {"compact_darcs_record_cmd", text_op(&vcs_darcs::compact_darcs_record_cmd)},
      {"compact_darcs_status_cmd", text_op(&vcs_darcs::compact_darcs_status_cmd)},
      {"compact_darcs_obliterate_cmd", text_op(&vcs_darcs::compact_darcs_obliterate_cmd)},
      {"compact_darcs_log_structured", &vcs_darcs::compact_darcs_log_structured},
      // Fossil
      {"compact_fossil_status_for_ai", text_op(&vcs_fossil::compact_fossil_status_for_ai)},
      {"compact_fossil_log_for_ai", text_op(&vcs_fossil::compact_fossil_log_for_ai)},
      {"compact_fossil_log_family_for_ai", text_op(&vcs_fossil::compact_fossil_log_family_for_ai)},
      {"compact_fossil_other_for_ai", text_op(&vcs_fossil::compact_fossil_other_for_ai)},
      {"compact_fossil_diff_for_ai", text_op(&vcs_fossil::compact_fossil_diff_for_ai)},
      {"compact_fossil_dispatch", text_op(&vcs_fossil::compact_fossil_dispatch)},
      {"compact_fossil_timeline", text_op(&vcs_fossil::compact_fossil_timeline)},
      {"compact_fossil_undo", text_op(&vcs_fossil::compact_fossil_undo)},
      {"compact_fossil_sync", text_op(&vcs_fossil::compact_fossil_sync)},
      {"compact_fossil_stash", text_op(&vcs_fossil::compact_fossil_stash)},
      {"compact_fossil_merge", text_op(&vcs_fossil::compact_fossil_merge)},
      {"compact_fossil_status_cmd", text_op(&vcs_fossil::compact_fossil_status_cmd)},
  });
  // Each PROBE_LINE pairs a key with an expression in l, which is not declared in this function
  // and so is the line the macro supplies. The expressions return different kinds of values, from
  // predicates such as is_cvs_noise to mappers such as map_cvs_status and parsers such as
  // parse_cvs_quoted_path, and all of them share the one lines registry.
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
      PROBE_LINE("map_bzr_long_status", vcs_bzr::map_bzr_long_status(l)),
      PROBE_LINE("is_bzr_noise", vcs_bzr::is_bzr_noise(l)),
      PROBE_LINE("is_cvs_noise", vcs_cvs::is_cvs_noise(l)),
      PROBE_LINE("map_cvs_status", vcs_cvs::map_cvs_status(l)),
      PROBE_LINE("is_cvs_log_boilerplate", vcs_cvs::is_cvs_log_boilerplate(l)),
      PROBE_LINE("collapse_ws", vcs_cvs::collapse_ws(l)),
      PROBE_LINE("is_darcs_noise", vcs_darcs::is_darcs_noise(l)),
      PROBE_LINE("map_fossil_status", vcs_fossil::map_fossil_status(l)),
      PROBE_LINE("is_fossil_narrative", vcs_fossil::is_fossil_narrative(l)),
      PROBE_LINE("is_fossil_meta_noise", vcs_fossil::is_fossil_meta_noise(l)),
  });
}

}  // namespace probe
