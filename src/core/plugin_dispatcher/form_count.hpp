#pragma once

// The reader's tokens of a form that is its slice with a few stretches rewritten (a path made a
// reference here and there), taken from the slice's count and a count of the lines that differ
// instead of a second walk over the whole form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/document/document.hpp"
#include "core/token_cost/token_count.hpp"

namespace vantrel {

// The counts of the stretches in which `form` differs from `slice`: the form's count is the
// slice's count less `slice_part` plus `form_part` (model_token_count, exactly).
struct ChangedStretches {
  std::uint64_t slice_part = 0;
  std::uint64_t form_part = 0;
};

// Nothing where more than `max_bytes` bytes of the two (both sides added) would have to be
// counted: a form rewritten throughout is cheaper to count whole.
std::optional<ChangedStretches> changed_stretches(std::string_view slice, std::string_view form,
                                                  std::size_t max_bytes) noexcept;

// model_token_count(tokens) of a plugin's form for `slice`, where `slice_count` counts the
// slice: a form that is one text token mostly the same as the slice is counted by its changed
// stretches, the slice's whole count taken instead (the frame reads most of it anyway when the
// form is this close to it, and reuses it); any other form is counted whole.
std::uint64_t form_token_count(const std::vector<Token>& tokens, std::string_view slice,
                               TokenCounter& slice_count) noexcept;

}  // namespace vantrel
