// The path tree rewriter: which texts qualify, the trie with its merged directory chains, the
// three drawing styles, and paths far deeper than the call stack would allow a recursion.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/tree_restructure/tree_restructure.hpp"

using namespace vantrel;

namespace {

// Builds the configuration most cases share. The pattern's one capture group is the path:
// components joined by "/" or "\\", with an optional extension at the end. Only the drawing style
// varies here; later cases change the limits and switches by name (min_entries, min_common_depth,
// collapse).
TreeRestructureConfig git_like(RenderStyle style = RenderStyle::Unicode) {
  return TreeRestructureConfig{
      R"(([a-zA-Z0-9_./\\-]+[/\\][a-zA-Z0-9_./\\-]+(?:\.[a-zA-Z0-9]+)?))", 4, 1, true, true, style};
}

// Four status lines under one top directory "src": two under src/core, one under src/util/io and
// one directly under src. Because util holds only io, the drawn tree shows the chain merged as
// "util/io".
const std::string kStatus = "M src/core/a.rs\nM src/core/b.rs\nA src/util/io/c.rs\n?? src/main.rs\n";

// Keeps only warning-level messages, so the bad-pattern test can count how many calls warned.
// Spans and other levels are dropped.
struct RecordingSink final : obs::Sink {
  std::vector<std::string> warnings;
  void span_enter(std::string_view) override {}
  void span_exit(std::string_view) override {}
  void log(obs::Level level, std::string_view, std::string_view message) override {
    if (level == obs::Level::Warn) warnings.emplace_back(message);
  }
};

TEST(TreeRestructure, DrawsSharedDirectoriesOnceInEachStyle) {
  struct Case {
    RenderStyle style;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {RenderStyle::Unicode,
       "\u2514\u2500 src\n"
       "   \u251c\u2500 core\n"
       "   \u2502  \u251c\u2500 M a.rs\n"
       "   \u2502  \u2514\u2500 M b.rs\n"
       "   \u251c\u2500 util/io\n"
       "   \u2502  \u2514\u2500 A c.rs\n"
       "   \u2514\u2500 ?? main.rs\n"},
      {RenderStyle::Ascii,
       "`- src\n   |- core\n   |  |- M a.rs\n   |  `- M b.rs\n   |- util/io\n   |  `- A c.rs\n   `- ?? "
       "main.rs\n"},
      {RenderStyle::Indent,
       "  src\n    core\n      M a.rs\n      M b.rs\n    util/io\n      A c.rs\n    ?? main.rs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    EXPECT_EQ(restructure_as_tree(kStatus, git_like(c.style)), c.expected);
  }
  // Backslash paths build the same tree; merged names always use "/"; CRLF lines read alike.
  std::string windows = kStatus;
  // Turns every separator into a backslash, the path, "src" and "util/io" included. The tree must
  // still come out drawn with "/".
  for (char& ch : windows) {
    if (ch == '/') ch = '\\';
  }
  EXPECT_EQ(restructure_as_tree(windows, git_like()), cases[0].expected);
  EXPECT_EQ(restructure_as_tree("M src/core/a.rs\r\nM src/core/b.rs\r\nA src/util/io/c.rs\r\n?? src/main.rs",
                                git_like()),
            cases[0].expected);
}

// Each case ends one of three ways: the whole text becomes a tree, it comes back unchanged, or,
// with no limits and no path, it becomes empty.
TEST(TreeRestructure, AllOrNothing) {
  struct Case {
    const char* name;
    std::string text;
    TreeRestructureConfig config;
    std::string expected;
  };
  // With both limits at zero, even text with no path at all is rewritten: lines without a path are
  // dropped, so the result is "".
  TreeRestructureConfig loose = git_like();
  loose.min_entries = 0;
  loose.min_common_depth = 0;
  TreeRestructureConfig single = git_like();
  // One entry is enough, so a single path line is drawn as a tree.
  single.min_entries = 1;
  TreeRestructureConfig no_group = git_like();
  // This pattern has no capture group, so no line yields a path and the text is returned as
  // written.
  no_group.path_pattern = R"([a-z]+/[a-z.]+)";
  const std::string three = "M src/a.rs\nM src/b.rs\nM src/c.rs\n";
  const std::string two_tops = "M src/a.rs\nM src/b.rs\nM lib/c.rs\nM lib/d.rs\n";
  // Sorting puts directories before files, and within each group compares raw bytes. "B" (0x42)
  // therefore sorts before "a" (0x61), and "A.rs" before "b.rs".
  const std::vector<Case> cases = {
      {"three lines are too few", three, git_like(), three},
      {"four lines under two top directories", two_tops, git_like(), two_tops},
      {"no path at all, no limits", "On branch main\nnothing here\n", loose, ""},
      {"headings and blanks go", "header\n\nM src/a.rs\nM src/b.rs\n-- x --\nM src/c.rs\nM src/d.rs\n",
       git_like(),
       "\u2514\u2500 src\n   \u251c\u2500 M a.rs\n   \u251c\u2500 M b.rs\n   \u251c\u2500 M c.rs\n   "
       "\u2514\u2500 M d.rs\n"},
      {"a later line replaces the texts of the same path",
       "A src/a.rs\nM src/b.rs x\nM src/c.rs\nD src/a.rs (gone)\n", git_like(),
       "\u2514\u2500 src\n   \u251c\u2500 D a.rs (gone)\n   \u251c\u2500 M b.rs x\n   \u2514\u2500 M c.rs\n"},
      {"a leaf that is also a directory is never merged", "M src/a\nA src/a/b.rs\n", loose,
       "\u2514\u2500 src\n   \u2514\u2500 M a\n      \u2514\u2500 A b.rs\n"},
      {"a chain stops merging above its leaf", "x/y/z.rs\n", single,
       "\u2514\u2500 x/y\n   \u2514\u2500 z.rs\n"},
      {"directories first, then key bytes", "z/b.rs\nz/B/c.rs\nz/a/d.rs\nz/A.rs\n", git_like(),
       "\u2514\u2500 z\n   \u251c\u2500 B\n   \u2502  \u2514\u2500 c.rs\n   \u251c\u2500 a\n   \u2502  "
       "\u2514\u2500 d.rs\n"
       "   \u251c\u2500 A.rs\n   \u2514\u2500 b.rs\n"},
      {"a pattern without a group matches nothing", two_tops, no_group, two_tops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restructure_as_tree(c.text, c.config), c.expected);
  }
}

// An invalid pattern is replaced by kDefaultTreePathPattern, and a warning is logged.
TEST(TreeRestructure, BadPatternFallsBackWithAWarning) {
  TreeRestructureConfig bad = git_like();
  bad.path_pattern = "([a-z";
  TreeRestructureConfig fallback = git_like();
  fallback.path_pattern = std::string(kDefaultTreePathPattern);
  // The default pattern wants an extension, so the Makefile line drops out of the tree.
  const std::string text = "M src/a.rs\nM src/b.rs\nM src/c.rs\nM src/d.rs\nM src/Makefile\n";
  RecordingSink sink;
  // The sink lives on this test's stack, so it is uninstalled before the test returns.
  obs::install_sink(&sink);
  const std::string got = restructure_as_tree(text, bad);
  // The second call goes through the cached pattern and must give the same text and warn again.
  const std::string again = restructure_as_tree(text, bad);
  obs::install_sink(nullptr);
  EXPECT_EQ(got, restructure_as_tree(text, fallback));
  EXPECT_EQ(got.find("Makefile"), std::string::npos);
  EXPECT_NE(restructure_as_tree(text, git_like()).find("Makefile"), std::string::npos);
  EXPECT_EQ(again, got);
  // Every call that meets the bad pattern says so, the cached one too.
  ASSERT_EQ(sink.warnings.size(), 2u);
  // The first warning's message is compared byte for byte.
  EXPECT_EQ(
      sink.warnings[0],
      "restructure_as_tree: path_pattern \u7f16\u8bd1\u5931\u8d25\uff0c\u56de\u9000\u9ed8\u8ba4\u8def\u5f84"
      "\u5339\u914d\u6b63\u5219");
  // A good pattern after a bad one is compiled afresh.
  EXPECT_TRUE(restructure_as_tree(kStatus, git_like()).starts_with("\u2514\u2500 src\n"));
}

// Paths a hundred thousand components deep must build, merge, draw and free the tree without
// recursion.
TEST(TreeRestructure, DeepPathsUseNoCallStack) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "a/";
  // A line of a hundred thousand components, merged into one name.
  TreeRestructureConfig single = git_like();
  single.min_entries = 1;
  const std::string one = restructure_as_tree(deep + "z.rs\n", single);
  // "deep" ends in "a/", so the merged name is deep without its last slash. The leaf z.rs stays a
  // separate child.
  EXPECT_EQ(one, "\u2514\u2500 " + deep.substr(0, deep.size() - 1) + "\n   \u2514\u2500 z.rs\n");
  // Too few lines: the deep line comes back as it was.
  EXPECT_EQ(restructure_as_tree(deep, git_like()), deep);
  // Without merging every level is drawn (and the tree freed) without recursion.
  TreeRestructureConfig plain = single;
  plain.collapse = false;
  plain.style = RenderStyle::Indent;
  std::string mid;
  for (int i = 0; i < 3000; ++i) mid += "d/";
  const std::string drawn = restructure_as_tree(mid + "f.rs", plain);
  std::size_t lines = 0;
  for (char c : drawn) lines += c == '\n';
  // 3000 "d" directories plus the leaf give 3001 lines. In Indent style level k is indented 2k
  // spaces, so the leaf at level 3001 has 6002.
  EXPECT_EQ(lines, 3001u);
  EXPECT_TRUE(drawn.ends_with(std::string(2 * 3001, ' ') + "f.rs\n"));
}

}  // namespace
