#include "core/utils/latin1.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

void latin1_to_utf8(const unsigned char* src, std::size_t n, char* out) noexcept {
  // Text is mostly ASCII: a block of sixteen without a high byte is copied whole, and within a
  // block with some, the ASCII bytes before each are.
  std::size_t i = 0;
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
}

std::optional<std::size_t> utf8_latin1_length(const char* src, std::size_t n) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  std::size_t pairs = 0;
  std::size_t i = 0;
  while (i < n) {
    if (i + 64 <= n && !any_high64(p + i)) {
      i += 64;
      continue;
    }
    if (i + 16 <= n) {
      // The ASCII bytes before the block's first high byte are stepped over at once, so a
      // character below U+0100 costs one block test, not one per byte up to the next clean block.
      const unsigned high = high_bytes16(p + i);
      i += high == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(high));
      if (high == 0) continue;
    }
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
  while (i < n) {
    if (i + 64 <= n && !any_high64(p + i)) {
      std::memcpy(out, p + i, 64);
      out += 64;
      i += 64;
      continue;
    }
    if (i + 16 <= n) {
      const unsigned high = high_bytes16(p + i);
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
