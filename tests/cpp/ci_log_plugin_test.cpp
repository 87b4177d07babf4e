#include <algorithm>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/ci_log_plugin/ci_log_plugin.hpp"

using namespace vantrel;
using namespace vantrel::plugins;

namespace {

// A GitHub Actions job log as the web view's "Download log" gives it: a timestamp on every line,
// groups around the runner's set-up and each step, a failing test step.
constexpr std::string_view kActionsLog =
    "2024-05-01T10:00:00.1000000Z Requested labels: ubuntu-latest\n"
    "2024-05-01T10:00:00.2000000Z Job defined at: acme/widget/.github/workflows/ci.yml@refs/heads/main\n"
    "2024-05-01T10:00:01.0000000Z ##[group]Runner Image\n"
    "2024-05-01T10:00:01.0000000Z Image: ubuntu-22.04\n"
    "2024-05-01T10:00:01.0000000Z ##[endgroup]\n"
    "2024-05-01T10:00:02.0000000Z ##[group]Run actions/checkout@v4\n"
    "2024-05-01T10:00:02.1000000Z Syncing repository: acme/widget\n"
    "2024-05-01T10:00:03.0000000Z ##[endgroup]\n"
    "2024-05-01T10:00:04.0000000Z ##[group]Run cargo test\n"
    "2024-05-01T10:00:05.0000000Z running 4 tests\n"
    "2024-05-01T10:00:05.1000000Z test parse::ok ... ok\n"
    "2024-05-01T10:00:05.2000000Z test parse::bad_input ... FAILED\n"
    "2024-05-01T10:00:05.3000000Z test result: FAILED. 3 passed; 1 failed; 0 ignored; 0 measured\n"
    "2024-05-01T10:00:05.4000000Z ##[endgroup]\n"
    "2024-05-01T10:00:05.5000000Z Process completed with exit code 101.\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

TEST(CiLogDetect, MarkersInAnyCaseAndAFixedConfidence) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"Run tests\n::group::Build\nok\n::endgroup::", true},
      {"##[ERROR] x", true},
      {"CircleCI received exit code 1", true},
      {"2024-05-01T10:00:05.5000000Z Process completed with exit code 101.", true},
      {"Error: Process completed with exit code 1.", true},
      {"2024-05-01T10:00:05.5000000Z ##[error]Process completed with exit code 1.", true},
      // A marker's words inside another line are that line's own: a service log's
      // "Thread::LEVEL::" fields, a compose run's exit, a sentence that names a provider.
      {"2026-12-13 00:12:47,623::MainThread::ERROR::orders.worker::could not decode order payload\n"
       "Traceback (most recent call last):\n",
       false},
      {"web-1 exited with code 1", false},
      {"Uploaded by CircleCI", false},
      {"Running with gitlab-runner 16.0", true},
      {"section_end:1700000000:build", true},
      {"Finished: UNSTABLE", true},
      {"make: *** [all] Error 2\ncc -c a.c", false},
      {"", false},
  };
  const CiLogPlugin plugin;
  for (const auto& [text, matched] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(has_ci_marker(text), matched);
    Slice slice;
    slice.text = CowStr::borrowed(text);
    const Detection d = plugin.detect(slice);
    EXPECT_EQ(d.claims, matched);
    EXPECT_FLOAT_EQ(d.confidence, 0.94f);
  }
}

