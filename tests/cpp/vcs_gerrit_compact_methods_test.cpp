// Compact mode of gerrit output and of git push to a review server: noise, votes, query fields,
// pushed references, the query, review, checkout and push compactors and the generic filter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/gerrit/vcs_gerrit_compact.hpp"

#include "vcs_probe_support.hpp"

using namespace vantrel::plugins::vcs_gerrit;

namespace {

using Row = testsupport::TextCase;
// The runner takes rows of name, compactor, input and expected text.
constexpr auto run = &testsupport::run_text_cases;

std::string vote(std::string_view l) { return compact_gerrit_vote(l).value_or("<none>"); }
std::string field(std::string_view l) { return compact_query_kv(l).value_or("<none>"); }
std::string entry(std::string_view l) { return compact_gerrit_ref_entry(l).value_or("<none>"); }

}  // namespace

// A "remote:" line counts as noise unless it carries an error or fatal word, in either case.
// "diff:" with its colon is noise but a bare "diff" is not, and so is the bare "remote:".
TEST(VcsGerritCompact, LineRules) {
  const std::vector<std::pair<std::string, bool>> noise = {
      {"remote: Processing changes: refs: 1", true},
      {"remote: error: missing Change-Id", false},
      {"Remote: FATAL x", false},
      {"Counting objects: 5, done.", true},
      {"Labels are now set", true},
      {"diff:", true},
      {"diff", false},
      {"remote:", true},
  };
  for (const auto& [line, expected] : noise) EXPECT_EQ(is_gerrit_noise(line), expected) << line;

  // Known label names shorten even as a prefix, as in "Code-Review-Label" to "CR-Label". The score
  // is the trimmed text from the first "(" to the last ")", so "( -1 ) (x)" yields "-1 ) (x".
  // Inside the parentheses the label is not shortened, as in "Jane@Code-Review+2".
  const std::vector<std::pair<std::string, std::string>> votes = {
      {"Code-Review (+2)", "CR@+2"},
      {"Verified (+1)", "V@+1"},
      {"Jane (Code-Review+2)", "Jane@Code-Review+2"},
      {"Code-Review-Label ( -1 ) (x)", "CR-Label@-1 ) (x"},
      {"Verified (+1", "<none>"},
      // The only ")" stands before the "(": no score, dropped like a line without ")".
      {"Verified) +1 (", "<none>"},
      {"no parentheses", "<none>"},
  };
  for (const auto& [line, expected] : votes) EXPECT_EQ(vote(line), expected) << line;

  // A field is split at its first colon, so "Subject: Fix: it" keeps "Fix: it". Known keys are
  // abbreviated and unknown keys are kept as written. The blanks around commas go but empty list
  // items stay, and an empty key or empty value gives no result.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"project: demo", "PRJ:demo"},
      {"reviewers: a, b,,c ", "RV:a,b,,c"},
      {"Foo: bar", "Foo:bar"},
      {"url:", "<none>"},
      {": x", "<none>"},
      {"no colon", "<none>"},
      {"Subject: Fix: it", "SJ:Fix: it"},
  };
  for (const auto& [line, expected] : fields) EXPECT_EQ(field(line), expected) << line;

  // The refs/heads/ prefix is stripped from the source. A change ref pushed to itself becomes "@"
  // plus its tail after refs/changes/, and an identical name on both sides is written once. A line
  // with two arrows is rejected.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"   refs/heads/main -> refs/for/main", "main->refs/for/main"},
      {"refs/changes/45/12345/1 -> refs/changes/45/12345/1", "@45/12345/1"},
      {"main -> main", "main"},
      {"a -> b -> c", "<none>"},
  };
  for (const auto& [line, expected] : entries) EXPECT_EQ(entry(line), expected) << line;
}

