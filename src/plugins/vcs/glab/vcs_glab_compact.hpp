#pragma once

// Compact mode for the output of the GitLab command-line tool `glab`: merge-request and issue
// lists become one tagged line per row, views fold their key/value block and description into
// two lines, create output keeps its acknowledgement; any other output goes through a line
// filter that drops progress, acknowledgement, separator and metadata lines. The entries keep
// the input whenever the compacted text would be longer.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_glab {

std::string compact_glab_log_for_ai(std::string_view text);
std::string compact_glab_other_for_ai(std::string_view text);

std::string compact_glab_dispatch(std::string_view text);

std::string compact_glab_mr_list(std::string_view text);
std::string compact_glab_mr_view(std::string_view text);
std::string compact_glab_mr_create(std::string_view text);
std::string compact_glab_issue_list(std::string_view text);
std::string compact_glab_issue_view(std::string_view text);
std::string compact_glab_issue_create(std::string_view text);

// One key/value line of a view in its tagged form ("ST:", "OW:@", "BR:", "URL:", "AS:@", "RV:").
std::optional<std::string> compact_glab_view_kv(std::string_view line);
// The first word when it is "!" and a 32-bit number ("!42").
std::optional<std::string> parse_glab_mr_id(std::string_view line);
bool is_glab_table_header(std::string_view line);
bool is_glab_view_noise(std::string_view line);
bool is_glab_desc_boundary(std::string_view line);
// "error", "fatal", "panic", "exception" or "uncaught" in any ASCII letter case.
bool line_has_preserved_keyword(std::string_view line);

}  // namespace vantrel::plugins::vcs_glab
