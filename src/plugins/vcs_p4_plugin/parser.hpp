#pragma once

// The Perforce compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_p4 {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;
using vcs_compact::collapse_inline_whitespace;
using vcs_compact::push_compact_raw_line;

// The printed records alone, trimmed; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);

std::optional<std::pair<std::string_view, std::string_view>> split_first_token(std::string_view line);
std::optional<std::string> parse_p4_depot_spec(std::string_view line);
std::optional<std::string> parse_p4_change_number(std::string_view line);
// (path, action) of a "path - action" line.
std::optional<std::pair<std::string, std::string>> parse_p4_action_path_line(std::string_view line);
std::optional<std::string> compact_p4_files_summary(std::string_view line, std::string_view verb);
std::string compact_info_timestamp(std::string_view value);
std::optional<std::string> compact_size_metadata_value(std::string_view key, std::string_view value);

}  // namespace vantrel::plugins::vcs_p4
