// The runs of options that the compile commands of one build log share, each written once in
// the run's dictionary and referred to from every command that holds it.

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/dictionary/dictionary_manager.hpp"
#include "core/utils/weak_owner.hpp"
#include "plugins/gcc_log_plugin/gcc_log_plugin.hpp"

namespace vantrel::plugins::gcc_log {

namespace {

// A run must stand this often, and be this long, to be worth a reference.
constexpr std::size_t kMinRunUses = 2;
constexpr std::size_t kMinRunBytes = 16;

// Bit k set where byte k of the (at most 64) bytes from `p` is a space or a tab; the bits from
// `len` on are clear.
std::uint64_t blank_bits(const char* p, std::size_t len) noexcept {
#if defined(__SSE2__)
  char padded[64];
  if (len < 64) {
    std::memset(padded, 'x', sizeof padded);
    std::memcpy(padded, p, len);
    p = padded;
  }
  std::uint64_t bits = 0;
  for (int block = 0; block < 4; ++block) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * block));
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
    bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(blank))} << (16 * block);
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < len; ++k) {
    if (p[k] == ' ' || p[k] == '\t') bits |= std::uint64_t{1} << k;
  }
  return bits;
#endif
}

// Appends the words of a line; a word ends at a space or a tab. A compile command runs to
// hundreds of bytes in words of a dozen: its blanks are found sixty-four bytes at a time, and
// the words are read off the places where a word opens (a byte of one after a blank) and where
// it ends (a blank after a byte of one), which alternate: the k-th opening of a block pairs with
// its k-th end, or with the first end of the next block where a word runs over the block's edge.
void append_words(std::string_view line, std::vector<std::string_view>& words) {
  const std::size_t n = line.size();
  const char* const p = line.data();
  bool open = false;  // a word opened at `start` runs on
  std::size_t start = 0;
  std::uint64_t blank_before = 1;  // the line opens as after a blank
  for (std::size_t base = 0; base < n; base += 64) {
    const std::size_t len = std::min<std::size_t>(64, n - base);
    const std::uint64_t blank = blank_bits(p + base, len);
    const std::uint64_t after_blank = (blank << 1) | blank_before;
    const std::uint64_t in_line = len < 64 ? (std::uint64_t{1} << len) - 1 : ~std::uint64_t{0};
    std::uint64_t opens = ~blank & after_blank & in_line;
    std::uint64_t ends = blank & ~after_blank;
    blank_before = blank >> 63;
    if (open && ends != 0) {
      const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(ends));
      words.emplace_back(p + start, at - start);
      ends &= ends - 1;
      open = false;
    }
    for (; opens != 0; opens &= opens - 1) {
      const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(opens));
      if (ends == 0) {
        start = at;
        open = true;
        break;
      }
      const std::size_t end = base + static_cast<std::size_t>(std::countr_zero(ends));
      words.emplace_back(p + at, end - at);
      ends &= ends - 1;
    }
  }
  if (open) words.emplace_back(p + start, n - start);
}

// The hash of a command's word or run for the tables below, which only look words up: any hash
// gives the same numbers, in order of first appearance. A compile command's words share long
// openings ("-I/home/ci/builds/app/src/") and differ towards their ends, so the first and last
// eight bytes and the length, mixed by one wide multiplication, tell them apart in a few
// instructions where the library's hash reads every byte.
struct WordHash {
  static std::uint64_t load8(const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static std::uint64_t load4(const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // The bytes of a word of eight or fewer (most options: "-c", "-Wall", "-MMD"), read in two
  // loads of fixed width that may overlap: copying a variable count into a word in memory and
  // loading it back stalled on every such word.
  static std::uint64_t short_word(const char* p, std::size_t n) noexcept {
    if (n >= 4) return load4(p) | (load4(p + n - 4) << 32);
    if (n == 0) return 0;
    const auto byte = [p](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(p[k])}; };
    return byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
  }
  std::size_t operator()(absl::string_view w) const noexcept {
    const std::size_t n = w.size();
    const std::uint64_t a = n >= 8 ? load8(w.data()) : short_word(w.data(), n);
    const std::uint64_t b = n > 8 ? load8(w.data() + n - 8) : 0;
    const unsigned __int128 m = static_cast<unsigned __int128>(a ^ 0x9E3779B97F4A7C15ull ^ n) *
                                static_cast<unsigned __int128>(b ^ 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>(static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64));
  }
};

// Whether two words read the same, compared eight bytes at a time (the last eight laid over the
// end) or, for a shorter word, in the two loads of WordHash::short_word, which together read
// every byte of it: a library call per comparison cost more than the comparison, and nearly
// every word is compared with the word guessed for it.
bool same_word(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8) return WordHash::short_word(a.data(), n) == WordHash::short_word(b.data(), n);
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (WordHash::load8(a.data() + i) != WordHash::load8(b.data() + i)) return false;
  }
  return WordHash::load8(a.data() + n - 8) == WordHash::load8(b.data() + n - 8);
}

