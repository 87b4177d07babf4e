// Compact-mode Bazaar output: the operation parsers, the line tests, the compactors and the
// entry points, with and without a route capability that names bzr (routed cases run in the
// probe, which presets the route table in its own process).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/vcs/bzr/bzr_output_parser.hpp"
#include "plugins/vcs/bzr/vcs_bzr_compact.hpp"
#include "vcs_probe_support.hpp"

using namespace vantrel::plugins;
using namespace vantrel::plugins::vcs_bzr;
using testsupport::run_probe;

namespace {

// A case for a compactor that takes the whole text: a name for the trace, the raw output and the
// expected result.
struct TextCase {
  const char* what;
  std::string input;
  std::string expected;
};

using testsupport::routed;

}  // namespace

// ---- operation parsers

TEST(BzrOperationParsers, PrintThroughTheDriver) {
  // The parser pointer lets one table mix five parser types; each case is printed through
  // process_parser.
  struct Case {
    const char* what;
    const VcsParser* parser;
    std::string input;
    std::string expected;
  };
  // Pull folds both count lines into 'pull 2/5 revs' at the top and squeezes a run of blanks in a
  // status line to one. 'Total abc', a capitalised 'PULLED', a count without 'revisions' and 2^64,
  // one past the 64-bit range, stay as text, while a leading '+' is accepted. The echoed command
  // matches in any case and is dropped only when bare.
  const BzrPullParser pull;
  // Push folds the no-remote message, its hint (matched in any case) and a 'bzr push --remember'
  // line into one summary, with the target after '->'. A push command with a target becomes 'push
  // <target>' and the result line stays.
  const BzrPushParser push;
  // Merge turns each 'Merging from:' line into 'merge' plus the rest, blanks kept. It reads the
  // success line in any case as 'applied' and drops the bare echoed command.
  const BzrMergeParser merge;
  // Resolve tags lines after its heading 'ST:resolved'. An echoed command inside the list is
  // dropped without closing it, and the closing line itself stays.
  const BzrResolveParser resolve;
  // Branch turns the command with arguments into 'branch ...' and the count line into '12 revs'; a
  // bare command is kept as its one line.
  const BzrBranchParser branch;
  const std::vector<Case> cases = {
      {"pull with both counts, summary first", &pull,
       "bzr pull\nM  a.c\nAll changes applied successfully.\nPulled 2 revisions.\nTotal 5 revisions\n",
       "pull 2/5 revs\nM a.c\nAll changes applied successfully."},
      {"pull count alone", &pull, "BZR PULL\nPulled 2 revisions.\nM   a.c\n", "pull 2 revs\nM a.c"},
      {"total alone", &pull, "bzr pull\nTotal 5 revisions\nx\n", "total 5 revs\nx"},
      {"counts that do not read", &pull,
       "bzr pull\nTotal abc\nPULLED 2 revisions.\nPulled 3.\nPulled +4 revisions\n",
       "pull 4 revs\nTotal abc\nPULLED 2 revisions.\nPulled 3."},
      {"a count that overflows", &pull, "Pulled 18446744073709551616 revisions.\n",
       "Pulled 18446744073709551616 revisions."},
      {"pull with arguments is no bare command", &pull, "bzr pull ../trunk\n", "bzr pull ../trunk"},
      {"push without remote, target", &push,
       "bzr push\nNo remote branch to push to.\nTo push to a branch, use:\nbzr push --remember ../mirror\n",
       "push: no remote -> --remember ../mirror"},
      {"push without remote", &push, "No remote branch to push to.\nto push to a branch, use:\n",
       "push: no remote"},
      {"push with target", &push, "bzr push ../mirror\nPushed up to revision 5.\n",
       "push ../mirror\nPushed up to revision 5."},
      {"merge", &merge,
       "bzr merge\nMerging from: ../trunk\nMerging from:   x\nsrc/a.c\nText conflict in a.c\nALL CHANGES "
       "APPLIED SUCCESSFULLY.\n",
       "merge ../trunk\nmerge   x\nsrc/a.c\nText conflict in a.c\napplied"},
      {"resolve list opens on its heading and closes on any other line", &resolve,
       "bzr resolve\nsrc/x.c\nResolved conflicts in:\nsrc/a.c\nbzr resolve\ndocs/b.md\nAll conflicts "
       "resolved.\nsrc/c.c\n",
       "src/x.c\nST:resolved src/a.c\nST:resolved docs/b.md\nAll conflicts resolved.\nsrc/c.c"},
      {"branch", &branch, "bzr branch ../trunk work\nBranched 12 revisions.\n",
       "branch ../trunk work\n12 revs"},
      {"branch without arguments", &branch, "bzr branch\n", "bzr branch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(process_parser(*c.parser, c.input), c.expected);
  }
  // Nothing but the bare command: no document, the input comes back.
  EXPECT_FALSE(pull.parse("bzr pull\n\n").has_value());
  // A resolve echo alone yields no document, so the trailing newline survives.
  EXPECT_EQ(process_parser(resolve, "bzr resolve\n"), "bzr resolve\n");
}

// Merge documents carry kind 1 and resolve documents kind 0.
TEST(BzrOperationParsers, RecordKinds) {
  const auto merge = BzrMergeParser{}.parse("Text conflict in src/a.c\nText conflict in a.c\n");
  ASSERT_TRUE(merge.has_value());
  EXPECT_EQ(merge->kind, 1);
  ASSERT_EQ(merge->records.size(), 2u);
  // A '/' makes the whole line pass the path test.
  EXPECT_EQ(merge->records[0], VcsRecord::file_status(std::nullopt, "Text conflict in src/a.c"));
  // Without a slash the conflict line stays Raw.
  EXPECT_EQ(merge->records[1], VcsRecord::of(vcs_compact::Tag::Raw, "Text conflict in a.c"));
  const auto resolve = BzrResolveParser{}.parse("Resolved conflicts in:\na.c\n");
  ASSERT_TRUE(resolve.has_value());
  EXPECT_EQ(resolve->kind, 0);
  EXPECT_EQ(parse_bzr_revision_count_line("Pulled 3 revisions.", "Pulled "), 3u);
  // The prefix ends in a blank that the bare word lacks, so no count is read.
  EXPECT_EQ(parse_bzr_revision_count_line("Pulled", "Pulled "), std::nullopt);
  // A plus sign before the total is accepted, a minus sign is not.
  EXPECT_EQ(parse_bzr_total_revisions_line("Total +7"), 7u);
  EXPECT_EQ(parse_bzr_total_revisions_line("Total -7"), std::nullopt);
}

// ---- line tests

TEST(BzrLineTests, LongStatusAndNoise) {
  struct Map {
    const char* line;
    std::optional<std::string> expected;
  };
  // Status words match in any case, with or without a colon, and the blanks after them go.
  // 'renamed' and 'reverted' both give R, and a bare 'modified:' gives an empty path. 'unknown'
  // needs its colon, and 'modifiedx' is no status word.
  const std::vector<Map> maps = {
      {"modified:", "ST:M "},        {"Modified: a.c", "ST:M a.c"}, {"MODIFIED   a.c", "ST:M a.c"},
      {"added b.c", "ST:A b.c"},     {"removed: c.c", "ST:D c.c"},  {"deleted d.c", "ST:D d.c"},
      {"unknown: e.c", "ST:? e.c"},  {"unknown a.c", std::nullopt}, {"renamed: a => b", "ST:R a => b"},
      {"reverted  f.c", "ST:R f.c"}, {"modifiedx", std::nullopt},   {"", std::nullopt},
  };
  for (const Map& m : maps) EXPECT_EQ(map_bzr_long_status(m.line), m.expected) << m.line;
  // Noise phrases match at the start of a line in any case, including 'resolved conflicts in'
  // written in lower case.
  for (const char* noise :
       {"Committed revision 5.", "COMMITTED REVISION 5.",
        "You are missing 3 revision(s):", "Committing to: /srv/repo/", "All changes applied successfully.",
        "2 revisions in branch", "bzr push ../x", "Pulled 2 revisions.", "Branched 3 revisions.",
        "These commits are missing", "To push to a branch, use:", "resolved conflicts in a"}) {
    EXPECT_TRUE(is_bzr_noise(noise)) << noise;
  }
  // An error line, a status heading and a noise phrase that does not start the line are kept.
  for (const char* kept : {"bzr: ERROR: Not a branch", "modified:", "x Committed revision"}) {
    EXPECT_FALSE(is_bzr_noise(kept)) << kept;
  }
}

// ---- compactors called directly (no route capability in this process)

TEST(BzrCompactors, LogRestructuring) {
  // Each revision between rules becomes one line: r and the revno, the timestamp, OW:@ with the
  // committer's name without the e-mail, and CM: with message lines joined by single blanks;
  // branch nick is dropped. In a message an indented line stays even with a colon, an unindented
  // line without one is appended and one with a colon is dropped. A blank line ends the message,
  // so later lines are lost.
  const std::vector<TextCase> cases = {
      {"revisions between rules, a blank line ends a message",
       "bzr log\n"
       "------------------------------------------------------------\n"
       "revno: 42\n"
       "committer: Jane Roe <jane@example.com>\n"
       "branch nick: trunk\n"
       "timestamp: Mon 2024-01-15 10:20:30 +0000\n"
       "message:\n"
       "  Fix the parser\n"
       "  see: issue 7\n"
       "------------------------------------------------------------\n"
       "revno: 41\n"
       "committer: Bob\n"
       "message:\n"
       "\tFirst line\n"
       "continued here\n"
       "ignored: because of the colon\n"
       "\n"
       "  after the blank line\n"
       "------------------------------------------------------------\n"
       "revno: 7\n",
       "bzr log\n"
       "r42 Mon 2024-01-15 10:20:30 +0000 OW:@Jane Roe CM:Fix the parser see: issue 7\n"
       "r41 OW:@Bob CM:First line continued here\n"
       "r7"},
      // A revision header right after a revision ends it; both revisions stay.
      {"revisions with nothing between them", "revno: 1\nmessage:\n  one\nrevno: 2\nmessage:\n  two\r\n",
       "revno: 1\nr1 CM:one\nr2 CM:two"},
      {"no revision: the lines filtered",
       "bzr log\n----\nbzr: ERROR: Not a branch: \"/x/\".\n\nCommitted revision 3.\n--\n",
       "bzr log\nbzr: ERROR: Not a branch: \"/x/\".\n--"},
  };
  // In the second case the first line is kept as the anchor even though it is a revision header,
  // and the trailing carriage return of 'two' goes. Without any revno the lines are only filtered:
  // rules, blank and noise lines go, and '--' stays.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compact_bzr_log_cmd(c.input), c.expected);
  }
}

