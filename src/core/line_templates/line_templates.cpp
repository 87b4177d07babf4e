#include "core/line_templates/line_templates.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/strings/string_view.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include "core/utils/cpu_features.hpp"
#endif

#include "core/failure_lines/failure_lines.hpp"
#include "core/plugin_interface/plugin.hpp"
#include "core/token_cost/token_count.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/prefetch.hpp"
#include "core/utils/token_blocks.hpp"
#include "core/utils/worker_pool.hpp"

namespace vantrel::line_templates {

namespace {

// Longer lines are left as written: a shape of a few kilobytes rarely repeats.
constexpr std::size_t kMaxLineBytes = 4096;
// What a dictionary entry of the custom table costs beyond its value ("templates.12 ").
constexpr std::uint64_t kEntryCost = kDictionaryEntryOverhead + 2;
// Rounds of the cost decision: each may set templates and blocks aside, which changes what the
// fields of the lines after them are written as.
constexpr int kCostRounds = 3;
// The token estimate is off by up to about 2% of a text: a template must save that much of its
// lines, and a few tokens more, beyond its entry.
constexpr std::uint64_t kMarginShare = 50;
constexpr std::uint64_t kMarginTokens = 4;
// A line with no folding neighbour in its run is set aside at once (see alone_in_block).
constexpr std::size_t kMinBlockLines = 2;
// The candidate lines of a text asked one at a time whether they report a failure, before the
// rest of the text is searched for its failure lines at once.
constexpr std::size_t kFailureLinesAskedAlone = 2;
// Below this many bytes of text the fold runs on the calling thread: handing the passes to the
// pool would cost more than it saves.
constexpr std::size_t kParallelFoldBytes = std::size_t{1} << 20;
// From this many bytes of text joined where the fences go, each text is freed as soon as it is
// copied, on the threads side by side too.
constexpr std::size_t kFreeAsJoinedBytes = std::size_t{32} << 20;
// Parts per thread: the texts' lines differ in cost, and smaller parts even the threads out.
constexpr std::size_t kPartsPerThread = 4;
// Below this many lines of templates of two lines or more, the passes that weigh them run on the
// calling thread, and below this many candidates the rounds that read them all: each pass handed
// to the pool costs the threads' waking, more than a few hundred lines take.
constexpr std::size_t kFoldingLinesSideBySide = 256;
constexpr std::size_t kCandidatesSideBySide = std::size_t{1} << 16;
// Below this many shape keys found by the parts of the list, the first of each over the whole
// list is looked for on the calling thread.
constexpr std::size_t kKeysSideBySide = 2048;
// The candidates and fields a walk sizes its lists for at once, by the bytes it walks; a walk
// that finds more grows them as it goes.
constexpr std::size_t kBytesPerCandidate = 128;
constexpr std::size_t kBytesPerField = 64;
constexpr std::size_t kMostCandidatesReserved = std::size_t{1} << 20;
// How many candidates ahead a pass over the lines in order asks for the line it will read.
constexpr std::size_t kLinesAhead = 8;
// How many tokens ahead the walk over the tokens asks for a text it will read, and how many bytes
// of it: the texts of a log cut at its fences hold a few hundred bytes each, read in a fraction
// of the time memory takes to bring them, so those far on are asked for whole.
constexpr std::size_t kTokensAhead = 64;
constexpr std::size_t kTextBytesAhead = 512;
// The same for the join of the texts where the fences go, which copies each whole.
constexpr std::size_t kJoinTokensAhead = 6;
constexpr std::size_t kJoinBytesAhead = 512;

constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> d{};
  for (char c : std::string_view(" \t=,;\"'()[]{}<>|:/-#@+*&?%")) d[static_cast<unsigned char>(c)] = true;
  return d;
}();

// The first ASCII digit at or after `from`, or npos: sixteen bytes at a time, most of a text of
// prose holding none.
std::size_t find_digit(std::string_view text, std::size_t from) noexcept {
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  for (; i + 16 <= n; i += 16) {
    // A byte less '0' is 0..9 for a digit alone; it is then its own minimum with 9.
    const __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), zero);
    const int digits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, nine), x));
    if (digits != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(digits)));
  }
  if (i < n && n >= 16) {
    // The last bytes as the last sixteen, in one more block, those before `i` shifted out: the
    // rest of a line after its field is mostly shorter than a block.
    const std::size_t last = n - 16;
    const __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + last)), zero);
    const unsigned digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, nine), x))) >> (i - last);
    if (digits != 0) return i + static_cast<std::size_t>(std::countr_zero(digits));
    return std::string_view::npos;
  }
#endif
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(s[i] - '0') < 10) return i;
  }
  return std::string_view::npos;
}

#if defined(__x86_64__) && defined(__GNUC__)
// find_digit's search thirty-two and sixty-four bytes at a time where the processor has AVX2,
// from `at` up to the last whole block of thirty-two: the first digit there, or npos with `at`
// left where the blocks stop. Most of the text the walk passes over is prose without a digit.
__attribute__((target("avx2"))) std::size_t find_digit_in_wide_blocks(const char* s, std::size_t n,
                                                                      std::size_t& at) noexcept {
  // A byte plus 0x80 - '0' is below -118 as a signed byte for a digit alone.
  const __m256i shift = _mm256_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m256i bound = _mm256_set1_epi8(static_cast<char>(0x80 + 10));
  const auto digits32 = [&](std::size_t from) __attribute__((target("avx2"))) {
    const __m256i x = _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + from)), shift);
    return _mm256_cmpgt_epi8(bound, x);
  };
  for (; at + 64 <= n; at += 64) {
    const __m256i d0 = digits32(at);
    const __m256i d1 = digits32(at + 32);
    if (_mm256_movemask_epi8(_mm256_or_si256(d0, d1)) == 0) continue;
    const auto low = static_cast<unsigned>(_mm256_movemask_epi8(d0));
    if (low != 0) return at + static_cast<std::size_t>(std::countr_zero(low));
    return at + 32 + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(_mm256_movemask_epi8(d1))));
  }
  for (; at + 32 <= n; at += 32) {
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(digits32(at)));
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return std::string_view::npos;
}
#endif

// find_digit for a search that may run far: over whole lines of prose, on to the next line that
// holds a digit.
std::size_t find_digit_far(std::string_view text, std::size_t from) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (from + 64 <= text.size() && cpu_has_avx2()) {
    const std::size_t digit = find_digit_in_wide_blocks(text.data(), text.size(), from);
    if (digit != std::string_view::npos) return digit;
  }
#endif
  return find_digit(text, from);
}

// How many of the eight bytes at `p` open with ASCII letters and digits (8 when all are).
std::size_t letters_and_digits8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t x = w & ~kHigh;  // no byte carries into the next below
  // The bytes of x in [lo, hi]: x + 0x80 - lo has its high bit set where x >= lo, and
  // x + 0x7f - hi where x > hi; neither sum passes 0xff.
  const auto within = [x](std::uint64_t lo, std::uint64_t hi) {
    return ((x + (0x80 - lo) * kOnes) & ~(x + (0x7f - hi) * kOnes)) & kHigh;
  };
  const std::uint64_t fits = (within('0', '9') | within('A', 'Z') | within('a', 'z')) & ~(w & kHigh);
  const std::uint64_t other = ~fits & kHigh;
  if (other == 0) return 8;
  return static_cast<std::size_t>(std::countr_zero(other)) / 8;  // little-endian: the first byte is lowest
}

#if defined(__SSE2__)
// The bytes of the sixteen at `p` that are no ASCII letter or digit, as a bit mask.
unsigned other_than_letters_and_digits16(const char* p) noexcept {
  // A byte moved by an offset so that its range starts at -128 as a signed byte is in the range
  // where it is below the range's end there; a letter's case bit set first makes one range of two.
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(0x80 + 10)));
  const __m128i letter =
      _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                     _mm_set1_epi8(static_cast<char>(0x80 + 26)));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter))) & 0xffffu;
}
#endif

// From `pos`, a line start: the start of the line that holds the next digit, or where no digit
// follows, the start of the last line (the text's end after a last line end). Every line
// between `pos` and it is whole and holds no digit. The digit is left in `digit` (npos for none).
std::size_t start_of_digit_line(std::string_view text, std::size_t pos, std::size_t& digit) noexcept {
  digit = find_digit_far(text, pos);
  const std::size_t end = digit == std::string_view::npos ? text.size() : digit;
  return line_start_back_to(text, pos, end);
}

// A line that holds a digit and may fold as far as its length and opening tell, failures and its
// bytes aside (the caller finds the failures, cut reads the bytes): not too long; with
// `keep_indented`, no white space opening it. A line without a digit has no field: the caller
// reaches no such line.
bool may_fold(std::string_view line, bool keep_indented) {
  if (line.size() > kMaxLineBytes) return false;
  return !(keep_indented && (line.front() == ' ' || line.front() == '\t'));
}

// The start of the line after the first line end at or after `from`, or npos where no line
// starts there before the text's end.
std::size_t line_start_after(std::string_view text, std::size_t from) noexcept {
  const void* lf = std::memchr(text.data() + from, '\n', text.size() - from);
  if (lf == nullptr) return std::string_view::npos;
  const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1;
  return start < text.size() ? start : std::string_view::npos;
}

// The parts the fold's passes are cut in: one on one thread or for a short list.
std::size_t fold_parts(const std::vector<Token>& tokens) {
  const std::size_t threads = WorkerPool::global().thread_count();
  if (threads <= 1) return 1;
  std::size_t total = 0;
  for (const Token& t : tokens) {
    total += t.text.size() + kTokenWeight;
    if (total >= kParallelFoldBytes) return threads * kPartsPerThread;
  }
  return 1;
}

}  // namespace

// The records of a per-line form whose plugin lets them fold (PluginFacts::records_fold_by_shape):
// the fold gives each back byte for byte before the plugin's own restore reads them, in the
// order they came, so a record that leaves fields to the one before still finds it.
bool is_folding_record(std::string_view line) noexcept {
  // Asked for every fenced record line: the tags are listed once per process.
  static const std::vector<std::string_view> kTags = [] {
    std::vector<std::string_view> tags;
    for (const RegisteredFacts& p : registered_plugin_facts()) {
      if (!p.facts.records_fold_by_shape) continue;
      const auto folding = p.facts.folding_record_tags.empty() ? p.facts.record_tags : p.facts.folding_record_tags;
      tags.insert(tags.end(), folding.begin(), folding.end());
    }
    return tags;
  }();
  for (std::string_view tag : kTags) {
    if (line.starts_with(tag)) return true;
  }
  return false;
}

namespace {

// A line that a block may hold as it is, between its records: an empty line (lines of one shape
// written a blank line apart, as a test reporter's service messages are), or one that opens
// with "$" (a record of a plugin that does not fold, a failure line's) and is no block header.
// The restore copies such a line as it stands, as it does a reference alone on its line.
bool stands_in_block(std::string_view line) noexcept {
  return line.empty() || (line.starts_with('$') && !line.starts_with(kBlockTag));
}

// Whether a text outside the fences holds nothing but whole lines that a block may hold as they
// are; where it goes on from a reference alone on its line, it opens with that line's end.
bool only_lines_standing_in_block(std::string_view text, bool at_line_start, bool after_reference_line) {
  if (!at_line_start) {
    if (!after_reference_line || !text.starts_with('\n')) return false;
    text.remove_prefix(1);
  }
  if (!text.empty() && text.back() != '\n') return false;
  for (std::size_t pos = 0; pos < text.size();) {
    // An empty line stands in a block (most between candidates are).
    if (text[pos] == '\n') {
      ++pos;
      continue;
    }
    // A line that opens with neither its end nor "$" stands in no block, however it goes on: its
    // end is not looked for (the walk asks this of the lines of prose between its candidates).
    if (text[pos] != '$') return false;
    const std::size_t lf = text.find('\n', pos);
    if (!stands_in_block(text.substr(pos, lf - pos))) return false;
    pos = lf + 1;
  }
  return true;
}

// White space as the token count reads it: a run of it is counted as one.
bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

#if defined(__SSE2__)
// Of sixteen bytes, those that keep a line as written (control bytes other than the tab, a line
// end among them, and DEL) and those that may open a mark ("<" or "$"), as bit masks.
inline unsigned control_bytes16(__m128i x) noexcept {
  // A byte up to 0x1f is its own minimum with it.
  const __m128i low = _mm_set1_epi8(0x1f);
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(_mm_min_epu8(x, low), x)),
                   _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f)))));
}
inline unsigned mark_bytes16(__m128i x) noexcept {
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('$')))));
}
#endif

