// What each registered plugin costs the dispatcher: the build log is compressed with N trivial
// plugins that never match registered besides the real ones, and the throughput of each N is
// reported twice:
// - compress: the whole module call (fresh pipeline and plugin list, as `vantrel.compress`).
//   Only slices that the sticky plugin does not take reach candidate detection; the count of
//   those is printed, since it says how much of the per-plugin cost this figure can show.
// - dispatch, every slice asked: each line of the log dispatched as a slice with no sticky
//   plugin, so every slice asks every registered plugin (the worst case). The dictionary is
//   unbound here, which keeps the real plugins' own work small and the per-plugin cost large.
// A per-plugin cost (a lock, an allocation, a name look-up) shows as a figure falling with N.
//
// Usage: bench_dispatch FILE [--plugins 2,16,47] [--runs 7] [--all-cpus]
// By default the process is pinned to one processor (one worker thread), which makes the
// figures per-core work and steadier on a shared machine. Runs of the different N are
// interleaved, and the best of each is reported, so drift in the machine's load hits all N
// alike. `make bench-dispatch` generates the input and runs this.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/run_metrics/metrics.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "core/utils/lines.hpp"

namespace {

using namespace vantrel;

// Slices that reached candidate detection in the last run (counted by the first added plugin).
std::atomic<std::uint64_t> g_detections{0};

// Claims nothing: detection is one virtual call that answers no.
class NeverMatches final : public Plugin {
 public:
  NeverMatches(std::string name, bool counts) : name_(std::move(name)), counts_(counts) {}
  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return 128; }
  Detection detect(const Slice&) const override {
    if (counts_) g_detections.fetch_add(1, std::memory_order_relaxed);
    return {false, 0.0f};
  }
  CompressResult compress(const Slice& slice, const CompressContext&) const override {
    CompressResult r;
    r.tokens.push_back(Token::make_text(slice.text));
    return r;
  }
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }

 private:
  std::string name_;
  bool counts_;
};

PluginList plugins_with(std::size_t extra) {
  PluginList list = get_plugins();
  for (std::size_t i = 0; i < extra; ++i) list.push_back(std::make_unique<NeverMatches>("never_" + std::to_string(i), i == 0));
  return list;
}

