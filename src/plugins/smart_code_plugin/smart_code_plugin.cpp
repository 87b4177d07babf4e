#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/tracing/observability.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/common/record_resolver.hpp"
#include "plugins/smart_code_plugin/smart_code_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using Bytes = unsigned char __attribute__((vector_size(16)));
using ByteMask = signed char __attribute__((vector_size(16)));

Bytes load16(const char* p) noexcept {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool any_set(ByteMask m) noexcept {
  std::uint64_t lo, hi;
  std::memcpy(&lo, &m, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(&m) + 8, 8);
  return (lo | hi) != 0;
}

// Whether what stands on the line before a keyword leaves the keyword opening a statement:
// nothing but indentation, a modifier that only precedes a declaration ("export const",
// "export default function", "async function"), or for "import" a Python "from module ". A
// keyword inside a sentence ("glog: import of config done", a JSON string holding "const ")
// opens nothing.
bool opens_statement(std::string_view text, std::size_t at, bool is_import) noexcept {
  // Only so many bytes are looked back at: a longer lead (a minified line holding "const "
  // thousands of times) opens no statement, and every hit stays cheap.
  constexpr std::size_t kLongestLead = 256;
  const std::size_t from = at > kLongestLead ? at - kLongestLead : 0;
  std::string_view before = text.substr(from, at - from);
  if (const std::size_t nl = before.rfind('\n'); nl != std::string_view::npos) {
    before.remove_prefix(nl + 1);
  } else if (from > 0) {
    return false;
  }
  while (!before.empty() && (before.front() == ' ' || before.front() == '\t')) before.remove_prefix(1);
  if (before.empty()) return true;
  for (std::string_view modifier : {"export ", "export default ", "async ", "export async ",
                                    "export default async "}) {
    if (before == modifier) return true;
  }
  if (!is_import || !before.starts_with("from ") || !before.ends_with(' ')) return false;
  const std::string_view module = before.substr(5, before.size() - 6);
  return !module.empty() && module.find_first_of(" \t") == std::string_view::npos;
}

// Whether the rest of the line after a keyword reads as the statement it opens: a declaration
// assigns, ends or opens something ("const x = 1", "const char *p;", "const ("), a function
// names its parameters, an import names what it imports ("os", "java.util.List;", "\"fmt\"",
// "{ a } from 'b'", "numpy as np", "os, sys"). A message that opens with the word ("const table
// loaded: 12 routes", "function call took 3ms", "import of config done") does none of it.
bool reads_as_statement(std::string_view keyword, std::string_view rest) noexcept {
  if (keyword == "public class") return true;
  if (keyword == "function ") return rest.find('(') != std::string_view::npos;
  if (keyword == "const ") return rest.find_first_of("=;({") != std::string_view::npos;
  rest = unicode::trim(rest);
  if (rest.empty()) return false;
  if (std::string_view("{*(\"'").find(rest.front()) != std::string_view::npos) return true;
  if (rest.starts_with("static ") || rest.starts_with("type ")) return true;
  if (rest.find(' ') == std::string_view::npos) return true;  // one name
  return rest.find(" from ") != std::string_view::npos || rest.find(" as ") != std::string_view::npos ||
         rest.find(", ") != std::string_view::npos;
}

// Whether the line after the one that ends at `end` (its line end, or the text's end) marks a
// place in it: white space, carets and tildes alone, a caret among them ("       ^",
// "   ~~~^~~~"). Compilers and runtimes (javac, gcc, clang, node) quote the source line a
// diagnostic points at that way: the line above is a quotation, not source.
bool marked_by_caret_line(std::string_view text, std::size_t end) noexcept {
  if (end >= text.size()) return false;
  bool caret = false;
  for (std::size_t i = end + 1; i < text.size() && text[i] != '\n'; ++i) {
    const char c = text[i];
    if (c == '^') {
      caret = true;
    } else if (c != ' ' && c != '\t' && c != '~' && c != '\r') {
      return false;
    }
  }
  return caret;
}

bool keyword_at(std::string_view text, std::size_t at) noexcept {
  const std::string_view rest = text.substr(at);
  std::string_view keyword;
  for (std::string_view k : {"import ", "const ", "function ", "public class"}) {
    if (rest.starts_with(k)) keyword = k;
  }
  if (keyword.empty() || !opens_statement(text, at, keyword == "import ")) return false;
  const std::size_t end = std::min(rest.find('\n'), rest.size());
  return reads_as_statement(keyword, rest.substr(keyword.size(), end - keyword.size())) &&
         !marked_by_caret_line(text, at + end);
}

}  // namespace

