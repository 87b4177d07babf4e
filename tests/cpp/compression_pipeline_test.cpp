#include <absl/strings/match.h>
#include <absl/strings/str_split.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/line_templates/line_templates.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/utils/worker_pool.hpp"
#include "fork_capture.hpp"

using namespace vantrel;

namespace {

// A plugin that claims every slice with the given confidence and rewrites it with `rewrite`.
class ScriptedPlugin : public Plugin {
 public:
  using Rewrite = std::function<std::string(std::string_view)>;
  ScriptedPlugin(std::string name, float confidence, Rewrite rewrite)
      : name_(std::move(name)), confidence_(confidence), rewrite_(std::move(rewrite)) {}

  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return 100; }
  Detection detect(const Slice&) const override { return {true, confidence_}; }
  CompressResult compress(const Slice& slice, const CompressContext&) const override {
    if (throws) throw std::runtime_error("scripted failure");
    CompressResult r;
    r.tokens.push_back(Token::make_text(CowStr(rewrite_(slice.view()))));
    r.plugin = name_;
    return r;
  }
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }

  bool throws = false;

 private:
  std::string name_;
  float confidence_;
  Rewrite rewrite_;
};

std::unique_ptr<Plugin> identity() {
  return std::make_unique<ScriptedPlugin>("identity", 0.9f,
                                          [](std::string_view s) { return std::string(s); });
}

MetricsCollector collector() { return MetricsCollector(MetricsConfig{}); }

CompressionOutput run(std::string_view text, PluginList plugins, PipelineConfig config = {}) {
  CompressionPipeline pipeline(config, std::move(plugins), collector());
  auto out = pipeline.compress_str(text);
  EXPECT_TRUE(out.ok());
  return std::move(out).value();
}

PluginList one(std::unique_ptr<Plugin> p) {
  PluginList list;
  list.push_back(std::move(p));
  return list;
}

// The tokens joined with their references resolved, as decompression would see them.
std::string joined(const CompressionOutput& out) {
  RehydrationPipeline p(out.dictionary, PluginList{}, true);
  // Lines folded by their shape are written out again, as the restore does before it reads
  // the references that their blocks hold as text.
  if (out.dictionary.custom.contains(std::string(line_templates::kTable))) return p.rehydrate_with(out, false).value();
  return p.rehydrate_tokens_with(out.tokens, false).value();
}

// Paragraphs of lines that all pass the dispatcher's keyword filter (":"), at least 2048 bytes.
std::string paragraph_text(int paragraphs, int lines, std::string_view separator = "\n\n") {
  std::string text;
  for (int p = 0; p < paragraphs; ++p) {
    if (p > 0) text += separator;
    for (int l = 0; l < lines; ++l) {
      if (l > 0) text += "\n";
      text += "section " + std::to_string(p) + ": line " + std::to_string(l) + " of the report";
    }
  }
  return text;
}

}  // namespace

TEST(CompressionPipeline, MergesOnlyRunsOfTextTokens) {
  auto text = [](const char* s) { return Token::make_text(CowStr(s)); };
  struct Case {
    const char* name;
    std::vector<Token> in;
    std::vector<Token> want;
  };
  std::vector<Case> cases = {
      {"empty", {}, {}},
      {"single", {text("a")}, {text("a")}},
      {"run", {text("ab"), text("c"), text("")}, {text("abc")}},
      {"broken by a reference",
       {text("a"), text("b"), Token::make_dict_ref("$M1"), text("c")},
       {text("ab"), Token::make_dict_ref("$M1"), text("c")}},
      {"broken by a marker",
       {text("a"), Token::make_marker(MarkerKind::LogLine, "m"), text("b"), text("c")},
       {text("a"), Token::make_marker(MarkerKind::LogLine, "m"), text("bc")}},
      {"no runs",
       {Token::make_dict_ref("$M1"), text("a"), Token::make_dict_ref("$P1"), text("b")},
       {Token::make_dict_ref("$M1"), text("a"), Token::make_dict_ref("$P1"), text("b")}},
      {"several runs, list compacted",
       {text("a"), text("b"), Token::make_dict_ref("$M1"), Token::make_marker(MarkerKind::LogLine, "m"),
        text("c"), text("d"), text("e"), Token::make_dict_ref("$P1"), text("f"), text("g")},
       {text("ab"), Token::make_dict_ref("$M1"), Token::make_marker(MarkerKind::LogLine, "m"), text("cde"),
        Token::make_dict_ref("$P1"), text("fg")}},
      {"run starting with borrowed text",
       {Token::make_dict_ref("$M1"), Token::make_text(CowStr::borrowed("borrowed ")), text("owned")},
       {Token::make_dict_ref("$M1"), text("borrowed owned")}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompressionPipeline::merge_adjacent_tokens_static(std::move(c.in)), c.want);
  }
}

// Output placed in the arena and borrowed by the token, as the path rewriter does.
class ArenaPlugin : public Plugin {
 public:
  std::string_view name() const override { return "arena"; }
  std::uint8_t priority() const override { return 100; }
  Detection detect(const Slice&) const override { return {true, 0.9f}; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override {
    CompressResult r;
    // The line without its last word: a form that costs less than the line, so it stands.
    const std::string_view line = slice.view();
    r.tokens.push_back(
        Token::make_text(CowStr::borrowed(arena_copy(context.arena, line.substr(0, line.rfind(' '))))));
    r.plugin = "arena";
    return r;
  }
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }
};

