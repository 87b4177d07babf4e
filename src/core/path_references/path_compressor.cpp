#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/dictionary/dictionary.hpp"
#include "core/tracing/observability.hpp"
#include "core/path_references/path_compressor.hpp"
#include "core/utils/cpu_features.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/short_copy.hpp"
#include "core/utils/weak_owner.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr std::string_view kDiffHeaderPrefixes[] = {
    "--- ",     "+++ ",         "*** ",       "=== ",       "Index: ",  "diff --git ",
    "diff -r ", "rename from ", "rename to ", "copy from ", "copy to ",
};

std::size_t find_byte(std::string_view s, char c, std::size_t from) noexcept {
  if (from >= s.size()) return std::string_view::npos;
  const void* hit = std::memchr(s.data() + from, c, s.size() - from);
  return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
}

// The next "/" or "\\" at or after a position that only grows from call to call. The last hit
// of each byte is kept, so every byte of the text is searched at most once for each.
class SeparatorFinder {
 public:
  explicit SeparatorFinder(std::string_view text)
      : text_(text), slash_(find_byte(text, '/', 0)), backslash_(find_byte(text, '\\', 0)) {}

  std::size_t next(std::size_t from) noexcept {
    if (slash_ < from) slash_ = find_byte(text_, '/', from);
    if (backslash_ < from) backslash_ = find_byte(text_, '\\', from);
    return std::min(slash_, backslash_);
  }

 private:
  std::string_view text_;
  std::size_t slash_;
  std::size_t backslash_;
};

// Whether the character at `pos` would be read as part of a "$" reference that ends just
// before it. Asks the reference reader itself, with the byte before `pos` standing in for the
// "$", so both sides agree on which characters continue a reference.
bool continues_reference(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0 || pos >= text.size()) return false;
  return reference_run_end(text.substr(pos - 1), 0) > 1;
}

bool is_ascii(std::string_view s) noexcept {
  // Every byte read, without a branch per byte. Lines are short; an early stop saves less than
  // the branches cost.
#if defined(__SSE2__)
  if (s.size() >= 16) {
    const char* const p = s.data();
    __m128i any = _mm_setzero_si128();
    for (std::size_t i = 0; i + 16 <= s.size(); i += 16) {
      any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    }
    // The bytes left over, in one block that ends with the line (it may read some again).
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + s.size() - 16)));
    return _mm_movemask_epi8(any) == 0;
  }
#endif
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

#if defined(__x86_64__)
// Whether the bytes from `at` on, in blocks of sixty-four while they fit, are all ASCII; `at` is
// left at the first byte not read.
__attribute__((target("avx2"))) bool ascii_in_wide_blocks(const char* p, std::size_t n, std::size_t& at) noexcept {
  __m256i any = _mm256_setzero_si256();
  for (; at + 64 <= n; at += 64) {
    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at)),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 32))));
  }
  return _mm256_movemask_epi8(any) == 0;
}
#endif

// is_ascii for a whole text, which runs to kilobytes: sixty-four bytes a step where the processor
// has AVX2, the rest as is_ascii reads it.
bool is_ascii_text(std::string_view s) noexcept {
#if defined(__x86_64__)
  if (s.size() >= 64 && cpu_has_avx2()) {
    std::size_t at = 0;
    if (!ascii_in_wide_blocks(s.data(), s.size(), at)) return false;
    return is_ascii(s.substr(at));
  }
#endif
  return is_ascii(s);
}

// Calls `f(start, end)` for every match of the path scanner in the line, in order.
template <typename F>
void for_each_path_match(std::string_view line, F&& f) {
  if (is_ascii(line)) {
    std::size_t pos = 0;
    while (const auto m = find_ascii_path(line, pos)) {
      f(m->first, m->second);
      pos = m->second;
    }
    return;
  }
  auto matches = PATH_SCANNER_RE().find_iter(line);
  while (std::optional<Match> m = matches.next()) f(m->start, m->end);
}

// The references this thread already got from one dictionary for directory parts of paths. A
// dictionary never drops a reference, so the answer stays what it was; asking the shared tables
// again costs a hash, a bucket lock and, with several threads on the same popular directories, a
// contended cache line. Bounded: emptied when full, and when another dictionary comes along (the
// weak owner tells a new dictionary apart from an old one that happens to reuse its address).
class PathTokenMemo {
 public:
  static constexpr std::size_t kMaxEntries = 1024;
  // Longer paths are rare and looked up in the dictionary directly: the memo lives on with its
  // thread, and a path of megabytes would stay in it, copied, after the run.
  static constexpr std::size_t kMaxKeyBytes = 4096;

  void bind(const std::shared_ptr<DictionaryManager>& manager) {
    if (!same_owner(owner_, manager)) {
      refs_.clear();
      owner_ = manager;
    }
  }
  // The reference of a path's directory (referenced_directory), as to_readable_path_token
  // writes it before the rest of the path; valid until the next call.
  const std::string& reference(DictionaryManager& manager, std::string_view directory) {
    if (directory.size() > kMaxKeyBytes) return long_ref_ = manager.get_or_add_path(directory);
    const absl::string_view key(directory.data(), directory.size());
    if (auto it = refs_.find(key); it != refs_.end()) return it->second;
    if (refs_.size() >= kMaxEntries) refs_.clear();
    return refs_.try_emplace(key, manager.get_or_add_path(directory)).first->second;
  }
  // The reference the memo holds for a directory, or null where it holds none; no dictionary is
  // asked. One other than the directory itself was made by the dictionary bound, which keeps it.
  const std::string* find(std::string_view directory) const {
    const auto it = refs_.find(absl::string_view(directory.data(), directory.size()));
    return it == refs_.end() ? nullptr : &it->second;
  }

