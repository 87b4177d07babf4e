// Compact mode of gh output: the key table, the list-row reader, the result reference, the
// subcommand compactors and the line-by-line compaction, called directly (the entries drop a
// result longer than the input, which would hide short samples).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/gh/vcs_gh_compact.hpp"

using namespace vantrel::plugins::vcs_gh;

namespace {

// Compactors here are called directly, so each row needs only a name, an input and an expected
// result.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// The trace scope tags every failed expectation with the row's name, because the loop itself gives
// no other hint which row failed.
void run(std::string (*f)(std::string_view), const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f(c.input), c.expected);
  }
}

std::string kv(std::string_view line) { return compact_gh_kv(line).value_or("<none>"); }
std::string row(std::string_view line) { return parse_gh_pr_row(line).value_or("<none>"); }

}  // namespace

TEST(VcsGhCompact, KeyValueForm) {
  run(&kv, {
               {"unknown key lower-cased", "Title: Fix Login", "title:Fix Login"},
               {"state short, value as written", "State: Open", "ST:Open"},
               {"list bullet", "- name: vantrel", "NM:vantrel"},
               {"two-word key", "Default branch:  main ", "DB:main"},
               {"url shortened", "URL: https://github.com/acme/app/pull/7", "URL:gh:acme/app/pull/7"},
               {"html_url", "html_url: https://gist.github.com/abc", "URL:gist:abc"},
               {"first colon in the scheme", "To https://github.com/acme/app.git",
                "to https://github.com/acme/app.git"},
               {"empty value", "Labels:", "<none>"},
               {"no colon", "just words", "<none>"},
               {"empty key", ": value", ":value"},
           });
}

TEST(VcsGhCompact, UrlShortenerOrderAndRepeats) {
  EXPECT_EQ(abbreviate_gh_url("https://github.com/a and https://github.com/b"), "gh:a and gh:b");
  EXPECT_EQ(
      abbreviate_gh_url("https://api.github.com/repos/acme/app https://gitlab.com/g https://dev.azure.com/o "
                        "https://bitbucket.org/w"),
      "api:acme/app gl:g az:o bb:w");
  EXPECT_EQ(abbreviate_gh_url("http://github.com/x"), "http://github.com/x");
}

// A row is "#N title [owner] STATE [date]", rewritten as "#N ST:.. OW:@.. [CR:date] title". A word
// with a slash right after the number is taken as a branch and skipped. A missing owner gives
// "@?", and an empty title still leaves the trailing blank. Fewer than four words, or no "#", give
// nothing. The ideographic space also splits words.
TEST(VcsGhCompact, ListRows) {
  run(&row, {
                {"dated row", "#12 Fix login [alice] OPEN 2024-01-15",
                 "#12 ST:OPEN OW:@alice CR:2024-01-15 Fix login"},
                {"undated row", "#12 Fix login [alice] OPEN", "#12 ST:OPEN OW:@alice Fix login"},
                {"no owner, no slash", "#7 Crash on start OPEN", "#7 ST:OPEN OW:@? Crash on start"},
                {"branch word skipped", "#9 feat/x [bob] Add cache OPEN", "#9 ST:OPEN OW:@bob Add cache"},
                {"branch word, no owner", "#9 feat/x Add cache OPEN", "#9 ST:OPEN OW:@? Add cache"},
                {"empty title keeps the blank", "#9 feat/x [bob] OPEN", "#9 ST:OPEN OW:@bob "},
                {"three words", "#1 Fix OPEN", "<none>"},
                {"no number sign", "12 Fix login [alice] OPEN", "<none>"},
                {"unicode blanks split words", "#5\u3000Fix\u3000[ann]\u3000OPEN", "#5 ST:OPEN OW:@ann Fix"},
            });
}

// After "pull request" the rest of the line is kept as written. After "Created" a pull address
// reduces to "#" plus its last path part, trailing slash ignored, and any word starting "http" is
// treated the same way, so "httpd" becomes "#httpd". A line matching neither pattern is returned
// unchanged.
TEST(VcsGhCompact, ResultReference) {
  EXPECT_EQ(compact_gh_result("Merged pull request #42 (Fix) https://github.com/a/b/pull/42"),
            "#42 (Fix) https://github.com/a/b/pull/42");
  EXPECT_EQ(compact_gh_result("Created https://github.com/a/b/pull/43/"), "#43");
  EXPECT_EQ(compact_gh_result("Created httpd"), "#httpd");
  EXPECT_EQ(compact_gh_result("plain"), "plain");
}

