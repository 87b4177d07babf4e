/*
 * Declares the Fossil parsers as GenericToolParser configurations that differ only in their Kind
 * and their echoed fossil command prefix. It also declares the log, status and path helpers
 * defined in the module's source file.
 */
#pragma once

// The Fossil compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_fossil {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;
using vcs_compact::to_doc_if_any;
using vcs_compact::parse_status_word_and_path;

// Both generic readers go through the module's reader table, so they apply Fossil's path and
// status-line rules.
std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text, const std::vector<std::string_view>& prefixes);
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text, const std::vector<std::string_view>& prefixes);
// Reads a row of one code token followed by a path, through the shared parse_code_token_status.
std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line);
// Timeline, undo, stash, merge and sync are read as Log; only changes is read as Status.
struct FossilTimelineParser final : vcs_compact::GenericToolParser {
  FossilTimelineParser() : GenericToolParser(Kind::Log, {"fossil timeline"}) {}
};
struct FossilUndoParser final : vcs_compact::GenericToolParser {
  FossilUndoParser() : GenericToolParser(Kind::Log, {"fossil undo"}) {}
};
struct FossilStashParser final : vcs_compact::GenericToolParser {
  FossilStashParser() : GenericToolParser(Kind::Log, {"fossil stash"}) {}
};
struct FossilMergeParser final : vcs_compact::GenericToolParser {
  FossilMergeParser() : GenericToolParser(Kind::Log, {"fossil merge"}) {}
};
struct FossilSyncParser final : vcs_compact::GenericToolParser {
  FossilSyncParser() : GenericToolParser(Kind::Log, {"fossil sync"}) {}
};
struct FossilChangesParser final : vcs_compact::GenericToolParser {
  // Unlike the Darcs status parsers, this one passes no third argument, so the two-argument
  // GenericToolParser form applies.
  FossilChangesParser() : GenericToolParser(Kind::Status, {"fossil changes"}) {}
};

// The printed records alone, trimmed; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);
bool looks_like_vcs_path(std::string_view token);

}  // namespace vantrel::plugins::vcs_fossil
