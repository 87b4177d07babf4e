#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/webpack_vite_plugin/webpack_vite_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::plugins::WebpackVitePlugin;
namespace wv = vantrel::plugins::webpack_vite;

namespace {

const std::string kWarn = "\xE2\x9A\xA0\xEF\xB8\x8F";  // the warning sign vite prints

std::string repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

}  // namespace

TEST(WebpackVitePlugin, Identity) {
  const WebpackVitePlugin plugin;
  EXPECT_EQ(plugin.name(), "webpack_vite");
  EXPECT_EQ(plugin.priority(), 82);
  EXPECT_TRUE(plugin.next_plugins().empty());
  EXPECT_EQ(plugin.decompress("[HMR] 2 modules updated\n", vantrel::Dictionary{}),
            "[HMR] 2 modules updated\n");
  EXPECT_EQ(plugin.normalize("built in 1.25s, chunk 0123456789abcdef0123 after 12ms"),
            "built in [TIME], chunk [HASH] after [TIME]");
}

TEST(WebpackVitePlugin, Detect) {
  struct Case {
    std::string text;
    bool match;
    float confidence;
  };
  const std::vector<Case> cases = {
      {"  VITE v5.0.10  ready in 312 ms\n", true, 0.9f},
      {"Hash: 4f3a9c\nVersion: webpack 4.46.0\n", true, 0.9f},
      {"dist/index.html  0.46 kB\ndist/assets/index-4f3a.js  143.36 kB\n", true, 0.7f},
      {"dist/readme.txt\n", false, 0.0f},
      // A listing whose paths hold a "dist/" folder: no sizes a bundler wrote.
      {"name,size,mode\ncorepack,45,0o120777,../lib/node_modules/corepack/dist/corepack.js\n", false, 0.0f},
      {"dist/app.js\ndist/app.css\n", false, 0.0f},
      // webpack 5 has no banner: its closing line, at a line start, in its fixed form.
      {"ERROR in ./src/a.tsx\nwebpack 5.90.3 compiled with 1 error and 1 warning in 18342 ms\n", true, 0.9f},
      {"webpack 5.88.0 compiled successfully in 812 ms\n", true, 0.9f},
      {"we ran webpack 5.90.3 compiled with 1 error\n", false, 0.0f},
      {"webpack compiled with 1 error\n", false, 0.0f},
      {"webpack 5 compiles the bundle\n", false, 0.0f},
      {"nothing here\n", false, 0.0f},
      // Vite's start time, not the words inside prose.
      {"  ready in 245ms.\n", true, 0.9f},
      {"# are already in use will always fail\n", false, 0.0f},
      {"the cache is ready in memory\n", false, 0.0f},
      // vite build's own lines at a line start: its opening line and a plugin's error heading.
      {"vite v5.1.4 building for production...\ntransforming...\n", true, 0.9f},
      {"error during build:\n[vite:esbuild] Transform failed with 1 error:\n", true, 0.9f},
      {"we invite v2 of the team to the building for lunch\n", false, 0.0f},
      {"see [vite: esbuild] in the docs\n[vite:esbuild]\n", false, 0.0f},
  };
  const WebpackVitePlugin plugin;
  for (const Case& c : cases) {
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.match) << c.text;
    if (matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence) << c.text;
    }
  }
}

TEST(WebpackVitePlugin, HelpersFollowTheirRules) {
  EXPECT_TRUE(wv::is_noise_line("Hash: 4f3a"));
  EXPECT_TRUE(wv::is_noise_line("  Time: 1234ms"));
  EXPECT_FALSE(wv::is_noise_line("Time: compiled in 1234ms"));
  EXPECT_TRUE(wv::is_noise_line("Built at: 12/12/2026 10:00:00"));
  EXPECT_FALSE(wv::is_noise_line("Hash: " + std::string(44, 'a')));  // 50 bytes
  EXPECT_TRUE(wv::is_noise_line("Hash: " + std::string(43, 'a')));   // 49 bytes
  EXPECT_DOUBLE_EQ(*wv::extract_size_kb("main.js  1.5 MiB  [emitted]"), 1536.0);
  EXPECT_DOUBLE_EQ(*wv::extract_size_kb("dist/a.js  3.25 kB"), 3.25);
  EXPECT_FALSE(wv::extract_size_kb("main.js 12 bytes").has_value());
  wv::ErrorClassifier c;
  EXPECT_FALSE(c.generate_summary().has_value());
  c.classify_warning("warning: unused");
  EXPECT_EQ(*c.generate_summary(), "[BUILD_SUMMARY] 1 warnings");
  c.classify_error("ERROR in ./src/a.js");
  EXPECT_EQ(*c.generate_summary(), "[BUILD_SUMMARY] 1 errors, 1 warnings");
}

