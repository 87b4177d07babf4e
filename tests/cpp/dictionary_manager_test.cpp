#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dictionary/dictionary_manager.hpp"

using vantrel::Dictionary;
using vantrel::DictionaryManager;
using vantrel::normalize_path_separators;
using vantrel::for_each_literal_reference;
using vantrel::LiteralReference;
using vantrel::ReferenceKind;

namespace {

// Registers `n` paths below `dir`, each in a directory of its own, and returns them.
std::vector<std::string> add_paths_under(DictionaryManager& m, const std::string& dir, int n) {
  std::vector<std::string> values;
  for (int i = 0; i < n; ++i) {
    values.push_back(dir + "/dir" + std::to_string(i));
    m.get_or_add_path(values.back());
  }
  return values;
}

// Every path value of the snapshot resolves back to what was registered, separators
// normalised where it was rewritten.
void expect_paths_restore(const Dictionary& d, DictionaryManager& m, const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    const std::string reference = m.get_or_add_path(v);
    ASSERT_TRUE(d.paths.contains(reference));
    const std::optional<std::string> restored = d.resolve(reference);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, v);
  }
}

// Runs `body` on a thread with a 1 MiB stack, far too small for a recursion over tens of
// thousands of path components.
void run_with_small_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{1} << 20), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace

TEST(DictionaryManager, FirstReferencesAndLiteralThresholds) {
  DictionaryManager m;
  EXPECT_EQ(m.get_or_add_path("/usr/lib/x"), "$P1");
  EXPECT_EQ(m.get_or_add_path("/usr/lib/x"), "$P1");
  EXPECT_EQ(m.get_or_add_path("/usr/lib/y"), "$P2");
  EXPECT_EQ(m.get_or_add_package("a.b.c"), "$PK1");
  EXPECT_EQ(m.get_or_add_package("a.b.c"), "$PK1");
  EXPECT_EQ(m.get_or_add_macro("0123456789"), "$M1");
  EXPECT_EQ(m.get_or_add_macro("0123456789"), "$M1");

  struct Case {
    std::string value;
    std::string (DictionaryManager::*add)(std::string_view);
    bool literal;
  };
  const std::vector<Case> cases = {
      {"", &DictionaryManager::get_or_add_path, true},
      {"/usr/lib/", &DictionaryManager::get_or_add_path, true},  // 9 bytes
      {"$HOME/build/output/logs", &DictionaryManager::get_or_add_path, true},
      {"", &DictionaryManager::get_or_add_package, true},
      {"a.bc", &DictionaryManager::get_or_add_package, true},
      {"$a.bc", &DictionaryManager::get_or_add_package, false},
      {"", &DictionaryManager::get_or_add_macro, true},
      {"012345678", &DictionaryManager::get_or_add_macro, true},
      {"$HOME/build/output/logs", &DictionaryManager::get_or_add_macro, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string r = (m.*c.add)(c.value);
    if (c.literal) {
      EXPECT_EQ(r, c.value);
    } else {
      EXPECT_EQ(r.front(), '$');
      EXPECT_NE(r, c.value);
    }
  }
  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.paths.size(), 2u);
  EXPECT_EQ(d.packages.size(), 2u);
  EXPECT_EQ(d.macros.size(), 2u);
  EXPECT_EQ(d.macros.at("$M2"), "$HOME/build/output/logs");
}

TEST(DictionaryManager, HasMacroAsksWithoutRegistering) {
  DictionaryManager m;
  m.get_or_add_macro("client: 10.0.0.1");
  m.get_or_add_path("/srv/www/static");
  struct Case {
    std::string value;
    bool has;
  };
  const std::vector<Case> cases = {
      {"client: 10.0.0.1", true},
      {"client: 10.0.0.2", false},
      {"/srv/www/static", false},  // a path, not a macro
      {"012345678", false},        // stays literal, never a macro
  };
  for (const Case& c : cases) EXPECT_EQ(m.has_macro(c.value), c.has) << c.value;
  EXPECT_EQ(m.snapshot().macros.size(), 1u);
}

TEST(DictionaryManager, IdBlocksPerThreadAndPerManager) {
  auto m = DictionaryManager::create();
  EXPECT_EQ(m->get_or_add_path("/first/thread/path"), "$P1");
  std::string second;
  std::thread([&] { second = m->get_or_add_path("/second/thread/path"); }).join();
  EXPECT_EQ(second, "$P101");
  EXPECT_EQ(m->get_or_add_path("/first/thread/again"), "$P2");

  // The next run's manager starts from 1 again on a thread that served the previous one.
  auto next = DictionaryManager::create();
  EXPECT_GT(next->instance_id(), m->instance_id());
  EXPECT_EQ(next->get_or_add_path("/first/thread/path"), "$P1");
  EXPECT_EQ(next->get_or_add_macro("a repeated line"), "$M1");
  // Switching back takes a fresh block from the first manager's counter.
  EXPECT_EQ(m->get_or_add_path("/back/to/first/manager"), "$P201");
}

