#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/compression_pipeline/types.hpp"
#include "core/error_isolation/types.hpp"
#include "core/observability/observability.hpp"
#include "core/utils/unicode.hpp"

namespace vantrel {

namespace {

constexpr std::string_view kLogTarget = "vantrel::core::compression_pipeline";
constexpr std::string_view kPassthroughKey = "dispatcher_passthrough";

using Clock = std::chrono::steady_clock;

// An explicit newline slice of the slicer: nothing but line feeds, standing for line ends.
bool is_newline_slice(const Slice& s) {
  const std::string_view t = s.view();
  return s.slice_type == SliceType::Line && !t.empty() && t.find_first_not_of('\n') == std::string_view::npos;
}

// The first bytes of a large input for the document classification; a character cut by the
// limit becomes U+FFFD.
std::string classification_prefix(std::string_view text) {
  if (text.size() <= kClassifyPrefixBytes) return std::string(text);
  const std::size_t cut = unicode::floor_char_boundary(text, kClassifyPrefixBytes);
  std::string head(text.substr(0, cut));
  if (cut < kClassifyPrefixBytes) head.append("\xEF\xBF\xBD");
  return head;
}

// The initial sticky plugin of a category, when there is one.
std::optional<std::string> plugin_of(const std::optional<Category>& category) {
  if (!category) return std::nullopt;
  const auto name = category->initial_sticky_plugin();
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::string_view metadata_value(const CompressResult& r, const std::string& key) {
  if (!r.metadata) return "unknown";
  auto it = r.metadata->find(key);
  return it == r.metadata->end() ? std::string_view("unknown") : std::string_view(it->second);
}

}  // namespace

std::string to_string(const PipelineError& error) {
  std::string_view code = "E_PIPELINE_CUSTOM:";
  switch (error.kind) {
    case PipelineErrorKind::Stream:
      code = "E_PIPELINE_STREAM:";
      break;
    case PipelineErrorKind::Slicer:
      code = "E_PIPELINE_SLICER:";
      break;
    case PipelineErrorKind::Dispatcher:
      code = "E_PIPELINE_DISPATCHER:";
      break;
    case PipelineErrorKind::Dict:
      code = "E_PIPELINE_DICTIONARY:";
      break;
    case PipelineErrorKind::Dedup:
      code = "E_PIPELINE_DEDUP:";
      break;
    case PipelineErrorKind::Io:
      code = "E_PIPELINE_IO:";
      break;
    case PipelineErrorKind::Custom:
      code = "E_PIPELINE_CUSTOM:";
      break;
  }
  return std::string(code) + error.payload;
}

std::uint64_t token_size(const Token& token) noexcept {
  return token.text.size() + (token.is_marker() ? 4 : 0);
}

std::uint64_t token_estimate(const Token& token) noexcept {
  switch (token.kind) {
    case Token::Kind::Text:
      return token.text.size() / 4;
    case Token::Kind::DictRef:
      return 1;
    case Token::Kind::Marker:
      return 2;
  }
  return 0;
}

// Scratch state of one road (and of a peel attempt, which shares the road's delta).
struct CompressionPipeline::Road {
  explicit Road(DedupLimits limits, DispatchMetricsDelta& d) : delta(d), dedup(limits) {}

  Arena arena;
  std::vector<Token> tokens;
  DispatchMetricsDelta& delta;
  DedupEngine dedup;
  std::optional<std::string> sticky;
  std::vector<Slice> slices;  // reused for every line
  // Whether a line end followed the last line that went into the slicer's paragraph buffer.
  bool paragraph_line_end = false;
  // Set while the text run ends with a line end that the road added itself.
  bool ends_with_added_line_end = false;
  // Text of the Text tokens since the last other token. Neighbouring text is gathered here and
  // becomes one owned token, so each byte is copied once and the token list stays short.
  std::string text_run;

