#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/utils/siphash.hpp"

namespace vantrel {

namespace {

std::uint64_t min_text_bytes(std::uint64_t min_tokens) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return min_tokens > kMax / 4 ? kMax : min_tokens * 4;
}

std::vector<Token> reference_token(std::string reference) {
  std::vector<Token> tokens;
  tokens.push_back(Token::make_dict_ref(std::move(reference)));
  return tokens;
}

// The shared table answers every repeated line of a run: its one token is handed back as it is,
// not in a list of its own made and freed for each line.
Token reference_alone(std::string reference) { return Token::make_dict_ref(std::move(reference)); }

}  // namespace

std::uint64_t dedup_text_hash(std::string_view text) noexcept { return siphash13_with_last_byte(text, 0xFF); }

std::optional<std::vector<Token>> DedupEngine::dedup_cross_slice(std::string_view text,
                                                                 const DictionaryEngine& engine) {
  if (text.size() < min_text_bytes(limits_.min_tokens)) return std::nullopt;
  const std::uint64_t h = dedup_text_hash(text);
  if (auto it = entries_.find(h); it != entries_.end()) return reference_token(it->second);
  if (seen_.size() < limits_.max_seen) {
    if (seen_.contains(h)) {
      if (entries_.size() >= limits_.max_entries) return std::nullopt;
      std::string reference = engine.add_macro(text);
      entries_.emplace(h, reference);
      return reference_token(std::move(reference));
    }
    seen_.insert(h);
    return std::nullopt;
  }
  seen_.clear();
  seen_.insert(h);
  return std::nullopt;
}

std::optional<Token> SharedDedupEngine::dedup_cross_slice_with_local(
    std::string_view text, const DictionaryEngine& engine, DedupLocalTable& local) {
  return dedup_cross_slice_with_local(text, engine, local, [](std::string_view) { return true; });
}

void SharedDedupEngine::forget_seen(bool give_back) {
  // The shards are emptied one at a time, never while another shard's lock is held.
  for (Shard& s : shards_) {
    const ShardLock clear_lock(s.mutex, single_caller_);
    seen_size_.fetch_sub(s.seen, std::memory_order_relaxed);
    s.seen = 0;
    if (give_back) {
      decltype(s.hashes)().swap(s.hashes);
    } else {
      s.hashes.clear();
    }
    for (const auto& entry : s.references) s.hashes.insert(entry.first);
  }
}

void SharedDedupEngine::release_seen() { forget_seen(true); }

std::optional<std::uint64_t> SharedDedupEngine::prepare(std::string_view text) const noexcept {
  if (text.size() < min_text_bytes(limits_.min_tokens)) return std::nullopt;
  const std::uint64_t h = dedup_text_hash(text);
  if (single_caller_) {
    const Shard& shard = shards_[shard_of(h)];
    shard.hashes.prefetch(h);
    shard.references.prefetch(h);
  }
  return h;
}

// Defined here rather than in the header: inlined into the settling loop of the pipeline, the
// table's prefetch instructions were dropped as dead code by the compiler (GCC 12, -O3 with
// NDEBUG), and the loop waited for memory on every line. A call keeps them.
void SharedDedupEngine::prefetch(std::uint64_t hash) const noexcept {
  const Shard& shard = shards_[shard_of(hash)];
  shard.hashes.prefetch(hash);
}

bool SharedDedupEngine::record_if_new(std::uint64_t h) {
  // At the limit, the call empties the set first: it is left to the call.
  if (!single_caller_ || seen_size_.load(std::memory_order_relaxed) >= limits_.max_seen) return false;
  Shard& shard = shards_[shard_of(h)];
  if (!shard.hashes.insert(h).second) return false;
  ++shard.seen;
  count_seen();
  return true;
}

void SharedDedupEngine::reserve(std::uint64_t lines) {
  // The set of seen texts never holds more than the limit: no room beyond it is ever used.
  lines = std::min(lines, limits_.max_seen);
  // A shard's share of the lines, with room for the shares that come out above the average.
  const std::uint64_t share = lines / kShards;
  const std::uint64_t room = share + share / 8 + 16;
  for (Shard& s : shards_) {
    const ShardLock lock(s.mutex, single_caller_);
    s.hashes.reserve(static_cast<std::size_t>(s.hashes.size() + room));
  }
}

void SharedDedupEngine::group_by_shard(const std::vector<std::optional<std::uint64_t>>& part, GroupedHashes& out) {
  std::array<std::uint32_t, kShards + 1>& at = out.bounds;
  at.fill(0);
  for (const auto& h : part) {
    if (h) ++at[shard_of(*h) + 1];
  }
  for (std::size_t s = 0; s < kShards; ++s) at[s + 1] += at[s];
  std::array<std::uint32_t, kShards> next;
  std::copy(at.begin(), at.end() - 1, next.begin());
  out.hashes.resize(at[kShards]);
  for (const auto& h : part) {
    if (h) out.hashes[next[shard_of(*h)]++] = *h;
  }
}