// The road gives the arena's blocks back while it runs; text that plugins left there must be
// the road's own by then. Megabytes of distinct lines pass several releases, on the sequential
// road (one road for everything) and on the parallel one (a road per chunk).
TEST(CompressionPipeline, ArenaTextSurvivesTheRoadReleasingTheArena) {
  std::string text;
  std::string want;
  for (int i = 0; text.size() < (std::size_t{5} << 20); ++i) {
    const std::string line = "entry " + std::to_string(i) + ": value " + std::to_string(i * 7919) + " done";
    text += line + "\n";
    want += line.substr(0, line.rfind(' ')) + "\n";
  }
  for (const std::uint64_t threshold : {std::uint64_t{1} << 40, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(threshold);
    PipelineConfig config;
    config.parallel_threshold_bytes = threshold;
    config.slicing_mode = kSlicingPerLine;
    PluginList plugins;
    plugins.push_back(std::make_unique<ArenaPlugin>());
    const CompressionOutput out = run(text, std::move(plugins), config);
    EXPECT_EQ(joined(out), want);
  }
}

TEST(CompressionPipeline, TokenSizesAndEstimates) {
  EXPECT_EQ(token_size(Token::make_text("abcdefg")), 7u);
  EXPECT_EQ(token_estimate(Token::make_text("abcdefg")), 1u);
  EXPECT_EQ(token_estimate(Token::make_text("abc")), 0u);
  EXPECT_EQ(token_size(Token::make_dict_ref("$M12")), 4u);
  EXPECT_EQ(token_estimate(Token::make_dict_ref("$M12")), 1u);
  EXPECT_EQ(token_size(Token::make_marker(MarkerKind::StackFrame, "at x")), 8u);
  EXPECT_EQ(token_estimate(Token::make_marker(MarkerKind::StackFrame, "at x")), 2u);
}

TEST(CompressionPipeline, ErrorTexts) {
  EXPECT_EQ(to_string(PipelineError{PipelineErrorKind::Io, "disk full"}), "E_PIPELINE_IO:disk full");
  EXPECT_EQ(to_string(PipelineError{PipelineErrorKind::Dict, "x"}), "E_PIPELINE_DICTIONARY:x");
  EXPECT_EQ(to_string(PipelineError{PipelineErrorKind::Stream, "E_STREAM_BINARY_DETECTED"}),
            "E_PIPELINE_STREAM:E_STREAM_BINARY_DETECTED");
}

TEST(CompressionPipeline, CollectsDispatchResultsPerPlugin) {
  auto result = [](std::optional<std::string> plugin, std::optional<ParseOutcome> parse) {
    CompressResult r;
    r.plugin = std::move(plugin);
    r.parse = parse;
    return r;
  };
  DispatchMetricsDelta delta;
  const SummedDuration ms(std::chrono::milliseconds(1));
  CompressionPipeline::collect_dispatch_metrics_delta(
      delta, result("json", ParseOutcome{ParseTier::Full, ParseReason::PluginMatch}), ms, 1);
  CompressionPipeline::collect_dispatch_metrics_delta(delta, result(std::nullopt, std::nullopt), ms, 2);
  CompressionPipeline::collect_dispatch_metrics_delta(
      delta, result("json", ParseOutcome{ParseTier::Degraded, ParseReason::PluginFailed}), ms, 3);
  CompressionPipeline::collect_dispatch_metrics_delta(
      delta, result(std::nullopt, ParseOutcome{ParseTier::Passthrough, ParseReason::PluginFailed}), ms, 4);

  EXPECT_EQ(delta.detect_stats.at("json").calls, 2u);
  EXPECT_FALSE(delta.detect_stats.contains("dispatcher_passthrough"));
  EXPECT_EQ(delta.compress_stats.at("json").calls, 2u);
  EXPECT_EQ(delta.compress_stats.at("dispatcher_passthrough").calls, 2u);
  EXPECT_EQ(delta.compress_stats.at("json").total, SummedDuration(std::chrono::milliseconds(2)));
  EXPECT_EQ(delta.fallbacks.at("json"), 1u);
  EXPECT_EQ(delta.fallbacks.at("dispatcher_passthrough"), 1u);
  ASSERT_EQ(delta.events.size(), 2u);
  EXPECT_EQ(delta.events[0].plugin, std::optional<std::string>("json"));
  EXPECT_EQ(delta.events[0].error_kind, "dispatcher_degraded");
  EXPECT_EQ(delta.events[0].message, "parse_tier=degraded, parse_reason=plugin_failed");
  EXPECT_EQ(delta.events[0].slice_id, std::optional<std::uint64_t>(3));
  EXPECT_EQ(delta.events[1].plugin, std::nullopt);
  EXPECT_EQ(delta.events[1].message, "parse_tier=passthrough, parse_reason=plugin_failed");
}

// Runs of one plugin, switches between plugins, plain results and enough names that both tables
// grow while a plugin's stats are held between slices; a delta copied half-way goes on alone.
TEST(CompressionPipeline, DispatchStatsStayExactAcrossRunsSwitchesAndGrowth) {
  const SummedDuration ms(std::chrono::milliseconds(1));
  auto step = [&](DispatchMetricsDelta& delta, std::map<std::string, std::uint64_t>& detects,
                  std::map<std::string, std::uint64_t>& compresses, std::optional<std::string> plugin) {
    CompressResult r;
    r.plugin = plugin;
    CompressionPipeline::collect_dispatch_metrics_delta(delta, r, ms, std::nullopt);
    if (plugin) detects[*plugin] += 1;
    compresses[plugin ? *plugin : "dispatcher_passthrough"] += 1;
  };
  auto check = [](const DispatchMetricsDelta& delta, const std::map<std::string, std::uint64_t>& detects,
                  const std::map<std::string, std::uint64_t>& compresses) {
    ASSERT_EQ(delta.detect_stats.size(), detects.size());
    ASSERT_EQ(delta.compress_stats.size(), compresses.size());
    for (const auto& [name, n] : detects) {
      EXPECT_EQ(delta.detect_stats.at(name).calls, n) << name;
      EXPECT_EQ(delta.detect_stats.at(name).total, SummedDuration(std::chrono::milliseconds(n))) << name;
    }
    for (const auto& [name, n] : compresses) EXPECT_EQ(delta.compress_stats.at(name).calls, n) << name;
  };

  DispatchMetricsDelta delta;
  std::map<std::string, std::uint64_t> detects, compresses;
  std::string name;
  for (int i = 0; i < 60; ++i) {
    name = std::to_string(i % 37) + "p";
    for (int run = 0; run <= i % 3; ++run) step(delta, detects, compresses, name);
    if (i % 5 == 0) step(delta, detects, compresses, std::nullopt);
  }
  check(delta, detects, compresses);

  DispatchMetricsDelta copy = delta;
  auto copy_detects = detects, copy_compresses = compresses;
  step(copy, copy_detects, copy_compresses, name);  // the plugin the original last counted
  for (int i = 0; i < 40; ++i) {
    step(delta, detects, compresses, std::to_string(i) + "q");
    step(copy, copy_detects, copy_compresses, std::to_string(i % 4) + "p");
    step(delta, detects, compresses, std::string("1p"));
  }
  check(delta, detects, compresses);
  check(copy, copy_detects, copy_compresses);
}

TEST(CompressionPipeline, PluginFaultIsContainedAndCounted) {
  auto boom =
      std::make_unique<ScriptedPlugin>("boom", 0.9f, [](std::string_view s) { return std::string(s); });
  boom->throws = true;
  const std::string text = "key: value";
  CompressionPipeline pipeline(PipelineConfig{}, one(std::move(boom)), collector());
  auto out = pipeline.compress_str(text);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(joined(*out), text);
  const auto& stats = pipeline.metrics().plugin_stats();
  ASSERT_TRUE(stats.contains("boom"));
  EXPECT_EQ(stats.at("boom").panics, 1u);
  EXPECT_EQ(pipeline.metrics().run_input_bytes, text.size());
  EXPECT_EQ(pipeline.metrics().slice_total, 1u);
  EXPECT_FALSE(pipeline.metrics().error_logs().empty());
}

TEST(CompressionPipeline, EmptyInputTakesTheSequentialRoad) {
  const CompressionOutput out = run("", one(identity()));
  EXPECT_TRUE(out.tokens.empty());
  EXPECT_EQ(out.metadata.slice_count, 0u);
  EXPECT_EQ(out.metadata.compression_ratio, 1.0f);
  EXPECT_EQ(out.metadata.token_ratio, 1.0f);
  EXPECT_EQ(out.dictionary, Dictionary{});
  EXPECT_FALSE(out.metadata.base_timestamp.has_value());
}

TEST(CompressionPipeline, SmallInputIsOneSlice) {
  const std::string text = "first: line\nsecond: line\n";
  std::vector<std::string> seen;
  // The spy keeps the first line: a form that costs less than the text, so it stands.
  auto spy = std::make_unique<ScriptedPlugin>("spy", 0.9f, [&](std::string_view s) {
    seen.emplace_back(s);
    return std::string(s.substr(0, s.find('\n') + 1));
  });
  const CompressionOutput out = run(text, one(std::move(spy)));
  EXPECT_EQ(seen, std::vector<std::string>{text});
  EXPECT_EQ(joined(out), "first: line\n");
  EXPECT_EQ(out.metadata.slice_count, 1u);
  EXPECT_EQ(out.metadata.original_size, text.size());
  EXPECT_EQ(out.metadata.compressed_size, 12u);
}

// Every line of the input comes back in place: paragraph ends and blank lines are written as
// line-end tokens, and a repeated line waits for the paragraph lines before it.
TEST(CompressionPipeline, SequentialRoadKeepsLineStructure) {
  const std::string repeated = "this line repeats: more than twelve bytes";
  std::string with_repeats;
  for (int p = 0; p < 30; ++p) {
    with_repeats += "block " + std::to_string(p) + ": opens\n" + repeated + "\nblock " + std::to_string(p) +
                    ": closes\n\n";
  }
  struct Case {
    std::string name;
    std::string text;
    std::uint8_t mode;
  };
  const std::vector<Case> cases = {
      {"paragraphs", paragraph_text(20, 4) + "\n", kSlicingParagraph},
      {"no final line end", paragraph_text(20, 4), kSlicingParagraph},
      {"blank-line runs and white space", "\n\n" + paragraph_text(20, 4, "\n \n\n\t\n") + "\n  ",
       kSlicingParagraph},
      {"repeated line inside paragraphs", with_repeats, kSlicingParagraph},
      {"per-line mode", paragraph_text(20, 4) + "\n", kSlicingPerLine},
      {"per-line mode, repeats, no final end", with_repeats + "tail: x", kSlicingPerLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.text.size(), 2048u);
    PipelineConfig config;
    config.slicing_mode = c.mode;
    const CompressionOutput out = run(c.text, one(identity()), config);
    EXPECT_EQ(joined(out), c.text);
  }
}

TEST(CompressionPipeline, RepeatedLineOfTwelveBytesBecomesOneReference) {
  struct Case {
    std::string repeated;
    bool replaced;
  };
  // A line of 12 bytes or more with its line end is looked up; the reference stays where it and
  // its entry cost the reader fewer tokens than the line written out each time.
  for (const Case& c : {Case{"the request to the upstream cache timed out again after thirty seconds:", true},
                        Case{"abcdefghij:", false}, Case{"abcdefghi:", false}}) {
    SCOPED_TRACE(c.repeated);
    std::string text = paragraph_text(20, 4, "\n" + c.repeated + "\n") + "\n";
    ASSERT_GE(text.size(), 2048u);
    const CompressionOutput out = run(text, one(identity()));
    // A reference between the lines of a block of lines folded by their shape is written as
    // text: the lines that are a reference alone are counted, however written.
    std::string written;
    for (const Token& t : out.tokens) {
      written += t.text.view();
      if (t.is_dict_ref()) written += "\n";
    }
    std::size_t refs = 0;
    for (absl::string_view line : absl::StrSplit(written, '\n')) refs += absl::StartsWith(line, "$M");
    EXPECT_EQ(refs, c.replaced ? 18u : 0u);
    EXPECT_EQ(joined(out), text);
    EXPECT_EQ(out.metadata.slice_count,
              static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
  }
}

// A line repeated back to back, its first occurrence included, is one counted reference
// token: the document writes it once with its count, and the text joins back whole.
TEST(CompressionPipeline, BackToBackRepeatsAreOneCountedToken) {
  const std::string line = "progress 10%: working\n";
  std::string text;
  for (int i = 0; i < 5000; ++i) text += line;
  const CompressionOutput out = run(text, one(identity()));
  ASSERT_EQ(out.tokens.size(), 1u);
  const Token& t = out.tokens.front();
  ASSERT_TRUE(t.is_dict_ref());
  EXPECT_EQ(t.repeat, 5000u);
  EXPECT_TRUE(t.counted);
  EXPECT_EQ(counted_reference(t), "$M1\xC3\x97" "5000");
  EXPECT_EQ(out.metadata.compressed_size, token_size(t));
  EXPECT_EQ(out.metadata.compressed_size, 9u);  // "$M1×5000"
  EXPECT_EQ(joined(out), text);
}

// A plugin whose output already ends with a line feed gets no second one after its paragraph.
TEST(CompressionPipeline, NoExtraLineEndAfterOutputEndingInOne) {
  auto newline =
      std::make_unique<ScriptedPlugin>("nl", 0.9f, [](std::string_view s) { return std::string(s) + "\n"; });
  const std::string text = paragraph_text(20, 4) + "\n";
  ASSERT_GE(text.size(), 2048u);
  const CompressionOutput out = run(text, one(std::move(newline)));
  EXPECT_EQ(joined(out), text);
}

TEST(CompressionPipeline, ReorderBranchKeepsLinesAndReferencesInPlace) {
  PipelineConfig config;
  config.reorder.enabled = true;
  const std::string repeated = "a repeated line: long enough";
  // Every line end comes back as written: "\n", "\r\n", and a last line with none or a "\r".
  struct Case {
    std::string end;
    std::string last;
  };
  const Case cases[] = {
      {"\n", "last: line without end"},
      {"\r\n", "last: line without end"},
      {"\r\n", "last: line ending in a carriage return\r"},
      {"\n", ""},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 60; ++i) {
      text += "plain line " + std::to_string(i) + ": nothing to group" + c.end;
      if (i % 10 == 5) text += repeated + c.end;
    }
    text += c.last;
    SCOPED_TRACE(testing::PrintToString(c.end + c.last));
    const CompressionOutput out = run(text, one(identity()), config);
    EXPECT_EQ(joined(out), text);
  }
}

TEST(CompressionPipeline, LargeInputIsClassifiedAndReadLineByLine) {
  const std::string text = paragraph_text(40, 3) + "\n";
  ASSERT_GE(text.size(), 2048u);
  const CompressionOutput out = run(text, one(identity()));
  EXPECT_EQ(out.metadata.slice_count, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
  EXPECT_EQ(out.metadata.original_tokens, text.size() / 4);
  // The lines share one shape and fold; the size is that of the tokens as written.
  std::uint64_t written = 0;
  for (const Token& t : out.tokens) written += token_size(t);
  EXPECT_EQ(out.metadata.compressed_size, written);
  EXPECT_LT(out.metadata.compressed_size, text.size());
  EXPECT_EQ(joined(out), text);
}

namespace {

// A wrapper plugin under the syslog name: the first line is the head, the other lines (without
// a final line feed) the inner text.
class PeelingPlugin : public ScriptedPlugin {
 public:
  // `peels` counts the calls; it belongs to the test, since the plugin dies with the pipeline.
  PeelingPlugin(std::string head, int& peels)
      : ScriptedPlugin("syslog", 0.0f, [](std::string_view s) { return std::string(s); }),
        peels(peels),
        head_(std::move(head)) {}
  Detection detect(const Slice&) const override { return {false, 0.0f}; }
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const override {
    ++peels;
    std::string_view inner = text.substr(text.find('\n') + 1);
    if (!inner.empty() && inner.back() == '\n') inner.remove_suffix(1);
    return std::make_pair(head_, std::string(inner));
  }
  int& peels;

 private:
  std::string head_;
};

std::string syslog_text() {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += "Mar 12 10:0" + std::to_string(i % 10) + ":11 host" + std::to_string(i % 3) + " sshd[" +
            std::to_string(1000 + i) + "]: Accepted publickey for user" + std::to_string(i) +
            " from 192.0.2." + std::to_string(i) + " port 5022 ssh2\n";
  }
  return text;
}

}  // namespace

TEST(CompressionPipeline, SmallRoadPeelsADocumentWrapper) {
  const std::string text = syslog_text();
  ContentAnalyzer analyzer;
  const auto skin = analyzer.document_skin(text);
  if (!skin) GTEST_SKIP() << "the classifier does not take this sample for syslog";

  struct Case {
    std::string head;
    bool peeled;
  };
  const std::string first_line = text.substr(0, text.find('\n') + 1);
  for (const Case& c : {Case{"", true}, Case{"HEAD", true}, Case{std::string(4000, 'h'), false}}) {
    SCOPED_TRACE(c.head.size());
    int peels = 0;
    PluginList plugins;
    plugins.push_back(std::make_unique<PeelingPlugin>(c.head, peels));
    plugins.push_back(identity());
    const CompressionOutput out = run(text, std::move(plugins));
    EXPECT_EQ(peels, 1);
    EXPECT_EQ(out.metadata.slice_count, 1u);
    const std::string restored = joined(out);
    const std::string without_last_lf = text.substr(0, text.size() - 1);
    if (!c.peeled) {
      EXPECT_EQ(restored, text);  // a peel that saves nothing falls back to the single slice
    } else if (c.head.empty()) {
      EXPECT_EQ(restored, without_last_lf);  // the first line stands in for the empty head
    } else {
      EXPECT_EQ(restored, "HEAD\n" + without_last_lf.substr(first_line.size()));
    }
  }
}

// Slice hints are worked out only when the dispatcher orders candidates by them; while the
// classifier writes debug lines they are worked out for every slice, so that the debug output
// still shows each one. One plugin means no ordering, so without debugging only the document
// classification speaks.
TEST(CompressionPipeline, SliceHintsAreLazyUnlessClassifierDebugIsOn) {
  constexpr int kLines = 60;
  std::string text;
  for (int i = 0; i < kLines; ++i) text += "alpha beta " + std::to_string(i) + " gamma delta words here\n";
  ASSERT_GE(text.size(), kSmallRoadLimit);
  struct Case {
    const char* name;
    std::optional<std::string> dbg;
    std::size_t expected_lines;  // "[cc-dbg] tokens=" lines
  };
  const Case cases[] = {
      {"debug on: document and every slice", "1", kLines + 1},
      {"debug off", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto child = testsupport::run_in_child({{"VT_CC_DBG", c.dbg}}, [&] {
      PipelineConfig config;
      config.slicing_mode = kSlicingPerLine;
      config.parallel_threshold_bytes = std::uint64_t{1} << 40;  // no worker threads in the child
      const CompressionOutput out = run(text, one(identity()), config);
      return joined(out);
    });
    ASSERT_TRUE(child.exited_normally);
    EXPECT_EQ(child.result, text);
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = child.stderr_text.find("[cc-dbg] tokens=", at)) != std::string::npos; ++at)
      ++lines;
    EXPECT_EQ(lines, c.expected_lines) << child.stderr_text.substr(0, 400);
  }
}

