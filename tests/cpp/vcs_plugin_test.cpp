// The version-control plugin: tool recognition, detection confidences and the compress
// driver with the compact mode off. Paths that need a route capability are in
// vcs_driver_routed_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/vcs/vcs_plugin.hpp"

using namespace vantrel;
using namespace vantrel::plugins;

namespace {

using Metadata = std::map<std::string, std::string>;

class VcsPluginTest : public ::testing::Test {
 protected:
  struct Out {
    std::string text;
    Metadata metadata;
  };

  Out run(const std::string& text, CompactMode mode = {}) { return run_with(plugin, text, mode); }

  Out run_with(const VcsPlugin& p, const std::string& text, CompactMode mode = {},
               const DetectNote* note = nullptr) {
    Slice slice;
    slice.text = CowStr(text);
    CompressResult r = p.compress(slice, {engine, dedup, arena, nullptr, note, mode});
    EXPECT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.plugin, std::optional<std::string>("vcs"));
    EXPECT_TRUE(r.metadata.has_value());
    if (r.tokens.size() != 1 || !r.tokens[0].is_text()) return {"<no text token>", {}};
    return {r.tokens[0].text.to_string(), r.metadata.value_or(Metadata{})};
  }

  Detection detect(const std::string& text, CompactMode mode = {}) const {
    Slice slice;
    slice.text = CowStr(text);
    return plugin.detect(slice, mode);
  }

  Arena arena;
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  VcsPlugin plugin{VcsSettings::defaults()};
};

const std::string kGitStatus =
    "git status\n"
    "On branch main\n"
    "Changes not staged for commit:\n"
    "  (use \"git add <file>...\" to update what will be committed)\n"
    "\tmodified:   src/plugins/vcs/app.c\n"
    "\n"
    "no changes added to commit (use \"git add\" and/or \"git commit -a\")\n";

const std::string kGitLog =
    "git log -2\n"
    "commit 3f2a9c1d5e7b8a9c0d1e2f3a4b5c6d7e8f9a0b1c\n"
    "Author: Ada <ada@example.com>\n"
    "Date:   Mon Jan 1 10:00:00 2024 +0000\n"
    "\n"
    "    Fix the parser\n";

const std::string kGitShow =
    "git show HEAD\n"
    "commit 3f2a9c1d5e7b8a9c0d1e2f3a4b5c6d7e8f9a0b1c\n"
    "Author: Ada <ada@example.com>\n"
    "\n"
    "    Fix the parser\n"
    "\n"
    "diff --git a/src/p.c b/src/p.c\n"
    "--- a/src/p.c\n"
    "+++ b/src/p.c\n"
    "@@ -1,2 +1,2 @@\n"
    "-old\n"
    "+new\n";

}  // namespace

TEST_F(VcsPluginTest, Identity) {
  EXPECT_EQ(plugin.name(), "vcs");
  EXPECT_EQ(plugin.priority(), 150);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.normalize("a\r\n  b"), "a\r\n  b");
  EXPECT_EQ(plugin.decompress("$VCS git\ngit x\n", Dictionary{}), "$VCS git\ngit x\n");
  EXPECT_FALSE(plugin.unwrap("git status\n").has_value());
}

