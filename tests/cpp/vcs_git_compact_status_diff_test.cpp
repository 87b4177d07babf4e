// Git status and diff compaction: long and short status, sections, the path tree, and diffs
// cut per file, stat and name lists.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/git/git_output_parser.hpp"
#include "plugins/vcs/git/vcs_git_compact.hpp"

using namespace vantrel::plugins::vcs_git;

namespace {

// One table row: the name labels a failure through SCOPED_TRACE, the input goes to the function
// under test, and the expected text must match byte for byte, trailing line end included.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Accepts any callable that takes the input string. Each row runs under its own trace, and
// EXPECT_EQ does not stop the loop, so one run reports every failing row by name.
template <typename F>
void run_cases(const std::vector<Case>& cases, F&& f) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f(c.input), c.expected);
  }
}

// A long-format status with staged, unstaged and untracked sections, the parenthesised hints under
// each heading, the "up to date" line and a closing "no changes added" line. The first table row
// shows that only the command, the branch and one line per path survive.
const std::string kLongStatus =
    "git status\n"
    "On branch main\n"
    "Your branch is up to date with 'origin/main'.\n"
    "\n"
    "Changes to be committed:\n"
    "  (use \"git restore --staged <file>...\" to unstage)\n"
    "\tnew file:   docs/new.md\n"
    "\trenamed:    old.c -> new.c\n"
    "\n"
    "Changes not staged for commit:\n"
    "  (use \"git add <file>...\" to update what will be committed)\n"
    "\tmodified:   Makefile\n"
    "\tdeleted:    src/gone.c\n"
    "\n"
    "Untracked files:\n"
    "  (use \"git add <file>...\" to include in what will be committed)\n"
    "\tnotes\n"
    "\n"
    "no changes added to commit (use \"git add\" and/or \"git commit -a\")\n";

// Section headings set the letter for the tab-indented paths that follow: A, R, M, D, ? and I,
// with UU, UD and AU for unmerged rows. Rows that do not match, such as "something else" or
// "nothing to see", are dropped. A "deleted:" row with no path still gives "D ". In the
// short-format row, six "##" lines give four rows, and the "+" in "behind +2" is not kept.
TEST(GitStatusCompact, ParserTable) {
  run_cases(
      {
          {"long format", kLongStatus,
           "git status\nBR:main\nA docs/new.md\nR old.c -> new.c\nM Makefile\nD src/gone.c\n? notes"},
          {"unmerged paths and a stash drop",
           "git stash pop\nOn branch main\nUnmerged paths:\n  (use \"git add <file>...\" to mark "
           "resolution)\n"
           "\tboth modified:   src/a.c\n\tdeleted by them: src/b.c\n\tadded by us:     c.c\n\tsomething "
           "else\n"
           "Dropped refs/stash@{0} (1a2b3c4d)\n",
           "git stash pop\nBR:main\nUU src/a.c\nUD src/b.c\nAU c.c\nDropped refs/stash@{0} (1a2b3c4d)"},
          {"both modified in the changes section, ignored files, an empty deleted line",
           "git status --ignored\nChanges not staged for commit:\n\tboth modified: "
           "x.c\n\tdeleted:\n\tmodified: y\n"
           "Ignored files:\n\tbuild/\n\tnothing to see\n",
           "git status --ignored\nM x.c\nD \nM y\nI build/"},
          {"short format branch lines",
           "git status -sb\n## main...origin/main [ahead 1]\n## ahead 3\n## behind +2\n## ahead x\n## "
           "main\n## ...up\n",
           "git status -sb\nBR:main\nAHEAD:3\nBEHIND:2\nBR:"},
          {"untracked section lists any text, skips its nothing line",
           "git status\nUntracked files:\n\ta b c\n\tnothing added to commit\n", "git status\n? a b c"},
      },
      [](const std::string& in) { return process_parser(GitStatusParser{}, in); });
}

