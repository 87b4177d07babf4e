#pragma once

// The "json" plugin, made for slices that hold one JSON document (API responses, configuration,
// pretty-printed objects). It rewrites the document as one compact line tagged "$JSON|", keys
// sorted, long keys as macro references and long strings as path references, and restores the
// references on decompression. Newline-delimited JSON is written with the keys its lines share
// once (json_lines.hpp), byte for byte. Any other slice that is not one JSON value as a whole (a
// log line with an object inside) comes back unchanged, as does a document whose rewrite would
// change a value's text (a number written "1.10", an integer beyond 64 bits).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class JsonPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "json";
  static constexpr std::uint8_t kPriority = 146;
  static constexpr std::string_view kRecordTags[] = {"$JSON|", "$JK|", "$J|"};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags};

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // Claims a slice whose trimmed text is one array or object (1.0), or one object per line
  // (0.6, left as it is).
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  bool reads_whole_documents() const override { return true; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // Removes the tag of every "$JSON|" record (a line that starts with it) and resolves its
  // references, and rebuilds the object lines of "$JK|" and "$J|" lines; every other line is
  // left as it is.
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The whole text read as one JSON value, objects with sorted keys; nothing when it is not one
  // value, repeats a key within an object, nests too deep, or holds a number whose compact form
  // would be written differently from its source text.
  static std::optional<nlohmann::json> parse_document(std::string_view text);

  // Appends the compact form of `value`: keys longer than nine bytes as macro references,
  // strings longer than `long_string_threshold` bytes as readable path references (both only
  // with a dictionary). The dictionary receives each value escaped as it stands inside the
  // record's quotes, so resolving a reference gives valid JSON back.
  void compress_json_value_recursive(const nlohmann::json& value, const DictionaryEngine& engine,
                                     std::string& out) const;

  // A string value longer than this many bytes becomes a path reference.
  std::size_t long_string_threshold = 100;
  // Object keys are offered to the dictionary as macros.
  bool macro_keys = true;
};

}  // namespace vantrel::plugins
