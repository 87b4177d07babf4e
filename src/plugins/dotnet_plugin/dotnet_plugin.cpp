#include <cstring>
#include <string>
#include <string_view>

#include "core/path_references/path_compressor.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/gate_words.hpp"
#include "plugins/dotnet_plugin/dotnet_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

const Regex& STACK_FRAME_RE() {
  return VT_REGEX(
      R"((?m)^\s*at\s+(?P<method>[\w\.<>]+)\((?P<args>.*)\)(?:\s+in\s+(?P<file>.*?):line\s+(?P<line>\d+))?)");
}
const Regex& MSBUILD_ERR_RE() {
  return VT_REGEX(
      R"((?m)^(?P<file>.*)\((?P<line>\d+),(?P<col>\d+)\):\s+error\s+(?P<code>CS\d+):\s+(?P<msg>.*))");
}

// Whether the line opens with white space and "at": a frame needs that, so the pattern runs
// only on such lines.
bool may_be_frame(std::string_view line) { return unicode::trim_start(line).starts_with("at"); }

// Whether some line of the text may be a frame, found without the pattern: a line whose first
// characters after its white space are "at". One memchr per line.
bool may_hold_frame(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t k = pos;
    while (k < text.size()) {
      const auto c = static_cast<unsigned char>(text[k]);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
        ++k;
        continue;
      }
      if (c < 0x80) break;
      std::size_t next = k;
      if (!unicode::is_white_space(unicode::decode_utf8(text, next))) break;
      k = next;
    }
    if (text.substr(k, 2) == "at") return true;
    const void* nl = std::memchr(text.data() + k, '\n', text.size() - k);
    if (nl == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
  }
  return false;
}

// Whether some frame is .NET's: a JVM frame has the same shape, with a source position or
// "Native Method" where .NET lists the parameters ("at Shop.Cart.Total(Int32 n)").
bool holds_dotnet_frame(std::string_view text) {
  return for_each_line(text, [](std::string_view line) {
    if (!may_be_frame(line)) return false;
    const auto caps = STACK_FRAME_RE().captures(line);
    if (!caps) return false;
    const std::string_view args = caps->name("args").value_or(std::string_view{});
    if (args == "Native Method" || args == "Unknown Source") return false;
    const std::size_t colon = args.rfind(':');
    const bool position = colon != std::string_view::npos && colon + 1 < args.size() &&
                          args.substr(colon + 1).find_first_not_of("0123456789") == std::string_view::npos &&
                          args.substr(0, colon).find(' ') == std::string_view::npos;
    return !position;
  });
}

// A compiler error needs "error" and a "CS" code.
bool may_hold_msbuild_error(std::string_view text) { return contains(text, "CS") && contains(text, "error"); }

}  // namespace

namespace {

// A frame opens with "at" and the White_Space that STACK_FRAME_RE's \s+ reads after it; an
// MSBuild error holds "):" after its position. The "(" that both hold also stands in every
// diffstat's "insertions(+)" and in every user agent of a web server's log, which asked detection
// about each of them for nothing.
constexpr std::string_view kFrameOpening[] = {"at"};
constexpr std::string_view kMsbuildPosition[] = {"):"};

}  // namespace

std::span<const std::string_view> DotNetPlugin::detect_words() const {
  static const GateWords words(kFrameOpening, kWhiteSpaceOpenings, kMsbuildPosition);
  return words.words();
}

Detection DotNetPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  const bool frame = may_hold_frame(text) && STACK_FRAME_RE().is_match(text) && holds_dotnet_frame(text);
  const bool msbuild = may_hold_msbuild_error(text) && MSBUILD_ERR_RE().is_match(text);
  // The namespace words alone (0.3) never reach the threshold.
  if (!frame && !msbuild) return {false, 0.0f};
  float score = contains_any(text, {"System.", "Microsoft."}) ? 0.3f : 0.0f;
  if (frame) score += 0.4f;
  if (msbuild) score += 0.5f;
  return {score > 0.3f, score > 1.0f ? 1.0f : score};
}

std::string DotNetPlugin::compress_msbuild(std::string_view text) {
  return MSBUILD_ERR_RE().replace_all_with(text, [](const Captures& caps, std::string& out) {
    out += *caps.name("file");
    out += '(';
    out += *caps.name("line");
    out += ',';
    out += *caps.name("col");
    out += "): error ";
    out += *caps.name("code");
    out += ": ";
    out += *caps.name("msg");
  });
}

std::string DotNetPlugin::compact(std::string_view text) const {
  std::string current(text);
  if (rewrite_frames_ && may_hold_frame(current) && STACK_FRAME_RE().is_match(current)) {
    std::string out;
    out.reserve(current.size() + 64);
    for_each_line(current, [&](std::string_view line) {
      if (may_be_frame(line)) {
        if (const auto caps = STACK_FRAME_RE().captures(line)) {
          out += "  at ";
          out += *caps->name("method");
          out += "(...)";
          const auto file = caps->name("file");
          const auto line_no = caps->name("line");
          if (file && !file->empty()) {
            out += " in ";
            out += *file;
            if (line_no) {
              out += ":line ";
              out += *line_no;
            }
          }
          out += '\n';
          return;
        }
      }
      out += line;
      out += '\n';
    });
    current = std::move(out);
  }
  if (rewrite_msbuild_ && may_hold_msbuild_error(current) && MSBUILD_ERR_RE().is_match(current)) {
    current = compress_msbuild(current);
  }
  return current;
}

CompressResult DotNetPlugin::compress(const Slice& slice, const CompressContext& context) const {
  CompressResult result;
  // The rewrite stands even when a frame grows ("Main()" becomes "Main(...)"): one form for
  // every frame reads better than the few bytes. A failed build lists its diagnostics again
  // under "Build FAILED.": each is carried once.
  result.tokens = reference_repeated_lines(compact(slice.view()), context.engine);
  result.plugin = std::string(kName);
  return result;
}

std::string DotNetPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string DotNetPlugin::normalize(std::string_view text) const {
  return VT_REGEX(R"([a-zA-Z]:\\Users\\[^\\]+\\)").replace_all(text, R"(C:\Users\[USER]\)");
}

}  // namespace vantrel::plugins
