#pragma once

// The "pulumi" plugin, made for the output of `pulumi preview` and `pulumi up`. It keeps the
// first line, the "Resources:" heading lines, the error lines with the detail lines indented
// under an "error:" line, one "OPS: +add ~update -delete" totals line (followed by "+-replace"
// when a step replaces) and one line per resource step, child steps drawn in the tree included,
// with a one-letter operation (A create, M update, D delete, R replace), the resource's type
// and name as a path reference and, for a step that failed, its status. Output without any of
// these becomes one status line (unchanged resources, stack outputs, an installed plugin, the
// version).

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/common/infra_tool_frame.hpp"

namespace vantrel::plugins {

class PulumiPlugin final : public InfraToolPlugin {
 public:
  static constexpr std::string_view kName = "pulumi";
  static constexpr std::uint8_t kPriority = 92;
  static constexpr CategoryClaim kCategories[] = {{"pulumi"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  PulumiPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
};

// The summary of a preview or update (escape-stripped), or the text itself.
std::string compact_pulumi(std::string_view text, const DictionaryEngine& engine);

}  // namespace vantrel::plugins
