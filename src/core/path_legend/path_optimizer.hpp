#pragma once

// The inline path dictionary: a compacted text that uses path references ('$P12/foo.c') can
// carry its own legend as a last line ('paths: $P12=/work/app/src; ...'), so that the text can
// be read without the output's dictionary. The optimiser expands the references of such a
// legend, chooses with a cost model in estimated model tokens which directory prefixes of the
// path lines deserve a reference, numbers those from "$P1" in order of first use, rewrites the
// lines and writes a new legend; where no prefix pays off, the paths stay written out in full
// and the legend goes.
//
// Determinism: among candidate prefixes of equal score the one that sorts first bytewise is
// chosen, and unused entries are folded in token order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/path_legend/token_boundary.hpp"

namespace vantrel {

struct PathDictionaryOptions {
  // First pass: a prefix needs at least this many unassigned path lines.
  std::int64_t min_prefix_uses = 2;
  // Second pass: the same for prefixes below an already chosen one.
  std::int64_t min_nested_prefix_uses = 2;
  // First pass: subtracted from every score.
  std::int64_t prefix_extra_cost = 0;
  // First pass: the chosen scores must add up to this, else nothing is rewritten.
  std::int64_t min_total_saving = 0;
  // Second pass: added to the estimated cost of each nested reference.
  std::int64_t nested_reference_extra_cost = 1;
  // Inline legend: a reference must occur this often in the text to get an entry.
  std::uint64_t min_token_uses = 2;
  // When false both operations return the text unchanged.
  bool enabled = true;
  // Run the second pass.
  bool nested_prefixes = true;
};

// The process-wide options (never changed by the module: the defaults).
PathDictionaryOptions current_path_dictionary_options();

// One path found on a line: what stands before it (a status column), the path, and what
// stands after it (a parenthesised remark).
struct VcsPathOccurrence {
  std::string status;
  std::string path;
  std::string suffix;
  std::size_t line_index = 0;

  friend bool operator==(const VcsPathOccurrence&, const VcsPathOccurrence&) = default;
};

// How an inline legend names the prefixes it chooses. `Local`: "$P1", "$P2", ... in order of
// first use; fine for a text read on its own, but the decompression resolves every "$P" through
// the run's dictionary, where "$P1" is some other path. `RunReferences`: the run's own
// reference of each prefix, which resolves to that very prefix. Both choose the same prefixes
// and lines; only the names (and so the lengths) differ, and the run's ids vary with the
// threads that handed them out.
enum class LegendNames : std::uint8_t { Local, RunReferences };

// Appends the legend of the path references that the text uses at least `min_token_uses`
// times and that the engine's dictionary knows, then optimises it. The text comes back
// unchanged when the options are disabled, no reference is used often enough or none is known.
std::string append_optimized_inline_path_dictionary_with_options(
    std::string_view text, const DictionaryEngine& engine, const PathDictionaryOptions& options,
    LegendNames names = LegendNames::RunReferences);

// The same for a text in which the references it used are already read back as their values:
// append_optimized_inline_path_dictionary_with_options of the text with the references gives
// this where the options are enabled, some reference is used and known, and the legend written
// and read back gives the text its lines and entries as they are (no "\r", no legend line of
// the text's own, every value plain), with no reference of the text's own left over.
// Nothing where that would be the text as it stands less its last line end, with no other line
// end left at its end: the caller holds that text already.
std::optional<std::string> optimize_read_back_path_lines(std::string_view text, const DictionaryEngine& engine,
                                                         const PathDictionaryOptions& options,
                                                         LegendNames names = LegendNames::RunReferences);

// optimize_read_back_path_lines under either naming from one choice of prefixes: the first
// pass reads no name, so a caller that weighs the text under one naming and keeps it under the
// other need not choose twice. Only `write` hands out the run's references.
class ReadBackPathLegend {
 public:
  // Nothing where optimize_read_back_path_lines gives nothing.
  static std::optional<ReadBackPathLegend> prepare(std::string_view text, const DictionaryEngine& engine,
                                                   const PathDictionaryOptions& options);
  // optimize_read_back_path_lines(text, engine, options, names), the engine as it stands now.
  std::string write(LegendNames names) const&;
  // The same, using up the lines held: the last write.
  std::string write(LegendNames names) &&;

  ReadBackPathLegend(ReadBackPathLegend&&) noexcept;
  ReadBackPathLegend& operator=(ReadBackPathLegend&&) noexcept;
  ~ReadBackPathLegend();

 private:
  struct State;
  explicit ReadBackPathLegend(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// Whether the text ends with a legend line written by the optimiser.
bool ends_with_path_legend(std::string_view text) noexcept;

// Rewrites a text that carries "paths: " legend lines as described at the top of this file.
std::string optimize_path_dictionary_blocks_with_options(std::string_view text,
                                                         const PathDictionaryOptions& options);

// The path of a status-like line ('M src/a.c', '?? build/x.o (new)', 'src/a.c'); the caller
// sets `line_index`.
std::optional<VcsPathOccurrence> parse_vcs_path_line(std::string_view line);
// A quick answer for most lines of a build log: true only where parse_vcs_path_line turns the
// line away (it reads no status, and a blank stands inside the trimmed line).
bool blank_inside_before_trim(std::string_view line) noexcept;
std::optional<VcsPathOccurrence> split_path_with_suffix(std::string_view status, std::string_view rest);

// Every directory prefix of the path, shortest first: '/usr/local/lib/x.so' gives "/usr",
// "/usr/local", "/usr/local/lib". A rename ('a -> b') and a text longer than 4096 bytes give none.
std::vector<std::string> generate_prefix_candidates(std::string_view path);

// The estimated model-token cost of a text: (characters + 3) / 4.
std::int64_t estimate_path_tokens(std::string_view text) noexcept;

// The number of a "$P" token: the rest read as an unsigned decimal (one leading "+" allowed);
// nothing when it is not one.
std::optional<std::uint64_t> path_token_number(std::string_view token) noexcept;

}  // namespace vantrel
