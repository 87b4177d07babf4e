#include "core/utils/lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/utils/byte_search.hpp"
#include "core/utils/command_line.hpp"
#include "core/utils/text.hpp"

using namespace vantrel;

namespace {

// Each line as "text|end", joined by commas, so a case reads as one string.
std::string render(std::string_view text, LineRule rule) {
  std::string out;
  std::size_t expect_offset = 0;
  for (const Line& line : Lines(text, rule)) {
    EXPECT_EQ(line.offset, expect_offset);
    EXPECT_EQ(line.full(), text.substr(line.offset, line.text.size() + line.end.size()));
    // A line known only by its place (kept from an earlier walk) is read back as the walk gives it.
    if (rule == LineRule::CrLf) {
      const bool has_lf = crlf_line_has_lf(text, line.offset, line.full().size());
      EXPECT_EQ(has_lf, line.has_lf());
      EXPECT_EQ(text.substr(line.offset, line.full().size() - (has_lf ? 1 : 0)), line.without_lf());
    }
    expect_offset = line.next_offset();
    if (!out.empty()) out += ',';
    out.append(line.text);
    out += '|';
    for (char c : line.end) out += c == '\r' ? 'R' : 'N';
  }
  EXPECT_EQ(expect_offset, text.size()) << "the lines must cover the whole text";
  // The walk that gives only each line with its end finds the same lines as the CrLf walk.
  if (rule == LineRule::CrLf) {
    std::vector<std::string_view> want;
    for (const Line& line : Lines(text, rule)) want.push_back(line.full());
    std::vector<std::string_view> got;
    for_each_line_with_end(text, [&](std::string_view full) { got.push_back(full); });
    EXPECT_EQ(got, want);
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) EXPECT_EQ(got[i].data(), want[i].data());
  }
  return out;
}

// The "user@host:dir$ " prompt as first read: the first "@" of the whole line and the first blank.
std::string_view strip_user_prompt_by_whole_line(std::string_view t) {
  const std::size_t at = t.find('@');
  const std::size_t blank = t.find(' ');
  if (at != std::string_view::npos && at > 0 && (blank == std::string_view::npos || at < blank) &&
      blank != std::string_view::npos && blank > at + 1 && (t[blank - 1] == '$' || t[blank - 1] == '#')) {
    return unicode::trim_start(t.substr(blank + 1));
  }
  return t;
}

}  // namespace

// strip_prompt looks for the prompt's "@" only before the first blank; every line of a small
// alphabet up to six bytes, alone and ahead of a long tail (past the inline byte search) that
// holds "@", "$ " and blanks, is stripped as the search through the whole line strips it.
TEST(CommandLine, UserPromptAgreesWithASearchOfTheWholeLine) {
  const std::string alphabet = "a@$# :";
  const std::string tail = std::string(2 * kInlineByteSearch, 'x') + "u@h:~$ gcc -c a.c @rsp";
  std::string line;
  for (std::size_t len = 0; len <= 6; ++len) {
    std::vector<std::size_t> digit(len, 0);
    for (;;) {
      line.assign(len, ' ');
      for (std::size_t i = 0; i < len; ++i) line[i] = alphabet[digit[i]];
      for (const std::string& text : {line, line + tail, "us" + line + tail}) {
        // A leading "+" or "$ " prompt is read before the user prompt; only the rest is compared.
        const std::string_view whole = unicode::trim_start(text);
        if (whole.starts_with('+') || (whole.size() >= 2 && whole[1] == ' ' && std::strchr("$%#>", whole[0]) != nullptr))
          continue;
        EXPECT_EQ(strip_prompt(text), strip_user_prompt_by_whole_line(whole)) << "line=[" << text << "]";
      }
      std::size_t i = 0;
      while (i < len && ++digit[i] == alphabet.size()) digit[i++] = 0;
      if (i == len) break;
    }
  }
  EXPECT_EQ(strip_prompt("me@box:~/src$ gcc -c a.c"), "gcc -c a.c");
  EXPECT_EQ(strip_prompt("gcc -c a.c -o me@box:~/src$"), "gcc -c a.c -o me@box:~/src$");
}

