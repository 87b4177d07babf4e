#pragma once

// Numbers read from and written into text. Documents hand us counts, ids and sizes as text;
// these readers accept exactly one spelling and say "no" to everything else, so a malformed or
// oversized number never turns into a wrong value.
//
//   parse_decimal<std::uint64_t>("+42") -> 42      parse_decimal<std::uint64_t>("4 2") -> none
//   parse_decimal<std::int64_t>("-7")   -> -7      parse_decimal<std::uint8_t>("256")  -> none
//   format_fixed(2.5, 3)                -> "2.500" (C locale, whatever the process locale is)

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantrel {

// A decimal integer of type T: ASCII digits only, at least one, with one optional leading "+"
// ("-" as well for signed T). No white space, no other sign, no fraction; a value outside T's
// range is rejected rather than clamped or wrapped.
template <typename T>
requires std::is_integral_v<T> &&
    (!std::is_same_v<T, bool>)std::optional<T> parse_decimal(std::string_view text) noexcept {
  std::size_t at = 0;
  if (!text.empty() && text[0] == '+') {
    at = 1;
  } else if (!text.empty() && text[0] == '-') {
    if constexpr (std::is_unsigned_v<T>) return std::nullopt;
  }
  std::string_view digits = text.substr(at);
  // from_chars takes a "-" but never a "+"; a sign after the one we allowed is not a number.
  if (digits.empty() || digits[0] == '+') return std::nullopt;
  if (digits[0] == '-' && (at != 0 || digits.size() == 1)) return std::nullopt;
  T value{};
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Whether every byte is an ASCII digit (an empty text is not a number).
constexpr bool is_ascii_digits(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `value` with exactly `decimals` digits after the point, as C's "%.*f" prints it in the "C"
// locale: a "." whatever the locale, round half to even on the exact binary value, "inf",
// "-inf" and "nan" for the special values.
inline std::string format_fixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  return fmt::format("{:.{}f}", value, decimals);
}

}  // namespace vantrel
