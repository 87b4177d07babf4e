#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/ansi.hpp"
#include "core/utils/command_line.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "plugins/protobuf_plugin/protobuf_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace itc = infra_tools_common;

namespace {

constexpr float kConfidence = 0.9f;
// Warnings are listed only while fewer detail lines than this are held; errors always are.
constexpr std::size_t kWarningDetailLimit = 6;

// Groups: 1 file, 2 line, 3 column (unused), 4 level, 5 message. Case-sensitive: "Error" is
// not a diagnostic level here.
const Regex& DIAGNOSTIC_RE() {
  return VT_REGEX(R"(^([^:\s]+\.proto):(\d+):(?:(\d+):)?\s*(warning|error):\s*(.+)$)");
}

// The detection words, in lower case: every line that detection claims on holds one.
constexpr std::string_view kDetectWords[] = {"protoc", ".proto:"};
constexpr std::size_t kLongestWord = 7;

// Whether the text, ASCII capitals lowered, holds one of the detection words. The text is
// lowered piece by piece into a buffer on the stack (a loop the compiler vectorises) and each
// piece is searched with memmem; consecutive pieces overlap by a word's length minus one, so a
// word across their border is still found. Several times cheaper than a case-blind automaton
// over text full of the words' first letters.
bool holds_detect_word(std::string_view text) {
  constexpr std::size_t kPiece = 4096;
  char buf[kPiece + kLongestWord];
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t len = std::min(text.size() - start, kPiece + kLongestWord - 1);
    for (std::size_t i = 0; i < len; ++i) buf[i] = unicode::ascii_lower(text[start + i]);
    const std::string_view piece(buf, len);
    for (std::string_view word : kDetectWords) {
      if (piece.find(word) != std::string_view::npos) return true;
    }
    if (start + len >= text.size()) break;
    start += kPiece;
  }
  return false;
}

// Whether a line (its indentation taken off) opens with a ".proto" file and its colon, then a line
// number or a blank: the compiler's diagnostics ("a.proto:3:1: ...", "a.proto: warning: ...").
bool opens_with_proto_file(std::string_view t) {
  const std::size_t colon = t.find(".proto:");
  if (colon == std::string_view::npos || colon == 0) return false;
  // The file name is one word: no blank before the ".proto:".
  if (t.substr(0, colon).find_first_of(" \t") != std::string_view::npos) return false;
  const std::string_view rest = t.substr(colon + 7);
  return rest.starts_with(' ') || (!rest.empty() && rest[0] >= '0' && rest[0] <= '9');
}

// A line of the compiler's own: its command line ("protoc ...", "$ /usr/bin/protoc ..."), its
// version ("libprotoc 3.21.12"), a code generator's complaint ("protoc-gen-go: ...",
// "--go_out: protoc-gen-go: Plugin failed ..."), or a diagnostic that opens with a ".proto" file
// ("a.proto:3:1: ...", "a.proto: warning: ..."). The word inside other words ("protocol") or in a
// sentence is no claim.
bool is_protoc_line(std::string_view line) {
  // A command line opens its line (behind a prompt) and passes options or .proto files: an
  // indented synopsis in a manual page or a file list's "/usr/bin/protoc" is none.
  const std::string_view name = command_name(line);
  if (name.starts_with("protoc-gen-")) return true;
  if (name == "protoc" && !line.starts_with(' ') && !line.starts_with('\t')) {
    for (std::string_view arg : white_space_words(strip_prompt(line).substr(name.size()))) {
      if ((arg.size() > 1 && arg[0] == '-') || arg.ends_with(".proto")) return true;
    }
  }
  const std::string_view t = unicode::trim_start(line);
  if (t.starts_with("libprotoc ")) return true;
  if (t.starts_with("--") && contains(t, "_out: protoc-gen-")) return true;
  return opens_with_proto_file(t);
}

// A line of the compiler's report besides its diagnostics: the files a code generator wrote, the
// descriptor set it wrote and what went into it.
bool is_report_line(std::string_view line) {
  return line.starts_with("Generated ") || line.starts_with("Writing descriptor set") ||
         line.starts_with("Included ");
}

