#include "core/strict_json/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/strict_json/writer.hpp"
#include "core/utils/cpu_features.hpp"
#include "utils/unicode.hpp"

// Positions follow one rule throughout: an error is reported either at the bytes consumed so far
// ("error") or including the byte just looked at ("peek error"). The column is the number of bytes
// of the current line up to that point, so "x" fails at column 1 and a missing field is reported
// after the closing brace of its record.

namespace vantrel::json {
namespace {

// Thrown inside the reader, turned into a value by `run_reader`.
struct Failure {
  ReadError error;
};

constexpr char kEofValue[] = "EOF while parsing a value";
constexpr char kEofString[] = "EOF while parsing a string";
constexpr char kEofObject[] = "EOF while parsing an object";
constexpr char kEofList[] = "EOF while parsing a list";
constexpr char kExpectedValue[] = "expected value";
constexpr char kExpectedColon[] = "expected `:`";
constexpr char kExpectedObjectCommaOrEnd[] = "expected `,` or `}`";
constexpr char kExpectedListCommaOrEnd[] = "expected `,` or `]`";
constexpr char kExpectedIdent[] = "expected ident";
constexpr char kKeyMustBeString[] = "key must be a string";
constexpr char kInvalidEscape[] = "invalid escape";
constexpr char kInvalidNumber[] = "invalid number";
constexpr char kNumberOutOfRange[] = "number out of range";
constexpr char kControlCharacter[] = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr char kLoneSurrogate[] = "lone leading surrogate in hex escape";
constexpr char kEndOfHexEscape[] = "unexpected end of hex escape";
constexpr char kTrailingComma[] = "trailing comma";
constexpr char kTrailingCharacters[] = "trailing characters";
constexpr char kRecursionLimit[] = "recursion limit exceeded";

constexpr int kEnd = -1;

constexpr std::array<bool, 256> make_table(bool strings) {
  std::array<bool, 256> t{};
  if (strings) {
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
  } else {
    t[' '] = t['\t'] = t['\n'] = t['\r'] = true;
  }
  return t;
}
constexpr std::array<bool, 256> kStringStop = make_table(true);

// The byte that a two-byte escape stands for, by the byte after the backslash; 0 for "u" and
// for every byte that is no escape.
constexpr std::array<char, 256> make_plain_escapes() {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}
constexpr std::array<char, 256> kPlainEscape = make_plain_escapes();
constexpr std::array<bool, 256> kWhiteSpace = make_table(false);

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The escapes of a block of 64 bytes, from its backslashes, for a block whose first byte is not
// itself escaped: runs of backslashes pair up from their first byte, and a run of odd length
// escapes the byte after it. An escape opened by the last byte escapes the next block's first.
struct EscapeBits {
  std::uint64_t escaped;  // bytes after an escape's backslash
  std::uint64_t escapes;  // backslashes that open an escape
};
constexpr EscapeBits escape_bits(std::uint64_t backslash) noexcept {
  constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  const std::uint64_t maybe_escaped_and_odd = (backslash << 1) | kOddBits;
  const std::uint64_t escape_and_terminal = (maybe_escaped_and_odd - backslash) ^ kOddBits;
  return {escape_and_terminal ^ backslash, escape_and_terminal & backslash};
}

std::atomic<bool> wide_strings_allowed{true};

#if defined(__x86_64__) && defined(__GNUC__)
bool wide_string_reading() noexcept {
  return wide_strings_allowed.load(std::memory_order_relaxed) && cpu_has_avx512_vbmi2();
}

// A block of a string's 64 bytes at `p` (16 more readable), after its opening quote and not
// itself an escaped byte, read in one go where the processor has AVX-512 with byte compression:
// the escapes are found from the backslash mask (a run of backslashes pairs up from its first
// byte), each escaped byte is checked to be one of the two-byte escapes and turned into its byte,
// and one compress instruction drops the backslashes. A document's text token is mostly such
// blocks: JSON lines whose quotes and tabs are all escaped.
//
// Adds the decoded bytes to `fill` (with kStore, writes them at `out`, which needs 64 bytes of
// room) and returns how many bytes of the block it took: up to the closing quote (`closed` then
// set), all 64, or 63 when the last one opens an escape. Returns 0, with nothing written, when the
// block holds anything else before its end (a control character, "\u", an invalid escape), which
// the byte-wise reading then reports or decodes.
template <bool kStore>
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,popcnt"))) std::size_t
read_block_64(const char* p, char* out, std::size_t& fill, bool& closed) noexcept {
  const __m512i v = _mm512_loadu_si512(p);
  const std::uint64_t backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  const std::uint64_t quotes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  const std::uint64_t controls = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(0x1F));
  if ((backslash | quotes | controls) == 0) {  // plain bytes only, the usual block of a log line
    if constexpr (kStore) _mm512_storeu_si512(out, v);
    fill += 64;
    return 64;
  }
  const auto [escaped, escapes] = escape_bits(backslash);
  const std::uint64_t closing = quotes & ~escaped;
  const std::uint64_t before = closing == 0 ? ~std::uint64_t{0} : (closing & (0 - closing)) - 1;
  if ((controls & before) != 0) return 0;
  const std::uint64_t decoded = escaped & before;
  // Written out, not in lambdas: a lambda does not take on this function's target.
  const std::uint64_t b = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('b'));
  const std::uint64_t f = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('f'));
  const std::uint64_t n = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('n'));
  const std::uint64_t r = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('r'));
  const std::uint64_t t = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('t'));
  const std::uint64_t slash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('/'));
  if ((decoded & ~(b | f | n | r | t | quotes | backslash | slash)) != 0) return 0;
  std::size_t taken = closing == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(closing));
  // The last byte opens an escape whose byte is the next block's: the block stops before it.
  if (closing == 0 && (escapes >> 63) != 0) taken = 63;
  const std::uint64_t within = taken == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << taken) - 1;
  const std::uint64_t keep = before & ~escapes & within;
  if constexpr (kStore) {
    __m512i bytes = v;
    if ((decoded & (b | f | n | r | t)) != 0) {
      bytes = _mm512_mask_mov_epi8(bytes, decoded & b, _mm512_set1_epi8('\b'));
      bytes = _mm512_mask_mov_epi8(bytes, decoded & f, _mm512_set1_epi8('\f'));
      bytes = _mm512_mask_mov_epi8(bytes, decoded & n, _mm512_set1_epi8('\n'));
      bytes = _mm512_mask_mov_epi8(bytes, decoded & r, _mm512_set1_epi8('\r'));
      bytes = _mm512_mask_mov_epi8(bytes, decoded & t, _mm512_set1_epi8('\t'));
    }
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, bytes));
  }
  fill += static_cast<std::size_t>(__builtin_popcountll(keep));
  closed = closing != 0;
  return taken;
}
#endif

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Out>
void push_utf8(Out& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

std::string format_double(double v) {
  std::string s;
  write_shortest(s, v, false);
  return s;
}

// "one of `A`, `B`, `C`", "`A` or `B`", "`A`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(fmt::format("`{}`", names[i]));
  }
  return out;
}

