#pragma once

// Duplicate tables: the first occurrence of a text is recorded, every later one becomes a
// reference to a macro holding the text. Texts are identified only by a 64-bit hash.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/functional/function_ref.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/worker_pool.hpp"

namespace vantrel {

struct DedupLimits {
  // A text is considered when its length in bytes is at least 4 times this.
  std::uint64_t min_tokens = 0;
  // The set of seen hashes is emptied once it holds this many.
  std::uint64_t max_seen = 0;
  // No further macro is made once the table holds this many.
  std::uint64_t max_entries = 0;
};

// SipHash-1-3 with zero keys over the text's bytes followed by one 0xFF byte.
std::uint64_t dedup_text_hash(std::string_view text) noexcept;

// A caller's own table of the shared duplicate table's answers (one per run or chunk).
using DedupLocalTable = absl::flat_hash_map<std::uint64_t, std::string>;

// The duplicate table of one run or chunk, used by one thread at a time.
class DedupEngine {
 public:
  explicit DedupEngine(DedupLimits limits) : limits_(limits) {}

  // One DictRef token for a repeated text; nothing for a first occurrence, a short text, or a
  // repetition once the table is full.
  std::optional<std::vector<Token>> dedup_cross_slice(std::string_view text, const DictionaryEngine& engine);

 private:
  DedupLimits limits_;
  absl::flat_hash_map<std::uint64_t, std::string> entries_;
  absl::flat_hash_set<std::uint64_t> seen_;
};

// The duplicate table that all chunks and threads of a run share.
class SharedDedupEngine {
 public:
  explicit SharedDedupEngine(DedupLimits limits) : limits_(limits) {}
  SharedDedupEngine(const SharedDedupEngine&) = delete;
  SharedDedupEngine& operator=(const SharedDedupEngine&) = delete;

  // As DedupEngine::dedup_cross_slice, the one reference token of an answer handed back alone;
  // answers are also kept in the caller's `local` table,
  // which then answers repeats without touching the shared maps (with a single caller the
  // shared maps are the caller's own, and `local` is left alone). Safe to call from many
  // threads at once, each with its own `local`.
  std::optional<Token> dedup_cross_slice_with_local(std::string_view text, const DictionaryEngine& engine,
                                                    DedupLocalTable& local);
  // The same, asking `may_replace` once before a repeated text would become a new reference;
  // a text it refuses is answered with nothing and stays with the caller.
  std::optional<Token> dedup_cross_slice_with_local(
      std::string_view text, const DictionaryEngine& engine, DedupLocalTable& local,
      absl::FunctionRef<bool(std::string_view)> may_replace);

  // The hash that dedup_cross_slice_with_local would compute for `text`, or nothing for a text
  // too short to be considered. With a single caller, the shard's tables are also asked to
  // bring the text's place into the cache, so that a caller that asks one line ahead does not
  // wait for memory on the next line (with several callers the tables may be changing, and
  // are left alone).
  std::optional<std::uint64_t> prepare(std::string_view text) const noexcept;
  // Brings the places of a text whose hash prepare() returned into the cache, for a single
  // caller that knows its lines beforehand and asks about them a few lines ahead.
  void prefetch(std::uint64_t hash) const noexcept;
  // Makes room in every shard for about its share of `lines` more texts, so that a single caller
  // about to ask for that many lines does not grow the tables step by step (each step moves
  // every text the shard holds). Room only: what the tables hold and answer is unchanged.
  void reserve(std::uint64_t lines);
  // For a single caller asking about a line whose hash prepare() returned: where neither the
  // table nor an earlier line has seen it, records it as dedup_cross_slice_with_local would and
  // returns true, that call's answer being nothing. False, with nothing changed, where the line
  // was seen before or the set of seen texts is full: that call answers as it always does. Most
  // lines of a log are met once, and are recorded here without the call's result, and without
  // the caller's own look-ups for a line known to repeat.
  bool record_if_new(std::uint64_t hash);
  // As above, for a text whose hash prepare() returned.
  std::optional<Token> dedup_cross_slice_with_local(
      std::string_view text, std::uint64_t hash, const DictionaryEngine& engine, DedupLocalTable& local,
      absl::FunctionRef<bool(std::string_view)> may_replace);