namespace {

// The keyword scan of has_code_keyword. With `line_marks`, it also tells (when it finds no
// keyword) whether the text holds a "#" or an "fn ", which every line has_code_lines counts
// opens with: detection learns that in the same pass instead of two more searches.
bool scan_code_keyword(std::string_view text, bool* line_marks) noexcept {
  // Sixteen start positions at a time: a keyword can only start where its first two bytes and
  // its last byte are in place, which vector compares test at once; the few candidates are
  // then compared in full. The keywords begin with common letters, so a keyword automaton would
  // walk every byte of every slice at a fraction of this speed.
  constexpr std::size_t kBlock = 16;
  constexpr std::size_t kReach = 11;  // from a keyword's first byte to the last byte tested
  const auto block_hits = [](const char* q) {
    const Bytes b0 = load16(q);
    const Bytes b1 = load16(q + 1);
    return ByteMask(((b0 == 'c') & (b1 == 'o') & (load16(q + 5) == ' ')) |
                    ((b0 == 'i') & (b1 == 'm') & (load16(q + 6) == ' ')) |
                    ((b0 == 'f') & (b1 == 'u') & (load16(q + 8) == ' ')) |
                    ((b0 == 'p') & (b1 == 'u') & (load16(q + 11) == 's')));
  };
  const auto mark_hits = [](const char* q) {
    const Bytes b0 = load16(q);
    return ByteMask((b0 == '#') | ((b0 == 'f') & (load16(q + 1) == 'n') & (load16(q + 2) == ' ')));
  };
  bool marks = false;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; i + kBlock + kReach <= n; i += kBlock) {
    if (line_marks != nullptr && !marks) marks = any_set(mark_hits(p + i));
    const ByteMask hit = block_hits(p + i);
    if (!any_set(hit)) continue;
    for (std::size_t j = 0; j < kBlock; ++j) {
      if (hit[j] != 0 && keyword_at(text, i + j)) return true;
    }
  }
  // The rest (under 27 bytes) is tested in a zero-padded copy; zeros match no tested byte.
  char tail[2 * kBlock + kReach + 5] = {};
  const std::size_t rest = n - i;
  if (rest > 0) std::memcpy(tail, p + i, rest);
  for (std::size_t k = 0; k < rest; k += kBlock) {
    if (line_marks != nullptr && !marks) marks = any_set(mark_hits(tail + k));
    const ByteMask hit = block_hits(tail + k);
    if (!any_set(hit)) continue;
    for (std::size_t j = 0; j < kBlock && k + j < rest; ++j) {
      if (hit[j] != 0 && keyword_at(text, i + k + j)) return true;
    }
  }
  if (line_marks != nullptr) *line_marks = marks;
  return false;
}

}  // namespace

bool has_code_keyword(std::string_view text) noexcept { return scan_code_keyword(text, nullptr); }

