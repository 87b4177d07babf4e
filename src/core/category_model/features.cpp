/*
 * Assembles the built-in FeatureMap. Each seed table goes under the category of its index, and
 * GenericText gets an empty entry. Corpus entries then either add onto an existing token's weight
 * or append the token.
 */
#include "core/category_model/features.hpp"

namespace vantrel::features {

TokenWeights make(std::span<const tables::SeedEntry> table) {
  TokenWeights out;
  for (const auto& entry : table) out.set(entry.token, entry.weight);
  return out;
}

FeatureMap seed_features() {
  FeatureMap features;
  const auto& seeds = tables::seed_tables();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    features.emplace(Category(static_cast<Category::Value>(i)), make(seeds[i]));
  }
  features.emplace(Category::GenericText, TokenWeights{});
  for (const auto& entry : tables::corpus_entries()) {
    TokenWeights& weights = features[entry.category];
    // Summing in place keeps the token's first position in the insertion order. For example, a
    // seed weight of 2.0 plus a corpus weight of 0.5 gives 2.5.
    if (double* existing = weights.find(entry.token)) {
      *existing += entry.weight;
    } else {
      weights.set(entry.token, entry.weight);
    }
  }
  return features;
}

}  // namespace vantrel::features
