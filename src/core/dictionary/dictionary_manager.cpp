#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/strings/str_replace.h>

#include "core/dictionary/dictionary_manager.hpp"
#include "core/tracing/observability.hpp"
#include "core/token_cost/token_count.hpp"
#include "core/utils/short_copy.hpp"
#include "core/utils/worker_pool.hpp"

namespace vantrel {

// Numbers the managers of the process, so that a thread's id cache can tell which manager
// it was filled from. Written only by the constructor (an atomic increment): any thread, any time.
std::atomic<std::uint64_t> NEXT_MANAGER_INSTANCE_ID{1};

namespace {

constexpr std::uint64_t kIdBlock = 100;
constexpr std::size_t kMinPathBytes = 10;
constexpr std::size_t kMaxLiteralPackageBytes = 4;
constexpr std::size_t kMinCommandBytes = 10;
constexpr std::uint64_t kDirectoryMinPaths = 10;  // a sub-tree counts when it carries more paths
constexpr std::size_t kDirectoryMinBytes = 16;

// Per thread and reference kind, a block of ids taken from one manager's counter: a new entry
// takes the next id of the block without touching the shared counter. Written only by
// allocate_id, on the thread that adds the entry. Safe across threads (each has its own block;
// blocks never overlap), across managers (a block from another manager, even one at a reused
// address, is told apart by the manager's instance number and dropped) and across calls (ids
// only need to be unique within a manager, not dense).
thread_local DictionaryManager::IdCache PATH_ID_CACHE;
thread_local DictionaryManager::IdCache PKG_ID_CACHE;
thread_local DictionaryManager::IdCache MACRO_ID_CACHE;
thread_local DictionaryManager::IdCache COMMAND_ID_CACHE;
// The innermost NewEntryTally alive on this thread, or null. Set and put back only by
// NewEntryTally's constructor and destructor, which nest like the scopes that hold them (the
// dispatcher opens one around each plugin run on the thread that runs it); every entry the
// thread adds meanwhile is noted in it. Per thread, so the runs of other threads never count
// here; a run that ends, by return or by exception, puts back the tally it found.
thread_local NewEntryTally* ENTRY_TALLY = nullptr;

void tally_new_entry(std::string_view reference, std::string_view value) {
  if (ENTRY_TALLY != nullptr) ENTRY_TALLY->add(std::string(reference), model_token_count(value) + kDictionaryEntryOverhead);
}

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

// Every backslash turned into "/" and every run of "/" reduced to one would change nothing.
bool is_normal_path(std::string_view text) noexcept {
  return text.find('\\') == std::string_view::npos && text.find("//") == std::string_view::npos;
}

// One absolute path value on its way down the directory tree: its components up to `pos` are
// consumed, `component` is the next one (empty when none is left).
struct PathCursor {
  std::string_view path;
  std::size_t pos = 0;
  std::string_view component;
};

void read_component(PathCursor& c) noexcept {
  std::size_t begin = c.pos;
  while (begin < c.path.size() && c.path[begin] == '/') ++begin;
  std::size_t end = c.path.find('/', begin);
  if (end == std::string_view::npos) end = c.path.size();
  c.component = c.path.substr(begin, end - begin);
}

// Consumes the current component of each path in [begin, end), reads the next and sorts the range
// by it (byte order; paths without one first). Afterwards the paths below each child directory
// are neighbours.
void descend(std::vector<PathCursor>& paths, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    PathCursor& c = paths[i];
    c.pos = static_cast<std::size_t>(c.component.data() - c.path.data()) + c.component.size();
    read_component(c);
  }
  std::sort(paths.begin() + static_cast<std::ptrdiff_t>(begin), paths.begin() + static_cast<std::ptrdiff_t>(end),
            [](const PathCursor& a, const PathCursor& b) { return a.component < b.component; });
}

// End of the run of paths from `begin` whose next component equals that of paths[begin].
std::size_t group_end(const std::vector<PathCursor>& paths, std::size_t begin, std::size_t end) noexcept {
  std::size_t i = begin + 1;
  while (i < end && paths[i].component == paths[begin].component) ++i;
  return i;
}

// Gives "$D" references to the directories shared by many absolute path values, numbered from
// `counter` depth-first over the children of each directory in byte order of their names. A
// directory qualifies when more than kDirectoryMinPaths values lie below it and nothing further
// below does, or when at least two of its children each hold more than kDirectoryMinPaths, and
// when its text relative to the nearest enclosing reference has kDirectoryMinBytes or more.
//
// The tree is never built: the values are sorted component by component as the walk goes down,
// so each directory is a run of neighbouring values. Since fewer than kDirectoryMinPaths values
// below a directory rule out it and everything beneath it, only directories on the way to a
// reference are visited, and the walk holds a few words per value and a frame per level of such
// directories - a single path of millions of segments costs one cursor.
void extract_directories(std::vector<PathCursor>& paths, std::uint64_t& counter, StringMap& directories,
                         const absl::flat_hash_set<std::uint64_t>& reserved) {
  struct Frame {
    std::size_t next;  // first path of the next child to visit
    std::size_t end;
    std::string parent;  // reference of the nearest enclosing directory, empty at the root
    std::size_t rel_begin;  // the text since `parent` is buffer[rel_begin, rel_end)
    std::size_t rel_end;
  };
  // Values without a further component end at the directory and come first in its run.
  const auto first_child = [&paths](std::size_t begin, std::size_t end) {
    while (begin < end && paths[begin].component.empty()) ++begin;
    return begin;
  };
  for (PathCursor& c : paths) read_component(c);
  std::sort(paths.begin(), paths.end(),
            [](const PathCursor& a, const PathCursor& b) { return a.component < b.component; });
  std::string buffer;
  std::vector<Frame> stack;
  stack.push_back(Frame{first_child(0, paths.size()), paths.size(), std::string(), 0, 0});

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.end) {
      stack.pop_back();
      continue;
    }
    const std::size_t begin = frame.next;
    const std::size_t end = group_end(paths, begin, frame.end);
    frame.next = end;
    if (end - begin <= kDirectoryMinPaths) continue;

