#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/dictionary/dictionary.hpp"

using vantrel::DictError;
using vantrel::DictErrorKind;
using vantrel::Dictionary;

namespace {

Dictionary sample() {
  Dictionary d;
  d.paths = {{"$P1", "$D2/main.c"}, {"$P12", "/opt/tools"}, {"$P7", "/srv/app"}};
  d.directories = {{"$D2", "$D1/src"}, {"$D1", "/home/u/proj"}};
  d.packages = {{"$PK1", "org.example.core"}, {"$PK7", "com.acme.widgets"}};
  d.macros = {{"$M1", "fatal error"}, {"$M2", "heartbeat ok"}, {"$M7", "macro seven"}};
  d.flags = {{"$C7", "gcc -O2 -c x.c"}};
  return d;
}

}  // namespace

TEST(Dictionary, TextWithoutReferencesComesBackUnchanged) {
  const Dictionary d = sample();
  for (std::string text : {"", "plain text", "price 5 EUR", "a\nb\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(d.resolve_recursive(text), text);
    EXPECT_EQ(d.resolve_or_self(text), text);
    EXPECT_EQ(d.resolve_for_ai(text), text);
  }
  EXPECT_EQ(d.resolve(""), std::nullopt);
}

TEST(Dictionary, ResolveOneLevelPicksTheMapByKind) {
  const Dictionary d = sample();
  struct Case {
    std::string reference;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"$PK1", "org.example.core"},
      {"$P1", "$D2/main.c"},  // one level only
      {"$D1", "/home/u/proj"},
      {"$M7", "macro seven"},
      {"$C7", "gcc -O2 -c x.c"},
      {"$PK12", std::nullopt},  // not looked for in paths, though "$P12" exists there
      {"$PK", std::nullopt},
      {"$P", std::nullopt},
      {"$X7", std::nullopt},
      {"$p7", std::nullopt},
      {"$", std::nullopt},
      {"", std::nullopt},
      {"P1", std::nullopt},
      {"$P1 ", std::nullopt},  // the whole text is the key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(d.resolve_one_level(c.reference), c.expected);
  }
}

TEST(Dictionary, ReferenceRunsEndAtTheFirstNonWordCharacter) {
  const Dictionary d = sample();
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"$P12/x", "/opt/tools/x"},
      {"$P12 x", "/opt/tools x"},
      {"$P12.", "/opt/tools."},
      {"$P12", "/opt/tools"},
      {"$P12a", "$P12a"},
      {"$P12_b", "$P12_b"},
      {"$P12\xC3\xA9", "$P12\xC3\xA9"},          // é is a letter
      {"$P12\xD9\xA3", "$P12\xD9\xA3"},          // Arabic-Indic digit three
      {"$P12\xC2\xBD", "$P12\xC2\xBD"},          // ½ has a numeric category
      {"$P12\xE2\x80\x94x", "/opt/tools\xE2\x80\x94x"},  // an em dash ends the run
      {"$P12\xFF", "/opt/tools\xFF"},            // a malformed byte ends the run
      {"$$P1", "$/home/u/proj/src/main.c"},
      {"$ $", "$ $"},
      {"$P12$P7", "/opt/tools/srv/app"},
      {"x$P7y", "x$P7y"},
      {"($P7)", "(/srv/app)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(d.resolve_recursive(c.text), c.expected);
  }
}

TEST(Dictionary, ReferenceRunEnd) {
  struct Case {
    std::string text;
    std::size_t dollar;
    std::size_t end;
  };
  const std::vector<Case> cases = {
      {"$", 0, 1},       {"$P1", 0, 3},         {"a$P1/b", 1, 4},     {"$P1_x y", 0, 5},
      {"$$P1", 0, 1},    {"$\xC3\xA9t\xC3\xA9", 0, 6}, {"$P\xE2\x80\x94", 0, 2}, {"$P1\xC3", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vantrel::reference_run_end(c.text, c.dollar), c.end);
  }
}

