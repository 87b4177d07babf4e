#include "core/token_cost/token_count.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "core/utils/cpu_features.hpp"
#define VANTREL_TOKEN_WIDE_PASS 1
#endif

namespace vantrel {

namespace {

enum class Kind : std::uint8_t { Letter, Digit, LineEnd, Space, Mark };

// A word of this many letters is still one token; each further group of this many is one more.
constexpr std::size_t kOneTokenWord = 7;
constexpr std::size_t kWordGroup = 8;
// A punctuation run of mixed marks: one token per this many marks.
constexpr std::size_t kMarkGroup = 5;

// The class of every byte as the first byte of a character. Characters outside ASCII count as
// letters (their scripts' words), except the block of general punctuation, arrows and box
// drawing (UTF-8 lead 0xE2); a stray continuation byte reads as a letter of its own.
constexpr std::array<Kind, 256> byte_kinds() {
  std::array<Kind, 256> k{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      k[c] = Kind::Letter;
    } else if (c >= '0' && c <= '9') {
      k[c] = Kind::Digit;
    } else if (c == '\n' || c == '\r') {
      k[c] = Kind::LineEnd;
    } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      k[c] = Kind::Space;
    } else if (c < 0x80 || c == 0xE2) {
      k[c] = Kind::Mark;
    } else {
      k[c] = Kind::Letter;
    }
  }
  return k;
}
constexpr std::array<Kind, 256> kByteKinds = byte_kinds();

bool joins_word(char c) noexcept { return c == '.' || c == '_' || c == '/' || c == '(' || c == '-'; }

bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }

// Words in capitals that the vocabulary holds whole: log levels, results, HTTP and SQL words.
constexpr std::string_view kCommonCapitals[] = {
    "ERROR", "ERRORS", "WARN", "WARNING", "INFO", "DEBUG", "TRACE", "FATAL", "FAIL", "FAILED", "FAILURE",
    "PASS", "PASSED", "SUCCESS", "SKIPPED", "SUMMARY", "BUILD", "TEST", "TESTS", "NOTE", "TODO", "GET",
    "POST", "PUT", "HEAD", "HTTP", "HTTPS", "JSON", "XML", "HTML", "CODE", "SELECT", "FROM", "WHERE",
    "INSERT", "INTO", "VALUES", "UPDATE", "DELETE", "CREATE", "TABLE", "NULL", "NOT", "AND", "TRUE",
    "FALSE", "ID", "URL", "API", "LOG", "USER", "TIME", "DATE", "NAME", "TYPE", "STATUS", "READY",
    "RUNNING", "DONE", "ALL", "THE", "FOR", "SET", "KEY", "END", "NEW", "OLD", "ADD"};

// A word of up to eight bytes as one number, its first byte lowest, the bytes after it zero.
// Capitals are never zero, so two such words are equal exactly where their numbers are.
constexpr std::size_t kPackedBytes = 8;
constexpr std::uint64_t packed(std::string_view word) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = word.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(word[i]);
  return v;
}

constexpr std::array<std::uint64_t, std::size(kCommonCapitals)> packed_common_capitals() {
  std::array<std::uint64_t, std::size(kCommonCapitals)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = packed(kCommonCapitals[i]);
  std::sort(out.begin(), out.end());
  return out;
}
// Every common word fits in a number: a longer word is never one of them.
static_assert(std::all_of(std::begin(kCommonCapitals), std::end(kCommonCapitals),
                          [](std::string_view w) { return w.size() <= kPackedBytes; }));
// Sorted, so that a word is looked up in a few comparisons: every "$GCC" or "[DIAG]" tag of a
// build log's records asks, and a walk through the list compared it with each word in turn.
constexpr std::array<std::uint64_t, std::size(kCommonCapitals)> kPackedCommonCapitals = packed_common_capitals();

// A word of three or more capitals (and no lower-case letter) that is not a common one.
bool is_rare_capitals(std::string_view word) noexcept {
  if (word.size() < 3) return false;
  for (char c : word) {
    if (!is_upper(c)) return false;
  }
  if (word.size() > kPackedBytes) return true;
  return !std::binary_search(kPackedCommonCapitals.begin(), kPackedCommonCapitals.end(), packed(word));
}

// The pieces below walk the text through a byte pointer and add to a count held by the
// caller: the count of a large slice is taken for every form the dispatcher weighs, and a
// walk that reloads the text's size and the count through references from memory at every
// byte costs half again as much.
using Bytes = const unsigned char*;

