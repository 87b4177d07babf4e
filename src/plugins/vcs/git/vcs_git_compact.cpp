/*
 * Turns echoed git command output into shorter text, with one entry point per command. Many entry
 * points hand the text to process_parser with a matching parser; others rework lines directly and
 * keep the first line, the echoed command, as a header. Log output may first have its graph or
 * reflog shrunk, then runs through the log parser and loses '#' lines and bare "git tag" lines;
 * log, rebase and worktree results are then passed with the input to prefer_non_expanding. Status
 * and name-list diffs are regrouped by restructure_as_tree with one shared config, and
 * compact_git_other_for_ai picks a compactor from the git subcommand.
 */
#include "plugins/vcs/git/vcs_git_compact.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/git/line_walk.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_git {

using vantrel::starts_with_ascii_ci;
using unicode::trim;

namespace {

// The very first line, blank or not.
std::string_view first_line(std::string_view text) {
  // Unlike first_non_empty_line, a blank first line is returned as it stands, so flag checks built
  // on it find nothing when the output starts blank.
  for (const Line& line : Lines(text)) return line.text;
  return {};
}

std::string lowered_first_line(std::string_view text) {
  return unicode::ascii_lowercase(trim(first_line(text)));
}

void strip_trailing_newlines(std::string& s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
}

// Every line whose trimmed form `drop` rejects goes; the others are copied with a line feed.
// Nothing kept: the input.
template <typename Drop>
std::string filter_lines(std::string_view text, Drop&& drop) {
  std::string out;
  bool kept = false;
  for (const Line& line : Lines(text)) {
    if (drop(trim(line.text))) continue;
    // Kept lines are copied untrimmed, each followed by a line feed.
    out += line.text;
    out.push_back('\n');
    kept = true;
  }
  return kept ? out : std::string(text);
}

}  // namespace

// ---- log

std::string compact_git_rebase_todo_for_ai(std::string_view text) {
  VT_SPAN("compact_git_rebase_todo_for_ai");
  return filter_lines(text, [](std::string_view t) { return t.starts_with('#'); });
}

std::string compact_redundant_git_tag_commands_for_ai(std::string_view text) {
  VT_SPAN("compact_redundant_git_tag_commands_for_ai");
  // Drops lines that are exactly "git tag" in any letter case.
  return filter_lines(text, [](std::string_view t) { return equals_ascii_ci(t, "git tag"); });
}

std::string compact_git_log_for_ai(std::string_view text) {
  VT_SPAN("compact_git_log_for_ai");
  const std::string r = process_parser(GitLogParser{}, text);
  // When the parser leaves the text unchanged the input is returned without the two filters;
  // otherwise their result is trimmed.
  if (r == text) return std::string(text);
  return std::string(trim(compact_redundant_git_tag_commands_for_ai(compact_git_rebase_todo_for_ai(r))));
}

std::string compress_reflog(std::string_view text) {
  VT_SPAN("compress_reflog");
  std::string_view header;
  std::vector<std::string_view> entries;
  bool first = true;
  // The first line is the header whatever it holds; of the rest only lines containing "HEAD@{" are
  // entries, and other lines do not appear in a shortened result.
  for (const Line& line : Lines(text)) {
    if (first) {
      header = line.text;
      first = false;
      continue;
    }
    const std::string_view t = trim(line.text);
    if (!t.empty() && contains(t, "HEAD@{")) entries.push_back(line.text);
  }
  constexpr std::size_t kShown = 20;
  // Up to 20 entries the text is returned untouched; with 35 the result is the header, "[REFLOG]
  // 35 entries (first 20 shown, 15 omitted)" and the first 20 entries.
  if (entries.size() <= kShown) return std::string(text);
  std::string out(header);
  out += fmt::format("\n[REFLOG] {} entries (first {} shown, {} omitted)\n", entries.size(), kShown,
                     entries.size() - kShown);
  for (std::size_t i = 0; i < kShown; ++i) {
    out += entries[i];
    out.push_back('\n');
  }
  return std::string(trim(out));
}

