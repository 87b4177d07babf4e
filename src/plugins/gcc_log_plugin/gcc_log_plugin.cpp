// The frame of the plugin: detection, line-end normalisation and the compaction road.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "core/timestamp_converter/timestamp_converter.hpp"
#include "core/utils/byte_search.hpp"
#include "core/utils/command_line.hpp"
#include "core/utils/cpu_features.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "core/utils/worker_pool.hpp"
#include "utils/unicode.hpp"
#include "plugins/gcc_log_plugin/gcc_log_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"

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

namespace {

// The classes of DIAGNOSTIC_RE over ASCII: its file's [^:\n\[\]], \s and \d.
bool is_file_byte(char c) noexcept { return c != ':' && c != '\n' && c != '[' && c != ']'; }
bool is_blank_byte(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit_byte(char c) noexcept { return c >= '0' && c <= '9'; }

// The pattern's part after the file, whose ":" stands at `colon`: ":line:col:", white space, a
// level word, ": " and the message to the end.
std::optional<Diagnostic> diagnostic_after_file(std::string_view t, std::size_t file_start,
                                                std::size_t colon) {
  const std::size_t n = t.size();
  std::size_t i = colon + 1;
  const std::size_t line_start = i;
  while (i < n && is_digit_byte(t[i])) ++i;
  if (i == line_start || i >= n || t[i] != ':') return std::nullopt;
  const std::size_t col_start = ++i;
  while (i < n && is_digit_byte(t[i])) ++i;
  if (i == col_start || i >= n || t[i] != ':') return std::nullopt;
  const std::size_t col_end = i++;
  while (i < n && is_blank_byte(t[i])) ++i;
  const std::string_view rest = t.substr(i);
  for (std::string_view level : {"error", "warning", "note", "fatal error"}) {
    if (rest.starts_with(level) && rest.substr(level.size()).starts_with(": ")) {
      return Diagnostic{t.substr(file_start, colon - file_start),
                        t.substr(line_start, col_start - 1 - line_start),
                        t.substr(col_start, col_end - col_start), rest.substr(0, level.size()),
                        rest.substr(level.size() + 2)};
    }
  }
  return std::nullopt;
}

// The file that starts at `p` and the rest after it: with a drive ("C:" and a "\" or not)
// first, as the pattern's optional group prefers, then without. The file runs to the first
// ":" in either case; a shorter one could not be followed by one.
std::optional<Diagnostic> diagnostic_at(std::string_view t, std::size_t p) {
  const std::size_t n = t.size();
  // A source's path runs to some dozens of bytes: they are read sixteen at a time while a block
  // fits, the rest one by one.
  auto file_end = [&](std::size_t from) {
    std::size_t e = from;
#if defined(__SSE2__)
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i open = _mm_set1_epi8('[');
    const __m128i close = _mm_set1_epi8(']');
    for (; e + 16 <= n; e += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + e));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, lf)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)));
      if (const int mask = _mm_movemask_epi8(stop); mask != 0) return e + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (e < n && is_file_byte(t[e])) ++e;
    return e;
  };
  if (p + 1 < n && ((t[p] >= 'A' && t[p] <= 'Z') || (t[p] >= 'a' && t[p] <= 'z')) && t[p + 1] == ':') {
    const std::size_t e = file_end(p + 2);
    if (e > p + 2 && e < n && t[e] == ':') {
      if (auto d = diagnostic_after_file(t, p, e)) return d;
    }
  }
  const std::size_t e = file_end(p);
  if (e > p && e < n && t[e] == ':') return diagnostic_after_file(t, p, e);
  return std::nullopt;
}

}  // namespace

// Sixteen bytes at a time (a diagnostic runs to a hundred bytes or more, and each is asked
// twice, by detection and by the compaction), the last sixteen read again where the text is no
// multiple of them; a text shorter than sixteen one byte at a time.
bool is_plain_line(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i lf = _mm_set1_epi8('\n');
    const auto odd = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return _mm_or_si128(v, _mm_cmpeq_epi8(v, lf));
    };
    __m128i any = odd(n - 16);
    for (; i + 16 <= n; i += 16) any = _mm_or_si128(any, odd(i));
    return _mm_movemask_epi8(any) == 0;
  }
#endif
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80 || p[i] == '\n') return false;
  }
  return true;
}

std::optional<Diagnostic> match_diagnostic(std::string_view text, const Regex& pattern) {
  const bool plain = is_plain_line(text);
  if (!plain) {
    const auto caps = pattern.captures(text);
    if (!caps) return std::nullopt;
    auto part = [&](std::string_view name) { return caps->name(name).value_or(std::string_view{}); };
    return Diagnostic{part("file"), part("line"), part("col"), part("lvl"), part("msg")};
  }
  // The leftmost match: at the start, else behind the first "]" that leads to one. Behind a
  // "]" the white space is taken greedily; where a ":" follows it at once, the file is the
  // last blank alone.
  if (auto d = diagnostic_at(text, 0)) return d;
  for (std::size_t s = text.find(']'); s != std::string_view::npos; s = text.find(']', s + 1)) {
    std::size_t q = s + 1;
    while (q < text.size() && is_blank_byte(text[q])) ++q;
    if (auto d = diagnostic_at(text, q)) return d;
    if (q > s + 1 && q < text.size() && text[q] == ':') {
      if (auto d = diagnostic_after_file(text, q - 1, q)) return d;
    }
  }
  return std::nullopt;
}

