#include "plugins/infra_tools_common.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary_manager/dictionary.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"

using namespace vantrel;
using namespace vantrel::plugins::infra_tools_common;

TEST(InfraToolsCommon, PushAnchor) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;  // after appending to {"head"}
  };
  const Case cases[] = {
      {"\n\n    indented line\nnext\n", {"head", "indented line"}},
      {"\n  \n\t\n", {"head"}},
      {"", {"head"}},
      {"first\r\nsecond", {"head", "first"}},
      {"\xC2\xA0\n\xE3\x80\x80 word \xE3\x80\x80\n", {"head", "word"}},  // Unicode white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lines{"head"};
    push_anchor(lines, c.text);
    EXPECT_EQ(lines, c.expected);
  }
}

TEST(InfraToolsCommon, IsErrorLine) {
  struct Case {
    std::string line;
    bool expected;
  };
  const Case cases[] = {
      {"Build FAILED in 3s", true},
      {"RollBack complete", true},
      {"ROLLBACK", true},
      {"error: x", true},
      {"3 Errors", true},
      {"thread panicked", true},
      {"FATAL: no", true},
      {"warning: unused variable", false},
      {"", false},
      {"all good", false},
      {"err or", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_error_line(c.line), c.expected);
  }
}

TEST(InfraToolsCommon, CompactSpaces) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a \tb", "a b"},
      {"a\tb", "a\tb"},
      {"a b", "a b"},
      {"  a    b  ", "a b"},
      {"a\t\t\tb  c", "a b c"},
      {"a  \n  b", "a \n b"},  // line breaks are neither joined nor removed
      {"a\r\nb", "a\r\nb"},
      {"\xC2\xA0x  y\xE3\x80\x80", "x y"},  // trimmed of Unicode white space at both ends
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(compact_spaces(c.in), c.out);
  }
}

TEST(InfraToolsCommon, KeepErrorSignal) {
  struct Case {
    std::string input, compacted, out;
  };
  const Case cases[] = {
      {"start\n    Fatal: disk full\nerror: later\n", "summary", "summary\nFatal: disk full"},
      {"step 1 failed\nrollback done\n", "summary", "summary"},    // failed/rollback do not trigger
      {"ok\nERROR: bad\n", "1 Error seen", "1 Error seen"},        // compacted still carries one
      {"ok\nPANIC here\n", "summary\n", "summary\n\nPANIC here"},  // the "\n" is always added
      {"all fine", "summary", "summary"},
      {"x\r\n  errors: 2  \r\n", "", "\nerrors: 2"},
      {"first error\nsecond error\n", "s", "s\nfirst error"},  // only one line comes back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(keep_error_signal(c.input, c.compacted), c.out);
  }
}

TEST(InfraToolsCommon, FallbackIfAnchorOnly) {
  struct Case {
    std::vector<std::string> lines;
    std::string out;
  };
  const Case cases[] = {
      {{}, "the input\n"},
      {{"anchor"}, "the input\n"},
      {{"anchor", "summary"}, "anchor\nsummary"},
      {{"a", "", "b"}, "a\n\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.size());
    EXPECT_EQ(fallback_if_anchor_only(c.lines, "the input\n"), c.out);
  }
}

TEST(InfraToolsCommon, DecompressWithDict) {
  Dictionary dict;
  dict.macros["$M1"] = "one";
  dict.macros["$M12"] = "twelve";
  dict.macros["$M5"] = "see $P2";
  dict.paths["$P2"] = "/usr/lib/x86_64";
  dict.packages["$PK3"] = "org.example.pkg";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"$M1 and $P2/libc.so", "one and /usr/lib/x86_64/libc.so"},
      {"$M12", "twelve"},  // digits are read greedily
      // Only a reference that stands whole counts: letters, digits or "_" after the digits make
      // other text, which the dictionary would not resolve either.
      {"$M1x and $M1_x and $M12a", "$M1x and $M1_x and $M12a"},
      {"$M1\xC3\xA9", "$M1\xC3\xA9"},  // a letter outside ASCII too
      {"a$M1 ($M1) $M1.", "aone (one) one."},
      {"$PK3.Main", "org.example.pkg.Main"},
      {"$M5", "see /usr/lib/x86_64"},  // references inside a value resolve too
      {"$M99 stays", "$M99 stays"},
      {"$M1\xD9\xA2 stays", "$M1\xD9\xA2 stays"},  // an Arabic-Indic digit lengthens the reference
      {"$$M1$", "$one$"},
      {"$12 and $ and $ABC and $m1", "$12 and $ and $ABC and $m1"},
      {"no references", "no references"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decompress_with_dict(c.in, dict), c.out);
  }
}

TEST(InfraToolsCommon, DecompressWithDictLeavesValuesThatNeverSettle) {
  // A value holding its own reference (input text that literally held "$M1" can make one) would
  // grow to 64 MiB for every occurrence; it stays as its reference, and the other values around
  // it resolve as usual.
  Dictionary dict;
  dict.macros["$M1"] = "$M1$M1$M1$M1$M1$M1$M1 x";
  dict.macros["$M2"] = "ping $M3";
  dict.macros["$M3"] = "pong $M2";
  dict.paths["$P4"] = "/srv/app";
  std::string text;
  for (int i = 0; i < 300; ++i) text += "$M1 $P4 ";
  const std::string out = decompress_with_dict(text, dict);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "$M1 /srv/app ";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(decompress_with_dict("$M2!", dict), "$M2!");

  EXPECT_TRUE(has_resolvable_reference("x $P4", dict));
  EXPECT_TRUE(has_resolvable_reference("$ and $P4/y", dict));
  EXPECT_FALSE(has_resolvable_reference("$P5 $P $4 $p4", dict));
  EXPECT_FALSE(has_resolvable_reference("", dict));
}

// Every plugin with references resolves over the whole document in turn: a result past the
// allowance resolves nothing, so that the next plugin cannot go on where this one stopped.
TEST(InfraToolsCommon, DecompressWithDictAllOrNothing) {
  Dictionary dict;
  dict.macros["$M2"] = std::string(1000, 'x');
  std::string text;
  for (int i = 0; i < 200; ++i) text += "$M2\n";
  const std::string all = decompress_with_dict(text, dict);
  EXPECT_EQ(all.size(), 200u * 1001u);
  EXPECT_EQ(decompress_with_dict(text, dict, all.size()), all);
  EXPECT_EQ(decompress_with_dict(text, dict, all.size() - 1), text);
  EXPECT_FALSE(resolve_known_references(text, dict, 50000).has_value());
}

// Within one restore a text full of references that resolve to nothing is gone through once;
// any other text, even of the same size, is still resolved.
TEST(InfraToolsCommon, PassWithNothingToResolveIsNotRepeatedOnTheSameText) {
  Dictionary dict;
  dict.macros["$M1"] = "$M1$M1 x";  // never settles, so never resolves
  dict.macros["$M2"] = "two";
  std::string dense;
  for (int i = 0; i < 10000; ++i) dense += "$M1 ";
  std::string other = dense;
  other.replace(other.size() - 4, 4, "$M2 ");

  const RestoreAllowance allowance(std::size_t{1} << 20);
  EXPECT_FALSE(resolve_known_references(dense, dict).has_value());
  ASSERT_TRUE(allowance.nothing_resolvable.has_value());
  EXPECT_FALSE(resolve_known_references(dense, dict).has_value());
  const std::optional<std::string> resolved = resolve_known_references(other, dict);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_TRUE(resolved->ends_with("$M1 two "));
}
