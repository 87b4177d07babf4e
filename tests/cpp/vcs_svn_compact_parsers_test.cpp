// The Subversion compaction parsers: log, diff, info, list and properties, each run through the
// module's driver. Fixtures marked "captured" are output of Subversion 1.14 (LANG=C), with the
// repository paths shortened.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs/svn/svn_output_parser.hpp"
#include "plugins/vcs/svn/vcs_svn_compact.hpp"

using namespace vantrel::plugins::vcs_svn;

namespace {

struct Case {
  std::string input;
  std::string expected;
};

template <typename Parser>
void expect_driver(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(process_parser(Parser{}, c.input), c.expected);
  }
}

// ---- log

TEST(SvnCompactLog, LogDateValueShortensEachShape) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"2024-01-15 10:30:00 +0000 (Mon, 15 Jan 2024)", "2024-01-15 10:30"},
      {"Mon Jan 15 10:30:00 2024", "2024-01-15 10:30:00"},
      {"Jan 5 10:30:00 2024 +0100", "2024-01-05 10:30:00"},
      {"2024-01-15T10:30:00.123456Z", "2024-01-15T10:30"},
      {"2024-01-15T10:30:00.Z", "2024-01-15T10:30"},
      {"(no date)", "(no date)"},
      // Month name but a time without seconds: no month-date form, and the last ":" goes.
      {"Tue Mar 5 10:30 2024", "Tue Mar 5 10"},
      // " -" counts as a zone only from byte 16 on, so a date's own dashes stay.
      {"2024-01-15 10:30:00.123 -0500", "2024-01-15 10:30"},
      {"2024-01-15 -0500", "2024-01-15 -0500"},
      {"2024-01-15 10:30:00", "2024-01-15 10:30"},
      {"10:3x", "10:3x"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(compact_log_date_value(in), out) << in;
  EXPECT_EQ(strip_seconds("10:30:0"), "10:30:0");
}

TEST(SvnCompactLog, VerboseLogFoldsMessagesIntoTheRevisionLine) {
  expect_driver<SvnLogParser>({
      // The worked example: the message after the paths is folded into the header record.
      {"svn log -v -l 1\n"
       "------------------------------------------------------------------------\n"
       "r123 | user1 | 2024-01-15 10:30:00 +0000 (Mon, 15 Jan 2024) | 2 lines\n"
       "Changed paths:\n"
       "   M /trunk/a.c\n"
       "\n"
       "Fix crash\n"
       "in parser\n"
       "------------------------------------------------------------------------\n",
       "svn log -v -l 1\nr123 | user1 | 2024-01-15 10:30 | CM:Fix crash in parser\nM /trunk/a.c"},
      // Captured.
      {"svn log -v -l 2\r\n"
       "------------------------------------------------------------------------\r\n"
       "r4 | alice | 2026-12-12 16:58:48 +0000 (Sat, 12 Dec 2026) | 2 lines\r\n"
       "Changed paths:\r\n"
       "   M /trunk/a.c\r\n"
       "   A /trunk/b.c (from /trunk/a.c:3)\r\n"
       "\r\n"
       "Fix crash\r\n"
       "in parser\r\n"
       "------------------------------------------------------------------------\r\n"
       "r3 | bob | 2026-12-12 16:58:48 +0000 (Sat, 12 Dec 2026) | 1 line\r\n"
       "Changed paths:\r\n"
       "   M /trunk/src/main.c\r\n"
       "\r\n"
       "props\r\n"
       "------------------------------------------------------------------------\r\n",
       "svn log -v -l 2\n"
       "r4 | alice | 2026-12-12 16:58 | CM:Fix crash in parser\n"
       "M /trunk/a.c\n"
       "A /trunk/b.c (from /trunk/a.c:3)\n"
       "r3 | bob | 2026-12-12 16:58 | CM:props\n"
       "M /trunk/src/main.c"},
  });
}

