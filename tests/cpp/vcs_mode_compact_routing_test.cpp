// Compact-mode routing of the version-control plugin: which compactor each branch hands a text
// to and the "mode" it reports, with the compact mode asked for in the compress context.
// Without a route capability the echoed subcommand is unknown and every text takes its
// tool's last row; the rows chosen by tool word, subcommand and first argument run in a fresh
// copy of this program that presets a route capability for "vcs".

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "fork_capture.hpp"
#include "vcs_probe_support.hpp"
#include "plugins/vcs/common/vcs_compact_common.hpp"
#include "plugins/vcs/command_line.hpp"
#include "plugins/vcs/compact_routing.hpp"
#include "plugins/vcs/vcs_plugin.hpp"

using namespace vantrel;
using namespace vantrel::plugins;
using vcs_plugin::compact_route;

namespace {

using Metadata = std::map<std::string, std::string>;

// Checks how the version-control plugin's compact mode picks a branch, a compactor and a reported
// "mode" for a text. compress() runs the whole plugin on one text with compact mode on and a given
// profile, using fresh dedup, arena and dictionary state, and returns the single text token with
// its metadata. The table tests compare three things: what select_branch chooses, the compactor
// name that compact_route reports for that branch and tool, and the "mode" that compress reports.
// Tests of the VcsCompactRouted suite work only after routed() has preset the route capability,
// which has to happen before anything reads the route table. VcsCompactRoutedTable therefore runs
// that suite in a child process, and in any other process REQUIRE_ROUTED_TABLE skips them.
struct Compressed {
  std::string text;
  Metadata metadata;
};

// Each call builds a new plugin and new engines, so no dedup or dictionary state carries over from
// earlier calls. CompactMode{true, profile} turns compact mode on and passes the profile that
// branch selection uses for texts that no content probe claims.
Compressed compress(const std::string& text, std::uint8_t profile) {
  const VcsPlugin plugin(VcsSettings::defaults());
  Slice slice;
  slice.text = CowStr(text);
  Arena arena;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  const auto engine = DictionaryEngine::with_manager(DictionaryManager::create());
  const CompactMode mode{true, profile};
  CompressResult r = plugin.compress(slice, {engine, dedup, arena, nullptr, nullptr, mode});
  // Returns a marker text instead of indexing r.tokens when the result is not exactly one text
  // token. A bad result then shows up as a text mismatch in the report rather than as undefined
  // behaviour.
  if (r.tokens.size() != 1 || !r.tokens[0].is_text()) return {"<no text token>", {}};
  // Absent metadata becomes an empty map, so callers can use count("mode") and count("tool")
  // without checking the optional first.
  return {r.tokens[0].text.to_string(), r.metadata.value_or(Metadata{})};
}

// Turns a branch into a name so that EXPECT_STREQ failures print readable branch names instead of
// enum values.
const char* branch_name(VcsBranch b) {
  switch (b) {
    case VcsBranch::CvsHistory: return "cvs-history";
    case VcsBranch::Status: return "status";
    case VcsBranch::Diff: return "diff";
    case VcsBranch::Log: return "log";
    case VcsBranch::Other: return "other";
    case VcsBranch::Generic: return "generic";
  }
  // Reached only for a value outside the listed enumerators, because every case inside the switch
  // returns.
  return "?";
}

// One expectation for run_plugin_cases: the branch select_branch should choose for the text under
// this profile, the compactor compact_route should name for that branch, and the "mode" the full
// plugin should report.
struct PluginCase {
  std::string text;
  std::uint8_t profile;
  VcsBranch branch;
  std::string compactor;
  std::string mode;
};

// Each case through the branch selection, the route and the plugin's compress with the switch on.
void run_plugin_cases(const std::vector<PluginCase>& cases) {
  // Each case gets a new plugin, and compress() builds another one, so cases never share state.
  for (const auto& c : cases) {
    // Attaches the profile and the text to any failure inside this loop iteration.
    SCOPED_TRACE("profile " + std::to_string(c.profile) + " on \"" + c.text + "\"");
    const VcsPlugin plugin(VcsSettings::defaults());
    // A tool named by an explicit command on the first line comes first, with the plugin's
    // classifier as the fallback. The same tool value then goes to both select_branch and
    // compact_route, so the two checks agree on it.
    auto tool = vcs_plugin::infer_tool_from_explicit_command(c.text);
    if (!tool) tool = plugin.classify_tool(c.text);
    // The profile matters only when no content probe claims the text. A clear status, diff or log
    // body chooses its branch whatever the profile is.
    const VcsBranch branch = vcs_plugin::select_branch(c.text, tool, CompactMode{true, c.profile});
    EXPECT_STREQ(branch_name(branch), branch_name(c.branch));
    // Routes with the branch that was actually chosen, not with c.branch. A wrong branch therefore
    // fails both this check and the one above it.
    EXPECT_EQ(compact_route(branch, tool, c.text).compactor, c.compactor);
    // Runs the whole plugin separately, so the mode check below covers the plugin's own path and
    // not just the helpers called above.
    const Compressed out = compress(c.text, c.profile);
    // A missing "mode" key reads as an empty string, so a case could expect that no mode is
    // reported.
    EXPECT_EQ(out.metadata.count("mode") ? out.metadata.at("mode") : "", c.mode);
    // A non-empty body shows that the chosen compactor produced output rather than swallowing the
    // text.
    EXPECT_FALSE(out.text.empty());
  }
}

// Each fixture starts with the echoed command line, followed by the tool's output, as the plugin
// receives it.
const std::string kGitStatus =
    "git status\nOn branch main\nChanges not staged for commit:\n\tmodified:   src/app/main.c\n";
const std::string kGitDiff =
    "git diff\ndiff --git a/src/a.c b/src/a.c\nindex 1..2 100644\n--- a/src/a.c\n+++ b/src/a.c\n@@ -1 +1 @@\n-a\n+b\n";
const std::string kGitLog =
    "git log -1\ncommit 3f2a9c1d5e7b8a9c0d1e2f3a4b5c6d7e8f9a0b1c\nAuthor: Ada <ada@example.com>\n"
    "Date:   Mon Jan 1 10:00:00 2024 +0000\n\n    Fix the parser\n";
// Adds the diff lines after the log text, using find('\n') + 1 to skip the echoed "git diff" line.
// The result is a show-like text whose only command line is "git log -1".
const std::string kGitShow = kGitLog + "\n" + kGitDiff.substr(kGitDiff.find('\n') + 1);

}  // namespace

