#pragma once

// The small text toolkit plugin authors reach for first. Prefixes, suffixes and single
// substrings need nothing of ours: use `std::string_view::starts_with` / `ends_with` and
// `absl::StrContains`. Lines: core/utils/lines.hpp. Case folding, trimming and character classes:
// core/utils/unicode.hpp. Many keywords over large text: core/utils/aho_corasick.hpp.

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "absl/strings/match.h"
#include "core/utils/lines.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel {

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

// The words of `text`: its maximal runs of characters outside the Unicode White_Space set, in
// order, as views into `text`.
inline std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const bool space = unicode::is_white_space(unicode::decode_utf8(text, i));
    if (space && in_word) words.push_back(text.substr(start, at - start));
    if (!space && !in_word) start = at;
    in_word = !space;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

}  // namespace vantrel
