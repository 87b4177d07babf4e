#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary/dictionary_manager.hpp"
#include "core/tracing/diagnostics.hpp"
#include "core/stream_reader/stream_reader.hpp"
#include "core/text_slicer/text_slicer.hpp"
#include "core/utils/regex.hpp"
#include "fork_capture.hpp"

namespace vantrel {
namespace {

using testsupport::run_in_child;

// What a test expects of one slice.
struct Want {
  SliceType type;
  std::string text;
  std::uint64_t id;
  std::uint64_t start_line;
  std::uint64_t end_line;
  std::uint64_t byte_offset;
};

void expect_slices(const std::vector<Slice>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("slice " + std::to_string(i));
    EXPECT_EQ(got[i].slice_type, want[i].type);
    EXPECT_EQ(got[i].view(), want[i].text);
    EXPECT_EQ(got[i].slice_id, want[i].id);
    EXPECT_EQ(got[i].start_line, want[i].start_line);
    EXPECT_EQ(got[i].end_line, want[i].end_line);
    EXPECT_EQ(got[i].byte_offset, want[i].byte_offset);
  }
}

// Runs the whole text through a slicer the way the pipeline does: every line, then `flush`.
std::vector<Slice> slice_all(TextSlicer& slicer, const StreamReader& reader) {
  std::vector<Slice> out;
  auto lines = reader.iter_lines();
  while (auto line = lines.next()) slicer.push_slices_by_mode(*line, out);
  for (auto& s : slicer.flush()) out.push_back(std::move(s));
  return out;
}

SliceInput input(std::string_view text, std::uint64_t line, std::uint64_t offset = 0,
                 const std::string* source = nullptr) {
  SliceInput in;
  in.text = CowStr::borrowed(text);
  in.line_number = line;
  in.byte_offset = offset;
  in.source = source;
  return in;
}

std::vector<std::string> values_of(const StringMap& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map) out.push_back(v);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TextSlicer, NewSlicerIsEmptyAndHoldsOneReferenceOfTheManager) {
  auto manager = DictionaryManager::create();
  {
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, manager);
    EXPECT_EQ(manager.use_count(), 2);
    EXPECT_EQ(slicer.next_slice_id(), 1u);
    EXPECT_TRUE(slicer.paragraph_buffer().empty());
    EXPECT_GE(slicer.paragraph_buffer_capacity(), kParagraphBufferCapacity);
    EXPECT_FALSE(slicer.paragraph_start_line());
    EXPECT_FALSE(slicer.paragraph_byte_offset());
    EXPECT_EQ(slicer.paragraph_line_count(), 0u);
    EXPECT_EQ(slicer.paragraph_byte_count(), 0u);
    EXPECT_TRUE(slicer.flush().empty());
  }
  EXPECT_EQ(manager.use_count(), 1);
}

TEST(TextSlicer, ConstructionIsTimedByAProbe) {
  const auto run = run_in_child({{"VT_MON_VERBOSE", "1"}}, [] {
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
    return std::string();
  });
  ASSERT_TRUE(run.exited_normally);
  EXPECT_NE(run.stderr_text.find("[VT_MON] event=start scope=text_slicer action=with_dict_manager"),
            std::string::npos)
      << run.stderr_text;
}