// Detection runs on every slice through a cheap filter first; every marker, in any case and
// at the start of a line, must still get through it.
TEST(CiLogDetect, EveryMarkerPassesTheFilter) {
  const std::vector<std::string> markers = {"::GROUP::",
                                            "::endgroup::",
                                            "::Error",
                                            "Running with GitLab-Runner",
                                            "SECTION_START:",
                                            "section_end:",
                                            "[Pipeline]",
                                            "##[Section]",
                                            "##[error]",
                                            "CircleCI",
                                            "Buildkite-Agent",
                                            "##TeamCity[",
                                            "travis_fold:",
                                            "Travis_Time:",
                                            "Travis Job",
                                            "[CI]",
                                            "[Acme-CI]",
                                            "### Step:",
                                            ">>> [",
                                            "Process completed with exit code",
                                            "Finished: FAILURE",
                                            "Finished: UNSTABLE",
                                            "ERROR: Job failed",
                                            "exited with code"};
  for (const std::string& m : markers) {
    SCOPED_TRACE(m);
    EXPECT_TRUE(has_ci_marker("some words\n  " + m + " more words"));
    EXPECT_FALSE(has_ci_marker("some words\n  " + m.substr(0, m.size() - 1) + "\x01 more words"));
  }
}

TEST(CiLogCompaction, GithubActionsStepWithErrorLine) {
  EXPECT_EQ(compact_ci_log(
                "Run npm test\n> jest\n::error::Test failed\nError: Process completed with exit code 1."),
            "Run npm test\n"
            "CI|SUMMARY|provider=github_actions status=failed steps=1 errors=2 warn=0 art=0 cache=0 retry=0\n"
            "CI|STEP|n=npm test st=failed l=3 e=2 w=0\n"
            "!CI|ERROR|s=npm test msg=::error::Test failed\n"
            "!CI|ERROR|s=npm test msg=Error: Process completed with exit code 1.");
}

// The outcome word of "test result: FAILED." has no count before it; the count is the number
// written before a later "failed". A failing run must not read as a clean one.
TEST(CiLogCompaction, FailedTestCountComesFromTheWordWithANumber) {
  EXPECT_EQ(compact_ci_log("cargo test\ntest result: FAILED. 3 passed; 1 failed; 0 ignored"),
            "cargo test\n"
            "CI|SUMMARY|provider=ci status=failed steps=1 errors=1 warn=0 art=0 cache=0 retry=0\n"
            "CI|STEP|n=job st=failed l=2 e=0 w=0 t=3 f=1\n"
            "!CI|ERROR|s=job msg=test failed: passed=3 failed=1");
  // The same run followed by a line that reads as success still counts its failed test.
  const std::string later_success =
      compact_ci_log("cargo test\ntest result: FAILED. 3 passed; 1 failed\nJob succeeded");
  EXPECT_NE(later_success.find("errors=1"), std::string::npos) << later_success;
  EXPECT_NE(later_success.find("t=3 f=1"), std::string::npos) << later_success;

  const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> counts = {
      {"failed. 3 passed; 1 failed", 1},
      {"3 passed; 12failed", 12},
      {"failed. 3 passed", std::nullopt},
      {"x failed, 99999999999999999999999 failed, 2 failed", 2},
  };
  for (const auto& [text, want] : counts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_count_directly_before(text, "failed"), want);
  }
}

TEST(CiLogCompaction, TestResultLinesAndStatusPhrases) {
  const std::string ok = compact_ci_log("build\ntest result: ok. 3 passed; 1 failed\nmore");
  EXPECT_NE(ok.find("status=failed steps=1 errors=1"), std::string::npos) << ok;
  EXPECT_NE(ok.find("t=3 f=1"), std::string::npos) << ok;
  EXPECT_NE(ok.find("!CI|ERROR|s=job msg=test failed: passed=3 failed=1"), std::string::npos) << ok;

  const std::string clean = compact_ci_log("build\ntest result: ok. 5 passed; 0 failed\nmore");
  EXPECT_NE(clean.find("status=success steps=1 errors=0"), std::string::npos) << clean;
  EXPECT_NE(clean.find("t=5 f=0"), std::string::npos) << clean;

  // "0 failed" is no error line, yet reads as a failed status and flags the step.
  const std::string zero = compact_ci_log("npm test\nTests: 0 failed");
  EXPECT_NE(zero.find("status=failed steps=1 errors=0"), std::string::npos) << zero;
  EXPECT_NE(zero.find("st=failed"), std::string::npos) << zero;
  // The first status group decides within a line.
  EXPECT_NE(compact_ci_log("x\nfailed but success").find("status=failed"), std::string::npos);
  // Every error line gives its message, in order.
  const std::string two = compact_ci_log("x\nError: first thing\nerror: second thing");
  EXPECT_NE(two.find("\n!CI|ERROR|s=job msg=Error: first thing\n!CI|ERROR|s=job msg=error: second thing"),
            std::string::npos)
      << two;
}

