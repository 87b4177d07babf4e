#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/line_templates/line_templates.hpp"

using namespace vantrel;

namespace {

using line_templates::Fold;

// A line that pays for its template by far: long constant text, one number.
std::string pool_line(int i) {
  return "worker pool drained the queue of shard alpha after " + std::to_string(1200 + i * 37) + " retries\n";
}

std::string pool_lines(int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i) out += pool_line(i);
  return out;
}

// The texts one after another.
template <typename... Texts>
std::string cat(const Texts&... texts) {
  std::string out;
  (out.append(texts), ...);
  return out;
}

Token text(std::string s) { return Token::make_text(CowStr(std::move(s))); }

// What the folded tokens write, references by their names.
std::string written(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) out += t.text.view();
  return out;
}

struct FoldCase {
  const char* name;
  std::vector<Token> tokens;
  std::string expected;  // the tokens as written once folded
  std::size_t templates = 1;
};

// Lines without a digit, lines that end in the next text, references alone on their lines and
// failure lines, wherever they stand in the texts: which lines form a block, and which stay.
TEST(LineTemplates, FoldsTheLinesOfEachRunAndNoOther) {
  // The records of the first four pool lines: the "1" that every number starts with stays in the
  // template.
  const std::string records = "1 200\n1 237\n1 274\n1 311\n";
  std::string tabbed;
  for (int i = 9; i < 15; ++i) tabbed += "\t" + pool_line(i);
  const std::vector<FoldCase> cases = {
      {"a line without a digit ends the block",
       {line_templates::open_fence(Fold::Lines),
        text(cat(pool_lines(0, 4), "the pool is idle again\n", pool_lines(4, 3))), line_templates::close_fence()},
       cat("$L|4\n", records, "the pool is idle again\n$L|3\n1 348\n1 385\n1 422\n")},
      {"many lines without a digit, in texts of their own and at the end",
       {line_templates::open_fence(Fold::Lines), text("prose opens\nand goes on\n"), text(pool_lines(0, 4)),
        text("more prose\n\n\nstill prose"), text(cat(" and its end\n", pool_lines(4, 2), "last words\nno line end")),
        line_templates::close_fence()},
       cat("prose opens\nand goes on\n$L|4\n", records,
           "more prose\n\n\nstill prose and its end\n$L|2\n1 348\n1 385\nlast words\nno line end")},
      {"a line that ends in the next text stays as written",
       {line_templates::open_fence(Fold::Lines), text(cat(pool_lines(0, 4), "worker pool drained the queue ")),
        text(cat("of shard alpha after 9999 retries\n", pool_lines(4, 2))), line_templates::close_fence()},
       cat("$L|4\n", records, "worker pool drained the queue of shard alpha after 9999 retries\n$L|2\n1 348\n1 385\n")},
      {"a line that a text without a digit opens and the next text ends stays as written",
       {line_templates::open_fence(Fold::Lines), text("some prose\nthe "), text(cat(pool_line(9), pool_lines(0, 4)))},
       cat("some prose\nthe ", pool_line(9), "$L|4\n", records)},
      {"a reference alone on its line stands inside the block",
       {line_templates::open_fence(Fold::Lines), text(pool_lines(0, 2)), Token::make_dict_ref("$M1"),
        text(cat("\n", pool_lines(2, 2))), line_templates::close_fence()},
       "$L|4\n1 200\n1 237\n$M1\n1 274\n1 311\n"},
      {"references alone on their line one after another stand inside the block",
       {line_templates::open_fence(Fold::Lines), text(pool_lines(0, 2)), Token::make_dict_ref("$M2"),
        Token::make_dict_ref("$M1"), text(cat("\n", pool_lines(2, 2))), line_templates::close_fence()},
       "$L|4\n1 200\n1 237\n$M2$M1\n1 274\n1 311\n"},
      {"a reference that text follows on its line ends the block",
       {line_templates::open_fence(Fold::Lines), text(pool_lines(0, 2)), Token::make_dict_ref("$M1"),
        text(cat(" and more\n", pool_lines(2, 2))), line_templates::close_fence()},
       "$L|2\n1 200\n1 237\n$M1 and more\n$L|2\n1 274\n1 311\n"},
      {"lines opening with $ of no other line's shape, with a digit or without, stand inside the block",
       {line_templates::open_fence(Fold::Lines), text(pool_lines(0, 2)), text("$W|C|code 404, message File not found\n"),
        text(pool_lines(2, 1)), text("$Q|a record 17 of its own\n"), text(pool_lines(3, 1)),
        line_templates::close_fence()},
       "$L|4\n1 200\n1 237\n$W|C|code 404, message File not found\n1 274\n$Q|a record 17 of its own\n1 311\n"},
      // A line is read again for its "$" only where its cut saw one: shorter than the sixteen
      // bytes the cut reads at a time, it is seen byte by byte.
      {"short lines opening with $ of no other line's shape stand inside the block as long ones do",
       {line_templates::open_fence(Fold::Lines), text(pool_lines(0, 2)), text("$Q|ok 17\n"), text(pool_lines(2, 1)),
        text("$W|9\n"), text(pool_lines(3, 1)), line_templates::close_fence()},
       "$L|4\n1 200\n1 237\n$Q|ok 17\n1 274\n$W|9\n1 311\n"},
      {"lines all the same fold with the lines around them",
       {line_templates::open_fence(Fold::Lines),
        text(cat(pool_line(0), "the scheduler of shard beta woke 3 workers for the next batch\n", pool_line(1),
                 "the scheduler of shard beta woke 3 workers for the next batch\n", pool_line(2),
                 "the scheduler of shard beta woke 3 workers for the next batch\n", pool_line(3))),
        line_templates::close_fence()},
       "$L|7\n1 200\n2\n1 237\n2\n1 274\n2\n1 311\n", 2},
      {"failure lines among many candidate lines of one text",
       {line_templates::open_fence(Fold::Lines),
        text(cat("error: shard alpha lost 3 of its 9 replicas\n", pool_lines(0, 4),
                 "fatal: shard alpha lost 7 of its 9 replicas\n", pool_lines(4, 3),
                 "shard alpha lost 8 of its 9 replicas, an error\n")),
        line_templates::close_fence()},
       cat("error: shard alpha lost 3 of its 9 replicas\n$L|4\n", records,
           "fatal: shard alpha lost 7 of its 9 replicas\n$L|3\n1 348\n1 385\n1 422\n",
           "shard alpha lost 8 of its 9 replicas, an error\n")},
      {"fields that stand alone between spaces: the words around them pay",
       {line_templates::open_fence(Fold::Lines),
        text("deploy of build 7f3a9c21 to the staging cluster finished in 41s\n"
             "deploy of build 0b44e1d7 to the staging cluster finished in 38s\n"
             "deploy of build c9d02a6f to the staging cluster finished in 40s\n"),
        line_templates::close_fence()},
       "$L|3\n1 7f3a9c21 41\n1 0b44e1d7 38\n1 c9d02a6f 40\n"},
      {"a line of one word and a hash saves nothing",
       {line_templates::open_fence(Fold::Lines),
        text("commit 3634738b69394a7205920c2bef6e5a0d14cd9e11\ncommit dbfe1b2fdaa8fe359f9a4fc7cdbc493b88e456e7\n"
             "commit ee0f54b39f6e45b12a5712c63480c7a26c42518e\ncommit 0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d\n"),
        line_templates::close_fence()},
       "commit 3634738b69394a7205920c2bef6e5a0d14cd9e11\ncommit dbfe1b2fdaa8fe359f9a4fc7cdbc493b88e456e7\n"
       "commit ee0f54b39f6e45b12a5712c63480c7a26c42518e\ncommit 0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d\n",
       0},
      {"indented lines and lines outside the fences stay",
       {text(pool_lines(0, 3)), line_templates::open_fence(Fold::UnindentedLines),
        text(cat("  ", pool_line(9), pool_lines(3, 4))), line_templates::close_fence(), text(pool_lines(7, 3))},
       cat(pool_lines(0, 3), "  ", pool_line(9), "$L|4\n1 311\n1 348\n1 385\n1 422\n", pool_lines(7, 3))},
      {"lines indented by a tab stay, though they would fold together, and end the run",
       {line_templates::open_fence(Fold::UnindentedLines),
        text(cat(pool_lines(3, 3), tabbed, pool_lines(6, 3), "\t7 <*> $L|1")), line_templates::close_fence()},
       cat("$L|3\n1 311\n1 348\n1 385\n", tabbed, "$L|3\n1 422\n1 459\n1 496\n\t7 <*> $L|1")},
  };
  for (const FoldCase& c : cases) {
    std::vector<Token> tokens = c.tokens;
    StringMap table;
    line_templates::fold(tokens, table, true);
    EXPECT_EQ(written(tokens), c.expected) << c.name;
    EXPECT_EQ(table.size(), c.templates) << c.name;
  }
}

