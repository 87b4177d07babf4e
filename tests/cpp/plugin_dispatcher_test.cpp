#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "core/utils/ansi.hpp"
#include "dispatcher_harness.hpp"
#include "plugins/privacy_plugin/privacy_plugin.hpp"

using namespace vantrel;

namespace {

// A plugin whose every answer is set by the test.
// What a fake plugin's detect wrote: its name and the text it saw.
struct FakeNote final : DetectNote {
  explicit FakeNote(std::string seen) : seen(std::move(seen)) {}
  std::string seen;
};

class FakePlugin : public Plugin {
 public:
  FakePlugin(std::string name, std::uint8_t priority, float confidence, bool matched = true)
      : name_(std::move(name)), priority_(priority), confidence_(confidence), matched_(matched) {}

  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return priority_; }
  Detection detect(const Slice& slice) const override {
    ++detect_calls;
    if (throw_in_detect) throw std::runtime_error("detect broke");
    if (!write_notes) return {matched_, confidence_};
    return {matched_, confidence_, std::make_unique<const FakeNote>(name_ + ":" + std::string(slice.view()))};
  }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override {
    ++compress_calls;
    if (write_notes) {
      const auto* note = dynamic_cast<const FakeNote*>(context.note);
      std::lock_guard lock(notes_mutex);
      notes_received.push_back(note != nullptr ? note->seen : "-");
    }
    if (throw_in_compress) throw std::runtime_error("compress broke");
    CompressResult r;
    if (transform) {
      for (auto& t : transform(std::string(slice.view()))) r.tokens.push_back(std::move(t));
    } else {
      r.tokens.push_back(Token::make_text(CowStr(name_ + "(" + std::string(slice.view()) + ")")));
    }
    if (!leave_name_empty) r.plugin = name_;
    return r;
  }
  std::string decompress(std::string text, const RestoreContext&) const override {
    return restore ? restore(std::move(text)) : text;
  }
  float highest_confidence() const override { return bound; }
  const std::vector<std::string>& next_plugins() const override { return follow_ups; }
  bool reads_whole_documents() const override { return document; }
  std::optional<std::string> unwrap(std::string_view text) const override {
    if (!unwrap_prefix.empty() && text.substr(0, unwrap_prefix.size()) == unwrap_prefix) {
      return std::string(text.substr(unwrap_prefix.size()));
    }
    return std::nullopt;
  }

  std::vector<std::string> follow_ups;
  std::function<std::vector<Token>(std::string)> transform;
  std::function<std::string(std::string)> restore;
  std::string unwrap_prefix;
  bool throw_in_detect = false;
  bool throw_in_compress = false;
  bool leave_name_empty = false;
  bool document = false;
  // What highest_confidence answers: no bound unless the test sets one.
  float bound = std::numeric_limits<float>::infinity();
  // Detect writes a FakeNote, and compress lists the note it was handed ("-" for none).
  bool write_notes = false;
  mutable std::mutex notes_mutex;
  mutable std::vector<std::string> notes_received;
  mutable std::atomic<int> detect_calls{0};
  mutable std::atomic<int> compress_calls{0};

 private:
  std::string name_;
  std::uint8_t priority_;
  float confidence_;
  bool matched_;
};

vantrel::PluginList plugin_list(const std::vector<FakePlugin*>& fakes, bool with_privacy) {
  PluginList list;
  for (auto* f : fakes) list.emplace_back(f);
  if (with_privacy) list.push_back(std::make_unique<plugins::PrivacyPlugin>(plugins::PrivacyPlugin::base()));
  return list;
}

struct Harness : dispatcher_harness::DispatcherHarness {
  explicit Harness(const std::vector<FakePlugin*>& fakes, bool with_privacy = false)
      : DispatcherHarness(plugin_list(fakes, with_privacy)) {
    slice_id = 7;
    // The fake plugins write traces like "p(gcc)" that cost more than the slice.
    dispatcher->hold_outputs_to_frame(false);
  }
};

std::string tier(const CompressResult& r) {
  if (!r.parse) return "none";
  return std::string(to_string(r.parse->tier)) + "/" + std::string(to_string(r.parse->reason));
}

// What a fake plugin's compress writes. Pack: `tool` (a long name) written as "@", which its
// restore reads back; Wrap: "name(text)", which no restore reads back.
enum class Does { Echo, EchoInPieces, Wrap, Pack, Throw };

void make_it(FakePlugin& p, Does does, const std::string& tool) {
  switch (does) {
    case Does::Echo:
      p.transform = [](std::string s) { return std::vector<Token>{Token::make_text(CowStr(s))}; };
      break;
    case Does::EchoInPieces:
      p.transform = [](std::string s) {
        std::vector<Token> out;
        out.push_back(Token::make_text(CowStr(s.substr(0, 2))));
        out.push_back(Token::make_text(CowStr(s.substr(2))));
        return out;
      };
      break;
    case Does::Pack:
      p.transform = [&tool](std::string s) {
        if (s.starts_with(tool)) s.replace(0, tool.size(), "@");
        return std::vector<Token>{Token::make_text(CowStr(s))};
      };
      p.restore = [&tool](std::string s) {
        if (s.starts_with("@")) s.replace(0, 1, tool);
        return s;
      };
      break;
    case Does::Throw:
      p.throw_in_compress = true;
      break;
    case Does::Wrap:
      break;
  }
}

}  // namespace