// The first `n` numbers of `list`, each made of the byte `byte` (0, or 0xFF for the lists' "none"):
// written by one memset over the room, where assign() stored them one by one. The lists written
// so are only read at the places each call writes, never walked or sized: they keep their size
// from call to call.
void fill_numbers(std::vector<std::uint32_t>& list, std::size_t n, unsigned char byte) {
  if (list.size() < n) list.resize(n);
  std::memset(list.data(), byte, n * sizeof(std::uint32_t));
}

// Whether a single space alone parts two neighbouring words: only then is the run's text the
// line's own.
bool one_space_apart(std::string_view a, std::string_view b) noexcept {
  return b.data() == a.data() + a.size() + 1 && a.data()[a.size()] == ' ';
}

// A neighbour pair one space apart: its two words, how often it stands, then whether it is bound.
struct PairUses {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t uses = 0;
  bool bound = false;
};

// The slots of a table of open addressing for `entries` keys, at least half of them empty: the
// mask of their count, a power of two.
std::size_t slot_mask_for(std::size_t entries) noexcept {
  std::size_t mask = 15;
  while (mask + 1 < 2 * entries) mask = 2 * mask + 1;
  return mask;
}

// The lists and tables learn fills, kept by each thread from call to call: every slice of a
// build log learns from its few commands, and would allocate each of them anew. The tables are
// only asked for numbers, never walked, so what they held before and their room change nothing.
struct LearnLists {
  std::vector<std::uint32_t> word_slots;
  std::vector<std::uint32_t> pair_slots;
  std::vector<std::uint32_t> run_slots;
  std::vector<std::string_view> all_words;
  std::vector<std::size_t> first_word;
  std::vector<std::size_t> word_uses;
  std::vector<std::uint32_t> all_numbers;
  std::vector<std::string_view> word_text;
  std::vector<std::uint32_t> next_word;
  std::vector<PairUses> pairs;
  std::vector<std::uint32_t> pair_closed;
  std::vector<std::uint32_t> pair_next;
  std::vector<std::uint32_t> pair_of_next;
  std::vector<std::size_t> run_uses;
  std::vector<std::string_view> run_text;
  std::vector<bool> pays;
};

// Out of line, so that the address of the thread's variable is taken once.
[[gnu::noinline]] LearnLists& learn_lists() {
  thread_local LearnLists lists;
  return lists;
}

// The thread's lists, each empty (but those fill_numbers writes), for one call; given back with their room let go where one
// long text made them large.
struct LearnListsLease {
  static constexpr std::size_t kKeptWords = 1 << 14;
  LearnLists& lists = learn_lists();

  LearnListsLease() noexcept { clear(); }
  ~LearnListsLease() {
    if (lists.all_words.capacity() > kKeptWords) {
      lists = LearnLists();
    } else {
      clear();
    }
  }
  LearnListsLease(const LearnListsLease&) = delete;
  LearnListsLease& operator=(const LearnListsLease&) = delete;

 private:
  void clear() noexcept {
    lists.all_words.clear();
    lists.first_word.clear();
    lists.word_uses.clear();
    lists.word_text.clear();
    lists.next_word.clear();
    lists.pairs.clear();
    lists.run_uses.clear();
    lists.run_text.clear();
    lists.pays.clear();
  }
};

