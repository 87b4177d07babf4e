#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/rehydration_pipeline/rehydration_pipeline.hpp"

using namespace vantrel;

namespace {

// A plugin whose restore step appends its name, so the order of the plugin pass shows.
class TracePlugin : public Plugin {
 public:
  TracePlugin(std::string name, std::uint8_t priority) : name_(std::move(name)), priority_(priority) {}
  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return priority_; }
  Detection detect(const Slice&) const override { return {false, 0.0f}; }
  CompressResult compress(const Slice&, const CompressContext&) const override { return {}; }
  std::string decompress(std::string text, const RestoreContext&) const override {
    return text + "|" + name_;
  }

 private:
  std::string name_;
  std::uint8_t priority_;
};

CompressionOutput document(std::vector<Token> tokens) {
  CompressionOutput out;
  out.tokens = std::move(tokens);
  return out;
}

std::string restore(const CompressionOutput& out, Dictionary dictionary = {}, bool skip = true) {
  RehydrationPipeline p(std::move(dictionary), PluginList{}, skip);
  auto r = p.rehydrate(out);
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : std::string();
}

Token text(const char* s) { return Token::make_text(CowStr(s)); }
Token text_token(const std::string& s) { return Token::make_text(CowStr(s)); }

}  // namespace

TEST(RehydrationPipeline, JoinsTokens) {
  Dictionary d;
  d.macros["$M1"] = "hello\n";
  const auto out = document({text("plain text, "), Token::make_marker(MarkerKind::StackFrame, "at x"),
                             text(" / "), Token::make_dict_ref("$M1")});
  EXPECT_EQ(restore(out, d), "plain text, at x / hello\n");
}

TEST(RehydrationPipeline, UnknownReferences) {
  const auto out = document({text("cost "), Token::make_dict_ref("$P99")});
  EXPECT_EQ(restore(out), "cost $P99");

  RehydrationPipeline checked(Dictionary{}, PluginList{}, false);
  auto r = checked.rehydrate(out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), "E_REHYDRATION_DICT_RESOLUTION_FAILED:$P99");

  auto finished = checked.rehydrate(document({text("cost $P3 total")}));
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(to_string(finished.error()), "E_REHYDRATION_UNKNOWN_TOKEN:$P3");
  for (const char* fine : {"cost $P3x", "$PK", "$X9", "price: $", "$"}) {
    SCOPED_TRACE(fine);
    EXPECT_TRUE(checked.rehydrate(document({text(fine)})).ok());
  }
  EXPECT_TRUE(checked.rehydrate_with(document({text("dir $D4")}), true).ok());
}

TEST(RehydrationPipeline, FindsWellFormedReferences) {
  struct Case {
    const char* text;
    bool ai;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a $P12 b", false, "$P12"},
      {"$M3", false, "$M3"},
      {"x$PK7", false, "$PK7"},
      {"$C1 $D4", false, "$C1"},
      {"$D4 $M2", true, "$M2"},
      {"$D4", true, std::nullopt},
      {"$PK", false, std::nullopt},
      {"$P", false, std::nullopt},
      {"$X12 $p12", false, std::nullopt},
      {"$P12a $P1_2", false, std::nullopt},
      {"$$P5", false, "$P5"},
      {"end$", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_unresolved_dict_token(c.text, c.ai), c.want);
  }
}

// The converter writes "$PL" only at a line start or after a leading time offset, followed by
// a blank or the line end; anywhere else "$PL" is the user's own text and stays.
TEST(RehydrationPipeline, RestoresPipelineTagOnlyWhereTheConverterWritesIt) {
  struct Case {
    const char* in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"$PL build", "[Pipeline] build"},
      {"$PL", "[Pipeline]"},
      {"a\n$PL\nb", "a\n[Pipeline]\nb"},
      {"$PL\r\nb", "[Pipeline]\r\nb"},
      {"[T+1500ms] $PL Running stage", "[T+1500ms] [Pipeline] Running stage"},
      {"[T+-250ms] $PL", "[T+-250ms] [Pipeline]"},
      {"$PLATFORM=linux", "$PLATFORM=linux"},
      {"$PLAN", "$PLAN"},
      {"echo $PL done", "echo $PL done"},
      {"[T+5ms] $PLATFORM", "[T+5ms] $PLATFORM"},
      {"[T+ms] $PL x", "[T+ms] $PL x"},
      {" $PL indented", " $PL indented"},
      // Line ends stay as they were; a "\r" closing the text ends the tagged line like "\r\n".
      {"$PL\n", "[Pipeline]\n"},
      {"$PL\r", "[Pipeline]\r"},
      {"[T+5ms] $PL\r\n$PL x\r", "[T+5ms] [Pipeline]\r\n[Pipeline] x\r"},
      {"$PL\r\r\n", "$PL\r\r\n"},
      {"$PL\rx\n", "$PL\rx\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(restore_pipeline_prefix(c.in), c.want);
    EXPECT_EQ(restore(document({Token::make_text(CowStr(c.in))})), c.want);
  }
}