TEST(Lines, RulesTable) {
  struct Case {
    std::string text;
    std::string crlf, final_cr, lone_cr;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"a", "a|", "a|", "a|"},
      {"a\n", "a|N", "a|N", "a|N"},
      {"a\nb", "a|N,b|", "a|N,b|", "a|N,b|"},
      {"a\r\nb\r\n", "a|RN,b|RN", "a|RN,b|RN", "a|RN,b|RN"},
      {"\n\n", "|N,|N", "|N,|N", "|N,|N"},
      {"a\r", "a\r|", "a|R", "a|R"},
      {"\r", "\r|", "|R", "|R"},
      {"a\rb\nc", "a\rb|N,c|", "a\rb|N,c|", "a\rb|N,c|"},  // a "\r" with a "\n" after it is text
      {"x\ny\rz\rw", "x|N,y\rz\rw|", "x|N,y\rz\rw|", "x|N,y|R,z|R,w|"},
      {"a\r\r\n", "a\r|RN", "a\r|RN", "a\r|RN"},  // only one "\r" joins the line end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render(c.text, LineRule::CrLf), c.crlf);
    EXPECT_EQ(render(c.text, LineRule::CrLfOrFinalCr), c.final_cr);
    EXPECT_EQ(render(c.text, LineRule::LoneCrWithoutLf), c.lone_cr);
  }
}

TEST(Lines, ForEachLineStopsAndTakesEitherForm) {
  std::vector<std::string_view> seen;
  const bool stopped = for_each_line("a\nstop\nc\n", [&](std::string_view l) {
    seen.push_back(l);
    return l == "stop";
  });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(seen, (std::vector<std::string_view>{"a", "stop"}));

  std::vector<std::size_t> offsets;
  EXPECT_FALSE(for_each_line("ab\r\ncd", [&](const Line& l) { offsets.push_back(l.offset); }));
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 4}));
  EXPECT_EQ(split_lines("a\r\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
}

// The byte search reads the start of a range itself and the rest through memchr: it must give
// memchr's answer at every length around those borders, and never see a byte past the range
// (each range here is followed by the byte searched for).
TEST(ByteSearch, AgreesWithMemchrAndStaysInItsRange) {
  std::string buf(2 * kInlineByteSearch + 40, 'x');
  for (std::size_t n = 0; n + 1 < buf.size(); ++n) {
    for (std::size_t at : {n, std::size_t{0}, n / 2, n > 0 ? n - 1 : 0, std::size_t{15}, std::size_t{16},
                           kInlineByteSearch - 1, kInlineByteSearch, kInlineByteSearch + 1}) {
      std::string text = buf;
      text[n] = '\n';  // just past the range
      if (at < n) text[at] = '\n';
      const char* want = static_cast<const char*>(std::memchr(text.data(), '\n', n));
      EXPECT_EQ(memchr_short(text.data(), n, '\n'), want) << "n=" << n << " at=" << at;
    }
  }
}

// The two-byte search must answer as find does wherever the needle stands (in a block of
// sixteen, in the bytes after the last block, at the very end), and pass over near misses that
// hold both probe bytes, or the needle cut short by the end of the text.
TEST(ByteSearch, TwoByteSearchAgreesWithFind) {
  const std::string needle = "PRIVATE KEY-----";
  const std::vector<std::string> decoys = {"PRIVATE KEY----", "xxxxV" "xxxK", "PRIVATE KEY-x---", "P"};
  for (std::size_t n = 0; n <= 60; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (const std::string* piece : {&needle, &decoys[0], &decoys[1], &decoys[2], &decoys[3]}) {
        std::string text(n, '-');
        text.replace(at, std::min(piece->size(), n - at), piece->substr(0, n - at));
        // A second, whole needle further on: the first occurrence is the answer.
        if (n >= 40 && at + piece->size() + needle.size() <= n) text.replace(n - needle.size(), needle.size(), needle);
        EXPECT_EQ(find_by_two_bytes(text, needle, 4, 8), std::string_view(text).find(needle))
            << "n=" << n << " at=" << at << " text=" << text;
      }
    }
  }
}

