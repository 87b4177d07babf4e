#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "plugins/generic_text_plugin/generic_text_plugin.hpp"
#include "utils/unicode.hpp"

using namespace vantrel;
using vantrel::plugins::GenericTextPlugin;

namespace {

class GenericTextTest : public ::testing::Test {
 protected:
  // Compresses through the dispatcher's entry and checks the shape of the result.
  std::string run(const GenericTextPlugin& plugin, const std::string& text) {
    Slice slice;
    slice.text = CowStr(text);
    CompressResult r = plugin.compress(slice, {engine, dedup, arena});
    EXPECT_EQ(r.tokens.size(), 1u);
    EXPECT_FALSE(r.metadata.has_value());
    EXPECT_EQ(r.plugin, std::optional<std::string>("generic_text"));
    if (r.tokens.empty() || !r.tokens[0].is_text()) return "<no text token>";
    return r.tokens[0].text.to_string();
  }

  struct Rewrite {
    std::string in, out;
  };
  // Each input through `p`, against what it is to give.
  void expect_rewrites(const GenericTextPlugin& p, const std::vector<Rewrite>& cases) {
    for (const Rewrite& c : cases) {
      SCOPED_TRACE(c.in);
      EXPECT_EQ(run(p, c.in), c.out);
    }
  }

  // The plugin with the two steps the registered one leaves off asked for: tabs become
  // spaces and leading clock times "[T]".
  static GenericTextPlugin every_step() {
    GenericTextPlugin p;
    p.tabs_to_spaces = true;
    p.mark_timestamps = true;
    return p;
  }

