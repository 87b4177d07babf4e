#pragma once

// The CVS compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/common/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_cvs {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;

// The printed records alone, trimmed; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);
std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records, std::uint8_t kind);
bool looks_like_vcs_path(std::string_view token);
std::string collapse_inline_whitespace(std::string_view line);
// A one-byte code from `codes`, white space, a path; the line is not trimmed first.
std::optional<std::pair<char, std::string>> parse_single_char_status_path(std::string_view line,
                                                                          std::string_view codes);
// The path between `' , '' or "" (tried in that order).
std::optional<std::string> parse_cvs_quoted_path(std::string_view line);

// `cvs update`: "U path" style rows, bare paths, other lines with their spaces collapsed.
struct CvsUpdateParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `cvs commit`: one "ST:<revision> <file>" per checked-in file, the lines after it kept.
struct CvsCommitParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `cvs tag`: "ST:tag(<name>) <path>" per tagged file.
struct CvsTagParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `cvs edit`: "ST:edited(<who>) <path>" per file another user edits.
struct CvsEditParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

}  // namespace vantrel::plugins::vcs_cvs
