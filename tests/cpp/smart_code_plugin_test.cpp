#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/utils/regex.hpp"
#include "plugins/smart_code_plugin/smart_code_plugin.hpp"
#include "utils/unicode.hpp"

using namespace vantrel;
using vantrel::plugins::SmartCodePlugin;

namespace {

class SmartCodeTest : public ::testing::Test {
 protected:
  std::string run(const std::string& text, SliceType type = SliceType::Paragraph) {
    Slice slice;
    slice.text = CowStr(text);
    slice.slice_type = type;
    CompressResult r = plugin.compress(slice, {engine, dedup, arena});
    EXPECT_EQ(r.tokens.size(), 1u);
    EXPECT_FALSE(r.metadata.has_value());
    EXPECT_EQ(r.plugin, std::optional<std::string>("smart_code"));
    if (r.tokens.empty() || !r.tokens[0].is_text()) return "<no text token>";
    return r.tokens[0].text.to_string();
  }

  std::string restore(std::string text) { return plugin.decompress(std::move(text), manager->snapshot()); }

  Arena arena;
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  SmartCodePlugin plugin;
};

// Source text with a long name, indentation and dollars, long enough to be worth encoding.
const std::string kScript =
    "function renderDashboard(options) {\n"
    "    const price = `$${options.amount}`;\n"
    "    return renderDashboard(options.child);\n"
    "}\n";

}  // namespace

TEST_F(SmartCodeTest, Identity) {
  EXPECT_EQ(plugin.name(), "smart_code");
  EXPECT_EQ(plugin.priority(), 200);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.normalize("a  $b"), "a  $b");
  EXPECT_FALSE(plugin.unwrap("x").has_value());
}

