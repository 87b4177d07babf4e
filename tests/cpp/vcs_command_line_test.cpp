// Echoed command lines of version-control output, with the module's route table (no
// version-control route): the tokenizer, the program keyword, the tool of the first word and
// the whitelist word count. The paths that need a route are in vcs_routed_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugins/vcs/command_line.hpp"

using namespace vantrel::plugins;
using namespace vantrel::plugins::vcs_plugin;

namespace {
using Tokens = std::vector<std::string>;
}

TEST(VcsCommandLine, Tokenizer) {
  struct Case {
    std::string line;
    std::optional<Tokens> tokens;
  };
  const std::vector<Case> cases = {
      {"git log -3", Tokens{"git", "log", "-3"}},
      {"  git\t log  ", Tokens{"git", "log"}},
      {"", Tokens{}},
      {" \t ", Tokens{}},
      {"\xE3\x80\x80git\xC2\xA0status", Tokens{"git", "status"}},  // U+3000, U+00A0 separate words
      {"'git' \"log\"", Tokens{"git", "log"}},
      {"a'b c'd", Tokens{"ab cd"}},    // quotes do not separate words
      {"'' x \"\"", Tokens{"x"}},      // an empty quoted string adds no token
      {"'a\\'", Tokens{"a\\"}},        // no escapes inside apostrophes
      {"\"a\\\"b\"", Tokens{"a\"b"}},  // \" inside double quotes
      {"\"a\\\\b\"", Tokens{"a\\b"}},  // \\ inside double quotes
      {"\"a\\nb\"", Tokens{"a\\nb"}},  // other escapes stay
      {"a\\ b", Tokens{"a\\", "b"}},   // outside quotes a backslash is ordinary
      {"\"a\\\"", std::nullopt},       // the escaped quote leaves the string open
      {"git 'open", std::nullopt},
      {"git \"open", std::nullopt},
      {"\"x\" y\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_command_line_tokens(c.line), c.tokens);
    // The first word alone, as detection reads it: the same word, or nothing for no word or
    // an open quote.
    const std::optional<std::string> first =
        c.tokens && !c.tokens->empty() ? std::optional<std::string>(c.tokens->front()) : std::nullopt;
    EXPECT_EQ(first_command_line_token(c.line), first);
  }
  EXPECT_EQ(first_command_line_token("git log 'it\xE2\x80\x99s"), std::nullopt);  // open after the first word
  EXPECT_EQ(first_command_line_token("don't stop"), std::nullopt);
  EXPECT_EQ(first_command_line_token("\xFFgit\xFE log"), "\xFFgit\xFE");  // malformed bytes carried through
  EXPECT_EQ(first_command_line_token("\xFFgit\xFE 'log'"), "\xFFgit\xFE");
}

TEST(VcsCommandLine, KeywordNormalisation) {
  struct Case {
    std::string token;
    std::string keyword;
  };
  const std::vector<Case> cases = {
      {"git", "git"},
      {"GIT", "git"},
      {"/usr/bin/GIT.EXE", "git"},
      {"\"/opt/git/bin/git\"", "git"},
      {"\"\"git", "git"},
      {"bin/git/", "git"},                   // a trailing separator is ignored
      {"bin/git/.", "git"},                  // so is a trailing "." component
      {"C:\\Git\\git.exe", "c:\\git\\git"},  // a backslash is no separator
      {"hg.cmd", "hg"},
      {"svn.BAT", "svn"},
      {"p4.com", "p4"},
      {"bzr.ps1", "bzr"},
      {"git.sh", "git.sh"},
      {".exe", ""},  // longer than three characters: dropped whole
      {"exe", "exe"},
      {"x.exe.exe", "x.exe"},  // only one suffix goes
      {"/", "/"},              // no base name: the token as given
      {"\"\"", "\"\""},
      {"..", ".."},
      {"tools/..", "tools/.."},
      {"\".\"", "\".\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(normalize_command_keyword(c.token), c.keyword);
  }
}

TEST(VcsCommandLine, FirstNonEmptyLine) {
  EXPECT_EQ(first_non_empty_line(""), "");
  EXPECT_EQ(first_non_empty_line("\n \t\r\n  \n"), "");
  EXPECT_EQ(first_non_empty_line("\n  git log\r\nx"), "git log");
  EXPECT_EQ(first_non_empty_line("\xEF\xBB\xBF\nx"), "\xEF\xBB\xBF");  // U+FEFF is no white space
  EXPECT_EQ(first_non_empty_line("\r\n\xE3\x80\x80 svn st  \n"), "svn st  ");
}

TEST(VcsCommandLine, ToolOfTheEchoedCommand) {
  struct Case {
    std::string text;
    std::optional<VcsTool> tool;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBFgit log\n", VcsTool::Git},
      {"\xEF\xBB\xBF\xEF\xBB\xBFhg status", VcsTool::Hg},
      {"\n\n   /usr/local/bin/GIT.EXE diff\n", VcsTool::Git},
      {"'git' status", VcsTool::Git},
      {"\"git\" status", VcsTool::Git},
      {"C:\\Program Files\\Git\\git.exe status", std::nullopt},
      {"gh pr list", std::nullopt},       // hosting programs need the route's alias table
      {"Subversion info", VcsTool::Svn},  // a tool key names its tool
      {"perforce.exe info", VcsTool::P4},
      {"git \"log", std::nullopt},  // unreadable: left to the content tests
      {".exe status", std::nullopt},
      {"\xEF\xBB\xBF\n git log", std::nullopt},  // the first non-blank line is the U+FEFF one
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"echo git log", std::nullopt},
      {"svn\r\r\n", VcsTool::Svn},
      {"git\vlog", VcsTool::Git},
      {"GIT.cmd log 'a b'", VcsTool::Git},  // a quote later in the line, closed
      {"git log 'a b", std::nullopt},       // and left open
      {"git's log", std::nullopt},
      {"subversion.exe.exe st", std::nullopt},  // one launcher suffix goes
      {"averyveryverylongprogramname status", std::nullopt},
      {"SUBVERSION.EXE st", VcsTool::Svn},  // the longest spelling of a tool
      {"subversion.exe1 st", std::nullopt},  // one byte longer
      {"Hg.Ps1 log", VcsTool::Hg},
      {"bin/../git log", VcsTool::Git},
      {"./svn/ st", VcsTool::Svn},
      {"git/.. log", std::nullopt},
      {" src/git.c | 2 +-", std::nullopt},
      {"a/very/long/directory/name/of/tools/hg.exe log", VcsTool::Hg},
      // A path's last component is its keyword, "." and ".." aside.
      {" src/svn | 3 ++-", VcsTool::Svn},
      {"tools/svn/. st", VcsTool::Svn},
      {"/ st", std::nullopt},
      {"a//Fossil.BAT ui", VcsTool::Fossil},
      {"x/averyveryverylongprogramname st", std::nullopt},
      // and a quote left open later in the line unreadable, as for any word
      {" src/svn | it's", std::nullopt},
      {" src/svn | \"it's\"", VcsTool::Svn},
      {"src/.. 'x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(infer_tool_from_explicit_command(c.text), c.tool);
  }
}

// The quotes after a plain first word are looked for sixteen bytes at a time: a quote at any
// place of a block, at a block's edge or in the bytes after the last whole block is found, and
// a line without one is read as it stands.
TEST(VcsCommandLine, QuoteAfterPlainWordFoundAtEveryPlace) {
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string line = "svn st " + std::string(pad, 'x');
    SCOPED_TRACE(line);
    EXPECT_EQ(infer_tool_from_explicit_command(line), VcsTool::Svn);
    EXPECT_EQ(infer_tool_from_explicit_command(line + "'"), std::nullopt);
    EXPECT_EQ(infer_tool_from_explicit_command(line + "\""), std::nullopt);
    EXPECT_EQ(infer_tool_from_explicit_command(line + "'" + std::string(40 - pad, 'y')), std::nullopt);
    EXPECT_EQ(infer_tool_from_explicit_command(line + "\"a\" z"), VcsTool::Svn);
  }
}

// A text that opens with "commit " (or with the word of a header line a history's entry may be
// split at, "Date: " and the others) is answered without reading its line; after a blank line
// or a blank, the same line is read in full. Both must agree, whatever follows the word.
TEST(VcsCommandLine, HistoryEntryLineAgreesWithFullReading) {
  const std::string tails[] = {
      "3634738b69394a7205920c2bef6e5a0d14cd9e11",
      "3634738b (HEAD -> main, origin/main)",
      "git",
      "svn status",
      "'open quote",
      "\"closed\" quote",
      "\r",
      "a\r\n",
      "\xEF\xBB\xBF",
      " ",
      "\tgit log",
      "x\ngit log\n",
  };
  std::vector<std::string> lines;
  for (const char* word : {"commit", "Date:", "Author:", "Merge:", "Commit:", "AuthorDate:", "CommitDate:"}) {
    for (const std::string& tail : tails) lines.push_back(std::string(word) + " " + tail);
  }
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const auto quick = infer_tool_from_explicit_command(line);
    EXPECT_EQ(quick, infer_tool_from_explicit_command("\n" + line));
    EXPECT_EQ(quick, infer_tool_from_explicit_command("  \n " + line));
    EXPECT_EQ(quick, std::nullopt);  // the module's table names no tool by any of these words
  }
  // Near misses go the full way and read as before.
  EXPECT_EQ(infer_tool_from_explicit_command("commit\ngit log"), std::nullopt);
  EXPECT_EQ(infer_tool_from_explicit_command("commits git"), std::nullopt);
  EXPECT_EQ(infer_tool_from_explicit_command(" git commit -m x"), VcsTool::Git);
}

