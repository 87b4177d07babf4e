#pragma once

// The plugin configuration directory and the run-route capabilities: which command-line
// tools the system recognises in echoed command lines, and how to reach their subcommand.
//
// Route files are optional. Without any, every table is the built-in one, which holds only
// the catch-all "generic_text" route.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/strict_json/reader.hpp"
#include "core/utils/result.hpp"

namespace vantrel {

// A command prefix of a route; kept for route files, read by nothing in the module.
struct RunRouteArgPrefix {
  std::string command;
  std::vector<std::string> args;

  friend bool operator==(const RunRouteArgPrefix&, const RunRouteArgPrefix&) = default;
};

// How options are skipped before the subcommand word of one program.
struct RunParseHints {
  std::vector<std::string> options_with_value;     // take the following word as their value
  std::vector<std::string> inline_value_prefixes;  // carry their value inside the same word

  friend bool operator==(const RunParseHints&, const RunParseHints&) = default;
};

struct RunRouteConfig {
  std::vector<std::string> command_keywords;  // compared without regard to ASCII case
  std::optional<std::string> command_regex;
  std::vector<RunRouteArgPrefix> command_arg_prefixes;
  std::string route_group;

  friend bool operator==(const RunRouteConfig&, const RunRouteConfig&) = default;
};

struct RunRouteCapability {
  std::string name;
  bool enabled = true;
  std::uint32_t priority = 10;
  RunRouteConfig route;
  std::vector<std::string> skills;
  std::unordered_map<std::string, std::vector<std::string>> workspace_commands;
  // Keyed by the lower-case program keyword.
  std::unordered_map<std::string, RunParseHints> run_parse_hints;
  std::unordered_map<std::string, std::string> run_tool_aliases;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> run_intents;
  bool is_fallback = false;

  friend bool operator==(const RunRouteCapability&, const RunRouteCapability&) = default;
};

// Why a route file was skipped; the text is the code written into the log record.
enum class PluginConfigError { Read, Parse };

std::string_view to_string(PluginConfigError error);

class PluginConfigLoader {
 public:
  // The first existing candidate of "./config/plugins", "config/plugins", the executable's
  // directory and its parent (each joined with "config/plugins") and "../../config/plugins";
  // "./config/plugins" when none exists. Looks at the disk on every call.
  static std::filesystem::path find_config_dir();
  // The parent of find_config_dir(), the general configuration directory.
  static std::filesystem::path resolve_config_dir();
};

// A fresh copy of the built-in table: the single fallback route "generic_text".
std::vector<RunRouteCapability> builtin_run_route_capabilities();

// Reads every "*_route.json" / "*.route.json" file of `dir` (find_config_dir() when absent).
// Bad files are skipped with a warning on the log facade; the result is never empty and is
// sorted by priority, highest first.
std::vector<RunRouteCapability> load_run_route_capabilities(
    const std::optional<std::filesystem::path>& dir = std::nullopt);

// Reads the whole text of one route file as one capability (strict JSON, unknown keys
// ignored, a repeated or missing required key an error).
Result<RunRouteCapability, json::ReadError> parse_run_route_capability(std::string_view text);

// The command-word splitter's table, fixed once per process on first use and shared read-only
// afterwards. The module reads no route files for it: the installed package ships none, and a
// directory outside the package (the build machine's checkout, the working directory) may be
// missing or writable by others, so the table is the built-in one.
const std::vector<RunRouteCapability>& ROUTE_CAPABILITIES_CACHE();

// Test support: makes `caps` the table that ROUTE_CAPABILITIES_CACHE() serves, so that the
// subcommand paths of the version-control plugin can be exercised. Takes effect only when
// called before the table's first use (in a fresh test process); returns whether it did.
bool preset_route_capabilities_for_testing(std::vector<RunRouteCapability> caps);

}  // namespace vantrel
