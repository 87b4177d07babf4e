#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "plugins/rust_go_plugin/rust_go_plugin.hpp"
#include "stack_trace_support.hpp"
#include "utils/unicode.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::plugins::RustGoPlugin;

namespace {

// `cargo build` of a library with two type errors and an unused variable (rustc 1.9x).
const std::string kCargoBuildErrors =
    "   Compiling demo v0.1.0 (/tmp/p22cargo/demo)\n"
    "error[E0308]: mismatched types\n"
    " --> src/lib.rs:7:18\n"
    "  |\n"
    "7 |     let s: i32 = \"x\";\n"
    "  |            ---   ^^^ expected `i32`, found `&str`\n"
    "  |            |\n"
    "  |            expected due to this\n"
    "\n"
    "error[E0308]: mismatched types\n"
    " --> src/lib.rs:8:18\n"
    "  |\n"
    "8 |     let t: i32 = \"y\";\n"
    "  |            ---   ^^^ expected `i32`, found `&str`\n"
    "  |            |\n"
    "  |            expected due to this\n"
    "\n"
    "warning: unused variable: `unused`\n"
    " --> src/lib.rs:2:9\n"
    "  |\n"
    "2 |     let unused = 5;\n"
    "  |         ^^^^^^ help: if this is intentional, prefix it with an underscore: `_unused`\n"
    "  |\n"
    "  = note: `#[warn(unused_variables)]` (part of `#[warn(unused)]`) on by default\n"
    "\n"
    "For more information about this error, try `rustc --explain E0308`.\n"
    "warning: `demo` (lib) generated 1 warning\n"
    "error: could not compile `demo` (lib) due to 2 previous errors; 1 warning emitted\n";

// `cargo test` with one failing, one passing and one ignored test.
const std::string kCargoTestFailure =
    "    Finished `test` profile [unoptimized + debuginfo] target(s) in 0.35s\n"
    "     Running unittests src/lib.rs (target/debug/deps/demo-8348ca7a80742723)\n"
    "\n"
    "running 3 tests\n"
    "test tests::slow ... ignored\n"
    "test tests::adds ... ok\n"
    "test tests::adds_wrong ... FAILED\n"
    "\n"
    "failures:\n"
    "\n"
    "---- tests::adds_wrong stdout ----\n"
    "\n"
    "thread 'tests::adds_wrong' (30606) panicked at src/lib.rs:12:23:\n"
    "assertion `left == right` failed\n"
    "  left: 4\n"
    " right: 5\n"
    "\n"
    "\n"
    "failures:\n"
    "    tests::adds_wrong\n"
    "\n"
    "test result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.07s\n"
    "\n"
    "error: test failed, to rerun pass `--lib`\n";

// A go program panicking in a goroutine (go 1.22), as `go run` prints it.
const std::string kGoPanic =
    "panic: runtime error: index out of range [5] with length 3\n"
    "\n"
    "goroutine 1 [running]:\n"
    "main.lookup(...)\n"
    "\t/home/dev/projects/inventory/cmd/server/lookup.go:14\n"
    "main.main()\n"
    "\t/home/dev/projects/inventory/cmd/server/main.go:27 +0x1d\n"
    "exit status 2\n";

std::string lines_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

TEST(RustGoPlugin, Identity) {
  const RustGoPlugin plugin;
  EXPECT_EQ(plugin.name(), "rust_go");
  EXPECT_EQ(plugin.priority(), 185);
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string>{"smart_path"});
}

