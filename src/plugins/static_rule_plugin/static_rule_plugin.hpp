#pragma once

// A data-driven plugin: rule sections whose patterns open and close regions of lines, filter,
// keep or drop the lines inside, and count or sum what they see. The result is the kept lines
// tagged with their section and a "$SR|" summary of the totals, or an output template filled
// with both. The registered plugin has no sections and claims nothing. Lossy: decompression
// returns its text as it stands.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

// Byte 1 means sum; every other value counts.
enum class AggregateKind : std::uint8_t { Count = 0, Sum = 1 };

// One aggregate as written by its author.
struct AggregateRule {
  std::string name;
  std::optional<std::string> pattern;
  AggregateKind kind = AggregateKind::Count;
};

// One rule section as written by its author; every text but `name` is a regular expression.
struct RuleSection {
  std::string name;
  std::string start;
  std::optional<std::string> end;
  std::optional<std::string> filter;
  std::vector<std::string> keep;
  std::vector<std::string> drop;
  std::vector<AggregateRule> aggregates;
};

struct CompiledAggregate {
  std::string name;
  std::optional<Regex> pattern;
  AggregateKind kind = AggregateKind::Count;
};

struct CompiledSection {
  std::string name;
  std::vector<Regex> keep;
  std::vector<Regex> drop;
  std::vector<CompiledAggregate> aggregates;
  std::optional<Regex> start;
  std::optional<Regex> end;
  std::optional<Regex> filter;
};

// Totals of one compress call by aggregate name; aggregates of the same name add into one.
using AggregateTotals = std::map<std::string, std::int64_t>;

class StaticRulePlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "static_rule";
  static constexpr std::uint8_t kPriority = 95;

  // The registered plugin: no sections, no template.
  StaticRulePlugin() = default;
  StaticRulePlugin(std::vector<CompiledSection> sections, std::optional<std::string> output_template)
      : output_template_(std::move(output_template)), sections_(std::move(sections)) {}

  // Compiles each pattern with default settings. A pattern that does not compile is left out
  // silently: start, end, filter or an aggregate's pattern become absent (a section without a
  // start never opens a region), a keep or drop entry drops out of its list.
  static std::vector<CompiledSection> compile_sections(const std::vector<RuleSection>& sections);

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // A section's start anywhere in the slice claims with 0.75, else one of its keep patterns
  // with 0.45; sections are asked in order.
  Detection detect(const Slice& slice) const override;
  float highest_confidence() const override;
  // Without anything kept or totalled, the slice comes back unchanged and without a plugin name.
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The output template with "{body}" and "{<total name>}" filled in, or, without a template,
  // "$SR|" and the sorted "name=total" pairs, followed by the kept lines when there are any.
  std::string render_output(const std::vector<std::string>& kept, const AggregateTotals& totals) const;

 private:
  std::optional<std::string> output_template_;
  std::vector<CompiledSection> sections_;
};

}  // namespace vantrel::plugins
