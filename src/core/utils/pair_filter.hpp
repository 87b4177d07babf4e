#pragma once

// A first look for a set of byte pairs (or runs of up to four bytes), sixteen text positions at
// a time. A scan that stops at a few rare byte pairs (the anchor of a keyword, the two telling bytes
// of a secret's prefix) spends its time on the positions that hold none; the filter rules most of
// them out by their bytes' nibbles and leaves only the rest to the caller's exact test.
//
// Each key goes into one of eight buckets (a bit). lo[0]/hi[0] hold the buckets whose first
// bytes have a given low/high nibble, lo[1]/hi[1] the same for the second bytes, and so on. A
// position whose bytes share a bucket in all the tables may hold a key; every position that holds
// one passes, since its key set its bucket's bit in all of them (a byte that stands for every byte
// sets it for every nibble).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VANTREL_PAIR_NIBBLE_SCAN 1
#endif

namespace vantrel {

// How often a byte stands in ordinary log and prose text, roughly (letters of either case
// alike): 8 for the commonest letters and the blank, 4 for other common bytes, 1 beyond ASCII.
unsigned byte_commonness(unsigned char b) noexcept;
// Whether the two bytes in a row are among the pairs that stand in nearly every line of log text
// (letters of either case alike): "er", "re", "co", " s" and the like.
bool byte_pair_is_common(unsigned char b0, unsigned char b1) noexcept;

// Whether the processor runs the sixteen-position scan (SSSE3); the build's baseline is SSE2.
bool pair_filter_runs_wide() noexcept;
// Whether it runs the scan of thirty-two positions at a time as well (AVX2).
bool pair_filter_runs_wider() noexcept;

// The filter for runs of K bytes in a row (a pair, a run of four), any of which may stand for every
// byte. The scan stops only where all K bytes could belong to one key: a pair alone stands in
// too many ordinary words when the keys are made of common letters.
template <std::size_t K>
class ByteRunFilter {
  static_assert(K == 2 || K == 4, "the lengths pair_filter.cpp builds");

 public:
  // A key byte that lets every byte through (a key shorter than K).
  static constexpr std::int16_t kAnyByte = -1;
  using Key = std::array<std::int16_t, K>;

  // A filter that lets no position through (and no scan runs: `scan` returns at once).
  ByteRunFilter() = default;
  // Keys that are equal once ASCII letters are folded to one case go into one bucket (a
  // case-insensitive search names every case of a key, and they cost one bucket); the others
  // are spread so that ordinary text passes as seldom as may be.
  // `widest` caps the positions a step reads (32, 16): the narrower scans must stay right on
  // processors this one is not, and a test can only run them here by asking for them.
  explicit ByteRunFilter(std::span<const Key> keys, unsigned widest = 32);
  // Pairs given as b0 | b1 << 8.
  explicit ByteRunFilter(std::span<const std::uint16_t> pairs, unsigned widest = 32)
    requires(K == 2)
      : ByteRunFilter(keys_of_pairs(pairs), widest) {}

  // Calls `at(i)` in increasing order for every position i below `done` whose bytes
  // b[i] .. b[i + K - 1] may be one of the keys (every position holding a key among them), until
  // `at` returns true; returns whether it did. `done` is where the caller's own byte-by-byte
  // pass takes over: 0 when the processor cannot run the wide scan or the text is shorter than
  // a block of 16 positions with the K - 1 bytes after them, otherwise n - K + 1 (the last
  // position a run of K bytes fits at, and one).
  template <typename At>
  bool scan(const unsigned char* b, std::size_t n, std::size_t& done, At&& at) const noexcept {
    done = 0;
#ifdef VANTREL_PAIR_NIBBLE_SCAN
    if (width_ == 32) {
      return ascii_keys_ ? scan_wider_blocks<true>(b, n, done, at) : scan_wider_blocks<false>(b, n, done, at);
    }
    if (width_ == 16) return scan_blocks(b, n, 0, done, at);
#endif
    return false;
  }

 private:
  static std::vector<Key> keys_of_pairs(std::span<const std::uint16_t> pairs) {
    std::vector<Key> keys;
    keys.reserve(pairs.size());
    for (const std::uint16_t p : pairs) {
      keys.push_back(Key{static_cast<std::int16_t>(p & 0xFF), static_cast<std::int16_t>(p >> 8)});
    }
    return keys;
  }