inline Kind kind_of(unsigned char c) noexcept { return kByteKinds[c]; }
inline bool lower_byte(unsigned char c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool upper_byte(unsigned char c) noexcept { return c >= 'A' && c <= 'Z'; }

// How many of the eight bytes at `p` open with lower-case ASCII letters (8 when all are).
inline std::size_t lower_run8(Bytes p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t x = w & kLow7;  // no byte carries into the next below
  const std::uint64_t at_least_a = (x + 0x1F1F1F1F1F1F1F1Full) & kHigh;   // 'a' + 0x1F = 0x80
  const std::uint64_t past_z = (x + 0x0505050505050505ull) & kHigh;       // '{' + 0x05 = 0x80
  const std::uint64_t lower = at_least_a & ~past_z & ~(w & kHigh);
  const std::uint64_t other = ~lower & kHigh;
  if (other == 0) return 8;
  return static_cast<std::size_t>(__builtin_ctzll(other)) / 8;  // little-endian: the first byte is lowest
}

// Continuation bytes after the lead byte at `i`, three at most: a character is four bytes at
// most, and a stray continuation byte reads as a character of its own.
inline std::size_t continuation_bytes(Bytes s, std::size_t n, std::size_t i) noexcept {
  std::size_t extra = 0;
  while (i + 1 + extra < n && extra < 3 && (s[i + 1 + extra] & 0xC0) == 0x80) ++extra;
  return extra;
}

// A word from `start`: letters up to a lower-to-upper case change; `lead` is the index of its
// leading space or mark, or `start` itself when it has none. Returns where the word ends.
inline std::size_t count_word(Bytes s, std::size_t n, std::size_t lead, std::size_t start,
                              std::uint64_t& tokens) noexcept {
  std::size_t j = start;
  std::size_t extra = 0;  // continuation bytes of the word's characters: letters are bytes less these
  while (j < n) {
    const unsigned char c = s[j];
    if (lower_byte(c)) {
      // Most letters are lower-case ASCII, which never ends a word: eight at a time, and the
      // first byte that is not one found without a branch per byte. Only a run that opens with
      // one is read so: a capital or a digit after the word's first letters would make it read
      // eight bytes for none.
      if (std::endian::native == std::endian::little && j + 8 <= n) {
        j += lower_run8(s + j);
      } else {
        ++j;
      }
      continue;
    }
    if (kind_of(c) != Kind::Letter) break;
    if (j > start && upper_byte(c) && lower_byte(s[j - 1])) break;
    if (c >= 0x80) {
      const std::size_t more = continuation_bytes(s, n, j);
      extra += more;
      j += more;
    }
    ++j;
  }
  const std::size_t letters = j - start - extra;
  const bool mark = lead != start && kind_of(s[lead]) == Kind::Mark;
  // Most words after a mark are no capitals: their first byte or their length tells, without
  // the call that reads the word.
  if (mark && s[lead] != '_' && j - start >= 3 && upper_byte(s[start]) &&
      is_rare_capitals(std::string_view(reinterpret_cast<const char*>(s) + start, j - start))) {
    // Tags in capitals after a mark ("$NINJA", "|JEX") are pieces of two letters, unless
    // they are common words.
    tokens += (letters + 1) / 2;
  } else {
    // 1 + (letters - kOneTokenWord) / kWordGroup rounded up past kOneTokenWord letters: with a
    // group one letter longer than a one-token word, that is 1 + letters / kWordGroup for any count.
    static_assert(kWordGroup == kOneTokenWord + 1);
    tokens += 1 + letters / kWordGroup;
  }
  // Few marks join the word after them in the vocabulary; the others stand alone ("|", "$").
  if (mark && !joins_word(static_cast<char>(s[lead]))) ++tokens;
  return j;
}

// A punctuation run from `j`, then any line ends and "/" after it.
inline std::size_t count_marks_run(Bytes s, std::size_t n, std::size_t j, std::uint64_t& tokens) noexcept {
  const unsigned char first = s[j];
  // Most runs are one ASCII mark ("$" before a reference, "-" before an option): one token, and
  // one more for an escape.
  if (first < 0x80 && (j + 1 >= n || kind_of(s[j + 1]) != Kind::Mark)) {
    ++j;
    while (j < n && (s[j] == '\n' || s[j] == '\r' || s[j] == '/')) ++j;
    tokens += first < 0x20 ? 2 : 1;
    return j;
  }
  std::size_t marks = 0;
  bool same = true;
  std::uint64_t controls = 0;
  while (j < n && kind_of(s[j]) == Kind::Mark) {
    const unsigned char c = s[j];
    const std::size_t len = c < 0x80 ? 1 : 1 + continuation_bytes(s, n, j);
    if (marks > 0 && (len != 1 || c != first)) same = false;
    if (c < 0x20) ++controls;  // escapes stand alone
    ++marks;
    j += len;
  }
  while (j < n && (s[j] == '\n' || s[j] == '\r' || s[j] == '/')) ++j;
  tokens += (same ? 1 : 1 + (marks - 1) / kMarkGroup) + controls;
  return j;
}

// White space and line ends from `i`; a last space before a word or a mark goes with it.
inline std::size_t count_blanks(Bytes s, std::size_t n, std::size_t i, std::uint64_t& tokens) noexcept {
  std::size_t j = i + 1;
  while (j < n) {
    const Kind k = kind_of(s[j]);
    if (k != Kind::Space && k != Kind::LineEnd) break;
    ++j;
  }
  if (j < n && j - i > 1 && s[j - 1] == ' ') {
    const Kind k = kind_of(s[j]);
    if (k == Kind::Letter || k == Kind::Mark) --j;
  }
  tokens += 1;
  return j;
}

// The piece that starts at `i` (a piece boundary): its tokens are added to `tokens`, and where
// the next piece starts is returned. A piece reads nothing before its start, so counting from
// any piece boundary gives the same tokens for the rest of the text as counting from its start.
inline std::size_t count_piece(Bytes s, std::size_t n, std::size_t i, std::uint64_t& tokens) noexcept {
  switch (kind_of(s[i])) {
    case Kind::Letter:
      return count_word(s, n, i, i, tokens);
    case Kind::Digit: {
      std::size_t j = i + 1;
      while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
      tokens += (j - i + 2) / 3;
      return j;
    }
    case Kind::Space:
      // One space or tab leads the word after it; a space alone leads a punctuation run.
      if (i + 1 < n && kind_of(s[i + 1]) == Kind::Letter) return count_word(s, n, i, i + 1, tokens);
      if (s[i] == ' ' && i + 1 < n && kind_of(s[i + 1]) == Kind::Mark) return count_marks_run(s, n, i + 1, tokens);
      return count_blanks(s, n, i, tokens);
    case Kind::Mark: {
      const std::size_t len = s[i] < 0x80 ? 1 : 1 + continuation_bytes(s, n, i);
      return i + len < n && kind_of(s[i + len]) == Kind::Letter ? count_word(s, n, i, i + len, tokens)
                                                                 : count_marks_run(s, n, i, tokens);
    }
    case Kind::LineEnd:
      break;
  }
  return count_blanks(s, n, i, tokens);
}

// The pieces the floor counts, by the byte `c` at a position, the byte `p` before it and `q`
// before that (ASCII only). Each marks where a piece ends, so no two mark the same piece:
// - a run of letters or of digits ends where a byte of another kind stands: a word or a digit
//   piece ends there (a word may end earlier too, at a case change, which only adds pieces);
// - a punctuation run ends at a blank or a digit: no letter follows, so no mark leads a word,
//   and neither is a byte the run takes after its marks ("\n", "\r", "/");
// - a line end before a letter, a digit or a mark other than "/" ends the blanks or the run
//   that holds it (a space would join a run of blanks);
// - a space before a digit ends its run of blanks (a space goes with a word or a mark only);
// - a mark before a letter ends a punctuation run where the mark is not the run's first: after
//   another mark that is no "/" (a run's "/" may be one taken after its marks, and then the
//   mark here opens the word), or after a space, which opens a run of the marks after it.
// The last byte of the text ends a piece where it is a letter, a digit or a mark.
bool ends_counted_piece(unsigned char q, unsigned char p, unsigned char c) noexcept {
  const Kind kp = kind_of(p);
  const Kind kc = kind_of(c);
  switch (kp) {
    case Kind::Letter:
      return kc != Kind::Letter;
    case Kind::Digit:
      return kc != Kind::Digit;
    case Kind::Mark:
      return kc == Kind::Space || kc == Kind::Digit ||
             (kc == Kind::Letter && (q == ' ' || (kind_of(q) == Kind::Mark && q != '/')));
    case Kind::LineEnd:
      return kc == Kind::Letter || kc == Kind::Digit || (kc == Kind::Mark && c != '/');
    case Kind::Space:
      return kc == Kind::Digit;
  }
  return false;
}

// The bits set among sixteen, by halves: the build does not assume the processor's own count
// instruction, and the library call for it costs more than this.
inline std::uint64_t bits_set16(std::uint32_t x) noexcept {
  x = x - ((x >> 1) & 0x5555u);
  x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
  x = (x + (x >> 4)) & 0x0F0Fu;
  return (x + (x >> 8)) & 0x1Fu;
}

bool ends_text_piece(unsigned char last) noexcept {
  const Kind k = kind_of(last);
  return k == Kind::Letter || k == Kind::Digit || k == Kind::Mark;
}

// The masks of the sixteen positions of a block of model_token_count_reaches' pass, one bit each:
// letters, digits, line ends, blanks (space, tab, \v, \f), marks (the other ASCII bytes),
// spaces and "/".
struct BlockMasks {
  std::uint32_t letter, digit, line_end, blank, mark, space, slash;
};

#if defined(__SSE2__)
inline BlockMasks masks_of(__m128i v) noexcept {
  const auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  const auto bits = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  BlockMasks m;
  m.letter = bits(_mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                                 _mm_set1_epi8(static_cast<char>(26 - 128))));
  m.digit = bits(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                                _mm_set1_epi8(static_cast<char>(10 - 128))));
  m.line_end = bits(_mm_or_si128(eq(v, '\n'), eq(v, '\r')));
  m.space = bits(eq(v, ' '));
  m.blank = m.space | bits(_mm_or_si128(_mm_or_si128(eq(v, '\t'), eq(v, '\v')), eq(v, '\f')));
  m.mark = ~(m.letter | m.digit | m.line_end | m.blank) & 0xFFFF;
  m.slash = bits(eq(v, '/'));
  return m;
}
#endif

#ifdef VANTREL_TOKEN_WIDE_PASS
// The classes of the bytes of a block of thirty-two, each as a byte mask (all ones where the
// byte is of the class), one set for the three wide passes below. A range of bytes is one
// compare: the bytes are moved so that the range starts at the lowest signed byte. Inlined into
// the passes' loops, their constants are set once there and stay in registers.

// The bytes from `first` to `first + count - 1`.
__attribute__((target("avx2"), always_inline)) inline __m256i wide_bytes_in(__m256i v, char first,
                                                                            int count) noexcept {
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(count - 128)),
                           _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(128 - first))));
}
__attribute__((target("avx2"), always_inline)) inline __m256i wide_lower(__m256i v) noexcept {
  return wide_bytes_in(v, 'a', 26);
}
__attribute__((target("avx2"), always_inline)) inline __m256i wide_letter(__m256i v) noexcept {
  return wide_lower(_mm256_or_si256(v, _mm256_set1_epi8(0x20)));
}
__attribute__((target("avx2"), always_inline)) inline __m256i wide_digit(__m256i v) noexcept {
  return wide_bytes_in(v, '0', 10);
}
// Tab, line feed, vertical tab and form feed are the bytes from 9 to 12; the carriage return
// follows them.
static_assert('\t' == 9 && '\n' == 10 && '\v' == 11 && '\f' == 12 && '\r' == 13);
__attribute__((target("avx2"), always_inline)) inline __m256i wide_tab_to_form_feed(__m256i v) noexcept {
  return wide_bytes_in(v, '\t', 4);
}
__attribute__((target("avx2"), always_inline)) inline __m256i wide_tab_to_return(__m256i v) noexcept {
  return wide_bytes_in(v, '\t', 5);
}
// The bytes below the space, of the ASCII bytes the passes read.
__attribute__((target("avx2"), always_inline)) inline __m256i wide_control(__m256i v) noexcept {
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v);
}
// The marks that join the word after them but "/", which the passes need apart as well.
__attribute__((target("avx2"), always_inline)) inline __m256i wide_joining_but_slash(__m256i v) noexcept {
  const auto is = [v](char c) __attribute__((target("avx2"))) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c));
  };
  return _mm256_or_si256(_mm256_or_si256(is('.'), is('_')), _mm256_or_si256(is('('), is('-')));
}