TEST(SvnCompactLog, MessageAndPathRules) {
  const std::string sep = "------------------------------------------------------------------------\n";
  expect_driver<SvnLogParser>({
      // A message line starting with "r" flushes what was gathered: two CM parts.
      {"r5 | alice | 2024-01-15 10:30:00 +0000 | 3 lines\n\nFix loader\nrefactor the loader\nand more\n",
       "r5 | alice | 2024-01-15 10:30 | CM:Fix loader | CM:refactor the loader and more"},
      // Messages right after the paths (no blank line) are collected; "(" lines there are dropped.
      {"r5 | alice | 2024-01-15 10:30:00 +0000\nChanged paths:\n   M /trunk/a.c\n(from elsewhere)\nshort "
       "fix\n",
       "r5 | alice | 2024-01-15 10:30 | CM:short fix\nM /trunk/a.c"},
      // Before the first header: messages and paths stand alone; in-path lines are dropped.
      {"note here\nsrc/a.c\n" + sep + "r5 | alice | (no date) | 1 line\n\nmsg\n",
       "note here\nsrc/a.c\nr5 | alice | (no date) | CM:msg"},
      {"Changed paths:\n   M /trunk/a.c\nstray\n", "M /trunk/a.c"},
      // Text after the last separator still belongs to the last message; a separator does not
      // end it.
      {"r5 | alice | 2024-01-15 10:30:00 +0000\n\nmsg\n" + sep + "tail words\n",
       "r5 | alice | 2024-01-15 10:30 | CM:msg tail words"},
      {"r7 | (no author) | (no date) | 1 line\n", "r7 | (no author) | (no date)"},
      // Not headers: an empty author, or too few '|'.
      {"r7 |  | 2024-01-15\nrelease notes\n", "r7 |  | 2024-01-15\nrelease notes"},
      // A dash line that is not a separator is kept.
      {"---- r5 merged ----\n", "---- r5 merged ----"},
      {sep + "\n" + sep, sep + "\n" + sep},
  });
}

// ---- diff

TEST(SvnCompactDiff, IndexBlocksBecomeOneLine) {
  expect_driver<SvnDiffParser>({
      // Captured.
      {"svn diff\nIndex: a.c\n===================================================================\n"
       "--- a.c\t(revision 2)\n+++ a.c\t(working copy)\n@@ -1,3 +1,4 @@\n a\n-b\n+B\n c\n+d\n",
       "svn diff\nDIFF:a.c\n@@ -1,3 +1,4 @@\n a\n-b\n+B\n c\n+d"},
      // Without "Index:" the file headers stay, cut at their tab.
      {"--- a/x.c\t2024-01-01\n+++ b/x.c\t2024-01-02\n@@ -1 +1 @@\n-old\n+new\n",
       "--- a/x.c\n+++ b/x.c\n@@ -1 +1 @@\n-old\n+new"},
      // After the first hunk header a removed "-- x" line reads as a file header.
      {"Index: a\n===\n--- a\t(r1)\n+++ a\t(wc)\n@@ -1 +1 @@\n--- x\n", "DIFF:a\n@@ -1 +1 @@\n--- x"},
      // A context line that reads like a status row is one; blank context lines go.
      {"@@ -1 +1 @@\n M foo\n   \n-\n+\n--\n==\n+++\n", "@@ -1 +1 @@\nM foo\n-\n+\n--\n==\n+++"},
      {"Index: b.png\n===\nCannot display: file marked as a binary type.\nsvn:mime-type = image/png\n",
       "DIFF:b.png\nCannot display: file marked as a binary type.\nsvn:mime-type = image/png"},
      {"diff --git a/x b/x\nindex 1..2 100644\nnew file mode 100644\nrename from a\nBinary files a and b "
       "differ\n",
       "diff --git a/x b/x\nindex 1..2 100644\nnew file mode 100644\nrename from a\nBinary files a and b "
       "differ"},
      // Separators and blanks only: no document, the input back.
      {"====\n\n---\n", "====\n\n---\n"},
  });
}

TEST(SvnCompactDiff, DiffStatLines) {
  expect_driver<SvnDiffParser>({
      {"src/a.c |  12 +++++-------\n3 files changed, 10 insertions(+), 2 deletions(-)\n"
       "1 file changed, 1 insertion(+)\na.png | Bin 0 -> 12 bytes\n 2 files changed\n",
       "src/a.c:12\n3 files changed +10 -2\n1 file changed +1 -0\na.png | Bin 0 -> 12 bytes\n 2 files "
       "changed"},
  });
  EXPECT_EQ(compact_diff_stat_line("x files changed, 2 insertions(+)"), "x files changed, 2 insertions(+)");
  EXPECT_EQ(compact_diff_stat_line("2 files changed, 3 deletions(-)"), "2 files changed +0 -3");
  EXPECT_FALSE(looks_like_diff_stat_line("a|b"));
}