// The plain first word is found sixteen bytes at a time: it must end where the byte-by-byte
// reading ends it (an ASCII blank), and be refused where that reading refuses it (a quote or a
// byte beyond ASCII), in the first block, at a block's edge or in a later block.
TEST(VcsCommandLine, PlainFirstWordEndsAsTheByteReadingEndsIt) {
  struct Case {
    std::string line;
    std::optional<std::size_t> length;
  };
  const std::vector<Case> cases = {
      {"git status", 3},
      {"git status --short --branch", 3},
      {"hg\tlog --limit 3 -v -p", 2},
      {"svn\rlog --limit 3 -v -p", 3},
      {"svn\vlog --limit 3 -v -p", 3},
      {"abcdefghij\bklm and more words after", 14},    // a backspace is no blank
      {"abcdefghij\x0e" "klm and more words after", 14},
      {"abcdefghij\x7f" "klm and more words after", 14},
      {"abcdefghijklmnop", 16},
      {"abcdefghijklmnop rest", 16},
      {"abcdefghijklmnopq\tx", 17},
      {"abcdefghijklmnopqrstu\rxxxxxxxxxxxxx", 21},
      {"abcdefghijklmnopqrstu\fxxxxxxxxxxxxx", 21},
      {"abcdefghijklmnopqrstuvwxyz0123456789", 36},
      {"abcdefghijklmnopqrstuvwxyz012345 6789", 32},
      {"abc\"def and the rest of the line", std::nullopt},
      {"abcdefghijklmnopqrst\"uvwxyz0123456789", std::nullopt},
      {"abcdefghijklmnopqrst'uvwxyz0123456789", std::nullopt},
      {"abcdefghijklmnopqrst\xC3\xA9uvwxyz0123456789", std::nullopt},
      {"git log --format='%h' --abbrev-commit", std::nullopt},  // a quote later in the line
      {" git status and the rest of it", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto word = read_plain_command_word(c.line);
    ASSERT_EQ(word.has_value(), c.length.has_value());
    if (word) {
      EXPECT_EQ(word->length, *c.length);
    }
  }
}

// A plain first word said to name no tool by its first letter and length alone: the full
// reading (keyword, then tool) finds none for it either, and the word keeps a keyword to read.
// Every name in every letter case, bare or with each launcher suffix, words of a name's first
// letter and length, a suffix alone and random words of the letters of names and suffixes.
TEST(VcsCommandLine, WordsThatNameNoToolByShape) {
  std::vector<std::string> words;
  const std::vector<std::string> names = {"git",      "svn",    "subversion", "hg",     "mercurial", "p4",
                                          "perforce", "cvs",    "bzr",        "bazaar", "fossil",    "darcs"};
  const std::vector<std::string> suffixes = {"", ".exe", ".CMD", ".bat", ".com", ".Ps1", ".ex"};
  for (const std::string& name : names) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    std::string same_first(name.size(), 'x');  // the name's first letter and length
    same_first[0] = name[0];
    std::string same_rest = name;  // the name's length and all but its first letter
    same_rest[0] = 'q';
    const std::string stems[] = {name, upper, same_first, same_rest};
    for (const std::string& suffix : suffixes) {
      for (const std::string& stem : stems) {
        std::string word = stem;
        word.append(suffix);
        words.push_back(std::move(word));
      }
    }
  }
  for (const char* word : {".exe", ".EXE", "exe.", "a", "Author:", "Date:", "render:", "commit", "x.exe",
                           "sv.exe", "gitx", "g.exe", "hg.exehg", "fossil.bat", "darcs.ps1x"}) {
    words.emplace_back(word);
  }
  std::uint32_t state = 12345;
  const std::string letters = "gitsvnhgp4cvbzrfoldaq.exECMDBATPS1x";
  for (int i = 0; i < 4000; ++i) {
    state = state * 1103515245u + 12345u;
    std::string word;
    for (std::uint32_t len = 1 + (state >> 16) % 14; word.size() < len;) {
      state = state * 1103515245u + 12345u;
      word += letters[(state >> 16) % letters.size()];
    }
    words.push_back(word);
  }
  std::size_t named_none = 0;
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    const auto read = read_plain_command_word(word);
    ASSERT_TRUE(read.has_value());
    const std::string keyword = normalize_command_keyword(word);
    if (read->names_no_tool) {
      ++named_none;
      EXPECT_FALSE(keyword.empty());
      EXPECT_EQ(vcs_tool_from_keyword(keyword), std::nullopt);
    } else {
      EXPECT_EQ(read->keyword(), keyword);
    }
  }
  EXPECT_GT(named_none, words.size() / 2);
}

