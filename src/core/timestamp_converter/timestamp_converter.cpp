#include <algorithm>
#include <cstring>

#include "core/timestamp_converter/timestamp_converter.hpp"
#include "fmt/format.h"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr std::size_t kMinTimestampLineBytes = 20;
// The closing "]" may stand at byte index 29 at most: a bracket content of up to 28 bytes.
constexpr std::size_t kMaxBracketContentBytes = 28;
constexpr std::string_view kPipelineTag = "[Pipeline]";

bool digits_at(std::string_view s, std::size_t at, std::size_t count) noexcept {
  if (at + count > s.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!unicode::is_ascii_digit(s[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<absl::Time> parse_rfc3339(std::string_view s) {
  // absl::ParseTime alone is lenient (leading blanks, one-digit fields), so the exact shape is
  // checked here and abseil is left with the ranges (month 13, February 30, hour 24, ...).
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";  // d: an ASCII digit
  if (s.size() < kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char want = kShape[i];
    const bool ok =
        want == 'd' ? unicode::is_ascii_digit(s[i]) : (want == 'T' ? (s[i] == 'T' || s[i] == 't') : s[i] == want);
    if (!ok) return std::nullopt;
  }
  std::string canonical(s.substr(0, kShape.size()));
  std::size_t i = kShape.size();
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    while (j < s.size() && unicode::is_ascii_digit(s[j])) ++j;
    if (j == i + 1) return std::nullopt;
    // Times are kept to the nanosecond; further digits are cut, not rounded.
    canonical.append(s.substr(i, std::min<std::size_t>(j - i, 10)));
    i = j;
  }
  const std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") {
    canonical += 'Z';
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2) &&
             zone[3] == ':' && digits_at(zone, 4, 2)) {
    canonical.append(zone);
  } else {
    return std::nullopt;
  }
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, canonical, &t, &err)) return std::nullopt;
  return t;
}

std::string format_base_timestamp(absl::Time t) {
  const absl::TimeZone utc = absl::UTCTimeZone();
  std::string out = absl::FormatTime("%E4Y-%m-%dT%H:%M:%S", t, utc);
  const absl::Time whole = absl::FromUnixSeconds(absl::ToUnixSeconds(t));  // rounds toward the past
  const std::int64_t nanos = absl::ToInt64Nanoseconds(t - whole);
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += "+00:00";
  return out;
}

namespace {

// The rest is returned as a view into the line so that convert_line copies it only once.
std::optional<std::pair<std::string, std::string_view>> extract(std::optional<absl::Time>& base,
                                                                std::string_view line) {
  if (line.empty()) return std::nullopt;
  std::string prefixes;
  std::string_view rest = line;

  if (line.size() >= kMinTimestampLineBytes && line[0] == '[') {
    // Only the first 30 bytes can hold an acceptable "]", so the search never reads further.
    const std::size_t window = std::min(line.size(), kMaxBracketContentBytes + 2);
    const void* hit = std::memchr(line.data() + 1, ']', window - 1);
    if (hit) {
      const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
      const std::string_view content = line.substr(1, close - 1);
      const bool looks_like_time = content.find('T') != std::string_view::npos &&
                                   content.find_first_of(":-") != std::string_view::npos;
      if (looks_like_time) {
        std::string candidate(content);
        // A date-time without a zone is read as UTC; one with a numeric offset then fails.
        if (candidate.back() != 'Z') candidate += 'Z';
        if (const auto parsed = parse_rfc3339(candidate)) {
          if (!base) base = *parsed;
          const std::int64_t offset_ms = absl::ToInt64Milliseconds(*parsed - *base);  // toward zero
          prefixes = fmt::format("[T+{}ms]", offset_ms);
          rest = unicode::trim_start(line.substr(close + 1));
        }
      }
    }
  }

  if (rest.size() >= kPipelineTag.size() && rest.substr(0, kPipelineTag.size()) == kPipelineTag) {
    if (!prefixes.empty()) prefixes += ' ';
    prefixes += "$PL";
    rest = unicode::trim_start(rest.substr(kPipelineTag.size()));
  }

  if (prefixes.empty()) return std::nullopt;
  return std::make_pair(std::move(prefixes), rest);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> TimestampConverter::extract_prefixes_and_rest(
    std::string_view line) {
  auto parts = extract(base, line);
  if (!parts) return std::nullopt;
  return std::make_pair(std::move(parts->first), std::string(parts->second));
}

CowStr TimestampConverter::convert_line(CowStr line) {
  auto parts = extract(base, line.view());
  if (!parts) return line;
  std::string out = std::move(parts->first);
  if (!parts->second.empty()) {
    out += ' ';
    out += parts->second;
  }
  return CowStr::owned(std::move(out));
}

}  // namespace vantrel
