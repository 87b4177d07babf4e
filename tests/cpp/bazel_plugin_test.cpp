/*
 * Checks that compact_bazel shortens a Bazel command transcript by dropping lines, collapsing
 * column padding and rewriting some commands' output as one status line, while leaving text with
 * no Bazel command exactly as written. Each case compares the whole returned string. The cases
 * show that a compacted result loses its final newline, and an unchanged one keeps it.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/bazel_plugin/bazel_plugin.hpp"

using vantrel::plugins::compact_bazel;

// The "[1,234 / 1,240]" progress line and the "   42 |" source echo under the compiler error are
// the only lines dropped here. The ERROR, Target, Elapsed, plural "processes" and FAILED lines all
// survive.
TEST(BazelCompaction, BuildWithAFailingTarget) {
  const std::string text =
      "$ bazel build //...\n"
      "INFO: Analyzed 12 targets (87 packages loaded, 1520 targets configured).\n"
      "INFO: Found 12 targets...\n"
      "[1,234 / 1,240] Compiling src/server/handler.cc; 3s linux-sandbox\n"
      "ERROR: /home/dev/app/src/server/BUILD:14:10: Compiling src/server/handler.cc failed: (Exit 1): gcc "
      "failed: "
      "error executing command /usr/bin/gcc -U_FORTIFY_SOURCE -fstack-protector -Wall\n"
      "src/server/handler.cc:42:7: error: 'Respnse' was not declared in this scope\n"
      "   42 |       Respnse r;\n"
      "Target //src/server:server failed to build\n"
      "Use --verbose_failures to see the command lines of failed build steps.\n"
      "INFO: Elapsed time: 14.201s, Critical Path: 9.84s\n"
      "INFO: 220 processes: 18 internal, 202 linux-sandbox.\n"
      "FAILED: Build did NOT complete successfully\n";
  // The expected text has no newline after the last line. Compaction joins the kept lines with
  // "\n" rather than copying each line's own ending.
  EXPECT_EQ(compact_bazel(text),
            "$ bazel build //...\n"
            "INFO: Analyzed 12 targets (87 packages loaded, 1520 targets configured).\n"
            "INFO: Found 12 targets...\n"
            "ERROR: /home/dev/app/src/server/BUILD:14:10: Compiling src/server/handler.cc failed: (Exit 1): "
            "gcc failed: "
            "error executing command /usr/bin/gcc -U_FORTIFY_SOURCE -fstack-protector -Wall\n"
            "src/server/handler.cc:42:7: error: 'Respnse' was not declared in this scope\n"
            "Target //src/server:server failed to build\n"
            "Use --verbose_failures to see the command lines of failed build steps.\n"
            "INFO: Elapsed time: 14.201s, Critical Path: 9.84s\n"
            "INFO: 220 processes: 18 internal, 202 linux-sandbox.\n"
            "FAILED: Build did NOT complete successfully");
}

// A "Target ... up-to-date:" or "Target ... built" line opens a block. The block keeps its
// indented output paths, whether indented by spaces or a tab, with the indentation removed, and
// drops unindented lines that are not errors. The blank line ends the block, so the line after it
// is dropped as well.
TEST(BazelCompaction, TargetBlocksKeepOutputsAndErrors) {
  const std::string text =
      "$ bazel build //app:all\n"
      "Target //app:server up-to-date:\n"
      "  bazel-bin/app/server\n"
      "  bazel-bin/app/server.runfiles\n"
      "a line the block does not keep\n"
      "ERROR: post-build action of //app:server failed: cannot stat bazel-bin/app/server.sig\n"
      "INFO: 1 process: 1 internal.\n"
      "Target //app:client built\n"
      "\tbazel-bin/app/client\n"
      "\n"
      "dropped after the blank line\n"
      "INFO: Build completed successfully, 14 total actions\n";
  // The error line inside the target block is kept; the singular "process:" is not.
  EXPECT_EQ(compact_bazel(text),
            "$ bazel build //app:all\n"
            "Target //app:server up-to-date:\n"
            "bazel-bin/app/server\n"
            "bazel-bin/app/server.runfiles\n"
            "ERROR: post-build action of //app:server failed: cannot stat bazel-bin/app/server.sig\n"
            "Target //app:client built\n"
            "bazel-bin/app/client\n"
            "INFO: Build completed successfully, 14 total actions");
}

// Result lines padded to a column come out with one space between label and outcome.
// "lib:odd_test", which lacks the leading "//", is dropped. The indented log path under it goes
// too, because a passing line keeps no log path.
TEST(BazelCompaction, TestResults) {
  const std::string text =
      "$ bazel test //lib/...\n"
      "//lib:math_test                                                          PASSED in 0.3s\n"
      "//lib:io_test                                                            FAILED in 1.2s\n"
      "//lib:net_test  PASSED\n"
      "lib:odd_test  PASSED\n"
      "  /home/dev/.cache/bazel/execroot/testlogs/lib/io_test/test.log\n"
      "Executed 3 out of 3 tests: 2 tests pass and 1 fails locally.\n";
  EXPECT_EQ(compact_bazel(text),
            "$ bazel test //lib/...\n"
            "//lib:math_test PASSED in 0.3s\n"
            "//lib:io_test FAILED in 1.2s\n"
            "//lib:net_test PASSED\n"
            "Executed 3 out of 3 tests: 2 tests pass and 1 fails locally.");
}

// `bazel test` with a failing and a timed-out test (Bazel 7): the "FAIL:" and "TIMEOUT:" lines
// and the test log paths under the summary lines are where a reader goes next.
TEST(BazelCompaction, FailingTestKeepsItsLogPaths) {
  // The test output between "INFO: From Testing" and the "====" rule is dropped, and so is the
  // blank line before "Executed". The log path indented under "TIMEOUT: ... (Summary)" is dropped.
  // The paths under the FAILED and TIMEOUT result lines stay, without their indentation.
  const std::string text =
      "$ bazel test //calc:all\n"
      "INFO: Analyzed 3 targets (0 packages loaded, 0 targets configured).\n"
      "INFO: Found 1 target and 2 test targets...\n"
      "FAIL: //calc:calc_test (see "
      "/home/dev/.cache/bazel/_bazel_dev/8f1c/execroot/_main/bazel-out/k8-fastbuild/testlogs/calc/calc_test/"
      "test.log)\n"
      "INFO: From Testing //calc:calc_test:\n"
      "==================== Test output for //calc:calc_test:\n"
      "calc_test.cc:12: Failure\n"
      "Expected equality of these values:\n"
      "  add(2, 2)\n"
      "    Which is: 5\n"
      "  4\n"
      "================================================================================\n"
      "TIMEOUT: //calc:slow_test (Summary)\n"
      "      /home/dev/.cache/bazel/_bazel_dev/8f1c/execroot/_main/bazel-out/k8-fastbuild/testlogs/calc/slow_test/"
      "test.log\n"
      "INFO: Elapsed time: 61.482s, Critical Path: 60.31s\n"
      "INFO: 5 processes: 2 internal, 3 linux-sandbox.\n"
      "INFO: Build completed, 2 tests FAILED, 5 total actions\n"
      "//calc:calc_test                                                         FAILED in 0.1s\n"
      "  /home/dev/.cache/bazel/_bazel_dev/8f1c/execroot/_main/bazel-out/k8-fastbuild/testlogs/calc/calc_test/"
      "test.log\n"
      "//calc:slow_test                                                        TIMEOUT in 60.0s\n"
      "  /home/dev/.cache/bazel/_bazel_dev/8f1c/execroot/_main/bazel-out/k8-fastbuild/testlogs/calc/slow_test/"
      "test.log\n"
      "//calc:util_test                                                         PASSED in 0.2s\n"
      "\n"
      "Executed 3 out of 3 tests: 1 test passes and 2 fail locally.\n";
  // Shared directory prefix of every log path, so the expected text below can be written without
  // repeating it.
  const std::string logs = "/home/dev/.cache/bazel/_bazel_dev/8f1c/execroot/_main/bazel-out/k8-fastbuild/testlogs/";
  // String literals that sit next to each other join first. Then `+` appends logs, and the next
  // literal group is added to that result.
  EXPECT_EQ(compact_bazel(text),
            "$ bazel test //calc:all\n"
            "INFO: Analyzed 3 targets (0 packages loaded, 0 targets configured).\n"
            "INFO: Found 1 target and 2 test targets...\n"
            "FAIL: //calc:calc_test (see " + logs + "calc/calc_test/test.log)\n"
            "TIMEOUT: //calc:slow_test (Summary)\n"
            "INFO: Elapsed time: 61.482s, Critical Path: 60.31s\n"
            "INFO: 5 processes: 2 internal, 3 linux-sandbox.\n"
            "INFO: Build completed, 2 tests FAILED, 5 total actions\n"
            "//calc:calc_test FAILED in 0.1s\n" +
                logs + "calc/calc_test/test.log\n"
            "//calc:slow_test TIMEOUT in 60.0s\n" +
                logs + "calc/slow_test/test.log\n"
            "//calc:util_test PASSED in 0.2s\n"
            "Executed 3 out of 3 tests: 1 test passes and 2 fail locally.");
}

// Error lines alone are not Bazel's: a jest run handed over from a transcript keeps its lines.
TEST(BazelCompaction, ErrorLinesAloneStayAsWritten) {
  // The text contains a "FAIL" line and a "failed" count but no "bazel" command line, so it is
  // returned byte for byte, trailing newline included.
  const std::string jest =
      "FAIL src/cart.test.js\n  \u25cf Cart \u203a applies discount\n    Expected: 90\n    Received: 100\n"
      "Tests:       1 failed, 3 passed, 4 total\n";
  EXPECT_EQ(compact_bazel(jest), jest);
}

// Commands whose output is replaced by one status line after the echoed command line. version
// gives "VER" with the label and, when present, the target. query gives "TARGETS[n]:" with the
// "//" labels joined by ", ", or "TARGETS: 0" when there are none. sync and clean each give a
// fixed line. When two commands share the first line, the first of them decides the status line,
// as the sync/clean and version/query cases show.
TEST(BazelCompaction, CommandStatusLines) {
  // Each entry pairs an input transcript with its exact expected output. The query case shows that
  // an indented "  //app:c" is still counted, making 3 targets.
  const struct {
    std::string text, out;
  } cases[] = {
      {"$ bazel version\nBuild label: 7.1.1\nBuild target: @@//src/main/java:BazelServer_deploy.jar\nBuild "
       "time: x\n",
       "$ bazel version\nVER 7.1.1 target=@@//src/main/java:BazelServer_deploy.jar"},
      {"$ bazel version\nBuild label: 7.1.1\n", "$ bazel version\nVER 7.1.1"},
      // Without a label the version step adds nothing; the filter keeps the target line.
      {"$ bazel version\nBuild target: x\n", "$ bazel version\nBuild target: x"},
      {"$ bazel query //app/...\n//app:a\n//app:b\n  //app:c\n",
       "$ bazel query //app/...\nTARGETS[3]: //app:a, //app:b, //app:c"},
      {"bazel query 'kind(rule, //x)'\nLoading: 0 packages loaded\n",
       "bazel query 'kind(rule, //x)'\nTARGETS: 0"},
      {"$ bazel sync\nLoading: 0 packages\n", "$ bazel sync\nSYNC: repositories up-to-date"},
      {"$ bazel clean\nStarting clean.\n", "$ bazel clean\nCLEAN: output base removed"},
      {"bazel sync && bazel clean\nok\n", "bazel sync && bazel clean\nSYNC: repositories up-to-date"},
      // Version and query in one text: only the version line.
      {"bazel version; bazel query //x\nBuild label: 6.0\n//x:y\n",
       "bazel version; bazel query //x\nVER 6.0"},
      {"nothing bazel-ish\nat all\n", "nothing bazel-ish\nat all\n"},
  };
  for (const auto& c : cases) {
    // Labels any failing comparison with the input text, so the log shows which table row broke.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact_bazel(c.text), c.out);
  }
}
