#include "core/utils/pair_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using vantrel::PairFilter;

namespace {

std::uint16_t key(std::string_view pair) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(pair[0]) | (static_cast<unsigned char>(pair[1]) << 8));
}

std::vector<std::uint16_t> keys_of(const std::vector<std::string>& pairs) {
  std::vector<std::uint16_t> keys;
  for (const std::string& p : pairs) keys.push_back(key(p));
  return keys;
}

}  // namespace

// Every position that holds a pair must reach the caller, in order and once; a miss would let a
// secret or a keyword through unseen.
TEST(PairFilter, PassesEveryPositionHoldingAPair) {
  struct Case {
    const char* name;
    std::vector<std::string> pairs;
    std::string alphabet;  // the random texts' bytes: chosen so that pairs are frequent
  };
  const std::vector<Case> cases = {
      {"one pair", {"ke"}, "kKeE x"},
      {"every case of two pairs", {"ke", "kE", "Ke", "KE", "wo", "wO", "Wo", "WO"}, "kKeEwWoO-"},
      {"more groups than buckets",
       {"KI", "SI", "gh", "b_", "lp", "yJ", "VA", ":/", "-u", "cr", "be", "ke", "wo", "zq", "\x01\x02"},
       "KISghb_lpyJVA:/-ucrbekewozq\x01\x02"},
      {"bytes beyond ASCII", {"\xc3\xa9", "\xe2\x80", std::string("\xff\x00", 2)}, std::string("\xc3\xa9\xe2\x80\xff\x00 a", 8)},
  };
  std::mt19937 rng(20240611);
  // Every width this processor runs, not only its widest: each has its own loop and tail.
  for (unsigned widest : {32u, 16u, 0u})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", widest " + std::to_string(widest));
    const std::vector<std::uint16_t> keys = keys_of(c.pairs);
    const PairFilter filter(keys, widest);
    for (std::size_t n : {0u, 1u, 2u, 16u, 17u, 18u, 32u, 33u, 34u, 49u, 100u, 257u}) {
      std::string text(n, ' ');
      for (char& ch : text) ch = c.alphabet[rng() % c.alphabet.size()];
      const auto* b = reinterpret_cast<const unsigned char*>(text.data());
      std::vector<std::size_t> seen;
      std::size_t done = 0;
      EXPECT_FALSE(filter.scan(b, n, done, [&](std::size_t i) {
        seen.push_back(i);
        return false;
      }));
      ASSERT_LE(done, n);
      if (done > 0) {
        EXPECT_LT(n - done, 17u) << "a whole block was left to the caller";
      }
      for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1], seen[k]);
      for (std::size_t i = 0; i < done; ++i) {
        bool holds = false;
        for (std::uint16_t k : keys) holds = holds || key(std::string_view(text).substr(i, 2)) == k;
        if (holds) {
          EXPECT_TRUE(std::find(seen.begin(), seen.end(), i) != seen.end()) << "position " << i;
        }
      }
      for (std::size_t i : seen) EXPECT_LT(i, done);
    }
  }
}

TEST(PairFilter, StopsWhereTheCallerSaysSo) {
  const std::vector<std::uint16_t> keys = keys_of({"ab"});
  const std::string text = std::string(20, '.') + "ab" + std::string(20, '.') + "ab" + std::string(40, '.');
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t done = 0;
  for (unsigned widest : {32u, 16u, 0u}) {
    SCOPED_TRACE(widest);
    const PairFilter filter(keys, widest);
    std::vector<std::size_t> seen;
    const bool stopped = filter.scan(b, text.size(), done, [&](std::size_t i) {
      seen.push_back(i);
      return true;
    });
    if (widest > 0 && vantrel::pair_filter_runs_wide()) {
      EXPECT_TRUE(stopped);
      EXPECT_EQ(seen, std::vector<std::size_t>{20});
    } else {
      EXPECT_FALSE(stopped);  // the caller's own pass reads everything
      EXPECT_EQ(done, 0u);
    }
  }
  // An empty filter reads nothing: the caller's pass does it all.
  EXPECT_FALSE(PairFilter().scan(b, text.size(), done, [](std::size_t) { return true; }));
  EXPECT_EQ(done, 0u);
}
