#pragma once

// The Mercurial compaction module's face of the version-control parser framework and the field
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs/common/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_hg {

using vcs_compact::collapse_inline_whitespace;
using vcs_compact::first_non_empty_line;
using vcs_compact::to_doc_if_any;
using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;

// The printed records, trimmed, with the first non-blank input line in front unless they
// already begin with it; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);

bool looks_like_vcs_path(std::string_view token);
std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line);
std::optional<std::pair<std::string, std::string>> split_on_repeated_whitespace(std::string_view line);
std::string compact_hg_branch_line(std::string_view line);
std::optional<std::string> strip_hg_field_prefix(std::string_view line, std::string_view prefix);
std::string extract_hg_author(std::string_view value);
std::optional<std::string> compact_hg_date_value(std::string_view value);
std::optional<int> hg_month_number(std::string_view token);
bool looks_like_hg_weekday(std::string_view token);
bool looks_like_hg_year(std::string_view token);
bool looks_like_hg_time_token(std::string_view token);

// Lines that report a failure ("error", "conflict", "failed", "rejected", "abort", any ASCII
// case): they survive wherever a parser or summary folds the other lines away, marked with a
// leading "!" (a line that has one keeps it as it is).
bool is_hg_problem_line(std::string_view line);
std::string mark_hg_problem_line(std::string_view line);

// ---- changeset blocks and the log family (every parser below is field-less)

// A line feed in front of every "changeset:" glued to earlier text, when a "rev:hash" word
// follows it.
std::string enforce_hg_changeset_boundaries(std::string_view text);
// One "CH:.. BR:.. OW:.. DT:.. CM:.." line per changeset block, other lines kept in a reduced
// form; lines whose lower-cased form begins with one of `skip_prefixes` are left out.
std::vector<VcsRecord> parse_hg_changeset_like_records(std::string_view text,
                                                       const std::vector<std::string_view>& skip_prefixes);
// Rows of `hg log --style ...` ending in "(author, date)".
bool is_hg_log_compact_oneline(std::string_view text);
std::optional<VcsDocument> parse_hg_log_compact_oneline(std::string_view text);

struct HgLogParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgHeadsParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgOutgoingParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgIncomingParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgParentsParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- diff, status, update

// One patch or diff-stat line; true when it appended a record.
bool parse_generic_patch_or_stat_line(std::string_view raw, std::string_view trimmed,
                                      std::vector<VcsRecord>& records);
// "3 files updated, 0 files merged, ..." to "3 updated, 0 merged, ..."; nothing when any piece
// is not such a count.
std::optional<std::string> compact_hg_update_summary_line(std::string_view line);

struct HgDiffParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgStatusParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgUpdateParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- operations that change or list history

struct HgCloneParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgCommitParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgMergeParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgPullParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgPushParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgRollbackParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgBackoutParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgPhaseParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgBookmarksParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgBranchesParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgTagParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- repository utilities

struct HgShelveParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgCopyParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgMoveParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgPurgeParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgArchiveParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgVerifyParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgIdentifyParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgPathsParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgConfigParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgSummarizeParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct HgTransplantParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

}  // namespace vantrel::plugins::vcs_hg
