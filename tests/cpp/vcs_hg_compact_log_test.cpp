// Mercurial changeset blocks and the log-family parsers: log, heads, parents, incoming and
// outgoing output read into one line per changeset, and the one-line `--style` log form.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs/hg/hg_output_parser.hpp"

using namespace vantrel::plugins;
using vcs_compact::Tag;
using vcs_compact::VcsParser;

namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Cases go through process_parser, so each expected string begins with the first input line even
// when the parser skips it.
void run_cases(const VcsParser& parser, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vcs_hg::process_parser(parser, c.input), c.expected);
  }
}

// The first changeset has a branch, a tag and a name-and-email user. The second is a merge with
// two parent lines and a bare user name. Both dates use the weekday and month-name form.
const std::string kTwoChangesets =
    "hg log -l 2\n"
    "changeset:   12:3f2a9c1b4d5e\n"
    "branch:      stable\n"
    "tag:         tip\n"
    "user:        Jane Roe <jroe@example.org>\n"
    "date:        Mon Jan 15 10:30:00 2024 +0100\n"
    "summary:     fix build on arm64\n"
    "\n"
    "changeset:   11:9a8b7c6d5e4f\n"
    "parent:      9:0011aabbccdd\n"
    "parent:      10:ffeeddccbbaa\n"
    "user:        jroe\n"
    "date:        Sun Jan 14 18:02:11 2024 +0100\n"
    "summary:     merge default into stable\n"
    "\n";

}  // namespace

TEST(HgChangesetBoundaries, SplitOnlyBeforeARevisionHashWord) {
  // A "changeset:" inside a line gets a newline before it only when optional spaces and then a
  // digits-':'-hex word follow, with hex in either case. The text before the split keeps its
  // trailing space. A head at the start of the input, or after LF or CRLF, is left alone, and one
  // line can split twice.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"summary: fix changeset: 13:9a8b7c6d5e4f", "summary: fix \nchangeset: 13:9a8b7c6d5e4f"},
      {"see changeset: abc for details", "see changeset: abc for details"},
      {"changeset: 1:ab", "changeset: 1:ab"},
      {"x\nchangeset: 1:ab", "x\nchangeset: 1:ab"},
      {"x\r\nchangeset: 1:ab", "x\r\nchangeset: 1:ab"},
      {"o  changeset:   3:9a8b7c6d", "o  \nchangeset:   3:9a8b7c6d"},
      // The word must be digits, ':' and hex digits, nothing more.
      {"a changeset: 3:9a8g", "a changeset: 3:9a8g"},
      {"a changeset: :9a8b", "a changeset: :9a8b"},
      {"a changeset: 3:", "a changeset: 3:"},
      {"a changeset: 3:ab:cd", "a changeset: 3:ab:cd"},
      {"a changeset:", "a changeset:"},
      {"a changeset:7:FF b changeset:8:ee", "a \nchangeset:7:FF b \nchangeset:8:ee"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vcs_hg::enforce_hg_changeset_boundaries(in), out) << in;
}

TEST(HgChangesetRecords, BlocksBecomeOneLineEach) {
  run_cases(
      vcs_hg::HgLogParser{},
      {
          {"two blocks, fields in input order, a repeated field kept twice", kTwoChangesets,
           "hg log -l 2\n"
           "CH:12:3f2a9c1b4d5e BR:stable tag:tip OW:@jroe DT:2024-01-15 10:30:00 CM:fix build on arm64\n"
           "CH:11:9a8b7c6d5e4f parent:9:0011aabbccdd parent:10:ffeeddccbbaa OW:jroe DT:2024-01-14 18:02:11 "
           "CM:merge default into stable"},
          {"a blank line does not close a block", "hg log\nchangeset: 1:aa\n\nuser: a@b\n\nsummary: x\n",
           "hg log\nCH:1:aa OW:@a CM:x"},
          {"a field before any changeset is a plain line", "hg log\nsummary: x\nchangeset: 1:aa\n",
           "hg log\nsummary: x\nCH:1:aa"},
          {"dates outside the month-name form stay, bookmarks join",
           "changeset: 2:bb\ndate: 2024-01-15 10:30 +0100\nbookmark: feature\n",
           "changeset: 2:bb\nCH:2:bb DT:2024-01-15 10:30 +0100 bookmark:feature"},
          {"empty values give bare tags", "hg log\nchangeset:\nuser:\n", "hg log\nCH: OW:"},
          {"verbose fields close the block and stay",
           "hg log -v\nchangeset: 3:cc\nuser: Jane <j@x>\nfiles:       src/a.c src/b.c\ndescription:\n"
           "long text\nsummary: late\n",
           "hg log -v\nCH:3:cc OW:@j\nfiles:       src/a.c src/b.c\ndescription:\nlong text\nsummary: late"},
          {"a summary with a glued changeset is split",
           "hg log\nchangeset: 1:aa\nsummary: fix changeset: 2:bb\nuser: x\n",
           "hg log\nCH:1:aa CM:fix\nCH:2:bb OW:x"},
          {"CRLF line ends", "hg log\r\nchangeset: 1:aa\r\nuser: x\r\n", "hg log\nCH:1:aa OW:x"},
      });
}

