#pragma once

// Unicode character classes and UTF-8 helpers. Everything that asks "is this a letter /
// digit / white space" goes through here, never through <cctype>.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::unicode {

// Decodes the scalar value at byte offset `i` and advances `i` past it. Malformed bytes
// decode as U+FFFD and advance by one byte, so a scan always makes progress.
char32_t decode_utf8(std::string_view s, std::size_t& i) noexcept;

// Appends the UTF-8 encoding of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// Unicode Alphabetic property.
bool is_alphabetic(char32_t cp) noexcept;
// General category Nd, Nl or No.
bool is_numeric(char32_t cp) noexcept;
inline bool is_alphanumeric(char32_t cp) noexcept { return is_alphabetic(cp) || is_numeric(cp); }
// General category Nd only (what a Unicode-aware \d means).
bool is_decimal_digit(char32_t cp) noexcept;
// What the regular expressions' \w means: Alphabetic, marks, Nd, connector punctuation and the
// two joiners. A word boundary in the Unicode sense sits between such a character and another.
bool is_word_char(char32_t cp) noexcept;
// Whether the character ending just before byte `i` / starting at byte `i` is a word character
// (false at the text's ends).
bool is_word_char_before(std::string_view s, std::size_t i) noexcept;
bool is_word_char_at(std::string_view s, std::size_t i) noexcept;
// Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;

// Full Unicode lower-casing (special casings included, locale independent).
std::string to_lower(std::string_view s);
// Full Unicode upper-casing.
std::string to_upper(std::string_view s);

// Byte tests for hand-written scanners over UTF-8 text.
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// A byte of a character beyond ASCII (a lead or continuation byte of its UTF-8 form).
constexpr bool is_non_ascii_byte(char c) noexcept { return static_cast<unsigned char>(c) >= 0x80; }

// ASCII-only case folding, for keywords and flags that are compared without case.
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string ascii_lowercase(std::string_view s);
// How often a byte turns up in logs and prose, roughly: higher is more often, 0 for the rare ones
// and for every byte beyond ASCII. A search looks for a needle's rarest byte first.
std::uint8_t byte_frequency(char c) noexcept;
// The places of `word`'s rarest byte and of its next rarest, by byte_frequency: the two bytes a
// search rules most places out by. A word of one byte (or none) gives the place 0 twice.
std::array<std::size_t, 2> two_rarest_bytes(std::string_view word) noexcept;
// Whether `haystack` contains `lower_needle` (already lower case), ASCII letters compared
// without case; no lower-cased copy of the haystack is built.
bool contains_ascii_ci(std::string_view haystack, std::string_view lower_needle) noexcept;

// Number of scalar values in a UTF-8 string.
std::size_t char_count(std::string_view s) noexcept;

// Largest offset <= pos that is a character boundary of s (pos is clamped to s.size()).
std::size_t floor_char_boundary(std::string_view s, std::size_t pos) noexcept;
// Smallest offset >= pos that is a character boundary of s (pos is clamped to s.size()).
std::size_t ceil_char_boundary(std::string_view s, std::size_t pos) noexcept;

// The trims' full readings, for a text whose end to be trimmed is not a visible ASCII byte.
std::string_view trim_start_full(std::string_view s) noexcept;
std::string_view trim_end_full(std::string_view s) noexcept;

// Whether the byte is ASCII and neither white space nor a control below the blank: no white
// space starts or ends with it, and a trim stops at it.
constexpr bool is_visible_ascii(char c) noexcept {
  return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80;
}

// Trims Unicode white space from both ends / the start / the end. Detectors trim every line of
// every slice, and most lines open and end with a visible byte, or with blanks before it (an
// indented line, a commit message's, a diffstat's): that answer is given inline. Blanks and tabs
// are white space and a visible ASCII byte is none (nor part of a wider character), so the full
// reading stops at the same byte.
inline std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i < s.size() && is_visible_ascii(s[i]) ? s.substr(i) : trim_start_full(s);
}
inline std::string_view trim_end(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  return end > 0 && is_visible_ascii(s[end - 1]) ? s.substr(0, end) : trim_end_full(s);
}
inline std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

// Whether s is a valid UTF-8 string.
bool is_valid_utf8(std::string_view s) noexcept;
// The bytes read as UTF-8, each invalid sequence (the longest start of a valid one, or a single
// byte) replaced by U+FFFD.
std::string from_utf8_lossy(std::string_view s);

}  // namespace vantrel::unicode
