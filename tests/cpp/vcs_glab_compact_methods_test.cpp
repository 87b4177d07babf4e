// Compact mode of glab output: the line tests, the view key/value form, the list, view and
// create compactors and the generic filter, called directly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/glab/vcs_glab_compact.hpp"

#include "vcs_probe_support.hpp"

using namespace vantrel::plugins::vcs_glab;

namespace {

using Row = testsupport::TextCase;
// Table runner shared by the tests in this file; each row names the compactor to call on its
// input.
constexpr auto run = &testsupport::run_text_cases;

std::string view_kv(std::string_view l) { return compact_glab_view_kv(l).value_or("<none>"); }
// Same mapping for the merge request id parser.
std::string mr_id(std::string_view l) { return parse_glab_mr_id(l).value_or("<none>"); }

}  // namespace

// Each line is checked against all three predicates at once, so a row also asserts that the other
// two reject it. "ID TITLE" with two words is not a header, while the mixed-case "Title Author
// Status x" is. "Labels: bug" is noise but "labels: error-handling" is not. "Actual:" ends a
// description while "Expected:" does not.
TEST(VcsGlabCompact, LineTests) {
  struct Flag {
    const char* line;
    bool header, noise, boundary;
  };
  const std::vector<Flag> flags = {
      {"ID  TITLE  AUTHOR", true, false, false},
      {"ID TITLE", false, false, false},
      {"Title Author Status x", true, false, false},
      {"labels: error-handling", false, false, false},
      {"Labels: bug", false, true, false},
      {"Due: 2024-05-01", false, true, false},
      {"Changes:", false, false, true},
      {"STEPS TO REPRODUCE:", false, false, true},
      {"Expected: a fatal crash", false, false, false},
      {"Actual: nothing", false, false, true},
  };
  for (const auto& f : flags) {
    SCOPED_TRACE(f.line);
    EXPECT_EQ(is_glab_table_header(f.line), f.header);
    EXPECT_EQ(is_glab_view_noise(f.line), f.noise);
    EXPECT_EQ(is_glab_desc_boundary(f.line), f.boundary);
  }
  EXPECT_TRUE(line_has_preserved_keyword("Uncaught TypeError"));
  EXPECT_FALSE(line_has_preserved_keyword("all good"));
}

TEST(VcsGlabCompact, ViewKeyValueAndIds) {
  const std::vector<std::pair<std::string, std::string>> kv = {
      {"Author: Jane Roe <jroe>", "OW:@Jane Roe"},
      {"Reviewers: ann (approved), bo", "RV:ann,bo"},
      {"Reviewers: ann,,bo", "RV:ann,,bo"},
      {"Status: opened", "ST:opened"},
      {"Source: feat -> main", "BR:feat->main"},
      {"Web URL: https://gitlab.com/g/p/-/merge_requests/4", "URL:gl:g/p/-/merge_requests/4"},
      {"Assignee: carol", "AS:@carol"},
      {"Web URL:", "<none>"},
      {"Milestone: v1", "<none>"},
      {"no colon", "<none>"},
  };
  for (const auto& [in, out] : kv) EXPECT_EQ(view_kv(in), out) << in;
  // An id is "!" then digits, with an optional "+" that is kept; text after a blank is ignored.
  // 4294967295, the largest 32-bit unsigned value, is accepted and one more is rejected. A lone
  // "!", a letter among the digits, or no "!" at all gives nothing.
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"!42 Fix", "!42"},        {"!+7", "!+7"},  {"!4294967295", "!4294967295"},
      {"!4294967296", "<none>"}, {"!", "<none>"}, {"!4a", "<none>"},
      {"42", "<none>"},
  };
  for (const auto& [in, out] : ids) EXPECT_EQ(mr_id(in), out) << in;
}

// MR rows take their status from a bracketed word, or "?" when there is none, and move the date to
// the end. The summary line is kept, while the header row and dashed rule are dropped. A row with
// a draft tag and no title keeps a trailing blank, and "!15 x" is left raw. In issue rows the last
// four words are read as label, assignee, author and status, with "-" meaning none. Rows already
// starting with "#" or with a non-numeric id stay raw, and "+10" keeps its plus.
TEST(VcsGlabCompact, Lists) {
  run({
      {"mr rows", &compact_glab_mr_list,
       "glab mr list --state opened\nShowing 3 open merge requests on g/p.\n\nID  TITLE  BRANCH  AUTHOR\n"
       "----------\n!12 Fix login [opened] alice 2024-01-15\n!13 Add cache bob\n!14 [draft] bob\n!15 x\n",
       "glab mr list --state opened\nShowing 3 open merge requests on g/p.\n"
       "!12 ST:opened OW:@alice Fix login 2024-01-15\n!13 ST:? OW:@bob Add cache\n!14 ST:draft OW:@bob \n!15 "
       "x"},
      {"issue rows", &compact_glab_issue_list,
       "glab issue list\n7 Crash on start bug - bob opened\n8 Slow page ui carol bob opened\n"
       "9 Typo - bob bob closed\n#7 Crash on start bug - bob opened\n12a Crash x y z w\n+10 Odd - - ann "
       "opened\n",
       "glab issue list\n#7 ST:opened OW:@bob Crash on start LB:bug\n#8 ST:opened OW:@bob Slow page LB:ui "
       "AS:@carol\n"
       "#9 ST:closed OW:@bob Typo\n#7 Crash on start bug - bob opened\n12a Crash x y z w\n#+10 ST:opened "
       "OW:@ann Odd"},
  });
}

