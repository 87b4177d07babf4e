/*
 * Checks the incremental SipHash hashers against a one-shot reference written in the test and
 * against published SipHash-2-4 vectors. The 2-4 test feeds SipHasher24 and the reference the same
 * counting messages. The 1-3 test compares siphash13, siphash13_with_last_byte and SipHasher13,
 * fed in mixed write and write_byte pieces, with the reference result at each length.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/utils/siphash.hpp"

namespace {

// A plain one-shot SipHash-c-d written from the description, independent of the incremental
// hasher: pad the message, then compress word by word.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t reference_siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, const std::string& msg) {
  std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                        k1 ^ 0x7465646279746573ULL};
  auto round = [&v] {
    v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
    v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
  };
  // Padding adds zero bytes until the length is 7 modulo 8, then one byte holding the length
  // modulo 256; a 5-byte message gets two zeros and the byte 5, an 8-byte one gets seven zeros and
  // the byte 8, for 16 bytes.
  std::string padded = msg;
  while (padded.size() % 8 != 7) padded.push_back('\0');
  padded.push_back(static_cast<char>(msg.size() & 0xff));
  for (std::size_t i = 0; i < padded.size(); i += 8) {
    std::uint64_t m = 0;
    // Each 8-byte word is read little-endian, going through unsigned char so bytes above 0x7F are
    // not sign-extended.
    for (int j = 0; j < 8; ++j) m |= std::uint64_t(static_cast<unsigned char>(padded[i + j])) << (8 * j);
    v[3] ^= m;
    for (int r = 0; r < c; ++r) round();
    v[0] ^= m;
  }
  // Finalization flips the low byte of v[2], runs d rounds, then folds all four words into one.
  v[2] ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// Byte i holds i modulo 256, so each test message is a prefix of the same sequence.
std::string counting_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

}  // namespace

// Vectors of the SipHash reference (key 00..0f, message 00..n-1): the 2-4 variant shares
// every piece of the 1-3 code but the round counts.
TEST(SipHash, ReferenceVectorsOfSipHash24) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    std::size_t len;
    std::uint64_t hash;
  };
  const std::vector<Case> cases = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {15, 0xa129ca6149be45e5ULL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    vantrel::SipHasher24 h(k0, k1);
    h.write(counting_bytes(c.len));
    EXPECT_EQ(h.finish(), c.hash);
    EXPECT_EQ(reference_siphash(2, 4, k0, k1, counting_bytes(c.len)), c.hash);
  }
}

TEST(SipHash, SipHash13MatchesThePlainFormAtEveryLengthAndSplit) {
  for (std::size_t len = 0; len <= 40; ++len) {
    SCOPED_TRACE(len);
    // Appending len % 3 bytes of 0xFF puts high bytes at the tail, where sign handling and the
    // length byte matter.
    const std::string msg = counting_bytes(len) + std::string(len % 3, '\xFF');
    const std::uint64_t expected = reference_siphash(1, 3, 0, 0, msg);
    EXPECT_EQ(vantrel::siphash13(msg), expected);
    if (!msg.empty()) {
      EXPECT_EQ(vantrel::siphash13_with_last_byte(std::string_view(msg).substr(0, msg.size() - 1),
                                                  static_cast<std::uint8_t>(msg.back())),
                expected);
    }
    // Cuts fall every third byte and two bytes follow through write_byte; since 3 and 8 share no
    // factor, the cut points reach every offset inside an 8-byte word. std::min keeps substr from
    // starting past the end.
    for (std::size_t cut = 0; cut <= msg.size(); cut += 3) {
      vantrel::SipHasher13 h(0, 0);
      h.write(std::string_view(msg).substr(0, cut));
      for (char ch : std::string_view(msg).substr(cut, 2)) h.write_byte(static_cast<std::uint8_t>(ch));
      h.write(std::string_view(msg).substr(std::min(msg.size(), cut + 2)));
      EXPECT_EQ(h.finish(), expected);
    }
  }
  EXPECT_NE(vantrel::siphash13("a"), vantrel::siphash13("b"));
  // The empty message and a single zero byte pad to the same bytes except the length byte, so
  // their hashes must differ.
  EXPECT_NE(vantrel::siphash13(""), vantrel::siphash13(std::string(1, '\0')));
}
