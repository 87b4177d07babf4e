#include "core/failure_lines/failure_lines.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "core/utils/aho_corasick.hpp"
#include "utils/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

constexpr std::string_view kFailureWords[] = {
    "error",    "fail",        "fatal",        "exception",          "panic",
    "traceback", "denied",     "refused",      "timed out",          "abort",
    "segfault", "caused by:",  "segmentation fault", "core dumped", "undefined reference",
    "command not found", "no such file or directory", "err!"};

constexpr std::size_t longest_failure_word() {
  std::size_t n = 0;
  for (std::string_view w : kFailureWords) n = std::max(n, w.size());
  return n;
}
constexpr std::size_t kLongestFailureWord = longest_failure_word();

const AhoCorasick& failure_words() {
  static const AhoCorasick kWords(kFailureWords, AhoCorasickOptions{.ascii_case_insensitive = true});
  return kWords;
}

// Calls `f` with the failure words' matches in the line as find_iter yields them, in order,
// until it returns true. The automaton's walk from one match to the next reads every byte of a
// compile command whose words stand in its options ("-fno-exceptions"); the quick scan of byte
// pairs tells first where some occurrence stands, and that none is left. Every occurrence that
// starts before the one the scan meets overlaps it, so none starts more than the longest word
// less one before it: find from there gives the same first match as find from where the last
// one ended (a table test holds the two to each other).
template <typename F>
void for_each_failure_word(std::string_view line, F&& f) {
  const AhoCorasick& words = failure_words();
  std::size_t pos = 0;
  while (pos <= line.size()) {
    const auto some = words.find_by_anchors(line.substr(pos));
    if (!some) return;
    const std::size_t from = pos + (*some >= kLongestFailureWord - 1 ? *some - (kLongestFailureWord - 1) : 0);
    const auto m = words.find(line, from);
    if (!m || f(*m)) return;
    pos = m->end;  // no word is empty: every match moves on
  }
}

// Words that report a pass, matched as whole words, in their exact case.
constexpr std::string_view kPassWords[] = {"PASSED", "PASS", "passed", "ok", "OK", "\u2713", "\u2714"};

bool is_word_byte(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}

bool is_alnum_byte(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || u >= 0x80;
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// "-Werror", "--fail-fast", "-fno-exceptions": an option names the word, it reports nothing.
bool is_option(std::string_view chunk) noexcept {
  if (chunk.size() < 2 || chunk[0] != '-') return false;
  const char c = chunk[1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c == '-' && chunk.size() > 2 && chunk[2] != '-');
}

// Whether the white-space-delimited chunk around byte `at` is an option (is_option). The test
// reads the chunk's first three bytes and whether it has as many: the chunk is not read to its
// end, which in a record without blanks ({"level":"error","msg":...}) is the rest of the line.
bool option_at(std::string_view line, std::size_t at) noexcept {
  std::size_t start = at;
  while (start > 0 && !(static_cast<unsigned char>(line[start - 1]) <= ' ' && is_space(line[start - 1]))) --start;
  // The chunk ends at the first blank from `at` on: none of the bytes before `at` is one.
  std::size_t head = 0;
  while (head < 3 && start + head < line.size() && !is_space(line[start + head])) ++head;
  return is_option(line.substr(start, head));
}

bool has_whole_word(std::string_view line, std::string_view word) noexcept {
  for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
    const bool left = at == 0 || !is_word_byte(line[at - 1]) || static_cast<unsigned char>(word[0]) >= 0x80;
    const std::size_t end = at + word.size();
    const bool right = end == line.size() || !is_word_byte(line[end]) || static_cast<unsigned char>(word[0]) >= 0x80;
    if (left && right) return true;
  }
  return false;
}

