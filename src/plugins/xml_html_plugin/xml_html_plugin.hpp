#pragma once

// The "xml_html" plugin, made for markup: XML documents, HTML pages and slices cut out of them.
// It removes the white space that stands between a closing ">" and the next "<"
// (indentation and line breaks between tags). The rewriting is lossy and not restored; the
// path plugin runs on the output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class XmlHtmlPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "xml_html";
  static constexpr std::uint8_t kPriority = 140;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // Claims a slice whose first 1000 bytes hold two "<", two ">" and a "</" and whose first
  // markup event reads without error, where every word of the slice lies inside an element.
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  // Declines an input whose words do not all lie inside elements: a log that quotes a page or a
  // configuration is cut into slices, and those that hold only the quoted lines look like markup.
  bool declines_input(std::string_view text) const override;
  // By an end tag's opening, part by part; the elements are read only in an input that holds one.
  std::optional<std::uint32_t> input_marks(std::string_view part) const override;
  bool declines_marked_input(std::string_view text, std::uint32_t marks) const override;
  bool reads_whole_documents() const override { return true; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }

  // Whether the first event of `window` reads without error; a window that opens with text
  // reads only where each of its "<" opens markup (a start tag, an end tag, "<!" or "<?") and
  // no Markdown heading or fence comes before its first tag. The window is read as the start
  // of a longer text, so a cut inside a later tag is no error.
  static bool first_event_reads(std::string_view window);
  // Whether no word of the text lies outside every element: only white space, declarations,
  // comments and instructions stand between its elements. Text before an end tag whose element
  // opened before the text began (a slice cut out of a document) lay inside that element.
  // HTML's void elements need no end tag, and a stray end tag inside an element changes nothing.
  static bool text_lies_in_elements(std::string_view text);
  // The text with every run of white space between ">" and "<" removed.
  static std::string squeeze_between_tags(std::string_view text);
};

}  // namespace vantrel::plugins
