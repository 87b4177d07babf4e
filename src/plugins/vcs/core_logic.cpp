// Acknowledgement-line compaction: ordered rule tables, the first row that applies decides.

#include "plugins/vcs/core_logic.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/text.hpp"
#include "plugins/vcs/command_line.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

using unicode::trim;

// What a row gives: a candidate that must beat the line's length, or a fixed result.
struct Outcome {
  // The rewritten line. When `constant` is false, `finish` keeps it only if it is strictly shorter
  // than the input line; when true it replaces the line as is, so an empty text blanks the line.
  std::string text;
  // True for fixed results: exact rows, prefix_const rows and the blanking revert-note rule. These
  // skip the length comparison in `finish`.
  bool constant = false;
};

using Edit = std::string (*)(std::string_view);
using Custom = std::optional<Outcome> (*)(std::string_view);

// Custom rows skip `row_part` entirely; `apply_row` hands the whole line to their `custom`
// function, which does its own matching.
enum class Kind : std::uint8_t { Prefix, Exact, Suffix, Affix, Custom };

// One rule. Prefix: `head` starts the line, the rest fills `out`. Exact: the line is `head`.
// Suffix: `tail` ends the line, what stands before it fills `out`. Affix: both, and what
// stands between fills `out`. The filled part goes through `edit` first. A row applies only
// to lines of at least `min_bytes` bytes; an affix row also needs room for both ends, so that
// they never overlap.
struct Row {
  Kind kind;
  std::string_view head;
  std::string_view tail;
  std::string_view out;
  // When set, the row's result is `out` itself and the matched part is ignored, e.g.
  // prefix_const("Switched to new URL: ", "switched") gives "switched" whatever URL follows.
  bool constant = false;
  // Checked before any matching. For affix rows it is at least head plus tail, e.g. 21 for
  // "Switched to branch '" (20 bytes) with tail "'".
  std::size_t min_bytes = 0;
  // Optional rewrite of the matched part before it fills `out`; only prefix rows in the tables set
  // it.
  Edit edit = nullptr;
  // Set only on Kind::Custom rows. Its result is returned unchanged by `apply_row`, so it decides
  // for itself whether the result is constant.
  Custom custom = nullptr;
};

// Rest-of-line row: prefix("Modified files: ", "M {}") turns "Modified files: a.c" into the
// candidate "M a.c".
constexpr Row prefix(std::string_view p, std::string_view out, Edit edit = nullptr) {
  return Row{Kind::Prefix, p, {}, out, false, 0, edit, nullptr};
}
// Fixed-result prefix row: any line that starts with `p` becomes `out`, and the rest of the line
// is dropped.
constexpr Row prefix_const(std::string_view p, std::string_view out) {
  return Row{Kind::Prefix, p, {}, out, true, 0, nullptr, nullptr};
}
// Exact rows are always constant, so "Public: true" becomes "public:y" without a length test, and
// an empty `out` deletes the line.
constexpr Row exact(std::string_view line, std::string_view out) {
  return Row{Kind::Exact, line, {}, out, true, 0, nullptr, nullptr};
}
// Keeps what precedes the suffix: suffix(" - updated", "U {}") turns "a.c - updated" into "U a.c".
constexpr Row suffix(std::string_view s, std::string_view out) {
  return Row{Kind::Suffix, {}, s, out, false, 0, nullptr, nullptr};
}
// `min_bytes` lets a caller also demand a byte count beyond the head and tail, though the tables
// pass exactly head plus tail.
constexpr Row affix(std::string_view p, std::string_view s, std::string_view out, std::size_t min_bytes = 0) {
  return Row{Kind::Affix, p, s, out, false, min_bytes, nullptr, nullptr};
}
// Wraps a hand-written matcher so it sits in a row table and keeps its place in the first-match
// order.
constexpr Row custom(Custom fn) { return Row{Kind::Custom, {}, {}, {}, false, 0, nullptr, fn}; }

// Puts `part` in place of the first "{}" in `tmpl`: fill("r{}", "42") gives "r42". Every
// non-constant row in the tables has exactly one "{}".
std::string fill(std::string_view tmpl, std::string_view part) {
  std::string out;
  const std::size_t at = tmpl.find("{}");
  out.reserve(tmpl.size() + part.size());
  out += tmpl.substr(0, at);
  out += part;
  out += tmpl.substr(at + 2);
  return out;
}

// Removes every repeat of `c`, not just one: "x..." becomes "x" and "'a''" becomes "'a".
std::string_view strip_trailing(std::string_view text, char c) {
  while (text.ends_with(c)) text.remove_suffix(1);
  return text;
}

