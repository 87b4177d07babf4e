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

