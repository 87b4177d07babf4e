// Git transfer, branch, tag and removal parsers and the history-rewriting and working-tree
// parsers: one table of cases per parser, run through the git driver.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/git/git_output_parser.hpp"

using namespace vantrel::plugins::vcs_git;

namespace {

// Each case is an input and its expected text. The input itself serves as the trace label, so no
// name field is needed.
struct Case {
  std::string input;
  std::string expected;
};

// process_parser runs the given parser over the whole text, and the comparison is with the joined
// result.
void run_cases(const VcsParser& parser, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(process_parser(parser, c.input), c.expected);
  }
}

// Command words match without regard to case ("GIT FETCH"). Only the first "From" line is kept,
// "[new branch]" lines and remote progress go, and ref lines lose their leading blanks. "fatal: x"
// becomes "!fatal:x", dropping the blank after the colon.
TEST(GitTransferParsers, Fetch) {
  run_cases(GitFetchParser{},
            {
                {"git fetch\nremote: Counting objects: 5, done.\nFrom host:org/repo\n   1a2b3c4..5d6e7f8  "
                 "main       -> "
                 "origin/main\n * [new branch]      dev        -> origin/dev\nFrom other\n",
                 "git fetch\nFrom host:org/repo\n1a2b3c4..5d6e7f8  main       -> origin/main"},
                {"GIT FETCH --all\n + 1a2b3c4...5d6e7f8 main -> origin/main  (forced update)\n",
                 "GIT FETCH --all\n+ 1a2b3c4...5d6e7f8 main -> origin/main  (forced update)"},
                {"git fetch origin\nfatal: couldn't find remote ref nosuch\n",
                 "git fetch origin\n!fatal:couldn't find remote ref nosuch"},
            });
}

TEST(GitTransferParsers, PushKeepsRejectionsAndErrors) {
  // Fault fixed: the "!" ref lines and the error lines used to be dropped, so a rejected push
  // compacted to its "To" line and read as a success.
  run_cases(GitPushParser{},
            {
                {"git push origin main\nTo /tmp/remote.git\n ! [rejected]        main -> main (fetch first)\n"
                 "error: failed to push some refs to '/tmp/remote.git'\nhint: Updates were rejected because "
                 "the remote "
                 "contains work that you do not\n",
                 "git push origin main\nTo /tmp/remote.git\n! [rejected]        main -> main (fetch first)\n"
                 "!error:failed to push some refs to '/tmp/remote.git'"},
                {"git push\nTo gh:o/r\n ! [remote rejected] main -> main (pre-receive hook declined)\n",
                 "git push\nTo gh:o/r\n! [remote rejected] main -> main (pre-receive hook declined)"},
                {"git push\nEnumerating objects: 5, done.\nWriting objects: 100% (3/3)\nTotal 3 (delta "
                 "0)\nTo gh:o/r\n"
                 "   1a2b3c4..5d6e7f8  main -> main\nTo gh:o/other\nTo gh:x 1a..2b a -> b\n",
                 "git push\nTo gh:o/r\n1a2b3c4..5d6e7f8  main -> main\nTo gh:x 1a..2b a -> b"},
                {"git push\nWriting objects: 100% (3/3)\nEverything up-to-date\n",
                 "git push\nWriting objects: 100% (3/3)\nEverything up-to-date\n"},
                {"git push\nfatal: The current branch dev has no upstream branch.\n",
                 "git push\n!fatal:The current branch dev has no upstream branch."},
            });
}

