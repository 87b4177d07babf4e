#pragma once

// Output-kind detectors of the per-tool compaction modules, one namespace per module. Unlike the
// version-control plugin's own detectors (plugins/vcs/detectors.hpp), most decide first by the subcommand
// echoed on the first non-blank line, read through the route configuration's command-word
// splitter, and only then, if at all, by content. The module's route table knows no
// version-control program, so there every subcommand test is false, the CVS, Bazaar, Darcs and
// Fossil detectors and vcs_svn_plugin::is_svn_status_block are false, and the others answer by
// content alone. The hosting-service detectors look only at the first non-blank line.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::plugins {

namespace vcs_hg_plugin {
// The first non-blank line, untrimmed and without its line end; empty when there is none.
std::string_view first_non_empty_line(std::string_view text);
std::optional<std::string> hg_subcommand_from_raw(std::string_view text);
bool is_hg_log_block(std::string_view text);
bool is_hg_diff_block(std::string_view text);
bool is_hg_heads_block(std::string_view text);
bool is_hg_parents_block(std::string_view text);
bool is_hg_incoming_block(std::string_view text);
bool is_hg_outgoing_block(std::string_view text);
bool is_hg_status_block(std::string_view text);
}  // namespace vcs_hg_plugin

namespace vcs_svn_plugin {
std::optional<std::string> svn_subcommand_from_raw(std::string_view text);
bool is_svn_log_block(std::string_view text);
bool is_svn_info_block(std::string_view text);
bool is_svn_list_block(std::string_view text);
bool is_svn_prop_block(std::string_view text);
bool is_svn_blame_block(std::string_view text);
bool is_svn_status_block(std::string_view text);
}  // namespace vcs_svn_plugin

namespace vcs_p4_plugin {
// The echoed program is p4 and its subcommand is exactly `word`.
bool p4_subcommand_is(std::string_view text, std::string_view word);
bool is_p4_info_block(std::string_view text);
bool is_p4_fstat_block(std::string_view text);
bool is_p4_labels_block(std::string_view text);
bool is_p4_opened_block(std::string_view text);
bool is_p4_changes_block(std::string_view text);
}  // namespace vcs_p4_plugin

namespace vcs_cvs_plugin {
bool cvs_subcommand_is(std::string_view text, std::span<const std::string_view> words);
bool is_cvs_log_block(std::string_view text);
bool is_cvs_status_block(std::string_view text);
}  // namespace vcs_cvs_plugin

namespace vcs_bzr_plugin {
bool bzr_subcommand_is(std::string_view text, std::span<const std::string_view> words);
bool is_bzr_log_block(std::string_view text);
bool is_bzr_status_block(std::string_view text);
}  // namespace vcs_bzr_plugin

namespace vcs_darcs_plugin {
bool darcs_subcommand_is(std::string_view text, std::span<const std::string_view> words);
bool is_darcs_log_block(std::string_view text);
bool is_darcs_status_block(std::string_view text);
}  // namespace vcs_darcs_plugin

namespace vcs_fossil_plugin {
bool fossil_subcommand_is(std::string_view text, std::span<const std::string_view> words);
bool is_fossil_log_block(std::string_view text);
bool is_fossil_status_block(std::string_view text);
}  // namespace vcs_fossil_plugin

// The first non-blank line's start begins with the program word and a blank (case-sensitive).
namespace vcs_gh_plugin {
bool is_gh_log_block(std::string_view text);
}
namespace vcs_glab_plugin {
bool is_glab_log_block(std::string_view text);
}
namespace vcs_az_plugin {
bool is_az_log_block(std::string_view text);
}
namespace vcs_bitbucket_plugin {
bool is_bitbucket_log_block(std::string_view text);
}
namespace vcs_gerrit_plugin {
bool is_gerrit_log_block(std::string_view text);
}
namespace vcs_repo_plugin {
bool is_repo_log_block(std::string_view text);
}

}  // namespace vantrel::plugins
