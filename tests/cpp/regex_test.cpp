/*
 * Tests the Regex wrapper across compilation, Unicode-aware Perl classes, anchors and flags, named
 * and optional groups, replacement templates, iteration with empty matches, splitting, rejected
 * syntax, the memory budget and the static helper. A pattern is built either with Regex::compile,
 * which returns a result holding the Regex or an error with the pattern and a message, or with the
 * constructor, which throws std::invalid_argument on a bad pattern. Every match reports byte
 * offsets into the searched text, not character counts. The tests share no state except the one
 * compiled instance behind VT_REGEX.
 */
#include "core/utils/regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vantrel::Captures;
using vantrel::Match;
using vantrel::Regex;

namespace {

// Lists the (start, end) byte offsets of every match find_iter yields, in order, so a test can
// compare the whole sequence, empty matches included.
std::vector<std::pair<std::size_t, std::size_t>> spans(const Regex& re, std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const Match& m : re.find_iter(text)) out.emplace_back(m.start, m.end);
  return out;
}

}  // namespace

// Each pattern is anchored at both ends, so a case checks that one whole character, often a
// multibyte one, falls in or out of the class by its Unicode property, alone, inside a bracket
// class, or negated.
TEST(Regex, UnicodePerlClasses) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {R"(^\d$)", "٣", true},  // ARABIC-INDIC DIGIT THREE
      {R"(^\d$)", "7", true},
      {R"(^\d$)", "½", false},  // No, not Nd
      {R"(^\D$)", "٣", false},
      {R"(^\D$)", "x", true},
      {R"(^\w$)", "é", true},
      {R"(^\w$)", "_", true},
      {R"(^\w$)", "‿", true},       // Pc
      {R"(^\w$)", "\u0301", true},  // combining acute (M)
      {R"(^\w$)", "Ⅻ", true},       // Nl, Alphabetic
      {R"(^\w$)", "Ⓐ", true},       // Other_Alphabetic symbol
      {R"(^\w$)", "\u200D", true},  // Join_Control
      {R"(^\w$)", "-", false},
      {R"(^\w$)", "€", false},
      {R"(^\W$)", "é", false},
      {R"(^\W$)", "€", true},
      {R"(^\s$)", "\u00A0", true},
      {R"(^\s$)", "\u3000", true},
      {R"(^\s$)", "\u0085", true},
      {R"(^\s$)", "\u2028", true},
      {R"(^\s$)", "\v", true},
      {R"(^\s$)", "\u200B", false},  // zero width space is not White_Space
      {R"(^\S$)", "\u3000", false},
      {R"(^\S$)", "x", true},
      // Inside classes
      {R"(^[\d_]+$)", "٣_4", true},
      {R"(^[\w-]+$)", "naïve-ünïcode", true},
      {R"(^[^\s]+$)", "a\u00A0b", false},
      {R"(^[^\s]+$)", "ab", true},
      {R"(^[\S]+$)", "a\u3000b", false},
      {R"(^[a\S]+$)", "xyz", true},
      {R"(^[^a\S]+$)", " \u3000", true},
      {R"(^[^a\S]+$)", " a", false},
      {R"(^[\D]+$)", "abc", true},
      {R"(^[^\D]+$)", "12٣", true},
      {R"(^[\W]+$)", "€ -", true},
      {R"(^[\W]+$)", "é", false},
      {R"(^[\W\d]+$)", "€1٣", true},
      {R"(^[\W\d]+$)", "a", false},
      {R"(^[^\W]+$)", "éa1", true},
      {R"(^[^\W]+$)", "é-", false},
      // Case-insensitive matching folds beyond ASCII
      {R"((?i)^straße$)", "STRAßE", true},
      {R"((?i)^émile$)", "ÉMILE", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on '" + c.text + "'");
    // compile is used rather than the constructor so that a pattern that fails reports its error
    // text instead of throwing.
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re.ok()) << re.error().to_string();
    EXPECT_EQ(re->is_match(c.text), c.matches);
  }
}

TEST(Regex, WordBoundaryIsAsciiOnly) {
  // Documented limitation: RE2's \b only knows ASCII word characters.
  const Regex re(R"(\b[a-zA-Z_]\w*\b)");
  EXPECT_EQ(re.find("= foo_1 + 2")->text, "foo_1");
  // \w matches "é" but \b does not count it as a word byte, so no boundary follows it; the match
  // backs off to end between "f" and "é", giving "caf".
  EXPECT_EQ(re.find("café")->text, "caf");
}

