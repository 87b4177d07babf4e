#include <cctype>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/common/line_records.hpp"
#include "plugins/xcode_log_plugin/xcode_log_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kDetectLines = 20;
// Two build steps anywhere in the slice make it a build log of this format.
constexpr std::size_t kMinStepLines = 2;
constexpr float kStepLinesConfidence = 0.9f;
constexpr std::string_view kStepTag = "$XC|C|";
constexpr std::string_view kToolTag = "$XC|B|";
constexpr std::string_view kCdTag = "$XC|CD|";
constexpr std::string_view kResponseTag = "$XC|RF|";
constexpr std::string_view kProbeTag = "$XC|PROBE|x";
constexpr std::string_view kCd = "cd ";
constexpr std::string_view kResponseFile = "Using response file: ";

const Regex& step_pattern() {
  return VT_REGEX(
      R"(^(?P<cmd>[A-Z][a-zA-Z0-9_]+)\s+(?P<dest>[^\s]+)(?:\s+(?P<src>[^\s]+))?\s+(?P<rest>\(in target.*)$)");
}
const Regex& tool_pattern() {
  return VT_REGEX(
      R"(^(?P<indent>\s*)(?P<bin>/Applications/Xcode\.app/[^\s]+|/usr/bin/[^\s]+)\s+(?P<args>.*)$)");
}
const Regex& derived_data_hash_re() { return VT_REGEX(R"(/DerivedData/[^/]+-[a-z0-9]+/)"); }

// Byte tests that every build-step / tool line passes, so that the patterns run on few lines.
bool may_be_step(std::string_view line) {
  return !line.empty() && line.front() >= 'A' && line.front() <= 'Z' && contains(line, "(in target");
}
bool may_be_tool(std::string_view line) {
  const std::string_view s = unicode::trim_start(line);
  return s.starts_with("/usr/bin/") || s.starts_with("/Applications/Xcode.app/");
}

// Xcode prints a step's command indented under the step; a system tool's path opening a line
// ("/usr/bin/gcc - priority 20" from update-alternatives) is no build. Xcode's own tools count
// wherever they stand.
bool is_step_invocation(std::string_view line) {
  return line.starts_with(' ') || line.starts_with('\t') || line.starts_with("/Applications/Xcode.app/");
}

// A build step of any kind: a command name in capitals first, the target and project last
// ("... (in target 'App' from project 'App')").
bool is_step_line(std::string_view line) {
  if (!may_be_step(line) || !line.ends_with("')") || !contains(line, "' from project '")) return false;
  std::size_t i = 1;
  while (i < line.size() && std::isalnum(static_cast<unsigned char>(line[i]))) ++i;
  return i > 1 && i < line.size() && line[i] == ' ';
}

bool is_probe(std::string_view line) {
  return contains(line, "/dev/null") && (contains(line, "clang") || contains(line, "libtool"));
}

// Whether the line is exactly its non-empty fields joined by single spaces, as decompression
// writes them.
bool single_spaced(std::string_view line, std::initializer_list<std::string_view> fields) {
  std::size_t at = 0;
  bool first = true;
  for (std::string_view f : fields) {
    if (f.empty()) continue;
    if (!first) {
      if (at >= line.size() || line[at] != ' ') return false;
      ++at;
    }
    first = false;
    if (line.substr(at, f.size()) != f) return false;
    at += f.size();
  }
  return at == line.size();
}

bool has_bar(std::string_view s) { return s.find('|') != std::string_view::npos; }

// The indent a record may carry: spaces only (they come back as spaces), not wider than the
// bound decompression believes.
bool restorable_indent(std::string_view indent) {
  return indent.size() <= XcodeLogPlugin::kMaxIndent &&
         indent.find_first_not_of(' ') == std::string_view::npos;
}

// The indent of a "$XC|B|", "$XC|CD|" or "$XC|RF|" record: a number that does not read as one
// restores no indent; one above the bound makes the record undecodable.
std::optional<std::uint64_t> record_indent(std::string_view field) {
  const std::uint64_t n = parse_decimal<std::uint64_t>(field).value_or(0);
  if (n > XcodeLogPlugin::kMaxIndent) return std::nullopt;
  return n;
}

