#pragma once

// The interface every format plugin implements, and the result it returns.

#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/compression/types.hpp"
#include "core/dictionary_manager/dictionary.hpp"
#include "core/text_slicer/slice.hpp"

namespace vantrel {

class DictionaryEngine;
class DedupEngine;
class TimestampConverter;

// Scratch memory of one run (one per chunk on the parallel road). Text placed here may be
// borrowed by Text tokens until the run ends; the pipeline makes every token own its text
// (Token::into_owned) before the arena is released.
using Arena = std::pmr::monotonic_buffer_resource;

// Copies `text` into the arena and returns a view of the copy.
std::string_view arena_copy(Arena& arena, std::string_view text);

enum class ParseTier : std::uint8_t { Full, Degraded, Passthrough };

std::string_view to_string(ParseTier tier);

struct CompressResult {
  std::vector<Token> tokens;
  std::optional<std::map<std::string, std::string>> metadata;
  std::optional<std::string> plugin;
};

// Sets "parse_tier" and "parse_reason" in the result's metadata, keeping its other entries.
CompressResult with_parse_tier(CompressResult result, ParseTier tier, std::string_view reason);

// Plugin objects are built once per module call and shared read-only by every worker thread,
// so an implementation keeps no per-call state: everything mutable arrives as an argument.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;
  virtual std::uint8_t priority() const = 0;
  // Whether the plugin recognises the slice, and how sure it is. Changes nothing.
  virtual std::pair<bool, float> detect(const Slice& slice) const = 0;
  virtual CompressResult compress(const Slice& slice, const DictionaryEngine& engine, DedupEngine& dedup,
                                  Arena& arena) const = 0;
  // What the dispatcher calls; plugins that use the timestamp converter override it.
  virtual CompressResult compress_with_context(const Slice& slice, const DictionaryEngine& engine,
                                               DedupEngine& dedup, Arena& arena,
                                               TimestampConverter* converter) const {
    (void)converter;
    return compress(slice, engine, dedup, arena);
  }
  // Restores the plugin's own compact forms inside the whole decompressed text. The text is
  // handed over, so that a plugin with nothing to restore gives it back without a copy.
  virtual std::string decompress(std::string text, const Dictionary& dictionary) const = 0;
  // Follow-up plugins run, without detection, on the Text tokens of this plugin's output.
  virtual std::vector<std::string> next_plugins() const { return {}; }
  virtual std::string normalize(std::string_view text) const { return std::string(text); }
  // The inner text of an envelope the plugin knows.
  virtual std::optional<std::string> unwrap(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }
  // A head line and the inner text when the whole document carries a wrapper the plugin knows.
  virtual std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const {
    (void)text;
    return std::nullopt;
  }
};

using PluginList = std::vector<std::unique_ptr<Plugin>>;

}  // namespace vantrel
