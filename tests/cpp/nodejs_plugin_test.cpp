#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "plugins/nodejs_plugin/nodejs_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::split_lines;
using vantrel::plugins::NodeJsPlugin;
namespace nodejs = vantrel::plugins::nodejs;

namespace {

struct Run {
  std::vector<std::string_view> lines;
  nodejs::SectionResult result;
};

// Runs a section routine over the lines of `text`; the lines stay valid as long as `text` does.
template <typename F>
nodejs::SectionResult section(F f, const std::string& text) {
  const std::vector<std::string_view> lines = split_lines(text);
  return f(nodejs::LineSpan(lines));
}

// Output of the real tools (tests/data/nodejs): tsc 4.8 with --pretty, its colours stripped as
// the dispatcher strips them; eslint 6 with its stylish formatter; npm 10 installing local
// packages, once with a peer-dependency conflict.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/data/nodejs/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool detects(const std::string& text) {
  const NodeJsPlugin plugin;
  const auto [matched, confidence, note] = plugin.detect(slice_of(text));
  EXPECT_FLOAT_EQ(confidence, 0.85f) << text;
  return matched;
}

}  // namespace

TEST(NodeJsPlugin, Identity) {
  const NodeJsPlugin plugin;
  EXPECT_EQ(plugin.name(), "nodejs");
  EXPECT_EQ(plugin.priority(), 90);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.normalize("npm WARN x\n"), "npm WARN x\n");
  EXPECT_EQ(plugin.decompress("[NPM] 3 deprecation warnings suppressed\n", vantrel::Dictionary{}),
            "[NPM] 3 deprecation warnings suppressed\n");
}

