#pragma once

// Shortening of the slash-separated names that cloud log services give their sources (log
// groups and streams), shared by the cloud-log and web-log plugins so that both show the same
// source the same way.

#include <string>
#include <string_view>
#include <vector>

#include "utils/unicode.hpp"

namespace vantrel::plugins::log_source {

// A name of three or more "/"-separated parts as its first two parts and the first eight bytes
// of its last ("/aws/lambda/order-service" gives "/aws/order-se"); the last part is kept whole
// where eight bytes would cut a character. Shorter names come back as they are.
inline std::string compact_source_name(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = name.find('/'); at != std::string_view::npos; at = name.find('/', start)) {
    parts.push_back(name.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(name.substr(start));
  if (parts.size() < 3) return std::string(name);
  std::string_view last = parts.back();
  if (last.size() > 8 && unicode::floor_char_boundary(last, 8) == 8) last = last.substr(0, 8);
  std::string out(parts[0]);
  out += '/';
  out += parts[1];
  out += '/';
  out += last;
  return out;
}

}  // namespace vantrel::plugins::log_source