std::string compress_log_graph(std::string_view text) {
  VT_SPAN("compress_log_graph");
  std::string_view header;
  std::vector<std::string> entries;
  bool first = true;
  bool graph_seen = false;
  for (const Line& line : Lines(text)) {
    if (first) {
      header = line.text;
      first = false;
      continue;
    }
    const std::string_view t = trim(line.text);
    // Only lines starting with a graph character count; every '*', '|', '/' and '\\' in such a
    // line is removed, text included, and what remains needs at least two words to be an entry.
    if (t.empty() || std::string_view("*/\\|").find(t.front()) == std::string_view::npos) continue;
    graph_seen = true;
    std::string stripped;
    for (char c : t) {
      if (c != '*' && c != '|' && c != '/' && c != '\\') stripped.push_back(c);
    }
    const std::string_view entry = trim(stripped);
    if (white_space_words(entry).size() >= 2) entries.emplace_back(entry);
  }
  // Without any graph line or entry the input comes back unchanged; 14 entries give the header,
  // "[GRAPH] 14 commits ...", the first 10 and "... (4 more commits omitted)".
  if (!graph_seen || entries.empty()) return std::string(text);
  constexpr std::size_t kShown = 10;
  std::string out(header);
  out.push_back('\n');
  if (entries.size() > kShown) {
    out += fmt::format("[GRAPH] {} commits (use --no-graph for details)\n", entries.size());
    for (std::size_t i = 0; i < kShown; ++i) out += entries[i] + "\n";
    out += fmt::format("... ({} more commits omitted)\n", entries.size() - kShown);
  } else {
    for (const std::string& e : entries) out += e + "\n";
  }
  return std::string(trim(out));
}

std::string compact_git_log_enhanced(std::string_view text) {
  VT_SPAN("compact_git_log_enhanced");
  const std::string first = lowered_first_line(text);
  std::string result;
  // --graph wins over reflog, and any first line containing "reflog" counts; the log compactor
  // runs in all three cases.
  if (contains(first, "--graph")) {
    result = compact_git_log_for_ai(compress_log_graph(text));
  } else if (contains(first, "reflog")) {
    result = compact_git_log_for_ai(compress_reflog(text));
  } else {
    result = compact_git_log_for_ai(text);
  }
  return prefer_non_expanding(text, std::move(result));
}

// ---- status and diff

const TreeRestructureConfig& git_tree_config() {
  // Built once on first use and shared by status and diff; the pattern matches runs of path
  // characters with a '/' or '\\' inside and an optional dotted ending.
  static const TreeRestructureConfig config{
      R"(([a-zA-Z0-9_./\\-]+[/\\][a-zA-Z0-9_./\\-]+(?:\.[a-zA-Z0-9]+)?))",
      4,
      1,
      true,
      true,
      RenderStyle::Unicode};
  return config;
}

std::string compact_git_status_for_ai(std::string_view text) {
  VT_SPAN("compact_git_status_for_ai");
  return restructure_as_tree(process_parser(GitStatusParser{}, text), git_tree_config());
}

std::string compact_git_diff_for_ai(std::string_view text) {
  VT_SPAN("compact_git_diff_for_ai");
  std::string r = process_parser(GitDiffParser{}, text);
  const std::string first = lowered_first_line(text);
  // Only name lists are regrouped as a tree; a full diff is returned as the parser rendered it.
  if (contains(first, "--name-only") || contains(first, "--name-status"))
    return restructure_as_tree(r, git_tree_config());
  return r;
}

// ---- show and blame

std::string compact_git_show_for_ai(std::string_view text) {
  VT_SPAN("compact_git_show_for_ai");
  return process_parser(GitShowParser{}, text);
}

