// The frame of the plugin: detection, line-end normalisation and the compaction road.

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <cstring>

#include "core/timestamp_converter/types.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/roi.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/gcc_log_plugin/types.hpp"
#include "plugins/infra_tools_common.hpp"

namespace vantrel::plugins {

namespace gcc_log {

const Regex& MAKE_DIRECTORY_RE() {
  return VT_REGEX(R"re((?:^|\]\s*)make\[(?P<lv>\d+)\]: (?:Entering|Leaving) directory '(?P<dir>.*)')re");
}

const Regex& DIAGNOSTIC_RE() {
  return VT_REGEX(
      R"re((?:^|\]\s*)(?P<file>(?:[A-Za-z]:\\?)?[^:\n\[\]]+):(?P<line>\d+):(?P<col>\d+):\s*(?P<lvl>error|warning|note|fatal error): (?P<msg>.*)$)re");
}

const Regex& NINJA_PROGRESS_RE() { return VT_REGEX(R"re(^\[(?P<step>\d+/\d+)\]\s+(?P<msg>.+)$)re"); }

const AhoCorasick& AC_MARKERS() {
  static const AhoCorasick ac({"error:", "warning:", "note:", "fatal error:"});
  return ac;
}

CowStr normalize_crlf(std::string_view text) {
  if (std::memchr(text.data(), '\r', text.size()) == nullptr) return CowStr::borrowed(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "\r\n" keeps its "\n"; any other "\r" goes, joining the text around it.
    if (text[i] != '\r') out.push_back(text[i]);
  }
  return CowStr::owned(std::move(out));
}

}  // namespace gcc_log

namespace {

const Regex& TOOL_RE() { return VT_REGEX(R"re(gcc|g\+\+)re"); }
const Regex& PROGRESS_RE() { return VT_REGEX(R"re((?:^|\]\s*)\[\s*\d+%\s*\])re"); }

constexpr std::string_view kCmakeCtestWords[] = {"Configuring done",
                                                 "Generating done",
                                                 "Build files have been written to:",
                                                 "CMake Error",
                                                 "Configuring incomplete",
                                                 "CMake Generate step failed",
                                                 "The following tests FAILED:",
                                                 "Errors while running CTest",
                                                 "Test #"};
constexpr std::string_view kMakeStepWords[] = {"] Building CXX object", "] Building C object",
                                               "] Linking CXX"};

// Whether the text holds "error:", "warning:", "note:" or "fatal error:", the question
// AC_MARKERS answers. All four end in ":", which is rare next to letters, so looking back
// from each ":" asks the same question faster on long text.
bool has_marker_word(std::string_view t) noexcept {
  for (std::size_t at = t.find(':'); at != std::string_view::npos; at = t.find(':', at + 1)) {
    const std::string_view before = t.substr(0, at);
    if (before.ends_with("error") || before.ends_with("warning") || before.ends_with("note")) return true;
  }
  return false;
}

void append_context_omitted(std::string& out, std::size_t count) {
  out.append(fmt::format("[DIAG] {} context lines omitted\n", count));
}

}  // namespace

GccLogPlugin::GccLogPlugin()
    : tool_re_(TOOL_RE()),
      make_dir_re_(gcc_log::MAKE_DIRECTORY_RE()),
      progress_re_(PROGRESS_RE()),
      diagnostic_re_(gcc_log::DIAGNOSTIC_RE()) {}

float GccLogPlugin::detection_score(std::string_view t) const {
  float s = 0.0f;
  // Each pattern is asked only when a byte test shows it can match; the additions keep their
  // order, which fixes the float rounding.
  if (contains(t, "gcc") || contains(t, "g++")) s = 0.8f;
  if (contains(t, "make[") && make_dir_re_.is_match(t)) s += 0.8f;
  if (contains(t, "%") && progress_re_.is_match(t)) s += 0.3f;
  if (contains_any(t, kCmakeCtestWords)) s += 0.4f;
  if (t.starts_with('[') && gcc_log::NINJA_PROGRESS_RE().is_match(t)) s += 0.5f;
  if (contains_any(t, kMakeStepWords)) s += 0.5f;
  const bool marker = has_marker_word(t);
  // The diagnostic pattern needs "error: ", "warning: " or "note: ", so a marker word too.
  if (marker && contains_any(t, {"error: ", "warning: ", "note: "}) && diagnostic_re_.is_match(t)) s += 0.8f;
  if (marker) s += 0.5f;
  // Every later step only adds, and the confidence is capped at 1.0: past it the listing walk
  // cannot change the answer.
  if (s >= 1.0f) return s;

  const gcc_log::ListingScan scan = gcc_log::scan_listing(t);
  if (scan.has_nm_symbols()) s += scan.longest_nm_run > 2 ? 1.0f : 0.35f;
  if (scan.has_objdump_symbols()) s += scan.longest_objdump_symbol_run > 2 ? 1.0f : 0.4f;
  if (scan.has_disasm_block()) s += 0.9f;
  if (scan.has_reloc_block()) s += 0.9f;
  if (contains(t, "SYMBOL TABLE:")) s += 0.4f;
  if (scan.has_ar_members()) s += 0.7f;
  if (scan.has_ar_create()) s += 0.7f;
  for (std::size_t i = 0; i < scan.listing_header_lines; ++i) s += 0.9f;
  return s;
}

std::pair<bool, float> GccLogPlugin::detect(const Slice& slice) const {
  const float s = detection_score(slice.view());
  return {s > 0.3f, std::min(s, 1.0f)};
}

CompressResult GccLogPlugin::compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                                      Arena& arena) const {
  return compress_with_context(slice, engine, dedup, arena, nullptr);
}

