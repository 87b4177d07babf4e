/*
 * Binds the Fossil module's own line readers to the shared vcs_compact parsers. The generic log
 * and status parsers get one fixed reader set, and the diff parser gets its own rules keyed to the
 * "fossil diff" and "fossil gdiff" echoed commands. Each result is a VcsDocument, or nothing when
 * the shared parser declines.
 */
#include "plugins/vcs/fossil/fossil_output_parser.hpp"

#include <array>

#include "core/tracing/observability.hpp"
#include "plugins/vcs/common/vcs_compact_lines.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_fossil {

namespace {
// One reader set shared by both generic parsers, so log and status text read paths and status
// lines the same way; the fourth reader is left null.
constexpr vcs_compact::GenericReaders kReaders{&looks_like_vcs_path, &parse_simple_status_path,
                                               &parse_status_word_and_path, nullptr, &to_doc_if_any};
}  // namespace

std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text,
                                                      const std::vector<std::string_view>& prefixes) {
  return vcs_compact::parse_generic_log_for_tool(text, prefixes, kReaders);
}

std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                         const std::vector<std::string_view>& prefixes) {
  return vcs_compact::parse_generic_status_for_tool(text, prefixes, kReaders);
}

std::optional<VcsDocument> FossilDiffParser::parse(std::string_view text) const {
  // Both spellings are accepted as the echoed command of a diff.
  static constexpr std::array<std::string_view, 2> kCommands = {"fossil diff", "fossil gdiff"};
  static constexpr vcs_compact::DiffRules kRules{
      kCommands, false, vcs_compact::IndexHeader::DiffUrl, nullptr, &looks_like_vcs_path, &to_doc_if_any};
  return vcs_compact::parse_diff_lines(text, kRules);
}

}  // namespace vantrel::plugins::vcs_fossil
