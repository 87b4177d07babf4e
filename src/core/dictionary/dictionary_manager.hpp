#pragma once

// The reference dictionary of one compression run: hands out "$P", "$PK", "$M" and "$C"
// references for long values and builds the output's Dictionary record at the end. One
// manager is shared by all threads of a run.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>
#include <oneapi/tbb/concurrent_hash_map.h>
#include <oneapi/tbb/concurrent_unordered_map.h>
#include <oneapi/tbb/tbb_allocator.h>

#include "core/dictionary/dictionary.hpp"
#include "core/utils/sanitizer.hpp"

namespace vantrel {

// Every backslash turned into "/" and every run of "/" reduced to one.
std::string normalize_path_separators(std::string_view text);

// References and the names they take instead ("$M3" -> "$M17").
using ReferenceRenames = absl::flat_hash_map<std::string, std::string>;

// `text` with every reference that `renames` holds written under its new name, or nothing when
// the text names none of them. A reference is read as the restore reads it: "$" and the whole
// run of letters, digits and "_" after it.
std::optional<std::string> rename_references(std::string_view text, const ReferenceRenames& renames);

// The look-ups of rename_references kept for the texts after: the texts of one chunk name the
// same few references again and again, and a reference is read back here for less than a look-up
// in the table. Tied to one table of renames, which must not change while it is used.
class RenameMemo {
 public:
  // The new name of `run` ("$" and the run after it), null where the table has none.
  const std::string* find(std::string_view run, const ReferenceRenames& renames);
  // The same for the run text[dollar, end): the text around it lets the run be read at once.
  const std::string* find(std::string_view text, std::size_t dollar, std::size_t end, const ReferenceRenames& renames);

 private:
  // A run of up to eight bytes after its "$", those bytes as a number (none of them is 0, so
  // no two runs share one), and what the table answered for it; key 0 where none is held.
  struct Slot {
    std::uint64_t key = 0;
    const std::string* value = nullptr;
  };
  std::array<Slot, 256> slots_{};
};

// As above, the look-ups kept in `memo`.
std::optional<std::string> rename_references(std::string_view text, const ReferenceRenames& renames, RenameMemo& memo);

// Where a reference stands in a text: the offset of its "$", and which of a list of names it is.
struct ReferencePlace {
  std::uint32_t at;
  std::uint32_t name;
};

// The references of texts found once (scan_literal_references), each reference met kept as its
// place and its name: renamed afterwards at those places, with one look-up per name, instead of
// reading every text again. Every reference a table of renames holds is one the dictionary
// handed out, which has the form that the scan finds ("$P3", "$PK12", "$M7", "$C1": a prefix and
// a number from 1 up without leading zero), so a run that rename_references would rename is one
// of the places, and the places are runs rename_references reads whole.
class ListedRenames {
 public:
  // `names` as the places name them, and what `renames` makes of each; `renames` must outlive this.
  ListedRenames(std::span<const std::string> names, const ReferenceRenames& renames);
  // Whether no name is renamed: no text changes.
  bool none() const noexcept { return !any_; }
  // rename_references(text, renames), where `places` are every reference of `text` in order.
  std::optional<std::string> rename(std::string_view text, std::span<const ReferencePlace> places) const;