// No route capability is preset here. The git status, diff and log bodies are claimed by content,
// which is why profile 0 still reaches their branches. The "frobnicate" text is claimed by no
// probe, so profile 4 gives Other and profile 0 gives Generic.
TEST(VcsCompactRouting, GitBranchesWithoutRouteCapability) {
  run_plugin_cases({
      {kGitStatus, 0, VcsBranch::Status, "compact_git_status_for_ai", "ai-compact"},
      {kGitDiff, 0, VcsBranch::Diff, "compact_git_diff_for_ai", "ai-compact-diff"},
      {kGitLog, 0, VcsBranch::Log, "compact_git_log_enhanced", "ai-compact-log"},
      {kGitShow, 0, VcsBranch::Log, "compact_git_show_for_ai", "ai-compact-show"},
      {"git frobnicate\nsomething happened\n", 4, VcsBranch::Other, "compact_git_other_for_ai", "ai-compact-other"},
      {"git frobnicate\nsomething happened\n", 0, VcsBranch::Generic, "compact_size_mentions_for_text",
       "ai-compact-generic"},
  });
}

TEST(VcsCompactRouting, EveryToolsLastRowByProfile) {
  // Without a subcommand every tool's text goes to the last row of its table; the profile
  // picks the branch of a text that no probe claims.
  struct Tool {
    // word is the command word that starts the text; the other four fields are the compactor names
    // expected for the Status, Diff, Log and Other branches of that tool.
    std::string word;
    std::string status, diff, log, other;
  };
  const std::vector<Tool> tools = {
      {"git", "compact_git_status_for_ai", "compact_git_diff_for_ai", "compact_git_log_enhanced",
       "compact_git_other_for_ai"},
      {"svn", "SvnStatusParser", "compact_svn_diff_for_ai", "compact_svn_log_for_ai", "compact_svn_other_for_ai"},
      {"hg", "compact_hg_status_for_ai", "compact_hg_diff_for_ai", "compact_hg_log_family_for_ai",
       "compact_hg_other_for_ai"},
      {"p4", "compact_p4_status_for_ai", "compact_p4_describe_for_ai", "compact_p4_log_family_for_ai",
       "compact_p4_other_for_ai"},
      {"cvs", "compact_cvs_status_for_ai", "compact_cvs_diff_for_ai", "compact_cvs_log_family_for_ai",
       "compact_cvs_other_for_ai"},
      {"bzr", "compact_bzr_status_for_ai", "compact_bzr_diff_for_ai", "compact_bzr_log_family_for_ai",
       "compact_bzr_other_for_ai"},
      {"fossil", "compact_fossil_status_for_ai", "compact_fossil_diff_for_ai", "compact_fossil_log_family_for_ai",
       "compact_fossil_other_for_ai"},
      {"darcs", "compact_darcs_status_for_ai", "compact_darcs_diff_for_ai", "compact_darcs_log_family_for_ai",
       "compact_darcs_other_for_ai"},
  };
  for (const Tool& t : tools) {
    // An unknown subcommand followed by a body with no recognizable content, so only the profile
    // decides the branch. Worked: 1 gives Status, 3 Diff, 2 Log, 4 Other and 0 Generic, and each
    // one reports its own mode.
    const std::string text = t.word + " frobnicate\nnothing to see\n";
    run_plugin_cases({
        {text, 1, VcsBranch::Status, t.status, "ai-compact"},
        {text, 3, VcsBranch::Diff, t.diff, "ai-compact-diff"},
        {text, 2, VcsBranch::Log, t.log, "ai-compact-log"},
        {text, 4, VcsBranch::Other, t.other, "ai-compact-other"},
        {text, 0, VcsBranch::Generic, "compact_size_mentions_for_text", "ai-compact-generic"},
    });
  }
}

TEST(VcsCompactRouting, TextsWithoutATool) {
  // With no tool, these three branches route to "unchanged" for plain text.
  for (const VcsBranch b : {VcsBranch::Status, VcsBranch::Diff, VcsBranch::Other})
    EXPECT_EQ(compact_route(b, std::nullopt, "plain words").compactor, "unchanged") << branch_name(b);
  // With no tool, Log falls back to the size-mention compactor instead of returning the text
  // unchanged.
  EXPECT_EQ(compact_route(VcsBranch::Log, std::nullopt, "plain words").compactor, "compact_size_mentions_for_text");
  // Runs the routed compactor itself. Worked: "12 bytes" becomes "12B", with the unit shortened
  // and the space removed.
  EXPECT_EQ(compact_route(VcsBranch::Log, std::nullopt, "12 bytes").run("12 bytes"), "12B");
  EXPECT_EQ(compact_route(VcsBranch::Generic, std::nullopt, "x").compactor, "compact_size_mentions_for_text");
  // git show output that reaches the generic branch.
  EXPECT_EQ(compact_route(VcsBranch::Generic, std::nullopt, kGitShow).compactor, "compact_git_show_for_ai");
  // The "-fallback" suffix appears only in the case without a tool. The same Generic branch with
  // the Hg tool and plain text reports the plain generic mode.
  EXPECT_EQ(vcs_plugin::compact_mode_name(VcsBranch::Generic, std::nullopt, kGitShow), "ai-compact-show-fallback");
  EXPECT_EQ(vcs_plugin::compact_mode_name(VcsBranch::Generic, VcsTool::Hg, "hg x\n"), "ai-compact-generic");
  // An empty text: no tool, generic body, the empty text back.
  const Compressed empty = compress("", 0);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.metadata.at("mode"), "ai-compact-generic");
  // The "tool" key is written only when a tool was found, so an empty input carries mode but no
  // tool.
  EXPECT_EQ(empty.metadata.count("tool"), 0u);
}

