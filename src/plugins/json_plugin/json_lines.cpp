#include "plugins/json_plugin/json_lines.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strict_json/reader.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/token_count.hpp"

namespace vantrel::plugins::json_lines {

namespace {

// More skeletons than this in one slice is no stream of shared keys; the rest stays as written.
constexpr std::uint32_t kMaxSkeletons = 1000;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) noexcept {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

constexpr std::size_t kBad = std::string_view::npos;

// End of the string that opens at `i` (past its closing quote), or kBad; escapes are passed
// over, not checked (a line is checked by the strict reader, a key line needs no more).
std::size_t string_end(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size() || s[i] != '"') return kBad;
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return kBad;
}

}  // namespace

namespace {

// Past the string whose text starts at `i` (the closing quote's place), for a string without an
// escape or a control character; kBad otherwise, and for one that does not close.
std::size_t plain_string_end(std::string_view s, std::size_t i) noexcept {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a quote, a backslash or a control character stops the scan.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  while (i + 16 <= s.size()) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(w, control_max), control_max));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      i += static_cast<std::size_t>(__builtin_ctz(mask));
      return s[i] == '"' ? i : kBad;
    }
    i += 16;
  }
#endif
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i;
    if (c == '\\' || c < 0x20) return kBad;
  }
  return kBad;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Past the JSON number at `i`, or kBad where none stands there.
std::size_t number_end(std::string_view s, std::size_t i) noexcept {
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n || !is_digit(s[i])) return kBad;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && s[i] == '.') {
    const std::size_t digits = ++i;
    while (i < n && is_digit(s[i])) ++i;
    if (i == digits) return kBad;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < n && is_digit(s[i])) ++i;
    if (i == digits) return kBad;
  }
  return i;
}

// The usual line of a log, cut without the general reader: keys and string values without
// escapes, numbers, true, false and null, one object. False for anything else (an escape, a
// nested value, a fault), which the reader then reads: a line cut here reads as strict JSON, and
// is cut as the reader's reading would cut it.
bool cut_plain_line(std::string_view line, Cut& cut) {
  const std::size_t n = line.size();
  std::size_t i = skip_space(line, 1);
  std::size_t piece = 0;
  if (i >= n || line[i] != '"') return false;
  for (;;) {
    // A key, its colon, and the value.
    std::size_t q = plain_string_end(line, i + 1);
    if (q == kBad) return false;
    i = skip_space(line, q + 1);
    if (i >= n || line[i] != ':') return false;
    i = skip_space(line, i + 1);
    if (i >= n) return false;
    std::size_t start = i;
    std::size_t stop = kBad;
    const char c = line[i];
    if (c == '"') {
      q = plain_string_end(line, i + 1);
      if (q == kBad) return false;
      start = i + 1;
      stop = q;
      i = q + 1;
    } else if (c == '-' || is_digit(c)) {
      stop = i = number_end(line, i);
      if (i == kBad) return false;
    } else {
      for (std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if (!line.substr(i).starts_with(word)) continue;
        stop = i + word.size();
        break;
      }
      if (stop == kBad) return false;
      i = stop;
    }
    cut.pieces.push_back(line.substr(piece, start - piece));
    cut.values.push_back(line.substr(start, stop - start));
    piece = stop;
    // A comma and the next key, or the object's end, which is the line's.
    i = skip_space(line, i);
    if (i >= n) return false;
    if (line[i] == ',') {
      i = skip_space(line, i + 1);
      if (i >= n || line[i] != '"') return false;
      continue;
    }
    if (line[i] != '}' || i + 1 != n) return false;
    cut.pieces.push_back(line.substr(piece));
    return true;
  }
}

// cut_line into `cut`, whose lists are cleared first and keep their room from line to line.
bool cut_line_into(std::string_view line, Cut& cut) {
  cut.pieces.clear();
  cut.values.clear();
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
  if (cut_plain_line(line, cut)) return true;
  cut.pieces.clear();
  cut.values.clear();
  // What the callbacks need, behind one pointer: they are called for every line of a stream.
  struct State {
    std::string_view line;
    Cut& cut;
    std::size_t piece = 0;  // where the text after the last value starts
    bool fits = true;
  } st{line, cut};
  // The strict reader checks the whole line and tells where each member's value starts and ends.
  const bool read = !json::run_reader(line, [p = &st](json::Reader& r) {
    r.read_object([p, &r](std::string_view) {
      const std::string_view line = p->line;
      const std::size_t at = skip_space(line, r.offset());
      const bool string_value = at < line.size() && line[at] == '"';
      const std::size_t start = string_value ? at + 1 : at;
      r.skip_value();
      const std::size_t stop = r.offset() - (string_value ? 1 : 0);
      const std::string_view value = line.substr(start, stop - start);
      // A nested value spaced with tabs would split its record.
      if (!string_value && value.find('\t') != std::string_view::npos) p->fits = false;
      p->cut.pieces.push_back(line.substr(p->piece, start - p->piece));
      p->cut.values.push_back(value);
      p->piece = stop;
    });
    r.finish();
  });
  if (!read || !st.fits || cut.values.empty()) return false;
  cut.pieces.push_back(line.substr(st.piece));
  return true;
}

}  // namespace

