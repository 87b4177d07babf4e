/*
 * Tests SpringBootPlugin: its fixed identity, the detection scores of banner, lifecycle and
 * download lines, how it rewrites single lines, and how it handles the hand-written failing
 * start-up in kStartup. Slices come from slice_of. Compression and decompression go through
 * PluginRun from stack_trace_support. A PluginRun built with false keeps values in the text, while
 * the default run is the one whose manager snapshot holds the references made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/spring_boot_plugin/spring_boot_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::plugins::SpringBootPlugin;

namespace {

// A Spring Boot 3 start-up that fails on a bean, as the application prints it (hand-written:
// no JVM on this machine).
const std::string kStartup =
    "\n"
    "  .   ____          _            __ _ _\n"
    " :: Spring Boot ::                (v3.2.4)\n"
    "\n"
    "2024-04-02T10:15:01.102+02:00  INFO 48213 --- [           main] com.example.shop.ShopApplication        "
    " : "
    "Starting ShopApplication v0.0.1 using Java 17.0.10 with PID 48213\n"
    "2024-04-02T10:15:01.107+02:00 DEBUG 48213 --- [           main] com.example.shop.ShopApplication        "
    " : "
    "Running with Spring Boot v3.2.4, Spring v6.1.5\n"
    "2024-04-02T10:15:02.311+02:00  INFO 48213 --- [           main] o.s.s.concurrent.ThreadPoolTaskExecutor "
    " : "
    "Initializing ExecutorService 'applicationTaskExecutor'\n"
    "2024-04-02T10:15:02.920+02:00  WARN 48213 --- [           main] "
    "ConfigServletWebServerApplicationContext : "
    "Exception encountered during context initialization - cancelling refresh attempt: "
    "org.springframework.beans.factory.UnsatisfiedDependencyException: Error creating bean with name "
    "'orderController'\n"
    "2024-04-02T10:15:02.951+02:00 ERROR 48213 --- [           main] o.s.b.d.LoggingFailureAnalysisReporter  "
    " : \n"
    "\n"
    "***************************\n"
    "APPLICATION FAILED TO START\n"
    "***************************\n";

}  // namespace

TEST(SpringBootPlugin, Identity) {
  const SpringBootPlugin plugin;
  EXPECT_EQ(plugin.name(), "spring_boot");
  EXPECT_EQ(plugin.priority(), 115);
  EXPECT_TRUE(plugin.next_plugins().empty());
  // Even a full start-up log gives unwrap nothing to return.
  EXPECT_FALSE(plugin.unwrap(kStartup).has_value());
}

TEST(SpringBootPlugin, Detect) {
  const std::string spring_line =
      "2024-04-02 10:15:01.102  INFO 1 --- [main] com.example.App : Started App in 2.1 seconds\n";
  const std::string download =
      "Downloaded from central: "
      "https://repo.maven.apache.org/maven2/org/yaml/snakeyaml/2.2/snakeyaml-2.2.jar\n";
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // A lifecycle line alone scores 0.4 and a download line alone 0.6. The two together score 1.0,
  // with or without a line of prose before them. A banner line raises a lifecycle line to 0.9. The
  // banner's version line also scores 0.9 alone, but only when it opens with exactly one space and
  // the version in parentheses follows.
  const std::vector<Case> cases = {
      {spring_line, true, 0.4f},
      {"Spring Boot banner\n" + spring_line, true, 0.9f},
      {download, true, 0.6f},
      {download + spring_line, true, 1.0f},
      {"Starting application\n" + download + spring_line, true, 1.0f},
      {"Spring Boot alone, no log lines\n", false, 0.0f},
      // The banner, a slice of its own before the log lines: its version line in its fixed form.
      {"  .   ____\n =========|_|====\n :: Spring Boot ::                (v3.2.3)\n", true, 0.9f},
      {" :: Spring Boot ::  (v3.2.3)\n", true, 0.9f},
      {"see :: Spring Boot ::  (v3.2.3)\n", false, 0.0f},
      {":: Spring Boot ::  (v3.2.3)\n", false, 0.0f},
      {" :: Spring Boot :: is the banner's line\n", false, 0.0f},
      // WARN is not a level the lifecycle pattern takes.
      {"2024-04-02 10:15:01.102  WARN 1 --- [main] com.example.App : slow\n", false, 0.0f},
      {"plain text --- with dashes and INFO words\n", false, 0.0f},
      {"", false, 0.0f},
  };
  const SpringBootPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The note in the detection result is not checked here.
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    // Unmatched rows carry 0.0f only as filler, since confidence is compared only after a match.
    if (matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence);
    }
  }
}

TEST(SpringBootPlugin, RewritesLinesOneByOne) {
  struct Case {
    std::string line;
    std::string expected;  // unbound dictionary: every value literal
  };
  // A plain download line loses the colon after the repository id, and an INFO lifecycle line
  // keeps only the logger and the message. A DEBUG executor line becomes an Init bean line. An
  // ERROR line and a Maven-prefixed line come back unchanged. Every non-empty output gains a
  // trailing newline, while empty input gives empty output.
  const std::vector<Case> cases = {
      {"Downloaded from central: https://repo.maven.apache.org/maven2/a/b.jar (1.6 MB at 4.3 MB/s)",
       "Downloaded from central https://repo.maven.apache.org/maven2/a/b.jar (1.6 MB at 4.3 MB/s)\n"},
      {"Downloading from spring-milestones: https://repo.spring.io/milestone/x.pom",
       "Downloading from spring-milestones https://repo.spring.io/milestone/x.pom\n"},
      // A Maven-prefixed download line is not the plain download form.
      {"[INFO] Downloaded from central: https://repo.maven.apache.org/maven2/a/b.jar",
       "[INFO] Downloaded from central: https://repo.maven.apache.org/maven2/a/b.jar\n"},
      {"2024-04-02 10:15:01.102  INFO 1 --- [main] com.example.App : Started App in 2.1 seconds",
       "com.example.App Started App in 2.1 seconds\n"},
      {"2024-04-02 10:15:02.311 DEBUG 1 --- [main] o.s.ThreadPoolTaskExecutor : Initializing ExecutorService "
       "'applicationTaskExecutor'",
       "  Init bean applicationTaskExecutor\n"},
      {"2024-04-02 10:15:02.951 ERROR 1 --- [main] o.s.b.SpringApplication : Application run failed",
       "2024-04-02 10:15:02.951 ERROR 1 --- [main] o.s.b.SpringApplication : Application run failed\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh run and plugin for each case keep one line's rewrite from depending on another.
    PluginRun run(false);
    EXPECT_EQ(run.compress(SpringBootPlugin(), c.line), c.expected);
  }
}

TEST(SpringBootPlugin, ReferencesAndFailuresOfAStartup) {
  PluginRun run;
  const SpringBootPlugin plugin;
  // The default run, unlike PluginRun(false), lets the logger and the bean name become references.
  const std::string out = run.compress(plugin, kStartup);
  // Logger and bean name become references; a bean name of 9 bytes or less would stay.
  EXPECT_NE(out.find("$PK"), std::string::npos) << out;
  EXPECT_NE(out.find("  Init bean $M"), std::string::npos) << out;
  // No INFO line keeps its level and process id, because each becomes logger plus message.
  EXPECT_EQ(out.find("INFO 48213"), std::string::npos) << out;
  // WARN and ERROR lines, and the failure banner, are untouched.
  for (const char* kept : {"Error creating bean with name 'orderController'", "APPLICATION FAILED TO START",
                           " ERROR 48213 --- [           main] o.s.b.d.LoggingFailureAnalysisReporter"}) {
    EXPECT_NE(out.find(kept), std::string::npos) << kept;
  }
  // The plugin's decompress returns its own output unchanged, references included.
  EXPECT_EQ(run.decompress(plugin, out), out);
  // The logger reference resolves to the logger.
  const auto snap = run.manager->snapshot();
  bool found = false;
  // The snapshot's packages are scanned for any entry whose value is the start-up's logger name.
  for (const auto& [ref, value] : snap.packages) found = found || value == "com.example.shop.ShopApplication";
  EXPECT_TRUE(found);
}

TEST(SpringBootPlugin, Flags) {
  const std::string line = "2024-04-02 10:15:01.102  INFO 1 --- [main] com.example.App : Started";
  PluginRun run;
  // The same INFO line is rewritten with the third flag false and returned as written with the
  // second false and the third true.
  EXPECT_EQ(run.compress(SpringBootPlugin(true, true, false), line), "com.example.App Started\n");
  EXPECT_EQ(run.compress(SpringBootPlugin(true, false, true), line), line + "\n");
}

TEST(SpringBootPlugin, Normalize) {
  const SpringBootPlugin plugin;
  // A bracketed thread name opening the text becomes [THREAD] and a hex path segment becomes
  // [CTX]. Both a 12-digit segment and the 8-digit deadbeef are replaced, and a later bracketed
  // word stays.
  EXPECT_EQ(plugin.normalize("[main] GET /api/0123456789ab/items [x]"), "[THREAD] GET /api/[CTX]/items [x]");
  EXPECT_EQ(plugin.normalize("[http-nio-8080-exec-1] /deadbeef/"), "[THREAD] /[CTX]/");
}
