/*
 * Tests a line reorderer that groups log lines by a key read from each line, holds them back, and
 * releases whole groups either on flush or when too many lines are buffered. process_line either
 * returns the line at once (reordering disabled) or buffers it and returns whatever groups the
 * buffer limit pushed out. flush returns every buffered group and resets the current key. Within a
 * group, lines keep their arrival order; groups come out sorted by key or in order of first
 * appearance.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_reorderer/log_reorderer.hpp"

using vantrel::LogReorderer;
using vantrel::ReorderConfig;
using Lines = std::vector<std::string>;

namespace {

// Builds an enabled config; each case changes only the buffer limit, sticky grouping or sorting.
ReorderConfig on(std::uint64_t max_lines = 100000, bool sticky = true, bool sort = true) {
  ReorderConfig c;
  c.enabled = true;
  c.max_buffered_lines = max_lines;
  c.sticky_groups = sticky;
  c.sort_groups = sort;
  return c;
}

}  // namespace

TEST(LogReorderer, DisabledPassesLinesThrough) {
  // A default-constructed config leaves reordering off, so each line comes straight back and
  // nothing is held for flush.
  LogReorderer r(ReorderConfig{});
  EXPECT_EQ(r.process_line("anything"), (Lines{"anything"}));
  EXPECT_EQ(r.flush(), Lines{});
}

// Each key is a kind prefix and a value; std::nullopt means the line names no group of its own.
TEST(LogReorderer, LineKeys) {
  struct Case {
    const char* line;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"gcc -c src/main.c -o build/main.o", "build_target:build/main.o|src/main.c"},
      {"gcc -o main.o -c main.c", "build_target:main.o|main.o"},
      {"ar rcs libfoo.a a.o b.o", "build_target:libfoo.a|a.o"},
      {"cl.exe x.cpp /Feapp.exe", "build_target:app.exe|x.cpp"},
      {"jar cf app.jar Main.class", "build_target:app.jar"},
      {"cl.exe /Fox.obj", "build_target:x.obj|/Fox.obj"},
      {"link.exe /OUT:app.exe main.obj", "build_target:app.exe|main.obj"},
      {"clang -out", "build_target:ut"},  // "-out" without a value reads as "-o" + "ut"
      {"clang -output", "build_target:utput"},
      {"clang main.c -o", "build_target:main.c"},  // bare "-o" at the end sets nothing
      {"clang -o a.o --output b.o x.rs y.go", "build_target:b.o|a.o"},
      {"rustc\u3000SRC/LIB.RS", "build_target:SRC/LIB.RS"},  // U+3000 separates words
      {"GCC -c Main.CPP", "build_target:Main.CPP"},
      {"Build succeeded", std::nullopt},  // a tool line ("cc") without output or source
      {"make[2]: Entering directory", "make_id:2"},
      {"gcc: make[3]: x", "make_id:3"},
      {"[web] started", "bracket_tag:web"},
      {"+ npm install", "shell_trace:npm"},
      {"+ ninja-build -C out", "shell_trace:ninja-build"},
      {"CompileSwift normal arm64 (in target 'App' from project 'X')", "xcode_task:App"},
      {"01-02 03:04:05.678  1234  5678 I Tag: hi", "android_log:1234"},
      {"plain text", std::nullopt},
  };
  // line_key is called on a const reorderer, so classifying a line buffers nothing.
  const LogReorderer r(on());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(r.line_key(c.line), c.key);
  }
}

TEST(LogReorderer, GroupsAndContinuationLines) {
  LogReorderer r(on());
  const Lines input = {
      "make[2]: building",  // make_id:2
      "[b] one",            // bracket_tag:b
      "make[2]: more",
      "    at foo() [c] make[9]",  // continuation: stays in make_id:2 whatever it holds
      "plain",                     // sticky: make_id:2
      "  | hint [z]",              // continuation
      "[b] two",
      "  ^ caret",
  };
  // Below the limit nothing is released, so every call returns an empty list.
  for (const auto& l : input) EXPECT_EQ(r.process_line(l), Lines{});
  // "bracket_tag:b" sorts before "make_id:2"; the caret line joins [b] because it follows "[b]
  // two", and the indented lines stay with make_id:2 in arrival order.
  EXPECT_EQ(r.flush(), (Lines{"[b] one", "[b] two", "  ^ caret", "make[2]: building", "make[2]: more",
                              "    at foo() [c] make[9]", "plain", "  | hint [z]"}));
  // flush resets: the current key is "default" again.
  EXPECT_EQ(r.process_line("loose"), Lines{});
  // "bracket_tag:a" sorts before "default", so "[a] x" comes out ahead of "loose", which arrived
  // first.
  EXPECT_EQ(r.process_line("[a] x"), Lines{});
  EXPECT_EQ(r.flush(), (Lines{"[a] x", "loose"}));
  // A second flush finds an empty buffer.
  EXPECT_EQ(r.flush(), Lines{});
}

TEST(LogReorderer, StickyAndSortSwitches) {
  {
    // Without sticky groups, "plain" goes to "default", which sorts between "build_target" and
    // "make_id".
    LogReorderer r(on(100000, /*sticky=*/false));
    r.process_line("make[2]: a");
    r.process_line("plain");
    r.process_line("gcc -c a.c -o a.o");
    r.process_line("make[3]: b");
    EXPECT_EQ(r.flush(), (Lines{"gcc -c a.c -o a.o", "plain", "make[2]: a", "make[3]: b"}));
  }
  {
    // With sticky groups, "plain" stays in make_id:2 behind "make[2]: a".
    LogReorderer r(on(100000, /*sticky=*/true));
    r.process_line("make[2]: a");
    r.process_line("plain");
    r.process_line("gcc -c a.c -o a.o");
    EXPECT_EQ(r.flush(), (Lines{"gcc -c a.c -o a.o", "make[2]: a", "plain"}));
  }
  {
    // 'make_id:3', "default", 'build_target:a.o' flush as build_target, default, make_id.
    LogReorderer r(on(100000, /*sticky=*/false));
    r.process_line("make[3]: x");
    r.process_line("plain");
    r.process_line("ar rcs a.o");
    EXPECT_EQ(r.flush(), (Lines{"ar rcs a.o", "plain", "make[3]: x"}));
  }
  {
    // With sorting off, groups come out in order of first appearance, so [z] comes out before [a].
    LogReorderer r(on(100000, true, /*sort=*/false));
    r.process_line("[z] 1");
    r.process_line("[a] 2");
    r.process_line("[z] 3");
    EXPECT_EQ(r.flush(), (Lines{"[z] 1", "[z] 3", "[a] 2"}));
  }
}