// What this thread has learnt of the runs it met, by their text. A build log's commands repeat
// the same few runs slice after slice: whether a run pays for its entry at so many uses
// (reference_pays, which counts its tokens) and its macro reference (which the dictionary hashes
// the run for, under a bucket lock) were asked again in every slice. Both answers stay what they
// were: reference_pays reads only the run's bytes and its uses, and a dictionary never drops a
// reference nor gives a value another while it compresses, so a run's reference is the one the
// dictionary gives again; the references are kept for one dictionary at a time (the weak owner
// tells a new dictionary apart from an old one that happens to reuse its address). Bounded:
// emptied when full; longer runs are asked anew each time.
struct RunMemo {
  static constexpr std::size_t kMaxEntries = 1024;
  static constexpr std::size_t kMaxKeyBytes = 4096;
  // Uses below this have their answer kept, one bit each.
  static constexpr std::size_t kKeptUses = 32;
  struct Entry {
    std::uint32_t pays_known = 0;  // bit u: whether the run pays at u uses is known
    std::uint32_t pays = 0;        // bit u: the answer
    bool referenced = false;       // `reference` holds the dictionary's answer
    std::string reference;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(absl::string_view w) const noexcept { return WordHash{}(w); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(absl::string_view a, absl::string_view b) const noexcept { return a == b; }
  };
  absl::flat_hash_map<std::string, Entry, Hash, Eq> entries;
  std::weak_ptr<DictionaryManager> owner;

  // The run's entry, made where it has none; null for a run too long to keep. Valid until the
  // next call.
  Entry* entry(std::string_view run) {
    if (run.size() > kMaxKeyBytes) return nullptr;
    const absl::string_view key(run.data(), run.size());
    if (auto it = entries.find(key); it != entries.end()) return &it->second;
    if (entries.size() >= kMaxEntries) entries.clear();
    return &entries.try_emplace(std::string(run)).first->second;
  }
  // Forgets the references (the answers of reference_pays stay) where another dictionary than
  // the one they came from is bound.
  void bind(const std::shared_ptr<DictionaryManager>& manager) {
    if (same_owner(owner, manager)) return;
    for (auto& [run, e] : entries) {
      e.referenced = false;
      e.reference.clear();
    }
    owner = manager;
  }
};

// Out of line, so that the address of the thread's variable is taken once.
[[gnu::noinline]] RunMemo& run_memo() {
  thread_local RunMemo memo;
  return memo;
}

// reference_pays(run, uses), answered from the memo where it was asked before.
bool run_pays(std::string_view run, std::size_t uses) {
  RunMemo::Entry* e = uses < RunMemo::kKeptUses ? run_memo().entry(run) : nullptr;
  if (e == nullptr) return reference_pays(run, uses);
  const std::uint32_t bit = std::uint32_t{1} << uses;
  if ((e->pays_known & bit) == 0) {
    e->pays_known |= bit;
    if (reference_pays(run, uses)) e->pays |= bit;
  }
  return (e->pays & bit) != 0;
}

// engine.add_macro(run), answered from the memo where the same dictionary was asked before.
std::string run_reference(const DictionaryEngine& engine, std::string_view run) {
  const std::shared_ptr<DictionaryManager>& manager = engine.manager();
  if (!manager) return engine.add_macro(run);
  RunMemo& memo = run_memo();
  memo.bind(manager);
  RunMemo::Entry* e = memo.entry(run);
  if (e == nullptr) return engine.add_macro(run);
  if (!e->referenced) {
    e->reference = engine.add_macro(run);
    e->referenced = true;
  }
  return e->reference;
}

}  // namespace

// Out of line, so that the address of the thread's variable is taken once.
[[gnu::noinline]] CommandRuns::Lists& CommandRuns::spare_lists() {
  thread_local Lists lists;
  return lists;
}

// Every slice of a build log with commands in it learns their runs: the lists take the room the
// thread's last ones had, where each slice allocated three lists of its own and let them go.
// Most slices hold fewer than two commands, which have no run to learn: the room is taken only
// where learn goes on (borrow_lists), and the others neither take nor give back anything.
CommandRuns::CommandRuns() = default;

void CommandRuns::borrow_lists() {
  if (lent_) return;
  Lists& spare = spare_lists();
  runs_.swap(spare.runs);
  first_run_.swap(spare.first_run);
  references_.swap(spare.references);
  lent_ = true;
}