// Lines of one shape written a blank line apart (a test reporter's service messages, a changelog's
// sign-off lines) form one block: an empty line stands inside it, as written and outside its
// count, whether it lies in the fenced text or in a text of its own between the fences, and the
// restore copies it as it stands. A line of white space is no empty line: it ends the block.
TEST(LineTemplates, EmptyLinesStandInsideTheBlock) {
  const std::vector<FoldCase> cases = {
      {"lines a blank line apart",
       {line_templates::open_fence(Fold::Lines),
        text(cat(pool_line(0), "\n", pool_line(1), "\n", pool_line(2), "\n", pool_line(3))),
        line_templates::close_fence()},
       "$L|4\n1 200\n\n1 237\n\n1 274\n\n1 311\n"},
      {"empty lines in a text of their own between the fences",
       {line_templates::open_fence(Fold::UnindentedLines), text(cat(pool_lines(0, 2), "\n")),
        line_templates::close_fence(), text("\n\n"), line_templates::open_fence(Fold::UnindentedLines),
        text(pool_lines(2, 2)), line_templates::close_fence()},
       "$L|4\n1 200\n1 237\n\n\n\n1 274\n1 311\n"},
      {"a line of white space ends the block",
       {line_templates::open_fence(Fold::Lines), text(cat(pool_lines(0, 2), " \n", pool_lines(2, 2))),
        line_templates::close_fence()},
       "$L|2\n1 200\n1 237\n \n$L|2\n1 274\n1 311\n"},
      {"empty lines before and after the block stay outside it",
       {line_templates::open_fence(Fold::Lines), text(cat("\n", pool_lines(0, 4), "\n")), line_templates::close_fence(),
        text("prose")},
       "\n$L|4\n1 200\n1 237\n1 274\n1 311\n\nprose"},
  };
  for (const FoldCase& c : cases) {
    std::vector<Token> tokens = c.tokens;
    StringMap table;
    line_templates::fold(tokens, table, true);
    EXPECT_EQ(written(tokens), c.expected) << c.name;
    EXPECT_EQ(table.size(), c.templates) << c.name;
    std::size_t room = SIZE_MAX;
    EXPECT_EQ(line_templates::restore(written(tokens), table, room), written(c.tokens)) << c.name;
  }
}

// Lines without a digit between two pairs of lines of one shape, in the fenced text or in a text
// of their own between the fences: where each is empty or a record that opens with "$" (no block
// header), the pairs form one block that holds them as written; where one of them is anything
// else (prose, white space, the block tag), before or after lines that would stand, two blocks.
// The line that decides is not always the first.
TEST(LineTemplates, LinesWithoutADigitKeepTheBlockOnlyWhereEachStandsInIt) {
  const std::string one_block = "$L|4\n1 200\n1 237\n";
  const std::string two_blocks = "$L|2\n1 200\n1 237\n";
  struct Between {
    const char* name;
    std::string lines;
    bool stands;
  };
  const std::vector<Between> between = {
      {"an empty line and a record", "\n$W|C|done -\n", true},
      {"a record and an empty line", "$W|C|done -\n\n", true},
      {"a record and prose", "$W|C|done -\nprose\n", false},
      {"an empty line and prose", "\nprose\n", false},
      {"an empty line and white space", "\n \n", false},
      {"an empty line and the block tag", "\n$L|x\n", false},
      {"prose and an empty line", "prose\n\n", false},
  };
  for (const Between& b : between) {
    const std::string expected =
        cat(b.stands ? one_block : two_blocks, b.lines, b.stands ? "" : "$L|2\n", "1 274\n1 311\n");
    const std::vector<FoldCase> cases = {
        {"in the fenced text",
         {line_templates::open_fence(Fold::Lines), text(cat(pool_lines(0, 2), b.lines, pool_lines(2, 2))),
          line_templates::close_fence()},
         expected},
        {"in a text of their own",
         {line_templates::open_fence(Fold::Lines), text(pool_lines(0, 2)), line_templates::close_fence(),
          text(b.lines), line_templates::open_fence(Fold::Lines), text(pool_lines(2, 2)),
          line_templates::close_fence()},
         expected},
    };
    for (const FoldCase& c : cases) {
      std::vector<Token> tokens = c.tokens;
      StringMap table;
      line_templates::fold(tokens, table, true);
      EXPECT_EQ(written(tokens), c.expected) << b.name << ", " << c.name;
      std::size_t room = SIZE_MAX;
      EXPECT_EQ(line_templates::restore(written(tokens), table, room), written(c.tokens))
          << b.name << ", " << c.name;
    }
  }
}

