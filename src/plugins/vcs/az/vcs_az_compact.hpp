#pragma once

// Compact mode for the output of the Azure DevOps command-line tool `az`: the repository
// subcommands list, show, create and delete have their own compactors; any other output is
// compacted line by line (bracket-only lines and success chatter go, alert lines get a "!",
// key:value lines take short keys, service addresses are shortened). Terminal escapes are
// removed first; the entries return the result as it is, also when it is longer than the input.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_az {

std::string compact_az_log_for_ai(std::string_view text);
std::string compact_az_other_for_ai(std::string_view text);

std::string compact_az_dispatch(std::string_view text);

// These take text without terminal escapes.
std::string compact_az_list(std::string_view text);
std::string compact_az_show(std::string_view text);
std::string compact_az_create(std::string_view text);
std::string compact_az_delete(std::string_view text);

// The alert form of a line ("!error: ..."), nothing for other lines.
std::optional<std::string> map_az_alert(std::string_view line);
// Azure DevOps, GitHub, GitLab and Bitbucket addresses to "az:", "gh:", "gl:", "bb:".
std::string abbreviate_az_url(std::string_view text);
std::optional<std::string> extract_az_json_string(std::string_view text, std::string_view field);

}  // namespace vantrel::plugins::vcs_az
