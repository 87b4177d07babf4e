#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/tracing/diagnostics.hpp"
#include "core/text_slicer/text_slicer.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/byte_search.hpp"
#include "core/utils/cpu_features.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

// The tables below are built from constant patterns and cannot fail; should one ever be edited
// into an invalid pattern, the failure names the table.
template <typename Build>
auto build_table(std::string_view code, Build&& build) {
  try {
    return build();
  } catch (const std::exception& e) {
    throw std::logic_error(std::string(code) + ": " + e.what());
  }
}

const Regex& MACRO_RE() {
  static const Regex re = build_table("E_TEXT_SLICER_REGEX_MACRO_COMPILE", [] {
    return Regex(
        R"((-[DIULfWom][\w\.\-\+=]+|-std=\w+|-O[0-9z]+|-Wall|-Wextra|-fPIC|-fomit-frame-pointer|-pipe))");
  });
  return re;
}

const Regex& COMPILE_CMD_RE() {
  static const Regex re = build_table("E_TEXT_SLICER_REGEX_COMPILE_CMD_COMPILE", [] {
    return Regex(
        R"(^(?:\[[\d\-:TZ]+\]\s*)?([\w\-\./]+(?:gcc|g\+\+|clang|ld)(?:\s*[\w\-\./]+)*)\s+.*?\s+-c\s+.*?\s+-o\s+(\S+))");
  });
  return re;
}

const AhoCorasick& XML_PATTERN_AC() {
  static const AhoCorasick ac = build_table("E_TEXT_SLICER_AC_XML_PATTERN_BUILD", [] {
    return AhoCorasick({"#{", "${", "/>", "=\"${", "=\"#{", "='${", "='#{"});
  });
  return ac;
}

const AhoCorasick& HTML_ENTITY_AC() {
  static const AhoCorasick ac = build_table("E_TEXT_SLICER_AC_HTML_ENTITY_BUILD", [] {
    return AhoCorasick({"&nbsp;",  "&lt;",     "&gt;",    "&amp;",    "&quot;",  "&apos;",  "&copy;",
                        "&reg;",   "&trade;",  "&mdash;", "&ndash;",  "&lsquo;", "&rsquo;", "&ldquo;",
                        "&rdquo;", "&hellip;", "&bull;",  "&middot;", "&#",      "&#x",     "&#X"});
  });
  return ac;
}

bool has_byte(std::string_view text, char c) noexcept {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

// Every match of `re` in `text`, leftmost first and non-overlapping, as owned strings.
std::vector<std::string> collect_matches(const Regex& re, std::string_view text) {
  std::vector<std::string> out;
  auto it = re.find_iter(text);
  while (auto m = it.next()) out.emplace_back(m->text);
  return out;
}

// Whether anything but white space is there; trimming from the start alone settles it, and a
// line that opens with an ASCII byte outside white space (the most lines) needs no trimming.
bool has_content(std::string_view text) noexcept {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80 && first != ' ' && (first < '\t' || first > '\r')) return true;
  return !unicode::trim_start(text).empty();
}

// ASCII letters, digits and "_": what \w matches among ASCII bytes.
constexpr bool is_ascii_word(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "DIULfWom": the letters after which "-" and the letter take a value of [\w.+=-].
constexpr bool takes_value_after_letter(char c) noexcept {
  switch (c) {
    case 'D': case 'I': case 'U': case 'L': case 'f': case 'W': case 'o': case 'm':
      return true;
    default:
      return false;
  }
}

// The first "-" in `s` at or after `from`, or npos; flags stand a few bytes apart.
std::size_t find_dash(std::string_view s, std::size_t from) noexcept {
  if (from >= s.size()) return std::string_view::npos;
  const char* dash = memchr_short(s.data() + from, s.size() - from, '-');
  return dash == nullptr ? std::string_view::npos : static_cast<std::size_t>(dash - s.data());
}

// The end of the MACRO_RE match that starts at t[i] == '-', or i when none starts there. The
// alternatives in their order: "-" and one of "DIULfWom" with one or more of [\w.+=-] (greedy;
// "-Wall", "-Wextra", "-fPIC" and "-fomit-frame-pointer" are its cases), "-std=" with word
// bytes, "-O" with digits or "z", "-pipe". Where a run of the word class it read stops at a
// byte beyond ASCII, the pattern, whose \w takes in letters beyond ASCII, may read on or match
// where this does not: `beyond_ascii` is then set, and the answer is not the pattern's.
// The byte classes the flag runs read, one bit each, by byte: a look-up per byte of a flag's
// value instead of a chain of range tests. No byte beyond ASCII is in either class.
constexpr std::uint8_t kWordClass = 1;   // \w among ASCII bytes
constexpr std::uint8_t kValueClass = 2;  // [\w.+=-] among ASCII bytes
constexpr std::array<std::uint8_t, 256> kFlagByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 0x80; ++c) {
    const bool word = is_ascii_word(static_cast<char>(c));
    const bool value = word || c == '.' || c == '-' || c == '+' || c == '=';
    classes[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>((word ? kWordClass : 0) | (value ? kValueClass : 0));
  }
  return classes;
}();

