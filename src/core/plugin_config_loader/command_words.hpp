#pragma once

// Echoed command lines: output pasted from a terminal often starts with the command that
// produced it. These operations split such a line the way a shell would and, when a
// version-control route claims its program, return the program keyword and the words from
// the subcommand on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_config_loader/plugin_config_loader.hpp"

namespace vantrel {

// (program keyword, words from the subcommand on, ASCII-lower-cased); never an empty list.
using CommandWords = std::pair<std::string, std::vector<std::string>>;

// Shell-style words of `text`: Unicode white space separates words outside quotes; single
// quotes are literal; inside double quotes a backslash escapes a double quote or a backslash.
// Touching quoted and unquoted pieces form one word; empty words are dropped. Nothing when a
// quote is left open.
std::optional<std::vector<std::string>> split_command_words(std::string_view text);

// The program keyword of a first word: surrounding double quotes removed, reduced to its
// final '/'-separated name, ASCII-lower-cased, a trailing ".exe", ".cmd", ".bat", ".com" or
// ".ps1" dropped.
std::string command_keyword_for_route(std::string_view word);

// Index of the subcommand among `args` (the words after the program), skipping the options
// that stand before it according to the capability's parse hints for `keyword`.
std::optional<std::size_t> find_subcommand_index_for_route(const RunRouteCapability& cap,
                                                           std::string_view keyword,
                                                           const std::vector<std::string>& args);

// Matches already split words against the version-control routes of `caps`.
std::optional<CommandWords> parse_vcs_command_words_from_argv_with_caps(
    const std::vector<std::string>& words, const std::vector<RunRouteCapability>& caps);

// Trims and splits `line`, then matches it against ROUTE_CAPABILITIES_CACHE(). Without a
// version-control route in that table the result is always nothing.
std::optional<CommandWords> parse_vcs_command_words_from_line(std::string_view line);

}  // namespace vantrel
