#pragma once

// The records of the output document: the token stream, the dictionary and the metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "core/utils/cow_str.hpp"

namespace vantrel {

// FoldOpen and FoldClose fence the output whose lines may fold by their shape
// (core/line_templates/line_templates.hpp); they live only while a run compresses.
enum class MarkerKind : std::uint8_t { StackFrame, LogLine, HtmlBlock, CodeBlock, JsonBlock, FoldOpen, FoldClose };

std::string_view to_string(MarkerKind kind);

struct Token {
  enum class Kind : std::uint8_t { Text, DictRef, Marker };

  Kind kind = Kind::Text;
  MarkerKind marker_kind = MarkerKind::StackFrame;  // meaningful for Marker only
  // A repeated reference written as one element with its count ("$M1×999") instead of one
  // element per repetition; see kCountSign.
  bool counted = false;
  // How many times the token stands in the stream, one after another. Only a reference is ever
  // repeated: a line repeated a million times is one reference token, not a million, in memory;
  // the document still holds one element per repetition.
  std::uint32_t repeat = 1;
  CowStr text;  // the text, the reference, or the marker's value

  static Token make_text(CowStr t) { return Token{Kind::Text, MarkerKind::StackFrame, false, 1, std::move(t)}; }
  static Token make_dict_ref(std::string r) {
    return Token{Kind::DictRef, MarkerKind::StackFrame, false, 1, CowStr(std::move(r))};
  }
  static Token make_marker(MarkerKind k, CowStr v) { return Token{Kind::Marker, k, false, 1, std::move(v)}; }

  bool is_text() const noexcept { return kind == Kind::Text; }
  bool is_dict_ref() const noexcept { return kind == Kind::DictRef; }
  bool is_marker() const noexcept { return kind == Kind::Marker; }

  // A token that owns all its text; run before the arena and the input are released.
  Token into_owned() && { return Token{kind, marker_kind, counted, repeat, std::move(text).into_owned()}; }

  // Adds `next` to this token's repetitions when it is the same reference and the count has
  // room; false (nothing changed) otherwise.
  bool absorb_repeat(const Token& next) noexcept {
    if (!is_dict_ref() || !next.is_dict_ref() || text.view() != next.text.view()) return false;
    if (next.repeat > UINT32_MAX - repeat) return false;
    repeat += next.repeat;
    counted = counted || next.counted;
    return true;
  }

  friend bool operator==(const Token& a, const Token& b) noexcept {
    return a.kind == b.kind && a.repeat == b.repeat && a.counted == b.counted && a.text == b.text &&
           (a.kind != Kind::Marker || a.marker_kind == b.marker_kind);
  }
};

// A run holds one per token, millions for an input of short repeated lines: its size is most of
// the memory such a run takes.
static_assert(sizeof(Token) == 32);

// Written after a reference, the sign and a count of two or more stand for that many
// repetitions of the reference in a row. References are never handed out where the input holds
// them literally, so the form cannot meet the user's own text.
// The dictionary's custom table of the templates of lines folded by their shape, by number: the
// model reads them with the other entries, as "templates.<n> <template>".
inline constexpr std::string_view kLineTemplatesTable = "templates";
inline constexpr std::string_view kCountSign = "\xC3\x97";  // U+00D7 MULTIPLICATION SIGN

// The most bytes that counted references of one document may restore to (each counted token's
// value size times its count, summed). Documents are untrusted: a few bytes of count must not
// ask for terabytes. Runs beyond it are written one element per repetition, which has no limit
// of its own beyond the document's size.
inline constexpr std::uint64_t kCountedRestoreBytes = std::uint64_t{256} << 20;

// The reference element of a counted token: "$M1×999".
std::string counted_reference(const Token& token);
// A reference element read back: the reference and its count (1 when it carries none). A count
// below 2, with a leading zero or past 32 bits leaves the element a plain reference.
std::pair<std::string_view, std::uint32_t> split_counted_reference(std::string_view element) noexcept;

// Elements the token takes in the document's token array.
inline std::uint32_t written_elements(const Token& token) noexcept { return token.counted ? 1 : token.repeat; }

// Bytes of the decimal count written after kCountSign.
inline std::uint64_t count_digits(std::uint32_t n) noexcept {
  std::uint64_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// A token's size in bytes as the metadata, the peel test and the audit count it: the text or
// reference bytes, a marker's value plus 4, times its repetitions; a counted reference once,
// with its count.
inline std::uint64_t token_size(const Token& token) noexcept {
  if (token.counted) return token.text.size() + kCountSign.size() + count_digits(token.repeat);
  return (token.text.size() + (token.is_marker() ? 4 : 0)) * token.repeat;
}

// Estimated model tokens: a Text token's bytes / 4, a reference 1, a marker 2 (times the
// token's repetitions); a counted reference 2.
inline std::uint64_t token_estimate(const Token& token) noexcept {
  switch (token.kind) {
    case Token::Kind::Text:
      return token.text.size() / 4 * token.repeat;
    case Token::Kind::DictRef:
      return token.counted ? 2 : token.repeat;  // a counted reference: itself and its count
    case Token::Kind::Marker:
      return std::uint64_t{2} * token.repeat;
  }
  return 0;
}

struct OrderInfo {
  std::uint64_t context_groups = 0;
  friend bool operator==(const OrderInfo&, const OrderInfo&) = default;
};

struct CompressionMetadata {
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t original_tokens = 0;
  std::uint64_t compressed_tokens = 0;
  std::uint64_t token_savings = 0;
  float compression_ratio = 0.0f;
  float token_ratio = 0.0f;
  std::uint64_t slice_count = 0;
  unsigned __int128 processing_time_ms = 0;
  std::optional<OrderInfo> order_info;
  std::optional<std::string> base_timestamp;
  std::optional<std::string> source_encoding;

  friend bool operator==(const CompressionMetadata&, const CompressionMetadata&) = default;
};

struct CompressionOutput {
  std::vector<Token> tokens;
  Dictionary dictionary;
  CompressionMetadata metadata;

  friend bool operator==(const CompressionOutput&, const CompressionOutput&) = default;
};

}  // namespace vantrel
