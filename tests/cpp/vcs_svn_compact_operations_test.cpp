// The Subversion working-copy operation parsers (update, switch, relocate, status, lock, unlock,
// revert, resolve, cleanup, export) and their line helpers. Fixtures marked "captured" are
// output of Subversion 1.14 (LANG=C), with the repository paths shortened.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/vcs/svn/svn_output_parser.hpp"

using namespace vantrel::plugins::vcs_svn;

namespace {

// Table-driven checks of the Subversion working-copy operation parsers. Each Case pairs one of the
// shared parser instances below with a raw transcript and the exact text process_parser must
// return, and expect_driver runs every row of a table. Case holds the parser by reference, so each
// parser it names must outlive the vector; the namespace-scope constants do. A few tests call the
// line helpers directly to pin the edge cases the parsers depend on. A transcript with nothing
// recognised, such as a bare echoed command, is expected back unchanged, trailing newline
// included.
struct Case {
  const VcsParser& parser;
  std::string input;
  std::string expected;
};

// SCOPED_TRACE tags a failure with its input, so a bad row in a long table can be found, and
// EXPECT_EQ lets the later rows still run after a mismatch.
void expect_driver(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(process_parser(c.parser, c.input), c.expected);
  }
}

// One const instance per parser is shared by every table and handed to process_parser through the
// Case reference.
const SvnUpdateParser kUpdate;
const SvnSwitchParser kSwitch;
const SvnRelocateParser kRelocate;
const SvnStatusParser kStatus;
const SvnLockParser kLock;
const SvnUnlockParser kUnlock;
const SvnRevertParser kRevert;
const SvnResolveParser kResolve;
const SvnCleanupParser kCleanup;
const SvnExportParser kExport;

// In the first row the conflicted 'C' row becomes '!', 'Updated to revision 1234.' shrinks to
// 'r1234' and the conflict summary loses its indent, while the Updating header for 'src/lib' turns
// into 'M src/lib'.
TEST(SvnCompactOperations, UpdateRows) {
  expect_driver({
      {kUpdate,
       "svn update\nUpdating 'src/lib':\nU    src/lib/a.c\nC    src/lib/b.c\nA    src/lib/new\nA    "
       "notes.txt\n"
       "U    README.md\nUpdated to revision 1234.\nSummary of conflicts:\n  Text conflicts: 1\n",
       "M src/lib\nM src/lib/a.c\n! src/lib/b.c\nA src/lib/new\nA notes.txt\nU README.md\nr1234\n"
       "Summary of conflicts:\nText conflicts: 1"},
      // Captured.
      {kUpdate, "svn update -r 2\nUpdating '.':\nU    a.c\n U   src/main.c\nUpdated to revision 2.\n",
       "svn update -r 2\nU a.c\nM src/main.c\nr2"},
      {kUpdate,
       "SVN UPDATE\nUpdating \".\":\nUpdating 'trunk':\nG    src/x.c\nD    old/\nUpdated 3 files.\n"
       "Updated 3 files and 2 dirs.\n",
       "Updating 'trunk':\nM src/x.c\nD old/\n3 files\nUpdated 3 files and 2 dirs."},
      {kUpdate, "svn update\n", "svn update\n"},
  });
}

// Sentences that begin with an action letter are not rows: they go on to the later rules
// instead of losing their second letter.
TEST(SvnCompactOperations, UpdateTakesOnlyUpperCaseLetterRows) {
  // Traced: 'u    src/a.c' keeps its lower-case letter and only has its blanks collapsed, and 'C
  // a (b)' stays 'C' while 'C    src/x.c' becomes '!'.
  expect_driver({
      {kUpdate, "svn update\nAt revision 42\n", "r42"},
      {kUpdate, "svn update\nAt revision 42.\n", "r42"},
      {kUpdate, "svn update\nConflict discovered in 'src/a.c'.\n", "Conflict discovered in 'src/a.c'."},
      {kUpdate, "svn update\nDone.\nGot it\nUpdating\n", "Done.\nGot it\nUpdating"},
      {kUpdate, "svn update\nu    src/a.c\nA\tsrc/b.c\nA\n", "u src/a.c\nA src/b.c\nA"},
      {kUpdate, "svn update\nC    src/x.c\nC    a (b)\n", "! src/x.c\nC a (b)"},
  });
}

