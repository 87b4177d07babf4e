/*
 * Tests MavenPlugin in two ways: whole build logs go through PluginRun's compress and decompress,
 * and its section helpers run directly on line vectors from index 0. The sample constants imitate
 * real Maven output: downloads, a javac error with Maven's repeated report, and passing and
 * failing surefire runs. The whole-log tests look for exact output lines with has_line, so wording
 * and spacing matter. The helper tests check both the rewritten text and the consumed count, which
 * tells the plugin's line loop where to carry on. pad_to builds texts around the size at which
 * compress starts to act.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utils/lines.hpp"
#include "plugins/maven_plugin/maven_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::plugins::MavenPlugin;
namespace maven = vantrel::plugins::maven;

namespace {

// Hand-written after `mvn package` (no Maven on this machine): downloads, a compile error and
// Maven's repeated report of it.
const std::string kCompileError =
    "[INFO] Scanning for projects...\n"
    "[INFO] \n"
    "[INFO] -------------------------< com.example:demo >--------------------------\n"
    "[INFO] Building demo 1.0-SNAPSHOT\n"
    "[INFO]   from pom.xml\n"
    "[INFO] --------------------------------[ jar ]---------------------------------\n"
    "Downloading from central: https://repo.maven.apache.org/maven2/org/apache/commons/commons-lang3/3.14.0/"
    "commons-lang3-3.14.0.pom\n"
    "Downloaded from central: https://repo.maven.apache.org/maven2/org/apache/commons/commons-lang3/3.14.0/"
    "commons-lang3-3.14.0.pom (31 kB at 210 kB/s)\n"
    "Downloading from central: https://repo.maven.apache.org/maven2/org/apache/commons/commons-lang3/3.14.0/"
    "commons-lang3-3.14.0.jar\n"
    "Downloaded from central: https://repo.maven.apache.org/maven2/org/apache/commons/commons-lang3/3.14.0/"
    "commons-lang3-3.14.0.jar (658 kB at 2.1 MB/s)\n"
    "[INFO] \n"
    "[INFO] --- resources:3.3.1:resources (default-resources) @ demo ---\n"
    "[INFO] Copying 1 resource from src/main/resources to target/classes\n"
    "[INFO] --- compiler:3.11.0:compile (default-compile) @ demo ---\n"
    "[INFO] Changes detected - recompiling the module! :source\n"
    "[INFO] Compiling 3 source files with javac [debug target 17] to target/classes\n"
    "[INFO] -------------------------------------------------------------\n"
    "[ERROR] COMPILATION ERROR : \n"
    "[INFO] -------------------------------------------------------------\n"
    "[ERROR] /home/dev/demo/src/main/java/com/example/App.java:[12,27] cannot find symbol\n"
    "  symbol:   variable undefinedVar\n"
    "  location: class com.example.App\n"
    "[INFO] 1 error\n"
    "[INFO] -------------------------------------------------------------\n"
    "[INFO] ------------------------------------------------------------------------\n"
    "[INFO] BUILD FAILURE\n"
    "[INFO] ------------------------------------------------------------------------\n"
    "[INFO] Total time:  1.912 s\n"
    "[INFO] Finished at: 2024-05-14T09:12:44+02:00\n"
    "[INFO] ------------------------------------------------------------------------\n"
    "[ERROR] Failed to execute goal org.apache.maven.plugins:maven-compiler-plugin:3.11.0:compile "
    "(default-compile) on project demo: Compilation failure\n"
    "[ERROR] /home/dev/demo/src/main/java/com/example/App.java:[12,27] cannot find symbol\n"
    "[ERROR]   symbol:   variable undefinedVar\n"
    "[ERROR]   location: class com.example.App\n"
    "[ERROR] -> [Help 1]\n";

// A passing surefire section, then the build result.
const std::string kTestsPass =
    "[INFO] Building demo 1.0-SNAPSHOT\n"
    "[INFO] --- surefire:3.2.5:test (default-test) @ demo ---\n"
    "[INFO] \n"
    "[INFO] -------------------------------------------------------\n"
    "[INFO]  T E S T S\n"
    "[INFO] -------------------------------------------------------\n"
    "[INFO] Running com.example.AppTest\n"
    "[INFO] Tests run: 3, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0.042 s -- in "
    "com.example.AppTest\n"
    "[INFO] Running com.example.CalcTest\n"
    "[INFO] Tests run: 4, Failures: 0, Errors: 0, Skipped: 1, Time elapsed: 0.011 s -- in "
    "com.example.CalcTest\n"
    "[INFO] \n"
    "[INFO] Results:\n"
    "[INFO] \n"
    "[INFO] Tests run: 7, Failures: 0, Errors: 0, Skipped: 1\n"
    "[INFO] \n"
    "[INFO] ------------------------------------------------------------------------\n"
    "[INFO] BUILD SUCCESS\n"
    "[INFO] ------------------------------------------------------------------------\n"
    "[INFO] Total time:  3.274 s\n";

// A surefire run with a failing test (surefire 3 prints the failing class's totals at ERROR).
const std::string kTestsFail =
    "[INFO] Building demo 1.0-SNAPSHOT\n"
    "[INFO] -------------------------------------------------------\n"
    "[INFO]  T E S T S\n"
    "[INFO] -------------------------------------------------------\n"
    "[INFO] Running com.example.CalcTest\n"
    "[ERROR] Tests run: 3, Failures: 1, Errors: 0, Skipped: 0, Time elapsed: 0.045 s <<< FAILURE! -- in "
    "com.example.CalcTest\n"
    "[ERROR] com.example.CalcTest.divides -- Time elapsed: 0.005 s <<< FAILURE!\n"
    "org.opentest4j.AssertionFailedError: expected: <2> but was: <3>\n"
    "\tat org.junit.jupiter.api.AssertEquals.assertEquals(AssertEquals.java:150)\n"
    "\tat com.example.CalcTest.divides(CalcTest.java:20)\n"
    "\n"
    "[INFO] \n"
    "[INFO] Results:\n"
    "[INFO] \n"
    "[ERROR] Failures: \n"
    "[ERROR]   CalcTest.divides:20 expected: <2> but was: <3>\n"
    "[INFO] \n"
    "[ERROR] Tests run: 3, Failures: 1, Errors: 0, Skipped: 0\n"
    "[INFO] \n"
    "[INFO] ------------------------------------------------------------------------\n"
    "[INFO] BUILD FAILURE\n"
    "[INFO] ------------------------------------------------------------------------\n"
    "[ERROR] Failed to execute goal org.apache.maven.plugins:maven-surefire-plugin:3.2.5:test (default-test) "
    "on "
    "project demo: There are test failures.\n";

// Appends whole 41-byte padding lines until the text reaches size, so the result can pass size by
// up to 40 bytes; callers cut it with substr or resize when they need an exact length.
std::string pad_to(std::string text, std::size_t size) {
  while (text.size() < size) text += "[INFO] padding line for the minimum size\n";
  return text;
}

// Compares whole lines from split_lines, so a line that only contains the wanted text, or has
// extra trailing blanks, does not count.
bool has_line(const std::string& text, std::string_view line) {
  for (std::string_view l : vantrel::split_lines(text)) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace

TEST(MavenPlugin, Identity) {
  const MavenPlugin plugin;
  EXPECT_EQ(plugin.name(), "maven");
  EXPECT_EQ(plugin.priority(), 210);
  EXPECT_TRUE(plugin.next_plugins().empty());
}

// Each row pairs a slice with whether it should match and the score it should get. The samples
// include lines only Maven writes, a bare download line, and other loggers' bracketed level words.
TEST(MavenPlugin, Detect) {
  const std::string javadoc = "[2024-05-14T09:12:44.123Z] Generating /site/apidocs/com/example/App.html...\n";
  const std::string download = "Downloading from central: https://repo.maven.apache.org/maven2/a/b.pom";
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // One line that names a build scores 0.5, and a javadoc or download line scores 0.6; a slice
  // with both reaches 1.0. Level-word lines on their own, indented, or with no space after the
  // bracket do not match.
  const std::vector<Case> cases = {
      {"[INFO] Building demo 1.0\n", true, 0.5f},
      {"Reading settings from pom.xml\n", true, 0.5f},
      {javadoc, true, 0.6f},
      {download, true, 0.6f},
      // The download pattern holds only when the whole slice is one download line.
      {download + "\n", false, 0.0f},
      {"[INFO] Building demo 1.0\n" + javadoc, true, 1.0f},
      {"[INFO] Scanning for projects...\n", false, 0.0f},
      // A slice of a build cut at its "[INFO] " blank lines: mostly Maven's own level lines.
      {"[INFO] --- maven-surefire-plugin:3.2.2:test ---\n[INFO] Running com.example.AppTest\n"
       "[ERROR] Tests run: 3, Failures: 1\n[INFO]\n",
       true, 0.6f},
      {"[INFO] a\n[WARNING] b\nplain\nplain\nplain\nplain\n[ERROR] c\n", false, 0.0f},
      {"[INFO] Building shop-parent 2.1.0-SNAPSHOT                                [1/4]\n", true, 0.5f},
      {"[INFO] Building Apache Commons Lang 3.12.0\n", true, 0.5f},
      {"[INFO] Building jar: /src/demo/target/demo-1.0.jar\n", true, 0.5f},
      // Any logger brackets its level words: a Python program's log, a site generator's. Without
      // a line only Maven writes they are no build.
      {"[INFO] Building site from content/ into public/ (16 pages)\n[DEBUG] Rendering index.md\n"
       "[INFO] Wrote public/index.html\n[WARNING] docs/config.md: link does not resolve\n"
       "[ERROR] Build finished with 1 error and 1 warning in 0.84 s\n",
       false, 0.0f},
      {"[INFO] Building the index\n", false, 0.0f},
      {"[INFO] worker started\n[WARNING] queue is slow\n[ERROR] job 12 failed\n", false, 0.0f},
      {"[INFO] ------------------------------------------------------------------------\n"
       "[INFO] Nothing to compile - all classes are up to date\n[INFO]\n",
       true, 0.6f},
      {"[INFO] com.example:demo:jar:1.0\n[INFO] +- junit:junit:jar:4.13.2:test\n"
       "[INFO] \\- org.slf4j:slf4j-api:jar:2.0.9:compile\n",
       true, 0.6f},
      {"[INFO] ---- starting ----\n[INFO] a\n[INFO] b\n", false, 0.0f},
      {"[INFO]x\n[INFO]y\n[INFO]z\n", false, 0.0f},
      {"  [INFO] a\n  [INFO] b\n  [INFO] c\n", false, 0.0f},
      {"", false, 0.0f},
  };
  const MavenPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    // The score is checked only for matches, so the 0.0f on rows that do not match is never
    // compared.
    if (matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence);
    }
  }
}

// Below 200 bytes compress gives the slice back byte for byte; at exactly 200 the separator line
// is removed.
TEST(MavenPlugin, ShortSlicesComeBackUntouched) {
  const MavenPlugin plugin;
  PluginRun run;
  // The text is padded past 250 bytes and then cut to 199, one byte under the size at which the
  // loop runs; the cut can end in the middle of a padding line.
  const std::string short_text = pad_to("[INFO] ------------------------------\n", 250).substr(0, 199);
  ASSERT_EQ(short_text.size(), 199u);
  EXPECT_EQ(run.compress(plugin, short_text), short_text);
  // At 200 bytes the line loop runs and drops the separator.
  std::string long_text = "[INFO] ------------------------------\n" + pad_to("", 162);
  // pad_to("", 162) gives four lines, 164 bytes, so together with the separator the text passes
  // 200, and resize trims it to exactly 200.
  long_text.resize(200);
  EXPECT_EQ(run.compress(plugin, long_text).find("------"), std::string::npos);
}

TEST(MavenPlugin, CompileErrorStaysReadable) {
  const MavenPlugin plugin;
  PluginRun run;
  const std::string out = run.compress(plugin, kCompileError);
  // The four Downloading and Downloaded lines fold into one line that gives their count.
  EXPECT_TRUE(has_line(out, "[MAVEN] Resolving 4 dependencies (details suppressed)")) << out;
  EXPECT_TRUE(has_line(out, "[ERROR] COMPILATION ERROR : ")) << out;
  // The javac position "[12,27]" turns into ":12:27" after the path, and the message moves in
  // front of it.
  EXPECT_TRUE(has_line(
      out, "[JAVAC] Error: cannot find symbol in /home/dev/demo/src/main/java/com/example/App.java:12:27"))
      << out;
  // The two indented detail lines under the first report join into one line. The
  // "[ERROR]"-prefixed copies in Maven's repeated report below stay line by line.
  EXPECT_TRUE(has_line(out, "  symbol:   variable undefinedVar location: class com.example.App")) << out;
  EXPECT_TRUE(has_line(out, "[ERROR]   symbol:   variable undefinedVar")) << out;
  EXPECT_TRUE(has_line(out, "[ERROR] -> [Help 1]")) << out;
  // The summary goes last: 3 comes from "Compiling 3 source files" and the time from "Total time".
  EXPECT_TRUE(out.ends_with("[MAVEN] BUILD FAILURE: 3 classes compiled (1.912 s)\n")) << out;
  EXPECT_LT(out.size(), kCompileError.size());
  // The output holds no dictionary references, so decompress returns it exactly as compressed.
  EXPECT_EQ(run.decompress(plugin, out), out);
}

TEST(MavenPlugin, SurefireSections) {
  const MavenPlugin plugin;
  PluginRun run;
  const std::string pass = run.compress(plugin, kTestsPass);
  // With every class passing, the Results totals become one "[JUNIT]" line, and the per-class
  // "Running" lines are removed.
  EXPECT_TRUE(has_line(pass, "[JUNIT] Tests run: 7, Failures: 0, Errors: 0, Skipped: 1")) << pass;
  EXPECT_TRUE(pass.ends_with("[MAVEN] BUILD SUCCESS, 7 tests (0 failed) (3.274 s)\n")) << pass;
  EXPECT_EQ(pass.find("Running com.example"), std::string::npos) << pass;

  // Failing totals carry "[ERROR]": the section gives no "[JUNIT]" line and every line of the
  // failure stays for the reader.
  const std::string fail = run.compress(plugin, kTestsFail);
  EXPECT_EQ(fail.find("[JUNIT]"), std::string::npos) << fail;
  for (const char* line :
       {"[INFO]  T E S T S", "[ERROR] com.example.CalcTest.divides -- Time elapsed: 0.005 s <<< FAILURE!",
        "[ERROR]   CalcTest.divides:20 expected: <2> but was: <3>", "[INFO] BUILD FAILURE"}) {
    EXPECT_TRUE(has_line(fail, line)) << line << "\n" << fail;
  }
  // This summary names no tests and no time. The only totals after "Results:" carry "[ERROR]", and
  // this log has no "Total time" line.
  EXPECT_TRUE(fail.ends_with("[MAVEN] BUILD FAILURE\n")) << fail;
}

TEST(MavenPlugin, SectionWithAFailingClassStaysAsWritten) {
  // One class passes (its totals at INFO), one fails (at ERROR): a "[JUNIT]" line built from the
  // passing class alone would say "Failures: 0".
  const std::string log =
      "[INFO] Building demo 1.0-SNAPSHOT\n"
      "[INFO]  T E S T S\n"
      "[INFO] Running com.example.AppTest\n"
      "[INFO] Tests run: 2, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0.03 s -- in "
      "com.example.AppTest\n"
      "[INFO] Running com.example.CalcTest\n"
      "[ERROR] Tests run: 3, Failures: 1, Errors: 0, Skipped: 0, Time elapsed: 0.045 s <<< FAILURE! -- in "
      "com.example.CalcTest\n"
      "[ERROR] com.example.CalcTest.divides -- Time elapsed: 0.005 s <<< FAILURE!\n"
      "org.opentest4j.AssertionFailedError: expected: <2> but was: <3>\n"
      "\n"
      "[INFO] Results:\n"
      "[ERROR] Failures: \n"
      "[ERROR]   CalcTest.divides:20 expected: <2> but was: <3>\n"
      "[ERROR] Tests run: 5, Failures: 1, Errors: 0, Skipped: 0\n"
      "[INFO] BUILD FAILURE\n";
  PluginRun run;
  // Both class totals, and the overall totals at ERROR, must survive as written.
  const std::string out = run.compress(MavenPlugin(), log);
  EXPECT_EQ(out.find("[JUNIT]"), std::string::npos) << out;
  for (const char* line :
       {"[ERROR] Tests run: 3, Failures: 1, Errors: 0, Skipped: 0, Time elapsed: 0.045 s <<< "
        "FAILURE! -- in com.example.CalcTest",
        "[ERROR] com.example.CalcTest.divides -- Time elapsed: 0.005 s <<< FAILURE!",
        "[ERROR] Tests run: 5, Failures: 1, Errors: 0, Skipped: 0"}) {
    EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
  }
}

TEST(MavenPlugin, JunitFailureListIsDeduplicated) {
  const std::vector<std::string_view> lines = {
      "[INFO]  T E S T S",
      "[INFO] Running com.example.AppTest",
      "[INFO] Tests run: 2, Failures: 1, Errors: 0, Skipped: 0",
      "[ERROR] AppTest.testAdd  Time elapsed: 0.01 s  <<< FAILURE!",
      "[INFO] Results:",
      "[ERROR] Failures: ",
      "[ERROR]   AppTest.testAdd:20 expected: <3> but was: <4>",
      "[ERROR] Failures: ",
      "[INFO]   [ERROR]   AppTest.testAdd:20 expected: <3> but was: <4>",
      "",
      "after the section",
  };
  // The failure list stops at the blank line at index 9, so ten lines are consumed. The second
  // "Failures:" header and the copy of the result behind "[INFO]   " add no second entry.
  const maven::Section s = maven::compress_junit_output(lines, 0);
  // The blank line ends the list and is consumed; the line after it is left to the loop.
  EXPECT_EQ(s.consumed, 10u);
  // The totals come from the Tests run line before "Results:". Each failure keeps its text up to "
  // <<< FAILURE!", and the entries are joined by ", ".
  EXPECT_EQ(s.text,
            "[JUNIT] Tests run: 2, Failures: 1, Errors: 0, Skipped: 0\n"
            "[JUNIT] Failed tests: [ERROR] AppTest.testAdd  Time elapsed: 0.01 s, "
            "[ERROR]   AppTest.testAdd:20 expected: <3> but was: <4>\n");
}

// Each of the twelve warnings has a detail line under it; the detail lines disappear from the
// output.
TEST(MavenPlugin, WarningGroupsKeepFirstAppearanceOrder) {
  // Many distinct messages: a hash-map order would shuffle them.
  std::vector<std::string> owned;
  for (int i = 0; i < 12; ++i) {
    owned.push_back("[WARNING] /src/main/java/p/C" + std::to_string(i) + ".java:[" + std::to_string(i + 1) +
                    ",5] message number " + std::to_string(i));
    owned.push_back("  detail under warning " + std::to_string(i));
  }
  // These two repeat the text of warning 3 at other files. They join its group and show up only as
  // the count "(2 similar warnings suppressed)" on the first one.
  owned.push_back("[WARNING] /src/main/java/p/Z.java:[9,1] message number 3");
  owned.push_back("[WARNING] /src/main/java/p/Y.java:[8,1] message number 3");
  owned.push_back("[INFO] 14 warnings");
  owned.push_back("[WARNING] 14 warnings");
  std::vector<std::string_view> lines(owned.begin(), owned.end());
  const maven::Section s = maven::compress_javac_warnings(lines, 0);
  // "[INFO] 14 warnings" is consumed with the warnings. The final "[WARNING] 14 warnings" is left,
  // so consumed is one short of the line count.
  EXPECT_EQ(s.consumed, lines.size() - 1);
  std::string expected;
  for (int i = 0; i < 12; ++i) {
    // For example, i = 0 gives "[JAVAC] Warning: message number 0 in
    // /src/main/java/p/C0.java:1:5", with the message before "in" and the bracketed position
    // rewritten as ":line:column".
    expected += "[JAVAC] Warning: message number " + std::to_string(i) + " in /src/main/java/p/C" +
                std::to_string(i) + ".java:" + std::to_string(i + 1) + ":5";
    if (i == 3) expected += " (2 similar warnings suppressed)";
    expected += "\n";
  }
  EXPECT_EQ(s.text, expected);
  // A "[WARNING]" line about a position that the pattern does not read declines the handler.
  const std::vector<std::string_view> odd = {"[WARNING]no-space.java:[1,1] x", "plain"};
  // With no space after "[WARNING]", nothing is consumed, which leaves the lines to the plugin's
  // other steps.
  EXPECT_EQ(maven::compress_javac_warnings(odd, 0).consumed, 0u);
}

TEST(MavenPlugin, ErrorBlocks) {
  struct Case {
    std::vector<std::string_view> lines;
    std::size_t consumed;
    std::string text;
  };
  // Lines indented by exactly two spaces are details and join the error's second line. The
  // following "[INFO] 1 error" is consumed but the "COMPILATION ERROR" header is not. A Windows
  // path keeps its backslashes. A line with no path before the bracketed position consumes nothing
  // and gives empty text.
  const std::vector<Case> cases = {
      {{"[ERROR] /a/B.java:[3,9] ';' expected", "  detail one", "  detail two", "after"},
       3,
       "[JAVAC] Error: ';' expected in /a/B.java:3:9\n  detail one detail two\n"},
      // One blank or a tab is not a detail line: the block ends there.
      {{"[ERROR] /a/B.java:[3,9] ';' expected", " single", "\ttab"},
       1,
       "[JAVAC] Error: ';' expected in /a/B.java:3:9\n"},
      {{"[ERROR] C:\\w\\B.java:[3,9] x", "[INFO] 1 error", "[ERROR] COMPILATION ERROR : "},
       2,
       "[JAVAC] Error: x in C:\\w\\B.java:3:9\n"},
      {{"[ERROR] COMPILATION ERROR in B.java:[1,1]"}, 0, ""},
  };
  for (const Case& c : cases) {
    const maven::Section s = maven::compress_javac_errors(c.lines, 0);
    EXPECT_EQ(s.consumed, c.consumed) << c.lines[0];
    EXPECT_EQ(s.text, c.text) << c.lines[0];
  }
}

TEST(MavenPlugin, LineLoopSteps) {
  const std::string javadoc = "[2024-05-14T09:12:44.123Z] Generating /site/apidocs/com/example/C.html...\n";
  struct Case {
    std::string in;
    std::string out;
  };
  // Two download lines each become "Downloading <url>", with any trailing size kept. A run of
  // three folds into one count line, and the "[INFO] " blank after it goes too. A download line
  // behind "[INFO] " stays as written. Three javadoc lines stay while four fold. A dash separator
  // before a goal line is dropped. Dependency tree entries lose their packaging type, "jar" or
  // "test-jar", but the root line keeps it. A missing final line break is added.
  const std::vector<Case> cases = {
      {"Downloading from central: https://repo.example.org/a/b.pom\n"
       "Downloaded from central: https://repo.example.org/a/b.pom (2 kB)\n",
       "Downloading https://repo.example.org/a/b.pom\nDownloading https://repo.example.org/a/b.pom (2 kB)\n"},
      {"[INFO] Downloading from central: https://repo.example.org/a/b.pom\n",
       "[INFO] Downloading from central: https://repo.example.org/a/b.pom\n"},
      {"Downloading from central: https://r/a\nDownloaded from central: https://r/a\nDownloading from "
       "central: "
       "https://r/b\n[INFO] \n[INFO] Compiling 2 source files\n",
       "[MAVEN] Resolving 3 dependencies (details suppressed)\n[INFO] Compiling 2 source files\n"},
      {javadoc + javadoc + javadoc + "end\n", javadoc + javadoc + javadoc + "end\n"},
      {javadoc + javadoc + javadoc + javadoc + "end\n",
       "[JAVADOC] Generating HTML documentation (4 lines suppressed)\nend\n"},
      {"[INFO] ------------------------------------------------------------------------\n"
       "[INFO] --- compiler:3.11.0:compile (default-compile) @ demo ---\n",
       "[INFO] --- compiler:3.11.0:compile (default-compile) @ demo ---\n"},
      {"[INFO] com.example:demo:jar:1.0-SNAPSHOT\n[INFO] +- org.slf4j:slf4j-api:jar:2.0.9:compile\n"
       "[INFO] |  \\- org.example:thing:test-jar:1.2\n",
       "[INFO] com.example:demo:jar:1.0-SNAPSHOT\n[INFO] +- org.slf4j:slf4j-api:2.0.9:compile\n"
       "[INFO] |  \\- org.example:thing:1.2\n"},
      {"no final break", "no final break\n"},
  };
  const MavenPlugin plugin;
  for (const Case& c : cases) {
    // Calling run_line_loop directly tests these short inputs, which compress would hand back
    // untouched below 200 bytes.
    EXPECT_EQ(plugin.run_line_loop(c.in, vantrel::DictionaryEngine{}), c.out) << c.in;
  }
}

TEST(MavenPlugin, BuildSummary) {
  struct Case {
    std::string text;
    std::string summary;
  };
  // With no BUILD line the summary is empty. Totals before "Results:" are not counted, as the
  // second row shows. Of two "Compiling" lines the last one gives the class count (9, not 13). The
  // test figures are reported as written even under BUILD SUCCESS.
  const std::vector<Case> cases = {
      {"[INFO] Compiling 12 source files\n[INFO] Results:\n[INFO] Tests run: 5, Failures: 0, Errors: 0, "
       "Skipped: 0\n",
       ""},
      {"[INFO] Tests run: 5, Failures: 1, Errors: 0, Skipped: 0\n[INFO] Results:\n[INFO] BUILD FAILURE\n",
       "[MAVEN] BUILD FAILURE\n"},
      {"[INFO] Compiling 4 source files\n[INFO] Compiling 9 source files\n[WARNING] 3 warnings\n[INFO] "
       "Results:\n"
       "[INFO] Tests run: 5, Failures: 2, Errors: 0, Skipped: 0\n[INFO] BUILD SUCCESS\n[INFO] Total time:  "
       "2.5 s\n",
       "[MAVEN] BUILD SUCCESS: 9 classes compiled, 3 warnings, 5 tests (2 failed) (2.5 s)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(maven::extract_build_summary(c.text), c.summary) << c.text;
}

TEST(MavenPlugin, LostErrorWordsBringBackTheLineNotAZeroCount) {
  // The only error word sits in a download run that is folded away; the text must not claim
  // "Errors: 0" but show the line that held the word.
  std::string text =
      "Downloading from central: "
      "https://repo.example.org/com/google/errorprone/error_prone_annotations/2.21.1/a.pom\n"
      "Downloaded from central: "
      "https://repo.example.org/com/google/errorprone/error_prone_annotations/2.21.1/a.pom\n"
      "Downloading from central: "
      "https://repo.example.org/com/google/guava/guava/32.1.3-jre/guava-32.1.3-jre.pom\n"
      "Downloaded from central: "
      "https://repo.example.org/com/google/guava/guava/32.1.3-jre/guava-32.1.3-jre.pom\n"
      "[INFO] Building demo 1.0-SNAPSHOT\n"
      "[INFO] BUILD SUCCESS\n";
  PluginRun run;
  const std::string out = run.compress(MavenPlugin(), text);
  EXPECT_EQ(out.find("Errors: 0"), std::string::npos) << out;
  // The summary is followed by a blank line and then the first download line, the one whose URL
  // holds "errorprone".
  EXPECT_TRUE(
      out.ends_with("[MAVEN] BUILD SUCCESS\n\nDownloading from central: "
                    "https://repo.example.org/com/google/errorprone/error_prone_annotations/2.21.1/a.pom"))
      << out;
}
