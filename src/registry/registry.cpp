/*
 * Builds at compile time one row per plugin class, pairing the plugin's index in kRegistryOrder
 * with a factory and the facts the plugin declares. The row template and the static_asserts after
 * the table stop the build when a name or priority disagrees with kRegistryOrder, when rows are
 * out of order, missing or repeated, when record tags have the wrong shape or exceed the tag
 * search's bit budget, or when two plugins claim one role. get_plugins turns the rows into fresh
 * plugin instances in row order. is_registered_plugin and registered_plugin_facts answer from the
 * same table without building any plugin.
 */
#include "registry/registry.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/plugin_interface/record_tags.hpp"
#include "core/utils/worker_pool.hpp"
#include "plugins/android_gradle_plugin/android_gradle_plugin.hpp"
#include "plugins/ansi_cleaner_plugin/ansi_cleaner_plugin.hpp"
#include "plugins/ansible_plugin/ansible_plugin.hpp"
#include "plugins/artifact_summary_plugin/artifact_summary_plugin.hpp"
#include "plugins/bazel_plugin/bazel_plugin.hpp"
#include "plugins/ci_log_plugin/ci_log_plugin.hpp"
#include "plugins/cloud_log_plugin/cloud_log_plugin.hpp"
#include "plugins/cloudformation_plugin/cloudformation_plugin.hpp"
#include "plugins/db_log_plugin/db_log_plugin.hpp"
#include "plugins/dotnet_plugin/dotnet_plugin.hpp"
#include "plugins/gcc_log_plugin/gcc_log_plugin.hpp"
#include "plugins/generic_text_plugin/generic_text_plugin.hpp"
#include "plugins/git_diff_plugin/git_diff_plugin.hpp"
#include "plugins/helm_plugin/helm_plugin.hpp"
#include "plugins/java_stack_plugin/java_stack_plugin.hpp"
#include "plugins/json_plugin/json_plugin.hpp"
#include "plugins/kubernetes_docker_plugin/kubernetes_docker_plugin.hpp"
#include "plugins/ls_listing_plugin/ls_listing_plugin.hpp"
#include "plugins/markdown_plugin/markdown_plugin.hpp"
#include "plugins/maven_plugin/maven_plugin.hpp"
#include "plugins/ndjson_plugin/ndjson_plugin.hpp"
#include "plugins/node_error_plugin/node_error_plugin.hpp"
#include "plugins/nodejs_plugin/nodejs_plugin.hpp"
#include "plugins/noise_filter_plugin/noise_filter_plugin.hpp"
#include "plugins/php_ruby_plugin/php_ruby_plugin.hpp"
#include "plugins/privacy_plugin/privacy_plugin.hpp"
#include "plugins/protobuf_plugin/protobuf_plugin.hpp"
#include "plugins/pulumi_plugin/pulumi_plugin.hpp"
#include "plugins/pytest_plugin/pytest_plugin.hpp"
#include "plugins/python_traceback_plugin/python_traceback_plugin.hpp"
#include "plugins/rust_go_plugin/rust_go_plugin.hpp"
#include "plugins/shell_session_plugin/shell_session_plugin.hpp"
#include "plugins/smart_code_plugin/smart_code_plugin.hpp"
#include "plugins/smart_path_plugin/smart_path_plugin.hpp"
#include "plugins/spring_boot_plugin/spring_boot_plugin.hpp"
#include "plugins/sql_plugin/sql_plugin.hpp"
#include "plugins/static_rule_plugin/static_rule_plugin.hpp"
#include "plugins/syslog_plugin/syslog_plugin.hpp"
#include "plugins/terraform_plugin/terraform_plugin.hpp"
#include "plugins/toml_ini_plugin/toml_ini_plugin.hpp"
#include "plugins/unity_unreal_plugin/unity_unreal_plugin.hpp"
#include "plugins/vcs/vcs_plugin.hpp"
#include "plugins/web_log_plugin/web_log_plugin.hpp"
#include "plugins/webpack_vite_plugin/webpack_vite_plugin.hpp"
#include "plugins/xcode_log_plugin/xcode_log_plugin.hpp"
#include "plugins/xml_html_plugin/xml_html_plugin.hpp"
#include "plugins/yaml_plugin/yaml_plugin.hpp"