TEST(VcsCompactRouting, FinishingSteps) {
  // The echoed command stays in front, the trailing line end follows the input's, date-times
  // are shortened, sizes are human and a text that would grow comes back as it was.
  const Compressed generic = compress("git frobnicate\nwrote 2048 bytes at 2024-01-15 10:30:45\n", 0);
  // Worked: 2048 bytes becomes "2K" (2048 / 1024 = 2), and the date-time loses its hyphens and its
  // seconds. The echoed command line passes through unchanged.
  EXPECT_EQ(generic.text, "git frobnicate\nwrote 2K at 20240115 10:30\n");
  const Compressed no_lf = compress("git frobnicate\nwrote 2048 bytes", 0);
  // The input has no final newline, so the output has none either.
  EXPECT_EQ(no_lf.text, "git frobnicate\nwrote 2K");
  // The compact form of so short a body would not be shorter, so the text comes back exactly as
  // given.
  const Compressed tiny = compress("git x\na\n", 4);
  EXPECT_EQ(tiny.text, "git x\na\n");
  // The mode still names the branch that was chosen, even though the text came back unchanged.
  EXPECT_EQ(tiny.metadata.at("mode"), "ai-compact-other");
}

// add_revision_markers reads revision facts from the original text and inserts marker lines into
// the compacted text, normally right after the echoed command line.
TEST(VcsCompactRouting, RevisionMarkers) {
  using vcs_plugin::add_revision_markers;
  const std::string svn =
      "svn diff\nIndex: a.c\n--- a.c\t(revision 12)\n+++ a.c\t(working copy)\n@@ -1 +1 @@\n-a\n+b\n";
  EXPECT_EQ(add_revision_markers(svn, "svn diff\nDIFF://a.c"),
            "svn diff\nold-rev: 12\nnew-rev: working-copy\nDIFF://a.c");
  // Present in any letter case: not repeated.
  EXPECT_EQ(add_revision_markers(svn, "svn diff\nOLD-REV: 12\nx"), "svn diff\nnew-rev: working-copy\nOLD-REV: 12\nx");
  // Without an echoed command the markers follow the first line; an empty text becomes them.
  EXPECT_EQ(add_revision_markers("diff -r 3 -r5 a.c\nx\n", "first\nsecond"), "first\nrevs: 3 -> 5\nsecond");
  // A compacted text that is only whitespace is replaced by the marker line alone, with no
  // trailing newline.
  EXPECT_EQ(add_revision_markers("diff -r 3 -r5 a.c\n", "  \n"), "revs: 3 -> 5");
  // A command line that the compacted text lost: markers go before its first line.
  EXPECT_EQ(add_revision_markers("p4 diff2 a b\n==== //d/a.c#3 - //d/a.c#4 ====\n", "body"),
            "revs: //d/a.c#3 -> //d/a.c#4\nbody");
  const std::string cvs =
      "cvs diff\nRCS file: /r/a.c,v\nretrieving revision 1.2\nold revision: 1.1\nnew revision: 1.2\n"
      "Change 12 on 2024/01/15  by  kim\n";
  // "retrieving revision" gives "rev:", and the old and new revision lines give the paired
  // markers. The "Change ... by" line is carried over with its runs of spaces reduced to single
  // spaces.
  EXPECT_EQ(add_revision_markers(cvs, "cvs diff"),
            "cvs diff\nrev: 1.2\nold-rev: 1.1\nnew-rev: 1.2\nChange 12 on 2024/01/15 by kim");
  // A git diff with no revision information comes back unchanged.
  EXPECT_EQ(add_revision_markers("git diff\n+x\n", "git diff\n+x"), "git diff\n+x");
}

TEST(VcsCompactRouting, LogBodyRunsTheLinePipelineOnlyOnTextsWithPaths) {
  // No slash or backslash: the acknowledgement rules never see the text.
  EXPECT_EQ(compress("darcs frob\nCommitted revision 5.\n", 2).text, "darcs frob\nCommitted revision 5.\n");
  // "a/b" contains a path separator, so the pipeline runs. Worked: "Committed revision 5." becomes
  // "r5", while the path line stays.
  EXPECT_EQ(compress("darcs frob\nCommitted revision 5.\nsee a/b\n", 2).text, "darcs frob\nr5\nsee a/b\n");
}

