#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "core/utils/byte_search.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "fmt/format.h"
#include "plugins/common/infra_tools_common.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/rust_go_plugin/rust_go_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kDetectLines = 15;

const Regex& location_pattern() {
  return VT_REGEX(R"(^(?P<prefix>\s*-->\s*)(?P<file>[^:]+):(?P<line>\d+):(?P<col>\d+)$)");
}
const Regex& goroutine_pattern() { return VT_REGEX(R"(^goroutine\s+(?P<id>\d+)\s+\[(?P<state>[^\]]+)\]:$)"); }
const Regex& frame_pattern() {
  return VT_REGEX(R"(^\s+(?P<file>[^:]+):(?P<line>\d+)(?:\s+\+(?P<offset>0x[0-9a-fA-F]+))?$)");
}
const Regex& error_pattern() { return VT_REGEX(R"(error\[(?P<code>E\d+)\])"); }

// Byte tests every location / frame line passes, so that the patterns run on few lines.
bool may_be_location(std::string_view line) { return contains_anchored(line, "-->", 2); }
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A byte of a white-space run: ASCII white space other than the line feed, or any byte of a
// multi-byte character (the patterns judge those).
bool may_be_space(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' ||
         static_cast<unsigned char>(c) >= 0x80;
}
// The byte right before the file of a record line: the indent of a frame, the arrow or the
// space after it of a location.
bool is_file_lead(char c) { return c == ' ' || c == '\t' || c == '>'; }

// Calls `hit(i)` with the offset of each "$" that follows a file-lead byte, in order. Most
// references in a document follow other bytes, so this sweep sees few of them.
template <typename Hit>
void for_each_file_lead(std::string_view text, RestoreAllowance* restore, Hit&& hit) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  // Inside a restore the text's "$" may be listed already.
  if (restore != nullptr) {
    if (const RestoreAllowance::Offsets* dollars = restore->dollars(text)) {
      for (const RestoreAllowance::Dollar& d : *dollars) {
        if (d.at >= 1 && is_file_lead(d.before())) hit(d.at);
      }
      return;
    }
  }
  std::size_t i = 1;
#if defined(__SSE2__)
  const __m128i dollar = _mm_set1_epi8('$');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i arrow = _mm_set1_epi8('>');
  while (i + 16 <= n) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
    const __m128i lead = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(prev, space), _mm_cmpeq_epi8(prev, tab)),
                                      _mm_cmpeq_epi8(prev, arrow));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(cur, dollar), lead)));
    while (mask != 0) {
      hit(i + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '$' && is_file_lead(p[i - 1])) hit(i);
  }
}

bool may_be_frame(std::string_view line) {
  if (line.size() < 3 || !is_hex_digit(line.back())) return false;
  // The file holds no ":"; the line number follows the first one ("    src: fix the cache" is
  // prose).
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon + 1 == line.size() || line[colon + 1] < '0' || line[colon + 1] > '9')
    return false;
  const unsigned char first = static_cast<unsigned char>(line.front());
  if (first == ' ' || first == '\t') return true;
  if (first < 0x80 && first != '\v' && first != '\f' && first != '\r') return false;
  return unicode::trim_start(line).size() != line.size();
}
// The first word of a terse cargo test progress line holds only these letters and dots.
bool is_progress_char(char c) {
  switch (c) {
    case '.':
    case 'i':
    case 'I':
    case 's':
    case 'S':
    case 'u':
    case 'U':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
      return true;
    default:
      return false;
  }
}
bool may_be_progress(std::string_view trimmed) {
  std::size_t i = 0;
  while (i < trimmed.size() && is_progress_char(trimmed[i])) ++i;
  return i > 0 && (i == trimmed.size() || may_be_space(trimmed[i]));
}

// The points a line earns for how it starts. "error[E" passes both error tests (4); a line
// holding "unexpected argument" passes the second one whatever it starts with. The first byte
// picks the few prefixes worth comparing. Points of words any tool writes at a line start
// ("error:", "warning: ", "note:", "Usage:", "tip:") are kept apart as `common`: they count
// only in text that shows a Rust or Go form as well, or a command-line parser's error.
struct OpeningPoints {
  unsigned own = 0;
  unsigned common = 0;
};

