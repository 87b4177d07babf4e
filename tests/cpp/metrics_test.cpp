/*
 * Checks that MetricsCollector records module timings, per-plugin counters and a bounded error log
 * only under the MetricsConfig switches that allow them, and that SummedDuration carries
 * nanoseconds into seconds. Most tests drive a collector through exercise, which calls each
 * recording method once, and then read the results back. end_module adds time only after a
 * start_module of the same name, and only for names in kMetricsComponents.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/run_metrics/metrics.hpp"

namespace vantrel {
namespace {

using std::chrono::milliseconds;

// An optional compared with a value is equal only when it holds a value, so each component must
// report a zero duration, not an empty result.
void expect_all_durations_zero(const MetricsCollector& m) {
  for (const auto name : kMetricsComponents) {
    SCOPED_TRACE(name);
    EXPECT_EQ(m.module_duration(name), SummedDuration());
  }
}

// Runs every operation once on the collector.
void exercise(MetricsCollector& m) {
  // The sleep makes the timed span non-zero, so a collector with timing on shows a total above
  // zero.
  m.start_module("plugin_dispatcher");
  std::this_thread::sleep_for(milliseconds(2));
  m.end_module("plugin_dispatcher");
  m.inc_plugin_panic("json");
  m.inc_plugin_fallback_by("json", 3);
  m.record_plugin_detect_batch("json", 2, milliseconds(5));
  m.record_plugin_compress_batch("json", 2, milliseconds(7));
  m.record_plugin_decompress("json", milliseconds(1));
  m.log_plugin_error("plugin_dispatcher", "json", "dispatcher_degraded",
                     "parse_tier=degraded, parse_reason=x", 4);
}

// The second field is the master switch and turns all three kinds of recording off at once. The
// first field, 100, is the error log capacity.
TEST(MetricsCollector, SwitchesTurnTheirOperationsOff) {
  struct Case {
    std::string name;
    MetricsConfig config;
    bool timing, counters, errors;
  };
  const std::vector<Case> cases = {
      {"all on", MetricsConfig{}, true, true, true},
      {"master switch off", MetricsConfig{100, false, true, true, true}, false, false, false},
      {"module timing off", MetricsConfig{100, true, false, true, true}, false, true, true},
      {"plugin metrics off", MetricsConfig{100, true, true, false, true}, true, false, true},
      {"error logging off", MetricsConfig{100, true, true, true, false}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsCollector m(c.config);
    exercise(m);
    EXPECT_EQ(m.module_duration("plugin_dispatcher") != SummedDuration(), c.timing);
    EXPECT_EQ(m.plugin_stats().contains("json"), c.counters);
    EXPECT_EQ(m.plugin_fallback_counts().size(), c.counters ? 1u : 0u);
    EXPECT_EQ(m.error_logs().size(), c.errors ? 1u : 0u);
    if (!c.timing) expect_all_durations_zero(m);
  }
}

TEST(MetricsCollector, RecordsPluginCounters) {
  MetricsCollector m(MetricsConfig{});
  exercise(m);
  // Counts and times add up across batches: detect_calls is 2 + 1 = 3 and detect_time is 5 ms + 1
  // ms = 6 ms. The single compress batch counts its 2 items, not one call.
  m.record_plugin_detect_batch("json", 1, milliseconds(1));
  const PluginStats& s = m.plugin_stats().at("json");
  EXPECT_EQ(s.detect_calls, 3u);
  EXPECT_EQ(s.compress_calls, 2u);
  EXPECT_EQ(s.decompress_calls, 1u);
  EXPECT_EQ(s.panics, 1u);
  EXPECT_EQ(s.fallbacks, 3u);
  EXPECT_EQ(s.detect_time, SummedDuration(milliseconds(6)));
  EXPECT_EQ(s.compress_time, SummedDuration(milliseconds(7)));
  EXPECT_EQ(s.decompress_time, SummedDuration(milliseconds(1)));

  const ErrorLog& e = m.error_logs().at(0);
  EXPECT_EQ(e.module, "plugin_dispatcher");
  EXPECT_EQ(e.plugin, "json");
  EXPECT_EQ(e.error_kind, "dispatcher_degraded");
  EXPECT_EQ(e.message, "parse_tier=degraded, parse_reason=x");
  EXPECT_EQ(e.slice_id, 4u);
  EXPECT_NE(e.recorded_at, absl::Time());
}

TEST(MetricsCollector, ModuleTiming) {
  MetricsCollector m(MetricsConfig{});
  m.end_module("text_slicer");  // never started
  m.start_module("other");
  m.end_module("other");  // not one of the accumulated components
  expect_all_durations_zero(m);
  EXPECT_FALSE(m.module_duration("other"));

  m.start_module("compression_pipeline");
  std::this_thread::sleep_for(milliseconds(2));
  m.end_module("compression_pipeline");
  const SummedDuration once = *m.module_duration("compression_pipeline");
  EXPECT_NE(once, SummedDuration());
  // The first end_module used up the start, so this one adds nothing.
  m.end_module("compression_pipeline");  // the start was consumed
  EXPECT_EQ(*m.module_duration("compression_pipeline"), once);
}

// A zero count creates no entry, even when a non-zero duration is passed.
TEST(MetricsCollector, ZeroCountsCreateNoEntry) {
  MetricsCollector m(MetricsConfig{});
  m.inc_plugin_fallback_by("a", 0);
  m.record_plugin_detect_batch("b", 0, milliseconds(3));
  m.record_plugin_compress_batch("c", 0, milliseconds(3));
  EXPECT_TRUE(m.plugin_stats().empty());

  m.inc_plugin_panic("d");
  EXPECT_EQ(m.plugin_stats().at("d").fallbacks, 0u);
  // A panic creates the entry, but plugin_fallback_counts lists only plugins whose fallbacks are
  // above zero.
  EXPECT_TRUE(m.plugin_fallback_counts().empty());

  m.inc_plugin_fallback_by("d", 2);
  m.inc_plugin_fallback_by("dispatcher_passthrough", 1);
  const auto counts = m.plugin_fallback_counts();
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.at("d"), 2u);
  EXPECT_EQ(counts.at("dispatcher_passthrough"), 1u);
}

// The 101st entry is dropped, and the oldest is kept: the kept slice ids are 0 to 99, in order.
TEST(MetricsCollector, ErrorLogIsBounded) {
  MetricsCollector m(MetricsConfig{});
  for (int i = 0; i < 101; ++i) {
    m.log_plugin_error("plugin_dispatcher", std::nullopt, "dispatcher_degraded", std::to_string(i), i);
  }
  ASSERT_EQ(m.error_logs().size(), 100u);
  for (std::uint64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(m.error_logs()[i].slice_id, i);
    EXPECT_FALSE(m.error_logs()[i].plugin);
  }

  // A capacity of 0 keeps no entries, even with error logging on.
  MetricsCollector none(MetricsConfig{0, true, true, true, true});
  none.log_plugin_error("x", std::nullopt, "k", "m", std::nullopt);
  EXPECT_TRUE(none.error_logs().empty());
}

// 600 ms + 600 ms carries to (1 s, 200000000 ns), and 999999999 ns + 1 ns carries to (1, 0). A
// negative part adds nothing, so 3 s and -5 ns stay (3, 0).
TEST(SummedDuration, CarriesNanosecondsIntoSeconds) {
  struct Case {
    std::vector<SummedDuration> parts;
    SummedDuration total;
  };
  const std::vector<Case> cases = {
      {{milliseconds(600), milliseconds(600)}, SummedDuration(1, 200000000)},
      {{SummedDuration(0, 999999999), std::chrono::nanoseconds(1)}, SummedDuration(1, 0)},
      {{std::chrono::seconds(3), std::chrono::nanoseconds(-5)}, SummedDuration(3, 0)},
      {{}, SummedDuration(0, 0)},
  };
  for (const auto& c : cases) {
    SummedDuration sum;
    for (const auto& p : c.parts) sum.add(p);
    EXPECT_EQ(sum, c.total);
    EXPECT_LT(sum.nanos, 1000000000u);
  }
}

}  // namespace
}  // namespace vantrel
