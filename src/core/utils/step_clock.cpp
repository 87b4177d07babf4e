#include "core/utils/step_clock.hpp"

#include <fstream>
#include <string>

namespace vantrel {

namespace {

// The kernel names the source of its clock here; "tsc" only where it found the counter
// synchronised across the processors and steady in its rate (it falls back to another source
// when the counter misbehaves, and the file then says so).
bool kernel_keeps_time_by_counter() {
  std::ifstream in("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string source;
  return in && (in >> source) && source == "tsc";
}

}  // namespace

const StepClock::Rate& StepClock::rate() noexcept {
  static const Rate found = []() noexcept {
    Rate r;
#ifdef VANTREL_STEP_CLOCK_COUNTER
    try {
      if (!kernel_keeps_time_by_counter()) return r;
    } catch (...) {
      return r;
    }
    // The rate is measured once against steady_clock, over a fifth of a millisecond: the two
    // reads at either end are each off by tens of nanoseconds at most, a small part of it.
    using Steady = std::chrono::steady_clock;
    const Steady::time_point t0 = Steady::now();
    const std::uint64_t c0 = __rdtsc();
    Steady::time_point t1 = t0;
    while (t1 - t0 < std::chrono::microseconds(200)) t1 = Steady::now();
    const std::uint64_t c1 = __rdtsc();
    if (c1 <= c0) return r;
    r.ns_per_tick =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) /
        static_cast<double>(c1 - c0);
    r.counter = true;
#endif
    return r;
  }();
  return found;
}

}  // namespace vantrel
