#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/json_plugin/json_plugin.hpp"
#include "plugins/web_log_plugin/web_log_plugin.hpp"

using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::Slice;
using vantrel::plugins::JsonPlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

// One compression with a fresh dictionary (or none), duplicate table and arena.
struct PluginRun {
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;

  std::string compress(const JsonPlugin& plugin, const std::string& text) {
    CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
    EXPECT_EQ(r.plugin, "json");
    EXPECT_FALSE(r.metadata.has_value());
    EXPECT_EQ(r.tokens.size(), 1u);
    if (r.tokens.empty()) return {};
    EXPECT_TRUE(r.tokens[0].is_text());
    return r.tokens[0].text.to_string();
  }
  std::string round_trip(const JsonPlugin& plugin, const std::string& text) {
    const std::string compressed = compress(plugin, text);
    return plugin.decompress(compressed, manager->snapshot());
  }
};

std::string nested_arrays(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "[ ";
  for (std::size_t i = 0; i < depth; ++i) s += " ]";
  return s;
}

}  // namespace

TEST(JsonPlugin, Identity) {
  const JsonPlugin plugin;
  EXPECT_EQ(plugin.name(), "json");
  EXPECT_EQ(plugin.priority(), 146);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.normalize("{ \"a\": 1 }"), "{ \"a\": 1 }");
  EXPECT_FALSE(plugin.unwrap("{}").has_value());
}

TEST(JsonPlugin, Detection) {
  const JsonPlugin plugin;
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const std::vector<Case> cases = {
      {"  [1, 2]  \n", true, 1.0f},
      {"{\"a\": 1}", true, 1.0f},
      {"[1, 2", false, 0.8f},
      // Slices that are not one value as a whole cannot be rewritten and are left to others.
      {"user login {\"id\": 7} accepted", false, 0.8f},
      {"payload [ \"key\" : 1 and more", false, 0.8f},
      // One object per line: claimed below the plugins made for such streams, and left as it is.
      {"{\"ts\": 1}\n{\"ts\": 2}\n\n{\"ts\": 3}\n", true, 0.4f},
      {"{\"ts\": 1}\n", true, 1.0f},
      {"{\"ts\": 1}\nrequest failed\n{\"ts\": 3}\n", false, 0.8f},
      {"{\"ts\": 1} {\"ts\": 2}\n{\"ts\": 3}\n", false, 0.8f},
      // A bracketed note in prose is no JSON, though its brackets balance.
      {"[This is the first released version of the Lesser GPL.]", false, 0.8f},
      {"   [TODO: This document is not yet up-to-date.]\n", false, 0.8f},
      {"{ see the notes }", false, 0.8f},
      {"[true, null, -1, \"x\", [], {}]", true, 1.0f},
      {"[trueish]", false, 0.8f},
      {"{\"a\": \"} {\"}", true, 1.0f},  // braces inside strings do not count
      {"plain words: nothing here", false, 0.8f},
      {"", false, 0.8f},
      {"[]", true, 1.0f},
      {"{ }", true, 1.0f},
      {"[\n  {\"id\": 1, \"ok\": true},\n  null\n]\n", true, 1.0f},
      {"[-1.5, false]", true, 1.0f},
      {"{\"ok\": null}", true, 1.0f},
      // A bracketed note in prose balances too, but opens and closes on words.
      {"[Some paragraphs taken from the above URL]", false, 0.8f},
      {"[This is the first released version of the Lesser GPL.  It also counts\n as the successor of the "
       "GNU Library Public License, version 2, hence\n the version number 2.1.]",
       false, 0.8f},
      {"[note about null]", false, 0.8f},
      {"[12 is the answer]", false, 0.8f},
      {"{ see above }", false, 0.8f},
  };
  for (const Case& c : cases) {
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched) << c.text;
    EXPECT_EQ(confidence, c.confidence) << c.text;
  }
}

