#pragma once

// Where the version-control plugin sees repository paths: the process-wide path patterns, the
// heuristic that tells a path from another word, the reader of one possibly quoted path of a
// "diff --git" header, and the parenthesis trim of commit hashes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/utils/regex.hpp"

namespace vantrel::plugins::vcs_plugin {

// Each names its group "path".
const Regex& STATUS_PATH_RE();    // "modified:   src/a.rs" and the other long status forms
const Regex& SHORT_STATUS_RE();   // " M src/a.rs", "?? new.txt"
const Regex& P4_PATH_RE();        // "... //depot/a.c#3"
const Regex& GENERIC_PATH_RE();   // any path-looking run inside a line
const Regex& P4_DEPOT_PATH_RE();  // "//depot/a.c" (no group)

// Whether a word reads as a repository path ("src/a.rs", "Makefile", "a.b.rs"); not a bare
// file name with one dot, a dot-word, a web address or anything holding "@", "(", ")", ";",
// "=", "<" or ">".
bool looks_like_vcs_path(std::string_view token);

// One path at the start of `text`: a double-quoted path (a backslash takes the next byte
// literally) or a run up to the first white space. The path and the bytes it used (the closing
// quote included); nothing for an empty text, a leading white space or an unclosed quote.
std::optional<std::pair<std::string, std::size_t>> parse_git_path_token(std::string_view text);

// `text` without "(" and ")" at either end.
std::string_view trim_parentheses(std::string_view text);

}  // namespace vantrel::plugins::vcs_plugin
