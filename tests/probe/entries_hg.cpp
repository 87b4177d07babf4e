/*
 * Registers the Mercurial plugin's whole-text compactors, its parser classes and its per-line
 * helpers with the probe under string keys. Two small adapters keep the table short: text_entry
 * wraps a free function, and hg_parser binds a parser class to vcs_hg::process_parser. Entries go
 * into the caller's TextEntries and LineEntries, and no state is kept here.
 */
#include "plugins/vcs/hg/hg_output_parser.hpp"
#include "plugins/vcs/hg/vcs_hg_compact.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

namespace {

// This is the same adapter shape used by the other plugins, named text_entry here. The pointer is
// captured by value, and its std::string result always becomes an engaged optional.
TextOp text_entry(std::string (*fn)(std::string_view)) {
  return [fn](std::string_view t) -> std::optional<std::string> { return fn(t); };
}

// Fixes the driver to vcs_hg::process_parser, so each row below only names a class and cannot pair
// it with another plugin's driver.
template <typename Parser>
TextOp hg_parser() {
  return parser_entry<Parser>(&vcs_hg::process_parser);
}

}  // namespace

// Parser keys use "hg:ClassName", helpers shared by name with other plugins use an "hg." prefix,
// and all other functions keep their bare names.
void add_hg_entries(TextEntries& texts, LineEntries& lines) {
  texts.insert({
      {"hg.first_non_empty_line",
       [](std::string_view t) -> std::optional<std::string> {
         // The result is copied into a std::string so that the entry returns an owned string
         // inside the optional.
         return std::string(vcs_hg::first_non_empty_line(t));
       }},
      {"compact_hg_log_for_ai", text_entry(&vcs_hg::compact_hg_log_for_ai)},
      {"compact_hg_heads_for_ai", text_entry(&vcs_hg::compact_hg_heads_for_ai)},
      {"compact_hg_parents_for_ai", text_entry(&vcs_hg::compact_hg_parents_for_ai)},
      {"compact_hg_incoming_for_ai", text_entry(&vcs_hg::compact_hg_incoming_for_ai)},
      {"compact_hg_outgoing_for_ai", text_entry(&vcs_hg::compact_hg_outgoing_for_ai)},
      {"compact_hg_diff_for_ai", text_entry(&vcs_hg::compact_hg_diff_for_ai)},
      {"compact_hg_status_for_ai", text_entry(&vcs_hg::compact_hg_status_for_ai)},
      {"compact_hg_other_for_ai", text_entry(&vcs_hg::compact_hg_other_for_ai)},
      {"compact_hg_log_family_for_ai", text_entry(&vcs_hg::compact_hg_log_family_for_ai)},
      {"compact_hg_graft_enhanced", text_entry(&vcs_hg::compact_hg_graft_enhanced)},
      {"compact_hg_histedit_enhanced", text_entry(&vcs_hg::compact_hg_histedit_enhanced)},
      {"compact_hg_shelve_enhanced", text_entry(&vcs_hg::compact_hg_shelve_enhanced)},
      {"compress_graft", text_entry(&vcs_hg::compress_graft)},
      {"compress_histedit", text_entry(&vcs_hg::compress_histedit)},
      {"compress_shelve_list", text_entry(&vcs_hg::compress_shelve_list)},
      {"hg:HgLogParser", hg_parser<vcs_hg::HgLogParser>()},
      {"hg:HgHeadsParser", hg_parser<vcs_hg::HgHeadsParser>()},
      {"hg:HgOutgoingParser", hg_parser<vcs_hg::HgOutgoingParser>()},
      {"hg:HgIncomingParser", hg_parser<vcs_hg::HgIncomingParser>()},
      {"hg:HgParentsParser", hg_parser<vcs_hg::HgParentsParser>()},
      {"hg:HgDiffParser", hg_parser<vcs_hg::HgDiffParser>()},
      {"hg:HgStatusParser", hg_parser<vcs_hg::HgStatusParser>()},
      {"hg:HgUpdateParser", hg_parser<vcs_hg::HgUpdateParser>()},
      {"hg:HgCloneParser", hg_parser<vcs_hg::HgCloneParser>()},
      {"hg:HgCommitParser", hg_parser<vcs_hg::HgCommitParser>()},
      {"hg:HgMergeParser", hg_parser<vcs_hg::HgMergeParser>()},
      {"hg:HgPullParser", hg_parser<vcs_hg::HgPullParser>()},
      {"hg:HgPushParser", hg_parser<vcs_hg::HgPushParser>()},
      {"hg:HgRollbackParser", hg_parser<vcs_hg::HgRollbackParser>()},
      {"hg:HgBackoutParser", hg_parser<vcs_hg::HgBackoutParser>()},
      {"hg:HgPhaseParser", hg_parser<vcs_hg::HgPhaseParser>()},
      {"hg:HgBookmarksParser", hg_parser<vcs_hg::HgBookmarksParser>()},
      {"hg:HgBranchesParser", hg_parser<vcs_hg::HgBranchesParser>()},
      {"hg:HgTagParser", hg_parser<vcs_hg::HgTagParser>()},
      {"hg:HgShelveParser", hg_parser<vcs_hg::HgShelveParser>()},
      {"hg:HgCopyParser", hg_parser<vcs_hg::HgCopyParser>()},
      {"hg:HgMoveParser", hg_parser<vcs_hg::HgMoveParser>()},
      {"hg:HgPurgeParser", hg_parser<vcs_hg::HgPurgeParser>()},
      {"hg:HgArchiveParser", hg_parser<vcs_hg::HgArchiveParser>()},
      {"hg:HgVerifyParser", hg_parser<vcs_hg::HgVerifyParser>()},
      {"hg:HgIdentifyParser", hg_parser<vcs_hg::HgIdentifyParser>()},
      {"hg:HgPathsParser", hg_parser<vcs_hg::HgPathsParser>()},
      {"hg:HgConfigParser", hg_parser<vcs_hg::HgConfigParser>()},
      {"hg:HgSummarizeParser", hg_parser<vcs_hg::HgSummarizeParser>()},
      {"hg:HgTransplantParser", hg_parser<vcs_hg::HgTransplantParser>()},
  });
  // Besides the path and whitespace helpers, this list exposes date-token checks such as
  // hg_month_number, looks_like_hg_weekday and looks_like_hg_year. Each of these can be probed on
  // one token passed as the line l.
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
