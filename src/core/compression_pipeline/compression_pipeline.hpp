#pragma once

// Turns one input text into one output document: the small road (input under 2048 bytes, one
// slice unless a document wrapper can be peeled off), the sequential road (line by line through
// the duplicate table, the slicer and the dispatcher), the parallel road (large input cut into
// chunks that are read line by line the same way, each on a worker thread), and the finish that
// merges text tokens, snapshots the dictionary and computes the metadata.

#include <absl/container/flat_hash_map.h>
#include <absl/time/time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document.hpp"
#include "core/plugin_interface/plugin.hpp"
#include "core/plugin_hints/content_analyzer.hpp"
#include "core/audit_log/debug_audit.hpp"
#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/log_reorderer/log_reorderer.hpp"
#include "core/run_metrics/metrics.hpp"
#include "core/plugin_dispatcher/plugin_dispatcher.hpp"
#include "core/stream_reader/stream_reader.hpp"
#include "core/text_slicer/text_slicer.hpp"
#include "core/timestamp_converter/timestamp_converter.hpp"
#include "core/utils/result.hpp"
#include "core/utils/worker_pool.hpp"

namespace vantrel {

// A default-constructed config holds the values the module function uses.
struct PipelineConfig {
  // When set, each compress_str appends one audit record to this file; the module leaves it unset.
  std::optional<std::string> debug_audit_path;
  DebugAuditAttribution attribution;
  // `reorder.enabled` switches log reordering on (it also keeps large input sequential).
  ReorderConfig reorder{};
  std::uint64_t plugin_timeout_ms = 1000;
  DedupLimits dedup{3, 1000000, 200000};
  std::uint64_t parallel_threshold_bytes = 1048576;
  bool suppress_newline_slices = true;
  std::uint8_t slicing_mode = kSlicingParagraph;
};

enum class PipelineErrorKind { Stream, Slicer, Dispatcher, Dict, Dedup, Io, Custom };

// The payload is the display text of the carried error (StreamError, DictError, the operating
// system's error text) or the carried string.
struct PipelineError {
  PipelineErrorKind kind;
  std::string payload;
};

// "E_PIPELINE_STREAM:{}", "E_PIPELINE_SLICER:{}", ... "E_PIPELINE_CUSTOM:{}".
std::string to_string(const PipelineError& error);

// Input of this many bytes or more is classified and read line by line.
inline constexpr std::uint64_t kSmallRoadLimit = 2048;
// Input up to this size that a document plugin claims as a whole is routed as one slice.
inline constexpr std::uint64_t kWholeDocumentLimit = 65536;
// Bytes of a large input that the document classification reads.
inline constexpr std::size_t kClassifyPrefixBytes = 65536;
inline constexpr std::size_t kLocalDedupCapacity = 16384;
// The parallel road's chunks: this many bytes each at most, cut just after a line end.
inline constexpr std::size_t kParallelChunkBytes = std::size_t{1024} << 10;
// Chunks an input of a few MiB is cut into: chunks of the largest size left an input of one to
// four MiB in one to four chunks, which the processors could not share.
inline constexpr std::size_t kParallelChunkParts = 8;

// The size of the parallel road's chunks for an input of `input_bytes`: an eighth of it, within
// kMinParallelChunkBytes and kParallelChunkBytes. It follows the input's size alone, never the
// processors, so the chunks and the document are the same on one processor or many.
inline std::size_t parallel_chunk_bytes(std::size_t input_bytes) noexcept {
  return std::clamp(input_bytes / kParallelChunkParts, kMinParallelChunkBytes, kParallelChunkBytes);
}

// The `part`-th of `parts` pieces of `text` (parts > 0) that a search for a needle of
// `needle_size` bytes reads: the pieces cut it into about equal stretches, and each reads on
// past its stretch as far as a needle starting in it reaches. So the pieces together hold the
// needle exactly where the whole text does.
inline std::string_view search_part(std::string_view text, std::size_t needle_size, std::size_t part,
                                    std::size_t parts) noexcept {
  const std::size_t stretch = text.size() / parts;
  const std::size_t begin = stretch * part;
  if (part + 1 == parts) return text.substr(begin);
  const std::size_t end = std::min(text.size(), stretch * (part + 1) + (needle_size > 0 ? needle_size - 1 : 0));
  return text.substr(begin, end - begin);
}

// The lines just before, by what the duplicate table's prepare() gave for each (nothing for a
// short line): whether a line goes on a run of the same line. Two lines alike may be a chance
// (the same request twice in a second); from the third on, a run is taken to go on, and one
// reference counting its lines is cheaper than any record of them.
class SameLines {
 public:
  static constexpr std::uint32_t kRun = 3;
  // Notes the next line; whether it is the kRun-th or a later one of a run.
  bool follow(std::optional<std::uint64_t> hash) noexcept {
    count_ = hash && hash == last_ ? count_ + 1 : 1;
    last_ = hash;
    return hash && count_ >= kRun;
  }