// Each "change" line opens a "CHG @id" line, and the indented fields after it join it with blanks.
// The empty "url:" goes and "rowCount:" joins the last change. The second "gerrit query" line is
// dropped, though the push row keeps its second command line.
TEST(VcsGerritCompact, Compactors) {
  run({
      {"query", &compact_gerrit_query,
       "gerrit query status:open\ntype: stats\nchange Iabc123\n  project: demo\n  owner: Jane\n  status: "
       "NEW\n"
       "  reviewers: a, b\n  url:\n  commitMessage: Fix\nchange Idef456\n  project: tools\ngerrit query "
       "again\n"
       "rowCount: 2\n",
       "gerrit query status:open\ntype:stats\nCHG @Iabc123 PRJ:demo OW:Jane ST:NEW RV:a,b commitMessage:Fix\n"
       "CHG @Idef456 PRJ:tools rowCount:2"},
      {"review", &compact_gerrit_review,
       "gerrit review 12345,1 --code-review +2\nCode-Review (+2)\nVerified (+1)\nlabels are now set\n"
       "Verified) +1 (\nnothing here\n",
       "gerrit review 12345,1 --code-review +2: CR@+2, V@+1"},
      {"review without votes", &compact_gerrit_review, "gerrit review 1,1 --message done\nok\n",
       "gerrit review 1,1 --message done"},
      {"review without command", &compact_gerrit_review, "Code-Review (-1)\nVerified (+1)\n", "CR@-1, V@+1"},
      {"checkout", &compact_gerrit_checkout,
       "gerrit checkout 12345\nSwitched to a new branch 'x'\nSwitched to branch 'review/alice/fix'\n"
       "Your branch is ahead of 'origin/main' by 1 commit.\n",
       "gerrit checkout 12345: *review/alice/fix (ahead)"},
      {"checkout double quotes, up to date", &compact_gerrit_checkout,
       "gerrit checkout 7\nSwitched to branch \"feature\"\nYour branch is up to date with 'origin/main'.\n",
       "gerrit checkout 7: *feature (up-to-date)"},
      {"checkout without branch", &compact_gerrit_checkout, "gerrit checkout 9\nAlready on 'x'\n",
       "gerrit checkout 9"},
      {"checkout without command", &compact_gerrit_checkout, "Switched to branch 'x'\n", ""},
      {"push", &compact_gerrit_push,
       "git push origin HEAD:refs/for/main\ngit push --again\nEnumerating objects: 5, done.\n"
       "Writing objects: 100% (3/3)\nremote: Processing changes: new: 1\nremote:   "
       "https://review.gerrithub.io/c/p/+/1\n"
       "To ssh://review.gerrithub.io:29418/p\n   refs/heads/main -> refs/for/main\n"
       "refs/changes/45/12345/1 -> refs/changes/45/12345/1\nPushed 1 ref\nPushed 2 refs\n",
       "git push origin HEAD:refs/for/main\ngit push --again\nmain->refs/for/main, @45/12345/1\nPushed 2 "
       "refs"},
  });
}

// The filter strips ANSI colour codes. It drops repeated command lines, transfer progress and bare
// review addresses, and marks error and conflict lines with "!".
TEST(VcsGerritCompact, GenericFilter) {
  // Progress lines are measured in characters: 39 characters (42 bytes) ending in "..." go,
  // 40 stay.
  const std::string umlauts = "\u00e4\u00f6\u00fc";
  // "forty" is 3 umlauts, 34 x and "..." (40 characters, 43 bytes), and "thirty_nine" has 33 x (39
  // characters, 42 bytes). Only the shorter one is dropped, which proves the limit counts
  // characters.
  const std::string forty = umlauts + std::string(34, 'x') + "...";
  const std::string thirty_nine = umlauts + std::string(33, 'x') + "...";
  ASSERT_EQ(thirty_nine.size(), 42u);
  run({
      {"short input cleaned", &compact_gerrit_log_for_ai, "\x1b[31mgerrit\x1b[0m ls-projects",
       "gerrit ls-projects"},
      {"lines", &compact_gerrit_log_for_ai,
       "gerrit ls-projects --type code\ngerrit again\ngit push x\nCounting objects: 5, done.\n"
       "remote: Processing changes: refs: 1\nremote: error: missing Change-Id\nResolving deltas...\n" +
           std::string(37, 'x') + "...\n" + forty + "\n" + thirty_nine +
           "\nhttps://review.gerrithub.io/c/project/+/123\nURL: https://github.com/a "
           "ssh://review.gerrithub.io:29418/p\n"
           "merge conflict in a.c\nplain line\n",
       "gerrit ls-projects --type code\n!remote: error: missing Change-Id\n" + std::string(37, 'x') +
           "...\n" + forty +
           "\nURL:gr:c/project/+/123\nURL:URL: gh:a ssh:gr:p\n!merge conflict in a.c\nplain line"},
  });
}
