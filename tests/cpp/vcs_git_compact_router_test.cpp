// The git command router and its text compactors (help, grep, stash list, worktrees,
// interactive rebase todo lists). The router reads the subcommand only through the route
// table, which is fixed on first use: the routed and unrouted cases each run in a fresh copy
// of this test program with the table preset; the ordinary run starts those copies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "fork_capture.hpp"
#include "plugins/vcs/git/vcs_git_compact.hpp"

using namespace vantrel;
using namespace vantrel::plugins::vcs_git;

namespace {

// The same row shape as the other compaction tables: a label for the trace, raw input with the
// command first, and the exact expected text.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

template <typename F>
void run_cases(const std::vector<Case>& cases, F&& f) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f(c.input), c.expected);
  }
}

// In the first row, the leading pair of blank lines becomes one, and the usage line and its
// deeper-indented continuations join with single spaces. Lines indented with spaces lose the
// indent and their inner runs of spaces. The tab line stays as it is, and an unindented line only
// loses its trailing spaces. In the second row, "more words", indented like "usage:", stays on its
// own line.
TEST(GitTextCompactors, Help) {
  run_cases(
      {
          {"blank runs, usage block, indented lines",
           "\n\nusage: git [-v | --version] [-h | --help]\n           [-C <path>] [-c <name>=<value>]\n"
           "           <command> [<args>]\n\n\n   clone     Clone a repository\n\tkeep\ttabs\nplain  line  "
           "\n",
           "\nusage: git [-v | --version] [-h | --help] [-C <path>] [-c <name>=<value>] <command> "
           "[<args>]\n\n"
           "clone Clone a repository\n\tkeep\ttabs\nplain  line"},
          {"usage ends at a line of another kind", "  usage: git x\n  more words\n",
           "usage: git x\nmore words"},
      },
      compact_git_help_for_ai);
}

// In grep output, blank lines go, both echoes of the command stay, the indented match keeps its
// spaces, and the trailing newline goes. A text of only blank lines comes back unchanged.
TEST(GitTextCompactors, GrepStashListRebaseTodo) {
  run_cases(
      {
          {"the command line occurring twice keeps the second",
           "git grep foo\n\na.c:1:foo\ngit grep foo\n  b.c:2: foo\n",
           "git grep foo\na.c:1:foo\ngit grep foo\n  b.c:2: foo"},
          {"blank text", "\n  \n", "\n  \n"},
      },
      compact_git_grep_for_ai);
  // The "stash@{n}: " reference is removed, an entry with nothing after it is skipped, an unclosed
  // "stash@{x" is kept as text, and other lines are trimmed.
  run_cases(
      {
          {"references dropped, empty entries skipped",
           "git stash list\nstash@{0}: WIP on main: 1a2b3c4 fix\nstash@{1}:\nstash@{x\n  other  \n",
           "git stash list\nWIP on main: 1a2b3c4 fix\nstash@{x\nother"},
      },
      compact_git_stash_for_ai);
  // Any line may hold the command; it is trimmed and compared regardless of case. Extra arguments
  // such as -p mean it is not a stash list.
  EXPECT_TRUE(is_git_stash_list("x\n  GIT STASH LIST  \n"));
  EXPECT_FALSE(is_git_stash_list("git stash list -p\n"));
  // The count comes from the "(N commands)" of the "# Rebase" line. A header is added only for
  // more than one command, and not when the count is no number. In every row the "#" lines and
  // blank lines go.
  run_cases(
      {
          {"todo header adds the count",
           "git rebase -i HEAD~3\npick 1a2b3c4 one\npick 5d6e7f8 two\n\npick 9f8e7d6 three\n\n# Rebase "
           "1a2b3c4..5d6e7f8 "
           "onto 1a2b3c4 (3 commands)\n#\n# Commands:\n# p, pick <commit> = use commit\n",
           "git rebase -i HEAD~3\n[REBASE] 3 commits (interactive mode, help suppressed)\npick 1a2b3c4 "
           "one\npick 5d6e7f8 "
           "two\npick 9f8e7d6 three"},
          {"one command: no count line",
           "git rebase -i HEAD~1\npick 1a2b3c4 one\n# Rebase 1a..2b onto 1a (1 command)\n",
           "git rebase -i HEAD~1\npick 1a2b3c4 one"},
          {"a count that is no number", "head\npick x\n# Rebase a (many commands)\n", "head\npick x"},
      },
      compress_rebase_interactive);
  // The enhanced entry refuses to grow its input.
  EXPECT_EQ(compact_git_rebase_enhanced("git rebase -i x\npick 1 a\n# Rebase a..b onto a (2 commands)\n"),
            "git rebase -i x\npick 1 a\n# Rebase a..b onto a (2 commands)\n");
}

