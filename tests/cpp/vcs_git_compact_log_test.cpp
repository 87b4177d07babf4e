// Git log, shortlog, reflog, show and blame compaction, on the shapes git prints.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/git/git_output_parser.hpp"
#include "plugins/vcs/git/vcs_git_compact.hpp"

using namespace vantrel::plugins::vcs_git;

namespace {

// One table row: the name is printed by SCOPED_TRACE when the row fails, the input is raw terminal
// text whose first line is the echoed command, and the expected text is compared byte for byte, so
// trailing newlines matter.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Feeds each row's input to f and compares the result with the row's expected text; EXPECT_EQ
// rather than ASSERT_EQ lets every row run, and each failure carries its row name from the scoped
// trace.
template <typename F>
void run_cases(const std::vector<Case>& cases, F&& f) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f(c.input), c.expected);
  }
}

// A default-format log holding every element the log compactor rewrites: a decoration with a
// remote and a tag, a Merge line, a two-line message, a stat block and a patch. ParserTable checks
// the whole result; EnhancedEntry checks only the start of it.
const std::string kFullLog =
    "git log\n"
    "commit 0123456789abcdef0123456789abcdef01234567 (HEAD -> main, origin/main, tag: v1.0)\n"
    "Merge: 1a2b3c4 5d6e7f8\n"
    "Author: Jane Doe <jane@example.com>\n"
    "Date:   Tue Mar 5 14:22:01 2024 +0100\n"
    "\n"
    "    Fix the parser\n"
    "    and the tests\n"
    "\n"
    "commit fedcba9876543210fedcba9876543210fedcba98\n"
    "Author: Bob <bob@example.com>\n"
    "Date:   Mon Mar 4 09:00:00 2024 +0000\n"
    "\n"
    "    Initial commit\n"
    "\n"
    " src/a.c | 3 ++-\n"
    " 1 file changed, 2 insertions(+), 1 deletion(-)\n"
    "\n"
    "diff --git a/src/a.c b/src/a.c\n"
    "--- a/src/a.c\n"
    "+++ b/src/a.c\n"
    "@@ -1 +1 @@\n"
    "-old\n"
    "+new\n";

TEST(GitLogCompact, ParserTable) {
  run_cases(
      {
          {"default format with decoration, merge parents, stat and patch", kFullLog,
           "git log\n"
           "0123456789 @jane 2024-03-05 14:22:01 [HEAD -> main, o/main, t:v1.0] merge=1a2b3c4+5d6e7f8 Fix "
           "the parser "
           "and the tests\n"
           "src/a.c | 3 ++-\n"
           "1 file, 2 ins, 1 del\n"
           "fedcba9876 @bob 2024-03-04 09:00:00 Initial commit"},
          {"oneline", "git log --oneline\n1a2b3c4 (HEAD -> main) Fix parser\n5d6e7f8 Initial commit\n",
           "git log --oneline\n1a2b3c4 (HEAD -> main) Fix parser\n5d6e7f8 Initial commit"},
          {"hex tokens are commits even without --oneline; short tokens are not",
           "git log --format=x\n1a2b3c4 Fix parser\nabc12 too short\n",
           "git log --format=x\n1a2b3c4 Fix parser"},
          {"a commit with nothing else prints the prefix alone", "git log\ncommit 0123456789abcdef\n",
           "git log\n0123456789"},
          {"one graph column is dropped, a second one stays",
           "git log --graph\n* commit 0123456789abcdef\n| Author: A <a@x.org>\n| | Fix\n",
           "git log --graph\n0123456789 @a | Fix"},
          {"shortlog",
           "git shortlog\nJane Doe (3):\n      Fix a\n      Fix b\n      Fix c\n\nBob (1):\n      Init\nAnn "
           "(2):\n",
           "git shortlog\nJane Doe(3): Fix a | Fix b | Fix c\nBob(1): Init\nAnn(2):"},
          {"shortlog lines before a header and a count holding a letter",
           "git shortlog -s\nstray line\nBob (1a):\nJane (1):\n  x\n",
           "git shortlog -s\nstray line\nBob (1a):\nJane(1): x"},
          {"reflog lines: a hex first word is read as a oneline commit, others are rewritten",
           "git reflog\n1a2b3c4 HEAD@{0}: checkout: moving from main to dev\n"
           "xyzxyz1 HEAD@{1}: checkout: moving from dev to main\nHEAD@{2}: checkout: moving from a to b\n",
           "git reflog\n1a2b3c4 HEAD@{0}: checkout: moving from main to dev\nxyzxyz1 HEAD@{1}: co:dev->main\n"
           "HEAD@{2}: co:a->b"},
          {"git log -g keeps its Reflog: lines as they stand",
           "git log -g\ncommit 0123456789abcdef\nReflog: HEAD@{0} (Jane <j@x.org>)\nReflog message: "
           "checkout: moving "
           "from a to b\n",
           "git log -g\nReflog: HEAD@{0} (Jane <j@x.org>)\n0123456789 Reflog message: checkout: moving from "
           "a to b"},
          {"patch lines only: nothing", "diff --git a/x b/x\n+a\n-b\n", ""},
      },
      [](const std::string& in) {
        // The parse result is checked first. The patch-only row gives nothing to parse, and the
        // lambda then returns an empty string instead of calling process_parser.
        const auto doc = GitLogParser{}.parse(in);
        return doc ? process_parser(GitLogParser{}, in) : std::string();
      });
}