 private:
  std::weak_ptr<DictionaryManager> owner_;
  absl::flat_hash_map<std::string, std::string> refs_;
  std::string long_ref_;
};

// Written only by the path compressor on the thread that compresses, bound to the dictionary of
// the run at hand (see PathTokenMemo::bind); a later call with another dictionary empties it.
// Out of line, as rewrite_scratch below: inlined, the memo's address was taken anew, a call into
// the loader each, at every use of it in the rewrite.
[[gnu::noinline]] PathTokenMemo& path_token_memo() {
  thread_local PathTokenMemo memo;
  return memo;
}

// Where a path match may become a path token, the length of the directory its token names
// (referenced_directory). A match may not be the rest of a URL, nor a word with "@" or "=",
// nor a bare reference ("$P4": its only separator is its first byte) directly followed by a
// character the reference reader would take ('/abcdefghijk²'), which could not be resolved
// back. The last separator (its place in the line, npos where the match holds none) decides
// both the bare reference and the directory; the scanner finds it, and the "@" or "=", as it
// reads the match.
[[gnu::always_inline]] inline std::optional<std::size_t> referenced_directory_bytes(
    std::string_view line, std::size_t start, std::size_t end, std::size_t last_separator, bool at_or_equals) noexcept {
  // start <= end <= line.size(): the scanner found the match in this line.
  const std::string_view path(line.data() + start, end - start);
  const std::string_view before(line.data(), start);
  // Both URL schemes end with ":", which few paths follow.
  if (!before.empty() && before.back() == ':' && (before.ends_with("http:") || before.ends_with("https:")))
    return std::nullopt;
  if (at_or_equals) return std::nullopt;
  if (last_separator != std::string_view::npos) last_separator -= start;
  if (last_separator == 0 && continues_reference(line, end)) return std::nullopt;
  if (path.empty() || path.front() == '$' || path.size() > kMaxReferencedPathBytes) return std::nullopt;
  if (last_separator == std::string_view::npos || last_separator == 0 || last_separator == path.size() - 1) {
    return path.size();
  }
  return last_separator;
}

// The same for a match of the pattern on a line beyond ASCII: one walk over the path, sixteen
// bytes at a time, finds its last separator and any "@" or "=".
std::optional<std::size_t> referenced_directory_bytes(std::string_view line, std::size_t start,
                                                      std::size_t end) noexcept {
  const std::string_view path = line.substr(start, end - start);
  std::size_t last_separator = std::string_view::npos;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= path.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path.data() + i));
    const auto eq = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    if (_mm_movemask_epi8(_mm_or_si128(eq('@'), eq('='))) != 0) return std::nullopt;
    const unsigned separator = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(eq('/'), eq('\\'))));
    if (separator != 0) last_separator = i + 31 - static_cast<std::size_t>(__builtin_clz(separator));
  }
#endif
  for (; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/' || c == '\\') {
      last_separator = i;
    } else if (c == '@' || c == '=') {
      return std::nullopt;
    }
  }
  if (last_separator != std::string_view::npos) last_separator += start;
  return referenced_directory_bytes(line, start, end, last_separator, false);
}

// A path match as one word: its start and its length, which referenced_directory bounds.
class PathHit {
 public:
  static constexpr unsigned kLengthBits = 17;
  static_assert(kMaxReferencedPathBytes < (std::uint64_t{1} << kLengthBits));

  PathHit(std::size_t start, std::size_t length) noexcept
      : packed_((static_cast<std::uint64_t>(start) << kLengthBits) | length) {}
  std::size_t start() const noexcept { return static_cast<std::size_t>(packed_ >> kLengthBits); }
  std::string_view path(std::string_view text) const noexcept {
    // In range by construction: the hit was found in this text.
    return {text.data() + start(), static_cast<std::size_t>(packed_ & ((std::uint64_t{1} << kLengthBits) - 1))};
  }

 private:
  std::uint64_t packed_;
};

// Whether a byte may open a header line of a diff (is_vcs_diff_header_line): every head opens
// with one of these. A line that opens with any other visible ASCII byte, which the trim keeps
// as the first, is told apart here without a call.
constexpr bool may_open_diff_header(char c) noexcept {
  return c == '-' || c == '+' || c == '*' || c == '=' || c == 'I' || c == 'd' || c == 'r' || c == 'c';
}

// Calls `f(start, end)` for every line of the text, [start, end) without its line end, that
// holds a separator and is no header line of a diff. Only the lines around separators are read:
// the search jumps from one separator to the next.
template <typename F>
void for_each_path_line(std::string_view text, F&& f) {
  SeparatorFinder separators(text);
  std::size_t from = 0;  // always the start of a line
  while (from < text.size()) {
    const std::size_t sep = separators.next(from);
    if (sep == std::string_view::npos) break;
    const std::size_t start = line_start_back_to(text, from, sep);
    // The line as LineRule::CrLf cuts it. No line feed stands between its start and the
    // separator, so its end is looked for from there on, by the C library's search: a build
    // log's command lines run to hundreds of bytes.
    const void* lf = std::memchr(text.data() + sep, '\n', text.size() - sep);
    const std::size_t end =
        lf == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    const std::size_t text_end = lf != nullptr && end > start && text[end - 1] == '\r' ? end - 1 : end;
    const std::string_view line(text.data() + start, text_end - start);
    // The line holds a separator, so it is not empty.
    const char first = line.front();
    const bool header = (!unicode::is_visible_ascii(first) || may_open_diff_header(first)) &&
                        is_vcs_diff_header_line(line);
    if (!header) f(start, text_end);
    from = lf == nullptr ? text.size() : end + 1;
  }
}