// The classes of the bytes of a block of ASCII as the bits of one byte for each (from the top):
// letters from A to O and from a to o, from P to Z and from p to z, digits, line ends, tab,
// vertical tab and form feed, space, "/", and ".", "(" and "-". Each class is a set of high
// halves of a byte by a set of low halves, so one table lookup by each half and the bits both
// give tell the byte's classes: two lookups where a compare or two stood for each class, and
// three constants where eleven stood. The bit `k` places below the top one is moved to the top
// by a shift of the byte's 16-bit word by `k` (the low byte's bits go no further than the high
// byte's lower seven).
__attribute__((target("avx2"), always_inline)) inline __m256i byte_classes(__m256i v) noexcept {
  constexpr char kA = char(0x80), kP = 0x40, kDigit = 0x20, kLineEnd = 0x10, kTab = 0x08, kSpace = 0x04,
                 kSlash = 0x02, kJoin = 0x01;
  // By the low half (bytes 0 to 15, 16 to 31 the same: the lookup reads each 128-bit half).
  const __m256i by_low = _mm256_setr_epi8(
      kP | kDigit | kSpace, kA | kP | kDigit, kA | kP | kDigit, kA | kP | kDigit, kA | kP | kDigit, kA | kP | kDigit,
      kA | kP | kDigit, kA | kP | kDigit, kA | kP | kDigit | kJoin, kA | kP | kDigit | kTab, kA | kP | kLineEnd,
      kA | kTab, kA | kTab, kA | kLineEnd | kJoin, kA | kJoin, kA | kSlash,  //
      kP | kDigit | kSpace, kA | kP | kDigit, kA | kP | kDigit, kA | kP | kDigit, kA | kP | kDigit, kA | kP | kDigit,
      kA | kP | kDigit, kA | kP | kDigit, kA | kP | kDigit | kJoin, kA | kP | kDigit | kTab, kA | kP | kLineEnd,
      kA | kTab, kA | kTab, kA | kLineEnd | kJoin, kA | kJoin, kA | kSlash);
  // By the high half: 0 (controls), 2 (space and marks), 3 (digits), 4 and 6, 5 and 7 (letters).
  const __m256i by_high = _mm256_setr_epi8(kLineEnd | kTab, 0, kSpace | kSlash | kJoin, kDigit, kA, kP, kA, kP, 0, 0,
                                           0, 0, 0, 0, 0, 0,  //
                                           kLineEnd | kTab, 0, kSpace | kSlash | kJoin, kDigit, kA, kP, kA, kP, 0, 0,
                                           0, 0, 0, 0, 0, 0);
  // The byte itself indexes the low half's table: ASCII, its top bit is clear.
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  return _mm256_and_si256(_mm256_shuffle_epi8(by_low, v), _mm256_shuffle_epi8(by_high, high));
}

// How the wider pass left the text: the pieces reached the bound, or the sixteen-position blocks
// go on from where it stopped.
enum class WidePass : std::uint8_t { Reached, GoOn };

