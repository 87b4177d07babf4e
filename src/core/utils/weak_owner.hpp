#pragma once

// Memos kept across calls (per thread, for the life of the thread) hold answers of one shared
// object, a dictionary, and must be emptied when another comes along. They remember it by a weak
// pointer, not by its address: a new object may be made where a freed one stood, while the weak
// pointer keeps its own object's control block, which no other object shares.

#include <memory>

namespace vantrel {

// Whether `held` was taken from the object `owner` owns, and that object is alive: the memo bound
// to `held` may keep its answers for `owner`.
template <typename T>
[[gnu::always_inline]] inline bool same_owner(const std::weak_ptr<T>& held,
                                              const std::shared_ptr<T>& owner) noexcept {
  return !held.owner_before(owner) && !owner.owner_before(held) && !held.expired();
}

}  // namespace vantrel
