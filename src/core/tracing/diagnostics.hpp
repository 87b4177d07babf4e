#pragma once

// Diagnostics probes: "[VT_MON]" lines on standard error that time a coarse step and show how
// the system's available memory moved meanwhile. Switched by the environment, read anew by every
// probe: VT_MON_VERBOSE ("1" or "true") writes start and end lines, otherwise an end line is only
// written when the step took at least VT_MON_MIN_MS milliseconds (200 when unset or unusable).
// Beside the probes, a process-wide profiler adds up named timings.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::obs {

// Opened at the start of a step; writes its end line when it goes out of scope. One probe
// belongs to one thread and one step; it is neither copied nor moved, so a step ends once.
class ScopeProbe {
 public:
  ScopeProbe(std::string_view scope, std::string_view action);
  ~ScopeProbe();
  ScopeProbe(const ScopeProbe&) = delete;
  ScopeProbe& operator=(const ScopeProbe&) = delete;

  // Appends (key, value in decimal) to the fields of the end line.
  ScopeProbe& add_field(std::string_view key, uint64_t value);

 private:
  void close();

  std::chrono::steady_clock::time_point start_;
  std::string scope_;
  std::string action_;
  std::vector<std::pair<std::string, std::string>> fields_;
  uint64_t memory_at_start_;
};

// True when VT_MON_VERBOSE is exactly "1" or "true" in any mix of case; read on every call.
bool monitor_verbose();

// The operating system's figure of available memory in bytes (0 when it cannot be had).
uint64_t available_memory_bytes();

struct ProfileEntry {
  uint64_t count = 0;
  unsigned __int128 total_ms = 0;
};

// Named timings added up over the whole process. Nothing in the module reads them back; the
// accessor is there for tools and tests.
//
// The slicer records a timing for every input line, from every worker of the parallel road, so
// each thread adds into a table of its own; reading sums them. A timing of no milliseconds
// (nearly all of them) only counts, and a count is written by its thread alone, so it takes no
// lock at all: one relaxed load and store.
class Profiler {
 public:
  Profiler();
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  void record(std::string_view name, unsigned __int128 milliseconds);
  std::optional<ProfileEntry> entry(std::string_view name) const;

  struct Slot {
    explicit Slot(std::string n) : name(std::move(n)) {}
    const std::string name;
    std::atomic<std::uint64_t> count{0};  // written by the shard's thread only
    unsigned __int128 total_ms = 0;       // under the shard's lock
  };
  struct Shard {
    // Guards the list (only the shard's thread adds to it, and reads it without the lock) and
    // the slots' totals.
    std::mutex mutex;
    std::deque<Slot> slots;  // a slot stays where it is while the list grows
  };

  // The name's slot in this thread's table; it stays where it is for the profiler's life. Only
  // this thread may write its count.
  Slot& slot_for_this_thread(std::string_view name);

 private:
  Shard& shard_for_this_thread();

  const std::uint64_t id_;
  mutable std::mutex registry_mutex_;
  std::vector<std::shared_ptr<Shard>> shards_;
};

// The process-wide profiler, built empty on first use and kept until the process ends.
Profiler& GLOBAL_PROFILER();

// Adds one to the name's count and the milliseconds to its total in GLOBAL_PROFILER.
void record_profile(std::string_view name, unsigned __int128 milliseconds);

// The counts of a few names in GLOBAL_PROFILER, for a caller that records them very often with
// no time (the slicer, once per line): record_profile finds the thread's table and the name on
// every call, where this keeps the slots of the thread it last counted on, and a count is a
// check of the thread and a relaxed store. Used by one thread at a time; any thread in turn.
class ProfileCounters {
 public:
  static constexpr std::size_t kMaxNames = 4;
  explicit ProfileCounters(std::array<std::string_view, kMaxNames> names) noexcept : names_(names) {}
  // As record_profile(names[which], 0). Called once per paragraph step: the usual case, a name
  // already counted on this thread, stays in the caller.
  void count(std::size_t which) {
    Profiler::Slot* const slot = slots_[which];
    if (slot != nullptr && thread_ == std::this_thread::get_id()) [[likely]] {
      // The slot's thread is the count's only writer: no read-modify-write is needed.
      slot->count.store(slot->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return;
    }
    count_first(which);
  }

 private:
  // A name not yet counted on this thread, or counts coming from another thread than before.
  void count_first(std::size_t which);

  std::array<std::string_view, kMaxNames> names_;
  std::array<Profiler::Slot*, kMaxNames> slots_{};
  std::thread::id thread_;  // whose table slots_ point into
};

namespace detail {

// The pieces of a probe, apart from the clock, the memory figure and the environment.
inline constexpr unsigned __int128 kDefaultMinMs = 200;

// Value of VT_MON_VERBOSE (nullopt: unset or not UTF-8) -> whether probes are verbose.
bool verbose_from(std::optional<std::string_view> value);
// Value of VT_MON_MIN_MS -> threshold in milliseconds.
unsigned __int128 min_ms_from(std::optional<std::string_view> value);
// Whether a closing probe writes its end line.
bool writes_end_line(bool verbose, unsigned __int128 elapsed_ms, unsigned __int128 min_ms);

std::string start_line(std::string_view scope, std::string_view action);
std::string end_line(std::string_view scope, std::string_view action, unsigned __int128 elapsed_ms,
                     __int128 mem_avail_delta_bytes,
                     const std::vector<std::pair<std::string, std::string>>& fields);

std::string to_decimal(unsigned __int128 value);
std::string to_decimal(__int128 value);

// An environment variable's value; nullopt when it is unset or not valid UTF-8.
std::optional<std::string_view> env_utf8(const char* name);

}  // namespace detail

}  // namespace vantrel::obs