// Whether the line holds what keeps it as written: a control byte other than the tab, the field
// mark or the block tag. Sixteen bytes at a time: it reads every line that may fold, and most
// hold neither "<" nor "$", so the marks are looked for only in a line that holds one. `marks`
// is left false where the line holds neither (so no "$" either), and true otherwise.
bool holds_stop(std::string_view line, bool& marks) noexcept {
  const char* const s = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
  marks = false;
#if defined(__SSE2__)
  unsigned seen = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (control_bytes16(x) != 0) return true;
    seen |= mark_bytes16(x);
  }
  if (i < n && n >= 16) {
    // The last bytes as the last sixteen: reading some again changes neither answer.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
    if (control_bytes16(x) != 0) return true;
    seen |= mark_bytes16(x);
    i = n;
  }
  marks = seen != 0;
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    marks = marks || c == '<' || c == '$';
  }
  return marks && (line.find(kFieldMark) != std::string_view::npos || line.find(kBlockTag) != std::string_view::npos);
}

// A field of a line the fold weighs, by its place in the line: a quarter of the bytes of a view,
// which the passes over the lines read several times over. A line that may fold is no longer
// than kMaxLineBytes, which a u16 holds.
struct FieldAt {
  std::uint16_t at;
  std::uint16_t size;
};

// The line's key and fields (see cut_line) from its first digit, at `digit`: the line holds no
// stop. Each field is added to `fields` as a view, or as a FieldAt.
//
// The key is written in place: it is never longer than the line (a field of one byte or more
// becomes one), so it is sized once for the line. Its bytes so far are never more than the
// line's read so far, so a short run of constant text is copied as one block of sixteen bytes
// where the line holds sixteen from the run's start: the block may reach past the run, into room
// that the next run or field overwrites or that the key leaves. An append per run and per field
// mark cost more than the cut itself.
template <typename Fields>
void cut_fields(std::string_view line, std::size_t digit, std::string& key, Fields& fields) {
  constexpr std::size_t kBlock = 16;
  const char* const s = line.data();
  const std::size_t n = line.size();
  key.resize(n);
  char* const out = key.data();
  std::size_t written = 0;
  const auto copy = [&](std::size_t from, std::size_t size) {
    if (size <= kBlock && from + kBlock <= n) {
      std::memcpy(out + written, s + from, kBlock);
    } else if (size > kBlock) {
      // Whole blocks, the last one ending where the run does (it may copy some bytes twice):
      // a run of a long line, without the library's call.
      for (std::size_t at = 0; at + kBlock < size; at += kBlock) std::memcpy(out + written + at, s + from + at, kBlock);
      std::memcpy(out + written + size - kBlock, s + from + size - kBlock, kBlock);
    } else {
      std::memcpy(out + written, s + from, size);
    }
    written += size;
  };
  const auto delimiter = [&](std::size_t at) { return kDelimiters[static_cast<unsigned char>(s[at])]; };
  std::size_t copied = 0;
  while (digit != std::string_view::npos) {
    // The field ends no later than the line; it starts after the end of the one before it, a
    // delimiter or the line's start.
    std::size_t begin = digit;
    while (begin > copied && !delimiter(begin - 1)) --begin;
    std::size_t end = digit + 1;
    while (end < n) {
      // Letters and digits are never delimiters: passed sixteen or eight at a time (a hash, a
      // long number).
#if defined(__SSE2__)
      if (end + 16 <= n) {
        const unsigned other = other_than_letters_and_digits16(s + end);
        if (other == 0) {
          end += 16;
          continue;
        }
        end += static_cast<std::size_t>(std::countr_zero(other));
      } else if (n >= 16) {
        // The line's last sixteen bytes, those before `end` shifted out.
        const unsigned other = other_than_letters_and_digits16(s + n - 16) >> (end - (n - 16));
        if (other == 0) {
          end = n;
          break;
        }
        end += static_cast<std::size_t>(std::countr_zero(other));
      } else
#endif
      if (std::endian::native == std::endian::little && end + 8 <= n) {
        const std::size_t run = letters_and_digits8(s + end);
        end += run;
        if (run == 8) continue;
      }
      if (delimiter(end)) break;
      ++end;
    }
    copy(copied, begin - copied);
    out[written++] = kKeyField;
    if constexpr (std::is_same_v<typename Fields::value_type, FieldAt>) {
      fields.push_back(FieldAt{static_cast<std::uint16_t>(begin), static_cast<std::uint16_t>(end - begin)});
    } else {
      fields.push_back(line.substr(begin, end - begin));
    }
    copied = end;
    digit = end < n ? find_digit(line, end) : std::string_view::npos;
  }
  copy(copied, n - copied);
  key.resize(written);
}

// cut_line, telling in `marks` whether the line may hold "$" (see holds_stop): the fold asks
// whether a field holds one for every field it weighs, and most lines hold none.
bool cut_line_marked(std::string_view line, std::string& key, std::vector<std::string_view>& fields, bool& marks) {
  key.clear();
  if (holds_stop(line, marks)) return false;
  cut_fields(line, find_digit(line, 0), key, fields);
  return true;
}

// The line end of the line that starts at `pos` (npos where the text ends before one), read in
// the same pass for what holds_stop reads: `control` tells a control byte other than the tab in
// the line, and where there is none, `marks` a "<" or "$". Sixteen bytes at a time: the walk
// reads every line that holds a digit, and a second pass for its end cost as much as this one.
std::size_t scan_line(std::string_view text, std::size_t pos, bool& control, bool& marks) noexcept {
  const char* const s = text.data();
  const std::size_t n = text.size();
  std::size_t i = pos;
  control = false;
  marks = false;
  const auto end_after = [&](std::size_t at) {
    const void* lf = std::memchr(s + at, '\n', n - at);
    return lf == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(lf) - s);
  };
#if defined(__SSE2__)
  unsigned seen = 0;
  // The line end is a control byte too: the first control byte of the sixteen read from `at`
  // ends the line or stops it.
  const auto at_control = [&](std::size_t at, unsigned controls, unsigned found) {
    const unsigned first = static_cast<unsigned>(std::countr_zero(controls));
    if (s[at + first] != '\n') {
      control = true;
      return end_after(at + first);
    }
    marks = (seen | (found & ((1u << first) - 1))) != 0;
    return at + first;
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const unsigned controls = control_bytes16(x);
    const unsigned found = mark_bytes16(x);
    if (controls != 0) return at_control(i, controls, found);
    seen |= found;
  }
  if (i < n && n >= 16) {
    // The last bytes as the last sixteen, those before `i` shifted out: they lie before the line
    // or were read above. A text's last line mostly ends within them, and a byte at a time
    // they cost more than the line's other blocks.
    const std::size_t last = n - 16;
    const unsigned skip = static_cast<unsigned>(i - last);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + last));
    const unsigned controls = control_bytes16(x) >> skip;
    const unsigned found = mark_bytes16(x) >> skip;
    if (controls != 0) return at_control(i, controls, found);
    marks = (seen | found) != 0;
    return std::string_view::npos;
  }
  marks = seen != 0;
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') return i;
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      control = true;
      return end_after(i);
    }
    marks = marks || c == '<' || c == '$';
  }
  return std::string_view::npos;
}

}  // namespace

// The line's shape key (the line with kKeyField in place of each field) and its fields: a field
// is a run of bytes between delimiters that holds a digit, and every other byte is constant text.
// False, with `fields` as it was, for a line that holds_stop. Each field is found from its digit
// (sixteen bytes at a time) and widened to its delimiters: the bytes between fields are copied
// into the key whole and not looked at one by one, as this reads every line that may fold.
bool cut_line(std::string_view line, std::string& key, std::vector<std::string_view>& fields) {
  bool marks = false;
  return cut_line_marked(line, key, fields, marks);
}