// A scanned JSON number: an unsigned or negative integer that fits in 64 bits, or else a float
// (a fraction, an exponent, "-0", or an integer too large for 64 bits).
struct Number {
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Whether a number that the float parser found out of range is a tiny one (it then reads as
// zero) rather than a huge one. `s` is valid JSON number text with a non-zero digit.
bool is_underflow(std::string_view s) {
  std::size_t p = 0;
  if (s[p] == '-') ++p;
  long long magnitude = 0;  // decimal position of the first significant digit
  bool found = false;
  long long int_digits = 0;
  while (p < s.size() && is_digit(s[p])) {
    if (s[p] != '0' || found) {
      if (!found) found = true;
      ++int_digits;
    }
    ++p;
  }
  if (found) magnitude = int_digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    long long zeros = 0;
    while (p < s.size() && is_digit(s[p])) {
      if (!found) {
        if (s[p] == '0') {
          ++zeros;
        } else {
          found = true;
          magnitude = -zeros;
        }
      }
      ++p;
    }
  }
  long long exp = 0;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    bool neg = false;
    if (s[p] == '+' || s[p] == '-') neg = s[p++] == '-';
    while (p < s.size() && is_digit(s[p])) {
      if (exp < 1000000000) exp = exp * 10 + (s[p] - '0');
      ++p;
    }
    if (neg) exp = -exp;
  }
  return magnitude + exp < 0;
}

}  // namespace

std::string ReadError::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

struct ReaderAccess {
  using Kind = Number::Kind;

  // ---- positions and errors ----

  [[noreturn]] static void fail_at(const Reader& r, std::size_t offset, std::string message) {
    const std::string_view before = r.text_.substr(0, offset);
    const std::size_t nl = before.rfind('\n');
    const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t line = 1;
    for (const char *p = before.data(), *end = before.data() + line_start; p < end;) {
      const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (hit == nullptr) break;
      ++line;
      p = static_cast<const char*>(hit) + 1;
    }
    throw Failure{ReadError{std::move(message), line, offset - line_start}};
  }
  [[noreturn]] static void error(const Reader& r, std::string message) {
    fail_at(r, r.pos_, std::move(message));
  }
  [[noreturn]] static void peek_error(const Reader& r, std::string message) {
    fail_at(r, std::min(r.text_.size(), r.pos_ + 1), std::move(message));
  }

  // ---- white space and nesting ----

  // The next byte after white space, not consumed, or kEnd.
  static int peek_ws(Reader& r) {
    const char* p = r.text_.data();
    const std::size_t n = r.text_.size();
    std::size_t i = r.pos_;
    while (i < n && kWhiteSpace[static_cast<unsigned char>(p[i])]) ++i;
    r.pos_ = i;
    return i < n ? static_cast<unsigned char>(p[i]) : kEnd;
  }

  // Called with the opening bracket not yet consumed.
  static void enter(Reader& r) {
    if (exceeds_nesting(r.depth_ + 1, r.max_depth_)) peek_error(r, kRecursionLimit);
    ++r.depth_;
  }
  static void leave(Reader& r) { --r.depth_; }
  static void eat(Reader& r) { ++r.pos_; }

  static void parse_ident(Reader& r, std::string_view rest) {
    for (char expected : rest) {
      if (r.pos_ >= r.text_.size()) error(r, kEofValue);
      if (r.text_[r.pos_++] != expected) error(r, kExpectedIdent);
    }
  }

  // ---- strings ----

