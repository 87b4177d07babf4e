#pragma once

// The content analyzer: tells the pipeline what kind of machine output a document or a slice
// holds, so that the plugin most likely to fit is tried first. A few anchored line prefixes
// settle the category outright; otherwise the naive Bayes classifier decides, and its answer
// counts only from a confidence of 0.4.

#include <optional>
#include <string_view>
#include <vector>

#include "core/category_model/content_classifier.hpp"
#include "core/text_slicer/slice.hpp"

namespace vantrel {

// "dotnet" when one of the first 10 lines starts with "dotnet test " or with "Test run for "
// and holds ".dll"; else "cargo" when one of the first 12 lines starts with "error[E" and
// holds "]:"; else nothing. Lines are compared after trimming white space at their start.
std::optional<Category> anchored_category(std::string_view text);

// Whether the first 40 lines read like an INI or TOML text: at least one section header and
// one assignment, or at least three assignments.
bool is_config_like_text(std::string_view text);

class ContentAnalyzer {
 public:
  // The category of a whole document; "generic_text" is never returned.
  std::optional<Category> document_category(std::string_view text) const;

  // The document's category when it is a wrapper that a plugin can peel off: "syslog",
  // "ci_log" or "cloud_log".
  std::optional<Category> document_skin(std::string_view text) const;

  // Preferred plugin names for a slice, judged by its text alone; the names are static
  // texts. Empty when nothing fits.
  std::vector<std::string_view> candidate_plugins_for_slice(const Slice& slice) const {
    return candidate_plugins_for_text(slice.view());
  }
  std::vector<std::string_view> candidate_plugins_for_text(std::string_view text) const;

  // Every name that candidate_plugins_for_text can ever return, each once. A plugin outside
  // this list is never preferred, so the dispatcher need not ask for a slice's preferences
  // when all of its candidates are outside it.
  static const std::vector<std::string_view>& all_candidate_plugins();
};

}  // namespace vantrel
