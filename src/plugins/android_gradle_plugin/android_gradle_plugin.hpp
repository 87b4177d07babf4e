#pragma once

// The "android_gradle" plugin, made for Gradle build logs, Android builds and the CI job logs
// that wrap them. Three passes: runs of six or more Android resource-removal warnings of one
// package become one "[RES_WARN_AGG: ...]" line; a log of five or more "> Task " lines becomes
// a digest (the lines before the first task, "[GRADLE]" task and download counts, the failed
// tasks and the lines that explain a failure or mark a CI runner's steps); dumps of nine or more
// CI environment variables become one "[ENV_BLOCK: ...]" line. Lossy: decompression gives the
// text back as it is.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class AndroidGradlePlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "android_gradle";
  static constexpr std::uint8_t kPriority = 80;
  static constexpr CategoryClaim kCategories[] = {{"gradle"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  AndroidGradlePlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // Runs of more than five "warn: removing resource" lines of one package as one line.
  static std::string optimize_resource_warnings(std::string_view text);
  // The digest of a log with five or more task lines, or the text itself.
  static std::string optimize_generic_gradle(std::string_view text);
  // Blocks of nine or more NAME=value lines as one "[ENV_BLOCK: ...]" line.
  static std::string optimize_jenkins_env(std::string_view text);
};

namespace gradle {

// Whether a trimmed line explains a failure (exceptions, compiler diagnostics, assertion
// messages, build-scan and deprecation notes).
bool is_diagnostic_detail(std::string_view line);
// Whether a trimmed line marks a CI runner's own step or a test failure.
bool is_ci_gradle_signal(std::string_view line);

}  // namespace gradle

}  // namespace vantrel::plugins
