// What the dispatcher holds every plugin's output to: the slice's failure lines stay, and the
// output costs the reader no more tokens than the slice. With the token estimate and the
// failure-line rules it rests on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/plugin_dispatcher/frame.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/token_count.hpp"
#include "dispatcher_harness.hpp"
#include "utils/unicode.hpp"

using namespace vantrel;

TEST(ModelTokenCount, FollowsTheTokenizer) {
  // Counts of the o200k_base tokenizer (PyPI bpe-openai) for lines of the kinds the module sees.
  struct Case {
    std::string text;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"", 0},
      {"Exception in thread \"main\" java.lang.IllegalStateException: Failed to start order service\n", 18},
      {"\tat com.acme.orders.OrderService.start(OrderService.java:88)\n", 14},
      {"{\"ts\":\"2024-05-14T08:00:00.111Z\",\"level\":\"error\",\"msg\":\"operation failed\",\"retry_in_ms\":500}\n", 34},
      {"src/io.cpp:88:5: error: 'fsync' was not declared in this scope\n", 21},
      {"10.0.0.7 - - [12/Mar/2024:10:00:01 +0000] \"GET /api/v1/users/219422 HTTP/1.1\" 200 5034 \"-\" "
       "\"curl/8.5.0\"\n",
       57},
      {"$JST|$PK2|OrderPipelineStage.process|(OrderPipelineStage.java:100)\n", 20},
      {std::string(80, '=') + "\n", 2},
      {"a1f4b9d2e7c3\n", 13},
      {" +   \u251c\u2500 aws:sqs:Queue       jobs       created (1s)\n", 18},
      {"Die Datei wurde nicht gefunden: /home/j\u00fcrgen/\u00fcbersicht.txt\n", 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto estimate = static_cast<double>(model_token_count(c.text));
    const auto real = static_cast<double>(c.tokens);
    // Within a fifth either way, where bytes / 4 is off by up to three times.
    EXPECT_LE(std::abs(estimate - real), std::max(1.0, 0.2 * real));
  }
}