TEST(TextSlicer, ParagraphModeEndToEnd) {
  // "\nalpha\nbeta\n\n\ngamma": lines 1..6 at offsets 0, 1, 7, 12, 13, 14.
  const StreamReader reader = StreamReader::from_str_owned("\nalpha\nbeta\n\n\ngamma");
  struct Case {
    const char* name;
    bool suppress;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      // The blank line 1 meets an empty buffer: its discarded slice uses up an id all the same.
      {"newline slices suppressed",
       true,
       {{SliceType::Paragraph, "alpha\nbeta", 2, 2, 3, 1}, {SliceType::Paragraph, "gamma", 4, 6, 6, 14}}},
      {"newline slices on",
       false,
       {{SliceType::Line, "\n", 2, 1, 1, 0},
        {SliceType::Paragraph, "alpha\nbeta", 3, 2, 3, 1},
        {SliceType::Line, "\n\n", 4, 4, 4, 12},
        {SliceType::Line, "\n", 6, 5, 5, 13},
        {SliceType::Paragraph, "gamma", 7, 6, 6, 14}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSlicer slicer =
        TextSlicer::with_dict_manager(c.suppress, kSlicingParagraph, DictionaryManager::create());
    const auto slices = slice_all(slicer, reader);
    expect_slices(slices, c.want);
    for (const auto& s : slices) {
      EXPECT_EQ(s.source, nullptr);
    }
  }
}

TEST(TextSlicer, ParagraphTakesTheSourceOfTheBlankLineAndFlushHasNone) {
  const std::string source = "build.log";
  struct Case {
    const char* name;
    bool suppress;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {"suppressed",
       true,
       {{SliceType::Paragraph, "a\nb", 1, 1, 2, 10}, {SliceType::Paragraph, "c", 2, 4, 4, 40}}},
      {"on",
       false,
       {{SliceType::Paragraph, "a\nb", 1, 1, 2, 10},
        {SliceType::Line, "\n\n", 2, 3, 3, 30},
        {SliceType::Paragraph, "c", 3, 4, 4, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSlicer slicer = TextSlicer::with_dict_manager(c.suppress, kSlicingParagraph, nullptr);
    std::vector<Slice> out;
    slicer.push_slices_by_mode(input("a", 1, 10, &source), out);
    slicer.push_slices_by_mode(input("b", 2, 20, &source), out);
    EXPECT_TRUE(out.empty());
    slicer.push_slices_by_mode(input("", 3, 30, &source), out);
    slicer.push_slices_by_mode(input("c", 4, 40, &source), out);
    auto rest = slicer.flush();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].source, nullptr);
    for (const auto& s : out) EXPECT_EQ(s.source, &source);
    out.push_back(std::move(rest[0]));
    expect_slices(out, c.want);
  }
}

TEST(TextSlicer, WhiteSpaceOnlyLinesAreBlank) {
  // Unicode white space counts: U+3000 and U+00A0 lines end a paragraph like an empty one.
  for (const std::string blank : {"", "   ", "\t", "\v\f\r", "\u3000", "\u00a0 "}) {
    SCOPED_TRACE(blank);
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
    std::vector<Slice> out;
    slicer.push_slices_by_mode(input("  x  ", 1), out);
    slicer.push_slices_by_mode(input(blank, 2), out);
    ASSERT_EQ(out.size(), 1u);
    // The content line is kept with its own white space.
    EXPECT_EQ(out[0].view(), "  x  ");
    EXPECT_EQ(slicer.paragraph_byte_count(), 0u);
  }
}

// A unified diff writes an empty source line as a context line of one blank: inside a hunk it
// is a line of the paragraph, or the hunk would fall into pieces that no longer read as a diff.
// Outside a hunk, and once a line that is no diff line ends it, such a line is blank again.
TEST(TextSlicer, DiffContextLineOfOneBlankStaysInItsHunk) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paragraphs;
  };
  const std::vector<Case> cases = {
      {"inside a hunk",
       "diff --git a/a.py b/a.py\n@@ -1,4 +1,4 @@\n import os\n \n-x = 1\n+x = 2\n \n def f():\n",
       {"diff --git a/a.py b/a.py\n@@ -1,4 +1,4 @@\n import os\n \n-x = 1\n+x = 2\n \n def f():"}},
      {"no hunk header before it", " import os\n \n x = 1\n", {" import os", " x = 1"}},
      {"a tab is no context line", "@@ -1 +1 @@\n a\n\t\n b\n", {"@@ -1 +1 @@\n a", " b"}},
      {"an empty line ends the hunk", "@@ -1 +1 @@\n a\n\n \n b\n", {"@@ -1 +1 @@\n a", " b"}},
      {"prose ends the hunk", "@@ -1 +1 @@\n a\nNext paragraph\n \nmore\n",
       {"@@ -1 +1 @@\n a\nNext paragraph", "more"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
    const std::vector<Slice> out = slice_all(slicer, StreamReader::from_str_owned(c.text));
    std::vector<std::string> got;
    for (const Slice& s : out) got.emplace_back(s.view());
    EXPECT_EQ(got, c.paragraphs);
  }
}

// pytest parts the frames, locals and quoted source of one test's report by blank lines (a
// docstring's own blank lines among them); cut there, the excerpts left the report and went to
// the plain-text fallback. Inside a report, after a "FAILURES" or "ERRORS" rule and a test's
// header, up to the next "=" rule, a blank line is a line of the paragraph; empty lines that end
// the paragraph stay out of its text and are counted, so that its line end stays readable.
TEST(TextSlicer, BlankLinesStayInsideOneTestsReportOfPytest) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::uint32_t>> paragraphs;  // text, empty lines after it
  };
  const std::string report =
      "=== FAILURES ===\n___ test_load ___\n\nraw = '{bad'\n\n    def load(raw):\n        \"\"\"Load.\n    \n"
      "        More.\n        \"\"\"\n>       return json.loads(raw)\nE   ValueError: bad\n\nt.py:9: ValueError";
  const std::vector<Case> cases = {
      {"a test's report is one paragraph up to the next rule",
       report + "\n=== short test summary info ===\nFAILED t.py::test_load\n\nnext\n",
       {{report + "\n=== short test summary info ===\nFAILED t.py::test_load", 0}, {"next", 0}}},
      {"an ERRORS rule opens a report too", "=== ERRORS ===\n___ ERROR at setup of test_db ___\n\nE   x\n",
       {{"=== ERRORS ===\n___ ERROR at setup of test_db ___\n\nE   x", 0}}},
      {"the next header goes on with the report", "=== FAILURES ===\n___ a ___\n\nE   x\n___ b ___\n\nE   y\n",
       {{"=== FAILURES ===\n___ a ___\n\nE   x\n___ b ___\n\nE   y", 0}}},
      {"empty lines at the end stay out of the text", "=== FAILURES ===\n___ a ___\nE   x\n  \n\n\n",
       {{"=== FAILURES ===\n___ a ___\nE   x\n  ", 2}}},
      {"a header without the rule before it holds nothing", "___ test_a ___\n\nx\n", {{"___ test_a ___", 0}, {"x", 0}}},
      {"a rule without a header after it holds nothing", "=== FAILURES ===\n\nx\n", {{"=== FAILURES ===", 0}, {"x", 0}}},
      {"another rule ends the report", "=== FAILURES ===\n___ a ___\nb\n=== warnings summary ===\n\nc\n",
       {{"=== FAILURES ===\n___ a ___\nb\n=== warnings summary ===", 0}, {"c", 0}}},
      {"the separator between two frames is no header", "=== FAILURES ===\n_ _ _ _ _ _ _ _\n\nx\n",
       {{"=== FAILURES ===\n_ _ _ _ _ _ _ _", 0}, {"x", 0}}},
      {"a rule of two is no rule", "== FAILURES ==\n___ a ___\n\nx\n", {{"== FAILURES ==\n___ a ___", 0}, {"x", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
    const std::vector<Slice> out = slice_all(slicer, StreamReader::from_str_owned(c.text));
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const Slice& s : out) got.emplace_back(std::string(s.view()), s.empty_lines_after);
    EXPECT_EQ(got, c.paragraphs);
  }
}

TEST(TextSlicer, ParagraphLimits) {
  struct Case {
    const char* name;
    std::vector<std::size_t> line_sizes;  // content lines in a row, starting at line 1
    // (start, end) of the paragraphs emitted while pushing, then of the one `flush` returns
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pushed;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> flushed;
  };
  const std::vector<Case> cases = {
      {"1999 lines stay buffered", std::vector<std::size_t>(1999, 1), {}, std::pair{1, 1999}},
      {"2000 lines are cut at the 2000th", std::vector<std::size_t>(2000, 1), {{1, 2000}}, std::nullopt},
      {"line 2001 starts a new paragraph",
       std::vector<std::size_t>(2001, 1),
       {{1, 2000}},
       std::pair{2001, 2001}},
      {"one line of 128 KiB goes at once", {131072}, {{1, 1}}, std::nullopt},
      {"one line of 128 KiB - 1 waits", {131071}, {}, std::pair{1, 1}},
      // 65535 + 1 + 65536 = 131072 bytes counting the joining line feed.
      {"joining line feeds count", {65535, 65536, 3}, {{1, 2}}, std::pair{3, 3}},
      {"a paragraph may exceed the limit by its last line", {100, 200000}, {{1, 2}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::size_t i = 0; i < c.line_sizes.size(); ++i) {
      if (i > 0) text.push_back('\n');
      text.append(c.line_sizes[i], 'x');
    }
    const StreamReader reader = StreamReader::from_str_owned(text);
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
    std::vector<Slice> out;
    auto lines = reader.iter_lines();
    while (auto line = lines.next()) slicer.push_slices_by_mode(*line, out);
    ASSERT_EQ(out.size(), c.pushed.size());
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].slice_type, SliceType::Paragraph);
      EXPECT_EQ(out[i].start_line, c.pushed[i].first);
      EXPECT_EQ(out[i].end_line, c.pushed[i].second);
      EXPECT_EQ(out[i].byte_offset, consumed);
      consumed += out[i].view().size() + 1;
    }
    if (!out.empty()) {
      EXPECT_GE(slicer.paragraph_buffer_capacity(), kParagraphBufferCapacity);
    }
    const auto rest = slicer.flush();
    ASSERT_EQ(rest.size(), c.flushed ? 1u : 0u);
    if (c.flushed) {
      EXPECT_EQ(rest[0].start_line, c.flushed->first);
      EXPECT_EQ(rest[0].end_line, c.flushed->second);
      EXPECT_EQ(rest[0].byte_offset, consumed);
    }
    // Nothing is lost: the paragraphs hold every line.
    std::string joined;
    for (const auto& s : out) joined.append(s.view()).push_back('\n');
    if (!rest.empty()) joined.append(rest[0].view()).push_back('\n');
    EXPECT_EQ(joined, text + "\n");
  }
}

// A paragraph is a view of the backing text only while its lines lie there one line feed apart;
// otherwise it is the lines copied and joined, and either way the same text.
TEST(TextSlicer, ParagraphViewsTheBackingTextOnlyWhereItsLinesLieThere) {
  struct Case {
    const char* name;
    std::string text;
    bool backed;
    std::vector<std::size_t> owned_lines;  // given to the slicer as owned copies
    bool viewed;
  };
  const std::vector<Case> cases = {
      {"lines one line feed apart", "alpha\nbeta\ngamma", true, {}, true},
      {"no backing text", "alpha\nbeta\ngamma", false, {}, false},
      {"carriage returns between the lines", "alpha\r\nbeta\r\ngamma", true, {}, false},
      {"an owned line in the middle", "alpha\nbeta\ngamma", true, {1}, false},
      {"an owned first line", "alpha\nbeta\ngamma", true, {0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
    if (c.backed) slicer.set_backing_text(c.text);
    std::vector<Slice> out;
    std::string joined;
    std::size_t start = 0;
    for (std::size_t i = 0; start <= c.text.size(); ++i) {
      std::size_t end = c.text.find('\n', start);
      if (end == std::string::npos) end = c.text.size();
      std::string_view line = std::string_view(c.text).substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      SliceInput in = input(line, i + 1, start);
      if (std::find(c.owned_lines.begin(), c.owned_lines.end(), i) != c.owned_lines.end())
        in.text = CowStr::owned(std::string(line));
      slicer.push_slices_by_mode(in, out);
      if (!joined.empty()) joined.push_back('\n');
      joined.append(line);
      start = end + 1;
    }
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(slicer.paragraph_buffer(), joined);
    const auto rest = slicer.flush();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].view(), joined);
    EXPECT_EQ(rest[0].start_line, 1u);
    EXPECT_EQ(rest[0].end_line, 3u);
    EXPECT_EQ(rest[0].text.is_owned(), !c.viewed);
    if (c.viewed) {
      EXPECT_EQ(rest[0].view().data(), c.text.data());
    }
    EXPECT_TRUE(slicer.paragraph_buffer().empty());
  }
}

// A paragraph that views a text is copied before the backing text changes: the old text may
// then be gone.
TEST(TextSlicer, ParagraphIsCopiedWhenTheBackingTextChanges) {
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "released" : "replaced");
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
    std::string first = "alpha\nbeta";
    const std::string second = "gamma";
    slicer.set_backing_text(first);
    std::vector<Slice> out;
    slicer.push_slices_by_mode(input(std::string_view(first).substr(0, 5), 1), out);
    slicer.push_slices_by_mode(input(std::string_view(first).substr(6), 2), out);
    if (released) {
      slicer.release_backing_text();
    } else {
      slicer.set_backing_text(second);
    }
    first.assign(first.size(), '#');
    slicer.push_slices_by_mode(input(second, 3, 11), out);
    const auto rest = slicer.flush();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].view(), "alpha\nbeta\ngamma");
  }
}

