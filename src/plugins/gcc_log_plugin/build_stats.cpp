// Statistics of one build-log slice, warning signatures and folding, the diagnostic line tests
// and the final choice between the legend form, the written-out form and the input.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include <charconv>

#include "core/dictionary/dictionary_manager.hpp"
#include "core/path_legend/path_optimizer.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/cpu_features.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/gcc_log_plugin/gcc_log_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::gcc_log {

namespace {

const Regex& HEADER_RE() {
  return VT_REGEX(R"re(^\s*(?:[^\s:]+:\d+:\d+:|\d+:\d+:)?\s*(?:fatal error|error|warning|note):|^\s*-->)re");
}

const Regex& GCC_DIAGNOSTIC_CONTEXT_RE() { return VT_REGEX(R"re(^\s*(?:\d+\s+\|.*|\|.*)$)re"); }

const Regex& PATH_TOKEN_RE() { return VT_REGEX(R"re(\$P\d+)re"); }

// The options of the legend of a build log: a reference used once already earns its entry.
PathDictionaryOptions build_log_legend_options() {
  PathDictionaryOptions o;
  o.min_prefix_uses = 2;
  o.min_nested_prefix_uses = 2;
  o.prefix_extra_cost = 0;
  o.min_total_saving = 0;
  o.nested_reference_extra_cost = 1;
  o.min_token_uses = 1;
  o.enabled = true;
  o.nested_prefixes = true;
  return o;
}

absl::string_view as_absl(std::string_view s) noexcept { return absl::string_view(s.data(), s.size()); }

constexpr bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Sixteen bytes at a time: a source excerpt runs to the width of its code. The bytes after the
// whole blocks are read as the block that ends the text (a byte read twice changes no answer).
bool is_ascii(std::string_view s) noexcept {
  std::size_t i = 0;
  unsigned char high = 0;
#if defined(__SSE2__)
  if (s.size() >= 16) {
    __m128i any = _mm_setzero_si128();
    for (; i + 16 <= s.size(); i += 16) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
    }
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + s.size() - 16)));
    return _mm_movemask_epi8(any) == 0;
  }
#endif
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return high < 0x80;
}

}  // namespace

// "make: *** [Makefile:12: a.o] Error 1", "make[1]: *** [all] Error 2 (ignored)": make reporting
// that a recipe failed, with the recipe's exit status; nothing otherwise.
std::optional<std::string_view> make_failure_status(std::string_view line) {
  if (!contains(line, "*** ")) return std::nullopt;
  std::string_view t = unicode::trim_end(line);
  if (t.ends_with(" (ignored)")) t.remove_suffix(10);
  const std::size_t at = t.rfind(" Error ");
  if (at == std::string_view::npos || at + 7 == t.size() ||
      t.find_first_not_of("0123456789", at + 7) != std::string_view::npos)
    return std::nullopt;
  return t.substr(at + 7);
}

// The linker driver reporting the link's failure: "collect2: error: ld returned 1 exit status",
// clang's "linker command failed with exit code 1".
bool is_link_failure_line(std::string_view line) {
  return (holds_word(line, "ld returned ") && contains(line, " exit status")) ||
         holds_word(line, "linker command failed with exit code");
}

