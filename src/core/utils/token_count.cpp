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
  // A word from `j`: letters up to a lower-to-upper case change; `lead` is the index of its
  // leading space or mark, or `j` itself when it has none.
  auto word = [&](std::size_t lead, std::size_t j) {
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
    const bool mark = lead != start && kind_at(text, lead) == Kind::Mark;
    if (mark && text[lead] != '_' && is_rare_capitals(text.substr(start, j - start))) {
      // Tags in capitals after a mark ("$NINJA", "|JEX") are pieces of two letters, unless
      // they are common words.
      tokens += (letters + 1) / 2;
    } else {
      tokens += 1 + (letters > kOneTokenWord ? (letters - kOneTokenWord + kWordGroup - 1) / kWordGroup : 0);
    }
    // Few marks join the word after them in the vocabulary; the others stand alone ("|", "$").
    if (mark && !joins_word(text[lead])) ++tokens;
    return j;
  };
  // A punctuation run from `j`, then any line ends and "/" after it.
  auto marks_run = [&](std::size_t j) {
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
    return j;
  };
  // White space and line ends from `i`; a last space before a word or a mark goes with it.
  auto blanks = [&](std::size_t i) {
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
    return j;
  };
  std::size_t i = 0;
  while (i < n) {
    switch (kind_at(text, i)) {
      case Kind::Letter:
        i = word(i, i);
        break;
      case Kind::Digit: {
        std::size_t j = i + 1;
        while (j < n && kind_at(text, j) == Kind::Digit) ++j;
        tokens += (j - i + 2) / 3;
        i = j;
        break;
      }
      case Kind::Space:
        // One space or tab leads the word after it; a space alone leads a punctuation run.
        if (i + 1 < n && kind_at(text, i + 1) == Kind::Letter) {
          i = word(i, i + 1);
        } else if (text[i] == ' ' && i + 1 < n && kind_at(text, i + 1) == Kind::Mark) {
          i = marks_run(i + 1);
        } else {
          i = blanks(i);
        }
        break;
      case Kind::Mark: {
        const std::size_t len = char_len(text, i);
        i = i + len < n && kind_at(text, i + len) == Kind::Letter ? word(i, i + len) : marks_run(i);
        break;
      }
      case Kind::LineEnd:
        i = blanks(i);
        break;
    }
  }
  return tokens;
}

}  // namespace vantrel
