#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/path_references/path_compressor.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/python_traceback_plugin/python_traceback_plugin.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/common/line_records.hpp"

namespace vantrel::plugins {

namespace {

using line_records::is_blank;
using line_records::line_list;
using line_records::LineWriter;

// The header is a fixed text, found anywhere in a line.
constexpr std::string_view kHeader = "Traceback (most recent call last):";
constexpr std::string_view kFrameMark = "  File ";
constexpr std::string_view kChaining = "During handling of the above exception";
constexpr std::string_view kCause = "The above exception was the direct cause";
constexpr std::size_t kKeptFrames = 15;

constexpr std::string_view kHeaderTag = "$PY|TB";
constexpr std::string_view kFrameTag = "$PY|FL|";
constexpr std::string_view kExceptionTag = "$PY|EX|";

// Two blanks, then the file name in double quotes, the line number and the function.
const Regex& frame_pattern() { return VT_REGEX(R"re(  File "([^"]+)", line (\d+), in (.+))re"); }
const Regex& exception_line_pattern() { return VT_REGEX(R"(^([a-zA-Z0-9_.]+): (.*)$)"); }

bool is_exception_like(std::string_view name) {
  static constexpr std::string_view kNames[] = {"SystemExit", "KeyboardInterrupt", "GeneratorExit",
                                                "StopIteration", "StopAsyncIteration"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  return name.ends_with("Error") || name.ends_with("Exception") || name.ends_with("Warning");
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
       pos = text.find(needle, pos + needle.size()))
    ++n;
  return n;
}

// An exception line may start with one of [a-zA-Z0-9_.] only; tested before the pattern runs.
bool may_be_exception_line(std::string_view line) {
  if (line.empty()) return false;
  const char c = line[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '.') &&
         contains(line, ": ");
}

}  // namespace

PythonTracebackPlugin::PythonTracebackPlugin()
    : frame_re_(frame_pattern()), exception_line_re_(exception_line_pattern()) {}

namespace {

// The header or a frame's location.
constexpr std::string_view kDetectWords[] = {kHeader, ".py\", line "};

}  // namespace

std::span<const std::string_view> PythonTracebackPlugin::detect_words() const { return kDetectWords; }

namespace {

// A header opens a traceback block only where its line ends with it: the frames follow on lines
// of their own. One written inside a quoted value ("exception=\"Traceback (most recent call
// last):\\n  File ..." in a JSON or logfmt record) goes on in the same line and is no block.
bool has_block_header(std::string_view text) {
  for (std::size_t pos = text.find(kHeader); pos != std::string_view::npos;
       pos = text.find(kHeader, pos + kHeader.size())) {
    std::size_t end = text.find('\n', pos + kHeader.size());
    if (end == std::string_view::npos) end = text.size();
    if (is_blank(text.substr(pos + kHeader.size(), end - pos - kHeader.size()))) return true;
  }
  return false;
}

}  // namespace

Detection PythonTracebackPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  // One sweep for both, by a rare pair of bytes of each ("(m", "y\"").
  const unsigned found = line_records::which_anchored(text, {{kHeader, 10}, {".py\", line ", 2}});
  if ((found & 2u) != 0 || ((found & 1u) != 0 && has_block_header(text))) return {true, 0.9f};
  return {false, 0.0f};
}

std::optional<std::string_view> PythonTracebackPlugin::extract_exception_type(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = unicode::trim(line.substr(0, colon));
  if (!is_exception_like(name)) return std::nullopt;
  return name;
}

std::string PythonTracebackPlugin::dedupe_similar_exceptions(std::string_view text) {
  const std::vector<Line> lines = line_list(text);
  LineWriter out(text);
  // A traceback repeats an earlier one when its type and its frame lines are the same: one of
  // the same type raised elsewhere tells where else it broke, and stays.
  absl::flat_hash_map<std::string, std::size_t> seen;
  bool pending = false;
  std::size_t block_start = 0;
  std::string_view type;
  std::string_view exception_line;
  // A traceback under a chaining sentence is the next part of the same report (the caller's side
  // of an exception re-raised from a worker, say), however alike its last line: it stays.
  bool after_chaining = false;
  bool chained = false;
  // A traceback is settled as soon as it ends: kept, or counted as similar to an earlier one.
  // One whose exception line never came is kept as it stands.
  auto flush = [&](std::size_t end) {
    if (!pending) return;
    pending = false;
    std::size_t n = 1;
    if (!type.empty()) {
      std::string key(type);
      for (std::size_t i = block_start; i < end; ++i) {
        if (!lines[i].text.starts_with(kFrameMark)) continue;
        key += '\n';
        key += lines[i].text;
      }
      n = ++seen[key];
    }
    if (n == 1 || chained) {
      for (std::size_t i = block_start; i < end; ++i) out.keep(lines[i]);
    } else {
      out.add("[DUPLICATE] Similar " + std::string(type) + " #" + std::to_string(n) + ": " +
              std::string(exception_line));
    }
  };
  bool in_traceback = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i].text;
    if (contains(line, kHeader)) {
      flush(i);
      pending = true;
      chained = after_chaining;
      after_chaining = false;
      block_start = i;
      type = {};
      exception_line = {};
      in_traceback = true;
    } else if (in_traceback) {
      if (auto t = extract_exception_type(line)) {
        type = *t;
        exception_line = line;
        in_traceback = false;
        flush(i + 1);
      }
    } else {
      if (contains(line, kChaining) || contains(line, kCause)) {
        after_chaining = true;
      } else if (!unicode::trim(line).empty()) {
        after_chaining = false;
      }
      out.keep(lines[i]);
    }
    // While a traceback waits for its exception line, every line joins it.
  }
  flush(lines.size());

