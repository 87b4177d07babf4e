// The version-control compaction framework shared by the eight tool modules: record printing
// per module, the drivers' framing, anchor rules and size gates, and the line helpers.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/numbers.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/vcs/bzr/bzr_output_parser.hpp"
#include "plugins/vcs/cvs/cvs_output_parser.hpp"
#include "plugins/vcs/darcs/darcs_output_parser.hpp"
#include "plugins/vcs/fossil/fossil_output_parser.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "plugins/vcs/hg/hg_output_parser.hpp"
#include "plugins/vcs/p4/p4_output_parser.hpp"
#include "plugins/vcs/vcs_plugin.hpp"
#include "plugins/vcs/svn/svn_output_parser.hpp"

using namespace vantrel;
using namespace vantrel::plugins;
using vcs_compact::Tag;
using vcs_compact::VcsDocument;
using vcs_compact::VcsRecord;

namespace {

// A parser that returns a fixed answer.
class FixedParser final : public vcs_compact::VcsParser {
 public:
  // Holds the answer every parse call hands back; an empty optional stands for a parser that finds
  // no document at all.
  explicit FixedParser(std::optional<std::vector<VcsRecord>> records) : records_(std::move(records)) {}
  std::optional<VcsDocument> parse(std::string_view) const override {
    // No records means no document, which each driver answers by returning its input unchanged
    // (see the NoDocument test).
    if (!records_) return std::nullopt;
    // An empty vector still yields a document, so the blank-print test can tell "no document"
    // apart from "a document that prints nothing".
    return VcsDocument{*records_, 1};
  }

 private:
  std::optional<std::vector<VcsRecord>> records_;
};

// Shorthand for the tables below: a record built from a tag and its text alone.
VcsRecord rec(Tag tag, std::string text) { return VcsRecord::of(tag, std::move(text)); }

// ---- record printing

TEST(VcsCompactPrint, EachModulePrintsEachKindItsOwnWay) {
  // One record and the text each module prints for it; p4 and darcs share a column, as do bzr, cvs
  // and fossil, because their printers agree on every row.
  struct Row {
    VcsRecord record;
    const char* git;
    const char* svn;
    const char* hg;
    const char* p4_darcs;
    const char* bzr_cvs_fossil;
  };
  // Worked examples: git and svn cut the 16-byte change id to its first 10 bytes while the others
  // print it whole; for the doubled "Author:" label git and svn keep only the part before "@"
  // inside the angle brackets, p4 and darcs strip both labels behind "au:", and hg prints the text
  // untouched. In svn's second date row the "Date:" label fills the weekday slot, so every field
  // shifts one place: the time lands in the year slot, "Tue" in the month slot and "Mar" in the
  // day slot.
  const std::vector<Row> rows = {
      {rec(Tag::Section, "S"), "[S]", "[S]", "[S]", "[S]", "[S]"},
      {rec(Tag::Branch, "main"), "BR:main", "BR:main", "BR:main", "branch: main", "BR:main"},
      {VcsRecord::file_status('M', "a.c"), "M a.c", "M a.c", "M a.c", "M a.c", "M a.c"},
      {VcsRecord::file_status(std::nullopt, "a.c"), "a.c", "a.c", "a.c", "a.c", "a.c"},
      {VcsRecord::labeled("modified", "a.c"), "[modified] a.c", "[modified] a.c", "[modified] a.c", "modified: a.c",
       "ST:modified a.c"},
      {VcsRecord::diff_files("a", "b"), "--- a\n+++ b", "--- a\n+++ b", "--- a\n+++ b", "--- a\n+++ b", "--- a\n+++ b"},
      {rec(Tag::Message, "fix build"), "fix build", "fix build", "CM:fix build", "fix build", "fix build"},
      {rec(Tag::Author, "Author:Author: Jane <jane@x.org>"), "OW:@jane", "OW:@jane",
       "OW:Author:Author: Jane <jane@x.org>", "au:Jane <jane@x.org>", "OW:@Jane <jane@x.org>"},
      {rec(Tag::Author, "committer: jdoe "), "OW:@committer: jdoe", "OW:@committer: jdoe", "OW:committer: jdoe ",
       "au:committer: jdoe", "OW:@committer: jdoe"},
      {rec(Tag::Date, "Tue Mar 5 14:22:01 2024 +0100"), "DT:2024-03-05 14:22:01", "DT:2024-03-05 14:22:01",
       "DT:Tue Mar 5 14:22:01 2024 +0100", "Date: Tue Mar 5 14:22:01 2024 +0100", "Date: Tue Mar 5 14:22:01 2024 +0100"},
      {rec(Tag::Date, "Date: Tue Mar 5 14:22:01 2024"), "DT:2024-03-05 14:22:01", "DT:14:22:01-Tue-Mar 5",
       "DT:Date: Tue Mar 5 14:22:01 2024", "Date: Date: Tue Mar 5 14:22:01 2024",
       "Date: Date: Tue Mar 5 14:22:01 2024"},
      {rec(Tag::ChangeId, "0123456789abcdef"), "CH:0123456789", "CH:0123456789abcdef", "CH:0123456789abcdef",
       "commit 0123456789abcdef", "CH:0123456789abcdef"},
      {rec(Tag::ChangeId, "abc1234"), "CH:abc1234", "CH:abc1234", "CH:abc1234", "commit abc1234", "CH:abc1234"},
      {rec(Tag::DiffStat, " x "), " x ", " x ", " x ", " x ", " x "},
      {rec(Tag::Compact, "y"), "y", "y", "y", "y", "y"},
      {rec(Tag::Change, "z"), "z", "z", "z", "z", "z"},
  };
  // The git text labels a failing row, so a mismatch names the row it came from.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.git);
    EXPECT_EQ(vcs_git::display(r.record), r.git);
    EXPECT_EQ(vcs_svn::display(r.record), r.svn);
    EXPECT_EQ(vcs_hg::display(r.record), r.hg);
    EXPECT_EQ(vcs_p4::display(r.record), r.p4_darcs);
    EXPECT_EQ(vcs_darcs::display(r.record), r.p4_darcs);
    EXPECT_EQ(vcs_bzr::display(r.record), r.bzr_cvs_fossil);
    EXPECT_EQ(vcs_cvs::display(r.record), r.bzr_cvs_fossil);
    EXPECT_EQ(vcs_fossil::display(r.record), r.bzr_cvs_fossil);
  }
}