// The quick pass of model_token_count_reaches over thirty-two positions at a time, from `at`
// (16 or more: the byte before each position and the one before that are loaded as blocks of
// their own, read and found ASCII already) while the bytes are ASCII. The same piece ends as
// the sixteen-position blocks count, worked out for all positions at once from the three blocks'
// classes. On GoOn, `at` is the first block it did not read (one that holds a byte beyond
// ASCII, or fewer than thirty-two bytes are left).
__attribute__((target("avx2,popcnt"))) WidePass reaches_by_wide_blocks(Bytes s, std::size_t n, std::size_t& at_io,
                                                                       std::uint64_t& counted_io,
                                                                       std::uint64_t bound) noexcept {
  // Where the pass is and what it counted, held here and handed back as it leaves: through the
  // references, each block's count was stored, and the position loaded again after the store
  // (both are of the same type, so the one may be the other).
  std::size_t at = at_io;
  std::uint64_t counted = counted_io;
  const auto leave = [&](WidePass how) {
    at_io = at, counted_io = counted;
    return how;
  };
  // The constants in registers, set once: the loop below is all the pass does.
  const __m256i line_feed = _mm256_set1_epi8('\n'), carriage_return = _mm256_set1_epi8('\r');
  const __m256i blank_space = _mm256_set1_epi8(' ');
  const __m256i solidus = _mm256_set1_epi8('/');
  const __m256i all = _mm256_set1_epi8(-1);
  const auto line_end = [&](__m256i x) __attribute__((target("avx2"))) {
    return _mm256_or_si256(_mm256_cmpeq_epi8(x, line_feed), _mm256_cmpeq_epi8(x, carriage_return));
  };
  // Tab, vertical tab and form feed are the bytes from 9 to 12 but the line feed: one range
  // test where three compares stood.
  const auto blank = [&](__m256i x) __attribute__((target("avx2"))) {
    return _mm256_or_si256(_mm256_cmpeq_epi8(x, blank_space),
                           _mm256_andnot_si256(_mm256_cmpeq_epi8(x, line_feed), wide_tab_to_form_feed(x)));
  };
  // The masks of the byte before each position and of the one before that: the block's own
  // moved up by one or two bytes, the last ones of the block before moved in (a shift across
  // the two 128-bit halves: the upper half of `before` and the lower of `now` side by side).
  const auto one_before = [&](__m256i now, __m256i before) __attribute__((target("avx2"))) {
    return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21), 15);
  };
  const auto two_before = [&](__m256i now, __m256i before) __attribute__((target("avx2"))) {
    return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21), 14);
  };
  // The classes of the block before: worked out once from the bytes before the first block
  // (only its last two bytes are read, and the pass starts at sixteen bytes at least), then
  // carried from each block to the next instead of loading the bytes again and classing them
  // twice more.
  __m256i prev_letter, prev_digit, prev_line_end, prev_blank, prev_mark, prev_space, prev_slash;
  const auto classes_before = [&]() __attribute__((target("avx2"))) {
    const __m256i x = _mm256_inserti128_si256(_mm256_setzero_si256(),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at - 16)), 1);
    prev_letter = wide_letter(x), prev_digit = wide_digit(x);
    prev_line_end = line_end(x), prev_blank = blank(x);
    prev_mark = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_or_si256(prev_letter, prev_digit), _mm256_or_si256(prev_line_end, prev_blank)), all);
    prev_space = _mm256_cmpeq_epi8(x, blank_space);
    prev_slash = _mm256_cmpeq_epi8(x, solidus);
  };
  classes_before();
  // Sixty-four positions at a time while they last: each class of two blocks as one bit mask,
  // the byte before and the one before that shifted in from the masks' own last bits, where the
  // blocks above move seven byte masks across their halves. The ends found in each half of
  // thirty-two are added as the blocks below add them, and the bound is asked after each, so
  // the pass stops where it stopped before with the same count. A pair of blocks that holds a
  // byte beyond ASCII is left to the blocks below, which read its first half as before.
  if (at + 64 <= n) {
    const auto bits = [](__m256i m) __attribute__((target("avx2"))) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m)));
    };
    // The block before's masks, of which the loop reads the last two bits: here the two bytes
    // before `at`.
    const auto last = [&](__m256i m) __attribute__((target("avx2"))) { return (bits(m) >> 30) << 62; };
    // A space, or a mark other than "/", two bytes before a letter after a mark: the run of
    // marks ends there (the rules of ends_counted_piece), one mask shifted where three were.
    std::uint64_t was_letter = last(prev_letter), was_digit = last(prev_digit), was_line_end = last(prev_line_end),
                  was_mark = last(prev_mark),
                  was_opener = last(prev_space) | (last(prev_mark) & ~last(prev_slash));
    const std::size_t from = at;
    for (; at + 64 <= n; at += 64) {
      const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at));
      const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at + 32));
      if (_mm256_movemask_epi8(_mm256_or_si256(lo, hi)) != 0) break;
      const __m256i class_lo = byte_classes(lo), class_hi = byte_classes(hi);
      // The class whose bit is `k` places below the top one, as a bit mask of the sixty-four.
      const auto of_class = [&](int k) __attribute__((target("avx2"))) {
        const __m128i by = _mm_cvtsi32_si128(k);
        return bits(_mm256_sll_epi16(class_lo, by)) | (bits(_mm256_sll_epi16(class_hi, by)) << 32);
      };
      const std::uint64_t l = (bits(class_lo) | (bits(class_hi) << 32)) | of_class(1), d = of_class(2),
                          e = of_class(3), sp = of_class(5), b = of_class(4) | sp, sl = of_class(6);
      const std::uint64_t m = ~(l | d | e | b);
      const std::uint64_t opener = sp | (m & ~sl);
      const auto one = [](std::uint64_t now, std::uint64_t was) { return (now << 1) | (was >> 63); };
      const std::uint64_t p_letter = one(l, was_letter), p_digit = one(d, was_digit), p_line_end = one(e, was_line_end),
                          p_mark = one(m, was_mark);
      const std::uint64_t q_opener = (opener << 2) | (was_opener >> 62);
      // The rules of ends_counted_piece. Every ASCII byte is of one class, so a digit ends the
      // piece before it unless that is a digit, and a byte of another class ends a digit run:
      // the digits' rules are the bits where a digit stands at one of the two places only.
      const std::uint64_t ends = (p_letter & ~l) | (p_digit ^ d) | (p_mark & (b | (l & q_opener))) |
                                 (p_line_end & (l | (m & ~sl)));
      counted += static_cast<std::uint64_t>(__builtin_popcountll(ends & 0xFFFFFFFFull));
      if (counted >= bound) return leave(WidePass::Reached);
      counted += static_cast<std::uint64_t>(__builtin_popcountll(ends >> 32));
      if (counted >= bound) return leave(WidePass::Reached);
      was_letter = l, was_digit = d, was_line_end = e, was_mark = m, was_opener = opener;
    }
    if (at != from) classes_before();
  }
  for (; at + 32 <= n; at += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at));
    if (_mm256_movemask_epi8(c) != 0) break;  // a byte beyond ASCII: the narrower pass reads the block
    const __m256i c_letter = wide_letter(c), c_digit = wide_digit(c);
    const __m256i c_line_end = line_end(c), c_blank = blank(c);
    const __m256i c_mark = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_or_si256(c_letter, c_digit), _mm256_or_si256(c_line_end, c_blank)), all);
    const __m256i c_slash = _mm256_cmpeq_epi8(c, solidus);
    const __m256i c_space = _mm256_cmpeq_epi8(c, blank_space);
    const __m256i p_letter = one_before(c_letter, prev_letter), p_digit = one_before(c_digit, prev_digit),
                  p_line_end = one_before(c_line_end, prev_line_end), p_blank = one_before(c_blank, prev_blank),
                  p_mark = one_before(c_mark, prev_mark);
    const __m256i q_mark = two_before(c_mark, prev_mark), q_space = two_before(c_space, prev_space),
                  q_slash = two_before(c_slash, prev_slash);
    // The rules of ends_counted_piece, as the sixteen-position blocks write them.
    const __m256i after_mark = _mm256_or_si256(
        _mm256_or_si256(c_blank, c_digit),
        _mm256_and_si256(c_letter, _mm256_or_si256(q_space, _mm256_andnot_si256(q_slash, q_mark))));
    const __m256i after_line_end =
        _mm256_or_si256(_mm256_or_si256(c_letter, c_digit), _mm256_andnot_si256(c_slash, c_mark));
    const __m256i ends = _mm256_or_si256(
        _mm256_or_si256(_mm256_andnot_si256(c_letter, p_letter), _mm256_andnot_si256(c_digit, p_digit)),
        _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(p_mark, after_mark), _mm256_and_si256(p_line_end, after_line_end)),
                        _mm256_and_si256(p_blank, c_digit)));
    counted += static_cast<std::uint64_t>(__builtin_popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(ends))));
    if (counted >= bound) return leave(WidePass::Reached);
    prev_letter = c_letter, prev_digit = c_digit, prev_line_end = c_line_end, prev_blank = c_blank, prev_mark = c_mark,
    prev_space = c_space, prev_slash = c_slash;
  }
  return leave(WidePass::GoOn);
}
#endif

// What model_token_count_at_most adds up, and the classes of the byte before the next block
// (each 0 or 1) that its passes carry from one block to the next.
struct BoundTally {
  std::uint64_t starts = 0, digit_runs = 0, letters = 0, long_letters = 0, capitals_after = 0, digits = 0,
                marks_after = 0, controls = 0;
  std::uint32_t letter = 0, lower = 0, upper = 0, digit = 0, blank = 0, mark = 0, slash = 0, space = 0;
  std::uint32_t last_letters = 0;  // the letters among the sixteen bytes before the next block
};

