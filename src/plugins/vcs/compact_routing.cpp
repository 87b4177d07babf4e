// Compact-mode bodies of the version-control plugin's branches: the per-tool compactor chosen
// by the echoed command, then the finishing steps (sizes, line pipeline, path references, the
// inline path dictionary, the non-expansion guard, the command header, date-times and the
// final line end).

#include "plugins/vcs/compact_routing.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_references/path_compressor.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/vcs/bitbucket/vcs_bitbucket_compact.hpp"
#include "plugins/vcs/bzr/vcs_bzr_compact.hpp"
#include "plugins/vcs/bzr/bzr_output_parser.hpp"
#include "plugins/vcs/cvs/vcs_cvs_compact.hpp"
#include "plugins/vcs/cvs/cvs_output_parser.hpp"
#include "plugins/vcs/darcs/vcs_darcs_compact.hpp"
#include "plugins/vcs/darcs/darcs_output_parser.hpp"
#include "plugins/vcs/fossil/vcs_fossil_compact.hpp"
#include "plugins/vcs/fossil/fossil_output_parser.hpp"
#include "plugins/vcs/gerrit/vcs_gerrit_compact.hpp"
#include "plugins/vcs/gh/vcs_gh_compact.hpp"
#include "plugins/vcs/git/vcs_git_compact.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "plugins/vcs/glab/vcs_glab_compact.hpp"
#include "plugins/vcs/hg/vcs_hg_compact.hpp"
#include "plugins/vcs/hg/hg_output_parser.hpp"
#include "plugins/vcs/p4/vcs_p4_compact.hpp"
#include "plugins/vcs/command_line.hpp"
#include "plugins/vcs/detectors.hpp"
#include "plugins/vcs/line_forms.hpp"
#include "plugins/vcs/text_compact.hpp"
#include "plugins/vcs/repo/vcs_repo_compact.hpp"
#include "plugins/vcs/svn/vcs_svn_compact.hpp"
#include "plugins/vcs/svn/svn_output_parser.hpp"
#include "plugins/vcs/az/vcs_az_compact.hpp"

