// Mercurial entry points: the log-family router (by content), the utility router (by the echoed
// subcommand, which needs a route capability for "vcs"), and the graft, histedit and shelve
// summaries. This test process keeps the default route table, where no subcommand is ever
// read; the routed cases run through the compaction probe with a test route table.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs/hg/vcs_hg_compact.hpp"
#include "vcs_probe_support.hpp"

using namespace vantrel::plugins;

namespace {

// One table row: trace name, input text and exact expected output.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

using Entry = std::string (*)(std::string_view);

// Calls the given entry directly in this process, whose default route table never reads a
// subcommand.
void run_cases(Entry entry, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry(c.input), c.expected);
  }
}

// The same entry in a process whose route table knows hg.
void run_routed(const std::string& entry, const std::vector<Case>& cases) {
  // Each row starts its own probe process, so a failure in one row leaves the others running.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "--routes=test" option gives the probe a route table that knows hg, and c.input is
    // passed to the named entry.
    const testsupport::ProbeRun run = testsupport::run_probe("--routes=test " + entry, c.input);
    // The stderr text is shown when the exit code is not 0, so a failing run explains itself.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.expected);
  }
}

// Three revisions are asked for but only two "grafting" lines appear before a merge conflict. A
// warning, an abort and a hint line follow.
const std::string kGraftConflict =
    "hg graft -r 12 -r 13 -r 14\n"
    "grafting 12:3f2a9c1b4d5e \"fix build\"\n"
    "grafting 13:9a8b7c6d5e4f \"fix error handling\"\n"
    "merging src/a.c\n"
    "warning: conflicts while merging src/a.c! (edit, then use 'hg resolve --mark')\n"
    "abort: unresolved conflicts, can't continue\n"
    "(use 'hg resolve' and 'hg graft --continue')\n";

// A histedit plan: a full pick row, a short "f" row and a bare "p", followed by the commented help
// block.
const std::string kHistedit =
    "hg histedit 3f2a9c1b4d5e\n"
    "pick 3f2a9c1b4d5e 12 fix build\n"
    "f 9a8b7c6d5e4f 13 typo\n"
    "p\n"
    "\n"
    "# Edit history between 3f2a9c1b4d5e and 9a8b7c6d5e4f\n"
    "#\n"
    "# Commits are listed from least to most recent\n"
    "#\n"
    "# Commands:\n"
    "#\n"
    "#  e, edit = use commit, but stop for amending\n"
    "#  p, pick = use commit\n";

// Builds n shelf rows numbered from 1, each ending with a line end, so a trailing newline is
// always present.
std::string shelf_rows(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i)
    out += "shelf-" + std::to_string(i) + "   (" + std::to_string(i) + "h ago)   2 files, 7 changes\n";
  return out;
}

}  // namespace

