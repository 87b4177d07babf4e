#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/timestamp_converter/timestamp_converter.hpp"
#include "core/utils/regex.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/java_stack_plugin/java_stack_plugin.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/common/line_records.hpp"

namespace vantrel::plugins {

namespace {

using line_records::is_blank;
using line_records::line_list;
using line_records::LineWriter;

constexpr std::size_t kKeptFrames = 20;
constexpr std::string_view kFrameTag = "$JST|";
constexpr std::string_view kHeadTag = "$JEX|";
constexpr std::string_view kCauseTag = "$JCB|";

// The line tests below are the trace's five patterns; four of them are plain prefixes or a
// substring and are written as such, since every pass runs them on every line.

// "Exception in thread", anywhere in the line: a thread's uncaught exception.
bool is_thread_exception(std::string_view line) { return contains(line, "Exception in thread"); }

// "^\t?Caused by:"
bool is_cause(std::string_view line) {
  return line.starts_with("Caused by:") || line.starts_with("\tCaused by:");
}

// "^\s*at "
bool is_frame(std::string_view line) { return unicode::trim_start(line).starts_with("at "); }

// "^\s*Suppressed:"
bool is_suppressed(std::string_view line) { return unicode::trim_start(line).starts_with("Suppressed:"); }

// A bare exception head: a dotted class name ending in Exception, Error or Throwable,
// optionally followed by ":" and a message.
const Regex& EXCEPTION_HEAD_RE() {
  return VT_REGEX(R"(^\s*[\w$]+(?:\.[\w$]+)*(?:Exception|Error|Throwable)(?::.*)?$)");
}

bool is_bare_head(std::string_view line) {
  return contains_any(line, {"Exception", "Error", "Throwable"}) && EXCEPTION_HEAD_RE().is_match(line);
}

bool is_head(std::string_view line) {
  return is_thread_exception(line) || is_cause(line) || is_bare_head(line);
}

std::size_t indentation(std::string_view line) { return line.size() - unicode::trim_start(line).size(); }

// The key of a block: its lines' texts, so that a trace written with "\r\n" matches the same
// trace written with "\n".
std::string block_key(const std::vector<Line>& lines, std::size_t first, std::size_t last) {
  std::string key;
  for (std::size_t i = first; i < last; ++i) {
    key += lines[i].text;
    key += '\n';
  }
  return key;
}

bool has_bar(std::string_view field) { return field.find('|') != std::string_view::npos; }

// Writes the record of one line, or returns false when the line has none (the caller copies it).
bool encode_line(std::string_view line, std::string_view end, const DictionaryEngine& engine,
                 LineWriter& out) {
  if (is_thread_exception(line)) {
    const std::size_t java = line.find("java.");
    if (java == std::string_view::npos) return false;
    const std::size_t colon = line.find(':', java);
    const std::string_view cls =
        line.substr(java, colon == std::string_view::npos ? line.size() - java : colon - java);
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : line.substr(colon);
    const std::string_view before = line.substr(0, java);
    const std::string encoded = JavaStackPlugin::encode_exception_class_name(cls, engine);
    // The last field may hold "|"; an earlier one would shift the fields on the way back.
    if (has_bar(before) || has_bar(encoded)) return false;
    std::string& o = out.open(end, false);
    o += kHeadTag;
    o += before;
    o += '|';
    o += encoded;
    o += '|';
    o += rest;
    return true;
  }
  if (is_frame(line)) {
    // A record comes back indented by one tab, so only frames indented so are encoded.
    if (!line.starts_with("\tat ")) return false;
    const std::string_view call = line.substr(4);
    const std::size_t paren = call.find('(');
    if (paren == std::string_view::npos || paren == 0) return false;
    const std::size_t method_dot = call.rfind('.', paren - 1);
    if (method_dot == std::string_view::npos || method_dot == 0) return false;
    const std::size_t class_dot = call.rfind('.', method_dot - 1);
    if (class_dot == std::string_view::npos) return false;
    const std::string package = engine.add_package(call.substr(0, class_dot));
    const std::string_view class_and_method = call.substr(class_dot + 1, paren - class_dot - 1);
    if (has_bar(package) || has_bar(class_and_method)) return false;
    std::string& o = out.open(end, false);
    o += kFrameTag;
    o += package;
    o += '|';
    o += class_and_method;
    o += '|';
    o += call.substr(paren);
    return true;
  }
  // A cause line stays as written: "$JCB|" would hold none of the words "Caused by" that a
  // reader looks for. Decompression still reads the record in documents written before.
  return false;
}

}  // namespace

namespace {

// "at pkg.Cls.method(Cls.java:88)" (the line without its indentation), or a frame of the same
// shape in a Kotlin file.
bool is_frame_line(std::string_view t) {
  if (!t.starts_with("at ")) return false;
  const std::size_t open = t.find('(');
  if (open == std::string_view::npos || t.substr(3, open - 3).find(' ') != std::string_view::npos) return false;
  const std::string_view inside = t.substr(open + 1);
  std::size_t colon = inside.find(".java:");
  std::size_t skip = 6;
  if (colon == std::string_view::npos) {
    colon = inside.find(".kt:");
    skip = 4;
  }
  if (colon == std::string_view::npos) return false;
  std::size_t i = colon + skip;
  const std::size_t digits = i;
  while (i < inside.size() && inside[i] >= '0' && inside[i] <= '9') ++i;
  return i > digits && i < inside.size() && inside[i] == ')';
}

// The four words of the two claims.
constexpr std::string_view kDetectWords[] = {".java:", ".kt:", "Exception in thread", "Caused by:"};

}  // namespace

std::span<const std::string_view> JavaStackPlugin::detect_words() const { return kDetectWords; }

Detection JavaStackPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  // One sweep for the four words, by a rare pair of bytes of each ("a:" of ".java:", ...).
  const unsigned found = line_records::which_anchored(
      text, {{".java:", 4}, {".kt:", 1}, {"Exception in thread", 1}, {"Caused by:", 8}});
  if (found == 0) return {false, 0.0f};
  // A report that carries traces inside its markup (a JUnit XML file, or a piece of one that
  // opens with an element or holds the trace's character-data section) is the markup's.
  const std::string_view opening = unicode::trim_start(text);
  if (opening.size() > 1 && opening[0] == '<' &&
      (opening[1] == '?' || opening[1] == '!' || (unicode::ascii_lower(opening[1]) >= 'a' && unicode::ascii_lower(opening[1]) <= 'z'))) {
    return {false, 0.0f};
  }
  if (contains(text, "<![CDATA[") || contains(text, "]]></")) return {false, 0.0f};
  // The words count in their lines' own forms: "Exception in thread" and "Caused by:" opening a
  // line, a file name inside a frame "at pkg.Cls.method(Cls.java:88)". A build tool's
  // "MainActivity.kt:42:5" diagnostic or "Caused by:" inside a sentence is no trace.
  bool frame = false;
  bool head = false;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    if ((found & 0b1100u) != 0 && (t.starts_with("Exception in thread ") || t.starts_with("Caused by: "))) head = true;
    if ((found & 0b0011u) != 0 && is_frame_line(t)) frame = true;
    return frame;
  });
  if (frame) return {true, 0.9f};
  if (head) return {true, 0.95f};
  return {false, 0.0f};
}

