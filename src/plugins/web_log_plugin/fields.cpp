// The line patterns, the status reasons and the field normalisers of the web-log plugin, with
// the hand reader of combined, common and nginx error lines.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text.hpp"
#include "plugins/web_log_plugin/detail.hpp"
#include "plugins/web_log_plugin/web_log_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::web_log {

// read_access_line copies this pattern and common_pattern group by group. A change to either
// pattern has to be made there as well, or ASCII and non-ASCII lines will split differently.
const Regex& combined_pattern() {
  return VT_REGEX(
      R"re(^(?P<ip>[\da-fA-F:\.]+)\s+(?P<ident>\S+)\s+(?P<user>\S+)\s+\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s]+)\s+(?P<proto>[^"]+)"\s+(?P<status>\d{3})\s+(?P<bytes>\d+|-)\s+"(?P<referer>[^"]*)"\s+"(?P<ua>[^"]*)"(?:\s+(?P<tail>.*))?$)re");
}
// Same as the combined pattern up to bytes, with no referer or user agent; the optional tail takes
// whatever follows.
const Regex& common_pattern() {
  return VT_REGEX(
      R"re(^(?P<ip>[\da-fA-F:\.]+)\s+(?P<ident>\S+)\s+(?P<user>\S+)\s+\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s]+)\s+(?P<proto>[^"]+)"\s+(?P<status>\d{3})\s+(?P<bytes>\d+|-)(?:\s+(?P<tail>.*))?$)re");
}
// The digits after '#' and the '*'-prefixed digits must be present but are not captured;
// read_error_line follows the same shape.
const Regex& nginx_error_pattern() {
  return VT_REGEX(
      R"re(^(?P<time>\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})\s+\[(?P<level>[a-z]+)\]\s+(?P<pid>\d+)#\d+:\s+\*\d+\s+(?P<msg>.*)$)re");
}
const Regex& uvicorn_pattern() {
  return VT_REGEX(
      R"re(^(?P<level>[A-Z]+):\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+-\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<reason>.*)$)re");
}
const Regex& envoy_pattern() {
  return VT_REGEX(
      R"re(^\[(?P<time>[^\]]+)\]\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<flags>\S+)\s+(?P<bytes_in>\d+|-)\s+(?P<bytes_out>\d+|-)\s+(?P<duration>\d+|-)\s+\S+\s+"(?P<xff>[^"]*)"\s+"(?P<ua>[^"]*)".*$)re");
}
const Regex& alb_pattern() {
  return VT_REGEX(
      R"re(^(?P<kind>http|https|h2|ws|wss|grpcs)\s+(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+\S+\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+\S+\s+(?P<request_time>-?\d+(?:\.\d+)?)\s+(?P<target_time>-?\d+(?:\.\d+)?)\s+(?P<response_time>-?\d+(?:\.\d+)?)\s+(?P<elb_status>\d{3}|-)\s+(?P<target_status>\d{3}|-)\s+(?P<received>\d+|-)\s+(?P<sent>\d+|-)\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+"(?P<ua>[^"]*)".*$)re");
}
const Regex& stream_export_pattern() {
  return VT_REGEX(R"re(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<stream>\S+)\s+(?P<message>.+)$)re");
}
// The time is ten or more digits or an ISO date-time. The lazy message with the closing \s*\|
// keeps the spaces before the last bar out of the group.
const Regex& table_row_pattern() {
  return VT_REGEX(R"re(^\|\s*(?P<time>\d{10,}|\d{4}-\d{2}-\d{2}T[^|]+)\s*\|\s*(?P<message>.*?)\s*\|$)re");
}

// ORs every byte together and tests once at the end, with no early exit, so the loop has no
// data-dependent branch. An empty text counts as ASCII.
bool is_ascii(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char acc = 0;
  for (std::size_t i = 0; i < text.size(); ++i) acc |= p[i];
  return acc < 0x80;
}

// With SSE2, each whole 16-byte block is compared with all four bytes at once, and any remainder
// goes through the byte loop. A 37-byte line takes two block steps for bytes 0 to 31, then five
// single steps. Without SSE2, the byte loop reads everything.
bool holds_any_of(std::string_view text, char a, char b, char c, char d) noexcept {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  const __m128i vd = _mm_set1_epi8(d);
  for (; i + 16 <= n; i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, va), _mm_cmpeq_epi8(w, vb)),
                                     _mm_or_si128(_mm_cmpeq_epi8(w, vc), _mm_cmpeq_epi8(w, vd)));
    if (_mm_movemask_epi8(hit) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) return true;
  }
  return false;
}

