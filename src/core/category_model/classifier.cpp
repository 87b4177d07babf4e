// Assembly of the process-wide classifier: built-in weights, then the feature file.

#include <fmt/format.h>

#include "core/category_model/feature_reader.hpp"
#include "core/category_model/features.hpp"
#include "core/tracing/observability.hpp"

namespace vantrel::features {

NaiveBayesClassifier seed_model() {
  // Built-in seed and corpus weights, with a smoothing alpha of 1.0.
  NaiveBayesClassifier model = NaiveBayesClassifier::from_features(seed_features(), 1.0);
  auto loaded = feature_reader::load(feature_reader::default_feature_lib_path());
  if (loaded) {
    feature_reader::merge_into_model(model, std::move(loaded.value()));
  } else {
    // On a load or parse failure, the error is logged at debug level and the built-in weights
    // stand alone.
    obs::log_lazy(obs::Level::Debug, "content_classifier", [&] {
      return fmt::format("增量特征库合并跳过（{}），使用种子+语料特征", loaded.error().to_string());
    });
  }
  // Runs after the merge, since append_features drops any earlier table.
  model.build_likelihood_table();
  return model;
}

const NaiveBayesClassifier& classifier() {
  // Initialised once per process on the first call (a thread-safe static), so the feature file is
  // read only then.
  static const NaiveBayesClassifier MODEL = seed_model();
  return MODEL;
}

}  // namespace vantrel::features
