/*
 * Tests the Java stack-trace plugin end to end: detection and its confidence, the `$JEX`/`$JST`
 * records that replace head and frame lines, and their exact restoring with or without a
 * dictionary. The helpers build inputs: numbered frame runs, `\r\n` copies of a text, and a split
 * of output into lines. `PluginRun` from the support header supplies the dictionary manager,
 * engine, dedup state and arena that `compress`, `decompress` and `round_trip` share within one
 * run. The separate text passes are pinned down one by one: folding identical traces, cutting deep
 * stacks, folding suppressed exceptions and appending the `[SUMMARY]` line. Later tests cover line
 * ends, lines that are not records, and timestamp offsets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "core/timestamp_converter/timestamp_converter.hpp"
#include "plugins/java_stack_plugin/java_stack_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::plugins::JavaStackPlugin;

namespace {

// A service failing at start-up, as the JVM prints it: a cause with "... N more".
const std::string kTrace =
    "Exception in thread \"main\" java.lang.IllegalStateException: Failed to start order service\n"
    "\tat com.acme.orders.OrderService.start(OrderService.java:88)\n"
    "\tat com.acme.orders.Main.main(Main.java:21)\n"
    "Caused by: java.sql.SQLTransientConnectionException: pool-1 - Connection is not available\n"
    "\tat com.zaxxer.hikari.pool.HikariPool.createTimeoutException(HikariPool.java:696)\n"
    "\tat com.zaxxer.hikari.pool.HikariPool.getConnection(HikariPool.java:181)\n"
    "\tat com.acme.orders.OrderRepository.open(OrderRepository.java:37)\n"
    "\tat com.acme.orders.OrderService.start(OrderService.java:85)\n"
    "\t... 1 more\n";

std::string frames(const std::string& pkg, int count) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out +=
        "\tat " + pkg + ".Worker.step" + std::to_string(i) + "(Worker.java:" + std::to_string(10 + i) + ")\n";
  return out;
}

// Inserts a `\r` before every `\n` and copies all other bytes, so `"a\nb"` becomes `"a\r\nb"`; a
// text that already held `\r\n` would end up with `\r\r\n`.
std::string to_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Splits on `\n` only, so a `\r` stays at the end of its line. A final line break adds no empty
// element, while a blank line in the middle does: `"a\n\nb\n"` gives `{"a", "", "b"}`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace

// Pins the plugin's fixed answers: a name, priority 86 and no follow-on plugins. `normalize`
// returns a frame line unchanged, `\r\n` included, and a trace offers nothing to `unwrap` or
// `peel_document`.
TEST(JavaStackPlugin, Identity) {
  const JavaStackPlugin plugin;
  EXPECT_EQ(plugin.name(), "java_stack");
  EXPECT_EQ(plugin.priority(), 86);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.normalize("\tat a.b.C.d(C.java:1)\r\n"), "\tat a.b.C.d(C.java:1)\r\n");
  EXPECT_FALSE(plugin.unwrap(kTrace).has_value());
  EXPECT_FALSE(plugin.peel_document(kTrace).has_value());
}

TEST(JavaStackPlugin, Detect) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const std::vector<Case> cases = {
      {kTrace, true, 0.9f},
      {"\tat app.Main.main(Main.kt:3)", true, 0.9f},
      {"Exception in thread \"main\" java.lang.Error", true, 0.95f},
      {"Caused by: java.io.IOException: closed", true, 0.95f},
      // A ".java:" without any "at " is no frame.
      {"see Main.java:3 for details", false, 0.0f},
      {"look at Main.py:3", false, 0.0f},
      // The words out of their forms: a Kotlin compiler diagnostic, a sentence, a JUnit report.
      {"e: file:///app/src/main/java/MainActivity.kt:42:5 Unresolved reference: bind\n"
       "look at the build scan\n",
       false, 0.0f},
      {"The retry loop was added; see the Caused by: line in the log.", false, 0.0f},
      {"<?xml version=\"1.0\"?>\n<testsuite name=\"CartTest\">\n<failure>java.lang.AssertionError\n"
       "\tat com.shop.CartTest.total(CartTest.java:21)\n</failure>\n</testsuite>\n",
       false, 0.0f},
      {"\tat com.shop.CartTest.total(CartTest.java:21)\n]]></failure>\n  </testcase>\n", false, 0.0f},
      {"\tat com.shop.Cart.total(Unknown Source)\n\tat com.shop.CartTest.total(CartTest.java:21)\n", true, 0.9f},
      {"", false, 0.0f},
  };
  const JavaStackPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    // Unmatched cases carry 0 only as filler, so their confidence is never compared.
    if (c.matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence);
    }
  }
}

TEST(JavaStackPlugin, RecordsAndTheirRestoring) {
  const JavaStackPlugin plugin;
  PluginRun run;
  const std::string out = run.compress(plugin, kTrace);
  const std::vector<std::string> lines = lines_of(out);
  // The trace's nine lines are the head, two frames, the cause, four frames and "... 1 more"; the
  // summary makes ten.
  ASSERT_EQ(lines.size(), 10u);
  // The expectations need the same reference that `compress` stored for the package; asking the
  // run's manager again for "java.lang" is how the test obtains it.
  const std::string lang = run.manager->get_or_add_package("java.lang");
  EXPECT_EQ(lines[0], "$JEX|Exception in thread \"main\" |" + lang +
                          ".IllegalStateException|: Failed to start order service");
  EXPECT_EQ(lines[1], "$JST|" + run.manager->get_or_add_package("com.acme.orders") +
                          "|OrderService.start|"
                          "(OrderService.java:88)");
  // A cause line stays as written: the record would lose its words "Caused by".
  EXPECT_EQ(lines[3],
            "Caused by: java.sql.SQLTransientConnectionException: pool-1 - Connection is not available");
  // Index 8 is the ninth trace line, so the "... N more" line passes through unencoded.
  EXPECT_EQ(lines[8], "\t... 1 more");
  EXPECT_EQ(lines[9], "[SUMMARY] 1 exceptions: 1 IllegalStateException");
  // Every line but the appended summary comes back byte for byte.
  EXPECT_EQ(run.decompress(plugin, out), kTrace + "[SUMMARY] 1 exceptions: 1 IllegalStateException\n");

  // Without a dictionary the package parts stay as written, and still restore. (The records
  // are then longer than the trace, so the plugin itself would keep the trace.)
  PluginRun unbound(false);
  // An unbound run has no dictionary to refer to, so the frame record carries the literal package
  // "com.acme.orders".
  const std::string plain = JavaStackPlugin::compress_lines_to_text(kTrace, unbound.engine, nullptr);
  EXPECT_NE(plain.find("$JST|com.acme.orders|Main.main|(Main.java:21)"), std::string::npos);
  // An empty `Dictionary` is enough here because the records hold no references.
  EXPECT_EQ(plugin.decompress(plain, Dictionary{}),
            kTrace + "[SUMMARY] 1 exceptions: 1 IllegalStateException\n");
}

// Lines that a record could not give back exactly stay as they are.
TEST(JavaStackPlugin, LinesWithoutAnExactRecordStay) {
  const JavaStackPlugin plugin;
  struct Case {
    std::string line;
    bool encoded;
  };
  // `encoded` means the line no longer appears literally in the output; every case must still
  // restore exactly.
  const std::vector<Case> cases = {
      {"\tat app.service.UserService.findUser(UserService.java:42)", true},
      // One "." before the "(": no package.
      {"\tat Main.main(Main.java:5)", false},
      // Indented otherwise than by one tab (suppressed frames, log layouts).
      {"\t\tat app.service.UserService.findUser(UserService.java:42)", false},
      {"    at app.service.UserService.findUser(UserService.java:42)", false},
      // Cause lines stay as written, indented or not.
      {"Caused by: java.io.IOException: broken pipe", false},
      {"\tCaused by: java.io.IOException: broken pipe", false},
      // A "|" in a field before the last; in the last it is fine, and in a package that
      // becomes a reference too.
      {"\tat app.service.User|Service.findUser(UserService.java:42)", false},
      {"\tat app.service.UserService.findUser(User|Service.java:42)", true},
      {"\tat app.serv|ce.UserService.findUser(UserService.java:42)", true},
      {"worker|1 Exception in thread \"x\" java.lang.IllegalStateException: a", false},
      {"Exception in thread \"x|y\" java.lang.IllegalStateException: a", false},
      {"Exception in thread \"x\" java.lang.IllegalStateException: a|b|c", true},
      {"Caused by: com.acme.BadThingException: x|y", false},
      // A thread's exception outside "java." has no record.
      {"Exception in thread \"main\" kotlin.UninitializedPropertyAccessException: lateinit", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    PluginRun run;
    // The noise lines on both sides check that a record leaves its neighbours and the line breaks
    // around it intact. The text has no final line break.
    const std::string text = "noise line before\n" + c.line + "\nnoise line after";
    const std::string out = JavaStackPlugin::compress_lines_to_text(text, run.engine, nullptr);
    EXPECT_EQ(out.find(c.line) == std::string::npos, c.encoded);
    std::string expected = text;
    // Only some cases produce a summary, so the expected text takes the output's own tail from
    // "\n[SUMMARY]" onward before the round trip is compared.
    if (out.find("[SUMMARY]") != std::string::npos) {
      const std::size_t s = out.find("\n[SUMMARY]");
      expected += out.substr(s);
    }
    EXPECT_EQ(run.decompress(plugin, out), expected);
  }
}

TEST(JavaStackPlugin, ClassNameEncoding) {
  PluginRun run;
  const std::string util = run.manager->get_or_add_package("java.util");
  struct Case {
    std::string name;
    std::string encoded;
  };
  // Names ending in "Exception", "Error" or "Throwable" split at their last "." into a package
  // reference and a literal class. "java.util.Scanner" and "IOException" become one whole
  // reference, "Oops" stays, and a name with nothing before its only "." stays whole.
  const std::vector<Case> cases = {
      {"java.util.ConcurrentModificationException", util + ".ConcurrentModificationException"},
      {"java.util.ServiceConfigurationError", util + ".ServiceConfigurationError"},
      {"java.util.Throwable", util + ".Throwable"},
      {"java.util.Scanner", run.manager->get_or_add_package("java.util.Scanner")},
      {"IOException", run.manager->get_or_add_package("IOException")},
      {"Oops", "Oops"},
      // Nothing before the only ".": no package to refer to, the name stays whole.
      {".BrokenException", ".BrokenException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JavaStackPlugin::encode_exception_class_name(c.name, run.engine), c.encoded);
    // Whatever form a name takes, `resolve_or_self` must turn it back into the original name, so
    // encoding never loses a class name.
    EXPECT_EQ(run.manager->snapshot().resolve_or_self(c.encoded), c.name);
  }
}

TEST(JavaStackPlugin, IdenticalTracesFoldAndLaterLinesKeepTheirPlace) {
  const std::string trace =
      "Exception in thread \"pool-1-thread-3\" java.lang.NullPointerException: order is null\n"
      "\tat com.acme.orders.OrderMapper.map(OrderMapper.java:19)\n"
      "\tat java.base/java.util.concurrent.ThreadPoolExecutor.runWorker(ThreadPoolExecutor.java:1136)\n";
  // Three identical traces, each followed by a blank line and then a log line.
  const std::string text = "12:00:01 INFO start\n" + trace + "\n12:00:02 INFO retry 1\n" + trace +
                           "\n12:00:03 INFO retry 2\n" + trace + "\n12:00:04 INFO giving up\n";
  // The first copy stays. The "[DUPLICATE]" line, which counts the first copy too, stands where
  // the second copy was, and each later copy vanishes with the blank line after it, so the log
  // lines keep their order.
  EXPECT_EQ(JavaStackPlugin::dedupe_same_stack(text),
            "12:00:01 INFO start\n" + trace +
                "12:00:02 INFO retry 1\n"
                "[DUPLICATE] Same exception occurred 3 times (first shown)\n"
                "12:00:03 INFO retry 2\n"
                "12:00:04 INFO giving up\n");

  // A trace that differs in one frame is another block.
  std::string other = trace;
  // Changing "19)" to "20)" alters one frame's source line. The traces stay separate, yet the
  // blank line between them is still gone from the expected text.
  other.replace(other.find("19)"), 3, "20)");
  EXPECT_EQ(JavaStackPlugin::dedupe_same_stack(trace + "\n" + other), trace + other);
  // The same trace with "\r\n" line ends is the same block.
  const std::string crlf = to_crlf(trace);
  // A `\r\n` copy folds with the plain one, and the marker takes the copy's `\r\n` line end.
  EXPECT_EQ(JavaStackPlugin::dedupe_same_stack(trace + "\n" + crlf),
            trace + "[DUPLICATE] Same exception occurred 2 times (first shown)\r\n");

  // The whole plugin: the first trace, one duplicate line and the summary of all three.
  const JavaStackPlugin plugin;
  PluginRun run;
  // After folding, only one head is left, and the summary counts one exception for the three
  // traces.
  const std::string restored = run.round_trip(plugin, text);
  EXPECT_EQ(restored, "12:00:01 INFO start\n" + trace +
                          "12:00:02 INFO retry 1\n"
                          "[DUPLICATE] Same exception occurred 3 times (first shown)\n"
                          "12:00:03 INFO retry 2\n"
                          "12:00:04 INFO giving up\n"
                          "[SUMMARY] 1 exceptions: 1 NullPointerException\n");
}

TEST(JavaStackPlugin, DeepStacksAreCutWithTheirOwnFrameCount) {
  const std::string first = "java.lang.StackOverflowError\n" + frames("com.acme.a", 25);
  const std::string second = "java.lang.IllegalStateException: deep\n" + frames("com.acme.b", 30);
  // The two stacks are split by a blank line, and each is cut on its own: 25 frames leave 5
  // omitted, 30 leave 10.
  const std::string out = JavaStackPlugin::truncate_deep_stack(first + "\n" + second);
  EXPECT_EQ(out, "java.lang.StackOverflowError\n" + frames("com.acme.a", 20) +
                     "[STACK] 25 frames (first 20 shown, 5 omitted)\n\n"
                     "java.lang.IllegalStateException: deep\n" +
                     frames("com.acme.b", 20) + "[STACK] 30 frames (first 20 shown, 10 omitted)\n");

  // A cause starts its own count; "... N more" does not end a stack.
  const std::string caused = "java.lang.RuntimeException: outer\n" + frames("com.acme.c", 3) +
                             "Caused by: java.io.IOException: inner\n" + frames("com.acme.d", 22) +
                             "\t... 3 more\n";
  // The outer head's 3 frames are no part of the cause's count. The cause's 22 frames are cut to
  // 20, and the marker goes before "... 3 more", which stays.
  EXPECT_EQ(JavaStackPlugin::truncate_deep_stack(caused),
            "java.lang.RuntimeException: outer\n" + frames("com.acme.c", 3) +
                "Caused by: java.io.IOException: inner\n" + frames("com.acme.d", 20) +
                "[STACK] 22 frames (first 20 shown, 2 omitted)\n\t... 3 more\n");
  // A suppressed exception after a deep stack is no part of it: its frames stay, and the count
  // is the stack's own.
  const std::string suppressed = "java.io.IOException: disk full\n" + frames("com.acme.f", 22) +
                                 "\tSuppressed: java.lang.IllegalStateException: close failed\n"
                                 "\t\tat com.acme.Res.close(Res.java:5)\n"
                                 "\t\t... 26 more\n";
  // Frames indented by two tabs under "Suppressed:" end the count at 22 and are kept, as is their
  // "... 26 more".
  EXPECT_EQ(JavaStackPlugin::truncate_deep_stack(suppressed),
            "java.io.IOException: disk full\n" + frames("com.acme.f", 20) +
                "[STACK] 22 frames (first 20 shown, 2 omitted)\n"
                "\tSuppressed: java.lang.IllegalStateException: close failed\n"
                "\t\tat com.acme.Res.close(Res.java:5)\n"
                "\t\t... 26 more\n");
  // Exactly 20 frames: nothing to cut.
  const std::string twenty = "java.lang.Error: x\n" + frames("com.acme.e", 20);
  // The cut applies only above 20 frames; exactly 20 is returned unchanged.
  EXPECT_EQ(JavaStackPlugin::truncate_deep_stack(twenty), twenty);
}

TEST(JavaStackPlugin, SuppressedExceptionsFold) {
  const std::string text =
      "java.io.IOException: close failed\n"
      "\tat com.acme.io.Pipeline.close(Pipeline.java:40)\n"
      "\tSuppressed: java.io.IOException: sink 1\n"
      "\t\tat com.acme.io.Sink.close(Sink.java:12)\n"
      "\t\t... 1 more\n"
      "\tSuppressed: java.io.IOException: sink 2\n"
      "\t\tat com.acme.io.Sink.close(Sink.java:12)\n"
      "\t\t... 1 more\n"
      "\tSuppressed: java.io.IOException: sink 3\n"
      "\t\tat com.acme.io.Sink.close(Sink.java:12)\n"
      "\t\tat com.acme.io.Sink.flush(Sink.java:30)\n"
      "\tCaused by: java.net.SocketException: reset\n"
      "\t\tat com.acme.io.Net.read(Net.java:7)\n"
      "\t\t... 2 more\n"
      "Caused by: java.lang.IllegalStateException: pipeline broken\n"
      "\tat com.acme.io.Pipeline.run(Pipeline.java:77)\n"
      "\t... 4 more\n";
  // The first suppressed block is kept whole. One marker counting all three blocks stands for the
  // rest: their "Suppressed:" heads and two-tab frames go, while their "... N more" lines and
  // nested "Caused by:" head stay.
  EXPECT_EQ(JavaStackPlugin::compress_suppressed_exceptions(text),
            "java.io.IOException: close failed\n"
            "\tat com.acme.io.Pipeline.close(Pipeline.java:40)\n"
            "\tSuppressed: java.io.IOException: sink 1\n"
            "\t\tat com.acme.io.Sink.close(Sink.java:12)\n"
            "\t\t... 1 more\n"
            "[SUPPRESSED] 3 exceptions (details omitted)\n"
            "\t\t... 1 more\n"
            "\tCaused by: java.net.SocketException: reset\n"
            "\t\t... 2 more\n"
            // The enclosing trace's cause is no part of the suppressed ones: its frames stay.
            "Caused by: java.lang.IllegalStateException: pipeline broken\n"
            "\tat com.acme.io.Pipeline.run(Pipeline.java:77)\n"
            "\t... 4 more\n");
}

TEST(JavaStackPlugin, SummaryCountsThreadExceptionsUnderJava) {
  const std::string text =
      "Exception in thread \"a\" java.lang.IllegalStateException: x\n"
      "Exception in thread \"b\" java.util.ConcurrentModificationException\n"
      "Exception in thread \"c\" java.lang.IllegalStateException: y\n"
      "Exception in thread \"d\" kotlin.KotlinNullPointerException\n"
      "java.lang.IllegalArgumentException: bare heads are not counted";
  // Only "Exception in thread" heads whose class begins with "java." are counted: three here, two
  // of one kind. The Kotlin head and the bare head are left out. The text has no final break, so
  // the summary follows after an added "\n".
  EXPECT_EQ(JavaStackPlugin::extract_exception_summary(text),
            text + "\n[SUMMARY] 3 exceptions: 2 IllegalStateException, 1 ConcurrentModificationException");
  // With no counted head, the text comes back unchanged and gains no summary line.
  EXPECT_EQ(JavaStackPlugin::extract_exception_summary("no exception here\n"), "no exception here\n");
}

TEST(JavaStackPlugin, LineEndsComeBackAsTheyWere) {
  const JavaStackPlugin plugin;
  // "\r\n" line ends and no final line break, through the whole plugin.
  std::string crlf = to_crlf(kTrace);
  // Dropping the last two bytes removes the final `\r\n`.
  crlf.resize(crlf.size() - 2);
  PluginRun run;
  const std::string out = run.compress(plugin, crlf);
  // The first line break in the output is a `\r\n` followed directly by a frame record, so the
  // head record kept its `\r\n` line end.
  EXPECT_EQ(out.find("\r\n$JST|"), out.find("\r\n"));
  // The summary is joined by a bare "\n" and has no break of its own, matching the input's missing
  // final break.
  EXPECT_EQ(run.decompress(plugin, out), crlf + "\n[SUMMARY] 1 exceptions: 1 IllegalStateException");
}

TEST(JavaStackPlugin, DecompressTouchesOnlyItsRecords) {
  const JavaStackPlugin plugin;
  // No record: the very same buffer comes back.
  std::string plain = "line one\r\nline two $JX| not ours\n\nlast without end";
  // The buffer's address is kept so the test can check that the result reuses it.
  const char* data = plain.data();
  std::string back = plugin.decompress(std::move(plain), Dictionary{});
  EXPECT_EQ(back, "line one\r\nline two $JX| not ours\n\nlast without end");
  // With no record present, `decompress` hands the moved string back with its own buffer.
  EXPECT_EQ(back.data(), data);

  const std::string mixed =
      "kept\r\n"
      "$JST|com.acme|A.b|(A.java:1)\r\n"
      "  $JST|not at the start|x|y\n"
      "$JEX|too|few\n"
      "$JCB|only-two\n"
      "$JEX|Exception in thread \"t\" |java.lang.X|: a|b\n"
      "$JCB|java.lang.Y|";
  // A line is restored only when it starts with a tag and has enough fields. `$JST` needs three,
  // and `$JEX` needs three whose last may hold "|". `$JCB` needs two, and an empty second field
  // adds nothing after the class. Too few fields, or a tag not at the line start, leave the line
  // as it is, and a record's `\r\n` is kept.
  EXPECT_EQ(plugin.decompress(mixed, Dictionary{}),
            "kept\r\n"
            "\tat com.acme.A.b(A.java:1)\r\n"
            "  $JST|not at the start|x|y\n"
            "$JEX|too|few\n"
            "$JCB|only-two\n"
            "Exception in thread \"t\" java.lang.X: a|b\n"
            "Caused by: java.lang.Y");
  EXPECT_EQ(plugin.decompress("", Dictionary{}), "");
}

// Without a dictionary a package keeps its "|" and the frame stays as it is.
TEST(JavaStackPlugin, BarInALiteralPackageKeepsTheLine) {
  PluginRun unbound(false);
  const std::string text = "\tat app.serv|ce.UserService.findUser(UserService.java:42)\n";
  // Unbound, a package holding "|" cannot become a reference, so the whole frame line stays; a
  // bound run encodes the same line.
  EXPECT_EQ(JavaStackPlugin::compress_lines_to_text(text, unbound.engine, nullptr), text);
}

// With the run's timestamp converter, bracketed times become offsets before the records are
// written; the result lives in the run's arena.
TEST(JavaStackPlugin, TimestampsBecomeOffsets) {
  const JavaStackPlugin plugin;
  PluginRun run;
  vantrel::TimestampConverter converter;
  const std::string text =
      "[2024-03-01T12:00:00Z] Exception in thread \"main\" java.lang.IllegalStateException: boom\n" +
      frames("com.acme.orders.service", 6) + "[2024-03-01T12:00:02Z] retrying\n";
  // The converter pointer is the fourth member of the context; the text borrows the run's arena.
  const vantrel::CompressResult r =
      plugin.compress(slice_of(text), {run.engine, run.dedup, run.arena, &converter});
  ASSERT_EQ(r.tokens.size(), 1u);
  // Not owned: the token's text is a view into memory the run's arena holds.
  EXPECT_FALSE(r.tokens[0].text.is_owned());
  const std::string out = r.tokens[0].text.to_string();
  // The first bracketed time becomes "[T+0ms]", and each later one is an offset from it.
  const std::string head = "$JEX|[T+0ms] Exception in thread \"main\" |" +
                           run.manager->get_or_add_package("java.lang") + ".IllegalStateException|: boom\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  // 12:00:02 is two seconds after 12:00:00, which is 2000 ms.
  EXPECT_NE(out.find("\n[T+2000ms] retrying\n"), std::string::npos);
}
