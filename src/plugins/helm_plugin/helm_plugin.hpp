#pragma once

// The "helm" plugin, made for the output of Helm: the release report of `helm install`,
// `helm upgrade` and `helm status` (name, deployment time, namespace, status, revision, test
// results) folded into one line, the Kubernetes resources it lists as one "RES:" line, and the
// error lines. Output without a report (repository or dependency update, uninstall, version)
// becomes one status line; a repository that could not be updated keeps its line and reason.

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/common/infra_tool_frame.hpp"

namespace vantrel::plugins {

class HelmPlugin final : public InfraToolPlugin {
 public:
  static constexpr std::string_view kName = "helm";
  static constexpr std::uint8_t kPriority = 94;
  static constexpr CategoryClaim kCategories[] = {{"helm"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  HelmPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
};

// The summary of one Helm command's output (escape-stripped), or the text itself.
std::string compact_helm(std::string_view text);

}  // namespace vantrel::plugins
