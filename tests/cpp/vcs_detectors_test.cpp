// The version-control plugin's own output-kind detectors: one table of (detector, text,
// expected) per family of rules. The per-tool detectors of the same names are in
// vcs_tool_detectors_test.cpp.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs/command_line.hpp"
#include "plugins/vcs/detectors.hpp"
#include "utils/unicode.hpp"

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
      {D(is_svn_diff_block), "  * Fixed doc-base control file, added Index: value for \"info\" format.\n", false},
      {D(is_svn_diff_block), "--- a.c\n+++ a.c\n", false},
      {D(is_svn_info_block), "Path: .\nURL: https://x/y\n", true},
      {D(is_svn_info_block), "Path: .\n", false},
      {D(is_svn_list_block), "trunk/\n", true},
      {D(is_svn_list_block), "my old trunk/\n", false},  // blanks, fewer than four words
      {D(is_svn_list_block), "2024-01-31 alice 1234 trunk/\n", true},
      {D(is_svn_list_block), "- alice 1234 src/a.c\n", true},
      // Sub-items of a changelog's list: no size after the word in an author's place.
      {D(is_svn_list_block), "      - Likewise, added symlinks bzcat.1.gz and bz2cat1.gz to bzip2.1.gz.\n",
       false},
      {D(is_svn_list_block), "2024-1-31 alice 1234 trunk/\n", false},
      {D(is_svn_list_block), "src/main.c\n", true},
      {D(is_svn_list_block), "README\n", false},
      {D(is_svn_list_block), "#UID_POOL=/etc/adduser-pool.d/\nGID_POOL=/etc/pool.d/\n", false},
      {D(is_svn_list_block), "// Is reports whether\n//\n// any error matches.\n", false},  // comment openers
      {D(is_svn_prop_block), "Properties on 'a.c':\n  svn:eol-style\n", true},
      {D(is_svn_blame_block), "  12 alice int x;\n", true},
      {D(is_svn_blame_block), "12 alice\n", false},
      // A line changed in the working copy has "-" for its revision and its author; a dash
      // and a word open a list's sub-item as much as such a line.
      {D(is_svn_blame_block), "     -          - y = 1\n", true},
      {D(is_svn_blame_block), "- bob y = 1\n", false},
      {D(is_svn_blame_block), "    - added a link to the new mime for word file, should fix\n", false},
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

