#pragma once

// How many tokens a language model's tokenizer makes of a text, closely estimated without its
// vocabulary. The text is cut the way a byte-pair tokenizer's pre-tokeniser cuts it (words with
// one leading space or mark, runs of up to three digits, punctuation runs, white space runs),
// and each piece costs one token, more for a long word or a mixed punctuation run. On machine
// output (logs, traces, build and test output, JSON, YAML) it stays within a few per cent of the
// tokenizer's count on average; bytes / 4 is off by a third or more on the same text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel {

std::uint64_t model_token_count(std::string_view text) noexcept;

// The same count, taken only as far as a caller needs it: a count that has reached a bound
// already settles a comparison with it, and the rest of a large text need not be read. The
// count so far never passes the whole text's count, and reaches it once the text is read.
class TokenCounter {
 public:
  explicit TokenCounter(std::string_view text) noexcept : text_(text) {}
  // Counts on until the count is `at_least` or more, or the text is read; returns the count. A
  // short text may be counted whole at once, past the bound: callers read only whether the
  // count reached it, which the whole count tells the same way.
  std::uint64_t count_to(std::uint64_t at_least) noexcept;
  // The whole text's count (model_token_count).
  std::uint64_t total() noexcept { return count_to(UINT64_MAX); }
  // Whether count_to(at_least) would answer at once, with nothing more to read: the count has
  // reached the bound, or the whole text is counted.
  bool settles(std::uint64_t at_least) const noexcept { return tokens_ >= at_least || at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;  // where the text is counted up to: the start of a piece
  std::uint64_t tokens_ = 0;
};

// Whether model_token_count(text) is sure to be `bound` or more, told by a quick pass over the
// bytes that counts only the pieces it is sure of (each one token at least) until they reach
// the bound. False where it cannot tell: too few such pieces, or a byte beyond ASCII among
// those read. It settles a comparison that only needs the count to reach a bound, without the
// walk through every piece.
bool model_token_count_reaches(std::string_view text, std::uint64_t bound) noexcept;
// The count of that quick pass: `bound` or more where it reached the bound (and stopped there),
// else all it could count (model_token_count_reaches(text, b) is then true exactly for each
// b up to it), which model_token_count(text) never falls below.
std::uint64_t model_token_count_floor(std::string_view text, std::uint64_t bound) noexcept;

// A count that model_token_count(text) is sure not to pass, told by one quick pass over the
// bytes; nothing for a text with a byte beyond ASCII. It settles a comparison that only needs the
// count to stay within a bound, without the walk through every piece.
std::optional<std::uint64_t> model_token_count_at_most(std::string_view text) noexcept;

// What a dictionary entry costs the reader beyond its value: the reference and the separators
// that set it apart in the document.
inline constexpr std::uint64_t kDictionaryEntryOverhead = 4;

}  // namespace vantrel
