#pragma once

// The "xcode_log" plugin, made for xcodebuild output. Its four most frequent kinds of line
// become "$XC|" records whose paths and long argument tails go into the dictionary: build
// steps ("CodeSign /path/Demo.app (in target 'Demo' from project 'Demo')"), tool invocations run
// from the Xcode bundle or /usr/bin, "cd" lines and "Using response file:" lines. A run of
// compiler probe lines that read /dev/null becomes one counter record. Every record is written
// only where decompression gives its line back byte for byte; the probe counter stays a
// counter. Everything else is kept as it stands.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class XcodeLogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "xcode_log";
  static constexpr std::uint8_t kPriority = 195;
  static constexpr std::string_view kRecordTags[] = {"$XC|"};
  static constexpr CategoryClaim kCategories[] = {{"xcode"}};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags, .categories = kCategories};
  // The widest indent a record may restore; a larger number in a record is not believed.
  static constexpr std::uint64_t kMaxIndent = 4096;

  XcodeLogPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  // The hashed DerivedData folder name replaced by "[PROJECT]".
  std::string normalize(std::string_view text) const override;

 private:
  // Whether the text holds two or more build-step lines.
  static bool has_build_steps(std::string_view text);
  // Whether the text holds an action's closing line or two of XCTest's report lines.
  static bool has_own_report(std::string_view text);

  // Shared handles on the process-wide compiled patterns.
  Regex step_re_;
  Regex tool_re_;
};

}  // namespace vantrel::plugins
