#pragma once

// The frame of the seven plugins made for infrastructure and test tools (Ansible, Bazel,
// CloudFormation, Helm, Pulumi, pytest, Terraform). Each claims a slice by a few phrases of its
// tool, and shrinks it to an anchor line plus summary lines with its own compactor; the frame
// around the compactor is the same for all seven: terminal escapes stripped, the compactor run,
// an error line put back when the summary lost every error word, and the slice kept when the
// summary would be longer. The summaries are lossy: decompression only resolves the dictionary
// references that stand in the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/text.hpp"

namespace vantrel::plugins {

// The tools in the order of their bits in infra_tool_phrase_mask.
enum class InfraTool : std::uint8_t { Ansible, Bazel, CloudFormation, Helm, Pulumi, Pytest, Terraform };

// One bit per tool (1 << tool) whose detection phrases occur in `text`, ASCII letters compared
// without case. One scan answers for all seven tools, and the answer for the last text asked is
// kept per thread, since the dispatcher asks the seven plugins about the same slice in a row.
std::uint8_t infra_tool_phrase_mask(std::string_view text);

// A tool's compactor: the escape-stripped slice text to its summary (or the text itself when
// the summary would hold only the anchor). The engine serves the tools that write path
// references; it may hold no dictionary.
using InfraCompactor = std::string (*)(std::string_view text, const DictionaryEngine& engine);

class InfraToolPlugin : public Plugin {
 public:
  // Every answer carries this confidence, matched or not, except a claim on one of the tool's
  // own status lines at a line start.
  static constexpr float kConfidence = 0.9f;
  static constexpr float kOwnLineConfidence = 1.0f;

  Detection detect(const Slice& slice) const final;
  std::span<const std::string_view> detect_words() const final;
  CompressResult compress(const Slice& slice, const CompressContext& context) const final;
  // Resolves every dictionary reference the dictionary holds, wherever it stands in the text.
  std::string decompress(std::string text, const RestoreContext& context) const final;

  // The frame's compress road on a text: strip escapes, compact, keep an error signal, keep
  // the text when the result would be longer.
  std::string compress_text(std::string_view text, const DictionaryEngine& engine) const;

 protected:
  InfraToolPlugin(InfraTool tool, InfraCompactor compactor) : tool_(tool), compactor_(compactor) {}

 private:
  InfraTool tool_;
  InfraCompactor compactor_;
};

}  // namespace vantrel::plugins
