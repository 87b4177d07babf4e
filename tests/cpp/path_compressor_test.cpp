#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/path_references/path_compressor.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"

using vantrel::Arena;
using vantrel::find_ascii_path;
using vantrel::find_utf8_path;
using vantrel::Match;
using vantrel::PATH_SCANNER_RE;
using vantrel::CowStr;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::is_vcs_diff_header_line;
using vantrel::PathCompressor;
using vantrel::PathReferences;
using vantrel::reference_repeated_lines;
using vantrel::replace_paths_in_text_scoped;

// Where only repaid references are wanted, a directory gets one when its uses in the text pay
// for its dictionary entry, or when the dictionary holds it already.
TEST(PathCompressor, RepaidReferencesOnly) {
  const std::string four = "a /opt/cross/toolchain/lib/a.so\nb /opt/cross/toolchain/lib/b.so\n"
                           "c /opt/cross/toolchain/lib/c.so\nd /opt/cross/toolchain/lib/d.so\n";
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a /opt/cross/toolchain/lib/a.so\n", "a /opt/cross/toolchain/lib/a.so\n"},
      {four, "a $P1/a.so\nb $P1/b.so\nc $P1/c.so\nd $P1/d.so\n"},
      // Short directories never save more than their entry costs.
      {"/usr/lib/a\n/usr/lib/b\n/usr/lib/c\n/usr/lib/d\n", "/usr/lib/a\n/usr/lib/b\n/usr/lib/c\n/usr/lib/d\n"},
      // Diff headers are not counted, and stay as written.
      {"--- a/opt/cross/toolchain/lib/a.so\n+++ b/opt/cross/toolchain/lib/a.so\n",
       "--- a/opt/cross/toolchain/lib/a.so\n+++ b/opt/cross/toolchain/lib/a.so\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    EXPECT_EQ(replace_paths_in_text_scoped(c.input, engine, nullptr, PathReferences::Repaid).view(), c.expected);
  }
  // A directory another text has given a reference costs only its use.
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  EXPECT_EQ(replace_paths_in_text_scoped(four, engine, nullptr, PathReferences::Repaid).view(),
            "a $P1/a.so\nb $P1/b.so\nc $P1/c.so\nd $P1/d.so\n");
  EXPECT_EQ(replace_paths_in_text_scoped("e /opt/cross/toolchain/lib/e.so", engine, nullptr, PathReferences::Repaid).view(),
            "e $P1/e.so");
}

// A directory whose reference the thread's memo holds, met again in a text after directories
// that the memo takes in as the text is rewritten, few or enough to make it grow: each path
// still gets its own directory's reference.
TEST(PathCompressor, RememberedReferencesOutliveNewOnes) {
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  std::string known;
  std::string known_expected;
  for (const char* file : {"a", "b", "c", "d"}) {
    known += std::string("cc /opt/cross/toolchain/lib/") + file + ".so\n";
    known_expected += std::string("cc $P1/") + file + ".so\n";
  }
  EXPECT_EQ(replace_paths_in_text_scoped(known, engine, nullptr, PathReferences::Repaid).view(), known_expected);
  int next = 2;
  for (const int fresh : {1, 40, 200}) {
    SCOPED_TRACE(fresh);
    std::string input = known;
    std::string expected = known_expected;
    for (int d = 0; d < fresh; ++d, ++next) {
      for (int round = 0; round < 4; ++round) {
        const std::string file = "/f" + std::to_string(round) + ".o";
        input += "cc /opt/cross/newer/part" + std::to_string(fresh) + "_" + std::to_string(d) + "/lib" + file + "\n";
        expected += "cc $P" + std::to_string(next) + file + "\n";
      }
    }
    input += known;
    expected += known_expected;
    EXPECT_EQ(replace_paths_in_text_scoped(input, engine, nullptr, PathReferences::Repaid).view(), expected);
  }
}

// Directories that take turns, fewer and more than a text numbers without a table: each path
// gets its own directory's reference, the references numbered in the order of first use.
TEST(PathCompressor, TakingTurnsDirectoriesKeepTheirOwnReferences) {
  for (const int directories : {2, 8, 9, 13}) {
    SCOPED_TRACE(directories);
    std::string input;
    std::string expected;
    for (int round = 0; round < 3; ++round) {
      for (int d = 0; d < directories; ++d) {
        const std::string file = "/f" + std::to_string(round) + ".o";
        input += "cc /opt/cross/toolchain/part" + std::to_string(d) + "/lib" + file + "\n";
        expected += "cc $P" + std::to_string(d + 1) + file + "\n";
      }
    }
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    EXPECT_EQ(replace_paths_in_text_scoped(input, engine, nullptr, PathReferences::Repaid).view(), expected);
  }
}