// A GitHub Actions job whose lint and test steps fail (runner log with timestamps): the summary
// kept the first error only, and taking "Error:" out of "TypeError: Cannot read properties"
// left "Type Cannot read properties". Every error line and annotation now keeps its words,
// only the runner's timestamp goes.
TEST(CiLogCompaction, EveryErrorAndAnnotationKeepsItsWords) {
  const std::string log =
    "2024-05-14T10:02:09.5512301Z ##[group]Run npx eslint src\n"
    "2024-05-14T10:02:09.5512894Z npx eslint src\n"
    "2024-05-14T10:02:09.5513310Z shell: /usr/bin/bash -e {0}\n"
    "2024-05-14T10:02:09.5513702Z ##[endgroup]\n"
    "2024-05-14T10:02:13.1020417Z \n"
    "2024-05-14T10:02:13.1021105Z /home/runner/work/shop/shop/src/cart.js\n"
    "2024-05-14T10:02:13.1021620Z   4:46  error  'price' is not defined  no-undef\n"
    "2024-05-14T10:02:13.1022034Z \n"
    "2024-05-14T10:02:13.1022409Z /home/runner/work/shop/shop/src/checkout.js\n"
    "2024-05-14T10:02:13.1022871Z   12:7  error  'total' is assigned a value but never used  no-unused-vars\n"
    "2024-05-14T10:02:13.1023255Z \n"
    "2024-05-14T10:02:13.1023702Z ✖ 2 problems (2 errors, 0 warnings)\n"
    "2024-05-14T10:02:13.1024101Z \n"
    "2024-05-14T10:02:13.1411290Z ##[error]Process completed with exit code 1.\n"
    "2024-05-14T10:02:13.1502117Z ##[group]Run npm test -- --ci\n"
    "2024-05-14T10:02:13.1502640Z npm test -- --ci\n"
    "2024-05-14T10:02:13.1503069Z shell: /usr/bin/bash -e {0}\n"
    "2024-05-14T10:02:13.1503461Z ##[endgroup]\n"
    "2024-05-14T10:02:16.8807112Z FAIL src/cart.test.js\n"
    "2024-05-14T10:02:16.8807903Z   ● Cart › computes total\n"
    "2024-05-14T10:02:16.8808345Z     TypeError: Cannot read properties of undefined (reading 'price')\n"
    "2024-05-14T10:02:16.8808871Z       at Cart.reduce [as total] (src/cart.js:4:23)\n"
    "2024-05-14T10:02:16.8809294Z FAIL src/checkout.test.js\n"
    "2024-05-14T10:02:16.8809702Z   ● checkout › captures payment\n"
    "2024-05-14T10:02:16.8810120Z     expect(received).toBe(expected)\n"
    "2024-05-14T10:02:16.8810534Z Tests:       2 failed, 14 passed, 16 total\n"
    "2024-05-14T10:02:16.9102211Z ::error file=src/cart.test.js,line=9,col=17::TypeError: Cannot read "
    "properties of undefined (reading 'price')\n"
    "2024-05-14T10:02:16.9103005Z ::error file=src/checkout.test.js,line=21,col=5::expect(received).toBe(expected)\n"
    "2024-05-14T10:02:16.9311760Z ##[error]Process completed with exit code 1.\n";
  const std::vector<std::string> lines = lines_of(compact_ci_log(log));
  const std::vector<std::string> errors(lines.begin() + 3, lines.end());
  EXPECT_EQ(lines[1],
            "CI|SUMMARY|provider=github_actions status=failed steps=1 errors=10 warn=0 art=0 cache=0 retry=0");
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "!CI|ERROR|s=job msg=4:46 error 'price' is not defined no-undef",
                        "!CI|ERROR|s=job msg=12:7 error 'total' is assigned a value but never used no-unused-vars",
                        "!CI|ERROR|s=job msg=##[error]Process completed with exit code 1.",
                        "!CI|ERROR|s=job msg=FAIL src/cart.test.js",
                        "!CI|ERROR|s=job msg=TypeError: Cannot read properties of undefined (reading 'price')",
                        "!CI|ERROR|s=job msg=FAIL src/checkout.test.js",
                        "!CI|ERROR|s=job msg=Tests: 2 failed, 14 passed, 16 total",
                        "!CI|ERROR|s=job msg=::error file=src/cart.test.js,line=9,col=17::TypeError: Cannot read "
                        "properties of undefined (reading 'price')",
                        "!CI|ERROR|s=job msg=::error file=src/checkout.test.js,line=21,col=5::expect(received)."
                        "toBe(expected)",
                        "!CI|ERROR|s=job msg=##[error]Process completed with exit code 1.",
                    }));
  // The message is whole, however long.
  const std::string long_message = "Error: " + std::string(40, 'x') + " " + std::string(40, 'y');
  EXPECT_NE(compact_ci_log("job\n" + long_message).find("msg=" + long_message), std::string::npos);
}

