// The text helpers of the version-control plugin's compact mode: the line pipeline, the
// non-expansion guard, the Perforce pair marker, byte sizes and date-times, and the inline
// path dictionary.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/vcs/text_compact.hpp"
#include "plugins/vcs/vcs_plugin.hpp"

using namespace vantrel;
using namespace vantrel::plugins;
using namespace vantrel::plugins::vcs_plugin;

namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

// Checks the compact-mode text helpers by comparing their output with expected strings: the full
// line pipeline, adjacent-line dedup, the non-expansion guard, the Perforce pair-marker parser,
// byte-size and date-time rewriting, and the inline path dictionary. The pipeline helper builds a
// VcsPlugin from the given settings and calls compact_vcs_text_with_paths with a
// default-constructed DictionaryEngine that has no manager, so paths stay written out. The
// VcsInlinePaths fixture shares one DictionaryManager between ref, which registers a path and
// returns its reference, and run, which calls append_inline_path_dictionary through an engine
// bound to that manager. A reference therefore resolves only once ref has registered it.
std::string pipeline(const std::string& text, bool table_mode = false, VcsSettings settings = VcsSettings::defaults()) {
  const VcsPlugin plugin(std::move(settings));
  return compact_vcs_text_with_paths(plugin, text, DictionaryEngine(), table_mode);
}

}  // namespace

// Traced cases: the "Updating '.':" line and the blank lines go, leaving "foo". The ten-'=' ruler
// is dropped but the final nine-'=' line survives. The remote progress and delta lines end as a
// single "Total 3". "Sending" and "Committed revision 5." become "M src/a.c" and "r5". Colour
// escapes and the CR go before "Switched to branch" is rewritten. "+0100", "(UTC)" and "-05:30"
// are cut from line ends. A repeated "To" URL line appears once. Four blanks shrink to one, and
// only adjacent duplicates merge, so the last "x" stays.
TEST(VcsCompactPipeline, DropsNoiseAndRewritesLines) {
  const Cases cases = {
      {"\n\n  \n", ""},
      {"Updating '.':\n\nfoo\n", "foo"},
      {"a\n==========\nb\n=========\n", "a\nb\n========="},
      {"a\n  __________  \nb\n", "a\nb"},
      {"remote: Counting objects: 100% (5/5), done.\nTotal 3 (delta 1), reused 0 (delta 0)\nTotal 3\n", "Total 3"},
      {"Writing objects: 100% (3/3)\nremote:   Resolving deltas: 100% (1/1)\nok\n", "ok"},
      {"Sending        src/a.c\nTransmitting file data ...done\nCommitted revision 5.\n", "M src/a.c\nr5"},
      {"\x1b[32mSwitched to branch 'main'\x1b[0m\r\n", "branch: main"},
      {"Date:   Mon Jan 1 10:00:00 2024 +0100\nDate: today\n", "Date:   Mon Jan 1 10:00:00 2024\nDate: today"},
      {"AuthorDate: Mon Jan 1 10:00:00 2024 (UTC)\npatch 12 -05:30\n", "AuthorDate: Mon Jan 1 10:00:00 2024\npatch 12"},
      {"To https://x/r.git\nfoo\nTo https://x/r.git\nbar\n", "To https://x/r.git\nfoo\nbar"},
      {"a\n\n\n\nb\n", "a\n\nb"},
      {"x\nx\ny\nx\n", "x\ny\nx"},
  };
  // The input is printed on failure so the failing row of the table can be found.
  for (const auto& [in, want] : cases) EXPECT_EQ(pipeline(in), want) << "input: \"" << in << "\"";
}

