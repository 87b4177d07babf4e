#include "core/plugin_dispatcher/form_count.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/plugin_dispatcher/frame.hpp"

namespace vantrel {

namespace {

// Why the count splits where it does: a text's count is the sum of its pieces' counts, a piece
// reads nothing before its start, and a text cut at a piece's end counts that piece as the
// whole text does where the piece ends there whatever follows. Two such places are told by the
// bytes on either side alone:
// - after a "\n" before a byte that is no space, tab, \v, \f, \r, "\n" or "/": the only pieces
//   that take in a "\n" are a run of blanks (spaces, tabs and line ends) and the line ends and
//   "/" that close a punctuation run, and either ends right there, reading that byte only to
//   stop;
// - before a space after a byte that is no blank or line end: that byte ends a word, a run of
//   digits or a punctuation run (a run of blanks holds only blanks and line ends), and each
//   stops at the space without taking it in.
// Hence count(a + b) == count(a) + count(b) for every cut there, and a text's count is the sum
// of the counts of the stretches between any such cuts. The second kind is the common one: a
// path made a reference changes one word of a long line, and only that word is counted.
bool cut_after_line_end(unsigned char next) noexcept {
  switch (next) {
    case ' ':
    case '\t':
    case '\v':
    case '\f':
    case '\r':
    case '\n':
    case '/':
      return false;
    default:
      return true;
  }
}

bool blank_or_line_end(unsigned char c) noexcept {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Whether the text splits its count between s[at - 1] and s[at] (0 < at < s.size()).
bool cut_at(std::string_view s, std::size_t at) noexcept {
  const auto before = static_cast<unsigned char>(s[at - 1]);
  const auto after = static_cast<unsigned char>(s[at]);
  if (before == '\n') return cut_after_line_end(after);
  return after == ' ' && !blank_or_line_end(before);
}

// The first cut after `from` (the text's end where there is none). A cut stands at a space or
// after a line end: those are looked for sixteen bytes at a time, and only they are tested.
std::size_t next_cut(std::string_view s, std::size_t from) noexcept {
  std::size_t at = from + 1;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i line_end = _mm_set1_epi8('\n');
  // A byte at `at` is a candidate where it is a space or the byte before it a line end: the
  // block is read from `at - 1`, and a line end at its place k marks the place k + 1.
  for (; at + 15 < s.size(); at += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(here, space), _mm_cmpeq_epi8(before, line_end))));
    while (mask != 0) {
      const std::size_t k = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (cut_at(s, k)) return k;
      mask &= mask - 1;
    }
  }
#endif
  for (; at < s.size(); ++at) {
    if ((s[at] == ' ' || s[at - 1] == '\n') && cut_at(s, at)) return at;
  }
  return s.size();
}

// The last cut in (`lo`, `hi`) of the text, `lo` where there is none: `lo` is a cut or the start.
std::size_t last_cut_before(std::string_view s, std::size_t lo, std::size_t hi) noexcept {
  for (std::size_t at = hi; at > lo + 1;) {
    --at;  // s[at - 1] and s[at] both lie before `hi`
    if (cut_at(s, at)) return at;
  }
  return lo;
}

// How many bytes from the starts of `a` and `b` are the same.
std::size_t common_prefix(const char* a, const char* b, std::size_t n) noexcept {
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    if (x != y) break;
  }
  while (k < n && a[k] == b[k]) ++k;
  return k;
}

