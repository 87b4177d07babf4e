// Perforce compact mode: p4 tag, branch and label listings and specifications, resolve and revert.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/vcs/p4/vcs_p4_compact.hpp"

namespace {

using namespace vantrel::plugins::vcs_p4;

// Checks the Perforce compactors for tag, branch/label listings and specifications, resolve and
// revert output, each run through expect_cases on named input/expected tables. The is_p4_*_block
// predicates say whether text holds a block of that kind. The compactors keep the echoed command
// line, rewrite the record lines they recognise into short prefixed forms, and leave other lines
// as written. In the shown "nothing" cases the input returns untouched, trailing line feed
// included.
struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Same as the history tests: a plain function pointer, with the case name streamed on failure.
void expect_cases(std::string (*fn)(std::string_view), const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) EXPECT_EQ(fn(c.input), c.expected) << c.name;
}

// Only "Tag <name> marked on <number> files." becomes "TAG:name N:count". A "..." count or an
// empty name leaves the line as written, and the plain "- added" file line passes through.
TEST(VcsP4CompactOps, Tag) {
  expect_cases(compact_p4_tag_for_ai, {
                                          {"tagged",
                                           "p4 tag -l rel-1.0 //depot/...\n"
                                           "Tag rel-1.0 marked on 12 files.\n"
                                           "Tag rel marked on ... files\n"
                                           "Tag  marked on 3 files\n"
                                           "//depot/a.c#3 - added\n",
                                           "p4 tag -l rel-1.0 //depot/...\nTAG:rel-1.0 N:12\nTag rel marked "
                                           "on ... files\nTag  marked on 3 files\n"
                                           "//depot/a.c#3 - added"},
                                          {"nothing", "p4 tag -l x\n", "p4 tag -l x\n"},
                                      });
  // "marked on" must follow the name directly, and the singular "file" is accepted too.
  EXPECT_TRUE(is_p4_tag_block("Tag x marked on 1 file."));
  EXPECT_FALSE(is_p4_tag_block("Tag x was marked"));
}

// "Branch" and "Label" rows with a name become BR: and LB: with a YYYYMMDD date. The branch
// description keeps its quotes and trailing blank, and the bare words "Branch" and "Label" stay.
// In the specification, "View:" becomes "V:", tab indents and blank lines go, and "Branch:\trel"
// is kept. Without a command line, the original View line comes first and its V: form follows.
TEST(VcsP4CompactOps, BranchAndLabel) {
  expect_cases(compact_p4_branch_label_for_ai,
               {
                   {"listings",
                    "p4 branches\n"
                    "Branch rel-2 2024/01/15 'Release two '\n"
                    "Branch x\n"
                    "Branch\n"
                    "Label\n"
                    "Label nightly 2024/02/01 Nightly build\n",
                    "p4 branches\nBR:rel-2 20240115 'Release two '\nBR:x\nBranch\nLabel\nLB:nightly 20240201 "
                    "Nightly build"},
                   // View paths stay as written: no "$P" reference that nothing defines.
                   {"specification",
                    "p4 branch -o rel\n"
                    "Branch:\trel\n"
                    "\n"
                    "View:\n"
                    "\t//depot/main/src/... //depot/rel/src/...\n"
                    "View: //depot/main/src/a.c //depot/main/src/b.c //depot/main/src/c.c\n",
                    "p4 branch -o rel\nBranch:\trel\nV:\n//depot/main/src/... //depot/rel/src/...\n"
                    "V://depot/main/src/a.c //depot/main/src/b.c //depot/main/src/c.c"},
                   {"no command line", "\nView:   //depot/main/a.c   //depot/main/b.c\n",
                    "View:   //depot/main/a.c   //depot/main/b.c\nV://depot/main/a.c   //depot/main/b.c"},
               });
}

// "resolved using X" becomes "X: path", with quotes around X removed and "resolve:" used when X is
// empty. With no strategy word the line is unchanged, and a capitalised "Resolved using X" keeps
// that phrase as its prefix. Skipped lines become "skip:", and the summary loses "files" and
// "remaining". Blank runs shrink to one.
TEST(VcsP4CompactOps, Resolve) {
  expect_cases(
      compact_p4_resolve_for_ai,
      {
          {"strategies and summaries",
           "p4 resolve -am\n"
           "//ws/a.c - merging //depot/a.c#3\n"
           "//ws/a.c - resolved using theirs\n"
           "//ws/b.c - resolved using \"theirs\"\n"
           "//ws/c.c - resolved using \"\"\n"
           "//ws/d.c - resolved using\n"
           "//ws/e.c - Resolved using theirs\n"
           "//ws/f.c - Skipped\n"
           "//ws/g.c - skipped (binary)\n"
           "2 files resolved, 1 conflict remaining.\n"
           "Diff chunks:   4 yours + 2 theirs + 1 both + 0 conflicting\n",
           "p4 resolve -am\n"
           "//ws/a.c - merging //depot/a.c#3\n"
           "theirs: //ws/a.c\n"
           "theirs: //ws/b.c\n"
           "resolve: //ws/c.c\n"
           "//ws/d.c - resolved using\n"
           "Resolved using theirs: //ws/e.c\n"
           "skip: //ws/f.c\n"
           "skip: //ws/g.c\n"
           "2 resolved, 1 conflict\n"
           "Diff chunks: 4 yours + 2 theirs + 1 both + 0 conflicting"},
          {"bare command skipped",
           "P4 Resolve\n//ws/a.c - resolved using 'yours'\n3 files resolved, 2 conflicts remaining\n",
           "P4 Resolve\nyours: //ws/a.c\n3 resolved, 2 conflicts"},
          {"nothing", "p4 resolve\n\n", "p4 resolve\n\n"},
      });
  // "skipped (binary)" counts, but a bare "skipped" does not. The path must start with "//" after
  // leading blanks, on any line of the text.
  EXPECT_TRUE(is_p4_resolve_block("//ws/a.c - skipped (binary)"));
  EXPECT_TRUE(is_p4_resolve_block("x\n  //ws/a.c - resolved using theirs"));
  EXPECT_FALSE(is_p4_resolve_block("//ws/a.c - skipped"));
  EXPECT_FALSE(is_p4_resolve_block("/ws/a.c - resolved using theirs"));
}

// "- reverted" in any case becomes "R path", while the "was edit, reverted" form stays as written.
// "12 files reverted." becomes "12 reverted".
TEST(VcsP4CompactOps, Revert) {
  expect_cases(compact_p4_revert_for_ai, {
                                             {"reverted",
                                              "p4 revert //...\n"
                                              "//depot/a.c#3 - reverted\n"
                                              "//depot/b.c#1 - was edit, reverted\n"
                                              "//depot/c.c#2 - REVERTED\n"
                                              "12 files reverted.\n",
                                              "p4 revert //...\nR //depot/a.c#3\n//depot/b.c#1 - was edit, "
                                              "reverted\nR //depot/c.c#2\n12 reverted"},
                                             {"bare command skipped", "p4 revert\n//depot/a.c#3 - reverted\n",
                                              "p4 revert\nR //depot/a.c#3"},
                                         });
  // Any non-empty text before " - reverted" counts, even "xy", so no depot path form is required.
  EXPECT_TRUE(is_p4_revert_block("//a.c - reverted"));
  EXPECT_TRUE(is_p4_revert_block("xy - reverted"));
  EXPECT_FALSE(is_p4_revert_block(" - reverted"));
}

}  // namespace
