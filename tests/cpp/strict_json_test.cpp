#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/strict_json/reader.hpp"
#include "core/strict_json/writer.hpp"

using vantrel::json::Field;
using vantrel::json::Reader;

namespace {

// Runs `body` over the whole text and returns "ok" or the full error text.
std::string outcome(std::string_view text, const std::function<void(Reader&)>& body) {
  auto err = vantrel::json::run_reader(text, [&](Reader& r) {
    body(r);
    r.finish();
  });
  return err ? err->to_string() : "ok";
}

// A record with one required integer and one optional string.
struct Rec {
  std::uint64_t a = 0;
  std::optional<std::string> b;
};

Rec read_rec(Reader& r) {
  Rec rec;
  const Field fields[] = {
      {"a", true, [&](Reader& in) { rec.a = in.read_u64(); }},
      {"b", false, [&](Reader& in) { rec.b = in.read_optional([&] { return in.read_string(); }); }},
  };
  vantrel::json::read_struct(r, "struct Rec", fields);
  return rec;
}

void read_one_field(Reader& r) {
  const Field fields[] = {{"x", true, [](Reader& in) { in.read_u64(); }}};
  vantrel::json::read_struct(r, "struct One", fields);
}

void read_u64_array(Reader& r) {
  r.read_array([&](std::size_t) { r.read_u64(); });
}

struct Case {
  std::string text;
  std::function<void(Reader&)> body;
  std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(c.text, c.body), c.expected);
  }
}

const auto kSkip = [](Reader& r) { r.skip_value(); };
const auto kU64 = [](Reader& r) { r.read_u64(); };
const auto kString = [](Reader& r) { r.read_string(); };

}  // namespace

TEST(StrictJson, SyntaxErrorsAndPositions) {
  run_cases({
      {"", kSkip, "EOF while parsing a value at line 1 column 0"},
      {"x", kSkip, "expected value at line 1 column 1"},
      {"1 x", kSkip, "trailing characters at line 1 column 3"},
      {"  \n\t 7  \n", kU64, "ok"},
      {"[1 2]", read_u64_array, "expected `,` or `]` at line 1 column 4"},
      {"[1,]", read_u64_array, "trailing comma at line 1 column 4"},
      {"[1", read_u64_array, "EOF while parsing a list at line 1 column 2"},
      {"[1,", read_u64_array, "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", read_rec, "expected `:` at line 1 column 6"},
      {"{1:2}", read_rec, "key must be a string at line 1 column 2"},
      {"{\"a\":1", read_rec, "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1 \"b\":null}", read_rec, "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", read_rec, "trailing comma at line 1 column 8"},
      {"{\n  \"a\": x\n}", read_rec, "expected value at line 2 column 8"},
      {"{\"a\":1}\n\n  ]", read_rec, "trailing characters at line 3 column 3"},
      {"nul", [](Reader& r) { r.read_null(); }, "EOF while parsing a value at line 1 column 3"},
      {"nux", [](Reader& r) { r.read_null(); }, "expected ident at line 1 column 3"},
      {"7", [](Reader& r) { r.read_null(); }, "invalid type: integer `7`, expected unit at line 1 column 1"},
      {"tru", [](Reader& r) { r.read_bool(); }, "EOF while parsing a value at line 1 column 3"},
      {"0", [](Reader& r) { r.read_bool(); },
       "invalid type: integer `0`, expected a boolean at line 1 column 1"},
      // Skipped values are checked as strictly as read ones.
      {"[1,]", kSkip, "expected value at line 1 column 4"},
      {"{\"a\":[1 2]}", kSkip, "expected `,` or `]` at line 1 column 9"},
      {"{\"a\" 1}", kSkip, "expected `:` at line 1 column 6"},
      {"{\"a\":1,3:4}", kSkip, "key must be a string at line 1 column 8"},
      {"[\"a\\q\"]", kSkip, "invalid escape at line 1 column 5"},
      {"[tru]", kSkip, "expected ident at line 1 column 5"},
      {"[1.]", kSkip, "invalid number at line 1 column 4"},
      {"{\"a\":{\"b\":[", kSkip, "EOF while parsing a list at line 1 column 11"},
      {"{\"a\":{\"b\":[]", kSkip, "EOF while parsing an object at line 1 column 12"},
      {"[[], {\"k\": [null, true, false, -1.5e3, \"\\ud800\"]}]", kSkip, "ok"},
  });
}