TEST(ModelTokenCount, ReadsEveryCharacterClass) {
  // The counts the estimate has always given for text that walks each of its rules: letters
  // outside ASCII, punctuation from the 0xE2 block, stray UTF-8 bytes, tags in capitals after a
  // mark, escapes, case changes inside a word, white-space runs before a word or a mark, digit
  // runs, mixed punctuation runs and long words.
  struct Case {
    std::string text;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9\n", 4},
      {"\xe2\x94\x9c\xe2\x94\x80\xe2\x94\x80 src \xe2\x86\x92 dst \xe2\x80\x94 ok\n", 7},
      {"stray \x80\xbf bytes \xc3 and \xF0\x9F\x98\x80\xF0\x9F\x98\x80 emoji\n", 8},
      {"$NINJA |JEX _ABCD .FOO -ERROR (WARNING /USR\n", 17},
      {"\x1b[31mred\x1b[0m \x01\x02 done\x7f\n", 13},
      {"parseHTTPResponse getURLForKey XMLHttpRequest aB\n", 11},
      {"  \t\v\f \n\r\n   word   ;;;  ,.; ...\n", 7},
      {"12 1234 1234567 0x1f 3.14159 2024-05-14\n", 26},
      {"a//b\\\\c ::= -> => <= != ;\n/\n", 11},
      {"supercalifragilisticexpialidocious extraordinarily x\n", 9},
      // Runs of lower-case letters read eight at a time: words that end on, just past and inside
      // such a block, at a capital, a digit, a letter outside ASCII, "_" and "|".
      {"abcdefgh abcdefghIjklmnop abcdefghi1 abcdefg\xc3\xa9xyzwvut lowercaseletters_and|pipes\n", 18},
      // Runs of letters that open with a capital or after one, long ones among them.
      {"xY a1bcdefghij Kabcdefghijklmnop MNOPqrstuvwxyzab\n", 13},
      // Punctuation runs of one mark: before a reference or an option, an escape alone, one that
      // takes the line ends and "/" after it, one that ends the text.
      {"g++ -std=c++20 $M109 -fPIC $P7/render -o $P8/x.o\n", 26},
      {"a;\n/\nb \x01x ;\r\n/ \x1b\n", 9},
      {"end-", 2},
      {"end \x01", 3},
      {"\x02", 2},
      {" .x ,y (z) -", 8},
      // Words after a mark that are not capitals throughout, or too short to be a tag.
      {"$Ab $aBC $ABc $AB a$ABCD x:ABC", 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(model_token_count(c.text), c.tokens);
  }
}

TEST(ModelTokenCount, TagsInCapitalsAreCommonWordsOnlyWhenSpelledExactly) {
  // A tag after a mark costs one token (and the mark one) when it is a common word, two letters
  // a token otherwise. The common words are told apart by every byte and by length: one letter
  // more or less, a word that ends like one, and words just past the longest common one are rare.
  struct Case {
    std::string text;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"$ERROR", 2},     {"$ADD", 2},        {"$SUMMARY", 2},     {"$RUNNING", 2},    {"$ID", 2},
      {"$ERRORX", 4},    {"$ERRO", 3},       {"$XERROR", 4},      {"$ADDS", 3},       {"$AD", 2},
      {"$SUMMARYX", 5},  {"$SUMMARYXY", 6},  {"$SUMMARYXYZ", 6},  {"$ABC", 3},        {"$GCC", 3},
      {"[DIAG]", 4},     {"[INFO]", 3},      {"|FAILED", 2},      {"|FAILEDX", 5},    {"$ERROR_", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(model_token_count(c.text), c.tokens);
  }
}

TEST(ModelTokenCount, AQuickReachIsOneTheWholeCountMakes) {
  // The dispatcher takes a form as fitting where the quick pass says the slice's count reaches
  // the bound, without counting the slice: the pass may answer "no" where the count does reach
  // it, never "yes" where it does not. Texts that walk every rule of the count, lines of machine
  // output on both sides of the sixteen-byte blocks, text beyond ASCII, and random text over the
  // bytes that matter; every bound up to past the whole count.
  std::vector<std::string> texts = {
      "",
      "x",
      "/",
      "$NINJA |JEX _ABCD .FOO -ERROR (WARNING /USR\n\x1b[31mred\x1b[0m \x01\x02 done\x7f\n",
      "12 1234 1234567 0x1f 3.14159 2024-05-14\n  \t\v\f \n\r\n   word   ;;;  ,.; ...\n",
      "a//b\\\\c ::= -> => <= != ;\n/\n=\n/ x ==/a ++a --b \t-c \n-d\n/e\n\r\n9",
      "g++ -std=c++17 -O2 -Wall -Wextra -I/home/ci/builds/app/include -c src/a/b.cpp -o build/obj/b.o\n",
      "src/a/b.cpp:12:3: warning: unused variable 'x' [-Wunused-variable]\n   12 |   int x = 0;\n      |       ^\n",
      "make[1]: Entering directory '/home/ci/builds/app/src'\n$M3 $P12/render.o $P12/index.o\n",
      "10.0.0.7 - - [12/Mar/2024:10:00:01 +0000] \"GET /api/v1/users/219422 HTTP/1.1\" 200 5034 \"-\"\n",
      "{\"level\":\"info\",\"ts\":\"2024-05-14T10:00:01Z\",\"msg\":\"request served\",\"status\":200}\n",
      "caf\xc3\xa9 na\xc3\xafve r\xc3\xa9sum\xc3\xa9 and a long line of plain words after them\n",
      "a long line of plain words before a letter beyond ASCII: caf\xc3\xa9\n",
      std::string(40, '=') + "\n" + std::string(40, '-') + "\n" + std::string(33, ' ') + "x/y",
  };
  const std::string alphabet = "aBz09 \t\v\f\n\r/$-_.:=+()[]|\x1b\x01~#@\"'`{\x7f";
  std::mt19937 rng(2024);
  for (int k = 0; k < 20000; ++k) {
    std::string s;
    // One in ten long enough for several blocks of the wide pass, which carries each block's
    // classes to the next.
    const int len = static_cast<int>(rng() % (k % 10 == 0 ? 300 : 70));
    for (int j = 0; j < len; ++j) s += alphabet[rng() % alphabet.size()];
    texts.push_back(std::move(s));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::uint64_t whole = model_token_count(text);
    for (std::uint64_t bound = 0; bound <= whole + 2; ++bound) {
      ASSERT_TRUE(!model_token_count_reaches(text, bound) || bound <= whole) << bound;
    }
  }
  // On machine output in ASCII the pass tells most of the count: a form that saves a third of
  // a slice's tokens is settled without counting the slice.
  for (std::size_t k = 6; k <= 10; ++k) {
    SCOPED_TRACE(texts[k]);
    const std::uint64_t whole = model_token_count(texts[k]);
    EXPECT_TRUE(model_token_count_reaches(texts[k], whole * 2 / 3));
  }
  // A text is read only while its bytes are ASCII: one that opens beyond it gets no answer.
  EXPECT_FALSE(model_token_count_reaches(texts[11], 1));

  // How far the pass reaches on texts that walk each of its rules: words and digit runs, line
  // ends before a "/" that a punctuation run takes after its marks, a mark after a space or
  // after another mark before a letter, and blanks before a digit. Short texts are read byte by
  // byte; behind sixteen bytes of padding the same texts are read in blocks, and behind three
  // times as much in blocks of thirty-two where the processor has AVX2: the same pieces, two
  // more words before them. After the text, a run of marks and a letter beyond ASCII (the
  // wider blocks hand the block that holds it to the sixteen-position ones) end the reach.
  struct Reach {
    std::string text;
    std::uint64_t plain;
    std::uint64_t padded;
    std::uint64_t beyond;
  };
  const Reach reaches[] = {
      {"a=\n/b", 2, 3, 5},
      {"a=\n/b=\nc", 4, 5, 7},
      {"x $P7/a ::y ++z \t-w /v", 12, 13, 15},
      {"9 8\n7 =6 x\n=y\n/z", 11, 13, 15},
      {"ab12cd34 ef\t\t56\n\n78", 9, 10, 13},
      {"=\n/==\n/a__b--c//d\\\\e  \x1b[1mX\x7f", 12, 13, 14},
      {"0123456789abcdef/0123456789abcdef=\n/ghij", 6, 8, 10},
  };
  const std::string padding = "abcdefghijklmnop ";
  for (const Reach& r : reaches) {
    const std::string wide = padding + padding + padding + r.text;
    for (const auto& [text, reach] :
         {std::pair{r.text, r.plain}, std::pair{padding + r.text, r.padded}, std::pair{wide, r.padded + 2},
          std::pair{wide + std::string(40, '-') + "caf\xc3\xa9 x", r.beyond}}) {
      SCOPED_TRACE(text);
      EXPECT_TRUE(model_token_count_reaches(text, reach));
      EXPECT_FALSE(model_token_count_reaches(text, reach + 1));
      // The pass's own count: all of it where no bound stops it, the bound where one does.
      EXPECT_EQ(model_token_count_floor(text, UINT64_MAX), reach);
      EXPECT_EQ(model_token_count_floor(text, reach + 1), reach);
      EXPECT_GE(model_token_count_floor(text, reach), reach);
    }
  }
}

TEST(ModelTokenCount, ABoundIsOneTheWholeCountStaysWithin) {
  // The dispatcher takes a follow-up's output as fitting where this bound fits, without counting
  // it: the bound may be far above the count, never below it. Texts that walk every rule (words
  // cut at a capital, rare capitals after a mark, marks that lead a word or join it, a space
  // before a mark, a "/" taken after line ends, digits, controls), lines of machine output,
  // random text over the bytes that matter and the same behind sixteen-byte blocks.
  std::vector<std::string> texts = {
      "",
      "x",
      "/usr/include/c++/12/bits/stl_vector.h:1124: fooBarBaz $NINJA |JEX _ABCD .FOO -ERROR (WARNING",
      " /usr -x (y .z _w\n/usr\n/(a =/(b\t-c\x01\x1b[0m 1234567 12 1\r\n",
      "{\"level\":\"info\",\"ts\":\"2024-05-14T10:00:01Z\",\"msg\":\"request served\",\"status\":200}\n",
      "10.0.0.7 - - [12/Mar/2024:10:00:01 +0000] \"GET /api/v1/users/219422 HTTP/1.1\" 200 5034 \"-\"\n",
  };
  const std::string alphabet = "aBzZQ09 \t\v\f\n\r/$-_.:=+()[]|\x1b\x01~#@\"'`{\x7f";
  const char* const words[] = {"ERROR", "NINJA", "GET", "abcdefghijklmnopqrstu", "ABCDEFGHIJKLMNOPQ", "fooBarBaz",
                               "123456789", "\n/", "\r\n", "  ", "$P1", "|JEX", "_ABCD", "(WARNING", ".FOO", "-x"};
  std::mt19937 rng(2026);
  for (int k = 0; k < 20000; ++k) {
    // Behind sixteen bytes the blocks read the text, behind sixty-four the wider blocks too
    // where the processor has AVX2, carrying what they saw to the narrower ones after them.
    const char* const pads[] = {"", "abcdefghijklmnop ",
                                "abcdefghijklmnop abcdefghijklmno\nabcdefghijklmnopqrstuvwxyzABCDEF "};
    std::string s = pads[k % 3];
    const int len = static_cast<int>(rng() % (k % 3 == 2 ? 100 : 40));
    for (int j = 0; j < len; ++j) {
      if (rng() % 4 == 0) {
        s += words[rng() % std::size(words)];
      } else {
        s += alphabet[rng() % alphabet.size()];
      }
    }
    texts.push_back(std::move(s));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::optional<std::uint64_t> bound = model_token_count_at_most(text);
    ASSERT_TRUE(bound.has_value());
    EXPECT_GE(*bound, model_token_count(text));
  }
  // Texts whose bound is their count, in every block position: a tab before a mark opens a
  // piece of its own and a space before one does not, marks that join the word they lead, blanks
  // before digits, line ends and "/" after marks, runs of blanks. A bound that lost a token on
  // any of them would fall below the count here, where the random texts' slack could hide it.
  const std::string lines = "one two three four five six seven eight nine ten eleven twelve x\n";
  const std::string xs = "x x x x x x x x x x x x x x x x x x x x x";
  for (const char* exact : {"a\t-b \t-c\t-d", "x -y -z (w .v", "ab\tcd\tef gh", "x\n9 8\t7", "a::b c\n/d",
                            "a\r\nb\r\n", "\t\tx  y"}) {
    for (std::size_t shift = 0; shift <= 40; ++shift) {
      const std::string text = xs.substr(0, shift) + "\n" + exact + "\n" + lines + lines;
      SCOPED_TRACE(text);
      EXPECT_EQ(model_token_count_at_most(text), model_token_count(text));
      EXPECT_EQ(model_token_count_at_most(text.substr(0, shift + 1 + std::strlen(exact))),
                model_token_count(text.substr(0, shift + 1 + std::strlen(exact))));
    }
  }
  // Beyond ASCII there is no bound.
  EXPECT_FALSE(model_token_count_at_most("caf\xc3\xa9 and a line long enough for a block").has_value());
}

TEST(ModelTokenCount, SplitsAtASpaceAfterAByteThatIsNotWhiteSpace) {
  // The fold counts a line and its record without the fields they share (" <value>" between
  // spaces): that holds only if the count of a text is the sum of its two parts cut before any
  // space that follows a byte other than white space, whatever stands on either side.
  const std::string texts[] = {
      "commit 3634738b69394a7205920c2bef6e5a0d14cd9e11",
      "Merge: 1a2b3c4 5d6e7f8 and $NINJA |JEX _ABCD .FOO -ERROR (WARNING /USR done",
      "Date:   Sat Jun 1 07:56:45 2024 -0800 abcdefghijklmnopqrstu parseHTTPResponse x",
      "12 1234 1234567 0x1f 3.14159 2024-05-14 ;;; ,.; ... ==== \t\v word\tnext\t",
      "caf\xc3\xa9 \xe2\x94\x9c\xe2\x94\x80 stray \x80\xbf \xc3 \xF0\x9F\x98\x80 \xe2 tail \xc3",
      "10.0.0.7 - - [12/Mar/2024:10:00:01 +0000] \"GET /api/v1/users/219422 HTTP/1.1\" 200 5034 \"-\"",
      "1 =37 =0800 $M12 ABCDEFGHIJ $ABCDEFGHIJ x/ / y \x1b[31m red",
  };
  for (const std::string& text : texts) {
    for (std::size_t at = 1; at < text.size(); ++at) {
      const char before = text[at - 1];
      if (text[at] != ' ' || before == ' ' || before == '\t' || before == '\v' || before == '\f') continue;
      SCOPED_TRACE(text.substr(0, at) + "|" + text.substr(at));
      EXPECT_EQ(model_token_count(text), model_token_count(text.substr(0, at)) + model_token_count(text.substr(at)));
    }
  }
}

namespace {

// The quick passes of the count read byte by byte, as their rules are written (ASCII only).
enum class ByteClass { Letter, Digit, LineEnd, Blank, Mark };
ByteClass class_of(unsigned char c) {
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return ByteClass::Letter;
  if (c >= '0' && c <= '9') return ByteClass::Digit;
  if (c == '\n' || c == '\r') return ByteClass::LineEnd;
  if (c == ' ' || c == '\t' || c == '\v' || c == '\f') return ByteClass::Blank;
  return ByteClass::Mark;
}

// model_token_count_floor with no bound: the runs it counts that end at each byte, by the byte
// before it and the one before that (a letter before the text), and the one the last byte ends.
std::uint64_t floor_by_bytes(const std::string& s) {
  std::uint64_t counted = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const unsigned char q = i >= 2 ? s[i - 2] : 'a', p = s[i - 1], c = s[i];
    const ByteClass kq = class_of(q), kp = class_of(p), kc = class_of(c);
    bool ends = false;
    switch (kp) {
      case ByteClass::Letter: ends = kc != ByteClass::Letter; break;
      case ByteClass::Digit: ends = kc != ByteClass::Digit; break;
      case ByteClass::Mark:
        ends = kc == ByteClass::Blank || kc == ByteClass::Digit ||
               (kc == ByteClass::Letter && (q == ' ' || (kq == ByteClass::Mark && q != '/')));
        break;
      case ByteClass::LineEnd:
        ends = kc == ByteClass::Letter || kc == ByteClass::Digit || (kc == ByteClass::Mark && c != '/');
        break;
      case ByteClass::Blank: ends = kc == ByteClass::Digit; break;
    }
    counted += ends ? 1 : 0;
  }
  if (!s.empty()) {
    const ByteClass k = class_of(static_cast<unsigned char>(s.back()));
    counted += k == ByteClass::Letter || k == ByteClass::Digit || k == ByteClass::Mark ? 1 : 0;
  }
  return counted;
}

// model_token_count_at_most: the runs' openings and shares, summed byte by byte.
std::uint64_t at_most_by_bytes(const std::string& s) {
  std::uint64_t starts = 0, digit_runs = 0, letters = 0, long_letters = 0, capitals_after = 0, digits = 0,
                marks_after = 0, controls = 0, letter_run = 0;
  bool was_letter = false, was_lower = false, was_upper = false, was_digit = false, was_blank = false,
       was_mark = false, was_slash = false, was_space = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    const ByteClass k = class_of(c);
    const ByteClass next = i + 1 < s.size() ? class_of(s[i + 1]) : ByteClass::LineEnd;
    const bool letter = k == ByteClass::Letter, lower = c >= 'a' && c <= 'z', upper = letter && !lower;
    const bool digit = k == ByteClass::Digit, mark = k == ByteClass::Mark;
    const bool blank = k == ByteClass::Blank || k == ByteClass::LineEnd;
    const bool joins = c == '.' || c == '_' || c == '/' || c == '(' || c == '-';
    const bool mark_opens = mark && (!was_mark || was_slash);
    const bool free_lead = mark_opens && joins && next == ByteClass::Letter && !was_space;
    const bool blank_opens = blank && !was_blank;
    const bool lone_lead = blank_opens && (((c == ' ' || c == '\t') && next == ByteClass::Letter) ||
                                           (c == ' ' && next == ByteClass::Mark));
    starts += (letter && !was_letter) || (blank_opens && !lone_lead) || (mark_opens && !free_lead) ||
              (upper && was_lower);
    letter_run = letter ? letter_run + 1 : 0;
    digit_runs += digit && !was_digit;
    letters += letter;
    long_letters += letter_run >= 8;
    capitals_after += upper && was_upper;
    digits += digit;
    marks_after += mark && was_mark;
    controls += mark && c < 0x20;
    was_letter = letter, was_lower = lower, was_upper = upper, was_digit = digit, was_blank = blank, was_mark = mark,
    was_slash = c == '/', was_space = c == ' ';
  }
  return starts + digit_runs + (digits - digit_runs) / 3 + std::min(letters / 8, long_letters) + capitals_after / 2 +
         marks_after / 5 + controls;
}

}  // namespace

