/*
 * Draws every node below the root as one text line, walking depth-first with an explicit stack of
 * levels instead of recursion. Each level holds one node's children in draw order. The shared
 * indent string grows by one continuation when a level is pushed and is cut back to the saved
 * length when that level runs out, so each line's indentation shows, ancestor by ancestor, whether
 * that ancestor was a last sibling.
 */
#include "core/tree_restructure/render.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vantrel::tree_restructure {

namespace {

struct Connectors {
  std::string_view branch;
  std::string_view last_branch;
  std::string_view cont;
  std::string_view last_cont;
};

Connectors connectors(RenderStyle style) {
  switch (style) {
    case RenderStyle::Ascii:
      return {"|- ", "`- ", "|  ", "   "};
    case RenderStyle::Indent:
      return {"  ", "  ", "  ", "  "};
    case RenderStyle::Unicode:
      break;
  }
  // Reached by Unicode and by any value outside the three named styles.
  return {"\u251c\u2500 ", "\u2514\u2500 ", "\u2502  ", "   "};
}

std::vector<const TrieNode*> ordered_children(const TrieNode& node, bool sort) {
  std::vector<const TrieNode*> out;
  out.reserve(node.children.size());
  for (const auto& [key, child] : node.children) out.push_back(child.get());
  // The map already holds the keys in byte order; sorting only moves directories first.
  if (sort) std::stable_partition(out.begin(), out.end(), [](const TrieNode* n) { return !n->is_leaf; });
  return out;
}

// One level of the walk: a node's ordered children, the next one to draw, and how long the
// indentation was before this level added its continuation.
struct Level {
  std::vector<const TrieNode*> children;
  std::size_t next = 0;
  std::size_t indent_len = 0;
};

}  // namespace

std::string render_tree(const TrieNode& root, RenderStyle style, bool sort) {
  const Connectors c = connectors(style);
  std::string out;
  std::string indent;
  std::vector<Level> stack;
  stack.push_back(Level{ordered_children(root, sort), 0, 0});
  while (!stack.empty()) {
    // This reference must not be used after the push_back below, which can reallocate the stack.
    Level& level = stack.back();
    if (level.next == level.children.size()) {
      indent.resize(level.indent_len);
      stack.pop_back();
      continue;
    }
    const TrieNode* node = level.children[level.next++];
    // With three children, drawing index 2 makes next 3, equal to size. That child gets
    // last_branch, and its subtree carries last_cont (blank) instead of a bar.
    const bool last = level.next == level.children.size();
    out += indent;
    out += last ? c.last_branch : c.branch;
    if (!node->prefix.empty()) {
      out += node->prefix;
      out.push_back(' ');
    }
    out += node->name;
    if (!node->suffix.empty()) {
      out.push_back(' ');
      out += node->suffix;
    }
    out.push_back('\n');
    if (!node->children.empty()) {
      const std::size_t before = indent.size();
      indent += last ? c.last_cont : c.cont;
      stack.push_back(Level{ordered_children(*node, sort), 0, before});
    }
  }
  return out;
}

}  // namespace vantrel::tree_restructure