  Arena arena;
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  GenericTextPlugin plugin;
};

// U+00D7 MULTIPLICATION SIGN, and the fold's mark: a blank and the sign.
const std::string kSign = "\xC3\x97";
const std::string kMark = " " + kSign;

std::string repeat_lines(const std::string& line, std::size_t n) {
  std::string out;
  out.reserve(line.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += line;
  return out;
}

}  // namespace

TEST_F(GenericTextTest, Identity) {
  EXPECT_EQ(plugin.name(), "generic_text");
  EXPECT_EQ(plugin.priority(), 160);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_FALSE(plugin.unwrap("x").has_value());
  EXPECT_FALSE(plugin.peel_document("x").has_value());
  EXPECT_EQ(plugin.normalize("a\tb  "), "a\tb  ");
}

TEST_F(GenericTextTest, Detect) {
  struct Case {
    std::string text;
    bool matched;
  };
  // White space beyond ASCII at either end, and bytes that are no character (a lone
  // continuation byte, a cut sequence) next to it: only the start is read, and it must answer as
  // the trim of both ends does.
  const Case cases[] = {
      {"", false}, {" \n\t\r\n", false}, {"\xC2\xA0\xE3\x80\x80", false}, {"x", true}, {"  word  \n", true},
      {"\v\f\xC2\x85 \n", false}, {"\xC2\x85x\xC2\x85", true}, {"\x85", true}, {" \xE2\x80", true},
      {"\xE2\xC2\x85", true}, {"\xC2\xA0\n\xC2", true}, {"\n\n  \xE2\x80\x80\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Slice slice;
    slice.text = CowStr(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice);
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(matched, !unicode::trim(c.text).empty());
    EXPECT_EQ(confidence, 0.11f);  // also reported when not matched
  }
}

// Every step of the rewriting, the two the registered plugin leaves off (tabs, time tags)
// asked for as well.
TEST_F(GenericTextTest, Rewriting) {
  const std::vector<Rewrite> cases = {
      // blank lines and line ends
      {"", ""},
      {"\n", "\n"},
      {"\r\n", "\n"},
      {"a\n\n\n\nb\n", "a\n\nb\n"},
      // a tab or a redraw in a later line only
      {"a b\nc\td\n", "a b\nc d\n"},
      {"first\nx\ry\n", "first\ny\n"},
      {"a\nb", "a\nb"},
      {"a\n   \n\t\n\nb", "a\n\nb"},
      {"x\r\ny\r\n", "x\ny\n"},
      {"a\tb  ", "a b"},
      {"a \t\n", "a\n"},
      // carriage-return redraws
      {"50%\r75%\r100%", "100%"},
      {"a\nlast\r", "a\nlast"},
      {"50%\r100%\r\r\n", "100%\n"},
      // escapes
      {"\x1B[31mred\x1B[0m", "red"},
      {"\x1B[1;32mOK\x1B[0m done\n", "OK done\n"},
      {"\x1BMmove", "move"},
      {"\x1B[?25lhidden\x1B[2 q", "hidden"},
      {"\x1B[31m-red\x1B(B\x1B[m", "-red"},  // tput sgr0's character set designation goes whole
      // a leading clock time goes with its fraction and its zone
      {"2026-12-13T03:06:07.123456789Z started", "[T] started"},
      {"2024-01-15T10:20:30+02:00 x\n10:20:30,456  word", "[T] x\n[T] word"},
      // repeats, also of lines that differ only in their time
      {"10:00:01 retrying\n10:00:02 retrying\n10:00:03 retrying\n",
       "[T] retrying \xC3\x97"
       "3\n"},
      {"ok\nok",
       "ok \xC3\x97"
       "2"},
      {"x\n\nx", "x\n\nx"},
      {"a\tb\na\tb\nc",
       "a b \xC3\x97"
       "2\nc"},
      {"a\tb\nc\td\nc d",
       "a b\nc d \xC3\x97"
       "2"},
      {"a\n\n\nb\n\n\n\nb", "a\n\nb\n\nb"},
  };
  expect_rewrites(every_step(), cases);
}

// Text reaches this plugin because no format was proven: the registered plugin gives back a
// log's times and a text's tabs as written (a log's times are what its reader orders it by, a
// tab may be a table's column or a recipe's indent), and still tidies line ends, blank lines,
// repeats and escapes.
TEST_F(GenericTextTest, RegisteredPluginKeepsTimesAndTabs) {
  const std::vector<Rewrite> cases = {
      {"2024-05-14 08:00:00,123 INFO worker started\n2024-05-14 08:00:01,456 INFO worker done\n",
       "2024-05-14 08:00:00,123 INFO worker started\n2024-05-14 08:00:01,456 INFO worker done\n"},
      {"17:06:35.943 [main] INFO  c.e.App - up\n", "17:06:35.943 [main] INFO  c.e.App - up\n"},
      {"processor\t: 1\napicid\t\t: 1\n", "processor\t: 1\napicid\t\t: 1\n"},
      {"col\tcol2\n1\t2\n", "col\tcol2\n1\t2\n"},
      {"10:00:01 retrying\n10:00:01 retrying\n",
       "10:00:01 retrying \xC3\x97"
       "2\n"},
      {"a \t\n\n\n\x1B[1mb\x1B[0m\n", "a\n\nb\n"},
  };
  expect_rewrites(plugin, cases);
}

// A text that no step changes is found so by a reading of its own; it must agree with the full
// pass line for line, in every configuration. The full pass is reached by asking for noise lines
// to be dropped, which none of these texts holds.
TEST_F(GenericTextTest, UnchangedTextAgreesWithFullPass) {
  std::vector<std::string> texts = {
      "", "\n", "\n\n", "a", "a\nb", "a\nb\n", "a\n\nb\n", "a\n\n", "a\n\n\n", "a \nb", "a\nb ", "a\nb\t",
      "a\tb", "x\nx", "x\nx\n", "x\ny\nx", "  indented\n  indented", "  \n", " ",
      "a\n\xC2\xA0\n\xC2\xA0\nb",  // a run of lines of no-break spaces is a run of blank lines
      "a\n\xC2\xA0\n\nb", "\xC2\xA0", "\xE3\x80\x80x", "    subject: one\n\n    body two\n    three.",
      "a\r\nb", "\x1B[1mb", "a\n\n b", "\n\na",
      // clock times, leading or not
      "10:00:01 a", "a\n9:05:00 b\n", "a\n2024-01-15T10:20:30Z b", "at 10:00:01 a", "1:2:3 v", "12:34 b",
  };
  // Each thing a step would change, and the lines around it, falling at every offset against the
  // sixteen-byte blocks the text is read in, before and after the end of the text's first block.
  const std::string changes[] = {"\x1B[1mb", "\r", "a\r\nb", "\t", "b \nc", "b\t\nc", "b\n\n\nc", "b\nb\n",
                                 "b\n10:00:01 c", "b\n \n\xC2\xA0\nc", "b\nc\nb\n", "b\n\nc\n\n", "b \n"};
  for (const std::string& change : changes) {
    for (std::size_t offset = 0; offset <= 34; ++offset) {
      texts.push_back(std::string(offset, 'x') + change);
      texts.push_back(std::string(offset, 'y') + "\n" + change + "\n" + std::string(offset, 'z'));
    }
  }
  struct Config {
    bool squeeze, trim, tabs, fold;
  };
  const Config configs[] = {
      {true, true, true, true},   {false, true, true, true},   {true, false, true, true},
      {true, true, false, true},  {true, true, true, false},   {false, false, false, false},
      {false, true, false, false},
  };
  for (const Config& c : configs) {
    GenericTextPlugin quick;
    quick.squeeze_blank_lines = c.squeeze;
    quick.trim_line_ends = c.trim;
    quick.tabs_to_spaces = c.tabs;
    quick.fold_repeats = c.fold;
    GenericTextPlugin full = quick;
    full.drop_noise_lines = true;
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::Message() << c.squeeze << c.trim << c.tabs << c.fold << " [" << text << "]");
      EXPECT_EQ(run(quick, text), run(full, text));
    }
  }
}