// A run's first line, written out just before its references, joins them where it stands whole
// at the end of the text before; every token around is kept in order, including those after a
// text that the join used up entirely.
TEST(CountRepeatedLines, JoinsTheFirstLineAndKeepsEveryOtherToken) {
  Dictionary dictionary;
  dictionary.macros["$M1"] = "line\n";
  dictionary.macros["$M2"] = "has $P1\n";
  // Names that differ only in their kind's letters or a leading zero are told apart.
  dictionary.paths["$P1"] = "path line\n";
  dictionary.packages["$PK1"] = "package line\n";
  dictionary.macros["$M01"] = "odd line\n";
  auto text = [](std::string s) { return Token::make_text(CowStr(std::move(s))); };
  auto ref = [](std::string r, std::uint32_t repeat = 1) {
    Token t = Token::make_dict_ref(std::move(r));
    t.repeat = repeat;
    return t;
  };
  auto counted = [&](std::string r, std::uint32_t repeat) {
    Token t = ref(std::move(r), repeat);
    t.counted = true;
    return t;
  };
  struct Case {
    const char* name;
    std::vector<Token> in;
    std::vector<Token> want;
  };
  std::vector<Case> cases;
  cases.push_back({"tail of a text", {text("head\nline\n"), ref("$M1"), text("tail")},
                   {text("head\n"), counted("$M1", 2), text("tail")}});
  cases.push_back({"whole text, then more tokens",
                   {text("line\n"), ref("$M1"), ref("$M1", 2), text("x"), ref("$M9"), text("y")},
                   {counted("$M1", 4), text("x"), ref("$M9"), text("y")}});
  cases.push_back({"not at a line start", {text("xline\n"), ref("$M1"), text("z")},
                   {text("xline\n"), ref("$M1"), text("z")}});
  cases.push_back({"value naming a reference", {text("has $P1\n"), ref("$M2"), text("z")},
                   {text("has $P1\n"), ref("$M2"), text("z")}});
  cases.push_back({"no text before", {ref("$M1", 3), text("a"), text("b")}, {counted("$M1", 3), text("a"), text("b")}});
  cases.push_back({"names alike",
                   {text("a\npath line\n"), ref("$P1"), text("b\npackage line\n"), ref("$PK1"), text("c\nline\n"),
                    ref("$M01"), text("d\npath line\n"), ref("$PK1"), text("e\nodd line\n"), ref("$M1")},
                   {text("a\n"), counted("$P1", 2), text("b\n"), counted("$PK1", 2), text("c\nline\n"), ref("$M01"),
                    text("d\npath line\n"), ref("$PK1"), text("e\nodd line\n"), ref("$M1")}});
  for (Case& c : cases) {
    count_repeated_lines(c.in, dictionary);
    EXPECT_EQ(c.in, c.want) << c.name;
  }
}

