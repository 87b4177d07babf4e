// The git entries of the compaction probe: operations by name, git parsers through the git
// driver, the tree rewriter with the git configuration, and the router with the test routes.

#include <gtest/gtest.h>

#include <string>

#include "vcs_probe_support.hpp"

using testsupport::ProbeRun;
using testsupport::run_probe;

namespace {

const std::string kPush =
    "git push origin main\nTo /r.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to "
    "push\n";
const std::string kPushCompacted =
    "git push origin main\nTo /r.git\n! [rejected]        main -> main (fetch first)\n!error:failed to push";

TEST(GitCompactProbe, EntriesRunTheGitOperations) {
  struct Case {
    const char* args;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"git:GitPushParser", kPush, kPushCompacted},
      {"compact_git_push_for_ai", kPush, kPushCompacted},
      // The router needs the route table: without it the text comes back unchanged.
      {"--routes=test compact_git_other_for_ai", kPush, kPushCompacted},
      {"compact_git_other_for_ai", kPush, kPush},
      {"restructure_as_tree", "M a/x.c\nM a/y.c\nM a/z.c\nM a/w.c\n",
       "\u2514\u2500 a\n   \u251c\u2500 M w.c\n   \u251c\u2500 M x.c\n   \u251c\u2500 M y.c\n   \u2514\u2500 "
       "M z.c\n"},
      {"line:compact_git_reflog_line", "HEAD@{1}: checkout: moving from a to b\n", "HEAD@{1}: co:a->b\n"},
      {"line:compact_bisecting_line", "Bisecting: 3 revisions left (roughly 2 steps)\n",
       "Bisecting: 3 left (~2)\n"},
      {"git:GitStatusParser", "git status -s\n?? Makefile\n", "git status -s\n? Makefile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProbeRun r = run_probe(c.args, c.input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
  }
}

}  // namespace
