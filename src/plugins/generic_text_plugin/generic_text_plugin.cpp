#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/generic_text_plugin/generic_text_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

// Compiled once per process; each plugin list copies the handles, so building the list stays
// cheap on every module call.
const Regex& ansi_pattern() { return VT_REGEX(R"(\x1B(?:[@-Z\-_]|\[[0-?]*[ -/]*[@-~]|[!-/][ -/]*[0-~]))"); }

constexpr std::string_view kTimeTag = "[T] ";
constexpr std::size_t kMacroMinLength = 24;

// The most small letters a word may have and still count as two tokens.
constexpr std::size_t kTwoTokenLetters = 15;

// Up to this many weighed words, comparing each with the others costs less than counting the
// tokens of each.
constexpr std::size_t kFewKept = 16;

// Whether the byte at `p` separates words as reference_repeated_words reads them: blanks and
// tabs inside a line, and the line ends ("\n", and a "\r" right before it).
bool is_word_gap(const char* p, const char* end) noexcept {
  const char c = *p;
  return c == ' ' || c == '\t' || c == '\n' || (c == '\r' && p + 1 != end && p[1] == '\n');
}

bool is_small_letter(char c) noexcept { return static_cast<unsigned char>(c - 'a') < 26; }

// The next word at or after `p`, with `p` moved past it; empty at the end of the text. `spared`:
// the word is up to fifteen small letters, two tokens at most, which never pay for a reference.
struct Word {
  std::string_view text;
  bool spared = false;
};
Word next_word(const char*& p, const char* end) noexcept {
  while (p != end && is_word_gap(p, end)) ++p;
  const char* const start = p;
  while (p != end && is_small_letter(*p)) ++p;
  const bool letters_only = p == end || is_word_gap(p, end);
  while (p != end && !is_word_gap(p, end)) ++p;
  const auto size = static_cast<std::size_t>(p - start);
  return {std::string_view(start, size), letters_only && size <= kTwoTokenLetters};
}

// The count of a text's words and the words that are not spared, the first of these kept in
// place; where more stand, `rest` is where the first that did not fit starts.
struct WordTally {
  static constexpr std::size_t kKept = 64;
  // Left unset until used: clearing the room on every call cost more than the search.
  struct Kept {
    const char* data;
    std::size_t size;
  };
  std::size_t words = 0;
  Kept kept[kKept];
  std::size_t weighed = 0;
  const char* rest = nullptr;

  void weigh(std::string_view word) noexcept {
    if (weighed < kKept) kept[weighed] = {word.data(), word.size()};
    if (weighed == kKept) rest = word.data();
    ++weighed;
  }
  std::string_view kept_word(std::size_t i) const noexcept { return {kept[i].data, kept[i].size}; }
};

void tally_words(std::string_view text, WordTally& tally) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (Word w = next_word(p, end); !w.text.empty(); w = next_word(p, end)) {
    ++tally.words;
    if (!w.spared) tally.weigh(w.text);
  }
}

#if defined(__SSE2__)
// The set bits of four blocks' masks; the builtin is a library call where the target may lack
// the instruction.
unsigned bits_set64(std::uint64_t mask) noexcept {
  mask -= (mask >> 1) & 0x5555555555555555u;
  mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<unsigned>((mask * 0x0101010101010101u) >> 56);
}

// One bit per byte of a block of sixteen.
struct BlockMasks {
  unsigned gaps = 0;     // blanks, tabs and line ends
  unsigned smalls = 0;   // small ASCII letters
  unsigned ends = 0;     // line ends; read with kLines only
  unsigned refused = 0;  // escapes, carriage returns and, where `refused_tab` says so, tabs; with kLines only
};

// Four blocks of sixteen, in order, one bit per byte: their gaps and small letters and, read
// with kLines only, their line ends and whether any of them holds a refused byte.
struct FourBlocks {
  std::uint64_t gaps = 0;
  std::uint64_t smalls = 0;
  std::uint64_t ends = 0;
  bool refused = false;
};

__m128i line_ends_in(__m128i bytes) noexcept { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')); }

__m128i refused_in(__m128i bytes, __m128i refused_tab) noexcept {
  return _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\x1B')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))),
      _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')), refused_tab));
}

template <bool kLines>
BlockMasks masks_of(__m128i bytes, __m128i refused_tab) noexcept {
  const __m128i gaps = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
      line_ends_in(bytes));
  // Signed comparisons: bytes from 0x80 on are below 'a'.
  const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)),
                                      _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
  BlockMasks m;
  m.gaps = static_cast<unsigned>(_mm_movemask_epi8(gaps));
  m.smalls = static_cast<unsigned>(_mm_movemask_epi8(small));
  if constexpr (kLines) {
    m.ends = static_cast<unsigned>(_mm_movemask_epi8(line_ends_in(bytes)));
    m.refused = static_cast<unsigned>(_mm_movemask_epi8(refused_in(bytes, refused_tab)));
  }
  return m;
}

