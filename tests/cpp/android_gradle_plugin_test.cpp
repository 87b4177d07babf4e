/*
 * Exercises AndroidGradlePlugin through its identity, its detect scores and its static text
 * rewriters, each fed small logs built by the helpers below. It then runs a full compress and
 * decompress pass through PluginRun on kFailingBuild. Expected outputs are compared as exact
 * strings, so line order, spacing and a digest's missing final line break are all part of what is
 * checked. The gradle namespace helpers that sort single lines into diagnostic details and CI
 * signals are checked on their own at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utils/lines.hpp"
#include "plugins/android_gradle_plugin/android_gradle_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::plugins::AndroidGradlePlugin;
namespace gradle = vantrel::plugins::gradle;

namespace {

// Hand-written after `gradle build` (no Gradle on this machine): a failing compile task, a
// failing test task and a configuration-cache warning.
const std::string kFailingBuild =
    "Starting a Gradle Daemon (subsequent builds will be faster)\n"
    "Reusing configuration cache.\n"
    "> Task :lib:compileJava UP-TO-DATE\n"
    "> Task :lib:processResources NO-SOURCE\n"
    "> Task :lib:classes UP-TO-DATE\n"
    "> Task :lib:jar UP-TO-DATE\n"
    "> Task :app:processResources\n"
    "> Task :app:compileJava FAILED\n"
    "/home/dev/shop/app/src/main/java/com/example/shop/Cart.java:41: error: cannot find symbol\n"
    "        total += item.priceWithTax();\n"
    "                     ^\n"
    "  symbol:   method priceWithTax()\n"
    "  location: variable item of type Item\n"
    "1 error\n"
    "> Task :app:test FAILED\n"
    "\n"
    "CartTest > addsTax() FAILED\n"
    "    org.opentest4j.AssertionFailedError at CartTest.java:27\n"
    "\n"
    "FAILURE: Build completed with 2 failures.\n"
    "\n"
    "1: Task failed with an exception.\n"
    "-----------\n"
    "* What went wrong:\n"
    "Execution failed for task ':app:compileJava'.\n"
    "> Compilation failed; see the compiler error output for details.\n"
    "\n"
    "* Try:\n"
    "> Run with --info option to get more log output.\n"
    "\n"
    "1 problem was found storing the configuration cache.\n"
    "- Task `:app:jar` of type `org.gradle.api.tasks.bundling.Jar`: invocation of 'Task.project' at "
    "execution "
    "time is unsupported.\n"
    "\n"
    "See the complete report at file:///home/dev/shop/build/reports/configuration-cache/report.html\n"
    "\n"
    "BUILD FAILED in 4s\n"
    "7 actionable tasks: 3 executed, 4 up-to-date\n"
    "Configuration cache entry reused.\n";

// Writes one warning line per entry and numbers its label by position, so six copies of one
// package give label_0 through label_5; the aggregate line names the first and last of these.
std::string resource_warnings(const std::vector<std::string>& pkgs) {
  std::string out;
  for (std::size_t i = 0; i < pkgs.size(); ++i) {
    out += "warn: removing resource " + pkgs[i] + ":string/label_" + std::to_string(i) +
           " without default value.\n";
  }
  return out;
}

// Builds n lines: `first`, then VAR_1=value1 up to VAR_(n-1). So env_lines(9) yields nine
// upper-case assignments, one more than env_lines(8), which is left alone.
std::string env_lines(int n, const std::string& first = "JOB_NAME=shop-android") {
  std::string out = first + "\n";
  for (int i = 1; i < n; ++i) out += "VAR_" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
  return out;
}

// Gives n task lines named step0 to step(n-1). With no suffix the digest tallies each one as
// executed; with " UP-TO-DATE" it tallies each as up to date.
std::string tasks(int n, const std::string& suffix = "") {
  std::string out;
  for (int i = 0; i < n; ++i) out += "> Task :app:step" + std::to_string(i) + suffix + "\n";
  return out;
}

// Matches whole lines only, so a kept line that was shortened or merged into another does not
// count as present.
bool has_line(const std::string& text, std::string_view line) {
  for (std::string_view l : vantrel::split_lines(text)) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace

// Priority 80 and an empty follow-up list are fixed values pinned here.
TEST(AndroidGradlePlugin, Identity) {
  const AndroidGradlePlugin plugin;
  EXPECT_EQ(plugin.name(), "android_gradle");
  EXPECT_EQ(plugin.priority(), 80);
  EXPECT_TRUE(plugin.next_plugins().empty());
}

// Cases that omit a confidence expect 0.8, and only a "> Task" line at a line start earns 0.95.
// Bare or misspelt words, paths, prose and the empty text must not match at all.
TEST(AndroidGradlePlugin, Detect) {
  struct Case {
    std::string text;
    bool matched;
    float confidence = 0.8f;
  };
  // Gradle's task lines at a line start outweigh a trace plugin's claim on a failed task's trace.
  const std::vector<Case> cases = {
      {"> Task :app:assemble\n", true, 0.95f},
      {"Starting a Gradle Daemon\n> Task :app:preBuild UP-TO-DATE\n", true, 0.95f},
      {"notes\nBUILD FAILED in 14s\n", true},
      {"* What went wrong:\nExecution failed for task ':app:compileDebugKotlin'.\n", true},
      {"e: file:///app/src/main/java/Main.kt:64:31 Unresolved reference: x\n", true},
      {"$ ./gradlew assembleDebug --stacktrace\n", true},
      // The words in paths, package names and sentences.
      {"cached in /home/dev/.gradle/caches/modules-2\n", false},
      {"sdk at /opt/android/sdk\n", false},
      {"./app/build.gradle\n./gradle/wrapper/gradle-wrapper.properties\n", false},
      {"Release notes: the Android app now syncs offline; the Gradle build is faster.\n", false},
      {"gradle", false},
      {"android", false},
      {"androi gradl droid", false},
      {"Gradle 8.5 started\n", false},
      {"", false},
  };
  const AndroidGradlePlugin plugin;
  for (const Case& c : cases) {
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched) << c.text;
    // A miss's confidence is not pinned, so it is compared only on a match.
    if (matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence) << c.text;
    }
  }
}

// Six warnings from one package fold into one line naming the first and last label and the total,
// while five stay as written, so folding starts at six. The alternating set, three per package, is
// also left unchanged.
TEST(AndroidGradlePlugin, ResourceWarnings) {
  const std::string six = resource_warnings(std::vector<std::string>(6, "com.example.shop"));
  const std::string five = resource_warnings(std::vector<std::string>(5, "com.example.shop"));
  const std::string alternating = resource_warnings({"com.a", "com.b", "com.a", "com.b", "com.a", "com.b"});
  EXPECT_EQ(AndroidGradlePlugin::optimize_resource_warnings(six),
            "[RES_WARN_AGG: warn removing resource without default value; com.example.shop: [label_0, ..., "
            "label_5] "
            "(total 6)]\n");
  EXPECT_EQ(AndroidGradlePlugin::optimize_resource_warnings(five), five);
  EXPECT_EQ(AndroidGradlePlugin::optimize_resource_warnings(alternating), alternating);
  // A text that is not folded comes back with a final line break added when it lacked one, yet the
  // empty text stays empty.
  EXPECT_EQ(AndroidGradlePlugin::optimize_resource_warnings("x"), "x\n");
  EXPECT_EQ(AndroidGradlePlugin::optimize_resource_warnings(""), "");
}

// Eight upper-case assignments stay as written and nine become one ENV_BLOCK line. The key_info
// list holds every pair when the block is the whole input, only JOB_NAME when other lines frame
// it, and nothing when JOB_NAME is absent.
TEST(AndroidGradlePlugin, EnvironmentBlocks) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {env_lines(8), env_lines(8)},
      {env_lines(9),
       "[ENV_BLOCK: 9 vars (key_info: JOB_NAME=shop-android, VAR_1=value1, VAR_2=value2, VAR_3=value3, "
       "VAR_4=value4, VAR_5=value5, VAR_6=value6, VAR_7=value7, VAR_8=value8)]\n"},
      {"Started by timer\n" + env_lines(9) + "Building in workspace\n",
       "Started by timer\n[ENV_BLOCK: 9 vars (key_info: JOB_NAME=shop-android)]\nBuilding in workspace\n"},
      {"Started by timer\n" + env_lines(9, "OTHER=1"),
       "Started by timer\n[ENV_BLOCK: 9 vars (key_info: )]\n"},
      // A lower-case letter in the name ends the block.
      {env_lines(5) + "Path=/usr/bin\n" + env_lines(5), env_lines(5) + "Path=/usr/bin\n" + env_lines(5)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AndroidGradlePlugin::optimize_jenkins_env(c.in), c.out) << c.in;
}

TEST(AndroidGradlePlugin, DigestCounts) {
  // Four tasks are too few to digest and pass through unchanged.
  EXPECT_EQ(AndroidGradlePlugin::optimize_generic_gradle(tasks(4)), tasks(4));
  // Ten task lines: five plain, three up to date, one failed and one without source, plus one
  // download line.
  const std::string ten = "Download https://repo/x.pom\n" + tasks(5) + tasks(3, " UP-TO-DATE") +
                          "> Task :app:lint FAILED\n> Task :app:res NO-SOURCE\n";
  // The digest keeps the first task line, prints the tallies and the download count, then the
  // failed task line, and no line break follows the last line.
  EXPECT_EQ(AndroidGradlePlugin::optimize_generic_gradle(ten),
            "> Task :app:step0\n"
            "[GRADLE] tasks=10 executed=5 up_to_date=3 no_source=1 failed=1\n"
            "[GRADLE] downloads=1\n"
            "> Task :app:lint FAILED");
  // The "12 actionable tasks" summary supplies tasks, executed and up_to_date in place of the six
  // task lines counted, while no_source still comes from the count. A zero failed tally is left
  // out.
  const std::string summarised =
      tasks(5) + "> Task :x NO-SOURCE\n12 actionable tasks: 5 executed, 7 up-to-date\n";
  EXPECT_EQ(AndroidGradlePlugin::optimize_generic_gradle("intro line\n" + summarised),
            "intro line\n[GRADLE] tasks=12 executed=5 up_to_date=7 no_source=1");
}

// Counts come from "7 actionable tasks: 3 executed, 4 up-to-date", no_source=1 from
// :lib:processResources and failed=2 from the two FAILED tasks.
TEST(AndroidGradlePlugin, DigestKeepsEveryFailure) {
  const AndroidGradlePlugin plugin;
  PluginRun run;
  const std::string out = run.compress(plugin, kFailingBuild);
  for (const char* kept : {
           "Starting a Gradle Daemon (subsequent builds will be faster)",
           "[GRADLE] tasks=7 executed=3 up_to_date=4 no_source=1 failed=2",
           "> Task :app:compileJava FAILED",
           "> Task :app:test FAILED",
           // The compiler's own error line: without it the report only says "see the compiler
           // error output".
           "/home/dev/shop/app/src/main/java/com/example/shop/Cart.java:41: error: cannot find symbol",
           "CartTest > addsTax() FAILED",
           "org.opentest4j.AssertionFailedError at CartTest.java:27",
           "FAILURE: Build completed with 2 failures.",
           "* What went wrong:",
           "Execution failed for task ':app:compileJava'.",
           "BUILD FAILED in 4s",
       }) {
    EXPECT_TRUE(has_line(out, kept)) << kept << "\n" << out;
  }
  // The configuration-cache note after the build result is dropped, which helps make the output
  // shorter than the input, as the next check requires.
  EXPECT_EQ(out.find("Configuration cache entry reused."), std::string::npos) << out;
  EXPECT_LT(out.size(), kFailingBuild.size());
  // Decompressing the digest returns it unchanged: the dropped lines are not restored.
  EXPECT_EQ(run.decompress(plugin, out), out);
}

// The repeated "What went wrong" pair appears once in the digest and the "e:" error line stays. Of
// the two "w:" warnings only the deprecation one survives; the unused-variable one goes.
TEST(AndroidGradlePlugin, DigestDeduplicatesAndClassifies) {
  const std::string log = tasks(5) + "* What went wrong:\nExecution failed for task ':app:x'.\n" +
                          "* What went wrong:\nExecution failed for task ':app:x'.\n" +
                          "e: file:///src/Main.kt:3:5 Unresolved reference: foo\n" +
                          "w: file:///src/Main.kt:9:1 Variable 'x' is never used\n" +
                          "w: file:///src/Old.kt:2:1 'Thing' is deprecated; expected replacement\n";
  EXPECT_EQ(AndroidGradlePlugin::optimize_generic_gradle(log),
            "> Task :app:step0\n[GRADLE] tasks=5 executed=5\n* What went wrong:\nExecution failed for task "
            "':app:x'.\ne: file:///src/Main.kt:3:5 Unresolved reference: foo\n"
            "w: file:///src/Old.kt:2:1 'Thing' is deprecated; expected replacement");
  struct Case {
    std::string line;
    bool detail;
    bool signal;
  };
  // Exception and AAPT error lines count as details, a compiler note as neither, and a gradlew
  // command, an emulator test start and a failing-tests report as CI signals. No line here is
  // both.
  const std::vector<Case> cases = {
      {"java.lang.IllegalStateException: boom", true, false},
      {"ERROR: /app/src/main/res/layout/main.xml:12: AAPT: error: resource not linked", true, false},
      {"Note: Some input files use unchecked operations.", false, false},
      {"Run ./gradlew connectedAndroidTest", false, true},
      {"Starting 12 tests on Pixel_6_API_34(AVD) - 14", false, true},
      {"There were failing tests. See the report at: file:///r/index.html", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gradle::is_diagnostic_detail(c.line), c.detail) << c.line;
    EXPECT_EQ(gradle::is_ci_gradle_signal(c.line), c.signal) << c.line;
  }
}
