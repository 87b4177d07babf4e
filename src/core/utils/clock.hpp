#pragma once

// Times of log records written against the record before: a record on the same date and in the
// same zone as the one before it needs only its clock ("08:00:01" of "May 14 08:00:01",
// "00:20:54.248424" of "Sun Dec 13 00:20:54.248424 2026"), and a record at the same time none.
// For times whose clock is the first run of digits, ':' and '.' around their first ':'; a date
// joined to its clock by ':' (the common log format's) needs a rule of its own.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::clock {

// The clock of a time: the run of digits, ':' and '.' from two bytes before its first ':'.
// Empty when the time has none.
inline std::string_view clock_of(std::string_view time) noexcept {
  const std::size_t colon = time.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  std::size_t end = colon;
  while (end < time.size() && ((time[end] >= '0' && time[end] <= '9') || time[end] == ':' || time[end] == '.')) {
    ++end;
  }
  return time.substr(colon - 2, end - colon + 2);
}

// Whether a written field is a clock alone (a whole time holds a letter, a '/' or a space).
inline bool is_clock(std::string_view field) noexcept {
  return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) {
           return (c >= '0' && c <= '9') || c == ':' || c == '.';
         });
}

// The time `clock` on the date and in the zone of `previous`.
inline bool rebuild(std::string_view previous, std::string_view clock, std::string& out) {
  const std::string_view old_clock = clock_of(previous);
  if (old_clock.empty()) return false;
  const std::size_t at = static_cast<std::size_t>(old_clock.data() - previous.data());
  out.assign(previous.substr(0, at));
  out += clock;
  out += previous.substr(at + old_clock.size());
  return true;
}

// What a record writes for `time` after a record of time `previous` (empty before the first):
// nothing for the same time, the clock for the same date and zone, else the whole time. Nothing
// at all when the time cannot be told from a clock, so no record can carry it.
inline std::optional<std::string_view> field(std::string_view time, std::string_view previous) {
  if (time.empty() || is_clock(time)) return std::nullopt;
  if (time == previous) return std::string_view();
  const std::string_view clock = clock_of(time);
  if (!previous.empty() && !clock.empty()) {
    std::string back;
    if (rebuild(previous, clock, back) && back == time) return clock;
  }
  return time;
}

// The time a record's field stands for after a record of time `previous`; nothing when it
// leans on a time there is none of.
inline std::optional<std::string> read(std::string_view written, std::string_view previous) {
  if (written.empty()) {
    if (previous.empty()) return std::nullopt;
    return std::string(previous);
  }
  if (!is_clock(written)) return std::string(written);
  std::string out;
  if (!rebuild(previous, written, out)) return std::nullopt;
  return out;
}

}  // namespace vantrel::clock