TEST(LogReorderer, Eviction) {
  {
    LogReorderer r(on(2));
    EXPECT_EQ(r.process_line("[a] x"), Lines{});
    EXPECT_EQ(r.process_line("[b] y"), Lines{});
    // The third line goes past the limit of 2, and the oldest group, [a], is returned right away.
    EXPECT_EQ(r.process_line("[c] z"), (Lines{"[a] x"}));
    EXPECT_EQ(r.flush(), (Lines{"[b] y", "[c] z"}));
  }
  {
    // The current group is never evicted, even when it alone exceeds the limit.
    LogReorderer r(on(1));
    EXPECT_EQ(r.process_line("[a] 1"), Lines{});
    EXPECT_EQ(r.process_line("[a] 2"), Lines{});
    EXPECT_EQ(r.process_line("[a] 3"), Lines{});
    EXPECT_EQ(r.flush(), (Lines{"[a] 1", "[a] 2", "[a] 3"}));
  }
  {
    // Four keys: two rounds; the current key at the front is rotated to the back and counts
    // as a round. Evicted groups come out sorted.
    LogReorderer r(on(4));
    r.process_line("[d] 1");
    r.process_line("[c] 2");
    r.process_line("[b] 3");
    r.process_line("[a] 4");
    // Returning to [d] evicts only [c]; [d] keeps both of its lines until flush.
    EXPECT_EQ(r.process_line("[d] 5"), (Lines{"[c] 2"}));
    EXPECT_EQ(r.flush(), (Lines{"[a] 4", "[b] 3", "[d] 1", "[d] 5"}));
  }
  {
    LogReorderer r(on(4, true, /*sort=*/true));
    r.process_line("[d] 1");
    r.process_line("[c] 2");
    r.process_line("[b] 3");
    r.process_line("[a] 4");
    // A fifth new key evicts two groups, and they come back sorted, [c] before [d].
    EXPECT_EQ(r.process_line("[e] 5"), (Lines{"[c] 2", "[d] 1"}));
    EXPECT_EQ(r.flush(), (Lines{"[a] 4", "[b] 3", "[e] 5"}));
  }
}