// A timestamp or clock time: digits and the separators of dates and times only, with a ":" or
// two "-" among them ("2024-03-12T10:40:01.205Z", "10:40:01,140", "[12/Mar/2024:10:40:01").
bool is_timestamp(std::string_view chunk) noexcept {
  std::size_t digits = 0, colons = 0, dashes = 0;
  for (char c : chunk) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == ':') {
      ++colons;
    } else if (c == '-') {
      ++dashes;
    } else if (c != '.' && c != ',' && c != 'T' && c != 'Z' && c != '+' && c != '/' && c != '[' && c != ']') {
      return false;
    }
  }
  return digits >= 4 && (colons > 0 || dashes >= 2);
}

// A time zone: "UTC", or three or four capitals ending in "T" ("GMT", "CEST"; not the level
// "CRIT"), or a sign and four digits.
bool is_zone(std::string_view chunk) noexcept {
  if (chunk.size() == 5 && (chunk[0] == '+' || chunk[0] == '-')) {
    for (char c : chunk.substr(1)) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  if (chunk.size() < 3 || chunk.size() > 4 || chunk == "CRIT") return false;
  for (char c : chunk) {
    if (c < 'A' || c > 'Z') return false;
  }
  return chunk == "UTC" || chunk.back() == 'T';
}

// The levels above "error" that loggers write in place of it: "CRITICAL" (Python, gunicorn),
// syslog's "CRIT", "ALERT" and "EMERG", and nginx's "[crit]", "[alert]", "[emerg]". As words
// they are common in prose, names and settings ("a critical section", "CRITICAL_TEMP",
// "logging.CRITICAL", "test_critical_path"), so only a level's form counts: the word in
// capitals on its own between blanks, brackets or bars (a colon may follow: "CRITICAL:root:"),
// or in small letters in square brackets.
constexpr std::string_view kLevelAnchors[] = {"CRIT", "ALERT", "EMERG", "[crit", "[alert", "[emerg"};
constexpr std::string_view kCapitalLevels[] = {"CRITICAL", "CRIT", "ALERT", "EMERG", "EMERGENCY"};
constexpr std::string_view kSmallLevels[] = {"critical", "crit", "alert", "emerg"};

const AhoCorasick& level_anchors() {
  static const AhoCorasick kAnchors(kLevelAnchors);
  return kAnchors;
}

bool opens_level(char c) noexcept { return c == ' ' || c == '\t' || c == '[' || c == '<' || c == '(' || c == '|'; }
bool closes_level(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\r' || c == ']' || c == '>' || c == ')' || c == '|' || c == ':';
}

// The failure level that the anchor's match at `m` opens, as the line writes it, or empty.
std::string_view level_at(std::string_view line, const AcMatch& m) noexcept {
  const bool small = line[m.start] == '[';
  const std::size_t start = small ? m.start + 1 : m.start;
  std::size_t end = start;
  while (end < line.size() && (small ? line[end] >= 'a' && line[end] <= 'z' : line[end] >= 'A' && line[end] <= 'Z'))
    ++end;
  const std::string_view word = line.substr(start, end - start);
  if (small) {
    const bool level = std::find(std::begin(kSmallLevels), std::end(kSmallLevels), word) != std::end(kSmallLevels);
    return level && end < line.size() && line[end] == ']' ? word : std::string_view();
  }
  const bool level = std::find(std::begin(kCapitalLevels), std::end(kCapitalLevels), word) != std::end(kCapitalLevels);
  const bool alone = (start == 0 || opens_level(line[start - 1])) && (end == line.size() || closes_level(line[end]));
  return level && alone ? word : std::string_view();
}

// Calls `f` with each failure level of the line, in order.
template <typename F>
void for_each_level(std::string_view line, F&& f) {
  if (!level_anchors().find_by_anchors(line)) return;
  auto matches = level_anchors().find_iter(line);
  while (const auto m = matches.next()) {
    if (const std::string_view level = level_at(line, *m); !level.empty()) f(level);
  }
}

bool reports_level(std::string_view line) noexcept {
  bool any = false;
  for_each_level(line, [&](std::string_view) { any = true; });
  return any;
}

