#pragma once

// The Bazaar compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs/common/vcs_compact_lines.hpp"

namespace vantrel::plugins::vcs_bzr {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;

// The printed records alone, trimmed; the input unchanged without a document, and the
// anchor line with "ST:[CLEAN]" when every record prints blank.
using ParserFace = vcs_compact::ParserFace<vcs_compact::PrintStyle::BzrCvsFossil, vcs_compact::DriverEnd::BzrClean>;
inline constexpr auto& process_parser = ParserFace::process_parser;
inline constexpr auto& display = ParserFace::display;
inline constexpr auto& to_doc_if_any = ParserFace::to_doc_if_any;
inline constexpr auto& looks_like_vcs_path = ParserFace::looks_like_vcs_path;
inline constexpr auto& collapse_inline_whitespace = ParserFace::collapse_inline_whitespace;

// The first word after `prefix` (case-sensitive) as an unsigned decimal number: "Pulled 3
// revisions." with "Pulled " gives 3.
std::optional<std::uint64_t> parse_bzr_revision_count_line(std::string_view line, std::string_view prefix);
// The same reading after "Total ".
std::optional<std::uint64_t> parse_bzr_total_revisions_line(std::string_view line);

// `bzr diff`: file headers as "DIFF://path", hunks, changed and context lines as they stand.
struct BzrDiffParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `bzr pull`: a "pull N/M revs" summary first, then the other lines.
struct BzrPullParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `bzr push`: a "push <target>" or "push: no remote" summary first.
struct BzrPushParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `bzr merge`: the merge source, "applied" and the touched paths.
struct BzrMergeParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `bzr resolve`: the paths listed under "Resolved conflicts in:" as "ST:resolved <path>".
struct BzrResolveParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};
// `bzr branch`: a "branch <target>" summary first and "N revs".
struct BzrBranchParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

}  // namespace vantrel::plugins::vcs_bzr
