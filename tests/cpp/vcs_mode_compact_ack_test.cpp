// Acknowledgement-line compaction of the version-control plugin's compact mode: one golden
// table per rule table, the echoed-command rule with and without route aliases, and the rows
// that need room for both their prefix and their suffix.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/vcs/core_logic.hpp"
#include "vcs_probe_support.hpp"

using vantrel::plugins::vcs_plugin::compact_common_vcs_ack_line;
using vantrel::plugins::vcs_plugin::prefer_shorter_line;

namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

// Each row's input goes through compact_common_vcs_ack_line on its own; EXPECT_EQ lets the
// remaining rows still run after a mismatch, and the quoted input in the message names the failing
// row.
void expect_all(const Cases& cases) {
  for (const auto& [in, want] : cases) EXPECT_EQ(compact_common_vcs_ack_line(in), want) << "line: \"" << in << "\"";
}

}  // namespace

// prefer_shorter_line returns the shorter of its two arguments, and on a tie it returns the first
// one.
TEST(VcsAckLine, PreferShorterLineKeepsEqualLengths) {
  EXPECT_EQ(prefer_shorter_line("abcd", "abc"), "abc");
  // Equal lengths: the first argument wins even though the texts differ.
  EXPECT_EQ(prefer_shorter_line("abc", "xyz"), "abc");
  EXPECT_EQ(prefer_shorter_line("abc", "abcd"), "abc");
}

// A line that starts with a version-control tool word counts as an echoed command and stays byte
// for byte, leading blanks included. The cvs rows show the exception: "checkout:" ends with a
// colon, so the line is the tool's message. The tool word goes, the rest is lower-cased, and the
// backquote-and-quote pair around a name is removed.
TEST(VcsAckLine, EchoedCommandsStay) {
  expect_all({
      {"git grep TODO", "git grep TODO"},
      {"svn commit -m 'Merging r3 through r9'", "svn commit -m 'Merging r3 through r9'"},
      {"  hg pull --update", "  hg pull --update"},
      // The tool's own message: the second word ends with ":".
      {"cvs checkout: Updating src", "updating src"},
      {"cvs tag: Tagging `src'", "tagging src"},
  });
}

// Each long option that has a short form is rewritten wherever it appears, including repeats such
// as the two --title flags. The short form depends on the tool: glab maps --target-branch to -b,
// while gh uses -b for --body. An option with no short form, such as --web, stays. For az, the
// delete verb also shortens to del and --yes becomes -y.
TEST(VcsAckLine, CreateCommandsOfHostingTools) {
  // Without a route alias naming them, hosting-tool words are no version-control tools.
  expect_all({
      {"gh pr create --title Fix --body Text", "gh pr create -t Fix -b Text"},
      {"gh pr create --web", "gh pr create --web"},
      {"gh issue create --title A --body B --title C", "gh issue create -t A -b B -t C"},
      {"glab mr create --title T --description D --target-branch main", "glab mr create -t T -d D -b main"},
      {"glab issue create --title T --description D", "glab issue create -t T -d D"},
      {"bitbucket pr create --title T --description D", "bitbucket pr create -t T -d D"},
      {"az repos create --name r --project p --source-control git", "az repos create -n r -p p -s git"},
      {"az repos delete --id 1 --project p --yes", "az repos del --id 1 -p p -y"},
  });
}

TEST(VcsAckLine, LabelledLines) {
  // The label is shortened and lower-cased. Whether a space follows the colon differs by label:
  // "amend: fix parser" keeps it and "labels:bug" drops it. Boolean values become single letters,
  // so true gives y and false gives n.
  expect_all({
      {"Amending patch for: fix parser", "amend: fix parser"},
      {"Old message: a", "old: a"},
      {"New message: b", "new: b"},
      {"Modified files: a.c", "M a.c"},
      {"issue #12 opened", "i#12 opened"},
      {"Labels: bug", "labels:bug"},
      {"Assignees: kim", "asg:kim"},
      {"Author: kim", "au:kim"},
      {"State: open", "st:open"},
      {"Description: x", "desc:x"},
      {"Files: 3", "files:3"},
      {"Public: true", "public:y"},
      {"Public: false", "public:n"},
      {"Created: today", "created:today"},
      {"URL: https://x", "url https://x"},
      {"Source: main", "src main"},
  });
}

