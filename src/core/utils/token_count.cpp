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

// The class of every byte as the first byte of a character. Characters outside ASCII count as
// letters (their scripts' words), except the block of general punctuation, arrows and box
// drawing (UTF-8 lead 0xE2); a stray continuation byte reads as a letter of its own.
constexpr std::array<Kind, 256> byte_kinds() {
  std::array<Kind, 256> k{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      k[c] = Kind::Letter;
    } else if (c >= '0' && c <= '9') {
      k[c] = Kind::Digit;
    } else if (c == '\n' || c == '\r') {
      k[c] = Kind::LineEnd;
    } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      k[c] = Kind::Space;
    } else if (c < 0x80 || c == 0xE2) {
      k[c] = Kind::Mark;
    } else {
      k[c] = Kind::Letter;
    }
  }
  return k;
}
constexpr std::array<Kind, 256> kByteKinds = byte_kinds();

inline Kind kind_at(std::string_view text, std::size_t i) noexcept {
  return kByteKinds[static_cast<unsigned char>(text[i])];
}

// Bytes of the character at `i`: a lead byte and the continuation bytes after it, four at most.
inline std::size_t char_len(std::string_view text, std::size_t i) noexcept {
  if (static_cast<unsigned char>(text[i]) < 0x80) return 1;
  std::size_t len = 1;
  while (i + len < text.size() && len < 4 && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
  return len;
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
    const Kind here = kind_at(text, i);
    if (here == Kind::Digit) {
      std::size_t j = i + 1;
      while (j < n && kind_at(text, j) == Kind::Digit) ++j;
      tokens += (j - i + 2) / 3;
      i = j;
      continue;
    }
    // Only a space or a mark needs its length and the class of the character after it: one
    // before a letter leads a word.
    const std::size_t here_len = here == Kind::Letter ? 0 : char_len(text, i);
    const bool leads_word = (here == Kind::Mark || here == Kind::Space) && i + here_len < n &&
                            kind_at(text, i + here_len) == Kind::Letter;
    if (here == Kind::Letter || leads_word) {
      // A word: one leading space or mark, then letters up to a lower-to-upper case change.
      std::size_t j = i + here_len;
      const std::size_t start = j;
      std::size_t letters = 0;
      while (j < n) {
        // Most letters are lower-case ASCII, which never ends a word: no class look-up for them.
        if (is_lower(text[j])) {
          ++letters;
          ++j;
          continue;
        }
        if (kind_at(text, j) != Kind::Letter) break;
        if (j > start && is_upper(text[j]) && is_lower(text[j - 1])) break;
        ++letters;
        j += char_len(text, j);
      }
      if (here == Kind::Mark && text[i] != '_' && is_rare_capitals(text.substr(start, j - start))) {
        // Tags in capitals after a mark ("$NINJA", "|JEX") are pieces of two letters, unless
        // they are common words.
        tokens += (letters + 1) / 2;
      } else {
        tokens += 1 + (letters > kOneTokenWord ? (letters - kOneTokenWord + kWordGroup - 1) / kWordGroup : 0);
      }
      // Few marks join the word after them in the vocabulary; the others stand alone ("|", "$").
      if (here == Kind::Mark && !joins_word(text[i])) ++tokens;
      i = j;
    } else if (here == Kind::Mark || (text[i] == ' ' && i + 1 < n && kind_at(text, i + 1) == Kind::Mark)) {
      // A punctuation run with an optional leading space, then any line ends and "/" after it.
      std::size_t j = here == Kind::Mark ? i : i + 1;
      const std::size_t start = j;
      std::size_t marks = 0;
      bool same = true;
      std::uint64_t controls = 0;
      while (j < n && kind_at(text, j) == Kind::Mark) {
        const std::size_t len = char_len(text, j);
        if (marks > 0 && (len != 1 || text[j] != text[start])) same = false;
        if (static_cast<unsigned char>(text[j]) < 0x20) ++controls;  // escapes stand alone
        ++marks;
        j += len;
      }
      while (j < n && (text[j] == '\n' || text[j] == '\r' || text[j] == '/')) ++j;
      tokens += (same ? 1 : 1 + (marks - 1) / kMarkGroup) + controls;
      i = j;
    } else {
      // White space and line ends; a last space before a word or a mark goes with it.
      std::size_t j = i + 1;
      while (j < n) {
        const Kind k = kind_at(text, j);
        if (k != Kind::Space && k != Kind::LineEnd) break;
        ++j;
      }
      if (j < n && j - i > 1 && text[j - 1] == ' ') {
        const Kind k = kind_at(text, j);
        if (k == Kind::Letter || k == Kind::Mark) --j;
      }
      tokens += 1;
      i = j;
    }
  }
  return tokens;
}

}  // namespace vantrel