bool holds_make_directory(std::string_view t, const Regex& pattern) {
  // At each "make[": the pattern's opening, the text's start or a "]" with white space after it
  // (every ASCII blank is Unicode white space; a byte beyond ASCII may be some), then
  // "make[<digits>]: Entering|Leaving directory '", and a closing quote on the same line (".*"
  // reads every character but a line end). Where a byte beyond ASCII stands in a place that
  // decides, the pattern answers for the whole text.
  const auto ascii_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  for (std::size_t at = find_text(t, "make["); at != std::string_view::npos; at = find_text(t, "make[", at + 1)) {
    if (at > 0) {
      std::size_t k = at;
      while (k > 0 && ascii_blank(t[k - 1])) --k;
      if (k == 0) continue;
      if (high(t[k - 1])) return pattern.is_match(t);
      if (t[k - 1] != ']') continue;
    }
    const MakeDirectoryOpening opening = read_make_directory_opening(t.substr(at));
    const std::size_t after_digits = at + 5 + opening.level.size();
    if (after_digits < t.size() && high(t[after_digits])) return pattern.is_match(t);
    if (!opening.after_quote) continue;
    const std::string_view rest = *opening.after_quote;
    const std::string_view line = rest.substr(0, rest.find('\n'));
    const std::size_t quote = line.rfind('\'');
    if (quote == std::string_view::npos) continue;
    for (std::size_t k = 0; k < quote; ++k) {
      if (high(line[k])) return pattern.is_match(t);
    }
    return true;
  }
  return false;
}

MakeDirectoryOpening read_make_directory_opening(std::string_view s) noexcept {
  constexpr std::string_view kOpen = "make[";
  MakeDirectoryOpening opening;
  if (!s.starts_with(kOpen)) return opening;
  std::size_t i = kOpen.size();
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  opening.level = s.substr(kOpen.size(), i - kOpen.size());
  if (opening.level.empty()) return opening;
  std::string_view rest = s.substr(i);
  if (!rest.starts_with("]: ")) return opening;
  rest.remove_prefix(3);
  if (rest.starts_with("Entering")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("Leaving")) {
    rest.remove_prefix(7);
  } else {
    return opening;
  }
  constexpr std::string_view kDirectory = " directory '";
  if (!rest.starts_with(kDirectory)) return opening;
  opening.after_quote = rest.substr(kDirectory.size());
  return opening;
}

std::size_t find_text(std::string_view text, std::string_view word, std::size_t from) noexcept {
  if (from > text.size()) return std::string_view::npos;
  if (word.empty()) return from;
  const std::size_t at = find_by_two_bytes(text.substr(from), word, 0, word.size() - 1);
  return at == std::string_view::npos ? at : from + at;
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
                                                 "Errors while running CTest"};

// ctest's result row, " 1/2 Test #1: parser ....   Passed": "Test #" alone is any test's name.
const Regex& CTEST_ROW_RE() { return VT_REGEX(R"re((?m)^\s*\d+/\d+ Test +#\d+: )re"); }

// The toolchain's own programs, by the name they are run as once a cross prefix ("x86_64-linux-
// gnu-") and a version suffix ("-12") are gone.
// Each ends in "cc", "g++", "c++" or "ang", which the byte test looks for (may_name_compiler).
constexpr std::string_view kCompilers[] = {"gcc", "g++", "cc", "c++", "clang", "clang++"};
constexpr std::string_view kToolchainTools[] = {"gcc", "g++", "cc",   "c++",      "clang", "clang++", "cc1",
                                                "cc1plus", "collect2", "ld", "ld.lld", "lld", "ld.gold", "as"};

// Where the byte last stands in the text (npos where it does not), as rfind answers: the library's
// search, many bytes a step, where rfind walks back one byte at a time over a diagnostic's file
// name, the first word of most lines that toolchain_line reads.
std::size_t last_byte(std::string_view s, char c) noexcept {
  const void* at = s.empty() ? nullptr : ::memrchr(s.data(), c, s.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - s.data());
}

std::string_view tool_base_name(std::string_view name) {
  // A version suffix: "-12", "-16.0".
  if (const std::size_t dash = last_byte(name, '-'); dash != std::string_view::npos && dash + 1 < name.size() &&
                                                name.find_first_not_of("0123456789.", dash + 1) == std::string_view::npos) {
    name = name.substr(0, dash);
  }
  // A cross prefix: the name after the last "-".
  if (const std::size_t dash = last_byte(name, '-'); dash != std::string_view::npos) name.remove_prefix(dash + 1);
  return name;
}

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

enum class ToolchainLine { None, Command, Diagnostic };

// Whether the words after a compiler's name hold an option or a source or object file: a line of
// package names that opens with "g++" ("  g++ g++-12 gcc gcc-12") holds neither.
bool has_compiler_argument(std::string_view args) {
  // Word by word: the first option usually comes second, and a compile line runs to hundreds of bytes.
  // A first word that opens with "-" and a visible ASCII byte (no white space, nor a byte of a
  // wider character) is such an option, told without reading it character by character.
  if (args.size() > 1 && args[0] == '-' && unicode::is_visible_ascii(args[1])) return true;
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(args, pos); !w.empty(); w = next_white_space_word(args, pos)) {
    if (w.size() > 1 && w[0] == '-') return true;
    for (std::string_view ext : {".c", ".cc", ".cpp", ".cxx", ".c++", ".m", ".mm", ".s", ".S", ".o", ".a", ".so"}) {
      if (w.size() > ext.size() && w.ends_with(ext)) return true;
    }
  }
  return false;
}

