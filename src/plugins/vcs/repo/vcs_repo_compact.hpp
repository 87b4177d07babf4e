#pragma once

// Compact mode for the output of the multi-repository tool `repo`: status, sync and upload
// have their own compactors (project and branch lines, file lines, heads, pushed references);
// any other output, diffs included, is compacted line by line (progress and set-up chatter and
// bare addresses go, unified-diff lines shrink, alert lines get a "!"). The entries return the
// result as it is.

#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_repo {

// Both entries return what compact_repo_log_for_ai returns.
std::string compact_repo_status_for_ai(std::string_view text);
std::string compact_repo_other_for_ai(std::string_view text);

// The dispatcher.
std::string compact_repo_log_for_ai(std::string_view text);

std::string compact_repo_status_cmd(std::string_view text);
std::string compact_repo_sync(std::string_view text);
std::string compact_repo_upload(std::string_view text);

}  // namespace vantrel::plugins::vcs_repo