TEST(TextSlicer, PerLineModeMakesOneBorrowedSlicePerLine) {
  const StreamReader reader = StreamReader::from_str_owned("a /x\n\n  b");
  TextSlicer slicer = TextSlicer::with_dict_manager(false, kSlicingPerLine, DictionaryManager::create());
  const auto slices = slice_all(slicer, reader);
  expect_slices(slices, {{SliceType::Line, "a /x", 1, 1, 1, 0},
                         {SliceType::Line, "", 2, 2, 2, 5},
                         {SliceType::Line, "  b", 3, 3, 3, 6}});
  for (const auto& s : slices) {
    // The reader's bytes are referred to, not copied.
    EXPECT_FALSE(s.text.is_owned());
    EXPECT_EQ(s.view().data(), reader.text().data() + s.byte_offset);
  }
}

TEST(TextSlicer, OwnedInputLinesStayOwned) {
  TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingPerLine, nullptr);
  SliceInput in;
  in.text = CowStr::owned("repaired \xEF\xBF\xBD line");
  std::vector<Slice> out;
  slicer.push_slices_by_mode(in, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].text.is_owned());
  EXPECT_EQ(out[0].view(), in.text.view());
}

TEST(TextSlicer, BlankLineNumberedZeroDoesNotWrapTheEndLine) {
  TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
  EXPECT_FALSE(slicer.slice_paragraph(input("x", 0)));
  const auto s = slicer.slice_paragraph(input("", 0));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->start_line, 0u);
  EXPECT_EQ(s->end_line, 0u);
}

