#pragma once

// Content categories and the naive Bayes model that scores a text against them.

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

// The kind of machine output a text holds. The numeric values are fixed: the classifier
// scores categories in ascending value order, and that order breaks its ties.
class Category {
 public:
  enum Value : std::uint8_t {
    Cargo = 0,
    Gcc = 1,
    Test = 2,
    GitDiff = 3,
    DockerK8s = 4,
    Node = 5,
    Web = 6,
    Java = 7,
    SpringBoot = 8,
    Maven = 9,
    PhpRuby = 10,
    Dotnet = 11,
    Helm = 12,
    Terraform = 13,
    Golang = 14,
    WebLog = 15,
    PythonTraceback = 16,
    Bazel = 17,
    Gradle = 18,
    Xcode = 19,
    Ansible = 20,
    Pulumi = 21,
    Cloudformation = 22,
    Sql = 23,
    DbLog = 24,
    UnityUnreal = 25,
    Syslog = 26,
    CiLog = 27,
    CloudLog = 28,
    // Text without recognised content; never accepted as a document category.
    GenericText = 29,
  };
  static constexpr std::size_t kCount = 30;

  constexpr Category() noexcept : v_(GenericText) {}
  constexpr Category(Value v) noexcept : v_(v) {}
  constexpr operator Value() const noexcept { return v_; }
  constexpr std::uint8_t value() const noexcept { return v_; }

  // Exact, case-sensitive match against the names of the 29 content kinds; anything else
  // (including "generic_text") is GenericText.
  static Category from_name(std::string_view name) noexcept;
  // All categories in ascending value order.
  static const std::array<Category, kCount>& all() noexcept;

  std::string_view as_str() const noexcept;
  // Registry names of the plugins that handle this kind of text, most preferred first.
  std::span<const std::string_view> candidate_plugins() const noexcept;
  // The plugin a run starts with as its sticky plugin; none for GenericText.
  std::optional<std::string_view> initial_sticky_plugin() const noexcept;

  template <typename H>
  friend H AbslHashValue(H h, Category c) {
    return H::combine(std::move(h), c.value());
  }

 private:
  Value v_;
};

// Outcome of one classification: the chosen category and the top softmax probability.
struct Classification {
  Category category;
  float confidence = 0.0f;
};

// Token weights of one category. Entries keep their insertion order, so that sums over them
// are taken in the same order on every run and come out bit-identical.
class TokenWeights {
 public:
  using Entry = std::pair<std::string, double>;

  TokenWeights() = default;
  TokenWeights(std::initializer_list<Entry> entries);

  const double* find(std::string_view token) const;
  double* find(std::string_view token);
  // Inserts the token at the end, or overwrites its weight in place.
  void set(std::string_view token, double weight);

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  absl::flat_hash_map<std::string, std::size_t> index_;
};

// Whether a classification writes its "[cc-dbg]" lines to fd 2 (VT_CC_DBG set to a valid
// UTF-8 value). Read anew at every call.
bool classifier_debug_enabled();

// The classifier's input: weights per category (a category may be present with no tokens).
using FeatureMap = std::map<Category, TokenWeights>;

// Multinomial naive Bayes over word tokens with weighted features, one shared normaliser
// and no priors. Build with from_features, extend with append_features, then
// build_likelihood_table; classify is read-only and safe to call from many threads.
class NaiveBayesClassifier {
 public:
  static NaiveBayesClassifier from_features(FeatureMap features, double alpha);

  // Adds positive weights to a category; drops the likelihood table.
  void append_features(Category category, std::vector<std::pair<std::string, double>> pairs);
  void build_likelihood_table();
  Classification classify(std::string_view text) const;

  const FeatureMap& features() const noexcept { return features_; }
  double total_weight() const noexcept { return total_weight_; }
  double vocabulary_size() const noexcept { return vocabulary_size_; }
  double alpha() const noexcept { return alpha_; }
  bool has_likelihood_table() const noexcept { return log_likelihoods_.has_value(); }
  // D = total_weight + alpha * vocabulary_size, shared by every category.
  double denominator() const noexcept { return total_weight_ + alpha_ * vocabulary_size_; }

 private:
  FeatureMap features_;
  double total_weight_ = 1.0;
  double vocabulary_size_ = 0.0;
  double alpha_ = 1.0;
  std::optional<std::map<Category, absl::flat_hash_map<std::string, double>>> log_likelihoods_;
  double unseen_log_likelihood_ = 0.0;
  // The same likelihoods by token: one look-up gives a token's value for every category
  // (the unseen value where a category lacks it), since classify runs on every slice. The stop
  // words are in it too, as kStopWordRow, so a word takes one look-up whatever it is.
  static constexpr std::uint32_t kStopWordRow = 0xffffffffu;
  absl::flat_hash_map<std::string, std::uint32_t> token_rows_index_;
  // The words of token_rows_index_ of two to eight lower-case ASCII letters and digits, packed
  // (see packed_short_word in the model), in a table of open addressing; an empty slot holds 0.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> short_words_;
  unsigned short_word_shift_ = 60;
  void build_short_words();
  std::vector<std::array<double, Category::kCount>> token_rows_;
};

// Why the feature file could not be used. `detail` is the system's or the JSON reader's
// own error text.
struct FeatureError {
  enum class Kind { Io, Json };
  Kind kind = Kind::Io;
  std::string detail;

  // "特征库 IO 错误: {}" / "特征库 JSON 解析失败: {}"
  std::string to_string() const;
};

// Content of the feature file: category name -> token -> weight, names not yet checked.
using FileFeatures = std::map<std::string, std::map<std::string, double>>;

}  // namespace vantrel

template <>
struct std::hash<vantrel::Category> {
  std::size_t operator()(vantrel::Category c) const noexcept { return c.value(); }
};
