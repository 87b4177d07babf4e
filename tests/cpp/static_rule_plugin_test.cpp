/*
 * Tests two kinds of static rule plugin. A default-constructed plugin claims nothing and hands
 * text back unchanged. A plugin built from compiled RuleSections detects text through a section's
 * start pattern or keep terms, cuts regions between start and end lines, and filters, keeps or
 * drops lines in them. Kept lines are written with a "[name] " prefix, and Sum and Count totals go
 * into a "$SR|" header or into a template. run performs one compression with fresh engines and
 * plugin_of compiles sections, so every case is independent of the others.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "plugins/static_rule_plugin/static_rule_plugin.hpp"

using namespace vantrel;
using vantrel::plugins::AggregateKind;
using vantrel::plugins::AggregateRule;
using vantrel::plugins::RuleSection;
using vantrel::plugins::StaticRulePlugin;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = CowStr(text);
  return s;
}

// A new arena, dictionary engine and dedup table are made on each call, so no state carries from
// one case to the next; every compression must yield exactly one token and no metadata.
CompressResult run(const StaticRulePlugin& plugin, const std::string& text) {
  Arena arena;
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000, 1000}};
  CompressResult r = plugin.compress(slice_of(text), {engine, dedup, arena});
  EXPECT_EQ(r.tokens.size(), 1u);
  EXPECT_FALSE(r.metadata.has_value());
  return r;
}

std::string text_of(const CompressResult& r) {
  return r.tokens.empty() ? "<none>" : r.tokens[0].text.to_string();
}

// tpl, when given, replaces the "$SR|" header form; its {name} placeholders take totals and {body}
// takes the kept lines, as TemplateAndUnchanged shows.
StaticRulePlugin plugin_of(std::vector<RuleSection> sections, std::optional<std::string> tpl = std::nullopt) {
  return StaticRulePlugin(StaticRulePlugin::compile_sections(sections), std::move(tpl));
}

// Two timed test lines and a debug line sit between BEGIN and END, and one more test line follows
// END, so the cases can tell lines inside a region from lines outside it.
const std::string kBuild =
    "BEGIN tests\n"
    "test a ... ok 12ms\n"
    "test b ... FAILED 30ms\n"
    "debug: cache warm\n"
    "END tests\n"
    "test c ... ok 99ms\n";

}  // namespace

// A plugin with no rules never claims, leaves the plugin name unset and returns input unchanged
// from compress, decompress and normalize, even for text shaped like its own "$SR|" output.
TEST(StaticRulePlugin, RegisteredPluginClaimsNothing) {
  StaticRulePlugin p;
  EXPECT_EQ(p.name(), "static_rule");
  EXPECT_EQ(p.priority(), 95);
  for (const std::string& text : {std::string(""), kBuild, std::string("$SR|x=1")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(p.detect(slice_of(text)).claims);
    const CompressResult r = run(p, text);
    EXPECT_EQ(text_of(r), text);
    EXPECT_FALSE(r.plugin.has_value());
  }
  EXPECT_EQ(p.decompress("$SR|a=1\n[t] x", Dictionary{}), "$SR|a=1\n[t] x");
  EXPECT_EQ(p.normalize("x  y"), "x  y");
  // Claiming nothing, it is passed over beside any claim at all.
  EXPECT_EQ(p.highest_confidence(), 0.0f);
}

// A matching start pattern gives 0.75 and a keep term alone gives 0.45; with by_keep listed first,
// its 0.45 wins although by_start would also match.
TEST(StaticRulePlugin, Detect) {
  const RuleSection by_start{"t", "^BEGIN", std::nullopt, std::nullopt, {}, {}, {}};
  const RuleSection by_keep{"k", "^NEVER$", std::nullopt, std::nullopt, {"FAILED"}, {}, {}};
  struct Case {
    std::vector<RuleSection> sections;
    std::string text;
    bool matched;
    float confidence;
  };
  const Case cases[] = {
      {{by_start}, kBuild, true, 0.75f},
      {{by_keep}, kBuild, true, 0.45f},
      {{by_keep, by_start}, kBuild, true, 0.45f},  // sections are asked in order
      {{by_start, by_keep}, "nothing here", false, 0.75f},
      // A start that does not compile is absent; only the keep list can still claim.
      {{{"bad", "(", std::nullopt, std::nullopt, {"ok"}, {}, {}}}, kBuild, true, 0.45f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const StaticRulePlugin plugin = plugin_of(c.sections);
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    EXPECT_FLOAT_EQ(confidence, c.confidence);
    // The dispatcher passes the plugin over beside a claim above this bound.
    if (matched) {
      EXPECT_LE(confidence, plugin.highest_confidence());
    }
  }
}

// Each case keeps lines under a "$SR|" header that has no totals. In "open", the start FAILED
// matches the test b line, so the following three lines make up the region; in "drop wins", keep
// "test" admits a and b, but drop "FAILED" removes b.
TEST(StaticRulePlugin, RegionsFilterKeepDrop) {
  struct Case {
    std::string name;
    RuleSection section;
    std::string out;
  };
  const Case cases[] = {
      // The start and end lines are neither kept nor aggregated; lines after the end are outside.
      {"region",
       {"t", "^BEGIN", "^END", std::nullopt, {}, {}, {}},
       "$SR|\n[t] test a ... ok 12ms\n[t] test b ... FAILED 30ms\n[t] debug: cache warm"},
      // Never closed: the region runs to the end of the slice.
      {"open",
       {"t", "FAILED", std::nullopt, std::nullopt, {}, {}, {}},
       "$SR|\n[t] debug: cache warm\n[t] END tests\n[t] test c ... ok 99ms"},
      {"filter",
       {"t", "^BEGIN", "^END", "^test", {}, {}, {}},
       "$SR|\n[t] test a ... ok 12ms\n[t] test b ... FAILED 30ms"},
      {"keep",
       {"t", "^BEGIN", "^END", std::nullopt, {"FAILED", "warm"}, {}, {}},
       "$SR|\n[t] test b ... FAILED 30ms\n[t] debug: cache warm"},
      {"drop wins",
       {"t", "^BEGIN", "^END", std::nullopt, {"test"}, {"FAILED", "("}, {}},
       "$SR|\n[t] test a ... ok 12ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CompressResult r = run(plugin_of({c.section}), kBuild);
    EXPECT_EQ(text_of(r), c.out);
    // The plugin name is set whenever the output differs from the input.
    EXPECT_EQ(r.plugin, std::optional<std::string>("static_rule"));
  }
}

// Keep "NOTHING" keeps no line, so only the header remains; region lines are test a, test b and
// debug, giving lines=3, tests=2 and ms=12+30; the Sum without a capture group and the Sum without
// a pattern produce no total.
TEST(StaticRulePlugin, Aggregates) {
  const RuleSection timing{"t",
                           "^BEGIN",
                           "^END",
                           std::nullopt,
                           {"NOTHING"},
                           {},
                           {{"ms", R"((\d+)ms$)", AggregateKind::Sum},
                            {"tests", R"(^test)", AggregateKind::Count},
                            {"lines", std::nullopt, AggregateKind::Count},
                            {"nogroup", R"(\d+ms)", AggregateKind::Sum},
                            {"nopattern", std::nullopt, AggregateKind::Sum}}};
  // 12 + 30 = 42; sums that never add create no total.
  EXPECT_EQ(text_of(run(plugin_of({timing}), kBuild)), "$SR|lines=3 ms=42 tests=2");

  // Byte order puts capitals first.
  const RuleSection two{"s",
                        "^BEGIN",
                        std::nullopt,
                        std::nullopt,
                        {"NOTHING"},
                        {},
                        {{"a", "^test a", AggregateKind::Count}, {"B", "^test", AggregateKind::Count}}};
  // With no end pattern, the region runs from after BEGIN to the end of the text: five lines,
  // three of which start with "test".
  EXPECT_EQ(text_of(run(plugin_of({two}), kBuild)), "$SR|B=3 a=1");

  // Same name in two sections adds into one total; signs and overflow.
  const std::string numbers = "go\nv=+5\nv=-7\nv=12abc\nv=99999999999999999999\nv=+-1\n";
  // The "go" start line is not aggregated; only +5 and -7 add, giving -2, while "12abc", the value
  // past the 64-bit range and "+-1" add nothing.
  const RuleSection sum{
      "n", "^go", std::nullopt, std::nullopt, {"NOTHING"}, {}, {{"v", R"(v=(.*))", AggregateKind::Sum}}};
  // Both identical sections add into the same "v", so the total is 2 × -2 = -4.
  EXPECT_EQ(text_of(run(plugin_of({sum, sum}), numbers)), "$SR|v=-4");

  // A total stops at the end of the 64-bit range instead of wrapping.
  const std::string big = "go\nv=9223372036854775807\nv=1\nv=1\n";
  // INT64_MAX plus 1 plus 1 saturates at INT64_MAX.
  EXPECT_EQ(text_of(run(plugin_of({sum}), big)), "$SR|v=9223372036854775807");
}

TEST(StaticRulePlugin, TemplateAndUnchanged) {
  const RuleSection s{
      "t", "^BEGIN", "^END", std::nullopt, {"FAILED"}, {}, {{"n", std::nullopt, AggregateKind::Count}}};
  // {n} and {body} are filled and no "$SR|" header appears; the unknown {missing} stays as
  // written; n is 3, the lines between BEGIN and END.
  EXPECT_EQ(text_of(run(plugin_of({s}, "{n} lines:\n{body}\n({n}) {missing}"), kBuild)),
            "3 lines:\n[t] test b ... FAILED 30ms\n(3) {missing}");

  // Nothing kept and no totals: the slice comes back unchanged, without a plugin name.
  const RuleSection none{"t", "^BEGIN", "^END", std::nullopt, {"NOTHING"}, {}, {}};
  // Nothing kept and no aggregates: the plugin name must stay unset as well.
  const CompressResult r = run(plugin_of({none}), kBuild);
  EXPECT_EQ(text_of(r), kBuild);
  EXPECT_FALSE(r.plugin.has_value());
}
