#include "core/strict_json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/utils/byte_shuffle.hpp"
#include "core/utils/cpu_features.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VANTREL_JSON_SHUFFLE 1
#endif

namespace vantrel::json {
namespace {

// 0: copy; 'u': \u00xx; otherwise the letter after the backslash.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// Bytes an escape adds to a character: 5 for \u00xx, 1 for the short forms.
constexpr std::array<std::uint8_t, 256> make_extra_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (kEscape[c] != 0) t[c] = kEscape[c] == 'u' ? 5 : 1;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kExtra = make_extra_table();

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// Whether one of the eight bytes needs an escape: below 0x20, `"` or `\`. Each test is exact
// for the word as a whole (a byte of 0x80 or more never counts).
constexpr bool word_needs_escape(std::uint64_t w) noexcept {
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  const std::uint64_t quote = (q - kOnes) & ~q & kHighs;
  const std::uint64_t backslash = (b - kOnes) & ~b & kHighs;
  return (below_space | quote | backslash) != 0;
}

#if defined(__SSE2__)
// 0xFF in each lane of `v` whose byte needs an escape: below 0x20, `"` or `\`.
inline __m128i escape_lanes(__m128i v) noexcept {
  const __m128i below_space = _mm_set1_epi8(0x1F);
  // Unsigned: max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F.
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space),
                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
}
#endif

// The first byte at or after `p` that needs an escape, or `end`; sixteen bytes at a time where
// the processor has the vector instructions for it, then eight at a time.
const char* next_escape(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const int mask = _mm_movemask_epi8(escape_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (word_needs_escape(w)) break;
    p += 8;
  }
  while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

// The escape for the byte `c` (one that needs one) stored at `out`; returns its end.
inline char* write_escape(char* out, unsigned char c) noexcept {
  const char e = kEscape[c];
  *out++ = '\\';
  if (e == 'u') {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = 'u';
    *out++ = '0';
    *out++ = '0';
    *out++ = kHex[c >> 4];
    *out++ = kHex[c & 0xF];
  } else {
    *out++ = e;
  }
  return out;
}

#if defined(__SSE2__) && defined(__x86_64__)
// Each byte's escape extra in its lane (1 for a short escape, 5 for \u00xx, else 0): the same
// per-byte rule as the sixteen-byte pass of written_string_size, with the short forms taken from
// a table by the low half of the byte: bytes from 0x10 up are pushed past 0x7F on the way to the
// table, which then gives nothing for them. Always inlined into escape_extras32, which has AVX2
// as this has: a call passing a 256-bit vector would need AVX2 of its own on both sides.
__attribute__((target("avx2"), always_inline)) inline __m256i escape_extras_lanes(__m256i v) noexcept {
  const __m256i below_space = _mm256_set1_epi8(0x1F);
  // 4 (what \u00xx adds beyond a short form) at \b \t \n \f \r: the bytes 8 to 13 but 11.
  const __m256i short_form = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 0, 4, 4, 0, 0,  //
                                              0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 0, 4, 4, 0, 0);
  const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(v, below_space), below_space);
  const __m256i quote_or_backslash =
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')));
  const __m256i escape = _mm256_or_si256(control, quote_or_backslash);
  const __m256i shorter = _mm256_shuffle_epi8(short_form, _mm256_adds_epu8(v, _mm256_set1_epi8(0x70)));
  return _mm256_add_epi8(_mm256_and_si256(escape, _mm256_set1_epi8(1)),
                         _mm256_sub_epi8(_mm256_and_si256(control, _mm256_set1_epi8(4)), shorter));
}

// The sum of the byte lanes of `sums`.
__attribute__((target("avx2"), always_inline)) inline std::size_t lane_total(__m256i sums) noexcept {
  const __m256i totals = _mm256_sad_epu8(sums, _mm256_setzero_si256());
  const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(totals), _mm256_extracti128_si256(totals, 1));
  return static_cast<std::size_t>(_mm_cvtsi128_si64(both)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)));
}

