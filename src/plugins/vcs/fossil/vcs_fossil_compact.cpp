/*
 * Compacts Fossil command output line by line. compact_fossil_dispatch reads the command words of
 * the anchor line and routes to one per-command filter (timeline, undo, sync, stash, merge,
 * status), falling back to line_path. Each filter is a callback to filter_lines that returns a
 * kept or rewritten line, or nullopt to drop it. Status words become "ST:<code> path" and timeline
 * entries become "@hash date ... OW:@user comment". The *_for_ai entry points add a trace span,
 * and all but the "other" entry pass through vcs_compact's anchor helpers.
 */
#include "plugins/vcs/fossil/vcs_fossil_compact.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_compact_lines.hpp"
#include "plugins/vcs/fossil/fossil_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_fossil {

namespace {

using unicode::trim;
using vcs_compact::has_problem_word;
using vcs_compact::mark_problem;
using vcs_compact::ProblemWords;
using Keep = std::optional<std::string>;

using vcs_compact::join_lines;

using vcs_compact::filter_lines;

// Only the head of `t` is lowercased, so `lower_prefix` must already be lowercase: ("Sync with x",
// "sync with") is true.
bool lower_starts_with(std::string_view t, std::string_view lower_prefix) {
  return t.size() >= lower_prefix.size() &&
         unicode::ascii_lowercase(t.substr(0, lower_prefix.size())) == lower_prefix;
}

// Fallback for unknown or missing commands. Narrative and meta-noise lines are dropped before the
// problem-word test, so a "comment:" line holding an error word still goes.
std::string line_path(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    // Only the first "fossil " line counts as the echo; later ones fall through to the other
    // tests.
    if (!command_seen && t.size() >= 7 && t.starts_with("fossil ")) {
      command_seen = true;
      return std::string(t);
    }
    if (is_fossil_narrative(t) || is_fossil_meta_noise(t)) return std::nullopt;
    if (has_problem_word(t, ProblemWords::Filter)) return mark_problem(t);
    if (Keep st = map_fossil_status(t)) return st;
    return std::string(t);
  });
}

// Splits at single spaces into at most `n` parts; the last part keeps the remaining spaces.
std::vector<std::string_view> split_spaces(std::string_view s, std::size_t n) {
  std::vector<std::string_view> parts;
  // With n = 3, "a b c d" gives "a", "b", "c d"; with n of 0 or 1 the whole string is one part.
  while (parts.size() + 1 < n) {
    const std::size_t sp = s.find(' ');
    if (sp == std::string_view::npos) break;
    parts.push_back(s.substr(0, sp));
    s.remove_prefix(sp + 1);
  }
  parts.push_back(s);
  return parts;
}

// "[hash] date time [user] comment" -> "@hash date time OW:@user comment".
std::optional<std::string> bracketed_entry(std::string_view t) {
  if (!t.starts_with('[')) return std::nullopt;
  // The hash is everything between the leading "[" and the first "]".
  const std::size_t close = t.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view hash = t.substr(1, close - 1);
  const std::string_view rest = trim(t.substr(close + 1));
  // parts[0] and parts[1] are taken as date and time, e.g. "[ab12] d t [u] fix" gives "@ab12 d t
  // OW:@u fix".
  const std::vector<std::string_view> parts = split_spaces(rest, 3);
  if (parts.size() < 2) return std::nullopt;
  std::string out = fmt::format("@{} {} {}", hash, parts[0], parts[1]);
  // The user is the first bracketed span in the rest; with none, neither owner nor comment is
  // appended.
  const std::size_t open = rest.find('[');
  const std::size_t end = open == std::string_view::npos ? open : rest.find(']', open + 1);
  if (end != std::string_view::npos) {
    const std::string_view user = rest.substr(open + 1, end - open - 1);
    if (!user.empty()) out += " OW:@" + std::string(user);
    // The comment is kept only when a single space directly follows the user's "]".
    if (end + 1 < rest.size() && rest[end + 1] == ' ') {
      const std::string_view comment = trim(rest.substr(end + 2));
      if (!comment.empty()) out += " " + std::string(comment);
    }
  }
  return out;
}