// In the mr view, the "!12" line becomes the head and collects the known keys. Title, Created and
// the rule are dropped. Description lines are joined after "DESC:", so a "Status:" line inside it
// is not read as a key. After "Changes:", "labels: error-handling" still joins the text and
// "random words" does not.
TEST(VcsGlabCompact, Views) {
  run({
      {"mr view", &compact_glab_mr_view,
       "glab mr view 12\n!12 Fix login\nTitle: Fix login\nStatus: opened\nAuthor: Jane Roe <jroe@x.org>\n"
       "Created: 2 days ago\nSource: fix-login -> main\nReviewers: ann (approved), bo\n----------\n"
       "Description:\nLogin failed for SSO users.\nStatus: not a key here\n\nChanges:\nlabels: "
       "error-handling\n"
       "random words\n",
       "glab mr view 12\n!12 ST:opened OW:@Jane Roe BR:fix-login->main RV:ann,bo\n"
       "DESC: Login failed for SSO users. Status: not a key here labels: error-handling"},
      {"description in another case does not start", &compact_glab_issue_view,
       "glab issue view 5\ndescription:\nStatus: closed\n!77 mentioned\nAssignee: carol\n",
       "glab issue view 5\nST:closed !77 AS:@carol"},
      // "!\u00e9" is two characters (three bytes): too short to be read as an id, so it stays
      // in the description.
      {"short bang line inside a description", &compact_glab_mr_view,
       "glab mr view 3 --comments\nDescription:\n!\u00e9\n!ab\nActual: x\n!31\n",
       "glab mr view 3 --comments\n!31\nDESC: !\u00e9"},
      {"description runs to the end", &compact_glab_issue_view,
       "glab issue view 5\nDescription:\nStep one\nAuthor: x\n",
       "glab issue view 5\nDESC: Step one Author: x"},
  });
}

// Create confirmations become "A:" plus the id and title, with or without a check mark. URL lines
// and the MR progress and blank lines are dropped. A lone check mark leaves an empty line, and
// "ok" and the issue progress line stay.
TEST(VcsGlabCompact, Creates) {
  run({
      {"issue create", &compact_glab_issue_create,
       "glab issue create -t Title\n- Creating issue in g/p\n\u2713 Created issue: #5 Title\nCreated issue "
       "#6\n"
       "https://gitlab.com/g/p/-/issues/5\n\u2713\nok\n",
       "glab issue create -t Title\n- Creating issue in g/p\nA:#5 Title\nA:#6\n\nok"},
      {"mr create", &compact_glab_mr_create,
       "glab mr create --fill\nCreating merge request for feat into main in g/p\n\n"
       "Merge request created: !9 Feat\nCreated merge request !10\nURL: "
       "https://gitlab.com/g/p/-/merge_requests/9\n",
       "glab mr create --fill\nA:!9 Feat\nA:!10"},
  });
}

// The generic filter returns short input untouched. On longer text it removes check marks, rules,
// the table header, "Created" notices, URL lines and the "Due:" line, and marks "remote: rejected"
// with one "!". A line already starting with "!" is not marked twice, and "Labels: error-prone" is
// kept here.
TEST(VcsGlabCompact, GenericFilter) {
  run({
      {"short input", &compact_glab_dispatch, "glab mr list\n!1 x [opened] a",
       "glab mr list\n!1 x [opened] a"},
      {"pipeline output", &compact_glab_dispatch,
       "glab ci status\nglab again\n\u2713 Pushed\n\u2713\n==========\nNAME  STATUS  DURATION\n"
       "Created merge request !3\nurl: x\nDue: tomorrow\nLabels: error-prone\nhttps://gitlab.com/g/p\nURL:\n"
       "remote: rejected\n!already marked failed\n",
       "glab ci status\nglab again\nPushed\n\nLabels: error-prone\n!remote: rejected\n!already marked "
       "failed"},
  });
}