namespace {

// The tokens as the document writes them and the reader takes them in: counted references with
// their count, other repetitions one after another.
std::string written(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (t.counted) {
      out += counted_reference(t);
      continue;
    }
    for (std::uint32_t k = 0; k < t.repeat; ++k) out += t.text.view();
  }
  return out;
}

}  // namespace

// A reference to a repeated line stands for the line with its line end. Where the next byte would
// read as more of the reference ("$M1" + "2026-..." reads "$M12026", "$M1×3" + "end" reads
// "$M1×3end"), the line end comes after a reference to the line without it, or the line is
// written out, whichever costs the reader least; everywhere else the tokens stay as they were,
// and the text restores the same.
TEST(EndLineReferencesAtLineEnds, NoReferenceRunsIntoTheNextLine) {
  auto text = [](std::string s) { return Token::make_text(CowStr(std::move(s))); };
  auto ref = [](std::string r, std::uint32_t repeat = 1, bool counted = false) {
    Token t = Token::make_dict_ref(std::move(r));
    t.repeat = repeat;
    t.counted = counted;
    return t;
  };
  const std::string line = "2026-12-13 16:25:10: (response.c.203) -- : No such file or directory";
  const std::string run500 = "$M4$M5\xC3\x97" "499\n";
  struct Case {
    const char* name;
    std::vector<Token> in;
    std::string want;  // the tokens as written, "" when they stay as they are
    std::vector<std::string> entries;  // the macros in the dictionary after
  };
  std::vector<Case> cases;
  // Two uses that run on: the reference keeps its name and stands for the line without its line end.
  cases.push_back({"digits after", {text("a\n"), ref("$M1"), text("2026 x\n"), ref("$M1"), text("7\n")},
                   "a\n$M1\n2026 x\n$M1\n7\n", {"$M1"}});
  cases.push_back({"a letter and an underscore after", {ref("$M1"), text("panic: x\n"), ref("$M1"), text("_x\n")},
                   "$M1\npanic: x\n$M1\n_x\n", {"$M1"}});
  cases.push_back({"a marker after", {ref("$M1"), Token::make_marker(MarkerKind::LogLine, CowStr(std::string("x"))),
                                      ref("$M1"), text("y")},
                   "$M1\nx$M1\ny", {"$M1"}});
  cases.push_back({"past an empty text", {ref("$M1"), text(""), text("4\n"), ref("$M1"), text("5")},
                   "$M1\n4\n$M1\n5", {"$M1"}});
  cases.push_back({"a short run, every use", {ref("$M1", 2, true), text("9\n")}, "$M1\n$M1\n9\n", {"$M1"}});
  cases.push_back({"an uncounted run", {ref("$M1", 2), text("9\n")}, "$M1\n$M1\n9\n", {"$M1"}});
  cases.push_back({"a letter after a count", {ref("$M1", 3, true), text("request 7\n")}, "$M1\n$M1\n$M1\nrequest 7\n",
                   {"$M1"}});
  // Text naming the reference as well keeps it as it is: the line without its line end gets a
  // reference of its own.
  cases.push_back({"named in text too", {text("see $M1 "), ref("$M1"), text("2026 x\n"), ref("$M1"), text("7\n")},
                   "see $M1 $M4\n2026 x\n$M4\n7\n", {"$M1", "$M4"}});
  // A long run keeps its count: its first line gets the reference to the line without its line
  // end, the lines after it one to the line with its line end put first, so that the count
  // stands at a line end. The reference the run had is left unread and goes.
  cases.push_back({"a long counted run before digits", {ref("$M1", 500, true), text("12:00 done\n")},
                   run500 + "12:00 done\n", {"$M4", "$M5"}});
  cases.push_back({"a long counted run before punctuation", {ref("$M1", 500, true), text("] done\n")},
                   run500 + "] done\n", {"$M4", "$M5"}});
  // Cheaper written out: one use of a line, a line of few tokens, a value too short for a
  // reference of its own.
  cases.push_back({"one use", {ref("$M1"), text("9\n")}, line + "\n9\n", {}});
  cases.push_back({"few tokens", {ref("$M3"), text("1\n"), ref("$M3"), text("1\n")},
                   "the repeated line\n1\nthe repeated line\n1\n", {}});
  cases.push_back({"short line", {ref("$M2"), text("1\n"), ref("$M2"), text("1\n")}, "abcdefghi\n1\nabcdefghi\n1\n", {}});
  // Nothing runs on: white space, punctuation, another reference, the end, a value with no line end.
  cases.push_back({"white space after", {ref("$M1"), text(" x\n"), ref("$M1"), text("\tx\n")}, "", {"$M1", "$M2", "$M3"}});
  cases.push_back({"punctuation after", {ref("$M1"), text("-- x\n"), ref("$M1"), text("[x]\n")}, "", {"$M1", "$M2", "$M3"}});
  cases.push_back({"a reference after", {ref("$M1"), ref("$M2"), text("\n")}, "", {"$M1", "$M2", "$M3"}});
  cases.push_back({"a reference after a count", {ref("$M1", 500, true), ref("$M2"), text("[x]\n")}, "",
                   {"$M1", "$M2", "$M3"}});
  cases.push_back({"a line end after a count", {ref("$M1", 3, true), text("\nrequest 7\n")}, "", {"$M1", "$M2", "$M3"}});
  cases.push_back({"at the end", {text("x\n"), ref("$M1", 4, true)}, "", {"$M1", "$M2", "$M3"}});
  cases.push_back({"a value with no line end", {ref("$P1"), text("2026\n")}, "", {"$M1", "$M2", "$M3"}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
    Dictionary dictionary;
    for (const std::string& value : {line + "\n", std::string("abcdefghi\n"), std::string("the repeated line\n")}) {
      dictionary.macros[manager->get_or_add_macro(value)] = value;
    }
    ASSERT_EQ(dictionary.macros.size(), 3u);
    ASSERT_TRUE(dictionary.macros.contains("$M1") && dictionary.macros.contains("$M3"));
    dictionary.paths["$P1"] = "/usr/lib/tool";
    const std::string before = written(c.in);
    const std::string restored = RehydrationPipeline(dictionary, PluginList{}, true).rehydrate_tokens_with(c.in, false).value();
    std::vector<Token> tokens = c.in;
    end_line_references_at_line_ends(tokens, dictionary, *manager, true);
    EXPECT_EQ(written(tokens), c.want.empty() ? before : c.want);
    std::vector<std::string> entries;
    for (const auto& [reference, value] : dictionary.macros) entries.push_back(reference);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(RehydrationPipeline(dictionary, PluginList{}, true).rehydrate_tokens_with(tokens, false).value(), restored);
  }
}

// A line written out in place of its reference may name other entries (a line held with its
// paths as references): those stay in the dictionary, also where no text token held a "$" before.
TEST(EndLineReferencesAtLineEnds, ALineWrittenOutKeepsTheEntriesItNames) {
  for (const bool text_holds_dollar : {true, false}) {
    SCOPED_TRACE(text_holds_dollar);
    const std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
    Dictionary dictionary;
    dictionary.paths["$P1"] = "/usr/lib/toolchain/bin/linker";
    const std::string value = "linking $P1 now\n";
    dictionary.macros[manager->get_or_add_macro(value)] = value;
    ASSERT_TRUE(dictionary.macros.contains("$M1"));
    std::vector<Token> tokens = {Token::make_dict_ref("$M1"), Token::make_text(CowStr(std::string("2026 done\n")))};
    // The whole restore: the references in text are read after the tokens are joined.
    const auto restore = [&dictionary](const std::vector<Token>& list) {
      CompressionOutput doc;
      doc.tokens = list;
      return RehydrationPipeline(dictionary, PluginList{}, false).rehydrate_with(doc, false).value();
    };
    ASSERT_EQ(restore(tokens), "linking /usr/lib/toolchain/bin/linker now\n2026 done\n");
    end_line_references_at_line_ends(tokens, dictionary, *manager, text_holds_dollar);
    EXPECT_EQ(written(tokens), value + "2026 done\n");  // one use: cheaper written out
    EXPECT_TRUE(dictionary.paths.contains("$P1"));
    EXPECT_EQ(restore(tokens), "linking /usr/lib/toolchain/bin/linker now\n2026 done\n");
  }
}

// The references a text names, as a set.
std::set<std::string> names_in(std::string_view text) {
  std::set<std::string> names;
  for_each_literal_reference(text, [&](LiteralReference r) { names.insert(reference_name(r)); });
  return names;
}

// Where a text keeps its references within it, joined to the text after it it names what the two
// name apart; where it may not, the join may make, lengthen or cut short a reference.
TEST(ReferencesEndWithin, JoinedTextNamesWhatItsPiecesName) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool within;
    bool join_changes;  // only where not within: the joined text names other references
  };
  const std::vector<Case> cases = {
      {"a line end after the reference", "$M1\n", "2 done", true, false},
      {"a space after the reference", "x $P3 ", "7", true, false},
      {"no dollar", "no reference here", "$M1", true, false},
      {"empty", "", "$M1", true, false},
      {"empty after", "$M1 ", "", true, false},
      {"a dollar that names nothing, then punctuation", "a$b c", "$M2", true, false},
      {"a cut character after punctuation", "$M1-\xC3", "\xA9 x", true, false},
      {"a character cut after a punctuation byte", "$M1\xC3-", "\xA9", true, false},
      {"digits run on", "x $M1", "2 y", false, true},
      {"a dollar at the end", "x $", "M3 y", false, true},
      {"a kind cut", "x $P", "K2 y", false, true},
      {"two dollars", "$$", "M1", false, true},
      {"a dollar after a line end", "$M1\n$", "M2", false, true},
      {"the last of two references runs on", "$M1 $M2", "3", false, true},
      {"a character cut at the end", "$M1\xC3", "\xA9" "2", false, true},
      {"an underscore at the end", "$M1_", "2", false, false},
      {"a letter of another script at the end", "$M1\xC3\xA9", "2", false, false},
      {"the end of a text", "$M4", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(references_end_within(c.first), c.within);
    std::set<std::string> apart = names_in(c.first);
    apart.merge(names_in(c.second));
    const std::set<std::string> joined_names = names_in(c.first + c.second);
    if (c.within) {
      EXPECT_EQ(joined_names, apart);
    } else {
      EXPECT_EQ(joined_names != apart, c.join_changes);
    }
    // The neighbouring texts of a list are joined; the check over the list agrees.
    const std::vector<Token> tokens = {Token::make_text(CowStr(c.first)), Token::make_text(CowStr(c.second)),
                                       Token::make_dict_ref("$M9")};
    EXPECT_EQ(joins_keep_references(tokens), c.within);
    const std::vector<Token> merged = CompressionPipeline::merge_adjacent_tokens_static(tokens);
    ASSERT_EQ(merged.size(), 2u);
    if (c.within) {
      EXPECT_EQ(names_in(merged[0].text.view()), apart);
    }
  }
}