TEST(NodeJsPlugin, Detect) {
  struct Case {
    std::string text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"npm WARN deprecated inflight@1.0.6: leaks memory\nadded 3 packages in 2s\n", true},
      {"src/app.ts(3,5): error TS2322: Type 'string' is not assignable\n", true},
      {"  VITE v5.0.10  ready in 312 ms\n", true},
      {"Error: Cannot find module 'left-pad'\n    at one (/app/index.js:3:9)\n", true},
      {"plain words about nothing\n", false},
      {"$ npx jest --ci\n", true},
      {"PASS src/utils/format.test.js\nFAIL src/cart/total.test.js\n", true},
      {"Test Suites: 1 failed, 1 passed, 2 total\n", true},
      {"\xE2\x9C\x96 14 problems (12 errors, 2 warnings)\n", true},
      {"up to date, audited 313 packages in 1s\n", true},
      // "Error:" in log lines, the tools' names inside words or sentences: no claim.
      {"2024-03-12 11:20:04,102 WARNING mailer: Error: SMTP server replied 451 temporary failure\n"
       "2024-03-12 11:20:35,880 ERROR uploader: Error: upload failed: connection reset\n",
       false},
      {"LogOutputDevice: Error: Ensure condition failed: Weapon != nullptr\n", false},
      {"a majestic view; we invite you to the typescript meetup\n", false},
      {"we ran npm ci before the release\nand nothing else happened\n", false},
      // A help text's command lines have no prompt.
      {"npm <command>\n\nUsage:\n\nnpm install        install all the dependencies in your project\n", false},
      {"tsc: The TypeScript Compiler - Version 4.8.4\n\n  tsc app.ts util.ts\n  tsc --init\n", false},
      {"yarn install v1.22.19\n[1/4] Resolving packages...\n", true},
      {"FAIL: test_parse (tests.test_cli.ParseTest)\n", false},
      // node's test runner writes TAP; a Markdown heading that says "Subtest" is no TAP line.
      {"TAP version 13\n# Subtest: total of two items\nok 1 - total of two items\n", true},
      {"# Subtest: coupon lowers the amount\nnot ok 2 - coupon lowers the amount\n", true},
      {"## Subtest: how the runner nests tests\nSee below.\n", false},
      {"The TAP version line opens the stream.\n", false},
      // Container build steps and cluster output belong elsewhere, whatever else they hold.
      {"Step 2/7 : RUN npm ci\nadded 3 packages in 2s\n", false},
      {"kubectl rollout status deployment/web\nnpm start\n", false},
      {"#8 naming to docker.io/acme/web:latest done\nnpm run build\n", false},
      {"Successfully built 4f3a9c\nnpm run build\n", false},
      // Two Node.js frames make it a runtime error.
      {"Error: boom\n    at foo (/app/index.js:3:9)\n    at bar (/app/lib.ts:7:1)\n", false},
      // Under jest's verdict on a test file, a failure's frames are jest's report.
      {" FAIL  src/checkout.test.ts\n  \xE2\x97\x8F checkout \xE2\x80\xBA refuses an empty cart\n\n"
       "    TypeError: Cannot read properties of undefined (reading 'length')\n\n"
       "      at checkout (src/checkout.ts:13:19)\n      at Object.<anonymous> (src/checkout.test.ts:28:11)\n",
       true},
      {"Error: boom\n    at foo (/app/index.js:3:9)\n    at bar (/app/lib.ts:7:1)\nFAIL: see above\n", false},
      // So are the frames under node's own test runner's result for a test.
      {"\xE2\x9C\x94 total of two items (1.03623ms)\n\xE2\x9C\x96 missing coupon is ignored (0.226702ms)\n"
       "  TypeError [Error]: Cannot read properties of undefined (reading 'value')\n"
       "      at applyCoupon (/tmp/shop/cart.js:2:63)\n"
       "      at Test.runInAsyncScope (node:async_hooks:206:9)\n",
       true},
      // A check mark over a crash, with no duration, is no test result.
      {"\xE2\x9C\x96 build failed\nError: boom\n    at foo (/app/index.js:3:9)\n    at bar (/app/lib.ts:7:1)\n",
       false},
      {"\xE2\x9C\x96 build failed (ms)\nError: boom\n    at foo (/app/index.js:3:9)\n    at bar (/app/lib.ts:7:1)\n",
       false},
      // Node.js's own frames count too: a crash with them is the runtime-error plugin's.
      {"Error: Cannot find module './config.json'\n"
       "    at Module._resolveFilename (node:internal/modules/cjs/loader:1207:15)\n",
       true},
      {"Error: Cannot find module './config.json'\n"
       "    at Module._resolveFilename (node:internal/modules/cjs/loader:1207:15)\n"
       "    at Object.<anonymous> (/app/server.js:2:16)\n",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(detects(c.text), c.match) << c.text;
  // Frames beyond the thirtieth line are not counted.
  std::string late = "Error: boom\n";
  for (int i = 0; i < 30; ++i) late += "line\n";
  late += "    at foo (/app/index.js:3:9)\n    at bar (/app/lib.ts:7:1)\n";
  EXPECT_TRUE(detects(late));
}

TEST(NodeJsPlugin, LineLoopKeepsOtherLinesAndDropsBanners) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\n", "\n"},
      {"one\r\ntwo", "one\ntwo\n"},
      {"before\nFAIL src/a.test.js Tests failed\nafter\n", "before\nafter\n"},
      {"x\n \xE2\x9C\x93 12 passed\ny\n", "x\ny\n"},
      {"x\n \xE2\x9C\x97 3 failed\ny\n", "x\ny\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(nodejs::apply_advanced_compression(c.in), c.out) << c.in;
  EXPECT_TRUE(nodejs::is_vitest_summary_line(" \xE2\x9C\x93 12 passed"));
  EXPECT_FALSE(nodejs::is_vitest_summary_line(" \xE2\x9C\x93 src/a.test.ts (3 tests)"));
  EXPECT_FALSE(nodejs::is_vitest_summary_line("\xE2\x86\x93 4 skipped"));
}

TEST(NodeJsPlugin, CompressKeepsSliceWhenNotShorter) {
  const NodeJsPlugin plugin;
  PluginRun run;
  const std::string plain = "npm run build\nnothing to fold here\n";
  EXPECT_EQ(run.compress(plugin, plain), plain);
  const std::string no_final_newline = "npm run build";
  EXPECT_EQ(run.compress(plugin, no_final_newline), no_final_newline);
}

TEST(NodeJsInstall, Pnpm) {
  const std::string warn = " WARN  deprecated inflight@1.0.6: This module is not supported\n";
  auto r = section(nodejs::compress_pnpm_install, warn + warn + warn + "Packages: +12\nDone in 1.2s\nnext\n");
  EXPECT_EQ(r.text, "[PNPM] install deprecated=3 Packages: +12\nDone in 1.2s\n");
  EXPECT_EQ(r.consumed, 5u);
  // Letter case of "deprecated" does not matter; that of "WARN" does.
  r = section(nodejs::compress_pnpm_install,
              " WARN  DEPRECATED request@2.88.2: it is\n" + warn + warn + "done\n");
  EXPECT_EQ(r.text, "[PNPM] install deprecated=3\n");
  EXPECT_EQ(r.consumed, 3u);
  EXPECT_EQ(section(nodejs::compress_pnpm_install, " warn  deprecated request@2.88.2\n").consumed, 0u);
  // A summary repeating every line it examined is not shorter: declined.
  EXPECT_EQ(
      section(nodejs::compress_pnpm_install,
              "Packages: +12\nProgress: resolved 12, reused 12, downloaded 0, added 12, done\nDone in 1.2s\n")
          .consumed,
      0u);
}

TEST(NodeJsInstall, Yarn) {
  auto r = section(nodejs::compress_yarn_install,
                   "yarn install v1.22.19\n[1/4] Resolving packages...\n[2/4] Fetching packages...\n"
                   "warning foo: bar\nDone in 3.4s.\nafter\n");
  EXPECT_EQ(r.text, "[YARN] install warnings=1 steps=2\nDone in 3.4s.\n");
  EXPECT_EQ(r.consumed, 5u);
  // A single warning followed by an unrelated line is not worth a summary.
  EXPECT_EQ(section(nodejs::compress_yarn_install, "warning x\nhello\n").consumed, 0u);
  EXPECT_EQ(nodejs::apply_advanced_compression("warning x\nhello\n"), "warning x\nhello\n");
}

TEST(NodeJsInstall, Npm) {
  const std::string dep =
      "npm WARN deprecated inflight@1.0.6: This module is not supported, and leaks memory.\n";
  const std::string tail =
      "added 120 packages, and audited 121 packages in 3s\n"
      "\n"
      "14 packages are looking for funding\n"
      "  run `npm fund` for details\n"
      "\n"
      "found 0 vulnerabilities\n";
  auto r = section(nodejs::compress_npm_install, dep + dep + dep + tail);
  EXPECT_EQ(r.text,
            "[NPM] 3 deprecation warnings suppressed\nadded 120 packages in 3s\nfound 0 vulnerabilities\n");
  EXPECT_EQ(r.consumed, 9u);
  r = section(nodejs::compress_npm_install, dep + dep + tail);
  EXPECT_EQ(r.text, "added 120 packages in 3s\nfound 0 vulnerabilities\n");
  // Without an "added" line nothing is summarised, and an error ends the section untouched.
  const std::string eresolve =
      "npm ERR! code ERESOLVE\n"
      "npm ERR! ERESOLVE unable to resolve dependency tree\n"
      "npm ERR! Found: react@18.2.0\n";
  EXPECT_EQ(section(nodejs::compress_npm_install, dep + dep + dep + eresolve).consumed, 0u);
  EXPECT_EQ(nodejs::apply_advanced_compression(dep + dep + dep + eresolve), dep + dep + dep + eresolve);
  r = section(nodejs::compress_npm_install, dep + dep + dep + "added 5 packages in 1s\n" + eresolve);
  EXPECT_EQ(r.consumed, 4u);
}

TEST(NodeJsDiagnostics, Tsc) {
  std::string out;
  const char* files[] = {"src/a.ts", "src/b.ts", "src/c.ts"};
  for (int k = 0; k < 7; ++k) {
    out += std::string(files[k % 3]) + ":" + std::to_string(k + 1) +
           ":5 - error TS2322: Type 'string' is not assignable to type 'number'.\n\n" +
           std::to_string(k + 1) + "     const n: number = 'x';\n        ~\n\n";
  }
  out += "Found 7 errors in 3 files.\n\nnext\n";
  const auto r = section(nodejs::compress_tsc_output_v2, out);
  ASSERT_GT(r.consumed, 0u);
  const auto lines = split_lines(r.text);
  // Every diagnostic stays, the sixth and seventh too: each is an error the reader must see.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "[TSC] 7 errors, 0 warnings");
  EXPECT_EQ(lines[5], "src/b.ts:5:5 - error TS2322: Type 'string' is not assignable to type 'number'.");
  EXPECT_EQ(lines[7], "src/a.ts:7:5 - error TS2322: Type 'string' is not assignable to type 'number'.");
  // Everything up to and including the "Found" line is consumed; the blank after it is not.
  EXPECT_EQ(r.consumed, 7u * 5u + 1u);
  // "Found 1 error." is singular and left to the line loop; one short diagnostic is not shortened.
  const auto one = section(nodejs::compress_tsc_output_v2, "a.ts:1:1 - warning TS6133: x\nFound 1 error.\n");
  EXPECT_EQ(one.consumed, 0u);
}

// tsc --pretty (5.x, its colours stripped as the dispatcher strips them). A diagnostic's message
// goes on in indented lines up to the blank line before its code excerpt; only the excerpt goes.
// The count is tsc's own total: written only where the closing "Found" line confirms it, for a
// slice may hold a part of a longer run (one diagnostic of eleven, say).
TEST(NodeJsDiagnostics, TscKeepsWholeMessagesAndATrueCount) {
  const std::string d1 =
      "c.ts:3:12 - error TS7006: Parameter 'a' implicitly has an 'any' type.\n"
      "\n"
      "3 function f(a, b) { return a + b; }\n"
      "             ~\n"
      "\n";
  const std::string d2 =
      "c.ts:4:27 - error TS2345: Argument of type '{ id: number; name: string; extra: boolean; }' is not "
      "assignable to parameter of type 'User'.\n"
      "  Object literal may only specify known properties, and 'extra' does not exist in type 'User'.\n"
      "\n"
      "4 greet({ id: 3, name: \"z\", extra: true });\n"
      "                            ~~~~~~~~~~~\n"
      "\n";
  const std::string d3 =
      "a.ts:3:26 - error TS2322: Type 'string' is not assignable to type 'number'.\n"
      "\n"
      "3 const users: User[] = [{ id: \"1\", name: \"x\" }, { id: 2 }];\n"
      "                           ~~\n"
      "\n"
      "  a.ts:1:18\n"
      "    1 interface User { id: number; name: string; email?: string }\n"
      "                       ~~\n"
      "    The expected type comes from property 'id' which is declared here on type 'User'\n"
      "\n";
  const std::string h1 = d1.substr(0, d1.find('\n') + 1);
  const std::string h2 = d2.substr(0, d2.find("\n\n") + 1);  // both lines of the message
  const std::string h3 = d3.substr(0, d3.find('\n') + 1);
  struct Case {
    std::string name;
    std::string input;
    std::string text;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"the total confirms the count", d1 + d2 + "\nFound 2 errors in the same file, starting at: c.ts:3\n\n",
       "[TSC] 2 errors, 0 warnings\n" + h1 + h2, 13},
      {"no total: no count", d1 + d2 + d3, h1 + h2 + h3, 21},
      {"a total of a longer run stays as written",
       d2 + "\nFound 11 errors in the same file, starting at: a.ts:2\n", h2, 7},
      {"yarn's closing line ends the run", d2 + "error Command failed with exit code 2.\n", h2, 6},
      // Lines that are no excerpt (neither indented nor code under its number) end the run and
      // keep the blank line before them.
      {"another program's lines end the run", d1 + "more\nand more\n", h1, 4},
      {"a second diagnostic after them is a run of its own", d1 + "make: *** [types] Error 2\n" + d2, h1, 4},
  };
  for (const Case& c : cases) {
    const auto r = section(nodejs::compress_tsc_output_v2, c.input);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.consumed, c.consumed) << c.name;
  }
  EXPECT_EQ(nodejs::apply_advanced_compression(d1 + "more\nand more\n"), h1 + "\nmore\nand more\n");
  // Through the line loop, the lines after the section come as they were.
  EXPECT_EQ(
      nodejs::apply_advanced_compression(d2 + "\nFound 11 errors in the same file, starting at: a.ts:2\n"),
      h2 + "Found 11 errors in the same file, starting at: a.ts:2\n");
}

