#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/timestamp_converter/timestamp_converter.hpp"
#include "core/utils/lines.hpp"
#include "plugins/gcc_log_plugin/gcc_log_plugin.hpp"
#include "utils/unicode.hpp"

using vantrel::Arena;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::Slice;
using vantrel::plugins::GccLogPlugin;
namespace gcc = vantrel::plugins::gcc_log;

namespace {

Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

struct PluginRun {
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;

  std::string compress(const GccLogPlugin& plugin, const std::string& text) {
    auto r = plugin.compress(slice_of(text), {engine, dedup, arena});
    EXPECT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.plugin, "gcc_log");
    EXPECT_FALSE(r.metadata.has_value());
    return r.tokens.empty() ? std::string() : r.tokens[0].text.to_string();
  }
  // The text as a reader of the output sees it: references resolved through the dictionary.
  std::string resolved(const std::string& text) const { return manager->snapshot().resolve_or_self(text); }
};

std::string no_dictionary(const GccLogPlugin& plugin, const std::string& text) {
  return plugin.compress_text(text, DictionaryEngine{}, nullptr);
}

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/data/gcc_log/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string without_final_break(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

TEST(GccLogPlugin, Identity) {
  const GccLogPlugin plugin;
  EXPECT_EQ(plugin.name(), "gcc_log");
  EXPECT_EQ(plugin.priority(), 150);
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string>{"smart_path"});
  EXPECT_EQ(plugin.normalize("a\r\nb"), "a\r\nb");
  EXPECT_EQ(plugin.decompress("$GCC $P1/a.c:1:2 error x\r\n", Dictionary{}), "$GCC $P1/a.c:1:2 error x\r\n");
  EXPECT_FALSE(plugin.unwrap("gcc").has_value());
  EXPECT_FALSE(plugin.peel_document("gcc").has_value());
}

// detect claims a slice with a command and a diagnostic, or one that opens with a diagnostic and
// holds one, at the cap before it asks the steps between them: its answer is the capped score's,
// whatever those steps and the others add. The parts in every order, two and three at a time.
TEST(GccLogPlugin, DetectAgreesWithTheCappedScore) {
  const GccLogPlugin plugin;
  const std::string parts[] = {
      "gcc -O2 -Wall -c src/main.c -o obj/main.o\n",
      "src/main.c:3:5: warning: unused variable 'x' [-Wunused-variable]\n",
      "src/main.c: In function 'main':\n",
      "make[1]: Entering directory '/home/u/proj'\n",
      "[ 50%] Building C object CMakeFiles/app.dir/a.c.o\n",
      "-- Configuring done\n",
      "collect2: error: ld returned 1 exit status\n",
      "note: see the manual\n",
      "main.c:(.text+0xb): undefined reference to `f'\n",
      "proto/a.proto:3:1: error: \"T\" is not defined.\n",
      "the build stopped here\n",
      "0000000000001139 T main\n0000000000001120 t helper\n",
  };
  const auto check = [&](const std::string& text) {
    const float score = plugin.detection_score(text);
    const vantrel::Detection detection = plugin.detect(slice_of(text));
    EXPECT_EQ(detection.claims, score > 0.3f) << text;
    EXPECT_EQ(detection.confidence, std::min(score, 1.0f)) << text;
  };
  for (const std::string& a : parts) {
    for (const std::string& b : parts) {
      check(a + b);
      for (const std::string& c : parts) check(a + b + c);
    }
  }
}

// A diagnostic on a source adds to the score wherever it stands: after the commands, before the
// first level word that the search finds ("error: " is looked for first), or on that word's line.
TEST(GccLogPlugin, DiagnosticCountsWhereverItStandsAmongTheLevelWords) {
  const GccLogPlugin plugin;
  const std::string command = "gcc -O2 -Wall -c src/main.c -o obj/main.o\n";
  const std::string diagnostic = "src/main.c:3:5: warning: unused variable 'x' [-Wunused-variable]\n";
  struct Case {
    const char* name;
    std::string text;
    float score;
  };
  const Case cases[] = {
      {"after the command", command + diagnostic, 1.3f},
      {"before a later error word", command + diagnostic + "the tool said error: none\n", 1.3f},
      {"before a later error word, no line end", command + diagnostic + "the tool said error: none", 1.3f},
      {"on the first line found", command + "see error: there\n" + diagnostic, 1.3f},
      {"between the words", command + "a note: here\n" + diagnostic + "an error: there\n", 1.3f},
      {"with a carriage return", command + "x\r\n" + diagnostic + "an error: there\r\n", 1.3f},
      {"none", command + "the tool said error: none\nand warning: none\n", 0.8f},
      {"level words without their blank", command + diagnostic.substr(0, diagnostic.find(':') + 1) + "error:x warning:", 0.8f},
      {"a note first", command + "note: see\n" + diagnostic, 1.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(plugin.detection_score(c.text), c.score);
  }
}

// make's directory line and a progress mark count at the text's start or after a "]" and white
// space (a line end among it), beyond ASCII too, and nowhere else.
// make's directory line is read by hand where it is ASCII: the answer is the pattern's, for each
// opening, each part of the line and its near-misses, alone, after other lines and after a "]".
TEST(GccLogPlugin, MakeDirectoryReadByHandAsThePatternReadsIt) {
  const std::vector<std::string> lines = {
      "make[1]: Entering directory '/src/app'",
      "make[12]: Leaving directory '/src/app'",
      "make[1]: Leaving directory ''",
      "make[1]: Leaving directory '/src/caf\u00e9'",
      "make[1]: Leaving directory 'a' and 'b",
      "make[1]: Leaving directory '/src/app",
      "make[1]: Leaving directory '/src/app\n'",
      "make[]: Leaving directory '/src/app'",
      "make[\u0661]: Leaving directory '/src/app'",
      "make[1\u0661]: Leaving directory '/src/app'",
      "make[1]: Leaving directory  '/src/app'",
      "make[1]: Entered directory '/src/app'",
      "make[1]:  Entering directory '/src/app'",
      "make[1] Entering directory '/src/app'",
      "make[1]: Entering directory",
      "make[1",
      "make[007]: Entering directory '/a'b'",
      "make[1]: Entering directory '\t'",
      "make[1]: Enteringdirectory '/src/app'",
      "make[1]: Leaving directory'/src/app'",
      "make[1]:Entering directory '/src/app'",
      "make [1]: Entering directory '/src/app'",
      "make[1]]: Entering directory '/src/app'",
      "make[1]: Leaving directory \"/src/app\"",
      "make[1]: Leaving directory '",
      "make[1]: Leaving directory ''/src/app'",
      "make[",
  };
  const std::vector<std::string> before = {"", "] ", "]", "]\t\n ", "]\u00a0", "]\u00a0 ", "] \u00a0x ", "x] ",
                                           " ", "x ", "done\n", "[3/4] ", "\u00e9 ", "]\x01", "]\v"};
  for (const std::string& line : lines) {
    for (const std::string& head : before) {
      for (const std::string& text : {head + line, head + line + "\nmore", "make[2]: x\n" + head + line}) {
        EXPECT_EQ(gcc::holds_make_directory(text, gcc::MAKE_DIRECTORY_RE()), gcc::MAKE_DIRECTORY_RE().is_match(text))
            << text;
      }
    }
    // The opening both readers share gives the pattern's level and directory on a line of its
    // own in ASCII, and nothing where the pattern finds none.
    const bool ascii = std::all_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\n'; });
    if (!ascii) continue;
    const gcc::MakeDirectoryOpening opening = gcc::read_make_directory_opening(line);
    const auto caps = gcc::MAKE_DIRECTORY_RE().captures(line);
    const std::size_t quote = opening.after_quote ? opening.after_quote->rfind('\'') : std::string_view::npos;
    ASSERT_EQ(caps.has_value(), quote != std::string_view::npos) << line;
    if (caps) {
      EXPECT_EQ(opening.level, *caps->name("lv")) << line;
      EXPECT_EQ(opening.after_quote->substr(0, quote), *caps->name("dir")) << line;
    }
  }
}

TEST(GccLogPlugin, MakeDirectoryAndProgressCountOnlyWhereTheyOpen) {
  const GccLogPlugin plugin;
  struct Case {
    const char* text;
    float score;
  };
  const Case cases[] = {
      {"make[1]: Entering directory '/src/app'", 0.8f},
      {"done [x]\n make[2]: Leaving directory '/src/app'", 0.8f},
      {"done [x]\u00a0make[2]: Leaving directory '/src/app'", 0.8f},
      {"done\nmake[2]: Leaving directory '/src/app'", 0.0f},
      {"see make[2]: Leaving directory '/src/app'", 0.0f},
      {"make[2]: Leaving directory '/src/app", 0.0f},
      {"[ 50%] done", 0.3f},
      {"step]\t[\u00a0\u0665%\u00a0] done", 0.3f},
      {"[ 50 %] done", 0.0f},
      {"x [ 50%] done", 0.0f},
      {"[ 50%) done", 0.0f},
      {"printf(\"%d\")", 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FLOAT_EQ(plugin.detection_score(c.text), c.score);
  }
}

// CMake's and CTest's words, and make's step words, each count wherever it stands in the text,
// whichever of its list it is.
TEST(GccLogPlugin, EveryWordOfAStepCountsAnywhere) {
  const GccLogPlugin plugin;
  struct Case {
    const char* word;
    float score;
  };
  const Case cases[] = {
      {"Configuring done", 0.4f},
      {"Generating done", 0.4f},
      {"Build files have been written to:", 0.4f},
      {"CMake Error", 0.4f},
      {"Configuring incomplete", 0.4f},
      {"CMake Generate step failed", 0.4f},
      {"The following tests FAILED:", 0.4f},
      {"Errors while running CTest", 0.4f},
      {"] Building CXX object", 0.5f},
      {"] Building C object", 0.5f},
      {"] Linking CXX", 0.5f},
      {"] Building CX object", 0.0f},
      {"]] Building C object", 0.5f},
      {"] Building CX] Linking CXX", 0.5f},
      {"]] Linking CX", 0.0f},
      {"Configuring don", 0.0f},
  };
  for (const Case& c : cases) {
    for (const std::string& text : {std::string(c.word), "some prose, " + std::string(c.word) + " and more\nlines",
                                    "a first line\nand then " + std::string(c.word)}) {
      SCOPED_TRACE(text);
      EXPECT_FLOAT_EQ(plugin.detection_score(text), c.score);
    }
  }
}

TEST(GccLogPlugin, DetectionScores) {
  const GccLogPlugin plugin;
  struct Case {
    const char* name;
    std::string text;
    bool matched;
    float confidence;
  };
  const std::string nm = "0000000000001139 T main\n0000000000001120 t helper\n                 U printf\n";
  const Case cases[] = {
      {"empty", "", false, 0.0f},
      {"plain prose", "The meeting moved to Thursday.\nBring the slides.", false, 0.0f},
      {"compile command", "gcc -O2 -c main.c -o main.o", true, 0.8f},
      {"make enters a directory", "make[1]: Entering directory '/home/u/proj'", true, 0.8f},
      {"one ninja line", "[3/10] Building CXX object src/CMakeFiles/app.dir/main.cpp.o", true, 1.0f},
      {"ninja line among others", "[3/10] Building CXX object src/main.cpp.o\n[4/10] Linking x", true, 0.5f},
      {"make progress", "[ 50%] Building CXX object CMakeFiles/app.dir/a.cpp.o", true, 0.8f},
      {"progress alone is exactly 0.3", "[ 10%] Scanning dependencies", false, 0.3f},
      {"capped at 1.0", "make[2]: Leaving directory '/x/y'\ngcc -c a.c", true, 1.0f},
      {"make line not at the start", "gcc -c a.c\nmake[2]: Leaving directory '/x/y'", true, 0.8f},
      {"diagnostic on the last line", "a.c:3:1: warning: unused [-Wunused]", true, 1.0f},
      // The level word and the blank after its colon, wherever other colons stand.
      {"fatal error", "a.c:1:10: fatal error: x.h: No such file or directory", true, 1.0f},
      {"drive and colons before the level word", "C:\\src\\a.c:3:1: note: here", true, 1.0f},
      {"diagnostic without a message", "a.c:3:1: error: ", true, 1.0f},
      {"level word without its blank", "a.c:3:1: error:expected ';'", false, 0.0f},
      // A slice that opens with the compiler's own lines is the compiler's, however long it is;
      // diagnostics further down a tool's log count as a level word, so that tool keeps it.
      {"diagnostic under gcc's place line", "a.c: In function 'main':\na.c:3:1: error: expected ';'", true, 1.0f},
      {"diagnostics with quoted code", "src/m.c:8:18: error: use of undeclared identifier 'n'\n"
                                       "  printf(\"%s\\n\", n);\n                 ^\n1 error generated.", true, 1.0f},
      {"include chain, then a diagnostic", "In file included from a.c:1:\n                 from b.c:2:\n"
                                           "c.h:4:2: error: #error no config", true, 1.0f},
      {"linker report", "/usr/bin/ld: /tmp/cc1.o: in function `main':\nmain.c:(.text+0xb): undefined reference to "
                        "`f'\ncollect2: error: ld returned 1 exit status", true, 1.0f},
      {"diagnostic after a tool's lines", "[INFO] Compiling 2 files\na.c:3:1: error: expected ';'", true, 0.5f},
      {"place line above prose", "a.c: In function 'main':\nthe build stopped here", false, 0.0f},
      {"another compiler's diagnostic", "$ protoc a.proto\nproto/a.proto:3:1: error: \"T\" is not defined.", false, 0.0f},
      {"toolchain report", "collect2: error: ld returned 1 exit status", true, 0.5f},
      // The command and the toolchain's report in either order, or the command alone with a level
      // word that is no report: the report is read wherever it stands.
      {"command, then the linker driver's report", "gcc -c a.c -o a.o\ncollect2: error: ld returned 1 exit status",
       true, 1.0f},
      {"the linker driver's report, then a command", "collect2: error: ld returned 1 exit status\ngcc -c a.c -o a.o",
       true, 1.0f},
      {"command, then a level word that is no report", "gcc -c a.c -o a.o\nnote: see the manual", true, 0.8f},
      {"cross compiler command", "x86_64-linux-gnu-gcc-12 -O2 -c a.c", true, 0.8f},
      // The first word after the compiler is an option where it opens with "-" and goes on;
      // a lone "-", or one a blank or a wide white space parts from the next word, is none.
      {"compiler, then an option", "g++ -std=c++20 a.cpp", true, 0.8f},
      {"compiler, then a lone dash", "gcc -", false, 0.0f},
      {"compiler, a dash and a no-break space", "gcc -\u00a0main", false, 0.0f},
      {"compiler, a dash and a tab before a source", "gcc -\tmain.c", true, 0.8f},
      {"prompted command", "$ cc -o app main.c", true, 0.8f},
      {"command after ninja progress", "[3/10] /usr/bin/c++ -O2 -c a.cpp", true, 1.0f},
      {"ctest row", "    Start 1: parse\n1/2 Test #1: parse ...........   Passed    0.01 sec", true, 0.4f},
      // A level word or a toolchain name that ordinary text holds claims nothing.
      {"marker word only", "note: see the manual", false, 0.0f},
      {"package list", "ii  gcc-12  12.2.0-14  amd64  GNU C compiler\nii  g++-12  12.2.0-14  amd64  GNU C++ compiler",
       false, 0.0f},
      {"apt transcript", "Setting up gcc-12 (12.2.0-14) ...\nSetting up g++ (4:12.2.0-3) ...", false, 0.0f},
      {"apt's package lines", "The following NEW packages will be installed:\n  g++ g++-12 gcc gcc-12 libasan8",
       false, 0.0f},
      {"library listing", "-rw-r--r-- 1 root root 100 Jan  3  2024 libgcc_s.so.1", false, 0.0f},
      {"traceback naming a compiler", "  File \"setup.py\", line 9, in build\n    run(['gcc', '-c'])\n"
                                      "error: command 'gcc' failed: No such file or directory", false, 0.0f},
      {"a test's name", "Test #3 failed: expected 4", false, 0.0f},
      {"mail header", "cc: dev@example.org", false, 0.0f},
      {"a README's example", "Link the objects:\n\n        gcc -o binary objs/foo.o\n", false, 0.0f},
      {"cmake words", "-- Configuring done", true, 0.4f},
      {"nm listing", nm, true, 1.0f},
  };
  for (const Case& c : cases) {
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched) << c.name;
    if (c.matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence) << c.name;
    }
  }
  EXPECT_FLOAT_EQ(plugin.detection_score("[ 10%] Scanning dependencies"), 0.3f);
}