std::optional<Cut> cut_line(std::string_view line) {
  Cut cut;
  if (!cut_line_into(line, cut)) return std::nullopt;
  return cut;
}

std::optional<std::vector<std::string_view>> cut_skeleton(std::string_view skeleton) {
  // Every value is taken out: a string's text is empty (its two quotes stand together), any
  // other value is nothing at all.
  const std::string_view s = skeleton;
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return std::nullopt;
  std::vector<std::string_view> pieces;
  std::size_t piece = 0;
  std::size_t i = skip_space(s, 1);
  for (;;) {
    i = string_end(s, i);
    if (i == kBad) return std::nullopt;
    i = skip_space(s, i);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skip_space(s, i + 1);
    if (i >= s.size()) return std::nullopt;
    const bool string_value = s[i] == '"';
    if (string_value) {
      ++i;
      if (i >= s.size() || s[i] != '"') return std::nullopt;
    }
    pieces.push_back(s.substr(piece, i - piece));
    piece = i;
    i = skip_space(s, string_value ? i + 1 : i);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == ',') {
      i = skip_space(s, i + 1);
      continue;
    }
    if (s[i] != '}' || i + 1 != s.size()) return std::nullopt;
    pieces.push_back(s.substr(piece));
    return pieces;
  }
}

namespace {

struct Skeleton {
  std::string text;
  std::size_t holes = 0;
  std::size_t uses = 0;
  std::uint32_t number = 0;  // once chosen
  bool written = false;
};

std::string record_head(std::uint32_t number) {
  std::string head(kRecordTag);
  head += std::to_string(number);
  return head;
}

std::string keys_line(const Skeleton& s) {
  std::string line(kKeysTag);
  line += std::to_string(s.number);
  line += '|';
  line += s.text;
  line += '\n';
  return line;
}

}  // namespace

std::optional<std::string> compress(std::string_view text) {
  // The values of every cut line stand in one list, each line's after the last line's.
  struct Entry {
    Line line;
    std::size_t skeleton = kBad;
    std::size_t first_value = 0;
    std::size_t value_count = 0;
  };
  std::vector<Entry> entries;
  std::vector<std::string_view> values;
  std::vector<Skeleton> skeletons;
  absl::flat_hash_map<std::string, std::size_t> by_text;
  std::string joined;
  Cut cut;
  // One search of the slice for failure words, not one per line.
  FailureLineCursor failure_at(text);
  for (const Line& line : Lines(text)) {
    Entry& e = entries.emplace_back(Entry{line, kBad, 0, 0});
    // A failure line stays as written: the reader sees its keys and words where they stand.
    // Judged on the whole line, as the dispatcher's frame judges it. A "\r" inside a line is
    // left alone: a record must split into the same lines on the way back.
    if (line.text.empty() || line.text.front() != '{' || failure_at.reports_failure(line) ||
        line.text.find('\r') != std::string_view::npos)
      continue;
    if (!cut_line_into(line.text, cut)) continue;
    // The skeleton's bytes written in place, one copy per piece, in a string whose room stays
    // from line to line.
    std::size_t joined_size = 0;
    for (std::string_view p : cut.pieces) joined_size += p.size();
    joined.resize(joined_size);
    char* at = joined.data();
    for (std::string_view p : cut.pieces) {
      std::memcpy(at, p.data(), p.size());
      at += p.size();
    }
    auto [it, added] = by_text.try_emplace(joined, skeletons.size());
    if (added) {
      if (skeletons.size() >= kMaxSkeletons) {
        by_text.erase(it);
        continue;
      }
      skeletons.push_back({joined, cut.values.size(), 0, 0, false});
    }
    ++skeletons[it->second].uses;
    e.skeleton = it->second;
    e.first_value = values.size();
    e.value_count = cut.values.size();
    values.insert(values.end(), cut.values.begin(), cut.values.end());
  }

  // A skeleton pays when the tokens its lines no longer write (the skeleton, less the record's
  // head and the tabs) outweigh its key line. Counted once per skeleton, not per line: a
  // line's tokens are its skeleton's and its values' but for a few that merge at the edges.
  std::uint32_t chosen = 0;
  std::vector<bool> pays(skeletons.size(), false);
  for (std::size_t k = 0; k < skeletons.size(); ++k) {
    Skeleton& s = skeletons[k];
    if (s.uses < 2) continue;
    // The key line must read back as the very pieces it was cut into.
    const std::optional<std::vector<std::string_view>> back = cut_skeleton(s.text);
    if (!back || back->size() != s.holes + 1) continue;
    const std::uint32_t number = chosen + 1;
    const auto per_line = static_cast<std::int64_t>(model_token_count(s.text)) -
                          static_cast<std::int64_t>(model_token_count(record_head(number)) + s.holes);
    s.number = number;
    const auto cost = static_cast<std::int64_t>(model_token_count(keys_line(s)));
    if (per_line <= 0 || per_line * static_cast<std::int64_t>(s.uses) <= cost) continue;
    pays[k] = true;
    ++chosen;
  }
  if (chosen == 0) return std::nullopt;
  // Numbers in the order the skeletons are first used, so that the key lines read 1, 2, ...
  std::uint32_t next = 0;
  std::string out;
  out.reserve(text.size());
  for (Entry& e : entries) {
    if (e.skeleton == kBad || !pays[e.skeleton]) {
      out += e.line.full();
      continue;
    }
    Skeleton& s = skeletons[e.skeleton];
    if (!s.written) {
      s.number = ++next;
      s.written = true;
      out += keys_line(s);
    }
    out += kRecordTag;
    out += std::to_string(s.number);
    // The values, each after a tab, copied into room taken once for the record.
    std::size_t size = e.line.end.size();
    for (std::size_t k = e.first_value; k < e.first_value + e.value_count; ++k) size += 1 + values[k].size();
    const std::size_t from = out.size();
    out.resize(from + size);
    char* w = out.data() + from;
    for (std::size_t k = e.first_value; k < e.first_value + e.value_count; ++k) {
      *w++ = '\t';
      std::memcpy(w, values[k].data(), values[k].size());
      w += values[k].size();
    }
    if (!e.line.end.empty()) std::memcpy(w, e.line.end.data(), e.line.end.size());
  }
  return out;
}

