// Parsers of the transfer, branch, tag and removal commands and of the history-rewriting and
// working-tree commands.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/git/line_walk.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_git {

using detail::CommandLine;
using detail::walk_lines;
using unicode::trim;

namespace {

// Every parser in this file builds its records and ends here; the kind number goes to
// to_doc_if_any as given.
std::optional<VcsDocument> doc(std::vector<VcsRecord> records, std::uint8_t kind) {
  return vcs_compact::to_doc_if_any(std::move(records), kind);
}

VcsRecord text_record(std::string_view t) { return record::Text(std::string(t)); }

// The prefixes have no trailing space. "fatal:x" counts as an error here, but normalize_error_line
// rewrites only "fatal: " and "error: ", so such a line passes through unchanged.
bool is_error_start(std::string_view t) { return t.starts_with("fatal:") || t.starts_with("error:"); }

bool is_summary_line(std::string_view t) {
  // Matches summary lines such as "2 files changed, 5 insertions(+), 1 deletion(-)". A line with
  // only "file" and none of the other words does not match.
  return contains(t, "file") && contains_any(t, {"changed", "insertion", "deletion"});
}

std::string_view strip_trailing(std::string_view t, char c) {
  while (!t.empty() && t.back() == c) t.remove_suffix(1);
  return t;
}

std::string_view strip_leading(std::string_view t, char c) {
  while (!t.empty() && t.front() == c) t.remove_prefix(1);
  return t;
}

// "Auto-merging    src/a.c" to "Auto-merging src/a.c".
std::optional<std::string> auto_merging(std::string_view t) {
  if (!t.starts_with("Auto-merging ")) return std::nullopt;
  // Skips the 13 bytes of "Auto-merging " and trims, which collapses any run of spaces before the
  // path.
  return fmt::format("Auto-merging {}", trim(t.substr(13)));
}

}  // namespace

// ---- transfer

bool is_git_transfer_noise(std::string_view line) {
  // The match is by prefix only, on the trimmed line. A "Receiving objects: 100% ..." progress
  // line is dropped whatever percentage it shows.
  static constexpr std::string_view kNoise[] = {
      "Counting objects:", "Compressing objects:", "Receiving objects:",
      "Resolving deltas:", "Writing objects:",     "Total ",
      "remote: Counting",  "remote: Compressing",  "remote: Total"};
  for (std::string_view p : kNoise) {
    if (line.starts_with(p)) return true;
  }
  return false;
}

std::vector<VcsRecord> parse_git_pull_records(std::string_view text) {
  std::vector<VcsRecord> records;
  // The echoed "git pull" line is matched without regard to case; hint lines are kept.
  walk_lines(text, CommandLine{"git pull"}, [&](std::string_view t, std::string_view) {
    if (is_git_transfer_noise(t)) return;
    // Drops the "Updating a1b2..c3d4" range line. A line that starts "Updating " but ends in '.'
    // is kept.
    if (t.starts_with("Updating ") && !t.ends_with('.')) return;
    records.push_back(text_record(t));
  });
  return records;
}

std::vector<VcsRecord> parse_git_remote_transfer_records(std::string_view text,
                                                         std::string_view remote_prefix) {
  std::vector<VcsRecord> records;
  bool seen_remote = false;
  // The prefix "git " skips any echoed git command line, since fetch and push share this walker.
  walk_lines(text, CommandLine{"git "}, [&](std::string_view t, std::string_view) {
    if (is_git_transfer_noise(t)) return;
    // A rejected ref and the error that follows it are the outcome of the command: without
    // them a failed push would read as a success.
    if (t.starts_with('!')) {
      records.push_back(text_record(t));
    } else if (is_error_start(t)) {
      records.push_back(record::Text(normalize_error_line(t)));
    } else if (!seen_remote && t.starts_with(remote_prefix)) {
      seen_remote = true;
      records.push_back(text_record(t));
    } else if (contains(t, "..") && contains(t, " -> ")) {
      records.push_back(text_record(t));
    }
  });
  return records;
}

