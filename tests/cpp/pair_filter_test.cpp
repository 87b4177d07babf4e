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

// Scans `text` and checks what every caller relies on: each position that holds a key (as
// `holds` tells) reaches the caller, in order and once, and the caller's own pass is left only
// the last K - 1 positions (where no run fits), without a block having read past the text.
template <std::size_t K, typename Holds>
void expect_every_holder_passes(const vantrel::ByteRunFilter<K>& filter, const std::string& text, Holds holds) {
  const std::size_t n = text.size();
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  std::vector<std::size_t> seen;
  std::size_t done = 0;
  EXPECT_FALSE(filter.scan(b, n, done, [&](std::size_t i) {
    seen.push_back(i);
    return false;
  }));
  ASSERT_LE(done, n);
  if (done > 0) {
    EXPECT_EQ(done, n - K + 1) << "positions a run fits at were left to the caller";
    EXPECT_LE(done + K - 1, n) << "a block read past the text";
  }
  for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1], seen[k]);
  for (std::size_t i = 0; i < done; ++i) {
    if (holds(b, n, i)) {
      EXPECT_TRUE(std::find(seen.begin(), seen.end(), i) != seen.end()) << "position " << i;
    }
  }
  for (std::size_t i : seen) EXPECT_LT(i, done);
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
      // Enough groups of common letters that groups move and trade buckets after the greedy step.
      {"many groups of common letters",
       {"ke", "pa", "Au", "to", "se", "cr", "ap", "id", "be", "ss", "wo", "rd", "en", "ti", "al", "ac",
        "co", "de", "ex", "fi", "gh", "hu", "in", "js", "lo", "mo", "ne", "or", "pr", "qu", "re", "st"},
       "keypaAutosecrapidbesswordentialacodexfighujslomonorprquerest -_=:"},
      {"bytes beyond ASCII", {"\xc3\xa9", "\xe2\x80", std::string("\xff\x00", 2)}, std::string("\xc3\xa9\xe2\x80\xff\x00 a", 8)},
      // ASCII pairs in a text of bytes beyond ASCII that share their low nibbles ("k" 0x6b, "e"
      // 0x65): the scan of ASCII keys looks such a byte up unmasked.
      {"ASCII pairs among bytes beyond ASCII", {"ke", "Ke", "e\x01"}, "kKeE\x01\x81\x85\x8b\xcb\xe5\xeb\xff"},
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
      expect_every_holder_passes(filter, text, [&](const unsigned char* b, std::size_t len, std::size_t i) {
        bool holds = false;
        for (std::uint16_t k : keys) holds = holds || (i + 1 < len && (b[i] | (b[i + 1] << 8)) == k);
        return holds;
      });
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

// Runs of four bytes, as keyword anchors use them: a key byte may stand for any byte (a keyword
// shorter than the run), and letter cases of one run share a bucket. Every position that holds a
// run must still reach the caller, whatever width the scan takes and wherever its last block ends.
TEST(PairFilter, RunsOfFourPassEveryPositionHoldingOne) {
  using Filter = vantrel::ByteRunFilter<4>;
  constexpr std::int16_t any = Filter::kAnyByte;
  struct Case {
    const char* name;
    std::vector<Filter::Key> keys;
    std::string alphabet;
  };
  auto run = [](std::string_view s) {
    Filter::Key k;
    for (std::size_t i = 0; i < 4; ++i) k[i] = i < s.size() ? static_cast<unsigned char>(s[i]) : any;
    return k;
  };
  const std::vector<Case> cases = {
      {"one run", {run("amp ")}, "ampAMP x"},
      {"every case of a run", {run("mest"), run("MEST"), run("mEsT"), run("Mest")}, "mestMEST-"},
      {"shorter keys end in any byte", {run("z\t"), run("yid"), run("d1.")}, "z\tyidYID1.#"},
      {"more groups than buckets",
       {run("gs t"), run("gclo"), run("z mo"), run("iyun"), run("oggi"), run("tccl"), run("oud "), run("wran"),
        run("yloa"), run("eque"), run("ggro"), run("gstr"), run("egen"), run("@mes"), run("\xc3\xa9t")},
       "gs tclozmiyuneqwra@\xc3\xa9"},
      {"ASCII runs among bytes beyond ASCII", {run("amp "), run("mEsT")}, "ampEsT \xa0\xe1\xed\xf0\xe5\xd3\xf4\xcd"},
  };
  std::mt19937 rng(20240612);
  for (unsigned widest : {32u, 16u, 0u})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", widest " + std::to_string(widest));
    const Filter filter(c.keys, widest);
    for (std::size_t n : {0u, 3u, 4u, 18u, 19u, 20u, 34u, 35u, 36u, 51u, 100u, 257u}) {
      std::string text(n, ' ');
      for (char& ch : text) ch = c.alphabet[rng() % c.alphabet.size()];
      expect_every_holder_passes(filter, text, [&](const unsigned char* b, std::size_t len, std::size_t i) {
        bool holds = false;
        for (const Filter::Key& k : c.keys) {
          bool all = true;
          for (std::size_t j = 0; j < 4; ++j) all = all && (k[j] == any || (i + j < len && b[i + j] == k[j]));
          holds = holds || all;
        }
        return holds;
      });
    }
  }
}

