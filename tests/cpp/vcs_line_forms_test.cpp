// The command header, the final line feed and the per-line steps of the version-control
// plugin's line form.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/vcs/line_forms.hpp"
#include "plugins/vcs/vcs_plugin.hpp"

using namespace vantrel;
using namespace vantrel::plugins;
using namespace vantrel::plugins::vcs_plugin;

TEST(VcsLineForms, FirstExplicitCommandLine) {
  struct Row {
    std::string text;
    std::optional<std::string> line;
  };
  const std::vector<Row> rows = {
      {"\n \t git status  \r\r\nOn branch main\n", "git status  "},  // trailing blanks stay
      {"On branch main\n", std::nullopt},
      {"$ git log\n", std::nullopt},
      {"", std::nullopt},
      {"\n  \n", std::nullopt},
      {"/usr/bin/HG.exe log\n", "/usr/bin/HG.exe log"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const auto got = first_explicit_command_line(r.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, r.line);
  }
}

TEST(VcsLineForms, CommandLineComparisons) {
  struct Row {
    std::string a, b;
    bool equivalent, share_verb;
  };
  const std::vector<Row> rows = {
      {"git log -3", "GIT   Log\t-3", true, true},
      {"git log -3", "git log --oneline", false, true},
      {"git log", "hg log", false, false},
      {"git", "git", true, true},
      {"git", "git log", false, false},  // one word shares its verb only with one word
      {"", "", true, false},
      {"", "git", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.a + " | " + r.b);
    EXPECT_EQ(command_lines_equivalent(r.a, r.b), r.equivalent);
    EXPECT_EQ(command_lines_share_verb(r.a, r.b), r.share_verb);
  }
}

TEST(VcsLineForms, EnsureExplicitCommandHeader) {
  struct Row {
    std::string input, output, expected;
  };
  const std::string log = "git log -3\ncommit 1a2b3c4d\n";
  const std::vector<Row> rows = {
      {log, "GIT  LOG   -3\nx\n", "GIT  LOG   -3\nx\n"},                  // equivalent
      {log, "git log --oneline\nx\n", "git log --oneline\nx\n"},          // same verb
      {log, "commit 1a2b3c4d\n", "git log -3\ncommit 1a2b3c4d\n"},        // put in front
      {log, "\r\n\n  commit 1a2b3c4d", "git log -3\n  commit 1a2b3c4d"},  // leading line ends go
      {log, "\n \n\t\n", "git log -3"},                                   // blank output: the command alone
      {log, "", "git log -3"},
      {"echo hi\ncommit 1\n", "anything", "anything"},  // no version-control command
      {log, log, log},                                  // the lossless road
  };
  // The lossless road hands the text in as its own output and skips the step: the text's own
  // command line is always the header the step would want.
  for (const std::string text : {"\n \n\tgit log -3\r\r\ncommit 1\n", "\xEF\xBB\xBFgit  status\nOn branch x",
                                 "  hg log\r\n", "git"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ensure_explicit_command_header(text, text), text);
    EXPECT_EQ(align_trailing_newline_with_raw(text, text), text);
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(r.output);
    EXPECT_EQ(ensure_explicit_command_header(r.input, r.output), r.expected);
  }
}

TEST(VcsLineForms, AlignTrailingNewline) {
  struct Row {
    std::string input, output, expected;
  };
  const std::vector<Row> rows = {
      {"a\n", "b", "b\n"},   {"a\n", "b\n\n", "b\n\n"},                         // several line feeds stay
      {"a", "b\r\n", "b"},   {"a", "b\r\n\n", "b"},     {"a", "b\r\r", "b\r"},  // one carriage return only
      {"a", "", ""},         {"", "b\n", "b"},          {"a\r\n", "b", "b\n"},
      {"a\r", "b\r", "b\r"}, {"a\r", "b\r\n", "b\r"},  // the input's own one stays
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input + " | " + r.output);
    EXPECT_EQ(align_trailing_newline_with_raw(r.input, r.output), r.expected);
  }
}

