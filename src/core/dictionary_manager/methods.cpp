#include <algorithm>
#include <functional>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/str_replace.h>

#include "core/dictionary_manager/types.hpp"
#include "core/observability/observability.hpp"
#include "core/utils/worker_pool.hpp"

namespace vantrel {

// Numbers the managers of the process, so that a thread's id cache can tell which manager
// it was filled from.
std::atomic<std::uint64_t> NEXT_MANAGER_INSTANCE_ID{1};

namespace {

constexpr std::uint64_t kIdBlock = 100;
constexpr std::size_t kMinPathBytes = 10;
constexpr std::size_t kMaxLiteralPackageBytes = 4;
constexpr std::size_t kMaxLiteralMacroBytes = 9;
constexpr std::size_t kMinCommandBytes = 10;
constexpr std::uint64_t kDirectoryMinPaths = 10;  // a sub-tree counts when it carries more paths
constexpr std::size_t kDirectoryMinBytes = 16;

thread_local DictionaryManager::IdCache PATH_ID_CACHE;
thread_local DictionaryManager::IdCache PKG_ID_CACHE;
thread_local DictionaryManager::IdCache MACRO_ID_CACHE;
thread_local DictionaryManager::IdCache COMMAND_ID_CACHE;

// This abseil build has its own string_view type; heterogeneous look-ups need that one.
absl::string_view as_absl(std::string_view s) noexcept { return absl::string_view(s.data(), s.size()); }

bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "/..." or a drive path such as "C:/...".
bool is_absolute_path(std::string_view n) noexcept {
  if (!n.empty() && n[0] == '/') return true;
  return n.size() > 2 && is_ascii_letter(n[0]) && n[1] == ':' && (n[2] == '/' || n[2] == '\\');
}

bool starts_with_drive_component(std::string_view r) noexcept {
  const std::string_view first = r.substr(0, r.find('/'));
  return first.size() == 2 && is_ascii_letter(first[0]) && first[1] == ':';
}

bool qualifies_as_directory(const DirectoryTrie& trie, const DirectoryTrie::Node& node) noexcept {
  if (node.children.empty()) return node.count > kDirectoryMinPaths;
  int large = 0;
  for (const auto& [name, child] : node.children) {
    if (trie.nodes[child].count > kDirectoryMinPaths && ++large >= 2) return true;
  }
  return false;
}

}  // namespace

std::string normalize_path_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

void DirectoryTrie::add_path(std::string_view path) {
  ++nodes[kRoot].count;
  std::uint32_t current = kRoot;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view component = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (component.empty()) continue;
    auto [it, inserted] = nodes[current].children.try_emplace(component, 0);
    if (inserted) {
      it->second = static_cast<std::uint32_t>(nodes.size());
      nodes.emplace_back();  // invalidates references into `nodes`, not the map iterator
    }
    current = it->second;
    ++nodes[current].count;
  }
}

std::size_t DictionaryManager::Hash::operator()(std::string_view s) const noexcept {
  return std::hash<std::string_view>{}(s);
}

DictionaryManager::DictionaryManager() : instance_id_(NEXT_MANAGER_INSTANCE_ID.fetch_add(1)) {}

std::shared_ptr<DictionaryManager> DictionaryManager::create() {
  return std::make_shared<DictionaryManager>();
}

std::uint64_t DictionaryManager::allocate_id(Kind& kind, IdCache& cache) {
  for (;;) {
    std::uint64_t id;
    if (cache.instance == instance_id_ && cache.next < cache.end) {
      id = cache.next++;
    } else {
      id = kind.next_block.fetch_add(kIdBlock);
      cache = IdCache{instance_id_, id + 1, id + kIdBlock};
    }
    if (kind.reserved.empty() || !kind.reserved.contains(id)) return id;
  }
}