  static constexpr std::size_t kShards = 64;
  // A part's hashes as the call below reads them: those of its lines that have one, grouped by
  // the shard that records them, in their order within each shard. Made by the thread that
  // hashed the part, right after, while the hashes are in its cache: grouped at the start of
  // record_first_occurrences, every part's hashes were read again from memory, in a round of
  // the pool of its own.
  struct GroupedHashes {
    std::vector<std::uint64_t> hashes;
    std::array<std::uint32_t, kShards + 1> bounds{};  // shard s's hashes: [bounds[s], bounds[s + 1])
  };
  static void group_by_shard(const std::vector<std::optional<std::uint64_t>>& part, GroupedHashes& out);
  // The first part of a single caller's calls for many lines known beforehand, done side by
  // side: `hashes[c][k]` is what prepare() gave for line k of part c (the parts and their lines
  // in the order the calls would come). Each line that neither the table nor a line before it
  // has seen is recorded as seen, as its call would record it, and marked in `first` (per part,
  // 0 or 1 per line): its call can be left out, and the calls for the other lines, made
  // afterwards in order, answer as they would have. Each shard's lines are recorded by one
  // thread, in order. Only the leading parts whose lines cannot fill the set of seen texts are
  // recorded (its emptying depends on the order of all the calls): their number is returned,
  // and `first` holds one entry for each; the calls for every line of the parts after them are
  // made in order, after those of the recorded parts. Does nothing and returns 0 with several
  // callers or on a pool of one thread. Each part's hashes may come grouped beforehand by
  // group_by_shard (`grouped[c]` for part c; the recorded parts' hashes are used up); where
  // `grouped` does not hold one per part, they are grouped here. `marked(c)` is called once part
  // c's marks are all in `first`, on the thread that put them there, while other parts are still
  // being marked.
  std::size_t record_first_occurrences(
      const std::vector<const std::vector<std::optional<std::uint64_t>>*>& hashes,
      std::vector<GroupedHashes>& grouped, std::vector<std::vector<std::uint8_t>>& first, WorkerPool& pool,
      absl::FunctionRef<void(std::size_t)> marked = [](std::size_t) {});

  // The run's lines have all been looked up: the texts seen once are forgotten, as at the limit
  // on seen texts, and their room given back (on a large input, tens of megabytes that would
  // otherwise stay beside the rest of the run). The references stay known.
  void release_seen();

  // Whether only one thread calls in until this is set again (a run of a single chunk): the
  // shard locks are then left alone, which spares two atomic operations per line.
  void set_single_caller(bool single) noexcept { single_caller_ = single; }
  bool single_caller() const noexcept { return single_caller_; }

 private:

  // A shard's lock, or nothing while there is a single caller.
  class ShardLock {
   public:
    ShardLock(std::mutex& mutex, bool single) : mutex_(single ? nullptr : &mutex) { lock(); }
    ShardLock(const ShardLock&) = delete;
    ShardLock& operator=(const ShardLock&) = delete;
    ~ShardLock() { unlock(); }
    void lock() {
      if (mutex_ != nullptr && !held_) {
        mutex_->lock();
        held_ = true;
      }
    }
    void unlock() {
      if (held_) {
        mutex_->unlock();
        held_ = false;
      }
    }

   private:
    std::mutex* mutex_;
    bool held_ = false;
  };

  // The texts seen once and the references of repeated ones share a shard and its lock, so a
  // line costs one lock, not one for each table.
  //
  // `hashes` holds every text seen since the shard was last emptied and, besides, every text
  // that has a reference: a new text (the most common case) then costs one probe, and only a
  // text found there is looked up among the references. `seen` counts what the set of seen
  // texts holds without the references put back after an emptying, which is what the limit
  // on seen texts counts.
  struct alignas(64) Shard {
    std::mutex mutex;
    absl::flat_hash_set<std::uint64_t> hashes;
    absl::flat_hash_map<std::uint64_t, std::string> references;
    std::uint64_t seen = 0;
  };

  // Counts one more seen text. With a single caller no other thread reads or writes the total,
  // and a locked add would wait for the shard's table stores on every new line.
  void count_seen() noexcept {
    if (single_caller_) {
      seen_size_.store(seen_size_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    } else {
      seen_size_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // Empties the seen texts of every shard, keeping the hashes of referenced texts; with
  // `give_back`, the room they took too.
  void forget_seen(bool give_back = false);

  static std::size_t shard_of(std::uint64_t hash) noexcept { return (hash >> 58) % kShards; }

  DedupLimits limits_;
  std::array<Shard, kShards> shards_;
  // Sizes summed over the shards, kept as running totals instead of locking every shard.
  std::atomic<std::uint64_t> seen_size_{0};
  std::atomic<std::uint64_t> entries_size_{0};
  bool single_caller_ = false;
};

}  // namespace vantrel