TEST(PathCompressor, ReplacesPathsInText) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Each case in a fresh dictionary, so the first directory is "$P1".
  const std::vector<Case> cases = {
      {"open /usr/local/lib/libfoo.so now", "open $P1/libfoo.so now"},
      {"./build/output/main.o", "$P1/main.o"},
      {"../build/output/main.o", "$P1/main.o"},
      {"C:\\Users\\dev\\file.txt", "$P1\\file.txt"},
      // Path characters are Unicode word characters.
      {"in /home/d\xC3\xA9v/projekt/\xC3\xBC.txt:3", "in $P1/\xC3\xBC.txt:3"},
      {"donn\xC3\xA9"
       "es/rapports/\xC3\xA9t\xC3\xA9.txt",
       "$P1/\xC3\xA9t\xC3\xA9.txt"},
      // URL remainders after "http:" / "https:" stay whole; other schemes are rewritten.
      {"see https://example.com/api/v1/users", "see https://example.com/api/v1/users"},
      {"see http://example.com/api/v1/users", "see http://example.com/api/v1/users"},
      {"ftp://fileserver.example/pub/files/a.txt", "ftp:$P1/a.txt"},
      // With a port only '//host' is protected; the rest is a path of its own.
      {"https://host:8080/api/users/list", "https://host:$P1/list"},
      // Words holding "@" or "=" are not paths.
      {"node_modules/@babel/core/lib/index.js", "node_modules/@babel/core/lib/index.js"},
      {"config/key=value/other/more", "config/key=value/other/more"},
      {"--prefix=/usr/local/lib", "--prefix=$P1/lib"},
      // Short directories stay literal in the dictionary, so the text is unchanged.
      {"src/main.rs:10:5", "src/main.rs:10:5"},
      // Diff headers stay readable, also when indented; the lines between them are rewritten.
      {"diff --git a/src/module/x.c b/src/module/x.c\n"
       "--- a/src/module/x.c\n"
       "  +++ b/src/module/x.c\n"
       "@@ -1 +1 @@ src/module/x.c\n"
       "rename from src/module/y.c\n",
       "diff --git a/src/module/x.c b/src/module/x.c\n"
       "--- a/src/module/x.c\n"
       "  +++ b/src/module/x.c\n"
       "@@ -1 +1 @@ $P1/x.c\n"
       "rename from src/module/y.c\n"},
      // Line ends come out as they came in.
      {"a /usr/local/lib/x.so\r\nb /usr/local/lib/y.so\r\n", "a $P1/x.so\r\nb $P1/y.so\r\n"},
      {"\n\r\n/usr/local/lib/x.so\r", "\n\r\n$P1/x.so\r"},
      // A bare reference followed by a character that would continue it ('$P1²') could not
      // be read back, so such a path stays; followed by anything else it is replaced.
      {"/abcdefghijk\xC2\xB2 x", "/abcdefghijk\xC2\xB2 x"},
      {"/abcdefghijk x", "$P1 x"},
      {"/abcdefghijk", "$P1"},
      // Long paths, read sixteen bytes at a time: an "@" or "=", and the last separator, past
      // the first sixteen.
      {"build/debug/obj/storage/impl/key=value.o x", "build/debug/obj/storage/impl/key=value.o x"},
      {"build/debug/obj/storage/stream_impl/x@2.o", "build/debug/obj/storage/stream_impl/x@2.o"},
      {"-o build/debug/obj/storage/stream_impl/pool_parser_8.o", "-o $P1/pool_parser_8.o"},
      {"/usr/local/lib/abcdefghijklmnopqrstuvwxyz.so", "$P1/abcdefghijklmnopqrstuvwxyz.so"},
      {"/abcdefghijklmnopqrstuvwxyz0123 x", "$P1 x"},
      {"/abcdefghijklmnopqrstuvwxyz0123\xC2\xB2 x", "/abcdefghijklmnopqrstuvwxyz0123\xC2\xB2 x"},
      // The bytes that end a line, read in one block that ends with it: an "@" or "=" there,
      // and the last separator there, belong to a path that ends the line.
      {"-o /usr/local/lib/abc@v.o", "-o /usr/local/lib/abc@v.o"},
      {"cc -o /usr/local/lib/storage/ab=v.o", "cc -o /usr/local/lib/storage/ab=v.o"},
      {"ab /usr/local/lib/x=y", "ab /usr/local/lib/x=y"},
      {"see /usr/local/lib/b.o\nsee /usr/local/lib/b@o", "see $P1/b.o\nsee /usr/local/lib/b@o"},
      {"-o build/debug/obj/storage/stream_impl/x.o", "-o $P1/x.o"},
      // A separator or an "@" just past a long match, in the block that ends it, is not its own.
      {"-o build/debug/obj/storage/x.o/ y", "-o $P1/x.o/ y"},
      {"build/debug/obj/storage/x.o:@y", "$P1/x.o:@y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    EXPECT_EQ(replace_paths_in_text_scoped(c.input, engine).view(), c.expected);
  }
}

