#include "core/utils/step_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using vantrel::StepClock;

// Read from the processor's counter, a duration must still come out in nanoseconds of real
// time: a rate taken wrong (or ticks taken for nanoseconds) shows on a known pause.
TEST(StepClock, MeasuresRealTime) {
  using std::chrono::milliseconds;
  const StepClock::Stamp start = StepClock::now();
  std::this_thread::sleep_for(milliseconds(20));
  const std::chrono::nanoseconds measured = StepClock::since(start);
  EXPECT_GE(measured, milliseconds(19)) << "reads counter: " << StepClock::reads_counter();
  EXPECT_LT(measured, std::chrono::seconds(20)) << "reads counter: " << StepClock::reads_counter();
  // A stamp of the future (another core's counter, a moment ahead) measures nothing, not years.
  EXPECT_EQ(StepClock::since(StepClock::Stamp{~std::uint64_t{0}}), std::chrono::nanoseconds(0));
}