// Splits at the first `sep`.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text, std::string_view sep) {
  // Only the first occurrence counts, so split_once("a to b to c", " to ") gives ("a", "b to c").
  // The separator itself is in neither half.
  const std::size_t at = text.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + sep.size())};
}

// The part of a row's line that fills its template, when the row applies.
std::optional<std::string_view> row_part(const Row& row, std::string_view line) {
  // The byte floor is tested before the kind, so a too-short line fails every kind of row.
  if (line.size() < row.min_bytes) return std::nullopt;
  switch (row.kind) {
    case Kind::Prefix:
      if (!line.starts_with(row.head)) return std::nullopt;
      return line.substr(row.head.size());
    case Kind::Exact:
      if (line != row.head) return std::nullopt;
      return line;
    case Kind::Suffix:
      if (!line.ends_with(row.tail)) return std::nullopt;
      return line.substr(0, line.size() - row.tail.size());
    case Kind::Affix:
      // Stops head and tail from sharing bytes: "Switched to branch '" alone starts with the head
      // and ends with "'", but at 20 bytes it is under the 21 needed, so it is rejected.
      if (line.size() < row.head.size() + row.tail.size()) return std::nullopt;
      if (!line.starts_with(row.head) || !line.ends_with(row.tail)) return std::nullopt;
      // The bytes between head and tail, e.g. "Committed revision 42." gives "42".
      return line.substr(row.head.size(), line.size() - row.head.size() - row.tail.size());
    case Kind::Custom:
      break;
  }
  return std::nullopt;
}

std::optional<Outcome> apply_row(const Row& row, std::string_view line) {
  // Custom rows never reach `row_part`, whose Custom case only returns nothing.
  if (row.kind == Kind::Custom) return row.custom(line);
  const auto part = row_part(row, line);
  if (!part) return std::nullopt;
  // A constant row's `out` has no "{}" to fill, so `fill` is never called for it.
  if (row.constant) return Outcome{std::string(row.out), true};
  if (row.edit != nullptr) return Outcome{fill(row.out, row.edit(*part)), false};
  return Outcome{fill(row.out, *part), false};
}

// The first row that applies, over `subject`; nothing when none does.
std::optional<Outcome> first_row(std::span<const Row> rows, std::string_view subject) {
  // The first applicable row wins, so more specific rows must come before broader ones: "cvs
  // checkout: Updating " before "cvs checkout: ", "Merging r" before "Merging ", "Importing into "
  // before "Importing ".
  for (const Row& row : rows) {
    if (auto outcome = apply_row(row, subject)) return outcome;
  }
  return std::nullopt;
}

// Non-constant result; `finish` still compares its length with the line.
Outcome candidate(std::string text) { return Outcome{std::move(text), false}; }

// ---- echoed create commands of hosting-service tools

struct OptionRow {
  // The command's opening words, trailing space included, that the whole line must start with.
  std::string_view start;
  // Up to three (long, short) option spellings. Empty pairs fill unused slots and are skipped. The
  // leading space in each spelling means an option must follow a space.
  std::array<std::pair<std::string_view, std::string_view>, 3> options;
};

// Command prefixes are tried in this order; the first one that starts the line decides, and later
// rows are not tried.
constexpr std::array<OptionRow, 7> kCreateCommands{{
    {"gh pr create ", {{{" --title ", " -t "}, {" --body ", " -b "}, {}}}},
    {"gh issue create ", {{{" --title ", " -t "}, {" --body ", " -b "}, {}}}},
    {"glab mr create ",
     {{{" --title ", " -t "}, {" --description ", " -d "}, {" --target-branch ", " -b "}}}},
    {"glab issue create ", {{{" --title ", " -t "}, {" --description ", " -d "}, {}}}},
    {"bitbucket pr create ", {{{" --title ", " -t "}, {" --description ", " -d "}, {}}}},
    {"az repos create ", {{{" --name ", " -n "}, {" --project ", " -p "}, {" --source-control ", " -s "}}}},
    {"az repos delete ", {{{" --project ", " -p "}, {" --yes", " -y"}, {}}}},
}};

// Gives a shortened copy of an echoed create or delete command, e.g. "gh pr create --title x
// --body y" becomes "gh pr create -t x -b y".
std::optional<Outcome> create_command(std::string_view line) {
  for (const OptionRow& row : kCreateCommands) {
    if (!line.starts_with(row.start)) continue;
    std::string out(line);
    // This row also shortens its verb, so "az repos delete --yes" becomes "az repos del --yes"
    // before " --yes" turns into " -y".
    if (row.start == "az repos delete ") out = "az repos del " + out.substr(row.start.size());
    for (const auto& [from, to] : row.options) {
      if (!from.empty()) out = replace_all(std::move(out), from, to);
    }
    // Still a candidate, so `finish` keeps it only when the swaps made the line shorter.
    return candidate(std::move(out));
  }
  return std::nullopt;
}