TEST(PathCompressor, UnchangedTextIsTheInputItselfAndChangedTextLivesInTheArena) {
  const DictionaryEngine bound = DictionaryEngine::with_manager(DictionaryManager::create());
  const DictionaryEngine unbound;
  Arena arena;

  const std::string plain = "no separators here";
  const CowStr same = replace_paths_in_text_scoped(plain, bound, &arena);
  EXPECT_FALSE(same.is_owned());
  EXPECT_EQ(same.view().data(), plain.data());

  const std::string path = "open /usr/local/lib/libfoo.so";
  const CowStr kept = replace_paths_in_text_scoped(path, unbound, &arena);
  EXPECT_FALSE(kept.is_owned());
  EXPECT_EQ(kept.view().data(), path.data());

  const CowStr in_arena = replace_paths_in_text_scoped(path, bound, &arena);
  EXPECT_FALSE(in_arena.is_owned());
  EXPECT_EQ(in_arena.view(), "open $P1/libfoo.so");

  const CowStr owned = replace_paths_in_text_scoped(path, bound);
  EXPECT_TRUE(owned.is_owned());
  EXPECT_EQ(owned.view(), "open $P1/libfoo.so");
  EXPECT_EQ(bound.manager()->lookup_path("$P1"), "/usr/local/lib");
}

// A text rewritten into an arena is written there at once, its references chosen first; the
// same texts, in the same order, given to a dictionary of their own and rewritten without one,
// must come out the same: directories met once, often, after the memo filled up or taking turns.
TEST(PathCompressor, ArenaAndOwnedRewritesAgree) {
  std::vector<std::string> texts = {
      "a /opt/cross/toolchain/lib/a.so\n",
      "cc -I/opt/cross/toolchain/include -o /opt/cross/toolchain/lib/a.o /opt/cross/toolchain/lib/a.c\n"
      "cc -I/opt/cross/toolchain/include -o /opt/cross/toolchain/lib/b.o /opt/cross/toolchain/lib/b.c\n",
      "--- a/opt/cross/toolchain/lib/a.so\n+++ b/opt/cross/toolchain/lib/a.so\n",
      "x=/opt/cross/toolchain/lib/a.so http://host.example/opt/cross/toolchain/lib y@/opt/cross/z\r\n"
      "/opt/cross/toolchain/lib/b.so /opt/cross/toolchain/lib/c.so /opt/cross/toolchain/lib/\n",
      "e /opt/cross/toolchain/lib/e.so",
  };
  std::mt19937 rng(77);
  for (const int directories : {3, 9, 40, 300}) {
    std::string text;
    for (int line = 0; line < 2 * directories + 5; ++line) {
      text += "cc";
      for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) {
        const int d = static_cast<int>(rng() % static_cast<unsigned>(directories));
        text += (rng() % 3 == 0 ? " -I" : " ") + std::string("/srv/build/tree/part") + std::to_string(d) + "/src/f" +
                std::to_string(rng() % 5) + ".c";
      }
      text += rng() % 7 == 0 ? " build/out/" + std::string(5000, 'q') + "/x.o\n" : "\n";
    }
    texts.push_back(std::move(text));
  }
  const DictionaryEngine in_arena = DictionaryEngine::with_manager(DictionaryManager::create());
  Arena arena;
  std::vector<std::string> written;
  for (const std::string& text : texts) {
    written.emplace_back(replace_paths_in_text_scoped(text, in_arena, &arena, PathReferences::Repaid).view());
  }
  const DictionaryEngine owned = DictionaryEngine::with_manager(DictionaryManager::create());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].substr(0, 200));
    EXPECT_EQ(replace_paths_in_text_scoped(texts[i], owned, nullptr, PathReferences::Repaid).view(), written[i]);
  }
  EXPECT_NE(written[1], texts[1]);
}

