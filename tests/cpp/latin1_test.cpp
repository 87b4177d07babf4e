#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

std::string latin1_of(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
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

// The converter copies ASCII a block (and a run of four blocks) at a time: every byte value, at
// every offset around the block boundaries, in texts whose length is and is not a whole number
// of blocks.
TEST(Latin1, ConvertsLikeCharacterByCharacter) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(convert(all), reference_utf8(all));
  EXPECT_EQ(convert(""), "");
  EXPECT_EQ(convert("\xE9"), "\xC3\xA9");
  EXPECT_EQ(convert("\x80\xBF\xC0\xFF"), "\xC2\x80\xC2\xBF\xC3\x80\xC3\xBF");

  const std::vector<std::size_t> lengths = {1, 7, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 200};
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

// Blocks holding several high bytes, in ASCII and non-ASCII words side by side, as in text
// heavy with accented letters.
TEST(Latin1, MixedBlocksConvertLikeCharacterByCharacter) {
  std::uint32_t state = 12345;
  for (const std::size_t n : {8u, 40u, 96u, 1000u}) {
    for (const unsigned share : {1u, 4u, 16u}) {
      SCOPED_TRACE(std::to_string(n) + " bytes, one in " + std::to_string(share) + " high");
      std::string text;
      for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        const unsigned r = state >> 16;
        text.push_back(static_cast<char>(r % share == 0 ? 0x80 + r % 128 : 'a' + r % 26));
      }
      const std::string want = reference_utf8(text);
      EXPECT_EQ(convert(text), want);
      EXPECT_EQ(latin1_utf8_size(reinterpret_cast<const unsigned char*>(text.data()), n), want.size());
    }
  }
}

// UTF-8 whose characters are all below U+0100 reads back as the Latin-1 it came from, at every
// offset around the blocks; any other byte (a longer character, a lone or missing continuation
// byte, a lead byte at the end) leaves it alone.
TEST(Latin1, Utf8BelowU0100ReadsBackAsLatin1) {
  std::uint32_t state = 777;
  for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 40u, 1000u}) {
    for (const unsigned share : {1u, 3u, 50u, 300u}) {
      std::string latin1;
      for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        const unsigned r = state >> 16;
        latin1.push_back(static_cast<char>(r % share == 0 ? 0x80 + r % 128 : 0x20 + r % 95));
      }
      const std::string utf8 = reference_utf8(latin1);
      const auto length = utf8_latin1_length(utf8.data(), utf8.size());
      ASSERT_TRUE(length.has_value());
      ASSERT_EQ(*length, latin1.size());
      std::string back(*length, '\0');
      auto* const out = reinterpret_cast<unsigned char*>(back.data());
      EXPECT_EQ(utf8_to_latin1(utf8.data(), utf8.size(), out), out + back.size());
      EXPECT_EQ(back, latin1);
    }
  }
  for (const std::string& pad : {std::string(20, 'a'), std::string(70, 'a')}) {
    for (const std::string bad : {"\xE2\x82\xAC", "\x80", "\xC3",
                                  "\xC3"
                                  "A",
                                  "\xC4\x80", "\xF0\x9F\x98\x80", "\xFF"}) {
      for (const std::string& text : {bad, pad + bad, bad + pad, pad + bad + pad}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(utf8_latin1_length(text.data(), text.size()).has_value());
      }
    }
  }
}

// Every byte value at every position of every length up to 80 (one, two and five blocks with
// the tails around them), on a ground of ASCII, of characters above it and of both mixed, in
// both directions; the bytes just past the exact size must stay as they were.
TEST(Latin1, EveryByteAtEveryPositionMatchesCharacterByCharacter) {
  constexpr std::size_t kGuard = 32;
  const std::string kGuardBytes(kGuard, '\x5A');
  const auto ground = [](int kind, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      const char ascii = static_cast<char>('a' + i % 26);
      const char high = static_cast<char>(0x80 + (i * 37) % 128);
      text.push_back(kind == 0 ? ascii : kind == 1 ? high : (i * 7) % 3 == 0 ? high : ascii);
    }
    return text;
  };
  for (int kind = 0; kind < 3; ++kind) {
    for (std::size_t n = 0; n <= 80; ++n) {
      for (std::size_t at = 0; at < std::max<std::size_t>(n, 1); ++at) {
        for (int b = 0; b < 256; ++b) {
          std::string latin1 = ground(kind, n);
          if (n > 0) latin1[at] = static_cast<char>(b);
          const std::string want = reference_utf8(latin1);
          const auto* src = reinterpret_cast<const unsigned char*>(latin1.data());
          ASSERT_EQ(latin1_utf8_size(src, n), want.size()) << kind << " " << n << " " << at << " " << b;
          std::vector<char> out(want.size() + kGuard, '\x5A');
          latin1_to_utf8(src, n, out.data());
          ASSERT_EQ(std::string(out.begin(), out.end()), want + kGuardBytes) << kind << " " << n << " " << at << " " << b;

          const auto length = utf8_latin1_length(want.data(), want.size());
          ASSERT_TRUE(length.has_value());
          ASSERT_EQ(*length, n);
          std::vector<unsigned char> back(n + kGuard, 0x5A);
          ASSERT_EQ(utf8_to_latin1(want.data(), want.size(), back.data()), back.data() + n);
          const std::string restored(back.begin(), back.end());
          ASSERT_EQ(restored, latin1_of(want) + kGuardBytes) << kind << " " << n << " " << at << " " << b;
          ASSERT_EQ(restored, latin1 + kGuardBytes);
          if (n == 0) break;
        }
      }
    }
  }
}

// Whether UTF-8 holds only characters below U+0100 is decided a block at a time, with a pair
// that may straddle two blocks: good and bad sequences at every offset over several blocks, on
// grounds of ASCII and of such pairs, against a byte-by-byte reading.
TEST(Latin1, BelowU0100CheckMatchesByteByByteAtEveryOffset) {
  const auto reference = [](const std::string& s) -> std::optional<std::size_t> {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        ++i;
      } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        i += 2;
      } else {
        return std::nullopt;
      }
    }
    return chars;
  };
  const std::vector<std::string> pieces = {
      "\xC3\xA9", "\xC2\x80", "\xC3\xBF", "\xC3\xA9\xC3\xA9", "\xC3", "\xC2", "\xA9", "\xC3"
      "A", "\xC3\xC3\xA9", "\xC1\xBF", "\xC4\x80", "\xE2\x82\xAC", "\xFF", "\xC3\xA9\xA9",
  };
  const std::vector<std::string> grounds = {std::string(70, 'a'), reference_utf8(std::string(35, '\xE9'))};
  for (const std::string& ground : grounds) {
    for (const std::string& piece : pieces) {
      for (std::size_t at = 0; at <= ground.size(); ++at) {
        for (const bool cut : {false, true}) {
          std::string text = ground.substr(0, at) + piece + (cut ? std::string() : ground.substr(at));
          // On the ground of pairs an odd offset cuts one; keep the case only where the ground
          // alone reads as characters, so that the piece decides.
          if (!reference(ground.substr(0, at)).has_value()) continue;
          SCOPED_TRACE(std::to_string(at) + (cut ? " at the end" : " inside"));
          EXPECT_EQ(utf8_latin1_length(text.data(), text.size()), reference(text));
        }
      }
    }
  }
}