TEST(VcsAckLine, ReflogLines) {
  // The HEAD@{n}: prefix is kept and only the part after it is rewritten. For example, "checkout:
  // moving from main to dev" becomes "co main->dev", and the merge commit reduces to its source
  // and target branch.
  expect_all({
      {"HEAD@{2}: checkout: moving from main to dev", "HEAD@{2}: co main->dev"},
      {"HEAD@{0}: commit (merge): Merge branch 'feat' into main", "HEAD@{0}: merge feat->main"},
      {"HEAD@{1}: commit: Fix bug", "HEAD@{1}: c Fix bug"},
      // No form fits: later tables, none of which applies.
      {"HEAD@{3}: reset: moving to HEAD~1", "HEAD@{3}: reset: moving to HEAD~1"},
  });
}

TEST(VcsAckLine, DecoratedStatusLines) {
  // These rows apply only when the line starts with a mark (a check, "!", "-" or a bullet). The
  // mark and the verb phrase fold into one tag such as pr+ or repo-. A marked line whose text
  // matches no known phrase comes back unchanged.
  expect_all({
      {"\u2713 Created pull request #12", "pr+ #12"},
      // Without a leading mark the line is left to the later tables.
      {"Created pull request #12", "Created pull request #12"},
      {"! Labeled as bug", "label bug"},
      {"\u2713 Merged pull request #3", "merged #3"},
      {"\u2713 Deleted branch feat", "del-branch feat"},
      {"- Created issue #5", "issue+ #5"},
      {"\u2713 Created merge request !7", "mr+ !7"},
      {"\u2713 Repository created: r", "repo+ r"},
      {"\u2713 Repository deleted: r", "repo- r"},
      {"\u2022 Created PR 9", "pr+ 9"},
      {"\u2713 Something else", "\u2713 Something else"},
  });
}