TEST(TextSlicer, SlicerGoesOnAfterFlushAndIdsNeverReset) {
  TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
  std::vector<Slice> out;
  slicer.push_slices_by_mode(input("one", 1), out);
  auto first = slicer.flush();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].slice_id, 1u);
  EXPECT_TRUE(slicer.flush().empty());
  slicer.push_slices_by_mode(input("two", 7, 70), out);
  slicer.push_slices_by_mode(input("three", 8, 74), out);
  EXPECT_EQ(slicer.take_slice_id(), 2u);  // as the pipeline does for a slice of its own
  auto second = slicer.flush();
  ASSERT_EQ(second.size(), 1u);
  expect_slices(second, {{SliceType::Paragraph, "two\nthree", 3, 7, 8, 70}});
  EXPECT_GE(slicer.paragraph_buffer_capacity(), kParagraphBufferCapacity);
}

TEST(TextSlicer, MovedSlicerKeepsItsParagraphAndCounter) {
  TextSlicer a = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
  EXPECT_EQ(a.take_slice_id(), 1u);
  EXPECT_FALSE(a.slice_paragraph(input("kept", 4, 9)));
  TextSlicer b = std::move(a);
  auto rest = b.flush();
  expect_slices(rest, {{SliceType::Paragraph, "kept", 2, 4, 4, 9}});
}

TEST(TextSlicer, EveryParagraphStepIsProfiled) {
  auto count = [](std::string_view name) {
    const auto e = obs::GLOBAL_PROFILER().entry(name);
    return e ? e->count : 0;
  };
  const char* names[] = {"slice_paragraph_push_time", "slice_paragraph_flush_time",
                         "slice_paragraph_flush_empty_time", "slice_paragraph_empty_time"};
  std::uint64_t before[4];
  for (int i = 0; i < 4; ++i) before[i] = count(names[i]);
  TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, nullptr);
  (void)slicer.slice_paragraph(input("a", 1));                       // push
  (void)slicer.slice_paragraph(input("", 2));                        // flush on blank
  (void)slicer.slice_paragraph(input("", 3));                        // blank, empty buffer
  (void)slicer.slice_paragraph(input(std::string(131072, 'x'), 4));  // flush at limit
  const std::uint64_t want[4] = {1, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(count(names[i]) - before[i], want[i]);
  }
}