TEST(VcsCompactRouting, ProbeEntries) {
  const std::string status = kGitStatus;
  // The "vcs-mode:<profile>" probe prints only the mode name followed by a newline.
  auto run = ::testsupport::run_probe("vcs-mode:0", status);
  EXPECT_EQ(run.out, "ai-compact\n");
  run = ::testsupport::run_probe("vcs:0", status);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The "vcs:<profile>" probe must print exactly what the in-process compress produces for the
  // same text and profile.
  EXPECT_EQ(run.out, compress(status, 0).text);
  // A stash list is routed by its subcommand only with a route capability.
  const std::string stash = "git stash list\nstash@{0}: WIP on main: 8f3a fix\n";
  // Without a route capability the stash subcommand is not recognized, so the text ends up in the
  // generic body.
  EXPECT_EQ(::testsupport::run_probe("vcs-mode:0", stash).out, "ai-compact-generic\n");
  // "--routes=test" gives the probe process a route capability, and the same stash text then takes
  // the log branch.
  EXPECT_EQ(::testsupport::run_probe("--routes=test vcs-mode:0", stash).out, "ai-compact-log\n");
  // An unknown subcommand with a neutral body, so profile 3 picks Diff.
  EXPECT_EQ(::testsupport::run_probe("vcs-mode:3", "git frobnicate\nx\n").out, "ai-compact-diff\n");
  // Worked in table mode: leading spaces are dropped, and header columns end up separated by two
  // spaces. The row's double space becomes a single space, and the trailing newline is not
  // printed.
  EXPECT_EQ(::testsupport::run_probe("compact_vcs_text_with_paths:table", "  id   name     status\na  b\n").out,
            "id  name  status\na b");
  // Without ":table" the double space between words stays.
  EXPECT_EQ(::testsupport::run_probe("compact_vcs_text_with_paths", "a  b\n").out, "a  b");
  EXPECT_EQ(::testsupport::run_probe("line:compact_human_size_text", "1536\nx\n").out, "1.5K\n<none>\n");
  // The same date-time shortening that compress applies, run alone: hyphens removed, seconds
  // dropped.
  EXPECT_EQ(::testsupport::run_probe("normalize_compact_vcs_conventions", "2024-01-15 10:30:45\n").out, "20240115 10:30\n");
}

TEST(VcsCompactRouting, SwitchOffLeavesTheLosslessForms) {
  const VcsPlugin plugin(VcsSettings::defaults());
  Slice slice;
  slice.text = CowStr(kGitStatus);
  Arena arena;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  const auto engine = DictionaryEngine::with_manager(DictionaryManager::create());
  // Built as the dispatcher builds it, the context asks for no compact mode.
  const CompressContext context(engine, dedup, arena, nullptr, nullptr);
  // A precondition: if this constructor ever defaulted compact mode to on, the lossless checks
  // below would test the wrong thing, so the test stops here instead.
  ASSERT_FALSE(context.compact.on);
  CompressResult r = plugin.compress(slice, context);
  EXPECT_EQ(r.tokens.at(0).text.to_string(), kGitStatus);
  // With compact mode off the plugin returns the input byte for byte and reports "lossless".
  EXPECT_EQ(r.metadata->at("mode"), "lossless");
}

// ---- with a route capability for "vcs" (fresh process)

namespace {

// One "vcs" capability whose keywords include the version-control tools and several other command
// words. The builtin capability at index 0 is kept after it.
std::vector<RunRouteCapability> routed_table() {
  RunRouteCapability vcs;
  vcs.name = "vcs";
  vcs.route.command_keywords = {"git", "svn", "hg",        "p4",     "cvs",  "bzr", "fossil", "darcs",
                                "gh",  "glab", "bitbucket", "gerrit", "az", "repo"};
  // Maps these words to the git tool. This is why the route tables expect VcsTool::Git for rows
  // that start with them.
  for (const char* alias : {"gh", "glab", "az", "bitbucket", "gerrit", "repo"}) vcs.run_tool_aliases[alias] = "git";
  return {vcs, builtin_run_route_capabilities()[0]};
}

bool routed() {
  // A function-local static, so the preset runs once per process and later calls return the stored
  // result. A false result means the route table had already been read before the preset.
  static const bool ready = preset_route_capabilities_for_testing(routed_table());
  return ready;
}

// Lets the test run only inside the fresh child process named VcsCompactRouted, and elsewhere
// skips it. do/while(0) makes the macro behave as a single statement after an if.
#define REQUIRE_ROUTED_TABLE()                                                                         \
  do {                                                                                                 \
    if (!vantrel::testsupport::in_fresh_process("VcsCompactRouted")) GTEST_SKIP() << "needs a fresh process";   \
    ASSERT_TRUE(routed()) << "the route table was read before it was preset";                          \
  } while (0)

// One row of a route table: the branch and tool passed to compact_route, the command line that
// starts the text, and the compactor name expected back.
struct RouteCase {
  VcsBranch branch;
  VcsTool tool;
  std::string command;
  std::string compactor;
  // Where the plugin sends the text when a content probe claims it before the profile counts
  // (the row itself is then reached only through a route intent).
  std::optional<VcsBranch> plugin_branch = std::nullopt;
};

// The profile that prefers a branch, and the "mode" of its compact body.
std::pair<std::uint8_t, std::string> profile_and_mode(VcsBranch b) {
  // Profiles 1 to 4 prefer Status, Log, Diff and Other. Every other branch, CvsHistory included,
  // maps to profile 0 and the generic mode.
  switch (b) {
    case VcsBranch::Status: return {1, "ai-compact"};
    case VcsBranch::Log: return {2, "ai-compact-log"};
    case VcsBranch::Diff: return {3, "ai-compact-diff"};
    case VcsBranch::Other: return {4, "ai-compact-other"};
    default: return {0, "ai-compact-generic"};
  }
}

// Each row by its route, then the whole plugin under the profile that prefers the row's
// branch: the branch chosen, its "mode", and a body that runs to the end.
void run_routes(const std::vector<RouteCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(branch_name(c.branch)) + " " + std::string(c.tool.as_str()) + ": " + c.command);
    // "some output" claims no branch by its content, so only the command line and the profile
    // decide the route.
    const std::string text = c.command + "\nsome output\n";
    // compact_route gets the row's own branch, so the row is checked even when the plugin would
    // pick a different branch for this text.
    EXPECT_EQ(compact_route(c.branch, c.tool, text).compactor, c.compactor);
    const std::uint8_t profile = profile_and_mode(c.branch).first;
    // Worked: the "svn switch ^/b" row in the Log table has plugin_branch Status. The plugin is
    // expected to choose Status, and the mode is looked up for Status ("ai-compact"), not for Log.
    const VcsBranch taken = c.plugin_branch.value_or(c.branch);
    EXPECT_STREQ(branch_name(vcs_plugin::select_branch(text, c.tool, CompactMode{true, profile})),
                 branch_name(taken));
    const Compressed out = compress(text, profile);
    EXPECT_EQ(out.metadata.count("mode") ? out.metadata.at("mode") : "", profile_and_mode(taken).second);
    // The "tool" metadata must match the tool's own name, which ties the classifier's result to
    // the row.
    EXPECT_EQ(out.metadata.count("tool") ? out.metadata.at("tool") : "", c.tool.as_str());
  }
}

}  // namespace

