/*
 * Compacts CVS command output line by line. The status, log and diff entry points put the echoed
 * command back in front through anchor_rule, and prefer_non_expanding then chooses between the
 * result and the input. Dispatch picks a compactor by the subcommand on the anchor line. Most
 * compactors hand a per-line rule to filter_lines, where an empty Keep drops the line; state such
 * as the seen command or a pending commit file lives in the rule's captures.
 */
#include "plugins/vcs/cvs/vcs_cvs_compact.hpp"

#include <array>
#include <utility>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_compact_lines.hpp"
#include "plugins/vcs/cvs/cvs_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_cvs {

namespace {

using unicode::trim;
using vcs_compact::mark_problem;
using vcs_compact::ProblemWords;

using Keep = std::optional<std::string>;

using vcs_compact::join_lines;

using vcs_compact::filter_lines;

bool is_cvs_line(std::string_view t) { return t.size() >= 4 && t.starts_with("cvs "); }

// A ruler counts only from `min_len` bytes of the one character.
bool all_of_char(std::string_view t, char c, std::size_t min_len) {
  return t.size() >= min_len && t.find_first_not_of(c) == std::string_view::npos;
}

// The echoed command line and the later "cvs ..." lines of the per-command compactors: the
// first is kept, and a later one is how CVS reports what went wrong ("cvs commit: Up-to-date
// check failed for ..."), so it is dropped only when it is chatter.
class CommandLines {
 public:
  // Nothing when `t` is no "cvs " line; else whether to keep it and as what.
  std::optional<Keep> take(std::string_view t) {
    // The outer optional says whether this object handled the line; the inner Keep says what
    // remains of it.
    if (!is_cvs_line(t)) return std::nullopt;
    // The first "cvs " line is the echoed command and stays even when it reads as noise.
    if (!seen_) {
      seen_ = true;
      return Keep(std::string(t));
    }
    if (is_cvs_noise(t)) return Keep();
    if (vcs_compact::has_problem_word(t, ProblemWords::Message)) return Keep(mark_problem(t));
    return Keep(std::string(t));
  }

 private:
  // State is per instance: each compactor builds a fresh one per call.
  bool seen_ = false;
};

// The rules run in order: the first "cvs " line is kept, noise and '=' rulers of 8 or more are
// dropped, status rows are mapped, log header fields are dropped, problem lines are marked, and
// the rest are collapsed. Later "cvs " lines meet the same rules as any other line.
std::string generic_filter(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (!command_seen && is_cvs_line(t)) {
      command_seen = true;
      return std::string(t);
    }
    if (is_cvs_noise(t) || all_of_char(t, '=', 8)) return std::nullopt;
    if (Keep st = map_cvs_status(t)) return st;
    if (is_cvs_log_boilerplate(t)) return std::nullopt;
    if (vcs_compact::has_problem_word(t, ProblemWords::Filter)) return mark_problem(t);
    return collapse_ws(t);
  });
}

std::string update_filter(std::string_view text) {
  CommandLines command;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (auto c = command.take(t)) return *c;
    if (is_cvs_noise(t)) return std::nullopt;
    if (Keep st = map_cvs_status(t)) return st;
    // Unlike generic_filter, other lines keep their inner white space.
    return std::string(t);
  });
}

// A compacted result without the echoed command line gets it back in front.
std::string anchor_rule(std::string_view text, std::string result) {
  return vcs_compact::apply_anchor_keep_unchanged(text, vcs_compact::anchor_line(text), std::move(result));
}

std::string diff_filter(std::string_view text) {
  bool header = false;
  bool command_seen = false;
  std::vector<std::string> kept;
  for (const Line& line : Lines(text)) {
    const std::string_view raw = vcs_compact::strip_trailing_cr(line.text);
    const std::string_view t = trim(raw);
    if (t.empty()) continue;
    // Patch lines keep their leading blank or sign: trimmed, a context line would read as a
    // change.
    const std::string_view kept_form = vcs_compact::is_patch_line(raw, t) ? raw : t;
    // Under 4 bytes a line matches none of the tests below, so it is kept at once.
    if (t.size() < 4) {
      kept.emplace_back(kept_form);
      continue;
    }
    if (is_cvs_line(t)) {
      if (!command_seen) kept.emplace_back(t);
      command_seen = true;
      continue;
    }
    if (all_of_char(t, '=', 8)) continue;
    // An "Index:" line arms the header flag, so only the next "--- " or "+++ " line is dropped.
    // After "Index: a.c", "--- a.c" goes and the "+++ a.c" after it stays.
    if (t.starts_with("Index: ")) {
      kept.emplace_back(t);
      header = true;
      continue;
    }
    if (header && (t.starts_with("--- ") || t.starts_with("+++ "))) {
      header = false;
      continue;
    }
    kept.emplace_back(kept_form);
  }
  return join_lines(kept);
}

}  // namespace

