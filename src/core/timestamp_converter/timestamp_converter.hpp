#pragma once

// Shortens the front of log lines: a leading "[<date-time>]" becomes "[T+{}ms]", the distance
// from the run's base time, and a leading "[Pipeline]" becomes "$PL".

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/time/time.h"
#include "core/utils/cow_str.hpp"

namespace vantrel {

class TimestampConverter {
 public:
  // The first date-time converted since the last clear; read by the owner after a run.
  std::optional<absl::Time> base;

  void clear() noexcept { base.reset(); }

  // The line (without its line break) with its prefixes shortened. An unchanged line comes back
  // as it was given, so a borrowed line stays borrowed and costs no copy.
  CowStr convert_line(CowStr line);

  // The replacement prefixes joined by one space, and the rest of the line; nothing when the
  // line has no prefix to shorten.
  std::optional<std::pair<std::string, std::string>> extract_prefixes_and_rest(std::string_view line);
};

// An RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction (digits past the ninth are
// dropped) and "Z" or a "+HH:MM" / "-HH:MM" offset. Nothing when the text is anything else.
std::optional<absl::Time> parse_rfc3339(std::string_view text);

// RFC 3339 in UTC for the metadata's base time: seconds, then a fraction only when there is
// one (3, 6 or 9 digits, the fewest that hold it), then "+00:00".
std::string format_base_timestamp(absl::Time t);

}  // namespace vantrel
