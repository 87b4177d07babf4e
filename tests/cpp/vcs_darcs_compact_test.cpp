// Compact-mode Darcs output: the log restructuring, the line compactors, the noise test and
// the entry points, with and without a route capability that names darcs (routed cases run
// in the probe, which presets the route table in its own process).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/vcs/darcs/darcs_output_parser.hpp"
#include "plugins/vcs/darcs/vcs_darcs_compact.hpp"
#include "vcs_probe_support.hpp"

using namespace vantrel::plugins;
using namespace vantrel::plugins::vcs_darcs;
using testsupport::run_probe;

namespace {

using Case = testsupport::TextCase;
// Each case gives a scenario name, the compactor to call, its input and the output it must return.
constexpr auto run = &testsupport::run_text_cases;

using testsupport::routed;

// The first patch is headed "patch <id>" and has Author and Date lines, a starred message with a
// continuation line, and a file list in which one line ends in CR. The second has a tab after
// "patch", a lower-case "author:" and a "Timestamp:" line.
const std::string kLog =
    "darcs log -s\n"
    "patch 5f3c0e1d2b\n"
    "Author: Ann\n"
    "Date:   Mon Jan 15 10:30:00 UTC 2024\n"
    "  * fix parser\n"
    "    handles tabs now\n"
    "\n"
    "    M ./src/a.c -1 +2\r\n"
    "    A ./src/b.c\n"
    "\n"
    "patch\t77aa01\n"
    "author: Bob <bob@example.org>\n"
    "Timestamp: Sun Jan 14 09:00:00 UTC 2024\n"
    "  *   second\n";

}  // namespace

TEST(DarcsLogStructured, OneLinePerPatch) {
  struct LogCase {
    const char* what;
    std::string input;
    std::optional<std::string> expected;
  };
  // The first input line comes back unchanged at the head of each result, even when it also opens
  // a patch. Each patch becomes "CR:<date> OW:@<author> @<id> CM:<message>", leaving out absent
  // parts. Message lines are joined by a space, with the "*" of indented lines removed, and file
  // lines are indented by two spaces without CR. After "patch", 19 bytes that read as a date
  // become CR: with no identifier, while "2024" alone is an identifier.
  const std::vector<LogCase> cases = {
      {"patches of the first form", kLog,
       "darcs log -s\n"
       "CR:Mon Jan 15 10:30:00 UTC 2024 OW:@Ann @5f3c0e1d2b CM:fix parser handles tabs now\n"
       "  M ./src/a.c -1 +2\n"
       "  A ./src/b.c\n"
       "CR:Sun Jan 14 09:00:00 UTC 2024 OW:@Bob <bob@example.org> @77aa01 CM:second"},
      {"a date in place of the identifier", "patch 2024-01-15 10:30:00 Ann\npatch 2024\n",
       "patch 2024-01-15 10:30:00 Ann\nCR:2024-01-15 10:30:00\n@2024"},
      // Byte 19 falls inside "é": the date ends before that character.
      {"a date cut inside a character", "patch 2024-01-15 10:30:0\xc3\xa9 Ann\n",
       "patch 2024-01-15 10:30:0\xc3\xa9 Ann\nCR:2024-01-15 10:30:0"},
      {"patches of the second form", "Author: Ann\n* fix\nAuthor: Bob\n* other\n",
       "Author: Ann\nOW:@Ann CM:* fix\nOW:@Bob CM:* other"},
      {"only a capital Author: ends a patch of the second form",
       "author: ann\nDate: today\nx\nauthor: bob\nM ./a.c\nAuthor: Cy\ny\npatch 12ab\n",
       "author: ann\nCR:today OW:@ann CM:x author: bob\n  M ./a.c\nOW:@Cy CM:y\n@12ab"},
      {"lines before the first patch are passed over", "darcs log\n\nsome note\npatch x\n", "darcs log\n@x"},
      {"no patch", "darcs log\ndarcs: not a repository\n", std::nullopt},
      {"blank text", " \n\n", std::nullopt},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(compact_darcs_log_structured(c.input), c.expected);
  }
}

// Matching ignores case ("YES"), yet "yes please" is kept. "Deleted foo" is noise but the bare
// word "deleted" is not, and "Finished recording patch" is kept.
TEST(DarcsLineTests, Noise) {
  for (const char* noise :
       {"About to delete x", "Really delete these patches?", "Shall I record this change? (yes/no)",
        "Patch applied", "Rebase in progress: 1 suspended", "YES", "No changes!", "No patches selected.",
        "Recording changes in src:", "Deleted foo", "Amending patch x"}) {
    EXPECT_TRUE(is_darcs_noise(noise)) << noise;
  }
  for (const char* kept : {"Finished recording patch 'x'", "yes please", "deleted", "error: cannot apply"}) {
    EXPECT_FALSE(is_darcs_noise(kept)) << kept;
  }
}