// Walks both texts from cut to cut in step (`i` in the slice, `j` in the form, each at a cut or
// its text's start) and hands `visit` each pair of stretches that holds a difference; false
// where those would come to more than `max_bytes` bytes (both sides added), and then `visit`
// may have seen only some of them.
template <class Visit>
bool walk_changed(std::string_view slice, std::string_view form, std::size_t max_bytes, Visit visit) noexcept {
  // Every byte by which one text is longer lies in some stretch of it.
  const std::size_t longer_by = slice.size() > form.size() ? slice.size() - form.size() : form.size() - slice.size();
  if (longer_by > max_bytes) return false;
  std::size_t counted = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < slice.size() || j < form.size()) {
    const std::size_t same =
        common_prefix(slice.data() + i, form.data() + j, std::min(slice.size() - i, form.size() - j));
    if (i + same == slice.size() && j + same == form.size()) break;
    // The stretches that hold the first difference: from the last cut both texts share before
    // it (the bytes on either side of a cut inside the common part are the same in both, so it
    // cuts both), to each text's own next cut after it.
    const std::size_t from = last_cut_before(slice, i, i + same) - i;
    const std::size_t slice_end = next_cut(slice, i + same);
    const std::size_t form_end = next_cut(form, j + same);
    counted += (slice_end - i - from) + (form_end - j - from);
    if (counted > max_bytes) return false;
    visit(slice.substr(i + from, slice_end - i - from), form.substr(j + from, form_end - j - from));
    i = slice_end;
    j = form_end;
  }
  return true;
}

// Whether the quick pass over `slice` is worth reading to see its count reach `bound`. Where it
// falls short the slice is counted after it anyway, and the pass was read for nothing; the
// count alone settles every comparison the pass would have (the pass never counts past the
// count), so leaving the pass out changes no answer, only the cost. The pass counts the pieces
// it is sure of, about one for each five bytes of a build log's text and never more than one a
// byte: a bound past a quarter of the bytes is seldom reached there. Only a slice that the
// counter counts whole at once (TokenCounter::count_to, up to 4096 bytes) is left to the count
// so: a longer one is walked piece by piece, at many times the pass's cost, and a dense text
// (JSON) reaches such bounds.
constexpr std::size_t kCountedAtOnceUpTo = 4096;
bool floor_worth_reading(std::string_view slice, std::uint64_t bound) noexcept {
  return slice.size() > kCountedAtOnceUpTo || bound <= slice.size() / 4;
}

}  // namespace

std::optional<ChangedStretches> changed_stretches(std::string_view slice, std::string_view form,
                                                  std::size_t max_bytes) noexcept {
  // Stretches that are the same bytes in both texts have the same count and cancel out; every
  // other stretch is counted on its own side. Which stretches are paired decides only how much
  // is counted, never the sums: each side is cut only where its count splits, so each side's
  // stretches and the bytes between them add up to its whole count. The bound is checked by a
  // walk that only compares bytes, so a form rewritten throughout costs no count at all here.
  // The stretches of a form with a few changes are kept as the walk finds them and counted
  // once it has checked the bound; only a form with more of them is walked a second time.
  constexpr std::size_t kKept = 16;
  std::array<std::pair<std::string_view, std::string_view>, kKept> kept;
  std::size_t found = 0;
  if (!walk_changed(slice, form, max_bytes, [&](std::string_view in_slice, std::string_view in_form) {
        if (found < kKept) kept[found] = {in_slice, in_form};
        ++found;
      })) {
    return std::nullopt;
  }
  ChangedStretches out;
  const auto add = [&](std::string_view in_slice, std::string_view in_form) {
    out.slice_part += model_token_count(in_slice);
    out.form_part += model_token_count(in_form);
  };
  if (found <= kKept) {
    for (std::size_t k = 0; k < found; ++k) add(kept[k].first, kept[k].second);
  } else {
    walk_changed(slice, form, SIZE_MAX, add);
  }
  return out;
}

std::optional<ChangedStretches> form_changes(const std::vector<Token>& tokens, std::string_view slice) noexcept {
  if (tokens.size() != 1 || !tokens[0].is_text() || tokens[0].repeat != 1) return std::nullopt;
  const std::string_view form = tokens[0].text.view();
  // Past half the form's bytes (both sides added), counting the changed stretches costs about
  // what counting the form does.
  return changed_stretches(slice, form, form.size() / 2);
}

FormTokens form_tokens_of(const std::vector<Token>& tokens, std::string_view slice) noexcept {
  if (auto changed = form_changes(tokens, slice)) return FormTokens{0, changed};
  return FormTokens{model_token_count(tokens), std::nullopt};
}

std::uint64_t form_token_count(const std::vector<Token>& tokens, std::string_view slice, TokenCounter& slice_count,
                               std::optional<std::uint64_t>& slice_total) noexcept {
  const FormTokens form = form_tokens_of(tokens, slice);
  if (form.changed) slice_total = slice_count.total();
  return form.count(slice_count);
}

