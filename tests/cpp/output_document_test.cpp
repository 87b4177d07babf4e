#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/document/serialize.hpp"
#include "core/strict_json/writer.hpp"
#include "core/utils/worker_pool.hpp"

using namespace vantrel;

namespace {

const std::string kDict =
    R"({"paths":{},"packages":{},"macros":{},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}})";
const std::string kMeta =
    R"({"original_size":1,"compressed_size":2,"original_tokens":3,"compressed_tokens":4,"token_savings":5,)"
    R"("compression_ratio":0.5,"token_ratio":1.0,"slice_count":6,"processing_time_ms":7})";

std::string doc(const std::string& tokens, const std::string& dict = kDict, const std::string& meta = kMeta) {
  return R"({"tokens":)" + tokens + R"(,"dictionary":)" + dict + R"(,"metadata":)" + meta + "}";
}

// The metadata with one more member at its end.
std::string with_meta(const std::string& member) {
  return kMeta.substr(0, kMeta.size() - 1) + "," + member + "}";
}

std::string replace(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

CompressionOutput read_ok(const std::string& text) {
  auto r = from_str(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string()) << "\n" << text;
  return r.ok() ? std::move(r).value() : CompressionOutput{};
}

}  // namespace

TEST(OutputDocument, EmptyRunIsWrittenCompactly) {
  CompressionOutput out;
  out.metadata.compression_ratio = 1.0f;
  out.metadata.token_ratio = 1.0f;
  EXPECT_EQ(
      serialize(out),
      R"({"tokens":[],"dictionary":{"paths":{},"packages":{},"macros":{},"files":{},"directories":{},)"
      R"("flags":{},"custom":{},"aliases":{}},"metadata":{"original_size":0,"compressed_size":0,)"
      R"("original_tokens":0,"compressed_tokens":0,"token_savings":0,"compression_ratio":1.0,)"
      R"("token_ratio":1.0,"slice_count":0,"processing_time_ms":0,"order_info":null,"base_timestamp":null}})");
}

TEST(OutputDocument, FullDocumentMemberOrderAndEscapes) {
  CompressionOutput out;
  const std::string input = "tab\there \"q\" caf\xC3\xA9 a/b";
  out.tokens.push_back(Token::make_text(CowStr::borrowed(input)));
  out.tokens.push_back(Token::make_dict_ref("$P1"));
  out.tokens.push_back(Token::make_marker(MarkerKind::JsonBlock, CowStr("{\"k\":1}\n")));
  out.dictionary.paths["$P1"] = "/src";
  out.dictionary.custom["group"]["k"] = "v";
  out.metadata.original_size = 100;
  out.metadata.compressed_size = 50;
  out.metadata.original_tokens = 25;
  out.metadata.compressed_tokens = 10;
  out.metadata.token_savings = 15;
  out.metadata.compression_ratio = 0.5f;
  out.metadata.token_ratio = 0.4f;
  out.metadata.slice_count = 3;
  out.metadata.processing_time_ms = ~static_cast<unsigned __int128>(0);
  out.metadata.order_info = OrderInfo{2};
  out.metadata.base_timestamp = "2024-01-02T03:04:05+00:00";
  out.metadata.source_encoding = "utf-8";
  EXPECT_EQ(
      serialize(out),
      "{\"tokens\":[{\"Text\":\"tab\\there \\\"q\\\" caf\xC3\xA9 a/b\"},{\"DictRef\":\"$P1\"},"
      R"({"Marker":{"kind":"JsonBlock","value":"{\"k\":1}\n"}}],)"
      R"("dictionary":{"paths":{"$P1":"/src"},"packages":{},"macros":{},"files":{},"directories":{},)"
      R"("flags":{},"custom":{"group":{"k":"v"}},"aliases":{}},)"
      R"("metadata":{"original_size":100,"compressed_size":50,"original_tokens":25,"compressed_tokens":10,)"
      R"("token_savings":15,"compression_ratio":0.5,"token_ratio":0.4,"slice_count":3,)"
      R"("processing_time_ms":340282366920938463463374607431768211455,"order_info":{"context_groups":2},)"
      R"("base_timestamp":"2024-01-02T03:04:05+00:00","source_encoding":"utf-8"}})");
}

