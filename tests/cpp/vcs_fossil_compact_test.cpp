// Compact-mode Fossil output: the status-word mapping, the noise tests, the per-command
// compactors and the entry points, with and without a route capability that names fossil
// (routed cases run in the probe, which presets the route table in its own process).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/vcs/fossil/vcs_fossil_compact.hpp"
#include "vcs_probe_support.hpp"

using namespace vantrel::plugins::vcs_fossil;
using testsupport::run_probe;

namespace {

using Case = testsupport::TextCase;
// Each row of a case table passes the name, the compactor under test, the input and the expected
// text to the shared runner, which compares the compactor's result with the expected text.
constexpr auto run = &testsupport::run_text_cases;

using testsupport::routed;

// Timeline fixture shared by the direct, unrouted and routed tests. It holds a bracketed hash with
// time and user, a date-first line, a "user:" line, lone and short bracket lines, a line with no
// user bracket, an empty user bracket and a repeated command line.
const std::string kTimeline =
    "fossil timeline\n"
    "=== 2024-01-15 ===\n"
    "[a1b2c3d4] 2024-01-15 10:30:00 [u1] Fix the parser\n"
    "2024-01-15 u1 a1b2c3d4 Fix the\tparser\n"
    "user: u1\n"
    "[abc]\n"
    "[abc] single\n"
    "[ab] 2024-01-15 10:30:00 no user here\n"
    "[cd] 2024-01-15 10:30 [] x\n"
    "fossil timeline\n";

// The expected timeline rewrites bracketed hashes as "@hash" and the user as "OW:@u1", so "[u1]"
// becomes "OW:@u1". The date-first line is reordered and its tab collapses to a blank. The "user:"
// line goes. "[ab] ... no user here" keeps only hash, date and time, and the empty "[]" gives no
// owner, so "[cd] ... [] x" becomes "@cd 2024-01-15 10:30 x". The repeated "fossil timeline" and
// the final newline are gone.
const std::string kTimelineOut =
    "fossil timeline\n"
    "=== 2024-01-15 ===\n"
    "@a1b2c3d4 2024-01-15 10:30:00 OW:@u1 Fix the parser\n"
    "@a1b2c3d4 2024-01-15 OW:@u1 Fix the parser\n"
    "[abc]\n"
    "[abc] single\n"
    "@ab 2024-01-15 10:30:00\n"
    "@cd 2024-01-15 10:30 x";

}  // namespace

// Only the upper-case status words followed by a path map. The lower-case "added" and the bare
// word "ADDED" give no mapping, and so does an unknown word. CONFLICT maps to "ST:!" and RENAMED
// keeps its arrow.
TEST(FossilLineTests, StatusWordsAndNoise) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> maps = {
      {"EDITED src/main.c", "ST:M src/main.c"},
      {"CONFLICT src/a.c", "ST:! src/a.c"},
      {"ADDED   b.c", "ST:A b.c"},
      {"MODIFIED x", "ST:M x"},
      {"DELETED x", "ST:D x"},
      {"RENAMED a -> b", "ST:R a -> b"},
      {"added b.c", std::nullopt},
      {"ADDED", std::nullopt},
      {"UNKNOWN x", std::nullopt},
  };
  // Streaming the line into the assertion names the failing row in the test output.
  for (const auto& [line, expected] : maps) EXPECT_EQ(map_fossil_status(line), expected) << line;
  for (const char* l :
       {"Done.", "Undo successful", "Sync with https://x", "Pulling from x", "stash changes: 2"}) {
    EXPECT_TRUE(is_fossil_narrative(l)) << l;
  }
  // The lower-case "done" without its full stop is not narrative, while "Done." is.
  EXPECT_FALSE(is_fossil_narrative("done"));
  for (const char* l : {"repository: /r", "Local-Root: /x", "checkout: 1234", "tags: trunk", "comment: x"}) {
    EXPECT_TRUE(is_fossil_meta_noise(l)) << l;
  }
  // Unlike the other header keys, "parent:" is not meta noise and stays in compact output.
  EXPECT_FALSE(is_fossil_meta_noise("parent: 1234"));
}