TEST(Regex, AnchorsAndMultiLine) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"abc$", "abc", true},     {"abc$", "abc\n", false},  // no match before a final newline
      {"^abc", "x\nabc", false}, {"(?m)abc$", "abc\n", true}, {"(?m)^abc$", "x\nabc\ny", true},
      {"(?m)^$", "a\n", true},  // empty line at the very end
      {"a.c", "a\nc", false},    {"(?s)a.c", "a\nc", true},   {"(?i)ABC", "xabcx", true},
      {"(?i:a)B", "AB", true},   {"(?i:a)B", "Ab", false},    {R"(\Aab\z)", "ab", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on '" + c.text + "'");
    // The constructor is enough here because every pattern in the table compiles.
    EXPECT_EQ(Regex(c.pattern).is_match(c.text), c.matches);
  }
  // With a start offset the text before it is context: ^ does not match there.
  const Regex caret("^b");
  // Starting at offset 1 of "ab", the "a" before it keeps ^ from matching, so nothing is found.
  EXPECT_FALSE(caret.find("ab", 1).has_value());
  // In multi-line mode ^ matches after the newline at offset 1, so a search from offset 1 finds
  // "b" at offset 2.
  EXPECT_EQ(Regex("(?m)^b").find("a\nb", 1)->start, 2u);
  EXPECT_FALSE(Regex("a").find("a", 2).has_value());  // start past the end
}

TEST(Regex, NamedAndOptionalGroups) {
  const Regex re(R"(^(?P<key>\w+)(?:=(?P<value>\S*))?(?<tail>!)?$)");
  // Group 0 is the whole match, so three named groups give four captures, and group_names starts
  // with an empty name for it; both the (?P<...>) and (?<...>) spellings are accepted.
  EXPECT_EQ(re.captures_len(), 4u);
  EXPECT_EQ(re.group_names(), (std::vector<std::string>{"", "key", "value", "tail"}));
  EXPECT_EQ(re.group_index("value"), 2u);
  EXPECT_FALSE(re.group_index("nope").has_value());

  auto caps = re.captures("größe=");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->name("key"), "größe");
  EXPECT_EQ(caps->name("value"), "");  // took part, matched empty
  EXPECT_FALSE(caps->name("tail").has_value());
  EXPECT_FALSE(caps->name("unknown").has_value());
  // An index past the last group yields an empty optional rather than an error.
  EXPECT_FALSE(caps->get(9).has_value());
  // Offsets are in bytes: "größe" is 7 bytes long because "ö" and "ß" take two each.
  EXPECT_EQ(caps->span("key")->end, std::string("größe").size());

  caps = re.captures("flag");
  ASSERT_TRUE(caps);
  EXPECT_FALSE(caps->get(2).has_value());  // did not take part
  // The space is neither \w nor "=" nor "!", so $ cannot match and captures returns nothing.
  EXPECT_FALSE(re.captures("a b").has_value());

  // An empty text: an empty group still takes part.
  auto empty = Regex("(x?)").captures("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get(1), "");
  // A default string_view, with no data, still yields the empty match at offset 0.
  EXPECT_EQ(Regex("").find(std::string_view())->start, 0u);
}

TEST(Regex, ManyGroups) {
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += "(.)";
  const Regex re(pattern);
  auto caps = re.captures("abcdefghijklm");
  ASSERT_TRUE(caps);
  // Twelve groups plus group 0 make 13; group 12 captures the twelfth character, "l", and the
  // unmatched "m" is left over.
  EXPECT_EQ(caps->size(), 13u);
  EXPECT_EQ(caps->get(12), "l");
}

