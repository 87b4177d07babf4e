#include "plugins/infra_tools_common.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/observability/observability.hpp"
#include "core/utils/lines.hpp"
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

namespace {

// Whether the text after a "$" reads as "[A-Z]*\d+" to its end (\d: any Unicode decimal digit),
// the form of the references this helper resolves.
bool is_reference_body(std::string_view body) noexcept {
  std::size_t i = 0;
  while (i < body.size() && body[i] >= 'A' && body[i] <= 'Z') ++i;
  if (i == body.size()) return false;
  while (i < body.size()) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x80) {
      if (c < '0' || c > '9') return false;
      ++i;
    } else if (!unicode::is_decimal_digit(unicode::decode_utf8(body, i))) {
      return false;
    }
  }
  return true;
}

// The references of one text that resolve, and the size of the result.
struct Plan {
  struct Sub {
    std::size_t dollar;
    std::size_t end;
    std::string_view value;
  };
  std::vector<Sub> subs;
  std::size_t size = 0;  // the result's size
  bool grows = false;    // some value is longer than its reference
  bool shrinks = false;  // some value is shorter than its reference
};

// One scan, one memchr per "$".
Plan plan_resolution(std::string_view text, const Dictionary& dictionary, std::size_t max_size) {
  // The allowance of one resolution, as the dictionary's own.
  constexpr std::size_t kFloor = std::size_t{64} << 20;
  constexpr std::size_t kFactor = 100;
  const std::size_t limit = max_size != 0 ? max_size
                            : text.size() > (SIZE_MAX - kFloor) / kFactor
                                ? SIZE_MAX
                                : std::max(kFloor, text.size() * kFactor);
  Plan plan;
  plan.size = text.size();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '$', text.size() - pos);
    if (hit == nullptr) break;
    const std::size_t dollar = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    // The reference is the whole run of letters, digits and "_" after the "$", as the
    // dictionary reads it: "$P12a" is other text, not "$P12" followed by "a".
    const std::size_t end = reference_run_end(text, dollar);
    pos = std::max(end, dollar + 1);
    if (!is_reference_body(text.substr(dollar + 1, end - dollar - 1))) continue;
    const std::string* stored = dictionary.find_value(text.substr(dollar, end - dollar));
    if (stored == nullptr) continue;
    const std::string_view value = *stored;
    // A value holding references may hold its own and grow many times over; expanding it here
    // would let each plugin's pass grow the last one's result again.
    if (std::memchr(value.data(), '$', value.size()) != nullptr) continue;
    plan.size = plan.size - (end - dollar) + value.size();
    // All or nothing, so that the next pass does not go on where this one stopped.
    if (plan.size > limit) return Plan{};
    if (value.size() > end - dollar) plan.grows = true;
    if (value.size() < end - dollar) plan.shrinks = true;
    plan.subs.push_back({dollar, end, value});
  }
  return plan;
}

std::string build_copy(std::string_view text, const Plan& plan) {
  std::string out;
  out.reserve(plan.size);
  std::size_t copied = 0;
  for (const Plan::Sub& sub : plan.subs) {
    out.append(text, copied, sub.dollar - copied);
    out.append(sub.value);
    copied = sub.end;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

// Rewrites the text in its own buffer when every value is at least as long as its reference
// (filled from the back) or none is longer (filled from the front); a joined document usually
// has the room reserved already, which spares a second buffer of the whole text.
bool build_in_place(std::string& text, const Plan& plan) {
  if (plan.grows && plan.shrinks) return false;
  const std::size_t n = text.size();
  if (!plan.shrinks) {
    text.resize(plan.size);
    char* p = text.data();
    std::size_t w = plan.size;
    std::size_t r = n;
    for (auto it = plan.subs.rbegin(); it != plan.subs.rend(); ++it) {
      const std::size_t tail = r - it->end;
      w -= tail;
      std::memmove(p + w, p + it->end, tail);
      w -= it->value.size();
      std::memcpy(p + w, it->value.data(), it->value.size());
      r = it->dollar;
    }
    return true;
  }
  char* p = text.data();
  std::size_t w = plan.subs.front().dollar;
  for (std::size_t k = 0; k < plan.subs.size(); ++k) {
    const Plan::Sub& sub = plan.subs[k];
    std::memmove(p + w, sub.value.data(), sub.value.size());
    w += sub.value.size();
    const std::size_t stop = k + 1 < plan.subs.size() ? plan.subs[k + 1].dollar : n;
    std::memmove(p + w, p + sub.end, stop - sub.end);
    w += stop - sub.end;
  }
  text.resize(plan.size);
  return true;
}

}  // namespace

std::string decompress_with_dict(std::string_view text, const Dictionary& dictionary, std::size_t max_size) {
  VT_SPAN("decompress_with_dict");
  const Plan plan = plan_resolution(text, dictionary, max_size);
  if (plan.subs.empty()) return std::string(text);
  return build_copy(text, plan);
}

std::string decompress_with_dict_owned(std::string text, const Dictionary& dictionary, std::size_t max_size) {
  VT_SPAN("decompress_with_dict");
  const Plan plan = plan_resolution(text, dictionary, max_size);
  if (plan.subs.empty() || build_in_place(text, plan)) return text;
  return build_copy(text, plan);
}

}  // namespace vantrel::plugins::infra_tools_common
