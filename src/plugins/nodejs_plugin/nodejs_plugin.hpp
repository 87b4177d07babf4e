#pragma once

// The "nodejs" plugin, made for the console output of JavaScript and TypeScript tooling: npm,
// yarn and pnpm installs, the TypeScript compiler, eslint's stylish report, webpack's build
// report and jest and vitest runs. Each run of a tool's lines that a section routine recognises
// becomes one or a few bracketed summary lines ("[NPM] ", "[TSC] ", "[ESLINT] ", "[JEST] ", ...);
// every other line stays as it is. Paths become readable path references. The summaries are
// lossy: decompression gives the text back unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class NodeJsPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "nodejs";
  static constexpr std::uint8_t kPriority = 90;
  static constexpr CategoryClaim kCategories[] = {{"node"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext&) const override { return text; }
};

namespace nodejs {

// What a section routine makes of the lines from its trigger on: the summary text and how many
// lines it stands for. Zero lines consumed means the routine declines and `text` is ignored.
struct SectionResult {
  std::string text;
  std::size_t consumed = 0;
};

using LineSpan = std::span<const std::string_view>;

// The rewriting core of the plugin: every recognised tool run folded, other lines kept, each
// written line ending in "\n".
std::string apply_advanced_compression(std::string_view text);

// Package installs. Each declines unless its summary is shorter than the lines it examined.
SectionResult compress_npm_install(LineSpan lines);
SectionResult compress_yarn_install(LineSpan lines);
SectionResult compress_pnpm_install(LineSpan lines);

// Diagnostics and bundler reports.
SectionResult compress_tsc_output_v2(LineSpan lines);
SectionResult compress_eslint_output(LineSpan lines);
SectionResult compress_webpack_output(LineSpan lines);

// Test runners.
SectionResult compress_jest_output(LineSpan lines);
SectionResult compress_vitest_output(LineSpan lines);
// A vitest count line such as ' ✓ 12 passed': a pass or fail mark followed by a number.
bool is_vitest_summary_line(std::string_view line);

}  // namespace nodejs

}  // namespace vantrel::plugins
