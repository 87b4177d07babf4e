#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Keeps `compacted` unless it is longer than `input`, compared both without trailing line
// breaks and in full; otherwise returns a copy of `input`. Most plugins end with this, so a
// plugin never makes a text longer than it was.
std::string prefer_non_expanding(std::string_view input, std::string compacted);

}  // namespace vantrel