  line_records::NameCounts counts;
  for (const Line& l : lines) {
    if (auto t = extract_exception_type(l.text)) {
      auto it = counts.find(*t);
      if (it == counts.end()) {
        counts.emplace(std::string(*t), 1);
      } else {
        ++it->second;
      }
    }
  }
  if (!counts.empty()) out.add(line_records::summary_line(counts));
  return std::move(out).finish();
}

std::string PythonTracebackPlugin::truncate_deep_stack(std::string_view text) {
  // The exception line ends a traceback: it holds ":" and does not start with two blanks.
  return line_records::truncate_deep_stacks(
      text, kKeptFrames, [](std::string_view line) { return contains(line, kHeader); },
      [](std::string_view line) { return contains(line, kFrameMark); },
      [](std::string_view line) { return contains(line, ":") && !line.starts_with("  "); });
}

std::string PythonTracebackPlugin::compress_chained_exceptions(std::string_view text) {
  const std::size_t total = count_occurrences(text, kChaining);
  LineWriter out(text);
  std::size_t seen = 0;
  for (const Line& l : Lines(text)) {
    if (!contains(l.text, kChaining)) {
      out.keep(l);
      continue;
    }
    ++seen;
    if (seen == 1) {
      out.keep(l);
    } else if (seen == 2) {
      out.add("[CHAINED] " + std::to_string(total) + " exceptions (see details below)");
    }
  }
  return std::move(out).finish();
}

std::string PythonTracebackPlugin::encode(std::string_view text, const DictionaryEngine& engine) const {
  LineWriter out(text);
  bool in_traceback = false;
  for (const Line& l : Lines(text)) {
    const std::string_view line = l.text;
    if (contains(line, kHeader)) {
      in_traceback = true;
      // The header stays as written: it is the line a reader looks for, and "$PY|TB" holds none
      // of its words. Decompression still reads the record in documents written before.
      out.keep(l);
      continue;
    }
    if (!in_traceback) {
      out.keep(l);
      continue;
    }
    if (contains(line, "  File \"")) {
      if (auto caps = frame_re_.captures(line)) {
        const std::string_view indent = line.substr(0, caps->whole().start);
        const std::string_view function = *caps->get(3);
        // The indentation in front of the two blanks travels in front of the record; any
        // other text there, or a "|" in a field before the last, and the line stays.
        if (!is_blank(indent) || contains(function, "|")) {
          out.keep(l);
          continue;
        }
        const CowStr file = replace_paths_in_text_scoped(*caps->get(1), engine, nullptr);
        std::string& o = out.open(l.end, false);
        o += indent;
        o += kFrameTag;
        o += *caps->get(2);
        o += '|';
        o += function;
        o += '|';
        o += file.view();
        continue;
      }
    }
    if (may_be_exception_line(line)) {
      if (auto caps = exception_line_re_.captures(line)) {
        const std::string_view type = *caps->get(1);
        std::string& o = out.open(l.end, false);
        o += kExceptionTag;
        if (is_exception_like(type)) {
          o += type;
        } else {
          o += engine.add_package(type);
        }
        o += '|';
        o += *caps->get(2);
        in_traceback = false;
        continue;
      }
    }
    out.keep(l);
  }
  return std::move(out).finish();
}

CompressResult PythonTracebackPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  std::string thinned;
  std::string_view source = text;
  if (count_occurrences(text, kHeader) >= 2) {
    thinned = dedupe_similar_exceptions(text);
    source = thinned;
  } else if (count_occurrences(text, kFrameMark) > kKeptFrames) {
    thinned = truncate_deep_stack(text);
    source = thinned;
  } else if (contains(text, kChaining)) {
    thinned = compress_chained_exceptions(text);
    source = thinned;
  }
  CompressResult result;
  result.tokens.push_back(
      Token::make_text(CowStr(prefer_non_expanding(text, encode(source, context.engine)))));
  result.plugin = std::string(kName);
  return result;
}

std::string PythonTracebackPlugin::decompress(std::string text, const RestoreContext& context) const {
  if (!line_records::contains_tag(text, 2, {kHeaderTag, kFrameTag, kExceptionTag}, context.allowance))
    return text;
  RecordResolver fields(context, text.size());
  return line_records::rewrite_lines(text, [&](std::string_view line, std::string& out) {
    if (line == kHeaderTag) {
      out += kHeader;
      return true;
    }
    if (line.starts_with(kExceptionTag)) {
      const auto f = line_records::split_fields(line, 4);
      if (f.size() < 4) return false;
      out += fields.resolve_or_self(f[2]);
      out += ": ";
      out += f[3];
      return true;
    }
    const std::size_t tag = line.find(kFrameTag);
    if (tag == std::string_view::npos || !is_blank(line.substr(0, tag))) return false;
    const auto f = line_records::split_fields(line.substr(tag), 5);
    if (f.size() < 5) return false;
    out += line.substr(0, tag);
    out += "  File \"";
    out += fields.resolve_or_self(f[4]);
    out += "\", line ";
    out += f[2];
    out += ", in ";
    out += f[3];
    return true;
  });
}

}  // namespace vantrel::plugins