// Pull keeps every echoed pull line, push only the first, merge both. Blanks at a line's start go,
// but merge keeps the double blank inside ' M  a.c'.
TEST(BzrCompactors, PerSubcommand) {
  struct Case {
    const char* what;
    std::string (*fn)(std::string_view);
    std::string input;
    std::string expected;
  };
  // Commit drops its 'Committing to' and 'Committed revision' lines and maps status words. Revert
  // maps a bare 'reverted' to 'ST:R ' and drops 'All changes applied' even without 'successfully'.
  const std::vector<Case> cases = {
      {"pull keeps every pull line", &compact_bzr_pull,
       "bzr pull\nbzr pull ../x\nPulled 2 revisions.\n  M a.c\n", "bzr pull\nbzr pull ../x\nM a.c"},
      {"push keeps the first push line", &compact_bzr_push,
       "bzr push ../m\nbzr push again\nAll changes applied successfully.\nPushed up to revision 5.\n",
       "bzr push ../m\nPushed up to revision 5."},
      {"merge", &compact_bzr_merge, "bzr merge ../t\nbzr merge\nAll changes applied successfully.\n M  a.c\n",
       "bzr merge ../t\nbzr merge\nM  a.c"},
      {"commit maps status words", &compact_bzr_commit,
       "bzr commit -m x\nCommitting to: /repo/\nmodified a.c\nadded b.c\nCommitted revision 5.\n",
       "bzr commit -m x\nST:M a.c\nST:A b.c"},
      {"revert", &compact_bzr_revert, "bzr revert\nreverted  a.c\nreverted\nAll changes applied\nother\n",
       "bzr revert\nST:R a.c\nST:R \nother"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.fn(c.input), c.expected);
  }
}