namespace {

// clang-format off
constexpr std::array<std::string_view, 92> kPreservedIdentifiers = {
    "SyntaxError", "TypeError", "ReferenceError", "RangeError", "URIError", "EvalError", "AggregateError",
    "InternalError", "UnhandledPromiseRejectionWarning", "DeprecationWarning", "AssertionError",
    "AttributeError", "ArithmeticError", "ZeroDivisionError", "FloatingPointError", "OverflowError",
    "LookupError", "IndexError", "ImportError", "ModuleNotFoundError", "NameError", "UnboundLocalError",
    "IndentationError", "BufferError", "MemoryError", "NotImplementedError", "RecursionError", "RuntimeError",
    "StopIteration", "StopAsyncIteration", "SystemError", "SystemExit", "ValueError", "UnicodeError",
    "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeTranslateError", "OSError", "EnvironmentError",
    "BlockingIOError", "ChildProcessError", "ConnectionError", "BrokenPipeError", "ConnectionAbortedError",
    "ConnectionRefusedError", "ConnectionResetError", "FileExistsError", "FileNotFoundError",
    "InterruptedError", "IsADirectoryError", "NotADirectoryError", "PermissionError", "ProcessLookupError",
    "TimeoutError", "PendingDeprecationWarning", "ResourceWarning", "UserWarning", "SyntaxWarning",
    "RuntimeWarning", "FutureWarning", "ImportWarning", "UnicodeWarning", "BytesWarning",
    "NullPointerException", "IllegalArgumentException", "IllegalStateException", "IndexOutOfBoundsException",
    "ArrayIndexOutOfBoundsException", "StringIndexOutOfBoundsException", "ClassCastException",
    "ClassNotFoundException", "NumberFormatException", "UnsupportedOperationException", "ArithmeticException",
    "ConcurrentModificationException", "NoSuchElementException", "NoSuchMethodException",
    "NoSuchFieldException", "NoSuchMethodError", "StackOverflowError", "OutOfMemoryError",
    "NoClassDefFoundError", "IncompatibleClassChangeError", "VerifyError", "ExceptionInInitializerError",
    "Traceback", "Exception", "Throwable", "Uncaught", "UncaughtException", "FatalError", "PanicError",
};
// clang-format on

const absl::flat_hash_set<std::string_view>& preserved_identifiers() {
  static const absl::flat_hash_set<std::string_view> set(kPreservedIdentifiers.begin(),
                                                         kPreservedIdentifiers.end());
  return set;
}

bool is_code_slice_type(SliceType type) noexcept {
  switch (type) {
    case SliceType::CodeBlock:
    case SliceType::VueComponent:
    case SliceType::ReactComponent:
    case SliceType::AngularComponent:
    case SliceType::SvelteComponent:
      return true;
    default:
      return false;
  }
}

// End of the ASCII digit run starting at `i`.
std::size_t digits_end(std::string_view s, std::size_t i) noexcept {
  while (i < s.size() && unicode::is_ascii_digit(s[i])) ++i;
  return i;
}

// The value of a digit run, or nothing when it exceeds `limit`.
std::optional<std::size_t> bounded_value(std::string_view digits, std::size_t limit) noexcept {
  std::size_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<std::size_t>(c - '0');
    if (v > limit) return std::nullopt;
  }
  return v;
}

// Dollars doubled and runs of spaces written as "$S|n". A run directly followed by an ASCII
// digit stays as spaces: its count would run into the digit ("x =  42" must not read as 242
// spaces). So does a run longer than kMaxSpaceRun, which restore would not expand.
std::string escape_and_count_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '$') {
      out += "$$";
      ++i;
      continue;
    }
    if (c != ' ') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] == ' ') ++j;
    const std::size_t run = j - i;
    const bool digit_follows = j < text.size() && unicode::is_ascii_digit(text[j]);
    if (run >= 2 && run <= SmartCodePlugin::kMaxSpaceRun && !digit_follows) {
      out += "$S|";
      out += std::to_string(run);
    } else {
      out.append(run, ' ');
    }
    i = j;
  }
  return out;
}