// written_string_size's escape extras of the 32-byte blocks from `*at` on, while 32 bytes
// remain, and of the bytes after them; `*at` is moved past all it read.
// With kHigh, the bytes read are also or-ed into `*high`, whose top bits then tell whether any
// of them is 0x80 or above.
template <bool kHigh>
__attribute__((target("avx2"))) std::size_t escape_extras32(const unsigned char** at, const unsigned char* end,
                                                            std::uint32_t* high) noexcept {
  const unsigned char* p = *at;
  std::size_t n = 0;
  __m256i seen = _mm256_setzero_si256();
  while (end - p >= 32) {
    __m256i sums = _mm256_setzero_si256();
    // A lane takes at most 5 per block, so 51 blocks fit before it is summed.
    for (int block = 0; block < 51 && end - p >= 32; ++block, p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      if constexpr (kHigh) seen = _mm256_or_si256(seen, v);
      sums = _mm256_add_epi8(sums, escape_extras_lanes(v));
    }
    n += lane_total(sums);
  }
  // The last bytes, fewer than 32, as the last 32 bytes of the string (the caller passes at least
  // 64) with the lanes already counted above left out: a text token's tail would otherwise take
  // a step of sixteen and up to fifteen of one byte each.
  if (p < end && p - *at >= 32) {
    const auto counted = static_cast<char>(32 - (end - p));
    const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  //
                                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i fresh = _mm256_cmpgt_epi8(lane, _mm256_set1_epi8(static_cast<char>(counted - 1)));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32));
    if constexpr (kHigh) seen = _mm256_or_si256(seen, _mm256_and_si256(v, fresh));
    n += lane_total(_mm256_and_si256(escape_extras_lanes(v), fresh));
    p = end;
  }
  *at = p;
  if constexpr (kHigh) *high |= static_cast<std::uint32_t>(_mm256_movemask_epi8(seen));
  return n;
}
#endif

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    p = next_escape(p, end);
    out.append(run, p);
    if (p == end) break;
    char buf[6];
    out.append(buf, write_escape(buf, static_cast<unsigned char>(*p++)));
  }
  out.push_back('"');
}

char* write_string_to(char* out, std::string_view s) noexcept {
  *out++ = '"';
  out = write_string_body_to(out, s);
  *out++ = '"';
  return out;
}

namespace {

// The one Latin-1 byte of the two-byte character at `p` (0xC2 or 0xC3, then a continuation byte).
inline char latin1_of(const char* p) noexcept {
  return static_cast<char>(((static_cast<unsigned char>(p[0]) & 0x03u) << 6) | (static_cast<unsigned char>(p[1]) & 0x3Fu));
}

#ifdef VANTREL_JSON_SHUFFLE
using ShuffleTable = byte_shuffle::Table;

// For each set of the eight bytes that are escaped (bit k for byte k): the bytes of their
// (backslash, letter) pairs, a byte left as it is giving only the first of its pair.
constexpr ShuffleTable kExpand = byte_shuffle::make_pair_expand_table();

// The sixteen bytes of `v`, `escapes` marking those that need an escape, written at `out` with
// each escape in its short form; nothing written, and null returned, where one needs \u00xx.
// Writes 16 bytes at each of two places: the caller leaves 8 bytes of room past the block's own
// output. A line of JSON has an escape every few bytes, each of which would otherwise cost
// a step of its own.
__attribute__((target("ssse3,popcnt"))) char* expand_short_escapes16(__m128i v, unsigned escapes, char* out) noexcept {
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
  // The letters of \b \t \n \f \r by the low half of the byte; bytes from 0x10 up are pushed
  // past 0x7F on the way to the table, which then gives nothing for them.
  const __m128i letters = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
  const __m128i letter = _mm_shuffle_epi8(letters, _mm_adds_epu8(v, _mm_set1_epi8(0x70)));
  if (_mm_movemask_epi8(_mm_and_si128(control, _mm_cmpeq_epi8(letter, _mm_setzero_si128()))) != 0) return nullptr;
  const __m128i escape = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  const __m128i lead = _mm_or_si128(_mm_and_si128(escape, _mm_set1_epi8('\\')), _mm_andnot_si128(escape, v));
  // `"` and `\` are their own letters.
  const __m128i second = _mm_or_si128(letter, _mm_andnot_si128(control, v));
  const unsigned lo = escapes & 0xFFu;
  const unsigned hi = escapes >> 8;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(_mm_unpacklo_epi8(lead, second), _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.at[lo]))));
  out += 8 + __builtin_popcount(lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(_mm_unpackhi_epi8(lead, second), _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.at[hi]))));
  return out + 8 + __builtin_popcount(hi);
}
#endif