// Inlined where it is read: it runs for every flag of every compile line, short runs each,
// and a call took about a quarter of its time.
[[gnu::always_inline]] inline std::size_t macro_end_ascii(std::string_view t, std::size_t i, bool& beyond_ascii) noexcept {
  const std::size_t n = t.size();
  auto run = [&](std::size_t from, auto&& in_class) {
    while (from < n && in_class(t[from])) ++from;
    if (from < n && static_cast<unsigned char>(t[from]) >= 0x80) beyond_ascii = true;
    return from;
  };
  const auto in = [](std::uint8_t mask) {
    return [mask](char c) { return (kFlagByteClasses[static_cast<unsigned char>(c)] & mask) != 0; };
  };
  if (i + 1 < n && takes_value_after_letter(t[i + 1])) {
    const std::size_t end = run(i + 2, in(kValueClass));
    if (end > i + 2) return end;
  }
  if (t.substr(i).starts_with("-std=")) {
    const std::size_t end = run(i + 5, in(kWordClass));
    if (end > i + 5) return end;
  }
  if (t.substr(i).starts_with("-O")) {
    const std::size_t end = run(i + 2, [](char c) { return (c >= '0' && c <= '9') || c == 'z'; });
    if (end > i + 2) return end;
  }
  if (t.substr(i).starts_with("-pipe")) return i + 5;
  return i;
}

// pytest draws its rules and test headers at the terminal's width; a longer line is neither.
constexpr std::size_t kMaxRuleLine = 512;

// The words inside a rule of three `rule` bytes or more on each side, a blank between rule and
// words ("==== FAILURES ====", "____ test_load[beta] ____"); empty when the line is no such rule.
// pytest's "_ _ _ _" between two frames of one report is none.
std::string_view words_in_rule(std::string_view line, char rule) noexcept {
  if (line.size() > kMaxRuleLine) return {};
  const std::string_view t = unicode::trim(line);
  const std::size_t open = t.find_first_not_of(rule);
  if (open == std::string_view::npos || open < 3) return {};
  const std::size_t close = t.find_last_not_of(rule);
  if (t.size() - 1 - close < 3 || close - open < 2 || t[open] != ' ' || t[close] != ' ') return {};
  return unicode::trim(t.substr(open, close - open + 1));
}

void add_saturating(std::uint64_t& total, std::uint64_t n) noexcept {
  total = (total > UINT64_MAX - n) ? UINT64_MAX : total + n;
}

// The outcomes of a paragraph step, as the profile names them.
constexpr std::array<std::string_view, obs::ProfileCounters::kMaxNames> kParagraphSteps = {
    "slice_paragraph_push_time", "slice_paragraph_flush_time", "slice_paragraph_flush_empty_time",
    "slice_paragraph_empty_time"};
enum ParagraphStep : std::size_t { kPushStep, kFlushStep, kFlushEmptyStep, kEmptyStep };

// Bytes a paragraph step must handle before it is timed: below this it takes microseconds.
constexpr std::size_t kTimedStepBytes = std::size_t{64} << 10;

// Times one paragraph step; the caller names the outcome once it is known. The profile keeps
// whole milliseconds, which a step over a few KiB never reaches: such a step is counted with no
// time and reads no clock, since two clock reads cost more than the step itself on most lines.
class ParagraphTimer {
 public:
  // `bytes`: what the step reads at most; `small`, asked only where that is a lot, whether it
  // reads much less after all.
  template <typename Small>
  ParagraphTimer(std::size_t bytes, Small&& small) {
    if (bytes >= kTimedStepBytes) [[unlikely]] {
      if (!small()) start_ = std::chrono::steady_clock::now();
    }
  }
  // `step` is the outcome's index among kParagraphSteps, whose counts `counts` keeps.
  void record(std::size_t step, obs::ProfileCounters& counts) const {
    if (!start_) {
      counts.count(step);
      return;
    }
    const auto elapsed = std::chrono::steady_clock::now() - *start_;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    obs::record_profile(kParagraphSteps[step], static_cast<unsigned __int128>(ms < 0 ? 0 : ms));
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace

namespace {

// Whether `c`, after a "-", can open a compiler flag: "-D", "-I", "-U", "-L", "-f", "-W", "-o",
// "-m", "-std=", "-O", "-pipe". Every flag starts so, in either reading of a line, and most
// dashes (a word with a hyphen, a diffstat's bar) have none of these after them.
constexpr bool opens_flag(char c) noexcept {
  switch (c) {
    case 'D': case 'I': case 'U': case 'L': case 'f': case 'W': case 'o': case 'm': case 's': case 'O': case 'p':
      return true;
    default:
      return false;
  }
}

#if defined(__x86_64__)
// As the pass of sixteen in next_flag_dash, thirty-two places at a time, from `at` while a block
// and the byte after it fit; `at` is left where the blocks stop. Written out, not in helpers: a
// helper passing a 256-bit vector would need AVX2 on its own.
__attribute__((target("avx2"))) std::size_t next_flag_dash_32(const char* p, std::size_t n, std::size_t& at) noexcept {
  const __m256i want_dash = _mm256_set1_epi8('-');
  for (; at + 33 <= n; at += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, want_dash)));
    if (m == 0) continue;
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
    const __m256i shifted = _mm256_add_epi8(_mm256_or_si256(v1, _mm256_set1_epi8(0x20)),
                                            _mm256_set1_epi8(static_cast<char>(128 - 'a')));
    m &= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(26 - 128), shifted)));
    for (; m != 0; m &= m - 1) {
      const std::size_t dash = at + static_cast<std::size_t>(std::countr_zero(m));
      if (opens_flag(p[dash + 1])) return dash;
    }
  }
  return std::string_view::npos;
}
#endif

