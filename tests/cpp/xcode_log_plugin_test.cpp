/*
 * Tests the xcode_log plugin: its identity, when it takes a slice as an xcodebuild log, how build
 * steps, indented commands, cd lines and response files become "$XC|" records that decompress to
 * the exact input, which lines stay as they are because they would not come back, how runs of the
 * same probe command shrink to a counter, and how decompress treats records written by hand. Each
 * test makes its own plugin. PluginRun carries the state shared by a compress call and the
 * decompress call that reverses it, so both calls in a case go through the same run object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "plugins/xcode_log_plugin/xcode_log_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::plugins::XcodeLogPlugin;

namespace {

// An xcodebuild run (Xcode 15) whose compile step fails; written after real logs, as no Xcode
// is installed here.
const std::string kFailingBuild =
    "Command line invocation:\n"
    "    /Applications/Xcode.app/Contents/Developer/usr/bin/xcodebuild -project Demo.xcodeproj -scheme Demo "
    "build\n"
    "\n"
    "ProcessInfoPlistFile "
    "/Users/dev/Library/Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/Products/"
    "Debug/Demo.app/Contents/Info.plist /Users/dev/src/Demo/Demo/Info.plist (in target 'Demo' from project "
    "'Demo')\n"
    "    cd /Users/dev/src/Demo\n"
    "    builtin-infoPlistUtility /Users/dev/src/Demo/Demo/Info.plist -producttype "
    "com.apple.product-type.application\n"
    "\n"
    "CompileC "
    "/Users/dev/Library/Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/Intermediates.noindex/"
    "Demo.build/Debug/Demo.build/Objects-normal/arm64/AppDelegate.o /Users/dev/src/Demo/Demo/AppDelegate.m "
    "normal "
    "arm64 objective-c com.apple.compilers.llvm.clang.1_0.compiler (in target 'Demo' from project 'Demo')\n"
    "    cd /Users/dev/src/Demo\n"
    "    /Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/clang -x "
    "objective-c "
    "-target arm64-apple-macos13.0 -fobjc-arc -c /Users/dev/src/Demo/Demo/AppDelegate.m -o "
    "/Users/dev/Library/"
    "Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/Intermediates.noindex/Demo.build/Debug/"
    "Demo.build/"
    "Objects-normal/arm64/AppDelegate.o\n"
    "/Users/dev/src/Demo/Demo/AppDelegate.m:12:5: error: use of undeclared identifier 'foo'\n"
    "    foo();\n"
    "    ^\n"
    "1 error generated.\n"
    "\n"
    "** BUILD FAILED **\n"
    "\n"
    "\n"
    "The following build commands failed:\n"
    "\tCompileC "
    "/Users/dev/Library/Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/Intermediates.noindex/"
    "Demo.build/Debug/Demo.build/Objects-normal/arm64/AppDelegate.o /Users/dev/src/Demo/Demo/AppDelegate.m "
    "normal "
    "arm64 objective-c com.apple.compilers.llvm.clang.1_0.compiler (in target 'Demo' from project 'Demo')\n"
    "(1 failure)\n";

// Joins n copies of line; an n of zero or less gives an empty string.
std::string repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

}  // namespace

TEST(XcodeLogPlugin, Identity) {
  const XcodeLogPlugin plugin;
  EXPECT_EQ(plugin.name(), "xcode_log");
  EXPECT_EQ(plugin.priority(), 195);
  // The plugin names smart_path as the plugin to run after it.
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string>{"smart_path"});
  // Only the DerivedData folder name, project plus suffix, is replaced; the path before and after
  // it is kept.
  EXPECT_EQ(
      plugin.normalize("/Users/dev/Library/Developer/Xcode/DerivedData/Demo-bqzxkarhwsnvfecgmtyl/Build/x"),
      "/Users/dev/Library/Developer/Xcode/DerivedData/[PROJECT]/Build/x");
}

// A few lines that open a step, like "Linking", give a low score; a build step with its "(in
// target ... from project ...)" tail, an action's closing line or a Test Suite line gives 0.9.
TEST(XcodeLogPlugin, Detect) {
  const XcodeLogPlugin plugin;
  const std::string counting = "Linking Demo\n";
  const std::string other = "plain text line\n";
  // A build step that the detector counts: step name, arguments, then the full target and project
  // tail, starting at column zero.
  const std::string kStep = "CompileSwift normal arm64 /src/App/a.swift (in target 'App' from project 'App')\n";
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // Confidence is the share of counted lines: 2 of 10 gives 0.2 and matches, 1 of 10 gives 0.1 and
  // does not, so a match needs more than 0.1. When the counted lines come after 20 other lines,
  // the expected score is 0.0.
  const std::vector<Case> cases = {
      {repeat(counting, 2) + repeat(other, 8), true, 0.2f},
      {repeat(counting, 1) + repeat(other, 9), false, 0.1f},
      {repeat(other, 20) + repeat(counting, 10), false, 0.0f},
      // Two build steps anywhere make the slice a build log, however long its opening.
      {kFailingBuild, true, 0.9f},
      {repeat(other, 30) + repeat(kStep, 2), true, 0.9f},
      {repeat(other, 30) + kStep, false, 0.0f},
      {repeat(other, 30) + repeat("\t" + kStep, 2), false, 0.0f},
      {repeat(other, 30) + repeat("CompileSwift normal arm64 a.swift (in target 'App')\n", 2), false, 0.0f},
      {"", false, 0.0f},
      // A step's command is indented under it; a tool path opening a line is no build step.
      {repeat("    /usr/bin/touch -c /Users/dev/build/Products/Demo.app\n", 2) + repeat(other, 8), true, 0.2f},
      {repeat("/usr/bin/gcc - priority 20\n", 2) + repeat(other, 8), false, 0.0f},
      // An action's closing line and XCTest's report lines are xcodebuild's own, wherever they stand.
      {repeat(other, 30) + "** BUILD FAILED **\n", true, 0.9f},
      {repeat(other, 30) + "** TEST SUCCEEDED **\n", true, 0.9f},
      {repeat(other, 30) + "Test Suite 'All tests' started at 2024-03-12 10:31:04.218.\n"
                           "Test Case '-[AppTests.CartTests testTotal]' passed (0.002 seconds).\n",
       true, 0.9f},
      {repeat(other, 30) + "Test Case '-[AppTests.CartTests testTotal]' passed (0.002 seconds).\n", false, 0.0f},
      {repeat(other, 30) + "** BUILD FAILED ** see above\n", false, 0.0f},
      {repeat(other, 30) + "** IMPORTANT **\n", false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    // Confidence is checked for unmatched cases too, so a miss must still report the exact score.
    EXPECT_FLOAT_EQ(confidence, c.confidence);
  }
}

// Each kind of line must pack into a record of the expected shape and then unpack to the same
// bytes, line ends included.
TEST(XcodeLogPlugin, RecordsRoundTrip) {
  const XcodeLogPlugin plugin;
  struct Case {
    std::string name, line, record_start;
  };
  // The leading number in B, CD and RF records is the indent width in spaces: 4 for four spaces, 2
  // for the response file line.
  const std::vector<Case> cases = {
      {"build step with source",
       "CpResource /Users/dev/build/Demo.app/Contents/Resources/a.png /Users/dev/src/Demo/a.png (in target "
       "'Demo' "
       "from project 'Demo')\n",
       "$XC|C|CpResource|$P"},
      {"build step without source",
       "CodeSign /Users/dev/build/Products/Demo.app (in target 'Demo' from project 'Demo')\n",
       "$XC|C|CodeSign|$P"},
      {"tool with four spaces", "    /usr/bin/touch -c /Users/dev/build/Products/Demo.app\n",
       "$XC|B|4|/usr/bin/touch|$M"},
      {"cd with indent", "    cd /Users/dev/src/Demo\n", "$XC|CD|4|$P"},
      {"response file", "  Using response file: /Users/dev/build/Objects-normal/arm64/Demo.resp\n",
       "$XC|RF|2|$P"},
      {"CRLF and no final line break", "    cd /Users/dev/src/Demo\r\nplain\r\n    cd /Users/dev/src/Other",
       "$XC|CD|4|$P"},
      {"the real log", kFailingBuild, "Command line invocation:\n$XC|B|4|$P"},
  };
  // A new PluginRun per case keeps one case's state out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginRun run;
    // Only the start of the packed text is checked, so what follows the record prefix is not
    // pinned.
    const std::string packed = run.compress(plugin, c.line);
    EXPECT_TRUE(packed.starts_with(c.record_start)) << packed;
    // The whole line must come back, so CRLF endings and a missing final line break have to
    // survive the round trip.
    EXPECT_EQ(run.decompress(plugin, packed), c.line);
  }
}

// A line is packed only when decompress would rebuild it byte for byte; any other line passes
// through as it is.
TEST(XcodeLogPlugin, LinesThatWouldNotComeBackStay) {
  const XcodeLogPlugin plugin;
  PluginRun run;
  const std::vector<std::string> kept = {
      // Three arguments before "(in target": not a build step.
      "CompileC /Users/dev/build/a.o /Users/dev/src/a.m normal (in target 'Demo' from project 'Demo')\n",
      // A doubled space, a tab indent, a tab between tool and arguments.
      "CodeSign  /Users/dev/build/Products/Demo.app (in target 'Demo' from project 'Demo')\n",
      "\tcd /Users/dev/src/Demo\n",
      "    /usr/bin/touch\t-c /Users/dev/build/Products/Demo.app\n",
      // "cd cd dir" and a trailing blank would come back without them.
      "    cd cd /Users/dev/src/Demo\n",
      "    cd /Users/dev/src/Demo \n",
      // A "|" in a field before the last would shift the fields on the way back.
      "CodeSign /Users/dev/build/Pro|ducts/Demo.app (in target 'Demo' from project 'Demo')\n",
      "    /usr/bin/to|uch -c /Users/dev/build/Products/Demo.app\n",
  };
  // One run is used for every kept line; none of them may change.
  for (const std::string& line : kept) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run.compress(plugin, line), line);
  }
  // "|" in the last field is fine: it keeps the rest of the record.
  const std::string piped = "    /usr/bin/env sh -c 'ls /Users/dev/build | wc -l'\n";
  // The "|" here falls in the last field, which takes the rest of the record, so this line may be
  // packed.
  const std::string packed = run.compress(plugin, piped);
  EXPECT_TRUE(packed.starts_with("$XC|B|4|/usr/bin/env|")) << packed;
  EXPECT_EQ(run.decompress(plugin, packed), piped);
}

// Identical probe command lines in a row become one record that holds the number of copies.
TEST(XcodeLogPlugin, ProbeRunsBecomeOneCounter) {
  const XcodeLogPlugin plugin;
  PluginRun run;
  const std::string probe =
      "/Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/clang -v -E "
      "-dM "
      "-isysroot "
      "/Applications/Xcode.app/Contents/Developer/Platforms/MacOSX.platform/Developer/SDKs/MacOSX14.2.sdk "
      "-x objective-c -c /dev/null\n";
  // Three copies of the probe between two plain lines.
  const std::string packed = run.compress(plugin, "start\n" + repeat(probe, 3) + "end\n");
  // The surrounding lines stay in place and the counter reads x3.
  EXPECT_EQ(packed, "start\n$XC|PROBE|x3\nend\n");
  // Decompress does not expand the counter: the packed text comes back as it is.
  EXPECT_EQ(run.decompress(plugin, packed), packed);
}

// Decompress is called with an empty Dictionary, so these records are read only by the plugin's
// own rules.
TEST(XcodeLogPlugin, DecompressHandWrittenRecords) {
  const XcodeLogPlugin plugin;
  const Dictionary dict;
  struct Case {
    std::string in, out;
  };
  // The indent field is read as a number with at most one leading plus; text that is not a number
  // gives no indent. Widths up to 4096 are used, so "4096" gives 4096 spaces, while 4097 or
  // 99999999999999 leave the record as it is. A width that does not fit 64 bits is dropped and the
  // rest still decodes to "a b". A C record with too few fields stays as it is. An empty source
  // field is left out, and "|" inside the last field is kept, as is the CRLF ending.
  const std::vector<Case> cases = {
      {"$XC|CD|abc|/src\n", "cd /src\n"},                            // no number: no indent
      {"$XC|CD|+2|/src\n", "  cd /src\n"},                           // one leading plus allowed
      {"$XC|B|99999999999999|a|b\n", "$XC|B|99999999999999|a|b\n"},  // would ask for petabytes
      {"$XC|RF|4097|/x\n", "$XC|RF|4097|/x\n"},
      {"$XC|CD|4096|/x", std::string(4096, ' ') + "cd /x"},
      {"$XC|B|99999999999999999999999|a|b\n", "a b\n"},  // does not fit 64 bits: no indent
      {"$XC|C|CodeSign|/a|\n", "$XC|C|CodeSign|/a|\n"},  // too few fields
      {"$XC|C|Ld|/out||(in target 'x' | y)\r\n", "Ld /out (in target 'x' | y)\r\n"},
      {"$XC|PROBE|x3\n", "$XC|PROBE|x3\n"},
      {"plain\n  port:8080", "plain\n  port:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Every case checks the output whole, so text around a record, like the plain lines, must pass
    // through untouched.
    EXPECT_EQ(plugin.decompress(c.in, dict), c.out);
  }
}
