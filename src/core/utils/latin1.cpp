#include "core/utils/latin1.hpp"

#include <cstdint>
#include <cstring>

#include "core/utils/byte_shuffle.hpp"
#include "core/utils/cpu_features.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define VANTREL_LATIN1_SHUFFLE 1
#endif

namespace vantrel {

namespace {

// Bit k set where byte k of the 16 at `p` is 0x80 or above.
inline unsigned high_bytes16(const unsigned char* p) noexcept {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
  std::uint64_t w[2];
  std::memcpy(w, p, 16);
  unsigned bits = 0;
  for (int k = 0; k < 16; ++k) bits |= ((w[k / 8] >> (8 * (k % 8) + 7)) & 1u) << k;
  return bits;
#endif
}

// Whether any of the 64 bytes at `p` is 0x80 or above. A log's text has a high byte in few such
// runs, so the four blocks are tested as one before any is looked at alone.
inline bool any_high64(const unsigned char* p) noexcept {
#if defined(__SSE2__)
  const auto* v = reinterpret_cast<const __m128i*>(p);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                   _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
  return _mm_movemask_epi8(any) != 0;
#else
  std::uint64_t w[8];
  std::memcpy(w, p, 64);
  std::uint64_t any = 0;
  for (const std::uint64_t x : w) any |= x;
  return (any & 0x8080808080808080ULL) != 0;
#endif
}

inline char* put_latin1(unsigned char c, char* out) noexcept {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

#ifdef VANTREL_LATIN1_SHUFFLE
using ShuffleTable = byte_shuffle::Table;

// For each set of the eight bytes that are kept (bit k for byte k): those bytes, in order.
constexpr ShuffleTable make_compact_table() {
  ShuffleTable t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned o = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if ((mask >> k) & 1u) t.at[mask][o++] = static_cast<unsigned char>(k);
    }
    for (; o < 16; ++o) t.at[mask][o] = 0x80;
  }
  return t;
}

// For each set of the eight characters that are above ASCII (bit k for character k): their
// (lead, continuation) pairs, an ASCII character giving only its first byte.
constexpr ShuffleTable kExpand = byte_shuffle::make_pair_expand_table();
constexpr ShuffleTable kCompact = make_compact_table();

inline __m128i table_row(const ShuffleTable& t, unsigned mask) noexcept {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t.at[mask]));
}

// The UTF-8 of the 16 Latin-1 characters at `src`, `high` marking those above ASCII; writes 16
// bytes at each of two places, so the caller leaves 16 bytes of room past the second.
__attribute__((target("ssse3"))) char* expand16(const unsigned char* src, unsigned high, char* out) noexcept {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i is_high = _mm_cmplt_epi8(c, _mm_setzero_si128());
  const __m128i top = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(c, 6), _mm_set1_epi8(0x03)), _mm_set1_epi8(static_cast<char>(0xC0)));
  const __m128i lead = _mm_or_si128(_mm_and_si128(is_high, top), _mm_andnot_si128(is_high, c));
  const __m128i cont = _mm_or_si128(_mm_and_si128(c, _mm_set1_epi8(0x3F)), _mm_set1_epi8(static_cast<char>(0x80)));
  const unsigned lo = high & 0xFFu;
  const unsigned hi = high >> 8;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_unpacklo_epi8(lead, cont), table_row(kExpand, lo)));
  out += 8 + __builtin_popcount(lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_unpackhi_epi8(lead, cont), table_row(kExpand, hi)));
  return out + 8 + __builtin_popcount(hi);
}

// The Latin-1 of the UTF-8 at `p`, whose 16 bytes start on a character; a character whose two
// bytes straddle the end is left for the next block. Writes 8 bytes at each of two places, so
// the caller leaves 8 bytes of room past the second. Sets `used` to the bytes read.
__attribute__((target("ssse3"))) unsigned char* compact16(const unsigned char* p, unsigned char* out,
                                                          std::size_t& used) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_srli_si128(v, 1);
  // Lead bytes (0xC2, 0xC3) are the bytes from 0xC0 up: as signed bytes, from -64 to -1.
  const __m128i is_lead = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xBF))),
                                        _mm_cmplt_epi8(v, _mm_setzero_si128()));
  const __m128i joined = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi8(0x03)), 6),
                                      _mm_and_si128(next, _mm_set1_epi8(0x3F)));
  const __m128i value = _mm_or_si128(_mm_and_si128(is_lead, joined), _mm_andnot_si128(is_lead, v));
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
  const auto leads = static_cast<unsigned>(_mm_movemask_epi8(is_lead));
  unsigned keep = ~(high & ~leads) & 0xFFFFu;
  used = 16;
  if ((leads >> 15) & 1u) {
    keep &= 0x7FFFu;
    used = 15;
  }
  const unsigned lo = keep & 0xFFu;
  const unsigned hi = keep >> 8;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(value, table_row(kCompact, lo)));
  out += __builtin_popcount(lo);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_srli_si128(value, 8), table_row(kCompact, hi)));
  return out + __builtin_popcount(hi);
}
#endif

}  // namespace

