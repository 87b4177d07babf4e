#pragma once

// The reader's tokens of a form that is its slice with a few stretches rewritten (a path made a
// reference here and there), taken from the slice's count and a count of the words and lines
// that differ instead of a second walk over the whole form.

#include <array>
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

// A plugin's form for a slice as the frame counts it: its whole count, or, for a form that is
// one text token mostly the same as the slice, the counts of the stretches in which the two
// differ (`changed`), the slice's count left to be taken as far as a rule needs it.
struct FormTokens {
  std::uint64_t whole = 0;  // where `changed` is empty
  std::optional<ChangedStretches> changed;
  // model_token_count(tokens) of the form (the slice counted whole for a form told by its changes).
  std::uint64_t count(TokenCounter& slice_count) const noexcept {
    return changed ? slice_count.total() - changed->slice_part + changed->form_part : whole;
  }
};
FormTokens form_tokens_of(const std::vector<Token>& tokens, std::string_view slice) noexcept;
// The changed stretches of a form that form_tokens_of tells by them; nothing for a form it
// counts whole (model_token_count).
std::optional<ChangedStretches> form_changes(const std::vector<Token>& tokens, std::string_view slice) noexcept;

// model_token_count(tokens) of a plugin's form for `slice`, where `slice_count` counts the
// slice: a form that is one text token mostly the same as the slice is counted by its changed
// stretches, the slice's whole count taken instead (the frame reads most of it anyway when the
// form is this close to it, and reuses it) and left in `slice_total`; any other form is counted
// whole, and `slice_total` left alone.
std::uint64_t form_token_count(const std::vector<Token>& tokens, std::string_view slice, TokenCounter& slice_count,
                               std::optional<std::uint64_t>& slice_total) noexcept;

// A plugin's form is kept when it costs at most (n - 1) / n of the slice's tokens: the count is
// an estimate, a few per cent off either way, and a form must save more than that margin.
inline constexpr std::uint64_t kFormMarginDivisor = 50;
constexpr std::uint64_t form_budget(std::uint64_t slice_tokens) noexcept {
  return slice_tokens * (kFormMarginDivisor - 1) / kFormMarginDivisor;
}

// Whether a form of `form` tokens is within form_budget of the slice's count, the slice counted
// (by `slice_count`) only as far as that takes; `slice_total`, where given, is its whole count,
// and `slice_floor` all that the quick pass over it could count (model_token_count_floor, not
// stopped at a bound), which it is not read again for.
bool form_fits(std::uint64_t form, std::string_view slice, TokenCounter& slice_count,
               const std::optional<std::uint64_t>& slice_total,
               std::optional<std::uint64_t> slice_floor = std::nullopt) noexcept;
// Whether a form of at most `form` tokens is sure to fit the slice, told by the quick pass over
// the slice alone (model_token_count_reaches): false where it cannot tell, and then all that the
// pass could count is left in `*slice_floor` where given (the pass read the whole slice for it).
// A `*slice_floor` that holds that count already tells it without the pass. A bound the pass is
// unlikely to reach on a short slice is not tried (false, `*slice_floor` left alone): the slice's
// count settles the fit then, as it would after the pass.
bool surely_fits(std::uint64_t form, std::string_view slice, std::optional<std::uint64_t>* slice_floor = nullptr) noexcept;
// The same for the form `form` with `extra` tokens more (what its dictionary entries cost): a
// form told by its changes fits by what they save, and the slice is counted only as far as the
// largest count that saving fits in.
bool form_fits(const FormTokens& form, std::uint64_t extra, std::string_view slice, TokenCounter& slice_count,
               std::optional<std::uint64_t> slice_floor = std::nullopt) noexcept;

// The byte after the "$" of each reference in a set, to pass over at once the references of a
// form that cannot be in it: a form names many ("$M12", "$W"), and each looked up costs a
// copy and a hash. Removing a reference leaves its marks; clear() once the set is empty, or
// clear() and add the references left.
class ReferenceSeconds {
 public:
  void add(std::string_view reference) noexcept {
    const unsigned char c = reference.size() > 1 ? static_cast<unsigned char>(reference[1]) : 0;
    bits_[c / 64] |= std::uint64_t{1} << (c % 64);
    const std::size_t slot = slot_of(reference);
    slots_[slot / 64] |= std::uint64_t{1} << (slot % 64);
  }
  void clear() noexcept {
    bits_ = {};
    slots_ = {};
  }
  // False only where `reference` (a whole run, as reference_run_end reads it) is none of those
  // added. The references of one plugin mostly share their second byte ("$P6", "$P17"), which
  // may_name cannot tell apart; a mark of the whole run can.
  bool may_be(std::string_view reference) const noexcept {
    const std::size_t slot = slot_of(reference);
    return ((slots_[slot / 64] >> (slot % 64)) & 1) != 0;
  }
  // False only where the reference that starts at the "$" at `dollar` in `text` (up to
  // reference_run_end) is none of those added: an ASCII letter, digit or "_" after the "$" is
  // always the reference's second byte; any other byte leaves the answer to the lookup.
  bool may_name(std::string_view text, std::size_t dollar) const noexcept {
    if (dollar + 1 >= text.size()) return true;
    const unsigned char c = static_cast<unsigned char>(text[dollar + 1]);
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return !word || ((bits_[c / 64] >> (c % 64)) & 1) != 0;
  }

 private:
  static std::size_t slot_of(std::string_view reference) noexcept {
    std::uint32_t h = 2166136261u ^ static_cast<std::uint32_t>(reference.size());
    for (char c : reference) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return (h ^ (h >> 15)) % kSlots;
  }
  static constexpr std::size_t kSlots = 1024;
  std::array<std::uint64_t, 4> bits_{};
  std::array<std::uint64_t, kSlots / 64> slots_{};
};

}  // namespace vantrel