TEST(SpecialContent, FlagsAndRegisteredValues) {
  struct Case {
    std::string text;
    SpecialContentFlags want;
    std::vector<std::string> macros;    // registered (values of 10 bytes or more are kept)
    std::vector<std::string> commands;  // registered
  };
  const std::vector<Case> cases = {
      {"hello world", {}, {}, {}},
      {"", {}, {}, {}},
      {"x86_64-linux-gnu-gcc -Wall -c a.c -o a.o",
       {true, true},
       {},
       {"x86_64-linux-gnu-gcc -Wall -c a.c -o a.o"}},
      {"gcc -c a.c -o a.o", {}, {}, {}},
      // Without "-c" (or with the two the wrong way round) there is no compile command.
      {"x86_64-linux-gnu-gcc -Wall -o a.o a.c", {true, false}, {}, {}},
      {"x86_64-linux-gnu-gcc -Wall -o a.o -c a.c", {true, false}, {}, {}},
      {"/usr/bin/gcc -O2 -c a.c -o a.o", {true, true}, {}, {"/usr/bin/gcc -O2 -c a.c -o a.o"}},
      {"cc -DLONG_MACRO_NAME=1 -DSHORT -std=c11 x.c", {true, false}, {"-DLONG_MACRO_NAME=1"}, {}},
      {"C:\\x\\y -x at main", {}, {}, {}},
      {"[2024-01-02T03:04:05Z] /opt/cross/arm-none-eabi-gcc -O2 -c m.c -o m.o",
       {true, true},
       {},
       {"[2024-01-02T03:04:05Z] /opt/cross/arm-none-eabi-gcc -O2 -c m.c -o m.o"}},
      // Something must stand between the compiler and "-c".
      {"/usr/bin/gcc -c a.c -o a.o", {}, {}, {}},
      // In a paragraph the anchored command pattern sees the first line only; the flags are
      // found on every line.
      {"note\ncc -DANOTHER_MACRO=2", {true, false}, {"-DANOTHER_MACRO=2"}, {}},
      {"note\n/usr/bin/gcc -O2 -c a.c -o a.o", {true, false}, {}, {}},
      // ... unless the first line itself reads as a tool name ("bui-ld"): "\s" spans the line feed.
      {"build\n/usr/bin/gcc -O2 -c a.c -o a.o",
       {true, true},
       {},
       {"build\n/usr/bin/gcc -O2 -c a.c -o a.o"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manager = DictionaryManager::create();
    EXPECT_EQ(detect_and_add_special_content(c.text, manager), c.want);
    const Dictionary dict = manager->snapshot();
    EXPECT_EQ(values_of(dict.macros), c.macros);
    EXPECT_EQ(values_of(dict.flags), c.commands);
    // Without a manager nothing is looked for.
    EXPECT_EQ(detect_and_add_special_content(c.text, nullptr), SpecialContentFlags{});
  }
}

// The slice's bytes are read in blocks of sixteen or thirty-two with the two after each, the
// rest one by one: a trigger must count wherever it falls against those blocks, and a near miss
// nowhere.
TEST(SpecialContent, TriggersCountAtEveryOffset) {
  struct Case {
    std::string trigger;
    SpecialContentFlags want;
  };
  const std::vector<Case> cases = {
      {" -DFEATURE_X", {true, false}},
      {" -pipe", {true, false}},
      // Every other flag opener, in both cases where the letter has two flags.
      {" -Ix", {true, false}},
      {" -Ux", {true, false}},
      {" -Lx", {true, false}},
      {" -fx", {true, false}},
      {" -Wx", {true, false}},
      {" -ox", {true, false}},
      {" -mx", {true, false}},
      {" -O2", {true, false}},
      {" -Oz", {true, false}},
      {" -std=c", {true, false}},
      {" - D", {}},
      {" -xD -- -", {}},
      // The two dashes the compile command pattern needs, read by the same pass.
      {" -c x", {}},
      {" -c -o x", {}},
      // A flag's dash a block or more before them: the pass reads on for them.
      {" -Ix" + std::string(40, '.') + " -c" + std::string(40, '.') + " -o x", {true, false}},
      // All three found, the pass stops reading: a flag after them is still found by the
      // search for flags, which does not rely on the pass beyond its first flag's dash.
      {" -c -o -Ix" + std::string(40, '.') + " -DLATE_FLAG" + std::string(40, '.') + " -Wy", {true, false}},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 72; ++before) {
      for (std::size_t after : {0, 1, 2, 3, 17, 31, 33, 40, 70}) {
        const std::string text = std::string(before, '.') + c.trigger + std::string(after, '.');
        SCOPED_TRACE(text);
        EXPECT_EQ(detect_and_add_special_content(text, DictionaryManager::create()), c.want);
        // Each width of the byte scan gives the answer of the one that reads a byte at a time.
        const TriggerBytes bytes = trigger_bytes(text, TriggerScan::Bytes);
        EXPECT_EQ(trigger_bytes(text, TriggerScan::Sixteen), bytes);
        EXPECT_EQ(trigger_bytes(text, TriggerScan::Widest), bytes);
      }
    }
  }
}

// "-c" and "-o" are looked for sixteen places at a time before the command pattern is asked:
// the command counts wherever the two dashes fall against those blocks and the text's end.
TEST(SpecialContent, CompileCommandCountsAtEveryOffsetOfItsDashes) {
  for (std::size_t source = 1; source < 40; ++source) {
    for (std::size_t object = 1; object < 40; ++object) {
      const std::string text =
          "/usr/bin/gcc -O2 -c " + std::string(source, 's') + ".c -o " + std::string(object, 'b') + ".o";
      SCOPED_TRACE(text);
      auto manager = DictionaryManager::create();
      EXPECT_TRUE(detect_and_add_special_content(text, manager).has_compile_command);
      EXPECT_EQ(values_of(manager->snapshot().flags), std::vector<std::string>{text});
      // Without either dash there is none.
      std::string no_o = text;
      no_o[no_o.rfind("-o")] = '+';
      EXPECT_FALSE(detect_and_add_special_content(no_o, DictionaryManager::create()).has_compile_command);
    }
  }
}

TEST(SpecialContent, SlicesRegisterWithTheRunsManager) {
  auto manager = DictionaryManager::create();
  TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, manager);
  const StreamReader reader = StreamReader::from_str_owned(
      "/usr/bin/gcc -DFEATURE_FLAG_ON=1 -c a.c -o a.o\nnext line\n\n  at Foo.bar(Foo.java:1)");
  const auto slices = slice_all(slicer, reader);
  ASSERT_EQ(slices.size(), 2u);
  const Dictionary dict = manager->snapshot();
  EXPECT_EQ(values_of(dict.macros), std::vector<std::string>{"-DFEATURE_FLAG_ON=1"});
  EXPECT_EQ(values_of(dict.flags),
            std::vector<std::string>{"/usr/bin/gcc -DFEATURE_FLAG_ON=1 -c a.c -o a.o"});
}