namespace {

// Without default values: the list of a fold in parts is sized before the parts fill it, on
// their threads, and the memory is first written there. Packed into half a cache line and aligned
// to it: the passes over the lines of one shape read candidates scattered over the list, each
// then in one line of memory, and the passes over all of them in order read few bytes per line.
struct alignas(32) Candidate {
  const char* line;  // its first byte, in the token's text
  // Into the field list of the walk that found it while the walks run, its fields after.
  union {
    std::size_t first_field;
    const FieldAt* fields;
  };
  std::uint32_t token;  // a list of 2^32 tokens would take hundreds of gigabytes
  std::uint32_t shape;
  std::uint32_t run;            // candidates of one run may share a block
  std::uint16_t size : 13;      // without its line end: no more than kMaxLineBytes
  std::uint16_t folds : 1;
  std::uint16_t marks : 1;      // the line may hold "$" (see holds_stop): false where no field does
  std::uint16_t field_count;    // a field holds a byte and a delimiter ends it
};
static_assert(sizeof(Candidate) == 32);
static_assert(kMaxLineBytes < (1u << 13) && kMaxLineBytes / 2 + 1 <= UINT16_MAX);

// Sizes a list without writing its items: each is written after, in full.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using Candidates = std::vector<Candidate, UnsetAllocator<Candidate>>;
static_assert(std::is_trivially_default_constructible_v<Candidate>);

// How a field of a shape of two lines or more is written: whether its value varies between its
// lines, and the bytes that every value starts and ends with (then left in the template). All
// fields of those shapes are held in one list, apart from the shapes: the passes over the lines
// read those of each line's shape, and a few kilobytes of them stay at hand where the shapes'
// records would not. No bound passes kMaxLineBytes, which a u16 holds.
struct FieldPlan {
  std::size_t seen = 0;  // while learned: the first line's value, in the bytes copied out
  std::uint16_t seen_size = 0;
  std::uint16_t head = 0;
  std::uint16_t tail = 0;
  std::uint16_t shortest = 0;
  bool varies = false;
  bool reference = false;  // a value holds "$"
};

// The shape keys a walk finds, copied one after another into blocks that stay where they are:
// with a string of its own, each new key cost an allocation on the walk's thread, and a free on
// the caller's once the fold is done.
class KeyBytes {
 public:
  std::string_view add(std::string_view key) {
    if (left_ < key.size()) {
      const std::size_t size = std::max(kBlockBytes, key.size());
      blocks_.emplace_back(new char[size]);
      at_ = blocks_.back().get();
      left_ = size;
    }
    if (!key.empty()) std::memcpy(at_, key.data(), key.size());
    const std::string_view added(at_, key.size());
    at_ += key.size();
    left_ -= key.size();
    return added;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{16} << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

struct Shape {
  std::string_view key;  // in the KeyBytes of the walk that found it
  std::string text;          // the template
  std::uint32_t first = 0;   // its first candidate
  bool priced = false;       // text and cost set
  std::uint64_t cost = 0;    // of its dictionary entry
  std::uint64_t margin = 0;  // what its lines must save beyond it: the estimate's error
  bool used = false;
  std::uint32_t number = 0;
};

// How one field is written after `before` (the field of the same place in the line folded
// just before, if any): "=" when it is the same, "=" and its end when only its end differs and
// that is shorter by enough, else as it is. Worked out from bytes: this runs for every field of
// every line, several times over while the templates are chosen.
constexpr std::size_t kShorterByBytes = 4;

struct Code {
  enum Kind : std::uint8_t { Whole, Same, End } kind = Whole;
  std::size_t same = 0;  // bytes of the start kept, for End
};

// Whether two fields are the same: read here, not through a library call, which costs more than
// the comparison of fields of a few bytes, most of which differ in their first.
bool same_field(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// `marks` false: the line of the field holds no "$" (see holds_stop), so the field holds none.
Code code_of(std::string_view value, std::optional<std::string_view> before, bool marks) {
  // A reference is written whole: the document's dictionary keeps the entries its text names.
  if (!before || (marks && value.find('$') != std::string_view::npos)) return {};
  if (same_field(*before, value)) return {Code::Same, value.size()};
  if (before->size() != value.size()) return {};
  std::size_t same = 0;
  while (same < value.size() && value[same] == (*before)[same]) ++same;
  // The end alone where it is shorter by a token's worth of bytes at least: a digit token holds
  // up to three digits, and "=" is a token of its own.
  if (same >= kShorterByBytes) return {Code::End, same};
  return {};
}

void write_field(std::string& out, std::string_view value, Code code) {
  out.push_back(' ');
  if (code.kind == Code::Whole) {
    out.append(value);
    return;
  }
  out.push_back('=');
  out.append(value.substr(code.same));
}

class Folder {
 public:
  Folder(std::vector<Token>& tokens, StringMap& table, std::size_t parts)
      : tokens_(tokens), table_(table), parts_(parts) {}

  void run() {
    collect();
    if (!may_form_block()) return;
    learn();
    set_aside_standing_lines();
    decide();
    write();
  }

 private:
  // task(p) for each part p below n: on the worker pool, or on the calling thread for one.
  static void side_by_side(std::size_t n, const std::function<void(std::size_t)>& task) {
    if (n == 1) {
      task(0);
    } else {
      WorkerPool::global().for_each_index(n, task);
    }
  }

  // The references alone on their lines that may stand inside a block: the token, and the
  // candidate after it.
  struct Alone {
    std::size_t token;
    std::size_t next;
  };

  // A run of the token list that one thread walks: from byte `begin_at` of token `begin` up to
  // token `end`, of which the first `end_at` bytes (none where 0) belong to it. A part starts at
  // a text, or just after a line end inside a fenced text, where the walk's state is known from
  // the tokens just before it (see state_before).
  struct Stretch {
    std::size_t begin = 0;
    std::size_t begin_at = 0;
    std::size_t end = 0;
    std::size_t end_at = 0;
  };
  // What a part's walk finds: its candidates (their shapes numbered in the part, their fields in
  // its list, their runs counted from its start), its shapes in the order of their first line.
  // On lines of its own: the parts' walks grow their lists side by side.
  struct alignas(64) Found {
    Candidates candidates;
    std::vector<FieldAt> fields;
    // Per shape of the part, in `key_bytes`; the walk's table of shapes views them there too.
    std::vector<std::string_view> keys;
    KeyBytes key_bytes;
    std::vector<std::uint32_t> first;       // its first candidate in the part
    std::vector<std::uint32_t> lines;       // its lines in the part
    std::vector<Alone> alone;               // the candidate after each, in the part
    std::vector<std::size_t> standing;      // candidates that a block may hold as they stand
    std::uint32_t breaks = 0;               // of the run, in the whole part
  };
  // A shape key looked up by the hash its part worked out.
  struct KeyRef {
    std::string_view key;
    std::size_t hash;
  };
  struct KeyRefHash {
    std::size_t operator()(const KeyRef& k) const noexcept { return k.hash; }
  };
  struct KeyRefEq {
    bool operator()(const KeyRef& a, const KeyRef& b) const noexcept { return a.key == b.key; }
  };
  // Where the walk stands between two tokens.
  struct WalkState {
    bool fenced = false;
    bool keep_indented = false;
    bool records_only = false;
    bool at_line_start = true;
    bool after_reference_line = false;
  };

  void set_fence(WalkState& w, const Token& fence) const {
    w.fenced = fence.marker_kind == MarkerKind::FoldOpen;
    w.keep_indented = w.fenced && fence.repeat != static_cast<std::uint32_t>(Fold::Lines);
    w.records_only = w.fenced && fence.repeat == static_cast<std::uint32_t>(Fold::RecordLines);
  }

  // A reference that may stand alone on its line, with others of its kind in a row.
  bool single(std::size_t k) const {
    const Token& r = tokens_[k];
    return r.is_dict_ref() && !r.text.empty() && r.repeat == 1 && !r.counted;
  }

  // The last token before `t` that the walk reads (not a fence, not empty), or npos.
  std::size_t read_before(std::size_t t) const {
    while (t > 0) {
      --t;
      if (!is_fence(tokens_[t]) && !tokens_[t].text.empty()) return t;
    }
    return SIZE_MAX;
  }

  // Whether the walk stands at a line start just before token `t`: after a text that ends with
  // a line end (every text the walk reads leaves it there exactly then), or at the list's start;
  // never after a reference.
  bool at_line_start_before(std::size_t t) const {
    const std::size_t k = read_before(t);
    return k == SIZE_MAX || (tokens_[k].is_text() && tokens_[k].text.view().back() == '\n');
  }

  // The walk's state just before text token `t`, read from the tokens before it. After a
  // reference it stands past a reference alone on its line where the reference ends a row of
  // them that started at a line start and `t` (right after it) opens with a line end: the walk
  // takes such a row whole from its first reference on.
  WalkState state_before(std::size_t t) const {
    WalkState w;
    for (std::size_t k = t; k > 0;) {
      --k;
      if (is_fence(tokens_[k])) {
        set_fence(w, tokens_[k]);
        break;
      }
    }
    const std::size_t k = read_before(t);
    if (k == SIZE_MAX) return w;
    if (tokens_[k].is_text()) {
      w.at_line_start = tokens_[k].text.view().back() == '\n';
      return w;
    }
    w.at_line_start = false;
    if (k + 1 == t && single(k) && tokens_[t].text.view().starts_with('\n')) {
      std::size_t first = k;
      while (first > 0 && single(first - 1)) --first;
      w.after_reference_line = at_line_start_before(first);
    }
    return w;
  }

  // The list cut into parts of about equal weight, in list order: one part for a fold on one
  // thread. A long fenced text is cut just after a line end.
  std::vector<Stretch> cut_in_parts() const {
    if (parts_ <= 1) return {Stretch{0, 0, tokens_.size(), 0}};
    // Weighed a block at a time side by side, with the last fence of each block.
    const std::size_t n = tokens_.size();
    // Per block: 0 without a fence, else 1 + whether its last fence opens.
    std::vector<std::uint8_t> block_fence((n + kWeighedBlock - 1) / kWeighedBlock, 0);
    const std::vector<std::size_t> block_weight =
        weigh_token_blocks(tokens_, parts_, WorkerPool::global(), [&](std::size_t b, const Token& token) {
          if (is_fence(token)) block_fence[b] = token.marker_kind == MarkerKind::FoldOpen ? 2 : 1;
        });
    std::size_t total = 0;
    for (const std::size_t w : block_weight) total += w;
    const std::size_t target = total / parts_ + 1;
    std::vector<Stretch> parts;
    Stretch current;
    std::size_t weight = 0;
    bool fenced = false;
    for (std::size_t i = 0; i < n; ++i) {
      // A block that leaves the part below its weight is passed over whole: before each of its
      // tokens the weight stays below the target, so none of them would close the part or cut
      // its text, and the walk leaves the block fenced as its last fence says.
      if (i % kWeighedBlock == 0 && weight + block_weight[i / kWeighedBlock] < target) {
        weight += block_weight[i / kWeighedBlock];
        if (block_fence[i / kWeighedBlock] != 0) fenced = block_fence[i / kWeighedBlock] == 2;
        i = std::min(n, i + kWeighedBlock) - 1;
        continue;
      }
      const Token& token = tokens_[i];
      if (is_fence(token)) fenced = token.marker_kind == MarkerKind::FoldOpen;
      // A part ends where it is full and the next starts at a text.
      if (weight >= target && i > current.begin && token.is_text() && !token.text.empty()) {
        parts.push_back(Stretch{current.begin, current.begin_at, i, 0});
        current = Stretch{i, 0, 0, 0};
        weight = 0;
      }
      const std::string_view text = token.text.view();
      std::size_t at = 0;
      while (fenced && token.is_text() && weight + (text.size() - at) > target) {
        const std::size_t cut = line_start_after(text, at + (target - weight));
        if (cut == std::string_view::npos) break;
        parts.push_back(Stretch{current.begin, current.begin_at, i, cut});
        current = Stretch{i, cut, 0, 0};
        weight = 0;
        at = cut;
      }
      weight += text.size() - at + kTokenWeight;
    }
    parts.push_back(Stretch{current.begin, current.begin_at, n, 0});
    return parts;
  }

  // The fenced lines that may fold, in order, each cut into its shape and fields. The parts of
  // the list are walked side by side; the shapes are then numbered by their first line over the
  // whole list and the runs counted on, so the candidates are the same whatever the parts.
  void collect() {
    const std::vector<Stretch> parts = cut_in_parts();
    if (parts.size() == 1) {
      // Numbered in the part as over the whole list.
      Found f;
      walk(parts[0], f);
      shapes_.resize(f.keys.size());
      for (std::size_t k = 0; k < f.keys.size(); ++k) {
        shapes_[k].key = f.keys[k];
        shapes_[k].first = f.first[k];
      }
      key_bytes_.push_back(std::move(f.key_bytes));
      lines_ = std::move(f.lines);
      alone_ = std::move(f.alone);
      standing_ = std::move(f.standing);
      candidates_ = std::move(f.candidates);
      fields_.push_back(std::move(f.fields));
      for (Candidate& c : candidates_) c.fields = fields_[0].data() + c.first_field;
      return;
    }
    std::vector<Found> found(parts.size());
    // The keys of each part by the group their hash falls in, in the part's order within a group
    // (`grouped`, from `group_at` per group): the groups are looked through side by side where
    // there are enough keys.
    const std::size_t groups = parts.size();
    std::vector<std::vector<std::size_t>> hashes(parts.size());
    std::vector<std::vector<std::uint32_t>> grouped(parts.size());
    std::vector<std::vector<std::uint32_t>> group_at(parts.size());
    const auto group_of = [groups](std::size_t hash) { return (hash >> 32) % groups; };
    WorkerPool::global().for_each_index(parts.size(), [&](std::size_t p) {
      walk(parts[p], found[p]);
      // Made here and put in place once: the parts' lists stand side by side, and growing one in
      // place would take its neighbours' line from their threads at every key.
      std::vector<std::size_t> h;
      h.reserve(found[p].keys.size());
      for (const std::string_view key : found[p].keys) h.push_back(absl::Hash<std::string_view>{}(key));
      std::vector<std::uint32_t> at(groups + 1, 0);
      for (const std::size_t hash : h) ++at[group_of(hash) + 1];
      for (std::size_t g = 0; g < groups; ++g) at[g + 1] += at[g];
      std::vector<std::uint32_t> next(at.begin(), at.end() - 1);
      std::vector<std::uint32_t> in_groups(h.size());
      for (std::size_t k = 0; k < h.size(); ++k) in_groups[next[group_of(h[k])]++] = static_cast<std::uint32_t>(k);
      hashes[p] = std::move(h);
      group_at[p] = std::move(at);
      grouped[p] = std::move(in_groups);
    });
    // Per key of each part, the first key equal to it over the whole list (its part in the high
    // half, its number there in the low): each group's keys are read part after part, each
    // part's in its order, so the first found of each is the first over the list. A part's keys
    // differ from each other.
    std::vector<std::vector<std::uint64_t>> first_key(parts.size());
    std::size_t keys = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      first_key[p].resize(found[p].keys.size());
      keys += found[p].keys.size();
    }
    // `put(p, k, first)` for each key of group g, the parts in order.
    const auto look_through = [&](std::size_t g, auto put) {
      // The keys viewed where their parts hold them.
      absl::flat_hash_map<KeyRef, std::uint64_t, KeyRefHash, KeyRefEq> first_of_key;
      std::size_t in_group = 0;
      for (std::size_t p = 0; p < parts.size(); ++p) in_group += group_at[p][g + 1] - group_at[p][g];
      first_of_key.reserve(in_group);
      for (std::size_t p = 0; p < parts.size(); ++p) {
        for (std::size_t at = group_at[p][g]; at < group_at[p][g + 1]; ++at) {
          const std::uint32_t k = grouped[p][at];
          const std::uint64_t here = (std::uint64_t{p} << 32) | k;
          put(p, k, first_of_key.try_emplace(KeyRef{found[p].keys[k], hashes[p][k]}, here).first->second);
        }
      }
    };
    const auto put_in_place = [&](std::size_t p, std::uint32_t k, std::uint64_t first) { first_key[p][k] = first; };
    WorkerPool& pool = WorkerPool::global();
    if (keys < kKeysSideBySide || pool.thread_count() < 2) {
      // A few keys are looked through on this thread: handing them to the pool costs more.
      for (std::size_t g = 0; g < groups; ++g) look_through(g, put_in_place);
    } else {
      // Each group's answers are kept in the order it reads them, then put in place part by
      // part: the keys of one cache line of a part's list fall in as many groups, whose threads
      // would take the line from each other at every key written straight into it.
      std::vector<std::vector<std::uint64_t>> answers(groups);
      pool.for_each_index(groups, [&](std::size_t g) {
        std::vector<std::uint64_t> mine;
        look_through(g, [&mine](std::size_t, std::uint32_t, std::uint64_t first) { mine.push_back(first); });
        answers[g] = std::move(mine);
      });
      // Where each part's keys start among each group's answers.
      std::vector<std::vector<std::size_t>> from_part(groups, std::vector<std::size_t>(parts.size(), 0));
      for (std::size_t g = 0; g < groups; ++g) {
        for (std::size_t p = 1; p < parts.size(); ++p)
          from_part[g][p] = from_part[g][p - 1] + group_at[p - 1][g + 1] - group_at[p - 1][g];
      }
      pool.for_each_index(parts.size(), [&](std::size_t p) {
        std::vector<std::uint64_t>& mine = first_key[p];
        for (std::size_t g = 0; g < groups; ++g) {
          const std::uint64_t* answer = answers[g].data() + from_part[g][p];
          for (std::size_t at = group_at[p][g]; at < group_at[p][g + 1]; ++at) mine[grouped[p][at]] = *answer++;
        }
      });
    }
    std::vector<std::vector<std::uint32_t>>().swap(grouped);
    std::vector<std::vector<std::uint32_t>>().swap(group_at);
    std::vector<std::pair<std::size_t, std::size_t>> key_of;  // per shape: its part and number there
    std::vector<std::vector<std::uint32_t>> shape_in(parts.size());
    // The shapes are numbered first and made once all are known: grown one by one, they were
    // moved several times over on this thread.
    key_of.reserve(keys);
    lines_.reserve(keys);
    std::vector<std::uint32_t> first_of;  // per shape: its first candidate
    first_of.reserve(keys);
    std::vector<std::size_t> candidates_at(parts.size() + 1, 0);
    std::vector<std::uint32_t> runs_at(parts.size() + 1, 0);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      Found& f = found[p];
      candidates_at[p + 1] = candidates_at[p] + f.candidates.size();
      // Only whether two candidates have a break of the run between them counts.
      runs_at[p + 1] = runs_at[p] + f.breaks;
      shape_in[p].resize(f.keys.size());
      for (std::size_t k = 0; k < f.keys.size(); ++k) {
        const std::uint64_t first = first_key[p][k];
        std::uint32_t shape;
        if (first >> 32 == p) {
          // Numbered in the order of their first lines, as over the whole list.
          shape = static_cast<std::uint32_t>(key_of.size());
          lines_.push_back(0);
          key_of.emplace_back(p, k);
          first_of.push_back(static_cast<std::uint32_t>(candidates_at[p] + f.first[k]));
        } else {
          shape = shape_in[first >> 32][first & UINT32_MAX];
        }
        shape_in[p][k] = shape;
        lines_[shape] += f.lines[k];
      }
      for (const Alone& a : f.alone) alone_.push_back({a.token, candidates_at[p] + a.next});
      for (const std::size_t i : f.standing) standing_.push_back(candidates_at[p] + i);
    }
    shapes_.resize(key_of.size());
    for (std::size_t shape = 0; shape < shapes_.size(); ++shape) {
      shapes_[shape].key = found[key_of[shape].first].keys[key_of[shape].second];
      shapes_[shape].first = first_of[shape];
    }
    for (Found& f : found) key_bytes_.push_back(std::move(f.key_bytes));
    candidates_.resize(candidates_at.back());
    WorkerPool::global().for_each_index(parts.size(), [&](std::size_t p) {
      const Found& f = found[p];
      for (std::size_t k = 0; k < f.candidates.size(); ++k) {
        Candidate c = f.candidates[k];
        c.shape = shape_in[p][c.shape];
        c.run += runs_at[p];
        c.fields = f.fields.data() + c.first_field;
        candidates_[candidates_at[p] + k] = c;
      }
    });
    for (Found& f : found) fields_.push_back(std::move(f.fields));
  }

  // The walk over a part's tokens in order: the fences, the references and the texts outside
  // the fences, which break runs or stand in a block, and the lines of the fenced texts.
  void walk(const Stretch& part, Found& f) const {
    WalkState w = part.begin_at > 0 ? WalkState{} : state_before(part.begin);
    if (part.begin_at > 0) {
      // Just after a line end inside a fenced text.
      const WalkState fence = state_before(part.begin);
      w.fenced = fence.fenced;
      w.keep_indented = fence.keep_indented;
      w.records_only = fence.records_only;
    }
    // The lists are sized at once for about as many candidates and fields as lines of text of
    // this size hold: grown by doubling, they were copied a dozen times over (a candidate one at
    // a time) into memory never touched before. The room left unused is never written.
    std::size_t bytes = 0;
    for (std::size_t t = part.begin; t < std::min(part.end + 1, tokens_.size()); ++t) bytes += tokens_[t].text.size();
    f.candidates.reserve(std::min(bytes / kBytesPerCandidate, kMostCandidatesReserved));
    f.fields.reserve(std::min(bytes / kBytesPerField, kMostCandidatesReserved * 4));
    // Keyed by absl::string_view, hashed as the table hashes a string it holds: a std::string_view
    // key is hashed here by std::hash, which costs more.
    absl::flat_hash_map<absl::string_view, std::uint32_t> shape_of;
    std::string key;
    // Candidates of one run follow each other with nothing between them but lines that are a
    // reference alone, empty or open with "$" (stands_in_block); a block may hold those as they are.
    std::uint32_t& run = f.breaks;
    const std::size_t last = part.end_at > 0 ? part.end + 1 : part.end;
    for (std::size_t t = part.begin; t < last; ++t) {
      // The texts lie apart, in memory long left the cache: the first bytes of one some tokens
      // on are asked for while this one is read.
      if (t + kTokensAhead < last) {
        prefetch_bytes(tokens_[t + kTokensAhead].text.view(), kTextBytesAhead);
      }
      const Token& token = tokens_[t];
      if (token.is_marker() && is_fence(token)) {
        set_fence(w, token);
        // A fence writes nothing: a block may go on past it, the lines between deciding.
        continue;
      }
      if (token.text.empty()) continue;
      if (!token.is_text()) {
        // References alone on their line: at a line start, one or more in a row (repeated lines
        // that alternate, "$M2$M1"), the next text opening with a line end.
        std::size_t end = t;
        if (w.at_line_start) {
          while (end < tokens_.size() && single(end)) ++end;
        }
        const bool alone = end > t && end < tokens_.size() && tokens_[end].is_text() &&
                           tokens_[end].text.view().starts_with('\n');
        if (alone) {
          for (std::size_t k = t; k < end; ++k) f.alone.push_back({k, f.candidates.size()});
          t = end - 1;
        } else {
          ++run;
        }
        w.after_reference_line = alone;
        w.at_line_start = false;
        continue;
      }
      const std::string_view whole = token.text.view();
      if (!w.fenced) {
        if (only_lines_standing_in_block(whole, w.at_line_start, w.after_reference_line)) {
          w.at_line_start = true;
          w.after_reference_line = false;
          continue;
        }
        w.at_line_start = whole.back() == '\n';
        w.after_reference_line = false;
        ++run;
        continue;
      }
      // A part that ends inside the text ends just after a line end: read up to there, its lines
      // are those of the text.
      const std::string_view text = t == part.end ? whole.substr(0, part.end_at) : whole;
      // The failure lines of the text from the first candidate line on, found by one search once
      // a few lines have been asked one at a time: a text of one or two candidate lines (a slice
      // of a commit or a paragraph) is not searched whole for them.
      std::optional<std::vector<std::string_view>> failures;
      std::size_t asked = 0;
      std::size_t next_failure = 0;
      std::size_t pos = t == part.begin ? part.begin_at : 0;
      while (pos < text.size()) {
        std::size_t digit = std::string_view::npos;  // the first of the line, read at a line start
        if (w.at_line_start) {
          // Whole lines without a digit never fold: passed over at once, up to the line of the
          // next digit (or the last line end). Each would only have ended the run. A whole line
          // read below holds a digit.
          const std::size_t from = start_of_digit_line(text, pos, digit);
          if (from > pos) {
            // A record without a digit (a message that names no number) is held as it stands. The
            // lines of prose between candidates mostly open with neither a line end nor "$".
            const bool may_stand = text[pos] == '\n' || text[pos] == '$';
            if (!may_stand || !only_lines_standing_in_block(text.substr(pos, from - pos), true, false)) ++run;
            w.after_reference_line = false;
            pos = from;
            if (pos == text.size()) break;
          }
        }
        // A line that cannot fold whatever it holds (the end of one that started before this
        // text, or an indented line where those stay as written) is read for its end alone.
        bool control = false;
        bool marks = false;
        const bool may_cut = w.at_line_start && !(w.keep_indented && (text[pos] == ' ' || text[pos] == '\t'));
        const std::size_t lf = may_cut ? scan_line(text, pos, control, marks) : text.find('\n', pos);
        if (lf == std::string_view::npos) break;
        const std::string_view line = text.substr(pos, lf - pos);
        const auto reports_failure = [&] {
          if (!failures && asked < kFailureLinesAskedAlone) {
            ++asked;
            return !failure_lines(line).empty();
          }
          if (!failures) failures = failure_lines(text.substr(pos));
          while (next_failure < failures->size() && (*failures)[next_failure].data() < line.data()) ++next_failure;
          return next_failure < failures->size() && (*failures)[next_failure].data() == line.data();
        };
        const std::uint32_t first_field = static_cast<std::uint32_t>(f.fields.size());
        if (!w.at_line_start) {
          // The end of a line that started before this text: the line end of a reference alone
          // on its line keeps the run going.
          if (!(line.empty() && w.after_reference_line)) ++run;
          w.after_reference_line = false;
          w.at_line_start = true;
          pos = lf + 1;
          continue;
        }
        // Whether a line reports a failure depends on the line alone, so it is asked last, of
        // the lines that pass the cheaper tests; a failure line's fields are taken off again.
        // The line was read for its end and for what holds_stop looks for at once; it is cut from
        // the digit that led here.
        bool folds = may_fold(line, w.keep_indented) && (!w.records_only || is_folding_record(line)) && !control &&
                     !(marks && (line.find(kFieldMark) != std::string_view::npos ||
                                 line.find(kBlockTag) != std::string_view::npos));
        if (folds) cut_fields(line, digit - pos, key, f.fields);
        if (folds && reports_failure()) {
          f.fields.resize(first_field);
          folds = false;
        }
        if (folds) {
          // A new shape's key is copied once, into the blocks that the table views.
          const auto it = shape_of.lazy_emplace(absl::string_view(key), [&](const auto& make) {
            const std::string_view kept = f.key_bytes.add(key);
            f.keys.push_back(kept);
            f.first.push_back(static_cast<std::uint32_t>(f.candidates.size()));
            f.lines.push_back(0);
            make(absl::string_view(kept.data(), kept.size()), static_cast<std::uint32_t>(f.keys.size() - 1));
          });
          // Written where it stays: built aside and copied in, it was read back from memory
          // only part written.
          Candidate& c = f.candidates.emplace_back();
          c.line = text.data() + pos;
          c.first_field = first_field;
          c.token = static_cast<std::uint32_t>(t);
          c.shape = it->second;
          c.run = run;
          c.size = static_cast<std::uint16_t>(line.size());
          c.folds = 0;
          c.marks = marks ? 1 : 0;
          c.field_count = static_cast<std::uint16_t>(f.fields.size() - first_field);
          ++f.lines[c.shape];
          // A line without "$" (most: see holds_stop) does not open with it.
          if (marks && stands_in_block(line)) f.standing.push_back(f.candidates.size() - 1);
        } else if (!stands_in_block(line)) {
          ++run;
        }
        w.after_reference_line = false;
        w.at_line_start = true;
        pos = lf + 1;
      }
      if (pos < text.size()) ++run;  // a line that goes on in the next token
      w.after_reference_line = false;
      w.at_line_start = pos == text.size();
    }
  }

  // Whether two neighbouring lines of one run have shapes of two lines or more: a line folds
  // only in a block of two lines or more, all of shapes that more than one line has.
  bool may_form_block() const {
    static_assert(kMinBlockLines == 2);
    for (std::size_t i = 1; i < candidates_.size(); ++i) {
      const Candidate& a = candidates_[i - 1];
      const Candidate& b = candidates_[i];
      if (follows(a, b) && lines_[a.shape] >= 2 && lines_[b.shape] >= 2) return true;
    }
    return false;
  }

  // Read where the walk found it: the texts stay as they are until the lines are written.
  static std::string_view line_of(const Candidate& c) { return std::string_view(c.line, c.size); }
  static std::string_view field_of(const Candidate& c, std::uint32_t k) {
    return std::string_view(c.line + c.fields[k].at, c.fields[k].size);
  }

  // Per shape of two lines or more: which fields vary, and the template. Each shape is learned
  // from its own lines alone, in their order: ranges of shapes are learned side by side, each
  // reading the candidates in order for the lines of its own shapes.
  void learn() {
    // The first line's values of every shape that is learned, copied together: the lines of a
    // shape lie far apart, and the first one's text long left the cache when the others are read
    // against it.
    plan_of_.assign(shapes_.size(), UINT32_MAX);
    std::size_t fields = 0;
    std::size_t bytes = 0;
    for (std::size_t shape = 0; shape < shapes_.size(); ++shape) {
      if (lines_[shape] < 2) continue;
      const Candidate& first = candidates_[shapes_[shape].first];
      fields += first.field_count;
      for (std::uint32_t k = 0; k < first.field_count; ++k) bytes += field_of(first, k).size();
    }
    plans_.resize(fields);
    std::string seen;
    seen.reserve(bytes);
    for (std::size_t shape = 0, at = 0; shape < shapes_.size(); ++shape) {
      if (lines_[shape] < 2) continue;
      plan_of_[shape] = static_cast<std::uint32_t>(at);
      const Candidate& first = candidates_[shapes_[shape].first];
      for (std::uint32_t k = 0; k < first.field_count; ++k, ++at) {
        const std::string_view value = field_of(first, k);
        const auto size = static_cast<std::uint16_t>(value.size());
        FieldPlan& f = plans_[at];
        f.seen = seen.size();
        f.seen_size = f.head = f.tail = f.shortest = size;
        f.reference = first.marks && value.find('$') != std::string_view::npos;
        seen.append(value);
      }
    }
    std::vector<std::size_t> part_start{0};
    std::size_t total = 0;
    for (const std::uint32_t n : lines_) total += n >= 2 ? n : 0;
    if (parts_ > 1 && total >= kFoldingLinesSideBySide) {
      const std::size_t target = total / parts_ + 1;
      for (std::size_t shape = 0, weight = 0; shape < shapes_.size(); ++shape) {
        weight += lines_[shape] >= 2 ? lines_[shape] : 0;
        if (weight >= target && shape + 1 < shapes_.size()) {
          part_start.push_back(shape + 1);
          weight = 0;
        }
      }
    }
    part_start.push_back(shapes_.size());
    const std::size_t parts = part_start.size() - 1;
    if (parts == 1) {
      learn_shapes(0, shapes_.size(), seen.data(), nullptr, 0);
      return;
    }
    // Each range of shapes reads the lines of its own shapes alone, listed for it first: read
    // from the whole list, every range went over every candidate to pass by those of the others.
    // The lines are listed in stretches of the list side by side, each stretch counting its lines
    // per range, then writing them where the counts before it leave them: each range's lines in
    // list order, as one walk over the list reads them.
    std::vector<std::uint32_t> range_of(shapes_.size(), UINT32_MAX);
    for (std::size_t p = 0; p < parts; ++p) {
      for (std::size_t shape = part_start[p]; shape < part_start[p + 1]; ++shape) {
        if (plan_of_[shape] != UINT32_MAX) range_of[shape] = static_cast<std::uint32_t>(p);
      }
    }
    const std::size_t n = candidates_.size();
    const auto stretch = [n, parts](std::size_t s) { return n * s / parts; };
    // Per stretch, its lines of each range, then where it writes them.
    std::vector<std::size_t> at(parts * parts, 0);
    side_by_side(parts, [&](std::size_t s) {
      std::vector<std::size_t> count(parts, 0);
      for (std::size_t i = stretch(s); i < stretch(s + 1); ++i) {
        const std::uint32_t range = range_of[candidates_[i].shape];
        if (range != UINT32_MAX) ++count[range];
      }
      std::copy(count.begin(), count.end(), at.begin() + static_cast<std::ptrdiff_t>(s * parts));
    });
    std::vector<std::size_t> range_start(parts + 1, 0);
    for (std::size_t p = 0, total = 0; p < parts; ++p) {
      range_start[p] = total;
      for (std::size_t s = 0; s < parts; ++s) {
        const std::size_t count = at[s * parts + p];
        at[s * parts + p] = total;
        total += count;
      }
      range_start[p + 1] = total;
    }
    std::vector<std::uint32_t> order(range_start[parts]);
    side_by_side(parts, [&](std::size_t s) {
      std::size_t* const next = at.data() + s * parts;
      for (std::size_t i = stretch(s); i < stretch(s + 1); ++i) {
        const std::uint32_t range = range_of[candidates_[i].shape];
        if (range != UINT32_MAX) order[next[range]++] = static_cast<std::uint32_t>(i);
      }
    });
    side_by_side(parts, [&](std::size_t p) {
      learn_shapes(part_start[p], part_start[p + 1], seen.data(), order.data() + range_start[p],
                   range_start[p + 1] - range_start[p]);
    });
  }

  // learn for shapes [from, to), the first lines' values copied out at `seen`: from the lines at
  // `order` (`count` of them, those of these shapes in list order), or without `order` from every
  // candidate of these shapes.
  void learn_shapes(std::size_t from, std::size_t to, const char* seen, const std::uint32_t* order, std::size_t count) {
    // What all values of a field start and end with stays in the template ("SHA256:Qm9v<*>"),
    // each value keeping a byte at least; not in a field that names a reference, whose name
    // would be cut in two. Read in the same walk: a value the same as the first line's changes
    // nothing, and one that differs makes its field vary. The first line itself is read too: each
    // of its values is the same as itself.
    // A shape of one line never folds: its fields are not weighed, nor written.
    const auto weigh = [&](const Candidate& c) {
      FieldPlan* const plan = plans_.data() + plan_of_[c.shape];
      for (std::uint32_t k = 0; k < c.field_count; ++k) {
        const std::string_view value = field_of(c, k);
        FieldPlan& t = plan[k];
        const std::string_view was(seen + t.seen, t.seen_size);
        if (same_field(value, was)) continue;
        t.varies = true;
        if (c.marks && value.find('$') != std::string_view::npos) t.reference = true;
        std::size_t head = 0;
        while (head < t.head && head < value.size() && value[head] == was[head]) ++head;
        std::size_t tail = 0;
        while (tail < t.tail && tail < value.size() && value[value.size() - 1 - tail] == was[was.size() - 1 - tail])
          ++tail;
        t.head = static_cast<std::uint16_t>(head);
        t.tail = static_cast<std::uint16_t>(tail);
        t.shortest = std::min<std::uint16_t>(t.shortest, static_cast<std::uint16_t>(value.size()));
      }
    };
    if (order != nullptr) {
      for (std::size_t k = 0; k < count; ++k) {
        // The lines lie apart in texts long left the cache, and their records apart in the list:
        // a record further on is asked for first, as the line is read from it.
        if (k + 2 * kLinesAhead < count) __builtin_prefetch(&candidates_[order[k + 2 * kLinesAhead]]);
        if (k + kLinesAhead < count) __builtin_prefetch(candidates_[order[k + kLinesAhead]].line);
        weigh(candidates_[order[k]]);
      }
    } else {
      for (std::size_t i = 0; i < candidates_.size(); ++i) {
        // The lines lie apart in texts long left the cache: one a few candidates on is asked for
        // while this one is read.
        if (i + kLinesAhead < candidates_.size()) __builtin_prefetch(candidates_[i + kLinesAhead].line);
        const Candidate& c = candidates_[i];
        if (c.shape < from || c.shape >= to || plan_of_[c.shape] == UINT32_MAX) continue;
        weigh(c);
      }
    }
    for (std::size_t shape = from; shape < to; ++shape) {
      if (plan_of_[shape] == UINT32_MAX) continue;
      const std::size_t fields = candidates_[shapes_[shape].first].field_count;
      for (FieldPlan* t = plans_.data() + plan_of_[shape]; t != plans_.data() + plan_of_[shape] + fields; ++t) {
        if (t->reference || t->shortest == 0) {
          t->head = t->tail = 0;
          continue;
        }
        t->head = std::min<std::uint16_t>(t->head, static_cast<std::uint16_t>(t->shortest - 1));
        t->tail = std::min<std::uint16_t>(t->tail, static_cast<std::uint16_t>(t->shortest - 1 - t->head));
      }
    }
  }

  // The fields of a shape of two lines or more, as learned.
  const FieldPlan* plan(std::uint32_t shape) const { return plans_.data() + plan_of_[shape]; }

  // The shape's template and the cost of its entry, worked out the first time a line of it is
  // still folding when the gains are weighed: most shapes never get there.
  const Shape& priced(std::uint32_t shape) {
    Shape& s = shapes_[shape];
    if (s.priced) return s;
    s.priced = true;
    const Candidate& first = candidates_[s.first];
    // The constant text between fields is copied a run at a time.
    const std::string_view key = s.key;
    std::size_t copied = 0;
    for (std::uint32_t k = 0; k < first.field_count; ++k) {
      const std::size_t at = key.find(kKeyField, copied);
      s.text.append(key.substr(copied, at - copied));
      copied = at + 1;
      const std::string_view value = field_of(first, k);
      const FieldPlan& f = plan(shape)[k];
      if (f.varies) {
        s.text.append(value.substr(0, f.head));
        s.text.append(kFieldMark);
        s.text.append(value.substr(value.size() - f.tail));
      } else {
        s.text.append(value);
      }
    }
    s.text.append(key.substr(copied));
    s.cost = model_token_count(s.text) + kEntryCost;
    return s;
  }

  // The line's record after the line folded before it (whose fields are `before`).
  void record(const Candidate& c, std::uint32_t number, const std::vector<std::string_view>& before,
              std::vector<std::string_view>& written, std::string& out) const {
    out.append(std::to_string(number));
    written_fields(c, written);
    for (std::size_t place = 0; place < written.size(); ++place) {
      write_field(out, written[place],
                  code_of(written[place], place < before.size() ? std::optional(before[place]) : std::nullopt, c.marks));
    }
  }

  // The tokens the line saves as its record after the line folded before it (whose fields are
  // `before`; the fields of this one are left in `written`), with the record's number 1.
  //
  // The count of a text is the sum of the counts of its two parts wherever the second starts
  // with a space after a byte that is not white space: no word, number or run of marks that the
  // count reads goes on across such a space. A field written as it is, alone between a space and
  // a space or the line's end, is then the same text " <value>" in the line and in its record,
  // and adds the same to both counts: only the rest of the line (`rest`) and of the record
  // (`out`) are counted. A commit line is counted as its one word.
  std::int64_t saved_by_record(const Candidate& c, const std::vector<std::string_view>& before,
                              std::vector<std::string_view>& written, std::string& out, std::string& rest) const {
    const FieldPlan* const fields = plan(c.shape);
    const std::string_view line = line_of(c);
    written.clear();
    out.clear();
    out.push_back('1');
    rest.clear();
    std::size_t copied = 0;  // of the line into `rest`
    for (std::uint32_t k = 0; k < c.field_count; ++k) {
      const FieldPlan& f = fields[k];
      if (!f.varies) continue;
      const std::string_view whole = field_of(c, k);
      // The bytes every value starts and ends with leave one at least (see learn_shapes).
      const std::string_view value(whole.data() + f.head, whole.size() - f.head - f.tail);
      const std::size_t place = written.size();
      written.push_back(value);
      const Code code = code_of(value, place < before.size() ? std::optional(before[place]) : std::nullopt, c.marks);
      const std::size_t at = static_cast<std::size_t>(whole.data() - line.data());
      const std::size_t end = at + whole.size();
      if (code.kind == Code::Whole && value.size() == whole.size() && at > 0 && line[at - 1] == ' ' &&
          (at == 1 || !is_blank(line[at - 2])) && (end == line.size() || line[end] == ' ')) {
        rest.append(line.data() + copied, at - 1 - copied);  // the field's space ends what is copied
        copied = end;
        continue;
      }
      write_field(out, value, code);
    }
    // A line that shares no field with its record is counted where it stands.
    std::string_view kept = line;
    if (copied > 0) {
      rest.append(line.data() + copied, line.size() - copied);
      kept = rest;
    }
    return static_cast<std::int64_t>(model_token_count(kept)) - static_cast<std::int64_t>(model_token_count(out));
  }

  // The values a line's record writes, as `record` leaves them in `written`.
  void written_fields(const Candidate& c, std::vector<std::string_view>& written) const {
    const FieldPlan* const fields = plan(c.shape);
    written.clear();
    for (std::uint32_t k = 0; k < c.field_count; ++k) {
      const FieldPlan& f = fields[k];
      if (!f.varies) continue;
      const std::string_view whole = field_of(c, k);
      written.emplace_back(whole.data() + f.head, whole.size() - f.head - f.tail);
    }
  }

  // Whether folding candidate `i` has no folding neighbour in its run: a block of one line.
  bool alone_in_block(std::size_t i) const {
    static_assert(kMinBlockLines == 2);
    const bool joins_before = i > 0 && candidates_[i - 1].folds && follows(candidates_[i - 1], candidates_[i]);
    const bool joins_after =
        i + 1 < candidates_.size() && candidates_[i + 1].folds && follows(candidates_[i], candidates_[i + 1]);
    return !joins_before && !joins_after;
  }

  // Whether candidate `b` (the next candidate after `a`) may share `a`'s block: nothing but
  // lines that are a reference alone or open with "$" stands between them.
  static bool follows(const Candidate& a, const Candidate& b) { return a.run == b.run; }

  // Counted once per count of lines into `costs`: most blocks of a text have one of a few
  // sizes, and every round weighs every block again.
  static std::uint64_t header_cost(std::size_t lines, std::vector<std::uint64_t>& costs) {
    if (lines >= costs.size()) costs.resize(lines + 1, 0);
    std::uint64_t& cost = costs[lines];
    if (cost == 0) cost = model_token_count(std::string(kBlockTag) + std::to_string(lines) + "\n");
    return cost;
  }

  // A line of a shape that never folds (one line alone, or lines all the same) that a block may
  // hold as it stands, a record that opens with "$", is no candidate: the lines around it stay
  // in one run, as they do around a reference alone on its line. A request answered alike each
  // time ("$W|C|...200 -") between requests that differ then no longer cuts their block.
  void set_aside_standing_lines() {
    // Only the lines the walk found standing are asked for their shape: most lists hold none.
    const std::size_t n = candidates_.size();
    std::vector<std::uint8_t> aside;
    for (const std::size_t i : standing_) {
      if (lines_[candidates_[i].shape] >= 2) continue;
      if (aside.empty()) aside.assign(n, 0);
      aside[i] = 1;
    }
    if (aside.empty()) return;
    std::vector<std::size_t> now_at(n + 1);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      now_at[i] = kept;
      if (aside[i] == 0) candidates_[kept++] = candidates_[i];
    }
    now_at[n] = kept;
    candidates_.resize(kept);
    for (Alone& a : alone_) a.next = now_at[a.next];
    std::vector<bool> seen(shapes_.size(), false);
    for (std::size_t i = 0; i < kept; ++i) {
      const std::uint32_t shape = candidates_[i].shape;
      if (seen[shape]) continue;
      seen[shape] = true;
      shapes_[shape].first = static_cast<std::uint32_t>(i);
    }
  }