TEST(PluginDispatcher, QuickSkipAndKeywords) {
  struct Case {
    std::string text;
    bool skipped;
  };
  const Case cases[] = {
      {std::string(999, 'a'), true},
      {std::string(1000, 'a'), false},
      {"select x from y where z", true},  // keywords are case-sensitive
      {"SELECT x", false},
      {"a single . dot", false},
      {"one-dash", false},
      // Each keyword that is one byte, then longer keywords in text without any of those bytes.
      {"key: value", false},
      {"left/right", false},
      {"snake_case", false},
      {"a = b", false},
      {"list [x", false},
      {"brace { here", false},
      {"back\\slash", false},
      {"we met at noon", false},
      {"see the http link", false},
      {"no Exception here", false},
      {"plain words without any", true},
      {"\x1B[31merror\x1B[0m: x", false},  // the colour codes hid nothing after stripping
      {"plain words only", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto* p = new FakePlugin("p", 100, 0.9f);
    Harness run({p});
    auto r = run.dispatch(c.text);
    if (c.skipped) {
      EXPECT_EQ(tier(r), "passthrough/quick_skip_no_keyword");
      EXPECT_EQ(p->detect_calls, 0);
      EXPECT_FALSE(r.plugin.has_value());
    } else {
      EXPECT_EQ(tier(r), "full/plugin_match");
      EXPECT_EQ(p->detect_calls, 1);
    }
  }
}

// Redaction is a filter: a slice holding a secret is redacted before any plugin sees it, the
// sticky, a hinted or a detected one, and the redacted text goes on to the plugin of its format.
TEST(PluginDispatcher, SecretsAreRedactedBeforeRouting) {
  auto* tool = new FakePlugin("gcc_log", 150, 0.9f);
  Harness run({tool}, /*with_privacy=*/true);
  const std::vector<std::string> hints = {"gcc_log"};

  run.sticky = "gcc_log";
  auto r = run.dispatch("main.c:3: warning: GITHUB_TOKEN=ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", &hints);
  EXPECT_EQ(run.joined(r), "gcc_log(main.c:3: warning: GITHUB_TOKEN=[GHTOK])");
  EXPECT_EQ(r.plugin, std::optional<std::string>("gcc_log"));
  EXPECT_EQ(tier(r), "full/sticky_plugin");
  EXPECT_EQ(r.metadata->at("privacy.redacted"), "true");

  run.sticky.reset();
  r = run.dispatch("gcc: password=hunter2 token=abc123 AKIAIOSFODNN7EXAMPLE");
  // Three placeholders in what the plugin gave back: the result tells them, for the one legend
  // that heads the whole document; the slice's output holds no legend line of its own (a slice
  // may begin anywhere in the text).
  EXPECT_EQ(run.joined(r), "gcc_log(gcc: password=[SEC] token=[SEC] [AWSID])");
  EXPECT_EQ(r.placeholders.count, 3u);
  EXPECT_EQ(run.dispatcher->secret_guard()->legend(r.placeholders),
            "[legend] [SEC]=secret-redaction [AWSID]=aws-access-key-id-redaction (irreversible)");
  EXPECT_EQ(r.plugin, std::optional<std::string>("gcc_log"));
  EXPECT_EQ(run.sticky, std::optional<std::string>("gcc_log"));
}

// Taken by no plugin, a redacted slice is the redaction's own result; a short one without any of
// the quick-skip keywords is redacted all the same.
TEST(PluginDispatcher, RedactedSliceThatNoPluginTakes) {
  auto* tool = new FakePlugin("gcc_log", 150, 0.9f, /*matched=*/false);
  Harness run({tool}, /*with_privacy=*/true);
  auto r = run.dispatch("AKIAIOSFODNN7EXAMPLE");
  EXPECT_EQ(run.joined(r), "[AWSID]");
  EXPECT_EQ(r.plugin, std::optional<std::string>("privacy"));
  EXPECT_EQ(tier(r), "full/plugin_match");
  EXPECT_EQ(r.metadata->at("privacy.mode"), "irreversible");

  EXPECT_EQ(r.placeholders.count, 1u);
  EXPECT_NE(r.placeholders.kinds, 0u);

  // Without a secret the slice goes its way untouched, with no redaction marks.
  r = run.dispatch("main.c:4: warning: unused variable");
  EXPECT_EQ(run.joined(r), "main.c:4: warning: unused variable");
  EXPECT_FALSE(r.plugin.has_value());
  EXPECT_FALSE(r.metadata && r.metadata->contains("privacy.redacted"));
  // A placeholder's shape that the text itself holds is no redaction's: nothing to explain.
  r = run.dispatch("main.c:4: warning: unused variable [SEC]");
  EXPECT_EQ(r.placeholders, vantrel::PlaceholderTally{});
}

// A plugin may set a redacted piece aside in the dictionary ("password=[SEC]" as a reference):
// its value counts wherever the reference stands, in the text or as a reference token, so that
// the document's legend explains what the reader meets in the dictionary.
TEST(PluginDispatcher, PlaceholdersSetAsideInTheDictionaryCount) {
  auto* tool = new FakePlugin("gcc_log", 150, 0.9f);
  dispatcher_harness::DispatcherHarness run(plugin_list({tool}, /*with_privacy=*/true), /*bound=*/true);
  run.dispatcher->hold_outputs_to_frame(false);
  DictionaryManager& values = *run.engine.manager();
  tool->transform = [&values](std::string text) {
    const std::string piece = "password=[SEC]";
    const std::string reference = values.get_or_add_macro(piece);
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
      text.replace(at, piece.size(), reference);
    // The last reference as a token of its own.
    text.resize(text.size() - reference.size());
    std::vector<Token> out;
    out.push_back(Token::make_text(CowStr(std::move(text))));
    out.push_back(Token::make_dict_ref(reference));
    return out;
  };
  const CompressResult r = run.dispatch("a password=hunter2 b password=hunter3 c password=hunter4");
  ASSERT_EQ(r.tokens.size(), 2u);
  EXPECT_EQ(r.tokens[0].text.view().find("[SEC]"), std::string_view::npos);
  EXPECT_EQ(r.placeholders.count, 3u);
  EXPECT_EQ(run.dispatcher->secret_guard()->legend(r.placeholders),
            "[legend] [SEC]=secret-redaction (irreversible)");
}

TEST(PluginDispatcher, StripsEscapesAndCountsBytes) {
  auto* p = new FakePlugin("p", 100, 0.9f);
  Harness run({p});
  auto r = run.dispatch("\x1B[31mgcc\x1B[0m");
  EXPECT_EQ(run.joined(r), "p(gcc)");
  EXPECT_EQ(run.dispatcher->ansi_bytes_stripped(), 9u);
}

// A slice is looked through for an escape character or a "[" sixty-four bytes a step where the
// processor allows, the bytes after those blocks as one block laid over the end: a sequence, a
// bare colour sequence or a lone "[" at every place of slices of every length around the blocks
// is stripped exactly where strip_ansi strips it, and a slice without either is left alone.
TEST(PluginDispatcher, EscapesAreFoundAtEveryPlace) {
  vantrel::Arena arena;
  for (const std::string mark : {"\x1B[31m", "[31m", "[", "\x1B"}) {
    for (std::size_t size = 0; size <= 200; size += size < 140 ? 1 : 7) {
      const std::string plain(size, 'x');
      vantrel::Slice whole;
      whole.text = vantrel::CowStr::borrowed(plain);
      EXPECT_FALSE(vantrel::strip_ansi_slice(whole, arena).has_value()) << size;
      for (std::size_t at = 0; at <= size; ++at) {
        const std::string text = plain.substr(0, at) + mark + plain.substr(at);
        vantrel::Slice slice;
        slice.text = vantrel::CowStr::borrowed(text);
        const std::optional<vantrel::Slice> stripped = vantrel::strip_ansi_slice(slice, arena);
        const std::string expected = vantrel::strip_ansi(text);
        ASSERT_EQ(stripped.has_value(), expected.size() != text.size()) << mark << " " << size << " " << at;
        if (stripped) {
          EXPECT_EQ(stripped->view(), expected) << mark << " " << size << " " << at;
        }
      }
    }
  }
}

TEST(PluginDispatcher, ThresholdsAreStrict) {
  {
    auto* a = new FakePlugin("a", 100, 0.1f);
    Harness run({a});
    EXPECT_EQ(tier(run.dispatch("gcc x")), "passthrough/no_plugin_candidate");
  }
  {
    auto* a = new FakePlugin("a", 100, 0.1000001f);
    Harness run({a});
    EXPECT_EQ(tier(run.dispatch("gcc x")), "full/plugin_match");
    EXPECT_EQ(run.sticky, "a");
  }
  {
    // A sticky plugin at exactly 0.5 is not taken as sticky, but may still win detection.
    auto* a = new FakePlugin("a", 100, 0.5f);
    Harness run({a});
    run.sticky = "a";
    EXPECT_EQ(tier(run.dispatch("gcc x")), "full/plugin_match");
    // Its answer as the sticky plugin stands in the full round: it is asked once.
    EXPECT_EQ(a->detect_calls, 1);
  }
  {
    auto* a = new FakePlugin("a", 100, 0.51f);
    Harness run({a});
    run.sticky = "a";
    EXPECT_EQ(tier(run.dispatch("no keyword at all here")), "full/sticky_plugin");
  }
  {
    auto* a = new FakePlugin("a", 100, std::numeric_limits<float>::quiet_NaN());
    auto* b = new FakePlugin("b", 100, 0.2f);
    Harness run({a, b});
    auto r = run.dispatch("gcc x");
    EXPECT_EQ(run.joined(r), "b(gcc x)");
  }
}

// The sticky name is resolved as the name table resolves it, however the slices before left it:
// a name registered twice means the later plugin, even right after the earlier one won a round.
TEST(PluginDispatcher, StickyNameResolvesToTheSamePluginAsItsLookup) {
  auto* a = new FakePlugin("a", 100, 0.9f);
  auto* b = new FakePlugin("b", 100, 0.9f);
  auto* first_dup = new FakePlugin("dup", 90, 0.95f);
  auto* last_dup = new FakePlugin("dup", 100, 0.9f);
  Harness run({a, b, first_dup, last_dup});

  // A full round: the earlier "dup" claims most strongly and wins, and its name stays sticky.
  EXPECT_EQ(run.joined(run.dispatch("gcc x")), "dup(gcc x)");
  ASSERT_EQ(run.sticky, std::optional<std::string>("dup"));
  EXPECT_EQ(first_dup->compress_calls, 1);

  struct Step {
    const char* sticky;
    const char* output;
  };
  const Step steps[] = {{"dup", "dup(s)"}, {"a", "a(s)"}, {"b", "b(s)"}, {"a", "a(s)"},
                        {"a", "a(s)"},     {"dup", "dup(s)"}, {"b", "b(s)"}};
  int last_dup_calls = 0;
  for (const Step& step : steps) {
    run.sticky = step.sticky;
    const CompressResult r = run.dispatch("s");
    EXPECT_EQ(tier(r), "full/sticky_plugin") << step.sticky;
    EXPECT_EQ(run.joined(r), step.output) << step.sticky;
    if (std::string_view(step.sticky) == "dup") ++last_dup_calls;
  }
  EXPECT_EQ(first_dup->compress_calls, 1);
  EXPECT_EQ(last_dup->compress_calls, last_dup_calls);
  EXPECT_EQ(a->compress_calls, 3);
  EXPECT_EQ(b->compress_calls, 2);
}

TEST(PluginDispatcher, CandidateOrder) {
  struct Case {
    float ca;
    std::uint8_t pa;
    float cb;
    std::uint8_t pb;
    std::vector<std::string> hints;
    std::string winner;
  };
  const Case cases[] = {
      {0.8f, 150, 0.8f, 90, {}, "b"},      // equal confidence: smaller priority first
      {0.8f, 90, 0.8f, 90, {}, "a"},       // complete tie: registry order
      {0.6f, 200, 0.9f, 10, {}, "b"},      // higher confidence first
      {0.8f, 150, 0.8f, 90, {"a"}, "a"},   // a hinted plugin goes first among equal claims
      {0.3f, 200, 0.9f, 10, {"a"}, "b"},   // but never before a stronger claim
      {0.8f, 150, 0.8f, 90, {"zzz"}, "b"}, // a hint naming nobody changes nothing
  };
  for (const auto& c : cases) {
    auto* a = new FakePlugin("a", c.pa, c.ca);
    auto* b = new FakePlugin("b", c.pb, c.cb);
    Harness run({a, b});
    auto r = run.dispatch("gcc", c.hints.empty() ? nullptr : &c.hints);
    EXPECT_EQ(*r.plugin, c.winner);
    EXPECT_EQ(run.sticky, c.winner);
  }
}

// A longer text goes whole to a plugin made for documents only where that plugin claims it more
// strongly than any other, and strongly enough to be kept as the sticky plugin.
TEST(PluginDispatcher, WholeDocumentClaim) {
  struct Case {
    float document;  // the document plugin's claim
    float other;     // a plugin for another format
    std::uint8_t other_priority;
    bool whole;
  };
  const Case cases[] = {
      {0.9f, 0.2f, 90, true},
      {0.9f, 1.0f, 90, false},   // a log plugin's stronger claim: the text is sliced as a log
      {0.8f, 0.8f, 10, false},   // an equal claim of a plugin that goes first
      {0.8f, 0.8f, 250, true},   // ... or after the document plugin
      {0.5f, 0.0f, 90, false},   // a weak claim is not enough to take the text whole
  };
  for (const auto& c : cases) {
    auto* doc = new FakePlugin("doc", 110, c.document);
    doc->document = true;
    auto* other = new FakePlugin("other", c.other_priority, c.other, c.other > 0.0f);
    Harness run({other, doc});
    EXPECT_EQ(run.dispatcher->claims_whole_document("{\"a\": 1}"), c.whole)
        << c.document << " " << c.other << " " << int(c.other_priority);
  }
  // A withheld document plugin claims nothing.
  auto* doc = new FakePlugin("doc", 110, 0.9f);
  doc->document = true;
  Harness run({doc});
  const std::string_view names[] = {"doc"};
  run.dispatcher->withhold_plugins(names);
  EXPECT_FALSE(run.dispatcher->claims_whole_document("{\"a\": 1}"));
}

// A withheld plugin is neither asked nor run, in the full round as in the sticky step, and a
// later call's list replaces the one before it.
TEST(PluginDispatcher, WithheldPluginsAreNotAsked) {
  struct Case {
    std::vector<std::string_view> withheld;
    std::string winner;  // empty: no plugin took the slice
  };
  const Case cases[] = {
      {{}, "a"},
      {{"a"}, "b"},
      {{"b"}, "a"},
      {{"a", "b"}, ""},
  };
  auto* a = new FakePlugin("a", 10, 0.9f);
  auto* b = new FakePlugin("b", 20, 0.4f);
  Harness run({a, b}, /*with_privacy=*/true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.winner);
    run.dispatcher->withhold_plugins(c.withheld);
    for (const std::string& sticky : {std::string("a"), std::string("b"), std::string()}) {
      run.sticky = sticky.empty() ? std::nullopt : std::optional<std::string>(sticky);
      a->detect_calls = 0;
      b->detect_calls = 0;
      const CompressResult r = run.dispatch("gcc: x");
      EXPECT_EQ(r.plugin.value_or(""), c.winner) << sticky;
      for (const FakePlugin* p : {a, b}) {
        const bool held = std::find(c.withheld.begin(), c.withheld.end(), p->name()) != c.withheld.end();
        if (held) {
          EXPECT_EQ(p->detect_calls, 0) << p->name() << " " << sticky;
        }
      }
    }
  }
}

