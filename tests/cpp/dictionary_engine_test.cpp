#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary_engine/types.hpp"

using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::to_readable_path_token;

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
