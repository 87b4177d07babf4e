#include "core/token_cost/prefer_shorter.hpp"

namespace vantrel {

namespace {
// Length without trailing line feeds and then the carriage returns that stand at the end.
std::size_t trimmed_length(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == '\n') --n;
  while (n > 0 && s[n - 1] == '\r') --n;
  return n;
}
}  // namespace

std::string prefer_non_expanding(std::string_view input, std::string compacted) {
  if (trimmed_length(compacted) <= trimmed_length(input) && compacted.size() <= input.size()) return compacted;
  return std::string(input);
}

}  // namespace vantrel
