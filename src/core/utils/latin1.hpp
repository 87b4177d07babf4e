#pragma once

// Latin-1 text (every character below U+0100, one byte each) to UTF-8, and back.

#include <cstddef>
#include <optional>

namespace vantrel {

// Bytes of the UTF-8 form of `n` Latin-1 characters.
std::size_t latin1_utf8_size(const unsigned char* src, std::size_t n) noexcept;

// Writes the UTF-8 form of `n` Latin-1 characters to `out`, which has room for
// latin1_utf8_size(src, n) bytes (2 * n always suffice); returns the end of what it wrote.
char* latin1_to_utf8(const unsigned char* src, std::size_t n, char* out) noexcept;

// The number of characters of `n` bytes of UTF-8 whose characters are all below U+0100 (ASCII
// bytes, and 0xC2 or 0xC3 each followed by one continuation byte); nothing when any other byte
// stands in them.
std::optional<std::size_t> utf8_latin1_length(const char* src, std::size_t n) noexcept;

// Writes the characters of such UTF-8 as Latin-1, one byte each, to `out`, which has room for
// utf8_latin1_length(src, n) bytes; returns the end of what it wrote.
unsigned char* utf8_to_latin1(const char* src, std::size_t n, unsigned char* out) noexcept;

}  // namespace vantrel