// In the undo row the UNDO and REVERTED lines go, "Undo to version 1a2b3c" becomes
// "REVERT:@1a2b3c" and the failure gets a "!". Sync keeps only the capitalised "Pull:" and "Push:"
// and marks the server error and the abort. Stash and merge drop "stash changes:" and "Done.". In
// the status row the repeated "fossil status" line goes and a letter followed by blanks turns into
// "M:src/b.c" and "R:old.c", while the bare "A" and "M" lines stay.
TEST(FossilCompactors, PerSubcommand) {
  run({
      {"timeline", &compact_fossil_timeline, kTimeline, kTimelineOut},
      {"undo keeps the version and failures", &compact_fossil_undo,
       "fossil undo\nUNDO src/a.c\nUndo to version 1a2b3c\nundo failed: nothing to undo\nREVERTED x\n",
       "fossil undo\nREVERT:@1a2b3c\n!undo failed: nothing to undo"},
      {"sync keeps Pull:, Push: and failures", &compact_fossil_sync,
       "fossil sync\nSync with https://x\nPull: 1 files\npull: 1 files\nArtifacts sent: 3\nPush: 0\n"
       "Server says: ERROR: access denied\nsync aborted\nab\n",
       "fossil sync\nPull: 1 files\nPush: 0\n!Server says: ERROR: access denied\n!sync aborted"},
      {"stash", &compact_fossil_stash, "fossil stash save\nstash changes: x\nDone.\nother\nfossil stash\n",
       "fossil stash save\nother\nfossil stash"},
      {"merge", &compact_fossil_merge, "fossil merge trunk\nDone.\nMERGE src/a.c\n",
       "fossil merge trunk\nMERGE src/a.c"},
      // A status letter needs white space after it: "Missing file" is no modified file.
      {"status", &compact_fossil_status_cmd,
       "fossil status\nrepository: /r\nEDITED src/a.c\nM  src/b.c\nMissing file\nDeleted\nA\nM\nR\told.c\n"
       "fossil status\nUNKNOWN x\n",
       "fossil status\nST:M src/a.c\nM:src/b.c\nMissing file\nDeleted\nA\nM\nR:old.c\nUNKNOWN x"},
  });
}

// Without a route table the dispatcher never picks a subcommand compactor. A CONFLICT line is
// marked "!CONFLICT ..." rather than mapped, "ADDED" becomes "ST:A", the meta lines and "Done."
// go, and "fossil changes again" stays because it differs from the first command line.
TEST(FossilDispatch, WithoutCommandWordsTheLinePath) {
  run({
      {"line path", &compact_fossil_dispatch,
       "fossil changes\nCONFLICT src/a.c\nADDED src/b.c\nrepository: /home/u/repo.fossil\n"
       "checkout: 1234abcd 2024-01-15\nfossil changes again\nDone.\nsync failed: error here\n",
       "fossil changes\n!CONFLICT src/a.c\nST:A src/b.c\nfossil changes again\n!sync failed: error here"},
      {"the timeline is not restructured", &compact_fossil_dispatch, kTimeline,
       "fossil timeline\n=== 2024-01-15 ===\n[a1b2c3d4] 2024-01-15 10:30:00 [u1] Fix the parser\n"
       "2024-01-15 u1 a1b2c3d4 Fix the\tparser\nuser: u1\n[abc]\n[abc] single\n[ab] 2024-01-15 10:30:00 no "
       "user here\n"
       "[cd] 2024-01-15 10:30 [] x\nfossil timeline"},
  });
}

