/*
 * Gathers one run's module timings, per-plugin counters and error logs, each gated by its
 * MetricsConfig switch. start_module stores a steady-clock time under a name; end_module removes
 * it and adds the elapsed time to that component's slot. Plugin counters get an entry on first use
 * through stats_for. Error logs stop growing at max_error_logs.
 */
#include "absl/time/clock.h"
#include "core/run_metrics/metrics.hpp"

namespace vantrel {

namespace {

// Linear search over the eight names; the index is the slot in durations_.
std::optional<std::size_t> component_index(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kMetricsComponents.size(); ++i) {
    if (kMetricsComponents[i] == name) return i;
  }
  return std::nullopt;
}

// This abseil build keeps its own string_view type; map lookups go through it.
absl::string_view key(std::string_view s) noexcept { return absl::string_view(s.data(), s.size()); }

}  // namespace

PluginStats& MetricsCollector::stats_for(std::string_view plugin) {
  auto it = plugin_stats_.find(key(plugin));
  // The lookup goes through a view first, so a string is built only for a plugin not yet seen.
  if (it == plugin_stats_.end()) it = plugin_stats_.try_emplace(std::string(plugin)).first;
  return it->second;
}

void MetricsCollector::start_module(std::string_view name) {
  if (!config_.enabled || !config_.module_timing) return;
  const auto now = std::chrono::steady_clock::now();
  auto it = module_starts_.find(key(name));
  // A second start before the matching end overwrites the first, so only the latest start counts.
  if (it == module_starts_.end()) {
    module_starts_.try_emplace(std::string(name), now);
  } else {
    it->second = now;
  }
}

void MetricsCollector::end_module(std::string_view name) {
  if (!config_.enabled || !config_.module_timing) return;
  auto it = module_starts_.find(key(name));
  // An end with no start does nothing. A name outside kMetricsComponents is stored and erased, but
  // its time is kept nowhere.
  if (it == module_starts_.end()) return;
  const auto started = it->second;
  module_starts_.erase(it);
  if (const auto index = component_index(name)) {
    durations_[*index].add(std::chrono::steady_clock::now() - started);
  }
}

void MetricsCollector::inc_plugin_panic(std::string_view plugin) {
  if (!counting()) return;
  stats_for(plugin).panics += 1;
}

void MetricsCollector::inc_plugin_fallback_by(std::string_view plugin, std::uint64_t count) {
  // A zero count returns before stats_for, so no empty entry is created for the plugin.
  if (count == 0 || !counting()) return;
  stats_for(plugin).fallbacks += count;
}

void MetricsCollector::record_plugin_detect_batch(std::string_view plugin, std::uint64_t count,
                                                  SummedDuration total) {
  if (count == 0 || !counting()) return;
  PluginStats& s = stats_for(plugin);
  s.detect_calls += count;
  s.detect_time.add(total);
}

void MetricsCollector::record_plugin_compress_batch(std::string_view plugin, std::uint64_t count,
                                                    SummedDuration total) {
  if (count == 0 || !counting()) return;
  PluginStats& s = stats_for(plugin);
  s.compress_calls += count;
  s.compress_time.add(total);
}

// Counts one call per invocation, unlike the batch recorders.
void MetricsCollector::record_plugin_decompress(std::string_view plugin, SummedDuration duration) {
  if (!counting()) return;
  PluginStats& s = stats_for(plugin);
  s.decompress_calls += 1;
  s.decompress_time.add(duration);
}

void MetricsCollector::log_plugin_error(std::string_view module, std::optional<std::string_view> plugin,
                                        std::string_view error_kind, std::string_view message,
                                        std::optional<std::uint64_t> slice_id) {
  if (!config_.enabled || !config_.error_logging) return;
  // Once the cap is reached, later errors are dropped; with max_error_logs 0 none are kept.
  if (error_logs_.size() >= config_.max_error_logs) return;
  error_logs_.push_back(ErrorLog{
      slice_id,
      std::string(module),
      std::string(error_kind),
      std::string(message),
      plugin ? std::optional<std::string>(std::string(*plugin)) : std::nullopt,
      absl::Now(),
  });
}

absl::flat_hash_map<std::string, std::uint64_t> MetricsCollector::plugin_fallback_counts() const {
  absl::flat_hash_map<std::string, std::uint64_t> out;
  if (!counting()) return out;
  for (const auto& [name, stats] : plugin_stats_) {
    // Plugins with zero fallbacks are left out of the map.
    if (stats.fallbacks != 0) out.emplace(name, stats.fallbacks);
  }
  return out;
}

std::optional<SummedDuration> MetricsCollector::module_duration(std::string_view name) const {
  const auto index = component_index(name);
  if (!index) return std::nullopt;
  // Not gated by config: a known component returns its total even when timing is off, which is
  // zero if nothing was recorded.
  return durations_[*index];
}

}  // namespace vantrel