// Working out hints costs a classification of the slice, so they are asked for only where
// they can change the order: two or more candidates with equal claims.
TEST(PluginDispatcher, HintsAreAskedOnlyWhenTheyCanOrderCandidates) {
  struct Case {
    const char* name;
    std::string text;
    bool second_matches;  // whether plugin "a" is a candidate too
    float a_confidence;
    std::optional<std::string> sticky;
    int expected_calls;
    std::string winner;
  };
  const Case cases[] = {
      {"two equal candidates", "gcc", true, 0.9f, std::nullopt, 1, "a"},
      {"a stronger claim leads", "gcc", true, 0.3f, std::nullopt, 0, "b"},
      {"one candidate", "gcc", false, 0.9f, std::nullopt, 0, "b"},
      {"sticky plugin takes the slice", "gcc", true, 0.9f, "b", 0, "b"},
      {"quick skip", "plain words only", true, 0.9f, std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* a = new FakePlugin("a", 200, c.a_confidence, c.second_matches);
    auto* b = new FakePlugin("b", 10, 0.9f);
    Harness run({a, b});
    run.sticky = c.sticky;
    Slice s;
    s.text = CowStr(c.text);
    int calls = 0;
    auto hints = [&] {
      ++calls;
      return std::vector<std::string_view>{"a"};
    };
    auto r = run.dispatcher->dispatch_slice_sticky(s, hints, run.engine, run.dedup, run.arena, nullptr, run.sticky);
    EXPECT_EQ(calls, c.expected_calls);
    EXPECT_EQ(r.plugin.value_or(""), c.winner);
  }
}

// With a hint vocabulary set, candidates that no hint can name are not worth a classification.
TEST(PluginDispatcher, HintVocabularySkipsHintsThatCannotApply) {
  struct Case {
    const char* name;
    std::vector<std::string_view> vocabulary;
    int expected_calls;
    std::string winner;
  };
  const Case cases[] = {
      {"no candidate in the vocabulary", {"zzz"}, 0, "b"},
      {"empty vocabulary", {}, 0, "b"},
      {"a lower candidate in the vocabulary", {"a"}, 1, "a"},
      // Hints could only name "b", which leads already.
      {"only the leading candidate in the vocabulary", {"b"}, 0, "b"},
      {"both candidates in the vocabulary", {"a", "b"}, 1, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* a = new FakePlugin("a", 200, 0.9f);
    auto* b = new FakePlugin("b", 10, 0.9f);
    Harness run({a, b});
    run.dispatcher->set_hint_vocabulary(c.vocabulary);
    Slice s;
    s.text = CowStr(std::string("gcc"));
    int calls = 0;
    // A hint source names only plugins of the vocabulary: here "a" when it may.
    auto hints = [&] {
      ++calls;
      return std::find(c.vocabulary.begin(), c.vocabulary.end(), "a") != c.vocabulary.end()
                 ? std::vector<std::string_view>{"a"}
                 : std::vector<std::string_view>{"b"};
    };
    auto r = run.dispatcher->dispatch_slice_sticky(s, hints, run.engine, run.dedup, run.arena, nullptr, run.sticky);
    EXPECT_EQ(calls, c.expected_calls);
    EXPECT_EQ(r.plugin.value_or(""), c.winner);
  }
}

TEST(PluginDispatcher, FailingPluginIsContainedAndBlacklisted) {
  auto* bad = new FakePlugin("bad", 1, 0.9f);
  bad->throw_in_compress = true;
  auto* good = new FakePlugin("good", 2, 0.5f);
  Harness run({bad, good});
  for (int i = 0; i < 5; ++i) {
    auto r = run.dispatch("gcc line");
    EXPECT_EQ(*r.plugin, "good");
    run.sticky.reset();
  }
  // Tried on its first three slices, skipped from the fourth on.
  EXPECT_EQ(bad->compress_calls, 3);
  EXPECT_TRUE(run.dispatcher->is_plugin_blacklisted("bad"));
  auto panics = run.dispatcher->take_panic_counts();
  EXPECT_EQ(panics["bad"], 3u);
  EXPECT_TRUE(run.dispatcher->take_panic_counts().empty());

  // When every candidate fails the slice passes as degraded plain text.
  auto* only = new FakePlugin("only", 1, 0.9f);
  only->throw_in_compress = true;
  Harness lone({only});
  auto r = lone.dispatch("gcc z");
  EXPECT_EQ(tier(r), "degraded/plugin_failed");
  EXPECT_EQ(lone.joined(r), "gcc z");
}

// Plugins that share a name share one failure count, as the name is what the count is kept by;
// a name nobody registered has no count at all.
TEST(PluginDispatcher, FailuresAreCountedPerName) {
  auto* first = new FakePlugin("dup", 1, 0.9f);
  auto* second = new FakePlugin("dup", 1, 0.8f);
  first->throw_in_compress = second->throw_in_compress = true;
  auto* good = new FakePlugin("good", 2, 0.5f);
  Harness run({first, second, good});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*run.dispatch("gcc").plugin, "good");
  // Two failures on the first slice, two more on the second: from the third on neither is asked.
  EXPECT_EQ(first->compress_calls, 2);
  EXPECT_EQ(second->compress_calls, 2);
  EXPECT_TRUE(run.dispatcher->is_plugin_blacklisted("dup"));
  EXPECT_FALSE(run.dispatcher->is_plugin_blacklisted("good"));
  for (int i = 0; i < 3; ++i) run.dispatcher->record_plugin_failure("nobody");
  EXPECT_FALSE(run.dispatcher->is_plugin_blacklisted("nobody"));
}

TEST(PluginDispatcher, ThrowingDetectCountsAsNoMatchAndFailure) {
  auto* bad = new FakePlugin("bad", 1, 0.9f);
  bad->throw_in_detect = true;
  auto* good = new FakePlugin("good", 2, 0.3f);
  Harness run({bad, good});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*run.dispatch("gcc").plugin, "good");
  EXPECT_EQ(bad->detect_calls, 3);
  EXPECT_TRUE(run.dispatcher->is_plugin_blacklisted("bad"));
}