TEST_F(VcsPluginTest, ClassifyTool) {
  struct Row {
    std::string text;
    std::optional<VcsTool> tool;
  };
  const std::vector<Row> rows = {
      {kGitStatus, VcsTool::Git},
      {"\xEF\xBB\xBFgit log\n", VcsTool::Git},
      {"  /opt/bin/SVN.EXE info\n", VcsTool::Svn},
      {"'hg' log\n", VcsTool::Hg},
      {"C:\\bin\\git.exe log\n", std::nullopt},               // a backslash is no separator
      // Git's own output names git by the shape of its lines; another first word, whatever
      // follows, names no tool.
      {"On branch main\nnothing to commit\n", VcsTool::Git},
      {"On branch main we agreed to rebase\n", std::nullopt},
      // A capitalised tool name opens a title or a sentence, not a command.
      {"Git v2.39 Release Notes\n=======================\n", std::nullopt},
      {"Subversion is a version control system.\n", std::nullopt},
      // A package changelog entry names the tool, then its version.
      {"git (1:2.39.5-0+deb12u3) bookworm; urgency=medium\n\n  * Fix CVE-2025-27613\n", std::nullopt},
      // A prompt before git's output of a known kind; before anything else it is a first word.
      {"$ git log\ncommit 1a2b3c4d5e\n", VcsTool::Git},
      {"$ git push\nEverything up-to-date\n", std::nullopt},
      {"gh pr list\n", std::nullopt},  // an alias only through the route table
      // A script's line that chains the next command, or sends the output into a pipe or a
      // file, is followed by no output of the tool's: the content decides.
      {"\tgit checkout -b branch &&\n\techo file2 >file &&\n\ttest_tick &&\n\tgit commit -a -m \"E\" &&\n",
       std::nullopt},
      {"git show -c | \"$DIFF_HIGHLIGHT\" >actual.raw &&\n\tsed -n \"/^---/,\\$p\" <actual.raw >actual\n",
       std::nullopt},
      {"git diff file >diff.raw\ngit commit -a -m \"Update a file\"\n", std::nullopt},
      {"git add file; git commit -m x\n", std::nullopt},
      {"\tgit commit -a -m \"B\"\n}\n", std::nullopt},  // a line of a script's function
      {"\tgit status\nOn branch main\n", VcsTool::Git},  // ... over git's own lines
      {"git fetch origin \\\n  main\n", std::nullopt},
      {"git log | head -3\ncommit 1a2b3c4d5e\nAuthor: x\n", VcsTool::Git},  // the content: a log
      // Quoted operators and the joined streams keep the line a command echoed over its output.
      {"git commit -m \"a && b | c > d\"\n", VcsTool::Git},
      {"git push 2>&1\nEverything up-to-date\n", VcsTool::Git},
      {"", std::nullopt},
      {"\n \n", std::nullopt},
      // The first line cannot be read as words: the content decides.
      {"\"unclosed\ncommit 1a2b3c4d5e\nAuthor: x\n", VcsTool::Git},
      {".exe\nchangeset:   3:abc\n", VcsTool::Hg},
      {".exe\nChange 12 on 2024/01/01 by bob@ws 'fix'\n", VcsTool::P4},
      // ... then the signature score: one Git signature and a whitelist hit lose to two of
      // Subversion's.
      {".exe\nnot a git repository: checkout is here\nsvn: warning from subversion\n", VcsTool::Svn},
      {".exe\nbzr: darcs\n", VcsTool::Bzr},  // equal scores: the earlier tool
      {".exe\nnothing here\n", std::nullopt},
      // A launcher suffix in any letter case goes; a word that only looks like one stays.
      {"hg.Exe log\n", VcsTool::Hg},
      {"darcs.PS1 whatsnew\n", VcsTool::Darcs},
      {"git.ps status\n", std::nullopt},
      {"svn.execute\n", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(plugin.classify_tool(r.text), r.tool);
  }
}

TEST_F(VcsPluginTest, SignatureOverrides) {
  VcsSettings empty_darcs = VcsSettings::defaults();
  empty_darcs.signatures[VcsTool::Darcs] = {""};  // found in every text
  EXPECT_EQ(VcsPlugin(empty_darcs).classify_tool(".exe\nnothing here\n"), VcsTool::Darcs);

  VcsSettings no_signatures = VcsSettings::defaults();
  no_signatures.signatures.clear();
  const VcsPlugin bare(no_signatures);
  EXPECT_EQ(bare.classify_tool(".exe\nsvn: warning from subversion\n"), std::nullopt);
  EXPECT_EQ(bare.classify_tool("svn frobnicate\n"), VcsTool::Svn);  // the command still names it

  VcsSettings mixed_case = VcsSettings::defaults();
  mixed_case.signatures[VcsTool::Fossil] = {"Project-CODE:", "REPOSITORY:"};
  EXPECT_EQ(VcsPlugin(mixed_case).classify_tool(".exe\nproject-code: 1\nrepository: x\n"), VcsTool::Fossil);
}

TEST_F(VcsPluginTest, DetectConfidence) {
  struct Row {
    std::string text;
    bool claimed;
    float confidence;  // read only when claimed
  };
  const std::vector<Row> rows = {
      {kGitStatus, true, 0.99f},
      {kGitLog, true, 0.95f},
      {"svn info\nPath: .\nURL: https://svn.example.com/repo\n", true, 0.99f},
      {"On branch main\n", true, 0.99f},
      {"On branch main we agreed to rebase\n", false, 0.0f},
      {"", false, 0.0f},
      {"$ git log\n", false, 0.0f},
      {"\tgit checkout -b branch &&\n\techo file2 >file &&\n\ttest_tick &&\n\tgit commit -a -m \"E\" &&\n",
       false, 0.0f},
      // Hg: 0.45, "changeset" 0.10, one whitelist word (" log\n") 0.04.
      {"hg log\nchangeset:   3:abc\n", true, 0.45f + 0.10f + 0.04f},
      {"hg log\nchangeset:   3:abc\ndiff --git a/x b/x\n", true, 0.55f},
      // "status" raises the base; the whitelist part stops at 0.20.
      {"svn status\n", true, 0.65f + 0.04f},
      {"p4 x\n opened changes describe diff submit sync edit add \n", true, 0.45f + 0.20f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const auto [claimed, confidence, note] = detect(r.text);
    EXPECT_EQ(claimed, r.claimed);
    if (r.claimed) {
      EXPECT_FLOAT_EQ(confidence, r.confidence);
    }
  }
}

TEST_F(VcsPluginTest, DetectUnderCompactMode) {
  const Detection d = detect("anything at all\n", CompactMode{true, 2});
  EXPECT_TRUE(d.claims);
  EXPECT_FLOAT_EQ(d.confidence, 1.0f);
  EXPECT_FALSE(detect("anything at all\n", CompactMode{true, 7}).claims);  // reads as profile 0
  EXPECT_FALSE(detect("anything at all\n", CompactMode{false, 2}).claims);
  // The dispatcher's detect asks for no compact mode.
  Slice slice;
  slice.text = CowStr(std::string("anything at all\n"));
  EXPECT_FALSE(static_cast<const Plugin&>(plugin).detect(slice).claims);
}

TEST_F(VcsPluginTest, LosslessBranches) {
  struct Row {
    std::string text;
    std::string expected;
    std::string tool;
  };
  const std::vector<Row> rows = {
      {kGitStatus, kGitStatus, "git"},
      {kGitLog, kGitLog, "git"},
      {kGitShow, kGitShow, "git"},
      {"git log\ncommit 1a2b3c4d\r", "git log\ncommit 1a2b3c4d\r",
       "git"},  // a final lone carriage return stays
      {"git log\r\ncommit 1a2b3c4d\r\n", "git log\r\ncommit 1a2b3c4d\r\n", "git"},
      {"\n\ngit diff\ndiff --git a/x b/x\n", "\n\ngit diff\ndiff --git a/x b/x\n", "git"},
      {"hg log\nchangeset:   3:abc\n", "hg log\nchangeset:   3:abc\n", "hg"},
      {"svn info\nPath: .\n", "svn info\nPath: .\n", "svn"},
      {"p4 describe 12\nChange 12 by bob\nAffected files ...\n",
       "p4 describe 12\nChange 12 by bob\nAffected files ...\n", "p4"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const Out out = run(r.text);
    EXPECT_EQ(out.text, r.expected);
    EXPECT_EQ(out.metadata, (Metadata{{"tool", r.tool}, {"mode", "lossless"}}));
  }
}

// Git output pasted without its command is claimed by the shape of its lines, strongly enough
// to beat the path plugin, and comes back as it was: no "$VCS" header, no rewritten lines.
TEST_F(VcsPluginTest, GitOutputWithoutItsCommand) {
  const std::vector<std::string> texts = {
      "commit 3f2a9c1d5e7b8a9c0d1e2f3a4b5c6d7e8f9a0b1c\nAuthor: Ada <ada@example.com>\n"
      "Date:   Mon Jan 1 10:00:00 2024 +0000\n\n    Fix the parser\n",
      // The header lines a repeated author line split off from their commit line.
      "Date:   Mon Jan 1 10:00:00 2024 +0000\n",
      "On branch wip\nChanges not staged for commit:\n\tmodified:   src/a.c\n",
      "Untracked files:\n  (use \"git add <file>...\" to include in what will be committed)\n\tnotes.txt\n",
      "## wip\nM  README.md\n D examples/plain_text.txt\n?? notes.txt\n",
      "c854ff7e (Ada Lovelace 2024-01-31 10:00:00 +0000  1) //   two  spaces\n"
      "^1a2b3c4 src/a.c (Bob 2024-02-01 11:00:00 -0500 12)     indented();\n",
      " src/module.cpp          |  1 +\n examples/plain_text.txt | 15 ---------------\n"
      " 2 files changed, 1 insertion(+), 15 deletions(-)\n",
      "$ git log\ncommit 1a2b3c4d5e\nAuthor: Ada <ada@example.com>\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto [claimed, confidence, note] = detect(text);
    EXPECT_TRUE(claimed);
    EXPECT_GE(confidence, 0.95f);
    const Out out = run(text);
    EXPECT_EQ(out.text, text);
    EXPECT_EQ(out.metadata, (Metadata{{"tool", "git"}, {"mode", "lossless"}}));
    // What detection noted of the slice stands for the reading compress makes without it, in
    // either mode (the compact branch is chosen from it too).
    ASSERT_NE(note, nullptr);
    for (const CompactMode mode : {CompactMode{}, CompactMode{true, 0}}) {
      const Out noted = run_with(plugin, text, mode, note.get());
      const Out alone = run_with(plugin, text, mode);
      EXPECT_EQ(noted.text, alone.text);
      EXPECT_EQ(noted.metadata, alone.metadata);
    }
  }
}

// A blame's commit heads and a log's author lines that stand often enough are written once, as
// references; the text reads back exactly, and a head met once stays as it is.
TEST_F(VcsPluginTest, RepeatedHistoryHeadsBecomeReferences) {
  std::string blame;
  for (int i = 1; i <= 6; ++i) {
    blame += "c854ff7e (Ada Lovelace 2024-01-31 10:00:00 +0000  " + std::to_string(i) + ") line " +
             std::to_string(i) + "\n";
  }
  blame += "^1a2b3c4 src/a.c (Bob Builder 2024-02-01 11:00:00 -0500 12)     indented();\n";
  std::string log;
  for (int i = 0; i < 5; ++i) {
    log += "commit 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0" + std::to_string(i) +
           "\nAuthor: Ada Lovelace <ada.lovelace@analytical-engines.example.org>\n"
           "Date:   Mon Jan 1 10:00:00 2024 +0000\n\n    change " + std::to_string(i) + "\n\n";
  }
  // Two entries are the fewest whose long author line pays for its entry.
  const std::string two_entries = log.substr(0, log.find("commit ", 1)) + log.substr(0, log.find("commit ", 1));
  struct Row {
    std::string text, gone, kept;
  };
  const std::vector<Row> rows = {
      {blame, "c854ff7e (Ada Lovelace 2024-01-31 10:00:00 +0000", "^1a2b3c4 src/a.c (Bob Builder"},
      {"$ git log\n" + log, "Author: Ada Lovelace", "Date:   Mon Jan 1 10:00:00 2024 +0000"},
      {two_entries, "Author: Ada Lovelace", "Date:   Mon Jan 1 10:00:00 2024 +0000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const Out out = run(row.text);
    EXPECT_EQ(out.text.find(row.gone), std::string::npos) << out.text;
    EXPECT_NE(out.text.find(row.kept), std::string::npos) << out.text;
    EXPECT_EQ(plugin.decompress(manager->snapshot().resolve_recursive(out.text), manager->snapshot()), row.text);
  }
}

TEST_F(VcsPluginTest, GenericBranch) {
  struct Row {
    std::string text, expected;
  };
  const std::vector<Row> rows = {
      {"hg frobnicate\nsomething happened\n", "$VCS hg\nhg frobnicate\nsomething happened\n"},
      // Blank-line runs keep one line; the output always ends with one line feed.
      {"hg frobnicate\ntext\n\n\n\nother", "$VCS hg\nhg frobnicate\ntext\n\nother\n"},
      // Every carriage return at a line end goes.
      {"hg frobnicate\ntext\r\r\nmore\r\r", "$VCS hg\nhg frobnicate\ntext\nmore\n"},
      // Indentation shortened outside Python diffs; diff lines keep their paths.
      {"cvs frobnicate\n     indented\n+        added/path/x.c\n",
       "$VCS cvs\ncvs frobnicate\n  indented\n+  added/path/x.c\n"},
      {"cvs frobnicate\n+++ b/tool.py\n+        deep\n",
       "$VCS cvs\ncvs frobnicate\n+++ b/tool.py\n+        deep\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const Out out = run(r.text);
    EXPECT_EQ(out.text, r.expected);
    EXPECT_EQ(out.metadata, (Metadata{{"tool", r.text.substr(0, r.text.find(' '))}}));
  }

  // An empty slice: no tool, no header, one empty token, empty metadata.
  const Out empty = run("");
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(empty.metadata.empty());
}

// Results of the same tool and branch start from one shared map; an entry one holder adds (as
// the dispatcher marks a redacted slice) stays in its own result.
TEST_F(VcsPluginTest, MetadataWrittenByOneHolderStaysInItsResult) {
  struct Row {
    std::string text;
    Metadata expected;
  };
  const std::vector<Row> rows = {
      {kGitLog, {{"tool", "git"}, {"mode", "lossless"}}},
      {"hg frobnicate\nsomething happened\n", {{"tool", "hg"}}},
      {"", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    Slice slice;
    slice.text = CowStr(r.text);
    const CompressContext context{engine, dedup, arena};
    CompressResult first = plugin.compress(slice, context);
    (*first.metadata)["privacy.redacted"] = "true";
    first.metadata->erase("tool");
    const CompressResult second = plugin.compress(slice, context);
    ASSERT_TRUE(second.metadata.has_value());
    EXPECT_EQ(*second.metadata, r.expected);
    Metadata changed = r.expected;
    changed.erase("tool");
    changed["privacy.redacted"] = "true";
    EXPECT_EQ(*first.metadata, changed);
    EXPECT_EQ(run(r.text).metadata, r.expected);
  }
}

TEST_F(VcsPluginTest, GenericBranchPathsAndSettings) {
  const std::string path = "src/storage/engine.c";
  const std::string text = "hg frobnicate\nwrote " + path + "\n\n\n\nend\n";
  const Out out = run(text);
  EXPECT_EQ(out.text,
            "$VCS hg\nhg frobnicate\nwrote " + to_readable_path_token(*manager, path) + "\n\nend\n");

  VcsSettings s = VcsSettings::defaults();
  s.max_blank_lines = 0;
  s.dictionaryize_paths = false;
  EXPECT_EQ(run_with(VcsPlugin(s), text).text, "$VCS hg\nhg frobnicate\nwrote " + path + "\nend\n");
  s.collapse_blank_lines = false;
  EXPECT_EQ(run_with(VcsPlugin(s), text).text, "$VCS hg\nhg frobnicate\nwrote " + path + "\n\n\n\nend\n");
  s.compact_leading_ws = false;
  EXPECT_EQ(run_with(VcsPlugin(s), "hg frobnicate\n     x\n").text, "$VCS hg\nhg frobnicate\n     x\n");
}

TEST_F(VcsPluginTest, BranchSelection) {
  using vcs_plugin::select_branch;
  struct Row {
    std::string text;
    std::uint8_t profile;
    VcsBranch branch;
  };
  const std::vector<Row> rows = {
      {kGitStatus, 0, VcsBranch::Status},
      {"git diff\ndiff --git a/x b/x\n@@ -1 +1 @@\n", 0, VcsBranch::Diff},
      {kGitLog, 0, VcsBranch::Log},
      // git show holds a diff but is never the diff branch by probe.
      {kGitShow, 0, VcsBranch::Log},
      {kGitShow, 3, VcsBranch::Log},
      {"hg frobnicate\nsomething\n", 0, VcsBranch::Generic},
      // The profile decides where no probe does; a stored value above 4 reads as 0.
      {"hg frobnicate\nsomething\n", 1, VcsBranch::Status},
      {"hg frobnicate\nsomething\n", 2, VcsBranch::Log},
      {"hg frobnicate\nsomething\n", 3, VcsBranch::Diff},
      {"hg frobnicate\nsomething\n", 4, VcsBranch::Other},
      {"hg frobnicate\nsomething\n", 7, VcsBranch::Generic},
      {"hg log\nchangeset:   1:abc\n", 1, VcsBranch::Status},  // the status preference comes first
      {"p4 describe 12\nChange 12 by bob\naffected files ...\n", 0, VcsBranch::Diff},
      {"svn blame x.c\n    12 bob int x;\n", 0, VcsBranch::Other},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text + " profile " + std::to_string(r.profile));
    EXPECT_EQ(select_branch(r.text, plugin.classify_tool(r.text), CompactMode{false, r.profile}), r.branch);
  }
  // Without a tool every preference is ignored.
  EXPECT_EQ(select_branch("something\n", std::nullopt, CompactMode{false, 1}), VcsBranch::Generic);
  EXPECT_TRUE(run("").metadata.empty());
}

TEST_F(VcsPluginTest, ProfileSteersTheCompactBranch) {
  // A git log under the diff preference takes the diff branch, which in compact mode is the
  // compact diff body; the echoed command stays in front.
  const Out out = run(kGitLog, CompactMode{true, 3});
  EXPECT_TRUE(out.text.starts_with("git log -2\n")) << out.text;
  EXPECT_EQ(out.metadata.at("mode"), "ai-compact-diff");
  EXPECT_EQ(out.metadata.at("tool"), "git");
}

// The compact mode travels with each call's context, not with the thread: calls on several
// threads at once, every other one asking for it, each get the form the same call gives alone.
TEST(VcsPluginThreads, CompactModeTravelsWithTheCall) {
  const VcsPlugin plugin(VcsSettings::defaults());
  const auto form = [&](CompactMode mode) {
    Slice slice;
    slice.text = CowStr(kGitLog);
    Arena arena;
    DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    const CompressResult r = plugin.compress(slice, {engine, dedup, arena, nullptr, nullptr, mode});
    std::string out;
    for (const Token& t : r.tokens) out += t.text.to_string();
    if (r.metadata && r.metadata->count("mode")) out += "\n[" + r.metadata->at("mode") + "]";
    return out;
  };
  const CompactMode on{true, 3};
  const std::string alone_off = form({});
  const std::string alone_on = form(on);
  ASSERT_NE(alone_off, alone_on);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const bool compact = (t + i) % 2 == 0;
        if (form(compact ? on : CompactMode{}) != (compact ? alone_on : alone_off)) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