TEST(VcsAckLine, StatusTransferAndHistoryLines) {
  // Rows whose expected result is empty, such as "Updating '.':" and "Transmitting file data
  // ...done", show that the whole line is dropped rather than shortened. Dated history rows lose
  // only the seconds, or the time, and keep the author and file. "x = 1" shows that blanks around
  // "=" are removed.
  expect_all({
      {"repo status", "repo st"},
      {" - Modified: a.c", "M a.c"},
      {" - Added: b.c", "A b.c"},
      {"project platform/build/ branch main (clean)", "p platform/build@main c"},
      {"project tools/ branch dev (x) (dirty)", "p tools@dev (x) d"},
      {"project tools/ branch dev (busy)", "project tools/ branch dev (busy)"},
      {"kim 2024/01/15 10:30:45 edit 'fix typo'", "kim 2024/01/15 10:30 edit 'fix typo'"},
      {"Sync completed.", "sync done"},
      {"//depot/a.c#3 - updated", "U //depot/a.c#3"},
      {"//depot/a.c#3 - added", "A //depot/a.c#3"},
      {"//depot/a.c - resolved using 'theirs'", "resolved(theirs) //depot/a.c"},
      {"//depot/a.c#3 - reverted", "R //depot/a.c#3"},
      {"//depot/a.c#3 - opened for edit", "E //depot/a.c#3"},
      {"//depot/a.c#1 - added for add", "A //depot/a.c#1"},
      {"//depot/a.c#1 - deleted for delete", "D //depot/a.c#1"},
      {"//depot/a.c#1 - skipped (binary)", "skip(binary) //depot/a.c#1"},
      {"//depot/b.c#1 - moved from //depot/a.c#3", "mv //depot/a.c#3 -> //depot/b.c#1"},
      {"Tag v1 marked on 5", "tag v1 on 5"},
      {"Password updated.", "passwd updated"},
      {"cvs checkout: warning x", "checkout: warning x"},
      {"cvs edit: `a.c' is already marked as being edited by kim", "a.c edited by kim"},
      {"You have no outstanding edits to a.c", "no edits: a.c"},
      {"M 2024-01-15 10:30 +0000 kim a.c", "M 2024-01-15 +0000 kim a.c"},
      {"Checking in a.c;", "checkin a.c;"},
      {"initial version", "init"},
      {"Merging from: trunk", "from: trunk"},
      {"All changes applied successfully.", "merged ok"},
      {"Branched 12 revisions.", "branched 12 revs"},
      {" reverted a.c", "R a.c"},
      {"Committing to: /srv/trunk/", "to: /srv/trunk/"},
      {"modified a.c", "M a.c"},
      {"Committed revision 5.", "r5"},
      {"Pulled 3 revisions.", "pulled 3 revs"},
      {"Total 4 revisions in branch", "total 4 revs"},
      {"Stash changes:", "stash:"},
      {"These commits are missing from main", "missing from main"},
      {"Undo successful: 3 files", "undo: 3 files"},
      {"Pulling from https://x/repo..", "pull https://x/repo"},
      {"Merging differences between repository URLs", "repo-merge"},
      {"Merging r3 through r9 into '.':", "merge r3..r9 into '.':"},
      {"Merging feature into main", "merge feature into main"},
      {"2 files updated, 1 files merged", "2 updated,1 merged"},
      {"Sync with https://x.", "sync https://x"},
      {"Pull: 3 commits, 5 files", "Pull: 3c,5f"},
      {"Push: 1 commits, 1 file", "Push: 1c,1f"},
      {"... #3 change 1234 edit on 2024/01/15 by kim@ws (text)", "#3 ch1234 edit on 2024/01/15 kim@ws (text)"},
      {"Done.", "done"},
      {"x = 1", "x=1"},
      {"removed: a.c", "rm a.c"},
      {"copying a.c to b.c", "cp a.c -> b.c"},
      {"moving a.c to b.c", "mv a.c -> b.c"},
      {"archive created: /tmp/x.tar", "archive: /tmp/x.tar"},
      {"verified 12 changesets", "verified 12 csets"},
      {"checking changesets", "check changesets"},
      {"crosschecking files in changesets and manifests", "crosscheck files in changesets and manifests"},
      {"42:8f3a2b1c (draft)", "42:8f3a2b1c d"},
      {"42:8f3a2b1c (public)", "42:8f3a2b1c p"},
      {"Components: 3 revisions, 2 files", "Components:3 revs,2 files"},
      {"transplanting 8f3a2b1c", "xplant 8f3a2b1c"},
      {"transplanted 2 revisions", "transplanted 2 revs"},
      {"property 'svn:ignore' set on 'src'", "prop svn:ignore set src"},
      {"cloning from https://x", "clone: https://x"},
      {"requesting all changes", "requesting changes"},
      {"adding changesets", "adding csets"},
      {"destination directory: repo", "dest: repo"},
      {"pulling from https://x", "pull: https://x"},
      {"no changes found", "no changes"},
      {"searching for changes", "searching changes"},
      {"added 2 changesets", "added 2 changesets"},
      {"pushing to https://x", "push: https://x"},
      {"pushed 3", "pushed 3"},
      {"updating to changeset 5", "update: 5"},
      {"working directory now at 8f3a", "wd: 8f3a"},
      {"committing files:", "commit files:"},
      {"committed changeset 5:8f3a", "committed: 5:8f3a"},
      {"merging with 8f3a", "merge 8f3a"},
      {"rollback completed", "rollback done"},
      {"backing out changeset 5", "backout: 5"},
      {"Merge completed", "merge"},
      {"backed out changeset 5", "backed-out: 5"},
      {"shelved as default", "shelved:default"},
      {"tag 'v1' created", "tag:v1 created"},
      {"tag 'v1'", "tag:v1"},
      {"tag ' '", "tag ' '"},
      {"Export complete.", "export done"},
      {"Cleanup completed.", "cleanup done"},
      {"Updating '.':", ""},
      {"Updating \".\":", ""},
      {"Switched to new URL: https://x", "switched"},
      {"Relocated 'wc' to new URL https://x", "relocated: wc"},
      {"-- Non-conflicting: a.c", "ok: a.c"},
      {"Importing into trunk", "import: trunk"},
      {"Importing a.c", "I a.c"},
      {"Sending        src/a.c", "M src/a.c"},
      {"Adding  b.c", "A b.c"},
      {"Deleting c.c", "D c.c"},
      {"Transmitting file data ...done", ""},
      {"Merge made by the 'ort' strategy.", "merge: ort"},
      {"Auto-merging a.c", "auto:a.c"},
      {"* main @ 8f3a", "*main@8f3a"},
  });
}

TEST(VcsAckLine, WidthsCountCharacters) {
  // The dated and the history rows measure their words in characters, not bytes.
  expect_all({
      {"kim 2024/01/1\u00e9 10:30:45 edit 'x'", "kim 2024/01/1\u00e9 10:30 edit 'x'"},
      {"\u00e9 2024-01-15 10:30 +0000 kim a.c", "\u00e9 2024-01-15 +0000 kim a.c"},
      {"kim 2024/01/15 10:30:45\u00e9 edit 'x'", "kim 2024/01/15 10:30:45\u00e9 edit 'x'"},
  });
}

TEST(VcsAckLine, IndentedLines) {
  // A plain indented note loses its leading blanks. A "key: value" line and a line starting with
  // "-" keep their indentation, and an empty line stays empty.
  expect_all({
      {"   indented note", "indented note"},
      {"   key: value", "   key: value"},
      {" -x", " -x"},
      {"", ""},
  });
}

