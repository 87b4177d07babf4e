#pragma once

// The Perforce compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs/common/vcs_compact_common.hpp"

namespace vantrel::plugins::vcs_p4 {

using vcs_compact::collapse_inline_whitespace;
using vcs_compact::push_compact_raw_line;
using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;

// The printed records alone, trimmed; the input unchanged when nothing is left.
std::string process_parser(const VcsParser& parser, std::string_view text);
std::string display(const VcsRecord& record);

std::optional<std::pair<std::string_view, std::string_view>> split_first_token(std::string_view line);
std::optional<std::string> parse_p4_depot_spec(std::string_view line);
std::optional<std::string> parse_p4_change_number(std::string_view line);
// (path, action) of a "path - action" line.
std::optional<std::pair<std::string, std::string>> parse_p4_action_path_line(std::string_view line);
std::optional<std::string> compact_p4_files_summary(std::string_view line, std::string_view verb);
std::string compact_info_timestamp(std::string_view value);
std::optional<std::string> compact_size_metadata_value(std::string_view key, std::string_view value);
// Whether the text begins with `lower`, ASCII letters of the text compared without case.
bool lower_starts_with(std::string_view text, std::string_view lower);
// The text without every `c` at either end.
std::string_view strip_char_both_ends(std::string_view text, char c);

// ---- the parsers the Perforce compactors run through process_parser

// p4 labels: "Label <name> <date> [time] [word] <description>" rows.
class P4LabelsParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// p4 unshelve: the change number once, the depot paths, "<n> restored".
class P4UnshelveParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// p4 where: "depot: ", "client: " and "local: " lines for each mapping.
class P4WhereParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// p4 info: identity, root, working directory, server and version lines, then the rest.
class P4InfoParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// p4 dirs: the directories, one per line.
class P4DirsParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// p4 resolve: "<strategy>: <path>" and "skip: <path>" rows, shortened summaries.
class P4ResolveParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

// p4 revert: "R <path>" rows and "<n> reverted".
class P4RevertParser final : public VcsParser {
 public:
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

}  // namespace vantrel::plugins::vcs_p4