// ---- info

TEST(SvnCompactInfo, HelperShapes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> sizes = {
      {"1000", "1000"},      {"+12", "+12"},
      {"2048", "2K"},        {"1536", "1.5K"},
      {"1280", "1.2K"},      {"1048575", "1024.0K"},
      {"1048576", "1M"},     {"1125899906842624", "1024T"},
      {"", std::nullopt},    {"+", std::nullopt},
      {"12a", std::nullopt}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& [in, out] : sizes) EXPECT_EQ(compact_human_size_token(in), out) << in;

  const std::vector<std::pair<std::string, std::string>> stamps = {
      {"2024-01-15 10:30:00 +0100 (Mon, 15 Jan 2024)", "2024-01-15 10:30:00"},
      {"2024/01/15 10:30:00", "2024/01/15 10:30:00"},
      {"2024-01-15T10:30:00.000000Z", "2024-01-15T10:30:00.000000Z"},
      {"  2024-01-15 10:30 ", "2024-01-15 10:30"},
      {"2024-01-15 10:30:0\xc3\xa9", "2024-01-15 10:30:0\xc3\xa9"},
  };
  for (const auto& [in, out] : stamps) EXPECT_EQ(compact_info_timestamp(in), out) << in;

  EXPECT_EQ(compact_svn_schedule(" NORMAL "), std::nullopt);
  EXPECT_EQ(compact_svn_schedule("add"), "add");
  EXPECT_EQ(xml_tag_text("<url> a &amp; b </url>", "<url>", "</url>"), "a &amp; b");
  EXPECT_EQ(xml_tag_text("</url><url>x", "<url>", "</url>"), std::nullopt);

  using Attrs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_xml_attrs("<entry kind=\"dir\" path=\".\" revision=\"12\">"),
            (Attrs{{"kind", "dir"}, {"path", "."}, {"revision", "12"}}));
  EXPECT_EQ(parse_xml_attrs("<entry"), Attrs{});
  EXPECT_EQ(parse_xml_attrs("<e a=\"1\" b=2 c=\"3\">"), (Attrs{{"a", "1"}}));
  EXPECT_EQ(parse_xml_attrs("<e =\"1\" a=\" x \">"), (Attrs{{"a", " x "}}));
  EXPECT_EQ(parse_xml_attrs("<e a=\"open"), Attrs{});

  for (const char* pure : {"</entry>", "<repository>", "<?xml version=\"1.0\"?>", "", "revision=\"4\">"}) {
    EXPECT_TRUE(is_pure_xml_markup(pure)) << pure;
  }
  for (const char* text : {"<url>x</url>", "<entry", "kind=\"dir\"", "<a>b"})
    EXPECT_FALSE(is_pure_xml_markup(text)) << text;
}