// The number of a "$P{n}" token, for a stable order among tokens of equal prefixes.
std::uint64_t token_number(std::string_view token) noexcept {
  std::uint64_t n = 0;
  for (std::size_t i = 2; i < token.size(); ++i) {
    const char c = token[i];
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

bool is_path_continuation(std::string_view text, std::size_t pos) noexcept {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("#+-.=@_~").find(static_cast<char>(c)) != std::string_view::npos;
  }
  std::size_t i = pos;
  return unicode::is_alphanumeric(unicode::decode_utf8(text, i));
}

// Every occurrence of `prefix` that no path character follows, replaced by `token`.
std::string replace_prefix(const std::string& text, std::string_view prefix, std::string_view token) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(prefix, pos);
    if (hit == std::string::npos) break;
    const std::size_t after = hit + prefix.size();
    out.append(text, pos, hit - pos);
    if (after == text.size() || !is_path_continuation(text, after)) {
      out += token;
    } else {
      out += prefix;
    }
    pos = after;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

const Regex& PATH_SCANNER_RE() {
  return VT_REGEX(R"((?:[a-zA-Z]:\\|//|\./|\.\./|/|[\w\.-]+/)[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*)");
}

namespace {

// ASCII classes of the pattern: \w (here [0-9A-Za-z_]) with ".-" for a "word/" start, and
// with ".-+_~=@#" for a path character.
constexpr bool is_word(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// Both classes of every byte in one table: the scans below ask one of them of nearly every
// byte of a build log, and a load is cheaper than the chain of compares.
constexpr std::uint8_t kStartWord = 1;
constexpr std::uint8_t kPathChar = 2;
constexpr std::array<std::uint8_t, 256> path_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    const bool start = is_word(b) || b == '.' || b == '-';
    const bool path = start || b == '+' || b == '~' || b == '=' || b == '@' || b == '#';
    t[c] = static_cast<std::uint8_t>((start ? kStartWord : 0) | (path ? kPathChar : 0));
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kPathByteClasses = path_byte_classes();
constexpr bool is_start_word(unsigned char c) noexcept { return (kPathByteClasses[c] & kStartWord) != 0; }
constexpr bool is_path_char(unsigned char c) noexcept { return (kPathByteClasses[c] & kPathChar) != 0; }

#if defined(__SSE2__)
// The classes of sixteen bytes that a path's tail asks for, as bit masks.
struct TailBits {
  unsigned path;          // [\w\.\-\+_~=@#]
  unsigned separator;     // "/" or "\\"
  unsigned at_or_equals;  // "@" or "="
};
inline TailBits tail_bits(__m128i v) noexcept {
  const auto eq = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // Whether each byte lies in [low, low + count), by one signed comparison.
  const auto in_range = [](__m128i x, char low, int count) {
    return _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(128 - low))),
                          _mm_set1_epi8(static_cast<char>(count - 128)));
  };
  const __m128i slash = eq('/');
  const __m128i at_or_equals = _mm_or_si128(eq('@'), eq('='));
  const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
  // "-", "." and the digits stand together, with "/" among them.
  const __m128i dash_dot_digit = _mm_andnot_si128(slash, in_range(v, '-', '9' - '-' + 1));
  const __m128i marks = _mm_or_si128(_mm_or_si128(eq('_'), eq('+')), _mm_or_si128(eq('~'), eq('#')));
  const __m128i path = _mm_or_si128(_mm_or_si128(letter, dash_dot_digit), _mm_or_si128(marks, at_or_equals));
  return {static_cast<unsigned>(_mm_movemask_epi8(path)),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(slash, eq('\\')))),
          static_cast<unsigned>(_mm_movemask_epi8(at_or_equals))};
}
#endif

// What the scan of a match's tail finds besides its end: the last separator it takes (npos
// where it takes none), and whether it holds an "@" or "=".
struct PathTail {
  std::size_t end;
  std::size_t last_separator = std::string_view::npos;
  bool at_or_equals = false;
};

// The end of the match whose path characters begin at `i` (at least one is there): a run of
// path characters, then as many further "/" or "\" runs as follow. That is the first byte
// that is neither a path character nor a separator before one; paths of build commands run to
// forty bytes and more, and are passed over sixteen bytes at a time while seventeen are left.
PathTail path_tail(std::string_view s, std::size_t i) noexcept {
  const std::size_t n = s.size();
  PathTail tail{i};
#if defined(__SSE2__)
  // The "@" or "=" of the blocks taken whole, asked once the match ends.
  unsigned at_or_equals_whole = 0;
  for (; i + 17 <= n; i += 16) {
    const TailBits bits = tail_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
    // Whether the byte after each one is a path character: the block's own bits one place on,
    // and the seventeenth byte looked up, rather than the sixteen bytes from i + 1 classified again.
    const unsigned path_after =
        (bits.path >> 1) | (is_path_char(static_cast<unsigned char>(s[i + 16])) ? 0x8000u : 0u);
    const unsigned taken = bits.path | (bits.separator & path_after);
    if (taken != 0xFFFF) {
      // The bytes of the block that the match takes: those before the first not.
      const unsigned in_match = (1u << __builtin_ctz(~taken)) - 1;
      if (const unsigned taken_separators = bits.separator & in_match; taken_separators != 0) {
        tail.last_separator = i + 31 - static_cast<std::size_t>(__builtin_clz(taken_separators));
      }
      tail.at_or_equals = ((at_or_equals_whole | (bits.at_or_equals & in_match)) != 0);
      tail.end = i + static_cast<std::size_t>(__builtin_ctz(~taken));
      return tail;
    }
    if (bits.separator != 0) tail.last_separator = i + 31 - static_cast<std::size_t>(__builtin_clz(bits.separator));
    at_or_equals_whole |= bits.at_or_equals;
  }
  tail.at_or_equals = at_or_equals_whole != 0;
  // The sixteen or fewer bytes left, in one block that ends with the line: the bytes it holds
  // before `i` are shifted out, and the byte after the line is no path character. A path that
  // ends a line (a command's output file) would otherwise be read a byte at a time.
  if (n >= 16) {
    const std::size_t base = n - 16;
    const unsigned shift = static_cast<unsigned>(i - base);
    const TailBits bits = tail_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + base)));
    const unsigned taken = (bits.path | (bits.separator & (bits.path >> 1))) >> shift;
    // The bits of `taken` stop below 16 - shift, so the complement has a bit there at the latest.
    const unsigned stop = static_cast<unsigned>(__builtin_ctz(~taken));
    const unsigned in_match = (1u << stop) - 1;
    if (const unsigned taken_separators = (bits.separator >> shift) & in_match; taken_separators != 0) {
      tail.last_separator = i + 31 - static_cast<std::size_t>(__builtin_clz(taken_separators));
    }
    tail.at_or_equals = tail.at_or_equals || ((bits.at_or_equals >> shift) & in_match) != 0;
    tail.end = i + stop;
    return tail;
  }