// A line that holds a control byte other than the tab, the field mark or the block tag stays as
// written wherever that stands in the line, and ends the run as a line without a digit does, also
// where lines of its shape would pay for their template: the walk reads each line for its end and
// for those bytes in one pass, sixteen bytes at a time, and the last bytes of a text one by one.
TEST(LineTemplates, ALineKeptAsWrittenEndsTheRunWhereverWhatKeepsItStands) {
  const std::string words(40, 'w');
  // "#" stands for the line's number.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a control byte first", "\x01 # " + words},
      {"a control byte in the first block", "shard # \x02 " + words},
      {"a control byte past the first block", words + " # \x1b[0m"},
      {"a carriage return just before the line end", words + " #\r"},
      {"a delete byte in the last block", words + " # \x7f ab"},
      {"a control byte in the last byte of a block", "abcdefghijk #\x03 " + words},
      {"the field mark past the first block", words + " # <*>"},
      {"the field mark across two blocks", "abcdefghijklmn <*> # " + words},
      {"the block tag first", "$L|3 # " + words},
      {"a short line of a tab, a number and a control byte", "\t#\x03"},
  };
  const std::string plain = "no number here\n";
  const auto fold_text = [](const std::string& text) {
    std::vector<Token> tokens = {line_templates::open_fence(Fold::Lines), ::text(text), line_templates::close_fence()};
    StringMap table;
    line_templates::fold(tokens, table, true);
    return written(tokens);
  };
  for (const auto& [name, shape] : cases) {
    // Between lines that fold, and last in the text, where fewer than sixteen bytes are left.
    for (const bool last : {false, true}) {
      std::string plains;
      std::string lines;
      for (int k = 0; k < 4; ++k) {
        std::string line = shape;
        line.replace(line.find('#'), 1, std::to_string(1200 + 37 * k));
        plains += plain;
        lines += line + "\n";
      }
      const std::string after = last ? "" : pool_lines(3, 3);
      const std::string expected = fold_text(cat(pool_lines(0, 3), plains, after));
      ASSERT_NE(expected.find("$L|3\n"), std::string::npos) << name;
      std::string got = fold_text(cat(pool_lines(0, 3), lines, after));
      ASSERT_NE(got.find(lines), std::string::npos) << name << (last ? " (last)" : "");
      got.replace(got.find(lines), lines.size(), plains);
      EXPECT_EQ(got, expected) << name << (last ? " (last)" : "");
    }
  }
}

struct DollarCase {
  const char* name;
  std::vector<std::string> lines;
  std::string expected;  // the lines as written once folded
  std::string template_text;
};

// A field that holds "$" names a reference: it is written whole, never as "=" after the same
// field, and no bytes of it stay in its template. Lines that hold no "$" (most lines, which the
// fold reads once for "$" and "<" together) still code their fields after the line before, also
// after a line whose field held one, and "<" or a "$" outside the fields changes nothing.
TEST(LineTemplates, FieldsThatHoldADollarAreWrittenWhole) {
  const std::vector<DollarCase> cases = {
      {"a reference repeated and one that changes in its end",
       {"deploy of build $M12 to the staging cluster finished in 41s\n",
        "deploy of build $M12 to the staging cluster finished in 38s\n",
        "deploy of build $M13 to the staging cluster finished in 40s\n",
        "deploy of build $M14 to the staging cluster finished in 42s\n"},
       "$L|4\n1 $M12 41\n1 $M12 38\n1 $M13 40\n1 $M14 42\n",
       "deploy of build <*> to the staging cluster finished in <*>s"},
      {"a dollar and a less-than outside the fields",
       {"cost $ of shard alpha after 1200 retries <fast>\n", "cost $ of shard alpha after 1237 retries <fast>\n",
        "cost $ of shard alpha after 1274 retries <fast>\n", "cost $ of shard alpha after 1311 retries <fast>\n"},
       "$L|4\n1 200\n1 237\n1 274\n1 311\n", "cost $ of shard alpha after 1<*> retries <fast>"},
      {"a less-than without a dollar: fields still coded after the line before",
       {"queue <alpha> drained after 12345678 retries of 5\n", "queue <alpha> drained after 12345699 retries of 5\n",
        "queue <alpha> drained after 12345611 retries of 6\n", "queue <alpha> drained after 12345622 retries of 7\n"},
       "$L|4\n1 78 5\n1 99 =\n1 11 6\n1 22 7\n", "queue <alpha> drained after 123456<*> retries of <*>"},
      {"a dollar inside one line's field, the lines around it without one",
       {"replica sync copied 81920123 bytes of vol-4 in 12ms\n", "replica sync copied 81920456 bytes of vol-4 in 13ms\n",
        "replica sync copied 8192$789 bytes of vol-4 in 14ms\n", "replica sync copied 81920999 bytes of vol-4 in 15ms\n",
        "replica sync copied 81920999 bytes of vol-4 in 16ms\n"},
       "$L|5\n1 81920123 2\n1 =456 3\n1 8192$789 4\n1 =0999 5\n1 = 6\n",
       "replica sync copied <*> bytes of vol-4 in 1<*>ms"},
      {"the same field after a line whose field named a reference, and a reference after it",
       {"span $P1234 opened by worker 17 of shard alpha and closed\n",
        "span 1234 opened by worker 18 of shard alpha and closed\n",
        "span 1234 opened by worker 19 of shard alpha and closed\n",
        "span $P1234 opened by worker 20 of shard alpha and closed\n"},
       "$L|4\n1 $P1234 17\n1 1234 18\n1 = 19\n1 $P1234 20\n",
       "span <*> opened by worker <*> of shard alpha and closed"},
  };
  for (const DollarCase& c : cases) {
    std::string lines;
    for (const std::string& line : c.lines) lines += line;
    std::vector<Token> tokens = {line_templates::open_fence(Fold::Lines), text(lines), line_templates::close_fence()};
    StringMap table;
    line_templates::fold(tokens, table, true);
    EXPECT_EQ(written(tokens), c.expected) << c.name;
    ASSERT_EQ(table.size(), 1u) << c.name;
    EXPECT_EQ(table.begin()->second, c.template_text) << c.name;
    // Restored, the lines come back as they were.
    std::size_t room = SIZE_MAX;
    EXPECT_EQ(line_templates::restore(written(tokens), table, room), lines) << c.name;
  }
}