// The "cd DIR" and "Using response file: FILE" lines. The record keeps the indent and the
// operand; a line that would not come back exactly (tabs, a doubled keyword, white space
// around the operand) stays as it is.
bool write_operand_record(std::string_view line, std::string_view keyword, std::string_view tag,
                          std::size_t min_size, const DictionaryEngine& engine, std::string& out) {
  const std::string_view s = unicode::trim_start(line);
  if (s.size() < min_size || !s.starts_with(keyword)) return false;
  std::string_view operand = s;
  while (operand.starts_with(keyword)) operand.remove_prefix(keyword.size());
  operand = unicode::trim(operand);
  const std::string_view indent = line.substr(0, line.size() - s.size());
  if (!restorable_indent(indent) || s.size() != keyword.size() + operand.size() ||
      s.substr(keyword.size()) != operand)
    return false;
  out += tag;
  out += std::to_string(indent.size());
  out += '|';
  out += engine.add_path_layered(operand);
  return true;
}

}  // namespace

XcodeLogPlugin::XcodeLogPlugin() : step_re_(step_pattern()), tool_re_(tool_pattern()) {}

namespace {

// A line counts only with a step tail, a tool path or one of the build words.
constexpr std::string_view kDetectWords[] = {"(in target", "xcodebuild", "CompileC ", "Linking ",
                                             "/usr/bin/", "/Applications/Xcode.app/", "** ", "Test Suite '",
                                             "Test Case '-["};

// The closing line of an xcodebuild action ("** BUILD FAILED **", "** TEST SUCCEEDED **").
bool is_action_result_line(std::string_view line) {
  if (!line.starts_with("** ") || !line.ends_with(" **")) return false;
  for (std::string_view action : {"BUILD", "TEST", "ARCHIVE", "CLEAN", "ANALYZE", "INSTALL", "TEST BUILD"}) {
    for (std::string_view outcome : {" SUCCEEDED **", " FAILED **", " INTERRUPTED **"}) {
      if (line.size() == 3 + action.size() + outcome.size() && line.substr(3, action.size()) == action &&
          line.ends_with(outcome))
        return true;
    }
  }
  return false;
}

// XCTest's own report lines: "Test Suite 'All tests' started at ...", "Test Case '-[M.C test]'
// passed (0.002 seconds)."
bool is_xctest_line(std::string_view line) {
  if (line.starts_with("Test Case '-[")) return contains(line, "]' ");
  if (!line.starts_with("Test Suite '")) return false;
  return contains(line, "' started at ") || contains(line, "' passed at ") || contains(line, "' failed at ");
}

}  // namespace

std::span<const std::string_view> XcodeLogPlugin::detect_words() const { return kDetectWords; }

Detection XcodeLogPlugin::detect(const Slice& slice) const {
  std::size_t taken = 0;
  std::size_t counting = 0;
  for_each_line(slice.view(), [&](std::string_view line) {
    if (taken == kDetectLines) return true;
    ++taken;
    // One sweep finds the step tail and the three words; the patterns run only after it.
    const unsigned found = line_records::which_anchored(
        line, {{"(in target", 0}, {"xcodebuild", 0}, {"CompileC ", 6}, {"Linking ", 0}});
    if ((found & 1u) != 0 && may_be_step(line) && step_re_.is_match(line)) {
      ++counting;
    } else if (may_be_tool(line) && is_step_invocation(line) && tool_re_.is_match(line)) {
      ++counting;
    } else if ((found & 0b1110u) != 0) {
      ++counting;
    }
    return false;
  });
  if (taken == 0) return {false, 0.0f};
  const float confidence = static_cast<float>(counting) / static_cast<float>(taken);
  if (confidence < kStepLinesConfidence && (has_build_steps(slice.view()) || has_own_report(slice.view())))
    return {true, kStepLinesConfidence};
  return {confidence >= 0.2f, confidence};
}

bool XcodeLogPlugin::has_build_steps(std::string_view text) {
  // A build opens with its invocation and dependency graph, which can fill the first lines; the
  // steps themselves ("CompileSwift normal arm64 <file> (in target 'App' from project 'App')")
  // are the format's own lines, wherever they stand.
  std::size_t steps = 0;
  for (std::size_t at = text.find("(in target '"); at != std::string_view::npos;
       at = text.find("(in target '", at + 1)) {
    const std::size_t start = text.rfind('\n', at);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_step_line(line) && ++steps >= kMinStepLines) return true;
    at = end;
  }
  return false;
}

bool XcodeLogPlugin::has_own_report(std::string_view text) {
  // A build's steps can all be in other slices, or absent from a test run; its closing line and
  // XCTest's suite and case lines are xcodebuild's alone.
  if (!contains_any(text, {"** ", "Test Suite '", "Test Case '-["})) return false;
  std::size_t xctest_lines = 0;
  return for_each_line(text, [&](std::string_view line) {
    return is_action_result_line(line) || (is_xctest_line(line) && ++xctest_lines >= kMinStepLines);
  });
}