// Reads `text` in blocks of sixteen bytes, four at a time and in order (`four(at, FourBlocks)`),
// which stops the reading by returning false, and then so does this. The bytes past the text in
// the last four blocks read as blanks: gaps, neither line ends nor refused.
template <bool kLines, typename Four>
bool read_blocks(std::string_view text, __m128i refused_tab, Four four) {
  const char* const base = text.data();
  const std::size_t n = text.size();
  const auto load = [&](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  std::size_t at = 0;
  for (; n - at >= 64; at += 64) {
    FourBlocks f;
    __m128i refused = _mm_setzero_si128();
    for (std::size_t b = 0; b < 4; ++b) {
      const __m128i bytes = load(base + at + 16 * b);
      const BlockMasks m = masks_of<false>(bytes, refused_tab);
      f.gaps |= std::uint64_t{m.gaps} << (16 * b);
      f.smalls |= std::uint64_t{m.smalls} << (16 * b);
      if constexpr (kLines) {
        f.ends |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(line_ends_in(bytes)))} << (16 * b);
        refused = _mm_or_si128(refused, refused_in(bytes, refused_tab));
      }
    }
    if constexpr (kLines) f.refused = _mm_movemask_epi8(refused) != 0;
    if (!four(at, f)) return false;
  }
  if (at == n) return true;
  // The last bytes, fewer than sixty-four: the blocks past the text are all blanks.
  FourBlocks f;
  f.gaps = ~std::uint64_t{0};
  for (std::size_t b = 0; at + 16 * b < n; ++b) {
    const std::size_t from = at + 16 * b;
    BlockMasks m;
    if (n - from >= 16) {
      m = masks_of<kLines>(load(base + from), refused_tab);
    } else if (n >= 16) {
      // The last bytes, read as the end of the text's last sixteen and moved down. Copying them
      // out to read them whole stalled the load on every call.
      const auto past = static_cast<unsigned>(16 - (n - from));
      m = masks_of<kLines>(load(base + n - 16), refused_tab);
      m.gaps = ((m.gaps >> past) | (0xFFFFu << (16 - past))) & 0xFFFFu;
      m.smalls >>= past;
      m.ends >>= past;
      m.refused >>= past;
    } else {
      alignas(16) char last[16];
      std::memset(last, ' ', sizeof last);
      std::memcpy(last, base + from, n - from);
      m = masks_of<kLines>(_mm_load_si128(reinterpret_cast<const __m128i*>(last)), refused_tab);
    }
    f.gaps &= ~(std::uint64_t{0xFFFF} << (16 * b));
    f.gaps |= std::uint64_t{m.gaps} << (16 * b);
    f.smalls |= std::uint64_t{m.smalls} << (16 * b);
    f.ends |= std::uint64_t{m.ends} << (16 * b);
    f.refused = f.refused || m.refused != 0;
  }
  return four(at, f);
}

// tally_words for a text without a carriage return, from the masks of its stretches of sixty-four
// bytes in order: a word starts at each byte that is no gap after one that is; a word is weighed
// when it holds a byte other than a small letter, or when it is longer than fifteen bytes (it
// holds sixteen bytes without a gap, in the stretch or with the run that reaches it). Words are
// weighed in the order they stand, each once, as tally_words does.
class BlockTally {
 public:
  BlockTally(std::string_view text, WordTally& tally) noexcept : base_(text.data()), n_(text.size()), tally_(tally) {}