// "2024-01-15 user hash comment..." -> "@hash 2024-01-15 OW:@user comment...".
std::optional<std::string> dated_entry(std::string_view t) {
  const std::vector<std::string_view> words = white_space_words(t);
  // The date test is only ten bytes with "-" at index 4; words[1] is the user and words[2] the
  // hash. The comment words are rejoined with single spaces.
  if (words.size() < 4 || words[0].size() != 10 || words[0][4] != '-') return std::nullopt;
  std::string out = fmt::format("@{} {} OW:@{} ", words[2], words[0], words[1]);
  for (std::size_t i = 3; i < words.size(); ++i) {
    if (i > 3) out.push_back(' ');
    out += words[i];
  }
  return out;
}

// Keeps every line that begins with `command` and is longer than `min_len` bytes.
bool is_own_command(std::string_view t, std::string_view command, std::size_t min_len) {
  // Callers pass the command's length minus one, so the bare command itself passes.
  return t.size() > min_len && t.starts_with(command);
}

}  // namespace

// "EDITED  a.c" gives "ST:M a.c"; each word carries its trailing space, so "ADDEDX" is no match.
std::optional<std::string> map_fossil_status(std::string_view line) {
  static constexpr std::array<std::pair<std::string_view, char>, 6> kWords = {{{"ADDED ", 'A'},
                                                                               {"EDITED ", 'M'},
                                                                               {"MODIFIED ", 'M'},
                                                                               {"DELETED ", 'D'},
                                                                               {"RENAMED ", 'R'},
                                                                               {"CONFLICT ", '!'}}};
  if (line.size() < 7) return std::nullopt;
  for (const auto& [word, code] : kWords) {
    if (!line.starts_with(word)) continue;
    std::string out = "ST:";
    out.push_back(code);
    out.push_back(' ');
    out += trim(line.substr(word.size()));
    return out;
  }
  return std::nullopt;
}

bool is_fossil_narrative(std::string_view line) {
  // Matches exactly "done." in any case; the phrases below match as prefixes.
  if (unicode::ascii_lowercase(line) == "done.") return true;
  for (std::string_view s : {"undo successful", "sync with", "pulling from", "stash changes:"}) {
    if (lower_starts_with(line, s)) return true;
  }
  return false;
}

bool is_fossil_meta_noise(std::string_view line) {
  for (std::string_view s : {"repository:", "local-root:", "checkout:", "tags:", "comment:"}) {
    if (lower_starts_with(line, s)) return true;
  }
  return false;
}

std::string compact_fossil_dispatch(std::string_view text) {
  // Texts under 50 bytes are returned unchanged.
  if (text.size() < 50) return std::string(text);
  const std::string_view anchor = vcs_compact::anchor_line(text);
  const auto words = anchor.empty() ? std::nullopt : parse_vcs_command_words_from_line(anchor);
  // Only the first subcommand word decides, so "log" and "timeline" share a filter; others, such
  // as "diff", take line_path.
  if (!words || words->first != "fossil" || words->second.empty()) return line_path(text);
  const std::string& first = words->second.front();
  if (first == "log" || first == "timeline") return compact_fossil_timeline(text);
  if (first == "undo") return compact_fossil_undo(text);
  if (first == "sync") return compact_fossil_sync(text);
  if (first == "stash") return compact_fossil_stash(text);
  if (first == "merge") return compact_fossil_merge(text);
  if (first == "status" || first == "changes") return compact_fossil_status_cmd(text);
  return line_path(text);
}

std::string compact_fossil_timeline(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (t.starts_with("fossil ")) {
      // Only the first "fossil timeline" or "fossil log" echo is kept; every other "fossil " line
      // is dropped.
      if (command_seen || !(t.starts_with("fossil timeline") || t.starts_with("fossil log")))
        return std::nullopt;
      command_seen = true;
      return std::string(t);
    }
    if (t.size() > 4 && lower_starts_with(t, "user:")) return std::nullopt;
    // The bracketed form is tried before the dated one; an unmatched line is kept as it is.
    if (Keep e = bracketed_entry(t)) return e;
    if (Keep e = dated_entry(t)) return e;
    return std::string(t);
  });
}

