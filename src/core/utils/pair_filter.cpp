#include "core/utils/pair_filter.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "utils/unicode.hpp"

namespace vantrel {

namespace {

unsigned char fold_lower(unsigned char b) noexcept {
  return static_cast<unsigned char>(unicode::ascii_lower(static_cast<char>(b)));
}

// The summed commonness of the bytes with high nibble `high` and a low nibble in `lows`. By table,
// each half of `lows` at a time: the search for the buckets below weighs thousands of them.
unsigned commonness_of_lows(unsigned high, std::uint16_t lows) noexcept {
  static const auto table = [] {
    std::array<std::array<std::array<std::uint8_t, 256>, 2>, 16> t{};
    for (unsigned h = 0; h < 16; ++h) {
      for (unsigned half = 0; half < 2; ++half) {
        for (unsigned set = 0; set < 256; ++set) {
          unsigned sum = 0;
          for (unsigned l = 0; l < 8; ++l) {
            if ((set >> l) & 1u) sum += byte_commonness(static_cast<unsigned char>(h << 4 | (half * 8 + l)));
          }
          t[h][half][set] = static_cast<std::uint8_t>(sum);
        }
      }
    }
    return t;
  }();
  return table[high][0][lows & 0xFF] + table[high][1][lows >> 8];
}

// The nibbles of a bucket's keys: which low and high nibbles their bytes have, by position.
template <std::size_t K>
struct Nibbles {
  std::uint16_t sets[2 * K] = {};
  void add(const std::array<std::int16_t, K>& key) {
    for (std::size_t k = 0; k < K; ++k) {
      if (key[k] < 0) {
        sets[2 * k] = sets[2 * k + 1] = 0xFFFF;
        continue;
      }
      sets[2 * k] |= static_cast<std::uint16_t>(1u << (key[k] & 15));
      sets[2 * k + 1] |= static_cast<std::uint16_t>(1u << ((key[k] >> 4) & 15));
    }
  }
  // How often a text's run of bytes passes the bucket's test, roughly: the bytes each position
  // lets through, weighted by how common they are.
  std::uint64_t weight() const {
    auto side = [](std::uint16_t low, std::uint16_t high) {
      std::uint64_t w = 0;
      for (unsigned h = 0; h < 16; ++h) {
        if (((high >> h) & 1u) != 0) w += commonness_of_lows(h, low);
      }
      return w;
    };
    std::uint64_t w = 1;
    for (std::size_t k = 0; k < K; ++k) w *= side(sets[2 * k], sets[2 * k + 1]);
    return w;
  }
};

// What the processor offers the scans, asked once.
struct WideScans {
  bool sixteen = false;     // SSSE3
  bool thirty_two = false;  // AVX2
};

const WideScans& wide_scans() noexcept {
#ifdef VANTREL_PAIR_NIBBLE_SCAN
  static const WideScans found{__builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("avx2") != 0};
#else
  static const WideScans found;
#endif
  return found;
}

}  // namespace

unsigned byte_commonness(unsigned char b) noexcept {
  // By table: building a filter weighs every byte a bucket lets through, many times over.
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    constexpr std::string_view kVeryCommon = "etaoinsrhl ";
    constexpr std::string_view kCommon = "dcumfpgwyb/-._:\n0123456789";
    for (unsigned c = 0; c < 256; ++c) {
      const unsigned char f = fold_lower(static_cast<unsigned char>(c));
      t[c] = kVeryCommon.find(static_cast<char>(f)) != std::string_view::npos ? 8
             : kCommon.find(static_cast<char>(f)) != std::string_view::npos   ? 4
             : f >= 0x80                                                        ? 1
                                                                                : 2;
    }
    return t;
  }();
  return table[b];
}

bool byte_pair_is_common(unsigned char b0, unsigned char b1) noexcept {
  // The eighty commonest pairs (letters of either case alike) of build, history, access and JSON
  // logs and of the sample texts of every kind the detection tells apart, each text weighing by
  // its share: whatever the letters, these stand in nearly every line.
  static constexpr std::string_view kPairs =
      "  ine er--ret esstteoron00 t\n ledeats :  a sseenthtid n roed, co ihean c fntaril"
      "ling -altametoitecma 1r  rio12 p20== one \"londve.0et dfiac0.cerige02-1 bot0 unch";
  static_assert(kPairs.size() == 160);
  // By table, folded pair by folded pair: an automaton's build asks this of every run of each
  // pattern, and the first call of a process builds dozens of automata.
  static const auto table = [] {
    std::array<std::uint64_t, 65536 / 64> t{};
    for (std::size_t k = 0; k < kPairs.size(); k += 2) {
      const unsigned key =
          static_cast<unsigned char>(kPairs[k]) | static_cast<unsigned>(static_cast<unsigned char>(kPairs[k + 1])) << 8;
      t[key / 64] |= std::uint64_t{1} << (key % 64);
    }
    return t;
  }();
  const unsigned key = fold_lower(b0) | static_cast<unsigned>(fold_lower(b1)) << 8;
  return ((table[key / 64] >> (key % 64)) & 1u) != 0;
}

bool pair_filter_runs_wide() noexcept { return wide_scans().sixteen; }

bool pair_filter_runs_wider() noexcept { return wide_scans().thirty_two; }