// Escapes, quotes and brackets at every place a line's bytes can take among the blocks the
// scan reads at once: an escaped quote or backslash that opens or closes a block is read as one.
TEST(JsonPlugin, DetectionReadsEscapesWhereverTheyFall) {
  const JsonPlugin plugin;
  struct Form {
    std::string name;
    std::string middle;  // inside a string value, after some padding
    bool whole;          // the object closes at the line's end
  };
  const std::vector<Form> forms = {
      {"escaped quote before a brace", "\\\"}", true},
      {"escaped backslash before the closing quote", "\\\\", true},
      {"three backslashes and a quote", "\\\\\\\"", true},
      {"brackets inside the string", "]}[{", true},
      // Read as a closing quote, the quote after two backslashes leaves "}" to end the object early.
      {"a quote after an escaped backslash ends the string", "\\\\\"}", false},
  };
  for (const Form& f : forms) {
    for (std::size_t pad = 0; pad < 40; ++pad) {
      const std::string line = "{\"key\":\"" + std::string(pad, 'a') + f.middle + "\",\"n\":[1,{\"b\":2}]}";
      for (const std::string& text : {line, line + "\n" + line + "\n"}) {
        const auto [matched, confidence, note] = plugin.detect(slice_of(text));
        EXPECT_EQ(matched, f.whole) << f.name << ", padding " << pad << ": " << text;
      }
    }
  }
}

// A JSON stream whose access records (the request's path and the client's address) sit among
// other events: the access-log plugin's records shorten the requests, so this plugin's claim on
// one object per line stays below the weakest claim the access-log plugin makes (a quarter of
// the lines it samples), as when a stream's first lines hold few requests.
TEST(JsonPlugin, ObjectPerLineClaimLeavesAccessRecordsToTheWebLog) {
  const std::string request =
      R"({"ts":"2024-05-14T08:00:43.669Z","level":"info","service":"search","msg":"request completed",)"
      R"("request_id":"3f434814b3b6e875","remote_addr":"10.0.4.17","method":"GET",)"
      R"("path":"/api/v1/users/219422","status":200,"duration_ms":18.479,"bytes":888})";
  const std::string event =
      R"({"ts":"2024-05-14T08:00:43.600Z","level":"info","service":"payments","msg":"job retrying",)"
      R"("job":"index-layout","job_id":"d0e6aba73e95","attempt":2,"queue":"critical"})";
  std::string text;
  for (int i = 0; i < 12; ++i) text += (i % 4 == 0 ? request : event) + "\n";
  const auto [json_claims, json_confidence, json_note] = JsonPlugin().detect(slice_of(text));
  const auto [web_claims, web_confidence, web_note] = vantrel::plugins::WebLogPlugin().detect(slice_of(text));
  EXPECT_TRUE(json_claims);
  ASSERT_TRUE(web_claims);
  EXPECT_GT(web_confidence, json_confidence);
}

TEST(JsonPlugin, RewritesOneDocumentCompactlyWithSortedKeys) {
  const JsonPlugin plugin;
  PluginRun run;
  const std::string text = "{\n  \"zeta_long_key_16\": 1,\n  \"a\": [true, null, -2.5, \"x\"]\n}\n";
  EXPECT_EQ(run.compress(plugin, text), "$JSON|{\"$M1\":1,\"a\":[true,null,-2.5,\"x\"]}\n");
  EXPECT_EQ(run.manager->snapshot().macros.at("$M1"), "zeta_long_key_16");

  // Without a dictionary keys and strings stay.
  DictionaryEngine unbound;
  Arena arena;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  CompressResult r =
      plugin.compress(slice_of("{ \"b\": 1,  \"zeta_long_key_16\": 2, \"a\": 3 }"), {unbound, dedup, arena});
  EXPECT_EQ(r.tokens[0].text.to_string(), "$JSON|{\"a\":3,\"b\":1,\"zeta_long_key_16\":2}");

  // Already minimal: the record would be longer, so the input stays.
  EXPECT_EQ(run.compress(plugin, "{}"), "{}");
}