TEST(StrictJson, StringsAndEscapes) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"raw \xC3\xA9 and \xF0\x9F\x98\x80 bytes\"", "raw \xC3\xA9 and \xF0\x9F\x98\x80 bytes"},
      {R"("long run of plain text before an escape\n and after it")",
       "long run of plain text before an escape\n and after it"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const auto& [text, expected] : good) {
    SCOPED_TRACE(text);
    auto r = vantrel::json::parse<std::string>(text, [](Reader& in) { return in.read_string(); });
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, expected);
  }
  run_cases({
      {"\"abc", kString, "EOF while parsing a string at line 1 column 4"},
      {"\"abc\\", kString, "EOF while parsing a string at line 1 column 5"},
      {"\"a\\x\"", kString, "invalid escape at line 1 column 4"},
      {"\"\\u12\"", kString, "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", kString, "invalid escape at line 1 column 7"},
      {"\"\\ud800\"", kString, "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", kString, "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800", kString, "EOF while parsing a string at line 1 column 7"},
      {"\"\\udc00\"", kString, "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", kString, "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"", kString,
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"a\tb\"", kString,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"12", kString, "invalid type: integer `12`, expected a string at line 1 column 2"},
      {"[\"x\"]", kString, "invalid type: sequence, expected a string at line 1 column 0"},
  });
}