template <std::size_t K>
ByteRunFilter<K>::ByteRunFilter(std::span<const Key> keys, unsigned widest) {
  // Keys that differ only in letter case go together; each group joins the bucket it makes
  // pass least more often, the commonest groups first. Keys sharing bytes so end up together,
  // and the scan seldom stops at a position that holds no key.
  struct Group {
    Key folded;
    unsigned commonness;
    Nibbles<K> nibbles;
  };
  std::vector<Group> groups;
  for (const Key& key : keys) {
    Key folded = key;
    unsigned commonness = 1;
    for (std::int16_t& b : folded) {
      if (b < 0) continue;
      b = fold_lower(static_cast<unsigned char>(b));
      commonness *= byte_commonness(static_cast<unsigned char>(b));
    }
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.folded == folded; });
    if (g == groups.end()) {
      groups.push_back(Group{folded, commonness, {}});
      g = groups.end() - 1;
    }
    g->nibbles.add(key);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.commonness > b.commonness; });
  Nibbles<K> buckets[8];
  std::uint64_t weights[8] = {};  // of the buckets as they stand
  std::vector<std::uint8_t> bucket_of(groups.size());
  auto joined = [](Nibbles<K> a, const Nibbles<K>& b) {
    for (std::size_t i = 0; i < 2 * K; ++i) a.sets[i] |= b.sets[i];
    return a;
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::size_t best = 0;
    std::uint64_t best_growth = ~std::uint64_t{0};
    std::uint64_t best_weight = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      const std::uint64_t weight = joined(buckets[k], groups[g].nibbles).weight();
      if (weight - weights[k] < best_growth) {
        best = k;
        best_growth = weight - weights[k];
        best_weight = weight;
      }
    }
    buckets[best] = joined(buckets[best], groups[g].nibbles);
    weights[best] = best_weight;
    bucket_of[g] = static_cast<std::uint8_t>(best);
  }
  // The greedy step places each group seeing only those before it: an early common group may
  // sit where a later one widens its bucket more than it would elsewhere. Groups then move, one
  // at a time, wherever the buckets' sum of weights falls most, until none would lower it (or a
  // few rounds have gone by: the last moves gain little). Strict falls only, in a fixed order:
  // the same keys give the same tables on every run.
  constexpr int kRounds = 32;
  for (int round = 0; round < kRounds; ++round) {
    bool moved = false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::size_t from = bucket_of[g];
      Nibbles<K> rest;  // the group's bucket without it
      for (std::size_t h = 0; h < groups.size(); ++h) {
        if (h != g && bucket_of[h] == from) rest = joined(rest, groups[h].nibbles);
      }
      const std::uint64_t rest_weight = rest.weight();
      const std::uint64_t saved = weights[from] - rest_weight;
      std::size_t best = from;
      std::uint64_t best_gain = 0;
      std::uint64_t best_weight = 0;
      for (std::size_t k = 0; k < 8; ++k) {
        if (k == from) continue;
        const std::uint64_t weight = joined(buckets[k], groups[g].nibbles).weight();
        const std::uint64_t growth = weight - weights[k];
        if (growth < saved && saved - growth > best_gain) {
          best = k;
          best_gain = saved - growth;
          best_weight = weight;
        }
      }
      if (best == from) continue;
      buckets[from] = rest;
      weights[from] = rest_weight;
      buckets[best] = joined(buckets[best], groups[g].nibbles);
      weights[best] = best_weight;
      bucket_of[g] = static_cast<std::uint8_t>(best);
      moved = true;
    }
    // Then one trade of two groups between their buckets, where it lowers the sum and no single
    // move would; the moves are tried again after it.
    if (moved) continue;
    std::vector<Nibbles<K>> rest(groups.size());  // each group's bucket without it
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (std::size_t h = 0; h < groups.size(); ++h) {
        if (h != g && bucket_of[h] == bucket_of[g]) rest[g] = joined(rest[g], groups[h].nibbles);
      }
    }
    for (std::size_t g = 0; g < groups.size() && !moved; ++g) {
      for (std::size_t h = g + 1; h < groups.size(); ++h) {
        const std::size_t a = bucket_of[g];
        const std::size_t b = bucket_of[h];
        if (a == b) continue;
        const Nibbles<K> to_a = joined(rest[g], groups[h].nibbles);
        const Nibbles<K> to_b = joined(rest[h], groups[g].nibbles);
        const std::uint64_t weight_a = to_a.weight();
        const std::uint64_t weight_b = to_b.weight();
        if (weight_a + weight_b >= weights[a] + weights[b]) continue;
        buckets[a] = to_a;
        weights[a] = weight_a;
        buckets[b] = to_b;
        weights[b] = weight_b;
        bucket_of[g] = static_cast<std::uint8_t>(b);
        bucket_of[h] = static_cast<std::uint8_t>(a);
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  for (std::size_t k = 0; k < 8; ++k) {
    for (std::size_t i = 0; i < 2 * K; ++i) {
      std::uint8_t* const table = i % 2 == 0 ? lo_[i / 2] : hi_[i / 2];
      for (unsigned nibble = 0; nibble < 16; ++nibble) {
        if ((buckets[k].sets[i] >> nibble) & 1u) table[nibble] |= static_cast<std::uint8_t>(1u << k);
      }
    }
  }
  ascii_keys_ = true;
  for (std::size_t k = 0; k < K; ++k) {
    for (unsigned nibble = 8; nibble < 16; ++nibble) ascii_keys_ = ascii_keys_ && hi_[k][nibble] == 0;
  }
  if (!keys.empty()) {
    width_ = widest >= 32 && pair_filter_runs_wider() ? 32 : widest >= 16 && pair_filter_runs_wide() ? 16 : 0;
  }
}

template class ByteRunFilter<2>;
template class ByteRunFilter<4>;

}  // namespace vantrel
