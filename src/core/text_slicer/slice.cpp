/*
 * Maps each SliceType to the name that rule files use and back, through one name table indexed by
 * the enum's value.
 */
#include "core/text_slicer/slice.hpp"

#include <array>

namespace vantrel {

namespace {
// The names stand in the enum's order, so a type's underlying value is its index here.
constexpr std::array<std::string_view, kSliceTypeCount> kNames = {
    "Line",          "Paragraph",         "CodeBlock",          "HtmlBlock",       "JsonBlock",
    "XmlBlock",      "SqlBlock",          "StackTrace",         "LogBlock",        "TemplateBlock",
    "VueComponent",  "ReactComponent",    "AngularComponent",   "SvelteComponent", "JinjaTemplate",
    "ThymeleafTemplate", "FreemarkerTemplate", "ERBTemplate",   "RazorTemplate",   "BladeTemplate",
    "HandlebarsTemplate", "Binary",       "GitDiffBlock",       "Unknown",
};
}  // namespace

std::string_view to_string(SliceType type) { return kNames[static_cast<std::size_t>(type)]; }

std::optional<SliceType> slice_type_from_name(std::string_view name) {
  // A linear, case-sensitive search: "Line" gives SliceType::Line (index 0), while "line" gives no
  // type.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<SliceType>(i);
  }
  return std::nullopt;
}

}  // namespace vantrel
