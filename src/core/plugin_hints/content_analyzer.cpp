// Anchored line rules, the configuration-text test and the classifier fallback.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/plugin_hints/content_analyzer.hpp"
#include "core/category_model/features.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel {
namespace {

// The classifier's category is used only at this confidence or above; a lower score gives no
// category.
constexpr float kMinConfidence = 0.4f;

// Calls `f` with each of the first `limit` lines of the text, trimmed of white space at its
// start, until it returns true; says whether it did. Only those lines are read, so the cost
// does not grow with the text.
template <typename F>
bool any_of_first_lines(std::string_view text, int limit, F&& f) {
  int n = 0;
  for (const Line& line : Lines(text)) {
    if (n++ == limit) break;
    if (f(unicode::trim_start(line.text))) return true;
  }
  return false;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

bool is_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'_' || c == U'-' || c == U'.'; }

// The caller has already seen the leading '['. The name between the brackets must be non-empty and
// made only of key characters, and only white space or a '#' comment may follow the ']'. So
// "[db.main] # x" counts, while "[]" (close is 1, the name is empty) and "[a b]" do not.
bool is_section_header(std::string_view line) {
  const std::size_t close = line.find(']', 1);
  if (close == std::string_view::npos) return false;
  const std::string_view name = line.substr(1, close - 1);
  const std::string_view after = unicode::trim_start(line.substr(close + 1));
  if (!(after.empty() || after.starts_with('#')) || name.empty()) return false;
  for (char c : name) {
    // The cast keeps bytes of 0x80 and above positive, so they reach is_key_char as values 128 to
    // 255 and fail it; a non-ASCII name is refused.
    if (!is_key_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Everything before the first '=' must decode to key characters or white space, so "max size = 4"
// counts, "a:b=c" does not, and a line with no '=' never counts.
bool is_assignment(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view key = line.substr(0, eq);
  std::size_t i = 0;
  while (i < key.size()) {
    const char32_t cp = unicode::decode_utf8(key, i);
    if (!is_key_char(cp) && !unicode::is_white_space(cp)) return false;
  }
  return true;
}

// The classifier's category when it is confident enough and names real content.
std::optional<Category> classified_category(std::string_view text) {
  const Classification c = features::classifier().classify(text);
  if (c.confidence >= kMinConfidence && c.category != Category::GenericText) return c.category;
  return std::nullopt;
}

std::vector<std::string_view> plugins_of(Category category) {
  const auto names = category.candidate_plugins();
  return {names.begin(), names.end()};
}

}  // namespace

// The .NET test is tried first, so a text matching both rules is Dotnet. A line such as
// "error[E0308]: mismatched types" within the first 12 lines gives Cargo.
std::optional<Category> anchored_category(std::string_view text) {
  if (any_of_first_lines(text, 10, [](std::string_view line) {
        return line.starts_with("dotnet test ") || (line.starts_with("Test run for ") && contains(line, ".dll"));
      })) {
    return Category::Dotnet;
  }
  if (any_of_first_lines(text, 12,
                         [](std::string_view line) { return line.starts_with("error[E") && contains(line, "]:"); })) {
    return Category::Cargo;
  }
  return std::nullopt;
}

// The lambda always returns false, so all of the first 40 lines are read and counted; lines
// starting with '#' or ';' are skipped. "[db]" plus "host=x" (one header, one assignment) is
// config-like; two assignments alone are not.
bool is_config_like_text(std::string_view text) {
  std::size_t headers = 0;
  std::size_t assignments = 0;
  any_of_first_lines(text, 40, [&](std::string_view line) {
    if (line.empty() || line.front() == '#' || line.front() == ';') return false;
    if (line.front() == '[') {
      if (is_section_header(line)) ++headers;
    } else if (is_key_char(static_cast<unsigned char>(line.front()))) {
      if (is_assignment(line)) ++assignments;
    }
    return false;
  });
  return (headers >= 1 && assignments >= 1) || assignments >= 3;
}

// The anchored line rules win over the classifier; the classifier is asked only when none of them
// matches.
std::optional<Category> ContentAnalyzer::document_category(std::string_view text) const {
  if (auto anchored = anchored_category(text)) return anchored;
  return classified_category(text);
}

// Only the three log categories are passed on; any other category gives nothing.
std::optional<Category> ContentAnalyzer::document_skin(std::string_view text) const {
  const auto category = document_category(text);
  if (category &&
      (*category == Category::Syslog || *category == Category::CiLog || *category == Category::CloudLog)) {
    return category;
  }
  return std::nullopt;
}

std::vector<std::string_view> ContentAnalyzer::candidate_plugins_for_text(std::string_view text) const {
  // The configuration test counts only when a plugin has the Configuration role (its name is
  // non-empty); otherwise the anchored rules and the classifier still decide.
  if (is_config_like_text(text)) {
    const std::string_view config = plugin_with_role(PluginRole::Configuration);
    if (!config.empty()) return {config};
  }
  if (auto anchored = anchored_category(text)) return plugins_of(*anchored);
  VT_SPAN("bayesian_fallback");
  if (auto category = classified_category(text)) return plugins_of(*category);
  // Empty when no rule matches and the classifier is unsure or says generic text.
  return {};
}

const std::vector<std::string_view>& ContentAnalyzer::all_candidate_plugins() {
  // Built once on first use: the configuration plugin comes first, then each category's names in
  // category order. A name already listed keeps its first place.
  static const std::vector<std::string_view> kAll = [] {
    std::vector<std::string_view> names;
    if (const std::string_view config = plugin_with_role(PluginRole::Configuration); !config.empty())
      names.push_back(config);
    for (const Category c : Category::all()) {
      for (const std::string_view name : c.candidate_plugins()) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
    return names;
  }();
  return kAll;
}

}  // namespace vantrel
