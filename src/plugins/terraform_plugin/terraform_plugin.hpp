#pragma once

// The "terraform" plugin, made for the output of `terraform plan` and `terraform apply`. It
// keeps the first line, the plan totals ("PLAN: +add ~change -destroy"), one line per resource
// the plan touches with a one-letter action (A created, M updated, D destroyed, R replaced,
// * other) and its address as a path reference (a resource an apply destroys without printing
// its plan is named from its progress line), the error lines with the locations their
// diagnostics point at ("on main.tf line 12, ...", "with aws_instance.web,") and a count of
// the attributes known only after apply. Output without any of these becomes one status line (a clean plan, an
// import, the selected workspace or the version).

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/common/infra_tool_frame.hpp"

namespace vantrel::plugins {

class TerraformPlugin final : public InfraToolPlugin {
 public:
  static constexpr std::string_view kName = "terraform";
  static constexpr std::uint8_t kPriority = 90;
  static constexpr CategoryClaim kCategories[] = {{"terraform"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  TerraformPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
};

// The summary of a plan or apply (escape-stripped), or the text itself.
std::string compact_terraform(std::string_view text, const DictionaryEngine& engine);

}  // namespace vantrel::plugins