TEST(CiLogCompaction, StepsOutsideGroupsAndNotableSteps) {
  const std::string outside = compact_ci_log("start\n::group::Build\nmake\n::endgroup::\nafter\n");
  EXPECT_EQ(lines_of(outside),
            (std::vector<std::string>{
                "start",
                "CI|SUMMARY|provider=github_actions status=success steps=2 errors=0 warn=0 art=0 "
                "cache=0 retry=0",
                "CI|STEP|n=job st=ok l=2 e=0 w=0",
                "CI|STEP|n=Build st=ok l=1 e=0 w=0",
            }));

  std::string eight = "log\n";
  for (int i = 1; i <= 8; ++i) eight += "::group::s" + std::to_string(i) + "\nline\n::endgroup::\n";
  const auto all_ok = lines_of(compact_ci_log(eight));
  ASSERT_EQ(all_ok.size(), 2u + 6u);
  EXPECT_EQ(all_ok[2], "CI|STEP|n=job st=ok l=1 e=0 w=0");
  EXPECT_EQ(all_ok[7], "CI|STEP|n=s5 st=ok l=1 e=0 w=0");

  std::string two_warn = "log\n";
  for (int i = 1; i <= 8; ++i)
    two_warn += "::group::s" + std::to_string(i) + (i == 3 || i == 6 ? "\nwarning: x\n" : "\nline\n") +
                "::endgroup::\n";
  EXPECT_EQ(
      lines_of(compact_ci_log(two_warn)),
      (std::vector<std::string>{
          "log",
          "CI|SUMMARY|provider=github_actions status=success steps=9 errors=0 warn=2 art=0 cache=0 retry=0",
          "CI|STEP|n=s3 st=ok l=1 e=0 w=1",
          "CI|STEP|n=s6 st=ok l=1 e=0 w=1",
      }));
}