// With no route table the text itself picks the parser. A "changeset:" start goes to heads.
// "searching for changes" sends incoming to outgoing. Merge wording wins over rollback, and
// rollback, backout, shelve, phase, bookmarks and tag texts each reach their own parser. "hg
// heads" and copy output fall to the plain log parser, and the compact style gives one OW/DT line
// for the shared author and date.
TEST(HgLogFamilyRouter, ContentDecidesWithoutARouteTable) {
  run_cases(
      &vcs_hg::compact_hg_log_family_for_ai,
      {
          {"a text starting with changeset: goes to heads, which keeps an hg log line",
           "changeset: 1:aa\nuser: x\nhg log\n", "changeset: 1:aa\nCH:1:aa OW:x\nhg log"},
          {"incoming with searching for changes goes to outgoing; its command line stays once",
           "hg incoming\ncomparing with ../up\nsearching for changes\nchangeset: 5:ee\nuser: x\nhg log\n",
           "hg incoming\nCH:5:ee OW:x\nhg log"},
          {"incoming without it goes to incoming",
           "hg incoming\ncomparing with ../up\nchangeset: 5:ee\nhg log\n", "hg incoming\nCH:5:ee\nhg log"},
          {"a message mentioning a merge goes to the merge parser",
           "hg log\nchangeset: 3:cc\nsummary: merging with upstream.\n",
           "hg log\nchangeset: 3:cc\nsummary: merging with upstream."},
          {"merge before rollback", "hg log\nmerging with 7:2c1d.\nrollback completed\n",
           "hg log\nmerge 7:2c1d\nrollback completed"},
          {"rollback", "hg log\nrolling back to revision 3.\n", "hg log\nrollback revision 3"},
          {"backout", "hg log\nbacking out changeset 5:ab\n", "hg log\nbackout target: 5:ab"},
          {"shelve", "hg log\nshelved as wip\n", "hg log\nshelved: wip"},
          {"phase", "hg log\n3: public\nfeature   (draft)\n", "hg log\n3: public\nfeature draft"},
          {"bookmarks", "hg log\n * feature      12:ab34cd56\n", "hg log\n*feature 12:ab34cd56"},
          {"a tag mention goes to the tag parser", "hg log\nchangeset: 3:cc\nsummary: Added tag 'v1' for 2\n",
           "hg log\nchangeset: 3:cc\nsummary: Added tag 'v1' for 2"},
          {"no subcommand is read: heads and utilities fall to the log parser",
           "hg heads\nchangeset: 1:aa\nhg log\n", "hg heads\nCH:1:aa"},
          {"copy output is a log here", "hg copy\ncopying a.txt to b.txt\n",
           "hg copy\ncopying a.txt to b.txt"},
          {"the one-line style form", "hg log --style compact\n12[tip] fix (jroe, now)\n11 add (jroe, now)\n",
           "hg log --style compact\nOW:jroe DT:now\n12 tip fix\n11 add"},
      });
  // Without a route table the utility router never knows the subcommand.
  EXPECT_EQ(vcs_hg::compact_hg_other_for_ai("hg verify\nverified 3 changesets\nchecking files\n"),
            "hg verify\nverified 3 changesets\nchecking files\n");
  // Without a route table even a copy text is not seen as a utility block.
  EXPECT_FALSE(vcs_hg::is_hg_other_like_block("hg copy\ncopying a to b\n"));
}

// With the test route table the echoed subcommand picks the parser, so heads, parents, outgoing
// and incoming keep their "hg log" line. A copy is rewritten as a utility and log drops its second
// command line. compact_hg_other_for_ai rewrites verify, summarize and paths, and returns status
// and non-hg text unchanged.
TEST(HgLogFamilyRouter, EchoedSubcommandDecidesWithARouteTable) {
  run_routed("compact_hg_log_family_for_ai",
             {
                 {"heads", "hg heads\nchangeset: 1:aa\nhg log\n", "hg heads\nCH:1:aa\nhg log"},
                 {"parents", "hg parents\nchangeset: 1:aa\nhg log\n", "hg parents\nCH:1:aa\nhg log"},
                 {"outgoing", "hg outgoing\nchangeset: 1:aa\nhg log\n", "hg outgoing\nCH:1:aa\nhg log"},
                 {"incoming", "hg incoming\nchangeset: 1:aa\nhg log\n", "hg incoming\nCH:1:aa\nhg log"},
                 {"a utility", "hg copy\ncopying a.txt to b.txt\n", "hg copy\ncopy a.txt -> b.txt"},
                 {"log", "hg log\nchangeset: 1:aa\nhg log -v\n", "hg log\nCH:1:aa"},
             });
  run_routed("compact_hg_other_for_ai",
             {
                 {"status is not a utility", "hg status\nM a.c\n", "hg status\nM a.c\n"},
                 {"verify", "hg verify\nverified 3 changesets\nchecking files\n",
                  "hg verify\nverified 3 changesets"},
                 {"summarize", "hg summarize\nBranch: default\n", "hg summarize\nBR:default"},
                 {"paths", "hg paths\ndefault = ../up\n", "hg paths\ndefault=../up"},
                 {"not hg", "git log\ncopying a to b\n", "git log\ncopying a to b\n"},
             });
}

// Each driver entry runs its one parser directly.
TEST(HgDriverEntries, EachRunsItsParser) {
  run_cases(&vcs_hg::compact_hg_diff_for_ai,
            {{"diff", "hg diff\ndiff -r abc src/a.rs\n", "hg diff\nDIFF://src/a.rs (abc)"}});
  run_cases(&vcs_hg::compact_hg_status_for_ai,
            {{"status", "hg status\nM src/a.rs\n", "hg status\nM src/a.rs"}});
  run_cases(&vcs_hg::compact_hg_parents_for_ai,
            {{"parents", "hg parents\nchangeset: 1:aa\n", "hg parents\nCH:1:aa"}});
  // The driver entries do not guard the length: a one-line result may be longer than its input.
  EXPECT_EQ(vcs_hg::compact_hg_log_for_ai("user: x\n\n"), "user: x");
  // Empty input gives empty output.
  EXPECT_EQ(vcs_hg::compact_hg_diff_for_ai(""), "");
}