// ---- labelled lines

constexpr std::array<Row, 16> kLabelled{{
    prefix("Amending patch for: ", "amend: {}"),
    prefix("Old message: ", "old: {}"),
    prefix("New message: ", "new: {}"),
    prefix("Modified files: ", "M {}"),
    prefix("issue #", "i#{}"),
    prefix("Labels: ", "labels:{}"),
    prefix("Assignees: ", "asg:{}"),
    prefix("Author: ", "au:{}"),
    prefix("State: ", "st:{}"),
    prefix("Description: ", "desc:{}"),
    prefix("Files: ", "files:{}"),
    exact("Public: true", "public:y"),
    exact("Public: false", "public:n"),
    prefix("Created: ", "created:{}"),
    prefix("URL: ", "url {}"),
    prefix("Source: ", "src {}"),
}};

// ---- reflog lines

std::optional<Outcome> reflog_line(std::string_view line) {
  // Handles three reflog forms in turn, each keeping the "HEAD@{n}" entry number.
  if (!line.starts_with("HEAD@{")) return std::nullopt;
  // Skips the six bytes of "HEAD@{"; the entry number then runs up to the "}" of the separator
  // matched below.
  const std::string_view rest = line.substr(6);
  // "HEAD@{2}: checkout: moving from main to dev" becomes "HEAD@{2}: co main->dev". Without " to
  // ", the merge and commit forms are tried next.
  if (const auto nx = split_once(rest, "}: checkout: moving from ")) {
    if (const auto ab = split_once(nx->second, " to ")) {
      return candidate("HEAD@{" + std::string(nx->first) + "}: co " + std::string(ab->first) + "->" +
                       std::string(ab->second));
    }
  }
  // "HEAD@{0}: commit (merge): Merge branch 'feat' into main" becomes "HEAD@{0}: merge
  // feat->main".
  if (const auto nx = split_once(rest, "}: commit (merge): Merge branch '")) {
    if (const auto ab = split_once(nx->second, "' into ")) {
      return candidate("HEAD@{" + std::string(nx->first) + "}: merge " + std::string(ab->first) + "->" +
                       std::string(ab->second));
    }
  }
  // Plain commits: "HEAD@{1}: commit: fix" becomes "HEAD@{1}: c fix".
  if (const auto nm = split_once(rest, "}: commit: ")) {
    return candidate("HEAD@{" + std::string(nm->first) + "}: c " + std::string(nm->second));
  }
  return std::nullopt;
}

// ---- decorated status lines of hosting-service tools (checked against the line
// without its leading marks)

constexpr std::array<Row, 9> kDecorated{{
    prefix("Created pull request ", "pr+ {}"),
    prefix("Labeled as ", "label {}"),
    prefix("Merged pull request ", "merged {}"),
    prefix("Deleted branch ", "del-branch {}"),
    prefix("Created issue ", "issue+ {}"),
    prefix("Created merge request ", "mr+ {}"),
    prefix("Repository created: ", "repo+ {}"),
    prefix("Repository deleted: ", "repo- {}"),
    prefix("Created PR ", "pr+ {}"),
}};

// The line from its first "#", ASCII letter or ASCII digit on; whole characters are skipped.
std::string_view without_leading_marks(std::string_view line) {
  // "* Labeled as bug" gives "Labeled as bug": the star and the space are neither "#" nor an ASCII
  // letter or digit.
  std::size_t pos = 0;
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) break;
    // Steps past one whole UTF-8 character, so a multi-byte symbol is never cut in the middle.
    unicode::decode_utf8(line, pos);
  }
  return line.substr(pos);
}

// ---- status, transfer and history lines

std::string_view char_prefix(std::string_view text, std::size_t chars) {
  // The first `chars` characters as bytes: char_prefix("10:30:45", 5) is "10:30". A shorter text
  // comes back whole.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n) unicode::decode_utf8(text, pos);
  return text.substr(0, pos);
}

// The characters of `word` when it has exactly `len` of them.
std::optional<std::vector<char32_t>> chars_of(std::string_view word, std::size_t len) {
  // Stops decoding once the count passes `len`, so a long word costs no more than len + 1
  // characters.
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < word.size();) {
    out.push_back(unicode::decode_utf8(word, pos));
    if (out.size() > len) return std::nullopt;
  }
  if (out.size() != len) return std::nullopt;
  return out;
}

