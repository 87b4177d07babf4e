#pragma once

// Turns a text into the word tokens the content classifier scores.

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/unicode.hpp"

namespace vantrel::corpus_tokens {

// Alphanumeric runs of at least two bytes, ASCII lower-cased, without pure ASCII numbers and
// stop words; in text order, repetitions kept.
std::vector<std::string> tokenize_unigram(std::string_view text);

// The unigram tokens followed by each of a few fixed multi-word phrases the text contains
// (matched case-insensitively in ASCII), each phrase at most once.
std::vector<std::string> tokenize(std::string_view text);

// Calls visit(token) for every token of tokenize(text), in the same order, without building
// the list. The view passed to `visit` is valid only during the call.
void for_each_token(std::string_view text, const std::function<void(std::string_view)>& visit);

// The words that are never a token, in ASCII lower case, and the test for one.
std::span<const std::string_view> stop_words();
bool is_stop_word(std::string_view word);

namespace detail {

// Phrases that single words cannot express, in the order they are appended.
inline constexpr std::array<std::string_view, 6> kPhrases = {
    "updating (", "previewing update", "pulumi:", "dotnet test", "test run for", "starting test execution",
};
// Each phrase's opening word: its length in bytes. A separator follows it. phrases_after reads
// only the runs that could end with one: of four bytes or more, ending with "g", "i" or "t".
inline constexpr std::array<std::size_t, kPhrases.size()> kPhraseWordSizes = {8, 10, 6, 6, 4, 8};
static_assert([] {
  for (std::size_t k = 0; k < kPhrases.size(); ++k) {
    const std::size_t size = kPhraseWordSizes[k];
    const char after = kPhrases[k][size];
    const char last = kPhrases[k][size - 1];
    if (size < 4 || (after != ' ' && after != ':') || (last != 'g' && last != 'i' && last != 't')) return false;
    for (std::size_t i = 0; i < kPhraseWordSizes[k]; ++i) {
      if (kPhrases[k][i] < 'a' || kPhrases[k][i] > 'z') return false;
    }
  }
  return true;
}());

inline bool is_ascii_alnum(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// What the classifier reads of a piece of at most eight bytes: its bytes, each with bit 5 set,
// packed first byte lowest (the key of a short word), whether all are ASCII, whether all are
// ASCII digits.
struct ShortPiece {
  std::uint64_t key = 0;
  bool ascii = true;
  bool digits_only = true;
};

// Byte by byte: where fewer than eight bytes from the piece's start lie in the text.
inline ShortPiece short_piece_bytewise(std::string_view piece) noexcept {
  ShortPiece out;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const auto c = static_cast<unsigned char>(piece[i]);
    out.digits_only = out.digits_only && c >= '0' && c <= '9';
    out.ascii = out.ascii && c < 0x80;
    out.key |= std::uint64_t{static_cast<unsigned char>(c | 0x20u)} << (8 * i);
  }
  return out;
}

// The same from one load of eight bytes, the bytes after the piece masked off, where the text
// (ending at `text_end`) holds eight from the piece's start: the classifier reads every short
// word of 64 KiB, and the byte loop cost more than the look-up. A byte is a digit where it is
// ASCII, at least "0" (its high bit set, subtracted from, keeps its own high bit only then) and
// not above "9" (added to, an ASCII byte reaches the high bit only then); no byte borrows from
// or carries into its neighbour.
inline ShortPiece short_piece(std::string_view piece, const char* text_end) noexcept {
  if (piece.size() > 8 || text_end - piece.data() < 8) return short_piece_bytewise(piece);
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t kept = piece.size() == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * piece.size())) - 1;
  std::uint64_t w;
  std::memcpy(&w, piece.data(), sizeof w);
  w &= kept;
  ShortPiece out;
  out.key = w | (0x2020202020202020ull & kept);
  out.ascii = (w & kHigh) == 0;
  const std::uint64_t from_zero = (w | kHigh) - 0x3030303030303030ull;
  const std::uint64_t past_nine = w + 0x4646464646464646ull;
  out.digits_only = out.ascii && (from_zero & ~past_nine & kHigh & kept) == (kHigh & kept);
  return out;
}

// Lower-cases `piece` into `buf` and reports whether it may be a token: two bytes or more, not
// a pure ASCII number.
inline bool lower_word(std::string_view piece, std::string& buf) {
  if (piece.size() < 2) return false;
  buf.resize(piece.size());
  bool digits_only = true;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    digits_only = digits_only && c >= '0' && c <= '9';
    buf[i] = unicode::ascii_lower(c);
  }
  return !digits_only;
}