constexpr bool is_ascii_word(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Calls f(start, end) for each identifier of the text: a whole word ("\b[a-zA-Z_]\w*\b" with
// word boundaries in the Unicode sense), that is a maximal run of word characters that starts
// with an ASCII letter or "_" and ends with an ASCII letter, digit or "_". A name glued to a
// letter beyond ASCII ("\u00e9tat_courant") is part of a longer word and no identifier.
// Written out by hand: the pattern with Unicode classes ran at a fraction of this speed.
template <typename F>
void for_each_identifier(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!is_ascii_word(c)) {
        ++i;
        continue;
      }
    } else {
      std::size_t j = i;
      if (!unicode::is_word_char(unicode::decode_utf8(s, j))) {
        i = j;
        continue;
      }
    }
    const std::size_t start = i;
    bool ends_ascii = false;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        if (!is_ascii_word(b)) break;
        ends_ascii = true;
        ++i;
      } else {
        std::size_t j = i;
        if (!unicode::is_word_char(unicode::decode_utf8(s, j))) break;
        ends_ascii = false;
        i = j;
      }
    }
    const auto first = static_cast<unsigned char>(s[start]);
    const bool opens = first == '_' || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (opens && ends_ascii) f(start, i);
  }
}

// Whether every "$" of an encoded line starts a record this plugin writes: "$$", "$S|" and a
// digit, or "$PK" and a digit.
bool is_encoded_line(std::string_view line) noexcept {
  std::size_t i = 0;
  while (true) {
    const void* hit = std::memchr(line.data() + i, '$', line.size() - i);
    if (hit == nullptr) return true;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - line.data()) + 1;
    const std::string_view rest = line.substr(i);
    if (rest.starts_with('$')) {
      ++i;
    } else if (rest.starts_with("S|") && rest.size() > 2 && unicode::is_ascii_digit(rest[2])) {
      i += 2;
    } else if (rest.starts_with("PK") && rest.size() > 2 && unicode::is_ascii_digit(rest[2])) {
      i += 2;
    } else {
      return false;
    }
  }
}

void restore_line_into(std::string_view line, RecordResolver& references, std::string& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    const void* hit = std::memchr(line.data() + i, '$', line.size() - i);
    if (hit == nullptr) {
      out.append(line.substr(i));
      return;
    }
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
    out.append(line.substr(i, at - i));
    const std::string_view rest = line.substr(at + 1);
    if (rest.starts_with('$')) {
      out.push_back('$');
      i = at + 2;
      continue;
    }
    if (rest.starts_with("S|")) {
      const std::size_t begin = at + 3;
      const std::size_t end = digits_end(line, begin);
      if (end > begin) {
        const auto count = bounded_value(line.substr(begin, end - begin), SmartCodePlugin::kMaxSpaceRun);
        if (count && references.take(*count)) {
          out.append(*count, ' ');
        } else {
          // Too large to be ours, or past the call's allowance: left as written.
          out.append(line.substr(at, end - at));
        }
        i = end;
        continue;
      }
    }
    if (rest.starts_with("PK")) {
      const std::size_t end = digits_end(line, at + 3);
      if (end > at + 3) {
        const std::string_view reference = line.substr(at, end - at);
        if (const std::string* value = references.resolve(reference)) {
          out += *value;
        } else {
          out.append(reference);
        }
        i = end;
        continue;
      }
    }
    out.push_back('$');
    i = at + 1;
  }
}

// A region opened by the tag at `at`: where its lines start and where they end (after the last
// line's "\n", or at the end of the text). Nothing when the header is not "$CODE|" followed by
// a count and "\n", when fewer lines follow, or when a line holds a "$" this plugin would not
// have written.
struct Region {
  std::size_t body = 0;
  std::size_t end = 0;
};

std::optional<Region> read_region(std::string_view text, std::size_t at) {
  constexpr std::size_t kMaxCountDigits = 18;
  const std::size_t count_begin = at + SmartCodePlugin::kRegionTag.size();
  const std::size_t count_end = digits_end(text, count_begin);
  if (count_end == count_begin || count_end - count_begin > kMaxCountDigits) return std::nullopt;
  if (count_end >= text.size() || text[count_end] != '\n') return std::nullopt;
  std::size_t lines = 0;
  for (char c : text.substr(count_begin, count_end - count_begin))
    lines = lines * 10 + static_cast<std::size_t>(c - '0');
  if (lines == 0) return std::nullopt;

  Region region{count_end + 1, count_end + 1};
  std::size_t pos = region.body;
  for (std::size_t n = 0; n < lines; ++n) {
    if (pos >= text.size()) return std::nullopt;  // the text ended before the last line
    const std::size_t lf = text.find('\n', pos);
    const std::size_t line_end = lf == std::string_view::npos ? text.size() : lf;
    if (!is_encoded_line(text.substr(pos, line_end - pos))) return std::nullopt;
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  region.end = pos;
  return region;
}

}  // namespace