// The first "-" at or after `from` that a flag opener follows, or npos.
std::size_t next_flag_dash(std::string_view text, std::size_t from) noexcept {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t at = from;
#if defined(__x86_64__)
  if (at + 33 <= n && cpu_has_avx2()) {
    if (const std::size_t dash = next_flag_dash_32(p, n, at); dash != std::string_view::npos) return dash;
  }
#endif
#if defined(__SSE2__)
  // Sixteen places at a time, each with the byte after it: a search for each dash in turn paid
  // a call per dash, and most dashes of a slice (a date's, a host name's, a UUID's, a diffstat's
  // bar) stand before a digit, a blank or another dash. Only a dash before a letter is looked
  // at, as in trigger_bytes.
  for (; at + 17 <= n; at += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, _mm_set1_epi8('-'))));
    if (m == 0) continue;
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    const __m128i shifted =
        _mm_add_epi8(_mm_or_si128(v1, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(128 - 'a')));
    m &= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(26 - 128))));
    for (; m != 0; m &= m - 1) {
      const std::size_t dash = at + static_cast<std::size_t>(std::countr_zero(m));
      if (opens_flag(p[dash + 1])) return dash;
    }
  }
#endif
  // The last places, and a dash as the last byte, which nothing follows.
  for (; at + 1 < n; ++at) {
    if (p[at] == '-' && opens_flag(p[at + 1])) return at;
  }
  return std::string_view::npos;
}

// The bytes from `i` on, one at a time; the reference for the wide pass below.
void scan_trigger_bytes(std::string_view t, std::size_t i, TriggerBytes& b) noexcept {
  const std::size_t n = t.size();
  for (; i < n; ++i) {
    if (t[i] == '-' && i + 1 < n) {
      b.flag_dash |= opens_flag(t[i + 1]);
      b.dash_c |= t[i + 1] == 'c';
      b.dash_o |= t[i + 1] == 'o';
    }
  }
}

#if defined(__x86_64__)
// As the sixteen-byte pass below, thirty-two positions at a time; the same tests on twice the
// positions, so the same answers. Needs t.size() >= 34 (a block and the two bytes after it, as
// the pass of sixteen lays its blocks).
__attribute__((target("avx2"))) void scan_trigger_blocks_32(std::string_view t, TriggerBytes& b) noexcept {
  const std::size_t n = t.size();
  const char* p = t.data();
  // Written out, not in helpers: a helper passing a 256-bit vector would need AVX2 on its own.
  const __m256i want_dash = _mm256_set1_epi8('-');
  const __m256i want_c = _mm256_set1_epi8('c');
  const __m256i want_o = _mm256_set1_epi8('o');
  __m256i dash_c = _mm256_setzero_si256();
  __m256i dash_o = _mm256_setzero_si256();
  for (std::size_t at = 0;; at += 32) {
    const bool last = at + 34 >= n;
    if (last) at = n - 34;
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i dashes = _mm256_cmpeq_epi8(v0, want_dash);
    if (auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(dashes)); m != 0) {
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
      dash_c = _mm256_or_si256(dash_c, _mm256_and_si256(dashes, _mm256_cmpeq_epi8(v1, want_c)));
      dash_o = _mm256_or_si256(dash_o, _mm256_and_si256(dashes, _mm256_cmpeq_epi8(v1, want_o)));
      if (!b.flag_dash) {
        const __m256i shifted = _mm256_add_epi8(_mm256_or_si256(v1, _mm256_set1_epi8(0x20)),
                                                _mm256_set1_epi8(static_cast<char>(128 - 'a')));
        m &= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(26 - 128), shifted)));
        for (; m != 0; m &= m - 1) {
          if (opens_flag(p[at + 1 + static_cast<unsigned>(__builtin_ctz(m))])) {
            b.flag_dash = true;
            break;
          }
        }
      }
      // Every answer is a presence: once all three are there the rest of the text can add
      // nothing. A build log's slice opens with a compile line that holds the three, and the
      // rest of it is left unread.
      if (b.flag_dash && !_mm256_testz_si256(dash_c, dash_c) && !_mm256_testz_si256(dash_o, dash_o)) break;
    }
    if (last) break;
  }
  b.dash_c = b.dash_c || _mm256_movemask_epi8(dash_c) != 0;
  b.dash_o = b.dash_o || _mm256_movemask_epi8(dash_o) != 0;
}

#endif

}  // namespace