TEST_F(SmartCodeTest, Detect) {
  struct Case {
    std::string text;
    SliceType type;
    bool matched;
  };
  const Case cases[] = {
      {"<div>{props.title}</div>", SliceType::ReactComponent, true},
      {"<template><p/></template>", SliceType::VueComponent, true},
      {"x", SliceType::CodeBlock, true},
      {"x", SliceType::AngularComponent, true},
      {"x", SliceType::SvelteComponent, true},
      {"public class Main {}", SliceType::Paragraph, true},
      {"import os", SliceType::Line, true},
      {"export const x = 1;", SliceType::Paragraph, true},
      {"  function f(x) {", SliceType::Paragraph, true},
      {"export default async function f() {", SliceType::Paragraph, true},
      {"from os.path import join", SliceType::Paragraph, true},
      // A keyword inside a line of another format opens no statement: log messages, a JSON
      // string, prose.
      {"a myfunction (x)", SliceType::Paragraph, false},
      {"I1213 16:23:34.808932 139856293360320 absl_app.py:4] import of module config finished\n",
       SliceType::Paragraph, false},
      {"{\"body\":{\"stringValue\":\"const table loaded\"},\"severityText\":\"INFO\"}\n", SliceType::Paragraph,
       false},
      {"level=info msg=\"function call took 3ms\"\n", SliceType::Paragraph, false},
      {"from the shell import the data\n", SliceType::Paragraph, false},
      // At a line start, a message that opens with the word is no statement; code is.
      {"import of module config finished in 12 ms\nconst table loaded: 12 routes\n"
       "function call took 3ms\n",
       SliceType::Paragraph, false},
      {"const char *name;\n", SliceType::Paragraph, true},
      {"const (\n", SliceType::Paragraph, true},
      {"import java.util.List;\n", SliceType::Paragraph, true},
      {"import \"fmt\"\n", SliceType::Paragraph, true},
      {"import { a, b } from './lib';\n", SliceType::Paragraph, true},
      {"import numpy as np\n", SliceType::Paragraph, true},
      {"import os, sys\n", SliceType::Paragraph, true},
      {"import static org.junit.Assert.assertEquals;\n", SliceType::Paragraph, true},
      // A keyword far into a long line, as a minified script holds thousands.
      {"x = 1; const a = 1; const b = 2; const c = 3;" + std::string(300, ' ') + "const d = 4;\n",
       SliceType::Paragraph, false},
      {"a functional test", SliceType::Paragraph, false},
      {"Import os", SliceType::Paragraph, false},  // case-sensitive
      {"plain words", SliceType::Paragraph, false},
      // Two lines that only source code opens so: preprocessor lines, Rust attributes and heads.
      {"#ifndef\t_SYS_STAT_H\n#define\t_SYS_STAT_H\t1\n", SliceType::Paragraph, true},
      {"#ifndef _SYS_STAT_H\n#endif\n", SliceType::Paragraph, true},
      {"#include in the prose\n#define: a word\n", SliceType::Paragraph, false},
      {"#include <features.h>\n\n#include \"local.h\"\n", SliceType::Paragraph, true},
      {"pub fn total(a: &[i64]) -> i64 {\n    a.iter().sum()\n}\n    fn parse<T>(s: &str) {}\n",
       SliceType::Paragraph, true},
      {"#[cfg(test)]\nmod tests {\n    #[test]\n", SliceType::Paragraph, true},
      {"#define X 1 is how it starts\nand the rest is prose\n", SliceType::Paragraph, false},
      // Quoted in a compiler's diagnostic, code lines open with the gutter, not the code.
      {"  --> src/lib.rs:5:1\n   |\n 5 | pub fn total(a: &[i64]) {\n 6 | #[test]\n", SliceType::Paragraph, false},
      {"# Heading\n#[not an attribute]\nfn is a word; fn (x)\n", SliceType::Paragraph, false},
      // Quoted without a gutter, a line that a caret line marks is a diagnostic's quotation
      // (javac -Xlint:all, node, gcc -fno-diagnostics-show-line-numbers), not source.
      {"src/main/java/demo/Legacy.java:4: warning: [serial] serializable class Legacy has no definition of "
       "serialVersionUID\npublic class Legacy implements Serializable {\n       ^\n",
       SliceType::Paragraph, false},
      {"/srv/shop/app.js:2\nconst total = missing + 1;\n              ^\n\nReferenceError: missing is not defined\n",
       SliceType::Paragraph, false},
      {"A.java:1: error: package org.junit does not exist\nimport org.junit.Test;\n                ^\r\n",
       SliceType::Paragraph, false},
      {"m.c:2:10: fatal error: nothere.h: No such file or directory\n #include \"nothere.h\"\n          ^~~~~~~~~~~\n"
       "m.c:3:10: fatal error: gone.h: No such file or directory\n #include \"gone.h\"\n          ^~~~~~~~\n",
       SliceType::Paragraph, false},
      // Source itself: a caret in a line of its own code, or a line of marks without one, marks
      // nothing; one quoted line does not hide the source around it.
      {"const mask = a ^ b;\nconst bits = mask ^ 0xff;\n", SliceType::Paragraph, true},
      {"import os\n~~~~~~~~~\n", SliceType::Paragraph, true},
      {"public class A {\n  ^\n}\npublic class B {\n}\n", SliceType::Paragraph, true},
      {"#include <a.h>\n ^\n#include <b.h>\n#define N 1\n", SliceType::Paragraph, true},
      {"", SliceType::Paragraph, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Slice slice;
    slice.text = CowStr(c.text);
    slice.slice_type = c.type;
    const auto [matched, confidence, note] = plugin.detect(slice);
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(confidence, 0.8f);
    // The dispatcher asks about every slice this claims: one of the words is there (in any
    // letter case), or the slice is of a type the plugin claims whatever it holds.
    if (matched) {
      const bool worded = std::any_of(plugin.detect_words().begin(), plugin.detect_words().end(),
                                      [&](std::string_view w) {
                                        return unicode::contains_ascii_ci(c.text, unicode::ascii_lowercase(w));
                                      });
      const bool typed = ((plugin.claimed_slice_types() >> static_cast<unsigned>(c.type)) & 1u) != 0;
      EXPECT_TRUE(worded || typed);
    }
  }
  // The types declared are exactly those whose slices are claimed without a word.
  for (std::size_t t = 0; t < kSliceTypeCount; ++t) {
    Slice slice;
    slice.text = CowStr(std::string("plain words"));
    slice.slice_type = static_cast<SliceType>(t);
    EXPECT_EQ(plugin.detect(slice).claims, ((plugin.claimed_slice_types() >> t) & 1u) != 0) << t;
  }
}

TEST(SmartCodeKeywords, AgreeWithPlainSearchAtEveryOffset) {
  const std::vector<std::string> keywords = {"public class", "function ", "const ", "import "};
  // The plain reference: a keyword found by a substring search that opens its line after
  // blanks, or an "import" after "from module " (the modifiers are tested in the detection
  // table), with a rest of the line that reads as the statement.
  const auto statement = [](const std::string& k, std::string rest) {
    if (k == "function ") return rest.find('(') != std::string::npos;
    if (k == "const ") return rest.find_first_of("=;({") != std::string::npos;
    if (k != "import ") return true;
    rest.erase(0, rest.find_first_not_of(" \t"));
    rest.erase(rest.find_last_not_of(" \t") + 1);
    return !rest.empty() && (std::string("{*(\"'").find(rest[0]) != std::string::npos ||
                             rest.starts_with("static ") || rest.find(' ') == std::string::npos ||
                             rest.find(" from ") != std::string::npos || rest.find(" as ") != std::string::npos ||
                             rest.find(", ") != std::string::npos);
  };
  const auto plain = [&](const std::string& text) {
    for (const auto& k : keywords) {
      for (std::size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + 1)) {
        const std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
        const std::size_t first = text.find_first_not_of(" \t", start);
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string rest = text.substr(at + k.size(), end - at - k.size());
        if (first == at && statement(k, rest)) return true;
        // "from module import": one word between "from " and the keyword.
        const std::string before = text.substr(first, at - first);
        if (k == "import " && before.size() > 6 && before.starts_with("from ") && before.back() == ' ' &&
            before.substr(5, before.size() - 6).find_first_of(" \t") == std::string::npos && statement(k, rest))
          return true;
      }
    }
    return false;
  };
  // Each keyword at each place of texts up to three vector blocks long, and cut short by one;
  // the line before it opens with a line end, so that the keyword opens the line that follows,
  // and the rest of the line opens parentheses, as a call, a declaration or an import may.
  for (const std::string& k : keywords) {
    for (std::size_t len = k.size(); len < 64; ++len) {
      for (std::size_t at = 0; at + k.size() <= len; ++at) {
        std::string text(len, '(');
        if (at > 0) text[at - 1] = '\n';
        text.replace(at, k.size(), k);
        // At the text's end no rest reads as a statement, but a class needs none.
        ASSERT_EQ(plugins::has_code_keyword(text), at + k.size() < len || k == "public class") << text;
        ASSERT_FALSE(plugins::has_code_keyword(text.substr(0, at + k.size() - 1) + "x")) << text;
      }
    }
  }
  std::mt19937 rng(9);
  const std::string alphabet = "cfimnoprstu lab\n\t(=";
  for (int round = 0; round < 5000; ++round) {
    std::string text(rng() % 120, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    if (rng() % 4 == 0) text.insert(rng() % (text.size() + 1), keywords[rng() % keywords.size()]);
    ASSERT_EQ(plugins::has_code_keyword(text), plain(text)) << text;
  }
}

TEST_F(SmartCodeTest, DetectionSweepAgreesWithTheKeywordAndLineTests) {
  // Detection looks for the keywords and for the bytes that code lines open with in one sweep:
  // its answer must be the two tests' answer, wherever the marks stand in the vector blocks.
  const auto detected = [&](const std::string& text) {
    Slice slice;
    slice.text = CowStr(text);
    slice.slice_type = SliceType::Paragraph;
    return plugin.detect(slice).claims;
  };
  const std::vector<std::string> pieces = {"#include <a.h>\n", "#define N 1\n", "fn main() {\n", "pub fn f<T>(\n",
                                           "#[test]\n",        "const ",         "fn ",            "#",
                                           "\n"};
  std::mt19937 rng(11);
  const std::string alphabet = "fn #x\n";
  for (int round = 0; round < 5000; ++round) {
    std::string text(rng() % 90, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
      text.insert(rng() % (text.size() + 1), pieces[rng() % pieces.size()]);
    }
    ASSERT_EQ(detected(text), plugins::has_code_keyword(text) || plugins::has_code_lines(text)) << text;
  }
}

TEST_F(SmartCodeTest, EncodedForm) {
  const DictionaryEngine unbound;
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a $b $$c", "a $$b $$$$c"},
      {"a  b    c", "a$S|2b$S|4c"},
      {"a b", "a b"},
      // A run right before a digit stays spaces: "$S|2" + "42" would read as 242.
      {"x =  42", "x =  42"},
      {"x =  y42", "x =$S|2y42"},
      {"$S|3 x", "$$S|3 x"},
      // Identifiers: nine bytes or more become package references, unless preserved.
      {"abcdefgh abcdefghi", "abcdefgh $PK1"},
      {"abcdefghi abcdefghi", "$PK1 $PK1"},
      {"MyCustomException RandomThingError implements interface",
       "MyCustomException RandomThingError implements interface"},
      {"NullPointerException ZeroDivisionError StopIteration Traceback",
       "NullPointerException ZeroDivisionError StopIteration Traceback"},
      // An identifier glued to a letter beyond ASCII is part of a longer word.
      {"\xC3\xA9longidentifier longidentifier\xC3\xA9 longidentifier",
       "\xC3\xA9longidentifier longidentifier\xC3\xA9 $PK2"},
      {"line one\r\n  two", "line one\r\n$S|2two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(plugin.encode(c.in, engine), c.out);
  }
  // Without a dictionary the identifiers stay.
  EXPECT_EQ(plugin.encode("abcdefghijk  $", unbound), "abcdefghijk$S|2$$");
  // A run longer than one record may stand for stays as spaces.
  const std::string wide = "a" + std::string(SmartCodePlugin::kMaxSpaceRun + 1, ' ') + "b";
  EXPECT_EQ(plugin.encode(wide, engine), wide);
  EXPECT_EQ(plugin.encode("a" + std::string(SmartCodePlugin::kMaxSpaceRun, ' ') + "b", engine), "a$S|4096b");
}

TEST_F(SmartCodeTest, CompressWritesARegionOrTheTextAsItCame) {
  EXPECT_EQ(run(kScript),
            "$CODE|4\n"
            "function $PK1(options) {\n"
            "$S|4const price = `$$$${options.amount}`;\n"
            "$S|4return $PK1(options.child);\n"
            "}\n");
  EXPECT_EQ(run("import os"), "import os");  // the header would make it longer
  EXPECT_EQ(run("const  $x = 1"), "const  $x = 1");
  EXPECT_EQ(run(""), "");
  // Source holding the tag is encoded even when that is longer, so that it cannot pass for a region.
  EXPECT_EQ(run("$CODE|1\nplain"), "$CODE|2\n$$CODE|1\nplain");
  // The line count follows the line rule: a final "\n" opens no further line.
  EXPECT_EQ(run("abcdefghijkl();\nabcdefghijkl();"), "$CODE|2\n$PK2();\n$PK2();");
  EXPECT_EQ(run("abcdefghijkl();\n\n"), "$CODE|2\n$PK2();\n\n");
}

TEST_F(SmartCodeTest, RoundTripsExactly) {
  const std::vector<std::string> sources = {
      kScript,
      "echo $$ $S|3 $PK1 $M2 $ \n  $S|99999999999 x =  42\n",
      "total  =  100  +  2;   // runs of spaces before digits\nitems[i]  =  computeTotals(   1);",
      "if (a) {\r\n    return longIdentifierName;\r\n}\r\n",
      "trailing   \n\n\n    \nno final line break    ",
      "caf\xC3\xA9 longidentifier\xC3\xA9 \xE5\x90\x8D\xE5\x89\x8D = someFunctionName();",
      "x" + std::string(5000, ' ') + "$" + std::string(4096, ' ') + "y",
      "$$$$ $S| $PK $S|x $PKx $CODE|1\n$CODE|9\nimport   thing",
      "$CODE|1\nplain",
  };
  for (const std::string& src : sources) {
    SCOPED_TRACE(src.substr(0, 60));
    const std::string encoded = run(src);
    EXPECT_EQ(restore(encoded), src);
    // Text around the region is left as it is, including dollars the plugin never wrote.
    EXPECT_EQ(restore("echo $$ \"$S|12\"\n" + encoded + "\nrm -f $$.tmp $S|3"),
              "echo $$ \"$S|12\"\n" + src + "\nrm -f $$.tmp $S|3");
  }
}

TEST_F(SmartCodeTest, RestoreTouchesOnlyItsRegions) {
  const std::vector<std::string> foreign = {
      "echo $$\n",
      "$S|5 and $$ and $PK1 in a Makefile\r\nlast line",
      // A tag that does not open a well-formed region.
      "$CODE|\nx  y",
      "$CODE|2\n$$ fine\n",               // fewer lines than announced
      "$CODE|1\necho $HOME $$\nnext $$",  // a "$" the plugin never writes
      "$CODE|0\n$$\n",
      "$CODE|1x\n$$\n",
  };
  for (const std::string& text : foreign) {
    SCOPED_TRACE(text);
    EXPECT_EQ(restore(text), text);
  }
  // Only the announced lines are restored; the next line keeps its "$$".
  EXPECT_EQ(restore("$CODE|1\na$S|3b $$x\nc $$y\n"), "a   b $x\nc $$y\n");
  EXPECT_EQ(restore("before $CODE|1\n$$z"), "before $z");
}

TEST_F(SmartCodeTest, RestoreLine) {
  Dictionary dictionary;
  dictionary.packages["$PK3"] = "resolvedName";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"$$", "$"},
      {"a$S|3b", "a   b"},
      {"$S|4096", std::string(4096, ' ')},
      // Counts above the bound are left as written.
      {"$S|4097", "$S|4097"},
      {"$S|99999999999", "$S|99999999999"},
      {"$S|99999999999999999999999999", "$S|99999999999999999999999999"},
      {"$PK3()", "resolvedName()"},
      {"$PK4", "$PK4"},
      {"$S|x $PK $ end$", "$S|x $PK $ end$"},
      {"$$S|3", "$S|3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SmartCodePlugin::restore_line(c.in, dictionary), c.out);
  }
}

