#pragma once

// Entry points of git compaction: the per-command compactors the version-control plugin calls
// in compact mode, the router that picks one by the echoed command's subcommand, and the text
// compactors that need no parser. Each takes the whole output of one command (echoed command
// line first) and returns text; none fails, unrecognised text comes back unchanged.

#include <string>
#include <string_view>
#include <vector>

#include "core/tree_restructure/tree_restructure.hpp"

namespace vantrel::plugins::vcs_git {

// ---- log

std::string compact_git_log_enhanced(std::string_view text);
std::string compact_git_log_for_ai(std::string_view text);
// `git log --graph`: graph columns removed, ten commits at most with a "[GRAPH]" count.
std::string compress_log_graph(std::string_view text);
// `git reflog`: twenty entries at most with a "[REFLOG]" count.
std::string compress_reflog(std::string_view text);

// ---- status and diff

// The tree drawing used for status and name lists.
const TreeRestructureConfig& git_tree_config();
std::string compact_git_status_for_ai(std::string_view text);
std::string compact_git_diff_for_ai(std::string_view text);

// ---- show and blame

std::string compact_git_show_for_ai(std::string_view text);
std::string compact_git_blame_for_ai(std::string_view text);

// ---- router and per-command compactors

std::string compact_git_other_for_ai(std::string_view text);
std::string compact_git_checkout_for_ai(std::string_view text);
std::string compact_git_rebase_enhanced(std::string_view text);

std::string compact_git_help_for_ai(std::string_view text);
std::string compact_git_grep_for_ai(std::string_view text);
std::string compact_git_stash_for_ai(std::string_view text);
std::string compact_git_stash_list_for_ai(std::string_view text);
std::string compact_git_worktree_for_ai(std::string_view text);
std::string compress_rebase_interactive(std::string_view text);

std::string compact_git_rm_for_ai(std::string_view text);
std::string compact_git_tag_for_ai(std::string_view text);
std::string compact_git_pull_for_ai(std::string_view text);
std::string compact_git_push_for_ai(std::string_view text);
std::string compact_git_fetch_for_ai(std::string_view text);
std::string compact_git_branch_for_ai(std::string_view text);
std::string compact_git_remote_for_ai(std::string_view text);
std::string compact_git_bisect_for_ai(std::string_view text);
std::string compact_git_rebase_for_ai(std::string_view text);
std::string compact_git_revert_for_ai(std::string_view text);
std::string compact_git_submodule_for_ai(std::string_view text);
std::string compact_git_cherry_pick_for_ai(std::string_view text);

// Whether a line of the text, trimmed, is "git stash list" (any ASCII case).
bool is_git_stash_list(std::string_view text);
// The longest common leading bytes of the worktree paths, cut back to a character boundary.
std::string_view worktree_common_prefix(const std::vector<std::string_view>& paths);

// ---- line filters of the log compactor

// Drops lines whose trimmed form starts with "#".
std::string compact_git_rebase_todo_for_ai(std::string_view text);
// Drops lines that are only "git tag" (any ASCII case).
std::string compact_redundant_git_tag_commands_for_ai(std::string_view text);

}  // namespace vantrel::plugins::vcs_git