TEST(StrictJson, Integers) {
  run_cases({
      {"0", kU64, "ok"},
      {"18446744073709551615", kU64, "ok"},
      {"-1", kU64, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-0", kU64, "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"1.5", kU64, "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e3", kU64, "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"18446744073709551616", kU64,
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"\"x\"", kU64, "invalid type: string \"x\", expected u64 at line 1 column 3"},
      {"\"a\\\"\\n\"", kU64, "invalid type: string \"a\\\"\\n\", expected u64 at line 1 column 7"},
      {"null", kU64, "invalid type: null, expected u64 at line 1 column 4"},
      {"true", kU64, "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"[1]", kU64, "invalid type: sequence, expected u64 at line 1 column 0"},
      {" {}", kU64, "invalid type: map, expected u64 at line 1 column 1"},
      {"01", kU64, "invalid number at line 1 column 2"},
      {"-", kU64, "EOF while parsing a value at line 1 column 1"},
      {"-x", kU64, "invalid number at line 1 column 2"},
      {"1.", kU64, "EOF while parsing a value at line 1 column 2"},
      {"1.x", kU64, "invalid number at line 1 column 3"},
      {"1e", kU64, "EOF while parsing a value at line 1 column 2"},
      {"1e+x", kU64, "invalid number at line 1 column 4"},
      {"1e400", kU64, "number out of range at line 1 column 5"},
      {"+1", kU64, "expected value at line 1 column 1"},
      {"256", [](Reader& r) { r.read_u8(); }, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"65536", [](Reader& r) { r.read_u16(); },
       "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"4294967296", [](Reader& r) { r.read_u32(); },
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-2147483649", [](Reader& r) { r.read_i32(); },
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"-9223372036854775808", [](Reader& r) { r.read_i64(); }, "ok"},
      {"9223372036854775808", [](Reader& r) { r.read_i64(); },
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
  });
  auto v = vantrel::json::parse<std::int64_t>(" -42 ", [](Reader& r) { return r.read_i64(); });
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, -42);
}

TEST(StrictJson, U128) {
  const auto u128 = [](Reader& r) { r.read_u128(); };
  auto max = vantrel::json::parse<unsigned __int128>("340282366920938463463374607431768211455",
                                                     [](Reader& r) { return r.read_u128(); });
  ASSERT_TRUE(max.ok());
  EXPECT_TRUE(*max == ~static_cast<unsigned __int128>(0));
  run_cases({
      {"0", u128, "ok"},
      {"340282366920938463463374607431768211456", u128, "number out of range at line 1 column 39"},
      {"-1", u128, "number out of range at line 1 column 1"},
      {"00", u128, "invalid number at line 1 column 2"},
      {"\"5\"", u128, "invalid number at line 1 column 1"},
      // The fraction is left for what follows the integer.
      {"1.5", u128, "trailing characters at line 1 column 2"},
  });
}

TEST(StrictJson, Floats) {
  struct FloatCase {
    std::string text;
    float expected;
  };
  const std::vector<FloatCase> cases = {
      {"1", 1.0f},
      {"0.5", 0.5f},
      {"-2.25", -2.25f},
      {"0.1", 0.1f},
      {"1e-10", 1e-10f},
      {"3.4028235e38", 3.4028235e38f},
      {"1E2", 100.0f},
      {"1e-400", 0.0f},
      {"16777217", 16777216.0f},
      {"1.00000005960464477539062500001", 1.0000001f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = vantrel::json::parse<float>(c.text, [](Reader& in) { return in.read_f32(); });
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(*r, c.expected);
  }
  auto big = vantrel::json::parse<float>("1e39", [](Reader& in) { return in.read_f32(); });
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(std::isinf(*big));
  run_cases({
      {"null", [](Reader& r) { r.read_f32(); }, "invalid type: null, expected f32 at line 1 column 4"},
      {"\"1\"", [](Reader& r) { r.read_f64(); },
       "invalid type: string \"1\", expected f64 at line 1 column 3"},
      {"1e400", [](Reader& r) { r.read_f32(); }, "number out of range at line 1 column 5"},
  });
}

TEST(StrictJson, Records) {
  run_cases({
      {"{}", read_rec, "missing field `a` at line 1 column 2"},
      {"{ \"b\": null }", read_rec, "missing field `a` at line 1 column 13"},
      {"{\"a\":1,\"a\":2}", read_rec, "duplicate field `a` at line 1 column 10"},
      {"{\"a\":1,\"b\":null,\"b\":\"x\"}", read_rec, "duplicate field `b` at line 1 column 19"},
      {"[]", read_rec, "invalid length 0, expected struct Rec with 2 elements at line 1 column 2"},
      {"[1]", read_rec, "invalid length 1, expected struct Rec with 2 elements at line 1 column 3"},
      {"[1,null,3]", read_rec, "trailing characters at line 1 column 9"},
      {"[1,null,]", read_rec, "trailing comma at line 1 column 9"},
      {"\"x\"", read_rec, "invalid type: string \"x\", expected struct Rec at line 1 column 3"},
      {"[]", read_one_field, "invalid length 0, expected struct One with 1 element at line 1 column 2"},
      {"{\"x\":-3}", read_one_field, "invalid value: integer `-3`, expected u64 at line 1 column 7"},
      // Unknown members are skipped whatever their value.
      {"{\"zz\":[[{\"q\":[1,2,{}]}]],\"a\":1,\"yy\":\"\\ud800\"}", read_rec, "ok"},
  });
  auto rec = vantrel::json::parse<Rec>("[5,\"s\"]", read_rec);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->a, 5u);
  EXPECT_EQ(rec->b, "s");
  auto rec2 = vantrel::json::parse<Rec>("{\"b\":\"t\",\"a\":7}", read_rec);
  ASSERT_TRUE(rec2.ok());
  EXPECT_EQ(rec2->a, 7u);
  EXPECT_EQ(rec2->b, "t");
}

TEST(StrictJson, ObjectsWithEscapedKeysAndNesting) {
  std::vector<std::string> keys;
  auto r = vantrel::json::run_reader(R"({"a\u0062":{"inner":1},"c":2})", [&](Reader& in) {
    in.read_object([&](std::string_view key) {
      keys.emplace_back(key);
      if (in.peek() == Reader::Type::Object) {
        in.read_object([&](std::string_view inner) {
          keys.emplace_back(inner);
          in.skip_value();
        });
      } else {
        in.skip_value();
      }
    });
  });
  ASSERT_FALSE(r.has_value()) << r->to_string();
  EXPECT_EQ(keys, (std::vector<std::string>{"ab", "inner", "c"}));
}

TEST(StrictJson, NestingLimit) {
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Typed, recursive reading of nested arrays.
  std::function<void(Reader&)> read_nested = [&](Reader& r) {
    r.read_array([&](std::size_t) { read_nested(r); });
  };
  EXPECT_EQ(outcome(nested(127), kSkip), "ok");
  EXPECT_EQ(outcome(nested(127), read_nested), "ok");
  EXPECT_EQ(outcome(nested(128), kSkip), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome(nested(128), read_nested), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome("{\"a\":" + nested(127) + "}", kSkip), "recursion limit exceeded at line 1 column 132");
  // Far deeper input fails cleanly instead of exhausting the stack.
  EXPECT_EQ(outcome(std::string(100000, '['), kSkip), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(outcome(std::string(100000, '['), read_nested), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(outcome(objects, kSkip), "recursion limit exceeded at line 1 column 636");
  // The level is given back when a container closes.
  std::string siblings = "[";
  const std::string one = nested(100);
  for (int i = 0; i < 300; ++i) {
    if (i > 0) siblings.push_back(',');
    siblings.append(one);
  }
  siblings += "]";
  EXPECT_EQ(outcome(siblings, kSkip), "ok");
}

TEST(StrictJson, WriterEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"tab\there \"quoted\" caf\xC3\xA9", "\"tab\\there \\\"quoted\\\" caf\xC3\xA9\""},
      {"a/b\\c", R"("a/b\\c")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\x1b[31m", R"("\u001b[31m")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(expected);
    std::string out;
    vantrel::json::write_string(out, in);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(vantrel::json::written_string_size(in), out.size());
    auto back = vantrel::json::parse<std::string>(out, [](Reader& r) { return r.read_string(); });
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, in);
  }
}

// Long strings are searched for escapes many bytes at a time: every byte value is escaped
// exactly as it must be at every position of such a search, and the size agrees.
TEST(StrictJson, WriterEscapesEveryByteAtEveryPositionOfALongString) {
  auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\f': return "\\f";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
    }
    if (c < 0x20) return fmt::format("\\u{:04x}", c);
    return std::string(1, static_cast<char>(c));
  };
  constexpr std::size_t kLength = 40;
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < kLength; ++at) {
      std::string in(kLength, 'a');
      in[at] = static_cast<char>(c);
      std::string expected = "\"";
      expected.append(at, 'a');
      expected.append(escaped(static_cast<unsigned char>(c)));
      expected.append(kLength - at - 1, 'a');
      expected.push_back('"');
      std::string out;
      vantrel::json::write_string(out, in);
      ASSERT_EQ(out, expected) << "byte " << c << " at " << at;
      ASSERT_EQ(vantrel::json::written_string_size(in), expected.size()) << "byte " << c << " at " << at;
    }
  }
}

