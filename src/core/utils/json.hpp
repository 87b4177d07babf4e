#pragma once

#include <optional>
#include <string_view>

namespace vantrel {

// The first JSON object in a line: from the first "{" outside a string (or, when every "{"
// stands inside a string, the first "{" at all) to its matching "}". Only quotation marks,
// backslashes inside strings and braces are looked at; the result is not validated as JSON.
std::optional<std::string_view> extract_json_object(std::string_view line);

}  // namespace vantrel