std::string compact_git_blame_for_ai(std::string_view text) {
  VT_SPAN("compact_git_blame_for_ai");
  return process_parser(GitBlameParser{}, text);
}

// ---- text compactors

std::string compact_git_help_for_ai(std::string_view text) {
  VT_SPAN("compact_git_help_for_ai");
  std::vector<std::string_view> lines;
  for (const Line& line : Lines(text)) lines.push_back(line.text);
  std::string out;
  bool prev_blank = false;
  // Runs of blank lines become one line feed; indented lines get inner white space collapsed,
  // others only lose trailing white space.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = unicode::trim_end(lines[i]);
    if (trim(line).empty()) {
      if (!prev_blank) out.push_back('\n');
      prev_blank = true;
      continue;
    }
    prev_blank = false;
    // A "usage:" line absorbs the following lines starting with '[' or '<': "usage: git x" then "
    // [--all]" becomes "usage: git x [--all]", and i skips the absorbed lines.
    if (unicode::trim_start(line).starts_with("usage:")) {
      out += trim(line);
      while (i + 1 < lines.size()) {
        const std::string_view next = trim(lines[i + 1]);
        if (next.empty() || !(next.starts_with('[') || next.starts_with('<'))) break;
        out.push_back(' ');
        out += next;
        ++i;
      }
    } else if (line.starts_with(' ')) {
      out += vcs_compact::collapse_inline_whitespace(line);
    } else {
      out += line;
    }
    out.push_back('\n');
  }
  strip_trailing_newlines(out);
  return out;
}

std::string compact_git_grep_for_ai(std::string_view text) {
  VT_SPAN("compact_git_grep_for_ai");
  // The first non-empty line is written once at the top; the loop skips only its first trimmed
  // match and drops blank lines.
  const std::string_view head = trim(first_non_empty_line(text));
  std::string out;
  if (!head.empty()) {
    out += head;
    out.push_back('\n');
  }
  bool head_skipped = false;
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    if (!head_skipped && t == head) {
      head_skipped = true;
      continue;
    }
    if (t.empty()) continue;
    out += line.text;
    out.push_back('\n');
  }
  strip_trailing_newlines(out);
  // Output is empty only when the text has no non-blank line; the input is then returned.
  if (out.empty()) return std::string(text);
  return out;
}

bool is_git_stash_list(std::string_view text) {
  for (const Line& line : Lines(text)) {
    // The echoed command may stand on any line, in any letter case.
    if (equals_ascii_ci(trim(line.text), "git stash list")) return true;
  }
  return false;
}

std::string compact_git_stash_list_for_ai(std::string_view text) {
  VT_SPAN("compact_git_stash_list_for_ai");
  std::string out = "git stash list\n";
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    if (t.empty() || equals_ascii_ci(t, "git stash list")) continue;
    // "stash@{0}: WIP on main: abc fix" becomes "WIP on main: abc fix"; the '}' search starts
    // after "stash@{", colons and blanks after it go, an entry with nothing left is omitted, and
    // other lines are kept trimmed.
    if (t.starts_with("stash@{")) {
      if (const std::size_t close = t.find('}', 7); close != std::string_view::npos) {
        std::string_view rest = t.substr(close + 1);
        while (rest.starts_with(':')) rest.remove_prefix(1);
        rest = unicode::trim_start(rest);
        if (rest.empty()) continue;
        out += rest;
        out.push_back('\n');
        continue;
      }
    }
    out += t;
    out.push_back('\n');
  }
  strip_trailing_newlines(out);
  return out;
}

std::string compact_git_stash_for_ai(std::string_view text) {
  VT_SPAN("compact_git_stash_for_ai");
  if (is_git_stash_list(text)) return compact_git_stash_list_for_ai(text);
  return process_parser(GitStashParser{}, text);
}

