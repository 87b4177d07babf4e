/*
 * Thin wrappers that bind the shared vcs_compact framework to Bazaar's choices: the BzrCvsFossil
 * print style, the DotWord path rules and the BzrClean driver end. Every wrapper except display
 * opens an observability span, named after itself, that lasts for the call.
 */
#include "plugins/vcs_bzr_plugin/parser.hpp"

#include "core/observability/observability.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel::plugins::vcs_bzr {

std::string process_parser(const VcsParser& parser, std::string_view text) {
  const obs::Span span("process_parser");
  // BzrClean is where this module parts from the CVS and Fossil modules, which pass
  // DriverEnd::Plain with the same print style.
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::BzrCvsFossil, vcs_compact::DriverEnd::BzrClean);
}

std::string display(const VcsRecord& record) { return vcs_compact::print_record(vcs_compact::PrintStyle::BzrCvsFossil, record); }

std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records, std::uint8_t kind) {
  const obs::Span span("to_doc_if_any");
  return vcs_compact::to_doc_if_any(std::move(records), kind);
}

bool looks_like_vcs_path(std::string_view token) {
  const obs::Span span("looks_like_vcs_path");
  return vcs_compact::looks_like_vcs_path(vcs_compact::PathRules::DotWord, token);
}

std::string collapse_inline_whitespace(std::string_view line) {
  const obs::Span span("collapse_inline_whitespace");
  return vcs_compact::collapse_inline_whitespace(line);
}

}  // namespace vantrel::plugins::vcs_bzr