std::string compact_fossil_undo(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> Keep {
    if (is_own_command(t, "fossil undo", 10)) return std::string(t);
    // Any line holding "version " becomes a revert marker with the text after its last occurrence:
    // "undo to version 3" gives "REVERT:@3".
    const std::size_t at = t.rfind("version ");
    if (at != std::string_view::npos) return "REVERT:@" + std::string(trim(t.substr(at + 8)));
    // The per-file lines go, but a failed undo must stay visible.
    if (has_problem_word(t, ProblemWords::Message)) return mark_problem(t);
    return std::nullopt;
  });
}

std::string compact_fossil_sync(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> Keep {
    if (is_own_command(t, "fossil sync", 10)) return std::string(t);
    // Sync keeps only its echo, the "Pull:" and "Push:" tallies, and marked problem lines.
    if (t.size() < 5 || is_fossil_narrative(t)) return std::nullopt;
    if (t.starts_with("Pull:") || t.starts_with("Push:")) return std::string(t);
    if (has_problem_word(t, ProblemWords::Message)) return mark_problem(t);
    return std::nullopt;
  });
}

std::string compact_fossil_stash(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> Keep {
    // Stash, like merge below, drops only narrative lines.
    if (is_own_command(t, "fossil stash", 11) || !is_fossil_narrative(t)) return std::string(t);
    return std::nullopt;
  });
}

std::string compact_fossil_merge(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> Keep {
    if (is_own_command(t, "fossil merge", 11) || !is_fossil_narrative(t)) return std::string(t);
    return std::nullopt;
  });
}

std::string compact_fossil_status_cmd(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (t.starts_with("fossil ")) {
      // "fossil status" is 13 bytes, so shorter "fossil " lines are dropped along with repeated
      // echoes.
      if (command_seen || t.size() < 13 ||
          !(t.starts_with("fossil status") || t.starts_with("fossil changes"))) {
        return std::nullopt;
      }
      command_seen = true;
      return std::string(t);
    }
    if (is_fossil_meta_noise(t)) return std::nullopt;
    if (Keep st = map_fossil_status(t)) return st;
    // A one-letter code and white space; a word that merely starts with the capital ("Missing
    // file") is no status row.
    if (t.size() > 2 && (t[0] == 'A' || t[0] == 'D' || t[0] == 'M' || t[0] == 'R')) {
      std::size_t width = 0;
      // When find_white_space reports index 1, "M  a.c" gives "M:a.c".
      if (vcs_compact::find_white_space(t, width) == 1)
        return std::string(1, t[0]) + ":" + std::string(trim(t.substr(1)));
    }
    return std::string(t);
  });
}

std::string compact_fossil_status_for_ai(std::string_view text) {
  const obs::Span span("compact_fossil_status_for_ai");
  // The status and log entries share the dispatch; the anchor's command, not the entry point,
  // picks the filter.
  return vcs_compact::anchor_guard_keep_unchanged(text, &compact_fossil_dispatch);
}

std::string compact_fossil_log_for_ai(std::string_view text) {
  const obs::Span span("compact_fossil_log_for_ai");
  return vcs_compact::anchor_guard_keep_unchanged(text, &compact_fossil_dispatch);
}

std::string compact_fossil_log_family_for_ai(std::string_view text) {
  const obs::Span span("compact_fossil_log_family_for_ai");
  return compact_fossil_log_for_ai(text);
}

std::string compact_fossil_other_for_ai(std::string_view text) {
  // Unlike the status and log entries, no anchor guard is applied here.
  const obs::Span span("compact_fossil_other_for_ai");
  return compact_fossil_dispatch(text);
}

std::string compact_fossil_diff_for_ai(std::string_view text) {
  const obs::Span span("compact_fossil_diff_for_ai");
  // Any of these words (case-sensitive, with trailing space) anywhere sends the text to the status
  // filter; otherwise FossilDiffParser reads it.
  std::string r = contains_any(text, {"ADDED ", "MODIFIED ", "DELETED ", "EDITED "})
                      ? compact_fossil_status_cmd(text)
                      : process_parser(FossilDiffParser{}, text);
  return vcs_compact::apply_anchor_keep_unchanged(text, vcs_compact::anchor_line(text), std::move(r));
}

}  // namespace vantrel::plugins::vcs_fossil