namespace vantrel::plugins {
namespace vcs_plugin {
namespace {

using ParserDriver = std::string (*)(const vcs_compact::VcsParser&, std::string_view);

// Default-constructs the parser P and hands it, with the text, to Driver, so that each parser
// class becomes a plain function of the text. Parser-based and function-based compactors can then
// sit in the same route tables. P must convert to const VcsParser&.
template <typename P, ParserDriver Driver>
std::string via_parser(std::string_view text) {
  return Driver(P{}, text);
}

// The fallback route: returns the text as given. It is used when no row matches, and for the
// Status, Diff and Other branches when the tool is unknown.
std::string unchanged(std::string_view text) { return std::string(text); }

// FN names a route by the function's own identifier, turned into a string. PARSER names it by the
// parser class, and runs that class through vcs_plugin's process_parser.
#define FN(ns, f) CompactRoute{#f, &ns::f}
#define PARSER(ns, P) CompactRoute{#P, &via_parser<ns::P, &ns::process_parser>}

constexpr CompactRoute kUnchanged{"unchanged", &unchanged};

// How a row tests the echoed command: its tool word; the tool's own word and a subcommand;
// git, a subcommand and the first argument after it; or nothing.
enum class Test : std::uint8_t { ToolWord, Sub, FirstArg, Always };

// One row of a route table. word is the tool word for ToolWord, the subcommand for Sub, and the
// subcommand before arg for FirstArg. arg is read only by FirstArg rows.
struct RouteRow {
  Test test;
  std::string_view word;
  std::string_view arg;
  CompactRoute route;
};

// Builders for the four row kinds; the fields a kind does not read are left empty.
RouteRow tool_word(std::string_view w, CompactRoute r) { return {Test::ToolWord, w, {}, r}; }
RouteRow sub(std::string_view w, CompactRoute r) { return {Test::Sub, w, {}, r}; }
RouteRow first_arg(std::string_view w, std::string_view a, CompactRoute r) { return {Test::FirstArg, w, a, r}; }
RouteRow always(CompactRoute r) { return {Test::Always, {}, {}, r}; }

// Rows are tried in table order and the first match wins, so a narrower row must come before a
// broader one that would also match. An Always row ends the scan, and any rows after it are never
// reached.
CompactRoute first_route(std::span<const RouteRow> rows, std::string_view key, std::string_view text) {
  for (const RouteRow& row : rows) {
    switch (row.test) {
      case Test::ToolWord:
        if (command_tool_is(text, row.word)) return row.route;
        break;
      case Test::Sub:
        // Sub rows take key, the detected tool's name, as the program word. For example,
        // sub("revert") under Git matches an echoed `git revert ...`.
        if (command_is(text, key, row.word)) return row.route;
        break;
      case Test::FirstArg:
        if (command_first_arg_is(text, row.word, row.arg)) return row.route;
        break;
      case Test::Always:
        return row.route;
    }
  }
  // Every table in this file ends with an Always row, so this point is reached only for a table
  // that has none.
  return kUnchanged;
}

// The table of one tool among the eight of a branch.
const std::vector<RouteRow>& of_tool(VcsTool tool, const std::vector<RouteRow>& git, const std::vector<RouteRow>& svn,
                                     const std::vector<RouteRow>& hg, const std::vector<RouteRow>& p4,
                                     const std::vector<RouteRow>& cvs, const std::vector<RouteRow>& bzr,
                                     const std::vector<RouteRow>& fossil, const std::vector<RouteRow>& darcs) {
  // Picks the table of the detected tool from the eight passed by a branch's row function.
  switch (tool) {
    case VcsTool::Git: return git;
    case VcsTool::Svn: return svn;
    case VcsTool::Hg: return hg;
    case VcsTool::P4: return p4;
    case VcsTool::Cvs: return cvs;
    case VcsTool::Bzr: return bzr;
    case VcsTool::Fossil: return fossil;
    case VcsTool::Darcs: return darcs;
  }
  // Reached only for a value outside the eight named enumerators.
  return git;
}

// The tables are function-local statics, built once on first use and shared by every later call.
// For Git, the hosting and multi-repo tool words come first, so their output goes to their own
// compactors even though the tool is Git. Subcommand rows come next, and the Git status compactor
// is the default.
const std::vector<RouteRow>& status_rows(VcsTool tool) {
  static const std::vector<RouteRow> git{
      tool_word("gerrit", FN(vcs_gerrit, compact_gerrit_log_for_ai)),
      tool_word("repo", FN(vcs_repo, compact_repo_status_for_ai)),
      tool_word("gh", FN(vcs_gh, compact_gh_log_for_ai)),
      tool_word("glab", FN(vcs_glab, compact_glab_log_for_ai)),
      tool_word("az", FN(vcs_az, compact_az_log_for_ai)),
      tool_word("bitbucket", FN(vcs_bitbucket, compact_bitbucket_log_for_ai)),
      sub("checkout", FN(vcs_git, compact_git_checkout_for_ai)),
      sub("restore", PARSER(vcs_git, GitRestoreParser)),
      sub("switch", PARSER(vcs_git, GitSwitchParser)),
      sub("clean", PARSER(vcs_git, GitCleanParser)),
      always(FN(vcs_git, compact_git_status_for_ai)),
  };
  static const std::vector<RouteRow> svn{
      sub("update", PARSER(vcs_svn, SvnUpdateParser)),
      sub("switch", PARSER(vcs_svn, SvnSwitchParser)),
      sub("relocate", PARSER(vcs_svn, SvnRelocateParser)),
      sub("lock", PARSER(vcs_svn, SvnLockParser)),
      sub("unlock", PARSER(vcs_svn, SvnUnlockParser)),
      sub("revert", PARSER(vcs_svn, SvnRevertParser)),
      sub("cleanup", PARSER(vcs_svn, SvnCleanupParser)),
      sub("resolve", PARSER(vcs_svn, SvnResolveParser)),
      sub("export", PARSER(vcs_svn, SvnExportParser)),
      always(PARSER(vcs_svn, SvnStatusParser)),
  };
  static const std::vector<RouteRow> hg{
      sub("clone", PARSER(vcs_hg, HgCloneParser)),
      sub("update", PARSER(vcs_hg, HgUpdateParser)),
      sub("merge", PARSER(vcs_hg, HgMergeParser)),
      sub("rollback", PARSER(vcs_hg, HgRollbackParser)),
      sub("backout", PARSER(vcs_hg, HgBackoutParser)),
      sub("shelve", PARSER(vcs_hg, HgShelveParser)),
      sub("phase", PARSER(vcs_hg, HgPhaseParser)),
      sub("bookmarks", PARSER(vcs_hg, HgBookmarksParser)),
      sub("tag", PARSER(vcs_hg, HgTagParser)),
      always(FN(vcs_hg, compact_hg_status_for_ai)),
  };
  // Perforce status output has no subcommand split: every echoed p4 command goes to one compactor.
  static const std::vector<RouteRow> p4{always(FN(vcs_p4, compact_p4_status_for_ai))};
  static const std::vector<RouteRow> cvs{
      sub("update", PARSER(vcs_cvs, CvsUpdateParser)),
      sub("edit", PARSER(vcs_cvs, CvsEditParser)),
      always(FN(vcs_cvs, compact_cvs_status_for_ai)),
  };
  static const std::vector<RouteRow> bzr{
      sub("resolve", PARSER(vcs_bzr, BzrResolveParser)),
      always(FN(vcs_bzr, compact_bzr_status_for_ai)),
  };
  static const std::vector<RouteRow> fossil{
      sub("changes", PARSER(vcs_fossil, FossilChangesParser)),
      always(FN(vcs_fossil, compact_fossil_status_for_ai)),
  };
  static const std::vector<RouteRow> darcs{
      sub("whatsnew", PARSER(vcs_darcs, DarcsWhatsnewParser)),
      always(FN(vcs_darcs, compact_darcs_status_for_ai)),
  };
  return of_tool(tool, git, svn, hg, p4, cvs, bzr, fossil, darcs);
}

// Only the Git table holds a row before its default: output echoed by repo goes to the repo
// compactor, not the Git diff compactor.
const std::vector<RouteRow>& diff_rows(VcsTool tool) {
  static const std::vector<RouteRow> git{
      tool_word("repo", FN(vcs_repo, compact_repo_other_for_ai)),
      always(FN(vcs_git, compact_git_diff_for_ai)),
  };
  static const std::vector<RouteRow> svn{always(FN(vcs_svn, compact_svn_diff_for_ai))};
  static const std::vector<RouteRow> hg{always(FN(vcs_hg, compact_hg_diff_for_ai))};
  static const std::vector<RouteRow> p4{always(FN(vcs_p4, compact_p4_describe_for_ai))};
  static const std::vector<RouteRow> cvs{always(FN(vcs_cvs, compact_cvs_diff_for_ai))};
  static const std::vector<RouteRow> bzr{always(FN(vcs_bzr, compact_bzr_diff_for_ai))};
  static const std::vector<RouteRow> fossil{always(FN(vcs_fossil, compact_fossil_diff_for_ai))};
  static const std::vector<RouteRow> darcs{always(FN(vcs_darcs, compact_darcs_diff_for_ai))};
  return of_tool(tool, git, svn, hg, p4, cvs, bzr, fossil, darcs);
}

// Row order matters here. first_arg("stash", "list") sends only `git stash list` to the stash
// parser, and other stash commands fall through to the log default. The two interactive rebase
// rows come before sub("rebase"), which would otherwise take them.
const std::vector<RouteRow>& log_rows(VcsTool tool) {
  static const std::vector<RouteRow> git{
      tool_word("gh", FN(vcs_gh, compact_gh_log_for_ai)),
      tool_word("glab", FN(vcs_glab, compact_glab_log_for_ai)),
      tool_word("az", FN(vcs_az, compact_az_log_for_ai)),
      tool_word("bitbucket", FN(vcs_bitbucket, compact_bitbucket_log_for_ai)),
      tool_word("repo", FN(vcs_repo, compact_repo_other_for_ai)),
      tool_word("gerrit", FN(vcs_gerrit, compact_gerrit_log_for_ai)),
      sub("revert", PARSER(vcs_git, GitRevertParser)),
      sub("reset", PARSER(vcs_git, GitResetParser)),
      first_arg("stash", "list", PARSER(vcs_git, GitStashParser)),
      sub("bisect", PARSER(vcs_git, GitBisectParser)),
      sub("merge", PARSER(vcs_git, GitMergeParser)),
      sub("pull", PARSER(vcs_git, GitPullParser)),
      sub("push", PARSER(vcs_git, GitPushParser)),
      sub("submodule", PARSER(vcs_git, GitSubmoduleParser)),
      sub("cherry-pick", PARSER(vcs_git, GitCherryPickParser)),
      first_arg("rebase", "-i", FN(vcs_git, compact_git_rebase_enhanced)),
      first_arg("rebase", "--interactive", FN(vcs_git, compact_git_rebase_enhanced)),
      sub("rebase", PARSER(vcs_git, GitRebaseParser)),
      always(FN(vcs_git, compact_git_log_enhanced)),
  };
  // switch and relocate also appear in the Subversion status table, and use the same parsers
  // there.
  static const std::vector<RouteRow> svn{
      sub("commit", FN(vcs_svn, compact_svn_commit_for_ai)),
      sub("switch", PARSER(vcs_svn, SvnSwitchParser)),
      sub("relocate", PARSER(vcs_svn, SvnRelocateParser)),
      sub("merge", FN(vcs_svn, compact_svn_merge_enhanced)),
      always(FN(vcs_svn, compact_svn_log_for_ai)),
  };
  static const std::vector<RouteRow> hg{
      sub("clone", PARSER(vcs_hg, HgCloneParser)),
      sub("pull", PARSER(vcs_hg, HgPullParser)),
      sub("push", PARSER(vcs_hg, HgPushParser)),
      sub("commit", PARSER(vcs_hg, HgCommitParser)),
      sub("merge", PARSER(vcs_hg, HgMergeParser)),
      sub("rollback", PARSER(vcs_hg, HgRollbackParser)),
      sub("backout", PARSER(vcs_hg, HgBackoutParser)),
      sub("shelve", FN(vcs_hg, compact_hg_shelve_enhanced)),
      sub("graft", FN(vcs_hg, compact_hg_graft_enhanced)),
      sub("histedit", FN(vcs_hg, compact_hg_histedit_enhanced)),
      sub("phase", PARSER(vcs_hg, HgPhaseParser)),
      sub("bookmarks", PARSER(vcs_hg, HgBookmarksParser)),
      sub("tag", PARSER(vcs_hg, HgTagParser)),
      sub("branches", PARSER(vcs_hg, HgBranchesParser)),
      always(FN(vcs_hg, compact_hg_log_family_for_ai)),
  };
  static const std::vector<RouteRow> p4{always(FN(vcs_p4, compact_p4_log_family_for_ai))};
  static const std::vector<RouteRow> cvs{
      sub("commit", PARSER(vcs_cvs, CvsCommitParser)),
      sub("tag", PARSER(vcs_cvs, CvsTagParser)),
      always(FN(vcs_cvs, compact_cvs_log_family_for_ai)),
  };
  static const std::vector<RouteRow> bzr{
      sub("pull", PARSER(vcs_bzr, BzrPullParser)),
      sub("push", PARSER(vcs_bzr, BzrPushParser)),
      sub("merge", PARSER(vcs_bzr, BzrMergeParser)),
      sub("branch", PARSER(vcs_bzr, BzrBranchParser)),
      always(FN(vcs_bzr, compact_bzr_log_family_for_ai)),
  };
  static const std::vector<RouteRow> fossil{
      sub("timeline", PARSER(vcs_fossil, FossilTimelineParser)),
      sub("undo", PARSER(vcs_fossil, FossilUndoParser)),
      sub("stash", PARSER(vcs_fossil, FossilStashParser)),
      sub("merge", PARSER(vcs_fossil, FossilMergeParser)),
      sub("sync", PARSER(vcs_fossil, FossilSyncParser)),
      always(FN(vcs_fossil, compact_fossil_log_family_for_ai)),
  };
  static const std::vector<RouteRow> darcs{
      sub("record", PARSER(vcs_darcs, DarcsRecordParser)),
      sub("amend", PARSER(vcs_darcs, DarcsAmendParser)),
      sub("obliterate", PARSER(vcs_darcs, DarcsObliterateParser)),
      sub("whatsnew", PARSER(vcs_darcs, DarcsWhatsnewParser)),
      always(FN(vcs_darcs, compact_darcs_log_family_for_ai)),
  };
  return of_tool(tool, git, svn, hg, p4, cvs, bzr, fossil, darcs);
}

// The hosting tool words come first here as well, each routed to its own "other" compactor. git
// blame gets its own route, which compact_body later checks by function address.
const std::vector<RouteRow>& other_rows(VcsTool tool) {
  static const std::vector<RouteRow> git{
      tool_word("gh", FN(vcs_gh, compact_gh_other_for_ai)),
      tool_word("glab", FN(vcs_glab, compact_glab_other_for_ai)),
      tool_word("az", FN(vcs_az, compact_az_other_for_ai)),
      tool_word("bitbucket", FN(vcs_bitbucket, compact_bitbucket_other_for_ai)),
      tool_word("repo", FN(vcs_repo, compact_repo_other_for_ai)),
      tool_word("gerrit", FN(vcs_gerrit, compact_gerrit_other_for_ai)),
      sub("blame", FN(vcs_git, compact_git_blame_for_ai)),
      always(FN(vcs_git, compact_git_other_for_ai)),
  };
  // propget and proplist share one compactor.
  static const std::vector<RouteRow> svn{
      sub("blame", FN(vcs_svn, compact_svn_blame_for_ai)),
      sub("list", FN(vcs_svn, compact_svn_list_for_ai)),
      sub("propget", FN(vcs_svn, compact_svn_prop_for_ai)),
      sub("proplist", FN(vcs_svn, compact_svn_prop_for_ai)),
      sub("info", FN(vcs_svn, compact_svn_info_for_ai)),
      always(FN(vcs_svn, compact_svn_other_for_ai)),
  };
  static const std::vector<RouteRow> hg{
      sub("copy", PARSER(vcs_hg, HgCopyParser)),
      sub("move", PARSER(vcs_hg, HgMoveParser)),
      sub("purge", PARSER(vcs_hg, HgPurgeParser)),
      sub("archive", PARSER(vcs_hg, HgArchiveParser)),
      sub("verify", PARSER(vcs_hg, HgVerifyParser)),
      sub("identify", PARSER(vcs_hg, HgIdentifyParser)),
      sub("paths", PARSER(vcs_hg, HgPathsParser)),
      sub("config", PARSER(vcs_hg, HgConfigParser)),
      sub("summarize", PARSER(vcs_hg, HgSummarizeParser)),
      sub("transplant", PARSER(vcs_hg, HgTransplantParser)),
      always(FN(vcs_hg, compact_hg_other_for_ai)),
  };
  static const std::vector<RouteRow> p4{always(FN(vcs_p4, compact_p4_other_for_ai))};
  static const std::vector<RouteRow> cvs{always(FN(vcs_cvs, compact_cvs_other_for_ai))};
  static const std::vector<RouteRow> bzr{always(FN(vcs_bzr, compact_bzr_other_for_ai))};
  static const std::vector<RouteRow> fossil{always(FN(vcs_fossil, compact_fossil_other_for_ai))};
  static const std::vector<RouteRow> darcs{always(FN(vcs_darcs, compact_darcs_other_for_ai))};
  return of_tool(tool, git, svn, hg, p4, cvs, bzr, fossil, darcs);
}

// git grep and git worktree: the git router alone, guarded against growth, no line pipeline.
bool is_git_grep_or_worktree(std::optional<VcsTool> tool, std::string_view text) {
  // The optional compares equal to Git only when it holds Git, so a missing tool gives false.
  // compact_route uses this to bypass the Other table, and compact_body uses it to skip the path
  // steps and line pipeline.
  return tool == VcsTool::Git && (command_is(text, "git", "grep") || command_is(text, "git", "worktree"));
}

// Adapts the size-mention pass to the route function signature. It serves the Generic branch and a
// Log branch with no detected tool.
std::string compact_size_only(std::string_view text) { return compact_size_mentions_for_text(text); }

// Any forward or back slash counts, even one that is not inside a path. The Log branch uses this
// to decide whether to run the line pipeline and path references.
bool holds_separator(std::string_view text) {
  return text.find('/') != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

// ---- revision markers

std::string_view without_final_crs(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  // Removes every trailing carriage return, so "a\r\r" becomes "a".
  return line;
}

// Collects at most the first two -r values, written either as "-r 12" or as "-r12". A bare -r at
// the end of the line adds nothing. For example, "diff -r 12 -r13 f" gives "revs: 12 -> 13", while
// a single -r gives no marker.
std::optional<std::string> diff_command_revisions(std::string_view line) {
  const auto words = white_space_words(line);
  std::vector<std::string_view> revs;
  for (std::size_t i = 0; i < words.size() && revs.size() < 2; ++i) {
    if (words[i] == "-r") {
      if (i + 1 < words.size()) revs.push_back(words[++i]);
    } else if (words[i].starts_with("-r") && words[i].size() > 2) {
      revs.push_back(words[i].substr(2));
    }
  }
  if (revs.size() < 2) return std::nullopt;
  return "revs: " + std::string(revs[0]) + " -> " + std::string(revs[1]);
}

// The prefix is matched on lower, but the value is cut from line, so its letter case is kept. This
// relies on lower being as long as line. For example, "Old Revision: 1.4" gives "old-rev: 1.4",
// and an empty value gives no marker.
std::optional<std::string> labelled_rest(std::string_view line, std::string_view lower, std::string_view start,
                                         std::string_view label) {
  if (!lower.starts_with(start)) return std::nullopt;
  const std::string_view rest = unicode::trim(line.substr(start.size()));
  if (rest.empty()) return std::nullopt;
  return std::string(label) + ": " + std::string(rest);
}

// The marker of one trimmed line of the raw diff, when it has one.
std::optional<std::string> revision_marker(std::string_view line) {
  const std::string lower = unicode::ascii_lowercase(line);
  if (lower.starts_with("diff ")) {
    if (auto m = diff_command_revisions(line)) return m;
  }
  // A pair parsed by parse_p4_diff_pair_marker becomes a "revs: old -> new" marker.
  if (const auto pair = parse_p4_diff_pair_marker(line)) return "revs: " + pair->first + " -> " + pair->second;
  // Covers "--- name (revision 12)" and "+++ ..." lines, case-insensitively. The value starts
  // after the last "(revision " (ten characters), and its closing parentheses are stripped. The
  // example gives "old-rev: 12".
  if (lower.size() >= 4 && (lower.starts_with("--- ") || lower.starts_with("+++ ")) &&
      lower.find("(revision ") != std::string::npos && lower.ends_with(')')) {
    std::string_view value = line.substr(lower.rfind("(revision ") + 10);
    while (value.ends_with(')')) value.remove_suffix(1);
    value = unicode::trim(value);
    if (!value.empty()) return std::string(lower.starts_with("--- ") ? "old-rev" : "new-rev") + ": " + std::string(value);
  }
  // A "+++ " line ending in "(working copy)" in any letter case gets a fixed marker. The length
  // test matches the fourteen characters of that suffix.
  if (line.starts_with("+++ ") && line.size() >= 14 && lower.ends_with("(working copy)")) return "new-rev: working-copy";
  if (auto m = labelled_rest(line, lower, "old revision:", "old-rev")) return m;
  if (auto m = labelled_rest(line, lower, "new revision:", "new-rev")) return m;
  if (auto m = labelled_rest(line, lower, "retrieving revision ", "rev")) return m;
  // A "change ... on ... by ..." line is kept whole, with each match of MULTI_HWS_RE replaced by
  // one space.
  if (lower.starts_with("change ") && lower.find(" on ") != std::string::npos && lower.find(" by ") != std::string::npos)
    return MULTI_HWS_RE().replace_all(line, " ");
  return std::nullopt;
}

}  // namespace

// Generic output that is a git show block goes to the Git show compactor, whatever the tool. For
// Log, a missing tool gets only the size pass. A Git show block then comes ahead of the Git log
// table. Status, Diff and Other without a tool pass the text through unchanged.
CompactRoute compact_route(VcsBranch branch, std::optional<VcsTool> tool, std::string_view text) {
  switch (branch) {
    case VcsBranch::CvsHistory:
      return FN(vcs_cvs, compact_cvs_history_lines);
    case VcsBranch::Generic:
      if (is_git_show_block(text)) return FN(vcs_git, compact_git_show_for_ai);
      return CompactRoute{"compact_size_mentions_for_text", &compact_size_only};
    case VcsBranch::Log:
      if (!tool) return CompactRoute{"compact_size_mentions_for_text", &compact_size_only};
      if (tool == VcsTool::Git && is_git_show_block(text)) return FN(vcs_git, compact_git_show_for_ai);
      return first_route(log_rows(*tool), tool->as_str(), text);
    case VcsBranch::Status:
      if (!tool) return kUnchanged;
      return first_route(status_rows(*tool), tool->as_str(), text);
    case VcsBranch::Diff:
      if (!tool) return kUnchanged;
      return first_route(diff_rows(*tool), tool->as_str(), text);
    case VcsBranch::Other:
      if (!tool) return kUnchanged;
      if (is_git_grep_or_worktree(tool, text)) return FN(vcs_git, compact_git_other_for_ai);
      return first_route(other_rows(*tool), tool->as_str(), text);
  }
  return kUnchanged;
}

// Mirrors the special cases of compact_route, so a git show block is named "ai-compact-show" under
// Log and "ai-compact-show-fallback" under Generic.
std::string_view compact_mode_name(VcsBranch branch, std::optional<VcsTool> tool, std::string_view text) {
  switch (branch) {
    case VcsBranch::CvsHistory: return "ai-compact-log-cvs-history";
    case VcsBranch::Status: return "ai-compact";
    case VcsBranch::Diff: return "ai-compact-diff";
    case VcsBranch::Log:
      return tool == VcsTool::Git && is_git_show_block(text) ? "ai-compact-show" : "ai-compact-log";
    case VcsBranch::Other: return "ai-compact-other";
    case VcsBranch::Generic:
      return is_git_show_block(text) ? "ai-compact-show-fallback" : "ai-compact-generic";
  }
  return "ai-compact-generic";
}

// Markers are read from the raw input and inserted into the compacted text. Each raw line has its
// trailing carriage returns removed and is trimmed. The echoed command line is skipped, so its own
// -r options are not taken as a diff marker.
std::string add_revision_markers(std::string_view raw, std::string compacted) {
  std::optional<std::string_view> cmd = first_explicit_command_line(raw);
  if (cmd) cmd = unicode::trim(*cmd);

  std::vector<std::string> markers;
  for (const Line& l : Lines(raw)) {
    const std::string_view line = unicode::trim(without_final_crs(l.text));
    if (line.empty() || (cmd && command_lines_equivalent(line, *cmd))) continue;
    auto marker = revision_marker(line);
    // Duplicates are dropped, and markers keep their first-seen order.
    if (marker && std::find(markers.begin(), markers.end(), *marker) == markers.end()) markers.push_back(std::move(*marker));
  }
  if (markers.empty()) return compacted;

  // Markers the compacted text already holds, in any letter case, are not repeated.
  std::vector<std::string> present;
  // A marker counts as present only if a whole trimmed line of the compacted text matches it,
  // ignoring letter case.
  for (const Line& l : Lines(compacted)) {
    const std::string_view t = unicode::trim(l.text);
    if (!t.empty()) present.push_back(unicode::ascii_lowercase(t));
  }
  std::erase_if(markers, [&](const std::string& m) {
    return std::find(present.begin(), present.end(), unicode::ascii_lowercase(m)) != present.end();
  });
  if (markers.empty()) return compacted;

  // A blank compacted text is replaced by the markers alone, joined by line ends with none after
  // the last.
  if (unicode::trim(compacted).empty()) {
    std::string out;
    for (std::size_t i = 0; i < markers.size(); ++i) {
      if (i > 0) out += '\n';
      out += markers[i];
    }
    return out;
  }
  std::vector<std::string_view> lines = split_lines(compacted);
  // The markers go after the compacted line equivalent to the raw command. With no raw command
  // they go after the first line. If the command is not found in the compacted text, insert_at
  // stays 0 and the markers lead the output.
  std::size_t insert_at = 0;
  if (!cmd) {
    insert_at = 1;
  } else {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (command_lines_equivalent(unicode::trim(lines[i]), *cmd)) {
        insert_at = i + 1;
        break;
      }
    }
  }
  std::string out;
  out.reserve(compacted.size() + 64);
  const auto put = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  // The loop runs one step past the last line, so an insertion point equal to the line count
  // appends the markers at the end.
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    if (i == insert_at) {
      for (const std::string& m : markers) put(m);
    }
    if (i < lines.size()) put(lines[i]);
  }
  // Each put adds a line end, and at least one marker was put, so this removes only the final one.
  // For example, if the command echoed first is "svn diff -r 3 -r 7" and compacted is that line
  // plus "M a", the "--- a (revision 3)" and "+++ a (revision 7)" lines yield "svn diff -r 3 -r
  // 7\nold-rev: 3\nnew-rev: 7\nM a".
  out.pop_back();
  return out;
}

}  // namespace vcs_plugin

