#include "cli/app/registry.hpp"

#include <gtest/gtest.h>

#include "core/content_analyzer/types.hpp"
#include "core/content_classifier/types.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace vantrel;

TEST(Registry, OrderTableHoldsTheFortySevenPlugins) {
  std::set<std::string_view> names;
  for (const auto& row : kRegistryOrder) names.insert(row.name);
  EXPECT_EQ(names.size(), 47u);
  EXPECT_EQ(kRegistryOrder[32].name, "smart_path");
  EXPECT_EQ(kRegistryOrder[44].name, "vcs");
  EXPECT_EQ(kRegistryOrder[46].name, "yaml");

  std::vector<RegistryRow> by_priority(kRegistryOrder.begin(), kRegistryOrder.end());
  std::stable_sort(by_priority.begin(), by_priority.end(),
                   [](const RegistryRow& a, const RegistryRow& b) { return a.priority < b.priority; });
  auto names_of = [](auto first, auto last) {
    std::vector<std::string_view> out;
    for (auto it = first; it != last; ++it) out.push_back(it->name);
    return out;
  };
  EXPECT_EQ(names_of(by_priority.begin(), by_priority.begin() + 3),
            (std::vector<std::string_view>{"privacy", "ci_log", "cloud_log"}));
  EXPECT_EQ(names_of(by_priority.end() - 2, by_priority.end()),
            (std::vector<std::string_view>{"smart_path", "ansi_cleaner"}));
  std::vector<std::string_view> at_200;
  for (const auto& r : by_priority) {
    if (r.priority == 200) at_200.push_back(r.name);
  }
  EXPECT_EQ(at_200, (std::vector<std::string_view>{"noise_filter", "shell_session", "smart_code"}));
  auto pos = [&](std::string_view n) {
    return std::find_if(by_priority.begin(), by_priority.end(),
                        [&](const RegistryRow& r) { return r.name == n; });
  };
  EXPECT_LT(pos("android_gradle"), pos("python_traceback"));
}

// The built plugins appear in table order with the name and priority of their row; plugins not
// built yet are simply absent.
TEST(Registry, BuiltPluginsFollowTheTable) {
  const PluginList plugins = get_plugins();
  ASSERT_FALSE(plugins.empty());
  std::size_t row = 0;
  for (const auto& p : plugins) {
    SCOPED_TRACE(std::string(p->name()));
    while (row < kRegistryOrder.size() && kRegistryOrder[row].name != p->name()) ++row;
    ASSERT_LT(row, kRegistryOrder.size()) << "out of order or not in the table";
    EXPECT_EQ(p->priority(), kRegistryOrder[row].priority);
    ++row;
  }
}

TEST(Registry, EveryCallBuildsNewObjects) {
  const PluginList first = get_plugins();
  const PluginList second = get_plugins();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i]->name(), second[i]->name());
    EXPECT_EQ(first[i]->priority(), second[i]->priority());
    EXPECT_NE(first[i].get(), second[i].get());
  }
}

// The classifier's categories and the content analyzer name plugins by their registry names; a
// name missing from the order table would be a preference nothing can ever meet.
TEST(Registry, EveryPluginNameTheAnalysisMentionsIsInTheTable) {
  auto in_table = [](std::string_view name) {
    return std::any_of(kRegistryOrder.begin(), kRegistryOrder.end(),
                       [&](const RegistryRow& r) { return r.name == name; });
  };
  std::size_t checked = 0;
  for (const Category c : Category::all()) {
    SCOPED_TRACE(std::string(c.as_str()));
    for (std::string_view name : c.candidate_plugins()) {
      EXPECT_TRUE(in_table(name)) << name;
      ++checked;
    }
    if (const auto sticky = c.initial_sticky_plugin()) {
      EXPECT_TRUE(in_table(*sticky)) << *sticky;
    }
  }
  for (std::string_view name : ContentAnalyzer::all_candidate_plugins()) EXPECT_TRUE(in_table(name)) << name;
  EXPECT_GT(checked, 0u);
}
