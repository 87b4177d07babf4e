#pragma once

// The weighing of a token list by blocks, before a pass over the whole list is cut into parts
// that threads read side by side.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/utils/worker_pool.hpp"

namespace vantrel {

// What a token weighs in a part beside its text: the bookkeeping of a pass per token.
inline constexpr std::size_t kTokenWeight = 64;
// Tokens weighed together, the blocks side by side, where a list is cut into parts.
inline constexpr std::size_t kWeighedBlock = 1024;

// The weight of each block of kWeighedBlock tokens (each token its text and kTokenWeight), the
// blocks weighed in up to `groups` runs on `pool`, or on the calling thread where that leaves
// fewer than two. `each(block, token)` sees every token of its block, in order: read token by
// token on one thread, a list of hundreds of thousands cost every pass that cuts it a
// millisecond or two while the other threads waited.
template <typename Tokens, typename Each>
std::vector<std::size_t> weigh_token_blocks(const Tokens& tokens, std::size_t groups, WorkerPool& pool, Each&& each) {
  const std::size_t n = tokens.size();
  const std::size_t blocks = (n + kWeighedBlock - 1) / kWeighedBlock;
  std::vector<std::size_t> weight(blocks, 0);
  const auto weigh = [&](std::size_t from, std::size_t to) {
    for (std::size_t b = from; b < to; ++b) {
      std::size_t w = 0;
      for (std::size_t i = b * kWeighedBlock; i < std::min(n, (b + 1) * kWeighedBlock); ++i) {
        w += tokens[i].text.size() + kTokenWeight;
        each(b, tokens[i]);
      }
      weight[b] = w;
    }
  };
  groups = std::min(blocks, groups);
  if (groups < 2) {
    weigh(0, blocks);
  } else {
    pool.for_each_index(groups, [&](std::size_t g) { weigh(blocks * g / groups, blocks * (g + 1) / groups); });
  }
  return weight;
}

}  // namespace vantrel
