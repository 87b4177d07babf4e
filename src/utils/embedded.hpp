#pragma once

#include <optional>
#include <string_view>

namespace vantrel {

// Data files compiled into the module (files named *.embed.json / *.embed.txt under src/),
// looked up by their path relative to src/, e.g. "utils/i18n/en.embed.json".
std::optional<std::string_view> embedded_file(std::string_view name);

}  // namespace vantrel