VANTREL_FRESH_PROCESS_SUITE(VcsCompactRouted);

TEST(VcsCompactRoutedTable, RunsInAFreshProcess) {
  // Runs the VcsCompactRouted suite in a child process with no extra arguments. This parent test
  // passes only if the child reports a passing run; stderr is shown on failure.
  const auto run = vantrel::testsupport::run_suite_in_fresh_process("VcsCompactRouted", {});
  EXPECT_TRUE(vantrel::testsupport::fresh_run_passed(run)) << run.result << run.stderr_text;
}

TEST(VcsCompactRouted, StatusTable) {
  REQUIRE_ROUTED_TABLE();
  const auto S = VcsBranch::Status;
  // Hosting-command words under Status map to those tools' log compactors, and git's switching
  // subcommands each get their own parser. The plain "status" rows get the same compactors as the
  // no-capability status rows.
  run_routes({
      {S, VcsTool::Git, "gerrit query status:open", "compact_gerrit_log_for_ai"},
      {S, VcsTool::Git, "repo status", "compact_repo_status_for_ai"},
      {S, VcsTool::Git, "gh pr status", "compact_gh_log_for_ai"},
      {S, VcsTool::Git, "glab mr list", "compact_glab_log_for_ai"},
      {S, VcsTool::Git, "az repos list", "compact_az_log_for_ai"},
      {S, VcsTool::Git, "bitbucket pr list", "compact_bitbucket_log_for_ai"},
      {S, VcsTool::Git, "git checkout main", "compact_git_checkout_for_ai"},
      {S, VcsTool::Git, "git restore a.c", "GitRestoreParser"},
      {S, VcsTool::Git, "git switch dev", "GitSwitchParser"},
      {S, VcsTool::Git, "git clean -fd", "GitCleanParser"},
      {S, VcsTool::Git, "git status", "compact_git_status_for_ai"},
      {S, VcsTool::Svn, "svn update", "SvnUpdateParser"},
      {S, VcsTool::Svn, "svn switch ^/b", "SvnSwitchParser"},
      {S, VcsTool::Svn, "svn relocate x", "SvnRelocateParser"},
      {S, VcsTool::Svn, "svn lock a.c", "SvnLockParser"},
      {S, VcsTool::Svn, "svn unlock a.c", "SvnUnlockParser"},
      {S, VcsTool::Svn, "svn revert a.c", "SvnRevertParser"},
      {S, VcsTool::Svn, "svn cleanup", "SvnCleanupParser"},
      {S, VcsTool::Svn, "svn resolve a.c", "SvnResolveParser"},
      {S, VcsTool::Svn, "svn export x", "SvnExportParser"},
      {S, VcsTool::Svn, "svn status", "SvnStatusParser"},
      {S, VcsTool::Hg, "hg clone x", "HgCloneParser"},
      {S, VcsTool::Hg, "hg update", "HgUpdateParser"},
      {S, VcsTool::Hg, "hg merge", "HgMergeParser"},
      {S, VcsTool::Hg, "hg rollback", "HgRollbackParser"},
      {S, VcsTool::Hg, "hg backout 3", "HgBackoutParser"},
      {S, VcsTool::Hg, "hg shelve", "HgShelveParser"},
      {S, VcsTool::Hg, "hg phase", "HgPhaseParser"},
      {S, VcsTool::Hg, "hg bookmarks", "HgBookmarksParser"},
      {S, VcsTool::Hg, "hg tag v1", "HgTagParser"},
      {S, VcsTool::Hg, "hg status", "compact_hg_status_for_ai"},
      {S, VcsTool::P4, "p4 opened", "compact_p4_status_for_ai"},
      {S, VcsTool::Cvs, "cvs update", "CvsUpdateParser"},
      {S, VcsTool::Cvs, "cvs edit a.c", "CvsEditParser"},
      {S, VcsTool::Cvs, "cvs status", "compact_cvs_status_for_ai"},
      {S, VcsTool::Bzr, "bzr resolve", "BzrResolveParser"},
      {S, VcsTool::Bzr, "bzr status", "compact_bzr_status_for_ai"},
      {S, VcsTool::Fossil, "fossil changes", "FossilChangesParser"},
      {S, VcsTool::Fossil, "fossil status", "compact_fossil_status_for_ai"},
      {S, VcsTool::Darcs, "darcs whatsnew", "DarcsWhatsnewParser"},
      {S, VcsTool::Darcs, "darcs status", "compact_darcs_status_for_ai"},
  });
}

