// The rules the six hosting and repo modules share (entries, short input, alert lines, the
// key:value split, service addresses, the JSON field reader), the differences between the
// modules, and routing by the echoed command with and without a route capability (through the
// probe, which presets the route table in its own process).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/az/vcs_az_compact.hpp"
#include "plugins/vcs/bitbucket/vcs_bitbucket_compact.hpp"
#include "plugins/vcs/gerrit/vcs_gerrit_compact.hpp"
#include "plugins/vcs/gh/vcs_gh_compact.hpp"
#include "plugins/vcs/glab/vcs_glab_compact.hpp"
#include "plugins/vcs/common/vcs_hosting_common.hpp"
#include "plugins/vcs/repo/vcs_repo_compact.hpp"
#include "vcs_probe_support.hpp"

using namespace vantrel::plugins;

namespace {

using Op = std::string (*)(std::string_view);

struct Entry {
  const char* name;
  Op op;
  bool strips_escapes;
  bool keeps_longer_result;
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = {
      {"gh log", &vcs_gh::compact_gh_log_for_ai, false, false},
      {"gh other", &vcs_gh::compact_gh_other_for_ai, false, false},
      {"glab log", &vcs_glab::compact_glab_log_for_ai, false, false},
      {"glab other", &vcs_glab::compact_glab_other_for_ai, false, false},
      {"az log", &vcs_az::compact_az_log_for_ai, true, true},
      {"az other", &vcs_az::compact_az_other_for_ai, true, true},
      {"bitbucket log", &vcs_bitbucket::compact_bitbucket_log_for_ai, true, true},
      {"bitbucket other", &vcs_bitbucket::compact_bitbucket_other_for_ai, true, true},
      {"gerrit log", &vcs_gerrit::compact_gerrit_log_for_ai, true, true},
      {"gerrit other", &vcs_gerrit::compact_gerrit_other_for_ai, true, true},
      {"repo status", &vcs_repo::compact_repo_status_for_ai, false, true},
      {"repo other", &vcs_repo::compact_repo_other_for_ai, false, true},
  };
  return all;
}

}  // namespace

TEST(VcsHostingFrame, ShortInputPerModule) {
  // 49 bytes, 9 of them escapes; 50 bytes of plain text are long enough to be compacted.
  const std::string coloured = "\x1b[31m" + std::string(36, 'x') + "\x1b[0m";
  ASSERT_EQ(coloured.size(), 45u);
  const std::string short_text = coloured + "\n!!!";
  ASSERT_EQ(short_text.size(), 49u);
  const std::string alerts = "x push\nupload failed one\nupload failed two\nthree x\n";
  ASSERT_GE(alerts.size(), 50u);
  for (const auto& e : entries()) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.op(short_text), e.strips_escapes ? std::string(36, 'x') + "\n!!!" : short_text);
    // Two alert lines gain a "!" each: only gh and glab fall back to the input.
    const std::string out = e.op(alerts);
    if (e.keeps_longer_result) {
      EXPECT_EQ(out, "x push\n!upload failed one\n!upload failed two\nthree x");
    } else {
      EXPECT_EQ(out, alerts);
    }
  }
  EXPECT_EQ(vcs_gh::compact_gh_dispatch(alerts), "x push\n!upload failed one\n!upload failed two\nthree x");
}

TEST(VcsHostingFrame, AlertKeyValueAndJsonField) {
  using vcs_hosting::alert_form;
  EXPECT_EQ(alert_form("   ! push failed").value_or("<none>"), "! push failed");
  EXPECT_EQ(alert_form("\tUpload FAILED now").value_or("<none>"), "!Upload FAILED now");
  EXPECT_EQ(alert_form("Merge CONFLICT").value_or("<none>"), "!Merge CONFLICT");
  EXPECT_EQ(alert_form("error at x").value_or("<none>"), "<none>");
  EXPECT_EQ(vcs_az::map_az_alert("remote: Rejected").value_or("<none>"), "!remote: Rejected");

  const auto kv = vcs_hosting::split_key_value("  Default Branch :  main: x ");
  ASSERT_TRUE(kv.has_value());
  EXPECT_EQ(kv->key, "default branch");
  EXPECT_EQ(kv->value, "main: x");

  struct Field {
    std::string text, field, expected;
  };
  const std::vector<Field> fields = {
      {R"({"owner": {"name": "acme"}, "name": "app"})", "name", "acme"},
      {R"({"name"::: "app"})", "name", "app"},
      {R"({"description": ""})", "description", ""},
      {R"({"title": "say \"hi\""})", "title", R"(say \)"},
      {R"({"title": "open)", "title", "<none>"},
      {R"({"id": 42, "x": 1})", "id", "42"},
      {R"({"private": false})", "private", "false"},
      {R"({"homepage": null })", "homepage", "null"},
      {R"({"size": })", "size", "<none>"},
      {R"({"tag": v1.2)", "tag", "v1.2"},
      {R"({"names": "x"})", "name", "<none>"},
  };
  for (const auto& f : fields) {
    EXPECT_EQ(vcs_gh::extract_gh_json(f.text, f.field).value_or("<none>"), f.expected) << f.text;
    EXPECT_EQ(vcs_az::extract_az_json_string(f.text, f.field).value_or("<none>"), f.expected) << f.text;
  }
}

