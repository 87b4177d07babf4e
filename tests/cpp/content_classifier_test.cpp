#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/category_model/content_classifier.hpp"
#include "core/category_model/corpus_tokens.hpp"
#include "core/category_model/features.hpp"

using vantrel::Category;
using vantrel::FeatureMap;
using vantrel::NaiveBayesClassifier;
using vantrel::TokenWeights;

namespace {

// The built-in model without any feature file.
const NaiveBayesClassifier& builtin_model() {
  static const NaiveBayesClassifier MODEL = [] {
    auto model = NaiveBayesClassifier::from_features(vantrel::features::seed_features(), 1.0);
    model.build_likelihood_table();
    return model;
  }();
  return MODEL;
}

// Runs `body` in a forked child with VT_CC_DBG set to `dbg` (unset when null) and returns
// what the child wrote to file descriptor 2.
std::string stderr_of_child(const char* dbg, const std::function<void()>& body) {
  char path[] = "/tmp/vt_cc_stderr_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (dbg) {
      ::setenv("VT_CC_DBG", dbg, 1);
    } else {
      ::unsetenv("VT_CC_DBG");
    }
    ::dup2(fd, 2);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  ::unlink(path);
  return out;
}

}  // namespace

TEST(ContentCategory, NamesAndPlugins) {
  for (const Category c : Category::all()) {
    SCOPED_TRACE(c.as_str());
    if (c == Category::GenericText) {
      EXPECT_TRUE(c.candidate_plugins().empty());
      EXPECT_FALSE(c.initial_sticky_plugin().has_value());
    } else {
      EXPECT_EQ(Category::from_name(c.as_str()), c);
      ASSERT_FALSE(c.candidate_plugins().empty());
      EXPECT_EQ(c.initial_sticky_plugin(), c.candidate_plugins().front());
    }
  }
  EXPECT_EQ(Category::all().size(), 30u);
  EXPECT_EQ(Category(Category::Cargo).value(), 0);
  EXPECT_EQ(Category(Category::CloudLog).as_str(), "cloud_log");
  EXPECT_EQ(Category(Category::GenericText).value(), 29);

  const Category node = Category::Node;
  ASSERT_EQ(node.candidate_plugins().size(), 2u);
  EXPECT_EQ(node.candidate_plugins()[0], "nodejs");
  EXPECT_EQ(node.candidate_plugins()[1], "node_error");
  EXPECT_EQ(node.initial_sticky_plugin(), "nodejs");
  EXPECT_EQ(Category(Category::Golang).initial_sticky_plugin(), "rust_go");
  EXPECT_EQ(Category(Category::Gradle).initial_sticky_plugin(), "android_gradle");
}

TEST(ContentCategory, FromName) {
  const std::vector<std::pair<std::string, Category>> cases = {
      {"cargo", Category::Cargo},         {"docker_k8s", Category::DockerK8s},
      {"cloud_log", Category::CloudLog},  {"generic_text", Category::GenericText},
      {"Cargo", Category::GenericText},   {"CARGO", Category::GenericText},
      {"cargo ", Category::GenericText},  {"", Category::GenericText},
      {"rust_go", Category::GenericText},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Category::from_name(name), expected);
  }
}