// The tagging step, when a caller asks for it.
TEST_F(GenericTextTest, MarkTimestamps) {
  const std::vector<Rewrite> cases = {
      {"2024-01-15T10:20:30.123Z started", "[T] started"},
      {"10:20:30,456  word", "[T] word"},
      {"10:20:30", "[T] "},
      {"2024-01-15 10:20:30 x", "[T] x"},
      {"2024-01-15\t10:20:30 x", "[T] x"},  // the tab is a space by the time the pattern runs
      {"9:05:00 boot", "[T] boot"},
      {"123:45:67 no", "123:45:67 no"},
      {"at 10:20:30 no", "at 10:20:30 no"},
      {"\xD9\xA1\xD9\xA0:\xD9\xA2\xD9\xA0:\xD9\xA3\xD9\xA0 x", "[T] x"},  // Arabic-Indic digits are digits
      {"10:20:30 retrying\n10:20:31 retrying\n10:20:32 retrying\n",
       "[T] retrying \xC3\x97"
       "3\n"},
      {"[T] a\n10:00:00 a",
       "[T] a \xC3\x97"
       "2"},  // equal bytes after tagging fold together
  };
  expect_rewrites(every_step(), cases);
}

// Asked for, the tagging takes a leading clock time in its usual forms, the zone going with the
// time, so that lines that differ only in their time fold; a time elsewhere, or a shape that is
// no time, stays as written.
TEST_F(GenericTextTest, LeadingClockTimeForms) {
  const std::vector<Rewrite> cases = {
      // fractions of one to nine digits
      {"10:00:01 a", "[T] a"},
      {"10:00:01.1 a", "[T] a"},
      {"10:00:01,123 a", "[T] a"},
      {"10:00:01.123456789 a", "[T] a"},
      // zones joined to the time or after a blank
      {"10:00:01Z a", "[T] a"},
      {"10:00:01.123456789Z a", "[T] a"},
      {"2026-12-13T10:00:01.123456789Z a", "[T] a"},
      {"10:00:01+02:00 a", "[T] a"},
      {"10:00:01.5-05:30 a", "[T] a"},
      {"10:00:01+0200 a", "[T] a"},
      {"10:00:01+02 a", "[T] a"},
      {"10:00:01 +02:00 a", "[T] a"},
      {"10:00:01 -0500 a", "[T] a"},
      {"10:00:01 UTC a", "[T] a"},
      {"2026-12-13 10:00:01,123 UTC a", "[T] a"},
      {"10:00:01 CEST a", "[T] a"},
      {"10:00:01.250 PDT a", "[T] a"},
      {"10:00:01 GMT", "[T] "},
      // what only looks like a zone stays with the rest of the line
      {"10:00:01 INFO a", "[T] INFO a"},
      {"10:00:01 UTCx a", "[T] UTCx a"},
      {"10:00:01 UTC1 a", "[T] UTC1 a"},
      {"10:00:01Zulu a", "[T] Zulu a"},
      {"10:00:01 +1 a", "[T] +1 a"},
      {"10:00:01 +02 a", "[T] +02 a"},
      {"10:00:01+020 a", "[T] +020 a"},
      {"10:00:01+02:00:00 a", "[T] :00 a"},
      // no leading time
      {"at 10:00:01 a", "at 10:00:01 a"},
      {"1:2:3 a", "1:2:3 a"},
      {"v10:00:01 a", "v10:00:01 a"},
      {"12:34 a", "12:34 a"},
      {"123:45:67 a", "123:45:67 a"},
      // folds
      {"10:00:01 retrying\n10:00:01 retrying\n10:00:02 retrying\n",
       "[T] retrying \xC3\x97"
       "3\n"},
      {"10:00:01Z a\n10:00:02.5+01:00 a\n10:00:03 UTC a",
       "[T] a \xC3\x97"
       "3"},
      {"10:00:01.123456789Z a\n10:00:01.123456790Z a\nb\n",
       "[T] a \xC3\x97"
       "2\nb\n"},
      {"10:00:01 a\nat 10:00:02 a", "[T] a\nat 10:00:02 a"},
      {"10:00:01 a\n10:00:02 b\n10:00:03 a", "[T] a\n[T] b\n[T] a"},
  };
  GenericTextPlugin tagging;
  tagging.mark_timestamps = true;
  expect_rewrites(tagging, cases);
}

TEST_F(GenericTextTest, CompressMatchesCompressWithContext) {
  Slice slice;
  slice.text = CowStr(std::string("\x1B[2m12:00:00\x1B[0m tick\n12:00:01 tick\n"));
  const CompressResult a = plugin.compress(slice, {engine, dedup, arena});
  const CompressResult b = plugin.compress(slice, {engine, dedup, arena});
  ASSERT_EQ(a.tokens.size(), 1u);
  EXPECT_EQ(a.tokens, b.tokens);
  EXPECT_EQ(a.tokens[0].text.view(), "12:00:00 tick\n12:00:01 tick\n");
}

