#pragma once

// The git compaction module's face of the version-control parser framework and the helpers
// its parsers share.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs_compact_common.hpp"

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

}  // namespace vantrel::plugins::vcs_git