TEST(ModelTokenCount, TheQuickPassesCountWhatTheirRulesCountByteByByte) {
  // The quick passes read a text sixteen, thirty-two or sixty-four bytes at a time, carrying the
  // classes of the bytes before each block (and the letters of the sixteen before) into the
  // next. Whatever the width and wherever the blocks fall, they count what the rules count byte
  // by byte: random texts of machine output's bytes and words, up to many blocks long.
  const std::string alphabet = "aBzZQ09 \t\v\f\n\r/$-_.:=+()[]|\x1b\x01~#@\"'`{\x7f";
  const char* const words[] = {"ERROR", "abcdefghijklmnopqrstu", "ABCDEFGHIJKLMNOPQ", "fooBarBaz", "123456789",
                               "\n/", "\r\n", "  ", " -x", "$P1", "|JEX", "(WARNING", ".FOO", "a/b/c"};
  std::mt19937 rng(2027);
  for (int k = 0; k < 4000; ++k) {
    std::string s;
    const int len = static_cast<int>(rng() % (k % 4 == 0 ? 400 : 160));
    while (static_cast<int>(s.size()) < len) {
      if (rng() % 4 == 0) {
        s += words[rng() % std::size(words)];
      } else {
        s += alphabet[rng() % alphabet.size()];
      }
    }
    SCOPED_TRACE(s);
    const std::uint64_t floor = floor_by_bytes(s);
    ASSERT_EQ(model_token_count_floor(s, UINT64_MAX), floor);
    ASSERT_EQ(model_token_count_floor(s, floor + 1), floor);
    for (std::uint64_t bound = 1; bound <= floor; bound += 1 + bound / 4) {
      ASSERT_GE(model_token_count_floor(s, bound), bound) << bound;
    }
    ASSERT_EQ(model_token_count_at_most(s), at_most_by_bytes(s));
  }
}

namespace {

// The count as the walk takes it, each word, digit run, punctuation run or run of blanks after
// the other (the way the count was taken before its masks): the reference the masks' count is
// held to.
bool walk_letter(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= 0x80 && c != 0xE2); }
bool walk_mark(unsigned char c) {
  return !walk_letter(c) && !(c >= '0' && c <= '9') && c != '\n' && c != '\r' && c != ' ' && c != '\t' &&
         c != '\v' && c != '\f';
}
bool walk_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool walk_line_end(unsigned char c) { return c == '\n' || c == '\r'; }
bool walk_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool walk_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool walk_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }

std::size_t walk_continuation(const std::string& s, std::size_t i) {
  std::size_t extra = 0;
  while (i + 1 + extra < s.size() && extra < 3 && (static_cast<unsigned char>(s[i + 1 + extra]) & 0xC0) == 0x80) ++extra;
  return extra;
}

bool walk_rare_capitals(const std::string& word) {
  static const std::vector<std::string> common = {
      "ERROR", "ERRORS", "WARN", "WARNING", "INFO", "DEBUG", "TRACE", "FATAL", "FAIL", "FAILED", "FAILURE",
      "PASS", "PASSED", "SUCCESS", "SKIPPED", "SUMMARY", "BUILD", "TEST", "TESTS", "NOTE", "TODO", "GET",
      "POST", "PUT", "HEAD", "HTTP", "HTTPS", "JSON", "XML", "HTML", "CODE", "SELECT", "FROM", "WHERE",
      "INSERT", "INTO", "VALUES", "UPDATE", "DELETE", "CREATE", "TABLE", "NULL", "NOT", "AND", "TRUE",
      "FALSE", "ID", "URL", "API", "LOG", "USER", "TIME", "DATE", "NAME", "TYPE", "STATUS", "READY",
      "RUNNING", "DONE", "ALL", "THE", "FOR", "SET", "KEY", "END", "NEW", "OLD", "ADD"};
  if (word.size() < 3) return false;
  for (char c : word) {
    if (!walk_upper(static_cast<unsigned char>(c))) return false;
  }
  return std::find(common.begin(), common.end(), word) == common.end();
}

std::size_t walk_word(const std::string& s, std::size_t lead, std::size_t start, std::uint64_t& tokens) {
  std::size_t j = start, extra = 0;
  while (j < s.size()) {
    const unsigned char c = s[j];
    if (!walk_letter(c)) break;
    if (j > start && walk_upper(c) && walk_lower(static_cast<unsigned char>(s[j - 1]))) break;
    if (c >= 0x80) {
      const std::size_t more = walk_continuation(s, j);
      extra += more;
      j += more;
    }
    ++j;
  }
  const std::size_t letters = j - start - extra;
  const unsigned char lead_byte = s[lead];
  const bool mark = lead != start && walk_mark(lead_byte);
  if (mark && lead_byte != '_' && walk_rare_capitals(s.substr(start, j - start))) {
    tokens += (letters + 1) / 2;
  } else {
    tokens += 1 + letters / 8;
  }
  if (mark && std::string_view("._/(-").find(static_cast<char>(lead_byte)) == std::string_view::npos) ++tokens;
  return j;
}

