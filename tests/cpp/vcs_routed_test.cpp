// The version-control paths that need a route capability for "vcs": the parsed echoed command,
// the alias table and the subcommand tests of the detectors. The module's table is fixed on
// first use, so these tests run in a fresh copy of this test program that presets the table
// before anything reads it; in an ordinary run they are skipped and the driver test starts
// that copy.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "fork_capture.hpp"
#include "plugins/vcs/command_line.hpp"
#include "plugins/vcs/detectors.hpp"
#include "plugins/vcs/common/vcs_tool_detectors.hpp"

using namespace vantrel;
using namespace vantrel::plugins;

namespace {

// The "vcs" capability lists "gh" among its keywords so that such lines route, and the first
// builtin capability is kept beside it.
std::vector<RunRouteCapability> routed_table() {
  RunRouteCapability vcs;
  vcs.name = "vcs";
  vcs.route.command_keywords = {"git", "hg", "svn", "p4", "cvs", "bzr", "darcs", "fossil", "gh"};
  // "-c" and "-C" take the next word as their value, so "git -c a=b log" parses to the "log"
  // subcommand.
  vcs.run_parse_hints["git"] = RunParseHints{{"-c", "-C"}, {}};
  // Mixed-case keys and a padded, capitalised value test how aliases are stored; "zz" names a tool
  // that does not exist, which leaves two aliases.
  vcs.run_tool_aliases = {{"GH", "git"}, {"glab", " Git "}, {"zz", "nosuch"}};
  return {vcs, builtin_run_route_capabilities()[0]};
}

// True in the copy started by the driver, once the table is preset there.
bool routed() {
  // The static runs the preset on the first call only and keeps its result; if the table was
  // already read in this process, the preset reports false and the macro's assertion names that
  // cause.
  static const bool ready = preset_route_capabilities_for_testing(routed_table());
  return ready;
}

// Outside a fresh "VcsRouted" process the test is skipped; inside it, the first use calls
// routed(), which presets the table. The do-while makes the macro one statement.
#define REQUIRE_ROUTED_TABLE()                                                                \
  do {                                                                                        \
    if (!testsupport::in_fresh_process("VcsRouted")) GTEST_SKIP() << "needs a fresh process"; \
    ASSERT_TRUE(routed()) << "the route table was read before it was preset";                 \
  } while (0)

// One detector check: a label for the trace, the detector, its input and the expected answer.
struct Case {
  const char* name;
  bool (*detector)(std::string_view);
  std::string text;
  bool expected;
};

// Fills a Case's first two fields from one name: its spelling as the label and its address as the
// detector.
#define D(fn) #fn, &fn

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on \"" + c.text + "\"");
    EXPECT_EQ(c.detector(c.text), c.expected);
  }
}

}  // namespace

VANTREL_FRESH_PROCESS_SUITE(VcsRouted);

// The ordinary run starts a copy of this program for the "VcsRouted" suite alone and passes when
// that copy passes, printing its result and error stream otherwise.
TEST(VcsRoutedTable, RunsInAFreshProcess) {
  const auto run = testsupport::run_suite_in_fresh_process("VcsRouted", {});
  EXPECT_TRUE(testsupport::fresh_run_passed(run)) << run.result << run.stderr_text;
}

TEST(VcsRouted, RouteCapabilityAndAliases) {
  REQUIRE_ROUTED_TABLE();
  ASSERT_TRUE(vcs_plugin::VCS_ROUTE_CAPABILITY().has_value());
  EXPECT_EQ(vcs_plugin::VCS_ROUTE_CAPABILITY()->name, "vcs");
  // Aliases are stored lower-cased; an alias of no known tool is skipped.
  const auto& aliases = vcs_plugin::VCS_TOOL_ALIASES();
  EXPECT_EQ(aliases.size(), 2u);
  EXPECT_EQ(aliases.at("gh"), VcsTool::Git);
  EXPECT_EQ(aliases.at("glab"), VcsTool::Git);

  // Lookup goes through the alias table after case folding, dropping a leading path and a launcher
  // suffix; "zz" finds no alias because its tool was skipped.
  EXPECT_EQ(vcs_plugin::infer_tool_from_explicit_command("gh pr list\n"), VcsTool::Git);
  EXPECT_EQ(vcs_plugin::infer_tool_from_explicit_command("/usr/bin/GLAB.exe mr list\n"), VcsTool::Git);
  EXPECT_EQ(vcs_plugin::infer_tool_from_explicit_command("zz x\n"), std::nullopt);
  EXPECT_EQ(vcs_plugin::infer_tool_from_explicit_command("GH.exe pr list\n"), VcsTool::Git);
  EXPECT_EQ(vcs_plugin::vcs_tool_from_keyword("GH"), VcsTool::Git);
}

