#include "plugins/common/line_records.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/utils/cpu_features.hpp"
#include "core/utils/large_buffer.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::line_records {

namespace {

std::string_view last_line_end(std::string_view text) noexcept {
  if (text.ends_with("\r\n")) return "\r\n";
  if (text.ends_with("\n")) return "\n";
  return {};
}

}  // namespace

LineWriter::LineWriter(std::string_view input) : final_end_(last_line_end(input)) {
  reserve_large(out_, input.size() + 64);
}

std::string& LineWriter::open(std::string_view end, bool own) {
  // The line before this one gets its end now; only the input's last line can lack one.
  if (started_) out_ += pending_end_.empty() ? std::string_view("\n") : pending_end_;
  started_ = true;
  pending_end_ = end;
  last_own_ = own;
  return out_;
}

std::string LineWriter::finish() && {
  if (started_) out_ += last_own_ ? final_end_ : pending_end_;
  return std::move(out_);
}

std::vector<Line> line_list(std::string_view text) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (const Line& line : Lines(text)) lines.push_back(line);
  return lines;
}

bool is_blank(std::string_view line) noexcept { return unicode::trim(line).empty(); }

std::vector<std::string_view> split_fields(std::string_view text, std::size_t max_fields) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() + 1 < max_fields) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) break;
    fields.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

namespace {

// Calls `hit(i)` for each i (in order) with text[i] == a and text[i + 1] == b, until it
// returns true; returns that i, or npos.
template <typename Hit>
std::size_t scan_pairs(std::string_view text, char a, char b, Hit&& hit) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n < 2) return std::string_view::npos;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (i + 17 <= n) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, va), _mm_cmpeq_epi8(second, vb))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (hit(at)) return at;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i + 1 < n; ++i) {
    if (p[i] == a && p[i + 1] == b && hit(i)) return i;
  }
  return std::string_view::npos;
}

#if defined(__x86_64__)
// From `i` on, the offset of the first 32 positions at which one of the `count` pairs
// (first[k], second[k]) starts, or the first offset with fewer than 33 bytes left. Every restore
// runs this over its whole text, which nearly never holds the pairs.
__attribute__((target("avx2"))) std::size_t skip_pairless_blocks_32(const char* p, std::size_t n, std::size_t i,
                                                                    const char* first, const char* second,
                                                                    std::size_t count) noexcept {
  __m256i want_first[4];
  __m256i want_second[4];
  for (std::size_t k = 0; k < count; ++k) {
    want_first[k] = _mm256_set1_epi8(first[k]);
    want_second[k] = _mm256_set1_epi8(second[k]);
  }
  for (; i + 33 <= n; i += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    __m256i hits = _mm256_setzero_si256();
    for (std::size_t k = 0; k < count; ++k) {
      hits = _mm256_or_si256(hits, _mm256_and_si256(_mm256_cmpeq_epi8(v0, want_first[k]),
                                                    _mm256_cmpeq_epi8(v1, want_second[k])));
    }
    if (!_mm256_testz_si256(hits, hits)) return i;
  }
  return i;
}
#endif

}  // namespace

