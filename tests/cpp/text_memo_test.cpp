#include "core/utils/text_memo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vantrel {
namespace {

// The memo must answer for the bytes it saw, not for where they lay: a buffer reused for
// another slice, or the same bytes elsewhere.
TEST(TextMemo, AnswersOnlyForTheSameBytes) {
  TextMemo<std::size_t> memo;
  int runs = 0;
  auto count_x = [&runs](std::string_view t) {
    ++runs;
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), 'x'));
  };
  std::string buffer = "xx-x";
  EXPECT_EQ(memo.get(buffer, count_x), 3u);
  EXPECT_EQ(memo.get(buffer, count_x), 3u);
  EXPECT_EQ(runs, 1);

  buffer[0] = '-';  // same place, same size, other bytes
  EXPECT_EQ(memo.get(buffer, count_x), 2u);
  EXPECT_EQ(runs, 2);

  const std::string copy = buffer;  // same bytes elsewhere
  EXPECT_EQ(memo.get(copy, count_x), 2u);
  EXPECT_EQ(runs, 2);

  EXPECT_EQ(memo.get(std::string_view(buffer).substr(0, 2), count_x), 1u);  // a prefix
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(memo.get("", count_x), 0u);
  EXPECT_EQ(runs, 4);
}

TEST(TextMemo, LongTextsAreTestedEachTime) {
  TextMemo<bool> memo;
  int runs = 0;
  auto test = [&runs](std::string_view) {
    ++runs;
    return true;
  };
  const std::string long_text(TextMemo<bool>::kMaxBytes + 1, 'a');
  memo.get(long_text, test);
  memo.get(long_text, test);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace vantrel
