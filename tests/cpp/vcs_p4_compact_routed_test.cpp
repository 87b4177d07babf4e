// The three Perforce routers with and without a route for p4: the route table is read once per
// process, so each case runs in the compaction probe, once with "--routes=test" (the echoed
// subcommand counts) and once without (only the content tests decide).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcs_probe_support.hpp"

namespace {

using testsupport::run_probe;

// entry names the probe function; routed and unrouted are its expected output with and without
// "--routes=test", so a row whose two columns match is one the content tests already settle.
struct RoutedCase {
  const char* entry;
  const char* name;
  std::string input;
  std::string routed;
  std::string unrouted;
};

// Where the columns differ, only the echoed subcommand chose the compactor: routed submit turns
// "Change 501 submitted." into SUB:501 while the generic path drops it as narrative noise, labels
// loses the quotes and the blank in its description and ends in a newline, branch shortens View:
// to V: though both paths strip the tab indent, and integrate keeps its "..." prefix only when
// routed.
TEST(VcsP4CompactRouted, RoutersReadTheSubcommandOnlyWithARoute) {
  // Routed opened prints a move/add row as the bare path with no letter, and "Workspaces" with a
  // capital still finds its route.
  const std::vector<RoutedCase> cases = {
      {"compact_p4_status_for_ai", "opened", "p4 opened\n//depot/a.c#3 - move/add default change (text)\n",
       "p4 opened\n//depot/a.c", "p4 opened\n//depot/a.c#3 - move/add default change (text)"},
      {"compact_p4_status_for_ai", "sync", "p4 sync\n//depot/a.c#3 - updating /ws/a.c\n",
       "p4 sync\nM://depot/a.c", "p4 sync\n//depot/a.c#3 - updating /ws/a.c"},
      {"compact_p4_status_for_ai", "integrate",
       "p4 integrate //depot/main/... //depot/rel/...\n"
       "//depot/rel/a.c#2 - integrate from //depot/main/a.c#3\n"
       "... must resolve //depot/main/a.c#3 before submitting\n",
       "p4 integrate //depot/main/... //depot/rel/...\n"
       "//depot/rel/a.c#2 - integrate from //depot/main/a.c#3\n"
       "... must resolve //depot/main/a.c#3 before submitting",
       "p4 integrate //depot/main/... //depot/rel/...\n"
       "//depot/rel/a.c#2 - integrate from //depot/main/a.c#3\n"
       "must resolve //depot/main/a.c#3 before submitting"},
      {"compact_p4_log_family_for_ai", "labels", "p4 labels\nLabel rel-1 2024/01/15 'Release one '\n",
       "p4 labels\nLabel rel-1 2024/01/15 Release one\n", "p4 labels\nLabel rel-1 2024/01/15 'Release one '"},
      {"compact_p4_log_family_for_ai", "unshelve",
       "p4 unshelve -s 4\n//depot/a.c#1 - unshelved, opened for edit\n", "p4 unshelve -s 4\n//depot/a.c#1",
       "p4 unshelve -s 4\n//depot/a.c#1 - unshelved, opened for edit"},
      {"compact_p4_log_family_for_ai", "submit",
       "p4 submit -d fix\nSubmitting change 501.\nChange 501 submitted.\n",
       "p4 submit -d fix\nSubmitting change 501.\nSUB:501", "p4 submit -d fix\nSubmitting change 501."},
      {"compact_p4_other_for_ai", "where", "p4 where //depot/a.c\n//depot/a.c //ws/a.c /home/u/a.c\n",
       "p4 where //depot/a.c\ndepot: //depot/a.c\nclient: //ws/a.c\nlocal: /home/u/a.c",
       "p4 where //depot/a.c\n//depot/a.c //ws/a.c /home/u/a.c"},
      {"compact_p4_other_for_ai", "info", "p4 info\nServer version: P4D/2024.1\n", "p4 info\nVer: P4D/2024.1",
       "p4 info\nServer version: P4D/2024.1"},
      {"compact_p4_other_for_ai", "dirs", "p4 dirs //depot/*\n//depot/main\n//depot/dev\n//depot/release\n",
       "p4 dirs //depot/*\nroot: //depot/\nmain\ndev\nrelease\n",
       "p4 dirs //depot/*\n//depot/main\n//depot/dev\n//depot/release"},
      {"compact_p4_other_for_ai", "users",
       "p4 users\njdoe <jdoe@example.com> (John Doe) accessed 2024/01/15\n",
       "p4 users\njdoe <jdoe (John Doe) accessed 2024/01/15",
       "p4 users\njdoe <jdoe@example.com> (John Doe) accessed 2024/01/15"},
      {"compact_p4_other_for_ai", "workspaces, any case",
       "p4 Workspaces\nClient ws1  2024/01/15 root /ws 'x'\n",
       "p4 Workspaces\nClient ws1 2024/01/15 root /ws 'x'",
       "p4 Workspaces\nClient ws1  2024/01/15 root /ws 'x'"},
      {"compact_p4_other_for_ai", "depot", "p4 depot -o x\nDepot:  x\nType:   local\n",
       "p4 depot -o x\nDepot: x\nType: local", "p4 depot -o x\nDepot:  x\nType:   local"},
      // The word is matched whole: "depots" is not "depot".
      {"compact_p4_other_for_ai", "depots", "p4 depots\nDepot  depottype  description\n",
       "p4 depots\nDepot  depottype  description", "p4 depots\nDepot  depottype  description"},
      {"compact_p4_other_for_ai", "files", "p4 files //depot/...\n//depot/a.c - edit\n",
       "p4 files //depot/...\nM://depot/a.c", "p4 files //depot/...\n//depot/a.c - edit"},
      {"compact_p4_other_for_ai", "branch",
       "p4 branch -o rel\nBranch:\trel\nView:\n\t//depot/main/... //depot/rel/...\n",
       "p4 branch -o rel\nBranch:\trel\nV:\n//depot/main/... //depot/rel/...",
       "p4 branch -o rel\nBranch:\trel\nView:\n//depot/main/... //depot/rel/..."},
  };
  for (const RoutedCase& c : cases) {
    const auto routed = run_probe(std::string("--routes=test ") + c.entry, c.input);
    // The probe's stderr follows the row name, so a failing case shows its own error output.
    EXPECT_EQ(routed.exit_code, 0) << c.name << ": " << routed.err;
    EXPECT_EQ(routed.out, c.routed) << c.name;
    const auto unrouted = run_probe(c.entry, c.input);
    EXPECT_EQ(unrouted.exit_code, 0) << c.name << ": " << unrouted.err;
    EXPECT_EQ(unrouted.out, c.unrouted) << c.name;
  }
}

TEST(VcsP4CompactRouted, ParsersRunThroughTheDriver) {
  EXPECT_EQ(run_probe("p4:P4RevertParser", "p4 revert\n//depot/a.c#3 - reverted\n").out, "R //depot/a.c#3");
  EXPECT_EQ(run_probe("p4:P4DirsParser", "p4 dirs\n").out, "p4 dirs\n");
  EXPECT_EQ(run_probe("line:detect_p4_opened_action_from_line", "//depot/address.c#3 - edit\n").out, "M\n");
  EXPECT_EQ(run_probe("line:compact_p4_diff_head", "==== ====\n").out, "<none>\n");
}

}  // namespace
