/*
 * Declares the Darcs parsers as fixed configurations of the shared GenericToolParser, each giving
 * it a Kind and a list of echoed darcs command prefixes. It also declares the log, status and path
 * helpers that sit beside them.
 */
#pragma once

// The Darcs compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_darcs {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;
using vcs_compact::to_doc_if_any;
using vcs_compact::parse_darcs_hunk_record;

// The prefixes are echoed command lines of the kind the parser structs below pass, such as "darcs
// record".
std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text, const std::vector<std::string_view>& prefixes);
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text, const std::vector<std::string_view>& prefixes);
std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line);
using vcs_compact::parse_status_word_and_path;

// record, amend and obliterate all produce Log documents and differ only in the command prefix
// they carry.
struct DarcsRecordParser final : vcs_compact::GenericToolParser {
  DarcsRecordParser() : GenericToolParser(Kind::Log, {"darcs record"}) {}
};
struct DarcsAmendParser final : vcs_compact::GenericToolParser {
  DarcsAmendParser() : GenericToolParser(Kind::Log, {"darcs amend"}) {}
};
struct DarcsObliterateParser final : vcs_compact::GenericToolParser {
  DarcsObliterateParser() : GenericToolParser(Kind::Log, {"darcs obliterate"}) {}
};
struct DarcsWhatsnewParser final : vcs_compact::GenericToolParser {
  // The trailing true is a third GenericToolParser argument given only to the two status parsers
  // in this module; its effect is decided in the shared framework.
  DarcsWhatsnewParser() : GenericToolParser(Kind::Status, {"darcs whatsnew"}, true) {}
};
struct DarcsStatusParser final : vcs_compact::GenericToolParser {
  // Carries both prefixes, so output echoed under darcs whatsnew is covered by this parser as well
  // as by DarcsWhatsnewParser.
  DarcsStatusParser() : GenericToolParser(Kind::Status, {"darcs status", "darcs whatsnew"}, true) {}
};

// The printed records alone, trimmed; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);
bool looks_like_vcs_path(std::string_view token);

}  // namespace vantrel::plugins::vcs_darcs
