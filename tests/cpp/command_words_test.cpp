/*
 * Tests how a command line is split into words, how a route keyword is taken from the first word,
 * and how a VCS subcommand and its arguments are found through a table of route capabilities. The
 * helpers build a git route whose parse hints treat "-c" as an option with a value, and put it
 * ahead of the built-in fallback route. parse_with runs the splitter first and the route parser
 * second. A line that fails to split, or splits into no words, gives nothing before any route is
 * consulted. Later tests vary which routes qualify, in what order, and with which hints.
 */
#include "core/plugin_config_loader/command_words.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/plugin_config_loader/plugin_config_loader.hpp"

using namespace vantrel;

namespace {

using Words = std::vector<std::string>;

// "-c" is given both as an option that takes the next word and as an inline value prefix, so "-c
// core.pager=cat log" and "-ccore.pager=cat log" both reach "log". The hints are keyed by the
// exact keyword "git".
RunRouteCapability git_route() {
  RunRouteCapability cap;
  cap.name = "vcs";
  cap.route.command_keywords = {"git"};
  cap.run_parse_hints["git"] = RunParseHints{{"-c"}, {"-c"}};
  return cap;
}

// The table of the examples: one "vcs" route for git, then the built-in fallback.
std::vector<RunRouteCapability> git_table() {
  auto table = std::vector<RunRouteCapability>{git_route()};
  // Entry 0 of the built-in table comes last, so any route listed before it is consulted first.
  table.push_back(builtin_run_route_capabilities()[0]);
  return table;
}

std::optional<CommandWords> parse_with(const std::string& line, const std::vector<RunRouteCapability>& caps) {
  auto words = split_command_words(line);
  if (!words || words->empty()) return std::nullopt;
  return parse_vcs_command_words_from_argv_with_caps(*words, caps);
}

}  // namespace