std::optional<VcsDocument> GitFetchParser::parse(std::string_view text) const {
  return doc(parse_git_remote_transfer_records(text, "From "), 1);
}

std::optional<VcsDocument> GitPushParser::parse(std::string_view text) const {
  return doc(parse_git_remote_transfer_records(text, "To "), 1);
}

std::optional<VcsDocument> GitPullParser::parse(std::string_view text) const {
  return doc(parse_git_pull_records(text), 1);
}

// ---- remote, branch, tag, rm, clean

namespace {

// One output row of `git remote -v`. Parsed rows merge the directions of equal name and url; when
// parsed is false, only raw is used.
struct GitRemoteRow {
  bool parsed = false;
  std::string name;
  std::string url;
  std::vector<std::string> directions;
  std::string raw;
};

}  // namespace

std::optional<VcsDocument> GitRemoteParser::parse(std::string_view text) const {
  std::vector<GitRemoteRow> rows;
  walk_lines(text, CommandLine{"git remote"}, [&](std::string_view t, std::string_view) {
    std::string line = vcs_compact::collapse_inline_whitespace(t);
    const std::string_view n = line;
    // The direction is the text inside the last "(" when the line ends with ")". For example,
    // "origin git@host:r.git (fetch)" gives the direction "fetch" and the words "origin" and
    // "git@host:r.git".
    const std::size_t open = n.rfind('(');
    if (n.ends_with(')') && open != std::string_view::npos) {
      const std::string_view direction = trim(n.substr(open + 1, n.size() - open - 2));
      const std::vector<std::string_view> words = white_space_words(n.substr(0, open));
      // With fewer than two words before the "(" there is no url, and the line falls through to a
      // raw row.
      if (words.size() >= 2) {
        std::string url;
        for (std::size_t i = 1; i < words.size(); ++i) {
          if (i > 1) url.push_back(' ');
          url += words[i];
        }
        // A linear scan over earlier rows merges the fetch and push lines of one remote. "origin u
        // (fetch)" and "origin u (push)" print as "origin u (fetch/push)" where the first of them
        // stood.
        for (GitRemoteRow& row : rows) {
          if (row.parsed && row.name == words[0] && row.url == url) {
            if (std::find(row.directions.begin(), row.directions.end(), direction) == row.directions.end()) {
              row.directions.emplace_back(direction);
            }
            return;
          }
        }
        rows.push_back(
            GitRemoteRow{true, std::string(words[0]), std::move(url), {std::string(direction)}, {}});
        return;
      }
    }
    // A line that does not fit keeps its place among the rows, with its whitespace collapsed.
    rows.push_back(GitRemoteRow{false, {}, {}, {}, std::move(line)});
  });
  std::vector<VcsRecord> records;
  for (GitRemoteRow& row : rows) {
    if (!row.parsed) {
      records.push_back(record::Text(std::move(row.raw)));
      continue;
    }
    std::string dirs;
    for (const std::string& d : row.directions) {
      if (!dirs.empty()) dirs.push_back('/');
      dirs += d;
    }
    records.push_back(record::Text(fmt::format("{} {} ({})", row.name, row.url, dirs)));
  }
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitBranchParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // The echoed command is matched without regard to case and hints are skipped.
  walk_lines(text, CommandLine{"git branch", true, true}, [&](std::string_view t, std::string_view) {
    // The current branch keeps its "* " marker. The padding of verbose columns is collapsed in
    // both cases.
    if (t.starts_with("* ")) {
      records.push_back(record::Text("* " + collapse_multi_spaces(trim(t.substr(2)))));
    } else {
      records.push_back(record::Text(collapse_multi_spaces(t)));
    }
  });
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitTagParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  walk_lines(text, CommandLine{"git tag"},
             [&](std::string_view t, std::string_view) { records.push_back(text_record(t)); });
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitRmParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  walk_lines(text, CommandLine{"git rm", true, true}, [&](std::string_view t, std::string_view) {
    std::optional<std::string_view> path;
    // "rm 'src/a.c'" gives the path src/a.c; the size checks make sure both quotes are there
    // before they are cut.
    if (t.size() > 4 && t.starts_with("rm '") && t.ends_with('\'')) {
      path = t.substr(4, t.size() - 5);
    } else if (t.size() > 8 && t.starts_with("remove '") && t.ends_with('\'')) {
      path = t.substr(8, t.size() - 9);
    } else if (t.starts_with("deleted:")) {
      path = trim(t.substr(8));
    }
    if (!path) {
      records.push_back(text_record(t));
      return;
    }
    VcsRecord removal = record::FileStatus('D', std::string(*path));
    // Removal records are not repeated, so "rm 'a'" followed by "deleted: a" yields one D record;
    // text records are not checked for repeats.
    if (std::find(records.begin(), records.end(), removal) == records.end())
      records.push_back(std::move(removal));
  });
  return doc(std::move(records), 0);
}

