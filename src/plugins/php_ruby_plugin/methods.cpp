#include <string>
#include <string_view>
#include <utility>

#include "core/observability/observability.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/php_ruby_plugin/types.hpp"

namespace vantrel::plugins {

namespace {

constexpr float kErrorConfidence = 0.9f;
constexpr float kPageConfidence = 0.95f;
constexpr float kNoMatchConfidence = 0.0f;

// The first six mark PHP and Ruby errors, the last three framework error pages. Case matters.
constexpr std::size_t kErrorMarkerCount = 6;
const AhoCorasick& MARKER_AC() {
  static const AhoCorasick ac({"Fatal error:", "PHP Stack trace:", "Uncaught Error:", "ActionView::Template::Error",
                               ".rb:", "rake aborted!", "<title>Whoops!", "exception_title", "sf-stacktrace"});
  return ac;
}

const Regex& TAG_RE() { return VT_REGEX(R"(<[^>]*>)"); }
const Regex& ID_RE() { return VT_REGEX(R"(\b[0-9a-f]{32}\b)"); }

}  // namespace

std::pair<bool, float> PhpRubyPlugin::detect(const Slice& slice) const {
  // One pass over the slice for all markers; an error marker anywhere outranks a page marker.
  bool page = false;
  auto it = MARKER_AC().find_overlapping_iter(slice.view());
  while (const auto m = it.next()) {
    if (m->pattern < kErrorMarkerCount) return {true, kErrorConfidence};
    page = true;
  }
  if (page) return {true, kPageConfidence};
  return {false, kNoMatchConfidence};
}

CompressResult PhpRubyPlugin::compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                                       Arena& arena) const {
  (void)engine;
  (void)dedup;
  (void)arena;
  VT_SPAN("php_ruby_compress");
  const std::string_view text = slice.view();
  // Removing tags never lengthens the text, so no length comparison follows.
  std::string out = strip_tags && contains_any(text, {"<html>", "<div"}) ? strip_html(text) : std::string(text);
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(std::move(out))));
  result.plugin = std::string(kName);
  return result;
}

std::string PhpRubyPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  (void)dictionary;
  return text;
}

std::string PhpRubyPlugin::strip_html(std::string_view text) {
  if (!contains(text, "<")) return std::string(text);
  return TAG_RE().replace_all(text, "");
}

std::string PhpRubyPlugin::normalize(std::string_view text) const {
  std::string out = strip_tags ? strip_html(text) : std::string(text);
  return ID_RE().replace_all(out, "[ID]");
}

}  // namespace vantrel::plugins