CompressResult GccLogPlugin::compress_with_context(const Slice& slice, const DictionaryEngine& engine,
                                                   DedupEngine& dedup, Arena& arena,
                                                   TimestampConverter* converter) const {
  (void)dedup;
  const CowStr normalized = gcc_log::normalize_crlf(slice.view());
  const std::string text = compress_text(normalized.view(), engine, converter);
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr::borrowed(arena_copy(arena, text))));
  result.plugin = std::string(kName);
  return result;
}

std::string GccLogPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  (void)dictionary;
  return text;
}

std::string GccLogPlugin::compress_text(std::string_view text, const DictionaryEngine& engine,
                                        TimestampConverter* converter) const {
  if (auto listing = gcc_log::compress_binutils_block(text)) {
    // A listing holds no error of its own; a line among it that reports one (a tool's message,
    // a panic whose backtrace reads like a listing) follows the records as written.
    for_each_line(text, [&](std::string_view line) {
      const std::string_view t = unicode::trim(line);
      if (!infra_tools_common::is_error_line(t)) return;
      if (!listing->empty() && !listing->ends_with('\n')) listing->push_back('\n');
      listing->append(t);
      listing->push_back('\n');
    });
    return prefer_non_expanding(text, std::move(*listing));
  }

  gcc_log::BuildStats stats;
  {
    std::size_t i = 0;
    for_each_line(text, [&](std::string_view line) { stats.classify(line, i++); });
  }

  gcc_log::PathForms forms(engine);
  std::string out;
  out.reserve(text.size() / 2 + 64);
  absl::flat_hash_set<std::string> folded;
  std::size_t omitted = 0;
  bool in_diagnostic = false;
  std::size_t i = 0;
  for_each_line(text, [&](std::string_view line) {
    const std::size_t n = i++;
    CowStr converted;
    std::string_view w = line;
    if (converter != nullptr) {
      converted = converter->convert_line(CowStr::borrowed(line));
      w = converted.view();
    }

    if (contains(w, "warning:")) {
      if (auto signature = gcc_log::gcc_warning_signature(w);
          signature && stats.should_fold_warning(n, *signature)) {
        if (folded.insert(*signature).second) {
          if (auto fold = stats.generate_fold_summary(*signature)) {
            out.append(*fold);
            out.push_back('\n');
          }
        }
        in_diagnostic = true;
        return;
      }
    }

    if (gcc_log::is_gcc_diagnostic_context_line(w)) {
      if (in_diagnostic) {
        ++omitted;
        return;
      }
    } else {
      if (omitted > 0) {
        append_context_omitted(out, omitted);
        omitted = 0;
      }
      in_diagnostic = gcc_log::is_gcc_diagnostic_header_line(w);
    }

    gcc_log::append_line_standardized(out, make_dir_re_, diagnostic_re_, w, forms);
    out.push_back('\n');
  });
  if (omitted > 0) append_context_omitted(out, omitted);
  if (auto summary = stats.generate_summary()) {
    out.append(*summary);
    out.push_back('\n');
  }
  return gcc_log::finalize_gcc_compaction(text, std::move(out), engine);
}

}  // namespace vantrel::plugins