// The tokens as a list that tells their kinds apart: "T" a text, "R" a reference, "M" a marker.
std::vector<std::string> described(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) {
    std::string d(t.is_text() ? "T" : t.is_dict_ref() ? "R" : "M");
    d.append(t.text.view());
    out.push_back(std::move(d));
  }
  return out;
}

// A line of a second shape, whose fields differ in their ends: "=" codes between its lines.
std::string sync_line(int i) {
  return "replica sync of volume vol-" + std::to_string(40 + i % 3) + " copied " + std::to_string(81920 + i * 4096) +
         " bytes in " + std::to_string(12 + i) + "ms\n";
}

// Lines of two shapes in turn, with a failure line, a line without a digit and a long line.
std::string mixed_lines(int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    out += i % 2 == 0 ? pool_line(i) : sync_line(i);
    if (i % 7 == 3) out += "error: replica " + std::to_string(i) + " of shard alpha refused the copy\n";
    if (i % 5 == 4) out += "the pool is idle again\n";
    if (i % 11 == 10) out += "a long line " + std::string(4100, 'x') + " of " + std::to_string(i) + " bytes\n";
  }
  return out;
}

// The fold on the calling thread and the fold in parts side by side write the same tokens and
// the same templates, whatever the count of parts: the parts are cut between texts and just after
// line ends inside a fenced text, so a block, a run of lines, a row of references or a line may
// stand across the cut.
TEST(ParallelFold, FoldsTheSameInPartsAsOnOneThread) {
  using line_templates::close_fence;
  using line_templates::open_fence;
  std::vector<Token> all_kinds = {open_fence(Fold::Lines), text(mixed_lines(0, 30)), close_fence()};
  for (int k = 0; k < 6; ++k) {
    // Lines cut across texts, references alone on their lines and within them, fences of each
    // kind, texts outside the fences and empty texts, one after another.
    all_kinds.push_back(open_fence(k % 3 == 0 ? Fold::Lines : k % 3 == 1 ? Fold::UnindentedLines : Fold::RecordLines));
    all_kinds.push_back(text(cat(mixed_lines(k * 10, 4), "worker pool drained the queue ")));
    all_kinds.push_back(text(cat("of shard alpha after 77 retries\n", pool_lines(k, 3))));
    all_kinds.push_back(Token::make_dict_ref("$M1"));
    all_kinds.push_back(text(cat("\n", sync_line(k), "  ", pool_line(k + 1), "$SYS|host " + std::to_string(k), " up 4\n")));
    all_kinds.push_back(Token::make_dict_ref("$M2"));
    all_kinds.push_back(Token::make_dict_ref("$M1"));
    all_kinds.push_back(text(cat("\n", pool_lines(k * 3, 4))));
    all_kinds.push_back(Token::make_dict_ref("$M3"));
    all_kinds.push_back(text(cat(" within a line\n", pool_lines(k * 5, 2), "$W|C|code 404 as it stands\n")));
    all_kinds.push_back(text(""));
    all_kinds.push_back(close_fence());
    all_kinds.push_back(text(k % 2 == 0 ? "$Q|a record outside\n" : "prose outside the fences\n"));
    if (k % 2 == 0) all_kinds.push_back(Token::make_dict_ref("$M4"));
    all_kinds.push_back(open_fence(Fold::RecordLines));
    all_kinds.push_back(text(cat("\n$SYS|host 7 up " + std::to_string(k), "\n$SYS|host 7 up 9\n", pool_line(k))));
  }
  struct PartsCase {
    const char* name;
    std::vector<Token> tokens;
    bool large = false;  // its tokens are not printed where they differ
  };
  const std::vector<PartsCase> cases = {
      {"one long fenced text of several shapes", {open_fence(Fold::Lines), text(mixed_lines(0, 60)), close_fence()}},
      {"a block across many short texts",
       [] {
         std::vector<Token> tokens{open_fence(Fold::Lines)};
         for (int i = 0; i < 40; ++i) tokens.push_back(text(i % 3 == 2 ? sync_line(i) : pool_line(i)));
         tokens.push_back(close_fence());
         return tokens;
       }()},
      {"lines that one text opens and the next ends, which read as lines of a block there",
       [] {
         std::vector<Token> tokens{open_fence(Fold::Lines)};
         for (int i = 0; i < 30; ++i) tokens.push_back(text(cat(pool_lines(i, 2), i % 4 == 0 ? "and then the " : "")));
         tokens.push_back(close_fence());
         return tokens;
       }()},
      {"blocks of two lines that pay only where the second writes its field after the first's",
       [] {
         std::string lines;
         for (int i = 0; i < 20; ++i) {
           const std::string head = std::to_string(11 + i * 4) + "23456789012";
           lines += "span " + head + "01 ok\nspan " + head + "02 ok\nthe span ended\n";
         }
         return std::vector<Token>{open_fence(Fold::Lines), text(lines), close_fence()};
       }()},
      {"records of a shape of their own that stand between the lines of a block",
       [] {
         std::string lines;
         for (int i = 0; i < 30; ++i) {
           lines += pool_line(i);
           if (i % 3 == 0) lines += "$Q|the " + std::string(static_cast<std::size_t>(i) + 1, 'q') + " record 7\n";
         }
         return std::vector<Token>{open_fence(Fold::Lines), text(lines), close_fence()};
       }()},
      {"references alone on their lines between the lines of a block",
       [] {
         std::vector<Token> tokens{open_fence(Fold::Lines)};
         for (int i = 0; i < 20; ++i) {
           tokens.push_back(text(cat(i == 0 ? "" : "\n", pool_lines(i, 2))));
           tokens.push_back(Token::make_dict_ref(i % 2 == 0 ? "$M1" : "$M2"));
           if (i % 3 == 0) tokens.push_back(Token::make_dict_ref("$M3"));
         }
         tokens.push_back(text("\n"));
         tokens.push_back(close_fence());
         return tokens;
       }()},
      {"lines of every kind in fences of every kind", all_kinds},
      {"more lines than are weighed on one thread, few of them of a template of two lines or more",
       [] {
         // Each line a shape of its own (its words spell its number), a block of two templates
         // among them now and then.
         std::string lines;
         for (int i = 0; i < 70000; ++i) {
           std::string word;
           for (int n = i; n > 0 || word.empty(); n /= 26) word.push_back(static_cast<char>('a' + n % 26));
           lines += "stage " + word + " took " + std::to_string(i % 90 + 10) + " ms\n";
           if (i % 7000 == 3500) lines += mixed_lines(i, 8);
         }
         return std::vector<Token>{open_fence(Fold::Lines), text(lines), close_fence()};
       }(),
       true},
      {"lines of many templates spread over the list, more than are learned on one thread",
       [] {
         // Each template's lines lie far apart, so that the ranges of templates learned side by
         // side each read lines from every stretch of the list; their values share starts and ends
         // of differing lengths. Three fields of each template vary in one line alone (its second,
         // its middle one and its last), so a line left out keeps a field in the template.
         std::string lines;
         for (int i = 0; i < 1200; ++i) {
           const int shape = i % 60;
           const int nth = i / 60;
           std::string word;
           for (int n = shape + 26; n > 0; n /= 26) word.push_back(static_cast<char>('a' + n % 26));
           const std::string id = "ab" + std::to_string(1000 + (i * 37) % (9 + shape) * (shape + 1)) + "zz";
           const auto flag = [nth](int odd) { return std::string(nth == odd ? "7" : "1"); };
           lines += "worker " + word + " finished batch " + id + " of queue q" + std::to_string(shape % 4) +
                    " in " + std::to_string(i % 13 + shape) + " ms with flags a" + flag(1) + " b" + flag(10) +
                    " c" + flag(19) + "\n";
           if (i % 97 == 50) lines += "a line of prose between the batches\n";
         }
         return std::vector<Token>{open_fence(Fold::Lines), text(lines), close_fence()};
       }(),
       true},
      {"more texts, fences and references than the list is weighed and searched in at a time",
       [] {
         std::vector<Token> tokens;
         for (int i = 0; i < 1800; ++i) {
           if (i % 12 == 0) tokens.push_back(open_fence(i % 24 == 0 ? Fold::Lines : Fold::UnindentedLines));
           tokens.push_back(text(i % 3 == 2 ? sync_line(i) : pool_line(i)));
           // Texts long enough that a part may end inside them, fenced and not.
           if (i % 200 == 150) tokens.push_back(text(mixed_lines(i, 40)));
           if (i % 9 == 4) {
             tokens.push_back(Token::make_dict_ref(i % 2 == 0 ? "$M1" : "$M2"));
             tokens.push_back(text("\n"));
           }
           if (i % 12 == 11) {
             tokens.push_back(close_fence());
             tokens.push_back(text(i % 5 == 0 ? "prose outside the fences\n" : "$Q|a record outside\n"));
             if (i % 200 == 95) tokens.push_back(text(mixed_lines(i, 40)));
           }
         }
         return tokens;
       }()},
  };
  for (const PartsCase& c : cases) {
    std::vector<Token> serial = c.tokens;
    StringMap serial_table;
    line_templates::fold_in_parts(serial, serial_table, true, 1);
    EXPECT_FALSE(serial_table.empty()) << c.name;
    for (const std::size_t parts : {2, 3, 7, 64}) {
      std::vector<Token> tokens = c.tokens;
      StringMap table;
      line_templates::fold_in_parts(tokens, table, true, parts);
      if (c.large) {
        EXPECT_TRUE(described(tokens) == described(serial)) << c.name << " in " << parts << " parts";
      } else {
        EXPECT_EQ(described(tokens), described(serial)) << c.name << " in " << parts << " parts";
      }
      EXPECT_EQ(table, serial_table) << c.name << " in " << parts << " parts";
    }
  }
}

