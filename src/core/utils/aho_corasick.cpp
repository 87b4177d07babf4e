#include "core/utils/aho_corasick.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace vantrel {

namespace {

unsigned char fold(unsigned char b, bool ci) {
  return (ci && b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

bool equal_bytes(const unsigned char* a, std::string_view pattern, bool ci) noexcept {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (fold(a[i], ci) != fold(static_cast<unsigned char>(pattern[i]), ci)) return false;
  }
  return true;
}

}  // namespace

AhoCorasick::AhoCorasick(const std::vector<std::string_view>& patterns, AhoCorasickOptions options)
    : options_(options) {
  const bool ci = options.ascii_case_insensitive;

  // Byte classes: each distinct (folded) pattern byte gets its own class; all others share one.
  bool present[256] = {};
  for (auto p : patterns) {
    for (char ch : p) present[fold(static_cast<unsigned char>(ch), ci)] = true;
  }
  std::uint32_t count = 0;
  for (bool b : present) count += b ? 1 : 0;
  std::uint32_t num_classes = 0;
  if (count == 256) {
    for (int b = 0; b < 256; ++b) classes_[b] = static_cast<std::uint8_t>(b);
    num_classes = 256;
  } else {
    num_classes = 1;
    for (int b = 0; b < 256; ++b) {
      if (present[b]) classes_[b] = static_cast<std::uint8_t>(num_classes++);
    }
    if (ci) {
      for (int b = 'A'; b <= 'Z'; ++b) classes_[b] = classes_[b + ('a' - 'A')];
    }
  }
  std::uint32_t width = 1;
  while (width < num_classes) {
    width <<= 1;
    ++shift_;
  }

  // Trie over classes.
  std::vector<std::uint32_t> trie(width, kNone);
  std::vector<std::uint32_t> depth{0};
  std::vector<std::vector<std::uint32_t>> own(1);
  pattern_len_.reserve(patterns.size());
  for (std::uint32_t pi = 0; pi < patterns.size(); ++pi) {
    const auto p = patterns[pi];
    pattern_len_.push_back(static_cast<std::uint32_t>(p.size()));
    std::uint32_t node = 0;
    for (char ch : p) {
      const std::uint32_t c = classes_[static_cast<unsigned char>(ch)];
      std::uint32_t next = trie[std::size_t{node} * width + c];
      if (next == kNone) {
        next = static_cast<std::uint32_t>(depth.size());
        trie[std::size_t{node} * width + c] = next;
        trie.resize(trie.size() + width, kNone);
        depth.push_back(depth[node] + 1);
        own.emplace_back();
      }
      node = next;
    }
    own[node].push_back(pi);
  }
  const std::size_t n = depth.size();
  if (n > (std::size_t{0xFFFFFFFFu} >> shift_) - 1) throw std::length_error("keyword automaton too large");

  // Failure links, resolved into full DFA transitions breadth-first.
  std::vector<std::uint32_t> delta(n * width, 0);
  std::vector<std::uint32_t> fail(n, 0);
  std::vector<std::uint32_t> out_link(n, kNone);
  std::vector<std::uint32_t> bfs;
  bfs.reserve(n);
  for (std::uint32_t c = 0; c < width; ++c) {
    const std::uint32_t v = trie[c];
    if (v != kNone) {
      delta[c] = v;
      fail[v] = 0;
      bfs.push_back(v);
    }
  }
  for (std::size_t qi = 0; qi < bfs.size(); ++qi) {
    const std::uint32_t u = bfs[qi];
    const std::uint32_t f = fail[u];
    out_link[u] = !own[f].empty() ? f : out_link[f];
    for (std::uint32_t c = 0; c < width; ++c) {
      const std::uint32_t v = trie[std::size_t{u} * width + c];
      if (v != kNone) {
        fail[v] = delta[std::size_t{f} * width + c];
        delta[std::size_t{u} * width + c] = v;
        bfs.push_back(v);
      } else {
        delta[std::size_t{u} * width + c] = delta[std::size_t{f} * width + c];
      }
    }
  }

  // Renumber: match states first, so that "is a match state" is one comparison of row offsets.
  // Within each part the states go breadth-first, the start state leading: a scan spends most
  // of its steps in the shallow states, whose rows then share cache lines and pages instead of
  // lying scattered among the deep ones, in the order the patterns were inserted.
  auto first_out = [&](std::uint32_t s) { return !own[s].empty() ? s : out_link[s]; };
  std::vector<std::uint32_t> perm(n);
  std::uint32_t next_index = 0;
  auto number = [&](bool match) {
    for (std::size_t k = 0; k <= bfs.size(); ++k) {
      const std::uint32_t s = k == 0 ? 0 : bfs[k - 1];
      if ((first_out(s) != kNone) == match) perm[s] = next_index++;
    }
  };
  number(true);
  const std::uint32_t num_match = next_index;
  number(false);
  match_limit_ = num_match << shift_;
  root_ = perm[0] << shift_;

  table_.assign(n * width, 0);
  depth_.assign(n, 0);
  best_.assign(n, kNone);
  best_len_.assign(n, 0);
  out_link_.assign(n, kNone);
  out_begin_.assign(n + 1, 0);
  std::vector<std::uint32_t> by_new(n);
  for (std::uint32_t s = 0; s < n; ++s) by_new[perm[s]] = s;
  for (std::uint32_t ni = 0; ni < n; ++ni) {
    const std::uint32_t s = by_new[ni];
    for (std::uint32_t c = 0; c < width; ++c) {
      table_[std::size_t{ni} * width + c] = perm[delta[std::size_t{s} * width + c]] << shift_;
    }
    depth_[ni] = depth[s];
    if (out_link[s] != kNone) out_link_[ni] = perm[out_link[s]];
    out_begin_[ni] = static_cast<std::uint32_t>(out_.size());
    out_.insert(out_.end(), own[s].begin(), own[s].end());  // ascending pattern order
    const std::uint32_t t = first_out(s);
    if (t != kNone) {
      best_[ni] = own[t].front();
      best_len_[ni] = depth[t];
    }
  }
  out_begin_[n] = static_cast<std::uint32_t>(out_.size());
  for (int b = 0; b < 256; ++b) stays_at_root_[b] = table_[root_ + classes_[b]] == root_;
  const bool none_empty = !patterns.empty() && std::none_of(patterns.begin(), patterns.end(),
                                                           [](std::string_view p) { return p.empty(); });
  if (none_empty) {
    start_pairs_.assign((std::size_t{width} * width + 63) / 64, 0);
    for (auto p : patterns) {
      const std::uint8_t first = classes_[static_cast<unsigned char>(p[0])];
      if (p.size() == 1) {
        // Every byte of the pattern's class (both cases when case-insensitive), and every pair
        // it opens, so that the pair scan stops at it.
        for (int b = 0; b < 256; ++b) single_byte_pattern_[b] = single_byte_pattern_[b] || classes_[b] == first;
        for (std::size_t second = 0; second < width; ++second) {
          const std::size_t bit = (std::size_t{first} << shift_) | second;
          start_pairs_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
        continue;
      }
      const std::size_t bit = (std::size_t{first} << shift_) | classes_[static_cast<unsigned char>(p[1])];
      start_pairs_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    build_anchors(patterns);
  }
}

// With every pattern two bytes or longer, is_match looks for one rare pair of each pattern (its
// anchor) by byte values and compares the pattern around a hit directly: ordinary text holds
// few anchors, where the opening pairs of a pattern list ("in", "re", "de") stand everywhere.
// The anchor is the opening pair of the pattern's rarest run of four bytes, and the first look
// at sixteen positions at once goes by all four: patterns made of common letters have no rare
// pair ("mp" of "timestamp" stands in "bump", "da" of "datetime" in "update"), and a scan that
// stopped at every one of them would spend its time there.
void AhoCorasick::build_anchors(const std::vector<std::string_view>& patterns) {
  const bool ci = options_.ascii_case_insensitive;
  if (std::any_of(patterns.begin(), patterns.end(), [](std::string_view p) { return p.size() < 2; })) return;
  anchor_bits_.assign(65536 / 64, 0);
  anchor_runs_fit_ =
      std::all_of(patterns.begin(), patterns.end(), [](std::string_view p) { return p.size() >= kAnchorRun; });
  std::vector<AnchorFilter::Key> runs;
  for (std::uint32_t id = 0; id < patterns.size(); ++id) {
    const std::string_view p = patterns[id];
    // A pattern shorter than a run is a run of its bytes and any bytes after.
    const std::size_t run = std::min<std::size_t>(p.size(), kAnchorRun);
    std::size_t best = 0;
    unsigned best_score = ~0u;
    for (std::size_t k = 0; k + run <= p.size(); ++k) {
      unsigned score = 1;
      for (std::size_t j = k; j < k + run; ++j) score *= byte_commonness(static_cast<unsigned char>(p[j]));
      // Every position the filter lets through whose pair is the anchor costs a comparison: a
      // run that opens with a pair of every line ("er" of "error", "co" of "command") would
      // compare at each "commit" and "server" the filter's nibbles let by.
      if (byte_pair_is_common(static_cast<unsigned char>(p[k]), static_cast<unsigned char>(p[k + 1]))) score *= 16;
      if (score < best_score) {
        best = k;
        best_score = score;
      }
    }
    const std::uint32_t offset = static_cast<std::uint32_t>(anchor_text_.size());
    anchor_text_.append(p);
    // Byte by byte and then as the words a load gives, whatever the processor's byte order.
    unsigned char head_bytes[3][8] = {};  // head, mask, fold
    for (std::size_t k = 0; k < std::min<std::size_t>(p.size(), 8); ++k) {
      const auto c = static_cast<unsigned char>(p[k]);
      const bool letter = ci && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
      head_bytes[0][k] = letter ? static_cast<unsigned char>(c | 0x20) : c;
      head_bytes[1][k] = 0xFF;
      head_bytes[2][k] = letter ? 0x20 : 0;
    }
    std::uint64_t head[3];
    std::memcpy(head, head_bytes, sizeof head);
    // Both letter cases of each byte when the search ignores case.
    auto cases = [ci](unsigned char b) {
      std::vector<unsigned char> out{b};
      if (ci && b >= 'a' && b <= 'z') out.push_back(static_cast<unsigned char>(b - ('a' - 'A')));
      if (ci && b >= 'A' && b <= 'Z') out.push_back(static_cast<unsigned char>(b + ('a' - 'A')));
      return out;
    };
    // The filter's keys: every letter case of the run, and any byte past the pattern's end.
    std::vector<AnchorFilter::Key> pattern_runs{AnchorFilter::Key{}};
    for (std::size_t j = 0; j < kAnchorRun; ++j) {
      std::vector<AnchorFilter::Key> longer;
      for (const AnchorFilter::Key& r : pattern_runs) {
        if (j >= run) {
          longer.push_back(r);
          longer.back()[j] = AnchorFilter::kAnyByte;
          continue;
        }
        for (const unsigned char c : cases(static_cast<unsigned char>(p[best + j]))) {
          longer.push_back(r);
          longer.back()[j] = c;
        }
      }
      pattern_runs = std::move(longer);
    }
    runs.insert(runs.end(), pattern_runs.begin(), pattern_runs.end());
    for (const unsigned char b0 : cases(static_cast<unsigned char>(p[best]))) {
      for (const unsigned char b1 : cases(static_cast<unsigned char>(p[best + 1]))) {
        const std::uint32_t key = b0 | (std::uint32_t{b1} << 8);
        anchor_bits_[key / 64] |= std::uint64_t{1} << (key % 64);
        anchors_.push_back(Anchor{key, offset, static_cast<std::uint32_t>(p.size()), static_cast<std::uint32_t>(best),
                                  head[0], head[1], head[2]});
      }
    }
  }
  std::sort(anchors_.begin(), anchors_.end(), [](const Anchor& a, const Anchor& b) { return a.key < b.key; });
  // Where each key's anchors begin, by the key's rank among the keys: a scan that stops often
  // finds them without a search.
  anchor_rank_base_.assign(anchor_bits_.size(), 0);
  std::uint32_t rank = 0;
  for (std::size_t w = 0; w < anchor_bits_.size(); ++w) {
    anchor_rank_base_[w] = rank;
    rank += static_cast<std::uint32_t>(std::popcount(anchor_bits_[w]));
  }
  for (std::uint32_t k = 0; k < anchors_.size(); ++k) {
    if (k == 0 || anchors_[k].key != anchors_[k - 1].key) anchor_first_.push_back(k);
  }
  anchor_first_.push_back(static_cast<std::uint32_t>(anchors_.size()));
  anchor_filter_ = AnchorFilter(runs);
}

bool AhoCorasick::is_match_by_anchors(std::string_view text) const noexcept {
  return anchored_start(text) != std::string_view::npos;
}

std::optional<std::size_t> AhoCorasick::find_by_anchors(std::string_view text) const noexcept {
  if (anchor_bits_.empty()) {
    const auto m = find(text);
    return m ? std::optional<std::size_t>(m->start) : std::nullopt;
  }
  const std::size_t start = anchored_start(text);
  return start == std::string_view::npos ? std::nullopt : std::optional<std::size_t>(start);
}

std::size_t AhoCorasick::anchored_start(std::string_view text) const noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t found = std::string_view::npos;
  if (n < 2) return found;
  const std::uint64_t* bits = anchor_bits_.data();
  const bool ci = options_.ascii_case_insensitive;
  auto anchored_at = [&](std::size_t i) {
    // b[i] | b[i + 1] << 8, by one load where the processor is little-endian: the scan spends
    // its time on this line.
    std::uint16_t pair;
    std::memcpy(&pair, b + i, 2);
    const std::uint32_t key =
        std::endian::native == std::endian::little ? pair : b[i] | (std::uint32_t{b[i + 1]} << 8);
    const std::uint64_t word = bits[key / 64];
    if (((word >> (key % 64)) & 1u) == 0) return false;
    const std::uint32_t rank = anchor_rank_base_[key / 64] +
                               static_cast<std::uint32_t>(std::popcount(word & ((std::uint64_t{1} << (key % 64)) - 1)));
    const Anchor* const end = anchors_.data() + anchor_first_[rank + 1];
    for (const Anchor* it = anchors_.data() + anchor_first_[rank]; it != end; ++it) {
      if (i < it->at || i - it->at + it->length > n) continue;
      const std::size_t start = i - it->at;
      const std::string_view pattern(anchor_text_.data() + it->offset, it->length);
      // Most stops are ordinary words that share the pattern's rare bytes: eight bytes at once
      // rule them out, where a loop of folded compares would guess wrong at the first that differs.
      if (n - start >= 8) {
        std::uint64_t word8;
        std::memcpy(&word8, b + start, 8);
        if (((word8 | it->fold) & it->mask) != it->head) continue;
        if (it->length <= 8 || equal_bytes(b + start + 8, pattern.substr(8), ci)) {
          found = start;
          return true;
        }
      } else if (equal_bytes(b + start, pattern, ci)) {
        found = start;
        return true;
      }
    }
    return false;
  };
  // Most texts hold few anchors: sixteen positions are ruled out at a time, and only those left
  // are looked up in the bits. The filter lets through every position whose four bytes open an
  // anchored run; the bytes of an occurrence there are its pattern's, so none is missed.
  std::size_t i = 0;
  if (anchor_filter_.scan(b, n, i, anchored_at)) return found;
  // Where every pattern is a run long or longer, an occurrence's anchored run lies inside it: no
  // occurrence is anchored in the text's last K - 1 places, which the filter leaves to this loop
  // (and a text too short for the filter's blocks has that many places fewer to look at).
  const std::size_t last = !anchor_runs_fit_ ? n - 1 : n >= kAnchorRun ? n - kAnchorRun + 1 : 0;
  for (; i < last; ++i) {
    if (anchored_at(i)) return found;
  }
  return found;
}

// The scan of is_match when no pattern is empty. In the start state no pattern is in progress,
// so a pattern can only begin at a byte that is a pattern by itself or at a byte pair that opens
// a longer one; the automaton runs from such a position until it is back in the start state,
// where the pair scan resumes.
bool AhoCorasick::is_match_by_pairs(std::string_view text) const noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Locals, so that the loop keeps them in registers: stores through the byte pointers would
  // otherwise make the compiler reload the members on every byte.
  const std::uint64_t* pairs = start_pairs_.data();
  const std::uint8_t* classes = classes_;
  const std::uint32_t shift = shift_;
  const std::uint32_t* table = table_.data();
  const std::uint32_t root = root_;
  std::size_t i = 0;
  while (true) {
    if (i >= n) return false;
    // The class of b[i] carries over to the next pair: one table look-up per byte.
    std::size_t first = classes[b[i]];
    while (true) {
      if (i + 1 >= n) return single_byte_pattern_[b[i]];
      const std::size_t second = classes[b[i + 1]];
      const std::size_t bit = (first << shift) | second;
      if ((pairs[bit / 64] >> (bit % 64)) & 1u) break;
      first = second;
      ++i;
    }
    // A byte that is a pattern by itself opens every pair (see the constructor).
    if (single_byte_pattern_[b[i]]) return true;
    std::uint32_t s = root;
    do {
      s = table[s + classes[b[i++]]];
      if (is_match_state(s)) return true;
    } while (s != root && i < n);
  }
}

bool AhoCorasick::is_match(std::string_view text) const noexcept {
  std::uint32_t s = root_;
  if (is_match_state(s)) return true;
  if (!anchor_bits_.empty()) return is_match_by_anchors(text);
  if (!start_pairs_.empty()) return is_match_by_pairs(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    if (s == root_) {
      while (stays_at_root_[*p]) {
        if (++p == end) return false;
      }
    }
    s = table_[s + classes_[*p++]];
    if (is_match_state(s)) return true;
  }
  return false;
}

namespace {

// A Labels row: the label's two words, the depth and a spare word, then the transitions.
constexpr std::size_t kRowHead = 4;
constexpr std::size_t kRowDepth = 2;

std::uint64_t row_label(const std::uint32_t* row) noexcept {
  std::uint64_t label;
  std::memcpy(&label, row, sizeof label);
  return label;
}

}  // namespace

AhoCorasick::Labels AhoCorasick::label_patterns(std::span<const std::uint64_t> pattern_labels) const {
  const std::size_t n = depth_.size();
  const std::size_t width = std::size_t{1} << shift_;
  const std::size_t stride = kRowHead + width;
  if (n * stride > std::size_t{0xFFFFFFFFu}) throw std::length_error("keyword automaton too large");
  Labels labels;
  labels.rows_.assign(n * stride, 0);
  labels.root_ = static_cast<std::uint32_t>(index_of(root_) * stride);
  for (std::uint32_t idx = 0; idx < n; ++idx) {
    // The state's own patterns end here, and so do those of every state on its failure chain.
    std::uint64_t label = 0;
    std::uint32_t at = out_begin_[idx] != out_begin_[idx + 1] ? idx : out_link_[idx];
    for (; at != kNone; at = out_link_[at]) {
      for (std::uint32_t k = out_begin_[at]; k < out_begin_[at + 1]; ++k) label |= pattern_labels[out_[k]];
    }
    std::uint32_t* row = labels.rows_.data() + idx * stride;
    std::memcpy(row, &label, sizeof label);
    row[kRowDepth] = depth_[idx];
    for (std::size_t c = 0; c < width; ++c) {
      row[kRowHead + c] = static_cast<std::uint32_t>(index_of(table_[idx * width + c]) * stride);
    }
  }
  return labels;
}

// Each step of the automaton waits for the table load of the step before, and most bytes of
// prose lead out of the start state, so a skip loop gains little there. The text is cut into
// `Streams` parts, each scanned from the start state and stepped in turn with the others, so
// that their loads overlap. A part runs on past its end for as long as a pattern that began
// inside it may still be in progress (the state's depth reaches back before the cut); a
// pattern that begins at or after the cut is the next part's.
template <std::size_t Streams>
std::uint64_t AhoCorasick::occurring_labels_in_streams(std::string_view text, const Labels& labels) const noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // A row's transition for a class is rows[kRowHead + row + class]: the head's offset is added
  // with the class, and one register holds the table for the labels and the transitions.
  const std::uint32_t* rows = labels.rows_.data();
  const std::uint8_t* classes = classes_;
  // Every part but the last is `together` bytes long, the last takes the rest: a step reads each
  // part's byte at one pointer and a multiple of that length, where a pointer of each part's
  // own left too few registers for the parts' states and the loop spilled them.
  const std::size_t together = n / Streams;  // no part is shorter
  std::size_t cut[Streams + 1];
  for (std::size_t k = 0; k < Streams; ++k) cut[k] = k * together;
  cut[Streams] = n;
  // Full-width states: the row offsets index the table without being widened at every step.
  std::size_t state[Streams];
  for (std::size_t k = 0; k < Streams; ++k) state[k] = labels.root_;
  // One sum of labels for all the parts: the steps wait on their loads, not on it, and the
  // registers it spares keep the parts' places out of memory.
  std::uint64_t all = row_label(rows + labels.root_);  // the empty pattern occurs in every text
  auto step_all = [&](const unsigned char* at) {
    for (std::size_t k = 0; k < Streams; ++k) {
      state[k] = rows[kRowHead + state[k] + classes[at[k * together]]];
      all |= row_label(rows + state[k]);
    }
  };
  // Two steps of every part a round: the round's own count and test cost a step's worth of
  // instructions over the four parts.
  const unsigned char* at = bytes;
  for (const unsigned char* const rounds_end = bytes + together / 2 * 2; at != rounds_end; at += 2) {
    step_all(at);
    step_all(at + 1);
  }
  if (together % 2 != 0) step_all(at);
  for (std::size_t k = 0; k < Streams; ++k) {
    std::size_t s = state[k];
    std::size_t i = cut[k] + together;
    for (; i < cut[k + 1]; ++i) {
      s = rows[kRowHead + s + classes[bytes[i]]];
      all |= row_label(rows + s);
    }
    for (; i < n && rows[s + kRowDepth] > i - cut[k + 1]; ++i) {
      s = rows[kRowHead + s + classes[bytes[i]]];
      all |= row_label(rows + s);
    }
  }
  return all;
}