TEST(OutputDocument, PiecesForOtherWriters) {
  std::string s;
  write_token(s, Token::make_marker(MarkerKind::StackFrame, CowStr("at x")));
  EXPECT_EQ(s, R"({"Marker":{"kind":"StackFrame","value":"at x"}})");
  s.clear();
  write_json_string(s, "\x01");
  EXPECT_EQ(s, R"("\u0001")");
  const std::pair<MarkerKind, std::string_view> names[] = {{MarkerKind::StackFrame, "StackFrame"},
                                                           {MarkerKind::LogLine, "LogLine"},
                                                           {MarkerKind::HtmlBlock, "HtmlBlock"},
                                                           {MarkerKind::CodeBlock, "CodeBlock"},
                                                           {MarkerKind::JsonBlock, "JsonBlock"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(to_string(kind), name);
}

TEST(OutputDocument, NonFiniteRatioIsWrittenNull) {
  CompressionMetadata m;
  m.compression_ratio = std::numeric_limits<float>::quiet_NaN();
  m.token_ratio = std::numeric_limits<float>::infinity();
  std::string s;
  write_metadata(s, m);
  EXPECT_NE(s.find(R"("compression_ratio":null,"token_ratio":null,)"), std::string::npos) << s;
}

TEST(OutputDocument, RoundTripGivesEqualRecordsWithOwnedText) {
  CompressionOutput out;
  const std::string input = "line one\n\t\"two\" \xE2\x82\xAC \x01 \\ end";
  out.tokens.push_back(Token::make_text(CowStr::borrowed(input)));
  out.tokens.push_back(Token::make_text(CowStr("")));
  out.tokens.push_back(Token::make_dict_ref("$M12"));
  for (MarkerKind k : {MarkerKind::StackFrame, MarkerKind::LogLine, MarkerKind::HtmlBlock,
                       MarkerKind::CodeBlock, MarkerKind::JsonBlock}) {
    out.tokens.push_back(Token::make_marker(k, CowStr::borrowed(input)));
  }
  for (int i = 1; i <= 50; ++i) {
    out.dictionary.paths["$P" + std::to_string(i)] = "/p/" + std::to_string(i);
    out.dictionary.macros["$M" + std::to_string(i)] = "line\r\n" + std::to_string(i);
  }
  out.dictionary.packages["$PK1"] = "org.example";
  out.dictionary.files["f"] = "x";
  out.dictionary.directories["$D1"] = "/home";
  out.dictionary.flags["$C1"] = "gcc -O2";
  out.dictionary.custom["a"]["b"] = "c";
  out.dictionary.custom["empty"];
  out.dictionary.aliases["x"] = "y";
  out.metadata = CompressionMetadata{1,
                                     2,
                                     3,
                                     4,
                                     5,
                                     0.1f,
                                     1e-10f,
                                     6,
                                     static_cast<unsigned __int128>(1) << 100,
                                     OrderInfo{9},
                                     "2024-01-01T00:00:00+00:00",
                                     "latin-1"};
  const std::string text = serialize(out);
  CompressionOutput back = read_ok(text);
  EXPECT_EQ(back, out);
  for (const Token& t : back.tokens) EXPECT_TRUE(t.text.is_owned());
  EXPECT_EQ(serialize(back).size(), text.size());

  // Extreme and absent values survive as well.
  CompressionOutput edge;
  edge.metadata.original_size = std::numeric_limits<std::uint64_t>::max();
  edge.metadata.compression_ratio = 3.4028235e38f;
  edge.metadata.token_ratio = 1.4e-45f;
  edge.metadata.processing_time_ms = ~static_cast<unsigned __int128>(0);
  EXPECT_EQ(read_ok(serialize(edge)), edge);
}

TEST(OutputDocument, AcceptedForms) {
  // Optional metadata members missing or null are absent; unknown members are skipped.
  CompressionOutput base = read_ok(doc("[]"));
  EXPECT_FALSE(base.metadata.order_info.has_value());
  EXPECT_FALSE(base.metadata.base_timestamp.has_value());
  EXPECT_FALSE(base.metadata.source_encoding.has_value());
  EXPECT_EQ(base.metadata.processing_time_ms, 7u);
  EXPECT_EQ(base.metadata.compression_ratio, 0.5f);

  const std::string nulls =
      replace(kMeta, "}", R"(,"order_info":null,"base_timestamp":null,"source_encoding":null})");
  EXPECT_EQ(read_ok(doc("[]", kDict, nulls)), base);

  const std::string extra = R"({"extra":{"deep":[1,{"x":null,"y":"\ud800"}]},)" + doc("[]").substr(1);
  EXPECT_EQ(read_ok(replace(extra, R"("metadata")", R"("version":3,"metadata")")), base);

  const std::string spaced =
      " \n{ \"tokens\" : [ ] ,\r\n\t\"dictionary\" : " + kDict + " , \"metadata\" : " + kMeta + " } \n";
  EXPECT_EQ(read_ok(spaced), base);

  // Marker forms: members in any order, kind as an object, marker as an array.
  const std::vector<std::string> markers = {
      R"([{"Marker":{"kind":"LogLine","value":"v"}}])",
      R"([{"Marker":{"value":"v","kind":"LogLine"}}])",
      R"([{"Marker":{"kind":{"LogLine":null},"value":"v"}}])",
      R"([{"Marker":["LogLine","v"]}])",
      R"([{"Marker":{"kind":"LogLine","other":[{}],"value":"v"}}])",
  };
  for (const auto& m : markers) {
    SCOPED_TRACE(m);
    const CompressionOutput o = read_ok(doc(m));
    ASSERT_EQ(o.tokens.size(), 1u);
    EXPECT_EQ(o.tokens[0], Token::make_marker(MarkerKind::LogLine, CowStr("v")));
  }

  // Every record as an array of its members' values.
  const std::string arrays = R"([[{"Text":"t"},{"DictRef":"$P1"}],[{"$P1":"/a"},{},{},{},{},{},{},{}],)"
                             R"([1,2,3,4,5,1,0.5,6,7,[8],"2024-01-01T00:00:00+00:00",null]])";
  const CompressionOutput a = read_ok(arrays);
  ASSERT_EQ(a.tokens.size(), 2u);
  EXPECT_EQ(a.tokens[1], Token::make_dict_ref("$P1"));
  EXPECT_EQ(a.dictionary.paths.at("$P1"), "/a");
  EXPECT_EQ(a.metadata.compression_ratio, 1.0f);
  EXPECT_EQ(a.metadata.order_info, OrderInfo{8});
  EXPECT_EQ(a.metadata.base_timestamp, "2024-01-01T00:00:00+00:00");

  // Ratios take any number; the largest time is read at full width.
  const std::string numbers = replace(replace(kMeta, "0.5", "5e-1"), "\"processing_time_ms\":7",
                                      "\"processing_time_ms\":340282366920938463463374607431768211455");
  const CompressionOutput n = read_ok(doc("[]", kDict, numbers));
  EXPECT_EQ(n.metadata.compression_ratio, 0.5f);
  EXPECT_TRUE(n.metadata.processing_time_ms == ~static_cast<unsigned __int128>(0));
}

TEST(OutputDocument, DictionaryForm) {
  const std::string dict =
      R"({"paths":{"$P1":"/a","$P1":"/b"},"packages":{"$PK1":"org.x"},"macros":{"$M1":"line\n"},"files":{},)"
      R"("directories":{"$D1":"/home"},"flags":{"$C1":"cc"},"custom":{"g":{"k":"1","k":"2"},"h":{}},)"
      R"("aliases":{},"version":"2"})";
  const Dictionary d = read_ok(doc("[]", dict)).dictionary;
  EXPECT_EQ(d.paths.size(), 1u);
  EXPECT_EQ(d.paths.at("$P1"), "/b");
  EXPECT_EQ(d.packages.at("$PK1"), "org.x");
  EXPECT_EQ(d.macros.at("$M1"), "line\n");
  EXPECT_EQ(d.directories.at("$D1"), "/home");
  EXPECT_EQ(d.flags.at("$C1"), "cc");
  EXPECT_EQ(d.custom.at("g").at("k"), "2");
  EXPECT_TRUE(d.custom.at("h").empty());
}

TEST(OutputDocument, ReadErrors) {
  struct Case {
    std::string text;
    std::string message;
    std::string anchor;  // the fault is reported right after the first occurrence of this text
  };
  const std::string no_token_ratio = replace(kMeta, R"("token_ratio":1.0,)", "");
  const std::string no_aliases = replace(kDict, R"(,"aliases":{})", "");
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value", ""},
      {doc("[]", kDict, no_token_ratio), "missing field `token_ratio`", no_token_ratio},
      {R"({"tokens":[],"metadata":)" + kMeta + "}", "missing field `dictionary`", kMeta + "}"},
      {doc("[]", no_aliases), "missing field `aliases`", no_aliases},
      {replace(doc("[]"), R"("metadata")", R"("tokens":[],"metadata")"), "duplicate field `tokens`",
       R"(},"tokens")"},
      {replace(doc("[]"), R"("slice_count":6)", R"("slice_count":6,"slice_count":6)"),
       "duplicate field `slice_count`", R"(6,"slice_count")"},
      {doc("[]") + " x", "trailing characters", " x"},
      // Tokens.
      {doc(R"([{"Text":"a","DictRef":"b"}])"), "expected value", R"([{"Text":"a")"},
      {doc(R"([{"Foo":"a"}])"), "unknown variant `Foo`, expected one of `Text`, `DictRef`, `Marker`",
       R"([{"Foo")"},
      {doc(R"([{"text":"a"}])"), "unknown variant `text`, expected one of `Text`, `DictRef`, `Marker`",
       R"([{"text")"},
      {doc(R"(["Text"])"), "invalid type: unit variant, expected newtype variant", R"(["Text")"},
      {doc(R"(["Marker"])"), "invalid type: unit variant, expected struct variant", R"(["Marker")"},
      {doc("[5]"), "expected value", "[5"},
      {doc("[{}]"), "expected value", "[{}"},
      {doc(R"([{"Text":5}])"), "invalid type: integer `5`, expected a string", R"({"Text":5)"},
      {doc(R"([{"Text":null}])"), "invalid type: null, expected a string", R"({"Text":null)"},
      {doc("{}"), "invalid type: map, expected a sequence", R"({"tokens":)"},
      {doc(R"([{"Marker":{"kind":"logline","value":"v"}}])"),
       "unknown variant `logline`, expected one of `StackFrame`, `LogLine`, `HtmlBlock`, `CodeBlock`, "
       "`JsonBlock`, `FoldOpen`, `FoldClose`",
       R"("kind":"logline")"},
      {doc(R"([{"Marker":{"kind":"LogLine"}}])"), "missing field `value`", R"({"kind":"LogLine"})"},
      {doc(R"([{"Marker":{"value":"v"}}])"), "missing field `kind`", R"({"value":"v"})"},
      {doc(R"([{"Marker":["LogLine"]}])"),
       "invalid length 1, expected struct variant Token::Marker with 2 elements", R"(["LogLine"])"},
      {doc(R"([{"Marker":["LogLine","v","w"]}])"), "trailing characters", R"("v",")"},
      {doc(R"([{"Marker":"x"}])"), "invalid type: string \"x\", expected struct variant Token::Marker",
       R"({"Marker":"x")"},
      {doc(R"([{"Marker":{"kind":{"LogLine":1},"value":"v"}}])"), "invalid type: integer `1`, expected unit",
       R"({"LogLine":1)"},
      {doc(R"([{"Marker":{"kind":{"LogLine":null,"CodeBlock":null},"value":"v"}}])"), "expected value",
       R"({"LogLine":null)"},
      {doc(R"([{"Marker":{"kind":7,"value":"v"}}])"), "expected value", R"("kind":7)"},
      // Metadata numbers.
      {replace(doc("[]"), R"("original_size":1)", R"("original_size":-1)"),
       "invalid value: integer `-1`, expected u64", R"("original_size":-1)"},
      {replace(doc("[]"), R"("original_size":1)", R"("original_size":1.0)"),
       "invalid type: floating point `1.0`, expected u64", R"("original_size":1.0)"},
      {replace(doc("[]"), R"("original_size":1)", R"("original_size":1e2)"),
       "invalid type: floating point `100.0`, expected u64", R"("original_size":1e2)"},
      {replace(doc("[]"), R"("original_size":1)", R"("original_size":"1")"),
       "invalid type: string \"1\", expected u64", R"("original_size":"1")"},
      {replace(doc("[]"), "0.5", "null"), "invalid type: null, expected f32", R"("compression_ratio":null)"},
      {replace(doc("[]"), R"("processing_time_ms":7)", R"("processing_time_ms":-7)"), "number out of range",
       R"("processing_time_ms":-)"},
      {replace(doc("[]"), R"("processing_time_ms":7)",
               R"("processing_time_ms":340282366920938463463374607431768211456)"),
       "number out of range", "211456"},
      {replace(doc("[]"), R"("processing_time_ms":7)", R"("processing_time_ms":7.5)"), "expected `,` or `}`",
       R"("processing_time_ms":7.)"},
      {doc("[]", kDict, with_meta(R"("order_info":{})")), "missing field `context_groups`",
       R"("order_info":{})"},
      {doc("[]", kDict, with_meta(R"("order_info":[])")),
       "invalid length 0, expected struct OrderInfo with 1 element", R"("order_info":[])"},
      {doc("[]", kDict, with_meta(R"("order_info":5)")),
       "invalid type: integer `5`, expected struct OrderInfo", R"("order_info":5)"},
      {doc("[]", kDict, with_meta(R"("base_timestamp":5)")), "invalid type: integer `5`, expected a string",
       R"("base_timestamp":5)"},
      // Wrong shapes and array lengths.
      {doc("[]", "[]"), "invalid length 0, expected struct Dictionary with 8 elements", R"("dictionary":[])"},
      {doc("[]", R"("x")"), "invalid type: string \"x\", expected struct Dictionary", R"("dictionary":"x")"},
      {doc("[]", replace(kDict, R"("paths":{})", R"("paths":{"$P1":1})")),
       "invalid type: integer `1`, expected a string", R"({"$P1":1)"},
      {doc("[]", replace(kDict, R"("custom":{})", R"("custom":{"a":"b"})")),
       "invalid type: string \"b\", expected a map", R"({"a":"b")"},
      {doc("[]", kDict, "[1,2,3,4,5,1,1,6,7,null,null]"),
       "invalid length 11, expected struct CompressionMetadata with 12 elements", "null,null]"},
      {R"([[],)" + kDict + "]", "invalid length 2, expected struct CompressionOutput with 3 elements",
       kDict + "]"},
      {"null", "invalid type: null, expected struct CompressionOutput", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = from_str(c.text);
    ASSERT_FALSE(r.ok());
    const auto at = c.text.find(c.anchor);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(r.error().to_string(), c.message + " at line 1 column " + std::to_string(at + c.anchor.size()));
  }
}

TEST(OutputDocument, PositionsCountLines) {
  const std::string text = "{\n  \"tokens\": [\n    {\"Text\": 1}\n  ]\n}";
  auto r = from_str(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "invalid type: integer `1`, expected a string at line 3 column 14");
}

TEST(OutputDocument, DeepInputFailsCleanly) {
  std::string deep = R"({"tokens":[],"x":)" + std::string(100000, '[');
  auto r = from_str(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 144");
}

// The document is sized before it is written: heavy escaping, markers and a large dictionary
// must not make it grow by doubling (which would leave up to half of it spare).
TEST(OutputDocument, DocumentIsReservedOnceAndFitsExactly) {
  CompressionOutput out;
  std::string noisy;
  for (int i = 0; i < 4000; ++i) noisy += "\"q\" \\ \t\x01\n";
  out.tokens.push_back(Token::make_text(CowStr(noisy)));
  // Many short tokens: a per-token miscount would add up past any fixed slack.
  for (int i = 0; i < 5000; ++i) {
    out.tokens.push_back(Token::make_dict_ref("$M" + std::to_string(i)));
    out.tokens.push_back(Token::make_text(CowStr("x")));
    out.tokens.push_back(Token::make_marker(MarkerKind::LogLine, CowStr("")));
  }
  out.tokens.push_back(Token::make_marker(MarkerKind::JsonBlock, CowStr(noisy)));
  for (int i = 0; i < 500; ++i) out.dictionary.paths["$P" + std::to_string(i)] = "/p/\"" + std::to_string(i);
  out.dictionary.custom["k\"ind"] = {{"$X1", "\x02v"}};
  out.metadata.base_timestamp = "2024-01-01T00:00:00\"Z";
  out.metadata.source_encoding = "latin\x01";
  out.metadata.order_info = OrderInfo{3};
  const std::string text = serialize(out);
  EXPECT_GE(serialized_size_bound(out), text.size());
  EXPECT_LE(text.capacity(), text.size() + 2048);
  EXPECT_EQ(read_ok(text), out);
}

namespace {

// Texts that exercise every escape form, non-ASCII of every length, empty and long runs.
std::vector<std::string> writer_samples() {
  std::vector<std::string> samples = {"", "plain", "\"", "\\", "a\"b\\c", "caf\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87",
                                      "\xf0\x9f\x98\x80 emoji", "/solidus/", "\x7f\xc2\x80", std::string(300, 'z')};
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  samples.push_back(controls);
  samples.push_back(std::string("nul\0inside", 10));
  samples.push_back("\\\"\t\n" + controls + "\xc3\xa9" "end");
  return samples;
}

CompressionOutput many_tokens(std::size_t count) {
  const std::vector<std::string> samples = writer_samples();
  CompressionOutput out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& text = samples[(i * 7 + i / 3) % samples.size()];
    switch (i % 3) {
      case 0: out.tokens.push_back(Token::make_text(CowStr(text))); break;
      case 1:
        out.tokens.push_back(Token::make_dict_ref("$M" + std::to_string(i) + text));
        out.tokens.back().repeat = 1 + static_cast<std::uint32_t>(i % 4);  // some written several times
        break;
      default:
        out.tokens.push_back(Token::make_marker(static_cast<MarkerKind>(i / 3 % 5), CowStr(text)));
        break;
    }
  }
  out.dictionary.paths["$P1"] = "/a/\"b\"";
  out.dictionary.custom["k"] = {{"$X1", "\x01v\xc3\xa9"}};
  out.metadata.base_timestamp = "2024-01-01T00:00:00Z";
  out.metadata.order_info = OrderInfo{2};
  return out;
}

}  // namespace

TEST(OutputDocument, StringWrittenInPlaceMatchesAppendedForm) {
  std::vector<std::string> samples = writer_samples();
  for (int c = 0; c < 256; ++c) samples.push_back(std::string(1, static_cast<char>(c)) + "x");
  for (const std::string& s : samples) {
    SCOPED_TRACE(s);
    std::string appended;
    json::write_string(appended, s);
    std::string in_place(json::written_string_size(s) + 4, '#');
    char* end = json::write_string_to(in_place.data(), s);
    ASSERT_EQ(static_cast<std::size_t>(end - in_place.data()), appended.size());
    EXPECT_EQ(in_place.substr(0, appended.size()), appended);
    EXPECT_EQ(in_place.substr(appended.size()), "####");  // nothing past the end
  }
}

// The token array written in slices on a pool is byte for byte the sequential document, for
// any number of tokens against any number of slices (fewer tokens than slices included).
TEST(OutputDocument, ParallelTokenWriterGivesTheSequentialBytes) {
  WorkerPool one(1);
  WorkerPool three(3);
  WorkerPool eight(8);
  for (const std::size_t count : {0, 1, 2, 3, 5, 17, 64, 1000, 40000}) {
    const CompressionOutput out = many_tokens(count);
    const std::string sequential = serialize_with(out, nullptr);
    for (WorkerPool* pool : {&one, &three, &eight}) {
      SCOPED_TRACE("tokens " + std::to_string(count) + " threads " + std::to_string(pool->thread_count()));
      const std::string parallel = serialize_with(out, pool);
      ASSERT_EQ(parallel.size(), sequential.size());
      EXPECT_TRUE(parallel == sequential);
      EXPECT_LE(parallel.capacity(), parallel.size() + 2048);  // sized once, no spare half
    }
    // The default writer picks either road by size; the bytes do not change.
    EXPECT_TRUE(serialize(out) == sequential);
    if (count == 40000) {
      EXPECT_EQ(read_ok(sequential), out);
    }
  }
  // Slices cut by bytes of text: long runs (escapes in them) among short references, at the
  // start, in the middle and at the end.
  for (const std::vector<std::size_t>& sizes : std::vector<std::vector<std::size_t>>{
           {3000000}, {1500000, 3, 4, 5, 700000}, {2, 3, 900000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}, {5, 5, 1200000}}) {
    CompressionOutput out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string text(sizes[i], 'a');
      for (std::size_t k = 0; k < text.size(); k += 37) text[k] = k % 2 ? '\n' : '"';
      // Escapes on both sides of every multiple of 64 KiB, where a writer may cut a long text.
      for (std::size_t k = 65535; k + 1 < text.size(); k += 65536) {
        text[k] = '\\';
        text[k + 1] = '\x01';
      }
      out.tokens.push_back(i % 2 ? Token::make_dict_ref("$M" + std::to_string(i) + text) : Token::make_text(CowStr(text)));
    }
    const std::string sequential = serialize_with(out, nullptr);
    for (WorkerPool* pool : {&one, &three, &eight}) {
      SCOPED_TRACE("long runs, " + std::to_string(sizes.size()) + " tokens, threads " +
                   std::to_string(pool->thread_count()));
      EXPECT_TRUE(serialize_with(out, pool) == sequential);
    }
    EXPECT_TRUE(serialize(out) == sequential);
  }
}

// The writer that lets the tokens of its first half go before it writes the second gives the
// bytes of the ordinary one: a long text cut into parts on both sides of the half is kept till
// its last part is written. What it lets go is emptied, nothing else touched.
TEST(OutputDocument, ReleasingWriterGivesTheSameBytes) {
  WorkerPool one(1);
  WorkerPool three(3);
  WorkerPool eight(8);
  std::vector<CompressionOutput> outputs;
  for (const std::size_t count : {0, 1, 2, 3, 17, 1000, 40000}) outputs.push_back(many_tokens(count));
  for (const std::vector<std::size_t>& sizes :
       std::vector<std::vector<std::size_t>>{{3000000}, {1500000, 3, 4, 5, 700000}, {5, 5, 1200000}, {700000, 2}}) {
    CompressionOutput out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string text(sizes[i], 'a');
      for (std::size_t k = 0; k < text.size(); k += 37) text[k] = k % 2 ? '\n' : '"';
      out.tokens.push_back(i % 2 ? Token::make_dict_ref("$M" + std::to_string(i) + text) : Token::make_text(CowStr(text)));
    }
    outputs.push_back(std::move(out));
  }
  for (const CompressionOutput& out : outputs) {
    const std::string expected = serialize_with(out, nullptr);
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &one, &three, &eight}) {
      SCOPED_TRACE("tokens " + std::to_string(out.tokens.size()) + " threads " +
                   std::to_string(pool == nullptr ? 0 : pool->thread_count()));
      CompressionOutput copy = out;
      EXPECT_TRUE(serialize_with(copy, pool, &copy.tokens) == expected);
      for (std::size_t i = 0; i < out.tokens.size(); ++i) {
        if (!copy.tokens[i].text.empty()) {
          EXPECT_EQ(copy.tokens[i], out.tokens[i]) << i;
        }
      }
    }
    CompressionOutput copy = out;
    EXPECT_TRUE(serialize_releasing(copy) == expected);
  }
}

