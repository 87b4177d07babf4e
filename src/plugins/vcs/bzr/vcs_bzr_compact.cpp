/*
 * Compacts Bazaar command output for the version-control plugin; each entry point takes one slice
 * that starts with the echoed command line. compact_bzr_dispatch reads the subcommand from that
 * line and hands the text to a per-subcommand line filter. Each filter keeps the echoed command,
 * drops chatter that is_bzr_noise recognizes, and rewrites file-status lines as "ST:<code>
 * <path>". Log output with "revno:" headers is instead rebuilt from Commit records, one line per
 * revision. The status, log and diff entry points finish through anchored_finish, which restores a
 * lost command line and marks empty status output as clean.
 */
#include "plugins/vcs/bzr/vcs_bzr_compact.hpp"

#include <array>
#include <utility>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/vcs/bzr/bzr_output_parser.hpp"
#include "plugins/vcs/common/vcs_compact_lines.hpp"

namespace vantrel::plugins::vcs_bzr {

namespace {

using unicode::trim;

// Every non-blank line, trimmed.
using vcs_compact::join_lines;

// The command words of the echoed command when a route names bzr.
std::optional<CommandWords> bzr_command_words(std::string_view text) {
  const std::string_view anchor = vcs_compact::anchor_line(text);
  if (anchor.empty()) return std::nullopt;
  auto words = parse_vcs_command_words_from_line(anchor);
  // Both the tool word and at least one more word are required, so callers can read
  // words->second.front() without checking it again.
  if (!words || words->first != "bzr" || words->second.empty()) return std::nullopt;
  return words;
}

// Matches only runs of three or more dashes, like the rule between log entries: "---" passes,
// while "--" and "---x" do not.
bool is_dash_rule(std::string_view t) {
  return t.size() >= 3 && t.find_first_not_of('-') == std::string_view::npos;
}

using vcs_compact::filter_lines;

// A short status row: flags ('?', 'D', 'M', 'R', '+' or 'A', then more capitals) up to the
// first white space, then the path.
std::optional<std::string> map_short_status(std::string_view t) {
  // At least a flag, a second column and one more byte, so t[0] and t[1] below are in range.
  if (t.size() <= 2) return std::nullopt;
  char code = t[0];
  if (code == '+') code = 'A';
  if (code != '?' && code != 'D' && code != 'M' && code != 'R' && code != 'A') return std::nullopt;
  // The second byte must be a space or a further capital flag. "+N  b.c" gives "ST:A b.c", while
  // "Makefile" fails here because 'a' is lower case.
  if (t[1] != ' ' && !(t[1] >= 'A' && t[1] <= 'Z')) return std::nullopt;
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(t, width);
  if (ws == std::string_view::npos) return std::nullopt;
  const std::string_view path = trim(t.substr(ws + width));
  if (path.empty()) return std::nullopt;
  std::string out = "ST:";
  out.push_back(code);
  out.push_back(' ');
  out += path;
  return out;
}

std::string status_path(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> std::optional<std::string> {
    // Only the first line opening with "bzr " is kept; any later one is dropped outright rather
    // than tested as status.
    if (t.starts_with("bzr ")) {
      if (command_seen) return std::nullopt;
      command_seen = true;
      return std::string(t);
    }
    // Noise is tested before both mappings, and the long form before the short one; a line that
    // matches none is kept as it stands.
    if (is_bzr_noise(t)) return std::nullopt;
    if (auto st = map_bzr_long_status(t)) return st;
    if (auto st = map_short_status(t)) return st;
    return std::string(t);
  });
}

std::string general_path(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> std::optional<std::string> {
    // A later "bzr " line is not dropped here as in status_path but falls through to the tests
    // below, where "bzr push ..." counts as noise.
    if (!command_seen && t.starts_with("bzr ")) {
      command_seen = true;
      return std::string(t);
    }
    if (is_bzr_noise(t)) return std::nullopt;
    if (auto st = map_bzr_long_status(t)) return st;
    // Lines with a problem word are rewritten by mark_problem rather than dropped.
    if (vcs_compact::has_problem_word(t, vcs_compact::ProblemWords::Filter))
      return vcs_compact::mark_problem(t);
    return std::string(t);
  });
}

// The anchor line goes back in front of a result that lost it; a status result with nothing
// after the anchor gets the clean marker. Never longer than the input.
std::string anchored_finish(std::string_view text, std::string out) {
  const std::string_view anchor = vcs_compact::anchor_line(text);
  std::string result;
  // An empty anchor is a prefix of every result, and bzr_command_words then finds no command, so
  // out is returned as it is.
  if (std::string_view(out).starts_with(anchor)) {
    // Example: "bzr status" followed only by blank lines compacts to the anchor alone and becomes
    // "bzr status\nST:[CLEAN]".
    if (trim(std::string_view(out).substr(anchor.size())).empty() && should_append_bzr_clean_marker(text)) {
      result = std::string(anchor) + "\nST:[CLEAN]";
    } else {
      result = std::move(out);
    }
  } else if (out.empty() || out == text) {
    result = std::move(out);
  } else {
    // The filter dropped or moved the command line, so the anchor goes back in front on its own
    // line.
    result = std::string(anchor) + "\n" + std::string(unicode::trim_start(out));
  }
  return prefer_non_expanding(text, std::move(result));
}