  // The last table that a run of K bytes reads: the higher ones serve wider runs only, and the
  // code that reads them is discarded below.
  static constexpr std::size_t table_of(std::size_t k) noexcept { return k < K ? k : K - 1; }

#ifdef VANTREL_PAIR_NIBBLE_SCAN
  // The scan from position `from` on.
  template <typename At>
  __attribute__((target("ssse3"))) bool scan_blocks(const unsigned char* b, std::size_t n, std::size_t from,
                                                    std::size_t& done, At& at) const noexcept {
    // The tables in registers: `at` is a call the compiler cannot see through, and would
    // otherwise make it read them again for every block.
    const __m128i lo0 = _mm_load_si128(reinterpret_cast<const __m128i*>(lo_[0]));
    const __m128i hi0 = _mm_load_si128(reinterpret_cast<const __m128i*>(hi_[0]));
    const __m128i lo1 = _mm_load_si128(reinterpret_cast<const __m128i*>(lo_[1]));
    const __m128i hi1 = _mm_load_si128(reinterpret_cast<const __m128i*>(hi_[1]));
    const __m128i lo2 = _mm_load_si128(reinterpret_cast<const __m128i*>(lo_[table_of(2)]));
    const __m128i hi2 = _mm_load_si128(reinterpret_cast<const __m128i*>(hi_[table_of(2)]));
    const __m128i lo3 = _mm_load_si128(reinterpret_cast<const __m128i*>(lo_[table_of(3)]));
    const __m128i hi3 = _mm_load_si128(reinterpret_cast<const __m128i*>(hi_[table_of(3)]));
    const __m128i low = _mm_set1_epi8(0x0f);
    // The buckets each of the 16 bytes in `v` may be in, by its low and its high nibble.
    auto buckets_of = [low](__m128i v, __m128i lo, __m128i hi) __attribute__((target("ssse3"))) {
      return _mm_and_si128(_mm_shuffle_epi8(lo, _mm_and_si128(v, low)),
                           _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(v, 4), low)));
    };
    auto at_offset = [b](std::size_t i) __attribute__((target("ssse3"))) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    };
    // The positions of the block at `from` that may hold a key, one bit each.
    auto passing = [&](std::size_t from) __attribute__((target("ssse3"))) {
      __m128i all = _mm_and_si128(buckets_of(at_offset(from), lo0, hi0), buckets_of(at_offset(from + 1), lo1, hi1));
      if constexpr (K > 2) all = _mm_and_si128(all, buckets_of(at_offset(from + 2), lo2, hi2));
      if constexpr (K > 3) all = _mm_and_si128(all, buckets_of(at_offset(from + 3), lo3, hi3));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128()))) ^ 0xFFFFu;
    };
    std::size_t i = from;
    // Two blocks a round: positions are seldom let through, and one test of both masks costs
    // less than a test of each.
    for (; i + 31 + K <= n; i += 32) {
      for (std::uint32_t m = passing(i) | (passing(i + 16) << 16); m != 0; m &= m - 1) {
        if (at(i + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      }
    }
    for (; i + 15 + K <= n; i += 16) {
      for (std::uint32_t m = passing(i); m != 0; m &= m - 1) {
        if (at(i + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      }
    }
    // The positions left that a run fits after (fewer than sixteen): the block that ends with
    // the text's last run, its places before `i` (looked at already) passed over. The caller's
    // own pass is then left the last K - 1 positions only, where most of a short text's time
    // went.
    if (i + K <= n && n >= 15 + K) {
      const std::size_t last = n - 15 - K;  // below i: the block stepped past it
      for (std::uint32_t m = passing(last) & (0xFFFFu << (i - last)); m != 0; m &= m - 1) {
        if (at(last + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      }
      i = n - K + 1;
    }
    done = i;
    return false;
  }

  // As scan_blocks, thirty-two positions at a time (each 128-bit half looks its nibbles up in
  // the same tables), the rest left to scan_blocks.
  // `AsciiKeys` (ascii_keys_): a byte's low nibble is looked up as the byte itself, without
  // masking off its high half. A byte beyond ASCII then finds no bucket (the shuffle gives zero
  // for an index with its top bit set), and where no key has such a byte at a place, its high
  // nibble finds none either: the same positions pass, for four fewer operations a block.
  template <bool AsciiKeys, typename At>
  __attribute__((target("avx2"))) bool scan_wider_blocks(const unsigned char* b, std::size_t n, std::size_t& done,
                                                         At& at) const noexcept {
    // Lambdas of this function's target rather than helpers: a helper returning a 256-bit value
    // would not be inlined into this function's target, and would pass its values through memory.
    const __m256i lo0 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo_[0])));
    const __m256i hi0 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi_[0])));
    const __m256i lo1 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo_[1])));
    const __m256i hi1 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi_[1])));
    const __m256i lo2 =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo_[table_of(2)])));
    const __m256i hi2 =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi_[table_of(2)])));
    const __m256i lo3 =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo_[table_of(3)])));
    const __m256i hi3 =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi_[table_of(3)])));
    const __m256i low = _mm256_set1_epi8(0x0f);
    // The index of a byte's low-nibble look-up.
    auto low_index = [&](__m256i v) __attribute__((target("avx2"))) {
      if constexpr (AsciiKeys) {
        return v;
      } else {
        return _mm256_and_si256(v, low);
      }
    };
    // The buckets that the bytes of each of the 32 positions at `from` share in all the tables:
    // zero where the position cannot hold a key.
    auto buckets = [&](std::size_t from) __attribute__((target("avx2"))) {
      const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from));
      const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from + 1));
      __m256i all = _mm256_and_si256(
          _mm256_and_si256(_mm256_shuffle_epi8(lo0, low_index(first)),
                           _mm256_shuffle_epi8(hi0, _mm256_and_si256(_mm256_srli_epi16(first, 4), low))),
          _mm256_and_si256(_mm256_shuffle_epi8(lo1, low_index(second)),
                           _mm256_shuffle_epi8(hi1, _mm256_and_si256(_mm256_srli_epi16(second, 4), low))));
      if constexpr (K > 2) {
        const __m256i third = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from + 2));
        all = _mm256_and_si256(
            all, _mm256_and_si256(_mm256_shuffle_epi8(lo2, low_index(third)),
                                  _mm256_shuffle_epi8(hi2, _mm256_and_si256(_mm256_srli_epi16(third, 4), low))));
      }
      if constexpr (K > 3) {
        const __m256i fourth = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from + 3));
        all = _mm256_and_si256(
            all, _mm256_and_si256(_mm256_shuffle_epi8(lo3, low_index(fourth)),
                                  _mm256_shuffle_epi8(hi3, _mm256_and_si256(_mm256_srli_epi16(fourth, 4), low))));
      }
      return all;
    };
    // The places of `all` that may hold a key, one bit each.
    auto places = [](__m256i all) __attribute__((target("avx2"))) {
      return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(all, _mm256_setzero_si256())));
    };
    std::size_t i = 0;
    // Two blocks a round, and one test of whether either lets a place through: most rounds let
    // none, and the test of each block's mask cost as much as a third of the block.
    if constexpr (K == 4) {
      // As `buckets`, for runs of four where the block's bytes and the sixteen after them may be
      // read (from + 48 <= n): the high nibbles of the bytes at from and at from + 16 are taken
      // once each, and those of the three runs' later bytes are put together from them, each half
      // of the block from its own half of both (the bytes at from + 16 + j, j < 16, are the high
      // half of the first and the low half of the second). A byte shift of the pair for each of
      // the three, where each took a load, a shift and a mask of its own.
      auto buckets_of_four = [&](std::size_t from) __attribute__((target("avx2"))) {
        const __m256i near = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from));
        const __m256i far = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from + 16));
        const __m256i high_near = _mm256_and_si256(_mm256_srli_epi16(near, 4), low);
        const __m256i high_far = _mm256_and_si256(_mm256_srli_epi16(far, 4), low);
        auto low_at = [&](std::size_t k) __attribute__((target("avx2"))) {
          return low_index(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + from + k)));
        };
        return _mm256_and_si256(
            _mm256_and_si256(
                _mm256_and_si256(_mm256_shuffle_epi8(lo0, low_index(near)), _mm256_shuffle_epi8(hi0, high_near)),
                _mm256_and_si256(_mm256_shuffle_epi8(lo1, low_at(1)),
                                 _mm256_shuffle_epi8(hi1, _mm256_alignr_epi8(high_far, high_near, 1)))),
            _mm256_and_si256(
                _mm256_and_si256(_mm256_shuffle_epi8(lo2, low_at(2)),
                                 _mm256_shuffle_epi8(hi2, _mm256_alignr_epi8(high_far, high_near, 2))),
                _mm256_and_si256(_mm256_shuffle_epi8(lo3, low_at(3)),
                                 _mm256_shuffle_epi8(hi3, _mm256_alignr_epi8(high_far, high_near, 3)))));
      };
      for (; i + 80 <= n; i += 64) {
        const __m256i all0 = buckets_of_four(i);
        const __m256i all1 = buckets_of_four(i + 32);
        if (_mm256_testz_si256(_mm256_or_si256(all0, all1), _mm256_or_si256(all0, all1))) continue;
        for (std::uint64_t m = places(all0) | (std::uint64_t{places(all1)} << 32); m != 0; m &= m - 1) {
          if (at(i + static_cast<std::size_t>(__builtin_ctzll(m)))) return true;
        }
      }
    }
    for (; i + 63 + K <= n; i += 64) {
      const __m256i all0 = buckets(i);
      const __m256i all1 = buckets(i + 32);
      if (_mm256_testz_si256(_mm256_or_si256(all0, all1), _mm256_or_si256(all0, all1))) continue;
      for (std::uint64_t m = places(all0) | (std::uint64_t{places(all1)} << 32); m != 0; m &= m - 1) {
        if (at(i + static_cast<std::size_t>(__builtin_ctzll(m)))) return true;
      }
    }
    if (i + 31 + K <= n) {
      const __m256i all = buckets(i);
      for (std::uint32_t m = places(all); m != 0; m &= m - 1) {
        if (at(i + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      }
      i += 32;
    }
    // At most one block of sixteen is left, and fewer than sixteen places after it. Here rather
    // than by a call to scan_blocks: a jump from these 256-bit registers into code of the older
    // encoding would cost more than the block.
    const __m128i low16 = _mm256_castsi256_si128(low);
    auto buckets_of = [low16](const unsigned char* at, __m256i lo, __m256i hi) __attribute__((target("avx2"))) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      return _mm_and_si128(_mm_shuffle_epi8(_mm256_castsi256_si128(lo), _mm_and_si128(v, low16)),
                           _mm_shuffle_epi8(_mm256_castsi256_si128(hi), _mm_and_si128(_mm_srli_epi16(v, 4), low16)));
    };
    // The places of the block of sixteen at `from` that may hold a key, one bit each.
    auto passing16 = [&](std::size_t from) __attribute__((target("avx2"))) {
      __m128i all = _mm_and_si128(buckets_of(b + from, lo0, hi0), buckets_of(b + from + 1, lo1, hi1));
      if constexpr (K > 2) all = _mm_and_si128(all, buckets_of(b + from + 2, lo2, hi2));
      if constexpr (K > 3) all = _mm_and_si128(all, buckets_of(b + from + 3, lo3, hi3));
      const __m128i none = _mm_cmpeq_epi8(all, _mm_setzero_si128());
      return static_cast<std::uint32_t>(_mm_movemask_epi8(none)) ^ 0xFFFFu;
    };
    if (i + 15 + K <= n) {
      for (std::uint32_t m = passing16(i); m != 0; m &= m - 1) {
        if (at(i + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      }
      i += 16;
    }
    // The places left that a run fits after: the block that ends with the text's last run, its
    // places before `i` (looked at already) passed over. The caller's own pass is then left the
    // last K - 1 positions only, where most of a short text's time went.
    if (i + K <= n && n >= 15 + K) {
      const std::size_t last = n - 15 - K;  // below i: the blocks stepped past it
      for (std::uint32_t m = passing16(last) & (0xFFFFu << (i - last)); m != 0; m &= m - 1) {
        if (at(last + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      }
      i = n - K + 1;
    }
    done = i;
    return false;
  }
#endif

  alignas(16) std::uint8_t lo_[K][16] = {};
  alignas(16) std::uint8_t hi_[K][16] = {};
  // Positions a step of the scan reads (32, 16), or 0 where it does not run (no keys, or a
  // processor without SSSE3): settled when the filter is built, not on every scan.
  std::uint8_t width_ = 0;
  // Whether no key's byte at any place has its top bit set (no key byte beyond ASCII, none that
  // stands for every byte): no high nibble from 8 up finds a bucket in any table.
  bool ascii_keys_ = false;
};

using PairFilter = ByteRunFilter<2>;

}  // namespace vantrel