TEST(DictionaryManager, CompileCommands) {
  DictionaryManager m;
  m.add_compile_commands({"gcc -c x.c", "cc -c x.c", "gcc -c x.c", "g++ -O2 -c y.cpp"});
  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.flags, (vantrel::StringMap{{"$C1", "gcc -c x.c"}, {"$C2", "g++ -O2 -c y.cpp"}}));

  m.add_macros({"short", "a long repeated line", "a long repeated line"});
  EXPECT_EQ(m.snapshot().macros, (vantrel::StringMap{{"$M1", "a long repeated line"}}));
}

TEST(DictionaryManager, EveryEntryIsWalkedOnceWithItsValue) {
  DictionaryManager m;
  m.get_or_add_path("/srv/www/static/index.html");
  m.get_or_add_package("requests");
  m.get_or_add_macro("a long repeated line");
  m.add_compile_commands({"gcc -O2 -c x.c"});
  m.get_or_add_macro("short");  // stays literal: no entry
  std::map<std::string, const std::string*> walked;
  m.for_each_entry([&](const std::string& reference, const std::string& value) {
    EXPECT_TRUE(walked.emplace(reference, &value).second) << reference;
  });
  EXPECT_EQ(m.entry_count(), 4u);
  ASSERT_EQ(walked.size(), 4u);
  for (const char* reference : {"$P1", "$PK1", "$M1", "$C1"}) {
    ASSERT_TRUE(walked.contains(reference)) << reference;
    EXPECT_EQ(m.lookup(reference), *walked[reference]) << reference;
    EXPECT_EQ(m.find(reference), walked[reference]) << reference;
  }
  for (const char* unknown : {"$P2", "$PK2", "$M2", "$C2", "$D1", "$X1", "$P", "$", "", "P1", "$P1 ", "$M1x"}) {
    EXPECT_EQ(m.find(unknown), nullptr) << unknown;
    EXPECT_FALSE(m.lookup(unknown)) << unknown;
  }
  // The values stay where the walk found them while the manager takes more entries.
  for (int i = 0; i < 1000; ++i) m.get_or_add_macro("another repeated line " + std::to_string(i));
  EXPECT_EQ(*walked["$M1"], "a long repeated line");
  EXPECT_EQ(m.find("$M1"), walked["$M1"]);
  EXPECT_EQ(m.entry_count(), 1004u);
}

TEST(DictionaryManager, RoomForMacrosChangesNoReference) {
  // Room made before any macro, after some, and for fewer than come: the references handed out,
  // the values behind them and the dictionary written are those of a manager without it.
  struct Case {
    int before;
    std::size_t room;
  };
  for (const Case& c : {Case{0, 0}, Case{0, 5000}, Case{40, 3000}, Case{200, 16}}) {
    SCOPED_TRACE(testing::Message() << c.before << " then room for " << c.room);
    DictionaryManager plain;
    DictionaryManager roomy;
    const auto line = [](int i) { return "a line repeated further on " + std::to_string(i); };
    for (int i = 0; i < c.before; ++i) {
      EXPECT_EQ(roomy.get_or_add_macro(line(i)), plain.get_or_add_macro(line(i)));
    }
    roomy.reserve_macros(c.room);
    for (int i = 0; i < 3000; ++i) {
      // Each value again after a new one: the second time it is found, not added.
      EXPECT_EQ(roomy.get_or_add_macro(line(i)), plain.get_or_add_macro(line(i)));
      EXPECT_EQ(roomy.get_or_add_macro(line(i / 2)), plain.get_or_add_macro(line(i / 2)));
    }
    EXPECT_EQ(roomy.entry_count(), plain.entry_count());
    EXPECT_EQ(roomy.lookup("$M1"), plain.lookup("$M1"));
    EXPECT_TRUE(roomy.has_macro(line(2999)));
    EXPECT_EQ(roomy.snapshot(), plain.snapshot());
  }
}

TEST(DictionaryManager, NormalizePathSeparators) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"a\\\\b//c", "a/b/c"},
      {"\\\\server\\share", "/server/share"},
      {"", ""},
      {"///", "/"},
      {"C:\\w\\proj\\", "C:/w/proj/"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_path_separators(c.in), c.out);
  }
}

TEST(DictionaryManager, SnapshotMakesSharedDirectories) {
  DictionaryManager m;
  auto values = add_paths_under(m, "/workspace/project/src/a", 11);
  auto more = add_paths_under(m, "/workspace/project/src/b", 11);
  values.insert(values.end(), more.begin(), more.end());
  m.get_or_add_path("build/output/lib");

  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.directories, (vantrel::StringMap{{"$D1", "/workspace/project/src"}}));
  for (const std::string& v : values) {
    const std::string& out = d.paths.at(m.get_or_add_path(v));
    EXPECT_TRUE(out.starts_with("$D1/a/dir") || out.starts_with("$D1/b/dir")) << out;
  }
  EXPECT_EQ(d.paths.at(m.get_or_add_path("build/output/lib")), "build/output/lib");
  expect_paths_restore(d, m, values);
  // The manager is unchanged: a second snapshot is the same.
  EXPECT_EQ(m.snapshot(), d);
}