TEST(VcsCompactRouted, DiffTable) {
  REQUIRE_ROUTED_TABLE();
  const auto D = VcsBranch::Diff;
  // "gh pr diff" shares git's diff compactor, while "repo diff" goes to repo's general compactor
  // and not to a diff compactor.
  run_routes({
      {D, VcsTool::Git, "repo diff", "compact_repo_other_for_ai"},
      {D, VcsTool::Git, "git diff", "compact_git_diff_for_ai"},
      {D, VcsTool::Git, "gh pr diff", "compact_git_diff_for_ai"},
      {D, VcsTool::Svn, "svn diff", "compact_svn_diff_for_ai"},
      {D, VcsTool::Hg, "hg diff", "compact_hg_diff_for_ai"},
      {D, VcsTool::P4, "p4 describe 12", "compact_p4_describe_for_ai"},
      {D, VcsTool::Cvs, "cvs diff", "compact_cvs_diff_for_ai"},
      {D, VcsTool::Bzr, "bzr diff", "compact_bzr_diff_for_ai"},
      {D, VcsTool::Fossil, "fossil diff", "compact_fossil_diff_for_ai"},
      {D, VcsTool::Darcs, "darcs diff", "compact_darcs_diff_for_ai"},
  });
}

TEST(VcsCompactRouted, LogTable) {
  REQUIRE_ROUTED_TABLE();
  const auto L = VcsBranch::Log;
  // The first argument can change the route. Worked: "rebase -i" and "rebase --interactive" go to
  // the enhanced compactor while "rebase main" goes to the parser, and "stash list" and "stash
  // show" also differ. The two rows with a plugin branch have content that the plugin sends to
  // Status.
  run_routes({
      {L, VcsTool::Git, "gh pr list", "compact_gh_log_for_ai"},
      {L, VcsTool::Git, "glab mr list", "compact_glab_log_for_ai"},
      {L, VcsTool::Git, "az repos list", "compact_az_log_for_ai"},
      {L, VcsTool::Git, "bitbucket pr list", "compact_bitbucket_log_for_ai"},
      {L, VcsTool::Git, "repo sync", "compact_repo_other_for_ai"},
      {L, VcsTool::Git, "gerrit query x", "compact_gerrit_log_for_ai"},
      {L, VcsTool::Git, "git revert HEAD", "GitRevertParser"},
      {L, VcsTool::Git, "git reset --hard", "GitResetParser"},
      {L, VcsTool::Git, "git stash list", "GitStashParser"},
      {L, VcsTool::Git, "git stash show", "compact_git_log_enhanced"},
      {L, VcsTool::Git, "git bisect start", "GitBisectParser"},
      {L, VcsTool::Git, "git merge dev", "GitMergeParser"},
      {L, VcsTool::Git, "git pull", "GitPullParser"},
      {L, VcsTool::Git, "git push", "GitPushParser"},
      {L, VcsTool::Git, "git submodule update", "GitSubmoduleParser"},
      {L, VcsTool::Git, "git cherry-pick abc", "GitCherryPickParser"},
      {L, VcsTool::Git, "git rebase -i HEAD~3", "compact_git_rebase_enhanced"},
      {L, VcsTool::Git, "git rebase --interactive main", "compact_git_rebase_enhanced"},
      {L, VcsTool::Git, "git rebase main", "GitRebaseParser"},
      {L, VcsTool::Git, "git log", "compact_git_log_enhanced"},
      {L, VcsTool::Svn, "svn commit -m x", "compact_svn_commit_for_ai"},
      {L, VcsTool::Svn, "svn switch ^/b", "SvnSwitchParser", VcsBranch::Status},
      {L, VcsTool::Svn, "svn relocate x", "SvnRelocateParser"},
      {L, VcsTool::Svn, "svn merge ^/b", "compact_svn_merge_enhanced"},
      {L, VcsTool::Svn, "svn log", "compact_svn_log_for_ai"},
      {L, VcsTool::Hg, "hg clone x", "HgCloneParser"},
      {L, VcsTool::Hg, "hg pull", "HgPullParser"},
      {L, VcsTool::Hg, "hg push", "HgPushParser"},
      {L, VcsTool::Hg, "hg commit -m x", "HgCommitParser"},
      {L, VcsTool::Hg, "hg merge", "HgMergeParser"},
      {L, VcsTool::Hg, "hg rollback", "HgRollbackParser"},
      {L, VcsTool::Hg, "hg backout 3", "HgBackoutParser"},
      {L, VcsTool::Hg, "hg shelve --list", "compact_hg_shelve_enhanced"},
      {L, VcsTool::Hg, "hg graft 3", "compact_hg_graft_enhanced"},
      {L, VcsTool::Hg, "hg histedit 3", "compact_hg_histedit_enhanced"},
      {L, VcsTool::Hg, "hg phase", "HgPhaseParser"},
      {L, VcsTool::Hg, "hg bookmarks", "HgBookmarksParser"},
      {L, VcsTool::Hg, "hg tag v1", "HgTagParser"},
      {L, VcsTool::Hg, "hg branches", "HgBranchesParser"},
      {L, VcsTool::Hg, "hg log", "compact_hg_log_family_for_ai"},
      {L, VcsTool::P4, "p4 changes", "compact_p4_log_family_for_ai"},
      {L, VcsTool::Cvs, "cvs commit -m x", "CvsCommitParser"},
      {L, VcsTool::Cvs, "cvs tag v1", "CvsTagParser"},
      {L, VcsTool::Cvs, "cvs log", "compact_cvs_log_family_for_ai"},
      {L, VcsTool::Bzr, "bzr pull", "BzrPullParser"},
      {L, VcsTool::Bzr, "bzr push", "BzrPushParser"},
      {L, VcsTool::Bzr, "bzr merge", "BzrMergeParser"},
      {L, VcsTool::Bzr, "bzr branch x", "BzrBranchParser"},
      {L, VcsTool::Bzr, "bzr log", "compact_bzr_log_family_for_ai"},
      {L, VcsTool::Fossil, "fossil timeline", "FossilTimelineParser"},
      {L, VcsTool::Fossil, "fossil undo", "FossilUndoParser"},
      {L, VcsTool::Fossil, "fossil stash", "FossilStashParser"},
      {L, VcsTool::Fossil, "fossil merge x", "FossilMergeParser"},
      {L, VcsTool::Fossil, "fossil sync", "FossilSyncParser"},
      {L, VcsTool::Fossil, "fossil finfo a.c", "compact_fossil_log_family_for_ai"},
      {L, VcsTool::Darcs, "darcs record", "DarcsRecordParser"},
      {L, VcsTool::Darcs, "darcs amend", "DarcsAmendParser"},
      {L, VcsTool::Darcs, "darcs obliterate", "DarcsObliterateParser"},
      {L, VcsTool::Darcs, "darcs whatsnew", "DarcsWhatsnewParser", VcsBranch::Status},
      {L, VcsTool::Darcs, "darcs log", "compact_darcs_log_family_for_ai"},
  });
}

