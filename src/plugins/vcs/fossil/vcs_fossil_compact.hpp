#pragma once

// Compact-mode Fossil output: the entry points the version-control plugin calls, the router
// by subcommand, the per-command line compactors, the status-word mapping and the noise
// tests. Every function takes the whole text of one slice, which starts with the echoed
// command line.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_fossil {

std::string compact_fossil_status_for_ai(std::string_view text);
std::string compact_fossil_log_for_ai(std::string_view text);
std::string compact_fossil_log_family_for_ai(std::string_view text);
std::string compact_fossil_other_for_ai(std::string_view text);
// Status-word output goes to the status compactor, patches to the diff parser.
std::string compact_fossil_diff_for_ai(std::string_view text);

// Routes by the first command word; a text under 50 bytes comes back unchanged.
std::string compact_fossil_dispatch(std::string_view text);

std::string compact_fossil_timeline(std::string_view text);
std::string compact_fossil_undo(std::string_view text);
std::string compact_fossil_sync(std::string_view text);
std::string compact_fossil_stash(std::string_view text);
std::string compact_fossil_merge(std::string_view text);
std::string compact_fossil_status_cmd(std::string_view text);

// "EDITED src/a.c" -> "ST:M src/a.c" and the other upper-case status words.
std::optional<std::string> map_fossil_status(std::string_view line);
// "done.", "undo successful", "sync with", "pulling from", "stash changes:".
bool is_fossil_narrative(std::string_view line);
// The checkout's repository, root, checkout, tags and comment lines.
bool is_fossil_meta_noise(std::string_view line);

}  // namespace vantrel::plugins::vcs_fossil
