// The Subversion compaction entry points: commit, log, blame and merge summaries, and the router
// for the remaining commands, with the default route table (content decides) and, through the
// probe, with a route capability for "vcs" (the echoed subcommand decides first). Fixtures
// marked "captured" are output of Subversion 1.14 (LANG=C).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/svn/vcs_svn_compact.hpp"
#include "vcs_probe_support.hpp"

using namespace vantrel::plugins::vcs_svn;

namespace {

// `n` blame rows "  <rev>  <author> line" cycling over the given pairs.
std::string blame_rows(const std::vector<std::pair<std::string, std::string>>& pairs, int n,
                       const std::string& tail = "x") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const auto& [rev, author] = pairs[static_cast<std::size_t>(i) % pairs.size()];
    out += "    " + rev + "      " + author + " " + tail + "\n";
  }
  return out;
}

std::string rows_of(const std::string& rev, const std::string& author, int n) {
  return blame_rows({{rev, author}}, n);
}

TEST(SvnCompactEntry, CommitKeepsActionsAndRevision) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"svn commit -m x\nSending        trunk/a.c\nAdding  (bin)  img.png\nDeleting       old.txt\n"
       "Replacing      x.c\nTransmitting file data ..done\nCommitted revision 42.\n",
       "svn commit -m x\nM trunk/a.c\nA (bin)  img.png\nD old.txt\nr42"},
      // Captured.
      {"$ svn commit -m \"first\"\r\nAdding         README.md\r\nAdding         src\r\nTransmitting file "
       "data ...done\r\n"
       "Committing transaction...\r\nCommitted revision 2.\r\n",
       "$ svn commit -m \"first\"\nA README.md\nA src\nr2"},
      {"svn commit\nCommitted revision .\nCommitted revision 42\n",
       "svn commit\nCommitted revision .\nCommitted revision 42\n"},
      {"svn commit\nsvn: E155011: Commit failed\n", "svn commit\nsvn: E155011: Commit failed\n"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(compact_svn_commit_for_ai(in), out) << in;
}

// A commit that fails after sending its files keeps its error lines: the files alone would read
// as a commit that went through.
TEST(SvnCompactEntry, FailedCommitKeepsItsErrors) {
  // Captured.
  EXPECT_EQ(compact_svn_commit_for_ai("svn commit -m b\nSending        README.md\n"
                                      "svn: E155011: Commit failed (details follow):\n"
                                      "svn: E155011: File '/home/u/wc/README.md' is out of date\n"
                                      "svn: E160028: File '/trunk/README.md' is out of date\n"),
            "svn commit -m b\nM README.md\nsvn: E155011: Commit failed (details follow):\n"
            "svn: E155011: File '/home/u/wc/README.md' is out of date\n"
            "svn: E160028: File '/trunk/README.md' is out of date");
}

TEST(SvnCompactEntry, GuardedParsersKeepTheCommandLine) {
  // Captured.
  EXPECT_EQ(compact_svn_log_for_ai(
                "svn log -l 1\n------------------------------------------------------------------------\n"
                "r4 | alice | 2026-12-12 16:58:48 +0000 (Sat, 12 Dec 2026) | 1 line\n\nFix\n"
                "------------------------------------------------------------------------\n"),
            "svn log -l 1\nr4 | alice | 2026-12-12 16:58 | CM:Fix");
  // A first line that the log parser rewrites goes back in front as it was.
  EXPECT_EQ(compact_svn_log_for_ai("  r5 | alice | 2024-01-15 10:30:00 +0000\n\nmsg\n"),
            "r5 | alice | 2024-01-15 10:30:00 +0000\nr5 | alice | 2024-01-15 10:30 | CM:msg");
  EXPECT_EQ(compact_svn_log_for_ai("\n\n"), "\n\n");
  EXPECT_EQ(compact_svn_info_for_ai("svn info\nRevision: 4\nNode Kind: file\n"), "svn info\nRev: 4");
  EXPECT_EQ(compact_svn_list_for_ai("svn list\nsrc/\n"), "svn list\nsrc/");
  // Nothing recognised: the text as it was, no line added.
  EXPECT_EQ(compact_svn_info_for_ai("svn info\n"), "svn info\n");
  EXPECT_EQ(compact_svn_list_for_ai("svn list\n\n"), "svn list\n\n");
  EXPECT_EQ(compact_svn_diff_for_ai("====\n---\n"), "====\n---\n");
  EXPECT_EQ(compact_svn_prop_for_ai("svn propget x\n"), "svn propget x\n");
  EXPECT_EQ(compact_svn_diff_for_ai(
                "svn diff\nIndex: a.c\n====\n--- a.c\t(r1)\n+++ a.c\t(wc)\n@@ -1 +1 @@\n-a\n+b\n"),
            "svn diff\nDIFF:a.c\n@@ -1 +1 @@\n-a\n+b");
}