TEST(VcsHostingFrame, ServiceAddressesPerModule) {
  // Which short forms each module writes, where each applies its shortener.
  const std::string all =
      "https://github.com/a https://gitlab.com/b https://dev.azure.com/c https://bitbucket.org/d "
      "https://gist.github.com/e https://api.github.com/repos/f https://review.gerrithub.io/g "
      "ssh://review.gerrithub.io:29418/h";
  EXPECT_EQ(
      vcs_gh::abbreviate_gh_url(all),
      "gh:a gl:b az:c bb:d gist:e api:f https://review.gerrithub.io/g ssh://review.gerrithub.io:29418/h");
  EXPECT_EQ(vcs_az::abbreviate_az_url(all),
            "gh:a gl:b az:c bb:d https://gist.github.com/e https://api.github.com/repos/f "
            "https://review.gerrithub.io/g ssh://review.gerrithub.io:29418/h");
  EXPECT_EQ(vcs_glab::compact_glab_view_kv("Web URL: " + all).value_or("<none>"),
            "URL:gh:a gl:b az:c bb:d https://gist.github.com/e https://api.github.com/repos/f "
            "https://review.gerrithub.io/g ssh://review.gerrithub.io:29418/h");
  const std::string gerrit = vcs_gerrit::compact_gerrit_log_for_ai("gerrit version\n" + all + "\n");
  EXPECT_EQ(
      gerrit,
      "gerrit version\nURL:gh:a gl:b az:c bb:d https://gist.github.com/e https://api.github.com/repos/f gr:g "
      "ssh:gr:h");
  // Bitbucket shortens nothing: an address line that does not start with one stays as it is.
  EXPECT_EQ(vcs_bitbucket::compact_bb_dispatch("bitbucket repo view\nsee " + all + "\n"),
            "bitbucket repo view\nsee " + all);
}

TEST(VcsHostingFrame, NumberReadersPerModule) {
  // Pull-request ids of bitbucket read as 64-bit numbers, issue ids of glab and bitbucket as
  // 32-bit ones; all take one leading "+".
  EXPECT_EQ(vcs_bitbucket::compact_bb_pr_list("# 4294967296 Fix the build alice OPEN\n# +7 Fix it bob OPEN"),
            "#4294967296 ST:OPEN OW:@alice Fix the build\n#+7 ST:OPEN OW:@bob Fix it");
  EXPECT_EQ(vcs_bitbucket::compact_bb_issue_list("4294967295 Big open x y\n+4294967296 Big open x y"),
            "#4294967295 ST:OPEN OW:@x Big PRI:y\n+4294967296 Big open x y");
  EXPECT_EQ(
      vcs_glab::compact_glab_issue_list("4294967296 Crash bug - bob opened\n++5 Crash bug - bob opened"),
      "4294967296 Crash bug - bob opened\n++5 Crash bug - bob opened");
}

// ---- routing, through the probe

namespace {

struct Routed {
  const char* entry;
  std::string input;
  std::string with_routes;
  std::string without_routes;
};

}  // namespace