TEST(Dictionary, DirectoryChainsExpandOverSeveralPasses) {
  const Dictionary d = sample();
  EXPECT_EQ(d.resolve_recursive("$P1"), "/home/u/proj/src/main.c");
  EXPECT_EQ(d.resolve("$P1"), "/home/u/proj/src/main.c");
  EXPECT_EQ(d.resolve_or_self("see $P1:3"), "see /home/u/proj/src/main.c:3");
  // Reading mode never consults directories.
  EXPECT_EQ(d.resolve_for_ai("$P1"), "$D2/main.c");
}

TEST(Dictionary, TenPassesExpandTenLevelsAndNoMore) {
  Dictionary d;
  // $M1 -> $M2 -> ... -> $M11 -> "end"
  for (int i = 1; i <= 11; ++i) d.macros["$M" + std::to_string(i)] = "$M" + std::to_string(i + 1) + " ";
  d.macros["$M12"] = "end";
  EXPECT_EQ(d.resolve_recursive("$M3"), "end" + std::string(9, ' '));  // ten look-ups
  EXPECT_EQ(d.resolve_recursive("$M2"), "$M12" + std::string(10, ' '));
}

TEST(Dictionary, MissingReferences) {
  const Dictionary d = sample();
  EXPECT_EQ(d.resolve("$M9"), std::nullopt);
  EXPECT_EQ(d.resolve_or_self("$M9"), "$M9");
  EXPECT_EQ(d.resolve("$M7"), "macro seven");
  EXPECT_EQ(d.resolve_recursive("a $M9 b $M7"), "a $M9 b macro seven");
}

TEST(Dictionary, SelfReferencingMacroStopsAfterTenPasses) {
  Dictionary d;
  d.macros["$M1"] = "$M1!";
  EXPECT_EQ(d.resolve_recursive("$M1"), "$M1" + std::string(10, '!'));
  // resolve takes one level first, then ten passes.
  EXPECT_EQ(d.resolve("$M1"), "$M1" + std::string(11, '!'));
}

// A value holding its own reference several times used to grow exponentially over the ten
// passes (here 64^10 copies); the result is now bounded and keeps the references literal.
TEST(Dictionary, SelfMultiplyingValuesAreBounded) {
  constexpr std::size_t kBound = std::size_t{64} << 20;
  Dictionary d;
  std::string value = "error ";
  for (int i = 0; i < 64; ++i) value += "$M1 ";
  d.macros["$M1"] = value;

  const std::string r = d.resolve_recursive("$M1");
  EXPECT_LE(r.size(), kBound);
  EXPECT_GT(r.size(), kBound / 64);  // it did expand as far as allowed
  EXPECT_NE(r.find("$M1"), std::string::npos);

  const std::optional<std::string> full = d.resolve("$M1");
  ASSERT_TRUE(full);
  EXPECT_LE(full->size(), kBound);

  // The macro is "semantic", so reading mode expands it too.
  const std::string ai = d.resolve_for_ai("$M1");
  EXPECT_LE(ai.size(), kBound);
  EXPECT_NE(ai.find("$M1"), std::string::npos);
}

TEST(Dictionary, ReadingModeKeepsSemanticMacrosAndCountsDroppedOnes) {
  const Dictionary d = sample();
  EXPECT_EQ(d.resolve_for_ai("a $M1 b $M2"),
            "a fatal error b \n... [Vantrel AI Mode: Skipped 1 noise events] ...\n");
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"$PK7 $C7", "com.acme.widgets gcc -O2 -c x.c"},
      {"$PK12", "$PK12"},  // not looked for in paths
      {"$P12/x", "/opt/tools/x"},
      {"$D1", "$D1"},
      {"$M9 $", "$M9 $"},
      {"$X1", "$X1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(d.resolve_for_ai(c.text), c.expected);
  }
  EXPECT_EQ(d.resolve_for_ai("$M2$M2$M7"), "\n... [Vantrel AI Mode: Skipped 3 noise events] ...\n");
}