// A text is first read whole for bytes beyond ASCII, many bytes a step: wherever one stands in
// it, a line that holds it is read as UTF-8, as the line alone is, not by the ASCII scanner,
// which would cut the path at it.
TEST(PathCompressor, ByteBeyondAsciiIsSeenWhereverItStands) {
  const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
  const std::string wide_line = "see /srv/tr\u00e9e/x.c";
  for (std::size_t before = 0; before <= 150; ++before) {
    for (const bool last : {false, true}) {
      std::string opening = "cc /srv/build/a.c";
      while (opening.size() < before) opening += opening.size() % 9 == 0 ? ' ' : 'q';
      opening.resize(before);
      const std::string closing = last ? "" : "\ncc -o /srv/out/b.o /srv/build/b.c and some more words";
      const std::string text = opening + "\n" + wide_line + closing;
      const auto alone = [&](const std::string& line) {
        return std::string(replace_paths_in_text_scoped(line, engine, nullptr, PathReferences::Every).view());
      };
      const std::string by_lines = alone(opening) + "\n" + alone(wide_line) + alone(closing);
      SCOPED_TRACE(text);
      EXPECT_NE(alone(wide_line), wide_line);
      EXPECT_EQ(replace_paths_in_text_scoped(text, engine, nullptr, PathReferences::Every).view(), by_lines);
    }
  }
}