unsigned which_anchored(std::string_view text, std::initializer_list<AnchoredNeedle> needles) noexcept {
  constexpr std::size_t kMax = 4;
  const std::size_t count = std::min(needles.size(), kMax);
  const AnchoredNeedle* list = needles.begin();
  const unsigned all = (1u << count) - 1;
  unsigned found = 0;
  // A needle at the very start may hold its pair at `anchor`; hits are checked against every
  // needle whose pair is at that place.
  auto check = [&](std::size_t i) {
    for (std::size_t k = 0; k < count; ++k) {
      const AnchoredNeedle& n = list[k];
      if ((found >> k) & 1u || i < n.anchor) continue;
      if (text[i] != n.text[n.anchor] || text[i + 1] != n.text[n.anchor + 1]) continue;
      if (text.compare(i - n.anchor, n.text.size(), n.text) == 0) found |= 1u << k;
    }
    return found == all;
  };
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i first_bytes[kMax];
  __m128i second_bytes[kMax];
  for (std::size_t k = 0; k < count; ++k) {
    first_bytes[k] = _mm_set1_epi8(list[k].text[list[k].anchor]);
    second_bytes[k] = _mm_set1_epi8(list[k].text[list[k].anchor + 1]);
  }
  // Looks at the 16 pairs starting at `src` (17 readable bytes), which stand at `base`.
  auto block = [&](const char* src, std::size_t base) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 1));
    __m128i hits = _mm_setzero_si128();
    for (std::size_t k = 0; k < count; ++k) {
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(first, first_bytes[k]),
                                              _mm_cmpeq_epi8(second, second_bytes[k])));
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (mask != 0) {
      if (check(base + static_cast<std::size_t>(__builtin_ctz(mask)))) return true;
      mask &= mask - 1;
    }
    return false;
  };
#if defined(__x86_64__)
  char first_list[kMax];
  char second_list[kMax];
  for (std::size_t k = 0; k < count; ++k) {
    first_list[k] = list[k].text[list[k].anchor];
    second_list[k] = list[k].text[list[k].anchor + 1];
  }
  const bool wide = cpu_has_avx2();
#endif
  while (i + 17 <= n) {
#if defined(__x86_64__)
    if (wide && i + 33 <= n) {
      // Blocks without a pair are passed over 32 bytes at a time; one with a pair has its two
      // halves checked below as usual.
      i = skip_pairless_blocks_32(p, n, i, first_list, second_list, count);
      if (i + 33 <= n) {
        if (block(p + i, i) || block(p + i + 16, i + 16)) return found;
        i += 32;
        continue;
      }
      if (i + 17 > n) break;
    }
#endif
    if (block(p + i, i)) return found;
    i += 16;
  }
  // The short rest (most slices are short lines) goes through the same test from a zeroed
  // copy; needles hold no NUL byte, so the padding never matches.
  if (i + 1 < n) {
    char rest[32] = {};
    std::memcpy(rest, p + i, n - i);
    block(rest, i);
  }
#else
  for (; i + 1 < n; ++i) {
    if (check(i)) return found;
  }
#endif
  return found;
}

bool contains_tag(std::string_view text, std::size_t anchor, std::initializer_list<std::string_view> tags,
                  RestoreAllowance* restore) noexcept {
  if (tags.size() == 0 || tags.begin()->size() < anchor + 2) return false;
  const std::string_view first = *tags.begin();
  // Inside a restore, tags that all start with "$" are looked for only where the text has one.
  if (restore != nullptr &&
      std::all_of(tags.begin(), tags.end(), [](std::string_view tag) { return tag.starts_with('$'); })) {
    if (const RestoreAllowance::Offsets* dollars = restore->dollars(text)) {
      for (const RestoreAllowance::Dollar& d : *dollars) {
        for (std::string_view tag : tags) {
          if (d.starts(text, tag)) return true;
        }
      }
      return false;
    }
  }
  return scan_pairs(text, first[anchor], first[anchor + 1], [&](std::size_t i) {
           if (i < anchor) return false;
           const std::string_view rest = text.substr(i - anchor);
           for (std::string_view tag : tags) {
             if (rest.starts_with(tag)) return true;
           }
           return false;
         }) != std::string_view::npos;
}

std::string summary_line(const NameCounts& counts) {
  std::vector<std::pair<std::string_view, std::size_t>> entries(counts.begin(), counts.end());
  // The map is in byte order already; a stable sort by count keeps it for equal counts.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::size_t total = 0;
  for (const auto& e : entries) total += e.second;
  std::string line = "[SUMMARY] " + std::to_string(total) + " exceptions: ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::to_string(entries[i].second);
    line += ' ';
    line += entries[i].first;
  }
  return line;
}

}  // namespace vantrel::plugins::line_records
