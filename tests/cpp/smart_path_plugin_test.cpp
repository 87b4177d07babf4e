/*
 * Checks the path plugin on its own: its fixed identity answers, how detection scores text with
 * and without tool markers, what compression writes, that a result does not depend on the input
 * buffer, and that dictionary resolution plus decompression give back the exact input. Each test
 * wraps its text with slice_of, compresses it through a PluginRun holding a fresh dictionary
 * manager, duplicate table and arena, and reads the single text token through single_text. Round
 * trips take the manager's snapshot only after compressing, so the snapshot holds the references
 * the compression added.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "plugins/smart_path_plugin/smart_path_plugin.hpp"

using vantrel::Arena;
using vantrel::CompressResult;
using vantrel::DedupEngine;
using vantrel::DedupLimits;
using vantrel::Dictionary;
using vantrel::DictionaryEngine;
using vantrel::DictionaryManager;
using vantrel::Slice;
using vantrel::plugins::SmartPathPlugin;

namespace {

// The slice borrows the caller's string, so that string must outlive the slice. Only the text is
// set, and the slice type keeps its default, so these cases cannot rely on a type claim.
Slice slice_of(const std::string& text) {
  Slice s;
  s.text = vantrel::CowStr::borrowed(text);
  return s;
}

// One compression with a fresh dictionary, duplicate table and arena.
struct PluginRun {
  // Members initialise in declaration order, and the engine is built from the manager, so the
  // manager must be declared first.
  std::shared_ptr<DictionaryManager> manager = DictionaryManager::create();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
  DedupEngine dedup{DedupLimits{3, 1000000, 200000}};
  Arena arena;

  // The engine, duplicate table and arena all live in the run, so two calls on one run share
  // dictionary and arena state.
  CompressResult compress(const SmartPathPlugin& plugin, const std::string& text) {
    return plugin.compress(slice_of(text), {engine, dedup, arena});
  }
};

// Failures are recorded rather than thrown. With no tokens it returns an empty string, so the
// caller's comparison fails instead of indexing an empty vector.
std::string single_text(const CompressResult& r) {
  EXPECT_EQ(r.tokens.size(), 1u);
  if (r.tokens.empty()) return {};
  EXPECT_TRUE(r.tokens[0].is_text());
  return r.tokens[0].text.to_string();
}

}  // namespace

// Decompression with an empty dictionary leaves an unknown "$P1" reference as written.
// Normalisation leaves the text unchanged, "\r\n" included.
TEST(SmartPathPlugin, Identity) {
  const SmartPathPlugin plugin;
  EXPECT_EQ(plugin.name(), "smart_path");
  EXPECT_EQ(plugin.priority(), 250);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.normalize("a /x/y\r\n"), "a /x/y\r\n");
  EXPECT_EQ(plugin.decompress("$P1/a.c stays", Dictionary{}), "$P1/a.c stays");
  EXPECT_FALSE(plugin.unwrap("{\"a\": \"/x/y\"}").has_value());
  EXPECT_FALSE(plugin.peel_document("/x/y").has_value());
}

// A match scores 0.2 on a separator alone and 0.15 once a diagnostic anchor or tool marker
// appears. Text with no separator scores 0 and is not matched. The cases show the markers are
// case-sensitive: "compiling", "pass" and "Error:" leave the score at 0.2.
TEST(SmartPathPlugin, Detect) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const float plain = 0.2f;  // a separator in text of no known tool
  const float tool = 0.15f;
  const std::vector<Case> cases = {
      {"", false, 0.0f},
      {"no separator here", false, 0.0f},
      {"src/main.rs:10:5", true, plain},
      {"C:\\work\\a.txt", true, plain},
      // Diagnostic anchors.
      {"src/main.rs:10:5\n  --> src/main.rs:10:5", true, tool},
      {"warning: unused at src/a.rs", true, tool},
      {"\tnote: see src/a.rs", true, tool},
      {"a/b\n\xE3\x80\x80help: try", true, tool},
      {"src/a.rs\r\nerror[E0308]: mismatched", true, tool},
      {"src/a.rs\nerror: could not compile", true, tool},
      {"src/a.rs\nError: not an anchor", true, plain},
      // Tool markers.
      {"   Compiling demo (/work/demo)", true, tool},
      {"   compiling demo (/work/demo)", true, plain},
      {"test result: ok. 3 passed\nsrc/a.rs", true, plain},
      {"ok test result: ok\nsrc/a.rs", true, tool},
      {"running 3 tests\nsrc/a.rs", true, tool},
      {"running the build\nsrc/a.rs", true, plain},
      {"Finished `dev` profile [unoptimized] target(s) in 0.5s\nsrc/a", true, tool},
      {"Finished dev profile target(s) in 0.5s\nsrc/a", true, plain},
      {"goroutine 1 [running]:\nmain.go/x", true, tool},
      {"goroutine 1 running:\nmain.go/x", true, plain},
      {"=> [internal] load metadata\na/b", true, tool},
      {"failed to solve: x\na/b", true, tool},
      {"writing image sha256:abc\na/b", true, tool},
      {"naming to docker.io/library/app:latest", true, tool},
      {"naming to example.org/library/app:latest", true, plain},
      {"#5 [internal] load .dockerignore\na/b", true, tool},
      {"#5\t[internal] load\na/b", true, tool},
      {"#5a [internal] load\na/b", true, plain},
      {"# [internal] load\na/b", true, plain},
      {"#5 [external] load\na/b", true, plain},
      {"CONTAINER ID   IMAGE\na/b", true, tool},
      {"kubectl apply -f x/y.yaml", true, tool},
      {"deployment.apps/web created", true, tool},
      {"statefulset.apps/db created", true, tool},
      {"daemonset.apps/agent created", true, tool},
      {"waiting for deployment \"web\" rollout\na/b", true, tool},
      {"step: docker build -t app ./ctx", true, tool},
      {"step: docker buildx bake ./ctx", true, tool},
      {"step: docker compose up ./ctx", true, tool},
      {"step: docker-compose up ./ctx", true, tool},
      {"node_modules/lib/index.js", true, tool},
      {"npm ERR! path /app/x", true, tool},
      {"npm_config_cache=/tmp/x", true, tool},
      {"pnpm install in /app/x", true, tool},
      {"yarn run v1 /app/x", true, tool},
      {"npx tsc -p ./app", true, tool},
      {"throw at node:internal/process/task_queues", true, tool},
      {"in internal/modules/cjs/loader.js:1", true, tool},
      {"    at Object.<anonymous> (/app/index.js:3:9)", true, tool},
      {"    at run (/app/index.mjs:3:9)", true, tool},
      {"    at run (/app/index.ts:3:9)", true, tool},
      {"    at run (/app/index.cjs:3:9)", true, tool},
      {"    at run (/app/x.py:3)", true, plain},
      {"    at run /app/index.js:3:9", true, plain},
      {"    at async main /app/x", true, tool},
      {"run with jest now /app/x", true, tool},
      {"jest /app/x", true, tool},
      {"PASS src/a.test.js", true, tool},
      {"FAIL src/a.test.js", true, tool},
      {"pass src/a.test.js", true, plain},
      {"using eslint on ./src", true, tool},
      {"webpack 5 compiled ./src", true, tool},
      {"vitest run ./src", true, tool},
      // The scan reaches later lines.
      {"first/line\nsecond line\n  PASS x", true, tool},
  };
  const SmartPathPlugin plugin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    const auto [matched, confidence, note] = plugin.detect(slice_of(text));
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(confidence, c.confidence);
    // The narrow question (a follow-up's) gets detection's answer at every threshold, those
    // below every claim's confidence included, where only the separator is looked for.
    for (const float threshold : {0.0f, 0.1f, 0.149f, 0.15f, 0.19f, 0.2f, 0.5f}) {
      // Must be true exactly when detection matched with a confidence strictly above the
      // threshold. For example, at 0.15 a tool-marked text scoring 0.15 gives false, while a plain
      // one scoring 0.2 gives true. At 0.0 every matched case gives true.
      EXPECT_EQ(plugin.claims_above(slice_of(text), threshold), c.matched && c.confidence > threshold) << threshold;
    }
  }
}

TEST(SmartPathPlugin, Compress) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // With an anchor, lines holding only a gutter mark are dropped and "\r\n" becomes "\n". A
  // directory that recurs four times becomes "$P1", while one seen a single time stays written
  // out.
  const std::vector<Case> cases = {
      // The markers of gutter lines of diagnostics are dropped, the label they point with stays,
      // and every kept line ends in "\n".
      {"error[E0308]: mismatched types\n"
       "  --> src/main.rs:12:5\n"
       "   |\n"
       "12 |     let x = 1;\n"
       "   |     ^^^ expected `i32`, found `&str`",
       "error[E0308]: mismatched types\n"
       "  --> src/main.rs:12:5\n"
       "12 |     let x = 1;\n"
       "   | expected `i32`, found `&str`\n"},
      {"warning: x\r\n   |\r\nat /opt/cross/toolchain/lib/a.so\r\nat /opt/cross/toolchain/lib/b.so\r\n"
       "at /opt/cross/toolchain/lib/c.so\r\nat /opt/cross/toolchain/lib/d.so\r\n",
       "warning: x\nat $P1/a.so\nat $P1/b.so\nat $P1/c.so\nat $P1/d.so\n"},
      // Without an anchor nothing is removed and line ends stay.
      {"a | b\r\n   | gutter-like\r\nbuild/release/x86_64/output/app.o\r\nbuild/release/x86_64/output/lib.o\r\n"
       "build/release/x86_64/output/io.o\r\nbuild/release/x86_64/output/main.o\r\n",
       "a | b\r\n   | gutter-like\r\n$P1/app.o\r\n$P1/lib.o\r\n$P1/io.o\r\n$P1/main.o\r\n"},
      // A directory met once would cost its dictionary entry and a reference: it stays.
      {"at /usr/local/lib/a.so\n", "at /usr/local/lib/a.so\n"},
      {"no paths / here", "no paths / here"},
  };
  const SmartPathPlugin plugin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // A fresh run for each case makes the package numbering start again, which is why every
    // expected output uses "$P1".
    PluginRun run;
    const CompressResult r = run.compress(plugin, c.input);
    EXPECT_EQ(single_text(r), c.expected);
    EXPECT_EQ(r.plugin, "smart_path");
    EXPECT_FALSE(r.metadata.has_value());
  }
}

TEST(SmartPathPlugin, ResultOutlivesTheSlice) {
  // Whether changed or not, the token borrows only from the arena.
  const SmartPathPlugin plugin;
  PluginRun run;
  // Both inputs go through the same run, so the second compression sees the dictionary and arena
  // state left by the first.
  for (const char* input : {"open /usr/local/lib/libfoo.so", "nothing to do/x"}) {
    SCOPED_TRACE(input);
    auto text = std::make_unique<std::string>(input);
    CompressResult r = run.compress(plugin, *text);
    const std::string expected = single_text(r);
    // The input is overwritten and then freed. If the token still pointed into it, the view would
    // read "#" bytes or freed memory instead of the expected text.
    text->assign(text->size(), '#');
    text.reset();
    EXPECT_EQ(r.tokens[0].text.view(), expected);
  }
}

TEST(SmartPathPlugin, RoundTrip) {
  // Enough directories under two sub-trees that the snapshot gives them "$D" references.
  std::string many_directories;
  // Two trees with twelve modules each give twenty-four lines under one shared prefix.
  for (const char* tree : {"alpha", "beta"}) {
    for (int i = 0; i < 12; ++i) {
      many_directories +=
          "/home/dev/project/" + std::string(tree) + "/module" + std::to_string(i) + "/file.c\n";
    }
  }
  const std::vector<std::string> inputs = {
      many_directories,
      "cc -c /home/dev/project/src/main.c -o /home/dev/project/build/main.o\n"
      "cc -c /home/dev/project/src/util.c -o /home/dev/project/build/util.o\n"
      "cc -c /home/dev/project/src/io.c -o /home/dev/project/build/io.o\n"
      "ld /home/dev/project/build/main.o /home/dev/project/build/util.o -o /home/dev/project/bin/app\n",
      "see https://example.com/docs/path and ftp://fileserver.example/pub/files/a.txt\r\n"
      "--- a/src/module/x.c\r\n+++ b/src/module/x.c\r\nchanged src/module/x.c\r\n",
      "C:\\Users\\dev\\file.txt and C:\\Users\\dev\\other.txt",
      "/srv/builds/nightly/x86_64/abcdefghijk\xC2\xB2 and /srv/builds/nightly/x86_64/abcdefghijk done",
      "node_modules/@babel/core/lib/index.js --prefix=/usr/local/lib ./build/output/main.o",
  };
  const SmartPathPlugin plugin;
  for (const auto& once : inputs) {
    // Each text stands several times, so that its directories pay for their references.
    std::string input;
    // Twelve copies of each input, each ending in "\n", repeat its directories often enough for
    // their references to pay off.
    for (int i = 0; i < 12; ++i) input += once + "\n";
    SCOPED_TRACE(input);
    PluginRun run;
    const std::string compressed = single_text(run.compress(plugin, input));
    // Every input must actually change, so the round trip exercises references and is not just a
    // copy.
    EXPECT_NE(compressed, input);
    const Dictionary dictionary = run.manager->snapshot();
    if (once == many_directories) {
      EXPECT_FALSE(dictionary.directories.empty());
    }
    // References are resolved through the dictionary first, and only then does the plugin
    // decompress. The result must match the input byte for byte, including the "\r\n" line ends of
    // the input that has no anchor.
    const std::string restored = plugin.decompress(dictionary.resolve_recursive(compressed), dictionary);
    EXPECT_EQ(restored, input);
  }
}