namespace vantrel {

namespace {

using Factory = std::unique_ptr<Plugin> (*)();

// Rows are sorted by place, which rows_follow_the_order checks. make builds a new instance on each
// call. facts is copied from the class at compile time.
struct Row {
  std::size_t place;  // index in kRegistryOrder
  Factory make;
  PluginFacts facts;
};

// The plugin's declared facts; none where it declares none.
template <typename P>
consteval PluginFacts facts_of() {
  // The requires-expression only asks whether P has a kFacts member. A plugin without one gets a
  // default PluginFacts, so it has no record tags, no count mark and no folding tags.
  if constexpr (requires { P::kFacts; }) {
    return P::kFacts;
  } else {
    return {};
  }
}

template <typename P>
consteval bool record_tags_have_their_shape() {
  // Every declared record tag must pass is_plugin_record_tag_shape. A plugin with no record tags
  // passes trivially.
  for (std::string_view tag : facts_of<P>().record_tags) {
    if (!is_plugin_record_tag_shape(tag)) return false;
  }
  return true;
}

// The records a plugin names as folding are some of its own, and it lets its records fold: the
// fold walks a form line by line only for the tags it names.
template <typename P>
consteval bool folding_tags_are_its_own() {
  constexpr PluginFacts facts = facts_of<P>();
  // Naming folding tags while leaving records_fold_by_shape off fails. The fold would never walk
  // those tags.
  if (!facts.folding_record_tags.empty() && !facts.records_fold_by_shape) return false;
  for (std::string_view folding : facts.folding_record_tags) {
    bool own = false;
    // A folding tag belongs to the plugin when it starts with one of the plugin's record tags.
    // With record tags {"$A|"}, "$A|B|" passes, "$B|" fails as not its own, and "$A|B" fails for
    // lacking the final '|'.
    for (std::string_view tag : facts.record_tags) own = own || folding.starts_with(tag);
    if (!own || !folding.ends_with('|')) return false;
  }
  return true;
}

// This is a linear search by name. It returns kRegistryOrder.size() for an unknown name, and row
// then turns that into a build error instead of an out-of-range index.
consteval std::size_t place_of(std::string_view name) {
  for (std::size_t i = 0; i < kRegistryOrder.size(); ++i) {
    if (kRegistryOrder[i].name == name) return i;
  }
  return kRegistryOrder.size();
}

// A row for plugin class P. Its kName must be in the order table with P's kPriority; a typo or a
// changed priority stops the build instead of silently moving the plugin.
template <typename P>
consteval Row row(Factory make = [] { return std::unique_ptr<Plugin>(std::make_unique<P>()); }) {
  // The call is constexpr so that the static_asserts below can read place. They are checked once
  // for each P this template is instantiated with.
  constexpr std::size_t place = place_of(P::kName);
  static_assert(place < kRegistryOrder.size(), "plugin name is not in kRegistryOrder");
  static_assert(kRegistryOrder[place].priority == P::kPriority,
                "plugin priority differs from kRegistryOrder");
  static_assert(record_tags_have_their_shape<P>(), "a record tag ends in \"|\" after a capital or digit");
  static_assert(folding_tags_are_its_own<P>(), "folding record tags are some of the plugin's own, with folding on");
  // The default factory is a capture-less lambda, so it converts to the plain function pointer
  // Factory.
  return Row{place, make, facts_of<P>()};
}

// The shell plugin offers its blocks to those of its follow-ups that are built.
std::unique_ptr<Plugin> make_shell_session() {
  // is_registered_plugin scans kRows, so only follow-ups that have a row in this table are handed
  // to the plugin. The list is built anew on every call.
  std::vector<std::string> follow_ups;
  for (std::string_view name : plugins::ShellSessionPlugin::kFollowUps) {
    if (is_registered_plugin(name)) follow_ups.emplace_back(name);
  }
  return std::make_unique<plugins::ShellSessionPlugin>(std::move(follow_ups));
}

// One row per plugin, in the order of kRegistryOrder.
constexpr Row kRows[] = {
    row<plugins::AndroidGradlePlugin>(),
    row<plugins::AnsiblePlugin>(),
    row<plugins::AnsiCleanerPlugin>(),
    row<plugins::ArtifactSummaryPlugin>(),
    row<plugins::BazelPlugin>(),
    row<plugins::CloudLogPlugin>(),
    row<plugins::CloudFormationPlugin>(),
    row<plugins::CiLogPlugin>(),
    row<plugins::DbLogPlugin>(),
    row<plugins::DotNetPlugin>(),
    row<plugins::GccLogPlugin>(),
    row<plugins::HelmPlugin>(),
    row<plugins::JavaStackPlugin>(),
    row<plugins::JsonPlugin>(),
    row<plugins::KubernetesDockerPlugin>(),
    row<plugins::LsListingPlugin>(),
    row<plugins::NdjsonPlugin>(),
    row<plugins::MarkdownPlugin>(),
    row<plugins::MavenPlugin>(),
    row<plugins::NodeErrorPlugin>(),
    row<plugins::NodeJsPlugin>(),
    row<plugins::NoiseFilterPlugin>(),
    row<plugins::GenericTextPlugin>(),
    row<plugins::PhpRubyPlugin>(),
    row<plugins::ProtobufPlugin>(),
    row<plugins::PulumiPlugin>(),
    row<plugins::PrivacyPlugin>(),
    row<plugins::PytestPlugin>(),
    row<plugins::PythonTracebackPlugin>(),
    row<plugins::RustGoPlugin>(),
    row<plugins::ShellSessionPlugin>(make_shell_session),
    row<plugins::SmartCodePlugin>(),
    row<plugins::SmartPathPlugin>(),
    row<plugins::SpringBootPlugin>(),
    row<plugins::SqlPlugin>(),
    row<plugins::StaticRulePlugin>(),
    row<plugins::SyslogPlugin>(),
    row<plugins::TerraformPlugin>(),
    row<plugins::TomlIniPlugin>(),
    row<plugins::UnityUnrealPlugin>(),
    row<plugins::WebLogPlugin>(),
    row<plugins::XcodeLogPlugin>(),
    row<plugins::WebpackVitePlugin>(),
    row<plugins::XmlHtmlPlugin>(),
    row<plugins::VcsPlugin>(),
    row<plugins::GitDiffPlugin>(),
    row<plugins::YamlPlugin>(),
};

consteval bool rows_follow_the_order() {
  // Places must rise strictly from row to row. Together with the size check below, this means
  // every index from 0 to size-1 is used exactly once: with three entries, 0,1,2 is the only
  // strictly rising triple below 3.
  for (std::size_t i = 1; i < std::size(kRows); ++i) {
    if (kRows[i - 1].place >= kRows[i].place) return false;
  }
  return true;
}
static_assert(rows_follow_the_order(), "registry rows must follow kRegistryOrder, each plugin once");
static_assert(std::size(kRows) == kRegistryOrder.size(), "every plugin in kRegistryOrder needs its row here");

consteval bool record_tags_fit() {
  // The record tags of all rows are counted together, since the literal tag search spends one bit
  // per tag across the whole registry.
  std::size_t count = 0;
  for (const Row& r : kRows) count += r.facts.record_tags.size();
  return count <= kMaxPluginRecordTags;
}
static_assert(record_tags_fit(), "more record tags than the literal tag search keeps bits for");

consteval bool count_marks_fit() {
  std::size_t count = 0;
  // Only rows whose count_mark is non-empty use up one of the kMaxPluginCountMarks bits.
  for (const Row& r : kRows) count += r.facts.count_mark.empty() ? 0 : 1;
  return count <= kMaxPluginCountMarks;
}
static_assert(count_marks_fit(), "more count marks than the literal tag search keeps bits for");

consteval bool each_role_played_once() {
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    for (std::size_t j = i + 1; j < std::size(kRows); ++j) {
      // Every pair of rows is compared once. Any number of plugins may share PluginRole::None.
      if (kRows[i].facts.role != PluginRole::None && kRows[i].facts.role == kRows[j].facts.role) return false;
    }
  }
  return true;
}
static_assert(each_role_played_once(), "two plugins declare the same role");

// The lambda runs at compile time and lays out name and facts in row order, which is also
// kRegistryOrder's order. The array has static storage, so the span returned from
// registered_plugin_facts stays valid.
constexpr auto kFacts = [] {
  std::array<RegisteredFacts, std::size(kRows)> facts{};
  for (std::size_t i = 0; i < std::size(kRows); ++i) facts[i] = {kRegistryOrder[kRows[i].place].name, kRows[i].facts};
  return facts;
}();

}  // namespace