TEST(VcsRouted, ParsedCommand) {
  REQUIRE_ROUTED_TABLE();
  using vcs_plugin::parse_command_from_raw;
  struct Row {
    std::string text;
    std::optional<ParsedCommand> cmd;
  };
  // Rows cover a byte-order mark, blank lines, an option with its value, a program path with a
  // ".exe" suffix and upper-case words, which come back lower-cased; an unclosed quote leaves no
  // parsed command.
  const std::vector<Row> rows = {
      {"\xEF\xBB\xBF  git -c a=b log --ONELINE -3\r\nabc\n",
       ParsedCommand{"git", "log", {"--oneline", "-3"}}},
      {"\n  /usr/bin/Git.exe Status\n", ParsedCommand{"git", "status", {}}},
      {"git\n", std::nullopt},              // no subcommand
      {"git -c x\n", std::nullopt},         // the option takes the only word
      {"echo git log\n", std::nullopt},     // echo is no route keyword
      {"output\ngit log\n", std::nullopt},  // only the first non-blank line
      {"git 'log\n", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_command_from_raw(r.text), r.cmd);
  }
  // The parsed words are lower-cased, so an expected word in upper case never matches.
  EXPECT_TRUE(vcs_plugin::command_is("git status\n", "git", "status"));
  EXPECT_FALSE(vcs_plugin::command_is("git status\n", "git", "Status"));
  EXPECT_TRUE(vcs_plugin::command_tool_is("hg log\n", "hg"));
  EXPECT_FALSE(vcs_plugin::command_tool_is("hg log\n", "git"));
  EXPECT_TRUE(
      vcs_plugin::command_first_arg_is("git diff HEAD~1\n", "diff", "head~1"));  // words are lower-cased
  // With no first argument there is nothing to match, not even an empty word.
  EXPECT_FALSE(vcs_plugin::command_first_arg_is("git diff\n", "diff", ""));
  EXPECT_FALSE(vcs_plugin::command_first_arg_is("hg diff x\n", "diff", "x"));  // git only
}

TEST(VcsRouted, DarcsStatusAfterALogCommand) {
  REQUIRE_ROUTED_TABLE();
  // A log-type command ("log", "changes") on the first line rules out a status block, even when a
  // status command or an "A ./" line follows.
  run({
      {D(vcs_plugin::is_darcs_status_block), "darcs log\nA ./src/a.c\n", false},
      {D(vcs_plugin::is_darcs_status_block), "darcs changes\ndarcs whatsnew\nA ./a\n", false},
      {D(vcs_plugin::is_darcs_status_block), "darcs whatsnew\nA ./a\n", true},
      {D(vcs_plugin::is_darcs_status_block), "darcs add a\nA ./a\n", true},
  });
}

TEST(VcsRouted, SubcommandReaders) {
  REQUIRE_ROUTED_TABLE();
  EXPECT_TRUE(vcs_p4_plugin::p4_subcommand_is("p4 changes -m 2\n", "changes"));
  EXPECT_FALSE(vcs_p4_plugin::p4_subcommand_is("p4 changes -m 2\n", "change"));
  EXPECT_FALSE(vcs_p4_plugin::p4_subcommand_is("p4\n", "changes"));           // no words after the program
  EXPECT_TRUE(vcs_p4_plugin::p4_subcommand_is("p4 -u bob opened\n", "bob"));  // no hints for p4
  // An option word is not taken as the subcommand, so "-u" alone gives none.
  EXPECT_FALSE(vcs_p4_plugin::p4_subcommand_is("p4 -u\n", "-u"));
  EXPECT_FALSE(vcs_p4_plugin::p4_subcommand_is("x\np4 changes\n", "changes"));
  EXPECT_EQ(vcs_hg_plugin::hg_subcommand_from_raw("\n  HG Log -l 2\n"), "log");
  EXPECT_EQ(vcs_svn_plugin::svn_subcommand_from_raw("svn info\n"), "info");
  EXPECT_EQ(vcs_svn_plugin::svn_subcommand_from_raw("hg info\n"), std::nullopt);
  // The subcommand may be any of the listed words, but only on a "cvs" command line.
  constexpr std::array<std::string_view, 2> words{"log", "history"};
  EXPECT_TRUE(vcs_cvs_plugin::cvs_subcommand_is("cvs history\n", words));
  EXPECT_FALSE(vcs_cvs_plugin::cvs_subcommand_is("bzr log\n", words));
}