// A text whose string holds room for `room` more bytes than its own.
Token text_with_room(std::string s, std::size_t room) {
  s.reserve(s.size() + room);
  return Token::make_text(CowStr(std::move(s)));
}

// The cut read byte by byte, as plainly as it is stated: runs of delimiters and words go into
// the key as written, a word that holds a digit becomes a field; a control byte but the tab, the
// field mark or the block tag keeps the line as written.
bool cut_byte_by_byte(std::string_view line, std::string& key, std::vector<std::string_view>& fields) {
  key.clear();
  if (line.find("<*>") != std::string_view::npos || line.find("$L|") != std::string_view::npos) return false;
  const std::string_view delimiters(" \t=,;\"'()[]{}<>|:/-#@+*&?%");
  const auto is_delimiter = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
  const std::size_t had = fields.size();
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_delimiter(line[i])) {
      key.push_back(line[i++]);
      continue;
    }
    std::size_t j = i;
    bool digit = false;
    for (; j < line.size() && !is_delimiter(line[j]); ++j) {
      const auto c = static_cast<unsigned char>(line[j]);
      if (c < 0x20 || c == 0x7f) {
        fields.resize(had);
        return false;
      }
      digit = digit || (c >= '0' && c <= '9');
    }
    if (digit) {
      key.push_back(line_templates::kKeyField);
      fields.push_back(line.substr(i, j - i));
    } else {
      key.append(line.substr(i, j - i));
    }
    i = j;
  }
  return true;
}

struct CutCase {
  const char* name;
  std::string line;
  bool cut;
  std::string key;  // kKeyField written as "~"
  std::vector<std::string> fields;
};

// The shape key and fields of lines of every kind of byte where the cut reads them in blocks:
// at the edges of the line and of its blocks, in long lines, and the bytes that keep a line as
// written wherever they stand.
TEST(LineTemplates, CutsALineIntoItsShapeAndFields) {
  const std::string long_words(70, 'w');
  const std::vector<CutCase> cases = {
      {"digits at both edges", "42 apples, 7", true, "~ apples, ~", {"42", "7"}},
      {"a line of one digit", "7", true, "~", {"7"}},
      {"a field that runs to the end of the line", "id=abc123x", true, "id=~", {"abc123x"}},
      {"a field that opens the line", "v1.2.3: done", true, "~: done", {"v1.2.3"}},
      {"delimiters only around the fields", "(1)[2]{3}<4>|5", true, "(~)[~]{~}<~>|~", {"1", "2", "3", "4", "5"}},
      {"tabs are delimiters", "\tcount\t12\tend", true, "\tcount\t~\tend", {"12"}},
      {"a reference with a digit is a field", "see $M12 and $ here", true, "see ~ and $ here", {"$M12"}},
      {"a dollar and a less-than alone keep the line folding", "cost $5 < 9 $", true, "cost ~ < ~ $", {"$5", "9"}},
      {"the field mark keeps the line as written", "value <*> 3", false, "", {}},
      {"the block tag keeps the line as written", "x $L|2 y", false, "", {}},
      {"the field mark in a long line", long_words + " 1 <*>", false, "", {}},
      {"a control byte at the start", "\x01 12", false, "", {}},
      {"a carriage return at the end", "a 12\r", false, "", {}},
      {"a delete byte in a field", "a 1\x7f" "2 b", false, "", {}},
      {"a control byte in a word without a digit", "a\x1b[0m 5", false, "", {}},
      {"a control byte past the first sixteen bytes", long_words + " 5\x02", false, "", {}},
      {"a control byte in the last byte of a block", "abcdefghijklmn 5\x03 tail", false, "", {}},
      {"bytes beyond ASCII are words", "caf\xc3\xa9 \xe2\x80\x94 12\xc2\xb0" "C", true, "caf\xc3\xa9 \xe2\x80\x94 ~", {"12\xc2\xb0" "C"}},
      {"a long line with fields across the blocks", long_words + " 123456789012345678901234567890 " + long_words + "=9",
       true, long_words + " ~ " + long_words + "=~", {"123456789012345678901234567890", "9"}},
      {"words that touch a field through a dot stay in it", "host-7.example.org:8080/x", true, "host-~:~/x",
       {"7.example.org", "8080"}},
  };
  for (const CutCase& c : cases) {
    std::string key = "stale";
    std::vector<std::string_view> fields = {"kept"};
    ASSERT_EQ(line_templates::cut_line(c.line, key, fields), c.cut) << c.name;
    std::vector<std::string> got(fields.begin() + 1, fields.end());
    EXPECT_EQ(fields.front(), "kept") << c.name;
    EXPECT_EQ(got, c.fields) << c.name;
    if (!c.cut) continue;
    std::string shown = key;
    for (char& ch : shown) {
      if (ch == line_templates::kKeyField) ch = '~';
    }
    EXPECT_EQ(shown, c.key) << c.name;
  }
}