// `marks` positions count from 1. Only those positions are checked, so shaped("2024/01/15", 10,
// {{5, U'/'}, {8, U'/'}}) holds, and any other characters in between are accepted too.
bool shaped(std::string_view word, std::size_t len, std::initializer_list<std::pair<std::size_t, char32_t>> marks) {
  const auto chars = chars_of(word, len);
  if (!chars) return false;
  for (const auto& [at, c] : marks) {
    if ((*chars)[at - 1] != c) return false;
  }
  return true;
}

std::optional<Outcome> repo_project_line(std::string_view line) {
  // "project src/app/ branch main (dirty)" becomes "p src/app@main d". Any state other than clean
  // or dirty leaves the line to later rows.
  if (!line.starts_with("project ")) return std::nullopt;
  const auto px = split_once(line.substr(8), " branch ");
  if (!px) return std::nullopt;
  // Searches from the right, so a branch name that contains " (" stays whole.
  const std::size_t at = px->second.rfind(" (");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view branch = px->second.substr(0, at);
  const std::string_view state = strip_trailing(px->second.substr(at + 2), ')');
  if (state != "clean" && state != "dirty") return std::nullopt;
  return candidate("p " + std::string(strip_trailing(px->first, '/')) + "@" + std::string(branch) + " " +
                   (state == "clean" ? "c" : "d"));
}

// "<who> 2024/01/15 10:30:45 <what> 'description'": the seconds go.
std::optional<Outcome> dated_quote_line(std::string_view line) {
  // "user 2024/01/15 10:30:45 edit 'fix'" becomes "user 2024/01/15 10:30 edit 'fix'". Exactly four
  // words must come before the first " '".
  const auto hd = split_once(line, " '");
  if (!hd) return std::nullopt;
  const auto words = white_space_words(hd->first);
  if (words.size() != 4) return std::nullopt;
  if (!shaped(words[1], 10, {{5, U'/'}, {8, U'/'}}) || !shaped(words[2], 8, {{3, U':'}, {6, U':'}}))
    return std::nullopt;
  // Trailing quotes are all stripped and a single one is added back.
  return candidate(std::string(words[0]) + " " + std::string(words[1]) + " " + std::string(char_prefix(words[2], 5)) +
                   " " + std::string(words[3]) + " '" + std::string(strip_trailing(hd->second, '\'')) + "'");
}

// "a.c - resolved using 'theirs'" becomes "resolved(theirs) a.c"; the closing quote is required.
std::optional<Outcome> resolved_using_line(std::string_view line) {
  const auto fs = split_once(line, " - resolved using '");
  if (!fs || fs->second.empty() || !fs->second.ends_with('\'')) return std::nullopt;
  const std::string_view how = fs->second.substr(0, fs->second.size() - 1);
  return candidate("resolved(" + std::string(how) + ") " + std::string(fs->first));
}

// "a.c - skipped (binary)" becomes "skip(binary) a.c"; the closing parenthesis is required.
std::optional<Outcome> skipped_line(std::string_view line) {
  const auto fs = split_once(line, " - skipped (");
  if (!fs || fs->second.empty() || !fs->second.ends_with(')')) return std::nullopt;
  const std::string_view why = fs->second.substr(0, fs->second.size() - 1);
  return candidate("skip(" + std::string(why) + ") " + std::string(fs->first));
}

// Turns the line around: "new.c - moved from old.c" becomes "mv old.c -> new.c".
std::optional<Outcome> moved_from_line(std::string_view line) {
  const auto no = split_once(line, " - moved from ");
  if (!no) return std::nullopt;
  return candidate("mv " + std::string(no->second) + " -> " + std::string(no->first));
}

// `head` starts the line; the rest split at `sep` fills "<a><mid><b>" after `lead`.
std::optional<Outcome> split_rest(std::string_view line, std::string_view head, std::string_view sep,
                                  std::string_view lead, std::string_view mid) {
  // tag_marked_line traces as: "Tag v1 marked on r42" becomes "tag v1 on r42". Only the first
  // `sep` splits.
  if (!line.starts_with(head)) return std::nullopt;
  const auto ab = split_once(line.substr(head.size()), sep);
  if (!ab) return std::nullopt;
  return candidate(std::string(lead) + std::string(ab->first) + std::string(mid) + std::string(ab->second));
}

std::optional<Outcome> tag_marked_line(std::string_view line) {
  return split_rest(line, "Tag ", " marked on ", "tag ", " on ");
}

// "M 2024-01-15 10:30 +0000 user path": the time goes.
std::optional<Outcome> cvs_history_line(std::string_view line) {
  // "M 2024-01-15 10:30 +0000 user path" becomes "M 2024-01-15 +0000 user path". At least five
  // words are needed, and the first must be a single character.
  const auto words = white_space_words(line);
  if (words.size() <= 4) return std::nullopt;
  if (!chars_of(words[0], 1) || !shaped(words[1], 10, {{5, U'-'}, {8, U'-'}}) || !shaped(words[2], 5, {{3, U':'}}))
    return std::nullopt;
  std::string out;
  // The words are joined back with single spaces, so runs of spaces in the input collapse as well.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == 2) continue;
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return candidate(std::move(out));
}