TEST(DictionaryManager, SnapshotNeedsSixteenBytesOfDirectory) {
  DictionaryManager m;
  auto values = add_paths_under(m, "/w/p/src/a", 11);
  auto more = add_paths_under(m, "/w/p/src/b", 11);
  values.insert(values.end(), more.begin(), more.end());
  const Dictionary d = m.snapshot();
  EXPECT_TRUE(d.directories.empty());
  for (const std::string& v : values) EXPECT_EQ(d.paths.at(m.get_or_add_path(v)), v);
}

// '/workspace/project/src2/...' starts with the bytes of '$D1' = '/workspace/project/src';
// rewriting it as "$D1" + "2/..." would read back as the unknown reference "$D12".
TEST(DictionaryManager, SnapshotRewritesOnlyAtComponentBoundaries) {
  DictionaryManager m;
  auto values = add_paths_under(m, "/workspace/project/src/a", 11);
  auto more = add_paths_under(m, "/workspace/project/src/b", 11);
  values.insert(values.end(), more.begin(), more.end());
  const std::vector<std::string> odd = {"/workspace/project/src2/x", "/workspace/project/src_old",
                                        "/workspace/project/src", "/workspace/project/src/"};
  for (const auto& v : odd) m.get_or_add_path(v);
  values.insert(values.end(), odd.begin(), odd.end());

  const Dictionary d = m.snapshot();
  ASSERT_EQ(d.directories.at("$D1"), "/workspace/project/src");
  EXPECT_EQ(d.paths.at(m.get_or_add_path("/workspace/project/src2/x")), "/workspace/project/src2/x");
  EXPECT_EQ(d.paths.at(m.get_or_add_path("/workspace/project/src_old")), "/workspace/project/src_old");
  EXPECT_EQ(d.paths.at(m.get_or_add_path("/workspace/project/src")), "$D1");
  EXPECT_EQ(d.paths.at(m.get_or_add_path("/workspace/project/src/")), "$D1/");
  expect_paths_restore(d, m, values);
}

TEST(DictionaryManager, SnapshotNestsDirectories) {
  DictionaryManager m;
  std::vector<std::string> values;
  for (const char* dir : {"/workspace/project/src/b", "/workspace/project/src/components_alpha_lib/right",
                          "/workspace/project/src/components_alpha_lib/left/nested_level_three/p",
                          "/workspace/project/src/components_alpha_lib/left/nested_level_three/q"}) {
    auto added = add_paths_under(m, dir, 11);
    values.insert(values.end(), added.begin(), added.end());
  }
  // Drive paths written with backslashes count towards directories after normalisation, but
  // keep their own spelling, so that they restore exactly.
  for (int i = 0; i < 11; ++i) {
    for (const char* sub : {"alpha", "beta"}) {
      values.push_back(std::string("C:\\work\\project\\src\\") + sub + "\\f" + std::to_string(i));
      m.get_or_add_path(values.back());
    }
  }

  const Dictionary d = m.snapshot();
  // Numbered depth-first, siblings in byte order ("/C:..." sorts before "workspace").
  EXPECT_EQ(d.directories, (vantrel::StringMap{{"$D1", "C:/work/project/src"},
                                              {"$D2", "/workspace/project/src"},
                                              {"$D3", "$D2/components_alpha_lib"},
                                              {"$D4", "$D3/left/nested_level_three"}}));
  EXPECT_EQ(d.paths.at(m.get_or_add_path("/workspace/project/src/b/dir0")), "$D2/b/dir0");
  EXPECT_EQ(d.paths.at(m.get_or_add_path("/workspace/project/src/components_alpha_lib/right/dir0")),
            "$D3/right/dir0");
  // "$D4" expands once to a text that still starts with "$D2", so it never matches a path.
  const std::string nested = "/workspace/project/src/components_alpha_lib/left/nested_level_three/p/dir3";
  EXPECT_EQ(d.paths.at(m.get_or_add_path(nested)), "$D3/left/nested_level_three/p/dir3");
  EXPECT_EQ(d.paths.at(m.get_or_add_path("C:\\work\\project\\src\\beta\\f4")), "C:\\work\\project\\src\\beta\\f4");
  m.get_or_add_path("C:/work/project/src/alpha/f1");
  m.get_or_add_path("/workspace//project/src/b/dir1");
  const Dictionary again = m.snapshot();
  EXPECT_EQ(again.paths.at(m.get_or_add_path("C:/work/project/src/alpha/f1")), "$D1/alpha/f1");
  EXPECT_EQ(again.paths.at(m.get_or_add_path("/workspace//project/src/b/dir1")), "/workspace//project/src/b/dir1");
  expect_paths_restore(d, m, values);
}

