#pragma once

// The "dotnet" plugin, made for .NET runtime stack traces and MSBuild C# compiler errors. A
// frame line loses its argument list ("  at App.Worker.Run(...) in Worker.cs:line 42", with a
// uniform two-blank indent); a compiler error line is rebuilt with single blanks between its
// parts. Nothing goes to the dictionary, and decompression gives the text back as it is: the
// shortening is not undone.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class DotNetPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "dotnet";
  static constexpr std::uint8_t kPriority = 120;
  static constexpr CategoryClaim kCategories[] = {{"dotnet"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  explicit DotNetPlugin(bool rewrite_frames = true, bool rewrite_msbuild = true)
      : rewrite_frames_(rewrite_frames), rewrite_msbuild_(rewrite_msbuild) {}

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // Paths left in the output become the path plugin's references.
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  // A Windows profile directory on any drive, for any user, becomes "C:\Users\[USER]\".
  std::string normalize(std::string_view text) const override;

  // The frame and compiler-error rewriting of one slice text.
  std::string compact(std::string_view text) const;
  // Every C# compiler error of the text rebuilt with single blanks between its parts.
  static std::string compress_msbuild(std::string_view text);

 private:
  bool rewrite_frames_;
  bool rewrite_msbuild_;
};

}  // namespace vantrel::plugins