TEST(NodeJsDiagnostics, Eslint) {
  std::string report = "/home/dev/app/src/a.js\n";
  for (int k = 1; k <= 8; ++k) {
    report += "  " + std::to_string(k) + ":1  error  'x" + std::to_string(k) +
              "' is defined but never used  " + (k % 2 ? "no-unused-vars" : "no-undef") + "\n";
  }
  report += "\n/home/dev/app/src/b.js\n";
  report += "  1:1  warning  Unexpected console statement  no-console\n";
  report += "  2:1  error  Missing semicolon  semi\n";
  report += "  3:1  error  Missing semicolon  semi\n";
  report += "  4:1  warning  Unexpected console statement  no-console\n";
  report += "\n\xE2\x9C\x96 12 problems (10 errors, 2 warnings)\n\nafter\n";
  const auto r = section(nodejs::compress_eslint_output, report);
  EXPECT_EQ(r.consumed, split_lines(report).size() - 2);
  const auto lines = split_lines(r.text);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "[ESLINT] 12 problems (10 errors, 2 warnings)");
  // no-unused-vars and no-undef tie at 4: the first seen comes first.
  EXPECT_EQ(lines[1], "[ESLINT] Top errors: no-unused-vars (4), no-undef (4)");
  // Five sample lines: the file header and four problems, so eight problems are not shown.
  EXPECT_EQ(lines[2], "(first 4 errors shown, 8 suppressed)");
  EXPECT_EQ(lines[3], "/home/dev/app/src/a.js");

  // Only warnings: no top-errors line, and nothing suppressed when every problem is shown.
  const auto w = section(nodejs::compress_eslint_output,
                         "/app/src/c.js\n  1:1  warning  Unexpected console statement  no-console\n");
  EXPECT_EQ(w.text,
            "[ESLINT] 1 problems (0 errors, 1 warnings)\n/app/src/c.js\n"
            "  1:1  warning  Unexpected console statement  no-console\n");
  // A header without problem lines declines.
  EXPECT_EQ(section(nodejs::compress_eslint_output, "/app/src/c.js\n\nDone\n").consumed, 0u);
}