TEST(StrictJson, WriterFloatsAndIntegers) {
  const std::vector<std::pair<float, std::string>> floats = {
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-2.5f, "-2.5"},
      {1e-10f, "1e-10"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1234567.0f, "1234567.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
      {1.4e-45f, "1e-45"},
      {0.33333334f, "0.33333334"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [v, expected] : floats) {
    SCOPED_TRACE(expected);
    std::string out;
    vantrel::json::write_f32(out, v);
    EXPECT_EQ(out, expected);
    if (std::isfinite(v)) {
      auto back = vantrel::json::parse<float>(out, [](Reader& r) { return r.read_f32(); });
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(std::signbit(*back), std::signbit(v));
      EXPECT_EQ(*back, v);
    }
  }
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  const std::vector<std::pair<unsigned __int128, std::string>> ints = {
      {0, "0"},
      {18446744073709551615ull, "18446744073709551615"},
      {static_cast<unsigned __int128>(18446744073709551615ull) + 1, "18446744073709551616"},
      {static_cast<unsigned __int128>(10000000000000000000ull) * 10000000000000000000ull,
       "100000000000000000000000000000000000000"},
      {max, "340282366920938463463374607431768211455"},
  };
  for (const auto& [v, expected] : ints) {
    std::string out;
    vantrel::json::write_u128(out, v);
    EXPECT_EQ(out, expected);
  }
}

// Every byte value, so that the size the writer reserves by never falls short of what it writes.
TEST(StrictJson, WrittenStringSizeMatchesEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    std::string out;
    vantrel::json::write_string(out, one);
    EXPECT_EQ(vantrel::json::written_string_size(one), out.size()) << c;
  }
  std::string out;
  vantrel::json::write_string(out, all);
  EXPECT_EQ(vantrel::json::written_string_size(all), out.size());
  EXPECT_EQ(vantrel::json::written_string_size(""), 2u);
}