// Whether a word that occurs in the chunk of `text` from `start` to `end` (between white space)
// counts for nothing in its line: the chunk is a command-line option, which names a failure
// word without reporting it, and holds none of the marks that open a level ("[crit]", "(ALERT)",
// "<CRIT>", "|EMERG|"). No word holds a "-", so none that occurs in an option reaches out of it.
bool occurs_for_nothing(std::string_view text, std::size_t start, std::size_t end) noexcept {
  const std::string_view chunk = text.substr(start, end - start);
  if (!is_option(chunk)) return false;
  for (char c : chunk) {
    if (c == '[' || c == '(' || c == '<' || c == '|') return false;
  }
  return true;
}

// The lines of the text that the automaton's words occur in and `keep` holds, in order; a line
// whose every word occurs in an option (occurs_for_nothing) is passed over unasked.
template <typename Keep>
void candidate_lines(std::string_view text, const AhoCorasick& words, Keep&& keep, std::vector<std::string_view>& out) {
  // Lines before `from` are decided. No word holds a line end, so the search goes on at
  // the next line: the rest of a decided line is not read again. The line that holds the next
  // word is found by the automaton's quick scan (a word found there opens in the first line
  // that holds one), not by stepping the automaton over every byte up to it: most texts hold
  // none, and a build log holds the words mostly in options ("-fno-exceptions") and file names.
  // Every occurrence before the one the scan meets overlaps it, so lies in its chunk: where that
  // chunk is an option the scan goes on after it, and a line whose occurrences all lie in
  // options reports no failure (its words are all left out, and it opens no level).
  std::size_t from = 0;  // where the scan goes on: at a line's start, or past an option in its line
  while (from <= text.size()) {
    const auto at = words.find_by_anchors(text.substr(from));
    if (!at) break;
    const std::size_t word = from + *at;
    // The way back to the line's start passes the chunk's start; the rest of the chunk is read
    // only for an option (most chunks that hold a word are no option, and some are long).
    std::size_t start = word;
    while (start > 0 && !(static_cast<unsigned char>(text[start - 1]) <= ' ' && is_space(text[start - 1]))) --start;
    if (text[start] == '-') {
      std::size_t chunk_end = word;
      while (chunk_end < text.size() && !is_space(text[chunk_end])) ++chunk_end;
      if (occurs_for_nothing(text, start, chunk_end)) {
        from = chunk_end;
        continue;
      }
    }
    while (start > 0 && text[start - 1] != '\n') --start;
    std::size_t end = text.find('\n', word);
    if (end == std::string_view::npos) end = text.size();
    from = end + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (keep(line)) out.push_back(line);
  }
}

// The failure words and the level anchors together, in any letter case: a line that holds
// neither reports no failure, and one pass over the text finds every line that holds either.
constexpr std::string_view kLevelWordsAnyCase[] = {"crit", "alert", "emerg"};

const AhoCorasick& failure_or_level_words() {
  static const AhoCorasick kWords = [] {
    std::vector<std::string_view> words(std::begin(kFailureWords), std::end(kFailureWords));
    words.insert(words.end(), std::begin(kLevelWordsAnyCase), std::end(kLevelWordsAnyCase));
    return AhoCorasick(words, AhoCorasickOptions{.ascii_case_insensitive = true});
  }();
  return kWords;
}

std::vector<std::string_view> failure_lines_once(std::string_view text);

// Texts from this size on are remembered (a line or a short record costs less to read again
// than to copy), up to the memo's bound.
constexpr std::size_t kMemoFrom = 4096;
constexpr std::size_t kMemoTo = std::size_t{1} << 22;

// The last text's failure lines, as offsets into a copy of it: the answer for exactly those
// bytes, wherever they now lie.
class FailureLinesMemo {
 public:
  std::vector<std::string_view> get(std::string_view text) {
    std::vector<std::string_view> out;
    if (!(valid_ && text_.size() == text.size() && std::memcmp(text_.data(), text.data(), text.size()) == 0)) {
      out = failure_lines_once(text);
      text_.assign(text);
      lines_.clear();
      for (std::string_view l : out) lines_.emplace_back(static_cast<std::size_t>(l.data() - text.data()), l.size());
      valid_ = true;
      return out;
    }
    out.reserve(lines_.size());
    for (const auto& [at, size] : lines_) out.emplace_back(text.data() + at, size);
    return out;
  }