TEST(VcsCommandLine, NoRouteNoParsedCommand) {
  // The module's route table has no version-control route: nothing is parsed, every command
  // test is false, and the alias table is empty.
  EXPECT_FALSE(VCS_ROUTE_CAPABILITY().has_value());
  EXPECT_TRUE(VCS_TOOL_ALIASES().empty());
  for (const char* text : {"git status\n", "git diff HEAD\n", "hg log\n", "darcs changes\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_command_from_raw(text), std::nullopt);
    EXPECT_FALSE(command_tool_is(text, "git"));
    EXPECT_FALSE(command_is(text, "git", "status"));
    EXPECT_FALSE(command_first_arg_is(text, "diff", "HEAD"));
  }
}

TEST(VcsCommandLine, CommandHits) {
  const std::vector<std::string> words{"status", "LOG", "diff", "cherry-pick"};
  struct Case {
    std::string text;
    std::size_t hits;
  };
  const std::vector<Case> cases = {
      {"svn status\n", 1},                  // " w\n"
      {"svn status", 0},                    // at the very end
      {"status of it", 0},                  // at the very start
      {"x\nstatus y", 1},                   // "\nw "
      {"a status b", 1},                    // " w "
      {"a status\tb", 0},                   // a tab is no boundary
      {"a status\r\nb", 0},                 // nor a carriage return
      {"x\nstatus\ny", 0},                  // line feed on both sides is not one of the forms
      {"git log -3 and diff --stat\n", 2},  // each word counts once; the words are lower-cased
      {"git LOG x", 0},                     // the text is not lower-cased here
      {"a status status b\n", 1},
      {"git cherry-pick abc\n", 1},
      {"a statuses b", 0},
      {"a\n\nstatus \n", 1},  // " w\n" after an empty run
      {"\nstatus\n status\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(command_hits(c.text, words), c.hits);
  }
  EXPECT_EQ(command_hits("a  b", std::vector<std::string>{""}), 1u);  // the empty word is "  "
  EXPECT_EQ(command_hits("ab", std::vector<std::string>{""}), 0u);
  // Words holding a separator themselves.
  EXPECT_EQ(command_hits("git cherry pick x\n", std::vector<std::string>{"cherry pick", "pick x"}), 2u);
  EXPECT_EQ(command_hits("a b\nc d", std::vector<std::string>{"b\nc"}), 1u);
  // One gathering serves several lists.
  const SeparatedWords separated("svn status\nhg log -3\n");
  EXPECT_EQ(separated.hits(std::vector<std::string>{"status", "log"}), 2u);
  EXPECT_EQ(separated.hits(std::vector<std::string>{"STATUS", "hg", "-3", "svn"}),
            3u);  // "svn" has no separator before
  EXPECT_EQ(command_hits("a status b", std::vector<std::string>{}), 0u);
}