std::optional<VcsDocument> GitCleanParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  walk_lines(text, CommandLine{"git clean", true, true}, [&](std::string_view t, std::string_view) {
    // "Removing x" becomes "D x" and "Would remove x" from a dry run becomes "? x". The "Dry run
    // complete" notice is dropped.
    if (t.starts_with("Removing ")) {
      records.push_back(record::Text(fmt::format("D {}", trim(t.substr(9)))));
    } else if (t.starts_with("Would remove ")) {
      records.push_back(record::Text(fmt::format("? {}", trim(t.substr(13)))));
    } else if (!t.starts_with("Dry run complete")) {
      records.push_back(text_record(t));
    }
  });
  return doc(std::move(records), 0);
}

// ---- merge, rebase, cherry-pick, revert

std::optional<VcsDocument> GitMergeParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  walk_lines(text, CommandLine{"git merge", true, true}, [&](std::string_view t, std::string_view) {
    // Conflicts go through normalize_error_line as well, so a merge conflict prints as
    // "!CONFLICT:<path>".
    if (is_error_start(t) || t.starts_with("CONFLICT")) {
      records.push_back(record::Text(normalize_error_line(t)));
    } else if (auto merged = auto_merging(t)) {
      records.push_back(record::Text(std::move(*merged)));
    } else {
      records.push_back(text_record(t));
    }
  });
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitRebaseParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  walk_lines(text, CommandLine{"git rebase", true, true}, [&](std::string_view t, std::string_view) {
    if (t.starts_with('#')) return;
    if (is_error_start(t) || t.starts_with("CONFLICT")) {
      records.push_back(record::Text(normalize_error_line(t)));
    } else if (t.starts_with("Applying: ")) {
      records.push_back(record::Text(fmt::format("AP:{}", trim(t.substr(10)))));
    } else if (t.starts_with("Successfully rebased")) {
      // Any "Successfully rebased ..." line collapses to "OK:rebase", whatever ref it names.
      records.push_back(record::Text("OK:rebase"));
    } else {
      records.push_back(text_record(t));
    }
  });
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitCherryPickParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  bool seen_remote = false;
  walk_lines(text, CommandLine{"git cherry-pick", true, true}, [&](std::string_view t, std::string_view) {
    // Unlike merge and rebase, this walk lists what it keeps: a line that matches none of the
    // branches below is dropped.
    if (is_git_transfer_noise(t)) return;
    if (is_error_start(t) || t.starts_with("CONFLICT")) {
      records.push_back(record::Text(normalize_error_line(t)));
    } else if (!seen_remote && (t.starts_with("From ") || t.starts_with("To "))) {
      seen_remote = true;
      records.push_back(text_record(t));
    } else if (contains(t, "..") && contains(t, " -> ")) {
      records.push_back(text_record(t));
    } else if (t.starts_with('[') && contains(t, "] ")) {
      records.push_back(text_record(t));
    } else if (auto merged = auto_merging(t)) {
      records.push_back(record::Text(std::move(*merged)));
    } else if (t.starts_with("Finished one cherry-pick") || t.starts_with("The previous cherry-pick") ||
               t.starts_with("After resolving") || t.starts_with("On branch")) {
      records.push_back(text_record(t));
    }
  });
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitRevertParser::parse(std::string_view text) const {
  // This first pass reads the raw text so the parent is known before the walk reaches the
  // "Reverted commit" line. When several lines say "with parent", the last one wins.
  std::string parent;
  for (const Line& line : Lines(text)) {
    const std::size_t at = line.text.find("with parent ");
    if (at == std::string_view::npos) continue;
    std::size_t pos = at + 12;
    const std::string_view word = next_white_space_word(line.text, pos);
    if (!word.empty()) parent.assign(word);
  }
  std::string date;
  std::vector<VcsRecord> records;
  walk_lines(text, CommandLine{"git revert", true, true}, [&](std::string_view t, std::string_view) {
    if (is_error_start(t)) {
      records.push_back(record::Text(normalize_error_line(t)));
    } else if (t.starts_with("Reverting commit ")) {
      records.push_back(
          record::Text(fmt::format("Reverting commit {}", trim(strip_trailing(t.substr(17), ':')))));
    } else if (t.starts_with("This reverts commit ") || t.starts_with("This reverts the commit ") ||
               t.starts_with("Automatic revert of commit")) {
      // The commit message git writes; the "Reverted commit" line says the same.
    } else if (t.starts_with("which was originally committed on ")) {
      // The original commit date loses its hyphens, so a form like YYYY-MM-DD becomes YYYYMMDD; a
      // later line of this kind replaces an earlier one.
      date.clear();
      for (char c : trim(t.substr(34))) {
        if (c != '-') date.push_back(c);
      }
    } else if (t.starts_with("Reverted commit ")) {
      // Example: with a date and a parent, "Reverted commit abc." gives "Reverted commit abc (was
      // D; parent P)". With only the parent it gives "Reverted commit abc (parent P)".
      std::string line = fmt::format("Reverted commit {}", trim(strip_trailing(t.substr(16), '.')));
      if (!date.empty()) {
        line += fmt::format(" (was {}", date);
        if (!parent.empty()) line += fmt::format("; parent {}", parent);
        line += ")";
      } else if (!parent.empty()) {
        line += fmt::format(" (parent {})", parent);
      }
      records.push_back(record::Text(std::move(line)));
      // Cleared so that the date and the parent attach to the first "Reverted commit" line only.
      date.clear();
      parent.clear();
    } else if (is_summary_line(t)) {
      records.push_back(record::Text(compact_git_summary_line(t)));
    } else if (contains(t, " | ") && (contains(t, "+") || contains(t, "-"))) {
      records.push_back(record::Text(compact_diff_stat_line(t)));
    } else {
      records.push_back(text_record(t));
    }
  });
  return doc(std::move(records), 1);
}