OpeningPoints opening_points(std::string_view line, bool unexpected_argument) {
  const unsigned second = unexpected_argument ? 2 : 0;
  if (line.empty()) return {0, second};
  switch (line.front()) {
    case 'e':
      if (line.starts_with("error[E")) return {4, 0};
      return {0, line.starts_with("error:") ? 2 : second};
    case 'w':
      return {0, (line.starts_with("warning: ") ? 2u : 0u) + second};
    case 'p':
      return {line.starts_with("panic: ") ? 2u : 0u, second};
    case 'U':
      return {0, line.starts_with("Usage:") ? 2 : second};
    case 't':
      return {0, line.starts_with("tip:") ? 2 : second};
    case 'c':
      return line.starts_with("cargo ") && contains(line, " test") ? OpeningPoints{2, 0} : OpeningPoints{0, second};
    case '=':
      return {line.starts_with("=== RUN") ? 2u : 0u, second};
    case '-':
      return {line.starts_with("--- PASS") || line.starts_with("--- FAIL") ? 2u : 0u, second};
    case 'P':
      // go test's verdict stands alone on its line; "PASS src/a.test.js" is jest's.
      return {unicode::trim_end(line) == "PASS" ? 2u : 0u, second};
    case 'n':
      return {0, (line.starts_with("note:") ? 1u : 0u) + second};
    default:
      return {0, second};
  }
}

// "Compiling name v1.2.3": cargo's progress line, not any tool's "Compiling assets".
bool is_cargo_compiling(std::string_view trimmed) {
  if (!trimmed.starts_with("Compiling ")) return false;
  const std::string_view rest = trimmed.substr(10);
  const std::size_t blank = rest.find(' ');
  return blank != std::string_view::npos && rest.substr(blank + 1).starts_with('v') && blank + 2 < rest.size() &&
         rest[blank + 2] >= '0' && rest[blank + 2] <= '9';
}

// A failed Rust test's own lines: "---- tests::sums stdout ----", "thread 'tests::sums' (28911)
// panicked at src/lib.rs:10:9:".
bool is_cargo_test_failure_line(std::string_view line) {
  return (line.starts_with("---- ") && line.ends_with(" stdout ----")) ||
         (line.starts_with("thread '") && contains(line, " panicked at "));
}

// The lines of a Rust backtrace that only Rust writes: its heading, and a frame's place under
// the frame's symbol ("             at ./src/lib.rs:22:9").
unsigned rust_backtrace_points(std::string_view line, std::string_view start_trimmed) {
  if (line == "stack backtrace:") return 2;
  if (start_trimmed.size() == line.size() || !start_trimmed.starts_with("at ")) return 0;
  std::string_view place = start_trimmed.substr(3);
  for (int field = 0; field < 2; ++field) {
    const std::size_t colon = place.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == place.size() ||
        place.find_first_not_of("0123456789", colon + 1) != std::string_view::npos)
      return 0;
    place = place.substr(0, colon);
  }
  return place.ends_with(".rs") ? 1 : 0;
}

// The Go compiler's and vet's diagnostic: "cart/broken.go:7:9: invalid operation: ...", "vet:
// cart/broken.go:7:9: ...", at a line start (go test's indented "x_test.go:12: got 3" is a test's
// log line, counted by its run lines).
bool is_go_diagnostic(std::string_view line) {
  if (line.starts_with("vet: ")) line.remove_prefix(5);
  const std::size_t go = line.find(".go:");
  if (go == std::string_view::npos || go == 0) return false;
  if (line.substr(0, go).find_first_of(" \t:") != std::string_view::npos) return false;
  std::size_t i = go + 4;
  for (int field = 0; field < 2; ++field) {
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == digits || i >= line.size() || line[i] != ':') return false;
    ++i;
    if (i < line.size() && line[i] == ' ') return i + 1 < line.size();
  }
  return false;
}

// The line go build writes above a package's diagnostics: "# example.com/shop/cart".
bool is_go_package_heading(std::string_view line) {
  if (!line.starts_with("# ") || line.size() < 3) return false;
  const std::string_view path = line.substr(2);
  return path.find_first_of(" \t") == std::string_view::npos && path.find('/') != std::string_view::npos;
}