// Lines of bytes drawn from every class, of lengths around the block size and far beyond, and
// lines of words of letters and digits of every length: the cut agrees with the cut read byte
// by byte on the answer, the key and every field.
TEST(LineTemplates, CutAgreesWithTheCutReadByteByByte) {
  const std::string alphabet = std::string("aZ.$_!\\~09587 \t=,;\"'()[]{}<>|:/-#@+*&?%*L") + "\x01\x1f\x7f\x80\xc3\xff";
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  // Words of letters and digits long and short (hashes, long numbers), with the bytes just
  // outside those ranges, between the delimiters that border those ranges.
  const std::string word_bytes = std::string("0123456789abcdefzABCDEFZ`._~") + "\x80\xc3";
  const std::string separators = "/:@[{ -=\t";
  for (int n = 0; n < 6000; ++n) {
    std::string line;
    if (n >= 4000) {
      const std::size_t words = 1 + next() % 8;
      for (std::size_t w = 0; w < words; ++w) {
        const std::size_t length = next() % 3 == 0 ? 1 + next() % 45 : 1 + next() % 6;
        for (std::size_t k = 0; k < length; ++k) line.push_back(word_bytes[next() % (next() % 4 == 0 ? word_bytes.size() : 16)]);
        if (w + 1 < words || next() % 2 == 0) line.push_back(separators[next() % separators.size()]);
      }
    }
    const std::size_t length = n >= 4000 ? line.size() : n % 4 == 0 ? next() % 300 : next() % 40;
    // Most lines without a control byte or mark, so that their cut is compared to the end.
    const std::size_t classes = n % 3 == 0 ? alphabet.size() : alphabet.size() - 7;
    if (n < 4000) {
      for (std::size_t k = 0; k < length; ++k) line.push_back(alphabet[next() % classes]);
    }
    if (n % 5 == 0 && length > 2) line.replace(next() % (length - 2), 3, n % 2 == 0 ? "<*>" : "$L|");
    std::string key;
    std::string expected_key;
    std::vector<std::string_view> fields = {"kept"};
    std::vector<std::string_view> expected_fields = {"kept"};
    const bool got = line_templates::cut_line(line, key, fields);
    const bool expected = cut_byte_by_byte(line, expected_key, expected_fields);
    ASSERT_EQ(got, expected) << testing::PrintToString(line);
    ASSERT_EQ(fields, expected_fields) << testing::PrintToString(line);
    if (got) {
      ASSERT_EQ(key, expected_key) << testing::PrintToString(line);
    }
  }
}

// The walk cuts every line into one key string, kept from line to line: a line's key is written
// over what the line before left there (a longer key, or the bytes written past a shorter one),
// in runs copied in blocks that may reach past the run. Lines long and short in turn, runs of
// constant text that end just before, at and after sixteen bytes from the line's end, and lines
// that stay as written between them: each cut agrees with the cut read byte by byte into a key
// of its own.
TEST(LineTemplates, ACutKeyReusedFromLineToLineHoldsThatLineAlone) {
  std::uint64_t state = 0x2545f4914f6cdd1dULL;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  const std::string word_bytes = "abcXYZ._";
  const std::string separators = " =:/-\t,";
  std::string key;
  std::vector<std::string> lines;
  for (int n = 0; n < 3000; ++n) {
    std::string line;
    // Every fifth line long (a few blocks of constant text between its fields), the rest short.
    const std::size_t words = n % 5 == 0 ? 10 + next() % 30 : 1 + next() % 5;
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t length = 1 + next() % (n % 7 == 0 ? 40 : 20);
      const bool digit = next() % 3 == 0;
      for (std::size_t k = 0; k < length; ++k) line.push_back(word_bytes[next() % word_bytes.size()]);
      if (digit) line[next() % line.size()] = static_cast<char>('0' + next() % 10);
      if (w + 1 < words) line.push_back(separators[next() % separators.size()]);
    }
    // A field at a chosen distance from the end, so that the constant text after it ends the line
    // within a block of its start or beyond one.
    line += " 7" + std::string(next() % 24, 'q');
    if (n % 11 == 0) line += "\x01";  // a line that stays as written, between the others
    lines.push_back(std::move(line));
  }
  for (const std::string& line : lines) {
    std::vector<std::string_view> fields;
    std::vector<std::string_view> expected_fields;
    std::string expected_key;
    const bool got = line_templates::cut_line(line, key, fields);
    ASSERT_EQ(got, cut_byte_by_byte(line, expected_key, expected_fields)) << testing::PrintToString(line);
    ASSERT_EQ(fields, expected_fields) << testing::PrintToString(line);
    if (got) {
      ASSERT_EQ(key, expected_key) << testing::PrintToString(line);
    }
  }
}

struct DropCase {
  const char* name;
  std::vector<Token> tokens;
  std::vector<std::string> expected;  // per token left: its text, references as "@" and their name
};

