#include "core/utils/json.hpp"

namespace vantrel {

namespace {
// Tracks whether a scan stands inside a JSON string. Returns true when `c` is structural, that
// is, outside a string and not the quotation mark that opens one.
struct StringState {
  bool in_string = false;
  bool escaped = false;
  bool structural(char c) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      return false;
    }
    if (c == '"') {
      in_string = true;
      return false;
    }
    return true;
  }
};
}  // namespace

std::optional<std::string_view> extract_json_object(std::string_view line) {
  const std::size_t first_brace = line.find('{');
  if (first_brace == std::string_view::npos) return std::nullopt;

  std::size_t start = first_brace;
  StringState state;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (state.structural(line[i]) && line[i] == '{') {
      start = i;
      break;
    }
  }

  long depth = 0;
  state = StringState{};
  for (std::size_t i = start; i < line.size(); ++i) {
    const char c = line[i];
    if (!state.structural(c)) continue;
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 1) return line.substr(start, i + 1 - start);
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace vantrel
