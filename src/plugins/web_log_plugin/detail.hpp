#pragma once

// Pieces shared by the files of the web-log plugin and its tests; not part of its public face.

#include <optional>
#include <string_view>

#include "core/utils/regex.hpp"

namespace vantrel::plugins::web_log {

// The eight line patterns, compiled once per process.
const Regex& combined_pattern();
const Regex& common_pattern();
const Regex& nginx_error_pattern();
const Regex& uvicorn_pattern();
const Regex& envoy_pattern();
const Regex& alb_pattern();
const Regex& stream_export_pattern();
const Regex& table_row_pattern();

// The groups of a combined or common access line. The common form leaves referer and ua empty.
struct AccessLineFields {
  std::string_view ip, ident, user, time, method, path, proto, status, bytes, referer, ua;
  std::optional<std::string_view> tail;
};

// The combined (`combined` true) or common access pattern matched against the whole text. A
// pure-ASCII text is read by hand, with exactly the pattern's outcome, since the regular
// expression with its eleven groups would dominate the cost of a large log; any other text goes
// to the pattern itself, whose \s and \d are Unicode-wide.
std::optional<AccessLineFields> match_access_line(std::string_view text, bool combined);

// The groups of an nginx error line, by the same two roads.
struct ErrorLineFields {
  std::string_view time, level, pid, msg;
};
std::optional<ErrorLineFields> match_error_line(std::string_view text);

bool is_ascii(std::string_view text) noexcept;

}  // namespace vantrel::plugins::web_log
