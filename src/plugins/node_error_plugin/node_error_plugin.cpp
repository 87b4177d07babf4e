#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/node_error_plugin/node_error_plugin.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/common/line_records.hpp"

namespace vantrel::plugins {

namespace {

using line_records::LineWriter;

constexpr std::size_t kDetectLines = 10;
constexpr std::string_view kHeaderTag = "$ND|EX|";
constexpr std::string_view kFrameTag = "$ND|FL|";
constexpr std::string_view kAnonymous = "<anonymous>";

const Regex& header_pattern() {
  return VT_REGEX(R"(^(?:\(node:\d+\)\s*)?(?P<class>[A-Z]\w*(?:Error|Exception|Warning)): (?P<msg>.*)$)");
}
const Regex& frame_pattern() {
  return VT_REGEX(
      R"(^\s*at (?P<func>[^\s]+) \((?P<file>(?:[A-Za-z]:\\?)?[^:]+)(?::(?P<line>\d+):(?P<col>\d+))?\)$)");
}

// Byte tests that every header / frame line passes, so that the patterns run on few lines. A
// header starts with its capitalised class or with the "(node:" process prefix.
bool may_be_header(std::string_view line) {
  if (line.empty() || !((line[0] >= 'A' && line[0] <= 'Z') || line[0] == '(')) return false;
  return contains_any(line, {"Error: ", "Exception: ", "Warning: "});
}
bool may_be_frame(std::string_view line) {
  return line.ends_with(')') && line.find("at ") != std::string_view::npos;
}

// A frame inside Node.js itself, "    at Module._load (node:internal/modules/cjs/loader:1038:27)":
// the trace's own form, though the records leave it as written.
bool is_internal_frame(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  return t.starts_with("at ") && contains(t, " (node:") && t.ends_with(')');
}

// The cause Node.js prints inside the error it belongs to, indented under its frames:
// "  [cause]: Error: ENOENT: no such file or directory, open '/etc/app.json'". The header is the
// rest of the line.
std::string_view without_cause_label(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  return t.starts_with("[cause]: ") ? t.substr(9) : line;
}

// "Node.js v20.20.2": the line Node.js writes last when an error ends the process.
bool is_version_trailer(std::string_view line) {
  if (!line.starts_with("Node.js v") || line.size() == 9) return false;
  std::string_view version = unicode::trim_end(line.substr(9));
  return !version.empty() && version.find_first_not_of("0123456789.") == std::string_view::npos &&
         version.front() != '.';
}

bool has_bar(std::string_view s) { return s.find('|') != std::string_view::npos; }

std::string class_token(std::string_view cls, const DictionaryEngine& engine) {
  if (cls.ends_with("Error") || cls.ends_with("Exception") || cls == "DeprecationWarning" ||
      cls == "UnhandledPromiseRejectionWarning")
    return std::string(cls);
  return engine.add_package(cls);
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

NodeErrorPlugin::NodeErrorPlugin() : header_re_(header_pattern()), frame_re_(frame_pattern()) {}

namespace {

// A header holds one of the class endings with ": ", a frame " (" before its location.
constexpr std::string_view kDetectWords[] = {"Error: ", "Exception: ", "Warning: ", " ("};

}  // namespace

std::span<const std::string_view> NodeErrorPlugin::detect_words() const { return kDetectWords; }

bool NodeErrorPlugin::is_header(std::string_view line) const {
  line = without_cause_label(line);
  return may_be_header(line) && (header_re_.is_match(line) || line.starts_with("Error: "));
}

bool NodeErrorPlugin::is_frame(std::string_view line) const {
  return may_be_frame(line) && (frame_re_.is_match(line) || is_internal_frame(line));
}

// A process that an error ended: the output closes with Node.js's version line, and before it
// an error header stands right above a frame. Whatever the program logged before may fill the
// first lines of the slice.
bool NodeErrorPlugin::ends_in_crash(std::string_view text) const {
  const std::string_view body = unicode::trim_end(text);
  const std::size_t nl = body.find_last_of('\n');
  const std::string_view last = nl == std::string_view::npos ? body : body.substr(nl + 1);
  if (nl == std::string_view::npos || !is_version_trailer(last)) return false;
  std::string_view previous;
  return for_each_line(body.substr(0, nl), [&](std::string_view line) {
    const bool pair = !previous.empty() && is_frame(line) && is_header(previous);
    previous = line;
    return pair;
  });
}

Detection NodeErrorPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  if (text.empty()) return {false, 0.8f};
  std::size_t examined = 0;
  std::size_t matched = 0;
  bool header_seen = false;
  // A header late in the window (behind npm's banner and Node.js's "throw err;" excerpt) has its
  // frames read in the lines after it.
  std::size_t window = kDetectLines;
  for_each_line(text, [&](std::string_view line) {
    if (examined == window) return true;
    ++examined;
    if (is_header(line)) {
      ++matched;
      if (!header_seen) window = examined + kDetectLines;
      header_seen = true;
    } else if (is_frame(line)) {
      ++matched;
    }
    return false;
  });
  if (header_seen && matched > 1) return {true, 0.8f};
  if (ends_in_crash(text)) return {true, 0.8f};
  const float ratio = static_cast<float>(matched) / static_cast<float>(examined);
  return {ratio >= 0.4f, ratio};
}

CompressResult NodeErrorPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  LineWriter out(text);
  for (const Line& l : Lines(text)) {
    const std::string_view line = l.text;
    if (may_be_header(line)) {
      if (auto caps = header_re_.captures(line)) {
        const Match cls = *caps->span("class");
        // The "(node:1234) " process prefix has no place in the record: such a line stays.
        if (cls.start == 0) {
          std::string& o = out.open(l.end, false);
          o += kHeaderTag;
          o += class_token(cls.text, context.engine);
          o += '|';
          o += *caps->name("msg");
          continue;
        }
        out.keep(l);
        continue;
      }
    }
    if (may_be_frame(line)) {
      if (auto caps = frame_re_.captures(line)) {
        const std::string_view indent = line.substr(0, line.size() - unicode::trim_start(line).size());
        const std::string_view function = *caps->name("func");
        const std::string_view file = *caps->name("file");
        const auto line_no = caps->name("line");
        // A "|" in a field before the last would shift the fields on the way back.
        if (has_bar(function) || has_bar(file)) {
          out.keep(l);
          continue;
        }
        std::string& o = out.open(l.end, false);
        o += kFrameTag;
        o += indent == "    " ? std::string_view("4") : indent;
        o += '|';
        o += function;
        o += '|';
        if (file == kAnonymous) {
          o += file;
        } else {
          o += context.engine.add_path_layered(file);
        }
        if (line_no) {
          o += '|';
          o += *line_no;
          o += '|';
          o += *caps->name("col");
        }
        continue;
      }
    }
    out.keep(l);
  }
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, std::move(out).finish()))));
  result.plugin = std::string(kName);
  return result;
}

std::string NodeErrorPlugin::decompress(std::string text, const RestoreContext& context) const {
  if (!line_records::contains_tag(text, 2, {kHeaderTag, kFrameTag}, context.allowance)) return text;
  RecordResolver fields(context, text.size());
  return line_records::rewrite_lines(text, [&](std::string_view line, std::string& out) {
    if (line.starts_with(kHeaderTag)) {
      const auto f = line_records::split_fields(line, 4);
      if (f.size() != 4) return false;
      out += fields.resolve_or_self(f[2]);
      out += ": ";
      out += f[3];
      return true;
    }
    if (line.starts_with(kFrameTag)) {
      const auto f = line_records::split_fields(line, 7);
      // Compression writes five fields, or seven with line and column.
      if (f.size() != 5 && f.size() != 7) return false;
      out += f[2] == "4" ? std::string_view("    ") : trim_quotes(f[2]);
      out += "at ";
      out += f[3];
      out += " (";
      out += f[4] == kAnonymous ? f[4] : fields.resolve_or_self(f[4]);
      if (f.size() == 7) {
        out += ':';
        out += f[5];
        out += ':';
        out += f[6];
      }
      out += ')';
      return true;
    }
    return false;
  });
}

}  // namespace vantrel::plugins
