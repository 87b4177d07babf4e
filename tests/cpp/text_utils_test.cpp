#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/utils/ansi.hpp"
#include "core/utils/json.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"

using namespace vantrel;

TEST(StripAnsi, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\x1B[31mred\x1B[0m", "red"},
      {"[31mword", "word"},                       // colour sequence that lost its escape
      {"[0m] tail", "[0m] tail"},                  // followed by "]" and more text: literal
      {"x [1;32m]", "x [1;32m]"},                  // followed by a final "]": literal
      {"a[0m][b", "a][b"},                         // followed by "][": removed, "][" stays
      {"end [0m", "end "},                         // at the end of the text
      {"\x1BMmove", "move"},                       // single-character form
      {"\x1B\\x\x1B^y", "\x1B\\x\x1B^y"},          // backslash and caret are not in the class
      {"\x1B[?25lcursor\x1B[2 q", "cursor"},       // private params and an intermediate byte
      {"\x1B[12", "\x1B[12"},                      // unfinished sequence stays
      // A character set designation (what `tput sgr0` writes before its reset), a line
      // attribute: ESC, intermediate bytes, a final byte. ESC and intermediates alone stay.
      {"\x1B[31m-red\x1B(B\x1B[m\n\x1B)0+green\x1B#8", "-red\n+green"},
      {"\x1B(", "\x1B("},
      {"\x1B(\ntail\x1B%\x1B", "\x1B(\ntail\x1B%\x1B"},
      {"lone \x1B escape", "lone \x1B escape"},
      {"\x1B[[31mX", "31mX"},                     // "[" is a valid final byte, so ESC "[[" is a whole sequence
      {"plain text", "plain text"},
      {"[not colour] [m] [;m", "[not colour] [m] "},
      {"\x1B\x1B[1mz", "\x1Bz"},
      // An escape written out as text opens no sequence: the bracket after it is source text.
      {"print('\\033[31m' + s + '\\033[0m')", "print('\\033[31m' + s + '\\033[0m')"},
      {"echo -e \"\\e[1mBuild\\E[0m\"", "echo -e \"\\e[1mBuild\\E[0m\""},
      {"{\"msg\": \"\\u001b[34minfo\\u001B[39m\"}", "{\"msg\": \"\\u001b[34minfo\\u001B[39m\"}"},
      {"test_strip[\\x1b[31mred] \\X1B[0m", "test_strip[\\x1b[31mred] \\X1B[0m"},
      {"\"\\u{1b}[2m\" \"\\x{1b}[4m\" ^[[1m", "\"\\u{1b}[2m\" \"\\x{1b}[4m\" ^[[1m"},
      {"grep -q \"\\[7m\" out", "grep -q \"\\[7m\" out"},  // an escaped bracket in a pattern
      // A sequence quoted alone is named in prose, not one that lost its escape.
      {"loses its '[31m'. Two", "loses its '[31m'. Two"},
      {"reset with \"[0m\" or `[1;32m`", "reset with \"[0m\" or `[1;32m`"},
      // Near misses: no backslash, another escape, a real ESC after the written one; quotes
      // that differ or enclose more than the sequence.
      {"'[31m\"x '[0mred'", "'\"x 'red'"},
      {"e[1mx 033[2my", "ex 033y"},
      {"\\n [1mx", "\\n x"},
      {"\\033\x1B[31mred", "\\033red"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_ansi(c.in), c.out);
    EXPECT_EQ(contains_ansi(c.in), c.out != c.in);
    // The test for texts without an escape character answers as the whole one does.
    if (c.in.find('\x1B') == std::string::npos) {
      EXPECT_EQ(contains_bare_colour_sequence(c.in), c.out != c.in);
    }
    // The one-pass test may only say no where nothing is removed.
    if (!holds_escape_or_bracket(c.in)) {
      EXPECT_EQ(c.out, c.in);
    }
  }
}

// The pass reads sixteen bytes at a time, then the block that ends the text, or a short text one
// byte at a time: either byte counts wherever it stands, and a text without both counts nowhere.
TEST(StripAnsi, EscapeOrBracketTestFindsEitherByteAnywhere) {
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string plain(n, 'm');
    EXPECT_FALSE(holds_escape_or_bracket(plain)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (char c : {'\x1B', '['}) {
        std::string text = plain;
        text[at] = c;
        EXPECT_TRUE(holds_escape_or_bracket(text)) << n << " at " << at;
      }
    }
  }
}

