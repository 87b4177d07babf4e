// The compress driver's paths that need a route capability for "vcs": the route intent of the
// echoed subcommand and the probes that test the parsed command. The route table is fixed on
// first use, so these tests run in a fresh copy of this test program that presets it (see
// vcs_routed_test.cpp); in an ordinary run they are skipped and the driver test starts that copy.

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
#include "plugins/vcs/vcs_plugin.hpp"

using namespace vantrel;
using namespace vantrel::plugins;

namespace {

std::vector<RunRouteCapability> driver_table() {
  RunRouteCapability vcs;
  vcs.name = "vcs";
  vcs.route.command_keywords = {"git", "hg", "svn", "p4", "cvs", "gh"};
  // git has no intents, so its probes decide; the others show each kind of intent.
  vcs.run_intents["hg"] = {{"log", "LoG"}, {"st", "status"}, {"x", "something"}};
  vcs.run_intents["svn"] = {};
  vcs.run_intents["cvs"] = {{"history", "diff"}, {"annotate", "diff"}};
  vcs.run_intents["gh"] = {{"pr", "log"}};
  return {vcs, builtin_run_route_capabilities()[0]};
}

bool preset() {
  static const bool ready = preset_route_capabilities_for_testing(driver_table());
  return ready;
}

#define REQUIRE_DRIVER_TABLE()                                                                      \
  do {                                                                                              \
    if (!testsupport::in_fresh_process("VcsDriverRouted")) GTEST_SKIP() << "needs a fresh process"; \
    ASSERT_TRUE(preset()) << "the route table was read before it was preset";                       \
  } while (0)

VcsBranch branch_of(const std::string& text) {
  const VcsPlugin plugin{VcsSettings::defaults()};
  return vcs_plugin::select_branch(text, plugin.classify_tool(text), CompactMode{});
}

}  // namespace

VANTREL_FRESH_PROCESS_SUITE(VcsDriverRouted);

TEST(VcsDriverRoutedTable, RunsInAFreshProcess) {
  const auto run = testsupport::run_suite_in_fresh_process("VcsDriverRouted", {});
  EXPECT_TRUE(testsupport::fresh_run_passed(run)) << run.result << run.stderr_text;
}

TEST(VcsDriverRouted, IntentsAndCommandProbes) {
  REQUIRE_DRIVER_TABLE();
  struct Row {
    std::string text;
    VcsBranch branch;
  };
  const std::vector<Row> rows = {
      // Intent words, ASCII case ignored; any other word, a missing subcommand entry or an
      // empty map means "other".
      {"hg log\nsomething\n", VcsBranch::Log},
      {"hg st\nsomething\n", VcsBranch::Status},
      {"hg x\nsomething\n", VcsBranch::Other},
      {"hg frobnicate\nsomething\n", VcsBranch::Other},
      {"svn frobnicate\nsomething\n", VcsBranch::Other},
      // cvs history goes before the intent.
      {"cvs history\nsomething\n", VcsBranch::CvsHistory},
      {"cvs annotate\nsomething\n", VcsBranch::Diff},
      // No tool, but an intent: log and other have their branches.
      {"gh pr list\n#12 Fix it\n", VcsBranch::Log},
      {"gh issue list\n#12 Fix it\n", VcsBranch::Other},
      // git has no intents: the probes read the parsed command.
      {"git rebase -i HEAD~3\nOn branch main\nChanges not staged for commit:\n", VcsBranch::Log},
      {"git clean -n\nWould remove x\n", VcsBranch::Status},
      {"git stash list\nstash@{0}: WIP\n", VcsBranch::Log},
      {"git grep foo\nsrc/a.c:foo\n", VcsBranch::Other},
      // p4 describe listing opened files: not status, the describe detector decides.
      {"p4 describe 12\nChange 12 by bob\n... //depot/a.c#1 edit default change (text)\n", VcsBranch::Diff},
      {"p4 opened\n//depot/a.c#1 - edit default change (text)\n", VcsBranch::Status},
      {"p4 sync\n//depot/a.c#1 - updating /ws/a.c\n", VcsBranch::Status},
      {"p4 where a.c\n//depot/a.c //ws/a.c /home/u/ws/a.c\n", VcsBranch::Other},
      {"p4 dirs //depot/*\n//depot/main\n", VcsBranch::Other},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(branch_of(r.text), r.branch);
  }
}

TEST(VcsDriverRouted, CompressWithIntents) {
  REQUIRE_DRIVER_TABLE();
  const VcsPlugin plugin{VcsSettings::defaults()};
  Arena arena;
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  const auto run = [&](const std::string& text) {
    Slice slice;
    slice.text = CowStr(text);
    CompressResult r = plugin.compress(slice, {engine, dedup, arena});
    return std::make_pair(r.tokens.at(0).text.to_string(),
                          r.metadata.value_or(std::map<std::string, std::string>{}));
  };
  // An intent without a tool: lossless, and no "tool" key.
  const auto [text, metadata] = run("gh pr list\n#12 Fix it\n");
  EXPECT_EQ(text, "gh pr list\n#12 Fix it\n");
  EXPECT_EQ(metadata, (std::map<std::string, std::string>{{"mode", "lossless"}}));
  EXPECT_EQ(run("cvs history\nM 2024-01-01 bob a.c\n").second.at("mode"), "lossless");
}