    buffer.resize(frame.rel_end);
    if (frame.rel_end > frame.rel_begin) buffer.push_back('/');
    buffer.append(paths[begin].component);
    descend(paths, begin, end);
    const std::size_t children = first_child(begin, end);
    bool qualifies = children == end;  // nothing below: the values ending here are enough
    for (std::size_t i = children, large = 0; i < end && !qualifies;) {
      const std::size_t j = group_end(paths, i, end);
      if (j - i > kDirectoryMinPaths && ++large >= 2) qualifies = true;
      i = j;
    }

    const std::string_view r(buffer.data() + frame.rel_begin, buffer.size() - frame.rel_begin);
    if (qualifies && r.size() >= kDirectoryMinBytes) {
      while (reserved.contains(counter)) ++counter;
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
      stack.push_back(Frame{children, end, std::move(reference), rel_start, rel_start});
    } else {
      std::string same_parent = frame.parent;  // `frame` dangles once the stack grows
      const std::size_t rel_begin = frame.rel_begin;
      stack.push_back(Frame{children, end, std::move(same_parent), rel_begin, buffer.size()});
    }
  }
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

void DictionaryManager::reserve_literal_references(std::span<const LiteralReference> found) {
  for (const LiteralReference& r : found) {
    switch (r.kind) {
      case ReferenceKind::Path: paths_.reserved.insert(r.id); break;
      case ReferenceKind::Package: packages_.reserved.insert(r.id); break;
      case ReferenceKind::Macro: macros_.reserved.insert(r.id); break;
      case ReferenceKind::Command: commands_.reserved.insert(r.id); break;
      case ReferenceKind::Directory: reserved_directories_.insert(r.id); break;
    }
  }
}

void DictionaryManager::reserve_literal_references(std::string_view text) {
  const auto reserve = [&](LiteralReference r) { reserve_literal_references(std::span<const LiteralReference>(&r, 1)); };
  constexpr std::size_t kParallelBytes = std::size_t{4} << 20;
  WorkerPool& pool = WorkerPool::global();
  if (text.size() < kParallelBytes || pool.thread_count() < 2) {
    for_each_literal_reference(text, reserve);
    return;
  }
  // A large text is searched in parts on the pool. A reference never holds a line feed, so
  // parts cut just after line feeds find exactly the references of the whole text.
  // Each part keeps a reference once, by kind: a text of references repeated line after line
  // would otherwise list as many as its lines, more memory than the text.
  const std::vector<std::string_view> pieces = line_aligned_parts(text, pool.thread_count() * 2);
  constexpr std::size_t kKinds = static_cast<std::size_t>(ReferenceKind::Directory) + 1;
  std::vector<std::array<absl::flat_hash_set<std::uint64_t>, kKinds>> found(pieces.size());
  pool.for_each_index(found.size(), [&](std::size_t i) {
    for_each_literal_reference(pieces[i], [&](LiteralReference r) { found[i][static_cast<std::size_t>(r.kind)].insert(r.id); });
  });
  for (auto& part : found) {
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      for (const std::uint64_t id : part[kind]) {
        const LiteralReference r{static_cast<ReferenceKind>(kind), id};
        reserve_literal_references(std::span<const LiteralReference>(&r, 1));
      }
      absl::flat_hash_set<std::uint64_t>().swap(part[kind]);
    }
  }
}

