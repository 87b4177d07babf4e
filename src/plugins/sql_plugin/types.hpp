#pragma once

// The "sql" plugin: made for SQL statements pasted from scripts, migrations and query logs. It
// cuts long VALUES lists of INSERT statements down to a byte count and, in texts longer than 50
// bytes, masks string and number literals ("'?'", "?"). Optionally it first passes the text
// through the built-in secret detectors. The rewriting is lossy; decompression returns the text
// as it stands.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/compression/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class SqlPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "sql";
  static constexpr std::uint8_t kPriority = 110;

  // A VALUES list longer than this many bytes is truncated.
  std::size_t max_values_bytes = 200;
  // Slices shorter than this many bytes are never claimed.
  std::size_t min_detect_len = 20;
  // String and number literals are masked in texts longer than 50 bytes.
  bool mask_literals = true;
  // The text goes through the built-in secret redactor first.
  bool redact_secrets = false;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  std::pair<bool, float> detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                          Arena& arena) const override;
  std::string decompress(std::string text, const Dictionary& dictionary) const override;
  // Literals masked whatever the length: numbers as "?", then single-quoted runs on one line as
  // "'?'".
  std::string normalize(std::string_view text) const override;

  // The rewriting behind compress.
  std::string rewrite(std::string_view text) const;
  // The replacement of one INSERT_VALUES_RE match: a list longer than max_values_bytes becomes
  // "{VALUES as written}(... {n} bytes truncated ...)"; a shorter one stays as it is.
  void truncate_insert_values(const Captures& caps, std::string& out) const;
};

const Regex& SQL_HEAD_RE();
const Regex& SQL_KEYWORDS_RE();
const Regex& INSERT_VALUES_RE();
const Regex& STR_LITERAL_RE();
const Regex& NUM_LITERAL_RE();
const Regex& NUM_NORM_RE();
const Regex& STR_NORM_RE();

}  // namespace vantrel::plugins