TEST(GitTransferParsers, PullRemoteBranchTagRmClean) {
  // Remote progress such as "Counting objects" goes, but "remote: Enumerating" stays. The
  // "Updating hash..hash" line is dropped while "Updating files" stays, and diffstat lines lose
  // their leading blank.
  run_cases(
      GitPullParser{},
      {{"git pull\nremote: Enumerating objects: 5, done.\nremote: Counting objects: 100% (5/5)\nUnpacking "
        "objects: "
        "100% (3/3), done.\nUpdating 1a2b3c4..5d6e7f8\nUpdating files: 100% (3/3), done.\nFast-forward\n"
        " a.c | 1 +\nAlready up to date.\n",
        "git pull\nremote: Enumerating objects: 5, done.\nUnpacking objects: 100% (3/3), done.\nUpdating "
        "files: "
        "100% (3/3), done.\nFast-forward\na.c | 1 +\nAlready up to date."}});
  // Fetch and push lines for the same remote and address merge into "(fetch/push)", blanks and
  // tabs collapse and the duplicate push line goes. Plain names stay as they are, and a line
  // without an address is kept.
  run_cases(
      GitRemoteParser{},
      {{"git remote -v\norigin\tgit@host:o/r.git (fetch)\norigin\tgit@host:o/r.git (push)\nup  https://x/y  "
        "(fetch)\nup https://x/y (push)\nup https://x/y (push)\n",
        "git remote -v\norigin git@host:o/r.git (fetch/push)\nup https://x/y (fetch/push)"},
       {"git remote\norigin\nupstream\n", "git remote\norigin\nupstream"},
       {"git remote -v\nlonely (fetch)\n", "git remote -v\nlonely (fetch)"}});
  run_cases(GitBranchParser{},
            {{"git branch -vv\n* main    1a2b3c4 [origin/main] fix\n  dev     5d6e7f8   wip\nhint: x\n",
              "git branch -vv\n* main 1a2b3c4 [origin/main] fix\ndev 5d6e7f8 wip"}});
  // With 500 tags every line is kept, so the tag parser applies no line limit up to that size.
  std::string tags = "git tag\n";
  std::string tags_out = "git tag";
  for (int i = 0; i < 500; ++i) {
    tags += fmt::format("v{}\n", i);
    tags_out += fmt::format("\nv{}", i);
  }
  run_cases(GitTagParser{}, {{tags, tags_out}});
  // "rm 'x'" and "remove 'x'" both become "D x" and a repeated path appears once. The "deleted:"
  // and hint lines go, and empty quotes give "D " with a trailing blank.
  run_cases(
      GitRmParser{},
      {{"git rm -r dir\nrm 'dir/a'\nrm 'dir/a'\nremove 'dir/b'\ndeleted: dir/a\nrm ''\nhint: x\nother\n",
        "git rm -r dir\nD dir/a\nD dir/b\nD \nother"}});
  // "Would remove" becomes "?" and "Removing" becomes "D", the dry-run note goes and other lines
  // stay.
  run_cases(GitCleanParser{},
            {{"git clean -n\nWould remove build/\nRemoving  out.o\nDry run complete.\nskipped x\n",
              "git clean -n\n? build/\nD out.o\nskipped x"}});
}

// Noise prefixes match only at the start of the line and with their exact case, so " Total 3" and
// "total 3" are kept. "remote:" noise is limited to counting, compressing and total lines.
TEST(GitTransferParsers, TransferNoise) {
  for (const char* noisy :
       {"Counting objects: 1", "Compressing objects: 1", "Receiving objects: 1", "Resolving deltas: 1",
        "Writing objects: 1", "Total 3", "remote: Counting x", "remote: Compressing x", "remote: Total 3"}) {
    EXPECT_TRUE(is_git_transfer_noise(noisy)) << noisy;
  }
  for (const char* kept : {"remote: Enumerating objects: 5", "Unpacking objects: 1", "total 3", " Total 3"}) {
    EXPECT_FALSE(is_git_transfer_noise(kept)) << kept;
  }
}

