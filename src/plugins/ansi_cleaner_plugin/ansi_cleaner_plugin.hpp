#pragma once

// Terminal output full of colour codes and carriage-return redraws (progress bars, spinners):
// the escapes are removed, each redrawn line keeps only its last drawing, and the clean text
// goes on to the path plugin. Its detection stays at the dispatcher's threshold, so it is never
// a candidate; it runs only when called directly. Lossy: decompression returns its text as it
// stands.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class AnsiCleanerPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "ansi_cleaner";
  static constexpr std::uint8_t kPriority = 255;

  AnsiCleanerPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // Found when the slice holds an escape sequence; the confidence is 0.1 either way.
  Detection detect(const Slice& slice) const override;
  // The escape byte that every sequence opens with: the dispatcher asks detection only where
  // one is, instead of on every slice.
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  // The text with every escape sequence removed.
  std::string normalize(std::string_view text) const override;

 private:
  // ESC with one of "@".."Z", "-", "_", or a CSI sequence: shared handle on the process-wide
  // compiled pattern.
  Regex escape_regex_;
};

}  // namespace vantrel::plugins
