/*
 * Applies configured rule sections to text. Each section's pattern strings are compiled once.
 * detect claims a slice when a section's start or keep pattern matches it. compress walks the
 * lines between each section's start and end matches, filters them, tallies aggregates and keeps
 * lines, and render_output joins the kept lines and the totals. Decompression returns the text
 * unchanged.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "plugins/static_rule_plugin/static_rule_plugin.hpp"

namespace vantrel::plugins {

namespace {

constexpr float kStartConfidence = 0.75f;
constexpr float kKeepConfidence = 0.45f;

// An absent pattern and one that fails to compile both become nullopt, so a bad pattern silently
// acts as no pattern.
std::optional<Regex> compile_optional(const std::optional<std::string>& pattern) {
  if (!pattern) return std::nullopt;
  auto compiled = Regex::compile(*pattern);
  if (!compiled) return std::nullopt;
  return std::move(compiled).value();
}

// Patterns that fail to compile are left out. A keep list made only of bad patterns is therefore
// empty, and compress then keeps every line.
std::vector<Regex> compile_list(const std::vector<std::string>& patterns) {
  std::vector<Regex> out;
  out.reserve(patterns.size());
  for (const std::string& p : patterns) {
    auto compiled = Regex::compile(p);
    if (compiled) out.push_back(std::move(compiled).value());
  }
  return out;
}

bool any_matches(const std::vector<Regex>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const Regex& re) { return re.is_match(text); });
}

// A signed decimal integer: an optional "+" or "-", one or more ASCII digits, nothing else,
// within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  // from_chars accepts a leading '-' but not a '+', so the '+' is stripped here; "+-5" is refused
  // rather than read as -5, and out-of-range or trailing text also give nullopt.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Sums saturate at the ends of the 64-bit range instead of wrapping around.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Overflow needs both operands to share a sign, so b's sign shows which end was passed:
  // INT64_MAX + 1 stays INT64_MAX.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Totals are keyed by name, so aggregates that share a name add into one total. Non-Sum kinds
// count lines, or every line when there is no pattern. Sum adds capture group 1 read as a signed
// integer; a line with no match, no group or a non-integer group adds nothing, and creates no
// entry.
void apply_aggregates(const CompiledSection& section, std::string_view line, AggregateTotals& totals) {
  for (const CompiledAggregate& agg : section.aggregates) {
    if (agg.kind != AggregateKind::Sum) {
      if (!agg.pattern || agg.pattern->is_match(line)) {
        std::int64_t& total = totals[agg.name];
        total = saturating_add(total, 1);
      }
      continue;
    }
    if (!agg.pattern) continue;
    const auto caps = agg.pattern->captures(line);
    if (!caps) continue;
    const auto group = caps->get(1);
    if (!group) continue;
    const auto value = parse_signed(*group);
    if (!value) continue;
    std::int64_t& total = totals[agg.name];
    total = saturating_add(total, *value);
  }
}

// An empty from is skipped because find would match it forever. pos moves past the inserted text,
// so a replacement that contains from is not scanned again.
void replace_every(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::vector<CompiledSection> StaticRulePlugin::compile_sections(const std::vector<RuleSection>& sections) {
  std::vector<CompiledSection> out;
  out.reserve(sections.size());
  for (const RuleSection& s : sections) {
    CompiledSection c;
    c.name = s.name;
    c.keep = compile_list(s.keep);
    c.drop = compile_list(s.drop);
    for (const AggregateRule& a : s.aggregates) {
      c.aggregates.push_back(CompiledAggregate{a.name, compile_optional(a.pattern), a.kind});
    }
    c.start = compile_optional(s.start);
    c.end = compile_optional(s.end);
    c.filter = compile_optional(s.filter);
    out.push_back(std::move(c));
  }
  return out;
}

// Sections are tried in order on the whole slice, each checking start before keep, so an earlier
// section's keep match wins over a later section's start.
Detection StaticRulePlugin::detect(const Slice& slice) const {
  if (sections_.empty()) return {false, 0.0f};
  const std::string_view text = slice.view();
  for (const CompiledSection& s : sections_) {
    if (s.start && s.start->is_match(text)) return {true, kStartConfidence};
    if (any_matches(s.keep, text)) return {true, kKeepConfidence};
  }
  return {false, kStartConfidence};
}

float StaticRulePlugin::highest_confidence() const {
  // Without rules detect claims nothing: the plain-text plugin's claim is enough to pass it over.
  if (sections_.empty()) return 0.0f;
  return std::max(kStartConfidence, kKeepConfidence);
}

CompressResult StaticRulePlugin::compress(const Slice& slice, const CompressContext&) const {
  VT_SPAN("static_rule_compress");
  const std::string_view text = slice.view();
  std::vector<std::string> kept;
  AggregateTotals totals;
  // Each section scans the whole text on its own, so kept lines are grouped by section, and a line
  // inside two sections is kept twice.
  for (const CompiledSection& section : sections_) {
    bool inside = false;
    for (const Line& l : Lines(text)) {
      const std::string_view line = l.text;
      // Start and end lines are never kept. A start match while already inside counts as content,
      // and a section with no end runs to the end of the text.
      if (!inside) {
        if (section.start && section.start->is_match(line)) inside = true;
        continue;
      }
      if (section.end && section.end->is_match(line)) {
        inside = false;
        continue;
      }
      // Aggregates are tallied before drop is checked, so dropped lines still count.
      if (section.filter && !section.filter->is_match(line)) continue;
      apply_aggregates(section, line, totals);
      if (any_matches(section.drop, line)) continue;
      if (section.keep.empty() || any_matches(section.keep, line)) {
        kept.push_back(fmt::format("[{}] {}", section.name, line));
      }
    }
  }

  CompressResult result;
  // When nothing was kept or tallied, the slice goes back unchanged and plugin stays unset.
  if (kept.empty() && totals.empty()) {
    result.tokens.push_back(Token::make_text(CowStr(std::string(text))));
    return result;
  }
  result.tokens.push_back(Token::make_text(CowStr(render_output(kept, totals))));
  result.plugin = std::string(kName);
  return result;
}

std::string StaticRulePlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string StaticRulePlugin::render_output(const std::vector<std::string>& kept,
                                            const AggregateTotals& totals) const {
  std::string body;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) body.push_back('\n');
    body += kept[i];
  }
  if (output_template_) {
    std::string out = *output_template_;
    replace_every(out, "{body}", body);
    for (const auto& [name, total] : totals) replace_every(out, "{" + name + "}", std::to_string(total));
    return out;
  }
  // Without a template, the "name=total" pairs are sorted as strings and joined by spaces: totals
  // errors 3 and bytes 120 with body "[db] x" give "$SR|bytes=120 errors=3\n[db] x".
  std::vector<std::string> pairs;
  pairs.reserve(totals.size());
  for (const auto& [name, total] : totals) pairs.push_back(fmt::format("{}={}", name, total));
  std::sort(pairs.begin(), pairs.end());
  std::string summary;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) summary.push_back(' ');
    summary += pairs[i];
  }
  if (body.empty()) return "$SR|" + summary;
  return "$SR|" + summary + "\n" + body;
}

}  // namespace vantrel::plugins