// Inputs under 50 bytes come back verbatim, trailing newline included, while 50 bytes are
// compacted. The two assertions pin the sizes so that editing a sample cannot silently move it
// across the limit.
TEST(FossilEntries, ThresholdAnchorDiff) {
  const std::string at49 = "fossil changes\nrepository: /home/u/r.fossi\nDone.\n";
  const std::string at50 = "fossil changes\nrepository: /home/u/r.fossil\nDone.\n";
  ASSERT_EQ(at49.size(), 49u);
  ASSERT_EQ(at50.size(), 50u);
  const std::string meta_first = "repository: /home/u/repo.fossil\nlocal-root: /home/u/\nsome text line\n";
  run({
      {"49 bytes: other", &compact_fossil_other_for_ai, at49, at49},
      {"49 bytes: status", &compact_fossil_status_for_ai, at49, at49},
      {"49 bytes: log", &compact_fossil_log_family_for_ai, at49, at49},
      {"50 bytes are dispatched", &compact_fossil_other_for_ai, at50, "fossil changes"},
      {"other: no anchor rule", &compact_fossil_other_for_ai, meta_first, "some text line"},
      {"status: the anchor line goes back in front", &compact_fossil_status_for_ai, meta_first,
       "repository: /home/u/repo.fossil\nsome text line"},
      {"diff with status words, however short", &compact_fossil_diff_for_ai, "fossil diff\nEDITED src/a.c\n",
       "fossil diff\nST:M src/a.c"},
      {"diff with a patch", &compact_fossil_diff_for_ai, "fossil diff\nIndex: src/main.c\n=====\n+x\n",
       "fossil diff\nDIFF://src/main.c\n+x"},
      {"a diff result equal to the input stays", &compact_fossil_diff_for_ai, "\n\nfossil diff\n",
       "\n\nfossil diff\n"},
  });
}

// These calls run in the probe process, whose route table names fossil, so the dispatcher chooses
// by subcommand and restructures the timeline that the unrouted test leaves alone. "fossil log" is
// handled like the timeline and its "user:" line is dropped.
TEST(FossilRouted, DispatchBySubcommand) {
  EXPECT_EQ(routed("compact_fossil_dispatch", kTimeline), kTimelineOut);
  EXPECT_EQ(
      routed("compact_fossil_log_for_ai", "fossil log\n[a1b2] 2024-01-15 10:30:00 [u1] Fix it\nuser: u1\n"),
      "fossil log\n@a1b2 2024-01-15 10:30:00 OW:@u1 Fix it");
  EXPECT_EQ(
      routed("compact_fossil_dispatch", "fossil undo\nUNDO src/a.c\nUNDO src/b.c\nUndo to version 1a2b3c\n"),
      "fossil undo\nREVERT:@1a2b3c");
  EXPECT_EQ(
      routed("compact_fossil_dispatch", "fossil sync\nSync with https://x\nPull: 1 files\nsync error: x\n"),
      "fossil sync\nPull: 1 files\n!sync error: x");
  EXPECT_EQ(routed("compact_fossil_dispatch", "fossil stash save\nstash changes: x\nDone.\nother\nmore\n"),
            "fossil stash save\nother\nmore");
  EXPECT_EQ(routed("compact_fossil_dispatch", "fossil merge trunk\nDone.\nMERGE src/a.c\nCONFLICT b.c\n"),
            "fossil merge trunk\nMERGE src/a.c\nCONFLICT b.c");
  // The routed status output starts with its command line, so no anchor line is put back in front
  // and "repository: /r" is dropped.
  EXPECT_EQ(
      routed("compact_fossil_status_for_ai", "fossil status\nrepository: /r\nMissing file\nM  src/b.c\n"),
      "fossil status\nMissing file\nM:src/b.c");
  // Another subcommand: the line path, problem lines marked before status words map.
  EXPECT_EQ(routed("compact_fossil_dispatch", "fossil update\nCONFLICT src/a.c\nADDED src/b.c\nDone.\n"),
            "fossil update\n!CONFLICT src/a.c\nST:A src/b.c");
}