  // Advances over bytes that need no attention inside a string, sixteen (or eight) at a time
  // where possible.
  static std::size_t scan_plain(std::string_view t, std::size_t i) {
    const char* p = t.data();
    const std::size_t n = t.size();
#if defined(__SSE2__)
    {
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      const __m128i control_max = _mm_set1_epi8(0x1F);
      while (i + 16 <= n) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // A byte is a control character when max(byte, 0x1F) == 0x1F (unsigned).
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                          _mm_cmpeq_epi8(_mm_max_epu8(w, control_max), control_max));
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
      }
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t q = w ^ (kOnes * '"');
      const std::uint64_t b = w ^ (kOnes * '\\');
      const std::uint64_t hit = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
      if (hit & kHigh) break;
      i += 8;
    }
    while (i < n && !kStringStop[static_cast<unsigned char>(p[i])]) ++i;
    return i;
  }

  static std::uint16_t decode_hex_escape(Reader& r) {
    if (r.text_.size() - r.pos_ < 4) {
      r.pos_ = r.text_.size();
      error(r, kEofString);
    }
    const char* p = r.text_.data() + r.pos_;
    r.pos_ += 4;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(p[k]);
      if (h < 0) error(r, kInvalidEscape);
      v = v * 16 + h;
    }
    return static_cast<std::uint16_t>(v);
  }

  template <typename Out>
  static void parse_unicode_escape(Reader& r, Out& out) {
    const std::uint32_t n = decode_hex_escape(r);
    if (n >= 0xDC00 && n <= 0xDFFF) error(r, kLoneSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
      push_utf8(out, n);
      return;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
      if (r.pos_ >= r.text_.size()) error(r, kEofString);
      if (r.text_[r.pos_++] != expected) error(r, kEndOfHexEscape);
    }
    const std::uint32_t n2 = decode_hex_escape(r);
    if (n2 < 0xDC00 || n2 > 0xDFFF) error(r, kLoneSurrogate);
    push_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  }

  template <typename Out>
  static void parse_escape(Reader& r, Out& out) {
    if (r.pos_ >= r.text_.size()) error(r, kEofString);
    const char ch = r.text_[r.pos_++];
    switch (ch) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u':
        parse_unicode_escape(r, out);
        break;
      default:
        error(r, kInvalidEscape);
    }
  }

  // Makes room in `scratch` for `need` bytes of the string whose body starts at `body`. Small
  // strings grow by doubling; past 1 MiB the rest of the document is reserved at once (decoding
  // never lengthens a string, so that bound holds), which keeps a long text token from being
  // copied at every doubling. Pages reserved and never written cost no memory.
  static void make_room(std::string& scratch, std::size_t need, std::string_view t, std::size_t body) {
    if (need <= scratch.capacity()) return;
    constexpr std::size_t kBulk = std::size_t{1} << 20;
    std::size_t cap = std::max(need, 2 * scratch.capacity());
    if (cap > kBulk) cap = std::max(need, t.size() - body);
    scratch.reserve(cap);
  }

  // Room for the decoded string whose body starts at `body`, reserved at its first escape (at
  // `i`): the bytes up to the closing quote bound its size, as decoding never lengthens. A
  // short string is looked ahead for its end so that it gets one allocation instead of a
  // chain of doublings; a long one is left to make_room.
  static void reserve_escaped(std::string& scratch, std::string_view t, std::size_t body, std::size_t i) {
    constexpr std::size_t kLookAhead = std::size_t{64} << 10;
    const std::size_t limit = std::min(t.size(), i + kLookAhead);
    while (i + 1 < limit) {
      i = scan_plain(t.substr(0, limit), i + 2);  // past the backslash and the byte it escapes
      if (i >= limit) return;
      if (t[i] != '\\') {
        if (i - body > scratch.capacity()) scratch.reserve(i - body);
        return;
      }
    }
  }

  // After the opening quote. Returns a view of the input when the string has no escape, else of
  // `scratch`, which is overwritten.
  static std::string_view parse_str(Reader& r, std::string& scratch) {
    const std::string_view t = r.text_;
    const std::size_t body = r.pos_;
    std::size_t start = body;
    bool escaped = false;
    for (;;) {
      const std::size_t i = scan_plain(t, r.pos_);
      r.pos_ = i;
      if (i == t.size()) error(r, kEofString);
      const char c = t[i];
      if (c == '"') {
        r.pos_ = i + 1;
        if (!escaped) return t.substr(start, i - start);
        make_room(scratch, scratch.size() + (i - start), t, body);
        scratch.append(t.data() + start, i - start);
        return scratch;
      }
      if (c == '\\') {
        if (!escaped) {
          scratch.clear();
          escaped = true;
          reserve_escaped(scratch, t, body, i);
        }
        make_room(scratch, scratch.size() + (i - start) + 4, t, body);
        scratch.append(t.data() + start, i - start);
        r.pos_ = i + 1;
        parse_escape(r, scratch);
        start = r.pos_;
        continue;
      }
      r.pos_ = i + 1;
      error(r, kControlCharacter);
    }
  }

  // Where decode_str puts the bytes of an escape it hands to parse_escape: its block buffer.
  struct BlockOut {
    char* at;
    void push_back(char c) noexcept { *at++ = c; }
    void append(const char* s, std::size_t k) noexcept {
      std::memcpy(at, s, k);
      at += k;
    }
  };