std::uint64_t AhoCorasick::occurring_labels(std::string_view text, const Labels& labels) const noexcept {
  // Four parts where each is long enough for the patterns that cross a cut to cost little.
  constexpr std::size_t kFourFrom = 64;
  constexpr std::size_t kTwoFrom = 32;
  if (text.size() >= kFourFrom) return occurring_labels_in_streams<4>(text, labels);
  if (text.size() >= kTwoFrom) return occurring_labels_in_streams<2>(text, labels);
  return occurring_labels_in_streams<1>(text, labels);
}

std::optional<AcMatch> AhoCorasick::find(std::string_view text, std::size_t start) const noexcept {
  const std::size_t n = text.size();
  if (start > n) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::uint32_t s = root_;
  std::size_t i = start;
  bool have = false;
  AcMatch best;
  while (true) {
    if (!have) {
      // Fast path: run the DFA until a match state.
      while (!is_match_state(s) && i < n) s = table_[s + classes_[bytes[i++]]];
    }
    if (is_match_state(s)) {
      const std::uint32_t idx = index_of(s);
      const std::size_t cand_start = i - best_len_[idx];
      const std::uint32_t pat = best_[idx];
      bool take = !have || cand_start < best.start;
      if (!take && cand_start == best.start) {
        // Same start, ending later: longer, and earlier in the list only if its index is smaller.
        take = options_.match_kind == MatchKind::LeftmostLongest || pat < best.pattern;
      }
      if (take) {
        best = AcMatch{pat, cand_start, i};
        have = true;
      }
    }
    if (have) {
      // No pattern in progress started at or before the best start: nothing can beat it.
      if (i - depth_[index_of(s)] > best.start) break;
    }
    if (i >= n) break;
    s = table_[s + classes_[bytes[i++]]];
  }
  if (!have) return std::nullopt;
  return best;
}

