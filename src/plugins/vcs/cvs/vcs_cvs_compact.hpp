#pragma once

// Compact-mode CVS output: the entry points the version-control plugin calls, the router by
// subcommand, the per-command line compactors, the diff filter and the line tests they share.
// Every function takes the whole text of one slice, which starts with the echoed command line.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_cvs {

// Entry points: never longer than the input (the history one returns it as it is).
std::string compact_cvs_status_for_ai(std::string_view text);
std::string compact_cvs_log_for_ai(std::string_view text);
std::string compact_cvs_log_family_for_ai(std::string_view text);
std::string compact_cvs_other_for_ai(std::string_view text);
std::string compact_cvs_diff_for_ai(std::string_view text);
std::string compact_cvs_history_lines(std::string_view text);

// Routes by the first command word; a text under 30 bytes comes back unchanged.
std::string compact_cvs_dispatch(std::string_view text);

std::string compact_cvs_tag(std::string_view text);
std::string compact_cvs_log_cmd(std::string_view text);
std::string compact_cvs_status(std::string_view text);
std::string compact_cvs_commit(std::string_view text);
std::string compact_cvs_unedit(std::string_view text);

// Progress chatter: "Updating ...", "done", tagging and check-in notices.
bool is_cvs_noise(std::string_view line);
// "M src/a.c" -> "ST:M src/a.c" for the codes ? A C M P R U.
std::optional<std::string> map_cvs_status(std::string_view line);
// The header fields of `cvs log` that say nothing about a revision.
bool is_cvs_log_boilerplate(std::string_view line);
// Tabs to spaces, runs of spaces to one, trimmed.
std::string collapse_ws(std::string_view line);

}  // namespace vantrel::plugins::vcs_cvs
