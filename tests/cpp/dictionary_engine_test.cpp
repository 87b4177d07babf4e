#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/token_cost/token_count.hpp"

using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::to_readable_path_token;

TEST(DictionaryEngine, AReferencedDirectoryEndsAtThePathsLastSeparator) {
  // The directory read a block at a time from the end must be the one a walk byte by byte from
  // the end finds: paths of every length around the block size, separators of both kinds at
  // every place (the first byte's never counts), and none at all.
  const auto walked = [](std::string_view path) -> std::optional<std::string_view> {
    if (path.empty() || path.front() == '$' || path.size() > vantrel::kMaxReferencedPathBytes) return std::nullopt;
    if (path.back() == '/' || path.back() == '\\') return path;
    std::size_t sep = path.size() - 1;
    while (sep > 0 && path[sep] != '/' && path[sep] != '\\') --sep;
    return sep == 0 ? path : path.substr(0, sep);
  };
  std::mt19937 rng(20240611);
  const char bytes[] = {'a', 'b', '/', '\\', '.', '$', '-'};
  for (int round = 0; round < 20000; ++round) {
    std::string path(rng() % 70, 'x');
    // Few separators or many: most rounds have a long last name, some have none at all.
    const unsigned density = 1 + rng() % 40;
    for (char& c : path) c = rng() % density == 0 ? bytes[rng() % std::size(bytes)] : 'n';
    const auto fast = vantrel::referenced_directory(path);
    const auto slow = walked(path);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << path;
    if (fast) {
      ASSERT_EQ(fast->data(), path.data()) << path;
      ASSERT_EQ(fast->size(), slow->size()) << path;
    }
  }
}

TEST(DictionaryEngine, AReferencePaysWhereItsUsesSaveMoreThanItsEntry) {
  // A value's reference pays where its uses, each two tokens instead of the value's count, save
  // more than the entry costs (the value and four). Long values are mostly told by the count's
  // quick reach: the answer is the count's, for short and long values on both sides of the line
  // and every number of uses up to where any value of three tokens pays.
  const std::string values[] = {
      "",
      "x",
      "ab",
      "/usr/lib",
      "src/net/x",
      "/home/ci/builds",
      "/home/ci/builds/app",
      "/home/ci/builds/sampler-journal/src/render",
      "-std=c++17 -O0 -g3 -Wall -Wextra -Wpedantic -DSTORAGE_DEBUG=1",
      "-I/home/ci/builds/app/include -I/home/ci/builds/app/src/render -isystem /usr/include/openssl",
      "caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9/na\xc3\xafve/long/enough/path",
      "a b c d e f g h i j k l m n o p q",
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  };
  for (const std::string& value : values) {
    const std::uint64_t tokens = vantrel::model_token_count(value);
    for (std::size_t uses = 0; uses <= 12; ++uses) {
      SCOPED_TRACE(value + " x" + std::to_string(uses));
      const std::uint64_t n = uses;
      const bool pays = n >= 2 && n * tokens > n * 2 + tokens + vantrel::kDictionaryEntryOverhead;
      EXPECT_EQ(vantrel::reference_pays(value, uses), pays);
    }
    EXPECT_EQ(vantrel::reference_pays(value, 1'000'000), tokens >= 3);
  }
}