// The writer without a pool and the sliced one give the same bytes where escapes make a text
// several times longer (a control byte takes six), in long texts and in many short tokens,
// counted references and markers among them.
TEST(OutputDocument, EscapeHeavyTokensWrittenAloneAsInSlices) {
  const auto fill = [](std::size_t size, char every, std::size_t step) {
    std::string text(size, 'a');
    for (std::size_t k = 0; k < size; k += step) text[k] = every;
    return text;
  };
  const auto counted = [](std::string reference, std::uint32_t repeat) {
    Token t = Token::make_dict_ref(std::move(reference));
    t.repeat = repeat;
    t.counted = true;
    return t;
  };
  const auto repeated = [](std::string reference, std::uint32_t repeat) {
    Token t = Token::make_dict_ref(std::move(reference));
    t.repeat = repeat;
    return t;
  };
  struct Case {
    std::string name;
    std::vector<Token> tokens;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing escaped", {Token::make_text(CowStr(fill(100000, 'b', 3)))}});
  cases.push_back({"a line end every forty bytes", {Token::make_text(CowStr(fill(100000, '\n', 40)))}});
  cases.push_back({"every byte a control byte", {Token::make_text(CowStr(std::string(70000, '\x01')))}});
  cases.push_back({"escaped texts after plain ones",
                   {Token::make_text(CowStr(fill(50000, 'b', 2))), Token::make_text(CowStr(std::string(3000, '\x1f'))),
                    Token::make_dict_ref("$M1"), Token::make_text(CowStr(std::string(40000, '"')))}});
  {
    std::vector<Token> small;
    for (int i = 0; i < 5000; ++i) {
      small.push_back(Token::make_text(CowStr(std::string(1 + i % 7, i % 2 ? '\\' : '\x02'))));
      small.push_back(i % 3 ? repeated("$M" + std::to_string(i), 1 + i % 3) : counted("$M" + std::to_string(i), 7 + i));
      small.push_back(Token::make_marker(static_cast<MarkerKind>(i % 5), CowStr(std::string(i % 4, '\t'))));
    }
    cases.push_back({"many small tokens, all escaped", std::move(small)});
  }
  cases.push_back({"escapes after a plain start",
                   {Token::make_text(CowStr(std::string(5000, 'a') + std::string(60000, '\x01')))}});
  {
    std::vector<Token> long_before;
    for (int i = 0; i < 300; ++i) long_before.push_back(Token::make_text(CowStr(fill(2000, '\n', 50))));
    long_before.push_back(Token::make_text(CowStr(std::string(100000, '\x1b'))));
    long_before.push_back(Token::make_dict_ref("$M2"));
    cases.push_back({"escapes after many plain tokens", std::move(long_before)});
  }
  cases.push_back({"empty texts", {Token::make_text(CowStr(std::string())), Token::make_text(CowStr(std::string()))}});
  cases.push_back({"a counted reference first", {counted("$M4", 12), Token::make_text(CowStr(std::string(9, '\r')))}});
  WorkerPool three(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompressionOutput out;
    for (const Token& t : c.tokens) out.tokens.push_back(t);
    out.metadata.base_timestamp = "2024-01-01T00:00:00Z";
    const std::string alone = serialize_with(out, nullptr);
    const std::string sliced = serialize_with(out, &three);
    ASSERT_EQ(alone.size(), sliced.size());
    EXPECT_TRUE(alone == sliced);
    EXPECT_EQ(read_ok(alone), out);
  }
}

// A reference that follows itself is one token counting its repetitions; the document still has
// one element per repetition, and the counts come back from it exactly.
TEST(OutputDocument, RepeatedReferenceIsOneTokenWrittenPerRepetition) {
  const std::string ref1 = R"({"DictRef":"$M1"})";
  const std::string ref2 = R"({"DictRef":"$M2"})";
  const std::string text = R"({"Text":"x"})";
  const std::string tokens =
      "[" + ref1 + "," + ref1 + "," + ref1 + "," + text + "," + ref1 + "," + ref2 + "," + ref2 + "]";
  const std::string written = doc(tokens, kDict, with_meta(R"("order_info":null,"base_timestamp":null)"));
  const CompressionOutput out = read_ok(written);
  ASSERT_EQ(out.tokens.size(), 4u);
  EXPECT_EQ(out.tokens[0].repeat, 3u);
  EXPECT_EQ(out.tokens[1].repeat, 1u);
  EXPECT_EQ(out.tokens[2].repeat, 1u);
  EXPECT_EQ(out.tokens[3].text.view(), "$M2");
  EXPECT_EQ(out.tokens[3].repeat, 2u);
  EXPECT_EQ(serialize_with(out, nullptr), written);
  WorkerPool pool(3);
  EXPECT_EQ(serialize_with(out, &pool), written);
  EXPECT_EQ(token_size(out.tokens[0]), 9u);

  // A count at its limit takes no more; the next repetition starts a token of its own.
  Token full = Token::make_dict_ref("$M1");
  full.repeat = UINT32_MAX;
  EXPECT_FALSE(full.absorb_repeat(Token::make_dict_ref("$M1")));
  EXPECT_FALSE(Token::make_text(CowStr("a")).absorb_repeat(Token::make_text(CowStr("a"))));
}

// A counted reference is one element holding the reference and its count, read back as the same
// token on either writer; an element whose count is not a count of two or more stays a plain
// reference, as every document written before the form read.
TEST(OutputDocument, CountedReferenceIsOneElement) {
  const std::string text = R"({"Text":"x"})";
  const std::string tokens = R"([{"DictRef":"$M1\u00d7999"},)" + text + R"(,{"DictRef":"$M12\u00d74294967295"}])";
  const CompressionOutput out = read_ok(doc(tokens));
  ASSERT_EQ(out.tokens.size(), 3u);
  EXPECT_EQ(out.tokens[0].text.view(), "$M1");
  EXPECT_EQ(out.tokens[0].repeat, 999u);
  EXPECT_TRUE(out.tokens[0].counted);
  EXPECT_EQ(out.tokens[2].text.view(), "$M12");
  EXPECT_EQ(out.tokens[2].repeat, UINT32_MAX);
  EXPECT_EQ(token_size(out.tokens[0]), 8u);  // "$M1×999"
  const std::string written = serialize_with(out, nullptr);
  EXPECT_NE(written.find("\"$M1\xC3\x97" "999\""), std::string::npos);
  WorkerPool pool(3);
  EXPECT_EQ(serialize_with(out, &pool), written);
  EXPECT_EQ(read_ok(written), out);

  for (const std::string element : {"$M1\xC3\x97" "1", "$M1\xC3\x97" "0", "$M1\xC3\x97" "01", "$M1\xC3\x97",
                                    "\xC3\x97" "5", "$M1\xC3\x97" "4294967296", "$M1\xC3\x97" "5x", "$M1"}) {
    SCOPED_TRACE(element);
    const auto [reference, count] = split_counted_reference(element);
    EXPECT_EQ(reference, element);
    EXPECT_EQ(count, 1u);
  }
}

// The dictionary's tables are hash maps, whose order follows a seed that changes from one process
// to the next and may differ between two equal maps filled in another order: the document came
// out in another order every run, and a document read back and written again could differ from
// the one read (found by the document fuzz target). Keys are written in byte order.
TEST(OutputDocument, DictionaryKeysAreWrittenInByteOrder) {
  const auto name = [](std::string_view prefix, int i) { return fmt::format("{}{}", prefix, i); };
  CompressionOutput forward;
  CompressionOutput backward;
  for (int i = 0; i < 300; ++i) {
    for (auto [out, n] : {std::pair{&forward, i}, std::pair{&backward, 299 - i}}) {
      out->dictionary.macros[name("$M", n)] = name("v", n);
      out->dictionary.custom[name("g", n % 7)][name("k", n)] = name("x", n);
    }
  }
  ASSERT_EQ(forward, backward);
  const std::string text = serialize(forward);
  EXPECT_EQ(serialize(backward), text);
  EXPECT_EQ(serialize(read_ok(text)), text);
  const std::string small = serialize([] {
    CompressionOutput out;
    out.dictionary.paths = {{"$P2", "/b"}, {"$P10", "/c"}, {"$P1", "/a"}};
    return out;
  }());
  EXPECT_NE(small.find(R"("paths":{"$P1":"/a","$P10":"/c","$P2":"/b"})"), std::string::npos) << small;
}

// The keys are sorted by their first eight bytes first and by all of them only where those are
// equal: the order is still the bytes' own, where keys end within the eight bytes or beyond
// them, hold zero bytes (a key that ends early against one that goes on with a zero) or bytes
// above 0x7F.
TEST(OutputDocument, DictionaryKeysSortedByTheirHeadsKeepByteOrder) {
  using namespace std::string_literals;
  const std::vector<std::string> keys = {
      ""s,          "\0"s,          "\0\0"s,         "\x01"s,      "a"s,           "a\0"s,
      "a\0b"s,      "a\x01"s,        "ab"s,           "abcdefg"s,   "abcdefg\0"s,   "abcdefg\xff"s,
      "abcdefgh"s,  "abcdefgh\0"s,   "abcdefgh\0\0"s, "abcdefghi"s, "abcdefgh\xff"s, "abcdefgi"s,
      "\x7f"s,      "\x80"s,         "\xff"s,         "\xff\xff"s,  "$P1"s,          "$P10"s,
      "$P2"s,       "$P99999999"s,   "$P100000000"s,  "$P1000000000"s, "$P10000000000"s};
  CompressionOutput out;
  std::map<std::string, std::string> in_order;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out.dictionary.paths[keys[i]] = std::to_string(i);
    in_order[keys[i]] = std::to_string(i);
  }
  ASSERT_EQ(in_order.size(), keys.size());
  std::string expected = "\"paths\":{";
  for (const auto& [key, value] : in_order) {
    if (expected.back() != '{') expected.push_back(',');
    write_json_string(expected, key);
    expected.push_back(':');
    write_json_string(expected, value);
  }
  expected.push_back('}');
  const std::string text = serialize(out);
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

namespace {

// The characters of UTF-8 `bytes`, one byte each, where every one lies below U+0100: ASCII bytes
// as they are, 0xC2 or 0xC3 and a continuation byte as the character's code. Anything else (a
// longer character, a stray continuation byte, a lead byte without one) has no such form.
std::optional<std::string> one_byte_form(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= bytes.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(bytes[++i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
  }
  return out;
}

}  // namespace

// The document written one byte per character into the caller's room holds the characters of
// the UTF-8 document, decoded; a document with a character above U+00FF, or a text that is not
// UTF-8, asks for no room and lets no token go, so that the UTF-8 road can still write it. On
// one thread, on pools, and letting the tokens go in halves. A long text is cut into parts for
// the pool: its characters of two bytes stand across every cut, on one side or the other.
TEST(OutputDocument, OneByteWriterGivesTheDecodedDocument) {
  // Characters of one and two bytes and escapes at every place of a 16-byte block.
  std::string mixed;
  const char* const pieces[] = {"a", "\xC3\xA9", "\"", "\n", "\xC2\xA0", "\x01", "\\", "bc", "\xC3\xBF", "\xC2\x80"};
  for (std::size_t i = 0; i < 3000; ++i) mixed += pieces[(i * 7 + i / 5) % std::size(pieces)];
  std::string pairs_even;
  for (std::size_t i = 0; i < 400000; ++i) pairs_even += i % 1000 == 999 ? "\n" : "\xC3\xA9";
  const std::string pairs_odd = "a" + pairs_even;
  const auto text = [](std::string s) { return Token::make_text(CowStr(std::move(s))); };
  const auto counted = [](std::string reference, std::uint32_t repeat) {
    Token t = Token::make_dict_ref(std::move(reference));
    t.repeat = repeat;
    t.counted = true;
    return t;
  };
  struct Case {
    std::string name;
    std::vector<Token> tokens;
    bool one_byte;
    std::string dictionary_value = "/a/b";
  };
  std::vector<Case> cases;
  cases.push_back({"no tokens", {}, true});
  cases.push_back({"ASCII", {text("plain \"quoted\"\n"), Token::make_dict_ref("$M1")}, true});
  cases.push_back({"Latin-1", {text("caf\xC3\xA9 \xC3\xBF\xC2\xA0"), Token::make_marker(MarkerKind::LogLine, CowStr("\xC3\x80"))}, true});
  cases.push_back({"a counted reference (its sign is Latin-1)", {counted("$M4", 12), text("x")}, true});
  cases.push_back({"a counted Latin-1 reference", {counted("$M\xC3\xA9", 5), counted("$M\xC2\xA0", 2)}, true});
  cases.push_back({"a counted reference ending inside a character", {counted("$M\xC3", 3)}, false});
  cases.push_back({"Latin-1 in the dictionary alone", {text("x")}, true, "caf\xC3\xA9"});
  cases.push_back({"mixed at every offset", {text(mixed), text(mixed.substr(1)), text(mixed.substr(3))}, true});
  cases.push_back({"long runs cut on and off characters", {text(pairs_even), text(pairs_odd), text(mixed)}, true});
  cases.push_back({"above U+00FF", {text("x"), text("\xC4\x80")}, false});
  cases.push_back({"above U+00FF at the end of a long run", {text(pairs_even + "\xE2\x86\x92")}, false});
  cases.push_back({"four bytes", {text("\xF0\x9F\x98\x80")}, false});
  cases.push_back({"above U+00FF in the dictionary", {text("x")}, false, "\xE4\xB8\xAD"});
  cases.push_back({"a stray continuation byte", {text("ab\x80")}, false});
  cases.push_back({"a lead byte at a text's end", {text("ab\xC3"), text("\xA9")}, false});
  cases.push_back({"an overlong form", {text("\xC1\x81")}, false});
  {
    std::vector<Token> many;
    for (int i = 0; i < 40000; ++i) {
      many.push_back(text(i % 5 ? "line " + std::to_string(i) + "\t" : "\xC3\xA9t\xC3\xA9"));
      many.push_back(i % 7 ? Token::make_dict_ref("$M" + std::to_string(i % 50)) : counted("$M9", 2 + i % 9));
    }
    cases.push_back({"many small tokens", std::move(many), true});
  }
  WorkerPool one(1);
  WorkerPool three(3);
  WorkerPool eight(8);
  for (const Case& c : cases) {
    CompressionOutput out;
    out.tokens = c.tokens;
    out.dictionary.paths["$P1"] = c.dictionary_value;
    out.metadata.base_timestamp = "2024-01-01T00:00:00Z";
    const std::string utf8 = serialize_with(out, nullptr);
    const std::optional<std::string> expected = one_byte_form(utf8);
    ASSERT_EQ(expected.has_value(), c.one_byte) << c.name;
    for (WorkerPool* pool : {static_cast<WorkerPool*>(nullptr), &one, &three, &eight}) {
      for (const bool releasing : {false, true}) {
        SCOPED_TRACE(c.name + ", threads " + std::to_string(pool == nullptr ? 0 : pool->thread_count()) +
                     (releasing ? ", releasing" : ""));
        CompressionOutput copy = out;
        std::string room;
        int asked = 0;
        bool ascii = false;
        const OneByteWrite written = serialize_one_byte_with(
            copy, pool,
            [&](std::size_t chars, bool all_ascii) {
              ++asked;
              ascii = all_ascii;
              room.assign(chars + 8, '#');  // a guard past the end
              return reinterpret_cast<unsigned char*>(room.data());
            },
            releasing ? &copy.tokens : nullptr);
        if (!c.one_byte) {
          EXPECT_EQ(written, OneByteWrite::NotOneByte);
          EXPECT_EQ(asked, 0);
          EXPECT_EQ(copy, out);  // nothing let go: the UTF-8 road writes the same tokens
          continue;
        }
        ASSERT_EQ(written, OneByteWrite::Written);
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(room.size(), expected->size() + 8);
        EXPECT_TRUE(room.substr(0, expected->size()) == *expected);
        EXPECT_EQ(room.substr(expected->size()), "########");
        EXPECT_EQ(ascii, *expected == utf8);
      }
    }
    // No room: nothing written, nothing let go.
    CompressionOutput copy = out;
    const OneByteWrite refused = serialize_one_byte_with(
        copy, &three, [](std::size_t, bool) -> unsigned char* { return nullptr; }, &copy.tokens);
    EXPECT_EQ(refused, c.one_byte ? OneByteWrite::NoRoom : OneByteWrite::NotOneByte) << c.name;
    EXPECT_EQ(copy, out) << c.name;
    // The writer for output not read again (its dictionary may be let go beside the writing, on
    // the process's pool): the same characters, and the output left whole for the UTF-8 road
    // where it does not write.
    for (const bool releasing : {false, true}) {
      CompressionOutput spent = out;
      std::string room;
      const OneByteWrite written = serialize_one_byte(spent, releasing, [&](std::size_t chars, bool) {
        room.assign(chars, '#');
        return reinterpret_cast<unsigned char*>(room.data());
      });
      if (!c.one_byte) {
        EXPECT_EQ(written, OneByteWrite::NotOneByte) << c.name;
        EXPECT_EQ(spent, out) << c.name;
        continue;
      }
      ASSERT_EQ(written, OneByteWrite::Written) << c.name;
      EXPECT_TRUE(room == *expected) << c.name;
      // Written on the process's pool (a large output, several processors), the tokens' texts
      // are let go by then, every one: a long text cut across slices too.
      const bool large = c.name == "many small tokens" || c.name == "long runs cut on and off characters";
      if (large && WorkerPool::global().thread_count() > 1) {
        const auto kept = std::count_if(spent.tokens.begin(), spent.tokens.end(),
                                        [](const Token& t) { return !t.text.empty(); });
        EXPECT_EQ(kept, 0) << c.name;
      }
    }
  }
}