TEST(Regex, Replacement) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* expected;
  };
  // $name and ${name} expand a group; a name that is no group expands to nothing; "$$" is a
  // literal dollar; a "$" not followed by a name or brace is kept as written. For example "$$$1"
  // gives "$" then group 1, "a".
  const Case cases[] = {
      {R"((?P<k>\w+)=(?P<v>\w+))", "a=1 b=2", "$v:$k", "1:a 2:b"},
      {R"((?P<k>\w+)=(?P<v>\w+))", "a=1", "${v}x${k}", "1xa"},
      {R"((\w+)=(\w+))", "a=1", "$2$1", "1a"},
      {R"((\w+)=(\w+))", "a=1", "${2}x", "1x"},
      {R"((\w+)=(\w+))", "a=1", "$2x", ""},    // "2x" names no group
      {R"((\w+)=(\w+))", "a=1", "$$1", "$1"},  // literal dollar
      {R"((\w+)=(\w+))", "a=1", "$$$1", "$a"},
      {R"((\w+)=(\w+))", "a=1", "cost $", "cost $"},
      {R"((\w+)=(\w+))", "a=1", "$-", "$-"},
      {R"((\w+)=(\w+))", "a=1", "${}", "${}"},
      {R"((\w+)=(\w+))", "a=1", "${1", "${1"},
      {R"((\w+)=(\w+))", "a=1", "$9|$nope|${x y}", "||"},
      {R"((\w+)=(\w+))", "a=1", "[$0]", "[a=1]"},
      {R"((a)|(b))", "ab", "<$1$2>", "<a><b>"},  // non-participating group -> ""
      {R"(x*)", "abc", "-", "-a-b-c-"},
      {R"(x*)", "", "-", "-"},
      {R"(\d+)", "no digits", "#", "no digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.replacement);
    EXPECT_EQ(Regex(c.pattern).replace_all(c.text, c.replacement), c.expected);
  }
  // replace rewrites only the first match, while replace_all rewrites each one.
  EXPECT_EQ(Regex(R"(\d)").replace("a1b2", "<$0>"), "a<1>b2");
  EXPECT_EQ(Regex(R"(\d)").replace("ab", "x"), "ab");
  // The callback appends to the output; "1" becomes its length 1 and "22" becomes 2, giving
  // "a1b2".
  EXPECT_EQ(Regex(R"(\d+)").replace_all_with(
                "a1b22", [](const Captures& c, std::string& out) { out += std::to_string(c.str().size()); }),
            "a1b2");
}

TEST(Regex, IterationAndEmptyMatches) {
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  // After the non-empty match "aaa" ends at 4, no empty match is reported there, so only two spans
  // are found.
  EXPECT_EQ(spans(Regex("a*"), "baaa"), (Spans{{0, 0}, {1, 4}}));
  // The empty match at 2, right where "aa" ended, is skipped; the one at the end, 3, is kept.
  EXPECT_EQ(spans(Regex("a*"), "aab"), (Spans{{0, 2}, {3, 3}}));
  EXPECT_EQ(spans(Regex(""), ""), (Spans{{0, 0}}));
  // Empty matches over multibyte text land on character boundaries only.
  const std::string text = "é日😀";  // 2 + 3 + 4 bytes
  // Empty matches land only where a character starts or ends: 0, 2 after "é", 5 after "日" and 9 at
  // the end.
  EXPECT_EQ(spans(Regex(""), text), (Spans{{0, 0}, {2, 2}, {5, 5}, {9, 9}}));
  EXPECT_EQ(spans(Regex("x*"), "aé"), (Spans{{0, 0}, {1, 1}, {3, 3}}));
  // "٣" is two bytes, so its match spans 4 to 6.
  EXPECT_EQ(spans(Regex(R"(\d+)"), "a12b٣c"), (Spans{{1, 3}, {4, 6}}));
  // Invalid UTF-8 still makes progress one byte at a time.
  EXPECT_EQ(spans(Regex(""), "\xff\xfe"), (Spans{{0, 0}, {1, 1}, {2, 2}}));

  const Regex kv(R"((?P<k>[a-z]+)=(?P<v>\d*))");
  std::vector<std::string> seen;
  // Each item holds the named groups of one match; "b=" gives an empty "v" since \d* may match
  // nothing.
  for (const Captures& c : kv.captures_iter("a=1, b=, c=33")) {
    seen.push_back(std::string(*c.name("k")) + ":" + std::string(*c.name("v")));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "b:", "c:33"}));
  auto it = kv.find_iter("x=1 y=2");
  EXPECT_EQ(it.collect().size(), 2u);
  // collect drains the iterator, so a later next finds nothing.
  EXPECT_FALSE(it.next().has_value());
}