// The run of alphanumeric characters that ends at a separator found in the 16 bytes at `p`:
// `separators` has a bit per ASCII byte that is no letter or digit, below the block's first
// byte beyond ASCII. Each run is handed on, and the next starts after its separator.
template <typename F>
void pieces_of_block(std::string_view text, std::size_t block, std::uint32_t separators, std::size_t& piece_start,
                     F& on_piece) {
  while (separators != 0) {
    const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(separators));
    separators &= separators - 1;
    // A run shorter than two bytes is never a word: most separators close an empty one.
    if (at - piece_start >= 2) on_piece(text.substr(piece_start, at - piece_start));
    piece_start = at + 1;
  }
}

// Calls on_piece for each maximal run of alphanumeric characters (ASCII letters and digits, and
// characters beyond ASCII that are letters or numbers), in text order; runs shorter than two
// bytes may be left out. The classifier reads every byte of the text this way, so sixteen bytes
// are sorted at a time and only the separators and the bytes beyond ASCII are visited.
template <typename F>
void for_each_piece(std::string_view text, F&& on_piece) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t piece_start = 0;
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // Bytes beyond ASCII are negative as signed bytes, so no range below holds one.
      const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                          _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
      const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
      const auto wide = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
      const auto alnum = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
      std::uint32_t separators = ~(alnum | wide) & 0xffffu;
      if (wide == 0) {
        pieces_of_block(text, i, separators, piece_start, on_piece);
        i += 16;
        continue;
      }
      const auto ascii = static_cast<std::size_t>(__builtin_ctz(wide));
      separators &= (1u << ascii) - 1;
      pieces_of_block(text, i, separators, piece_start, on_piece);
      i += ascii;
    }
    const unsigned char b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      ++i;
      if (!is_ascii_alnum(b)) {
        if (i - 1 - piece_start >= 2) on_piece(text.substr(piece_start, i - 1 - piece_start));
        piece_start = i;
      }
      continue;
    }
    const std::size_t at = i;
    const char32_t cp = unicode::decode_utf8(text, i);
    if (!unicode::is_alphanumeric(cp)) {
      if (at - piece_start >= 2) on_piece(text.substr(piece_start, at - piece_start));
      piece_start = i;
    }
  }
  if (n - piece_start >= 2) on_piece(text.substr(piece_start));
}

inline bool equals_ascii_ci(std::string_view text, std::string_view lower) noexcept {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (unicode::ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// The phrases that open at the end of `piece`, a run of for_each_piece in `text`: bit k for the
// k-th. A phrase's opening word is followed by a separator, so wherever the phrase stands, that
// word is the tail of the run it stands in, and the rest of the phrase follows the run. So the
// runs tell every phrase the text holds, read case-insensitively in ASCII, on the walk over its
// words.
inline std::uint64_t phrases_after(std::string_view text, std::string_view piece) noexcept {
  const auto end = static_cast<std::size_t>(piece.data() + piece.size() - text.data());
  if (piece.size() < 4 || end >= text.size() || (text[end] != ' ' && text[end] != ':')) return 0;
  const char last = unicode::ascii_lower(piece.back());
  if (last != 'g' && last != 'i' && last != 't') return 0;
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < kPhrases.size(); ++k) {
    const std::string_view word = kPhrases[k].substr(0, kPhraseWordSizes[k]);
    const std::string_view rest = kPhrases[k].substr(kPhraseWordSizes[k]);
    if (piece.size() >= word.size() && text.size() - end >= rest.size() &&
        equals_ascii_ci(piece.substr(piece.size() - word.size()), word) &&
        equals_ascii_ci(text.substr(end, rest.size()), rest)) {
      bits |= std::uint64_t{1} << k;
    }
  }
  return bits;
}

}  // namespace detail

// The walk under every tokenisation: on_piece(piece) for each alphanumeric run of two bytes or
// more, as it stands in the text (not lower-cased, stop words and numbers among them), then
// on_phrase(phrase) for each phrase the text holds, in their fixed order. The phrases are told
// from the runs on the same walk (detail::phrases_after).
template <typename OnPiece, typename OnPhrase>
void for_each_piece_and_phrase(std::string_view text, OnPiece&& on_piece, OnPhrase&& on_phrase) {
  if (text.empty()) return;
  std::uint64_t phrases = 0;
  detail::for_each_piece(text, [&](std::string_view piece) {
    phrases |= detail::phrases_after(text, piece);
    on_piece(piece);
  });
  for (std::size_t k = 0; k < detail::kPhrases.size(); ++k) {
    if ((phrases >> k) & 1u) on_phrase(detail::kPhrases[k]);
  }
}

}  // namespace vantrel::corpus_tokens