std::optional<AcMatch> AhoCorasick::FindIter::next() noexcept {
  while (!done_ && pos_ <= text_.size()) {
    const auto m = ac_->find(text_, pos_);
    if (!m) break;
    if (m->start == m->end && have_last_ && last_end_ == m->end) {
      ++pos_;  // an empty match where the last one ended: step over one byte
      continue;
    }
    pos_ = m->end;
    last_end_ = m->end;
    have_last_ = true;
    return m;
  }
  done_ = true;
  return std::nullopt;
}

std::vector<AcMatch> AhoCorasick::FindIter::collect() {
  std::vector<AcMatch> all;
  while (auto m = next()) all.push_back(*m);
  return all;
}

AhoCorasick::OverlappingIter::OverlappingIter(const AhoCorasick* ac, std::string_view text)
    : ac_(ac), text_(text), state_(ac->root_), out_state_(kNone) {
  if (ac_->is_match_state(state_)) {
    const std::uint32_t idx = ac_->index_of(state_);
    out_state_ = ac_->out_begin_[idx] != ac_->out_begin_[idx + 1] ? idx : ac_->out_link_[idx];
  }
}

std::optional<AcMatch> AhoCorasick::OverlappingIter::next() noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  while (true) {
    if (out_state_ != kNone) {
      const std::uint32_t k = ac_->out_begin_[out_state_] + out_i_;
      if (k < ac_->out_begin_[out_state_ + 1]) {
        ++out_i_;
        const std::uint32_t pat = ac_->out_[k];
        return AcMatch{pat, pos_ - ac_->pattern_len_[pat], pos_};
      }
      out_state_ = ac_->out_link_[out_state_];
      out_i_ = 0;
      continue;
    }
    if (pos_ >= text_.size()) return std::nullopt;
    step_to_match_state(bytes);
    if (ac_->is_match_state(state_)) {
      const std::uint32_t idx = ac_->index_of(state_);
      out_state_ = ac_->out_begin_[idx] != ac_->out_begin_[idx + 1] ? idx : ac_->out_link_[idx];
      out_i_ = 0;
    }
  }
}