TEST(NodeJsDiagnostics, EslintTiesFollowFirstAppearance) {
  // Whatever the hash map's order, equal counts come out in the order the rules first appear.
  const char* rules[] = {"zeta", "alpha", "mid", "beta"};
  for (int first = 0; first < 4; ++first) {
    std::string report = "/app/x.js\n";
    for (int k = 0; k < 4; ++k) {
      report += "  1:1  error  msg  " + std::string(rules[(first + k) % 4]) + "\n";
    }
    const auto r = section(nodejs::compress_eslint_output, report);
    EXPECT_EQ(split_lines(r.text)[1], "[ESLINT] Top errors: " + std::string(rules[first]) + " (1), " +
                                          rules[(first + 1) % 4] + " (1)");
  }
}

TEST(NodeJsDiagnostics, Webpack) {
  auto r = section(nodejs::compress_webpack_output,
                   "asset main.js 1.2 KiB [emitted] (name: main)\n"
                   "asset vendor.js 88 KiB [emitted] (name: vendor)\n"
                   "asset runtime.js 3 KiB [emitted] (name: runtime)\n"
                   "orphan modules 2 KiB [orphan] 1 module\n"
                   "3 modules\n"
                   "  ./src/index.js 1 KiB [built]\n"
                   "webpack 5.88.0 compiled successfully in 1234 ms\n"
                   "after\n");
  EXPECT_EQ(r.text,
            "[WEBPACK] Built 3 modules in 1.234s (details suppressed)\n"
            "[WEBPACK] Main assets: main.js (1.2), vendor.js (88)\n");
  EXPECT_EQ(r.consumed, 7u);
  r = section(nodejs::compress_webpack_output,
              "asset main.js 1.2 KiB [emitted]\nwebpack 5 compiled in soon\n");
  EXPECT_EQ(r.text, "[WEBPACK] Main assets: main.js (1.2)\n");
  EXPECT_EQ(
      section(nodejs::compress_webpack_output, "webpack 5.88.0 compiled successfully in 9 ms\n").consumed,
      0u);
}