TEST(CiLogCompaction, StepHeaderNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"::group::Build", "Build"},
      {"::group::", "step"},
      {"##[group]Run actions/checkout@v4", "Run actions/checkout@v4"},
      {"##[section]Starting: Build", "Build"},
      {"--- :hammer: compile", "hammer: compile"},
      {"+++ :pytest: unit tests", "pytest: unit tests"},
      // go test's result lines open no step.
      {"--- FAIL: TestRateLimiter (0.21s)", std::nullopt},
      {"--- PASS: TestConfig (0.00s)", std::nullopt},
      {"--- SKIP: TestSlow (0.00s)", std::nullopt},
      {"[Pipeline] { (Test))", "Test"},
      {"section_start:1700000000:build_script[collapsed=true]", "build_script"},
      {"section_start:1700000000:build_script]  Build script", "Build script"},
      {"##teamcity[blockOpened name='Unit tests']", "Unit tests"},
      {"##teamcity[compilationStarted]", "compile"},
      {"##teamcity[compilationStarted compiler='javac']", "compile javac"},
      {"travis_fold:start:install", "install"},
      {"### Step: lint", "lint"},
      {"[ci] step: deploy", "deploy"},
      {"[ACME-CI] STEP unit", "unit"},
      {">>> [package] building", "package"},
      {"Run Run make all", "make all"},
      {"Run " + std::string(70, 'x'), std::string(61, 'x') + "..."},
      {"Run " + std::string(120, 'x'), std::nullopt},
      {"plain line", std::nullopt},
  };
  for (const auto& [line, name] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_step_name(line), name);
  }
  EXPECT_TRUE(is_step_end("::endgroup::"));
  EXPECT_TRUE(is_step_end("[Pipeline] }"));
  EXPECT_TRUE(is_step_end("##[section]Finishing: Build"));
  EXPECT_FALSE(is_step_end("::endgroup:: extra"));
}

// go test writes what a failed test said indented under its "--- FAIL:" line, without an error
// word: it stays with the failure, one error however many lines it takes, and its subtests' too.
TEST(CiLogCompaction, GoTestFailureKeepsItsMessages) {
  const std::string log =
      "Running with gitlab-runner 16.9.1 (782c6ecb)\n"
      "$ go test ./... -count=1\n"
      "ok  \texample.com/gateway/internal/config\t0.012s\n"
      "--- FAIL: TestRateLimiter (0.21s)\n"
      "    limiter_test.go:48: allowed 11 requests in one second, want at most 10\n"
      "--- FAIL: TestParent (0.00s)\n"
      "    --- FAIL: TestParent/sub (0.00s)\n"
      "        parent_test.go:12: got 3, want 4\n"
      "FAIL\texample.com/gateway/internal/limiter\t0.224s\n"
      "ok  \texample.com/gateway/internal/proxy\t0.088s\n";
  const std::vector<std::string> lines = lines_of(compact_ci_log(log));
  const std::vector<std::string> errors(std::find_if(lines.begin(), lines.end(),
                                                     [](const std::string& l) { return l.starts_with("!CI|"); }),
                                        lines.end());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "!CI|ERROR|s=job msg=--- FAIL: TestRateLimiter (0.21s) | limiter_test.go:48: allowed 11 "
                        "requests in one second, want at most 10",
                        "!CI|ERROR|s=job msg=--- FAIL: TestParent (0.00s) | --- FAIL: TestParent/sub (0.00s) | "
                        "parent_test.go:12: got 3, want 4",
                        "!CI|ERROR|s=job msg=FAIL\texample.com/gateway/internal/limiter\t0.224s",
                    }));
  EXPECT_NE(compact_ci_log(log).find("steps=1 errors=3 "), std::string::npos);
  // Behind a runner's timestamps the same.
  const std::string stamped = compact_ci_log(
      "2024-06-01T10:00:01.2000000Z --- FAIL: TestParent (0.00s)\n"
      "2024-06-01T10:00:01.2000000Z     parent_test.go:12: got 3, want 4\n"
      "2024-06-01T10:00:01.3000000Z ok  \texample.com/b\t0.02s\n");
  EXPECT_NE(stamped.find("msg=--- FAIL: TestParent (0.00s) | parent_test.go:12: got 3, want 4"), std::string::npos)
      << stamped;
}

TEST(CiLogCompaction, BlankTextAndExpandingSlicesComeBackUnchanged) {
  EXPECT_EQ(compact_ci_log("\n  \n\t\n"), "\n  \n\t\n");
  EXPECT_EQ(compress_ci_text("::group::x"), "::group::x");
}