TEST(Dictionary, SemanticMacros) {
  struct Case {
    std::string text;
    bool semantic;
  };
  const std::vector<Case> cases = {
      {"fatal error", true},        {"BUILD FAILED", true},   {"NullPointerException", true},
      {"Warning: x", true},         {"heartbeat ok", false},  {"", false},
      {"err or", false},            {"\xC3\x89" "CHEC: EXCEPTION", true},
      {"\xEF\xBC\xA5RROR", false},  // a full-width E lower-cases to a full-width e
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vantrel::is_semantic_macro(c.text), c.semantic);
  }
}

TEST(Dictionary, ErrorTexts) {
  struct Case {
    DictErrorKind kind;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {DictErrorKind::TokenConflict, "E_DICT_TOKEN_CONFLICT:x"},
      {DictErrorKind::TypeNotRegistered, "E_DICT_TYPE_NOT_REGISTERED:x"},
      {DictErrorKind::Serialization, "E_DICT_SERIALIZATION:x"},
      {DictErrorKind::Io, "E_DICT_IO:x"},
      {DictErrorKind::EntryNotFound, "E_DICT_ENTRY_NOT_FOUND:x"},
      {DictErrorKind::TypeNotFound, "E_DICT_TYPE_NOT_FOUND:x"},
  };
  for (const auto& c : cases) EXPECT_EQ(vantrel::to_string(DictError{c.kind, "x"}), c.expected);
}

// Passes read the previous result in place and start their output only at their first change;
// the result must be what plain pass-by-pass replacement gives.
TEST(Dictionary, PassesReplaceOnlyWhatResolves) {
  Dictionary d;
  d.paths = {{"$P1", "abc"}, {"$P2", "$P1/x"}, {"$P3", "y$M"}};
  d.macros = {{"$M1", "one"}, {"$Mabc", "joined"}};
  struct Case {
    const char* in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"$HOME and $PATH stay", "$HOME and $PATH stay"},  // references, none held
      {"$P1", "abc"},
      {"cost $5, $P1 then $HOME", "cost $5, abc then $HOME"},
      {"$P2 $P2", "abc/x abc/x"},                        // a second pass resolves the inner one
      {"$M$P1", "joined"},                               // a value joins the run before it
      {"$P3" "1 tail", "$P31 tail"},                     // the run is $P31, not held
      {"$P3 1", "y$M 1"},
      {"$", "$"},
      {"trailing $", "trailing $"},
      {"$P1$P1$", "abcabc$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(d.resolve_recursive(c.in), c.want);
  }
}

// A pass that leaves no new reference behind ends the resolution without a confirming pass;
// where a value lands right behind a reference that stays, the next pass must still run, as
// the two can read as a new reference. Checked against a plain ten-pass resolution.
TEST(Dictionary, PassesStopOnlyWhenNothingNewCanBeFound) {
  Dictionary d;
  d.paths["$P1"] = "/srv/app";
  d.paths["$P2"] = "1";
  d.paths["$P3"] = "ü";
  d.macros["$M1"] = "holds $P1";
  d.macros["$M21"] = "made by joining";
  d.macros["$Mü"] = "joined after a letter";
  const auto plain = [&](std::string text) {
    for (int pass = 0; pass < 10; ++pass) {
      std::string out;
      bool changed = false;
      std::size_t i = 0;
      while (i < text.size()) {
        if (text[i] != '$') {
          out.push_back(text[i++]);
          continue;
        }
        const std::size_t end = vantrel::reference_run_end(text, i);
        const std::string run = text.substr(i, end - i);
        const std::optional<std::string> value = d.resolve_one_level(run);
        out += value ? *value : run;
        changed = changed || value.has_value();
        i = end;
      }
      if (!changed) break;
      text = out;
    }
    return text;
  };
  for (const std::string text :
       {"plain $P1 text", "$M1 and $M1", "$M2$P2 becomes $M21", "$M2 $P2 stays apart", "$M$P3 reads as $Mü",
        "$M  $P3 too far", "$Q   $P1", "$M2$M2$P2$P2", "\xC3$P3 after a cut sequence", "$P1$P1$P2"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(d.resolve_recursive(text), plain(text));
  }
  EXPECT_EQ(d.resolve_recursive("$M2$P2"), "made by joining");
}
