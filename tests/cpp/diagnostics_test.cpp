/*
 * Tests the tracing diagnostics in three groups. The first covers how VT_MON_VERBOSE and
 * VT_MON_MIN_MS are parsed, the rule that decides whether an end line is written, and the exact
 * line and 128-bit decimal formats. The second covers ScopeProbe, run through run_in_child with
 * env_with controlling both switches; the captured standard error is split by lines_of and matched
 * against kEndRe. The third covers the process-wide profiler, shared by every test in the binary,
 * so its tests use names of their own or compare against counts read first.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/tracing/diagnostics.hpp"
#include "fork_capture.hpp"

using namespace vantrel::obs;
using vantrel::testsupport::EnvChanges;
using vantrel::testsupport::run_in_child;

namespace {

// All 128 bits set: the largest unsigned 128-bit value, which WideDecimals prints as
// 340282366920938463463374607431768211455.
constexpr unsigned __int128 kU128Max = ~static_cast<unsigned __int128>(0);

// Splits on '\n' and drops each terminator, so "a\nb\n" and "a\nb" both give {"a", "b"}. That is
// why the probe tests also check the text's last byte.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) {
      lines.push_back(text.substr(pos));  // unterminated: shows up as a failure below
      break;
    }
    lines.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return lines;
}

// Both switches cleared, then the given ones applied.
EnvChanges env_with(EnvChanges extra) {
  EnvChanges env = {{"VT_MON_VERBOSE", std::nullopt}, {"VT_MON_MIN_MS", std::nullopt}};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Captures scope, action, elapsed, a possibly negative delta and the rest of the line. The space
// before the last group is required and the group may be empty, which matches end_line's trailing
// blank when there are no fields.
const char* const kEndRe =
    R"(\[VT_MON\] event=end scope=(\S+) action=(\S+) elapsed_ms=(\d+) mem_avail_delta_bytes=(-?\d+) (.*))";

}  // namespace

TEST(DiagnosticsSwitches, VerboseValues) {
  struct Case {
    std::optional<std::string_view> value;
    bool verbose;
  };
  // Only "1" and "true" in any letter case turn verbose on. No trimming is done, and other truthy
  // words such as "yes" stay off.
  const Case cases[] = {
      {std::nullopt, false}, {"1", true},     {"true", true},   {"TRUE", true},  {"tRuE", true},
      {"yes", false},        {"2", false},    {"", false},      {"0", false},    {"false", false},
      {" true", false},      {"true ", false}, {"01", false},   {"truee", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "<unset>");
    EXPECT_EQ(detail::verbose_from(c.value), c.verbose);
  }
}

TEST(DiagnosticsSwitches, MinMsValues) {
  struct Case {
    std::optional<std::string_view> value;
    unsigned __int128 threshold;
  };
  // Accepts only decimal digits with at most one leading '+'; leading zeros are fine. Everything
  // else falls back to 200, including "-0", surrounding spaces, units and values past 2^128 - 1.
  const Case cases[] = {
      {std::nullopt, 200},
      {"0", 0},
      {"-1", 200},
      {"abc", 200},
      {"", 200},
      {"+50", 50},
      {"50", 50},
      {"0007", 7},
      {"+", 200},
      {"++5", 200},
      {"-0", 200},
      {" 5", 200},
      {"5 ", 200},
      {"5ms", 200},
      {"340282366920938463463374607431768211455", kU128Max},
      {"340282366920938463463374607431768211456", 200},  // one past 128 bits
      {"1000000000000000000000000000000000000000", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "<unset>");
    // The comparison goes through EXPECT_TRUE because gtest cannot print __int128, so the failure
    // message prints to_decimal's text instead.
    EXPECT_TRUE(detail::min_ms_from(c.value) == c.threshold)
        << detail::to_decimal(detail::min_ms_from(c.value));
  }
}

TEST(DiagnosticsSwitches, EndLineThreshold) {
  struct Case {
    bool verbose;
    unsigned elapsed, min_ms;
    bool writes;
  };
  // An end line is written when verbose is set or elapsed >= min_ms. For example, 200 against 200
  // writes, 199 against 200 does not, and a threshold of 0 writes even at 0 ms.
  const Case cases[] = {
      {false, 150, 200, false}, {false, 250, 200, true}, {false, 200, 200, true}, {false, 199, 200, false},
      {true, 0, 200, true},     {false, 0, 0, true},     {false, 49, 50, false},  {false, 50, 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.verbose << " " << c.elapsed << " " << c.min_ms);
    EXPECT_EQ(detail::writes_end_line(c.verbose, c.elapsed, c.min_ms), c.writes);
  }
}

TEST(DiagnosticsLines, Format) {
  EXPECT_EQ(detail::start_line("stream_reader", "from_str_owned"),
            "[VT_MON] event=start scope=stream_reader action=from_str_owned");
  EXPECT_EQ(detail::end_line("stream_reader", "iter_lines", 250, -4096, {{"source_size", "1048576"}}),
            "[VT_MON] event=end scope=stream_reader action=iter_lines elapsed_ms=250 "
            "mem_avail_delta_bytes=-4096 source_size=1048576");
  EXPECT_EQ(detail::end_line("text_slicer", "with_dict_manager", 3, 8192, {}),
            "[VT_MON] event=end scope=text_slicer action=with_dict_manager elapsed_ms=3 "
            "mem_avail_delta_bytes=8192 ");
  EXPECT_EQ(detail::end_line("s", "a", 0, 0, {{"x", "1"}, {"y", "2"}}),
            "[VT_MON] event=end scope=s action=a elapsed_ms=0 mem_avail_delta_bytes=0 x=1 y=2");
}

TEST(DiagnosticsLines, WideDecimals) {
  EXPECT_EQ(detail::to_decimal(static_cast<unsigned __int128>(0)), "0");
  EXPECT_EQ(detail::to_decimal(kU128Max), "340282366920938463463374607431768211455");
  EXPECT_EQ(detail::to_decimal(static_cast<__int128>(-4096)), "-4096");
  // Casting 1 << 127 to signed gives -2^127, the one value whose magnitude has no positive
  // __int128.
  const __int128 min = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  EXPECT_EQ(detail::to_decimal(min), "-170141183460469231731687303715884105728");
  // 4 * (2^64 - 1) = 73786976294838206460, which is above 64 bits, so the upper half of the value
  // is exercised.
  const __int128 big = static_cast<__int128>(UINT64_MAX) * 4;
  EXPECT_EQ(detail::to_decimal(big), "73786976294838206460");
}

TEST(DiagnosticsProbe, AvailableMemoryIsReported) { EXPECT_GT(available_memory_bytes(), 0u); }

TEST(DiagnosticsProbe, WhatReachesStandardError) {
  struct Case {
    const char* name;
    EnvChanges env;
    bool start_line;
    bool end_line;
  };
  // With no switch set the probe's near-zero elapsed time stays under 200, so nothing is written.
  // The 100000 thresholds show that verbose alone produces both lines, and a byte that is not
  // UTF-8 leaves a switch at its default.
  const std::vector<Case> cases = {
      {"neither variable set, quick step", env_with({}), false, false},
      {"verbose TRUE", env_with({{"VT_MON_VERBOSE", "TRUE"}}), true, true},
      {"verbose 1", env_with({{"VT_MON_VERBOSE", "1"}}), true, true},
      {"verbose yes is off", env_with({{"VT_MON_VERBOSE", "yes"}, {"VT_MON_MIN_MS", "100000"}}), false, false},
      {"verbose 2 is off", env_with({{"VT_MON_VERBOSE", "2"}, {"VT_MON_MIN_MS", "100000"}}), false, false},
      {"verbose beats threshold", env_with({{"VT_MON_VERBOSE", "true"}, {"VT_MON_MIN_MS", "100000"}}), true,
       true},
      {"threshold 0", env_with({{"VT_MON_MIN_MS", "0"}}), false, true},
      {"threshold +0", env_with({{"VT_MON_MIN_MS", "+0"}}), false, true},
      {"threshold -1 stays 200", env_with({{"VT_MON_MIN_MS", "-1"}}), false, false},
      {"threshold not UTF-8 stays 200", env_with({{"VT_MON_MIN_MS", "\xff"}}), false, false},
      {"verbose not UTF-8 is off", env_with({{"VT_MON_VERBOSE", "\xff"}, {"VT_MON_MIN_MS", "0"}}), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The probe's destructor runs when the lambda returns, so the end line, if any, is written
    // before the child exits.
    const auto run = run_in_child(c.env, [] {
      ScopeProbe probe("stream_reader", "iter_lines");
      probe.add_field("source_size", 1048576);
      return std::string();
    });
    ASSERT_TRUE(run.exited_normally);
    const auto lines = lines_of(run.stderr_text);
    std::size_t i = 0;
    if (c.start_line) {
      ASSERT_LT(i, lines.size());
      EXPECT_EQ(lines[i++], "[VT_MON] event=start scope=stream_reader action=iter_lines");
    }
    if (c.end_line) {
      ASSERT_LT(i, lines.size());
      std::string scope, action, elapsed, delta, fields;
      // The failure message streams only after FullMatch has run, so lines[i - 1] is the line just
      // matched.
      EXPECT_TRUE(RE2::FullMatch(lines[i++], kEndRe, &scope, &action, &elapsed, &delta, &fields)) << lines[i - 1];
      EXPECT_EQ(scope, "stream_reader");
      EXPECT_EQ(action, "iter_lines");
      EXPECT_EQ(fields, "source_size=1048576");
    }
    // Checks that no extra lines appear beyond the ones each case expects.
    EXPECT_EQ(i, lines.size()) << run.stderr_text;
    // lines_of hides whether the last line had its '\n', so that is checked directly on the text.
    EXPECT_TRUE(run.stderr_text.empty() || run.stderr_text.back() == '\n');
  }
}

TEST(DiagnosticsProbe, SlowStepWritesOnlyItsEndLineByDefault) {
  const auto run = run_in_child(env_with({}), [] {
    {
      ScopeProbe probe("stream_reader", "iter_lines");
      probe.add_field("source_size", 42);
      // 250 ms passes the default 200 ms threshold. Without verbose, no start line comes first.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return std::string();
  });
  ASSERT_TRUE(run.exited_normally);
  const auto lines = lines_of(run.stderr_text);
  ASSERT_EQ(lines.size(), 1u) << run.stderr_text;
  std::string scope, action, fields;
  // RE2 converts the elapsed and delta captures straight into typed integers.
  uint64_t elapsed = 0;
  int64_t delta = 0;
  ASSERT_TRUE(RE2::FullMatch(lines[0], kEndRe, &scope, &action, &elapsed, &delta, &fields)) << lines[0];
  EXPECT_GE(elapsed, 250u);
  EXPECT_EQ(fields, "source_size=42");
}

TEST(DiagnosticsProbe, ProbeWithoutFieldsEndsInABlank) {
  const auto run = run_in_child(env_with({{"VT_MON_MIN_MS", "0"}}), [] {
    ScopeProbe probe("text_slicer", "with_dict_manager");
    return std::string();
  });
  ASSERT_TRUE(run.exited_normally);
  // Matches the whole standard error, so exactly one line is allowed, and it must have a blank
  // before its '\n'.
  EXPECT_TRUE(RE2::FullMatch(run.stderr_text,
                             R"(\[VT_MON\] event=end scope=text_slicer action=with_dict_manager )"
                             R"(elapsed_ms=\d+ mem_avail_delta_bytes=-?\d+ \n)"))
      << run.stderr_text;
}

TEST(DiagnosticsProbe, EnvironmentIsReadByEveryProbe) {
  // Each probe sees the environment as it stands at that moment. The first probe writes at
  // threshold 0, the second is silent at 100000, and the third is verbose, giving 3 lines in all.
  const auto run = run_in_child(env_with({{"VT_MON_MIN_MS", "0"}}), [] {
    { ScopeProbe probe("a", "first"); }
    ::setenv("VT_MON_MIN_MS", "100000", 1);
    { ScopeProbe probe("a", "second"); }
    ::setenv("VT_MON_VERBOSE", "true", 1);
    { ScopeProbe probe("a", "third"); }
    return std::string();
  });
  ASSERT_TRUE(run.exited_normally);
  const auto lines = lines_of(run.stderr_text);
  ASSERT_EQ(lines.size(), 3u) << run.stderr_text;
  EXPECT_TRUE(RE2::PartialMatch(lines[0], R"(^\[VT_MON\] event=end scope=a action=first )"));
  EXPECT_EQ(lines[1], "[VT_MON] event=start scope=a action=third");
  EXPECT_TRUE(RE2::PartialMatch(lines[2], R"(^\[VT_MON\] event=end scope=a action=third )"));
}

TEST(DiagnosticsProbe, FieldsChainInOrder) {
  const auto run = run_in_child(env_with({{"VT_MON_MIN_MS", "0"}}), [] {
    ScopeProbe probe("stream_reader", "from_str_owned");
    // add_field returns the probe so calls chain. A repeated name is kept rather than replaced,
    // fields keep their call order, and UINT64_MAX prints in full.
    probe.add_field("input_bytes", 0).add_field("max", UINT64_MAX).add_field("input_bytes", 7);
    return std::string();
  });
  ASSERT_TRUE(run.exited_normally);
  std::string scope, action, elapsed, delta, fields;
  ASSERT_TRUE(RE2::FullMatch(lines_of(run.stderr_text).at(0), kEndRe, &scope, &action, &elapsed, &delta, &fields));
  EXPECT_EQ(fields, "input_bytes=0 max=18446744073709551615 input_bytes=7");
}

TEST(DiagnosticsProfiler, RecordAddsCountAndTotal) {
  const std::string name = "slice_paragraph_push_time";
  // A name never recorded yields a zero baseline. Other tests may already have recorded this name
  // in the shared profiler.
  const ProfileEntry before = GLOBAL_PROFILER().entry(name).value_or(ProfileEntry{});
  record_profile(name, 3);
  record_profile(name, 4);
  const auto after = GLOBAL_PROFILER().entry(name);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->count, before.count + 2);
  EXPECT_TRUE(after->total_ms == before.total_ms + 7);

  EXPECT_FALSE(GLOBAL_PROFILER().entry("diagnostics_test_never_recorded").has_value());
  // (2^128 - 2) + 1 lands exactly on the maximum, showing totals are kept in 128 bits.
  record_profile("diagnostics_test_wide", kU128Max - 1);
  record_profile("diagnostics_test_wide", 1);
  EXPECT_TRUE(GLOBAL_PROFILER().entry("diagnostics_test_wide")->total_ms == kU128Max);
}

// Counters kept by one caller that moves between threads: every count lands in the table of
// the thread that made it. Kept pointing into this thread's table, the counts made on another
// thread would race with this thread's own records of the same names, and some would be lost.
TEST(DiagnosticsProfiler, CountersFollowTheirCallerAcrossThreads) {
  // The array is sized to ProfileCounters::kMaxNames, and count(i) indexes into these names.
  const std::array<std::string_view, ProfileCounters::kMaxNames> names = {
      "diagnostics_test_counter_a", "diagnostics_test_counter_b", "diagnostics_test_counter_c",
      "diagnostics_test_counter_d"};
  auto count_of = [](std::string_view name) {
    const auto e = GLOBAL_PROFILER().entry(name);
    return e ? e->count : 0;
  };
  // Expected totals for names[0]: 1 early count, plus 100000 from the other thread, plus 100000
  // records on this thread, giving 200001 = kCounts + 1. names[1] works out the same way, names[2]
  // is counted once after the join, and names[3] is never counted.
  constexpr std::uint64_t kCounts = 200000;
  ProfileCounters counters(names);
  counters.count(0);
  counters.count(1);
  std::thread other([&] {
    for (std::uint64_t i = 0; i < kCounts; ++i) counters.count(i % 2);
  });
  for (std::uint64_t i = 0; i < kCounts; ++i) record_profile(names[i % 2], 0);
  other.join();
  // Counted after the join, back on this thread.
  counters.count(2);
  EXPECT_EQ(count_of(names[0]), kCounts + 1);
  EXPECT_EQ(count_of(names[1]), kCounts + 1);
  EXPECT_EQ(count_of(names[2]), 1u);
  EXPECT_EQ(count_of(names[3]), 0u);
}

TEST(DiagnosticsProfiler, ConcurrentRecordsAreAllCounted) {
  const std::string name = "diagnostics_test_concurrent";
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) record_profile(name, 2);
    });
  }
  for (auto& t : threads) t.join();
  const auto entry = GLOBAL_PROFILER().entry(name);
  ASSERT_TRUE(entry.has_value());
  // 8 threads × 1000 records each gives a count of 8000, and at 2 ms each a total of 16000.
  EXPECT_EQ(entry->count, static_cast<uint64_t>(kThreads * kPerThread));
  EXPECT_TRUE(entry->total_ms == static_cast<unsigned __int128>(2 * kThreads * kPerThread));
}
