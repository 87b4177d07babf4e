// Every registered plugin under threads: the sample inputs in examples/ compressed and restored
// from several threads at once, through the whole plugin list, on both roads. Run under
// ThreadSanitizer (make test-tsan), a plugin that keeps state across calls or fills a table
// without once-only initialisation shows up here as soon as it is registered.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "registry/registry.hpp"
#include "core/document/serialize.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/utils/worker_pool.hpp"

using namespace vantrel;

namespace {

struct Sample {
  std::string name;
  std::string text;
};

struct RoundTrip {
  std::string text;
  std::string error;  // empty when both directions succeeded
};

// What `vantrel.compress` and then `vantrel.decompress` give: a fresh plugin list for each
// direction and the document in between.
RoundTrip round_trip(std::string_view input) {
  CompressionPipeline pipeline(PipelineConfig{}, get_plugins(),
                               MetricsCollector(MetricsConfig{100, true, true, true, true}));
  auto out = pipeline.compress_str(input);
  if (!out) return {{}, "compress: " + std::string(to_string(out.error()))};
  const std::string json = serialize(*out);
  auto document = from_str(json);
  if (!document) return {{}, "document: " + document.error().to_string()};
  const RehydrationPipeline back(std::move(document->dictionary), get_plugins(), true);
  auto text = back.rehydrate(std::move(*document));
  if (!text) return {{}, "decompress: " + std::string(to_string(text.error()))};
  return {std::move(*text), {}};
}

// The text samples of examples/, and one input of at least 1 MiB made of them all, repeated, so
// that the run takes the parallel road and the pool compresses chunks at the same time.
std::vector<Sample> samples() {
  const std::filesystem::path dir = std::filesystem::path(VANTREL_SOURCE_DIR) / "examples";
  std::vector<Sample> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out.push_back({entry.path().filename().string(),
                   std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  }
  std::sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
  if (out.empty()) return out;
  Sample all{"all samples repeated", {}};
  while (all.text.size() < (std::size_t{1} << 20) + (std::size_t{1} << 16)) {
    for (const Sample& s : out) {
      all.text += s.text;
      if (!s.text.empty() && s.text.back() != '\n') all.text += '\n';
    }
  }
  out.push_back(std::move(all));
  return out;
}

}  // namespace

// The plain-text fallback may drop what it counts as noise, so a round trip is compared with
// the same round trip run alone, not with the input.
TEST(RegisteredPluginsUnderThreads, RoundTripsMatchARunAlone) {
  const std::vector<Sample> inputs = samples();
  ASSERT_GE(inputs.size(), 2u) << "no *.txt samples in " << VANTREL_SOURCE_DIR << "/examples";
  ASSERT_FALSE(get_plugins().empty());
  ASSERT_GE(inputs.back().text.size(), PipelineConfig{}.parallel_threshold_bytes);

  std::vector<std::string> alone;
  for (const Sample& s : inputs) {
    RoundTrip r = round_trip(s.text);
    ASSERT_EQ(r.error, "") << s.name;
    alone.push_back(std::move(r.text));
  }

  // Each thread starts at another sample, so that different plugins run at the same moment.
  constexpr std::size_t kThreads = 4;
  std::vector<std::vector<RoundTrip>> results(kThreads, std::vector<RoundTrip>(inputs.size()));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::size_t i = (t + k) % inputs.size();
        results[t][i] = round_trip(inputs[i].text);
      }
    });
  }
  for (std::thread& t : threads) t.join();

  // On the parallel road the chunks share one duplicate table, and the first occurrence of a
  // repeated line is the one whichever chunk reaches first; the later ones become references to
  // it. Summarising plugins summarise the copy that came first, so which lines a summary keeps and
  // where it stands depend on the workers' timing: on that road the check is that every thread's
  // document restores without error (the race detector watches the run itself).
  const std::size_t parallel_threshold = PipelineConfig{}.parallel_threshold_bytes;
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE("thread " + std::to_string(t) + ", " + inputs[i].name);
      EXPECT_EQ(results[t][i].error, "");
      // Not EXPECT_EQ: a megabyte-sized difference is no use in the log.
      if (inputs[i].text.size() < parallel_threshold) {
        EXPECT_TRUE(results[t][i].text == alone[i])
            << "sizes " << results[t][i].text.size() << " and " << alone[i].size();
      } else {
        EXPECT_FALSE(results[t][i].text.empty());
      }
    }
  }
}