 private:
  std::optional<std::uint64_t> last_;
  std::uint32_t count_ = 0;
};

// What the compression of one chunk of the parallel road hands back to the pipeline.
// Where a document's summaries go: before token number `token` of a road's list, at the end of
// the log (the output of the last slice a summarising plugin took and of what follows it up to
// a blank line); `after_line_end` when that output ended with a line end.
struct SummaryPlace {
  std::size_t token = 0;
  bool after_line_end = true;
};

// What the tokens other than references name: each reference once, in the order of first use, and
// whether any of those tokens holds a "$" at all.
struct TextNames {
  std::vector<LiteralReference> named;
  bool dollar = false;
};

struct ChunkResult {
  // Each owning its text, neighbouring text already joined. A deque of small blocks, which the
  // joined list empties block by block while it fills: a list of the chunk's own would take the
  // whole size at once from the worker's heap and keep it there once freed.
  std::deque<Token> tokens;
  // The first date-time the chunk's own timestamp converter met.
  std::optional<absl::Time> base;
  DispatchMetricsDelta delta;
  // The plugins whose per-slice summary lines the chunk's slices gave up (see
  // Plugin::summary_tag), in the order of their first slice, and where the summaries go.
  std::vector<const Plugin*> summarised;
  std::optional<SummaryPlace> summary_place;
  // The placeholders of redaction that the chunk's output shows.
  PlaceholderTally placeholders;
  // Where the tokens' references stand, as the chunk's last look at them found them: their
  // renaming, once the chunk has joined the run, reads only those places. Not kept (`listed`
  // false) where they would take much memory beside the text; the tokens are read again then.
  struct ReferencePlaces {
    bool listed = false;
    std::vector<std::string> names;  // what the places name, each once
    // Each token that names any: its index, and the end of its places in `places`.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tokens;
    std::vector<ReferencePlace> places;
    // Whether a token other than a reference holds a "$", and whether any token is a reference
    // (kept whether the places are or not).
    bool text_dollar = false;
    bool reference_tokens = false;
  } reference_places;
  // What the chunk's tokens other than references name under the run's names, read by the
  // renaming from the places (or from the tokens where none were kept), while they are in cache.
  std::optional<TextNames> text_names;
};

// Every token of a chunk with the chunk's references renamed to the run's: at the places
// listed in `places` where the chunk kept them.
void rename_chunk_references(std::deque<Token>& tokens, const ReferenceRenames& renames,
                             const ChunkResult::ReferencePlaces& places);

// What a chunk's tokens other than references name once they are renamed as above, as a walk
// over their texts would read it: read from the places where the chunk kept them. A place's
// reference takes its new name whole, a run of a reference's own form between the same
// neighbours, so the text renamed names there what the new name alone names; every other run
// keeps its bytes and names nothing still. Each name of the places is read once, at its first
// place in a text.
TextNames text_names_of(const std::deque<Token>& tokens, const ReferenceRenames& renames,
                        const ChunkResult::ReferencePlaces& places);

// A reference repeated back to back becomes one counted element ("$M1×999"), the run's first
// line joining it where it stands unchanged right before; counted elements stop once their
// restored bytes would pass kCountedRestoreBytes (the rest stay one element per repetition).
void count_repeated_lines(std::vector<Token>& tokens, const Dictionary& dictionary);

// A reference to a whole line, its line end included, that the next token would run into (a
// digit, letter or "_" after "$M1", text other than a line end after "$M1×3"): its line end
// comes after a reference to the line without it ("$M2\n2026-12-13 ...", a counted run keeping
// its count on its other lines with the line end put first, "$M2$M3×2\nend"), or its lines are
// written out, whichever costs the reader fewer tokens. New references go into `dictionary` (and `manager`), and entries that
// no token names any more leave it. Documents restore as before: each reference still expands
// to its value. The line end is a text token of its own, also before a text, which the fold
// after joins to it.
void end_line_references_at_line_ends(std::vector<Token>& tokens, Dictionary& dictionary, DictionaryManager& manager,
                                      bool text_holds_dollar);
// As above, given the references that the tokens other than references name, each once in any
// order (none where no such token holds a "$"), instead of reading them from the tokens.
// With `clean_up` and a pool of more than one thread, the entries leave the dictionary on the
// pool, beside the caller's work, which waits for `*clean_up` before it reads the dictionary.
void end_line_references_at_line_ends(std::vector<Token>& tokens, Dictionary& dictionary, DictionaryManager& manager,
                                      std::vector<std::string> named_in_text,
                                      std::optional<WorkerPool::Errand>* clean_up = nullptr);

// Whether every reference that `text` names ends within it whatever is written after it ("$M1"
// at its end would read as "$M12" before "2"), so that joined to the text after it, it names
// the same references.
bool references_end_within(std::string_view text) noexcept;
// Whether every text followed by another text in `tokens` keeps its references within it: then
// the texts joined name what the pieces named.
bool joins_keep_references(const std::vector<Token>& tokens) noexcept;

// The joining of neighbouring texts at the end of a run, the reference tokens that `written_out`
// names written out as the text of their lines (each value once per repetition) as they are
// joined: in parts side by side on the process's pool (`in_parts`, where the list is large enough
// and the pool has several threads) or in one pass. `pieces_keep`, where given, is set to
// joins_keep_references of the list with those references written out.
std::vector<Token> merge_with_written_out(std::vector<Token> tokens,
                                          const std::vector<std::pair<std::string, std::string>>& written_out,
                                          bool in_parts, bool* pieces_keep = nullptr);

class ManagerValues;  // compression_pipeline.cpp

class CompressionPipeline {
 public:
  CompressionPipeline(PipelineConfig config, PluginList plugins, MetricsCollector metrics);
  CompressionPipeline(const CompressionPipeline&) = delete;
  CompressionPipeline& operator=(const CompressionPipeline&) = delete;

