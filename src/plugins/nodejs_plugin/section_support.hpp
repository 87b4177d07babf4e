#pragma once

// Small readers the section routines of the nodejs plugin share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::nodejs {

// The test runners' marks, each a three-byte character and a space.
inline constexpr std::string_view kPassMark = "\xE2\x9C\x93 ";  // U+2713
inline constexpr std::string_view kFailMark = "\xE2\x9C\x97 ";  // U+2717
inline constexpr std::string_view kSkipMark = "\xE2\x86\x93 ";  // U+2193

// Length of a line plus the line end it stood with, as the size rule of the sections counts it.
inline std::size_t line_bytes(std::string_view line) { return line.size() + 1; }

// Whether the first character of `text` is numeric in the Unicode sense (ASCII digits included).
inline bool starts_with_numeric(std::string_view text) {
  if (text.empty()) return false;
  std::size_t at = 0;
  return unicode::is_numeric(unicode::decode_utf8(text, at));
}

// A word made only of ASCII digits, with one optional leading "+".
inline bool is_number_word(std::string_view word) {
  return is_ascii_digits(word.starts_with('+') ? word.substr(1) : word);
}

// The first number word of `text` read as a 32-bit count; a value that does not fit reads as 0.
// Nothing when the text holds no number word.
inline std::optional<std::int32_t> first_number_word(std::string_view text) {
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(text, pos); !w.empty();
       w = next_white_space_word(text, pos)) {
    if (is_number_word(w)) return parse_decimal<std::int32_t>(w).value_or(0);
  }
  return std::nullopt;
}

// The `n`-th (0-based) white-space separated word of `text`, empty when there are fewer.
inline std::string_view nth_word(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  std::string_view w = next_white_space_word(text, pos);
  for (std::size_t i = 0; i < n && !w.empty(); ++i) w = next_white_space_word(text, pos);
  return w;
}

}  // namespace vantrel::plugins::nodejs