// Each balanced "( ... )" group becomes its own "[ ... ]" with the same shortening as in the log,
// while a ")" ahead of the first "(", an unclosed "(" or empty text give an empty string. The last
// check shows that a commit line with a broken decoration still compacts, keeping its hash and
// author.
TEST(GitLogCompact, DecorationNeedsAnOpeningBeforeTheClosing) {
  // Fault fixed: a ")" before the first "(" used to give a negative length.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(HEAD -> main, origin/dev, tag: v2)", "[HEAD -> main, o/dev, t:v2]"},
      {"x) y (z", ""},
      {") (", ""},
      {"(HEAD -> main", ""},
      {"", ""},
      {"(a) (b)", "[a] [b]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(compact_decoration(in), out) << in;
  EXPECT_EQ(compact_git_log_for_ai("git log\ncommit 0123456789abcdef x) y (z\nAuthor: A <a@x.org>\n"),
            "git log\n0123456789 @a");
}

// Only "checkout: moving from X to Y" is rewritten, to "co:X->Y", with outer and inner runs of
// spaces dropped. A checkout lacking "to", any other action, and a line with no colon all come
// back unchanged.
TEST(GitLogCompact, ReflogLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HEAD@{1}: checkout: moving from main to feature", "HEAD@{1}: co:main->feature"},
      {"  HEAD@{1}: checkout: moving from  main  to  feature  ", "HEAD@{1}: co:main->feature"},
      {"HEAD@{1}: checkout: moving from main", "HEAD@{1}: checkout: moving from main"},
      {"HEAD@{2}: commit: fix", "HEAD@{2}: commit: fix"},
      {"no colon here", "no colon here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(compact_git_reflog_line(in), out) << in;
}

// Builds a --graph --oneline log of n entries. 1000000 + i followed by "a" gives an
// eight-character hex token such as "1000000a", so every entry reads as a commit hash, and the
// message "commit i" tells the entries apart.
std::string graph_lines(int n) {
  std::string s = "git log --graph --oneline\n";
  for (int i = 0; i < n; ++i) s += fmt::format("* {}a commit {}\n", 1000000 + i, i);
  return s;
}

// Pre-compressors work on raw text before parsing. Here the "* " and "| " markers and the pure
// graph lines are removed, "/" is removed from the kept text, the message-less "* 9f8e7d6" entry
// is dropped, and no trailing newline is left.
TEST(GitLogCompact, GraphAndReflogPreCompressors) {
  EXPECT_EQ(compress_log_graph(
                "git log --graph\n* 1a2b3c4 (origin/main) Merge x/y\n|\\\n| * 5d6e7f8 Add\n|/\n* 9f8e7d6\n"),
            "git log --graph\n1a2b3c4 (originmain) Merge xy\n5d6e7f8 Add");
  // Without --graph on the command line, the text comes back as it was, trailing newline included.
  EXPECT_EQ(compress_log_graph("git log\nplain line\n"), "git log\nplain line\n");
  // A graph holding only a bare hash and a bar also comes back unchanged.
  EXPECT_EQ(compress_log_graph("git log --graph\n* 1a2b3c4\n|\n"), "git log --graph\n* 1a2b3c4\n|\n");
  // Ten entries stay below the threshold. Eleven get a "[GRAPH] 11 commits" header, keep the first
  // ten entries (1000000a through 1000009a), and end with "(1 more commits omitted)", since 11 -
  // 10 = 1.
  const std::string ten = graph_lines(10);
  EXPECT_EQ(compress_log_graph(ten).find("[GRAPH]"), std::string::npos);
  const std::string eleven = compress_log_graph(graph_lines(11));
  EXPECT_TRUE(eleven.starts_with(
      "git log --graph --oneline\n[GRAPH] 11 commits (use --no-graph for details)\n1000000a "));
  EXPECT_TRUE(eleven.ends_with("1000009a commit 9\n... (1 more commits omitted)"));

  std::string reflog = "git reflog\n";
  // Each entry keeps two leading spaces; the doubled braces in the format print one literal brace
  // each, giving "HEAD@{i}".
  for (int i = 0; i < 21; ++i) reflog += fmt::format("  {}f HEAD@{{{}}}: commit: c\n", 1000000 + i, i);
  // rfind finds where the 21st entry starts, so twenty holds the command and exactly 20 entries;
  // at 20 entries the text is returned unchanged.
  std::string twenty = reflog.substr(0, reflog.rfind("  1000020f"));
  EXPECT_EQ(compress_reflog(twenty), twenty);
  // With 21 entries and a trailing non-entry line, the header counts 21, so the noise line is not
  // counted. The first 20 entries are shown and the text ends at entry 19.
  const std::string cut = compress_reflog(reflog + "noise\n");
  EXPECT_TRUE(
      cut.starts_with("git reflog\n[REFLOG] 21 entries (first 20 shown, 1 omitted)\n  1000000f HEAD@{0}"));
  EXPECT_TRUE(cut.ends_with("1000019f HEAD@{19}: commit: c"));
}

TEST(GitLogCompact, EnhancedEntry) {
  // With --oneline the [GRAPH] line survives as a oneline record; the closing line does not.
  const std::string graph = compact_git_log_enhanced(graph_lines(12));
  EXPECT_TRUE(graph.starts_with(
      "git log --graph --oneline\n[GRAPH] 12 commits (use --no-graph for details)\n1000000a commit 0\n"));
  EXPECT_TRUE(graph.ends_with("1000009a commit 9"));
  // Without it the [GRAPH] line goes and the closing line joins the open commit's message.
  std::string full = "git log --graph\n";
  // Each iteration adds a commit line and an author line, so 11 commits make 22 graph entries. Ten
  // are kept, 22 - 10 = 12 are reported as omitted, and that closing text lands on the fifth
  // commit's line.
  for (int i = 0; i < 11; ++i) full += fmt::format("* commit {}abc\n| Author: A <a@x.org>\n", 1000000 + i);
  const std::string joined = compact_git_log_enhanced(full);
  EXPECT_EQ(joined.find("[GRAPH]"), std::string::npos);
  // Each commit and its author line are two graph entries: ten entries are five commits.
  EXPECT_TRUE(joined.ends_with("\n1000004abc @a ... (12 more commits omitted)")) << joined;

  // Reflog: the [REFLOG] line is dropped again by the parser.
  std::string reflog = "git reflog\n";
  // 22 entries without leading spaces. HEAD@{0} through HEAD@{19} are kept, so the result ends at
  // entry 19.
  for (int i = 0; i < 22; ++i) reflog += fmt::format("{}f HEAD@{{{}}}: commit: c\n", 1000000 + i, i);
  const std::string r = compact_git_log_enhanced(reflog);
  EXPECT_EQ(r.find("[REFLOG]"), std::string::npos);
  EXPECT_TRUE(r.starts_with("git reflog\n1000000f HEAD@{0}: commit: c\n"));
  EXPECT_TRUE(r.ends_with("1000019f HEAD@{19}: commit: c"));

  // A blank very first line means no pre-compressor, even with the command right after.
  const std::string blank_first = fmt::format("\n{}", graph_lines(12));
  EXPECT_EQ(compact_git_log_enhanced(blank_first).find("[GRAPH]"), std::string::npos);

  // Comment lines and bare "git tag" lines are filtered after parsing; growth is refused.
  EXPECT_EQ(compact_git_log_enhanced(kFullLog).substr(0, 19), "git log\n0123456789 ");
  // The run of three spaces after the hash is squeezed to one; the output is shorter than the
  // input, so it is kept.
  const std::string tiny = "git log --oneline\n1a2b3c4   x\n";
  EXPECT_EQ(compact_git_log_enhanced(tiny), "git log --oneline\n1a2b3c4 x");
  // Text whose first line is not a git log command comes back byte for byte, trailing newline
  // included.
  EXPECT_EQ(compact_git_log_for_ai("unrelated text\n"), "unrelated text\n");
}

TEST(GitLogCompact, LineFilters) {
  EXPECT_EQ(compact_git_rebase_todo_for_ai("pick 1 a\n# comment\n\n  # x\nfixup 2 b"),
            "pick 1 a\n\nfixup 2 b\n");
  EXPECT_EQ(compact_git_rebase_todo_for_ai("# only\n"), "# only\n");
  // The tag filter drops lines that read "git tag" after trimming, in any letter case, and keeps
  // the rest one per line. A text made only of "git tag" is returned as given, with no newline
  // added.
  EXPECT_EQ(compact_redundant_git_tag_commands_for_ai("GIT TAG\nv1\n git tag \nv2"), "v1\nv2\n");
  EXPECT_EQ(compact_redundant_git_tag_commands_for_ai("git tag"), "git tag");
}

TEST(GitShowCompact, ParserTable) {
  const std::string shown =
      "git show\n"
      "commit 0123456789abcdef0123456789abcdef01234567 (HEAD -> main)\n"
      "Merge: 1a2b3c4 5d6e7f8\n"
      "Author: Jane Doe <jane@example.com>\n"
      "Date:   Tue Mar 5 14:22:01 2024 +0100\n"
      "\n"
      "    Fix the parser\n"
      "\n"
      "diff --git a/src/a.c b/src/a.c\n"
      "index 1111111..2222222 100644\n"
      "--- a/src/a.c\n"
      "+++ b/src/a.c\n"
      "@@ -1,3 +1,3 @@\n"
      " int a;\n"
      "-int b;\n"
      "+int c;\n";
  run_cases(
      {
          {"commit with patch", shown,
           "git show\n0123456789 @jane 2024-03-05 14:22:01 Merge: 1a2b3c4 5d6e7f8 Fix the "
           "parser\nDIFF://src/a.c\n"
           "@@ -1,3 +1,3 @@\n int a;\n-int b;\n+int c;"},
          {"a hunk goes on past a missing final newline, up to the next commit",
           "git show\ncommit 0123456789abcdef\n\n    Indent\n\ndiff --git a/a.py b/a.py\n@@ -1 +1,2 @@\n"
           "-if x:\n\\ No newline at end of file\n+if x:\n+    y = 1\ncommit 1123456789abcdef\n\n    Next\n",
           "git show\n0123456789 Indent\nDIFF://a.py\n@@ -1 +1,2 @@\n-if x:\n\\ No newline at end of file\n"
           "+if x:\n+    y = 1\n1123456789 Next"},
          {"commit without patch", "git show --stat\ncommit abcdef0123456789\nAuthor: B <b@x>\n\n    msg\n",
           "git show --stat\nabcdef0123 @b msg"},
          {"a shown file: every line trimmed", "git show HEAD:a.txt\n  line one\nline two\n",
           "git show HEAD:a.txt\nline one\nline two"},
      },
      compact_git_show_for_ai);
}

// Blame rows become "hash @author date time line content". The zone is dropped, a 12-character
// hash is cut to ten, and an 8-character hash stays whole. A line whose commit and author match
// the line before it prints only "^ line content". Empty content prints "<BLANK>". Returning to an
// earlier commit after another one prints the full record again.
TEST(GitBlameCompact, ParserTable) {
  // A mail-only author keeps "<jane", the text before the "@". A boundary "^hash" with no author
  // prints "@ ". Lines with a file-name column, with no space, or with too few fields stay raw.
  // Two hashes equal in their first twelve characters print thirteen.
  run_cases(
      {
          {"runs of one commit and author",
           "git blame src/a.c\n"
           "1a2b3c4d5e6f (Jane Doe 2024-03-05 14:22:01 +0100 1) int a;\n"
           "1a2b3c4d5e6f (Jane Doe 2024-03-05 14:22:01 +0100 2) int b;\n"
           "1a2b3c4d5e6f (Jane Doe 2024-03-05 14:22:01 +0100 3) \n"
           "9f8e7d6c5b4a (Bob 2024-03-06 10:00:00 +0000 4) int c;\n"
           "1a2b3c4d5e6f (Jane Doe 2024-03-05 14:22:01 +0100 5) int d;\n",
           "git blame src/a.c\n"
           "1a2b3c4d5e @Jane Doe 2024-03-05 14:22:01 1 int a;\n"
           "^ 2 int b;\n"
           "^ 3 <BLANK>\n"
           "9f8e7d6c5b @Bob 2024-03-06 10:00:00 4 int c;\n"
           "1a2b3c4d5e @Jane Doe 2024-03-05 14:22:01 5 int d;"},
          {"mail address, boundary commit, four words with a zone",
           "git blame -e a\n1a2b3c4d (<jane@example.com> 2024-03-05 14:22:01 +0100 1) x\n"
           "^1a2b3c4 (2024-03-05 14:22:01 +0100 2) y\n",
           "git blame -e a\n1a2b3c4d @<jane 2024-03-05 14:22:01 1 x\n^1a2b3c4 @ 2024-03-05 14:22:01 2 y"},
          {"copy detection and odd lines stay raw",
           "git blame -C a\n1a2b3c4d src/old.c (Jane 2024-03-05 14:22:01 +0100 1) x\nnospace\n1a2b3c4d (a b "
           "1) z\n",
           "git blame -C a\n1a2b3c4d src/old.c (Jane 2024-03-05 14:22:01 +0100 1) x\nnospace\n1a2b3c4d (a b "
           "1) z"},
          {"hashes sharing twelve characters print thirteen",
           "git blame a\nabcdef012345aaaa (A 2024-01-01 10:00:00 1) x\nabcdef012345bbbb (A 2024-01-01 "
           "10:00:00 2) y\n",
           "git blame a\nabcdef012345a @A 2024-01-01 10:00:00 1 x\nabcdef012345b @A 2024-01-01 10:00:00 2 y"},
      },
      compact_git_blame_for_ai);
  // A blame with no rows comes back unchanged, trailing newline included.
  EXPECT_EQ(compact_git_blame_for_ai("git blame a\n"), "git blame a\n");
}

}  // namespace