TEST(Regex, Split) {
  using Pieces = std::vector<std::string_view>;
  // Pieces are the texts between matches: a leading or trailing separator gives an empty piece, an
  // empty text gives one empty piece, and \s+ also splits on U+3000.
  EXPECT_EQ(Regex(R"(\s*,\s*)").split("a , b,c"), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(Regex(",").split(",a,"), (Pieces{"", "a", ""}));
  EXPECT_EQ(Regex(",").split(""), (Pieces{""}));
  EXPECT_EQ(Regex(R"(\s+)").split("a\u3000b"), (Pieces{"a", "b"}));
}

TEST(Regex, RejectedPatterns) {
  struct Case {
    const char* pattern;
    const char* message_part;
  };
  // Each rejected pattern must carry the original pattern text and a message naming the
  // unsupported feature.
  const Case cases[] = {
      {"foo(?=bar)", "look-around"},
      {"foo(?!bar)", "look-around"},
      {"(?<=a)b", "look-around"},
      {"(?<!a)b", "look-around"},
      {R"((a)\1)", "backreference"},
      {R"((?P<x>a)(?P=x))", "backreference"},
      {R"((?<x>a)\k<x>)", "backreference"},
      {"[a[b]]", "nested"},
      {"[a&&b]", "set operation"},
      {"[a--b]", "set operation"},
      {R"([^\W\d])", "negated class"},
      {"(unclosed", "missing"},
      {"[abc", "missing"},
      {"a\\", "trailing backslash"},
      {"(?P<n>a)(?P<n>b)", "duplicate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = Regex::compile(c.pattern);
    ASSERT_FALSE(re.ok());
    EXPECT_EQ(re.error().pattern, c.pattern);
    EXPECT_NE(re.error().to_string().find(c.message_part), std::string::npos) << re.error().to_string();
  }
  // The constructor reports the same rejection by throwing.
  EXPECT_THROW(Regex("(?=x)"), std::invalid_argument);
}

TEST(Regex, AcceptedSyntax) {
  // Escapes that only look like the translated ones must pass through untouched.
  struct Case {
    const char* pattern;
    const char* text;
    const char* found;
  };
  const Case cases[] = {
      {R"([\[\]]+)", "x[]y", "[]"},
      {R"([]a]+)", "x]a", "]a"},
      {R"([^]]+)", "]ab]", "ab"},
      {R"([[:digit:]]+)", "ab12", "12"},
      {R"(\p{Greek}+)", "aαβ", "αβ"},
      {R"(\x{263A})", "a☺", "☺"},
      {R"(\Q(\d)\E)", "x(\\d)", "(\\d)"},
      {R"(\\d)", "\\d9", "\\d"},
      {R"(a+?)", "aaa", "a"},
      {R"(^\+ (?P<cmd>[\w\-_]+))", "+ npm-ci x", "+ npm-ci"},
      {R"(make\[(?P<id>\d+)\])", "make[2]: x", "make[2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re.ok()) << re.error().to_string();
    auto m = re->find(c.text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, c.found);
  }
}

TEST(Regex, ManyUnicodeClassesFitInMemory) {
  // Several large classes in one pattern must compile with the raised memory budget.
  auto re = Regex::compile(R"((\w+)\s+(\w+)\s+(\w+)\s+(\w{2,20})\s+([\w.-]{1,64})\s*(\d{1,8})\W+(\S+))");
  ASSERT_TRUE(re.ok()) << re.error().to_string();
  EXPECT_TRUE(re->is_match("ä ö ü ßß a.b 12 ~ end"));
}

TEST(Regex, StaticHelperCompilesOnceAndSharesAcrossThreads) {
  // VT_REGEX gives a reference to one compiled instance, so every call returns the same address.
  auto get = [] { return &VT_REGEX(R"(\d+)"); };
  const Regex* first = get();
  EXPECT_EQ(first, get());
  std::vector<std::thread> threads;
  std::vector<int> counts(4, 0);
  // Each thread writes only its own slot of counts; three matches in "1 22 333" over 200 rounds
  // make 600 per thread.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        counts[t] += static_cast<int>(get()->find_iter("1 22 333").collect().size());
    });
  }
  for (auto& th : threads) th.join();
  for (int c : counts) EXPECT_EQ(c, 600);
}