void DictionaryManager::reserve_literal_references(std::string_view text) {
  const auto reserve = [&](LiteralReference r) {
    switch (r.kind) {
      case ReferenceKind::Path: paths_.reserved.insert(r.id); break;
      case ReferenceKind::Package: packages_.reserved.insert(r.id); break;
      case ReferenceKind::Macro: macros_.reserved.insert(r.id); break;
      case ReferenceKind::Command: commands_.reserved.insert(r.id); break;
      case ReferenceKind::Directory: reserved_directories_.insert(r.id); break;
    }
  };
  constexpr std::size_t kParallelBytes = std::size_t{4} << 20;
  WorkerPool& pool = WorkerPool::global();
  if (text.size() < kParallelBytes || pool.thread_count() < 2) {
    for_each_literal_reference(text, reserve);
    return;
  }
  // A large text is searched in parts on the pool. A reference never holds a line feed, so
  // parts cut just after line feeds find exactly the references of the whole text.
  const std::vector<std::string_view> pieces = line_aligned_parts(text, pool.thread_count() * 2);
  std::vector<std::vector<LiteralReference>> found(pieces.size());
  pool.for_each_index(found.size(), [&](std::size_t i) {
    for_each_literal_reference(pieces[i], [&](LiteralReference r) { found[i].push_back(r); });
  });
  for (const auto& part : found) {
    for (const LiteralReference& r : part) reserve(r);
  }
}

std::string DictionaryManager::get_or_add(Kind& kind, IdCache& cache, std::string_view prefix,
                                          std::string_view value) {
  {
    ReverseMap::const_accessor found;
    if (kind.reverse.find(found, value)) return found->second;
  }
  // Holding the new entry's write lock until its reference is in place makes a second thread
  // that registers the same value wait for this reference instead of making its own.
  ReverseMap::accessor entry;
  if (!kind.reverse.insert(entry, value)) return entry->second;
  try {
    std::string reference(prefix);
    reference += std::to_string(allocate_id(kind, cache));
    kind.forward.emplace(reference, std::string(value));
    entry->second = reference;
    return reference;
  } catch (...) {
    kind.reverse.erase(entry);
    throw;
  }
}

std::string DictionaryManager::get_or_add_path(std::string_view value) {
  if (value.empty() || value[0] == '$' || value.size() < kMinPathBytes) return std::string(value);
  return get_or_add(paths_, PATH_ID_CACHE, "$P", value);
}

std::string DictionaryManager::get_or_add_package(std::string_view value) {
  if (value.size() <= kMaxLiteralPackageBytes) return std::string(value);
  return get_or_add(packages_, PKG_ID_CACHE, "$PK", value);
}

std::string DictionaryManager::get_or_add_macro(std::string_view value) {
  if (value.size() <= kMaxLiteralMacroBytes) return std::string(value);
  return get_or_add(macros_, MACRO_ID_CACHE, "$M", value);
}

void DictionaryManager::add_macros(std::vector<std::string> values) {
  for (const std::string& value : values) get_or_add_macro(value);
}

void DictionaryManager::add_compile_commands(std::vector<std::string> commands) {
  for (std::string& command : commands) {
    if (command.size() < kMinCommandBytes) continue;
    {
      ReverseMap::const_accessor found;
      if (commands_.reverse.find(found, std::string_view(command))) continue;
    }
    // Unlike the other kinds nothing is held between the look-up and the inserts: two threads
    // registering one command at once may both make a reference; both resolve.
    std::string reference = "$C" + std::to_string(allocate_id(commands_, COMMAND_ID_CACHE));
    commands_.forward.emplace(reference, command);
    ReverseMap::accessor entry;
    commands_.reverse.insert(entry, std::string_view(command));
    entry->second = std::move(reference);
  }
}

std::optional<std::string> DictionaryManager::lookup_path(std::string_view reference) const {
  auto it = paths_.forward.find(std::string(reference));
  if (it == paths_.forward.end()) return std::nullopt;
  return it->second;
}