// Texts separated by another token are not joined, so they never stop the shortcut; a run of
// three joins each piece to the next.
TEST(ReferencesEndWithin, OnlyTextsThatJoinAreChecked) {
  const auto text = [](const char* s) { return Token::make_text(CowStr(std::string(s))); };
  struct Case {
    const char* name;
    std::vector<Token> tokens;
    bool keep;
  };
  const std::vector<Case> cases = {
      {"an open text before a reference", {text("x $M1"), Token::make_dict_ref("$M2"), text("2")}, true},
      {"an open text at the end", {text("a\n"), text("x $M1")}, true},
      {"an open text in the middle of a run", {text("a\n"), text("x $M1"), text("2\n")}, false},
      {"an open text before a marker", {text("x $M1"), Token::make_marker(MarkerKind::LogLine, "m"), text("2")}, true},
      {"closed texts", {text("$M1\n"), text("$M2\n"), text("3")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joins_keep_references(c.tokens), c.keep);
  }
}

// The end merge in parts, the references to write out written straight into the texts they join,
// gives the list and the answer of joins_keep_references that writing them out first as texts of
// their own and merging in one pass gives: random lists of over a MiB of text (parts on a pool of
// several threads), one of them with a run of text long enough to be joined side by side.
TEST(MergeWithWrittenOut, InPartsAsWrittenOutFirst) {
  const std::vector<std::string> pieces = {"$M1", "$M12", "$P3", "$", " ", "\n", "-", "abc", "7", "_", "\xC3\xA9",
                                           "error: x\n", "value "};
  const std::vector<std::pair<std::string, std::string>> all_written = {
      {"$M2", "a whole line\n"}, {"$M3", "ends in a word"}, {"$M5", "ends in a reference $P1"},
      {"$M7", "7"}, {"$M8", "$"}, {"$M9", "x\xC3\xA9"}, {"$P2", "/usr/lib/"}};
  const std::vector<std::string> kept = {"$M1", "$M4", "$M6", "$P1", "$M2x"};
  std::mt19937 random(20261216);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::vector<Token> tokens;
    std::size_t bytes = 0;
    // From the second round on every text ends its references; in every third round the values
    // written out end theirs too, so that the answer is not settled by the texts alone.
    const bool closed_texts = round % 3 != 0;
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& entry : all_written) {
      if (round % 3 != 1 || references_end_within(entry.second)) written.push_back(entry);
    }
    // The last round holds texts of tens of kilobytes and references to write out, 300 tokens.
    const bool long_run = round == 5;
    while (bytes < (std::size_t{3} << 19) || (long_run && tokens.size() < 20300)) {
      const bool in_long_run = long_run && tokens.size() >= 20000 && tokens.size() < 20300;
      const std::size_t kind = in_long_run ? (pick(3) == 0 ? 0 : 9) : pick(10);
      if (kind < 2) {
        Token t = Token::make_dict_ref(kind == 0 ? written[pick(written.size())].first : kept[pick(kept.size())]);
        t.repeat = pick(4) == 0 ? 1 + static_cast<std::uint32_t>(pick(5)) : 1;
        t.counted = t.repeat > 1 && pick(2) == 0;
        tokens.push_back(std::move(t));
      } else if (kind == 2) {
        tokens.push_back(Token::make_marker(MarkerKind::LogLine, "m"));
      } else {
        std::string text;
        for (std::size_t j = kind == 9 ? 8000 : pick(12); j > 0; --j) text += pieces[pick(pieces.size())];
        if (closed_texts) text += "\n";
        bytes += text.size();
        tokens.push_back(Token::make_text(CowStr(std::move(text))));
      }
    }
    // The references to write out, each a text of its lines, merged in one pass.
    std::vector<Token> first = tokens;
    for (Token& t : first) {
      if (!t.is_dict_ref()) continue;
      for (const auto& [reference, value] : written) {
        if (t.text.view() != reference) continue;
        std::string lines;
        for (std::uint32_t k = 0; k < t.repeat; ++k) lines += value;
        t = Token::make_text(CowStr(std::move(lines)));
        break;
      }
    }
    const bool want_keep = joins_keep_references(first);
    EXPECT_EQ(want_keep, round % 3 == 1);
    const std::vector<Token> want = CompressionPipeline::merge_adjacent_tokens_static(std::move(first));
    for (const bool in_parts : {false, true}) {
      SCOPED_TRACE(in_parts);
      bool keep = !want_keep;
      const std::vector<Token> got = merge_with_written_out(tokens, written, in_parts, &keep);
      EXPECT_EQ(keep, want_keep);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (!(got[i] == want[i])) {
          ADD_FAILURE() << "token " << i << " differs";
          break;
        }
      }
    }
  }
}

