// The cutting of a token list into parts for the passes that read it side by side.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/compression_pipeline/token_parts.hpp"

using namespace vantrel;

namespace {

constexpr std::size_t kWeight = 64;  // what a token weighs beside its text

// The list walked token by token, the way the parts are defined: a part closes once its weight
// reaches the target, and a text too heavy for what is left of the part is cut just after a line
// end. token_parts passes over whole blocks of tokens at once and must cut exactly here.
std::vector<TokenPart> walked(const std::vector<Token>& tokens, std::size_t threads) {
  const std::size_t n = tokens.size();
  std::size_t total = 0;
  for (const Token& t : tokens) total += t.text.size() + kWeight;
  if (threads <= 1 || total < (std::size_t{1} << 20)) return {TokenPart{0, 0, n, 0}};
  const std::size_t target = total / (threads * 4) + 1;
  std::vector<TokenPart> parts;
  TokenPart open;
  std::size_t weight = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view text = tokens[i].text.view();
    std::size_t from = i == open.begin ? open.begin_at : 0;
    for (;;) {
      if (weight + (text.size() - from) <= target) break;
      const std::size_t lf = text.find('\n', from + (target - weight));
      if (lf == std::string_view::npos || lf + 1 >= text.size()) break;
      open.end = i;
      open.end_at = lf + 1;
      parts.push_back(open);
      open = TokenPart{i, lf + 1, 0, 0};
      weight = 0;
      from = lf + 1;
    }
    weight += text.size() - from + kWeight;
    if (weight < target) continue;
    open.end = i + 1;
    parts.push_back(open);
    open = TokenPart{i + 1, 0, 0, 0};
    weight = 0;
  }
  if (open.begin < n) {
    open.end = n;
    parts.push_back(open);
  }
  return parts;
}

std::string lines_of(std::size_t bytes, std::size_t line) {
  std::string s;
  while (s.size() < bytes) s += std::string(std::min(line, bytes - s.size()) - 1, 'a') + "\n";
  return s;
}

struct Case {
  const char* name;
  std::vector<Token> tokens;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const auto text = [](std::string s) { return Token::make_text(CowStr(std::move(s))); };
  {
    Case c{"many short texts and references", {}};
    for (int i = 0; i < 40000; ++i) c.tokens.push_back(i % 3 == 0 ? Token::make_dict_ref("$M" + std::to_string(i)) : text(lines_of(40, 20)));
    out.push_back(std::move(c));
  }
  {
    // Long texts at block borders and inside blocks: parts start inside a block's first token.
    Case c{"long texts among short ones", {}};
    for (int i = 0; i < 5000; ++i) {
      const bool long_one = i == 1024 || i == 2048 || i == 2049 || i == 3000 || i == 4095;
      c.tokens.push_back(text(long_one ? lines_of(700000, 97) : lines_of(120, 30)));
    }
    out.push_back(std::move(c));
  }
  {
    // On two threads (eight parts) the first block of 1024 tokens weighs the target exactly: the
    // walk closes the first part at its last token.
    Case c{"a block that just reaches a part's weight", {}};
    for (int i = 0; i < 8192; ++i) c.tokens.push_back(text(std::string(i == 1023 ? 137 : 136, 'c')));
    out.push_back(std::move(c));
  }
  {
    Case c{"long texts without line ends", {}};
    for (int i = 0; i < 3000; ++i) c.tokens.push_back(text(i % 1024 == 0 ? std::string(900000, 'b') : "x\n"));
    out.push_back(std::move(c));
  }
  {
    Case c{"one text", {}};
    c.tokens.push_back(text(lines_of(5000000, 61)));
    out.push_back(std::move(c));
  }
  {
    Case c{"below the size for parts", {}};
    for (int i = 0; i < 2000; ++i) c.tokens.push_back(text("short line\n"));
    out.push_back(std::move(c));
  }
  out.push_back(Case{"empty", {}});
  return out;
}

TEST(TokenParts, SameAsTheTokenByTokenWalkOnAnyPool) {
  for (const Case& c : cases()) {
    for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      WorkerPool pool(threads);
      const std::vector<TokenPart> parts = token_parts(c.tokens, pool);
      EXPECT_EQ(parts, walked(c.tokens, threads));
      // The parts follow each other over the whole list; a token is cut only after a line end.
      ASSERT_FALSE(parts.empty());
      EXPECT_EQ(parts.front().begin, 0u);
      EXPECT_EQ(parts.front().begin_at, 0u);
      EXPECT_EQ(parts.back().end, c.tokens.size());
      EXPECT_EQ(parts.back().end_at, 0u);
      for (std::size_t p = 0; p + 1 < parts.size(); ++p) {
        EXPECT_EQ(parts[p].end, parts[p + 1].begin);
        EXPECT_EQ(parts[p].end_at, parts[p + 1].begin_at);
        if (parts[p].end_at > 0) {
          EXPECT_EQ(c.tokens[parts[p].end].text.view()[parts[p].end_at - 1], '\n');
        }
      }
    }
  }
}

}  // namespace