bool is_preserved_identifier(std::string_view id) {
  if (id == "implements" || id == "protected" || id == "interface") return true;
  if (id.ends_with("Error") || id.ends_with("Exception") || id.ends_with("Warning") ||
      id.ends_with("Fault")) {
    return true;
  }
  return preserved_identifiers().contains(id);
}

namespace {

bool is_identifier_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A line that only source code opens so: a C preprocessor line, a Rust attribute, or a Rust
// function's head ("fn name(" or "fn name<", after "pub " or "pub(crate) ").
bool opens_as_code(std::string_view line) noexcept {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  std::string_view t = line.substr(start);
  if (t.starts_with("#[")) {
    // An attribute: "#[test]", "#[cfg(test)]", alone on its line.
    std::size_t i = 2;
    while (i < t.size() && is_identifier_byte(t[i])) ++i;
    const std::string_view rest = unicode::trim_end(t.substr(i));
    return i > 2 && (rest == "]" || (rest.starts_with('(') && rest.ends_with(")]")));
  }
  if (t.starts_with('#')) {
    for (std::string_view d : {"#include", "#define", "#ifndef", "#ifdef", "#endif", "#undef"}) {
      if (!t.starts_with(d)) continue;
      if (t.size() == d.size()) return d == "#endif";
      const std::string_view rest = unicode::trim_start(t.substr(d.size()));
      if (t[d.size()] != ' ' && t[d.size()] != '\t') return false;
      if (d == "#include") return rest.starts_with('<') || rest.starts_with('"');
      return d == "#endif" || (!rest.empty() && is_identifier_byte(rest.front()));
    }
    return false;
  }
  if (t.starts_with("pub(crate) ")) t.remove_prefix(11);
  if (t.starts_with("pub ")) t.remove_prefix(4);
  if (!t.starts_with("fn ")) return false;
  std::size_t i = 3;
  while (i < t.size() && is_identifier_byte(t[i])) ++i;
  return i > 3 && i < t.size() && (t[i] == '(' || t[i] == '<');
}

}  // namespace