 private:
  bool valid_ = false;
  std::string text_;
  std::vector<std::pair<std::size_t, std::size_t>> lines_;
};

}  // namespace

bool reports_failure(std::string_view line) noexcept {
  // A word that stands alone decides as a level would, so the line is read for its levels only
  // where the words leave the answer open: most failure lines hold "error" or "failed" alone,
  // and a record's fields ("level":"error") never stand as a level.
  bool any = false;
  bool whole = false;
  for_each_failure_word(line, [&](const AcMatch& m) {
    if (option_at(line, m.start)) return false;
    any = true;
    const bool left = m.start == 0 || !is_word_byte(line[m.start - 1]);
    // "errors", "failed", "aborted": a word that goes on with letters still stands alone.
    const bool right = m.end == line.size() || line[m.end] != '_';
    whole = left && right;
    return whole;
  });
  if (whole) return true;
  if (reports_level(line)) return true;
  if (!any) return false;
  for (std::string_view pass : kPassWords) {
    if (has_whole_word(line, pass)) return false;
  }
  return true;
}

std::vector<std::string_view> failure_words_of(std::string_view line) {
  std::vector<std::string_view> out;
  for_each_failure_word(line, [&](const AcMatch& m) {
    if (!option_at(line, m.start)) out.push_back(line.substr(m.start, m.end - m.start));
    return false;
  });
  const std::size_t words = out.size();
  for_each_level(line, [&](std::string_view level) { out.push_back(level); });
  const auto before = [](std::string_view a, std::string_view b) { return a.data() < b.data(); };
  std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(words), out.end(), before);
  return out;
}

std::vector<AcMatch> failure_word_matches(std::string_view line) {
  std::vector<AcMatch> out;
  for_each_failure_word(line, [&](const AcMatch& m) {
    out.push_back(m);
    return false;
  });
  return out;
}

std::vector<AcMatch> failure_word_matches_by_walk(std::string_view line) {
  return failure_words().find_iter(line).collect();
}

bool holds_message(std::string_view out, std::string_view line, std::size_t head) {
  if (head == 0 || head >= line.size()) return false;
  const std::string_view message = line.substr(head);
  if (unicode::trim(message).empty() || out.find(message) == std::string_view::npos) return false;
  // The words in the head too: a process named for errors is what makes its line a failure line.
  for (std::string_view w : failure_words_of(line.substr(0, head))) {
    std::string word(w);
    for (char& c : word) c = unicode::ascii_lower(c);
    if (!unicode::contains_ascii_ci(out, word)) return false;
  }
  return true;
}

namespace {

// Every line that holds a failure word or a level's anchor is read by reports_failure, which
// answers for the rest: a line with no failure word reports a failure by its level alone, and one
// with no anchor of a level by its words alone.
std::vector<std::string_view> failure_lines_once(std::string_view text) {
  std::vector<std::string_view> out;
  candidate_lines(text, failure_or_level_words(), [](std::string_view line) { return reports_failure(line); }, out);
  return out;
}

}  // namespace

std::vector<std::string_view> failure_lines(std::string_view text) {
  // The plugin that reads a slice's failure lines for itself and the frame that holds its output
  // to them ask about the same slice in turn, on one thread: the second asks a copy.
  if (text.size() < kMemoFrom || text.size() > kMemoTo) return failure_lines_once(text);
  thread_local FailureLinesMemo memo;
  return memo.get(text);
}

std::vector<std::string_view> failure_lines_asked_again(std::string_view text) {
  if (text.size() >= kMemoFrom) return failure_lines(text);
  thread_local FailureLinesMemo memo;
  return memo.get(text);
}

