#pragma once

// The optional feature file: extra classifier weights a deployment can add without a
// rebuild. JSON object: category name -> { token -> weight }.

#include <filesystem>
#include <string_view>

#include "core/category_model/content_classifier.hpp"
#include "core/utils/result.hpp"

namespace vantrel::feature_reader {

// The general configuration directory, the parent of the plugin configuration directory,
// where the feature file lives unless VT_CC_FEATURE_LIB names another.
std::filesystem::path general_config_dir();

// VT_CC_FEATURE_LIB when it is set to valid UTF-8 that is not blank (used untrimmed),
// else "classifier_features.json" in general_config_dir().
std::filesystem::path default_feature_lib_path();
// The same, with the configuration directory given.
std::filesystem::path default_feature_lib_path(const std::filesystem::path& config_dir);

// A missing file gives an empty map. Only positive weights are kept; a category value that
// is not an object rejects the whole file.
Result<FileFeatures, FeatureError> load(const std::filesystem::path& path);

// Parses the text of a feature file (what `load` does after reading it).
Result<FileFeatures, FeatureError> parse(std::string_view text);

// Adds the weights of every entry named exactly like a category; other names are skipped.
void merge_into_model(NaiveBayesClassifier& model, FileFeatures features);

}  // namespace vantrel::feature_reader
