// Fuzz target: the output-document reader and `decompress` behind it.
//
// Any text may reach `decompress`, so `from_str` must fail cleanly on garbage. A document it
// accepts must survive a write and a second read unchanged, resolving its token texts through
// its own dictionary must stay bounded however the values refer to one another, and restoring
// it as the module does must neither fail nor run away.

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/registry.hpp"
#include "core/document/serialize.hpp"
#include "core/rehydration_pipeline/rehydration_pipeline.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

// A ratio beyond the float range reads as infinity, which the writer spells null, which the reader
// rejects: the format itself does not round-trip such a document, so the check skips it.
bool ratios_finite(const vantrel::CompressionMetadata& m) {
  return std::isfinite(m.compression_ratio) && std::isfinite(m.token_ratio);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = vantrel::from_str(text);
  if (!doc) {
    check(!doc.error().to_string().empty(), "a read error carries a message");
    return 0;
  }
  const vantrel::CompressionOutput& out = *doc;

  if (ratios_finite(out.metadata)) {
    const std::string written = vantrel::serialize(out);
    auto again = vantrel::from_str(written);
    check(static_cast<bool>(again), "a written document reads back");
    check(*again == out, "a written document reads back equal");
    check(vantrel::serialize(*again) == written, "writing is stable");
  }

  // Each distinct token text once, with a small explicit limit: the default one (64 MiB) is
  // reached through the restore below, and reaching it once per token would only slow the search.
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  absl::flat_hash_set<std::string_view> seen;
  for (const vantrel::Token& t : out.tokens) {
    const std::string_view s = t.text.view();
    if (!seen.insert(s).second) continue;
    check(out.dictionary.resolve_recursive(s, kLimit).size() <= std::max(kLimit, s.size()),
          "resolution stops at its limit");
    check(out.dictionary.resolve_for_ai(s, kLimit).size() <= std::max(kLimit, s.size()) + 128,
          "reading-mode resolution stops at its limit");
    (void)out.dictionary.resolve_one_level(s);
  }

  // As the module's decompress runs it: the check for unresolved references is off, so it
  // cannot fail.
  const vantrel::RehydrationPipeline rehydration(out.dictionary, vantrel::get_plugins(), true);
  check(static_cast<bool>(rehydration.rehydrate(out)), "a document that reads restores");
  return 0;
}