bool FailureLineCursor::reports_failure(const Line& line) noexcept {
  // Lines before this one that the list holds were skipped.
  while (next_ < failures_.size() && failures_[next_].data() < line.text.data()) ++next_;
  if (next_ < failures_.size() && failures_[next_].data() == line.text.data()) {
    // The list holds a last line without the "\r" that Lines leaves in it.
    const bool same = failures_[next_].size() == line.text.size();
    ++next_;
    return same || vantrel::reports_failure(line.text);
  }
  // A line that the list does not hold holds no failure word, or reports no failure; only a
  // last line that keeps its "\r" was read without it.
  return line.end.empty() && line.text.ends_with('\r') && vantrel::reports_failure(line.text);
}

std::vector<std::string> line_words(std::string_view line) {
  // The words as the line writes them: each is lowered once it is known to be no copy of a
  // word before it, so that a line's many repeats and the sort move views, not strings.
  std::vector<std::string_view> written;
  // In a line of markup the tags are no words of its message: a plugin may drop them.
  std::string text_only;
  const std::string_view trimmed = unicode::trim(line);
  const bool element = trimmed.size() >= 2 && trimmed.front() == '<' && trimmed.back() == '>';
  if (element || line.find("</") != std::string_view::npos || line.find("/>") != std::string_view::npos) {
    bool in_tag = false;
    for (char c : line) {
      if (c == '<') in_tag = true;
      if (!in_tag) text_only.push_back(c);
      if (c == '>') {
        in_tag = false;
        text_only.push_back(' ');
      }
    }
    line = text_only;
  }
  // Every blank is a control byte or the space: the test of one compare passes most bytes.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' ' && is_space(c); };
  written.reserve(std::min<std::size_t>(line.size() / 8, 128));
  std::size_t i = 0;
  bool after_time = false;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !blank(line[end])) ++end;
    const std::string_view chunk = line.substr(i, end - i);
    i = end;
    if (chunk.empty()) continue;
    if (is_timestamp(chunk)) {
      after_time = true;
      continue;
    }
    // The zone after a time ("UTC", "+0200") goes with it.
    if (after_time && is_zone(chunk)) continue;
    after_time = false;
    std::size_t j = 0;
    while (j < chunk.size()) {
      if (!is_alnum_byte(chunk[j])) {
        ++j;
        continue;
      }
      std::size_t k = j;
      while (k < chunk.size() && is_alnum_byte(chunk[k])) ++k;
      // "&amp;", "&#39;": an entity stands for a mark, it is no word.
      const bool entity = k < chunk.size() && chunk[k] == ';' && j > 0 &&
                          (chunk[j - 1] == '&' || (chunk[j - 1] == '#' && j > 1 && chunk[j - 2] == '&'));
      if (entity) {
        j = k;
        continue;
      }
      std::size_t from = j;
      if (j > 0 && chunk[j - 1] == '\\') ++from;  // "\nfoo": the escape's letter is no part of "foo"
      if (from < k) written.push_back(chunk.substr(from, k - from));
      j = k;
    }
  }
  // Each word once, the longest first: a line that does not hold the words misses one of the
  // rare long ones soonest. Words of one length go in the order of their lower-case bytes
  // (unsigned, as strings compare).
  const auto lower_byte = [](char c) { return static_cast<unsigned char>(unicode::ascii_lower(c)); };
  std::sort(written.begin(), written.end(), [&](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() > b.size();
    for (std::size_t n = 0; n < a.size(); ++n) {
      if (lower_byte(a[n]) != lower_byte(b[n])) return lower_byte(a[n]) < lower_byte(b[n]);
    }
    return false;
  });
  std::vector<std::string> words;
  words.reserve(written.size());
  for (std::string_view w : written) {
    if (!words.empty() && words.back().size() == w.size() &&
        std::equal(w.begin(), w.end(), words.back().begin(),
                   [&](char a, char b) { return lower_byte(a) == static_cast<unsigned char>(b); })) {
      continue;
    }
    std::string& word = words.emplace_back(w);
    for (char& c : word) c = unicode::ascii_lower(c);
  }
  return words;
}