  void push_owned(Token t) {
    if (t.is_text()) {
      text_run.append(t.text.view());
    } else {
      flush_text_run();
      tokens.push_back(std::move(t).into_owned());
    }
    ends_with_added_line_end = false;
  }
  void push_line_end(std::string_view text) {
    if (text.empty()) return;
    text_run.append(text);
    ends_with_added_line_end = true;
  }
  void flush_text_run() {
    if (text_run.empty()) return;
    tokens.push_back(Token::make_text(CowStr(std::move(text_run))));
    text_run = std::string();
  }
  // The road's tokens, the last text run included.
  std::vector<Token>& finished_tokens() {
    flush_text_run();
    return tokens;
  }
};

CompressionPipeline::CompressionPipeline(PipelineConfig config, PluginList plugins, MetricsCollector metrics)
    : dict_manager_(DictionaryManager::create()),
      config_(config),
      dispatcher_(std::move(plugins), config.plugin_timeout_ms,
                  SafeExecutor{std::chrono::milliseconds(1000), true}),
      slicer_(
          TextSlicer::with_dict_manager(config.suppress_newline_slices, config.slicing_mode, dict_manager_)),
      dict_engine_(DictionaryEngine::with_manager(dict_manager_)),
      shared_dedup_(config.dedup),
      reorderer_(config.reorder),
      metrics_(std::move(metrics)) {
  timestamp_converter_.clear();
}

Result<CompressionOutput, PipelineError> CompressionPipeline::compress_str(std::string_view text) {
  const StreamReader reader = StreamReader::from_str_owned(std::string(text));
  return compress_stream(reader);
}

CompressionOutput CompressionPipeline::compress_stream(const StreamReader& reader) {
  VT_SPAN("compress_stream");
  const std::uint64_t n = reader.size();
  if (metrics_.enabled()) metrics_.run_input_bytes = n;
  metrics_.start_module("compression_pipeline");

  if (n > 0 && n < kSmallRoadLimit) return compress_small(reader.text());

  std::optional<std::string> sticky;
  if (n >= kSmallRoadLimit)
    sticky = plugin_of(analyzer_.document_category(classification_prefix(reader.text())));
  // Input of at least config_.parallel_threshold_bytes belongs to the parallel road while
  // reordering is off; that road is not part of the pipeline yet, so all large input is read
  // sequentially, which gives the same token stream apart from chunk effects.
  return compress_stream_serial(reader, std::move(sticky));
}

bool CompressionPipeline::dispatch_slice(Road& road, const Slice& slice) {
  const auto start = Clock::now();
  const std::vector<std::string_view> preferred = analyzer_.candidate_plugins_for_slice(slice);
  const std::vector<std::string> hints(preferred.begin(), preferred.end());
  CompressResult result = dispatcher_.dispatch_slice_sticky(slice, &hints, dict_engine_, road.dedup,
                                                            road.arena, &timestamp_converter_, road.sticky);
  collect_dispatch_metrics_delta(road.delta, result, Clock::now() - start, slice.slice_id);
  bool ends_with_lf = false;
  if (!result.tokens.empty()) {
    const Token& last = result.tokens.back();
    ends_with_lf = !last.is_dict_ref() && !last.text.empty() && last.text.view().back() == '\n';
  }
  for (Token& t : result.tokens) road.push_owned(std::move(t));
  return ends_with_lf;
}

// Line ends that the slices themselves do not carry are written as text tokens: the one after a
// paragraph's last line (unless the plugin's output already ends with one), and each blank line
// with its own white space and line end. Otherwise neighbouring lines would run together when
// the text is restored.
void CompressionPipeline::feed_line(Road& road, const SliceInput& input, bool had_line_end) {
  road.slices.clear();
  slicer_.push_slices_by_mode(input, road.slices);

  if (config_.slicing_mode == kSlicingPerLine) {
    for (const Slice& s : road.slices) dispatch_slice(road, s);
    if (had_line_end) road.push_line_end("\n");
    return;
  }

  const std::string_view text = input.text.view();
  const bool has_content = !unicode::trim(text).empty();
  bool own_slice = false;  // a tag or indentation slice of this very line (structured mode)
  for (const Slice& s : road.slices) {
    if (s.slice_type != SliceType::Paragraph && !is_newline_slice(s)) own_slice = true;
  }
  if (has_content && !own_slice) road.paragraph_line_end = had_line_end;
  // With newline slices on, the slicer's own slices stand for the line ends around blank lines.
  const bool slicer_marks_blank = !has_content && !config_.suppress_newline_slices;

  for (const Slice& s : road.slices) {
    const bool ends_with_lf = dispatch_slice(road, s);
    if (s.slice_type == SliceType::Paragraph) {
      if (!slicer_marks_blank && road.paragraph_line_end && !ends_with_lf) road.push_line_end("\n");
    } else if (!is_newline_slice(s)) {
      if (had_line_end && !ends_with_lf) road.push_line_end("\n");
    }
  }
  if (!has_content && config_.suppress_newline_slices) {
    road.push_line_end(text);
    if (had_line_end) road.push_line_end("\n");
  }
}

void CompressionPipeline::flush_pending_paragraph(Road& road, const std::string* source) {
  if (slicer_.paragraph_line_count() == 0) return;
  const std::uint64_t end_line =
      slicer_.paragraph_start_line().value_or(1) + slicer_.paragraph_line_count() - 1;
  if (auto slice = slicer_.flush_paragraph_buffer(end_line, source)) {
    const bool ends_with_lf = dispatch_slice(road, *slice);
    if (road.paragraph_line_end && !ends_with_lf) road.push_line_end("\n");
  }
  road.paragraph_line_end = false;
}

void CompressionPipeline::finish_slicer(Road& road) {
  for (const Slice& s : slicer_.flush()) {
    const bool ends_with_lf = dispatch_slice(road, s);
    if (road.paragraph_line_end && !ends_with_lf) road.push_line_end("\n");
  }
  road.paragraph_line_end = false;
}

CompressionOutput CompressionPipeline::compress_small(std::string_view text) {
  VT_SPAN("compress_small");
  DispatchMetricsDelta delta;
  Road road(config_.dedup, delta);
  const auto run_start = Clock::now();
  timestamp_converter_.clear();
  metrics_.start_module("plugin_dispatcher");

  bool peeled = false;
  if (auto name = plugin_of(analyzer_.document_skin(text))) {
    if (const Plugin* skin = dispatcher_.find_plugin(*name)) peeled = try_peel(road, text, *skin);
  }
  if (!peeled) {
    std::optional<std::string> unwrapped = dispatcher_.unwrap_recursive(text);
    const std::string_view body = arena_copy(road.arena, unwrapped ? std::string_view(*unwrapped) : text);
    Slice slice;
    slice.text = CowStr::borrowed(body);
    slice.slice_id = slicer_.take_slice_id();
    const SpecialContentFlags flags = detect_and_add_special_content(body, slicer_.dict_manager());
    slice.has_path = flags.has_path;
    slice.has_macros = flags.has_macros;
    slice.has_compile_command = flags.has_compile_command;
    slice.has_stack_trace = flags.has_stack_trace;
    slice.has_log_header = flags.has_log_header;
    slice.byte_offset = 0;
    slice.start_line = 1;
    slice.end_line = 1;
    slice.slice_type = SliceType::Line;
    road.sticky.reset();
    dispatch_slice(road, slice);
  }
  metrics_.end_module("plugin_dispatcher");
  return finish(road, 1, text.size(), run_start);
}

bool CompressionPipeline::try_peel(Road& road, std::string_view text, const Plugin& skin) {
  std::optional<std::pair<std::string, std::string>> peeled;
  try {
    peeled = skin.peel_document(text);
  } catch (...) {
    // A fault in the wrapper test only costs the peel; the text is still compressed whole.
    log_panic(panic_message(std::current_exception()));
  }
  if (!peeled) {
    obs::log_lazy(obs::Level::Debug, kLogTarget,
                  [&] { return fmt::format("two-tier peel_miss: plugin '{}' returned None", skin.name()); });
    return false;
  }
  std::string head = std::move(peeled->first);
  std::optional<std::string> unwrapped = dispatcher_.unwrap_recursive(peeled->second);
  const StreamReader inner =
      StreamReader::from_str_owned(unwrapped ? std::move(*unwrapped) : std::move(peeled->second));

  Road attempt(config_.dedup, road.delta);
  LineIterator lines = inner.iter_lines();
  while (auto line = lines.next()) {
    const bool had_line_end = line->byte_offset + line->text.size() < inner.size();
    feed_line(attempt, *line, had_line_end);
  }
  finish_slicer(attempt);

  std::string prefix;
  if (!head.empty()) {
    prefix = std::move(head);
    if (prefix.back() != '\n') prefix.push_back('\n');
  } else {
    const std::size_t lf = text.find('\n');
    std::string_view first = text.substr(0, lf);
    if (lf != std::string_view::npos && !first.empty() && first.back() == '\r') first.remove_suffix(1);
    prefix.assign(first);
    prefix.push_back('\n');
  }
  std::uint64_t size = prefix.size();
  for (const Token& t : attempt.finished_tokens()) size += token_size(t);
  if (size >= text.size()) return false;

  road.push_owned(Token::make_text(CowStr(std::move(prefix))));
  for (Token& t : attempt.tokens) road.push_owned(std::move(t));
  return true;
}

CompressionOutput CompressionPipeline::compress_stream_serial(const StreamReader& reader,
                                                              std::optional<std::string> sticky) {
  VT_SPAN("compress_stream_serial");
  DispatchMetricsDelta delta;
  Road road(config_.dedup, delta);
  const auto run_start = Clock::now();
  timestamp_converter_.clear();
  DedupLocalTable local;
  local.reserve(kLocalDedupCapacity);
  road.sticky = std::move(sticky);
  metrics_.start_module("plugin_dispatcher");

  const bool reorder = config_.reorder.enabled;
  std::uint64_t line_counter = 0;
  std::uint64_t released = 0;
  std::string key_buf;

  // A released line of the reorderer: checked against the duplicate table, else sliced. Each
  // one is a line of its own, so each is followed by a line end.
  auto process_released = [&](const std::string& line, std::uint64_t byte_offset, std::uint64_t line_number,
                              const std::string* source) {
    auto r = shared_dedup_.dedup_cross_slice_with_local(line, dict_engine_, local);
    if (r && !r->empty()) {
      flush_pending_paragraph(road, source);
      for (Token& t : *r) road.push_owned(std::move(t));
      road.push_line_end("\n");
      return;
    }
    feed_line(road, SliceInput{CowStr::borrowed(line), byte_offset, line_number, source}, true);
  };

  for (const SliceInput& chunk : reader.split_for_parallel(1)) {
    std::optional<std::string> unwrapped = dispatcher_.unwrap_recursive(chunk.text.view());
    // Lines are read from the input's own reader when the chunk is all of it, so that nothing
    // is copied; an unwrapped or partial chunk gets a reader of its own.
    std::optional<StreamReader> own;
    const StreamReader* source_reader = &reader;
    if (unwrapped) {
      own.emplace(StreamReader::from_str_owned(std::move(*unwrapped)));
      source_reader = &*own;
    } else if (chunk.text.size() != reader.size()) {
      own.emplace(StreamReader::from_str_owned(chunk.text.to_string()));
      source_reader = &*own;
    }
    const std::string_view chunk_text = source_reader->text();
    LineIterator lines = source_reader->iter_lines();

    while (auto line = lines.next()) {
      ++line_counter;
      if (reorder) {
        for (const std::string& r : reorderer_.process_line(std::string(line->text.view()))) {
          process_released(r, chunk.byte_offset + line->byte_offset, chunk.line_number + released,
                           chunk.source);
          ++released;
        }
        continue;
      }

      const std::string_view text = line->text.view();
      const bool had_line_end = line->byte_offset + text.size() < chunk_text.size();
      // The key is the line with "\n" when a line end followed; where the input has exactly that
      // it is a view into the input.
      std::string_view key = text;
      if (had_line_end) {
        const std::size_t end = line->byte_offset + text.size();
        if (!line->text.is_owned() && text.data() == chunk_text.data() + line->byte_offset &&
            chunk_text[end] == '\n') {
          key = chunk_text.substr(line->byte_offset, text.size() + 1);
        } else {
          key_buf.assign(text);
          key_buf.push_back('\n');
          key = key_buf;
        }
      }
      auto r = shared_dedup_.dedup_cross_slice_with_local(key, dict_engine_, local);
      if (r && !r->empty()) {
        // Lines still waiting in the slicer come first, or the reference would overtake them.
        flush_pending_paragraph(road, chunk.source);
        for (Token& t : *r) road.push_owned(std::move(t));
        continue;
      }
      feed_line(road,
                SliceInput{std::move(line->text), chunk.byte_offset + line->byte_offset,
                           chunk.line_number - 1 + line->line_number, chunk.source},
                had_line_end);
    }
  }

  if (reorder) {
    for (const std::string& r : reorderer_.flush()) {
      ++released;
      process_released(r, 0, released, nullptr);
    }
  }
  finish_slicer(road);
  if (reorder && road.ends_with_added_line_end && !reader.text().empty()) {
    // Released lines all get a line end; the input's last line may have had none.
    const char last = reader.text().back();
    if (last != '\n' && last != '\r') road.text_run.pop_back();
  }

  metrics_.end_module("plugin_dispatcher");
  return finish(road, line_counter, reader.size(), run_start);
}

CompressionOutput CompressionPipeline::finish(Road& road, std::uint64_t slice_count, std::uint64_t input_size,
                                              Clock::time_point run_start) {
  apply_dispatch_metrics_delta_ref(road.delta);
  CompressionOutput out;
  out.tokens = merge_adjacent_tokens_static(std::move(road.finished_tokens()));

  std::uint64_t compressed_size = 0;
  std::uint64_t compressed_tokens = 0;
  for (const Token& t : out.tokens) {
    compressed_size += token_size(t);
    compressed_tokens += token_estimate(t);
  }
  if (metrics_.enabled()) {
    metrics_.run_compressed_bytes = compressed_size;
    metrics_.slice_total += slice_count;
  }

  CompressionMetadata& m = out.metadata;
  m.original_size = input_size;
  m.compressed_size = compressed_size;
  m.original_tokens = input_size / 4;
  m.compressed_tokens = compressed_tokens;
  m.token_savings = m.original_tokens > compressed_tokens ? m.original_tokens - compressed_tokens : 0;
  m.compression_ratio =
      input_size == 0 ? 1.0f : static_cast<float>(compressed_size) / static_cast<float>(input_size);
  m.token_ratio = m.original_tokens == 0
                      ? 1.0f
                      : static_cast<float>(compressed_tokens) / static_cast<float>(m.original_tokens);
  m.slice_count = slice_count;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run_start).count();
  m.processing_time_ms = static_cast<unsigned __int128>(elapsed > 0 ? elapsed : 0);
  if (timestamp_converter_.base) m.base_timestamp = format_base_timestamp(*timestamp_converter_.base);

