#pragma once

// The "noise_filter" plugin, made for text that is mostly terminal noise: binary data,
// progress output redrawn with carriage returns, percentage counters, long runs of
// build-progress lines ("Generating", "Copying", ...) and long hexadecimal dumps. Binary data
// becomes one size-and-digest note, a redrawn line keeps its final state, six or more progress
// lines in a row become the first with a count, and long hexadecimal runs become a reference
// or a length note. Lines left alone keep their own line ends, CRLF and a missing final one
// included. Lossy by design; decompression returns the text as it stands.
//
// Binary means a NUL byte or a real share of control bytes: one bell, form feed or escape left
// in a text keeps the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"

namespace vantrel::plugins {

class NoiseFilterPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "noise_filter";
  static constexpr std::uint8_t kPriority = 200;

  // Bytes of the slice that detection examines for binary data.
  static constexpr std::size_t kBinaryProbeBytes = 1024;
  // Hexadecimal runs of this many digits or more are replaced; up to kMaxHexReference digits a
  // run becomes a dictionary reference, a longer one a length note.
  static constexpr std::size_t kMinHexRun = 32;
  static constexpr std::size_t kMaxHexReference = 128;
  // Detection takes a hexadecimal run for a dump only beyond this many digits (a SHA-256 digest).
  static constexpr std::size_t kLongestDigest = 64;
  // A run of progress lines collapses when it holds more than this many lines.
  static constexpr std::size_t kMaxKeptProgressRun = 5;

  NoiseFilterPlugin() = default;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  bool has_byte_test() const override { return true; }
  // Binary control bytes in the examined opening, or a hexadecimal run longer than a digest:
  // the ways to a claim that no word shows.
  bool may_claim_without_words(std::string_view text) const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  // Every bracketed percentage ("[ 42% ]") as "[...%]".
  std::string normalize(std::string_view text) const override;

  // The rewriting behind compress.
  std::string filter_noise(std::string_view text, const DictionaryEngine& engine) const;

  // A line with carriage returns keeps only what follows the last one.
  bool keep_last_redraw = true;
  // Runs of six or more progress lines collapse into one line with a count.
  bool suppress_progress_runs = true;
  // Hexadecimal runs of 32 or more digits are replaced.
  bool replace_hex_runs = true;
};

// Whether the text is binary data: it holds a NUL byte or a control byte that text does not
// carry (below 32, other than tab, line feed, carriage return, bell, backspace, vertical tab,
// form feed and escape), and these, with the characters no decode could read (U+FFFD, bytes
// that are no UTF-8), make up at least 1/32 of its bytes and number four or more unless a NUL
// is among them. Printable text, however random its words, never is.
bool is_binary_text(std::string_view text) noexcept;

// Whether the line starts, at its first byte, with one of the progress words "Generating",
// "Copying", "Checking", "Installing", "Skiped" or "skipping" (case as written).
bool is_progress_line(std::string_view line) noexcept;

// The first hexadecimal run of at least 32 digits at or after `from` that is a whole word
// ("\b[0-9a-fA-F]{32,}\b" with Unicode word boundaries) of whole bytes (an even count) holding
// both decimal digits and letters: its start and end.
std::optional<std::pair<std::size_t, std::size_t>> find_hex_run(std::string_view text,
                                                                std::size_t from) noexcept;

}  // namespace vantrel::plugins
