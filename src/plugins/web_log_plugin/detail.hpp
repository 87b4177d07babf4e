#pragma once

// Pieces shared by the files of the web-log plugin and its tests; not part of its public face.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Whether the text holds any of the bytes `a` to `d` (a byte may repeat), sixteen bytes to a
// step: find_first_of would search its set once for every byte of a line, and detection asks it
// of every line it reads.
bool holds_any_of(std::string_view text, char a, char b, char c, char d) noexcept;

// The times of the access records: where the date of a time ends (its first ':') and where its
// zone starts (its last ' '); the time of day `clock` on the date and in the zone of `previous`,
// appended to `out`; and whether that time is `time`, told without writing it.
bool split_time(std::string_view time, std::size_t& date_end, std::size_t& zone_start) noexcept;
bool rebuild_time(std::string_view previous, std::string_view clock, std::string& out);
bool rebuilds_time(std::string_view previous, std::string_view clock, std::string_view time) noexcept;

// A line cut into the values that change from request to request and the text between them
// (one more piece than values): the pieces and the values one after the other are the line.
struct FieldCut {
  std::vector<std::string_view> pieces;
  std::vector<std::string_view> values;
};

// The most values a cut line may have.
constexpr std::size_t kCutValues = 64;

// An access line of a layout read strictly (nginx key=value, HAProxy HTTP or TCP, Squid native,
// Caddy JSON), cut for the per-line form; `error_answer` where the request was answered with a
// 4xx or 5xx status (or, for HAProxy TCP and Squid, the session failed).
struct AccessLayoutLine {
  FieldCut cut;
  bool error_answer = false;
  // The values stand between single spaces (HAProxy, Squid): a record that names all of them is
  // the line itself with a tag before it and a "|" for each space.
  bool spaced_values = false;
};

// The line as one of those layouts reads it; nothing for a line with a "|", a "$" or a line end,
// which a record could not give back.
std::optional<AccessLayoutLine> read_access_layout_line(std::string_view line);

}  // namespace vantrel::plugins::web_log
