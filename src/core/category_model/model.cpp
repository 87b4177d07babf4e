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
  for (const std::string_view word : corpus_tokens::stop_words()) {
    token_rows_index_.try_emplace(std::string(word), kStopWordRow);
  }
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
  build_short_words();
  log_likelihoods_ = std::move(table);
}

namespace {

// A word of two to eight ASCII letters and digits, lower-cased, packed into an integer (its
// first byte lowest); 0 for any other word. Setting bit 5 lowers a capital and leaves a digit
// and a lower-case letter as they are, so two such words pack alike only when they are the
// same word in lower case.
std::uint64_t packed_short_word(std::string_view word) noexcept {
  if (word.size() < 2 || word.size() > 8) return 0;
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (!corpus_tokens::detail::is_ascii_alnum(c)) return 0;
    key |= std::uint64_t{static_cast<unsigned char>(c | 0x20u)} << (8 * i);
  }
  return key;
}

std::size_t short_word_slot(std::uint64_t key, unsigned shift) noexcept {
  return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> shift);
}

}  // namespace

void NaiveBayesClassifier::build_short_words() {
  // Only words already in lower case: a feature's word with a capital is never a token, and
  // packed it would stand for the lower-case one.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> words;
  for (const auto& [token, row] : token_rows_index_) {
    const std::uint64_t key = packed_short_word(token);
    if (key != 0 && unicode::ascii_lowercase(token) == token) words.emplace_back(key, row);
  }
  // At most half full, so that a look-up for a word no category knows ends soon.
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * words.size()) ++bits;
  short_word_shift_ = 64 - bits;
  short_words_.assign(std::size_t{1} << bits, {0, 0});
  const std::size_t mask = short_words_.size() - 1;
  for (const auto& [key, row] : words) {
    std::size_t slot = short_word_slot(key, short_word_shift_);
    while (short_words_[slot].first != 0) slot = (slot + 1) & mask;
    short_words_[slot] = {key, row};
  }
}

Classification NaiveBayesClassifier::classify(std::string_view text) const {
  const double d = denominator();

  // Every category's score is the sum of its token likelihoods in token order (-0.0 plus the
  // first), or 0.0 for a text without tokens.
  std::array<double, Category::kCount> scores;
  scores.fill(-0.0);
  bool any_token = false;
  if (log_likelihoods_) {
    const auto add = [&](const std::uint32_t* row) {
      if (row == nullptr) {
        any_token = true;
        for (double& s : scores) s += unseen_log_likelihood_;
      } else if (*row != kStopWordRow) {
        any_token = true;
        const auto& values = token_rows_[*row];
        for (std::size_t c = 0; c < scores.size(); ++c) scores[c] += values[c];
      }
    };
    const auto add_word = [&](std::string_view word) {
      const auto it = token_rows_index_.find(absl::string_view(word.data(), word.size()));
      add(it == token_rows_index_.end() ? nullptr : &it->second);
    };
    // Most words are short and ASCII: those are packed where they stand and found in the table of
    // short words, with no copy lower-cased and no string hashed.
    std::string buf;
    const std::size_t mask = short_words_.size() - 1;
    const char* const text_end = text.data() + text.size();
    const auto add_piece = [&](std::string_view piece) {
      std::uint64_t key = 0;
      if (piece.size() <= 8) {
        const corpus_tokens::detail::ShortPiece read = corpus_tokens::detail::short_piece(piece, text_end);
        if (read.digits_only) return;
        // A word with a byte beyond ASCII goes the long way.
        key = read.ascii ? read.key : 0;
      }
      if (key == 0) {
        if (corpus_tokens::detail::lower_word(piece, buf)) add_word(buf);
        return;
      }
      for (std::size_t slot = short_word_slot(key, short_word_shift_);; slot = (slot + 1) & mask) {
        const auto& [k, row] = short_words_[slot];
        if (k == key) return add(&row);
        if (k == 0) return add(nullptr);
      }
    };
    // The stop words are in the table too, as kStopWordRow: a word takes one look-up whatever it
    // is. No phrase is a stop word (each holds a blank or a colon).
    corpus_tokens::for_each_piece_and_phrase(text, add_piece, add_word);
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