std::size_t walk_marks(const std::string& s, std::size_t j, std::uint64_t& tokens) {
  const unsigned char first = s[j];
  std::size_t marks = 0;
  bool same = true;
  std::uint64_t controls = 0;
  while (j < s.size() && walk_mark(static_cast<unsigned char>(s[j]))) {
    const unsigned char c = s[j];
    const std::size_t len = c < 0x80 ? 1 : 1 + walk_continuation(s, j);
    if (marks > 0 && (len != 1 || c != first)) same = false;
    if (c < 0x20) ++controls;
    ++marks;
    j += len;
  }
  while (j < s.size() && (s[j] == '\n' || s[j] == '\r' || s[j] == '/')) ++j;
  tokens += (same ? 1 : 1 + (marks - 1) / 5) + controls;
  return j;
}

std::size_t walk_blanks(const std::string& s, std::size_t i, std::uint64_t& tokens) {
  std::size_t j = i + 1;
  while (j < s.size() && (walk_space(static_cast<unsigned char>(s[j])) || walk_line_end(static_cast<unsigned char>(s[j])))) ++j;
  if (j < s.size() && j - i > 1 && s[j - 1] == ' ' &&
      (walk_letter(static_cast<unsigned char>(s[j])) || walk_mark(static_cast<unsigned char>(s[j])))) {
    --j;
  }
  ++tokens;
  return j;
}

std::uint64_t count_by_walk(const std::string& s) {
  std::uint64_t tokens = 0;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    const unsigned char next = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (walk_letter(c)) {
      i = walk_word(s, i, i, tokens);
    } else if (walk_digit(c)) {
      std::size_t j = i + 1;
      while (j < n && walk_digit(static_cast<unsigned char>(s[j]))) ++j;
      tokens += (j - i + 2) / 3;
      i = j;
    } else if (walk_space(c)) {
      if (i + 1 < n && walk_letter(next)) {
        i = walk_word(s, i, i + 1, tokens);
      } else if (c == ' ' && i + 1 < n && walk_mark(next)) {
        i = walk_marks(s, i + 1, tokens);
      } else {
        i = walk_blanks(s, i, tokens);
      }
    } else if (walk_mark(c)) {
      const std::size_t len = c < 0x80 ? 1 : 1 + walk_continuation(s, i);
      i = i + len < n && walk_letter(static_cast<unsigned char>(s[i + len])) ? walk_word(s, i, i + len, tokens)
                                                                             : walk_marks(s, i, tokens);
    } else {
      i = walk_blanks(s, i, tokens);
    }
  }
  return tokens;
}

}  // namespace

TEST(ModelTokenCount, TheMasksCountWhatTheWalkCounts) {
  // The count reads a text in ASCII as bit masks, sixty-four bytes at a time, carrying from
  // block to block the line ends a punctuation run takes, the blanks that begin a stretch and
  // the runs of letters, digits and marks; a text it cannot read so is walked as before. Either
  // way the count is the walk's: random texts of machine output's bytes and words (long words,
  // long digit runs, runs of mixed marks, capitals after marks, runs of blanks before a word or a
  // mark, line ends after marks and before "/", escapes, bytes beyond ASCII), many blocks long,
  // each counted whole and as far as a bound asks.
  const std::string alphabet = "aAbZzy09 \t\v\f\n\r/.-_(;:$|[]{}\"'\x01\x1f~,=+*#<>!?XYZ";
  const char* const words[] = {"ERROR", "NINJA", "GET", "abcdefghijklmnopqrstuvwxyzabcdefgh", "ABCDEFGHIJKLMNOPQRS",
                               "fooBarBaz", "12345678901234567890", "\r\n", "  ", "$P1", "|JEX", "_ABCD", "(WARNING",
                               ".FOO", "-x", "=====", "=-=-=-=-", "\x01\x02", "\t\t", "HTTPServer", "ABc", "$ABC",
                               "$ABCDEFGHIJ", "1234", "x\n\ty", ";\n\r\n x", "abcdefgh", "abcdefghijklmnop",
                               "Abcdefghijklmnopq", "caf\xc3\xa9", "\xe2\x94\x80"};
  std::mt19937 rng(2028);
  for (int k = 0; k < 6000; ++k) {
    std::string s;
    const int len = static_cast<int>(rng() % (k % 5 == 0 ? 700 : 200));
    const bool plain = k % 3 != 0;  // ASCII, with no "/" right after a line end: the masks read it
    while (static_cast<int>(s.size()) < len) {
      const std::string more =
          rng() % 3 == 0 ? words[rng() % std::size(words)] : std::string(1, alphabet[rng() % alphabet.size()]);
      for (const char c : more) {
        if (plain && (static_cast<unsigned char>(c) >= 0x80 ||
                      (c == '/' && !s.empty() && (s.back() == '\n' || s.back() == '\r')))) {
          continue;
        }
        s += c;
      }
    }
    SCOPED_TRACE(s);
    const std::uint64_t walked = count_by_walk(s);
    ASSERT_EQ(model_token_count(s), walked);
    TokenCounter counter(s);
    const std::uint64_t so_far = counter.count_to(walked / 2 + 1);
    ASSERT_TRUE(so_far == walked || (so_far >= walked / 2 + 1 && so_far < walked));
    ASSERT_EQ(counter.total(), walked);
  }
}

TEST(ModelTokenCount, TheQuickPassesClassEveryAsciiByteAsTheRulesDo) {
  // The passes and the masks' count class the bytes of a block by ranges, by compares and by
  // tables of the bytes' halves: texts of every ASCII byte, long enough that the widest blocks
  // read them, are counted as the rules count them byte by byte and as the walk counts them.
  std::mt19937 rng(2029);
  for (int k = 0; k < 3000; ++k) {
    std::string s(64 + rng() % 200, ' ');
    for (char& c : s) c = static_cast<char>(rng() % 128);
    SCOPED_TRACE(s);
    const std::uint64_t floor = floor_by_bytes(s);
    ASSERT_EQ(model_token_count_floor(s, UINT64_MAX), floor);
    ASSERT_EQ(model_token_count_at_most(s), at_most_by_bytes(s));
    ASSERT_EQ(model_token_count(s), count_by_walk(s));
  }
}

TEST(ModelTokenCount, CountingAsFarAsNeededAgreesWithTheWholeCount) {
  // The dispatcher counts a slice only until the count settles its comparison: a count taken
  // part of the way never passes the whole count, stops at the bound or at the end, and goes on
  // from there to the whole count, whatever the pieces the bound falls in.
  const std::string texts[] = {
      "",
      "x",
      "step 1: copying the assets of the landing page to the bucket\n",
      "$NINJA |JEX _ABCD .FOO -ERROR (WARNING /USR\n\x1b[31mred\x1b[0m \x01\x02 done\x7f\n",
      "12 1234 1234567 0x1f 3.14159 2024-05-14\n  \t\v\f \n\r\n   word   ;;;  ,.; ...\n",
      "parseHTTPResponse caf\xc3\xa9 \xe2\x94\x9c\xe2\x94\x80 stray \x80\xbf \xc3 \xF0\x9F\x98\x80 " +
          std::string(80, '=') + "\n",
      "10.0.0.7 - - [12/Mar/2024:10:00:01 +0000] \"GET /api/v1/users/219422 HTTP/1.1\" 200 5034 \"-\"\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::uint64_t whole = model_token_count(text);
    for (std::uint64_t bound = 0; bound <= whole + 2; ++bound) {
      TokenCounter counter(text);
      const std::uint64_t part = counter.count_to(bound);
      EXPECT_LE(part, whole);
      EXPECT_TRUE(part >= bound || part == whole) << bound;
      EXPECT_EQ(counter.count_to(bound), part) << bound;  // a bound reached reads no further
      EXPECT_EQ(counter.total(), whole) << bound;
    }
  }
}

