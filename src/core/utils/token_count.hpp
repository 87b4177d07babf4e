#pragma once

// How many tokens a language model's tokenizer makes of a text, closely estimated without its
// vocabulary. The text is cut the way a byte-pair tokenizer's pre-tokeniser cuts it (words with
// one leading space or mark, runs of up to three digits, punctuation runs, white space runs),
// and each piece costs one token, more for a long word or a mixed punctuation run. On machine
// output (logs, traces, build and test output, JSON, YAML) it stays within a few per cent of the
// tokenizer's count on average; bytes / 4 is off by a third or more on the same text.

#include <cstdint>
#include <string_view>

namespace vantrel {

std::uint64_t model_token_count(std::string_view text) noexcept;

// What a dictionary entry costs the reader beyond its value: the reference and the separators
// that set it apart in the document.
inline constexpr std::uint64_t kDictionaryEntryOverhead = 4;

}  // namespace vantrel
