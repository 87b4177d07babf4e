#pragma once

// The unified-diff plugin, for diff output recognised by its content ("diff --git" headers,
// "--- a/" and "+++ b/" file lines, or a text that starts with a hunk header), whatever wrote
// it. Of the unchanged lines of a hunk it keeps the one next to each change and the last one,
// and writes each run it drops as one "... N context lines suppressed ..." line; file headers,
// changed lines, "\ No newline at end of file" notes and everything outside hunks are kept in
// place, and hunk headers lose their section heading. A hunk holds the lines its header counts
// and no more. Lossy: decompression gives the text back as it stands.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class GitDiffPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "git_diff";
  static constexpr std::uint8_t kPriority = 160;
  static constexpr CategoryClaim kCategories[] = {{"git_diff"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The shortened diff, or `text` itself when that would not be shorter.
  std::string compress_diff(std::string_view text) const;
  // The shortened diff, however long it is. Every line of it ends with a line feed.
  std::string shorten_hunks(std::string_view text) const;

  // Unchanged lines kept before and after each change.
  std::size_t context_lines = 1;
};

namespace git_diff_plugin {
// "diff --git a/<old> b/<new>", groups "old" and "new".
const Regex& DIFF_HEADER_RE();
// "@@ -<os>,<ol> +<ns>,<nl> @@" at the start of the text, one group per number.
const Regex& HUNK_HEADER_RE();
}  // namespace git_diff_plugin

}  // namespace vantrel::plugins
