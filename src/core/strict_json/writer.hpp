#pragma once

// Compact JSON writing shared by the output document and the audit log: string escaping,
// integers up to 128 bits and shortest round-trip floats.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::json {

// The string quoted and escaped as JSON requires and no further: `"` and `\` get a backslash,
// \b \t \n \f \r their short escapes, other bytes below 0x20 "\u00xx" in lower case; everything
// else, the solidus and all non-ASCII bytes included, is copied unchanged.
void write_string(std::string& out, std::string_view s);

// The number of bytes write_string appends for `s`, quotes included; lets a writer reserve its
// output once instead of letting it grow by doubling.
std::size_t written_string_size(std::string_view s) noexcept;
// The same, and whether any byte of `s` is 0x80 or above, told by the same reading.
std::size_t written_string_size(std::string_view s, bool& above_ascii) noexcept;

// The same bytes as write_string, stored at `out`, which must have room for
// written_string_size(s) bytes; returns the end of what was stored. Lets parallel writers fill
// their own parts of one pre-sized buffer.
char* write_string_to(char* out, std::string_view s) noexcept;
// write_string_to without the quotes: written_string_size(s) - 2 bytes. Each byte is escaped on
// its own, so a string cut anywhere is written as its parts written one after another.
char* write_string_body_to(char* out, std::string_view s) noexcept;
// write_string_body_to for text whose characters all lie below U+0100 (ASCII bytes, and 0xC2 or
// 0xC3 each followed by a continuation byte, as utf8_latin1_length accepts), each character stored
// as its one Latin-1 byte: the characters of what write_string_body_to stores, one byte each.
// Its room: written_string_size(s) - 2 bytes less one per continuation byte.
char* write_string_body_latin1_to(char* out, std::string_view s) noexcept;

void write_u64(std::string& out, std::uint64_t v);
void write_u128(std::string& out, unsigned __int128 v);

// The shortest decimal text that reads back as the same float, or "null" when it is not finite.
void write_f32(std::string& out, float v);

// The same layout for finite values, without the "null" case; `single` selects 32-bit floats.
void write_shortest(std::string& out, double v, bool single);

}  // namespace vantrel::json