TEST(PathCompressor, DiffHeaderLines) {
  struct Case {
    std::string line;
    bool header;
  };
  const std::vector<Case> cases = {
      {"--- a/x", true},
      {"+++ b/x", true},
      {"*** x", true},
      {"=== x", true},
      {"Index: x", true},
      {"diff --git a/x b/x", true},
      {"diff -r 1 2 x", true},
      {"rename from x", true},
      {"rename to x", true},
      {"copy from x", true},
      {"copy to x", true},
      {"\t  --- a/x", true},
      {"\xE3\x80\x80+++ b/x", true},  // ideographic space
      {"---a/x", false},
      {"diff --stat", false},
      {"Index:x", false},
      {"g++ -c x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_vcs_diff_header_line(c.line), c.header);
    // The rewriter, which turns most lines away by their first byte, leaves the paths of the
    // header lines, and only theirs, as they are.
    const std::string text = c.line + " /usr/local/lib/libfoo.so\n";
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    EXPECT_EQ(replace_paths_in_text_scoped(text, engine).view() == text, c.header);
  }
}

TEST(PathCompressor, CommonPrefixesOfPathLists) {
  struct Case {
    std::string input;
    std::string expected;
    std::map<std::string, std::string> tokens;
  };
  const std::vector<Case> cases = {
      // The longest shared prefix wins; the shorter one finds its paths taken.
      {"/depot/main/src/a.c\n/depot/main/src/b.c\n", "$P1/a.c\n$P1/b.c\n", {{"$P1", "/depot/main/src"}}},
      // Only the character after a prefix is looked at: "." and "-" continue a path.
      {"/depot/main/src/a.c /depot/main/src/b.c /depot/main/src.old /depot/main/src-x /depot/main/src",
       "$P1/a.c $P1/b.c /depot/main/src.old /depot/main/src-x $P1",
       {{"$P1", "/depot/main/src"}}},
      // One path seen twice is its own shared prefix.
      {"/opt/tools/bin/run and /opt/tools/bin/run", "$P1 and $P1", {{"$P1", "/opt/tools/bin/run"}}},
      // Shorter than ten bytes: never counted.
      {"/a/b.txt /a/b.txt", "/a/b.txt /a/b.txt", {}},
      {"no paths at all", "no paths at all", {}},
      // Two separate groups.
      {"/srv/www/site/a /srv/www/site/b /var/log/nginx/x /var/log/nginx/y",
       "$P2/a $P2/b $P1/x $P1/y",
       {{"$P1", "/var/log/nginx"}, {"$P2", "/srv/www/site"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    PathCompressor pc;
    EXPECT_EQ(pc.extract_and_compress_from_text(c.input), c.expected);
    EXPECT_EQ(pc.prefix_tokens, c.tokens);
  }
}

TEST(PathCompressor, LaterCallsReuseAndExtendTokens) {
  PathCompressor pc;
  EXPECT_EQ(pc.extract_and_compress_from_text("/depot/main/src/a.c /depot/main/src/b.c"), "$P1/a.c $P1/b.c");
  // A single path gets no token of its own but uses the known one.
  EXPECT_EQ(pc.extract_and_compress_from_text("/depot/main/src/c.c"), "$P1/c.c");
  EXPECT_EQ(pc.extract_and_compress_from_text("/depot/rel/lib/x /depot/rel/lib/y"), "$P2/x $P2/y");
  EXPECT_EQ(pc.next_id, 3u);
  EXPECT_EQ(pc.prefix_tokens.at("$P2"), "/depot/rel/lib");
}

TEST(PathCompressor, EmptyPrefixNeverGetsAToken) {
  // With no minimum length the empty text before a leading "/" would be the only shared
  // prefix; a token for it would match everywhere and the rewrite would never end.
  PathCompressor pc;
  pc.min_prefix_len = 0;
  EXPECT_EQ(pc.extract_and_compress_from_text("/x/a /y/b"), "/x/a /y/b");
  EXPECT_TRUE(pc.prefix_tokens.empty());
  EXPECT_EQ(pc.extract_and_compress_from_text("/x/a /x/b"), "$P1/a $P1/b");
  EXPECT_EQ(pc.prefix_tokens.at("$P1"), "/x");

  PathCompressor seeded;
  seeded.prefix_tokens["$P9"] = "";
  EXPECT_EQ(seeded.extract_and_compress_from_text("/x/a"), "/x/a");
}

// The hand-written path scanner finds, on ASCII lines, exactly the matches of the regex it
// stands for: the same starts and ends, one after the other from each match's end.
TEST(PathScanner, FindsWhatTheRegexFindsOnAsciiLines) {
  auto by_regex = [](std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Match& m : PATH_SCANNER_RE().find_iter(line).collect()) out.emplace_back(m.start, m.end);
    return out;
  };
  auto by_scanner = [](std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t pos = 0;
    while (const auto m = find_ascii_path(line, pos)) {
      out.push_back(*m);
      pos = m->second;
    }
    return out;
  };
  std::vector<std::string> samples = {
      "",
      "/",
      "//",
      "///a",
      "//a",
      "/a",
      "./a",
      "../a",
      ".../a",
      "./",
      "../",
      "a/",
      "a/b\\c/d",
      "a\\b",
      "C:\\x\\y",
      "C:\\",
      "C:/x",
      "1:\\x",
      "ab:\\x",
      "xC:\\y",
      "a.b-c:\\d",
      "x=a/b c@d/e",
      "http://host/p?q=1",
      "-Ithird_party/fmt -o build/obj/x.o",
      "src/a.cpp:12:3: error: no/such",
      "g++ -c ./src/x.cc -o ../out/x.o //net/share C:\\Users\\me\\f.txt",
      "+/a ~/b #/c @/d",
      "a/+b/~c/=d/@e/#f",
      "a//b",
      "a/\\b",
      "a.b.c/",
  };
  // Deterministic random lines over the characters that matter to the pattern.
  const std::string alphabet = "aZ09_.-+~=@#/\\/:: \tC";
  std::mt19937 rng(4242);
  for (int n = 0; n < 40000; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 20);
    for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
    samples.push_back(std::move(s));
  }
  // Longer lines, where the separators stand past a block of sixteen bytes, and lines of mostly
  // plain words with a separator here and there.
  const std::string words = "abcdefgh ij. kl-mn_op qr:st";
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int len = 16 + static_cast<int>(rng() % 64);
    const std::string& from = n % 2 == 0 ? alphabet : words;
    for (int k = 0; k < len; ++k) s += rng() % 16 == 0 ? alphabet[rng() % alphabet.size()] : from[rng() % from.size()];
    samples.push_back(std::move(s));
  }
  // Every printable ASCII byte in every place of a few near-matches.
  for (std::string base : {"ab/cd\\ef", "C:\\x/y", "../a.b", "//x/y z",
                           "-I/home/ci/builds/journal/src/render -o build/obj/x.o"}) {
    for (std::size_t pos = 0; pos < base.size(); ++pos) {
      for (int ch = 0x20; ch < 0x7f; ++ch) {
        std::string s = base;
        s[pos] = static_cast<char>(ch);
        samples.push_back(std::move(s));
      }
    }
  }
  for (const auto& s : samples) {
    SCOPED_TRACE(s);
    ASSERT_EQ(by_scanner(s), by_regex(s));
  }
  // From any place in the line, not only from a match's end: the first match of the rest.
  for (std::size_t k = 0; k < samples.size(); k += 7) {
    const std::string& s = samples[k];
    for (std::size_t from = 0; from <= s.size(); ++from) {
      SCOPED_TRACE(s.substr(0, from) + "|" + s.substr(from));
      const auto rest = by_regex(std::string_view(s).substr(from));
      const auto found = find_ascii_path(s, from);
      ASSERT_EQ(found.has_value(), !rest.empty());
      if (found) {
        ASSERT_EQ(*found, std::make_pair(rest.front().first + from, rest.front().second + from));
      }
    }
  }
}

// Beyond ASCII the scanner reads a character at a time and asks the regex layer which wider
// characters are word characters: it must still find what the pattern finds, with letters,
// marks, digits, connectors, letter numbers, the joiners and the circled letters in a start or
// a path, and symbols, spaces and other numbers outside them.
TEST(PathScanner, FindsWhatTheRegexFindsOnUtf8Lines) {
  auto by_regex = [](std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const Match& m : PATH_SCANNER_RE().find_iter(line).collect()) out.emplace_back(m.start, m.end);
    return out;
  };
  auto by_scanner = [](std::string_view line) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t pos = 0;
    while (const auto m = find_utf8_path(line, pos)) {
      out.push_back(*m);
      pos = m->second;
    }
    return out;
  };
  // Whole characters, so that every line is valid UTF-8.
  const std::vector<std::string> pieces = {
      "a", "Z", "0", "_", ".", "-", "+", "~", "=", "@", "#", "/", "\\", ":", " ", "C",
      "\u00e9",      // é, a letter
      "\u00df",      // ß
      "\u00d7",      // ×, a sign among the letters of Latin-1
      "\u00f7",      // ÷
      "\u00ff",      // ÿ
      "\u65e5",      // 日
      "\u0301",      // a combining mark
      "\u0661",      // an Arabic-Indic digit
      "\u2167",      // a letter number
      "\u203f",      // connector punctuation
      "\u200c",      // the zero-width non-joiner
      "\u24b6",      // a circled letter
      "\U0001F130",  // a squared letter of the supplementary planes
      "\U0001D400",  // a mathematical letter
      "\u20ac",      // a currency sign
      "\u00b2",      // a superscript digit (no decimal digit)
      "\u00a0",      // a no-break space
      "\u2014",      // a dash
      "\U0001F600",  // an emoji
  };
  std::vector<std::string> samples = {
      "Merge pull request #7593 from jos\u00e9/lexer-writer",
      "Author: Zo\u00eb Dubois <zoe@example.fr> src/\u00e9t\u00e9/a.c",
      "\u00e9/",
      "/\u00e9",
      "\u20ac/x \u00e9\u20ac/x x/\u20ac",
      "C:\\\u00e9\\x \u00e9C:\\y",
      "\u65e5\u672c/\u8a9e.txt //\u00e9/x ./\u00e9 ../\u00e9",
      "a/\u0301b \u0301/x",
  };
  std::mt19937 rng(777);
  for (int n = 0; n < 30000; ++n) {
    std::string s;
    const int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) s += pieces[rng() % pieces.size()];
    samples.push_back(std::move(s));
  }
  for (const auto& s : samples) {
    SCOPED_TRACE(s);
    ASSERT_EQ(by_scanner(s), by_regex(s));
  }
  // From any character boundary of the line: the first match of the rest.
  for (std::size_t k = 0; k < samples.size(); k += 5) {
    const std::string& s = samples[k];
    for (std::size_t from = 0; from <= s.size(); ++from) {
      if (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) continue;
      SCOPED_TRACE(s.substr(0, from) + "|" + s.substr(from));
      const auto rest = by_regex(std::string_view(s).substr(from));
      const auto found = find_utf8_path(s, from);
      ASSERT_EQ(found.has_value(), !rest.empty());
      if (found) {
        ASSERT_EQ(*found, std::make_pair(rest.front().first + from, rest.front().second + from));
      }
    }
  }
}

