// Perforce compact mode, status family: p4 opened, sync, move, copy/integrate, edit/add/delete
// and the generic compactor, with the noise test, the action guess and the diff head reading
// they share. The route table knows no version-control program in this process, so the routers
// here decide by content; tests/cpp/vcs_p4_compact_routed_test.cpp runs them with routes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/vcs/p4/vcs_p4_compact.hpp"

namespace {

using namespace vantrel::plugins::vcs_p4;

// Same row shape as the query test; each file's copy sits in its own anonymous namespace, so the
// two definitions do not clash at link time.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Noise is summary text about changes and file counts matched on its exact wording, so "sync
// completed" without its period is not noise; a "Change N on ... by" history row is data, and here
// no line carrying a depot path counts as noise, whether behind "... " or the ellipsis character.
TEST(VcsP4CompactStatus, NarrativeNoise) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"Change 123 created.", true},
      {"Change 5 submitted.", true},
      {"Change 12 on 2024/01/15 by ann@ws 'Fix'", false},
      {"Shelve change 44 created.", true},
      {"Unshelved change 12 into change 13.", true},
      {"sync completed.", true},
      {"sync completed", false},
      {"Affected files ...", true},
      {"Differences ...", true},
      {"Shelved files ...", true},
      {"Updated files:", true},
      {"3 files restored.", true},
      {"12 files updated.", true},
      {"3 files would be updated.", true},
      {"4 files reverted.", true},
      {"2 files resolved", true},
      {"2 files resolved, 1 conflict remaining.", true},
      {"Opened files in default change:", true},
      {"//depot/a.c#1 - edit default change (text)", false},
      {"... //depot/a.c#1 - add default change (text)", false},
      {"\xE2\x80\xA6 //depot/a.c#1 - add default change (text)", false},
      {"//depot/a.c#3 - updating /ws/a.c", false},
  };
  for (const auto& [line, noise] : cases) EXPECT_EQ(is_p4_narrative_noise(line), noise) << line;
}

// Only the words after the depot path are read, so "address.c" or a "deleted" folder count for
// nothing; move/add reads as A, move/rename as R, integrate and a path with nothing after it fall
// back to M.
TEST(VcsP4CompactStatus, ActionGuessReadsTheWordsAfterTheDepotPath) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"//depot/a.c#3 - delete default change (text)", "D"},
      {"//depot/b.c#1 - add change 12 (text)", "A"},
      {"//depot/c.c#2 - move/add default change (text)", "A"},
      {"//depot/c.c#2 - move/rename change 4 (text)", "R"},
      {"//depot/x.c#1 - integrate change 7 (text)", "M"},
      // The path holds "add" or "delete"; the action does not.
      {"//depot/address.c#3 - edit change 12 (text)", "M"},
      {"//depot/deleted/readme.txt#2 - edit default change (text)", "M"},
      {"... //depot/padding.c#1 add", "A"},
      {"//depot/moved/add.c#5", "M"},
      // No depot path: the whole line is read.
      {"file moved elsewhere", "R"},
      {"address book", "A"},
  };
  for (const auto& [line, letter] : cases) EXPECT_EQ(detect_p4_opened_action_from_line(line), letter) << line;
}

TEST(VcsP4CompactStatus, DiffHead) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"==== //depot/a.c#3 - /ws/a.c ====", "DIFF://depot/a.c"},
      {"  ==== //depot/a.c#3 (text) ====  ", "DIFF://depot/a.c"},
      {"==== /ws/a.c - //depot/a.c#3 ====", std::nullopt},
      {"==== /ws/a.c ====", std::nullopt},
      {"==== //depot/a.c#1 (text) - //depot/b.c#2 (text) ==== content",
       "DIFF2://depot/a.c#1 (text) - //depot/b.c#2 (text) ==== content"},
      {"==== //depot/a.c#1 (text) - <none> ===", "DIFF2://depot/a.c#1 (text)"},
      {"==== <none> - //depot/b.c#1 ===", std::nullopt},
      {"==== //depot/a.c#1", std::nullopt},
      {"=== //depot/a.c#1 ====", std::nullopt},
      // The opening and closing markers overlap: nothing between them, and no failure.
      {"==== ====", std::nullopt},
      {"  ==== ====", std::nullopt},
      {"==== 1 ====", std::nullopt},
  };
  for (const auto& [line, row] : cases) EXPECT_EQ(compact_p4_diff_head(line), row) << line;
}

void expect_cases(std::string (*fn)(std::string_view), const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(fn(c.input), c.expected) << c.name;
}

