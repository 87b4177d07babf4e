#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/path_legend/path_optimizer.hpp"

using vantrel::append_optimized_inline_path_dictionary_with_options;
using vantrel::contains_path_token_boundary;
using vantrel::current_path_dictionary_options;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::generate_prefix_candidates;
using vantrel::optimize_path_dictionary_blocks_with_options;
using vantrel::optimize_read_back_path_lines;
using vantrel::parse_vcs_path_line;
using vantrel::PathDictionaryOptions;
using vantrel::ReadBackPathLegend;
using vantrel::replace_path_token_boundary;
using vantrel::VcsPathOccurrence;

namespace {

std::string optimize(const std::string& text) {
  return optimize_path_dictionary_blocks_with_options(text, PathDictionaryOptions{});
}

}  // namespace

TEST(PathOptimizer, TokenBoundary) {
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {"$P1", "X"},         {"$P1/x.c", "X/x.c"},
      {"at $P1.", "at X."}, {"$P10 $P1a $P1- $P1_", "$P10 $P1a $P1- $P1_"},
      {"$P1$P1", "XX"},     {"a$P1 b$P1", "aX bX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_path_token_boundary(c.text, "$P1", "X"), c.out) << c.text;
  }
  EXPECT_TRUE(contains_path_token_boundary("x $P1/y", "$P1"));
  EXPECT_FALSE(contains_path_token_boundary("x $P12/y $P1z", "$P1"));
  EXPECT_EQ(replace_path_token_boundary("abc", "", "X"), "abc");
}

TEST(PathOptimizer, ProcessOptionsAreTheDefaults) {
  const PathDictionaryOptions o = current_path_dictionary_options();
  EXPECT_EQ(o.min_prefix_uses, 2);
  EXPECT_EQ(o.min_nested_prefix_uses, 2);
  EXPECT_EQ(o.prefix_extra_cost, 0);
  EXPECT_EQ(o.min_total_saving, 0);
  EXPECT_EQ(o.nested_reference_extra_cost, 1);
  EXPECT_EQ(o.min_token_uses, 2u);
  EXPECT_TRUE(o.enabled);
  EXPECT_TRUE(o.nested_prefixes);
}