TEST(GccLogPlugin, LineEndsAreNormalised) {
  EXPECT_EQ(gcc::normalize_crlf("a\r\nb\rc\r").view(), "a\nbc");
  const std::string plain = "no carriage return";
  EXPECT_EQ(gcc::normalize_crlf(plain).view().data(), plain.data());  // not copied
  const GccLogPlugin plugin;
  PluginRun run;
  // Nothing to compact, but the line ends still come back as "\n".
  EXPECT_EQ(run.compress(plugin, "gcc one\r\ngcc two\r\n"), "gcc one\ngcc two\n");
  EXPECT_EQ(run.compress(plugin, ""), "");
}

TEST(GccLogPlugin, StandardisesLinesWithoutADictionary) {
  const DictionaryEngine unbound;
  gcc::PathForms forms{unbound};
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {" \t ", ""},
      {"[2/5] Building CXX object src/a.o", "$NINJA 2/5 CXX src/a.o"},
      {"[3/5] Building C object x.o", "$NINJA 3/5 CC x.o"},
      {"[4/5] Linking CXX executable bin/app", "$NINJA 4/5 LINK bin/app"},
      {"[5/5] Running custom command gen", "$NINJA 5/5 CUSTOM gen"},
      {"[1/3] Linking C executable app", "$NINJA 1/3 Linking C executable app"},
      {"The following tests FAILED:", "$CTEST failed:"},
      {"Errors while running CTest", "$CTEST error"},
      {"\t  3 - parser_test (Failed)", "$CTEST fail 3 parser_test"},
      {"  4 - slow test (Timeout)", "$CTEST timeout 4 slow_test"},
      {"  5 - skipped_test (Not Run)", "  5 - skipped_test (Not Run)"},
      {"1/3 Test #1: unit_a ...........   Passed    0.01 sec", "$CTEST pass #1 unit_a"},
      {"2/3 Test #2: unit_b ...........***Failed    0.02 sec", "$CTEST fail #2 unit_b"},
      {"    Start 3: unit_c", "$CTEST start Start_3:_unit_c"},
      {"Unit Test ***Failed", "$CTEST fail Unit_Test_***Failed"},
      {"timeout ***Timeout", "timeout ***Timeout"},
      {"ran CTest ok Passed", "ran CTest ok Passed"},
      {"Total Test time (real) =   0.05 sec", "Total Test time (real) =   0.05 sec"},
      {"-- The C compiler identification is GNU 12.2.0", "$CMAKE C=GNU 12.2.0"},
      {"-- The CXX compiler identification is GNU 12.2.0", "$CMAKE CXX=GNU 12.2.0"},
      {"-- Detecting C compiler ABI info - done", "$CMAKE detect:ok C compiler ABI info"},
      {"-- Detecting CXX compile features - skipped", "$CMAKE detect:skip CXX compile features"},
      {"-- Check for working C compiler: /usr/bin/cc - skipped", "$CMAKE check:skip compiler"},
      {"-- Configuring done", "$CMAKE configured"},
      {"-- Configuring done (0.4s)", "-- Configuring done (0.4s)"},
      {"[cmake] -- Generating done", "$CMAKE generated"},
      {"-- Build files have been written to: /home/u/p/build", "$CMAKE build_dir /home/u/p/build"},
      {"/usr/bin/ld: obj/main.o: in function 'main': main.c:(.text+0x5): undefined reference to 'foo'",
       "$LD obj/main.o:main main.c:(.text+0x5): undefined reference to 'foo'"},
      {"/usr/bin/ld: x.o: undefined reference to `bar'", "$LD x.o undefined reference to `bar'"},
      {"/usr/bin/ld: undefined reference with no colon", "/usr/bin/ld: undefined reference with no colon"},
      {"main.cpp:(.text+0x22): undefined reference to `missing(int)'",
       "$LD main.cpp .text+0x22 undef missing(int)"},
      {"src/a.c:10:5: warning: unused variable 'x' [-Wunused-variable]",
       "$GCC src/a.c:10:5 warning unused variable 'x' [-Wunused-variable]"},
      {"[build] src/a.c:1:2: fatal error: x.h: No such file",
       "[build] $GCC src/a.c:1:2 fatal error x.h: No such file"},
      {"cc1: warning: command-line option '-std=c++17' is valid for C++",
       "cc1: warning: command-line option '-std=c++17' is valid for C++"},
      {"make[2]: Leaving directory '/home/u/proj/src'", "make[2] $MAKE 2 Leaving /home/u/proj/src"},
      // The directory runs to the line's last quote; a tag before "make[" stays in front; a
      // digit beyond ASCII is the pattern's; a line without its closing quote stays as written.
      {"make[12]: Entering directory '/srv/it's/src'", "make[12] $MAKE 12 Entering /srv/it's/src"},
      {"[build]  make[3]: Entering directory '/srv/app/lib'", "[build] $MAKE 3 Entering /srv/app/lib"},
      {"make[\u0663]: Leaving directory '/srv/app/doc'", "make[\u0663] $MAKE \u0663 Leaving /srv/app/doc"},
      {"make[2]: Leaving directory '/srv/app/bin", "make[2]: Leaving directory '/srv/app/bin"},
      {"make[1]: *** [Makefile:5: app] Error 1", "make[1]: *** [Makefile:5: app] Error 1"},
      {"skipping ./build/tmp", " $SKIP ./build/tmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gcc::compress_line_standardized(gcc::MAKE_DIRECTORY_RE(), gcc::DIAGNOSTIC_RE(), c.in, forms),
              c.out)
        << c.in;
    // Told that it cannot hold "undefined reference" (its slice does not), a line without it
    // comes out the same.
    const bool reports = std::string_view(c.in).find("undefined reference") != std::string_view::npos;
    std::string spared;
    gcc::append_line_standardized(spared, gcc::MAKE_DIRECTORY_RE(), gcc::DIAGNOSTIC_RE(), c.in, forms, reports);
    EXPECT_EQ(spared, c.out) << c.in;
  }
}

TEST(GccLogPlugin, RewritesPathsThroughTheDictionary) {
  PluginRun run;
  gcc::PathForms forms{run.engine};
  // "-I" keeps its letters, "(" stays in front; "./" does not open a path (a name must follow
  // the "." or "/" that starts one), and a short directory stays literal.
  EXPECT_EQ(gcc::replace_paths_in_text("g++ -I../third_party/include -c (../source_tree/main.cpp) ./src/x.c",
                                       forms),
            "g++ -I$P1/include -c ($P2/main.cpp) ./src/x.c");
  // A trailing separator is not part of the path.
  EXPECT_EQ(gcc::replace_paths_in_text("x /usr/local/include/openssl/", forms), "x $P3/openssl/");
  // A lone ".name" is left as it is; text without "-", "/" or "\" is not scanned.
  EXPECT_EQ(gcc::replace_paths_in_text("see .bashrc", forms), "see .bashrc");
  EXPECT_EQ(gcc::replace_paths_in_text("nothing here", forms), "nothing here");
  // Drive paths, and non-ASCII text through the pattern itself.
  EXPECT_EQ(gcc::replace_paths_in_text("at C:\\work\\proj\\main.c", forms), "at $P4\\main.c");
  EXPECT_EQ(gcc::replace_paths_in_text("‘x’ in /home/ünï/project/a.c", forms), "‘x’ in $P5/a.c");
  EXPECT_EQ(run.manager->lookup_path("$P5"), "/home/ünï/project");

  // Diagnostic file and message paths both go through the dictionary.
  EXPECT_EQ(gcc::compress_line_standardized(gcc::MAKE_DIRECTORY_RE(), gcc::DIAGNOSTIC_RE(),
                                            "/work/space/app/a.c:1:2: error: see /work/space/app/b.h", forms),
            "$GCC $P6/a.c:1:2 error see $P6/b.h");
  // A path whose form is a bare reference (a directory named whole) is written as that
  // reference's skeleton (for a directory of one name, the reference itself); a form with more
  // after the reference is written as it is, behind "-I" as behind a blank.
  for (const std::string path : {"/thirdparty_sources_root", "/opt/toolchains/gcc-12/bin/g++", "C:\\toolchains_root"}) {
    SCOPED_TRACE(path);
    const std::string form = forms.path_form(path);
    const std::string written = gcc::replace_paths_in_text("x " + path + " -I" + path, forms);
    EXPECT_EQ(written, "x " + forms.skeleton(form) + " -I" + forms.skeleton(form)) << form;
  }
}