// A fold is the line once and its count; the restore writes the lines out again. Anything that
// is not the fold's exact form (a count of one, a leading zero, more than the most one fold
// stands for, text after the count, no blank before the sign) stays as written.
TEST_F(GenericTextTest, DecompressWritesFoldsOut) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"x" + kMark + "3\n", "x\nx\nx\n"},
      {"x" + kMark + "3", "x\nx\nx"},
      {"a\nlua: in upvalue 'lvl'" + kMark + "10\nb\n",
       "a\n" + repeat_lines("lua: in upvalue 'lvl'\n", 10) + "b\n"},
      // a fold of blank lines; the line end after a fold stays; the last mark of a line counts;
      // references are copied
      {kMark + "2\n", "\n\n"},
      {"a" + kMark + "2\r\nb", "a\na\r\nb"},
      {"a" + kMark + "2 " + kMark + "2\n", "a" + kMark + "2 \na" + kMark + "2 \n"},
      {"$M1 [T] x" + kMark + "3\n", "$M1 [T] x\n$M1 [T] x\n$M1 [T] x\n"},
      {"p" + kMark + "4096\n", repeat_lines("p\n", 4096)},
      {"plain text\n", "plain text\n"},
      {"x" + kMark + "1\n", "x" + kMark + "1\n"},
      {"x" + kMark + "03\n", "x" + kMark + "03\n"},
      {"x" + kMark + "0\n", "x" + kMark + "0\n"},
      {"x" + kMark + "4097\n", "x" + kMark + "4097\n"},
      {"x" + kMark + "12345\n", "x" + kMark + "12345\n"},
      {"x" + kMark + "3 more\n", "x" + kMark + "3 more\n"},
      {"x" + kMark + "3x", "x" + kMark + "3x"},
      {"x" + kMark + "\n", "x" + kMark + "\n"},
      {"x" + kSign + "3\n", "x" + kSign + "3\n"},
      {"1920" + kSign + "1080" + kMark, "1920" + kSign + "1080" + kMark},
  };
  const Dictionary dict;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(plugin.decompress(c.in, dict), c.out);
  }
}

// The registered plugin's tidying of these texts is its fold alone: each comes back byte for
// byte, however its runs fall (the first or last line, a run without a final line end, a run
// longer than one fold stands for, a run before a line that differs from it only in its time).
TEST_F(GenericTextTest, FoldedRunsRestoreExactly) {
  const std::vector<std::string> texts = {
      " 10:38:27 up 22:32,  0 user,  load average: 1.32, 2.13, 3.66\n"
      " 10:38:27 up 22:32,  0 user,  load average: 1.32, 2.13, 3.66\n",
      "start\n" + repeat_lines("foo.py:1: in x\n", 12) + "end\n",
      "stack traceback:\n" + repeat_lines("\te.lua:1: in upvalue 'lvl'\n", 10) +
          "\t...\t(skipping 6 levels)\n" + repeat_lines("\te.lua:1: in upvalue 'lvl'\n", 8) + "\t[C]: in ?\n",
      "ok\nok",
      "a\nb\nb\nb",
      repeat_lines("retry\n", 4096 * 2 + 5) + "done\n",
      repeat_lines("10:00:01 retrying\n", 3) + "10:00:02 retrying\n",
  };
  const Dictionary none;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const std::string out = run(plugin, text);
    EXPECT_NE(out, text);  // folded
    EXPECT_EQ(manager->snapshot().resolve_or_self(plugin.decompress(out, none)), text);
  }
  // A run longer than one fold stands for is written as several folds.
  EXPECT_EQ(run(plugin, repeat_lines("retry\n", 4096 * 2 + 5)),
            "retry" + kMark + "4096\nretry" + kMark + "4096\nretry" + kMark + "5\n");
}

// The count is written after every step that may put a reference in place of a word or a whole
// line: with long lines as macros and with the duplicate table asked, each fold still ends in its
// count, where the restore finds it.
TEST_F(GenericTextTest, FoldsRestoreWithLinesAsReferences) {
  const std::string line = "worker 7 lost its connection to the broker";
  const std::string text =
      "start\n" + repeat_lines(line + "\n", 3) + "middle\n" + repeat_lines(line + "\n", 2);
  for (const bool macros : {false, true}) {
    for (const bool dedup_lines : {false, true}) {
      SCOPED_TRACE(::testing::Message() << macros << dedup_lines);
      GenericTextPlugin p;
      p.macro_long_lines = macros;
      p.dedup_lines = dedup_lines;
      const std::string out = run(p, text);
      EXPECT_EQ(manager->snapshot().resolve_or_self(p.decompress(out, Dictionary{})), text) << out;
    }
  }
}

// The lines a fold stands for come out of the restore's allowance: past it the fold stays.
TEST_F(GenericTextTest, FoldsWithinTheAllowance) {
  const Dictionary dict;
  const std::string text = "ab" + kMark + "3\ncd" + kMark + "3\n";
  RestoreAllowance room(6);  // two more lines of "ab\n", not of "cd\n" too
  EXPECT_EQ(plugin.decompress(text, RestoreContext(dict, &room)), "ab\nab\nab\ncd" + kMark + "3\n");
}

TEST_F(GenericTextTest, OptionalStepsOff) {
  GenericTextPlugin raw;
  raw.squeeze_blank_lines = false;
  raw.trim_line_ends = false;
  raw.tabs_to_spaces = false;
  raw.fold_repeats = false;
  raw.mark_timestamps = false;
  EXPECT_EQ(run(raw, "a\t \n\n\n10:00:00 x\n10:00:00 x\n"), "a\t \n\n\n10:00:00 x\n10:00:00 x\n");
  raw.trim_line_ends = true;
  EXPECT_EQ(run(raw, "a\t \n"), "a\n");  // tabs at the end go too
}