// Amend and rebase drop their message or direction lines and append one summary line,
// "AMEND:old->new" or "REBASE:from->to"; amend appends nothing when only the old message is
// present. Status rows of M and A get a colon after the letter, and a later "darcs status" line is
// dropped. In obliterate, "key: value" lines get "D:" when the key is one word (including
// non-ASCII and empty keys), but not the key with a space or "1234567890123".
TEST(DarcsCompactors, PerSubcommand) {
  run({
      {"amend", &compact_darcs_amend_cmd,
       "darcs amend\nOld message: fix\nNew message: fix typo\nAmending patch x\nother\n",
       "darcs amend\nother\nAMEND:fix->fix typo"},
      {"amend with one message only", &compact_darcs_amend_cmd, "darcs amend\nOld message: fix\nother\n",
       "darcs amend\nother"},
      {"rebase", &compact_darcs_rebase_cmd,
       "darcs rebase pull\nRebasing from: a\nRebasing to: b\nRebase in progress\nkept\n",
       "darcs rebase pull\nkept\nREBASE:a->b"},
      {"status", &compact_darcs_status_cmd,
       "darcs whatsnew -s\nM ./src/a.c -1 +2\nA ./src/b.c\ndarcs status\na ./x\nNo changes!\n",
       "darcs whatsnew -s\nM:./src/a.c -1 +2\nA:./src/b.c\na ./x\nNo changes!"},
      {"record", &compact_darcs_record_cmd,
       "darcs record -m x\nRecording changes in src:\nFinished recording patch 'x'\ndarcs record\n",
       "darcs record -m x\nFinished recording patch 'x'\ndarcs record"},
      {"obliterate", &compact_darcs_obliterate_cmd,
       "darcs obliterate\npatch: depends on x\nsome key: value\nDo you want to obliterate this patch? "
       "[yNjk...]\n"
       "\xc3\x84nderung: x\n1234567890123: y\n: empty key\nAbout to delete patch x\n",
       "darcs obliterate\nD:patch: depends on x\nsome key: value\nDo you want to obliterate this patch? "
       "[yNjk...]\n"
       "D:\xc3\x84nderung: x\n1234567890123: y\nD:: empty key"},
  });
}

// Without a route capability, dispatch runs the generic filter above a size gate: the 49-byte
// input (11+26+12) comes back unchanged, and the 50-byte one is filtered.
TEST(DarcsDispatch, WithoutCommandWordsTheGenericFilter) {
  const std::string filtered =
      "darcs pull\nRecording changes in src:\nFinished recording patch 'x'\nShall I record this change? "
      "(yes/no)\n"
      "error: cannot apply\ndarcs failed\ndarcs: second line\n";
  // The filter drops "Recording changes" and the yes/no prompt, and marks "error:" and "darcs
  // failed" with "!" while "darcs: second line" stays unmarked. A log is only trimmed of
  // indentation, blank lines and CR.
  run({
      {"generic filter", &compact_darcs_dispatch, filtered,
       "darcs pull\nFinished recording patch 'x'\n!error: cannot apply\n!darcs failed\ndarcs: second line"},
      {"49 bytes pass unchanged", &compact_darcs_dispatch,
       "darcs pull\nRecording changes in src:\nabcdefghijk\n",
       "darcs pull\nRecording changes in src:\nabcdefghijk\n"},
      {"50 bytes are filtered", &compact_darcs_dispatch,
       "darcs pull\nRecording changes in src:\nabcdefghijkl\n", "darcs pull\nabcdefghijkl"},
      // Without command words a log is filtered, not restructured.
      {"log without command words", &compact_darcs_dispatch, kLog,
       "darcs log -s\npatch 5f3c0e1d2b\nAuthor: Ann\nDate:   Mon Jan 15 10:30:00 UTC 2024\n* fix "
       "parser\nhandles tabs now\n"
       "M ./src/a.c -1 +2\nA ./src/b.c\npatch\t77aa01\nauthor: Bob <bob@example.org>\n"
       "Timestamp: Sun Jan 14 09:00:00 UTC 2024\n*   second"},
  });
}

