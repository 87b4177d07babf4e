#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "core/category_model/content_classifier.hpp"
#include "core/category_model/corpus_tokens.hpp"
#include "core/tracing/observability.hpp"
#include "core/strict_json/reader.hpp"
#include "utils/unicode.hpp"

namespace vantrel {
namespace {

// Shortest decimal that reads back as the same double, never in exponent form.
std::string shortest_plain_decimal(double value) {
  std::array<char, 512> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (res.ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf.data(), res.ptr);
}

struct Scored {
  Category category;
  double e;
};

void write_debug(const std::vector<std::string>& tokens, const std::array<Scored, Category::kCount>& sorted,
                 double z, double denominator) {
  std::string line = "[cc-dbg] tokens=[";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) line += ", ";
    json::append_debug_quoted(line, tokens[i]);
  }
  line += "]\n";
  obs::write_stderr(line);

  line = "[cc-dbg] probs=[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) line += ", ";
    json::append_debug_quoted(line, fmt::format("{}:{:.4f}", sorted[i].category.as_str(), sorted[i].e / z));
  }
  line += "] denom=";
  line += shortest_plain_decimal(denominator);
  line += "\n";
  obs::write_stderr(line);
}

}  // namespace

// Debugging is switched per classification, so it can be turned on in a running process.
bool classifier_debug_enabled() {
  const char* value = std::getenv("VT_CC_DBG");
  return value != nullptr && unicode::is_valid_utf8(value);
}

NaiveBayesClassifier NaiveBayesClassifier::from_features(FeatureMap features, double alpha) {
  NaiveBayesClassifier model;
  double total = -0.0;
  absl::flat_hash_set<absl::string_view> distinct;
  for (const auto& [category, weights] : features) {
    double category_sum = -0.0;
    for (const auto& [token, weight] : weights) {
      category_sum += weight;
      distinct.insert(absl::string_view(token.data(), token.size()));
    }
    total += category_sum;
  }
  model.total_weight_ = total > 0.0 ? total : 1.0;
  model.vocabulary_size_ = static_cast<double>(distinct.size());
  model.alpha_ = alpha < 0.0 ? 1.0 : alpha;
  model.features_ = std::move(features);
  return model;
}

void NaiveBayesClassifier::append_features(Category category,
                                           std::vector<std::pair<std::string, double>> pairs) {
  log_likelihoods_.reset();
  TokenWeights& weights = features_[category];
  double sum = 0.0;
  for (auto& [token, w] : pairs) {
    if (!(w > 0.0)) continue;  // also skips NaN
    if (double* existing = weights.find(token)) {
      if (*existing == 0.0) vocabulary_size_ += 1.0;
      *existing = w + *existing;
    } else {
      weights.set(token, w);
      vocabulary_size_ += 1.0;
    }
    sum += w;
  }
  if (sum > 0.0) total_weight_ += sum;
}

void NaiveBayesClassifier::build_likelihood_table() {
  const double d = denominator();
  unseen_log_likelihood_ = std::log(alpha_ / d);
  std::map<Category, absl::flat_hash_map<std::string, double>> table;
  for (const auto& [category, weights] : features_) {
    auto& out = table[category];
    out.reserve(weights.size());
    for (const auto& [token, w] : weights) out[token] = std::log((alpha_ + w) / d);
  }
  token_rows_index_.clear();
  token_rows_.clear();
  // The stop words first: one that the features name as well is still no token.
  for (const std::string_view word : corpus_tokens::stop_words()) token_rows_index_.try_emplace(std::string(word), kStopWordRow);
  for (const auto& [category, lls] : table) {
    for (const auto& [token, ll] : lls) {
      auto [it, inserted] = token_rows_index_.try_emplace(token, static_cast<std::uint32_t>(token_rows_.size()));
      if (it->second == kStopWordRow) continue;
      if (inserted) {
        token_rows_.emplace_back();
        token_rows_.back().fill(unseen_log_likelihood_);
      }
      token_rows_[it->second][category.value()] = ll;
    }
  }
  log_likelihoods_ = std::move(table);
}

Classification NaiveBayesClassifier::classify(std::string_view text) const {
  const double d = denominator();

  // Every category's score is the sum of its token likelihoods in token order (-0.0 plus the
  // first), or 0.0 for a text without tokens.
  std::array<double, Category::kCount> scores;
  scores.fill(-0.0);
  bool any_token = false;
  if (log_likelihoods_) {
    corpus_tokens::for_each_word(text, [&](std::string_view word) {
      const auto it = token_rows_index_.find(absl::string_view(word.data(), word.size()));
      if (it == token_rows_index_.end()) {
        any_token = true;
        for (double& s : scores) s += unseen_log_likelihood_;
      } else if (it->second != kStopWordRow) {
        any_token = true;
        const auto& row = token_rows_[it->second];
        for (std::size_t c = 0; c < scores.size(); ++c) scores[c] += row[c];
      }
    });
  } else {
    corpus_tokens::for_each_token(text, [&](std::string_view token) {
      any_token = true;
      for (const Category category : Category::all()) {
        const auto weights = features_.find(category);
        const double* w = weights == features_.end() ? nullptr : weights->second.find(token);
        scores[category.value()] += std::log((alpha_ + (w ? *w : 0.0)) / d);
      }
    });
  }
  if (!any_token) scores.fill(0.0);

  double top = -std::numeric_limits<double>::infinity();
  for (const double s : scores) top = std::max(top, s);
  std::array<Scored, Category::kCount> ranked{};
  double z = -0.0;
  for (const Category category : Category::all()) {
    const double e = std::exp(scores[category.value()] - top);
    ranked[category.value()] = {category, e};
    z += e;
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Scored& a, const Scored& b) { return a.e > b.e; });

  if (classifier_debug_enabled()) write_debug(corpus_tokens::tokenize(text), ranked, z, d);

  // Text that no category knows better than "generic_text" stays generic, even when some
  // category ties with it.
  Category chosen = ranked.front().category;
  for (const Scored& s : ranked) {
    if (s.category == Category::GenericText && std::fabs(s.e - ranked.front().e) <= 1e-6) {
      chosen = Category::GenericText;
      break;
    }
  }
  return Classification{chosen, static_cast<float>(ranked.front().e / z)};
}

}  // namespace vantrel
