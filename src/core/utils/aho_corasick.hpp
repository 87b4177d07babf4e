#pragma once

// A keyword automaton for searching many byte strings at once in a single pass.
//
// Built once from a list of patterns (byte strings; optionally ASCII case-insensitive), the
// automaton is a DFA: trie transitions and failure links are resolved at build time into one
// dense table. Bytes are first mapped to equivalence classes (the distinct bytes of the patterns
// each get a class, every other byte shares one), so a row is as wide as the patterns' alphabet,
// rounded up to a power of two, not 256. States that report a match are numbered first, so the
// scan loop tells a match by one comparison. Scanning never allocates.
//
// Match semantics (`MatchKind`) for `find` and `find_iter`:
//   LeftmostFirst   - the match that starts leftmost; among matches starting there, the pattern
//                     that comes first in the list ("ab" before "abc" if listed first), like a
//                     regex alternation.
//   LeftmostLongest - the match that starts leftmost; among those, the longest (equal patterns:
//                     the first listed).
// `find_iter` yields non-overlapping matches, scanning on from the end of each; after an empty
// match (only an empty pattern gives one) it steps one byte, and an empty match that ends where
// the previous match ended is not reported.
// `find_overlapping_iter` ignores the match kind and reports every occurrence of every pattern,
// ordered by end offset; at one end offset longer patterns come first, equal ones in list order.
//
// Pattern indexes are positions in the list given to the constructor. Empty patterns are allowed
// and match at every offset. An automaton is immutable and safe to share between threads.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/pair_filter.hpp"

namespace vantrel {

enum class MatchKind { LeftmostFirst, LeftmostLongest };

struct AhoCorasickOptions {
  bool ascii_case_insensitive = false;
  MatchKind match_kind = MatchKind::LeftmostFirst;
};

struct AcMatch {
  std::uint32_t pattern = 0;
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const AcMatch&) const = default;
};

class AhoCorasick {
 public:
  explicit AhoCorasick(const std::vector<std::string_view>& patterns, AhoCorasickOptions options = {});
  AhoCorasick(std::initializer_list<std::string_view> patterns, AhoCorasickOptions options = {})
      : AhoCorasick(std::vector<std::string_view>(patterns), options) {}
  // Any range of string-like values (std::vector<std::string>, arrays of literals, ...).
  template <typename Range>
  requires requires(const Range& r) { std::string_view(*std::begin(r)); }
  explicit AhoCorasick(const Range& patterns, AhoCorasickOptions options = {})
      : AhoCorasick(to_views(patterns), options) {}

  std::size_t pattern_count() const noexcept { return pattern_len_.size(); }
  const AhoCorasickOptions& options() const noexcept { return options_; }

  // Whether any pattern occurs anywhere in `text` (stops at the first occurrence).
  bool is_match(std::string_view text) const noexcept;
  // For a caller that asks which groups of patterns occur in a text, not where: a label per
  // pattern (any bits: one per group, say; one for every pattern) is gathered by state once, and
  // `occurring_labels` returns the OR of the labels of every pattern that occurs in the text.
  // Labels serve only the automaton that made them.
  class Labels {
    friend class AhoCorasick;
    // The automaton's table laid out again for the scan, a row per state: the OR of the labels
    // of the patterns ending there (two words, low first), the state's depth, a spare word, then
    // the row offsets the byte classes lead to. A step of the scan and the label it gathers read
    // one row from one offset: the label needs no load and shift of its own by state index.
    std::vector<std::uint32_t> rows_;
    std::uint32_t root_ = 0;  // row offset of the start state
  };
  Labels label_patterns(std::span<const std::uint64_t> pattern_labels) const;
  std::uint64_t occurring_labels(std::string_view text, const Labels& labels) const noexcept;
  // The first match (per the match kind) that starts at or after `start`.
  std::optional<AcMatch> find(std::string_view text, std::size_t start = 0) const noexcept;
  // Where some occurrence of a pattern starts, found as fast as is_match finds one; nothing when
  // none occurs. Not always the leftmost: the occurrence whose first telling byte pair comes
  // first in the text. Every occurrence that starts before it overlaps it, so where no pattern
  // holds a line end, no line before the one it opens in holds an occurrence.
  std::optional<std::size_t> find_by_anchors(std::string_view text) const noexcept;

  class FindIter {
   public:
    std::optional<AcMatch> next() noexcept;
    std::vector<AcMatch> collect();

   private:
    friend class AhoCorasick;
    FindIter(const AhoCorasick* ac, std::string_view text) : ac_(ac), text_(text) {}
    const AhoCorasick* ac_;
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t last_end_ = 0;
    bool have_last_ = false;
    bool done_ = false;
  };

  class OverlappingIter {
   public:
    std::optional<AcMatch> next() noexcept;
    std::vector<AcMatch> collect();