TEST(PluginDispatcher, StickyAnswerStandsInTheFullRoundUnlessItFailed) {
  {
    // Too weak to be taken as sticky, the plugin still wins the full round on the same answer.
    auto* a = new FakePlugin("a", 100, 0.3f);
    auto* b = new FakePlugin("b", 100, 0.2f);
    Harness run({a, b});
    run.sticky = "a";
    EXPECT_EQ(run.joined(run.dispatch("gcc x")), "a(gcc x)");
    EXPECT_EQ(a->detect_calls, 1);
    EXPECT_EQ(b->detect_calls, 1);
  }
  {
    // A detector that threw as the sticky plugin is asked again, and each fault is counted.
    auto* bad = new FakePlugin("bad", 1, 0.9f);
    bad->throw_in_detect = true;
    auto* good = new FakePlugin("good", 2, 0.3f);
    Harness run({bad, good});
    run.sticky = "bad";
    EXPECT_EQ(*run.dispatch("gcc").plugin, "good");
    EXPECT_EQ(bad->detect_calls, 2);
    EXPECT_FALSE(run.dispatcher->is_plugin_blacklisted("bad"));
    run.sticky = "bad";
    EXPECT_EQ(*run.dispatch("gcc").plugin, "good");
    EXPECT_EQ(bad->detect_calls, 3);
    EXPECT_TRUE(run.dispatcher->is_plugin_blacklisted("bad"));
  }
}