  // `input_read`, when given, is called once the run no longer reads `text`, before the end
  // passes and the shape fold: a caller that holds a copy of its own may let it go there, the
  // largest thing alive besides the tokens (the output owns all its text). `utf8` says whether
  // `text` is known to be well-formed UTF-8 (see StreamReader::from_str_borrowed).
  Result<CompressionOutput, PipelineError> compress_str(std::string_view text,
                                                        std::function<void()> input_read = {},
                                                        Utf8Input utf8 = Utf8Input::Unchecked);
  // Never fails: plugin faults are contained by the dispatcher.
  CompressionOutput compress_stream(const StreamReader& reader);

  // One chunk of the parallel road, compressed with state of its own (arena, slicer, duplicate
  // table, timestamp converter, sticky plugin, metrics delta); only the dispatcher, the
  // dictionary and the shared duplicate table are shared with other chunks. Safe to run for
  // several chunks at once. `guess` is the plugin of the document's category, which goes first
  // among equal claims.
  ChunkResult compress_chunk(const SliceInput& chunk, const std::optional<std::string>& guess);

  static std::vector<Token> merge_adjacent_tokens_static(std::vector<Token> tokens);
  // As merge_adjacent_tokens_static, for one chunk's tokens.
  static std::vector<Token> fuse_tokens_local(std::vector<Token> tokens);
  static void collect_dispatch_metrics_delta(DispatchMetricsDelta& delta, const CompressResult& result,
                                             SummedDuration elapsed, std::optional<std::uint64_t> slice_id);
  void apply_dispatch_metrics_delta_ref(const DispatchMetricsDelta& delta);

  const MetricsCollector& metrics() const noexcept { return metrics_; }
  const PipelineConfig& config() const noexcept { return config_; }
  PluginDispatcher& dispatcher() noexcept { return dispatcher_; }

 private:
  struct Road;
  // The parallel road's chunks, cut and prepared (compression_pipeline.cpp).
  struct ChunkHead;

