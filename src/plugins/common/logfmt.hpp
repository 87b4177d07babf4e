#pragma once

// Lines of logfmt, the "key=value key=\"quoted value\"" form that Go's slog and logrus text
// handlers, go-kit and many services write ("time=... level=info msg=\"started\" port=8080").
// Its records hold "=" and may name paths, pods or services in their values, so configuration
// and container detectors must tell them from their own lines.

#include <cstddef>
#include <string_view>

namespace vantrel::plugins::logfmt {

// Whether the line is a logfmt record: nothing but two or more "key=value" pairs split by
// blanks, a key being a letter or "_" followed by letters, digits, "_", ".", "-" or "/", a value
// being empty, a double-quoted string (backslash escapes) or a run without blanks, quotes and
// "=", and one key being a logger's own: time, ts, t, level, lvl, msg, message, caller, severity.
bool is_record(std::string_view line) noexcept;

// Whether at least two of the first `max_lines` non-blank lines are logfmt records and make up
// at least half of them: a log, not a settings file with one such line.
bool is_log(std::string_view text, std::size_t max_lines = 40) noexcept;

}  // namespace vantrel::plugins::logfmt
