// Detectors of the per-tool modules with the module's route table, where no subcommand is ever
// read and only the content tests answer. The subcommand paths are in vcs_routed_test.cpp.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs/common/vcs_tool_detectors.hpp"

using namespace vantrel::plugins;

namespace {

// Checks the per-tool content detectors and subcommand helpers under the module's route table,
// where the subcommand readers never report a subcommand, so each block here is recognised from
// its text alone. Each Case carries a detector pointer with its printable name, filled by the D
// macro, plus a text and the expected verdict, and run applies the rows in order. The trailing
// comments on rows mark the boundary each one pins, such as where a match must begin or what a
// separator needs around it.
struct Case {
  const char* name;
  bool (*detector)(std::string_view);
  std::string text;
  bool expected;
};

// D expands to the stringised name followed by the function's address, filling the first two Case
// fields at once, so its argument must be a plain function name valid in both forms.
#define D(fn) #fn, &fn

// The trace names the detector and quotes the text, so a failing row in a mixed table points at
// both.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on \"" + c.text + "\"");
    EXPECT_EQ(c.detector(c.text), c.expected);
  }
}

}  // namespace

// Lines of only blanks and tabs are skipped and a CR before the newline is dropped, but the line
// returned keeps its leading spaces; a byte-order mark counts as content, and all-blank or empty
// input gives an empty string.
TEST(VcsToolDetectors, FirstNonEmptyLine) {
  EXPECT_EQ(vcs_hg_plugin::first_non_empty_line("\n \n\t\n"), "");
  EXPECT_EQ(vcs_hg_plugin::first_non_empty_line(""), "");
  EXPECT_EQ(vcs_hg_plugin::first_non_empty_line("\r\n   hg log -l 2\r\nx"), "   hg log -l 2");
  EXPECT_EQ(vcs_hg_plugin::first_non_empty_line("\xEF\xBB\xBF\nx"), "\xEF\xBB\xBF");
}