// The writer steps over plain text eight bytes at a time: a byte to escape at any place of a
// word, or in the tail, among ASCII or non-ASCII neighbours, comes out as the byte-wise rule says.
namespace {

// The document form of a string, worked out one byte at a time.
std::string escaped_by_byte(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// The Latin-1 writer's output: the byte-wise document, each two-byte character as one byte.
std::string latin1_of(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
  }
  return out;
}

// Both writers give `want`, the byte-wise document of `s`, and write nothing past its end.
void expect_both_writers_give(const std::string& s, const std::string& want) {
  std::string buf(want.size() + 32, '#');
  ASSERT_EQ(vantrel::json::write_string_to(buf.data(), s), buf.data() + want.size());
  ASSERT_EQ(buf, want + std::string(32, '#'));
  const std::string want_latin1 = latin1_of(want.substr(1, want.size() - 2));
  std::string body(want_latin1.size() + 32, '#');
  ASSERT_EQ(vantrel::json::write_string_body_latin1_to(body.data(), s), body.data() + want_latin1.size());
  ASSERT_EQ(body, want_latin1 + std::string(32, '#'));
}

}  // namespace

TEST(StrictJson, EscapesAtEveryPlaceOfAWord) {
  const auto by_byte = escaped_by_byte;
  const std::vector<char> specials = {'"', '\\', '\n', '\0',   '\x1F', ' ',   '!',
                                      '#', '[',  ']',  '\x7F', '\x80', '\xFF'};
  for (const char filler : {'a', '\xC3'}) {
    for (std::size_t len = 0; len <= 19; ++len) {
      for (std::size_t at = 0; at < len; ++at) {
        for (const char special : specials) {
          std::string s(len, filler);
          s[at] = special;
          if (at + 3 < len) s[at + 3] = '"';
          const std::string want = by_byte(s);
          std::string out;
          vantrel::json::write_string(out, s);
          ASSERT_EQ(out, want) << len << " " << at << " " << int(special);
          ASSERT_EQ(vantrel::json::written_string_size(s), want.size());
          std::string buf(want.size(), '?');
          ASSERT_EQ(vantrel::json::write_string_to(buf.data(), s), buf.data() + buf.size());
          ASSERT_EQ(buf, want);
        }
      }
    }
  }
}

// The size that also tells whether a byte lies above ASCII reads the string in wide blocks, then
// narrower ones, then byte by byte: a single high byte in any of those parts is seen, and the
// size is the plain one.
TEST(StrictJson, SizeTellsWhetherAnyByteIsAboveAscii) {
  for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1700, 5000}) {
    std::vector<std::optional<std::size_t>> places = {std::nullopt};
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1, length - 2, length - 17})
      if (at < length) places.push_back(at);
    for (const std::optional<std::size_t> at : places) {
      for (const char high : {'\x80', '\xC3', '\xFF'}) {
        std::string s(length, 'k');
        for (std::size_t i = 5; i < length; i += 41) s[i] = '\n';
        if (at) s[*at] = high;
        bool above = !at.has_value();  // set wrongly first: the call must say
        ASSERT_EQ(vantrel::json::written_string_size(s, above), vantrel::json::written_string_size(s)) << length;
        ASSERT_EQ(above, at.has_value()) << length << " " << (at ? *at : 0);
      }
    }
  }
}

// Long strings are written a block at a time, each block stored whole before the escapes in it
// are put in place, and sized by summing per-byte extras in lanes that are added up every few
// hundred bytes. Dense and sparse escapes, at and around block edges, in strings long enough to
// fill the lanes many times over, come out as the byte-wise rule says, with nothing written past
// the end.
TEST(StrictJson, LongStringsWithEscapesAtBlockEdges) {
  auto pattern = [](std::size_t length, auto byte_at) {
    std::string s(length, 'a');
    for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>(byte_at(i));
    return s;
  };
  std::vector<std::string> cases;
  for (const std::size_t length : {15, 16, 17, 31, 32, 33, 47, 815, 816, 817, 5000}) {
    cases.push_back(pattern(length, [](std::size_t) { return 0x01; }));  // every byte \u0001
    cases.push_back(pattern(length, [](std::size_t) { return '\n'; }));
    cases.push_back(pattern(length, [](std::size_t i) { return i % 256; }));
    cases.push_back(pattern(length, [](std::size_t i) { return i % 16 == 15 ? 0x1F : 'x'; }));
    cases.push_back(pattern(length, [](std::size_t i) { return i % 17 == 0 ? '"' : 0xC3; }));
    cases.push_back(pattern(length, [](std::size_t i) { return i % 41 == 40 ? '\n' : 'k'; }));
  }
  for (const std::string& s : cases) {
    const std::string want = escaped_by_byte(s);
    SCOPED_TRACE(testing::Message() << s.size() << " bytes, first " << int(static_cast<unsigned char>(s[0])));
    ASSERT_EQ(vantrel::json::written_string_size(s), want.size());
    std::string appended;
    vantrel::json::write_string(appended, s);
    ASSERT_EQ(appended, want);
    std::string buf(want.size() + 32, '#');
    ASSERT_EQ(vantrel::json::write_string_to(buf.data(), s), buf.data() + want.size());
    ASSERT_EQ(buf.substr(0, want.size()), want);
    ASSERT_EQ(buf.substr(want.size()), std::string(32, '#'));
  }
}