// The option runs that compile commands share become macro references; what differs from
// command to command (files, a flag one command adds) stays, and the reader gets every command
// back word for word.
TEST(GccLogPlugin, SharedOptionRunsBecomeReferences) {
  const GccLogPlugin plugin;
  std::string log;
  for (const char* unit : {"parser", "lexer", "writer", "reader"}) {
    log += std::string("g++ -std=c++17 -O2 -g -Wall -Wextra -Wpedantic") + (unit[0] == 'l' ? " -fPIC" : "") +
           " -isystem /usr/include/openssl -MMD -MP -c src/" + unit + ".cpp -o obj/" + unit + ".o\n";
  }
  log += "src/lexer.cpp:3:1: error: expected ';' before '}' token\n";
  PluginRun run;
  const std::string out = run.compress(plugin, log);
  // The shared runs are read once each, not four times.
  EXPECT_EQ(out.find("-Wpedantic"), std::string::npos) << out;
  EXPECT_EQ(out.find("-MMD -MP"), std::string::npos) << out;
  EXPECT_NE(out.find("-fPIC"), std::string::npos) << out;
  const std::string resolved = run.resolved(out);
  for (const std::string& line : {std::string("g++ -std=c++17 -O2 -g -Wall -Wextra -Wpedantic -fPIC -isystem "
                                              "/usr/include/openssl -MMD -MP -c src/lexer.cpp -o obj/lexer.o"),
                                  std::string("$GCC src/lexer.cpp:3:1 error expected ';' before '}' token")}) {
    EXPECT_NE(resolved.find(line + "\n"), std::string::npos) << resolved;
  }

  // Words parted by tabs and runs of blanks, of every length around eight bytes: the runs are
  // read word by word, and every command reads back as it was written.
  std::string spaced;
  for (const char* unit : {"a", "parser_x", "lexer_unit", "w"}) {
    spaced += std::string("g++\t-std=c++17  -O2 -g -Wall -Wextra -Wpedantic\t-isystem /usr/include/openssl ") +
              "-MMD -MP -DNAME_OF_UNIT=" + unit + " -c src/" + unit + ".cpp -o obj/" + unit + ".o \n";
  }
  PluginRun spaced_run;
  const std::string spaced_out = spaced_run.compress(plugin, spaced);
  EXPECT_EQ(spaced_out.find("-Wpedantic"), std::string::npos) << spaced_out;
  // A tab parts two runs: no reference reaches over one, so both tabs of a command stay in sight.
  EXPECT_EQ(std::count(spaced_out.begin(), spaced_out.end(), '\t'), 8) << spaced_out;
  const std::string spaced_resolved = spaced_run.resolved(spaced_out);
  vantrel::for_each_line(spaced, [&](std::string_view line) {
    EXPECT_NE(spaced_resolved.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << spaced_resolved;
  });

  // Commands that share nothing long enough, or a single command, keep their words.
  for (const std::string& text : {std::string("gcc -c a.c -o a.o\ngcc -c b.c -o b.o\n"),
                                  std::string("g++ -std=c++17 -O2 -g -Wall -Wextra -c a.cpp -o a.o\n")}) {
    SCOPED_TRACE(text);
    PluginRun fresh;
    EXPECT_EQ(fresh.compress(plugin, text).find("$M"), std::string::npos);
  }
}

// The words of a command are read sixty-four bytes at a time: a word, a tab or a run of blanks
// that stands across a block's edge, or a word that ends the line there, is read as the ones
// inside a block are. The commands open with a word of every length up to past two blocks.
TEST(GccLogPlugin, OptionRunsReadWordsAcrossEveryBlockEdge) {
  const GccLogPlugin plugin;
  for (std::size_t pad = 1; pad <= 140; ++pad) {
    std::string log;
    for (const char* unit : {"a", "bb", "ccc"}) {
      log += "g++ -D" + std::string(pad, 'P') + "  -std=c++17 -O2\t-Wall -Wextra -Wpedantic -isystem /usr/include/x " +
             "-c src/" + unit + ".cpp -o " + std::string(pad % 70, 'o') + unit + "\n";
    }
    SCOPED_TRACE(log);
    PluginRun run;
    const std::string out = run.compress(plugin, log);
    EXPECT_EQ(out.find("-Wpedantic"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\t'), 3) << out;
    const std::string resolved = run.resolved(out);
    vantrel::for_each_line(log, [&](std::string_view line) {
      EXPECT_NE(resolved.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << resolved;
    });
  }
}

// The runs follow the words as they come: an option followed by another than the time before
// (the guess from the word before fails and is made again), neighbours one space apart in some
// commands and two in others (only the single space makes them a pair), and words that hash alike.
TEST(GccLogPlugin, OptionRunsFollowTheWordsAsTheyCome) {
  const GccLogPlugin plugin;
  struct Case {
    std::vector<std::string> commands;
    std::vector<std::string> referred;  // each stands in a reference, not in the output
    std::vector<std::pair<std::string, std::size_t>> kept;  // each stands in the output so often
  };
  const std::vector<Case> cases = {
      {{"g++ -O2 -Wall -Wextra -Wpedantic -c a.cpp -o a.o", "g++ -O2 -DNDEBUG -Wall -Wextra -Wpedantic -c b.cpp -o b.o",
        "g++ -O2 -Wall -Wextra -Wpedantic -c c.cpp -o c.o", "g++ -O2 -DNDEBUG -Wall -Wextra -Wpedantic -c d.cpp -o d.o"},
       {"-Wall -Wextra -Wpedantic -c "},
       {{"-O2 ", 4}, {"-DNDEBUG ", 2}}},
      {{"gcc -Wall -Wextra -Wformat=2 -Wshadow -Wconversion -c a.c", "gcc -Wall -Wextra -Wformat=2 -Wshadow  -Wconversion -c b.c",
        "gcc -Wall -Wextra -Wformat=2 -Wshadow -Wconversion -c c.c", "gcc -Wall -Wextra -Wformat=2 -Wshadow  -Wconversion -c d.c"},
       {"-Wformat=2 -Wshadow"},
       {{"-Wconversion ", 4}}},
      // Two options of one length that differ only in their middle bytes, which the words' hash
      // does not read: the table tells them apart by their text.
      {{"gcc -DMODE_SETTING_ONE_IS_SUFFIXED -Wall -Wextra -Wpedantic -c a.c", "gcc -DMODE_SETTING_TWO_IS_SUFFIXED -Wall -Wextra -Wpedantic -c b.c",
        "gcc -DMODE_SETTING_ONE_IS_SUFFIXED -Wall -Wextra -Wpedantic -c c.c", "gcc -DMODE_SETTING_TWO_IS_SUFFIXED -Wall -Wextra -Wpedantic -c d.c"},
       {"-Wall -Wextra -Wpedantic -c "},
       {{"-DMODE_SETTING_ONE_IS_SUFFIXED ", 2}, {"-DMODE_SETTING_TWO_IS_SUFFIXED ", 2}}},
      // Two runs of one length that differ only in their middle bytes, which the hash does not
      // read either: the runs' table tells them apart by their text too.
      {{"gcc -DMODE_SETTING_ONE_IS_SUFFIXED -DLEVEL_ONE_OF_THE_BUILD -c a.c", "gcc -DMODE_SETTING_TWO_IS_SUFFIXED -DLEVEL_TWO_OF_THE_BUILD -c b.c",
        "gcc -DMODE_SETTING_ONE_IS_SUFFIXED -DLEVEL_ONE_OF_THE_BUILD -c c.c", "gcc -DMODE_SETTING_TWO_IS_SUFFIXED -DLEVEL_TWO_OF_THE_BUILD -c d.c"},
       {"-DMODE_SETTING_ONE_IS_SUFFIXED -DLEVEL_ONE_OF_THE_BUILD", "-DMODE_SETTING_TWO_IS_SUFFIXED -DLEVEL_TWO_OF_THE_BUILD"},
       {{"-c ", 4}}},
  };
  for (const Case& c : cases) {
    std::string log;
    for (const std::string& command : c.commands) log += command + "\n";
    SCOPED_TRACE(log);
    PluginRun run;
    const std::string out = run.compress(plugin, log);
    for (const std::string& word : c.referred) EXPECT_EQ(out.find(word), std::string::npos) << word << "\n" << out;
    for (const auto& [word, times] : c.kept) {
      std::size_t found = 0;
      for (std::size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1)) ++found;
      EXPECT_EQ(found, times) << word << "\n" << out;
    }
    const std::string resolved = run.resolved(out);
    for (const std::string& command : c.commands) {
      EXPECT_NE(resolved.find(command + "\n"), std::string::npos) << command << "\n" << resolved;
    }
  }
}

// ASCII text is scanned by hand, other text by the pattern: both roads find the same paths.
// The hand scan reads sixteen bytes at a time and the last few one by one: each lead and path
// kind also stands at every offset behind near-misses (leads with no path after them). Written
// as they came, the paths leave the text as it is and make the same entries in the same order.
TEST(GccLogPlugin, PathScannerMatchesThePattern) {
  std::vector<std::string> lines = {
      "g++ -I/home/u/include -L/opt/lib/x86 -o build/app main.o",
      "-I../rel/dir/x.h \"(/quoted/path/a.c)\" '/single/q/b.c'",
      "\t/tab/led/c.c and C:\\Users\\me\\d.c and c:/not/drive",
      "/at/start/is/no/mention x//double//slash y/.hidden/z",
      "a -Ifoo -L -I/ -I. -I.. (.x) (./y) ../up/one ~/home/z",
      "weird/chars/+~=@#/x.c /a-b_c.d/e+f~g=h@i#j/k",
      "end with separator /p/q/ and /r\\s\\ and -",
      "no path bytes: see .bashrc (.profile) '.x' \".y\"",
  };
  const std::string near_misses = "a -Wall -Ia (x) '.' \"/\" -L. C: q:\\ -I -L\tz ( !/a #./b $/c %.d &/e $C:\\f";
  for (const std::string lead : {" ", "\t", "(", "\"", "'", "-I", "-L"}) {
    for (const std::string path : {"/srv/build_area/x.c", "../source_tree/y.h", "D:\\work_area\\z.c"}) {
      for (std::size_t offset = 0; offset <= near_misses.size(); ++offset) {
        lines.push_back(near_misses.substr(0, offset) + lead + path + " -o out");
      }
    }
  }
  // Long paths are judged sixteen bytes at a time: each byte a path may hold, and each way one
  // ends (a blank, a doubled or last separator, a byte no name holds), stands at every place of
  // the blocks, a block's last byte among them.
  const std::string names = "azAZ09_.-+~=@#";
  for (const std::string end : {" x", "//y", "/", "\\", "\\/z", ":w", "`", "[", "{", "^", "!"}) {
    for (std::size_t length = 1; length <= 40; ++length) {
      std::string path = "/";
      for (std::size_t k = 0; path.size() < length; ++k) path += k % 7 == 6 ? '/' : names[(k + length) % names.size()];
      if (path.back() == '/') path.back() = 'q';
      lines.push_back("cc -I" + path + end + " -o " + path + "/long/tail/of/names");
      lines.push_back(" ." + path + end);
    }
  }
  for (const std::string& line : lines) {
    PluginRun ascii_run;
    PluginRun pattern_run;
    gcc::PathForms ascii_forms{ascii_run.engine};
    gcc::PathForms pattern_forms{pattern_run.engine};
    const std::string ascii = gcc::replace_paths_in_text(line, ascii_forms);
    // One non-ASCII character at the end sends the line to the pattern.
    std::string by_pattern = gcc::replace_paths_in_text(line + " \u00e9", pattern_forms);
    ASSERT_TRUE(by_pattern.ends_with(" \u00e9"));
    by_pattern.resize(by_pattern.size() - 3);
    EXPECT_EQ(ascii, by_pattern) << line;
    EXPECT_EQ(ascii_run.manager->snapshot(), pattern_run.manager->snapshot()) << line;
    for (const std::string& text : {line, line + " \u00e9"}) {
      PluginRun written_run;
      gcc::PathForms written_forms{written_run.engine, gcc::PathWriting::AsWritten};
      EXPECT_EQ(gcc::replace_paths_in_text(text, written_forms), text);
      EXPECT_EQ(written_run.manager->snapshot(), ascii_run.manager->snapshot()) << text;
    }
    // A line known to be ASCII is read for its mentions without a look at its bytes: the same
    // text and entries, either way the paths are written, and for every part of it.
    for (const gcc::PathWriting writing : {gcc::PathWriting::References, gcc::PathWriting::AsWritten}) {
      for (std::size_t from = 0; from <= line.size(); from += 1 + line.size() / 5) {
        const std::string_view part = std::string_view(line).substr(from);
        PluginRun looked_run;
        PluginRun known_run;
        gcc::PathForms looked_forms{looked_run.engine, writing};
        gcc::PathForms known_forms{known_run.engine, writing};
        known_forms.note_ascii_text(line);
        ASSERT_TRUE(known_forms.within_ascii_text(part));
        EXPECT_EQ(gcc::replace_paths_in_text(part, known_forms), gcc::replace_paths_in_text(part, looked_forms)) << part;
        EXPECT_EQ(known_run.manager->snapshot(), looked_run.manager->snapshot()) << part;
      }
    }
  }
}

TEST(GccLogPlugin, WarningSignatures) {
  EXPECT_EQ(gcc::gcc_warning_signature("a.c:1:2: warning: unused variable 'x' [-Wunused-variable]"),
            "[-Wunused-variable] unused variable 'x'");
  EXPECT_EQ(gcc::gcc_warning_signature("b.c:9:9: warning: unused variable 'x' [-Wunused-variable]"),
            gcc::gcc_warning_signature("a.c:1:2: warning: unused variable 'x' [-Wunused-variable]"));
  EXPECT_NE(gcc::gcc_warning_signature("a.c:1:2: warning: unused variable 'y' [-Wunused-variable]"),
            gcc::gcc_warning_signature("a.c:1:2: warning: unused variable 'x' [-Wunused-variable]"));
  EXPECT_EQ(gcc::gcc_warning_signature("cc1: warning: something odd"), "[unknown] something odd");
  EXPECT_EQ(gcc::gcc_warning_signature("x: warning:"), "[unknown] ");
  EXPECT_EQ(gcc::gcc_warning_signature("no warning here"), std::nullopt);
}

TEST(GccLogPlugin, StatisticsAndSummary) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {{"a.c:1:1: error: x", "b.c:2:2: error: y", "main.cpp:(.text+0x1): undefined reference to `f'"},
       "[SUMMARY] 3 errors"},
      {{"a.c:1:1: note: only a note"}, std::nullopt},
      {{"make: *** [Makefile:2: all] Error 2"}, "[SUMMARY] 1 errors"},
      // The first level word of a line decides, and source excerpts count nothing: ten
      // "#error warning: ..." lines were once ten warnings and no error.
      {{"a.c:1:1: warning: w [-Wx]", "a.c:2:1: warning: w [-Wx]", "a.c:3:1: note: n",
        "x: error: and warning: both"},
       "[SUMMARY] 1 errors, 2 warnings, 1 notes"},
      {{"cfg.c:3:2: error: #error warning: HAVE_CONFIG is not set",
        "    3 | #error warning: HAVE_CONFIG is not set", "      |  ^~~~~",
        "x.c:1:1: warning: quoted 'error: x' [-Wx]", "    1 | note: in a comment"},
       "[SUMMARY] 1 errors, 1 warnings"},
      // The linker drivers' and CMake's reports, each at either end of a line, and the same
      // words in another letter case, which report nothing.
      {{"clang: error: linker command failed with exit code 1 (use -v to see invocation)"}, "[SUMMARY] 1 errors"},
      {{"collect2: error: ld returned 1 exit status"}, "[SUMMARY] 1 errors"},
      {{"CMake Error at CMakeLists.txt:3 (project):"}, "[SUMMARY] 1 errors"},
      {{"undefined reference to `main' in crt1.o"}, "[SUMMARY] 1 errors"},
      {{"a.o: Undefined Reference to x", "LD RETURNED 1 exit status", "cmake error at line 3", "Error 2"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    gcc::BuildStats stats;
    for (std::size_t i = 0; i < c.lines.size(); ++i) stats.classify(c.lines[i], i);
    EXPECT_EQ(stats.generate_summary(), c.summary) << c.lines[0];
  }
}

// Each failure counts once over a whole log: the lines make and the linker driver write about a
// step whose errors were counted report them again.
TEST(GccLogPlugin, DocumentSummaryCountsEachFailureOnce) {
  const GccLogPlugin plugin;
  struct Case {
    std::string log;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {"g++ -c a.cpp -o a.o\na.cpp:3:1: error: x\nmake[1]: *** [Makefile:4: a.o] Error 1\n"
       "make[1]: Leaving directory '/w'\nmake: *** [Makefile:2: all] Error 2\n",
       "[SUMMARY] 1 errors"},
      {"g++ -o app a.o\n/usr/bin/ld: a.o: in function `main':\na.cpp:(.text+0x9): undefined reference to `f'\n"
       "a.cpp:(.text+0x13): undefined reference to `g'\ncollect2: error: ld returned 1 exit status\n"
       "make: *** [Makefile:5: app] Error 1\n",
       "[SUMMARY] 2 errors"},
      // A recipe that fails without a diagnostic is the failure's only line; a second one, after
      // its own command, is a second failure.
      {"./gen.sh > x.h\nmake: *** [Makefile:9: x.h] Error 1\n", "[SUMMARY] 1 errors"},
      {"g++ -c a.cpp -o a.o\na.cpp:1:1: error: x\nmake[1]: *** [Makefile:4: a.o] Error 1\n"
       "g++ -c b.cpp -o b.o\nmake[1]: *** [Makefile:5: b.o] Error 1\nmake: *** [all] Error 2\n",
       "[SUMMARY] 2 errors"},
      {"make: *** [Makefile:2: all] Error 2\n", "[SUMMARY] 1 errors"},
      // CRLF lines and a log without failures.
      {"g++ -c a.cpp\r\na.cpp:1:1: warning: w [-Wx]\r\nmake: *** [all] Error 2\r\n", "[SUMMARY] 1 errors, 1 warnings"},
      // A "\r" of its own goes too, joining the bytes around it.
      {"g++ -c a.cpp\na.cpp:1:1: warn\ring: w [-Wx]\r\nmake: *** [all] Err\ror 2\n", "[SUMMARY] 1 errors, 1 warnings"},
      {"g++ -c a.cpp -o a.o\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.document_summary(c.log), c.summary) << c.log;
  // A large log is counted in pieces of about a megabyte, each cut after a line end: the count
  // carries over from piece to piece, wherever between its lines the cut falls. One long line of
  // filler in front puts the cut after line k of the case, counted in the log's bytes without
  // its "\r"s and as written (where the pieces are cut before the "\r"s are dropped).
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (const Case& c : cases) {
    std::string plain = c.log;
    std::erase(plain, '\r');
    for (const std::string_view form : {std::string_view(plain), std::string_view(c.log)}) {
      for (std::size_t end = form.find('\n'); end != std::string::npos; end = form.find('\n', end + 1)) {
        const std::string log = std::string(kPiece - (end + 1) - 1, 'x') + "\n" + c.log;
        EXPECT_EQ(plugin.document_summary(log), c.summary) << "cut after byte " << end << " of " << c.log;
      }
    }
  }
}

// The lines the pipeline takes out of each slice are exactly the summaries the plugin writes.
TEST(GccLogPlugin, SummaryLines) {
  const GccLogPlugin plugin;
  EXPECT_EQ(plugin.summary_tag(), "[SUMMARY] ");
  for (const char* line : {"[SUMMARY] 1 errors", "[SUMMARY] 2 errors, 7 warnings", "[SUMMARY] 3 warnings, 1 notes",
                           "[SUMMARY] 1 errors, 2 warnings, 3 notes"})
    EXPECT_TRUE(plugin.is_summary_line(line)) << line;
  for (const char* line : {"[SUMMARY] 3 exceptions: 2 ValueError", "[SUMMARY] 2 warnings, 1 errors", "[SUMMARY] ",
                           "[SUMMARY] errors", "[SUMMARY] 1 errors,", "[SUMMARY] 1 errors and more",
                           " [SUMMARY] 1 errors", "[SUMMARY] 1 errors, 1 errors"})
    EXPECT_FALSE(plugin.is_summary_line(line)) << line;
}

TEST(GccLogPlugin, FoldsAnyWarningExactlyWhereSomeLineFolds) {
  // Lines skip their signature while no warning folds: the answer must be the one every line
  // would give, over mixed signatures, other lines between them and counts around the limit.
  const std::string a = "a.c:1:1: warning: unused variable 'x' [-Wunused-variable]";
  const std::string b = "b.c:2:5: warning: unused variable 'x' [-Wunused-variable]";  // same signature as a
  const std::string c = "c.c:3:1: warning: comparison of integer expressions [-Wsign-compare]";
  const std::string d = "d.c:4:1: warning: no flag here";
  const std::string e = "e.c:5:1: error: 'y' undeclared";
  const std::string g = "gcc -c e.c -o e.o";
  const std::vector<std::vector<std::string>> logs = {
      {},
      {g, e, g},
      {a, a, a},
      {a, b, c, c, d, d, d},
      {a, g, b, g, a, b},
      {c, c, c, e, c},
      {d, d, a, d, d},
      {a, c, a, c, a, c},
      {a, a, a, a, a, a, a},
  };
  for (std::size_t k = 0; k < logs.size(); ++k) {
    SCOPED_TRACE(k);
    gcc::BuildStats stats;
    for (std::size_t i = 0; i < logs[k].size(); ++i) stats.classify(logs[k][i], i);
    bool some_line_folds = false;
    for (std::size_t i = 0; i < logs[k].size(); ++i) {
      const auto sig = gcc::gcc_warning_signature(logs[k][i]);
      some_line_folds = some_line_folds || (sig && stats.should_fold_warning(i, *sig));
    }
    EXPECT_EQ(stats.folds_any_warning(), some_line_folds);
  }
}

TEST(GccLogPlugin, FoldsFromTheFourthOccurrence) {
  const std::string w = "a.c:1:1: warning: unused variable 'x' [-Wunused-variable]";
  const std::string sig = *gcc::gcc_warning_signature(w);
  gcc::BuildStats three;
  for (std::size_t i = 0; i < 3; ++i) three.classify(w, i);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(three.should_fold_warning(i, sig));
  EXPECT_EQ(three.generate_fold_summary(sig), std::nullopt);

  gcc::BuildStats four;
  for (std::size_t i = 0; i < 4; ++i) four.classify(w, i * 2);
  EXPECT_FALSE(four.should_fold_warning(4, sig));
  EXPECT_TRUE(four.should_fold_warning(6, sig));
  EXPECT_FALSE(four.should_fold_warning(7, sig));  // not a line of this signature
  EXPECT_FALSE(three.folds_any_warning());
  EXPECT_TRUE(four.folds_any_warning());
  EXPECT_EQ(
      four.generate_fold_summary(sig),
      "[WARNING] Same warning [-Wunused-variable] unused variable 'x' repeated 4 times (first 3 shown, 1 "
      "suppressed)");
}

// The file before a header's place is read sixteen bytes at a time to its first ":" or ASCII
// white space: each such byte, and the bytes on either side of that class ("\b", "\x0e", "!"),
// at every place of files whose length falls on either side of a block's edge, each line
// against the pattern the hand reading stands for.
TEST(GccLogPlugin, DiagnosticHeaderFileEndsAtEveryPlace) {
  const vantrel::Regex pattern(R"re(^\s*(?:[^\s:]+:\d+:\d+:|\d+:\d+:)?\s*(?:fatal error|error|warning|note):|^\s*-->)re");
  const std::string_view marks[] = {" ", "\t", "\n", "\v", "\f", "\r", ":", "\b", "\x0e", "!"};
  for (std::size_t length = 0; length < 40; ++length) {
    std::string base(length + 1, 'f');
    base[0] = ' ';
    base += "/a.c:1:2: warning: w";
    for (std::string_view mark : marks) {
      for (std::size_t at = 0; at <= base.size(); ++at) {
        const std::string line = base.substr(0, at) + std::string(mark) + base.substr(at);
        EXPECT_EQ(gcc::is_gcc_diagnostic_header_line(line), pattern.is_match(line)) << testing::PrintToString(line);
      }
    }
  }
}

TEST(GccLogPlugin, DiagnosticLineTests) {
  for (const char* l :
       {"a.c:1:2: error: x", "  warning: y", "3:4: note: z", "fatal error: q", "  --> src/x.rs",
        "\tsrc/x.c:10:20:\twarning: w", "12:34:fatal error: f", "\u00a0a.c:1:2: error: x", "-->", "\t --> a"}) {
    EXPECT_TRUE(gcc::is_gcc_diagnostic_header_line(l)) << l;
  }
  // The place before the level word is a file, line and column, or a line and column, or nothing.
  for (const char* l : {"In file included from a.h:3:", "a.c: In function 'f':", "error without colon",
                        "[ 50:13: fatal error: x", "a.c:1: error: x", "x y:1:2: error: z", "a.c:1:2:: error: x",
                        "a.c:1:2: errors: x", "a --> b", "-- > x", "->", "caf\u00e9 --> x", "x\n--> y"}) {
    EXPECT_FALSE(gcc::is_gcc_diagnostic_header_line(l)) << l;
  }
  for (const char* l : {"   12 |   int x;", "      |       ^~~", "|", " 7\t| x", "   ٣ | arabic digit",
                        "\u00a0\u00a0| no-break spaces", " 12\u00a0| caf\u00e9"}) {
    EXPECT_TRUE(gcc::is_gcc_diagnostic_context_line(l)) << l;
  }
  for (const char* l : {"12| x", "a | b", "   12 x |", "", "   x | caf\u00e9", "12\u00e9 | x"})
    EXPECT_FALSE(gcc::is_gcc_diagnostic_context_line(l)) << l;
}

TEST(GccLogPlugin, FiveEqualWarningsWithTheirContext) {
  const GccLogPlugin plugin;
  std::string in;
  for (int i = 1; i <= 5; ++i) {
    in += "src/a.c:" + std::to_string(i) + ":5: warning: unused variable 'x' [-Wunused-variable]\n";
    in += "    " + std::to_string(i) + " |   int x;\n";
    in += "      |       ^\n";
  }
  const std::string w = " warning unused variable 'x' [-Wunused-variable]\n";
  const std::string expected =
      "$GCC src/a.c:1:5" + w + "[DIAG] 2 context lines omitted\n" + "$GCC src/a.c:2:5" + w +
      "[DIAG] 2 context lines omitted\n" + "$GCC src/a.c:3:5" + w +
      "[WARNING] Same warning [-Wunused-variable] unused variable 'x' repeated 5 times "
      "(first 3 shown, 2 suppressed)\n"
      "[DIAG] 6 context lines omitted\n"
      "[SUMMARY] 5 warnings\n";
  EXPECT_EQ(no_dictionary(plugin, in), expected);
}

TEST(GccLogPlugin, ContextWithoutAHeaderIsKept) {
  const GccLogPlugin plugin;
  const std::string in = "gcc -c x.c\n   12 |   int x;\n   \nlast line of the build\n";
  EXPECT_EQ(no_dictionary(plugin, in), "gcc -c x.c\n   12 |   int x;\n\nlast line of the build\n");
  // An excerpt kept as it came is read as any line: one that quotes the linker's report takes
  // its record, though the excerpt counts as no failure.
  const std::string quoted = "gcc -c x.c\n   12 | /usr/bin/ld: a.o: in function `main': undefined reference to `f'\n";
  const std::string out = no_dictionary(plugin, quoted);
  EXPECT_NE(out.find("\n$LD a.o:"), std::string::npos) << out;
  EXPECT_EQ(out.find("[SUMMARY]"), std::string::npos) << out;
}

TEST(GccLogPlugin, FinalForm) {
  PluginRun run;
  ASSERT_EQ(run.manager->get_or_add_path("/abcdefghij"), "$P1");
  const std::string k = "M $P1/a.c\nM $P1/b.c\n";
  // The legend form (44 bytes) is longer than the input, the written-out form (36) is not.
  const std::string n40(40, 'x');
  EXPECT_EQ(gcc::finalize_gcc_compaction(n40, k, run.engine), "M /abcdefghij/a.c\nM /abcdefghij/b.c\n");
  // Neither form is shorter: the input exactly.
  const std::string n30(30, 'y');
  EXPECT_EQ(gcc::finalize_gcc_compaction(n30, k, run.engine), n30);
  // The legend form wins when the input is long enough.
  const std::string n100(100, 'z');
  EXPECT_EQ(gcc::finalize_gcc_compaction(n100, k, run.engine),
            "M $P1/a.c\nM $P1/b.c\npaths: $P1=/abcdefghij\n");
  // An unknown reference: no legend, and expansion leaves it as written.
  EXPECT_EQ(gcc::expand_gcc_path_tokens("at $P99/x and $P1/y and $P1z", run.engine),
            "at $P99/x and /abcdefghij/y and $P1z");
  EXPECT_EQ(gcc::finalize_gcc_compaction(n100, "see $P99/q\n", run.engine), "see $P99/q\n");
}

// The compaction writes its paths as they came where the legend step reads the references back
// to those very paths, and makes the compaction with the references where it cannot be sure:
// both roads give the same text and the same dictionary, whichever one a text takes.
// The text's own "$P", "\r" and legend line are sought in one pass: each, and its near-misses,
// at every offset of a compaction whose references read back, answers as the searches for each.
TEST(GccLogPlugin, OwnReferencesAndLegendsAreFoundAtEveryOffset) {
  PluginRun run;
  gcc::PathForms forms{run.engine, gcc::PathWriting::AsWritten};
  std::string written;
  for (const char* unit : {"parser", "lexer"}) {
    gcc::append_line_standardized(written, gcc::MAKE_DIRECTORY_RE(), gcc::DIAGNOSTIC_RE(),
                                  std::string("g++ -c /home/ci/builds/app/src/core/") + unit + ".cpp", forms);
    written.push_back('\n');
  }
  ASSERT_TRUE(forms.wrote_references());
  ASSERT_TRUE(gcc::reads_as_its_references(forms, written));
  for (const std::string mark : {"$P", "$P1", "$", "P", "$p", "\r", "\npaths: ", "\npaths:", "\npath: ", "\n", "paths: "}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string text = written.substr(0, at) + mark + written.substr(at);
      const std::string_view t = text;
      const bool own = t.find("$P") != std::string_view::npos || t.find('\r') != std::string_view::npos ||
                       t.starts_with("paths: ") || t.find("\npaths: ") != std::string_view::npos;
      EXPECT_EQ(gcc::reads_as_its_references(forms, t), !own) << text;
      text += mark;  // and at the text's end
      const std::string_view e = text;
      const bool own_end = e.find("$P") != std::string_view::npos || e.find('\r') != std::string_view::npos ||
                           e.starts_with("paths: ") || e.find("\npaths: ") != std::string_view::npos;
      EXPECT_EQ(gcc::reads_as_its_references(forms, e), !own_end) << text;
    }
  }
}

TEST(GccLogPlugin, PathsWrittenAsTheyCameGiveTheTextOfTheReferences) {
  const GccLogPlugin plugin;
  std::string build;
  for (const char* unit : {"parser", "lexer", "writer"}) {
    build += std::string("g++ -std=c++17 -O2 -Wall -Wextra -I/home/ci/builds/app/include -I/home/ci/builds/app/src/") +
             unit + " -isystem /usr/include/openssl -c /home/ci/builds/app/src/core/" + unit +
             ".cpp -o build/debug/obj/core/" + unit + ".o\n";
  }
  build += "/home/ci/builds/app/src/core/lexer.cpp:12:3: warning: unused variable 'x' [-Wunused-variable]\n";
  std::string listed;  // lone paths: the legend pays
  for (const char* name : {"a.c", "b.c", "c.c", "d.c", "e.c", "f.c"}) {
    listed += std::string("M /home/ci/builds/app/src/module_one/") + name + "\n";
  }
  struct Case {
    std::string name;
    std::string text;
    bool as_written;  // the paths are written as they came
    bool legend;      // the form holds a legend
  };
  const std::vector<Case> cases = {
      {"compile commands", build, true, false},
      {"lone paths", listed, true, true},
      {"no path", "make: Nothing to be done for 'all'.\nBuild finished\n", true, false},
      {"short directories only", "gcc -c src/a.c -o obj/a.o\ngcc -c src/b.c -o obj/b.o\n", true, false},
      // A "$P" of the text's own is read back by the legend step too.
      {"literal reference", build + "echo $P1/x and $P2\n", false, false},
      {"literal reference glued to a path", build + "echo cost:$P/home/ci/builds/app/src/x.c\n", false, false},
      // A directory named whole is written as its reference's skeleton or as the reference.
      {"bare reference", build + "cp out /thirdparty_sources_root -I/opt_toolchain_root\n", false, false},
      {"bare reference of a directory", build + "make[1]: Entering directory '/home/ci/builds/app/src/'\n", false,
       false},
      {"trailing separators", build + "in (/home/ci/builds/app/src/) x -I/home/ci/builds/app/src/ y\n", true, false},
      {"a path in a message", build + "src/a.c:1:2: error: see /home/ci/builds/app/src/\n", true, false},
      // A value the legend line would part or trim.
      {"directory with a semicolon",
       build + "/usr/bin/ld: build;dir/objects/x.o: in function `main': undefined reference to `f'\n", false, false},
      {"directory with blanks",
       build + "/usr/bin/ld: build dir with blanks/x.o: in function `main': undefined reference to `f'\n", true,
       false},
      {"legend line of its own", build + "paths: one; two\n", false, false},
      {"carriage return inside a line", build + "note:\ra /home/ci/builds/app/src/core/x.c\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginRun with_references;
    PluginRun as_written;
    const std::string expected =
        plugin.compress_text(c.text, with_references.engine, nullptr, gcc::PathWriting::References);
    EXPECT_EQ(plugin.compress_text(c.text, as_written.engine, nullptr, gcc::PathWriting::AsWritten), expected);
    EXPECT_TRUE(as_written.manager->snapshot() == with_references.manager->snapshot());
    EXPECT_EQ(expected.find("paths: ") != std::string::npos && c.legend, c.legend) << expected;
    // Which road the text takes: the paths as they came, tested the way the compaction tests them.
    PluginRun probe;
    gcc::PathForms forms{probe.engine, gcc::PathWriting::AsWritten};
    std::string written;
    vantrel::for_each_line(c.text, [&](std::string_view line) {
      gcc::append_line_standardized(written, gcc::MAKE_DIRECTORY_RE(), gcc::DIAGNOSTIC_RE(), line, forms);
      written.push_back('\n');
    });
    EXPECT_EQ(gcc::reads_as_its_references(forms, written), c.as_written) << written;
  }

  // With a converter, whose base time the first walk sets: the second walk reads the lines alike.
  const std::string stamped = "[2024-05-01T10:00:00Z] " + build.substr(0, build.find('\n') + 1) +
                              "[2024-05-01T10:00:02Z] cp out /thirdparty_sources_root\n";
  PluginRun with_references;
  PluginRun as_written;
  vantrel::TimestampConverter first;
  vantrel::TimestampConverter second;
  EXPECT_EQ(plugin.compress_text(stamped, as_written.engine, &second, gcc::PathWriting::AsWritten),
            plugin.compress_text(stamped, with_references.engine, &first, gcc::PathWriting::References));
}

// The compaction knows from its writing whether a text can hold a "$P", a "\r" or a legend line
// (it searches the whole text only where the input holds a "$" or "\r", or a line was
// rewritten): texts that hold these marks, their near-misses and none, at line starts, line ends
// and inside words of every kind of line, give the text of the references either way.
TEST(GccLogPlugin, WrittenMarksGiveTheTextOfTheReferences) {
  const GccLogPlugin plugin;
  const std::vector<std::string> lines = {
      "g++ -std=c++17 -O2 -Wall -I/home/ci/builds/app/include -I/home/ci/builds/app/src/core -c "
      "/home/ci/builds/app/src/core/lexer.cpp -o build/debug/obj/core/lexer.o",
      "g++ -std=c++17 -O2 -Wall -I/home/ci/builds/app/include -I/home/ci/builds/app/src/core -c "
      "/home/ci/builds/app/src/core/parser.cpp -o build/debug/obj/core/parser.o",
      "/home/ci/builds/app/src/core/lexer.cpp:12:3: warning: unused variable 'x' [-Wunused-variable]",
      "/home/ci/builds/app/src/core/parser.cpp:40:1: error: expected ';' before '}' token",
      "   12 |   int x = paths;",
      "      |       ^",
      "make[1]: Entering directory '/home/ci/builds/app/src/core'",
      "[3/10] Building CXX object src/core/CMakeFiles/core.dir/lexer.cpp.o",
      "/usr/bin/ld: build/obj/main.o: in function `main': undefined reference to `f'",
      "M /home/ci/builds/app/src/module_one/a.c",
      "Build finished",
      "",
  };
  const std::vector<std::string> marks = {"$P", "$P1", "$", "P", "$p", "\r", "paths: ", "paths:", "path: ", "  paths: "};
  std::mt19937 rng(20261216);
  const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t count = 1 + pick(8);
    for (std::size_t k = 0; k < count; ++k) {
      std::string line = lines[pick(lines.size())];
      // One text in four holds no mark; the others one or two, at the start, the end or inside.
      for (std::size_t m = round % 4 == 0 ? 0 : pick(3); m > 0; --m) {
        const std::string& mark = marks[pick(marks.size())];
        switch (pick(3)) {
          case 0: line.insert(0, mark); break;
          case 1: line.append(mark); break;
          default: line.insert(line.empty() ? 0 : pick(line.size()), mark); break;
        }
      }
      text += line;
      text.push_back('\n');
    }
    SCOPED_TRACE(text);
    PluginRun with_references;
    PluginRun as_written;
    EXPECT_EQ(plugin.compress_text(text, as_written.engine, nullptr, gcc::PathWriting::AsWritten),
              plugin.compress_text(text, with_references.engine, nullptr, gcc::PathWriting::References));
    EXPECT_TRUE(as_written.manager->snapshot() == with_references.manager->snapshot());
    // The answer from the writing against the search of the whole text, line by line as the
    // compaction writes and records them.
    PluginRun probe;
    gcc::PathForms forms{probe.engine, gcc::PathWriting::AsWritten};
    std::string written;
    bool opens_legend = false;
    vantrel::for_each_line(text, [&](std::string_view line) {
      const std::size_t opened = written.size();
      gcc::append_line_standardized(written, gcc::MAKE_DIRECTORY_RE(), gcc::DIAGNOSTIC_RE(), line, forms);
      written.push_back('\n');
      opens_legend = opens_legend || std::string_view(written).substr(opened).starts_with("paths: ");
    });
    EXPECT_EQ(gcc::reads_as_its_references(forms, written, gcc::may_write_reference_marks(text), opens_legend),
              gcc::reads_as_its_references(forms, written))
        << written;
  }
}

// One read of a text answers may_write_reference_marks and whether every byte is ASCII: each
// mark and a byte beyond ASCII stand at every place of texts around the sizes it reads at once.
TEST(GccLogPlugin, TextMarksAnswerAsTheSearches) {
  const std::string filler = "g++ -O2 -I/src/include -c a.c\n";
  for (std::size_t size = 0; size <= 140; ++size) {
    std::string base;
    while (base.size() < size) base += filler[base.size() % filler.size()];
    const gcc::TextMarks plain = gcc::text_marks(base);
    EXPECT_FALSE(plain.reference_marks) << size;
    EXPECT_FALSE(plain.carriage_return) << size;
    EXPECT_TRUE(plain.ascii) << size;
    // A view that does not start at its buffer's start.
    const std::string padded = "$" + base + "\r";
    EXPECT_EQ(gcc::text_marks(std::string_view(padded).substr(1, size)).reference_marks, false) << size;
    for (std::size_t at = 0; at < size; ++at) {
      for (const char mark : {'$', '\r', '\xC3', '\x80', '\xFF', '\x7F'}) {
        std::string text = base;
        text[at] = mark;
        const gcc::TextMarks marks = gcc::text_marks(text);
        EXPECT_EQ(marks.reference_marks, gcc::may_write_reference_marks(text)) << size << " " << at;
        EXPECT_EQ(marks.carriage_return, mark == '\r') << size << " " << at;
        EXPECT_EQ(marks.ascii, static_cast<unsigned char>(mark) < 0x80) << size << " " << at;
      }
    }
  }
}

// The directories' references are remembered by each thread for the dictionary at hand: a run
// that takes turns with another dictionary on the same thread, or names more directories than
// are remembered, gets the texts and the dictionary that a thread of its own gets.
TEST(GccLogPlugin, RememberedDirectoriesGiveTheTextsOfAFreshThread) {
  const GccLogPlugin plugin;
  const auto commands = [](const std::string& root, int from, int count) {
    std::string text;
    for (int k = from; k < from + count; ++k) {
      const std::string dir = root + "/module_" + std::to_string(k);
      text += "g++ -O2 -I" + dir + "/include -c " + dir + "/src/unit.cpp -o " + dir + "/obj/unit.o\n";
    }
    return text;
  };
  const std::string long_root = "/home/ci/" + std::string(5000, 'd');
  // By dictionary: the texts it compresses, in turn with the other's.
  const std::vector<std::vector<std::string>> turns = {
      {commands("/home/ci/builds/app", 0, 3), commands("/home/ci/builds/lib", 0, 2),
       commands("/home/ci/builds/app", 0, 1500), commands("/home/ci/builds/app", 0, 3)},
      {commands("/home/ci/builds/lib", 0, 2), commands("/home/ci/builds/app", 0, 3), commands(long_root, 0, 2),
       commands("/home/ci/builds/lib", 0, 2)},
  };
  std::vector<PluginRun> shared(turns.size());
  std::vector<std::vector<std::string>> on_one_thread(turns.size());
  for (std::size_t turn = 0; turn < turns[0].size(); ++turn) {
    for (std::size_t d = 0; d < turns.size(); ++d) on_one_thread[d].push_back(shared[d].compress(plugin, turns[d][turn]));
  }
  for (std::size_t d = 0; d < turns.size(); ++d) {
    SCOPED_TRACE(d);
    // The texts are written with the paths as they came: the dictionary's paths show the
    // references made (their numbers depend on the threads that handed them out).
    const auto paths_of = [](const DictionaryManager& manager) {
      std::vector<std::string> paths;
      for (const auto& [reference, path] : manager.snapshot().paths) paths.push_back(path);
      std::sort(paths.begin(), paths.end());
      return paths;
    };
    std::vector<std::string> alone;
    std::vector<std::string> made;
    std::thread([&] {
      PluginRun run;
      for (const std::string& text : turns[d]) alone.push_back(run.compress(plugin, text));
      made = paths_of(*run.manager);
    }).join();
    EXPECT_EQ(on_one_thread[d], alone);
    EXPECT_EQ(paths_of(*shared[d].manager), made);
  }
}

// A thread keeps what it learnt of the option runs it met (whether each pays at so many uses,
// and its reference in the dictionary at hand) from one text to the next. Two dictionaries take
// turns on one thread, with runs they share and runs of their own, a run used past what the
// memo counts, a run longer than it keeps and more runs than it holds: each dictionary ends
// with the texts and the macros that a fresh thread makes from its texts alone.
TEST(GccLogPlugin, RememberedRunsGiveTheTextsOfAFreshThread) {
  const GccLogPlugin plugin;
  // `groups` runs from `from` on, each of `words` options named for `tag`, each run shared by
  // `uses` commands.
  const auto commands = [](const std::string& tag, int from, int groups, int uses, int words) {
    std::string text;
    for (int k = from; k < from + groups; ++k) {
      std::string run;
      for (int w = 0; w < words; ++w) run += " -D" + tag + "_" + std::to_string(k) + "_" + std::to_string(w) + "=1";
      for (int u = 0; u < uses; ++u) {
        const std::string unit = tag + std::to_string(k) + "_" + std::to_string(u);
        text += "g++" + run + " -c src/" + unit + ".cpp -o obj/" + unit + ".o\n";
      }
    }
    return text;
  };
  // A run that does not pay for its entry at two uses and does at five: its answer at two uses
  // is no answer at five.
  std::string flip;
  for (int words = 2; words <= 8 && flip.empty(); ++words) {
    for (int size = 1; size <= 6 && flip.empty(); ++size) {
      std::string run = "g++";
      for (int w = 0; w < words; ++w) run += " -" + std::string(static_cast<std::size_t>(size), static_cast<char>('a' + w));
      run += " -c";
      if (run.size() >= 16 && !vantrel::reference_pays(run, 2) && vantrel::reference_pays(run, 5)) flip = run;
    }
  }
  ASSERT_FALSE(flip.empty());
  const auto flipped = [&](int uses) {
    std::string text;
    for (int u = 0; u < uses; ++u) text += flip + " src/f" + std::to_string(u) + ".c -o obj/f" + std::to_string(u) + ".o\n";
    return text;
  };
  // By dictionary: the texts it compresses, in turn with the other's.
  const std::vector<std::vector<std::string>> turns = {
      {commands("a", 0, 3, 2, 3), flipped(2), flipped(5), commands("many", 0, 1100, 2, 2),
       commands("a", 0, 3, 40, 3), commands("long", 0, 1, 2, 400), commands("s", 0, 2, 2, 2)},
      {commands("s", 0, 2, 2, 2), flipped(5), commands("b", 0, 3, 3, 3), commands("a", 1, 2, 2, 3),
       commands("long", 0, 1, 3, 400), commands("s", 0, 2, 5, 2), commands("many", 500, 50, 3, 2)},
  };
  // The text as its reader sees it, and the dictionary's macros (their numbers depend on the
  // threads that handed them out).
  const auto read = [](const PluginRun& run, const std::string& out) { return run.resolved(out); };
  const auto macros_of = [](const DictionaryManager& manager) {
    std::vector<std::string> macros;
    for (const auto& [reference, value] : manager.snapshot().macros) macros.push_back(value);
    std::sort(macros.begin(), macros.end());
    return macros;
  };
  std::vector<PluginRun> shared(turns.size());
  std::vector<std::vector<std::string>> on_one_thread(turns.size());
  bool any_reference = false;
  for (std::size_t turn = 0; turn < turns[0].size(); ++turn) {
    for (std::size_t d = 0; d < turns.size(); ++d) {
      const std::string out = shared[d].compress(plugin, turns[d][turn]);
      any_reference = any_reference || out.find("$M") != std::string::npos;
      on_one_thread[d].push_back(read(shared[d], out));
    }
  }
  EXPECT_TRUE(any_reference);
  for (std::size_t d = 0; d < turns.size(); ++d) {
    SCOPED_TRACE(d);
    std::vector<std::string> alone;
    std::vector<std::string> made;
    std::thread([&] {
      PluginRun run;
      for (const std::string& text : turns[d]) alone.push_back(read(run, run.compress(plugin, text)));
      made = macros_of(*run.manager);
    }).join();
    EXPECT_EQ(on_one_thread[d], alone);
    EXPECT_EQ(macros_of(*shared[d].manager), made);
    // Every command reads back as it was written.
    for (std::size_t t = 0; t < turns[d].size(); ++t) {
      std::size_t from = 0;
      vantrel::for_each_line(turns[d][t], [&](std::string_view line) {
        const std::size_t at = on_one_thread[d][t].find(std::string(line) + "\n", from);
        EXPECT_NE(at, std::string::npos) << line;
        if (at != std::string::npos) from = at + line.size();
      });
    }
  }
}

// Whether the legend form is kept is decided on the optimiser's own numbering, not on the ids
// the run's threads handed out, so the same input gives the same choice in every run.
TEST(GccLogPlugin, LegendChoiceDoesNotHangOnTheRunsIds) {
  PluginRun run;
  for (int i = 0; i < 200; ++i) run.manager->get_or_add_path("/filler/directory/" + std::to_string(i));
  ASSERT_EQ(run.manager->get_or_add_path("/abcdefghij"), "$P201");
  const std::string k = "M $P201/a.c\nM $P201/b.c\n";
  // "M $P1/a.c\nM $P1/b.c\npaths: $P1=/abcdefghij\n" (43 bytes) fits into 46; written with the
  // run's reference it takes 49.
  EXPECT_EQ(gcc::finalize_gcc_compaction(std::string(46, 'x'), k, run.engine),
            "M $P201/a.c\nM $P201/b.c\npaths: $P201=/abcdefghij\n");
  // One byte less and the paths are written out instead.
  EXPECT_EQ(gcc::finalize_gcc_compaction(std::string(42, 'x'), k, run.engine),
            "M /abcdefghij/a.c\nM /abcdefghij/b.c\n");
}

TEST(GccLogPlugin, ObjectFileListings) {
  const std::string disasm =
      "\nt.o:     file format elf64-x86-64\n\n\nDisassembly of section .text:\n\n"
      "0000000000000000 <bump>:\n"
      "   0:\t55                   \tpush   %rbp\n"
      "   4:\t8b 05 00 00 00 00    \tmov    0x0(%rip),%eax        # a <bump+0xa>\n"
      "   7:\t48 8d 05 00 00 00 00 \n"
      "   b:\td8 c1                \tfadd   %st(1),%st\n"
      "(END)$(END)\n";
  const std::string reloc =
      "\nt.o:     file format elf64-x86-64\n\nRELOCATION RECORDS FOR [.text]:\n"
      "OFFSET           TYPE              VALUE\n"
      "0000000000000006 R_X86_64_PC32     .bss-0x0000000000000004\n"
      "000000000000003f R_X86_64_PLT32    printf-0x0000000000000004\n"
      "0000000000000040 R_X86_64_PC32     .text+0x0000000000000016\n"
      "0000000000000048 R_X86_64_64       0000000000000000\n";
  const std::string symbols =
      "SYMBOL TABLE:\n"
      "0000000000000000 l    df *ABS*\t0000000000000000 t.c\n"
      "0000000000000000 l    d  .text\t0000000000000000 .text\n"
      "0000000000000000 l     O .bss\t0000000000000004 counter\n"
      "0000000000000000 l     F .text\t0000000000000016 bump\n"
      "0000000000000000 l    d  .rodata\t0000000000000000 .rodata\n"
      "0000000000000000 g     O .data\t0000000000000004 shared\n"
      "0000000000000016 g     F .text\t0000000000000034 main\n"
      "0000000000000000 g       .text\t0000000000000000 _start\n"
      "0000000000000000         *UND*\t0000000000000000 printf\n";
  const std::string nm =
      "0000000000000000 t bump\n0000000000000000 b counter\n0000000000000016 T main\n"
      "                 U printf\n                 w weak_hook\n0000000000000000 D shared\n"
      "0000000000000000 T with_location\tsrc/a.c:3\n";
  const std::string size =
      "   text\t   data\t    bss\t    dec\t    hex\tfilename\n    166\t      4\t      4\t    174\t     "
      "ae\tt.o\n";
  const std::string sections =
      "\nt.o:     file format elf64-x86-64\n\nSections:\n"
      "Idx Name          Size      VMA               LMA               File off  Algn\n"
      "  0 .text         0000004a  0000000000000000  0000000000000000  00000040  2**0\n"
      "                  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"
      "  1 .data         00000004  0000000000000000  0000000000000000  0000008c  2**2\n";
  const std::string readelf =
      "There are 13 section headers, starting at offset 0x358:\n\nSection Headers:\n"
      "  [Nr] Name              Type            Address          Off    Size   ES Flg Lk Inf Al\n"
      "  [ 0]                   NULL            0000000000000000 000000 000000 00      0   0  0\n"
      "  [ 1] .text             PROGBITS        0000000000000000 000040 00004a 00  AX  0   0  1\n";
  // readelf -S of a 64-bit file without -W: each row on two lines, the size opening the second.
  // Its second lines were once read as objdump rows ("$SECTION 0000000000000018 size=AI") and its
  // names dropped.
  const std::string readelf_two_lines =
      "There are 31 section headers, starting at offset 0x24770:\n\nSection Headers:\n"
      "  [Nr] Name              Type             Address           Offset\n"
      "       Size              EntSize          Flags  Link  Info  Align\n"
      "  [ 0]                   NULL             0000000000000000  00000000\n"
      "       0000000000000000  0000000000000000           0     0     0\n"
      "  [ 1] .interp           PROGBITS         0000000000000318  00000318\n"
      "       000000000000001c  0000000000000000   A       0     0     1\n"
      "  [11] .rela.plt         RELA             0000000000002d48  00002d48\n"
      "       0000000000000978  0000000000000018  AI       6    25     8\n"
      "Key to Flags:\n  W (write), A (alloc), X (execute), M (merge), S (strings), I (info),\n"
      "  D (mbind), l (large), p (processor specific)\n";
  // readelf -s: a symbol table, which the section header pattern names but no section row reads.
  // Every row was once dropped, the whole table summarised to nothing.
  const std::string readelf_symbols =
      "\nSymbol table '.dynsym' contains 127 entries:\n"
      "   Num:    Value          Size Type    Bind   Vis      Ndx Name\n"
      "     0: 0000000000000000     0 NOTYPE  LOCAL  DEFAULT  UND \n"
      "     6: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND raise@GLIBC_2.2.5 (3)\n";
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"readelf sections on two lines", readelf_two_lines,
       "$SECTION .interp size=000000000000001c\n$SECTION .rela.plt size=0000000000000978\n"},
      {"a first line without its second stays as written",
       "Section Headers:\n  [ 1] .interp           PROGBITS         0000000000000318  00000318\n",
       "[ 1] .interp           PROGBITS         0000000000000318  00000318\n"},
      {"a readelf symbol table is no section table", readelf_symbols, std::nullopt},
      {"a line no section table holds keeps the table",
       "Sections:\nIdx Name          Size      VMA               LMA               File off  Algn\n"
       "  0 .text         0000004a  0000000000000000  0000000000000000  00000040  2**0\n"
       "Saved the listing to /tmp/t.lst\n",
       std::nullopt},
      {"disassembly", disasm,
       "$FUNC bump\n$ASM push %rbp\n$ASM mov 0x0(%rip),%eax # a <bump+0xa>\n$ASM %st(1),%st\n"},
      {"a disassembly header alone", "Disassembly of section .text:\nsomething else\n", ""},
      {"relocations", reloc,
       "$RELOC R_X86_64_PC32 .bss\n$RELOC R_X86_64_PLT32 printf\n$RELOC R_X86_64_PC32 .text\n"},
      {"objdump symbols", symbols, "$OBJ O shared\n$OBJ F main\n$OBJ ? _start\n$OBJ local: F=1 O=1 df=1\n"},
      {"nm symbols", nm, "$NM T main\n$NM U printf\n$NM D shared\n$NM local: b=1 t=1 w=1\n"},
      {"size table", size, "$SIZE\n$SIZE t.o text=166 data=4 bss=4 dec=174\n"},
      {"size table without rows", "   text\t   data\t    bss\t    dec\t    hex\tfilename\n", "$SIZE\n"},
      {"objdump sections", sections, "$SECTION .text size=0000004a\n$SECTION .data size=00000004\n"},
      {"readelf sections", readelf, "$SECTION .text size=00004a\n"},
      {"ar creating", "ar rcsv libx.a t.o w.o\na - t.o\na - w.o\n", "$AR_CREATE t.o\n$AR_CREATE w.o\n"},
      {"ar members", "t.o\nsub/w.o\nlib/.o\nREADME\nnotes\n", "$AR archive 3 members (=1, o=2)"},
      {"five objects", "a.o\nb.o\nc.o\nd.o\ne.o\n", "$AR archive 5 members (o=5)"},
      {"three other lines are no member list", "one\ntwo\nthree\na.o\nb.o\nc.o\n", std::nullopt},
      {"a build log", "gcc -c a.c -o a.o\na.c:1:1: error: x\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gcc::compress_binutils_block(c.in), c.out) << c.name;

  EXPECT_EQ(gcc::count_consecutive_nm_symbol_lines(nm), std::make_pair(true, std::size_t{7}));
  EXPECT_EQ(gcc::count_consecutive_objdump_symbol_rows(symbols), std::make_pair(true, std::size_t{3}));

  // A listing is handled alone: the diagnostics beside it are not standardised, no summary,
  // but a line that reports an error follows the records as written (it was once dropped).
  const GccLogPlugin plugin;
  PluginRun run;
  EXPECT_EQ(run.compress(plugin, nm + "a.c:1:1: error: x\n"),
            "$NM T main\n$NM U printf\n$NM D shared\n$NM local: b=1 t=1 w=1\na.c:1:1: error: x\n");
  // A Rust panic's backtrace has no instruction bytes: it is no disassembly, and the panic line
  // stays.
  const std::string panic =
      "thread 'tests::panics' (12341) panicked at src/main.rs:8:62:\n"
      "index out of bounds: the len is 0 but the index is 3\n"
      "stack backtrace:\n"
      "   0: __rustc::rust_begin_unwind\n"
      "             at /rustc/5980/library/std/src/panicking.rs:689:5\n"
      "   1: core::panicking::panic_fmt\n"
      "   2: core::panicking::panic_bounds_check\n"
      "   3: <usize as core::slice::index::SliceIndex<[T]>>::index\n"
      "   6: rs::tests::panics\n";
  EXPECT_FALSE(gcc::compress_binutils_block(panic));
  EXPECT_NE(run.compress(plugin, panic).find("thread 'tests::panics' (12341) panicked at src/main.rs:8:62:\n"),
            std::string::npos);
}

// Numbered lines are no disassembly: a numbered list under an error line, or a Rust backtrace
// (real `cargo test` output), is not claimed as an object listing, and if such lines sit in a
// build log the plugin does take, none of its other lines is dropped for them.
TEST(GccLogPlugin, NumberedLinesAreNoListing) {
  const std::string steps =
      "ERROR deploy of shop-api 2.4.1 failed at step 3: migration timed out after 300s\n"
      "Steps:\n"
      "   1: connect to primary\n"
      "   2: drain connections\n"
      "   3: apply migration 0042_add_index\n"
      "   4: restart workers\n";
  const std::string backtrace =
      "thread 'tests::sums_entries' (28911) panicked at src/lib.rs:10:9:\n"
      "assertion `left == right` failed\n"
      "  left: 10\n"
      " right: 9\n"
      "stack backtrace:\n"
      "   0: __rustc::rust_begin_unwind\n"
      "             at /rustc/59807616e1fa2540724bfbac14d7976d7e4a3860/library/std/src/panicking.rs:689:5\n"
      "   1: core::panicking::panic_fmt\n"
      "             at /rustc/59807616e1fa2540724bfbac14d7976d7e4a3860/library/core/src/panicking.rs:80:14\n"
      "   2: core::panicking::assert_failed_inner\n"
      "   3: core::panicking::assert_failed\n"
      "   4: ledger::tests::sums_entries\n"
      "             at ./src/lib.rs:10:9\n";
  const GccLogPlugin plugin;
  for (const std::string* text : {&steps, &backtrace}) {
    EXPECT_FALSE(plugin.detect(slice_of(*text)).claims) << *text;
    EXPECT_FALSE(gcc::scan_listing(*text).has_disasm_block()) << *text;
  }
  // Taken with a compile command in front, every line is still there.
  const std::string build = "gcc -c deploy.c -o deploy.o\n" + steps;
  PluginRun run;
  const std::string out = run.resolved(run.compress(plugin, build));
  for (std::string_view line : vantrel::split_lines(steps)) {
    EXPECT_NE(out.find(vantrel::unicode::trim(line)), std::string::npos) << line << "\n---\n" << out;
  }
}

TEST(GccLogPlugin, RelocationRowsAreReadWhereAWordOpensWithTheirType) {
  // Lines whose first bytes rule every listing row out are passed by, unless a word of theirs
  // may open with a relocation type: "R_" inside a word (a compile command's -DRENDER_DEBUG)
  // opens none, after a blank, a tab or Unicode white space it may. Each line alone, with the
  // rows the scan counts.
  struct Case {
    std::string line;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"x 0000000000000006 R_X86_64_PC32 .bss-0x4", 1},
      {"x 0000000000000006\tR_X86_64_PC32 .bss-0x4", 1},
      {"x 0000000000000006\xe3\x80\x80R_X86_64_PC32 .bss-0x4", 1},  // ideographic space
      {"x 0000000000000006\xc2\xa0R_X86_64_PC32 .bss-0x4", 1},      // no-break space
      {"x 0000000000000006_R_X86_64_PC32 .bss-0x4", 0},
      {"R_X86_64_PC32 0000000000000006 .bss-0x4", 0},
      {"g++ -DRENDER_DEBUG=1 -DPARSER_DEBUG -c src/a.cpp -o obj/a.o", 0},
      {"g++ -DRENDER_DEBUG=1 -c src/a.cpp 0000000000000006 R_X86_64_PC32 .bss-0x4", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(gcc::scan_listing(c.line).reloc_rows, c.rows);
    EXPECT_EQ(gcc::parse_objdump_reloc_row(c.line).has_value(), c.rows == 1);
  }
}

TEST(GccLogPlugin, HoldsNoListingOnlyWhereTheScanFindsNone) {
  // Slices drawn from a build's lines and every listing's, with their near misses: where the
  // opening bytes say no listing, the full count must give no listing form either. Both answers
  // must come up, or the comparison proves nothing.
  const std::vector<std::string> pool = {
      "g++ -std=c++17 -O2 -DRENDER_DEBUG=1 -c src/a.cpp -o build/a.o",
      "gcc -c deploy.c -o deploy.o",
      "cc -o app main.o util.o -lm",
      "src/a.cpp:12:5: warning: unused variable 'x' [-Wunused-variable]",
      "   12 |   int x = 0;",
      " 1374 |     return reader_parser + offset;",
      "      |       ^",
      "In file included from src/a.cpp:3:",
      "make[1]: Entering directory '/home/ci/builds/app'",
      "ar rcs build/libapp.a build/a.o build/b.o",
      "ar: creating build/libapp.a",
      "a - build/a.o",
      "  a - build/b.o",
      "ranlib build/libapp.a",
      "a.o",
      "  util.o",
      "src/lib/b.cpp",
      "libfoo.a ",
      "add_executable(app main.cpp)",
      "",
      "   ",
      "Disassembly of section .text:",
      "0000000000401126 <main>:",
      "  401126:\t55                   \tpush   %rbp",
      "  40112a:\t48 83 ec 10          \tsub    $0x10,%rsp",
      "RELOCATION RECORDS FOR [.text]:",
      "0000000000000006 R_X86_64_PC32     .bss-0x4",
      "0000000000000000 g     F .text\t0000000000000015 main",
      "0000000000000000 l    df *ABS*\t0000000000000000 a.c",
      "0000000000001139 T main",
      "                 U puts",
      "   text\t   data\t    bss\t    dec\t    hex\tfilename",
      "   1234\t    560\t      8\t   1802\t    70a\tapp",
      "Sections:",
      "Idx Name          Size      VMA               LMA               File off  Algn",
      "  0 .text         00000015  0000000000000000  0000000000000000  00000040  2**4",
      "Section Headers:",
      "  [Nr] Name              Type             Address           Offset",
      "The following sections are present:",
      "Symbol table '.symtab' contains 9 entries:",
      "deadbeef g x",
      "cafe l y z w v",
      "  0000beef l     O .bss\t00000004 counter",
      "  1139 w    F .text\t0015 weak_fn",
      "12345678 T sym",
      "\xe3\x80\x80" "a.o",
      "note\tb.o",
      "b\xc2\xa0" "c d",
  };
  std::mt19937 rng(20240611);
  std::size_t proven = 0;
  std::size_t listings = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t n = 1 + rng() % 7;
    for (std::size_t i = 0; i < n; ++i) {
      text += pool[rng() % pool.size()];
      text += '\n';
    }
    std::vector<std::string_view> lines;
    vantrel::for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
    const bool listing = gcc::compress_binutils_block(text, gcc::scan_listing(lines)).has_value();
    listings += listing ? 1 : 0;
    if (!gcc::holds_no_listing(lines)) continue;
    ++proven;
    EXPECT_FALSE(listing) << text;
  }
  EXPECT_GT(proven, 1000u);
  EXPECT_GT(listings, 1000u);
}

TEST(GccLogPlugin, ListingRowParsers) {
  EXPECT_EQ(gcc::parse_objdump_disasm_instruction("  401126:\t55                   \tpush   %rbp"),
            "push %rbp");
  EXPECT_EQ(gcc::parse_objdump_disasm_instruction("  40112a:\t48 83 ec 10"), std::nullopt);
  EXPECT_EQ(gcc::parse_objdump_disasm_instruction("401126:\t55\tpush %rbp"), std::nullopt);  // not indented
  EXPECT_EQ(gcc::parse_objdump_disasm_instruction("  1:\t90\tnop"), "nop");
  for (const char* w : {"55", "48e5", "00ff00", "deadbeef", "fadd"})
    EXPECT_TRUE(gcc::is_machine_byte_token(w)) << w;
  for (const char* w : {"5", "555", "0x55", "push", "deadbeef00"})
    EXPECT_FALSE(gcc::is_machine_byte_token(w)) << w;
  auto row = gcc::parse_objdump_reloc_row("0000000000000020 R_X86_64_PLT32 foo+0x10");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->type, "R_X86_64_PLT32");
  EXPECT_EQ(row->target, "foo");
  EXPECT_FALSE(gcc::parse_objdump_reloc_row("20 R_X86_64_PLT32 foo").has_value());  // offset too short
  EXPECT_FALSE(gcc::parse_objdump_reloc_row("0000000000000020 R_X86_64_64 0000000000000000").has_value());
  EXPECT_TRUE(gcc::is_nm_type_token("?"));
  EXPECT_FALSE(gcc::is_nm_type_token("T1"));
}

// An archive member's line is told by its end before it is trimmed: the blanks around the name,
// ASCII or not, must not change the answer.
TEST(GccLogPlugin, ArchiveMemberLines) {
  struct Case {
    std::string_view line;
    bool member;
  };
  const Case cases[] = {
      {"alpha.o", true},          {"  beta.obj \t\r", true},    {"lib/x-y.cpp", true},
      {"\xE3\x80\x80gamma.a\xE3\x80\x80", true},         {"z.lib\xC2\xA0", true},
      {"$v@2.s", true},           {"a.cc", true},             {".o", false},
      {"a.b", false},             {"limits", false},          {"    render: simplify registry limits", false},
      {"alpha.o.", false},        {"alpha.o x", false},       {"-alpha.o", false},
      {"\xC3\xA9.o", false},      {"a.c\xC3\xA9", false},     {"", false},
      {" \t ", false},            {"commit ee0f54b39f6e45b12a5712c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gcc::is_archive_member_line(c.line), c.member) << c.line;
    EXPECT_TRUE(!c.member || gcc::may_be_archive_member_line(c.line)) << c.line;
  }
  EXPECT_FALSE(gcc::may_be_archive_member_line(" src/ui/arena.cpp | 174 +++++---"));
}

// The opening-byte test before the symbol-row parsers may only turn down lines they turn down.
TEST(GccLogPlugin, SymbolRowOpeningTest) {
  struct Case {
    std::string_view line;
    bool row;
  };
  const Case cases[] = {
      {"0000000000001139 T main", true},
      {"                 U puts", true},
      {"0000000000000000 l    df *ABS*\t0000000000000000 a.c", true},
      {"  0000000000001139 g     F .text\t000000000000001e main", true},
      {"\t00000000 g     F .text\t0000001e main", true},
      {"\xE3\x80\x80" "0000000000001139 g     F .text\t000000000000001e main", true},
      {"DEADBEEF g     F .text\t0000001e main", true},
      {"00001139 T main", true},
      {"    feed 0000000000001139 g F .text 000000000000001e main", false},
      {"abc g     F .text\t0000001e main", false},
      {"    render: simplify registry limits", false},
      {"    add cache limits", false},
      {"commit ee0f54b39f6e45b12a5712c63480c7a26c42518e", false},
      {"", false},
      {"                ", false},
      {"Author: Ana <ana@example.org>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gcc::is_symbol_row(c.line), c.row) << c.line;
    EXPECT_TRUE(!c.row || gcc::may_be_symbol_row(c.line)) << c.line;
  }
  EXPECT_FALSE(gcc::may_be_symbol_row("    render: simplify registry limits"));
  EXPECT_FALSE(gcc::may_be_symbol_row("    decoder encoder dispatch"));
  EXPECT_FALSE(gcc::may_be_symbol_row("    add cache limits"));
  EXPECT_FALSE(gcc::may_be_symbol_row("abc"));
}

// Real g++/gcc/make and cmake/ninja output (tests/data/gcc_log, made with the tools installed
// here): every error line of the input must stay recognisable in the summary.
TEST(GccLogPlugin, RealBuildLogsKeepEveryError) {
  const GccLogPlugin plugin;
  struct Fixture {
    const char* file;
    std::vector<std::string> must_keep;
    const char* summary;
  };
  const Fixture fixtures[] = {
      {"make_build.log",
       {"$GCC src/broken.cpp:4:18 error ‘const struct Point’ has no member named ‘z’",
        "$GCC src/broken.cpp:6:21 error ‘undeclared_thing’ was not declared in this scope",
        "$LD main.cpp .text+0x22 undef missing_function(int)", "collect2: error: ld returned 1 exit status",
        "make[1]: *** [Makefile:5: app] Error 1", "make[1]: *** [Makefile:7: broken.o] Error 1",
        "make: *** [Makefile:2: all] Error 2", "make[1] $MAKE 1 Entering /work/demo",
        "make[1] $MAKE 1 Leaving /work/demo",
        "$GCC src/warn.c:5:12 warning format ‘%s’ expects argument of type ‘char *’, but argument 2 has type "
        "‘int’ "
        "[-Wformat=]",
        "[DIAG] 6 context lines omitted"},
       // Three failures: one undefined reference (collect2 and make[1] report it) and two
       // errors in broken.cpp (make[1] reports them); the top make's "Error 2" reports the lot.
       "[SUMMARY] 3 errors, 7 warnings"},
      {"cmake_ninja_build.log",
       {"$CMAKE CXX=GNU 12.2.0", "$CMAKE check:skip compiler", "$CMAKE build_dir /work/ninja-demo/b",
        "$NINJA 1/3 CXX CMakeFiles/tool.dir/src/lib.cpp.o",
        "FAILED: [code=1] CMakeFiles/tool.dir/src/tool.cpp.o ",
        "$GCC /work/ninja-demo/src/tool.cpp:6:16 error too few arguments to function 'int scale(int, int)'",
        "$GCC /work/ninja-demo/src/tool.cpp:2:5 note declared here",
        "$GCC /work/ninja-demo/src/tool.cpp:7:8 error could not convert '42' from 'int' to 'std::string' "
        "{aka "
        "'std::__cxx11::basic_string<char>'}",
        "ninja: build stopped: cannot make progress due to previous errors."},
       "[SUMMARY] 2 errors, 1 notes"},
      // gcc 12 on ten files that stop with "#error warning: ...": ten errors, no warning.
      {"feature_errors.log",
       {"$GCC src/net/mod0.c:2:2 error #error warning: feature 0 is required, rebuild with -DHAVE_FEATURE_0",
        "$GCC src/net/mod9.c:2:2 error #error warning: feature 9 is required, rebuild with -DHAVE_FEATURE_9"},
       "[SUMMARY] 10 errors"},
  };
  for (const Fixture& f : fixtures) {
    const std::string in = read_fixture(f.file);
    ASSERT_FALSE(in.empty()) << f.file;
    EXPECT_TRUE(plugin.detect(slice_of(in)).claims) << f.file;
    PluginRun run;
    const std::string out = run.compress(plugin, in);
    EXPECT_LT(out.size(), in.size()) << f.file;
    const std::string read = run.resolved(out);
    const std::vector<std::string_view> lines = vantrel::split_lines(read);
    for (const std::string& keep : f.must_keep) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), keep), lines.end()) << f.file << ": " << keep << "\n"
                                                                          << read;
    }
    EXPECT_EQ(without_final_break(std::string(lines.back())), f.summary) << f.file;
    // The summary line ends the way the log did, whether or not a path legend was written.
    EXPECT_EQ(read.ends_with('\n'), in.ends_with('\n')) << f.file;
    // Every input line that reports an error is still there, as a record or as written (a
    // source excerpt quoting "#error" reports nothing of its own).
    std::size_t errors_in = 0;
    std::size_t errors_out = 0;
    for (std::string_view l : vantrel::split_lines(in))
      errors_in += l.find("error") != std::string_view::npos && !gcc::is_gcc_diagnostic_context_line(l);
    for (std::string_view l : lines) {
      errors_out += !l.starts_with("[SUMMARY]") && l.find("error") != std::string_view::npos;
    }
    EXPECT_EQ(errors_out, errors_in) << f.file;
  }
}

