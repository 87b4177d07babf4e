// The version-control plugin's own output-kind detectors: one table of (detector, text,
// expected) per family of rules. The per-tool detectors of the same names are in
// vcs_tool_detectors_test.cpp.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs_plugin/detectors.hpp"

using namespace vantrel::plugins::vcs_plugin;

namespace {

struct Case {
  const char* name;
  bool (*detector)(std::string_view);
  std::string text;
  bool expected;
};

#define D(fn) #fn, &fn

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on \"" + c.text + "\"");
    EXPECT_EQ(c.detector(c.text), c.expected);
  }
}

}  // namespace

TEST(VcsDetectors, HasPrefixedLines) {
  constexpr std::array<std::string_view, 2> prefixes{"User name:", "User"};
  EXPECT_FALSE(has_prefixed_lines("User name: a\n", prefixes, 2));  // a line counts once
  EXPECT_TRUE(has_prefixed_lines("  User name: a\r\nUserX\n", prefixes, 2));
  EXPECT_FALSE(has_prefixed_lines("user name: a\nuser\n", prefixes, 1));  // case-sensitive
  EXPECT_FALSE(has_prefixed_lines("", prefixes, 1));
}

TEST(VcsDetectors, NameStatusLines) {
  struct Line {
    std::string line;
    bool expected;
  };
  const std::vector<Line> lines = {
      {"M src/a.rs", true},   {"?? src/new.c", true},
      {"AM lib/x.py", true},  {"R100 a/b c/d", false},
      {"M", false},           {"MMM a/b", false},
      {"m a/b", false},       {"D notes.txt", false},
      {"X\ta/b extra", true}, {"", false},
  };
  for (const auto& l : lines) {
    SCOPED_TRACE(l.line);
    EXPECT_EQ(looks_like_git_name_status_line(l.line), l.expected);
  }
}

TEST(VcsDetectors, Git) {
  run({
      {D(is_git_status_block), "On branch main\nnothing to commit\n", true},
      {D(is_git_status_block), "x\nUntracked files:\n", true},
      {D(is_git_status_block), "HEAD detached; on branch", false},  // the blank after "branch" is needed
      {D(is_git_status_fragment), "Changes to be committed:\n", true},
      {D(is_git_status_fragment), "  (use \"git restore <file>...\")\n", true},
      {D(is_git_status_fragment), "\tmodified:   src/a.c\r\r\n", true},
      {D(is_git_status_fragment), "  M src/a.c\n", true},
      {D(is_git_status_fragment), " M notes.txt\n", false},  // the path test fails
      {D(is_git_status_fragment), "hello world\n", false},
      {D(is_git_log_block), "commit 1a2b3c4\nAuthor: x\n", true},
      {D(is_git_log_block), "  commit (1a2b3c4d)\n", true},
      {D(is_git_log_block), "commit 1a2b3c\n", false},   // six digits
      {D(is_git_log_block), "commit 1a2b3cg\n", false},  // a letter beyond f
      {D(is_git_log_block), "commit\n", false},
      {D(is_git_log_block), "git rebase -i HEAD~3\n", true},
      {D(is_git_log_block), "git rebase -i\n", false},
      {D(is_git_diff_block), "diff --git a/x b/x\n", true},
      {D(is_git_diff_block), "src/a.rs\nsrc/b.rs\n", true},  // name-only listing
      {D(is_git_diff_block), "M\tsrc/a.rs\nA\tdocs/b.md\n\n", true},
      {D(is_git_diff_block), "src/a.rs\nhello world\n", false},
      {D(is_git_diff_block), "", false},
      {D(is_git_diff_block), " \n\t\n", false},
      {D(is_git_name_only_or_status_block), "a/b\r\nc/d\r\n", true},
      {D(is_git_show_block), "diff --git a/x b/x\n@@ -1 +1 @@\n", false},  // no commit line
      {D(is_git_show_block), "commit abc\n 3 files changed, 4 insertions(+)\n", true},
      {D(is_git_show_block), "commit abc\n src/a.rs\n", true},
      {D(is_git_show_block), "commit abc\nAuthor: A <a@b>\n\n    Fix it\n", false},
  });
}

TEST(VcsDetectors, Subversion) {
  run({
      {D(is_svn_log_block), "r12 | alice | 2024-01-01\n", true},
      {D(is_svn_log_block), "  r12|alice\n", true},
      {D(is_svn_log_block), "a | b\n", false},
      {D(is_svn_log_block), "$ SVN LOG -l 3\n", true},
      {D(is_svn_diff_block), "Index: a.c\n", true},
      {D(is_svn_diff_block), "--- a.c\n+++ a.c\n", false},
      {D(is_svn_info_block), "Path: .\nURL: https://x/y\n", true},
      {D(is_svn_info_block), "Path: .\n", false},
      {D(is_svn_list_block), "trunk/\n", true},
      {D(is_svn_list_block), "my old trunk/\n", false},  // blanks, fewer than four words
      {D(is_svn_list_block), "2024-01-31 alice 1234 trunk/\n", true},
      {D(is_svn_list_block), "- alice 1234 src/a.c\n", true},
      {D(is_svn_list_block), "2024-1-31 alice 1234 trunk/\n", false},
      {D(is_svn_list_block), "src/main.c\n", true},
      {D(is_svn_list_block), "README\n", false},
      {D(is_svn_list_block), "#UID_POOL=/etc/adduser-pool.d/\nGID_POOL=/etc/pool.d/\n", false},
      {D(is_svn_prop_block), "Properties on 'a.c':\n  svn:eol-style\n", true},
      {D(is_svn_blame_block), "  12 alice int x;\n", true},
      {D(is_svn_blame_block), "12 alice\n", false},
      {D(is_svn_blame_block), "- bob y = 1\n", true},
      {D(is_svn_status_block), "M       src/main.c\n", false},
      {D(is_svn_status_block), "M       src/main.c\nChecked out revision 5.\n", true},
      {D(is_svn_status_block), "svn: w155010: x\n?  src/x.c\r\n", true},
      {D(is_svn_status_block), "Checked out revision 5.\n", false},
  });
}

