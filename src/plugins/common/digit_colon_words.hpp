#pragma once

#include <array>
#include <span>
#include <string_view>

namespace vantrel::plugins {

// A decimal digit followed by ":", as the dispatcher's word gate can look for it: "0:" to "9:",
// and the last byte of every other decimal digit (the patterns' \d is Unicode's, and each digit
// beyond ASCII ends with a continuation byte, 0x80 to 0xBF) before ":". A clock time ("12:30")
// and a process id closed by ":" hold one; a bare ":" stands in every "scope: subject" line of a
// commit history, where a plugin gated on it read every such line for nothing.
inline std::span<const std::string_view> digit_colon_words() {
  static constexpr std::size_t kCount = 10 + 64;
  static const std::array<char, 2 * kCount> bytes = [] {
    std::array<char, 2 * kCount> b{};
    for (std::size_t i = 0; i < kCount; ++i) {
      b[2 * i] = static_cast<char>(i < 10 ? '0' + i : 0x80 + (i - 10));
      b[2 * i + 1] = ':';
    }
    return b;
  }();
  static const std::array<std::string_view, kCount> words = [] {
    std::array<std::string_view, kCount> w{};
    for (std::size_t i = 0; i < kCount; ++i) w[i] = std::string_view(bytes.data() + 2 * i, 2);
    return w;
  }();
  return words;
}

}  // namespace vantrel::plugins