  // The next four blocks: the words are counted on their masks at once, and each word to weigh
  // is found once, from one mark in it (a byte other than a small letter, or the first of
  // sixteen bytes without a gap), not from each such byte. Most of a paragraph is words of a few
  // small letters, and most stretches of sixty-four bytes hold a mark or two, or none.
  void four_blocks(std::size_t at, const FourBlocks& f) noexcept {
    const std::uint64_t gaps = f.gaps;
    const std::uint64_t plain = gaps | f.smalls;
    // A set bit of `long_runs` starts sixteen bytes without a gap.
    std::uint64_t long_runs = ~gaps;
    long_runs &= long_runs >> 1;
    long_runs &= long_runs >> 2;
    long_runs &= long_runs >> 4;
    long_runs &= long_runs >> 8;
    tally_.words += bits_set64(~gaps & ((gaps << 1) | gap_before_));
    gap_before_ = static_cast<unsigned>(gaps >> 63);
    const std::size_t run_in = run_;
    if (gaps == 0) {
      run_ += 64;
    } else {
      // The word that runs into the stretch ends at its first gap; a longer run than sixteen
      // bytes shows only with the bytes before the stretch counted in.
      const auto first_gap = static_cast<std::size_t>(__builtin_ctzll(gaps));
      if (run_ + first_gap > kTwoTokenLetters) weigh(at - run_, at + first_gap);
      run_ = static_cast<std::size_t>(__builtin_clzll(gaps));
    }
    for (std::uint64_t marks = ~plain | long_runs; marks != 0;) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(marks));
      // The word's ends: it starts after the last gap before the mark, or with the run that
      // reaches the stretch; it stops at the next gap, or is read on past the stretch.
      const std::uint64_t before = gaps & ((std::uint64_t{1} << i) - 1);
      const std::size_t start = before != 0 ? at + 64 - static_cast<std::size_t>(__builtin_clzll(before)) : at - run_in;
      const std::uint64_t after = gaps >> i;
      std::size_t stop = at + i + (after != 0 ? static_cast<std::size_t>(__builtin_ctzll(after)) : 64 - i);
      if (after == 0) {
        // A word weighed from an earlier stretch ends where the weighing stopped: read on
        // again in every stretch it covers, one long word would cost its length squared.
        if (start < weighed_until_) {
          stop = std::max(stop, weighed_until_);
        } else {
          while (stop < n_ && !is_gap(base_[stop])) ++stop;
        }
      }
      weigh(start, stop);
      // The word's other marks name the same word.
      const std::size_t past = stop - at;
      marks = past >= 64 ? 0 : marks & (~std::uint64_t{0} << past);
    }
  }

  // After the last block: a word that runs up to the end of a text of whole stretches (after a
  // shorter last stretch, read on with blanks, no word runs).
  void finish() noexcept {
    if (run_ > kTwoTokenLetters) weigh(n_ - run_, n_);
  }

 private:
  static bool is_gap(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }

  void weigh(std::size_t start, std::size_t stop) noexcept {
    if (start < weighed_until_) return;
    tally_.weigh(std::string_view(base_ + start, stop - start));
    weighed_until_ = stop;
  }

  const char* base_;
  std::size_t n_;
  WordTally& tally_;
  std::size_t weighed_until_ = 0;  // the words before this offset are weighed
  unsigned gap_before_ = 1;        // whether the byte before the block is a gap
  std::size_t run_ = 0;            // the bytes of the word that runs up to the block
};

// tally_words for a text without a carriage return, sixteen bytes at a time.
void tally_words_sse2(std::string_view text, WordTally& tally) noexcept {
  BlockTally words(text, tally);
  read_blocks<false>(text, _mm_setzero_si128(), [&](std::size_t at, const FourBlocks& f) {
    words.four_blocks(at, f);
    return true;
  });
  words.finish();
}
#endif

}  // namespace

namespace {

// A word pays the more the more it is used, so a text without a word that would pay were it
// used as often as the text has words has none that pays and needs no table of its words'
// uses; in most texts every word is a token or two, too short to pay at any count. The count
// of words is known only at the end, so the words that are not spared are gathered on the
// way (the tally of `text`) and weighed here.
bool any_tallied_word_may_pay(std::string_view text, const WordTally& tally) {
  const std::size_t kept = std::min(tally.weighed, WordTally::kKept);
  if (tally.rest == nullptr && kept <= kFewKept) {
    // With none left over, every word that is not spared is kept: its kept copies are all its
    // uses, and the question has its exact answer. Among a few words most stand once and never
    // pay, and their uses cost less to count than their tokens. Counted from its first copy
    // on, a word has them all; a later copy counts fewer, and a reference pays the less the
    // fewer its uses, so it cannot pay where the first did not.
    for (std::size_t i = 0; i < kept; ++i) {
      const std::string_view word = tally.kept_word(i);
      std::size_t uses = 1;
      for (std::size_t j = i + 1; j < kept; ++j) uses += tally.kept_word(j) == word ? 1 : 0;
      if (uses >= 2 && reference_pays(word, uses)) return true;
    }
    return false;
  }
  for (std::size_t i = 0; i < kept; ++i) {
    const std::string_view word = tally.kept_word(i);
    if (!reference_pays(word, tally.words)) continue;
    if (tally.rest != nullptr) return true;
    // With none left over, the kept copies are all the word's uses, as above.
    std::size_t uses = 0;
    for (std::size_t j = 0; j < kept; ++j) uses += tally.kept_word(j) == word ? 1 : 0;
    if (reference_pays(word, uses)) return true;
  }
  if (tally.rest == nullptr) return false;
  const char* p = tally.rest;
  const char* const end = text.data() + text.size();
  for (Word w = next_word(p, end); !w.text.empty(); w = next_word(p, end)) {
    if (!w.spared && reference_pays(w.text, tally.words)) return true;
  }
  return false;
}

}  // namespace