TEST(VcsRouted, DetectorsBySubcommand) {
  REQUIRE_ROUTED_TABLE();
  // Most detectors are checked with only their echoed command. Several also accept commands
  // outside their own name, such as "svn relocate" for a log, "svn cleanup" for a status and
  // "fossil undo" for a log. "hg st" followed by a diff line is not read as a status.
  run({
      {D(vcs_hg_plugin::is_hg_log_block), "hg log\n", true},
      {D(vcs_hg_plugin::is_hg_diff_block), "hg diff\n", true},
      {D(vcs_hg_plugin::is_hg_heads_block), "hg heads\n", true},
      {D(vcs_hg_plugin::is_hg_parents_block), "hg parents\n", true},
      {D(vcs_hg_plugin::is_hg_incoming_block), "hg incoming\n", true},
      {D(vcs_hg_plugin::is_hg_outgoing_block), "hg outgoing\n", true},
      {D(vcs_hg_plugin::is_hg_status_block), "hg summarize\nparent: 1\n", true},
      {D(vcs_hg_plugin::is_hg_status_block), "hg st\ndiff -r a b\n", false},
      {D(vcs_hg_plugin::is_hg_status_block), "hg log\n", false},
      {D(vcs_svn_plugin::is_svn_log_block), "svn relocate x\n", true},
      {D(vcs_svn_plugin::is_svn_info_block), "svn info\n", true},
      {D(vcs_svn_plugin::is_svn_list_block), "svn list\n", true},
      {D(vcs_svn_plugin::is_svn_prop_block), "svn propget x\n", true},
      {D(vcs_svn_plugin::is_svn_blame_block), "svn blame x\n", true},
      {D(vcs_svn_plugin::is_svn_status_block), "svn cleanup\n", true},
      {D(vcs_svn_plugin::is_svn_status_block), "svn log\n", false},
      {D(vcs_p4_plugin::is_p4_info_block), "p4 info\n", true},
      {D(vcs_p4_plugin::is_p4_fstat_block), "p4 fstat x\n", true},
      {D(vcs_p4_plugin::is_p4_labels_block), "p4 labels\n", true},
      {D(vcs_p4_plugin::is_p4_opened_block), "p4 opened\n", true},
      {D(vcs_p4_plugin::is_p4_changes_block), "p4 changes\n", true},
      {D(vcs_p4_plugin::is_p4_changes_block), "p4 change\n", false},
      {D(vcs_cvs_plugin::is_cvs_log_block), "cvs annotate a.c\n", true},
      {D(vcs_cvs_plugin::is_cvs_status_block), "cvs edit a.c\n", true},
      {D(vcs_cvs_plugin::is_cvs_status_block), "cvs log\n", false},
      {D(vcs_bzr_plugin::is_bzr_log_block), "bzr branch x\n", true},
      {D(vcs_bzr_plugin::is_bzr_status_block), "bzr st\n", true},
      {D(vcs_bzr_plugin::is_bzr_status_block), "bzr stash\n", false},  // exact words here
      {D(vcs_darcs_plugin::is_darcs_log_block), "darcs obliterate\n", true},
      {D(vcs_darcs_plugin::is_darcs_status_block), "darcs whatsnew\n", true},
      {D(vcs_fossil_plugin::is_fossil_log_block), "fossil undo\n", true},
      {D(vcs_fossil_plugin::is_fossil_status_block), "fossil changes\n", true},
      {D(vcs_fossil_plugin::is_fossil_status_block), "fossil timeline\n", false},
  });
}