std::string DictionaryManager::get_or_add(Kind& kind, IdCache& cache, std::string_view prefix,
                                          HashedValue value) {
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
    kind.forward.emplace(reference, std::string(value.text));
    entry->second = reference;
    tally_new_entry(reference, value.text);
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

bool DictionaryManager::has_path(std::string_view value) const { return paths_.reverse.count(value) != 0; }

bool DictionaryManager::has_macro(std::string_view value) const {
  return value.size() > kMaxLiteralMacroBytes && macros_.reverse.count(value) != 0;
}

std::string DictionaryManager::get_or_add_package(std::string_view value) {
  if (value.size() <= kMaxLiteralPackageBytes) return std::string(value);
  return get_or_add(packages_, PKG_ID_CACHE, "$PK", value);
}

std::string DictionaryManager::get_or_add_macro(std::string_view value) {
  if (value.size() <= kMaxLiteralMacroBytes) return std::string(value);
  return get_or_add(macros_, MACRO_ID_CACHE, "$M", value);
}

void DictionaryManager::register_macro(std::string_view value) {
  if (value.size() <= kMaxLiteralMacroBytes) return;
  const HashedValue hashed{value, Hash{}(value)};
  {
    ReverseMap::const_accessor found;
    if (macros_.reverse.find(found, hashed)) return;
  }
  get_or_add(macros_, MACRO_ID_CACHE, "$M", hashed);
}

void DictionaryManager::add_macros(std::vector<std::string> values) {
  for (const std::string& value : values) get_or_add_macro(value);
}

void DictionaryManager::reserve_macros(std::size_t count) {
  const std::size_t room = macros_.reverse.size() + count;
  macros_.reverse.rehash(room);
  // Buckets for the room at the map's load factor, as its reserve() would give: that one spins
  // for ever where the map has the room already. rehash() only ever grows the count.
  const float buckets = static_cast<float>(room) / macros_.forward.max_load_factor();
  macros_.forward.rehash(static_cast<std::size_t>(buckets) + 1);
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
    tally_new_entry(reference, command);
    ReverseMap::accessor entry;
    commands_.reverse.insert(entry, std::string_view(command));
    entry->second = std::move(reference);
  }
}

std::optional<std::string> DictionaryManager::lookup_path(std::string_view reference) const {
  auto it = paths_.forward.find(reference);
  if (it == paths_.forward.end()) return std::nullopt;
  return it->second;
}

const DictionaryManager::Kind* DictionaryManager::kind_of(std::string_view reference,
                                                           std::string_view* prefix) const {
  if (reference.size() < 3 || reference[0] != '$') return nullptr;
  const Kind* kind = nullptr;
  std::string_view name;
  switch (reference[1]) {
    case 'P':
      if (reference[2] == 'K') {
        kind = &packages_;
        name = "$PK";
      } else {
        kind = &paths_;
        name = "$P";
      }
      break;
    case 'M':
      kind = &macros_;
      name = "$M";
      break;
    case 'C':
      kind = &commands_;
      name = "$C";
      break;
    default:
      return nullptr;
  }
  if (prefix != nullptr) *prefix = name;
  return kind;
}

std::optional<std::string> DictionaryManager::lookup(std::string_view reference) const {
  if (const std::string* value = find(reference)) return *value;
  return std::nullopt;
}

const std::string* DictionaryManager::find(std::string_view reference) const {
  const Kind* kind = kind_of(reference);
  if (kind == nullptr) return nullptr;
  auto it = kind->forward.find(reference);
  return it == kind->forward.end() ? nullptr : &it->second;
}

std::size_t DictionaryManager::entry_count() const noexcept {
  return paths_.forward.size() + packages_.forward.size() + macros_.forward.size() + commands_.forward.size();
}