TEST(HgChangesetRecords, PlainLinesAroundBlocks) {
  run_cases(vcs_hg::HgLogParser{},
            {
                {"diff heads with a path become DIFF lines, others stay",
                 "hg log -p\nchangeset: 1:aa\ndiff -r 1a2b -r 3c4d src/x.c\ndiff -r 1a2b Makefile\n",
                 "hg log -p\nCH:1:aa\nDIFF://src/x.c\ndiff -r 1a2b Makefile"},
                {"file markers lose the date after a tab or keep two words",
                 "hg log -p\n--- a/x.c\t2024-01-15 10:30:00\n+++ b/x.c Mon Jan 15\n---  lonely\n",
                 "hg log -p\n--- a/x.c\n+++ b/x.c\n--- lonely"},
                {"path lines: a colon or 200 bytes make them raw (printed the same)",
                 "hg log\nsrc/main.c\nD:\\work\\x.c\n" + std::string(196, 'a') + "/b.c\n",
                 "hg log\nsrc/main.c\nD:\\work\\x.c\n" + std::string(196, 'a') + "/b.c"},
                {"graph output", "hg log -G\no  changeset:   3:9a8b7c6d\n|  user:        jroe\n",
                 "hg log -G\no\nCH:3:9a8b7c6d\n|  user:        jroe"},
            });
  // A path line of at most 199 bytes is a file status, a longer one raw.
  const std::string short_path = std::string(195, 'a') + "/b.c";
  // 195 'a' plus "/b.c" make 199 bytes, the largest FileStatus path, so this one has 200.
  const std::string long_path = short_path + "x";
  // Called directly with an empty second argument, nothing is skipped, so all three lines become
  // records.
  const auto records =
      vcs_hg::parse_hg_changeset_like_records(short_path + "\n" + long_path + "\nD:\\x.c\n", {});
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].tag, Tag::FileStatus);
  EXPECT_EQ(records[1].tag, Tag::Raw);
  // "D:\x.c" is short but holds a colon, so it is Raw too.
  EXPECT_EQ(records[2].tag, Tag::Raw);
}

TEST(HgChangesetRecords, EachParserSkipsOnlyItsOwnCommandLine) {
  const std::string block = "changeset: 4:dd\nuser: x\n";
  // The text output is the same whether or not a foreign command line was skipped, because the
  // driver result begins with it either way. Only the record counts below tell the two apart.
  run_cases(vcs_hg::HgHeadsParser{},
            {{"heads skips hg heads", "hg heads\n" + block, "hg heads\nCH:4:dd OW:x"},
             {"but not hg log", "hg log\n" + block, "hg log\nCH:4:dd OW:x"}});
  // The skipped line comes back once through the driver; a foreign command line is a record
  // and the driver sees the result already begins with it.
  const auto heads = vcs_hg::HgHeadsParser{}.parse("HG HEADS stable\nhg log\n" + block);
  // "HG HEADS stable" is skipped despite its case and argument, which leaves the "hg log" record
  // and one CH record.
  ASSERT_TRUE(heads);
  EXPECT_EQ(heads->kind, 1);
  ASSERT_EQ(heads->records.size(), 2u);
  EXPECT_EQ(heads->records[0].text, "hg log");
  EXPECT_EQ(vcs_hg::HgParentsParser{}.parse("hg parents\n" + block)->records.size(), 1u);
  EXPECT_EQ(vcs_hg::HgIncomingParser{}.parse("hg incoming\n" + block)->records.size(), 1u);
  EXPECT_EQ(vcs_hg::HgOutgoingParser{}.parse("hg outgoing\n" + block)->records.size(), 1u);
  // Outgoing treats "hg incoming" as an ordinary record, next to the block.
  EXPECT_EQ(vcs_hg::HgOutgoingParser{}.parse("hg incoming\n" + block)->records.size(), 2u);
}

