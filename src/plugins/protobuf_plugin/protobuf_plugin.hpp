#pragma once

// Output of the Protocol Buffers compiler (protoc) and of tools that print its diagnostics:
// summarised as the first line, a count line, the error diagnostics with their files as path
// references, a few warnings and other error lines; without any diagnostic, the number of
// generated files, the descriptor-set files or the compiler's version line. Lossy apart from the
// path references, which decompression resolves.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class ProtobufPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "protobuf";
  static constexpr std::uint8_t kPriority = 96;

  ProtobufPlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  // Claimed with 0.9 when the text (ASCII capitals lowered) holds "protoc", ".proto:",
  // "warning: field" or 'type "'.
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // Resolves the dictionary references of the text (the path references written here).
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The summary of one output; the input itself when it finds nothing beyond the first line.
  static std::string compact_protobuf(std::string_view text, const DictionaryEngine& engine);
};

}  // namespace vantrel::plugins