// The tokens of paths seen before are remembered per thread; each dictionary still gets its own
// numbering and holds every reference it hands out, also when two dictionaries take turns or a
// new one takes the place of one that is gone.
TEST(PathCompressor, RememberedTokensBelongToTheirOwnDictionary) {
  auto first = DictionaryManager::create();
  auto second = DictionaryManager::create();
  const DictionaryEngine a = DictionaryEngine::with_manager(first);
  const DictionaryEngine b = DictionaryEngine::with_manager(second);
  EXPECT_EQ(replace_paths_in_text_scoped("x /usr/local/lib/x.so", a).view(), "x $P1/x.so");
  EXPECT_EQ(replace_paths_in_text_scoped("y /opt/tools/bin/y", b).view(), "y $P1/y");
  EXPECT_EQ(replace_paths_in_text_scoped("x /usr/local/lib/x.so", b).view(), "x $P2/x.so");
  EXPECT_EQ(replace_paths_in_text_scoped("x /usr/local/lib/x.so", a).view(), "x $P1/x.so");
  EXPECT_EQ(first->lookup_path("$P1"), "/usr/local/lib");
  EXPECT_EQ(second->lookup_path("$P1"), "/opt/tools/bin");
  EXPECT_EQ(second->lookup_path("$P2"), "/usr/local/lib");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto fresh = DictionaryManager::create();
    const DictionaryEngine c = DictionaryEngine::with_manager(fresh);
    EXPECT_EQ(replace_paths_in_text_scoped("z /srv/data/files/z", c).view(), "z $P1/z");
    EXPECT_EQ(fresh->lookup_path("$P1"), "/srv/data/files");
  }
}