TEST(DictionaryManager, SnapshotOfVeryDeepPaths) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "/c";
  DictionaryManager m;
  std::vector<std::string> values;
  for (const char* sub : {"/x/leaf", "/y/leaf"}) {
    for (int i = 0; i < 11; ++i) {
      values.push_back(deep + sub + std::to_string(i));
      m.get_or_add_path(values.back());
    }
  }
  values.push_back(deep + "/z" + deep);  // one path twice as deep
  m.get_or_add_path(values.back());

  Dictionary d;
  run_with_small_stack([&] { d = m.snapshot(); });
  ASSERT_EQ(d.directories.size(), 1u);
  EXPECT_EQ(d.directories.at("$D1"), deep);
  EXPECT_EQ(d.paths.at(m.get_or_add_path(deep + "/x/leaf3")), "$D1/x/leaf3");
  EXPECT_EQ(d.paths.at(m.get_or_add_path(values.back())), "$D1/z" + deep);
  expect_paths_restore(d, m, values);
}

TEST(DictionaryManager, ConcurrentRegistrationIsConsistent) {
  constexpr int kThreads = 8;
  constexpr int kShared = 300;
  constexpr int kOwn = 250;
  auto m = DictionaryManager::create();
  std::vector<std::vector<std::string>> shared_refs(kThreads), own_refs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kShared; ++i) {
        // Each thread walks the shared values from a different start to collide more.
        const int k = (i + t * 37) % kShared;
        shared_refs[t].push_back(m->get_or_add_macro("shared macro value " + std::to_string(k)));
        m->get_or_add_path("/shared/path/value/" + std::to_string(k));
      }
      for (int i = 0; i < kOwn; ++i) {
        own_refs[t].push_back(
            m->get_or_add_macro("thread " + std::to_string(t) + " value " + std::to_string(i)));
      }
      m->add_compile_commands({"gcc -c shared_file.c"});
    });
  }
  for (auto& th : threads) th.join();

  const Dictionary d = m->snapshot();
  ASSERT_EQ(d.macros.size(), static_cast<std::size_t>(kShared + kThreads * kOwn));
  EXPECT_EQ(d.paths.size(), static_cast<std::size_t>(kShared));
  // Two threads may both make a reference for one command; both resolve.
  EXPECT_GE(d.flags.size(), 1u);
  for (const auto& [ref, cmd] : d.flags) EXPECT_EQ(cmd, "gcc -c shared_file.c");

  std::set<std::string> distinct;
  for (const auto& [ref, value] : d.macros) distinct.insert(ref);
  EXPECT_EQ(distinct.size(), d.macros.size());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kShared; ++i) {
      const int k = (i + t * 37) % kShared;
      EXPECT_EQ(d.macros.at(shared_refs[t][i]), "shared macro value " + std::to_string(k));
      EXPECT_EQ(shared_refs[t][i], m->get_or_add_macro("shared macro value " + std::to_string(k)));
    }
    for (int i = 0; i < kOwn; ++i) {
      EXPECT_EQ(d.macros.at(own_refs[t][i]), "thread " + std::to_string(t) + " value " + std::to_string(i));
    }
  }
}

TEST(DictionaryManager, SnapshotWhileOtherThreadsRegister) {
  auto m = DictionaryManager::create();
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; !stop.load() && i < 20000; ++i) {
        m->get_or_add_path("/var/log/app" + std::to_string(t) + "/sub" + std::to_string(i % 50) + "/f" +
                           std::to_string(i));
      }
    });
  }
  for (int i = 0; i < 10; ++i) {
    const Dictionary d = m->snapshot();
    for (const auto& [ref, value] : d.paths) ASSERT_EQ(ref.substr(0, 2), "$P");
  }
  stop = true;
  for (auto& th : writers) th.join();
}