// ---- reset, restore, switch, checkout

std::optional<VcsDocument> GitResetParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // Unlike most parsers here, the echoed "git reset" is matched case-sensitively and hints are
  // kept.
  walk_lines(text, CommandLine{"git reset", false, false}, [&](std::string_view t, std::string_view) {
    if (t.starts_with("Unstaged changes after reset:")) return;
    // "Commit 'a1b2' ..." becomes a ChangeId holding the text up to the next quote. Without a
    // closing quote, all of the rest is kept.
    if (t.starts_with("Commit '")) {
      const std::string_view rest = t.substr(8);
      records.push_back(record::ChangeId(std::string(rest.substr(0, rest.find('\'')))));
    } else if (auto p = parse_simple_status_path(t)) {
      records.push_back(record::FileStatus(p->first, std::move(p->second)));
    } else {
      records.push_back(record::Raw(std::string(t)));
    }
  });
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitRestoreParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  walk_lines(text, CommandLine{"git restore", false, false}, [&](std::string_view t, std::string_view) {
    // "Restored path: x" becomes "Restored: x" and "Discarded changes in x" becomes "Discarded:
    // x".
    if (t.starts_with("Restored path:")) {
      records.push_back(record::Text(fmt::format("Restored: {}", trim(t.substr(14)))));
    } else if (t.starts_with("Discarded changes in")) {
      records.push_back(record::Text(fmt::format("Discarded: {}", trim(t.substr(20)))));
    } else {
      records.push_back(record::Raw(std::string(t)));
    }
  });
  return doc(std::move(records), 0);
}

