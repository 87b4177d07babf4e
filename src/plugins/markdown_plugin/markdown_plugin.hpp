#pragma once

// Markdown documents (README files, issue bodies, generated reports): recognised by headings,
// web links, images and lists. Compression removes HTML comments that open and close on one
// line; that is not reversible, so decompression returns its text as it stands.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class MarkdownPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "markdown";
  static constexpr std::uint8_t kPriority = 110;

  MarkdownPlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // Heading 0.4, web link 0.3, image 0.3 (an image is a link as well), list 0.2; claimed above
  // 0.3, with the score capped at 1.0 as the confidence.
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  bool reads_whole_documents() const override { return true; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // Link targets lose their query string: '[docs](/a/b?x=1)' becomes '[docs](/a/b?...)'.
  std::string normalize(std::string_view text) const override;

  // One-line HTML comments ('<!-- TODO -->') are removed by compress.
  bool strip_comments = true;
};

}  // namespace vantrel::plugins
