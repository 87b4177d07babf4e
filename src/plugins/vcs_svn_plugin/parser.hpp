#pragma once

// The Subversion compaction module's face of the version-control parser framework and the
// line helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_svn {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;
using vcs_compact::anchor_guard;
using vcs_compact::collapse_inline_whitespace;
using vcs_compact::push_compact_raw_line;

// The printed records alone, trimmed; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);

bool looks_like_vcs_path(std::string_view token);
std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line);
// "r" and the digits after `prefix` ("Updated to revision 12." gives "r12").
std::optional<std::string> parse_svn_revision_line(std::string_view line, std::string_view prefix);
bool looks_like_hhmm_token(std::string_view token);

}  // namespace vantrel::plugins::vcs_svn
