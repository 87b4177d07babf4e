#include "plugins/infra_tools_common.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/observability/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel::plugins::infra_tools_common {

namespace {

// keep_error_signal does not react to "failed" or "rollback"; only these three bring a line back.
constexpr std::array<std::string_view, 3> kSignalWords = {"error", "fatal", "panic"};
constexpr std::array<std::string_view, 5> kErrorWords = {"error", "fatal", "panic", "failed", "rollback"};

}  // namespace

void push_anchor(std::vector<std::string>& lines, std::string_view text) {
  for_each_line(text, [&](std::string_view line) {
    const std::string_view trimmed = unicode::trim(line);
    if (trimmed.empty()) return false;
    lines.emplace_back(trimmed);
    return true;
  });
}

bool is_error_line(std::string_view line) { return contains_any_ascii_ci(line, kErrorWords); }

std::string compact_spaces(std::string_view text) {
  // Same result as replacing every match of "[ \t]{2,}" by one space, without a regex run per
  // line: tool-output plugins call this on most lines they keep.
  const std::string_view t = unicode::trim(text);
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c != ' ' && c != '\t') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
    if (j - i >= 2) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
    i = j;
  }
  return out;
}

std::string keep_error_signal(std::string_view input, std::string compacted) {
  if (!contains_any_ascii_ci(input, kSignalWords)) return compacted;
  if (contains_any_ascii_ci(compacted, kSignalWords)) return compacted;
  for_each_line(input, [&](std::string_view line) {
    if (!contains_any_ascii_ci(line, kSignalWords)) return false;
    compacted.push_back('\n');
    compacted.append(unicode::trim(line));
    return true;
  });
  return compacted;
}

std::string fallback_if_anchor_only(std::vector<std::string> lines, std::string_view input) {
  if (lines.size() < 2) return std::string(input);
  std::size_t total = lines.size() - 1;
  for (const auto& l : lines) total += l.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::string decompress_with_dict(std::string_view text, const Dictionary& dictionary, std::size_t max_size) {
  VT_SPAN("decompress_with_dict");
  if (text.empty() || std::memchr(text.data(), '$', text.size()) == nullptr) return std::string(text);
  // A value may hold its own reference and grow many times over; the whole result has one
  // allowance, as the decompression pipeline's own resolution has.
  constexpr std::size_t kFloor = std::size_t{64} << 20;
  constexpr std::size_t kFactor = 100;
  const std::size_t limit = max_size != 0                                                 ? max_size
                            : text.size() > (SIZE_MAX - kFloor) / kFactor ? SIZE_MAX
                                                                          : std::max(kFloor, text.size() * kFactor);
  const Regex& token_re = VT_REGEX(R"((\$[A-Z]*\d+))");
  return token_re.replace_all_with(text, [&](const Captures& caps, std::string& out) {
    const std::string_view reference = caps.str();
    const Match& m = caps.whole();
    // Letters, digits or "_" right after the digits: not a reference but part of other text.
    if (reference_run_end(text, m.start) != m.end) {
      out += reference;
      return;
    }
    const std::optional<std::string> value = dictionary.resolve_one_level(reference);
    // What follows the match is copied at least, so it counts against the allowance now.
    const std::size_t committed = out.size() + (text.size() - m.end);
    if (!value || committed >= limit) {
      out += reference;
      return;
    }
    const std::size_t room = limit - committed;
    std::string resolved = std::memchr(value->data(), '$', value->size()) != nullptr
                               ? dictionary.resolve_recursive(*value, room)
                               : *value;
    if (resolved.size() > room) {
      out += reference;
      return;
    }
    out += resolved;
  });
}

}  // namespace vantrel::plugins::infra_tools_common