TEST(LiteralReferences, RecognisesOnlyWhatTheDictionaryCouldHandOut) {
  struct Case {
    std::string text;
    std::vector<std::pair<ReferenceKind, std::uint64_t>> found;
  };
  const std::vector<Case> cases = {
      {"echo $M1 and $P12/x, $PK3. $C7 $D2", {{ReferenceKind::Macro, 1}, {ReferenceKind::Path, 12},
                                              {ReferenceKind::Package, 3}, {ReferenceKind::Command, 7},
                                              {ReferenceKind::Directory, 2}}},
      {"$M01 $M1a $M1_ $X1 $m1 $PATH $ $M $1 $M1é", {}},
      {"$$M5", {{ReferenceKind::Macro, 5}}},
      {"$M99999999999999999999", {}},  // past 64 bits: no id could be that
      // A byte beyond ASCII after the digits ends the run unless it is a letter or digit; a
      // capital after them, or a letter after the kind, makes the run no reference.
      {"$M3\u2014 $M4A $P5\n$PK\u00e91 $\u00c9M1 $M1$P2 $D6", {{ReferenceKind::Macro, 3}, {ReferenceKind::Path, 5},
                                                        {ReferenceKind::Macro, 1}, {ReferenceKind::Path, 2},
                                                        {ReferenceKind::Directory, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<ReferenceKind, std::uint64_t>> got;
    for_each_literal_reference(c.text, [&](LiteralReference r) { got.emplace_back(r.kind, r.id); });
    EXPECT_EQ(got, c.found);
  }
}

TEST(LiteralReferences, ReservedReferencesAreNeverHandedOut) {
  DictionaryManager m;
  m.reserve_literal_references("user text: $M1 $M2 $P1 $PK1 $C1 $D1 $P3");
  EXPECT_EQ(m.get_or_add_macro("first repeated line"), "$M3");
  EXPECT_EQ(m.get_or_add_macro("second repeated line"), "$M4");
  EXPECT_EQ(m.get_or_add_path("/usr/local/lib/a"), "$P2");
  EXPECT_EQ(m.get_or_add_path("/usr/local/lib/b"), "$P4");
  EXPECT_EQ(m.get_or_add_package("com.example.pkg"), "$PK2");
  m.add_compile_commands({"gcc -c main.c -o main.o"});
  EXPECT_EQ(m.snapshot().flags.begin()->first, "$C2");

  // Directory references of the snapshot skip reserved numbers as well.
  add_paths_under(m, "/workspace/project/src/a", 11);
  add_paths_under(m, "/workspace/project/src/b", 11);
  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.directories, (vantrel::StringMap{{"$D2", "/workspace/project/src"}}));
}

// A large text is searched in parts: references at the very start, right before and right
// after every line feed and at the very end (no line feed after it) are all found.
TEST(LiteralReferences, LargeTextReservesEveryReference) {
  std::string text;
  std::uint64_t n = 0;
  while (text.size() < (std::size_t{9} << 20)) {
    text += "$M" + std::to_string(++n);
    text += n % 5 == 0 ? " tail\n" : "\n";
  }
  text += "$M" + std::to_string(++n);
  DictionaryManager m;
  m.reserve_literal_references(text);
  EXPECT_EQ(m.get_or_add_macro("first repeated line"), "$M" + std::to_string(n + 1));
}

TEST(ReferenceRenames, RenamesWholeReferencesOnly) {
  const vantrel::ReferenceRenames renames = {
      {"$M1", "$M7"}, {"$P2", "$P12"}, {"$PK1", "$PK3"}, {"$M1234567", "$M8"}, {"$M12345678", "$M9"}};
  struct Case {
    std::string text;
    std::optional<std::string> renamed;
  };
  const std::vector<Case> cases = {
      {"no reference here", std::nullopt},
      {"$M2 and $P1 are not renamed", std::nullopt},
      {"$M1", "$M7"},
      {"at $P2/src/main.c:3 and $M1\n", "at $P12/src/main.c:3 and $M7\n"},
      // A longer run is another reference: "$M12", "$M1x", "$P2_" are left alone.
      {"$M12 $M1x $P2_ $M1", "$M12 $M1x $P2_ $M7"},
      {"$PK1|$M1|$P2", "$PK3|$M7|$P12"},
      {"$$M1 $", "$$M7 $"},
      {"\xC3\xA9$M1\xC3\xA9", std::nullopt},  // a letter after it makes the run longer
      {"$M1\xE2\x80\x94$P2", "$M7\xE2\x80\x94$P12"},  // a character that is no letter ends it
      // Runs of eight bytes after the "$" and longer, and their neighbours.
      {"$M1234567 $M12345678 $M123456789 $M123456", "$M8 $M9 $M123456789 $M123456"},
  };
  // A memo kept across the texts answers as the table does, first look-up or not.
  vantrel::RenameMemo memo;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(vantrel::rename_references(c.text, renames), c.renamed);
      EXPECT_EQ(vantrel::rename_references(c.text, renames, memo), c.renamed);
    }
  }
}

// The scanner and the rename read a run's end and its name by tables and whole words; these
// are the byte-by-byte readings they replaced, compared on texts dense in what a run is made of.
namespace {

std::vector<std::pair<ReferenceKind, std::uint64_t>> literal_references_byte_by_byte(std::string_view text) {
  std::vector<std::pair<ReferenceKind, std::uint64_t>> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t dollar = text.find('$', pos);
    if (dollar == std::string_view::npos) break;
    const std::size_t end = vantrel::reference_run_end(text, dollar);
    pos = std::max(end, dollar + 1);
    std::size_t digit = dollar + 1;
    while (digit < end && text[digit] >= 'A' && text[digit] <= 'Z') ++digit;
    std::uint64_t id = 0;
    std::size_t i = digit;
    while (i < end && text[i] >= '0' && text[i] <= '9') id = id * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    if (i != end || i == digit || i - digit > 19 || text[digit] == '0') continue;
    const std::string_view kind = text.substr(dollar + 1, digit - dollar - 1);
    if (kind == "P") found.emplace_back(ReferenceKind::Path, id);
    else if (kind == "PK") found.emplace_back(ReferenceKind::Package, id);
    else if (kind == "M") found.emplace_back(ReferenceKind::Macro, id);
    else if (kind == "C") found.emplace_back(ReferenceKind::Command, id);
    else if (kind == "D") found.emplace_back(ReferenceKind::Directory, id);
  }
  return found;
}