namespace {

std::optional<VcsDocument> parse_branch_switch(std::string_view text, const CommandLine& command) {
  std::vector<VcsRecord> records;
  walk_lines(text, command, [&](std::string_view t, std::string_view) {
    // Only one trailing quote is removed, the one closing the branch name.
    const auto without_quote = [](std::string_view s) {
      if (s.ends_with('\'')) s.remove_suffix(1);
      return std::string(s);
    };
    if (t.starts_with("Switched to branch '")) {
      records.push_back(record::Branch(without_quote(t.substr(20))));
    } else if (t.starts_with("Switched to a new branch '")) {
      // A newly created branch is marked with a leading '*', so it can be told apart from a switch
      // to an existing branch.
      records.push_back(record::Branch("*" + without_quote(t.substr(26))));
    } else if (t.starts_with("Previous HEAD position was ")) {
      const std::string_view rest = t.substr(27);
      // "Previous HEAD position was a1b2c3d msg" becomes "BR:prev@a1b2c3d", keeping the word up to
      // the first space.
      records.push_back(record::Text(fmt::format("BR:prev@{}", rest.substr(0, rest.find(' ')))));
    } else {
      records.push_back(text_record(t));
    }
  });
  return doc(std::move(records), 0);
}

}  // namespace

std::optional<VcsDocument> GitSwitchParser::parse(std::string_view text) const {
  // Switch keeps hint lines and checkout skips them; both match the echoed command without regard
  // to case.
  return parse_branch_switch(text, CommandLine{"git switch", true, false});
}

std::optional<VcsDocument> GitCheckoutParser::parse(std::string_view text) const {
  return parse_branch_switch(text, CommandLine{"git checkout", true, true});
}

// ---- bisect, stash, submodule

std::string compact_bisecting_line(std::string_view line) {
  std::string_view rest = line;
  // The count is the first word after "Bisecting: " that parses as a decimal number; the scan
  // stops at the first number or at the end of the words.
  if (rest.starts_with("Bisecting: ")) rest.remove_prefix(11);
  std::optional<std::uint64_t> count;
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(rest, pos); !w.empty() && !count;
       w = next_white_space_word(rest, pos)) {
    count = parse_decimal<std::uint64_t>(w);
  }
  std::optional<std::uint64_t> steps;
  // The step count is the word right after the first "roughly ". "(roughly 10 steps)" gives 10,
  // but "(roughly 10)" gives the word "10)", which does not parse.
  if (const std::size_t at = line.find("roughly "); at != std::string_view::npos) {
    std::string_view after = line.substr(at + 8);
    after = after.substr(0, after.find("roughly "));
    std::size_t p = 0;
    steps = parse_decimal<std::uint64_t>(next_white_space_word(after, p));
  }
  // When either number is missing, the whole line comes back unchanged, prefix included.
  if (!count || !steps) return std::string(line);
  return fmt::format("Bisecting: {} left (~{})", *count, *steps);
}