TEST(PathOptimizer, PathLines) {
  struct Case {
    const char* line;
    std::optional<VcsPathOccurrence> occ;
  };
  const Case cases[] = {
      {"?? build/out/x.o", VcsPathOccurrence{"?? ", "build/out/x.o", "", 0}},
      {"M src/a.c", VcsPathOccurrence{"M ", "src/a.c", "", 0}},
      {"MM src/a.c (new commits)", VcsPathOccurrence{"MM ", "src/a.c", " (new commits)", 0}},
      {"M  (x)", VcsPathOccurrence{"M ", "(x)", "", 0}},
      {"M ", std::nullopt},
      {"\tsrc/deep/file.c  ", VcsPathOccurrence{"", "src/deep/file.c", "", 0}},
      {"  src/a.c", VcsPathOccurrence{"  ", "src/a.c", "", 0}},
      {".hidden", VcsPathOccurrence{"", ".hidden", "", 0}},
      {"plainword", std::nullopt},
      {"commit abc/def", std::nullopt},
      {"Author:x/y", std::nullopt},
      {"+++b/x.c", std::nullopt},
      {"paths: $P1=/a", std::nullopt},
      {"has/a space", std::nullopt},
      // Heads without a blank, a blank after the path, a lone dot, and a compile command.
      {"Date:2024/01/02", std::nullopt},
      {"---a/b", std::nullopt},
      {"@@/x", std::nullopt},
      {"untracked:dir/file", std::nullopt},
      {".", VcsPathOccurrence{"", ".", "", 0}},
      {"src/a.c build/a.o", std::nullopt},
      {"g++ -c src/a.c -o build/a.o", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_vcs_path_line(c.line), c.occ) << c.line;
}

// The quick answer turns a line away only where the full reading does: a table of the lines at
// its edges, then random lines of the bytes that decide either reading.
TEST(PathOptimizer, BlankInsideAgreesWithTheFullReading) {
  const char* const cases[] = {
      "g++ -c src/a.c -o build/a.o", "src/a.c build/a.o", "has/a space", "abc d", "abc \td/e", "abc  d/e",
      "abc d\t", "abc /", "abc / ", "ab", "a b/c", "ab c/d", "?? a/b", "\tab c/d", " abc d/e", "\x7f\x7f\x7f x/y",
      "abc \x7f", "abc \xc2\xa0/x", "\xc2\xa0" "bc d/e", "abc\td e/f", "abcd", "abc ", "a\tb c/d", "commit a/b c",
  };
  for (const char* line : cases) {
    if (vantrel::blank_inside_before_trim(line)) {
      EXPECT_EQ(parse_vcs_path_line(line), std::nullopt) << line;
    }
  }
  EXPECT_TRUE(vantrel::blank_inside_before_trim("g++ -c src/a.c -o build/a.o"));
  EXPECT_FALSE(vantrel::blank_inside_before_trim("abc  d/e"));  // a blank after the blank: left to the full reading
  EXPECT_FALSE(vantrel::blank_inside_before_trim("a b/c"));
  const std::string alphabet = std::string("ab/. \t?:-") + "\x7f" + "\xc2\xa0\x85";
  std::uint64_t state = 12345;
  std::size_t quick = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string line;
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t size = (state >> 33) % 9;
    for (std::size_t i = 0; i < size; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      line.push_back(alphabet[(state >> 33) % alphabet.size()]);
    }
    if (!vantrel::blank_inside_before_trim(line)) continue;
    ++quick;
    ASSERT_EQ(parse_vcs_path_line(line), std::nullopt) << line;
  }
  EXPECT_GT(quick, 1000u);
}

TEST(PathOptimizer, PrefixCandidates) {
  using V = std::vector<std::string>;
  EXPECT_EQ(generate_prefix_candidates("/usr/local/lib/x.so"), (V{"/usr", "/usr/local", "/usr/local/lib"}));
  EXPECT_EQ(generate_prefix_candidates("src/a/b.c"), (V{"src", "src/a"}));
  EXPECT_EQ(generate_prefix_candidates("src/a/"), (V{"src"}));
  EXPECT_EQ(generate_prefix_candidates("a//b"), (V{"a", "a/"}));
  EXPECT_EQ(generate_prefix_candidates("file.c"), V{});
  EXPECT_EQ(generate_prefix_candidates("R old/a.c -> new/a.c"), V{});
  // Candidates are copies: a "path" longer than any file system allows would cost its length
  // squared, so it offers none.
  std::string deep;
  for (int i = 0; i < 2047; ++i) deep += "a/";
  EXPECT_EQ(generate_prefix_candidates(deep + "xy").size(), 2047u);  // 4096 bytes
  EXPECT_EQ(generate_prefix_candidates(deep + "xyz"), V{});
}

TEST(PathOptimizer, HugeStatusLinesStayCheap) {
  // Two status lines whose "paths" have 60000 components each: without a bound the candidates
  // alone would take gigabytes.
  std::string huge;
  for (int i = 0; i < 60000; ++i) huge += "d/";
  const std::string text = "M " + huge + "a.c\nM " + huge + "b.c\npaths: $P1=/unused/dir\n";
  const std::string out = optimize(text);
  EXPECT_EQ(out, text.substr(0, text.find("\npaths: ")));
}

