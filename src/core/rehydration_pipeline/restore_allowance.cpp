#include "core/rehydration_pipeline/restore_allowance.hpp"

namespace vantrel {

namespace {

thread_local RestoreAllowance* installed = nullptr;

}  // namespace

RestoreAllowance::RestoreAllowance(std::size_t bytes) noexcept : remaining(bytes), previous_(installed) {
  installed = this;
}

RestoreAllowance::~RestoreAllowance() { installed = previous_; }

RestoreAllowance* RestoreAllowance::current() noexcept { return installed; }

namespace {

// Below this a text may live inside its string object, whose buffer address says nothing.
constexpr std::size_t kKnownTextBytes = 4096;

}  // namespace

void RestoreAllowance::note_resolved(const std::string& text, bool settled) noexcept {
  resolved_data_ = settled && text.size() >= kKnownTextBytes ? text.data() : nullptr;
  resolved_size_ = text.size();
  resolved_texts_ = texts_;
}

bool RestoreAllowance::is_resolved(const std::string& text) const noexcept {
  return resolved_data_ != nullptr && resolved_data_ == text.data() && resolved_size_ == text.size() &&
         resolved_texts_ == texts_;
}

void RestoreAllowance::note_returned(const std::string& text, const void* given) noexcept {
  if (text.data() != given && !is_resolved(text)) ++texts_;
}

}  // namespace vantrel