  // What each folding line saves as its record, in parts side by side: a record depends on its
  // line and on the fields of the folding line before it alone, and which lines fold is known
  // before the first round.
  void count_line_gains(std::vector<std::int64_t>& line_gain, const std::vector<std::uint8_t>& counted,
                        std::size_t parts) const {
    const std::size_t n = candidates_.size();
    parts = std::max<std::size_t>(std::min(parts, n), 1);
    const auto count = [&](std::size_t p) {
      const std::size_t begin = n * p / parts;
      const std::size_t end = n * (p + 1) / parts;
      std::vector<std::string_view> before;
      std::vector<std::string_view> written;
      std::string out;
      std::string rest;
      for (std::size_t k = begin; k-- > 0;) {
        if (!candidates_[k].folds) continue;
        written_fields(candidates_[k], before);
        break;
      }
      for (std::size_t i = begin; i < end; ++i) {
        if (i + kLinesAhead < end) __builtin_prefetch(candidates_[i + kLinesAhead].line);
        const Candidate& c = candidates_[i];
        if (!c.folds) continue;
        if (alone_in_block(i)) {
          // Its block of one line is set aside whatever it gains, so its gain is not counted:
          // only its fields, which the next line's record is written after.
          written_fields(c, written);
          line_gain[i] = 0;
        } else if (!counted.empty() && counted[i] != 0) {
          written_fields(c, written);  // its gain was counted by none_can_fold
        } else {
          line_gain[i] = saved_by_record(c, before, written, out, rest);
        }
        before.swap(written);
      }
    };
    side_by_side(parts, count);
  }

