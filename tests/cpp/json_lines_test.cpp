#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/utils/lines.hpp"
#include "plugins/json_plugin/json_lines.hpp"
#include "plugins/json_plugin/json_plugin.hpp"

using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::Slice;
using vantrel::plugins::JsonPlugin;

namespace {

struct LineRun {
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  const JsonPlugin plugin;

  std::string compress(const std::string& text) {
    Slice s;
    s.text = vantrel::CowStr::borrowed(text);
    CompressResult r = plugin.compress(s, {engine, dedup, arena});
    EXPECT_EQ(r.tokens.size(), 1u);
    return r.tokens.empty() ? std::string() : r.tokens[0].text.to_string();
  }
  std::string restore(const std::string& compressed) { return plugin.decompress(compressed, manager->snapshot()); }
};

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `lines` repeated with a counter in place of every "#", each line ended by `end`, the last one
// by `last_end`: enough lines of each skeleton that writing its keys once pays.
std::string stream(const std::vector<std::string>& lines, std::string_view end = "\n", int times = 12,
                   std::string_view last_end = "\n") {
  std::string out;
  for (int i = 0; i < times; ++i) {
    for (std::size_t k = 0; k < lines.size(); ++k) {
      std::string line = lines[k];
      for (std::size_t at = line.find('#'); at != std::string::npos; at = line.find('#'))
        line.replace(at, 1, std::to_string(i * 7 + static_cast<int>(k)));
      out += line;
      const bool last = i + 1 == times && k + 1 == lines.size();
      out += last ? last_end : end;
    }
  }
  return out;
}

std::string read_sample(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/data/routing/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Every line comes back byte for byte: spelling of numbers, escapes, spacing and key order are
// the input's, never a re-encoding.
TEST(JsonLines, RoundTripsByteForByte) {
  const std::string logger =
      R"({"ts":"2026-12-13T16:23:03.#Z","level":"info","service":"checkout","logger":"app.http","msg":"request done","request_id":"r-#","duration_ms":#})";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"escapes", stream({R"({"level":"info","message":"quote \" slash \\ tab \t nl \n u \u00e9 \/ #","service_name":"api-gateway"})"})},
      {"unicode", stream({R"({"level":"info","message":"café ☕ 日本語 #","service_name":"api-gateway","region":"eu-west"})"})},
      {"spacing", stream({R"({ "level" : "info" ,  "message":"spaced #" , "service_name" :"api-gateway"   })",
                          "{\"level\":\t\"info\",\t\"message\": \"tabbed #\", \"service_name\": \"api-gateway\"}"})},
      {"key order", stream({R"({"level":"info","message":"a #","service_name":"api-gateway","host":"web-1"})",
                            R"({"message":"b #","level":"info","host":"web-1","service_name":"api-gateway"})"})},
      {"numbers", stream({R"({"level":"info","count":1e3,"delta":-0,"price":1.50,"big":123456789012345678901234567890,"neg":-1.5E-7,"id":#})"})},
      {"literals and nesting",
       stream({R"({"level":"info","ok":true,"gone":null,"tags":["a","b|c",{"k":"$M1"}],"ctx":{"user":"ann","n":#},"empty":{},"list":[]})"})},
      {"empty objects", stream({"{}", logger, "{ }"})},
      {"values with bars and dollars", stream({R"({"level":"info","msg":"a|b $M1 $P2 | #","service_name":"api-gateway"})"})},
      {"a line that is not JSON", stream({logger, R"({"level": nope, "msg": "x #"})", "plain text #", logger})},
      {"crlf", stream({logger}, "\r\n")},
      {"last line without end", stream({logger}, "\n", 12, "")},
      {"crlf, last without end", stream({logger}, "\r\n", 12, "")},
      {"nested value spaced with tabs", stream({"{\"level\":\"info\",\"ctx\":{\t\"a\": #},\"service_name\":\"api-gateway\"}", logger})},
      {"blank lines", stream({logger, "", "  "})},
      {"carriage return in spacing", stream({"{\"level\":\"info\",\r\"message\":\"cr #\",\"service_name\":\"api-gateway\"}", logger})},
      {"string holding JSON", stream({R"({"level":"info","payload":"{\"a\":1,\"b\":\"#\"}","service_name":"api-gateway"})"})},
      {"repeated identical lines", stream({R"({"level":"info","msg":"same line","service_name":"api-gateway"})"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineRun run;
    const std::string written = run.compress(c.text);
    EXPECT_NE(written.find("$JK|"), std::string::npos) << written;
    EXPECT_EQ(run.restore(written), c.text) << written;
  }
}

// The form is used where the keys repeat, and then each line either is a record of a skeleton
// or stands as written; same keys in another order or spacing make another skeleton.
TEST(JsonLines, WritesEachSkeletonOnceAndLeavesOtherLinesAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t skeletons;
  };
  const std::string a = R"({"ts":"2026-12-13T16:23:03.#Z","level":"info","service":"checkout","msg":"request #","status":200})";
  const std::string b = R"({"level":"info","ts":"2026-12-13T16:23:04.#Z","service":"checkout","msg":"request #","status":200})";
  const std::string c = R"({"ts": "2026-12-13T16:23:05.#Z", "level": "info", "service": "checkout", "msg": "request #", "status": 200})";
  const std::vector<Case> cases = {
      {"one skeleton", stream({a}), 1},
      {"other order", stream({a, b}), 2},
      {"other spacing", stream({a, c}), 2},
      {"string where a number was", stream({a, R"({"ts":"x#","level":"info","service":"checkout","msg":"m","status":"200"})"}), 2},
      {"not JSON in between", stream({a, R"({"ts": 01, "msg": "leading zero #"})", "text #"}), 1},
      {"not strict JSON",
       stream({a, R"({"ts":"x#","level":"info",})", R"({"ts":"bad \x escape #","level":"info"})", R"({ts:"#","level":"info"})",
               R"({"ts":"#","level":'info'})", R"({"ts":"#","level":"info"} {"a":1})", R"({"ts":1.,"level":"info #"})",
               R"({"ts":NaN,"level":"info #"})", "{\"ts\":\"raw\ttab #\",\"level\":\"info\"}"}),
       1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    LineRun run;
    const std::string written = run.compress(t.text);
    EXPECT_EQ(count_of(written, "$JK|"), t.skeletons) << written;
    std::vector<std::string_view> in;
    for (const vantrel::Line& l : vantrel::Lines(t.text)) in.push_back(l.text);
    std::size_t next = 0;  // the input line the next written line stands for
    for (const vantrel::Line& l : vantrel::Lines(written)) {
      if (l.text.starts_with("$JK|")) continue;
      ASSERT_LT(next, in.size());
      if (!l.text.starts_with("$J|")) {
        EXPECT_EQ(l.text, in[next]);
      }
      ++next;
    }
    EXPECT_EQ(next, in.size());
    EXPECT_EQ(run.restore(written), t.text);
  }
}

// A line that reports a failure stays as written, all its words where they stand; the lines
// around it still use the form.
TEST(JsonLines, FailureLinesStayAsWritten) {
  const std::vector<std::string> failures = {
      R"({"ts":"2026-12-13T16:23:03.#Z","level":"error","service":"checkout","msg":"upstream closed","status":502})",
      R"({"ts":"2026-12-13T16:23:03.#Z","level":"info","service":"checkout","msg":"connection refused by db","status":200})",
      R"({"ts":"2026-12-13T16:23:03.#Z","level":"fatal","service":"checkout","msg":"giving up","status":500})",
  };
  const std::string ok =
      R"({"ts":"2026-12-13T16:23:03.#Z","level":"info","service":"checkout","msg":"request done","status":200})";
  for (const std::string& failure : failures) {
    SCOPED_TRACE(failure);
    LineRun run;
    const std::string text = stream({ok, failure, ok});
    const std::string written = run.compress(text);
    EXPECT_EQ(count_of(written, "$JK|"), 1u) << written;
    EXPECT_EQ(count_of(written, "\n$J|"), 24u);
    for (const vantrel::Line& l : vantrel::Lines(text)) {
      if (l.text.find("\"info\",\"service\":\"checkout\",\"msg\":\"request done\"") == std::string_view::npos) {
        EXPECT_NE(written.find(std::string(l.text) + "\n"), std::string::npos) << l.text;
      }
    }
    EXPECT_EQ(run.restore(written), text);
  }
}

// Where writing the keys once does not save tokens, the slice comes back as it is.
TEST(JsonLines, NotUsedWhereItDoesNotPay) {
  const std::vector<std::string> texts = {
      "{\"a\":1}\n{\"a\":2}\n{\"a\":3}\n",
      R"({"ts":1,"msg":"a"})" "\n" R"({"ts":2,"msg":"b"})" "\n",
      // every line its own keys
      stream({R"({"k#":"v","x#":1})"}, "\n", 20),
      // one long line of each of two key sets
      R"({"timestamp":"2026-12-13T16:23:03Z","severity":"info","component":"scheduler","message":"tick"})" "\n"
      R"({"timestamp":"2026-12-13T16:23:04Z","level":"info","module":"scheduler","text":"tick"})" "\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    LineRun run;
    EXPECT_EQ(run.compress(text), text);
  }
}

// Real loggers' JSON output (tests/data/routing): the form is used and restores it exactly.
TEST(JsonLines, RealLoggerOutput) {
  for (const char* name : {"applogs/bunyan_json.txt", "applogs/go_logrus_json.txt", "applogs/log4j2_json_layout.txt",
                           "applogs/zap_development_json.txt", "applogs/zap_production_json.txt",
                           "applogs/winston_json.txt"}) {
    SCOPED_TRACE(name);
    const std::string text = read_sample(name);
    ASSERT_FALSE(text.empty());
    LineRun run;
    const std::string written = run.compress(text);
    EXPECT_NE(written.find("$JK|"), std::string::npos) << written;
    EXPECT_EQ(run.restore(written), text);
  }
}

// Records that do not fit what the text says of them stay as they stand: a number no key line
// gave, a count of values that is not the skeleton's, a key line that does not read.
TEST(JsonLines, RestoreLeavesRecordsThatDoNotFit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$JK|1|{\"a\":\"\",\"b\":}\n$J|1\tx\t2\n", "{\"a\":\"x\",\"b\":2}\n"},
      {"$JK|1|{\"a\":\"\",\"b\":}\n$J|2\tx\t2\n", "$J|2\tx\t2\n"},
      {"$JK|1|{\"a\":\"\",\"b\":}\n$J|1\tx\n", "$J|1\tx\n"},
      {"$JK|1|{\"a\":\"\",\"b\":}\n$J|1\tx\t2\t3\n", "$J|1\tx\t2\t3\n"},
      {"$JK|1|{\"a\":\"\",\"b\":}\n$J|1x\t2\n", "$J|1x\t2\n"},
      {"$JK|1|{\"a\":1}\n$J|1\t2\n", "$JK|1|{\"a\":1}\n$J|1\t2\n"},
      {"$JK|0|{\"a\":}\n$J|0\t2\n", "$JK|0|{\"a\":}\n$J|0\t2\n"},
      {"$JK|99999999999|{\"a\":}\n$J|99999999999\t2\n", "$JK|99999999999|{\"a\":}\n$J|99999999999\t2\n"},
      {"$J|1\t2\n$JK|1|{\"a\":}\n", "$J|1\t2\n"},
      // values past the first sixteen bytes of a record, a tab too many among them
      {"$JK|1|{\"a\":\"\",\"b\":}\n$J|1\t" + std::string(20, 'x') + "\t2\n",
       "{\"a\":\"" + std::string(20, 'x') + "\",\"b\":2}\n"},
      {"$JK|1|{\"a\":\"\",\"b\":}\n$J|1\t" + std::string(20, 'x') + "\t2\t3\n",
       "$J|1\t" + std::string(20, 'x') + "\t2\t3\n"},
      {"$JK|1|{\"a\":\"\",\"b\":}\n$J|1\t" + std::string(40, 'x') + "\n", "$J|1\t" + std::string(40, 'x') + "\n"},
      // a later key line of the same number (the next slice's) replaces the first
      {"$JK|1|{\"a\":}\n$J|1\t2\n$JK|1|{\"b\":\"\"}\n$J|1\tz\r\n", "{\"a\":2}\n{\"b\":\"z\"}\r\n"},
  };
  for (const auto& [written, restored] : cases) {
    SCOPED_TRACE(written);
    LineRun run;
    EXPECT_EQ(run.restore(written), restored);
  }
}

// What a line is cut into, for lines of every form a JSON object line takes and lines that are
// no strict JSON: the skeleton (the pieces joined) and the values, or nothing.
TEST(JsonLines, CutLine) {
  namespace jl = vantrel::plugins::json_lines;
  struct Case {
    std::string line;
    std::optional<std::string> skeleton;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {R"({"ts":"2024-05-14T08:00:00Z","n":12,"ok":true,"x":null,"f":false})",
       R"({"ts":"","n":,"ok":,"x":,"f":})", {"2024-05-14T08:00:00Z", "12", "true", "null", "false"}},
      {R"({ "a" : "b" , "c" :-1.5e+3 })", R"({ "a" : "" , "c" : })", {"b", "-1.5e+3"}},
      {"{\"a\":1,\t\"b\":2}", "{\"a\":,\t\"b\":}", {"1", "2"}},
      {R"({"a":-0,"b":0.25,"c":1E5,"d":0})", R"({"a":,"b":,"c":,"d":})", {"-0", "0.25", "1E5", "0"}},
      // Escapes, nested values, other bytes: taken as written.
      {R"({"msg":"say \"hi\"\n","k\u00e9y":"v"})", R"({"msg":"","k\u00e9y":""})", {R"(say \"hi\"\n)", "v"}},
      {R"({"a":{"b":[1,2]},"c":[]})", R"({"a":,"c":})", {R"({"b":[1,2]})", "[]"}},
      {"{\"a\":\"caf\xc3\xa9 \x7f\"}", "{\"a\":\"\"}", {"caf\xc3\xa9 \x7f"}},
      {R"({"a":1,"a":2})", R"({"a":,"a":})", {"1", "2"}},
      {R"({"":""})", R"({"":""})", {""}},
      // No strict JSON object line, or one with no member: nothing.
      {"{}", std::nullopt, {}},
      {"{ }", std::nullopt, {}},
      {R"({"a":01})", std::nullopt, {}},
      {R"({"a":1.})", std::nullopt, {}},
      {R"({"a":.5})", std::nullopt, {}},
      {R"({"a":1e})", std::nullopt, {}},
      {R"({"a":-})", std::nullopt, {}},
      {R"({"a":+1})", std::nullopt, {}},
      {R"({"a":1.5.3})", std::nullopt, {}},
      {R"({"a":truex})", std::nullopt, {}},
      {R"({"a":truenull})", std::nullopt, {}},
      {R"({"a":nulltrue,"b":1})", std::nullopt, {}},
      {R"({"a":tru})", std::nullopt, {}},
      {R"({"a":nul})", std::nullopt, {}},
      {R"({"a":1,})", std::nullopt, {}},
      {R"({"a":1 "b":2})", std::nullopt, {}},
      {R"({"a" 1})", std::nullopt, {}},
      {R"({a:1})", std::nullopt, {}},
      {R"({"a":1}})", std::nullopt, {}},
      {R"({"a":1} })", std::nullopt, {}},
      {R"({"a":"b})", std::nullopt, {}},
      {R"({"a":"\x"})", std::nullopt, {}},
      {"{\"a\":\"tab\tinside\"}", std::nullopt, {}},
      {"{\"a\":\"b\",\"c\":[1,\t2]}", std::nullopt, {}},  // a tab in a nested value
      {R"({"a":'b'})", std::nullopt, {}},
      {"{\"a\":1}\r", std::nullopt, {}},
      {R"(["a",1])", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const std::optional<jl::Cut> cut = jl::cut_line(c.line);
    ASSERT_EQ(cut.has_value(), c.skeleton.has_value()) << c.line;
    if (!cut) continue;
    std::string skeleton;
    for (std::string_view p : cut->pieces) skeleton += p;
    EXPECT_EQ(skeleton, *c.skeleton) << c.line;
    EXPECT_EQ(std::vector<std::string>(cut->values.begin(), cut->values.end()), c.values) << c.line;
  }
}
