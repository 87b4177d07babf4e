#pragma once

// Line pieces that the Bazaar, CVS, Darcs and Fossil compaction modules share: the marking of
// problem lines and the one line classifier behind their diff parsers, which differ only in a
// few module rules passed in as parameters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_compact_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_compact {

// The parser face of the Bazaar, CVS, Darcs and Fossil modules: the framework's driver and
// readers with the module's print style and driver end, the one thing in which the four differ.
// Each reads paths by the dotted-word rule, and each call opens a span of its own name.
template <PrintStyle Print, DriverEnd End>
struct ParserFace {
  static std::string process_parser(const VcsParser& parser, std::string_view text) {
    const obs::Span span("process_parser");
    return run_parser(parser, text, Print, End);
  }
  static std::string display(const VcsRecord& record) { return print_record(Print, record); }
  static std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records, std::uint8_t kind) {
    const obs::Span span("to_doc_if_any");
    return vcs_compact::to_doc_if_any(std::move(records), kind);
  }
  static bool looks_like_vcs_path(std::string_view token) {
    const obs::Span span("looks_like_vcs_path");
    return vcs_compact::looks_like_vcs_path(PathRules::DotWord, token);
  }
  static std::string collapse_inline_whitespace(std::string_view line) {
    const obs::Span span("collapse_inline_whitespace");
    return vcs_compact::collapse_inline_whitespace(line);
  }
  static std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line) {
    const obs::Span span("parse_simple_status_path");
    return parse_code_token_status(line, false);
  }
  static std::optional<std::pair<char, std::string>> parse_status_word_and_path(std::string_view line) {
    const obs::Span span("parse_status_word_and_path");
    return vcs_compact::parse_status_word_and_path(line);
  }
};

// Which words make a kept line a problem line (tested on the ASCII-lower-cased line).
enum class ProblemWords : std::uint8_t {
  // The line filters' own set: "conflict", "error:", "failed", "rejected".
  Filter,
  // The wider set for tool messages that a compactor would otherwise drop: "conflict",
  // "error", "failed", "rejected", "abort".
  Message,
};

bool has_problem_word(std::string_view line, ProblemWords words);
// "!" in front of the line unless it already starts with one.
std::string mark_problem(std::string_view line);

using vantrel::join_lines;

// Runs `keep` over the trimmed form of every line that is not blank and joins what it returns;
// returning nothing drops the line.
template <typename Fn>
std::string filter_lines(std::string_view text, Fn&& keep) {
  std::vector<std::string> kept;
  for (const Line& line : Lines(text)) {
    const std::string_view t = unicode::trim(line.text);
    if (t.empty()) continue;
    if (std::optional<std::string> k = keep(t)) kept.push_back(std::move(*k));
  }
  return join_lines(kept);
}

// The line without its line end, without every trailing "\r".
std::string_view strip_trailing_cr(std::string_view line);
// A patch line: the raw line starts with a space, '+' or '-', and its trimmed form is no
// "+++"/"---" file header.
bool is_patch_line(std::string_view raw, std::string_view trimmed);

// How a module's diff parser reads an "Index: " line.
enum class IndexHeader : std::uint8_t {
  None,
  // Darcs: a DiffFiles record with the name as old and new path.
  DiffFiles,
  // Fossil: "DIFF://name" when the name reads as a path; otherwise the later rules decide.
  DiffUrl,
};

struct DiffRules {
  // Lower-case prefixes of the echoed command ("bzr diff").
  std::span<const std::string_view> commands;
  // Bazaar's "=== modified file '<name>'" header becomes "DIFF://name".
  bool modified_file_header = false;
  IndexHeader index = IndexHeader::None;
  // Darcs: "hunk <path> <line>" lines.
  std::optional<VcsRecord> (*hunk)(std::string_view) = nullptr;
  bool (*path_test)(std::string_view) = nullptr;
  std::optional<VcsDocument> (*to_doc)(std::vector<VcsRecord>, std::uint8_t) = nullptr;
};

// One record per non-blank line of a patch (headers, hunks, changed and context lines, paths);
// separator rules and the echoed command dropped. A document of kind 2, or nothing.
std::optional<VcsDocument> parse_diff_lines(std::string_view text, const DiffRules& rules);

}  // namespace vantrel::plugins::vcs_compact
