#pragma once

// The process-wide content classifier: built-in seed and corpus weights, plus the optional
// feature file, put together once on first use.

#include <span>

#include "core/category_model/content_classifier.hpp"
#include "core/category_model/feature_tables.hpp"

namespace vantrel::features {

// The shared, ready classifier. Built on the first call (concurrent first callers wait);
// never changes afterwards.
const NaiveBayesClassifier& classifier();

// Seed and corpus features, the feature file merged in, likelihood table built.
NaiveBayesClassifier seed_model();

// Seed weights of every content kind with the corpus weights added, and an empty
// "generic_text" map.
FeatureMap seed_features();

// One seed table as a token map; a token listed twice keeps its later weight.
TokenWeights make(std::span<const tables::SeedEntry> table);

}  // namespace vantrel::features
