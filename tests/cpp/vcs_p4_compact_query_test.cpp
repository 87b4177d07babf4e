// Perforce compact mode, queries: fstat, files, where, info, dirs, users, workspaces, depot and
// context diffs, and the router for "other" output by content (the routed cases are in
// vcs_p4_compact_routed_test.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/p4/vcs_p4_compact.hpp"

namespace {

using namespace vantrel::plugins::vcs_p4;

// One table row: name is streamed into the failure message to tell rows apart, input is the whole
// captured output with its echoed command line, and expected is the exact compacted text, trailing
// newline included.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Runs every row through one compactor of signature string(string_view); a compactor that keeps
// nothing returns its input as is, which is why some expected strings still end in a newline while
// compacted ones do not.
void expect_cases(std::string (*fn)(std::string_view), const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(fn(c.input), c.expected) << c.name;
}

// Blank lines split tagged records into one row each: depotFile, headAction, headType and headRev
// become DF:, ACT:, TYPE: and REV:, clientFile and action vanish, and an unknown key such as
// otherOpen stays as key:value. A record left with only its depot path prints the bare path, a
// trailing word with no value in the -Os form ("odd") is dropped, and a lone ellipsis line prints
// nothing.
TEST(VcsP4CompactQuery, Fstat) {
  expect_cases(
      compact_p4_fstat_for_ai,
      {
          {"tagged blocks",
           "p4 fstat //depot/...\n"
           "... depotFile //depot/a.c\n"
           "... clientFile /ws/a.c\n"
           "... headAction edit\n"
           "... headType text\n"
           "... headRev 4\n"
           "... action edit\n"
           "\n"
           "... depotFile //depot/b.c\n"
           "... headRev 1\n"
           "... otherOpen 2\n",
           "p4 fstat //depot/...\nDF://depot/a.c ACT:edit TYPE:text REV:4\nDF://depot/b.c REV:1 otherOpen:2"},
          {"depot file alone", "p4 fstat //depot/a.c\n... depotFile //depot/a.c\n",
           "p4 fstat //depot/a.c\n//depot/a.c"},
          // An untagged key line is written at once, ahead of the open block.
          {"untagged key line",
           "p4 fstat x\n... depotFile //depot/a.c\n... headRev 3\nheadType text\naction edit\n",
           "p4 fstat x\nTYPE: text\nDF://depot/a.c REV:3"},
          {"ellipsis character",
           "p4 fstat a.c\n\xE2\x80\xA6 depotFile //depot/a.c\n\xE2\x80\xA6 headRev 3\n\xE2\x80\xA6\n",
           "p4 fstat a.c\nDF://depot/a.c REV:3"},
          {"one-line records",
           "p4 fstat -Os x\n//depot/a.c ... depotFile //depot/a.c headRev 3 action edit\n"
           "//depot/b.c ... headType binary odd\n",
           "p4 fstat -Os x\nDF://depot/a.c REV:3\nDF://depot/b.c TYPE:binary"},
          {"bare lines", "p4 fstat x\n//depot/x.c\nlonely\n", "p4 fstat x\n//depot/x.c\nlonely"},
          {"nothing kept", "p4 fstat\n... action edit\n", "p4 fstat\n... action edit\n"},
      });
}

// Rows of path#rev - action lose the revision and take a letter: edit gives M, MOVE/ADD gives A
// whatever its case, and move/delete gives D. A row with text after the action, an unmapped action
// such as purge, or no " - " separator stays as written.
TEST(VcsP4CompactQuery, Files) {
  expect_cases(
      compact_p4_files_for_ai,
      {
          {"listing",
           "p4 files //depot/...\n"
           "//depot/a.c#3 - edit change 123 (text)\n"
           "//depot/a.c#3 - edit\n"
           "//depot/b.c#1 - MOVE/ADD\n"
           "//depot/c.c#2 - move/delete\n"
           "//depot/d.c#1 - purge\n"
           "no separator\n",
           "p4 files //depot/...\n//depot/a.c#3 - edit change 123 (text)\nM://depot/a.c\nA://depot/b.c\n"
           "D://depot/c.c\n//depot/d.c#1 - purge\nno separator"},
      });
}

// A three-column mapping is split into depot, client and local lines, everything after the second
// blank being the local path, so "my docs" survives. A two-column row and an excluded mapping
// starting with '-' stay whole, and with no rows the input comes back unchanged.
TEST(VcsP4CompactQuery, Where) {
  expect_cases(
      compact_p4_where_for_ai,
      {
          {"mappings",
           "p4 where //depot/...\n"
           "//depot/a.c //ws/a.c /home/u/ws/my docs/a.c\n"
           "//depot/b.c //ws/b.c\n"
           "-//depot/c.c //ws/c.c /x\n",
           "p4 where //depot/...\ndepot: //depot/a.c\nclient: //ws/a.c\nlocal: /home/u/ws/my docs/a.c\n"
           "//depot/b.c //ws/b.c\n-//depot/c.c //ws/c.c /x"},
          {"nothing", "p4 where\n", "p4 where\n"},
      });
}

// The report pins these rules: a repeated "User name" keeps its last value (u2); Client address,
// Server uptime and Server license are dropped; the zone after each date goes; 123456 bytes of
// cache show as 120.6K (123456 / 1024 = 120.56, one decimal); unmapped lines, the empty ServerID
// among them, are joined with " | " on one last line. The second row shows that absent fields
// leave no empty group.
TEST(VcsP4CompactQuery, Info) {
  expect_cases(compact_p4_info_for_ai,
               {
                   {"report",
                    "p4 info\n"
                    "User name: u1\n"
                    "Client name: ws1\n"
                    "Client host: h1\n"
                    "Client root: /home/u1/ws1\n"
                    "Current directory: /home/u1/ws1/src\n"
                    "Peer address: 10.0.0.5:51234\n"
                    "Client address: 10.0.0.5\n"
                    "Server address: ssl:1666\n"
                    "Server root: /p4/root\n"
                    "Server date: 2024/01/15 10:20:30 -0800 PST\n"
                    "Server uptime: 10:00:00\n"
                    "Server version: P4D/2023.1\n"
                    "ServerID:\n"
                    "Server license: none\n"
                    "Case Handling: sensitive\n"
                    "Unicode enabled: disabled\n"
                    "User name: u2\n"
                    "Build date: 2024/01/15 10:20:30 -0800\n"
                    "Cache size: 123456 bytes\n"
                    "Client unknown.\n",
                    "p4 info\n"
                    "User: u2 | Client: ws1 | Host: h1\n"
                    "Root: /home/u1/ws1\n"
                    "Cwd: /home/u1/ws1/src\n"
                    "Server: ssl:1666 | SRoot: /p4/root\n"
                    "SDate: 2024/01/15 10:20:30 | Ver: P4D/2023.1 | Case: sensitive | Unicode: disabled\n"
                    "Peer address: 10.0.0.5:51234 | ServerID: | Build date: 2024/01/15 10:20:30 | Cache "
                    "size: 120.6K | "
                    "Client unknown."},
                   {"some fields", "p4 info\nClient root: /r\nServer version: P4D/2024.1\n",
                    "p4 info\nRoot: /r\nVer: P4D/2024.1"},
               });
}

// A shared parent is printed once as "root:" and each entry by its remainder, "." for the root
// itself, only when that is shorter: the first row gives 32 characters against 40 for the plain
// list, "not shorter" gives 19 against 19. Factored output ends in a newline and plain output does
// not, and a line outside the root, such as the error row, is carried whole inside the factored
// list.
TEST(VcsP4CompactQuery, Dirs) {
  expect_cases(
      compact_p4_dirs_for_ai,
      {
          {"factored", "p4 dirs //depot/*\n//depot/main\n//depot/dev\n//depot/release\n",
           "p4 dirs //depot/*\nroot: //depot/\nmain\ndev\nrelease\n"},
          {"root itself and other lines",
           "p4 dirs //depot/x/*\n//depot/x/\n//depot/x/alpha\n//depot/x/beta\n//depot/y/* - no such "
           "file(s).\n",
           "p4 dirs //depot/x/*\nroot: //depot/x/\n.\nalpha\nbeta\n//depot/y/* - no such file(s).\n"},
          // The common prefix "//" ends its last '/' at index 1: no root.
          {"top level", "p4 dirs //*\n//a\n//b\n", "p4 dirs //*\n//a\n//b"},
          // "root: //depot/\na\nb\n" is no shorter than the two lines.
          {"not shorter", "p4 dirs //depot/*\n//depot/a\n//depot/b\n",
           "p4 dirs //depot/*\n//depot/a\n//depot/b"},
          {"one line", "p4 dirs //depot/*\n//depot/main\n", "p4 dirs //depot/*\n//depot/main"},
      });
}

// In a user row the part of each word from its '@' on is cut, so the closing '>' goes too and the
// lone "@team" word leaves two blanks behind.
TEST(VcsP4CompactQuery, UsersWorkspacesDepotContextDiff) {
  expect_cases(
      compact_p4_users_for_ai,
      {
          {"users",
           "p4 users\n"
           "jdoe <jdoe@example.com> (John Doe) accessed 2024/01/15\n"
           "ann <ann@x.org> (Ann) @team accessed 2024/01/01\n",
           "p4 users\njdoe <jdoe (John Doe) accessed 2024/01/15\nann <ann (Ann)  accessed 2024/01/01"},
      });
  // Runs of blanks outside the quoted description shrink to one; the blank before the closing
  // quote stays and the final newline is dropped.
  expect_cases(
      compact_p4_workspaces_for_ai,
      {
          {"workspaces", "p4 workspaces\nClient ws1 2024/01/15 root /home/u1/ws1   'Created by u1. '\n",
           "p4 workspaces\nClient ws1 2024/01/15 root /home/u1/ws1 'Created by u1. '"},
      });
  // The column header row is dropped and a depot row stays as written; with only the header
  // nothing is kept, so the input returns with its newline.
  expect_cases(compact_p4_depot_for_ai,
               {
                   {"depots",
                    "p4 depots\nDepot  depottype  description\nDepot depot 2024/01/01 local depot/... "
                    "'Default depot '\n",
                    "p4 depots\nDepot depot 2024/01/01 local depot/... 'Default depot '"},
                   {"header only", "p4 depots\nDepot depottype description\n",
                    "p4 depots\nDepot depottype description\n"},
               });
  // The line of stars between hunks is dropped, while a bare "***" and the range lines stay.
  expect_cases(compact_p4_context_diff_for_ai,
               {
                   {"separators dropped", "p4 diff -dc\n***************\n*** 1,3 ****\n***\n--- 1,3 ----\n",
                    "p4 diff -dc\n*** 1,3 ****\n***\n--- 1,3 ----"},
               });
}

TEST(VcsP4CompactQuery, AnchorRuleOnAnEmptyResult) {
  // Nothing kept: the input, headed by the command line unless it already starts with it (after
  // leading blank lines the command line then stands twice).
  for (auto* fn : {compact_p4_users_for_ai, compact_p4_workspaces_for_ai, compact_p4_depot_for_ai,
                   compact_p4_context_diff_for_ai, compact_p4_files_for_ai, compact_p4_fstat_for_ai}) {
    // The same "p4 users" text goes to every compactor, so the rule does not depend on which
    // subcommand was echoed; a command line followed only by blank lines keeps nothing and comes
    // back byte for byte.
    EXPECT_EQ(fn("p4 users\n\n"), "p4 users\n\n");
    EXPECT_EQ(fn("\n \np4 users\n"), "p4 users\np4 users\n");
    // Empty input has no command line to prepend and stays empty.
    EXPECT_EQ(fn(""), "");
  }
}

// A block of five stars counts as a context diff even with blanks around it, but four stars with a
// "*** 1 ***" line does not. A files row needs "#rev - " after the path, and the command line
// alone is not one. abbreviate_fstat_key maps known keys, returns nullopt for a key to drop, and
// returns an unknown or differently cased key unchanged.
TEST(VcsP4CompactQuery, ContentTests) {
  EXPECT_TRUE(is_p4_context_diff_block("p4 diff -DC a.c"));
  EXPECT_TRUE(is_p4_context_diff_block(" ***** "));
  EXPECT_FALSE(is_p4_context_diff_block("****\n*** 1 ***"));
  EXPECT_TRUE(is_p4_files_block("//depot/a.c#1 - add change 1 (text)"));
  EXPECT_FALSE(is_p4_files_block("//depot/a.c - add"));
  EXPECT_FALSE(is_p4_files_block("p4 files //depot/..."));
  EXPECT_EQ(abbreviate_fstat_key("headChange"), "CHANGE");
  EXPECT_EQ(abbreviate_fstat_key("clientFile"), std::nullopt);
  EXPECT_EQ(abbreviate_fstat_key("HeadRev"), "HeadRev");
}

// Each row goes to the compactor whose content test accepts the block; resolve rewrites "resolved
// using theirs" as "theirs: path", revert writes "R " with a blank rather than a colon, and the
// generic compactor here only drops the final newline.
TEST(VcsP4CompactQuery, RouterByContent) {
  expect_cases(
      compact_p4_other_for_ai,
      {
          // No test holds: the generic compactor.
          {"generic", "p4 counters\nchange = 1234\njournal = 12\n",
           "p4 counters\nchange = 1234\njournal = 12"},
          {"fstat", "p4 fstat a\n... depotFile //depot/a.c\n... headRev 2\n",
           "p4 fstat a\nDF://depot/a.c REV:2"},
          {"info", "p4 info\nUser name: u1\nClient name: ws\n", "p4 info\nUser: u1 | Client: ws"},
          {"context diff", "p4 diff -dc a.c\n***************\n*** 1 ****\n", "p4 diff -dc a.c\n*** 1 ****"},
          {"files", "p4 files a\n//depot/a.c#3 - edit\n", "p4 files a\nM://depot/a.c"},
          // Files come before move and edit: a revised depot path with " - " is a files row.
          {"files before move", "p4 move a b\n//depot/b.c#1 - moved from //depot/a.c#1\n",
           "p4 move a b\n//depot/b.c#1 - moved from //depot/a.c#1"},
          {"move", "p4 move a b\n//depot/b.c - moved from //depot/a.c\n",
           "p4 move a b\nR://depot/b.c <- //depot/a.c"},
          {"sync", "p4 sync\n//depot/a.c - updated\n", "p4 sync\nM://depot/a.c"},
          {"resolve", "p4 resolve -at\n//ws/a.c - resolved using theirs\n",
           "p4 resolve -at\ntheirs: //ws/a.c"},
          {"revert", "p4 revert a\n//ws/a.c - reverted\n", "p4 revert a\nR //ws/a.c"},
          {"edit", "p4 edit a\n//depot/a.c - opened for edit\n", "p4 edit a\nM://depot/a.c"},
          {"tag", "p4 tag -l rel //...\nTag rel marked on 3 files.\n", "p4 tag -l rel //...\nTAG:rel N:3"},
          // A branch listing needs the subcommand: by content it is generic.
          {"branches without a route", "p4 branches\nBranch rel 2024/01/15 'R'\n",
           "p4 branches\nBranch rel 2024/01/15 'R'"},
      });
}

}  // namespace