// Lines standing twice or more become one reference at every place, its value carrying path
// tokens; line ends, short lines and lines met once stay text, and the tokens join back to the
// text exactly.
TEST(PathCompressor, RepeatedLinesBecomeOneReferenceEach) {
  const std::string diag =
      "/home/dev/shop/src/Api/Program.cs(14,34): error CS1002: ; expected [/home/dev/shop/src/Api/Api.csproj]";
  struct Case {
    std::string name;
    std::string text;
    std::size_t references;
  };
  const std::vector<Case> cases = {
      {"summary repeats the diagnostic", diag + "\n\nBuild FAILED.\n\n" + diag + "\n    1 Error(s)\n", 2},
      {"crlf and no final line end", diag + "\r\nBuild FAILED.\r\n" + diag, 2},
      {"three times", diag + "\n" + diag + "\n" + diag + "\n", 3},
      {"short lines stay", "Build FAILED.\nBuild FAILED.\n", 0},
      {"met once", diag + "\n", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DictionaryEngine engine = DictionaryEngine::with_manager(DictionaryManager::create());
    const std::vector<vantrel::Token> tokens = reference_repeated_lines(c.text, engine);
    std::size_t references = 0;
    for (const vantrel::Token& t : tokens) references += t.is_dict_ref();
    EXPECT_EQ(references, c.references);
    const vantrel::Dictionary dictionary = engine.manager()->snapshot();
    if (c.references > 0) {
      ASSERT_EQ(dictionary.macros.size(), 1u);
      EXPECT_EQ(dictionary.macros.begin()->second.find("/home/dev"), std::string::npos);
    }
    vantrel::RehydrationPipeline restore(dictionary, vantrel::PluginList{}, false);
    EXPECT_EQ(restore.rehydrate_tokens_with(tokens, false).value(), c.text);
  }
  // Without a dictionary nothing can be referenced.
  const std::vector<vantrel::Token> alone = reference_repeated_lines(diag + "\n" + diag + "\n", DictionaryEngine{});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone.front().text.view(), diag + "\n" + diag + "\n");
}