TEST(NodeJsTestRuns, Jest) {
  const std::string run =
      "PASS src/a.test.js\n"
      "FAIL src/b.test.js\n"
      "  \xE2\x97\x8F sum \xE2\x80\xBA adds\n"
      "    expect(received).toBe(expected)\n"
      "Test Suites: 1 failed, 1 passed, 2 total\n"
      "Tests:       1 failed, 3 passed, 4 total\n"
      "Time:        1.5 s\n"
      "next\n";
  const auto r = section(nodejs::compress_jest_output, run);
  EXPECT_EQ(r.text,
            "[JEST] Tests: 3 passed, 1 failed, 0 skipped (4 total, 1.5)\n"
            "[JEST] Failed suites: src/b.test.js (see details below)\n"
            "  \xE2\x97\x8F sum \xE2\x80\xBA adds\n"
            "    expect(received).toBe(expected)\n");
  EXPECT_EQ(r.consumed, 7u);
  const auto bare =
      section(nodejs::compress_jest_output, "PASS src/a.test.js\nTest Suites: 1 passed, 1 total\n");
  EXPECT_EQ(bare.text, "[JEST] Tests: 0 passed, 0 failed, 0 skipped (0 total)\n");
  EXPECT_EQ(section(nodejs::compress_jest_output, "Tests: 3 passed\n").consumed, 0u);
}

