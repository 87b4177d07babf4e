#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/tracing/observability.hpp"
#include "core/path_references/path_compressor.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/php_ruby_plugin/php_ruby_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr float kErrorConfidence = 0.9f;
constexpr float kPageConfidence = 0.95f;
constexpr float kNoMatchConfidence = 0.0f;

// A marker is found by one of its less common bytes (`anchor`, the byte's index in the marker):
// one memchr pass per anchor byte, each hit checked against the markers anchored there. Case
// matters. This costs far less than a search for each marker by its first letter, in text full
// of those letters.
struct Marker {
  std::string_view text;
  std::size_t anchor;  // never 0: the byte before it is tested first
  // Where the marker alone says too little, what must hold around it (given the text and the
  // marker's start).
  bool (*fits)(std::string_view text, std::size_t start) = nullptr;
};

// A Ruby backtrace frame, "app/models/order.rb:42:in `total'": the file opens its line, behind
// indentation, "from " or a gem's "name (1.2.3) ", and a line number follows. A ".rb:" inside
// another format's line (a logger's message naming a file) is no claim.
bool is_ruby_frame(std::string_view text, std::size_t start) {
  const std::size_t after = start + 4;
  if (after >= text.size() || text[after] < '0' || text[after] > '9') return false;
  const std::size_t newline = text.rfind('\n', start);
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  std::string_view before = text.substr(line_start, start - line_start);
  const std::size_t blank = before.find_last_of(" \t");
  if (blank == std::string_view::npos) return true;
  before = unicode::trim(before.substr(0, blank + 1));
  return before.empty() || before == "from" || before.ends_with(')');
}
struct AnchorPass {
  char byte;
  std::span<const Marker> markers;
};
// A line of Ruby's Logger in its default form: "E, [2026-12-13T00:40:37.034664 #1408] ERROR -- app: ...".
bool holds_logger_line(std::string_view text) {
  constexpr std::string_view kOpen = ", [";
  for (std::size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
    if (at == 0 || (at > 1 && text[at - 2] != '\n')) continue;
    const std::size_t digit = at + kOpen.size();
    if (std::string_view("DIWEFA").find(text[at - 1]) != std::string_view::npos && digit < text.size() &&
        text[digit] >= '0' && text[digit] <= '9')
      return true;
  }
  return false;
}

constexpr Marker kColonMarkers[] = {{"Fatal error:", 11},
                                    {"PHP Stack trace:", 15},
                                    {"Uncaught Error:", 14},
                                    {"ActionView::Template::Error", 10}};
constexpr Marker kFrameMarkers[] = {{".rb:", 3, is_ruby_frame}};
constexpr Marker kRakeMarkers[] = {{"rake aborted!", 12}};
constexpr Marker kWhoopsMarkers[] = {{"<title>Whoops!", 13}};
constexpr Marker kTitleMarkers[] = {{"exception_title", 9}};
constexpr Marker kSymfonyMarkers[] = {{"sf-stacktrace", 7}};
constexpr AnchorPass kErrorPasses[] = {{':', kColonMarkers}, {'!', kRakeMarkers}};
constexpr AnchorPass kFramePass = {':', kFrameMarkers};
constexpr AnchorPass kPagePasses[] = {{'!', kWhoopsMarkers}, {'_', kTitleMarkers}, {'k', kSymfonyMarkers}};

bool found_by(std::string_view text, const AnchorPass& pass) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, pass.byte, text.size() - pos);
    if (hit == nullptr) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    pos = at + 1;
    // The byte before the anchor rules out most hits (a JSON key's '":') without a comparison call.
    const char before = at > 0 ? text[at - 1] : '\0';
    for (const Marker& m : pass.markers) {
      if (at < m.anchor || m.text[m.anchor - 1] != before) continue;
      if (text.substr(at - m.anchor, m.text.size()) != m.text) continue;
      if (m.fits == nullptr || m.fits(text, at - m.anchor)) return true;
    }
  }
  return false;
}

// The head of an entry of a Laravel log, as Monolog's line formatter writes it there: "[2026-12-13
// 10:00:01] production.ERROR: message {context}".
const Regex& LARAVEL_HEAD_RE() {
  return VT_REGEX(
      R"(^\[\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:[+-]\d{2}:?\d{2}|Z)?\] [A-Za-z0-9_\-]+\.(?:DEBUG|INFO|NOTICE|WARNING|ERROR|CRITICAL|ALERT|EMERGENCY): )");
}

