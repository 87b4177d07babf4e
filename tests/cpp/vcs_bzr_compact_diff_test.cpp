// The diff parsers of the Bazaar, Darcs and Fossil modules: one line classifier, three module
// rules (Bazaar's "=== modified file" header, the "Index:" header of Darcs and Fossil, Darcs
// hunk lines).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugins/vcs/bzr/bzr_output_parser.hpp"
#include "plugins/vcs/darcs/darcs_output_parser.hpp"
#include "plugins/vcs/fossil/fossil_output_parser.hpp"

using namespace vantrel::plugins;
using vcs_compact::Tag;
using vcs_compact::VcsRecord;

namespace {

// Builds an expected record from a tag and its text.
VcsRecord rec(Tag tag, std::string text) { return VcsRecord::of(tag, std::move(text)); }
// Builds the record a path-like line yields: a file status with no status letter.
VcsRecord path(std::string p) { return VcsRecord::file_status(std::nullopt, std::move(p)); }

// The records of one line, or none when the line is dropped.
std::vector<VcsRecord> records_of(const vcs_compact::VcsParser& parser, const std::string& text) {
  const auto doc = parser.parse(text);
  // A parser that drops every line returns no document, which shows here as an empty list.
  return doc ? doc->records : std::vector<VcsRecord>{};
}

}  // namespace

// All three parsers must give the same records for every line here. Rules as short as three
// characters, even mixed, and blank lines are dropped, while '--' is kept. Trailing carriage
// returns go but trailing spaces stay. A hunk header is trimmed on both sides and tagged Change. A
// slash-bearing word becomes a path only up to 219 bytes, so the 220-byte line stays Raw, as does
// a backslash path or a line with blanks.
TEST(VcsDiffLineClassifier, RulesSharedByTheThreeParsers) {
  struct Case {
    std::string line;
    std::vector<VcsRecord> expected;
  };
  const std::vector<Case> cases = {
      {"------------------------------------------------------------", {}},
      {"=====", {}},
      {"-=-", {}},
      {"  \t ", {}},
      {"--", {rec(Tag::Compact, "--")}},
      {" int x = 1;", {rec(Tag::Compact, " int x = 1;")}},
      {"+added  ", {rec(Tag::Compact, "+added  ")}},
      {"+x\r\r\n", {rec(Tag::Compact, "+x")}},
      {"-removed\r", {rec(Tag::Compact, "-removed")}},
      {"+++ b/src/a.c", {rec(Tag::Raw, "+++ b/src/a.c")}},
      {"--- a/src/a.c", {rec(Tag::Raw, "--- a/src/a.c")}},
      {"index 3f2a..9c1b 100644", {rec(Tag::Raw, "index 3f2a..9c1b 100644")}},
      {"+++x", {rec(Tag::Raw, "+++x")}},
      {"  @@ -1,3 +1,4 @@ fn main  ", {rec(Tag::Change, "@@ -1,3 +1,4 @@ fn main")}},
      {"src/main.rs", {path("src/main.rs")}},
      {"D:\\src\\a.rs", {rec(Tag::Raw, "D:\\src\\a.rs")}},
      {std::string(216, 'a') + "/b.c", {rec(Tag::Raw, std::string(216, 'a') + "/b.c")}},
      {std::string(215, 'a') + "/b.c", {path(std::string(215, 'a') + "/b.c")}},
      {"Binary files differ", {rec(Tag::Raw, "Binary files differ")}},
  };
  const vcs_bzr::BzrDiffParser bzr;
  const vcs_darcs::DarcsDiffParser darcs;
  const vcs_fossil::FossilDiffParser fossil;
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    EXPECT_EQ(records_of(bzr, c.line), c.expected);
    EXPECT_EQ(records_of(darcs, c.line), c.expected);
    EXPECT_EQ(records_of(fossil, c.line), c.expected);
  }
  // A document built from a diff line carries kind 2.
  const auto doc = bzr.parse("+x\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->kind, 2);
}