TEST(NodeJsTestRuns, BlankLinesInsideTheSummaryWindowAreConsumed) {
  // A blank line between summary lines used to end the consumed count early, so the line loop
  // resumed inside the window and wrote "Time:" a second time.
  const std::string jest =
      "PASS src/a.test.js\n"
      "Test Suites: 1 passed, 1 total\n"
      "Tests:       2 passed, 2 total\n"
      "\n"
      "Snapshots:   0 total\n"
      "Time:        0.8 s\n"
      "\n"
      "after\n";
  const auto r = section(nodejs::compress_jest_output, jest);
  EXPECT_EQ(r.consumed, 6u);
  EXPECT_EQ(nodejs::apply_advanced_compression(jest),
            "[JEST] Tests: 2 passed, 0 failed, 0 skipped (2 total, 0.8)\n\nafter\n");

  const std::string vitest =
      " \xE2\x9C\x93 src/a.test.ts (3 tests) 4ms\n"
      "\n"
      " Test Files  1 passed (1)\n"
      "\n"
      "      Tests  3 passed (3)\n"
      "\n"
      "   Duration  1.20s\n"
      "after\n";
  EXPECT_EQ(section(nodejs::compress_vitest_output, vitest).consumed, 7u);
  EXPECT_EQ(nodejs::apply_advanced_compression(vitest),
            "[VITEST] Tests: 3 passed, 0 failed (3 total, 1.20s)\nafter\n");
}

