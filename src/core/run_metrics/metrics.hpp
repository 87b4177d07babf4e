#pragma once

// Per-run timings and per-plugin counters of one compression call, and the record in which
// dispatch results are gathered before they reach the collector.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"

namespace vantrel {

// A sum of durations kept as seconds and nanoseconds, the nanoseconds below one second.
struct SummedDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  SummedDuration() = default;
  SummedDuration(std::uint64_t s, std::uint32_t ns) : secs(s + ns / 1000000000u), nanos(ns % 1000000000u) {}
  // Negative durations (which a monotonic clock never gives) count as zero.
  template <typename Rep, typename Period>
  SummedDuration(std::chrono::duration<Rep, Period> d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    if (ns > 0) {
      secs = static_cast<std::uint64_t>(ns / 1000000000);
      nanos = static_cast<std::uint32_t>(ns % 1000000000);
    }
  }

  void add(SummedDuration d) noexcept {
    secs += d.secs;
    nanos += d.nanos;  // both below 1e9, so the sum fits
    if (nanos >= 1000000000u) {
      secs += 1;
      nanos -= 1000000000u;
    }
  }

  friend bool operator==(const SummedDuration&, const SummedDuration&) = default;
};

// What the dispatch of one run (one chunk on the parallel road) reports to the collector.
struct DispatchMetricsDelta {
  struct Event {
    std::optional<std::string> plugin;
    std::string error_kind;  // always "dispatcher_degraded"
    std::string message;
    std::optional<std::uint64_t> slice_id;
  };
  struct CallStats {
    std::uint64_t calls = 0;
    SummedDuration total;
  };

  std::vector<Event> events;
  absl::flat_hash_map<std::string, CallStats> detect_stats;
  // Keyed by plugin name, or "dispatcher_passthrough" for results without one.
  absl::flat_hash_map<std::string, CallStats> compress_stats;
  absl::flat_hash_map<std::string, std::uint64_t> fallbacks;
  // Bytes of the lines the run-wide duplicate table replaced by references (each with its line
  // end): no plugin was asked about them.
  std::uint64_t repeated_bytes = 0;
  // The stats of the plugin that took the last slice, which nearly every slice repeats; the
  // pointers are cleared whenever either table gains a key (which may move its entries), and a
  // copied or moved delta starts without them, since they point into the tables they came from.
  struct LastPlugin {
    LastPlugin() = default;
    LastPlugin(const LastPlugin&) {}
    LastPlugin& operator=(const LastPlugin&) {
      detect = compress = nullptr;
      return *this;
    }
    std::string name;
    CallStats* detect = nullptr;
    CallStats* compress = nullptr;
  } last_plugin;
};

struct MetricsConfig {
  std::uint64_t max_error_logs = 100;
  bool enabled = true;         // master switch: when false every operation does nothing
  bool module_timing = true;   // start_module / end_module
  bool plugin_metrics = true;  // per-plugin counters and plugin_fallback_counts
  bool error_logging = true;   // log_plugin_error
};

struct PluginStats {
  std::uint64_t detect_calls = 0;
  std::uint64_t compress_calls = 0;
  std::uint64_t decompress_calls = 0;
  std::uint64_t panics = 0;
  std::uint64_t fallbacks = 0;
  SummedDuration detect_time;
  SummedDuration compress_time;
  SummedDuration decompress_time;
};

struct ErrorLog {
  std::optional<std::uint64_t> slice_id;
  std::string module;
  std::string error_kind;
  std::string message;
  std::optional<std::string> plugin;
  absl::Time recorded_at;  // UTC
};

// The component names whose durations the collector accumulates, in this order.
inline constexpr std::array<std::string_view, 8> kMetricsComponents = {
    "stream_reader",     "text_slicer",  "content_analyzer",     "plugin_dispatcher",
    "dictionary_engine", "dedup_engine", "compression_pipeline", "rehydration_pipeline",
};

// Not shared between threads: workers report through DispatchMetricsDelta instead.
class MetricsCollector {
 public:
  explicit MetricsCollector(MetricsConfig config) : config_(config) {}

  void start_module(std::string_view name);
  void end_module(std::string_view name);
  void inc_plugin_panic(std::string_view plugin);
  void inc_plugin_fallback_by(std::string_view plugin, std::uint64_t count);
  void record_plugin_detect_batch(std::string_view plugin, std::uint64_t count, SummedDuration total);
  void record_plugin_compress_batch(std::string_view plugin, std::uint64_t count, SummedDuration total);
  void record_plugin_decompress(std::string_view plugin, SummedDuration duration);
  void log_plugin_error(std::string_view module, std::optional<std::string_view> plugin,
                        std::string_view error_kind, std::string_view message,
                        std::optional<std::uint64_t> slice_id);
  // Plugins with a fallback count other than 0; empty when the counters are switched off.
  absl::flat_hash_map<std::string, std::uint64_t> plugin_fallback_counts() const;

  const MetricsConfig& config() const noexcept { return config_; }
  bool enabled() const noexcept { return config_.enabled; }
  // Whether the per-plugin counters and times are kept (and so worth measuring at all).
  bool counts_plugins() const noexcept { return counting(); }
  // Accumulated time of one of kMetricsComponents; nothing for any other name.
  std::optional<SummedDuration> module_duration(std::string_view name) const;
  const std::vector<ErrorLog>& error_logs() const noexcept { return error_logs_; }
  const absl::flat_hash_map<std::string, PluginStats>& plugin_stats() const noexcept { return plugin_stats_; }

  // Written by the compression pipeline itself, and only while enabled() holds.
  std::uint64_t run_input_bytes = 0;
  std::uint64_t run_compressed_bytes = 0;
  std::uint64_t slice_total = 0;
  // Bytes of the run's lines that became references to an earlier line before any slicing.
  std::uint64_t run_repeated_bytes = 0;

 private:
  bool counting() const noexcept { return config_.enabled && config_.plugin_metrics; }
  PluginStats& stats_for(std::string_view plugin);

  std::vector<ErrorLog> error_logs_;
  std::array<SummedDuration, kMetricsComponents.size()> durations_{};
  MetricsConfig config_;
  absl::flat_hash_map<std::string, std::chrono::steady_clock::time_point> module_starts_;
  absl::flat_hash_map<std::string, PluginStats> plugin_stats_;
};

}  // namespace vantrel
