/*
 * Charges everything one decompress call restores against a single byte budget and caches each
 * distinct field and reference, so the dictionary is asked once per distinct key. remaining_
 * refers either to the shared restore allowance or to own_, and every resolve method and take
 * draws from it. Once a charge does not fit, the budget drops to zero, and all later uncached
 * lookups and all charges fail.
 */
#include "plugins/common/record_resolver.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/rehydration_pipeline/rehydration_pipeline.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kMinAllowance = std::size_t{64} << 20;
constexpr std::size_t kAllowanceFactor = 100;

std::size_t allowance(std::size_t text_size) noexcept {
  // Guards the multiplication: a 1 MiB text gives 100 MiB, a 100 KiB text gives 10 MiB, which is
  // raised to the 64 MiB floor, and a size whose product would overflow gives SIZE_MAX.
  if (text_size > (SIZE_MAX - kMinAllowance) / kAllowanceFactor) return SIZE_MAX;
  return std::max(kMinAllowance, text_size * kAllowanceFactor);
}

bool has_dollar(std::string_view s) noexcept { return s.find('$') != std::string_view::npos; }

// The maps' own key type (this abseil's string_view is not std::string_view).
absl::string_view key(std::string_view s) noexcept { return absl::string_view(s.data(), s.size()); }

}  // namespace

// own_ is declared before remaining_, so the reference binds to an own_ that is already set; with
// a shared allowance own_ stays 0 and is never used.
RecordResolver::RecordResolver(const RestoreContext& context, std::size_t text_size)
    : dictionary_(context.dictionary),
      own_(context.allowance != nullptr ? 0 : allowance(text_size)),
      remaining_(context.allowance != nullptr ? context.allowance->remaining : own_) {}

bool RecordResolver::take(std::size_t bytes) noexcept {
  if (bytes > remaining_) {
    remaining_ = 0;  // once one does not fit, nothing more is restored: no partial records
    return false;
  }
  remaining_ -= bytes;
  return true;
}

std::string_view RecordResolver::resolve_or_self(std::string_view field) {
  // A field without "$" holds no reference and is returned without any charge.
  if (!has_dollar(field)) return field;
  auto it = fields_.find(key(field));
  if (it == fields_.end()) {
    if (remaining_ == 0) return field;
    // The resolution itself stays within what is left (0 would mean the dictionary's default).
    it = fields_.emplace(std::string(field), dictionary_.resolve_recursive(field, std::max(remaining_, field.size()))).first;
  }
  // A cached result is still charged on each use, since every use puts its bytes into the output.
  if (!take(it->second.size())) return field;
  return it->second;
}

const std::string* RecordResolver::resolve(std::string_view reference) {
  auto it = references_.find(key(reference));
  if (it == references_.end()) {
    if (remaining_ == 0) return nullptr;
    std::optional<std::string> value = dictionary_.resolve_one_level(reference);
    // A one-level value that still holds "$" is expanded further, limited by what is left of the
    // budget.
    if (value && has_dollar(*value)) *value = dictionary_.resolve_recursive(*value, std::max(remaining_, value->size()));
    // A missing reference is cached as an empty optional, so repeats cost only a map lookup.
    it = references_.emplace(std::string(reference), std::move(value)).first;
  }
  if (!it->second || !take(it->second->size())) return nullptr;
  return &*it->second;
}

const std::string* RecordResolver::resolve_flat(std::string_view reference) {
  // Not cached here; the pointer comes from reference_value into the dictionary and is only
  // charged.
  const std::string* value = reference_value(dictionary_, reference);
  if (value == nullptr || !take(value->size())) return nullptr;
  return value;
}

}  // namespace vantrel::plugins
