#pragma once

// Asking for a text's bytes some steps before a pass reads them: the texts of a large run lie
// apart in memory that has long left the cache.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vantrel {

inline constexpr std::size_t kCacheLineBytes = 64;

// Asks for the first `most` bytes of `s` (all of a shorter one), a cache line at a time. Forced
// inline: the compiler would otherwise find a call to it free of effects and drop it.
[[gnu::always_inline]] inline void prefetch_bytes(std::string_view s, std::size_t most) noexcept {
  const std::size_t n = std::min(s.size(), most);
  for (std::size_t i = 0; i < n; i += kCacheLineBytes) __builtin_prefetch(s.data() + i);
}

}  // namespace vantrel