// The byte test finds the line starts itself and cuts only the lines that open with a progress
// character: it must read the same lines as the line walk (the first fifteen, a carriage return
// before a line feed left off, one at the very end kept) wherever they stand about its blocks.
TEST(RustGoPlugin, ByteTestReadsTheLinesTheWalkReads) {
  const RustGoPlugin plugin;
  std::string fourteen;
  for (int i = 0; i < 14; ++i) fourteen += "plain words\n";
  struct Case {
    std::string text;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"....\n", true},
      {"....", true},
      {"running 3 tests\n...\n", true},
      {"\n....\n", true},
      {"... 40/40\n", true},
      {"x\r\n....\r\n", true},
      {"x\n....\r", true},  // the last line keeps its carriage return, which the trim takes
      {"x\n\n\n", false},
      {"\r\n\r\n", false},
      {"x\nuse the cache\n", false},
      {"aaaaaaaaaaaaaaa\n", false},                 // the line feed closes the first block and the text
      {"aaaaaaaaaaaaaaa\n....", true},              // the line opens the second block
      {"aaaaaaaaaaaaaa\n....\nbbbbbbbbbbbbbbbb", true},
      {fourteen + "....\n", true},                  // the fifteenth line is read
      {fourteen + "plain words\n....\n", false},  // the sixteenth is not
      {fourteen + "\n" + "....", false},
      // Line feeds past the last whole block of sixteen, some of them in a block read already:
      // each line is counted once, the fifteenth read and the sixteenth not.
      {"a\na\na\na\na\na\na\na\na\na\na\na\na\na\n...", true},
      {"a\na\na\na\na\na\na\na\na\na\na\na\na\na\na\n...", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.may_claim_without_words(c.text), c.asked) << c.text;
  }
  // The progress line's line feed at every place of the first blocks and of the bytes after them.
  for (std::size_t before = 0; before < 48; ++before) {
    const std::string text = std::string(before, 'a') + "\n....";
    EXPECT_TRUE(plugin.may_claim_without_words(text)) << text;
    EXPECT_FALSE(plugin.may_claim_without_words(std::string(before, 'a') + "\nwords")) << text;
  }
}

