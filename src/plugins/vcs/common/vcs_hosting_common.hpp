#pragma once

// The rules that the compact modes of the hosting-service tools (gh, glab, bitbucket, gerrit,
// az) and of the multi-repository tool repo share: how an entry guards its dispatcher, the
// short-input rule, routing by the echoed command's words, check marks, alert lines, the
// key:value split, the service web-address shortener and the naive JSON field reader. The six
// modules (plugins/vcs/<tool>/vcs_<tool>_compact.hpp) differ only in the parameters they pass.
//
// Lines follow the project's line rule (lines.hpp); trimming and words use Unicode White_Space.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text.hpp"

namespace vantrel::plugins::vcs_hosting {

// ---- entries and the short-input rule

// Texts shorter than this come back from a dispatcher as they are (cleaned of escapes where
// the module cleans).
inline constexpr std::size_t kShortInput = 50;

// What an entry does with its dispatcher's result: gh and glab keep the input when the result
// would be longer; the others hand the result on as it is.
enum class EntryGuard : std::uint8_t { PreferNonExpanding, AsIs };

// Runs `dispatch` on `text` inside a trace span named `span`, then applies `guard`.
std::string run_entry(std::string_view span, std::string_view text, std::string (*dispatch)(std::string_view),
                      EntryGuard guard);

// az, bitbucket and gerrit work on the text without terminal escapes; the others on the text
// as it came.
enum class Escapes : std::uint8_t { Keep, Strip };

// The text a dispatcher works on, and whether it is short enough to come back at once.
struct DispatchInput {
  std::string text;
  bool is_short = false;
};
DispatchInput prepare_input(std::string_view text, Escapes escapes);

// ---- lines

// Every line of `text` (line rule), trimmed; blank lines come as empty views.
std::vector<std::string_view> trimmed_lines(std::string_view text);
using vantrel::join;
using vantrel::join_lines;
// Unicode White_Space words.
std::vector<std::string_view> words_of(std::string_view line);
// Length in Unicode scalar values.
std::size_t chars(std::string_view text);
using vantrel::replace_all;
std::string lower(std::string_view text);
// The parts one after the other in one new text.
std::string cat(std::initializer_list<std::string_view> parts);

// ---- routing by command words

// The program keyword and the subcommand words (ASCII-lower-cased) of the text's first
// non-blank line, when a version-control route claims the program and finds a subcommand.
struct Command {
  std::string tool;
  std::vector<std::string> words;
};
std::optional<Command> command_words(std::string_view text);
// The subcommand words when the program is `tool`.
std::optional<std::vector<std::string>> routed_words(std::string_view text, std::string_view tool);

// ---- line rules

// `line` without its leading run of check marks (U+2713), trimmed again.
std::string_view strip_check_marks(std::string_view line);
// "conflict", "error:", "failed" or "rejected" in the ASCII-lower-cased line.
bool is_alert(std::string_view line);
// An alert line without its leading white space and with one "!" in front (none added when it
// already starts with "!"); nothing for a line that is no alert.
std::optional<std::string> alert_form(std::string_view line);
// The alert form when there is one, else the line as it is.
std::string alert_or_line(std::string_view line);

// Key before the first colon (trimmed, ASCII-lower-cased) and value after it (trimmed, maybe
// empty); nothing without a colon.
struct KeyValue {
  std::string key;
  std::string_view value;
};
std::optional<KeyValue> split_key_value(std::string_view line);

// A line of at least ten characters made only of "-" and "=" (glab, bitbucket).
bool is_dash_rule(std::string_view line);
// Words of two or more letters, all of them A to Z.
std::size_t count_capital_words(const std::vector<std::string_view>& words);
// The table header of the gh and glab listings: three or more words of which more than two
// are capital words or, failing that, more than two are column names in any letter case.
bool is_listing_header(std::string_view line);

// "RV:" pieces of a reviewers value: cut at ",", each piece up to its first "(", trimmed,
// joined with "," (glab and bitbucket views).
std::string reviewers_value(std::string_view value);

// ---- service web addresses

enum class Service : std::uint8_t { GitHub, GitLab, Azure, Bitbucket, Gist, GitHubApi, Gerrit, GerritSsh };

// The address prefix a short form stands for, and the short form.
std::string_view service_prefix(Service s);
std::string_view service_short(Service s);
// Replaces every occurrence of each service's prefix by its short form, one service after the
// other in the order given.
std::string shorten_urls(std::string_view text, std::initializer_list<Service> order);

// ---- JSON field reading

// Not a JSON parser, on purpose: the first `"field"` anywhere, colons after it skipped; a quoted
// value runs to the next quote (no unescaping, an empty value counts), any other value to the
// first "," or "}" (trimmed, an empty one is none).
std::optional<std::string> extract_json_field(std::string_view text, std::string_view field);

}  // namespace vantrel::plugins::vcs_hosting
