#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vantrel::testsupport {

// `text` cut just after every line feed: the smallest parts a search part by part may be given.
inline std::vector<std::string_view> line_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    parts.push_back(text.substr(start, end - start));
    start = end;
  }
  return parts;
}

}  // namespace vantrel::testsupport