// A compiler's command line ("gcc -O2 -c a.c", "[3/10] /usr/bin/c++ ...", "$ cc a.c") or a
// toolchain program's own report ("collect2: error: ld returned 1 exit status", "gcc: fatal
// error: no input files"). The names elsewhere in a line ("gcc-12" in a package list, "g++" in
// prose) are no such line. `commands_only`: only whether it is a command line is asked, and a
// report answers None.
ToolchainLine toolchain_line(std::string_view line, bool commands_only = false) {
  // make and ninja echo commands at the line's start; an indented one is a document's example.
  if (line.starts_with(' ') || line.starts_with('\t')) return ToolchainLine::None;
  std::string_view t = line;
  // A ninja or make progress prefix: "[3/10] ", "[ 50%] ".
  if (t.starts_with('[')) {
    const std::size_t close = t.find(']');
    if (close != std::string_view::npos && close < 12 &&
        t.substr(1, close - 1).find_first_not_of("0123456789/% ") == std::string_view::npos) {
      t = t.substr(close + 1);
    }
  }
  t = strip_prompt(t);
  // The first word ends at the first blank or tab: a diagnostic opens with a path of dozens of
  // bytes, and a tab before the first blank is rare, so the blank is found by a byte search
  // (most first words are short: "gcc", a path of a few dozen bytes) and the tab only looked
  // for before it.
  const char* blank = memchr_short(t.data(), t.size(), ' ');
  std::size_t end = blank == nullptr ? t.size() : static_cast<std::size_t>(blank - t.data());
  if (const void* tab = end > 0 ? std::memchr(t.data(), '\t', end) : nullptr) {
    end = static_cast<std::size_t>(static_cast<const char*>(tab) - t.data());
  }
  std::string_view word = t.substr(0, end);
  // A program's report, never a command: a diagnostic's "src/a.c:3:5:" is read no further.
  if (commands_only && word.ends_with(':')) return ToolchainLine::None;
  const std::string_view rest = unicode::trim_start(t.substr(end));
  if (const std::size_t slash = last_byte(word, '/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  if (word.ends_with(':')) {
    if (!is_one_of(tool_base_name(word.substr(0, word.size() - 1)), kToolchainTools)) return ToolchainLine::None;
    for (std::string_view level : {"error:", "warning:", "note:", "fatal error:"}) {
      if (rest.starts_with(level)) return ToolchainLine::Diagnostic;
    }
    return ToolchainLine::None;
  }
  return is_one_of(tool_base_name(word), kCompilers) && has_compiler_argument(rest) ? ToolchainLine::Command
                                                                                    : ToolchainLine::None;
}

// The toolchain's lines of a text, read only as far as each question needs: most slices of a
// build log open with a command, which settles whether there is one, and their other lines are
// read for a program's report only where detection comes to ask. Each answer is whether some
// line of the whole text is of that kind, as a walk through every line would find.
class ToolchainLines {
 public:
  explicit ToolchainLines(std::string_view text) noexcept : text_(text) {}
  // Whether some line is a compiler's command line.
  bool command() {
    read_until(command_);
    return command_;
  }
  // Whether some line is a toolchain program's own report.
  bool diagnostic() {
    read_until(diagnostic_);
    return diagnostic_;
  }

 private:
  // Reads on until `found` holds or every line is read.
  void read_until(const bool& found) {
    while (!found && pos_ < text_.size()) {
      const Line line = line_at(text_, pos_, LineRule::CrLf, no_more_lf_);
      pos_ = line.next_offset();
      switch (toolchain_line(line.text)) {
        case ToolchainLine::Command: command_ = true; break;
        case ToolchainLine::Diagnostic: diagnostic_ = true; break;
        case ToolchainLine::None: break;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;  // the lines before it are read
  bool no_more_lf_ = false;
  bool command_ = false;
  bool diagnostic_ = false;
};

#if defined(__x86_64__)
// The blocks of may_name_compiler thirty-two positions at a time, from `i` (>= 3) while a block
// fits: the same tests on twice the positions, so the same answers. True where a name ends in
// one; `i` is left at the first position not read.
__attribute__((target("avx2"))) bool compiler_name_in_wide_blocks(const unsigned char* p, std::size_t n,
                                                                 std::size_t& i) noexcept {
  // Written out, not in helpers: a helper passing a 256-bit vector would need AVX2 on its own.
  const __m256i c = _mm256_set1_epi8('c');
  const __m256i g = _mm256_set1_epi8('g');
  const __m256i plus = _mm256_set1_epi8('+');
  const __m256i a = _mm256_set1_epi8('a');
  const __m256i nn = _mm256_set1_epi8('n');
  const __m256i space = _mm256_set1_epi8(' ');
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i dash = _mm256_set1_epi8('-');
  for (; i + 32 <= n; i += 32) {
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 2));
    const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 3));
    const __m256i pluses = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v2, plus), _mm256_cmpeq_epi8(v1, plus)),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(v3, g), _mm256_cmpeq_epi8(v3, c)));
    const __m256i name = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v2, c), _mm256_cmpeq_epi8(v1, c)), pluses),
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(v3, a), _mm256_cmpeq_epi8(v2, nn)),
                         _mm256_cmpeq_epi8(v1, g)));
    if (_mm256_movemask_epi8(name) == 0) continue;
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i blank = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, space), _mm256_cmpeq_epi8(v0, tab)),
                                          _mm256_cmpeq_epi8(v0, dash));
    if (_mm256_movemask_epi8(_mm256_and_si256(blank, name)) != 0) return true;
  }
  return false;
}

#endif

// Whether a compiler's name can open a command line in the text: the line's first word ends in
// one of the compiler names, and a command has arguments, so the name is followed by a blank,
// or by the dash of a version suffix ("gcc-12"). Every name ends in "cc", "g++", "c++" or "ang";
// prose ("access", "success") holds "cc", but rarely before a blank. The letter before "++" keeps
// out a diff's "+++---" bars, whose "++-" would otherwise pass on every diffstat.
bool may_name_compiler(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  auto ends_name_at = [p](std::size_t i) {  // i >= 2
    const unsigned char c = p[i], a = p[i - 2], b = p[i - 1];
    if (c != ' ' && c != '\t' && c != '-') return false;
    return (a == 'c' && b == 'c') || (i >= 3 && a == '+' && b == '+' && (p[i - 3] == 'g' || p[i - 3] == 'c')) ||
           (i >= 3 && p[i - 3] == 'a' && a == 'n' && b == 'g');
  };
  std::size_t i = 2;
#if defined(__SSE2__)
  // Sixteen positions at a time (thirty-two where the processor has AVX2, the sixteen taking the
  // rest). A name's ending is rare and a blank is in nearly every block of prose, so the ending is
  // tested first and the blank only where one is.
  if (n >= 3 && ends_name_at(2)) return true;
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // Whether a name ends at one of the sixteen positions from `at` (>= 3, at + 16 <= n).
  const auto block_names = [&](std::size_t at) {
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 2));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 3));
    const __m128i plus = _mm_and_si128(_mm_and_si128(eq(v2, '+'), eq(v1, '+')), _mm_or_si128(eq(v3, 'g'), eq(v3, 'c')));
    const __m128i name = _mm_or_si128(_mm_or_si128(_mm_and_si128(eq(v2, 'c'), eq(v1, 'c')), plus),
                                      _mm_and_si128(_mm_and_si128(eq(v3, 'a'), eq(v2, 'n')), eq(v1, 'g')));
    if (_mm_movemask_epi8(name) == 0) return false;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i blank = _mm_or_si128(_mm_or_si128(eq(v0, ' '), eq(v0, '\t')), eq(v0, '-'));
    return _mm_movemask_epi8(_mm_and_si128(blank, name)) != 0;
  };
  i = 3;
