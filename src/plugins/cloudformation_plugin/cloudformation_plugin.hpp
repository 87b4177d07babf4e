#pragma once

// The "cloudformation" plugin, made for AWS CloudFormation stack-event listings as the AWS
// command-line tool prints them (text or table form). It counts the events per resource status
// in one "EVENTS:" line, keeps up to 80 event rows with runs of blanks collapsed and table
// borders dropped, and puts failed and rolled-back events and error lines after them.

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/common/infra_tool_frame.hpp"

namespace vantrel::plugins {

class CloudFormationPlugin final : public InfraToolPlugin {
 public:
  static constexpr std::string_view kName = "cloudformation";
  static constexpr std::uint8_t kPriority = 93;
  static constexpr CategoryClaim kCategories[] = {{"cloudformation"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  CloudFormationPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
};

// The summary of a stack-event listing (escape-stripped), or the text itself.
std::string compact_cloudformation(std::string_view text);

}  // namespace vantrel::plugins
