#pragma once

// Copies of the few bytes that a rewrite lays between the pieces it keeps (a reference, the
// blank and option before a path): a call into the library for each cost more than the copy.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel {

// The n bytes at `from` (one to two words of type W) as two words that may overlap: the first
// and the last.
template <typename W>
inline void copy_two_words(char* to, const char* from, std::size_t n) noexcept {
  W head;
  W tail;
  std::memcpy(&head, from, sizeof(W));
  std::memcpy(&tail, from + n - sizeof(W), sizeof(W));
  std::memcpy(to, &head, sizeof(W));
  std::memcpy(to + n - sizeof(W), &tail, sizeof(W));
}

// memcpy for the short runs a rewrite copies nearly all of, without a call; a longer run goes to
// the library. The two ranges do not overlap.
inline void copy_run(char* to, const char* from, std::size_t n) noexcept {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy_two_words<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_two_words<std::uint32_t>(to, from, n);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace vantrel