#ifdef VANTREL_TOKEN_WIDE_PASS
// The bound's pass over thirty-two positions at a time, from `at` while the bytes are ASCII and
// a byte stands after the block: the sixteen-position blocks' rules, on masks twice as wide.
// `at` is left at the first block it did not read.
__attribute__((target("avx2,popcnt"))) void bound_by_wide_blocks(Bytes s, std::size_t n, std::size_t& at_io,
                                                                  BoundTally& t_io) noexcept {
  // The tally and the position held here and handed back as the pass leaves: through the
  // references, each was stored at every block and read again after the stores.
  std::size_t at = at_io;
  BoundTally t = t_io;
  const auto leave = [&] { at_io = at, t_io = t; };
  const __m256i blank_space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t'), solidus = _mm256_set1_epi8('/');
  // Two blocks at a time while they last, each class of both as one mask of sixty-four bits:
  // the masks are read from the two blocks as below, but what is made of them (the runs'
  // openings, the bits carried from the byte before, the counts) is worked out once for both.
  // The counts are sums, so two blocks add what each adds alone; only the letters with seven
  // before them are found half by half, as below, each half after the sixteen bytes before it.
  // A pair that holds a byte beyond ASCII is left to the blocks below.
  for (; at + 65 <= n; at += 64) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(v0, v1)) != 0) break;
    const auto bits = [](__m256i m0, __m256i m1) __attribute__((target("avx2"))) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m0))) |
             (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m1))) << 32);
    };
    const std::uint64_t lower = bits(wide_lower(v0), wide_lower(v1));
    const std::uint64_t letter = bits(wide_letter(v0), wide_letter(v1));
    const std::uint64_t upper = letter & ~lower;
    const std::uint64_t digit = bits(wide_digit(v0), wide_digit(v1));
    const std::uint64_t space = bits(_mm256_cmpeq_epi8(v0, blank_space), _mm256_cmpeq_epi8(v1, blank_space));
    const std::uint64_t tabs = bits(_mm256_cmpeq_epi8(v0, tab), _mm256_cmpeq_epi8(v1, tab));
    const std::uint64_t blank = space | bits(wide_tab_to_return(v0), wide_tab_to_return(v1));
    const std::uint64_t mark = ~(letter | digit | blank);
    const std::uint64_t control = mark & bits(wide_control(v0), wide_control(v1));
    const std::uint64_t slash = bits(_mm256_cmpeq_epi8(v0, solidus), _mm256_cmpeq_epi8(v1, solidus));
    const std::uint64_t joining = slash | bits(wide_joining_but_slash(v0), wide_joining_but_slash(v1));
    // The byte after each: the pair's own classes moved down by one, and the byte after the pair
    // (one stands there) classed alone, as the ranges above class it: a byte beyond ASCII is no
    // letter, digit or blank.
    const unsigned char next = s[at + 64];
    const bool next_letter = static_cast<unsigned char>((next | 0x20) - 'a') < 26;
    const bool next_other = !next_letter && static_cast<unsigned char>(next - '0') >= 10 && next != ' ' &&
                            static_cast<unsigned char>(next - '\t') >= 5;
    const std::uint64_t letter_after = (letter >> 1) | (static_cast<std::uint64_t>(next_letter) << 63);
    const std::uint64_t mark_after = (mark >> 1) | (static_cast<std::uint64_t>(next_other) << 63);
    const auto before = [](std::uint64_t now, std::uint32_t carry) { return (now << 1) | carry; };
    const std::uint64_t mark_opens = mark & (~before(mark, t.mark) | before(slash, t.slash));
    const std::uint64_t free_leads = mark_opens & joining & letter_after & ~before(space, t.space);
    const std::uint64_t blank_opens = blank & ~before(blank, t.blank);
    const std::uint64_t lone_leads = blank_opens & (((space | tabs) & letter_after) | (space & mark_after));
    const std::uint64_t opens = (letter & ~before(letter, t.letter)) | (blank_opens & ~lone_leads) |
                                (mark_opens & ~free_leads) | (upper & before(lower, t.lower));
    const auto long_letters = [](std::uint64_t half, std::uint64_t last) {
      const std::uint64_t both = (half << 32) | (last << 16);
      const std::uint64_t two = both & (both << 1);
      const std::uint64_t four = two & (two << 2);
      const std::uint64_t eight = four & (four << 4);
      return static_cast<std::uint64_t>(__builtin_popcountll(eight >> 32));
    };
    const std::uint64_t letter0 = letter & 0xFFFFFFFFull, letter1 = letter >> 32;
    t.long_letters += long_letters(letter0, t.last_letters) + long_letters(letter1, (letter0 >> 16) & 0xFFFF);
    t.starts += static_cast<std::uint64_t>(__builtin_popcountll(opens));
    t.digit_runs += static_cast<std::uint64_t>(__builtin_popcountll(digit & ~before(digit, t.digit)));
    t.letters += static_cast<std::uint64_t>(__builtin_popcountll(letter));
    t.capitals_after += static_cast<std::uint64_t>(__builtin_popcountll(upper & before(upper, t.upper)));
    t.digits += static_cast<std::uint64_t>(__builtin_popcountll(digit));
    t.marks_after += static_cast<std::uint64_t>(__builtin_popcountll(mark & before(mark, t.mark)));
    t.controls += static_cast<std::uint64_t>(__builtin_popcountll(control));
    t.letter = static_cast<std::uint32_t>(letter >> 63), t.lower = static_cast<std::uint32_t>(lower >> 63),
    t.upper = static_cast<std::uint32_t>(upper >> 63), t.digit = static_cast<std::uint32_t>(digit >> 63),
    t.blank = static_cast<std::uint32_t>(blank >> 63), t.mark = static_cast<std::uint32_t>(mark >> 63),
    t.slash = static_cast<std::uint32_t>(slash >> 63), t.space = static_cast<std::uint32_t>(space >> 63);
    t.last_letters = static_cast<std::uint32_t>(letter >> 48);
  }
  for (; at + 33 <= n; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at + 1));
    if (_mm256_movemask_epi8(v) != 0) return leave();  // a byte beyond ASCII: the narrower pass gives up on it
    const auto bits = [](__m256i m) __attribute__((target("avx2"))) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m)));
    };
    const std::uint64_t lower = bits(wide_lower(v));
    const std::uint64_t letter = bits(wide_letter(v));
    const std::uint64_t upper = letter & ~lower;
    const std::uint64_t digit = bits(wide_digit(v));
    const std::uint64_t space = bits(_mm256_cmpeq_epi8(v, blank_space));
    const std::uint64_t tabs = bits(_mm256_cmpeq_epi8(v, tab));
    const std::uint64_t blank = space | bits(wide_tab_to_return(v));
    const std::uint64_t mark = ~(letter | digit | blank) & 0xFFFFFFFFull;
    const std::uint64_t control = mark & bits(wide_control(v));
    const std::uint64_t slash = bits(_mm256_cmpeq_epi8(v, solidus));
    const std::uint64_t joining = slash | bits(wide_joining_but_slash(v));
    const std::uint64_t letter_after = bits(wide_letter(after));
    const std::uint64_t mark_after = ~(letter_after | bits(wide_digit(after)) |
                                       bits(_mm256_cmpeq_epi8(after, blank_space)) |
                                       bits(wide_tab_to_return(after))) &
                                     0xFFFFFFFFull;
    const auto before = [](std::uint64_t now, std::uint32_t carry) { return ((now << 1) | carry) & 0xFFFFFFFFull; };
    const std::uint64_t mark_opens = mark & (~before(mark, t.mark) | before(slash, t.slash));
    const std::uint64_t free_leads = mark_opens & joining & letter_after & ~before(space, t.space);
    const std::uint64_t blank_opens = blank & ~before(blank, t.blank);
    const std::uint64_t lone_leads = blank_opens & (((space | tabs) & letter_after) | (space & mark_after));
    const std::uint64_t opens = (letter & ~before(letter, t.letter)) | (blank_opens & ~lone_leads) |
                                (mark_opens & ~free_leads) | (upper & before(lower, t.lower));
    const std::uint64_t both = (letter << 32) | (static_cast<std::uint64_t>(t.last_letters) << 16);
    const std::uint64_t two = both & (both << 1);
    const std::uint64_t four = two & (two << 2);
    const std::uint64_t eight = four & (four << 4);
    t.starts += static_cast<std::uint64_t>(__builtin_popcountll(opens));
    t.digit_runs += static_cast<std::uint64_t>(__builtin_popcountll(digit & ~before(digit, t.digit)));
    t.letters += static_cast<std::uint64_t>(__builtin_popcountll(letter));
    t.long_letters += static_cast<std::uint64_t>(__builtin_popcountll(eight >> 32));
    t.capitals_after += static_cast<std::uint64_t>(__builtin_popcountll(upper & before(upper, t.upper)));
    t.digits += static_cast<std::uint64_t>(__builtin_popcountll(digit));
    t.marks_after += static_cast<std::uint64_t>(__builtin_popcountll(mark & before(mark, t.mark)));
    t.controls += static_cast<std::uint64_t>(__builtin_popcountll(control));
    t.letter = static_cast<std::uint32_t>(letter >> 31), t.lower = static_cast<std::uint32_t>(lower >> 31),
    t.upper = static_cast<std::uint32_t>(upper >> 31), t.digit = static_cast<std::uint32_t>(digit >> 31),
    t.blank = static_cast<std::uint32_t>(blank >> 31), t.mark = static_cast<std::uint32_t>(mark >> 31),
    t.slash = static_cast<std::uint32_t>(slash >> 31), t.space = static_cast<std::uint32_t>(space >> 31);
    t.last_letters = static_cast<std::uint32_t>(letter >> 16);
  }
  leave();
}
#endif

#ifdef VANTREL_TOKEN_WIDE_PASS
// Texts the masks count: below this, the walk costs less than setting up the masks; above the
// other, TokenCounter walks only as far as its bound.
constexpr std::size_t kMaskedCountFrom = 32;
constexpr std::size_t kMaskedCountUpTo = 4096;