TEST(VcsCompactPipeline, DiffContentKeepsItsForm) {
  // After a diff header, added and removed lines are neither re-indented nor rewritten.
  EXPECT_EQ(pipeline("diff --git a/x b/x\n+    indented\n-Done.\n"), "diff --git a/x b/x\n+    indented\n-Done.");
  // Before any header the same line is an ordinary line.
  EXPECT_EQ(pipeline("+    indented\n"), "+ indented");
  // The header line itself is no content line: it is tested against the state before it.
  EXPECT_EQ(pipeline("--- a/x\n+++ b/x\n Done.\n"), "--- a/x\n+++ b/x\n Done.");
}

// Each settings object starts from defaults and changes only the fields under test, so every other
// step still runs.
TEST(VcsCompactPipeline, BlankRunSettings) {
  VcsSettings none = VcsSettings::defaults();
  none.max_blank_lines = 0;
  // With max_blank_lines at zero, the run of three blank lines vanishes entirely instead of
  // shrinking to one.
  EXPECT_EQ(pipeline("a\n\n\n\nb\n", false, none), "a\nb");
  // With collapsing off, the three blank lines still end as one through the dedup step. With
  // leading-whitespace compaction off, the five-space indent of "c: d" is kept.
  VcsSettings keep = VcsSettings::defaults();
  keep.collapse_blank_lines = false;
  keep.compact_leading_ws = false;
  // Adjacent duplicates still go in the last step.
  EXPECT_EQ(pipeline("a\n\n\n\nb\n     c: d\n", false, keep), "a\n\nb\n     c: d");
}

// Traced gaps: one tab or two spaces become one space, while three or more blanks (a tab plus two
// spaces counts) become two. The line with "//" paths and the "@@" hunk header come back
// unchanged.
TEST(VcsCompactPipeline, TableMode) {
  const Cases cases = {
      // The indentation itself goes with the acknowledgement rules, which strip it from a
      // line without a colon.
      {"  id   name     status\n", "id  name  status"},
      {"  id   name:    status\n", "  id  name:  status"},
      {"a  b\n", "a b"},
      {"a\tb\n", "a b"},
      {"main\t  feature     dev\n", "main  feature  dev"},
      {"ci workflow   green\n", "ci workflow  green"},
      {"see //a  and //b\n", "see //a  and //b"},
      {"@@ -1  +1 @@\n", "@@ -1  +1 @@"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(pipeline(in, true), want) << "input: \"" << in << "\"";
  // Outside table mode the same double space is left alone.
  EXPECT_EQ(pipeline("a  b\n", false), "a  b");
}

// With a manager-bound engine, the directory part of the rewritten path becomes a reference.
// Calling get_or_add_path afterwards returns that same reference, which is why the expectation can
// be built that way.
TEST(VcsCompactPipeline, PathsBecomeReferencesWithADictionary) {
  const VcsPlugin plugin(VcsSettings::defaults());
  const auto manager = DictionaryManager::create();
  const auto engine = DictionaryEngine::with_manager(manager);
  const std::string out = compact_vcs_text_with_paths(plugin, "Sending        src/application/main.c\n", engine, false);
  EXPECT_EQ(out, "M " + manager->get_or_add_path("src/application") + "/main.c");
}

// The leading empty line goes, the two "a" lines merge, and the blank line keeps the two "b" lines
// apart. No trailing line feed is kept.
TEST(VcsCompactPipeline, DedupAdjacentLines) {
  EXPECT_EQ(dedup_adjacent_lines("\na\na\nb\n\nb\n"), "a\nb\n\nb");
  EXPECT_EQ(dedup_adjacent_lines(""), "");
}

// The second argument wins when its trimmed length is not greater than the first's. "abc\n" trims
// to 3 and "abcd" is 4, so the first stays. "abc" and "abc\n\n" both trim to 3, so the second is
// returned with its line ends. A trimmed 3 against 2 takes "ab", and 2 against 3 keeps "ab\n\n\n".
TEST(VcsCompactPipeline, PreferNonExpandingComparesTrimmedLengths) {
  EXPECT_EQ(prefer_non_expanding("abc\n", "abcd"), "abc\n");
  EXPECT_EQ(prefer_non_expanding("abc", "abc\n\n"), "abc\n\n");
  EXPECT_EQ(prefer_non_expanding("abc\r\n", "ab"), "ab");
  EXPECT_EQ(prefer_non_expanding("ab\n\n\n", "abc"), "ab\n\n\n");
}

// Accepted markers open with four '=' after leading blanks, have a '#' revision in the left path
// and a " - " separator. Extra blanks are trimmed, and neither the closing '=' run nor a '#' on
// the right is required. Three '=', no '#', an empty left side or no dash all give nullopt.
TEST(VcsCompactPipeline, P4DiffPairMarker) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_p4_diff_pair_marker("==== //depot/a.c#3 - /ws/a.c ===="), Pair({"//depot/a.c#3", "/ws/a.c"}));
  EXPECT_EQ(parse_p4_diff_pair_marker("  ==== a#1 -  b#2  "), Pair({"a#1", "b#2"}));
  EXPECT_EQ(parse_p4_diff_pair_marker("=== a#1 - b ==="), std::nullopt);
  EXPECT_EQ(parse_p4_diff_pair_marker("==== a - b ===="), std::nullopt);
  EXPECT_EQ(parse_p4_diff_pair_marker("==== - b#1 ===="), std::nullopt);
  EXPECT_EQ(parse_p4_diff_pair_marker("==== a#1 b ===="), std::nullopt);
}

