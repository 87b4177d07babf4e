#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include "core/plugin_interface/record_tags.hpp"
#include "core/plugin_hints/content_analyzer.hpp"
#include "core/category_model/content_classifier.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace vantrel;

// Names are what documents, hints, follow-up lists and configuration files use to find a plugin:
// each must be one plugin's, and written the same way everywhere (lower case words joined by "_").
TEST(Registry, NamesAreUniqueIdentifiers) {
  std::set<std::string_view> names;
  for (const auto& row : kRegistryOrder) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(names.insert(row.name).second) << "named twice";
    ASSERT_FALSE(row.name.empty());
    EXPECT_TRUE(std::all_of(row.name.begin(), row.name.end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }));
    EXPECT_NE(row.name.front(), '_');
    EXPECT_NE(row.name.back(), '_');
  }
}

// The dispatcher filters every slice through the first plugin that hands out a secret guard and
// asks it for nothing else; restore runs in ascending priority. The guard's plugin is the only
// one, and the only one at the lowest priority, so that it comes first in both orders and no
// other plugin ties with it.
TEST(Registry, TheSecretGuardComesFirst) {
  const PluginList plugins = get_plugins();
  std::vector<std::string_view> guards;
  for (const auto& p : plugins) {
    if (p->secret_guard() != nullptr) guards.push_back(p->name());
  }
  ASSERT_EQ(guards.size(), 1u);
  const auto guard = std::find_if(plugins.begin(), plugins.end(),
                                  [&](const auto& p) { return p->name() == guards[0]; });
  for (const auto& p : plugins) {
    if (p.get() != guard->get()) {
      EXPECT_GT(p->priority(), (*guard)->priority()) << p->name();
    }
  }
}

// A follow-up runs on what the plugin naming it wrote; a name that is not built would be a
// follow-up that silently never runs.
TEST(Registry, FollowUpsAreBuiltPlugins) {
  const PluginList plugins = get_plugins();
  for (const auto& p : plugins) {
    for (const std::string& next : p->next_plugins()) {
      EXPECT_TRUE(is_registered_plugin(next)) << p->name() << " names " << next;
    }
  }
}

// Every row of the table is built, in table order, with the row's name and priority.
TEST(Registry, EveryRowIsBuiltInTableOrder) {
  const PluginList plugins = get_plugins();
  ASSERT_EQ(plugins.size(), kRegistryOrder.size());
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    SCOPED_TRACE(std::string(kRegistryOrder[i].name));
    EXPECT_EQ(plugins[i]->name(), kRegistryOrder[i].name);
    EXPECT_EQ(plugins[i]->priority(), kRegistryOrder[i].priority);
    EXPECT_TRUE(is_registered_plugin(kRegistryOrder[i].name));
  }
  EXPECT_FALSE(is_registered_plugin("no_such_plugin"));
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
// name that is not built would be a preference nothing can ever meet.
TEST(Registry, EveryPluginNameTheAnalysisMentionsIsInTheTable) {
  const auto in_table = [](std::string_view name) { return is_registered_plugin(name); };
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

// The core reads what plugins declare of themselves through one table: it follows the registry,
// every category a plugin claims is one the classifier has (a misspelt label would leave the
// plugin out of its category without a word), and every role is played by a built plugin.
TEST(Registry, DeclaredFactsReachTheCore) {
  const auto facts = registered_plugin_facts();
  ASSERT_EQ(facts.size(), kRegistryOrder.size());
  for (std::size_t i = 0; i < facts.size(); ++i) {
    EXPECT_EQ(facts[i].name, kRegistryOrder[i].name);
    for (const CategoryClaim& claim : facts[i].facts.categories) {
      const Category category = Category::from_name(claim.category);
      EXPECT_NE(category, Category::GenericText) << facts[i].name << " claims " << claim.category;
      const auto candidates = category.candidate_plugins();
      EXPECT_NE(std::find(candidates.begin(), candidates.end(), facts[i].name), candidates.end())
          << facts[i].name << " claims " << claim.category;
    }
  }
  for (PluginRole role : {PluginRole::PathFallback, PluginRole::CatchAll, PluginRole::Configuration,
                          PluginRole::VersionControl}) {
    const std::string_view name = plugin_with_role(role);
    EXPECT_TRUE(is_registered_plugin(name)) << static_cast<int>(role) << ": " << name;
  }
  EXPECT_TRUE(plugin_with_role(PluginRole::None).empty());
  // Each plugin's tags are searched for on its behalf.
  for (const RegisteredFacts& plugin : facts) {
    for (std::string_view tag : plugin.facts.record_tags) {
      const auto tags = record_tags();
      EXPECT_TRUE(std::any_of(tags.begin(), tags.end(),
                              [&](const RecordTag& t) { return t.owner == plugin.name && t.tag == tag; }))
          << plugin.name << " " << tag;
    }
  }
}
