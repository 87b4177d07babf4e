#pragma once

// The Mercurial compaction module's face of the version-control parser framework and the field
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_hg {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;
using vcs_compact::collapse_inline_whitespace;
using vcs_compact::first_non_empty_line;
using vcs_compact::to_doc_if_any;

// The printed records, trimmed, with the first non-blank input line in front unless they
// already begin with it; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);

bool looks_like_vcs_path(std::string_view token);
std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line);
std::optional<std::pair<std::string, std::string>> split_on_repeated_whitespace(std::string_view line);
std::string compact_hg_branch_line(std::string_view line);
std::optional<std::string> strip_hg_field_prefix(std::string_view line, std::string_view prefix);
std::string extract_hg_author(std::string_view value);
std::optional<std::string> compact_hg_date_value(std::string_view value);
std::optional<int> hg_month_number(std::string_view token);
bool looks_like_hg_weekday(std::string_view token);
bool looks_like_hg_year(std::string_view token);
bool looks_like_hg_time_token(std::string_view token);

}  // namespace vantrel::plugins::vcs_hg