bool form_fits(std::uint64_t form, std::string_view slice, TokenCounter& slice_count,
               const std::optional<std::uint64_t>& slice_total, std::optional<std::uint64_t> slice_floor) noexcept {
  // form_budget(n) >= form exactly where n * (d - 1) >= form * d: the least such count of the
  // slice, past which the form is known to fit (saturated: a bound beyond any count reads the
  // whole slice).
  const std::uint64_t fits_from =
      form > (UINT64_MAX - (kFormMarginDivisor - 2)) / kFormMarginDivisor
          ? UINT64_MAX
          : (form * kFormMarginDivisor + kFormMarginDivisor - 2) / (kFormMarginDivisor - 1);
  // Where the whole count is known, it settles the test: the count_to below would return it,
  // and the quick pass finds the bound reached only where that count is past it.
  if (slice_total) return form <= form_budget(*slice_total);
  // A count that answers at once settles it as well: it is the bound or more (the form fits),
  // or the whole count, which the quick pass could not have found past the bound.
  if (slice_count.settles(fits_from)) return form <= form_budget(slice_count.count_to(fits_from));
  // A slice whose count is sure to reach that bound needs no walk through its pieces to say
  // so: form_budget only grows, so any count from the bound on fits.
  const bool reaches = slice_floor ? fits_from <= *slice_floor
                                    : floor_worth_reading(slice, fits_from) && model_token_count_reaches(slice, fits_from);
  return reaches || form <= form_budget(slice_count.count_to(fits_from));
}

bool surely_fits(std::uint64_t form, std::string_view slice, std::optional<std::uint64_t>* slice_floor) noexcept {
  // form_budget(n) >= form exactly where n * (d - 1) >= form * d: the least such count.
  if (form > (UINT64_MAX - (kFormMarginDivisor - 2)) / kFormMarginDivisor) return false;
  const std::uint64_t fits_from = (form * kFormMarginDivisor + kFormMarginDivisor - 2) / (kFormMarginDivisor - 1);
  if (fits_from == 0) return true;
  // The pass reaches a bound exactly where its whole count is the bound or more.
  if (slice_floor != nullptr && *slice_floor) return fits_from <= **slice_floor;
  if (!floor_worth_reading(slice, fits_from)) return false;  // the count settles it, as it would after the pass
  const std::uint64_t floor = model_token_count_floor(slice, fits_from);
  if (floor >= fits_from) return true;
  if (slice_floor != nullptr) *slice_floor = floor;  // all the pass could count
  return false;
}

bool form_fits(const FormTokens& form, std::uint64_t extra, std::string_view slice, TokenCounter& slice_count,
               std::optional<std::uint64_t> slice_floor) noexcept {
  if (!form.changed) return form_fits(form.whole + extra, slice, slice_count, std::nullopt, slice_floor);
  // With n the slice's count, the form costs n - s + f + extra (s, f: the changed stretches'
  // counts on the slice's side and the form's), and n - form_budget(n) is n / d rounded up (d:
  // kFormMarginDivisor). So the form fits exactly where n / d rounded up is at most
  // s - f - extra, that is where n is at most d * (s - f - extra): a slice counted past that
  // is settled, and only a slice within it is counted whole.
  const ChangedStretches& c = *form.changed;
  if (c.slice_part < c.form_part || c.slice_part - c.form_part < extra) return false;
  const std::uint64_t saved = c.slice_part - c.form_part - extra;
  if (saved > (UINT64_MAX - 1) / kFormMarginDivisor) return true;  // beyond any count
  const std::uint64_t most = saved * kFormMarginDivisor;
  // A count that answers at once needs no quick pass: one within `most` is the whole count.
  if (slice_count.settles(most + 1)) return slice_count.count_to(most + 1) <= most;
  const bool reaches = slice_floor ? most + 1 <= *slice_floor
                                    : floor_worth_reading(slice, most + 1) && model_token_count_reaches(slice, most + 1);
  return !reaches && slice_count.count_to(most + 1) <= most;
}

}  // namespace vantrel