TEST(DictionaryEngine, ReadablePathTokens) {
  struct Case {
    std::string path;
    std::string token;
  };
  // Each case in a fresh manager, so the first reference is "$P1".
  const std::vector<Case> cases = {
      {"/usr/local/lib/libfoo.so", "$P1/libfoo.so"},
      {"src/main.rs", "src/main.rs"},
      {"/home/user/project/", "$P1"},
      {"C:\\work\\project\\", "$P1"},
      {"CMakeLists.txt", "$P1"},
      {"Makefile", "Makefile"},
      {"/verylongfilename.txt", "$P1"},
      {"/short.c", "/short.c"},
      {"$P3/main.c", "$P3/main.c"},
      {"C:\\work\\src\\main.c", "$P1\\main.c"},
      {"a/b\\c.txt", "a/b\\c.txt"},
      {"C:\\work/src\\lib/x.c", "$P1/x.c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    DictionaryManager m;
    EXPECT_EQ(to_readable_path_token(m, c.path), c.token);
  }

  DictionaryManager m;
  EXPECT_EQ(to_readable_path_token(m, "/usr/local/lib/libfoo.so"), "$P1/libfoo.so");
  EXPECT_EQ(to_readable_path_token(m, "/usr/local/lib/libbar.so"), "$P1/libbar.so");
  EXPECT_EQ(m.lookup_path("$P1"), "/usr/local/lib");
  EXPECT_EQ(to_readable_path_token(m, "C:\\work\\src\\main.c"), "$P2\\main.c");
  EXPECT_EQ(m.lookup_path("$P2"), "C:\\work\\src");

  // A "path" longer than any file system allows stays as written and holds nothing in the run's
  // dictionary (a megabyte run of "/a" would otherwise stay there after its form is set aside).
  std::string huge;
  while (huge.size() <= vantrel::kMaxReferencedPathBytes) huge += "/dir";
  huge += "/x.c";
  DictionaryManager fresh;
  EXPECT_EQ(to_readable_path_token(fresh, huge), huge);
  EXPECT_TRUE(fresh.snapshot().paths.empty());
}

TEST(DictionaryEngine, BoundEngineRegistersThroughItsManager) {
  auto m = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(m);
  const DictionaryEngine copy = engine;  // copies share the manager
  EXPECT_EQ(engine.add_package("org.example"), "$PK1");
  EXPECT_EQ(copy.add_package("org.example"), "$PK1");
  EXPECT_EQ(engine.add_macro("a long enough line"), "$M1");
  EXPECT_EQ(engine.add_macro("short"), "short");
  EXPECT_EQ(engine.add_path_layered("/usr/local/lib/libfoo.so"), "$P1/libfoo.so");
  EXPECT_EQ(m->snapshot().macros.at("$M1"), "a long enough line");
}

TEST(DictionaryEngine, Skeletons) {
  auto m = DictionaryManager::create();
  const DictionaryEngine engine = DictionaryEngine::with_manager(m);
  const std::string lib = m->get_or_add_path("/usr/local/lib");
  const std::string build = m->get_or_add_path("build/out/obj/x86");
  const std::string two = m->get_or_add_path("abcdefghij/klm");
  const std::string win = m->get_or_add_path("C:\\work\\src\\x");
  const std::string pk = m->get_or_add_package("org.example");
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {lib, "/.../lib"},
      {build, "build/.../x86"},
      {two, two},
      {win, "C:/.../x"},
      {pk, pk},
      {"$P9", "$P9"},
      {"$P", "$P"},
      {"", ""},
      {"/plain/path/here", "/plain/path/here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(engine.skeletonize_path(c.in), c.out);
  }
}

TEST(DictionaryEngine, UnboundEngineReturnsItsInput) {
  const DictionaryEngine engine;
  EXPECT_FALSE(engine.is_bound());
  for (std::string text :
       {"", "org.example.core", "a long enough macro line", "/usr/local/lib/libfoo.so", "$P1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(engine.add_package(text), text);
    EXPECT_EQ(engine.add_macro(text), text);
    EXPECT_EQ(engine.add_path_layered(text), text);
    EXPECT_EQ(engine.skeletonize_path(text), text);
  }
}

// A line head that stands often enough becomes a macro reference; a head that would run on into
// the rest of its line, holds a "$" or pays for nothing stays; every line comes back exactly.
TEST(DictionaryEngine, RepeatedHeadsBecomeReferences) {
  const std::string head = "[2024.03.12-10.41.15:004][451]LogOutputDevice Error:";
  // The head above where the line opens with it, else up to the first ": ".
  const auto up_to_colon = [&head](std::string_view line) -> std::size_t {
    if (line.starts_with(head)) return head.size();
    const std::size_t colon = line.find(": ");
    return colon == std::string_view::npos ? 0 : colon + 1;
  };
  struct Case {
    std::string text;
    bool referenced;
  };
  const std::vector<Case> cases = {
      {head + " one\n" + head + " two\r\n" + head + "\n" + head + " four", true},
      // Met once: its entry would cost more than it saves.
      {head + " one\nother line\n", false},
      // Short heads never pay.
      {"a: 1\na: 2\na: 3\na: 4\n", false},
      // The byte after the head would run on from a reference.
      {head + "x\n" + head + "y\n" + head + "z\n" + head + "w\n", false},
      {"$M1 literal head text here: 1\n$M1 literal head text here: 2\n$M1 literal head text here: 3\n"
       "$M1 literal head text here: 4\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manager = DictionaryManager::create();
    const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
    const std::string out = vantrel::reference_repeated_heads(c.text, engine, up_to_colon);
    EXPECT_EQ(out != c.text, c.referenced) << out;
    EXPECT_EQ(manager->snapshot().resolve_or_self(out), c.text);
  }
  const std::string once = head + " a\n" + head + " b\n";
  EXPECT_EQ(vantrel::reference_repeated_heads(once + once, DictionaryEngine{}, up_to_colon), once + once);
}

// A word that stands often enough becomes a macro reference wherever it stands whole; spaces,
// tabs, line ends and the words around it stay, and every line comes back exactly.
TEST(DictionaryEngine, RepeatedWordsBecomeReferences) {
  const std::string version = "12.2.0-14+deb12u1";
  auto lines = [](const std::string& word, const std::string& sep, const std::string& end) {
    std::string text;
    for (const char* pkg : {"gcc-12", "g++-12", "cpp-12", "libasan8", "libgcc-s1"}) {
      text += std::string("status installed ") + pkg + ":amd64" + sep + word + end;
    }
    return text;
  };
  struct Case {
    std::string text;
    bool referenced;
  };
  const std::vector<Case> cases = {
      {lines(version, " ", "\n"), true},
      {lines(version, "\t", "\r\n"), true},
      {lines(version, "  ", "") + "\n" + version, true},
      // Glued to the name before it, each line's word is a word of its own.
      {lines(version, "=", "\n"), false},
      // Short words never pay.
      {lines("amd64", " ", "\n"), false},
      // Met once.
      {"status installed gcc-12:amd64 " + version + "\n", false},
      // A word with a "$" in it could be read as, or into, a reference.
      {lines("$M1" + version, " ", "\n"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto manager = DictionaryManager::create();
    const DictionaryEngine engine = DictionaryEngine::with_manager(manager);
    const std::string out = vantrel::reference_repeated_words(c.text, engine);
    EXPECT_EQ(out != c.text, c.referenced) << out;
    EXPECT_EQ(manager->snapshot().resolve_or_self(out), c.text);
  }
  const std::string text = lines(version, " ", "\n");
  EXPECT_EQ(vantrel::reference_repeated_words(text, DictionaryEngine{}), text);
}
