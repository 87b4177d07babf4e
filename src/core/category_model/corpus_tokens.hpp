#pragma once

// Turns a text into the word tokens the content classifier scores.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::corpus_tokens {

// Alphanumeric runs of at least two bytes, ASCII lower-cased, without pure ASCII numbers and
// stop words; in text order, repetitions kept.
std::vector<std::string> tokenize_unigram(std::string_view text);

// The unigram tokens followed by each of a few fixed multi-word phrases the text contains
// (matched case-insensitively in ASCII), each phrase at most once.
std::vector<std::string> tokenize(std::string_view text);

// Calls visit(token) for every token of tokenize(text), in the same order, without building
// the list: the classifier runs on every slice, so its tokens live in one reused buffer. The
// view passed to `visit` is valid only during the call.
void for_each_token(std::string_view text, const std::function<void(std::string_view)>& visit);

}  // namespace vantrel::corpus_tokens