using namespace vcs_plugin;

// The path steps: path references, the inline path dictionary, and the input when the result
// would be longer.
std::string VcsPlugin::finish_paths(std::string_view raw, std::string t, const DictionaryEngine& engine,
                                    bool replace_paths) const {
  // Path references are replaced only in runs outside diff content, so diff bodies keep their
  // paths as written.
  if (replace_paths) {
    t = outside_diff_content(t, [&engine](std::string_view run) {
      return replace_paths_in_text_scoped(run, engine).to_string();
    });
  }
  // The dictionary is appended before the guard, so the guard compares the final length against
  // the raw input.
  t = append_inline_path_dictionary(t, engine);
  return vcs_plugin::prefer_non_expanding(raw, std::move(t));
}

// The command-line steps: the echoed command in front, date-times shortened, the final line
// end as the input's.
std::string VcsPlugin::finish_command(std::string_view raw, std::string t, bool blame) const {
  // The header is added before date-times are shortened, so the echoed command goes through the
  // same normalization step as the body.
  t = ensure_explicit_command_header(raw, std::move(t));
  // Blame output is normalized as a whole with the blame rules. Other output is normalized only
  // outside diff content.
  t = blame ? normalize_compact_blame_conventions(t) : outside_diff_content(t, normalize_compact_vcs_conventions);
  // Aligns the result's trailing line end with the raw input's.
  return align_trailing_newline_with_raw(raw, std::move(t));
}