TEST(PathOptimizer, OptimisesBlocks) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"three uses of a 12-character prefix", "M $P7/a.c\nM $P7/b.c\nM $P7/c.c\npaths: $P7=src/app/core\n",
       "M $P1/a.c\nM $P1/b.c\nM $P1/c.c\npaths: $P1=src/app/core\n"},
      {"nothing pays off: paths written out, no legend, no final break", "M $P7/a.c\npaths: $P7=src\n",
       "M src/a.c"},
      {"two uses of an 8-character prefix never qualify", "M $P3/a.c\nM $P3/b.c\npaths: $P3=/abcdefg\n",
       "M /abcdefg/a.c\nM /abcdefg/b.c"},
      {"two uses of a 9-character prefix do", "M $P3/a.c\nM $P3/b.c\npaths: $P3=/abcdefgh\n",
       "M $P1/a.c\nM $P1/b.c\npaths: $P1=/abcdefgh\n"},
      {"status and remark stay around the rewritten path",
       "?? $P4/x.o (new commits)\n?? $P4/y.o\npaths: $P4=build/out/objects\n",
       "?? $P1/x.o (new commits)\n?? $P1/y.o\npaths: $P1=build/out/objects\n"},
      {"a rename offers nothing", "R old/a.c -> new/a.c\nR old/b.c -> new/b.c\npaths: $P9=/unused/dir\n",
       "R old/a.c -> new/a.c\nR old/b.c -> new/b.c"},
      // The prefixes of a path are its own leading bytes up to each separator after the leading
      // ones; a doubled separator inside offers only the part before it.
      {"leading separators belong to the prefix",
       "M //srv/share/data/a.c\nM //srv/share/data/b.c\nM //srv/share/data/c.c\npaths: $P9=/unused\n",
       "M $P1/a.c\nM $P1/b.c\nM $P1/c.c\npaths: $P1=//srv/share/data\n"},
      {"a doubled separator inside", "M src//app/core/a.c\nM src//app/core/b.c\nM src//app/core/c.c\npaths: $P9=/u\n",
       "M src//app/core/a.c\nM src//app/core/b.c\nM src//app/core/c.c"},
      {"a closing separator", "?? build/out/objects/\n?? build/out/objects/\n?? build/out/objects/\npaths: $P9=/u\n",
       "?? $P1/objects/\n?? $P1/objects/\n?? $P1/objects/\npaths: $P1=build/out\n"},
      // Paths share a prefix only where they share their first part (leading separators and
      // all up to the next one): with those all different no prefix is looked for.
      {"first parts all different", "M srcA/app/core/a.c\nM srcB/app/core/b.c\nM /srcA/app/core/c.c\npaths: $P9=/u\n",
       "M srcA/app/core/a.c\nM srcB/app/core/b.c\nM /srcA/app/core/c.c"},
      {"one first part shared among others",
       "M x/a.c\nM build/out/objects/a.o\nM /build/out/objects/c.o\nM build/out/objects/b.o\nM y/b.c\npaths: $P9=/u\n",
       "M x/a.c\nM $P1/a.o\nM /build/out/objects/c.o\nM $P1/b.o\nM y/b.c\npaths: $P1=build/out/objects\n"},
      {"longer tokens are expanded first, and only on a boundary",
       "M $P1/a.c\nM $P12/b.c\nM $P1x\npaths: $P1=/one; $P12=/twelve\n", "M /one/a.c\nM /twelve/b.c\nM $P1x"},
  };
  for (const Case& c : cases) EXPECT_EQ(optimize(c.in), c.out) << c.name;
}

TEST(PathOptimizer, MalformedOrDisabledBlocksComeBackUnchanged) {
  for (const char* text : {"M x/a.c\npaths: foo=/a; $P1=; $=/a; noequals\n", "no block at all\n", ""}) {
    EXPECT_EQ(optimize(text), text);
  }
  PathDictionaryOptions off;
  off.enabled = false;
  const std::string text = "M $P7/a.c\nM $P7/b.c\nM $P7/c.c\npaths: $P7=src/app/core\n";
  EXPECT_EQ(optimize_path_dictionary_blocks_with_options(text, off), text);
  auto manager = DictionaryManager::create();
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options(
                "M $P1/a.c\n", DictionaryEngine::with_manager(manager), off),
            "M $P1/a.c\n");
}