TEST(JsonPlugin, LongStringsBecomePathReferencesAndArraysStayWhole) {
  const JsonPlugin plugin;
  PluginRun run;
  const std::string s100(100, 'x');
  const std::string s101 = "/srv/application/" + std::string(84, 'y');  // 101 bytes
  const std::string out = run.compress(plugin, "{ \"k\" : [ \"" + s100 + "\" , \"" + s101 + "\" ] }\n");
  EXPECT_EQ(out, "$JSON|{\"k\":[\"" + s100 + "\",\"$P1/" + std::string(84, 'y') + "\"]}\n");

  std::string numbers = "[ ";
  for (int i = 0; i < 10000; ++i) numbers += (i ? ", " : "") + std::to_string(i);
  numbers += " ]";
  const std::string compact = run.compress(plugin, numbers);
  ASSERT_TRUE(compact.starts_with("$JSON|["));
  EXPECT_EQ(nlohmann::json::parse(compact.substr(6)).size(), 10000u);
}

// A slice that is not one JSON value comes back whole: nothing around an embedded object is
// dropped, and every line of newline-delimited JSON stays.
TEST(JsonPlugin, OnlyAWholeDocumentIsRewritten) {
  const JsonPlugin plugin;
  PluginRun run;
  for (const std::string text : {
           "2024-05-01 request {\"id\": 7, \"user\": \"ann\"} done\n",
           "{\"ts\": 1, \"msg\": \"a\"}\n{\"ts\": 2, \"msg\": \"b\"}\n{\"ts\": 3, \"msg\": \"c\"}\n",
           "{\"a\": 1} trailing",
           "{\"a\": 1,}",
       }) {
    EXPECT_EQ(run.compress(plugin, text), text);
  }
}

// Values whose compact spelling differs from the source are not silently rewritten.
TEST(JsonPlugin, DeclinesWhenANumberWouldBeSpelledDifferently) {
  const JsonPlugin plugin;
  PluginRun run;
  for (const std::string text : {
           "{ \"version\": 1.10 }",
           "{ \"n\": 1e5 }",
           "{ \"n\": 1E+300 }",
           "{ \"big\": 123456789012345678901234567890 }",
           "{ \"z\": -0 }",
           "{ \"inf\": 1e400 }",
       }) {
    EXPECT_EQ(run.compress(plugin, text), text);
  }
  EXPECT_EQ(
      run.compress(plugin, "{ \"a\": 1.5, \"b\": -3, \"c\": 18446744073709551615, \"d\": 0, \"e\": 1e+300 }"),
      "$JSON|{\"a\":1.5,\"b\":-3,\"c\":18446744073709551615,\"d\":0,\"e\":1e+300}");
  // A date next to a zero is no negative zero.
  EXPECT_EQ(run.compress(plugin, "{ \"count\": 0, \"day\": \"2024-05-01\", \"f\": -0.5 }"),
            "$JSON|{\"count\":0,\"day\":\"2024-05-01\",\"f\":-0.5}");
}

TEST(JsonPlugin, NestingLimitIsTheOutputDocumentRule) {
  const JsonPlugin plugin;
  PluginRun run;
  const std::string ok = nested_arrays(127);
  EXPECT_TRUE(run.compress(plugin, ok).starts_with("$JSON|[[["));
  const std::string deep = nested_arrays(128);
  EXPECT_EQ(run.compress(plugin, deep), deep);
  // Far deeper input is refused without exhausting the stack.
  const std::string crafted = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(run.compress(plugin, crafted), crafted);
}

// Restored keys and strings hold quotes and backslashes: the document read back is the one
// that went in.
TEST(JsonPlugin, RoundTripKeepsQuotesAndBackslashes) {
  const JsonPlugin plugin;
  PluginRun run;
  const std::string long_value =
      "C:\\Users\\build\\AppData\\Local\\Temp\\" + std::string(60, 'q') + "\\say \"hi\"\\x.txt";
  nlohmann::json doc = {
      {"a key with \"quotes\" and \\slashes\\", long_value},
      {"tab\tkey_and_more", {{"inner \"quoted\" key", std::string(120, '"')}}},
      {"short", "value"},
  };
  const std::string text = doc.dump(2) + "\n";
  const std::string compressed = run.compress(plugin, text);
  ASSERT_TRUE(compressed.starts_with("$JSON|")) << compressed;
  const std::string restored = plugin.decompress(compressed, run.manager->snapshot());
  EXPECT_EQ(nlohmann::json::parse(restored), doc) << restored;
  EXPECT_TRUE(restored.ends_with("}\n"));
}