 private:
  // By name: its new name's bytes, null where it keeps its own, the new name's size (its own
  // where it keeps it, so that the sum of the sizes needs no test), and the size of its own.
  struct Renamed {
    const char* to = nullptr;
    std::size_t to_size = 0;
    std::size_t size = 0;
  };
  std::vector<Renamed> renamed_;
  bool any_ = false;
};

// While one lives, the entries that this thread adds to any manager are noted with what each
// costs the reader (the value's model tokens plus the entry's overhead), so that whoever wrote a
// form can weigh its new dictionary entries. Tallies nest: an inner one's entries count for the
// outer one too.
class NewEntryTally {
 public:
  struct Entry {
    std::string reference;
    std::uint64_t tokens;
  };
  NewEntryTally() noexcept;
  ~NewEntryTally();
  NewEntryTally(const NewEntryTally&) = delete;
  NewEntryTally& operator=(const NewEntryTally&) = delete;
  std::uint64_t tokens() const noexcept { return tokens_; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  void add(std::string reference, std::uint64_t tokens);
  // Drops what was noted, so that it does not reach the enclosing tally.
  void forget() noexcept {
    tokens_ = 0;
    entries_.clear();
  }

 private:
  std::uint64_t tokens_ = 0;
  std::vector<Entry> entries_;
  NewEntryTally* outer_;
};

class DictionaryManager {
 public:
  DictionaryManager();
  DictionaryManager(const DictionaryManager&) = delete;
  DictionaryManager& operator=(const DictionaryManager&) = delete;

  // An empty manager behind the shared handle that a run passes around.
  static std::shared_ptr<DictionaryManager> create();

  std::uint64_t instance_id() const noexcept { return instance_id_; }

  // A thread's current block of ids of one kind: filled from the manager `instance`,
  // handing out `next` up to `end` (exclusive). Instance 0 means empty.
  struct IdCache {
    std::uint64_t instance = 0;
    std::uint64_t next = 0;
    std::uint64_t end = 0;
  };

  // The "$P" reference of the value, or the value itself when it stays literal (empty, starting
  // with "$", or shorter than 10 bytes).
  std::string get_or_add_path(std::string_view value);
  // The "$PK" reference, or the value itself when it has 4 bytes or fewer.
  std::string get_or_add_package(std::string_view value);
  // The "$M" reference, or the value itself when it has 9 bytes or fewer.
  std::string get_or_add_macro(std::string_view value);
  // As get_or_add_macro, for a caller that needs no reference back: a value already registered
  // is only looked up, its reference not copied out.
  void register_macro(std::string_view value);
  // Macros of this many bytes or fewer stay literal: registering one does nothing.
  static constexpr std::size_t kMaxLiteralMacroBytes = 9;
  void add_macros(std::vector<std::string> values);
  // Makes room for about `count` more macros. Registered one by one, many new macros grow the
  // maps step by step: each step of the reverse map hashes again every value it holds, and the
  // forward map's chains grow to several entries, each read from memory on every insert. Room
  // only: what the manager holds and hands out is unchanged. Not safe while other threads use
  // the manager.
  void reserve_macros(std::size_t count);
  // Registers every command of 10 bytes or more that is not registered yet.
  void add_compile_commands(std::vector<std::string> commands);

  // Whether the path value has a "$P" reference already; registers nothing.
  bool has_path(std::string_view value) const;
  // Whether the value has a "$M" reference already; registers nothing.
  bool has_macro(std::string_view value) const;
  // The value behind a registered "$P" reference.
  std::optional<std::string> lookup_path(std::string_view reference) const;
  // The value behind a registered reference of any kind ("$P", "$PK", "$M", "$C").
  std::optional<std::string> lookup(std::string_view reference) const;
  // As lookup, the value where the manager holds it, null for none: no key is built and nothing
  // is copied. Entries never move and their values never change once in place, so the pointer
  // stays good while the manager lives, until keep_only drops that entry.
  const std::string* find(std::string_view reference) const;
  // How many entries the manager holds, of all kinds.
  std::size_t entry_count() const noexcept;
  // visit(reference, value) for every entry of every kind, in no particular order. The strings
  // stay where they are while the manager lives and drops nothing (keep_only drops), so a caller
  // may keep their addresses; a reader of many values walks them once this way for less than a
  // look-up of each.
  void for_each_entry(absl::FunctionRef<void(const std::string&, const std::string&)> visit) const;