TEST(RehydrationPipeline, ExpandsFuzzyDuplicateLines) {
  struct Case {
    const char* in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"old text // [FUZZY_DUP] base=alpha beta  gamma, patch=0:alpha->one,2:gamma->three",
       "one beta  three\n"},
      {"x // [FUZZY_DUP] base=alpha beta  gamma, patch=5:x->y", "alpha beta  gamma\n"},
      {"x // [FUZZY_DUP] base=alpha beta  gamma, patch=1:beta", "alpha beta  gamma\n"},
      {"x // [FUZZY_DUP] base=alpha beta, patch=+1:b->B,1:b->C", "alpha C\n"},
      {"x // [FUZZY_DUP] base=alpha beta, patch=-1:a->b,1:b->c->d", "alpha beta\n"},
      {"x // [FUZZY_DUP] base= lead  tail , patch=0:x->y", " y  tail \n"},
      {"x // [FUZZY_DUP] base=only", "only\n"},
      {"x // [FUZZY_DUP] patch=0:a->b", "x // [FUZZY_DUP] patch=0:a->b\n"},
      {"x // [FUZZY_DUP] base=", "x // [FUZZY_DUP] base=\n"},
      {"a\r\nb // [FUZZY_DUP] base=c", "a\nc\n"},
      {"a\r\nb", "a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(restore(document({Token::make_text(CowStr(c.in))})), c.want);
  }
}

TEST(RehydrationPipeline, FuzzyBaseIsResolvedAfterWholeTextResolution) {
  Dictionary d;
  d.macros["$M1"] = "left, right";
  EXPECT_EQ(restore(document({text("x // [FUZZY_DUP] base=$M1")}), d), "left\n");
}

TEST(RehydrationPipeline, ReadingModeKeepsErrorsWithNeighbours) {
  const auto out = document({text("one\ntwo\nError: boom\nfour\nfive")});
  RehydrationPipeline p(Dictionary{}, PluginList{}, true);
  const std::string note = "... [Vantrel AI Mode: Skipped 1 normal build lines] ...\n";
  EXPECT_EQ(p.rehydrate_with(out, true).value(), note + "two\nError: boom\nfour\n" + note);

  auto with_base = out;
  with_base.metadata.base_timestamp = "2024-03-01T12:00:00+00:00";
  EXPECT_EQ(p.rehydrate_with(with_base, true)
                .value()
                .rfind("Note: [T+Xms] are relative to Base Timestamp 2024-03-01T12:00:00+00:00\n\n", 0),
            0u);
  EXPECT_EQ(p.rehydrate(out).value(), "one\ntwo\nError: boom\nfour\nfive");
  EXPECT_EQ(filter_for_ai("commit abc\nplain\n==========\n$D1: src\n"),
            "commit abc\n... [Vantrel AI Mode: Skipped 1 normal build lines] ...\n==========\n$D1: src\n");
}

TEST(RehydrationPipeline, PluginsRunInAscendingPriorityKeepingGivenOrderOnTies) {
  PluginList plugins;
  plugins.push_back(std::make_unique<TracePlugin>("c", 200));
  plugins.push_back(std::make_unique<TracePlugin>("a1", 80));
  plugins.push_back(std::make_unique<TracePlugin>("z", 0));
  plugins.push_back(std::make_unique<TracePlugin>("a2", 80));
  RehydrationPipeline p(Dictionary{}, std::move(plugins), true);
  EXPECT_EQ(p.rehydrate(document({text("t")})).value(), "t|z|a1|a2|c");

  MetricsCollector metrics{MetricsConfig{}};
  p.attach_metrics(std::move(metrics));
  ASSERT_TRUE(p.rehydrate(document({text("t")})).ok());
  EXPECT_EQ(p.metrics()->plugin_stats().at("a1").decompress_calls, 1u);
}