TEST(PathOptimizer, APrefixThatTakesNoLineIsNeverChosen) {
  // With no minimum of uses and a bonus instead of a cost, a prefix whose lines are all taken
  // would still score and be chosen again and again.
  PathDictionaryOptions eager;
  eager.min_prefix_uses = 0;
  eager.prefix_extra_cost = -100;
  eager.nested_prefixes = false;
  EXPECT_EQ(optimize_path_dictionary_blocks_with_options("M src/a/x.c\nM src/a/y.c\npaths: $P9=/unused\n", eager),
            "M $P1/x.c\nM $P1/y.c\npaths: $P1=src/a\n");
}

TEST(PathOptimizer, EqualScoresChooseTheBytewiseFirstPrefix) {
  // "abcd/efgh" and "abcd/efgh/x" both estimate at 3 tokens and cover the same two lines, so
  // both score 0; the bytewise first wins, whatever order the candidates were found in.
  const std::string text = "M abcd/efgh/x/a.c\nM abcd/efgh/x/b.c\npaths: $P9=/unused\n";
  const std::string expected = "M $P1/x/a.c\nM $P1/x/b.c\npaths: $P1=abcd/efgh\n";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(optimize(text), expected);
}

TEST(PathOptimizer, SecondPassNamesPrefixesBelowAFirstPassToken) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += "M /workspace/proj/f" + std::to_string(i) + ".c\n";
  for (const char* f : {"a", "b", "c"})
    text += std::string("M /workspace/proj/library/component/") + f + ".c\n";
  text += "paths: $P9=/unused\n";
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "M $P1/f" + std::to_string(i) + ".c\n";
  expected += "M $P2/a.c\nM $P2/b.c\nM $P2/c.c\npaths: $P1=/workspace/proj; $P2=$P1/library/component\n";
  EXPECT_EQ(optimize(text), expected);
}

TEST(PathOptimizer, InlineLegendUsesTheRunsOwnReferences) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  const std::string dir = engine.add_path_layered("/srv/app/source/module/x.c");  // "$P1/x.c"
  ASSERT_EQ(dir, "$P1/x.c");
  // Something else of the run holds "$P2" already.
  ASSERT_EQ(manager->get_or_add_path("/another/registered/dir"), "$P2");

  // Without status-like lines the legend goes and the paths are written out.
  PathDictionaryOptions once;
  once.min_token_uses = 1;
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options("error in $P1/x.c\n", engine, once),
            "error in /srv/app/source/module/x.c");
  // Used fewer times than asked: no legend at all.
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options("error in $P1/x.c\n", engine,
                                                                 PathDictionaryOptions{}),
            "error in $P1/x.c\n");
  // An unknown reference gets no entry.
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options("M $P77/a.c\nM $P77/b.c\n", engine, once),
            "M $P77/a.c\nM $P77/b.c\n");

  // Status lines keep a legend. Its token must be the run's reference of the prefix: a local
  // "$P1" or "$P2" would be resolved on decompression to a different path of the run.
  const std::string out =
      append_optimized_inline_path_dictionary_with_options("M $P1/a.c\nM $P1/b.c\nM $P1/c.c\n", engine, once);
  const std::string token = manager->get_or_add_path("/srv/app/source/module");
  EXPECT_EQ(token, "$P1");
  EXPECT_EQ(out, "M $P1/a.c\nM $P1/b.c\nM $P1/c.c\npaths: $P1=/srv/app/source/module\n");

  const std::string build = append_optimized_inline_path_dictionary_with_options(
      "ar rcs build/debug/lib/liba.a $P2/x.o\nar rcs build/debug/lib/libb.a $P2/y.o\n", engine, once);
  const std::string prefix_ref = manager->get_or_add_path("rcs build/debug/lib");
  EXPECT_NE(prefix_ref, "$P1");
  EXPECT_NE(prefix_ref, "$P2");
  EXPECT_EQ(build, "ar " + prefix_ref + "/liba.a /another/registered/dir/x.o\nar " + prefix_ref +
                       "/libb.a /another/registered/dir/y.o\npaths: " + prefix_ref +
                       "=rcs build/debug/lib\n");
  EXPECT_EQ(manager->lookup_path(prefix_ref), "rcs build/debug/lib");
}

