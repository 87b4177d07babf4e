#pragma once

// The "toml_ini" plugin, made for configuration text in TOML or INI style (section headers,
// key = value lines). A slice that parses as TOML is written back in the TOML writer's
// canonical form (keys sorted, comments and layout dropped) behind a "$TOML|" line; one whose
// numbers or dates the writer would spell differently ("1.10", "1_000", fractional seconds),
// INI text that is not TOML, text that lines its values up under no section header, and text
// nested past the module's limit come back unchanged. The path plugin runs on the output.
// Under no section header only a commented settings file or TOML with a key in small letters is
// claimed: indented or capitalised assignments are source code cut into slices. There only the
// latter is rewritten: a comment above "NAME=value" lines shows no more than a Makefile or a
// shell script would, and those stay as written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class TomlIniPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "toml_ini";
  static constexpr std::uint8_t kPriority = 145;
  static constexpr std::string_view kRecordTags[] = {"$TOML|"};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags, .role = PluginRole::Configuration};

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  bool reads_whole_documents() const override { return true; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // Removes every "$TOML|" tag line; the records hold no references.
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  std::string normalize(std::string_view text) const override;

  // Whether the first 40 lines hold a section header and a key line, or `min_key_lines` key
  // lines; blank lines and lines starting with ";" or "#" are skipped.
  static bool is_config_like(std::string_view text, std::size_t min_key_lines);
  // Whether one of the first 40 lines is a logfmt record, or neither blank, a comment, a section
  // header, a key line nor a line a value spanning lines could hold (it starts with a quote, a
  // bracket, a brace, a comma, a sign or a digit).
  static bool has_foreign_line(std::string_view text);
  // Whether one of the first 40 lines is a key line that pads its key before "=" with more
  // than one blank, to line its value up with others.
  static bool has_aligned_key_line(std::string_view text);
  // Whether one of the first 40 lines is a key line indented by a blank or a tab.
  static bool has_indented_key_line(std::string_view text);
  // Whether one of the first 40 lines is a "#" comment.
  static bool has_hash_comment(std::string_view text);
  // Whether the first 40 lines hold `min_key_lines` key lines written "key = value" (white space
  // before the "=") and the text reads as a TOML document.
  static bool is_toml_text(std::string_view text, std::size_t min_key_lines);
  // Whether a text without a section header is TOML: is_toml_text with `min_key_lines`, and a
  // key holds a small letter.
  bool reads_as_toml(std::string_view text) const;
  // The canonical TOML text of `text` when it parses, every value reads back the same and
  // every number and date keeps its spelling; nothing otherwise.
  static std::optional<std::string> canonical_toml(std::string_view text);

  // Key lines that make a text configuration-like without a section header.
  std::size_t min_key_lines = 3;
};

}  // namespace vantrel::plugins