  // Keeps every reference that `text` already holds literally ("$M1" in a user's log) from being
  // handed out, so that the literal can never resolve to a value of this run. Call it before the
  // first registration; it is not safe to call while other threads register.
  void reserve_literal_references(std::string_view text);
  // The same for references found beforehand (by for_each_literal_reference, in parts of a text).
  void reserve_literal_references(std::span<const LiteralReference> found);

  // A manager for one part of a run that is compressed on its own (a chunk of a large input):
  // empty, keeping the same literal references from being handed out as this one, and handing
  // out none that this one has handed out so far.
  std::shared_ptr<DictionaryManager> create_part() const;
  // Drops every entry whose reference `keep` does not hold. Not safe while other threads use
  // the manager.
  void keep_only(const absl::flat_hash_set<std::string>& keep);
  // Takes in every entry of `part` (made by create_part), kind by kind in the order `part`
  // handed them out: each gets this manager's reference for its value, a new one where the
  // value is new here, the references inside the value renamed first. Returns the part's
  // references that took another name. Entries are numbered by the order of the calls alone,
  // so parts taken in one order give the same references on every run. Not safe while other
  // threads register here.
  ReferenceRenames absorb(const DictionaryManager& part);
  // A part's entries as absorb takes them in, with what it needs of each that does not depend
  // on the manager taking them in: made on any thread once the part is complete, so that the
  // parts of a run are made ready side by side and only the registrations are left to the
  // thread that takes them in. Points into the part, which must outlive it unchanged.
  struct PartEntries {
    struct Entry {
      const std::string* reference;
      const std::string* value;
      std::uint64_t id;
      std::size_t hash;    // of the value, as the maps hash it
      std::uint8_t kind;   // 0 paths, 1 packages, 2 macros, 3 commands
      bool names_others;   // the value holds a "$"
    };
    // Kind by kind, by id.
    std::vector<Entry> entries;
    // (kind, id) -> place in `entries`; filled only where some value holds a "$".
    absl::flat_hash_map<std::pair<std::uint8_t, std::uint64_t>, std::uint32_t> places;
  };
  PartEntries part_entries() const;
  // The same as absorb(part), from the part's entries made ready beforehand.
  ReferenceRenames absorb(const PartEntries& ready);
  // The blocks of ids of one run of absorbs, kept apart from any thread's own: the run may move
  // from thread to thread (each part taken in by whichever thread finished the part last in
  // input order) and still number its entries as one thread would.
  struct IdCaches {
    IdCache path;
    IdCache package;
    IdCache macro;
    IdCache command;
  };
  // absorb(ready), numbering new entries from `caches` instead of the calling thread's blocks,
  // and noting them in no NewEntryTally of the calling thread (a thread that takes a part in
  // may be inside another part's plugin run). Calls for the parts of one run must not overlap.
  ReferenceRenames absorb(const PartEntries& ready, IdCaches& caches);
  // Gives the calling thread the blocks a run of absorbs left in `caches` in place of its own
  // blocks of this manager (dropped, as drop_thread_blocks does, for a kind the run took none
  // of): after a run started on empty `caches`, the thread numbers what it adds next exactly as
  // if it had dropped its blocks and run those absorbs itself.
  void adopt_id_caches(const IdCaches& caches) const noexcept;
  // Drops the calling thread's blocks of ids from this manager, so that its next entries start
  // a new block. A thread that worked on other managers meanwhile (a part) has lost its blocks
  // already, one that did not still holds the rest of one: which of the two depends on how the
  // worker pool shared out the parts. Called before entries are numbered in input order.
  void drop_thread_blocks() const noexcept;
  // Puts back, as it goes, the blocks of ids the calling thread held when it was made, of every
  // manager. Held around the compression of a part on a pool thread. The thread that hands a
  // run's chunks to the pool numbers entries of the run's own manager before the chunks (the
  // repeated lines) and after them (the line ends), and while it waits it compresses some of the
  // chunks itself, as many as the timing gives it; each numbers its part's entries from the
  // thread's blocks. Without the guard, the thread's block of the run's manager would be kept or
  // lost by which chunks it took up, and the entries after the chunks would be numbered on in
  // that block or from a new one. A part's entries are numbered from the thread's blocks only
  // while its chunk runs, never by the work around it, so nothing the thread held before has
  // been handed out in between.
  class ThreadBlocksKept {
   public:
    ThreadBlocksKept() noexcept;
    ~ThreadBlocksKept();
    ThreadBlocksKept(const ThreadBlocksKept&) = delete;
    ThreadBlocksKept& operator=(const ThreadBlocksKept&) = delete;