TEST(VcsToolDetectors, NoRouteNoSubcommand) {
  // The echoed command names 'changes', yet p4_subcommand_is is false while the content test on
  // the Change line still matches.
  const std::string changes = "p4 changes -m 2\nChange 12 on 2024/01/01 by a@ws 'x'\n";
  EXPECT_FALSE(vcs_p4_plugin::p4_subcommand_is(changes, "changes"));
  EXPECT_TRUE(vcs_p4_plugin::is_p4_changes_block(changes));
  EXPECT_EQ(vcs_hg_plugin::hg_subcommand_from_raw("hg log\n"), std::nullopt);
  EXPECT_EQ(vcs_svn_plugin::svn_subcommand_from_raw("svn info\n"), std::nullopt);
  // Every tool's subcommand check gets the same two words, and each text names one of them for
  // some tool, yet every check is false and no log or status detector matches any of these texts.
  constexpr std::array<std::string_view, 2> words{"log", "status"};
  for (const char* text : {"cvs log\nrevision 1.1\n", "bzr status\nmodified:\n", "darcs whatsnew\nA ./a\n",
                           "fossil timeline\n", "svn status\nM a/b\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(vcs_cvs_plugin::cvs_subcommand_is(text, words));
    EXPECT_FALSE(vcs_bzr_plugin::bzr_subcommand_is(text, words));
    EXPECT_FALSE(vcs_darcs_plugin::darcs_subcommand_is(text, words));
    EXPECT_FALSE(vcs_fossil_plugin::fossil_subcommand_is(text, words));
    for (auto* detector :
         {&vcs_cvs_plugin::is_cvs_log_block, &vcs_cvs_plugin::is_cvs_status_block,
          &vcs_bzr_plugin::is_bzr_log_block, &vcs_bzr_plugin::is_bzr_status_block,
          &vcs_darcs_plugin::is_darcs_log_block, &vcs_darcs_plugin::is_darcs_status_block,
          &vcs_fossil_plugin::is_fossil_log_block, &vcs_fossil_plugin::is_fossil_status_block,
          &vcs_svn_plugin::is_svn_status_block}) {
      EXPECT_FALSE(detector(text));
    }
  }
}

// Keywords match in any case ('Changeset', 'DIFF', 'CHANGESET') but position still counts: heads
// needs the keyword at the first byte and parents rejects a leading blank. Status accepts a
// lower-case letter, while a diff line, a leading blank or an 'R' row fails the block.
TEST(VcsToolDetectors, Mercurial) {
  run({
      {D(vcs_hg_plugin::is_hg_log_block), "Changeset: 1:abc\n", true},
      {D(vcs_hg_plugin::is_hg_log_block), "summary: x\n", false},  // unlike the plugin's own
      {D(vcs_hg_plugin::is_hg_diff_block), "x\nDIFF -r abc a.c\n", true},
      {D(vcs_hg_plugin::is_hg_diff_block), "@@ -1 +1 @@\n", false},
      {D(vcs_hg_plugin::is_hg_heads_block), "CHANGESET: 3:abc\n", true},
      {D(vcs_hg_plugin::is_hg_heads_block), "\nchangeset: 3:abc\n", false},  // from the first byte
      {D(vcs_hg_plugin::is_hg_parents_block), "changeset:   3:abc\nsummary: x\n", true},
      {D(vcs_hg_plugin::is_hg_parents_block), " changeset: 3\n", false},
      {D(vcs_hg_plugin::is_hg_incoming_block), "Comparing with https://x/y\n", true},
      {D(vcs_hg_plugin::is_hg_outgoing_block), "searching for changes\nno changes found\n", true},
      {D(vcs_hg_plugin::is_hg_outgoing_block), "comparing with x\n", false},
      {D(vcs_hg_plugin::is_hg_status_block), "M src/a.c\n? b.txt\n", true},
      {D(vcs_hg_plugin::is_hg_status_block), "m src/a.c\n", true},
      {D(vcs_hg_plugin::is_hg_status_block), "? b.txt\n", true},
      {D(vcs_hg_plugin::is_hg_status_block), "M src/a.c\ndiff -r a b\n", false},
      {D(vcs_hg_plugin::is_hg_status_block), " M src/a.c\n", false},
      {D(vcs_hg_plugin::is_hg_status_block), "R src/a.c\n", false},
  });
}

// A log header needs the bar with blanks around it, and an info key is found after indentation but
// needs a blank after its colon. List takes a URL line or a row opening with a revision number,
// not a bare name; blame takes a lone number or a dash author, not an 'r' revision or blank lines.
TEST(VcsToolDetectors, Subversion) {
  run({
      {D(vcs_svn_plugin::is_svn_log_block), "r5 | alice | 2024-01-01 | 1 line\n", true},
      {D(vcs_svn_plugin::is_svn_log_block), "r5|alice|2024\n", false},  // the bar needs blanks
      {D(vcs_svn_plugin::is_svn_info_block), "  Relative URL: ^/trunk\n", true},
      {D(vcs_svn_plugin::is_svn_info_block), "Path:.\n", false},
      {D(vcs_svn_plugin::is_svn_list_block), "https://svn.example.com/repo/\n", true},
      {D(vcs_svn_plugin::is_svn_list_block), "12 alice 30 Jan 01 a.c\n", true},
      {D(vcs_svn_plugin::is_svn_list_block), "alice 12 30 Jan 01 a.c\n", false},
      {D(vcs_svn_plugin::is_svn_list_block), "a.c\n", false},
      {D(vcs_svn_plugin::is_svn_prop_block), "Properties on 'a.c':\n", true},
      {D(vcs_svn_plugin::is_svn_blame_block), "42\n", true},  // a line holding only a number
      {D(vcs_svn_plugin::is_svn_blame_block), "  - bob x\n", true},
      {D(vcs_svn_plugin::is_svn_blame_block), "r42 bob x\n", false},
      {D(vcs_svn_plugin::is_svn_blame_block), "\n\n", false},
  });
}

// Info needs 'Server address:' and fstat the depotFile key; labels find 'by' even inside a quoted
// word. An opened row needs '#rev' and may follow another line or a '... ' prefix, and a change
// line needs its ' by ' part but may be indented.
TEST(VcsToolDetectors, Perforce) {
  run({
      {D(vcs_p4_plugin::is_p4_info_block), "Server address: ssl:p4:1666\n", true},
      {D(vcs_p4_plugin::is_p4_info_block), "Client root: /x\n", false},
      {D(vcs_p4_plugin::is_p4_fstat_block), "... depotFile\n", true},  // nothing required after it
      {D(vcs_p4_plugin::is_p4_fstat_block), "... headChange 3\n", false},
      {D(vcs_p4_plugin::is_p4_labels_block), "Label rel 2024/01/01 'nearby'\n", true},  // "by" inside a word
      {D(vcs_p4_plugin::is_p4_labels_block), "Label rel 2024/01/01 'x'\n", false},
      {D(vcs_p4_plugin::is_p4_opened_block), "//depot/a.c#3 - edit default change (text)\n", true},
      {D(vcs_p4_plugin::is_p4_opened_block), "... //depot/a.c#3 - edit default change\n", true},
      {D(vcs_p4_plugin::is_p4_opened_block), "//depot/a.c - edit default change\n", false},
      {D(vcs_p4_plugin::is_p4_opened_block), "x\n//depot/a.c#1 - add change 5\n", true},
      {D(vcs_p4_plugin::is_p4_changes_block), "  Change 7 on 2024/01/01 by a@b\n", true},
      {D(vcs_p4_plugin::is_p4_changes_block), "Change 7 on 2024/01/01\n", false},
  });
}

// The command must open the first non-blank line, in lower case and with at least one word after
// the tool name: leading blank lines and indentation are skipped, but 'Gh', a bare 'gh', empty
// input or a later line fail, and 'azure' or 'repository' do not count as the tool name.
TEST(VcsToolDetectors, HostingServices) {
  run({
      {D(vcs_gh_plugin::is_gh_log_block), "\n  gh pr list\n#1 x\n", true},
      {D(vcs_gh_plugin::is_gh_log_block), "Gh pr list\n", false},
      {D(vcs_gh_plugin::is_gh_log_block), "output\ngh pr list\n", false},
      {D(vcs_gh_plugin::is_gh_log_block), "gh\n", false},
      {D(vcs_gh_plugin::is_gh_log_block), "", false},
      {D(vcs_glab_plugin::is_glab_log_block), "glab mr list\n", true},
      {D(vcs_az_plugin::is_az_log_block), "az repos pr list\n", true},
      {D(vcs_az_plugin::is_az_log_block), "azure x\n", false},
      {D(vcs_bitbucket_plugin::is_bitbucket_log_block), "bitbucket pr list\n", true},
      {D(vcs_gerrit_plugin::is_gerrit_log_block), "\tgerrit query x\n", true},
      {D(vcs_repo_plugin::is_repo_log_block), "repo status\n", true},
      {D(vcs_repo_plugin::is_repo_log_block), "repository status\n", false},
  });
}