std::optional<VcsDocument> GitBisectParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  walk_lines(text, CommandLine{"git bisect", true, true}, [&](std::string_view t, std::string_view) {
    // Lines other than these two kinds, such as "a1b2 is the first bad commit", pass through
    // trimmed.
    if (!t.starts_with("Bisecting: ") && !t.starts_with("We are now on branch ")) {
      records.push_back(text_record(t));
      return;
    }
    // A line naming "branch 'x'" with a closing quote becomes "BR:x". Without the quote, it goes
    // on to compact_bisecting_line.
    if (const std::size_t at = t.find("branch '"); at != std::string_view::npos) {
      std::string_view name = t.substr(at + 8);
      name = name.substr(0, name.find("branch '"));
      if (name.ends_with('\'')) {
        name.remove_suffix(1);
        records.push_back(record::Text(fmt::format("BR:{}", name)));
        return;
      }
    }
    records.push_back(record::Text(compact_bisecting_line(t)));
  });
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitStashParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // Collects the untrimmed lines that match no branch below, so they can be read as `git status`
  // output afterwards.
  std::string rest;
  walk_lines(text, CommandLine{"git stash", false, false}, [&](std::string_view t, std::string_view line) {
    if (t.starts_with("Saved working directory and index state")) {
      records.push_back(record::Message(std::string(t)));
    } else if (contains(t, "|") && (contains(t, "+") || contains(t, "-"))) {
      records.push_back(text_record(t));
    } else if (is_summary_line(t)) {
      records.push_back(record::Text(compact_git_summary_line(t)));
    } else if (is_error_start(t) || t.starts_with("CONFLICT")) {
      // The status reader below has no place for these: without them a pop that stopped on a
      // conflict or on local changes would read as a plain status.
      records.push_back(record::Text(normalize_error_line(t)));
    } else {
      // The untrimmed line is used so that the indentation the status parser reads is kept.
      rest += line;
      rest.push_back('\n');
    }
  });
  // Status records are appended after every other record, so they come last whatever their place
  // in the input.
  if (std::optional<VcsDocument> status = GitStatusParser{}.parse(rest)) {
    for (VcsRecord& r : status->records) records.push_back(std::move(r));
  }
  return doc(std::move(records), 1);
}

std::optional<VcsDocument> GitSubmoduleParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // Counts "<"/">" commit lines across the whole output, not per submodule.
  std::size_t commit_lines = 0;
  walk_lines(text, CommandLine{"git submodule", true, true}, [&](std::string_view t, std::string_view) {
    constexpr std::string_view kCheckedOut = "': checked out '";
    if (t.starts_with("Submodule path '")) {
      const std::string_view rest = t.substr(16);
      // "Submodule path 'lib': checked out 'a1b2'" becomes "lib @a1b2".
      if (const std::size_t at = rest.find(kCheckedOut); at != std::string_view::npos) {
        records.push_back(record::Text(fmt::format(
            "{} @{}", rest.substr(0, at), strip_trailing(rest.substr(at + kCheckedOut.size()), '\''))));
        return;
      }
    }
    if (t.starts_with("Submodule '")) {
      const std::string_view rest = t.substr(11);
      // The name runs up to the first quote, followed by the trimmed remainder with its leading
      // quote removed.
      if (const std::size_t quote = rest.find('\''); quote != std::string_view::npos) {
        records.push_back(record::Text(
            fmt::format("{} {}", rest.substr(0, quote), strip_leading(trim(rest.substr(quote)), '\''))));
        return;
      }
    }
    if (t.starts_with('<') || t.starts_with('>')) {
      ++commit_lines;
      // The first five commit lines are kept and the sixth becomes "<TRUNCATED>"; any later ones
      // are dropped.
      if (commit_lines <= 5) {
        records.push_back(text_record(t));
      } else if (commit_lines == 6) {
        records.push_back(record::Text("<TRUNCATED>"));
      }
      return;
    }
    records.push_back(text_record(t));
  });
  return doc(std::move(records), 1);
}

}  // namespace vantrel::plugins::vcs_git