  // Whether it is sure, before most lines' gains are counted, that the rounds of decide leave no
  // line folding: in a log whose lines of one shape (a commit's first line) hold every block
  // together, and cannot pay for their template, nothing folds once they are set aside, and
  // counting every other line of those blocks is work for nothing. The gains it counts are left
  // in `line_gain`, marked in `counted`, for count_line_gains to take as they are.
  //
  // The first round's blocks are the runs of two lines or more of candidates of shapes of two
  // lines (every one of them folds then). In that round a template's gain is the sum, over its
  // lines in the blocks kept, of the line's gain less its block's share of the header; it is no
  // more than the sum over its lines in all those blocks of that, or of 0 where it is less. Where
  // that sum is no more than the template's entry and margin, the template does not pay in the
  // first round, whatever the other lines gain, and every line of it is set aside then, if no
  // block set aside took it first. Where the lines left of the first round's blocks, once those
  // of such templates are taken out, hold no two neighbours in one run, every line still folding
  // after the first round stands alone in its block; the first round set lines aside (those
  // templates' lines), so a second is weighed, and it sets every line left aside: a block of one
  // line never folds. A line's gain depends on its own fields and those of the folding candidate
  // before it alone, and is counted as count_line_gains counts it.
  //
  // The templates are tried one by one, each the one that most of the neighbouring pairs left
  // hold, until no pair is left (nothing folds) or each pair left holds two templates that may
  // pay (the rounds must weigh them). Which are tried changes only how much is counted here. The
  // search gives up once it has read the pairs and shapes a few times the candidates over: a
  // list of many pairs that few are taken from at a time would cost more than the rounds.
  bool none_can_fold(std::vector<std::int64_t>& line_gain, std::vector<std::uint8_t>& counted) {
    static_assert(kCostRounds >= 2 && kMinBlockLines == 2);
    constexpr std::size_t kMostTried = 64;
    constexpr std::size_t kMostReadPerCandidate = 4;
    const std::size_t n = candidates_.size();
    // The lines of the first round's blocks, by shape: each with the folding candidate before
    // it and its share of its block's header; and the neighbouring pairs, by their first line.
    struct InBlock {
      std::uint32_t line;
      std::uint32_t before;  // UINT32_MAX where no folding candidate comes before it
      std::int64_t share;
    };
    std::vector<InBlock> in_block;
    std::vector<std::uint32_t> pairs;
    std::vector<std::uint32_t> shape_lines(shapes_.size() + 1, 0);
    std::vector<std::uint64_t> header_costs;
    std::uint32_t last_folding = UINT32_MAX;
    for (std::size_t i = 0; i < n;) {
      if (!candidates_[i].folds) {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && candidates_[j].folds && follows(candidates_[j - 1], candidates_[j])) ++j;
      if (j - i >= kMinBlockLines) {
        const std::int64_t share =
            static_cast<std::int64_t>(header_cost(j - i, header_costs)) / static_cast<std::int64_t>(j - i);
        for (std::size_t k = i; k < j; ++k) {
          in_block.push_back({static_cast<std::uint32_t>(k), k == i ? last_folding : static_cast<std::uint32_t>(k - 1), share});
          ++shape_lines[candidates_[k].shape + 1];
          if (k + 1 < j) pairs.push_back(static_cast<std::uint32_t>(k));
        }
      }
      last_folding = static_cast<std::uint32_t>(j - 1);
      i = j;
    }
    // By shape, in the order of the lines.
    for (std::size_t shape = 0; shape < shapes_.size(); ++shape) shape_lines[shape + 1] += shape_lines[shape];
    std::vector<std::uint32_t> by_shape(in_block.size());
    {
      std::vector<std::uint32_t> next(shape_lines.begin(), shape_lines.end() - 1);
      for (std::size_t k = 0; k < in_block.size(); ++k) by_shape[next[candidates_[in_block[k].line].shape]++] = static_cast<std::uint32_t>(k);
    }
    enum class Tried : std::uint8_t { Not, Pays, Never };
    std::vector<Tried> tried(shapes_.size(), Tried::Not);
    std::vector<std::uint32_t> held(shapes_.size(), 0);  // pairs left that hold the shape untried
    counted.assign(n, 0);
    std::vector<std::string_view> before;
    std::vector<std::string_view> written;
    std::string out;
    std::string rest;
    std::size_t read = 0;
    for (std::size_t round = 0; round < kMostTried; ++round) {
      if (pairs.empty()) return true;
      read += pairs.size() + shapes_.size();
      if (read > kMostReadPerCandidate * n) return false;
      std::fill(held.begin(), held.end(), 0);
      for (const std::uint32_t k : pairs) {
        const std::uint32_t a = candidates_[k].shape;
        const std::uint32_t b = candidates_[k + 1].shape;
        // Two templates that may pay, side by side: the rounds must weigh them.
        if (tried[a] != Tried::Not && tried[b] != Tried::Not) return false;
        if (tried[a] == Tried::Not) ++held[a];
        if (b != a && tried[b] == Tried::Not) ++held[b];
      }
      // The shape most pairs hold; of those, the one of fewest lines to count.
      std::uint32_t pick = UINT32_MAX;
      for (std::uint32_t shape = 0; shape < shapes_.size(); ++shape) {
        if (held[shape] == 0) continue;
        const std::uint32_t lines = shape_lines[shape + 1] - shape_lines[shape];
        if (pick == UINT32_MAX || held[shape] > held[pick] ||
            (held[shape] == held[pick] && lines < shape_lines[pick + 1] - shape_lines[pick])) {
          pick = shape;
        }
      }
      std::int64_t most = 0;  // the most the template may gain in the first round
      for (std::uint32_t at = shape_lines[pick]; at < shape_lines[pick + 1]; ++at) {
        // The lines lie far apart in the texts, and the line before each elsewhere again: those
        // a few lines on are asked for while this one is counted.
        // Their records, further on still, first: the address of a line is read from its record.
        if (at + 2 * kLinesAhead < shape_lines[pick + 1]) {
          const InBlock& further = in_block[by_shape[at + 2 * kLinesAhead]];
          __builtin_prefetch(&candidates_[further.line]);
          if (further.before != UINT32_MAX) __builtin_prefetch(&candidates_[further.before]);
        }
        if (at + kLinesAhead < shape_lines[pick + 1]) {
          const InBlock& ahead = in_block[by_shape[at + kLinesAhead]];
          const Candidate& c = candidates_[ahead.line];
          __builtin_prefetch(c.line);
          __builtin_prefetch(c.fields);
          if (ahead.before != UINT32_MAX) {
            const Candidate& p = candidates_[ahead.before];
            __builtin_prefetch(p.line);
            __builtin_prefetch(p.fields);
          }
        }
        const InBlock& b = in_block[by_shape[at]];
        if (b.before == UINT32_MAX) {
          before.clear();
        } else {
          written_fields(candidates_[b.before], before);
        }
        line_gain[b.line] = saved_by_record(candidates_[b.line], before, written, out, rest);
        counted[b.line] = 1;
        most += std::max<std::int64_t>(0, line_gain[b.line] - b.share);
      }
      const Shape& s = priced(pick);
      if (most > static_cast<std::int64_t>(s.cost + s.margin)) {
        tried[pick] = Tried::Pays;
        continue;
      }
      tried[pick] = Tried::Never;
      std::erase_if(pairs, [&](std::uint32_t k) {
        return candidates_[k].shape == pick || candidates_[k + 1].shape == pick;
      });
    }
    return false;
  }

