#pragma once

// The Fossil compaction module's face of the version-control parser framework and the line
// helpers its parsers share.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/vcs/common/vcs_compact_lines.hpp"

namespace vantrel::plugins::vcs_fossil {

using vcs_compact::VcsDocument;
using vcs_compact::VcsParser;
using vcs_compact::VcsRecord;

// The printed records alone, trimmed; the input unchanged when nothing is left.
using ParserFace = vcs_compact::ParserFace<vcs_compact::PrintStyle::BzrCvsFossil, vcs_compact::DriverEnd::Plain>;
inline constexpr auto& process_parser = ParserFace::process_parser;
inline constexpr auto& display = ParserFace::display;
inline constexpr auto& to_doc_if_any = ParserFace::to_doc_if_any;
inline constexpr auto& looks_like_vcs_path = ParserFace::looks_like_vcs_path;
inline constexpr auto& collapse_inline_whitespace = ParserFace::collapse_inline_whitespace;
// The generic parsers, with this module's own line readers.
std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text,
                                                      const std::vector<std::string_view>& prefixes);
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                         const std::vector<std::string_view>& prefixes);
// One or two status letters of "ACDIMR?!~", white space, a path.
inline constexpr auto& parse_simple_status_path = ParserFace::parse_simple_status_path;
// "modified:", "added:", "removed:", "deleted:" or "renamed:" (any ASCII case) and a path.
inline constexpr auto& parse_status_word_and_path = ParserFace::parse_status_word_and_path;

struct FossilTimelineParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override {
    return parse_generic_log_for_tool(text, {"fossil timeline"});
  }
};
struct FossilUndoParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override {
    return parse_generic_log_for_tool(text, {"fossil undo"});
  }
};
struct FossilStashParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override {
    return parse_generic_log_for_tool(text, {"fossil stash"});
  }
};
struct FossilMergeParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override {
    return parse_generic_log_for_tool(text, {"fossil merge"});
  }
};
struct FossilSyncParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override {
    return parse_generic_log_for_tool(text, {"fossil sync"});
  }
};
struct FossilChangesParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override {
    return parse_generic_status_for_tool(text, {"fossil changes"});
  }
};

// `fossil diff` and `fossil gdiff`: "Index:" headers as "DIFF://path", hunks, changed and context
// lines.
struct FossilDiffParser final : VcsParser {
  std::optional<VcsDocument> parse(std::string_view text) const override;
};

}  // namespace vantrel::plugins::vcs_fossil