// One revision from bzr log; committer and timestamp are set only when their header lines appear.
struct Commit {
  std::string revno;
  std::string message;
  std::optional<std::string> committer;
  std::optional<std::string> timestamp;
};

void append_word(std::string& to, std::string_view piece) {
  // A space goes between pieces but not before the first.
  if (!to.empty()) to.push_back(' ');
  to += piece;
}

std::vector<Commit> read_bzr_commits(std::string_view text) {
  std::vector<Commit> commits;
  // Whether the last commit of the list is still taking lines.
  bool open = false;
  for (const Line& line : Lines(text)) {
    const std::string_view raw = line.text;
    const std::string_view t = trim(raw);
    // A revision header also ends the revision before it.
    if (t.starts_with("revno:")) {
      // "revno:" is six bytes; the rest is trimmed, so "revno: 12" gives revno "12".
      commits.push_back(Commit{std::string(trim(t.substr(6))), {}, {}, {}});
      open = true;
      continue;
    }
    // Lines before the first header are skipped, as are lines after the current commit was closed,
    // until the next header.
    if (!open) continue;
    Commit& current = commits.back();
    // A blank line or dash rule closes the commit.
    if (t.empty() || is_dash_rule(t)) {
      open = false;
    } else if (t.starts_with("committer:")) {
      current.committer = std::string(trim(t.substr(10)));
    } else if (t.starts_with("timestamp:")) {
      current.timestamp = std::string(trim(t.substr(10)));
    } else if (t.starts_with("branch nick:") || t.starts_with("revision-id:") ||
               unicode::ascii_lowercase(t) == "message:") {
      // Not kept.
    } else if (raw.starts_with("  ") || raw.starts_with('\t')) {
      // Indented lines are message text, joined into one line with single spaces.
      append_word(current.message, t);
    } else if (t.find(':') == std::string_view::npos && !current.message.empty()) {
      append_word(current.message, t);
    }
  }
  return commits;
}

// Example: revno "7", committer "dev <mail>", message "fix build" and no timestamp give "r7
// OW:@dev CM:fix build".
std::string format_commit(const Commit& c) {
  std::string out = "r" + c.revno;
  if (c.timestamp) append_word(out, *c.timestamp);
  if (c.committer) {
    // When there is no '<', find returns npos and the whole committer string is kept.
    const std::string_view who = std::string_view(*c.committer).substr(0, c.committer->find('<'));
    append_word(out, "OW:@" + std::string(trim(who)));
  }
  if (!c.message.empty()) append_word(out, "CM:" + c.message);
  return out;
}

}  // namespace

std::optional<std::string> map_bzr_long_status(std::string_view line) {
  struct Word {
    std::string_view prefix;
    char code;
  };
  // Prefixes are tried in order and the first match wins; "unknown" is listed only with a colon,
  // and "reverted" shares 'R' with "renamed".
  static constexpr std::array<Word, 13> kWords = {{{"modified:", 'M'},
                                                   {"modified ", 'M'},
                                                   {"added:", 'A'},
                                                   {"added ", 'A'},
                                                   {"removed:", 'D'},
                                                   {"removed ", 'D'},
                                                   {"deleted:", 'D'},
                                                   {"deleted ", 'D'},
                                                   {"unknown:", '?'},
                                                   {"renamed:", 'R'},
                                                   {"renamed ", 'R'},
                                                   {"reverted:", 'R'},
                                                   {"reverted ", 'R'}}};
  // The lower-cased copy serves only the prefix test. The path is cut from the original line at
  // the same offset, which is valid because ASCII lower-casing keeps the length: "Modified: a.c"
  // gives "ST:M a.c".
  const std::string lower = unicode::ascii_lowercase(line);
  for (const Word& w : kWords) {
    if (!std::string_view(lower).starts_with(w.prefix)) continue;
    std::string out = "ST:";
    out.push_back(w.code);
    out.push_back(' ');
    out += trim(line.substr(w.prefix.size()));
    return out;
  }
  return std::nullopt;
}

bool is_bzr_noise(std::string_view line) {
  const std::string lower = unicode::ascii_lowercase(line);
  const std::string_view l = lower;
  // These four phrases count anywhere in the line; the seven below count only at its start.
  if (contains_any(l, {"committing to:", "all changes applied", "revisions in branch", "resolved conflicts"}))
    return true;
  static constexpr std::array<std::string_view, 7> kStarts = {
      "committed revision",        "bzr push",       "to push to a branch", "pulled ", "branched ",
      "these commits are missing", "you are missing"};
  for (std::string_view s : kStarts) {
    if (l.starts_with(s)) return true;
  }
  return false;
}