// Detection reads a listing line by line; prose lines take a short road. Scores of listing lines
// alone, in runs, and among prose and white space of several kinds stay as they were.
TEST(GccLogPlugin, ListingScoresAmongProse) {
  const std::vector<std::string> listing = {
      "0000000000401000 <_start>:",
      "  401000:\t31 ed                \txor    %ebp,%ebp",
      "Disassembly of section .text:",
      "RELOCATION RECORDS FOR [.text]:",
      "0000000000000005 R_X86_64_PLT32    puts-0x0000000000000004",
      "0000000000000000 g     F .text\t0000000000000016 main",
      "0000000000001139 T main",
      "                 U puts",
      "a - foo.o",
      "ar rcs libfoo.a foo.o bar.o",
      "foo.o",
      "   text\t   data\t    bss\t    dec\t    hex\tfilename",
      "Sections:",
      "Idx Name          Size      VMA               LMA               File off  Algn",
      "Section Headers:",
      "  [Nr] Name              Type             Address           Offset",
      "The following sections are present",
      "\xc2\xa0 401000:\t31 ed \tret",
      "\xe3\x80\x80"
      "0000000000001139 T main",
  };
  const std::vector<std::string> prose = {
      "    add the decoder: fix buffer",
      "    deadbeef: cafe babe",
      "    abcd1234 g x y z w",
      "Date:   Sat Jun 1 07:56:45 2024",
      "  dead <beef>:",
      "               >: x",
      "\tfeed:\tface",
      "                 later prose",
      "bar.c",
  };
  std::vector<std::string> texts;
  for (const std::string& l : listing) {
    texts.push_back(l);
    texts.push_back(l + "\n" + l + "\n" + l + "\n");
    for (const std::string& p : prose) texts.push_back(p + "\n" + l + "\n" + p + "\n" + l + "\n" + l + "\n");
  }
  for (const std::string& p : prose) texts.push_back(p + "\n" + p + "\n" + p + "\n");
  const GccLogPlugin plugin;
  std::string got;
  for (const std::string& t : texts) {
    const auto [matched, confidence, note] = plugin.detect(slice_of(t));
    got += matched ? '1' : '0';
    got += std::to_string(static_cast<int>(confidence * 100.0f + 0.5f));
    got += ' ';
  }
  // Per listing line: alone, three times, then among each prose line; last the prose alone.
  // Each entry: matched (0/1) and the confidence in hundredths.
  const std::string want =
      "00 190 190 190 190 190 190 190 190 190 190 "
      "00 190 190 190 190 190 190 190 190 190 190 "
      "190 190 190 190 190 190 190 190 190 190 190 "
      "00 00 00 00 00 00 190 00 00 00 00 "
      "00 00 00 00 00 00 190 00 00 00 00 "
      "00 1100 175 175 175 175 1100 175 175 175 175 "
      "00 1100 135 135 135 135 1100 135 135 135 135 "
      "00 1100 135 135 135 135 1100 135 135 135 135 "
      "00 00 00 00 00 00 190 00 00 00 00 "
      "00 00 00 00 00 00 190 00 00 00 00 "
      "00 170 170 170 170 170 1100 170 170 170 170 "
      "190 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 "
      "190 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 "
      "190 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 "
      "190 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 "
      "00 00 00 00 00 00 190 00 00 00 00 "
      "190 1100 1100 1100 1100 1100 1100 1100 1100 1100 1100 "
      "00 190 190 190 190 190 190 190 190 190 190 "
      "00 00 00 00 00 00 190 00 00 00 00 "
      "00 00 00 00 190 00 00 00 170 ";
  EXPECT_EQ(got, want);
}