// The same Switched or Relocated line yields different text with what surrounds it: 'switched'
// after rows and a revision, 'switch-url: <url>' alone, and 'relocated: <old>' or 'relocate: <old>
// -> <new>' for the two relocate transcripts.
TEST(SvnCompactOperations, SwitchAndRelocate) {
  expect_driver({
      // Captured.
      {kSwitch, "svn switch ^/branches/b1\nAt revision 5.\n", "At revision 5."},
      {kSwitch,
       "svn switch ^/branches/b1\nC    src/x.c\nU    a.c\nUpdating 'src/lib':\nUpdated to revision 5.\n"
       "Switched to new URL: ^/branches/b1\n",
       "C src/x.c\nU a.c\nM src/lib\nr5\nswitched"},
      {kSwitch, "svn switch ^/branches/b1 .\nSwitched to new URL: ^/branches/b1\n",
       "switch-url: ^/branches/b1"},
      {kSwitch, "Switched to new URL: ^/x\n", "switch-url: ^/x"},
      {kRelocate, "svn relocate file:///new\nRelocated 'file:///old' to new URL file:///new\n",
       "relocated: file:///old"},
      {kRelocate, "Relocated 'file:///old' to new URL file:///new\nRelocated x\n",
       "relocate: file:///old -> file:///new\nRelocated x"},
  });
  // The target is the last word of the command line, found after leading blank lines and matched
  // case-insensitively with its own case kept; no argument, or a command after a non-blank line,
  // gives nullopt.
  EXPECT_EQ(extract_svn_cmd_target("\n  svn switch ^/b  .  \nx", "svn switch"), ".");
  EXPECT_EQ(extract_svn_cmd_target("SVN SWITCH ^/B", "svn switch"), "^/B");
  EXPECT_EQ(extract_svn_cmd_target("svn switch", "svn switch"), std::nullopt);
  EXPECT_EQ(extract_svn_cmd_target("x\nsvn switch ^/b", "svn switch"), std::nullopt);
}

TEST(SvnCompactOperations, StatusRows) {
  // A 200-byte path (4 + 196) checks that a long unrecognised line is kept whole.
  const std::string long_path = "src/" + std::string(196, 'a');
  expect_driver({
      // Captured.
      {kStatus, "svn status\nM       a.c\n?       new.txt\n", "M a.c\n? new.txt"},
      {kStatus,
       "svn status -u\n!     C src/x.c\nsrc/dir\nC:\\w\\a.c\n" + long_path +
           "\nChecked out revision 5.\nUpdating '.':\nMerged x\ncleanup completed.\nStatus against revision: "
           "     5\n",
       "svn status -u\n! C src/x.c\nsrc/dir\nC:\\w\\a.c\n" + long_path + "\nStatus against revision:      5"},
  });
}

// An empty user gives the bare '[lock]' label, and a 'trunk' target is left as written here, as it
// is for revert.
TEST(SvnCompactOperations, LocksRevertsAndRepairs) {
  expect_driver({
      // Captured.
      {kLock, "svn lock a.c\n'a.c' locked by user 'alice'.\n", "svn lock a.c\n[lock(alice)] a.c"},
      {kLock, "'src/a.c' locked by user ''.\n'trunk' locked by user 'bob'.\n",
       "[lock] src/a.c\n'trunk' locked by user 'bob'."},
      {kUnlock, "svn unlock a.c\n'a.c' unlocked.\n", "svn unlock a.c\n[unlock] a.c"},
      {kRevert, "svn revert a.c\nReverted 'a.c'\nsrc/b.c\nReverted 'trunk'\n",
       "svn revert a.c\nR a.c\nsrc/b.c\nReverted 'trunk'"},
      {kResolve,
       "Resolved conflicted state of 'src/a.c'\nResolved: \"b.c\".\nResolved conflict at src/c.c\nResolved   "
       "x\n",
       "[resolved] src/a.c\n[resolved] b.c\n[resolved] src/c.c\nResolved x"},
      // Captured: a clean cleanup prints nothing.
      {kCleanup, "svn cleanup\n", "svn cleanup\n"},
      {kCleanup, "svn cleanup\nCleaned up.\nCleanup completed.\nother   line\n", "ST:[CLEANED]\nother line"},
      // Captured, plus two completion lines.
      {kExport,
       "svn export file:///srv/repo/trunk exp\nA    exp\nA    exp/README.md\nExported revision 4.\nExport "
       "complete.\n"
       "export complete.\nExporting 'src/x.c'\n",
       "svn export file:///srv/repo/trunk exp\nA exp\nA exp/README.md\nr4\nST:[EXPORTED]\nsrc/x.c"},
  });
  // The user comes from the last 'locked by user' phrase and is trimmed, so ' y ' gives lock(y);
  // without the closing period no user is read.
  EXPECT_EQ(parse_svn_lock_label("'a' locked by user 'x' locked by user ' y '."), "lock(y)");
  EXPECT_EQ(parse_svn_lock_label("'a' locked by user 'x'"), "lock");
}

TEST(SvnCompactOperations, LineHelpers) {
  // The 'Exporting' row shows the outer double quotes and trailing dots going while the inner
  // single quotes stay; a count that is not a number, or a count of dirs, gives nullopt.
  EXPECT_EQ(parse_svn_path_after_prefix("Reverted 'src/a.c'", "Reverted "), "src/a.c");
  EXPECT_EQ(parse_svn_update_path("Updating 'src/lib':"), "src/lib");
  EXPECT_EQ(parse_svn_update_path("Updating 'trunk':"), std::nullopt);
  EXPECT_EQ(parse_svn_update_path("Updating '.':"), ".");
  EXPECT_EQ(parse_svn_path_after_prefix("Exporting \"'a/b'\" ..", "Exporting "), "'a/b'");
  EXPECT_EQ(parse_svn_path_after_prefix("Reverted", "Reverted "), std::nullopt);
  EXPECT_EQ(compact_svn_file_count_line("Updated 1 file.."), "1 file");
  EXPECT_EQ(compact_svn_file_count_line("Updated x files."), std::nullopt);
  EXPECT_EQ(compact_svn_file_count_line("Updated 3 dirs."), std::nullopt);
}

}  // namespace