// A plugin that words gate is still asked about every slice of a type it claims whatever the
// slice holds, and only then without its words.
TEST(PluginDispatcher, SliceTypesAPluginClaimsPassTheGate) {
  struct Typed final : FakePlugin {
    using FakePlugin::FakePlugin;
    std::span<const std::string_view> detect_words() const override {
      static constexpr std::string_view kWords[] = {"zebra"};
      return kWords;
    }
    std::uint32_t claimed_slice_types() const override {
      return std::uint32_t{1} << static_cast<unsigned>(SliceType::CodeBlock);
    }
  };
  struct Case {
    SliceType type;
    std::string text;
    bool asked;
  };
  const Case cases[] = {
      {SliceType::Line, "gcc x", false},
      {SliceType::Paragraph, "gcc x", false},
      {SliceType::Line, "gcc Zebra", true},
      {SliceType::CodeBlock, "gcc x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " as " + std::string(to_string(c.type)));
    auto* typed = new Typed("typed", 100, 0.9f);
    Harness run({typed});
    run.slice_type = c.type;
    const CompressResult r = run.dispatch(c.text);
    EXPECT_EQ(typed->detect_calls, c.asked ? 1 : 0);
    EXPECT_EQ(r.plugin.value_or(""), c.asked ? "typed" : "");
  }
}

TEST(PluginDispatcher, FollowUpChains) {
  // a -> b -> c ... each follow-up claims and wraps its input; the chain stops at depth 5.
  std::vector<FakePlugin*> chain;
  for (int i = 0; i < 8; ++i) {
    auto* p = new FakePlugin(std::string(1, char('a' + i)), 100, i == 0 ? 0.9f : 0.5f);
    if (i < 7) p->follow_ups = {std::string(1, char('a' + i + 1))};
    chain.push_back(p);
  }
  Harness run(chain);
  auto r = run.dispatch("gcc");
  EXPECT_EQ(run.joined(r), "f(e(d(c(b(a(gcc))))))");
  EXPECT_EQ(*r.plugin, "a");
  EXPECT_EQ(chain[6]->compress_calls, 0);

  // Each text token goes to the follow-up that claims it most strongly, as a slice goes to a
  // plugin: one that does not recognise the token never runs on it (a transcript's follow-ups
  // would summarise a package log as a test run). Unknown names are skipped, non-text tokens
  // kept, and a token stays as it is when its follow-up fails.
  struct Case {
    const char* name;
    float broken;  // the claims of the two follow-ups; 0 is no match
    float wrap;
    std::string joined;
  };
  const Case cases[] = {
      {"no follow-up claims the token", 0.0f, 0.0f, "gcc$M1"},
      {"a claim at the candidate threshold is no claim", 0.0f, 0.1f, "gcc$M1"},
      {"the stronger claim runs", 0.4f, 0.6f, "wrap(gcc)$M1"},
      {"equal claims: the first named runs", 0.6f, 0.6f, "gcc$M1"},
      {"the claimant fails: the token stays", 0.6f, 0.4f, "gcc$M1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* head = new FakePlugin("head", 1, 0.9f);
    head->follow_ups = {"missing", "broken", "wrap"};
    head->transform = [](std::string s) {
      return std::vector<Token>{Token::make_text(CowStr(s)), Token::make_dict_ref("$M1")};
    };
    auto* broken = new FakePlugin("broken", 1, c.broken, c.broken > 0.0f);
    broken->throw_in_compress = true;
    auto* wrap = new FakePlugin("wrap", 1, c.wrap, c.wrap > 0.0f);
    Harness run2({head, broken, wrap});
    auto r2 = run2.dispatch("gcc");
    EXPECT_EQ(run2.joined(r2), c.joined);
    EXPECT_EQ(*r2.plugin, "head");
  }

  // A lone follow-up is asked only whether it claims the token above the threshold: the same
  // answers as its detection gives, once per token, and a detector that throws claims nothing.
  struct Lone {
    const char* name;
    float claim;  // 0 is no match
    bool throws;
    std::string joined;
  };
  const Lone lone_cases[] = {
      {"no claim", 0.0f, false, "gcc$M1"},
      {"a claim at the candidate threshold is no claim", 0.1f, false, "gcc$M1"},
      {"a claim above it runs", 0.2f, false, "tail(gcc)$M1"},
      {"a detector that throws claims nothing", 0.9f, true, "gcc$M1"},
  };
  for (const auto& c : lone_cases) {
    SCOPED_TRACE(c.name);
    auto* head = new FakePlugin("head", 1, 0.9f);
    head->follow_ups = {"tail"};
    head->transform = [](std::string s) {
      return std::vector<Token>{Token::make_text(CowStr(s)), Token::make_dict_ref("$M1")};
    };
    auto* tail = new FakePlugin("tail", 2, c.claim, c.claim > 0.0f);
    tail->throw_in_detect = c.throws;
    Harness run3({head, tail});
    auto r3 = run3.dispatch("gcc");
    EXPECT_EQ(run3.joined(r3), c.joined);
    EXPECT_EQ(*r3.plugin, "head");
    EXPECT_EQ(tail->detect_calls, 2);  // once as a candidate for the slice, once for the token
    if (c.throws) {
      // The next slice goes to the sticky head at once: its token's question is the third fault.
      EXPECT_EQ(run3.joined(run3.dispatch("gcc")), c.joined);
      EXPECT_TRUE(run3.dispatcher->is_plugin_blacklisted("tail"));
    }
  }
}

// What detect learned travels to the compress of the same plugin on the same slice, and to no
// other: not to a plugin that runs after the winner failed, not to a follow-up.
TEST(PluginDispatcher, DetectNotesReachOnlyTheirOwnCompress) {
  auto* broken = new FakePlugin("broken", 1, 0.9f);
  broken->throw_in_compress = true;
  auto* winner = new FakePlugin("winner", 1, 0.8f);
  winner->follow_ups = {"tail"};
  winner->transform = [](std::string s) { return std::vector<Token>{Token::make_text(CowStr("tail " + s))}; };
  auto* tail = new FakePlugin("tail", 1, 0.5f);
  for (FakePlugin* p : {broken, winner, tail}) p->write_notes = true;
  Harness run({broken, winner, tail});

  EXPECT_EQ(run.joined(run.dispatch("gcc one")), "tail(tail gcc one)");
  // The sticky plugin is asked again on the next slice, and compresses it with that detection's note.
  EXPECT_EQ(run.joined(run.dispatch("gcc two")), "tail(tail gcc two)");
  EXPECT_EQ(broken->notes_received, std::vector<std::string>{"broken:gcc one"});
  EXPECT_EQ(winner->notes_received, (std::vector<std::string>{"winner:gcc one", "winner:gcc two"}));
  EXPECT_EQ(tail->notes_received, (std::vector<std::string>{"-", "-"}));
}

// The path plugin claims any text with a separator; kept as the sticky plugin it would take the
// following slices from the plugins made for them.
TEST(PluginDispatcher, PathPluginIsNeverSticky) {
  auto* path = new FakePlugin(std::string(plugin_with_role(PluginRole::PathFallback)), 250, 0.9f);
  auto* log = new FakePlugin("log", 100, 0.3f);
  Harness run({path, log});
  EXPECT_EQ(*run.dispatch("a/b").plugin, plugin_with_role(PluginRole::PathFallback));
  EXPECT_FALSE(run.sticky.has_value());
  // A sticky plugin that does not hold this slice stays for the next one.
  run.sticky = "log";
  EXPECT_EQ(*run.dispatch("a/b").plugin, plugin_with_role(PluginRole::PathFallback));
  EXPECT_EQ(run.sticky, "log");
}

// A plugin that leaves CompressResult::plugin empty gets its own name filled in, on every road
// to a result, so that its timings are not filed under the passthrough name.
TEST(PluginDispatcher, FillsInTheNameAPluginLeftOut) {
  struct Case {
    const char* name;
    std::optional<std::string> sticky;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"candidate", std::nullopt, "gcc", "full/plugin_match"},
      {"sticky plugin", "quiet", "no keyword at all", "full/sticky_plugin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* quiet = new FakePlugin("quiet", 1, 0.9f);
    quiet->leave_name_empty = true;
    Harness run({quiet});
    run.sticky = c.sticky;
    auto r = run.dispatch(c.text);
    EXPECT_EQ(tier(r), c.reason);
    EXPECT_EQ(r.plugin, std::optional<std::string>("quiet"));
  }

  // A chain's result carries its head's name; a name the plugin gave is kept as it is.
  auto* head = new FakePlugin("head", 1, 0.9f);
  head->leave_name_empty = true;
  head->follow_ups = {"tail"};
  auto* tail = new FakePlugin("tail", 1, 0.5f);
  Harness chained({head, tail});
  auto r = chained.dispatch("gcc");
  EXPECT_EQ(chained.joined(r), "tail(head(gcc))");
  EXPECT_EQ(r.plugin, std::optional<std::string>("head"));

  // Passthrough results stay without a name.
  auto* silent = new FakePlugin("silent", 1, 0.9f, false);
  Harness none({silent});
  EXPECT_FALSE(none.dispatch("gcc").plugin.has_value());
}

TEST(PluginDispatcher, UnwrapRecursive) {
  auto* a = new FakePlugin("a", 1, 0.0f, false);
  a->unwrap_prefix = "<";
  auto* b = new FakePlugin("b", 1, 0.0f, false);
  b->unwrap_prefix = "[";
  Harness run({a, b});
  EXPECT_EQ(run.dispatcher->unwrap_recursive("<[<x"), "x");
  EXPECT_EQ(run.dispatcher->unwrap_recursive("<<<<<<<x"), "<<x");  // at most five passes
  EXPECT_FALSE(run.dispatcher->unwrap_recursive("plain").has_value());
}

// The trace tells the text a follow-up rewrote from the text it ran over and gave back as it was:
// the routing probe reports the first per plugin.
TEST(PluginDispatcher, AuditEffectsSplitFollowUpRuns) {
  auto* head = new FakePlugin("head", 1, 0.9f);
  head->follow_ups = {"same"};
  auto* same = new FakePlugin("same", 2, 0.5f);
  same->follow_ups = {"wrap"};
  same->transform = [](std::string s) {  // the text back in two pieces
    std::vector<Token> out;
    out.push_back(Token::make_text(CowStr(s.substr(0, 2))));
    out.push_back(Token::make_text(CowStr(s.substr(2))));
    return out;
  };
  auto* wrap = new FakePlugin("wrap", 3, 0.5f);
  Harness run({head, same, wrap});
  run.dispatcher->begin_audit_trace();
  // Follow-ups run on each text token: "wrap", the follow-up of "same", runs on both of the
  // pieces "same" gave back.
  EXPECT_EQ(run.joined(run.dispatch("gcc")), "wrap(he)wrap(ad(gcc))");
  auto effects = run.dispatcher->take_audit_effects();
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_EQ(effects[0], (PluginAuditEffect{"head", 1, 1, 3, 9, true, 0, 0, 0}));
  EXPECT_EQ(effects[1], (PluginAuditEffect{"same", 2, 1, 9, 9, false, 1, 9, 0}));
  EXPECT_EQ(effects[2], (PluginAuditEffect{"wrap", 3, 2, 9, 21, true, 2, 9, 9}));
}

TEST(PluginDispatcher, AuditEffectsAndChain) {
  auto* a = new FakePlugin("a", 7, 0.9f);
  Harness run({a});
  run.dispatch("gcc");  // not recorded: no trace open
  run.dispatcher->begin_audit_trace();
  run.dispatch("gcc");
  run.dispatch("make[1]");
  auto effects = run.dispatcher->take_audit_effects();
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0], (PluginAuditEffect{"a", 7, 2, 3 + 7, 6 + 10, true}));
  EXPECT_TRUE(run.dispatcher->take_audit_effects().empty());
  auto chain = run.dispatcher->audit_plugin_chain();
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].plugin_id, "a");
}