// Compared on a lowercased copy, where "updating " anywhere in the line is enough. The commit and
// unedit compactors test their "Checking in" and "You have no outstanding edits" lines before
// calling this, since it would drop them.
bool is_cvs_noise(std::string_view line) {
  const std::string lower = unicode::ascii_lowercase(line);
  const std::string_view l = lower;
  if (l.find("updating ") != std::string_view::npos || l == "done" || l.ends_with("files updated"))
    return true;
  static constexpr std::array<std::string_view, 5> kStarts = {
      "checking in", "cvs tag: tagging", "new directory", "annotations for", "you have no outstanding edits"};
  for (std::string_view s : kStarts) {
    if (l.starts_with(s)) return true;
  }
  return false;
}

// Works on the trimmed line, which needs a code from ?ACMPRU, a space, and a non-empty rest. "  M
// src/a.c " gives "ST:M src/a.c"; "MM a.c", "U" and "D a.c" give nothing.
std::optional<std::string> map_cvs_status(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.size() < 2 || t[1] != ' ') return std::nullopt;
  if (std::string_view("?ACMPRU").find(t[0]) == std::string_view::npos) return std::nullopt;
  const std::string_view rest = trim(t.substr(2));
  if (rest.empty()) return std::nullopt;
  std::string out = "ST:";
  out.push_back(t[0]);
  out.push_back(' ');
  out += rest;
  return out;
}

// Compared on a lowercased copy, so "Head:" matches too.
bool is_cvs_log_boilerplate(std::string_view line) {
  static constexpr std::array<std::string_view, 9> kStarts = {"head:",
                                                              "branch:",
                                                              "locks:",
                                                              "access list:",
                                                              "description:",
                                                              "symbolic names:",
                                                              "keyword substitution:",
                                                              "total revisions:",
                                                              "working file:"};
  const std::string lower = unicode::ascii_lowercase(line);
  for (std::string_view s : kStarts) {
    if (std::string_view(lower).starts_with(s)) return true;
  }
  return false;
}

// Only tabs and spaces fold: "a\t\t b " gives "a b".
std::string collapse_ws(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c == '\t') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return std::string(trim(out));
}

std::string compact_cvs_dispatch(std::string_view text) {
  // Under 30 bytes the text comes back as it is. Missing command words, another tool, or no
  // subcommand go to generic_filter, as do unlisted subcommands.
  if (text.size() < 30) return std::string(text);
  const std::string_view anchor = vcs_compact::anchor_line(text);
  const auto words = anchor.empty() ? std::nullopt : parse_vcs_command_words_from_line(anchor);
  if (!words || words->first != "cvs" || words->second.empty()) return generic_filter(text);
  const std::string& first = words->second.front();
  if (first == "tag") return compact_cvs_tag(text);
  if (first == "log") return compact_cvs_log_cmd(text);
  if (first == "status" || first == "edit") return compact_cvs_status(text);
  if (first == "update" || first == "checkout") return update_filter(text);
  if (first == "commit") return compact_cvs_commit(text);
  if (first == "unedit") return compact_cvs_unedit(text);
  return generic_filter(text);
}

std::string compact_cvs_tag(std::string_view text) {
  CommandLines command;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (auto c = command.take(t)) return *c;
    if (is_cvs_noise(t)) return std::nullopt;
    // map_cvs_status has no 'T' code, so tagging rows get their own form: "T  src/a.c" gives "ST:T
    // src/a.c".
    if (t.starts_with("T ")) return "ST:T " + std::string(trim(t.substr(2)));
    if (Keep st = map_cvs_status(t)) return st;
    // The rest is per-file chatter, but a refusal or failure must stay visible.
    if (vcs_compact::has_problem_word(t, ProblemWords::Message)) return mark_problem(t);
    return std::nullopt;
  });
}