TEST(SvnCompactEntry, AnnotateSummary) {
  const std::string header = "svn blame a.c\n";
  // 20 rows stay as they are; the 21st makes a summary.
  const std::string twenty = header + blame_rows({{"12", "user1"}, {"13", "user2"}}, 20);
  EXPECT_EQ(compress_annotate(twenty), twenty);
  EXPECT_EQ(compress_annotate(header + rows_of("12", "user1", 15) + rows_of("14", "user2", 6) + "\n  \n"),
            "svn blame a.c\n[ANNOTATE] 21 lines (2 contributors: user1, user2)\nr12 @user1 (15 lines)\n"
            "r14 @user2 (6 lines)");
  // Equal counts in key byte order; uncommitted rows count under "r- @-"; a mail address
  // contributes its local part to the list but stays whole in its key line.
  EXPECT_EQ(compress_annotate(header + rows_of("9", "user1", 5) + rows_of("10", "user2", 5) +
                              rows_of("-", "-", 6) + rows_of("11", "ann@example.org", 5)),
            "svn blame a.c\n[ANNOTATE] 21 lines (4 contributors: -, ann, user1, user2)\nr- @- (6 lines)\n"
            "r10 @user2 (5 lines)\nr11 @ann@example.org (5 lines)\nr9 @user1 (5 lines)");
  // One author over twelve revisions: the tail counts revision-author pairs.
  std::string twelve = header;
  for (int rev = 1; rev <= 12; ++rev) twelve += rows_of(std::to_string(100 + rev), "solo", rev <= 2 ? 3 : 2);
  const std::string summary = compress_annotate(twelve);
  EXPECT_NE(
      summary.find("[ANNOTATE] 26 lines (1 contributors: solo)\nr101 @solo (3 lines)\nr102 @solo (3 lines)\n"
                   "r103 @solo (2 lines)\n"),
      std::string::npos)
      << summary;
  EXPECT_TRUE(summary.ends_with("r110 @solo (2 lines)\n... and 2 more contributors")) << summary;
  // The entry point keeps the input when the summary would be longer.
  std::string short_rows = "b\n";
  for (int i = 0; i < 21; ++i) short_rows += std::to_string(i % 11) + " a\n";
  EXPECT_EQ(compact_svn_blame_for_ai(short_rows), short_rows);
  EXPECT_EQ(compact_svn_blame_for_ai(twelve), summary);
}