// Git output known by the shape of its own lines; texts that only look alike, or that hold a
// line of another kind, are none.
TEST(VcsDetectors, GitOutputOpening) {
  struct Row {
    std::string text;
    GitOpening expected;
  };
  const std::vector<Row> rows = {
      {"commit 3f2a9c1d5e7b8a9c0d1e2f3a4b5c6d7e8f9a0b1c\nAuthor: A <a@x>\n", GitOpening::Log},
      {"\ncommit 3f2a9c1 (HEAD -> main, origin/main)\r\n", GitOpening::Log},
      {"commit message: fix the parser\n", GitOpening::None},
      {"commit 3f2a9c1 was reverted\n", GitOpening::None},
      {"commit 3f2a9c1 ()\n", GitOpening::Log},
      {"commit 3f2a9c1 (a) b)\n", GitOpening::Log},
      {"commit 3f2a9c1 (\u00e9t\u00e9)\n", GitOpening::Log},
      {"commit 3f2a9c1 (HEAD\n", GitOpening::None},
      {"commit 3f2a9c\n", GitOpening::None},   // six digits
      {"commit 3F2A9C1D\n", GitOpening::None},  // upper case
      // Every hash digit, and the bytes just past the digit and letter ranges.
      {"commit 0123456789abcdef\n", GitOpening::Log},
      {"commit 3f2a9c1g\n", GitOpening::None},
      {"commit 3f2a9c1`\n", GitOpening::None},
      {"commit 3f2a9c1/\n", GitOpening::None},
      {"commit 3f2a9c1:\n", GitOpening::None},
      {"commit " + std::string(64, 'a') + "\n", GitOpening::Log},
      {"commit " + std::string(65, 'a') + "\n", GitOpening::None},
      // A hash read sixteen bytes at a time: the run ends in the first block, at a block's first
      // byte, inside a later block, or with the line.
      {"commit 0123456789abcdef0123456789abcdef01234567 (HEAD -> main)\n", GitOpening::Log},
      {"commit 3f2a9c1 (HEAD -> main, origin/main, tag: v1)\n", GitOpening::Log},
      {"commit 0123456789abcdef`123456789abcdef\n", GitOpening::None},
      {"commit 0123456789abcde/0123456789abcdef\n", GitOpening::None},
      {"commit 0123456789abcdef0123456789a:cdef\n", GitOpening::None},
      {"commit 0123456789abcdefgggggggggggggggg\n", GitOpening::None},
      {"commit " + std::string(63, 'f') + "0", GitOpening::Log},
      {"commit " + std::string(48, '9'), GitOpening::Log},
      {"Merge: 1a2b3c4 5d6e7f8\nAuthor: A <a@x>\nDate:   2024-01-31 10:00:00 +0100\n", GitOpening::Log},
      {"Date:   Mon Jan 1 10:00:00 2024 +0000\n\n    Fix it\n", GitOpening::Log},
      {"Date: Mon, 1 Jan 2024 10:00:00 +0000\n", GitOpening::None},  // a mail header
      {"Date:   Sat Jun 12 07:56:45 2024 -0800\n", GitOpening::Log},
      {"Date: 2024-06-01 07:56:45 +0530\n", GitOpening::Log},
      {"Date:   Sat Jun 123 07:56:45 2024 -0800\n", GitOpening::None},
      {"Date:   Sat Jun  1 07:56:45 2024 -0800\n", GitOpening::None},
      {"Date:   Sat Jun 1 7:56:45 2024 -0800\n", GitOpening::None},
      {"Date:   sat Jun 1 07:56:45 2024 -0800\n", GitOpening::None},
      {"Date:Sat Jun 1 07:56:45 2024 -0800\n", GitOpening::None},
      {"Date:   2024-06-01T07:56:45 +0530\n", GitOpening::None},
      {"Date:   Sat Jun 1 07:56:45 2024 -08000\n", GitOpening::None},
      {"Date:   Sat Jun 1 07:56:45 2024 -0800 \n", GitOpening::None},
      {"Author: A <a@x>\nDate:   Sat Jun 1 07:56:45 2024 -0800\n", GitOpening::Log},
      {"Author: A <a@x>\nSubject: hello\n", GitOpening::None},
      // The header that opens the text is read once; blank lines before it, its carriage returns
      // and a missing last line feed change nothing, and every line after it still counts.
      {"\n \t\nDate:   Sat Jun 1 07:56:45 2024 -0800\n\n    Fix it\n", GitOpening::Log},
      {"\nDate:   Sat Jun 1 07:56:45 2024 -0800\nnot a header\n", GitOpening::None},
      {"Date:   Sat Jun 1 07:56:45 2024 -0800\r\r\n    Fix it\r\n", GitOpening::Log},
      {"Author: A <a@x>", GitOpening::Log},
      {"Author: A <a@x>\n\n", GitOpening::Log},
      {"Author: A <a@x>\nAuthor: B <b@x>\nx\n", GitOpening::None},
      // An author or committer line, read by hand where it is valid UTF-8: blanks, a name
      // without "<" or ">", then "<", an address without either, and ">" closing the line.
      {"Author: Zo\u00eb Dubois <zoe@example.fr>\n", GitOpening::Log},
      {"Commit: A <a@x>\nDate:   Sat Jun 1 07:56:45 2024 -0800\n", GitOpening::Log},
      {"Author:   A  B  <a@x>\r\n", GitOpening::Log},
      {"Author: <>\n", GitOpening::Log},
      {"Author:  <a@x>\n", GitOpening::Log},
      {"Author: A <a@x> \n", GitOpening::None},
      {"Author: A <a@x>>\n", GitOpening::None},
      {"Author: A <a<x>\n", GitOpening::None},
      {"Author: A > <a@x>\n", GitOpening::None},
      {"Author: A < <a@x>\n", GitOpening::None},
      {"Author: A a@x>\n", GitOpening::None},
      {"Author: A <a@x\n", GitOpening::None},
      {"Author:A <a@x>\n", GitOpening::None},
      {"Author: \n", GitOpening::None},
      {"Commit:\t<a@x>\n", GitOpening::None},
      {"Author: \u00e9 <\u00e9@x>\nCommit: B <b@x>\n", GitOpening::Log},
      {"AuthorDate: Sat Jun 1 07:56:45 2024 -0800\nCommitDate: x\n", GitOpening::Log},
      {"On branch main\n", GitOpening::Status},
      {"HEAD detached at 1a2b3c4\nnothing to commit, working tree clean\n", GitOpening::Status},
      {"Changes to be committed:\n\tmodified:   a.c\n", GitOpening::Status},
      {"On branch main we agreed\n", GitOpening::None},
      {"## main...origin/main [ahead 1]\n M src/a.c\n", GitOpening::Status},
      {"## Install\nRun the installer.\n", GitOpening::None},
      {"## Install\n", GitOpening::None},
      {"M  README.md\n?? notes.txt\n", GitOpening::Status},
      {"M  README.md\n", GitOpening::None},  // one line could be anything
      {"MA x\nAM y\n", GitOpening::Status},
      {"c854ff7e (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::Blame},
      {"c854ff7e (Ada 2024-01-31 10:00:00 +0000 1) x\nsome other line\n", GitOpening::None},
      {"deadbeef (see the log)\n", GitOpening::None},
      // The opening of a blame line, read by hand before the pattern: the hash's length at its
      // edges, the boundary mark, the renamed file's name, the blank after the hash.
      {"c854ff7 (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::Blame},
      {"c854ff (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::None},
      {std::string(40, 'a') + " (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::Blame},
      {std::string(41, 'a') + " (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::None},
      {"^c854ff7 (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::Blame},
      {"^c854ff (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::None},
      {"^^c854ff7 (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::None},
      {"C854FF7E (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::None},
      {"c854ff7e\t(Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::None},
      {"c854ff7e src/a.c (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::Blame},
      {"\n \r\nc854ff7e (Ada 2024-01-31 10:00:00 +0000 1) x\r\n", GitOpening::Blame},
      {"c854ff7e", GitOpening::None},
      {"10.0.0.1 - - [01/Mar/2024:00:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"curl\"\n", GitOpening::None},
      {"1234567 (Ada 2024-01-31 10:00:00 +0000 1) x\n", GitOpening::Blame},
      {" a.c | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n", GitOpening::DiffStat},
      {" logo.png | Bin 0 -> 1520 bytes\n 1 file changed\n", GitOpening::DiffStat},
      {" a.c | 2 +-\n", GitOpening::None},  // no summary line
      {" a | b\n 1 file changed\n", GitOpening::None},
      // Stat lines at the edges of their form: the name may hold a "|", the bar may be empty.
      {" a | b | 3\n 1 file changed\n", GitOpening::DiffStat},
      {" a.c | 12 \n 1 file changed\n", GitOpening::DiffStat},
      {" a | 2\n 1 file changed\n", GitOpening::DiffStat},
      {" a| 2\n 1 file changed\n", GitOpening::None},  // no blank between the name and "|"
      {" a.c |2\n 1 file changed\n", GitOpening::None},
      {" a.c | 2 ++ --\n 1 file changed\n", GitOpening::None},
      {" a.c | 2 +-x\n 1 file changed\n", GitOpening::None},
      // Long bars, read eight bytes at a time: a byte next to "+" and "-" (")", "/", ",", "*")
      // in the first eight, in the second eight, or in the tail after them.
      {" a.c | 40 ++++++++++++++++++++------------------------\n 1 file changed\n", GitOpening::DiffStat},
      {" a.c | 20 +++/++++++++++++++++\n 1 file changed\n", GitOpening::None},
      {" a.c | 20 +++++++++)++++++++++\n 1 file changed\n", GitOpening::None},
      {" a.c | 20 ++++++++--------,---\n 1 file changed\n", GitOpening::None},
      {" a.c | 20 ++++++++--------*\n 1 file changed\n", GitOpening::None},
      {" a.c | 20 ++++++++--------+++\u00e9\n 1 file changed\n", GitOpening::None},
      {" a.c | Bin\n 1 file changed\n", GitOpening::None},
      // Bars read sixteen bytes at a time before that: a stranger in the first or second block
      // of sixteen, in the eight after them or in the last bytes.
      {" a.c | 60 " + std::string(30, '+') + std::string(30, '-') + "\n 1 file changed\n", GitOpening::DiffStat},
      {" a.c | 60 " + std::string(5, '+') + "=" + std::string(54, '-') + "\n 1 file changed\n", GitOpening::None},
      {" a.c | 60 " + std::string(20, '+') + "," + std::string(39, '-') + "\n 1 file changed\n", GitOpening::None},
      {" a.c | 60 " + std::string(35, '+') + "/" + std::string(24, '-') + "\n 1 file changed\n", GitOpening::None},
      {" a.c | 60 " + std::string(58, '+') + ")-\n 1 file changed\n", GitOpening::None},
      {" a.c | 60 " + std::string(50, '+') + "*" + std::string(9, '-') + "\n 1 file changed\n", GitOpening::None},
      {" caf\u00e9.c | 2 +-\n 1 file changed\n", GitOpening::DiffStat},
      {" caf\u00e9.c |2\n 1 file changed\n", GitOpening::None},
      // A byte beyond ASCII before a long bar, after "Bin ", or in place of the blank before "|".
      {" caf\u00e9.c | 40 ++++++++++++++++++++--------------------\n 1 file changed\n", GitOpening::DiffStat},
      {" caf\u00e9.c | 20 ++++++++--------+,+\n 1 file changed\n", GitOpening::None},
      {" logo.png | Bin \u00e9 bytes\n 1 file changed\n", GitOpening::DiffStat},
      {" a.c\u00a0| 2\n 1 file changed\n", GitOpening::None},
      // A line of white space beyond ASCII is blank; one with a visible character after it is not.
      {" \u3000\ncommit 3f2a9c1\n", GitOpening::Log},
      {" \u00a0x\ncommit 3f2a9c1\n", GitOpening::None},
      {" a | 2\n\t\u3000 \n 1 file changed\n", GitOpening::DiffStat},
      {" a | 2\n \u00a0\u00e9\n 1 file changed\n", GitOpening::None},
      // The summary's parts are optional, in their order, and close the line.
      {" a | 2\n 2 files changed, 3 insertions(+)\n", GitOpening::DiffStat},
      {" a | 2\n 1 file changed, 1 deletion(-)\n", GitOpening::DiffStat},
      {" a | 2\n 1 files changed, 1 insertion(+), 2 deletions(-)\n", GitOpening::DiffStat},
      {" a | 2\n 1 file changed, 2 deletions(-), 3 insertions(+)\n", GitOpening::None},
      {" a | 2\n 1 file changed, 1 insertion(+)x\n", GitOpening::None},
      {" a | 2\n 1 file changed,\n", GitOpening::None},
      {" a | 2\n 1 file changed\n a | 2\n", GitOpening::None},  // nothing after the summary
      {" 1 file changed, 1 insertion(+)\n", GitOpening::None},
      // A first line with a blank second byte, or too short, is no stat line.
      {"  a.c | 2 +-\n 1 file changed\n", GitOpening::None},
      {" \ta.c | 2 +-\n 1 file changed\n", GitOpening::None},
      {" \fa.c | 2 +-\n 1 file changed\n", GitOpening::None},
      {"    Fix the parser\n 1 file changed\n", GitOpening::None},
      {" a\n 1 file changed\n", GitOpening::None},
      {" \va.c | 2 +-\n 1 file changed\n", GitOpening::DiffStat},
      {"$ git log\ncommit 1a2b3c4\n", GitOpening::Log},
      {"$ git log\ncommit 1a2b3c4\n$ make\n", GitOpening::None},  // a transcript
      {"$ git push\nEverything up-to-date\n", GitOpening::None},
      {"", GitOpening::None},
      // Lines that are blank, or not, at the edges of white space: carriage returns alone,
      // controls that are none, U+0085 and U+FEFF, and no line feed at all.
      {"\r\n\r\n  \tfoo\r\n", GitOpening::None},
      {"\r", GitOpening::None},
      {"  \n\t", GitOpening::None},
      {"\x0b\x0c\n\x1c x\n", GitOpening::None},
      {"\u0085\n\u00a0git status\n", GitOpening::None},
      {"\xEF\xBB\xBFgit status\n", GitOpening::None},
      {"\r\r\ncommit 3f2a9c1\r\r\n", GitOpening::Log},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(git_output_opening(r.text), r.expected);
    // The reading that also hands back the first line that is not blank: the same opening, and
    // the very line that first_non_empty_line starts from.
    std::string_view first_line = "unset";
    EXPECT_EQ(read_git_output_opening(r.text, &first_line), r.expected);
    const std::string_view first = vantrel::unicode::trim_start(first_line);
    const std::string_view expected = first_non_empty_line(r.text);
    EXPECT_EQ(first, expected);
    if (!expected.empty()) {
      EXPECT_EQ(first.data(), expected.data());
    }
  }
}

// Bars and stat lines of every length up to three blocks of sixteen, read a block at a time with
// the last block read again where the length is no multiple of the block's: a stranger in the
// bar at any place, a byte beyond ASCII in the name or the bar at any place, decides as the
// stat line's form says.
TEST(VcsDetectors, DiffstatBarsAndNamesOfEveryLength) {
  const auto diffstat = [](const std::string& name, const std::string& bar) {
    const std::string count = std::to_string(bar.size());
    return git_output_opening(" " + name + " | " + count + " " + bar + "\n 1 file changed\n");
  };
  for (std::size_t length = 1; length <= 48; ++length) {
    std::string bar;
    for (std::size_t i = 0; i < length; ++i) bar += i % 3 == 0 ? '-' : '+';
    SCOPED_TRACE(length);
    EXPECT_EQ(diffstat("a.c", bar), GitOpening::DiffStat);
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(at);
      for (const std::string stranger : {",", "/", ")", "*", "=", " ", "\u00e9"}) {
        std::string marked = bar;
        marked.replace(at, 1, stranger);
        EXPECT_EQ(diffstat("a.c", marked), GitOpening::None);
      }
      std::string name(length, 'n');
      name.replace(at, 1, "\u00e9");
      EXPECT_EQ(diffstat(name, bar), GitOpening::DiffStat);
      // A blank beyond ASCII inside the name is part of it; at its start, the line opens with
      // white space and is no stat line.
      name.replace(at, 2, "\u00a0");
      EXPECT_EQ(diffstat(name, bar), at == 0 ? GitOpening::None : GitOpening::DiffStat);
    }
  }
}
