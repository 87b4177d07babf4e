#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/vcs/path_tests.hpp"

using namespace vantrel::plugins::vcs_plugin;

TEST(VcsPathTests, LooksLikeVcsPath) {
  struct Case {
    std::string token;
    bool path;
  };
  const std::vector<Case> cases = {
      {"src/main.rs", true},
      {"notes.txt", false},  // a bare name with one dot
      {"a.b.rs", true},      // two dots, ends in .rs
      {"lib.rs", false},     // one dot wins over the .rs rule
      {".env", false},       // a dot-word
      {".gitignore", false},
      {"._", false},
      {".", false},
      {".eslintrc.json", true},  // a dot-file with a second dot
      {".config/x", true},
      {"Makefile", true},
      {"Dockerfile", true},
      {"Cargo.toml", true},  // one dot, but a well-known name
      {"package.json", true},
      {"makefile", false},  // case-sensitive
      {"user@host:repo", false},
      {"https://example.com/a/b", false},
      {"http://example.com/a", false},
      {"ftp://example.com/a", true},
      {"f(x)/y", false},
      {"a;b/c", false},
      {"a=b/c", false},
      {"<a/b>", false},
      {"README", false},            // a bare word without a dot
      {"\"src/my file.c\"", true},  // quotes removed, then the separator decides
      {"\"\"", false},
      {"", false},
      {"dir\\file.c", true},
      {"Cargo.lock.lock", true},
      {"v1.2.3", true},    // dots and a letter
      {"1.2.3", false},    // no letter
      {"a.b c.d", false},  // two dots and a blank, no leading dot
      {".a b.c", true},    // the same with a leading dot
      {"x.y.lock", true},
      {"..", false},   // a dot-word of nothing but a dot after the first
      {"...", false},  // dots without a letter
      {"CHANGELOG.md", false},
      {"docs.v2.md", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(looks_like_vcs_path(c.token), c.path);
  }
}

TEST(VcsPathTests, ParseGitPathToken) {
  using R = std::optional<std::pair<std::string, std::size_t>>;
  struct Case {
    std::string text;
    R result;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"\"a b/c.txt\" b/x", R{{"a b/c.txt", 11}}},
      {"src/a.c\tmore", R{{"src/a.c", 7}}},
      {"src/a.c", R{{"src/a.c", 7}}},
      {"src/\xC3\xA9.c\xC2\xA0x", R{{"src/\xC3\xA9.c", 8}}},  // stops at U+00A0
      {" src/a.c", std::nullopt},
      {"\"unclosed", std::nullopt},
      {"\"", std::nullopt},
      {"\"\"", R{{"", 2}}},
      {"\"a\\\"b\" x", R{{"a\"b", 6}}},
      {"\"tab\\there\"", R{{"tabthere", 11}}},  // no C escapes: backslash-t is "t"
      {"\"\\101\"", R{{"101", 6}}},             // nor octal codes
      {"\"\\\\\"", R{{"\\", 4}}},
      {"\"end\\", std::nullopt},
      {"\"caf\xC3\xA9\"", R{{"caf\xC3\xA9", 7}}},  // non-ASCII bytes carried unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_git_path_token(c.text), c.result);
  }
}

TEST(VcsPathTests, TrimParentheses) {
  EXPECT_EQ(trim_parentheses("(abc1234)"), "abc1234");
  EXPECT_EQ(trim_parentheses("((a)b))"), "a)b");
  EXPECT_EQ(trim_parentheses("()"), "");
  EXPECT_EQ(trim_parentheses(""), "");
  EXPECT_EQ(trim_parentheses(" (a) "), " (a) ");
}

TEST(VcsPathTests, Patterns) {
  struct Case {
    const vantrel::Regex* re;
    std::string line;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {&STATUS_PATH_RE(), "\tmodified:   src/a.rs", "src/a.rs"},
      {&STATUS_PATH_RE(), "new file: b.txt", "b.txt"},
      {&STATUS_PATH_RE(), "renamed:    a -> b", "a -> b"},
      {&STATUS_PATH_RE(), "modified:", std::nullopt},
      {&STATUS_PATH_RE(), "Modified: x", std::nullopt},
      {&SHORT_STATUS_RE(), " M src/a.rs", "src/a.rs"},
      {&SHORT_STATUS_RE(), "?? new.txt", "new.txt"},
      {&SHORT_STATUS_RE(), "MMM x", std::nullopt},
      {&P4_PATH_RE(), "... //depot/main/a.c#3 - edit", "//depot/main/a.c"},
      {&P4_PATH_RE(), "//depot/a.c", std::nullopt},
      {&GENERIC_PATH_RE(), "see C:\\src\\a.c here", "C:\\src\\a.c"},
      {&GENERIC_PATH_RE(), "in src/lib/mod.rs:12", "src/lib/mod.rs"},
      {&GENERIC_PATH_RE(), "no path here", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto caps = c.re->captures(c.line);
    ASSERT_EQ(caps.has_value(), c.path.has_value());
    if (caps) {
      EXPECT_EQ(caps->name("path"), c.path);
    }
  }
  const auto depot = P4_DEPOT_PATH_RE().find("branch of //depot/rel-1.0/x.h#2");
  ASSERT_TRUE(depot);
  EXPECT_EQ(depot->text, "//depot/rel-1.0/x.h");
}