// The "[GRAFT]" count line goes right after the command and counts "grafting" lines, indented ones
// included. Each item loses its "grafting " prefix. The merging, note and hint lines are dropped.
// Warning and abort lines are marked with one "!" after the items, while an item mentioning
// "error" is not repeated as a problem. When the first line is itself a grafting line, it is taken
// as the command, nothing is counted and the text comes back whole.
TEST(HgGraftSummary, CountsGraftedChangesetsAndKeepsProblems) {
  run_cases(
      &vcs_hg::compress_graft,
      {
          {"a conflict stays after the items; a problem word in an item is not repeated", kGraftConflict,
           "hg graft -r 12 -r 13 -r 14\n[GRAFT] 2 changesets grafted\n12:3f2a9c1b4d5e \"fix build\"\n"
           "13:9a8b7c6d5e4f \"fix error handling\"\n"
           "!warning: conflicts while merging src/a.c! (edit, then use 'hg resolve --mark')\n"
           "!abort: unresolved conflicts, can't continue"},
          {"a clean graft",
           "hg graft 12 13 14\ngrafting 12:3f2a9c1b4d5e fix build\n  grafting 13:aa x\n"
           "grafting 14:bb y\nnote: graft of 14:bb created no changes to commit\n",
           "hg graft 12 13 14\n[GRAFT] 3 changesets grafted\n12:3f2a9c1b4d5e fix build\n13:aa x\n14:bb y"},
          {"the head line is never counted", "grafting 1:aa\nnothing\n", "grafting 1:aa\nnothing\n"},
          {"a marked line keeps its one mark", "hg graft\ngrafting 1:aa\n!ERROR here\n",
           "hg graft\n[GRAFT] 1 changesets grafted\n1:aa\n!ERROR here"},
      });
  // The guarded entry keeps the summary when it is shorter and the input when it is not.
  EXPECT_EQ(vcs_hg::compact_hg_graft_enhanced(kGraftConflict), vcs_hg::compress_graft(kGraftConflict));
  // Here the count line would make the text longer, so the input is returned unchanged.
  EXPECT_EQ(vcs_hg::compact_hg_graft_enhanced("hg graft 5\ngrafting 5:abc\n"),
            "hg graft 5\ngrafting 5:abc\n");
}

// The "[HISTEDIT]" line counts two changesets for three action rows, and the bare "p" is kept.
// Comment and blank lines are always dropped. When there is no plan header or no action row, no
// count line is added.
TEST(HgHisteditSummary, PlanActionsCounted) {
  run_cases(&vcs_hg::compress_histedit,
            {
                {"a plan", kHistedit,
                 "hg histedit 3f2a9c1b4d5e\n[HISTEDIT] 2 changesets (interactive mode, help suppressed)\n"
                 "pick 3f2a9c1b4d5e 12 fix build\nf 9a8b7c6d5e4f 13 typo\np"},
                {"no plan header: comments still go", "hg histedit\n  pick a 1 x\n# note\n\n",
                 "hg histedit\n  pick a 1 x"},
                {"a header without actions", "hg histedit\n# Edit history between a and b\nhello\n",
                 "hg histedit\nhello"},
                {"an empty text", "", ""},
            });
  EXPECT_EQ(vcs_hg::compact_hg_histedit_enhanced(kHistedit), vcs_hg::compress_histedit(kHistedit));
  // With one action the summary is not shorter than the input, so the input is returned whole.
  EXPECT_EQ(vcs_hg::compact_hg_histedit_enhanced("hg histedit\n# Edit history between a and b\npick a 1 x\n"),
            "hg histedit\n# Edit history between a and b\npick a 1 x\n");
}