std::string compact_cvs_log_cmd(std::string_view text) {
  // These fields are tested before the header-field test and are only collapsed. "working file:"
  // and the other header fields then go, while message lines stay as given.
  static constexpr std::array<std::string_view, 8> kFields = {
      "RCS file:", "commit ", "revision ", "date:", "author:", "state:", "lines:", "branches:"};
  CommandLines command;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (auto c = command.take(t)) return *c;
    if (all_of_char(t, '-', 8) || is_cvs_noise(t)) return std::nullopt;
    if (Keep st = map_cvs_status(t)) return st;
    for (std::string_view f : kFields) {
      if (t.starts_with(f)) return collapse_ws(t);
    }
    if (is_cvs_log_boilerplate(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_cvs_status(std::string_view text) {
  CommandLines command;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (auto c = command.take(t)) return *c;
    if (all_of_char(t, '=', 8) || is_cvs_noise(t)) return std::nullopt;
    if (Keep st = map_cvs_status(t)) return st;
    // A line with a colon is collapsed, then each table entry is replaced wherever it occurs, in
    // table order. "Working revision:\t1.5" becomes "WR: 1.5", and "File: a.c\tStatus: Up-to-date"
    // becomes "File: a.c Status: OK".
    if (t.find(':') != std::string_view::npos) {
      std::string s = collapse_ws(t);
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kShort = {{
          {"Working revision:", "WR:"},
          {"Repository revision:", "RR:"},
          {"Sticky Tag:", "Tag:"},
          {"Sticky Date:", "Date:"},
          {"Sticky Options:", "Opts:"},
          {"Locally Modified", "M"},
          {"Up-to-date", "OK"},
          {"Needs Patch", "NP"},
      }};
      for (const auto& [from, to] : kShort) s = replace_all(s, from, to);
      return s;
    }
    if (t.starts_with('v') || t.starts_with("HEAD") || t.starts_with("release")) return collapse_ws(t);
    return std::string(t);
  });
}

std::string compact_cvs_commit(std::string_view text) {
  // Newer CVS prints no "Checking in" line at all; then there is no file to pin lines to, and
  // every line that is not chatter stays.
  bool any_checkin = false;
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    if (t.size() >= 12 && t.starts_with("Checking in ")) any_checkin = true;
  }
  CommandLines command;
  std::optional<std::string> file;
  std::optional<std::string> revision;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    // Command lines are handled first, so a "cvs commit: ..." line never carries a pending file.
    if (auto c = command.take(t)) return *c;
    // This runs before the noise test, which drops "checking in" lines. "Checking in a.c;" pends
    // "a.c" and is itself dropped.
    if (t.size() >= 12 && t.starts_with("Checking in ")) {
      std::string_view name = trim(t.substr(12));
      while (name.ends_with(';')) name.remove_suffix(1);
      file = std::string(name);
      return std::nullopt;
    }
    if (is_cvs_noise(t)) return std::nullopt;
    // More than 2 bytes of only digits and dots make a revision: "1.5" and "123" count, "15" does
    // not. A later one replaces the earlier.
    if (t.size() > 2 && t.find_first_not_of("0123456789.") == std::string_view::npos) {
      revision = std::string(t);
      return std::nullopt;
    }
    if (!file) {
      // With no file pending, a line is dropped when the text had any check-in line, and kept
      // otherwise.
      if (any_checkin) return std::nullopt;
      return std::string(t);
    }
    std::string out = "CM:" + *file + "@" + (revision ? *revision : std::string("?")) + " " + std::string(t);
    file.reset();
    revision.reset();
    return out;
  });
}

std::string compact_cvs_unedit(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (!command_seen && is_cvs_line(t)) {
      command_seen = true;
      return std::string(t);
    }
    static constexpr std::string_view kNoEdits = "You have no outstanding edits to ";
    // This runs before the noise test, which would drop the line. "You have no outstanding edits
    // to a.c" gives "No edits: a.c". The match here is case-sensitive.
    if (t.size() >= 33 && t.starts_with(kNoEdits))
      return "No edits: " + std::string(trim(t.substr(kNoEdits.size())));
    if (is_cvs_noise(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_cvs_status_for_ai(std::string_view text) {
  const obs::Span span("compact_cvs_status_for_ai");
  // The echoed command goes back in front of the dispatch result before prefer_non_expanding
  // chooses between it and the input; the log entry does the same.
  return prefer_non_expanding(text, anchor_rule(text, compact_cvs_dispatch(text)));
}

std::string compact_cvs_log_for_ai(std::string_view text) {
  const obs::Span span("compact_cvs_log_for_ai");
  return prefer_non_expanding(text, anchor_rule(text, compact_cvs_dispatch(text)));
}

std::string compact_cvs_log_family_for_ai(std::string_view text) {
  const obs::Span span("compact_cvs_log_family_for_ai");
  return compact_cvs_log_for_ai(text);
}

std::string compact_cvs_other_for_ai(std::string_view text) {
  const obs::Span span("compact_cvs_other_for_ai");
  // There is no anchor_rule step here, unlike the status and log entries.
  return prefer_non_expanding(text, compact_cvs_dispatch(text));
}

std::string compact_cvs_diff_for_ai(std::string_view text) {
  const obs::Span span("compact_cvs_diff_for_ai");
  // Diffs bypass the router and go straight to diff_filter.
  return prefer_non_expanding(text, anchor_rule(text, diff_filter(text)));
}

std::string compact_cvs_history_lines(std::string_view text) {
  const obs::Span span("compact_cvs_history_lines");
  return std::string(text);
}

}  // namespace vantrel::plugins::vcs_cvs
