#pragma once

// Compact-mode Bazaar output: the entry points the version-control plugin calls, the router
// by subcommand, one compactor per subcommand and the line tests they share. Every function
// takes the whole text of one slice, which starts with the echoed command line.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_bzr {

// Entry points: never longer than the input.
std::string compact_bzr_status_for_ai(std::string_view text);
std::string compact_bzr_diff_for_ai(std::string_view text);
std::string compact_bzr_log_family_for_ai(std::string_view text);
std::string compact_bzr_log_for_ai(std::string_view text);
std::string compact_bzr_other_for_ai(std::string_view text);

// Routes by the first command word; a text under 30 bytes comes back unchanged.
std::string compact_bzr_dispatch(std::string_view text);

std::string compact_bzr_log_cmd(std::string_view text);
std::string compact_bzr_pull(std::string_view text);
std::string compact_bzr_push(std::string_view text);
std::string compact_bzr_merge(std::string_view text);
std::string compact_bzr_commit(std::string_view text);
std::string compact_bzr_revert(std::string_view text);

// "modified: a.c" -> "ST:M a.c" and the other long status words; nothing for other lines.
std::optional<std::string> map_bzr_long_status(std::string_view line);
// Chatter of a trimmed line: commit and push notices, missing-revision headings.
bool is_bzr_noise(std::string_view line);
// Whether the echoed command is a status command ("st", "status", "resolve").
bool should_append_bzr_clean_marker(std::string_view text);

}  // namespace vantrel::plugins::vcs_bzr
