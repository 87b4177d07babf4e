// Compact mode of bitbucket output: the list, view and create compactors and the generic
// filter, called directly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/bitbucket/vcs_bitbucket_compact.hpp"

#include "vcs_probe_support.hpp"

using namespace vantrel::plugins::vcs_bitbucket;

namespace {

using Row = testsupport::TextCase;
// Each row gives a case name, the compactor to call, its raw output and the text it must return.
constexpr auto run = &testsupport::run_text_cases;

}  // namespace

// Rows of id, title, author and state become '#id ST:STATE OW:@author title', and header, rule
// lines and the trailing date go.
TEST(VcsBitbucketCompact, Lists) {
  // The state is upper-cased, and in the second case the last state word of a row is the one used,
  // so 'open' in a title stays text and the word before the state is the author. Rows that do not
  // fit, such as a non-numeric id, stay raw. A differing echoed command stays, but the repeated
  // identical issue command is dropped. An empty issue title leaves two blanks, '6 Crash resolved'
  // stays raw, and an id of 4294967296, one past 32 bits, keeps its row raw.
  run({
      {"pr rows", &compact_bb_pr_list,
       "bitbucket pr list\nID  TITLE  AUTHOR  STATE\n----------\n# 42 Fix the build alice open 2024-01-01\n"
       "# 42 alice OPEN\n# 42 Fix OPEN x\n# x Fix the build alice OPEN\n- 43 Ship it now bob Superseded\n"
       "bitbucket pr list --state MERGED\n",
       "bitbucket pr list\n#42 ST:OPEN OW:@alice Fix the build\n# 42 alice OPEN\n# 42 Fix OPEN x\n"
       "# x Fix the build alice OPEN\n#43 ST:SUPERSEDED OW:@bob Ship it now\nbitbucket pr list --state "
       "MERGED"},
      {"state found last wins", &compact_bb_pr_list, "PR 7 Revert open bits dan merged\nPR 8 open x y OPEN\n",
       "#7 ST:MERGED OW:@dan Revert open bits\n#8 ST:OPEN OW:@y open x"},
      {"issue rows", &compact_bb_issue_list,
       "bitbucket issue list\n12 Login fails open alice major\n5 open bob low\n6 Crash resolved\n"
       "4294967296 Big open x y\nbitbucket issue list\n",
       "bitbucket issue list\n#12 ST:OPEN OW:@alice Login fails PRI:major\n#5 ST:OPEN OW:@bob  PRI:low\n"
       "6 Crash resolved\n4294967296 Big open x y"},
  });
}

// View gathers State, Author, Source and Reviewers on one line in the order ST, OW, BR, RV, with
// the description on a second line. The title header, rule, Created, Title and lines without a
// colon go.
TEST(VcsBitbucketCompact, PullRequestView) {
  // Description lines are joined by blanks, with an empty line adding one more. The later 'State:
  // not a key' does not replace the state but lands in DESC. Bracketed reviewer notes go and the
  // empty Reviewers line is skipped. A bare 'Comments' word ends the description, and ß
  // upper-cases to SS.
  run({
      {"view", &compact_bb_pr_view,
       "bitbucket pr view 42\nPull request #42: Fix the build\n==========\nState: merged\nAuthor: alice\n"
       "Created: 2024-01-01\nSource: feat -> main\nTitle: Fix the build\nno colon here\nDescription:\n"
       "first paragraph\n\nsecond paragraph\nComments: 3\nState: not a key\nReviewers:\nReviewers: ann "
       "(approved), bo\n",
       "bitbucket pr view 42\nST:MERGED OW:@alice BR:feat->main RV:ann,bo\n"
       "DESC: first paragraph  second paragraph State: not a key"},
      {"bare end word closes the description", &compact_bb_pr_view,
       "Description:\nline one\nComments\nAuthor: bo\n", "OW:@bo\nDESC: line one"},
      {"state upper-cased with Unicode", &compact_bb_pr_view, "State: stra\u00dfe\n", "ST:STRASSE"},
  });
}

// Create keeps only the source branch and the created line with its check marks stripped.
TEST(VcsBitbucketCompact, CreateAndGenericFilter) {
  // The generic filter keeps a second line starting with 'bitbucket' and drops the rule, header
  // row, date, PR notice and URL. An error line gets '!' only once, and the last case shows colour
  // codes removed from a short input.
  run({
      {"create", &compact_bb_pr_create,
       "bitbucket pr create --title Fix\nTitle: Fix\nSource: feat -> main\n\u2713\u2713 Created PR #7: Fix\n"
       "URL: https://bitbucket.org/w/r/pull-requests/7\nhttps://bitbucket.org/w/r/pull-requests/7\n",
       "bitbucket pr create --title Fix\nSRC:feat->main\nCreated PR #7: Fix"},
      {"generic", &compact_bb_dispatch,
       "bitbucket repo clone w/r\nbitbucket again\n----------\nREPO  OWNER  SIZE\nCreated: 2024-01-01\n"
       "Pull request #3 opened\nhttps://bitbucket.org/w/r\nerror: could not fetch\n!fetch failed\nCloning "
       "into r\n",
       "bitbucket repo clone w/r\nbitbucket again\n!error: could not fetch\n!fetch failed\nCloning into r"},
      {"short input cleaned", &compact_bb_dispatch, "\x1b[1mbitbucket\x1b[0m pr list", "bitbucket pr list"},
  });
}