TEST_F(GenericTextTest, DropNoiseLines) {
  GenericTextPlugin p;
  p.drop_noise_lines = true;
  EXPECT_EQ(run(p, "=====\nkeep\n 45% =====>\n-----\n"), "keep\n");
  EXPECT_EQ(run(p, "=====\n"), "\n");
}

TEST(GenericTextNoise, IsNoiseLine) {
  struct Case {
    std::string line;
    bool noise;
  };
  const Case cases[] = {
      {"-----", true},
      {"  === ===  ", true},
      {"\xC2\xB7 \xC2\xB7 \xC2\xB7", true},
      {"*~_.>#", true},
      {"45% =====>", true},
      {"100%", true},
      {"12.5% ...", true},
      {"45", false},
      {"45 ====", false},
      {"a---", false},
      {"", false},
      {"   ", false},
      {"--\t--", false},
      {"45% [====]", false},
      {"50% ***", false},
      {"\xD9\xA5\xD9\xA0%", false},  // only ASCII digits make a progress line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(plugins::is_noise_line(c.line), c.noise);
  }
}

TEST_F(GenericTextTest, DictionaryLine) {
  const std::string len23(23, 'a');
  const std::string len24(24, 'b');
  EXPECT_EQ(plugins::dictionary_line(engine, len23), len23);
  const std::string ref = plugins::dictionary_line(engine, len24);
  EXPECT_EQ(ref.rfind("$M", 0), 0u) << ref;
  EXPECT_EQ(plugins::dictionary_line(engine, len24), ref);  // same value, same reference
  EXPECT_EQ(plugins::dictionary_line(DictionaryEngine(), len24), len24);

  GenericTextPlugin p;
  p.macro_long_lines = true;
  // The macro holds the line of the run and the count follows it, where the restore finds it.
  EXPECT_EQ(run(p, "short\n" + len24 + "\n" + len24 + "\n"),
            "short\n" + manager->get_or_add_macro(len24) + kMark + "2\n");
}

TEST_F(GenericTextTest, DedupLines) {
  GenericTextPlugin p;
  p.dedup_lines = true;
  const std::string line = "a line long enough to be remembered";
  EXPECT_EQ(run(p, line + "\nshort\n"), line + "\nshort\n");
  const std::string second = run(p, "x\n" + line + "\n");
  EXPECT_EQ(second, "x\n" + manager->get_or_add_macro(line) + "\n");
  // Without the option the table is not consulted.
  EXPECT_EQ(run(plugin, line), line);
}

// A package log names each package and version in line after line: the words that pay become
// references after the tidying, and the tidied text reads back from them exactly.
TEST_F(GenericTextTest, RepeatedWordsBecomeReferences) {
  std::string log;
  std::string tidied;
  for (const char* step : {"status unpacked", "status half-configured", "status installed"}) {
    for (const char* pkg : {"libaprutil1-ldap:amd64", "libaprutil1-dbd-sqlite3:amd64"}) {
      const std::string line = std::string(step) + " " + pkg + " 1.6.3-1+deb12u1";
      log += "2026-12-13 00:13:54 " + line + " \t\n";
      tidied += "2026-12-13 00:13:54 " + line + "\n";
    }
  }
  const std::string out = run(plugin, log);
  EXPECT_EQ(out.find("1.6.3-1+deb12u1"), std::string::npos) << out;
  EXPECT_EQ(out.find("libaprutil1-dbd-sqlite3:amd64"), std::string::npos) << out;
  EXPECT_NE(out.find("status half-configured"), std::string::npos) << out;
  // The clock time that opens each line is the line's own, however often it repeats: a line
  // opening with a reference would no longer fold by its shape.
  for (const Line& line : Lines(out)) EXPECT_TRUE(line.text.starts_with("2026-12-13 00:13:54 ")) << line.text;
  EXPECT_EQ(manager->snapshot().resolve_or_self(out), tidied);

  GenericTextPlugin off;
  off.reference_repeated_words = false;
  EXPECT_EQ(run(off, log), tidied);
  // Without a dictionary the words stay.
  Slice slice;
  slice.text = CowStr(log);
  const CompressResult unbound = plugin.compress(slice, {DictionaryEngine(), dedup, arena});
  EXPECT_EQ(unbound.tokens.at(0).text.to_string(), tidied);
}

// A word of three tokens pays for its reference only from its eighth use on: the test that
// spares texts of short words the table of uses must not skip it.
TEST_F(GenericTextTest, WordThatPaysOnlyAtManyUsesBecomesAReference) {
  const std::string word = "abcdefghijklmnop";  // three tokens
  for (const int uses : {7, 8}) {
    SCOPED_TRACE(uses);
    std::string log;
    for (int i = 0; i < uses; ++i) log += word + " step" + std::string(1, static_cast<char>('a' + i)) + "\n";
    const std::string out = run(plugin, log);
    EXPECT_EQ(out.find(word) == std::string::npos, uses == 8) << out;
    EXPECT_EQ(manager->snapshot().resolve_or_self(out), log);
  }
}