#endif
  while (true) {
    for (; i < n && is_path_char(static_cast<unsigned char>(s[i])); ++i) {
      tail.at_or_equals = tail.at_or_equals || s[i] == '@' || s[i] == '=';
    }
    if (i + 1 < n && (s[i] == '/' || s[i] == '\\') && is_path_char(static_cast<unsigned char>(s[i + 1]))) {
      tail.last_separator = i;
      ++i;
      continue;
    }
    tail.end = i;
    return tail;
  }
}

// The first "/" or "\\" at or after `from`, or npos.
std::size_t next_separator(std::string_view s, std::size_t from) noexcept {
  const std::size_t n = s.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, backslash))));
    if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i) {
    if (s[i] == '/' || s[i] == '\\') return i;
  }
  return std::string_view::npos;
}

// A match of the scanner, with the last separator it holds and whether it holds an "@" or "=",
// found on the way (the rewrite asks for both of every match).
struct PathMatch {
  std::size_t start;
  std::size_t end;
  std::size_t last_separator;
  bool at_or_equals;
};

// The classes of the pattern over a line of ASCII, as the scanner below asks for them.
class AsciiPathClasses {
 public:
  explicit AsciiPathClasses(std::string_view s) noexcept : s_(s) {}

  // [\w\.\-\+_~=@#] at `i`, false past the end.
  bool path_at(std::size_t i) const noexcept {
    return i < s_.size() && is_path_char(static_cast<unsigned char>(s_[i]));
  }
  // Where the run of [\w\.-] that ends at `q` starts, read back no further than `from`.
  std::size_t run_start(std::size_t q, std::size_t from) const noexcept {
    while (q > from && is_start_word(static_cast<unsigned char>(s_[q - 1]))) --q;
    return q;
  }
  PathTail tail(std::size_t body) const noexcept { return path_tail(s_, body); }

 private:
  std::string_view s_;
};

// Whether the character (one UTF-8 sequence beyond ASCII) is a word character of the pattern.
// The regular expression layer itself answers, once per character and thread: its \w is the
// one the pattern reads, Unicode tables and all. A line beyond ASCII then needs only that one
// small expression, not the scanner's own, whose first search (it is run backwards to find where
// a match starts) costs more than all the lines it would read.
bool is_pattern_word_sequence(std::string_view sequence) {
  // The letters of Latin-1, U+00C0 to U+00FF but for the signs U+00D7 and U+00F7, are letters in
  // every version of the tables (names, mostly): they need no expression at all.
  if (sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC3 &&
      static_cast<unsigned char>(sequence[1]) != 0x97 && static_cast<unsigned char>(sequence[1]) != 0xB7) {
    return true;
  }
  thread_local absl::flat_hash_map<std::uint32_t, bool> known;
  std::uint32_t key = 0;
  for (const char c : sequence) key = (key << 8) | static_cast<unsigned char>(c);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  if (known.size() >= 4096) known.clear();
  const bool word = VT_REGEX(R"(^\w$)").is_match(sequence);
  known.emplace(key, word);
  return word;
}

// The classes of the pattern over a line of valid UTF-8: ASCII bytes as in the tables above,
// and a wider character as a word character or none.
class Utf8PathClasses {
 public:
  explicit Utf8PathClasses(std::string_view s) noexcept : s_(s) {}

  // The length of the sequence that starts at `i`.
  std::size_t length_at(std::size_t i) const noexcept {
    const auto b = static_cast<unsigned char>(s_[i]);
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  // Where the character that ends just before `i` (> 0) starts.
  std::size_t start_before(std::size_t i) const noexcept {
    --i;
    while (i > 0 && (static_cast<unsigned char>(s_[i]) & 0xC0) == 0x80) --i;
    return i;
  }
  bool word_at(std::size_t i) const { return is_pattern_word_sequence(s_.substr(i, length_at(i))); }
  // [\w\.\-\+_~=@#] at `i`, false past the end.
  bool path_at(std::size_t i) const {
    if (i >= s_.size()) return false;
    const auto b = static_cast<unsigned char>(s_[i]);
    return b < 0x80 ? is_path_char(b) : word_at(i);
  }
  // [\w\.-] at `i` (< size).
  bool start_word_at(std::size_t i) const {
    const auto b = static_cast<unsigned char>(s_[i]);
    return b < 0x80 ? is_start_word(b) : word_at(i);
  }
  // Where the run of [\w\.-] that ends at `q` starts, read back a character at a time and no
  // further than `from`.
  std::size_t run_start(std::size_t q, std::size_t from) const {
    while (q > from) {
      const std::size_t before = start_before(q);
      if (!start_word_at(before)) break;
      q = before;
    }
    return q;
  }
  PathTail tail(std::size_t body) const;

 private:
  std::string_view s_;
};

// path_tail over a line of valid UTF-8, a character at a time.
PathTail utf8_path_tail(std::string_view s, const Utf8PathClasses& classes, std::size_t i) {
  const std::size_t n = s.size();
  PathTail tail{i};
  while (true) {
    while (i < n) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        if (!is_path_char(b)) break;
        tail.at_or_equals = tail.at_or_equals || b == '@' || b == '=';
        ++i;
      } else {
        if (!classes.word_at(i)) break;
        i += classes.length_at(i);
      }
    }
    if (i + 1 < n && (s[i] == '/' || s[i] == '\\') && classes.path_at(i + 1)) {
      tail.last_separator = i;
      ++i;
      continue;
    }
    tail.end = i;
    return tail;
  }
}