TEST(VcsCompactRouted, OtherTable) {
  REQUIRE_ROUTED_TABLE();
  const auto O = VcsBranch::Other;
  // Two rows are taken by content before the Other profile applies: "hg summarize" lands on Status
  // and "cvs annotate" on Log.
  run_routes({
      {O, VcsTool::Git, "git grep TODO", "compact_git_other_for_ai"},
      {O, VcsTool::Git, "git worktree list", "compact_git_other_for_ai"},
      {O, VcsTool::Git, "gh repo view", "compact_gh_other_for_ai"},
      {O, VcsTool::Git, "glab repo view", "compact_glab_other_for_ai"},
      {O, VcsTool::Git, "az repos show", "compact_az_other_for_ai"},
      {O, VcsTool::Git, "bitbucket repo view", "compact_bitbucket_other_for_ai"},
      {O, VcsTool::Git, "repo upload", "compact_repo_other_for_ai"},
      {O, VcsTool::Git, "gerrit review 1", "compact_gerrit_other_for_ai"},
      {O, VcsTool::Git, "git blame a.c", "compact_git_blame_for_ai"},
      {O, VcsTool::Git, "git remote -v", "compact_git_other_for_ai"},
      {O, VcsTool::Svn, "svn blame a.c", "compact_svn_blame_for_ai"},
      {O, VcsTool::Svn, "svn list", "compact_svn_list_for_ai"},
      {O, VcsTool::Svn, "svn propget p", "compact_svn_prop_for_ai"},
      {O, VcsTool::Svn, "svn proplist", "compact_svn_prop_for_ai"},
      {O, VcsTool::Svn, "svn info", "compact_svn_info_for_ai"},
      {O, VcsTool::Svn, "svn mkdir x", "compact_svn_other_for_ai"},
      {O, VcsTool::Hg, "hg copy a b", "HgCopyParser"},
      {O, VcsTool::Hg, "hg move a b", "HgMoveParser"},
      {O, VcsTool::Hg, "hg purge", "HgPurgeParser"},
      {O, VcsTool::Hg, "hg archive x", "HgArchiveParser"},
      {O, VcsTool::Hg, "hg verify", "HgVerifyParser"},
      {O, VcsTool::Hg, "hg identify", "HgIdentifyParser"},
      {O, VcsTool::Hg, "hg paths", "HgPathsParser"},
      {O, VcsTool::Hg, "hg config", "HgConfigParser"},
      {O, VcsTool::Hg, "hg summarize", "HgSummarizeParser", VcsBranch::Status},
      {O, VcsTool::Hg, "hg transplant 3", "HgTransplantParser"},
      {O, VcsTool::Hg, "hg root", "compact_hg_other_for_ai"},
      {O, VcsTool::P4, "p4 where", "compact_p4_other_for_ai"},
      {O, VcsTool::Cvs, "cvs annotate", "compact_cvs_other_for_ai", VcsBranch::Log},
      {O, VcsTool::Bzr, "bzr info", "compact_bzr_other_for_ai"},
      {O, VcsTool::Fossil, "fossil info", "compact_fossil_other_for_ai"},
      {O, VcsTool::Darcs, "darcs show", "compact_darcs_other_for_ai"},
  });
}

TEST(VcsCompactRouted, PluginBodies) {
  REQUIRE_ROUTED_TABLE();
  // cvs history: its own branch and mode, whatever the content.
  const Compressed history = compress("cvs history -c\nM 2024-01-15 10:30 +0000 kim 1.2 a.c src == host\n", 0);
  // The mode is specific to cvs history at profile 0, so this branch does not depend on the
  // profile.
  EXPECT_EQ(history.metadata.at("mode"), "ai-compact-log-cvs-history");
  // The echoed command line stays at the front of the compacted body.
  EXPECT_TRUE(history.text.starts_with("cvs history -c\n")) << history.text;
  // git checkout skips the path steps: the path stays written out, no "[paths] " line.
  const std::string checkout =
      "git checkout main\nSwitched to branch 'main'\nM\tsrc/application/module/a.c\nM\tsrc/application/module/b.c\n";
  const Compressed co = compress(checkout, 1);
  EXPECT_EQ(co.metadata.at("mode"), "ai-compact");
  // "$P" would only appear if paths had been abbreviated, so its absence shows that the checkout
  // body skips the path steps.
  EXPECT_EQ(co.text.find("$P"), std::string::npos) << co.text;
  // git grep: the router alone, guarded against growth.
  const Compressed grep = compress("git grep TODO\nsrc/a.c:1: TODO x\n", 4);
  EXPECT_EQ(grep.metadata.at("mode"), "ai-compact-other");
  // The body still starts with the echoed command, so the growth guard kept at least the command
  // line.
  EXPECT_TRUE(grep.text.starts_with("git grep TODO\n")) << grep.text;
}

