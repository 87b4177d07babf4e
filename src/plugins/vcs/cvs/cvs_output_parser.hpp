#pragma once

// The CVS compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs/common/vcs_compact_lines.hpp"

namespace vantrel::plugins::vcs_cvs {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;

// The printed records alone, trimmed; the input unchanged when nothing is left.
using ParserFace = vcs_compact::ParserFace<vcs_compact::PrintStyle::BzrCvsFossil, vcs_compact::DriverEnd::Plain>;
inline constexpr auto& process_parser = ParserFace::process_parser;
inline constexpr auto& display = ParserFace::display;
inline constexpr auto& to_doc_if_any = ParserFace::to_doc_if_any;
inline constexpr auto& looks_like_vcs_path = ParserFace::looks_like_vcs_path;
inline constexpr auto& collapse_inline_whitespace = ParserFace::collapse_inline_whitespace;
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