#if defined(__SSE2__)
  // Bit k set where byte k of the 64 at `p` is a quote, a backslash or a control character,
  // and where it is a backslash.
  struct StopBits {
    std::uint64_t stops;
    std::uint64_t backslashes;
    std::uint64_t quotes;
  };
  static StopBits stop_bits(const char* p) noexcept {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    StopBits bits{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      const __m128i b = _mm_cmpeq_epi8(w, backslash);
      const __m128i q = _mm_cmpeq_epi8(w, quote);
      // A byte is a control character when max(byte, 0x1F) == 0x1F (unsigned).
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(q, b), _mm_cmpeq_epi8(_mm_max_epu8(w, control_max), control_max));
      const auto shift = static_cast<unsigned>(16 * k);
      bits.stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(stop))) << shift;
      bits.backslashes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << shift;
      bits.quotes |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(q))) << shift;
    }
    return bits;
  }

  // The number of set bits, without a library call on targets that lack the instruction.
  static std::size_t ones(std::uint64_t x) noexcept {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::size_t>((x * 0x0101010101010101ull) >> 56);
  }

  // Counts a block of 64 plain bytes and two-byte escapes at `i` (not itself escaped) without
  // a step per escape: the escapes and the bytes they escape come from the backslash mask in a
  // few operations, the first unescaped quote ends the count. Adds the decoded bytes to `fill`
  // and moves `i` past them (up to the closing quote, or past the block and an escape that
  // straddles its end). False, with nothing moved, when the block holds anything else before
  // its end (a control character, "\u", an invalid escape), which the byte-wise reading
  // reports.
  static bool count_block(const char* p, const StopBits& bits, std::size_t& i, std::size_t& fill) noexcept {
    const std::uint64_t backslash = bits.backslashes;
    const auto [escaped, escapes] = escape_bits(backslash);
    const std::uint64_t closing = bits.quotes & ~escaped;
    const std::uint64_t before = closing == 0 ? ~std::uint64_t{0} : (closing & (0 - closing)) - 1;
    const std::uint64_t controls = bits.stops & ~bits.backslashes & ~bits.quotes;
    if ((controls & before) != 0) return false;
    // Every escaped byte up to the end must be a two-byte escape (an escaped backslash is).
    std::uint64_t check = escaped & ~backslash & before;
    while (check != 0) {
      const auto k = static_cast<std::size_t>(__builtin_ctzll(check));
      if (kPlainEscape[static_cast<unsigned char>(p[i + k])] == 0) return false;
      check &= check - 1;
    }
    std::size_t taken = closing == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(closing));
    const std::uint64_t counted = taken == 64 ? escapes : escapes & before;
    if (taken == 64 && (escapes >> 63) != 0) {
      // The last escape's second byte opens the next block.
      if (kPlainEscape[static_cast<unsigned char>(p[i + 64])] == 0) return false;
      taken = 65;
    }
    fill += taken - ones(counted);
    i += taken;
    return true;
  }
#endif

  // After the opening quote: parse_str's checks and errors, with the value appended to `*out`
  // (kStore) or only counted, and its size returned. A long value full of escapes (a log line
  // between every "\n", a JSON line with a "\"" every few bytes) is the usual text token: the
  // bytes are looked at 64 at a time, the two-byte escapes of a block are turned out of a table
  // one after another from its bit mask, and the runs between them go through a block buffer
  // sixteen bytes at a time. Anything else (the closing quote, "\u", a fault) is left to the
  // byte-wise reading, which reports errors as parse_str does.
  template <bool kStore>
  static std::size_t decode_str(Reader& r, std::string* out) {
    const char* const p = r.text_.data();
    const std::size_t n = r.text_.size();
    constexpr std::size_t kChunk = 4096;
    // A block adds at most 64 bytes and 15 of slack to what is below kChunk; an escape 4.
    char buf[kChunk + 160];
    std::size_t fill = 0;
    std::size_t size = 0;
    std::size_t i = r.pos_;
    const auto flush = [&] {
      if constexpr (kStore) out->append(buf, fill);
      size += fill;
      fill = 0;
    };
    // Appends p[from, from + len); reads and writes up to 15 bytes past the run.
    [[maybe_unused]] const auto copy_run = [&](std::size_t from, std::size_t len) {
#if defined(__SSE2__)
      if constexpr (kStore) {
        for (std::size_t k = 0; k < len; k += 16) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + fill + k),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + k)));
        }
      }
#endif
      fill += len;
    };
#if defined(__x86_64__) && defined(__GNUC__)
    const bool wide = wide_string_reading();