// The inline legend reads the same whether the entries reach the optimiser straight or through the
// legend line written into the text and read back: lines without a last line end or with a blank
// last one, status lines that keep a legend, and the texts and values that only the line read back
// handles as it does (a "\r\n", a line of the text's own that opens with "paths: ", a value with a
// ";" that the line read back parts, or a blank at a value's end that it trims).
TEST(PathOptimizer, TextWithoutAPrefixToNameComesBackJoinedLineByLine) {
  // Where no prefix is worth a legend, the lines come back as they stand, joined by line ends:
  // the last line end goes (one only), the blank lines and a "\r" inside a line stay, and a
  // "\r" before a line end goes with it, as the lines are read.
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  ASSERT_EQ(engine.add_path_layered("/srv/app/source/module/x.c"), "$P1/x.c");
  PathDictionaryOptions once;
  once.min_token_uses = 1;
  const std::string dir = "/srv/app/source/module";
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> inline_cases = {
      {"error in $P1/x.c", "error in " + dir + "/x.c"},
      {"a $P1/x.c\n\n", "a " + dir + "/x.c"},
      {"a $P1/x.c\n\n\n", "a " + dir + "/x.c\n"},
      {"\n$P1/x.c\nb\n", "\n" + dir + "/x.c\nb"},
      {"M $P1/a.c\nnote: $P1/b.c\n", "M " + dir + "/a.c\nnote: " + dir + "/b.c"},  // one status line
      {"M $P1/a.c\n", "M " + dir + "/a.c"},
  };
  for (const Case& c : inline_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(append_optimized_inline_path_dictionary_with_options(c.text, engine, once), c.expected);
  }
  const std::vector<Case> block_cases = {
      {"x a\rb\nc\r\npaths: $P9=/unused\n", "x a\rb\nc"},
      {"x $P9/a\r\n\npaths: $P9=/srv/one\n", "x /srv/one/a"},
      {"x $P9/a\r\n\n\npaths: $P9=/srv/one\n", "x /srv/one/a\n"},
      {"x $P9/a\rz\npaths: $P9=/srv/one\n", "x /srv/one/a\rz"},
  };
  for (const Case& c : block_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(optimize(c.text), c.expected);
  }
}

TEST(PathOptimizer, InlineLegendAsIfWrittenAndReadBack) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  const std::string src = manager->get_or_add_path("/srv/app/src");
  const std::string inc = manager->get_or_add_path("/srv/app/include/net");
  const std::string semi = manager->get_or_add_path("/srv/a;b/lib");
  const std::string blank = manager->get_or_add_path("/srv/odd dir ");
  struct Case {
    std::string text;
    std::vector<std::string> tokens;  // the known references the text holds, in number order
  };
  const std::vector<Case> cases = {
      {"g++ -c " + src + "/a.cpp -I" + inc + "\ng++ -c " + src + "/b.cpp\n", {src, inc}},
      {"error in " + src + "/a.cpp", {src}},
      {"error in " + src + "/a.cpp\n\n", {src}},
      {"M " + src + "/a.c\nM " + src + "/b.c\nM " + src + "/c.c\n", {src}},
      {"M " + src + "/a.c\r\nM " + src + "/b.c\r\n", {src}},
      {"paths: " + inc + "=/elsewhere\nM " + src + "/a.c\nM " + src + "/b.c\n", {src, inc}},
      {"M " + semi + "/a.c\nM " + semi + "/b.c\nM " + src + "/c.c\n", {src, semi}},
      {"ld " + blank + "/x.o\nld " + blank + "/y.o\n", {blank}},
  };
  PathDictionaryOptions once;
  once.min_token_uses = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string written = c.text;
    if (!written.ends_with('\n')) written.push_back('\n');
    written += "paths: ";
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      if (i != 0) written += "; ";
      written += c.tokens[i] + "=" + *manager->lookup_path(c.tokens[i]);
    }
    written += "\n";
    EXPECT_EQ(append_optimized_inline_path_dictionary_with_options(c.text, engine, once, vantrel::LegendNames::Local),
              optimize_path_dictionary_blocks_with_options(written, once));
  }
}