bool Restorer::line(std::string_view line, std::string_view end, std::string& out) {
  const auto read_number = [&](std::size_t at, std::uint32_t& number) -> std::size_t {
    const char* const first = line.data() + at;
    const char* const last = line.data() + line.size();
    const auto [p, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || p == first || *first == '0') return kBad;
    return static_cast<std::size_t>(p - line.data());
  };
  std::uint32_t number = 0;
  if (line.starts_with(kKeysTag)) {
    const std::size_t at = read_number(kKeysTag.size(), number);
    if (at == kBad || at >= line.size() || line[at] != '|') return false;
    Skeleton s{std::string(line.substr(at + 1)), {}};
    auto& slot = skeletons_[number];
    slot = std::move(s);
    std::optional<std::vector<std::string_view>> pieces = cut_skeleton(slot.text);
    if (!pieces) {
      skeletons_.erase(number);
      return false;
    }
    slot.pieces = std::move(*pieces);
    return true;
  }
  if (!line.starts_with(kRecordTag)) return false;
  const std::size_t at = read_number(kRecordTag.size(), number);
  if (at == kBad) return false;
  const auto it = skeletons_.find(number);
  if (it == skeletons_.end()) return false;
  const std::vector<std::string_view>& pieces = it->second.pieces;
  // The values: one after each tab, as many as the skeleton has places. The tabs are found in
  // one sweep of the record, sixteen bytes at a time, rather than by a search per value: a
  // record holds a dozen short values and a log hundreds of thousands of records.
  const std::string_view values = line.substr(at);
  const std::size_t places = pieces.size() - 1;
  if (values.empty() ? places != 0 : values.front() != '\t') return false;
  tabs_.clear();
  const char* const v = values.data();
  const std::size_t size = values.size();
  const bool too_many = for_each_byte(values, '\t', [&](std::size_t i) {
    if (tabs_.size() == places) return true;
    tabs_.push_back(i);
    return false;
  });
  if (too_many || tabs_.size() != places) return false;
  if (!references_.take(it->second.text.size())) return false;
  // The object is the skeleton's bytes and the values' (the tabs gone): its room is taken at
  // once and the parts copied in.
  const std::size_t from = out.size();
  out.resize(from + it->second.text.size() + size - places + end.size());
  char* w = out.data() + from;
  const auto put = [&w](const char* part, std::size_t length) {
    std::memcpy(w, part, length);
    w += length;
  };
  for (std::size_t k = 0; k < places; ++k) {
    put(pieces[k].data(), pieces[k].size());
    const std::size_t start = tabs_[k] + 1;
    const std::size_t stop = k + 1 < places ? tabs_[k + 1] : size;
    put(v + start, stop - start);
  }
  put(pieces.back().data(), pieces.back().size());
  put(end.data(), end.size());
  return true;
}

}  // namespace vantrel::plugins::json_lines