// The whole count of a text in ASCII, taken from bit masks sixty-four positions at a time
// rather than by the walk. Where the walk begins each new stretch of the text (a word, a digit
// run, a punctuation run, blanks) follows from the classes of the byte, of the one before and of
// the one before that, with two things carried along: which line ends a punctuation run takes
// after its marks (those that follow a mark, and the line ends after them), and which blanks
// begin a stretch. Each stretch costs one token, and more where a mark leads a word without
// joining it, for an escape byte, a word of eight letters or more, a digit run of four or more,
// a run of six marks or more that are not all the same and a word in rare capitals after a
// mark; the last four are rare, and those runs are read byte by byte from where the masks find
// them. False (and nothing counted) for a text with a byte beyond ASCII or a "/" right after a
// line end (which a punctuation run before the line end takes in too): the walk counts those.
__attribute__((target("avx2,popcnt"))) bool count_by_masks(Bytes s, std::size_t n, std::uint64_t& out) noexcept {
  const __m256i low_line = _mm256_set1_epi8('_');
  const auto bits = [](__m256i m0, __m256i m1) __attribute__((target("avx2"))) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m0))) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m1))) << 32);
  };
  // The masks of the block before (none before the text).
  struct Masks {
    std::uint64_t letter = 0, lower = 0, upper = 0, digit = 0, line_end = 0, blank = 0, space = 0, mark = 0,
                  joining = 0, control = 0, low_line = 0, absorbed = 0, blank_start = 0, cont = 0, seven = 0,
                  eight = 0, first_capital = 0;
  };
  Masks was;
  // Each position's mask moved up by k (1 to 63), the block before's last bits shifted in.
  const auto sh = [](std::uint64_t now, std::uint64_t before, unsigned k) { return (now << k) | (before >> (64 - k)); };
  std::uint64_t absorbed_carry = 0;
  std::uint64_t tokens = 0;
  alignas(32) unsigned char last[64];
  for (std::size_t at = 0; at < n; at += 64) {
    const std::size_t len = std::min<std::size_t>(64, n - at);
    Bytes p = s + at;
    if (len < 64) {
      std::memset(last, 0, sizeof last);
      std::memcpy(last, p, len);
      p = last;
    }
    const std::uint64_t valid = len == 64 ? ~0ull : (1ull << len) - 1;
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(v0, v1)) != 0) return false;
    const auto eq = [&](__m256i c) __attribute__((target("avx2"))) {
      return bits(_mm256_cmpeq_epi8(v0, c), _mm256_cmpeq_epi8(v1, c));
    };
    const __m256i c0 = byte_classes(v0), c1 = byte_classes(v1);
    // The class whose bit is `k` places below the top one, as a bit mask of the sixty-four.
    const auto of_class = [&](int k) __attribute__((target("avx2"))) {
      const __m128i by = _mm_cvtsi32_si128(k);
      return bits(_mm256_sll_epi16(c0, by), _mm256_sll_epi16(c1, by));
    };
    Masks m;
    m.letter = (bits(c0, c1) | of_class(1)) & valid;
    // A letter in lower case has the byte's 0x20 bit set, a capital has it clear.
    m.lower = m.letter & bits(_mm256_slli_epi16(v0, 2), _mm256_slli_epi16(v1, 2));
    m.upper = m.letter & ~m.lower;
    m.digit = of_class(2) & valid;
    m.line_end = of_class(3) & valid;
    m.space = of_class(5) & valid;
    m.blank = (m.space | of_class(4)) & valid;
    m.mark = ~(m.letter | m.digit | m.line_end | m.blank) & valid;
    const std::uint64_t slash = of_class(6) & valid;
    m.low_line = eq(low_line) & valid;
    m.joining = ((of_class(7) & valid) | m.low_line) | slash;
    m.control = m.mark & bits(wide_control(v0), wide_control(v1));
    const std::uint64_t p_line_end = sh(m.line_end, was.line_end, 1);
    if ((slash & p_line_end) != 0) return false;
    const std::uint64_t p_letter = sh(m.letter, was.letter, 1), p_lower = sh(m.lower, was.lower, 1),
                        p_digit = sh(m.digit, was.digit, 1), p_mark = sh(m.mark, was.mark, 1),
                        p_blank = sh(m.blank, was.blank, 1), p_space = sh(m.space, was.space, 1);
    const std::uint64_t q_mark = sh(m.mark, was.mark, 2), q_space = sh(m.space, was.space, 2);
    // Line ends a punctuation run takes after its marks: a run of them that follows a mark. The
    // sum clears each such run from its first bit on, carried from block to block.
    const std::uint64_t absorbed_first = m.line_end & p_mark;
    const unsigned __int128 sum = static_cast<unsigned __int128>(m.line_end) + absorbed_first + absorbed_carry;
    absorbed_carry = static_cast<std::uint64_t>(sum >> 64);
    m.absorbed = m.line_end & ~static_cast<std::uint64_t>(sum);
    const std::uint64_t p_absorbed = sh(m.absorbed, was.absorbed, 1);
    // A letter or a mark after each position (none after the text).
    std::uint64_t letter_or_mark_after = (m.letter | m.mark) >> 1;
    if (len == 64 && at + 64 < n) {
      const Kind k = kind_of(s[at + 64]);
      if (k == Kind::Letter || k == Kind::Mark) letter_or_mark_after |= 1ull << 63;
    }
    const std::uint64_t p_tab = p_blank & ~p_space;
    // Blanks begin a new stretch after a letter, a digit, a mark or the line ends a run took; a
    // space that ends a run of blanks before a letter or a mark begins the stretch it leads.
    m.blank_start = m.blank & (p_letter | p_digit | p_mark | p_absorbed | (m.space & letter_or_mark_after));
    if (at == 0) m.blank_start |= m.blank & 1;
    const std::uint64_t p_blank_start = sh(m.blank_start, was.blank_start, 1);
    const std::uint64_t letter_start =
        m.letter & ((p_letter & m.upper & p_lower) | p_digit | p_line_end | (p_mark & (q_space | q_mark)) |
                    (p_tab & ~p_blank_start));
    const std::uint64_t starts = letter_start | (m.digit & ~p_digit) | m.blank_start |
                                 (m.line_end & (p_letter | p_digit)) |
                                 (m.mark & (p_letter | p_digit | p_line_end | p_tab)) | (at == 0 ? 1u : 0u);
    tokens += static_cast<std::uint64_t>(__builtin_popcountll(starts));
    // Letters a mark leads: one more where the mark does not join the word, and an escape
    // byte costs one more either way.
    const std::uint64_t led = m.letter & ~letter_start & p_mark;
    tokens += static_cast<std::uint64_t>(__builtin_popcountll(led & ~sh(m.joining, was.joining, 1)));
    tokens += static_cast<std::uint64_t>(__builtin_popcountll(m.control)) -
              static_cast<std::uint64_t>(__builtin_popcountll(led & sh(m.control, was.control, 1)));
    // Runs, each position's run with the block before's below it: a position with k of its run
    // before it is where the run holds it and the k before (doubling the span at each step).
    const auto wide = [](std::uint64_t now, std::uint64_t before) {
      return (static_cast<unsigned __int128>(now) << 64) | before;
    };
    const auto top = [](unsigned __int128 x) { return static_cast<std::uint64_t>(x >> 64); };
    // Words: a letter's place in its word, from the letters before it that the word holds.
    m.cont = m.letter & p_letter & ~letter_start;
    {
      const unsigned __int128 x = wide(m.cont, was.cont);
      const unsigned __int128 two = x & (x << 1), four = two & (two << 2);
      m.seven = top(four & (four << 3));  // seven letters or more before it in its word
      m.eight = top(four & (four << 4));  // eight or more
    }
    tokens += static_cast<std::uint64_t>(__builtin_popcountll(m.seven & ~m.eight));  // the eighth letter
    if (m.eight != 0) {
      const std::uint64_t sixteenth = m.eight & sh(m.seven, was.seven, 8) & ~sh(m.eight, was.eight, 8);
      for (std::uint64_t b = sixteenth; b != 0; b &= b - 1) {
        const std::size_t x = at + static_cast<std::size_t>(__builtin_ctzll(b));
        std::size_t j = x + 1;
        while (j < n && kind_of(s[j]) == Kind::Letter && !(upper_byte(s[j]) && lower_byte(s[j - 1]))) ++j;
        tokens += (j - (x - 15)) / kWordGroup - 1;
      }
    }
    // Rare capitals after a mark other than "_": found at a word's third capital.
    m.first_capital = m.upper & led & ~sh(m.low_line, was.low_line, 1);
    const std::uint64_t third_capital =
        m.upper & sh(m.upper, was.upper, 1) & sh(m.first_capital, was.first_capital, 2);
    for (std::uint64_t b = third_capital; b != 0; b &= b - 1) {
      const std::size_t x = at + static_cast<std::size_t>(__builtin_ctzll(b));
      const std::size_t start = x - 2;
      std::size_t j = x + 1;
      while (j < n && upper_byte(s[j])) ++j;
      if (j < n && lower_byte(s[j])) continue;
      const std::size_t letters_in = j - start;
      if (is_rare_capitals(std::string_view(reinterpret_cast<const char*>(s) + start, letters_in))) {
        tokens += (letters_in + 1) / 2 - 1 - letters_in / kWordGroup;
      }
    }
    // Digit runs: one more at the fourth digit, the seventh, the tenth; from the thirteenth on,
    // the run is read to its end.
    {
      const unsigned __int128 x = wide(m.digit, was.digit);
      const unsigned __int128 two = x & (x << 1), four = two & (two << 2);  // 0..1, 0..3 before
      if (top(four) != 0) {
        const unsigned __int128 eight = four & (four << 4);                     // 0..7
        const unsigned __int128 twelve = eight & (four << 8);                   // 0..11
        const std::uint64_t d3 = top(four), d4 = top(four & (x << 4)), d6 = top(four & (four << 3)),
                            d7 = top(eight), d9 = top(eight & (two << 8)), d10 = top(eight & (four << 7)),
                            d12 = top(twelve & (x << 12)), d13 = top(twelve & (two << 12));
        tokens += static_cast<std::uint64_t>(__builtin_popcountll(d3 & ~d4)) +
                  static_cast<std::uint64_t>(__builtin_popcountll(d6 & ~d7)) +
                  static_cast<std::uint64_t>(__builtin_popcountll(d9 & ~d10));
        for (std::uint64_t b = d12 & ~d13; b != 0; b &= b - 1) {
          const std::size_t x12 = at + static_cast<std::size_t>(__builtin_ctzll(b));
          std::size_t j = x12 + 1;
          while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
          tokens += (j - (x12 - 12) - 1) / 3 - 3;
        }
      }
    }
    // Runs of six marks or more: read from their first mark to their end.
    {
      const unsigned __int128 x = wide(m.mark, was.mark);
      const unsigned __int128 two = x & (x << 1), four = two & (two << 2);
      const std::uint64_t sixth = top(four & (two << 4)) & ~top(x << 6);
      for (std::uint64_t b = sixth; b != 0; b &= b - 1) {
        const std::size_t start = at + static_cast<std::size_t>(__builtin_ctzll(b)) - 5;
        const unsigned char first = s[start];
        bool same = true;
        std::size_t j = start;
        while (j < n && kind_of(s[j]) == Kind::Mark) {
          same = same && s[j] == first;
          ++j;
        }
        if (!same) tokens += (j - start - 1) / kMarkGroup;
      }
    }
    was = m;
  }
  out = tokens;
  return true;
}
#endif

}  // namespace

