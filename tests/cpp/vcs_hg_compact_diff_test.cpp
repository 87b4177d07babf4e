// Mercurial diff, status and update output: patch lines, status rows and the update summary.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs/hg/hg_output_parser.hpp"
#include "utils/unicode.hpp"

using namespace vantrel::plugins;
using vcs_compact::Tag;
using vcs_compact::VcsParser;

namespace {

// One table row: the trace name, the hg output fed to the parser, and the exact text expected
// back.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Every row in one call goes through the same parser via vcs_hg::process_parser.
void run_cases(const VcsParser& parser, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vcs_hg::process_parser(parser, c.input), c.expected);
  }
}

// Two files: the first head names two revisions and a path with a directory, the second one
// revision and README. The ---/+++ markers carry tab-separated timestamps, and one added line ends
// in two spaces.
const std::string kDiff =
    "hg diff -r 3f2a9c1b4d5e\n"
    "diff -r 3f2a9c1b4d5e -r 9a8b7c6d5e4f src/parser.c\n"
    "--- a/src/parser.c\tMon Jan 15 10:30:00 2024 +0100\n"
    "+++ b/src/parser.c\tTue Jan 16 09:12:45 2024 +0100\n"
    "@@ -10,7 +10,7 @@ static int parse(void)\n"
    " {\n"
    "   index = 0;\n"
    "-  count = 1;\n"
    "+  count = 2;  \n"
    "   return count;\n"
    "diff -r 3f2a9c1b4d5e README\n"
    "--- a/README\tMon Jan 15 10:30:00 2024 +0100\n"
    "+++ b/README\tTue Jan 16 09:12:45 2024 +0100\n"
    "@@ -1,1 +1,1 @@\n"
    "-Old title\n"
    "+New title\n";

}  // namespace

TEST(HgDiffParser, PatchKeepsEveryChangeAndContextLine) {
  run_cases(
      vcs_hg::HgDiffParser{},
      {
          {"a two-file patch", kDiff,
           "hg diff -r 3f2a9c1b4d5e\n"
           "DIFF://src/parser.c (3f2a9c1b4d5e 9a8b7c6d5e4f)\n"
           "--- a/src/parser.c\n"
           "+++ b/src/parser.c\n"
           "@@ -10,7 +10,7 @@ static int parse(void)\n"
           " {\n"
           "   index = 0;\n"
           "-  count = 1;\n"
           "+  count = 2;  \n"
           "   return count;\n"
           "diff -r 3f2a9c1b4d5e README\n"
           "--- a/README\n"
           "+++ b/README\n"
           "@@ -1,1 +1,1 @@\n"
           "-Old title\n"
           "+New title"},
          {"git heads print the old path",
           "diff --git a/x.txt b/x.txt\nnew file mode 100644\nindex 0000000..e69de29\n",
           "diff --git a/x.txt b/x.txt\nDIFF://x.txt\nnew file mode 100644\nindex 0000000..e69de29"},
          {"a git head without a path-like name stays",
           "hg diff --git\ndiff --git a/Makefile b/Makefile\n"
           "rename from Makefile\nrename to GNUmakefile\n",
           "hg diff --git\ndiff --git a/Makefile b/Makefile\nrename from Makefile\nrename to GNUmakefile"},
          {"a file marker without a tab stays whole", "hg diff\n--- a/x.txt Mon Jan 15\n",
           "hg diff\n--- a/x.txt Mon Jan 15"},
          {"dashes, stat rows, CR line ends",
           "hg diff --stat\n-----\nsrc/a.c |  2 +-\n a.txt |  2 +-\r\n"
           " 2 files changed, 3 insertions(+), 1 deletions(-)\r\r\n+x\r\r\n",
           "hg diff --stat\n-----\nsrc/a.c |  2 +-\n a.txt |  2 +-\n 2 files changed, 3 insertions(+), 1 "
           "deletions(-)\n+x"},
          {"binary and other lines",
           "hg diff\nBinary files a/logo.png and b/logo.png differ\nsrc/x.c\nno newline\n",
           "hg diff\nBinary files a/logo.png and b/logo.png differ\nsrc/x.c\nno newline"},
      });
  // Input made only of blank lines, CR included, comes back unchanged.
  EXPECT_EQ(vcs_hg::process_parser(vcs_hg::HgDiffParser{}, "\n \r\n"), "\n \r\n");
  // A single revision head is enough for parse to return a document.
  EXPECT_EQ(vcs_hg::HgDiffParser{}.parse("diff -r 1 a.c")->kind, 2);
}