#if defined(__x86_64__)
  if (cpu_has_avx2() && compiler_name_in_wide_blocks(p, n, i)) return true;
#endif
  for (; i + 16 <= n; i += 16) {
    if (block_names(i)) return true;
  }
  // The positions left over are the last sixteen's: one block ending at the text's end reads
  // them, with some read already again, which cannot change an answer that any position gives.
  if (i > 3 && i < n) return block_names(n - 16);
#endif
  for (; i < n; ++i) {
    if (ends_name_at(i)) return true;
  }
  return false;
}

// A compile command as make echoes it, at the line's start: the lines whose option runs repeat.
bool is_command_line(std::string_view line) {
  return !line.starts_with('[') && toolchain_line(line, true) == ToolchainLine::Command;
}

// gcc's lines that place the diagnostics under them: "a.c: In function 'f':", "a.c: At top
// level:", "In file included from a.c:3:" and its "                 from b.h:2," continuation.
bool is_diagnostic_place_line(std::string_view line) {
  if (line.starts_with("In file included from ")) return true;
  const std::string_view t = unicode::trim_start(line);
  if (t.size() < line.size()) return t.starts_with("from ") && (t.ends_with(",") || t.ends_with(":"));
  if (!line.ends_with(":")) return false;
  for (std::string_view place : {": In function ", ": In member function ", ": In constructor ", ": In destructor ",
                                 ": In instantiation of ", ": In lambda function:", ": At top level:",
                                 ": At global scope:"}) {
    if (contains(line, place)) return true;
  }
  return false;
}

// The linker's own report on an object: "/usr/bin/ld: a.o: in function `main':", "main.c:(.text+0xb):
// undefined reference to `x'", "/usr/bin/ld: cannot find -lfoo".
bool is_linker_report_line(std::string_view line) {
  if (line.starts_with(' ') || line.starts_with('\t')) return false;
  const std::size_t paren = line.find(":(.");
  if (paren != std::string_view::npos && paren > 0) {
    const std::string_view rest = line.substr(paren);
    if (contains(rest, "): undefined reference to ") || contains(rest, "): multiple definition of ")) return true;
  }
  const std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos) return false;
  std::string_view program = line.substr(0, colon);
  if (const std::size_t slash = last_byte(program, '/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  program = tool_base_name(program);
  return program == "ld" || program == "ld.gold" || program == "ld.lld";
}

constexpr std::string_view kMakeStepWords[] = {"] Building CXX object", "] Building C object",
                                               "] Linking CXX"};

// The list's words, asked at once: whether one occurs is one scan of the slice, not one per word
// (a scan stops at every byte a word opens with, and "C" stands on every line of a build).
const AhoCorasick& CMAKE_CTEST_WORDS() {
  static const AhoCorasick words(kCmakeCtestWords);
  return words;
}
// Whether one of kMakeStepWords occurs: each opens with "]", which a build's commands lack, so
// the words are compared only at its places.
bool holds_make_step_word(std::string_view t) noexcept {
  for (std::size_t at = t.find(']'); at != std::string_view::npos; at = t.find(']', at + 1)) {
    const std::string_view rest = t.substr(at);
    // Each goes on with " B" or " L": the "]" of a log's time stamp or a list mostly does not.
    if (rest.size() < 3 || rest[1] != ' ' || (rest[2] != 'B' && rest[2] != 'L')) continue;
    for (std::string_view word : kMakeStepWords) {
      if (rest.starts_with(word)) return true;
    }
  }
  return false;
}

// Detection's progress pattern opens at the text's start or at a "]" with white space after it. White space there is an ASCII blank or a character beyond ASCII, so a
// byte of neither before a place the pattern needs tells that it cannot match there; the tests
// below ask the pattern only where some place passes.
bool is_blank_or_high(unsigned char c) noexcept { return c <= ' ' || c >= 0x80; }

// Whether a match of "(?:^|\]\s*)" can end at `at`.
bool may_open_after_bracket(std::string_view t, std::size_t at) noexcept {
  if (at == 0) return true;
  std::size_t k = at;
  while (k > 0 && is_blank_or_high(static_cast<unsigned char>(t[k - 1]))) --k;
  return k > 0 && t[k - 1] == ']';
}

// Whether PROGRESS_RE ("[ 50%]" at the start or after a "]") may match: a "%" with only white
// space and digits back to a "[" where the opening can end, and only white space on to a "]".
bool may_hold_progress(std::string_view t) noexcept {
  const auto byte = [t](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  for (std::size_t at = t.find('%'); at != std::string_view::npos; at = t.find('%', at + 1)) {
    std::size_t k = at;
    while (k > 0 && (is_blank_or_high(byte(k - 1)) || (byte(k - 1) >= '0' && byte(k - 1) <= '9'))) --k;
    if (k == 0 || t[k - 1] != '[' || !may_open_after_bracket(t, k - 1)) continue;
    std::size_t j = at + 1;
    while (j < t.size() && is_blank_or_high(byte(j))) ++j;
    if (j < t.size() && t[j] == ']') return true;
  }
  return false;
}

void append_context_omitted(std::string& out, std::size_t count) {
  // Written in place: a run of source excerpts closes under nearly every diagnostic.
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, count);
  out.append("[DIAG] ");
  out.append(digits, written.ptr);
  out.append(" context lines omitted\n");
}

}  // namespace

GccLogPlugin::GccLogPlugin()
    : tool_re_(TOOL_RE()),
      make_dir_re_(gcc_log::MAKE_DIRECTORY_RE()),
      progress_re_(PROGRESS_RE()),
      diagnostic_re_(gcc_log::DIAGNOSTIC_RE()) {}