// Below 1024 the value stays in bytes with "B". 2047 (about 1.999K) prints "2.0K", 2099 (about
// 2.05K) prints "2K" and 2100 prints "2.1K". The largest 64-bit value gives "16777216T", and
// anything beyond it is rejected. Commas and a leading '+' are accepted; signs alone, negatives
// and trailing letters are not.
TEST(VcsCompactSizes, HumanSizeText) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"0", "0B"},         {"512", "512B"},   {"1023", "1023B"},          {"1024", "1K"},
      {"1536", "1.5K"},    {"2047", "2.0K"},  {"2048", "2K"},             {"2099", "2K"},
      {"2100", "2.1K"},    {"10485760", "10M"}, {"1,048,576", "1M"},      {"+5", "5B"},
      {"1099511627776", "1T"}, {"18446744073709551615", "16777216T"},   {"", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {"-5", std::nullopt},     {"12a", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(compact_human_size_text(in), want) << "input: \"" << in << "\"";
}

// A number followed by "b", "B" or "bytes" in any case is rewritten, as is a number after a key
// such as "size=", "file-size =" or a quoted JSON size key. Digits glued to letters ("abc2048")
// and numbers too large for a size are left as written.
TEST(VcsCompactSizes, SizeMentions) {
  const Cases cases = {
      {"1023 bytes", "1023B"},
      {"1024 bytes", "1K"},
      {"1,048,576 bytes", "1M"},
      {"5b", "5B"},
      {"5 BYTES", "5B"},
      {"wrote 2048 bytes and 4096 B", "wrote 2K and 4K"},
      {"99999999999999999999 bytes", "99999999999999999999 bytes"},
      {"filesize: 512", "filesize: 512"},
      {"file-size = 4,194,304", "file-size = 4M"},
      {"abc2048 bytes", "abc2048 bytes"},
      {"size=2048", "size=2K"},
      {"Content-Length: 123", "Content-Length: 123"},
      {"{\"size\": 1048576, \"blob-size\":2048}", "{\"size\": 1M, \"blob-size\":2K}"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(compact_size_mentions_for_text(in), want) << "input: \"" << in << "\"";
}

// A unit or key on another line does not join with the number. In the last case only the first
// line's "1536 bytes" becomes "1.5K".
TEST(VcsCompactSizes, NoMatchRunsOverALineEnd) {
  const Cases cases = {
      {"total 1536\nbytes free", "total 1536\nbytes free"},
      {"size:\n2048", "size:\n2048"},
      {"\"size\":\n2048", "\"size\":\n2048"},
      {"1536 bytes\n2048\nB", "1.5K\n2048\nB"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(compact_size_mentions_for_text(in), want) << "input: \"" << in << "\"";
}

TEST(VcsCompactSizes, WordBoundariesAreUnicode) {
  // A letter outside ASCII before the digits or after the unit joins them into one word.
  EXPECT_EQ(compact_size_mentions_for_text("\u00e92048 bytes"), "\u00e92048 bytes");
  // Only the second mention, preceded by a blank, is rewritten; the first is blocked by the
  // accented letter after its unit.
  EXPECT_EQ(compact_size_mentions_for_text("2048 bytes\u00e9 2048 bytes"), "2048 bytes\u00e9 2K");
  // A letter after the value also blocks the key form.
  EXPECT_EQ(compact_size_mentions_for_text("size=2048\u00e9"), "size=2048\u00e9");
}

// A four-digit year with two-digit month and day, joined by '-' or '/', becomes YYYYMMDD. The time
// that follows a blank, two blanks or 'T' is cut to HH:MM. Here a numeric zone is kept, which
// differs from the pipeline's Date lines. A one-digit month does not match, and the "[paths]"
// dictionary line is left as it is.
TEST(VcsCompactDates, NormalizeConventions) {
  const Cases cases = {
      {"2024-01-15 10:30", "20240115 10:30"},
      {"2024-01-15 10:30:59", "20240115 10:30"},
      {"at 2024/01/15T10:30 and 2024-02-01  08:05:00 +0100", "at 20240115 10:30 and 20240201 08:05 +0100"},
      {"2024-1-15 10:30", "2024-1-15 10:30"},
      {"[paths] $P1=src/app", "[paths] $P1=src/app"},
      {"", ""},
      // A line end between date and time stays a line end.
      {"2024-01-15\n10:30", "2024-01-15\n10:30"},
      {"2024-01-15\r\n10:30\n", "2024-01-15\r\n10:30\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_compact_vcs_conventions(in), want) << "input: \"" << in << "\"";
}

// Members are initialised in declaration order, so manager must stay above engine for the engine
// to bind to an existing manager. Each test gets a fresh manager, so references are numbered from
// $P1 in the order ref is called.
class VcsInlinePaths : public ::testing::Test {
 protected:
  std::string ref(const std::string& path) { return manager->get_or_add_path(path); }
  std::string run(const std::string& text) { return append_inline_path_dictionary(text, engine); }

  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
};

// Without references even the leading line feed is kept; compare this with the unbound case below.
TEST_F(VcsInlinePaths, TextWithoutReferencesStays) {
  EXPECT_EQ(run("\nplain text\n"), "\nplain text\n");
  EXPECT_EQ(run(""), "");
}

// A single use does not pay for a dictionary line, so the reference is replaced by its path and no
// header is added.
TEST_F(VcsInlinePaths, OnceUsedReferencesAreWrittenOut) {
  const std::string p = ref("src/application/modules/core");
  EXPECT_EQ(run("x " + p + "/a.c used once\n"), "x src/application/modules/core/a.c used once\n");
}

// Two uses of a 27-character path make the "[paths]" header worth its length, and it goes above
// the text. For the short path, the written-out text of 21 characters is not longer than the
// header form, so no header is added.
TEST_F(VcsInlinePaths, FrequentReferencesGetTheDictionaryLine) {
  const std::string p = ref("src/application/modules/core");
  EXPECT_EQ(run("x " + p + "/a.c\ny " + p + "/b.c"),
            "[paths] " + p + "=src/application/modules/core\nx " + p + "/a.c\ny " + p + "/b.c");
  // Written out is not longer than with the line: written out, no line.
  const std::string q = ref("src/app/mo");
  EXPECT_EQ(run(q + " " + q), "src/app/mo src/app/mo");
}

// "$P1a", "$P1_x" and "$P1-y" do not count, so the lone "$P1" is a single use and is written out.
// In the second text "$P1/" and "$P1," count as two uses, while "$P12" is another number.
TEST_F(VcsInlinePaths, OnlyReferencesOnABoundaryCount) {
  const std::string p = ref("src/application/modules/core");
  ASSERT_EQ(p, "$P1");
  EXPECT_EQ(run("$P1a $P1_x $P1-y $P1"), "$P1a $P1_x $P1-y src/application/modules/core");
  EXPECT_EQ(run("$P1/main.c $P1, $P12"), "[paths] $P1=src/application/modules/core\n$P1/main.c $P1, $P12");
}

// The header lists $P2 before $P10, which is numeric order. Text order or order of first
// appearance would put $P10 first.
TEST_F(VcsInlinePaths, MappingsOrderedByNumber) {
  std::vector<std::string> refs;
  for (int i = 1; i <= 10; ++i) refs.push_back(ref("src/application/module_number_" + std::to_string(i)));
  ASSERT_EQ(refs[9], "$P10");
  const std::string text = "$P10 a\n$P2 b\n$P10 c\n$P2 d";
  EXPECT_EQ(run(text), "[paths] $P2=src/application/module_number_2; $P10=src/application/module_number_10\n" + text);
}

// Leading CR/LF and blank lines are removed. "git status" is taken as the echoed command, so the
// header goes below it, whereas "listing" is not, so the header goes first.
TEST_F(VcsInlinePaths, PlacementAfterTheEchoedCommandAndLeadingLineEnds) {
  const std::string p = ref("src/application/modules/core");
  EXPECT_EQ(run("\r\n\ngit status\n" + p + "/a.c\n" + p + "/b.c"),
            "git status\n[paths] " + p + "=src/application/modules/core\n" + p + "/a.c\n" + p + "/b.c");
  EXPECT_EQ(run("\n\nlisting\n" + p + "/a.c\n" + p + "/b.c"),
            "[paths] " + p + "=src/application/modules/core\nlisting\n" + p + "/a.c\n" + p + "/b.c");
}

// A raw depot path under the mapped one is rewritten to the reference plus the rest.
// "//depot/mainline/x" is not rewritten, because the mapped path must end at a '/' boundary.
TEST_F(VcsInlinePaths, DepotPathsBelowAMappedPathUseItsReference) {
  const std::string p = ref("//depot/main");
  EXPECT_EQ(run(p + " " + p + " //depot/main/src/a.c //depot/mainline/x"),
            "[paths] " + p + "=//depot/main\n" + p + " " + p + " " + p + "/src/a.c //depot/mainline/x");
}

// "//depot/main/src/a.c" takes the inner reference because the longer match wins, while
// "//depot/main/b.c" falls back to the outer one.
TEST_F(VcsInlinePaths, LongerMappedPathsAliasFirst) {
  const std::string outer = ref("//depot/main");
  const std::string inner = ref("//depot/main/src");
  const std::string text = outer + " " + outer + " " + inner + " " + inner + " //depot/main/src/a.c //depot/main/b.c";
  EXPECT_EQ(run(text), "[paths] " + outer + "=//depot/main; " + inner + "=//depot/main/src\n" + outer + " " + outer +
                           " " + inner + " " + inner + " " + inner + "/a.c " + outer + "/b.c");
}

// With no manager, no reference can be resolved, so no header is written and single uses are not
// expanded. The text with two uses still loses its leading line feed, while the single-use text
// keeps it.
TEST(VcsInlinePathsUnbound, NoDictionaryMeansNoEntries) {
  const DictionaryEngine unbound;
  EXPECT_EQ(append_inline_path_dictionary("\n$P1 x\n$P1 y", unbound), "$P1 x\n$P1 y");
  EXPECT_EQ(append_inline_path_dictionary("\n$P1 once", unbound), "\n$P1 once");
}