TEST(VcsLineForms, WhiteSpaceContext) {
  struct Step {
    std::string line;
    bool python, diff_seen;
  };
  // One context carried through the lines, as over one text.
  const std::vector<Step> steps = {
      {"plain text", false, false},
      {"++", false, false},  // too short to count
      {"+++ b/src/app.py", true, true},
      {"+        deep = 1", true, true},
      {"+++ b/README.md", false, true},
      {"diff --git \"a/x/Y.PYI\" \"b/x/Y.PYI\"", true, true},  // quoted, case ignored
      {"+++ /dev/null", true, true},                           // unchanged
      {"+++ b/b/a/a/tool.py", true, true},                     // repeated prefixes go
      {"diff --git a/x.py", true, true},                       // no second path: unchanged
      {"diff --git a/x.py b/docs/x.md", false, true},
      {"  Index: other", false, true},
  };
  WsContext context;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.line);
    update_ws_context_from_line(s.line, context);
    EXPECT_EQ(context.python, s.python);
    EXPECT_EQ(context.diff_seen, s.diff_seen);
  }
  WsContext fresh;
  update_ws_context_from_line("Index: a.c", fresh);
  EXPECT_TRUE(fresh.diff_seen);
  WsContext minus;
  update_ws_context_from_line("--- a/x", minus);
  EXPECT_TRUE(minus.diff_seen);
}

TEST(VcsLineForms, CompactLeadingWhiteSpace) {
  struct Row {
    std::string line;
    bool python;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"+        x = 1", true, "+        x = 1"},  // Python guard
      {"     two  spaces", true, "     two  spaces"},
      {"   a1b2c3d..e4f5a6b  main -> main", false, "a1b2c3d..e4f5a6b  main -> main"},
      {"+++ b/x", false, "+++ b/x"},
      {"@@ -1,2 +1,2 @@", false, "@@ -1,2 +1,2 @@"},
      {"diff --git a/x b/x", false, "diff --git a/x b/x"},
      {"+        x", false, "+  x"},    // eight: a quarter
      {"-      x", false, "-   x"},     // six: a half
      {"+   code", false, "+   code"},  // odd count
      {" "
       "    ctx",
       false, "  ctx"},                   // a context line of a space and four spaces
      {"    plain", false, "    plain"},  // the first space is the marker, three follow
      {"     plain", false, "  plain"},
      {"   plain", false, "  plain"},
      {"  plain", false, "  plain"},
      {"+x", false, "+x"},
      {"+", false, "+"},
      {"\tx", false, "\tx"},  // one byte of indentation
      {"\t\tx", false, " x"},
      {"\xC2\xA0x", false, " x"},  // a no-break space is two bytes
      {"plain", false, "plain"},
      {"", false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("\"" + r.line + "\"");
    EXPECT_EQ(compact_leading_ws_with_language_guard(r.line, r.python), r.expected);
  }
}

TEST(VcsLineForms, RewriteLineWithPaths) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  const DictionaryEngine unbound;
  const std::string path = "src/plugins/vcs/app.c";
  const std::string token = to_readable_path_token(*manager, path);
  ASSERT_NE(token, path);
  const std::string lib = to_readable_path_token(*manager, "lib/storage/index.c");

  struct Row {
    std::string line, expected;
  };
  const std::vector<Row> rows = {
      {"\tmodified:   " + path, "\tmodified:   " + token},
      {" M " + path, " M " + token},
      {"... //depot/main/src/app.c#3 - edit",
       "... " + to_readable_path_token(*manager, "//depot/main/src/app.c") + "#3 - edit"},
      {"+ see " + path, "+ see " + path},  // added and removed diff lines keep their paths
      {"-\t" + path, "-\t" + path},
      {"+++ b/" + path, "+++ " + to_readable_path_token(*manager, "b/" + path)},
      {"docs https://example.com/a/b/c.html and " + path, "docs https://example.com/a/b/c.html and " + token},
      {"moved " + path + " to lib/storage/index.c", "moved " + token + " to " + lib},
      {"nothing to see", "nothing to see"},
      {"notes.txt", "notes.txt"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(VcsPlugin::rewrite_line_with_paths(true, r.line, engine), r.expected);
    EXPECT_EQ(VcsPlugin::rewrite_line_with_paths(false, r.line, engine), r.line);
    EXPECT_EQ(VcsPlugin::rewrite_line_with_paths(true, r.line, unbound), r.line);
  }
}
