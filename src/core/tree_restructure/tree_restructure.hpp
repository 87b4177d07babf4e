#pragma once

// Path tree rewriter: a list of file paths, one per line, redrawn as an indented tree in which
// shared directories appear once and each file hangs under its directory with the text that
// stood around its path. All or nothing: too few path lines, or paths that share too little,
// give the text back unchanged. The git status and name-list compactors use it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tree_restructure/render.hpp"
#include "core/tree_restructure/trie.hpp"

namespace vantrel {

struct TreeRestructureConfig {
  // Capture group 1 is the path on a line.
  std::string path_pattern;
  // The least number of path lines for a rewrite.
  std::size_t min_entries = 0;
  // The least number of leading components every path must share with the first one.
  std::size_t min_common_depth = 0;
  // Merge chains of single-child directories.
  bool collapse = false;
  // Directories before files, then by name bytes.
  bool sort = false;
  RenderStyle style = RenderStyle::Unicode;
};

// One line that holds a path.
struct MatchedEntry {
  std::string path;
  std::vector<std::string> components;  // split at "/" and "\", empty pieces dropped
  std::string prefix;                   // the line before the path, trimmed
  std::string suffix;                   // the line after the path, trimmed
};

// Used when the configured pattern does not compile.
inline constexpr std::string_view kDefaultTreePathPattern =
    R"((?:^|\s)([a-zA-Z0-9_./\\-]+\.[a-zA-Z0-9]+)(?:\s|$))";

// The rendered tree, or a copy of `text`. Never fails.
std::string restructure_as_tree(std::string_view text, const TreeRestructureConfig& config);

class Regex;
namespace tree_restructure {
// The path of one line, or nothing when the pattern's group 1 finds none.
std::optional<MatchedEntry> parse_line(std::string_view line, const Regex& pattern);
}  // namespace tree_restructure

}  // namespace vantrel
