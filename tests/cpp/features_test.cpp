/*
 * Tests the classifier's built-in feature data and the reader that merges an extra feature file
 * into it. The seed and corpus tables are counted per category, then combined into per-category
 * weights whose sizes and sums fix the naive Bayes model's vocabulary, total weight and
 * denominator. The reader's parse, load, merge and default-path rules are checked case by case,
 * with environment changes confined to forked children. Last, a suite run in a fresh copy of the
 * program checks the process-wide model built on first use, including its debug log when the extra
 * file is rejected.
 */
#include "core/category_model/features.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/category_model/content_classifier.hpp"
#include "core/category_model/feature_reader.hpp"
#include "core/category_model/feature_tables.hpp"
#include "core/tracing/observability.hpp"
#include "fork_capture.hpp"

using vantrel::Category;
using vantrel::NaiveBayesClassifier;
namespace tables = vantrel::features::tables;

TEST(ClassifierFeatures, BuiltinTableTotals) {
  // A seed table's index in seed_tables() is its Category value, so adding, removing or reordering
  // a table or a category changes these expectations.
  const std::map<std::string, std::size_t> seed_counts = {
      {"cargo", 15},
      {"gcc", 17},
      {"test", 13},
      {"git_diff", 12},
      {"docker_k8s", 34},
      {"node", 17},
      {"web", 21},
      {"java", 15},
      {"spring_boot", 17},
      {"maven", 16},
      {"php_ruby", 15},
      {"dotnet", 15},
      {"helm", 13},
      {"terraform", 15},
      {"golang", 7},
      {"web_log", 16},
      {"python_traceback", 11},
      {"bazel", 15},
      {"gradle", 11},
      {"xcode", 11},
      {"ansible", 12},
      {"pulumi", 12},
      {"cloudformation", 11},
      {"sql", 20},
      {"db_log", 27},
      {"unity_unreal", 22},
      {"syslog", 22},
      {"ci_log", 35},
      {"cloud_log", 35},
  };
  // cargo, golang, ci_log and cloud_log have no corpus entries, so they are absent both here and
  // from corpus_seen, which gains keys only for categories it meets.
  const std::map<std::string, std::size_t> corpus_counts = {
      {"gcc", 72},        {"test", 32},        {"git_diff", 13},
      {"docker_k8s", 30}, {"node", 68},        {"web", 22},
      {"java", 19},       {"spring_boot", 14}, {"maven", 55},
      {"php_ruby", 9},    {"dotnet", 11},      {"helm", 15},
      {"terraform", 23},  {"web_log", 127},    {"python_traceback", 12},
      {"bazel", 10},      {"gradle", 46},      {"xcode", 10},
      {"ansible", 23},    {"pulumi", 9},       {"cloudformation", 19},
      {"sql", 6},         {"db_log", 23},      {"unity_unreal", 9},
      {"syslog", 5},
  };

  std::size_t seed_total = 0;
  for (std::size_t i = 0; i < tables::seed_tables().size(); ++i) {
    const Category c(static_cast<Category::Value>(i));
    SCOPED_TRACE(c.as_str());
    EXPECT_EQ(tables::seed_tables()[i].size(), seed_counts.at(std::string(c.as_str())));
    seed_total += tables::seed_tables()[i].size();
  }
  EXPECT_EQ(seed_total, 502u);

  std::map<std::string, std::size_t> corpus_seen;
  for (const auto& e : tables::corpus_entries()) ++corpus_seen[std::string(e.category.as_str())];
  EXPECT_EQ(corpus_seen, corpus_counts);
  EXPECT_EQ(tables::corpus_entries().size(), 682u);

  // Corpus entries that land on a seed token of their category.
  std::size_t overlaps = 0;
  // An overlap is a corpus token equal to a seed token of the same category. The break counts each
  // corpus entry at most once, even where a seed table repeats a token.
  for (const auto& e : tables::corpus_entries()) {
    for (const auto& s : tables::seed_tables()[e.category.value()]) {
      if (s.token == e.token) {
        ++overlaps;
        break;
      }
    }
  }
  EXPECT_EQ(overlaps, 146u);
}