// When one listed path, /home/u/proj, begins every other path, it becomes $P0 behind a "[paths]"
// line. /srv/a1 and /srv/a2 share only "/srv/a", which ends inside a name, so they get no $P0.
// Column spacing is squeezed to single spaces in every row.
TEST(GitTextCompactors, Worktrees) {
  run_cases(
      {
          {"a shared prefix",
           "git worktree list\n/home/u/proj         1a2b3c4 [main]\n/home/u/proj-feature 5d6e7f8 [feature]\n"
           "/home/u/proj/wt      9f8e7d6 (detached HEAD)\n",
           "git worktree list\n[paths] $P0=/home/u/proj\n$P0 1a2b3c4 [main]\n$P0-feature 5d6e7f8 "
           "[feature]\n$P0/wt "
           "9f8e7d6 (detached HEAD)"},
          {"the prefix must end at a separator",
           "git worktree list\n/srv/a1    1a2b3c4 [a]\n/srv/a2    5d6e7f8 [b]\n",
           "git worktree list\n/srv/a1 1a2b3c4 [a]\n/srv/a2 5d6e7f8 [b]"},
          {"only the command line", "  git worktree list  \n\n", "git worktree list"},
      },
      compact_git_worktree_for_ai);
  // Fault fixed: a prefix ending inside a character is cut back before it is tested.
  EXPECT_EQ(worktree_common_prefix({"/home/u/proj\xc3\xa9-a", "/home/u/proj\xc3\xa8-b"}), "/home/u/proj");
  // Identical paths that end in a multi-byte UTF-8 character are returned whole.
  EXPECT_EQ(worktree_common_prefix({"/w/\xe2\x82\xac", "/w/\xe2\x82\xac"}), "/w/\xe2\x82\xac");
  // These two paths share the lead byte of a two-byte character and then differ. With the prefix
  // cut back before that character, the output gets no [paths] line and only its spacing changes.
  const std::string accented =
      "git worktree list\n/home/u/proj\xc3\xa9   1a2b3c4 [a]\n/home/u/proj\xc3\xa8   5d6e7f8 [b]\n";
  EXPECT_EQ(compact_git_worktree_for_ai(accented),
            "git worktree list\n/home/u/proj\xc3\xa9 1a2b3c4 [a]\n/home/u/proj\xc3\xa8 5d6e7f8 [b]");
}

// ---- routing

std::vector<RunRouteCapability> git_route() {
  // The vcs route claims commands whose first word is git or hg; the first builtin capability
  // follows it in the table.
  RunRouteCapability vcs;
  vcs.name = "vcs";
  vcs.enabled = true;
  vcs.route.command_keywords = {"git", "hg"};
  // git's hints list -c and -C. In the routed rows, "-C /w" is passed over before the subcommand
  // is looked for, so "git -C /w -- --help" reaches help, while "git -C /w --help" names no
  // subcommand and comes back unchanged.
  vcs.run_parse_hints["git"] = RunParseHints{{"-c", "-C"}, {}};
  return {vcs, builtin_run_route_capabilities()[0]};
}

// Skips unless this process was started fresh for the suite. The static makes the preset run once
// per process, and a false result means the table had already been read, since it is fixed on
// first use. do/while(0) makes the macro a single statement.
#define REQUIRE_TABLE(suite, table)                                                     \
  do {                                                                                  \
    if (!testsupport::in_fresh_process(suite)) GTEST_SKIP() << "needs a fresh process"; \
    static const bool ready = preset_route_capabilities_for_testing(table);             \
    ASSERT_TRUE(ready) << "the route table was read before it was preset";              \
  } while (0)

// An upper-case command line, which the routed and unrouted runs both treat as a help screen.
const std::string kHelp = "GIT --HELP\n\nusage: git [-v]\n           [-C <path>]\n";
const std::string kPush =
    "git push origin main\nTo /r.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push "
    "some refs\n";

// Marks both suites as fresh-process suites; in the ordinary run, REQUIRE_TABLE skips their tests.
VANTREL_FRESH_PROCESS_SUITE(GitRouterRouted);
VANTREL_FRESH_PROCESS_SUITE(GitRouterUnrouted);