TEST(GccDiagnosticLine, ReadByHandAsThePatternReadsIt) {
  // Each line against the pattern itself: the same match or none, the same parts at the same
  // places. Drive letters that are a file of one letter after all, white space and brackets
  // before the file, level words that are not quite one, and text outside ASCII.
  const std::string_view lines[] = {
      "src/io.cpp:88:5: error: 'fsync' was not declared in this scope",
      "C:\\work\\a.c:3:1: warning: unused variable 'x' [-Wunused-variable]",
      "C:12:3: error: a file named C",
      "C::1:2: error: no file after the drive",
      "[ 50%] src/a.c:1:2: note: in expansion of macro",
      "[3/10] ]  b.cc:7:9:\tfatal error: x.h: No such file or directory",
      "]   :1:2: error: the file is the last blank",
      "a[1].c:1:2: error: a bracket inside the file",
      "x] y] z.c:4:5: warning: the second bracket leads",
      "file.c:1:2:error: no blank before the level",
      "file.c:1:2: errors: not a level word",
      "file.c:1:2: note:no blank after the colon",
      "file.c:1:2: fatal: not a level word either",
      "file.c:x:2: error: no line number",
      "file.c:1: error: no column",
      "no diagnostic here at all",
      "",
      "\xc3\xbc"
      "ber.c:1:2: error: a file outside ASCII",
      "\xe2\x86\x92 src/x.c:1:2: warning: a mark outside ASCII before the file",
  };
  const vantrel::Regex& pattern = vantrel::plugins::gcc_log::DIAGNOSTIC_RE();
  for (std::string_view line : lines) {
    SCOPED_TRACE(line);
    const auto caps = pattern.captures(line);
    const auto d = vantrel::plugins::gcc_log::match_diagnostic(line, pattern);
    ASSERT_EQ(caps.has_value(), d.has_value());
    if (!caps) continue;
    auto same = [&](std::string_view group, std::string_view part) {
      const std::string_view want = caps->name(group).value_or(std::string_view{});
      EXPECT_EQ(part, want) << group;
      EXPECT_EQ(part.data(), want.data()) << group;
    };
    same("file", d->file);
    same("line", d->line);
    same("col", d->col);
    same("lvl", d->level);
    same("msg", d->message);
  }
}

