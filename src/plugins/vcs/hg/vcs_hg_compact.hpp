#pragma once

// Entry points of the Mercurial compaction module. The version-control plugin's compact mode
// hands each the whole text of one slice, which starts with the echoed `hg` command line, and
// takes the returned text; text an entry point does not recognise comes back unchanged.

#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_hg {

// The driver with one parser each.
std::string compact_hg_log_for_ai(std::string_view text);
std::string compact_hg_heads_for_ai(std::string_view text);
std::string compact_hg_parents_for_ai(std::string_view text);
std::string compact_hg_incoming_for_ai(std::string_view text);
std::string compact_hg_outgoing_for_ai(std::string_view text);
std::string compact_hg_diff_for_ai(std::string_view text);
std::string compact_hg_status_for_ai(std::string_view text);

// Repository utilities, by the echoed subcommand alone.
std::string compact_hg_other_for_ai(std::string_view text);
// Log-like output, by content: heads, outgoing, incoming, parents, merge, rollback, backout,
// shelve, phase, bookmarks, tag, the utilities, and the log parser last.
std::string compact_hg_log_family_for_ai(std::string_view text);

// The summaries below, never longer than the input.
std::string compact_hg_graft_enhanced(std::string_view text);
std::string compact_hg_histedit_enhanced(std::string_view text);
std::string compact_hg_shelve_enhanced(std::string_view text);

// Content tests of the log-family router.
bool is_hg_merge_like_block(std::string_view text);
bool is_hg_rollback_like_block(std::string_view text);
bool is_hg_backout_like_block(std::string_view text);
bool is_hg_shelve_like_block(std::string_view text);
bool is_hg_phase_like_block(std::string_view text);
bool is_hg_bookmarks_like_block(std::string_view text);
bool is_hg_tag_like_block(std::string_view text);
bool is_hg_other_like_block(std::string_view text);

// Summaries. The first line (even blank) heads the result; only the lines after it are read.
// `hg graft`: a count and the grafted changesets, then the lines that report a problem.
std::string compress_graft(std::string_view text);
// A histedit plan: comments and blank lines dropped, the actions counted.
std::string compress_histedit(std::string_view text);
// `hg shelve --list` with six shelves or more: the first five and a count, then the lines that
// report a problem.
std::string compress_shelve_list(std::string_view text);

}  // namespace vantrel::plugins::vcs_hg