TEST(PreferNonExpanding, Cases) {
  struct Case {
    std::string input, compacted;
    bool keeps;
  };
  const Case cases[] = {
      {"0123456789\n", "0123456789a", false},  // trimmed 11 > 10
      {"0123456789", "abcdefghij", true},       // equal length keeps the compacted text
      {"0123456789", "short", true},
      {"abc\r\n", "abcd", false},               // CRLF trimmed both: 4 > 3
      {"abcd", "abc\n\r\n", false},             // whole compacted text is longer
      {"ab\n\r\n", "ab\n\r", true},             // LF CR LF keeps its first LF: 3 vs 3, 4 <= 5
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + "|" + c.compacted);
    EXPECT_EQ(prefer_non_expanding(c.input, c.compacted), c.keeps ? c.compacted : c.input);
  }
}

TEST(ExtractJsonObject, Cases) {
  struct Case {
    std::string line;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {R"(INFO {"a":{"b":1},"s":"x}y"} trailing)", R"({"a":{"b":1},"s":"x}y"})"},
      {R"(msg "only { in string" end)", std::nullopt},
      {R"(msg "in {string} here" end)", "{string}"},
      {R"(pre "q\"{" {"k":"v\\"} post)", R"({"k":"v\\"})"},
      {R"({"open": 1)", std::nullopt},
      {"no braces at all", std::nullopt},
      {R"({"esc":"a\"}b"})", R"({"esc":"a\"}b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = extract_json_object(c.line);
    ASSERT_EQ(got.has_value(), c.out.has_value());
    if (got) {
      EXPECT_EQ(std::string(*got), *c.out);
    }
  }
}

TEST(TextHelpers, ReplaceAll) {
  struct Case {
    std::string text, from, to, want;
  };
  const std::vector<Case> cases = {
      {"a files b files", " files", "f", "af bf"},
      {"aaa", "aa", "b", "ba"},        // left to right, no overlap
      {"aa", "a", "aa", "aaaa"},       // a replacement is not searched again
      {"abc", "", "x", "abc"},         // an empty pattern matches nothing
      {"abc", "zz", "x", "abc"},
      {"", "a", "b", ""},
      {"x, y, z", ", ", ",", "x,y,z"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.want) << c.text;
}

TEST(TextHelpers, JoinAndCaseFreePrefix) {
  EXPECT_EQ(join_lines({}), "");
  EXPECT_EQ(join_lines({"a"}), "a");
  EXPECT_EQ(join_lines({"a", "", "b"}), "a\n\nb");
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");

  EXPECT_TRUE(starts_with_ascii_ci("Changeset: 3", "changeset:"));
  EXPECT_TRUE(starts_with_ascii_ci("HG STATUS", "hg st"));
  EXPECT_TRUE(starts_with_ascii_ci("abc", ""));
  EXPECT_FALSE(starts_with_ascii_ci("hg", "hg st"));
  EXPECT_FALSE(starts_with_ascii_ci("[rror", "{rror"));    // only letters fold
  EXPECT_FALSE(starts_with_ascii_ci("\xC3\x89t", "\xC3\xA9t"));  // and only ASCII ones

  EXPECT_TRUE(equals_ascii_ci("BZR Pull", "bzr pull"));
  EXPECT_FALSE(equals_ascii_ci("bzr pull --overwrite", "bzr pull"));
  EXPECT_FALSE(equals_ascii_ci("bzr", "bzr pull"));
}
