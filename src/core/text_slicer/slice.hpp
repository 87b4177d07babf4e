#pragma once

// The unit of input that the dispatcher offers to plugins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/cow_str.hpp"

namespace vantrel {

enum class SliceType : std::uint8_t {
  Line,
  Paragraph,
  CodeBlock,
  HtmlBlock,
  JsonBlock,
  XmlBlock,
  SqlBlock,
  StackTrace,
  LogBlock,
  TemplateBlock,
  VueComponent,
  ReactComponent,
  AngularComponent,
  SvelteComponent,
  JinjaTemplate,
  ThymeleafTemplate,
  FreemarkerTemplate,
  ERBTemplate,
  RazorTemplate,
  BladeTemplate,
  HandlebarsTemplate,
  Binary,
  GitDiffBlock,
  Unknown,
};

inline constexpr std::size_t kSliceTypeCount = 24;

// The slice type's name as written in framework rule files ("Line", "GitDiffBlock", ...).
std::string_view to_string(SliceType type);
std::optional<SliceType> slice_type_from_name(std::string_view name);

struct Slice {
  CowStr text;  // without line terminator; borrows the input where it is a single unchanged line
  std::uint64_t slice_id = 0;
  std::uint64_t byte_offset = 0;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  const std::string* source = nullptr;  // the reader's source description, when it has one
  SliceType slice_type = SliceType::Line;
  // Empty lines that closed the paragraph and are left out of its text: their line ends follow
  // the paragraph's last line (see TextSlicer::flush_paragraph_buffer).
  std::uint32_t empty_lines_after = 0;

  std::string_view view() const noexcept { return text.view(); }
};

}  // namespace vantrel
