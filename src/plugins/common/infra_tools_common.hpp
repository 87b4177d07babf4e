#pragma once

// Small helpers shared by the plugins that summarise tool output (protocol compilers, file
// listings, cargo/go, CI, test reports, infrastructure tools). A typical compactor puts the
// first non-blank input line in front as the anchor, appends its summary lines, turns them
// into text with fallback_if_anchor_only and finally lets keep_error_signal put back an error
// line that the summary lost.
//
// Lines are cut at "\n"; a "\r" just before it is dropped, and a final "\n" does not start an
// empty last line. The error-word tests lower-case only ASCII A-Z and look for plain
// substrings, so "Errors" and "PANICKED" count and no word boundary is needed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary.hpp"

namespace vantrel::plugins::infra_tools_common {

// Appends the first line of `text` that is not blank, trimmed of Unicode white space; appends
// nothing when every line is blank.
void push_anchor(std::vector<std::string>& lines, std::string_view text);

// Whether the line mentions "error", "fatal", "panic", "failed" or "rollback".
bool is_error_line(std::string_view line);

// The text trimmed of Unicode white space, with every run of two or more spaces and tabs
// turned into one space. Single tabs and line breaks stay.
std::string compact_spaces(std::string_view text);

// When `input` mentions "error", "fatal" or "panic" and `compacted` mentions none of them,
// `compacted` followed by "\n" and the first such input line, trimmed; otherwise `compacted`.
std::string keep_error_signal(std::string_view input, std::string compacted);

// The lines joined with "\n" when there are two or more; otherwise (only the anchor, or
// nothing) the input text, since the compaction found nothing to say.
std::string fallback_if_anchor_only(std::vector<std::string> lines, std::string_view input);

// Every "$", capital letters and digits reference that the dictionary holds replaced by its
// fully resolved value; unknown references stay as written. A reference counts only where it
// stands whole, as the dictionary reads references everywhere else: in "$P12a" or "$M1_x" the
// letters after the digits make it other text, which stays as written. A value that does not
// settle (it holds itself, directly or through others, or grows past a hundred times its size)
// is not expanded here either: its reference stays for the rehydration pipeline's final pass,
// which bounds the growth of the whole document. When the result would pass `max_size` bytes
// (0: a hundred times the text, at least 64 MiB, and no more than the context's allowance
// leaves, which pays for what it adds) nothing is resolved.
std::string decompress_with_dict(std::string_view text, const RestoreContext& context,
                                 std::size_t max_size = 0);

// As decompress_with_dict; nothing when no reference of the text is replaced, so that a caller
// holding the text can keep it without a copy.
std::optional<std::string> resolve_known_references(std::string_view text, const RestoreContext& context,
                                                    std::size_t max_size = 0);

// resolve_known_references done in `text`'s own buffer where that can be: false (the text
// untouched) when nothing is replaced. Pieces move within the buffer when every value is at
// least as long as its reference or every one at most as long; the spare room of the buffer
// takes the growth. This is the pass the plugins run over a whole restored document, and it
// leaves the lines of access-log records alone where no value of the dictionary could split
// one ("|", a line break) or hold a reference ("$"): those records resolve their own fields.
bool resolve_known_references_in_place(std::string& text, const RestoreContext& context);

// Whether the text holds a reference (as decompress_with_dict reads them) that the dictionary
// holds, whether or not its value settles.
bool has_resolvable_reference(std::string_view text, const Dictionary& dictionary);

}  // namespace vantrel::plugins::infra_tools_common