namespace {

// The classes of the patterns' pieces, by byte: the ASCII members of the Unicode White_Space
// set, digits, the characters of an address, capitals. A line is read a byte at a time through
// most of its fields, and one load answers where a chain of compares would branch.
constexpr std::uint8_t kSpace = 1;
constexpr std::uint8_t kDigit = 2;
constexpr std::uint8_t kIpChar = 4;
constexpr std::uint8_t kCapital = 8;
constexpr std::array<std::uint8_t, 256> byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // Tab, line feed, vertical tab, form feed, carriage return and space: the bytes \s matches in
    // ASCII text.
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    const bool digit = c >= '0' && c <= '9';
    // Hexadecimal digits of either case, ':' and '.', the bytes of [\da-fA-F:\.]. Bytes from 0x80
    // up belong to no class, which does not matter because Reader only sees ASCII.
    const bool ip = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    const bool capital = c >= 'A' && c <= 'Z';
    t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((space ? kSpace : 0) | (digit ? kDigit : 0) |
                                                               (ip ? kIpChar : 0) | (capital ? kCapital : 0));
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = byte_classes();
constexpr bool in_class(char c, std::uint8_t k) noexcept {
  return (kByteClasses[static_cast<unsigned char>(c)] & k) != 0;
}
constexpr bool ws(char c) noexcept { return in_class(c, kSpace); }
constexpr bool digit(char c) noexcept { return in_class(c, kDigit); }

// A cursor over a pure-ASCII text.
struct Reader {
  std::string_view s;
  std::size_t i = 0;