TEST_F(SmartCodeTest, TextWithoutATagComesBackWithoutACopy) {
  std::string text = "no region here: $$ $S|4\n" + std::string(1000, 'x');
  const char* data = text.data();
  const std::string back = plugin.decompress(std::move(text), Dictionary{});
  EXPECT_EQ(back.data(), data);
}

// The identifiers are what "\b[a-zA-Z_]\w*\b" finds when its boundaries are taken in the Unicode
// sense (a match next to a letter beyond ASCII is part of a longer word).
TEST_F(SmartCodeTest, IdentifiersAreWholeWordsOfThePattern) {
  const Regex& pattern = VT_REGEX(R"(\b[a-zA-Z_]\w*\b)");
  const std::vector<std::string> pieces = {
      "a",        "Z",        "_", "7", " ",           "$", ".", "\xC3\xA9", "\xE5\x90\x8D",
      "\xCC\x81", "longName", "9", "(", "\xE2\x80\xBF"};
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int n = rng() % 24; n > 0; --n) text += pieces[rng() % pieces.size()];
    std::string expected;
    std::size_t copied = 0;
    const std::string escaped = plugin.encode(text, DictionaryEngine());  // no dictionary: escaping only
    for (const Match& m : pattern.find_iter(escaped).collect()) {
      const bool whole =
          !unicode::is_word_char_before(escaped, m.start) && !unicode::is_word_char_at(escaped, m.end);
      if (!whole || m.size() <= 8 || plugins::is_preserved_identifier(m.text)) continue;
      expected.append(escaped, copied, m.start - copied);
      expected += "<" + std::string(m.text) + ">";
      copied = m.end;
    }
    expected.append(escaped, copied);
    auto reference = DictionaryManager::create();
    std::string actual = plugin.encode(text, DictionaryEngine::with_manager(reference));
    // Put the names back in angle brackets to compare with the pattern's reading.
    for (const auto& [ref, value] : reference->snapshot().packages) {
      for (std::size_t at = actual.find(ref); at != std::string::npos; at = actual.find(ref, at + 1)) {
        const std::size_t end = at + ref.size();
        if (end < actual.size() && actual[end] >= '0' && actual[end] <= '9') continue;  // a longer reference
        actual.replace(at, ref.size(), "<" + value + ">");
      }
    }
    ASSERT_EQ(actual, expected) << text;
  }
}
