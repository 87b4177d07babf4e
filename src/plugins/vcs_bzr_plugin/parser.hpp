#pragma once

// The Bazaar compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_bzr {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;
using vcs_compact::to_doc_if_any;
using vcs_compact::collapse_inline_whitespace;

// The printed records alone, trimmed; the input unchanged without a document, and the
// anchor line with "ST:[CLEAN]" when every record prints blank.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);
bool looks_like_vcs_path(std::string_view token);

}  // namespace vantrel::plugins::vcs_bzr
