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
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_manager/dictionary.hpp"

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
// value; unknown references stay as written. A reference counts only where it stands whole, as
// the dictionary reads references everywhere else: in "$P12a" or "$M1_x" the letters after the
// digits make it other text, which stays as written (the run may well have handed out "$P12"
// itself).
// Every plugin that uses this runs it over the whole document, one after another, so growth
// must not compound: a reference whose value holds references itself is left as written (the
// decompression pipeline's final resolution expands it within the document's allowance), and
// when the result would pass `max_size` bytes (0: 64 MiB or 100 times the text, whichever is
// more) nothing is resolved.
std::string decompress_with_dict(std::string_view text, const Dictionary& dictionary,
                                 std::size_t max_size = 0);
// The same for a text handed over, which comes back without a copy when nothing resolves (what
// a plugin's decompress wants: it sees the whole document).
std::string decompress_with_dict_owned(std::string text, const Dictionary& dictionary,
                                       std::size_t max_size = 0);

}  // namespace vantrel::plugins::infra_tools_common