TEST(VcsGhCompact, SubcommandCompactors) {
  struct Row {
    const char* name;
    std::string (*f)(std::string_view);
    std::string input;
    std::string expected;
  };
  // The API compactor emits NM, ID, FN, DESC and URL in that order, whatever the JSON order, and
  // keeps an empty description as "DESC:". In the second row the nested owner "name" is found
  // first and wins. JSON with none of these fields leaves only the command line.
  const std::vector<Row> rows = {
      {"api repository", &compact_gh_api,
       "gh api repos/acme/app\n{\n  \"id\": 1296269,\n  \"name\": \"app\",\n  \"full_name\": \"acme/app\",\n"
       "  \"owner\": {\"login\": \"acme\"},\n  \"description\": \"\",\n"
       "  \"html_url\": \"https://github.com/acme/app\"\n}\n",
       "gh api repos/acme/app\nNM:app ID:1296269 FN:acme/app DESC: URL:gh:acme/app"},
      {"api owner name first", &compact_gh_api,
       "gh api repos/acme/app\n{\"owner\": {\"name\": \"Acme Inc\"}, \"name\": \"app\"}\n",
       "gh api repos/acme/app\nNM:Acme Inc"},
      {"api without fields", &compact_gh_api, "gh api rate_limit\n{\n  \"rate\": {\"limit\": 5000}\n}\n",
       "gh api rate_limit"},
      {"auth status", &compact_gh_auth,
       "gh auth status\ngithub.com\n  \u2713 Logged in to github.com account alice (keyring)\n"
       "  \u2713 Logged in to github.com as bob (@bob)\n  - Active account: true\n"
       "  - Git operations protocol: https\n  - Token: gho_************************************\n",
       "gh auth status\nOW:@bob\nactive account:true\ngit operations protocol:https\n"
       "token:gho_************************************"},
      {"auth current account", &compact_gh_auth, "gh auth status\nCurrent account: alice\nCurrent account:\n",
       "gh auth status\nACC:alice\nACC:"},
      {"pr list", &compact_gh_pr_list,
       "gh pr list\n\nShowing 2 of 2 open pull requests in acme/app\n\n#14 Add cache [alice] OPEN "
       "2024-03-02\n"
       "#13 fix/typo Fix typo OPEN\ngh pr list\n",
       "gh pr list\n#14 ST:OPEN OW:@alice CR:2024-03-02 Add cache\n#13 ST:OPEN OW:@? Fix typo\ngh pr list"},
      {"issue list", &compact_gh_issue_list, "gh issue list\n#3 Crash on start [carol] OPEN\nnot a row\n",
       "gh issue list\n#3 ST:OPEN OW:@carol Crash on start"},
      {"pr merge", &compact_gh_pr_merge,
       "gh pr merge 42 --squash\n\u2713 Squashed and merged pull request #42 (Fix)\n"
       "\u2713 Merged pull request #42 (Fix login)\n\u2713 Deleted branch fix-login and switched to branch "
       "main\n",
       "gh pr merge 42 --squash\nMRG:#42 (Fix login)\nD:fix-login and switched to branch main"},
      {"pr merge by address", &compact_gh_pr_merge,
       "gh pr merge\nMerged pull request https://github.com/acme/app/pull/42/\n", "gh pr merge\nMRG:#42"},
      {"pr create with labels", &compact_gh_pr_create,
       "gh pr create --fill\n\nCreating pull request for feat into main in acme/app\n\n"
       "\u2713 Created pull request https://github.com/acme/app/pull/43\nLabeled as bug\nLabeled as  ui \n",
       "gh pr create --fill\nA:#43\nLB:bug,ui"},
      // Failures read as failures: gh's "X" mark, a refusal, the address of what already exists.
      {"pr merge refused", &compact_gh_pr_merge,
       "gh pr merge 42 --squash\nX Pull request acme/app#42 is not mergeable: the merge commit cannot be cleanly "
       "created.\nTo have the pull request merged after all the requirements have been met, add the `--auto` "
       "flag.\n",
       "gh pr merge 42 --squash\n!Pull request acme/app#42 is not mergeable: the merge commit cannot be cleanly "
       "created."},
      {"pr merge of a merged request", &compact_gh_pr_merge,
       "gh pr merge 41\n! Pull request acme/app#41 was already merged\n",
       "gh pr merge 41\n! Pull request acme/app#41 was already merged"},
      {"pr create for a branch that has one", &compact_gh_pr_create,
       "gh pr create --fill\n\nCreating pull request for feat into main in acme/app\n\n"
       "a pull request for branch \"feat\" into branch \"main\" already exists:\n"
       "https://github.com/acme/app/pull/43\n",
       "gh pr create --fill\n!a pull request for branch \"feat\" into branch \"main\" already exists:\n"
       "https://github.com/acme/app/pull/43"},
      {"pr create without commits", &compact_gh_pr_create,
       "gh pr create --fill\npull request create failed: GraphQL: No commits between main and feat "
       "(createPullRequest)\n",
       "gh pr create --fill\n!pull request create failed: GraphQL: No commits between main and feat "
       "(createPullRequest)"},
      {"issue create", &compact_gh_issue_create,
       "gh issue create -t Crash\nCreating issue in acme/app\n\nCreated issue #44 Crash\n",
       "gh issue create -t Crash\nA:#44 Crash"},
      {"run list blocks", &compact_gh_run_list,
       "gh run list\nStatus: completed\nConclusion: success\nWorkflow: CI\nBranch: main\nEvent: push\n"
       "Duration: 1m2s\nCommit: abc123\nJobs: 3\n\n\nStatus: in_progress\nWorkflow: Lint",
       "gh run list\nST:completed CN:success WF:CI BR:main EV:push DUR:1m2s CM:abc123 jobs:3\nST:in_progress "
       "WF:Lint"},
      {"run view", &compact_gh_run_view,
       "gh run view 123\nRun: 123\nStatus: completed\nConclusion: failure\nDuration: 3m\nCommit: abc\n"
       "JOBS\n\u2713 build in 1m\n  \u2713 Set up job\n\tX test: failed\nJobs: 2\n",
       "gh run view 123\n!test: failed\nRN:123 ST:completed CN:failure duration:3m commit:abc JB:2"},
      {"run view of a failed run", &compact_gh_run_view,
       "gh run view 1234567890\nX main CI \u00b7 1234567890\nTriggered via push about 5 minutes ago\n\nJOBS\n"
       "\u2713 build in 1m2s (ID 111)\nX test in 2m3s (ID 222)\n  \u2713 Set up job\n  X Run tests\n\n"
       "ANNOTATIONS\nX Process completed with exit code 1.\ntest: .github#L1\n",
       "gh run view 1234567890\n!main CI \u00b7 1234567890\n!test in 2m3s (ID 222)\n!Run tests\n"
       "!Process completed with exit code 1.\ntest:.github#L1"},
      {"api error answer", &compact_gh_api,
       "gh api repos/acme/nope\n{\n  \"message\": \"Not Found\",\n  \"documentation_url\": "
       "\"https://docs.github.com/rest/repos/repos#get-a-repository\",\n  \"status\": \"404\"\n}\n"
       "gh: Not Found (HTTP 404)\n",
       "gh api repos/acme/nope\n!gh: Not Found (HTTP 404)"},
      {"auth status with an invalid token", &compact_gh_auth,
       "gh auth status\ngithub.com\n  X Failed to log in to github.com account alice (keyring)\n"
       "  - Active account: true\n  - The token in keyring is invalid.\n",
       "gh auth status\n!Failed to log in to github.com account alice (keyring)\nactive account:true\n"
       "!The token in keyring is invalid."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.f(r.input), r.expected);
  }
}

