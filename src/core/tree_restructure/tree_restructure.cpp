/*
 * Turns lines holding paths into a drawn tree. parse_line takes group 1 of the pattern from a
 * line, splits it into components and keeps the trimmed text on either side. restructure_as_tree
 * gathers the matching lines and checks their count and shared leading depth; any failed check
 * returns a copy of the text. Otherwise it builds a trie, optionally merges directory chains and
 * renders the trie.
 */
#include <utility>

#include "core/tracing/observability.hpp"
#include "core/tree_restructure/tree_restructure.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace tree_restructure {

std::optional<MatchedEntry> parse_line(std::string_view line, const Regex& pattern) {
  const std::optional<Captures> caps = pattern.captures(line);
  if (!caps) return std::nullopt;
  const std::optional<Match> group = caps->span(1);
  if (!group) return std::nullopt;
  MatchedEntry entry;
  entry.path.assign(group->text);
  std::size_t start = 0;
  const std::string_view path = group->text;
  // Running to i == size flushes the last piece. "./a//b.c" gives ".", "a", "b.c"; the empty piece
  // between the two slashes is dropped.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) entry.components.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  // A group made only of separators, such as "/", yields no components, so its line is not
  // counted.
  if (entry.components.empty()) return std::nullopt;
  // Text that the pattern matched outside group 1 falls into the prefix or suffix before trimming.
  entry.prefix.assign(unicode::trim(line.substr(0, group->start)));
  entry.suffix.assign(unicode::trim(line.substr(group->end)));
  return entry;
}

}  // namespace tree_restructure

namespace {

// The callers pass the same pattern on every call; keeping the last compiled one per thread
// gives the same result as compiling it each time. Written here only; another pattern replaces
// it, and the returned reference is used before the thread asks again (no caller keeps it).
const Regex& compiled_path_pattern(const std::string& pattern) {
  struct Cached {
    std::string pattern;
    std::optional<Regex> regex;
  };
  thread_local std::optional<Cached> cached;
  // A failed compile is cached too, as an empty regex. A bad pattern is compiled once per thread,
  // but it warns on every call.
  if (!cached || cached->pattern != pattern) {
    std::optional<Regex> regex;
    if (auto r = Regex::compile(pattern)) regex.emplace(std::move(*r));
    cached = Cached{pattern, std::move(regex)};
  }
  if (cached->regex) return *cached->regex;
  obs::log(
      obs::Level::Warn, "tree_restructure",
      "restructure_as_tree: path_pattern \u7f16\u8bd1\u5931\u8d25\uff0c\u56de\u9000\u9ed8\u8ba4\u8def\u5f84"
      "\u5339\u914d\u6b63\u5219");
  static const Regex fallback{kDefaultTreePathPattern};
  return fallback;
}

}  // namespace

std::string restructure_as_tree(std::string_view text, const TreeRestructureConfig& config) {
  VT_SPAN("restructure_as_tree");
  const Regex& pattern = compiled_path_pattern(config.path_pattern);
  std::vector<MatchedEntry> entries;
  for (const Line& line : Lines(text)) {
    if (auto entry = tree_restructure::parse_line(line.text, pattern)) entries.push_back(std::move(*entry));
  }
  // Only matching lines count. With min_entries 0 and no matches, the walk goes on and the render
  // is empty.
  if (entries.size() < config.min_entries) return std::string(text);
  // For "src/a/x.c", "src/a/y.c" and "src/b.c", depth starts at 3. It narrows to 2 at the second
  // path and to 1 at the third.
  std::size_t depth = 0;
  if (!entries.empty()) {
    const std::vector<std::string>& first = entries.front().components;
    depth = first.size();
    for (const MatchedEntry& e : entries) {
      std::size_t shared = 0;
      while (shared < depth && shared < e.components.size() && e.components[shared] == first[shared])
        ++shared;
      depth = shared;
    }
  }
  if (depth < config.min_common_depth) return std::string(text);
  tree_restructure::TrieNode root;
  // A repeated path keeps one leaf; the later line's prefix and suffix win.
  for (const MatchedEntry& e : entries) tree_restructure::insert_path(root, e.components, e.prefix, e.suffix);
  if (config.collapse) tree_restructure::collapse_single_child(root);
  return tree_restructure::render_tree(root, config.style, config.sort);
}

}  // namespace vantrel