PathTail Utf8PathClasses::tail(std::size_t body) const { return utf8_path_tail(s_, *this, body); }

// The pattern, (?:[a-zA-Z]:\\|//|\./|\.\./|/|[\w\.-]+/)[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*,
// leftmost first. At most one start alternative can lead to a match at a given place, so their
// order never decides between two matches:
// - "X:\\" needs a letter then ":", where no other alternative can start;
// - "//" then a path character: "/" alone would need a path character where the second "/" is;
// - "./" and "../" read the same as a "word/" start over "." or "..";
// - "word/": the run of [\w.-] is followed by "/" only at its very end, so the run is taken
//   whole, from where it starts (or from `from`); no start inside it can do better.
// Every match holds a separator where its start ends: its own first byte ("/"), two bytes on
// ("X:\\") or at the end of its run ("word/"). So the matches whose first separator at or after
// `from` is the one at `p` start at the run that ends just before `p` (a run holds no separator
// and no ":"), at the drive letter two bytes before it, or at `p` itself, in that order; a
// later start has a later separator. The classes (those of ASCII, whose path runs are passed over
// sixteen bytes at a time, or those of UTF-8) read the bytes between separators.
// Inlined into each of the two readings below, so that each is one function with its classes
// folded in, as the two walks were when written out apart.
template <typename Classes>
[[gnu::always_inline]] inline std::optional<PathMatch> scan_path(std::string_view s, std::size_t from, const Classes& classes) {
  const std::size_t n = s.size();
  auto is_letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The start up to `body` holds no "@" or "=", and its last separator is the byte before `body`.
  auto match = [&](std::size_t start, std::size_t body) {
    const PathTail tail = classes.tail(body);
    const std::size_t last = tail.last_separator != std::string_view::npos ? tail.last_separator : body - 1;
    return PathMatch{start, tail.end, last, tail.at_or_equals};
  };
  for (std::size_t i = from; i < n;) {
    const std::size_t p = next_separator(s, i);
    if (p == std::string_view::npos) return std::nullopt;
    if (s[p] == '\\') {
      if (p >= i + 2 && is_letter(static_cast<unsigned char>(s[p - 2])) && s[p - 1] == ':' && classes.path_at(p + 1))
        return match(p - 2, p + 1);
    } else {
      const std::size_t q = classes.run_start(p, i);
      if (q < p && classes.path_at(p + 1)) return match(q, p + 1);
      const std::size_t body = p + 1 < n && s[p + 1] == '/' ? p + 2 : p + 1;
      if (classes.path_at(body)) return match(p, body);
    }
    i = p + 1;
  }
  return std::nullopt;
}

std::optional<PathMatch> scan_ascii_path(std::string_view s, std::size_t from) noexcept {
  return scan_path(s, from, AsciiPathClasses(s));
}

// The same reading of the pattern over a line of valid UTF-8, with a wider character taken as a
// word character where the pattern's \w takes it. Every separator and every byte of "X:\\" is
// ASCII, which no byte of a wider character can be; a start run is read back a character at a
// time, and `from`, a match's end or the start, is a character boundary.
std::optional<PathMatch> scan_utf8_path(std::string_view s, std::size_t from) {
  return scan_path(s, from, Utf8PathClasses(s));
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_ascii_path(std::string_view s, std::size_t from) noexcept {
  const auto m = scan_ascii_path(s, from);
  if (!m) return std::nullopt;
  return std::make_pair(m->start, m->end);
}

std::optional<std::pair<std::size_t, std::size_t>> find_utf8_path(std::string_view s, std::size_t from) {
  const auto m = scan_utf8_path(s, from);
  if (!m) return std::nullopt;
  return std::make_pair(m->start, m->end);
}

bool is_vcs_diff_header_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  // Every head opens with one of these bytes; most lines are turned away by their first.
  if (t.empty() || std::string_view("-+*=Idrc").find(t[0]) == std::string_view::npos) return false;
  for (std::string_view prefix : kDiffHeaderPrefixes) {
    if (t.starts_with(prefix)) return true;
  }
  return false;
}

namespace {

// The lists of one rewrite, kept by each thread from call to call: a build log hands the
// rewriter a thousand small texts, and each would otherwise allocate them all anew. They hold
// views of the text at hand only while a call runs; each call starts by emptying them.
struct RewriteScratch {
  // Longer lists are given back when a call is done with them, so that one large text does not
  // leave its thread holding their room.
  static constexpr std::size_t kKeptEntries = 4096;