std::uint64_t model_token_count_floor(std::string_view text, std::uint64_t bound) noexcept {
  if (bound == 0) return 0;
  const Bytes s = reinterpret_cast<Bytes>(text.data());
  const std::size_t n = text.size();
  std::uint64_t pieces = 0;
  std::size_t i = 1;  // the first byte opens a piece: a mark there leads the word after it
#if defined(__SSE2__)
  // Sixteen positions at a time: each class of byte as a bit mask over the block, and the
  // masks of the byte before and the one before that taken from the block's own shifted by one
  // and two, the previous block's last bits shifted in. Before the text stands a letter, as the
  // byte-wise pass reads it. The pieces that end in the blocks read so far are pieces of the
  // whole text (the walk decides where a piece ends by the bytes up to that end), so the pass
  // stops once they reach the bound, the bytes read all ASCII.
  if (n >= 17) {
    std::size_t at = 0;
    BlockMasks prev{0xFFFF, 0, 0, 0, 0, 0, 0};
    // Thirty-two positions at a time where the processor can, from the second block on (the
    // first has no bytes before it to load): the same pieces, fewer steps.
    std::size_t wide_from = SIZE_MAX;
#ifdef VANTREL_TOKEN_WIDE_PASS
    if (n >= 48 && cpu_has_avx2() && cpu_has_popcnt()) wide_from = 16;
#endif
    for (; at + 16 <= n; at += 16) {
#ifdef VANTREL_TOKEN_WIDE_PASS
      if (at == wide_from) {
        if (reaches_by_wide_blocks(s, n, at, pieces, bound) == WidePass::Reached) return pieces;
        if (at + 16 > n) break;
        // The sixteen positions before the block, as the blocks below carry them.
        prev = masks_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at - 16)));
      }
#endif
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      // A byte beyond ASCII ends the pass at once: the pieces it holds are not read here, and
      // a text of such bytes (names, prose in other scripts) would be read to its end for nothing.
      if (_mm_movemask_epi8(v) != 0) return pieces;
      const BlockMasks now = masks_of(v);
      const auto before = [](std::uint32_t now, std::uint32_t prev) { return ((now << 1) | (prev >> 15)) & 0xFFFF; };
      const auto two_before = [](std::uint32_t now, std::uint32_t prev) { return ((now << 2) | (prev >> 14)) & 0xFFFF; };
      const std::uint32_t p_letter = before(now.letter, prev.letter), p_digit = before(now.digit, prev.digit),
                          p_line_end = before(now.line_end, prev.line_end), p_blank = before(now.blank, prev.blank),
                          p_mark = before(now.mark, prev.mark);
      const std::uint32_t q_space = two_before(now.space, prev.space), q_mark = two_before(now.mark, prev.mark),
                          q_slash = two_before(now.slash, prev.slash);
      std::uint32_t ends =
          (p_letter & ~now.letter) | (p_digit & ~now.digit) |
          (p_mark & (now.blank | now.digit | (now.letter & (q_space | (q_mark & ~q_slash))))) |
          (p_line_end & (now.letter | now.digit | (now.mark & ~now.slash))) | (p_blank & now.digit);
      if (at == 0) ends &= ~1u;  // no byte before the first
      pieces += bits_set16(ends & 0xFFFF);
      if (pieces >= bound) return pieces;
      prev = now;
    }
    i = at;
  }
#endif
  // The bytes the blocks did not read (all of a short text).
  unsigned char high_byte = 0;
  for (std::size_t k = i > 1 ? i : 0; k < n; ++k) high_byte |= s[k];
  if (high_byte >= 0x80) return pieces;
  for (; i < n; ++i) {
    // A letter stands in for the byte before the text, before which a mark counts for no
    // run's second.
    if (ends_counted_piece(i >= 2 ? s[i - 2] : 'a', s[i - 1], s[i])) ++pieces;
  }
  if (n > 0 && ends_text_piece(s[n - 1])) ++pieces;
  return pieces;
}

bool model_token_count_reaches(std::string_view text, std::uint64_t bound) noexcept {
  return bound == 0 || model_token_count_floor(text, bound) >= bound;
}