// A block of sixteen bytes with escapes is written at once, each escape in its short form, where
// none of its bytes needs \u00xx; any other block a byte at a time. The size is summed 32 bytes
// at a time where the processor can. Blocks of dense escapes with a long-form escape, an ASCII
// byte or a two-byte character at each place, at lengths around the block edges, are sized and
// come out as the byte-wise rule says, on both writers, with nothing written past their end.
TEST(StrictJson, DenseEscapesAgreeWithTheByteWiseRule) {
  const std::vector<std::string> fills = {"\"", "a\"", "\n\\", "\t\r\b\f", "x\"y\n\\z", "ab\"cd\\ef\n"};
  const std::vector<std::string> odd_ones = {"\x01", "\x0B", "\x1F", "\x7F", "k", "\xC3\xA9", "\xC2\x80", "\xC3\xBF"};
  std::vector<std::string> cases;
  for (std::size_t length = 14; length <= 100; ++length) {
    for (const std::string& fill : fills) {
      std::string s;
      while (s.size() < length) s += fill;
      s.resize(length);
      cases.push_back(s);
      for (const std::string& odd : odd_ones) {
        for (std::size_t at = 0; at + odd.size() <= length; at += 5) {
          std::string t = s;
          t.replace(at, odd.size(), odd);
          cases.push_back(t);
        }
      }
    }
  }
  // Escapes in the first half of a block only, then two-byte characters to the end: the text
  // after the block writes the fewest bytes it can.
  for (std::size_t lead = 0; lead < 16; ++lead) {
    for (std::size_t tail = 0; tail <= 16; ++tail) {
      std::string s(lead, 'x');
      s += "\"a\"b\nc\\dplaintxt";
      for (std::size_t i = 0; i < tail; ++i) s += "\xC3\xA9";
      cases.push_back(s);
    }
  }
  for (const std::string& s : cases) {
    SCOPED_TRACE(testing::Message() << s.size() << " bytes: " << testing::PrintToString(s));
    const std::string want = escaped_by_byte(s);
    ASSERT_EQ(vantrel::json::written_string_size(s), want.size());
    expect_both_writers_give(s, want);
    if (HasFatalFailure()) return;
  }
}

// Blocks of 32 bytes are written at once where every escape in them takes the short form, as
// four groups of eight, and the last bytes of a long string are sized as the string's last 32
// with the lanes already counted left out. Mixed text, each group of a block with its own blend
// of plain bytes, short and long escapes and two-byte characters, at every length around those
// edges: both writers and the size agree with the byte-wise rule, with nothing written past the
// end, and the size tells whether a byte lies above ASCII.
TEST(StrictJson, MixedBlocksOfThirtyTwoAgreeWithTheByteWiseRule) {
  // Plain bytes weigh most, so that some groups and blocks have no escape at all.
  const std::vector<std::string> atoms = {"a", "b", "c", "d", "e", "f", "g", "h", "\n", "\"",
                                           "\\", "\t", "\r", "\b", "\f", "\x01", "\x1F", "\x7F",
                                           "\xC3\xA9", "\xC2\x80", "\xC3\xBF"};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  for (std::size_t length = 30; length <= 200; ++length) {
    for (int round = 0; round < 12; ++round) {
      // Rounds differ in how often an atom is not plain: from every atom to one in sixty-four.
      const std::uint64_t plain_odds = std::uint64_t{1} << (round % 7);
      const bool ascii_only = round % 3 == 0;
      std::string s;
      while (s.size() < length) {
        std::string_view atom = next(plain_odds) == 0 ? atoms[8 + next(atoms.size() - 8)] : atoms[next(8)];
        if (ascii_only && static_cast<unsigned char>(atom[0]) >= 0x80) atom = "z";
        if (s.size() + atom.size() > length) atom = "q";
        s.append(atom.data(), atom.size());
      }
      SCOPED_TRACE(testing::Message() << s.size() << " bytes: " << testing::PrintToString(s));
      const std::string want = escaped_by_byte(s);
      bool above = ascii_only;  // set wrongly first: the call must say
      ASSERT_EQ(vantrel::json::written_string_size(s, above), want.size());
      ASSERT_EQ(above, want.find_first_of("\xC2\xC3") != std::string::npos);
      expect_both_writers_give(s, want);
      if (HasFatalFailure()) return;
    }
  }
}