// The plugin weighs the words of a text before it builds the table of their uses; whatever
// the words and wherever the one that pays stands, it must reference just what the table
// itself would.
TEST(GenericTextWordReferences, AgreeWithTheWholeTable) {
  const auto repeat = [](std::string_view line, int n) {
    std::string out;
    // Each line differs, so that no run of lines is folded.
    for (int i = 0; i < n; ++i) out += std::string(line) + " s" + static_cast<char>('a' + i) + "\n";
    return out;
  };
  std::string many_short_words;  // more words of a token or two than the plugin keeps aside
  for (int i = 0; i < 70; ++i) many_short_words += "X ";
  many_short_words.back() = '\n';
  struct Case {
    std::string name;
    std::string text;
    bool tabs_to_spaces = true;
  };
  const Case cases[] = {
      {"nothing pays", "render: simplify registry limits\n\nheader shard guard handle up.\n"},
      {"package and version", repeat("status unpacked libaprutil1-ldap:amd64 1.6.3-1+deb12u1", 6)},
      {"sixteen small letters", repeat("abcdefghijklmnop step", 8)},
      {"fifteen small letters", repeat("abcdefghijklmno step", 40)},
      {"after many short words", many_short_words + repeat("Release-2026.12.13-rc1 done", 8)},
      {"last word without line end", repeat("done Release-2026.12.13-rc1", 8) + "Release-2026.12.13-rc1"},
      {"letters beyond ASCII", repeat("Zo\xC3\xAB-Dubois-maintainer wrote", 8)},
      {"tab between words", repeat("Release-2026.12.13-rc1\tdone", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenericTextPlugin plugin;
    plugin.tabs_to_spaces = c.tabs_to_spaces;
    Arena arena;
    DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
    const auto manager = DictionaryManager::create();
    Slice slice;
    slice.text = CowStr(c.text);
    const CompressResult r = plugin.compress(slice, {DictionaryEngine::with_manager(manager), dedup, arena});
    const std::string expected =
        reference_repeated_words(c.text, DictionaryEngine::with_manager(DictionaryManager::create()));
    const std::string out = r.tokens.at(0).text.to_string();
    EXPECT_EQ(out, expected);
    EXPECT_EQ(manager->snapshot().resolve_or_self(out), c.text);
  }
}

// The test that spares most texts the table of their words' uses reads the words in blocks of
// bytes. Against a plain reading of the words, line by line: it must say yes wherever some word
// pays for its reference at its own count of uses, and for a text of up to 64 words it must
// say so exactly; wherever words, gaps and line ends fall against the blocks, with carriage
// returns or without.
TEST(GenericTextWordReferences, MayPayAgreesWithAPlainReading) {
  struct Reading {
    bool pays = false;
    std::size_t words = 0;
  };
  const auto plain_reading = [](std::string_view text) {
    std::vector<std::string_view> words;
    for (const vantrel::Line& line : Lines(text)) {
      std::size_t i = 0;
      while (i < line.text.size()) {
        while (i < line.text.size() && (line.text[i] == ' ' || line.text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.text.size() && line.text[i] != ' ' && line.text[i] != '\t') ++i;
        if (i > start) words.push_back(line.text.substr(start, i - start));
      }
    }
    const bool pays = std::any_of(words.begin(), words.end(), [&](std::string_view w) {
      return reference_pays(w, static_cast<std::size_t>(std::count(words.begin(), words.end(), w)));
    });
    return Reading{pays, words.size()};
  };
  // Words too short to pay at any count, and now and then one that pays from a few uses on.
  const std::vector<std::string> short_words = {"a", "abc", "de", "fgh", "abcdefghijklmno", "Xy", "X", "k.", "zo\xC3\xAB"};
  const std::vector<std::string> long_words = {"abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyzabcdefghijkl",
                                               "v1.2.3-rc1", "__init__", "\xC3\x86\xC3\x98-long-word",
                                               "Release-2026.12.13-rc1"};
  const std::vector<std::string> gaps = {" ", "  ", "\t", "\n", "\n\n", " \n"};
  const std::vector<std::string> returns = {"\r\n", "\r", "x\ry"};
  std::vector<std::string> texts = {"", " ", "\n", "abcdefghijklmnop", std::string(16, 'a'), std::string(31, 'q') + " a",
                                    std::string(32, 'q'), std::string(15, ' ') + "abcdefghijklmnopq"};
  // A word that pays at its fourth use, the last use ending at every offset against the blocks.
  const std::string long_word(32, 'q');
  for (std::size_t shift = 0; shift <= 16; ++shift) {
    texts.push_back(long_word + " " + long_word + " " + long_word + " " + std::string(shift, ' ') + long_word);
  }
  // Words just short of two tokens' letters and just past, and a word that holds a stop, each
  // used as often as it takes to pay (one use missed changes the answer) after a stretch of
  // blanks or of short words: the stretches of several blocks read at once, and the words that
  // run over the end of one, at every offset.
  for (const std::string& word : {std::string("abcdefghijklmno"), std::string("abcdefghijklmnop"),
                                  std::string("qwertyuiopasdfghj"), std::string("qwertyuiopasdfghjklzxcvbn"),
                                  std::string("abcdefghij.klmnopq"), std::string(40, 'w')}) {
    std::size_t uses = 2;
    while (uses < 8 && !reference_pays(word, uses)) ++uses;
    for (std::size_t shift = 0; shift <= 80; ++shift) {
      std::string spaced(shift, ' ');
      std::string worded;
      for (std::size_t i = 0; i < shift / 3; ++i) worded += "ab ";
      for (std::size_t use = 0; use < uses; ++use) {
        // A stretch of blanks after the first use: the blocks after it are read at once too.
        spaced += word + (use == 0 ? std::string(70, ' ') : use % 2 == 0 ? " " : "\n");
        worded += word + " ";
      }
      texts.push_back(std::move(spaced));
      texts.push_back(std::move(worded));
    }
  }
  std::mt19937 random(20261213);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const std::size_t words = random() % (i % 3 == 0 ? 200 : 60);
    const bool with_returns = i % 4 == 0;
    for (std::size_t w = 0; w < words; ++w) {
      text += random() % 5 == 0 ? long_words[random() % long_words.size()] : short_words[random() % short_words.size()];
      text += with_returns && random() % 5 == 0 ? returns[random() % returns.size()] : gaps[random() % gaps.size()];
    }
    if (random() % 2 == 0 && !text.empty()) text.pop_back();
    texts.push_back(std::move(text));
  }
  std::size_t paying = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Reading expected = plain_reading(text);
    const bool answer = vantrel::plugins::any_word_may_pay(text);
    // Told that the text holds no carriage return, the search gives the same answer.
    if (text.find('\r') == std::string::npos) {
      ASSERT_EQ(vantrel::plugins::any_word_may_pay_without_returns(text), answer);
    }
    if (expected.pays) {
      ASSERT_TRUE(answer);
    }
    if (expected.words <= 64) {
      ASSERT_EQ(answer, expected.pays);
    }
    paying += expected.pays ? 1 : 0;
  }
  // Both answers come up often.
  EXPECT_GT(paying, texts.size() / 5);
  EXPECT_LT(paying, texts.size() - texts.size() / 5);
}

// The fast road reads a text once for two answers: whether every line comes back as it stands,
// and then whether some word may pay. Against the line-by-line reading of the same rules and
// any_word_may_pay, in every configuration, on texts where the bytes each rule looks at fall
// at every offset against the blocks of sixteen and sixty-four bytes the text is read in, and on
// the routing corpus's samples.
TEST(GenericTextKeptText, AgreesWithALineByLineReading) {
  const auto plain_reading = [](const GenericTextPlugin& p, std::string_view text) -> std::optional<bool> {
    if (p.drop_noise_lines || p.macro_long_lines || p.dedup_lines) return std::nullopt;
    if (text.find_first_of(p.tabs_to_spaces ? std::string_view("\x1B\r\t") : std::string_view("\x1B\r")) !=
        std::string_view::npos) {
      return std::nullopt;
    }
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t lf = std::min(text.find('\n', start), text.size());
      lines.push_back(text.substr(start, lf - start));
      start = lf + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (p.trim_line_ends && (line.ends_with(' ') || line.ends_with('\t'))) return std::nullopt;
      if (p.mark_timestamps && vantrel::plugins::leading_clock_time_end(line)) return std::nullopt;
      if (i == 0) continue;
      if (p.squeeze_blank_lines && unicode::trim(line).empty() && unicode::trim(lines[i - 1]).empty()) {
        return std::nullopt;
      }
      if (p.fold_repeats && line == lines[i - 1]) return std::nullopt;
    }
    return p.reference_repeated_words && vantrel::plugins::any_word_may_pay(text);
  };
  std::vector<GenericTextPlugin> configs(9);
  configs[1].tabs_to_spaces = true;
  configs[2].mark_timestamps = true;
  configs[3].reference_repeated_words = false;
  configs[4].squeeze_blank_lines = false;
  configs[5].trim_line_ends = false;
  configs[6].fold_repeats = false;
  configs[7].drop_noise_lines = true;
  configs[8].squeeze_blank_lines = configs[8].trim_line_ends = configs[8].fold_repeats = false;
  const std::vector<std::string> words = {"a", "word", "header", "abcdefghijklmno", "abcdefghijklmnop", "X", "up.",
                                          "Release-2026.12.13-rc1", "v1.2.3-rc1", "zo\xC3\xAB", "10:00:01",
                                          std::string(40, 'w')};
  const std::vector<std::string> gaps = {" ", " ", " ", "  ", "\n", "\n", "\n    ", "\n\n", " \n", "\t", "\t\n",
                                         "\n\xC2\xA0\n", "\n \n\n", "\x1B[1m", "\r\n", "\r"};
  std::vector<std::string> texts = {"", "\n", "\n\n", "a", "a\n", "a\n\n", " ", "a\na", "a\na\n"};
  std::mt19937 random(20261216);
  for (int i = 0; i < 4000; ++i) {
    std::string text = i % 2 == 0 ? "    " : "";
    const std::size_t pieces = random() % (i % 3 == 0 ? 120 : 30);
    for (std::size_t w = 0; w < pieces; ++w) {
      // Mostly what a commit message holds: words, blanks and indented lines; now and then a
      // byte or a line that some step rewrites.
      text += words[random() % words.size()];
      text += random() % 40 == 0 ? gaps[random() % gaps.size()] : gaps[random() % 7];
      // A line like the one before it.
      if (random() % 40 == 0) {
        const std::size_t lf = text.rfind('\n', text.size() - 2);
        if (lf != std::string::npos && text.back() == '\n') text += text.substr(lf + 1);
      }
    }
    if (random() % 2 == 0 && !text.empty()) text.pop_back();
    texts.push_back(std::move(text));
  }
  // And real text: the routing corpus's samples, whole and as the paragraphs a log is cut into.
  const std::filesystem::path root = std::string(VANTREL_SOURCE_DIR) + "/tests/data/routing";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.file_size() > (1u << 18)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string sample = whole.str();
    texts.push_back(sample);
    std::string paragraph;
    for_each_line(sample, [&](std::string_view line) {
      paragraph.append(line).push_back('\n');
      if (unicode::trim(line).empty()) texts.push_back(std::exchange(paragraph, {}));
    });
    texts.push_back(std::move(paragraph));
  }
  std::size_t kept = 0;
  std::size_t paying = 0;
  for (const GenericTextPlugin& p : configs) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::Message() << &p - configs.data() << " [" << text << "]");
      const std::optional<bool> expected = plain_reading(p, text);
      ASSERT_EQ(p.kept_text_may_pay(text), expected);
      kept += expected ? 1 : 0;
      paying += expected.value_or(false) ? 1 : 0;
    }
  }
  // Each answer comes up often.
  const std::size_t all = configs.size() * texts.size();
  EXPECT_GT(kept, all / 5);
  EXPECT_LT(kept, all - all / 5);
  EXPECT_GT(paying, kept / 10);
  EXPECT_LT(paying, kept - kept / 10);
}