TEST(PluginDispatcher, ConcurrentDispatchIsSafe) {
  auto* bad = new FakePlugin("bad", 1, 0.9f);
  bad->throw_in_compress = true;
  auto* good = new FakePlugin("good", 2, 0.5f);
  PluginList list;
  list.emplace_back(bad);
  list.emplace_back(good);
  PluginDispatcher d(std::move(list), 1000, SafeExecutor{});
  std::vector<std::thread> threads;
  std::atomic<int> good_results{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      DictionaryEngine engine;
      DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
      Arena arena;
      for (int i = 0; i < 200; ++i) {
        std::optional<std::string> sticky;
        Slice s;
        s.text = CowStr("gcc \x1B[1mbold\x1B[0m");
        auto r = d.dispatch_slice_sticky(s, nullptr, engine, dedup, arena, nullptr, sticky);
        if (r.plugin == std::optional<std::string>("good")) ++good_results;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good_results, 800);
  EXPECT_EQ(d.ansi_bytes_stripped(), 800u * 8);
  EXPECT_TRUE(d.is_plugin_blacklisted("bad"));
}

TEST(ParseTier, WithParseTierSetsOnlyTheTier) {
  CompressResult r;
  r.metadata.emplace();
  r.metadata->emplace("other", "1");
  r = with_parse_tier(std::move(r), ParseTier::Passthrough, ParseReason::QuickSkipNoKeyword);
  r = with_parse_tier(std::move(r), ParseTier::Full, ParseReason::PluginMatch);
  EXPECT_EQ(r.parse, (ParseOutcome{ParseTier::Full, ParseReason::PluginMatch}));
  EXPECT_EQ(*r.metadata, (std::map<std::string, std::string>{{"other", "1"}}));
  // The texts the metrics' dispatch events carry.
  const std::pair<ParseReason, std::string_view> reasons[] = {
      {ParseReason::PluginMatch, "plugin_match"},
      {ParseReason::StickyPlugin, "sticky_plugin"},
      {ParseReason::QuickSkipNoKeyword, "quick_skip_no_keyword"},
      {ParseReason::PluginFailed, "plugin_failed"},
      {ParseReason::NoPluginCandidate, "no_plugin_candidate"},
  };
  for (const auto& [reason, text] : reasons) EXPECT_EQ(to_string(reason), text);
  EXPECT_EQ(to_string(ParseTier::Full), "full");
  EXPECT_EQ(to_string(ParseTier::Degraded), "degraded");
  EXPECT_EQ(to_string(ParseTier::Passthrough), "passthrough");
}

TEST(PluginInterface, Defaults) {
  FakePlugin p("p", 1, 0.9f);
  DictionaryEngine engine;
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;
  Slice s;
  s.text = CowStr("abc");
  auto direct = p.compress(s, {engine, dedup, arena});
  auto ctx = p.compress(s, {engine, dedup, arena});
  EXPECT_EQ(direct.tokens, ctx.tokens);
  EXPECT_EQ(p.normalize("x y"), "x y");
  EXPECT_FALSE(p.peel_document("x").has_value());
  EXPECT_FALSE(static_cast<const Plugin&>(p).Plugin::reads_whole_documents());
}

// The path plugin, whose claim is a fallback, gives way where its form hands the slice back as
// it came (its own text, in one piece or several, or the slice the frame put in place of a form
// that cost the reader more): the next claimant in order is tried, and its form stands where its
// own restore gives the slice back. When every claimant hands the slice back, or a format's own
// plugin does, or the later forms would not restore it, the slice stands as written under the
// first of them, as before. The trace shows the runs of the form that stands.
// An entry set aside as unpaid is paid for by the first form that names it and stands, and then
// never again. A follow-up's frame that keeps its output as written pays for every unpaid entry
// the output names, and the form around it does not read that output for them again; where the
// follow-up's form gives way to its text, the form around it reads that text and pays. A slice
// that names the entry once saves a little less than the entry costs: it stands as written
// while the entry is unpaid, and its form stands once the entry is paid for.
TEST(PluginDispatcher, AnUnpaidEntryIsPaidForOnceWhereverTheChainNamesIt) {
  std::string value = "/srv";
  for (int k = 0; k < 60; ++k) value += "/segment" + std::to_string(k);
  struct Case {
    const char* what;
    bool follow_up_names_it;  // else the head does, and the follow-up's form costs more
  };
  const Case cases[] = {
      {"the follow-up names the entry and its frame pays for it", true},
      {"the head names the entry and the follow-up's form gives way", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* top = new FakePlugin("top", 100, 0.9f);
    auto* sub = new FakePlugin("sub", 100, 0.3f);
    top->follow_ups = {"sub"};
    dispatcher_harness::DispatcherHarness run(plugin_list({top, sub}, /*with_privacy=*/false), /*bound=*/true);
    DictionaryManager& values = *run.engine.manager();
    std::string reference;
    const auto replace = [&](std::string text) {
      reference = values.get_or_add_path(value);
      for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at))
        text.replace(at, value.size(), reference);
      return text;
    };
    top->transform = [&](std::string text) {
      return std::vector<Token>{Token::make_text(CowStr(c.follow_up_names_it ? text : replace(text)))};
    };
    sub->transform = [&](std::string text) {
      if (c.follow_up_names_it) {
        text = replace(text);
      } else if (text.find(reference) != std::string::npos) {
        text += "and more words than the text had before";
      }
      return std::vector<Token>{Token::make_text(CowStr(text))};
    };
    // The entry is made by a form that costs more than its slice, and set aside.
    const std::string once = "copy " + value + " x\n";
    std::string many;
    for (int k = 0; k < 8; ++k) many += "copy " + value + " to out" + std::to_string(k) + "\n";
    CompressResult r = run.dispatch("note " + value + "\n");
    EXPECT_EQ(run.joined(r), "note " + value + "\n");
    ASSERT_FALSE(reference.empty());
    r = run.dispatch(once);
    EXPECT_EQ(run.joined(r), once) << "unpaid";
    r = run.dispatch(many);
    EXPECT_NE(run.joined(r).find(reference), std::string::npos) << run.joined(r);
    r = run.dispatch(once);
    EXPECT_EQ(run.joined(r), "copy " + reference + " x\n") << "paid for";
  }
}