TriggerBytes trigger_bytes(std::string_view t, TriggerScan scan) noexcept {
  TriggerBytes b;
  std::size_t i = 0;
#if defined(__x86_64__)
  if (scan == TriggerScan::Widest && t.size() >= 34 && cpu_has_avx2()) {
    scan_trigger_blocks_32(t, b);
    scan_trigger_bytes(t, t.size() - 2, b);
    return b;
  }
#endif
#if defined(__SSE2__)
  // Sixteen positions at a time, each with the byte after it (a block is taken where 18 bytes
  // are left, as it was when two bytes after it were read).
  // The last block is laid over the end, overlapping positions already read (every answer is a
  // presence, so reading a position twice changes none); the scalar pass takes the last two.
  const std::size_t n = t.size();
  if (scan != TriggerScan::Bytes && n >= 18) {
    const char* p = t.data();
    auto load = [p](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
    auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    __m128i dash_c = _mm_setzero_si128();
    __m128i dash_o = _mm_setzero_si128();
    for (std::size_t at = 0;; at += 16) {
      const bool last = at + 18 >= n;
      if (last) at = n - 18;
      const __m128i dashes = eq(load(at), '-');
      if (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(dashes)); m != 0) {
        const __m128i v1 = load(at + 1);
        dash_c = _mm_or_si128(dash_c, _mm_and_si128(dashes, eq(v1, 'c')));
        dash_o = _mm_or_si128(dash_o, _mm_and_si128(dashes, eq(v1, 'o')));
        if (!b.flag_dash) {
          // Only a dash before a letter is looked at: every flag opener is one, and most dashes
          // (a diffstat's bar, a rule of dashes) stand before another dash or a blank.
          // A letter of either case: folded to lower case, in 'a'..'z' (a signed compare after
          // shifting the range to the bottom of the signed bytes).
          const __m128i shifted = _mm_add_epi8(_mm_or_si128(v1, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(128 - 'a')));
          m &= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(shifted, _mm_set1_epi8(26 - 128))));
          for (; m != 0; m &= m - 1) {
            if (opens_flag(p[at + 1 + static_cast<unsigned>(__builtin_ctz(m))])) {
              b.flag_dash = true;
              break;
            }
          }
        }
        // As the pass of thirty-two: with all three there the rest can add nothing.
        if (b.flag_dash && _mm_movemask_epi8(dash_c) != 0 && _mm_movemask_epi8(dash_o) != 0) break;
      }
      if (last) break;
    }
    b.dash_c = _mm_movemask_epi8(dash_c) != 0;
    b.dash_o = _mm_movemask_epi8(dash_o) != 0;
    i = n - 2;
  }
#endif
  scan_trigger_bytes(t, i, b);
  return b;
}

namespace {

// Whether a byte of `line` is beyond ASCII. Nearly every line read here is ASCII and so read to
// its end; the high bits are gathered sixteen bytes at a time instead of tested one by one.
bool has_high_byte(std::string_view line) noexcept {
  const char* p = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    // The last sixteen bytes at once, overlapping bytes already read (a byte read twice changes
    // no answer), where the rest after the whole blocks was read a byte at a time.
    __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    for (; i + 16 <= n; i += 16) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    return _mm_movemask_epi8(any) != 0;
  }
#endif
  unsigned char rest = 0;
  for (; i < n; ++i) rest |= static_cast<unsigned char>(p[i]);
  return rest >= 0x80;
}

}  // namespace

namespace {

// Calls `read(i)` at the dash `first` and then at each first dash at or after the place the last
// call returned, in order: what repeated dash searches from each returned place visit. The
// line's dashes are gathered sixteen bytes at a time, not searched for again after each flag of
// a long compile line; the dashes inside a flag ("-fno-common") are passed over.
template <typename Read>
void for_each_flag_start(std::string_view line, std::size_t first, Read&& read) {
  const char* const p = line.data();
  const std::size_t n = line.size();
  std::size_t next = first;  // no dash before this is read
  std::size_t block = first;
#if defined(__SSE2__)
  const __m128i dash = _mm_set1_epi8('-');
  auto dashes_at = [&](std::size_t from) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)), dash)));
  };
  for (; block + 16 <= n; block += 16) {
    for (auto m = dashes_at(block); m != 0; m &= m - 1) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(m));
      if (at >= next) next = read(at);
    }
  }
  if (block < n && n >= 16) {
    // The bytes after the whole blocks: the block that ends with the line, its places before
    // `block` (read already) masked off.
    const std::size_t last = n - 16;
    for (auto m = dashes_at(last) & (0xFFFFu << (block - last)); m != 0; m &= m - 1) {
      const std::size_t at = last + static_cast<std::size_t>(std::countr_zero(m));
      if (at >= next) next = read(at);
    }
    block = n;
  }
#endif
  for (; block < n; ++block) {
    if (p[block] == '-' && block >= next) next = read(block);
  }
}

