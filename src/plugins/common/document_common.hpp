#pragma once

// Helpers shared by the structured-document plugins (JSON, YAML, TOML/INI): their records are
// tagged at a line start, hold "$M" and "$P" references whose dictionary values are already
// escaped for the place they stand in, and end with the line end of the slice they replace.

#include <string>
#include <string_view>

#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary.hpp"
#include "plugins/common/record_resolver.hpp"

namespace vantrel::plugins::document_common {

// The line end that closes `text`: "\r\n", "\n" or "" (no final line break).
std::string_view final_line_end(std::string_view text) noexcept;

// Whether `text` at `pos` starts a "$M" or "$P" reference ("$" , "M" or "P", one or more ASCII
// digits); gives the end of the reference, or 0 when there is none.
std::size_t restore_token_end(std::string_view text, std::size_t pos) noexcept;

// Appends `text` with every "$M" / "$P" reference the dictionary holds replaced by its value;
// references it does not hold, or past the call's allowance, stay as written.
void append_restored(std::string& out, std::string_view text, RecordResolver& references);

// `text` with JSON string escaping, without the surrounding quotes: what stands between the
// quotes when the string is written.
std::string json_escaped(std::string_view text);

// A result of one Text token: the slice itself when `out` is the slice text unchanged (no copy),
// else `out`. Serves every plugin whose output is one rewritten text.
CompressResult text_result(std::string_view slice_text, std::string out, std::string_view plugin);

// Whether some line of `text` is exactly `tag_line` (its line end aside); one scan, no copy.
// `restore`: the running restore's allowance, whose list of the text's "$" spares the scan.
bool has_tag_line(std::string_view text, std::string_view tag_line, RestoreAllowance* restore);

}  // namespace vantrel::plugins::document_common

namespace vantrel::plugins::document_common {

// Whether a line of `body` would read as the start of a document record ("$JSON|" at a line
// start, or a line that is exactly "$YAML|" or "$TOML|"): such a body cannot be tagged, since
// decompression would take that line for a record of its own.
bool holds_record_tag_line(std::string_view body);

}  // namespace vantrel::plugins::document_common