TEST(VcsDetectors, Mercurial) {
  run({
      {D(is_hg_log_block), "fix bug\nsee `hg log` for more", true},  // a mention anywhere
      {D(is_hg_log_block), "SUMMARY: x\n", true},
      {D(is_hg_log_block), "commit 1234567\n", false},
      {D(is_hg_diff_block), "diff -r abc -r def x\n", true},
      {D(is_hg_diff_block), "diff --git a/x b/x\n", false},
      {D(is_hg_status_block), "M src/a.c\n", true},
      {D(is_hg_status_block), "M notes.txt\n", false},
      {D(is_hg_status_block), "x\n", false},
  });
}

TEST(VcsDetectors, Perforce) {
  run({
      {D(is_p4_changes_block), "Change 12 on 2024/01/01 by a@ws 'x'\n", true},
      {D(is_p4_changes_block), "Change 12 by a\n", false},
      {D(is_p4_describe_block), "Change 12 by a\n\nAffected files ...\n", true},
      {D(is_p4_describe_block), "Affected files ...\n", false},
      {D(is_p4_labels_block), "Label rel1 2024/01/01 'x'\n", true},
      {D(is_p4_fstat_block), "... depotFile //d/a.c\n", true},
      {D(is_p4_fstat_block), "... depotFile\n", false},  // needs the blank and a value
      {D(is_p4_fstat_block), "  ... action edit\n", true},
      {D(is_p4_where_block), "//d/a.c //ws/a.c /home/a.c\n", true},
      {D(is_p4_where_block), "//d/a.c //ws/a.c\n", false},
      {D(is_p4_info_block), "User name: a\n", false},
      {D(is_p4_info_block), "User name: a\n  Client name: b\n", true},
      {D(is_p4_dirs_block), "//depot/main\n//depot/rel\n", true},
      {D(is_p4_dirs_block), "//depot/main\n//depot/rel\n//depot/my dir\n", false},
      {D(is_p4_dirs_block), "\n//depot/main\n\n", true},
      {D(is_p4_dirs_block), "", false},
      {D(is_p4_opened_block), "... //d/a.c#1 - edit\n", true},
      {D(is_p4_opened_block), "//d/a.c#1 - edit\n", false},
  });
}

TEST(VcsDetectors, CvsBazaarFossilDarcs) {
  run({
      {D(is_cvs_log_block), "revision 1.2\ndate: 2024/01/01;\n", true},
      {D(is_cvs_log_block), "revision 1.2\n", false},
      {D(is_cvs_log_block), "Revision 1.2\ndate: x\n", false},
      {D(is_cvs_diff_block), "Index: a.c\n=====\n*** a.c\n", true},
      {D(is_cvs_diff_block), "Index: a.c\n", false},
      {D(is_cvs_diff_block), "@@ -1 +1 @@\n Index: a.c\n", true},  // any order
      {D(is_cvs_diff_block), "note: cvs diff gave nothing\n", true},
      {D(is_cvs_status_block), "? notes.txt\n", true},
      {D(is_cvs_status_block), "M\tsrc/a.c\n", true},
      {D(is_cvs_status_block), "?\n", false},
      {D(is_cvs_status_block), "Makefile\n", false},
      {D(is_bzr_log_block), "REVNO: 3\ncommitter: a\n", true},
      {D(is_bzr_log_block), "revno: 3\n", false},
      {D(is_bzr_diff_block), "=== modified file 'a'\n--- a\n", true},
      {D(is_bzr_diff_block), "--- a\n+++ b\n", false},
      {D(is_bzr_status_block), "$ bzr stash\n", true},  // "bzr st" is a prefix of every st... command
      {D(is_bzr_status_block), "modified:\n  a.c\n", true},
      {D(is_fossil_log_block), "=== 2024-01-01 ===\n12:00 [abc] fix (user: a)\n", true},
      {D(is_fossil_log_block), "[abc] fix\n", false},
      {D(is_fossil_log_block), "USER: a\n", false},
      {D(is_fossil_diff_block), "Index: a.c\n+++ a.c\n", true},
      {D(is_fossil_diff_block), "Index: a.c\n*** a.c\n", false},
      {D(is_fossil_status_block), "EDITED     src/a.c\n", true},
      {D(is_fossil_status_block), "edited src/a.c\n", false},
      {D(is_darcs_log_block), "Author: a\nDate: b\n", true},
      {D(is_darcs_log_block), "Author: a\n", false},
      {D(is_darcs_diff_block), "--- old/a\n+++ new/a\n", true},
      {D(is_darcs_diff_block), "+++ new/a\n", false},
      {D(is_darcs_status_block), "A ./src/a.c\n", true},
      {D(is_darcs_status_block), "darcs log\nA ./src/a.c\n", true},  // no route: the command is not read
      {D(is_darcs_status_block), "a ./src/a.c\n", false},
  });
}
