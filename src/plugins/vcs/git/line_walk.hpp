#pragma once

// The walk every git command parser shares: trimmed, non-blank lines, without the echoed
// command line and, where a parser wants it, without "hint:" advice. Internal to this module.

#include <map>
#include <string>
#include <string_view>

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_git::detail {

struct CommandLine {
  std::string_view prefix;  // lower case when `ascii_ci`
  bool ascii_ci = true;
  bool skip_hints = false;
};

inline bool is_command_line(std::string_view t, const CommandLine& command) noexcept {
  return command.ascii_ci ? starts_with_ascii_ci(t, command.prefix) : t.starts_with(command.prefix);
}

// Calls `f(trimmed, line)` for each line the parser reads.
template <typename F>
void walk_lines(std::string_view text, const CommandLine& command, F&& f) {
  for (const Line& line : Lines(text)) {
    const std::string_view t = unicode::trim(line.text);
    if (t.empty() || is_command_line(t, command)) continue;
    if (command.skip_hints && is_git_hint_line(t)) continue;
    f(t, line.text);
  }
}

// The parsed hash prefix, or the first 10 bytes when the map has none.
inline std::string short_hash(const std::map<std::string, std::string>& prefixes, std::string_view hash) {
  const auto it = prefixes.find(std::string(hash));
  if (it != prefixes.end()) return it->second;
  return std::string(vcs_compact::cut_bytes(hash, 10));
}

}  // namespace vantrel::plugins::vcs_git::detail