// Calls `f` with each compiler flag of the text, in order, as a view of the text: the flags of a
// slice go to the dictionary one by one, so none of them needs a copy of its own.
template <typename F>
void for_each_compiler_flag(std::string_view text, F&& f) {
  // No flag reaches past its line (none of its bytes is a line end), so each line is read on its
  // own: ASCII lines by hand, in one pass instead of a pattern search per flag of a long compile
  // line. Beyond ASCII \w takes in letters too, and the pattern decides, on that line alone: a
  // single name with an accent no longer sends a whole paragraph through the pattern. Only the
  // lines with a flag's opening dash are read at all; on such a line the dashes before the first
  // of them open nothing, so the reading starts there.
  // `floor`: where the line after the last one read starts; no line start lies between it and
  // the next dash but the last line feed there, looked for from the dash back, many bytes a step.
  std::size_t floor = 0;
  for (std::size_t dash = next_flag_dash(text, 0); dash != std::string_view::npos;) {
    const std::size_t start = line_start_back_to(text, floor, dash);
    const std::size_t nl = text.find('\n', dash);
    const std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(start, stop - start);
    const std::size_t first = dash - start;
    dash = nl == std::string_view::npos ? std::string_view::npos : next_flag_dash(text, nl + 1);
    floor = nl + 1;
    if (has_high_byte(line)) {
      // Read by hand all the same where no run of the word class meets a byte beyond ASCII:
      // there the pattern reads only ASCII bytes, as the hand does. The flags are handed on once
      // the whole line is read, so a line the pattern must read hands on nothing twice.
      std::vector<std::string_view> flags;
      bool beyond_ascii = false;
      for (std::size_t i = first; i != std::string_view::npos && !beyond_ascii;) {
        const std::size_t end = macro_end_ascii(line, i, beyond_ascii);
        if (end > i) flags.push_back(line.substr(i, end - i));
        i = find_dash(line, end > i ? end : i + 1);
      }
      if (!beyond_ascii) {
        for (const std::string_view flag : flags) f(flag);
        continue;
      }
      auto it = MACRO_RE().find_iter(line);
      while (auto m = it.next()) f(std::string_view(m->text));
      continue;
    }
    bool beyond_ascii = false;  // never set on an ASCII line
    for_each_flag_start(line, first, [&](std::size_t i) {
      // Most dashes of a compile line stand inside its paths and names ("-journal/"): with no
      // flag opener after it a dash opens nothing (macro_end_ascii would hand i back), and the
      // reading goes on after it at once.
      if (i + 1 >= line.size() || !opens_flag(line[i + 1])) return i + 1;
      const std::size_t end = macro_end_ascii(line, i, beyond_ascii);
      if (end > i) f(line.substr(i, end - i));
      return end > i ? end : i + 1;
    });
  }
}

}  // namespace

std::vector<std::string> compiler_flags_in(std::string_view text) {
  std::vector<std::string> out;
  for_each_compiler_flag(text, [&](std::string_view flag) { out.emplace_back(flag); });
  return out;
}

std::uint64_t RegisteredFlags::key_of(std::string_view flag) noexcept {
  // Flags of one build differ mostly at their ends ("-DMODULE_A=1", "-DMODULE_B=1").
  std::uint64_t tail;
  std::memcpy(&tail, flag.data() + flag.size() - sizeof tail, sizeof tail);
  return tail ^ (static_cast<std::uint64_t>(flag.size()) << 56);
}

bool RegisteredFlags::holds(std::string_view flag, const DictionaryManager* manager) noexcept {
  if (manager != manager_ || manager == nullptr) {
    manager_ = manager;
    keys_.fill(0);
    for (std::string& f : flags_) f.clear();
    return false;
  }
  if (flag.size() < sizeof(std::uint64_t) || flag.size() > kMaxFlagBytes) return false;
  const std::uint64_t key = key_of(flag);
  const std::size_t slot = slot_of(key);
  return keys_[slot] == key && flags_[slot] == flag;
}

void RegisteredFlags::note(std::string_view flag) {
  if (flag.size() < sizeof(std::uint64_t) || flag.size() > kMaxFlagBytes) return;
  const std::uint64_t key = key_of(flag);
  const std::size_t slot = slot_of(key);
  keys_[slot] = key;
  flags_[slot].assign(flag);
}

SpecialContentFlags detect_and_add_special_content(std::string_view text,
                                                   const std::shared_ptr<DictionaryManager>& manager) {
  RegisteredFlags registered;
  return detect_and_add_special_content(text, manager, registered);
}

SpecialContentFlags detect_and_add_special_content(std::string_view text,
                                                   const std::shared_ptr<DictionaryManager>& manager,
                                                   RegisteredFlags& registered) {
  SpecialContentFlags flags;
  if (!manager) return flags;
  const TriggerBytes bytes = trigger_bytes(text);

  // Every compiler flag, and the " -o " the command pattern needs, opens with a dash before a
  // flag opener: without one neither can be found.
  if (bytes.flag_dash) {
    // Registered as they are found, in the order add_macros would take them, each long flag
    // that `registered` does not hold (the manager has those, and would do nothing with them).
    for_each_compiler_flag(text, [&](std::string_view flag) {
      flags.has_macros = true;
      if (flag.size() <= DictionaryManager::kMaxLiteralMacroBytes) return;  // stays literal
      if (registered.holds(flag, manager.get())) return;
      manager->register_macro(flag);
      registered.note(flag);
    });
    // The pattern needs " -c " and " -o " literally; without them it cannot match. Where it
    // matches at all, its first match is found, so the matches answer whether it does.
    if (bytes.dash_c && bytes.dash_o) {
      if (std::vector<std::string> commands = collect_matches(COMPILE_CMD_RE(), text); !commands.empty()) {
        manager->add_compile_commands(std::move(commands));
        flags.has_compile_command = true;
      }
    }
  }
  return flags;
}

std::array<std::string_view, obs::ProfileCounters::kMaxNames> TextSlicer::paragraph_step_names() noexcept {
  return kParagraphSteps;
}

TextSlicer::TextSlicer(bool suppress_newline_slices, std::uint8_t slicing_mode,
                       std::shared_ptr<DictionaryManager> dict_manager)
    : dict_manager_(std::move(dict_manager)),
      suppress_newline_slices_(suppress_newline_slices),
      slicing_mode_(slicing_mode) {
  paragraph_buffer_.reserve(kParagraphBufferCapacity);
}

