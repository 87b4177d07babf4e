// Where detection time goes: compresses a file the way `vantrel.compress` does, with every
// registered plugin wrapped in a timer, on one processor, and prints for each plugin how often
// its detect ran, the time it took, how often it claimed a slice (confidence above the
// dispatcher's threshold) and how often it compressed one, its unwrap time, the time of its
// restore pass when the document is decompressed, and the time and count of its byte test (the
// dispatcher's cheap check before detect).
// The wrappers add a clock read per call: compare plugins with each other, not with
// `make bench`.
//
// Usage: bench_detect FILE [--runs N]

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/run_metrics/metrics.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

struct Counters {
  std::atomic<std::uint64_t> detect_calls{0}, detect_ns{0}, claims{0}, compress_calls{0}, compress_ns{0},
      unwrap_ns{0}, slice_bytes{0}, decompress_ns{0}, byte_test_calls{0}, byte_test_ns{0};
};

std::uint64_t ns_since(Clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

class Timed final : public Plugin {
 public:
  Timed(std::unique_ptr<Plugin> inner, Counters& c) : inner_(std::move(inner)), c_(c) {}
  std::string_view name() const override { return inner_->name(); }
  std::uint8_t priority() const override { return inner_->priority(); }
  Detection detect(const Slice& slice) const override {
    const auto t = Clock::now();
    auto r = inner_->detect(slice);
    c_.detect_ns += ns_since(t);
    ++c_.detect_calls;
    c_.slice_bytes += slice.text.size();
    if (r.claims && r.confidence > 0.1f) ++c_.claims;
    return r;
  }
  // Asked where the figure decides nothing (a lone follow-up): timed and counted as a detect.
  bool claims_above(const Slice& slice, float threshold) const override {
    const auto t = Clock::now();
    const bool r = inner_->claims_above(slice, threshold);
    c_.detect_ns += ns_since(t);
    ++c_.detect_calls;
    c_.slice_bytes += slice.text.size();
    if (r) ++c_.claims;
    return r;
  }
  std::span<const std::string_view> detect_words() const override { return inner_->detect_words(); }
  std::uint32_t claimed_slice_types() const override { return inner_->claimed_slice_types(); }
  // The bound by which the dispatcher passes a plugin over beside a stronger claim: without it
  // every wrapped plugin would be asked on every slice that gets a full round.
  float highest_confidence() const override { return inner_->highest_confidence(); }
  bool has_byte_test() const override { return inner_->has_byte_test(); }
  bool may_claim_without_words(std::string_view text) const override {
    const auto t = Clock::now();
    const bool r = inner_->may_claim_without_words(text);
    c_.byte_test_ns += ns_since(t);
    ++c_.byte_test_calls;
    return r;
  }
  bool declines_input(std::string_view text) const override { return inner_->declines_input(text); }
  bool reads_whole_documents() const override { return inner_->reads_whole_documents(); }
  std::size_t line_head(std::string_view line) const override { return inner_->line_head(line); }
  CompressResult compress(const Slice& s, const CompressContext& context) const override {
    const auto t = Clock::now();
    auto r = inner_->compress(s, context);
    c_.compress_ns += ns_since(t);
    ++c_.compress_calls;
    return r;
  }
  std::string decompress(std::string text, const RestoreContext& context) const override {
    const auto t = Clock::now();
    auto r = inner_->decompress(std::move(text), context);
    c_.decompress_ns += ns_since(t);
    return r;
  }
  std::vector<std::string> next_plugins() const override { return inner_->next_plugins(); }
  std::string normalize(std::string_view text) const override { return inner_->normalize(text); }
  std::optional<std::string> unwrap(std::string_view text) const override {
    const auto t = Clock::now();
    auto r = inner_->unwrap(text);
    c_.unwrap_ns += ns_since(t);
    return r;
  }
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const override {
    return inner_->peel_document(text);
  }
  // The rest of the interface as the plugin has it: without them the wrapped list would route
  // and redact differently from the real one (no secret guard, no whole documents, ...).
  const SecretGuard* secret_guard() const override { return inner_->secret_guard(); }
  std::string_view summary_tag() const override { return inner_->summary_tag(); }
  bool is_summary_line(std::string_view line) const override { return inner_->is_summary_line(line); }
  std::optional<std::string> document_summary(std::string_view text) const override {
    return inner_->document_summary(text);
  }
  std::uint32_t repeats_kept(std::string_view line) const override { return inner_->repeats_kept(line); }

 private:
  std::unique_ptr<Plugin> inner_;
  Counters& c_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_detect FILE [--runs N]\n");
    return 2;
  }
  int runs = 1;
  if (argc >= 4 && std::string_view(argv[2]) == "--runs") runs = std::max(1, std::atoi(argv[3]));
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "bench_detect: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // One processor: the first of those the process may run on (taskset picks which).
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int first = 0;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &allowed)) ++first;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  sched_setaffinity(0, sizeof one, &one);

  const std::size_t n = get_plugins().size();
  std::vector<Counters> counters(n);
  double total_s = 0;
  double decompress_s = 0;
  for (int r = 0; r < runs + 1; ++r) {
    if (r == 1) {
      for (auto& c : counters) c.~Counters(), new (&c) Counters();
    }
    PluginList list = get_plugins();
    PluginList timed;
    for (std::size_t i = 0; i < list.size(); ++i) timed.push_back(std::make_unique<Timed>(std::move(list[i]), counters[i]));
    CompressionPipeline pipeline(PipelineConfig{}, std::move(timed), MetricsCollector(MetricsConfig{100, true, true, true, true}));
    const auto t = Clock::now();
    auto out = pipeline.compress_str(r == 0 ? std::string_view(text).substr(0, 65536) : std::string_view(text));
    if (r > 0) total_s += static_cast<double>(ns_since(t)) / 1e9;
    if (!out) {
      std::fprintf(stderr, "bench_detect: compress failed\n");
      return 1;
    }
    if (r > 0) {
      PluginList plain = get_plugins();
      PluginList timed_restore;
      for (std::size_t i = 0; i < plain.size(); ++i)
        timed_restore.push_back(std::make_unique<Timed>(std::move(plain[i]), counters[i]));
      const RehydrationPipeline rehydration(out->dictionary, std::move(timed_restore), true);
      const auto d = Clock::now();
      auto restored = rehydration.rehydrate(std::move(*out));
      decompress_s += static_cast<double>(ns_since(d)) / 1e9;
      if (!restored) {
        std::fprintf(stderr, "bench_detect: decompress failed\n");
        return 1;
      }
    }
  }
  const PluginList names = get_plugins();
  struct Row {
    std::string name;
    double detect_ms, compress_ms, unwrap_ms, decompress_ms, byte_test_ms;
    std::uint64_t calls, claims, wins, bytes, byte_tests;
  };
  std::vector<Row> rows;
  double detect_total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Counters& c = counters[i];
    rows.push_back({std::string(names[i]->name()), c.detect_ns / 1e6 / runs, c.compress_ns / 1e6 / runs,
                    c.unwrap_ns / 1e6 / runs, c.decompress_ns / 1e6 / runs, c.byte_test_ns / 1e6 / runs,
                    c.detect_calls / runs, c.claims / runs, c.compress_calls / runs, c.slice_bytes / runs,
                    c.byte_test_calls / runs});
    detect_total += rows.back().detect_ms + rows.back().byte_test_ms;
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.detect_ms + a.byte_test_ms > b.detect_ms + b.byte_test_ms;
  });
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%s: %.1f MB, compress %.1f MB/s (one processor, timers included), detect %.0f ms of %.0f ms, "
              "decompress %.1f MB/s\n",
              argv[1], mb, mb * runs / total_s, detect_total, total_s * 1e3 / runs, mb * runs / decompress_s);
  std::printf("%-22s %10s %9s %10s %8s %8s %10s %10s %10s %10s %9s\n", "plugin", "detect ms", "ns/call", "calls",
              "claims", "compress", "comp. ms", "unwrap ms", "restore ms", "bytetst ms", "bytetsts");
  for (const Row& r : rows) {
    std::printf("%-22s %10.1f %9.0f %10llu %8llu %8llu %10.1f %10.1f %10.1f %10.2f %9llu\n", r.name.c_str(),
                r.detect_ms, r.calls ? r.detect_ms * 1e6 / static_cast<double>(r.calls) : 0.0,
                static_cast<unsigned long long>(r.calls), static_cast<unsigned long long>(r.claims),
                static_cast<unsigned long long>(r.wins), r.compress_ms, r.unwrap_ms, r.decompress_ms, r.byte_test_ms,
                static_cast<unsigned long long>(r.byte_tests));
  }
  return 0;
}