TEST(HgChangesetRecords, IncomingAndOutgoingChatter) {
  // "comparing with" and "searching for changes", in any case, vanish without closing the open
  // block, so the user after them still joins CH:5:ee.
  run_cases(vcs_hg::HgIncomingParser{},
            {
                {"comparing and searching lines vanish without closing the block",
                 "hg incoming\ncomparing with ../upstream\nsearching for changes\nchangeset: 5:ee\n"
                 "Searching for changes\nuser: x\n",
                 "hg incoming\nCH:5:ee OW:x"},
                {"no changes found stays",
                 "hg incoming\ncomparing with ../upstream\nsearching for changes\n"
                 "no changes found\n",
                 "hg incoming\nno changes found"},
            });
  // Only skipped lines: no document, the input unchanged.
  EXPECT_EQ(vcs_hg::process_parser(vcs_hg::HgOutgoingParser{}, "hg outgoing\n\n"), "hg outgoing\n\n");
  // Whitespace-only input gives no document.
  EXPECT_FALSE(vcs_hg::HgLogParser{}.parse(" \n\n"));
}

TEST(HgLogOneline, DetectionNeedsStyleAndRowsOnly) {
  // An "hg log" line with --style is needed, the option in either case with a space or '='. There
  // must also be at least one row of "<number> text (a, b)", with blank lines and leading spaces
  // allowed. No rows, a row without a bracket, any other line, or an upper-case "HG LOG" makes the
  // result false. The command line need not come first.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"hg log --style compact\n12 fix (jroe, 2 days ago)\n", true},
      {"hg log --STYLE=x\n\n  12 fix (a, b)\n", true},
      {"hg log\n12 fix (jroe, 2 days ago)\n", false},
      {"hg log --style compact\n", false},
      {"hg log --style compact\n12 fix (a, b)\nnot a row\n", false},
      {"hg log --style compact\n12 fix no bracket\n", false},
      {"HG LOG --style x\n12 fix (a, b)\n", false},
      {"12 fix (a, b)\nhg log --style x\n", true},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(vcs_hg::is_hg_log_compact_oneline(text), expected) << text;
}

TEST(HgLogOneline, UniformAuthorAndDateMoveToAHeader) {
  // When all rows share author and date, they move once into an "OW:... DT:..." header and the
  // brackets go; otherwise each row keeps its bracket. Either way "12[tip]" becomes "12 tip", but
  // "4[[x]]" stays. A row with no text keeps two spaces in the mixed case and becomes the bare
  // number in the uniform one. "(jroe))" holds no comma-separated date, so no header appears.
  run_cases(
      vcs_hg::HgLogParser{},
      {
          {"uniform",
           "hg log --style compact\n12[tip] fix build (jroe, 2 days ago)\n11 add test (jroe, 2 days ago)\n"
           "10 start (jroe, 2 days ago)\n",
           "hg log --style compact\nOW:jroe DT:2 days ago\n12 tip fix build\n11 add test\n10 start"},
          {"not uniform keeps each bracket",
           "hg log --style compact\n12[tip] fix build (jroe, 2 days ago)\n"
           "11 add test (ann, 3 days ago)\n",
           "hg log --style compact\n12 tip fix build (jroe, 2 days ago)\n11 add test (ann, 3 days ago)"},
          {"a head without a space", "hg log --style x\n12 (jroe, today)\n13 y (ann, today)\n",
           "hg log --style x\n12  (jroe, today)\n13 y (ann, today)"},
          {"the same head in the uniform case", "hg log --style x\n12 (jroe, today)\n",
           "hg log --style x\nOW:jroe DT:today\n12"},
          {"uniform authors are reduced",
           "hg log --style x\n1 a (Jane <jane@x>, now)\n2 b (Jane <jane@x>, now)\n",
           "hg log --style x\nOW:@jane DT:now\n1 a\n2 b"},
          {"last bracket splits; author without date", "hg log --style x\n7 fix (arm) bug (jroe))\n",
           "hg log --style x\n7 fix (arm) bug (jroe)"},
          {"a tag bracket alone and a double bracket", "hg log --style x\n3[tip] (a, d)\n4[[x]] y (b, d)\n",
           "hg log --style x\n3 tip (a, d)\n4[[x]] y (b, d)"},
          {"without --style the rows are plain lines", "hg log\n12 fix build (jroe, 2 days ago)\n",
           "hg log\n12 fix build (jroe, 2 days ago)"},
      });
}