std::optional<std::string> rename_byte_by_byte(std::string_view text, const vantrel::ReferenceRenames& renames) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out.push_back(text[i++]);
      continue;
    }
    const std::size_t end = vantrel::reference_run_end(text, i);
    const std::string run(text.substr(i, end - i));
    const auto it = renames.find(run);
    changed = changed || it != renames.end();
    out += it != renames.end() ? it->second : run;
    i = end;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

TEST(LiteralReferences, ScanAndRenameAgreeWithByteByByteReading) {
  const std::vector<std::string> pieces = {"$", "$", "$", "P", "PK", "M", "C", "D", "K", "X", "0", "1", "2", "9",
                                           "12", "a", "_", "{", "}", " ", "/", "\xC3\xA9", "\xE2\x80\x94", "\xC3",
                                           "\xA9", "\xF0\x9F\x98\x80", "\x80"};
  const vantrel::ReferenceRenames renames = {{"$P1", "$P9"},   {"$M12", "$M2"},        {"$PK2", "$PK1"},
                                             {"$C9", "$C1"},   {"$M1", "$M12"},        {"$P12345678", "$P3"},
                                             {"$D1", "$D2"},   {"$M\xC3\xA9", "$M1"},  {"$P1234567", "$P4"},
                                             {"$", "$$"},      {"$M123456789", "$M5"}};
  // The renames a join makes: only references the dictionary handed out, renamed at the places
  // where the scan found them (names listed across the texts, as a chunk lists them).
  const vantrel::ReferenceRenames handed_out = {{"$P1", "$P9"},         {"$M12", "$M2"},       {"$PK2", "$PK1"},
                                                {"$C9", "$C1"},         {"$M1", "$M12"},       {"$P12345678", "$P3"},
                                                {"$P1234567", "$P4"},   {"$M123456789", "$M5"}, {"$PK12", "$PK123"},
                                                // New names longer than a word, and than two.
                                                {"$C12", "$C1234567890"}, {"$M9", "$M12345678901234567"}};
  std::vector<std::string> names;
  std::map<std::string, std::uint32_t> name_of;
  std::mt19937 random(20261216);
  vantrel::RenameMemo memo;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t count = random() % 24;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    SCOPED_TRACE(text);
    std::vector<std::pair<ReferenceKind, std::uint64_t>> got;
    for_each_literal_reference(text, [&](LiteralReference r) { got.emplace_back(r.kind, r.id); });
    ASSERT_EQ(got, literal_references_byte_by_byte(text));
    const std::optional<std::string> renamed = rename_byte_by_byte(text, renames);
    ASSERT_EQ(vantrel::rename_references(text, renames), renamed);
    ASSERT_EQ(vantrel::rename_references(text, renames, memo), renamed);

    std::vector<std::pair<ReferenceKind, std::uint64_t>> scanned;
    std::vector<vantrel::ReferencePlace> places;
    vantrel::scan_literal_references(text, [&](LiteralReference r, std::size_t dollar) {
      scanned.emplace_back(r.kind, r.id);
      const std::string name = vantrel::reference_name(r);
      ASSERT_EQ(text.substr(dollar, name.size()), name);
      const auto [at, added] = name_of.try_emplace(name, static_cast<std::uint32_t>(names.size()));
      if (added) names.push_back(name);
      places.push_back({static_cast<std::uint32_t>(dollar), at->second});
    });
    ASSERT_EQ(scanned, got);
    ASSERT_EQ(vantrel::ListedRenames(names, handed_out).rename(text, places), rename_byte_by_byte(text, handed_out));
  }
}

