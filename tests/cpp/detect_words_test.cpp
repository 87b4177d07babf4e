// The detection words a plugin declares, and its byte test, let the dispatcher skip it on slices
// that hold none of the words or fail the test; a list that leaves out a word the plugin claims
// by, or a test that refuses a text it claims, would change routing silently. Both sides are
// checked over every sample of the repository, whole, by paragraph and by line. So is the bound
// a plugin gives its claims, by which the dispatcher passes it over beside a stronger claim.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "registry/registry.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "stack_trace_support.hpp"
#include "utils/unicode.hpp"

using stack_trace_support::slice_of;

namespace {

using namespace vantrel;

std::vector<std::string> corpus() {
  std::vector<std::string> texts;
  for (const char* dir : {"/examples", "/tests/data"}) {
    const std::filesystem::path root = std::string(VANTREL_SOURCE_DIR) + dir;
    if (!std::filesystem::exists(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.file_size() > (1u << 20)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      const std::string whole = s.str();
      texts.push_back(whole);
      // Paragraphs (as the slicer cuts logs) and single lines.
      std::string paragraph;
      for_each_line(whole, [&](std::string_view line) {
        texts.emplace_back(line);
        if (unicode::trim(line).empty()) {
          if (!paragraph.empty()) texts.push_back(std::move(paragraph));
          paragraph.clear();
        } else {
          paragraph.append(line).push_back('\n');
        }
      });
      if (!paragraph.empty()) texts.push_back(paragraph);
    }
  }
  return texts;
}

std::vector<std::string> lowered(std::span<const std::string_view> words) {
  std::vector<std::string> out;
  for (std::string_view w : words) out.push_back(unicode::ascii_lowercase(w));
  return out;
}

TEST(DetectWords, EveryClaimHoldsOneOfThePluginsWordsOrPassesItsByteTest) {
  const std::vector<std::string> texts = corpus();
  ASSERT_GT(texts.size(), 100u);
  std::size_t gated = 0;
  for (const auto& plugin : get_plugins()) {
    const std::span<const std::string_view> words = plugin->detect_words();
    const std::vector<std::string> lower = lowered(words);
    // The escape remover's detection never passes the candidate threshold: its gate must let
    // through every text it recognises, at whatever confidence, and it must recognise some.
    const bool never_candidate = plugin->name() == "ansi_cleaner";
    std::size_t claims = 0;
    std::size_t refused = 0;  // texts the dispatcher does not ask the plugin about
    for (const std::string& text : texts) {
      const bool asked =
          (!words.empty() && contains_any_ascii_ci(text, lower)) || plugin->may_claim_without_words(text);
      refused += asked ? 0 : 1;
      const auto [matched, confidence, note] = plugin->detect(slice_of(text));
      if (never_candidate) {
        EXPECT_FALSE(confidence > 0.1f) << text;
        if (matched) ++claims;
        EXPECT_TRUE(asked || !matched) << plugin->name() << " finds a text its gate refuses:\n" << text;
        continue;
      }
      if (!matched || !(confidence > 0.1f)) continue;
      ++claims;
      EXPECT_TRUE(asked) << plugin->name() << " claims without its words and fails its byte test:\n" << text;
    }
    // A gate that no claim of the samples passes proves little: each gated plugin claims some.
    if (refused > 0) {
      ++gated;
      EXPECT_GT(claims, 0u) << plugin->name();
    }
  }
  EXPECT_GE(gated, 6u);
}

// Texts the gate must let through, made where no sample of the repository shows the form: each
// is the only way of its kind to the plugin's claim.
TEST(DetectWords, GateLetsThroughEveryWayToAClaim) {
  struct Case {
    std::string_view plugin;
    std::string text;
  };
  const std::vector<Case> cases = {
      // nm: address and blank-address rows, no word of the listing headers
      {"gcc_log", "0000000000001139 T main\n0000000000004010 B counter\n                 U puts\n"},
      // objdump -t rows
      {"gcc_log",
       "0000000000000000 l    df *ABS*\t0000000000000000 a.c\n"
       "0000000000001139 g     F .text\t000000000000001e main\n"},
      // ar t: member names alone
      {"gcc_log", "alpha.o\nbeta.o\ngamma.o\n"},
      // ... with white space after the names, ASCII or not
      {"gcc_log", "alpha.o \r\nbeta.o\u3000\ngamma.o\t\n"},
      // a compiler's command line, with no level word
      {"gcc_log", "gcc -O2 -c main.c -o main.o\ngcc -O2 -c util.c -o util.o\n"},
      // ... by each way a compiler's name ends its word: a version, a cross prefix, a tab, a path
      {"gcc_log", "clang++-16 -O2 -c a.cpp -o a.o\n"},
      {"gcc_log", "x86_64-linux-gnu-gcc-12 -c a.c\n"},
      {"gcc_log", "cc\t-c a.c\n"},
      {"gcc_log", "/usr/bin/c++ -c x.cpp -o x.o\n"},
      {"gcc_log", "clang++ -O2 -c a.cpp -o a.o\n"},
      {"gcc_log", "c++-12 -O2 -c a.cpp -o a.o\n"},
      {"gcc_log", std::string(40, '+') + "\naarch64-linux-gnu-clang++\t-O2 -c a.cpp -o a.o\n"},
      // ... at the very start of the text, and past the first block of bytes read at once
      {"gcc_log", "cc -c a.c\n"},
      {"gcc_log", std::string(300, 'x') + "\ngcc -c a.c -o a.o\n"},
      // the linker's report alone
      {"gcc_log", "/usr/bin/ld: main.o: in function `main':\nmain.c:(.text+0xb): undefined reference to `helper'\n"},
      // ninja's progress prefix opens the text
      {"gcc_log", "[1/2] Generating version.h"},
      // cargo test's terse progress lines alone
      {"rust_go", "....F...\n.....i.. 40/40\n"},
      // go stack frames whose file is assembly
      {"rust_go", "runtime.goexit()\n\t/usr/local/go/src/runtime/asm_amd64.s:1650 +0x1\n"},
      // a Rust backtrace's frames without its heading
      {"rust_go", "   4: ledger::parse_amount\n             at ./src/lib.rs:6:49\n"
                  "   5: ledger::main\n             at ./src/main.rs:3:5\n"},
      // go test's verdict and package line
      {"rust_go", "PASS\nok  \texample.com/cart\t0.004s\n"},
      // a hexadecimal dump longer than any digest, and binary bytes
      {"noise_filter", std::string("dump ") + "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" + "\n"},
      {"noise_filter", std::string("\x01\x02\x03\x04\x05 data\n")},
      // a CSV export read by its header, no field quoted
      {"web_log", "timestamp,status,method,path\n2024-06-01T10:00:00Z,200,GET,/index.html\n"},
      // a W3C log read by its field list
      {"web_log", "#Fields: date time cs-method cs-uri-stem sc-status\n2024-06-01 10:00:00 GET /index.html 200\n"},
      // nginx error lines
      {"web_log", "2024/06/01 10:00:00 [error] 12#0: *1 open() failed (2: No such file or directory)\n"},
      // the ways to a container tool's claim through a "/": a generated pod name, a build step,
      // the image's registry, kubectl's resources
      {"kubernetes_docker", "shop/api-7d4b9c8f6d-x2kq9 started\n"},
      {"kubernetes_docker", "Step 1/5 : FROM alpine:3.19\n"},
      {"kubernetes_docker", "#8 naming to docker.io/library/shop:latest done\n"},
      {"kubernetes_docker", "deployment.apps/web configured\n"},
      {"kubernetes_docker", "statefulset.APPS/db configured\n"},
      {"kubernetes_docker", "Service/web created\n"},
      {"kubernetes_docker", "configmap/web-config unchanged\n"},
      // compose's containers' lines, by their bars alone
      {"kubernetes_docker", "web-1  | listening on :8080\ndb-1   | ready to accept connections\n"},
      {"kubernetes_docker", "web-1  |\ndb-1   | ready to accept connections\n"},
  };
  for (const Case& c : cases) {
    const Plugin* plugin = nullptr;
    const PluginList plugins = get_plugins();
    for (const auto& p : plugins) {
      if (p->name() == c.plugin) plugin = p.get();
    }
    ASSERT_NE(plugin, nullptr) << c.plugin;
    const auto [matched, confidence, note] = plugin->detect(slice_of(c.text));
    EXPECT_TRUE(matched && confidence > 0.1f) << c.plugin << " no longer claims (the case is void):\n" << c.text;
    const bool asked = contains_any_ascii_ci(c.text, lowered(plugin->detect_words())) ||
                       plugin->may_claim_without_words(c.text);
    EXPECT_TRUE(asked) << c.plugin << " is not asked about:\n" << c.text;
  }
}

// A commit log's own text (a diffstat's bars, a commit hash, indented prose) and a structured
// log's records are what most slices hold: the byte tests turn them down, as detection does.
TEST(DetectWords, ByteTestsTurnDownACommitLog) {
  const std::string log =
      "commit ee0f54b39f6e45b12a5712c63480c7a26c42518e\n"
      "Author: Ana Lima <ana@example.org>\n\n"
      "    use the cache; see its size 3/4 of the way\n\n"
      " src/core/cursor.cc |  97 ++++++++++++++++++++++-------\n"
      " src/ui/arena.c++   | 124 +++++++++++++++--------\n"
      " 2 files changed, 207 insertions(+), 14 deletions(-)\n";
  // A structured log's records: paths, dates and host names with "-" in them.
  const std::string json_log =
      "{\"ts\":\"2024-05-14T08:00:00.029Z\",\"host\":\"search-609a9f5340\",\"path\":\"/api/v1/users/219422\"}\n"
      "{\"ts\":\"2024-05-14T08:00:00.053Z\",\"host\":\"checkout-30b95e71a9\",\"path\":\"/index.html\"}\n"
      "{\"ts\":\"2024-05-14T08:00:00.075Z\",\"key\":\"cart/items-2024-05\",\"logger\":\"a/b-c\"}\n";
  const PluginList plugins = get_plugins();
  for (const std::string& text : {log, json_log}) {
    for (std::string_view name : {"gcc_log", "noise_filter", "rust_go", "kubernetes_docker"}) {
      for (const auto& p : plugins) {
        if (p->name() != name) continue;
        EXPECT_FALSE(p->may_claim_without_words(text)) << name << "\n" << text;
        const auto [matched, confidence, note] = p->detect(slice_of(text));
        EXPECT_FALSE(matched && confidence > 0.1f) << name << "\n" << text;
      }
    }
  }
}

// The same plugins with nothing that lets the dispatcher pass them over: no bound, and, unless
// asked to keep them, no word lists and byte tests. The dispatcher must reach the same result on
// every slice, passing plugins over or not.
class Unskippable final : public Plugin {
 public:
  Unskippable(std::unique_ptr<Plugin> inner, bool keep_gate) : inner_(std::move(inner)), keep_gate_(keep_gate) {}
  std::string_view name() const override { return inner_->name(); }
  std::uint8_t priority() const override { return inner_->priority(); }
  Detection detect(const Slice& s) const override { return inner_->detect(s); }
  bool claims_above(const Slice& s, float threshold) const override {
    return keep_gate_ ? inner_->claims_above(s, threshold) : Plugin::claims_above(s, threshold);
  }
  std::span<const std::string_view> detect_words() const override {
    return keep_gate_ ? inner_->detect_words() : std::span<const std::string_view>{};
  }
  bool has_byte_test() const override { return keep_gate_ && inner_->has_byte_test(); }
  std::uint32_t claimed_slice_types() const override { return keep_gate_ ? inner_->claimed_slice_types() : 0; }
  bool may_claim_without_words(std::string_view text) const override {
    return keep_gate_ ? inner_->may_claim_without_words(text) : true;
  }
  CompressResult compress(const Slice& s, const CompressContext& context) const override {
    return inner_->compress(s, context);
  }
  std::string decompress(std::string text, const RestoreContext& context) const override {
    return inner_->decompress(std::move(text), context);
  }
  std::size_t line_head(std::string_view line) const override { return inner_->line_head(line); }
  const std::vector<std::string>& next_plugins() const override { return inner_->next_plugins(); }
  const SecretGuard* secret_guard() const override { return inner_->secret_guard(); }

 private:
  std::unique_ptr<Plugin> inner_;
  bool keep_gate_;
};

PluginList unskippable(bool keep_gate) {
  PluginList out;
  for (auto& p : get_plugins()) out.push_back(std::make_unique<Unskippable>(std::move(p), keep_gate));
  return out;
}

TEST(DetectWords, SkippingChangesNoDispatchResult) {
  PluginDispatcher gated(get_plugins(), PipelineConfig{}.plugin_timeout_ms, SafeExecutor{});
  PluginDispatcher plain(unskippable(false), PipelineConfig{}.plugin_timeout_ms, SafeExecutor{});
  const DictionaryEngine engine;
  std::size_t n = 0;
  for (const std::string& text : corpus()) {
    if (++n % 3 != 0) continue;  // a third of the corpus keeps the test quick
    DedupEngine dedup_a{PipelineConfig{}.dedup}, dedup_b{PipelineConfig{}.dedup};
    Arena arena_a, arena_b;
    std::optional<std::string> sticky_a, sticky_b;
    const Slice slice = slice_of(text);
    const CompressResult a = gated.dispatch_slice_sticky(slice, nullptr, engine, dedup_a, arena_a, nullptr, sticky_a);
    const CompressResult b = plain.dispatch_slice_sticky(slice, nullptr, engine, dedup_b, arena_b, nullptr, sticky_b);
    ASSERT_TRUE(a.tokens == b.tokens) << text;
    ASSERT_EQ(a.plugin, b.plugin) << text;
    ASSERT_EQ(sticky_a, sticky_b) << text;
  }
}

// A claim above the plugin's bound would let the dispatcher pass over the plugin where it
// should have won.
TEST(DetectWords, EveryClaimStaysWithinThePluginsBound) {
  const std::vector<std::string> texts = corpus();
  // Bounds that no claim of the samples comes near prove little: most bounded plugins claim some
  // (the rule plugin claims nothing without rules of its own).
  std::size_t claiming = 0;
  for (const auto& plugin : get_plugins()) {
    const float bound = plugin->highest_confidence();
    if (!(bound < std::numeric_limits<float>::infinity())) continue;
    bool claims = false;
    for (const std::string& text : texts) {
      const auto [matched, confidence, note] = plugin->detect(slice_of(text));
      if (!matched) continue;
      claims = true;
      EXPECT_LE(confidence, bound) << plugin->name() << "\n" << text;
    }
    claiming += claims ? 1 : 0;
  }
  EXPECT_GE(claiming, 4u);
}

// Slice after slice of each sample and of a commit log, the sticky plugin carried on as the
// pipeline carries it: with the bounds and without them the dispatcher takes the same plugin,
// writes the same form and keeps the same sticky plugin. A commit log is where the bounds pay:
// its stat blocks follow a message that left the plain-text plugin sticky.
TEST(DetectWords, BoundsChangeNoDispatchResult) {
  PluginDispatcher with(get_plugins(), PipelineConfig{}.plugin_timeout_ms, SafeExecutor{});
  PluginDispatcher without(unskippable(true), PipelineConfig{}.plugin_timeout_ms, SafeExecutor{});
  std::vector<std::vector<std::string>> documents = {{
      "commit ee0f54b39f6e45b12a5712c63480c7a26c42518e\nAuthor: Ana Lima <ana@example.org>\n"
      "Date:   Sat Jun 1 07:56:45 2024 -0800\n",
      "    render: simplify registry limits\n",
      "    header shard guard handle node matrix metric decoder\n    table drop node header event.\n",
      " src/core/cursor_kernel.h |  97 ++++++++++++++++++++++-------\n"
      " src/sync/context.py      | 124 +++++++++++++++--------\n"
      " 2 files changed, 207 insertions(+), 14 deletions(-)\n",
      "Date:   Thu May 30 20:12:38 2024 -0500\n",
      "    Merge pull request #7593 from ana/update-select\n",
      "    update table set index; select from where\n",
      " docs/config.yaml | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n",
      "name: build\non:\n  push:\n    branches: [main]\n",
      "drwxr-xr-x 2 ana ana 4096 Jun  1 07:56 src\n-rw-r--r-- 1 ana ana  120 Jun  1 07:56 a.txt\n"
      "-rw-r--r-- 1 ana ana  240 Jun  1 07:56 b.txt\n",
      " src/core/cursor_kernel.h |  97 ++++++++++++++++++++++-------\n",
      "/usr/lib/x86_64-linux-gnu/libc.so.6\n/usr/lib/x86_64-linux-gnu/libm.so.6\n",
  }};
  const std::filesystem::path root = std::string(VANTREL_SOURCE_DIR) + "/tests/data/routing";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.file_size() > (1u << 18)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::vector<std::string> paragraphs(1);
    for_each_line(s.str(), [&](std::string_view line) {
      paragraphs.back().append(line).push_back('\n');
      if (unicode::trim(line).empty()) paragraphs.emplace_back();
    });
    documents.push_back(std::move(paragraphs));
  }
  const DictionaryEngine engine;
  for (const auto& paragraphs : documents) {
    DedupEngine dedup_a{PipelineConfig{}.dedup}, dedup_b{PipelineConfig{}.dedup};
    Arena arena_a, arena_b;
    std::optional<std::string> sticky_a, sticky_b;
    for (const std::string& text : paragraphs) {
      const Slice slice = slice_of(text);
      const CompressResult a = with.dispatch_slice_sticky(slice, nullptr, engine, dedup_a, arena_a, nullptr, sticky_a);
      const CompressResult b =
          without.dispatch_slice_sticky(slice, nullptr, engine, dedup_b, arena_b, nullptr, sticky_b);
      ASSERT_TRUE(a.tokens == b.tokens) << text;
      ASSERT_EQ(a.plugin, b.plugin) << text;
      ASSERT_EQ(a.parse, b.parse) << text;
      ASSERT_EQ(sticky_a, sticky_b) << text;
    }
  }
}

}  // namespace