namespace {

// The words of line_kind's searches other than the level words. Every line of a log is asked
// for each: one scan for all of them turns nearly every line away at once.
const AhoCorasick& FAILURE_REPORT_WORDS() {
  static const AhoCorasick words({"undefined reference", "ld returned ", "linker command failed with exit code", " Error "});
  return words;
}

// Which of the bytes line_kind's tests need a line holds, read in one pass instead of a search
// for each: a "*" (make's "*** "), a ":" (every level word) and the bytes every
// FAILURE_REPORT_WORDS word holds side by side ("d r" in "undefined reference" and "ld returned ",
// "d w" in "failed with", "Er" in " Error "). A line with none of them has no kind, whatever
// else it holds: the source excerpts under a diagnostic, about a third of a log's lines, are
// answered without the excerpt test. False answers are sure; a line shorter than a block is
// answered "may" throughout, and the tests themselves decide.
struct KindBytes {
  bool star = true;
  bool colon = true;
  bool report = true;
};

#if defined(__x86_64__)
// The blocks of kind_bytes thirty-two places at a time, from `at` while a block and the two
// bytes after it fit: the same tests on twice the places. Each bit of the result tells one of
// the three bytes found (1 star, 2 colon, 4 report); `at` is left at the first place not read.
__attribute__((target("avx2"))) unsigned kind_bytes_in_wide_blocks(const char* p, std::size_t n,
                                                                  std::size_t& at) noexcept {
  // Written out, not in helpers: a helper passing a 256-bit vector would need AVX2 on its own.
  __m256i star = _mm256_setzero_si256();
  __m256i colon = _mm256_setzero_si256();
  __m256i report = _mm256_setzero_si256();
  for (; at + 34 <= n; at += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 2));
    star = _mm256_or_si256(star, _mm256_cmpeq_epi8(v0, _mm256_set1_epi8('*')));
    colon = _mm256_or_si256(colon, _mm256_cmpeq_epi8(v0, _mm256_set1_epi8(':')));
    const __m256i d_blank = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8('d')), _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(' '))),
        _mm256_or_si256(_mm256_cmpeq_epi8(v2, _mm256_set1_epi8('r')), _mm256_cmpeq_epi8(v2, _mm256_set1_epi8('w'))));
    const __m256i e_r =
        _mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8('E')), _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('r')));
    report = _mm256_or_si256(report, _mm256_or_si256(d_blank, e_r));
  }
  return (_mm256_movemask_epi8(star) != 0 ? 1u : 0u) | (_mm256_movemask_epi8(colon) != 0 ? 2u : 0u) |
         (_mm256_movemask_epi8(report) != 0 ? 4u : 0u);
}
#endif

KindBytes kind_bytes(std::string_view line) noexcept {
  KindBytes b;
#if defined(__SSE2__)
  const std::size_t n = line.size();
  if (n < 18) return b;
  const char* p = line.data();
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  __m128i star = _mm_setzero_si128();
  __m128i colon = _mm_setzero_si128();
  __m128i report = _mm_setzero_si128();
  std::size_t at = 0;
  unsigned wide = 0;
#if defined(__x86_64__)
  // A compile command runs to hundreds of bytes: thirty-two places at a time where the
  // processor has AVX2, the sixteen below taking the rest.
  if (n >= 34 && cpu_has_avx2()) wide = kind_bytes_in_wide_blocks(p, n, at);
#endif
  // Sixteen places at a time with the two bytes after each; the last block is laid over the
  // end (a place read twice changes no answer), and the last two bytes are read alone.
  for (;; at += 16) {
    const bool last = at + 18 >= n;
    if (last) at = n - 18;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 2));
    star = _mm_or_si128(star, eq(v0, '*'));
    colon = _mm_or_si128(colon, eq(v0, ':'));
    const __m128i d_blank = _mm_and_si128(_mm_and_si128(eq(v0, 'd'), eq(v1, ' ')), _mm_or_si128(eq(v2, 'r'), eq(v2, 'w')));
    report = _mm_or_si128(report, _mm_or_si128(d_blank, _mm_and_si128(eq(v0, 'E'), eq(v1, 'r'))));
    if (last) break;
  }
  const char y = p[n - 2];
  const char z = p[n - 1];
  b.star = (wide & 1u) != 0 || _mm_movemask_epi8(star) != 0 || y == '*' || z == '*';
  b.colon = (wide & 2u) != 0 || _mm_movemask_epi8(colon) != 0 || y == ':' || z == ':';
  b.report = (wide & 4u) != 0 || _mm_movemask_epi8(report) != 0 || (y == 'E' && z == 'r');
#endif
  return b;
}

// line_kind, with `context_line()` answering is_gcc_diagnostic_context_line of the line.
template <typename ContextLine>
LineKind kind_of(std::string_view line, ContextLine&& context_line) {
  const KindBytes bytes = kind_bytes(line);
  if (!bytes.star && !bytes.colon && !bytes.report) return LineKind::None;
  // A source excerpt under a diagnostic repeats the code, not a finding: "#error warning: x"
  // quoted there is no second diagnostic.
  if (context_line()) return LineKind::None;
  const bool report_words = bytes.report && FAILURE_REPORT_WORDS().is_match(line);
  if (report_words && holds_word(line, "undefined reference")) return LineKind::UndefinedReference;
  if (const std::optional<std::string_view> status = bytes.star ? make_failure_status(line) : std::nullopt)
    return *status == "2" ? LineKind::MakeStatusTwo : LineKind::StepFailure;
  if (report_words && is_link_failure_line(line)) return LineKind::StepFailure;
  // The first level word decides: "error: #error warning: x" is an error whose message holds
  // the word warning. Each level word ends in ":", which most compile commands lack.
  const LevelWord level = bytes.colon ? first_level_word(line) : LevelWord::None;
  if (level == LevelWord::Error || (level != LevelWord::Warning && report_words && holds_word(line, " Error ")))
    return LineKind::Error;
  if (level == LevelWord::Warning) return LineKind::Warning;
  if (level == LevelWord::Note) return LineKind::Note;
  return LineKind::None;
}

}  // namespace