// A text's flags are handed to the dictionary once each: the entries, with their references,
// must be those of registering every flag the text holds, in order, repeats and all.
TEST(SpecialContent, RepeatedFlagsRegisterAsEveryFlagInTurn) {
  std::string many;  // more distinct long flags than a text's flags are noted for
  for (int i = 0; i < 40; ++i) many += "-DMACRO_NUMBER_" + std::to_string(i % 23) + "=1 ";
  const std::vector<std::string> texts = {
      "cc -DLONG_MACRO_NAME=1 -c a.c -o a.o\ncc -DLONG_MACRO_NAME=1 -DOTHER_MACRO=2 -c b.c -o b.o",
      // One length and the same last eight bytes, different flags.
      "cc -DA_SAME_TAIL_VALUE -DB_SAME_TAIL_VALUE -DA_SAME_TAIL_VALUE -DB_SAME_TAIL_VALUE",
      "-Wall -O2 -fPIC -Wall -O2 -Ifar_away_include -Ifar_away_include -fPIC -std=c++20",
      "cc " + many + "\ncc " + many,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto detected = DictionaryManager::create();
    detect_and_add_special_content(text, detected);
    auto each = DictionaryManager::create();
    for (const std::string& flag : vantrel::compiler_flags_in(text)) each->register_macro(flag);
    const StringMap got = detected->snapshot().macros;
    const StringMap want = each->snapshot().macros;
    using Ordered = std::map<std::string, std::string>;
    EXPECT_EQ(Ordered(got.begin(), got.end()), Ordered(want.begin(), want.end()));
    EXPECT_FALSE(want.empty());
  }
  // A slicer hands a flag to its manager once across all its slices, remembering a few dozen
  // (more distinct flags here than it has room for, and flags of one length and tail taking
  // turns): the entries must still be those of every flag of every slice in turn.
  std::string all_texts;
  for (const std::string& text : texts) all_texts += text + "\n\n";
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "-DWIDE_MACRO_" + std::to_string((i * 37) % 97) + "=on ";
  all_texts += "cc " + wide + "\n\ncc " + wide + "\n\n" + texts[1] + "\n";
  auto each = DictionaryManager::create();
  for (const std::string& text : texts) {
    for (const std::string& flag : vantrel::compiler_flags_in(text)) each->register_macro(flag);
  }
  for (int round = 0; round < 2; ++round) {
    for (const std::string& flag : vantrel::compiler_flags_in("cc " + wide)) each->register_macro(flag);
  }
  for (const std::string& flag : vantrel::compiler_flags_in(texts[1])) each->register_macro(flag);
  auto sliced = DictionaryManager::create();
  TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingParagraph, sliced);
  const auto slices = slice_all(slicer, StreamReader::from_str_owned(all_texts));
  EXPECT_EQ(slices.size(), texts.size() + 3);
  const StringMap got = sliced->snapshot().macros;
  const StringMap want = each->snapshot().macros;
  using Ordered = std::map<std::string, std::string>;
  EXPECT_EQ(Ordered(got.begin(), got.end()), Ordered(want.begin(), want.end()));
  // What was noted for one manager says nothing of another.
  vantrel::RegisteredFlags memo;
  const auto a = DictionaryManager::create();
  const auto b = DictionaryManager::create();
  EXPECT_FALSE(memo.holds("-DLONG_MACRO_NAME=1", a.get()));
  memo.note("-DLONG_MACRO_NAME=1");
  EXPECT_TRUE(memo.holds("-DLONG_MACRO_NAME=1", a.get()));
  EXPECT_FALSE(memo.holds("-DLONG_MACRO_NAME=1", b.get()));
  EXPECT_FALSE(memo.holds("-DLONG_MACRO_NAME=1", a.get()));
}