std::optional<Outcome> files_updated_line(std::string_view line) {
  // "3 files updated, 1 files merged" becomes "3 updated,1 merged". A line with more counts after
  // " files merged" does not end with it and is left alone.
  const auto ux = split_once(line, " files updated, ");
  constexpr std::string_view kMerged = " files merged";
  if (!ux || ux->second.size() < 13 || !ux->second.ends_with(kMerged)) return std::nullopt;
  return candidate(std::string(ux->first) + " updated," +
                   std::string(ux->second.substr(0, ux->second.size() - kMerged.size())) + " merged");
}

std::optional<Outcome> p4_change_line(std::string_view line) {
  // "... #3 change 12 edit by u1" becomes "#3 ch12 edit u1": the revision after "... #", the
  // change number up to the next space, then the rest with " by " shortened.
  if (!line.starts_with("... #")) return std::nullopt;
  const auto nx = split_once(line.substr(5), " change ");
  if (!nx) return std::nullopt;
  const auto qy = split_once(nx->second, " ");
  if (!qy) return std::nullopt;
  return candidate("#" + std::string(nx->first) + " ch" + std::string(qy->first) + " " +
                   replace_all(std::string(qy->second), " by ", " "));
}

std::optional<Outcome> key_value_line(std::string_view line) {
  // Joins the two sides at the first " = ", e.g. "user.name = x" gives "user.name=x". That saves
  // two bytes every time, so any later status row whose line contains " = " never sees it.
  const auto kv = split_once(line, " = ");
  if (!kv) return std::nullopt;
  return candidate(std::string(kv->first) + "=" + std::string(kv->second));
}

// "copying a to b" becomes "cp a -> b"; moving_line does the same with "mv".
std::optional<Outcome> copying_line(std::string_view line) { return split_rest(line, "copying ", " to ", "cp ", " -> "); }
std::optional<Outcome> moving_line(std::string_view line) { return split_rest(line, "moving ", " to ", "mv ", " -> "); }

// "5:abc (draft)" becomes "5:abc d". Only the phases draft, inactive and public get letters; any
// other word in the parentheses leaves the line to later rows.
std::optional<Outcome> phase_line(std::string_view line) {
  const auto xp = split_once(line, " (");
  if (!xp || !xp->second.ends_with(')')) return std::nullopt;
  const std::string_view phase = xp->second.substr(0, xp->second.size() - 1);
  std::string_view letter;
  if (phase == "draft") {
    letter = "d";
  } else if (phase == "inactive") {
    letter = "i";
  } else if (phase == "public") {
    letter = "p";
  } else {
    return std::nullopt;
  }
  return candidate(std::string(xp->first) + " " + std::string(letter));
}

std::optional<Outcome> property_set_line(std::string_view line) {
  // Skips the ten bytes of "property '": "property 'svn:ignore' set on '.'" becomes "prop
  // svn:ignore set .".
  if (!line.starts_with("property '")) return std::nullopt;
  const auto nx = split_once(line.substr(10), "' set on '");
  if (!nx) return std::nullopt;
  return candidate("prop " + std::string(nx->first) + " set " + std::string(strip_trailing(nx->second, '\'')));
}

std::optional<Outcome> tag_pair_line(std::string_view line) {
  // "tag 'v1' abc123" becomes "tag:v1 abc123". A line with nothing after the closing quote has no
  // "' " and goes on to tag_quoted_line.
  if (!line.starts_with("tag '")) return std::nullopt;
  const auto ab = split_once(line.substr(5), "' ");
  if (!ab) return std::nullopt;
  const std::string_view a = trim(ab->first);
  const std::string_view b = trim(ab->second);
  if (a.empty() || b.empty()) return std::nullopt;
  return candidate("tag:" + std::string(a) + " " + std::string(b));
}

std::optional<Outcome> tag_quoted_line(std::string_view line) {
  // The size test keeps "tag '" alone from using its opening quote as the closing one; "tag 'v1'"
  // gives "tag:v1".
  if (line.size() <= 5 || !line.starts_with("tag '") || !line.ends_with('\'')) return std::nullopt;
  const std::string_view name = trim(line.substr(5, line.size() - 6));
  if (name.empty()) return std::nullopt;
  return candidate("tag:" + std::string(name));
}

