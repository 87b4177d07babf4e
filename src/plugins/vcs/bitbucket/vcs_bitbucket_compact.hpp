#pragma once

// Compact mode for the output of the Bitbucket command-line tool `bitbucket`: pull-request and
// issue lists become one tagged line per row, a pull-request view folds into a key/value line
// and a "DESC: " line, create output keeps its command, source and announcement; any other
// output goes through a line filter. Terminal escapes are removed first; the entries return
// the result as it is, also when it is longer than the input.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_bitbucket {

std::string compact_bitbucket_log_for_ai(std::string_view text);
std::string compact_bitbucket_other_for_ai(std::string_view text);

std::string compact_bb_dispatch(std::string_view text);

// These take text without terminal escapes.
std::string compact_bb_pr_list(std::string_view text);
std::string compact_bb_pr_view(std::string_view text);
std::string compact_bb_pr_create(std::string_view text);
std::string compact_bb_issue_list(std::string_view text);

// One key/value line of a pull-request view in its tagged form ("ST:", "OW:@", "BR:", "RV:").
std::optional<std::string> compact_bb_view_kv(std::string_view line);
// More than two words of two or more capital letters A to Z.
bool is_bb_table_header(std::string_view line);

}  // namespace vantrel::plugins::vcs_bitbucket
