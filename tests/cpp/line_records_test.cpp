#include "plugins/common/line_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel::plugins::line_records;

TEST(StackTraceCommon, WhichAnchoredAgreesWithFind) {
  const std::vector<std::string> needles = {"Caused by:", ".java:", "$JST|", "ab"};
  const std::vector<std::size_t> anchors = {8, 4, 0, 0};
  // Each needle at every offset of texts around the 16- and 32-byte block sizes, next to near
  // misses.
  for (std::size_t k = 0; k < needles.size(); ++k) {
    const std::string& needle = needles[k];
    for (std::size_t len = 0; len < 80; ++len) {
      for (std::size_t at = 0; at + needle.size() <= len; ++at) {
        std::string text(len, '.');
        for (std::size_t i = 0; i + 1 < len; i += 3) text[i] = needle[anchors[k]];  // first anchor byte alone
        text.replace(at, needle.size(), needle);
        SCOPED_TRACE(needle + " in " + text);
        EXPECT_EQ(which_anchored(text, {{needle, anchors[k]}}), 1u);
        EXPECT_EQ(which_anchored(text, {{"zz", 0}, {needle, anchors[k]}}), 2u);
      }
      const std::string miss(len, needle[anchors[k]]);
      EXPECT_EQ(which_anchored(miss, {{needle, anchors[k]}}),
                miss.find(needle) == std::string::npos ? 0u : 1u);
    }
  }
  // The anchor pair right at the start, with the needle's head cut off before it.
  EXPECT_EQ(which_anchored("y: nothing", {{"Caused by:", 8}}), 0u);
  // Several needles in one sweep, found in any order, each once.
  const std::string text =
      std::string(50, '-') + "Caused by: x" + std::string(20, '-') + "a.java:3 Caused by:";
  EXPECT_EQ(which_anchored(text, {{".java:", 4}, {".kt:", 1}, {"Exception in thread", 1}, {"Caused by:", 8}}),
            0b1001u);
  EXPECT_EQ(which_anchored("", {{".kt:", 1}}), 0u);
}

TEST(StackTraceCommon, ContainsTag) {
  struct Case {
    std::string text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"$P1/a.c $PK2 $M3 plain", false},
      {"$PY|EX|ValueError|x", true},
      {std::string(37, 'x') + "\n  $PY|FL|1|f|a.py", true},
      {"Y|at the start", false},
      {"$PY|XX| other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(contains_tag(c.text, 2, {"$PY|TB", "$PY|FL|", "$PY|EX|"}), c.found);
  }
}

// Whole documents are scanned many pairs at a time: a tag at every offset around the blocks
// and at the very end is found, a near miss (its pair without the rest, a pair cut by the end)
// is not, whatever the text's length.
TEST(StackTraceCommon, ContainsTagInLongTexts) {
  for (const std::size_t size : {4096u, 4097u, 5000u}) {
    const std::string filler(size, 'x');
    for (std::size_t at = 0; at + 7 <= size; at += at < 200 || at + 200 > size ? 1 : 97) {
      SCOPED_TRACE(std::to_string(size) + " bytes, tag at " + std::to_string(at));
      std::string text = filler;
      text.replace(at, 7, "$PY|FL|");
      EXPECT_TRUE(contains_tag(text, 2, {"$PY|TB", "$PY|FL|", "$PY|EX|"}));
      text.replace(at, 7, "xxY|FL|");  // the pair without the "$P" before it
      EXPECT_FALSE(contains_tag(text, 2, {"$PY|TB", "$PY|FL|", "$PY|EX|"}));
    }
    std::string cut = filler;
    cut.replace(size - 3, 3, "$PY");  // the pair's first byte is the text's last
    EXPECT_FALSE(contains_tag(cut, 2, {"$PY|TB"}));
  }
}

TEST(StackTraceCommon, SplitFields) {
  EXPECT_EQ(split_fields("$JEX|a|b|c|d", 4), (std::vector<std::string_view>{"$JEX", "a", "b", "c|d"}));
  EXPECT_EQ(split_fields("$JEX|a", 4), (std::vector<std::string_view>{"$JEX", "a"}));
  EXPECT_EQ(split_fields("x||", 7), (std::vector<std::string_view>{"x", "", ""}));
  EXPECT_EQ(split_fields("", 3), (std::vector<std::string_view>{""}));
}

// Kept lines keep their own ends; lines of the writer's own end in "\n"; the last line ends as
// the input's last line did.
TEST(StackTraceCommon, LineWriterKeepsLineEnds) {
  struct Case {
    std::string input;
    bool drop_last;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a\r\nb", false, "a\r\nb\n[added]"},
      {"a\r\nb\r\n", false, "a\r\nb\r\n[added]\r\n"},
      {"a\nb", true, "a\n[added]"},
      {"a\nb\n", true, "a\n[added]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    LineWriter out(c.input);
    const std::vector<vantrel::Line> lines = line_list(c.input);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!(c.drop_last && i + 1 == lines.size())) out.keep(lines[i]);
    }
    out.add("[added]");
    EXPECT_EQ(std::move(out).finish(), c.expected);
  }
  EXPECT_EQ(LineWriter("").finish(), "");
}

// The shared frame cut with a stack rule of the test's own: "H" opens a stack, "f" lines are
// frames, "E" lines end it; a frame that also reads as an end (here "fE") still counts.
TEST(StackTraceCommon, TruncateDeepStacks) {
  const auto opens = [](std::string_view l) { return l.starts_with('H'); };
  const auto frame = [](std::string_view l) { return l.starts_with('f'); };
  const auto ends = [](std::string_view l) { return l.find('E') != std::string_view::npos; };
  const auto cut = [&](const std::string& text) { return truncate_deep_stacks(text, 2, opens, frame, ends); };
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"H\nf1\nf2\n", "H\nf1\nf2\n"},
      {"H\nf1\nf2\nf3\nfE\nf5\nE\nx\n",
       "H\nf1\nf2\n[STACK] 5 frames (first 2 shown, 3 omitted)\nE\nx\n"},
      // The count stops at the next stack, which is cut on its own.
      {"H\nf1\nf2\nf3\nH\nf1\nf2\nf3\nf4\n",
       "H\nf1\nf2\n[STACK] 3 frames (first 2 shown, 1 omitted)\nH\nf1\nf2\n"
       "[STACK] 4 frames (first 2 shown, 2 omitted)\n"},
      // Frames after the end belong to no stack and stay.
      {"H\nf1\nE\nf2\nf3\nf4\n", "H\nf1\nE\nf2\nf3\nf4\n"},
      // Lines that are no frames stay inside the stack; the text keeps its missing final break.
      {"H\nf1\nnote\nf2\nf3", "H\nf1\nnote\nf2\n[STACK] 3 frames (first 2 shown, 1 omitted)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.in), c.want) << c.in;
}