  out.dictionary = dict_engine_.manager() ? dict_engine_.manager()->snapshot() : Dictionary{};
  metrics_.end_module("compression_pipeline");
  return out;
}

std::vector<Token> CompressionPipeline::merge_adjacent_tokens_static(std::vector<Token> tokens) {
  std::vector<Token> out;
  out.reserve(tokens.size());
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (!tokens[i].is_text() || i + 1 == tokens.size() || !tokens[i + 1].is_text()) {
      out.push_back(std::move(tokens[i]));
      ++i;
      continue;
    }
    std::size_t j = i;
    std::size_t total = 0;
    while (j < tokens.size() && tokens[j].is_text()) total += tokens[j++].text.size();
    std::string merged;
    merged.reserve(total);
    for (std::size_t k = i; k < j; ++k) merged.append(tokens[k].text.view());
    out.push_back(Token::make_text(CowStr(std::move(merged))));
    i = j;
  }
  return out;
}

void CompressionPipeline::collect_dispatch_metrics_delta(DispatchMetricsDelta& delta,
                                                         const CompressResult& result, SummedDuration elapsed,
                                                         std::optional<std::uint64_t> slice_id) {
  const std::string key = result.plugin ? *result.plugin : std::string(kPassthroughKey);
  if (result.plugin) {
    auto& d = delta.detect_stats[key];
    d.calls += 1;
    d.total.add(elapsed);
  }
  auto& c = delta.compress_stats[key];
  c.calls += 1;
  c.total.add(elapsed);

  const std::string_view tier = metadata_value(result, "parse_tier");
  const std::string_view reason = metadata_value(result, "parse_reason");
  if (tier == "degraded" || reason == "plugin_failed") {
    delta.fallbacks[key] += 1;
    delta.events.push_back(
        DispatchMetricsDelta::Event{result.plugin, "dispatcher_degraded",
                                    fmt::format("parse_tier={}, parse_reason={}", tier, reason), slice_id});
  }
}

void CompressionPipeline::apply_dispatch_metrics_delta_ref(const DispatchMetricsDelta& delta) {
  for (const auto& [plugin, count] : dispatcher_.take_panic_counts()) {
    for (std::uint32_t i = 0; i < count; ++i) metrics_.inc_plugin_panic(plugin);
  }
  for (const auto& [plugin, s] : delta.detect_stats)
    metrics_.record_plugin_detect_batch(plugin, s.calls, s.total);
  for (const auto& [plugin, s] : delta.compress_stats)
    metrics_.record_plugin_compress_batch(plugin, s.calls, s.total);
  for (const auto& [plugin, n] : delta.fallbacks) metrics_.inc_plugin_fallback_by(plugin, n);
  for (const auto& e : delta.events) {
    std::optional<std::string_view> plugin;
    if (e.plugin) plugin = *e.plugin;
    metrics_.log_plugin_error("plugin_dispatcher", plugin, e.error_kind, e.message, e.slice_id);
  }
}

}  // namespace vantrel