// The hand reading is taken only for a line of ASCII without a line end, which is tested sixteen
// bytes at a time and then the last sixteen again; the file runs to its first ":", "[" or "]",
// looked for sixteen bytes at a time too. Each of them, a line end and a byte beyond ASCII at
// every place of lines and files whose length falls on either side of a block's edge, each line
// against the pattern.
TEST(GccDiagnosticLine, AnyByteThatEndsTheFileOrThePlainReadingAtEveryPlace) {
  const vantrel::Regex& pattern = vantrel::plugins::gcc_log::DIAGNOSTIC_RE();
  const std::string_view marks[] = {"\n", "\xc3\xbc", ":", "[", "]"};
  for (std::size_t length = 0; length < 40; ++length) {
    const std::string base = std::string(length, 'd') + "/a.c:1:2: error: " + std::string(length % 19, 'x');
    for (std::string_view mark : marks) {
      for (std::size_t at = 0; at <= base.size(); ++at) {
        std::string line = base;
        line.insert(at, mark);
        SCOPED_TRACE(line);
        const auto caps = pattern.captures(line);
        const auto d = vantrel::plugins::gcc_log::match_diagnostic(line, pattern);
        ASSERT_EQ(caps.has_value(), d.has_value());
        if (!caps) continue;
        const std::string_view file = caps->name("file").value_or(std::string_view{});
        EXPECT_EQ(d->file, file);
        EXPECT_EQ(d->file.data(), file.data());
        EXPECT_EQ(d->message, caps->name("msg").value_or(std::string_view{}));
      }
    }
  }
}

