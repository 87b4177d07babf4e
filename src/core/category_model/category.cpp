/*
 * Maps category labels to Category values and back, and gives each category the plugins that claim
 * it, in the order they are to be picked. The candidate lists are built once per process from the
 * registered plugins' category claims. candidate_plugins hands them out as spans, and the first
 * entry of each is the initial sticky plugin. TokenWeights keeps weights in insertion order with a
 * hash index into them, and FeatureError turns a kind and a detail into a message.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/category_model/content_classifier.hpp"

namespace vantrel {
namespace {

// The classifier's labels, indexed by Category value.
constexpr std::string_view kCategoryNames[Category::kCount] = {
    "cargo", "gcc", "test", "git_diff", "docker_k8s", "node", "web", "java", "spring_boot", "maven",
    "php_ruby", "dotnet", "helm", "terraform", "golang", "web_log", "python_traceback", "bazel",
    "gradle", "xcode", "ansible", "pulumi", "cloudformation", "sql", "db_log", "unity_unreal",
    "syslog", "ci_log", "cloud_log", "generic_text",
};

// Each category's candidates, from the categories the registered plugins claim: ascending rank,
// equal ranks in registry order. Built once per process.
const std::array<std::vector<std::string_view>, Category::kCount>& candidates_by_category() {
  // A function-local static, so the build runs once, on the first call, even when several threads
  // call it.
  static const std::array<std::vector<std::string_view>, Category::kCount> kCandidates = [] {
    std::array<std::vector<std::pair<std::uint8_t, std::string_view>>, Category::kCount> ranked;
    for (const RegisteredFacts& plugin : registered_plugin_facts()) {
      for (const CategoryClaim& claim : plugin.facts.categories) {
        const Category category = Category::from_name(claim.category);
        if (category == Category::GenericText) continue;  // no candidates; an unknown label
        ranked[category.value()].emplace_back(claim.rank, plugin.name);
      }
    }
    std::array<std::vector<std::string_view>, Category::kCount> out;
    for (std::size_t i = 0; i < Category::kCount; ++i) {
      // A stable sort by rank alone. Claims (2,x), (1,y), (2,z) give y, x, z, with equal ranks
      // keeping the order registered_plugin_facts gave them.
      std::stable_sort(ranked[i].begin(), ranked[i].end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [rank, name] : ranked[i]) out[i].push_back(name);
    }
    return out;
  }();
  return kCandidates;
}

}  // namespace

Category Category::from_name(std::string_view name) noexcept {
  // Stops before GenericText, so an unknown label and "generic_text" itself both end at the
  // fallback return.
  for (std::size_t i = 0; i < Category::GenericText; ++i) {
    if (kCategoryNames[i] == name) return Category(static_cast<Value>(i));
  }
  return GenericText;
}

const std::array<Category, Category::kCount>& Category::all() noexcept {
  static const std::array<Category, kCount> ALL = [] {
    std::array<Category, kCount> out{};
    for (std::size_t i = 0; i < kCount; ++i) out[i] = Category(static_cast<Value>(i));
    return out;
  }();
  return ALL;
}

std::string_view Category::as_str() const noexcept { return kCategoryNames[v_]; }

std::span<const std::string_view> Category::candidate_plugins() const noexcept {
  return candidates_by_category()[v_];
}

std::optional<std::string_view> Category::initial_sticky_plugin() const noexcept {
  const auto plugins = candidate_plugins();
  // A category that no plugin claims, GenericText among them, has no sticky plugin. Otherwise the
  // sticky plugin is the lowest-ranked candidate.
  if (plugins.empty()) return std::nullopt;
  return plugins.front();
}

TokenWeights::TokenWeights(std::initializer_list<Entry> entries) {
  // A later duplicate overwrites the earlier weight but keeps the earlier position.
  for (const auto& [token, weight] : entries) set(token, weight);
}

const double* TokenWeights::find(std::string_view token) const {
  const auto it = index_.find(absl::string_view(token.data(), token.size()));
  // index_ maps a token to its position in entries_. Handing back a pointer lets set change a
  // weight in place.
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

double* TokenWeights::find(std::string_view token) {
  const auto it = index_.find(absl::string_view(token.data(), token.size()));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void TokenWeights::set(std::string_view token, double weight) {
  if (double* existing = find(token)) {
    *existing = weight;
    return;
  }
  // The index gets entries_.size() before the append, which is exactly the position the new entry
  // takes.
  index_.emplace(std::string(token), entries_.size());
  entries_.emplace_back(std::string(token), weight);
}

std::string FeatureError::to_string() const {
  switch (kind) {
    case Kind::Io:
      return fmt::format("特征库 IO 错误: {}", detail);
    case Kind::Json:
      return fmt::format("特征库 JSON 解析失败: {}", detail);
  }
  // Reached only for a kind outside both cases, which shows the detail alone.
  return detail;
}

}  // namespace vantrel
