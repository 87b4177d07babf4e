#pragma once

// The "python_traceback" plugin, made for Python tracebacks in logs and terminals. One
// pre-pass, chosen by what the slice holds, thins the text out: several tracebacks leave later
// ones that repeat an earlier one (its exception type and its frames) as one "[DUPLICATE]" line
// each, plus a "[SUMMARY]" of the types; one very deep traceback loses its frames after the
// fifteenth; repeated chaining sentences fold. Then the frame lines and the exception line become
// "$PY|" records (file paths and unfamiliar exception types as dictionary references), which
// decompression turns back into the lines they came from, byte for byte; the header stays as
// written (the "$PY|TB" record of documents written before is still read).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class PythonTracebackPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "python_traceback";
  static constexpr std::uint8_t kPriority = 80;
  static constexpr std::string_view kRecordTags[] = {"$PY|"};
  static constexpr CategoryClaim kCategories[] = {{"python_traceback"}};
  // Its frame records fold by their shape, and so do the lines it leaves as written: the log
  // lines of a server around the traceback it printed.
  static constexpr std::string_view kFoldingTags[] = {"$PY|FL|"};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags,
                                      .categories = kCategories,
                                      .records_fold_by_shape = true,
                                      .folding_record_tags = kFoldingTags};

  PythonTracebackPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The exception type of a line: the text before its first ":", trimmed, when that is an
  // exception-like name (SystemExit, KeyboardInterrupt, GeneratorExit, StopIteration,
  // StopAsyncIteration, or a name ending in Error, Exception or Warning).
  static std::optional<std::string_view> extract_exception_type(std::string_view line);
  // Later tracebacks with the exception type and the frame lines of an earlier one become
  // "[DUPLICATE] Similar ..." lines, unless a chaining sentence ties them to the one before; a
  // "[SUMMARY]" of the types of all lines is appended.
  static std::string dedupe_similar_exceptions(std::string_view text);
  // Frames 16 and later of one traceback become one "[STACK]" line counting its frames.
  static std::string truncate_deep_stack(std::string_view text);
  // The second chaining sentence becomes one "[CHAINED]" line; later ones go.
  static std::string compress_chained_exceptions(std::string_view text);
  // The record encoding of a (thinned) text.
  std::string encode(std::string_view text, const DictionaryEngine& engine) const;

 private:
  // Shared handles on the process-wide compiled patterns.
  Regex frame_re_;
  Regex exception_line_re_;
};

}  // namespace vantrel::plugins
