#pragma once

// The small text toolkit plugin authors reach for first. Prefixes and suffixes need nothing of
// ours: `std::string_view::starts_with` / `ends_with`. One substring: `contains` below (this
// abseil build has a string_view type of its own, so `absl::StrContains` takes a `std::string`
// but not a `std::string_view`). Lines: core/utils/lines.hpp. Case folding, trimming and
// character classes: core/utils/unicode.hpp. Many keywords over large text:
// core/utils/aho_corasick.hpp.

#include <initializer_list>
#include <string_view>

#include "absl/strings/match.h"
#include "core/utils/lines.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel {

// Whether `needle` occurs in `text` (std::string_view::contains arrives only with C++23).
inline bool contains(std::string_view text, std::string_view needle) noexcept {
  return text.find(needle) != std::string_view::npos;
}

// Whether `text` contains one of `needles` (any container of string views).
template <typename Needles>
bool contains_any(std::string_view text, const Needles& needles) noexcept {
  for (std::string_view n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}
inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) noexcept {
  return contains_any<std::initializer_list<std::string_view>>(text, needles);
}

// As contains_any, ASCII letters compared without case; the needles are given in lower case.
template <typename Needles>
bool contains_any_ascii_ci(std::string_view text, const Needles& lower_needles) noexcept {
  for (std::string_view n : lower_needles) {
    if (unicode::contains_ascii_ci(text, n)) return true;
  }
  return false;
}
inline bool contains_any_ascii_ci(std::string_view text, std::initializer_list<std::string_view> lower_needles) noexcept {
  return contains_any_ascii_ci<std::initializer_list<std::string_view>>(text, lower_needles);
}

}  // namespace vantrel
