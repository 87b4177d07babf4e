#pragma once

// The "unity_unreal" plugin, made for Unity editor and player logs and Unreal Engine logs. A
// run of more than five asset-loading lines becomes one "[ENGINE_ASSETS: {} objects loaded]"
// line; 32-digit upper-case GUIDs become macro references and file paths path references,
// which decompression resolves again. The count lines stay as they are.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class UnityUnrealPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "unity_unreal";
  static constexpr std::uint8_t kPriority = 88;
  static constexpr CategoryClaim kCategories[] = {{"unity_unreal"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  UnityUnrealPlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // GUIDs become "[GUID]" and hexadecimal addresses "0x[ADDR]".
  std::string normalize(std::string_view text) const override;

  // The rewritten text of one slice; every written line ends with "\n".
  static std::string compact(std::string_view text, const DictionaryEngine& engine);
};

}  // namespace vantrel::plugins
