#include "core/tree_restructure/trie.hpp"

#include <utility>

namespace vantrel::tree_restructure {

TrieNode::~TrieNode() {
  std::vector<std::unique_ptr<TrieNode>> pending;
  for (auto& [key, child] : children) pending.push_back(std::move(child));
  children.clear();
  while (!pending.empty()) {
    std::unique_ptr<TrieNode> node = std::move(pending.back());
    pending.pop_back();
    for (auto& [key, child] : node->children) pending.push_back(std::move(child));
    node->children.clear();
  }
}

void insert_path(TrieNode& root, const std::vector<std::string>& components, std::string_view prefix,
                 std::string_view suffix) {
  if (components.empty()) return;
  TrieNode* node = &root;
  for (const std::string& component : components) {
    std::unique_ptr<TrieNode>& child = node->children[component];
    if (!child) child = std::make_unique<TrieNode>(component);
    node = child.get();
  }
  node->is_leaf = true;
  node->prefix.assign(prefix);
  node->suffix.assign(suffix);
}

namespace {

// A node takes its children's place when it has exactly one child and that child is no leaf.
bool absorbs(const std::map<std::string, std::unique_ptr<TrieNode>>& children) {
  return children.size() == 1 && !children.begin()->second->is_leaf;
}

}  // namespace

// Merging bottom-up absorbs at most one (already merged) child per node, so the result is the
// same as walking top-down: a chain's top takes the names of the whole chain and the children
// of its last node. Top-down needs no recursion and builds each merged name once.
void collapse_single_child(TrieNode& node) {
  std::vector<TrieNode*> pending{&node};
  while (!pending.empty()) {
    TrieNode* n = pending.back();
    pending.pop_back();
    if (!n->name.empty() && !n->is_leaf) {
      std::string merged;
      std::map<std::string, std::unique_ptr<TrieNode>> below = std::move(n->children);
      n->children.clear();
      while (absorbs(below)) {
        std::unique_ptr<TrieNode> child = std::move(below.begin()->second);
        if (merged.empty()) merged = n->name;
        merged.push_back('/');
        merged += child->name;
        below = std::move(child->children);
        child->children.clear();
      }
      if (!merged.empty()) n->name = std::move(merged);
      n->children = std::move(below);
    }
    for (auto& [key, child] : n->children) pending.push_back(child.get());
  }
}

}  // namespace vantrel::tree_restructure