// Output of git 2.39 on a small repository (`git diff`, `git show` of the next commit, `git
// blame` of its file), pasted behind the echoed command.
const std::string kRealDiff = R"git(git diff
diff --git a/scripts/check.sh b/scripts/check.sh
index 6f4989e..aad60f6 100644
--- a/scripts/check.sh
+++ b/scripts/check.sh
@@ -1,6 +1,6 @@
 #!/bin/sh
 a="$1"
-if [ "$a" = "a" ]; then
+if [ "$a" = "b" ]; then
     echo "first"
         echo "nested"
 fi
diff --git a/src/calc.c b/src/calc.c
index 3571040..4e25249 100644
--- a/src/calc.c
+++ b/src/calc.c
@@ -1,4 +1,5 @@
 int add(int a, int b) {
     int sum = a + b;
-    return sum;
+    int total = sum;
+    return total;
 }
)git";
// A new file whose source contains a path, a date-time and a size-like string, so the test can
// catch compaction reaching into diff bodies.
const std::string kRealShow = R"git(git show
commit 8de4f378761c1cf3ecf4aae15f7c2291c41278a7
Author: Jane Doe <jane@example.com>
Date:   Tue Mar 5 14:22:01 2024 +0100

    Add conf

diff --git a/src/conf.py b/src/conf.py
new file mode 100644
index 0000000..18e06fc
--- /dev/null
+++ b/src/conf.py
@@ -0,0 +1,11 @@
+import os
+
+LOG_DIR = "/var/log/app/service"
+CUTOFF = "2024-01-15 10:30:45"
+LIMIT = "size=2048"
+
+
+def load(path):
+    if path:
+        return open(os.path.join(LOG_DIR, path))
+    return None
)git";
// Every line is attributed to the same commit, which lets the compact form write repeated
// attributions as "^".
const std::string kRealBlame = R"git(git blame src/conf.py
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  1) import os
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  2) 
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  3) LOG_DIR = "/var/log/app/service"
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  4) CUTOFF = "2024-01-15 10:30:45"
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  5) LIMIT = "size=2048"
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  6) 
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  7) 
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  8) def load(path):
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100  9)     if path:
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100 10)         return open(os.path.join(LOG_DIR, path))
8de4f378 (Jane Doe 2024-03-05 14:22:01 +0100 11)     return None
)git";

TEST(VcsCompactRouted, DiffShowAndBlameContentComesBackAsWritten) {
  REQUIRE_ROUTED_TABLE();
  // The log body (with its size step) and the generic body give the same.
  const std::string kShowOut = R"git(git show
8de4f37876 @jane 20240305 14:22 Add conf
DIFF://src/conf.py
new file mode 100644
@@ -0,0 +1,11 @@
+import os
+
+LOG_DIR = "/var/log/app/service"
+CUTOFF = "2024-01-15 10:30:45"
+LIMIT = "size=2048"
+
+
+def load(path):
+    if path:
+        return open(os.path.join(LOG_DIR, path))
+    return None
)git";
  // Indentation, " = ", repeated lines, date-times and sizes inside the source are the file's
  // own: only the headers and attributions around them take the compact forms.
  const struct {
    // A reference, so that cases point at the fixture strings above instead of copying them.
    const std::string& text;
    std::uint8_t profile;
    const std::string out;
  } cases[] = {
      {kRealDiff, 3, R"git(git diff
DIFF://scripts/check.sh
@@ -1,6 +1,6 @@
 #!/bin/sh
 a="$1"
-if [ "$a" = "a" ]; then
+if [ "$a" = "b" ]; then
     echo "first"
         echo "nested"
 fi
DIFF://src/calc.c
@@ -1,4 +1,5 @@
 int add(int a, int b) {
     int sum = a + b;
-    return sum;
+    int total = sum;
+    return total;
 }
)git"},
      {kRealShow, 2, kShowOut},
      {kRealShow, 0, kShowOut},
      {kRealBlame, 4, R"git(git blame src/conf.py
8de4f378 @Jane Doe 20240305 14:22 1 import os
^ 2 <BLANK>
^ 3 LOG_DIR = "/var/log/app/service"
^ 4 CUTOFF = "2024-01-15 10:30:45"
^ 5 LIMIT = "size=2048"
^ 6 <BLANK>
^ 7 <BLANK>
^ 8 def load(path):
^ 9     if path:
^ 10         return open(os.path.join(LOG_DIR, path))
^ 11     return None
)git"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compress(c.text, c.profile).text, c.out);
  }
}

TEST(VcsCompactRouted, HostingCommandFailuresStay) {
  REQUIRE_ROUTED_TABLE();
  // Without its failure line a refused merge or create would read as done.
  const struct {
    // text is the command and its output; out is the exact compacted text expected.
    std::string text, out;
  } cases[] = {
      {"gh pr merge 42 --squash\n"
       "X Pull request acme/app#42 is not mergeable: the merge commit cannot be cleanly created.\n"
       "To have the pull request merged after all the requirements have been met, add the `--auto` flag.\n",
       "gh pr merge 42 --squash\n"
       "!Pull request acme/app#42 is not mergeable: the merge commit cannot be cleanly created.\n"},
      {"gh pr create --fill\n\nCreating pull request for feat into main in acme/app\n\n"
       "a pull request for branch \"feat\" into branch \"main\" already exists:\n"
       "https://github.com/acme/app/pull/43\n",
       "gh pr create --fill\n!a pull request for branch \"feat\" into branch \"main\" already exists:\n"
       "https://github.com/acme/app/pull/43\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both the log and the other profiles must give the same result. Worked: the "X " failure
    // marker becomes "!". The hint line, blank lines and the progress line are dropped, while the
    // link line after the failure stays.
    for (const std::uint8_t profile : {2, 4}) EXPECT_EQ(compress(c.text, profile).text, c.out);
  }
}
