#pragma once

// Compact-mode Darcs output: the entry points the version-control plugin calls, the router by
// subcommand, the per-command line compactors, the noise test, the size gate of the log path
// and the restructuring of `darcs log` into one line per patch. Every function takes the whole
// text of one slice, which starts with the echoed command line.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_darcs {

std::string compact_darcs_log_for_ai(std::string_view text);
std::string compact_darcs_log_family_for_ai(std::string_view text);
std::string compact_darcs_other_for_ai(std::string_view text);
std::string compact_darcs_diff_for_ai(std::string_view text);
std::string compact_darcs_status_for_ai(std::string_view text);

// Routes by the first command word; a text under 50 bytes comes back unchanged.
std::string compact_darcs_dispatch(std::string_view text);

std::string compact_darcs_amend_cmd(std::string_view text);
std::string compact_darcs_rebase_cmd(std::string_view text);
std::string compact_darcs_record_cmd(std::string_view text);
std::string compact_darcs_status_cmd(std::string_view text);
std::string compact_darcs_obliterate_cmd(std::string_view text);

// Prompts and progress notices of a trimmed line.
bool is_darcs_noise(std::string_view line);

// The header line, then per patch one line "CR:<date> OW:@<author> @<id> CM:<name>" and its
// file summary lines; nothing when the text holds no patch.
std::optional<std::string> compact_darcs_log_structured(std::string_view text);

}  // namespace vantrel::plugins::vcs_darcs
