#include "core/content_classifier/features.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/content_classifier/feature_tables.hpp"
#include "core/content_classifier/types.hpp"

using vantrel::Category;
using vantrel::NaiveBayesClassifier;
namespace tables = vantrel::features::tables;

TEST(ClassifierFeatures, BuiltinTableTotals) {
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
  EXPECT_EQ(entries, 502u - 1u + 682u - 146u);  // cargo's repeated token, corpus hits
  EXPECT_EQ(distinct.size(), 941u);

  const auto model = NaiveBayesClassifier::from_features(features, 1.0);
  EXPECT_EQ(model.vocabulary_size(), 941.0);
  EXPECT_EQ(model.total_weight(), 4108.83);
  EXPECT_EQ(model.denominator(), 5049.83);
}