#endif
    for (;;) {
      if (fill >= kChunk) flush();
#if defined(__x86_64__) && defined(__GNUC__)
      if (wide && i + 80 <= n) {
        bool closed = false;
        if (const std::size_t taken = read_block_64<kStore>(p + i, buf + fill, fill, closed)) {
          i += taken;
          if (closed) {
            r.pos_ = i + 1;
            flush();
            return size;
          }
          continue;
        }
      }
#endif
#if defined(__SSE2__)
      // 16 bytes past the block stay readable for the runs' slack and an escape's second byte.
      if (i + 80 <= n) {
        StopBits bits = stop_bits(p + i);
        if (bits.stops == 0) {
          copy_run(i, 64);
          i += 64;
          continue;
        }
        if constexpr (!kStore) {
          const std::size_t from = i;
          if (count_block(p, bits, i, fill)) {
            if (i < from + 64) {  // at the closing quote
              r.pos_ = i + 1;
              flush();
              return size;
            }
            continue;
          }
        }
        std::size_t run = i;  // start of the plain bytes not yet appended
        std::size_t at = 0;
        bool open = false;  // a stop of the block is left to the byte-wise reading
        while (bits.stops != 0) {
          const auto k = static_cast<std::size_t>(__builtin_ctzll(bits.stops));
          at = i + k;
          const char escape =
              (bits.backslashes >> k) & 1u ? kPlainEscape[static_cast<unsigned char>(p[at + 1])] : 0;
          if (escape == 0) {
            open = true;
            break;
          }
          copy_run(run, at - run);
          buf[fill++] = escape;
          run = at + 2;
          // The escaped byte (a quote or a backslash perhaps) is no stop of its own.
          bits.stops = k + 2 >= 64 ? 0 : bits.stops & ~((std::uint64_t{1} << (k + 2)) - 1);
        }
        if (!open) {
          if (run < i + 64) {
            copy_run(run, i + 64 - run);
            i += 64;
          } else {
            i = run;
          }
          continue;
        }
        copy_run(run, at - run);
        i = at;
      } else
#endif
      {
        while (i < n && !kStringStop[static_cast<unsigned char>(p[i])]) {
          if constexpr (kStore) buf[fill] = p[i];
          ++fill;
          ++i;
          if (fill > kChunk) flush();
        }
        if (i == n) {
          r.pos_ = n;
          error(r, kEofString);
        }
      }
      const char c = p[i];
      if (c == '"') {
        r.pos_ = i + 1;
        flush();
        return size;
      }
      if (c != '\\') {
        r.pos_ = i + 1;
        error(r, kControlCharacter);
      }
      const char plain_escape = i + 1 < n ? kPlainEscape[static_cast<unsigned char>(p[i + 1])] : 0;
      if (plain_escape != 0) {
        buf[fill++] = plain_escape;
        i += 2;
        continue;
      }
      // "\u", an invalid escape or the end of the text: the common reading, errors included.
      r.pos_ = i + 1;
      BlockOut escape{buf + fill};
      parse_escape(r, escape);
      fill = static_cast<std::size_t>(escape.at - buf);
      i = r.pos_;
    }
  }

  // After the opening quote; checks the escapes but keeps nothing (lone surrogates pass).
  static void skip_str(Reader& r) {
    const std::string_view t = r.text_;
    for (;;) {
      const std::size_t i = scan_plain(t, r.pos_);
      r.pos_ = i;
      if (i == t.size()) error(r, kEofString);
      const char c = t[i];
      if (c == '"') {
        r.pos_ = i + 1;
        return;
      }
      if (c != '\\') error(r, kControlCharacter);
      r.pos_ = i + 1;
      if (r.pos_ >= t.size()) error(r, kEofString);
      const char e = t[r.pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          decode_hex_escape(r);
          break;
        default:
          error(r, kInvalidEscape);
      }
    }
  }

  // ---- numbers ----

  // Scans a number starting at the current byte ("-" or a digit). `skipping` selects the
  // messages of a value that is only being skipped, where a cut-off number is "invalid number".
  static Number scan_number(Reader& r, bool skipping) {
    const std::string_view t = r.text_;
    const std::size_t n = t.size();
    Number num;
    num.begin = r.pos_;
    bool negative = false;
    if (t[r.pos_] == '-') {
      negative = true;
      ++r.pos_;
    }
    if (r.pos_ >= n) error(r, skipping ? kInvalidNumber : kEofValue);
    const char first = t[r.pos_++];
    std::uint64_t sig = 0;
    bool too_big = false;
    if (first == '0') {
      if (r.pos_ < n && is_digit(t[r.pos_])) peek_error(r, kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
      sig = static_cast<std::uint64_t>(first - '0');
      while (r.pos_ < n && is_digit(t[r.pos_])) {
        const auto d = static_cast<std::uint64_t>(t[r.pos_] - '0');
        if (!too_big && sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) too_big = true;
        if (!too_big) sig = sig * 10 + d;
        ++r.pos_;
      }
    } else {
      error(r, kInvalidNumber);
    }
    bool is_float = too_big;
    if (r.pos_ < n && t[r.pos_] == '.') {
      ++r.pos_;
      const std::size_t digits = r.pos_;
      while (r.pos_ < n && is_digit(t[r.pos_])) ++r.pos_;
      if (r.pos_ == digits) peek_error(r, r.pos_ < n || skipping ? kInvalidNumber : kEofValue);
      is_float = true;
    }
    if (r.pos_ < n && (t[r.pos_] == 'e' || t[r.pos_] == 'E')) {
      ++r.pos_;
      if (r.pos_ < n && (t[r.pos_] == '+' || t[r.pos_] == '-')) ++r.pos_;
      if (r.pos_ >= n) error(r, skipping ? kInvalidNumber : kEofValue);
      if (!is_digit(t[r.pos_++])) error(r, kInvalidNumber);
      while (r.pos_ < n && is_digit(t[r.pos_])) ++r.pos_;
      is_float = true;
    }
    num.end = r.pos_;
    if (is_float) {
      num.kind = Kind::F64;
    } else if (!negative) {
      num.kind = Kind::U64;
      num.u = sig;
    } else if (sig == 0 || sig > (std::uint64_t{1} << 63)) {
      num.kind = Kind::F64;  // "-0" and integers below the 64-bit range
    } else {
      num.kind = Kind::I64;
      num.i = static_cast<std::int64_t>(0 - sig);
    }
    return num;
  }

  static double number_as_double(const Reader& r, const Number& num) {
    switch (num.kind) {
      case Kind::U64:
        return static_cast<double>(num.u);
      case Kind::I64:
        return static_cast<double>(num.i);
      case Kind::F64:
        break;
    }
    const std::string_view s = r.text_.substr(num.begin, num.end - num.begin);
    double v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
      if (!is_underflow(s)) error(r, kNumberOutOfRange);
      return s[0] == '-' ? -0.0 : 0.0;
    }
    return v;
  }

  static float number_as_float(const Reader& r, const Number& num) {
    const std::string_view s = r.text_.substr(num.begin, num.end - num.begin);
    float v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec == std::errc{}) return v;
    // Beyond the float range: a number that a double holds rounds to infinity or zero like any
    // float conversion; beyond that too it is out of range (or zero when tiny).
    return static_cast<float>(number_as_double(r, Number{Kind::F64, 0, 0, num.begin, num.end}));
  }

  static std::string describe(const Reader& r, const Number& num) {
    switch (num.kind) {
      case Kind::U64:
        return fmt::format("integer `{}`", num.u);
      case Kind::I64:
        return fmt::format("integer `{}`", num.i);
      case Kind::F64:
        break;
    }
    return fmt::format("floating point `{}`", format_double(number_as_double(r, num)));
  }

  // Reads the value about to come (consuming scalars, not containers) and fails with
  // "invalid type: {found}, expected {expected}" after it.
  [[noreturn]] static void invalid_type(Reader& r, std::string_view expected) {
    const int c = peek_ws(r);
    std::string found;
    switch (c) {
      case kEnd:
        peek_error(r, kEofValue);
      case 'n':
        ++r.pos_;
        parse_ident(r, "ull");
        found = "null";
        break;
      case 't':
        ++r.pos_;
        parse_ident(r, "rue");
        found = "boolean `true`";
        break;
      case 'f':
        ++r.pos_;
        parse_ident(r, "alse");
        found = "boolean `false`";
        break;
      case '"': {
        ++r.pos_;
        std::string scratch;
        found = "string " + debug_quote(parse_str(r, scratch));
        break;
      }
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (c == '-' || is_digit(c)) {
          const Number num = scan_number(r, false);
          found = describe(r, num);
          break;
        }
        peek_error(r, kExpectedValue);
    }
    error(r, fmt::format("invalid type: {}, expected {}", found, expected));
  }

  // Reads a number for an integer of the given range.
  static Number read_integer(Reader& r, std::string_view expected) {
    const int c = peek_ws(r);
    if (c == kEnd) peek_error(r, kEofValue);
    if (c != '-' && !is_digit(c)) invalid_type(r, expected);
    Number num = scan_number(r, false);
    if (num.kind == Kind::F64)
      error(r, fmt::format("invalid type: {}, expected {}", describe(r, num), expected));
    return num;
  }

  template <typename T>
  static T read_unsigned(Reader& r, std::string_view expected) {
    const Number num = read_integer(r, expected);
    if (num.kind == Kind::I64)
      error(r, fmt::format("invalid value: integer `{}`, expected {}", num.i, expected));
    if (num.u > std::numeric_limits<T>::max()) {
      error(r, fmt::format("invalid value: integer `{}`, expected {}", num.u, expected));
    }
    return static_cast<T>(num.u);
  }

  template <typename T>
  static T read_signed(Reader& r, std::string_view expected) {
    const Number num = read_integer(r, expected);
    if (num.kind == Kind::U64) {
      if (num.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        error(r, fmt::format("invalid value: integer `{}`, expected {}", num.u, expected));
      }
      return static_cast<T>(num.u);
    }
    if (num.i < std::numeric_limits<T>::min()) {
      error(r, fmt::format("invalid value: integer `{}`, expected {}", num.i, expected));
    }
    return static_cast<T>(num.i);
  }

  static Number read_number(Reader& r, std::string_view expected) {
    const int c = peek_ws(r);
    if (c == kEnd) peek_error(r, kEofValue);
    if (c != '-' && !is_digit(c)) invalid_type(r, expected);
    return scan_number(r, false);
  }

  // ---- containers ----

  // Whether another element follows in an array (the first call after "[").
  static bool has_next_element(Reader& r, bool& first) {
    int c = peek_ws(r);
    if (c == kEnd) peek_error(r, kEofList);
    if (c == ']') return false;
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') peek_error(r, kExpectedListCommaOrEnd);
    ++r.pos_;
    c = peek_ws(r);
    if (c == ']') peek_error(r, kTrailingComma);
    if (c == kEnd) peek_error(r, kEofValue);
    return true;
  }

  static void end_seq(Reader& r) {
    int c = peek_ws(r);
    if (c == ']') {
      ++r.pos_;
      leave(r);
      return;
    }
    if (c == kEnd) peek_error(r, kEofList);
    if (c == ',') {
      ++r.pos_;
      c = peek_ws(r);
      if (c == ']') peek_error(r, kTrailingComma);
    }
    peek_error(r, kTrailingCharacters);
  }

  // The next member's key, or false at the closing brace (not consumed).
  static bool next_key(Reader& r, bool& first, std::string& scratch, std::string_view& key) {
    int c = peek_ws(r);
    if (c == '}') return false;
    if (c == ',' && !first) {
      ++r.pos_;
      c = peek_ws(r);
    } else if (c == kEnd) {
      peek_error(r, kEofObject);
    } else if (first) {
      first = false;
    } else {
      peek_error(r, kExpectedObjectCommaOrEnd);
    }
    if (c == '"') {
      ++r.pos_;
      key = parse_str(r, scratch);
      return true;
    }
    if (c == '}') peek_error(r, kTrailingComma);
    if (c == kEnd) peek_error(r, kEofValue);
    peek_error(r, kKeyMustBeString);
  }

  static void object_colon(Reader& r) {
    const int c = peek_ws(r);
    if (c == ':') {
      ++r.pos_;
      return;
    }
    if (c == kEnd) peek_error(r, kEofObject);
    peek_error(r, kExpectedColon);
  }

  static void end_map(Reader& r) {
    const int c = peek_ws(r);
    if (c == '}') {
      ++r.pos_;
      leave(r);
      return;
    }
    if (c == ',') peek_error(r, kTrailingComma);
    if (c == kEnd) peek_error(r, kEofObject);
    peek_error(r, kTrailingCharacters);
  }

  // A record-level error (missing field, repeated field, wrong length) is reported where the
  // record's closing bracket has been consumed if it comes next, else where reading stopped.
  [[noreturn]] static void record_error(Reader& r, char close, std::string message) {
    if (peek_ws(r) == close) ++r.pos_;
    error(r, std::move(message));
  }

  static void skip_value(Reader& r) {
    // An explicit stack of open containers keeps deep input off the call stack.
    std::string stack;
    for (;;) {
      int c = peek_ws(r);
      char frame = 0;
      bool accept_comma = true;
      switch (c) {
        case kEnd:
          peek_error(r, kEofValue);
        case 'n':
          ++r.pos_;
          parse_ident(r, "ull");
          break;
        case 't':
          ++r.pos_;
          parse_ident(r, "rue");
          break;
        case 'f':
          ++r.pos_;
          parse_ident(r, "alse");
          break;
        case '"':
          ++r.pos_;
          skip_str(r);
          break;
        case '[':
        case '{':
          enter(r);
          ++r.pos_;
          frame = static_cast<char>(c);
          accept_comma = false;
          break;
        default:
          if (c == '-' || is_digit(c)) {
            scan_number(r, true);
            break;
          }
          peek_error(r, kExpectedValue);
      }
      if (frame == 0) {
        if (stack.empty()) return;
        frame = stack.back();
        stack.pop_back();
      }
      for (;;) {
        c = peek_ws(r);
        if (c == ',' && accept_comma) {
          ++r.pos_;
          break;
        }
        if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
          ++r.pos_;
          leave(r);
          if (stack.empty()) return;
          frame = stack.back();
          stack.pop_back();
          accept_comma = true;
          continue;
        }
        if (c == kEnd) peek_error(r, frame == '[' ? kEofList : kEofObject);
        if (accept_comma) peek_error(r, frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        break;
      }
      if (frame == '{') {
        c = peek_ws(r);
        if (c == kEnd) peek_error(r, kEofObject);
        if (c != '"') peek_error(r, kKeyMustBeString);
        ++r.pos_;
        skip_str(r);
        object_colon(r);
      }
      stack.push_back(frame);
    }
  }
};