// Raw and git's Commit share one tag number, so each module prints that number by its own meaning
// of it.
TEST(VcsCompactPrint, TagTwelveIsGitsCommitAndEveryoneElsesRaw) {
  const VcsRecord raw = rec(Tag::Raw, "kept as is");
  EXPECT_EQ(vcs_svn::display(raw), "kept as is");
  EXPECT_EQ(vcs_bzr::display(raw), "kept as is");
  // The commit line joins the 10-byte hash cut, the owner, the date and the message; the message
  // loses its surrounding spaces and trailing newline before "CM:".
  const VcsRecord commit = vcs_git::record::Commit("0123456789abcdef", "jane", "2024-03-05", "  fix it \n");
  EXPECT_EQ(vcs_git::display(commit), "CH:0123456789 OW:@jane DT:2024-03-05 CM:fix it");
  // Git's own names print as the shared kinds with the same tag numbers.
  EXPECT_EQ(vcs_git::display(vcs_git::record::KeyValue("k", "v")), "[k] v");
  // Git's Note, Raw and Text records print their text bare, like the shared Compact and Change
  // kinds.
  EXPECT_EQ(vcs_git::display(vcs_git::record::Note("n")), "n");
  EXPECT_EQ(vcs_git::display(vcs_git::record::Raw("r")), "r");
  EXPECT_EQ(vcs_git::display(vcs_git::record::Text("t")), "t");
}

// A 10-byte cut that would split a character ends before it instead.
TEST(VcsCompactPrint, TenByteCutsEndOnACharacterBoundary) {
  const std::string hash = "abcdefghi\xc3\xa9xyz";  // byte 10 is inside "é"
  // The cut falls back to 9 bytes, so only the ASCII letters survive; the Commit printer applies
  // the same cut to its hash.
  EXPECT_EQ(vcs_git::display(vcs_git::record::ChangeId(hash)), "CH:abcdefghi");
  EXPECT_EQ(vcs_git::display(vcs_git::record::Commit(hash, "a", "d", "m")), "CH:abcdefghi OW:@a DT:d CM:m");
  EXPECT_EQ(vcs_compact::cut_bytes("abcdefghi\xc3\xa9", 10), "abcdefghi");
  // Text shorter than the limit comes back whole.
  EXPECT_EQ(vcs_compact::cut_bytes("short", 10), "short");
}

// ---- drivers

TEST(VcsCompactDriver, NoDocumentGivesTheInputInEveryModule) {
  // A parser that never finds a document, checked against all eight drivers.
  const FixedParser none(std::nullopt);
  // A leading blank line, an indented command, a CRLF and trailing blank lines: any trimming or
  // re-framing of the input would show as a mismatch.
  const std::string input = "\n  tool cmd  \r\nbody\n\n";
  EXPECT_EQ(vcs_git::process_parser(none, input), input);
  EXPECT_EQ(vcs_svn::process_parser(none, input), input);
  EXPECT_EQ(vcs_hg::process_parser(none, input), input);
  EXPECT_EQ(vcs_p4::process_parser(none, input), input);
  EXPECT_EQ(vcs_bzr::process_parser(none, input), input);
  EXPECT_EQ(vcs_cvs::process_parser(none, input), input);
  EXPECT_EQ(vcs_darcs::process_parser(none, input), input);
  EXPECT_EQ(vcs_fossil::process_parser(none, input), input);
}

TEST(VcsCompactDriver, BlankPrintGivesTheInputExceptBazaarsCleanMarker) {
  // One parser prints only whitespace and an empty string, the other prints no records; both must
  // count as an empty print.
  const FixedParser blank(std::vector<VcsRecord>{rec(Tag::Change, "  "), rec(Tag::Compact, "")});
  const FixedParser empty(std::vector<VcsRecord>{});
  const std::string input = "\n  bzr status \nrest\n";
  for (const FixedParser* p : {&blank, &empty}) {
    EXPECT_EQ(vcs_svn::process_parser(*p, input), input);
    EXPECT_EQ(vcs_hg::process_parser(*p, input), input);
    EXPECT_EQ(vcs_p4::process_parser(*p, input), input);
    EXPECT_EQ(vcs_cvs::process_parser(*p, input), input);
    EXPECT_EQ(vcs_darcs::process_parser(*p, input), input);
    EXPECT_EQ(vcs_fossil::process_parser(*p, input), input);
    // Bazaar writes its anchor, the first non-blank line trimmed, then the clean marker instead of
    // returning the input.
    EXPECT_EQ(vcs_bzr::process_parser(*p, input), "bzr status\nST:[CLEAN]");
    // With no non-blank line the anchor is empty, but the marker still follows on a second line.
    EXPECT_EQ(vcs_bzr::process_parser(*p, " \n\t\n"), "\nST:[CLEAN]");
  }
  // Git always writes the header line; the whole stays when the header is all there is.
  EXPECT_EQ(vcs_git::process_parser(empty, input), "bzr status");
  // With no non-blank line there is no header, so git gives back the input.
  EXPECT_EQ(vcs_git::process_parser(empty, "\n\n"), "\n\n");
}