CommandRuns::~CommandRuns() {
  if (!lent_) return;
  // Given back empty, as a new object's lists are; lists that one long text made large go.
  constexpr std::size_t kKeptRuns = 1 << 12;
  if (runs_.capacity() > kKeptRuns || first_run_.capacity() > kKeptRuns || references_.capacity() > kKeptRuns) return;
  runs_.clear();
  first_run_.clear();
  references_.clear();
  Lists& spare = spare_lists();
  runs_.swap(spare.runs);
  first_run_.swap(spare.first_run);
  references_.swap(spare.references);
}

void CommandRuns::learn(std::span<const std::string_view> commands) {
  if (commands.size() < kMinRunUses) return;
  borrow_lists();
  // Each distinct word gets a number, so that neighbour pairs are counted as numbers. The
  // words of all commands stand in one list, command after command.
  const LearnListsLease lease;
  LearnLists& lists = lease.lists;
  std::vector<std::string_view>& all_words = lists.all_words;
  {
    // A word and the blank after it take two bytes or more; the options of a compile command
    // take a dozen on average, so this mostly spares the growth of the list.
    std::size_t bytes = 0;
    for (std::string_view command : commands) bytes += command.size();
    all_words.reserve(bytes / 8 + commands.size());
  }
  std::vector<std::size_t>& first_word = lists.first_word;  // by command, then the end
  first_word.assign(commands.size() + 1, 0);
  for (std::size_t c = 0; c < commands.size(); ++c) {
    first_word[c] = all_words.size();
    append_words(commands[c], all_words);
  }
  first_word[commands.size()] = all_words.size();
  // The words' numbers by their text: open addressing over WordHash, each slot a word's number
  // plus one (0 where empty), at least half of them empty. A slice's few commands make a table of
  // a few hundred slots, filled and emptied once: cheaper than a general map's for the few
  // dozen words that the guess below misses.
  std::vector<std::uint32_t>& word_slots = lists.word_slots;
  const std::size_t slot_mask = slot_mask_for(all_words.size());
  fill_numbers(word_slots, slot_mask + 1, 0);
  std::vector<std::size_t>& word_uses = lists.word_uses;
  // Every word's number is written below before it is read: only room is needed.
  std::vector<std::uint32_t>& all_numbers = lists.all_numbers;
  if (all_numbers.size() < all_words.size()) all_numbers.resize(all_words.size());
  // By word number: its text, the number of the word that followed it when last seen (kNoWord
  // where none has). The commands of a build repeat their options in one order, so the word
  // after a word is mostly the one that followed it before: a comparison with that word's text
  // stands in for the look-up, and gives the number the look-up would. The first word of a
  // command is guessed the same way.
  constexpr std::uint32_t kNoWord = static_cast<std::uint32_t>(-1);
  std::vector<std::string_view>& word_text = lists.word_text;
  std::vector<std::uint32_t>& next_word = lists.next_word;
  word_text.reserve(all_words.size());
  next_word.reserve(all_words.size());
  word_uses.reserve(all_words.size());
  std::uint32_t first_of_command = kNoWord;
  // The lists of a fixed length, read through their first places: the compiler cannot tell that
  // the words' growing lists leave them where they are.
  const std::string_view* const words = all_words.data();
  std::uint32_t* const numbers = all_numbers.data();
  std::uint32_t* const slots = word_slots.data();
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::uint32_t before = kNoWord;  // the number of the word before, in this command
    const std::size_t begin = first_word[c];
    const std::size_t end = first_word[c + 1];
    for (std::size_t k = begin; k < end; ++k) {
      const std::string_view word = words[k];
      const std::uint32_t guess = k == begin ? first_of_command : next_word[before];
      std::uint32_t number = guess;
      const bool guessed = guess != kNoWord && same_word(word_text[guess], word);
      if (!guessed) {
        std::size_t slot = WordHash{}(absl::string_view(word.data(), word.size())) & slot_mask;
        while (slots[slot] != 0 && !same_word(word_text[slots[slot] - 1], word)) slot = (slot + 1) & slot_mask;
        if (slots[slot] == 0) {
          slots[slot] = static_cast<std::uint32_t>(word_uses.size()) + 1;
          word_uses.push_back(0);
          word_text.push_back(word);
          next_word.push_back(kNoWord);
        }
        number = slots[slot] - 1;
        if (k == begin) {
          first_of_command = number;
        } else {
          next_word[before] = number;
        }
      }
      ++word_uses[number];
      numbers[k] = number;
      before = number;
    }
  }
  // By pair of neighbours one space apart, numbered as first seen (PairUses). A pair is bound only where it stands twice or more, and
  // so each of its words: the pairs with a word that stands once are not counted, as none of
  // them can be. Each word knows the pair it closes (kNoPair where it stands alone, after more
  // than one space or in such a pair), so that the runs below read it without a second look-up.
  constexpr std::uint32_t kNoPair = static_cast<std::uint32_t>(-1);
  // The pairs' numbers by their two words, as the words' numbers above (a pair's number plus
  // one, 0 where empty): a pair closes one word or none, so there are no more than words.
  std::vector<std::uint32_t>& pair_slots = lists.pair_slots;
  const std::size_t pair_mask = slot_mask_for(all_words.size());
  fill_numbers(pair_slots, pair_mask + 1, 0);
  std::vector<PairUses>& pairs = lists.pairs;
  pairs.reserve(word_uses.size());
  std::vector<std::uint32_t>& pair_closed = lists.pair_closed;  // by word
  static_assert(kNoWord == 0xFFFFFFFFu && kNoPair == 0xFFFFFFFFu, "filled with 0xFF bytes");
  fill_numbers(pair_closed, all_words.size(), 0xFF);
  // By word number, the word that closed its last pair and that pair: a pair mostly repeats the
  // last one its first word opened, which spares the look-up.
  std::vector<std::uint32_t>& pair_next = lists.pair_next;
  std::vector<std::uint32_t>& pair_of_next = lists.pair_of_next;
  fill_numbers(pair_next, word_uses.size(), 0xFF);
  fill_numbers(pair_of_next, word_uses.size(), 0xFF);
  const std::size_t* const uses = word_uses.data();
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const std::size_t end = first_word[c + 1];
    for (std::size_t k = first_word[c] + 1; k < end; ++k) {
      const std::uint32_t before = numbers[k - 1];
      const std::uint32_t number = numbers[k];
      if (uses[before] < kMinRunUses || uses[number] < kMinRunUses || !one_space_apart(words[k - 1], words[k]))
        continue;
      std::uint32_t pair = pair_of_next[before];
      if (pair_next[before] != number) {
        // Both numbers mixed by one multiplication; the slot from the product's high bits.
        const std::uint64_t key = (std::uint64_t{before} << 32 | number) * 0x9E3779B97F4A7C15ull;
        std::size_t slot = static_cast<std::size_t>(key >> 32) & pair_mask;
        while (pair_slots[slot] != 0 &&
               (pairs[pair_slots[slot] - 1].first != before || pairs[pair_slots[slot] - 1].second != number))
          slot = (slot + 1) & pair_mask;
        if (pair_slots[slot] == 0) {
          pair_slots[slot] = static_cast<std::uint32_t>(pairs.size()) + 1;
          pairs.push_back(PairUses{before, number});
        }
        pair = pair_slots[slot] - 1;
        pair_next[before] = number;
        pair_of_next[before] = pair;
      }
      ++pairs[pair].uses;
      pair_closed[k] = pair;
    }
  }
  // Two neighbours are bound when each nearly always stands with the other: options that always
  // go together ("-Wall -Wextra", "-isystem /usr/include"), not a file name that differs.
  bool any_bound = false;
  for (PairUses& p : pairs) {
    const std::size_t a = word_uses[p.first];
    const std::size_t b = word_uses[p.second];
    const std::size_t uses = p.uses;
    p.bound = uses >= kMinRunUses && uses * 10 >= a * 9 && uses * 10 >= b * 9;
    any_bound = any_bound || p.bound;
  }
  if (!any_bound) return;
  // Whether the word at `k` (of all the commands' words) and the one before it, one space
  // apart, are bound.
  // Both lists read through their first places, as above: the runs' lists grow beside them.
  const std::uint32_t* const closed = pair_closed.data();
  const PairUses* const pair_list = pairs.data();
  const auto closes_bound_pair = [closed, pair_list](std::size_t k) {
    return closed[k] != kNoPair && pair_list[closed[k]].bound;
  };
  // The runs of each command: its maximal stretches of bound neighbours. Each distinct run gets
  // a number too, so that it is hashed once where it stands and judged once: the runs' numbers by
  // their text, as the words' above (a run's number plus one, 0 where empty), at least half of
  // the slots empty, as a run holds two words or more.
  std::vector<std::uint32_t>& run_slots = lists.run_slots;
  const std::size_t run_mask = slot_mask_for(all_words.size() / 2);
  fill_numbers(run_slots, run_mask + 1, 0);
  std::uint32_t* const run_table = run_slots.data();
  std::vector<std::size_t>& run_uses = lists.run_uses;
  std::vector<std::string_view>& run_text = lists.run_text;
  first_run_.assign(commands.size() + 1, 0);
  // A run holds two words or more and runs do not overlap: this room is never outgrown, where
  // the list would otherwise be moved as it doubles.
  runs_.reserve(all_words.size() / 2);
  for (std::size_t c = 0; c < commands.size(); ++c) {
    first_run_[c] = runs_.size();
    const std::span<const std::string_view> w(all_words.data() + first_word[c],
                                              first_word[c + 1] - first_word[c]);
    const std::size_t first = first_word[c];
    std::size_t i = 0;
    while (i < w.size()) {
      std::size_t j = i;
      while (j + 1 < w.size() && closes_bound_pair(first + j + 1)) ++j;
      if (j > i) {
        const std::string_view run(w[i].data(), static_cast<std::size_t>(w[j].data() + w[j].size() - w[i].data()));
        std::size_t slot = WordHash{}(absl::string_view(run.data(), run.size())) & run_mask;
        while (run_table[slot] != 0 && run_text[run_table[slot] - 1] != run) slot = (slot + 1) & run_mask;
        if (run_table[slot] == 0) {
          run_table[slot] = static_cast<std::uint32_t>(run_uses.size()) + 1;
          run_uses.push_back(0);
          run_text.push_back(run);
        }
        const std::uint32_t number = run_table[slot] - 1;
        ++run_uses[number];
        runs_.push_back(Run{run, number});
      }
      i = j + 1;
    }
  }
  // Only the runs that pay for their entries stay.
  std::vector<bool>& pays = lists.pays;
  pays.assign(run_uses.size(), false);
  for (std::size_t r = 0; r < run_uses.size(); ++r) {
    pays[r] = run_uses[r] >= kMinRunUses && run_text[r].size() >= kMinRunBytes && run_pays(run_text[r], run_uses[r]);
  }
  first_run_[commands.size()] = runs_.size();
  // Each command's runs move down over those dropped before them; a command's end is read before
  // the next command's start is written over it.
  std::size_t kept = 0;
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const std::size_t from = first_run_[c];
    const std::size_t to = first_run_[c + 1];
    first_run_[c] = kept;
    for (std::size_t r = from; r < to; ++r) {
      if (pays[runs_[r].number]) runs_[kept++] = runs_[r];
    }
  }
  first_run_[commands.size()] = kept;
  runs_.resize(kept);
  references_.assign(run_uses.size(), std::nullopt);
}

bool CommandRuns::append(std::string& out, std::size_t command, std::string_view line, PathForms& forms) {
  if (command + 1 >= first_run_.size() || first_run_[command] == first_run_[command + 1]) return false;
  const std::span<const Run> runs(runs_.data() + first_run_[command], first_run_[command + 1] - first_run_[command]);
  std::size_t copied = 0;
  bool any = false;
  for (const auto& [run, number] : runs) {
    // A run's text has one number, so the dictionary is asked once per run for its macro.
    std::optional<std::string>& known = references_[number];
    if (!known) known = run_reference(forms.engine(), run);
    const std::string& reference = *known;
    if (reference == run) continue;
    const std::size_t start = static_cast<std::size_t>(run.data() - line.data());
    append_paths_replaced(out, line.substr(copied, start - copied), forms);
    out.append(reference);
    copied = start + run.size();
    any = true;
  }
  if (!any) return false;
  append_paths_replaced(out, line.substr(copied), forms);
  return true;
}

}  // namespace vantrel::plugins::gcc_log
