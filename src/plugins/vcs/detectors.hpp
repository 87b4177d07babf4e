#pragma once

// Output-kind detectors of the version-control plugin: one yes-or-no test per tool and kind of
// output (status, diff, log, info, ...), used to recognise the tool when the first line is not
// an echoed command, to weigh the detection and to choose the compress branch.
//
// Each first looks for its phrases (usually the echoed command, "cvs diff") anywhere in the
// text, ASCII case ignored, and only then for the line shapes of the output itself. They are
// heuristics: a commit message that mentions "hg log" satisfies is_hg_log_block.
//
// The per-tool modules have detectors of the same names with other rules (vcs/common/vcs_tool_detectors.hpp,
// namespaces vcs_hg_plugin, vcs_svn_plugin, ...); these are the version-control plugin's own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel::plugins::vcs_plugin {

// Whether at least `minimum` trimmed lines start with one of `prefixes` (case-sensitive); a
// line counts once.
bool has_prefixed_lines(std::string_view text, std::span<const std::string_view> prefixes,
                        std::size_t minimum);

// A trimmed line of a name-status listing: a status word of one or two of "?ACDMRTUX", then a
// path (looks_like_vcs_path of the second word).
bool looks_like_git_name_status_line(std::string_view trimmed_line);

// Only paths, or status letters and paths, on every non-blank line; false for blank text.
bool is_git_name_only_or_status_block(std::string_view text);

// The kind of git output a text opens with, read from the shape of git's own lines where no
// command was echoed: a commit header ("commit <hash>", or the "Author:", "Date:" and "Merge:"
// lines of one that a repeated line split off), a status heading ("On branch main",
// "Untracked files:") or short status lines under their "## branch" line, blame lines, or a
// diffstat closed by its "N files changed" line. Strict on purpose: a text that merely mentions
// these words is not git output.
enum class GitOpening : std::uint8_t { None, Log, Status, Blame, DiffStat };
GitOpening git_output_opening(std::string_view text);
// The same reading without the thread's memo: for a caller that keeps the answer itself.
GitOpening read_git_output_opening(std::string_view text);
// As above; where `first_line` is given, it is set to the text's first line that is not white
// space only, as Lines cuts it (its "\r" before the "\n" left out), or to the empty view when
// there is none: the line first_non_empty_line starts from.
GitOpening read_git_output_opening(std::string_view text, std::string_view* first_line);

bool is_git_status_block(std::string_view text);
bool is_git_status_fragment(std::string_view text);
bool is_git_log_block(std::string_view text);
bool is_git_diff_block(std::string_view text);
bool is_git_show_block(std::string_view text);

bool is_svn_log_block(std::string_view text);
bool is_svn_diff_block(std::string_view text);
bool is_svn_info_block(std::string_view text);
bool is_svn_list_block(std::string_view text);
bool is_svn_prop_block(std::string_view text);
bool is_svn_blame_block(std::string_view text);
bool is_svn_status_block(std::string_view text);

bool is_hg_log_block(std::string_view text);
bool is_hg_diff_block(std::string_view text);
bool is_hg_status_block(std::string_view text);

bool is_p4_changes_block(std::string_view text);
bool is_p4_describe_block(std::string_view text);
bool is_p4_labels_block(std::string_view text);
bool is_p4_fstat_block(std::string_view text);
bool is_p4_where_block(std::string_view text);
bool is_p4_info_block(std::string_view text);
bool is_p4_dirs_block(std::string_view text);
bool is_p4_opened_block(std::string_view text);

bool is_cvs_log_block(std::string_view text);
bool is_cvs_diff_block(std::string_view text);
bool is_cvs_status_block(std::string_view text);

bool is_bzr_log_block(std::string_view text);
bool is_bzr_diff_block(std::string_view text);
bool is_bzr_status_block(std::string_view text);

bool is_fossil_log_block(std::string_view text);
bool is_fossil_diff_block(std::string_view text);
bool is_fossil_status_block(std::string_view text);

bool is_darcs_log_block(std::string_view text);
bool is_darcs_diff_block(std::string_view text);
// The one detector that also reads the parsed echoed command: after a darcs log or changes
// command the text is not status output.
bool is_darcs_status_block(std::string_view text);

}  // namespace vantrel::plugins::vcs_plugin
