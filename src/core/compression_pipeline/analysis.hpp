#pragma once

// What the pipeline asks of the content analyzer: the plugin of a document's category, the
// plugin of a document wrapper, and the preferred plugins of a slice.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_slicer/slice.hpp"

#if __has_include("core/content_analyzer/types.hpp")
#include "core/content_analyzer/types.hpp"
#define VANTREL_HAS_CONTENT_ANALYZER 1
#else
namespace vantrel {
// Stand-in while the analyzer is not part of the tree: no category, no hints.
class ContentAnalyzer {};
}  // namespace vantrel
#endif

namespace vantrel::analysis {

// The initial sticky plugin of the document's category; nothing without a category.
std::optional<std::string> document_plugin(const ContentAnalyzer& analyzer, std::string_view text);
// The plugin of the document's wrapper category ("syslog", "ci_log", "cloud_log").
std::optional<std::string> skin_plugin(const ContentAnalyzer& analyzer, std::string_view text);
// The plugin names the dispatcher tries first for this slice (possibly none).
std::vector<std::string> slice_hints(const ContentAnalyzer& analyzer, const Slice& slice);

}  // namespace vantrel::analysis