TEST(VcsHostingFrame, RoutingWithAndWithoutTheRouteCapability) {
  const std::vector<Routed> cases = {
      // Command words come back lower-cased; the list compactor still looks for the lower-case
      // command line, so the echoed line itself goes.
      {"compact_gh_log_for_ai",
       "gh PR List --limit 2\n\nShowing 2 of 2 open pull requests in acme/app\n\n"
       "#14 Add cache [alice] OPEN 2024-03-02\n#13 fix/typo Fix typo OPEN\n",
       "#14 ST:OPEN OW:@alice CR:2024-03-02 Add cache\n#13 ST:OPEN OW:@? Fix typo",
       "gh PR List --limit 2\nShowing 2 of 2 open pull requests in acme/app\n#14 Add cache [alice] OPEN "
       "2024-03-02\n"
       "#13 fix/typo Fix typo OPEN"},
      {"compact_gh_dispatch", "gh api repos/acme/app\n{\n  \"name\": \"app\",\n  \"id\": 7\n}\n",
       "gh api repos/acme/app\nNM:app ID:7", "gh api repos/acme/app\n{\n\"name\":\"app\",\n\"id\":7\n}"},
      // No subcommand word: the line-by-line road, although the first word is the tool word.
      {"compact_gh_dispatch", "gh --version\nNAME  TITLE  STATUS\n----------\nupload failed for asset\n",
       "gh --version\n!upload failed for asset", "gh --version\n!upload failed for asset"},
      {"compact_glab_dispatch",
       "glab mr list --state opened\n!12 Fix login [opened] alice 2024-01-15\nID  TITLE\n",
       "glab mr list --state opened\n!12 ST:opened OW:@alice Fix login 2024-01-15\nID  TITLE",
       "glab mr list --state opened\n!12 Fix login [opened] alice 2024-01-15\nID  TITLE"},
      {"compact_bitbucket_log_for_ai",
       "bitbucket issue list\n12 Login fails open alice major\nCreated: 2024-01-01\n",
       "bitbucket issue list\n#12 ST:OPEN OW:@alice Login fails PRI:major\nCreated: 2024-01-01",
       "bitbucket issue list\n12 Login fails open alice major"},
      // Another tool's command line: the bitbucket dispatcher filters it line by line.
      {"compact_bb_dispatch", "glab pr list\n# 42 Fix the build alice open\nUpdated: today\n",
       "glab pr list\n# 42 Fix the build alice open", "glab pr list\n# 42 Fix the build alice open"},
      {"compact_gerrit_log_for_ai", "gerrit query status:open\nchange Iabc\n  project: demo\n  status: NEW\n",
       "gerrit query status:open\nCHG @Iabc PRJ:demo ST:NEW",
       "gerrit query status:open\nchange Iabc\nproject: demo\nstatus: NEW"},
      {"compact_gerrit_other_for_ai",
       "git push origin HEAD:refs/for/main\nremote: Processing changes: new: 1\n   refs/heads/main -> "
       "refs/for/main\n",
       "git push origin HEAD:refs/for/main\nmain->refs/for/main",
       "git push origin HEAD:refs/for/main\nrefs/heads/main -> refs/for/main"},
      {"compact_az_log_for_ai",
       "az repos delete --id 3411ebc1 --yes\n\x1b[32m\u2713\x1b[0m Repository deleted: Fabrikam\n",
       "az repos delete --id 3411ebc1 --yes\nD:Fabrikam", "az repos delete --id 3411ebc1 --yes"},
      {"compact_az_other_for_ai", "az REPOS show -r Fabrikam\nFabrikam\nSize: 728\nDefaultBranch: main\n",
       // The command words are lower-cased for routing, but the show compactor knows its command
       // line only in lower case: the echoed line becomes a project part.
       "PRJ:az REPOS show -r Fabrikam PRJ:Fabrikam BR:main",
       "az REPOS show -r Fabrikam\nFabrikam\nsize:728\nBR:main"},
      {"compact_repo_status_for_ai",
       "repo sync -c\nDownloading objects\nproject kernel/common/: HEAD is now at 1a2b3c4 Fix\n",
       "repo sync -c\nPRJ:kernel/common @1a2b3c4 Fix",
       "repo sync -c\nproject kernel/common/: HEAD is now at 1a2b3c4 Fix"},
      {"compact_repo_other_for_ai",
       "repo status\nproject build/make/   branch main\n - Modified: core/Foo.java\n",
       "repo status\nPRJ:build/make BR:main\nM:core/Foo.java",
       "repo status\nproject build/make/   branch main\n-Modified: core/Foo.java"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " on \"" + c.input + "\"");
    ASSERT_GE(c.input.size(), 50u);
    const auto routed = testsupport::run_probe(std::string("--routes=test ") + c.entry, c.input);
    EXPECT_EQ(routed.exit_code, 0) << routed.err;
    EXPECT_EQ(routed.out, c.with_routes);
    const auto plain = testsupport::run_probe(c.entry, c.input);
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, c.without_routes);
  }
}