// Starts a fresh copy of this program for each suite and requires it to pass; the child's stderr
// is printed on failure.
TEST(GitRouterTables, RunInFreshProcesses) {
  for (const char* suite : {"GitRouterRouted", "GitRouterUnrouted"}) {
    const auto run = testsupport::run_suite_in_fresh_process(suite, {});
    EXPECT_TRUE(testsupport::fresh_run_passed(run)) << run.stderr_text;
  }
}

// A subcommand's --help goes to that subcommand's compactor, which keeps "a   b" unsqueezed.
// Status, --version, hg and non-command text come back unchanged. The revert result is kept
// although it grows from 48 to 59 characters.
TEST(GitRouterRouted, PicksTheCompactorBySubcommand) {
  REQUIRE_TABLE("GitRouterRouted", git_route());
  run_cases(
      {
          {"help screen in any case", kHelp, "GIT --HELP\n\nusage: git [-v] [-C <path>]"},
          {"git -h", "git -h\n   a   b\n", "git -h\na b"},
          {"a subcommand's help goes to that subcommand", "git rebase --help\n   a   b\n",
           "git rebase --help\na   b"},
          {"help as the first word after the options", "git -C /w -- --help\n   a   b\n",
           "git -C /w -- --help\na b"},
          {"options alone name no subcommand", "git -C /w --help\n   a   b\n",
           "git -C /w --help\n   a   b\n"},
          {"push", kPush,
           "git push origin main\nTo /r.git\n! [rejected]        main -> main (fetch first)\n!error:failed "
           "to push some "
           "refs"},
          {"subcommand in any case", "git Rebase --continue\nApplying: fix\n",
           "git Rebase --continue\nAP:fix"},
          {"tag", "git tag\nv1\nv2\n", "git tag\nv1\nv2"},
          {"stash list", "git stash list\nstash@{0}: WIP on main: 1a2b fix\n",
           "git stash list\nWIP on main: 1a2b fix"},
          {"stash pop", "git stash pop\nOn branch main\n\tmodified:   a.rs\n",
           "git stash pop\nBR:main\nM a.rs"},
          {"blame", "git blame a\n1a2b3c4d (A 2024-01-01 10:00:00 1) x\n",
           "git blame a\n1a2b3c4d @A 2024-01-01 10:00:00 1 x"},
          {"worktree", "git worktree list\n/srv/work/a  1a2b [a]\n/srv/work/b  3c4d [b]\n",
           "git worktree list\n/srv/work/a 1a2b [a]\n/srv/work/b 3c4d [b]"},
          {"cherry-pick", "git cherry-pick x\n[main 1a2b] fix\nnoise\n",
           "git cherry-pick x\n[main 1a2b] fix"},
          {"no length comparison", "git revert x\nwith parent abc\nReverted commit x.\n",
           "git revert x\nwith parent abc\nReverted commit x (parent abc)"},
          {"unknown subcommand", "git status\nOn branch main\n", "git status\nOn branch main\n"},
          {"version", "git --version\ngit version 2.39\n", "git --version\ngit version 2.39\n"},
          {"another tool", "hg push\nTo x\n", "hg push\nTo x\n"},
          {"not a command", "pushing things\nTo x\n", "pushing things\nTo x\n"},
      },
      compact_git_other_for_ai);
}

// With only the builtin table, the router still compacts the help screen. Push, tag, a "-h" line
// with extra words, and a rebase all come back unchanged.
TEST(GitRouterUnrouted, OnlyHelpScreensAreCompacted) {
  REQUIRE_TABLE("GitRouterUnrouted", builtin_run_route_capabilities());
  EXPECT_EQ(compact_git_other_for_ai(kHelp), "GIT --HELP\n\nusage: git [-v] [-C <path>]");
  for (const std::string& text :
       {kPush, std::string("git tag\nv1\nv2\n"), std::string("git -h extra\n  a  b\n"),
        std::string("git Rebase --continue\nApplying: fix\n")}) {
    EXPECT_EQ(compact_git_other_for_ai(text), text);
  }
  // The wrappers themselves do not need the table.
  EXPECT_EQ(compact_git_push_for_ai(kPush),
            "git push origin main\nTo /r.git\n! [rejected]        main -> main (fetch first)\n!error:failed "
            "to push some "
            "refs");
}

}  // namespace