#if defined(__SSE2__)
// One step of the body writers over the sixteen bytes at `p` (at least sixteen remain): a block
// without escapes (nor, for kLatin1, bytes above ASCII) is copied whole; otherwise what comes
// before its first escape or two-byte character, and that one, or with `shuffle` a block of
// short escapes at once. While sixteen bytes of the string remain, at least sixteen bytes of its
// output do too (every ASCII byte writes one or more): a whole block is stored wherever its first
// escape stands, and what follows the escape overwrites the bytes stored past it. Text with a
// line end every few dozen bytes so costs no copy call per line.
template <bool kLatin1>
[[gnu::always_inline]] inline void body_step16(const char*& p, const char* end, char*& out,
                                               [[maybe_unused]] bool shuffle) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(escape_lanes(v)));
  const auto high = kLatin1 ? static_cast<unsigned>(_mm_movemask_epi8(v)) : 0u;
  if (high == 0) {
    if (escapes == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      p += 16;
      out += 16;
      return;
    }
#ifdef VANTREL_JSON_SHUFFLE
    // With 32 bytes left, the 16 after the block write at least 8 (a character of two bytes
    // writes one), the room expand_short_escapes16 needs past the block's output.
    if (shuffle && end - p >= 32) {
      if (char* const written = expand_short_escapes16(v, escapes, out)) {
        p += 16;
        out = written;
        return;
      }
    }
#endif
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const int k = __builtin_ctz(escapes);
    p += k;
    out = write_escape(out + k, static_cast<unsigned char>(*p++));
    return;
  }
  // A character of two bytes writes one, so what follows may write fewer bytes than it reads:
  // only the bytes before the first one to change are copied.
  const int k = __builtin_ctz(escapes | high);
  std::memcpy(out, p, static_cast<std::size_t>(k));
  p += k;
  out += k;
  if (static_cast<unsigned char>(*p) >= 0x80) {
    *out++ = latin1_of(p);
    p += 2;
  } else {
    out = write_escape(out, static_cast<unsigned char>(*p++));
  }
}
#endif

// What remains of a body after its blocks of sixteen: under sixteen bytes.
template <bool kLatin1>
[[gnu::always_inline]] inline char* body_rest(char* out, const char* p, const char* end) noexcept {
  if constexpr (kLatin1) {
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x80) {
        *out++ = latin1_of(p);
        p += 2;
      } else if (kEscape[c] != 0) {
        out = write_escape(out, c);
        ++p;
      } else {
        *out++ = *p++;
      }
    }
    return out;
  }
  while (p < end) {
    const char* run = p;
    p = next_escape(p, end);
    std::memcpy(out, run, static_cast<std::size_t>(p - run));
    out += p - run;
    if (p == end) break;
    out = write_escape(out, static_cast<unsigned char>(*p++));
  }
  return out;
}