LineKind line_kind(std::string_view line) {
  return kind_of(line, [line] { return is_gcc_diagnostic_context_line(line); });
}

LineKind line_kind(std::string_view line, bool context_line) {
  return kind_of(line, [context_line] { return context_line; });
}

namespace {

#if defined(__x86_64__)
// next_kind_mark's blocks thirty-two places at a time while a block and the two bytes after it
// fit: the position of the first mark, or n with `at` left at the first place not read.
__attribute__((target("avx2"))) std::size_t kind_mark_in_wide_blocks(const char* p, std::size_t n,
                                                                     std::size_t& at) noexcept {
  for (; at + 34 <= n; at += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 2));
    const __m256i level_end = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8('r')), _mm256_cmpeq_epi8(v0, _mm256_set1_epi8('g'))),
        _mm256_cmpeq_epi8(v0, _mm256_set1_epi8('e')));
    const __m256i single = _mm256_or_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8('*')), _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('*'))),
        _mm256_and_si256(level_end, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(':'))));
    const __m256i d_blank = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8('d')), _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(' '))),
        _mm256_or_si256(_mm256_cmpeq_epi8(v2, _mm256_set1_epi8('r')), _mm256_cmpeq_epi8(v2, _mm256_set1_epi8('w'))));
    const __m256i e_r =
        _mm256_and_si256(_mm256_cmpeq_epi8(v0, _mm256_set1_epi8('E')), _mm256_cmpeq_epi8(v1, _mm256_set1_epi8('r')));
    const unsigned mask =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(single, _mm256_or_si256(d_blank, e_r))));
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return n;
}
#endif

}  // namespace

std::size_t next_kind_mark(std::string_view text, std::size_t from) noexcept {
  const std::size_t n = text.size();
  const char* p = text.data();
  std::size_t at = from;
#if defined(__x86_64__)
  if (at + 34 <= n && cpu_has_avx2()) {
    if (const std::size_t mark = kind_mark_in_wide_blocks(p, n, at); mark != n) return mark;
  }
#endif
#if defined(__SSE2__)
  // Most of a build log's bytes are in compile commands, which hold none of these: sixteen
  // places at a time, with the two bytes after each.
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  for (; at + 18 <= n; at += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 2));
    const __m128i level_end = _mm_or_si128(_mm_or_si128(eq(v0, 'r'), eq(v0, 'g')), eq(v0, 'e'));
    const __m128i single = _mm_or_si128(_mm_and_si128(eq(v0, '*'), eq(v1, '*')), _mm_and_si128(level_end, eq(v1, ':')));
    const __m128i d_blank = _mm_and_si128(_mm_and_si128(eq(v0, 'd'), eq(v1, ' ')), _mm_or_si128(eq(v2, 'r'), eq(v2, 'w')));
    const __m128i e_r = _mm_and_si128(eq(v0, 'E'), eq(v1, 'r'));
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(single, _mm_or_si128(d_blank, e_r))));
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; at < n; ++at) {
    const char c = p[at];
    if (at + 1 < n && ((c == '*' && p[at + 1] == '*') || ((c == 'r' || c == 'g' || c == 'e') && p[at + 1] == ':')))
      return at;
    if (c == 'd' && at + 2 < n && p[at + 1] == ' ' && (p[at + 2] == 'r' || p[at + 2] == 'w')) return at;
    if (c == 'E' && at + 1 < n && p[at + 1] == 'r') return at;
  }
  return n;
}

