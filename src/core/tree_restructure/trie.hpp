#pragma once

// The path trie behind the tree rewriter. Every walk over it (insertion, merging of directory
// chains, rendering, destruction) keeps its own stack instead of recursing, so a path of any
// depth costs heap, never call stack.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tree_restructure {

struct TrieNode {
  std::string name;
  // The text around the path on its line; empty unless a path ends here.
  std::string prefix;
  std::string suffix;
  // Keyed by path component (the first one of a merged chain); the map keeps byte order.
  std::map<std::string, std::unique_ptr<TrieNode>> children;
  bool is_leaf = false;

  TrieNode() = default;
  explicit TrieNode(std::string n) : name(std::move(n)) {}
  TrieNode(const TrieNode&) = delete;
  TrieNode& operator=(const TrieNode&) = delete;
  // Releases the subtree with an explicit stack.
  ~TrieNode();
};

// Adds one path; the last component's node becomes a leaf holding `prefix` and `suffix`
// (a later line naming the same path replaces them).
void insert_path(TrieNode& root, const std::vector<std::string>& components, std::string_view prefix,
                 std::string_view suffix);

// Merges every chain of non-leaf directories that each have exactly one non-leaf child into
// the chain's top node, named "a/b/c"; the root and leaves are never merged.
void collapse_single_child(TrieNode& node);

}  // namespace vantrel::tree_restructure
