#pragma once

// How the version-control plugin shapes what it returns: the echoed command line put back in
// front of an output, the output's final line feed matched to the input's, and the three
// per-line steps of its light line form (the Python-file guard and shorter indentation; the
// path step is VcsPlugin::rewrite_line_with_paths).

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::plugins::vcs_plugin {

// Carried from line to line of one text; both flags start false.
struct WsContext {
  // The current diff file is a Python source file: its indentation is meaning, not layout.
  bool python = false;
  // A diff header has been seen.
  bool diff_seen = false;
};

// The first non-blank line without its leading white space and trailing carriage returns,
// when its first word names a version-control program; nothing otherwise.
std::optional<std::string_view> first_explicit_command_line(std::string_view text);

// The same words, ASCII case and spacing ignored.
bool command_lines_equivalent(std::string_view a, std::string_view b);

// The same program word and, when either line has more than one word, the same second word
// (ASCII case ignored); a one-word line shares its verb only with another one-word line.
bool command_lines_share_verb(std::string_view a, std::string_view b);

// `output` with the input's echoed command line in front, unless the output already starts
// with that command (or one of the same program and subcommand).
std::string ensure_explicit_command_header(std::string_view input, std::string output);

// `output` ending in a line feed exactly when `input` does.
std::string align_trailing_newline_with_raw(std::string_view input, std::string output);

// Updates `context` for the lines after `line` (diff headers, the compactors' "DIFF://" file
// lines included, switch the Python guard).
void update_ws_context_from_line(std::string_view line, WsContext& context);

// `line` with its indentation shortened; unchanged under the Python guard. Appends to `out`.
void compact_leading_ws_with_language_guard(std::string_view line, bool python, std::string& out);
std::string compact_leading_ws_with_language_guard(std::string_view line, bool python);

}  // namespace vantrel::plugins::vcs_plugin