TEST(CommandWords, Splitting) {
  struct Case {
    std::string line;
    std::optional<Words> words;
  };
  // An unclosed quote gives nullopt rather than a partial list. So does a double-quoted word whose
  // last backslash escapes the closing quote.
  const std::vector<Case> cases = {
      {"git status", Words{"git", "status"}},
      {"  a\t b  ", Words{"a", "b"}},
      {"a'b c'd", Words{"ab cd"}},
      {"a\"b c\"d", Words{"ab cd"}},
      {"x '' y \"\" z", Words{"x", "y", "z"}},
      {"''", Words{}},
      {"", Words{}},
      {"a\\ b", Words{"a\\", "b"}},  // outside quotes a backslash is an ordinary character
      {R"(git commit -m "say \"hi\" \\o/")", Words{"git", "commit", "-m", R"(say "hi" \o/)"}},
      {R"("a\nb")", Words{R"(a\nb)"}},  // other escapes keep their backslash
      {R"('a\"b')", Words{R"(a\"b)"}},  // no escapes inside single quotes
      {R"("a'b" 'c"d')", Words{"a'b", "c\"d"}},
      {"git log 'unclosed", std::nullopt},
      {"git log \"unclosed", std::nullopt},
      {R"(git log "ends in backslash\")", std::nullopt},
      {"a\u3000b\u00A0c\u2028d\u0085e\u205Ff", Words{"a", "b", "c", "d", "e", "f"}},
      {"a\u200Bb", Words{"a\u200Bb"}},  // zero width space is not White_Space
      {"one\ntwo\r\nthree", Words{"one", "two", "three"}},
      {"'x\u3000y'", Words{"x\u3000y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_command_words(c.line), c.words);
  }
}

TEST(CommandWords, KeywordOfFirstWord) {
  struct Case {
    std::string word, keyword;
  };
  // The last "/" component is lower-cased, and one trailing .exe, .cmd, .bat, .com or .ps1 is
  // dropped, case-insensitively. For example, "x.exe.exe" becomes "x.exe". A word with no usable
  // name, such as "bin/..", comes back unchanged.
  const std::vector<Case> cases = {
      {"git", "git"},
      {"GIT", "git"},
      {"/usr/bin/git", "git"},
      {"/opt/tools/Git.EXE", "git"},
      {"tools\\git.exe", "tools\\git"},  // backslashes do not separate components
      {"\"/usr/bin/git\"", "git"},
      {"\"\"git\"", "git"},
      {"bin/git/", "git"},
      {"bin/git/.", "git"},
      {"bin/git/./", "git"},
      {"./git", "git"},
      {"/", "/"},
      {"//", "//"},
      {".", "."},
      {"bin/..", "bin/.."},
      {"\"bin/..\"", "\"bin/..\""},  // no name: the word itself, quotes and all
      {"\"\"", "\"\""},
      {"run.ps1", "run"},
      {"x.cmd", "x"},
      {"x.BAT", "x"},
      {"x.com", "x"},
      {".exe", ""},
      {"x.exe.exe", "x.exe"},
      {"x.sh", "x.sh"},
      {"Straße.EXE", "straße"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(command_keyword_for_route(c.word), c.keyword);
  }
}

TEST(CommandWords, VcsRouteExamples) {
  struct Case {
    std::string line;
    std::optional<CommandWords> result;
  };
  // Every word after the program is lower-cased, including arguments after the subcommand
  // ("README" becomes "readme"). Leading options are skipped, and "--" ends them. If no word is
  // left, the result is nullopt.
  const std::vector<Case> cases = {
      {"git status", CommandWords{"git", {"status"}}},
      {"GIT STATUS", CommandWords{"git", {"status"}}},
      {"/usr/bin/git -c core.pager=cat log --oneline", CommandWords{"git", {"log", "--oneline"}}},
      {"git -ccore.pager=cat log", CommandWords{"git", {"log"}}},
      {"git -C core.pager=cat log", CommandWords{"git", {"log"}}},  // hints are compared lower-cased
      {"git --no-pager --git-dir=x diff README", CommandWords{"git", {"diff", "readme"}}},
      {"git -- status", CommandWords{"git", {"status"}}},
      {"git -v -- -x", CommandWords{"git", {"-x"}}},
      {"git --", std::nullopt},
      {"git -c", std::nullopt},
      {"git --verbose", std::nullopt},
      {"git", std::nullopt},
      {"/opt/tools/Git.EXE status", CommandWords{"git", {"status"}}},
      {"tools\\git.exe status", std::nullopt},
      {R"(git commit -m "fix \"quoted\" part")",
       CommandWords{"git", {"commit", "-m", R"(fix "quoted" part)"}}},
      {R"(git commit -m 'a\b')", CommandWords{"git", {"commit", "-m", R"(a\b)"}}},
      {"git log 'unclosed", std::nullopt},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"git\u3000status\u00A0-s", CommandWords{"git", {"status", "-s"}}},
      {"hg status", std::nullopt},
      {"  git   status  ", CommandWords{"git", {"status"}}},
  };
  const auto table = git_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_with(c.line, table), c.result);
  }
}