std::string JavaStackPlugin::dedupe_same_stack(std::string_view text) {
  const std::vector<Line> lines = line_list(text);
  // Pieces of the text in order: single lines outside blocks, and blocks [first, last).
  struct Piece {
    std::size_t first;
    std::size_t last;
    bool block;
  };
  std::vector<Piece> pieces;
  std::vector<std::string> keys;  // one per block piece, in order
  absl::flat_hash_map<std::string, std::size_t> totals;
  bool in_block = false;
  bool pending = false;
  std::size_t block_start = 0;
  auto close_block = [&](std::size_t end) {
    if (!pending) return;
    pieces.push_back({block_start, end, true});
    keys.push_back(block_key(lines, block_start, end));
    ++totals[keys.back()];
    pending = false;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i].text;
    if (is_thread_exception(line)) {
      close_block(i);
      block_start = i;
      pending = true;
      in_block = true;
    } else if (!in_block) {
      pieces.push_back({i, i + 1, false});
    } else if (is_blank(line)) {
      // The blank line ends the block and is dropped; the block is settled here, so the
      // lines after it keep their place behind it.
      close_block(i);
      in_block = false;
    }
    // Any other line joins the block.
  }
  close_block(lines.size());

  LineWriter out(text);
  absl::flat_hash_map<std::string_view, std::size_t> seen;
  std::size_t block_index = 0;
  for (const Piece& p : pieces) {
    if (!p.block) {
      out.keep(lines[p.first]);
      continue;
    }
    const std::string& key = keys[block_index++];
    const std::size_t n = ++seen[key];
    if (n == 1) {
      for (std::size_t i = p.first; i < p.last; ++i) out.keep(lines[i]);
    } else if (n == 2) {
      out.add("[DUPLICATE] Same exception occurred " + std::to_string(totals[key]) + " times (first shown)");
    }
  }
  return std::move(out).finish();
}

std::string JavaStackPlugin::truncate_deep_stack(std::string_view text) {
  // A suppressed exception under a stack has frames of its own: they are not the stack's. A
  // blank line ends a stack.
  return line_records::truncate_deep_stacks(
      text, kKeptFrames, [](std::string_view line) { return is_head(line) || is_suppressed(line); }, is_frame,
      is_blank);
}