  std::vector<PathHit> hits;
  // By hit: the length of its directory (referenced_directory), which opens the path.
  std::vector<std::uint32_t> directory_bytes;
  // By hit: the number of its directory, where the directories are numbered.
  std::vector<std::uint32_t> directory_number;
  absl::flat_hash_map<absl::string_view, std::uint32_t> number_of;
  // By directory number.
  std::vector<std::size_t> uses;
  std::vector<std::string_view> directories;
  std::vector<char> repays;
  // By directory number: its reference, once asked for (`asked`).
  std::vector<std::string> references;
  std::vector<char> asked;
  // By directory number: where its reference stands once asked for, in `references` or, for one
  // the memo held, in the memo itself.
  std::vector<const std::string*> reference_at;
  // By hit, where the new text is written straight into an arena: the reference that takes
  // the place of its directory, or null where the path stays as written.
  std::vector<const std::string*> chosen;
  // The new text, where it goes to an arena: only its copy there is kept.
  std::string text;

  void clear() noexcept {
    hits.clear();
    directory_bytes.clear();
    directory_number.clear();
    number_of.clear();
    uses.clear();
    directories.clear();
    repays.clear();
    asked.clear();
    chosen.clear();
    text.clear();
  }
  void trim() {
    if (text.capacity() > kKeptEntries * 64) text = {};
    if (hits.capacity() > kKeptEntries) {
      hits = {};
      directory_bytes = {};
      directory_number = {};
    }
    if (chosen.capacity() > kKeptEntries) chosen = {};
    if (uses.capacity() > kKeptEntries) {
      number_of = {};
      uses = {};
      directories = {};
      repays = {};
      references = {};
      asked = {};
      reference_at = {};
    }
  }
};

// The first this many directories of a text are numbered by a look through them, not by a table.
constexpr std::size_t kDirectoriesWithoutTable = 8;

// Whether `n` bytes at `a` and at `b` are the same: eight at a time, the last eight laid over the
// end, or, under eight, in two loads of four that may overlap. A directory runs to a few dozen
// bytes and is compared at nearly every path: the library call cost more than the comparison.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  const auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const auto load4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(a + i) != load8(b + i)) return false;
    }
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Above this size a text's lists are the call's own: the scratch serves the many small texts of
// a build log, where allocating them anew costs; for one large text it saves nothing.
constexpr std::size_t kLargeRewriteText = std::size_t{1} << 20;

// Out of line: the address of a thread's variable, where the compiler may take it again at
// every use, costs a call into the loader in a shared module; the reference it returns does not.
[[gnu::noinline]] RewriteScratch& rewrite_scratch() {
  thread_local RewriteScratch scratch;
  return scratch;
}

// Empties the scratch and trims it when the call ends, so that the next call finds it empty.
class ScratchLease {
 public:
  explicit ScratchLease(RewriteScratch& scratch) noexcept : scratch_(scratch) {}
  ~ScratchLease() {
    scratch_.clear();
    scratch_.trim();
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

 private:
  RewriteScratch& scratch_;
};

}  // namespace