TextSlicer::TextSlicer(TextSlicer&& other) noexcept
    : paragraph_start_line_(std::exchange(other.paragraph_start_line_, std::nullopt)),
      paragraph_byte_offset_(std::exchange(other.paragraph_byte_offset_, std::nullopt)),
      paragraph_buffer_(std::move(other.paragraph_buffer_)),
      paragraph_view_(std::exchange(other.paragraph_view_, std::string_view())),
      backing_(std::exchange(other.backing_, std::string_view())),
      next_slice_id_(other.next_slice_id_),
      paragraph_line_count_(std::exchange(other.paragraph_line_count_, 0)),
      paragraph_byte_count_(std::exchange(other.paragraph_byte_count_, 0)),
      dict_manager_(std::move(other.dict_manager_)),
      suppress_newline_slices_(other.suppress_newline_slices_),
      slicing_mode_(other.slicing_mode_),
      in_hunk_(std::exchange(other.in_hunk_, false)),
      last_line_content_(std::exchange(other.last_line_content_, false)),
      test_report_(std::exchange(other.test_report_, TestReport::None)),
      registered_flags_(std::move(other.registered_flags_)) {
  other.paragraph_buffer_.clear();
  other.registered_flags_.forget();
}

TextSlicer& TextSlicer::operator=(TextSlicer&& other) noexcept {
  if (this == &other) return *this;
  paragraph_start_line_ = std::exchange(other.paragraph_start_line_, std::nullopt);
  paragraph_byte_offset_ = std::exchange(other.paragraph_byte_offset_, std::nullopt);
  paragraph_buffer_ = std::move(other.paragraph_buffer_);
  other.paragraph_buffer_.clear();
  paragraph_view_ = std::exchange(other.paragraph_view_, std::string_view());
  backing_ = std::exchange(other.backing_, std::string_view());
  next_slice_id_ = other.next_slice_id_;
  paragraph_line_count_ = std::exchange(other.paragraph_line_count_, 0);
  paragraph_byte_count_ = std::exchange(other.paragraph_byte_count_, 0);
  dict_manager_ = std::move(other.dict_manager_);
  suppress_newline_slices_ = other.suppress_newline_slices_;
  slicing_mode_ = other.slicing_mode_;
  in_hunk_ = std::exchange(other.in_hunk_, false);
  last_line_content_ = std::exchange(other.last_line_content_, false);
  test_report_ = std::exchange(other.test_report_, TestReport::None);
  registered_flags_ = std::move(other.registered_flags_);
  other.registered_flags_.forget();
  return *this;
}

TextSlicer TextSlicer::with_dict_manager(bool suppress_newline_slices, std::uint8_t slicing_mode,
                                         std::shared_ptr<DictionaryManager> dict_manager) {
  obs::ScopeProbe probe("text_slicer", "with_dict_manager");
  return TextSlicer(suppress_newline_slices, slicing_mode, std::move(dict_manager));
}

Slice TextSlicer::line_slice(const SliceInput& input, SliceType type) {
  Slice s;
  s.slice_id = take_slice_id();
  detect_and_add_special_content(input.text.view(), dict_manager_, registered_flags_);
  s.text = input.text;  // a borrowed line stays borrowed: no copy of the reader's bytes
  s.byte_offset = input.byte_offset;
  s.start_line = input.line_number;
  s.end_line = input.line_number;
  s.source = input.source;
  s.slice_type = type;
  return s;
}

bool TextSlicer::note_line(std::string_view line) noexcept {
  // A unified diff writes the empty lines of the source as context lines of one blank: cut
  // there, a hunk would fall into pieces that no longer read as a diff.
  if (has_content(line)) {
    const char c = line[0];
    in_hunk_ = line.starts_with("@@ -") || (in_hunk_ && (c == ' ' || c == '+' || c == '-' || c == '\\'));
    last_line_content_ = true;
    if (c == '=' || c == '_') note_test_report(line);
  } else {
    in_hunk_ = last_line_content_ = in_hunk_ && line.starts_with(' ');
    // pytest parts the frames of one test's report, its locals and the blank lines of the
    // source it quotes (a docstring's) by blank lines: cut there, the excerpts would go to
    // plugins that read them as prose or code, away from the report they belong to.
    if (test_report_ == TestReport::InTest && !paragraph_empty()) last_line_content_ = true;
  }
  return last_line_content_;
}

void TextSlicer::note_test_report(std::string_view line) noexcept {
  if (line[0] == '=') {
    const std::string_view words = words_in_rule(line, '=');
    if (words.empty()) return;
    // Any other rule ("short test summary info", "warnings summary", the closing counts) ends
    // the report.
    test_report_ = words == "FAILURES" || words == "ERRORS" ? TestReport::Opened : TestReport::None;
  } else if (test_report_ != TestReport::None && !words_in_rule(line, '_').empty()) {
    // A test's header opens its report, which runs to the next header or rule.
    test_report_ = TestReport::InTest;
  }
}