// The "... " and ellipsis prefixes go and CRLF endings read as LF. Default-change rows drop the
// revision while rows in change 12 or 33 keep it, a trailing "by" owner included; move/add prints
// the bare path with no letter, and an action word at the very end, as "rename", still gives one.
// A lone "..." line vanishes, and noise alone returns the input, the command doubled when blank
// lines come first.
TEST(VcsP4CompactStatus, Opened) {
  expect_cases(compact_p4_opened_for_ai,
               {
                   {"listing",
                    "p4 opened\n"
                    "//depot/a.c#3 - edit default change (text)\n"
                    "... //depot/b.c#1 - add default change (text)\n"
                    "\xE2\x80\xA6 //depot/e.c#1 - delete default change (text)\n"
                    "//depot/c.c#2 - move/add default change (text)\n"
                    "//depot/d.c#3 - edit change 12 (text)\n"
                    "//depot/address.c#4 - edit change 12 (text)\n"
                    "//depot/g.c#2 - edit change 33 (text) by bob@ws\n",
                    "p4 opened\nM://depot/a.c\nA://depot/b.c\nD://depot/e.c\n//depot/c.c\nM://depot/d.c#3\n"
                    "M://depot/address.c#4\nM://depot/g.c#2"},
                   {"action word at the end", "p4 opened\r\n//depot/r.c#1 rename\r\n//depot/s.c#1\r\n",
                    "p4 opened\nR://depot/r.c\n//depot/s.c"},
                   {"other lines stay", "p4 opened\nFile(s) not opened on this client.\n...\n",
                    "p4 opened\nFile(s) not opened on this client.\n"},
                   {"noise only gives the input", "p4 opened\nChange 12 created.\n",
                    "p4 opened\nChange 12 created.\n"},
                   {"blank lines ahead: the command twice", "\n\np4 opened\nChange 12 created.\n",
                    "p4 opened\np4 opened\nChange 12 created.\n"},
               });
}

// Rows map by verb: updating and Updated give M, added as gives A, deleted and deleted as give D,
// even for the non-depot name in "D:a.c"; refreshing stays whole and the count line goes. Unlike
// opened, noise alone yields only the command line trimmed of blanks, while blank input, or noise
// with no command line, comes back unchanged.
TEST(VcsP4CompactStatus, Sync) {
  expect_cases(
      compact_p4_sync_for_ai,
      {
          {"rows",
           "p4 sync\n"
           "//depot/a.c#3 - updating /ws/a.c\n"
           "//depot/b.c#1 - added as /ws/b.c\n"
           "a.c - deleted\n"
           "//depot/d.c#2 - refreshing /ws/d.c\n"
           "//depot/e.c#5 - deleted as /ws/e.c\n"
           "//depot/f.c#2 - Updated\n"
           "12 files updated.\n",
           "p4 sync\nM://depot/a.c\nA://depot/b.c\nD:a.c\n//depot/d.c#2 - refreshing /ws/d.c\nD://depot/e.c\n"
           "M://depot/f.c"},
          // Nothing but narrative: the echoed command, not an empty answer.
          {"noise only", "p4 sync\n3 files updated.\n", "p4 sync"},
          {"noise only, blank lines ahead", "\n  p4 sync -n  \n\n3 files would be updated.\n", "p4 sync -n"},
          {"blank input", "\n \n", "\n \n"},
          {"noise only, no command line", "3 files updated.\nsync completed.\n",
           "3 files updated.\nsync completed.\n"},
      });
}

TEST(VcsP4CompactStatus, MoveCopyEdit) {
  // A moved row becomes R: destination <- source; the destination loses its revision and the
  // source keeps #3.
  expect_cases(
      compact_p4_move_for_ai,
      {
          {"moved", "p4 move //depot/old.c //depot/new.c\n//depot/new.c#1 - moved from //depot/old.c#3\n",
           "p4 move //depot/old.c //depot/new.c\nR://depot/new.c <- //depot/old.c#3"},
          {"other lines", "p4 move a b\nCan't move a file open for add.\n",
           "p4 move a b\nCan't move a file open for add."},
          {"nothing kept", "p4 move a b\n", "p4 move a b\n"},
      });
  // Both revisions of a copy row are dropped; a row with two arrows, or with no depot path left of
  // the arrow, stays whole.
  expect_cases(compact_p4_copy_for_ai,
               {
                   {"copied", "p4 copy //depot/a.c //depot/b.c\n//depot/a.c#2 -> //depot/b.c#5\n",
                    "p4 copy //depot/a.c //depot/b.c\nC://depot/a.c -> //depot/b.c"},
                   {"two arrows", "p4 copy x y\n//depot/a.c -> //depot/b.c -> //depot/c.c\nnote -> here\n",
                    "p4 copy x y\n//depot/a.c -> //depot/b.c -> //depot/c.c\nnote -> here"},
               });
  // compact_p4_copy_cmd returns only the compacted rows, without the echoed command line.
  EXPECT_EQ(compact_p4_copy_cmd("p4 copy x y\n//depot/a.c#2 -> //depot/b.c#5\n"),
            "C://depot/a.c -> //depot/b.c");
  // "currently opened for edit" stays whole, while "Deleted for delete" with a capital still maps
  // to D.
  expect_cases(compact_p4_edit_for_ai, {
                                           {"edit, add, delete",
                                            "p4 edit //depot/...\n"
                                            "//depot/a.c#4 - opened for edit\n"
                                            "//depot/b.c#4 - currently opened for edit\n"
                                            "//depot/c.c#1 - added for add\n"
                                            "//depot/d.c#2 - Deleted for delete\n",
                                            "p4 edit //depot/...\nM://depot/a.c#4\n//depot/b.c#4 - currently "
                                            "opened for edit\nA://depot/c.c#1\n"
                                            "D://depot/d.c#2"},
                                       });
  // compact_p4_simple_status works on one row and keeps the revision, as the edit compactor does.
  EXPECT_EQ(compact_p4_simple_status("//depot/a.c#4 - opened for edit"), "M://depot/a.c#4");
}

