/*
 * Turns the content analyzer's answers into plugin names the caller owns: a document's category or
 * wrapper category gives its initial sticky plugin, and a slice gives its candidate plugins.
 * Without VANTREL_HAS_CONTENT_ANALYZER each function answers with nothing.
 */
#include "core/compression_pipeline/analysis.hpp"

namespace vantrel::analysis {

#ifdef VANTREL_HAS_CONTENT_ANALYZER

namespace {

// Nothing when there is no category, or the category names no initial sticky plugin; otherwise a
// copy of that name.
template <typename OptCategory>
std::optional<std::string> sticky_of(const OptCategory& category) {
  if (!category) return std::nullopt;
  auto name = category->initial_sticky_plugin();
  if (!name) return std::nullopt;
  return std::string(*name);
}

}  // namespace

std::optional<std::string> document_plugin(const ContentAnalyzer& analyzer, std::string_view text) {
  return sticky_of(analyzer.document_category(text));
}

std::optional<std::string> skin_plugin(const ContentAnalyzer& analyzer, std::string_view text) {
  return sticky_of(analyzer.document_skin(text));
}

std::vector<std::string> slice_hints(const ContentAnalyzer& analyzer, const Slice& slice) {
  // The analyzer hands back views; each name is copied so the list outlives them.
  const auto names = analyzer.candidate_plugins_for_slice(slice);
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.emplace_back(n);
  return out;
}

#else

std::optional<std::string> document_plugin(const ContentAnalyzer&, std::string_view) { return std::nullopt; }
std::optional<std::string> skin_plugin(const ContentAnalyzer&, std::string_view) { return std::nullopt; }
std::vector<std::string> slice_hints(const ContentAnalyzer&, const Slice&) { return {}; }

#endif

}  // namespace vantrel::analysis