void TextSlicer::push_slices_by_mode(const SliceInput& input, std::vector<Slice>& out) {
  const bool line_has_content = note_line(input.text.view());
  if (slicing_mode_ == kSlicingPerLine) {
    out.push_back(line_slice(input, SliceType::Line));
    return;
  }
  const bool buffer_was_empty = paragraph_empty();

  if (slicing_mode_ != kSlicingParagraph) {
    // A tag or indentation slice goes out at once; the paragraph collected before it must go
    // out first, or the restored text would have its lines out of order.
    auto emit_in_order = [&](Slice&& slice) {
      for (auto& pending : flush()) {
        pending.source = input.source;
        out.push_back(std::move(pending));
      }
      out.push_back(std::move(slice));
    };
    if (auto tagged = slice_by_tags(input)) {
      emit_in_order(std::move(*tagged));
      return;
    }
    if (auto indented = slice_by_indent(input)) {
      emit_in_order(std::move(*indented));
      return;
    }
  }
  // Made where it is declared: an empty optional of a slice would be cleared byte by byte first.
  std::optional<Slice> paragraph = paragraph_step(input, line_has_content);
  if (!paragraph) return;
  if (line_has_content) {
    // A paragraph that reached one of its limits with this line.
    out.push_back(std::move(*paragraph));
    return;
  }
  if (buffer_was_empty) {
    // A blank line between blank lines: its own slice is replaced by a line feed (or nothing).
    if (!suppress_newline_slices_) out.push_back(slice_explicit_newlines(input, 1));
    return;
  }
  out.push_back(std::move(*paragraph));
  if (!suppress_newline_slices_) out.push_back(slice_explicit_newlines(input, 2));
}

std::vector<Slice> TextSlicer::flush() {
  in_hunk_ = false;
  test_report_ = TestReport::None;
  std::vector<Slice> out;
  if (paragraph_empty()) return out;
  const std::uint64_t end_line = paragraph_start_line_.value_or(0) + paragraph_line_count_ - 1;
  if (auto s = flush_paragraph_buffer(end_line, nullptr)) out.push_back(std::move(*s));
  return out;
}

std::optional<Slice> TextSlicer::slice_paragraph(const SliceInput& input) {
  return paragraph_step(input, note_line(input.text.view()));
}

std::optional<Slice> TextSlicer::paragraph_step(const SliceInput& input, bool content) {
  const std::string_view text = input.text.view();
  // A step reads the line and, when it flushes or may copy it, the whole paragraph.
  const ParagraphTimer timer(text.size() + paragraph_buffer().size(), [&] {
    return text.size() < kTimedStepBytes && only_lengthens_view(text, content);
  });
  if (content) {
    if (!paragraph_empty()) {
      add_saturating(paragraph_byte_count_, 1);
    } else {
      paragraph_start_line_ = input.line_number;
      paragraph_byte_offset_ = input.byte_offset;
    }
    append_paragraph_line(input);
    ++paragraph_line_count_;
    add_saturating(paragraph_byte_count_, text.size());
    if (paragraph_line_count_ >= kParagraphMaxLines || paragraph_byte_count_ >= kParagraphMaxBytes) {
      auto s = flush_paragraph_buffer(input.line_number, input.source);
      timer.record(kFlushStep, step_counts_);
      return s;
    }
    timer.record(kPushStep, step_counts_);
    return std::nullopt;
  }
  if (!paragraph_empty()) {
    const std::uint64_t end_line = input.line_number == 0 ? 0 : input.line_number - 1;
    auto s = flush_paragraph_buffer(end_line, input.source);
    timer.record(kFlushEmptyStep, step_counts_);
    return s;
  }
  Slice s = line_slice(input, SliceType::Line);
  timer.record(kEmptyStep, step_counts_);
  return s;
}

// Out of line: inlined, it held registers on every step, where it is seldom asked.
[[gnu::noinline]] bool TextSlicer::only_lengthens_view(std::string_view text, bool content) const noexcept {
  // A line that continues a paragraph viewed in the backing text, short of its limits, only
  // lengthens the view. Timed as a step over the whole paragraph, every line of a long one
  // (lines of JSON, of an access log) read the clock twice.
  if (!content || paragraph_view_.data() == nullptr ||
      text.data() != paragraph_view_.data() + paragraph_view_.size() + 1) {
    return false;
  }
  std::uint64_t bytes = paragraph_byte_count_;
  add_saturating(bytes, 1);
  add_saturating(bytes, text.size());
  return paragraph_line_count_ + 1 < kParagraphMaxLines && bytes < kParagraphMaxBytes;
}

void TextSlicer::set_backing_text(std::string_view text) {
  if (text.data() == backing_.data() && text.size() == backing_.size()) return;
  own_paragraph();
  backing_ = text;
}

void TextSlicer::release_backing_text() noexcept {
  try {
    set_backing_text(std::string_view());
  } catch (...) {
    paragraph_view_ = std::string_view();
    backing_ = std::string_view();
  }
}

void TextSlicer::own_paragraph() {
  if (paragraph_view_.data() == nullptr) return;
  paragraph_buffer_.assign(paragraph_view_);
  paragraph_view_ = std::string_view();
}

void TextSlicer::append_paragraph_line(const SliceInput& input) {
  const std::string_view text = input.text.view();
  // Only a borrowed line that lies wholly in the backing text may be viewed: any other may be
  // gone by the time the paragraph is flushed.
  const std::less<const char*> before;
  const bool in_backing = !input.text.is_owned() && !backing_.empty() && !before(text.data(), backing_.data()) &&
                          !before(backing_.data() + backing_.size(), text.data() + text.size());
  if (in_backing) {
    if (paragraph_empty()) {
      if (!text.empty()) {
        paragraph_view_ = text;
        return;
      }
    } else if (paragraph_view_.data() != nullptr) {
      // The next line follows the paragraph's last one after exactly one line feed, which is the
      // byte the copy would put between them.
      const char* const end = paragraph_view_.data() + paragraph_view_.size();
      if (text.data() == end + 1 && *end == '\n') {
        paragraph_view_ = std::string_view(paragraph_view_.data(), paragraph_view_.size() + 1 + text.size());
        return;
      }
    }
  }
  const bool was_empty = paragraph_empty();
  own_paragraph();
  if (!was_empty) paragraph_buffer_.push_back('\n');
  paragraph_buffer_.append(text);
}

