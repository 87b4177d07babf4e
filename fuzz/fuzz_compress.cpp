// Fuzz target: `compress` and `decompress` as the module runs them.
//
// The input is decoded as UTF-8 the lossy way (each byte that starts no valid sequence becomes
// U+FFFD), as any Python string reaches the module as valid UTF-8. The seeds are the samples in
// examples/, so mutations stay close to real build, VCS and access logs. Beyond "no crash": the
// document that compress returns is UTF-8 and always reads back, and restoring it never fails;
// and a restore rewrites only what the run wrote: an input line that holds a record tag and
// stands in the document as it was written comes back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "registry/registry.hpp"
#include "core/plugin_interface/record_tags.hpp"
#include "core/document/serialize.hpp"
#include "core/compression_pipeline/compression_pipeline.hpp"
#include "core/run_metrics/metrics.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/utils/lines.hpp"
#include "utils/unicode.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = vantrel::unicode::from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  check(vantrel::unicode::is_valid_utf8(text), "the lossy decoding gives valid UTF-8");

  // As the module's compress builds it.
  vantrel::CompressionPipeline pipeline(
      vantrel::PipelineConfig{}, vantrel::get_plugins(),
      vantrel::MetricsCollector(vantrel::MetricsConfig{100, true, true, true, true}));
  auto output = pipeline.compress_str(text);
  check(static_cast<bool>(output), "compress succeeds");
  const std::string json = vantrel::serialize(*output);
  // The module hands the document to Python as a str.
  check(vantrel::unicode::is_valid_utf8(json), "the document is UTF-8");

  // As the module's decompress reads it.
  auto document = vantrel::from_str(json);
  if (!document) std::fprintf(stderr, "from_str: %s\n", document.error().to_string().c_str());
  check(static_cast<bool>(document), "the document compress returns reads back");
  const vantrel::RehydrationPipeline rehydration(document->dictionary, vantrel::get_plugins(), true);
  auto restored = rehydration.rehydrate(*document);
  check(static_cast<bool>(restored), "decompress(compress(x)) succeeds");

  std::unordered_set<std::string_view> written;
  for (const vantrel::Token& token : document->tokens) {
    if (!token.is_text()) continue;
    vantrel::for_each_line(token.text.view(), [&](std::string_view line) { written.insert(line); });
  }
  std::unordered_set<std::string_view> back;
  const std::string& restored_text = restored.value();
  vantrel::for_each_line(restored_text, [&](std::string_view line) { back.insert(line); });
  vantrel::for_each_line(text, [&](std::string_view line) {
    bool tagged = false;
    for (const vantrel::RecordTag& tag : vantrel::record_tags())
      tagged = tagged || line.find(tag.tag) != std::string_view::npos;
    if (tagged && written.contains(line))
      check(back.contains(line), "a line the run passed through comes back");
  });
  return 0;
}