// Inputs of 49 characters come back untouched. Longer text loses check marks and blank lines,
// table header rows, address lines and repeated separators, keeps key-value lines in lower-cased
// form and marks failures with "!".
TEST(VcsGhCompact, LineByLineCompaction) {
  // Without a route table every gh text takes this road.
  run(&compact_gh_dispatch,
      {
          {"short input untouched", std::string(49, 'x'), std::string(49, 'x')},
          {"release view",
           "gh release view v1.2\n\n  \u2713 Verified\nTITLE  TAG  DATE\n"
           "NAME     TITLE     STATUS\n---------\n----------\nTag:  v1.2 \t x\nURL: "
           "https://github.com/a/b/releases/v1.2\n"
           "Notes:\nupload failed for asset\n\u2713\nRemote: rejected\n",
           "gh release view v1.2\nVerified\n---------\ntag:v1.2 x\nNotes:\n!upload failed for asset\n\n"
           "remote:rejected"},
          {"second command line, chatter with error",
           "gh repo clone acme/app\ngh  repo\t\tsync\n\u2713 Merged pull request #5\n"
           "\u2713 Merged pull request #6 error during cleanup failed\n\u2717 checks \u25cb pending\n",
           "gh repo clone acme/app\ngh repo sync\n!Merged pull request #6 error during cleanup "
           "failed\nchecks pending"},
          {"vertical tab is no ASCII blank here", "gh repo view acme/app --json name,description\nA\vB  C\n",
           "gh repo view acme/app --json name,description\nA\vB C"},
      });
}