  bool at_end() const noexcept { return i >= s.size(); }
  char peek() const noexcept { return i < s.size() ? s[i] : '\0'; }
  // One or more white-space characters.
  bool spaces() noexcept {
    const std::size_t start = i;
    while (i < s.size() && ws(s[i])) ++i;
    return i > start;
  }
  // A run of bytes of the class `k`, or of bytes outside it.
  std::string_view run_of(std::uint8_t k) noexcept {
    return run([k](char c) { return in_class(c, k); });
  }
  std::string_view run_outside(std::uint8_t k) noexcept {
    return run([k](char c) { return !in_class(c, k); });
  }
  // run_outside(kSpace), eight bytes to a step while none of them is below '!': every white
  // space byte is, so such eight belong to the run. A path is most of the bytes read this way.
  std::string_view run_outside_space() noexcept {
    const std::size_t start = i;
    constexpr std::uint64_t kBang = 0x2121212121212121ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    for (std::uint64_t w; i + 8 <= s.size(); i += 8) {
      std::memcpy(&w, s.data() + i, sizeof w);
      // For ASCII bytes, (w - 0x21..) & ~w & 0x80.. is nonzero exactly when some byte is below
      // '!'. The byte loop then finishes that block, and it walks on over control bytes that are
      // below '!' but are not white space. For "/index.html HTTP/1.1", block "/index.h" passes,
      // block "tml HTTP" holds the space, and the byte loop stops at offset 11.
      if (((w - kBang) & ~w & kHigh) != 0) break;
    }
    while (i < s.size() && !ws(s[i])) ++i;
    return s.substr(start, i - start);
  }
  template <typename Pred>
  std::string_view run(Pred pred) noexcept {
    const std::size_t start = i;
    while (i < s.size() && pred(s[i])) ++i;
    return s.substr(start, i - start);
  }
  bool lit(char c) noexcept {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Text up to (not including) the next `c`, which is consumed; nothing when there is none.
  std::optional<std::string_view> until(char c) noexcept {
    const std::size_t at = s.find(c, i);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view out = s.substr(i, at - i);
    i = at + 1;
    return out;
  }
};

// Reads each run greedily, then demands the separator the pattern puts after it. No run's bytes
// can begin that separator, so no backtracking is needed to reach the pattern's groups; the
// protocol is the one exception, handled below.
std::optional<AccessLineFields> read_access_line(std::string_view s, bool combined) {
  Reader r{s};
  AccessLineFields f;
  f.ip = r.run_of(kIpChar);
  if (f.ip.empty() || !r.spaces()) return std::nullopt;
  f.ident = r.run_outside_space();
  if (f.ident.empty() || !r.spaces()) return std::nullopt;
  f.user = r.run_outside_space();
  if (f.user.empty() || !r.spaces()) return std::nullopt;
  if (!r.lit('[')) return std::nullopt;
  auto time = r.until(']');
  // until accepts an empty time, but the pattern's [^\]]+ does not, hence the emptiness check.
  if (!time || time->empty()) return std::nullopt;
  f.time = *time;
  if (!r.spaces() || !r.lit('"')) return std::nullopt;
  f.method = r.run_of(kCapital);
  if (f.method.empty() || !r.spaces()) return std::nullopt;
  f.path = r.run_outside_space();
  if (f.path.empty()) return std::nullopt;
  // The white space after the path, then a protocol of anything but a quote up to the quote. When
  // the white space runs up to the quote, the protocol takes its last character.
  const std::size_t gap = r.i;
  if (!r.spaces()) return std::nullopt;
  const std::size_t quote = s.find('"', r.i);
  if (quote == std::string_view::npos) return std::nullopt;
  if (quote == r.i) {
    // A path, two spaces and then the quote gives a protocol of one space, just as the pattern's
    // \s+ gives back its last character. With only one space the pattern fails, and so does this.
    if (r.i - gap < 2) return std::nullopt;
    f.proto = s.substr(r.i - 1, 1);
  } else {
    f.proto = s.substr(r.i, quote - r.i);
  }
  r.i = quote + 1;
  if (!r.spaces()) return std::nullopt;
  f.status = r.run_of(kDigit);
  // Exactly three digits followed by white space, as \d{3}\s+ demands; a fourth digit fails both.
  if (f.status.size() != 3 || !r.spaces()) return std::nullopt;
  if (r.lit('-')) {
    f.bytes = s.substr(r.i - 1, 1);
  } else {
    f.bytes = r.run_of(kDigit);
    if (f.bytes.empty()) return std::nullopt;
  }
  if (combined) {
    if (!r.spaces() || !r.lit('"')) return std::nullopt;
    // Referer and user agent may be empty, as [^"]* allows, so only a missing closing quote fails.
    auto referer = r.until('"');
    if (!referer) return std::nullopt;
    f.referer = *referer;
    if (!r.spaces() || !r.lit('"')) return std::nullopt;
    auto ua = r.until('"');
    if (!ua) return std::nullopt;
    f.ua = *ua;
  }
  if (r.at_end()) return f;
  // The optional tail: white space, then anything but a line feed.
  if (!r.spaces()) return std::nullopt;
  const std::string_view tail = s.substr(r.i);
  // The pattern's '.' does not match a line feed, so a tail containing one fails the whole line.
  if (tail.find('\n') != std::string_view::npos) return std::nullopt;
  f.tail = tail;
  return f;
}

std::optional<ErrorLineFields> read_error_line(std::string_view s) {
  // "dddd/dd/dd dd:dd:dd"
  static constexpr std::string_view kShape = "0000/00/00 00:00:00";
  // The fixed-width time is checked byte by byte, with '0' in the shape standing for a digit; the
  // length check keeps that indexing in range.
  if (s.size() < kShape.size()) return std::nullopt;
  for (std::size_t k = 0; k < kShape.size(); ++k) {
    if (kShape[k] == '0' ? !digit(s[k]) : s[k] != kShape[k]) return std::nullopt;
  }
  Reader r{s, kShape.size()};
  ErrorLineFields f;
  f.time = s.substr(0, kShape.size());
  if (!r.spaces() || !r.lit('[')) return std::nullopt;
  f.level = r.run([](char c) { return c >= 'a' && c <= 'z'; });
  if (f.level.empty() || !r.lit(']') || !r.spaces()) return std::nullopt;
  f.pid = r.run_of(kDigit);
  if (f.pid.empty() || !r.lit('#') || r.run_of(kDigit).empty() || !r.lit(':') || !r.spaces()) return std::nullopt;
  if (!r.lit('*') || r.run_of(kDigit).empty() || !r.spaces()) return std::nullopt;
  // The message may be empty, as .* allows, but a line feed in it fails just as it does in the
  // pattern.
  f.msg = s.substr(r.i);
  if (f.msg.find('\n') != std::string_view::npos) return std::nullopt;
  return f;
}

// A group that took no part in the match reads as an empty view.
std::string_view group(const Captures& c, std::string_view name) {
  return c.name(name).value_or(std::string_view());
}

}  // namespace

std::optional<AccessLineFields> match_access_line(std::string_view text, bool combined) {
  if (text.empty()) return std::nullopt;
  if (is_ascii(text)) return read_access_line(text, combined);
  auto caps = (combined ? combined_pattern() : common_pattern()).captures(text);
  if (!caps) return std::nullopt;
  AccessLineFields f;
  f.ip = group(*caps, "ip");
  f.ident = group(*caps, "ident");
  f.user = group(*caps, "user");
  f.time = group(*caps, "time");
  f.method = group(*caps, "method");
  f.path = group(*caps, "path");
  f.proto = group(*caps, "proto");
  f.status = group(*caps, "status");
  f.bytes = group(*caps, "bytes");
  if (combined) {
    f.referer = group(*caps, "referer");
    f.ua = group(*caps, "ua");
  }
  // tail stays an optional, so an absent tail differs from an empty one, just as in the hand
  // reader.
  f.tail = caps->name("tail");
  return f;
}

std::optional<ErrorLineFields> match_error_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (is_ascii(text)) return read_error_line(text);
  auto caps = nginx_error_pattern().captures(text);
  if (!caps) return std::nullopt;
  return ErrorLineFields{group(*caps, "time"), group(*caps, "level"), group(*caps, "pid"),
                         group(*caps, "msg")};
}

