/*
 * Builds the program's plugin list from one compile-time table of rows, each pairing a plugin's
 * place in kRegistryOrder with a function that makes a fresh instance. Each row comes from row<P>,
 * which looks up P's name and checks its priority while compiling. Two static_asserts then require
 * the rows to cover the order table exactly once and in its order. get_plugins calls every factory
 * in row order, and is_registered_plugin answers name lookups against the same rows. The
 * shell-session factory uses that lookup to keep only those follow-ups that have rows.
 */
#include "cli/app/registry.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugins/android_gradle_plugin/types.hpp"
#include "plugins/ansi_cleaner_plugin/types.hpp"
#include "plugins/ansible_plugin/types.hpp"
#include "plugins/artifact_summary_plugin/types.hpp"
#include "plugins/bazel_plugin/types.hpp"
#include "plugins/ci_log_plugin/types.hpp"
#include "plugins/cloud_log_plugin/types.hpp"
#include "plugins/cloudformation_plugin/types.hpp"
#include "plugins/db_log_plugin/types.hpp"
#include "plugins/dotnet_plugin/types.hpp"
#include "plugins/gcc_log_plugin/types.hpp"
#include "plugins/generic_text_plugin/types.hpp"
#include "plugins/git_diff_plugin/types.hpp"
#include "plugins/helm_plugin/types.hpp"
#include "plugins/java_stack_plugin/types.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/kubernetes_docker_plugin/types.hpp"
#include "plugins/ls_listing_plugin/types.hpp"
#include "plugins/markdown_plugin/types.hpp"
#include "plugins/maven_plugin/types.hpp"
#include "plugins/ndjson_plugin/types.hpp"
#include "plugins/node_error_plugin/types.hpp"
#include "plugins/nodejs_plugin/types.hpp"
#include "plugins/noise_filter_plugin/types.hpp"
#include "plugins/php_ruby_plugin/types.hpp"
#include "plugins/privacy_plugin/types.hpp"
#include "plugins/protobuf_plugin/types.hpp"
#include "plugins/pulumi_plugin/types.hpp"
#include "plugins/pytest_plugin/types.hpp"
#include "plugins/python_traceback_plugin/types.hpp"
#include "plugins/rust_go_plugin/types.hpp"
#include "plugins/shell_session_plugin/types.hpp"
#include "plugins/smart_code_plugin/types.hpp"
#include "plugins/smart_path_plugin/types.hpp"
#include "plugins/spring_boot_plugin/types.hpp"
#include "plugins/sql_plugin/types.hpp"
#include "plugins/static_rule_plugin/types.hpp"
#include "plugins/syslog_plugin/types.hpp"
#include "plugins/terraform_plugin/types.hpp"
#include "plugins/toml_ini_plugin/types.hpp"
#include "plugins/unity_unreal_plugin/types.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/web_log_plugin/types.hpp"
#include "plugins/webpack_vite_plugin/types.hpp"
#include "plugins/xcode_log_plugin/types.hpp"
#include "plugins/xml_html_plugin/types.hpp"
#include "plugins/yaml_plugin/types.hpp"

namespace vantrel {

namespace {

using Factory = std::unique_ptr<Plugin> (*)();

// One plugin's entry, giving where it sits in the order table and how to build it; kRows holds one
// per plugin.
struct Row {
  std::size_t place;  // index in kRegistryOrder
  Factory make;
};

// Searches the order table by name, one entry at a time. An absent name yields
// kRegistryOrder.size(), which row() reads as not found; being consteval, this runs only while
// compiling.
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
  // Computed while compiling, so the two static_asserts below test this P's own name and priority.
  // The default factory builds P with make_unique and returns it as a Plugin.
  constexpr std::size_t place = place_of(P::kName);
  static_assert(place < kRegistryOrder.size(), "plugin name is not in kRegistryOrder");
  static_assert(kRegistryOrder[place].priority == P::kPriority,
                "plugin priority differs from kRegistryOrder");
  return Row{place, make};
}

// The shell plugin offers its blocks to those of its follow-ups that are built.
std::unique_ptr<Plugin> make_shell_session() {
  // Follow-ups keep the order of kFollowUps; a name with no row is dropped, so the shell plugin is
  // never handed a follow-up that isn't built.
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

// Requires each row's place to exceed the one before it, which rules out both a row out of order
// and a plugin listed twice.
consteval bool rows_follow_the_order() {
  for (std::size_t i = 1; i < std::size(kRows); ++i) {
    if (kRows[i - 1].place >= kRows[i].place) return false;
  }
  return true;
}
static_assert(rows_follow_the_order(), "registry rows must follow kRegistryOrder, each plugin once");
// Strictly rising places, all below kRegistryOrder.size() and as many as its entries, must be
// exactly 0 to size-1. For three entries that is 0, 1, 2, so no entry is left without a row.
static_assert(std::size(kRows) == kRegistryOrder.size(), "every plugin in kRegistryOrder needs its row here");

}  // namespace

// Each call makes a new instance of every plugin, in registry order; reserve fits the fixed count,
// so the vector never regrows.
PluginList get_plugins() {
  PluginList plugins;
  plugins.reserve(std::size(kRows));
  for (const Row& r : kRows) plugins.push_back(r.make());
  return plugins;
}

// Scans the rows in order. Because the asserts tie the rows one to one to kRegistryOrder, this is
// true for exactly the names in that table.
bool is_registered_plugin(std::string_view name) {
  for (const Row& r : kRows) {
    if (kRegistryOrder[r.place].name == name) return true;
  }
  return false;
}

}  // namespace vantrel