// Prefixes that the run gives no reference of its own (".deps", too short for one) are left
// unused: where none is named, no legend is written, not an empty "paths: " line that the
// restore would hand back as a line of the text.
TEST(PathOptimizer, PrefixesTheRunCannotNameWriteNoLegend) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  PathDictionaryOptions once;
  once.min_token_uses = 1;
  const std::string text =
      "make  t_ok t_fail\nmv -f .deps/t_ok.Tpo .deps/t_ok.Po\nmv -f .deps/t_xfail.Tpo .deps/t_xfail.Po\n"
      "mv -f .deps/t_skip.Tpo .deps/t_skip.Po\nmv -f .deps/t_fail.Tpo .deps/t_fail.Po\nmake  check-TESTS\n";
  const std::optional<std::string> out = optimize_read_back_path_lines(text, engine, once);
  EXPECT_EQ(out.value_or(text.substr(0, text.size() - 1)), text.substr(0, text.size() - 1));
}

// The optimiser says "unchanged" instead of copying only where the full optimisation gives the
// text less its last line end; the full one is asked here through a legend whose only entry the
// text never uses, which reads the text's lines back as they are.
TEST(PathOptimizer, ReadBackSaysUnchangedOnlyWhereTheTextStands) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  PathDictionaryOptions once;
  once.min_token_uses = 1;
  struct Case {
    std::string text;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"gcc -c a.c -o a.o\n", true},
      {"gcc -c a.c -o a.o", true},
      {"g++ -c /src/lib/a.cpp -I/usr/include -o /build/a.o\nIn file included from x.h:1:\n", true},
      {"make[1]: Entering directory '/home/u/proj'\n", true},
      {"M src/a.c\nM src/b.c\n", false},
      // One path line: no prefix stands in front of the two paths a legend entry asks for.
      {"plain line\n?? build/x.o (new)\n", true},
      {"building\nM /home/ci/builds/project/src/a.c\nM /home/ci/builds/project/src/b.c\n"
       "M /home/ci/builds/project/src/c.c",
       false},
      {"src/lib/a.c", true},
      {"M src/lib/a.c\nM lib/b.c", false},
      {"note\n\n", false},
      {"a/b c\r\nd\n", false},
  };
  // Where one use is enough for an entry, a text with one path line is optimised in full.
  PathDictionaryOptions one_use = once;
  one_use.min_prefix_uses = 1;
  for (const PathDictionaryOptions& options : {once, one_use}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      const std::optional<std::string> out =
          optimize_read_back_path_lines(c.text, engine, options, vantrel::LegendNames::Local);
      const bool one_path_line = c.text.starts_with("plain") || c.text.starts_with("src");
      EXPECT_EQ(!out.has_value(), c.unchanged && !(one_path_line && options.min_prefix_uses < 2));
      const std::string body = c.text.ends_with('\n') ? c.text.substr(0, c.text.size() - 1) : c.text;
      std::string with_legend = c.text;
      if (!with_legend.empty() && !with_legend.ends_with('\n')) with_legend.push_back('\n');
      with_legend += "paths: $P999999=/unused\n";
      EXPECT_EQ(out.value_or(body), optimize_path_dictionary_blocks_with_options(with_legend, options));
    }
  }
}

