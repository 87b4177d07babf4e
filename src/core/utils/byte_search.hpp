#pragma once

// A search for one byte over a short distance. Most searches in this code base end within a
// line of a few dozen bytes (the next line feed, a byte of the current line); there the call
// into the C library's memchr costs more than the search. `memchr_short` reads the first bytes
// itself, sixteen at a time, and leaves longer searches to memchr.

#include <cstddef>
#include <cstring>
#include <string_view>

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

// Where `needle` first occurs in `text`, or npos: std::string_view::find's answer. Positions are
// ruled out sixteen at a time by two bytes of the needle, at offsets `a` and `b` (both below its
// size): chosen rare, ordinary text seldom holds either where the other is due, and only the
// positions that hold both are compared in full. A long text without the needle is read at
// memory speed, where a general search stops at every occurrence of the needle's first byte.
inline std::size_t find_by_two_bytes(std::string_view text, std::string_view needle, std::size_t a,
                                     std::size_t b) noexcept {
  const std::size_t n = text.size();
  const std::size_t m = needle.size();
  if (m == 0) return 0;
  if (m > n) return std::string_view::npos;
  const char* p = text.data();
  const char first = needle[a];
  const char second = needle[b];
  // Compared here, byte by byte (most needles are short words): a call to memcmp inside the loop
  // below made the compiler keep its vector registers on the stack around it.
  const auto matches = [&](std::size_t start) {
    for (std::size_t k = 0; k < m; ++k) {
      if (p[start + k] != needle[k]) return false;
    }
    return true;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen starts at a time, each with its whole needle inside the text. The starts left after
  // the whole blocks (fewer than sixteen) are read as the block of starts that ends with the last
  // one, its starts read already shifted out, where they were walked one by one. The starts are
  // asked in order, so the first match found is the same.
  if (n >= m + 15) {
    const __m128i va = _mm_set1_epi8(first);
    const __m128i vb = _mm_set1_epi8(second);
    // Bit k: the start at + k holds the needle's two bytes where the needle would.
    const auto hits = [&](std::size_t at) {
      const __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + a));
      const __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + b));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_a, va), _mm_cmpeq_epi8(at_b, vb))));
    };
    for (; i + 15 + m <= n; i += 16) {
      for (unsigned h = hits(i); h != 0; h &= h - 1) {
        const std::size_t start = i + static_cast<std::size_t>(__builtin_ctz(h));
        if (matches(start)) return start;
      }
    }
    if (i + m <= n) {
      const std::size_t base = n - m - 15;  // its last start is the text's last, n - m
      for (unsigned h = hits(base) >> (i - base); h != 0; h &= h - 1) {
        const std::size_t start = i + static_cast<std::size_t>(__builtin_ctz(h));
        if (matches(start)) return start;
      }
    }
    return std::string_view::npos;
  }
#endif
  for (; i + m <= n; ++i) {
    if (p[i + a] == first && p[i + b] == second && matches(i)) return i;
  }
  return std::string_view::npos;
}

// Calls `f(i)` with each place i of the byte `c` in `text`, in order, until a call returns true
// (the convention of for_each_line); returns whether one did. Sixteen places are compared at a
// time, and only the places that hold `c` are visited: a walk over a text's line starts or a
// line's colons, where each search for the next one cost a call. The places after the whole
// blocks are read as the text's last sixteen bytes with those already read passed over; a text
// shorter than sixteen bytes is read a byte at a time. Reads no byte outside the text.
template <typename F>
[[gnu::always_inline]] inline bool for_each_byte(std::string_view text, char c, F&& f) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i needle = _mm_set1_epi8(c);
    const auto places = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, needle)));
    };
    for (; i + 16 <= n; i += 16) {
      for (unsigned m = places(i); m != 0; m &= m - 1) {
        if (f(i + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      }
    }
    if (i < n) {
      const std::size_t last = n - 16;
      for (unsigned m = places(last) >> (i - last); m != 0; m &= m - 1) {
        if (f(i + static_cast<std::size_t>(__builtin_ctz(m)))) return true;
      }
    }
    return false;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == c && f(i)) return true;
  }
  return false;
}

}  // namespace vantrel