// The merge on one thread reads each token's written-out value once and carries the value of the
// token that ends a run over to the next run; short lists built around those hand-overs give what
// writing the references out first and merging gives: runs that start or end the list, a run of
// nothing but values written out, a value alone between other tokens, and references that join
// their repetitions just before or after one written out.
TEST(MergeWithWrittenOut, RunEdgesAsWrittenOutFirst) {
  const std::vector<std::pair<std::string, std::string>> written = {{"$M2", "line two\n"}, {"$M3", "three"}};
  const auto text = [](std::string t) { return Token::make_text(CowStr(std::move(t))); };
  const auto ref = [](std::string r, std::uint32_t repeat = 1) {
    Token t = Token::make_dict_ref(std::move(r));
    t.repeat = repeat;
    return t;
  };
  const auto marker = [] { return Token::make_marker(MarkerKind::LogLine, "m"); };
  struct Case {
    const char* name;
    std::vector<Token> tokens;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one value", {ref("$M2", 2)}},
      {"value first, then a marker", {ref("$M3"), marker(), text("a\n")}},
      {"run ends the list", {marker(), text("a "), ref("$M3"), text(" b\n"), ref("$M2", 3)}},
      {"values only", {ref("$M2"), ref("$M3", 2), ref("$M2")}},
      {"value alone between markers", {marker(), ref("$M2", 2), marker(), ref("$M1")}},
      {"repetitions joined, then a value", {ref("$M1"), ref("$M1", 2), ref("$M2"), text("x\n"), ref("$M1")}},
      {"a value, then repetitions joined", {text("x\n"), ref("$M3"), ref("$M1"), ref("$M1"), ref("$M3"), marker()}},
      {"kept references between values", {ref("$M2"), ref("$M1"), ref("$M3"), ref("$M4"), ref("$M2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Token> first = c.tokens;
    for (Token& t : first) {
      for (const auto& [reference, value] : written) {
        if (!t.is_dict_ref() || t.text.view() != reference) continue;
        std::string lines;
        for (std::uint32_t k = 0; k < t.repeat; ++k) lines += value;
        t = Token::make_text(CowStr(std::move(lines)));
        break;
      }
    }
    const std::vector<Token> want = CompressionPipeline::merge_adjacent_tokens_static(std::move(first));
    bool keep = false;
    const std::vector<Token> got = merge_with_written_out(c.tokens, written, false, &keep);
    EXPECT_TRUE(keep);
    EXPECT_EQ(got, want);
  }
}

// What a chunk's texts name under the run's names, read from the places its end-of-chunk scan
// kept, is what a walk over the renamed texts reads: random texts of references, runs that only
// look like one, characters of other scripts after them and renames onto names the chunk uses.
TEST(TextNamesOf, PlacesReadAsTheRenamedTexts) {
  const std::vector<std::string> pieces = {
      "$P12", "$PK3", "$M1", "$M3", "$C7", "$D4", "$P5", "$M0", "$M01", "$Mx", "$M1x", "$M1_", "$M1\xC3\xA9",
      "$M1\xE2\x80\x94", "$M123456789012345678901", "$", "$$", " ", "\n", "-", "abc", "7", "\xC3\xA9"};
  const std::vector<std::string> own = {"$P12", "$PK3", "$M1", "$M3", "$C7", "$D4", "$P5"};
  const std::vector<std::string> run = {"$M17", "$P1", "$PK40", "$M1", "$D9", "$M3", "$C12"};
  std::mt19937 random(20261216);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::deque<Token> tokens;
    for (std::size_t k = 1 + pick(12); k > 0; --k) {
      if (pick(4) == 0) {
        tokens.push_back(Token::make_dict_ref(own[pick(own.size())]));
        continue;
      }
      std::string text;
      for (std::size_t j = pick(8); j > 0; --j) text += pieces[pick(pieces.size())];
      tokens.push_back(Token::make_text(CowStr(std::move(text))));
    }
    ReferenceRenames renames;
    for (const std::string& name : own) {
      if (pick(3) != 0) renames.emplace(name, run[pick(run.size())]);
    }
    // The places as the chunk's scan lists them: every reference of every token, by name.
    ChunkResult::ReferencePlaces places;
    std::map<std::string, std::uint32_t> index;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::string_view v = tokens[i].text.view();
      if (v.find('$') == std::string_view::npos) continue;
      if (!tokens[i].is_dict_ref()) places.text_dollar = true;
      const std::size_t first = places.places.size();
      scan_literal_references(v, [&](LiteralReference r, std::size_t dollar) {
        const auto [at, added] = index.try_emplace(reference_name(r), static_cast<std::uint32_t>(places.names.size()));
        if (added) places.names.push_back(reference_name(r));
        places.places.push_back({static_cast<std::uint32_t>(dollar), at->second});
      });
      if (places.places.size() > first)
        places.tokens.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(places.places.size()));
    }
    for (const bool listed : {true, false}) {
      SCOPED_TRACE(listed ? "from the places" : "from the texts");
      places.listed = listed;
      std::deque<Token> renamed = tokens;
      rename_chunk_references(renamed, renames, places);
      const TextNames found = text_names_of(renamed, renames, places);
      // A walk over the renamed texts.
      std::vector<std::string> walked;
      std::set<std::string> seen;
      bool dollar = false;
      for (const Token& t : renamed) {
        if (t.is_dict_ref()) continue;
        dollar = dollar || t.text.view().find('$') != std::string_view::npos;
        for_each_literal_reference(t.text.view(), [&](LiteralReference r) {
          if (seen.insert(reference_name(r)).second) walked.push_back(reference_name(r));
        });
      }
      std::vector<std::string> named;
      for (const LiteralReference r : found.named) named.push_back(reference_name(r));
      EXPECT_EQ(named, walked);
      EXPECT_EQ(found.dollar, dollar);
    }
  }
}