// Whether the line (or the text, read from its start) is a compiler's diagnostic on a file the
// toolchain compiles. Other compilers
// write the same "file:line:col: error:" form (protoc on ".proto" files, swiftc, ...); their
// diagnostics are their plugins' claim.
namespace {

// Whether the line holds "error: ", "warning: " or "note: " ("fatal error: " holds the first),
// found from its ": ": compile commands hold few colons and many "e"s.
bool holds_level_word(std::string_view line) noexcept {
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    if (colon + 1 == line.size() || line[colon + 1] != ' ') continue;
    const std::string_view before = line.substr(0, colon);
    if (before.ends_with("error") || before.ends_with("warning") || before.ends_with("note")) return true;
  }
  return false;
}

}  // namespace

bool GccLogPlugin::is_compiled_source_diagnostic(std::string_view line) const {
  // The pattern's level word stands before ": ": without one the line cannot match.
  if (!holds_level_word(line)) return false;
  const auto diagnostic = gcc_log::match_diagnostic(line, diagnostic_re_);
  if (!diagnostic) return false;
  const std::string_view file = diagnostic->file;
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || file.find('/', dot) != std::string_view::npos) return true;
  const std::string_view ext = file.substr(dot + 1);
  static constexpr std::string_view kSourceExtensions[] = {"c",   "cc",  "cpp", "cxx", "c++", "h",   "hh",
                                                           "hpp", "hxx", "h++", "inl", "ipp", "tcc", "m",
                                                           "mm",  "s",   "S",   "cu",  "cuh", "f",   "f90"};
  return std::find(std::begin(kSourceExtensions), std::end(kSourceExtensions), ext) != std::end(kSourceExtensions);
}

// Whether the text opens, after gcc's placing lines ("a.c: In function 'f':"), with a compiler's
// diagnostic on a compiled source or the linker's report on an object. Only the opening lines
// are read: a tool whose log carries compiler output further down (Bazel, Maven) keeps its slice.
bool GccLogPlugin::opens_with_diagnostic(std::string_view text,
                                         std::optional<std::string_view>* source_diagnostic) const {
  constexpr int kMaxPlaceLines = 8;
  int place_lines = 0;
  bool opens = false;
  for_each_line(text, [&](std::string_view line) {
    if (line.empty()) return false;
    if (is_diagnostic_place_line(line) && ++place_lines <= kMaxPlaceLines) return false;
    if (is_compiled_source_diagnostic(line)) {
      opens = true;
      if (source_diagnostic != nullptr) *source_diagnostic = line;
    } else {
      opens = is_linker_report_line(line);
    }
    return true;
  });
  return opens;
}

// The steps of detection_score that read the toolchain's lines and the level words, each taken
// once for a text whichever step asks first: detect asks some of them before the others.
class GccLogPlugin::ScoreSteps {
 public:
  ScoreSteps(const GccLogPlugin& plugin, std::string_view t)
      : plugin_(plugin), t_(t) {}

  std::string_view text() const noexcept { return t_; }
  // A compiler's command line (0.8).
  bool command() { return tools().command(); }
  // The text opens with a diagnostic on a compiled source or the linker's report (0.8).
  bool opening() {
    if (!opening_step_) {
      read_level_words();
      opening_step_ = (level_word_ || gcc_log::holds_word(t_, "undefined reference")) &&
                      plugin_.opens_with_diagnostic(t_, &opening_);
    }
    return *opening_step_;
  }
  // Some line is a diagnostic on a compiled source, or a toolchain program reports with a level
  // word (0.5).
  bool diagnostic() {
    if (!diagnostic_step_) {
      opening();
      // Whether some line is a diagnostic on a source (each holds a level word): the opening
      // line answers when it is one, without its pattern running a second time. The lines are
      // read from the one that holds the level word found, where the first diagnostic mostly
      // stands (a slice of a build opens with its long commands), then the lines before it: the
      // answer is whether any line is one, in whatever order they are read. The text is cut
      // after a "\n", so the lines of either half are the text's own. The level word's line start is
      // looked for back from the word many bytes a step (the word itself is no "\n"), where a
      // reverse find walked back byte by byte.
      const auto is_diagnostic = [&](std::string_view line) { return plugin_.is_compiled_source_diagnostic(line); };
      const auto some_line_is_diagnostic = [&] {
        const std::size_t from = line_start_back_to(t_, 0, level_at_);
        return for_each_line(t_.substr(from), is_diagnostic) || for_each_line(t_.substr(0, from), is_diagnostic);
      };
      const bool diagnostic = level_word_ && (opening_.has_value() || some_line_is_diagnostic());
      diagnostic_step_ = diagnostic || (marker_ && tools().diagnostic());
    }
    return *diagnostic_step_;
  }

 private:
  // A level word ("error:", "note:") is any log's; it counts in a compiler's diagnostic
  // ("a.c:3:1: error: ...") or in a toolchain program's report: `marker_`, whether one stands
  // anywhere (has_marker_word's question).
  // The pattern is anchored at the text's start (or behind a "]"): a slice that opens with a
  // diagnostic is claimed firmly, one with diagnostics further down only as firmly as a level
  // word, so that a tool whose log carries compiler output (Bazel, Maven) keeps its slices.
  // Where the first of the words found stands, the words asked in the order "error: ",
  // "warning: ", "note: ": each is found at its first ": " with the word before it, all three in
  // one walk over the colons, which stops at the first "error: ". The same walk answers
  // `marker_`: a colon behind a level word passes it before any ": " does, and a walk that ends
  // without "error: " has seen every colon.
  void read_level_words() {
    const std::string_view t = t_;
    std::size_t level_at = std::string_view::npos;
    std::size_t first_warning = std::string_view::npos;
    std::size_t first_note = std::string_view::npos;
    for (std::size_t colon = t.find(':'); colon != std::string_view::npos; colon = t.find(':', colon + 1)) {
      const std::string_view before = t.substr(0, colon);
      const bool error = before.ends_with("error");
      const bool warning = !error && before.ends_with("warning");
      const bool note = !error && !warning && before.ends_with("note");
      if (!(error || warning || note)) continue;
      marker_ = true;
      if (colon + 1 == t.size() || t[colon + 1] != ' ') continue;
      if (error) {
        level_at = colon - 5;
        break;
      }
      if (warning && first_warning == std::string_view::npos) first_warning = colon - 7;
      if (note && first_note == std::string_view::npos) first_note = colon - 4;
    }
    if (level_at == std::string_view::npos) level_at = first_warning != std::string_view::npos ? first_warning : first_note;
    level_at_ = level_at;
    level_word_ = level_at != std::string_view::npos;
  }