// The walk over a byte's places must give each place once, in order, wherever it stands: in a
// text shorter than a block, at a block's first and last byte, in the bytes after the last whole
// block (read again as the last sixteen, those already given passed over), at the very end. The
// text is cut from a longer buffer whose next byte is the one looked for, which the walk must not
// see. A call that answers true ends the walk, and the walk then answers true.
TEST(ByteSearch, ForEachByteGivesEveryPlaceInOrder) {
  const auto every = [](std::size_t n) {
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    return all;
  };
  struct Case {
    std::size_t size;
    std::vector<std::size_t> places;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {5, {}},
      {40, {}},
      {1, {0}},
      {20, {0}},
      {15, {14}},
      {16, {15}},
      {17, {16}},
      {40, {15, 16, 17}},
      {31, {14, 15, 30}},
      {33, {0, 31, 32}},
      {47, {17, 33, 46}},
      {15, every(15)},
      {16, every(16)},
      {17, every(17)},
      {33, every(33)},
  };
  for (const Case& c : cases) {
    std::string buffer(c.size + 1, 'x');
    for (std::size_t at : c.places) buffer[at] = ':';
    buffer[c.size] = ':';  // just past the text
    const std::string_view text(buffer.data(), c.size);
    std::vector<std::size_t> seen;
    EXPECT_FALSE(for_each_byte(text, ':', [&](std::size_t at) {
      seen.push_back(at);
      return false;
    }));
    EXPECT_EQ(seen, c.places) << "size=" << c.size;
    // Stopped at each place in turn: the places before it and it, and nothing after.
    for (std::size_t stop = 0; stop < c.places.size(); ++stop) {
      seen.clear();
      EXPECT_TRUE(for_each_byte(text, ':', [&](std::size_t at) {
        seen.push_back(at);
        return seen.size() == stop + 1;
      }));
      EXPECT_EQ(seen, std::vector<std::size_t>(c.places.begin(), c.places.begin() + stop + 1))
          << "size=" << c.size << " stop=" << stop;
    }
  }
}

// Lines of every length up to past the inline search, as a naive split sees them.
TEST(Lines, SplitAgreesWithANaiveSplitAtEveryLineLength) {
  std::string text;
  std::vector<std::string> want;
  for (std::size_t len = 0; len < 2 * kInlineByteSearch + 20; len += (len < 40 ? 1 : 7)) {
    want.emplace_back(len, static_cast<char>('a' + len % 26));
    text += want.back();
    text += len % 3 == 0 ? "\r\n" : "\n";
  }
  text += "last";
  want.emplace_back("last");
  const std::vector<std::string_view> got = split_lines(text);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want);
  render(text, LineRule::CrLf);  // each line with its end, by both walks, on either side of the inline search
}

TEST(TextToolkit, ContainsAny) {
  EXPECT_TRUE(contains_any("build failed", {"error", "failed"}));
  EXPECT_FALSE(contains_any("build FAILED", {"error", "failed"}));
  EXPECT_TRUE(contains_any_ascii_ci("build FAILED", {"error", "failed"}));
  EXPECT_FALSE(contains_any("", {"x"}));
  const std::vector<std::string_view> words = {"panic", "fatal"};
  EXPECT_TRUE(contains_any("a fatal b", words));
}

TEST(TextToolkit, WhiteSpaceWords) {
  struct Case {
    std::string text;
    std::vector<std::string_view> words;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\r\n", {}},
      {"a", {"a"}},
      {"  r12 | alice\t", {"r12", "|", "alice"}},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       {"a", "b", "c"}},                            // U+00A0 and U+3000 separate words
      {"\xEF\xBB\xBFx y", {"\xEF\xBB\xBFx", "y"}},  // U+FEFF does not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(white_space_words(c.text), c.words);
    const auto lead = leading_white_space_words<2>(c.text);
    EXPECT_EQ(lead.count, std::min<std::size_t>(2, c.words.size()));
    for (std::size_t i = 0; i < lead.count; ++i) EXPECT_EQ(lead.words[i], c.words[i]);
  }
}

TEST(TextToolkit, ContainsAnchored) {
  struct Case {
    std::string_view text, needle;
    std::size_t anchor;
    bool found;
  };
  const Case cases[] = {
      {"  --> src/main.rs:3:5", "-->", 2, true},
      {"->->-->", "-->", 2, true},    // the anchor byte occurs before the whole needle does
      {"-- >", "-->", 2, false},
      {"-->", "-->", 0, true},
      {"->", "-->", 2, false},         // shorter than the needle
      {"x $PL y", "$PL", 2, true},
      {"$P $L", "$PL", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(contains_anchored(c.text, c.needle, c.anchor), c.found);
  }
}
