#pragma once

// MD5 (RFC 1321), for fingerprints that name a text without holding it. Not for security.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

std::array<std::uint8_t, 16> md5(std::string_view data) noexcept;
// The digest as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view data);

}  // namespace vantrel
