#pragma once

// Draws a path trie as indented lines.

#include <cstdint>
#include <string>

#include "core/tree_restructure/trie.hpp"

namespace vantrel {

// The connectors: branch before a node, before the last sibling, and the indentation carried
// under a node and under the last sibling.
enum class RenderStyle : std::uint8_t {
  Unicode = 0,  // "├─ ", "└─ ", "│  ", "   "
  Ascii = 1,    // "|- ", "`- ", "|  ", "   "
  Indent = 2,   // two spaces for all four
};

namespace tree_restructure {

// One line per node below the root ("{indent}{branch}{prefix }{name}{ suffix}"), each ending in
// "\n". With `sort`, siblings go directories first, then by key bytes; otherwise in key order
// as well (the map keeps it).
std::string render_tree(const TrieNode& root, RenderStyle style, bool sort);

}  // namespace tree_restructure
}  // namespace vantrel