TEST(RustGoPlugin, Detect) {
  const RustGoPlugin plugin;
  std::vector<std::string> fifteen = {"error[E0425]: cannot find value `x` in this scope",
                                      "  --> src/lib.rs:3:9"};
  for (int i = 0; i < 13; ++i) fifteen.push_back("plain words " + std::to_string(i));
  std::vector<std::string> late_head(15, "plain words");
  late_head.push_back("running 2 tests");  // the sixteenth line is not looked at

  struct Case {
    std::string text;
    bool matched;
    float confidence;  // read only for a match
  };
  const std::vector<Case> cases = {
      {"running 2 tests\nanything at all\n", true, 1.0f},
      // A coded diagnostic with its location line under it is certain enough to outweigh a
      // plugin that claims on a word in the paths ("/tmp/pytest-of-root/...").
      {lines_of(fifteen), true, 0.95f},
      {kCargoBuildErrors, true, 0.95f},
      {"error[E0425]: cannot find value\nplain\n  --> src/lib.rs:3:9\n" +
           lines_of(std::vector<std::string>(7, "plain")),
       true, 0.5f},
      {"see error[E0425]: x\n  --> src/lib.rs:3:9\n", true, 0.5f},
      {kGoPanic, true, 5.0f / 8.0f},  // panic: 2, goroutine header 1, two frames 1 each
      {lines_of(late_head), false, 0.0f},
      {"error: "
       "one\nplain\nplain\nplain\nplain\nplain\nplain\nplain\nplain\nplain\nplain\nplain\nplain\nplain\n",
       false, 0.0f},
      {"", false, 0.0f},
      // "unexpected argument" is one of the second test's ways, not points on top of "error:".
      {"error: unexpected argument '--relase' found\n" + lines_of(std::vector<std::string>(9, "plain")), true,
       0.2f},
      {"  tip: a similar argument exists: '--release'\n  unexpected argument\n" +
           lines_of(std::vector<std::string>(8, "plain")),
       true, 0.2f},
      // Frames name Go or Rust files; an indented "name:digits" is no frame.
      {"  port:8080\n  host: example.org\n", false, 0.0f},
      {"panic: boom\n\t/usr/local/go/src/runtime/panic.go:914 +0x21f\n", true, 1.0f},
      // Words any tool writes at a line start, without a Rust or Go form: a git error, a help
      // text, another tool's progress line or a jest result line.
      {"error: failed to push some refs to 'origin'\nhint: Updates were rejected\n", false, 0.0f},
      {"Usage: terraform [global options] <subcommand> [args]\n\nMain commands:\n", false, 0.0f},
      {"Compiling assets for the landing page\n", false, 0.0f},
      {"PASS src/app.test.js\n", false, 0.0f},
      {"---- tests::sums_entries stdout ----\n\nthread 'tests::sums_entries' (28911) panicked at src/lib.rs:10:9:\n"
       "assertion `left == right` failed\n",
       true, 1.0f},
      {"   Compiling shop v0.1.0 (/src/shop)\nwarning: unused variable: `x`\n", true, 1.0f},
      // go build's package heading over the compiler's "file.go:line:col: message" lines, and
      // vet's form of them; a Markdown heading over prose is neither.
      {"# example.com/shop/cart\ncart/broken.go:3:8: imported and not used: \"fmt\"\n", true, 1.0f},
      {"# example.com/shop/cart\ncart/broken.go:3:8: imported and not used: \"fmt\"\n" +
           lines_of(std::vector<std::string>(12, "plain")),
       true, 0.95f},
      {"vet: cart/broken.go:7:9: invalid operation: mismatched types\nplain\n", true, 1.0f},
      {"# example.com/shop/cart\nThe cart package keeps the basket.\n", false, 0.0f},
      {"see main.go:12: for the handler\nplain\n", false, 0.0f},
      {"    cart_test.go:12: got 3, want 4\n", false, 0.0f},
      // A Rust backtrace: its heading and frame places count; a run cut from its middle (which
      // reads as YAML) is Rust's by its symbol-over-place frames.
      {"thread 'tests::parses' (98) panicked at src/lib.rs:22:9:\nassertion `left == right` failed\n"
       "  left: 35\n right: 350\nstack backtrace:\n   0: ledger::tests::parses\n             at ./src/lib.rs:22:9\n",
       true, 5.0f / 7.0f},
      {"   2: core::result::unwrap_failed\n             at /rustc/abc/library/core/src/result.rs:1867:5\n"
       "   3: ledger::parse_amount\n             at ./src/lib.rs:6:49\n" +
           lines_of(std::vector<std::string>(8, "plain")),
       true, 0.95f},
      {"   2: core::result::unwrap_failed\n             at /rustc/abc/library/core/src/result.rs:1867:5\n" +
           lines_of(std::vector<std::string>(10, "plain")),
       false, 0.0f},
      {"steps:\n   1: build the image\n      at least twice\n   2: push it\n      at noon\n", false, 0.0f},
      // A shell script's "fi" and a lone "see" are words of the terse progress letters.
      {"if ! test_have_prereq PERL\nthen\n\tskip_all='no perl'\nfi\n", false, 0.0f},
      {"see\nuse\n", false, 0.0f},
      // The harness writes its progress from the first column; a manual page's indented
      // sentence end ("Identical to -u and\n\t      U.") is prose.
      {"       --user userlist\n\t      Select by effective user ID (EUID) or name.  Identical to -u and\n"
       "\t      U.\n",
       false, 0.0f},
      {"  .....F..\n  ...\n", false, 0.0f},
      {"running\n.....F..\n...\n", true, 2.0f / 3.0f},
      // The stack zap prints under an entry names no call's arguments and no offsets: a zap
      // console log is no go tool's output. Go's traceback writes both; an inlined frame has
      // its call line, "created by" a goroutine's.
      {"2026-12-13T16:23:54.776Z\tWARN\tzapdemo/main.go:18\tcache miss ratio high\t{\"ratio\": 0.42}\n"
       "main.main\n\t/home/dev/gopath/src/zapdemo/main.go:18\nruntime.main\n"
       "\t/usr/lib/go-1.19/src/runtime/proc.go:250\n"
       "2026-12-13T16:23:54.776Z\tERROR\tzapdemo/main.go:10\tquery failed\t{\"table\": \"orders\"}\n"
       "main.query\n\t/home/dev/gopath/src/zapdemo/main.go:10\nmain.main\n\t/home/dev/gopath/src/zapdemo/main.go:22\n",
       false, 0.0f},
      {"main.(*Cart).Add(...)\n\t/src/cart/cart.go:14\ncreated by main.start in goroutine 1\n\t/src/main.go:9\n", true,
       0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    if (c.matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence);
    }
  }
}