// Strings past the reader's bulk threshold, with escapes spread through them and at the very
// end, and with text after them in the document, read back exactly.
TEST(StrictJson, LongEscapedStringsReadBack) {
  const std::string line = R"(a \"quoted\" word\tand a back\\slash \u00e9 \ud83d\ude00 end\n)";
  const std::string want_line = "a \"quoted\" word\tand a back\\slash \xC3\xA9 \xF0\x9F\x98\x80 end\n";
  const std::vector<std::size_t> repeats = {1, 1000, 40000};
  for (const std::size_t n : repeats) {
    SCOPED_TRACE(n);
    std::string body;
    std::string want;
    for (std::size_t i = 0; i < n; ++i) {
      body += line;
      want += want_line;
    }
    body += R"(\\)";  // an escaped backslash right before the closing quote
    want += "\\";
    const std::string text = "[\"" + body + R"(", "next \\\" one", ")" + body + "\"]";
    auto back = vantrel::json::parse<std::vector<std::string>>(text, [](Reader& r) {
      std::vector<std::string> out;
      r.read_array([&](std::size_t) { out.push_back(r.read_string()); });
      return out;
    });
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[0], want);
    EXPECT_EQ((*back)[1], R"(next \" one)");
    EXPECT_EQ((*back)[2], want);
  }
}

// The string scan steps over many bytes at a time: a quote, a backslash or a control
// character is found at every offset of a block, also high bytes (0x80 and up) are taken as
// plain text, never as control characters.
TEST(StrictJson, StopBytesAtEveryOffset) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    SCOPED_TRACE(at);
    const std::string head = plain.substr(0, at);
    const std::string tail = plain.substr(at);
    auto read = [](const std::string& text) {
      return vantrel::json::parse<std::string>(text, [](Reader& in) { return in.read_string(); });
    };
    auto quoted = read("\"" + head + "\"");
    ASSERT_TRUE(quoted.ok()) << quoted.error().to_string();
    EXPECT_EQ(*quoted, head);
    auto escaped = read("\"" + head + "\\n" + tail + "\"");
    ASSERT_TRUE(escaped.ok()) << escaped.error().to_string();
    EXPECT_EQ(*escaped, head + "\n" + tail);
    for (const char control : {'\x01', '\x1F'}) {
      auto bad = read("\"" + head + control + tail + "\"");
      ASSERT_FALSE(bad.ok());
      EXPECT_EQ(bad.error().to_string(),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(at + 2));
    }
  }
}

