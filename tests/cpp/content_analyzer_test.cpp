/*
 * Checks how the content analyzer picks a category, a skin and candidate plugin names from plain
 * text. The cases expect these steps in order: the config-like check runs first, then the anchored
 * dotnet or cargo lines near the top, and only then the classifier fallback, which the analyzer
 * traces as a "bayesian_fallback" span. The helpers build multi-line texts with one matching line
 * at a chosen position among filler lines. SpanSink collects span names from the process-wide
 * observability sink.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/plugin_hints/content_analyzer.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/cow_str.hpp"

using namespace vantrel;

namespace {

// Appends "\n" after every entry, so n entries give n ended lines and an empty vector gives an
// empty string.
std::string lines_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// `n` filler lines that match no rule.
std::vector<std::string> filler(std::size_t n) { return std::vector<std::string>(n, "plain words here"); }

// The index is zero-based, so with_line_at(9, line, 20) makes `line` the tenth of twenty lines;
// out[index] is unchecked, so index must be below total.
std::vector<std::string> with_line_at(std::size_t index, const std::string& line, std::size_t total) {
  auto out = filler(total);
  out[index] = line;
  return out;
}

// Keeps only the names of entered spans; exits and log records are dropped. The mutex guards the
// list between span_enter and take.
class SpanSink : public obs::Sink {
 public:
  void span_enter(std::string_view name) override {
    std::lock_guard<std::mutex> lock(mu_);
    spans_.emplace_back(name);
  }
  void span_exit(std::string_view) override {}
  void log(obs::Level, std::string_view, std::string_view) override {}
  // Returns every span name since the previous take and leaves the list empty. Each call therefore
  // sees only the spans of the analyzer calls made in between.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(spans_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> spans_;
};

}  // namespace

TEST(ContentAnalyzer, AnchoredCategory) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<Category> category;
  };
  // An empty optional that stands for "no category"; it compares equal only to a result of
  // std::nullopt.
  const std::optional<Category> none;
  const std::vector<Case> cases = {
      {"empty", "", none},
      {"dotnet test prefix", "dotnet test MyProj.csproj\n", Category::Dotnet},
      {"dotnet test without the space", "dotnet test\n", none},
      {"dotnet test without the space, no line end", "dotnet test", none},
      {"dotnet after spaces and tabs", " \t dotnet test x", Category::Dotnet},
      {"dotnet after ideographic space", "\u3000dotnet test x", Category::Dotnet},
      {"dotnet test in capitals", "Dotnet test x", none},
      {"Test run for with .dll", "Test run for /src/bin/App.Tests.dll (.NETCoreApp,Version=v8.0)",
       Category::Dotnet},
      {"Test run for without .dll", "Test run for /src/bin/App.Tests (.NETCoreApp)", none},
      {"dotnet as line 10", lines_of(with_line_at(9, "dotnet test x", 20)), Category::Dotnet},
      {"dotnet as line 11", lines_of(with_line_at(10, "dotnet test x", 20)), none},
      {"cargo anchor", "error[E0308]: mismatched types", Category::Cargo},
      {"cargo anchor without ]:", "error[E0308] mismatched types", none},
      {"cargo anchor, ]: later in line", "error[E0308 x]: y", Category::Cargo},
      {"cargo as line 12", lines_of(with_line_at(11, "error[E0308]: x", 20)), Category::Cargo},
      {"cargo as line 13", lines_of(with_line_at(12, "error[E0308]: x", 20)), none},
      {"blank lines count", "\n\n\n\n\n\n\n\n\n\n\n\nerror[E0308]: x\n", none},
      {"CRLF lines", "a\r\nb\r\nerror[E0001]: x\r\n", Category::Cargo},
      {"lone CR does not end a line", "a\rerror[E0001]: x", none},
      {"dotnet wins over an earlier cargo", lines_of({"error[E0308]: x", "a", "b", "c", "dotnet test y"}),
       Category::Dotnet},
      {"dotnet in line 9 wins over cargo in line 1",
       lines_of({"error[E0308]: x", "a", "b", "c", "d", "e", "f", "g", "Test run for a.dll"}),
       Category::Dotnet},
  };
  for (const auto& c : cases) {
    // Tags any failing expectation in this loop with the case label, so the failing row can be
    // told apart.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(anchored_category(c.text), c.category);
  }
}

TEST(ContentAnalyzer, ConfigLikeText) {
  struct Case {
    const char* label;
    std::string text;
    bool config_like;
  };
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"header and assignment", "[server]\nport = 8080\n", true},
      {"two assignments", "a = 1\nb = 2\n", false},
      {"three assignments", "a = 1\nb = 2\nc=3\n", true},
      {"header alone", "[server]\n[client]\n", false},
      {"date header", "[2024-01-15]\nkey=value\n", true},
      {"dotted header", "[tool.poetry]\nname = \"x\"\n", true},
      {"header with comment", "[server] # main\nport = 1\n", true},
      {"header followed by text", "[INFO] started\nport = 1\n", false},
      {"header with a space", "[my server]\nport = 1\n", false},
      {"empty brackets", "[]\nport = 1\n", false},
      {"no closing bracket", "[server\nport = 1\n", false},
      {"array table header", "[[bin]]\nname = 1\n", false},
      {"indented lines count", "  [server]\n\tport = 1\n", true},
      {"key with slash", "[s]\na/b = 1\n", false},
      {"slash after =", "[s]\nurl = http://x/y\n", true},
      {"key with spaces", "[s]\nmy key = 1\n", true},
      {"key with ideographic space", "[s]\nmy\u3000key = 1\n", true},
      {"key with non-ASCII letter", "[s]\ncl\u00e9 = 1\n", false},
      {"comments skipped", "# a = 1\n; b = 2\nc = 3\n", false},
      {"line without =", "[s]\nflag\n", false},
      {"key may start with dot or dash", ".a = 1\n-b = 2\n_c = 3\n", true},
      {"== counts as assignment", "a == b\nc == d\ne == f\n", true},
      {"assignments after line 40 ignored", lines_of(filler(40)) + "a = 1\nb = 2\nc = 3\n", false},
      {"assignments up to line 40", lines_of(filler(37)) + "a = 1\nb = 2\nc = 3\n", true},
      {"blank lines count towards 40", std::string(38, '\n') + "a = 1\nb = 2\nc = 3\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_config_like_text(c.text), c.config_like);
  }
}

// A dotnet anchor decides the category even though the second line holds syslog words, and it
// gives no skin.
TEST(ContentAnalyzer, DocumentCategoryAndSkin) {
  const ContentAnalyzer analyzer;
  const std::string dotnet = "dotnet test App.csproj\nsyslog sshd kernel systemd cron\n";
  EXPECT_EQ(analyzer.document_category(dotnet), Category::Dotnet);
  EXPECT_EQ(analyzer.document_skin(dotnet), std::nullopt);
  EXPECT_EQ(analyzer.document_category("error[E0425]: cannot find value"), Category::Cargo);

  // Without any word the classifier answers "generic_text", which is never a category.
  for (const char* text : {"", "!!! --- ... ???\n  ::  \n", "1 2 3 a b c"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(analyzer.document_category(text), std::nullopt);
    EXPECT_EQ(analyzer.document_skin(text), std::nullopt);
    EXPECT_TRUE(analyzer.candidate_plugins_for_text(text).empty());
  }
}

// The skin equals the category for syslog and CI logs but stays empty for Maven, while the plugin
// list follows the category in every case.
TEST(ContentAnalyzer, ClassifiedDocumentsAndWrappers) {
  const ContentAnalyzer analyzer;
  struct Case {
    const char* label;
    std::string text;
    std::optional<Category> category, skin;
    std::vector<std::string_view> plugins;
  };
  const std::optional<Category> none;
  const std::vector<Case> cases = {
      {"syslog",
       "Jan 12 10:00:01 host sshd[123]: Accepted publickey for root from 10.0.0.1 port 22 ssh2\n"
       "Jan 12 10:00:02 host systemd[1]: Started Session 4 of user root.\n"
       "Jan 12 10:00:03 host kernel: [  12.345] eth0: link up\n"
       "Jan 12 10:00:04 host CRON[456]: (root) CMD (run-parts /etc/cron.hourly)\n",
       Category::Syslog,
       Category::Syslog,
       {"syslog"}},
      {"ci log",
       "2024-01-01T00:00:00Z ##[group]Run actions/checkout@v4\n##[endgroup]\nRunner job step workflow\n",
       Category::CiLog,
       Category::CiLog,
       {"ci_log"}},
      {"maven is no wrapper",
       "[INFO] Scanning for projects...\n[INFO] BUILD SUCCESS maven plugin goal artifact\n",
       Category::Maven,
       none,
       {"maven"}},
      // One known word is not enough: the classifier's confidence stays under 0.4.
      {"single known word", "kubectl", none, none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(analyzer.document_category(c.text), c.category);
    EXPECT_EQ(analyzer.document_skin(c.text), c.skin);
    EXPECT_EQ(analyzer.candidate_plugins_for_text(c.text), c.plugins);
  }
}

// The config check outranks both anchors: one header and one assignment, or three assignments,
// answer "toml_ini" even with a dotnet or cargo line present.
TEST(ContentAnalyzer, CandidatePluginsForSlice) {
  const ContentAnalyzer analyzer;
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string_view> plugins;
  };
  const std::vector<Case> cases = {
      {"config beats a dotnet anchor", "[build]\ndotnet test x\nkey = 1\n", {"toml_ini"}},
      {"config beats a cargo anchor", "error[E0001]: x\na = 1\nb = 2\nc = 3\n", {"toml_ini"}},
      {"cargo anchor", "error[E0308]: mismatched types\n  --> src/main.rs:4:5\n", {"rust_go"}},
      {"dotnet anchor", "Test run for /x/App.Tests.dll (.NETCoreApp,Version=v8.0)\n", {"dotnet"}},
      {"punctuation only", "--- *** ---", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(analyzer.candidate_plugins_for_text(c.text), c.plugins);
  }

  // A slice is judged by its text alone.
  Slice slice;
  slice.text = CowStr::borrowed("[a]\nb = 1\n");
  slice.slice_type = SliceType::CodeBlock;
  EXPECT_EQ(analyzer.candidate_plugins_for_slice(slice), (std::vector<std::string_view>{"toml_ini"}));
}

// The sink lives on this function's stack, so it is uninstalled before the function returns and
// before any expectation can end the test.
TEST(ContentAnalyzer, ClassifierFallbackRunsInItsOwnSpan) {
  SpanSink sink;
  obs::install_sink(&sink);
  const ContentAnalyzer analyzer;
  (void)analyzer.candidate_plugins_for_text("[a]\nb = 1\n");
  (void)analyzer.candidate_plugins_for_text("error[E0001]: x");
  // The first two texts are decided by the config rule and the cargo anchor, so no fallback span
  // is expected. The third has neither an anchor nor a config shape, so exactly one fallback span
  // is expected.
  const auto decided_without_classifier = sink.take();
  (void)analyzer.candidate_plugins_for_text("some ordinary words");
  const auto classified = sink.take();
  obs::install_sink(nullptr);
  EXPECT_EQ(
      std::count(decided_without_classifier.begin(), decided_without_classifier.end(), "bayesian_fallback"),
      0);
  EXPECT_EQ(std::count(classified.begin(), classified.end(), "bayesian_fallback"), 1);
}

// The dispatcher skips the classification for candidates outside this list, so every name the
// analyzer can give must be in it.
TEST(ContentAnalyzer, AllCandidatePluginsCoversEveryAnswer) {
  // Checks that the list covers every category's plugins and the analyzer's config answer, that it
  // excludes "smart_path" and "generic_text", and that no name appears twice.
  const auto& all = ContentAnalyzer::all_candidate_plugins();
  auto listed = [&](std::string_view name) { return std::find(all.begin(), all.end(), name) != all.end(); };
  for (const Category c : Category::all()) {
    for (const std::string_view name : c.candidate_plugins()) EXPECT_TRUE(listed(name)) << name;
  }
  const ContentAnalyzer analyzer;
  for (const std::string_view name : analyzer.candidate_plugins_for_text("[a]\nx = 1\ny = 2\n")) {
    EXPECT_TRUE(listed(name)) << name;
  }
  EXPECT_FALSE(listed("smart_path"));
  EXPECT_FALSE(listed("generic_text"));
  // Counting each entry over the whole list gives 1 only when no name is repeated.
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(std::count(all.begin(), all.end(), all[i]), 1) << all[i];
  }
}