#ifdef VANTREL_JSON_SHUFFLE
// write_body where the processor has 32-byte vectors. A log's text has a line end every few dozen
// bytes: a block of 32 is copied at once where it has no escape, and expanded at once where its
// escapes all take the short form; any other block takes one step of sixteen. The bytes written
// are those of the sixteen-byte steps alone. About a sixth faster than those steps on a build
// log's and a git log's texts.
template <bool kLatin1>
__attribute__((target("avx2,popcnt"))) char* write_body_wide(char* out, std::string_view s) noexcept {
  const char* p = s.data();
  const char* const end = p + s.size();
  const __m256i below_space = _mm256_set1_epi8(0x1F);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  // The letters of \b \t \n \f \r by the low half of the byte, in each half; bytes from 0x10 up
  // are pushed past 0x7F on the way to the table, which then gives nothing for them.
  const __m256i letters = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0,  //
                                           0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i escape =
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(v, below_space), below_space),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)));
    // Lanes whose byte needs an escape, or for kLatin1 is above ASCII, have their top bit set.
    const __m256i stops = kLatin1 ? _mm256_or_si256(escape, v) : escape;
    if (_mm256_movemask_epi8(stops) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
      p += 32;
      out += 32;
      continue;
    }
    // A block whose escapes all take the short form (and, for kLatin1, with no byte above ASCII)
    // is written at once, as expand_short_escapes16 writes each of its halves: eight bytes at a
    // time, each escaped one with its letter after a backslash. Each group's 16-byte store may
    // reach eight bytes past its own output, so the block needs eight bytes of output after it,
    // which the sixteen bytes of input after it give.
    if (end - p >= 48 && (!kLatin1 || _mm256_movemask_epi8(v) == 0)) {
      const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(v, below_space), below_space);
      const __m256i letter = _mm256_shuffle_epi8(letters, _mm256_adds_epu8(v, _mm256_set1_epi8(0x70)));
      if (_mm256_movemask_epi8(_mm256_and_si256(control, _mm256_cmpeq_epi8(letter, _mm256_setzero_si256()))) == 0) {
        const auto marks = static_cast<std::uint32_t>(_mm256_movemask_epi8(escape));
        const __m256i lead = _mm256_or_si256(_mm256_and_si256(escape, backslash), _mm256_andnot_si256(escape, v));
        const __m256i second = _mm256_or_si256(letter, _mm256_andnot_si256(control, v));
        // Within each half of 16: the pairs of its first eight bytes, then of its last eight.
        const __m256i first = _mm256_unpacklo_epi8(lead, second);
        const __m256i last = _mm256_unpackhi_epi8(lead, second);
        const unsigned g0 = marks & 0xFFu;
        const unsigned g1 = (marks >> 8) & 0xFFu;
        const unsigned g2 = (marks >> 16) & 0xFFu;
        const unsigned g3 = marks >> 24;
        const auto row = [](unsigned g) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kExpand.at[g])); };
        const __m256i a = _mm256_shuffle_epi8(first, _mm256_set_m128i(row(g2), row(g0)));
        const __m256i b = _mm256_shuffle_epi8(last, _mm256_set_m128i(row(g3), row(g1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(a));
        out += 8 + __builtin_popcount(g0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(b));
        out += 8 + __builtin_popcount(g1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(a, 1));
        out += 8 + __builtin_popcount(g2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(b, 1));
        out += 8 + __builtin_popcount(g3);
        p += 32;
        continue;
      }
    }
    // Not the sixteen-byte shuffle here: that function is built without the VEX forms, and each
    // of its instructions, run while the upper halves of this loop's registers hold data, waits
    // on them at several times its own cost.
    body_step16<kLatin1>(p, end, out, false);
  }
  // Those halves are cleared once the loop ends: the compiler does it neither before the calls
  // below (the sixteen-byte shuffle, next_escape) nor on every way out.
  _mm256_zeroupper();
  while (end - p >= 16) body_step16<kLatin1>(p, end, out, true);
  return body_rest<kLatin1>(out, p, end);
}
#endif

// write_string_body_to, and with kLatin1 write_string_body_latin1_to.
template <bool kLatin1>
char* write_body(char* out, std::string_view s) noexcept {
#ifdef VANTREL_JSON_SHUFFLE
  if (s.size() >= 32 && cpu_has_avx2() && cpu_has_popcnt()) return write_body_wide<kLatin1>(out, s);
#endif
  const char* p = s.data();
  const char* end = p + s.size();
#if defined(__SSE2__)
#ifdef VANTREL_JSON_SHUFFLE
  const bool shuffle = cpu_has_ssse3() && cpu_has_popcnt();
#else
  const bool shuffle = false;
#endif
  while (end - p >= 16) body_step16<kLatin1>(p, end, out, shuffle);
#endif
  return body_rest<kLatin1>(out, p, end);
}

}  // namespace

char* write_string_body_to(char* out, std::string_view s) noexcept { return write_body<false>(out, s); }

char* write_string_body_latin1_to(char* out, std::string_view s) noexcept { return write_body<true>(out, s); }

