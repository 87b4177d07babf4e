#pragma once

// Compact mode for the output of the GitHub command-line tool `gh`: nine subcommands have
// their own compactor (lists, views, create and merge announcements and failures, workflow
// runs, REST answers, login status); any other output is compacted line by line. The entries keep the
// input whenever the compacted text would be longer.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_gh {

// Entries: the dispatcher's result or, when that is longer, the input.
std::string compact_gh_log_for_ai(std::string_view text);
std::string compact_gh_other_for_ai(std::string_view text);

std::string compact_gh_dispatch(std::string_view text);

std::string compact_gh_api(std::string_view text);
std::string compact_gh_auth(std::string_view text);
std::string compact_gh_pr_list(std::string_view text);
std::string compact_gh_issue_list(std::string_view text);
std::string compact_gh_pr_merge(std::string_view text);
std::string compact_gh_pr_create(std::string_view text);
std::string compact_gh_issue_create(std::string_view text);
std::string compact_gh_run_list(std::string_view text);
std::string compact_gh_run_view(std::string_view text);

// "key: value" with the GitHub key table ("NM:value", "URL:gh:..."); nothing without a colon
// or a value.
std::optional<std::string> compact_gh_kv(std::string_view line);
// GitHub, GitLab, Azure DevOps, Bitbucket, snippet and REST addresses to "gh:" .. "api:".
std::string abbreviate_gh_url(std::string_view text);
// "#12 ST:OPEN OW:@alice CR:2024-01-15 Fix login" from one list row; nothing for other lines.
std::optional<std::string> parse_gh_pr_row(std::string_view line);
// The reference of a created or merged item: from the last "#", else the address's last
// segment, else the line.
std::string compact_gh_result(std::string_view line);
std::optional<std::string> extract_gh_json(std::string_view text, std::string_view field);

}  // namespace vantrel::plugins::vcs_gh