// Parts compressed on their own join the run's dictionary in the order they are taken in: the
// first part keeps its references, a value already known takes the run's reference, a new one
// the next free one, and values naming other entries are rewritten to the run's names.
TEST(ReferenceRenames, PartsJoinInTheOrderTheyAreTakenIn) {
  DictionaryManager run;
  run.reserve_literal_references("a user's literal $M2 and $P1");
  auto first = run.create_part();
  auto second = run.create_part();
  // Literal references are never handed out by a part either.
  EXPECT_EQ(first->get_or_add_path("/srv/app/shared/lib"), "$P2");
  EXPECT_EQ(first->get_or_add_macro("a line seen in both parts\n"), "$M1");
  EXPECT_EQ(second->get_or_add_path("/srv/app/only/second"), "$P2");
  EXPECT_EQ(second->get_or_add_path("/srv/app/shared/lib"), "$P3");
  EXPECT_EQ(second->get_or_add_macro("entering $P3 again and again\n"), "$M1");
  EXPECT_EQ(second->get_or_add_macro("a line seen in both parts\n"), "$M3");
  EXPECT_EQ(second->get_or_add_macro("$M2 stays the user's own text\n"), "$M4");

  EXPECT_TRUE(run.absorb(*first).empty());
  const vantrel::ReferenceRenames renames = run.absorb(*second);
  const vantrel::ReferenceRenames expected = {
      {"$P2", "$P3"}, {"$P3", "$P2"}, {"$M1", "$M3"}, {"$M3", "$M1"}, {"$M4", "$M4"}};
  for (const auto& [from, to] : expected) {
    if (from == to) {
      EXPECT_FALSE(renames.contains(from)) << from;
    } else {
      ASSERT_TRUE(renames.contains(from)) << from;
      EXPECT_EQ(renames.at(from), to) << from;
    }
  }
  EXPECT_EQ(run.lookup("$P2"), "/srv/app/shared/lib");
  EXPECT_EQ(run.lookup("$P3"), "/srv/app/only/second");
  EXPECT_EQ(run.lookup("$M1"), "a line seen in both parts\n");
  EXPECT_EQ(run.lookup("$M3"), "entering $P2 again and again\n");
  EXPECT_EQ(run.lookup("$M4"), "$M2 stays the user's own text\n");
  EXPECT_FALSE(run.lookup("$M2"));
  EXPECT_FALSE(run.lookup("$P1"));
}