PluginList get_plugins() {
  // A process's first list compiles every plugin's patterns (over 20 ms, most of it in a few
  // plugins); later lists find them compiled (core/utils/regex.cpp) and take a tenth of a
  // millisecond. So the first is built side by side on the pool. Plugins are built on several
  // threads at once already wherever calls run at once, and the list is in the same order.
  static std::atomic<bool> compiled{false};
  // exchange hands back the old value, so only the first caller in the process sees false. Relaxed
  // order is enough because nothing else is published through the flag. Concurrent first callers
  // other than the winner build serially. With a one-thread pool the flag is still set and the
  // serial path runs.
  if (!compiled.exchange(true, std::memory_order_relaxed)) {
    WorkerPool& pool = WorkerPool::global();
    if (pool.thread_count() > 1) {
      // The rows are passed as pointers into the constexpr table, so each task receives one row
      // and calls its factory.
      std::vector<const Row*> rows;
      for (const Row& r : kRows) rows.push_back(&r);
      return pool.ordered_map(rows, [](const Row* r) { return r->make(); });
    }
  }
  PluginList plugins;
  plugins.reserve(std::size(kRows));
  // Each call creates a new instance of every plugin. Callers own the returned list, and plugins
  // are not shared between lists.
  for (const Row& r : kRows) plugins.push_back(r.make());
  return plugins;
}

bool is_registered_plugin(std::string_view name) {
  for (const Row& r : kRows) {
    // The lookup compares against kRegistryOrder names through each row's place. It is a linear
    // scan and builds no plugin.
    if (kRegistryOrder[r.place].name == name) return true;
  }
  return false;
}

std::span<const RegisteredFacts> registered_plugin_facts() noexcept { return kFacts; }

}  // namespace vantrel
