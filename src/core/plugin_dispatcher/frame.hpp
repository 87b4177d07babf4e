#pragma once

// What the dispatcher asks of every plugin's output for a slice, whatever the plugin: it keeps
// each line of the slice that reports an error or a failure, and it costs the reader no more
// tokens than the slice as it came.

#include <absl/functional/function_ref.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/dictionary/dictionary_engine.hpp"

namespace vantrel {

enum class FailureLinesOutcome : std::uint8_t {
  Kept,        // the output holds every failure line (or the slice has none)
  LinesAdded,  // the lines it lacked are now in it, verbatim, each at its place
  UseSlice,    // the lines would cost more than `allowance`, or one could not be put back
               // where the plugin's restore leaves it alone
};

// Puts back into `tokens`, the plugin's output for `slice`, each line of the slice that reports
// a failure (core/failure_lines/failure_lines.hpp) and that no output line holds with nearly all its
// words and numbers (dictionary references read as their values), or with its message after the
// head the plugin names (Plugin::line_head) as written and the words that make it a failure
// line, nor the plugin's restore gives back as it was. A line put back goes after the output line of the nearest line before
// it that the output keeps as it is, else before that of the nearest one after it, else at the
// end. `allowance`: the reader's tokens the lines put back may cost, asked for only where a line
// is missing (it may cost a count of the whole slice).
FailureLinesOutcome keep_failure_lines(const Plugin& plugin, std::string_view slice, std::vector<Token>& tokens,
                                       const DictionaryEngine& engine, Arena& arena,
                                       absl::FunctionRef<std::uint64_t()> allowance);

// The reader's tokens of a token list (core/token_cost/token_count.hpp), references as written.
std::uint64_t model_token_count(const std::vector<Token>& tokens) noexcept;

// Whether the token list is the slice's text itself.
bool output_is_slice(const std::vector<Token>& tokens, std::string_view slice) noexcept;

// Whether a plugin's output saves the reader nothing: text tokens only that join to the slice's
// bytes (the form the frame puts in place of one that was no cheaper, or a plugin that found
// nothing to rewrite). Such a claim gives way to the next claimant. Bytes are compared only when
// the lengths agree.
bool output_gives_way(const std::vector<Token>& tokens, std::string_view slice) noexcept;

// Whether the plugin's own restore gives the slice back from its output, byte for byte, the
// references read as their values. A restore that fails gives nothing back.
bool restores_slice(const Plugin& plugin, const std::vector<Token>& tokens, std::string_view slice,
                    const DictionaryEngine& engine);

}  // namespace vantrel