// Taking a part in from its entries made ready beforehand gives the run the same entries and
// the part the same renames as taking the part itself in, whatever its values name: entries of
// the part given out later or earlier, each other in a ring, entries of another kind, a
// reference written with leading zeros, directories, references the part never gave out, and
// "$" signs that start no reference.
TEST(ReferenceRenames, PartEntriesMadeReadyJoinAsThePartDoes) {
  struct Registration {
    char kind;  // 'P' path, 'K' package, 'M' macro, 'C' command
    std::string value;
  };
  struct Case {
    std::string name;
    std::string literals;  // the user's own references in the input
    std::vector<Registration> before;  // registered in the run before the parts are made
    std::vector<std::vector<Registration>> parts;
  };
  const std::vector<Case> cases = {
      {"no part has entries", "", {}, {{}, {}}},
      {"the run's own line before parts of paths alone: the line after the join takes a new block",
       "",
       {{'M', "a line the run has seen\n"}},
       {{{'P', "/srv/app/only/paths"}}, {{'P', "/srv/app/other/paths"}}}},
      {"plain values, some known to the run or an earlier part",
       "",
       {{'P', "/srv/app/known/path"}, {'M', "a line the run has seen\n"}},
       {{{'P', "/srv/app/first/only"}, {'M', "a line the run has seen\n"}, {'K', "libfoo-dev"}},
        {{'P', "/srv/app/known/path"}, {'P', "/srv/app/first/only"}, {'K', "libfoo-dev"}, {'C', "gcc -O2 -c x.c"}}}},
      {"values naming entries of the part before and after them",
       "$M2 is the user's",
       {{'M', "a line the run has seen\n"}},
       {{{'M', "first line here\n"}, {'P', "/srv/app/shared/lib"}},
        {{'P', "/srv/app/other/dir"},
         {'M', "uses $M3 and $P2 and $PK1\n"},
         {'M', "first line here\n"},
         {'P', "/srv/app/shared/lib"},
         {'K', "package-one"},
         {'M', "names the user's $M2 and $M99 not given out\n"}}}},
      {"entries naming each other in a ring",
       "",
       {},
       {{{'M', "one line naming $M2 here\n"}, {'M', "two line naming $M1 here\n"}},
        {{'M', "zero line for the shift\n"},
         {'M', "three names $M3 and $M1\n"},
         {'M', "four names $M2 itself\n"}}}},
      {"references spelled oddly, directories and lone signs",
       "",
       {{'P', "/opt/first/registered"}},
       {{{'P', "/opt/first/registered"}, {'P', "/opt/second/one/x"}},
        {{'P', "/opt/second/one/x"},
         {'M', "leading zeros $P001 and $P0002\n"},
         {'M', "dir $D1/x and $$P1 and $ alone $X1 $P1x\n"},
         {'C', "cc $P2 -o $P1_out"},
         {'P', "/opt/first/registered"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto register_one = [](DictionaryManager& m, const Registration& r) {
      switch (r.kind) {
        case 'P': m.get_or_add_path(r.value); break;
        case 'K': m.get_or_add_package(r.value); break;
        case 'M': m.get_or_add_macro(r.value); break;
        default: m.add_compile_commands({r.value}); break;
      }
    };
    // The whole run, taking each part in from the part itself, from its entries made ready, or
    // from those entries on a thread of its own each with the join's own blocks of ids, which
    // the calling thread then adopts (as the run does when its chunks finish on other threads).
    enum class Join { Part, Ready, ReadyElsewhere };
    const auto run_with = [&](Join join) {
      DictionaryManager run;
      run.drop_thread_blocks();
      run.reserve_literal_references(c.literals);
      for (const Registration& r : c.before) register_one(run, r);
      std::vector<std::shared_ptr<DictionaryManager>> parts;
      for (std::size_t i = 0; i < c.parts.size(); ++i) parts.push_back(run.create_part());
      for (std::size_t i = 0; i < c.parts.size(); ++i) {
        for (const Registration& r : c.parts[i]) register_one(*parts[i], r);
      }
      std::vector<DictionaryManager::PartEntries> entries;
      for (const auto& part : parts) entries.push_back(part->part_entries());
      // Joined on this thread, from its blocks dropped first; joined elsewhere, this thread keeps
      // its blocks until it adopts the join's.
      if (join != Join::ReadyElsewhere) run.drop_thread_blocks();
      std::vector<vantrel::ReferenceRenames> renames(parts.size());
      DictionaryManager::IdCaches join_ids;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        switch (join) {
          case Join::Part: renames[i] = run.absorb(*parts[i]); break;
          case Join::Ready: renames[i] = run.absorb(entries[i]); break;
          case Join::ReadyElsewhere:
            // The thread first numbers entries of a manager of its own from its own blocks.
            std::thread([&] {
              DictionaryManager::create()->get_or_add_macro("a thread's own earlier line\n");
              // Inside another part's plugin run, whose tally counts that run's entries only.
              vantrel::NewEntryTally plugin_run;
              renames[i] = run.absorb(entries[i], join_ids);
              EXPECT_TRUE(plugin_run.entries().empty());
            }).join();
            break;
        }
      }
      if (join == Join::ReadyElsewhere) run.adopt_id_caches(join_ids);
      run.get_or_add_macro("a line registered after the join\n");
      return std::pair{run.snapshot(), renames};
    };
    const auto [whole_dictionary, whole_renames] = run_with(Join::Part);
    for (const Join join : {Join::Ready, Join::ReadyElsewhere}) {
      const auto [dictionary, renames] = run_with(join);
      EXPECT_EQ(dictionary, whole_dictionary);
      EXPECT_EQ(renames, whole_renames);
    }
  }
}

// The thread that hands a run's chunks to the pool numbers the run's own entries before them and
// after them, and compresses some of the chunks itself while it waits, as many as the timing
// gives it. Each chunk's part numbers its entries from the thread's blocks of ids; inside
// ThreadBlocksKept the blocks the thread held before come back after it, so the run numbers its
// next entries as if no chunk had run on the thread. Without it, the run's next entry starts a
// new block: its number would depend on which chunks the thread took up.
TEST(ThreadBlocksKept, TheRunsOwnChunkLeavesTheCallersNumbering) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    DictionaryManager run;
    EXPECT_EQ(run.get_or_add_macro("a repeated line of the run\n"), "$M1");
    EXPECT_EQ(run.get_or_add_path("/srv/app/src/first.c"), "$P1");
    {
      std::optional<DictionaryManager::ThreadBlocksKept> blocks;
      if (kept) blocks.emplace();
      const auto part = run.create_part();
      EXPECT_EQ(part->get_or_add_macro("a line of one of the run's chunks\n"), "$M101");
      EXPECT_EQ(part->get_or_add_path("/srv/app/src/chunk.c"), "$P101");
    }
    // At the line ends the run goes on in its block where the chunk's blocks were put back.
    EXPECT_EQ(run.get_or_add_macro("a line end after the chunks\n"), kept ? "$M2" : "$M101");
    EXPECT_EQ(run.get_or_add_path("/srv/app/src/second.c"), kept ? "$P2" : "$P101");
  }
}

// The same for work on another manager altogether (another run's part), and for a chunk that
// takes up work while it waits.
TEST(ThreadBlocksKept, WorkOnAnotherPartLeavesTheThreadsNumbering) {
  const auto other_chunk = [](bool kept) {
    std::optional<DictionaryManager::ThreadBlocksKept> blocks;
    if (kept) blocks.emplace();
    DictionaryManager other_run;
    const auto part = other_run.create_part();
    EXPECT_EQ(part->get_or_add_macro("a line of the other call's chunk\n"), "$M1");
    EXPECT_EQ(part->get_or_add_path("/srv/other/call/src/main.c"), "$P1");
  };
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    DictionaryManager run;
    EXPECT_EQ(run.get_or_add_macro("the run's first line\n"), "$M1");
    EXPECT_EQ(run.get_or_add_path("/srv/app/src/first.c"), "$P1");
    const auto own_part = run.create_part();
    EXPECT_EQ(own_part->get_or_add_macro("a line of this run's chunk\n"), "$M101");
    other_chunk(kept);
    // The chunk that waited goes on in its block where the other chunk's blocks were put back.
    EXPECT_EQ(own_part->get_or_add_macro("another line of this run's chunk\n"), kept ? "$M102" : "$M201");
    EXPECT_EQ(run.get_or_add_path("/srv/app/src/second.c"), kept ? "$P2" : "$P101");
  }
}