CompressResult XcodeLogPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  std::string out;
  out.reserve(text.size());
  Lines lines(text);
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    const std::string_view line = it->text;
    if (is_probe(line)) {
      std::size_t run = 1;
      std::string_view end = it->end;
      for (auto next = std::next(it); next != lines.end() && is_probe(next->text); ++next) {
        ++run;
        end = next->end;
        it = next;
      }
      out += kProbeTag;
      out += std::to_string(run);
      out += end;
      continue;
    }
    const std::size_t before = out.size();
    bool written = false;
    if (may_be_step(line)) {
      if (const auto caps = step_re_.captures(line)) {
        const std::string_view cmd = *caps->name("cmd");
        const std::string_view dest = *caps->name("dest");
        const std::optional<std::string_view> src = caps->name("src");
        const std::string_view rest = *caps->name("rest");
        // Single spaces between the fields come back; "|" may stand only in the last field.
        if (single_spaced(line, {cmd, dest, src.value_or(std::string_view()), rest}) && !has_bar(dest) &&
            !(src && has_bar(*src))) {
          out += kStepTag;
          out += cmd;
          out += '|';
          out += context.engine.add_path_layered(dest);
          out += '|';
          if (src) out += context.engine.add_path_layered(*src);
          out += '|';
          out += context.engine.add_macro(rest);
          written = true;
        }
      }
    }
    if (!written && may_be_tool(line)) {
      if (const auto caps = tool_re_.captures(line)) {
        const std::string_view indent = *caps->name("indent");
        const std::string_view bin = *caps->name("bin");
        const std::string_view args = *caps->name("args");
        if (restorable_indent(indent) && single_spaced(line.substr(indent.size()), {bin, args}) &&
            !has_bar(bin)) {
          out += kToolTag;
          out += std::to_string(indent.size());
          out += '|';
          out += context.engine.add_path_layered(bin);
          out += '|';
          out += context.engine.add_macro(args);
          written = true;
        }
      }
    }
    if (!written) {
      written = write_operand_record(line, kCd, kCdTag, 3, context.engine, out) ||
                write_operand_record(line, kResponseFile, kResponseTag, 21, context.engine, out);
    }
    if (!written) {
      out.resize(before);
      out += line;
    }
    out += it->end;
  }
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, std::move(out)))));
  result.plugin = std::string(kName);
  return result;
}

std::string XcodeLogPlugin::decompress(std::string text, const RestoreContext& context) const {
  if (!line_records::contains_tag(text, 1, {kStepTag, kToolTag, kCdTag, kResponseTag},
                                        context.allowance))
    return text;
  RecordResolver fields(context, text.size());
  return line_records::rewrite_lines(text, [&](std::string_view line, std::string& out) {
    if (line.starts_with(kStepTag)) {
      const auto f = line_records::split_fields(line, 6);
      if (f.size() != 6) return false;
      out += f[2];
      out += ' ';
      out += fields.resolve_or_self(f[3]);
      if (!f[4].empty()) {
        out += ' ';
        out += fields.resolve_or_self(f[4]);
      }
      out += ' ';
      out += fields.resolve_or_self(f[5]);
      return true;
    }
    if (line.starts_with(kToolTag)) {
      const auto f = line_records::split_fields(line, 5);
      if (f.size() != 5) return false;
      const std::optional<std::uint64_t> indent = record_indent(f[2]);
      if (!indent || !fields.take(*indent)) return false;
      out.append(*indent, ' ');
      out += fields.resolve_or_self(f[3]);
      out += ' ';
      out += fields.resolve_or_self(f[4]);
      return true;
    }
    const bool cd = line.starts_with(kCdTag);
    if (cd || line.starts_with(kResponseTag)) {
      const auto f = line_records::split_fields(line, 4);
      if (f.size() != 4) return false;
      const std::optional<std::uint64_t> indent = record_indent(f[2]);
      if (!indent || !fields.take(*indent)) return false;
      out.append(*indent, ' ');
      out += cd ? kCd : kResponseFile;
      out += fields.resolve_or_self(f[3]);
      return true;
    }
    return false;
  });
}

std::string XcodeLogPlugin::normalize(std::string_view text) const {
  return derived_data_hash_re().replace_all(text, "/DerivedData/[PROJECT]/");
}

}  // namespace vantrel::plugins
