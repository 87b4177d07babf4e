#pragma once

// The Subversion compaction module's face of the version-control parser framework, the line
// helpers its parsers share, and the parsers themselves: one field-less parser per kind of
// `svn` output (log, diff, info, list, properties and the working-copy operations). Each turns
// the whole echoed output into records; `process_parser` prints them one per line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs/common/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_svn {

using vcs_compact::anchor_guard;
using vcs_compact::collapse_inline_whitespace;
using vcs_compact::push_compact_raw_line;
using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;

// The printed records alone, trimmed; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);

bool looks_like_vcs_path(std::string_view token);
std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line);
// "r" and the digits after `prefix` ("Updated to revision 12." gives "r12").
std::optional<std::string> parse_svn_revision_line(std::string_view line, std::string_view prefix);
bool looks_like_hhmm_token(std::string_view token);

// ---- log

// A log date field shortened to minutes where its shape allows ("2024-01-15 10:30:00 +0000
// (Mon, 15 Jan 2024)" gives "2024-01-15 10:30"); month-name dates keep their seconds.
std::string compact_log_date_value(std::string_view field);
// The text before its last ":" when two digits follow that ":".
std::string_view strip_seconds(std::string_view text);

// One line per revision ("r12 | alice | 2024-01-15 10:30 | CM:message"), changed paths as
// status lines.
struct SvnLogParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- diff

bool looks_like_diff_stat_line(std::string_view t);
// "src/a.c | 12 +++--" gives "src/a.c:12"; "3 files changed, ..." gives "3 files changed +10 -2".
std::string compact_diff_stat_line(std::string_view t);

// "Index:" blocks to "DIFF:" lines, repeated file headers and separators dropped, hunks kept.
struct SvnDiffParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- info

// The leading "YYYY-MM-DD hh:mm:ss" (or with "/") of a value, else the value trimmed.
std::string compact_info_timestamp(std::string_view value);
// A byte count in binary units ("2048" gives "2K"); a count under 1024 as written.
std::optional<std::string> compact_human_size_token(std::string_view token);
// Nothing for an empty or "normal" schedule.
std::optional<std::string> compact_svn_schedule(std::string_view value);
// The trimmed text between the first `open` and the next `close` after it.
std::optional<std::string> xml_tag_text(std::string_view line, std::string_view open, std::string_view close);
// The name="value" pairs of an element's opening line.
std::vector<std::pair<std::string, std::string>> parse_xml_attrs(std::string_view line);
// Whether the line holds tags only, no text.
bool is_pure_xml_markup(std::string_view line);
// Path and working-copy root as labelled records, then up to three (plain) or four (XML form)
// " | "-joined summary lines. Several entries overwrite each other's fields.
std::vector<VcsRecord> compact_svn_info_records(std::string_view text);

struct SvnInfoParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- list and properties

struct SvnListParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// Closes a property block: one "PROPS:target | name=value; ..." record for a block with values.
void flush_prop_block(std::vector<VcsRecord>& records, std::optional<std::string>& target,
                      std::vector<std::string>& values);
// The text between the first two single quotes, trimmed, when it looks like a path.
std::optional<std::string> parse_svn_first_quoted_path(std::string_view line);

struct SvnPropParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// ---- working-copy operations

// The path after `prefix`, stripped of trailing dots and colons and of surrounding quotes,
// when it looks like a path.
std::optional<std::string> parse_svn_path_after_prefix(std::string_view line, std::string_view prefix);
std::optional<std::string> parse_svn_update_path(std::string_view line);
// The last word of the echoed command line when that line starts with `prefix`.
std::optional<std::string> extract_svn_cmd_target(std::string_view text, std::string_view prefix);
// "Updated 3 files." gives "3 files".
std::optional<std::string> compact_svn_file_count_line(std::string_view line);
// "lock(user)" for "... locked by user 'user'.", else "lock".
std::string parse_svn_lock_label(std::string_view line);

struct SvnUpdateParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnSwitchParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnRelocateParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnStatusParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnLockParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnUnlockParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnRevertParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnResolveParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnCleanupParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
struct SvnExportParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

}  // namespace vantrel::plugins::vcs_svn