void FailureCount::add(LineKind kind) noexcept {
  switch (kind) {
    case LineKind::UndefinedReference:
      ++undefined_references_;
      break;
    // Each failure counts once: make's and the linker driver's report of a step whose errors
    // were counted is no error of its own. Without such errors it is the failure's only line.
    // A make exits with 2 when something it made failed: the enclosing make's "Error 2",
    // however many lines after the failure under it (make -k goes on), reports that failure
    // again.
    case LineKind::StepFailure:
      if (!pending_) ++errors_;
      break;
    case LineKind::MakeStatusTwo:
      if (!pending_ && errors_ + undefined_references_ == 0) ++errors_;
      break;
    case LineKind::Error:
      ++errors_;
      break;
    case LineKind::None:
    case LineKind::Warning:
    case LineKind::Note:
      return;
  }
  pending_ = true;
}

LineKind BuildStats::classify(std::string_view line, std::size_t line_number) {
  return note_kind(line, line_number, line_kind(line));
}

LineKind BuildStats::classify(std::string_view line, std::size_t line_number, bool context_line) {
  return note_kind(line, line_number, line_kind(line, context_line));
}

LineKind BuildStats::note_kind(std::string_view line, std::size_t line_number, LineKind kind) {
  if (kind == LineKind::Warning) {
    if (warning_count_ < kShownWarnings) {
      first_warnings_[warning_count_] = {line, line_number};
    } else {
      if (warning_count_ == kShownWarnings) {
        for (const WarningLine& w : first_warnings_) add_warning(w.line, w.line_number);
      }
      add_warning(line, line_number);
    }
    ++warning_count_;
  } else if (kind == LineKind::Note) {
    ++notes_;
  } else {
    failures_.add(kind);
  }
  return kind;
}

void BuildStats::add_warning(std::string_view line, std::size_t line_number) {
  std::vector<std::size_t>& lines = warnings_[*gcc_warning_signature(line)];
  lines.push_back(line_number);
  folds_any_ = folds_any_ || lines.size() > kShownWarnings;
}

bool BuildStats::should_fold_warning(std::size_t line_number, std::string_view signature) const {
  auto it = warnings_.find(as_absl(signature));
  if (it == warnings_.end() || it->second.size() <= kShownWarnings) return false;
  const auto& lines = it->second;
  for (std::size_t p = 0; p < lines.size(); ++p) {
    if (lines[p] == line_number) return p >= kShownWarnings;
  }
  return false;
}

std::optional<std::string> BuildStats::generate_fold_summary(std::string_view signature) const {
  auto it = warnings_.find(as_absl(signature));
  if (it == warnings_.end() || it->second.size() <= kShownWarnings) return std::nullopt;
  const std::size_t count = it->second.size();
  return fmt::format("[WARNING] Same warning {} repeated {} times (first {} shown, {} suppressed)", signature,
                     count, kShownWarnings, count - kShownWarnings);
}

bool BuildStats::has_issues() const noexcept {
  return errors() > 0 || warning_count_ > 0 || undefined_references() > 0;
}

std::optional<std::string> BuildStats::generate_summary() const {
  return build_summary(errors() + undefined_references(), warning_count(), notes_);
}

bool BuildStats::append_summary(std::string& out) const {
  return append_build_summary(out, errors() + undefined_references(), warning_count(), notes_);
}

std::optional<std::string> build_summary(std::uint64_t errors, std::uint64_t warnings, std::uint64_t notes) {
  std::string summary;
  if (!append_build_summary(summary, errors, warnings, notes)) return std::nullopt;
  return summary;
}

bool append_build_summary(std::string& out, std::uint64_t errors, std::uint64_t warnings, std::uint64_t notes) {
  if (errors == 0 && warnings == 0) return false;
  // Written where it goes: every slice of a build with a warning closes with the line, which
  // built on its own outgrew its first room.
  out.append(GccLogPlugin::kSummaryTag);
  const std::size_t tag = out.size();
  auto add = [&](std::uint64_t n, std::string_view what) {
    if (n == 0) return;
    if (out.size() > tag) out.append(", ");
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, written.ptr);
    out.push_back(' ');
    out.append(what);
  };
  add(errors, "errors");
  add(warnings, "warnings");
  add(notes, "notes");
  return true;
}

std::optional<std::string> gcc_warning_signature(std::string_view line) {
  constexpr std::string_view kWarning = "warning:";
  const std::size_t at = line.find(kWarning);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view part = line.substr(at + kWarning.size());
  part = unicode::trim(part.substr(0, part.find(kWarning)));

  std::string_view flag = "[unknown]";
  if (const std::size_t open = line.find("[-W"); open != std::string_view::npos) {
    if (const std::size_t close = line.find(']', open); close != std::string_view::npos) {
      flag = line.substr(open, close - open + 1);
    }
  }
  const std::string_view message = unicode::trim(part.substr(0, part.find("[-W")));
  std::string signature;
  signature.reserve(flag.size() + 1 + message.size());
  signature.append(flag);
  signature.push_back(' ');
  signature.append(message);
  return signature;
}

