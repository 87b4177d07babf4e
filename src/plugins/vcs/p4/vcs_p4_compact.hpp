#pragma once

// Compact mode of the Perforce module: entry points, routers, line compactors and content tests
// for the output of the p4 command-line tool. Each entry point takes the whole text of one slice
// (normally headed by the echoed "p4 ..." command line) and returns the compact text, or the
// text itself when nothing in it is recognised. Rows are short tagged lines such as
// "M://depot/a.c", "CH:12 CR:20240115 OW:@ann ST:submitted CM:Fix" or "DF://depot/a.c REV:4".
//
// Subcommand tests read the echoed command line through the run-route table; with the default
// table they all fail and the content tests decide alone.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::plugins::vcs_p4 {

// ---- status family: opened, sync, move, copy/integrate, edit/add/delete, anything else

std::string compact_p4_status_for_ai(std::string_view text);
std::string compact_p4_opened_for_ai(std::string_view text);
std::string compact_p4_sync_for_ai(std::string_view text);
std::string compact_p4_move_for_ai(std::string_view text);
std::string compact_p4_copy_for_ai(std::string_view text);
std::string compact_p4_copy_cmd(std::string_view text);
std::string compact_p4_edit_for_ai(std::string_view text);
std::string compact_p4_simple_status(std::string_view text);
std::string compact_p4_generic(std::string_view text);

// Narrative lines every Perforce compactor drops ("Change 12 created.", "3 files updated.", ...);
// takes one trimmed, non-empty line.
bool is_p4_narrative_noise(std::string_view line);
// "D", "A", "R" or "M" from the action words after the depot path (and its revision) of the
// line; a line without a depot path is read whole.
std::string detect_p4_opened_action_from_line(std::string_view line);
// The row of a "==== ... ====" file head of p4 diff ("DIFF:") or p4 diff2 ("DIFF2:").
std::optional<std::string> compact_p4_diff_head(std::string_view line);

bool is_p4_sync_block(std::string_view text);
bool is_p4_move_block(std::string_view text);
bool is_p4_copy_block(std::string_view text);
bool is_p4_edit_block(std::string_view text);
bool is_p4_add_block(std::string_view text);
bool is_p4_delete_block(std::string_view text);

// ---- change history: changes, describe, filelog, labels, shelve/submit, unshelve

std::string compact_p4_log_family_for_ai(std::string_view text);
std::string compact_p4_changes_for_ai(std::string_view text);
std::string compact_p4_describe_for_ai(std::string_view text);
std::string compact_p4_filelog_for_ai(std::string_view text);
std::string compact_p4_labels_for_ai(std::string_view text);
std::string compact_p4_shelve_for_ai(std::string_view text);
std::string compact_p4_submit_cmd(std::string_view text);
std::string compact_p4_unshelve_for_ai(std::string_view text);

// (date with its '/' removed, the text around it) of "... on 2024/01/15 [HH:MM[:SS]] ...".
std::pair<std::string, std::string> extract_change_field_on(std::string_view text);
// (user, the text around it) of "... by user@client ...", the client name dropped.
std::pair<std::string, std::string> extract_change_field_by(std::string_view text);

bool is_p4_shelve_block(std::string_view text);
bool is_p4_unshelve_block(std::string_view text);
bool is_p4_filelog_block(std::string_view text);

// ---- queries and everything else

std::string compact_p4_other_for_ai(std::string_view text);
std::string compact_p4_fstat_for_ai(std::string_view text);
std::string compact_p4_fstat(std::string_view text);
std::string compact_p4_where_for_ai(std::string_view text);
std::string compact_p4_info_for_ai(std::string_view text);
std::string compact_p4_dirs_for_ai(std::string_view text);
std::string compact_p4_users_for_ai(std::string_view text);
std::string compact_p4_users(std::string_view text);
std::string compact_p4_workspaces_for_ai(std::string_view text);
std::string compact_p4_workspaces(std::string_view text);
std::string compact_p4_depot_for_ai(std::string_view text);
std::string compact_p4_depot(std::string_view text);
std::string compact_p4_context_diff_for_ai(std::string_view text);
std::string compact_p4_context_diff(std::string_view text);
std::string compact_p4_files_for_ai(std::string_view text);
std::string compact_p4_files(std::string_view text);

bool is_p4_context_diff_block(std::string_view text);
bool is_p4_files_block(std::string_view text);

// fstat keys to their short forms ("headRev" -> "REV"); nothing for the keys that are dropped,
// the key itself for any other.
std::optional<std::string> abbreviate_fstat_key(std::string_view key);
// Emits the block of the current depot file, if any: "DF:<file> <attributes>", or the file alone.
void flush_fstat_block(std::vector<std::string>& out, std::optional<std::string>& depot_file,
                       std::vector<std::string>& attributes);
// "root: //depot/" and the depot lines below it without that root, when that is shorter.
std::string maybe_factor_p4_dirs_root(std::string_view result);

// ---- tag, branch and label, resolve, revert

std::string compact_p4_tag_for_ai(std::string_view text);
std::string compact_p4_branch_label_for_ai(std::string_view text);
std::string compact_p4_resolve_for_ai(std::string_view text);
std::string compact_p4_revert_for_ai(std::string_view text);

bool is_p4_tag_block(std::string_view text);
bool is_p4_resolve_block(std::string_view text);
bool is_p4_revert_block(std::string_view text);

}  // namespace vantrel::plugins::vcs_p4