// The call line a Go traceback writes over each frame's place: "main.main()",
// "main.(*Cart).Add(0xc000010000, {0x4b2f1e, 0x3})", "created by main.start in goroutine 1".
// The stack that a logger prints under an entry (zap's "main.main" over
// "\t/src/app/main.go:42") names no arguments and no offsets: it is that logger's output, not
// the go tool's.
bool is_go_call_line(std::string_view line) {
  line = unicode::trim_end(line);
  return line.starts_with("created by ") ||
         (line.ends_with(')') && !line.empty() && line.front() != ' ' && line.front() != '\t' &&
          line.find('(') != std::string_view::npos);
}

// A Go or Rust stack frame's file: "\t/usr/local/go/src/runtime/panic.go:914 +0x21f".
bool is_frame_file(std::string_view file) {
  return file.ends_with(".go") || file.ends_with(".rs") || file.ends_with(".s");
}

// Marks the lines (views into `text`, in order) that hold `needle`, found over the whole
// region at once from the needle's byte at `anchor`.
template <std::size_t N>
void mark_lines_holding(std::string_view text, const std::array<std::string_view, N>& lines,
                        std::size_t count, std::string_view needle, std::size_t anchor,
                        std::array<bool, N>& marks) {
  if (count == 0) return;
  const char* const base = text.data();
  const char* const end = lines[count - 1].data() + lines[count - 1].size();
  std::size_t k = 0;
  for (const char* p = base + anchor; p < end; ++p) {
    p = static_cast<const char*>(std::memchr(p, needle[anchor], static_cast<std::size_t>(end - p)));
    if (p == nullptr) return;
    const char* const at = p - anchor;
    while (k < count && at >= lines[k].data() + lines[k].size()) ++k;
    if (k == count) return;
    if (at >= lines[k].data() && at + needle.size() <= lines[k].data() + lines[k].size() &&
        std::string_view(at, needle.size()) == needle)
      marks[k] = true;
  }
}

}  // namespace

RustGoPlugin::RustGoPlugin()
    : location_re_(location_pattern()), goroutine_re_(goroutine_pattern()), frame_re_(frame_pattern()) {}

