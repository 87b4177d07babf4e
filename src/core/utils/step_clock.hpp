#pragma once

// A clock for timing a great many short steps, such as the dispatch of every slice. Where the
// kernel keeps its own time by the processor's time-stamp counter (so the counter runs at one
// rate on every core, whatever their speed), the counter is read directly: a third of what a
// steady_clock read costs, which on a run of short slices was a few percent of all the work.
// Elsewhere steady_clock is read. Either way the durations are in nanoseconds of real time.

#include <chrono>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <x86intrin.h>
#define VANTREL_STEP_CLOCK_COUNTER 1
#endif

namespace vantrel {

class StepClock {
 public:
  // A point in time, only to be handed back to `since`.
  struct Stamp {
    std::uint64_t value;
  };

  static Stamp now() noexcept {
#ifdef VANTREL_STEP_CLOCK_COUNTER
    if (rate().counter) return Stamp{__rdtsc()};
#endif
    return Stamp{static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  }

  // The time from `start` to now; never negative.
  static std::chrono::nanoseconds since(Stamp start) noexcept {
    const Stamp end = now();
    if (end.value <= start.value) return std::chrono::nanoseconds(0);
    const Rate& r = rate();
    const std::uint64_t elapsed = end.value - start.value;
    if (!r.counter) return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::duration(elapsed));
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(elapsed) * r.ns_per_tick));
  }

  // Whether the counter is read (for tests and tools).
  static bool reads_counter() noexcept { return rate().counter; }

 private:
  struct Rate {
    bool counter = false;
    double ns_per_tick = 1.0;
  };
  // Found once per process: whether the counter may be read and, if so, its rate against
  // steady_clock.
  static const Rate& rate() noexcept;
};

}  // namespace vantrel
