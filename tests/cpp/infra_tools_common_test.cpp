#include "plugins/common/infra_tools_common.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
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

// Resolving in the text's own buffer gives what resolving into a new one gives, byte for byte:
// values longer than their references (filled from the back), shorter ones (from the front), a
// mix of both (a second buffer), references next to each other, next to a value's last byte
// and before digits outside ASCII, with and without spare room in the buffer, and with the same
// draw on the restore's allowance.
TEST(InfraToolsCommon, ResolvingInPlaceMatchesResolvingIntoANewText) {
  Dictionary dict;
  dict.macros["$M1"] = "one";
  dict.macros["$M12"] = "twelve";
  dict.macros["$M3"] = "";
  dict.macros["$M4"] = "abcd";  // as long as its reference
  dict.macros["$M5"] = "see $P2";
  dict.macros["$M6"] = "tail$";
  dict.macros["$M7"] = "$M7$M7 grows";
  dict.macros["$M10"] = "z";
  dict.paths["$P2"] = "/usr/lib/x86_64";
  dict.packages["$PK3"] = "org.example.pkg";
  std::vector<std::string> texts = {
      "$M1 and $P2/libc.so",
      "$M12",
      "$M1x and $M1_x and $M12a",
      "$M1\xC3\xA9",
      "a$M1 ($M1) $M1.",
      "$PK3.Main",
      "$M5",
      "$M99 stays",
      "$M1\xD9\xA2 stays",
      "$$M1$",
      "$12 and $ and $ABC and $m1",
      "no references",
      "",
      "$M4$M4$M4",
      "$M4$M1",
      "$M10$M10 x$M10",
      "$M3$M3$M1",
      "$M6M1 $M6$M1",
      "$M10 then $P2",
      "$P2 then $M10",
      "$M7 and $M1",
      "$M1$M12$P2$PK3$M4$M10$M3",
      "$M4\xD9\xA2$M4",
  };
  const std::vector<std::string> pieces = {"$M1", "$M12", "$P2",  "$PK3",     "$M3",      "$M4",
                                           "$M5", "$M6",  "$M10", "$M99",     "$",        "x",
                                           "_",   "M1",   "1",    "\xD9\xA2", "\xC3\xA9", " "};
  std::uint32_t seed = 12345;
  for (int k = 0; k < 3000; ++k) {
    std::string text;
    const int count = 1 + k % 12;
    for (int i = 0; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % pieces.size()];
    }
    texts.push_back(text);
  }
  // Long texts, where a restore lists their "$" for the passes to share: values only longer
  // than their references (filled from the back), only shorter (from the front), and mixed.
  for (const std::vector<std::string>& run : std::vector<std::vector<std::string>>{
           {"$M1", "$P2 ", "$M12$M4", "$M99", "$M6", "$$M1", "$M1\xD9\xA2", "$PK3"},
           {"$M10", "$M3", "$M4", "$M99 ", "$M10$M10", "$M1x"},
           {"$M10", "$P2", "$M3$M1"}}) {
    std::string text;
    for (std::size_t i = 0; text.size() < 6000; ++i)
      text += run[i % run.size()] + std::string(20 + i % 17, 'y');
    texts.push_back(text);
  }
  for (int k = 0; k < 60; ++k) {
    std::string text;
    while (text.size() < 5000) {
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % pieces.size()];
      if (k % 3 == 0) text += std::string(1 + (seed >> 8) % 40, 'y');
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (const bool spare : {false, true}) {
      const std::size_t room = text.size() > 4096 ? std::size_t{1} << 20 : 1000;
      std::optional<std::string> copied;
      std::size_t copied_left = 0;
      {
        RestoreAllowance allowance(room);
        copied = resolve_known_references(text, {dict, &allowance});
        copied_left = allowance.remaining;
      }
      std::string in_place = text;
      if (spare) {
        in_place.reserve(4 * text.size() + 64);
      } else {
        in_place.shrink_to_fit();
      }
      RestoreAllowance allowance(room);
      allowance.note_given(in_place);
      EXPECT_EQ(resolve_known_references_in_place(in_place, {dict, &allowance}), copied.has_value());
      EXPECT_EQ(in_place, copied.value_or(text));
      EXPECT_EQ(allowance.remaining, copied_left);
    }
  }
}