bool any_word_may_pay(std::string_view text) {
  WordTally tally;
#if defined(__SSE2__)
  if (text.empty() || std::memchr(text.data(), '\r', text.size()) == nullptr) {
    tally_words_sse2(text, tally);
  } else {
    tally_words(text, tally);
  }
#else
  tally_words(text, tally);
#endif
  return any_tallied_word_may_pay(text, tally);
}

bool any_word_may_pay_without_returns(std::string_view text) {
  WordTally tally;
#if defined(__SSE2__)
  tally_words_sse2(text, tally);
#else
  tally_words(text, tally);
#endif
  return any_tallied_word_may_pay(text, tally);
}

namespace {

// One line after the per-line steps: an optional "[T] " tag followed by a view of the rest.
// Kept as a view so that the common line costs no copy.
struct Line {
  bool tagged = false;
  std::string_view body;

  std::size_t size() const noexcept { return (tagged ? kTimeTag.size() : 0) + body.size(); }

  void append_to(std::string& out) const {
    if (tagged) out += kTimeTag;
    out += body;
  }

  friend bool operator==(const Line& a, const Line& b) noexcept {
    if (a.tagged == b.tagged) return a.body == b.body;
    // An untagged line may itself start with the literal text "[T] ".
    const Line& t = a.tagged ? a : b;
    const Line& u = a.tagged ? b : a;
    return u.body.size() == t.size() && u.body.substr(0, kTimeTag.size()) == kTimeTag &&
           u.body.substr(kTimeTag.size()) == t.body;
  }
};

bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

// Whether the line holds nothing but white space. Most lines open with printable ASCII, or with
// an indent of blanks before it: only the others need the Unicode test.
bool is_blank_line(std::string_view v) noexcept {
  std::size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  if (i < v.size()) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c > ' ' && c < 0x7F) return false;
  }
  return unicode::trim_start(v.substr(i)).empty();
}

// The clock-time pattern needs a decimal digit first; any digit outside ASCII starts with a
// byte of 0x80 or more. Skips the matcher for the many lines that start otherwise.
bool may_start_with_digit(std::string_view line) noexcept {
  if (line.empty()) return false;
  const auto c = static_cast<unsigned char>(line[0]);
  return (c >= '0' && c <= '9') || c >= 0x80;
}

// The leading clock time of a line, its zone included: 0 bytes where it has none.
std::size_t stamp_length(std::string_view line) {
  return may_start_with_digit(line) ? leading_clock_time_end(line).value_or(0) : 0;
}

// " ×{count}" for a run of two or more lines.
void append_repeat_count(std::string& out, std::size_t count) {
  if (count < 2) return;
  out += GenericTextPlugin::kCountMark;
  out += std::to_string(count);
}

// A line written for a run of `count` equal lines, by its place among the lines written.
struct Fold {
  std::size_t line;
  std::size_t count;
};