TEST(VcsCompactDriver, FramingOfTheRecords) {
  // An indented record, an empty one and another indented one; the first record's indentation is
  // where the framing variants differ.
  const FixedParser recs(
      std::vector<VcsRecord>{rec(Tag::Compact, "  first"), rec(Tag::Compact, ""), rec(Tag::Compact, "  second")});
  struct Case {
    const char* what;
    std::string input;
    std::string git, plain, hg;
  };
  // Git writes the trimmed command line, then the records verbatim; svn, p4 and bzr write no
  // command and trim only the start of the joined print, so the inner blank line and the second
  // record's indent stay. Hg writes the first non-empty line with its indentation but without its
  // CR, then the trimmed print. A blank input has no command to write, so all give the plain
  // print.
  const std::vector<Case> cases = {
      {"echoed command", "git x\nbody\n", "git x\n  first\n\n  second", "first\n\n  second", "git x\nfirst\n\n  second"},
      {"leading blanks, indented command, CRLF", "\n\n  git x\r\nbody", "git x\n  first\n\n  second",
       "first\n\n  second", "  git x\nfirst\n\n  second"},
      {"blank input", " \n", "first\n\n  second", "first\n\n  second", "first\n\n  second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vcs_git::process_parser(recs, c.input), c.git);
    EXPECT_EQ(vcs_svn::process_parser(recs, c.input), c.plain);
    EXPECT_EQ(vcs_p4::process_parser(recs, c.input), c.plain);
    EXPECT_EQ(vcs_bzr::process_parser(recs, c.input), c.plain);
    EXPECT_EQ(vcs_hg::process_parser(recs, c.input), c.hg);
  }
  // A result that begins with the hg command line as a byte prefix gets no second copy.
  const FixedParser longer(std::vector<VcsRecord>{rec(Tag::Raw, "hg log -v"), rec(Tag::Raw, "x")});
  // The print "hg log -v" begins byte for byte with the command "hg log", so the driver does not
  // repeat it even though the two lines differ.
  EXPECT_EQ(vcs_hg::process_parser(longer, "hg log\nbody"), "hg log -v\nx");
}

// ---- anchor rules and gates

TEST(VcsCompactAnchor, GuardVariants) {
  // Builds a callback that ignores its argument and returns the fixed result, so each guard sees
  // exactly the case's result.
  const auto returns = [](std::string r) { return [r](std::string_view) { return r; }; };
  struct Case {
    const char* what;
    std::string input, result, guard, keep_unchanged;
  };
  // Worked example: the first case's anchor is "svn ci", taken from the trimmed first non-blank
  // line; the result lacks it, so the guard writes the anchor, a newline and the result with its
  // leading spaces trimmed. The match is tested on the raw result, so leading blank lines hide an
  // anchor that follows them and it is written twice. Only the keep-unchanged variant returns a
  // result equal byte for byte to the input as is.
  const std::vector<Case> cases = {
      {"result without the anchor", "\n svn ci \nx", "  M a.c", "svn ci\nM a.c", "svn ci\nM a.c"},
      {"result begins with the anchor", "svn ci\nx", "svn ci\nM a", "svn ci\nM a", "svn ci\nM a"},
      {"empty result", "svn ci\nx", "", "", ""},
      {"blank input", " \n", "M a", "M a", "M a"},
      {"blank lines before the anchor in the result", "svn ci\nx", "\n\nsvn ci\nx", "svn ci\nsvn ci\nx",
       "svn ci\nsvn ci\nx"},
      {"result equal to an input with leading blanks", "\n svn ci\nx", "\n svn ci\nx", "svn ci\nsvn ci\nx",
       "\n svn ci\nx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vcs_compact::anchor_guard(c.input, returns(c.result)), c.guard);
    EXPECT_EQ(vcs_compact::anchor_guard_keep_unchanged(c.input, returns(c.result)), c.keep_unchanged);
  }
}

TEST(VcsCompactAnchor, SizeGates) {
  // Cost gate takes the original first and keeps the candidate only when it is strictly shorter.
  EXPECT_EQ(vcs_compact::cost_gate("abcd", "abc"), "abc");
  EXPECT_EQ(vcs_compact::cost_gate("abcd", "wxyz"), "abcd");  // equal length loses
  EXPECT_EQ(vcs_compact::cost_gate("abcd", "abcde"), "abcd");
  // Prefer-non-expanding takes a tie, so an equal-length candidate wins; a shared trailing newline
  // changes nothing.
  EXPECT_EQ(prefer_non_expanding("abcd", "wxyz"), "wxyz");  // equal length wins
  EXPECT_EQ(prefer_non_expanding("abcd\n", "wxyz\n"), "wxyz\n");
}

TEST(VcsCompactLines, FirstNonEmptyLineAndAnchor) {
  // Lines holding only spaces, tabs or a CR are skipped; the line returned keeps its indentation
  // and trailing spaces, and the CR of its CRLF ending is dropped.
  EXPECT_EQ(vcs_compact::first_non_empty_line("\n \t\r\n  hg log \r\nx"), "  hg log ");
  // A CR at the very end of the input, with no LF after it, stays on the line.
  EXPECT_EQ(vcs_compact::first_non_empty_line("\n\n  hg log\r"), "  hg log\r");
  // Input with no non-blank line gives an empty string.
  EXPECT_EQ(vcs_compact::first_non_empty_line(" \n"), "");
  // Unlike first_non_empty_line, anchor_line trims the multi-byte sequences at both ends along
  // with ASCII spaces.
  EXPECT_EQ(vcs_compact::anchor_line("\n\xc2\xa0 svn up \xe3\x80\x80\nx"), "svn up");
}

// ---- path tests

TEST(VcsCompactPaths, EachModulesPathTest) {
  // The git and svn columns each cover one module; dot_word covers hg, bzr, cvs, darcs and fossil.
  struct Case {
    const char* token;
    bool git, svn, dot_word;
  };
  // The git test takes slashes, quotes and drive paths, but only some extensions: ".txt", ".MD"
  // and a bare ".rs" pass while ".lock", ".gitignore" and ".com" fail. Svn is the widest, taking
  // dotfiles and a lone ".", but not the URL that git takes. The dot-word test rejects anything
  // that starts with a dot unless a later dot follows.
  const std::vector<Case> cases = {
      {"src/main.c", true, true, true},
      {"\"a/b\"", true, true, true},
      {"C:\\x", true, true, true},
      {"notes.txt", true, true, true},
      {"a.txt", true, true, true},
      {"README.MD", true, true, true},
      {"deps.lock", false, true, true},
      {"README", false, false, false},
      {".gitignore", false, true, false},
      {".rs", true, true, false},
      {".com", false, false, false},
      {".COM", false, false, false},
      {".env.local", false, true, true},
      {".git-hooks", false, true, true},
      {"example.com", false, true, true},
      {"1.2.3", false, false, false},
      {"r1.2", false, true, true},
      {"user@host", false, false, false},
      {"https://x.org/a", true, false, false},
      {"f(x)", false, false, false},
      {"a b.c", false, false, false},
      {".", false, true, false},
      {"", false, false, false},
      {"ab", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(vcs_git::looks_like_vcs_path(c.token), c.git);
    EXPECT_EQ(vcs_svn::looks_like_vcs_path(c.token), c.svn);
    EXPECT_EQ(vcs_hg::looks_like_vcs_path(c.token), c.dot_word);
    // bzr, cvs, darcs and fossil are checked through function pointers against one column, so one
    // changed module breaks that column alone.
    for (auto* test : {&vcs_bzr::looks_like_vcs_path, &vcs_cvs::looks_like_vcs_path, &vcs_darcs::looks_like_vcs_path,
                       &vcs_fossil::looks_like_vcs_path}) {
      EXPECT_EQ(test(c.token), c.dot_word);
    }
  }
}

// ---- status-line readers

using StatusPair = std::optional<std::pair<char, std::string>>;
// Builds the expected (code, path) pair for the status tables.
StatusPair sp(char c, std::string p) { return std::make_pair(c, std::move(p)); }

TEST(VcsCompactStatus, TwoColumnRowsOfGitAndHg) {
  struct Case {
    std::string line;
    StatusPair git, hg;
  };
  // The path part must pass the module's own path test: "a" and "README" fail everywhere, so those
  // rows are rejected, while "notes.cfg" passes only hg's. A leading space, surrounding spaces and
  // a two-letter code such as "MM" are accepted, and the first letter becomes the code.
  const std::vector<Case> cases = {
      {" M  src/a.rs ", sp('M', "src/a.rs"), sp('M', "src/a.rs")},
      {"?? new.txt", sp('?', "new.txt"), sp('?', "new.txt")},
      {"MM src/a.c", sp('M', "src/a.c"), sp('M', "src/a.c")},
      {"M src/a.c", sp('M', "src/a.c"), sp('M', "src/a.c")},
      {"D  a", std::nullopt, std::nullopt},
      {"D  x/y", sp('D', "x/y"), sp('D', "x/y")},
      {"M README", std::nullopt, std::nullopt},
      {"M a", std::nullopt, std::nullopt},
      {"M notes.cfg", std::nullopt, sp('M', "notes.cfg")},
      // The code is one status letter: a line led by a multi-byte character is no status row.
      {"\xc3\xa9 src/a.rs", std::nullopt, std::nullopt},
      {"\xc3\xa9  src/a.rs", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(vcs_git::parse_simple_status_path(c.line), c.git);
    EXPECT_EQ(vcs_hg::parse_simple_status_path(c.line), c.hg);
  }
}

TEST(VcsCompactStatus, CodeTokenRowsOfSvnDarcsFossil) {
  struct Case {
    std::string line;
    StatusPair svn, generic;
  };
  // Svn accepts digits after R and C (as in "R12" or "R100") where darcs and fossil reject them;
  // "M1" and "R1x" fail both. The path keeps a trailing space, and a multi-byte separator after
  // the code is accepted. A leading space, three letters, an unknown letter or a missing path
  // gives no pair.
  const std::vector<Case> cases = {
      {"M  src/a.c", sp('M', "src/a.c"), sp('M', "src/a.c")},
      {"MM src/a.c", sp('M', "src/a.c"), sp('M', "src/a.c")},
      {"? x ", sp('?', "x "), sp('?', "x ")},
      {"R12 moved.c", sp('R', "moved.c"), std::nullopt},
      {"R100 old new", sp('R', "old new"), std::nullopt},
      {"M1 x", std::nullopt, std::nullopt},
      {"C3 c.c", sp('C', "c.c"), std::nullopt},
      {"R1x a", std::nullopt, std::nullopt},
      {"X a.c", std::nullopt, std::nullopt},
      {"MMM a.c", std::nullopt, std::nullopt},
      {" M a.c", std::nullopt, std::nullopt},
      {"M", std::nullopt, std::nullopt},
      {"M  ", std::nullopt, std::nullopt},
      {"M\xe3\x80\x80wide.c", sp('M', "wide.c"), sp('M', "wide.c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(vcs_svn::parse_simple_status_path(c.line), c.svn);
    EXPECT_EQ(vcs_darcs::parse_simple_status_path(c.line), c.generic);
    EXPECT_EQ(vcs_fossil::parse_simple_status_path(c.line), c.generic);
  }
}

TEST(VcsCompactStatus, StatusWordsAndCvsReaders) {
  // The status word maps to its first letter, and the spaces after the colon are skipped.
  EXPECT_EQ(vcs_darcs::parse_status_word_and_path("Modified:   src/b.c"), sp('M', "src/b.c"));
  EXPECT_EQ(vcs_fossil::parse_status_word_and_path("DELETED: x"), sp('D', "x"));
  // Case is ignored, and for a rename both sides of the arrow stay together as the path.
  EXPECT_EQ(vcs_fossil::parse_status_word_and_path("renamed: a -> b"), sp('R', "a -> b"));
  // A status word with nothing after it gives no pair.
  EXPECT_EQ(vcs_fossil::parse_status_word_and_path("added:"), std::nullopt);
  // The caller supplies the allowed codes, so the same reader serves different command outputs.
  const std::string_view codes = "UARMDC?!";
  EXPECT_EQ(vcs_cvs::parse_single_char_status_path("M foo.c", codes), sp('M', "foo.c"));
  EXPECT_EQ(vcs_cvs::parse_single_char_status_path("X foo.c", codes), std::nullopt);
  // Exactly one code character followed by a space is needed; two letters, a leading space or a
  // missing path all fail.
  EXPECT_EQ(vcs_cvs::parse_single_char_status_path("MM foo.c", codes), std::nullopt);
  EXPECT_EQ(vcs_cvs::parse_single_char_status_path(" M foo.c", codes), std::nullopt);
  EXPECT_EQ(vcs_cvs::parse_single_char_status_path("M", codes), std::nullopt);
  // With "T" as the only allowed code, T is accepted.
  EXPECT_EQ(vcs_cvs::parse_single_char_status_path("T tagged.c", "T"), sp('T', "tagged.c"));
  // The first quoted span, "cvs commit", holds a space and the line gives no path, although a
  // later quoted span holds one.
  EXPECT_EQ(vcs_cvs::parse_cvs_quoted_path("cvs add: use `cvs commit' for a.c: `a.c' added"), std::nullopt);
  EXPECT_EQ(vcs_cvs::parse_cvs_quoted_path("scheduling file `a.c' for addition"), "a.c");
  // Double quotes work as well as the backtick-apostrophe pair.
  EXPECT_EQ(vcs_cvs::parse_cvs_quoted_path("file \"b.txt\" is new"), "b.txt");
  EXPECT_EQ(vcs_cvs::parse_cvs_quoted_path("file `a b' here"), std::nullopt);
  EXPECT_EQ(vcs_cvs::parse_cvs_quoted_path("nothing quoted"), std::nullopt);
  // Leading spaces are allowed; the record prints the path without the trailing number.
  const auto hunk = vcs_darcs::parse_darcs_hunk_record("  hunk ./src/a.rs 12");
  ASSERT_TRUE(hunk);
  EXPECT_EQ(vcs_darcs::display(*hunk), "./src/a.rs");
  // A path is required, and only the lowercase word "hunk" starts a hunk.
  EXPECT_EQ(vcs_darcs::parse_darcs_hunk_record("hunk  "), std::nullopt);
  EXPECT_EQ(vcs_darcs::parse_darcs_hunk_record("Hunk ./a 1"), std::nullopt);
}

// ---- generic parsers of darcs and fossil

TEST(VcsCompactGeneric, LogAndStatusParsers) {
  // A record log with the command line, indented and tab-led lines, two rules of different lengths
  // and a doubled CR before the final LF.
  const std::string log =
      "darcs record -m x\nAuthor: Ann\nDate: Mon Jan 1\n  * fix\n    indented\n\tTabbed\nsrc/a.rs\n---\n--\n"
      "Finished recording patch\r\r\n";
  // The command line is dropped, "Author:" becomes "au:", each line loses its leading whitespace,
  // the "---" rule is dropped while "--" stays, and the trailing CRs go.
  EXPECT_EQ(vcs_darcs::process_parser(vcs_darcs::DarcsRecordParser(), log),
            "au:Ann\nDate: Mon Jan 1\n* fix\nindented\nTabbed\nsrc/a.rs\n--\nFinished recording patch");
  // The fossil timeline prints the user line as an owner record, keeping its label.
  EXPECT_EQ(vcs_fossil::process_parser(vcs_fossil::FossilTimelineParser(), "fossil timeline\nuser: bob\n"),
            "OW:@user: bob");
  EXPECT_EQ(vcs_darcs::process_parser(vcs_darcs::DarcsRecordParser(), "DARCS RECORD\n===\n\n"),
            "DARCS RECORD\n===\n\n");  // nothing but the command and a rule: the input

  // 216 letters plus ".txt" make a 220-byte path, so the output shows whether a long path is kept
  // whole.
  const std::string long_path(220, 'a');
  const std::string status = "darcs whatsnew\nM src/a.c\nModified:   src/b.c\nadded:\nsrc/c.c\n" + long_path.substr(0, 216) +
                             ".txt\nC:\\x\\y\nhunk ./d.rs 3\n";
  // "Modified:" becomes "M", an "added:" with no path stays as text, plain path and drive lines
  // stay, and the hunk line shrinks to its path.
  EXPECT_EQ(vcs_darcs::process_parser(vcs_darcs::DarcsWhatsnewParser(), status),
            "M src/a.c\nM src/b.c\nadded:\nsrc/c.c\n" + long_path.substr(0, 216) + ".txt\nC:\\x\\y\n./d.rs");
  // Fossil reads no hunk lines; "darcs whatsnew" is not its command.
  EXPECT_EQ(vcs_fossil::process_parser(vcs_fossil::FossilChangesParser(), "fossil changes\nhunk ./d.rs 3\n"),
            "hunk ./d.rs 3");
  // The darcs status parser drops both leading command lines and keeps only the status row.
  EXPECT_EQ(vcs_darcs::process_parser(vcs_darcs::DarcsStatusParser(), "darcs whatsnew\ndarcs status -s\nA a.rs\n"),
            "A a.rs");
}

// The four modules' drivers and line readers trace themselves; tracing changes no result.
TEST(VcsCompactGeneric, DriversAndReadersOpenTheirSpans) {
  // Records every span name in order and tracks nesting; depth is back at zero only when each
  // enter has a matching exit.
  struct Recorder final : obs::Sink {
    std::vector<std::string> entered;
    int depth = 0;
    void span_enter(std::string_view name) override {
      entered.emplace_back(name);
      ++depth;
    }
    void span_exit(std::string_view) override { --depth; }
    void log(obs::Level, std::string_view, std::string_view) override {}
  } recorder;
  const std::string input = "darcs whatsnew\nM a.rs\nadded: b.rs\nsrc/c.rs\n";
  // An untraced run gives the baseline that the traced run must equal.
  const std::string plain = vcs_darcs::process_parser(vcs_darcs::DarcsWhatsnewParser(), input);
  // The sink is global; it is removed right after, so later tests run untraced.
  obs::install_sink(&recorder);
  const std::string traced = vcs_darcs::process_parser(vcs_darcs::DarcsWhatsnewParser(), input);
  obs::install_sink(nullptr);
  EXPECT_EQ(traced, plain);
  EXPECT_EQ(plain, "M a.rs\nA b.rs\nsrc/c.rs");
  EXPECT_EQ(recorder.depth, 0);
  // One span for the driver. "M a.rs" needs only the simple status reader; "added: b.rs" fails it
  // and goes to the word reader; "src/c.rs" fails both, then passes the path test; to_doc_if_any
  // comes last. The command line opens no reader span.
  const std::vector<std::string> expected = {"process_parser", "parse_simple_status_path", "parse_simple_status_path",
                                             "parse_status_word_and_path", "parse_simple_status_path",
                                             "parse_status_word_and_path", "looks_like_vcs_path", "to_doc_if_any"};
  EXPECT_EQ(recorder.entered, expected);
}

// ---- git helpers

TEST(VcsCompactGit, LineRewrites) {
  // "fatal:" and "error:" gain a "!" and lose one space after the colon; CONFLICT keeps only the
  // path after "in " and is empty when there is none; the capitalised "Error:" is not rewritten.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"fatal: not a repo", "!fatal:not a repo"},
      {"error:  x", "!error: x"},
      {"error: x", "!error:x"},
      {"CONFLICT (content): Merge conflict in src/main.rs", "!CONFLICT:src/main.rs"},
      {"CONFLICT", "!CONFLICT:"},
      {"Error: x", "Error: x"},
  };
  for (const auto& [in, out] : errors) EXPECT_EQ(vcs_git::normalize_error_line(in), out) << in;
  // The counts stay, the words shorten, and the surrounding spaces are trimmed.
  EXPECT_EQ(vcs_git::compact_git_summary_line(" 3 files changed, 10 insertions(+), 2 deletions(-) "),
            "3 files, 10 ins, 2 del");
  // The singular forms shorten the same way.
  EXPECT_EQ(vcs_git::compact_git_summary_line("1 file changed, 1 insertion(+), 1 deletion(-)"), "1 file, 1 ins, 1 del");
  // Runs of spaces, leading and trailing ones included, become one space; tabs are left as they
  // are.
  EXPECT_EQ(vcs_git::collapse_multi_spaces("  a   b\t\t c "), " a b\t\t c ");
  EXPECT_TRUE(vcs_git::is_git_hint_line("hint: x"));
  EXPECT_TRUE(vcs_git::is_git_hint_line("(use \"git add\" ...)"));
  // A parenthesised usage line counts as a hint only when it names git.
  EXPECT_FALSE(vcs_git::is_git_hint_line("(use \"svn"));
}

TEST(VcsCompactGit, AuthorAndDate) {
  // Repeated "Author:" labels, with or without a space, are stripped; inside angle brackets the
  // part before "@" is kept, or the whole bracket content if there is no "@". Text without
  // brackets stays whole, "@" included.
  const std::vector<std::pair<std::string, std::string>> authors = {
      {"Author: Jane Roe <jane@example.org>", "jane"},
      {"Author:Author: Jane", "Jane"},
      {"Author: Author: user1", "user1"},
      {"Jane @home", "Jane @home"},
      {"<@example.org>", ""},
      {"Jane <jane>", "jane"},
      {"user1@host", "user1@host"},
      // A ">" before the first "<" is no bracket pair: the trimmed text stays whole.
      {"Author: a>b <c@d", "a>b <c@d"},
      {" x> <y ", "x> <y"},
  };
  for (const auto& [in, out] : authors) {
    EXPECT_EQ(vcs_git::extract_author_local(in), out) << in;
    // Svn prints authors through the same reader, behind "OW:@".
    EXPECT_EQ(vcs_svn::display(VcsRecord::of(Tag::Author, in)), "OW:@" + out) << in;
  }
  // The label and weekday drop, the year moves first, the month name becomes its number, the day
  // is zero-padded and the zone drops. An input already in year-first form is kept with its zone,
  // an unknown month name stays as text, and commas are dropped, doubled ones too.
  const std::vector<std::pair<std::string, std::string>> dates = {
      {"Date:   Tue Mar 5 14:22:01 2024 +0100", "2024-03-05 14:22:01"},
      {"Mar 5 14:22:01 2024 +0100", "2024-03-05 14:22:01"},
      {"2024-03-05 14:22:01 +0100", "2024-03-05 14:22:01 +0100"},
      {"Tue Foo 5, 14:22 2024", "2024-Foo-05 14:22"},
      {"Tue Mar 15,, 14:22 2024", "2024-03-15 14:22"},
  };
  for (const auto& [in, out] : dates) EXPECT_EQ(vcs_git::normalize_git_datetime(in), out) << in;
  // With a comma after the day and a zone, svn prints the normalised form; the form without a
  // comma is printed unchanged.
  EXPECT_EQ(vcs_svn::display(VcsRecord::of(Tag::Date, "Jan 5, 10:30 2024 UTC")), "DT:2024-01-05 10:30");
  EXPECT_EQ(vcs_svn::display(VcsRecord::of(Tag::Date, "Jan 15 10:30 2024")), "DT:Jan 15 10:30 2024");
  // Tokens are taken by position, not by shape.
  EXPECT_EQ(vcs_svn::display(VcsRecord::of(Tag::Date, "Tue, Mar 5, 2024 10:00")), "DT:10:00-03-05 2024");
  // An empty day slot prints as "00".
  EXPECT_EQ(vcs_svn::display(VcsRecord::of(Tag::Date, "Tue Mar , 10:00 2024")), "DT:2024-03-00 10:00");
}

TEST(VcsCompactGit, HashCandidates) {
  // A log with a full hash after "commit ", indented and unindented hex tokens, a non-hex token,
  // reflog lines and a 3-character hash.
  const std::string log =
      "commit 0123456789abcdef0123 (HEAD)\nAuthor: x\n  abcdef1 not at start\nabcdef1 subject\nxyzxyz1 subject\n"
      "deadbe HEAD@{0}: commit\nshort HEAD@{1}\ncommit abc\n";
  // Taken: the full hash after "commit " at a line start, the first token of an unindented line
  // when it is hex, and a 6-character hex token before HEAD@{n}. Skipped: indented lines,
  // "xyzxyz1", "short" and "abc". Duplicates stay, in order of appearance.
  EXPECT_EQ(vcs_git::collect_git_log_hash_candidates(log),
            (std::vector<std::string>{"0123456789abcdef0123", "abcdef1", "abcdef1", "deadbe"}));
  // After a oneline header, matched regardless of case, the first token is taken even when it is
  // not hex.
  EXPECT_EQ(vcs_git::collect_git_log_hash_candidates("git log --ONELINE\nxyzxyz1 subject\n"),
            (std::vector<std::string>{"xyzxyz1"}));
}

// The definition, pair by pair, against which the neighbour comparison is checked.
std::map<std::string, std::string> prefix_map_by_definition(const std::vector<std::string>& candidates) {
  // Duplicates are removed, keeping first-seen order, so each candidate is judged once.
  std::vector<std::string> distinct;
  for (const auto& c : candidates) {
    if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
  }
  std::map<std::string, std::string> out;
  for (const auto& c : distinct) {
    const std::size_t len = c.size();
    std::size_t unique = len;
    // The search starts at 7 bytes, or at the whole length when the candidate is shorter.
    for (std::size_t b = std::min<std::size_t>(len, 7); b <= len; ++b) {
      bool clash = false;
      // Another candidate clashes when it is at least b bytes long and shares the first b bytes.
      for (const auto& o : distinct) clash = clash || (o != c && o.size() >= b && o.compare(0, b, c, 0, b) == 0);
      if (!clash) {
        unique = b;
        break;
      }
    }
    // The prefix is at least 10 bytes, or the whole candidate if shorter, and longer when
    // uniqueness needs it; a candidate that is a prefix of another keeps its full length.
    out[c] = c.substr(0, std::max(std::min<std::size_t>(len, 10), unique));
  }
  return out;
}

TEST(VcsCompactGit, ShortestUniquePrefixes) {
  // a and b share 12 bytes and differ at the 13th, so both need 13.
  const std::string a = "0123456789ab" "0aaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const std::string b = "0123456789ab" "1bbbbbbbbbbbbbbbbbbbbbbbbbbb";
  const std::string c = "fedcba9876543210fedcba9876543210fedcba98";
  // The duplicate a collapses, leaving five entries.
  const auto m = vcs_git::build_shortest_unique_prefix_map({a, b, c, a, "abcdef", "abc12"});
  EXPECT_EQ(m.at(a), a.substr(0, 13));
  EXPECT_EQ(m.at(b), b.substr(0, 13));
  // c is unique after 7 bytes but is padded to the 10-byte floor.
  EXPECT_EQ(m.at(c), c.substr(0, 10));
  // Candidates under 10 bytes come back whole.
  EXPECT_EQ(m.at("abcdef"), "abcdef");
  EXPECT_EQ(m.at("abc12"), "abc12");
  EXPECT_EQ(m.size(), 5u);

  // Sets built on prefix relations: equal stems, candidates that are prefixes of others, and near
  // misses past byte 10.
  const std::vector<std::vector<std::string>> sets = {
      {"aaaaaaaaaaaa1", "aaaaaaaaaaaa2", "aaaaaaaaaaaa", "aaab", "b"},
      {"1234567", "12345678", "123456789", "1234567890ab", "1234567890ac"},
      {"abcdef0123456789", "abcdef0123456789abcd", "bcdef", "abcdeg"},
  };
  // The map under test must match the pair-by-pair reference for each set.
  for (const auto& set : sets) EXPECT_EQ(vcs_git::build_shortest_unique_prefix_map(set), prefix_map_by_definition(set));

  // Prefix lengths end on a character boundary: "é" straddles bytes 10 and 11.
  const std::string u1 = "abcdefghi\xc3\xa9" "1";
  const std::string u2 = "abcdefghi\xc3\xa9" "2";
  const std::string u3 = "abcdefghi\xc3\xa9";
  // Each candidate holds a multi-byte character at or after byte 10.
  const auto um = vcs_git::build_shortest_unique_prefix_map({u1, "zzzzzzzzzzzzz", u3 + "\xc3\xa9x", u3 + "\xc3\xa8x"});
  // u1 shares 11 bytes with the third candidate, so 12 bytes are needed, ending on a character
  // boundary.
  EXPECT_EQ(um.at(u1), u3 + "1");
  // Thirteen letters with no rival cut to the 10-byte floor.
  EXPECT_EQ(um.at("zzzzzzzzzzzzz"), "zzzzzzzzzz");
  // The third and fourth candidates differ in the second byte of their last character, so the
  // prefix runs to 13 bytes, ending after that character.
  EXPECT_EQ(um.at(u3 + "\xc3\xa9x"), u3 + "\xc3\xa9");
  // Unique at 7 and raised to the floor of 10, but byte 10 falls inside the character, so the
  // prefix shrinks to 9.
  EXPECT_EQ(vcs_git::build_shortest_unique_prefix_map({u1, "x1234567"}).at(u1), "abcdefghi");
  (void)u2;
}

// ---- svn helpers

TEST(VcsCompactSvn, LineHelpers) {
  // The digits after the prefix come back behind "r"; a trailing dot is dropped.
  EXPECT_EQ(vcs_svn::parse_svn_revision_line("Updated to revision 1234.", "Updated to revision "), "r1234");
  EXPECT_EQ(vcs_svn::parse_svn_revision_line("At revision r7 ..", "At revision "), "r7");
  // An "r" already present is kept, and a bare "r" is accepted.
  EXPECT_EQ(vcs_svn::parse_svn_revision_line("At revision r", "At revision "), "r");
  // A lone dot or digits followed by letters give nothing.
  EXPECT_EQ(vcs_svn::parse_svn_revision_line("At revision .", "At revision "), std::nullopt);
  EXPECT_EQ(vcs_svn::parse_svn_revision_line("At revision 12a", "At revision "), std::nullopt);
  EXPECT_EQ(vcs_svn::parse_svn_revision_line("Other", "At revision "), std::nullopt);
  // Only the shape counts: two digits, a colon, two digits, with no range check.
  EXPECT_TRUE(vcs_svn::looks_like_hhmm_token("99:99"));
  EXPECT_FALSE(vcs_svn::looks_like_hhmm_token("9:30"));
  EXPECT_FALSE(vcs_svn::looks_like_hhmm_token("10:300"));
  // Multi-byte sequences at the ends are trimmed, and inner runs of spaces and tabs become one
  // space.
  EXPECT_EQ(vcs_svn::collapse_inline_whitespace("\xc2\xa0 a \t b\xe2\x80\x83"), "a b");
  std::vector<VcsRecord> records;
  // Blank fields are dropped and the rest join with " | "; the trailing space of "b " stays.
  vcs_svn::push_compact_raw_line(records, {"a", "  ", "b "});
  // A line of only blank fields pushes no record, hence one record in all.
  vcs_svn::push_compact_raw_line(records, {" ", ""});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(vcs_svn::display(records[0]), "a | b ");
}

// ---- hg helpers

TEST(VcsCompactHg, FieldHelpers) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  // The split needs a run of at least two whitespace characters.
  EXPECT_EQ(vcs_hg::split_on_repeated_whitespace("feature   5:abc"), Pair({"feature", "5:abc"}));
  EXPECT_EQ(vcs_hg::split_on_repeated_whitespace("a b"), std::nullopt);
  // A single space is not enough, and leading whitespace gives no split.
  EXPECT_EQ(vcs_hg::split_on_repeated_whitespace("  x   y"), std::nullopt);
  // Doubled multi-byte spaces count as a run.
  EXPECT_EQ(vcs_hg::split_on_repeated_whitespace("x\xc2\xa0\xc2\xa0y"), Pair({"x", "y"}));
  // A " (inactive)" suffix becomes "~"; without the space before it the text is unchanged.
  EXPECT_EQ(vcs_hg::compact_hg_branch_line("stable (inactive)"), "stable~");
  EXPECT_EQ(vcs_hg::compact_hg_branch_line(" (inactive)"), "~");
  EXPECT_EQ(vcs_hg::compact_hg_branch_line("(inactive)"), "(inactive)");
  // The prefix must start the text, and the rest is trimmed.
  EXPECT_EQ(vcs_hg::strip_hg_field_prefix("user:   jane", "user:"), "jane");
  EXPECT_EQ(vcs_hg::strip_hg_field_prefix("user:", "user:"), "");
  EXPECT_EQ(vcs_hg::strip_hg_field_prefix(" user: x", "user:"), std::nullopt);
  // Inside brackets the part before "@" is kept untrimmed; when the brackets hold no usable part,
  // the text before the first "@" is used. A name with no "@" stays as it is.
  const std::vector<std::pair<std::string, std::string>> authors = {
      {"Jane Roe <jroe@host>", "@jroe"}, {"jroe@host", "@jroe"}, {"Jane Roe", "Jane Roe"},
      {"<@host>", "@<"},                 {"< jroe@x>", "@ jroe"}, {"<>x@y", "@<>x"},
      {" @x ", "x"},
  };
  for (const auto& [in, out] : authors) EXPECT_EQ(vcs_hg::extract_hg_author(in), out) << in;
  // A plus sign on the day is accepted, a minus is not; a day above the 32-bit unsigned limit
  // fails, while the limit itself is printed unpadded. A lowercase month, a time without seconds,
  // a two-digit year and a four-token date all fail.
  const std::vector<std::pair<std::string, std::optional<std::string>>> dates = {
      {"Mon Jan 15 10:30:00 2024 +0100", "2024-01-15 10:30:00"},
      {"Jan 15 10:30:00 2024 +0100", "2024-01-15 10:30:00"},
      {"Mon Jan 5 10:30:00 2024", "2024-01-05 10:30:00"},
      {"Mon Jan +5 10:30:00 2024", "2024-01-05 10:30:00"},
      {"Mon Jan -5 10:30:00 2024", std::nullopt},
      {"Mon Jan 4294967296 10:30:00 2024", std::nullopt},
      {"Mon Jan 4294967295 10:30:00 2024", "2024-01-4294967295 10:30:00"},
      {"Mon jan 5 10:30:00 2024", std::nullopt},
      {"Mon Jan 5 10:30 2024 +0100", std::nullopt},
      {"Jan 15 10:30:00 2024", std::nullopt},
      {"Mon Jan 5 10:30:00 24 x", std::nullopt},
  };
  // Subversion's log reads month-name dates through the shared reader, Mercurial through its own
  // name for it: both give the same answers.
  for (const auto& [in, out] : dates) {
    // Both names must agree on every row.
    EXPECT_EQ(vcs_hg::compact_hg_date_value(in), out) << in;
    EXPECT_EQ(vcs_compact::month_name_date(in), out) << in;
  }
  // Month names map to their calendar numbers.
  EXPECT_EQ(vcs_hg::hg_month_number("Dec"), 12);
  // Time tokens need two digits in each of the three fields, with no range check.
  EXPECT_FALSE(vcs_hg::looks_like_hg_time_token("1:30:00"));
  EXPECT_TRUE(vcs_hg::looks_like_hg_time_token("99:99:99"));
}

// ---- p4 helpers

TEST(VcsCompactP4, LineHelpers) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  // The word "change", matched regardless of case, must come first; its digits are read up to the
  // first non-digit.
  EXPECT_EQ(vcs_p4::parse_p4_change_number("Change 1234 on 2024/01/15"), "1234");
  EXPECT_EQ(vcs_p4::parse_p4_change_number("CHANGE 77."), "77");
  // With no digits after it the number is empty, not missing.
  EXPECT_EQ(vcs_p4::parse_p4_change_number("change ::"), "");
  // Only the first word is tried.
  EXPECT_EQ(vcs_p4::parse_p4_change_number("change abc then change 5"), std::nullopt);
  EXPECT_EQ(vcs_p4::parse_p4_change_number("a change"), std::nullopt);
  // The line splits at " - " into path and action.
  EXPECT_EQ(vcs_p4::parse_p4_action_path_line("//depot/a.c#3 - opened for edit"),
            Pair({"//depot/a.c#3", "opened for edit"}));
  EXPECT_EQ(vcs_p4::parse_p4_action_path_line("file.c - was edit"), Pair({"file.c", "was edit"}));
  // When the right side is a depot path, it fills both fields.
  EXPECT_EQ(vcs_p4::parse_p4_action_path_line("moved - //depot/b.c"), Pair({"//depot/b.c", "//depot/b.c"}));
  EXPECT_EQ(vcs_p4::parse_p4_action_path_line("no separator"), std::nullopt);
  // Count, the word "files" and the action are matched regardless of case, with an optional
  // trailing dot; a spelled-out count fails.
  EXPECT_EQ(vcs_p4::compact_p4_files_summary("3 files restored", "restored"), "3 restored");
  EXPECT_EQ(vcs_p4::compact_p4_files_summary("3 FILES RESTORED.", "restored"), "3 restored");
  EXPECT_EQ(vcs_p4::compact_p4_files_summary("three files restored", "restored"), std::nullopt);
  // The zone is dropped; surrounding spaces are trimmed.
  EXPECT_EQ(vcs_p4::compact_info_timestamp("2024/01/15 10:20:30 -0800 PST"), "2024/01/15 10:20:30");
  EXPECT_EQ(vcs_p4::compact_info_timestamp(" 2024-01-15T10:20:30 "), "2024-01-15T10:20:30");
  EXPECT_EQ(vcs_p4::compact_info_timestamp(" 2024/01/15 10:20:30"), "2024/01/15 10:20:30");
  using SplitPair = std::optional<std::pair<std::string_view, std::string_view>>;
  // Leading whitespace is skipped, and the rest is trimmed after the first token.
  EXPECT_EQ(vcs_p4::split_first_token("  tok \t rest of it"), SplitPair({"tok", "rest of it"}));
  EXPECT_EQ(vcs_p4::split_first_token(" tok"), SplitPair({"tok", ""}));
  EXPECT_EQ(vcs_p4::split_first_token(" \t"), std::nullopt);
  // The first token that starts with "//" is returned.
  EXPECT_EQ(vcs_p4::parse_p4_depot_spec("x //depot/a.c#3 y"), "//depot/a.c#3");
  // Size keys match regardless of case and surrounding spaces; a value under 1024 stays plain. An
  // optional "b", "byte" or "bytes" suffix is allowed, but "kb", a plus sign or a value past 64
  // bits gives nothing. Worked example: 123456 / 1024 = 120.56, printed "120.6K".
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> sizes = {
      {"fileSize", "1023", "1023"},       {"fileSize", "1024", "1K"},
      {"fileSize", "123456 bytes", "120.6K"}, {"fileSize", "12b", "12"},
      {"fileSize", "12kb", std::nullopt}, {"name", "1024", std::nullopt},
      {" Total Bytes ", "1073741824", "1G"}, {"fileSize", "+5", std::nullopt},
      {"fileSize", "18446744073709551616", std::nullopt}, {"fileSize", "3041", "3.0K"},
      {"fileSize", "1 byte", "1"},
  };
  for (const auto& [k, v, out] : sizes) EXPECT_EQ(vcs_p4::compact_size_metadata_value(k, v), out) << k << " " << v;
}

TEST(VcsCompactNumbers, ScaledSizes) {
  // Exact multiples print without a decimal; others get one, so 1536 is "1.5K", while 1280 (1.25)
  // prints "1.2K", not rounded up. 1048575 stays in K as "1024.0K", and T is the largest unit, so
  // 5 × 1024 T prints "5120T".
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1024, "1K"},     {2048, "2K"},           {1536, "1.5K"},
      {1280, "1.2K"},   {1048575, "1024.0K"},   {1048576, "1M"},
      {1099511627776ull * 1024 * 5, "5120T"},   {3041, "3.0K"},
  };
  for (const auto& [n, out] : cases) EXPECT_EQ(format_scaled_size(scale_size(n)), out) << n;
}

// The compact mode is what the compress context says: off and profile 0 where the caller names
// none (as the dispatcher does), and a profile above 4 reads as 0.
TEST(VcsCompactSeam, CompactModeComesFromTheContext) {
  // A context built without a compact mode must read as off with profile 0.
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  const CompressContext plain(engine, dedup, arena);
  EXPECT_FALSE(plain.compact.on);
  EXPECT_EQ(vcs_ai_profile(plain.compact), 0);
  // Stored profiles 0 to 4 read back as stored; 5 and 9 read as 0.
  const struct {
    std::uint8_t stored, read;
  } profiles[] = {{0, 0}, {3, 3}, {4, 4}, {5, 0}, {9, 0}};
  for (const auto& p : profiles) {
    EXPECT_EQ(vcs_ai_profile(CompactMode{true, p.stored}), p.read) << int(p.stored);
  }
}

}  // namespace