TEST(GitHistoryParsers, MergeRebaseCherryPick) {
  // A conflict reduces to "!CONFLICT:path", error lines are marked and hints dropped. Both merge
  // cases collapse blanks, and the fast-forward stat line loses its leading blank.
  run_cases(GitMergeParser{}, {{"git merge dev\nAuto-merging    src/a.c\nCONFLICT (content): Merge conflict "
                                "in src/a.c\nAutomatic merge "
                                "failed; fix conflicts and then commit the result.\nhint: x\nerror: y\n",
                                "git merge dev\nAuto-merging src/a.c\n!CONFLICT:src/a.c\nAutomatic merge "
                                "failed; fix conflicts and then "
                                "commit the result.\n!error:y"},
                               {"git merge dev\nUpdating 1a..2b\nFast-forward\n a.c | 1 +\n",
                                "git merge dev\nUpdating 1a..2b\nFast-forward\na.c | 1 +"}});
  // Comment lines go, "Applying:" becomes "AP:" and the success line becomes "OK:rebase".
  run_cases(GitRebaseParser{}, {{"git rebase main\n# comment\nFirst, rewinding head to replay your work on "
                                 "top of it...\nApplying: fix "
                                 "parser\nSuccessfully rebased and updated refs/heads/main.\nCONFLICT "
                                 "(content): Merge conflict in a.c\n",
                                 "git rebase main\nFirst, rewinding head to replay your work on top of "
                                 "it...\nAP:fix parser\nOK:rebase\n"
                                 "!CONFLICT:a.c"}});
  // Only the first "From" line stays. The date, the change summary and trailing advice go, while
  // "On branch" is kept.
  run_cases(GitCherryPickParser{}, {{"git cherry-pick 1a2b\nFrom host:r\nFrom other\n[main 1a2b3c4] fix "
                                     "parser\n Date: Mon Jan 1 10:00:00 2024 "
                                     "+0000\n 1 file changed, 2 insertions(+)\nAuto-merging    "
                                     "src/a.c\nerror: could not apply 1a2b\nOn branch "
                                     "main\nadvice text\n",
                                     "git cherry-pick 1a2b\nFrom host:r\n[main 1a2b3c4] fix "
                                     "parser\nAuto-merging src/a.c\n!error:could not apply "
                                     "1a2b\nOn branch main"}});
}

TEST(GitHistoryParsers, Revert) {
  // The trailing colons after the hash go. The date from the "originally committed" line is folded
  // into the next Reverted line as "was 20240102", along with the "with parent" hash, and that
  // line also stays in place. The second Reverted line gets neither. The change summary becomes "1
  // file, 1 del", and here the conflict line stays unmarked.
  run_cases(
      GitRevertParser{},
      {{"git revert 1a2b3c4\nReverting commit 1a2b3c4::\nThis reverts commit 1a2b3c4.\nwhich was originally "
        "committed on 2024-01-02\nReverted commit 1a2b3c4.\nsee with parent 9f8e7d6 here\nReverted commit "
        "5d6e.\n"
        " 1 file changed, 1 deletion(-)\n a.c | 1 -\nCONFLICT (content): Merge conflict in a.c\nfatal: bad\n",
        "git revert 1a2b3c4\nReverting commit 1a2b3c4\nReverted commit 1a2b3c4 (was 20240102; parent "
        "9f8e7d6)\n"
        "see with parent 9f8e7d6 here\nReverted commit 5d6e\n1 file, 1 del\na.c | 1 -\nCONFLICT (content): "
        "Merge "
        "conflict in a.c\n!fatal:bad"},
       {"git revert x\nwith parent abc\nReverted commit x.\n",
        "git revert x\nwith parent abc\nReverted commit x (parent abc)"}});
}

TEST(GitWorkingTreeParsers, ResetRestoreSwitchCheckout) {
  // The "Unstaged changes" heading goes and the status letter keeps one blank. A quoted commit
  // hash becomes "CH:" plus its first 10 characters.
  run_cases(
      GitResetParser{},
      {{"git reset HEAD~1\nUnstaged changes after reset:\nM  src/a.c\nHEAD is now at 1a2b3c4 fix\nCommit "
        "'0123456789abcdef' x\nGit reset --hard\n",
        "git reset HEAD~1\nM src/a.c\nHEAD is now at 1a2b3c4 fix\nCH:0123456789\nGit reset --hard"}});
  // The "Restored path:" and "Discarded changes in" labels shorten and the blanks after them
  // collapse.
  run_cases(GitRestoreParser{}, {{"git restore a\nRestored path:  a.c\nDiscarded changes in   b.c\nother\n",
                                  "git restore a\nRestored: a.c\nDiscarded: b.c\nother"}});
  // Shared by the switch and checkout cases. A new branch gets "*" and the previous head becomes
  // "prev@hash". The switch parser keeps the hint line while the checkout parser drops it.
  const std::string switching =
      "Switched to branch 'main'\nSwitched to a new branch 'feat'\nPrevious HEAD position was 1a2b3c4 fix "
      "parser\n"
      "Your branch is up to date with 'origin/main'.\nhint: advice\n";
  run_cases(GitSwitchParser{},
            {{"git switch main\n" + switching,
              "git switch main\nBR:main\nBR:*feat\nBR:prev@1a2b3c4\nYour branch is up to date with "
              "'origin/main'.\nhint: advice"}});
  run_cases(GitCheckoutParser{},
            {{"Git Checkout main\n" + switching,
              "Git Checkout main\nBR:main\nBR:*feat\nBR:prev@1a2b3c4\nYour branch is up to date "
              "with 'origin/main'."}});
}

