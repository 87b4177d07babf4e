#include "core/category_model/corpus_tokens.hpp"

#include <absl/container/flat_hash_set.h>

#include <iterator>

#include "utils/unicode.hpp"

namespace vantrel::corpus_tokens {
namespace {

// Words too common in machine output to say anything about its kind. Some entries are odd
// ("samplee", "testfoo"); they are part of the trained vocabulary and stay as written.
// clang-format off
constexpr std::string_view kStopWords[] = {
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

const absl::flat_hash_set<std::string_view>& stop_word_set() {
  static const absl::flat_hash_set<std::string_view> WORDS(std::begin(kStopWords), std::end(kStopWords));
  return WORDS;
}

}  // namespace

bool is_stop_word(std::string_view word) { return stop_word_set().contains(word); }

std::span<const std::string_view> stop_words() { return kStopWords; }

std::vector<std::string> tokenize_unigram(std::string_view text) {
  std::vector<std::string> out;
  std::string buf;
  detail::for_each_piece(text, [&](std::string_view piece) {
    if (detail::lower_word(piece, buf) && !is_stop_word(buf)) out.push_back(buf);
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
  // The lower-cased piece: a word longer than the string's own room allocates once a text.
  std::string buf;
  for_each_piece_and_phrase(
      text,
      [&](std::string_view piece) {
        if (detail::lower_word(piece, buf) && !is_stop_word(buf)) visit(std::string_view(buf));
      },
      visit);
}

}  // namespace vantrel::corpus_tokens
