#include <string>
#include <string_view>

#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/dotnet_plugin/types.hpp"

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

// The start of the run of white space that ends at byte `end`, read backwards one character at
// a time.
std::size_t white_space_run_start(std::string_view text, std::size_t end) {
  std::size_t k = end;
  while (k > 0) {
    std::size_t start = k - 1;
    while (start > 0 && k - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (text[start] == '\n') break;
    std::size_t pos = start;
    const char32_t cp = unicode::decode_utf8(text, pos);
    if (pos != k || !unicode::is_white_space(cp)) break;
    k = start;
  }
  return k;
}

// An ASCII byte that is not white space ends a run at once; other bytes need decoding.
bool ascii_non_space(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && u != ' ' && (u < 0x09 || u > 0x0D);
}

// Whether some line of the text may be a frame, found without the pattern: an "at" with only
// white space before it on its line and white space after it. The run scanned back from one
// "at" ends before the previous one, so the text is read about once.
bool may_hold_frame(std::string_view text) {
  for (std::size_t at = text.find("at"); at != std::string_view::npos; at = text.find("at", at + 1)) {
    if (at + 2 < text.size() && ascii_non_space(text[at + 2])) continue;
    if (at > 0 && text[at - 1] != '\n' && ascii_non_space(text[at - 1])) continue;
    const std::size_t k = white_space_run_start(text, at);
    if (k == 0 || text[k - 1] == '\n') return true;
  }
  return false;
}

// A compiler error needs "error" and a "CS" code.
bool may_hold_msbuild_error(std::string_view text) { return contains(text, "CS") && contains(text, "error"); }

}  // namespace

std::pair<bool, float> DotNetPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  const bool frame = may_hold_frame(text) && STACK_FRAME_RE().is_match(text);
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

CompressResult DotNetPlugin::compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                                      Arena& arena) const {
  (void)engine;
  (void)dedup;
  (void)arena;
  CompressResult result;
  // The rewrite stands even when a frame grows ("Main()" becomes "Main(...)"): one form for
  // every frame reads better than the few bytes.
  result.tokens.push_back(Token::make_text(CowStr(compact(slice.view()))));
  result.plugin = std::string(kName);
  return result;
}

std::string DotNetPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  (void)dictionary;
  return text;
}

std::string DotNetPlugin::normalize(std::string_view text) const {
  return VT_REGEX(R"([a-zA-Z]:\\Users\\[^\\]+\\)").replace_all(text, R"(C:\Users\[USER]\)");
}

}  // namespace vantrel::plugins