void DictionaryManager::for_each_entry(
    absl::FunctionRef<void(const std::string&, const std::string&)> visit) const {
  for (const Kind* kind : {&paths_, &packages_, &macros_, &commands_}) {
    for (const auto& [reference, value] : kind->forward) visit(reference, value);
  }
}

namespace {

const std::string* find_rename(std::string_view run, const ReferenceRenames& renames) {
  const auto it = renames.find(as_absl(run));
  return it == renames.end() ? nullptr : &it->second;
}

constexpr std::array<bool, 256> kAsciiWordByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return t;
}();

// The end of the run of the "$" at `dollar`, as reference_run_end reads it: ASCII word bytes
// read here, the rest of a run that goes on beyond ASCII there. It is past the "$" always.
std::size_t run_end_after(std::string_view text, std::size_t dollar) noexcept {
  const unsigned char* const p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t end = dollar + 1;
  while (end < n && kAsciiWordByte[p[end]]) ++end;
  if (end < n && p[end] >= 0x80) end = reference_run_end(text, end - 1);
  return end;
}

template <typename Find>
std::optional<std::string> rename_references_with(std::string_view text, const ReferenceRenames& renames, Find find) {
  if (renames.empty()) return std::nullopt;
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in `out` already
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    const void* hit = std::memchr(text.data() + pos, '$', n - pos);
    if (hit == nullptr) break;
    const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t end = run_end_after(text, dollar);
    pos = end;
    const std::string* renamed = find(text, dollar, end);
    if (renamed == nullptr) continue;
    if (!out) {
      out.emplace();
      out->reserve(n + 16);
    }
    out->append(text.data() + copied, dollar - copied);
    out->append(*renamed);
    copied = end;
  }
  if (out) out->append(text.data() + copied, n - copied);
  return out;
}

}  // namespace

const std::string* RenameMemo::find(std::string_view run, const ReferenceRenames& renames) {
  return find(run, 0, run.size(), renames);
}

const std::string* RenameMemo::find(std::string_view text, std::size_t dollar, std::size_t end,
                                    const ReferenceRenames& renames) {
  const std::size_t size = end - dollar;
  if (size < 2 || size > 9) return find_rename(text.substr(dollar, size), renames);
  // The bytes after the "$" gathered in a register, the first one lowest. Where eight bytes
  // after the "$" are in the text, they are read at once and those past the run masked off.
  std::uint64_t key = 0;
  if (std::endian::native == std::endian::little && text.size() - dollar > 8) {
    std::memcpy(&key, text.data() + dollar + 1, 8);
    key &= ~std::uint64_t{0} >> (8 * (9 - size));
  } else {
    for (std::size_t i = end - 1; i > dollar; --i) key = key << 8 | static_cast<unsigned char>(text[i]);
  }
  Slot& slot = slots_[(key * 0x9E3779B97F4A7C15ULL) >> 56];
  if (slot.key != key) {
    slot.key = key;
    slot.value = find_rename(text.substr(dollar, size), renames);
  }
  return slot.value;
}

std::optional<std::string> rename_references(std::string_view text, const ReferenceRenames& renames) {
  return rename_references_with(text, renames, [&](std::string_view t, std::size_t dollar, std::size_t end) {
    return find_rename(t.substr(dollar, end - dollar), renames);
  });
}

std::optional<std::string> rename_references(std::string_view text, const ReferenceRenames& renames,
                                             RenameMemo& memo) {
  return rename_references_with(text, renames, [&](std::string_view t, std::size_t dollar, std::size_t end) {
    return memo.find(t, dollar, end, renames);
  });
}

ListedRenames::ListedRenames(std::span<const std::string> names, const ReferenceRenames& renames)
    : renamed_(names.size()) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string* to = renames.empty() ? nullptr : find_rename(names[k], renames);
    renamed_[k] = {to == nullptr ? nullptr : to->data(), to == nullptr ? names[k].size() : to->size(), names[k].size()};
    any_ = any_ || to != nullptr;
  }
}

