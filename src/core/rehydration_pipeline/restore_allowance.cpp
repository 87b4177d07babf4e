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

}  // namespace vantrel
