// Compact-mode CVS output: the four operation parsers, the line tests, the per-command
// compactors, the diff filter and the entry points, with and without a route capability that
// names cvs (routed cases run in the probe, which presets the route table in its own process).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/vcs/cvs/cvs_output_parser.hpp"
#include "plugins/vcs/cvs/vcs_cvs_compact.hpp"
#include "vcs_probe_support.hpp"

using namespace vantrel::plugins;
using namespace vantrel::plugins::vcs_cvs;
using testsupport::run_probe;

namespace {

using Case = testsupport::TextCase;
// Each case gives a scenario name, the compactor to call, its input and the output it must return.
constexpr auto run = &testsupport::run_text_cases;

using testsupport::routed;

// A rule of 67 '=' signs: the status compactor and the diff entry drop it, while the log compactor
// keeps it as its last line.
const std::string kRule67(67, '=');

}  // namespace

// ---- operation parsers

TEST(CvsOperationParsers, PrintThroughTheDriver) {
  // Parsers are called through process_parser, which prints their records one per line with no
  // final line end.
  struct ParserCase {
    const char* what;
    const VcsParser* parser;
    std::string input;
    std::string expected;
  };
  const CvsUpdateParser update;
  const CvsCommitParser commit;
  const CvsTagParser tag;
  const CvsEditParser edit;
  // Worked cases: "Checking in a.c;" followed by a bare "1.7" becomes the single record "ST:1.7
  // a.c", with the revision taking the place of the "checkin" label. Of two check-ins in a row,
  // only the second takes the revision. A check-in line with no path ("Checking in ;;") passes
  // through as text. The tag name is the word after the flags, and a "not tagged" line still
  // yields a tag record.
  const std::vector<ParserCase> cases = {
      {"update", &update,
       "cvs update\ncvs update: Updating src\nU src/a.c\nM  src/b.c\ncvs update: warning: a.c   was "
       "lost\nsrc/c.c\n"
       "cvs update -d\nX  y\n",
       "U src/a.c\nM src/b.c\ncvs update: warning: a.c was lost\nsrc/c.c\ncvs update -d\nX y"},
      {"commit, old style", &commit,
       "Checking in src/a.c;\n/repo/src/a.c,v  <--  a.c\nnew revision: 1.2;  previous revision: 1.1\ndone\n",
       "ST:checkin src/a.c\n/repo/src/a.c,v  <--  a.c\nnew revision: 1.2; previous revision: 1.1\ndone"},
      {"commit with a bare revision", &commit, "Checking in a.c;\n1.7\n", "ST:1.7 a.c"},
      {"two check-ins in a row", &commit, "Checking in a.c;\nChecking in b.c;\n1.3\n",
       "ST:checkin a.c\nST:1.3 b.c"},
      {"a check-in of no path", &commit, "Checking in ;;\nsrc/x.c\n", "Checking in ;;\nsrc/x.c"},
      {"tag with its name", &tag, "cvs tag -F REL_1 src\nT src/a.c\ncvs tag: Tagging src\nnot tagged `b.c'\n",
       "ST:tag(REL_1) src/a.c\nST:tag(REL_1) b.c"},
      {"tag without the command line", &tag, "T src/a.c\n", "ST:tag src/a.c"},
      {"tag command without a name", &tag, "CVS TAG -F\nT a.c\n", "CVS TAG -F\nST:tag a.c"},
      {"edit by another user", &edit, "cvs edit a.c\n`a.c' is being edited by ann\n", "ST:edited(ann) a.c"},
      {"edit alone", &edit, "cvs edit a.c\n", "ST:edit a.c"},
      {"edit and another line", &edit, "cvs edit a.c\ncvs edit: nothing  known\n", "cvs edit: nothing known"},
      {"edited without a name", &edit, "\"b.txt\" edited by \n", "ST:edited b.txt"},
  };
  for (const ParserCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(process_parser(*c.parser, c.input), c.expected);
  }
  // When there is nothing but the command line, blank lines or per-directory chatter, parse gives
  // no document at all.
  EXPECT_FALSE(update.parse("cvs update\n\n").has_value());
  EXPECT_FALSE(tag.parse("cvs tag: Tagging .\n").has_value());
  // A lone check-in still yields a document of kind 1 whose first record carries the "checkin"
  // label and the path.
  const auto doc = commit.parse("Checking in a.c;\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->kind, 1);
  EXPECT_EQ(doc->records.front(), VcsRecord::labeled("checkin", "a.c"));
}

// ---- line tests

TEST(CvsLineTests, StatusNoiseBoilerplateWhiteSpace) {
  // A status row is one known letter, white space and a path, with outer and inner white space
  // collapsed. A missing path, the letter X, two letters or T (which only the tag parser reads)
  // give no result.
  const std::vector<std::pair<const char*, std::optional<std::string>>> maps = {
      {"M src/a.c", "ST:M src/a.c"}, {"  P  b.c ", "ST:P b.c"}, {"? new.txt", "ST:? new.txt"},
      {"M", std::nullopt},           {"M   ", std::nullopt},    {"X src/a.c", std::nullopt},
      {"MM src/a.c", std::nullopt},  {"T a.c", std::nullopt},
  };
  for (const auto& [line, expected] : maps) EXPECT_EQ(map_cvs_status(line), expected) << line;
  // Noise matching ignores case ("DONE") but needs the whole line, so "done." is kept.
  for (const char* noise : {"cvs update: Updating src", "done", "DONE", "Checking in a.c;",
                            "cvs tag: Tagging .", "New directory `x' -- ignored", "Annotations for a.c",
                            "you have no outstanding edits", "12 files updated"}) {
    EXPECT_TRUE(is_cvs_noise(noise)) << noise;
  }
  // Commit failures are not noise, so they survive to be marked as errors.
  for (const char* kept :
       {"done.", "cvs commit: Up-to-date check failed for `a.c'", "cvs [commit aborted]: x"}) {
    EXPECT_FALSE(is_cvs_noise(kept)) << kept;
  }
  // Log headers match with or without a value and with a capital first letter too ("Branch:",
  // "Description:"). The revision line itself is not boilerplate.
  for (const char* boiler : {"head: 1.2", "Branch:", "locks: strict",
                             "access list:", "Description:", "symbolic names:", "keyword substitution: kv",
                             "total revisions: 2", "Working file: a.c"}) {
    EXPECT_TRUE(is_cvs_log_boilerplate(boiler)) << boiler;
  }
  EXPECT_FALSE(is_cvs_log_boilerplate("revision 1.2"));
  // Runs of spaces and tabs become one space, and both ends are trimmed.
  EXPECT_EQ(collapse_ws("  a\t\tb   c  "), "a b c");
  // Only tabs and spaces: a no-break space stays.
  EXPECT_EQ(collapse_ws("a\xc2\xa0  b"), "a\xc2\xa0 b");
}

// ---- compactors called directly

TEST(CvsCompactors, TagLogStatusCommitUnedit) {
  // Tag drops the Tagging line and the W line for an existing tag, and marks failures with one
  // "!", never doubling one already there. Log keeps the RCS file, revision and date lines, drops
  // headers, the dash rule and Updating lines, leaves message spacing alone and marks only the
  // abort. Status shortens labels to WR, RR, Tag and Opts and status words to OK or M. Commit
  // joins the check-in path, the next bare revision ("?" if none) and the following line into one
  // CM: record. Unedit rewrites the per-file line and drops the bare one.
  run({
      {"tag: status rows kept, per-file chatter dropped, failures kept and marked", &compact_cvs_tag,
       "cvs tag REL\ncvs tag: Tagging src\nT src/a.c\n"
       "W src/a.c : TAG already exists on version 1.1 : NOT MOVING tag to version 1.2\nU x.c\n"
       "cvs tag: failed to lock\ncvs [tag aborted]: cannot continue\nsomething rejected\n!error seen\n",
       "cvs tag REL\nST:T src/a.c\nST:U x.c\n!cvs tag: failed to lock\n!cvs [tag aborted]: cannot continue\n"
       "!something rejected\n!error seen"},
      {"log", &compact_cvs_log_cmd,
       "cvs log a.c\n\nRCS file: /repo/a.c,v\nWorking file: a.c\nhead: 1.2\nsymbolic names:\nkeyword "
       "substitution: kv\n"
       "total revisions: 2;\tselected revisions: 2\ndescription:\n----------------------------\nrevision "
       "1.2\n"
       "date: 2024/01/15 10:00:00;  author: ann;  state: Exp;  lines: +2 -1\nFix  the parser\n"
       "cvs log: nothing known about b.c\ncvs [log aborted]: no repository\ncvs log: Updating x\n" +
           kRule67 + "\n",
       "cvs log a.c\nRCS file: /repo/a.c,v\nrevision 1.2\ndate: 2024/01/15 10:00:00; author: ann; state: "
       "Exp; lines: +2 -1\n"
       "Fix  the parser\ncvs log: nothing known about b.c\n!cvs [log aborted]: no repository\n" +
           kRule67},
      {"status", &compact_cvs_status,
       "cvs status a.c\n" + kRule67 +
           "\nFile: a.c             Status: Up-to-date\nWorking revision:    1.2     Mon Jan 15\n"
           "Repository revision:\t1.2\t/repo/a.c,v\nSticky Tag:\t\t(none)\nSticky Options:\t(none)\n"
           "File: b.c  Status: Locally Modified\nversion   1\nplain   text\ncvs status: Updating x\n"
           "cvs status: failed to lock\n",
       "cvs status a.c\nFile: a.c Status: OK\nWR: 1.2 Mon Jan 15\nRR: 1.2 /repo/a.c,v\nTag: (none)\nOpts: "
       "(none)\n"
       "File: b.c Status: M\nversion 1\nplain   text\n!cvs status: failed to lock"},
      {"commit pins the next line to the checked-in file", &compact_cvs_commit,
       "cvs commit -m x\nChecking in src/a.c;\n1.5\n/repo/src/a.c,v  <--  a.c\n"
       "new revision: 1.5; previous revision: 1.4\ndone\n",
       "cvs commit -m x\nCM:src/a.c@1.5 /repo/src/a.c,v  <--  a.c"},
      {"commit without a revision line", &compact_cvs_commit,
       "cvs commit\nChecking in src/a.c;\n/repo/src/a.c,v  <--  a.c\n",
       "cvs commit\nCM:src/a.c@? /repo/src/a.c,v  <--  a.c"},
      {"commit refused: the errors stay, marked", &compact_cvs_commit,
       "cvs commit -m x\ncvs commit: Up-to-date check failed for `a.c'\n"
       "cvs [commit aborted]: correct above errors first!\n",
       "cvs commit -m x\n!cvs commit: Up-to-date check failed for `a.c'\n!cvs [commit aborted]: correct "
       "above errors first!"},
      {"commit without any check-in line keeps what is not chatter", &compact_cvs_commit,
       "cvs commit -m x\n/repo/a.c,v  <--  a.c\nnew revision: 1.2; previous revision: 1.1\ndone\n",
       "cvs commit -m x\n/repo/a.c,v  <--  a.c\nnew revision: 1.2; previous revision: 1.1"},
      {"unedit", &compact_cvs_unedit,
       "cvs unedit a.c\nYou have no outstanding edits to src/a.c\nyou have no outstanding edits\ncvs unedit: "
       "x\n",
       "cvs unedit a.c\nNo edits: src/a.c\ncvs unedit: x"},
  });
}

// Without a route capability, dispatch has no subcommand to go by. An input under 30 bytes comes
// back unchanged (the first case is 11+6+11+1 = 29 bytes), and from 30 bytes on, the generic
// filter runs.
TEST(CvsDispatch, WithoutCommandWordsTheGenericFilter) {
  // The generic filter marks the conflict warning with "!" without doubling an existing "!". It
  // collapses white space and drops the Updating line, the '=' rule and log headers, but leaves
  // the update abort unmarked.
  run({
      {"29 bytes pass unchanged", &compact_cvs_dispatch, "cvs update\nC a.c\nrejected x\n\n",
       "cvs update\nC a.c\nrejected x\n\n"},
      {"30 bytes are filtered", &compact_cvs_dispatch, "cvs update\nC a.c\nrejected x\n\n\n",
       "cvs update\nST:C a.c\n!rejected x"},
      {"generic filter", &compact_cvs_dispatch,
       "cvs update\ncvs update: Updating .\nC src/a.c\nrcsmerge: warning: conflicts during merge\n"
       "!already marked error:\na   b\n==========\nhead: 1.2\ncvs [update aborted]: x\n",
       "cvs update\nST:C src/a.c\n!rcsmerge: warning: conflicts during merge\n!already marked error:\na b\n"
       "cvs [update aborted]: x"},
  });
}

// The status and log entries put the first input line back in front even when it is noise such as
// "done", which the "other" entry drops. A result not shorter than the input is replaced by the
// input itself: "cvs x\n!an error: here and there" is 31 bytes, as long as the input, so the input
// is returned.
TEST(CvsEntries, AnchorGateDiffHistory) {
  run({
      {"the command line goes back in front", &compact_cvs_status_for_ai,
       "done\nC   src/a.c\n=========\nsome   text\n", "done\nST:C src/a.c\nsome text"},
      {"a result equal to the input stays, leading blanks too", &compact_cvs_status_for_ai,
       "\n\ncvs st\nab\n", "\n\ncvs st\nab\n"},
      {"log entry", &compact_cvs_log_family_for_ai,
       "cvs log\nhead: 1.1\nbranch:\nlocks: strict\nrevision 1.1\n", "cvs log\nrevision 1.1"},
      {"other: no anchor rule", &compact_cvs_other_for_ai, "done\nC   src/a.c\n=========\nsome   text\n",
       "ST:C src/a.c\nsome text"},
      {"never longer than the input", &compact_cvs_other_for_ai, "cvs x\nan error: here and there\n",
       "cvs x\nan error: here and there\n"},
      {"history comes back byte for byte", &compact_cvs_history_lines,
       "\n  cvs history -c\r\n\nO 2024 ann a.c\n\n", "\n  cvs history -c\r\n\nO 2024 ann a.c\n\n"},
  });
}

// Context lines whose text starts with "+" or "-" begin with a space and stay as they are, like
// any other context line.
TEST(CvsEntries, DiffKeepsPatchLinesAsTheyStand) {
  const std::string diff =
      "cvs diff -u a.c\n"
      "Index: a.c\n" +
      kRule67 +
      "\n"
      "RCS file: /repo/a.c,v\n"
      "--- a.c 1 Jan\n"
      "+++ a.c 2 Jan\n"
      "@@ -1,4 +1,4 @@\n"
      " ctx\r\n"
      "-old\n"
      "+new\n"
      " +text that starts with a plus\n"
      " -text that starts with a minus\n"
      " }\n"
      "cvs diff: a.c is new\n";
  // The old-file "---" header, the '=' rule and the closing "cvs diff:" message are dropped. The
  // "+++" header, the hunk header and every context, added and removed line stay, losing only a CR
  // before the line end.
  EXPECT_EQ(
      compact_cvs_diff_for_ai(diff),
      "cvs diff -u a.c\nIndex: a.c\nRCS file: /repo/a.c,v\n+++ a.c 2 Jan\n@@ -1,4 +1,4 @@\n ctx\n-old\n+new\n"
      " +text that starts with a plus\n -text that starts with a minus\n }");
  // Without the command line in front, it is put back.
  EXPECT_EQ(compact_cvs_diff_for_ai("Index: a.c\n" + kRule67 + "\n+x\n"), "Index: a.c\n+x");
}

// ---- with the route capability (in the probe's own process)

TEST(CvsRouted, DispatchBySubcommand) {
  // Routed cases run in the probe's process with cvs in the route table, so dispatch picks the
  // compactor by subcommand. Here the status compactor shortens the labels and drops the rule.
  EXPECT_EQ(
      routed(
          "compact_cvs_dispatch",
          "cvs status\nFile: a.c             Status: Up-to-date\nWorking revision:    1.2     Mon Jan 15\n" +
              kRule67 + "\n"),
      "cvs status\nFile: a.c Status: OK\nWR: 1.2 Mon Jan 15");
  // The update route keeps the "move away" line unmarked and leaves the spacing of "some   line"
  // alone, where the generic filter would collapse it.
  EXPECT_EQ(
      routed(
          "compact_cvs_dispatch",
          "cvs update\ncvs update: Updating src\nU src/a.c\ncvs update: move away src/b.c; it is in the way\n"
          "C src/b.c\nsome   line\n"),
      "cvs update\nST:U src/a.c\ncvs update: move away src/b.c; it is in the way\nST:C src/b.c\nsome   line");
  EXPECT_EQ(
      routed("compact_cvs_dispatch",
             "cvs commit -m x\ncvs commit: Up-to-date check failed for `a.c'\ncvs [commit aborted]: stop\n"),
      "cvs commit -m x\n!cvs commit: Up-to-date check failed for `a.c'\n!cvs [commit aborted]: stop");
  // The tag route drops the W line for an existing tag.
  EXPECT_EQ(routed("compact_cvs_dispatch", "cvs tag REL\ncvs tag: Tagging src\nT src/a.c\nW a.c : exists\n"),
            "cvs tag REL\nST:T src/a.c");
  EXPECT_EQ(routed("compact_cvs_dispatch", "cvs unedit a.c\nYou have no outstanding edits to src/a.c\n"),
            "cvs unedit a.c\nNo edits: src/a.c");
  EXPECT_EQ(routed("compact_cvs_dispatch", "cvs log a.c\nhead: 1.1\n--------------------\nrevision 1.1\n"),
            "cvs log a.c\nrevision 1.1");
  // Another subcommand: the generic filter.
  EXPECT_EQ(routed("compact_cvs_dispatch", "cvs annotate a.c\nAnnotations for a.c\nC x.c\n"),
            "cvs annotate a.c\nST:C x.c");
  // status_for_ai applies the status abbreviations, here Needs Patch to NP, even under a "cvs
  // edit" command line.
  EXPECT_EQ(routed("compact_cvs_status_for_ai", "cvs edit a.c\nFile: a.c     Status: Needs Patch\n"),
            "cvs edit a.c\nFile: a.c Status: NP");
}