   private:
    IdCaches kept_;
  };

  // The Dictionary record of everything registered so far, with shared directories given "$D"
  // references and the path values beneath them rewritten. The manager is unchanged. With
  // `keep`, only the entries whose reference it accepts (the directories are worked out from
  // the paths kept).
  Dictionary snapshot(const std::function<bool(std::string_view)>& keep = {}) const;

 private:
  struct Hash {
    // The forward maps are then asked with a string_view as they are (no key string made).
    using transparent_key_equal = std::equal_to<>;
    std::size_t operator()(std::string_view s) const noexcept;
  };
  // A value with its Hash worked out once, for the look-up and the insert that follow (or
  // beforehand, on another thread).
  struct HashedValue {
    std::string_view text;
    std::size_t hash;
    operator std::string_view() const noexcept { return text; }
  };
  struct HashCompare {
    using is_transparent = void;
    static std::size_t hash(std::string_view s) noexcept { return Hash{}(s); }
    static std::size_t hash(const HashedValue& v) noexcept { return v.hash; }
    static bool equal(std::string_view a, std::string_view b) noexcept { return a == b; }
    static bool equal(const HashedValue& a, std::string_view b) noexcept { return a.text == b; }
    static bool equal(std::string_view a, const HashedValue& b) noexcept { return a == b.text; }
  };
  // Forward maps are read by snapshots that may run while other threads register, which
  // concurrent_unordered_map allows (insertion and traversal may overlap).
  // oneTBB's allocator takes its memory from a prebuilt library ThreadSanitizer does not see,
  // and memory it hands from one thread's map to another's would look raced; under the
  // sanitizer the maps use the standard allocator, whose every hand-over it sees.
#ifdef VANTREL_THREAD_SANITIZER
  using MapAllocator = std::allocator<std::pair<const std::string, std::string>>;
#else
  using MapAllocator = tbb::tbb_allocator<std::pair<const std::string, std::string>>;
#endif
  using ForwardMap = tbb::concurrent_unordered_map<std::string, std::string, Hash, std::equal_to<std::string>,
                                                   MapAllocator>;
  using ReverseMap = tbb::concurrent_hash_map<std::string, std::string, HashCompare, MapAllocator>;

  struct Kind {
    ForwardMap forward;
    ReverseMap reverse;
    std::atomic<std::uint64_t> next_block{1};
    // Ids that stand literally in the input; never handed out. Fixed before the run starts.
    absl::flat_hash_set<std::uint64_t> reserved;
  };

  std::uint64_t allocate_id(Kind& kind, IdCache& cache);
  // The kind of a reference by its prefix, with the prefix; null for none.
  const Kind* kind_of(std::string_view reference, std::string_view* prefix = nullptr) const;
  ReferenceRenames absorb_with(const PartEntries& ready, IdCache* const (&caches)[4]);
  std::string get_or_add(Kind& kind, IdCache& cache, std::string_view prefix, HashedValue value);
  std::string get_or_add(Kind& kind, IdCache& cache, std::string_view prefix, std::string_view value) {
    return get_or_add(kind, cache, prefix, HashedValue{value, Hash{}(value)});
  }

  const std::uint64_t instance_id_;
  Kind paths_;
  Kind packages_;
  Kind macros_;
  Kind commands_;
  absl::flat_hash_set<std::uint64_t> reserved_directories_;
};

}  // namespace vantrel