  // Which lines fold: those of templates whose lines, block headers and entry cost fewer tokens
  // than the lines as written, in blocks that pay for their header.
  void decide() {
    // Lines that are all the same fold too: the duplicate table left them to the plugin whose
    // records they are, or they are too short for it, and among other lines of a block each costs
    // its template's number alone. The weighing below tells where that pays.
    std::size_t folding = 0;
    // Added up apart from the shapes' records, which lie far apart for a list of many shapes.
    std::vector<std::uint64_t> plain(shapes_.size(), 0);
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      Candidate& c = candidates_[i];
      c.folds = lines_[c.shape] >= 2;
      if (!c.folds) continue;
      ++folding;
      plain[c.shape] += c.size / 4;  // near enough for the margin
    }
    if (folding == 0) return;
    for (std::size_t shape = 0; shape < shapes_.size(); ++shape) {
      shapes_[shape].margin = kMarginTokens + plain[shape] / kMarginShare;
    }
    std::vector<std::int64_t> line_gain(candidates_.size());
    std::vector<std::uint8_t> counted;
    const std::size_t gain_parts = folding >= kFoldingLinesSideBySide ? parts_ : 1;
    if (gain_parts == 1 && none_can_fold(line_gain, counted)) {
      for (Candidate& c : candidates_) c.folds = false;
      return;
    }
    // Counted over the line and its record once, with every line of a template of two lines
    // folding; the rounds after take the count as it was.
    count_line_gains(line_gain, counted, gain_parts);
    // The rounds read each candidate's shape, run and whether it folds, over and over: kept in
    // lists of their own, a few bytes per line, not read from the candidates' whole records.
    const std::size_t n = candidates_.size();
    std::vector<std::uint32_t> shape_at(n);
    std::vector<std::uint32_t> run_at(n);
    std::vector<std::uint8_t> folds_at(n);
    for (std::size_t i = 0; i < n; ++i) {
      shape_at[i] = candidates_[i].shape;
      run_at[i] = candidates_[i].run;
      folds_at[i] = candidates_[i].folds ? 1 : 0;
    }
    // The candidates in ranges weighed side by side, each starting where a run does: no block
    // spans two. Each range adds up the gains of its lines by shape on its own, and the sums are
    // added after: the same sums in any order.
    std::vector<std::size_t> starts{0};
    if (gain_parts > 1 || (parts_ > 1 && n >= kCandidatesSideBySide)) {
      const std::size_t target = n / parts_ + 1;
      for (std::size_t i = target; i < n; i += target) {
        while (i < n && run_at[i] == run_at[i - 1]) ++i;
        if (i == n) break;
        starts.push_back(i);
      }
    }
    starts.push_back(n);
    const std::size_t ranges = starts.size() - 1;
    struct Range {
      std::vector<std::int64_t> gain;   // by shape
      std::vector<std::uint8_t> folds;  // by shape: a line of it still folds
      std::vector<std::uint64_t> header_costs;
      bool changed = false;
    };
    std::vector<Range> weighed(ranges);
    std::vector<std::int64_t> gain(shapes_.size());
    enum class Pays : std::uint8_t { Unknown, Yes, No };
    std::vector<Pays> pays(shapes_.size());
    // Shapes in ranges of about equal count, for the sums and the prices.
    std::vector<std::size_t> shape_starts;
    for (std::size_t p = 0; p <= ranges; ++p) shape_starts.push_back(shapes_.size() * p / ranges);
    for (int round = 0; round < kCostRounds; ++round) {
      side_by_side(ranges, [&](std::size_t p) {
        Range& r = weighed[p];
        r.gain.assign(shapes_.size(), 0);
        r.folds.assign(shapes_.size(), 0);
        r.changed = false;
        // Each folding line lies in one block: a block that does not pay for its header stays as
        // written and adds nothing to its templates' gains, and the lines of one that pays add
        // what they save less their share of the header. The same sums as adding every folding
        // line's gain and taking off those of the blocks that stay, in one walk.
        for (std::size_t i = starts[p]; i < starts[p + 1];) {
          if (folds_at[i] == 0) {
            ++i;
            continue;
          }
          std::size_t j = i + 1;
          std::int64_t block = line_gain[i];
          while (j < starts[p + 1] && folds_at[j] != 0 && run_at[j - 1] == run_at[j]) {
            block += line_gain[j];
            ++j;
          }
          const auto header = static_cast<std::int64_t>(header_cost(j - i, r.header_costs));
          // A block of one line reads worse than the line and saves next to nothing.
          if (block <= header || j - i < kMinBlockLines) {
            std::fill(folds_at.begin() + static_cast<std::ptrdiff_t>(i), folds_at.begin() + static_cast<std::ptrdiff_t>(j), 0);
            r.changed = true;
          } else {
            // The header is shared by the block's templates in proportion to their lines.
            const std::int64_t share = header / static_cast<std::int64_t>(j - i);
            for (std::size_t k = i; k < j; ++k) {
              r.gain[shape_at[k]] += line_gain[k] - share;
              r.folds[shape_at[k]] = 1;
            }
          }
          i = j;
        }
      });
      // Whether a template pays for its entry is the same for each of its lines (the gains do
      // not change here): weighed once per template with a line still folding.
      side_by_side(ranges, [&](std::size_t p) {
        for (std::size_t shape = shape_starts[p]; shape < shape_starts[p + 1]; ++shape) {
          std::int64_t sum = 0;
          std::uint8_t any_folds = 0;
          for (const Range& r : weighed) {
            sum += r.gain[shape];
            any_folds |= r.folds[shape];
          }
          gain[shape] = sum;
          pays[shape] = Pays::Unknown;
          if (any_folds == 0) continue;
          pays[shape] = sum <= static_cast<std::int64_t>(priced(static_cast<std::uint32_t>(shape)).cost +
                                                         shapes_[shape].margin)
                            ? Pays::No
                            : Pays::Yes;
        }
      });
      side_by_side(ranges, [&](std::size_t p) {
        for (std::size_t i = starts[p]; i < starts[p + 1]; ++i) {
          if (folds_at[i] == 0 || pays[shape_at[i]] != Pays::No) continue;
          folds_at[i] = 0;
          weighed[p].changed = true;
        }
      });
      if (std::none_of(weighed.begin(), weighed.end(), [](const Range& r) { return r.changed; })) break;
    }
    for (std::size_t i = 0; i < n; ++i) candidates_[i].folds = folds_at[i] != 0;
  }