bool is_gcc_diagnostic_header_line(std::string_view line) {
  if (!has_marker_word(line)) {
    // Without a level word only the "-->" after the opening white space can make a header: a
    // line whose first byte past ASCII blanks and bytes beyond ASCII (where Unicode white space
    // may stand) opens no "-->" is none, without a search of the whole line.
    std::size_t k = 0;
    while (k < line.size() && (is_ascii_space(line[k]) || static_cast<unsigned char>(line[k]) >= 0x80)) ++k;
    if (!line.substr(k).starts_with("-->")) return false;
  }
  if (!is_ascii(line)) return HEADER_RE().is_match(line);
  // The pattern read by hand for ASCII text: after white space, "-->", or a level word and its
  // ":", with "file:line:col:" or "line:col:" and white space before the word or not.
  const std::size_t n = line.size();
  const auto blanks_from = [&](std::size_t i) {
    while (i < n && is_ascii_space(line[i])) ++i;
    return i;
  };
  // After "digits:digits:" from `i`; npos where they do not stand there.
  const auto after_place = [&](std::size_t i) {
    for (int part = 0; part < 2; ++part) {
      const std::size_t digits = i;
      while (i < n && line[i] >= '0' && line[i] <= '9') ++i;
      if (i == digits || i == n || line[i] != ':') return std::string_view::npos;
      ++i;
    }
    return i;
  };
  const auto opens_level = [&](std::size_t i) {
    if (i == std::string_view::npos) return false;
    const std::string_view rest = line.substr(blanks_from(i));
    return rest.starts_with("fatal error:") || rest.starts_with("error:") || rest.starts_with("warning:") ||
           rest.starts_with("note:");
  };
  const std::size_t start = blanks_from(0);
  if (line.substr(start).starts_with("-->") || opens_level(start)) return true;
  std::size_t file_end = start;
#if defined(__SSE2__)
  // A header's file is a path of some dozens of bytes: sixteen at a time while a block fits,
  // each stopping at a ":" or ASCII white space (" ", or "\t" to "\r": the byte less "\t" is
  // four or less, where a byte under "\t" comes out above).
  for (; file_end + 16 <= n; file_end += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + file_end));
    const __m128i from_tab = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
    const __m128i stop = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                             _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) {
      file_end += static_cast<std::size_t>(__builtin_ctz(mask));
      break;
    }
  }
#endif
  while (file_end < n && !is_ascii_space(line[file_end]) && line[file_end] != ':') ++file_end;
  if (file_end > start && file_end < n && line[file_end] == ':' && opens_level(after_place(file_end + 1))) return true;
  return opens_level(after_place(start));
}

bool is_gcc_diagnostic_context_line(std::string_view line) {
  // Both readings need a "|" behind nothing but white space and digits: a line whose first
  // other byte is ASCII and no "|" is neither, without a search of the whole line for one. (A
  // byte beyond ASCII may open the pattern's Unicode white space or digit.)
  std::size_t k = 0;
  while (k < line.size() && (is_ascii_space(line[k]) || (line[k] >= '0' && line[k] <= '9'))) ++k;
  if (k == line.size() || (line[k] != '|' && static_cast<unsigned char>(line[k]) < 0x80)) return false;
  if (!is_ascii(line)) return GCC_DIAGNOSTIC_CONTEXT_RE().is_match(line);
  // The pattern read by hand for ASCII text: white space, then "|", or digits, white space and "|".
  std::size_t i = 0;
  while (i < line.size() && is_ascii_space(line[i])) ++i;
  if (i < line.size() && line[i] == '|') return true;
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return false;
  const std::size_t spaces = i;
  while (i < line.size() && is_ascii_space(line[i])) ++i;
  return i > spaces && i < line.size() && line[i] == '|';
}