std::string compress_rebase_interactive(std::string_view text) {
  VT_SPAN("compress_rebase_interactive");
  std::string_view head;
  std::vector<std::string_view> kept;
  bool first = true;
  bool header_seen = false;
  std::uint64_t count = 0;
  for (const Line& line : Lines(text)) {
    if (first) {
      head = line.text;
      first = false;
      continue;
    }
    const std::string_view t = trim(line.text);
    if (t.empty()) continue;
    // "# Rebase a..b onto c (3 commands)" sets count to the first word inside the parentheses,
    // here 3; a word that does not parse leaves 0. All other '#' lines are dropped.
    if (t.size() > 8 && t.starts_with("# Rebase ") && contains(t, " commands)")) {
      header_seen = true;
      count = 0;
      if (const std::size_t open = t.find('('); open != std::string_view::npos) {
        std::string_view inside = t.substr(open + 1);
        inside = inside.substr(0, inside.find('('));
        std::size_t pos = 0;
        count = parse_decimal<std::uint64_t>(next_white_space_word(inside, pos)).value_or(0);
      }
      continue;
    }
    if (t.starts_with('#')) continue;
    kept.push_back(line.text);
  }
  std::string out(head);
  out.push_back('\n');
  if (header_seen && count != 0) {
    out += fmt::format("[REBASE] {} commits (interactive mode, help suppressed)\n", count);
  }
  for (std::string_view k : kept) {
    out += k;
    out.push_back('\n');
  }
  return std::string(trim(out));
}

std::string compact_git_rebase_enhanced(std::string_view text) {
  VT_SPAN("compact_git_rebase_enhanced");
  return prefer_non_expanding(text, compact_git_rebase_for_ai(compress_rebase_interactive(text)));
}

std::string_view worktree_common_prefix(const std::vector<std::string_view>& paths) {
  if (paths.empty()) return {};
  // Starts from the first path's length and shrinks it to the bytes every path shares with the
  // first: "/work/app" and "/work/app-fix" share "/work/app".
  std::size_t len = paths.front().size();
  for (std::string_view p : paths) {
    std::size_t n = 0;
    while (n < len && n < p.size() && p[n] == paths.front()[n]) ++n;
    len = n;
  }
  // Paths that differ inside one character share only the bytes before it.
  return paths.front().substr(0, unicode::floor_char_boundary(paths.front(), len));
}

std::string compact_git_worktree_for_ai(std::string_view text) {
  VT_SPAN("compact_git_worktree_for_ai");
  struct Row {
    std::string_view path;
    std::string rest;
  };
  std::vector<Row> rows;
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    if (t.empty() || equals_ascii_ci(t, "git worktree list")) continue;
    const std::vector<std::string_view> words = white_space_words(t);
    // The first word is the path; the remaining words, such as "abc1234 [main]", are rejoined with
    // single blanks.
    Row row{words.front(), {}};
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (i > 1) row.rest.push_back(' ');
      row.rest += words[i];
    }
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return std::string(trim(text));
  std::vector<std::string_view> paths;
  for (const Row& r : rows) paths.push_back(r.path);
  const std::string_view prefix = worktree_common_prefix(paths);
  // The prefix is used only when it is at least 8 bytes and each path ends there or continues with
  // '-', '/', '\\' or '_': "/work/app" (9 bytes) and "/work/app-fix" print as "$P0" and "$P0-fix".
  bool use_prefix = prefix.size() >= 8;
  for (std::string_view p : paths) {
    if (!use_prefix) break;
    use_prefix = p.size() == prefix.size() ||
                 std::string_view("-/\\_").find(p[prefix.size()]) != std::string_view::npos;
  }
  std::string out = "git worktree list\n";
  if (use_prefix) out += fmt::format("[paths] $P0={}\n", prefix);
  for (const Row& r : rows) {
    if (use_prefix) {
      out += "$P0";
      out += r.path.substr(prefix.size());
    } else {
      out += r.path;
    }
    if (!r.rest.empty()) {
      out.push_back(' ');
      out += r.rest;
    }
    out.push_back('\n');
  }
  strip_trailing_newlines(out);
  return prefer_non_expanding(text, std::move(out));
}

