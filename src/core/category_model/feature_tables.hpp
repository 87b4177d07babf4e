#pragma once

// The built-in feature tables of the content classifier (data only; see features.hpp).

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/category_model/content_classifier.hpp"

namespace vantrel::features::tables {

struct SeedEntry {
  std::string_view token;
  double weight;
};

struct CorpusEntry {
  std::string_view token;
  Category category;
  double weight;
};

// One seed table per content kind, indexed by Category value (GenericText has none).
inline constexpr std::size_t kSeedCategoryCount = Category::GenericText;

const std::array<std::span<const SeedEntry>, kSeedCategoryCount>& seed_tables();
// Weights learned from sample logs, added on top of the seed weights in this order.
std::span<const CorpusEntry> corpus_entries();

}  // namespace vantrel::features::tables