// Taking the document over (the module's road) restores exactly what the borrowing road does,
// for a lone text token (moved, not copied), a lone marker or reference, and several tokens,
// with the plugins' pass, the pipeline tag, references and fuzzy lines at the text's edges.
TEST(RehydrationPipeline, TakingTheDocumentOverRestoresTheSameText) {
  Dictionary d;
  d.macros["$M1"] = "hello $P1";
  d.paths["$P1"] = "/srv/app";
  const std::vector<std::vector<Token>> cases = {
      {},
      {text("")},
      {text("$PL")},
      {text("a\n$PL")},
      {text("$M1 and $P1 and $HOME")},
      {text("x // [FUZZY_DUP]")},
      {text("// [FUZZY_DUP] base=$M1")},
      {text("a\nx // [FUZZY_DUP] base=alpha beta, patch=1:beta->gamma")},
      {Token::make_text(CowStr::borrowed("borrowed $P1"))},
      {Token::make_marker(MarkerKind::LogLine, "at $P1")},
      {Token::make_dict_ref("$M1")},
      {text("head "), Token::make_dict_ref("$M1"), text(" tail // [FUZZY_DUP] base=b")},
  };
  for (const auto& tokens : cases) {
    SCOPED_TRACE(tokens.empty() ? std::string("(none)") : std::string(tokens.front().text.view()));
    PluginList plugins;
    plugins.push_back(std::make_unique<TracePlugin>("p", 1));
    const RehydrationPipeline p(d, std::move(plugins), true);
    const auto taken = p.rehydrate(document(tokens));  // an rvalue: the taking road
    const CompressionOutput kept = document(tokens);
    const auto by_ref = p.rehydrate(kept);
    ASSERT_TRUE(taken.ok());
    ASSERT_TRUE(by_ref.ok());
    EXPECT_EQ(taken.value(), by_ref.value());
  }

  // With nothing to restore, a lone owned text comes back in its own buffer.
  const std::string long_text(1000, 'x');
  CompressionOutput doc = document({Token::make_text(CowStr(long_text))});
  const char* buffer = doc.tokens.front().text.view().data();
  const RehydrationPipeline bare(Dictionary{}, PluginList{}, true);
  const auto r = bare.rehydrate(std::move(doc));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), long_text);
  EXPECT_EQ(r.value().data(), buffer);
}

// The join looks reference values up without copying them; it must find exactly what the
// dictionary's own one-level resolution finds, table by table, for every shape of reference.
TEST(RehydrationPipeline, ReferenceValueMatchesOneLevelResolution) {
  Dictionary d;
  d.paths["$P1"] = "/srv/app";
  d.paths["$PK1"] = "a path keyed like a package";
  d.packages["$PK1"] = "pkg";
  d.macros["$M1"] = "hello";
  d.macros["$M12x"] = "odd key";
  d.directories["$D3"] = "/var/log";
  d.flags["$C2"] = "-O2";
  d.files["$F1"] = "not a reference table";
  d.aliases["$A1"] = "neither";
  const std::vector<std::string> refs = {"$P1", "$PK1", "$PK2", "$PK", "$P", "$M1", "$M12x", "$M2", "$D3", "$C2",
                                         "$F1", "$A1", "$", "", "P1", "M1", "$p1", "$M1 ", " $M1"};
  for (const std::string& ref : refs) {
    SCOPED_TRACE(ref);
    const std::string* found = reference_value(d, ref);
    const std::optional<std::string> want = d.resolve_one_level(ref);
    ASSERT_EQ(found != nullptr, want.has_value());
    if (found) {
      EXPECT_EQ(*found, *want);
    }
  }
}

// Restoring from a list taken over empties the tokens as it joins them; the text of a large
// document is the same as from a borrowed list, with references whose values hold further
// references and references that stay unresolved.
TEST(RehydrationPipeline, TakenOverLongDocumentJoinsLikeABorrowedOne) {
  Dictionary d;
  d.macros["$M1"] = "a repeated line with $P1 inside\n";
  d.macros["$M2"] = "a plain repeated line\n";
  d.paths["$P1"] = "/srv/app";
  std::vector<Token> tokens;
  for (int i = 0; i < 200000; ++i) {
    tokens.push_back(Token::make_text(CowStr("line " + std::to_string(i) + " at $P1 and $P9\n")));
    tokens.push_back(Token::make_dict_ref(i % 2 ? "$M1" : "$M2"));
    if (i % 1000 == 0) tokens.push_back(Token::make_dict_ref("$M404"));
  }
  const RehydrationPipeline p(d, PluginList{}, true);
  const CompressionOutput kept = document(tokens);
  const auto by_ref = p.rehydrate(kept);
  const auto taken = p.rehydrate(document(std::move(tokens)));
  ASSERT_TRUE(by_ref.ok());
  ASSERT_TRUE(taken.ok());
  EXPECT_GT(by_ref.value().size(), std::size_t{8} << 20);
  EXPECT_EQ(taken.value(), by_ref.value());
  EXPECT_NE(by_ref.value().find("line 7 at /srv/app and $P9\na repeated line with /srv/app inside\n"),
            std::string::npos);
  EXPECT_NE(by_ref.value().find("$M404"), std::string::npos);
}