TEST(CorpusTokens, Tokenize) {
  using Tokens = std::vector<std::string>;
  const std::vector<std::pair<std::string, Tokens>> cases = {
      {"", {}},
      // punctuation, single characters, numbers and stop words only
      {"!! a 1 42 007 -- the And ERROR; x.y", {}},
      {"Kubectl KUBECTL kubectl", {"kubectl", "kubectl", "kubectl"}},
      // only ASCII is folded
      {"Émile émile ÄRGER", {"Émile", "émile", "Ärger"}},
      {"alpha_beta-gamma.delta/epsilon", {"alpha", "beta", "gamma", "delta", "epsilon"}},
      {"worker_42 abc123 123 x86_64", {"worker", "abc123", "x86"}},
      // one two-byte letter is two bytes long and stays
      {"é z", {"é"}},
      // digits outside ASCII are not a pure number; a roman numeral is a letter
      {"٣٤ Ⅻ", {"٣٤", "Ⅻ"}},
      // every non-alphanumeric character separates, Unicode spaces and zero-width ones too
      {"alpha\u00A0beta\u2003gamma\u200Bdelta", {"alpha", "beta", "gamma", "delta"}},
      {"samplee testfoo directories sample2", {"sample2"}},
      {"dotnet test\nDOTNET TEST", {"dotnet", "test", "dotnet", "test", "dotnet test"}},
      {"Updating (dev)", {"updating", "updating ("}},
      {"pulumi: previewing update", {"pulumi", "previewing", "update", "previewing update", "pulumi:"}},
      {"Test run for x.dll\nStarting test execution",
       {"test", "dll", "starting", "test", "execution", "test run for", "starting test execution"}},
      // phrases come in their fixed order, not in text order
      {"starting test execution; dotnet test",
       {"starting", "test", "execution", "dotnet", "test", "dotnet test", "starting test execution"}},
      // a phrase is found wherever it stands, its opening word the end of a longer one too
      {"autoupdating (x) éupdating (", {"autoupdating", "éupdating", "updating ("}},
      {"contest run for PULUMI:up previewing updates",
       {"contest", "pulumi", "previewing", "updates", "previewing update", "pulumi:", "test run for"}},
      // ...but only with the phrase's own separator, and whole
      {"dotnet\ttest updating pulumi dotnet tes", {"dotnet", "test", "updating", "pulumi", "dotnet", "tes"}},
      // a byte that is no UTF-8 separates
      {"abc\xff" "def\xc3 ghi", {"abc", "def", "ghi"}},
      // words across the edges of sixteen-byte blocks, letters beyond ASCII among them ("example"
      // is a stop word)
      {"commit 5d74d1d0c2 Merge: a1b2c3d e4f5a6b\nAuthor: Zoë Ünal <zoe@example.org>",
       {"commit", "5d74d1d0c2", "merge", "a1b2c3d", "e4f5a6b", "author", "zoë", "Ünal", "zoe", "org"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(vantrel::corpus_tokens::tokenize(text), expected);
    // The text is read sixteen bytes at a time: blanks around it move each word across the
    // blocks' edges, which must not change a token.
    for (std::size_t pad = 1; pad <= 17; ++pad) {
      SCOPED_TRACE(pad);
      EXPECT_EQ(vantrel::corpus_tokens::tokenize(std::string(pad, ' ') + text + std::string(pad, '\n')), expected);
    }
  }
  EXPECT_EQ(vantrel::corpus_tokens::tokenize_unigram("Updating (dev) dotnet test"),
            (Tokens{"updating", "dotnet", "test"}));
}

TEST(NaiveBayesClassifier, BuiltinModelOnRealisticSamples) {
  struct Case {
    std::string text;
    Category category;
    double confidence;
  };
  const std::vector<Case> cases = {
      {"", Category::GenericText, 1.0 / 30},
      {"== ** 42 -- the", Category::GenericText, 1.0 / 30},
      // words no category knows
      {"hello world, the quick and the dead", Category::GenericText, 1.0 / 30},
      {"kubectl", Category::DockerK8s, 0.285362},
      {"   Compiling serde v1.0.130\n   Compiling myapp v0.1.0 (/home/u/myapp)\nwarning: unused variable: "
       "`x`\n    Finished dev [unoptimized + debuginfo] target(s) in 3.2s",
       Category::Cargo, 0.972206},
      {"============================= test session starts ==============================\nplatform linux -- "
       "Python 3.11.4, pytest-7.4.0\ncollected 3 items\n\ntests/test_math.py ..F\n========================= "
       "2 "
       "passed, 1 failed in 0.12s =========================",
       Category::Test, 0.999999},
      {"Terraform used the selected providers to generate the following execution plan.\n  # "
       "aws_instance.web will be created\nPlan: 1 to add, 0 to change, 0 to destroy.",
       Category::Terraform, 0.999158},
      {"Traceback (most recent call last):\n  File \"app.py\", line 3, in <module>\n    raise "
       "ValueError('bad input')\nValueError: bad input",
       Category::PythonTraceback, 0.999993},
      {"PLAY [webservers] *************\n\nTASK [Gathering Facts] *********\nok: [web1]\n\nPLAY RECAP "
       "*********************\nweb1 : ok=2 changed=1 unreachable=0 failed=0",
       Category::Ansible, 1.0},
      {"Updating (dev)\n\n     Type                 Name        Status\n +   pulumi:pulumi:Stack  proj-dev   "
       " "
       "created\n\nResources:\n    + 1 created",
       Category::Pulumi, 0.999985},
      {"Nov 12 10:01:02 host sshd[1234]: Accepted publickey for alice from 10.0.0.5 port 52144 ssh2",
       Category::Syslog, 0.966484},
      {"127.0.0.1 - - [10/Oct/2023:13:55:36 +0000] \"GET /index.html HTTP/1.1\" 200 2326 \"-\" "
       "\"Mozilla/5.0\"",
       Category::WebLog, 0.987074},
      {"SELECT id, name FROM users u INNER JOIN orders o ON o.user_id = u.id WHERE o.total > 10 GROUP BY id "
       "ORDER BY name;",
       Category::Sql, 0.999355},
      {"dotnet test\nTest run for /src/bin/Debug/net6.0/App.Tests.dll (.NETCoreApp,Version=v6.0)\nStarting "
       "test execution, please wait...",
       Category::Dotnet, 0.940777},
      {"Exception in thread \"main\" java.lang.NullPointerException\n\tat com.example.App.main(App.java:10)",
       Category::Java, 0.999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = builtin_model().classify(c.text);
    EXPECT_EQ(result.category.as_str(), c.category.as_str());
    EXPECT_NEAR(result.confidence, c.confidence, 2e-6);
  }
  EXPECT_EQ(builtin_model().classify("").confidence, static_cast<float>(1.0 / 30));
  // One known word is not enough for the analyzer's 0.4 threshold.
  EXPECT_LT(builtin_model().classify("kubectl").confidence, 0.4f);
}

TEST(NaiveBayesClassifier, FromFeaturesTotals) {
  FeatureMap features;
  features[Category::Cargo] = TokenWeights{{"crate", 4.0}, {"shared", 1.0}};
  features[Category::Gcc] = TokenWeights{{"shared", 2.0}, {"linker", 3.0}};
  features[Category::GenericText] = TokenWeights{};
  const auto model = NaiveBayesClassifier::from_features(features, -3.0);
  EXPECT_EQ(model.total_weight(), 10.0);
  EXPECT_EQ(model.vocabulary_size(), 3.0);  // "shared" counts once
  EXPECT_EQ(model.alpha(), 1.0);            // a negative alpha is replaced
  EXPECT_EQ(model.denominator(), 13.0);
  EXPECT_FALSE(model.has_likelihood_table());

  // No weights at all: D is 1.0 and every text is generic.
  FeatureMap empty;
  empty[Category::Cargo] = TokenWeights{};
  auto blank = NaiveBayesClassifier::from_features(empty, 1.0);
  blank.build_likelihood_table();
  EXPECT_EQ(blank.denominator(), 1.0);
  const auto r = blank.classify("cargo compiling crate");
  EXPECT_EQ(r.category, Category::GenericText);
  EXPECT_EQ(r.confidence, static_cast<float>(1.0 / 30));
}

TEST(NaiveBayesClassifier, AppendFeatures) {
  FeatureMap features;
  features[Category::Cargo] = TokenWeights{{"crate", 4.0}, {"zeroed", 0.0}};
  features[Category::Gcc] = TokenWeights{{"linker", 3.0}};
  auto model = NaiveBayesClassifier::from_features(features, 1.0);
  model.build_likelihood_table();
  ASSERT_EQ(model.vocabulary_size(), 3.0);

  model.append_features(Category::Cargo, {{"crate", 1.0},         // existing: summed, vocabulary unchanged
                                          {"zeroed", 2.0},        // existing with weight 0: counts as new
                                          {"linker", 0.5},        // new here though gcc holds it
                                          {"negative", -1.0},     // skipped
                                          {"nan", std::nan("")},  // skipped
                                          {"zero", 0.0}});        // skipped
  EXPECT_FALSE(model.has_likelihood_table());
  const TokenWeights& cargo = model.features().at(Category::Cargo);
  EXPECT_EQ(*cargo.find("crate"), 5.0);
  EXPECT_EQ(*cargo.find("zeroed"), 2.0);
  EXPECT_EQ(*cargo.find("linker"), 0.5);
  EXPECT_EQ(cargo.find("negative"), nullptr);
  EXPECT_EQ(cargo.find("nan"), nullptr);
  EXPECT_EQ(model.vocabulary_size(), 5.0);
  EXPECT_EQ(model.total_weight(), 7.0 + 3.5);

  // A category missing from the map is added.
  model.append_features(Category::Helm, {{"chart", 2.0}});
  EXPECT_EQ(*model.features().at(Category::Helm).find("chart"), 2.0);
  // Nothing positive: the total stays.
  model.append_features(Category::Helm, {{"chart", -2.0}});
  EXPECT_EQ(model.total_weight(), 12.5);
}

TEST(NaiveBayesClassifier, ScoringTiesAndRepetitions) {
  FeatureMap features;
  // Words of more than eight bytes, with a digit or beyond ASCII are looked up another way than
  // short ASCII ones; a feature's word with a capital is never a token.
  features[Category::Gcc] = TokenWeights{{"alpha", 3.0}, {"beta", 1.0}, {"compilation", 4.0}, {"x86", 4.0}};
  features[Category::Helm] = TokenWeights{{"alpha", 1.0}, {"beta", 2.0}, {"zoë", 4.0}, {"Gamma", 50.0}};
  // A stop word among the features is still no token.
  features[Category::Sql] = TokenWeights{{"gamma", 2.0}, {"the", 50.0}};
  features[Category::Maven] = TokenWeights{{"gamma", 2.0}};
  features[Category::GenericText] = TokenWeights{};
  auto lazy = NaiveBayesClassifier::from_features(features, 1.0);
  auto ready = NaiveBayesClassifier::from_features(features, 1.0);
  ready.build_likelihood_table();

  struct Case {
    std::string text;
    Category expected;
  };
  const std::vector<Case> cases = {
      {"alpha beta", Category::Gcc},
      // a repeated word counts as often as it occurs
      {"alpha beta beta beta", Category::Helm},
      // equal top scores: the smaller category value wins
      {"gamma", Category::Maven},
      {"the gamma the", Category::Maven},
      {"GAMMA Gamma", Category::Maven},
      {"beta compilation COMPILATION", Category::Gcc},
      {"beta X86 x86_64", Category::Gcc},
      {"alpha zoë ZOË", Category::Helm},
      {"unknown words only", Category::GenericText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto with_table = ready.classify(c.text);
    const auto without_table = lazy.classify(c.text);
    EXPECT_EQ(with_table.category, c.expected);
    EXPECT_EQ(without_table.category, c.expected);
    EXPECT_EQ(with_table.confidence, without_table.confidence);
  }

  // A tie that includes "generic_text" goes to "generic_text", with the top probability.
  auto tied = NaiveBayesClassifier::from_features(features, 1.0);
  tied.append_features(Category::GenericText, {{"gamma", 2.0}});
  tied.build_likelihood_table();
  const auto r = tied.classify("gamma");
  EXPECT_EQ(r.category, Category::GenericText);
  EXPECT_GT(r.confidence, static_cast<float>(1.0 / 30));
  // "generic_text" can win on its own tokens once it has features.
  tied.append_features(Category::GenericText, {{"delta", 1.0}});
  tied.build_likelihood_table();
  EXPECT_EQ(tied.classify("delta delta").category, Category::GenericText);
}

TEST(NaiveBayesClassifier, LongTextDoesNotUnderflow) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "terraform plan apply ";
  const auto r = builtin_model().classify(text);
  EXPECT_EQ(r.category, Category::Terraform);
  EXPECT_FALSE(std::isnan(r.confidence));
  EXPECT_GT(r.confidence, 0.99f);
}

TEST(NaiveBayesClassifier, DebugOutput) {
  const auto& model = builtin_model();
  const auto classify_kubectl = [&] { (void)model.classify("kubectl"); };

  const std::string out = stderr_of_child("", classify_kubectl);
  const auto newline = out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(out.substr(0, newline + 1), "[cc-dbg] tokens=[\"kubectl\"]\n");
  const std::string probs = out.substr(newline + 1);
  EXPECT_EQ(probs.rfind("[cc-dbg] probs=[\"docker_k8s:0.2854\", ", 0), 0u) << probs;
  EXPECT_NE(probs.find("\"generic_text:0.0"), std::string::npos) << probs;
  EXPECT_TRUE(probs.ends_with("] denom=5049.83\n")) << probs;
  // exactly two lines
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

  EXPECT_EQ(stderr_of_child(nullptr, classify_kubectl), "");
  EXPECT_NE(stderr_of_child("1", classify_kubectl), "");

  // A whole denominator prints without a fraction, the phrase tokens quoted as they are.
  FeatureMap features;
  features[Category::Dotnet] = TokenWeights{{"dotnet test", 2.0}};
  auto small = NaiveBayesClassifier::from_features(features, 1.0);
  small.build_likelihood_table();
  const std::string whole = stderr_of_child("", [&] { (void)small.classify("DOTNET TEST"); });
  EXPECT_EQ(whole.substr(0, whole.find('\n') + 1),
            "[cc-dbg] tokens=[\"dotnet\", \"test\", \"dotnet test\"]\n");
  EXPECT_TRUE(whole.ends_with("] denom=3\n")) << whole;
}

// The short pieces read eight bytes at a time are read as byte by byte: every size up to eight,
// digits, letters of both cases, marks and bytes beyond ASCII (and the digits' neighbours "/",
// ":", "@"), the bytes after the piece of any kind, and pieces near the text's end, which are
// read byte by byte.
TEST(CorpusTokens, ShortPiecesReadByWordsAreReadAsByteByByte) {
  using vantrel::corpus_tokens::detail::short_piece;
  using vantrel::corpus_tokens::detail::short_piece_bytewise;
  const std::string alphabet = std::string("0123456789/:@AZaz_-. \x7f") + "\x80\xc3\xa9\xff";
  std::uint64_t state = 0x2545f4914f6cdd1dull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::size_t digit_pieces = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string text(1 + next() % 24, ' ');
    // Mostly digits, so that pieces of digits only come often.
    for (char& c : text) c = next() % 3 == 0 ? alphabet[next() % alphabet.size()] : static_cast<char>('0' + next() % 10);
    const std::size_t at = next() % text.size();
    const std::size_t size = std::min<std::size_t>(next() % 9, text.size() - at);
    const std::string_view piece(text.data() + at, size);
    const auto fast = short_piece(piece, text.data() + text.size());
    const auto slow = short_piece_bytewise(piece);
    ASSERT_EQ(fast.key, slow.key) << text << " " << at << " " << size;
    ASSERT_EQ(fast.ascii, slow.ascii) << text << " " << at << " " << size;
    ASSERT_EQ(fast.digits_only, slow.digits_only) << text << " " << at << " " << size;
    digit_pieces += slow.digits_only && size >= 2 ? 1 : 0;
  }
  EXPECT_GT(digit_pieces, 1000u);
}