TEST(SpecialContent, ExplicitNewlineSlicesAreNotExamined) {
  auto manager = DictionaryManager::create();
  TextSlicer slicer = TextSlicer::with_dict_manager(false, kSlicingParagraph, manager);
  const Slice s = slicer.slice_explicit_newlines(input("/a-b -DLONG_MACRO_NAME=1 at y", 5, 50), 2);
  EXPECT_EQ(s.view(), "\n\n");
  EXPECT_TRUE(manager->snapshot().macros.empty());
  EXPECT_EQ(s.slice_type, SliceType::Line);
  EXPECT_EQ(s.start_line, 5u);
  EXPECT_EQ(s.byte_offset, 50u);
}

FrameworkDetectionConfig config_of(std::string name, SliceType type, std::vector<FeaturePattern> all) {
  FrameworkDetectionConfig c;
  c.name = std::move(name);
  c.slice_type = type;
  c.rules.push_back(DetectionRule{DetectionRule::All{std::move(all)}});
  return c;
}

TEST(StructuredSlicing, TagTests) {
  const std::vector<FrameworkDetectionConfig> none;
  const std::vector<FrameworkDetectionConfig> rules = {
      config_of("jinja", SliceType::JinjaTemplate,
                {{FeaturePatternType::PairedDelimiters, "{{", std::string("}}")}}),
      config_of("diff claimer", SliceType::Unknown, {{FeaturePatternType::StartsWith, "diff --git", {}}}),
  };
  struct Case {
    std::string text;
    std::optional<SliceType> without_rules;
    std::optional<SliceType> with_rules;
  };
  const std::vector<Case> cases = {
      {"   <html lang=x>", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"<!DOCTYPE html>", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"<!doctype html>", std::nullopt, std::nullopt},
      {"<HTML>", std::nullopt, std::nullopt},
      {"<?xml version=\"1.0\"?>", SliceType::XmlBlock, SliceType::XmlBlock},
      {"<svg width=1>", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"<xs:element name=a/>", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"<br/>", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"Hello ${name}", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"x < y: z", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"a: b < c", std::nullopt, std::nullopt},
      {"a &amp; b", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"&#169;", SliceType::HtmlBlock, SliceType::HtmlBlock},
      {"a & b", std::nullopt, std::nullopt},
      // Rules come before the entity and diff tests.
      {"&amp; {{ x }}", SliceType::HtmlBlock, SliceType::JinjaTemplate},
      {"diff --git a/x b/x", SliceType::GitDiffBlock, SliceType::Unknown},
      {"  diff --git a/x b/x", SliceType::GitDiffBlock, SliceType::Unknown},
      {"diff --gi", std::nullopt, std::nullopt},
      {"plain text", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" \t ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingStructured, nullptr);
    const std::string source = "src";
    const SliceInput in = input(c.text, 3, 30, &source);
    for (const auto& [configs, want] : {std::pair{&none, c.without_rules}, std::pair{&rules, c.with_rules}}) {
      const auto s = slicer.slice_by_tags(in, *configs);
      ASSERT_EQ(s.has_value(), want.has_value());
      if (!s) continue;
      EXPECT_EQ(s->slice_type, *want);
      EXPECT_EQ(s->view(), c.text);  // the whole line, white space included
      EXPECT_EQ(s->start_line, 3u);
      EXPECT_EQ(s->end_line, 3u);
      EXPECT_EQ(s->byte_offset, 30u);
      EXPECT_EQ(s->source, &source);
    }
    EXPECT_TRUE(slicer.paragraph_buffer().empty());
  }
}

TEST(StructuredSlicing, IndentTest) {
  struct Case {
    std::string text;
    bool code;
  };
  const std::vector<Case> cases = {
      {"    return 0;", true}, {"\tx", true}, {"\u3000x", true},       {"x  ", false},
      {"   ", false},          {"", false},   {"\u00a0\u00a0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingStructured, nullptr);
    const auto s = slicer.slice_by_indent(input(c.text, 2));
    ASSERT_EQ(s.has_value(), c.code);
    if (s) {
      EXPECT_EQ(s->slice_type, SliceType::CodeBlock);
      EXPECT_EQ(s->view(), c.text);
    }
  }
}

// Structured mode fetches the process-wide rules, so it runs in a child whose working directory
// holds a known configuration.
TEST(StructuredSlicing, PushUsesTheProcessWideRulesAndKeepsInputOrder) {
  const auto dir = std::filesystem::temp_directory_path() / ("vt_slicer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "config" / "frameworks");
  std::ofstream(dir / "config" / "frameworks" / "vue.json")
      << R"({"name":"vue","slice_type":"VueComponent","priority":5,)"
         R"("rules":[{"type":"any","patterns":[{"pattern_type":"starts_with","pattern":"<template"}]}]})";
  const auto run = run_in_child({}, [&] {
    if (::chdir(dir.c_str()) != 0) return std::string("chdir failed");
    TextSlicer slicer = TextSlicer::with_dict_manager(true, kSlicingStructured, nullptr);
    const StreamReader reader =
        StreamReader::from_str_owned("intro\n<template>\n  indented\nmore\n\ndiff --git a/x b/x\n<!-- c -->");
    std::string out;
    for (const auto& s : slice_all(slicer, reader)) {
      out += std::string(to_string(s.slice_type)) + " " + std::to_string(s.slice_id) + " " +
             std::to_string(s.start_line) + "-" + std::to_string(s.end_line) + " [" + std::string(s.view()) +
             "]\n";
    }
    return out;
  });
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(run.exited_normally) << run.stderr_text;
  EXPECT_EQ(run.result,
            "Paragraph 2 1-1 [intro]\n"
            "VueComponent 1 2-2 [<template>]\n"
            "CodeBlock 3 3-3 [  indented]\n"
            "Paragraph 4 4-4 [more]\n"
            "GitDiffBlock 5 6-6 [diff --git a/x b/x]\n"
            "Paragraph 6 7-7 [<!-- c -->]\n");
}

}  // namespace
}  // namespace vantrel

// Compiler flags are read by hand in ASCII text: the same flags, in the same order, as the
// pattern finds, on compile lines and on strings made of the bytes that matter.
TEST(TextSlicer, CompilerFlagsAgreeWithThePattern) {
  const vantrel::Regex pattern(
      R"((-[DIULfWom][\w\.\-\+=]+|-std=\w+|-O[0-9z]+|-Wall|-Wextra|-fPIC|-fomit-frame-pointer|-pipe))");
  auto by_pattern = [&](std::string_view text) {
    std::vector<std::string> out;
    auto it = pattern.find_iter(text);
    while (auto m = it.next()) out.emplace_back(m->text);
    return out;
  };
  std::vector<std::string> texts = {
      "g++ -std=c++17 -O2 -g3 -Wall -Wextra -Wpedantic -pthread -DSTORAGE_DEBUG=1 -I/home/ci/include -c "
      "a.cpp -o a.o",
      "cc -O -Os -Oz -O3x -std= -std=gnu11 -pipe -pipeline -fPIC -fomit-frame-pointer -m64 -o- -- -D -W",
      "--Dx ---I. -L/usr/lib -lfoo -Uname -Wl,-rpath,/x -fno-exceptions+= -D_A=B.c+d-e",
      "caf\xC3\xA9 -D\xC3\xA9t\xC3\xA9=1 -Ifoo",  // not ASCII: the pattern decides
      "",
      "-",
      "-O",
      "-std=",
      "x-Dy",
      "-pip",
      "-pipe-",
      "-Wall\n-Werror\t-O2",
      // Lines beyond ASCII beside ASCII ones: each line is read on its own.
      "Author: Zo\xC3\xAB -Dx\n-O2 -Wall -fPIC\n-D\xC3\xA9 -Ia\n\n-std=c11\r\n-pipe",
      "\xC3\xA9\n-Dfoo\n",
      "-Dab\xC3\xA9" "c-d -O2\n-W\xC3\xA9",
  };
  std::mt19937 rng(7);
  const std::string alphabet = "-DIULfWomstdOpie=z09_.+ a\n";
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 24, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    texts.push_back(s);
  }
  // The same with a letter beyond ASCII in some lines; then longer texts of several lines, most
  // of them ASCII.
  for (int i = 0; i < 3000; ++i) {
    const bool long_text = i >= 2000;
    std::string s;
    for (unsigned n = rng() % (long_text ? 200 : 24); n > 0; --n) {
      if (rng() % (long_text ? 300 : 10) == 0) {
        s += "\xC3\xA9";
      } else {
        s += alphabet[rng() % alphabet.size()];
      }
    }
    texts.push_back(s);
  }
  // A long compile line with one character beyond ASCII at each place in turn, as its lead or
  // continuation byte only too: wherever it stands, the line goes to the pattern.
  const std::string command = "gcc -DNAME=value -Iinclude/dir -O2 -Wall -fPIC -std=c11 -o x.o -c x.c";
  // A character beyond ASCII that is no word character ("\u2014", "\u00A0") ends a flag's run
  // there as white space would; a letter ("\u00E9") goes on with it.
  for (const std::string& wide : {std::string("\xC3\xA9"), std::string("\xC3"), std::string("\xA9"),
                                  std::string("\xE2\x80\x94"), std::string("\xC2\xA0")}) {
    for (std::size_t at = 0; at <= command.size(); ++at) {
      std::string s = command;
      s.insert(at, wide);
      texts.push_back(s);
      texts.push_back("a\n" + s + "\n-O1");
    }
  }
  // A flag's value read many bytes at a time: every ASCII byte, and one beyond it, as the one
  // that ends a long value, at places before, at and after the edges of those steps.
  for (int c = 1; c < 0x81; ++c) {
    for (const std::size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 40}) {
      std::string value;
      for (std::size_t k = 0; k < at; ++k) value += "aZ09_.+=-"[k % 9];
      texts.push_back("cc -D" + value + static_cast<char>(c) + "Xy_1.2 -O2");
    }
  }
  // Characters beyond ASCII, word characters or not, among flags and away from them.
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    for (unsigned n = rng() % 40; n > 0; --n) {
      switch (rng() % 12) {
        case 0: s += "\xC3\xA9"; break;
        case 1: s += "\xE2\x80\x94"; break;
        case 2: s += "\xC2\xA0"; break;
        default: s += alphabet[rng() % alphabet.size()];
      }
    }
    texts.push_back(s);
  }
  for (const std::string& t : texts) EXPECT_EQ(vantrel::compiler_flags_in(t), by_pattern(t)) << t;
}