std::string JavaStackPlugin::compress_suppressed_exceptions(std::string_view text) {
  const std::vector<Line> lines = line_list(text);
  std::size_t total = 0;
  for (const Line& l : lines) total += is_suppressed(l.text) ? 1 : 0;

  LineWriter out(text);
  std::size_t heads = 0;
  bool in_suppressed = false;
  std::size_t head_indent = 0;
  for (const Line& l : lines) {
    const std::string_view line = l.text;
    if (is_suppressed(line)) {
      if (heads == 0) {
        out.keep(l);
      } else if (heads == 1) {
        out.add("[SUPPRESSED] " + std::to_string(total) + " exceptions (details omitted)");
      }
      ++heads;
      in_suppressed = true;
      head_indent = indentation(line);
      continue;
    }
    if (in_suppressed) {
      if (is_blank(line)) {
        in_suppressed = false;
        if (heads < 2) out.keep(l);
        continue;
      }
      // A line left of the suppressed head (the enclosing trace's "Caused by:") ends it, so
      // the frames of that cause stay.
      if (indentation(line) < head_indent) {
        in_suppressed = false;
      } else if (is_frame(line)) {
        if (heads < 2) out.keep(l);
        continue;
      }
    }
    out.keep(l);
  }
  return std::move(out).finish();
}

std::string JavaStackPlugin::extract_exception_summary(std::string_view text) {
  line_records::NameCounts counts;
  for_each_line(text, [&](std::string_view line) {
    if (!is_thread_exception(line)) return;
    const std::size_t java = line.find("java.");
    if (java == std::string_view::npos) return;
    const std::size_t colon = line.find(':', java);
    const std::string_view cls =
        line.substr(java, colon == std::string_view::npos ? line.size() - java : colon - java);
    const std::string_view simple = cls.substr(cls.rfind('.') + 1);
    auto it = counts.find(simple);
    if (it == counts.end()) {
      counts.emplace(std::string(simple), 1);
    } else {
      ++it->second;
    }
  });
  LineWriter out(text);
  for (const Line& l : Lines(text)) out.keep(l);
  if (!counts.empty()) out.add(line_records::summary_line(counts));
  return std::move(out).finish();
}

std::string JavaStackPlugin::encode_exception_class_name(std::string_view name,
                                                         const DictionaryEngine& engine) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return engine.add_package(name);
  const std::string_view simple = name.substr(dot + 1);
  if (simple.ends_with("Error") || simple.ends_with("Exception") || simple.ends_with("Throwable")) {
    // A name that starts with its only "." has no package to refer to; it stays whole.
    if (dot == 0) return std::string(name);
    std::string out = engine.add_package(name.substr(0, dot));
    out += '.';
    out += simple;
    return out;
  }
  return engine.add_package(name);
}

std::string JavaStackPlugin::compress_lines_to_text(std::string_view text, const DictionaryEngine& engine,
                                                    TimestampConverter* converter) {
  const std::string thinned =
      extract_exception_summary(compress_suppressed_exceptions(truncate_deep_stack(dedupe_same_stack(text))));
  LineWriter out(thinned);
  for (const Line& l : Lines(thinned)) {
    CowStr converted = CowStr::borrowed(l.text);
    if (converter != nullptr) converted = converter->convert_line(std::move(converted));
    const std::string_view line = converted.view();
    if (!encode_line(line, l.end, engine, out)) out.replace(line, l.end);
  }
  return std::move(out).finish();
}

CompressResult JavaStackPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string text = prefer_non_expanding(
      slice.view(), compress_lines_to_text(slice.view(), context.engine, context.converter));
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr::borrowed(arena_copy(context.arena, text))));
  result.plugin = std::string(kName);
  return result;
}

std::string JavaStackPlugin::decompress(std::string text, const RestoreContext& context) const {
  if (!line_records::contains_tag(text, 0, {kHeadTag, kFrameTag, kCauseTag}, context.allowance))
    return text;
  RecordResolver fields(context, text.size());
  return line_records::rewrite_lines(text, [&](std::string_view line, std::string& out) {
    if (line.starts_with(kHeadTag)) {
      const auto f = line_records::split_fields(line, 4);
      if (f.size() < 4) return false;
      out += f[1];
      out += fields.resolve_or_self(f[2]);
      out += f[3];
      return true;
    }
    if (line.starts_with(kFrameTag)) {
      const auto f = line_records::split_fields(line, 4);
      if (f.size() < 4) return false;
      out += "\tat ";
      out += fields.resolve_or_self(f[1]);
      out += '.';
      out += f[2];
      out += f[3];
      return true;
    }
    if (line.starts_with(kCauseTag)) {
      const auto f = line_records::split_fields(line, 3);
      if (f.size() < 3) return false;
      out += "Caused by: ";
      out += fields.resolve_or_self(f[1]);
      out += f[2];
      return true;
    }
    return false;
  });
}

}  // namespace vantrel::plugins