TEST(PluginDispatcher, ClaimThatSavesNothingGivesWay) {
  struct Spec {
    std::string name;
    float confidence;
    Does does;
  };
  struct Case {
    std::string what;
    std::vector<Spec> plugins;
    bool frame;
    std::string text;
    std::string output;
    std::string winner;
    std::string tier;
    std::vector<std::string> traced;
    std::vector<int> compress_calls;
  };
  const std::string tool = "gcc-toolchain-wrapper-x86_64";
  const std::string text = tool + " main.c";
  const std::string path(plugin_with_role(PluginRole::PathFallback));
  const Case cases[] = {
      {"the path plugin's echo gives way to the next",
       {{path, 0.4f, Does::Echo}, {"b", 0.3f, Does::Pack}},
       false, text, "@ main.c", "b", "full/plugin_match", {"b"}, {1, 1}},
      {"the slice in pieces gives way too",
       {{path, 0.4f, Does::EchoInPieces}, {"b", 0.3f, Does::Pack}},
       false, text, "@ main.c", "b", "full/plugin_match", {"b"}, {1, 1}},
      {"every claimant hands it back: the first stands",
       {{path, 0.4f, Does::Echo}, {"b", 0.3f, Does::EchoInPieces}},
       false, text, text, path, "full/plugin_match", {path}, {1, 1}},
      {"a format's plugin after it that hands it back ends the search",
       {{path, 0.4f, Does::Echo}, {"b", 0.3f, Does::Echo}, {"c", 0.2f, Does::Pack}},
       false, text, text, path, "full/plugin_match", {path}, {1, 1, 0}},
      {"a failing claimant is passed over",
       {{path, 0.4f, Does::Echo}, {"b", 0.3f, Does::Throw}, {"c", 0.2f, Does::Pack}},
       false, text, "@ main.c", "c", "full/plugin_match", {"c"}, {1, 1, 1}},
      {"a form the frame finds no cheaper gives way",
       {{path, 0.4f, Does::Wrap}, {"b", 0.3f, Does::Pack}},
       true, text, "@ main.c", "b", "full/plugin_match", {"b"}, {1, 1}},
      {"a later form that does not restore the slice is passed over",
       {{path, 0.4f, Does::Echo}, {"b", 0.3f, Does::Wrap}, {"c", 0.2f, Does::Pack}},
       false, text, "@ main.c", "c", "full/plugin_match", {"c"}, {1, 1, 1}},
      {"nothing but forms that do not restore: the first stands",
       {{path, 0.4f, Does::Echo}, {"b", 0.3f, Does::Wrap}},
       false, text, text, path, "full/plugin_match", {path}, {1, 1}},
      {"a format's plugin that leaves the slice as written keeps it, however weak its claim",
       {{"a", 0.4f, Does::Echo}, {"b", 0.3f, Does::Pack}},
       false, text, text, "a", "full/plugin_match", {"a"}, {1, 0}},
      {"a form that saves stands at once",
       {{path, 0.4f, Does::Wrap}, {"b", 0.3f, Does::Pack}},
       false, text, path + "(" + text + ")", path, "full/plugin_match", {path}, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FakePlugin*> fakes;
    for (std::size_t i = 0; i < c.plugins.size(); ++i) {
      const Spec& spec = c.plugins[i];
      auto* p = new FakePlugin(spec.name, static_cast<std::uint8_t>(10 + i), spec.confidence);
      make_it(*p, spec.does, tool);
      fakes.push_back(p);
    }
    Harness run(fakes);
    run.dispatcher->hold_outputs_to_frame(c.frame);
    run.dispatcher->begin_audit_trace();
    const CompressResult r = run.dispatch(c.text);
    EXPECT_EQ(run.joined(r), c.output);
    EXPECT_EQ(r.plugin.value_or("-"), c.winner);
    // The path plugin is never sticky.
    EXPECT_EQ(run.sticky, c.winner == path ? std::nullopt : std::optional<std::string>(c.winner));
    EXPECT_EQ(tier(r), c.tier);
    std::vector<std::string> traced;
    for (const auto& e : run.dispatcher->take_audit_effects()) traced.push_back(e.plugin_id);
    EXPECT_EQ(traced, c.traced);
    for (std::size_t i = 0; i < fakes.size(); ++i) EXPECT_EQ(fakes[i]->compress_calls, c.compress_calls[i]) << i;
  }
}

// A plugin whose bound lies below a claim already made is asked only where that claim's form
// does not stand. Each case runs with the bounds and without them (every plugin asked first, as
// the full round does), and both give the same form, sticky plugin, tier, trace and runs; the
// detect calls with the bounds show where the plugins were passed over.
TEST(PluginDispatcher, BoundedPluginsAreAskedOnlyWhereTheStrongerFormDoesNotStand) {
  struct Spec {
    std::string name;
    std::uint8_t priority;
    float confidence;
    float bound;
    Does does;
  };
  struct Case {
    std::string what;
    std::vector<Spec> plugins;
    std::vector<std::string> hints;
    std::vector<int> detect_calls;  // with the bounds
    std::string winner;
    // The first plugin hands its output on to the second; the second has failed twice before.
    bool follow_up_failing_twice = false;
  };
  const std::string tool = "gcc-toolchain-wrapper-x86_64";
  const std::string text = tool + " main.c";
  const std::string path(plugin_with_role(PluginRole::PathFallback));
  constexpr float kNone = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"a stronger form that stands: the bounded plugins are not asked",
       {{"a", 50, 0.9f, kNone, Does::Wrap}, {"b", 10, 0.5f, 0.5f, Does::Pack}, {"c", 10, 0.3f, 0.6f, Does::Wrap}},
       {}, {1, 0, 0}, "a"},
      {"a bound equal to the claim is asked, and its smaller priority goes first",
       {{"a", 50, 0.9f, kNone, Does::Wrap}, {"b", 10, 0.9f, 0.9f, Does::Wrap}},
       {}, {1, 1}, "b"},
      {"a bound above the claim is asked, and its stronger claim wins",
       {{"a", 50, 0.6f, kNone, Does::Wrap}, {"b", 10, 0.8f, 0.8f, Does::Wrap}, {"c", 10, 0.3f, 0.5f, Does::Wrap}},
       {}, {1, 1, 0}, "b"},
      {"the path plugin's echo gives way: the bounded plugins are asked after it",
       {{path, 50, 0.9f, kNone, Does::Echo}, {"b", 10, 0.3f, 0.4f, Does::Pack}},
       {}, {1, 1}, "b"},
      {"a format's plugin that hands the slice back ends the search without them",
       {{"a", 50, 0.9f, kNone, Does::Echo}, {"b", 10, 0.3f, 0.4f, Does::Pack}},
       {}, {1, 0}, "a"},
      {"a failing form: the bounded plugins are asked after it",
       {{"a", 50, 0.9f, kNone, Does::Throw}, {"b", 10, 0.3f, 0.4f, Does::Wrap}, {"c", 10, 0.2f, 0.4f, Does::Wrap}},
       {}, {1, 1, 1}, "b"},
      {"equal claims at the top: every plugin is asked and the hints order them",
       {{"a", 20, 0.9f, kNone, Does::Wrap}, {"b", 10, 0.9f, kNone, Does::Wrap}, {"c", 10, 0.3f, 0.4f, Does::Wrap}},
       {"a"}, {1, 1, 1}, "a"},
      {"no claim above the threshold: every plugin is asked",
       {{"a", 50, 0.05f, kNone, Does::Wrap}, {"b", 10, 0.3f, 0.4f, Does::Wrap}},
       {}, {1, 1}, "b"},
      {"a plugin passed over is asked as it stood before the first form ran",
       {{path, 50, 0.9f, kNone, Does::Echo}, {"b", 10, 0.3f, 0.4f, Does::Throw}},
       {}, {1, 2}, path, true},
  };
  struct Outcome {
    std::string output;
    std::string plugin;
    std::optional<std::string> sticky;
    std::string tier;
    std::vector<std::string> traced;
    std::vector<int> compress_calls;
  };
  auto run_case = [&](const Case& c, bool bounded, std::vector<int>& detect_calls) {
    std::vector<FakePlugin*> fakes;
    for (const Spec& spec : c.plugins) {
      auto* p = new FakePlugin(spec.name, spec.priority, spec.confidence);
      if (bounded) p->bound = spec.bound;
      make_it(*p, spec.does, tool);
      fakes.push_back(p);
    }
    if (c.follow_up_failing_twice) fakes[0]->follow_ups = {std::string(fakes[1]->name())};
    Harness run(fakes);
    if (c.follow_up_failing_twice) {
      for (int i = 0; i < 2; ++i) run.dispatcher->record_plugin_failure(fakes[1]->name());
    }
    run.dispatcher->begin_audit_trace();
    const CompressResult r = run.dispatch(text, c.hints.empty() ? nullptr : &c.hints);
    Outcome out{run.joined(r), r.plugin.value_or("-"), run.sticky, tier(r), {}, {}};
    for (const auto& e : run.dispatcher->take_audit_effects()) out.traced.push_back(e.plugin_id);
    for (const FakePlugin* f : fakes) {
      out.compress_calls.push_back(f->compress_calls);
      detect_calls.push_back(f->detect_calls);
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> bounded_detects;
    std::vector<int> full_detects;
    const Outcome bounded = run_case(c, true, bounded_detects);
    const Outcome full = run_case(c, false, full_detects);
    EXPECT_EQ(bounded.output, full.output);
    EXPECT_EQ(bounded.plugin, full.plugin);
    EXPECT_EQ(bounded.sticky, full.sticky);
    EXPECT_EQ(bounded.tier, full.tier);
    EXPECT_EQ(bounded.traced, full.traced);
    EXPECT_EQ(bounded.compress_calls, full.compress_calls);
    EXPECT_EQ(bounded.plugin, c.winner);
    EXPECT_EQ(bounded_detects, c.detect_calls);
  }
}

