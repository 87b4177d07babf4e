/*
 * Binds the shared vcs_compact framework to CVS, using the BzrCvsFossil print style, the DotWord
 * path rules and the Plain driver end. It adds two line readers, one for status rows and one for
 * quoted paths in messages; both return nullopt rather than a partial result when a line does not
 * fit.
 */
#include "plugins/vcs_cvs_plugin/parser.hpp"

#include "core/observability/observability.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel::plugins::vcs_cvs {

std::string process_parser(const VcsParser& parser, std::string_view text) {
  const obs::Span span("process_parser");
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::BzrCvsFossil, vcs_compact::DriverEnd::Plain);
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

std::optional<std::pair<char, std::string>> parse_single_char_status_path(std::string_view line, std::string_view codes) {
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(line, width);
  // A line with no white space is taken whole as the token, so a lone "U" passes the code check
  // and is rejected only when its path comes out empty.
  const std::string_view token = ws == std::string_view::npos ? line : line.substr(0, ws);
  if (token.size() != 1 || codes.find(token[0]) == std::string_view::npos) return std::nullopt;
  // substr(1) is enough because the token is exactly one byte; "M  src/a.c" with codes "UPM" gives
  // ('M', "src/a.c").
  const std::string_view path = unicode::trim_start(line.substr(1));
  if (path.empty()) return std::nullopt;
  return std::make_pair(token[0], std::string(path));
}

std::optional<std::string> parse_cvs_quoted_path(std::string_view line) {
  // Each pair looks only at the first occurrence of its opening byte; for "checking in `a.c'" the
  // backtick pair yields a.c.
  static constexpr std::pair<char, char> kPairs[] = {{'`', '\''}, {'\'', '\''}, {'"', '"'}};
  for (const auto& [open, close] : kPairs) {
    const std::size_t at = line.find(open);
    if (at == std::string_view::npos) continue;
    const std::string_view after = line.substr(at + 1);
    const std::size_t end = after.find(close);
    if (end == std::string_view::npos) continue;
    const std::string_view inner = unicode::trim(after.substr(0, end));
    // An empty or non-path inner text moves on to the next pair rather than failing the whole
    // line.
    if (!inner.empty() && looks_like_vcs_path(inner)) return std::string(inner);
  }
  return std::nullopt;
}

}  // namespace vantrel::plugins::vcs_cvs