std::optional<Outcome> relocated_line(std::string_view line) {
  // Keeps only the text between "Relocated '" and "' to new URL "; the new URL is dropped.
  if (!line.starts_with("Relocated '")) return std::nullopt;
  const auto xu = split_once(line.substr(11), "' to new URL ");
  if (!xu) return std::nullopt;
  return candidate("relocated: " + std::string(xu->first));
}

std::optional<Outcome> star_at_line(std::string_view line) {
  // "* main @ 1a2b" becomes "*main@1a2b", with both sides trimmed.
  if (!line.starts_with("* ")) return std::nullopt;
  const auto ab = split_once(line.substr(2), " @ ");
  if (!ab) return std::nullopt;
  return candidate("*" + std::string(trim(ab->first)) + "@" + std::string(trim(ab->second)));
}

// Used for aligned lines such as "Sending        a.c", which become "M a.c".
std::string edit_trim(std::string_view s) { return std::string(trim(s)); }
// "Pulling from x..." gives the part "x", so the line becomes "pull x".
std::string edit_no_final_dots(std::string_view s) { return std::string(strip_trailing(s, '.')); }

const std::vector<Row>& status_rows() {
  // Built once, on the first call, and shared by later calls. The order is the first-match order.
  static const std::vector<Row> rows{
      exact("repo status", "repo st"),
      prefix(" - Modified: ", "M {}"),
      prefix(" - Added: ", "A {}"),
      custom(repo_project_line),
      custom(dated_quote_line),
      exact("Sync completed.", "sync done"),
      suffix(" - updated", "U {}"),
      suffix(" - added", "A {}"),
      custom(resolved_using_line),
      suffix(" - reverted", "R {}"),
      suffix(" - opened for edit", "E {}"),
      suffix(" - added for add", "A {}"),
      suffix(" - deleted for delete", "D {}"),
      custom(skipped_line),
      custom(moved_from_line),
      custom(tag_marked_line),
      exact("Password updated.", "passwd updated"),
      prefix("cvs checkout: Updating ", "updating {}"),
      prefix("cvs checkout: ", "checkout: {}"),
      affix("cvs tag: Tagging `", "'", "tagging {}", 19),
      prefix("cvs edit: `", "{}",
             [](std::string_view s) {
               // "cvs edit: `a.c' is already marked as being edited by u1" becomes "a.c edited by
               // u1", because the template is only "{}".
               return replace_all(std::string(s), "' is already marked as being edited by ", " edited by ");
             }),
      prefix("You have no outstanding edits to ", "no edits: {}"),
      custom(cvs_history_line),
      prefix("Checking in ", "checkin {}"),
      exact("initial version", "init"),
      prefix("Merging from: ", "from: {}"),
      exact("All changes applied successfully.", "merged ok"),
      prefix("Branched ", "branched {}",
             [](std::string_view s) { return replace_all(std::string(s), " revisions.", " revs"); }),
      prefix(" reverted ", "R {}"),
      prefix("Committing to: ", "to: {}"),
      prefix("modified ", "M {}"),
      affix("Committed revision ", ".", "r{}", 20),
      prefix("Pulled ", "pulled {}",
             [](std::string_view s) { return replace_all(std::string(s), " revisions.", " revs"); }),
      prefix("Total ", "total {}",
             [](std::string_view s) { return replace_all(std::string(s), " revisions in branch", " revs"); }),
      exact("Stash changes:", "stash:"),
      prefix("These commits are missing from ", "missing from {}"),
      prefix("Undo successful: ", "undo: {}"),
      prefix("Pulling from ", "pull {}", edit_no_final_dots),
      exact("Merging differences between repository URLs", "repo-merge"),
      prefix("Merging r", "merge r{}",
             [](std::string_view s) { return replace_all(std::string(s), " through r", "..r"); }),
      prefix("Merging ", "merge {}"),
      custom(files_updated_line),
      prefix("Sync with ", "sync {}", edit_no_final_dots),
      prefix("Pull: ", "Pull: {}",
             [](std::string_view s) {
               // "Pull: 3 commits, 5 files" becomes "Pull: 3c,5f"; the list separators are
               // tightened last.
               return replace_all(replace_all(replace_all(std::string(s), " commits", "c"), " files", "f"), ", ", ",");
             }),
      prefix("Push: ", "Push: {}",
             [](std::string_view s) {
               std::string out = replace_all(replace_all(std::string(s), " commits", "c"), " files", "f");
               // Singular " file" is replaced only after " files"; in the other order "5 files"
               // would end up as "5fs".
               return replace_all(replace_all(std::move(out), " file", "f"), ", ", ",");
             }),
      custom(p4_change_line),
      exact("Done.", "done"),
      custom(key_value_line),
      prefix("removed: ", "rm {}"),
      custom(copying_line),
      custom(moving_line),
      prefix("archive created: ", "archive: {}"),
      affix("verified ", " changesets", "verified {} csets", 20),
      prefix("checking ", "check {}"),
      prefix("crosschecking ", "crosscheck {}"),
      custom(phase_line),
      prefix("Components: ", "Components:{}",
             [](std::string_view s) { return replace_all(replace_all(std::string(s), " revisions", " revs"), ", ", ","); }),
      prefix("transplanting ", "xplant {}"),
      prefix("transplanted ", "transplanted {}",
             [](std::string_view s) { return replace_all(std::string(s), " revisions", " revs"); }),
      custom(property_set_line),
      prefix("cloning from ", "clone: {}"),
      exact("requesting all changes", "requesting changes"),
      exact("adding changesets", "adding csets"),
      prefix("destination directory: ", "dest: {}"),
      prefix("pulling from ", "pull: {}"),
      exact("no changes found", "no changes"),
      exact("searching for changes", "searching changes"),
      prefix("added ", "added {}"),
      prefix("pushing to ", "push: {}"),
      prefix("pushed ", "pushed {}"),
      prefix("updating to changeset ", "update: {}"),
      prefix("working directory now at ", "wd: {}"),
      exact("committing files:", "commit files:"),
      prefix("committed changeset ", "committed: {}"),
      prefix("merging with ", "merge {}"),
      exact("rollback completed", "rollback done"),
      prefix("backing out changeset ", "backout: {}"),
      exact("Merge completed", "merge"),
      prefix("backed out changeset ", "backed-out: {}"),
      prefix("shelved as ", "shelved:{}"),
      custom(tag_pair_line),
      custom(tag_quoted_line),
      exact("Export complete.", "export done"),
      exact("Cleanup completed.", "cleanup done"),
      exact("Updating '.':", ""),
      exact("Updating \".\":", ""),
      prefix_const("Switched to new URL: ", "switched"),
      custom(relocated_line),
      prefix("-- Non-conflicting: ", "ok: {}"),
      prefix("Importing into ", "import: {}"),
      prefix("Importing ", "I {}"),
      prefix("Sending ", "M {}", edit_trim),
      prefix("Adding ", "A {}", edit_trim),
      prefix("Deleting ", "D {}", edit_trim),
      prefix_const("Transmitting file data", ""),
      affix("Merge made by the '", "' strategy.", "merge: {}", 30),
      prefix("Auto-merging ", "auto:{}"),
      custom(star_at_line),
  };
  return rows;
}

