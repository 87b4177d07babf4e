#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/path_references/path_compressor.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/smart_path_plugin/smart_path_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

// A separator is no format: any plugin that recognises the text claims it more strongly, and
// only plain text (claimed at 0.11) goes to this plugin. Tool output, whose own plugin shortens
// its paths better, lower still.
constexpr float kPlainPathConfidence = 0.2f;
constexpr float kToolOutputConfidence = 0.15f;

constexpr std::string_view kAnchorPrefixes[] = {"-->", "warning:", "note:", "help:", "error[", "error:"};

// Prefixes that alone mark a tool line.
constexpr std::string_view kToolPrefixes[] = {
    "Compiling ",
    "=> [internal]",
    "failed to solve:",
    "writing image sha256:",
    // How an image build names its result in the default public registry.
    "naming to docker.io/",
    "CONTAINER ID",
    "kubectl ",
    "deployment.apps/",
    "statefulset.apps/",
    "daemonset.apps/",
    "waiting for deployment",
    "error: deployment",
    "node_modules",
    "npm ",
    "npm_",
    "pnpm ",
    "yarn ",
    "npx ",
    "at async ",
    "jest ",
    "PASS ",
    "FAIL ",
};

// Substrings that alone mark a tool line, wherever they stand in it.
constexpr std::string_view kToolSubstrings[] = {" test result:",  "docker build",
                                                "docker buildx",  "docker compose",
                                                "docker-compose", "node:internal/",
                                                "internal/modules/cjs/loader.js", " jest ",
                                                "eslint",         "webpack",
                                                "vitest"};

const AhoCorasick& TOOL_SUBSTRING_AC() {
  static const AhoCorasick ac(kToolSubstrings);
  return ac;
}

// Every word that a diagnostic anchor or a tool marker line holds. Text without any of them
// (most text, and the long outputs of the plugins that hand their text on to this one) is
// plain: its lines need not be read one by one.
const AhoCorasick& MARKER_WORDS_AC() {
  static const AhoCorasick ac = [] {
    std::vector<std::string_view> words(std::begin(kAnchorPrefixes), std::end(kAnchorPrefixes));
    words.insert(words.end(), std::begin(kToolPrefixes), std::end(kToolPrefixes));
    words.insert(words.end(), std::begin(kToolSubstrings), std::end(kToolSubstrings));
    // The openings and tails of the marker lines tested one by one in is_tool_marker.
    for (std::string_view w : {"goroutine ", "Finished ", "running ", "[internal]", ".js:", ".cjs:", ".mjs:", ".ts:"}) {
      words.push_back(w);
    }
    return AhoCorasick(words);
  }();
  return ac;
}

bool has_separator(std::string_view s) noexcept {
  // Two library searches rather than a loop over the bytes: a slash, where there is one, stands
  // early in most texts, and a text without one is read once more for a backslash.
  if (s.empty()) return false;
  return std::memchr(s.data(), '/', s.size()) != nullptr || std::memchr(s.data(), '\\', s.size()) != nullptr;
}

bool is_diagnostic_anchor_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  // Every opening starts with one of these bytes; most lines are turned away by their first.
  if (t.empty()) return false;
  if (const char c = t.front(); c != '-' && c != 'w' && c != 'n' && c != 'h' && c != 'e') return false;
  for (std::string_view prefix : kAnchorPrefixes) {
    if (t.starts_with(prefix)) return true;
  }
  return false;
}

// The first word is "#" and one or more ASCII digits ('#12 [internal] load build context').
bool starts_with_step_number(std::string_view t) {
  if (t.size() < 2 || t[0] != '#') return false;
  std::size_t i = 1;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == 1) return false;
  if (i == t.size()) return true;
  std::size_t j = i;
  return unicode::is_white_space(unicode::decode_utf8(t, j));
}

bool is_javascript_frame(std::string_view t) {
  if (!t.starts_with("at ") || !contains(t, "(")) return false;
  return contains_any(t, {".js:", ".cjs:", ".mjs:", ".ts:"});
}

// The text without the markers of the gutter lines of compiler diagnostics (a gutter line keeps
// the label it points with, "  | expected `i32`, found `&str`"), each kept line ending in "\n".
std::string without_gutter_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for_each_line(text, [&out](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    if (!t.starts_with("|")) {
      out += line;
      out += '\n';
    } else if (const std::optional<GutterLabel> g = gutter_label(line)) {
      out += g->lead;
      out += ' ';
      out += g->label;
      out += '\n';
    }
    return false;
  });
  return out;
}

}  // namespace

bool SmartPathPlugin::has_diagnostic_anchor(std::string_view text) {
  // The lines are cut at each "\n" alone: a "\r" before it, which for_each_line leaves out of
  // the line, changes no answer (no opening holds one, and the trim takes it as white space).
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lf == nullptr) lf = end;
    if (is_diagnostic_anchor_line(std::string_view(p, static_cast<std::size_t>(lf - p)))) return true;
    p = lf + 1;
  }
  return false;
}

bool SmartPathPlugin::is_tool_marker(std::string_view t) {
  for (std::string_view prefix : kToolPrefixes) {
    if (t.starts_with(prefix)) return true;
  }
  if (t.starts_with("goroutine ") && contains(t, "[") && contains(t, "]")) return true;
  if (t.starts_with("Finished ") && contains(t, "] target(s) in")) return true;
  if (t.starts_with("running ") && contains(t, " test")) return true;
  if (starts_with_step_number(t) && contains(t, "[internal]")) return true;
  if (is_javascript_frame(t)) return true;
  return TOOL_SUBSTRING_AC().is_match(t);
}

namespace {

constexpr std::string_view kDetectWords[] = {"/", "\\"};

}  // namespace

std::span<const std::string_view> SmartPathPlugin::detect_words() const { return kDetectWords; }

Detection SmartPathPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  if (!has_separator(text)) return {false, 0.0f};
  if (!MARKER_WORDS_AC().is_match(text)) return {true, kPlainPathConfidence};
  if (has_diagnostic_anchor(text)) return {true, kToolOutputConfidence};
  const bool tool_output =
      for_each_line(text, [](std::string_view line) { return is_tool_marker(unicode::trim_start(line)); });
  return {true, tool_output ? kToolOutputConfidence : kPlainPathConfidence};
}

float SmartPathPlugin::highest_confidence() const {
  return std::max(kPlainPathConfidence, kToolOutputConfidence);
}

bool SmartPathPlugin::claims_above(const Slice& slice, float threshold) const {
  static_assert(kToolOutputConfidence < kPlainPathConfidence);
  if (threshold < kToolOutputConfidence) return has_separator(slice.view());
  return Plugin::claims_above(slice, threshold);
}

CompressResult SmartPathPlugin::compress(const Slice& slice, const CompressContext& context) const {
  std::string_view text = slice.view();
  std::string rebuilt;
  if (has_diagnostic_anchor(text)) {
    rebuilt = without_gutter_lines(text);
    text = rebuilt;
  }
  // A changed text is placed in the arena by the rewriter; an unchanged one is copied there
  // here, so that the token never borrows from the slice or from `rebuilt`.
  CowStr out = replace_paths_in_text_scoped(text, context.engine, &context.arena, PathReferences::Repaid);
  if (!out.is_owned() && out.view().data() == text.data())
    out = CowStr::borrowed(arena_copy(context.arena, text));

  CompressResult result;
  result.tokens.push_back(Token::make_text(std::move(out)));
  result.plugin = std::string(kName);
  return result;
}

std::string SmartPathPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

}  // namespace vantrel::plugins
