/*
 * Registers the SVN module's probe entries: whole-text compaction functions, one entry per parser
 * run through vcs_svn::process_parser, and four per-line helpers. The whitespace helper uses the
 * dotted "svn." name so it stays apart from Perforce's helper of the same name. Insertion into the
 * maps never overwrites, so the order of the add_*_entries calls in main decides which of two
 * equal names survives.
 */
#include "plugins/vcs/svn/svn_output_parser.hpp"
#include "plugins/vcs/svn/vcs_svn_compact.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

namespace {

// Unlike the Perforce adapter, the function is a template argument, so it must return std::string
// exactly, and the lambda captures nothing.
template <std::string (*Fn)(std::string_view)>
TextOp text_entry() {
  // Wrapping the string in an optional means every text entry here always yields a result, an
  // empty string included.
  return [](std::string_view t) -> std::optional<std::string> { return Fn(t); };
}

}  // namespace

// main runs this third, after the git and hosting entries, so their names win over any equal name
// added here.
void add_svn_entries(TextEntries& texts, LineEntries& lines) {
  // Each parser entry builds its parser anew per call, so no parser state carries over from one
  // run to the next.
  texts.insert({
      {"compact_svn_log_for_ai", text_entry<&vcs_svn::compact_svn_log_for_ai>()},
      {"compact_svn_diff_for_ai", text_entry<&vcs_svn::compact_svn_diff_for_ai>()},
      {"compact_svn_info_for_ai", text_entry<&vcs_svn::compact_svn_info_for_ai>()},
      {"compact_svn_list_for_ai", text_entry<&vcs_svn::compact_svn_list_for_ai>()},
      {"compact_svn_prop_for_ai", text_entry<&vcs_svn::compact_svn_prop_for_ai>()},
      {"compact_svn_commit_for_ai", text_entry<&vcs_svn::compact_svn_commit_for_ai>()},
      {"compact_svn_other_for_ai", text_entry<&vcs_svn::compact_svn_other_for_ai>()},
      {"compact_svn_blame_for_ai", text_entry<&vcs_svn::compact_svn_blame_for_ai>()},
      {"compact_svn_merge_enhanced", text_entry<&vcs_svn::compact_svn_merge_enhanced>()},
      {"compress_annotate", text_entry<&vcs_svn::compress_annotate>()},
      {"compress_merge", text_entry<&vcs_svn::compress_merge>()},
      {"svn:SvnLogParser", parser_entry<vcs_svn::SvnLogParser>(&vcs_svn::process_parser)},
      {"svn:SvnDiffParser", parser_entry<vcs_svn::SvnDiffParser>(&vcs_svn::process_parser)},
      {"svn:SvnInfoParser", parser_entry<vcs_svn::SvnInfoParser>(&vcs_svn::process_parser)},
      {"svn:SvnListParser", parser_entry<vcs_svn::SvnListParser>(&vcs_svn::process_parser)},
      {"svn:SvnPropParser", parser_entry<vcs_svn::SvnPropParser>(&vcs_svn::process_parser)},
      {"svn:SvnUpdateParser", parser_entry<vcs_svn::SvnUpdateParser>(&vcs_svn::process_parser)},
      {"svn:SvnSwitchParser", parser_entry<vcs_svn::SvnSwitchParser>(&vcs_svn::process_parser)},
      {"svn:SvnRelocateParser", parser_entry<vcs_svn::SvnRelocateParser>(&vcs_svn::process_parser)},
      {"svn:SvnStatusParser", parser_entry<vcs_svn::SvnStatusParser>(&vcs_svn::process_parser)},
      {"svn:SvnLockParser", parser_entry<vcs_svn::SvnLockParser>(&vcs_svn::process_parser)},
      {"svn:SvnUnlockParser", parser_entry<vcs_svn::SvnUnlockParser>(&vcs_svn::process_parser)},
      {"svn:SvnRevertParser", parser_entry<vcs_svn::SvnRevertParser>(&vcs_svn::process_parser)},
      {"svn:SvnResolveParser", parser_entry<vcs_svn::SvnResolveParser>(&vcs_svn::process_parser)},
      {"svn:SvnCleanupParser", parser_entry<vcs_svn::SvnCleanupParser>(&vcs_svn::process_parser)},
      {"svn:SvnExportParser", parser_entry<vcs_svn::SvnExportParser>(&vcs_svn::process_parser)},
  });
  // show turns each helper's result into exactly one output line, whichever of its overloads the
  // result's type selects.
  lines.insert({
      PROBE_LINE("svn.looks_like_vcs_path", vcs_svn::looks_like_vcs_path(l)),
      PROBE_LINE("svn.parse_simple_status_path", vcs_svn::parse_simple_status_path(l)),
      PROBE_LINE("svn.collapse_inline_whitespace", vcs_svn::collapse_inline_whitespace(l)),
      PROBE_LINE("looks_like_hhmm_token", vcs_svn::looks_like_hhmm_token(l)),
  });
}

}  // namespace probe