std::string expand_gcc_path_tokens(std::string_view compacted, const DictionaryEngine& engine) {
  const std::shared_ptr<DictionaryManager>& manager = engine.manager();
  if (!manager) return std::string(compacted);
  // Every reference of the dictionary, replaced on token boundaries, comes down to one scan:
  // only a "$P" whose digits run to a boundary can be replaced, by that very reference's value.
  std::optional<Dictionary> snapshot;
  std::string out;
  out.reserve(compacted.size() * 2);
  std::size_t from = 0;
  for (std::size_t at = compacted.find("$P"); at != std::string_view::npos; at = compacted.find("$P", at)) {
    std::size_t end = at + 2;
    while (end < compacted.size() && compacted[end] >= '0' && compacted[end] <= '9') ++end;
    if (end == at + 2 || !is_token_boundary_at(compacted, end)) {
      at = end;
      continue;
    }
    const std::string_view token = compacted.substr(at, end - at);
    std::optional<std::string> value = manager->lookup_path(token);
    if (value && value->find('$') != std::string::npos) {
      if (!snapshot) snapshot = manager->snapshot();
      auto it = snapshot->paths.find(as_absl(token));
      value =
          it == snapshot->paths.end() ? std::nullopt : std::optional(snapshot->resolve_or_self(it->second));
    }
    if (value) {
      out.append(compacted.substr(from, at - from));
      out.append(*value);
      from = end;
    }
    at = end;
  }
  out.append(compacted.substr(from));
  return out;
}

namespace {

// The legend step of both compactions: `legend_form` gives the compacted text with its legend
// tried, `references` whether the text holds path references, and `written_out` (called only
// where it does) the text with them read back as their paths.
template <typename LegendForm, typename References, typename WrittenOut>
std::string choose_gcc_form(std::string_view input, std::string_view compacted, LegendForm&& legend_form,
                            References&& references, WrittenOut&& written_out) {
  // The optimiser joins the lines without a final break when it drops the legend it tried;
  // the summary keeps the one every line of the compacted text ends with.
  const auto with_line_end = [&](std::string out) {
    if (compacted.ends_with('\n') && !out.ends_with('\n')) out.push_back('\n');
    return out;
  };
  // The choice is made on the legend as the optimiser numbers it, so that it does not hang on
  // the ids this run's threads happened to hand out; the legend written names its prefixes by
  // the run's own references, which the decompression resolves to those same prefixes.
  std::string kept = prefer_non_expanding(input, with_line_end(legend_form(LegendNames::Local)));
  if (kept != input) {
    if (!ends_with_path_legend(kept)) return kept;
    return with_line_end(legend_form(LegendNames::RunReferences));
  }
  if (references()) return prefer_non_expanding(input, written_out());
  return kept;
}

}  // namespace

std::string finalize_gcc_compaction(std::string_view input, std::string compacted,
                                    const DictionaryEngine& engine) {
  const PathDictionaryOptions options = build_log_legend_options();
  return choose_gcc_form(
      input, compacted,
      [&](LegendNames names) {
        return append_optimized_inline_path_dictionary_with_options(compacted, engine, options, names);
      },
      [&] { return PATH_TOKEN_RE().is_match(compacted); }, [&] { return expand_gcc_path_tokens(compacted, engine); });
}

std::string finalize_gcc_compaction_as_written(std::string_view input, std::string compacted,
                                               const DictionaryEngine& engine, bool references) {
  if (!references) return finalize_gcc_compaction(input, std::move(compacted), engine);
  // The compaction with the references holds a "$P<digits>" reference, known to the
  // dictionary, on a token boundary and of a plain value, and no other "$P": the optimiser
  // reads those back (the text here) and goes on with its lines as optimize_read_back_path_lines
  // does; expand_gcc_path_tokens reads them back the same way, and the pattern finds one.
  const PathDictionaryOptions options = build_log_legend_options();
  // The prefixes are chosen once: the legend weighed under its local names and the one kept
  // under the run's references differ only from the naming on.
  std::optional<ReadBackPathLegend> legend = ReadBackPathLegend::prepare(compacted, engine, options);
  // No prefix is named where the optimiser takes the text as it is, so every form the choice
  // weighs (the legend under either names, its line end restored, or the text read back) is the
  // compacted text itself, weighed against the input: the same choice, made on the text held.
  if (!legend) return prefer_non_expanding(input, std::move(compacted));
  return choose_gcc_form(
      input, compacted,
      [&](LegendNames names) {
        // The local form is weighed first; the other, where it is asked for, comes last.
        return names == LegendNames::Local ? legend->write(names) : std::move(*legend).write(names);
      },
      [] { return true; }, [&] { return compacted; });
}

}  // namespace vantrel::plugins::gcc_log
