#pragma once

// The "java_stack" plugin, made for Java and Kotlin stack traces as applications and build
// tools print them. Four passes thin a trace out: a repeated trace is reported once, a stack
// deeper than 20 frames is cut, suppressed exceptions after the first are folded, and a summary
// of the exception classes is appended. Then exception heads and frames become "$JEX|" and
// "$JST|" records whose package parts are dictionary references; cause lines stay as written.
// Decompression turns the records back into the lines they came from, byte for byte, and reads
// the "$JCB|" cause records of documents written before. What the passes removed stays removed.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class JavaStackPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "java_stack";
  static constexpr std::uint8_t kPriority = 86;
  static constexpr std::string_view kRecordTags[] = {"$JST|", "$JEX|", "$JCB|"};
  static constexpr CategoryClaim kCategories[] = {{"java"}};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags, .categories = kCategories};

  JavaStackPlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // Identical traces (an "Exception in thread" head and the lines after it, up to a blank
  // line or the next head): the first stays, the second becomes one "[DUPLICATE]" line that
  // says how often the trace occurred, later ones go.
  static std::string dedupe_same_stack(std::string_view text);
  // Frames 21 and later of one stack become one "[STACK]" line counting that stack's frames.
  static std::string truncate_deep_stack(std::string_view text);
  // The first suppressed exception keeps its frames; the second head becomes one
  // "[SUPPRESSED]" line, and the frames of the second and later ones go.
  static std::string compress_suppressed_exceptions(std::string_view text);
  // The text with a "[SUMMARY]" line of the "Exception in thread" classes under "java.".
  static std::string extract_exception_summary(std::string_view text);
  // "$PKn.SimpleName" for a class ending in Exception, Error or Throwable, else one reference
  // for the whole name (names of 4 bytes or less, and everything when unbound, stay as written).
  static std::string encode_exception_class_name(std::string_view name, const DictionaryEngine& engine);
  // The four passes and the record encoding of one slice text.
  static std::string compress_lines_to_text(std::string_view text, const DictionaryEngine& engine,
                                            TimestampConverter* converter);
};

}  // namespace vantrel::plugins