Reader::Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

Reader::Type Reader::peek() {
  const int c = ReaderAccess::peek_ws(*this);
  switch (c) {
    case kEnd:
      ReaderAccess::peek_error(*this, kEofValue);
    case 'n':
      return Type::Null;
    case 't':
    case 'f':
      return Type::Bool;
    case '"':
      return Type::String;
    case '[':
      return Type::Array;
    case '{':
      return Type::Object;
    default:
      if (c == '-' || is_digit(c)) return Type::Number;
      ReaderAccess::peek_error(*this, kExpectedValue);
  }
}

void Reader::read_null() {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  if (c != 'n') ReaderAccess::invalid_type(*this, "unit");
  ++pos_;
  ReaderAccess::parse_ident(*this, "ull");
}

bool Reader::read_bool() {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  if (c == 't') {
    ++pos_;
    ReaderAccess::parse_ident(*this, "rue");
    return true;
  }
  if (c == 'f') {
    ++pos_;
    ReaderAccess::parse_ident(*this, "alse");
    return false;
  }
  ReaderAccess::invalid_type(*this, "a boolean");
}

std::string Reader::read_string() {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  if (c != '"') ReaderAccess::invalid_type(*this, "a string");
  ++pos_;
  std::string scratch;
  const std::string_view s = ReaderAccess::parse_str(*this, scratch);
  if (s.data() == scratch.data()) return scratch;
  return std::string(s);
}