// No route capability exists in this process, so the dispatcher takes the general path for status
// and log alike.
TEST(BzrDispatch, WithoutCommandWordsEverythingTakesTheGeneralPath) {
  // At 29 bytes the text comes back untouched, indentation and final newline included.
  EXPECT_EQ(compact_bzr_dispatch("bzr status\nmodified:\n  src/a\n"),
            "bzr status\nmodified:\n  src/a\n");  // 29 bytes
  // On the general path, indented lines are trimmed and error and conflict lines get a leading '!'
  // unless they already have one. The noise line goes, and the repeated echo line and 'M
  // README.md' stay as written.
  const std::string status =
      "bzr status\n"
      "modified:\n"
      "  src/a.c\n"
      "bzr: ERROR: Not a branch\n"
      "! conflict in a.c\n"
      "Text conflict in a.c\n"
      "Committed revision 5.\n"
      "bzr status\n"
      "M  README.md\n";
  EXPECT_EQ(
      compact_bzr_dispatch(status),
      "bzr status\nST:M \nsrc/a.c\n!bzr: ERROR: Not a branch\n! conflict in a.c\n!Text conflict in a.c\n"
      "bzr status\nM  README.md");
  // The same log text is not restructured without command words.
  EXPECT_EQ(compact_bzr_dispatch("bzr log\nrevno: 1\nmessage:\n  one\n"), "bzr log\nrevno: 1\nmessage:\none");
}

