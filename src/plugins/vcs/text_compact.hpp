#pragma once

// The text helpers that finish a compacted version-control text in compact mode: the line
// pipeline (noise lines, indentation, table spacing, acknowledgement lines, path references,
// time zones, adjacent duplicates), byte-size and date-time conventions, the inline path
// dictionary, the module's own non-expansion guard and the Perforce diff pair marker reader.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {
class VcsPlugin;
}

namespace vantrel::plugins::vcs_plugin {

// Runs of two or more blanks or tabs.
const Regex& MULTI_HWS_RE();

// The line pipeline over a whole text, with the plugin's blank-line, indentation and path
// settings; `table_mode` keeps two-space gaps between the columns of table-like rows. The
// result has no final line feed.
std::string compact_vcs_text_with_paths(const VcsPlugin& plugin, std::string_view text, const DictionaryEngine& engine,
                                        bool table_mode);

// `rewrite` run over the text's lines except diff content (after a diff header, a line starting
// with " ", "+" or "-" that is no "+++" or "---" header), which stays as written: `rewrite`
// gets each run of other lines with its line ends and must keep their number.
std::string outside_diff_content(std::string_view text, const std::function<std::string(std::string_view)>& rewrite);

// Each line kept only when it differs from the last kept one (which starts as the empty text),
// joined with line feeds.
std::string dedup_adjacent_lines(std::string_view text);

// The compacted text, unless, both without their trailing line feeds and then carriage returns,
// it is longer than the input; then a copy of the input.
std::string prefer_non_expanding(std::string_view input, std::string compacted);

// The two sides of a Perforce diff pair marker ("==== //depot/a.c#3 - /ws/a.c ===="), or nothing.
std::optional<std::pair<std::string, std::string>> parse_p4_diff_pair_marker(std::string_view line);

// The human form of a decimal byte count ("1536" -> "1.5K"; "512" -> "512B"); nothing when the
// text is not a count that fits in 64 bits.
std::optional<std::string> compact_human_size_text(std::string_view number_text);

// Byte counts written in full ("1,536 bytes", "size=2048", "\"size\": 1048576") in human units.
std::string compact_size_mentions_for_text(std::string_view text);

// Date-times ("2024-01-15 10:30:45", "2024/01/15T10:30") as "20240115 10:30".
std::string normalize_compact_vcs_conventions(std::string_view text);
// The same for compacted blame output, where only a line's attribution is the tool's: the
// first date-time of a line, none on a "^ " line (a source line of the run above).
std::string normalize_compact_blame_conventions(std::string_view text);

// The text made readable without the output's dictionary: path references used once written
// out, the others explained by one "[paths] " line near the top, or all written out when that
// is not longer.
std::string append_inline_path_dictionary(std::string_view text, const DictionaryEngine& engine);

}  // namespace vantrel::plugins::vcs_plugin
