/*
 * Exercises the Python traceback plugin: recognising traceback text, reading exception type names,
 * and turning frame and exception lines into "$PY|" records and back. It also covers three text
 * passes: folding repeated tracebacks, cutting deep stacks and folding repeated chaining
 * sentences. Fixtures come from the anonymous namespace: a three-part chained CPython report, and
 * a generator of single-file tracebacks with a chosen frame count. Each round-trip test makes one
 * PluginRun and passes that same object to both compress and decompress.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "plugins/python_traceback_plugin/python_traceback_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::plugins::PythonTracebackPlugin;

namespace {

// What CPython 3.11 prints for an exception raised while handling one raised from another.
const std::string kChained =
    "Traceback (most recent call last):\n"
    "  File \"/srv/shop/inventory/store.py\", line 15, in reserve\n"
    "    items = load(path)\n"
    "            ^^^^^^^^^^\n"
    "  File \"/srv/shop/inventory/store.py\", line 9, in load\n"
    "    with open(path) as f:\n"
    "         ^^^^^^^^^^\n"
    "FileNotFoundError: [Errno 2] No such file or directory: '/srv/data/stock.json'\n"
    "\n"
    "The above exception was the direct cause of the following exception:\n"
    "\n"
    "Traceback (most recent call last):\n"
    "  File \"/srv/shop/app.py\", line 6, in handle\n"
    "    return reserve(\"/srv/data/stock.json\", order[\"sku\"])\n"
    "           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
    "  File \"/srv/shop/inventory/store.py\", line 17, in reserve\n"
    "    raise StockError(f\"no stock file for {sku}\") from e\n"
    "inventory.store.StockError: no stock file for A-100\n"
    "\n"
    "During handling of the above exception, another exception occurred:\n"
    "\n"
    "Traceback (most recent call last):\n"
    "  File \"/srv/shop/app.py\", line 11, in <module>\n"
    "    handle({\"sku\": \"A-100\"})\n"
    "  File \"/srv/shop/app.py\", line 8, in handle\n"
    "    return {}[\"fallback\"]\n"
    "           ~~^^^^^^^^^^^^\n"
    "KeyError: 'fallback'\n";

// Trailer expected after decoding kChained: its three tracebacks are counted, with each of the
// three types once, in the order this string spells out rather than the order they occur in the
// report.
const std::string kSummary =
    "[SUMMARY] 3 exceptions: 1 FileNotFoundError, 1 KeyError, 1 inventory.store.StockError\n";

// Frame i sits at line i of function step_i, and its source line calls step_(i+1). So frames=3
// gives frames step_1 to step_3 with source lines step_2() to step_4(). The exception line follows
// the last frame and gets its own newline.
std::string traceback(const std::string& exception_line, int frames = 1) {
  std::string out = "Traceback (most recent call last):\n";
  for (int i = 1; i <= frames; ++i) {
    out +=
        "  File \"/srv/jobs/worker.py\", line " + std::to_string(i) + ", in step_" + std::to_string(i) + "\n";
    out += "    step_" + std::to_string(i + 1) + "()\n";
  }
  return out + exception_line + "\n";
}

// Puts '\r' before every '\n' and leaves any existing '\r' as it is, so "a\nb" becomes "a\r\nb".
std::string to_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// The plugin leaves normalisation to the identity and offers neither unwrapping nor document
// peeling, even for text it does recognise.
TEST(PythonTracebackPlugin, Identity) {
  const PythonTracebackPlugin plugin;
  EXPECT_EQ(plugin.name(), "python_traceback");
  EXPECT_EQ(plugin.priority(), 80);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.normalize(kChained), kChained);
  EXPECT_FALSE(plugin.unwrap(kChained).has_value());
  EXPECT_FALSE(plugin.peel_document(kChained).has_value());
}

TEST(PythonTracebackPlugin, Detect) {
  struct Case {
    std::string text;
    bool matched;
  };
  // A header or a lone File frame line is enough to match. A header with trailing spaces and CRLF
  // still matches. An escaped "\n" inside a JSON string or a quoted logfmt value does not count,
  // but a real header on its own line after such a record does.
  const std::vector<Case> cases = {
      {kChained, true},
      {"ERROR worker: Traceback (most recent call last):", true},
      {"  File \"setup.py\", line 3, in <module>", true},
      {"see setup.py line 3", false},
      {"Traceback (most recent call first):", false},
      {"", false},
      {"Traceback (most recent call last):  \r\n  File x", true},
      // A traceback written inside a quoted value of a JSON or logfmt record is no block.
      {"{\"text\": \"failed\\nTraceback (most recent call last):\\n  File \\\"/a/lg.py\\\", line 24, "
       "in <module>\\nZeroDivisionError: division by zero\\n\"}\n",
       false},
      {"level=error exception=\"Traceback (most recent call last):\\n  File \\\"/a/s.py\\\", line 29, "
       "in <module>\\nConnectionError: reset\"\n",
       false},
      {"level=error exception=\"Traceback (most recent call last):\\n...\"\nTraceback (most recent call "
       "last):\n",
       true},
  };
  const PythonTracebackPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    // Every match reports 0.9, whichever of these inputs produced it.
    if (matched) {
      EXPECT_FLOAT_EQ(confidence, 0.9f);
    }
  }
}

TEST(PythonTracebackPlugin, ExceptionType) {
  struct Case {
    std::string line;
    std::optional<std::string_view> type;
  };
  // The type is the text before the colon with spaces trimmed, so a dotted name survives whole.
  // These cases accept names ending in Error, Interrupt or Warning, bare "Error" included. They
  // reject an unfamiliar suffix, a missing colon and a lowercase name.
  const std::vector<Case> cases = {
      {"ValueError: bad", "ValueError"},
      {"  mypkg.errors.ConfigError : x", "mypkg.errors.ConfigError"},
      {"Error: plain", "Error"},
      {"KeyboardInterrupt:", "KeyboardInterrupt"},
      {"DeprecationWarning: old", "DeprecationWarning"},
      {"CustomFailure: boom", std::nullopt},
      {"ValueError without colon", std::nullopt},
      {"valueerror: lower case", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PythonTracebackPlugin::extract_exception_type(c.line), c.type);
  }
}

TEST(PythonTracebackPlugin, ChainedTracebackRoundTrip) {
  const PythonTracebackPlugin plugin;
  PluginRun run;
  // Headers stay verbatim; frame lines become $PY|FL|line|function|... and exception lines become
  // $PY|EX|type|message.
  const std::string out = run.compress(plugin, kChained);
  EXPECT_TRUE(out.starts_with("Traceback (most recent call last):\n")) << out;
  EXPECT_NE(out.find("$PY|FL|15|reserve|"), std::string::npos);
  EXPECT_NE(out.find("$PY|EX|KeyError|'fallback'\n"), std::string::npos);
  EXPECT_NE(out.find("$PY|EX|inventory.store.StockError|no stock file for A-100\n"), std::string::npos);
  // The frame paths are not carried as plain text in the compressed output.
  EXPECT_EQ(out.find("/srv/shop/inventory"), std::string::npos);
  // Three headers: the similar-exception pass ran; the types differ, so only its summary shows.
  EXPECT_EQ(run.decompress(plugin, out), kChained + kSummary);
}

TEST(PythonTracebackPlugin, SimilarTracebacksFold) {
  // The first copy stays whole, the text between copies stays, and each later copy shrinks to a
  // [DUPLICATE] line numbered by occurrence. One [SUMMARY] is appended at the end.
  const std::string bad = traceback("ValueError: bad");
  const std::string text = "job 1\n" + bad + "job 2\n" + bad + "job 3\n" + bad + "done\n";
  EXPECT_EQ(PythonTracebackPlugin::dedupe_similar_exceptions(text),
            "job 1\n" + bad +
                "job 2\n"
                "[DUPLICATE] Similar ValueError #2: ValueError: bad\n"
                "job 3\n"
                "[DUPLICATE] Similar ValueError #3: ValueError: bad\n"
                "done\n"
                "[SUMMARY] 3 exceptions: 3 ValueError\n");

  // Only the same type with the same frames is a repeat: raised elsewhere, it tells where else
  // it broke, and stays.
  const std::string here = traceback("KeyError: 'id'");
  // The same function, ten lines further on.
  const std::size_t at = here.find(", line 1,");
  ASSERT_NE(at, std::string::npos);
  const std::string elsewhere = here.substr(0, at) + ", line 11," + here.substr(at + 9);
  // The repeat is numbered #2 because it is the second copy with these frames, though it is the
  // third KeyError. The summary still counts all three.
  EXPECT_EQ(PythonTracebackPlugin::dedupe_similar_exceptions(here + elsewhere + here),
            here + elsewhere +
                "[DUPLICATE] Similar KeyError #2: KeyError: 'id'\n"
                "[SUMMARY] 3 exceptions: 3 KeyError\n");
}

TEST(PythonTracebackPlugin, ChainedPartsOfOneReportAreNoDuplicates) {
  // A worker's error re-raised in the caller: both parts end in the same line, and the second
  // holds the caller's own frames. Only a later, separate report folds.
  const std::string worker = traceback("ValueError: too many values to unpack (expected 2)");
  const std::string caller =
      "Traceback (most recent call last):\n"
      "  File \"/srv/app/pool.py\", line 9, in <module>\n"
      "    print(list(ex.map(resize, paths)))\n"
      "ValueError: too many values to unpack (expected 2)\n";
  for (std::string_view sentence : {"The above exception was the direct cause of the following exception:",
                                    "During handling of the above exception, another exception occurred:"}) {
    // Laid out as CPython prints it: the first part, a blank line, the sentence, a blank line,
    // then the second part.
    const std::string report = worker + "\n" + std::string(sentence) + "\n\n" + caller;
    // The summary counts three: both parts of the report plus the separate repeat, which matches
    // the caller part and so is #2.
    EXPECT_EQ(PythonTracebackPlugin::dedupe_similar_exceptions(report + "retry\n" + caller),
              report +
                  "retry\n"
                  "[DUPLICATE] Similar ValueError #2: ValueError: too many values to unpack (expected 2)\n"
                  "[SUMMARY] 3 exceptions: 3 ValueError\n");
  }
}

// A traceback whose last line names no exception-like type is kept whole, and the lines after
// it stay where they were.
TEST(PythonTracebackPlugin, TracebackWithoutKnownTypeIsKept) {
  const std::string custom = traceback("CustomFailure: boom");
  const std::string text = "before\n" + custom + "between\n" + custom + "after\n";
  // With no recognised type there is nothing to fold, and no summary is added either.
  EXPECT_EQ(PythonTracebackPlugin::dedupe_similar_exceptions(text), text);

  const PythonTracebackPlugin plugin;
  PluginRun run;
  const std::string restored = run.round_trip(plugin, text);
  EXPECT_EQ(restored, text);
}

TEST(PythonTracebackPlugin, DeepTracebackIsCutWithItsOwnFrameCount) {
  // One traceback of 20 frames, whole slice: frames 16 to 20 go, their source lines stay.
  const std::string deep = traceback("RecursionError: maximum recursion depth exceeded", 20);
  const PythonTracebackPlugin plugin;
  PluginRun run;
  const std::string restored = run.round_trip(plugin, deep);
  EXPECT_NE(restored.find("in step_15\n"), std::string::npos);
  EXPECT_EQ(restored.find("in step_16\n"), std::string::npos);
  EXPECT_NE(restored.find("[STACK] 20 frames (first 15 shown, 5 omitted)\n    step_17()\n    step_18()\n"),
            std::string::npos);
  EXPECT_EQ(restored.find("in step_20"), std::string::npos);

  // Fifteen frames: nothing is cut.
  const std::string fifteen = traceback("RecursionError: x", 15);
  // Exactly fifteen frames is at the limit, so the cut only starts above it.
  EXPECT_EQ(PythonTracebackPlugin::truncate_deep_stack(fifteen), fifteen);

  // Each marker counts the frames of its own traceback.
  const std::string two = traceback("ValueError: a", 18) + "log line\n" + traceback("ValueError: b", 25);
  const std::string cut = PythonTracebackPlugin::truncate_deep_stack(two);
  EXPECT_NE(cut.find("[STACK] 18 frames (first 15 shown, 3 omitted)"), std::string::npos);
  EXPECT_NE(cut.find("[STACK] 25 frames (first 15 shown, 10 omitted)"), std::string::npos);
  // The first exception line and the log line between the two tracebacks keep their place.
  EXPECT_NE(cut.find("ValueError: a\nlog line\nTraceback"), std::string::npos);
}

TEST(PythonTracebackPlugin, ChainingSentencesFold) {
  const std::string sentence = "During handling of the above exception, another exception occurred:\n";
  const std::string text = "a\n" + sentence + "b\n" + sentence + "c\n" + sentence + "d\n";
  // The first sentence stays. The second becomes one [CHAINED] line counting all three sentences,
  // and the third is dropped. The lines between them keep their order.
  EXPECT_EQ(PythonTracebackPlugin::compress_chained_exceptions(text),
            "a\n" + sentence + "b\n[CHAINED] 3 exceptions (see details below)\nc\nd\n");
}

TEST(PythonTracebackPlugin, Encoding) {
  const PythonTracebackPlugin plugin;
  struct Case {
    std::string line;     // inside a traceback
    std::string encoded;  // "" when the line stays as it is
  };
  PluginRun run;
  // The dotted type is registered first, so the test knows the token its record should carry in
  // place of the name.
  const std::string custom = run.manager->get_or_add_package("mypkg.errors.Custom");
  // The path and the message are the last fields, so a "|" in either one still encodes. A "|" in
  // the function name, or text before "File", keeps the whole line. Source lines are never
  // encoded.
  const std::vector<Case> cases = {
      {"  File \"worker.py\", line 7, in run", "$PY|FL|7|run|worker.py"},
      // Deeper indentation travels in front of the record.
      {"      File \"worker.py\", line 7, in run", "    $PY|FL|7|run|worker.py"},
      // Text in front of a frame, or a "|" in the function, keeps the line.
      {"worker:  File \"worker.py\", line 7, in run", ""},
      {"x   File \"worker.py\", line 7, in run", ""},
      {"  File \"worker.py\", line 7, in run|fast", ""},
      {"  File \"work|er.py\", line 7, in run", "$PY|FL|7|run|work|er.py"},
      {"KeyError: 'a'", "$PY|EX|KeyError|'a'"},
      {"mypkg.errors.Custom: x", "$PY|EX|" + custom + "|x"},
      {"ValueError: a|b", "$PY|EX|ValueError|a|b"},
      {"    raise ValueError('x')", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line is put after a header because encoding only applies inside a traceback, and
    // decompression must give back the exact text.
    const std::string text = "Traceback (most recent call last):\n" + c.line + "\n";
    const std::string out = plugin.encode(text, run.engine);
    EXPECT_EQ(out, "Traceback (most recent call last):\n" + (c.encoded.empty() ? c.line : c.encoded) + "\n");
    EXPECT_EQ(run.decompress(plugin, out), text);
  }
  // A header with anything around it keeps its line, and still opens a traceback.
  for (const std::string header :
       {"worker: Traceback (most recent call last):", "Traceback (most recent call last):  "}) {
    SCOPED_TRACE(header);
    const std::string text = header + "\n  File \"a.py\", line 1, in f\nKeyError: 'a'";
    const std::string out = plugin.encode(text, run.engine);
    EXPECT_EQ(out, header + "\n$PY|FL|1|f|a.py\n$PY|EX|KeyError|'a'");
    EXPECT_EQ(run.decompress(plugin, out), text);
  }
  // Outside a traceback nothing is encoded.
  EXPECT_EQ(plugin.encode("KeyError: 'a'\n", run.engine), "KeyError: 'a'\n");
}

TEST(PythonTracebackPlugin, LineEndsComeBackAsTheyWere) {
  const PythonTracebackPlugin plugin;
  PluginRun run;
  std::string crlf = to_crlf(traceback("ValueError: x", 3));
  // Drops the final "\r\n" so the text ends without a line end, which must also come back
  // unchanged.
  crlf.resize(crlf.size() - 2);
  const std::string out = run.compress(plugin, crlf);
  EXPECT_TRUE(out.starts_with("Traceback (most recent call last):\r\n")) << out;
  EXPECT_EQ(run.decompress(plugin, out), crlf);
}

TEST(PythonTracebackPlugin, DecompressTouchesOnlyItsRecords) {
  const PythonTracebackPlugin plugin;
  std::string plain = "no records\r\n$PY|XX|1\nlast";
  const char* data = plain.data();
  // With none of its own records present, the moved-in buffer comes back as is. The unchanged data
  // pointer shows the storage was reused, and an unknown kind like XX is left alone.
  std::string back = plugin.decompress(std::move(plain), Dictionary{});
  EXPECT_EQ(back, "no records\r\n$PY|XX|1\nlast");
  EXPECT_EQ(back.data(), data);

  // A line that is exactly "$PY|TB" becomes a header and keeps its "\r\n". A header with extra
  // text, a record after other text, a frame record without its path and an exception record
  // without a message all stay. The unterminated final frame record decodes to a two-space File
  // line.
  EXPECT_EQ(plugin.decompress("keep\r\n$PY|TB\r\n$PY|TB and more\nlog: $PY|FL|1|f|a.py\n"
                              "  $PY|FL|1|f\n$PY|EX|Short\n$PY|FL|3|g|b.py",
                              Dictionary{}),
            "keep\r\nTraceback (most recent call last):\r\n$PY|TB and more\nlog: $PY|FL|1|f|a.py\n"
            "  $PY|FL|1|f\n$PY|EX|Short\n  File \"b.py\", line 3, in g");
}