std::size_t Reader::measure_string() {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  if (c != '"') ReaderAccess::invalid_type(*this, "a string");
  ++pos_;
  return ReaderAccess::decode_str<false>(*this, nullptr);
}

void Reader::append_string(std::string& out) {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  if (c != '"') ReaderAccess::invalid_type(*this, "a string");
  ++pos_;
  ReaderAccess::decode_str<true>(*this, &out);
}

std::uint64_t Reader::read_u64() { return ReaderAccess::read_unsigned<std::uint64_t>(*this, "u64"); }
std::uint32_t Reader::read_u32() { return ReaderAccess::read_unsigned<std::uint32_t>(*this, "u32"); }
std::uint16_t Reader::read_u16() { return ReaderAccess::read_unsigned<std::uint16_t>(*this, "u16"); }
std::uint8_t Reader::read_u8() { return ReaderAccess::read_unsigned<std::uint8_t>(*this, "u8"); }
std::int64_t Reader::read_i64() { return ReaderAccess::read_signed<std::int64_t>(*this, "i64"); }
std::int32_t Reader::read_i32() { return ReaderAccess::read_signed<std::int32_t>(*this, "i32"); }

unsigned __int128 Reader::read_u128() {
  // The digits alone are taken; a sign is out of range and whatever follows them (a fraction,
  // an exponent) is left for the enclosing value to reject.
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  if (c == '-') ReaderAccess::peek_error(*this, kNumberOutOfRange);
  const char first = text_[pos_++];
  if (first == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) ReaderAccess::peek_error(*this, kInvalidNumber);
    return 0;
  }
  if (first < '1' || first > '9') ReaderAccess::error(*this, kInvalidNumber);
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  unsigned __int128 v = static_cast<unsigned>(first - '0');
  bool overflow = false;
  while (pos_ < text_.size() && is_digit(text_[pos_])) {
    const auto d = static_cast<unsigned>(text_[pos_] - '0');
    if (v > (kMax - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
    ++pos_;
  }
  if (overflow) ReaderAccess::error(*this, kNumberOutOfRange);
  return v;
}

double Reader::read_f64() {
  const Number num = ReaderAccess::read_number(*this, "f64");
  return ReaderAccess::number_as_double(*this, num);
}

float Reader::read_f32() {
  const Number num = ReaderAccess::read_number(*this, "f32");
  return ReaderAccess::number_as_float(*this, num);
}

void Reader::read_object(const std::function<void(std::string_view key)>& on_member) {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  if (c != '{') ReaderAccess::invalid_type(*this, "a map");
  ReaderAccess::enter(*this);
  ++pos_;
  bool first = true;
  std::string scratch;
  std::string_view key;
  while (ReaderAccess::next_key(*this, first, scratch, key)) {
    ReaderAccess::object_colon(*this);
    on_member(key);
  }
  ReaderAccess::end_map(*this);
}

void Reader::read_array(const std::function<void(std::size_t index)>& on_element) {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  if (c != '[') ReaderAccess::invalid_type(*this, "a sequence");
  ReaderAccess::enter(*this);
  ++pos_;
  bool first = true;
  std::size_t index = 0;
  while (ReaderAccess::has_next_element(*this, first)) on_element(index++);
  ReaderAccess::end_seq(*this);
}

void Reader::skip_value() { ReaderAccess::skip_value(*this); }

Reader::Variant Reader::begin_variant(std::span<const std::string_view> variants) {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == kEnd) ReaderAccess::peek_error(*this, kEofValue);
  Variant v;
  if (c == '{') {
    ReaderAccess::enter(*this);
    ++pos_;
    const int k = ReaderAccess::peek_ws(*this);
    if (k == kEnd) ReaderAccess::peek_error(*this, kEofValue);
    if (k != '"') ReaderAccess::invalid_type(*this, "variant identifier");
    v.has_content = true;
  } else if (c != '"') {
    ReaderAccess::peek_error(*this, kExpectedValue);
  }
  ++pos_;
  std::string scratch;
  const std::string_view name = ReaderAccess::parse_str(*this, scratch);
  std::size_t i = 0;
  while (i < variants.size() && variants[i] != name) ++i;
  if (i == variants.size()) {
    ReaderAccess::error(*this, fmt::format("unknown variant `{}`, expected {}", name, one_of(variants)));
  }
  v.index = i;
  if (v.has_content) ReaderAccess::object_colon(*this);
  return v;
}

