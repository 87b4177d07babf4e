#pragma once

// The "artifact_summary" plugin, made for the machine-readable reports that CI jobs leave
// behind: JUnit XML test reports and SARIF static-analysis results. A report shrinks to its
// first line and a few anchor lines: for JUnit the totals, chosen properties, up to ten failing
// tests, a sample of skipped ones and the slowest stored case ("JUNIT|" lines); for SARIF the
// totals, failed tool runs, the first findings and the most frequent rules ("SARIF|" lines).
// The summaries are lossy: decompression only resolves dictionary references. A report that
// does not parse is left to the other plugins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class ArtifactSummaryPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "artifact_summary";
  static constexpr std::uint8_t kPriority = 55;
  // Every answer carries this confidence, matched or not.
  static constexpr float kConfidence = 1.0f;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
};

// One test case that did not pass, in document order.
struct JunitCase {
  std::string suite;
  std::string name;
  std::string classname;
  std::string message;
  double time = 0.0;
  std::uint8_t status = 0;  // 0 passed, 1 failure, 2 error, 3 skipped
};

struct JunitSummary {
  std::uint64_t suites = 0;
  std::uint64_t tests = 0;
  std::uint64_t failures = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  double time = 0.0;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<JunitCase> cases;
};

struct SarifFinding {
  std::string level;
  std::string rule;
  std::string location;
  std::optional<std::uint64_t> line;
  std::string message;
};

struct SarifSummary {
  std::uint64_t runs = 0;
  std::uint64_t results = 0;
  std::uint64_t error = 0;
  std::uint64_t warning = 0;
  std::uint64_t note = 0;
  std::uint64_t none = 0;
  std::vector<std::string> tools;
  std::uint64_t invocations_ok = 0;
  std::uint64_t invocations_failed = 0;
  std::vector<std::string> failed_commands;
  std::vector<std::pair<std::string, std::uint64_t>> rule_counts;  // by rule id, byte order
  std::vector<SarifFinding> findings;
};

// The compress road on a text: escapes stripped, reduced, an error line kept, and the text
// itself when the summary would be longer.
std::string compress_artifact_text(std::string_view text);

// The report reduced to its first line and "JUNIT|" or "SARIF|" lines; the text itself when it
// is no report this plugin reads.
std::string compact_artifact_summary(std::string_view text);

// Report-kind tests; ASCII letters compared without case.
bool looks_like_junit(std::string_view text);
bool looks_like_sarif(std::string_view text);

// Nothing when the XML does not parse or holds no test.
std::optional<JunitSummary> parse_junit(std::string_view text);
void render_junit_summary(const JunitSummary& summary, std::vector<std::string>& out);

// Nothing when the text is not one JSON document with a "runs" array.
std::optional<SarifSummary> parse_sarif(std::string_view text);
void render_sarif_summary(const SarifSummary& summary, std::vector<std::string>& out);

// Line breaks to spaces, then trimmed with runs of blanks collapsed.
std::string one_line(std::string_view text);
// At most `limit` bytes, cut on a character boundary, then "..." when anything was cut.
std::string truncate_bytes(std::string_view text, std::size_t limit);

}  // namespace vantrel::plugins