// Seconds for one compress call, done as the module does it (a fresh pipeline and plugin list).
double compress_seconds(std::string_view text, std::size_t extra) {
  g_detections.store(0);
  const auto start = std::chrono::steady_clock::now();
  CompressionPipeline pipeline(PipelineConfig{}, plugins_with(extra),
                               MetricsCollector(MetricsConfig{100, true, true, true, true}));
  auto out = pipeline.compress_str(text);
  const auto stop = std::chrono::steady_clock::now();
  if (!out) {
    std::fprintf(stderr, "bench_dispatch: compress failed: %s\n", to_string(out.error()).c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(stop - start).count();
}

// Seconds to dispatch every line of the text as a slice of its own, with no sticky plugin.
double dispatch_seconds(const std::vector<std::string_view>& lines, std::size_t extra) {
  PluginDispatcher dispatcher(plugins_with(extra), PipelineConfig{}.plugin_timeout_ms, SafeExecutor{});
  const DictionaryEngine engine;
  DedupEngine dedup{PipelineConfig{}.dedup};
  Arena arena;
  std::uint64_t out_bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t id = 0;
  for (std::string_view line : lines) {
    Slice slice;
    slice.text = CowStr::borrowed(line);
    slice.slice_id = ++id;
    std::optional<std::string> sticky;
    const CompressResult r = dispatcher.dispatch_slice_sticky(slice, nullptr, engine, dedup, arena, nullptr, sticky);
    out_bytes += estimated_token_bytes(r.tokens);
  }
  const auto stop = std::chrono::steady_clock::now();
  if (out_bytes == 0) std::fprintf(stderr, "bench_dispatch: nothing dispatched\n");
  return std::chrono::duration<double>(stop - start).count();
}

void report(const char* what, const std::vector<std::size_t>& counts, const std::vector<double>& best, double mb,
            std::uint64_t asked) {
  std::printf("  %s\n", what);
  std::printf("    %-22s %10s %12s\n", "never-matching plugins", "MB/s", "vs first");
  for (std::size_t k = 0; k < counts.size(); ++k) {
    std::printf("    %-22zu %10.1f %11.1f%%\n", counts[k], mb / best[k], 100.0 * (best[0] / best[k] - 1.0));
  }
  if (counts.size() >= 2 && counts.back() > counts.front()) {
    const double drop = 1.0 - best[0] / best.back();  // share of the first figure lost at the last N
    const double added = static_cast<double>(counts.back() - counts.front());
    std::printf("    %zu plugins instead of %zu: %.1f%% of the throughput lost (target: under 25%%, %s)", counts.back(),
                counts.front(), 100.0 * drop, drop < 0.25 ? "met" : "MISSED");
    if (asked >= 1000) {  // fewer make the figure noise
      std::printf("; %.1f ns per added plugin per slice asked",
                  (best.back() - best[0]) / added / static_cast<double>(asked) * 1e9);
    }
    std::printf("\n");
  }
}

std::vector<std::size_t> parse_counts(std::string_view s) {
  std::vector<std::size_t> out;
  std::stringstream in{std::string(s)};
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) out.push_back(static_cast<std::size_t>(std::stoul(part)));
  }
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: bench_dispatch FILE [--plugins 2,16,47] [--runs 7] [--all-cpus]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::vector<std::size_t> counts = {2, 16, 47};
  int runs = 7;
  bool pin = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--plugins" && i + 1 < argc) {
      counts = parse_counts(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--all-cpus") {
      pin = false;
    } else if (!arg.starts_with("--") && path.empty()) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty() || counts.empty()) return usage();

  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "bench_dispatch: cannot read %s\n", path.c_str());
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  // Pinned before the worker pool exists, so that the pool is sized to the one processor.
  int cpu = -1;
  if (pin) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      // The last one: other benchmarks of the machine (bench/run.py) pin to the first.
      for (int c = CPU_SETSIZE - 1; c >= 0; --c) {
        if (CPU_ISSET(c, &allowed)) {
          cpu = c;
          break;
        }
      }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    if (cpu >= 0) CPU_SET(cpu, &one);
    if (cpu < 0 || sched_setaffinity(0, sizeof one, &one) != 0) cpu = -1;
  }

  // Warm-up: the process-wide tables (patterns, classifier model) are built on first use.
  compress_seconds(std::string_view(text).substr(0, std::min<std::size_t>(text.size(), 65536)), 0);

  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<double> best(counts.size(), 1e300);
  std::vector<double> best_dispatch(counts.size(), 1e300);
  std::uint64_t detections = 0;
  std::uint64_t dispatch_detections = 0;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k < counts.size(); ++k) {
      best[k] = std::min(best[k], compress_seconds(text, counts[k]));
      if (counts[k] > 0) detections = g_detections.load();
      g_detections.store(0);
      best_dispatch[k] = std::min(best_dispatch[k], dispatch_seconds(lines, counts[k]));
      if (counts[k] > 0) dispatch_detections = g_detections.load();
    }
  }

  const std::size_t real = get_plugins().size();
  const double mb = static_cast<double>(text.size()) / 1e6;
  const std::string where = cpu >= 0 ? "pinned to processor " + std::to_string(cpu) : "all processors";
  std::printf("Dispatcher cost per registered plugin: %s (%.1f MB), %zu real plugin(s), %s, best of %d run(s)\n",
              path.c_str(), mb, real, where.c_str(), runs);
  const std::string compress_title =
      "compress (module call; " + std::to_string(detections) + " slice(s) reached candidate detection)";
  report(compress_title.c_str(), counts, best, mb, detections);
  const std::string dispatch_title = "dispatch, every slice asked (" + std::to_string(lines.size()) +
                                     " lines as slices, " + std::to_string(dispatch_detections) +
                                     " reached candidate detection)";
  report(dispatch_title.c_str(), counts, best_dispatch, mb, dispatch_detections);
  return 0;
}