TEST(VcsAckLine, ConflictBranchBisectRevertAndLockLines) {
  // The branch-switch rows accept either single or double quotes around the name. Follow-up lines
  // of a revert, such as "This reverts commit" and "Changes made:", produce an empty result, which
  // drops them.
  expect_all({
      {"CONFLICT (content): Merge conflict in a.c", "conflict(content): a.c"},
      {"Automatic merge failed; fix conflicts and then commit the result.", "merge failed: fix conflicts then commit"},
      {"Switched to branch 'main'", "branch: main"},
      {"Switched to branch \"main\"", "branch: main"},
      {"Switched to branch 'main' in wt", "branch: main @ wt"},
      {"Switched to a new branch 'feat'", "new-branch: feat"},
      {"Previous HEAD position was 8f3a fix", "prev-head: 8f3a fix"},
      {"Bisecting: 5 revisions left to test after this (roughly 3 steps)", "bisecting: 5 revs left (~3 steps)"},
      {"Current branch main is up to date.", "up-to-date: main"},
      {"Your branch is up to date with 'origin/main'.", "up-to-date: origin/main"},
      {"Reverting commit 8f3a:", "revert: 8f3a"},
      {"This reverts commit 8f3a.", ""},
      {"which was originally committed on Monday", ""},
      {"Automatic revert of commit 8f3a completed successfully.", "revert ok: 8f3a"},
      {"Changes made:", ""},
      {"Commit '8f3a' reset to HEAD.", "reset: 8f3a -> HEAD"},
      {"Restored path: a.c", "restored: a.c"},
      {"Discarded changes in a.c", "discarded: a.c"},
      {"Updated to revision 7.", "rev: 7"},
      {"Updated 3 files.", "files: +3"},
      {"Reverted 'a.c'", "R 'a.c'"},
      {"Submodule path 'lib': checked out '8f3a'", "submodule: lib @ 8f3a"},
      {"Submodule 'lib' (https://x/lib.git)", "submodule: lib <https://x/lib.git>"},
      {"Resolved conflict at a.c", "resolved: a.c"},
      // Not shorter: the line stays.
      {"Resolved: a.c", "Resolved: a.c"},
      {"'a.c' unlocked.", "unlock a.c"},
      {"'src/a.c' locked by user 'kim'.", "lock src/a.c by kim"},
  });
}

// Example: in "Updated files." the prefix "Updated " (8 characters) and the suffix " files." (7)
// would need 15 characters, but the line has only 14. In "'' unlocked." the two quotes do fit, so
// the row applies with an empty name and leaves a trailing blank.
TEST(VcsAckLine, PrefixAndSuffixRowsNeedRoomForBoth) {
  // The suffix would overlap the prefix: the row does not apply and the line goes on to the
  // rows after it, none of which applies here.
  expect_all({
      {"Updated files.", "Updated files."},
      {"Commit ' reset to HEAD.", "Commit ' reset to HEAD."},
      {"Current branch is up to date.", "Current branch is up to date."},
      {"'.", "'."},
      {"'' unlocked.", "unlock "},
      {"Switched to branch '", "Switched to branch '"},
  });
}

TEST(VcsAckLine, HostingCommandsStayWhenTheAliasesNameThem) {
  // With the test routes the hosting tools are aliases of git, so their echoed commands are
  // commands and stay as they are.
  const std::string input =
      "gh pr create --title Fix --body Text\n"
      "glab mr create --title T --description D\n"
      "Committed revision 5.\n";
  // The probe runs in its own process so that --routes=test can preset the route table without
  // touching this test process. With the "line:" entry, each input line is compacted separately
  // and the output keeps one line feed per line.
  const auto routed = testsupport::run_probe("--routes=test line:compact_common_vcs_ack_line", input);
  ASSERT_EQ(routed.exit_code, 0) << routed.err;
  // With the test routes, gh and glab are aliases of git, so their create lines count as echoed
  // commands and keep their long options. The plain revision line is still shortened to r5.
  EXPECT_EQ(routed.out, "gh pr create --title Fix --body Text\nglab mr create --title T --description D\nr5\n");
  const auto plain = testsupport::run_probe("line:compact_common_vcs_ack_line", input);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // Without routes, the same input gets the hosting options shortened, as in the in-process table
  // above. The revision line gives r5 either way, so the route table changes only how the
  // hosting-tool lines are treated.
  EXPECT_EQ(plain.out, "gh pr create -t Fix -b Text\nglab mr create -t T -d D\nr5\n");
}