namespace {

// Notes of a size below, at and above a kept block, and one over-aligned, each filled with a
// pattern of its own, so that two notes sharing memory would show in each other's bytes.
template <std::size_t Size, std::size_t Align = alignof(std::max_align_t)>
struct alignas(Align) SizedNote final : DetectNote {
  explicit SizedNote(unsigned char mark) { bytes.fill(mark); }
  bool intact(unsigned char mark) const {
    return std::all_of(bytes.begin(), bytes.end(), [mark](unsigned char b) { return b == mark; });
  }
  std::array<unsigned char, Size> bytes{};
};

}  // namespace

TEST(PluginDispatcher, NotesNeverShareMemoryWhileTheyLive) {
  // Many alive at once, then freed and made again in waves, so that kept blocks are handed out
  // again: every live note keeps its bytes and the over-aligned ones their alignment.
  std::vector<std::unique_ptr<const DetectNote>> alive;
  std::vector<std::function<bool()>> checks;
  for (int wave = 0; wave < 6; ++wave) {
    for (int i = 0; i < 12; ++i) {
      const auto mark = static_cast<unsigned char>(wave * 12 + i + 1);
      switch (i % 4) {
        case 0: {
          auto note = std::make_unique<SizedNote<8>>(mark);
          const auto* p = note.get();
          checks.push_back([p, mark] { return p->intact(mark); });
          alive.push_back(std::move(note));
          break;
        }
        case 1: {
          auto note = std::make_unique<SizedNote<64 - sizeof(void*)>>(mark);
          const auto* p = note.get();
          checks.push_back([p, mark] { return p->intact(mark); });
          alive.push_back(std::move(note));
          break;
        }
        case 2: {
          auto note = std::make_unique<SizedNote<200>>(mark);
          const auto* p = note.get();
          checks.push_back([p, mark] { return p->intact(mark); });
          alive.push_back(std::move(note));
          break;
        }
        default: {
          auto note = std::make_unique<SizedNote<24, 64>>(mark);
          const auto* p = note.get();
          EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
          checks.push_back([p, mark] { return p->intact(mark); });
          alive.push_back(std::move(note));
          break;
        }
      }
    }
    for (std::size_t k = 0; k < checks.size(); ++k) EXPECT_TRUE(checks[k]()) << "wave " << wave << " note " << k;
    // Free all but a few, oldest first, as rounds let go of their candidates.
    while (alive.size() > 3) {
      alive.erase(alive.begin());
      checks.erase(checks.begin());
    }
  }
}