namespace {

constexpr float kDiagnosticConfidence = 0.95f;

// "error[E0308]: ", "warning[E0599]: ": a coded diagnostic header at a line start.
bool is_coded_header(std::string_view line) {
  std::string_view rest;
  if (line.starts_with("error[")) {
    rest = line.substr(6);
  } else if (line.starts_with("warning[")) {
    rest = line.substr(8);
  } else {
    return false;
  }
  const std::size_t close = rest.find("]: ");
  return close != std::string_view::npos && close > 0 && close <= 16 &&
         rest.substr(0, close).find(' ') == std::string_view::npos;
}

template <std::size_t N>
bool has_coded_diagnostic(const std::array<std::string_view, N>& lines, std::size_t taken) {
  for (std::size_t k = 0; k + 1 < taken; ++k) {
    if (is_coded_header(lines[k]) && unicode::trim_start(lines[k + 1]).starts_with("--> ")) return true;
  }
  return false;
}

// "   4: ledger::parse_amount" over "             at ./src/lib.rs:6:49", twice: a Rust backtrace's
// frames, which a slice cut out of the middle of a backtrace holds and nothing else.
bool is_rust_frame_symbol(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (t.size() == line.size()) return false;
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i > 0 && t.substr(i).starts_with(": ") && t.size() > i + 2;
}

template <std::size_t N>
bool has_rust_frames(const std::array<std::string_view, N>& lines, std::size_t taken) {
  std::size_t frames = 0;
  for (std::size_t k = 0; k + 1 < taken; ++k) {
    const std::string_view place = lines[k + 1];
    if (is_rust_frame_symbol(lines[k]) && rust_backtrace_points(place, unicode::trim_start(place)) == 1 &&
        ++frames == 2)
      return true;
  }
  return false;
}

template <std::size_t N>
bool has_go_package_diagnostics(const std::array<std::string_view, N>& lines, std::size_t taken) {
  for (std::size_t k = 0; k + 1 < taken; ++k) {
    if (is_go_package_heading(lines[k]) && is_go_diagnostic(lines[k + 1])) return true;
  }
  return false;
}

// Detection claims a text only when a line earns points of this format's own (or names an
// unexpected argument, which lets the common words count), or on a test block's head, a coded
// diagnostic, a go package heading over a diagnostic or a Rust backtrace's frames. Each of those
// holds one of these words: the head "running "; the openings "error[", "panic: ", "cargo ",
// "=== RUN", "--- PASS", "--- FAIL" and a lone "PASS"; " test result:"; "Compiling "; a finished
// build's "] target(s) in"; a failed test's " stdout ----" or " panicked at "; "stack backtrace:";
// the location arrow "-->"; "goroutine"; and a file with its line number, ".go:", ".rs:" (a
// backtrace's "at" line, a frame) or ".s:" (a frame in assembly). The progress lines of cargo
// test's terse format have no word: the byte test looks for them.
constexpr std::string_view kDetectWords[] = {"running ",
                                             "error[",
                                             "panic: ",
                                             "cargo ",
                                             "=== RUN",
                                             "--- FAIL",
                                             "PASS",
                                             "test result:",
                                             "Compiling ",
                                             "target(s) in",
                                             " stdout ----",
                                             " panicked at ",
                                             "stack backtrace:",
                                             "-->",
                                             "goroutine",
                                             ".go:",
                                             ".rs:",
                                             ".s:",
                                             "unexpected argument"};

// A line of cargo test's terse progress. The test harness writes it from the line's first
// column, so an indented line is another text's (a manual page's "\t      U." ending a
// sentence). Detection wants a passed test's dot or the count in it as well: "fi" closing a
// shell "if", "see" or "use" on a line of their own are words of the progress letters.
bool is_progress(std::string_view line) {
  if (line.empty() || !is_progress_char(line.front()) || !may_be_progress(line)) return false;
  const std::string_view trimmed = unicode::trim_end(line);
  return trimmed.find_first_of("./") != std::string_view::npos && dot_progress_re().is_match(trimmed);
}

// Whether the line may be a progress line, told from its first bytes: the run of progress
// characters opens the line, and one byte right after it ends it there, where may_be_progress
// wants the line's end or a blank. Past the blanks after the run, the pattern takes only a count
// ("40/40") or the line's end, and a visible ASCII byte that is no digit is neither, nor
// trimmed away at the end. Prose ("use the cache", "session") fails here at once.
bool may_open_progress(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_progress_char(line[i])) ++i;
  if (i == 0) return false;
  if (i == line.size()) return true;
  if (line[i] != ' ' && line[i] != '\t') return !unicode::is_visible_ascii(line[i]);
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i == line.size() || !unicode::is_visible_ascii(line[i]) || (line[i] >= '0' && line[i] <= '9');
}

}  // namespace

std::span<const std::string_view> RustGoPlugin::detect_words() const { return kDetectWords; }

bool RustGoPlugin::may_claim_without_words(std::string_view text) const {
  // Detection reads the first kDetectLines lines at most, cut as for_each_line cuts them. Only a
  // line that opens with a progress character can pass may_open_progress, and the gate asks
  // this of every slice that gets past the words: the line feeds are found sixteen bytes at a
  // time, and only a line whose first byte is such a character is cut and read.
  const char* const base = text.data();
  const std::size_t n = text.size();
  // The line opening at `start` (< n), its line feed and a carriage return before it left off.
  const auto opens_progress = [&](std::size_t start) {
    if (!is_progress_char(base[start])) return false;
    const char* const lf = memchr_short(base + start, n - start, '\n');
    std::size_t end = lf == nullptr ? n : static_cast<std::size_t>(lf - base);
    if (lf != nullptr && end > start && base[end - 1] == '\r') --end;
    const std::string_view line(base + start, end - start);
    return may_open_progress(line) && is_progress(line);
  };
  // The walk of for_each_line, with its callback: true once the answer is known.
  std::size_t lines = 0;
  bool progress = false;
  const auto read = [&](std::size_t start) {
    progress = opens_progress(start);
    return progress || ++lines == kDetectLines;
  };
  if (n == 0 || read(0)) return progress;
  // Each line feed before the text's last byte opens the next line; one that ends the text is
  // the last place and opens none.
  for_each_byte(text, '\n', [&](std::size_t lf) { return lf + 1 == n || read(lf + 1); });
  return progress;
}

