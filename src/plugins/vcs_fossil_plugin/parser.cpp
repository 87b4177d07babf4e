/*
 * Binds the shared vcs_compact framework to Fossil, with the same print style, DotWord path rules
 * and Plain driver end as the CVS module. It collects the module's readers in one table for the
 * generic log and status parsers, and configures the shared diff reader for fossil diff and gdiff.
 */
#include "plugins/vcs_fossil_plugin/parser.hpp"

#include <array>

#include "core/observability/observability.hpp"
#include "utils/unicode.hpp"
#include "plugins/common/vcs_compact_lines.hpp"

namespace vantrel::plugins::vcs_fossil {

std::string process_parser(const VcsParser& parser, std::string_view text) {
  const obs::Span span("process_parser");
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::BzrCvsFossil,
                                 vcs_compact::DriverEnd::Plain);
}

std::string display(const VcsRecord& record) {
  return vcs_compact::print_record(vcs_compact::PrintStyle::BzrCvsFossil, record);
}

std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records, std::uint8_t kind) {
  const obs::Span span("to_doc_if_any");
  return vcs_compact::to_doc_if_any(std::move(records), kind);
}

bool looks_like_vcs_path(std::string_view token) {
  const obs::Span span("looks_like_vcs_path");
  return vcs_compact::looks_like_vcs_path(vcs_compact::PathRules::DotWord, token);
}

std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line) {
  const obs::Span span("parse_simple_status_path");
  // The false flag is passed to parse_code_token_status unchanged, and its meaning is set there.
  return vcs_compact::parse_code_token_status(line, false);
}

// The shared reader is wrapped under this module's name so that its address, with a span around
// the call, can fill a slot in kReaders.
std::optional<std::pair<char, std::string>> parse_status_word_and_path(std::string_view line) {
  const obs::Span span("parse_status_word_and_path");
  return vcs_compact::parse_status_word_and_path(line);
}

namespace {
// The generic log and status parsers reach Fossil's path check, both status-line readers and
// document building only through this table, so changing a wrapper above changes both parsers; the
// fourth slot is left null.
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
  // Both command names feed the same rules, so gdiff output goes through the same diff reading as
  // diff output.
  static constexpr std::array<std::string_view, 2> kCommands = {"fossil diff", "fossil gdiff"};
  // Built once as static constexpr data. parse_diff_lines reads the false flag, the DiffUrl index
  // header and the null hook, while path checks and document building come from this module.
  static constexpr vcs_compact::DiffRules kRules{
      kCommands, false, vcs_compact::IndexHeader::DiffUrl, nullptr, &looks_like_vcs_path, &to_doc_if_any};
  return vcs_compact::parse_diff_lines(text, kRules);
}

}  // namespace vantrel::plugins::vcs_fossil