// Words of up to fifteen small letters are passed over without counting their tokens: none of
// them may ever pay for a reference, however often it is used.
TEST(GenericTextShortWords, NeverPayForAReference) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t n = 1; n <= 15; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(reference_pays(letters.substr(0, n), 1'000'000));
    EXPECT_FALSE(reference_pays(std::string(n, 'z'), 1'000'000));
  }
}

// The clock time is matched by hand for speed; it must agree with the pattern it stands for.
TEST(GenericTextClockTime, AgreesWithPattern) {
  const Regex pattern(
      R"(^(?:\d{4}-\d{2}-\d{2}[T ])?\d{1,2}:\d{2}:\d{2}(?:[.,]\d+)?)"
      R"((?:(?:Z|[+-][0-9]{2}(?::?[0-9]{2})?| [+-][0-9]{2}:?[0-9]{2}| (?:UTC|GMT|CET|CEST|EET|EEST|WET|WEST|BST|IST|)"
      R"(MSK|EST|EDT|CST|CDT|MST|MDT|PST|PDT|AKST|AKDT|HST|JST|KST|AEST|AEDT|ACST|AWST|NZST|NZDT))\b)?\s*)");
  auto expected = [&](std::string_view s) -> std::optional<std::size_t> {
    const auto m = pattern.find(s);
    if (!m || m->start != 0) return std::nullopt;
    return m->end;
  };
  std::vector<std::string> samples = {
      "",
      "1:02:03",
      "12:34:56",
      "123:45:67",
      "1:2:3",
      "12:34:5",
      "12:34:56.",
      "12:34:56.7x",
      "12:34:56,789  w",
      "2024-01-15T10:20:30.123Z",
      "2024-01-15 10:20:30 x",
      "2024-01-15X10:20:30",
      "2024-01-15T1:2:3",
      "2024-01-15T10:20:30",
      "2024-1-15 10:20:30",
      "10:20:30\xC2\xA0\xE3\x80\x80x",
      "10:20:30\t\v\fy",
      "\xD9\xA1\xD9\xA0:\xD9\xA2\xD9\xA0:\xD9\xA3\xD9\xA0 x",
      "1\xD9\xA0:20:30",
      "12:34:56\xC2\x85z",
      "\xFF"
      "1:2",
  };
  // Deterministic random strings over the characters that matter to the pattern.
  const std::vector<std::string> alphabet = {"0", "1", "9", ":", ":", ".",   ",",   "-",        "T",        " ",
                                             "\t", "a", "Z", "+", "_", "UTC", "CET", "\xD9\xA3", "\xC2\xA0", "\xFF"};
  std::mt19937 rng(12345);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    samples.push_back(std::move(s));
  }
  // Shapes close to a match, with one position disturbed.
  for (std::string base : {"2024-01-15T10:20:30.5 x", "9:05:00,25 y", "10:00:01.123456789Z x", "10:00:01+02:00 x",
                           "10:00:01 -0530 x", "10:00:01 CEST x"}) {
    for (std::size_t pos = 0; pos < base.size(); ++pos) {
      for (const auto& ch : alphabet) {
        std::string s = base;
        s.replace(pos, 1, ch);
        samples.push_back(std::move(s));
      }
    }
  }
  for (const auto& s : samples) {
    SCOPED_TRACE(s);
    ASSERT_EQ(plugins::leading_clock_time_end(s), expected(s));
  }
}
