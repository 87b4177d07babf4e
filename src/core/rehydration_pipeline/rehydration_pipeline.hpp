#pragma once

// Turns an output document back into text: joins the tokens, lets every plugin restore its own
// compact forms, undoes the pipeline prefix, resolves the references still standing and expands
// fuzzy-duplicate lines.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/document/document.hpp"
#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary.hpp"
#include "core/run_metrics/metrics.hpp"
#include "core/utils/result.hpp"

namespace vantrel {

enum class RehydrationErrorKind { UnknownToken, DictResolutionFailed };

struct RehydrationError {
  RehydrationErrorKind kind;
  std::string reference;
};

// "E_REHYDRATION_UNKNOWN_TOKEN:{}" / "E_REHYDRATION_DICT_RESOLUTION_FAILED:{}".
std::string to_string(const RehydrationError& error);

// The first well-formed reference ("$PK" or one of "$C", "$D", "$M", "$P", then digits only)
// in the text; in AI mode "$D" references are passed over.
std::optional<std::string> find_unresolved_dict_token(std::string_view text, bool ai_mode);

// Only where the timestamp converter writes "$PL" (at a line start or right after a leading
// "[T+{}ms] ", followed by a blank or the line end) does it become "[Pipeline]" again; a "$PL"
// anywhere else is the user's own text.
std::string restore_pipeline_prefix(std::string_view text);

// The value `reference` (a whole "$..." reference) names in its table, as
// Dictionary::resolve_one_level finds it, without copying it; nothing when there is none.
const std::string* reference_value(const Dictionary& dictionary, std::string_view reference);

// Whether any table reference_value reads holds an entry: a document without one has no
// reference to resolve, however many "$" its text holds.
bool has_reference_values(const Dictionary& dictionary) noexcept;

// Dictionary::resolve_recursive(text, limit) (limit non-zero) done inside `text`'s own buffer,
// for the case where one pass settles it: every value found holds no "$", no value lands next
// to a reference that stays (where it could lengthen that reference), the result stays within
// `limit`, and the text only grows or only shrinks along the way. Returns false, with `text`
// untouched, in every other case; the caller then resolves the usual way.
bool resolve_in_place(const Dictionary& dictionary, std::string& text, std::size_t limit);

// Lines carrying "// [FUZZY_DUP]" rebuilt from their base and patch items.
std::string expand_fuzzy_duplicates(std::string_view text, const Dictionary& dictionary, bool ai_mode);

// The reading-mode filter: error lines with their neighbours, key and structural lines, and
// notes counting the lines skipped.
std::string filter_for_ai(std::string_view text);

// What a first reading of a document's tokens tells the restore that joins them on a second
// reading: their bytes, and how often each reference stands.
class TokenCensus {
 public:
  void add(const Token& token);
  // One text token or marker value of `bytes` bytes; one reference element standing `count`
  // times (more than one for a counted element).
  void add_text(std::size_t bytes) noexcept;
  void add_reference(std::string reference, std::uint32_t count = 1);

 private:
  friend class RehydrationPipeline;
  std::size_t token_bytes_ = 0;  // every token's text, repetitions counted
  std::size_t other_bytes_ = 0;  // the same for tokens that are not references
  absl::flat_hash_map<std::string, std::size_t> references_;
  // The repetitions that counted elements stand for, per reference.
  absl::flat_hash_map<std::string, std::uint64_t> counted_;
};

class RehydrationPipeline;

// Where a second reading of a document puts its tokens while the joined text grows: the bytes
// of a text token or a marker's value go straight into `text()`, a reference is resolved as it
// comes.
class JoinSink {
 public:
  JoinSink(const JoinSink&) = delete;
  JoinSink& operator=(const JoinSink&) = delete;

  // The joined text so far: a text token's bytes are appended to it.
  std::string& text() noexcept { return out_; }
  // One reference element standing `count` times, resolved.
  void reference(std::string_view reference, std::uint32_t count = 1);
  // Any token, each repetition: its text appended or its reference resolved.
  void token(const Token& token);