// A frame of the trace an exception's context carries: "#12 /var/www/html/vendor/x.php(54): f()",
// "#3 [internal function]: g()", "#40 {main}".
bool is_laravel_frame(std::string_view line) {
  if (line.size() < 4 || line[0] != '#') return false;
  std::size_t i = 1;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 1 || i + 1 >= line.size() || line[i] != ' ') return false;
  const std::string_view rest = line.substr(i + 1);
  return rest == "{main}" || rest.starts_with("[internal function]: ") ||
         (rest.starts_with('/') && rest.find(".php(") != std::string_view::npos) ||
         (rest.size() > 3 && rest[1] == ':' && rest.find(".php(") != std::string_view::npos);
}

// How many of the opening lines a Laravel log is judged by, and the share of them that must be
// its own: entry heads, the "[stacktrace]" line and frames of a trace, the "\"} " closing it.
constexpr std::size_t kLaravelLines = 24;
constexpr float kLaravelShare = 0.6f;

const Regex& TAG_RE() { return VT_REGEX(R"(<[^>]*>)"); }
const Regex& ID_RE() { return VT_REGEX(R"(\b[0-9a-f]{32}\b)"); }

}  // namespace

namespace {

constexpr std::string_view kDetectWords[] = {"Fatal error:",    "PHP Stack trace:", "Uncaught Error:",
                                             "ActionView::Template::Error", ".rb:", "rake aborted!",
                                             "<title>Whoops!",  "exception_title",  "sf-stacktrace",
                                             // the level of a Laravel log entry
                                             ".DEBUG: ", ".INFO: ", ".NOTICE: ", ".WARNING: ", ".ERROR: ",
                                             ".CRITICAL: ", ".ALERT: ", ".EMERGENCY: "};

}  // namespace

bool PhpRubyPlugin::is_laravel_log(std::string_view text) {
  if (!contains(text, "] ")) return false;
  std::size_t taken = 0;
  std::size_t heads = 0;
  std::size_t own = 0;
  for_each_line(text, [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (unicode::trim(line).empty()) return false;
    ++taken;
    if (line.starts_with('[') && LARAVEL_HEAD_RE().is_match(line)) {
      ++heads;
      ++own;
    } else if (line == "[stacktrace]" || line.starts_with("\"}") ||
               line.starts_with("[previous exception]") || is_laravel_frame(line)) {
      ++own;
    }
    return taken == kLaravelLines;
  });
  return heads > 0 && static_cast<float>(own) >= kLaravelShare * static_cast<float>(taken);
}

std::span<const std::string_view> PhpRubyPlugin::detect_words() const { return kDetectWords; }

Detection PhpRubyPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  for (const AnchorPass& pass : kErrorPasses) {
    if (found_by(text, pass)) return {true, kErrorConfidence};
  }
  // A bare backtrace is this plugin's; the same frames under a Logger line belong to an
  // application's log, which it would only cut short.
  if (contains(text, ".rb:") && found_by(text, kFramePass) && !holds_logger_line(text)) {
    return {true, kErrorConfidence};
  }
  for (const AnchorPass& pass : kPagePasses) {
    if (found_by(text, pass)) return {true, kPageConfidence};
  }
  if (is_laravel_log(text)) return {true, kErrorConfidence};
  return {false, kNoMatchConfidence};
}

CompressResult PhpRubyPlugin::compress(const Slice& slice, const CompressContext& context) const {
  VT_SPAN("php_ruby_compress");
  const std::string_view text = slice.view();
  // Removing tags never lengthens the text, so no length comparison follows.
  // A log keeps the markup its messages quote: only an error page loses its tags.
  std::string out = strip_tags && contains_any(text, {"<html>", "<div"}) && !is_laravel_log(text)
                        ? strip_html(text)
                        : std::string(text);
  CompressResult result;
  // Error pages print their frames more than once (with the message, and again in the log).
  result.tokens = reference_repeated_lines(out, context.engine);
  result.plugin = std::string(kName);
  return result;
}

std::string PhpRubyPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string PhpRubyPlugin::strip_html(std::string_view text) {
  if (!contains(text, "<")) return std::string(text);
  return TAG_RE().replace_all(text, "");
}

std::string PhpRubyPlugin::normalize(std::string_view text) const {
  std::string out = strip_tags ? strip_html(text) : std::string(text);
  return ID_RE().replace_all(out, "[ID]");
}

}  // namespace vantrel::plugins