bool holds_nearly_all(std::string_view text, std::span<const std::string> words) noexcept {
  const std::size_t allowed_missing = words.size() / 10;
  std::size_t missing = 0;
  for (const std::string& w : words) {
    if (!unicode::contains_ascii_ci(text, w) && ++missing > allowed_missing) return false;
  }
  return true;
}

NearlyAllWords::NearlyAllWords(std::span<const std::string> words) : allowed_missing_(words.size() / 10) {
  words_.reserve(words.size());
  for (const std::string& w : words) {
    Word word{w, {}};
    // Its two rarest bytes, each with the bit that folds a letter's capital onto it.
    const std::array<std::size_t, 2> picked = unicode::two_rarest_bytes(w);
    for (int n = 0; n < 2; ++n) {
      const char c = w.empty() ? '\0' : w[picked[n]];
      word.probes[n] = Probe{picked[n], c, (c >= 'a' && c <= 'z') ? char{0x20} : char{0}};
    }
    words_.push_back(word);
  }
}

// Texts up to this size are searched by the probes' blocks, longer ones by memchr.
constexpr std::size_t kProbedUpTo = 1024;

// unicode::contains_ascii_ci(text, word.lower). Where a word's byte stands in a match, the text
// holds it in either case: a start is looked at only where both probes' bytes stand, so the
// common bytes of a long line (the "c" of every path in a compile command) stop no search.
bool NearlyAllWords::held(std::string_view text, const Word& word) noexcept {
  const std::string_view needle = word.lower;
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // A long text goes to the case-blind search, which passes it at memory speed by memchr and
  // stops at the rarest byte only: the blocks below read every byte of it for each word.
  if (text.size() > kProbedUpTo) return unicode::contains_ascii_ci(text, needle);
  const char* base = text.data();
  const std::size_t last = text.size() - needle.size();  // the last start of a match
  const auto matches_at = [&](std::size_t start) {
    for (std::size_t k = 0; k < needle.size(); ++k) {
      if (unicode::ascii_lower(base[start + k]) != needle[k]) return false;
    }
    return true;
  };
  const Probe& p0 = word.probes[0];
  const Probe& p1 = word.probes[1];
  std::size_t start = 0;
#if defined(__SSE2__)
  // Sixteen starts at a time; every byte a block reads lies in the text.
  const std::size_t reach = std::max(p0.at, p1.at) + 16;
  if (text.size() >= reach) {
    const __m128i fold0 = _mm_set1_epi8(p0.fold), byte0 = _mm_set1_epi8(p0.byte);
    const __m128i fold1 = _mm_set1_epi8(p1.fold), byte1 = _mm_set1_epi8(p1.byte);
    for (; start <= text.size() - reach; start += 16) {
      const __m128i at0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start + p0.at));
      const __m128i at1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + start + p1.at));
      auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
          _mm_cmpeq_epi8(_mm_or_si128(at0, fold0), byte0), _mm_cmpeq_epi8(_mm_or_si128(at1, fold1), byte1))));
      while (bits != 0) {
        const std::size_t at = start + static_cast<std::size_t>(std::countr_zero(bits));
        if (at <= last && matches_at(at)) return true;
        bits &= bits - 1;
      }
    }
  }
#endif
  for (; start <= last; ++start) {
    if (static_cast<char>(base[start + p0.at] | p0.fold) == p0.byte &&
        static_cast<char>(base[start + p1.at] | p1.fold) == p1.byte && matches_at(start)) {
      return true;
    }
  }
  return false;
}

bool NearlyAllWords::held_by(std::string_view text) noexcept {
  std::size_t missing = 0;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (held(text, words_[i])) continue;
    // Asked first of the next text; the words asked already stay asked.
    std::rotate(words_.begin() + static_cast<std::ptrdiff_t>(missing), words_.begin() + static_cast<std::ptrdiff_t>(i),
                words_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    if (++missing > allowed_missing_) return false;
  }
  return true;
}

}  // namespace vantrel