std::optional<Slice> TextSlicer::flush_paragraph_buffer(std::uint64_t end_line, const std::string* source) {
  if (paragraph_empty()) return std::nullopt;
  Slice s;
  s.slice_id = take_slice_id();
  // A paragraph whose text ends with a line feed ends with empty lines: each is one line feed.
  const std::string_view whole = paragraph_buffer();
  std::size_t keep = whole.size();
  while (keep > 0 && whole[keep - 1] == '\n') {
    --keep;
    ++s.empty_lines_after;
  }
  if (paragraph_view_.data() != nullptr) {
    // A view of the backing text, which outlives the slice.
    s.text = CowStr::borrowed(std::exchange(paragraph_view_, std::string_view()).substr(0, keep));
  } else if (paragraph_buffer_.size() <= kParagraphBufferCapacity) {
    // Most paragraphs are a few lines: the slice gets an exact copy and the buffer keeps its
    // block for the next one, instead of a fresh block of the full capacity per paragraph.
    s.text = CowStr::owned(std::string(paragraph_buffer_, 0, keep));
    paragraph_buffer_.clear();
  } else {
    paragraph_buffer_.resize(keep);
    s.text = CowStr::owned(std::exchange(paragraph_buffer_, std::string()));
    paragraph_buffer_.reserve(kParagraphBufferCapacity);
  }
  end_line = end_line >= s.empty_lines_after ? end_line - s.empty_lines_after : 0;
  detect_and_add_special_content(s.text.view(), dict_manager_, registered_flags_);
  s.byte_offset = paragraph_byte_offset_.value_or(0);
  s.start_line = paragraph_start_line_.value_or(0);
  s.end_line = end_line;
  s.source = source;
  s.slice_type = SliceType::Paragraph;
  paragraph_start_line_.reset();
  paragraph_byte_offset_.reset();
  paragraph_line_count_ = 0;
  paragraph_byte_count_ = 0;
  return s;
}

std::optional<Slice> TextSlicer::slice_by_tags(const SliceInput& input) {
  return slice_by_tags_in(input, nullptr);
}

std::optional<Slice> TextSlicer::slice_by_tags(const SliceInput& input,
                                               std::span<const FrameworkDetectionConfig> configs) {
  return slice_by_tags_in(input, &configs);
}

std::optional<Slice> TextSlicer::slice_by_tags_in(const SliceInput& input,
                                                  const std::span<const FrameworkDetectionConfig>* configs) {
  const std::string_view t = unicode::trim(input.text.view());
  if (t.empty()) return std::nullopt;
  // Fixed prefixes first: they are the cheapest test and settle most markup lines.
  if (t.starts_with("<!DOCTYPE") || t.starts_with("<html") || t.starts_with("<svg")) {
    return create_tag_slice(input, SliceType::HtmlBlock);
  }
  if (t.starts_with("<?xml")) return create_tag_slice(input, SliceType::XmlBlock);
  if (XML_PATTERN_AC().is_match(t)) return create_tag_slice(input, SliceType::HtmlBlock);
  // A namespaced tag such as "<xs:element": a "<" before the first ":".
  if (const std::size_t colon = t.find(':');
      colon != std::string_view::npos && has_byte(t.substr(0, colon), '<')) {
    return create_tag_slice(input, SliceType::HtmlBlock);
  }
  // The process-wide rules are only loaded once a line gets this far.
  const std::span<const FrameworkDetectionConfig> rules = configs ? *configs : get_framework_configs();
  for (const FrameworkDetectionConfig& config : rules) {
    if (detect_framework_syntax(t, config)) return create_tag_slice(input, config.slice_type);
  }
  if (contains_html_entities(t)) return create_tag_slice(input, SliceType::HtmlBlock);
  if (t.starts_with("diff --git")) return create_tag_slice(input, SliceType::GitDiffBlock);
  return std::nullopt;
}

std::optional<Slice> TextSlicer::slice_by_indent(const SliceInput& input) {
  const std::string_view text = input.text.view();
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  if (!unicode::is_white_space(unicode::decode_utf8(text, i)) || !has_content(text)) return std::nullopt;
  return line_slice(input, SliceType::CodeBlock);
}

Slice TextSlicer::create_tag_slice(const SliceInput& input, SliceType type) {
  return line_slice(input, type);
}

Slice TextSlicer::slice_explicit_newlines(const SliceInput& input, std::uint64_t count) {
  Slice s;
  s.slice_id = take_slice_id();
  s.text = CowStr::owned(std::string(static_cast<std::size_t>(count), '\n'));
  s.byte_offset = input.byte_offset;
  s.start_line = input.line_number;
  s.end_line = input.line_number;
  s.source = input.source;
  s.slice_type = SliceType::Line;
  return s;
}

bool TextSlicer::contains_html_entities(std::string_view text) { return HTML_ENTITY_AC().is_match(text); }

}  // namespace vantrel