TEST(HgDiffParser, HeadsWithoutAPathStayAsRawLines) {
  // Dropping such a head would glue its hunks to the file before it.
  const auto doc =
      vcs_hg::HgDiffParser{}.parse("diff -r abc src/a.rs\ndiff -r abc README\ndiff -r abc -r def Makefile\n");
  // ASSERT stops the test here if parse returns nothing, before doc is dereferenced.
  ASSERT_TRUE(doc);
  // One record per head: none is dropped and none is merged into another.
  ASSERT_EQ(doc->records.size(), 3u);
  EXPECT_EQ(doc->records[0].text, "DIFF://src/a.rs (abc)");
  // README is not path-like, so its head is a Raw record with the text untouched.
  EXPECT_EQ(doc->records[1].tag, Tag::Raw);
  EXPECT_EQ(doc->records[1].text, "diff -r abc README");
  EXPECT_EQ(doc->records[2].text, "diff -r abc -r def Makefile");
}

TEST(HgDiffParser, IndentedContextLinesAreNotHeaders) {
  // Context lines whose code starts like a header keep their leading blank and stay changes.
  for (const char* line : {"  index = 0;", " rename from_cache();", " --- separator", " @@ not a hunk",
                           " new mode x", "+index 3", "-Binary files are rare"}) {
    std::vector<vcs_compact::VcsRecord> records;
    const std::string_view raw = line;
    // The function gets both the raw line and its trimmed form and appends at most one record; its
    // return value says whether it took the line.
    ASSERT_TRUE(vcs_hg::parse_generic_patch_or_stat_line(raw, vantrel::unicode::trim(raw), records)) << line;
    ASSERT_EQ(records.size(), 1u);
    // " --- separator" trims to a "---" line: that one is still a file marker.
    if (raw == " --- separator") {
      EXPECT_EQ(records[0].tag, Tag::Raw);
      EXPECT_EQ(records[0].text, "--- separator");
    } else {
      // For every other line the record is a Change that holds the untrimmed raw text, leading
      // blank included.
      EXPECT_EQ(records[0].tag, Tag::Change) << line;
      EXPECT_EQ(records[0].text, line);
    }
  }
  // tag is empty when the function must decline the line; text is only checked when it takes the
  // line.
  struct Kind {
    const char* line;
    std::optional<Tag> tag;
    const char* text;
  };
  // A hunk header is a Compact record. A "***" context-diff marker is Raw with the tab part cut. A
  // "similarity index" line is Raw. A stat row with a count is DiffStat. A "| bin" row, a bare
  // dash rule and an empty line are all declined.
  const std::vector<Kind> kinds = {
      {"@@ -1,3 +1,4 @@ fn main", Tag::Compact, "@@ -1,3 +1,4 @@ fn main"},
      {"*** a/x.c\t2024", Tag::Raw, "*** a/x.c"},
      {"similarity index 98%", Tag::Raw, "similarity index 98%"},
      {"src/a.c | 4 ++--", Tag::DiffStat, "src/a.c | 4 ++--"},
      {"src/a.c | bin", std::nullopt, ""},
      {"-----", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Kind& k : kinds) {
    std::vector<vcs_compact::VcsRecord> records;
    const bool took =
        vcs_hg::parse_generic_patch_or_stat_line(k.line, vantrel::unicode::trim(k.line), records);
    // Whether the line was taken must match whether the row has a tag.
    EXPECT_EQ(took, k.tag.has_value()) << k.line;
    if (took) {
      // at(0) throws if nothing was appended, which gtest reports as a failure instead of reading
      // past the end.
      EXPECT_EQ(records.at(0).tag, *k.tag) << k.line;
      EXPECT_EQ(records.at(0).text, k.text) << k.line;
    }
  }
}

// Status rows and bare paths pass through. After the first line, an "hg status" or "hg st" command
// line in any case and with options is dropped, while look-alikes such as "hgst" and "hg stat"
// stay. A text holding only the command comes back unchanged with its line end.
TEST(HgStatusParser, RowsPathsAndTheDroppedCommand) {
  run_cases(
      vcs_hg::HgStatusParser{},
      {
          {"a status listing", "hg status\nM src/a.rs\nA notes.txt\n? build/out.o\n! README\nsrc/b.rs\n",
           "hg status\nM src/a.rs\nA notes.txt\n? build/out.o\n! README\nsrc/b.rs"},
          {"upper-case command and hg st with options", "HG STATUS\nhg st -m\nhg st\nM a.md\n",
           "HG STATUS\nM a.md"},
          {"look-alikes stay", "hgst\nhg stat\nnothing changed\n", "hgst\nhg stat\nnothing changed"},
          {"only the command", "hg status --all\n", "hg status --all\n"},
      });
  // The leading command line is not a record, so four lines give three records.
  const auto doc = vcs_hg::HgStatusParser{}.parse("hg status\nM src/a.rs\nsrc/b.rs\nnothing changed\n");
  ASSERT_TRUE(doc);
  // Status output is reported as kind 0.
  EXPECT_EQ(doc->kind, 0);
  ASSERT_EQ(doc->records.size(), 3u);
  EXPECT_EQ(doc->records[0], vcs_compact::VcsRecord::file_status('M', "src/a.rs"));
  // A path with no status letter still becomes a file_status record, with an empty code.
  EXPECT_EQ(doc->records[1], vcs_compact::VcsRecord::file_status(std::nullopt, "src/b.rs"));
  // "nothing changed" is neither a row nor a path, so it is kept as Raw.
  EXPECT_EQ(doc->records[2].tag, Tag::Raw);
}

// "updating to changeset 5." becomes "update 5", the count summary loses "files", and the working
// directory line becomes "wd" with the trailing dots gone. A first line in any case stays as the
// header. A repeated command is kept when it has arguments. Prefixes followed only by dots fall
// through as raw lines, and so does a summary with an unknown piece.
TEST(HgUpdateParser, CheckoutSummaryAndParent) {
  run_cases(vcs_hg::HgUpdateParser{},
            {
                {"a full update",
                 "hg update\nupdating to changeset 5.\n"
                 "3 files updated, 0 files merged, 0 files removed, 0 files unresolved\n"
                 "working directory now at 3f2e1d...\n",
                 "hg update\nupdate 5\n3 updated, 0 merged, 0 removed, 0 unresolved\nwd 3f2e1d"},
                {"the command in any case is dropped, with arguments kept",
                 "HG Update\nhg update tip\n1 files updated\n", "HG Update\nhg update tip\n1 updated"},
                {"prefixes with nothing after them fall through",
                 "hg update\nupdating to changeset ...\n"
                 "working directory now at .\n1 files updated, 1 files skipped\n",
                 "hg update\nupdating to changeset ...\nworking directory now at .\n1 files updated, 1 files "
                 "skipped"},
            });
  // The bare command alone comes back unchanged, line end included.
  EXPECT_EQ(vcs_hg::process_parser(vcs_hg::HgUpdateParser{}, "hg update\n"), "hg update\n");
}

// Every comma-separated piece must be a count, "file" or "files" and one of four lower-case verbs.
// A leading "+" and leading zeros are dropped, and trailing dots and empty pieces are ignored.
// 18446744073709551615, the largest 64-bit unsigned value, is accepted and one more is rejected.
// Any bad piece, a minus sign, a capital letter or an empty line rejects the whole line.
TEST(HgUpdateSummary, EveryPieceMustBeACount) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1 files updated, 0 files merged, 0 files removed, 0 files unresolved",
       "1 updated, 0 merged, 0 removed, 0 unresolved"},
      {"3 files updated, 0 files merged", "3 updated, 0 merged"},
      {"1 file updated, 2 files unresolved.", "1 updated, 2 unresolved"},
      {"+3 files updated, 03 files merged.., ,", "3 updated, 3 merged"},
      {"18446744073709551615 files removed", "18446744073709551615 removed"},
      {"18446744073709551616 files removed", std::nullopt},
      {"3 files updated, 1 files skipped", std::nullopt},
      {"3 files updated now", std::nullopt},
      {"-1 files updated", std::nullopt},
      {"x files updated", std::nullopt},
      {"3 Files updated", std::nullopt},
      {"3 files Updated", std::nullopt},
      {"3 filez updated", std::nullopt},
      {"", std::nullopt},
      {" , .", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vcs_hg::compact_hg_update_summary_line(in), out) << in;
}