// Lines of many references next to access-log records: every reference outside a record is
// resolved, a record's line is left to the record, wherever the lines stand, however long.
TEST(InfraToolsCommon, LongLinesOfReferencesBesideRecords) {
  Dictionary dict;
  dict.paths["$P1"] = "/home/builder/project/src/module";
  dict.macros["$M2"] = "make[2]: Leaving";
  const auto many = [](std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  const auto resolved = [&](std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
      if (line.substr(i).starts_with("$P1")) {
        out += dict.paths["$P1"];
        i += 3;
      } else if (line.substr(i).starts_with("$M2")) {
        out += dict.macros["$M2"];
        i += 3;
      } else {
        out += line[i++];
      }
    }
    return out;
  };
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // those opening with "$W|L|" or "$W|M|" stay as written
  };
  const std::vector<Case> cases = {
      {"one long line", {many("$P1 ", 50000)}},
      {"records around it", {"$W|L|$P1|200|x", many("$P1 $M2,", 30000), "$W|M|$P1|404"}},
      {"records between long lines", {many("$M2 ", 20000), "$W|L|$P1|$M2", many("$P1/", 20000), "$W|L|$M2"}},
      {"record first, long line last", {"$W|L|$P1", "plain $P1 line", many("x$P1 ", 40000)}},
      {"a record tag inside a line", {many("$P1 ", 100) + "$W|L|$P1 " + many("$P1 ", 100)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::string expected;
    for (const std::string& line : c.lines) {
      text += line + "\n";
      const bool record = line.starts_with("$W|L|") || line.starts_with("$W|M|");
      expected += (record ? line : resolved(line)) + "\n";
    }
    RestoreAllowance allowance(std::size_t{64} << 20);
    allowance.note_given(text);
    ASSERT_TRUE(resolve_known_references_in_place(text, {dict, &allowance}));
    EXPECT_TRUE(text == expected) << "first difference at byte "
                                  << std::mismatch(text.begin(), text.end(), expected.begin(), expected.end()).first -
                                         text.begin();
  }
}

namespace {

// A restore step for the test below: resolves known references in the text's buffer, hands back
// a new text (the old one with `append`, with `append` in place of "@@@@", or with the number
// of "$" it holds), or keeps it.
class StepPlugin final : public Plugin {
 public:
  enum class Kind { Resolve, Append, Swap, CountDollars, Keep };
  StepPlugin(std::uint8_t priority, Kind kind, std::string append = {})
      : priority_(priority), kind_(kind), append_(std::move(append)) {}
  std::string_view name() const override { return "step"; }
  std::uint8_t priority() const override { return priority_; }
  Detection detect(const Slice&) const override { return {false, 0.0f}; }
  CompressResult compress(const Slice&, const CompressContext&) const override { return {}; }
  std::string decompress(std::string text, const RestoreContext& context) const override {
    switch (kind_) {
      case Kind::Resolve:
        resolve_known_references_in_place(text, context);
        return text;
      case Kind::Append:
        return text + append_;
      case Kind::Swap: {
        std::string out = text;  // the same size, in a new buffer
        const std::size_t at = out.find("@@@@");
        if (at != std::string::npos) out.replace(at, 4, append_);
        return out;
      }
      case Kind::CountDollars:
        return text + " [" + std::to_string(std::count(text.begin(), text.end(), '$')) + "]";
      case Kind::Keep:
        return text;
    }
    return text;
  }

 private:
  std::uint8_t priority_;
  Kind kind_;
  std::string append_;
};

}  // namespace

// Passes that resolve the whole text in turn may skip a text that an earlier pass left with
// nothing to replace, and only such a text: not one that a replacement made into a new
// reference ("$M9" before a value "9"), not a new text that another plugin handed back, even
// one in a buffer that a text of the same size had before. The restore gives what running
// every pass in full gives.
TEST(InfraToolsCommon, ResolvingPassesSkipOnlyATextLeftSettled) {
  Dictionary dict;
  dict.macros["$M1"] = "9";
  dict.macros["$M99"] = "ninety-nine";
  dict.macros["$M6"] = "tail$";
  dict.paths["$P2"] = "/srv";
  using K = StepPlugin::Kind;
  struct Case {
    std::string text;
    std::vector<std::pair<K, std::string>> steps;
  };
  const std::string filler = std::string(5000, 'x') + "\n";
  const std::vector<Case> cases = {
      {" $M9$M1 .", {{K::Resolve, ""}, {K::Keep, ""}, {K::Resolve, ""}, {K::CountDollars, ""}}},
      {" $P2", {{K::Resolve, ""}, {K::Append, " $P2"}, {K::Resolve, ""}, {K::CountDollars, ""}}},
      {" $P2 $M77", {{K::Resolve, ""}, {K::Keep, ""}, {K::Resolve, ""}, {K::CountDollars, ""}}},
      {" x", {{K::Resolve, ""}, {K::Append, " $M1"}, {K::Keep, ""}, {K::Resolve, ""}, {K::CountDollars, ""}}},
      {" $M6M1 $M6 $M1", {{K::Resolve, ""}, {K::Resolve, ""}, {K::CountDollars, ""}, {K::Resolve, ""}}},
      {" $P2", {{K::Resolve, ""}, {K::Append, ""}, {K::Append, ""}, {K::Resolve, ""}, {K::CountDollars, ""}}},
      {" $P2",
       {{K::Append, " $M1"}, {K::Resolve, ""}, {K::Append, "$M1"}, {K::Resolve, ""}, {K::CountDollars, ""}}},
      {" @@@@ $P2",
       {{K::Resolve, ""}, {K::Swap, "$P2 "}, {K::Append, ""}, {K::Resolve, ""}, {K::CountDollars, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = filler + c.text;
    std::string expected = text;
    PluginList plugins;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      plugins.push_back(
          std::make_unique<StepPlugin>(static_cast<std::uint8_t>(i), c.steps[i].first, c.steps[i].second));
      expected =
          plugins.back()->decompress(std::move(expected), dict);  // no restore's allowance: every pass runs
    }
    expected = Dictionary(dict).resolve_recursive(expected, 0);
    RehydrationPipeline pipeline(dict, std::move(plugins), true);
    CompressionOutput output;
    output.tokens.push_back(Token::make_text(CowStr(text)));
    const auto restored = pipeline.rehydrate(std::move(output));
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored.value(), expected);
  }
}

// A text naming many references reads the usual ones by number instead of hashing them: the
// result is still what looking each one up gives, for numbers with leading zeros, a key filed
// under another table, numbers far past the count of entries, kinds no table holds, and digits
// outside ASCII.
TEST(InfraToolsCommon, ManyReferencesResolveAsEachOneAlone) {
  Dictionary dict;
  for (int i = 0; i < 50; ++i) {
    const std::string number = std::to_string(i);
    dict.paths[std::string("$P").append(number)] = std::string("/p").append(number);
    dict.macros[std::string("$M").append(number)] = std::string("m").append(number);
  }
  dict.paths["$P007"] = "leading zeros";
  dict.paths["$PK4"] = "a package key among the paths";
  dict.paths["$M60"] = "a macro key among the paths";
  dict.paths["$P9000000"] = "far";
  dict.paths["$PX5"] = "no table";
  dict.packages["$PK4"] = "org.example";
  dict.directories["$D3"] = "/d";
  dict.flags["$C2"] = "-O2";
  dict.macros["$M55"] = "holds $P1";
  const std::vector<std::string> refs = {"$P0",   "$P1",  "$P49",        "$P50", "$P007", "$P07",  "$PK4",
                                         "$PK04", "$M60", "$P9000000",   "$PX5", "$D3",   "$C2",   "$M55",
                                         "$M3",   "$D4",  "$P1\xD9\xA2", "$Q1",  "$M49",  "$P0000"};
  std::string text;
  std::string expected;
  for (int round = 0; round < 40; ++round) {
    for (const std::string& ref : refs) {
      text.append(ref).push_back(' ');
      expected.append(resolve_known_references(ref, dict).value_or(ref)).push_back(' ');
    }
  }
  EXPECT_EQ(resolve_known_references(text, dict).value_or(text), expected);
  std::string in_place = text;
  resolve_known_references_in_place(in_place, dict);
  EXPECT_EQ(in_place, expected);
}

// Within one restore a text full of references that resolve to nothing is gone through once;
// another text, or the same buffer changed in place and said so, is still resolved.
TEST(InfraToolsCommon, PassWithNothingToResolveIsNotRepeatedOnTheSameText) {
  Dictionary dict;
  dict.macros["$M1"] = "$M1$M1 x";  // never settles, so never resolves
  dict.macros["$M2"] = "two";
  std::string dense;
  for (int i = 0; i < 10000; ++i) dense += "$M1 ";
  std::string other = dense;
  other.replace(other.size() - 4, 4, "$M2 ");

  RestoreAllowance allowance(std::size_t{1} << 20);
  const RestoreContext restore(dict, &allowance);
  EXPECT_FALSE(resolve_known_references_in_place(dense, restore));
  EXPECT_TRUE(allowance.is_resolved(dense));
  EXPECT_FALSE(resolve_known_references_in_place(dense, restore));
  EXPECT_FALSE(allowance.is_resolved(other));
  std::string resolved = other;
  EXPECT_TRUE(resolve_known_references_in_place(resolved, restore));
  EXPECT_TRUE(resolved.ends_with("$M1 two "));

  dense.replace(dense.size() - 4, 4, "$M2 ");
  allowance.note_changed_in_place();
  EXPECT_FALSE(allowance.is_resolved(dense));
  EXPECT_TRUE(resolve_known_references_in_place(dense, restore));
  EXPECT_TRUE(dense.ends_with("$M1 two "));
}
