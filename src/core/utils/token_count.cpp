#include "core/utils/token_count.hpp"

#include <array>
#include <cstddef>

namespace vantrel {

namespace {

enum class Kind : std::uint8_t { Letter, Digit, LineEnd, Space, Mark };

// A word of this many letters is still one token; each further group of this many is one more.
constexpr std::size_t kOneTokenWord = 7;
constexpr std::size_t kWordGroup = 8;
// A punctuation run of mixed marks: one token per this many marks.
constexpr std::size_t kMarkGroup = 5;

struct Char {
  Kind kind;
  std::size_t len;  // bytes of the character
};

constexpr std::array<Kind, 128> ascii_kinds() {
  std::array<Kind, 128> k{};
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      k[c] = Kind::Letter;
    } else if (c >= '0' && c <= '9') {
      k[c] = Kind::Digit;
    } else if (c == '\n' || c == '\r') {
      k[c] = Kind::LineEnd;
    } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      k[c] = Kind::Space;
    } else {
      k[c] = Kind::Mark;
    }
  }
  return k;
}
constexpr std::array<Kind, 128> kAsciiKinds = ascii_kinds();

// The class of the character at `i`. Characters outside ASCII count as letters (their scripts'
// words), except the block of general punctuation, arrows and box drawing (UTF-8 lead 0xE2).
inline Char char_at(std::string_view text, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {kAsciiKinds[c], 1};
  std::size_t len = 1;
  while (i + len < text.size() && len < 4 && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
  return {c == 0xE2 ? Kind::Mark : Kind::Letter, len};
}

bool joins_word(char c) noexcept { return c == '.' || c == '_' || c == '/' || c == '(' || c == '-'; }

bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }

// Words in capitals that the vocabulary holds whole: log levels, results, HTTP and SQL words.
constexpr std::string_view kCommonCapitals[] = {
    "ERROR", "ERRORS", "WARN", "WARNING", "INFO", "DEBUG", "TRACE", "FATAL", "FAIL", "FAILED", "FAILURE",
    "PASS", "PASSED", "SUCCESS", "SKIPPED", "SUMMARY", "BUILD", "TEST", "TESTS", "NOTE", "TODO", "GET",
    "POST", "PUT", "HEAD", "HTTP", "HTTPS", "JSON", "XML", "HTML", "CODE", "SELECT", "FROM", "WHERE",
    "INSERT", "INTO", "VALUES", "UPDATE", "DELETE", "CREATE", "TABLE", "NULL", "NOT", "AND", "TRUE",
    "FALSE", "ID", "URL", "API", "LOG", "USER", "TIME", "DATE", "NAME", "TYPE", "STATUS", "READY",
    "RUNNING", "DONE", "ALL", "THE", "FOR", "SET", "KEY", "END", "NEW", "OLD", "ADD"};

// A word of three or more capitals (and no lower-case letter) that is not a common one.
bool is_rare_capitals(std::string_view word) noexcept {
  if (word.size() < 3) return false;
  for (char c : word) {
    if (!is_upper(c)) return false;
  }
  for (std::string_view common : kCommonCapitals) {
    if (word == common) return false;
  }
  return true;
}
bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }

}  // namespace

std::uint64_t model_token_count(std::string_view text) noexcept {
  std::uint64_t tokens = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const Char here = char_at(text, i);
    const bool next_is_letter = i + here.len < n && char_at(text, i + here.len).kind == Kind::Letter;
    if (here.kind == Kind::Letter || ((here.kind == Kind::Mark || here.kind == Kind::Space) && next_is_letter)) {
      // A word: one leading space or mark, then letters up to a lower-to-upper case change.
      std::size_t j = here.kind == Kind::Letter ? i : i + here.len;
      const std::size_t start = j;
      std::size_t letters = 0;
      while (j < n) {
        // Most letters are lower-case ASCII, which never ends a word: no class look-up for them.
        if (is_lower(text[j])) {
          ++letters;
          ++j;
          continue;
        }
        const Char c = char_at(text, j);
        if (c.kind != Kind::Letter) break;
        if (j > start && is_upper(text[j]) && is_lower(text[j - 1])) break;
        ++letters;
        j += c.len;
      }
      if (here.kind == Kind::Mark && text[i] != '_' && is_rare_capitals(text.substr(start, j - start))) {
        // Tags in capitals after a mark ("$NINJA", "|JEX") are pieces of two letters, unless
        // they are common words.
        tokens += (letters + 1) / 2;
      } else {
        tokens += 1 + (letters > kOneTokenWord ? (letters - kOneTokenWord + kWordGroup - 1) / kWordGroup : 0);
      }
      // Few marks join the word after them in the vocabulary; the others stand alone ("|", "$").
      if (here.kind == Kind::Mark && !joins_word(text[i])) ++tokens;
      i = j;
    } else if (here.kind == Kind::Digit) {
      std::size_t j = i;
      while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
      tokens += (j - i + 2) / 3;
      i = j;
    } else if (here.kind == Kind::Mark ||
               (text[i] == ' ' && i + 1 < n && char_at(text, i + 1).kind == Kind::Mark)) {
      // A punctuation run with an optional leading space, then any line ends and "/" after it.
      std::size_t j = here.kind == Kind::Mark ? i : i + 1;
      const std::size_t start = j;
      std::size_t marks = 0;
      bool same = true;
      std::uint64_t controls = 0;
      while (j < n) {
        const Char c = char_at(text, j);
        if (c.kind != Kind::Mark) break;
        if (marks > 0 && (c.len != 1 || text[j] != text[start])) same = false;
        if (static_cast<unsigned char>(text[j]) < 0x20) ++controls;  // escapes stand alone
        ++marks;
        j += c.len;
      }
      while (j < n && (text[j] == '\n' || text[j] == '\r' || text[j] == '/')) ++j;
      tokens += (same ? 1 : 1 + (marks - 1) / kMarkGroup) + controls;
      i = j;
    } else {
      // White space and line ends; a last space before a word or a mark goes with it.
      std::size_t j = i;
      while (j < n) {
        const Kind k = char_at(text, j).kind;
        if (k != Kind::Space && k != Kind::LineEnd) break;
        ++j;
      }
      if (j < n && j - i > 1 && text[j - 1] == ' ') {
        const Kind k = char_at(text, j).kind;
        if (k == Kind::Letter || k == Kind::Mark) --j;
      }
      tokens += 1;
      i = j;
    }
  }
  return tokens;
}

}  // namespace vantrel