TEST(RustGoPlugin, FoldsBlocks) {
  struct Case {
    std::string name, in, out;
  };
  const std::string compiling = "   Compiling foo v0.1.0 (/src/foo)\n";
  const std::vector<Case> cases = {
      {"compiling run and its Finished line",
       compiling + compiling + compiling + compiling + compiling +
           "    Finished dev profile target(s) in 2.0s\n",
       "[CARGO] Compiling 5 crates (details suppressed)\n[CARGO] Finished dev profile target(s) in 2.0s\n"},
      {"a blank line ends the run", compiling + "\n    Finished dev profile target(s) in 2.0s\n",
       "[CARGO] Compiling 1 crates (details suppressed)\n\n    Finished dev profile target(s) in 2.0s\n"},
      {"warning block: gutters go, notes move to the end",
       "warning: unused variable: `x`\n"
       " --> src/main.rs:2:9\n"
       "  |\n"
       "      = note: unused by default\n"
       "2 |     let x = 5;\n"
       "  |     ^^^\n"
       "\n"
       "next\n",
       "warning: unused variable: `x`\n --> src/main.rs:2:9\n2 |     let x = 5;\n  = note: unused by "
       "default\n\nnext\n"},
      {"passing cargo test block",
       "running 3 tests\ntest a ... ok\ntest b ... ok\ntest c ... ignored\n\n"
       "test result: ok. 2 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.00s\n",
       "[TEST] Running 3 tests\n[TEST] 2 passed, 0 failed, 1 ignored\n"},
      {"failing cargo test block ends at the stdout header",
       "running 2 tests\ntest tests::a ... ok\ntest tests::b ... FAILED\n\nfailures:\n\n"
       "---- tests::b stdout ----\nboom\n",
       "[TEST] Running 2 tests\n[TEST] 1 passed, 1 failed, 0 ignored (details below)\ntest tests::b ... "
       "FAILED\n"
       "---- tests::b stdout ----\nboom\n"},
      {"a head as the last line", "running 1 test",
       "[TEST] Running 1 tests\n[TEST] 1 passed, 0 failed, 0 ignored\n"},
      {"a head with words after it is an ordinary line", "running 3 tests in parallel\n",
       "running 3 tests in parallel\n"},
      {"go test block: output printed after a failed test stays with it",
       "=== RUN   TestA\n--- PASS: TestA (0.00s)\n=== RUN   TestB\n--- FAIL: TestB (0.01s)\n"
       "    b_test.go:9: want 1\nFAIL\nFAIL\tpkg\t0.01s\n",
       "[GO TEST] 1 passed, 1 failed\n=== RUN   TestB\n--- FAIL: TestB (0.01s)\n    b_test.go:9: want 1\n"
       "FAIL\tpkg\t0.01s\n"},
      // `go test -v` (go 1.19): a failed test keeps what it printed and its failed subtests;
      // the message and location of a failure were once dropped with the passing tests' lines.
      {"go test block with failures and subtests",
       "=== RUN   TestAllow\n"
       "--- PASS: TestAllow (0.00s)\n"
       "=== RUN   TestBurst\n"
       "    limiter_test.go:12: burst of 10 requests\n"
       "    limiter_test.go:14: Allow(10) = 11, want 10\n"
       "--- FAIL: TestBurst (0.00s)\n"
       "=== RUN   TestWindows\n"
       "=== RUN   TestWindows/small\n"
       "=== RUN   TestWindows/large\n"
       "    limiter_test.go:22: Allow(100) = 101, want 100\n"
       "--- FAIL: TestWindows (0.00s)\n"
       "    --- PASS: TestWindows/small (0.00s)\n"
       "    --- FAIL: TestWindows/large (0.00s)\n"
       "FAIL\n"
       "FAIL\texample.com/limiter\t0.012s\n"
       "FAIL\n",
       "[GO TEST] 2 passed, 3 failed\n"
       "=== RUN   TestBurst\n"
       "    limiter_test.go:12: burst of 10 requests\n"
       "    limiter_test.go:14: Allow(10) = 11, want 10\n"
       "--- FAIL: TestBurst (0.00s)\n"
       "=== RUN   TestWindows\n"
       "    limiter_test.go:22: Allow(100) = 101, want 100\n"
       "--- FAIL: TestWindows (0.00s)\n"
       "    --- FAIL: TestWindows/large (0.00s)\n"
       "FAIL\texample.com/limiter\t0.012s\n"
       "FAIL\n"},
      {"go test block with its ok line",
       "=== RUN   TestA\n--- PASS: TestA (0.00s)\nok  \texample.com/m\t0.004s\n",
       "[GO TEST] 1 passed, 0 failed (0.004s)\n"},
      // A paused test stays in its block, and a block that counted nothing writes no count.
      {"PAUSE at column 0 stays in the go block", "=== RUN   TestX\n=== PAUSE TestX\n--- SKIP: TestX\n",
       "=== RUN   TestX\n--- SKIP: TestX\n"},
      {"copied lines keep their CRLF", "plain\r\nrunning 1 test\r\n",
       "plain\r\n[TEST] Running 1 tests\n"
       "[TEST] 1 passed, 0 failed, 0 ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RustGoPlugin::apply_advanced_compression(c.in), c.out);
  }
}

// `go test -v` (go 1.19) of parallel subtests, a skipped subtest and a skipped test. The block
// once ended at each "=== PAUSE" line, writing an empty count for every paused subtest; it
// counted only the top-level results and dropped the reason a test was skipped.
TEST(RustGoPlugin, GoTestBlockCountsEveryResultAndKeepsSkips) {
  struct Case {
    std::string name, in, out;
  };
  const std::vector<Case> cases = {
      {"parallel subtests, skips",
       "=== RUN   TestTotal\n"
       "=== RUN   TestTotal/empty\n"
       "=== PAUSE TestTotal/empty\n"
       "=== RUN   TestTotal/one\n"
       "=== PAUSE TestTotal/one\n"
       "=== RUN   TestTotal/two\n"
       "=== PAUSE TestTotal/two\n"
       "=== CONT  TestTotal/empty\n"
       "=== CONT  TestTotal/two\n"
       "    cart_test.go:15: Total([3 4]) = 7, want 8\n"
       "=== CONT  TestTotal/one\n"
       "--- FAIL: TestTotal (0.00s)\n"
       "    --- PASS: TestTotal/empty (0.00s)\n"
       "    --- FAIL: TestTotal/two (0.00s)\n"
       "    --- PASS: TestTotal/one (0.00s)\n"
       "=== RUN   TestRemote\n"
       "=== RUN   TestRemote/local\n"
       "=== RUN   TestRemote/network\n"
       "    cart_test.go:24: needs SHOP_API_URL\n"
       "--- PASS: TestRemote (0.00s)\n"
       "    --- PASS: TestRemote/local (0.00s)\n"
       "    --- SKIP: TestRemote/network (0.00s)\n"
       "=== RUN   TestCache\n"
       "    cart_test.go:29: cache disabled in CI\n"
       "--- SKIP: TestCache (0.00s)\n"
       "FAIL\n"
       "FAIL\texample.com/shop\t0.012s\n"
       "FAIL\n",
       "[GO TEST] 4 passed, 2 failed\n"
       "=== RUN   TestTotal\n"
       "    cart_test.go:15: Total([3 4]) = 7, want 8\n"
       "--- FAIL: TestTotal (0.00s)\n"
       "    --- FAIL: TestTotal/two (0.00s)\n"
       "=== RUN   TestRemote\n"
       "    cart_test.go:24: needs SHOP_API_URL\n"
       "--- PASS: TestRemote (0.00s)\n"
       "    --- SKIP: TestRemote/network (0.00s)\n"
       "=== RUN   TestCache\n"
       "    cart_test.go:29: cache disabled in CI\n"
       "--- SKIP: TestCache (0.00s)\n"
       "FAIL\texample.com/shop\t0.012s\n"
       "FAIL\n"},
      // go 1.20 and later name the test whose output follows with "=== NAME".
      {"parallel top-level tests",
       "=== RUN   TestA\n=== PAUSE TestA\n=== RUN   TestB\n=== PAUSE TestB\n=== CONT  TestA\n"
       "=== NAME  TestB\n    b_test.go:7: got 2, want 3\n"
       "=== NAME  TestA\n    a_test.go:5: starting\n"
       "--- PASS: TestA (0.00s)\n--- FAIL: TestB (0.00s)\nFAIL\n",
       "[GO TEST] 1 passed, 1 failed\n=== RUN   TestB\n    b_test.go:7: got 2, want 3\n"
       "--- FAIL: TestB (0.00s)\n"},
      // A test the block ends in before its result stays with what it printed.
      {"a test cut short by a panic",
       "=== RUN   TestA\n--- PASS: TestA (0.00s)\n=== RUN   TestHang\n    h_test.go:3: waiting\n"
       "panic: test timed out after 1s\n",
       "[GO TEST] 1 passed, 0 failed\n=== RUN   TestHang\n    h_test.go:3: waiting\n"
       "panic: test timed out after 1s\n"},
      {"a line printed unindented ends the block, the test stays",
       "=== RUN   TestA\nhello from fmt\n--- PASS: TestA (0.00s)\n",
       "=== RUN   TestA\nhello from fmt\n--- PASS: TestA (0.00s)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RustGoPlugin::apply_advanced_compression(c.in), c.out);
  }
}

TEST(RustGoPlugin, LocationAndFrameLinesRoundTrip) {
  const RustGoPlugin plugin;
  PluginRun run;
  const std::string rust =
      "warning: unused import: `std::fs`\n"
      "  --> /home/dev/project/src/main.rs:2:5\n"
      "   |\n"
      "   |     ^^^ expected `i32`\n";
  const std::string packed = run.compress(plugin, rust);
  EXPECT_EQ(packed.find("/home/dev/project/src"), std::string::npos) << packed;
  EXPECT_NE(packed.find("  --> $P"), std::string::npos) << packed;
  EXPECT_NE(packed.find("/main.rs:2:5\n"), std::string::npos) << packed;
  // The gutter's markers go; the label it points with stays.
  EXPECT_EQ(packed.find("   |\n"), std::string::npos) << packed;
  EXPECT_EQ(packed.find("^^^"), std::string::npos) << packed;
  EXPECT_EQ(run.decompress(plugin, packed),
            "warning: unused import: `std::fs`\n"
            "  --> /home/dev/project/src/main.rs:2:5\n"
            "   | expected `i32`\n");

  // Frames keep their own indent (a tab from go, spaces pasted from elsewhere), so the way
  // back gives every line as it was.
  const std::string go = kGoPanic + "        /usr/local/go/src/runtime/panic.go:914 +0x21f\n";
  const std::string go_packed = run.compress(plugin, go);
  EXPECT_EQ(go_packed.find("/home/dev/projects"), std::string::npos) << go_packed;
  EXPECT_NE(go_packed.find("goroutine 1 [running]:\n"), std::string::npos);
  EXPECT_NE(go_packed.find("        $P"), std::string::npos) << go_packed;
  EXPECT_EQ(run.decompress(plugin, go_packed), go);

  // A short directory stays literal: the dictionary keeps values under 10 bytes as they are.
  EXPECT_EQ(run.compress(plugin, "warning: x\n --> src/lib.rs:7:18\n"), "warning: x\n --> src/lib.rs:7:18\n");
}

TEST(RustGoPlugin, WithoutDictionaryPathsStay) {
  const RustGoPlugin plugin;
  PluginRun run(false);
  EXPECT_EQ(run.compress(plugin, kGoPanic), kGoPanic);
}

TEST(RustGoPlugin, ErrorStatistics) {
  const RustGoPlugin plugin;
  PluginRun run;
  // Repeated codes are counted in front; every diagnostic stays with its location and labels.
  EXPECT_EQ(run.compress(plugin, kCargoBuildErrors),
            "[ERROR_STATS] error[E0308] occurred 2 times\n"
            "[CARGO] Compiling 1 crates (details suppressed)\n"
            "error[E0308]: mismatched types\n"
            " --> src/lib.rs:7:18\n"
            "7 |     let s: i32 = \"x\";\n"
            "  | expected `i32`, found `&str`\n"
            "  | expected due to this\n"
            "\n"
            "error[E0308]: mismatched types\n"
            " --> src/lib.rs:8:18\n"
            "8 |     let t: i32 = \"y\";\n"
            "  | expected `i32`, found `&str`\n"
            "  | expected due to this\n"
            "\n"
            "warning: unused variable: `unused`\n"
            " --> src/lib.rs:2:9\n"
            "2 |     let unused = 5;\n"
            "  | help: if this is intentional, prefix it with an underscore: `_unused`\n"
            "  = note: `#[warn(unused_variables)]` (part of `#[warn(unused)]`) on by default\n"
            "\n"
            "For more information about this error, try `rustc --explain E0308`.\n"
            "warning: `demo` (lib) generated 1 warning\n"
            "error: could not compile `demo` (lib) due to 2 previous errors; 1 warning emitted\n");

  // One diagnostic alone: no statistics, the rewritten text.
  const std::string one =
      "error[E0308]: mismatched types\n --> src/lib.rs:7:18\n  |\n7 |     let s: i32 = \"x\";\n";
  EXPECT_EQ(run.compress(plugin, one),
            "error[E0308]: mismatched types\n --> src/lib.rs:7:18\n7 |     let s: i32 = \"x\";\n");

  // Equal counts are written in order of first appearance, whatever the hash map's order.
  const std::string a = "error[E0425]: cannot find value\n";
  const std::string b = "error[E0308]: mismatched types\n";
  EXPECT_EQ(RustGoPlugin::extract_error_code_stats(a + b + a + b),
            "[ERROR_STATS] error[E0425] occurred 2 times; error[E0308] occurred 2 times\n");
  EXPECT_EQ(RustGoPlugin::extract_error_code_stats(b + a + b + a),
            "[ERROR_STATS] error[E0308] occurred 2 times; error[E0425] occurred 2 times\n");
  EXPECT_EQ(RustGoPlugin::extract_error_code_stats(a + b + b + a + b),
            "[ERROR_STATS] error[E0308] occurred 3 times; error[E0425] occurred 2 times\n");
}

// `cargo build` (rustc 1.9x) with two errors of one code and a third of another: the
// statistics line once stood for the whole log, so every location, message and the
// "cannot find function" error were gone.
TEST(RustGoPlugin, RepeatedErrorCodesKeepEveryDiagnostic) {
  const std::string log =
      "   Compiling rs v0.1.0 (/home/dev/rs)\n"
      "error[E0308]: mismatched types\n"
      " --> src/main.rs:2:5\n"
      "  |\n"
      "1 | fn parse(s: &str) -> i32 {\n"
      "  |                      --- expected `i32` because of return type\n"
      "2 |     s.len()\n"
      "  |     ^^^^^^^ expected `i32`, found `usize`\n"
      "  |\n"
      "help: you can convert a `usize` to an `i32` and panic if the converted value doesn't fit\n"
      "  |\n"
      "2 |     s.len().try_into().unwrap()\n"
      "  |            ++++++++++++++++++++\n"
      "\n"
      "error[E0308]: mismatched types\n"
      " --> src/main.rs:6:18\n"
      "  |\n"
      "6 |     let x: i32 = \"hello\";\n"
      "  |            ---   ^^^^^^^ expected `i32`, found `&str`\n"
      "  |            |\n"
      "  |            expected due to this\n"
      "\n"
      "error[E0425]: cannot find function `compute` in this scope\n"
      " --> src/main.rs:7:13\n"
      "  |\n"
      "7 |     let y = compute(3);\n"
      "  |             ^^^^^^^ not found in this scope\n"
      "\n"
      "Some errors have detailed explanations: E0308, E0425.\n"
      "For more information about an error, try `rustc --explain E0308`.\n"
      "error: could not compile `rs` (bin \"rs\") due to 3 previous errors\n";
  const RustGoPlugin plugin;
  PluginRun run;
  const std::string packed = run.decompress(plugin, run.compress(plugin, log));
  for (const std::string_view kept :
       {"[ERROR_STATS] error[E0308] occurred 2 times\n", "error[E0308]: mismatched types\n --> src/main.rs:2:5\n",
        "  | expected `i32`, found `usize`\n", "error[E0308]: mismatched types\n --> src/main.rs:6:18\n",
        "error[E0425]: cannot find function `compute` in this scope\n --> src/main.rs:7:13\n",
        "  | not found in this scope\n", "error: could not compile `rs` (bin \"rs\") due to 3 previous errors\n"}) {
    EXPECT_NE(packed.find(kept), std::string::npos) << kept << "\n" << packed;
  }
  EXPECT_LT(packed.size(), log.size());
}

TEST(RustGoPlugin, CargoTestFailureKeepsTheFailure) {
  const RustGoPlugin plugin;
  PluginRun run;
  const std::string packed = run.compress(plugin, kCargoTestFailure);
  // The block ends at the failure's stdout header, so its counts come from the test lines; the
  // result line further down is copied and still tells the exact counts.
  EXPECT_NE(packed.find("[TEST] Running 3 tests\n[TEST] 2 passed, 1 failed, 0 ignored (details below)\n"
                        "test tests::adds_wrong ... FAILED\n---- tests::adds_wrong stdout ----\n"),
            std::string::npos)
      << packed;
  EXPECT_NE(packed.find("assertion `left == right` failed\n"), std::string::npos);
  EXPECT_NE(packed.find("test result: FAILED."), std::string::npos);
  EXPECT_LT(packed.size(), kCargoTestFailure.size());
}

TEST(RustGoPlugin, UnchangedSliceComesBackAsItWas) {
  const RustGoPlugin plugin;
  PluginRun run;
  for (const std::string text :
       {"plain line\nlast line without end", "a\r\nb\r\n", "panic: boom\nexit status 2"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(run.compress(plugin, text), text);
  }
}

TEST(RustGoPlugin, RestoreTouchesOnlyItsOwnReferences) {
  const RustGoPlugin plugin;
  PluginRun run;
  // Text of other plugins and of no plugin: indented "name:digits" lines, CRLF, no final line
  // break. None of it changes.
  const std::vector<std::string> untouched = {
      "server:\n  port:8080\n  host: example.org\n",
      "    main.c:12\n",
      "config:\r\n  retries:3\r\n  $HOME:1\r\n",
      "  --> src/main.rs:2:5",
      "price $5\n\tcost:$12",
  };
  for (const std::string& text : untouched) {
    SCOPED_TRACE(text);
    EXPECT_EQ(run.decompress(plugin, text), text);
  }

  // Its own lines among them: only the file text changes, every other byte stays.
  const std::string packed = run.compress(plugin, kGoPanic);
  std::string crlf;
  for (char ch : packed) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  std::string expected;
  for (char ch : kGoPanic) {
    if (ch == '\n') expected += '\r';
    expected += ch;
  }
  const std::string around = "db:\r\n  port:5432\r\n";
  EXPECT_EQ(run.decompress(plugin, around + crlf + "  port:6379"), around + expected + "  port:6379");
}

// The byte test turns a line down from its first bytes before the progress pattern runs; on a
// line alone it must still answer as the pattern does on the line with its end trimmed (the
// harness writes progress from the first column: an indented line is not progress).
TEST(RustGoPlugin, ProgressByteTestAnswersAsThePattern) {
  const RustGoPlugin plugin;
  const std::vector<std::string> lines = {
      "....F...", ".....i.. 40/40", "  ..F.  \t 12/40", "\t.", "use", "use the cache", "    see below",
      "    session 1/2", "fuse 3/4 x", "sss  9/10", "..ee  \t", ". 1/", ".x", "i\v1/2", "\v....", "\xE3\x80\x80....",
      ".... \xE3\x80\x80 3/4", "....\xC2\xA0", "  SUEF 100/100  ", "", "   ", "render: simplify", "7/7", "    session", "see", "..x", "..\xC3\xA9", "\t..e\xE2\x80\x83",
      "fi", "\tfi", "FFF", "iii 3/3", "\t      U.", "  .....", "U.  "};
  std::size_t claims = 0;
  for (const std::string& line : lines) {
    // The pattern's lines that hold a passed test's dot or a count: "fi", "see" are words.
    const std::string_view trimmed = vantrel::unicode::trim_end(line);
    const bool expected = vantrel::plugins::dot_progress_re().is_match(trimmed) &&
                          trimmed.find_first_of("./") != std::string_view::npos;
    claims += expected ? 1 : 0;
    EXPECT_EQ(plugin.may_claim_without_words(line), expected) << line;
    EXPECT_EQ(plugin.may_claim_without_words("note\n" + line + "\n"), expected) << line;
  }
  EXPECT_GT(claims, 4u);  // the table reaches both answers
}