// The log entry puts the first line back after the filter drops it as noise, and the other entry
// does not. Diff and status both reduce a hunk header to its path. Diff also turns "Index: a.c"
// into "---" and "+++" lines, and status shortens "Modified:" to "M".
TEST(DarcsEntries, AnchorRuleAndNoGate) {
  const std::string noise_first =
      "Recording changes in src:\nFinished recording patch 'x'\nsomething else here\n";
  run({
      {"other: no anchor rule", &compact_darcs_other_for_ai, noise_first,
       "Finished recording patch 'x'\nsomething else here"},
      {"log: the anchor line goes back in front", &compact_darcs_log_family_for_ai, noise_first,
       "Recording changes in src:\nFinished recording patch 'x'\nsomething else here"},
      {"diff", &compact_darcs_diff_for_ai, "darcs diff\nhunk ./a.c 3\n+x\n", "darcs diff\n./a.c\n+x"},
      // No size gate: the anchor and the two header lines are longer than the input.
      {"diff may grow", &compact_darcs_diff_for_ai, "darcs diff\nIndex: a.c\n",
       "darcs diff\n--- a.c\n+++ a.c"},
      {"status", &compact_darcs_status_for_ai, "darcs status\nModified:   src/b.c\nhunk ./c.c 4\n",
       "darcs status\nM src/b.c\n./c.c"},
      {"a driver result equal to the input stays", &compact_darcs_status_for_ai, "\n\ndarcs status\n",
       "\n\ndarcs status\n"},
  });
}

// With darcs in the route table, dispatch sends a log to the structured form, giving the same
// result as compact_darcs_log_structured on kLog.
TEST(DarcsRouted, DispatchBySubcommand) {
  EXPECT_EQ(routed("compact_darcs_dispatch", kLog),
            "darcs log -s\n"
            "CR:Mon Jan 15 10:30:00 UTC 2024 OW:@Ann @5f3c0e1d2b CM:fix parser handles tabs now\n"
            "  M ./src/a.c -1 +2\n"
            "  A ./src/b.c\n"
            "CR:Sun Jan 14 09:00:00 UTC 2024 OW:@Bob <bob@example.org> @77aa01 CM:second");
  // A log without patches (here an error) goes through the line filter, not down to its
  // command line; the strict gate still applies.
  EXPECT_EQ(
      routed(
          "compact_darcs_log_for_ai",
          "darcs changes\ndarcs: error: not a repository\nShall I go on? (yes/no)\nthere is nothing here\n"),
      "darcs changes\n!darcs: error: not a repository\nthere is nothing here");
  // Filtering adds one "!" and removes the final line end, giving the same length as the input. A
  // result that is not shorter is not used, so the input comes back.
  const std::string same_length = "darcs log --last 1\ndarcs: error: no such thing in here\n";
  EXPECT_EQ(routed("compact_darcs_dispatch", same_length), same_length);
  // The whatsnew route drops the later "darcs status x" line.
  EXPECT_EQ(
      routed("compact_darcs_dispatch", "darcs whatsnew -s\nM ./src/a.c -1 +2\ndarcs status x\nA ./b.c\n"),
      "darcs whatsnew -s\nM:./src/a.c -1 +2\nA:./b.c");
  EXPECT_EQ(routed("compact_darcs_dispatch",
                   "darcs amend\nOld message: fix\nNew message: fix typo\nAmending patch x\n"),
            "darcs amend\nAMEND:fix->fix typo");
  EXPECT_EQ(routed("compact_darcs_dispatch",
                   "darcs obliterate -p x\npatch: depends on y\nAbout to delete patch x\n"),
            "darcs obliterate -p x\nD:patch: depends on y");
  EXPECT_EQ(routed("compact_darcs_dispatch", "darcs rebase pull\nRebasing from: a\nRebasing to: b\n"),
            "darcs rebase pull\nREBASE:a->b");
  EXPECT_EQ(routed("compact_darcs_dispatch", "darcs record -m x\nRecording changes in src:\nFinished.\n"),
            "darcs record -m x\nFinished.");
}

// The structured log entry exits with 3 when it has no result. Line entries answer the last line
// even without a line end, and map_fossil_status gives no result for the lower-case "edited".
TEST(DarcsProbe, LineEntriesAndNoResult) {
  EXPECT_EQ(run_probe("compact_darcs_log_structured", "darcs log\nno patch\n").exit_code, 3);
  EXPECT_EQ(run_probe("line:is_darcs_noise", "yes\nyes please").out, "true\nfalse\n");
  EXPECT_EQ(run_probe("line:map_fossil_status", "EDITED a.c\nedited a.c").out, "ST:M a.c\n<none>\n");
  EXPECT_EQ(run_probe("line:collapse_ws", "a \t b").out, "a b\n");
}