TEST(JsonPlugin, DecompressStripsTagsOnlyAtRecordStarts) {
  const JsonPlugin plugin;
  const Dictionary none;
  struct Case {
    std::string text;
    std::string restored;
  };
  const std::vector<Case> cases = {
      {"$JSON|{\"a\":1}\n", "{\"a\":1}\n"},
      {"$JSON", "$JSON"},
      {"$JSON|", ""},
      {"plain line\r\n$JSON|[1,2]\r\nnext $JSON|x\n$JSON|{}", "plain line\r\n[1,2]\r\nnext $JSON|x\n{}"},
      {"no tag here\n", "no tag here\n"},
      {"$JSON|{\"$M9\":1}\n", "{\"$M9\":1}\n"},  // an unknown reference stays
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.text, none), c.restored) << c.text;
}

TEST(JsonPlugin, RecordsFromLaterSlicesRoundTrip) {
  const JsonPlugin plugin;
  PluginRun run;
  const std::string a = "{ \"first_document_key\": \"one\" }\n";
  const std::string b = "[ { \"second_document_key\": \"two\" } ]";
  const std::string joined =
      "log line before\n" + run.compress(plugin, a) + "middle line\n" + run.compress(plugin, b);
  EXPECT_EQ(
      plugin.decompress(joined, run.manager->snapshot()),
      "log line before\n{\"first_document_key\":\"one\"}\nmiddle line\n[{\"second_document_key\":\"two\"}]");
}

// A reference ends where the final pass ends it, and a value is put back as it stands: the
// user's "$P4PORT", "$M2_HOME/bin" or a "$M2" inside a long string are their own text.
TEST(JsonPlugin, RestoresOnlyWholeReferencesAndTheirValuesAsTheyStand) {
  const JsonPlugin plugin;
  Dictionary dictionary;
  dictionary.paths["$P1"] = std::string(101, 'y');
  dictionary.paths["$P4"] = "/srv/depot";
  dictionary.paths["$P5"] = "see $M2 and $P4 in the notes";
  dictionary.macros["$M2"] = "long_key_name";
  struct Case {
    std::string record;
    std::string restored;
  };
  const std::vector<Case> cases = {
      {"$JSON|{\"port\":\"$P1PORT\",\"s\":\"$P1\"}\n",
       "{\"port\":\"$P1PORT\",\"s\":\"" + std::string(101, 'y') + "\"}\n"},
      {"$JSON|{\"a\":\"$P4PORT\",\"b\":\"$P4CLIENT\",\"c\":\"$M2_HOME/bin\"}",
       "{\"a\":\"$P4PORT\",\"b\":\"$P4CLIENT\",\"c\":\"$M2_HOME/bin\"}"},
      {"$JSON|{\"$M2\":\"$P4/bin\",\"n\":\"$P5\"}",
       "{\"long_key_name\":\"/srv/depot/bin\",\"n\":\"see $M2 and $P4 in the notes\"}"},
      {"$JSON|[\"$P4é\",\"$P4_x\",\"$M2.\"]", "[\"$P4é\",\"$P4_x\",\"long_key_name.\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.decompress(c.record, dictionary), c.restored) << c.record;
}

// Only the last of repeated keys would survive the rewrite: such a document stays as written.
TEST(JsonPlugin, DeclinesARepeatedKey) {
  const JsonPlugin plugin;
  PluginRun run;
  for (const std::string text : {
           "{\"a\": 1, \"a\": 2, \"b\": 3}\n",
           "[{\"ok\": 1}, {\"x\": {\"k\": true, \"k\": false}}]",
           "{\"first_long_key_name\": \"v\", \"first_long_key_name\": \"w\"}",
       }) {
    EXPECT_EQ(run.compress(plugin, text), text);
  }
  // The same key in different objects is no repetition.
  EXPECT_EQ(run.compress(plugin, "[ { \"a\": 1 },  { \"a\": 2 } ]"), "$JSON|[{\"a\":1},{\"a\":2}]");
}