TEST(CiLogCompress, RealActionsLogAfterUnwrap) {
  const std::optional<std::string> unwrapped = unwrap_ci_lines(kActionsLog);
  ASSERT_TRUE(unwrapped);
  EXPECT_TRUE(unwrapped->starts_with("Requested labels: ubuntu-latest\nJob defined at:"));
  EXPECT_TRUE(unwrapped->ends_with("##[endgroup]\nProcess completed with exit code 101.\n"));
  EXPECT_EQ(lines_of(compress_ci_text(*unwrapped)),
            (std::vector<std::string>{
                "Requested labels: ubuntu-latest",
                // "##[group]" is no marker of any provider; "exit code 101" reads as "exit code 1".
                "CI|SUMMARY|provider=ci status=failed steps=4 errors=3 warn=0 art=0 cache=0 retry=0",
                "CI|STEP|n=job st=failed l=3 e=1 w=0",
                "CI|STEP|n=Run cargo test st=failed l=4 e=1 w=0 t=3 f=1",
                "!CI|ERROR|s=Run cargo test msg=test parse::bad_input ... FAILED",
                "!CI|ERROR|s=Run cargo test msg=test failed: passed=3 failed=1",
                "!CI|ERROR|s=job msg=Process completed with exit code 101.",
            }));
}

TEST(CiLogUnwrap, PrefixesAndLineStructure) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"2024-05-01T10:00:00.5Z [Pipeline] make all\nplain line\n", "make all\nplain line\n"},
      {"2024-05-01T12:00:00.1234567Z ::group::Run tests", "::group::Run tests"},
      {"2024-05-01T12:00:00Z ::group::a\r\n2024-05-01T12:00:01Z b\r\n", "::group::a\r\nb\r\n"},
      {"2024-05-01T12:00:00Z ::group::a\r\nkeep\r\n\r\n", "::group::a\r\nkeep\r\n\r\n"},
      // Stamped the same way, a container log ("docker logs -t") is no CI log: its timestamps
      // could not come back, so they stay.
      {"2024-05-14T08:12:01.114567890Z listening on :8080\n2024-05-14T08:12:02.000000001Z ready\n",
       std::nullopt},
      {"\n[Pipeline] sh\n\n", "\nsh\n\n"},
      {"2024-05-01 12:00:00Z x", std::nullopt},
      {"20240501T120000Z x", std::nullopt},
      {"2024-05-01T12:00:00Z\tx", std::nullopt},
      {"2024-05-01T12:00:00Z", std::nullopt},
      {"[pipeline] sh", std::nullopt},
      {"plain\ntext\n", std::nullopt},
      // The "T" must stand within the 20 bytes before the "Z".
      {"2024-T-0123456789012345678901Z x", std::nullopt},
  };
  const CiLogPlugin plugin;
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(plugin.unwrap(text), want);
  }
}

// A runner's raw log stamps every line: the framing lines behind the stamps still go to the
// head, so a failed job's "##[error]" line is counted there and the summary says so.
TEST(CiLogPeel, TimestampedFramingLines) {
  const CiLogPlugin plugin;
  const std::string text =
      "2024-03-12T09:58:20.0011876Z ##[group]Run pytest -q\n"
      "2024-03-12T09:58:20.0012430Z pytest -q\n"
      "2024-03-12T09:58:20.0013377Z ##[endgroup]\n"
      "2024-03-12T09:58:23.5524019Z 1 failed, 47 passed in 1.41s\n"
      "2024-03-12T09:58:23.6107742Z ##[error]Process completed with exit code 1.\n";
  const auto peeled = plugin.peel_document(text);
  ASSERT_TRUE(peeled);
  EXPECT_EQ(peeled->second,
            "2024-03-12T09:58:20.0012430Z pytest -q\n"
            "2024-03-12T09:58:23.5524019Z 1 failed, 47 passed in 1.41s\n");
  EXPECT_NE(peeled->first.find("status=failed"), std::string::npos) << peeled->first;
  EXPECT_NE(peeled->first.find("Process completed with exit code 1."), std::string::npos) << peeled->first;
}