std::string file_reference(std::string_view file, const DictionaryEngine& engine) {
  if (!engine.is_bound()) return std::string(file);
  return to_readable_path_token(*engine.manager(), file);
}

}  // namespace

std::span<const std::string_view> ProtobufPlugin::detect_words() const { return kDetectWords; }

Detection ProtobufPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  // The byte test settles most slices; only a slice holding a word has its lines read. The
  // compiler's lines must make at least half of the slice's: the summary keeps of the other lines
  // only those with an error word, and one diagnostic among the lines of another program (a
  // build's, a chat's) would take them with it.
  if (!holds_detect_word(text)) return {false, kConfidence};
  bool any_protoc = false;
  std::size_t own = 0;
  std::size_t other = 0;
  for_each_line(text, [&](std::string_view line) {
    if (unicode::trim(line).empty()) return false;
    const bool protoc = is_protoc_line(line);
    any_protoc = any_protoc || protoc;
    ++(protoc || is_report_line(line) ? own : other);
    return false;
  });
  return {any_protoc && own >= other, kConfidence};
}

CompressResult ProtobufPlugin::compress(const Slice& slice, const CompressContext& context) const {
  VT_SPAN("protobuf_compress");
  const std::string_view input = slice.view();
  const std::string clean = strip_ansi(input);
  std::string compacted = itc::keep_error_signal(clean, compact_protobuf(clean, context.engine));
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(input, std::move(compacted)))));
  result.plugin = std::string(kName);
  return result;
}

std::string ProtobufPlugin::decompress(std::string text, const RestoreContext& context) const {
  itc::resolve_known_references_in_place(text, context);
  return text;
}

std::string ProtobufPlugin::compact_protobuf(std::string_view text, const DictionaryEngine& engine) {
  VT_SPAN("compact_protobuf");
  std::vector<std::string> out;
  itc::push_anchor(out, text);
  std::vector<std::string> details;
  std::size_t errors = 0;
  std::size_t warnings = 0;

  const Regex& diagnostic = DIAGNOSTIC_RE();
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    // A diagnostic names a ".proto:" file; other lines skip the pattern.
    const auto caps = contains(line, ".proto:") ? diagnostic.captures(line) : std::nullopt;
    if (!caps) {
      // The compiler writes its errors without a level ("bad.proto:6:14: Field number 1 has
      // already been used ...", "bad.proto: \"Bar\" is not defined."): each is kept as it stands.
      if (itc::is_error_line(line) || opens_with_proto_file(line)) details.emplace_back(line);
      return;
    }
    const std::string file = file_reference(*caps->get(1), engine);
    const std::string_view line_no = *caps->get(2);
    const std::string message = itc::compact_spaces(*caps->get(5));
    if (*caps->get(4) == "error") {
      ++errors;
      details.push_back(fmt::format("error {}:{}: {}", file, line_no, message));
    } else {
      ++warnings;
      if (details.size() < kWarningDetailLimit) {
        details.push_back(fmt::format("warning {}:{}: {}", file, line_no, message));
      }
    }
  });

  if (errors + warnings > 0) out.push_back(fmt::format("PROTOC: {} errors, {} warnings", errors, warnings));
  for (std::string& d : details) out.push_back(std::move(d));

  if (out.size() < 2) {
    std::size_t generated = 0;
    std::optional<std::string_view> included;
    std::optional<std::string_view> version;
    for_each_line(text, [&](std::string_view line) {
      if (line.starts_with("Generated ")) ++generated;
      constexpr std::string_view kIncluded = "Included files: ";
      if (!included && line.starts_with(kIncluded)) included = line.substr(kIncluded.size());
      if (!version && line.starts_with("libprotoc ")) version = line;
    });
    if (generated > 0) {
      out.push_back(fmt::format("GENERATED: {} files", generated));
    } else if (contains(text, "Writing descriptor set")) {
      out.push_back(fmt::format("DESCRIPTOR: files={}", included.value_or("?")));
    } else if (version) {
      out.emplace_back(*version);
    }
  }
  return itc::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