std::size_t SharedDedupEngine::record_first_occurrences(
    const std::vector<const std::vector<std::optional<std::uint64_t>>*>& hashes,
    std::vector<GroupedHashes>& grouped, std::vector<std::vector<std::uint8_t>>& first, WorkerPool& pool,
    absl::FunctionRef<void(std::size_t)> marked) {
  // On one thread the calls themselves record the lines as cheaply.
  if (!single_caller_ || pool.thread_count() < 2) return 0;
  // The leading parts whose lines stay below the limit all along: no emptying falls among these
  // calls, nor among those made afterwards for their lines not marked. The parts after them are
  // left to the calls in order, which empty the set where its count says, as they always did.
  const std::uint64_t seen = seen_size_.load(std::memory_order_relaxed);
  if (seen >= limits_.max_seen) return 0;
  std::size_t parts = 0;
  for (std::uint64_t lines = 0; parts < hashes.size(); ++parts) {
    lines += hashes[parts]->size();
    if (lines >= limits_.max_seen - seen) break;
  }
  if (parts == 0) return 0;
  // Each part's hashes sorted by shard, keeping their order within a shard (group_by_shard), if
  // not done beforehand. The hashes are copied: read from the parts themselves, each shard's
  // thread would wait for memory on nearly every line, a shard's lines lying scattered over all
  // of them.
  if (grouped.size() != hashes.size()) {
    grouped.assign(hashes.size(), {});
    pool.for_each_index(parts, [&](std::size_t c) { group_by_shard(*hashes[c], grouped[c]); });
  }
  // Each shard's thread records its lines in order, leaving in a hash's place 1 where its line
  // is met for the first time and 0 where not.
  std::array<std::uint64_t, kShards> added{};
  pool.for_each_index(kShards, [&](std::size_t s) {
    Shard& shard = shards_[s];
    // Counted here and written once: the shards' counts share cache lines, and a write for each
    // new line would take the line from the threads of the neighbouring shards every time.
    std::uint64_t new_lines = 0;
    for (std::size_t c = 0; c < parts; ++c) {
      for (std::uint32_t i = grouped[c].bounds[s]; i < grouped[c].bounds[s + 1]; ++i) {
        std::uint64_t& line = grouped[c].hashes[i];
        const bool new_line = shard.hashes.insert(line).second;
        line = new_line ? 1 : 0;
        new_lines += new_line ? 1 : 0;
      }
    }
    shard.seen += new_lines;
    added[s] = new_lines;
  });
  // The marks go back to the lines' places, the parts walked in the order they were sorted in.
  first.assign(parts, {});
  pool.for_each_index(parts, [&](std::size_t c) {
    const std::vector<std::optional<std::uint64_t>>& part = *hashes[c];
    first[c].assign(part.size(), 0);
    std::array<std::uint32_t, kShards> next;
    std::copy(grouped[c].bounds.begin(), grouped[c].bounds.end() - 1, next.begin());
    for (std::size_t k = 0; k < part.size(); ++k) {
      if (part[k]) first[c][k] = static_cast<std::uint8_t>(grouped[c].hashes[next[shard_of(*part[k])]++]);
    }
    std::vector<std::uint64_t>().swap(grouped[c].hashes);
    marked(c);
  });
  std::uint64_t total = 0;
  for (const std::uint64_t n : added) total += n;
  seen_size_.store(seen + total, std::memory_order_relaxed);
  return parts;
}

std::optional<Token> SharedDedupEngine::dedup_cross_slice_with_local(
    std::string_view text, const DictionaryEngine& engine, DedupLocalTable& local,
    absl::FunctionRef<bool(std::string_view)> may_replace) {
  if (text.size() < min_text_bytes(limits_.min_tokens)) return std::nullopt;
  return dedup_cross_slice_with_local(text, dedup_text_hash(text), engine, local, may_replace);
}

std::optional<Token> SharedDedupEngine::dedup_cross_slice_with_local(
    std::string_view text, std::uint64_t h, const DictionaryEngine& engine, DedupLocalTable& local,
    absl::FunctionRef<bool(std::string_view)> may_replace) {
  // A single caller's shards hold every answer the local table would: it is left out.
  if (!single_caller_) {
    if (auto it = local.find(h); it != local.end()) return reference_alone(it->second);
  }

  Shard& shard = shards_[shard_of(h)];
  {
    ShardLock lock(shard.mutex, single_caller_);
    if (seen_size_.load(std::memory_order_relaxed) >= limits_.max_seen && !shard.references.contains(h)) {
      lock.unlock();
      forget_seen();
      lock.lock();
    }
    // Check and insert under one lock: of two threads offering the same new text, exactly one
    // records it.
    if (shard.hashes.insert(h).second) {
      ++shard.seen;
      count_seen();
      return std::nullopt;
    }
    if (auto it = shard.references.find(h); it != shard.references.end()) {
      std::string reference = it->second;
      lock.unlock();
      if (!single_caller_) local.insert_or_assign(h, reference);
      return reference_alone(std::move(reference));
    }
  }

  if (entries_size_.load(std::memory_order_relaxed) >= limits_.max_entries) return std::nullopt;
  if (!may_replace(text)) return std::nullopt;
  // Two threads may both get here for one text; the manager gives both the same reference.
  std::string reference = engine.add_macro(text);
  {
    const ShardLock lock(shard.mutex, single_caller_);
    if (shard.references.insert_or_assign(h, reference).second) {
      entries_size_.fetch_add(1, std::memory_order_relaxed);
    }
    // Another thread may have emptied the seen texts since the lock was let go; a referenced
    // text stays among the hashes all the same (not counted as seen: it is no longer).
    shard.hashes.insert(h);
  }
  if (!single_caller_) local.insert_or_assign(h, reference);
  return reference_alone(std::move(reference));
}

}  // namespace vantrel