TEST(CiLogPeel, FramingAndBody) {
  const CiLogPlugin plugin;
  EXPECT_EQ(plugin.peel_document("Running with gitlab-runner 16.0"), std::nullopt);
  EXPECT_EQ(plugin.peel_document("first\n::group::a\n::endgroup::\n##[section]x"), std::nullopt);
  // An application's JSON events are no runner's log, whatever words their values hold: a
  // summary head would put lines into the restored text that the input never had.
  for (const std::string_view text : {
           "{\"level\":\"info\",\"msg\":\"starting scheduler\"}\n"
           "{\"level\":\"info\",\"msg\":\"job done\",\"job\":\"backup-db\",\"exit\":0}\n",
           "\n  {\"msg\":\"job started\",\"job\":\"reindex\"}\nmake\nJob succeeded",
       }) {
    EXPECT_EQ(plugin.peel_document(text), std::nullopt) << text;
  }

  const auto peeled = plugin.peel_document(
      "Running with gitlab-runner 16.0\nsection_start:1:build\nmake\ncc -c a.c\nsection_end:1:build\nJob "
      "succeeded");
  ASSERT_TRUE(peeled);
  EXPECT_EQ(peeled->first,
            compact_ci_log("Running with gitlab-runner 16.0\nsection_start:1:build\nsection_end:1:build"));
  EXPECT_EQ(peeled->second, "make\ncc -c a.c\nJob succeeded");

  // Body lines keep their indentation and their line ends; the body ends as the text does.
  const std::vector<std::pair<std::string_view, std::string_view>> bodies = {
      {"Run\n  ::group::x\n    body line\n", "    body line\n"},
      {"Run\r\n  ::group::x\r\nbody a\r\n::endgroup::\r\nbody b\r\n", "body a\r\nbody b\r\n"},
      {"Run\nbody a\n::endgroup::", "body a"},
      {"Run\nbody a\r\n::endgroup::", "body a"},
      {"Run make\nbody a\n\n", "body a\n\n"},
  };
  for (const auto& [text, body] : bodies) {
    SCOPED_TRACE(text);
    const auto peeled_body = plugin.peel_document(text);
    ASSERT_TRUE(peeled_body);
    EXPECT_EQ(peeled_body->second, body);
  }

  EXPECT_TRUE(is_ci_skin_marker("  Process completed with exit code 2."));
  EXPECT_TRUE(is_ci_skin_marker("Runner Image: ubuntu"));
  EXPECT_FALSE(is_ci_skin_marker(":"));
  EXPECT_FALSE(is_ci_skin_marker("make all"));
}

// A workflow definition talks about jobs, steps and runs without being the log of one: with no
// line of a runner's framing there is no run to sum up, and the text keeps its lines. A log that
// has framing, even only its opening line, is still peeled.
TEST(CiLogPeel, NeedsFramingOfARun) {
  const struct {
    std::string_view text;
    bool peeled;
  } cases[] = {
      {"name: Add versions\n"
       "\n"
       "on:\n"
       "  workflow_dispatch: {}\n"
       "jobs:\n"
       "  add_cpython:\n"
       "    runs-on: ubuntu-latest\n"
       "    steps:\n"
       "      - uses: actions/checkout@v6\n"
       "      - name: Generate Github token\n"
       "        if: env.rc == 0\n"
       "        uses: actions/create-github-app-token@v3\n"
       "        id: generate-token\n"
       "        with:\n"
       "          app-id: ${{ vars.PYENV_BOT_APP_ID }}\n",
       false},
      {".build:\n"
       "  stage: test\n"
       "  image: golang:1.22\n"
       "  script:\n"
       "    - go vet ./...\n"
       "    - go test ./...\n"
       "  artifacts:\n"
       "    paths: [coverage.out]\n",
       false},
      {"Run npm test\n"
       "> widget@1.0.0 test\n"
       "> jest\n"
       "Tests:       12 passed, 12 total\n",
       true},
      {"Job defined at: acme/widget/.github/workflows/ci.yml@refs/heads/main\n"
       "Syncing repository: acme/widget\n"
       "Process completed with exit code 0.\n",
       true},
  };
  const CiLogPlugin plugin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto peeled = plugin.peel_document(c.text);
    EXPECT_EQ(peeled.has_value(), c.peeled);
    if (peeled) {
      EXPECT_NE(peeled->first.find("CI|SUMMARY|"), std::string::npos) << peeled->first;
    }
  }
}