std::optional<std::string> ListedRenames::rename(std::string_view text, std::span<const ReferencePlace> places) const {
  std::optional<std::string> out;
  if (!any_) return out;
  // The new text's size first: it is then written in place, with no test for room as it grows.
  std::size_t size = text.size();
  bool changed = false;
  for (const ReferencePlace& place : places) {
    const Renamed& r = renamed_[place.name];
    size = size - r.size + r.to_size;
    changed = changed || r.to != nullptr;
  }
  if (!changed) return out;
  out.emplace(size, '\0');
  char* to = out->data();
  std::size_t copied = 0;  // text before this is in `out` already
  for (const ReferencePlace& place : places) {
    const Renamed& r = renamed_[place.name];
    if (r.to == nullptr) continue;
    copy_run(to, text.data() + copied, place.at - copied);
    to += place.at - copied;
    copy_run(to, r.to, r.to_size);
    to += r.to_size;
    copied = place.at + r.size;
  }
  std::memcpy(to, text.data() + copied, text.size() - copied);
  return out;
}

void DictionaryManager::drop_thread_blocks() const noexcept {
  for (IdCache* cache : {&PATH_ID_CACHE, &PKG_ID_CACHE, &MACRO_ID_CACHE, &COMMAND_ID_CACHE}) {
    if (cache->instance == instance_id_) *cache = IdCache{};
  }
}

DictionaryManager::ThreadBlocksKept::ThreadBlocksKept() noexcept
    : kept_{PATH_ID_CACHE, PKG_ID_CACHE, MACRO_ID_CACHE, COMMAND_ID_CACHE} {}

DictionaryManager::ThreadBlocksKept::~ThreadBlocksKept() {
  PATH_ID_CACHE = kept_.path;
  PKG_ID_CACHE = kept_.package;
  MACRO_ID_CACHE = kept_.macro;
  COMMAND_ID_CACHE = kept_.command;
}

std::shared_ptr<DictionaryManager> DictionaryManager::create_part() const {
  auto part = create();
  part->paths_.reserved = paths_.reserved;
  part->packages_.reserved = packages_.reserved;
  part->macros_.reserved = macros_.reserved;
  part->commands_.reserved = commands_.reserved;
  part->reserved_directories_ = reserved_directories_;
  // A part hands out only ids this manager has not reached yet: its references never name an
  // entry made here before it (a repeated line's macro), so renaming them touches no other.
  part->paths_.next_block.store(paths_.next_block.load());
  part->packages_.next_block.store(packages_.next_block.load());
  part->macros_.next_block.store(macros_.next_block.load());
  part->commands_.next_block.store(commands_.next_block.load());
  return part;
}

void DictionaryManager::keep_only(const absl::flat_hash_set<std::string>& keep) {
  for (Kind* kind : {&paths_, &packages_, &macros_, &commands_}) {
    std::vector<std::pair<std::string, std::string>> dropped;
    for (const auto& [reference, value] : kind->forward) {
      if (!keep.contains(reference)) dropped.emplace_back(reference, value);
    }
    for (const auto& [reference, value] : dropped) {
      kind->forward.unsafe_erase(reference);
      ReverseMap::accessor entry;
      // The value's own reference only: a value registered twice keeps the other one.
      if (kind->reverse.find(entry, std::string_view(value)) && entry->second == reference) kind->reverse.erase(entry);
    }
  }
}

namespace {

// The id of a reference the dictionary wrote: its trailing digits.
std::uint64_t reference_id(std::string_view reference) noexcept {
  std::size_t digits = reference.size();
  while (digits > 0 && reference[digits - 1] >= '0' && reference[digits - 1] <= '9') --digits;
  std::uint64_t id = 0;
  for (std::size_t i = digits; i < reference.size(); ++i) id = id * 10 + static_cast<std::uint64_t>(reference[i] - '0');
  return id;
}

}  // namespace