Detection RustGoPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  std::array<std::string_view, kDetectLines> lines;
  std::size_t taken = 0;
  bool test_head = false;
  for_each_line(text, [&](std::string_view line) {
    if (taken == kDetectLines) return true;
    if (is_cargo_test_head(line)) {
      test_head = true;
      return true;
    }
    lines[taken++] = line;
    return false;
  });
  if (test_head) return {true, 1.0f};
  if (taken == 0) return {false, 0.0f};

  // The words that may stand anywhere in a line, each searched once over all the lines taken.
  std::array<bool, kDetectLines> unexpected{};
  std::array<bool, kDetectLines> result{};
  std::array<bool, kDetectLines> arrow{};
  mark_lines_holding(text, lines, taken, "unexpected argument", 3, unexpected);
  mark_lines_holding(text, lines, taken, " test result:", 12, result);
  mark_lines_holding(text, lines, taken, "-->", 2, arrow);

  unsigned score = 0;
  unsigned common = 0;
  bool parser_error = false;
  for (std::size_t k = 0; k < taken; ++k) {
    const std::string_view line = lines[k];
    const OpeningPoints opening = opening_points(line, unexpected[k]);
    score += opening.own;
    common += opening.common;
    parser_error = parser_error || unexpected[k];
    if (result[k]) score += 2;
    // Most lines start with a visible ASCII byte: nothing to trim then.
    const std::string_view start_trimmed =
        line.empty() || !may_be_space(line.front()) ? line : unicode::trim_start(line);
    if (is_cargo_compiling(start_trimmed) ||
        (start_trimmed.starts_with("Finished ") && contains(start_trimmed, "] target(s) in")) ||
        is_cargo_test_failure_line(line) || is_go_diagnostic(line))
      score += 2;
    score += rust_backtrace_points(line, start_trimmed);
    if (is_progress(line)) score += 1;
    if ((arrow[k] && location_re_.is_match(line)) ||
        (line.starts_with("goroutine") && goroutine_re_.is_match(line))) {
      score += 1;
    } else if (may_be_frame(line)) {
      const auto caps = frame_re_.captures(line);
      if (caps && is_frame_file(caps->name("file").value_or(std::string_view{})) &&
          (caps->name("offset").has_value() || (k > 0 && is_go_call_line(lines[k - 1]))))
        score += 1;
    }
  }
  if (score > 0 || parser_error) score += common;
  const float ratio = static_cast<float>(score) / static_cast<float>(taken);
  // A compiler diagnostic in its fixed form, "error[E0308]: ..." with its " --> file:line:col"
  // line under it, is this format's own, whatever words the paths in it hold.
  // So are go build's package heading with a diagnostic under it and a Rust backtrace's frames.
  if (ratio < kDiagnosticConfidence &&
      (has_coded_diagnostic(lines, taken) || has_go_package_diagnostics(lines, taken) ||
       has_rust_frames(lines, taken)))
    return {true, kDiagnosticConfidence};
  return {ratio >= 0.15f, std::min(ratio, 1.0f)};
}

std::string RustGoPlugin::extract_error_code_stats(std::string_view text) {
  struct CodeCount {
    std::string_view code;
    std::size_t count = 0;
  };
  std::vector<CodeCount> codes;  // in order of first appearance
  absl::flat_hash_map<std::string_view, std::size_t> index;
  for_each_line(text, [&](std::string_view line) {
    if (!contains(line, "error[")) return;
    if (const auto caps = error_pattern().captures(line)) {
      const std::string_view code = *caps->name("code");
      const auto [it, fresh] = index.try_emplace(code, codes.size());
      if (fresh) codes.push_back({code, 0});
      ++codes[it->second].count;
    }
  });
  std::vector<CodeCount> repeated;
  for (const CodeCount& c : codes) {
    if (c.count > 1) repeated.push_back(c);
  }
  if (repeated.empty()) return {};
  // Equal counts keep their order of first appearance, so the same log always gives the same line.
  std::stable_sort(repeated.begin(), repeated.end(),
                   [](const CodeCount& a, const CodeCount& b) { return a.count > b.count; });
  std::vector<std::string> items;
  for (const CodeCount& c : repeated)
    items.push_back(fmt::format("error[{}] occurred {} times", c.code, c.count));
  return fmt::format("[ERROR_STATS] {}\n", fmt::join(items, "; "));
}