TEST(GitStatusCompact, ShortFormatKeepsEveryPath) {
  // Fault fixed: top-level files without a separator or a known ending used to vanish.
  run_cases(
      {
          {"porcelain codes of one and two characters",
           "git status --short\n M src/a.rs\nM  main.c\n?? Makefile\nA  lib/x.txt\nMM README\nR  a -> b\n",
           "git status --short\nM src/a.rs\nM main.c\n? Makefile\nA lib/x.txt\nM README\nR a -> b"},
          {"prose lines are not status rows", "git status -s\nHEAD detached at 1a2b3c4\nYour branch\nx  y\n",
           "git status -s\nHEAD detached at 1a2b3c4\nYour branch\nx  y\n"},
      },
      compact_git_status_for_ai);
  // The reset parser keeps the path test: a top-level file there stays a raw line.
  EXPECT_EQ(
      process_parser(GitResetParser{}, "git reset\nUnstaged changes after reset:\nM  Makefile\nM  src/a.c\n"),
      "git reset\nM  Makefile\nM src/a.c");
}

// Under compact_git_status_for_ai the path tree replaces the whole output only when there are four
// or more paths under one shared top directory. The command and branch lines are then gone, and
// the tree keeps its trailing line end.
TEST(GitStatusCompact, TreeOnlyForFourPathsUnderOneDirectory) {
  // Four paths under src: three files plus one in src/sub, mixing M and D.
  const std::string four =
      "git status\nOn branch main\nChanges not staged for commit:\n\tmodified:   src/a.c\n\tmodified:   "
      "src/b.c\n"
      "\tmodified:   src/sub/c.c\n\tdeleted:    src/d.c\n";
  // The subdirectory is drawn before the files beside it. Each leaf carries its status letter
  // before the base name, and the last child gets the corner piece.
  EXPECT_EQ(compact_git_status_for_ai(four),
            "\u2514\u2500 src\n   \u251c\u2500 sub\n   \u2502  \u2514\u2500 M c.c\n   \u251c\u2500 M a.c\n"
            "   \u251c\u2500 M b.c\n   \u2514\u2500 D d.c\n");
  // Three paths are below the tree threshold, so the flat list with BR:main is returned.
  const std::string three =
      "git status\nOn branch main\n\tmodified:   src/a.c\n\tmodified:   src/b.c\n\tmodified:   src/c.c\n";
  EXPECT_EQ(compact_git_status_for_ai(three), "git status\nBR:main\nM src/a.c\nM src/b.c\nM src/c.c");
  // Four paths split across src and lib share no top directory, so no tree is drawn.
  const std::string two_tops =
      "git status\n\tmodified:   src/a.c\n\tmodified:   src/b.c\n\tmodified:   lib/c.c\n\tmodified:   "
      "lib/d.c\n";
  EXPECT_EQ(compact_git_status_for_ai(two_tops), "git status\nM src/a.c\nM src/b.c\nM lib/c.c\nM lib/d.c");
  // A branch name with "/" is a path line of its own and breaks the shared directory.
  const std::string branch =
      "git status\nOn branch feature/x\n\tmodified:   src/a.c\n\tmodified:   src/b.c\n\tmodified:   src/c.c\n"
      "\tmodified:   src/d.c\n";
  // With "feature/x" counted as a path, the paths no longer share one top directory, and the
  // output stays flat with the branch line first.
  EXPECT_TRUE(compact_git_status_for_ai(branch).starts_with("git status\nBR:feature/x\nM src/a.c\n"));
}

// Builds a one-file git patch: a diff header, an index line, the ---/+++ markers, one hunk header
// and then body_lines added lines numbered from 0. The hunk header always claims 200 new lines,
// whatever body_lines is.
std::string patch(const char* file, int body_lines) {
  std::string s = std::string("diff --git a/") + file + " b/" + file + "\nindex 1..2 100644\n--- a/" + file +
                  "\n+++ b/" + file + "\n@@ -1,1 +1,200 @@\n";
  for (int i = 0; i < body_lines; ++i) s += fmt::format("+line {}\n", i);
  return s;
}