TEST(FailureLines, WhatReportsAFailure) {
  struct Case {
    std::string line;
    bool failure;
  };
  const Case cases[] = {
      {"src/io.cpp:88:5: error: 'fsync' was not declared in this scope", true},
      {"TypeError: Cannot read properties of undefined (reading 'email')", true},
      {"Traceback (most recent call last):", true},
      {"Caused by: java.sql.SQLTransientConnectionException: pool-1 - Connection is not available", true},
      {"thread 'main' panicked at src/main.rs:4:5:", true},
      {"error[E0308]: mismatched types", true},
      {"--- FAIL: TestRateLimiter (0.10s)", true},
      {"=== 65 failed, 1926 passed in 12.31s ===", true},
      {"ssh: connect to host db1 port 22: Connection refused", true},
      {"open /etc/shadow: permission denied", true},
      {"context deadline exceeded: request timed out after 30s", true},
      {"Segmentation fault (core dumped) -- segfault in worker", true},
      // Reports without any of the words above.
      {"bash: line 1: 11106 Segmentation fault      ./seg", true},
      {"main.c:(.text+0xa): undefined reference to `compute'", true},
      {"bash: line 1: nosuchcmd: command not found", true},
      {"ls: cannot access '/nonexistent': No such file or directory", true},
      {"npm ERR! code ELIFECYCLE", true},
      {"tests/test_api.py::test_error_handling PASSED [ 10%]", false},  // a pass of a test named so
      {"  \u2713 handles TypeError from the client (3 ms)", false},
      {"g++ -Wall -Werror -c src/io.cpp -o build/io.o", false},  // an option, not a report
      {"pytest --fail-fast tests/", false},
      {"Compiling demo v0.1.0 (/work/demo)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reports_failure(c.line), c.failure);
  }
  const std::string text = "ok line\nsrc/a.c:1:1: error: x\r\nplain\nFAILED tests/t.py::test_x - assert 1 == 2\n";
  EXPECT_EQ(failure_lines(text),
            (std::vector<std::string_view>{"src/a.c:1:1: error: x", "FAILED tests/t.py::test_x - assert 1 == 2"}));
}

// A level above "error" reports a failure where the logger writes it as a level; the same words
// as prose, names, settings or options report nothing.
TEST(FailureLines, LevelsAboveErrorReportAFailure) {
  struct Case {
    std::string line;
    bool failure;
  };
  const Case cases[] = {
      {"[2026-12-15 11:51:00 +0000] [2674] [CRITICAL] WORKER TIMEOUT (pid:2676)", true},
      {"CRITICAL:root:disk quota reached", true},
      {"2026-12-15 11:51:00,120 - app.db - CRITICAL - pool exhausted", true},
      {"2026-12-15 11:51:00.120 | CRITICAL | app:main:12 - pool exhausted", true},
      {"Dec 15 11:51:00 vm kernel: <CRIT> thermal zone 0 reached 105 C", true},
      {"Dec 15 11:51:00 vm monit[88]: ALERT: load average 31.2", true},
      {"2026/12/15 11:51:00 [emerg] 2674#2674: bind() to 0.0.0.0:80 in use", true},
      {"2026/12/15 11:51:00 [crit] 2674#2674: *1 connect() to unix:/run/app.sock", true},
      {"2026/12/15 11:51:00 [alert] 2674#2674: worker process 2676 exited on signal 9", true},
      // The words elsewhere.
      {"Entering the critical section before the worker starts", false},
      {"CRITICAL_TEMP=95 ALERT_EMAIL=ops@example.com", false},
      {"critical: 90", false},
      {"logger.setLevel(logging.CRITICAL)", false},
      {"tests/test_log.py::test_critical_path PASSED [ 40%]", false},
      {"tests/test_log.py::TestCRITICAL::test_x PASSED", false},
      {"2026/12/15 11:51:00 [notice] 2674#2674: alerting 3 peers, [critics] none", false},
      {"ALERTS sent: 0, EMERGENCY_STOP armed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reports_failure(c.line), c.failure);
  }
  // Found in a whole text as in each line, in order among the lines that hold failure words.
  const std::string text =
      "[INFO] Booting worker\n[CRITICAL] WORKER TIMEOUT (pid:2676)\nerror: x\nthe critical path\n[emerg] no"
      " port\r\n";
  EXPECT_EQ(failure_lines(text), (std::vector<std::string_view>{"[CRITICAL] WORKER TIMEOUT (pid:2676)", "error: x",
                                                                "[emerg] no port"}));
  FailureLineCursor cursor(text);
  for (const Line& line : Lines(text)) EXPECT_EQ(cursor.reports_failure(line), reports_failure(line.text)) << line.text;
  EXPECT_EQ(failure_words_of("[CRITICAL] fatal: [crit] error"),
            (std::vector<std::string_view>{"CRITICAL", "fatal", "crit", "error"}));
}

// A word counts for nothing inside a command-line option, which is told by the first bytes of
// the blank-delimited chunk around the word, wherever the word stands in it.
TEST(FailureLines, AnOptionIsToldByItsFirstBytes) {
  struct Case {
    std::string line;
    bool failure;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"cc -Werror x.c", false, {}},
      {"cc\t-fno-exceptions\tx.c", false, {}},
      {"--error", false, {}},                       // "--" and a letter: an option
      {"---error---", true, {"error"}},             // a third "-": none
      {"-9error", true, {"error"}},                 // a digit after the "-": none
      {"a-Werror", true, {"error"}},                // the chunk opens with no "-"
      {"-Werror\terror", true, {"error"}},          // the second in a chunk of its own
      {"{\"level\":\"error\",\"msg\":\"refused\"}", true, {"error", "refused"}},
      {"-Wno-error=deprecated and the build failed", true, {"fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(reports_failure(c.line), c.failure);
    EXPECT_EQ(failure_words_of(c.line), c.words);
  }
}

TEST(FailureLines, CursorAnswersAsEachLineWouldBeAsked) {
  // One search of the whole text answers for every line as asking the line itself would: lines
  // ended by "\n", "\r\n" or nothing, a last line that keeps its "\r", failure words in lines
  // that report none, and lines passed over without being asked.
  const std::string texts[] = {
      "build ok\nerror: disk full\n-Werror set\ntest_error_handling PASSED\nfatal: bad object\n",
      "upload failed\r\nretry 2\r\nTraceback (most recent call last):\r\ndone",
      "all fine\nsegfault in worker\r",
      "nothing to see\r",
      "\n\nerror\n\n",
      "",
      // Lines long enough for the quick scan's blocks, the words in options before a real one on
      // the same line, in capitals, overlapping, and closing a text that has no last line end.
      "g++ -std=c++17 -O2 -fno-exceptions -Werror -I/home/ci/builds/app/include -c src/a.cpp -o a.o\n"
      "g++ -std=c++17 -fno-exceptions -c src/b.cpp -o b.o: FATAL ERROR while writing b.o\n"
      "make[1]: Leaving directory '/home/ci/builds/app/src/storage/stream_impl'\n"
      "ld: warning: core dumped? no, Segmentation fault (core dumped) in the linker\n"
      "ar rcs build/lib/libapp.a build/obj/a.o build/obj/b.o build/obj/c.o build/obj/d.o Caused by: x",
      "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz timed out\n"
      "test_error_handling PASSED and test_failover PASSED and test_fatal_path PASSED ok\n"
      "no such file or directory: /home/ci/builds/app/include/crypto/client_vector.hpp",
      // Words in options, passed over by the search unless the option may open a level, and
      // chunks that only look like options; a real word after options on the same line.
      "cc -Werror -Wno-error=deprecated -fno-exceptions --no-abort -o a.o\n"
      "cc -DLOG=[crit] -fno-exceptions\ncc -DL=(ALERT) x\ncc -I<CRIT>/inc\ncc -DL=|EMERG| -Werror\n"
      "cc -Werror -fno-exceptions -c a.c: fatal error\n---fail\n-9error\n-\xc3\xa9rror\n-x\verror\n"
      "cc -Wtimed out -Ecritical_section\r\ncc -E CRITICAL here\n-Werror\r\n-error\n--\n-Werror",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (std::size_t skip = 1; skip <= 2; ++skip) {  // every line, then every other line
      FailureLineCursor cursor(text);
      std::size_t n = 0;
      for (const Line& line : Lines(text)) {
        if (n++ % skip != 0) continue;
        EXPECT_EQ(cursor.reports_failure(line), reports_failure(line.text)) << line.text;
      }
    }
  }
}

TEST(FailureLines, ALongTextAskedAgainGetsItsOwnLines) {
  // A plugin and the frame ask about the same slice in turn, and the second answer comes from
  // the first: it must hold views of the text asked, whatever its address, and a text of the
  // same length with other bytes must get its own lines. failure_lines remembers long texts
  // only; failure_lines_asked_again short ones too, apart from the long ones, so that a long
  // text asked between two short ones leaves the short one's answer alone.
  const auto text_of = [](std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
      text += i % 7 == 3 ? "worker " + std::to_string(i) + " failed: timed out\n"
              : i % 11 == 5 ? "[crit] 12#12: upstream " + std::to_string(i) + " gone\n"
                            : "GET /static/app-" + std::to_string(i) + ".js 200\n";
    }
    return text;
  };
  const auto expected = [](const std::string& t) {
    std::vector<std::string_view> lines;
    for (const Line& line : Lines(t)) {
      if (reports_failure(line.text)) lines.push_back(line.text);
    }
    return lines;
  };
  using Ask = std::vector<std::string_view> (*)(std::string_view);
  const Ask asks[] = {&failure_lines, &failure_lines_asked_again};
  const std::string long_text = text_of(6000);
  for (const std::size_t size : {std::size_t{6000}, std::size_t{900}}) {
    for (const Ask ask : asks) {
      const std::string text = text_of(size);
      std::string other = text;
      std::replace(other.begin(), other.end(), 'f', 'F');  // "Failed" still reports one
      other.replace(other.find("[crit]"), 6, "[info]");
      const std::string copy = text;
      const std::string* const asked[] = {&text, &copy, &other, &text, &long_text, &copy};
      for (const std::string* t : asked) {
        const std::vector<std::string_view> lines = ask(*t);
        EXPECT_EQ(lines, expected(*t)) << size;
        for (std::string_view line : lines) {
          EXPECT_TRUE(line.data() >= t->data() && line.data() + line.size() <= t->data() + t->size());
        }
      }
    }
  }
}

TEST(FailureLines, WordsFoundFromTheQuickScanAreTheWalksWords) {
  // The matches found by jumping to the quick scan's occurrence are those the automaton's walk
  // over every byte yields: words far into a line and close together, overlapping ("errorr",
  // "fatalerror"), the longest word at the line's start and end, in capitals, a word split by
  // the case of its letters, and lines with none.
  const std::string filler(70, 'x');
  const std::vector<std::string> lines = {
      "",
      "no words here at all",
      "error",
      "ERRORerrorError",
      "fatalerror failerror exceptionerror aborterr!",
      "no such file or directory",
      filler + "no such file or directory",
      "no such file or directory" + filler + "segmentation fault",
      filler + "e" + filler + "rror" + filler + "error",
      "g++ -std=c++17 -O2 -fno-exceptions -Werror -I/home/ci/app/include -c src/error_page.cpp -o error_page.o",
      "g++ -fno-exceptions -c src/b.cpp: FATAL ERROR while writing b.o, Segmentation fault (core dumped)",
      filler + "timed ou" + "t and timed out and caused by: caused by:x",
      "tests/test_api.py::test_error_handling PASSED [ 10%] and err! and npm ERR! at the end ERR!",
      "Traceback" + filler + "traceback" + filler + "TRACEBACK",
      "undefined referenc undefined reference undefined  reference",
      "\xc3\xa9rror \u2713 error\u2713 \xe2\x9c\x93panic",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(failure_word_matches(line), failure_word_matches_by_walk(line));
    for (std::size_t cut = 0; cut <= line.size(); cut += 7) {
      const std::string part = line.substr(cut);
      EXPECT_EQ(failure_word_matches(part), failure_word_matches_by_walk(part)) << cut;
    }
  }
}

TEST(FailureLines, WordsLeaveOutTimesEscapesAndMarkup) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"2024-05-14 08:12:03.481 UTC [41877] ERROR:  deadlock detected", {"deadlock", "detected", "41877", "error"}},
      {"msg=\"failed\\nretry\"", {"failed", "retry", "msg"}},
      {"<failure>Expected: 90 &amp; received: 100</failure>", {"expected", "received", "100", "90"}},
      {"Error error ERROR", {"error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(line_words(c.line), c.words);
  }
  const std::vector<std::string> words = line_words("error services/team1/api.proto:14: \"Type1\" is not defined.");
  EXPECT_TRUE(holds_nearly_all("ERROR services/team1/api.proto:14 \"Type1\" IS NOT DEFINED", words));
  EXPECT_FALSE(holds_nearly_all("error services/team1/api.proto:14", words));
}

// One list of words asked of text after text answers as holds_nearly_all answers each: texts
// of every length around the sixteen bytes read at once and past the length searched by memchr,
// the words' bytes in either case where they stand and with a byte off near them, words of
// capitals or bytes past ASCII, and texts shorter than a word.
TEST(FailureLines, AWordListAnswersAsHoldsNearlyAllForEachText) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "abcdeXYZ_-/.: 019\t\x80\xc3\xa9";
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto random_text = [&](std::size_t size) {
    std::string t;
    for (std::size_t i = 0; i < size; ++i) t.push_back(alphabet[pick(alphabet.size())]);
    return t;
  };
  for (int round = 0; round < 400; ++round) {
    const std::string source = random_text(1 + pick(60));
    std::vector<std::string> words;
    const std::size_t count = 1 + pick(round % 3 == 0 ? 30 : 8);
    for (std::size_t w = 0; w < count; ++w) {
      const std::size_t from = pick(source.size());
      std::string word = source.substr(from, 1 + pick(std::min<std::size_t>(source.size() - from, 20)));
      if (pick(4) != 0) word = unicode::ascii_lowercase(word);  // most are lower case, as line_words gives them
      words.push_back(word);
    }
    if (pick(10) == 0) words.emplace_back();
    NearlyAllWords list(words);
    for (int ask = 0; ask < 25; ++ask) {
      std::string text = random_text(pick(round % 5 == 0 ? 2000 : round % 2 == 0 ? 90 : 300));
      // Most texts hold the words, some in capitals, some with a byte changed.
      for (const std::string& word : words) {
        if (pick(3) == 0) continue;
        std::string copy = word;
        for (char& c : copy) {
          if (pick(2) == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (!copy.empty() && pick(8) == 0) copy[pick(copy.size())] = alphabet[pick(alphabet.size())];
        text.insert(pick(text.size() + 1), copy);
      }
      SCOPED_TRACE(text);
      ASSERT_EQ(list.held_by(text), holds_nearly_all(text, words)) << round << " " << ask;
    }
  }
}

TEST(FailureLines, WordsSplitChunksAtTheCBlanksOnly) {
  // A time and its zone are left out only as chunks of their own: every byte between them and
  // after them either splits the line there, as white space does, or holds the chunk together.
  const std::vector<std::string> split = line_words("10:40:01 UTC x");
  ASSERT_EQ(split, std::vector<std::string>{"x"});
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (std::isalnum(b) != 0 || b >= 0x80 || c == ':') continue;
    const std::string line = std::string("10:40:01") + c + "UTC" + c + "x";
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(line_words(line) == split, blank) << b;
  }
}

TEST(FailureLines, WordsComeOnceLowerCasedLongestFirst) {
  // Lines of letter and digit runs between marks, in mixed case, repeated in other cases, with
  // bytes outside ASCII (which order after every ASCII byte), and no times, escapes or markup: the words are the runs, lowered,
  // each once, the longest first and those of one length in the order of their bytes, as a sort
  // and a removal of repeats of the lowered strings gives them.
  std::mt19937 random(20240611);
  const std::string pieces[] = {"Err", "err", "ERR", "or", "Or", "x", "X", "42", "\xc3\xa9", "\xc3\x89",
                                "\xff", "Fail", "fAIL", "a1", "A1", "zz", "ZZ", "_"};
  const std::string marks[] = {" ", "  ", "/", ";", ".", "'", "(", ") ", "=", ",", "\t"};
  for (int round = 0; round < 4000; ++round) {
    std::string line;
    const int n = static_cast<int>(random() % 14);
    for (int k = 0; k < n; ++k) {
      const int runs = 1 + static_cast<int>(random() % 3);
      for (int r = 0; r < runs; ++r) line += pieces[random() % std::size(pieces)];
      line += marks[random() % std::size(marks)];
    }
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < line.size();) {
      const auto alnum = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || static_cast<unsigned char>(c) >= 0x80;
      };
      if (!alnum(line[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < line.size() && alnum(line[end])) ++end;
      std::string w = line.substr(i, end - i);
      for (char& c : w) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      expected.push_back(std::move(w));
      i = end;
    }
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_EQ(line_words(line), expected) << line;
  }
}

TEST(FailureLines, AMessageKeepsALineWhoseHeadIsLeftOut) {
  // An output line keeps a failure line by its message where the head before it is left out:
  // the message as the line writes it, in order, and every word that makes the line a failure
  // line, one in the head too.
  const std::string sshd =
      "Dec 13 17:07:50 vm sshd[7580]: Failed password for invalid user oracle from 192.168.3.207 port 54112 ssh2";
  const std::size_t sshd_head = sshd.find("Failed");
  const std::string reporter = "Dec 13 17:07:50 vm error-reporter[12]: report sent";
  const std::size_t reporter_head = reporter.find("report sent");
  struct Case {
    std::string name;
    std::string out;
    std::string line;
    std::size_t head;
    bool kept;
  };
  const Case cases[] = {
      {"record", "$SYS||||7580|Failed password for invalid user oracle from 192.168.3.207 port 54112 ssh2", sshd,
       sshd_head, true},
      {"a word dropped", "$SYS||||7580|Failed password for user oracle from 192.168.3.207 port 54112 ssh2", sshd,
       sshd_head, false},
      {"words out of order", "$SYS||||7580|Failed password for invalid user oracle port 54112 from 192.168.3.207 ssh2",
       sshd, sshd_head, false},
      {"no head", "Failed password for invalid user oracle from 192.168.3.207 port 54112 ssh2", sshd, 0, false},
      {"blank message", "$SYS||||7580|", "Dec 13 17:07:50 vm app[1]: ", 27, false},
      {"failure word of the head kept", "$SYS|||error-reporter|12|report sent", reporter, reporter_head, true},
      {"failure word of the head lost", "$SYS||||12|report sent", reporter, reporter_head, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(holds_message(c.out, c.line, c.head), c.kept);
  }
  EXPECT_EQ(failure_words_of("pytest --fail-fast: ERROR collecting, 2 failed"),
            (std::vector<std::string_view>{"ERROR", "fail"}));
}

namespace {

// A plugin whose output is given by the test; its restore turns "$R|" records back into lines.
// Its lines may have a head before the message (`head`: its length in a line).
class FormPlugin : public Plugin {
 public:
  explicit FormPlugin(std::function<std::string(const std::string&, const DictionaryEngine&)> form,
                      std::function<std::size_t(std::string_view)> head = nullptr)
      : form_(std::move(form)), head_(std::move(head)) {}
  std::size_t line_head(std::string_view line) const override { return head_ ? head_(line) : 0; }
  std::string_view name() const override { return "form"; }
  std::uint8_t priority() const override { return 10; }
  Detection detect(const Slice&) const override { return {true, 0.9f}; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override {
    CompressResult r;
    r.tokens.push_back(Token::make_text(CowStr(form_(std::string(slice.view()), context.engine))));
    return r;
  }
  std::string decompress(std::string text, const RestoreContext&) const override {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string_view line(text.data() + pos, end - pos);
      if (line.starts_with("$R|")) line.remove_prefix(3);
      // A restore that takes away lines it does not own, after its header.
      if (text.starts_with("DROP ") && line.find("quota") != std::string_view::npos) line = "";
      out += line;
      pos = end;
    }
    return out;
  }

 private:
  std::function<std::string(const std::string&, const DictionaryEngine&)> form_;
  std::function<std::size_t(std::string_view)> head_;
};

struct FrameRun : dispatcher_harness::DispatcherHarness {
  explicit FrameRun(std::function<std::string(const std::string&, const DictionaryEngine&)> form,
                    std::function<std::size_t(std::string_view)> head = nullptr)
      : DispatcherHarness(one_plugin(std::move(form), std::move(head)), /*bound=*/true) {}
  static PluginList one_plugin(std::function<std::string(const std::string&, const DictionaryEngine&)> form,
                               std::function<std::size_t(std::string_view)> head) {
    PluginList list;
    list.push_back(std::make_unique<FormPlugin>(std::move(form), std::move(head)));
    return list;
  }
  std::string compress(const std::string& text) { return joined(dispatch(text)); }
};

std::string repeated_steps(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    out += "step " + std::to_string(i) + ": copying the assets of the landing page to the bucket\n";
  }
  return out;
}

}  // namespace

TEST(OutputFrame, LostFailureLinesComeBackAtTheirPlace) {
  const std::string text = repeated_steps(0, 6) + "upload failed: connection reset by peer (attempt 3)\n" +
                           repeated_steps(6, 12);
  struct Case {
    std::string name;
    std::function<std::string(const std::string&, const DictionaryEngine&)> form;
    std::string want;
  };
  const std::string first = "step 0: copying the assets of the landing page to the bucket\n";
  const std::string last = "step 11: copying the assets of the landing page to the bucket\n";
  const std::string failure = "upload failed: connection reset by peer (attempt 3)\n";
  const Case cases[] = {
      // Neighbours kept: the line goes between them.
      {"keeps neighbours",
       [&](const std::string&, const DictionaryEngine&) { return first + "[10 steps]\n" + last; },
       first + failure + "[10 steps]\n" + last},
      {"keeps the lines around it",
       [&](const std::string&, const DictionaryEngine&) {
         return repeated_steps(5, 7) + "[10 steps]\n";
       },
       repeated_steps(5, 6) + failure + repeated_steps(6, 7) + "[10 steps]\n"},
      // No neighbour kept: in order, at the end.
      {"a count only", [](const std::string&, const DictionaryEngine&) { return "[12 steps]"; },
       "[12 steps]\n" + failure.substr(0, failure.size() - 1)},
      // Reformatted with its words: nothing added.
      {"reformatted",
       [&](const std::string&, const DictionaryEngine&) {
         return "[12 steps]\nFAILED upload: connection reset by peer, attempt 3\n";
       },
       "[12 steps]\nFAILED upload: connection reset by peer, attempt 3\n"},
      // A record that the plugin's restore gives back as the line: nothing added.
      {"reversible record",
       [&](const std::string&, const DictionaryEngine&) { return "[12 steps]\n$R|" + failure; },
       "[12 steps]\n$R|" + failure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRun run(c.form);
    EXPECT_EQ(run.compress(text), c.want);
  }
}

TEST(OutputFrame, ARecordKeepsAFailureLineByItsMessage) {
  // Log lines with a head ("12:00:07 host-a uploader[44]: "); the plugin's records leave the
  // head out. A record that keeps a failure line's message as written and its failure words
  // keeps the line where it stands (such a record had the line put back beside it before); one
  // that drops words of the message, or the failure word of the head, does not: the line is put
  // back at its place. A plugin without heads is held to all the line's words, as before.
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += "12:00:0" + std::to_string(i) + " host-a uploader[44]: copied part " + std::to_string(i) +
            " of the landing page\n";
  }
  const std::string failure = "12:00:08 host-a uploader[44]: upload failed: connection reset by peer (attempt 3)";
  const std::string reporter = "12:00:09 host-a error-reporter[45]: report sent to the operators";
  text += failure + "\n" + reporter + "\n";
  const auto head = [](std::string_view line) -> std::size_t {
    const std::size_t end = line.find("]: ");
    return end == std::string_view::npos ? 0 : end + 3;
  };
  // Every line as a record of its message, with the process name where `keep_process` says and
  // it is not the uploader, less the words `drop`.
  const auto records = [](bool keep_process, std::string drop) {
    return [keep_process, drop](const std::string& slice, const DictionaryEngine&) {
      std::string out = "[uploader on host-a]\n";
      for (std::string_view line : vantrel::split_lines(slice)) {
        const std::size_t end = line.find("]: ");
        std::string message(line.substr(end + 3));
        if (const std::size_t at = drop.empty() ? std::string::npos : message.find(drop); at != std::string::npos) {
          message.erase(at, drop.size());
        }
        const std::size_t name = line.find(' ', 9) + 1;
        const std::string process(line.substr(name, line.find('[') - name));
        out += "$H|" + (keep_process && process != "uploader" ? process : std::string()) + "|" + message + "\n";
      }
      return out;
    };
  };
  struct Case {
    std::string name;
    bool keep_process;
    std::string drop;
    bool heads;
    std::vector<std::string> put_back;
  };
  const Case cases[] = {
      {"message and failure words kept", true, "", true, {}},
      {"words of the message dropped", true, " by peer", true, {failure}},
      {"the failure word of the head dropped", false, "", true, {reporter}},
      {"a plugin without heads", true, "", false, {failure, reporter}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRun run(records(c.keep_process, c.drop), c.heads ? std::function<std::size_t(std::string_view)>(head)
                                                          : std::function<std::size_t(std::string_view)>());
    const std::string out = run.compress(text);
    EXPECT_TRUE(out.starts_with("[uploader on host-a]\n")) << out;  // the form stands
    for (const std::string& line : {failure, reporter}) {
      const bool back = std::find(c.put_back.begin(), c.put_back.end(), line) != c.put_back.end();
      EXPECT_EQ(out.find(line + "\n") != std::string::npos, back) << out;
    }
  }
}

TEST(OutputFrame, FailureLinesOfEveryLineEndComeBack) {
  // Lines ended by "\r\n", and a last line that keeps its "\r" for want of a line end after it:
  // each failure line the form drops is put back once, at its place, with its "\r", and no other
  // line is.
  std::string steps;
  for (int i = 0; i < 12; ++i) {
    steps += "step " + std::to_string(i) + ": copying the assets of the landing page to the bucket\r\n";
  }
  const std::string text = "upload failed: connection reset by peer (attempt 3)\r\n" + steps +
                           "cleanup error: disk quota exceeded\r\n" + steps +
                           "upload finished after 3 retries\r";
  const std::string want =
      "[5 steps of the upload]\nupload failed: connection reset by peer (attempt 3)\r\ncleanup error: disk "
      "quota exceeded\r\n";
  FrameRun run([](const std::string&, const DictionaryEngine&) { return "[5 steps of the upload]\n"; });
  EXPECT_EQ(run.compress(text), want);
  // A failure line that closes the slice with its "\r" (CRLF text whose last "\n" the road
  // keeps apart) comes back with it, at its place, instead of the whole slice standing.
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"last line", steps + "upload failed: connection reset by peer\r",
       "[5 steps of the upload]\nupload failed: connection reset by peer\r\n"},
      {"first and last line", "cleanup error: disk quota exceeded\r\n" + steps + "upload failed: reset by peer\r",
       // No neighbour kept: both lines go to the end, in their order.
       "[5 steps of the upload]\ncleanup error: disk quota exceeded\r\nupload failed: reset by peer\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRun each([](const std::string&, const DictionaryEngine&) { return "[5 steps of the upload]\n"; });
    EXPECT_EQ(each.compress(c.text), c.want);
  }
}

TEST(OutputFrame, ReferencesInTheOutputReadAsTheirValues) {
  // A path plugin's output: the failure line holds a reference where the path was.
  const std::string path = "/home/builder/workspace/project/src/network";
  std::string text;
  for (int i = 0; i < 8; ++i) text += path + "/module_" + std::to_string(i) + ".c compiled\n";
  text += path + "/socket.c:88:5: error: 'fsync' was not declared in this scope\n";
  FrameRun run([&](const std::string& slice, const DictionaryEngine& engine) {
    const std::string reference = engine.add_path_layered(path + "/x.c");
    std::string out = slice;
    for (std::size_t at = out.find(path); at != std::string::npos; at = out.find(path, at + 1)) {
      out.replace(at, path.size(), reference.substr(0, reference.find('/')));
    }
    return out;
  });
  const std::string out = run.compress(text);
  EXPECT_EQ(out.find(path), std::string::npos) << out;  // the form stands, nothing put back
  EXPECT_NE(out.find("/socket.c:88:5: error: 'fsync' was not declared"), std::string::npos);
}

TEST(OutputFrame, TheSliceStandsWhereTheFormCostsMoreOrCannotKeepTheLine) {
  const std::string text = repeated_steps(0, 3) + "deploy aborted: quota exceeded\n";
  struct Case {
    std::string name;
    std::function<std::string(const std::string&, const DictionaryEngine&)> form;
  };
  const Case cases[] = {
      {"longer", [](const std::string& s, const DictionaryEngine&) { return "$FORM|v1|" + s + "[end of form]\n"; }},
      // Shorter in bytes, but each step's words became costly pieces of capitals and digits.
      {"costly pieces",
       [](const std::string&, const DictionaryEngine&) {
         return "S0|CPY|LNDPG|BKT\nS1|CPY|LNDPG|BKT\nS2|CPY|LNDPG|BKT\nDPL|ABRT|QTA|EXC\n";
       }},
      // Shorter only while its dictionary entries are left out of the count.
      {"new entries",
       [](const std::string& s, const DictionaryEngine& engine) {
         std::string out;
         for (std::size_t pos = 0; pos < s.size();) {
           const std::size_t end = s.find('\n', pos);
           out += engine.add_macro(s.substr(pos, end - pos)) + "\n";
           pos = end + 1;
         }
         return out;
       }},
      // The line would have to go back where the plugin's restore takes lines away.
      {"restore drops it",
       [](const std::string&, const DictionaryEngine&) { return std::string("DROP [3 steps]\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRun run(c.form);
    EXPECT_EQ(run.compress(text), text);
  }
}

TEST(OutputFrame, AFormAtTheMarginStandsAsTheWholeCountSays) {
  // The slice is counted only as far as the comparison with the form needs: a form that costs
  // the budget stands and one token more does not, and a failure line put back is paid from
  // what the whole slice leaves, exactly as with the slice counted in full.
  const std::string steps = repeated_steps(0, 40);
  const std::string failure = "upload failed: connection reset by peer (attempt 3)";
  const std::string with_failure = steps + failure + "\n";
  const auto words = [](std::uint64_t n) {
    std::string out = "w";
    for (std::uint64_t k = 1; k < n; ++k) out += " w";
    return out + "\n";
  };
  const auto budget = [](const std::string& text) { return model_token_count(text) * 49 / 50; };
  // The form is its words and its line end (a token of its own).
  const std::uint64_t line_cost = model_token_count(failure) + 1;
  struct Case {
    std::string name;
    std::string text;
    std::uint64_t form_words;
    bool stands;
  };
  const Case cases[] = {
      {"at the budget", steps, budget(steps) - 1, true},
      {"one over", steps, budget(steps), false},
      {"room for the line", with_failure, budget(with_failure) - 1 - line_cost, true},
      {"no room for the line", with_failure, budget(with_failure) - line_cost, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string form = words(c.form_words);
    ASSERT_EQ(model_token_count(form), c.form_words + 1);
    FrameRun run([&form](const std::string&, const DictionaryEngine&) { return form; });
    const std::string out = run.compress(c.text);
    if (c.stands) {
      EXPECT_TRUE(out.starts_with(form)) << out;
      EXPECT_EQ(out.find(failure) != std::string::npos, c.text.find(failure) != std::string::npos) << out;
    } else {
      EXPECT_EQ(out, c.text);
    }
  }
}

namespace {

// A plugin whose restore gives its text back as it is.
class AsWritten final : public Plugin {
 public:
  std::string_view name() const override { return "as_written"; }
  std::uint8_t priority() const override { return 0; }
  Detection detect(const Slice&) const override { return {false, 0.0f}; }
  CompressResult compress(const Slice&, const CompressContext&) const override { return {}; }
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }
};

}  // namespace

// One output, held in turn to the failure lines of several slices (as the path plugin's form is
// to the build-log plugin's text and then to the slice), while the dictionary grows: each answer
// reads the output's references as they stand at that moment. A reference that no entry held
// when a line was first read is read again once it is made.
TEST(FrameFailureLines, TheSameOutputReadsItsReferencesAsTheyStandEachTime) {
  auto manager = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  const AsWritten plugin;
  const std::string output = "link step\nbuild $P1/lib.c failed\ncc $P1/main.c\n";
  struct Case {
    std::string slice;
    bool add_entry_first;  // "/usr/local/src/core" becomes $P1 before this hold
    FailureLinesOutcome expected;
  };
  const std::vector<Case> cases = {
      // $P1 is no entry yet: the line reads "build $P1/lib.c failed", the slice's line is lost.
      {"link step\nbuild /usr/local/src/core/lib.c failed\ncc /usr/local/src/core/main.c\n", false, FailureLinesOutcome::UseSlice},
      {"link step\nbuild /usr/local/src/core/lib.c failed\ncc /usr/local/src/core/main.c\n", true, FailureLinesOutcome::Kept},
      // Read once found, the same line answers the same for another slice's failure lines.
      {"build /usr/local/src/core/lib.c failed\n", false, FailureLinesOutcome::Kept},
      {"link step\nbuild /usr/local/src/core/lib.c failed\ncc /usr/local/src/core/main.c\n", false, FailureLinesOutcome::Kept},
      {"build /usr/local/src/other/lib.c failed\n", false, FailureLinesOutcome::UseSlice},
      {"link step\nall done\n", false, FailureLinesOutcome::Kept},
  };
  for (const Case& c : cases) {
    if (c.add_entry_first) {
      ASSERT_EQ(manager->get_or_add_path("/usr/local/src/core"), "$P1");
    }
    Arena arena;
    std::vector<Token> tokens{Token::make_text(CowStr::borrowed(output))};
    const FailureLinesOutcome outcome =
        keep_failure_lines(plugin, c.slice, tokens, engine, arena, [] { return std::uint64_t{0}; });
    EXPECT_EQ(outcome, c.expected) << c.slice;
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens.front().text.view(), output);
  }
}
