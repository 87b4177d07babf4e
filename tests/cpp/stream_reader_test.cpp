/*
 * Tests StreamReader in two ways. The first is line iteration: only "\n" ends a line, offsets are
 * byte offsets, line numbers count from 1, and lines are borrowed views unless invalid UTF-8
 * forces a replaced, owned copy. The second is chunking for parallel work, where
 * split_for_parallel must tile the text exactly, cut only after line feeds and keep indented
 * continuation lines with the chunk they follow. cut_fixed, line_feeds_in and number_chunks must
 * reproduce split_fixed's numbering. Error kinds render to fixed display codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/stream_reader/stream_reader.hpp"

namespace vantrel {
namespace {

// Expected text and byte offset of one line; its line number is implied by its position.
struct LineOut {
  std::string text;
  std::uint64_t offset;
};

// Calls next until it returns empty, moving each line into the result.
std::vector<SliceInput> all_lines(const StreamReader& r) {
  std::vector<SliceInput> out;
  auto it = r.iter_lines();
  while (auto line = it.next()) out.push_back(std::move(*line));
  return out;
}

// An offset is the index of the line's first byte: in "a\r\nb", "b" is at 3. "" gives no lines,
// "\n" gives one empty line, and a final "\n" adds no empty line after it. In the UTF-8 case each
// é is two bytes, so the first line plus its line feed takes 7 bytes.
TEST(StreamReaderLines, LineEndRules) {
  struct Case {
    std::string input;
    std::vector<LineOut> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {{"", 0}}},
      {"a\nb\n", {{"a", 0}, {"b", 2}}},
      {"a\nb", {{"a", 0}, {"b", 2}}},
      // Only "\n" ends a line; every "\r" stays in the line's text, so that the roads, which
      // write "\n" after each line, give it back.
      {"a\r\nb", {{"a\r", 0}, {"b", 3}}},
      {"a\r\n", {{"a\r", 0}}},
      {"\r\n", {{"\r", 0}}},
      {"a\n\nb", {{"a", 0}, {"", 2}, {"b", 3}}},
      {"a\rb\nc", {{"a\rb", 0}, {"c", 4}}},
      {"a\rb\rc", {{"a\rb\rc", 0}}},
      {"a\rb", {{"a\rb", 0}}},
      {"x\r", {{"x\r", 0}}},
      {"\r", {{"\r", 0}}},
      {"\r\r", {{"\r\r", 0}}},
      {"a\n\r", {{"a", 0}, {"\r", 2}}},
      {"a\r\r\nb", {{"a\r\r", 0}, {"b", 4}}},
      {"a\rb\r\nc\rd", {{"a\rb\r", 0}, {"c\rd", 5}}},
      {"one line without end", {{"one line without end", 0}}},
      {"\xC3\xA9t\xC3\xA9\r\n\xE2\x82\xAC", {{"\xC3\xA9t\xC3\xA9\r", 0}, {"\xE2\x82\xAC", 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const StreamReader reader = StreamReader::from_str_owned(c.input);
    // size() counts bytes of the whole input.
    EXPECT_EQ(reader.size(), c.input.size());
    const auto lines = all_lines(reader);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text.view(), c.lines[i].text);
      EXPECT_EQ(lines[i].byte_offset, c.lines[i].offset);
      // Line numbers follow iteration order from 1, and source stays null for a reader built from
      // a string.
      EXPECT_EQ(lines[i].line_number, i + 1);
      EXPECT_EQ(lines[i].source, nullptr);
    }
  }
}

// For valid text, each line is a view into reader.text() starting at its byte_offset, with the
// "\r" of "first\r\n" inside it.
TEST(StreamReaderLines, LinesReferIntoTheReadersText) {
  const StreamReader reader = StreamReader::from_str_owned("first\r\nsecond\nthird");
  auto it = reader.iter_lines();
  for (int i = 0; i < 3; ++i) {
    auto line = it.next();
    ASSERT_TRUE(line);
    EXPECT_FALSE(line->text.is_owned());
    EXPECT_EQ(line->text.view().data(), reader.text().data() + line->byte_offset);
  }
  EXPECT_FALSE(it.next());
  EXPECT_FALSE(it.next());  // stays at the end
}

// The iterator is taken before the reader is moved away and still yields the right line
// afterwards, while the moved-to reader holds the whole text.
TEST(StreamReaderLines, ShortTextSurvivesMovingTheReader) {
  StreamReader first = StreamReader::from_str_owned("ab\ncd");
  auto it = first.iter_lines();
  StreamReader moved = std::move(first);
  auto line = it.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text.view(), "ab");
  EXPECT_EQ(moved.text(), "ab\ncd");
}

// "\xFF" is invalid and "\xC3" starts a two-byte sequence that 'x' does not continue, so each
// becomes one U+FFFD; only that line is owned, and offsets still count original bytes: "ok\n" is 3
// bytes and "bad\xFF\xC3x\n" is 7, so "fine" is at 10.
TEST(StreamReaderLines, InvalidUtf8IsReplacedOnlyWhereItOccurs) {
  const StreamReader reader = StreamReader::from_str_owned("ok\nbad\xFF\xC3x\nfine");
  const auto lines = all_lines(reader);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text.view(), "ok");
  EXPECT_FALSE(lines[0].text.is_owned());
  EXPECT_EQ(lines[1].text.view(), "bad\xEF\xBF\xBD\xEF\xBF\xBDx");
  EXPECT_TRUE(lines[1].text.is_owned());
  EXPECT_EQ(lines[1].byte_offset, 3u);
  EXPECT_EQ(lines[2].text.view(), "fine");
  EXPECT_EQ(lines[2].byte_offset, 10u);

  // A genuine U+FFFD is valid text and stays borrowed.
  const StreamReader genuine = StreamReader::from_str_owned("a\xEF\xBF\xBD\n");
  const auto g = all_lines(genuine);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_FALSE(g[0].text.is_owned());
}

// Text its caller vouches for as UTF-8 (a str's own encoding) is read without the check: for
// well-formed text of every sequence length, the same lines, each borrowed, as a checked reader
// gives.
TEST(StreamReaderLines, VouchedUtf8ReadsAsCheckedText) {
  // These texts cover sequences of one to four bytes, up to the highest code point U+10FFFF, along
  // with empty lines and "\r\n".
  const std::vector<std::string> texts = {
      "",
      "plain\r\nascii\n",
      "caf\xC3\xA9 na\xC3\xAFve\n\xC3\xBF",
      "\xE2\x82\xAC sign\n\xEF\xBF\xBD genuine\n",
      "\xF0\x9F\x98\x80\n\xF4\x8F\xBF\xBF\n\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const StreamReader checked = StreamReader::from_str_borrowed(text);
    // Utf8Input::Valid skips validation; the results must still match the checked reader line for
    // line.
    const StreamReader vouched = StreamReader::from_str_borrowed(text, Utf8Input::Valid);
    const auto want = all_lines(checked);
    const auto got = all_lines(vouched);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text.view(), want[i].text.view());
      EXPECT_FALSE(got[i].text.is_owned());
      EXPECT_EQ(got[i].byte_offset, want[i].byte_offset);
    }
  }
}

// A display string is the kind's code, followed by ":" and the message only when the message is
// non-empty.
TEST(StreamReaderErrors, DisplayTexts) {
  const std::vector<std::pair<StreamError, std::string>> cases = {
      {{StreamErrorKind::Io, "disk gone"}, "E_STREAM_IO:disk gone"},
      {{StreamErrorKind::Utf8, "bad byte"}, "E_STREAM_UTF8:bad byte"},
      {{StreamErrorKind::BinaryDetected, ""}, "E_STREAM_BINARY_DETECTED"},
      {{StreamErrorKind::InvalidPath, ""}, "E_STREAM_INVALID_PATH"},
      {{StreamErrorKind::UnsupportedEncoding, ""}, "E_STREAM_UNSUPPORTED_ENCODING"},
      {{StreamErrorKind::LineTooLong, ""}, "E_STREAM_LINE_TOO_LONG"},
      {{StreamErrorKind::InvalidArgument, ""}, "E_STREAM_INVALID_ARGUMENT"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(to_string(err), text);
}

// --- chunking ---------------------------------------------------------------------------------

std::string repeat_line(const std::string& line, std::size_t count) {
  std::string out;
  out.reserve(line.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += line;
  return out;
}

// Chunks must cover the input exactly, in order, and never split a line.
void expect_exact_cover(const std::string& text, const std::vector<SliceInput>& chunks) {
  // offset and line hold where the next chunk must begin. Each chunk must be non-empty, borrowed
  // and equal to the text at that point, and every chunk but the last must end in "\n". At the
  // end, offset must equal the full text size.
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = chunks[i];
    EXPECT_EQ(c.byte_offset, offset);
    EXPECT_EQ(c.line_number, line);
    ASSERT_FALSE(c.text.empty());
    EXPECT_FALSE(c.text.is_owned());
    EXPECT_EQ(c.text.view(), std::string_view(text).substr(offset, c.text.size()));
    if (i + 1 < chunks.size()) {
      EXPECT_EQ(c.text.view().back(), '\n');
    }
    offset += c.text.size();
    line += std::count(c.text.view().begin(), c.text.view().end(), '\n');
  }
  EXPECT_EQ(offset, text.size());
}

// The pipeline cuts a large text first and counts each chunk's line feeds on threads of its own:
// the chunks, numbered from those counts, are split_fixed's, each numbered after the line feeds
// before it.
void expect_cut_apart_as_split(const StreamReader& reader, std::size_t chunk_bytes) {
  // split_fixed numbers its own chunks. cut_fixed only cuts; numbering then comes from per-chunk
  // line feed counts passed to number_chunks, and both results are compared against each other and
  // against a direct count of the line feeds before each chunk.
  const std::vector<SliceInput> split = reader.split_fixed(chunk_bytes);
  std::vector<SliceInput> cut = reader.cut_fixed(chunk_bytes);
  std::vector<std::uint64_t> line_feeds(cut.size(), 0);
  // The last chunk's count stays 0 because no chunk after it needs a number from it.
  for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
    line_feeds[i] = StreamReader::line_feeds_in(
        reader.text().substr(cut[i].byte_offset, cut[i + 1].byte_offset - cut[i].byte_offset));
  }
  StreamReader::number_chunks(cut, line_feeds);
  ASSERT_EQ(cut.size(), split.size());
  for (std::size_t i = 0; i < cut.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cut[i].text.view(), split[i].text.view());
    EXPECT_EQ(cut[i].byte_offset, split[i].byte_offset);
    EXPECT_EQ(cut[i].line_number, split[i].line_number);
    const std::string_view before = reader.text().substr(0, cut[i].byte_offset);
    EXPECT_EQ(cut[i].line_number, static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n')) + 1);
  }
}

// Sizes alone make the expected chunk layouts short to write down.
std::vector<std::size_t> chunk_sizes(const std::vector<SliceInput>& chunks) {
  std::vector<std::size_t> out;
  for (const auto& c : chunks) out.push_back(c.text.size());
  return out;
}

TEST(StreamReaderChunks, CoverTheInputExactly) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t workers;
  };
  // Lines end in "\r\n" every 7th, have indented continuation lines every 11th and an extra empty
  // line every 13th, so cuts meet every kind of line.
  std::string mixed;
  for (int i = 0; i < 40000; ++i) {
    mixed += "line " + std::to_string(i);
    mixed += (i % 7 == 0) ? "\r\n" : (i % 11 == 0 ? "\n    at frame\n\tcontinued\n" : "\n");
    if (i % 13 == 0) mixed += "\n";
  }
  const std::vector<Case> cases = {
      {"short lines, 4 workers", repeat_line("abcdefghi\n", 200000), 4},
      {"short lines, 3 workers", repeat_line("abcdefghi\n", 200000), 3},
      {"mixed endings, 2 workers", mixed, 2},
      {"mixed endings, 16 workers", mixed, 16},
      {"no final newline", repeat_line("0123456789abcdef\n", 70000) + "tail", 4},
      {"all indented", repeat_line("  indented line\n", 90000), 8},
      // A line feed in every byte: the counters of the wide count are at their fullest.
      {"only line feeds", std::string(600001, '\n'), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamReader reader = StreamReader::from_str_owned(c.text);
    const auto chunks = reader.split_for_parallel(c.workers);
    EXPECT_GE(chunks.size(), 1u);
    expect_exact_cover(c.text, chunks);
    // The fixed chunk size checked is the per-worker share, size / workers, bounded by
    // kMinParallelChunkBytes and kMaxParallelChunkBytes.
    expect_cut_apart_as_split(reader, std::clamp(c.text.size() / c.workers, kMinParallelChunkBytes, kMaxParallelChunkBytes));
  }
}

// Empty input gives no chunks and no lines; a short input gives one chunk numbered 1 for any
// worker count, including 0.
TEST(StreamReaderChunks, EmptyAndSmallInput) {
  const StreamReader empty = StreamReader::from_str_owned("");
  EXPECT_TRUE(empty.split_for_parallel(4).empty());
  EXPECT_FALSE(empty.iter_lines().next());
  for (std::size_t workers : {0u, 1u, 8u}) {
    SCOPED_TRACE(workers);
    const StreamReader reader = StreamReader::from_str_owned("a\nb");
    const auto chunks = reader.split_for_parallel(workers);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text.view(), "a\nb");
    EXPECT_EQ(chunks[0].line_number, 1u);
  }
}

TEST(StreamReaderChunks, CutsAfterTheFirstLineFeedAtOrAfterTheTarget) {
  // 3000 lines of 100 bytes: 300000 / 4 is below the minimum, so the target is 262144; the first
  // line feed at or after it is at 262199.
  const std::string text = repeat_line(std::string(99, 'x') + "\n", 3000);
  const StreamReader reader = StreamReader::from_str_owned(text);

  // With one worker the target is the whole 300000 bytes, so no cut falls inside the text.
  EXPECT_EQ(chunk_sizes(reader.split_for_parallel(1)), std::vector<std::size_t>({300000}));

  const auto four = reader.split_for_parallel(4);
  ASSERT_EQ(chunk_sizes(four), std::vector<std::size_t>({262200, 37800}));
  EXPECT_EQ(four[1].byte_offset, 262200u);
  EXPECT_EQ(four[1].line_number, 2623u);
  expect_exact_cover(text, four);
}

TEST(StreamReaderChunks, LineFeedJustBeforeTheTargetCutsThere) {
  // 4096 lines of 128 bytes: byte 262143 is a line feed.
  const std::string text = repeat_line(std::string(127, 'y') + "\n", 4096);
  const StreamReader reader = StreamReader::from_str_owned(text);
  const auto chunks = reader.split_for_parallel(2);
  // 4096 × 128 = 524288 bytes over 2 workers gives a target of 262144, and 262144 is exactly 2048
  // whole lines, so the halves are equal.
  EXPECT_EQ(chunk_sizes(chunks), std::vector<std::size_t>({262144, 262144}));
}

// head ends at the first cut, 262200. Lines starting with a space or tab after the cut are taken
// into the first chunk, up to the first line that does not start with one. frames is 21 + 18
// bytes; in the first case the rest is "next entry\n" + "more\n" = 16 bytes.
TEST(StreamReaderChunks, ContinuationLines) {
  const std::string head = repeat_line(std::string(99, 'x') + "\n", 2622);  // 262200 bytes
  const std::size_t first_cut = 262200;
  const std::string frames = "    at a.b(C.java:1)\n\tat d.e(F.java:2)\n";  // 39 bytes
  struct Case {
    std::string name;
    std::string after_cut;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"indented lines join the chunk up to the next plain line",
       frames + "next entry\n" + "more\n",
       {first_cut + frames.size(), 16}},
      {"an empty line ends them", frames + "\n" + "next\n", {first_cut + frames.size(), 6}},
      {"a line of a single CR ends them", frames + "\r\n" + "next\n", {first_cut + frames.size(), 7}},
      {"a lone CR at the very end ends them", frames + "\r", {first_cut + frames.size(), 1}},
      {"a digit or bracket line ends them", frames + "[2] x\n", {first_cut + frames.size(), 6}},
      {"no indented line: the cut stays", "plain\n  late indent\n", {first_cut, 20}},
      {"indented lines running to the end without a line feed are taken",
       frames + "  last",
       {first_cut + frames.size() + 6}},
      {"indented lines up to a final line feed are not taken", frames, {first_cut, frames.size()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = head + c.after_cut;
    const StreamReader reader = StreamReader::from_str_owned(text);
    const auto chunks = reader.split_for_parallel(4);
    EXPECT_EQ(chunk_sizes(chunks), c.sizes);
    expect_exact_cover(text, chunks);
  }
}

TEST(StreamReaderChunks, ContinuationStopsAtTwiceTheChunkSize) {
  // The indented block after the first cut runs past 2 * 262144 bytes from the chunk start, so
  // the examination gives up and the chunk ends at the first cut.
  const std::string head = repeat_line(std::string(99, 'x') + "\n", 2622);
  // 3000 indented lines of 100 bytes after 262200 bytes run to 562200, beyond 2 × 262144 = 524288.
  const std::string indented = repeat_line("  " + std::string(97, 'i') + "\n", 3000);
  const std::string text = head + indented + "end\n";
  const StreamReader reader = StreamReader::from_str_owned(text);
  const auto chunks = reader.split_for_parallel(4);
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text.size(), 262200u);
  expect_exact_cover(text, chunks);
}

TEST(StreamReaderChunks, NoLineFeedAfterTheTargetGivesOneChunk) {
  // The only line feed is at byte 5; 700006 / 4 is below the minimum, so the target is 262144, and
  // no line feed follows it.
  const std::string text = "short\n" + std::string(700000, 'z');
  const StreamReader reader = StreamReader::from_str_owned(text);
  const auto chunks = reader.split_for_parallel(4);
  EXPECT_EQ(chunk_sizes(chunks), std::vector<std::size_t>({text.size()}));
}

TEST(StreamReaderChunks, ChunkSizeIsCappedAtFiveMebibytes) {
  // 12 MiB over one worker exceeds the 5 MiB cap, and 5242880 is a whole number of 1024-byte
  // lines, so the cuts fall at exactly 5 MiB and 10 MiB.
  const std::string text = repeat_line(std::string(1023, 'q') + "\n", 12 * 1024);  // 12 MiB
  const StreamReader reader = StreamReader::from_str_owned(text);
  const auto chunks = reader.split_for_parallel(1);
  EXPECT_EQ(chunk_sizes(chunks), std::vector<std::size_t>({5242880, 5242880, 2097152}));
  expect_exact_cover(text, chunks);
}

TEST(StreamReaderChunks, InvalidUtf8ChunkIsAReplacedCopy) {
  // 402 bytes, a single chunk; the invalid byte makes the whole chunk an owned copy with "\xFF"
  // replaced by U+FFFD.
  const std::string text = repeat_line("abc\n", 100) + "\xFF\n";
  const StreamReader reader = StreamReader::from_str_owned(text);
  const auto chunks = reader.split_for_parallel(1);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0].text.is_owned());
  EXPECT_EQ(chunks[0].text.view(), repeat_line("abc\n", 100) + "\xEF\xBF\xBD\n");
}

// A text large enough to have its chunks' lines counted on the pool: every chunk starts on
// the line after all the line feeds before it, with lines of uneven length and empty lines.
TEST(StreamReaderChunks, LargeTextChunksCarryTheirLineNumbers) {
  std::string text;
  // Line lengths of 0 to 6 bytes, a doubled line feed every 13th line and an indented line every
  // 101st, until the text passes three times kParallelLineCountBytes.
  for (std::size_t i = 0; text.size() < kParallelLineCountBytes * 3; ++i) {
    text.append(i % 7, 'y');
    text.append(i % 13 == 0 ? "\n\n" : "\n");
    if (i % 101 == 0) text.append("  indented continuation\n");
  }
  const StreamReader reader = StreamReader::from_str_owned(text);
  for (std::size_t workers : {1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    const auto chunks = reader.split_for_parallel(workers);
    ASSERT_GT(chunks.size(), 1u);
    expect_exact_cover(text, chunks);
    for (const auto& c : chunks) {
      // Counts the line feeds before the chunk directly, independent of the reader.
      const auto before = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(c.byte_offset), '\n');
      EXPECT_EQ(c.line_number, static_cast<std::uint64_t>(before) + 1);
    }
  }
}

// A large text's validity is checked in parts; one malformed byte anywhere (at the start,
// before or after a line feed, inside a sequence cut short by a line feed, at the very end)
// still makes the chunk holding it an owned, repaired copy.
TEST(StreamReaderChunks, LargeTextWithOneMalformedByte) {
  std::string base;
  while (base.size() < kParallelLineCountBytes * 3) base += "caf\xC3\xA9 build line\n";
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, "\xFF"}, {base.size() / 2, "\xC3\n"}, {base.size() / 3, "\n\x80"}, {base.size(), "\xE2\x82"}};
  for (const auto& [at, bad] : cases) {
    SCOPED_TRACE(at);
    std::string text = base;
    text.insert(at, bad);
    const StreamReader reader = StreamReader::from_str_owned(text);
    const auto chunks = reader.split_for_parallel(8);
    std::size_t owned = 0;
    for (const auto& c : chunks) {
      if (!c.text.is_owned()) continue;
      ++owned;
      EXPECT_NE(c.text.view().find("\xEF\xBF\xBD"), std::string_view::npos);
      // The owned chunk must hold the replacement and start at or before where the bad bytes went
      // in.
      EXPECT_LE(c.byte_offset, at);
    }
    // Exactly one chunk, the one holding the bad bytes, becomes an owned copy; all other chunks
    // stay borrowed.
    EXPECT_EQ(owned, 1u);
    // 1 MiB chunks also check the cut-and-number path over the malformed text.
    expect_cut_apart_as_split(reader, std::size_t{1} << 20);
  }
  // All of it well-formed: every chunk is read in place.
  const StreamReader reader = StreamReader::from_str_owned(base);
  for (const auto& c : reader.split_for_parallel(8)) EXPECT_FALSE(c.text.is_owned());
}

}  // namespace
}  // namespace vantrel
