#pragma once

// The "smart_path" plugin: replaces the file-system paths of path-bearing text by readable
// path tokens. It claims such text strongly, but only weakly when the text looks like the
// output of a compiler, test runner, bundler, package manager or container tool, so that the
// plugins made for those win. Ten plugins run it as a follow-up on their output text.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class SmartPathPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "smart_path";
  static constexpr std::uint8_t kPriority = 250;
  static constexpr PluginFacts kFacts{.role = PluginRole::PathFallback};

  SmartPathPlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  float highest_confidence() const override;
  // Every claim stands at 0.15 or more: below that only the separator is looked for.
  bool claims_above(const Slice& slice, float threshold) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // The readable path tokens are resolved by the decompression pipeline's dictionary pass.
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // Whether some line, after its leading white space, opens like a compiler diagnostic
  // ("-->", "warning:", "note:", "help:", "error[", "error:").
  static bool has_diagnostic_anchor(std::string_view text);
  // Whether one line, its leading white space removed, looks like the output of a build,
  // test, bundling, package or container tool.
  static bool is_tool_marker(std::string_view trimmed_line);
};

}  // namespace vantrel::plugins