TEST(SvnCompactInfo, PlainForm) {
  expect_driver<SvnInfoParser>({
      {"Path: trunk\nWorking Copy Root Path: /home/u/wc\nURL: file:///srv/repo/trunk\nRelative URL: ^/trunk\n"
       "Repository Root: file:///srv/repo\nRepository UUID: 11111111-2222-3333-4444-555555555555\nRevision: "
       "1234\n"
       "Node Kind: directory\nSchedule: normal\nLast Changed Author: alice\nLast Changed Rev: 1200\n"
       "Last Changed Date: 2024-01-15 10:30:00 +0100 (Mon, 15 Jan 2024)\n",
       "[Path] trunk\n[WCRoot] /home/u/wc\nRelURL: ^/trunk | Repo: file:///srv/repo\n"
       "Rev: 1234 | Kind: dir | Author: alice | LastRev: 1200 | Date: 2024-01-15 10:30:00"},
      // Two entries: later fields win, a file clears the kind, one set of lines.
      {"Path: a\nURL: http://h/r/a\nNode Kind: directory\nRevision: 1\nSchedule: add\n\n"
       "Path: b.c\nURL: http://h/r/b.c\nNode Kind: file\nRevision: 2\n",
       "[Path] b.c\nURL: http://h/r/b.c\nRev: 2 | Sched: add"},
      {"Name: x\nNode Kind: SymLink\nSize: 2048 bytes\nSize: 100 bytes\nTotal Bytes: 3kb\n"
       "Commit-Date: 2024-01-15 10:30:00 +0100\n"
       "Text Last Updated: 2024-01-15 10:30:00 +0100 (Mon, 15 Jan 2024)\nLock Comment (1 line):\n"
       "https://h/r/x\nsvn+ssh://h/r\n",
       "Kind: link\n"
       "Name: x | Size: 2K | Size: 100 | Total Bytes: 3kb | Commit-Date: 2024-01-15 10:30:00 | "
       "Text Last Updated: 2024-01-15 10:30:00 +0100 (Mon, 15 Jan 2024) | Lock Comment (1 line): | "
       "https://h/r/x | "
       "svn+ssh: //h/r"},
      {"svn info\n\n", "svn info\n\n"},
      {"Repository UUID: 11111111-2222\n", "Repository UUID: 11111111-2222\n"},
  });
}

TEST(SvnCompactInfo, XmlForm) {
  expect_driver<SvnInfoParser>({
      // Captured: attributes on lines of their own go to the last line, as does every element
      // outside the tag table.
      {"svn info --xml\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<info>\n<entry\n   kind=\"dir\"\n   "
       "path=\".\"\n"
       "   "
       "revision=\"4\">\n<url>file:///srv/repo/trunk</url>\n<relative-url>^/trunk</"
       "relative-url>\n<repository>\n"
       "<root>file:///srv/repo</root>\n<uuid>ff53166e-8322-4dcb-8d14-ac6b1a65b027</uuid>\n</"
       "repository>\n<wc-info>\n"
       "<wcroot-abspath>/home/u/wc</wcroot-abspath>\n<schedule>normal</schedule>\n<depth>infinity</depth>\n"
       "</wc-info>\n<commit\n   "
       "revision=\"4\">\n<author>alice</author>\n<date>2026-12-12T16:58:48.372058Z</date>\n"
       "</commit>\n</entry>\n</info>\n",
       "URL: file:///srv/repo/trunk | Repo: file:///srv/repo\nDepth: infinity | UUID: ff53166e\n"
       "Author: alice | Date: 2026-12-12T16:58:48.372058Z\n"
       "kind=\"dir\" | path=\".\" | <relative-url>^/trunk</relative-url> | "
       "<wcroot-abspath>/home/u/wc</wcroot-abspath> | <schedule>normal</schedule>"},
      {"svn info\n<?xml version=\"1.0\"?>\n<entry kind=\"file\" path=\"a.c\" revision=\"12\" wcroot=\"/w\">\n"
       "<commit revision=\"11\">\n<uuid>1234567</uuid>\n<url>a &amp; b</url>\n",
       "[Path] a.c\n[WCRoot] /w\nURL: a &amp; b\nRev: 12 | Kind: file\nCommitRev: 11"},
      // The UUID cut never splits a character.
      {"svn info --xml\n<uuid>abcdefg\xc3\xa9xyz</uuid>\n<uuid>abcdefgh</uuid>\n", "UUID: abcdefgh"},
      {"svn info --xml\n<uuid>abcdefg\xc3\xa9xyz</uuid>\n<depth>empty</depth>\n", "Depth: empty"},
      // Markup without the echoed command is read as plain lines.
      {"<?xml version=\"1.0\"?>\n<info>\n<url>http://h/r</url>\n",
       "<?xml version=\"1.0\"?> | <info> | <url>http: //h/r</url>"},
      // "xml" anywhere on the command line selects the form, even for plain output.
      {"svn info build.xml\nPath: build.xml\nName: build.xml\n", "Path: build.xml | Name: build.xml"},
  });
}

// ---- list and properties