TEST(BzrEntries, WithoutCommandWordsNoCleanMarker) {
  // The 40 blanks make the text long, so the empty result is not caught by the short-text rule.
  // Without a route no clean marker is added and only the echo remains.
  const std::string blank_status = "bzr status\n" + std::string(40, ' ') + "\nCommitted revision 5.\n";
  EXPECT_FALSE(should_append_bzr_clean_marker(blank_status));
  EXPECT_EQ(compact_bzr_status_for_ai(blank_status), "bzr status");
  // A result that lost the anchor line gets it back in front.
  EXPECT_EQ(compact_bzr_status_for_ai("Committed revision 5.\nAll changes applied\n   x y z\n"),
            "Committed revision 5.\nx y z");
  EXPECT_EQ(compact_bzr_diff_for_ai("bzr diff\n=== modified file 'src/a.c'\n+x\n"),
            "bzr diff\nDIFF://src/a.c\n+x");
  EXPECT_EQ(compact_bzr_diff_for_ai("bzr diff\n-----\n"), "bzr diff\n-----\n");
  // Log-family compaction with no revision only drops noise.
  EXPECT_EQ(compact_bzr_log_family_for_ai("bzr log\n---\nCommitted revision 5.\nwarning: x\n"),
            "bzr log\n---\nwarning: x");
  // Short texts and results that would grow come back unchanged.
  EXPECT_EQ(compact_bzr_other_for_ai("bzr info\nx"), "bzr info\nx");
  // Prefixing '!' to the conflict line would lengthen this text, so the input is returned.
  EXPECT_EQ(compact_bzr_other_for_ai("bzr info\nbranch: conflict ahead here\n"),
            "bzr info\nbranch: conflict ahead here\n");
  // Here the noise line goes, and the shorter result is kept.
  EXPECT_EQ(compact_bzr_other_for_ai("bzr info\nCommitted revision 5.\nx\n"), "bzr info\nx");
}

// ---- with the route capability (in the probe's own process)

TEST(BzrRouted, DispatchBySubcommand) {
  // With the route, the status compactor runs. Short flags map to ST: letters, with '+N' giving A,
  // the repeated echo is dropped, and error and conflict lines carry no '!'.
  const std::string status =
      "bzr status\n"
      "modified:\n"
      "  README.md\n"
      "M  README.md\n"
      "+N  docs/a.txt\n"
      "R  OLD.txt => NEW.txt\n"
      "bzr status\n"
      "bzr: ERROR: x\n"
      "Text conflict in a.c\n"
      "unknown a.c\n";
  // The short status flags end at the first white space: the path keeps its capitals.
  EXPECT_EQ(routed("compact_bzr_dispatch", status),
            "bzr status\nST:M \nREADME.md\nST:M README.md\nST:A docs/a.txt\nST:R OLD.txt => NEW.txt\nbzr: "
            "ERROR: x\n"
            "Text conflict in a.c\nunknown a.c");
  // Only through the route is the revision restructured into 'r1 CM:one'.
  EXPECT_EQ(routed("compact_bzr_dispatch", "bzr log\nrevno: 1\nmessage:\n  one\n"), "bzr log\nr1 CM:one");
  // A revert command reaches the revert compactor, which drops the noise line.
  EXPECT_EQ(routed("compact_bzr_dispatch", "bzr revert\nreverted  a.c\nCommitted revision 1.\n"),
            "bzr revert\nST:R a.c");
  // "st" is no status route, but a status command for the clean marker.
  EXPECT_EQ(routed("compact_bzr_dispatch", "bzr st\nText conflict in a.c\nM  README.md\n"),
            "bzr st\n!Text conflict in a.c\nM  README.md");
}

// status, st and resolve ask for the clean marker; output that compacts to nothing then gets
// 'ST:[CLEAN]' after the command.
TEST(BzrRouted, CleanMarker) {
  for (const char* cmd : {"bzr status", "bzr st", "bzr resolve"}) {
    SCOPED_TRACE(cmd);
    // The bare command line alone is enough to answer true.
    EXPECT_EQ(routed("should_append_bzr_clean_marker", std::string(cmd) + "\n"), "true");
    const std::string long_blank =
        std::string(cmd) + "\nCommitted revision 5.\n" + std::string(30, ' ') + "\n";
    // The noise line and the 30 blanks go, leaving only the command, so the marker is appended.
    EXPECT_EQ(routed("compact_bzr_status_for_ai", long_blank), std::string(cmd) + "\nST:[CLEAN]");
  }
  // Other bzr subcommands and other tools get no marker.
  EXPECT_EQ(routed("should_append_bzr_clean_marker", "bzr diff\n"), "false");
  EXPECT_EQ(routed("should_append_bzr_clean_marker", "git status\n"), "false");
  // The marker would make a short text longer: the input stays.
  EXPECT_EQ(routed("compact_bzr_status_for_ai", "bzr status\n\n\n"), "bzr status\n\n\n");
}
