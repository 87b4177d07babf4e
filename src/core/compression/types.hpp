#pragma once

// The records of the output document: the token stream, the dictionary and the metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_manager/dictionary.hpp"
#include "core/utils/cow_str.hpp"

namespace vantrel {

enum class MarkerKind : std::uint8_t { StackFrame, LogLine, HtmlBlock, CodeBlock, JsonBlock };

std::string_view to_string(MarkerKind kind);

struct Token {
  enum class Kind : std::uint8_t { Text, DictRef, Marker };

  Kind kind = Kind::Text;
  MarkerKind marker_kind = MarkerKind::StackFrame;  // meaningful for Marker only
  // How many times the token stands in the stream, one after another. Only a reference is ever
  // repeated: a line repeated a million times is one reference token, not a million, in memory;
  // the document still holds one element per repetition.
  std::uint32_t repeat = 1;
  CowStr text;  // the text, the reference, or the marker's value

  static Token make_text(CowStr t) { return Token{Kind::Text, MarkerKind::StackFrame, 1, std::move(t)}; }
  static Token make_dict_ref(std::string r) {
    return Token{Kind::DictRef, MarkerKind::StackFrame, 1, CowStr(std::move(r))};
  }
  static Token make_marker(MarkerKind k, CowStr v) { return Token{Kind::Marker, k, 1, std::move(v)}; }

  bool is_text() const noexcept { return kind == Kind::Text; }
  bool is_dict_ref() const noexcept { return kind == Kind::DictRef; }
  bool is_marker() const noexcept { return kind == Kind::Marker; }

  // A token that owns all its text; run before the arena and the input are released.
  Token into_owned() && { return Token{kind, marker_kind, repeat, std::move(text).into_owned()}; }

  // Adds `next` to this token's repetitions when it is the same reference and the count has
  // room; false (nothing changed) otherwise.
  bool absorb_repeat(const Token& next) noexcept {
    if (!is_dict_ref() || !next.is_dict_ref() || text.view() != next.text.view()) return false;
    if (next.repeat > UINT32_MAX - repeat) return false;
    repeat += next.repeat;
    return true;
  }

  friend bool operator==(const Token& a, const Token& b) noexcept {
    return a.kind == b.kind && a.repeat == b.repeat && a.text == b.text &&
           (a.kind != Kind::Marker || a.marker_kind == b.marker_kind);
  }
};

// A token's size in bytes as the metadata, the peel test and the audit count it: the text or
// reference bytes, a marker's value plus 4, times its repetitions.
inline std::uint64_t token_size(const Token& token) noexcept {
  return (token.text.size() + (token.is_marker() ? 4 : 0)) * token.repeat;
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
