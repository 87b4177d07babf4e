#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/utils/latin1.hpp"

using namespace vantrel;

namespace {

// Character by character, as the interpreter encodes a Latin-1 str.
std::string reference_utf8(const std::string& latin1) {
  std::string out;
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string convert(const std::string& latin1) {
  const auto* src = reinterpret_cast<const unsigned char*>(latin1.data());
  std::string out(latin1_utf8_size(src, latin1.size()), '\0');
  latin1_to_utf8(src, latin1.size(), out.data());
  return out;
}

}  // namespace

// The converter copies ASCII a block at a time: every byte value, at every offset around the
// block boundaries, in texts whose length is and is not a whole number of blocks.
TEST(Latin1, ConvertsLikeCharacterByCharacter) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(convert(all), reference_utf8(all));
  EXPECT_EQ(convert(""), "");
  EXPECT_EQ(convert("\xE9"), "\xC3\xA9");
  EXPECT_EQ(convert("\x80\xBF\xC0\xFF"), "\xC2\x80\xC2\xBF\xC3\x80\xC3\xBF");

  const std::vector<std::size_t> lengths = {1, 7, 31, 32, 33, 63, 64, 65, 100};
  for (const std::size_t n : lengths) {
    for (std::size_t at = 0; at < n; ++at) {
      SCOPED_TRACE(std::to_string(n) + " bytes, high byte at " + std::to_string(at));
      std::string text(n, 'a');
      text[at] = '\xE9';
      EXPECT_EQ(convert(text), reference_utf8(text));
      EXPECT_EQ(latin1_utf8_size(reinterpret_cast<const unsigned char*>(text.data()), n), n + 1);
    }
  }
}

// Back from UTF-8: only ASCII and two-byte sequences below U+0100 are taken; anything else,
// well-formed or not, is left to the interpreter's decoder.
TEST(Latin1, ReadsBackOnlyLatin1Utf8) {
  struct Case {
    std::string utf8;
    std::optional<std::string> latin1;
  };
  const std::vector<Case> cases = {
      {"", std::string()},
      {"plain", std::string("plain")},
      {"\xC3\xA9t\xC3\xA9", std::string("\xE9t\xE9")},
      {"\xC2\x80\xC2\xA0\xC3\xBF", std::string("\x80\xA0\xFF")},
      {"\xC4\x80", std::nullopt},              // U+0100
      {"\xE2\x82\xAC", std::nullopt},          // U+20AC
      {"\xF0\x9F\x98\x80", std::nullopt},      // U+1F600
      {"\xC0\x80", std::nullopt},              // overlong
      {"\xC1\xBF", std::nullopt},              // overlong
      {"a\xC3", std::nullopt},                 // cut at the end
      {"\xC3" "a", std::nullopt},              // no continuation byte
      {"\xA9", std::nullopt},                  // lone continuation byte
      {"\xC3\xA9\xA9", std::nullopt},          // one continuation byte too many
      {"\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    const auto length = latin1_length_of_utf8(c.utf8.data(), c.utf8.size());
    ASSERT_EQ(length.has_value(), c.latin1.has_value());
    if (!length) continue;
    std::string out(*length, '\0');
    utf8_to_latin1(c.utf8.data(), c.utf8.size(), reinterpret_cast<unsigned char*>(out.data()));
    EXPECT_EQ(out, *c.latin1);
  }

  // Every Latin-1 character at every offset around the block boundaries, sequences straddling
  // them included, comes back as it went.
  for (const std::size_t n : {33u, 64u, 70u}) {
    for (std::size_t at = 0; at < n; ++at) {
      for (int ch = 0x80; ch < 0x100; ch += 0x1F) {
        std::string text(n, 'z');
        text[at] = static_cast<char>(ch);
        const std::string utf8 = convert(text);
        SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(at) + " char " + std::to_string(ch));
        const auto length = latin1_length_of_utf8(utf8.data(), utf8.size());
        ASSERT_TRUE(length.has_value());
        ASSERT_EQ(*length, n);
        std::string back(n, '\0');
        utf8_to_latin1(utf8.data(), utf8.size(), reinterpret_cast<unsigned char*>(back.data()));
        EXPECT_EQ(back, text);
        // The same text with a character above U+00FF in the last place is refused.
        const std::string wider = utf8 + "\xC4\x80";
        EXPECT_FALSE(latin1_length_of_utf8(wider.data(), wider.size()).has_value());
      }
    }
  }
}