// The byte test reads a compiler's name thirty-two positions at a time where the processor
// allows, then sixteen, and the last positions as the block that ends the text: a command line
// is let through wherever its name ends, at a block's edge, in the last bytes or in a text too
// short for a block; where a name's ending has no blank after it, or prose ends in "cc" at the
// text's end, nothing is.
TEST(GccLogPlugin, ByteTestFindsACompilerNameAtEveryOffset) {
  const GccLogPlugin plugin;
  struct Form {
    std::string line;
    bool asked;
  };
  const std::vector<Form> forms = {
      {"cc -c a.c", true},     {"gcc -O2 -c a.c", true}, {"g++ -c a.cpp", true}, {"c++ -c a.cpp", true},
      {"clang -c a.c", true},  {"gcc-12 -c a.c", true},  {"gcc\t-c a.c", true}, {"access", false},
      {"g++", false},          {"accc", false},          {"cc", false},         {"the success rate", false},
  };
  for (const Form& form : forms) {
    for (std::size_t pad = 0; pad < 80; ++pad) {
      // The line after padding (a line of its own) and, for a line that is no command, at the
      // text's very end.
      const std::string text = std::string(pad, 'x') + "\n" + form.line;
      EXPECT_EQ(plugin.may_claim_without_words(text), form.asked) << text;
      EXPECT_EQ(plugin.may_claim_without_words(text + "\n" + std::string(pad, 'y')), form.asked) << text;
    }
  }
}

// The walk over lines by blocks of line feeds gives the lines for_each_line gives, in order,
// and stops where it does: random texts of line feeds, "\r"s, blanks and letters, of every length
// around the blocks' edges, with a stop after each line in turn.
TEST(GccLogPlugin, LinesByBlocksAreTheLinesOfTheWalk) {
  std::mt19937 random(20240611);
  const std::string bytes = "\n\n\r a\xc3";
  for (int round = 0; round < 3000; ++round) {
    const std::size_t size = static_cast<std::size_t>(random() % 140);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text.push_back(bytes[random() % bytes.size()]);
    std::vector<std::string_view> expected;
    vantrel::for_each_line(text, [&](std::string_view line) { expected.push_back(line); });
    for (std::size_t stop = 0; stop <= expected.size(); ++stop) {
      std::vector<std::string_view> seen;
      const bool stopped = gcc::for_each_line_by_blocks(text, [&](std::string_view line) {
        seen.push_back(line);
        return seen.size() == stop;
      });
      ASSERT_EQ(stopped, stop > 0 && stop <= expected.size()) << text;
      ASSERT_EQ(seen.size(), stop == 0 ? expected.size() : stop) << text;
      for (std::size_t k = 0; k < seen.size(); ++k) {
        // The same line: the same bytes of the text, not only the same characters.
        ASSERT_EQ(seen[k].data(), expected[k].data()) << text;
        ASSERT_EQ(seen[k].size(), expected[k].size()) << text;
      }
    }
  }
}