void Reader::end_variant() {
  const int c = ReaderAccess::peek_ws(*this);
  if (c == '}') {
    ++pos_;
    ReaderAccess::leave(*this);
    return;
  }
  // A second member, or anything else after the content.
  ReaderAccess::error(*this, c == kEnd ? kEofObject : kExpectedValue);
}

void Reader::fail(std::string message) const { ReaderAccess::error(*this, std::move(message)); }

void Reader::fail_invalid_type(std::string_view expected) { ReaderAccess::invalid_type(*this, expected); }

void Reader::finish() {
  if (ReaderAccess::peek_ws(*this) != kEnd) ReaderAccess::peek_error(*this, kTrailingCharacters);
}

void read_struct(Reader& r, std::string_view struct_name, std::span<const Field> fields) {
  const int c = ReaderAccess::peek_ws(r);
  if (c == kEnd) ReaderAccess::peek_error(r, kEofValue);
  if (c == '[') {
    ReaderAccess::enter(r);
    ReaderAccess::eat(r);
    bool first = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!ReaderAccess::has_next_element(r, first)) {
        ReaderAccess::record_error(r, ']',
                                   fmt::format("invalid length {}, expected {} with {} element{}", i,
                                               struct_name, fields.size(), fields.size() == 1 ? "" : "s"));
      }
      fields[i].read(r);
    }
    ReaderAccess::end_seq(r);
    return;
  }
  if (c != '{') ReaderAccess::invalid_type(r, struct_name);
  ReaderAccess::enter(r);
  ReaderAccess::eat(r);
  // Records have a handful of fields; a small inline set of flags avoids an allocation per record.
  std::array<bool, 64> seen_inline{};
  std::vector<bool> seen_heap;
  const bool inline_flags = fields.size() <= seen_inline.size();
  if (!inline_flags) seen_heap.assign(fields.size(), false);
  auto seen = [&](std::size_t i) -> bool { return inline_flags ? seen_inline[i] : seen_heap[i]; };
  auto mark = [&](std::size_t i) {
    if (inline_flags) {
      seen_inline[i] = true;
    } else {
      seen_heap[i] = true;
    }
  };
  bool first = true;
  std::string scratch;
  std::string_view key;
  while (ReaderAccess::next_key(r, first, scratch, key)) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != key) ++i;
    if (i == fields.size()) {
      ReaderAccess::object_colon(r);
      r.skip_value();
      continue;
    }
    if (seen(i)) ReaderAccess::record_error(r, '}', fmt::format("duplicate field `{}`", fields[i].name));
    mark(i);
    ReaderAccess::object_colon(r);
    fields[i].read(r);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen(i)) {
      ReaderAccess::record_error(r, '}', fmt::format("missing field `{}`", fields[i].name));
    }
  }
  ReaderAccess::end_map(r);
}

std::optional<ReadError> run_reader(std::string_view text, const std::function<void(Reader&)>& body) {
  try {
    Reader r(text);
    body(r);
    return std::nullopt;
  } catch (Failure& f) {
    return std::move(f.error);
  }
}

void append_debug_quoted(std::string& out, std::string_view s, DebugQuote style) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    char32_t cp = 0;
    if (style.utf8) {
      cp = unicode::decode_utf8(s, i);
      if (cp == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") {
        const auto byte = static_cast<unsigned char>(s[start]);
        out += style.upper_hex ? fmt::format("\\x{:02X}", byte) : fmt::format("\\x{:02x}", byte);
        continue;
      }
    } else {
      cp = static_cast<unsigned char>(s[i++]);
    }
    switch (cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || cp == 0x7F || (style.utf8 && style.escape_c1 && cp >= 0x80 && cp <= 0x9F)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(s, start, i - start);
    }
  }
  out.push_back('"');
}

std::string debug_quote(std::string_view s, DebugQuote style) {
  std::string out;
  out.reserve(s.size() + 2);
  append_debug_quoted(out, s, style);
  return out;
}

void set_wide_string_reading(bool on) noexcept { wide_strings_allowed.store(on, std::memory_order_relaxed); }

}  // namespace vantrel::json