ReferenceRenames DictionaryManager::absorb(const DictionaryManager& part) {
  VT_SPAN("absorb");
  ReferenceRenames renames;
  // Entries taken in (or being taken in: a value naming itself through others is left as it is).
  absl::flat_hash_set<std::string> taken;
  // A value may name entries of other kinds, or later ones: those are taken in first, so that
  // the value is stored with the names it has here.
  std::function<void(const std::string&)> take = [&](const std::string& reference) {
    if (!taken.insert(reference).second) return;
    std::string_view prefix;
    const Kind* from = part.kind_of(reference, &prefix);
    if (from == nullptr) return;
    const auto entry = from->forward.find(reference);
    if (entry == from->forward.end()) return;
    const std::string& value = entry->second;
    if (std::memchr(value.data(), '$', value.size()) != nullptr) {
      for_each_literal_reference(value, [&](LiteralReference r) {
        if (r.kind != ReferenceKind::Directory) take(reference_name(r));
      });
    }
    Kind& to = from == &part.paths_      ? paths_
               : from == &part.packages_ ? packages_
               : from == &part.macros_   ? macros_
                                         : commands_;
    IdCache& cache = from == &part.paths_      ? PATH_ID_CACHE
                     : from == &part.packages_ ? PKG_ID_CACHE
                     : from == &part.macros_   ? MACRO_ID_CACHE
                                               : COMMAND_ID_CACHE;
    const std::optional<std::string> renamed_value = rename_references(value, renames);
    std::string here = get_or_add(to, cache, prefix, renamed_value ? *renamed_value : value);
    if (here != reference) renames.emplace(reference, std::move(here));
  };
  for (const Kind* kind : {&part.paths_, &part.packages_, &part.macros_, &part.commands_}) {
    // In the order the part handed them out: by id.
    std::vector<std::pair<std::uint64_t, const std::string*>> order;
    for (const auto& [reference, value] : kind->forward) order.emplace_back(reference_id(reference), &reference);
    std::sort(order.begin(), order.end());
    for (const auto& [id, reference] : order) take(*reference);
  }
  return renames;
}

namespace {

// A kind's place among the four, in the order of PartEntries::Entry::kind; none for a directory.
std::optional<std::uint8_t> kind_place(ReferenceKind kind) noexcept {
  switch (kind) {
    case ReferenceKind::Path: return 0;
    case ReferenceKind::Package: return 1;
    case ReferenceKind::Macro: return 2;
    case ReferenceKind::Command: return 3;
    case ReferenceKind::Directory: break;
  }
  return std::nullopt;
}

}  // namespace

DictionaryManager::PartEntries DictionaryManager::part_entries() const {
  PartEntries ready;
  bool names_others = false;
  std::uint8_t place = 0;
  for (const Kind* kind : {&paths_, &packages_, &macros_, &commands_}) {
    const std::size_t begin = ready.entries.size();
    for (const auto& [reference, value] : kind->forward) {
      const bool dollar = std::memchr(value.data(), '$', value.size()) != nullptr;
      names_others = names_others || dollar;
      ready.entries.push_back({&reference, &value, reference_id(reference), Hash{}(value), place, dollar});
    }
    // Every reference of a kind is its prefix and the decimal id, so the ids of a kind differ.
    std::sort(ready.entries.begin() + static_cast<std::ptrdiff_t>(begin), ready.entries.end(),
              [](const PartEntries::Entry& a, const PartEntries::Entry& b) { return a.id < b.id; });
    ++place;
  }
  // Only a value holding a "$" can name another entry: without one, absorb never looks one up.
  if (names_others) {
    ready.places.reserve(ready.entries.size());
    for (std::size_t i = 0; i < ready.entries.size(); ++i) {
      ready.places.emplace(std::pair{ready.entries[i].kind, ready.entries[i].id}, static_cast<std::uint32_t>(i));
    }
  }
  return ready;
}

// absorb(part) from entries made ready beforehand. It takes the entries in the same order and
// registers the same values: the order and whether a value holds a "$" depend on the part alone;
// an entry found by kind and id is the one found by its name, since every reference of the part
// is its kind's prefix and the decimal id (a literal such as "$P007" is read as id 7 by both);
// a value without a "$" names nothing and rename_references leaves it as it is; and an entry
// is marked taken by its place instead of by its name, which is one to one.
ReferenceRenames DictionaryManager::absorb(const PartEntries& ready) {
  IdCache* const caches[] = {&PATH_ID_CACHE, &PKG_ID_CACHE, &MACRO_ID_CACHE, &COMMAND_ID_CACHE};
  return absorb_with(ready, caches);
}

ReferenceRenames DictionaryManager::absorb(const PartEntries& ready, IdCaches& caches) {
  IdCache* const own[] = {&caches.path, &caches.package, &caches.macro, &caches.command};
  // The thread's tally is set aside for the join and put back however it ends.
  struct TallySetAside {
    NewEntryTally* const tally = std::exchange(ENTRY_TALLY, nullptr);
    ~TallySetAside() { ENTRY_TALLY = tally; }
  } const set_aside;
  return absorb_with(ready, own);
}

