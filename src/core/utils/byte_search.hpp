#pragma once

// A search for one byte over a short distance. Most searches in this code base end within a
// line of a few dozen bytes (the next line feed, a byte of the current line); there the call
// into the C library's memchr costs more than the search. `memchr_short` reads the first bytes
// itself, sixteen at a time, and leaves longer searches to memchr.

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

// Bytes `memchr_short` compares before it hands the rest to memchr: a line of a log, a diffstat or
// a commit message fits, a long line pays one library call more than it did.
inline constexpr std::size_t kInlineByteSearch = 128;

// The first `c` in [p, p + n), or nullptr: memchr's answer. Reads no byte outside the range.
inline const char* memchr_short(const char* p, std::size_t n, char c) noexcept {
#if defined(__SSE2__)
  if (n < 16) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == c) return p + i;
    }
    return nullptr;
  }
  const __m128i needle = _mm_set1_epi8(c);
  auto hits = [&](std::size_t at) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), needle)));
  };
  const std::size_t inline_end = n < kInlineByteSearch ? n : kInlineByteSearch;
  std::size_t i = 0;
  for (; i + 16 <= inline_end; i += 16) {
    if (const unsigned m = hits(i)) return p + i + __builtin_ctz(m);
  }
  if (n <= kInlineByteSearch) {
    if (i == n) return nullptr;
    // The last sixteen bytes, overlapping those already read: none of those holds `c`, so the
    // first hit lies in the part not yet read.
    const unsigned m = hits(n - 16);
    return m != 0 ? p + (n - 16) + __builtin_ctz(m) : nullptr;
  }
  p += i;
  n -= i;
#endif
  return static_cast<const char*>(std::memchr(p, c, n));
}

}  // namespace vantrel
