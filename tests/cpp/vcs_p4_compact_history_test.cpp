// Perforce compact mode, change history: p4 changes, describe, filelog, labels, shelve and
// submit, unshelve, the two change-line field readers and the history router (by content; the
// routed cases are in vcs_p4_compact_routed_test.cpp).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugins/vcs/p4/vcs_p4_compact.hpp"

namespace {

using namespace vantrel::plugins::vcs_p4;

// Checks the Perforce change-history compactors on named input/expected tables. The two
// change-line field readers each split off one field, the date after "on" or the user after "by",
// and return the rest of the line. The compactors for changes, describe, filelog, labels,
// shelve/submit and unshelve each rewrite the record lines they recognise into short tagged forms
// and leave other lines as written. Each table runs through expect_cases, which reports the case
// name on a mismatch. The router picks one of these compactors by what the text contains.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// A plain function pointer is taken, so only free functions with exactly this signature can be
// passed. The case name is streamed so a failure points at its row.
void expect_cases(std::string (*fn)(std::string_view), const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(fn(c.input), c.expected) << c.name;
}

using Fields = std::pair<std::string, std::string>;

// The on reader returns a YYYYMMDD date and drops an HH:MM or HH:MM:SS time after it, but a
// one-digit hour such as "1:20" stays in the rest. Leading blanks are trimmed. Without "on", the
// date is empty and the text is returned unchanged.
TEST(VcsP4CompactHistory, ChangeFieldReaders) {
  const std::vector<std::pair<const char*, Fields>> on = {
      {"on 2024/01/15 by jdoe@ws *pending*", {"20240115", "by jdoe@ws *pending*"}},
      {"on 2024/01/14 10:20:30 by ann@box 'Add x'", {"20240114", "by ann@box 'Add x'"}},
      {"on 2024/01/14 10:20 by ann@box", {"20240114", "by ann@box"}},
      {"on 2024/01/14 1:20 by ann", {"20240114", "1:20 by ann"}},
      // The text ahead of the date and the text behind it keep a blank between them.
      {"by x@y on 2024/01/01 'desc'", {"20240101", "by x@y 'desc'"}},
      {"by ann@box on 2024/01/15 10:20:30", {"20240115", "by ann@box"}},
      {"by x@y 'no date'", {"", "by x@y 'no date'"}},
      {"  on 2024/01/15", {"20240115", ""}},
  };
  for (const auto& [text, fields] : on) EXPECT_EQ(extract_change_field_on(text), fields) << text;
  // The user ends at '@', a blank or '*', and the host after '@' is dropped. Text ahead of "by" is
  // joined straight onto what follows the user, so "lead" and "*x*" meet with no blank, unlike in
  // the on reader.
  const std::vector<std::pair<const char*, Fields>> by = {
      {"by jdoe@ws *pending* 'Fix'", {"jdoe", "*pending* 'Fix'"}},
      {"by ann@box", {"ann", ""}},
      {"by ann 'x'", {"ann", "'x'"}},
      {"by ann*pending*", {"ann", "*pending*"}},
      {"lead by bob@c*x* y", {"bob", "lead*x* y"}},
      {"no user here", {"", "no user here"}},
  };
  for (const auto& [text, fields] : by) EXPECT_EQ(extract_change_field_by(text), fields) << text;
}

// Each Change line becomes CH/CR/OW/ST/CM fields. ST is "submitted" when no *status* marker
// appears, even after the description. Quotes and trailing blanks leave the comment, and
// tab-indented -l description lines are joined with single blanks. Lines before the first change
// are kept. With no record the input returns unchanged, trailing line feed included, while
// rewritten output has none.
TEST(VcsP4CompactHistory, Changes) {
  expect_cases(compact_p4_changes_for_ai,
               {
                   {"one line each",
                    "p4 changes -m 3 //depot/...\n"
                    "Change 1234 on 2024/01/15 by jdoe@ws *pending* 'Fix parser '\n"
                    "Change 99 on 2024/01/14 10:20:30 by ann@box 'Add x'\n"
                    "Change 5 by x@y on 2024/01/01 'desc'\n",
                    "p4 changes -m 3 //depot/...\n"
                    "CH:1234 CR:20240115 OW:@jdoe ST:pending CM:Fix parser\n"
                    "CH:99 CR:20240114 OW:@ann ST:submitted CM:Add x\n"
                    "CH:5 CR:20240101 OW:@x ST:submitted CM:desc"},
                   {"long descriptions",
                    "p4 changes -l -m 2\n"
                    "Change 7 on 2024/02/01 by bob@dev\n"
                    "\n"
                    "\tFix the parser\n"
                    "\tand its tests\n"
                    "\n"
                    "Change 6 on 2024/01/31 by bob@dev *shelved*\n"
                    "\tWork in progress\n",
                    "p4 changes -l -m 2\n"
                    "CH:7 CR:20240201 OW:@bob ST:submitted CM:Fix the parser and its tests\n"
                    "CH:6 CR:20240131 OW:@bob ST:shelved CM:Work in progress"},
                   {"status behind the description",
                    "p4 changes\nChange 8 on 2024/02/02 by eve@ws 'Draft' *pending*\n",
                    "p4 changes\nCH:8 CR:20240202 OW:@eve ST:pending CM:Draft"},
                   {"lines ahead of the first change",
                    "p4 changes\nwarning: large listing\nChange 1 on 2024/01/01 by a@b 'x'\n",
                    "p4 changes\nwarning: large listing\nCH:1 CR:20240101 OW:@a ST:submitted CM:x"},
                   {"nothing kept", "p4 changes\nChange 3 created.\n", "p4 changes\nChange 3 created.\n"},
               });
}

// The header becomes CH/CR/OW/CM with no ST, and CM keeps a leading blank when the description
// stands on its own line. Edit and integrate map to M and add to A, with revisions stripped;
// "address.c" still reads as edit. Diff heads become DIFF:path, and the "---"/"+++" lines, blank
// lines, section headings and the unreadable "==== bogus ====" head are dropped, while hunk and
// +/- lines stay.
TEST(VcsP4CompactHistory, Describe) {
  expect_cases(
      compact_p4_describe_for_ai,
      {
          {"report",
           "p4 describe 7\n"
           "Change 7 by ann@box on 2024/01/15 10:20:30\n"
           "\n"
           "\tFix it\n"
           "\n"
           "Affected files ...\n"
           "\n"
           "... //depot/a.c#3 edit\n"
           "... //depot/address.c#1 edit\n"
           "... //depot/b.c#1 add\n"
           "... //depot/c.c#2 integrate\n"
           "\n"
           "Differences ...\n"
           "\n"
           "==== //depot/a.c#3 (text) ====\n"
           "\n"
           "--- a.c\n"
           "+++ a.c\n"
           "@@ -1 +1 @@\n"
           "-old\n"
           "+new\n"
           "==== bogus ====\n"
           "==== //depot/b.c#1 (text) ====\n"
           "+x\n",
           "p4 describe 7\n"
           "CH:7 CR:20240115 OW:@ann CM: Fix it\n"
           "M://depot/a.c\n"
           "M://depot/address.c\n"
           "A://depot/b.c\n"
           "M://depot/c.c\n"
           "DIFF://depot/a.c\n"
           "@@ -1 +1 @@\n"
           "-old\n"
           "+new\n"
           "DIFF://depot/b.c\n"
           "+x"},
          {"quoted description, affected file without revision",
           "p4 describe -s 9\nChange 9 by a@b on 2024/03/01 'Tidy'\n//depot/doc/readme edit\nstray\n",
           "p4 describe -s 9\nCH:9 CR:20240301 OW:@a CM:Tidy\nM://depot/doc/readme\nstray"},
          {"unreadable head outside a diff is dropped", "p4 describe 1\n==== x ====\ntext\n",
           "p4 describe 1\ntext"},
      });
}

// Revision lines with the date right after the action become
// "#rev|CH:n|action|YYYY-MM-DD|@user@client". Edit gives M and Branch gives B, while an unknown
// action such as "archive" stays as its word. The "... ..." integration line, the line with "on"
// before its date and the bare "#5" pass through as written.
TEST(VcsP4CompactHistory, Filelog) {
  expect_cases(compact_p4_filelog_for_ai,
               {
                   {"revisions",
                    "p4 filelog //depot/a.c\n"
                    "//depot/a.c\n"
                    "... #3 change 1234 edit 2024/01/15 by jdoe@ws (text) 'msg'\n"
                    "... #2 change 1200 Branch 2024/01/10 by ann@ws (text) 'b'\n"
                    "... #1 change 1100 archive 2024/01/01 by ann@ws (text) 'first'\n"
                    "... ... branch into //depot/rel/a.c#1\n"
                    "... #4 change 1300 edit on 2024/01/20 by jdoe@ws (text) 'on'\n"
                    "... #5\n",
                    "p4 filelog //depot/a.c\n"
                    "//depot/a.c\n"
                    "#3|CH:1234|M|2024-01-15|@jdoe@ws\n"
                    "#2|CH:1200|B|2024-01-10|@ann@ws\n"
                    "#1|CH:1100|archive|2024-01-01|@ann@ws\n"
                    "... ... branch into //depot/rel/a.c#1\n"
                    "... #4 change 1300 edit on 2024/01/20 by jdoe@ws (text) 'on'\n"
                    "... #5"},
               });
}

// In the nightly row the seconds stay, and the word after "by" is dropped while "by" itself is
// kept. Quotes and the description's trailing blank are removed, and a bare "Label odd" passes
// through.
TEST(VcsP4CompactHistory, Labels) {
  expect_cases(compact_p4_labels_for_ai,
               {
                   // The result ends with a line feed exactly when the input does.
                   {"rows",
                    "p4 labels\n"
                    "Label rel-1 2024/01/15 'Release one '\n"
                    "Label nightly 2024/02/01 10:20:30 by builder 'Nightly build'\n"
                    "Label odd\n",
                    "p4 labels\nLabel rel-1 2024/01/15 Release one\nLabel nightly 2024/02/01 10:20:30 by "
                    "Nightly build\n"
                    "Label odd\n"},
                   {"no final line feed", "p4 labels\nLabel rel-1 2024/01/15 'One'",
                    "p4 labels\nLabel rel-1 2024/01/15 One"},
                   // A third word that is no time is left out; the word after it stays.
                   {"no time", "p4 labels\nLabel rel-2 2024/01/16 owner ann 'Two'\n",
                    "p4 labels\nLabel rel-2 2024/01/16 ann Two\n"},
                   // A time behind a second word with a '/' is cut to HH:MM.
                   {"time cut", "p4 labels\nrel 2024/01/15 10:20:30 Label x y\n",
                    "p4 labels\nrel 2024/01/15 10:20 Label x y\n"},
                   // No record: the rewritten text is not shorter, so the input stands, then the
                   // anchor rule (which repeats the command after leading blank lines).
                   {"nothing", "p4 labels\n", "p4 labels\n"},
                   {"nothing, blank lines ahead", "\np4 labels\n", "p4 labels\np4 labels\n"},
               });
}

// "Change N submitted." becomes "SUB:N", and the trailing line feed is dropped whenever output is
// rebuilt. The shelved case changes only by losing that line feed. Narrative lines such as "Change
// 12 created." are dropped. A lone blank line, and noise with no command line, come back
// untouched.
TEST(VcsP4CompactHistory, ShelveAndSubmit) {
  expect_cases(
      compact_p4_shelve_for_ai,
      {
          {"submitted",
           "p4 submit -d \"Fix\"\n"
           "Submitting change 501.\n"
           "Locking 1 files ...\n"
           "edit //depot/a.c#4\n"
           "Change 501 submitted.\n",
           "p4 submit -d \"Fix\"\nSubmitting change 501.\nLocking 1 files ...\nedit //depot/a.c#4\nSUB:501"},
          {"shelved",
           "p4 shelve -c 12\nShelving files for change 12.\nedit //depot/a.c#4\nChange 12 files shelved.\n",
           "p4 shelve -c 12\nShelving files for change 12.\nedit //depot/a.c#4\nChange 12 files shelved."},
          // Nothing but narrative lines: the echoed command, not an empty answer.
          {"noise only", "p4 submit\nChange 12 created.\n", "p4 submit"},
          {"noise only, blank lines ahead", "\n\np4 shelve\nShelve change 3 created.\n", "p4 shelve"},
          {"blank", "\n", "\n"},
          {"noise only, no command line", "Change 12 created.\n", "Change 12 created.\n"},
      });
  // The submit form returns the SUB line alone, without the command. When no submitted line
  // exists, it falls back to the command line.
  EXPECT_EQ(compact_p4_submit_cmd("p4 submit\nChange 501 submitted.\n"), "SUB:501");
  EXPECT_EQ(compact_p4_submit_cmd("p4 submit\n3 files updated.\n"), "p4 submit");
}

// "path#rev - unshelved, ..." keeps only the path and revision. The "Unshelve of change ..." line
// goes. "change N unshelved" and "Change N created" both become "commit N", "files" leaves the
// restored count, and runs of blanks shrink to one. The upper-case command line is kept as the
// first line rather than read as a record.
TEST(VcsP4CompactHistory, Unshelve) {
  expect_cases(
      compact_p4_unshelve_for_ai,
      {
          {"unshelved",
           "p4 unshelve -s 12\n"
           "//depot/a.c#3 - unshelved, opened for edit\n"
           "Unshelve of change 12 into default change\n"
           "change 12 unshelved\n"
           "Change 13 created\n"
           "3 files restored.\n"
           "two   words\n",
           "p4 unshelve -s 12\n//depot/a.c#3\ncommit 12\ncommit 13\n3 restored\ntwo words"},
          {"bare command skipped", "P4 UNSHELVE\n//depot/a.c#1 - unshelved\n", "P4 UNSHELVE\n//depot/a.c#1"},
          {"nothing", "p4 unshelve\n", "p4 unshelve\n"},
      });
}

// The order of checks decides the result. Text that contains "shelve change" goes to the shelve
// compactor, which only strips the final line feed, so the unshelve line is not rewritten there.
// In the labels case, "by" is dropped and "ann" stays.
TEST(VcsP4CompactHistory, RouterByContent) {
  expect_cases(
      compact_p4_log_family_for_ai,
      {
          {"labels", "p4 labels\nLabel rel-1 2024/01/15 by ann 'Release one '\n",
           "p4 labels\nLabel rel-1 2024/01/15 ann Release one\n"},
          // An unshelve that mentions a shelve change goes to the shelve compactor first.
          {"shelve before unshelve",
           "p4 unshelve -s 4\nshelve change 4 is pending\n//depot/a.c#1 - unshelved, opened for edit\n",
           "p4 unshelve -s 4\nshelve change 4 is pending\n//depot/a.c#1 - unshelved, opened for edit"},
          {"unshelve", "p4 unshelve -s 4\nUnshelved change 4\n//depot/a.c#1 - unshelved, opened for edit\n",
           "p4 unshelve -s 4\ncommit 4\n//depot/a.c#1"},
          {"filelog", "p4 filelog a\n... #1 change 5 add 2024/01/01 by a@b (text) 'x'\n",
           "p4 filelog a\n#1|CH:5|A|2024-01-01|@a@b"},
          {"changes", "p4 changes\nChange 5 on 2024/01/01 by a@b 'x'\n",
           "p4 changes\nCH:5 CR:20240101 OW:@a ST:submitted CM:x"},
      });
}

}  // namespace