CowStr replace_paths_in_text_scoped(std::string_view text, const DictionaryEngine& engine, Arena* arena,
                                    PathReferences which) {
  if (find_byte(text, '/', 0) == std::string_view::npos && find_byte(text, '\\', 0) == std::string_view::npos) {
    return CowStr::borrowed(text);
  }
  // Without a dictionary every match is kept, so the text cannot change.
  if (!engine.is_bound()) return CowStr::borrowed(text);
  VT_SPAN("replace_paths_in_text_scoped");
  DictionaryManager& manager = *engine.manager();
  PathTokenMemo& memo = path_token_memo();
  memo.bind(engine.manager());
  // A large text's lists are the call's own, as they were before the scratch: held in the
  // thread's, a deep XML document (a path at every closing tag) peaked at twice its memory.
  RewriteScratch own_scratch;
  RewriteScratch& scratch = text.size() > kLargeRewriteText ? own_scratch : rewrite_scratch();
  const ScratchLease lease(scratch);

  // One scan finds every path that may become a token. Text made of little else (markup whose
  // every closing tag reads as a path) holds a hit every few bytes: a hit is one word, and the
  // directory its token names is read again from the path when it is needed.
  std::vector<PathHit>& hits = scratch.hits;
  std::vector<std::uint32_t>& directory_bytes = scratch.directory_bytes;
  // A text of ASCII bytes (a build log's, nearly always) is read for them once, not line by line.
  const bool ascii_text = is_ascii_text(text);
  for_each_path_line(text, [&](std::size_t line_start, std::size_t line_end) {
    const std::string_view line(text.data() + line_start, line_end - line_start);
    auto add = [&](std::size_t s, std::size_t e, std::optional<std::size_t> directory) {
      if (directory) {
        hits.push_back(PathHit(line_start + s, e - s));
        directory_bytes.push_back(static_cast<std::uint32_t>(*directory));
      }
    };
    if (ascii_text || is_ascii(line)) {
      // The scanner finds the separator and the "@" or "=" the rewrite asks for on its way. Its
      // walk is laid into this loop rather than called for each match: a build log's command
      // lines hold a path every forty bytes or so.
      const AsciiPathClasses classes(line);
      std::size_t pos = 0;
      while (const auto m = scan_path(line, pos, classes)) {
        add(m->start, m->end,
            referenced_directory_bytes(line, m->start, m->end, m->last_separator, m->at_or_equals));
        pos = m->end;
      }
      return;
    }
    if (unicode::is_valid_utf8(line)) {
      std::size_t pos = 0;
      while (const auto m = scan_utf8_path(line, pos)) {
        add(m->start, m->end,
            referenced_directory_bytes(line, m->start, m->end, m->last_separator, m->at_or_equals));
        pos = m->end;
      }
      return;
    }
    for_each_path_match(line, [&](std::size_t s, std::size_t e) {
      add(s, e, referenced_directory_bytes(line, s, e));
    });
  });
  if (hits.empty()) return CowStr::borrowed(text);
  // A directory opens its path, so it is no longer than it.
  auto directory_of = [&](std::size_t k) { return std::string_view(hits[k].path(text).data(), directory_bytes[k]); };

  // Where only repaid references are wanted, the uses of each directory are counted first.
  // A lone path is used once, which never repays a reference: it is written as one only where
  // another slice has given its directory a reference already, and needs no table of uses.
  // Each distinct directory gets a number, by which each hit knows whether its directory repays.
  const bool lone = hits.size() == 1;
  std::vector<std::uint32_t>& directory_number = scratch.directory_number;  // by hit
  std::vector<char>& repays = scratch.repays;                               // by directory number
  // By directory number: its reference, once asked for (`asked`).
  std::vector<std::string>& references = scratch.references;
  std::vector<char>& asked = scratch.asked;
  std::vector<const std::string*>& reference_at = scratch.reference_at;
  if (which == PathReferences::Repaid && lone) {
    if (!manager.has_path(directory_of(0))) return CowStr::borrowed(text);
  } else if (which == PathReferences::Repaid) {
    auto& number_of = scratch.number_of;
    std::vector<std::size_t>& uses = scratch.uses;
    std::vector<std::string_view>& directories = scratch.directories;
    directory_number.reserve(hits.size());
    // The paths of a command line stand in few directories, often one after another ("-I" and
    // the sources of one folder): a hit in the directory of the hit before it takes its number
    // without a look in the table.
    std::string_view previous;
    std::uint32_t previous_number = 0;
    for (std::size_t k = 0; k < hits.size(); ++k) {
      const std::string_view directory = directory_of(k);
      std::uint32_t number = previous_number;
      if (k == 0 || directory.size() != previous.size() ||
          !same_bytes(directory.data(), previous.data(), directory.size())) {
        // The first few directories of a text (a slice of a build log has two or three) are
        // found by a look through them, faster than a hash; the table holds only those after.
        const std::size_t known = directories.size();
        const std::size_t listed = std::min(known, kDirectoriesWithoutTable);
        number = static_cast<std::uint32_t>(known);
        for (std::size_t d = 0; d < listed; ++d) {
          // Directories of one length (the parts of one tree) mostly differ in their last bytes.
          if (directories[d].size() == directory.size() && directories[d].back() == directory.back() &&
              same_bytes(directories[d].data(), directory.data(), directory.size())) {
            number = static_cast<std::uint32_t>(d);
            break;
          }
        }
        if (number == known && known >= kDirectoriesWithoutTable) {
          number = number_of.try_emplace(absl::string_view(directory.data(), directory.size()),
                                         static_cast<std::uint32_t>(known))
                       .first->second;
        }
        if (number == known) {
          uses.push_back(0);
          directories.push_back(directory);
        }
        previous = directory;
        previous_number = number;
      }
      ++uses[number];
      directory_number.push_back(number);
    }
    // A directory another slice has given a reference already costs only its uses. Most of a
    // build log's directories got theirs from an earlier slice on this thread, and the memo holds
    // it: such a directory repays without its tokens counted or the shared tables asked, and its
    // reference is taken at once.
    repays.resize(uses.size());
    if (references.size() < uses.size()) references.resize(uses.size());
    reference_at.resize(uses.size());
    asked.assign(uses.size(), 0);
    bool any = false;
    // Whether the rewrite will ask the memo for a directory it does not hold, and so add to it:
    // that may move the references it holds, which are then copied out first.
    bool memo_grows = false;
    for (std::size_t d = 0; d < uses.size(); ++d) {
      const std::string* known = memo.find(directories[d]);
      if (known != nullptr && *known != directories[d]) {
        reference_at[d] = known;
        asked[d] = 1;
        repays[d] = 1;
      } else {
        repays[d] = reference_pays(directories[d], uses[d]) || manager.has_path(directories[d]);
        memo_grows = memo_grows || (known == nullptr && repays[d]);
      }
      any = any || repays[d];
    }
    if (!any) return CowStr::borrowed(text);
    if (memo_grows) {
      for (std::size_t d = 0; d < uses.size(); ++d) {
        if (asked[d]) {
          references[d] = *reference_at[d];
          reference_at[d] = &references[d];
        }
      }
    }
  }

  // Where the directories are numbered, each one's reference is asked for once, at its first
  // use: the memo would hash the directory again for every path in it.
  auto reference_of = [&](std::uint32_t d, std::string_view directory) -> const std::string& {
    if (!asked[d]) {
      references[d] = memo.reference(manager, directory);
      reference_at[d] = &references[d];
      asked[d] = 1;
    }
    return *reference_at[d];
  };
  if (arena != nullptr && !directory_number.empty()) {
    // Each directory's reference stays where it is for the rest of the call, so the references
    // are chosen first and the new text, whose size is then known, is written once, into the
    // arena, rather than built elsewhere and copied there.
    std::vector<const std::string*>& chosen = scratch.chosen;  // by hit: its reference, or null
    chosen.resize(hits.size());
    std::size_t size = text.size();
    bool any_chosen = false;
    for (std::size_t k = 0; k < hits.size(); ++k) {
      chosen[k] = nullptr;
      const std::uint32_t d = directory_number[k];
      if (!repays[d]) continue;
      const std::string_view directory = directory_of(k);
      const std::string& reference = reference_of(d, directory);
      if (reference == directory) continue;
      chosen[k] = &reference;
      size = size - directory.size() + reference.size();
      any_chosen = true;
    }
    if (!any_chosen) return CowStr::borrowed(text);
    // As arena_copy gives it: never a null pointer, even for no bytes.
    if (size == 0) return CowStr::borrowed(std::string_view("", 0));
    char* const begin = static_cast<char*>(arena->allocate(size, 1));
    char* at = begin;
    // The text is copied as it stands up to each directory replaced, then its reference: the
    // rest of the path stays as written, so it goes out with the text after it, in one copy.
    // Both are mostly a few bytes (" -I", "$P12"), copied without a call.
    std::size_t copied = 0;
    for (std::size_t k = 0; k < hits.size(); ++k) {
      const std::string* reference = chosen[k];
      if (reference == nullptr) continue;
      const std::size_t start = hits[k].start();
      copy_run(at, text.data() + copied, start - copied);
      at += start - copied;
      copy_run(at, reference->data(), reference->size());
      at += reference->size();
      copied = start + directory_bytes[k];
    }
    std::memcpy(at, text.data() + copied, text.size() - copied);
    return CowStr::borrowed(std::string_view(begin, size));
  }
  std::string owned;
  std::string& out = arena != nullptr ? scratch.text : owned;
  std::size_t copied = 0;
  bool changed = false;
  for (std::size_t k = 0; k < hits.size(); ++k) {
    const PathHit& hit = hits[k];
    const std::string_view directory = directory_of(k);
    if (which == PathReferences::Repaid && !lone && !repays[directory_number[k]]) continue;
    // The path's token is its directory's reference and the rest of the path as written: the
    // same text where the reference is the directory itself.
    const std::string& reference = directory_number.empty() ? memo.reference(manager, directory)
                                                            : reference_of(directory_number[k], directory);
    if (reference == directory) continue;
    if (out.empty()) out.reserve(text.size());
    out.append(text, copied, hit.start() - copied);
    out += reference;
    // The rest of the path goes out with the text after it.
    copied = hit.start() + directory.size();
    changed = true;
  }
  if (!changed) return CowStr::borrowed(text);
  out.append(text, copied, std::string_view::npos);
  if (arena != nullptr) return CowStr::borrowed(arena_copy(*arena, out));
  return CowStr(std::move(owned));
}