CompressResult RustGoPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view input = slice.view();
  const std::string folded = apply_advanced_compression(input);

  std::string c;
  c.reserve(folded.size());
  // Only the file of a location or frame line changes; the rest of the line stays as written,
  // so that decompression can give the line back byte for byte.
  const auto with_file = [&](const Line& l, const Match& file) {
    // Decompression looks for the file after a space, a tab or the arrow; a file behind any
    // other white space keeps its line as written.
    if (!is_file_lead(l.text[file.start - 1])) {
      c += l.full();
      return;
    }
    c.append(l.text.substr(0, file.start));
    c += context.engine.add_path_layered(file.text);
    c.append(l.text.substr(file.end));
    c += l.end;
  };
  for (const Line& l : Lines(folded)) {
    const std::string_view line = l.text;
    if (may_be_location(line)) {
      if (const auto caps = location_re_.captures(line)) {
        with_file(l, *caps->span("file"));
        continue;
      }
    }
    if (may_be_frame(line)) {
      if (const auto caps = frame_re_.captures(line)) {
        with_file(l, *caps->span("file"));
        continue;
      }
    }
    if (unicode::trim_start(line).starts_with('|')) {
      // A gutter line: its markers go, the label it points with stays ("expected `i32`, found
      // `&str`", "not found in this scope"), since it says what is wrong at the location.
      if (const std::optional<GutterLabel> g = gutter_label(line)) {
        c += g->lead;
        c += ' ';
        c += g->label;
        c += l.end;
      }
      continue;
    }
    c += l.full();
  }
  // The folding pass ends every line; a slice without a final line break keeps it that way.
  if (!input.ends_with('\n') && c.ends_with('\n')) c.pop_back();

  // Repeated error codes are counted in a line in front of the diagnostics, which all stay with
  // their locations.
  const std::string stats = extract_error_code_stats(input);
  if (!stats.empty()) c.insert(0, stats);
  std::string result = infra_tools_common::keep_error_signal(input, prefer_non_expanding(input, std::move(c)));
  CompressResult out;
  out.tokens.push_back(Token::make_text(CowStr(std::move(result))));
  out.plugin = std::string(kName);
  return out;
}

std::string RustGoPlugin::decompress(std::string text, const RestoreContext& context) const {
  // The file of its own lines starts with the reference: right after the indent of a frame line
  // or after the arrow of a location line. Each "$" after a space, a tab or ">" is judged by the
  // bytes before it, and the text is copied only once a line really changes.
  const std::string_view all = text;
  RecordResolver files(context, text.size());
  std::string out;
  std::size_t copied = 0;  // text before this offset is already in `out`
  bool changed = false;
  std::size_t pos = 0;  // candidates before this offset are done with
  for_each_file_lead(all, context.allowance, [&](std::size_t dollar) {
    if (dollar < pos) return;
    std::size_t start = dollar;
    while (start > 0 && may_be_space(all[start - 1])) --start;
    bool arrow = false;
    if (start > 0 && all[start - 1] != '\n') {
      // Not a frame's indent: only a location's arrow may stand here.
      if (all[start - 1] != '>' || start < 3 || all[start - 2] != '-' || all[start - 3] != '-') return;
      arrow = true;
      start -= 3;
      while (start > 0 && may_be_space(all[start - 1])) --start;
      if (start > 0 && all[start - 1] != '\n') return;
    }
    std::size_t end = all.find('\n', dollar);
    if (end == std::string_view::npos) end = all.size();
    pos = end;
    std::string_view line = all.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Compression rewrote only lines that passed these byte tests, and the rewrite keeps them.
    std::optional<Captures> caps;
    if (arrow) {
      caps = location_re_.captures(line);
    } else if (may_be_frame(line)) {
      caps = frame_re_.captures(line);
    }
    if (!caps) return;
    const Match file = *caps->span("file");
    if (start + file.start != dollar) return;
    const std::string_view resolved = files.resolve_or_self(file.text);
    if (resolved == file.text) return;
    if (!changed) reserve_large(out, all.size() + all.size() / 4);
    changed = true;
    out.append(all.substr(copied, dollar - copied));
    out += resolved;
    copied = start + file.end;
  });
  if (!changed) return text;
  out.append(all.substr(copied));
  return out;
}

}  // namespace vantrel::plugins
