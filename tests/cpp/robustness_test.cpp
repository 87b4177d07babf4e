// Regressions from fuzzing: inputs that made the module run away or crash.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "registry/registry.hpp"
#include "core/plugin_interface/plugin.hpp"
#include "core/document/serialize.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/run_metrics/metrics.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/timestamp_converter/timestamp_converter.hpp"
#include "core/utils/ansi.hpp"

namespace vantrel {
namespace {

constexpr std::size_t kRestoreFloor = std::size_t{64} << 20;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A macro holding seven references to itself grows 7^10 times in ten passes. Each way a document
// can ask for it again (another reference, a fuzzy line, the whole-text pass) used to start
// afresh, so a few hundred bytes of document asked for gigabytes. Restoring now stops growing
// the text at one allowance for the whole document and leaves the remaining references literal.
TEST(RehydrationBudget, SelfReferentialMacroStaysWithinOneAllowance) {
  Dictionary dict;
  dict.macros["$M1"] = "$M1$M1$M1$M1$M1$M1$M1 x";
  struct Case {
    const char* name;
    std::vector<Token> tokens;
  };
  std::vector<Case> cases;
  cases.push_back({"one reference", {Token::make_dict_ref("$M1")}});
  {
    std::vector<Token> many;
    for (int i = 0; i < 200; ++i) many.push_back(Token::make_dict_ref("$M1"));
    cases.push_back({"many references", std::move(many)});
  }
  cases.push_back({"references inside text", {Token::make_text(CowStr(repeat("$M1 ", 200)))}});
  cases.push_back(
      {"fuzzy lines", {Token::make_text(CowStr(repeat("y // [FUZZY_DUP] base=$M1, patch=0:z\n", 50)))}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RehydrationPipeline pipeline(dict, PluginList{}, true);
    CompressionOutput doc;
    doc.tokens = c.tokens;
    doc.dictionary = dict;
    auto text = pipeline.rehydrate(doc);
    ASSERT_TRUE(text);
    EXPECT_GT(text->size(), std::size_t{1000});           // still resolved as far as it goes
    EXPECT_LE(text->size(), kRestoreFloor + (1u << 20));  // but not past the allowance
  }
}

// A legitimate expansion far beyond 100 times a reference is kept whole while it fits.
TEST(RehydrationBudget, OrdinaryExpansionIsComplete) {
  Dictionary dict;
  dict.macros["$M1"] = std::string(10000, 'a') + " $M2";
  dict.macros["$M2"] = "end";
  const RehydrationPipeline pipeline(dict, PluginList{}, true);
  CompressionOutput doc;
  for (int i = 0; i < 100; ++i) doc.tokens.push_back(Token::make_dict_ref("$M1"));
  doc.dictionary = dict;
  auto text = pipeline.rehydrate(doc);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, repeat(std::string(10000, 'a') + " end", 100));
}

TEST(DictionaryLimit, ExplicitMaximumStopsExpansion) {
  Dictionary dict;
  dict.macros["$M1"] = "$M1$M1";
  const std::string capped = dict.resolve_recursive("$M1", 100);
  EXPECT_LE(capped.size(), std::size_t{100});
  EXPECT_NE(capped.find("$M1"), std::string::npos);  // what did not fit stays a reference
  dict.macros["$M2"] = "error $M2$M2";               // kept in reading mode: it names an error
  EXPECT_LE(dict.resolve_for_ai("$M2", 100).size(), std::size_t{100});
  // Without a maximum the default policy applies: ten doublings of three bytes.
  EXPECT_EQ(dict.resolve_recursive("$M1").size(), std::size_t{3} << 10);
}

// Text that literally holds "$M1" in a line repeated often enough becomes a macro that refers to
// itself; decompress of what compress returned then ran out of memory.
TEST(RehydrationBudget, CompressedLogWithLiteralReferencesRestores) {
  const std::string input =
      repeat("ERROR connection reset by peer $M1 $M1 $M1 $M1 $M1 $M1 $M1 while reading /var/x\n", 200);
  CompressionPipeline pipeline(PipelineConfig{}, get_plugins(),
                               MetricsCollector(MetricsConfig{100, true, true, true, true}));
  auto out = pipeline.compress_str(input);
  ASSERT_TRUE(out);
  auto doc = from_str(serialize(*out));
  ASSERT_TRUE(doc);
  const RehydrationPipeline restore(doc->dictionary, get_plugins(), true);
  auto text = restore.rehydrate(*doc);
  ASSERT_TRUE(text);
  EXPECT_LE(text->size(), kRestoreFloor + (1u << 20));
}

// A plugin whose output holds an empty text token hands it to its follow-ups as an empty slice
// copied into the arena. That slice had no storage at all, and memchr over its null pointer
// (the escape stripper of the infrastructure tools) is undefined even for no bytes; the
// sanitizer build (make test-asan) stops on it.
TEST(EmptySlices, EveryPluginTakesAnEmptyArenaSlice) {
  Arena arena;
  const std::string_view empty = arena_copy(arena, "");
  EXPECT_TRUE(empty.empty());
  EXPECT_NE(empty.data(), nullptr);
  EXPECT_EQ(strip_ansi(std::string_view{}), "");
  EXPECT_FALSE(contains_ansi(std::string_view{}));

  for (const auto& plugin : get_plugins()) {
    SCOPED_TRACE(std::string(plugin->name()));
    auto manager = DictionaryManager::create();
    const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
    DedupEngine dedup(DedupLimits{3, 1000000, 200000});
    TimestampConverter converter;
    Slice slice;
    slice.text = CowStr::borrowed(empty);
    (void)plugin->detect(slice);
    const CompressResult result = plugin->compress(slice, {engine, dedup, arena, &converter});
    std::string joined;
    for (const Token& t : result.tokens) joined += t.text.view();
    EXPECT_EQ(joined, "");
  }
}

}  // namespace
}  // namespace vantrel