// `text` with the count of each fold after its line. The lines are the text's pieces between
// "\n" (the steps before leave no "\r"), a last empty piece included: a fold of blank lines may
// be the last line, without a line end after it.
std::string with_fold_counts(std::string_view text, const std::vector<Fold>& folds) {
  std::string out;
  out.reserve(text.size() + folds.size() * 8);
  std::size_t copied = 0;  // bytes of the text already in `out`
  std::size_t start = 0;   // where line `line` starts
  std::size_t line = 0;
  for (const Fold& fold : folds) {
    for (; line < fold.line && start < text.size(); ++line) {
      const std::size_t lf = text.find('\n', start);
      start = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.append(text.substr(copied, end - copied));
    append_repeat_count(out, fold.count);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

GenericTextPlugin::GenericTextPlugin() : ansi_regex_(ansi_pattern()) {}

std::optional<bool> GenericTextPlugin::kept_text_may_pay(std::string_view text) const noexcept {
  // The steps that rewrite lines by rules of their own are not followed here: with any of them
  // on, the full pass decides. Clock times are looked for line by line below.
  if (drop_noise_lines || macro_long_lines || dedup_lines) return std::nullopt;
  // The lines as the full pass cuts them: a last line end closes the last line and opens none.
  std::string_view previous;
  bool have_previous = false;
  bool previous_blank = false;
  const auto keeps = [&](std::string_view line) noexcept {
    if (trim_line_ends && !line.empty() && (line.back() == ' ' || line.back() == '\t')) return false;
    if (mark_timestamps && may_start_with_digit(line) && leading_clock_time_end(line)) return false;
    // Most lines end with a visible byte, which is no white space: read from its start, an
    // indented line would be read past its indent first.
    const bool blank = !(!line.empty() && unicode::is_visible_ascii(line.back())) && is_blank_line(line);
    // A blank line after a kept blank line is dropped; a line like the one before it joins
    // its run.
    if (squeeze_blank_lines && blank && previous_blank) return false;
    if (fold_repeats && have_previous && line == previous) return false;
    previous = line;
    have_previous = true;
    previous_blank = blank;
    return true;
  };
  // Escapes are cut, carriage returns redraw the line, tabs may become blanks: a text with any
  // of them is refused whatever its lines hold. The answer is the conjunction of that and every
  // line's test, so one pass that looks for those bytes and cuts the lines as it goes answers
  // as the searches of the whole text and then of each line did: most texts are a paragraph of
  // a few lines, and the five searches cost more in their calls than in their bytes. The words
  // are tallied in the same reading, from the same blocks: a kept text is read once.
  const char* const base = text.data();
  const std::size_t n = text.size();
  std::size_t line_start = 0;
  WordTally tally;
#if defined(__SSE2__)
  BlockTally words(text, tally);
  const auto keeps_lines = [&](std::size_t at, std::uint64_t ends) {
    for (; ends != 0; ends &= ends - 1) {
      const std::size_t stop = at + static_cast<std::size_t>(__builtin_ctzll(ends));
      if (!keeps(std::string_view(base + line_start, stop - line_start))) return false;
      line_start = stop + 1;
    }
    return true;
  };
  const bool kept = read_blocks<true>(
      text, tabs_to_spaces ? _mm_set1_epi8(-1) : _mm_setzero_si128(),
      [&](std::size_t at, const FourBlocks& f) {
        if (f.refused || !keeps_lines(at, f.ends)) return false;
        if (reference_repeated_words) words.four_blocks(at, f);
        return true;
      });
  if (!kept) return std::nullopt;
  words.finish();
#else
  if (std::memchr(base, '\x1B', n) != nullptr || std::memchr(base, '\r', n) != nullptr ||
      (tabs_to_spaces && std::memchr(base, '\t', n) != nullptr)) {
    return std::nullopt;
  }
  for (const void* lf = std::memchr(base, '\n', n); lf != nullptr;
       lf = std::memchr(base + line_start, '\n', n - line_start)) {
    const auto stop = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
    if (!keeps(std::string_view(base + line_start, stop - line_start))) return std::nullopt;
    line_start = stop + 1;
  }
  if (reference_repeated_words) tally_words(text, tally);
#endif
  if (line_start != n && !keeps(std::string_view(base + line_start, n - line_start))) return std::nullopt;
  // The text holds no carriage return (it is refused above): the words' reading need not look
  // for one.
  return reference_repeated_words && any_tallied_word_may_pay(text, tally);
}

// Just above the dispatcher's threshold: every specialised plugin that claims the slice goes first.
constexpr float kConfidence = 0.11f;

Detection GenericTextPlugin::detect(const Slice& slice) const {
  // Whether some character is no white space: the first one after the leading white space is
  // such a one, so the trim of the end, which would read a paragraph's last line end the long
  // way on every slice, has nothing to add.
  return {!unicode::trim_start(slice.view()).empty(), kConfidence};
}

float GenericTextPlugin::highest_confidence() const { return kConfidence; }

CompressResult GenericTextPlugin::compress(const Slice& slice, const CompressContext& context) const {
  return compress_generic_text(slice, context.engine, context.dedup);
}

namespace {

// The count of a fold whose mark stands at `mark` in `text`, and where the count ends: the mark
// must be followed by the count (2 to kMaxFoldedLines, written without a leading zero) and the
// line's end. Nothing for anything else.
struct FoldCount {
  std::size_t count;
  std::size_t end;
};
std::optional<FoldCount> fold_count_at(std::string_view text, std::size_t mark) noexcept {
  constexpr std::size_t kMostDigits = 4;
  static_assert(GenericTextPlugin::kMaxFoldedLines < 10000, "a count has at most four digits");
  const std::size_t first = mark + GenericTextPlugin::kCountMark.size();
  std::size_t i = first;
  std::size_t count = 0;
  while (i < text.size() && i - first < kMostDigits + 1 && text[i] >= '0' && text[i] <= '9') {
    count = count * 10 + static_cast<std::size_t>(text[i] - '0');
    ++i;
  }
  const std::size_t digits = i - first;
  if (digits == 0 || digits > kMostDigits || text[first] == '0') return std::nullopt;
  if (count < 2 || count > GenericTextPlugin::kMaxFoldedLines) return std::nullopt;
  const bool line_ends =
      i == text.size() || text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
  if (!line_ends) return std::nullopt;
  return FoldCount{count, i};
}

}  // namespace

std::string GenericTextPlugin::decompress(std::string text, const RestoreContext& context) const {
  // Searched by the mark's last byte: a search by its blank would stop at every word.
  constexpr std::size_t kAnchor = kCountMark.size() - 1;
  const std::string_view whole = text;
  std::string out;
  std::size_t copied = 0;  // bytes of the text already in `out`
  std::optional<RecordResolver> allowance;
  for (std::size_t at = kAnchor; at < whole.size();) {
    const void* hit = std::memchr(whole.data() + at, kCountMark[kAnchor], whole.size() - at);
    if (hit == nullptr) break;
    const auto k = static_cast<std::size_t>(static_cast<const char*>(hit) - whole.data());
    at = k + 1;
    const std::size_t mark = k - kAnchor;
    if (whole.substr(mark, kCountMark.size()) != kCountMark) continue;
    const std::optional<FoldCount> fold = fold_count_at(whole, mark);
    if (!fold) continue;
    const std::size_t lf = mark == 0 ? std::string_view::npos : whole.rfind('\n', mark - 1);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    const std::string_view line = whole.substr(start, mark - start);
    if (!allowance) allowance.emplace(context, whole.size());
    // Past the allowance every fold stays as written.
    if (!allowance->take((line.size() + 1) * (fold->count - 1))) break;
    if (out.empty()) out.reserve(whole.size() + (line.size() + 1) * (fold->count - 1));
    out.append(whole.substr(copied, start - copied));
    for (std::size_t n = 1; n < fold->count; ++n) {
      out.append(line);
      out.push_back('\n');
    }
    out.append(line);
    copied = fold->end;
    at = fold->end;
  }
  if (copied == 0) return text;
  out.append(whole.substr(copied));
  return out;
}

CompressResult GenericTextPlugin::compress_generic_text(const Slice& slice, const DictionaryEngine& engine,
                                                        DedupEngine& dedup) const {
  VT_SPAN("compress_generic_text");
  const std::string_view input = slice.view();

  // Most slices have nothing to tidy (a commit message, a paragraph of prose): one pass that
  // builds nothing finds it so, and then the slice's own bytes are the output, with no copy.
  if (const std::optional<bool> may_pay = kept_text_may_pay(input)) {
    CompressResult result;
    result.tokens.push_back(Token::make_text(*may_pay ? CowStr(vantrel::reference_repeated_words(input, engine, stamp_length))
                                                      : CowStr::borrowed(input)));
    result.plugin.emplace(kName);
    return result;
  }

  // Every escape sequence starts with ESC, so text without one skips the regex pass.
  std::string stripped;
  std::string_view clean = input;
  if (!input.empty() && std::memchr(input.data(), '\x1B', input.size()) != nullptr) {
    stripped = ansi_regex_.replace_all(input, "");
    clean = stripped;
  }
  const bool ends_with_newline = !clean.empty() && clean.back() == '\n';

  std::string out;
  out.reserve(clean.size() + 16);
  bool first_out = true;

  // Scratch buffers, touched only by lines that need them.
  std::string tab_buf;      // a line with its tabs turned into spaces
  std::string run_store;    // the run's line when it lives in tab_buf
  std::string emitted_buf;  // a line on its way through the macro or duplicate steps

  // The folds, by the place of their line among the lines written: their counts are written
  // last, after every step that may put a reference in place of a word or a line, so that each
  // count stands as written at the end of its line, where the restore finds it.
  std::vector<Fold> folds;
  std::size_t lines_out = 0;

  // Steps after folding: macro references, the duplicate table, then the join.
  auto emit = [&](const Line& line, std::size_t count) {
    if (!first_out) out.push_back('\n');
    first_out = false;
    if (count > 1) folds.push_back({lines_out, count});
    ++lines_out;
    if (!macro_long_lines && !dedup_lines) {
      line.append_to(out);
      return;
    }
    emitted_buf.clear();
    line.append_to(emitted_buf);
    std::string text = emitted_buf;
    if (macro_long_lines) text = dictionary_line(engine, text);
    if (dedup_lines) {
      if (auto tokens = dedup.dedup_cross_slice(text, engine)) {
        std::string joined;
        for (const Token& t : *tokens) {
          if (t.is_text() || t.is_dict_ref()) joined += t.text.view();
        }
        if (!joined.empty() && joined.size() < text.size()) text = std::move(joined);
      }
    }
    out += text;
  };

  Line run;
  std::size_t run_count = 0;
  auto flush_run = [&] {
    if (run_count > 0) emit(run, run_count);
    run_count = 0;
  };
  auto accept = [&](const Line& line, bool in_tab_buf) {
    if (!fold_repeats) {
      emit(line, 1);
      return;
    }
    if (run_count > 0 && run_count < kMaxFoldedLines && line == run) {
      ++run_count;
      return;
    }
    flush_run();
    run = line;
    // The next line with a tab reuses tab_buf, so a run's line kept there is moved aside.
    if (in_tab_buf) {
      run_store.assign(run.body);
      run.body = run_store;
    }
    run_count = 1;
  };

  // Most texts hold no carriage return and no tab at all: one search over the whole text
  // spares the search of every line.
  const bool any_cr = !clean.empty() && std::memchr(clean.data(), '\r', clean.size()) != nullptr;
  const bool any_tab = tabs_to_spaces && !clean.empty() && std::memchr(clean.data(), '\t', clean.size()) != nullptr;
  std::size_t blank_count = 0;
  for (const vantrel::Line& cut : Lines(clean)) {
    std::string_view v = cut.text;
    if (any_cr) {
      // A carriage return redraws the terminal line: only what follows the last one is seen.
      if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
      // memchr first: a backward byte loop over every line cost more than the rest of the loop.
      if (!v.empty() && std::memchr(v.data(), '\r', v.size()) != nullptr) v.remove_prefix(v.rfind('\r') + 1);
    }

    bool in_tab_buf = false;
    if (any_tab && v.find('\t') != std::string_view::npos) {
      in_tab_buf = true;
      tab_buf.assign(v);
      for (char& c : tab_buf) {
        if (c == '\t') c = ' ';
      }
      v = tab_buf;
    }
    if (trim_line_ends) {
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    }

    if (is_blank_line(v)) {
      if (squeeze_blank_lines && blank_count > 0) continue;
      ++blank_count;
    } else {
      blank_count = 0;
    }

    Line line{false, v};
    if (mark_timestamps && may_start_with_digit(v)) {
      if (const auto end = leading_clock_time_end(v)) {
        line.tagged = true;
        line.body = unicode::trim_start(v.substr(*end));
      }
    }
    // A tagged line starts with "[", which no noise line holds.
    if (drop_noise_lines && !line.tagged && is_noise_line(line.body)) continue;
    accept(line, in_tab_buf);
  }
  flush_run();
  if (ends_with_newline) out.push_back('\n');
  if (reference_repeated_words && any_word_may_pay(out)) {
    out = vantrel::reference_repeated_words(out, engine, stamp_length);
  }
  if (!folds.empty()) out = with_fold_counts(out, folds);

  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(std::move(out))));
  result.plugin.emplace(kName);
  return result;
}

namespace {

// One \d of the clock-time pattern at `i`, advancing past it.
bool take_digit(std::string_view s, std::size_t& i) noexcept {
  if (i >= s.size()) return false;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (c < '0' || c > '9') return false;
    ++i;
    return true;
  }
  std::size_t j = i;
  if (!unicode::is_decimal_digit(unicode::decode_utf8(s, j))) return false;
  i = j;
  return true;
}

bool take_digits(std::string_view s, std::size_t& i, int n) noexcept {
  for (int k = 0; k < n; ++k) {
    if (!take_digit(s, i)) return false;
  }
  return true;
}

bool take_char(std::string_view s, std::size_t& i, char c) noexcept {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

bool is_ascii_digit_byte(std::string_view s, std::size_t i) noexcept {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

bool is_upper_letter(std::string_view s, std::size_t i) noexcept {
  return i < s.size() && s[i] >= 'A' && s[i] <= 'Z';
}

// Whether a zone that ends before `i` ends a word there: the next byte is no ASCII letter,
// digit or underscore (a following "1" or "x" makes "UTC1" or "Zx" something else).
bool word_ends_at(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size()) return true;
  const char c = s[i];
  return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_');
}

// Zone abbreviations that a clock time may carry after a blank. A fixed list: a free run of
// capitals would take a level name ("10:00:01 INFO") for a zone.
constexpr std::string_view kZoneNames[] = {
    "UTC",  "GMT",  "CET",  "CEST", "EET",  "EEST", "WET",  "WEST", "BST",  "IST",
    "MSK",  "EST",  "EDT",  "CST",  "CDT",  "MST",  "MDT",  "PST",  "PDT",  "AKST",
    "AKDT", "HST",  "JST",  "KST",  "AEST", "AEDT", "ACST", "AWST", "NZST", "NZDT",
};

// A numeric offset at `i`: a sign, two digits of hours and, unless `hours_alone` is false,
// optionally two of minutes with or without a colon between; its end when it ends a word.
std::optional<std::size_t> offset_end(std::string_view s, std::size_t i, bool hours_alone) noexcept {
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
  if (!is_ascii_digit_byte(s, i + 1) || !is_ascii_digit_byte(s, i + 2)) return std::nullopt;
  const std::size_t hours = i + 3;
  const std::size_t minutes = hours < s.size() && s[hours] == ':' ? hours + 1 : hours;
  if (is_ascii_digit_byte(s, minutes) && is_ascii_digit_byte(s, minutes + 1) && word_ends_at(s, minutes + 2)) {
    return minutes + 2;
  }
  if (hours_alone && word_ends_at(s, hours)) return hours;
  return std::nullopt;
}

// The end of the zone written right after a clock time that ends at `i`: "Z" or an offset
// ("+02", "+0200", "-05:00") joined to the time, or, after one blank, an offset with its
// minutes or a zone name ("UTC", "CEST"). Nothing when no zone follows.
std::optional<std::size_t> zone_end(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size()) return std::nullopt;
  if (s[i] == 'Z') return word_ends_at(s, i + 1) ? std::optional<std::size_t>(i + 1) : std::nullopt;
  if (s[i] == '+' || s[i] == '-') return offset_end(s, i, true);
  if (s[i] != ' ') return std::nullopt;
  const std::size_t at = i + 1;
  if (const auto end = offset_end(s, at, false)) return end;
  std::size_t stop = at;
  while (is_upper_letter(s, stop)) ++stop;
  if (!word_ends_at(s, stop)) return std::nullopt;
  const std::string_view word = s.substr(at, stop - at);
  for (const std::string_view name : kZoneNames) {
    if (word == name) return stop;
  }
  return std::nullopt;
}

// "\d{1,2}:\d{2}:\d{2}(?:[.,]\d+)?" and a zone (zone_end) at `i`, then "\s*".
std::optional<std::size_t> clock_time_from(std::string_view s, std::size_t i) noexcept {
  if (!take_digit(s, i)) return std::nullopt;
  // A second digit is taken when there is one; the one-digit reading then cannot go on, since
  // it would need ":" where that digit stands.
  const std::size_t after_one = i;
  if (!take_digit(s, i)) i = after_one;
  if (!take_char(s, i, ':') || !take_digits(s, i, 2) || !take_char(s, i, ':') || !take_digits(s, i, 2)) {
    return std::nullopt;
  }
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    std::size_t f = i + 1;
    if (take_digit(s, f)) {
      while (take_digit(s, f)) {
      }
      i = f;
    }
  }
  // The zone belongs to the time: left behind, a "Z" or "+02:00" would keep apart lines that
  // differ only in their time.
  if (const auto zone = zone_end(s, i)) i = *zone;
  while (i < s.size()) {
    std::size_t j = i;
    if (!unicode::is_white_space(unicode::decode_utf8(s, j))) break;
    i = j;
  }
  return i;
}

}  // namespace