TEST(ClassifierFeatures, SeedFeaturesAndModel) {
  const auto features = vantrel::features::seed_features();
  // There are thirty maps: one for each of the 29 seeded categories, plus GenericText, which has
  // no seed or corpus tokens.
  ASSERT_EQ(features.size(), 30u);
  EXPECT_TRUE(features.at(Category::GenericText).empty());
  // a token listed twice keeps its later weight
  EXPECT_EQ(*features.at(Category::Cargo).find("finished"), 4.0);
  EXPECT_EQ(features.at(Category::Cargo).size(), 14u);
  // corpus weights add to seed weights of the same category
  EXPECT_EQ(*features.at(Category::Ansible).find("ansible"), 11.0 + 2.35);
  EXPECT_EQ(*features.at(Category::Pulumi).find("updating ("), 8.0);
  EXPECT_EQ(*features.at(Category::Pulumi).find("updating"), 1.0);
  EXPECT_EQ(*features.at(Category::Gcc).find("00000000004004f0"), 1.0);
  EXPECT_EQ(features.at(Category::WebLog).size(), 132u);

  std::set<std::string> distinct;
  std::size_t entries = 0;
  for (const auto& [category, weights] : features) {
    for (const auto& [token, weight] : weights) {
      distinct.insert(token);
      ++entries;
      EXPECT_GT(weight, 0.0) << token;
    }
  }
  // Each of the 146 overlapping corpus entries adds to an existing weight instead of adding a
  // token, giving 502 - 1 + 682 - 146 = 1037 entries.
  EXPECT_EQ(entries, 502u - 1u + 682u - 146u);  // cargo's repeated token, corpus hits
  EXPECT_EQ(distinct.size(), 941u);

  // The vocabulary is the 941 distinct tokens. The denominator is the total weight plus the
  // vocabulary times the second argument: 4108.83 + 941 × 1.0 = 5049.83.
  const auto model = NaiveBayesClassifier::from_features(features, 1.0);
  EXPECT_EQ(model.vocabulary_size(), 941.0);
  EXPECT_EQ(model.total_weight(), 4108.83);
  EXPECT_EQ(model.denominator(), 5049.83);
}