namespace {

// written_string_size; with kHigh, also whether a byte is 0x80 or above (stored in `above_ascii`).
template <bool kHigh>
std::size_t string_size(std::string_view s, bool* above_ascii) noexcept {
  std::size_t n = s.size() + 2;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  [[maybe_unused]] std::uint32_t high = 0;
#if defined(__SSE2__) && defined(__x86_64__)  // _mm_cvtsi128_si64 reads a 64-bit lane
  // Each byte's extra (1 for a short escape, 5 for \u00xx) is added up in byte lanes, then across
  // them: no branch per escape, where stopping at each one costs a step per line of text. A lane
  // takes at most 5 per block, so 51 blocks fit before it is summed.
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i fours = _mm_set1_epi8(4);
  const __m128i below_space = _mm_set1_epi8(0x1F);
  if (end - p >= 64 && cpu_has_avx2()) n += escape_extras32<kHigh>(&p, end, &high);
  __m128i seen = zero;
  while (end - p >= 16) {
    __m128i sums = zero;
    for (int block = 0; block < 51 && end - p >= 16; ++block, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if constexpr (kHigh) seen = _mm_or_si128(seen, v);
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
      // \b \t \n \f \r: the bytes 8 to 13 but 11.
      const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(8));
      const __m128i short_form = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(11)),
                                                  _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(5)), shifted));
      const __m128i extra = _mm_add_epi8(_mm_and_si128(escape_lanes(v), ones),
                                         _mm_and_si128(_mm_andnot_si128(short_form, control), fours));
      sums = _mm_add_epi8(sums, extra);
    }
    const __m128i totals = _mm_sad_epu8(sums, zero);
    n += static_cast<std::size_t>(_mm_cvtsi128_si64(totals)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(totals, totals)));
  }
  if constexpr (kHigh) high |= static_cast<std::uint32_t>(_mm_movemask_epi8(seen));
#endif
  for (; p < end; ++p) {
    n += kExtra[*p];
    if constexpr (kHigh) high |= *p >> 7;
  }
  if constexpr (kHigh) *above_ascii = high != 0;
  return n;
}

}  // namespace

std::size_t written_string_size(std::string_view s) noexcept { return string_size<false>(s, nullptr); }

std::size_t written_string_size(std::string_view s, bool& above_ascii) noexcept {
  return string_size<true>(s, &above_ascii);
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_u128(std::string& out, unsigned __int128 v) {
  // Peel off 19-digit groups so that each step is plain 64-bit arithmetic.
  constexpr std::uint64_t kGroup = 10000000000000000000ull;  // 10^19
  if (v <= UINT64_MAX) return write_u64(out, static_cast<std::uint64_t>(v));
  std::uint64_t groups[3];
  int n = 0;
  while (v > UINT64_MAX) {
    groups[n++] = static_cast<std::uint64_t>(v % kGroup);
    v /= kGroup;
  }
  write_u64(out, static_cast<std::uint64_t>(v));
  while (n > 0) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, groups[--n]);
    out.append(19 - static_cast<std::size_t>(r.ptr - buf), '0');
    out.append(buf, r.ptr);
  }
}

// Layout of the shortest round-trip digits. Moderate magnitudes are written in plain decimal
// with at least one fractional digit ("1.0", "0.5", "1234567.0", "0.000001"); beyond 13 integer
// digits (16 for doubles) or below 1e-5 (1e-4 for doubles) the exponent form is used ("1e-7",
// "1.5e20", "3.4028235e38"): it is what the widespread ryu-based JSON writers emit, it is valid
// JSON, and it reads back as the same float, whereas the plain form of 1e-40 or 3e38 would be
// dozens of zeros long.
void write_shortest(std::string& out, double v, bool single) {
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char sci[48];
  std::to_chars_result r =
      single ? std::to_chars(sci, sci + sizeof sci, static_cast<float>(v), std::chars_format::scientific)
             : std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  // sci holds "[-]d[.ddd]e[+-]xx".
  const char* p = sci;
  const char* end = r.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int len = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[len++] = *p;
    ++p;
  }
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp10);
  const int kk = exp10 + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - len;    // v = digits * 10^k
  const int max_plain = single ? 13 : 16;
  const int min_plain = single ? -6 : -5;
  if (k >= 0 && kk <= max_plain) {
    out.append(digits, static_cast<std::size_t>(len));
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= max_plain) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(len - kk));
  } else if (kk > min_plain && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(len));
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(len - 1));
    }
    out.push_back('e');
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

void write_f32(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  write_shortest(out, v, true);
}

}  // namespace vantrel::json