// The legend weighed under local names and then kept under the run's references, from one
// choice of prefixes, against the optimiser run once per naming: the same texts, and the same
// references handed out by the run, on texts of shared and nested prefixes, prefixes too short
// for a reference, "\r\n" lines, literal references and no path at all.
TEST(PathOptimizer, ReadBackLegendOfOneChoiceMatchesOneRunPerNaming) {
  const std::vector<std::string> dirs = {"/home/ci/builds/project/src",
                                         "/home/ci/builds/project/src/net",
                                         "/home/ci/builds/project/include/net",
                                         "/usr/lib/gcc/x86_64-linux-gnu/12",
                                         ".deps",
                                         "src/lib",
                                         "/a",
                                         "$P7/sub/dir",
                                         "/opt/tool chain/bin"};
  const std::vector<std::string> statuses = {"", "M ", "?? ", "A  "};
  const std::vector<std::string> others = {"g++ -c /home/ci/builds/project/src/a.cpp -o a.o", "", "make: done",
                                           "In file included from x.h:1:", "plain/word"};
  PathDictionaryOptions defaults;
  PathDictionaryOptions one_use;
  one_use.min_prefix_uses = 1;
  PathDictionaryOptions flat;
  flat.nested_prefixes = false;
  std::mt19937 rng(20261216);
  const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  int with_legend = 0;
  for (int round = 0; round < 600; ++round) {
    std::string text;
    const std::size_t lines = rng() % 12;
    const std::string line_end = rng() % 5 == 0 ? "\r\n" : "\n";
    for (std::size_t i = 0; i < lines; ++i) {
      if (i != 0) text += line_end;
      if (rng() % 4 == 0) {
        text += pick(others);
        continue;
      }
      text += pick(statuses) + pick(dirs) + "/f" + std::to_string(rng() % 6) + ".c";
      if (rng() % 6 == 0) text += " (new)";
    }
    if (rng() % 3 != 0) text += line_end;
    const PathDictionaryOptions& options = round % 3 == 0 ? defaults : round % 3 == 1 ? one_use : flat;
    SCOPED_TRACE(text);
    // Two runs, each with a dictionary that already knows one prefix.
    auto two_runs = DictionaryManager::create();
    auto one_choice = DictionaryManager::create();
    for (const auto& manager : {two_runs, one_choice}) manager->get_or_add_path("/home/ci/builds/project/src");
    const DictionaryEngine engine_of_two = DictionaryEngine::with_manager(two_runs);
    const DictionaryEngine engine_of_one = DictionaryEngine::with_manager(one_choice);

    const std::optional<std::string> local =
        optimize_read_back_path_lines(text, engine_of_two, options, vantrel::LegendNames::Local);
    std::optional<ReadBackPathLegend> legend = ReadBackPathLegend::prepare(text, engine_of_one, options);
    ASSERT_EQ(legend.has_value(), local.has_value());
    if (!local) continue;
    EXPECT_EQ(legend->write(vantrel::LegendNames::Local), *local);
    const std::optional<std::string> run =
        optimize_read_back_path_lines(text, engine_of_two, options, vantrel::LegendNames::RunReferences);
    ASSERT_TRUE(run.has_value());
    if (vantrel::ends_with_path_legend(*run)) ++with_legend;
    if (round % 2 == 0) {
      EXPECT_EQ(legend->write(vantrel::LegendNames::RunReferences), *run);
      EXPECT_EQ(legend->write(vantrel::LegendNames::Local), *local);
    } else {
      EXPECT_EQ(std::move(*legend).write(vantrel::LegendNames::RunReferences), *run);
    }
    EXPECT_EQ(one_choice->snapshot().paths, two_runs->snapshot().paths);
  }
  // The texts reach the legend's writing, not only the roads that settle early.
  EXPECT_GT(with_legend, 100);
}