  // The toolchain's lines, read only where a name's letters stand at all; looked for on the first
  // question, which a slice that opens with a diagnostic never asks.
  ToolchainLines& tools() {
    // Whether one of the words stands, whichever is looked for first: "ld" first, which a
    // build's paths hold near their start ("build/", "-I/home/ci/builds"), where a search for
    // "cc" first read a whole slice of ".cpp" files for nothing.
    if (!tools_) {
      tools_.emplace(gcc_log::holds_any_word(t_, {"ld", "cc", "c++", "clang", "collect2"}) ? t_ : std::string_view());
    }
    return *tools_;
  }

  const GccLogPlugin& plugin_;
  const std::string_view t_;
  std::optional<ToolchainLines> tools_;
  bool marker_ = false;
  bool level_word_ = false;
  std::size_t level_at_ = std::string_view::npos;
  std::optional<std::string_view> opening_;  // the opening line, when it is a diagnostic on a source
  std::optional<bool> opening_step_;
  std::optional<bool> diagnostic_step_;
};

float GccLogPlugin::detection_score(std::string_view t) const {
  ScoreSteps steps(*this, t);
  return score(steps);
}

float GccLogPlugin::score(ScoreSteps& steps) const {
  const std::string_view t = steps.text();
  float s = 0.0f;
  // Each pattern is asked only when a byte test shows it can match; the additions keep their
  // order, which fixes the float rounding.
  // The toolchain's names count only as a command line or a program's own report; the lines
  // are read only when a name's letters are there at all.
  // Every step only adds, and the confidence is capped at 1.0: once the score is there, the
  // steps after it cannot change the answer and are not taken.
  if (steps.command()) s = 0.8f;
  if (gcc_log::holds_make_directory(t, make_dir_re_)) s += 0.8f;
  if (s >= 1.0f) return s;
  if (may_hold_progress(t) && progress_re_.is_match(t)) s += 0.3f;
  if (s >= 1.0f) return s;
  if (CMAKE_CTEST_WORDS().is_match(t) || (contains(t, "Test #") && CTEST_ROW_RE().is_match(t))) s += 0.4f;
  if (s >= 1.0f) return s;
  if (t.starts_with('[') && gcc_log::NINJA_PROGRESS_RE().is_match(t)) s += 0.5f;
  if (s >= 1.0f) return s;
  if (holds_make_step_word(t)) s += 0.5f;
  if (s >= 1.0f) return s;
  if (steps.opening()) s += 0.8f;
  if (s >= 1.0f) return s;
  if (steps.diagnostic()) s += 0.5f;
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

// Every step of detection_score but the progress line (0.3 at most, no claim by itself) needs
// one of these words (as the steps look for them: make, ctest, the level words has_marker_word
// looks for, the linker's report, the listings' headers and rows that scan_listing counts), or
// what may_claim_without_words tests. A new step of detection needs its way in here.
std::span<const std::string_view> GccLogPlugin::detect_words() const {
  static const std::vector<std::string_view> words = [] {
    static constexpr std::string_view kOwnWords[] = {
        "make[", "Test #", "error:", "warning:", "note:", "undefined reference", "SYMBOL TABLE:",
        "Disassembly of section ", ">:", ":\t", "RELOCATION RECORDS FOR [", "Relocation section '", "rcs",
        "ar: creating ", "bss", "Sections:", "Idx", "Symbol table", " sections are", "Section Headers:", "[Nr]"};
    std::vector<std::string_view> w;
    for (std::string_view x : kCmakeCtestWords) w.push_back(x);
    for (std::string_view x : kMakeStepWords) w.push_back(x);
    for (std::string_view x : kOwnWords) w.push_back(x);
    return w;
  }();
  return words;
}

// Without the words: the ninja prefix that opens the text, an nm or objdump symbol row, three
// archive members (has_ar_members), or a compiler's command line. The command lines are sought
// as detection seeks them, so that the line test stays inlined in detection's own walk.
bool GccLogPlugin::may_claim_without_words(std::string_view t) const {
  if (t.starts_with('[')) return true;
  std::size_t members = 0;
  // Asked of slices of every other format, of short lines mostly: their line ends are found by
  // blocks, not by a search per line.
  const bool listing = gcc_log::for_each_line_by_blocks(t, [&](std::string_view line) {
    return (gcc_log::may_be_symbol_row(line) && gcc_log::is_symbol_row(line)) ||
           (gcc_log::may_be_archive_member_line(line) && gcc_log::is_archive_member_line(line) && ++members >= 3);
  });
  return listing || (may_name_compiler(t) && ToolchainLines(t).command());
}

Detection GccLogPlugin::detect(const Slice& slice) const {
  // A command with a diagnostic (0.8 and 0.5 or more) reaches the cap whatever the steps between
  // them add, as a sum of steps that all add can only grow with more of them: most slices of a
  // build are claimed so, without the searches for make's, CMake's and ninja's lines. So is a
  // slice that opens with a diagnostic (0.8) and holds one (0.5): a build's warnings with their
  // excerpts, cut from the commands before them: those are asked first, so that such a slice is
  // not read for a command at all. The steps taken here are not taken again.
  ScoreSteps steps(*this, slice.view());
  if (steps.opening() ? steps.diagnostic() || steps.command() : steps.command() && steps.diagnostic())
    return {true, 1.0f};
  const float s = score(steps);
  return {s > 0.3f, std::min(s, 1.0f)};
}

CompressResult GccLogPlugin::compress(const Slice& slice, const CompressContext& context) const {
  // One read of the slice tells whether it holds a "\r" to drop, with the marks the compaction
  // asks for; a slice with one is normalised and read again.
  const std::string_view raw = slice.view();
  gcc_log::TextMarks marks = gcc_log::text_marks(raw);
  const CowStr normalized = marks.carriage_return ? gcc_log::normalize_crlf(raw) : CowStr::borrowed(raw);
  if (marks.carriage_return) marks = gcc_log::text_marks(normalized.view());
  const std::string text =
      compress_text(normalized.view(), marks, context.engine, context.converter, gcc_log::PathWriting::AsWritten);
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr::borrowed(arena_copy(context.arena, text))));
  result.plugin = std::string(kName);
  return result;
}