TEST(GitWorkingTreeParsers, Bisect) {
  // "We are now on branch" becomes "BR:main". A bisecting line whose step count is not numeric
  // stays unchanged.
  run_cases(
      GitBisectParser{},
      {{"git bisect start\nBisecting: 675 revisions left to test after this (roughly 10 steps)\n[1a2b3c4] "
        "fix\n"
        "Bisecting: a merge base must be tested\nWe are now on branch 'main'\nBisecting: 3 left (roughly x "
        "steps)\n",
        "git bisect start\nBisecting: 675 left (~10)\n[1a2b3c4] fix\nBisecting: a merge base must be tested\n"
        "BR:main\nBisecting: 3 left (roughly x steps)"}});
  // A leading "+" is dropped from both counts, and a line without "roughly" is left as it is.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Bisecting: 675 revisions left to test after this (roughly 10 steps)", "Bisecting: 675 left (~10)"},
      {"Bisecting: +5 revisions (roughly +2 steps)", "Bisecting: 5 left (~2)"},
      {"Bisecting: 5 revisions left", "Bisecting: 5 revisions left"},
      // A count past 64 bits is no number: the next numeric word counts instead.
      {"Bisecting: 99999999999999999999 left (roughly 3 steps)", "Bisecting: 3 left (~3)"},
  };
  for (const auto& [in, out] : lines) EXPECT_EQ(compact_bisecting_line(in), out) << in;
}

TEST(GitWorkingTreeParsers, StashAndSubmodule) {
  // Output is regrouped: the saved-state line and its stat first, then the branch and status
  // entries, and the "Dropped" line last. "modified:" becomes "M" and the change summary becomes
  // "1 file, 1 ins, 1 del".
  run_cases(GitStashParser{},
            {{"git stash pop\nOn branch main\nChanges not staged for commit:\n\tmodified:   src/a.c\n\n"
              "Dropped refs/stash@{0} (0123456789abcdef)\nSaved working directory and index state WIP on "
              "main: 1a2b fix\n"
              " a.c | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n",
              "git stash pop\nSaved working directory and index state WIP on main: 1a2b fix\na.c | 2 +-\n1 "
              "file, 1 ins, "
              "1 del\nBR:main\nM src/a.c\nDropped refs/stash@{0} (0123456789abcdef)"},
             // Error and conflict lines stay, ahead of the status group.
             {"git stash pop\nAuto-merging a.c\nCONFLICT (content): Merge conflict in a.c\nOn branch main\n"
              "Unmerged paths:\n\tboth modified:   a.c\nThe stash entry is kept in case you need it again.\n",
              "git stash pop\n!CONFLICT:a.c\nBR:main\nUU a.c"},
             {"git stash apply\nerror: Your local changes would be overwritten by merge:\n\ta.c\nAborting\n",
              "git stash apply\n!error:Your local changes would be overwritten by merge:"}});
  // Nine commit lines are built so that the summary exceeds what the parser keeps: five stay, then
  // "<TRUNCATED>".
  std::string summary = "git submodule summary\n* lib 1a2b...3c4d (9):\n";
  for (int i = 0; i < 9; ++i) summary += fmt::format("  > commit {}\n", i);
  // The "Submodule" prefix and the name's quotes go, leaving two blanks before the URL. "checked
  // out 'hash'" becomes "name @hash", and lines matching neither form are kept.
  run_cases(
      GitSubmoduleParser{},
      {{"git submodule update --init\nSubmodule 'lib' (https://x/lib) registered for path 'lib'\nCloning "
        "into "
        "'/w/lib'...\nSubmodule path 'lib': checked out '0123456789abcdef''\nSubmodule path 'x' other\n",
        "git submodule update --init\nlib  (https://x/lib) registered for path 'lib'\nCloning into "
        "'/w/lib'...\n"
        "lib @0123456789abcdef\nSubmodule path 'x' other"},
       {summary,
        "git submodule summary\n* lib 1a2b...3c4d (9):\n> commit 0\n> commit 1\n> commit 2\n> commit 3\n> "
        "commit 4\n"
        "<TRUNCATED>"}});
}

}  // namespace
