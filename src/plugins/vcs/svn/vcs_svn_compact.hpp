#pragma once

// Entry points of the Subversion compaction module. Each takes the whole text of one slice,
// which normally starts with the echoed `svn` command line, and returns the compacted text, or
// the text unchanged when nothing in it is recognised.

#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_svn {

// Merge output to the merge summary; any other log through the log parser, command line first.
std::string compact_svn_log_for_ai(std::string_view text);
std::string compact_svn_diff_for_ai(std::string_view text);
std::string compact_svn_info_for_ai(std::string_view text);
std::string compact_svn_list_for_ai(std::string_view text);
std::string compact_svn_prop_for_ai(std::string_view text);
// "M path", "A path", "D path" and "rN" lines under the command line, and the "svn: E" lines
// of a commit that failed after sending.
std::string compact_svn_commit_for_ai(std::string_view text);
// list, info, blame/annotate and property output, by subcommand and then by content.
std::string compact_svn_other_for_ai(std::string_view text);
std::string compact_svn_blame_for_ai(std::string_view text);
std::string compact_svn_merge_enhanced(std::string_view text);

// The header line, the annotated-line count with its contributors and the ten largest
// revision-author pairs; the text unchanged at 20 rows or fewer.
std::string compress_annotate(std::string_view text);
// The header line, one "[MERGE] range: N updated, M conflicts" line, the conflicted rows and
// any "svn: E" lines. Output in which nothing is recognised keeps only its error and problem
// lines under the header.
std::string compress_merge(std::string_view text);

}  // namespace vantrel::plugins::vcs_svn