// measure_string and append_string read as read_string does: the same value (its size, or
// appended after what the buffer held), the same errors at the same places, the reader left at
// the same offset. Long values cross the block buffer's flushes, stop bytes stand at every
// offset of a block, and escapes are cut by the end of the text.
TEST(StrictJson, MeasuredAndAppendedStringsReadAsReadString) {
  std::vector<std::string> texts = {R"("plain")",
                                    R"("")",
                                    R"("a\"b\\c\/d")",
                                    R"("\b\f\n\r\t")",
                                    R"("\u0041\u00e9\u20AC")",
                                    R"("\ud83d\ude00")",
                                    "\"raw \xC3\xA9 and \xF0\x9F\x98\x80 bytes\"",
                                    "\"\x7F\"",
                                    "\"abc",
                                    "\"abc\\",
                                    "\"a\\x\"",
                                    "\"\\u12\"",
                                    "\"\\u12G4\"",
                                    "\"\\ud800\"",
                                    "\"\\ud800\\n\"",
                                    "\"\\ud800",
                                    "\"\\udc00\"",
                                    "\"\\ud800\\u0041\"",
                                    "\"a\nb\"",
                                    "\"a\tb\"",
                                    "12",
                                    "[\"x\"]",
                                    "",
                                    "  \"padded\"  ",
                                    "\"x\" 1"};
  // Past two blocks of 64 bytes, so that a stop stands at every offset of one.
  std::string plain;
  while (plain.size() < 150) plain += "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ\xC3\xA9\xE2\x82\xAC";
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    const std::string head = plain.substr(0, at);
    for (const std::string& stop :
         std::vector<std::string>{"\"", "\\n", "\\\\", "\\\"", "\\u00e9", "\x01", "\\q", "\\",
                                  "\\t\\\\\\\"\\/", std::string(34, '\\'), std::string(33, '\\')}) {
      texts.push_back("\"" + head + stop + plain.substr(at) + "\"");
      texts.push_back("\"" + head + stop);
      texts.push_back("\"" + head + stop + plain.substr(at) + stop + plain + "\"");
    }
  }
  const std::string line = R"(a \"quoted\" word\tand a back\\slash \u00e9 \ud83d\ude00 end\n)";
  for (const std::size_t n : {70u, 300u, 5000u}) {
    std::string body;
    for (std::size_t i = 0; i < n; ++i) body += i % 7 == 3 ? std::string(4093, 'p') : line;
    texts.push_back("\"" + body + "\"");
    texts.push_back("\"" + body + "\\");
    texts.push_back("\"" + body + "\x02\"");
  }

  struct Read {
    std::string value;
    std::size_t offset = 0;
  };
  const auto read = [](const std::string& text, const std::function<std::string(Reader&)>& body) {
    Read got;
    auto err = vantrel::json::run_reader(text, [&](Reader& r) {
      got.value = body(r);
      got.offset = r.offset();
    });
    if (err) got.value = "error: " + err->to_string();
    return got;
  };
  // Both readings of a string: 64 bytes at a time where the processor has the instructions, and
  // the one every processor has.
  for (const bool wide : {true, false}) {
  vantrel::json::set_wide_string_reading(wide);
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::Message() << (wide ? "wide: " : "narrow: ")
                                    << (text.size() < 200 ? text : text.substr(0, 200)));
    const Read want = read(text, [](Reader& r) { return r.read_string(); });
    const Read measured = read(text, [](Reader& r) { return "size " + std::to_string(r.measure_string()); });
    const Read appended = read(text, [](Reader& r) {
      std::string out = "before|";
      r.append_string(out);
      return out;
    });
    const bool failed = want.value.starts_with("error: ");
    EXPECT_EQ(measured.value, failed ? want.value : "size " + std::to_string(want.value.size()));
    EXPECT_EQ(appended.value, failed ? want.value : "before|" + want.value);
    EXPECT_EQ(measured.offset, want.offset);
    EXPECT_EQ(appended.offset, want.offset);
  }
  }
  vantrel::json::set_wide_string_reading(true);
}

// The one quoting that messages and logs share: by bytes (type errors, the classifier's
// dumps), or as UTF-8 with a byte escape for what is not (configuration paths), the C1
// controls escaped where the caller asks.
TEST(StrictJson, DebugQuote) {
  using vantrel::json::debug_quote;
  using vantrel::json::DebugQuote;
  const DebugQuote bytes{};
  const DebugQuote utf8{.utf8 = true};
  const DebugQuote path{.utf8 = true, .upper_hex = true, .escape_c1 = true};
  struct Case {
    std::string in;
    DebugQuote style;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", bytes, "\"\""},
      {"a\"b\\c\nd\re\tf", bytes, R"("a\"b\\c\nd\re\tf")"},
      {std::string("x\0y", 3), bytes, R"("x\0y")"},
      {"\x01\x1f\x7f", bytes, R"("\u{1}\u{1f}\u{7f}")"},
      // Bytes from 0x80 up are copied one by one, valid or not.
      {"\xC3\xA9\xFF", bytes, "\"\xC3\xA9\xFF\""},
      {"\xC3\xA9\xFF", utf8, "\"\xC3\xA9\\xff\""},
      {"\xC3\xA9\xFF", path, "\"\xC3\xA9\\xFF\""},
      // A real U+FFFD is a character, not a broken byte.
      {"\xEF\xBF\xBD", utf8, "\"\xEF\xBF\xBD\""},
      // U+0085 (NEL) is copied unless C1 controls are escaped.
      {"a\xC2\x85", utf8, "\"a\xC2\x85\""},
      {"a\xC2\x85", path, R"("a\u{85}")"},
      {"\x7f\"", path, R"("\u{7f}\"")"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quote(c.in, c.style), c.want) << c.in;
  std::string out = "x=";
  vantrel::json::append_debug_quoted(out, "q\"");
  EXPECT_EQ(out, R"(x="q\"")");
}
