#pragma once

// The "smart_code" plugin, made for program source text (code blocks and component files the
// slicer marks, or text where "public class", "function ", "const " or "import " opens a
// statement). It writes long identifiers as package references of the run's dictionary and
// runs of spaces as "$S|n" records, and doubles the source's own dollar signs so that neither
// record can be confused with source text.
//
// The encoded lines follow a header line "$CODE|{lines}" that says how many lines it covers;
// decompression restores exactly those lines and drops the header, so a "$$" or "$S|4" written
// by anything else (a shell's `echo $$`, a Makefile that went through as plain text) comes back
// untouched. A slice whose encoding would not be shorter is returned as it was, without header.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class SmartCodePlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "smart_code";
  static constexpr std::uint8_t kPriority = 200;
  static constexpr std::string_view kRecordTags[] = {"$CODE|"};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags};

  // Opens an encoded region; the decimal line count and "\n" follow.
  static constexpr std::string_view kRegionTag = "$CODE|";
  // Longest run of spaces one "$S|" record stands for. Longer runs stay as spaces, and a record
  // asking for more is left as written, so a crafted count cannot demand gigabytes.
  static constexpr std::size_t kMaxSpaceRun = 4096;
  // Identifiers up to this many bytes stay as written.
  static constexpr std::size_t kMaxKeptIdentifier = 8;

  SmartCodePlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  // The keywords, and the marks the code lines open with ("#", "fn "): a slice that the slicer
  // did not mark as code is claimed only where one is.
  std::span<const std::string_view> detect_words() const override;
  // Code blocks and component files, which are claimed whatever they hold.
  std::uint32_t claimed_slice_types() const override;
  bool reads_whole_documents() const override { return true; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  // Restores every well-formed "$CODE|" region of the text; everything else stays as it is.
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The encoded form of `text` (no header): dollars doubled, space runs as records, long
  // identifiers as package references. Line ends stay where they are.
  std::string encode(std::string_view text, const DictionaryEngine& engine) const;
  // One encoded line back to source: "$$" to "$", "$S|n" to n spaces (n up to kMaxSpaceRun),
  // "$PK" references to their values; anything else is copied.
  static std::string restore_line(std::string_view line, const Dictionary& dictionary);
};

// Whether the text holds "public class", "function ", "const " or "import " opening a statement:
// at a line start after indentation, after "export", "export default" or "async", or for
// "import" after a Python "from module"; and the rest of the line reads as that statement (a
// declaration with "=", ";", "(" or "{", a function with its parameters, an import of names).
// A line that a caret line under it marks is a diagnostic's quotation of source, not source.
bool has_code_keyword(std::string_view text) noexcept;
// Whether two lines or more open as only source code does: a C preprocessor directive, a Rust
// attribute or function head; as above, none that a caret line marks.
bool has_code_lines(std::string_view text) noexcept;

// Whether an identifier longer than eight bytes is kept as written: a few keywords, the
// well-known error and exception names, and names ending like one.
bool is_preserved_identifier(std::string_view identifier);

}  // namespace vantrel::plugins