namespace {

// `ruff check --output-format=github`: one workflow annotation per finding, each an error line
// that names its file by its whole path.
constexpr std::string_view kRuffAnnotations =
    "::error title=ruff (CPY001),file=/work/tmp/ph/toolchains/src/py/mod.py,line=1,col=1,endLine=1,endColumn=1::"
    "mod.py:1:1: CPY001 Missing copyright notice at top of file\n"
    "::error title=ruff (I001),file=/work/tmp/ph/toolchains/src/py/mod.py,line=12,col=1,endLine=12,endColumn=16::"
    "mod.py:12:1: I001 Import block is un-sorted or un-formatted%0A  help: Organize imports\n"
    "::error title=ruff (ANN001),file=/work/tmp/ph/toolchains/src/py/mod.py,line=14,col=9,endLine=14,endColumn=10::"
    "mod.py:14:9: ANN001 Missing type annotation for function parameter `a`\n"
    "::error title=ruff (D400),file=/work/tmp/ph/toolchains/src/py/mod.py,line=15,endLine=20::"
    "mod.py:15:5: D400 First line should end with a period%0A  help: Add period";

// The text with the path references of the run's dictionary written out.
std::string with_paths_resolved(std::string_view text, const DictionaryManager& manager) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find("$P"); at != std::string_view::npos; at = text.find("$P", copied)) {
    std::size_t end = at + 2;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    out.append(text.substr(copied, at - copied));
    const std::optional<std::string> value = manager.lookup(text.substr(at, end - at));
    out.append(value ? std::string_view(*value) : text.substr(at, end - at));
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

// The text with each "\n" written "\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// Where the summary does not pay (a slice that is mostly lines the reader must keep, such as a
// linter's annotations, each an error line), the slice stays as written, its line ends too, and
// only the directories it repeats become path references, which resolve to the same bytes. A
// directory met once stays as written; a summary that pays is written as before.
TEST(CiLogCompress, ASliceTheSummaryCannotShortenKeepsItsLinesWithPathReferences) {
  const std::string once(kRuffAnnotations.substr(0, kRuffAnnotations.find('\n') + 1));
  const std::string unwrapped = *unwrap_ci_lines(kActionsLog);
  struct Case {
    const char* what;
    std::string text;
    bool referenced;  // whether the output names a path reference
  };
  const Case cases[] = {
      {"annotations that repeat their directory", std::string(kRuffAnnotations), true},
      {"the same with CRLF line ends", with_crlf(kRuffAnnotations), true},
      {"a directory met once", once, false},
  };
  const CiLogPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
    const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
    DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
    Arena arena;
    Slice slice;
    slice.text = CowStr::borrowed(c.text);
    const CompressResult r = plugin.compress(slice, {engine, dedup, arena});
    ASSERT_EQ(r.tokens.size(), 1u);
    const std::string out = r.tokens[0].text.to_string();
    EXPECT_EQ(out.find("$P") != std::string::npos, c.referenced) << out;
    EXPECT_EQ(out.find("/work/tmp/ph/toolchains/src/py/") == std::string::npos, c.referenced) << out;
    EXPECT_EQ(with_paths_resolved(out, *manager), c.text);
  }
  // A log the summary shortens gets its summary, paths and all.
  const std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  Slice slice;
  slice.text = CowStr::borrowed(unwrapped);
  const CompressResult r = plugin.compress(slice, {engine, dedup, arena});
  ASSERT_EQ(r.tokens.size(), 1u);
  EXPECT_EQ(r.tokens[0].text.to_string(), compress_ci_text(unwrapped));
}