namespace {

namespace reader = vantrel::feature_reader;

// A scratch directory removed at the end of the test.
struct TempDir {
  std::filesystem::path path;
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
  TempDir() {
    char tmpl[] = "/tmp/vt_cc_features_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path write(const std::string& name, std::string_view content) const {
    const auto p = path / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

// Runs `body` in a forked child with VT_CC_FEATURE_LIB set to `lib` (unset when null) and
// returns the text the child produced.
std::string run_in_child(const char* lib, const std::function<std::string()>& body) {
  // The environment change and any process-wide effect of body stay in the child; only the text
  // crosses back, through the pipe.
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  // The child ends with _exit(0), so it never returns into gtest and runs no exit handlers or
  // static destructors of the copied test process.
  if (pid == 0) {
    ::close(fds[0]);
    if (lib) {
      ::setenv("VT_CC_FEATURE_LIB", lib, 1);
    } else {
      ::unsetenv("VT_CC_FEATURE_LIB");
    }
    const std::string out = body();
    std::size_t done = 0;
    // The loop resumes after partial writes; a write returning zero or less ends the text early.
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent closed its write end, so read returns 0 once the child exits, and the loop ends.
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed or exited non-zero fails the calling test, even if its text matched.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

// Keeps only debug-level messages, one per line, and ignores spans, so a test can compare
// everything logged at debug level.
struct DebugSink : vantrel::obs::Sink {
  std::string records;
  void span_enter(std::string_view) override {}
  void span_exit(std::string_view) override {}
  void log(vantrel::obs::Level level, std::string_view, std::string_view message) override {
    if (level == vantrel::obs::Level::Debug) records.append(message).append("\n");
  }
};

}  // namespace

TEST(FeatureReader, ParsesWeights) {
  const auto r = reader::parse(R"({
    "cargo": {"crate": 1, "newtok": "2.5", "exp": "1e2", "plus": "+3", "dot": ".5", "big": 12345678901234567890, "bigger": 123456789012345678901234567890,
              "letters": "abc", "blank": " 1", "inf": "inf", "huge": "1e999", "zero": 0, "neg": -1, "negs": "-2",
              "t": true, "n": null, "a": [1], "o": {"x": 1}},
    "Cargo": {"x": 1},
    "unknown": {"y": 1},
    "helm": {},
    "gcc": {"skipped": false}
  })");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Weights may be JSON numbers or numeric strings with an exponent, a leading plus or a leading
  // dot; integers beyond 64 bits become doubles. Zero, negative, infinite, overflowing,
  // non-numeric, blank-prefixed, boolean, null, array and object values are dropped without error,
  // which leaves gcc empty. Category keys are kept as written, including unknown and differently
  // cased ones.
  const vantrel::FileFeatures expected = {
      {"cargo",
       {{"crate", 1.0},
        {"newtok", 2.5},
        {"exp", 100.0},
        {"plus", 3.0},
        {"dot", 0.5},
        {"big", 12345678901234567890.0},
        {"bigger", 123456789012345678901234567890.0}}},
      {"Cargo", {{"x", 1.0}}},
      {"unknown", {{"y", 1.0}}},
      {"helm", {}},
      {"gcc", {}},
  };
  EXPECT_EQ(r.value(), expected);
}

TEST(FeatureReader, RejectsBadFiles) {
  struct Case {
    std::string text;
    vantrel::FeatureError::Kind kind;
    std::string message;  // exact, or only the prefix when it ends in "..."
  };
  using K = vantrel::FeatureError::Kind;
  // Duplicate keys at either level, a missing brace, a non-object top level, empty input and text
  // after the object are all JSON errors with a parser-specific tail.
  const std::vector<Case> cases = {
      {"", K::Json, "特征库 JSON 解析失败: ..."},
      {"[]", K::Json, "特征库 JSON 解析失败: ..."},
      {"{\"cargo\": {}", K::Json, "特征库 JSON 解析失败: ..."},
      {"{} {}", K::Json, "特征库 JSON 解析失败: ..."},
      {"{\"cargo\": {}, \"cargo\": {}}", K::Json, "特征库 JSON 解析失败: ..."},
      {"{\"cargo\": {\"a\": 1, \"a\": 2}}", K::Json, "特征库 JSON 解析失败: ..."},
      // one non-object category rejects the whole file, valid members notwithstanding
      {R"({"gcc": {"make": 1}, "cargo": 3})", K::Io, "特征库 IO 错误: 类别 'cargo' 的值不是对象"},
      // reported in ascending key order
      {R"({"zeta": [], "alpha": "x"})", K::Io, "特征库 IO 错误: 类别 'alpha' 的值不是对象"},
      // a syntax error anywhere wins over a non-object value
      {R"({"alpha": 1, "beta": {)", K::Json, "特征库 JSON 解析失败: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = reader::parse(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    const std::string text = r.error().to_string();
    // A trailing "..." means the message must start with the prefix and carry more text after it.
    if (c.message.ends_with("...")) {
      const std::string prefix = c.message.substr(0, c.message.size() - 3);
      EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
      EXPECT_GT(text.size(), prefix.size()) << text;
    } else {
      EXPECT_EQ(text, c.message);
    }
  }
}

TEST(FeatureReader, LoadFromDisk) {
  TempDir dir;
  // missing: nothing to merge, no error
  const auto missing = reader::load(dir.path / "absent.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing.value().empty());

  // Unlike a missing file, a directory is an Io error.
  const auto as_dir = reader::load(dir.path);
  ASSERT_FALSE(as_dir.ok());
  EXPECT_EQ(as_dir.error().kind, vantrel::FeatureError::Kind::Io);
  EXPECT_EQ(as_dir.error().to_string().rfind("特征库 IO 错误: ", 0), 0u) << as_dir.error().to_string();

  // A key holding a byte that is not valid UTF-8 makes load fail with Io rather than Json.
  const auto not_utf8 = reader::load(dir.write("latin1.json", "{\"caf\xE9\": {}}"));
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().kind, vantrel::FeatureError::Kind::Io);

  // a pipe would block the reader forever; it is refused like any non-file
  const auto fifo = dir.path / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto from_fifo = reader::load(fifo);
  ASSERT_FALSE(from_fifo.ok());
  EXPECT_EQ(from_fifo.error().kind, vantrel::FeatureError::Kind::Io);

  const auto good = reader::load(dir.write("good.json", R"({"cargo": {"crate": 1}})"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value().at("cargo").at("crate"), 1.0);
}

TEST(FeatureReader, MergeIntoModel) {
  auto model = NaiveBayesClassifier::from_features(vantrel::features::seed_features(), 1.0);
  const double vocabulary = model.vocabulary_size();
  const double total = model.total_weight();
  auto file = reader::parse(R"({
    "cargo": {"crate": 1, "goroutine": 2},
    "Cargo": {"crate": 50},
    "rust": {"crate": 50},
    "generic_text": {"zzgeneric": 3},
    "helm": {}
  })");
  ASSERT_TRUE(file.ok());
  // Only "cargo", "generic_text" and "helm" name categories; had "Cargo" or "rust" counted, crate
  // would not end at 5. A merged weight adds to an existing one, so the seed weight 4 plus 1 gives
  // 5.
  reader::merge_into_model(model, std::move(file.value()));
  EXPECT_EQ(*model.features().at(Category::Cargo).find("crate"), 5.0);
  // "goroutine" is new to cargo although golang holds it, and counts again
  EXPECT_EQ(*model.features().at(Category::Cargo).find("goroutine"), 2.0);
  // Two new category-token pairs are added, cargo's goroutine and generic_text's zzgeneric; crate
  // already existed in cargo.
  EXPECT_EQ(model.vocabulary_size(), vocabulary + 2.0);
  EXPECT_EQ(model.total_weight(), total + 1.0 + 2.0 + 3.0);
  model.build_likelihood_table();
  const auto r = model.classify("zzgeneric zzgeneric");
  EXPECT_EQ(r.category, Category::GenericText);
  // every other category misses both tokens: 1 / (1 + 29 * (1/4)^2)
  EXPECT_NEAR(r.confidence, 16.0 / 45.0, 1e-6);
}

TEST(FeatureReader, DefaultPathFromEnvironment) {
  const std::filesystem::path config = "/etc/vt-config";
  struct Case {
    const char* env;
    std::string expected;
  };
  // Unset, empty, whitespace-only (an ideographic space counts) and non-UTF-8 values fall back to
  // classifier_features.json under the given config directory. Any other value is used verbatim,
  // surrounding blanks kept.
  const std::vector<Case> cases = {
      {nullptr, "/etc/vt-config/classifier_features.json"},
      {"", "/etc/vt-config/classifier_features.json"},
      {" \t\u3000 ", "/etc/vt-config/classifier_features.json"},
      {"\xFF/bad.json", "/etc/vt-config/classifier_features.json"},
      {" /srv/features.json ", " /srv/features.json "},
      {"/srv/features.json", "/srv/features.json"},
  };
  // Each case runs in a forked child because it sets or unsets VT_CC_FEATURE_LIB.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    EXPECT_EQ(run_in_child(c.env, [&] { return reader::default_feature_lib_path(config).string(); }),
              c.expected);
  }
  EXPECT_EQ(run_in_child(nullptr, [] { return reader::default_feature_lib_path().string(); }),
            "./config/classifier_features.json");
}

// The model is built once per process, on first use: each child below must be the first to ask,
// so the suite runs in a process where nothing has asked yet.
VANTREL_FRESH_PROCESS_SUITE(FeatureReaderFirstUse);

// Starts a copy of the test program that runs only FeatureReaderFirstUse. It passes only if that
// run ran tests and skipped and failed none.
TEST(FeatureReaderFirstUseRun, RunsInAFreshProcess) {
  const auto run = vantrel::testsupport::run_suite_in_fresh_process("FeatureReaderFirstUse", {});
  EXPECT_TRUE(vantrel::testsupport::fresh_run_passed(run)) << run.result << run.stderr_text;
}

TEST(FeatureReaderFirstUse, ProcessWideModel) {
  if (!vantrel::testsupport::in_fresh_process("FeatureReaderFirstUse")) GTEST_SKIP() << "needs a fresh process";
  TempDir dir;
  // describe installs the sink only around the first classifier() call, so the log holds what
  // building the model wrote. It then checks that a second call returns the same object with its
  // likelihood table built.
  const auto describe = [] {
    DebugSink sink;
    vantrel::obs::install_sink(&sink);
    const auto& model = vantrel::features::classifier();
    vantrel::obs::install_sink(nullptr);
    const bool same = &model == &vantrel::features::classifier();
    return fmt::format("same={} ready={} crate={} vocabulary={} log={}", same, model.has_likelihood_table(),
                       *model.features().at(Category::Cargo).find("crate"), model.vocabulary_size(),
                       sink.records);
  };

  // The parent never calls classifier(), so each forked child is the first to ask and builds the
  // model from the file named in its environment. Merging crate 1 raises 4 to 5, and the
  // vocabulary stays 941 because crate already existed.
  const auto merged = dir.write("merge.json", R"({"cargo": {"crate": 1}})");
  EXPECT_EQ(run_in_child(merged.c_str(), describe), "same=true ready=true crate=5 vocabulary=941 log=");

  const auto missing = dir.path / "none.json";
  // A missing file merges nothing and logs nothing.
  EXPECT_EQ(run_in_child(missing.c_str(), describe), "same=true ready=true crate=4 vocabulary=941 log=");

  // One non-object category rejects the whole file, so the model keeps its seed and corpus weights
  // and a single debug line quotes the Io error.
  const auto rejected = dir.write("bad.json", R"({"cargo": {"crate": 1}, "gcc": 3})");
  EXPECT_EQ(run_in_child(rejected.c_str(), describe),
            "same=true ready=true crate=4 vocabulary=941 log=增量特征库合并跳过（特征库 IO 错误: 类别 'gcc' "
            "的值不是对象），使用种子+语料特征\n");

  // The parser's own message follows the prefix, so only the prefix is compared.
  const std::string broken = run_in_child(dir.write("broken.json", "[1, 2]").c_str(), describe);
  EXPECT_EQ(
      broken.rfind(
          "same=true ready=true crate=4 vocabulary=941 log=增量特征库合并跳过（特征库 JSON 解析失败: ", 0),
      0u)
      << broken;
}