// Resolving inside the text's own buffer gives what the pass-by-pass resolution gives, and
// declines (leaving the text as it was) wherever one pass might not settle it.
TEST(RehydrationPipeline, InPlaceResolutionMatchesPassByPass) {
  Dictionary d;
  d.paths["$P1"] = "/srv/app";
  d.paths["$P2"] = "1";
  d.macros["$M1"] = "holds $P1";
  d.macros["$M3"] = "";
  d.macros["$M4"] = "é";
  d.macros["$M21"] = "made by joining";
  struct Case {
    std::string text;
    bool in_place;
    std::size_t limit = std::size_t{1} << 20;
  };
  const std::vector<Case> cases = {
      {"no reference here", true},
      {"$ alone and $Q9 unknown", true},
      {"a $P1 b $P1/x $P1", true},
      {"$P1", true},
      {"$M3 gone $M3, and $M3", true},           // only shrinks
      {"$P1 $M3", true},                         // shrinks back, never below the original
      {"$P1 $M3 $M3", false},                    // above, then below the original size
      {"$M3 then $P1 later", false},             // below, then above the original size
      {"$M1 needs a second pass", false},        // its value holds a reference
      {"$Q$P1 joins a kept run", false},         // would read "$Q/srv/app"
      {"$M2$P2 makes $M21", false},              // "$M2" stays, then "$M2" + "1"
      {"$Q9    $P1 is far enough", true},
      {"$Q9 $P1 is too close", false},
      {"ñ$ñ$P2 and é$P1é", false},
      {"ñ$ñ  x $P1 and é$P2 é $M4", true},
      {"$P1é stays and    $M4", true},
      {"$P1 $P1 $P1", false, 20},               // the limit stops it midway
      {"$P1 $P1 $P1", true, 30},
      {"$P1.$P2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    const bool done = resolve_in_place(d, text, c.limit);
    EXPECT_EQ(done, c.in_place);
    if (done) {
      EXPECT_EQ(text, d.resolve_recursive(c.text, c.limit));
    } else {
      EXPECT_EQ(text, c.text);
    }
    // The whole restore road gives the pass-by-pass result either way.
    Dictionary copy = d;
    EXPECT_EQ(restore(document({text_token(c.text)}), copy), d.resolve_recursive(c.text, 0));
  }
}

// Joining tokens handed over one by one after a census restores exactly what the held list
// restores: repetitions, references to values with references, unknown references, and a value
// that holds itself (the budget stops it at the same place).
TEST(RehydrationPipeline, StreamedTokensRestoreAsTheHeldList) {
  Dictionary d;
  d.macros["$M1"] = "progress 10%\n";
  d.macros["$M2"] = "$M1 twice $M1";
  d.macros["$M3"] = "$M3$M3$M3 grows";
  d.paths["$P1"] = "/srv/app/src";
  Token repeated = Token::make_dict_ref("$M1");
  repeated.repeat = 1000;
  const std::vector<std::vector<Token>> cases = {
      {},
      {text("only text\n")},
      {repeated, text("then $P1/x.c\n"), Token::make_dict_ref("$M2"), Token::make_dict_ref("$P9")},
      {Token::make_marker(MarkerKind::LogLine, "a log line"), Token::make_dict_ref("$M3"), repeated},
  };
  for (const auto& tokens : cases) {
    RehydrationPipeline p(d, PluginList{}, true);
    const auto held = p.rehydrate(document(tokens));
    ASSERT_TRUE(held.ok());
    TokenCensus census;
    for (const Token& t : tokens) census.add(t);
    const auto streamed = p.rehydrate_streamed(
        [&](JoinSink& sink) {
          for (const Token& t : tokens) sink.token(t);
        },
        census, CompressionMetadata{});
    ASSERT_TRUE(streamed.ok());
    EXPECT_TRUE(streamed.value() == held.value()) << streamed.value().size() << " " << held.value().size();
  }
}