TEST(WebpackVitePlugin, Folds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string pad = "keep this line so the text is long enough to fold\n";
  const std::vector<Case> cases = {
      // Three updates: half the run, rounded up.
      {pad + repeat("12:00:01 [vite] hmr update /src/App.vue\n", 3), pad + "[HMR] 2 modules updated\n"},
      {pad + "Asset       Size\nmain.js  1.2 KiB  [emitted]\nvendor.js  2.0 MiB  [emitted]\n",
       pad + "[FRONTEND_ASSETS: 3 items, 2049.2 KiB total]\n"},
      {pad + "modules by path ./src/ 12 KiB\n  ./src/a.js 1 KiB\n  ./src/b.js 1 KiB\nafter\n",
       pad + "[MODULES] 3 module groups\nafter\n"},
      {pad + repeat("transforming (12) modules transformed\n", 3), pad + "[MODULES] 3 modules transformed\n"},
      {pad + repeat("[./src/a.js] 1 KiB {main} [built]\n", 5), pad + "[MODULES] 5 modules built]\n"},
      // Banner noise goes; the long hash line stays (without a dictionary the hash stays too).
      {"Hash: 4f3a\nVersion: webpack 4.46.0\nTime: 1234ms\n" + pad, pad},
  };
  const WebpackVitePlugin plugin;
  for (const Case& c : cases) {
    PluginRun run(false);
    EXPECT_EQ(run.compress(plugin, c.in), c.out) << c.in;
  }
}

TEST(WebpackVitePlugin, ShortOrUnfoldedTextComesBackUnchanged) {
  const WebpackVitePlugin plugin;
  PluginRun run;
  const std::string short_text = "asset main.js 1.2 KiB [emitted] (name: main) ok!\n";  // 49 bytes
  ASSERT_EQ(short_text.size(), 49u);
  EXPECT_EQ(run.compress(plugin, short_text), short_text);
  // Nothing folds; the summary line would make it longer.
  const std::string plain = "ERROR in ./src/a.js\nModule not found: Error: Can't resolve './b'\n";
  EXPECT_EQ(run.compress(plugin, plain), plain);
  // Two warning lines are ordinary lines; the summary would lengthen them.
  const std::string two = repeat(kWarn + " warning: unused import in src/app.ts\n", 2);
  EXPECT_EQ(run.compress(plugin, two), two);
}

TEST(WebpackVitePlugin, SummaryAndHashes) {
  const WebpackVitePlugin plugin;
  PluginRun run;
  const std::string hash = "0123456789abcdef0123456789abcdef";
  const std::string in = "Hash: " + hash + hash + "\n" + "ERROR in ./src/a.js\n" + "warning: unused\n" +
                         repeat("[vite] hmr update /src/App.vue\n", 6);
  const std::string out = run.compress(plugin, in);
  ASSERT_TRUE(out.starts_with("Hash: $M"));
  const std::string ref = out.substr(6, out.find('\n') - 6);
  EXPECT_EQ(out.substr(6 + ref.size()),
            "\nERROR in ./src/a.js\nwarning: unused\n[HMR] 3 modules updated\n"
            "[BUILD_SUMMARY] 1 errors, 1 warnings\n");
  EXPECT_EQ(run.manager->snapshot().resolve(ref), hash + hash);
}

TEST(WebpackVitePlugin, WarningRunsAreCountedOnce) {
  // A run of two warnings is not taken; its second line is then visited on its own and used to
  // be counted twice.
  const WebpackVitePlugin plugin;
  PluginRun run;
  const std::string w = kWarn + " warning: unused import in src/app.ts\n";
  const std::string in = w + w + repeat("[vite] hmr update /src/App.vue\n", 8);
  EXPECT_EQ(run.compress(plugin, in), w + w + "[HMR] 4 modules updated\n[BUILD_SUMMARY] 2 warnings\n");
  // A run of three is kept whole and counted three times.
  const std::string in3 = w + w + w + repeat("[vite] hmr update /src/App.vue\n", 8);
  EXPECT_EQ(run.compress(plugin, in3), w + w + w + "[HMR] 4 modules updated\n[BUILD_SUMMARY] 3 warnings\n");
}