   private:
    friend class AhoCorasick;
    OverlappingIter(const AhoCorasick* ac, std::string_view text);
    void step_to_match_state(const unsigned char* bytes) noexcept;
    const AhoCorasick* ac_;
    std::string_view text_;
    std::size_t pos_ = 0;          // bytes consumed
    std::uint32_t state_ = 0;      // current state (row offset)
    std::uint32_t out_state_ = 0;  // state index whose own patterns are being reported
    std::uint32_t out_i_ = 0;      // next of them
  };

  FindIter find_iter(std::string_view text) const noexcept { return FindIter(this, text); }
  OverlappingIter find_overlapping_iter(std::string_view text) const { return OverlappingIter(this, text); }

 private:
  template <typename Range>
  static std::vector<std::string_view> to_views(const Range& patterns) {
    std::vector<std::string_view> views;
    for (const auto& p : patterns) views.emplace_back(p);
    return views;
  }

  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::uint32_t index_of(std::uint32_t offset) const noexcept { return offset >> shift_; }
  bool is_match_state(std::uint32_t offset) const noexcept { return offset < match_limit_; }
  bool is_match_by_pairs(std::string_view text) const noexcept;
  void build_anchors(const std::vector<std::string_view>& patterns);
  template <std::size_t Streams>
  std::uint64_t occurring_labels_in_streams(std::string_view text, const Labels& labels) const noexcept;
  bool is_match_by_anchors(std::string_view text) const noexcept;
  // The start of the occurrence that the anchors' scan meets first, or npos.
  std::size_t anchored_start(std::string_view text) const noexcept;

  AhoCorasickOptions options_;
  std::uint8_t classes_[256] = {};
  // Bytes after which the start state is still the current state (no pattern begins with them):
  // a scan in the start state steps over runs of them without touching the table.
  bool stays_at_root_[256] = {};
  // When no pattern is empty: whether a byte is a whole pattern by itself, and bit
  // (class of b0) << shift_ | (class of b1) set where a longer pattern begins with b0 b1. A scan
  // in the start state steps over every position that opens no pattern, without the table's
  // chain of dependent loads.
  bool single_byte_pattern_[256] = {};
  std::vector<std::uint64_t> start_pairs_;
  // When every pattern has two bytes or more, for is_match: bit b0 | b1 << 8 set where the byte
  // pair is the anchor of a pattern (in either letter case when case-insensitive), the anchors
  // by pair, and the patterns' text.
  struct Anchor {
    std::uint32_t key;     // b0 | b1 << 8
    std::uint32_t offset;  // of the pattern in anchor_text_
    std::uint32_t length;  // of the pattern
    std::uint32_t at;      // of the pair in the pattern
    // The pattern's first eight bytes at most, as one load of eight text bytes there must give
    // them: (load | fold) & mask == head (fold: the letter-case bit of its letters when the
    // search ignores case, head holding them in lower case; mask: none of the bytes past the
    // pattern's end). A byte with that bit set is a given lower-case letter only if it was that
    // letter in either case, so the test is exact, not a first look.
    std::uint64_t head;
    std::uint64_t mask;
    std::uint64_t fold;
  };
  std::vector<std::uint64_t> anchor_bits_;
  // The anchors' runs of four bytes (a shorter pattern: its bytes and any after), for a first
  // look at 16 positions at once.
  static constexpr std::size_t kAnchorRun = 4;
  using AnchorFilter = ByteRunFilter<kAnchorRun>;
  AnchorFilter anchor_filter_;
  bool anchor_runs_fit_ = false;  // every pattern is kAnchorRun bytes or longer
  std::vector<Anchor> anchors_;
  std::vector<std::uint32_t> anchor_rank_base_;  // by word of anchor_bits_: the set bits before it
  std::vector<std::uint32_t> anchor_first_;      // by key rank: its first anchor; then anchors_.size()
  std::string anchor_text_;
  std::uint32_t shift_ = 0;           // log2 of the row width
  std::uint32_t root_ = 0;            // row offset of the start state
  std::uint32_t match_limit_ = 0;     // row offsets below this are match states
  std::vector<std::uint32_t> table_;  // [offset + class] -> next row offset
  // Per state index:
  std::vector<std::uint32_t> depth_;      // length of the state's trie prefix
  std::vector<std::uint32_t> best_;       // leftmost candidate ending here: pattern (kNone if none)
  std::vector<std::uint32_t> best_len_;   // and its length
  std::vector<std::uint32_t> out_begin_;  // own patterns: out_[out_begin_[i] .. out_begin_[i + 1])
  std::vector<std::uint32_t> out_link_;   // next state index on the failure chain with own patterns
  std::vector<std::uint32_t> out_;
  std::vector<std::uint32_t> pattern_len_;
};

}  // namespace vantrel