  void write() {
    // The folding candidates, in order: most lists hold few among many candidates, and only
    // those are read from here on.
    std::vector<std::size_t> folding;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (candidates_[i].folds) folding.push_back(i);
    }
    std::uint32_t next_number = 0;
    for (const std::size_t i : folding) {
      const Candidate& c = candidates_[i];
      Shape& s = shapes_[c.shape];
      if (s.used) continue;
      s.used = true;
      s.number = ++next_number;
      table_.insert_or_assign(std::to_string(s.number), priced(c.shape).text);
    }
    if (next_number == 0) return;
    // The lines of each block, at its first line (by its place among the folding candidates).
    std::vector<std::size_t> block(folding.size(), 0);
    for (std::size_t k = 0; k < folding.size();) {
      std::size_t m = k + 1;
      while (m < folding.size() && folding[m] == folding[m - 1] + 1 &&
             follows(candidates_[folding[m - 1]], candidates_[folding[m]]))
        ++m;
      block[k] = m - k;
      k = m;
    }
    // A reference inside a block is written as text: the restore meets it there as it stands,
    // before the references of the document are read (a reference element would be its value
    // by then), and a line that opens with "$" is no record.
    for (const Alone& a : alone_) {
      if (a.next == 0 || a.next >= candidates_.size()) continue;
      const Candidate& prior = candidates_[a.next - 1];
      const Candidate& next = candidates_[a.next];
      if (!prior.folds || !next.folds || !follows(prior, next)) continue;
      tokens_[a.token] = Token::make_text(CowStr(std::string(tokens_[a.token].text.view())));
    }
    std::vector<std::string_view> before;
    std::vector<std::string_view> written;
    std::string kept;  // the bytes of `before` once their text is written over
    std::size_t k = 0;
    while (k < folding.size()) {
      const std::size_t t = candidates_[folding[k]].token;
      const std::string_view text = tokens_[t].text.view();
      std::string out;
      out.reserve(text.size());
      std::size_t copied = 0;
      for (; k < folding.size() && candidates_[folding[k]].token == t; ++k) {
        const Candidate& c = candidates_[folding[k]];
        const std::size_t begin = static_cast<std::size_t>(c.line - text.data());
        out.append(text.substr(copied, begin - copied));
        if (block[k] != 0) {
          out.append(kBlockTag);
          out.append(std::to_string(block[k]));
          out.push_back('\n');
        }
        record(c, shapes_[c.shape].number, before, written, out);
        before.swap(written);
        out.push_back('\n');
        copied = begin + c.size + 1;
      }
      out.append(text.substr(copied));
      // The fields of the last line folded view the old text, which the next block's line is
      // coded after: they are copied out first. A text of a few bytes lives inside its token,
      // where the new text is written over it (and moving the token would copy it elsewhere).
      std::size_t bytes = 0;
      for (const std::string_view field : before) bytes += field.size();
      kept.clear();
      kept.reserve(bytes);  // no append below moves the bytes the views read
      for (std::string_view& field : before) {
        const char* const at = kept.data() + kept.size();
        kept.append(field);
        field = std::string_view(at, field.size());
      }
      tokens_[t] = Token::make_text(CowStr(std::move(out)));
    }
  }

  std::vector<Token>& tokens_;
  StringMap& table_;
  std::size_t parts_;  // of the passes side by side; 1 runs them on the calling thread
  Candidates candidates_;
  std::vector<Shape> shapes_;
  // Where the shapes' keys are held.
  std::vector<KeyBytes> key_bytes_;
  // The lines of each shape, apart from the rest of it: asked for every line in each pass.
  std::vector<std::uint32_t> lines_;
  // Per shape of two lines or more, its first field in `plans_` (UINT32_MAX for the others).
  std::vector<std::uint32_t> plan_of_;
  std::vector<FieldPlan> plans_;
  // The fields of the candidates, as each walk listed them.
  std::vector<std::vector<FieldAt>> fields_;
  std::vector<Alone> alone_;
  // The candidates that open with "$" (not a block header), which a block may hold as they stand.
  std::vector<std::size_t> standing_;
};

// A text and the texts after it with nothing but fences between them: the text at `first`,
// and the tokens [from, end) from the next text on.
struct Join {
  std::size_t first = 0;
  std::size_t from = 0;
  std::size_t end = 0;
  std::size_t bytes = 0;
};

// The run of texts that the text at `first` opens at token `from` (a text): up to the next
// token that is neither a fence nor a text.
Join join_at(const std::vector<Token>& tokens, std::size_t first, std::size_t from) {
  Join j{first, from, from, tokens[first].text.size()};
  for (; j.end < tokens.size() && (is_fence(tokens[j.end]) || tokens[j.end].is_text()); ++j.end) {
    if (!is_fence(tokens[j.end])) j.bytes += tokens[j.end].text.size();
  }
  return j;
}

// Joins the texts of `j` into its first token, emptying the others.
void join_texts(std::vector<Token>& tokens, const Join& j, std::vector<CowStr>* kept_texts) {
  // Sized once and filled in order; each text is emptied once copied. With `kept_texts` (side by
  // side), its string is moved there with its buffer, to be freed after the join by one thread
  // beside the caller's: freed here, the threads waited on the allocator's lock, and freed on the
  // caller's thread as it moves the tokens together, they kept the others waiting. Otherwise it
  // is freed at once, while the allocator still holds its neighbours at hand: the texts of a run
  // were written one after another, and the next run's joined text finds their memory free. A
  // first text with room for the run already (the pipeline reserves it where it joins text
  // before a fence) is appended to where it stands.
  std::string joined;
  Token& first = tokens[j.first];
  if (first.text.string_capacity() >= j.bytes) {
    joined = std::move(first.text).into_string();
  } else {
    joined.reserve(j.bytes);
    joined.append(first.text.view());
  }
  first.text = CowStr();
  for (std::size_t i = j.from; i < j.end; ++i) {
    if (is_fence(tokens[i])) continue;
    joined.append(tokens[i].text.view());
    if (kept_texts != nullptr) {
      kept_texts->push_back(std::move(tokens[i].text));
      tokens[i].text = CowStr();
    } else {
      tokens[i].text.release();
    }
  }
  first = Token::make_text(CowStr(std::move(joined)));
}

// The references the texts of the tokens name, each once, in the order of their first use: the
// tokens are read one at a time, each once it is final, by `note`.
class NamedReferences {
 public:
  explicit NamedReferences(std::vector<LiteralReference>& named) : named_(named) {}
  void note(const Token& t) {
    const std::string_view text = t.text.view();
    if (std::memchr(text.data(), '$', text.size()) == nullptr) return;
    for_each_literal_reference(text, [this](LiteralReference r) {
      // A text names the same few references again and again: one met lately is found here by a
      // few bits of its number and kind, without hashing it for the set.
      Recent& slot = recent_[(r.id * 8 + static_cast<std::uint64_t>(r.kind)) % recent_.size()];
      if (slot.id == r.id && slot.kind == r.kind) return;
      slot = Recent{r.id, r.kind};
      if (seen_.insert({static_cast<std::uint8_t>(r.kind), r.id}).second) named_.push_back(r);
    });
  }

 private:
  // A reference in `seen_`; id 0, which no reference has, marks an empty slot.
  struct Recent {
    std::uint64_t id = 0;
    ReferenceKind kind = ReferenceKind::Path;
  };
  std::vector<LiteralReference>& named_;
  absl::flat_hash_set<std::pair<std::uint8_t, std::uint64_t>> seen_;
  std::array<Recent, 256> recent_{};
};