// The scan of thirty-two positions reads its blocks by other means than the scan of sixteen (a
// round of two blocks, the later bytes' nibbles put together from two blocks' nibbles); with the
// same tables both must let exactly the same positions through, in the same order. The texts are
// made of the keys' own bytes, so that most blocks hold keys and most places a near miss.
TEST(PairFilter, WidestScanPassesWhatTheScanOfSixteenPasses) {
  if (!vantrel::pair_filter_runs_wider()) GTEST_SKIP() << "no scan of thirty-two here";
  std::mt19937 rng(20241216);
  auto positions = [](const auto& filter, const std::string& text, std::size_t stop_after) {
    std::vector<std::size_t> seen;
    std::size_t done = 0;
    const bool stopped =
        filter.scan(reinterpret_cast<const unsigned char*>(text.data()), text.size(), done, [&](std::size_t i) {
          seen.push_back(i);
          return seen.size() == stop_after;
        });
    seen.push_back(stopped ? 1 : 0);
    seen.push_back(stopped ? 0 : done);
    return seen;
  };
  auto compare = [&](auto keys, const std::string& alphabet, auto make_filter) {
    const auto wide = make_filter(keys, 32u);
    const auto narrow = make_filter(keys, 16u);
    for (std::size_t n = 0; n <= 300; ++n) {
      std::string text(n, ' ');
      for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
      for (std::size_t stop_after : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        ASSERT_EQ(positions(wide, text, stop_after), positions(narrow, text, stop_after))
            << "length " << n << ", stopped after " << stop_after << ": '" << text << "'";
      }
    }
  };
  using Four = vantrel::ByteRunFilter<4>;
  const std::vector<Four::Key> runs = {Four::Key{'a', 'm', 'p', ' '}, Four::Key{'M', 'E', 'S', 'T'},
                                       Four::Key{'z', '\t', Four::kAnyByte, Four::kAnyByte},
                                       Four::Key{'y', 'i', 'd', Four::kAnyByte}, Four::Key{0xc3, 0xa9, 't', 'e'}};
  compare(runs, "amp MESTz\tyid\xc3\xa9te", [](const auto& k, unsigned w) { return Four(k, w); });
  const std::vector<Four::Key> ascii_runs = {Four::Key{'a', 'm', 'p', ' '}, Four::Key{'m', 'e', 's', 't'},
                                             Four::Key{'M', 'E', 'S', 'T'}, Four::Key{'-', '-', 'x', '='}};
  compare(ascii_runs, "amp mestMEST-x=\xe5\xed", [](const auto& k, unsigned w) { return Four(k, w); });
  compare(keys_of({"ke", "Ke", "wo", "-u", ":/", "\xc3\xa9"}), "keKwo-u:/\xc3\xa9",
          [](const auto& k, unsigned w) { return PairFilter(k, w); });
}