TEST(SvnCompactEntry, MergeSummary) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"svn merge ^/trunk\n--- Merging r10 through r14 into '.':\nU    a.c\nU    b.c\nC    c.c\n"
       "Summary of conflicts:\n  Text conflicts: 1\n",
       "svn merge ^/trunk\n[MERGE] r10-r14: 2 updated, 1 conflicts\nC    c.c"},
      // Captured; the property update of "." counts as updated.
      {"svn merge ^/trunk\n--- Merging r5 through r7 into '.':\nU    README.md\nC    a.c\n"
       "--- Recording mergeinfo for merge of r5 through r7 into '.':\n U   .\nSummary of conflicts:\n  Text "
       "conflicts: 1\n",
       "svn merge ^/trunk\n[MERGE] r5-r7: 2 updated, 1 conflicts\nC    a.c"},
      {"svn merge -c 12 ^/trunk\n--- Merging r12 into '.':\nU    a.c\n",
       "svn merge -c 12 ^/trunk\n[MERGE] merge: 1 updated, 0 conflicts"},
      {"svn merge ^/trunk dir\n  C   dir\n",
       "svn merge ^/trunk dir\n[MERGE] merge: 0 updated, 1 conflicts\n  C   dir"},
      {"svn merge\n--- Merging r3 through r4\n--- Merging r1 through r2 into x\nU a\n",
       "svn merge\n[MERGE] r1-r2: 1 updated, 0 conflicts"},
      {"svn merge ^/trunk\n--- Merging r12 into '.':\nG    a.c\n", "svn merge ^/trunk"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(compress_merge(in), out) << in;
}

// A merge in which nothing is recognised keeps its error and problem lines instead of shrinking
// to the command line.
TEST(SvnCompactEntry, FailedMergeKeepsItsErrors) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      // Captured.
      {"svn merge ^/nosuch\nsvn: E160013: File not found: revision 7, path '/nosuch'\n",
       "svn merge ^/nosuch\nsvn: E160013: File not found: revision 7, path '/nosuch'"},
      {"svn merge ^/trunk\n--- Merging r12 into '.':\nG    a.c\n   Tree CONFLICT on dir\nmerge FAILED here\n"
       "svn: E155015: Aborting\nfine line\n",
       "svn merge ^/trunk\n   Tree CONFLICT on dir\nmerge FAILED here\nsvn: E155015: Aborting"},
      {"svn merge ^/trunk\nAn Error: x\noperation aborted\n",
       "svn merge ^/trunk\nAn Error: x\noperation aborted"},
      // A merge that stopped part-way keeps its "svn: E" lines after the summary.
      {"svn merge ^/trunk\n--- Merging r5 through r7 into '.':\nU    a.c\n"
       "svn: E155015: Aborting commit: '/w/b.c' remains in conflict\nan error elsewhere\n",
       "svn merge ^/trunk\n[MERGE] r5-r7: 1 updated, 0 conflicts\n"
       "svn: E155015: Aborting commit: '/w/b.c' remains in conflict"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(compress_merge(in), out) << in;
    EXPECT_EQ(compact_svn_merge_enhanced(in), out) << in;
  }
}

// The default route table knows no version-control program: content decides, list first.
TEST(SvnCompactEntry, RouterWithoutRouteCapability) {
  const std::string blame = "svn blame a.c\n" + blame_rows({{"12", "alice"}, {"13", "bob"}}, 21);
  EXPECT_EQ(compact_svn_other_for_ai(blame), compress_annotate(blame));
  // Blame rows with more than four fields read as a listing.
  const std::string wide = "svn blame a.c\n" + blame_rows({{"12", "alice"}}, 21, "int x = 1;");
  EXPECT_EQ(compact_svn_other_for_ai(wide), compact_svn_list_for_ai(wide));
  EXPECT_EQ(compact_svn_other_for_ai("svn proplist -v\nProperties on 'a.c':\n  svn:eol-style\n    native\n"),
            "svn proplist -v\nPROPS:a.c | svn=eol-style native");
  EXPECT_EQ(compact_svn_other_for_ai("svn info\nURL: http://h/r\nRevision: 3\n"),
            "svn info\nURL: http://h/r\nRev: 3");
  EXPECT_EQ(compact_svn_other_for_ai("svn list\nsrc/\n"), "svn list\nsrc/");
  EXPECT_EQ(compact_svn_other_for_ai("svn cat a.c\nhello world\n"), "svn cat a.c\nhello world\n");
  // Without the capability "merge" is not seen: merge output goes through the log parser.
  EXPECT_EQ(compact_svn_log_for_ai("svn merge ^/trunk\n--- Merging r1 through r2 into '.':\nU    a.c\n"),
            "svn merge ^/trunk\n--- Merging r1 through r2 into '.':\nU    a.c");
}