std::string PathCompressor::extract_and_compress_from_text(std::string_view text) {
  const Regex& re = VT_REGEX(R"((/[a-zA-Z0-9_./-]+))");
  std::vector<std::string> paths;
  for (const Match& m : re.find_iter(text)) paths.emplace_back(m.text);
  if (paths.empty()) return std::string(text);
  extract_common_prefixes(paths);

  std::vector<std::pair<std::string_view, std::string_view>> pairs;  // (token, prefix)
  pairs.reserve(prefix_tokens.size());
  for (const auto& [token, prefix] : prefix_tokens) {
    // An empty prefix would match everywhere and replace nothing meaningful.
    if (!prefix.empty()) pairs.emplace_back(token, prefix);
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.second.size() != b.second.size()) return a.second.size() > b.second.size();
    if (a.second != b.second) return a.second < b.second;
    return token_number(a.first) < token_number(b.first);
  });

  std::string current(text);
  for (const auto& [token, prefix] : pairs) current = replace_prefix(current, prefix, token);
  return current;
}

void PathCompressor::extract_common_prefixes(const std::vector<std::string>& paths) {
  absl::flat_hash_map<std::string_view, std::uint64_t> counts;
  for (const std::string& path : paths) {
    const std::string_view p(path);
    std::size_t slash = 0;
    while (true) {
      const std::size_t next = p.find('/', slash);
      const std::size_t len = next == std::string_view::npos ? p.size() : next;
      // The empty prefix before a leading "/" is never a candidate, whatever the minimum.
      if (len > 0 && len >= min_prefix_len) ++counts[p.substr(0, len)];
      if (next == std::string_view::npos) break;
      slash = next + 1;
    }
  }

  std::vector<std::string_view> shared;
  for (const auto& [prefix, count] : counts) {
    if (count >= min_count) shared.push_back(prefix);
  }
  std::sort(shared.begin(), shared.end(), [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });

  // In byte order the paths that start with a prefix stand together, from its lower bound on.
  std::vector<std::string_view> sorted(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<char> covered(sorted.size(), 0);
  for (std::string_view prefix : shared) {
    const std::size_t lo =
        static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), prefix) - sorted.begin());
    std::size_t hi = lo;
    bool taken = false;
    while (hi < sorted.size() && sorted[hi].starts_with(prefix)) {
      taken = taken || covered[hi] != 0;
      ++hi;
    }
    if (taken) continue;
    std::string token = fmt::format("$P{}", next_id);
    ++next_id;
    prefix_tokens.insert_or_assign(std::move(token), std::string(prefix));
    std::fill(covered.begin() + static_cast<std::ptrdiff_t>(lo),
              covered.begin() + static_cast<std::ptrdiff_t>(hi), 1);
  }
}

std::vector<Token> reference_repeated_lines(std::string_view text, const DictionaryEngine& engine) {
  constexpr std::size_t kMinLineBytes = 24;
  std::vector<Token> tokens;
  absl::flat_hash_map<std::string_view, std::size_t> seen;
  if (engine.is_bound()) {
    for (const Line& line : Lines(text)) {
      if (line.text.size() >= kMinLineBytes) ++seen[line.text];
    }
  }
  absl::flat_hash_map<std::string_view, std::string> references;
  std::string run;
  for (const Line& line : Lines(text)) {
    const auto it = seen.find(line.text);
    if (it == seen.end() || it->second < 2) {
      run.append(line.full());
      continue;
    }
    auto [ref, fresh] = references.try_emplace(line.text);
    if (fresh) ref->second = engine.add_macro(replace_paths_in_text_scoped(line.text, engine).view());
    if (!run.empty()) tokens.push_back(Token::make_text(CowStr(std::exchange(run, std::string()))));
    tokens.push_back(Token::make_dict_ref(ref->second));
    run.append(line.end);
  }
  if (!run.empty() || tokens.empty()) tokens.push_back(Token::make_text(CowStr(std::move(run))));
  return tokens;
}

}  // namespace vantrel