// The word search the plugin's line tests use answers as std::string_view::find does: the first
// place at or after the start, across the sixteen-byte blocks and the bytes after the last one.
TEST(GccLogPlugin, WordSearchAgreesWithFind) {
  const std::string command =
      "g++ -std=c++17 -O0 -g3 -Wall -Wextra -I/home/ci/include -isystem /usr/include/openssl -MMD -c a.cpp -o a.o";
  struct Case {
    std::string text;
    std::string word;
  };
  const std::vector<Case> cases = {
      {command, " - "},                     // first and last bytes stand together often, the word never
      {command, "-o a.o"},                  // at the very end
      {command, "g++"},                     // at the very start
      {command, "-I"},                      // two bytes
      {command, "c"},                       // one byte
      {command, "a.cpp -o a.o!"},           // one byte longer than what is there
      {command, ""},                        // the empty word stands at the start
      {"", "x"},
      {"", ""},
      {"ab", "abc"},                        // longer than the text
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "aab"},  // overlapping starts, found after a block
      {"xxxxxxxxxxxxxxx-->", "-->"},        // the last block ends exactly at the text's end
      {"xxxxxxxxxxxxxxxx-->", "-->"},
      {"xxxxxxxxxxxxxxxxx-->", "-->"},
      {"error:error:error:error:error:error:", "error:"},
      {"a: warning: b: error: c", "error:"},
      {std::string(40, 'e') + "rror:", "error:"},
      {"\xc3\xa9 note: \xc3\xa9", "note:"},  // bytes beyond ASCII around it
      {"Test #1 Test #2", "Test #"},
  };
  for (const Case& c : cases) {
    for (std::size_t from = 0; from <= c.text.size() + 1; ++from) {
      EXPECT_EQ(gcc::find_text(c.text, c.word, from), std::string_view(c.text).find(c.word, from))
          << "text '" << c.text << "' word '" << c.word << "' from " << from;
    }
    EXPECT_EQ(gcc::holds_word(c.text, c.word), std::string_view(c.text).find(c.word) != std::string_view::npos);
  }
  // Texts of every length around the blocks, the word at every place with a near miss (its
  // first and last bytes, another between) before it: the starts left after the whole blocks are
  // read as the block that ends with the last start, some of them read already.
  for (const std::string word : {"ab", "error:", "undefined reference"}) {
    std::string near = word;
    if (near.size() > 2) near[near.size() / 2] = '#';
    for (std::size_t size = word.size(); size <= 72; ++size) {
      for (std::size_t at = 0; at + word.size() <= size; ++at) {
        std::string text(size, 'x');
        if (at >= near.size() + 1) text.replace(at - near.size() - 1, near.size(), near);
        text.replace(at, word.size(), word);
        for (std::size_t from : {std::size_t{0}, at / 2, at, at + 1, size - word.size() / 2}) {
          EXPECT_EQ(gcc::find_text(text, word, from), std::string_view(text).find(word, from))
              << "text '" << text << "' word '" << word << "' from " << from;
        }
      }
    }
  }
  // Every word of a compile command and every stretch around its blanks, at every start.
  for (std::size_t at = 0; at < command.size(); ++at) {
    for (std::size_t len : {1, 2, 3, 5, 8, 17}) {
      const std::string word = command.substr(at, len);
      EXPECT_EQ(gcc::find_text(command, word), std::string_view(command).find(word)) << word;
      EXPECT_EQ(gcc::find_text(command, word, at + 1), std::string_view(command).find(word, at + 1)) << word;
    }
  }
}

// The level words found from a line's colons are those find finds: the first occurrence of each,
// in lines with many colons, the word split around a colon, at the line's very start and end.
// A line's kind is read from its bytes sixteen or thirty-two places at a time: each word that
// decides a kind is found at every offset of lines of every length, at a block's edge or across it.
TEST(GccLogPlugin, LineKindFindsItsWordsAtEveryOffset) {
  struct Case {
    const char* word;
    gcc::LineKind kind;
    bool at_end;  // the word must close the line
  };
  const Case cases[] = {
      {"a.c:1:2: warning: w", gcc::LineKind::Warning, false},
      {"a.c:1:2: note: n", gcc::LineKind::Note, false},
      {"a.c:1:2: error: e", gcc::LineKind::Error, false},
      {"undefined reference to `f'", gcc::LineKind::UndefinedReference, false},
      {"collect2: error: ld returned 1 exit status", gcc::LineKind::StepFailure, false},
      {"ld returned 1 exit status", gcc::LineKind::StepFailure, false},
      {"linker command failed with exit code 1", gcc::LineKind::StepFailure, false},
      {"Error 3 here", gcc::LineKind::Error, false},
      {"make: *** [all] Error 1", gcc::LineKind::StepFailure, true},
      {"make: *** [all] Error 2", gcc::LineKind::MakeStatusTwo, true},
      {"-Wall -Werror -c src/error_page.cpp", gcc::LineKind::None, false},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before <= 80; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{15}, std::size_t{33}}) {
        if (c.at_end && after > 0) continue;
        std::string line(before, 'x');
        line.push_back(' ');
        line.append(c.word);
        if (after > 0) {
          line.push_back(' ');
          line.append(after - 1, 'y');
        }
        EXPECT_EQ(gcc::line_kind(line), c.kind) << line;
      }
    }
  }
}

// The document summary passes over the lines before the next byte a line of some kind needs:
// in random logs of the words that decide kinds, their pieces and long command lines, the mark
// is the first such byte from every place, and every line of a kind holds one.
TEST(GccLogPlugin, KindMarksLeadToEveryLineOfAKind) {
  const std::string_view pieces[] = {
      "a.c:1:2: warning: w", "error: e", "note: n", "make: *** [all] Error 2", " Error 1", "*** ",
      "undefined reference to `f'", "ld returned 1 exit status", "linker command failed with exit code 1",
      "d", " ", "r", "w", "E", "e", "g", "x", ":", "*", "**", "\n", "\r\n", "\n", "   12 | #error x",
      "g++ -std=c++17 -O2 -Wall -Iinclude/render -DMODE=undefined -c src/a.cpp -o build/a.o"};
  const auto first_mark = [](std::string_view t, std::size_t from) {
    for (std::size_t i = from; i < t.size(); ++i) {
      const std::string_view pair = t.substr(i, 2);
      if (pair == "**" || pair == "r:" || pair == "g:" || pair == "e:" || pair == "Er") return i;
      if (t.substr(i, 3) == "d r" || t.substr(i, 3) == "d w") return i;
    }
    return t.size();
  };
  std::mt19937 random(20261215);
  std::size_t kinds = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    const std::size_t count = random() % 40;
    for (std::size_t i = 0; i < count; ++i) text.append(pieces[random() % std::size(pieces)]);
    for (std::size_t from = 0; from <= text.size(); ++from) {
      ASSERT_EQ(gcc::next_kind_mark(text, from), first_mark(text, from)) << from << " in " << text;
    }
    const std::string_view t = text;
    for (std::size_t start = 0; start < t.size();) {
      const std::size_t lf = t.find('\n', start);
      const std::size_t end = lf == std::string_view::npos ? t.size() : lf;
      std::string_view line = t.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (gcc::line_kind(line) != gcc::LineKind::None) {
        ++kinds;
        EXPECT_LT(gcc::next_kind_mark(t, start), end) << line;
      }
      start = end + 1;
    }
  }
  EXPECT_GT(kinds, 1000u);  // the logs hold lines of every kind
}

// The summary passes over lines between a command and the next line that may have a kind: in
// random logs of commands, findings and plain lines it counts what a walk over every line counts.
TEST(GccLogPlugin, DocumentSummaryAgreesWithALineByLineCount) {
  const GccLogPlugin plugin;
  const std::string_view command = "g++ -std=c++17 -O2 -Wall -Iinclude/render -DMODE=undefined -c src/a.cpp -o build/a.o";
  const std::string_view lines[] = {
      command, command, "a.c:1:2: warning: w [-Wx]", "a.c:1:2: error: e", "a.c:9:1: note: n",
      "make[1]: *** [Makefile:4: a.o] Error 1", "make: *** [all] Error 2", "main.c:(.text+0x1b): undefined reference to `f'",
      "collect2: error: ld returned 1 exit status", "make[1]: Entering directory '/w'", "   12 | #error x", "plain text",
      "", "x: Error 3"};
  std::mt19937 random(1215);
  for (int round = 0; round < 300; ++round) {
    std::string log;
    gcc::FailureCount failures;
    std::uint64_t warnings = 0;
    std::uint64_t notes = 0;
    const std::size_t count = random() % 30;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view line = lines[random() % std::size(lines)];
      log.append(line);
      log.append(random() % 4 == 0 ? "\r\n" : "\n");
      if (line == command) failures.note_command();
      const gcc::LineKind kind = gcc::line_kind(line);
      if (kind == gcc::LineKind::Warning) ++warnings;
      if (kind == gcc::LineKind::Note) ++notes;
      failures.add(kind);
    }
    if (random() % 2 == 0 && !log.empty()) log.pop_back();
    EXPECT_EQ(plugin.document_summary(log),
              gcc::build_summary(failures.errors() + failures.undefined_references(), warnings, notes))
        << log;
  }
}

// line_kind turns a line away on the bytes it lacks before any test reads it: in random lines
// of excerpts, commands, the words that decide kinds and their pieces, of every length around
// the block sizes, it answers what every test asked in full answers.
TEST(GccLogPlugin, LineKindAgreesWithEveryTestAskedInFull) {
  const auto reference = [&](std::string_view line) {
    if (gcc::is_gcc_diagnostic_context_line(line)) return gcc::LineKind::None;
    if (gcc::holds_word(line, "undefined reference")) return gcc::LineKind::UndefinedReference;
    if (const auto status = gcc::make_failure_status(line))
      return *status == "2" ? gcc::LineKind::MakeStatusTwo : gcc::LineKind::StepFailure;
    if (gcc::is_link_failure_line(line)) return gcc::LineKind::StepFailure;
    const gcc::LevelWord level = gcc::first_level_word(line);
    if (level == gcc::LevelWord::Error || (level != gcc::LevelWord::Warning && gcc::holds_word(line, " Error ")))
      return gcc::LineKind::Error;
    if (level == gcc::LevelWord::Warning) return gcc::LineKind::Warning;
    if (level == gcc::LevelWord::Note) return gcc::LineKind::Note;
    return gcc::LineKind::None;
  };
  const std::string_view pieces[] = {
      "   12 | ", "|", " | ", "  ", "7", "*", "**", "*** ", ":", "r:", "e:", "g:", "error:", "warning:", "note:",
      " error: ", "make: *** [all] Error ", "1", "2", " (ignored)", " Error ", "Er", "d r", "d w",
      "undefined reference", "ld returned ", " exit status", "linker command failed with exit code", "x",
      "g++ -std=c++17 -O2 -Wall -Iinclude/render -DMODE=undefined -c src/a.cpp -o build/a.o", "\xc2\xa0"};
  std::mt19937 random(20261216);
  std::size_t kinds = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    const std::size_t count = random() % 12;
    for (std::size_t i = 0; i < count; ++i) line.append(pieces[random() % std::size(pieces)]);
    if (random() % 2 == 0) line.resize(random() % (line.size() + 1));
    const gcc::LineKind kind = reference(line);
    kinds += kind != gcc::LineKind::None;
    ASSERT_EQ(gcc::line_kind(line), kind) << line;
  }
  EXPECT_GT(kinds, 2000u);  // the lines hold every kind, not only None
}

TEST(GccLogPlugin, LevelWordsFoundFromColonsAgreeWithFind) {
  const std::vector<std::string> lines = {
      "",
      ":",
      "error:",
      "warning",
      "a.c:1:2: warning: unused variable 'x' [-Wunused-variable]",
      "a.c:1:2: error: expected ';' before 'x' warning: not this one",
      "a.c:1:2: note: declared here: error:warning:note:",
      "x: warn:ing: err:or: no:te:",
      "fatal error: x.h: No such file or directory",
      "g++ -std=c++17 -O2 -Werror -c src/error_page.cpp -o build/warning_list.o",
      "make[1]: Entering directory '/home/ci/builds/app'",
      "::::warning::error::note::",
      "a.c:1: note: here: warning: first: error: after",
      "note: a: error: b",
      "  --> src/main.rs:3:5",
  };
  for (const std::string& line : lines) {
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
      const std::string_view part = std::string_view(line).substr(0, cut);
      const bool any = part.find("error:") != std::string_view::npos ||
                       part.find("warning:") != std::string_view::npos || part.find("note:") != std::string_view::npos;
      EXPECT_EQ(gcc::has_marker_word(part), any) << part;
      // The kind's level word: an "error:" before the first "warning:", else a "warning:", else
      // a "note:" anywhere.
      const std::size_t warning_at = part.find("warning:");
      const gcc::LevelWord level =
          part.substr(0, warning_at).find("error:") != std::string_view::npos ? gcc::LevelWord::Error
          : warning_at != std::string_view::npos                               ? gcc::LevelWord::Warning
          : part.find("note:") != std::string_view::npos                       ? gcc::LevelWord::Note
                                                                               : gcc::LevelWord::None;
      EXPECT_EQ(gcc::first_level_word(part), level) << part;
    }
  }
  // The first level word decides a line's kind; a compile command whose names hold the words
  // is none.
  struct Case {
    const char* line;
    gcc::LineKind kind;
  };
  const Case kinds[] = {
      {"a.c:1:2: warning: unused variable 'x'", gcc::LineKind::Warning},
      {"a.c:1:2: error: x warning: y", gcc::LineKind::Error},
      {"a.c:1:2: warning: x error: y", gcc::LineKind::Warning},
      {"error:warning:", gcc::LineKind::Error},
      {"a.c:9:1: note: declared here", gcc::LineKind::Note},
      {"g++ -Werror -c src/error_page.cpp -o note_list.o", gcc::LineKind::None},
      {"x: warn: ing", gcc::LineKind::None},
      // The failure reports, each word's bytes near a block's end, and lines shorter than a block.
      {"make[1]: *** [Makefile:12: build/obj/a.o] Error 1", gcc::LineKind::StepFailure},
      {"make: *** [all] Error 2", gcc::LineKind::MakeStatusTwo},
      {"*** Error 2", gcc::LineKind::MakeStatusTwo},
      {"collect2: error: ld returned 1 exit status", gcc::LineKind::StepFailure},
      {"clang: error: linker command failed with exit code 1 (use -v to see invocation)", gcc::LineKind::StepFailure},
      {"main.c:(.text+0x1b): undefined reference to `foo'", gcc::LineKind::UndefinedReference},
      {"a: undefined reference", gcc::LineKind::UndefinedReference},
      {"subdir/some/long/target: Error 3", gcc::LineKind::Error},
      {"x Error 3", gcc::LineKind::Error},
      {"   12 | #error warning: x", gcc::LineKind::None},
      {"                  |", gcc::LineKind::None},
      {"a.c:1:2: warning: x |", gcc::LineKind::Warning},
      {"src/a_long_name.c:1:2: note: x", gcc::LineKind::Note},
      {"g++ -DMODE=undefined -DREF=reference -c build/Error.cpp -o build/Error.o", gcc::LineKind::None},
  };
  for (const Case& c : kinds) EXPECT_EQ(gcc::line_kind(c.line), c.kind) << c.line;
}
