/*
 * Tests NdjsonPlugin, which detects streams of go test -json events and turns them into a report
 * per package. report_of runs the three report stages directly: parse_go_test_events,
 * aggregate_go_test_events, and render_go_test_summary with a PluginRun's engine. This shows the
 * aggregation and rendering rules without compression. Other tests go through PluginRun::compress
 * and decompress, to check that package names become dictionary references and come back. The last
 * test covers the generic form, which keeps only the ends of a long stream.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "core/utils/lines.hpp"
#include "plugins/ndjson_plugin/ndjson_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::plugins::NdjsonPlugin;

namespace {

// `go test -json ./...` of two packages (go 1.22), one test panicking; written after real
// output, as no go tool chain is installed here.
const std::string kGoTestJson =
    R"({"Time":"2024-05-02T10:00:00.101+02:00","Action":"start","Package":"github.com/acme/inventory/internal/store"}
{"Time":"2024-05-02T10:00:00.102+02:00","Action":"run","Package":"github.com/acme/inventory/internal/store","Test":"TestReserve"}
{"Time":"2024-05-02T10:00:00.102+02:00","Action":"output","Package":"github.com/acme/inventory/internal/store","Test":"TestReserve","Output":"=== RUN   TestReserve\n"}
{"Time":"2024-05-02T10:00:01.350+02:00","Action":"output","Package":"github.com/acme/inventory/internal/store","Test":"TestReserve","Output":"--- PASS: TestReserve (1.25s)\n"}
{"Time":"2024-05-02T10:00:01.350+02:00","Action":"pass","Package":"github.com/acme/inventory/internal/store","Test":"TestReserve","Elapsed":1.25}
{"Time":"2024-05-02T10:00:01.351+02:00","Action":"run","Package":"github.com/acme/inventory/internal/store","Test":"TestRelease"}
{"Time":"2024-05-02T10:00:01.351+02:00","Action":"output","Package":"github.com/acme/inventory/internal/store","Test":"TestRelease","Output":"=== RUN   TestRelease\n"}
{"Time":"2024-05-02T10:00:01.352+02:00","Action":"output","Package":"github.com/acme/inventory/internal/store","Test":"TestRelease","Output":"--- FAIL: TestRelease (0.00s)\n"}
{"Time":"2024-05-02T10:00:01.352+02:00","Action":"output","Package":"github.com/acme/inventory/internal/store","Test":"TestRelease","Output":"panic: runtime error: invalid memory address or nil pointer dereference [recovered]\n"}
{"Time":"2024-05-02T10:00:01.352+02:00","Action":"output","Package":"github.com/acme/inventory/internal/store","Test":"TestRelease","Output":"\tpanic: runtime error: invalid memory address or nil pointer dereference\n"}
{"Time":"2024-05-02T10:00:01.353+02:00","Action":"fail","Package":"github.com/acme/inventory/internal/store","Test":"TestRelease","Elapsed":0}
{"Time":"2024-05-02T10:00:01.353+02:00","Action":"output","Package":"github.com/acme/inventory/internal/store","Output":"FAIL\tgithub.com/acme/inventory/internal/store\t1.252s\n"}
{"Time":"2024-05-02T10:00:01.353+02:00","Action":"fail","Package":"github.com/acme/inventory/internal/store","Elapsed":1.252}
{"Time":"2024-05-02T10:00:00.120+02:00","Action":"start","Package":"github.com/acme/inventory/cmd/api"}
{"Time":"2024-05-02T10:00:00.121+02:00","Action":"run","Package":"github.com/acme/inventory/cmd/api","Test":"TestHealth"}
{"Time":"2024-05-02T10:00:00.122+02:00","Action":"pass","Package":"github.com/acme/inventory/cmd/api","Test":"TestHealth","Elapsed":0.01}
{"Time":"2024-05-02T10:00:00.123+02:00","Action":"skip","Package":"github.com/acme/inventory/cmd/api","Test":"TestSlowPath","Elapsed":0}
{"Time":"2024-05-02T10:00:00.124+02:00","Action":"output","Package":"github.com/acme/inventory/cmd/api","Output":"ok  \tgithub.com/acme/inventory/cmd/api\t0.004s\n"}
{"Time":"2024-05-02T10:00:00.124+02:00","Action":"pass","Package":"github.com/acme/inventory/cmd/api","Elapsed":0.004}
)";

// Builds one event line. An empty package or test leaves that member out. extra is pasted in raw
// before the closing brace, so it must start with a comma. No argument is JSON-escaped.
std::string event(const std::string& action, const std::string& package, const std::string& test,
                  const std::string& extra = "") {
  std::string e = R"({"Action":")" + action + '"';
  if (!package.empty()) e += R"(,"Package":")" + package + '"';
  if (!test.empty()) e += R"(,"Test":")" + test + '"';
  // Each event ends in a line end, so events can be concatenated into a stream.
  return e + extra + "}\n";
}

// Nothing is compressed here, so the expected strings show full package names, and the report has
// no line end after its SUMMARY line.
std::string report_of(const std::string& events) {
  const NdjsonPlugin plugin;
  PluginRun run(false);
  return plugin.render_go_test_summary(
      plugin.aggregate_go_test_events(NdjsonPlugin::parse_go_test_events(events)), run.engine);
}

}  // namespace

// The priority is checked as a fixed value, and the plugin names no plugins to run after it.
TEST(NdjsonPlugin, Identity) {
  const NdjsonPlugin plugin;
  EXPECT_EQ(plugin.name(), "ndjson");
  EXPECT_EQ(plugin.priority(), 145);
  EXPECT_TRUE(plugin.next_plugins().empty());
}

// Four event lines out of five non-blank lines are claimed, and three out of five are not, so the
// share of event lines decides. Blank and all-space lines are left out of the count, and a single
// event line is not claimed. Only the compact "Action":"word" form counts, with no spaces around
// the colon, and two start events alone are not claimed.
TEST(NdjsonPlugin, DetectClaimsGoTestStreams) {
  const NdjsonPlugin plugin;
  // Every object line in these cases is this same run event.
  const std::string run = event("run", "p", "T");
  struct Case {
    std::string name, text;
    bool matched;
  };
  const std::vector<Case> cases = {
      {"four objects of five lines", run + run + run + run + "PASS\n", true},
      {"three objects of five lines", run + run + run + "PASS\nok  \tp\t0.01s\n", false},
      {"blank lines do not count", "\n" + run + "\n\n" + run + "   \n", true},
      {"a single object line", run, false},
      {"spaces around the colon",
       R"({"Action": "run"})"
       "\n"
       R"({"Action": "pass"})"
       "\n",
       false},
      {"an unknown action word only",
       R"({"Action":"start"})"
       "\n"
       R"({"Action":"start"})"
       "\n",
       false},
      // Other JSON lines are left to the plugins that keep them restorable.
      {"a JSON log",
       R"({"level":"info","msg":"a"})"
       "\n"
       R"({"level":"error","msg":"b"})"
       "\n",
       false},
      {"plain text", "hello\nworld\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // detect returns whether it matched, a confidence and a note. Only a match's confidence is
    // checked, at 0.95.
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    if (matched) {
      EXPECT_FLOAT_EQ(confidence, 0.95f);
    }
  }
}

// The stream gives the store package first, but the report lists packages by name. Under the
// failing package come its FAIL line, its failed test with ✗ and elapsed time, and that test's
// output, trimmed and indented four spaces. The === RUN and --- FAIL lines are dropped. The 1.25 s
// pass is listed with ✓, the 0.01 s pass is not, and the skipped test counts in its package.
TEST(NdjsonPlugin, ReportOfARealRun) {
  EXPECT_EQ(report_of(kGoTestJson),
            "go test -json\n"
            "PKG: github.com/acme/inventory/cmd/api | 2 tests, 1 passed, 0 failed, 1 skipped\n"
            "PKG: github.com/acme/inventory/internal/store | 2 tests, 1 passed, 1 failed, 0 skipped\n"
            "  FAIL\tgithub.com/acme/inventory/internal/store\t1.252s\n"
            "  ✗ TestRelease (0.00s)\n"
            "    panic: runtime error: invalid memory address or nil pointer dereference [recovered]\n"
            "    panic: runtime error: invalid memory address or nil pointer dereference\n"
            "  ✓ TestReserve (1.25s)\n"
            "SUMMARY: 2 packages, 4 tests, 2 passed, 1 failed, 1 skipped");
}

// Packages given as b then a print as a then b. Elapsed 1.0 is not listed as slow but 1.01 is, so
// the bound is strictly above one second. A later result replaces an earlier one for the same
// test. A fail with no Elapsed prints no time, and a fail with no Test is the package's verdict
// and counts no test. An event with no Package is filed under "unknown", which sorts after "q". A
// package seen only in a run event is still listed, with zero tests.
TEST(NdjsonPlugin, Aggregation) {
  struct Case {
    std::string name, events, report;
  };
  // Each line that holds no event is copied as written, between the heading and the first PKG
  // line. This covers a repeated member, an Elapsed given as a string, a Test given as a number, a
  // missing Action, malformed JSON and plain text. A line with text around an object is read by
  // its first object, so Embedded becomes a failed test of "unknown" and the line itself is not
  // copied. With no valid event at all, the copied line stands alone and every count is zero.
  const std::vector<Case> cases = {
      {"packages in byte order", event("pass", "b/pkg", "T1") + event("pass", "a/pkg", "T1"),
       "go test -json\nPKG: a/pkg | 1 tests, 1 passed, 0 failed, 0 skipped\n"
       "PKG: b/pkg | 1 tests, 1 passed, 0 failed, 0 skipped\nSUMMARY: 2 packages, 2 tests, 2 passed, 0 "
       "failed, 0 skipped"},
      {"slow passes only above one second",
       event("pass", "p", "TEq", R"(,"Elapsed":1.0)") + event("pass", "p", "TSlow", R"(,"Elapsed":1.01)"),
       "go test -json\nPKG: p | 2 tests, 2 passed, 0 failed, 0 skipped\n  ✓ TSlow (1.01s)\n"
       "SUMMARY: 1 packages, 2 tests, 2 passed, 0 failed, 0 skipped"},
      {"fail then pass counts once, as passed", event("fail", "p", "T") + event("pass", "p", "T"),
       "go test -json\nPKG: p | 1 tests, 1 passed, 0 failed, 0 skipped\nSUMMARY: 1 packages, 1 tests, 1 "
       "passed, 0 failed, 0 skipped"},
      {"fail without Elapsed, package-level fail ignored",
       event("output", "p", "T", R"(,"Output":"boom\n")") + event("fail", "p", "T") + event("fail", "p", ""),
       "go test -json\nPKG: p | 1 tests, 0 passed, 1 failed, 0 skipped\n  ✗ T\n    boom\n"
       "SUMMARY: 1 packages, 1 tests, 0 passed, 1 failed, 0 skipped"},
      {"no package: unknown; run-only package listed", event("pass", "", "T") + event("run", "q", "T"),
       "go test -json\nPKG: q | 0 tests, 0 passed, 0 failed, 0 skipped\nPKG: unknown | 1 tests, 1 passed, 0 "
       "failed, 0 skipped\n"
       "SUMMARY: 2 packages, 1 tests, 1 passed, 0 failed, 0 skipped"},
      {"lines that hold no event stay as written",
       R"({"Action":"fail","Test":"Dup","Test":"Dup2"})"
       "\n"  // repeated member
       R"({"Action":"fail","Test":"BadElapsed","Elapsed":"1"})"
       "\n"  // wrong type
       R"({"Action":"fail","Test":7})"
       "\n"  // wrong type
       R"({"Test":"NoAction"})"
       "\n"  // no action
       R"({"Action":"fail","Test":"Broken",})"
       "\n"  // bad JSON
       "plain build output\n"
       R"(prefix {"Action":"fail","Test":"Embedded"} suffix)"
       "\n",  // first object of a line
       "go test -json\n"
       R"({"Action":"fail","Test":"Dup","Test":"Dup2"})"
       "\n"
       R"({"Action":"fail","Test":"BadElapsed","Elapsed":"1"})"
       "\n"
       R"({"Action":"fail","Test":7})"
       "\n"
       R"({"Test":"NoAction"})"
       "\n"
       R"({"Action":"fail","Test":"Broken",})"
       "\n"
       "plain build output\n"
       "PKG: unknown | 1 tests, 0 passed, 1 failed, 0 skipped\n  ✗ Embedded\n"
       "SUMMARY: 1 packages, 1 tests, 0 passed, 1 failed, 0 skipped"},
      {"nothing valid", "no events\n",
       "go test -json\nno events\nSUMMARY: 0 packages, 0 tests, 0 passed, 0 failed, 0 skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(c.events), c.report);
  }
}

// What a failed test printed is why it failed: `t.Errorf` messages arrive as output events
// before the test's result, and the report once dropped them all.
TEST(NdjsonPlugin, ReportKeepsWhatFailedTestsPrinted) {
  // These cases hold the rules for test output. go test's own === RUN, === PAUSE, === CONT and ---
  // FAIL lines are dropped, as is empty output. A passing test's output, here T/ok's line, is not
  // shown. Each subtest keeps its own output, so the message sits under ✗ T/sub and ✗ T has none.
  // Output that arrives after a test's result still joins that test. Beyond ten lines the rest are
  // counted: twelve lines give ten and "... 2 more lines truncated ...".
  struct Case {
    std::string name, events, report;
  };
  // Wraps text as one output event of package p and adds the escaped line end inside the JSON
  // string, so text itself must hold no quote or line end.
  const auto out = [](const std::string& test, const std::string& text) {
    return event("output", "p", test, R"(,"Output":")" + text + R"(\n")");
  };
  std::string twelve;
  // Twelve distinct numbered lines, so the cut after the tenth is visible.
  for (int i = 1; i <= 12; ++i) twelve += out("T", "    t_test.go:" + std::to_string(i) + ": bad");
  const std::vector<Case> cases = {
      {"go test's own lines give way to the messages, passing tests print nothing",
       out("T", "=== RUN   T") + out("T/sub", "=== RUN   T/sub") + out("T/sub", "=== PAUSE T/sub") +
           out("T/sub", "=== CONT  T/sub") + out("T/sub", "    t_test.go:9: got 1, want 2") +
           out("T/ok", "    t_test.go:4: fine") + out("T", "--- FAIL: T (0.00s)") +
           out("T/sub", "    --- FAIL: T/sub (0.00s)") + out("T/sub", "") + event("fail", "p", "T/sub") +
           event("pass", "p", "T/ok") + event("fail", "p", "T"),
       "go test -json\nPKG: p | 3 tests, 1 passed, 2 failed, 0 skipped\n  ✗ T\n  ✗ T/sub\n"
       "    t_test.go:9: got 1, want 2\nSUMMARY: 1 packages, 3 tests, 1 passed, 2 failed, 0 skipped"},
      {"output after the result stays with the test",
       event("fail", "p", "T") + out("T", "panic: boom [recovered]"),
       "go test -json\nPKG: p | 1 tests, 0 passed, 1 failed, 0 skipped\n  ✗ T\n    panic: boom [recovered]\n"
       "SUMMARY: 1 packages, 1 tests, 0 passed, 1 failed, 0 skipped"},
      {"more than ten lines: the first ten and a count", twelve + event("fail", "p", "T"),
       "go test -json\nPKG: p | 1 tests, 0 passed, 1 failed, 0 skipped\n  ✗ T\n    t_test.go:1: bad\n"
       "    t_test.go:2: bad\n    t_test.go:3: bad\n    t_test.go:4: bad\n    t_test.go:5: bad\n"
       "    t_test.go:6: bad\n    t_test.go:7: bad\n    t_test.go:8: bad\n    t_test.go:9: bad\n"
       "    t_test.go:10: bad\n    ... 2 more lines truncated ...\n"
       "SUMMARY: 1 packages, 1 tests, 0 passed, 1 failed, 0 skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(c.events), c.report);
  }

  // `go test -json -run TestDiv` (go 1.19), trimmed to one failing subtest.
  const std::string real =
      R"({"Time":"2026-12-15T10:39:48.978131017Z","Action":"run","Package":"example.com/calc","Test":"TestDiv"}
{"Time":"2026-12-15T10:39:48.978345762Z","Action":"output","Package":"example.com/calc","Test":"TestDiv","Output":"=== RUN   TestDiv\n"}
{"Time":"2026-12-15T10:39:48.978357344Z","Action":"run","Package":"example.com/calc","Test":"TestDiv/simple"}
{"Time":"2026-12-15T10:39:48.978359991Z","Action":"output","Package":"example.com/calc","Test":"TestDiv/simple","Output":"=== RUN   TestDiv/simple\n"}
{"Time":"2026-12-15T10:39:48.978363738Z","Action":"run","Package":"example.com/calc","Test":"TestDiv/rounding/down"}
{"Time":"2026-12-15T10:39:48.978366925Z","Action":"output","Package":"example.com/calc","Test":"TestDiv/rounding/down","Output":"=== RUN   TestDiv/rounding/down\n"}
{"Time":"2026-12-15T10:39:48.97837Z","Action":"output","Package":"example.com/calc","Test":"TestDiv/rounding/down","Output":"    calc_test.go:23: Div(7,2) = 3, want 4\n"}
{"Time":"2026-12-15T10:39:48.978397809Z","Action":"output","Package":"example.com/calc","Test":"TestDiv","Output":"--- FAIL: TestDiv (0.00s)\n"}
{"Time":"2026-12-15T10:39:48.97840307Z","Action":"output","Package":"example.com/calc","Test":"TestDiv/simple","Output":"    --- PASS: TestDiv/simple (0.00s)\n"}
{"Time":"2026-12-15T10:39:48.978405616Z","Action":"pass","Package":"example.com/calc","Test":"TestDiv/simple","Elapsed":0}
{"Time":"2026-12-15T10:39:48.978410419Z","Action":"output","Package":"example.com/calc","Test":"TestDiv/rounding/down","Output":"    --- FAIL: TestDiv/rounding/down (0.00s)\n"}
{"Time":"2026-12-15T10:39:48.978415122Z","Action":"fail","Package":"example.com/calc","Test":"TestDiv/rounding/down","Elapsed":0}
{"Time":"2026-12-15T10:39:48.978430659Z","Action":"fail","Package":"example.com/calc","Test":"TestDiv","Elapsed":0}
{"Time":"2026-12-15T10:39:48.978432821Z","Action":"output","Package":"example.com/calc","Output":"FAIL\n"}
{"Time":"2026-12-15T10:39:48.978836297Z","Action":"output","Package":"example.com/calc","Output":"FAIL\texample.com/calc\t0.004s\n"}
{"Time":"2026-12-15T10:39:48.978894084Z","Action":"fail","Package":"example.com/calc","Elapsed":0.004}
)";
  // The recorded run goes through compress, as in the pipeline. TestDiv and TestDiv/rounding/down
  // fail and TestDiv/simple passes, which gives 3 tests, 1 passed, 2 failed. An Elapsed of 0 still
  // prints (0.00s), unlike a missing Elapsed.
  const NdjsonPlugin plugin;
  PluginRun run;
  const std::string packed = run.compress(plugin, real);
  // The deepest subtest's message must sit directly under its own ✗ line. Only test lines and
  // counts are searched, because compress may replace the package name in the PKG line with a
  // reference.
  EXPECT_NE(packed.find("  ✗ TestDiv/rounding/down (0.00s)\n    calc_test.go:23: Div(7,2) = 3, want 4\n"),
            std::string::npos)
      << packed;
  EXPECT_NE(packed.find("| 3 tests, 1 passed, 2 failed, 0 skipped\n"), std::string::npos) << packed;
}

// What a package printed outside its tests, and the lines of the stream that are no event, are
// what tells the reader why a package failed without a failing test: a compiler error (go writes
// it as plain text, to stderr), an init panic, TestMain's exit, a test that ended the binary.
// The report once dropped them all, and counted a package that did not build as none.
TEST(NdjsonPlugin, ReportKeepsWhatPackagesPrinted) {
  // These cases hold the rules for output that belongs to no test. Plain lines that are no event,
  // such as go's build errors, stay as written above the PKG lines. A FAIL line of one package
  // name followed by [build failed] files that package with zero tests, so it is counted. A
  // package's output outside any test goes under its PKG line, trimmed, indented two spaces, with
  // blank lines dropped. A test with a run event but no result is shown as "? name (no result)"
  // with its output, after the package's lines, and counts as no test.
  struct Case {
    std::string name, events, report;
  };
  // `go test -count=1 -json ./... 2>&1` (go 1.19) of a module with a package that does not
  // compile, one that panics in init, one whose TestMain exits, one whose test calls log.Fatal
  // and passing ones, cut to one package each.
  const std::string passing =
      R"({"Time":"2026-12-15T11:18:15.511493434Z","Action":"run","Package":"example.com/calc/covered","Test":"TestSign"}
{"Time":"2026-12-15T11:18:15.511548994Z","Action":"output","Package":"example.com/calc/covered","Test":"TestSign","Output":"=== RUN   TestSign\n"}
{"Time":"2026-12-15T11:18:15.511697319Z","Action":"output","Package":"example.com/calc/covered","Test":"TestSign","Output":"--- PASS: TestSign (0.00s)\n"}
{"Time":"2026-12-15T11:18:15.512221924Z","Action":"pass","Package":"example.com/calc/covered","Test":"TestSign","Elapsed":0}
{"Time":"2026-12-15T11:18:15.512271674Z","Action":"output","Package":"example.com/calc/covered","Output":"PASS\n"}
{"Time":"2026-12-15T11:18:15.512803456Z","Action":"output","Package":"example.com/calc/covered","Output":"ok  \texample.com/calc/covered\t0.003s\n"}
{"Time":"2026-12-15T11:18:15.512827036Z","Action":"pass","Package":"example.com/calc/covered","Elapsed":0.004}
)";
  // The passing fixture's PASS and ok lines give way to its PKG line, so nothing is indented under
  // it.
  const std::string passing_report =
      "PKG: example.com/calc/covered | 1 tests, 1 passed, 0 failed, 0 skipped\n";
  // Beyond ten package lines, FAIL lines are still shown and only the other lines are counted. The
  // deep panic has 13 non-blank lines: ten are shown, the FAIL line is kept, and 13 - 10 - 1 = 2
  // are truncated. A passing package keeps its coverage line. A package with no test files is
  // listed with zero tests and is not counted as skipped. Events with neither Package nor Test
  // have their Output copied as written and create no package. FAIL lines with extra words, an
  // empty name, or a bare name stay as written too.
  const std::vector<Case> cases = {
      {"a package that does not build: go's lines as written, the package counted",
       "# example.com/calc/broken [example.com/calc/broken.test]\n"
       "broken/broken.go:4:13: undefined: foo\n"
       "FAIL\texample.com/calc/broken [build failed]\n" +
           passing,
       "go test -json\n"
       "# example.com/calc/broken [example.com/calc/broken.test]\n"
       "broken/broken.go:4:13: undefined: foo\n"
       "PKG: example.com/calc/broken | 0 tests, 0 passed, 0 failed, 0 skipped\n"
       "  FAIL\texample.com/calc/broken [build failed]\n" +
           passing_report + "SUMMARY: 2 packages, 1 tests, 1 passed, 0 failed, 0 skipped"},
      {"a panic in init",
       R"({"Time":"2026-12-15T11:18:15.457797684Z","Action":"output","Package":"example.com/calc/crash","Output":"panic: assignment to entry in nil map\n"}
{"Time":"2026-12-15T11:18:15.457818079Z","Action":"output","Package":"example.com/calc/crash","Output":"\n"}
{"Time":"2026-12-15T11:18:15.457820809Z","Action":"output","Package":"example.com/calc/crash","Output":"goroutine 1 [running]:\n"}
{"Time":"2026-12-15T11:18:15.457823145Z","Action":"output","Package":"example.com/calc/crash","Output":"example.com/calc/crash.init.0()\n"}
{"Time":"2026-12-15T11:18:15.457824953Z","Action":"output","Package":"example.com/calc/crash","Output":"\t/work/tmp/ph/gojson/crash/crash.go:6 +0x33\n"}
{"Time":"2026-12-15T11:18:15.458119407Z","Action":"output","Package":"example.com/calc/crash","Output":"FAIL\texample.com/calc/crash\t0.009s\n"}
{"Time":"2026-12-15T11:18:15.458136217Z","Action":"fail","Package":"example.com/calc/crash","Elapsed":0.009}
)",
       "go test -json\n"
       "PKG: example.com/calc/crash | 0 tests, 0 passed, 0 failed, 0 skipped\n"
       "  panic: assignment to entry in nil map\n"
       "  goroutine 1 [running]:\n"
       "  example.com/calc/crash.init.0()\n"
       "  /work/tmp/ph/gojson/crash/crash.go:6 +0x33\n"
       "  FAIL\texample.com/calc/crash\t0.009s\n"
       "SUMMARY: 1 packages, 0 tests, 0 passed, 0 failed, 0 skipped"},
      {"TestMain exits: what it printed",
       R"({"Time":"2026-12-15T11:18:15.459665117Z","Action":"output","Package":"example.com/calc/exit3","Output":"setup: database unreachable at 127.0.0.1:5432\n"}
{"Time":"2026-12-15T11:18:15.463402227Z","Action":"output","Package":"example.com/calc/exit3","Output":"FAIL\texample.com/calc/exit3\t0.013s\n"}
{"Time":"2026-12-15T11:18:15.463425287Z","Action":"fail","Package":"example.com/calc/exit3","Elapsed":0.013}
)" + passing,
       "go test -json\n" + passing_report +
           "PKG: example.com/calc/exit3 | 0 tests, 0 passed, 0 failed, 0 skipped\n"
           "  setup: database unreachable at 127.0.0.1:5432\n"
           "  FAIL\texample.com/calc/exit3\t0.013s\n"
           "SUMMARY: 2 packages, 1 tests, 1 passed, 0 failed, 0 skipped"},
      {"a test that ends the binary has no result, and what it printed stays",
       R"({"Time":"2026-12-15T11:18:15.531725831Z","Action":"run","Package":"example.com/calc/fatal","Test":"TestConnect"}
{"Time":"2026-12-15T11:18:15.531770358Z","Action":"output","Package":"example.com/calc/fatal","Test":"TestConnect","Output":"=== RUN   TestConnect\n"}
{"Time":"2026-12-15T11:18:15.53177849Z","Action":"output","Package":"example.com/calc/fatal","Test":"TestConnect","Output":"2026/12/15 11:18:15 dial tcp 127.0.0.1:6379: connect: connection refused\n"}
{"Time":"2026-12-15T11:18:15.532141403Z","Action":"output","Package":"example.com/calc/fatal","Output":"FAIL\texample.com/calc/fatal\t0.007s\n"}
{"Time":"2026-12-15T11:18:15.532166483Z","Action":"fail","Package":"example.com/calc/fatal","Elapsed":0.007}
)",
       "go test -json\n"
       "PKG: example.com/calc/fatal | 0 tests, 0 passed, 0 failed, 0 skipped\n"
       "  FAIL\texample.com/calc/fatal\t0.007s\n"
       "  ? TestConnect (no result)\n"
       "    2026/12/15 11:18:15 dial tcp 127.0.0.1:6379: connect: connection refused\n"
       "SUMMARY: 1 packages, 0 tests, 0 passed, 0 failed, 0 skipped"},
      // `go test -count=1 -json ./...` (go 1.19) of an init panic below a deeper call chain.
      {"past ten lines only the failure lines, and a true count of the rest",
       R"({"Time":"2026-12-15T11:18:48.582544181Z","Action":"output","Package":"example.com/cfg/deep","Output":"panic: strconv.Atoi: parsing \"x\": invalid syntax\n"}
{"Time":"2026-12-15T11:18:48.582717163Z","Action":"output","Package":"example.com/cfg/deep","Output":"\n"}
{"Time":"2026-12-15T11:18:48.582746001Z","Action":"output","Package":"example.com/cfg/deep","Output":"goroutine 1 [running]:\n"}
{"Time":"2026-12-15T11:18:48.582794487Z","Action":"output","Package":"example.com/cfg/deep","Output":"example.com/cfg/deep.atoi({0x52596d?, 0xc000102340?})\n"}
{"Time":"2026-12-15T11:18:48.582824334Z","Action":"output","Package":"example.com/cfg/deep","Output":"\t/work/tmp/ph/gojson2/deep/deep.go:26 +0x45\n"}
{"Time":"2026-12-15T11:18:48.582866056Z","Action":"output","Package":"example.com/cfg/deep","Output":"example.com/cfg/deep.value({0x525969?, 0xc0001002d0?})\n"}
{"Time":"2026-12-15T11:18:48.582899186Z","Action":"output","Package":"example.com/cfg/deep","Output":"\t/work/tmp/ph/gojson2/deep/deep.go:20 +0x3b\n"}
{"Time":"2026-12-15T11:18:48.582910508Z","Action":"output","Package":"example.com/cfg/deep","Output":"example.com/cfg/deep.parse(...)\n"}
{"Time":"2026-12-15T11:18:48.582937472Z","Action":"output","Package":"example.com/cfg/deep","Output":"\t/work/tmp/ph/gojson2/deep/deep.go:14\n"}
{"Time":"2026-12-15T11:18:48.582953641Z","Action":"output","Package":"example.com/cfg/deep","Output":"example.com/cfg/deep.load()\n"}
{"Time":"2026-12-15T11:18:48.582980719Z","Action":"output","Package":"example.com/cfg/deep","Output":"\t/work/tmp/ph/gojson2/deep/deep.go:7 +0x9d\n"}
{"Time":"2026-12-15T11:18:48.582994198Z","Action":"output","Package":"example.com/cfg/deep","Output":"example.com/cfg/deep.init()\n"}
{"Time":"2026-12-15T11:18:48.583029604Z","Action":"output","Package":"example.com/cfg/deep","Output":"\t/work/tmp/ph/gojson2/deep/deep.go:5 +0x17\n"}
{"Time":"2026-12-15T11:18:48.583439239Z","Action":"output","Package":"example.com/cfg/deep","Output":"FAIL\texample.com/cfg/deep\t0.008s\n"}
{"Time":"2026-12-15T11:18:48.583501568Z","Action":"fail","Package":"example.com/cfg/deep","Elapsed":0.008}
)",
       "go test -json\n"
       "PKG: example.com/cfg/deep | 0 tests, 0 passed, 0 failed, 0 skipped\n"
       "  panic: strconv.Atoi: parsing \"x\": invalid syntax\n"
       "  goroutine 1 [running]:\n"
       "  example.com/cfg/deep.atoi({0x52596d?, 0xc000102340?})\n"
       "  /work/tmp/ph/gojson2/deep/deep.go:26 +0x45\n"
       "  example.com/cfg/deep.value({0x525969?, 0xc0001002d0?})\n"
       "  /work/tmp/ph/gojson2/deep/deep.go:20 +0x3b\n"
       "  example.com/cfg/deep.parse(...)\n"
       "  /work/tmp/ph/gojson2/deep/deep.go:14\n"
       "  example.com/cfg/deep.load()\n"
       "  /work/tmp/ph/gojson2/deep/deep.go:7 +0x9d\n"
       "  ... 2 lines truncated ...\n"
       "  FAIL\texample.com/cfg/deep\t0.008s\n"
       "SUMMARY: 1 packages, 0 tests, 0 passed, 0 failed, 0 skipped"},
      // `go test -count=1 -json -cover` (cut) and a package without tests (go 1.19): go's pass
      // verdicts say what the package line says; the coverage stays.
      {"pass verdicts give way to the package line",
       R"({"Time":"2026-12-15T11:15:35.191928702Z","Action":"run","Package":"example.com/calc/covered","Test":"TestSign"}
{"Time":"2026-12-15T11:15:35.192014259Z","Action":"pass","Package":"example.com/calc/covered","Test":"TestSign","Elapsed":0}
{"Time":"2026-12-15T11:15:35.192021035Z","Action":"output","Package":"example.com/calc/covered","Output":"PASS\n"}
{"Time":"2026-12-15T11:15:35.192023928Z","Action":"output","Package":"example.com/calc/covered","Output":"coverage: 66.7% of statements\n"}
{"Time":"2026-12-15T11:15:35.195699894Z","Action":"output","Package":"example.com/calc/covered","Output":"ok  \texample.com/calc/covered\t0.011s\tcoverage: 66.7% of statements\n"}
{"Time":"2026-12-15T11:15:35.195788473Z","Action":"pass","Package":"example.com/calc/covered","Elapsed":0.011}
{"Time":"2026-12-15T11:18:54.712236509Z","Action":"output","Package":"example.com/cfg/notests","Output":"?   \texample.com/cfg/notests\t[no test files]\n"}
{"Time":"2026-12-15T11:18:54.712374403Z","Action":"skip","Package":"example.com/cfg/notests","Elapsed":0}
)",
       "go test -json\n"
       "PKG: example.com/calc/covered | 1 tests, 1 passed, 0 failed, 0 skipped\n"
       "  coverage: 66.7% of statements\n"
       "PKG: example.com/cfg/notests | 0 tests, 0 passed, 0 failed, 0 skipped\n"
       "SUMMARY: 2 packages, 1 tests, 1 passed, 0 failed, 0 skipped"},
      // A later go reports a build by import path, in events of no package: written after its
      // form, as the go installed here writes plain text instead.
      {"events of no package and no test count no package",
       R"({"ImportPath":"example.com/calc/broken [example.com/calc/broken.test]","Action":"build-output","Output":"# example.com/calc/broken [example.com/calc/broken.test]\n"}
{"ImportPath":"example.com/calc/broken [example.com/calc/broken.test]","Action":"build-output","Output":"broken/broken.go:4:13: undefined: foo\n"}
{"ImportPath":"example.com/calc/broken [example.com/calc/broken.test]","Action":"build-fail"}
{"Action":"start","Package":"example.com/calc/broken"}
{"Action":"output","Package":"example.com/calc/broken","Output":"FAIL\texample.com/calc/broken [build failed]\n"}
{"Action":"fail","Package":"example.com/calc/broken","Elapsed":0,"FailedBuild":"example.com/calc/broken [example.com/calc/broken.test]"}
)",
       "go test -json\n"
       "# example.com/calc/broken [example.com/calc/broken.test]\n"
       "broken/broken.go:4:13: undefined: foo\n"
       "PKG: example.com/calc/broken | 0 tests, 0 passed, 0 failed, 0 skipped\n"
       "  FAIL\texample.com/calc/broken [build failed]\n"
       "SUMMARY: 1 packages, 0 tests, 0 passed, 0 failed, 0 skipped"},
      // Near misses: a FAIL line naming no single package is no package's.
      {"a FAIL line of another shape stays as written",
       "FAIL\texample.com/calc/broken extra [build failed]\n"
       "FAIL\t [build failed]\n"
       "FAIL\texample.com/calc/x\n" +
           passing,
       "go test -json\nFAIL\texample.com/calc/broken extra [build failed]\nFAIL\t [build failed]\n"
       "FAIL\texample.com/calc/x\n" +
           passing_report + "SUMMARY: 1 packages, 1 tests, 1 passed, 0 failed, 0 skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(c.events), c.report);
  }
}

// Compress writes a long import path in a PKG line as a dictionary reference for its directory,
// then the slash and the last segment. Decompress puts the full path back.
TEST(NdjsonPlugin, CompressAndRestorePackageNames) {
  const NdjsonPlugin plugin;
  PluginRun run;
  const std::string packed = run.compress(plugin, kGoTestJson);
  // A long import path: reference of its directory, the separator and its last segment.
  EXPECT_NE(packed.find("PKG: $P"), std::string::npos) << packed;
  EXPECT_NE(packed.find("/store | 2 tests"), std::string::npos) << packed;
  // (The package's own FAIL line, under it, stays as go wrote it.)
  for (const std::string_view line : vantrel::split_lines(packed)) {
    if (line.starts_with("PKG: ")) {
      EXPECT_EQ(line.find("github.com/acme/inventory/internal"), std::string::npos) << line;
    }
  }
  // Unlike the report_of strings, the compressed text keeps a final line end.
  EXPECT_TRUE(packed.ends_with("1 skipped\n")) << packed;  // ends as the slice did
  const std::string restored = run.decompress(plugin, packed);
  EXPECT_NE(restored.find("PKG: github.com/acme/inventory/internal/store | 2 tests"), std::string::npos)
      << restored;

  // Only its own report lines are touched; an unknown reference stays, and so does a word that
  // merely starts like a known one.
  const std::string other =
      "  port:8080\nsee $P1/x\nPKG: $P999/y | 0 tests\r\nPKG: $P1PORT $P1_x | 1 tests\n";
  // The \r\n line end survives, and "see $P1/x" is left alone because it is not on a PKG line.
  EXPECT_EQ(run.decompress(plugin, other), other);
}

// The generic form keeps the first and last five lines of a longer stream and replaces the middle
// with a count. Eleven lines give five lines, "... 1 lines truncated ...", and five lines, with no
// final line end. Ten lines come back unchanged, final line end included.
TEST(NdjsonPlugin, GenericForm) {
  std::string eleven;
  for (int i = 1; i <= 11; ++i) eleven += R"({"n":)" + std::to_string(i) + "}\n";
  EXPECT_EQ(NdjsonPlugin::compress_generic_ndjson(eleven),
            "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n{\"n\":5}\n... 1 lines truncated ...\n"
            "{\"n\":7}\n{\"n\":8}\n{\"n\":9}\n{\"n\":10}\n{\"n\":11}");
  // Dropping the first line leaves ten lines, one short of being cut.
  const std::string ten = eleven.substr(eleven.find('\n') + 1);
  EXPECT_EQ(NdjsonPlugin::compress_generic_ndjson(ten), ten);
}
