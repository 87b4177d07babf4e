/*
 * Turns text into the word tokens used by the content classifier. Pieces are cut at every
 * non-alphanumeric code point, then lowercased in ASCII. Pieces shorter than two bytes, made only
 * of digits, or found among the stop words are dropped. tokenize then appends each fixed phrase
 * found anywhere in the lowercased text.
 */
#include "core/content_classifier/corpus_tokens.hpp"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>

#include "core/utils/unicode.hpp"

namespace vantrel::corpus_tokens {
namespace {

// Words too common in machine output to say anything about its kind. Some entries are odd
// ("samplee", "testfoo"); they are part of the trained vocabulary and stay as written.
const absl::flat_hash_set<std::string_view>& stop_words() {
  // clang-format off
  static const absl::flat_hash_set<std::string_view> WORDS = {
      // 2 letters
      "an", "at", "as", "by", "in", "is", "it", "on", "or", "be", "we", "do", "so", "up",
      // 3 letters
      "the", "and", "for", "has", "was", "are", "not", "but", "you", "our", "its", "did", "can",
      "may", "all", "any", "who", "why", "few", "how", "now", "own", "too", "yes", "yet", "off",
      "out", "via", "usr", "var", "etc", "opt", "tmp", "bin", "lib", "dev", "sys", "log", "dir",
      "src", "cmd", "run", "sec", "min", "foo", "bar", "baz", "qux",
      // 4 letters
      "with", "this", "that", "from", "have", "were", "your", "they", "them", "will", "does",
      "must", "each", "some", "such", "than", "then", "when", "into", "onto", "upon", "both",
      "down", "ever", "just", "more", "most", "much", "only", "over", "same", "very", "what",
      "home", "user", "root", "sbin", "proc", "logs", "file", "path", "dirs", "args", "flag",
      "line", "code", "info", "fail", "warn", "note", "help", "done", "stop", "time", "main",
      // 5 letters
      "their", "could", "would", "might", "there", "where", "which", "while", "about", "after",
      "again", "every", "under", "until", "files", "paths", "build", "flags", "lines", "debug",
      "error", "value", "start", "total", "count", "hello", "world", "dummy",
      // 6 letters
      "should", "before", "folder", "target", "builds", "output", "option", "number", "failed",
      "errors", "status", "values", "result", "foobar", "sample",
      // 7 letters
      "against", "between", "outputs", "options", "failure", "warning", "results", "process",
      "running", "default", "example", "general", "samplee", "testfoo",
      // 8 letters
      "argument", "warnings", "examples",
      // 9 letters
      "directory", "arguments", "processes",
      // 11 letters
      "directories",
  };
  // clang-format on
  return WORDS;
}

// Phrases that single words cannot express, in the order they are appended.
constexpr std::array<std::string_view, 6> PHRASES = {
    "updating (", "previewing update", "pulumi:", "dotnet test", "test run for", "starting test execution",
};

// Only A–Z change; other bytes, including those of multibyte UTF-8 sequences, pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void push_piece(std::vector<std::string>& out, std::string_view piece) {
  // The length is counted in bytes, so a single letter encoded in two or more bytes passes this
  // check.
  if (piece.size() < 2) return;
  std::string token = ascii_lowercase(piece);
  // Stop words are compared after lowercasing, so "Error" and "ERROR" are dropped just as "error"
  // is.
  if (all_ascii_digits(token) || stop_words().contains(token)) return;
  out.push_back(std::move(token));
}

}  // namespace

// Example: "Error: x86 build 42" gives the pieces "Error", "", "x86", "build", "42". "error" and
// "build" are stop words, "" is too short and "42" is all digits, so only "x86" is kept.
std::vector<std::string> tokenize_unigram(std::string_view text) {
  std::vector<std::string> out;
  std::size_t piece_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    // Reads the code point at i and moves i past it, so at and i bound the bytes of that code
    // point.
    const char32_t cp = unicode::decode_utf8(text, i);
    if (!unicode::is_alphanumeric(cp)) {
      // The separator itself is left out: the piece ends at its first byte, and the next piece
      // starts after its last.
      push_piece(out, text.substr(piece_start, at - piece_start));
      piece_start = i;
    }
  }
  // Takes the final piece, which has no separator after it.
  push_piece(out, text.substr(piece_start));
  return out;
}

std::vector<std::string> tokenize(std::string_view text) {
  if (text.empty()) return {};
  std::vector<std::string> tokens = tokenize_unigram(text);
  // Phrases are searched in the whole lowercased text, across the separators that split the
  // unigrams, so "Dotnet Test" still yields "dotnet test".
  const std::string lowered = ascii_lowercase(text);
  for (const std::string_view phrase : PHRASES) {
    if (lowered.find(phrase) == std::string::npos) continue;
    // Each phrase is added at most once, after all unigrams and in PHRASES order.
    if (std::find(tokens.begin(), tokens.end(), phrase) != tokens.end()) continue;
    tokens.emplace_back(phrase);
  }
  return tokens;
}

}  // namespace vantrel::corpus_tokens
