#pragma once

// Latin-1 text (every character below U+0100, one byte each) to UTF-8.

#include <cstddef>

namespace vantrel {

// Bytes of the UTF-8 form of `n` Latin-1 characters.
std::size_t latin1_utf8_size(const unsigned char* src, std::size_t n) noexcept;

// Writes the UTF-8 form of `n` Latin-1 characters to `out`, which has room for
// latin1_utf8_size(src, n) bytes.
void latin1_to_utf8(const unsigned char* src, std::size_t n, char* out) noexcept;

}  // namespace vantrel

#include <optional>

namespace vantrel {

// The number of characters of `s` when it is UTF-8 made of ASCII and two-byte sequences of
// characters below U+0100 only (lead byte 0xC2 or 0xC3); nothing for any other text,
// well-formed or not.
std::optional<std::size_t> latin1_length_of_utf8(const char* s, std::size_t n) noexcept;

// Writes the Latin-1 form of `s`, for which latin1_length_of_utf8 gave a length, to `out`.
void utf8_to_latin1(const char* s, std::size_t n, unsigned char* out) noexcept;

}  // namespace vantrel