void DictionaryManager::adopt_id_caches(const IdCaches& caches) const noexcept {
  const std::pair<IdCache*, const IdCache*> pairs[] = {{&PATH_ID_CACHE, &caches.path},
                                                       {&PKG_ID_CACHE, &caches.package},
                                                       {&MACRO_ID_CACHE, &caches.macro},
                                                       {&COMMAND_ID_CACHE, &caches.command}};
  for (const auto& [thread, run] : pairs) {
    if (run->instance == instance_id_) {
      *thread = *run;
    } else if (thread->instance == instance_id_) {
      *thread = IdCache{};  // as drop_thread_blocks: the join took no block of this kind
    }
  }
}

ReferenceRenames DictionaryManager::absorb_with(const PartEntries& ready, IdCache* const (&caches)[4]) {
  VT_SPAN("absorb");
  ReferenceRenames renames;
  // Most entries of a part after the first take another name; the renames are only looked up.
  renames.reserve(ready.entries.size());
  std::vector<bool> taken(ready.entries.size(), false);
  Kind* const kinds[] = {&paths_, &packages_, &macros_, &commands_};
  constexpr std::string_view prefixes[] = {"$P", "$PK", "$M", "$C"};
  const auto take = [&](const auto& self, std::size_t i) -> void {
    if (taken[i]) return;
    taken[i] = true;
    const PartEntries::Entry& e = ready.entries[i];
    std::optional<std::string> renamed_value;
    if (e.names_others) {
      // The entries the value names are taken in first, as absorb(part) does.
      for_each_literal_reference(*e.value, [&](LiteralReference r) {
        const std::optional<std::uint8_t> kind = kind_place(r.kind);
        if (!kind) return;
        const auto at = ready.places.find(std::pair{*kind, r.id});
        if (at != ready.places.end()) self(self, at->second);
      });
      renamed_value = rename_references(*e.value, renames);
    }
    std::string here = renamed_value ? get_or_add(*kinds[e.kind], *caches[e.kind], prefixes[e.kind], *renamed_value)
                                     : get_or_add(*kinds[e.kind], *caches[e.kind], prefixes[e.kind],
                                                  HashedValue{*e.value, e.hash});
    if (here != *e.reference) renames.emplace(*e.reference, std::move(here));
  };
  for (std::size_t i = 0; i < ready.entries.size(); ++i) take(take, i);
  return renames;
}

NewEntryTally::NewEntryTally() noexcept : outer_(ENTRY_TALLY) { ENTRY_TALLY = this; }

NewEntryTally::~NewEntryTally() {
  ENTRY_TALLY = outer_;
  if (outer_ == nullptr) return;
  outer_->tokens_ += tokens_;
  for (Entry& e : entries_) outer_->entries_.push_back(std::move(e));
}

void NewEntryTally::add(std::string reference, std::uint64_t tokens) {
  tokens_ += tokens;
  entries_.push_back({std::move(reference), tokens});
}

Dictionary DictionaryManager::snapshot(const std::function<bool(std::string_view)>& keep) const {
  VT_SPAN("snapshot");
  Dictionary dict;
  auto kept = [&keep](std::string_view reference) { return !keep || keep(reference); };

  // Forward maps may grow while a snapshot runs; take each entry once.
  std::vector<std::pair<std::string_view, std::string_view>> path_entries;
  for (const auto& [reference, value] : paths_.forward) {
    if (kept(reference)) path_entries.emplace_back(reference, value);
  }

  // The normal form of each value; a view of the value itself when it is normal already.
  std::vector<std::string_view> normalized;
  std::deque<std::string> normal_copies;
  normalized.reserve(path_entries.size());
  for (const auto& entry : path_entries) {
    if (is_normal_path(entry.second)) {
      normalized.push_back(entry.second);
    } else {
      normalized.push_back(normal_copies.emplace_back(normalize_path_separators(entry.second)));
    }
  }
  {
    std::vector<PathCursor> absolute;
    for (std::string_view n : normalized) {
      if (is_absolute_path(n)) absolute.push_back(PathCursor{n, 0, {}});
    }
    std::uint64_t counter = 1;
    extract_directories(absolute, counter, dict.directories, reserved_directories_);
  }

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

  for (const auto& [reference, value] : packages_.forward) {
    if (kept(reference)) dict.packages.emplace(reference, value);
  }
  for (const auto& [reference, value] : macros_.forward) {
    if (kept(reference)) dict.macros.emplace(reference, value);
  }
  for (const auto& [reference, value] : commands_.forward) {
    if (kept(reference)) dict.flags.emplace(reference, value);
  }
  return dict;
}

}  // namespace vantrel