// ---- conflict, branch, bisect, revert, restore and lock lines

std::optional<Outcome> switched_in_line(std::string_view line) {
  // "Switched to branch 'dev' in /repo" becomes "branch: dev @ /repo". The affix rows above take
  // the lines that end at the closing quote.
  return split_rest(line, "Switched to branch '", "' in ", "branch: ", " @ ");
}

std::optional<Outcome> revert_note_line(std::string_view line) {
  // Blanks both lines of a revert message's note, even when indented, by returning an empty
  // constant result.
  const std::string_view t = unicode::trim_start(line);
  if (t.starts_with("This reverts commit ") || t.starts_with("which was originally committed on "))
    return Outcome{std::string(), true};
  return std::nullopt;
}

std::optional<Outcome> submodule_path_line(std::string_view line) {
  // Skips the sixteen bytes of "Submodule path '": "Submodule path 'lib': checked out 'abc'"
  // becomes "submodule: lib @ abc".
  if (!line.starts_with("Submodule path '")) return std::nullopt;
  const auto ph = split_once(line.substr(16), "': checked out '");
  if (!ph) return std::nullopt;
  return candidate("submodule: " + std::string(ph->first) + " @ " + std::string(strip_trailing(ph->second, '\'')));
}

std::optional<Outcome> submodule_line(std::string_view line) {
  // "Submodule 'lib' (url)" becomes "submodule: lib <url>"; trailing ")" characters are dropped
  // before the angle brackets go on.
  if (!line.starts_with("Submodule '")) return std::nullopt;
  const auto nu = split_once(line.substr(11), "' (");
  if (!nu) return std::nullopt;
  return candidate("submodule: " + std::string(nu->first) + " <" + std::string(strip_trailing(nu->second, ')')) + ">");
}

std::optional<Outcome> locked_line(std::string_view line) {
  // "'a.c' locked by user 'u1'." becomes "lock a.c by u1". The size test makes sure the outer
  // quote and the "'." can both be cut.
  if (line.size() < 3 || !line.starts_with('\'') || !line.ends_with("'.")) return std::nullopt;
  // Cuts the leading quote and the final "'." before splitting at the separator.
  const auto fu = split_once(line.substr(1, line.size() - 3), "' locked by user '");
  if (!fu) return std::nullopt;
  return candidate("lock " + std::string(fu->first) + " by " + std::string(fu->second));
}