void DictionaryManager::extract_directories(const DirectoryTrie& trie, std::uint32_t node,
                                            std::string_view parent, std::string_view rel,
                                            std::uint64_t& counter, StringMap& directories,
                                            const absl::flat_hash_set<std::uint64_t>* reserved) {
  // Depth-first with an explicit stack, numbering exactly as a recursion over the children in
  // byte order would. The relative text of every frame is a slice [rel_begin, rel_end) of one
  // shared buffer holding the current path, so deep tries cost linear memory.
  using ChildIt = std::map<std::string_view, std::uint32_t>::const_iterator;
  struct Frame {
    ChildIt next;
    ChildIt end;
    std::string parent;
    std::size_t rel_begin;
    std::size_t rel_end;
  };
  std::string buffer(rel);
  std::vector<Frame> stack;
  const auto& root_children = trie.nodes[node].children;
  stack.push_back(Frame{root_children.begin(), root_children.end(), std::string(parent), 0, buffer.size()});

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.end) {
      stack.pop_back();
      continue;
    }
    const auto [name, child_index] = *frame.next;
    ++frame.next;
    buffer.resize(frame.rel_end);
    if (frame.rel_end > frame.rel_begin) buffer.push_back('/');
    buffer.append(name);
    const std::string_view r(buffer.data() + frame.rel_begin, buffer.size() - frame.rel_begin);
    const DirectoryTrie::Node& child = trie.nodes[child_index];

    if (qualifies_as_directory(trie, child) && r.size() >= kDirectoryMinBytes) {
      while (reserved != nullptr && reserved->contains(counter)) ++counter;
      std::string reference = "$D" + std::to_string(counter++);
      std::string text;
      if (!frame.parent.empty()) {
        text.reserve(frame.parent.size() + 1 + r.size());
        text.append(frame.parent).append("/").append(r);
      } else if (starts_with_drive_component(r)) {
        text.assign(r);
      } else {
        text.reserve(r.size() + 1);
        text.append("/").append(r);
      }
      directories.insert_or_assign(reference, std::move(text));
      const std::size_t rel_start = buffer.size();
      stack.push_back(
          Frame{child.children.begin(), child.children.end(), std::move(reference), rel_start, rel_start});
    } else {
      std::string same_parent = frame.parent;  // `frame` dangles once the stack grows
      const std::size_t rel_begin = frame.rel_begin;
      stack.push_back(Frame{child.children.begin(), child.children.end(), std::move(same_parent), rel_begin,
                            buffer.size()});
    }
  }
}

Dictionary DictionaryManager::snapshot() const {
  VT_SPAN("snapshot");
  Dictionary dict;

  // Forward maps may grow while a snapshot runs; take each entry once.
  std::vector<std::pair<std::string_view, std::string_view>> path_entries;
  for (const auto& [reference, value] : paths_.forward) path_entries.emplace_back(reference, value);

  std::vector<std::string> normalized;
  normalized.reserve(path_entries.size());
  DirectoryTrie trie;
  for (const auto& entry : path_entries) {
    normalized.push_back(normalize_path_separators(entry.second));
  }
  for (const std::string& n : normalized) {
    if (is_absolute_path(n)) trie.add_path(n);
  }

  std::uint64_t counter = 1;
  extract_directories(trie, DirectoryTrie::kRoot, "", "", counter, dict.directories, &reserved_directories_);
  trie = DirectoryTrie();

  // Each directory's text with its parent reference expanded once. Only texts that come out
  // absolute can match a path; deeper nesting keeps a "$D" at the start and never matches.
  absl::flat_hash_map<std::string, std::string_view> by_text;
  std::vector<std::size_t> lengths;
  for (const auto& [reference, text] : dict.directories) {
    std::string expanded = text;
    if (text.size() >= 2 && text.compare(0, 2, "$D") == 0) {
      const std::string_view prefix = std::string_view(text).substr(0, text.find('/'));
      auto parent = dict.directories.find(as_absl(prefix));
      if (parent != dict.directories.end()) {
        expanded = absl::StrReplaceAll(text, {{as_absl(prefix), absl::string_view(parent->second)}});
      }
    }
    lengths.push_back(expanded.size());
    by_text.try_emplace(std::move(expanded), reference);
  }
  std::sort(lengths.begin(), lengths.end(), std::greater<>());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());

  dict.paths.reserve(path_entries.size());
  for (std::size_t i = 0; i < path_entries.size(); ++i) {
    const auto [reference, value] = path_entries[i];
    const std::string_view n = normalized[i];
    std::string out(value);
    // Only a value already written in normal form is rewritten: one with backslashes or
    // doubled slashes would resolve to the normalised spelling, not to the text it stood for.
    if (!by_text.empty() && n == value && is_absolute_path(n)) {
      // Longest directory first; it must end at a component boundary of the path, since a
      // reference directly followed by more name characters ("$D1" + "2/x") reads as another
      // reference.
      for (std::size_t len : lengths) {
        if (len > n.size() || (len < n.size() && n[len] != '/')) continue;
        auto hit = by_text.find(as_absl(n.substr(0, len)));
        if (hit == by_text.end()) continue;
        out.assign(hit->second);
        out.append(n.substr(len));
        break;
      }
    }
    dict.paths.insert_or_assign(std::string(reference), std::move(out));
  }

  for (const auto& [reference, value] : packages_.forward) dict.packages.emplace(reference, value);
  for (const auto& [reference, value] : macros_.forward) dict.macros.emplace(reference, value);
  for (const auto& [reference, value] : commands_.forward) dict.flags.emplace(reference, value);
  return dict;
}

}  // namespace vantrel
