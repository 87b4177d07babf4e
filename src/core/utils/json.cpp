#include "core/utils/json.hpp"

namespace vantrel {

std::optional<std::string_view> extract_json_object(std::string_view line) {
  const std::size_t first_brace = line.find('{');
  if (first_brace == std::string_view::npos) return std::nullopt;

  std::size_t start = first_brace;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      start = i;
      break;
    }
  }

  long depth = 0;
  in_string = escaped = false;
  for (std::size_t i = start; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return line.substr(start, i + 1 - start);
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace vantrel
