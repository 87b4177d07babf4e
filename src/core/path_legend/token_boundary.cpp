/*
 * Finds, replaces or detects occurrences of a path reference that are not the start of a longer
 * token, by scanning with `find` and checking the character after each hit.
 */
#include "core/path_legend/token_boundary.hpp"

namespace vantrel {

std::string replace_path_token_boundary(std::string_view text, std::string_view token,
                                        std::string_view replacement) {
  std::string out;
  if (token.empty()) return std::string(text);
  std::size_t from = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, from)) {
    const std::size_t end = at + token.size();
    // With token "$P1" in "$P12 $P1/", the hit at 0 is followed by '2', so it is copied unchanged;
    // the hit at 5 is followed by '/', so it is replaced.
    if (!is_token_boundary_at(text, end)) {
      // Passed over whole, so that occurrences never overlap.
      out.append(text.substr(from, end - from));
    } else {
      if (out.empty()) out.reserve(text.size() + replacement.size());
      out.append(text.substr(from, at - from));
      out.append(replacement);
    }
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

bool contains_path_token_boundary(std::string_view text, std::string_view token) noexcept {
  if (token.empty()) return false;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, at + token.size())) {
    if (is_token_boundary_at(text, at + token.size())) return true;
  }
  return false;
}

}  // namespace vantrel
