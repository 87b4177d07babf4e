#include "core/category_model/corpus_tokens.hpp"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <array>

#include "utils/unicode.hpp"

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

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Lower-cases `piece` into `buf` and reports whether it is a token (two bytes or more, not a
// pure ASCII number, not a stop word).
bool lower_piece(std::string_view piece, std::string& buf) {
  if (piece.size() < 2) return false;
  buf.assign(piece);
  for (char& c : buf) c = unicode::ascii_lower(c);
  return !all_ascii_digits(buf) && !stop_words().contains(buf);
}

// Calls on_piece for each maximal run of alphanumeric characters, in text order.
template <typename F>
void for_each_piece(std::string_view text, F&& on_piece) {
  std::size_t piece_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      if (!is_ascii_alnum(b)) {
        on_piece(text.substr(piece_start, i - 1 - piece_start));
        piece_start = i;
      }
      continue;
    }
    const std::size_t at = i;
    const char32_t cp = unicode::decode_utf8(text, i);
    if (!unicode::is_alphanumeric(cp)) {
      on_piece(text.substr(piece_start, at - piece_start));
      piece_start = i;
    }
  }
  on_piece(text.substr(piece_start));
}


}  // namespace

std::vector<std::string> tokenize_unigram(std::string_view text) {
  std::vector<std::string> out;
  std::string buf;
  for_each_piece(text, [&](std::string_view piece) {
    if (lower_piece(piece, buf)) out.push_back(buf);
  });
  return out;
}

// Unigram tokens are alphanumeric runs and every phrase holds a blank or punctuation, so a
// phrase can never already be among the tokens: each found phrase is appended once.
std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  for_each_token(text, [&](std::string_view t) { tokens.emplace_back(t); });
  return tokens;
}

void for_each_token(std::string_view text, const std::function<void(std::string_view)>& visit) {
  if (text.empty()) return;
  // Scratch for the lower-cased piece, kept with the thread so that no piece allocates. Only
  // this loop writes it; `visit` must not tokenise again while it holds the view (none does).
  thread_local std::string buf;
  for_each_piece(text, [&](std::string_view piece) {
    if (lower_piece(piece, buf)) visit(buf);
  });
  for (const std::string_view phrase : PHRASES) {
    if (unicode::contains_ascii_ci(text, phrase)) visit(phrase);
  }
}

}  // namespace vantrel::corpus_tokens