// Branch, bisect, revert, restore and lock rules, tried only after the status rules and the
// indented-line rule.
const std::vector<Row>& branch_rows() {
  static const std::vector<Row> rows{
      prefix("CONFLICT (content): Merge conflict in ", "conflict(content): {}"),
      exact("Automatic merge failed; fix conflicts and then commit the result.",
            "merge failed: fix conflicts then commit"),
      affix("Switched to branch '", "'", "branch: {}", 21),
      affix("Switched to branch \"", "\"", "branch: {}", 21),
      custom(switched_in_line),
      affix("Switched to a new branch '", "'", "new-branch: {}", 27),
      prefix("Previous HEAD position was ", "prev-head: {}"),
      prefix("Bisecting: ", "bisecting: {}",
             [](std::string_view s) {
               return replace_all(replace_all(std::string(s), " revisions left to test after this ", " revs left "),
                                  "(roughly ", "(~");
             }),
      affix("Current branch ", " is up to date.", "up-to-date: {}"),
      affix("Your branch is up to date with '", "'.", "up-to-date: {}", 34),
      affix("Reverting commit ", ":", "revert: {}", 18),
      custom(revert_note_line),
      affix("Automatic revert of commit ", " completed successfully.", "revert ok: {}", 51),
      exact("Changes made:", ""),
      affix("Commit '", "' reset to HEAD.", "reset: {} -> HEAD"),
      prefix("Restored path: ", "restored: {}"),
      prefix("Discarded changes in ", "discarded: {}"),
      affix("Updated to revision ", ".", "rev: {}", 21),
      affix("Updated ", " files.", "files: +{}"),
      prefix("Reverted ", "R {}"),
      custom(submodule_path_line),
      custom(submodule_line),
      prefix("Resolved conflict at ", "resolved: {}"),
      prefix("Resolved: ", "resolved: {}"),
      affix("'", "' unlocked.", "unlock {}", 12),
      custom(locked_line),
  };
  return rows;
}

// Whether an echoed command line keeps its form: the first word names a tool and the second
// does not end with ":" ("cvs checkout: Updating src" is the tool's message, not a command).
bool is_echoed_command(std::string_view line) {
  // Without a tool word at the start the line is not an echoed command and goes on through the
  // rules.
  if (!infer_tool_from_explicit_command(line)) return false;
  // Looks at the first two words only; `count` is below 2 for a one-word line.
  const auto words = leading_white_space_words<2>(line);
  return !(words.count == 2 && words.words[1].ends_with(':'));
}

std::string finish(std::string_view line, Outcome outcome) {
  // Fixed results win even when they are not shorter.
  if (outcome.constant) return std::move(outcome.text);
  return prefer_shorter_line(line, std::move(outcome.text));
}

}  // namespace

std::string prefer_shorter_line(std::string_view line, std::string candidate) {
  // Strictly shorter only; an equal-length candidate keeps the original, e.g. "copying a to b" (14
  // bytes) yields "cp a -> b" (9).
  if (candidate.size() < line.size()) return candidate;
  return std::string(line);
}

std::string compact_common_vcs_ack_line(std::string_view line) {
  // Echoed commands are returned untouched, before any rule table is consulted.
  if (is_echoed_command(line)) return std::string(line);

  // The checks run in a fixed order and the first that matches returns; later tables never see
  // that line.
  if (auto o = create_command(line)) return finish(line, std::move(*o));
  if (auto o = first_row(kLabelled, line)) return finish(line, std::move(*o));
  if (auto o = reflog_line(line)) return finish(line, std::move(*o));
  // Decorated rows are tried only when leading marks were actually removed. The length comparison
  // in `finish` still uses the full line.
  if (const std::string_view t = without_leading_marks(line); t != line) {
    if (auto o = first_row(kDecorated, t)) return finish(line, std::move(*o));
  }
  // Status rows see the line as it came in, leading spaces included, which rows such as " -
  // Modified: " depend on.
  if (auto o = first_row(status_rows(), line)) return finish(line, std::move(*o));
  // An indented line without a colon only loses its indentation; a "key: value" line or a
  // " - item" goes on to the branch and conflict rules.
  if (line.starts_with(' ') && line.find(':') == std::string_view::npos && !line.starts_with(" -"))
    return std::string(unicode::trim_start(line));
  // Only lines that no earlier check took reach these rows.
  if (auto o = first_row(branch_rows(), line)) return finish(line, std::move(*o));
  // A line that no rule takes is returned unchanged.
  return std::string(line);
}

}  // namespace vantrel::plugins::vcs_plugin