std::optional<std::uint64_t> model_token_count_at_most(std::string_view text) noexcept {
  const Bytes s = reinterpret_cast<Bytes>(text.data());
  const std::size_t n = text.size();
  // Why it is a bound (ASCII only): a word's letters are a run of letters cut only at a small
  // letter's capital, and cost 1 + letters / 8, or (letters + 1) / 2 in rare capitals; a digit
  // run costs 1 + (digits - 1) / 3; a punctuation run 1 + (marks - 1) / 5 and one per control
  // byte; a run of blanks one at most (its last space may lead the next piece, for nothing). A
  // piece opens where the byte before is of another class, but for a mark after the "/" that a
  // punctuation run takes after its line ends. A mark that opens a piece before a letter leads
  // the word, and costs one only where it does not join it (".", "_", "/", "(", "-"); after a
  // space it opens a punctuation run of its own. A lone space or tab before a letter leads the
  // word, and a lone space before a mark opens the punctuation run: neither costs a token of its
  // own (a space after anything but a blank always opens a piece: no piece but blanks takes one
  // in). Summing the runs' shares over the whole text only adds:
  // - a run of L letters holds words whose letters / 8 add up to at most L / 8, which is at most
  //   the letters that follow seven others in the run (L - 7, none below eight): either sum of
  //   the runs bounds the words' groups;
  // - a word of L rare capitals opens once and holds L - 1 capitals after a capital, and
  //   1 + (L - 1) / 2 is (L + 1) / 2 at least;
  // - a punctuation run of m marks holds m - 1 marks after a mark.
  BoundTally t;
  std::size_t i = 0;
#ifdef VANTREL_TOKEN_WIDE_PASS
  if (n >= 65 && cpu_has_avx2() && cpu_has_popcnt()) bound_by_wide_blocks(s, n, i, t);
#endif
#if defined(__SSE2__)
  {
    const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const auto bits = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
    const auto letters_of = [](__m128i v) {
      return static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                         _mm_set1_epi8(static_cast<char>(26 - 128)))));
    };
    const auto digits_of = [&](__m128i v) {
      return bits(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                                 _mm_set1_epi8(static_cast<char>(10 - 128))));
    };
    // Space, tab, \v, \f, \n, \r: the bytes from 9 to 13 and the space.
    const auto blanks_of = [&](__m128i v) {
      return bits(_mm_or_si128(eq(v, ' '), _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '\t'))),
                                                          _mm_set1_epi8(static_cast<char>(5 - 128)))));
    };
    for (; i + 17 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
      if (_mm_movemask_epi8(v) != 0) return std::nullopt;
      const std::uint32_t lower = bits(_mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                                                      _mm_set1_epi8(static_cast<char>(26 - 128))));
      const std::uint32_t letter = letters_of(v);
      const std::uint32_t upper = letter & ~lower;
      // The byte after each: a byte beyond ASCII there is no letter, digit or blank, and ends
      // the pass where its own block is read.
      const std::uint32_t letter_after = letters_of(after);
      const std::uint32_t mark_after = ~(letter_after | digits_of(after) | blanks_of(after)) & 0xFFFF;
      const std::uint32_t digit = digits_of(v);
      const std::uint32_t space = bits(eq(v, ' '));
      const std::uint32_t tab = bits(eq(v, '\t'));
      const std::uint32_t blank = blanks_of(v);
      const std::uint32_t mark = ~(letter | digit | blank) & 0xFFFF;
      const std::uint32_t control = mark & bits(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
      const std::uint32_t slash = bits(eq(v, '/'));
      const std::uint32_t joining =
          slash | bits(_mm_or_si128(_mm_or_si128(eq(v, '.'), eq(v, '_')), _mm_or_si128(eq(v, '('), eq(v, '-'))));
      const auto before = [](std::uint32_t now, std::uint32_t carry) { return ((now << 1) | carry) & 0xFFFF; };
      const std::uint32_t mark_opens = mark & (~before(mark, t.mark) | before(slash, t.slash));
      const std::uint32_t free_leads = mark_opens & joining & letter_after & ~before(space, t.space);
      const std::uint32_t blank_opens = blank & ~before(blank, t.blank);
      const std::uint32_t lone_leads = blank_opens & (((space | tab) & letter_after) | (space & mark_after));
      const std::uint32_t opens = (letter & ~before(letter, t.letter)) | (blank_opens & ~lone_leads) |
                                  (mark_opens & ~free_leads) | (upper & before(lower, t.lower));
      // Letters with seven letters before them, the block before's last ones in the low half.
      const std::uint32_t both = (letter << 16) | t.last_letters;
      const std::uint32_t two = both & (both << 1);
      const std::uint32_t four = two & (two << 2);
      const std::uint32_t eight = four & (four << 4);
      t.starts += bits_set16(opens);
      t.digit_runs += bits_set16(digit & ~before(digit, t.digit));
      t.letters += bits_set16(letter);
      t.long_letters += bits_set16(eight >> 16);
      t.capitals_after += bits_set16(upper & before(upper, t.upper));
      t.digits += bits_set16(digit);
      t.marks_after += bits_set16(mark & before(mark, t.mark));
      t.controls += bits_set16(control);
      t.letter = letter >> 15, t.lower = lower >> 15, t.upper = upper >> 15, t.digit = digit >> 15,
      t.blank = blank >> 15, t.mark = mark >> 15, t.slash = slash >> 15, t.space = space >> 15;
      t.last_letters = letter;
    }
  }
#endif
  bool prev_letter = t.letter != 0, prev_lower = t.lower != 0, prev_upper = t.upper != 0, prev_digit = t.digit != 0,
       prev_blank = t.blank != 0, prev_mark = t.mark != 0, prev_slash = t.slash != 0, prev_space = t.space != 0;
  std::size_t letter_run = static_cast<std::size_t>(std::countl_one(t.last_letters << 16));
  for (; i < n; ++i) {
    const unsigned char c = s[i];
    if (c >= 0x80) return std::nullopt;
    const Kind k = kind_of(c);
    const bool lower = lower_byte(c), upper = upper_byte(c);
    const bool letter = k == Kind::Letter, digit = k == Kind::Digit, mark = k == Kind::Mark;
    const bool blank = k == Kind::Space || k == Kind::LineEnd;
    const Kind next = i + 1 < n ? kind_of(s[i + 1]) : Kind::LineEnd;  // beyond ASCII: no answer anyway
    const bool mark_opens = mark && (!prev_mark || prev_slash);
    const bool free_lead = mark_opens && joins_word(static_cast<char>(c)) && i + 1 < n &&
                           s[i + 1] < 0x80 && next == Kind::Letter && !prev_space;
    const bool blank_opens = blank && !prev_blank;
    const bool lone_lead = blank_opens && (((c == ' ' || c == '\t') && next == Kind::Letter) ||
                                           (c == ' ' && next == Kind::Mark));
    const bool opens = (letter && !prev_letter) || (blank_opens && !lone_lead) || (mark_opens && !free_lead) ||
                       (upper && prev_lower);
    letter_run = letter ? letter_run + 1 : 0;
    t.starts += opens ? 1 : 0;
    t.digit_runs += digit && !prev_digit ? 1 : 0;
    t.letters += letter ? 1 : 0;
    t.long_letters += letter_run >= 8 ? 1 : 0;
    t.capitals_after += upper && prev_upper ? 1 : 0;
    t.digits += digit ? 1 : 0;
    t.marks_after += mark && prev_mark ? 1 : 0;
    t.controls += mark && c < 0x20 ? 1 : 0;
    prev_letter = letter, prev_lower = lower, prev_upper = upper, prev_digit = digit, prev_blank = blank,
    prev_mark = mark, prev_slash = c == '/', prev_space = c == ' ';
  }
  return t.starts + t.digit_runs + (t.digits - t.digit_runs) / 3 + std::min(t.letters / kWordGroup, t.long_letters) +
         t.capitals_after / 2 + t.marks_after / kMarkGroup + t.controls;
}

std::uint64_t model_token_count(std::string_view text) noexcept {
  const Bytes s = reinterpret_cast<Bytes>(text.data());
  const std::size_t n = text.size();
  std::uint64_t tokens = 0;
#ifdef VANTREL_TOKEN_WIDE_PASS
  if (n >= kMaskedCountFrom && cpu_has_avx2() && cpu_has_popcnt() && count_by_masks(s, n, tokens)) return tokens;
#endif
  for (std::size_t i = 0; i < n;) i = count_piece(s, n, i, tokens);
  return tokens;
}

std::uint64_t TokenCounter::count_to(std::uint64_t at_least) noexcept {
  const Bytes s = reinterpret_cast<Bytes>(text_.data());
  const std::size_t n = text_.size();
#ifdef VANTREL_TOKEN_WIDE_PASS
  // A text of up to a few slices is counted whole at once where the masks can: that costs less
  // than the walk to most bounds, and the count it leaves has reached every bound the walk's
  // would. A longer text is walked only as far as the bound asks.
  if (at_ == 0 && tokens_ < at_least && n >= kMaskedCountFrom && n <= kMaskedCountUpTo && cpu_has_avx2() &&
      cpu_has_popcnt() && count_by_masks(s, n, tokens_)) {
    at_ = n;
    return tokens_;
  }
#endif
  while (at_ < n && tokens_ < at_least) at_ = count_piece(s, n, at_, tokens_);
  return tokens_;
}

}  // namespace vantrel