TEST(GitDiffCompact, ParserTable) {
  run_cases(
      {
          {"content lines stay as written",
           "git diff\ndiff --git a/src/a.c b/src/a.c\nindex 1..2 100644\n--- a/src/a.c\n+++ b/src/a.c\n@@ "
           "-1,2 +1,2 @@\n"
           " int a;\n-int b;\n+int c;\nBinary files a/x.png and b/x.png differ\n",
           "git diff\nDIFF://src/a.c\n@@ -1,2 +1,2 @@\n int a;\n-int b;\n+int c;\nBinary files a/x.png and "
           "b/x.png differ"},
          {"a header without b/ records nothing", "git diff\ndiff --git x y\n+a\n", "git diff\n+a"},
          {"stat",
           "git diff --stat\n src/a.c | 3 ++-\n README  | 1 -\n 2 files changed, 2 insertions(+), 2 "
           "deletions(-)\n",
           "git diff --stat\nsrc/a.c | 3 ++-\nREADME  | 1 -\n2 files, 2 ins, 2 del"},
          {"name-status", "git diff --name-status\nM\tsrc/a.c\nR100\told.c\tnew.c\nC75\ta.c\tb.c\nA\tb.c\n",
           "git diff --name-status\nM src/a.c\nR old.c -> new.c\nC75\ta.c\tb.c\nA b.c"},
          {"a blank first line: no name-list mode", "\ngit diff --name-only\nsrc/a.c\n",
           "git diff --name-only\nsrc/a.c"},
      },
      compact_git_diff_for_ai);
}

// Each file may print a fixed number of counted lines. Past that, one <TRUNCATED> marker is
// written and the rest of that file is skipped up to the next diff header.
TEST(GitDiffCompact, LongFilesAreCutAndCountingRestarts) {
  const std::string out = compact_git_diff_for_ai("git diff\n" + patch("a.c", 150) + patch("b.c", 3));
  // "---" and "+++" count: the hunk header and 97 body lines are printed.
  EXPECT_NE(out.find("\n+line 96\n<TRUNCATED>\nDIFF://b.c\n"), std::string::npos) << out;
  // No line past the cut of a.c appears anywhere in the output.
  EXPECT_EQ(out.find("+line 97\n"), std::string::npos);
  // b.c has only three body lines and is printed whole, because the count starts again at its own
  // header.
  EXPECT_TRUE(out.ends_with("DIFF://b.c\n@@ -1,1 +1,200 @@\n+line 0\n+line 1\n+line 2"));
  // The marker also ends the output when the cut file is the last one.
  EXPECT_TRUE(compact_git_diff_for_ai("git diff\n" + patch("a.c", 150)).ends_with("+line 96\n<TRUNCATED>"));
}

// With --name-only, four names under src are redrawn as the same tree used for status: the command
// line is dropped and the trailing line end kept.
TEST(GitDiffCompact, NameListsBecomeATree) {
  EXPECT_EQ(compact_git_diff_for_ai("git diff --name-only\nsrc/a.c\nsrc/b.c\nsrc/c/d.c\nsrc/e.c\n"),
            "\u2514\u2500 src\n   \u251c\u2500 c\n   \u2502  \u2514\u2500 d.c\n   \u251c\u2500 a.c\n"
            "   \u251c\u2500 b.c\n   \u2514\u2500 e.c\n");
  // Plain diffs are never redrawn.
  const std::string plain = "git diff\nsrc/a.c\nsrc/b.c\nsrc/c.c\nsrc/e.c\n";
  // Without --name-only the same four names stay as plain lines, and only the trailing line end is
  // removed.
  EXPECT_EQ(compact_git_diff_for_ai(plain), "git diff\nsrc/a.c\nsrc/b.c\nsrc/c.c\nsrc/e.c");
}

}  // namespace
