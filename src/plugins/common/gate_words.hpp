#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::plugins {

// Words for the dispatcher's word gate (detect_words) that a plugin's patterns need as a mark
// followed by one of several bytes: each head followed by each tail, then the other words as
// they stand. Built once by the plugin (kept in a static), the words stay where they are.
class GateWords {
 public:
  GateWords(std::span<const std::string_view> heads, std::span<const std::string_view> tails,
            std::span<const std::string_view> others = {}) {
    texts_.reserve(heads.size() * tails.size() + others.size());
    for (std::string_view head : heads) {
      for (std::string_view tail : tails) texts_.push_back(std::string(head).append(tail));
    }
    for (std::string_view other : others) texts_.emplace_back(other);
    views_.assign(texts_.begin(), texts_.end());
  }
  GateWords(const GateWords&) = delete;
  GateWords& operator=(const GateWords&) = delete;

  std::span<const std::string_view> words() const { return views_; }

 private:
  std::vector<std::string> texts_;
  std::vector<std::string_view> views_;
};

// The first byte of every character that a pattern's \s reads (Unicode's White_Space): the ASCII
// blanks, and the lead bytes of U+0085, U+00A0, U+1680, U+2000 to U+205F and U+3000.
inline constexpr std::array<std::string_view, 10> kWhiteSpaceOpenings = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2", "\xE1", "\xE2", "\xE3"};

// The last byte of every decimal digit a pattern's \d reads: "0" to "9", and the continuation
// bytes (0x80 to 0xBF) with which each digit beyond ASCII ends. Followed by ":", they make the
// gate words of a clock time ("12:30") and of a process id closed by ":": a bare ":" stands in
// every "scope: subject" line of a commit history, where a plugin gated on it read every such
// line for nothing.
inline std::span<const std::string_view> decimal_digit_endings() {
  static constexpr std::size_t kCount = 10 + 64;
  static const std::array<char, kCount> bytes = [] {
    std::array<char, kCount> b{};
    for (std::size_t i = 0; i < kCount; ++i) b[i] = static_cast<char>(i < 10 ? '0' + i : 0x80 + (i - 10));
    return b;
  }();
  static const std::array<std::string_view, kCount> endings = [] {
    std::array<std::string_view, kCount> e{};
    for (std::size_t i = 0; i < kCount; ++i) e[i] = std::string_view(&bytes[i], 1);
    return e;
  }();
  return endings;
}

}  // namespace vantrel::plugins