std::optional<std::size_t> leading_clock_time_end(std::string_view line) {
  std::size_t i = 0;
  if (take_digits(line, i, 4) && take_char(line, i, '-') && take_digits(line, i, 2) &&
      take_char(line, i, '-') && take_digits(line, i, 2) && i < line.size() &&
      (line[i] == 'T' || line[i] == ' ')) {
    if (auto end = clock_time_from(line, i + 1)) return end;
  }
  return clock_time_from(line, 0);
}

bool is_noise_line(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return false;
  bool all_separators = true;
  bool all_progress = true;
  bool has_percent = false;
  std::size_t i = 0;
  while (i < t.size() && (all_separators || all_progress)) {
    const char32_t c = unicode::decode_utf8(t, i);
    switch (c) {
      case ' ':
      case '#':
      case '-':
      case '.':
      case '=':
      case '>':
        break;  // in both sets
      case '*':
      case '_':
      case '~':
      case U'\u00B7':
        all_progress = false;
        break;
      case '%':
        has_percent = true;
        all_separators = false;
        break;
      default:
        all_separators = false;
        if (!is_ascii_digit(c)) all_progress = false;
        break;
    }
  }
  return all_separators || (all_progress && has_percent);
}

std::string dictionary_line(const DictionaryEngine& engine, std::string_view line) {
  if (line.size() < kMacroMinLength || !engine.is_bound()) return std::string(line);
  std::string reference = engine.manager()->get_or_add_macro(line);
  if (reference.size() < line.size()) return reference;
  return std::string(line);
}

namespace collapse_repeat_lines {

void push_repeat(std::string& out, std::string_view line, std::size_t count) {
  out += line;
  append_repeat_count(out, count);
}

}  // namespace collapse_repeat_lines

}  // namespace vantrel::plugins