std::string GccLogPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

bool GccLogPlugin::is_summary_line(std::string_view line) const {
  // Exactly what generate_summary writes: counts of errors, warnings and notes, in that order.
  if (!line.starts_with(kSummaryTag)) return false;
  std::string_view rest = line.substr(kSummaryTag.size());
  std::size_t next_kind = 0;
  constexpr std::string_view kKinds[] = {" errors", " warnings", " notes"};
  while (true) {
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) return false;
    rest.remove_prefix(digits);
    while (next_kind < std::size(kKinds) && !rest.starts_with(kKinds[next_kind])) ++next_kind;
    if (next_kind == std::size(kKinds)) return false;
    rest.remove_prefix(kKinds[next_kind++].size());
    if (rest.empty()) return true;
    if (!rest.starts_with(", ")) return false;
    rest.remove_prefix(2);
  }
}

namespace {

// What a stretch of the log's lines adds to the document's summary: its warnings and notes,
// and, in line order, the commands and failure lines, whose count depends on what came before.
struct SummaryPiece {
  std::uint64_t warnings = 0;
  std::uint64_t notes = 0;
  std::vector<gcc_log::LineKind> steps;  // LineKind::None for a command
};

SummaryPiece summary_piece(std::string_view raw) {
  // Each piece ends after a line end, so the "\r"s it drops are those the whole log drops
  // there: looked for piece by piece on the pool, in bytes about to be read for the count
  // anyway, and not in one read of the whole log from memory on one thread before it.
  const CowStr normalized = gcc_log::normalize_crlf(raw);
  const std::string_view text = normalized.view();
  SummaryPiece piece;
  // A command only ends the failure counted before it: a second command before the next failure
  // line changes nothing, so the lines after the first are not asked whether they are one.
  bool command_noted = false;
  bool no_more_lf = false;
  for (std::size_t pos = 0; pos < text.size();) {
    // Once a command is noted, only a line of some kind changes the count: the lines before
    // the next one that may have a kind are passed over in one read of their bytes, not cut
    // and read again each.
    if (command_noted) {
      const std::size_t mark = gcc_log::next_kind_mark(text, pos);
      if (mark == text.size()) break;
      pos = line_start_back_to(text, pos, mark);
    }
    const Line cut = line_at(text, pos, LineRule::CrLf, no_more_lf);
    pos = cut.next_offset();
    const std::string_view line = cut.text;
    if (!command_noted && is_command_line(line)) {
      piece.steps.push_back(gcc_log::LineKind::None);
      command_noted = true;
    }
    switch (const gcc_log::LineKind kind = gcc_log::line_kind(line)) {
      case gcc_log::LineKind::None: break;
      case gcc_log::LineKind::Warning: ++piece.warnings; break;
      case gcc_log::LineKind::Note: ++piece.notes; break;
      default:
        piece.steps.push_back(kind);
        command_noted = false;
        break;
    }
  }
  return piece;
}

// A document's log is read in pieces of about this size, cut after a line end, on the worker
// pool: the summary is written after every chunk of a large input has been compressed, by one
// thread, while the others wait.
constexpr std::size_t kSummaryPieceBytes = std::size_t{1} << 20;

std::vector<std::string_view> pieces_at_line_ends(std::string_view text, std::size_t bytes) {
  std::vector<std::string_view> pieces;
  while (text.size() > bytes) {
    const std::size_t lf = text.find('\n', bytes - 1);
    if (lf == std::string_view::npos) break;
    pieces.push_back(text.substr(0, lf + 1));
    text.remove_prefix(lf + 1);
  }
  if (!text.empty()) pieces.push_back(text);
  return pieces;
}

}  // namespace

std::optional<std::string> GccLogPlugin::document_summary(std::string_view text) const {
  const std::vector<std::string_view> pieces = pieces_at_line_ends(text, kSummaryPieceBytes);
  const std::vector<SummaryPiece> counted = WorkerPool::global().ordered_map(pieces, summary_piece);
  gcc_log::FailureCount failures;
  std::uint64_t warnings = 0;
  std::uint64_t notes = 0;
  for (const SummaryPiece& piece : counted) {
    warnings += piece.warnings;
    notes += piece.notes;
    for (const gcc_log::LineKind step : piece.steps) {
      if (step == gcc_log::LineKind::None) {
        failures.note_command();
      } else {
        failures.add(step);
      }
    }
  }
  return gcc_log::build_summary(failures.errors() + failures.undefined_references(), warnings, notes);
}

std::string GccLogPlugin::compress_text(std::string_view text, const DictionaryEngine& engine,
                                        TimestampConverter* converter, gcc_log::PathWriting writing) const {
  return compress_text(text, gcc_log::text_marks(text), engine, converter, writing);
}