// ---- parser wrappers

#define VANTREL_GIT_WRAPPER(name, Parser)   \
  std::string name(std::string_view text) { \
    VT_SPAN(#name);                         \
    return process_parser(Parser{}, text);  \
  }

// Each wrapper opens a span named after itself and runs one parser through process_parser.
VANTREL_GIT_WRAPPER(compact_git_rm_for_ai, GitRmParser)
VANTREL_GIT_WRAPPER(compact_git_tag_for_ai, GitTagParser)
VANTREL_GIT_WRAPPER(compact_git_pull_for_ai, GitPullParser)
VANTREL_GIT_WRAPPER(compact_git_push_for_ai, GitPushParser)
VANTREL_GIT_WRAPPER(compact_git_fetch_for_ai, GitFetchParser)
VANTREL_GIT_WRAPPER(compact_git_branch_for_ai, GitBranchParser)
VANTREL_GIT_WRAPPER(compact_git_remote_for_ai, GitRemoteParser)
VANTREL_GIT_WRAPPER(compact_git_bisect_for_ai, GitBisectParser)
VANTREL_GIT_WRAPPER(compact_git_rebase_for_ai, GitRebaseParser)
VANTREL_GIT_WRAPPER(compact_git_revert_for_ai, GitRevertParser)
VANTREL_GIT_WRAPPER(compact_git_checkout_for_ai, GitCheckoutParser)
VANTREL_GIT_WRAPPER(compact_git_submodule_for_ai, GitSubmoduleParser)
VANTREL_GIT_WRAPPER(compact_git_cherry_pick_for_ai, GitCherryPickParser)

#undef VANTREL_GIT_WRAPPER

// ---- router

std::string compact_git_other_for_ai(std::string_view text) {
  VT_SPAN("compact_git_other_for_ai");
  const std::string_view command = trim(first_non_empty_line(text));
  const std::string lower = unicode::ascii_lowercase(command);
  // Bare git and help forms go to the help compactor before the command words are parsed.
  if (lower == "git" || lower == "git -h" || lower == "git --help" ||
      std::string_view(lower).starts_with("git help")) {
    return compact_git_help_for_ai(text);
  }
  const std::optional<CommandWords> words = parse_vcs_command_words_from_line(command);
  // Text not parsed as a git command with a subcommand comes back unchanged.
  if (!words || words->first != "git" || words->second.empty()) return std::string(text);
  using Compactor = std::string (*)(std::string_view);
  static constexpr std::pair<std::string_view, Compactor> kRoutes[] = {
      {"-h", &compact_git_help_for_ai},
      {"--help", &compact_git_help_for_ai},
      {"rm", &compact_git_rm_for_ai},
      {"tag", &compact_git_tag_for_ai},
      {"push", &compact_git_push_for_ai},
      {"pull", &compact_git_pull_for_ai},
      {"grep", &compact_git_grep_for_ai},
      {"blame", &compact_git_blame_for_ai},
      {"stash", &compact_git_stash_for_ai},
      {"fetch", &compact_git_fetch_for_ai},
      {"revert", &compact_git_revert_for_ai},
      {"branch", &compact_git_branch_for_ai},
      {"remote", &compact_git_remote_for_ai},
      {"bisect", &compact_git_bisect_for_ai},
      {"rebase", &compact_git_rebase_for_ai},
      {"worktree", &compact_git_worktree_for_ai},
      {"submodule", &compact_git_submodule_for_ai},
      {"cherry-pick", &compact_git_cherry_pick_for_ai},
  };
  const std::string_view sub = words->second.front();
  // The subcommand must equal a table key exactly; an unknown one returns the input unchanged.
  for (const auto& [word, compactor] : kRoutes) {
    if (word == sub) return compactor(text);
  }
  return std::string(text);
}

}  // namespace vantrel::plugins::vcs_git
