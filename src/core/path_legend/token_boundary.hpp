#pragma once

// Replacing a reference such as "$P1" in text without touching a longer one that starts the
// same way ("$P12", "$P1a", "$P1-x"). An occurrence stands on a token boundary when the text
// ends right after it or the next character is not an ASCII letter, ASCII digit, "-" or "_";
// the character before it is not looked at.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// Whether the occurrence of a token that ends at `end` stands on a token boundary.
constexpr bool is_token_boundary_at(std::string_view text, std::size_t end) noexcept {
  if (end >= text.size()) return true;
  const char c = text[end];
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return !alnum && c != '-' && c != '_';
}

// `text` with every occurrence of `token` that stands on a token boundary replaced by
// `replacement`, left to right, occurrences not overlapping and replaced text never scanned
// again. An empty token changes nothing.
std::string replace_path_token_boundary(std::string_view text, std::string_view token,
                                        std::string_view replacement);

// Whether some occurrence of `token` in `text` stands on a token boundary.
bool contains_path_token_boundary(std::string_view text, std::string_view token) noexcept;

}  // namespace vantrel
