/*
 * Binds the shared vcs_compact readers to darcs. One table of this tool's line readers serves both
 * the generic log parser and the generic status parser. DarcsDiffParser runs the shared diff
 * parser with the "darcs diff" command and darcs hunk records.
 */
#include "plugins/vcs/darcs/darcs_output_parser.hpp"

#include <array>

#include "core/tracing/observability.hpp"
#include "plugins/vcs/common/vcs_compact_lines.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_darcs {

// Gives the shared hunk reader a name in this namespace; both tables below hold its address.
std::optional<VcsRecord> parse_darcs_hunk_record(std::string_view line) {
  return vcs_compact::parse_darcs_hunk_record(line);
}

namespace {
// Field order follows GenericReaders, and one table serves both generic parsers.
constexpr vcs_compact::GenericReaders kReaders{&looks_like_vcs_path, &parse_simple_status_path,
                                               &parse_status_word_and_path, &parse_darcs_hunk_record,
                                               &to_doc_if_any};
}  // namespace

std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text,
                                                      const std::vector<std::string_view>& prefixes) {
  return vcs_compact::parse_generic_log_for_tool(text, prefixes, kReaders);
}

std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                         const std::vector<std::string_view>& prefixes) {
  return vcs_compact::parse_generic_status_for_tool(text, prefixes, kReaders);
}

std::optional<VcsDocument> DarcsDiffParser::parse(std::string_view text) const {
  static constexpr std::array<std::string_view, 1> kCommands = {"darcs diff"};
  static constexpr vcs_compact::DiffRules kRules{kCommands,
                                                 false,
                                                 vcs_compact::IndexHeader::DiffFiles,
                                                 &parse_darcs_hunk_record,
                                                 &looks_like_vcs_path,
                                                 &to_doc_if_any};
  return vcs_compact::parse_diff_lines(text, kRules);
}

}  // namespace vantrel::plugins::vcs_darcs