std::string GccLogPlugin::compress_text(std::string_view text, gcc_log::TextMarks marks, const DictionaryEngine& engine,
                                        TimestampConverter* converter, gcc_log::PathWriting writing) const {
  // A slice of a build log holds a few lines: its lists live in place until they outgrow it.
  constexpr std::size_t kInPlaceLines = 16;
  // The lines, found once for the listing's count and the two walks below: one search for each
  // line end.
  absl::InlinedVector<std::string_view, kInPlaceLines> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  // Most slices of a build are commands and diagnostics, which their opening bytes tell from any
  // listing's lines without the full count.
  if (auto listing = gcc_log::holds_no_listing(lines)
                         ? std::nullopt
                         : gcc_log::compress_binutils_block(text, gcc_log::scan_listing(lines))) {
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

  // The marks answer may_write_reference_marks and whether the text is ASCII, which spares every
  // part of it that is read for paths a look at its bytes.
  const gcc_log::TextMarks text_marks = marks;
  gcc_log::BuildStats stats;
  absl::InlinedVector<std::string_view, kInPlaceLines> commands;
  // By line number, the line's place among the commands.
  constexpr std::size_t kNoCommand = static_cast<std::size_t>(-1);
  absl::InlinedVector<std::size_t, kInPlaceLines> command_at;
  // By line number, whether the line is a source excerpt under a diagnostic: its kind and its
  // record both ask, and a line as it came is read once for the two.
  absl::InlinedVector<bool, kInPlaceLines> context_at;
  // Whether the text holds "undefined reference", read from the lines' kinds: a line that holds
  // it is the linker's report, unless it is a source excerpt (which holds a "|"), whose kind is
  // none whatever it holds.
  bool undefined_references = false;
  {
    std::size_t i = 0;
    for (const std::string_view line : lines) {
      const bool command = is_command_line(line);
      if (command) stats.note_command();
      const bool context = gcc_log::is_gcc_diagnostic_context_line(line);
      context_at.push_back(context);
      const gcc_log::LineKind kind = stats.classify(line, i++, context);
      undefined_references = undefined_references || kind == gcc_log::LineKind::UndefinedReference ||
                             (kind == gcc_log::LineKind::None && std::memchr(line.data(), '|', line.size()) != nullptr &&
                              gcc_log::holds_word(line, "undefined reference"));
      command_at.push_back(command ? commands.size() : kNoCommand);
      if (command) commands.push_back(line);
    }
  }
  gcc_log::CommandRuns runs;
  runs.learn(commands);

  // What the writing knows of the marks reads_as_its_references looks for (read after the
  // first walk): where no line was rewritten, a "$P" or "\r" only where the text holds a "$" or
  // "\r" (may_write_reference_marks), and a legend line only where a record opens, since a line
  // as it came holds no line end and the bytes the writing adds none but each record's last.
  bool rewrote_line = false;
  bool opens_legend = false;
  // The lines' records, each path written by `forms`.
  const auto compact = [&](gcc_log::PathForms& forms) {
    // Room for the whole text: the paths are mostly written as they came, so the records of a
    // slice run to most of its bytes, and half of them had the text grown and copied again.
    std::string out;
    out.reserve(text.size() + 64);
    absl::flat_hash_set<std::string> folded;
    std::size_t omitted = 0;
    bool in_diagnostic = false;
    // Whether the last line that is no source excerpt opens a diagnostic is read only where an
    // excerpt follows it, the one line that asks: a build's long command lines are mostly
    // followed by other commands. A line as it came stays valid to be read later; a rewritten
    // one is asked at once.
    std::string_view header_candidate;
    bool header_pending = false;
    std::size_t i = 0;
    const auto compact_line = [&](std::string_view line) {
      const std::size_t n = i++;
      CowStr converted;
      std::string_view w = line;
      if (converter != nullptr) {
        converted = converter->convert_line(CowStr::borrowed(line));
        w = converted.view();
        rewrote_line = rewrote_line || w.data() != line.data() || w.size() != line.size();
      }

      // Most slices repeat no warning often enough to fold it: their lines skip the signature.
      if (stats.folds_any_warning() && gcc_log::holds_colon(w) && contains(w, "warning:")) {
        if (auto signature = gcc_log::gcc_warning_signature(w);
            signature && stats.should_fold_warning(n, *signature)) {
          if (folded.insert(*signature).second) {
            if (auto fold = stats.generate_fold_summary(*signature)) {
              const std::size_t opened = out.size();
              out.append(*fold);
              out.push_back('\n');
              opens_legend = opens_legend || std::string_view(out).substr(opened).starts_with("paths: ");
            }
          }
          in_diagnostic = true;
          header_pending = false;
          return;
        }
      }

      const bool as_it_came = w.data() == line.data() && w.size() == line.size();
      if (as_it_came ? context_at[n] : gcc_log::is_gcc_diagnostic_context_line(w)) {
        if (header_pending) {
          in_diagnostic = gcc_log::is_gcc_diagnostic_header_line(header_candidate);
          header_pending = false;
        }
        if (in_diagnostic) {
          ++omitted;
          return;
        }
      } else {
        if (omitted > 0) {
          append_context_omitted(out, omitted);
          omitted = 0;
        }
        if (as_it_came) {
          header_candidate = w;
          header_pending = true;
        } else {
          in_diagnostic = gcc_log::is_gcc_diagnostic_header_line(w);
          header_pending = false;
        }
      }

      // The runs are learnt from the lines as they came: a line the converter rewrote is left to
      // the standard form. A line it left alone is the line's own view, and needs no comparison.
      const std::size_t opened = out.size();
      const std::size_t command = command_at[n];
      const bool rewritten = !as_it_came && w != line;
      if (rewritten || command == kNoCommand || !runs.append(out, command, w, forms)) {
        // A line as it came is a part of the text: where the text holds no linker report of an
        // undefined reference, neither does the line.
        gcc_log::append_line_standardized(out, make_dir_re_, diagnostic_re_, w, forms,
                                          !as_it_came || undefined_references);
      }
      out.push_back('\n');
      opens_legend = opens_legend || std::string_view(out).substr(opened).starts_with("paths: ");
    };
    for (std::string_view line : lines) compact_line(line);
    if (omitted > 0) append_context_omitted(out, omitted);
    if (stats.append_summary(out)) out.push_back('\n');
    return out;
  };
  // The legend step reads the path references back as their paths before it looks for a legend
  // (and where it finds none, the text goes on with its paths written out): the paths are
  // written as they came where that reading is sure to give the same text. Both walks make
  // the same references in the same order, and the second takes the converter's lines as the
  // first did (its base time is the first line's either way).
  if (writing == gcc_log::PathWriting::AsWritten) {
    gcc_log::PathForms as_written(engine, gcc_log::PathWriting::AsWritten);
    if (text_marks.ascii) as_written.note_ascii_text(text);
    std::string out = compact(as_written);
    const bool marks_unsure = rewrote_line || text_marks.reference_marks;
    if (gcc_log::reads_as_its_references(as_written, out, marks_unsure, opens_legend)) {
      return gcc_log::finalize_gcc_compaction_as_written(text, std::move(out), engine, as_written.wrote_references());
    }
  }
  gcc_log::PathForms forms(engine);
  if (text_marks.ascii) forms.note_ascii_text(text);
  return gcc_log::finalize_gcc_compaction(text, compact(forms), engine);
}

}  // namespace vantrel::plugins