  CompressionOutput compress_small(std::string_view text);
  CompressionOutput compress_stream_serial(const StreamReader& reader, std::optional<std::string> guess);
  // `head`: the reader's chunks, prepared already, or null.
  CompressionOutput compress_stream_parallel(const StreamReader& reader, const std::optional<std::string>& guess,
                                             ChunkHead* head);
  bool try_peel(Road& road, std::string_view text, const Plugin& skin);
  // One input line of the sequential or parallel road: a line that occurred before becomes the
  // shared duplicate table's reference, any other line is sliced and dispatched. `key` is the
  // line with its line end, `key_hash` what the duplicate table's prepare() gave for it.
  // Returns whether the line was replaced.
  bool road_line(Road& road, DedupLocalTable& local, std::string_view key, std::optional<std::uint64_t> key_hash,
                 const SliceInput& input, bool had_line_end);
  // Whether the repeated line `key` (with its line end, if it had one; `hash` as the duplicate
  // table's prepare() gave it) may become a reference; `in_run` where it goes on a run of the
  // same line (SameLines). Counts the repeats a plugin keeps.
  bool may_replace_line(std::string_view key, std::uint64_t hash, bool in_run);
  // A line of `line_bytes` that repeats an earlier one, as the reference tokens given (moved from).
  void push_repeat(Road& road, std::span<Token> reference, std::size_t line_bytes, bool line_ends_with_lf,
                   const std::string* source);
  // compress_chunk of `text` (the chunk, its envelopes taken off) with the dictionary given.
  // With `repeats` (per line, settled beforehand: 0, or 1 + the index in `references` of the
  // line's reference) those lines become their references and the shared duplicate table is
  // left alone; without, it is asked line by line. `line_keys`, where given with `repeats` and
  // holding a place for each of them, are where each line's key (the line with its end) starts
  // in `text` and its size, as the walk over the text's lines finds them: the lines are then
  // not looked for again.
  ChunkResult compress_chunk_text(
      const SliceInput& chunk, std::string_view text, const std::shared_ptr<DictionaryManager>& dictionary,
      const std::vector<std::uint32_t>* repeats, const std::vector<std::string>* references,
      const std::optional<std::string>& guess,
      const std::vector<std::pair<std::uint32_t, std::uint32_t>>* line_keys = nullptr);
  // Slices one input line and dispatches what the slicer completes, keeping the line ends.
  void feed_line(Road& road, const SliceInput& input, bool had_line_end);
  // Dispatches the paragraph the slicer still holds, followed by its line end.
  void flush_pending_paragraph(Road& road, const std::string* source);
  void finish_slicer(Road& road);
  // The output of a slice in a lossless per-line form, fenced line by line: its records and the
  // lines it left as written may fold by their shape.
  void push_record_lines(Road& road, std::vector<Token>& tokens, std::string_view slice);
  // The per-slice dispatch step; returns whether the output ended with a line feed.
  bool dispatch_slice(Road& road, const Slice& slice);
  bool folding_pays_more(const CompressResult& result, const Slice& slice) const;
  // Folds the lines of the fenced output that share a shape (core/line_templates/line_templates.hpp)
  // and takes the fences out; the templates go into the document's dictionary.
  // `dictionary_cleaning`, where it holds an errand, still works on `out.dictionary`: the fold
  // waits for it before it reads the dictionary. The errands that free the texts the fold joined
  // are added to `freeing`.
  void fold_line_templates(CompressionOutput& out, std::optional<WorkerPool::Errand>& dictionary_cleaning,
                           std::vector<WorkerPool::Errand>& freeing) const;
  // The road's delta has been applied; `base` is the road's base time; `placeholders` what the
  // slices' outputs show of redaction, which the document's legend explains. `text_names`, where
  // given, is what the tokens other than references name, read by the road beforehand (the
  // end passes would otherwise read every text again).
  CompressionOutput finish(std::vector<Token> tokens, std::optional<absl::Time> base,
                           std::uint64_t slice_count, std::uint64_t input_size,
                           std::chrono::steady_clock::time_point run_start,
                           const PlaceholderTally& placeholders,
                           std::optional<TextNames> text_names = std::nullopt);

  // The errands that free what the last run left, on the pool: waited for at the next run and
  // last of all as the pipeline goes, the rest of which is freed beside them.
  std::vector<WorkerPool::Errand> freeing_;
  // The run's dictionary comes first: the slicer and the engine hold further handles on it.
  std::shared_ptr<DictionaryManager> dict_manager_;
  PipelineConfig config_;
  PluginDispatcher dispatcher_;
  TextSlicer slicer_;
  DictionaryEngine dict_engine_;
  SharedDedupEngine shared_dedup_;
  LogReorderer reorderer_;
  MetricsCollector metrics_;
  TimestampConverter timestamp_converter_;
  ContentAnalyzer analyzer_;
  // The plugin list's secret guard, if it has one. It redacts the secrets that span lines in the
  // whole input before any slicing, lines holding a secret are kept from the duplicate table, and
  // the dictionary is cleaned with it, so that no secret reaches the output past the redaction
  // of the slices.
  const SecretGuard* redactor_ = nullptr;
  // The caller's call for when the input is no longer read (compress_str), for the current run.
  std::function<void()> input_read_;
  // The owners of the record tags the current input holds (core/plugin_interface/record_tags.hpp).
  std::vector<std::string_view> literal_tag_owners_;
  // The values behind the run's references, filled while the parallel road joins its chunks'
  // tokens, for the end passes of finish() (null elsewhere).
  std::shared_ptr<ManagerValues> values_ahead_;
  // The plugins that write one summary for the current input instead of one per slice: those
  // with a summary tag that the input does not hold, on the roads that cut it into slices.
  std::vector<const Plugin*> deferred_summaries_;
  // The plugins, not withheld from the current input, whose records keep a repeated line better
  // than a reference to it (PluginFacts::repeats_stay_records).
  std::vector<const Plugin*> repeat_keepers_;
  // Per repeated line (by its hash) that one of them keeps only so many repeats of, how many it
  // has kept so far in the current input.
  absl::flat_hash_map<std::uint64_t, std::uint32_t> kept_repeats_;
};

}  // namespace vantrel