TEST(SvnCompactList, Rows) {
  expect_driver<SvnListParser>({
      {"svn list -v\n     18 alice              Jan 15 10:30 ./\n     18 alice         4096 Jan 15 10:30 "
       "README.txt\n"
       "     12 bob        1536000 Jan 14  2023 big.bin\nMakefile\n",
       "18 alice              Jan 15 10:30 ./\n18 alice 4K Jan 15 10:30 README.txt\nbig.bin\nMakefile"},
      // Captured.
      {"svn list -v\n      4 alice                 Dec 12 16:58 ./\n      2 alice               7 Dec 12 "
       "16:58 README.md\n"
       "      3 bob                   Dec 12 16:58 src/\n",
       "4 alice                 Dec 12 16:58 ./\n2 alice 7 Dec 12 16:58 README.md\n3 bob                   "
       "Dec 12 16:58 src/"},
      {"1 a 1023 Jan 15 10:30 x\n1 a   1048576   Jan 15 10:30   y\n12 bob 1536000 Jan 14 2023 dir/big.bin\n",
       "1 a 1023 Jan 15 10:30 x\n1 a 1M Jan 15 10:30 y\n12 bob 1536000 Jan 14 2023 dir/big.bin"},
      {"- 5 x\n-   x   2048   y\n2024-01-15 10:30 1048576 a.c\n2024-01-15 10:30 alice 2048 a.c\n",
       "- 5 x\n- x 2K y\n2024-01-15 10:30 1M a.c\n2024-01-15 10:30 alice 2K a.c"},
      {"trunk\nREADME\n", "trunk\nREADME"},
      {"svn list\n", "svn list\n"},
  });
}

TEST(SvnCompactProps, BlocksFoldIntoOneLine) {
  expect_driver<SvnPropParser>({
      {"Properties on 'src/main.c':\n  svn:eol-style\n    native\n  svn:keywords\n    Id Rev\n"
       "property 'svn:ignore' set on 'src'\n",
       "[set svn:ignore] src\nPROPS:src/main.c | svn=eol-style native; svn=keywords Id Rev"},
      {"Properties on '.':\n  svn:ignore\n    build\n  :odd\nProperties on 'a.c':\nsvn propdel x "
       "a.c\nnative\n",
       "PROPS:. | svn=ignore build :odd\nsvn propdel x a.c\nnative"},
      {"property 'x' set on\n", "property 'x' set on"},
  });
  EXPECT_EQ(
      compact_svn_prop_for_ai("svn proplist -v src/main.c\nProperties on 'src/main.c':\n  svn:eol-style\n"
                              "    native\n  svn:keywords\n    Id Rev\n"),
      "svn proplist -v src/main.c\nPROPS:src/main.c | svn=eol-style native; svn=keywords Id Rev");
  EXPECT_EQ(parse_svn_first_quoted_path("x 'a/b' 'c'"), "a/b");
  EXPECT_EQ(parse_svn_first_quoted_path("x 'trunk'"), std::nullopt);
  EXPECT_EQ(parse_svn_first_quoted_path("x ' '"), std::nullopt);
}

// Values stay with the block they were read in, whatever its target looks like.
TEST(SvnCompactProps, ValuesNeverMoveBetweenBlocks) {
  expect_driver<SvnPropParser>({
      {"Properties on 'trunk':\n  svn:ignore\n    build\nProperties on 'src/a.c':\n  svn:eol-style\n    "
       "native\n",
       "PROPS:trunk | svn=ignore build\nPROPS:src/a.c | svn=eol-style native"},
      {"svn proplist -v ^/trunk\nProperties on 'trunk':\n  svn:mergeinfo\n    /branches/b1:5-7\n",
       "PROPS:trunk | svn=mergeinfo; /branches/b1=5-7"},
      {"Properties on https://h/r/trunk:\n  svn:owner\n    alice\n",
       "PROPS:https://h/r/trunk | svn=owner alice"},
      // Values before any block have no target and are kept on their own.
      {"  svn:x\n    y\nProperties on 'a.c':\n  svn:z\n    w\n", "svn=x y\nPROPS:a.c | svn=z w"},
  });
  std::vector<VcsRecord> records;
  std::optional<std::string> target = "t";
  std::vector<std::string> values;
  flush_prop_block(records, target, values);
  EXPECT_TRUE(records.empty());
  EXPECT_FALSE(target.has_value());
}

}  // namespace
