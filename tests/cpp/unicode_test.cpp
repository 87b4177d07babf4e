#include "utils/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel::unicode;

TEST(Unicode, CharacterClasses) {
  struct Case {
    char32_t cp;
    bool alpha, numeric, space;
  };
  const Case cases[] = {
      {U'a', true, false, false},   {U'Z', true, false, false},   {U'7', false, true, false},
      {U'_', false, false, false},  {U'é', true, false, false},   {U'٣', false, true, false},
      {U'Ⅻ', true, true, false},    {U'½', false, true, false},   {U' ', false, false, true},
      {0x00A0, false, false, true}, {0x2003, false, false, true}, {0x200B, false, false, false},
      {0x0085, false, false, true}, {U'\t', false, false, true},  {U'$', false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    EXPECT_EQ(is_alphabetic(c.cp), c.alpha);
    EXPECT_EQ(is_numeric(c.cp), c.numeric);
    EXPECT_EQ(is_white_space(c.cp), c.space);
  }
}

TEST(Unicode, DecodeMalformedAlwaysProgresses) {
  const std::string s = "a\xC3\xA9\xFF\xE2\x82\xF0\x9F\x98\x80";
  std::size_t i = 0;
  std::u32string out;
  while (i < s.size()) out.push_back(decode_utf8(s, i));
  EXPECT_EQ(out, (std::u32string{U'a', U'é', 0xFFFD, 0xFFFD, 0xFFFD, 0x1F600}));
  EXPECT_FALSE(is_valid_utf8(s));
  EXPECT_TRUE(is_valid_utf8("plain \xEF\xBF\xBD ok"));
}

TEST(Unicode, CaseAndTrim) {
  EXPECT_EQ(to_lower("ERROR Straße İ"), "error straße i\xCC\x87");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(trim("\xC2\xA0 x y\t\xE3\x80\x80"), "x y");
  EXPECT_EQ(char_count("añb"), 3u);
  EXPECT_EQ(floor_char_boundary("añb", 2), 1u);
  EXPECT_EQ(ceil_char_boundary("añb", 2), 3u);
}

// The trims answer a text that opens (or ends) with a visible ASCII byte without reading it;
// every other first or last byte, a control, DEL or the lead of a wider character, takes the
// full reading. Both must agree for each byte at either end.
TEST(Unicode, TrimShortcutAgreesWithFullReading) {
  std::vector<std::string> texts = {"", " ", "\xC2\xA0", "\xE3\x80\x80 x", "x \xC2\x85", "\xC3\xA9t\xC3\xA9"};
  for (int b = 0; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    for (const std::string& inner : {std::string(), std::string(" mid "), std::string("\xC2\xA0")}) {
      texts.push_back(c + inner);
      texts.push_back(inner + c);
      texts.push_back(c + inner + c);
      texts.push_back("    " + c + inner);
      texts.push_back(" \t " + c + inner + c + "  ");
    }
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(testing::PrintToString(t));
    EXPECT_EQ(trim_start(t), trim_start_full(t));
    EXPECT_EQ(trim_end(t), trim_end_full(t));
    EXPECT_EQ(trim(t), trim_end_full(trim_start_full(t)));
  }
}

TEST(Unicode, ContainsAsciiCaseInsensitive) {
  struct Case {
    std::string haystack, lower_needle;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"abc", "", true},
      {"", "a", false},
      {"On Branch main", "on branch", true},
      {"ON BRANCH", "on branch", true},
      {"on branc", "on branch", false},  // too short
      {"oN bRaNcH", "on branch", true},
      {"oo on branch", "on branch", true},  // a failed candidate before the match
      {"Oo ON Branch", "on branch", true},  // candidates of both cases interleaved
      {"xxxxxxxxxO", "on", false},          // a candidate too close to the end
      {"xxxxxxxxxOn", "on", true},
      {"... //depot", "... //", true},              // a first byte without case
      {"status\xC3\x84", "status\xC3\xA4", false},  // only ASCII letters fold
      {"Diff --git", "diff --git", true},
      {"a zq", "zq", true},  // anchored on a later, rarer byte
      {"zQ", "zq", true},
      {"xq", "zq", false},
      {"q then z", "zq", false},
      {"qzq", "zq", true},  // the anchor's first hit has no match before it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haystack + " / " + c.lower_needle);
    EXPECT_EQ(vantrel::unicode::contains_ascii_ci(c.haystack, c.lower_needle), c.expected);
  }
}
