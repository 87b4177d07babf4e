/*
 * Strips ANSI escape sequences from terminal output, keeps only the last drawing of each line
 * rewritten with carriage returns, and leaves a byte count when nothing visible would be left.
 * Detection needs both an ESC byte and a full pattern match. Decompression returns the text as
 * given, so the cleaning is lossy.
 */
#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/ansi_cleaner_plugin/ansi_cleaner_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

// Exactly at the dispatcher's candidate threshold, which a candidate must pass.
constexpr float kConfidence = 0.1f;

// After ESC it takes one of three forms: one byte from '@' to 'Z', '-' or '_'; '[' then parameter
// bytes, intermediate bytes and one final byte; or intermediate bytes ending in a final byte.
const Regex& escape_pattern() { return VT_REGEX(R"(\x1B(?:[@-Z\-_]|\[[0-?]*[ -/]*[@-~]|[!-/][ -/]*[0-~]))"); }

bool has_escape_byte(std::string_view text) noexcept {
  return !text.empty() && std::memchr(text.data(), '\x1B', text.size()) != nullptr;
}

constexpr std::string_view kDetectWords[] = {"\x1B"};

}  // namespace

AnsiCleanerPlugin::AnsiCleanerPlugin() : escape_regex_(escape_pattern()) {}

std::span<const std::string_view> AnsiCleanerPlugin::detect_words() const { return kDetectWords; }

Detection AnsiCleanerPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  // Every sequence starts with ESC; text without one never reaches the pattern.
  return {has_escape_byte(text) && escape_regex_.is_match(text), kConfidence};
}

CompressResult AnsiCleanerPlugin::compress(const Slice& slice, const CompressContext&) const {
  VT_SPAN("ansi_cleaner_compress");
  const std::string_view input = slice.view();
  const std::string clean = normalize(input);

  std::string out;
  out.reserve(clean.size() + 1);
  // Each line is split at its last '\r', and only the trimmed text after it is kept. For example,
  // "10%\r50%\r100%" becomes "100%", and a line whose last drawing is blank is dropped.
  for (const Line& line : Lines(clean)) {
    const std::string_view v = line.text;
    const std::size_t cr = v.rfind('\r');
    if (cr == std::string_view::npos) {
      out += v;
      out.push_back('\n');
      continue;
    }
    // A carriage return redraws the terminal line: only the last drawing is seen.
    const std::string_view last = unicode::trim(v.substr(cr + 1));
    if (last.empty()) continue;
    out += last;
    out.push_back('\n');
  }

  // The count is the input size minus the output size, clamped at zero, so any whitespace left in
  // the output is subtracted as well.
  if (!unicode::trim(input).empty() && unicode::trim(out).empty()) {
    const std::size_t stripped = input.size() > out.size() ? input.size() - out.size() : 0;
    out = fmt::format("[stripped: {} ANSI bytes]\n", stripped);
  }

  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(input, std::move(out)))));
  result.plugin = std::string(kName);
  return result;
}

std::string AnsiCleanerPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

// Text with no ESC byte skips the regex and comes back as a copy.
std::string AnsiCleanerPlugin::normalize(std::string_view text) const {
  if (!has_escape_byte(text)) return std::string(text);
  return escape_regex_.replace_all(text, "");
}

}  // namespace vantrel::plugins
