#pragma once

// The list of all format plugins, in registry order, built anew for every module call.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel {

struct RegistryRow {
  std::string_view name;
  std::uint8_t priority;
};

// The registry order with each plugin's name and priority. The order decides candidate
// detection ties, the unwrap order and decompression ties among equal priorities, so a plugin
// that joins the list takes exactly the place of its row. Every row must have its plugin built
// (registry.cpp checks that at compile time); the table's length is the number of plugins.
inline constexpr auto kRegistryOrder = std::to_array<RegistryRow>({
    {"android_gradle", 80},
    {"ansible", 91},
    {"ansi_cleaner", 255},
    {"artifact_summary", 55},
    {"bazel", 95},
    {"cloud_log", 41},
    {"cloudformation", 93},
    {"ci_log", 40},
    {"db_log", 165},
    {"dotnet", 120},
    {"gcc_log", 150},
    {"helm", 94},
    {"java_stack", 86},
    {"json", 146},
    {"kubernetes_docker", 130},
    {"ls_listing", 165},
    {"ndjson", 145},
    {"markdown", 110},
    {"maven", 210},
    {"node_error", 85},
    {"nodejs", 90},
    {"noise_filter", 200},
    {"generic_text", 160},
    {"php_ruby", 85},
    {"protobuf", 96},
    {"pulumi", 92},
    {"privacy", 0},
    {"pytest", 97},
    {"python_traceback", 80},
    {"rust_go", 185},
    {"shell_session", 200},
    {"smart_code", 200},
    {"smart_path", 250},
    {"spring_boot", 115},
    {"sql", 110},
    {"static_rule", 95},
    {"syslog", 160},
    {"terraform", 90},
    {"toml_ini", 145},
    {"unity_unreal", 88},
    {"web_log", 170},
    {"xcode_log", 195},
    {"webpack_vite", 82},
    {"xml_html", 140},
    {"vcs", 150},
    {"git_diff", 160},
    {"yaml", 145},
});

// Every plugin of the table, constructed fresh, in registry order. Constructors read their own
// optional configuration files, so each call sees the files as they are now.
PluginList get_plugins();

// Whether the plugin of this name is built, that is, get_plugins() holds it.
bool is_registered_plugin(std::string_view name);

}  // namespace vantrel