// Five rows are below the threshold and come back unchanged. Six rows give a header with the
// total, the first five rows and an omitted count, and "other line" is dropped.
TEST(HgShelveSummary, ListingsOfSixOrMore) {
  const std::string five = "hg shelve --list\n" + shelf_rows(5);
  const std::string six = "hg shelve -l\n" + shelf_rows(6) + "other line\n";
  EXPECT_EQ(vcs_hg::compress_shelve_list(five), five);
  // The substr cuts the last line end of the fifth row, since the summary ends without one.
  EXPECT_EQ(vcs_hg::compress_shelve_list(six),
            "hg shelve -l\n[SHELVE] 6 shelves (first 5 shown, 1 omitted)\n" +
                shelf_rows(5).substr(0, shelf_rows(5).size() - 1));
  // Lines that report a failure are not folded away with the other lines.
  EXPECT_EQ(
      vcs_hg::compress_shelve_list("hg shelve -l\n" + shelf_rows(6) + "abort: shelved state is corrupt\n"),
      "hg shelve -l\n[SHELVE] 6 shelves (first 5 shown, 1 omitted)\n" + shelf_rows(5) +
          "!abort: shelved state is corrupt");
  // The guarded shelve entry treats a command line containing "-l" in any case as a listing, which
  // is how "feature-login" matches. A listing with fewer than six rows still comes back unchanged.
  // Other shelve output goes to the shelve parser, and the result is never longer than the input.
  run_cases(
      &vcs_hg::compact_hg_shelve_enhanced,
      {
          {"a listing", six, vcs_hg::compress_shelve_list(six)},
          {"-l anywhere reads as a listing", "hg shelve --name feature-login\nshelved as feature-login\n",
           "hg shelve --name feature-login\nshelved as feature-login\n"},
          {"upper case too", "HG SHELVE -L\n" + shelf_rows(7),
           vcs_hg::compress_shelve_list("HG SHELVE -L\n" + shelf_rows(7))},
          {"otherwise the shelve parser", "hg shelve\nshelved as wip\n1 files updated, 0 files merged\n",
           "hg shelve\nshelved: wip\n1 files updated, 0 files merged"},
          {"shorter: trailing line end gone", "hg shelve\nsrc/a.c\n", "hg shelve\nsrc/a.c"},
          // The driver would put the unrewritten first line back in front of its rewrite.
          {"never longer", "shelved as wip", "shelved as wip"},
      });
}

TEST(HgProbeEntries, EveryEntryPointSummaryAndParserIsListed) {
  // An unknown entry name makes the probe exit with code 2 and list every known name on stderr.
  const testsupport::ProbeRun run = testsupport::run_probe("nosuch", "");
  ASSERT_EQ(run.exit_code, 2);
  const std::vector<std::string> names = {
      "compact_hg_log_for_ai",
      "compact_hg_heads_for_ai",
      "compact_hg_parents_for_ai",
      "compact_hg_incoming_for_ai",
      "compact_hg_outgoing_for_ai",
      "compact_hg_diff_for_ai",
      "compact_hg_status_for_ai",
      "compact_hg_other_for_ai",
      "compact_hg_log_family_for_ai",
      "compact_hg_graft_enhanced",
      "compact_hg_histedit_enhanced",
      "compact_hg_shelve_enhanced",
      "compress_graft",
      "compress_histedit",
      "compress_shelve_list",
      "hg:HgLogParser",
      "hg:HgHeadsParser",
      "hg:HgOutgoingParser",
      "hg:HgIncomingParser",
      "hg:HgParentsParser",
      "hg:HgDiffParser",
      "hg:HgStatusParser",
      "hg:HgUpdateParser",
      "hg:HgCloneParser",
      "hg:HgCommitParser",
      "hg:HgMergeParser",
      "hg:HgPullParser",
      "hg:HgPushParser",
      "hg:HgRollbackParser",
      "hg:HgBackoutParser",
      "hg:HgPhaseParser",
      "hg:HgBookmarksParser",
      "hg:HgBranchesParser",
      "hg:HgTagParser",
      "hg:HgShelveParser",
      "hg:HgCopyParser",
      "hg:HgMoveParser",
      "hg:HgPurgeParser",
      "hg:HgArchiveParser",
      "hg:HgVerifyParser",
      "hg:HgIdentifyParser",
      "hg:HgPathsParser",
      "hg:HgConfigParser",
      "hg:HgSummarizeParser",
      "hg:HgTransplantParser",
  };
  // Each name must appear on its own line, indented by two spaces.
  for (const std::string& name : names)
    EXPECT_NE(run.err.find("  " + name + "\n"), std::string::npos) << name;
  // A parser entry runs the Mercurial driver.
  EXPECT_EQ(testsupport::run_probe("hg:HgPurgeParser", "hg purge\nremoved: build/out.o\n").out,
            "hg purge\nD build/out.o");
}