// Where nothing folds, the fences leave and the texts they stood between become one, whatever
// the first text is: one that views text held elsewhere, one of its own size, or one with room
// for the rest (more or less than the rest needs).
// The references the folded list names, read by the fold as the fences leave (in one walk, or
// by the parts that join the texts side by side, where lines fold), are those a walk over the
// folded tokens reads, each once, in the order of their first use: in records and in lines kept
// as written, in reference tokens and markers, one that only the joining of two texts across a
// fence writes whole, and those that several parts meet, first in a later one or in turn.
TEST(LineTemplates, FoldedListNamesWhatAWalkOverItReads) {
  const auto walked = [](const std::vector<Token>& tokens) {
    std::vector<std::pair<int, std::uint64_t>> seen;
    for (const Token& t : tokens) {
      for_each_literal_reference(t.text.view(), [&](LiteralReference r) {
        const std::pair<int, std::uint64_t> key{static_cast<int>(r.kind), r.id};
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
      });
    }
    return seen;
  };
  const auto listed = [](const std::vector<LiteralReference>& named) {
    std::vector<std::pair<int, std::uint64_t>> out;
    for (const LiteralReference r : named) out.emplace_back(static_cast<int>(r.kind), r.id);
    return out;
  };
  const std::string deploys =
      "deploy of build $M12 to the staging cluster finished in 41s\n"
      "deploy of build $M12 to the staging cluster finished in 38s\n"
      "deploy of build $P3 to the staging cluster finished in 40s\n"
      "deploy of build $M14 to the staging cluster finished in 42s\n";
  struct NamedCase {
    const char* name;
    std::vector<Token> tokens;
    // Whether its runs are many enough to be joined in parts (the list is then read there too).
    bool joined_in_parts = false;
  };
  // Runs of texts across fences between reference tokens, each naming references of its own and
  // those of the runs before it, kept as written and in records.
  std::vector<Token> runs;
  for (int k = 0; k < 6; ++k) {
    const std::string own = "$M" + std::to_string(20 + k);
    runs.push_back(text("kept " + own + " and $P" + std::to_string(k % 2 + 1) + "\n"));
    runs.push_back(line_templates::open_fence(Fold::Lines));
    runs.push_back(text(deploys + "deploy of build " + own + " to the staging cluster finished in 44s\n"));
    runs.push_back(line_templates::close_fence());
    runs.push_back(text("after " + own + " then $C" + std::to_string(6 - k) + " and $M20\n"));
    runs.push_back(Token::make_dict_ref(k % 2 == 0 ? "$M9" : "$M" + std::to_string(30 - k)));
  }
  const std::vector<NamedCase> cases = {
      {"references in the records",
       {line_templates::open_fence(Fold::Lines), text(deploys), line_templates::close_fence()}},
      {"a reference written whole only once two texts join across a fence (\"$M1\" then \"2\")",
       {text("before $M1"), line_templates::open_fence(Fold::Lines), text("2 then\n" + pool_lines(0, 6)),
        line_templates::close_fence(), text("after $C2 and $M12\n")}},
      {"reference tokens and markers between blocks, named again later",
       {line_templates::open_fence(Fold::Lines), text(pool_lines(0, 5)), Token::make_dict_ref("$M9"),
        text("\n" + pool_lines(5, 5)), Token::make_marker(MarkerKind::LogLine, CowStr(std::string("$P4"))),
        text(deploys + "a kept line naming $M9 and $PK2\n"), Token::make_dict_ref("$M9"),
        line_templates::close_fence()}},
      // "$M1", "$M33" and "$M65" are looked up in one place of the table of references met lately.
      {"references that share a place among those met lately, met in turn",
       {line_templates::open_fence(Fold::Lines), text(deploys),
        text("a kept line naming $M1, $M33, $M1, $P1, $M33, $D1 and $C1\n"), text("then $M65 and $M1 $M33 $M65\n"),
        line_templates::close_fence()}},
      {"runs between reference tokens, joined in parts", runs, true},
  };
  for (const NamedCase& c : cases) {
    std::vector<Token> tokens = c.tokens;
    StringMap table;
    std::optional<std::vector<LiteralReference>> named;
    line_templates::fold_in_parts(tokens, table, true, 1, &named);
    ASSERT_FALSE(table.empty()) << c.name;
    ASSERT_TRUE(named.has_value()) << c.name;
    EXPECT_EQ(listed(*named), walked(tokens)) << c.name;
    EXPECT_FALSE(named->empty()) << c.name;
    // In parts the tokens are the same, and so is the list where the runs were joined in parts;
    // otherwise it is left to the caller.
    for (const std::size_t parts : {2, 3, 5}) {
      std::vector<Token> in_parts = c.tokens;
      StringMap parts_table;
      line_templates::fold_in_parts(in_parts, parts_table, true, parts, &named);
      EXPECT_EQ(in_parts, tokens) << c.name << " in " << parts;
      ASSERT_EQ(named.has_value(), c.joined_in_parts) << c.name << " in " << parts;
      if (named) {
        EXPECT_EQ(listed(*named), walked(tokens)) << c.name << " in " << parts;
      }
    }
  }
  // Where nothing folds it is left empty too.
  std::vector<Token> plain = {line_templates::open_fence(Fold::Lines), text("one $M1 line\n"),
                              line_templates::close_fence()};
  StringMap table;
  std::optional<std::vector<LiteralReference>> named;
  line_templates::fold_in_parts(plain, table, true, 1, &named);
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(named.has_value());
}

TEST(LineTemplates, DroppingTheFencesJoinsTheTextsBetweenThem) {
  const std::vector<DropCase> cases = {
      {"a text that views text held elsewhere first",
       {Token::make_text(CowStr::borrowed("head\n")), line_templates::open_fence(Fold::Lines), text("one\n"),
        line_templates::close_fence(), text("tail\n")},
       {"head\none\ntail\n"}},
      {"a text of its own size first",
       {text("head\n"), line_templates::open_fence(Fold::Lines), text("one\n"), line_templates::close_fence()},
       {"head\none\n"}},
      {"a first text with room for the rest",
       {text_with_room("head\n", 64), line_templates::open_fence(Fold::Lines), text("one\n"),
        line_templates::close_fence(), text("two\n")},
       {"head\none\ntwo\n"}},
      {"a first text with room for part of the rest",
       {text_with_room("head\n", 3), line_templates::open_fence(Fold::Lines), text("one line\n"),
        line_templates::close_fence(), text("two lines\n")},
       {"head\none line\ntwo lines\n"}},
      {"references end a run; each run is joined on its own",
       {text_with_room("a\n", 100), line_templates::open_fence(Fold::Lines), text("b\n"), Token::make_dict_ref("$M1"),
        Token::make_text(CowStr::borrowed("\nc\n")), line_templates::close_fence(), text("d\n"),
        Token::make_dict_ref("$M2"), text("e\n")},
       {"a\nb\n", "@$M1", "\nc\nd\n", "@$M2", "e\n"}},
      {"fences alone between texts, and empty texts",
       {text(""), line_templates::open_fence(Fold::Lines), line_templates::close_fence(), text("x\n"),
        line_templates::open_fence(Fold::RecordLines), text(""), line_templates::close_fence()},
       {"x\n"}},
  };
  for (const bool enabled : {true, false}) {
    for (const DropCase& c : cases) {
      std::vector<Token> tokens = c.tokens;
      StringMap table;
      line_templates::fold(tokens, table, enabled);
      std::vector<std::string> got;
      for (const Token& t : tokens) {
        std::string element(t.is_dict_ref() ? "@" : "");
        element.append(t.text.view());
        got.push_back(std::move(element));
      }
      EXPECT_EQ(got, c.expected) << c.name << (enabled ? "" : " (no fold)");
      EXPECT_TRUE(table.empty()) << c.name;
    }
  }
}

}  // namespace