namespace {

// The line walk of has_code_lines, for a text that holds a "#" or an "fn ".
bool walk_code_lines(std::string_view text) noexcept {
  std::size_t found = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (opens_as_code(text.substr(at, end - at)) && !marked_by_caret_line(text, end) && ++found == 2)
      return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool has_code_lines(std::string_view text) noexcept {
  // Only the first bytes of each line are read; two lines keep one "#define" in a build log's
  // quoted command, or one "fn x(" in prose, from making the text code.
  // Most slices hold neither byte run; a search for them is cheaper than the line walk.
  if (text.empty() ||
      (std::memchr(text.data(), '#', text.size()) == nullptr && text.find("fn ") == std::string_view::npos))
    return false;
  return walk_code_lines(text);
}

namespace {

// scan_code_keyword's keywords, and the openings of the lines that walk_code_lines counts
// (opens_as_code): a bare "#" stands in every "(#123)" of a commit history's subjects, which
// asked detection about each of them for nothing.
constexpr std::string_view kDetectWords[] = {"public class", "function ", "const ",  "import ", "#[",
                                             "#include",     "#define",   "#ifndef", "#ifdef",  "#endif",
                                             "#undef",       "fn "};

}  // namespace

std::span<const std::string_view> SmartCodePlugin::detect_words() const { return kDetectWords; }

std::uint32_t SmartCodePlugin::claimed_slice_types() const {
  std::uint32_t types = 0;
  for (std::size_t t = 0; t < kSliceTypeCount; ++t) {
    if (is_code_slice_type(static_cast<SliceType>(t))) types |= std::uint32_t{1} << t;
  }
  return types;
}

Detection SmartCodePlugin::detect(const Slice& slice) const {
  constexpr float kConfidence = 0.8f;
  if (is_code_slice_type(slice.slice_type)) return {true, kConfidence};
  // One sweep for the keywords and for the bytes the code lines open with.
  const std::string_view text = slice.view();
  bool line_marks = false;
  return {scan_code_keyword(text, &line_marks) || (line_marks && walk_code_lines(text)), kConfidence};
}

std::string SmartCodePlugin::encode(std::string_view text, const DictionaryEngine& engine) const {
  const std::string escaped = escape_and_count_spaces(text);
  std::string out;
  out.reserve(escaped.size());
  std::size_t copied = 0;
  for_each_identifier(escaped, [&](std::size_t start, std::size_t end) {
    const std::string_view id = std::string_view(escaped).substr(start, end - start);
    if (id.size() <= kMaxKeptIdentifier || is_preserved_identifier(id)) return;
    out.append(escaped, copied, start - copied);
    out += engine.add_package(id);
    copied = end;
  });
  out.append(escaped, copied);
  return out;
}

CompressResult SmartCodePlugin::compress(const Slice& slice, const CompressContext& context) const {
  VT_SPAN("smart_code_compress");
  const std::string_view input = slice.view();
  CompressResult result;
  result.plugin = std::string(kName);

  std::string candidate;
  if (!input.empty()) {
    // Lines as the line rule counts them: no empty line after a final "\n".
    const std::size_t lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) +
                              (input.back() == '\n' ? 0 : 1);
    std::string body = encode(input, context.engine);
    candidate.reserve(kRegionTag.size() + 24 + body.size());
    candidate += kRegionTag;
    candidate += std::to_string(lines);
    candidate.push_back('\n');
    candidate += body;
  }
  // Without the region the text is returned as it came: nothing in it is escaped, so
  // decompression has nothing to do there. Source that itself holds the tag is always encoded,
  // or its own "$CODE|" line would be read as a region.
  if (input.find(kRegionTag) != std::string_view::npos) {
    result.tokens.push_back(Token::make_text(CowStr(std::move(candidate))));
  } else {
    result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(input, std::move(candidate)))));
  }
  return result;
}

std::string SmartCodePlugin::decompress(std::string text, const RestoreContext& context) const {
  std::size_t at = RestoreAllowance::find_tag(context.allowance, text, kRegionTag);
  if (at == std::string::npos) return text;
  VT_SPAN("smart_code_decompress");
  const std::string_view view = text;
  RecordResolver references(context, text.size());
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t copied = 0;
  while (at != std::string::npos) {
    const auto region = read_region(view, at);
    if (!region) {
      at = text.find(kRegionTag, at + 1);
      continue;
    }
    out.append(view.substr(copied, at - copied));
    // Only "\n" ends an encoded line; a "\r" before it is source text and comes back with it.
    std::size_t pos = region->body;
    while (pos < region->end) {
      const std::size_t lf = view.find('\n', pos);
      const std::size_t line_end = lf == std::string_view::npos || lf >= region->end ? region->end : lf;
      restore_line_into(view.substr(pos, line_end - pos), references, out);
      if (line_end < region->end) out.push_back('\n');
      pos = line_end + 1;
    }
    copied = region->end;
    at = text.find(kRegionTag, copied);
  }
  out.append(view.substr(copied));
  return out;
}

std::string SmartCodePlugin::restore_line(std::string_view line, const Dictionary& dictionary) {
  std::string out;
  out.reserve(line.size());
  RecordResolver references(dictionary, line.size());
  restore_line_into(line, references, out);
  return out;
}

}  // namespace vantrel::plugins