TEST(VcsDiffLineClassifier, ModuleRules) {
  struct Case {
    std::string line;
    std::vector<VcsRecord> bzr, darcs, fossil;
  };
  const std::string modified = "=== modified file 'src/a.c'";
  const std::string spaced = "=== modified file 'a b'";
  // Each row lists the expected records for Bazaar, Darcs and Fossil in that order; an empty list
  // means the line is dropped.
  const std::vector<Case> cases = {
      {modified, {rec(Tag::Raw, "DIFF://src/a.c")}, {rec(Tag::Raw, modified)}, {rec(Tag::Raw, modified)}},
      {spaced, {rec(Tag::Raw, spaced)}, {rec(Tag::Raw, spaced)}, {rec(Tag::Raw, spaced)}},
      {"=== added file 'src/b.c'",
       {rec(Tag::Raw, "=== added file 'src/b.c'")},
       {rec(Tag::Raw, "=== added file 'src/b.c'")},
       {rec(Tag::Raw, "=== added file 'src/b.c'")}},
      {"Index: src/a.c",
       {rec(Tag::Raw, "Index: src/a.c")},
       {VcsRecord::diff_files("src/a.c", "src/a.c")},
       {rec(Tag::Raw, "DIFF://src/a.c")}},
      {"Index: not a path",
       {rec(Tag::Raw, "Index: not a path")},
       {VcsRecord::diff_files("not a path", "not a path")},
       {rec(Tag::Raw, "Index: not a path")}},
      {"Index:", {rec(Tag::Raw, "Index:")}, {rec(Tag::Raw, "Index:")}, {rec(Tag::Raw, "Index:")}},
      // Elsewhere the '/' makes the whole line pass the path test.
      {"hunk ./src/a.c 12", {path("hunk ./src/a.c 12")}, {path("./src/a.c")}, {path("hunk ./src/a.c 12")}},
      {"hunk ./src/a.c", {path("hunk ./src/a.c")}, {path("./src/a.c")}, {path("hunk ./src/a.c")}},
      {" hunk ./src/a.c 12",
       {rec(Tag::Compact, " hunk ./src/a.c 12")},
       {rec(Tag::Compact, " hunk ./src/a.c 12")},
       {rec(Tag::Compact, " hunk ./src/a.c 12")}},
      {"hunk", {rec(Tag::Raw, "hunk")}, {rec(Tag::Raw, "hunk")}, {rec(Tag::Raw, "hunk")}},
      // Each parser drops only its own echoed command, as a plain prefix in any case.
      {"bzr diffs", {}, {rec(Tag::Raw, "bzr diffs")}, {rec(Tag::Raw, "bzr diffs")}},
      {"BZR DIFF -r 3", {}, {rec(Tag::Raw, "BZR DIFF -r 3")}, {rec(Tag::Raw, "BZR DIFF -r 3")}},
      {"darcs diff -u", {rec(Tag::Raw, "darcs diff -u")}, {}, {rec(Tag::Raw, "darcs diff -u")}},
      {"fossil gdiff --from trunk",
       {rec(Tag::Raw, "fossil gdiff --from trunk")},
       {rec(Tag::Raw, "fossil gdiff --from trunk")},
       {}},
      {"Fossil Diff", {rec(Tag::Raw, "Fossil Diff")}, {rec(Tag::Raw, "Fossil Diff")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    EXPECT_EQ(records_of(vcs_bzr::BzrDiffParser{}, c.line), c.bzr);
    EXPECT_EQ(records_of(vcs_darcs::DarcsDiffParser{}, c.line), c.darcs);
    EXPECT_EQ(records_of(vcs_fossil::FossilDiffParser{}, c.line), c.fossil);
  }
}

// Each driver drops the echoed command, rules and trailing blank lines, and joins the rest with
// line feeds, leaving no final newline.
TEST(VcsDiffParsers, WholeDiffsThroughTheDrivers) {
  const std::string bzr =
      "bzr diff\n"
      "=== modified file 'src/a.c'\n"
      "--- src/a.c\t2024-01-15 10:00:00 +0000\n"
      "+++ src/a.c\t2024-01-15 10:05:00 +0000\n"
      "@@ -1,3 +1,3 @@\n"
      " int a;\n"
      "-int b;\n"
      "+int c;\n"
      "\n";
  EXPECT_EQ(vcs_bzr::process_parser(vcs_bzr::BzrDiffParser{}, bzr),
            "DIFF://src/a.c\n--- src/a.c\t2024-01-15 10:00:00 +0000\n+++ src/a.c\t2024-01-15 10:05:00 +0000\n"
            "@@ -1,3 +1,3 @@\n int a;\n-int b;\n+int c;");
  // CRLF input: each line loses its carriage return before it is classified.
  const std::string darcs =
      "darcs diff\r\n"
      "Index: src/a.c\r\n"
      "=====================\r\n"
      "hunk ./src/a.c 3\r\n"
      "-old\r\n"
      "+new\r\n";
  // The Darcs Index: record prints as a --- and +++ pair of the same name, and the hunk line
  // prints as its path alone.
  EXPECT_EQ(vcs_darcs::process_parser(vcs_darcs::DarcsDiffParser{}, darcs),
            "--- src/a.c\n+++ src/a.c\n./src/a.c\n-old\n+new");
  const std::string fossil =
      "fossil diff\n"
      "Index: src/main.c\n"
      "==================================================================\n"
      "--- src/main.c\n"
      "+++ src/main.c\n"
      "@@ -10,7 +10,7 @@\n"
      "   return 0;\n";
  EXPECT_EQ(vcs_fossil::process_parser(vcs_fossil::FossilDiffParser{}, fossil),
            "DIFF://src/main.c\n--- src/main.c\n+++ src/main.c\n@@ -10,7 +10,7 @@\n   return 0;");
  // Only the echoed command and rules: no document, so every driver gives the input back.
  EXPECT_FALSE(vcs_fossil::FossilDiffParser{}.parse("fossil diff\n=====\n\n").has_value());
  // With no document the driver returns the input byte for byte, final newline included.
  EXPECT_EQ(vcs_fossil::process_parser(vcs_fossil::FossilDiffParser{}, "fossil diff\n=====\n"),
            "fossil diff\n=====\n");
  EXPECT_EQ(vcs_darcs::process_parser(vcs_darcs::DarcsDiffParser{}, "darcs diff\n---\n"),
            "darcs diff\n---\n");
  EXPECT_EQ(vcs_bzr::process_parser(vcs_bzr::BzrDiffParser{}, "bzr diff\n---\n"), "bzr diff\n---\n");
}