std::string VcsPlugin::compact_body(VcsBranch branch, std::string_view text, std::optional<VcsTool> tool,
                                    const DictionaryEngine& engine, std::map<std::string, std::string>& metadata) const {
  // The mode and route are both chosen from the raw text, before any compaction. Every branch
  // except Generic records its mode before the work begins.
  const std::string_view mode = compact_mode_name(branch, tool, text);
  if (branch != VcsBranch::Generic) metadata.insert_or_assign("mode", std::string(mode));
  const CompactRoute route = compact_route(branch, tool, text);
  // Runs the chosen compactor; the branch-specific finishing steps below then act on its result.
  std::string t = route.run(text);
  switch (branch) {
    case VcsBranch::CvsHistory:
      // CVS history output goes through the line pipeline, then all the path steps.
      t = finish_paths(text, compact_vcs_text_with_paths(*this, t, engine, false), engine, true);
      break;
    case VcsBranch::Status:
      // git checkout status output skips the path steps; only the non-expansion guard runs.
      if (tool == VcsTool::Git && command_is(text, "git", "checkout")) {
        t = vcs_plugin::prefer_non_expanding(text, std::move(t));
      } else {
        t = finish_paths(text, std::move(t), engine, true);
      }
      break;
    case VcsBranch::Diff:
      // Revision markers are added after the line pipeline and before path references. The path
      // steps then run over the markers too.
      t = add_revision_markers(text, compact_vcs_text_with_paths(*this, t, engine, false));
      t = finish_paths(text, std::move(t), engine, true);
      break;
    case VcsBranch::Log: {
      if (tool == VcsTool::Hg) t = outside_diff_content(t, compact_size_mentions_for_text);
      t = outside_diff_content(t, compact_size_mentions_for_text);
      // The separator test is made on the text after the size pass. Without a slash, the line
      // pipeline and path references are skipped, but the dictionary and guard still run.
      const bool paths = holds_separator(t);
      if (paths) t = compact_vcs_text_with_paths(*this, t, engine, false);
      t = finish_paths(text, std::move(t), engine, paths);
      break;
    }
    case VcsBranch::Other:
      // Blamed source lines are the file's own text: the line pipeline would respace them.
      if (is_git_grep_or_worktree(tool, text) || route.run == &vcs_git::compact_git_blame_for_ai) {
        t = vcs_plugin::prefer_non_expanding(text, std::move(t));
      } else {
        t = finish_paths(text, compact_vcs_text_with_paths(*this, t, engine, false), engine, true);
      }
      break;
    case VcsBranch::Generic: {
      // The last flag passed to the line pipeline is false only when the Git show compactor was
      // chosen.
      const bool show = route.run == &vcs_git::compact_git_show_for_ai;
      t = finish_paths(text, compact_vcs_text_with_paths(*this, t, engine, !show), engine, true);
      break;
    }
  }
  // The blame conventions apply only when the route is the Git blame compactor, which only the
  // Other branch can choose.
  t = finish_command(text, std::move(t), route.run == &vcs_git::compact_git_blame_for_ai);
  // For Generic, the mode entry is written only after every other step has run.
  if (branch == VcsBranch::Generic) metadata.insert_or_assign("mode", std::string(mode));
  return t;
}

}  // namespace vantrel::plugins