 private:
  friend class RehydrationPipeline;
  JoinSink(const RehydrationPipeline& pipeline, std::size_t budget) : pipeline_(pipeline), budget_(budget) {}

  const RehydrationPipeline& pipeline_;
  std::size_t budget_;
  std::string out_;
  std::optional<RehydrationError> error_;  // the first failure; nothing is resolved after it
};

class RehydrationPipeline {
 public:
  // Plugins are put in ascending priority, equal priorities keeping the given order.
  RehydrationPipeline(Dictionary dictionary, PluginList plugins, bool skip_unresolved_check);

  Result<std::string, RehydrationError> rehydrate(const CompressionOutput& output) const {
    return rehydrate_with(output, false);
  }
  // The same restore taking the output over: a document of one text token becomes the working
  // text without being copied.
  Result<std::string, RehydrationError> rehydrate(CompressionOutput&& output) const;
  Result<std::string, RehydrationError> rehydrate_with(const CompressionOutput& output, bool ai_mode) const;
  Result<std::string, RehydrationError> rehydrate_tokens_with(const std::vector<Token>& tokens,
                                                              bool ai_mode) const;
  // The same restore as rehydrate, for a document whose tokens are not held: `read_tokens(sink)`
  // hands each token to `sink` in order (a second reading of the document), and `census` is what
  // a first reading counted. A large document of many small tokens is then never a list of
  // token records in memory, and a text token is never a string of its own.
  Result<std::string, RehydrationError> rehydrate_streamed(const std::function<void(JoinSink&)>& read_tokens,
                                                           const TokenCensus& census,
                                                           const CompressionMetadata& metadata) const;

  // Restore timings go to this collector from now on (none by default).
  void attach_metrics(MetricsCollector metrics) { metrics_.emplace(std::move(metrics)); }
  const std::optional<MetricsCollector>& metrics() const noexcept { return metrics_; }
  const PluginList& plugins() const noexcept { return plugins_; }
  const Dictionary& dictionary() const noexcept { return dictionary_; }

 private:
  std::string resolve(std::string_view text, bool ai_mode) const;
  // Of a token list: the joined text's expected size, each reference counted at its value's
  // size, and what restoring the document may produce (see with_joined in rehydration_pipeline.cpp).
  struct JoinPlan {
    std::size_t total = 0;
    std::size_t budget = 0;
    std::optional<RehydrationError> error;  // a document whose counts ask too much
  };
  JoinPlan plan_join(const std::vector<Token>& tokens) const;
  // Bytes that `count` counted repetitions of `reference` restore to, added to `bytes`; an
  // error once the sum passes kCountedRestoreBytes.
  std::optional<RehydrationError> add_counted(std::uint64_t& bytes, std::string_view reference,
                                              std::uint64_t count) const;
  // The tokens joined with their references resolved, as `plan` (made for them) foresees; a
  // non-const list is emptied token by token as it is copied.
  template <typename Tokens>
  Result<std::string, RehydrationError> join_tokens(Tokens& tokens, bool ai_mode, const JoinPlan& plan) const;
  // Appends one token (each repetition) with its references resolved, within `budget`.
  std::optional<RehydrationError> append_token(std::string& out, const Token& token, bool ai_mode,
                                               std::size_t budget) const;
  // Appends one resolution of the reference `ref`, within `budget`.
  std::optional<RehydrationError> append_reference(std::string& out, std::string_view ref, bool ai_mode,
                                                   std::size_t budget) const;
  friend class JoinSink;
  // What the token adds to the joined text, a reference counted at its value's size.
  std::size_t joined_size(const Token& token) const;
  // Every step after the tokens are joined; `budget` bounds what resolving may add (see
  // restore_budget in rehydration_pipeline.cpp).
  Result<std::string, RehydrationError> restore_joined(std::string text, const CompressionMetadata& metadata,
                                                       bool ai_mode, std::size_t budget) const;

  // Used by one thread only; recording a sample is the one change a restore makes.
  mutable std::optional<MetricsCollector> metrics_;
  PluginList plugins_;
  Dictionary dictionary_;
  bool skip_unresolved_check_;
};

}  // namespace vantrel
