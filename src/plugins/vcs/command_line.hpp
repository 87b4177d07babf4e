#pragma once

// Echoed command lines of version-control output: output pasted together with the command that
// produced it starts with that command ("git log -3", "svn status"). These operations read that
// line: a shell-like tokenizer, the program keyword, the tool it names (directly or through
// the route configuration's aliases), the parsed command and the whitelist word count.
//
// The parsed command needs a route capability for "vcs"; the module's route table holds none,
// so in the module parse_command_from_raw gives nothing and the command tests are false.

#include <absl/container/flat_hash_set.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "plugins/vcs/settings.hpp"

namespace vantrel::plugins {

// The echoed command line split into program keyword, subcommand and remaining arguments.
struct ParsedCommand {
  std::string tool;
  std::string subcommand;
  std::vector<std::string> args;

  friend bool operator==(const ParsedCommand&, const ParsedCommand&) = default;
};

namespace vcs_plugin {

// The first route capability named or routed "vcs" in the process route table, fixed on first use.
const std::optional<RunRouteCapability>& VCS_ROUTE_CAPABILITY();
// Program alias (ASCII-lower-cased) -> tool, from that capability's run_tool_aliases; aliases
// whose tool key names no tool are skipped. Empty without the capability.
const std::unordered_map<std::string, VcsTool>& VCS_TOOL_ALIASES();

// The first line that is not empty or white space only, leading white space removed; the empty
// text when there is none.
std::string_view first_non_empty_line(std::string_view text);

// Shell-like words of one line; nothing when a quote is left open.
std::optional<std::vector<std::string>> parse_command_line_tokens(std::string_view line);

// The first word of parse_command_line_tokens(line), without building the others; nothing when
// the line has no word or leaves a quote open. Detection reads only this word of every slice.
std::optional<std::string> first_command_line_token(std::string_view line);

// The program keyword of a first word: double quotes stripped from both ends, reduced to its
// '/'-separated base name, ASCII-lower-cased, a trailing ".exe", ".cmd", ".bat", ".com" or
// ".ps1" dropped. Possibly empty.
std::string normalize_command_keyword(std::string_view token);

// The tool of a program keyword, through the alias table first.
std::optional<VcsTool> vcs_tool_from_keyword(std::string_view keyword);

// The program keyword of a line whose first word the tokenizer would take as it stands: plain
// ASCII without a quote or '/', ended by an ASCII blank or the line's end, and no quote later in
// the line. Read in place, for the first line of every slice.
struct PlainCommandWord {
  static constexpr std::size_t kLongestKeyword = 14;  // "subversion.exe"
  std::size_t length = 0;  // of the word in the line
  // It names no tool, and there are no aliases to look up: it is longer than any spelling of a
  // tool, or its keyword (never empty then) has the first letter or length of none. The keyword
  // is not read then.
  bool names_no_tool = false;
  std::array<char, kLongestKeyword> lower{};
  std::size_t keyword_size = 0;  // the lower-cased word without a launcher suffix

  std::string_view keyword() const { return {lower.data(), keyword_size}; }
};
// Nothing when the line needs the full tokenizer.
std::optional<PlainCommandWord> read_plain_command_word(std::string_view line);

// The tool named by the first word of the first non-blank line.
std::optional<VcsTool> infer_tool_from_explicit_command(std::string_view text);

// The echoed command of the first non-blank line, as the route configuration reads it.
std::optional<ParsedCommand> parse_command_from_raw(std::string_view text);

// Byte-exact tests of the parsed command.
bool command_is(std::string_view text, std::string_view tool, std::string_view subcommand);
bool command_tool_is(std::string_view text, std::string_view tool);
// The tool word is "git", the subcommand `subcommand`, the first remaining argument `arg`.
bool command_first_arg_is(std::string_view text, std::string_view subcommand, std::string_view arg);

// How many of `words` (each ASCII-lower-cased) occur in `lower_text` as " w ", " w\n" or "\nw ".
// The text is not lower-cased here; a word at the very start or end of the text, or next to a
// tab or carriage return, is not found.
std::size_t command_hits(std::string_view lower_text, std::span<const std::string> words);

// command_hits for several lists against one text: the text's runs between two separators
// (blank or line feed, not both line feeds) are gathered once, in one pass, instead of
// searching the text three times for every word of every list.
class SeparatedWords {
 public:
  explicit SeparatedWords(std::string_view lower_text);
  std::size_t hits(std::span<const std::string> words) const;

 private:
  std::string_view text_;
  absl::flat_hash_set<std::string_view> runs_;
};

}  // namespace vcs_plugin
}  // namespace vantrel::plugins