std::size_t latin1_utf8_size(const unsigned char* src, std::size_t n) noexcept {
  // Every byte of 0x80 and above takes one more: their count, sixteen bytes at a time.
  std::size_t size = n;
  std::size_t i = 0;
  while (i + 16 <= n) {
    if (i + 64 <= n && !any_high64(src + i)) {
      i += 64;
      continue;
    }
    // Most blocks have none; the count itself may be a library call on older targets.
    const unsigned high = high_bytes16(src + i);
    if (high != 0) size += static_cast<std::size_t>(__builtin_popcount(high));
    i += 16;
  }
  for (; i < n; ++i) size += src[i] >> 7;
  return size;
}

char* latin1_to_utf8(const unsigned char* src, std::size_t n, char* out) noexcept {
  // Text is mostly ASCII: a block of sixteen without a high byte is copied whole, and within a
  // block with some, the ASCII bytes before each are.
  std::size_t i = 0;
#ifdef VANTREL_LATIN1_SHUFFLE
  const bool shuffle = cpu_has_ssse3();
#endif
  while (i + 16 <= n) {
    if (i + 64 <= n && !any_high64(src + i)) {
      std::memcpy(out, src + i, 64);
      out += 64;
      i += 64;
      continue;
    }
    unsigned high = high_bytes16(src + i);
    if (high == 0) {
      std::memcpy(out, src + i, 16);
      out += 16;
      i += 16;
      continue;
    }
#ifdef VANTREL_LATIN1_SHUFFLE
    // The UTF-8 of the characters from i on takes at least n - i bytes, so with 32 of them
    // left the 16 bytes written past the block's second half stay inside the room.
    if (shuffle && i + 32 <= n) {
      out = expand16(src + i, high, out);
      i += 16;
      continue;
    }
#endif
    std::size_t at = 0;
    while (high != 0) {
      const auto k = static_cast<std::size_t>(__builtin_ctz(high));
      std::memcpy(out, src + i + at, k - at);
      out += k - at;
      out = put_latin1(src[i + k], out);
      at = k + 1;
      high &= high - 1;
    }
    std::memcpy(out, src + i + at, 16 - at);
    out += 16 - at;
    i += 16;
  }
  for (; i < n; ++i) out = put_latin1(src[i], out);
  return out;
}

std::optional<std::size_t> utf8_latin1_length(const char* src, std::size_t n) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  std::size_t pairs = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // A block at a time: its high bytes must be the lead bytes 0xC2 and 0xC3, each followed by a
  // continuation byte, and the continuation bytes exactly those that follow a lead (the first
  // one may follow the last byte of the block before).
  unsigned carry = 0;
  while (i + 16 <= n) {
    if (i + 64 <= n && !any_high64(p + i)) {
      i += 64;
      continue;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (high != 0 || carry != 0) {
      const auto leads = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFE))), _mm_set1_epi8(static_cast<char>(0xC2)))));
      const auto conts = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80)))));
      if ((high & ~(leads | conts)) != 0 || conts != (((leads << 1) | carry) & 0xFFFFu)) return std::nullopt;
      pairs += static_cast<std::size_t>(__builtin_popcount(leads));
      carry = leads >> 15;
    }
    i += 16;
  }
  if (carry != 0) {
    if (i >= n || (p[i] & 0xC0) != 0x80) return std::nullopt;
    ++i;
  }
#endif
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return std::nullopt;
    ++pairs;
    i += 2;
  }
  return n - pairs;
}

unsigned char* utf8_to_latin1(const char* src, std::size_t n, unsigned char* out) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  std::size_t i = 0;
#ifdef VANTREL_LATIN1_SHUFFLE
  const bool shuffle = cpu_has_ssse3();
#endif
  while (i < n) {
    if (i + 64 <= n && !any_high64(p + i)) {
      std::memcpy(out, p + i, 64);
      out += 64;
      i += 64;
      continue;
    }
    if (i + 16 <= n) {
      const unsigned high = high_bytes16(p + i);
#ifdef VANTREL_LATIN1_SHUFFLE
      // A block with a character or two above ASCII (a name in a log) is quicker copied around
      // them. 32 bytes left are at least 16 characters, so the 8 bytes written past the
      // block's second half stay inside the room.
      if (shuffle && high != 0 && i + 32 <= n) {
        std::size_t used = 0;
        out = compact16(p + i, out, used);
        i += used;
        continue;
      }
#endif
      const std::size_t ascii = high == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(high));
      std::memcpy(out, p + i, ascii);
      out += ascii;
      i += ascii;
      if (high == 0) continue;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      *out++ = c;
      ++i;
    } else {
      *out++ = static_cast<unsigned char>(((c & 0x03) << 6) | (p[i + 1] & 0x3F));
      i += 2;
    }
  }
  return out;
}

}  // namespace vantrel