// With a route capability for "vcs" the echoed subcommand picks the entry point first.
TEST(SvnCompactEntry, RouterWithRouteCapability) {
  using testsupport::run_probe;
  const std::string wide = "svn blame a.c\n" + blame_rows({{"12", "alice"}}, 21, "int x = 1;");
  const auto blame = run_probe("--routes=test compact_svn_other_for_ai", wide);
  EXPECT_EQ(blame.exit_code, 0) << blame.err;
  EXPECT_EQ(blame.out, compress_annotate(wide));
  const std::string annotate = "svn annotate a.c\n" + blame_rows({{"12", "alice"}}, 21, "int x = 1;");
  EXPECT_EQ(run_probe("--routes=test compact_svn_other_for_ai", annotate).out, compress_annotate(annotate));
  EXPECT_EQ(run_probe("compact_svn_other_for_ai", annotate).out, compact_svn_list_for_ai(annotate));
  // "svn info" output that holds no "Path:"-like line still goes to the info parser.
  EXPECT_EQ(run_probe("--routes=test compact_svn_other_for_ai", "svn info\nRevision: 3\n").out,
            "svn info\nRev: 3");
  EXPECT_EQ(run_probe("compact_svn_other_for_ai", "svn info\nRevision: 3\n").out, "svn info\nRevision: 3\n");
  EXPECT_EQ(
      run_probe("--routes=test compact_svn_other_for_ai", "svn propget svn:eol-style a.c\nnative\n").out,
      "svn propget svn:eol-style a.c\nnative");
  // Merge output reaching the log entry point gets the merge summary, unless it is longer.
  EXPECT_EQ(run_probe("--routes=test compact_svn_log_for_ai",
                      "svn merge ^/trunk\n--- Merging r1 through r2 into '.':\nU    a.c\nU    b.c\n")
                .out,
            "svn merge ^/trunk\n[MERGE] r1-r2: 2 updated, 0 conflicts");
  EXPECT_EQ(run_probe("--routes=test compact_svn_log_for_ai", "svn merge x\nU a\n").out,
            "svn merge x\nU a\n");
}

}  // namespace

namespace {

TEST(SvnCompactEntry, ProbeNamesEveryEntryAndParser) {
  for (const char* name :
       {"compact_svn_log_for_ai",   "compact_svn_diff_for_ai",  "compact_svn_info_for_ai",
        "compact_svn_list_for_ai",  "compact_svn_prop_for_ai",  "compact_svn_commit_for_ai",
        "compact_svn_other_for_ai", "compact_svn_blame_for_ai", "compact_svn_merge_enhanced",
        "compress_annotate",        "compress_merge",           "svn:SvnLogParser",
        "svn:SvnDiffParser",        "svn:SvnInfoParser",        "svn:SvnListParser",
        "svn:SvnPropParser",        "svn:SvnUpdateParser",      "svn:SvnSwitchParser",
        "svn:SvnRelocateParser",    "svn:SvnStatusParser",      "svn:SvnLockParser",
        "svn:SvnUnlockParser",      "svn:SvnRevertParser",      "svn:SvnResolveParser",
        "svn:SvnCleanupParser",     "svn:SvnExportParser"}) {
    const auto run = testsupport::run_probe(name, "svn x\nSending        a.c\n");
    EXPECT_EQ(run.exit_code, 0) << name << run.err;
    EXPECT_FALSE(run.out.empty()) << name;
  }
  EXPECT_EQ(testsupport::run_probe("svn:SvnUpdateParser", "svn update\nU    src/a.c\nAt revision 42\n").out,
            "M src/a.c\nr42");
}

}  // namespace
