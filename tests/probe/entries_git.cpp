/*
 * Registers the Git plugin's whole-text compactors, its parser classes and its per-line helpers
 * with the probe under string keys. It also registers the core tree restructuring routine, run
 * with Git's tree configuration. Text operations are inserted into the caller's TextEntries and
 * line helpers into its LineEntries, and nothing else is kept.
 */
#include "core/tree_restructure/tree_restructure.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "plugins/vcs/git/vcs_git_compact.hpp"
#include "probe.hpp"

namespace probe {

using namespace vantrel::plugins;

namespace {

// The function is a template argument rather than a captured pointer, so each instantiation is a
// separate captureless lambda. A function whose signature does not match fails at compile time.
template <std::string (*F)(std::string_view)>
TextOp text_op() {
  // Returning F(t) wraps the string in an engaged optional, so these entries never report that
  // there is no result.
  return [](std::string_view t) -> std::optional<std::string> { return F(t); };
}

}  // namespace

// Parser keys take the "git:ClassName" form. Helpers whose names also exist in other plugins take
// a "git." prefix.
void add_git_entries(TextEntries& texts, LineEntries& lines) {
  // The generic lambda takes a default-constructed parser only so that decltype(parser) can name
  // its type for parser_entry; the object itself is then discarded. Every parser type listed below
  // must therefore be default-constructible, and each one is bound to vcs_git::process_parser.
  const auto git = [](auto parser) { return parser_entry<decltype(parser)>(&vcs_git::process_parser); };
  texts.insert({
      {"git.first_non_empty_line",
       [](std::string_view t) -> std::optional<std::string> {
         // The result is wrapped in std::string so that the entry returns an owned string inside
         // the optional.
         return std::string(vcs_git::first_non_empty_line(t));
       }},
      {"restructure_as_tree",
       [](std::string_view t) -> std::optional<std::string> {
         // Runs the core restructuring with Git's tree configuration, so this entry probes that
         // pairing rather than restructure_as_tree on its own.
         return vantrel::restructure_as_tree(t, vcs_git::git_tree_config());
       }},
      {"compact_git_log_enhanced", text_op<vcs_git::compact_git_log_enhanced>()},
      {"compact_git_log_for_ai", text_op<vcs_git::compact_git_log_for_ai>()},
      {"compress_log_graph", text_op<vcs_git::compress_log_graph>()},
      {"compress_reflog", text_op<vcs_git::compress_reflog>()},
      {"compact_git_status_for_ai", text_op<vcs_git::compact_git_status_for_ai>()},
      {"compact_git_diff_for_ai", text_op<vcs_git::compact_git_diff_for_ai>()},
      {"compact_git_show_for_ai", text_op<vcs_git::compact_git_show_for_ai>()},
      {"compact_git_blame_for_ai", text_op<vcs_git::compact_git_blame_for_ai>()},
      {"compact_git_other_for_ai", text_op<vcs_git::compact_git_other_for_ai>()},
      {"compact_git_checkout_for_ai", text_op<vcs_git::compact_git_checkout_for_ai>()},
      {"compact_git_rebase_enhanced", text_op<vcs_git::compact_git_rebase_enhanced>()},
      {"compact_git_help_for_ai", text_op<vcs_git::compact_git_help_for_ai>()},
      {"compact_git_grep_for_ai", text_op<vcs_git::compact_git_grep_for_ai>()},
      {"compact_git_stash_for_ai", text_op<vcs_git::compact_git_stash_for_ai>()},
      {"compact_git_stash_list_for_ai", text_op<vcs_git::compact_git_stash_list_for_ai>()},
      {"compact_git_worktree_for_ai", text_op<vcs_git::compact_git_worktree_for_ai>()},
      {"compress_rebase_interactive", text_op<vcs_git::compress_rebase_interactive>()},
      {"compact_git_rebase_todo_for_ai", text_op<vcs_git::compact_git_rebase_todo_for_ai>()},
      {"compact_redundant_git_tag_commands_for_ai",
       text_op<vcs_git::compact_redundant_git_tag_commands_for_ai>()},
      {"compact_git_rm_for_ai", text_op<vcs_git::compact_git_rm_for_ai>()},
      {"compact_git_tag_for_ai", text_op<vcs_git::compact_git_tag_for_ai>()},
      {"compact_git_pull_for_ai", text_op<vcs_git::compact_git_pull_for_ai>()},
      {"compact_git_push_for_ai", text_op<vcs_git::compact_git_push_for_ai>()},
      {"compact_git_fetch_for_ai", text_op<vcs_git::compact_git_fetch_for_ai>()},
      {"compact_git_branch_for_ai", text_op<vcs_git::compact_git_branch_for_ai>()},
      {"compact_git_remote_for_ai", text_op<vcs_git::compact_git_remote_for_ai>()},
      {"compact_git_bisect_for_ai", text_op<vcs_git::compact_git_bisect_for_ai>()},
      {"compact_git_rebase_for_ai", text_op<vcs_git::compact_git_rebase_for_ai>()},
      {"compact_git_revert_for_ai", text_op<vcs_git::compact_git_revert_for_ai>()},
      {"compact_git_submodule_for_ai", text_op<vcs_git::compact_git_submodule_for_ai>()},
      {"compact_git_cherry_pick_for_ai", text_op<vcs_git::compact_git_cherry_pick_for_ai>()},
      {"git:GitLogParser", git(vcs_git::GitLogParser{})},
      {"git:GitShowParser", git(vcs_git::GitShowParser{})},
      {"git:GitBlameParser", git(vcs_git::GitBlameParser{})},
      {"git:GitStatusParser", git(vcs_git::GitStatusParser{})},
      {"git:GitDiffParser", git(vcs_git::GitDiffParser{})},
      {"git:GitFetchParser", git(vcs_git::GitFetchParser{})},
      {"git:GitPushParser", git(vcs_git::GitPushParser{})},
      {"git:GitPullParser", git(vcs_git::GitPullParser{})},
      {"git:GitRemoteParser", git(vcs_git::GitRemoteParser{})},
      {"git:GitBranchParser", git(vcs_git::GitBranchParser{})},
      {"git:GitTagParser", git(vcs_git::GitTagParser{})},
      {"git:GitRmParser", git(vcs_git::GitRmParser{})},
      {"git:GitCleanParser", git(vcs_git::GitCleanParser{})},
      {"git:GitMergeParser", git(vcs_git::GitMergeParser{})},
      {"git:GitRebaseParser", git(vcs_git::GitRebaseParser{})},
      {"git:GitCherryPickParser", git(vcs_git::GitCherryPickParser{})},
      {"git:GitRevertParser", git(vcs_git::GitRevertParser{})},
      {"git:GitResetParser", git(vcs_git::GitResetParser{})},
      {"git:GitRestoreParser", git(vcs_git::GitRestoreParser{})},
      {"git:GitSwitchParser", git(vcs_git::GitSwitchParser{})},
      {"git:GitCheckoutParser", git(vcs_git::GitCheckoutParser{})},
      {"git:GitBisectParser", git(vcs_git::GitBisectParser{})},
      {"git:GitStashParser", git(vcs_git::GitStashParser{})},
      {"git:GitSubmoduleParser", git(vcs_git::GitSubmoduleParser{})},
  });
  // As in the other plugins, each expression uses l, the line supplied by PROBE_LINE. Normalizers
  // such as normalize_git_datetime and predicates such as is_git_hint_line share the same
  // registry.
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
      PROBE_LINE("compact_git_reflog_line", vcs_git::compact_git_reflog_line(l)),
      PROBE_LINE("compact_bisecting_line", vcs_git::compact_bisecting_line(l)),
      PROBE_LINE("is_git_transfer_noise", vcs_git::is_git_transfer_noise(l)),
      PROBE_LINE("compact_decoration", vcs_git::compact_decoration(l)),
  });
}

}  // namespace probe