namespace {

// Lines of one block in texts of their own, between references alone on their lines: a text of a
// few bytes is held inside its token, where the fold writes the folded text over it while the
// next text's line is still coded after it. Folded from texts that view bytes held elsewhere, the
// same tokens must give the same records, and both restore to the lines.
TEST(LineTemplates, ShortTextsCodeTheirFieldsAsLongOnesDo) {
  for (int groups : {2, 5}) {
    for (int per : {3, 8, 20}) {
      for (const char* word : {"ok", "v", "id"}) {
        std::vector<std::string> lines;
        for (int g = 0; g < groups; ++g) {
          for (int i = 0; i < per; ++i) {
            lines.push_back(std::string(lines.empty() ? "" : "\n") + word + " " +
                            std::to_string((g + 1) * 11110000 + i * 3) + "\n");
          }
        }
        const auto tokens_of = [&](bool held_elsewhere) {
          std::vector<Token> tokens{line_templates::open_fence(Fold::Lines)};
          for (const std::string& line : lines) {
            tokens.push_back(held_elsewhere ? Token::make_text(CowStr::borrowed(line)) : text(line));
            tokens.push_back(Token::make_dict_ref("$M1"));
          }
          tokens.push_back(text("\n"));
          tokens.push_back(line_templates::close_fence());
          return tokens;
        };
        std::vector<Token> inside = tokens_of(false);
        std::vector<Token> elsewhere = tokens_of(true);
        const std::string before = written(inside);
        StringMap inside_table;
        StringMap elsewhere_table;
        line_templates::fold(inside, inside_table, true);
        line_templates::fold(elsewhere, elsewhere_table, true);
        const std::string name = std::string(word) + " " + std::to_string(groups) + "x" + std::to_string(per);
        EXPECT_EQ(written(inside), written(elsewhere)) << name;
        EXPECT_EQ(inside_table, elsewhere_table) << name;
        std::size_t room = SIZE_MAX;
        EXPECT_EQ(line_templates::restore(written(inside), inside_table, room), before) << name;
      }
    }
  }
}

}  // namespace

namespace {

// A commit's first line: a hash, which every line writes whole.
std::string commit_line(int i) {
  std::string hash;
  for (int k = 0; k < 5; ++k) hash += std::to_string(10000000 + (i * 7919 + k * 104729) % 89999999);
  return "commit " + hash.substr(0, 40) + "\n";
}

std::string date_line(int i) {
  return "Date:   Sat Jun " + std::to_string(1 + i % 28) + " " + std::to_string(10 + i % 13) + ":" +
         std::to_string(10 + i % 47) + ":" + std::to_string(10 + i % 41) + " 2024 -0" + std::to_string(100 + i % 7) +
         "\n";
}

// Commits of a log one after another: lines of `head(i)` and then a message without a digit,
// which ends the run.
template <typename Head>
std::string commits(int count, Head head) {
  std::string out;
  for (int i = 0; i < count; ++i) out += head(i) + "\n    the message of the commit\n\n";
  return out;
}

}  // namespace

// On one thread, the fold sees before it counts most lines' gains whether templates that cannot
// pay hold every block together, and then folds nothing at once; in parts it weighs every line
// in its rounds. Both fold the same lines: where that holds and nothing folds, where it holds
// but lines of paying templates stand elsewhere, and where it does not.
TEST(ParallelFold, FoldsTheSameWhereTemplatesThatCannotPayHoldTheBlocks) {
  using line_templates::close_fence;
  using line_templates::open_fence;
  struct HeaderCase {
    const char* name;
    std::string lines;
    bool folds;
  };
  const std::vector<HeaderCase> cases = {
      {"commit lines that never pay and a date after each",
       commits(60, [](int i) { return commit_line(i) + date_line(i).substr(0, date_line(i).size() - 1); }), false},
      {"a merge line between, which never pays either",
       commits(60,
               [](int i) {
                 std::string merge = i % 3 == 0 ? "Merge: " + commit_line(i + 1).substr(7, 7) + " " +
                                                      commit_line(i + 2).substr(7, 7) + "\n"
                                                : "";
                 return commit_line(i) + merge + date_line(i).substr(0, date_line(i).size() - 1);
               }),
       false},
      {"those commits and a run of lines that pays after them",
       cat(commits(60, [](int i) { return commit_line(i) + date_line(i).substr(0, date_line(i).size() - 1); }),
           pool_lines(0, 8)),
       true},
      {"two dates after each commit line, which stay side by side without it",
       commits(60,
               [](int i) {
                 return commit_line(i) + date_line(i) + "Commit" + date_line(i + 5).substr(0, date_line(i + 5).size() - 1);
               }),
       true},
      {"commit lines that pay for themselves",
       commits(60,
               [](int i) {
                 return "the nightly build of shard alpha passed its checks at " + commit_line(i).substr(7, 12) + "\n" +
                        date_line(i).substr(0, date_line(i).size() - 1);
               }),
       true},
  };
  for (const HeaderCase& c : cases) {
    const std::vector<Token> tokens = {open_fence(Fold::Lines), text(c.lines), close_fence()};
    std::vector<Token> serial = tokens;
    StringMap serial_table;
    line_templates::fold_in_parts(serial, serial_table, true, 1);
    EXPECT_EQ(serial_table.empty(), !c.folds) << c.name;
    for (const std::size_t parts : {2, 3}) {
      std::vector<Token> in_parts = tokens;
      StringMap table;
      line_templates::fold_in_parts(in_parts, table, true, parts);
      EXPECT_EQ(described(in_parts), described(serial)) << c.name << " in " << parts << " parts";
      EXPECT_EQ(table, serial_table) << c.name << " in " << parts << " parts";
    }
  }
}