// Only the fifteen listed codes have a reason. Any other status, including a well-formed one such
// as "418", and any text that is not three ASCII digits, gives an empty view.
std::string_view status_reason(std::string_view status) noexcept {
  if (status.size() != 3 || !digit(status[0]) || !digit(status[1]) || !digit(status[2])) return "";
  switch ((status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0')) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

namespace {

// Quotes are removed from each end independently and any number of times, so two leading quotes
// and one trailing quote around a give a.
std::string_view strip_quotes(std::string_view t) noexcept {
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return t;
}

// The text with every occurrence of `what` removed.
std::string remove_all(std::string_view s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, from)) {
    out.append(s.substr(from, at - from));
    from = at + what.size();
  }
  out.append(s.substr(from));
  return out;
}

// "YYYY-MM-DDT": the head of an ISO 8601 date-time.
bool starts_iso_date_time(std::string_view t) noexcept {
  if (t.size() < 11) return false;
  for (std::size_t k = 0; k < 10; ++k) {
    if (k == 4 || k == 7 ? t[k] != '-' : !digit(t[k])) return false;
  }
  return t[10] == 'T';
}

}  // namespace

// An ISO date-time becomes the date, a space and the clock cut before its first '+', '.' or 'Z'.
// For example, "YYYY-MM-DDThh:mm:ss.sssZ" gives "YYYY-MM-DD hh:mm:ss". An offset written with '-'
// is not cut.
std::string compact_time(std::string_view text) {
  const std::string_view t = strip_quotes(unicode::trim(text));
  // Only a text that opens with an ISO date and "T" is read as a date-time; any other text with a
  // "T" in it ("Tue, ...", "... UTC") goes through the offset removal below.
  if (starts_iso_date_time(t)) {
    const std::string_view date = t.substr(0, 10);
    std::string_view clock = t.substr(11);
    clock = clock.substr(0, clock.find_first_of("+.Z"));
    if (!clock.empty()) {
      std::string out;
      out.reserve(date.size() + 1 + clock.size());
      out += date;
      out += ' ';
      out += clock;
      return out;
    }
  }
  // Reached for non-ISO text or an empty clock. Every " +0000", " +0800" and " UTC" is removed, in
  // that order, so "dd/Mon/yyyy:hh:mm:ss +0000" loses its offset while " +0100" would stay.
  return remove_all(remove_all(remove_all(t, " +0000"), " +0800"), " UTC");
}

// When `built` is a prefix of `from`, the result borrows that prefix of `from`; otherwise it takes
// ownership of `built`.
CowStr piece_or_copy(std::string_view from, std::string built) {
  if (from.starts_with(built)) return CowStr::borrowed(from.substr(0, built.size()));
  return CowStr(std::move(built));
}

// The borrow happens when compact_time only cut text off the end, such as a trailing " UTC". The
// ISO form, whose 'T' becomes a space, is always copied.
CowStr compact_time_field(std::string_view text) {
  return piece_or_copy(strip_quotes(unicode::trim(text)), compact_time(text));
}

std::string_view path_from_url(std::string_view text) noexcept {
  const std::string_view t = unicode::trim(text);
  std::string_view rest;
  if (t.starts_with("http://")) {
    rest = t.substr(7);
  } else if (t.starts_with("https://")) {
    rest = t.substr(8);
  } else {
    return t;
  }
  const std::size_t slash = rest.find('/');
  return slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
}

// Joins the white-space words with single spaces, so leading and trailing white space vanish; the
// loop ends at the first empty word.
std::string compact_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(text, pos); !w.empty();
       w = next_white_space_word(text, pos)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Reads seconds, with or without one trailing 's', and returns milliseconds rounded to the nearest
// whole: "0.25s" gives 250 and "1.5" gives 1500. Empty, "-" or unparseable text gives nothing.
// Negative values, NaN and anything that rounds to zero give 0.
std::optional<std::uint64_t> parse_duration_ms(std::string_view text) {
  std::string_view t = strip_quotes(unicode::trim(text));
  if (t.empty() || t == "-") return std::nullopt;
  if (t.back() == 's') t.remove_suffix(1);
  // from_chars reads an optional "-", digits, fraction, exponent, "inf", "infinity" and "nan";
  // a leading "+" is allowed as well, once.
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    // from_chars accepts a leading '-', so a second sign after the removed '+' would slip through:
    // "+-1" is refused here.
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  double value = 0;
  const char* end = t.data() + t.size();
  const auto res = std::from_chars(t.data(), end, value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Out of the double range: a huge magnitude saturates, a tiny one reads as zero.
    const bool tiny = t.find_first_of("eE") != std::string_view::npos &&
                      t.substr(t.find_first_of("eE") + 1).starts_with('-');
    // For example, "1e400" saturates to the maximum, while "1e-400" and "-1e400" give 0. Text with
    // characters after the number is still refused.
    if (res.ptr != end) return std::nullopt;
    if (tiny || t.front() == '-') return 0;
    return std::numeric_limits<std::uint64_t>::max();
  }
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  const double ms = std::round(value * 1000.0);
  if (std::isnan(ms) || ms <= 0) return 0;
  // This constant is 2^64. Anything at or above it, including the infinity read from "inf",
  // saturates; anything below converts exactly, since it is already rounded.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Only the upper-case escapes %20, %2F, %3A, %3F and %3D are decoded; lower-case or other escapes
// stay as written, and every '+' becomes a space. For example, "a%2Fb+c" gives "a/b c".
std::string compact_w3c_text(std::string_view text) {
  // One pass does what replacing the five escapes one after the other and then every "+" does:
  // no replacement yields a "%" or a hexadecimal digit, so none can form a new escape.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both code characters must exist, so a '%' in the last two bytes is copied as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const std::string_view code = text.substr(i + 1, 2);
      char decoded = '\0';
      if (code == "20") decoded = ' ';
      if (code == "2F") decoded = '/';
      if (code == "3A") decoded = ':';
      if (code == "3F") decoded = '?';
      if (code == "3D") decoded = '=';
      if (decoded != '\0') {
        out += decoded;
        i += 2;
        continue;
      }
    }
    out += c == '+' ? ' ' : c;
  }
  return out;
}

// A quote switches quoting on or off anywhere in a field, a doubled quote inside quotes gives one
// literal quote, and only commas outside quotes split. Each field is trimmed, quoted spaces
// included. An empty line gives one empty field, a trailing comma adds an empty last field, and an
// unclosed quote runs to the end of the line.
std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == ',' && !quoted) {
      out.emplace_back(unicode::trim(field));
      field.clear();
    } else {
      field += c;
    }
  }
  out.emplace_back(unicode::trim(field));
  return out;
}

}  // namespace vantrel::plugins::web_log