// The references the texts name, read before the repeated lines are counted, are those read
// after: counting takes away only whole lines without a "$" from the end of a text.
TEST(EndLineReferencesAtLineEnds, TextReferencesReadBeforeCountingAgreeWithReadingAfter) {
  const auto text = [](std::string s) { return Token::make_text(CowStr(std::move(s))); };
  const std::string line = "2026-12-13 16:25:10: (response.c.203) -- : No such file or directory\n";
  const std::string with_path = "linking $P1 into the image now\n";
  struct Case {
    const char* name;
    std::vector<Token> tokens;
  };
  const auto ref = [](const char* r, std::uint32_t repeat = 1) {
    Token t = Token::make_dict_ref(r);
    t.repeat = repeat;
    return t;
  };
  const std::vector<Case> cases = {
      {"the run's first line joins, a path named before it",
       {text("using $P1\n" + line), ref("$M1", 3), text("2026-12-14 done\n")}},
      {"the whole text joins", {text(line), ref("$M1", 2), text("7 $P1\n")}},
      {"a value naming a path is not joined", {text("x\n" + with_path), ref("$M2"), text("9\n")}},
      {"a text ending in a reference before the line",
       {text("at $P1\n" + line), ref("$M1"), text("12:00\n"), ref("$M1", 4), text("x\n")}},
      {"no text names anything", {text(line), ref("$M1", 5), text("1\n")}},
      {"a name only in text", {text("see $M2\n" + line), ref("$M1", 2), text("3\n")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ways, each on a dictionary and manager of its own built alike: the names read by the
    // pass, or given, the dictionary then cleaned up on the calling thread or beside it on the
    // pool (the list it ends with written before that is waited for).
    std::vector<std::string> results;
    for (const int way : {0, 1, 2}) {
      const bool read_before = way > 0;
      const std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
      Dictionary dictionary;
      for (const std::string& value : {line, with_path}) dictionary.macros[manager->get_or_add_macro(value)] = value;
      ASSERT_TRUE(dictionary.macros.contains("$M1") && dictionary.macros.contains("$M2"));
      dictionary.paths["$P1"] = "/usr/lib/toolchain/bin/linker";
      std::vector<Token> tokens = c.tokens;
      std::vector<std::string> named;
      for (const Token& t : tokens) {
        if (t.is_dict_ref()) continue;
        for (const std::string& n : names_in(t.text.view())) {
          if (std::find(named.begin(), named.end(), n) == named.end()) named.push_back(n);
        }
      }
      count_repeated_lines(tokens, dictionary);
      std::optional<WorkerPool::Errand> cleaning;
      if (read_before) {
        end_line_references_at_line_ends(tokens, dictionary, *manager, std::move(named),
                                         way == 2 ? &cleaning : nullptr);
      } else {
        end_line_references_at_line_ends(tokens, dictionary, *manager, true);
      }
      std::string result = written(tokens);
      if (cleaning) cleaning->wait();
      for (const StringMap* map : {&dictionary.macros, &dictionary.paths}) {
        std::map<std::string, std::string> sorted(map->begin(), map->end());
        for (const auto& [reference, value] : sorted) result += "|" + reference + "=" + value;
      }
      results.push_back(std::move(result));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
  }
}

// The whole road: a repeated log line that the next line's timestamp follows.
TEST(EndLineReferencesAtLineEnds, RepeatedLogLinesBeforeTimestamps) {
  std::string log;
  for (int i = 0; i < 60; ++i) {
    log += "2026-12-13 16:25:" + std::to_string(10 + i % 40) + ": (server.c.1) worker " + std::to_string(i) + " ok\n";
    if (i % 6 == 0) log += "2026-12-13 16:25:10: (response.c.203) -- : No such file or directory\n";
  }
  // Also where nothing folds (the input holds the block tag): the fences still leave.
  for (const std::string& text : {log, "see $L|2 below\n" + log}) {
    const CompressionOutput out = run(text, one(identity()));
    EXPECT_EQ(joined(out), text);
    // The line end put after a reference is a text of its own until the fold joins it to the text
    // after it: no two texts stand side by side in the document.
    for (std::size_t i = 1; i < out.tokens.size(); ++i) {
      EXPECT_FALSE(out.tokens[i - 1].is_text() && out.tokens[i].is_text()) << i;
    }
    const std::string doc = written(out.tokens);
    std::size_t references = 0;
    for (std::size_t at = doc.find("$M"); at != std::string::npos; at = doc.find("$M", at + 1)) {
      ++references;
      std::size_t end = at + 2;
      while (end < doc.size() && doc[end] >= '0' && doc[end] <= '9') ++end;
      SCOPED_TRACE(doc.substr(at, 24));
      EXPECT_TRUE(out.dictionary.macros.contains(doc.substr(at, end - at)));
      EXPECT_TRUE(end == doc.size() || doc[end] == '\n' || doc[end] == '$');
    }
    EXPECT_GT(references, 0u);
  }
}
