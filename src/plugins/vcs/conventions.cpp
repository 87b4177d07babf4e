// Byte sizes in human units and date-times in one short form, for compact-mode texts.
//
// The rewrites work line by line: "\s" in the patterns would otherwise let a match run from
// the end of one line into the next ("2024-01-15" closing a line, "10:30" opening the next)
// and swallow the line break. The patterns' "\b" is checked again against the Unicode word
// characters, which the regular-expression layer's ASCII boundary does not see.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/utils/regex.hpp"
#include "plugins/vcs/text_compact.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

const Regex& SIZE_BYTES_PHRASE_RE() {
  return VT_REGEX(R"((?i)\b(?P<num>\d{1,3}(?:,\d{3})+|\d+)\s*(?:bytes?|b)\b)");
}

const Regex& SIZE_KEY_VALUE_RE() {
  return VT_REGEX(
      R"((?i)\b(?P<key>(?:file(?:\s|-)?size|filesize|size|content(?:\s|-)?length|payload(?:\s|-)?size|blob(?:\s|-)?size))\b(?P<sep>\s*[:=]\s*)(?P<num>\d{1,3}(?:,\d{3})+|\d+)\b)");
}

const Regex& SIZE_JSON_KEY_VALUE_RE() {
  return VT_REGEX(
      R"re((?i)"(?P<key>(?:file(?:\s|-)?size|filesize|size|content(?:\s|-)?length|payload(?:\s|-)?size|blob(?:\s|-)?size))"(?P<sep>\s*:\s*)(?P<num>\d{1,3}(?:,\d{3})+|\d+)\b)re");
}

const Regex& COMPACTABLE_DATE_TIME_RE() {
  return VT_REGEX(R"((?P<y>\d{4})[-/](?P<m>\d{2})[-/](?P<d>\d{2})[T\s]+(?P<h>\d{2}):(?P<mi>\d{2})(?::\d{2})?)");
}

// Calls rewrite(line, out) for every line of `text` (line feeds copied as they stand).
template <typename F>
std::string per_line(std::string_view text, F&& rewrite) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    rewrite(text.substr(pos, end - pos), out);
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

// Every match of `re` in `line` whose `\b` ends hold in the Unicode sense (`check_start`: the
// match opens on one, `check_end`: it closes on one) replaced by what `f` appends; a match
// that fails the check is passed over and the search goes on from its next character.
template <typename F>
void replace_bounded(const Regex& re, std::string_view line, bool check_start, F&& f, std::string& out) {
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from <= line.size()) {
    const auto caps = re.captures(line, from);
    if (!caps) break;
    const Match& m = caps->whole();
    const bool ok = (!check_start || !unicode::is_word_char_before(line, m.start)) &&
                    !unicode::is_word_char_at(line, m.end);
    if (!ok) {
      from = unicode::ceil_char_boundary(line, m.start + 1);
      if (from == m.start) break;
      continue;
    }
    out.append(line.substr(copied, m.start - copied));
    f(*caps, out);
    copied = m.end;
    from = m.end > m.start ? m.end : m.end + 1;
  }
  out.append(line.substr(copied));
}

std::string rewrite_sizes(std::string_view text, const Regex& re, bool check_start,
                          void (*write)(const Captures&, std::string&)) {
  return per_line(text, [&](std::string_view line, std::string& out) { replace_bounded(re, line, check_start, write, out); });
}

void write_phrase(const Captures& caps, std::string& out) {
  if (const auto human = compact_human_size_text(*caps.name("num"))) {
    out += *human;
  } else {
    out += caps.str();
  }
}

// The human value when it is not longer than the digits as written.
std::string key_value(std::string_view num) {
  if (const auto human = compact_human_size_text(num); human && human->size() <= num.size()) return *human;
  return std::string(num);
}

void write_key_value(const Captures& caps, std::string& out) {
  out += *caps.name("key");
  out += *caps.name("sep");
  out += key_value(*caps.name("num"));
}

void write_json_key_value(const Captures& caps, std::string& out) {
  out += '"';
  out += *caps.name("key");
  out += '"';
  out += *caps.name("sep");
  out += key_value(*caps.name("num"));
}

}  // namespace

std::optional<std::string> compact_human_size_text(std::string_view number_text) {
  std::string digits;
  digits.reserve(number_text.size());
  for (const char c : number_text) {
    if (c != ',') digits += c;
  }
  std::string_view d = digits;
  if (d.empty() || d == "+" || d == "-") return std::nullopt;
  if (d.starts_with('+')) d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value <= 1023) return fmt::format("{}B", value);
  constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  std::size_t unit = 0;
  double q = static_cast<double>(value) / 1024.0;
  while (q >= 1024.0 && unit + 1 < sizeof kUnits) {
    q /= 1024.0;
    ++unit;
  }
  if (q - std::floor(q) < 0.05) return fmt::format("{:.0f}{}", std::floor(q), kUnits[unit]);
  return fmt::format("{:.1f}{}", q, kUnits[unit]);
}

std::string compact_size_mentions_for_text(std::string_view text) {
  std::string out = rewrite_sizes(text, SIZE_BYTES_PHRASE_RE(), true, write_phrase);
  out = rewrite_sizes(out, SIZE_KEY_VALUE_RE(), true, write_key_value);
  return rewrite_sizes(out, SIZE_JSON_KEY_VALUE_RE(), false, write_json_key_value);
}

std::string normalize_compact_vcs_conventions(std::string_view text) {
  if (text.empty()) return std::string();
  return per_line(text, [](std::string_view line, std::string& out) {
    out += COMPACTABLE_DATE_TIME_RE().replace_all(line, "${y}${m}${d} ${h}:${mi}");
  });
}

std::string normalize_compact_blame_conventions(std::string_view text) {
  if (text.empty()) return std::string();
  return per_line(text, [](std::string_view line, std::string& out) {
    const auto caps = line.starts_with("^ ") ? std::nullopt : COMPACTABLE_DATE_TIME_RE().captures(line);
    if (!caps) {
      out += line;
      return;
    }
    const Match& m = caps->whole();
    out += line.substr(0, m.start);
    caps->expand("${y}${m}${d} ${h}:${mi}", out);
    out += line.substr(m.end);
  });
}

}  // namespace vantrel::plugins::vcs_plugin
