// Reading the echoed command line of version-control output.

#include "plugins/vcs_plugin/command_line.hpp"

#include <map>
#include <utility>

#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";  // U+FEFF

// A line with leading U+FEFF characters, trailing carriage returns and surrounding white space
// removed.
std::string_view clean_command_line(std::string_view line) {
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  while (line.ends_with('\r')) line.remove_suffix(1);
  // The marks are removed only at the very front, so a line that begins with white space keeps a
  // mark that follows it. The trim runs last.
  return unicode::trim(line);
}

// The first line that is not empty or white space only, as it stands (a line of U+FEFF
// characters is not blank).
std::optional<std::string_view> first_non_blank_line(std::string_view text) {
  for (const Line& line : Lines(text)) {
    if (!unicode::trim(line.text).empty()) return line.text;
  }
  return std::nullopt;
}

}  // namespace

// Computed once, on the first call, in a function-local static. The first capability in
// ROUTE_CAPABILITIES_CACHE whose name or route group is "vcs" wins, and every later call returns
// that same result.
const std::optional<RunRouteCapability>& VCS_ROUTE_CAPABILITY() {
  static const std::optional<RunRouteCapability> cap = []() -> std::optional<RunRouteCapability> {
    for (const auto& c : ROUTE_CAPABILITIES_CACHE()) {
      if (c.name == "vcs" || c.route.route_group == "vcs") return c;
    }
    return std::nullopt;
  }();
  return cap;
}

// Also built once. Alias keys are lowercased, aliases whose target VcsTool::from_key rejects are
// left out, and the map is empty when there is no vcs capability.
const std::unordered_map<std::string, VcsTool>& VCS_TOOL_ALIASES() {
  static const std::unordered_map<std::string, VcsTool> aliases = [] {
    std::unordered_map<std::string, VcsTool> out;
    if (const auto& cap = VCS_ROUTE_CAPABILITY()) {
      // In byte order, so that of two aliases differing only in case the same one always wins.
      const std::map<std::string, std::string> ordered(cap->run_tool_aliases.begin(),
                                                       cap->run_tool_aliases.end());
      // For example, "Hg" sorts before "hg" in byte order, so when both exist the later one, "hg",
      // sets the entry.
      for (const auto& [alias, key] : ordered) {
        if (const auto tool = VcsTool::from_key(key))
          out.insert_or_assign(unicode::ascii_lowercase(alias), *tool);
      }
    }
    return out;
  }();
  return aliases;
}

// Only the front of the first non-blank line is trimmed, so trailing white space and carriage
// returns stay. Every line blank gives an empty view.
std::string_view first_non_empty_line(std::string_view text) {
  const auto line = first_non_blank_line(text);
  return line ? unicode::trim_start(*line) : std::string_view();
}

std::optional<std::vector<std::string>> parse_command_line_tokens(std::string_view line) {
  return split_command_words(line);
}

std::string normalize_command_keyword(std::string_view token) { return command_keyword_for_route(token); }

// The keyword is lowercased before both lookups, and an alias takes precedence over a tool key
// with the same spelling.
std::optional<VcsTool> vcs_tool_from_keyword(std::string_view keyword) {
  const std::string lower = unicode::ascii_lowercase(keyword);
  const auto& aliases = VCS_TOOL_ALIASES();
  if (const auto it = aliases.find(lower); it != aliases.end()) return it->second;
  return VcsTool::from_key(lower);
}

// The line is cleaned without being trimmed first, unlike parse_command_from_raw, so white space
// before a U+FEFF leaves the mark on the first token. A blank text, a line split_command_words
// rejects, or a line with no words gives nothing.
std::optional<VcsTool> infer_tool_from_explicit_command(std::string_view text) {
  const auto first = first_non_blank_line(text);
  if (!first) return std::nullopt;
  const auto tokens = parse_command_line_tokens(clean_command_line(*first));
  if (!tokens || tokens->empty()) return std::nullopt;
  return vcs_tool_from_keyword(normalize_command_keyword(tokens->front()));
}

std::optional<ParsedCommand> parse_command_from_raw(std::string_view text) {
  // Leading white space goes first, so a U+FEFF after it is removed as well.
  const std::string_view line = clean_command_line(first_non_empty_line(text));
  if (line.empty()) return std::nullopt;
  auto words = parse_vcs_command_words_from_line(line);
  // At least one word must follow the tool. The first becomes the subcommand, and the rest are
  // moved into args.
  if (!words || words->second.empty()) return std::nullopt;
  auto& list = words->second;
  ParsedCommand out;
  out.tool = std::move(words->first);
  out.subcommand = std::move(list.front());
  out.args.assign(std::make_move_iterator(list.begin() + 1), std::make_move_iterator(list.end()));
  return out;
}

bool command_is(std::string_view text, std::string_view tool, std::string_view subcommand) {
  const auto cmd = parse_command_from_raw(text);
  return cmd && cmd->tool == tool && cmd->subcommand == subcommand;
}

bool command_tool_is(std::string_view text, std::string_view tool) {
  const auto cmd = parse_command_from_raw(text);
  return cmd && cmd->tool == tool;
}

// Matches only when the tool is "git", whatever subcommand and argument are asked for.
bool command_first_arg_is(std::string_view text, std::string_view subcommand, std::string_view arg) {
  const auto cmd = parse_command_from_raw(text);
  return cmd && cmd->tool == "git" && cmd->subcommand == subcommand && !cmd->args.empty() &&
         cmd->args.front() == arg;
}

// Counts how many of `words` appear in `lower_text` as whole words, bounded by space and space,
// space and line feed, or line feed and space. A word counts once however often it occurs. A word
// at the very start or end of the text, or between two line feeds, is not seen. Only the words are
// lowercased here, so the text must arrive lowercase. Example: "run git status\n" with "git",
// "Status" and "push" gives 2.
std::size_t command_hits(std::string_view lower_text, std::span<const std::string> words) {
  std::size_t hits = 0;
  // Reused for every word and every try, so its buffer is allocated only once.
  std::string needle;
  for (const auto& word : words) {
    const std::string w = unicode::ascii_lowercase(word);
    const auto found = [&](char before, char after) {
      needle.clear();
      needle += before;
      needle += w;
      needle += after;
      return lower_text.find(needle) != std::string_view::npos;
    };
    if (found(' ', ' ') || found(' ', '\n') || found('\n', ' ')) ++hits;
  }
  return hits;
}

}  // namespace vantrel::plugins::vcs_plugin
