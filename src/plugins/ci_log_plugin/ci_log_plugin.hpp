#pragma once

// The "ci_log" plugin, made for the logs of continuous-integration jobs: GitHub Actions (and
// act), GitLab CI, Jenkins pipelines, Azure Pipelines, CircleCI, Buildkite, TeamCity, Travis CI
// and two plain custom formats. It has three jobs:
// - a slice that carries CI markers shrinks to its first line, one "CI|SUMMARY|" line, up to
//   six "CI|STEP|" lines and one "!CI|ERROR|" line per error it reports, each with its whole
//   message (lossy; decompression only resolves dictionary references); where that is no
//   shorter, the slice stays as written with its repeated directories as path references;
// - before slicing, `unwrap` takes the ISO timestamp and the Jenkins "[Pipeline] " prefix off
//   every line, so that the tool output inside the log reaches its own plugin;
// - `peel_document` splits a small log into its CI framing (step headers and ends, runner and
//   exit lines), compacted at once, and the tool output between, which is sliced as usual.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class CiLogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "ci_log";
  static constexpr std::uint8_t kPriority = 40;
  static constexpr CategoryClaim kCategories[] = {{"ci_log"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};
  // Every answer carries this confidence, matched or not.
  static constexpr float kConfidence = 0.94f;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  std::optional<std::string> unwrap(std::string_view text) const override;
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const override;
};

// Whether the text carries one of the CI markers, ASCII letters compared without case.
bool has_ci_marker(std::string_view text);

// The compress road on a text: escapes stripped, compacted, an error line kept, and the text
// itself when the summary would be longer.
std::string compress_ci_text(std::string_view text);

// The text with the CI timestamp ("2024-05-01T12:00:00.5Z ") and then the Jenkins "[Pipeline] "
// prefix taken off each line; nothing when no line carries either. Line ends (also "\r\n" and a
// missing final "\n") stay as they are.
std::optional<std::string> unwrap_ci_lines(std::string_view text);

// The length of the runner's prefix of a line: its ISO timestamp ("2024-05-01T12:00:00.5Z ")
// and then a Jenkins "[Pipeline] "; 0 when it has neither.
std::size_t ci_line_prefix_length(std::string_view line);

// Whether the (trimmed) line is CI framing: runner banners, exit-code lines, service commands.
bool is_ci_skin_marker(std::string_view line);

// The log reduced to its anchor line, "CI|SUMMARY|", "CI|STEP|" and "!CI|ERROR|" lines; the text
// itself when it has no non-blank line.
std::string compact_ci_log(std::string_view text);

// The provider whose markers the (lowered) text carries first in the table; "ci" for none.
std::string_view detect_provider(std::string_view lowered);

// The step that a step-header line (trimmed) opens, or nothing.
std::optional<std::string> parse_step_name(std::string_view line);

// Whether the (trimmed) line closes a step.
bool is_step_end(std::string_view line);

// The value written key='value' in the line; no unescaping.
std::optional<std::string_view> extract_service_value(std::string_view line, std::string_view key);

// The last decimal number (fitting 64 bits) in the text before the first `keyword`.
std::optional<std::uint64_t> parse_count_before_keyword(std::string_view text, std::string_view keyword);

// The number written directly before the first `keyword` that has one ("1 failed", "1failed");
// occurrences of the word without a number in front ("FAILED. 3 passed") are passed over.
std::optional<std::uint64_t> parse_count_directly_before(std::string_view text, std::string_view keyword);

}  // namespace vantrel::plugins