// Removes the fences and joins the text tokens they separated: each run of texts between fences
// at once, into a string of its size. In one walk on one thread; with `parts` above 1, the runs
// are found first and joined in parts side by side, the tokens moved together after. With
// `named`, the references the tokens name once joined are added to it, each once, in the order
// of their first use (see NamedReferences): read by the walk, or by the parts as they join, each
// token just after its text is final. False, with `named` left as it was, where the runs are too
// few to be joined in more than one part: the list is better read side by side by the caller.
bool drop_fences(std::vector<Token>& tokens, std::size_t parts, std::vector<LiteralReference>* named = nullptr,
                 std::vector<WorkerPool::Errand>* freeing_out = nullptr) {
  std::size_t kept = 0;
  if (parts <= 1) {
    // A token is final once the one after it is kept beside it rather than joined into it; its
    // text was read (or written) a few tokens ago, and is read again for its references while
    // it is still in cache.
    std::optional<NamedReferences> names;
    if (named != nullptr) names.emplace(*named);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // The texts are copied in order, each from memory of its own: those of the tokens a few
      // on are asked for while these are copied.
      if (i + kJoinTokensAhead < tokens.size()) {
        prefetch_bytes(tokens[i + kJoinTokensAhead].text.view(), kJoinBytesAhead);
      }
      if (is_fence(tokens[i])) continue;
      if (kept > 0 && tokens[i].is_text() && tokens[kept - 1].is_text()) {
        const Join j = join_at(tokens, kept - 1, i);
        join_texts(tokens, j, nullptr);
        i = j.end - 1;
        continue;
      }
      if (names && kept > 0) names->note(tokens[kept - 1]);
      if (kept != i) tokens[kept] = std::move(tokens[i]);
      ++kept;
    }
    if (names && kept > 0) names->note(tokens[kept - 1]);
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kept), tokens.end());
    return true;
  }
  // The runs are looked for in stretches side by side. A stretch starts just after a token that
  // is neither a text nor a fence: no run goes on across that token, and the walk leaves it with
  // no text before it, so each stretch finds the runs that one walk over the list finds there.
  const std::size_t n = tokens.size();
  std::vector<std::size_t> from{0};
  for (std::size_t p = 1; p < parts; ++p) {
    std::size_t b = std::max(n * p / parts, from.back() + 1);
    while (b < n && (tokens[b - 1].is_text() || is_fence(tokens[b - 1]))) ++b;
    if (b >= n) break;
    from.push_back(b);
  }
  from.push_back(n);
  std::vector<std::vector<Join>> found(from.size() - 1);
  const auto find_runs = [&](std::size_t s) {
    // Gathered here and put in place once: the stretches' lists stand side by side, and growing
    // one in place would take its neighbours' line from their threads at every run.
    std::vector<Join> runs;
    // The last token kept, where it is a text.
    std::size_t text_before = SIZE_MAX;
    for (std::size_t i = from[s]; i < from[s + 1]; ++i) {
      if (is_fence(tokens[i])) continue;
      if (!tokens[i].is_text()) {
        text_before = SIZE_MAX;
        continue;
      }
      if (text_before == SIZE_MAX) {
        text_before = i;
        continue;
      }
      runs.push_back(join_at(tokens, text_before, i));
      i = runs.back().end - 1;
      text_before = SIZE_MAX;
    }
    found[s] = std::move(runs);
  };
  if (found.size() == 1) {
    find_runs(0);
  } else {
    WorkerPool::global().for_each_index(found.size(), find_runs);
  }
  std::vector<Join> joins = std::move(found[0]);
  for (std::size_t s = 1; s < found.size(); ++s) joins.insert(joins.end(), found[s].begin(), found[s].end());
  std::size_t bytes = 0;
  for (const Join& j : joins) bytes += j.bytes;
  // Runs in parts of about equal bytes, in order.
  const std::size_t target = bytes / parts + 1;
  std::vector<std::size_t> starts{0};
  std::size_t weight = 0;
  for (std::size_t k = 0; k < joins.size(); ++k) {
    weight += joins[k].bytes + kTokenWeight;
    if (weight >= target && k + 1 < joins.size()) {
      starts.push_back(k + 1);
      weight = 0;
    }
  }
  starts.push_back(joins.size());
  // A run's texts keep their buffers while the threads join (see join_texts), unless the runs are
  // large enough that their texts and the joined copies would add up at the run's memory peak.
  const bool keep_buffers = bytes < kFreeAsJoinedBytes;
  const std::size_t join_parts = starts.size() - 1;
  // Owned by the errands that free them as well, which may outlive this call (see `freeing_out`).
  const auto spent = std::make_shared<std::vector<std::vector<CowStr>>>(keep_buffers ? join_parts : 0);
  std::vector<std::vector<CowStr>>& kept_texts = *spent;
  const auto kept_of = [&](std::size_t p) { return keep_buffers ? &kept_texts[p] : nullptr; };
  const bool naming = named != nullptr && join_parts > 1;
  // With `naming`, a part also reads the tokens it keeps, each once final: a joined text just
  // after it is written, while it is in cache, and the tokens kept as they are from its first run
  // up to the next part's (the first part from the list's start). Each part's references in the
  // order of their first use there.
  std::vector<std::vector<LiteralReference>> named_in(naming ? join_parts : 0);
  const auto join_part = [&](std::size_t p) {
    if (keep_buffers) {
      std::size_t texts = 0;
      for (std::size_t k = starts[p]; k < starts[p + 1]; ++k) texts += joins[k].end - joins[k].from;
      kept_texts[p].reserve(texts);
    }
    if (!naming) {
      for (std::size_t k = starts[p]; k < starts[p + 1]; ++k) join_texts(tokens, joins[k], kept_of(p));
      return;
    }
    NamedReferences names(named_in[p]);
    const std::size_t last = p + 1 < join_parts ? joins[starts[p + 1]].first : n;
    std::size_t k = starts[p];
    for (std::size_t i = p == 0 ? 0 : joins[k].first; i < last; ++i) {
      if (k < starts[p + 1] && i == joins[k].first) {
        join_texts(tokens, joins[k], kept_of(p));
        names.note(tokens[i]);
        i = joins[k++].end - 1;
        continue;
      }
      if (!is_fence(tokens[i])) names.note(tokens[i]);
    }
  };
  if (join_parts == 1) {
    join_part(0);
  } else {
    WorkerPool::global().for_each_index(join_parts, join_part);
  }
  // Beside the walk below, which moves the tokens together: the texts joined are freed, by two
  // threads (one alone takes longer than the walk), and the references the parts read are
  // gathered, each once, in the order of their first use: those met first in each part, in part
  // order, are those one walk over the whole list meets first. A pool of a thread or two beside
  // the caller's frees the texts on one, and the caller gathers the references after the walk.
  const bool spare = WorkerPool::global().thread_count() > 3;
  const auto free_kept = [spent](std::size_t from, std::size_t to) {
    return [spent, from, to] {
      for (std::size_t p = from; p < to; ++p) std::vector<CowStr>().swap((*spent)[p]);
    };
  };
  const auto gather = [&] {
    absl::flat_hash_set<std::pair<std::uint8_t, std::uint64_t>> seen;
    for (const std::vector<LiteralReference>& in : named_in) {
      for (const LiteralReference r : in) {
        if (seen.insert({static_cast<std::uint8_t>(r.kind), r.id}).second) named->push_back(r);
      }
    }
  };
  std::optional<WorkerPool::Errand> gathering;
  if (naming && spare) gathering.emplace(WorkerPool::global().start(gather));
  // With `freeing_out`, the caller is handed the errands, to wait for them after its own work
  // that follows.
  std::vector<WorkerPool::Errand> freeing_here;
  std::vector<WorkerPool::Errand>& freeing = freeing_out != nullptr ? *freeing_out : freeing_here;
  if (keep_buffers) {
    const std::size_t half = spare ? kept_texts.size() / 2 : kept_texts.size();
    freeing.push_back(WorkerPool::global().start(free_kept(0, half)));
    if (half < kept_texts.size()) freeing.push_back(WorkerPool::global().start(free_kept(half, kept_texts.size())));
  }
  std::size_t next_join = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (next_join < joins.size() && i == joins[next_join].from) {
      // The texts joined into the first of the run leave with the fences between them. Their
      // buffers go now, where they still hold them: a token moved into one of their places would
      // keep its room.
      const std::size_t end = joins[next_join++].end;
      for (std::size_t k = i; k < end; ++k) tokens[k].text.release();
      i = end - 1;
      continue;
    }
    if (is_fence(tokens[i])) continue;
    if (kept != i) tokens[kept] = std::move(tokens[i]);
    ++kept;
  }
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kept), tokens.end());
  if (!naming) return false;
  if (gathering) {
    gathering->wait();
  } else {
    gather();
  }
  return true;
}

bool all_digits(std::string_view s) noexcept {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal count or number as the form writes it: digits, no leading zero.
std::optional<std::size_t> read_number(std::string_view s) noexcept {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (char c : s) n = n * 10 + static_cast<std::size_t>(c - '0');
  return n;
}

// The pieces of a template around its marks.
std::vector<std::string_view> pieces_of(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(kFieldMark, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + kFieldMark.size();
  }
}

// One record written out into `out` after the line restored before it (`before` its fields,
// replaced by this line's); false, with nothing written, when it does not read as a record.
bool restore_record(std::string_view line, const StringMap& table, std::vector<std::string>& before,
                    std::string& out) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t sp = line.find(' ', start);
    parts.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  if (!read_number(parts[0])) return false;
  const auto it = table.find(absl::string_view(parts[0].data(), parts[0].size()));
  if (it == table.end()) return false;
  const std::vector<std::string_view> pieces = pieces_of(it->second);
  if (pieces.size() != parts.size()) return false;
  std::vector<std::string> fields;
  fields.reserve(parts.size() - 1);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const std::string_view code = parts[k];
    if (code.empty()) return false;
    if (code.front() != '=') {
      fields.emplace_back(code);
      continue;
    }
    const std::size_t place = k - 1;
    if (place >= before.size()) return false;
    const std::string& prior = before[place];
    const std::string_view end = code.substr(1);
    if (end.size() > prior.size()) return false;
    std::string value = prior.substr(0, prior.size() - end.size());
    value.append(end);
    fields.push_back(std::move(value));
  }
  out.append(pieces[0]);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    out.append(fields[k]);
    out.append(pieces[k + 1]);
  }
  before = std::move(fields);
  return true;
}

}  // namespace

void fold(std::vector<Token>& tokens, StringMap& table, bool enabled,
          std::optional<std::vector<LiteralReference>>* named, std::vector<WorkerPool::Errand>* freeing) {
  fold_in_parts(tokens, table, enabled, fold_parts(tokens), named, freeing);
}

void fold_in_parts(std::vector<Token>& tokens, StringMap& table, bool enabled, std::size_t parts,
                   std::optional<std::vector<LiteralReference>>* named, std::vector<WorkerPool::Errand>* freeing) {
  parts = std::max<std::size_t>(parts, 1);
  if (named != nullptr) named->reset();
  if (enabled) Folder(tokens, table, parts).run();
  if (named != nullptr && !table.empty()) {
    // Where the runs are joined in one part, the caller reads the list side by side itself.
    if (!drop_fences(tokens, parts, &named->emplace(), freeing)) named->reset();
    return;
  }
  // With no references to read, the runs are joined in one walk on this thread: each joined text
  // then takes the memory of the texts just freed before it, where the threads side by side each
  // took fresh memory for theirs, and the page faults of that cost more than the copies they share
  // out (twice the time of the one walk on a big log).
  drop_fences(tokens, 1);
}

std::optional<std::uint64_t> folded_cost(std::string_view text) {
  std::vector<Token> tokens;
  tokens.push_back(open_fence(Fold::Lines));
  tokens.push_back(Token::make_text(CowStr(std::string(text))));
  tokens.push_back(close_fence());
  StringMap table;
  // On the calling thread: a slice is weighed where its road runs, the other roads of a large
  // input beside it on the pool.
  fold_in_parts(tokens, table, true, 1);
  if (table.empty()) return std::nullopt;
  std::uint64_t cost = 0;
  for (const Token& t : tokens) cost += model_token_count(t.text.view());
  for (const auto& [key, value] : table) cost += model_token_count(value) + kEntryCost;
  return cost;
}

std::string restore(std::string text, const StringMap& table, std::size_t& room) {
  if (table.empty()) return text;
  std::size_t at = text.find(kBlockTag);
  if (at == std::string::npos) return text;
  std::string out;
  // Huge pages where the kernel has them: the text is written once from end to end, and a
  // large one would otherwise take a fault for every small page.
  reserve_large(out, text.size() * 2);
  std::vector<std::string> before;
  std::size_t copied = 0;
  while (at != std::string::npos) {
    // A header stands at a line start and holds the whole line.
    const std::size_t lf = text.find('\n', at);
    const bool line_start = at == 0 || text[at - 1] == '\n';
    const std::optional<std::size_t> count =
        line_start && lf != std::string::npos
            ? read_number(std::string_view(text).substr(at + kBlockTag.size(), lf - at - kBlockTag.size()))
            : std::nullopt;
    if (!count) {
      at = text.find(kBlockTag, at + 1);
      continue;
    }
    out.append(std::string_view(text).substr(copied, at - copied));
    std::size_t pos = lf + 1;
    std::size_t restored = 0;
    const std::size_t block_start = out.size();
    while (restored < *count && pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      if (end == std::string::npos) break;
      if (end == pos || text[pos] == '$') {
        // An empty line or a reference alone on its line, between the lines of the block: it
        // stays as written.
        out.append(std::string_view(text).substr(pos, end + 1 - pos));
        pos = end + 1;
        continue;
      }
      const std::size_t was = out.size();
      if (!restore_record(std::string_view(text).substr(pos, end - pos), table, before, out)) break;
      const std::size_t grew = out.size() - was > end - pos ? out.size() - was - (end - pos) : 0;
      if (grew > room) {
        out.resize(was);
        break;
      }
      room -= grew;
      out.push_back('\n');
      pos = end + 1;
      ++restored;
    }
    if (restored == 0) {
      // Not the form's block: the header line stays as written, and what follows it.
      out.resize(block_start);
      out.append(std::string_view(text).substr(at, lf + 1 - at));
      pos = lf + 1;
    }
    copied = pos;
    at = text.find(kBlockTag, pos);
  }
  out.append(std::string_view(text).substr(copied));
  return out;
}

}  // namespace vantrel::line_templates