TEST(CommandWords, OnlyQualifyingRoutesTakePart) {
  RunRouteCapability fallback_hg;  // lists hg but is a fallback
  fallback_hg.name = "vcs";
  fallback_hg.is_fallback = true;
  fallback_hg.route.command_keywords = {"hg"};
  RunRouteCapability other_hg;  // lists hg but is neither named nor grouped "vcs"
  other_hg.name = "mercurial";
  other_hg.route.route_group = "VCS";
  other_hg.route.command_keywords = {"hg"};
  RunRouteCapability disabled_svn;  // only reachable when built by hand
  disabled_svn.name = "vcs";
  disabled_svn.enabled = false;
  disabled_svn.route.command_keywords = {"svn"};
  RunRouteCapability grouped_p4;
  grouped_p4.name = "perforce";
  grouped_p4.route.route_group = "vcs";
  grouped_p4.route.command_keywords = {"P4"};
  RunRouteCapability empty_keywords;
  empty_keywords.name = "vcs";

  // The route with no keywords comes first and claims nothing. The disabled, fallback and wrongly
  // grouped routes are skipped, even though each lists a keyword.
  const std::vector<RunRouteCapability> table{empty_keywords, fallback_hg, other_hg,
                                              disabled_svn,   grouped_p4,  git_route()};
  EXPECT_EQ(parse_with("hg status", table), std::nullopt);
  EXPECT_EQ(parse_with("svn status", table), std::nullopt);
  // The route lists "P4" and the line has "p4", so keywords match regardless of case. This route
  // has no hints, so "-c" is skipped as a bare option and "ws" becomes the subcommand.
  EXPECT_EQ(parse_with("p4 -c ws opened", table), (CommandWords{"p4", {"ws", "opened"}}));
  EXPECT_EQ(parse_with("git -c x log", table), (CommandWords{"git", {"log"}}));
}

TEST(CommandWords, FirstClaimingRouteDecides) {
  // The first route that lists the keyword decides even when it finds no subcommand.
  RunRouteCapability strict = git_route();
  // Every non-empty word starts with the empty prefix, so each word counts as an option with its
  // value attached, and no subcommand remains.
  strict.run_parse_hints["git"].inline_value_prefixes = {""};  // skips every non-empty word
  const std::vector<RunRouteCapability> table{strict, git_route()};
  // The result is nullopt even though the second route would succeed: the search stops at the
  // first route that lists the keyword.
  EXPECT_EQ(parse_with("git status", table), std::nullopt);
  const std::vector<RunRouteCapability> reversed{git_route(), strict};
  EXPECT_EQ(parse_with("git status", reversed), (CommandWords{"git", {"status"}}));
}

TEST(CommandWords, SubcommandIndex) {
  RunRouteCapability cap = git_route();
  // An empty hint matches only an empty word, so the other cases below test only the "-c" hints
  // and the generic rules.
  cap.run_parse_hints["git"].options_with_value.push_back("");  // matches only an empty word
  struct Case {
    Words args;
    std::optional<std::size_t> index;
  };
  // In {"--", "--", "x"}, the first "--" ends the options, so the second one is the subcommand at
  // index 1. A lone "-" is skipped like an option.
  const std::vector<Case> cases = {
      {{}, std::nullopt},     {{"status"}, 0},       {{"-c", "x", "log"}, 2}, {{"-c", "x"}, std::nullopt},
      {{"-cx", "log"}, 1},    {{"--a=b", "log"}, 1}, {{"--a", "log"}, 1},  // "--a" has no value attached and
                                                                           // is not a hinted option
      {{"--", "--", "x"}, 1}, {{"-", "log"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(find_subcommand_index_for_route(cap, "git", c.args), c.index);
  }
  // Hints are looked up by the exact keyword; without an entry only the generic rules apply.
  EXPECT_EQ(find_subcommand_index_for_route(cap, "GIT", Words{"-c", "x", "log"}), 1u);
}

TEST(CommandWords, BuiltinTableGivesNothing) {
  // The built-in table holds only the fallback, so no line is routed, whatever its program.
  for (const char* line : {"git status", "hg status", "generic_text x", "svn log -v"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_with(line, builtin_run_route_capabilities()), std::nullopt);
  }
  // The process table is the built-in one whenever the build-time directory holds no route.
  if (ROUTE_CAPABILITIES_CACHE() == builtin_run_route_capabilities()) {
    EXPECT_EQ(parse_vcs_command_words_from_line("git status"), std::nullopt);
  }
  // These lines fail at splitting or are blank, so they give nothing whatever table is in use.
  EXPECT_EQ(parse_vcs_command_words_from_line("git 'open"), std::nullopt);
  EXPECT_EQ(parse_vcs_command_words_from_line("   "), std::nullopt);
}
