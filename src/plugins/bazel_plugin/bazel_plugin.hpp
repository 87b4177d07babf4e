#pragma once

// The "bazel" plugin, made for the console output of Bazel. `bazel version` becomes one "VER"
// line and `bazel query` one "TARGETS[n]:" line; a build, test or run keeps its analysis and
// timing lines, the built targets with their output files, the test results and the error
// lines, also the error lines inside a target block. Output with nothing of that becomes a
// status line for `bazel query`, `bazel sync` or `bazel clean`.

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/common/infra_tool_frame.hpp"

namespace vantrel::plugins {

class BazelPlugin final : public InfraToolPlugin {
 public:
  static constexpr std::string_view kName = "bazel";
  static constexpr std::uint8_t kPriority = 95;
  static constexpr CategoryClaim kCategories[] = {{"bazel"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  BazelPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
};

// The summary of one Bazel command's output (escape-stripped), or the text itself.
std::string compact_bazel(std::string_view text);

}  // namespace vantrel::plugins