TEST(NodeJsTestRuns, Vitest) {
  const std::string run =
      " \xE2\x9C\x93 src/a.test.ts (3 tests) 4ms\n"
      " \xE2\x9C\x97 src/b.test.ts (2 tests | 1 failed) 6ms\n"
      " \xE2\x86\x93 src/c.test.ts (1 test | 1 skipped)\n"
      " Test Files  1 failed | 1 passed | 1 skipped (3)\n"
      "      Tests  1 failed | 4 passed (5)\n"
      "   Duration  1.20s\n";
  auto r = section(nodejs::compress_vitest_output, run);
  EXPECT_EQ(r.text,
            "[VITEST] Tests: 4 passed, 1 failed, 1 skipped (5 total, 1.20s)\n"
            "[VITEST] Failed: src/b.test.ts (see details below)\n");
  EXPECT_EQ(r.consumed, 6u);
  // Without a parenthesised total the first word is the total.
  r = section(nodejs::compress_vitest_output,
              " \xE2\x9C\x93 src/a.test.ts\n Test Files  1 passed\n Tests  4 passed\n");
  EXPECT_EQ(r.text, "[VITEST] Tests: 4 passed, 0 failed (4 total)\n");
  // An unknown line ends the window: the later Duration is not read.
  r = section(
      nodejs::compress_vitest_output,
      " \xE2\x9C\x93 src/a.test.ts\n Test Files  1 passed\n Start at  10:00:00\n   Duration  1.20s\n");
  EXPECT_EQ(r.text, "[VITEST] Tests: 0 passed, 0 failed\n");
  EXPECT_EQ(r.consumed, 2u);
  // Skipped files alone do not make a run.
  EXPECT_EQ(section(nodejs::compress_vitest_output, " \xE2\x86\x93 src/c.test.ts\n").consumed, 0u);
  // Failure details are kept whole up to "Test Files".
  r = section(nodejs::compress_vitest_output,
              " \xE2\x9C\x97 src/b.test.ts (1 test | 1 failed)\n"
              " FAIL  src/b.test.ts > sum > adds\n"
              "AssertionError: expected 3 to be 4\n"
              " Test Files  1 failed (1)\n"
              "      Tests  1 failed (1)\n");
  EXPECT_EQ(r.text,
            "[VITEST] Tests: 0 passed, 1 failed (1 total)\n"
            "[VITEST] Failed: src/b.test.ts (see details below)\n"
            " FAIL  src/b.test.ts > sum > adds\n"
            "AssertionError: expected 3 to be 4\n");
}

TEST(NodeJsPlugin, RealToolOutput) {
  const std::string tsc = read_fixture("tsc-errors.txt");
  ASSERT_FALSE(tsc.empty());
  std::string out = nodejs::apply_advanced_compression(tsc);
  auto lines = split_lines(out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[TSC] 6 errors, 0 warnings");
  EXPECT_EQ(lines[1], "src/cart.ts:2:7 - error TS2322: Type 'string' is not assignable to type 'number'.");
  EXPECT_EQ(lines[5],
            "src/user.ts:2:14 - error TS2741: Property 'age' is missing in type '{ name: string; }' but "
            "required in type 'User'.");
  // The per-file table after "Found" is not tsc diagnostics and stays.
  EXPECT_NE(out.find("Errors  Files\n"), std::string::npos);
  EXPECT_EQ(out.find("Found 6 errors"), std::string::npos);

  const std::string eslint = read_fixture("eslint-stylish.txt");
  out = nodejs::apply_advanced_compression(eslint);
  EXPECT_EQ(out,
            "\n"
            "[ESLINT] 14 problems (12 errors, 2 warnings)\n"
            "[ESLINT] Top errors: semi (4), no-unused-vars (3)\n"
            "(first 4 errors shown, 10 suppressed)\n"
            "/home/dev/shop/app.js\n"
            "  1:7   error    'fs' is assigned a value but never used    no-unused-vars\n"
            "  1:25  error    Missing semicolon                          semi\n"
            "  2:7   error    'path' is assigned a value but never used  no-unused-vars\n"
            "  4:3   warning  Unexpected console statement               no-console\n"
            "  4 errors and 0 warnings potentially fixable with the `--fix` option.\n"
            "\n");

  // npm's ERESOLVE report has no install to fold and comes through whole.
  const std::string eresolve = read_fixture("npm-eresolve.txt");
  EXPECT_EQ(nodejs::apply_advanced_compression(eresolve), eresolve);
  const std::string install = read_fixture("npm-install.txt");
  const auto r = section(nodejs::compress_npm_install, install.substr(1));
  EXPECT_EQ(r.text, "added 2 packages in 2s\nfound 0 vulnerabilities\n");
  EXPECT_EQ(r.consumed, 3u);

  const NodeJsPlugin plugin;
  // eslint's report names no tool; the "npm run lint" echo in front of it usually does.
  for (const std::string* text : {&tsc, &eresolve}) EXPECT_TRUE(plugin.detect(slice_of(*text)).claims);
}
