#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Removes terminal escape sequences: ESC with one of "@".."Z", "-", "_"; CSI sequences
// (ESC "[" params intermediates final); and colour sequences that lost their ESC ("[31;1m"),
// except such a bare sequence that is directly followed by a "]" which is not itself followed
// by "[" (it is then most likely literal bracketed text such as "[0m]").
std::string strip_ansi(std::string_view text);

// Whether strip_ansi would remove anything; answers without building a copy.
bool contains_ansi(std::string_view text);
// contains_ansi for a text that holds no escape character: whether it holds a bare colour
// sequence that strip_ansi removes. For a caller that has looked for the escape already.
bool contains_bare_colour_sequence(std::string_view text);

}  // namespace vantrel
