#pragma once

// The cutting of a token list into parts that a pass over the whole list reads side by side.

#include <cstddef>
#include <vector>

#include "core/document/document.hpp"
#include "core/utils/worker_pool.hpp"

namespace vantrel {

// A run of the token list that a pass over the whole list reads on one thread, the parts side by
// side: from byte `begin_at` of token `begin` up to token `end`, of which the first `end_at`
// bytes (none where 0) belong to the part. A token's text is cut only just after a line end, so
// that no reference ("$M12") is cut in two.
struct TokenPart {
  std::size_t begin = 0;
  std::size_t begin_at = 0;
  std::size_t end = 0;
  std::size_t end_at = 0;
  friend bool operator==(const TokenPart&, const TokenPart&) = default;
};

// The list cut into parts of about equal weight (a token weighs its text and a fixed amount
// for its bookkeeping), in list order, four to a thread of `pool`; one part on one thread or
// for a short list, so that a run on one processor does exactly the pass it always did.
std::vector<TokenPart> token_parts(const std::vector<Token>& tokens, WorkerPool& pool);

}  // namespace vantrel