bool should_append_bzr_clean_marker(std::string_view text) {
  const auto words = bzr_command_words(text);
  if (!words) return false;
  const std::string& first = words->second.front();
  // "st" counts here too, although dispatch sends it to general_path rather than status_path.
  return first == "st" || first == "status" || first == "resolve";
}

std::string compact_bzr_dispatch(std::string_view text) {
  if (text.size() < 30) return std::string(text);
  const auto words = bzr_command_words(text);
  if (!words) return general_path(text);
  const std::string& first = words->second.front();
  if (first == "log") return compact_bzr_log_cmd(text);
  if (first == "push") return compact_bzr_push(text);
  if (first == "pull") return compact_bzr_pull(text);
  if (first == "merge") return compact_bzr_merge(text);
  if (first == "revert") return compact_bzr_revert(text);
  if (first == "commit") return compact_bzr_commit(text);
  // Subcommands not named above, such as "st", "diff" and "branch", go through general_path.
  if (first == "status" || first == "resolve") return status_path(text);
  return general_path(text);
}

std::string compact_bzr_log_cmd(std::string_view text) {
  const std::vector<Commit> commits = read_bzr_commits(text);
  // The log is rebuilt from Commit records only when at least one "revno:" header was read;
  // otherwise the raw lines are filtered.
  if (!commits.empty()) {
    std::vector<std::string> out;
    const std::string_view header = vcs_compact::anchor_line(text);
    if (!header.empty()) out.emplace_back(header);
    for (const Commit& c : commits) out.push_back(format_commit(c));
    return join_lines(out);
  }
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> std::optional<std::string> {
    if (!command_seen && t.starts_with("bzr ")) {
      command_seen = true;
      return std::string(t);
    }
    // Without revision headers, the dash rules between entries are dropped along with the noise.
    if (is_dash_rule(t) || is_bzr_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_bzr_pull(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> std::optional<std::string> {
    // Every line opening with "bzr pull" is kept, not only the first; "pulled " lines are noise.
    if (t.starts_with("bzr pull") || !is_bzr_noise(t)) return std::string(t);
    return std::nullopt;
  });
}

std::string compact_bzr_push(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> std::optional<std::string> {
    // Only the first "bzr push" line survives; any later one matches the noise prefix and is
    // dropped.
    if (!command_seen && t.starts_with("bzr push")) {
      command_seen = true;
      return std::string(t);
    }
    if (is_bzr_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_bzr_merge(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("bzr merge") || !is_bzr_noise(t)) return std::string(t);
    return std::nullopt;
  });
}

std::string compact_bzr_commit(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> std::optional<std::string> {
    // Notices such as "committing to:" and "committed revision" are noise; the changed-file lines
    // that remain become status rows.
    if (t.starts_with("bzr commit")) return std::string(t);
    if (is_bzr_noise(t)) return std::nullopt;
    if (auto st = map_bzr_long_status(t)) return st;
    return std::string(t);
  });
}

std::string compact_bzr_revert(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> std::optional<std::string> {
    if (t.starts_with("bzr revert")) return std::string(t);
    // This test is case-sensitive and comes before the noise test: "reverted a.c" loses its
    // eight-byte word and gives "ST:R a.c".
    if (t.starts_with("reverted")) return "ST:R " + std::string(trim(t.substr(8)));
    if (is_bzr_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_bzr_status_for_ai(std::string_view text) {
  const obs::Span span("compact_bzr_status_for_ai");
  return anchored_finish(text, compact_bzr_dispatch(text));
}

std::string compact_bzr_diff_for_ai(std::string_view text) {
  const obs::Span span("compact_bzr_diff_for_ai");
  // Diff output skips dispatch and is parsed by BzrDiffParser through the shared parser face.
  return anchored_finish(text, process_parser(BzrDiffParser{}, text));
}

std::string compact_bzr_log_family_for_ai(std::string_view text) {
  const obs::Span span("compact_bzr_log_family_for_ai");
  return compact_bzr_log_for_ai(text);
}

std::string compact_bzr_log_for_ai(std::string_view text) {
  const obs::Span span("compact_bzr_log_for_ai");
  // Routing goes by the echoed subcommand, so a slice whose command is not "bzr log" gets that
  // subcommand's filter.
  return anchored_finish(text, compact_bzr_dispatch(text));
}

std::string compact_bzr_other_for_ai(std::string_view text) {
  const obs::Span span("compact_bzr_other_for_ai");
  // Unlike the other entry points, this one skips anchored_finish, so a lost anchor is not
  // restored and no clean marker is added.
  return prefer_non_expanding(text, compact_bzr_dispatch(text));
}

}  // namespace vantrel::plugins::vcs_bzr
