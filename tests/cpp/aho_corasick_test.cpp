#include "core/utils/aho_corasick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

using vantrel::AcMatch;
using vantrel::AhoCorasick;
using vantrel::AhoCorasickOptions;
using vantrel::MatchKind;

namespace {

bool matches_at(std::string_view text, std::size_t at, std::string_view pat, bool ci) {
  if (at + pat.size() > text.size()) return false;
  for (std::size_t k = 0; k < pat.size(); ++k) {
    char a = text[at + k], b = pat[k];
    if (ci) {
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    }
    if (a != b) return false;
  }
  return true;
}

std::optional<AcMatch> naive_find(const std::vector<std::string>& pats, std::string_view text,
                                  std::size_t pos, AhoCorasickOptions o) {
  for (std::size_t s = pos; s <= text.size(); ++s) {
    std::optional<AcMatch> best;
    for (std::uint32_t i = 0; i < pats.size(); ++i) {
      if (!matches_at(text, s, pats[i], o.ascii_case_insensitive)) continue;
      const AcMatch m{i, s, s + pats[i].size()};
      if (!best) {
        best = m;
        if (o.match_kind == MatchKind::LeftmostFirst) break;
      } else if (m.end > best->end) {
        best = m;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::vector<AcMatch> naive_iter(const std::vector<std::string>& pats, std::string_view text,
                                AhoCorasickOptions o) {
  std::vector<AcMatch> out;
  std::size_t pos = 0;
  std::optional<std::size_t> last_end;
  while (pos <= text.size()) {
    auto m = naive_find(pats, text, pos, o);
    if (!m) break;
    if (m->start == m->end && last_end == m->end) {
      ++pos;
      continue;
    }
    out.push_back(*m);
    pos = m->end;
    last_end = m->end;
  }
  return out;
}

std::vector<AcMatch> naive_overlapping(const std::vector<std::string>& pats, std::string_view text, bool ci) {
  std::vector<AcMatch> out;
  for (std::size_t s = 0; s <= text.size(); ++s) {
    for (std::uint32_t i = 0; i < pats.size(); ++i) {
      if (matches_at(text, s, pats[i], ci)) out.push_back({i, s, s + pats[i].size()});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const AcMatch& a, const AcMatch& b) {
    if (a.end != b.end) return a.end < b.end;
    if (a.start != b.start) return a.start < b.start;  // longer first
    return a.pattern < b.pattern;
  });
  return out;
}

// A string of min_len to max_len bytes of the alphabet: a small one, so that patterns occur often.
std::string random_string(std::mt19937& rng, std::string_view alphabet, std::size_t min_len,
                          std::size_t max_len) {
  std::string s(min_len + rng() % (max_len - min_len + 1), ' ');
  for (char& ch : s) ch = alphabet[rng() % alphabet.size()];
  return s;
}

}  // namespace

TEST(AhoCorasick, MatchKinds) {
  struct Case {
    std::vector<std::string> patterns;
    MatchKind kind;
    const char* text;
    AcMatch expected;
  };
  const std::vector<Case> cases = {
      {{"ab", "abcd"}, MatchKind::LeftmostFirst, "xabcd", {0, 1, 3}},
      {{"abcd", "ab"}, MatchKind::LeftmostFirst, "xabcd", {0, 1, 5}},
      {{"ab", "abcd"}, MatchKind::LeftmostLongest, "xabcd", {1, 1, 5}},
      {{"b", "abc"}, MatchKind::LeftmostFirst, "abc", {1, 0, 3}},  // leftmost wins over list order
      {{"bcd", "abcx"}, MatchKind::LeftmostFirst, "abcd", {0, 1, 4}},
      {{"x", "x"}, MatchKind::LeftmostLongest, "x", {0, 0, 1}},
      {{"", "a"}, MatchKind::LeftmostFirst, "a", {0, 0, 0}},
      {{"", "a"}, MatchKind::LeftmostLongest, "a", {1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const AhoCorasick ac(c.patterns, {false, c.kind});
    auto m = ac.find(c.text);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, c.expected);
  }
}

TEST(AhoCorasick, BasicsAndCaseFolding) {
  const AhoCorasick ac({"error", "warning", "FAIL"}, {true, MatchKind::LeftmostFirst});
  EXPECT_EQ(ac.pattern_count(), 3u);
  EXPECT_TRUE(ac.is_match("Build ERROR here"));
  EXPECT_TRUE(ac.is_match("test failed"));
  EXPECT_FALSE(ac.is_match("all good"));
  EXPECT_FALSE(ac.is_match(""));
  EXPECT_EQ(ac.find("a Warning, an Error", 2), (AcMatch{1, 2, 9}));
  EXPECT_EQ(ac.find("a Warning, an Error", 3), (AcMatch{0, 14, 19}));
  EXPECT_FALSE(ac.find("error", 6));

  const AhoCorasick exact({"error"});
  EXPECT_FALSE(exact.is_match("ERROR"));
  const AhoCorasick none(std::vector<std::string_view>{});
  EXPECT_FALSE(none.is_match("anything"));
  EXPECT_FALSE(none.find("anything"));
  // Non-ASCII bytes are compared as they are.
  const AhoCorasick utf8({"é"}, {true, MatchKind::LeftmostFirst});
  EXPECT_TRUE(utf8.is_match("café"));
  EXPECT_FALSE(utf8.is_match("CAFÉ"));
}

TEST(AhoCorasick, Iteration) {
  const AhoCorasick ac({"aa", "a", "aaa"});
  EXPECT_EQ(ac.find_iter("aaaa").collect(), (std::vector<AcMatch>{{0, 0, 2}, {0, 2, 4}}));
  EXPECT_EQ(ac.find_overlapping_iter("aa").collect(),
            (std::vector<AcMatch>{{1, 0, 1}, {0, 0, 2}, {1, 1, 2}}));
  const AhoCorasick empty({""});
  EXPECT_EQ(empty.find_iter("ab").collect(), (std::vector<AcMatch>{{0, 0, 0}, {0, 1, 1}, {0, 2, 2}}));
  EXPECT_EQ(empty.find_overlapping_iter("").collect(), (std::vector<AcMatch>{{0, 0, 0}}));
}

TEST(AhoCorasick, AgreesWithNaiveSearchOnRandomInput) {
  std::mt19937 rng(12345);
  auto rand_string = [&](std::size_t min_len, std::size_t max_len) {
    return random_string(rng, "abcAB\xC3\xA9", min_len, max_len);
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> pats(1 + rng() % 8);
    for (auto& p : pats) p = rand_string(round % 10 == 0 ? 0 : 1, 4);  // empty patterns now and then
    const std::string text = rand_string(0, 40);
    const AhoCorasickOptions opts{round % 2 == 0,
                                  round % 3 == 0 ? MatchKind::LeftmostLongest : MatchKind::LeftmostFirst};
    SCOPED_TRACE("round " + std::to_string(round) + " text '" + text + "'");
    const AhoCorasick ac(pats, opts);
    EXPECT_EQ(ac.find_iter(text).collect(), naive_iter(pats, text, opts));
    EXPECT_EQ(ac.find_overlapping_iter(text).collect(),
              naive_overlapping(pats, text, opts.ascii_case_insensitive));
    EXPECT_EQ(ac.is_match(text), naive_find(pats, text, 0, opts).has_value());
    // Runs of bytes that no pattern starts with are stepped over in the start state; texts long
    // enough for whole blocks of the anchors' first look now and then, with bytes that differ from
    // a letter only in the bit that tells letter cases apart.
    std::string wide = rand_string(0, round % 4 == 0 ? 120 : 40);
    for (char& ch : wide) {
      if (rng() % 3 == 0) ch = " xyz\n@`"[rng() % 7];
    }
    EXPECT_EQ(ac.is_match(wide), naive_find(pats, wide, 0, opts).has_value()) << "text '" << wide << "'";
    // Without empty patterns the search goes by single-byte patterns and opening byte pairs.
    std::vector<std::string> longer = pats;
    // Some longer than the eight bytes that an anchor's first compare covers.
    for (auto& p : longer) p += rand_string(round % 4 == 0 ? 0 : 2, round % 5 == 0 ? 10 : 3);
    for (auto& p : longer) {
      if (p.empty()) p.assign(1, 'b');  // not = "b": g++ 12 warns falsely of overlap there
    }
    const AhoCorasick ac_long(longer, opts);
    EXPECT_EQ(ac_long.is_match(wide), naive_find(longer, wide, 0, opts).has_value()) << "text '" << wide << "'";
    EXPECT_EQ(ac_long.is_match(text), naive_find(longer, text, 0, opts).has_value());
    const std::size_t from = rng() % (text.size() + 1);
    EXPECT_EQ(ac.find(text, from), naive_find(pats, text, from, opts));
    // The quick scan's occurrence: one there is, where one starts, and in the line of the
    // leftmost (no pattern holds a line end).
    for (const auto& [automaton, list] : {std::pair{&ac, &pats}, std::pair{&ac_long, &longer}}) {
      for (const std::string& t : {text, wide}) {
        const auto at = automaton->find_by_anchors(t);
        const auto leftmost = naive_find(*list, t, 0, opts);
        ASSERT_EQ(at.has_value(), leftmost.has_value()) << "text '" << t << "'";
        if (!at) continue;
        EXPECT_TRUE(std::any_of(list->begin(), list->end(), [&](const std::string& p) {
          return matches_at(t, *at, p, opts.ascii_case_insensitive);
        })) << "text '" << t << "' at " << *at;
        EXPECT_GE(*at, leftmost->start);
        EXPECT_EQ(t.rfind('\n', *at), t.rfind('\n', leftmost->start)) << "text '" << t << "' at " << *at;
      }
    }
    if (HasFailure()) break;
  }
}

// A long text is ruled out sixteen positions at a time: an occurrence at any offset from a block's
// start, across a block's end or in the last bytes, in either letter case, must still be found,
// and a near miss must not be, with more patterns than the blocks' buckets. A near miss changes
// one byte: the last, or (in the longest texts) the first, one inside, the ninth (the first that
// eight bytes at once do not cover), or only the bit that tells letter cases apart, which makes
// '@' a '`' and must not be taken for a letter's case.
// The second list has no pattern shorter than the filter's runs, whose last places the scan
// then leaves unread, and words whose rarest runs open with a pair of every line ("er", "co"),
// which the anchors then pass over for another.
TEST(AhoCorasick, IsMatchFindsEveryOffsetOfLongTexts) {
  const struct {
    std::vector<std::string> pats;
    std::string filler;
  } lists[] = {
      {{"gs tail", "yid", "d1.", "mestamp", "ssage", "__time__", "z\t", "\xC3\xA9t", "prequest", "ecloud", "oci log",
        "Qx", "egenerated", "wrangler tail", "@message", "[x{"},
       "ab cdefhik-lmno;pqrstuvwx 0123456789 GSTAIL Y_D D1, MES AMP SSAG __TIM"},
      {{"error", "command not found", "no such file or directory", "emerg", "denied", "caused by:", "err!", "segfault",
        "refused", "undefined reference"},
       "commit src/ Merge server.c: ERRO DENIE REFUS COMMAND NOT FOUN NO SUCH FIL CAUSED BY EMER ERR? x"},
  };
  for (const auto& [pats, filler] : lists) {
    for (const bool ci : {false, true}) {
      const AhoCorasickOptions opts{ci, MatchKind::LeftmostFirst};
      const AhoCorasick ac(pats, opts);
      for (const std::string& pat : pats) {
        std::string upper = pat;
        if (ci) {
          std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        }
        struct Variant {
          std::string word;
          bool every_length;  // or only in the longest texts
        };
        std::vector<Variant> variants = {{upper, true}, {upper, true}};
        variants[1].word.back() = '#';
        for (const std::size_t at : {std::size_t{0}, upper.size() / 2, std::size_t{8}, upper.size() - 1}) {
          if (at >= upper.size()) continue;
          variants.push_back({upper, false});
          variants.back().word[at] = '#';
          variants.push_back({upper, false});
          variants.back().word[at] = static_cast<char>(upper[at] ^ 0x20);
        }
        for (std::size_t v = 0; v < variants.size(); ++v) {
          const std::string& word = variants[v].word;
          const std::size_t shortest = variants[v].every_length ? word.size() : 70;
          for (std::size_t len = shortest; len <= 70; ++len) {
            for (std::size_t at = 0; at + word.size() <= len; ++at) {
              std::string text = filler.substr(0, len);
              text.replace(at, word.size(), word);
              ASSERT_EQ(ac.is_match(text), naive_find(pats, text, 0, opts).has_value())
                  << "ci " << ci << " text '" << text << "'";
              if (v == 0) {
                ASSERT_TRUE(ac.is_match(text)) << "text '" << text << "'";
              }
            }
          }
        }
      }
      EXPECT_FALSE(ac.is_match(filler + filler));
    }
  }
}

// The text is searched in parts stepped side by side: an occurrence across a cut, at either end,
// or in a text too short to cut must each be found, and its label reported.
TEST(AhoCorasick, OccurringLabelsAgreeWithNaiveSearch) {
  std::mt19937 rng(777);
  const std::string_view alphabet = "abAB-\xC3\xA9";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> pats(1 + rng() % 12);
    for (auto& p : pats) p = random_string(rng, alphabet, round % 25 == 0 ? 0 : 1, round % 2 == 0 ? 4 : 9);
    std::vector<std::uint64_t> labels;
    for (std::size_t i = 0; i < pats.size(); ++i) labels.push_back(std::uint64_t{1} << (rng() % 64));
    // Lengths about the thresholds where the text is cut in two and in four parts.
    const std::string text = random_string(rng, alphabet, 0, round % 3 == 0 ? 40 : 200);
    const bool ci = round % 2 == 1;
    const AhoCorasick ac(pats, AhoCorasickOptions{.ascii_case_insensitive = ci});
    std::uint64_t expected = 0;
    for (const AcMatch& m : naive_overlapping(pats, text, ci)) expected |= labels[m.pattern];
    ASSERT_EQ(ac.occurring_labels(text, ac.label_patterns(labels)), expected)
        << "round " << round << " text '" << text << "'";
  }
  // One occurrence at every offset of texts cut in one, two and four parts.
  const AhoCorasick ac({"needle", "ne"}, AhoCorasickOptions{.ascii_case_insensitive = true});
  const AhoCorasick::Labels labels = ac.label_patterns(std::vector<std::uint64_t>{1, 2});
  for (const std::size_t size : {20, 40, 100}) {
    for (std::size_t at = 0; at + 6 <= size; ++at) {
      std::string text = std::string(at, 'x') + "NeedLE" + std::string(size - at - 6, 'x');
      EXPECT_EQ(ac.occurring_labels(text, labels), 3u) << text;
      text[at + 5] = 'x';
      EXPECT_EQ(ac.occurring_labels(text, labels), 2u) << text;
    }
  }
}

TEST(AhoCorasick, EveryByteValue) {
  // All 256 byte values in the patterns: no spare class for "other bytes".
  std::vector<std::string> pats;
  for (int b = 0; b < 256; ++b) pats.push_back({static_cast<char>(b), 'z'});
  const AhoCorasick ac(pats);
  const std::string text("q\0z\xFFz", 5);
  EXPECT_EQ(ac.find_iter(text).collect(), (std::vector<AcMatch>{{0, 1, 3}, {255, 3, 5}}));
}