// A diff head becomes DIFF:, the "---" and "+++" file lines go, hunk lines stay, "... " is
// stripped and a later line starting with p4 stays as text. Noise alone keeps just the command
// line; without one the input returns unchanged.
TEST(VcsP4CompactStatus, Generic) {
  expect_cases(
      compact_p4_generic,
      {
          {"diff",
           "p4 diff\n"
           "==== //depot/a.c#3 - /ws/a.c ====\n"
           "--- a.c\n"
           "+++ a.c\n"
           "@@ -1 +1 @@\n"
           "-old\n"
           "+new\n"
           "p4 diff again\n"
           "... depotFile //depot/x.c\n",
           "p4 diff\nDIFF://depot/a.c\n@@ -1 +1 @@\n-old\n+new\np4 diff again\ndepotFile //depot/x.c"},
          {"noise only keeps the command line", "p4 diff\n3 files updated.\n", "p4 diff"},
          {"noise only, no command line", "\n3 files updated.\nChange 5 submitted.\n",
           "\n3 files updated.\nChange 5 submitted.\n"},
          {"empty", "", ""},
      });
}

// In the first row the "- updated" row is also read by the opened compactor, whose action guess
// falls back to M and keeps "#1"; the sync row is picked by its "- updated" row.
TEST(VcsP4CompactStatus, RouterByContent) {
  expect_cases(
      compact_p4_status_for_ai,
      {
          // Both an opened listing and a sync block: opened is tried first.
          {"opened before sync",
           "p4 opened\n//depot/a.c#3 - edit default change (text)\n//depot/b.c#1 - updated\n",
           "p4 opened\nM://depot/a.c\nM://depot/b.c#1"},
          {"sync", "p4 sync\n//depot/a.c#3 - updated\n", "p4 sync\nM://depot/a.c"},
          {"move", "p4 move a b\n//depot/b.c#1 - moved from //depot/a.c#1\n",
           "p4 move a b\nR://depot/b.c <- //depot/a.c#1"},
          {"copy", "p4 copy a b\n//depot/a.c#1 -> //depot/b.c#1\n",
           "p4 copy a b\nC://depot/a.c -> //depot/b.c"},
          {"delete", "p4 delete a\n//depot/a.c#1 - deleted for delete\n", "p4 delete a\nD://depot/a.c#1"},
          // Without a route for p4 the subcommand says nothing: the generic compactor.
          {"generic", "p4 sync\n//depot/a.c#3 - updating /ws/a.c\n... note\n",
           "p4 sync\n//depot/a.c#3 - updating /ws/a.c\nnote"},
      });
}

// The sync test finds "SYNC COMPLETED" anywhere and in any case and accepts a trimmed "- deleted"
// row, but not "deleted as"; move ignores case; copy needs a depot path left of the arrow; edit is
// case-sensitive yet accepts a CRLF ending; a delete command line alone is no delete block.
TEST(VcsP4CompactStatus, BlockTestsByContent) {
  EXPECT_TRUE(is_p4_sync_block("p4 x\nSYNC COMPLETED with 3 files"));
  EXPECT_TRUE(is_p4_sync_block("  //depot/a.c#1 - deleted  "));
  EXPECT_FALSE(is_p4_sync_block("p4 sync\n//depot/a.c#1 - deleted as /ws/a.c"));
  EXPECT_TRUE(is_p4_move_block("//b#1 - MOVED FROM //a#1"));
  EXPECT_TRUE(is_p4_copy_block(" //a -> //b"));
  EXPECT_FALSE(is_p4_copy_block("a -> //b"));
  EXPECT_TRUE(is_p4_edit_block("//a#1 - opened for edit\r\n"));
  EXPECT_FALSE(is_p4_edit_block("//a#1 - Opened for edit"));
  EXPECT_TRUE(is_p4_add_block("//a#1 - added for add"));
  EXPECT_TRUE(is_p4_delete_block("//a#1 - deleted for delete"));
  EXPECT_FALSE(is_p4_delete_block("p4 delete //a"));
}

}  // namespace