// Runs the automaton from pos_ until it enters a match state or the text ends. In the start
// state it steps over every byte that opens no pattern, as is_match_by_pairs does: no pattern
// begins there, so the state after it is what the start state would give on the next byte.
void AhoCorasick::OverlappingIter::step_to_match_state(const unsigned char* bytes) noexcept {
  const std::size_t n = text_.size();
  const std::uint32_t* table = ac_->table_.data();
  const std::uint8_t* classes = ac_->classes_;
  const std::uint64_t* pairs = ac_->start_pairs_.empty() ? nullptr : ac_->start_pairs_.data();
  const std::uint32_t shift = ac_->shift_;
  const std::uint32_t root = ac_->root_;
  const std::uint32_t limit = ac_->match_limit_;
  std::uint32_t s = state_;
  std::size_t i = pos_;
  while (i < n) {
    if (s == root && pairs != nullptr) {
      while (i + 1 < n) {
        const std::size_t bit = (std::size_t{classes[bytes[i]]} << shift) | classes[bytes[i + 1]];
        if ((pairs[bit / 64] >> (bit % 64)) & 1u) break;
        ++i;
      }
    }
    s = table[s + classes[bytes[i++]]];
    if (s < limit) break;
  }
  state_ = s;
  pos_ = i;
}

std::vector<AcMatch> AhoCorasick::OverlappingIter::collect() {
  std::vector<AcMatch> all;
  while (auto m = next()) all.push_back(*m);
  return all;
}

}  // namespace vantrel
