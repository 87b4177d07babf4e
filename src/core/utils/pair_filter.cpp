#include "core/utils/pair_filter.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "utils/unicode.hpp"

namespace vantrel {

namespace {

unsigned char fold_lower(unsigned char b) noexcept {
  return static_cast<unsigned char>(unicode::ascii_lower(static_cast<char>(b)));
}

// The nibbles of a bucket's pairs: which low and high nibbles its first and second bytes have.
struct Nibbles {
  std::uint16_t sets[4] = {};
  void add(std::uint32_t key) {
    sets[0] |= static_cast<std::uint16_t>(1u << (key & 15));
    sets[1] |= static_cast<std::uint16_t>(1u << ((key >> 4) & 15));
    sets[2] |= static_cast<std::uint16_t>(1u << ((key >> 8) & 15));
    sets[3] |= static_cast<std::uint16_t>(1u << ((key >> 12) & 15));
  }
  // How often a text's byte pair passes the bucket's test, roughly: the bytes each side lets
  // through, weighted by how common they are.
  std::uint64_t weight() const {
    auto side = [](std::uint16_t low, std::uint16_t high) {
      std::uint64_t w = 0;
      for (unsigned b = 0; b < 256; ++b) {
        if (((low >> (b & 15)) & 1u) && ((high >> (b >> 4)) & 1u)) w += byte_commonness(static_cast<unsigned char>(b));
      }
      return w;
    };
    return side(sets[0], sets[1]) * side(sets[2], sets[3]);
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
  b = fold_lower(b);
  constexpr std::string_view kVeryCommon = "etaoinsrhl ";
  constexpr std::string_view kCommon = "dcumfpgwyb/-._:\n0123456789";
  if (kVeryCommon.find(static_cast<char>(b)) != std::string_view::npos) return 8;
  if (kCommon.find(static_cast<char>(b)) != std::string_view::npos) return 4;
  if (b >= 0x80) return 1;
  return 2;
}

bool pair_filter_runs_wide() noexcept { return wide_scans().sixteen; }

bool pair_filter_runs_wider() noexcept { return wide_scans().thirty_two; }

PairFilter::PairFilter(std::span<const std::uint16_t> keys, unsigned widest) {
  // Pairs that differ only in letter case go together; each group joins the bucket it makes
  // pass least more often, the commonest groups first. Pairs sharing bytes so end up together,
  // and the scan seldom stops at a position that holds no pair.
  struct Group {
    std::uint32_t folded;
    unsigned commonness;
    Nibbles nibbles;
  };
  std::vector<Group> groups;
  for (const std::uint16_t key : keys) {
    const std::uint32_t folded = fold_lower(static_cast<unsigned char>(key & 0xFF)) |
                                 (std::uint32_t{fold_lower(static_cast<unsigned char>(key >> 8))} << 8);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.folded == folded; });
    if (g == groups.end()) {
      groups.push_back(Group{folded,
                             byte_commonness(static_cast<unsigned char>(folded & 0xFF)) *
                                 byte_commonness(static_cast<unsigned char>(folded >> 8)),
                             {}});
      g = groups.end() - 1;
    }
    g->nibbles.add(key);
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.commonness > b.commonness; });
  Nibbles buckets[8];
  for (const Group& g : groups) {
    std::size_t best = 0;
    std::uint64_t best_growth = ~std::uint64_t{0};
    for (std::size_t k = 0; k < 8; ++k) {
      Nibbles joined = buckets[k];
      for (int i = 0; i < 4; ++i) joined.sets[i] |= g.nibbles.sets[i];
      const std::uint64_t growth = joined.weight() - buckets[k].weight();
      if (growth < best_growth) {
        best = k;
        best_growth = growth;
      }
    }
    for (int i = 0; i < 4; ++i) buckets[best].sets[i] |= g.nibbles.sets[i];
  }
  std::uint8_t* const tables[4] = {lo_[0], hi_[0], lo_[1], hi_[1]};
  for (std::size_t k = 0; k < 8; ++k) {
    for (int i = 0; i < 4; ++i) {
      for (unsigned nibble = 0; nibble < 16; ++nibble) {
        if ((buckets[k].sets[i] >> nibble) & 1u) tables[i][nibble] |= static_cast<std::uint8_t>(1u << k);
      }
    }
  }
  if (!keys.empty()) {
    width_ = widest >= 32 && pair_filter_runs_wider() ? 32 : widest >= 16 && pair_filter_runs_wide() ? 16 : 0;
  }
}

}  // namespace vantrel
