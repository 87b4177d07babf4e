// The configuration directory lookup and the loading of run-route capabilities.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/tracing/observability.hpp"
#include "core/plugin_config_loader/plugin_config_loader.hpp"
#include "core/utils/file.hpp"
#include "utils/unicode.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vantrel::plugin_config_loader";
constexpr std::string_view kPluginsSubdir = "config/plugins";

// The parent directory of `p`, or nothing for an empty path or a bare root. A single relative
// component has the empty path as its parent, which joins like the working directory.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// Double-quoted with escapes, so that a path with odd characters stays one readable token
// in a log line.
std::string quoted_path(std::string_view s) { return json::debug_quote(s, {.utf8 = true}); }

void warn_skipped(PluginConfigError code, const fs::path& path, std::string_view description) {
  obs::log_lazy(obs::Level::Warn, kLogTarget, [&] {
    return fmt::format("{}:{}:{}", to_string(code), quoted_path(path.native()), description);
  });
}

// The whole file as UTF-8 text, or the reason it cannot be read.
Result<std::string, std::string> read_utf8_file(const fs::path& path) {
  auto text = read_regular_utf8_file(path);
  if (text) return std::move(text).value();
  return make_err(std::move(text).error().message);
}

bool is_route_file_name(std::string_view name) {
  return name.ends_with("_route.json") || name.ends_with(".route.json");
}

}  // namespace

std::string_view to_string(PluginConfigError error) {
  switch (error) {
    case PluginConfigError::Read:
      return "E_PLUGIN_CONFIG_READ";
    case PluginConfigError::Parse:
      return "E_PLUGIN_CONFIG_PARSE";
  }
  return "E_PLUGIN_CONFIG_READ";
}

fs::path PluginConfigLoader::find_config_dir() {
  std::vector<fs::path> candidates{fs::path("./config/plugins"), fs::path(kPluginsSubdir)};
  if (auto exe = executable_path()) {
    if (auto exe_dir = parent_of(*exe)) {
      candidates.push_back(*exe_dir / kPluginsSubdir);
      if (auto up = parent_of(*exe_dir)) candidates.push_back(*up / kPluginsSubdir);
    }
  }
  candidates.emplace_back("../../config/plugins");
  for (const auto& c : candidates) {
    if (exists_following_links(c)) return c;
  }
  return fs::path("./config/plugins");
}

fs::path PluginConfigLoader::resolve_config_dir() {
  if (auto parent = parent_of(find_config_dir())) return *parent;
  return fs::path("config");
}

std::vector<RunRouteCapability> builtin_run_route_capabilities() {
  RunRouteCapability generic;
  generic.name = std::string(plugin_with_role(PluginRole::CatchAll));
  generic.enabled = true;
  generic.priority = 0;
  generic.route.route_group = "generic";
  generic.is_fallback = true;
  return {std::move(generic)};
}

std::vector<RunRouteCapability> load_run_route_capabilities(const std::optional<fs::path>& dir) {
  const fs::path root = dir ? *dir : PluginConfigLoader::find_config_dir();

  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return builtin_run_route_capabilities();

  std::vector<RunRouteCapability> caps;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().native();
    if (!unicode::is_valid_utf8(name) || !is_route_file_name(name)) continue;

    auto text = read_utf8_file(path);
    if (!text) {
      warn_skipped(PluginConfigError::Read, path, text.error());
      continue;
    }
    auto cap = parse_run_route_capability(*text);
    if (!cap) {
      warn_skipped(PluginConfigError::Parse, path, cap.error().to_string());
      continue;
    }
    if (cap->enabled) caps.push_back(std::move(*cap));
  }

  if (caps.empty()) return builtin_run_route_capabilities();

  const bool has_fallback =
      std::any_of(caps.begin(), caps.end(), [](const auto& c) { return c.is_fallback; });
  if (!has_fallback) {
    for (auto& builtin : builtin_run_route_capabilities()) {
      if (builtin.is_fallback) caps.push_back(std::move(builtin));
    }
  }
  std::stable_sort(caps.begin(), caps.end(),
                   [](const auto& a, const auto& b) { return a.priority > b.priority; });
  return caps;
}

namespace {

struct RouteTableSeed {
  std::mutex mu;
  bool built = false;
  std::optional<std::vector<RunRouteCapability>> preset;
};

// What the process-wide route table is built from: a test may preset it before the first use
// (preset_route_capabilities_for_testing), never after; both sides take the lock, and `built`
// refuses a preset that would come too late to count.
RouteTableSeed& route_table_seed() {
  static RouteTableSeed seed;
  return seed;
}

}  // namespace

const std::vector<RunRouteCapability>& ROUTE_CAPABILITIES_CACHE() {
  static const std::vector<RunRouteCapability> table = [] {
    RouteTableSeed& seed = route_table_seed();
    std::lock_guard<std::mutex> lock(seed.mu);
    seed.built = true;
    if (seed.preset) return std::move(*seed.preset);
    return builtin_run_route_capabilities();
  }();
  return table;
}

bool preset_route_capabilities_for_testing(std::vector<RunRouteCapability> caps) {
  RouteTableSeed& seed = route_table_seed();
  std::lock_guard<std::mutex> lock(seed.mu);
  if (seed.built) return false;
  seed.preset = std::move(caps);
  return true;
}

}  // namespace vantrel
