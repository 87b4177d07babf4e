#pragma once

// The git compaction module's face of the version-control parser framework and the helpers
// its parsers share.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs/common/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_git {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;
using vcs_compact::first_non_empty_line;
using vcs_compact::collapse_multi_spaces;

// Git's names of the record kinds.
namespace record {
inline VcsRecord Section(std::string t) { return VcsRecord::of(vcs_compact::Tag::Section, std::move(t)); }
inline VcsRecord Branch(std::string t) { return VcsRecord::of(vcs_compact::Tag::Branch, std::move(t)); }
inline VcsRecord FileStatus(std::optional<char> code, std::string path) { return VcsRecord::file_status(code, std::move(path)); }
inline VcsRecord KeyValue(std::string k, std::string v) { return VcsRecord::labeled(std::move(k), std::move(v)); }
inline VcsRecord DiffFiles(std::string a, std::string b) { return VcsRecord::diff_files(std::move(a), std::move(b)); }
inline VcsRecord Message(std::string t) { return VcsRecord::of(vcs_compact::Tag::Message, std::move(t)); }
inline VcsRecord Author(std::string t) { return VcsRecord::of(vcs_compact::Tag::Author, std::move(t)); }
inline VcsRecord Date(std::string t) { return VcsRecord::of(vcs_compact::Tag::Date, std::move(t)); }
inline VcsRecord ChangeId(std::string t) { return VcsRecord::of(vcs_compact::Tag::ChangeId, std::move(t)); }
inline VcsRecord Note(std::string t) { return VcsRecord::of(vcs_compact::Tag::DiffStat, std::move(t)); }
inline VcsRecord Raw(std::string t) { return VcsRecord::of(vcs_compact::Tag::Compact, std::move(t)); }
inline VcsRecord Text(std::string t) { return VcsRecord::of(vcs_compact::Tag::Change, std::move(t)); }
inline VcsRecord Commit(std::string hash, std::string author, std::string date, std::string message) {
  return VcsRecord::commit(std::move(hash), std::move(author), std::move(date), std::move(message));
}
}  // namespace record

// The echoed command line first, then one printed record per line, trimmed; the input
// unchanged when the parser finds nothing or everything prints blank.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);

bool looks_like_vcs_path(std::string_view token);
std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line);
// A line of a hunk's body as git prints it: a context (" "), added ("+") or removed ("-") line.
bool is_diff_content_line(std::string_view line);
bool is_git_hint_line(std::string_view line);
std::string normalize_error_line(std::string_view line);
std::string compact_diff_stat_line(std::string_view line);
std::string compact_git_summary_line(std::string_view line);
std::string extract_author_local(std::string_view text);
std::string normalize_git_datetime(std::string_view text);
std::vector<std::string> collect_git_log_hash_candidates(std::string_view text);
// Each distinct candidate to its shortest prefix of at least 10 bytes (or all of it) that no
// other candidate starts with.
std::map<std::string, std::string> build_shortest_unique_prefix_map(const std::vector<std::string>& candidates);

// ---- parsers: log, show and blame

// `git log` (default, oneline, graph-stripped), `git shortlog` and `git reflog` output: one
// line per commit with the short hash, author, date, refs, merge parents and message.
class GitLogParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `git show`: the commit on one line, then "DIFF://" per file and the patch lines.
class GitShowParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `git blame`: the commit, author and date only where they change; "^" lines otherwise.
class GitBlameParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// The refs of a commit line's remainder ("(HEAD -> main, origin/main, tag: v1)" to
// "[HEAD -> main, o/main, t:v1]"); empty when there is no "(" ... ")" in that order.
std::string compact_decoration(std::string_view remainder);
// "checkout: moving from a to b" reflog subjects to "co:a->b"; any other line trimmed.
std::string compact_git_reflog_line(std::string_view line);

// ---- parsers: status and diff

// Long and short `git status` output: the branch, then one code and path per change.
class GitStatusParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `git diff` (patches cut after about a hundred lines per file, stat, name lists).
class GitDiffParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- parsers: transfer, branch, tag and removal commands

#define VANTREL_GIT_PARSER(Name)                                            \
  class Name final : public VcsParser {                                     \
   public:                                                                  \
    std::optional<VcsDocument> parse(std::string_view text) const override; \
  }

VANTREL_GIT_PARSER(GitFetchParser);
VANTREL_GIT_PARSER(GitPushParser);
VANTREL_GIT_PARSER(GitPullParser);
VANTREL_GIT_PARSER(GitRemoteParser);
VANTREL_GIT_PARSER(GitBranchParser);
VANTREL_GIT_PARSER(GitTagParser);
VANTREL_GIT_PARSER(GitRmParser);
VANTREL_GIT_PARSER(GitCleanParser);

// Object counting, compressing, receiving and writing progress of fetch, push and pull.
bool is_git_transfer_noise(std::string_view line);
// `git pull` lines without transfer noise and without the "Updating a..b" line.
std::vector<VcsRecord> parse_git_pull_records(std::string_view text);
// The first remote line ("From " / "To "), ref updates, rejected refs ("!" lines) and error
// lines of fetch and push; the rest of the chatter goes.
std::vector<VcsRecord> parse_git_remote_transfer_records(std::string_view text,
                                                         std::string_view remote_prefix);

// ---- parsers: history-rewriting and working-tree commands

VANTREL_GIT_PARSER(GitMergeParser);
VANTREL_GIT_PARSER(GitRebaseParser);
VANTREL_GIT_PARSER(GitCherryPickParser);
VANTREL_GIT_PARSER(GitRevertParser);
VANTREL_GIT_PARSER(GitResetParser);
VANTREL_GIT_PARSER(GitRestoreParser);
VANTREL_GIT_PARSER(GitSwitchParser);
VANTREL_GIT_PARSER(GitCheckoutParser);
VANTREL_GIT_PARSER(GitBisectParser);
VANTREL_GIT_PARSER(GitStashParser);
VANTREL_GIT_PARSER(GitSubmoduleParser);

#undef VANTREL_GIT_PARSER

// "Bisecting: 675 revisions left to test after this (roughly 10 steps)" to
// "Bisecting: 675 left (~10)"; a line without both numbers unchanged.
std::string compact_bisecting_line(std::string_view line);

}  // namespace vantrel::plugins::vcs_git
