#pragma once

// Line pieces that the Bazaar, CVS, Darcs and Fossil compaction modules share: the marking of
// problem lines and the one line classifier behind their diff parsers, which differ only in a
// few module rules passed in as parameters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "utils/unicode.hpp"
#include "plugins/common/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_compact {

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

// The lines joined with "\n", without a line end after the last.
std::string join_lines(const std::vector<std::string>& lines);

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
