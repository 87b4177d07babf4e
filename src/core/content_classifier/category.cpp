/*
 * Maps each Category value to a name and a list of candidate plugins through one table indexed by
 * the value, and answers lookups both ways: from_name searches the names, while as_str,
 * candidate_plugins and initial_sticky_plugin read the entry of the category itself. TokenWeights
 * keeps its entries in insertion order in one container, with a hash index from token to position
 * for lookups and updates. FeatureError turns its kind and detail into a message.
 */
#include <fmt/format.h>

#include "core/content_classifier/content_classifier.hpp"

namespace vantrel {
namespace {

// The plugins span views one of the static arrays below, so it stays valid for the whole run; an
// empty span, as for generic_text, means the category has no candidate plugin.
struct CategoryInfo {
  std::string_view name;
  std::span<const std::string_view> plugins;
};

// Shared by the cargo and golang entries, so both categories offer the same plugin.
constexpr std::string_view P_RUST_GO[] = {"rust_go"};
constexpr std::string_view P_GCC[] = {"gcc_log"};
constexpr std::string_view P_TEST[] = {"pytest"};
constexpr std::string_view P_GIT_DIFF[] = {"git_diff"};
constexpr std::string_view P_DOCKER_K8S[] = {"kubernetes_docker"};
constexpr std::string_view P_NODE[] = {"nodejs", "node_error"};
constexpr std::string_view P_WEB[] = {"webpack_vite"};
constexpr std::string_view P_JAVA[] = {"java_stack"};
constexpr std::string_view P_SPRING_BOOT[] = {"spring_boot"};
constexpr std::string_view P_MAVEN[] = {"maven"};
constexpr std::string_view P_PHP_RUBY[] = {"php_ruby"};
constexpr std::string_view P_DOTNET[] = {"dotnet"};
constexpr std::string_view P_HELM[] = {"helm"};
constexpr std::string_view P_TERRAFORM[] = {"terraform"};
constexpr std::string_view P_WEB_LOG[] = {"web_log"};
constexpr std::string_view P_PYTHON_TRACEBACK[] = {"python_traceback"};
constexpr std::string_view P_BAZEL[] = {"bazel"};
constexpr std::string_view P_GRADLE[] = {"android_gradle"};
constexpr std::string_view P_XCODE[] = {"xcode_log"};
constexpr std::string_view P_ANSIBLE[] = {"ansible"};
constexpr std::string_view P_PULUMI[] = {"pulumi"};
constexpr std::string_view P_CLOUDFORMATION[] = {"cloudformation"};
constexpr std::string_view P_SQL[] = {"sql"};
constexpr std::string_view P_DB_LOG[] = {"db_log"};
constexpr std::string_view P_UNITY_UNREAL[] = {"unity_unreal"};
constexpr std::string_view P_SYSLOG[] = {"syslog"};
constexpr std::string_view P_CI_LOG[] = {"ci_log"};
constexpr std::string_view P_CLOUD_LOG[] = {"cloud_log"};

// Indexed by Category value.
constexpr CategoryInfo CATEGORY_INFO[Category::kCount] = {
    {"cargo", P_RUST_GO},
    {"gcc", P_GCC},
    {"test", P_TEST},
    {"git_diff", P_GIT_DIFF},
    {"docker_k8s", P_DOCKER_K8S},
    {"node", P_NODE},
    {"web", P_WEB},
    {"java", P_JAVA},
    {"spring_boot", P_SPRING_BOOT},
    {"maven", P_MAVEN},
    {"php_ruby", P_PHP_RUBY},
    {"dotnet", P_DOTNET},
    {"helm", P_HELM},
    {"terraform", P_TERRAFORM},
    {"golang", P_RUST_GO},
    {"web_log", P_WEB_LOG},
    {"python_traceback", P_PYTHON_TRACEBACK},
    {"bazel", P_BAZEL},
    {"gradle", P_GRADLE},
    {"xcode", P_XCODE},
    {"ansible", P_ANSIBLE},
    {"pulumi", P_PULUMI},
    {"cloudformation", P_CLOUDFORMATION},
    {"sql", P_SQL},
    {"db_log", P_DB_LOG},
    {"unity_unreal", P_UNITY_UNREAL},
    {"syslog", P_SYSLOG},
    {"ci_log", P_CI_LOG},
    {"cloud_log", P_CLOUD_LOG},
    {"generic_text", {}},
};

}  // namespace

Category Category::from_name(std::string_view name) noexcept {
  // Only entries before GenericText are compared, so any name not matched there, "generic_text"
  // included, ends at the GenericText fallback.
  for (std::size_t i = 0; i < Category::GenericText; ++i) {
    if (CATEGORY_INFO[i].name == name) return Category(static_cast<Value>(i));
  }
  return GenericText;
}

const std::array<Category, Category::kCount>& Category::all() noexcept {
  // Built once, on first call, by a function-local static whose initialization C++ makes
  // thread-safe; later calls return the same array.
  static const std::array<Category, kCount> ALL = [] {
    std::array<Category, kCount> out{};
    for (std::size_t i = 0; i < kCount; ++i) out[i] = Category(static_cast<Value>(i));
    return out;
  }();
  return ALL;
}

// The view points into the static table, so it outlives the Category it came from.
std::string_view Category::as_str() const noexcept { return CATEGORY_INFO[v_].name; }

std::span<const std::string_view> Category::candidate_plugins() const noexcept {
  return CATEGORY_INFO[v_].plugins;
}

std::optional<std::string_view> Category::initial_sticky_plugin() const noexcept {
  const auto plugins = candidate_plugins();
  // Categories with no plugins, generic_text among them, have no initial plugin.
  if (plugins.empty()) return std::nullopt;
  return plugins.front();
}

TokenWeights::TokenWeights(std::initializer_list<Entry> entries) {
  // Each entry goes through set, so a token listed twice keeps its first position and its last
  // weight.
  for (const auto& [token, weight] : entries) set(token, weight);
}

const double* TokenWeights::find(std::string_view token) const {
  // index_ maps a token to its position in entries_; the view is rewrapped as an absl::string_view
  // for the lookup.
  const auto it = index_.find(absl::string_view(token.data(), token.size()));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

double* TokenWeights::find(std::string_view token) {
  const auto it = index_.find(absl::string_view(token.data(), token.size()));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void TokenWeights::set(std::string_view token, double weight) {
  // A known token is updated in place, keeping its position: set("a",1), set("b",2), set("a",3)
  // leaves [("a",3),("b",2)].
  if (double* existing = find(token)) {
    *existing = weight;
    return;
  }
  // The position recorded is the size before the append, which is exactly where emplace_back puts
  // the new entry.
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
  // Reached only for a kind value matched by no case above; the detail is returned without a
  // prefix.
  return detail;
}

}  // namespace vantrel
