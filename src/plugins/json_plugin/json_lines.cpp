#include "plugins/json_plugin/json_lines.hpp"

#include <absl/container/flat_hash_map.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strict_json/reader.hpp"
#include "core/utils/failure_lines.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/token_count.hpp"

namespace vantrel::plugins::json_lines {

namespace {

// More skeletons than this in one slice is no stream of shared keys; the rest stays as written.
constexpr std::uint32_t kMaxSkeletons = 1000;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::size_t skip_space(std::string_view s, std::size_t i) noexcept {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

constexpr std::size_t kBad = std::string_view::npos;

// End of the strict JSON string that opens at `i` (its closing quote included), or kBad.
std::size_t string_end(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size() || s[i] != '"') return kBad;
  for (++i; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return kBad;
    if (c != '\\') continue;
    if (++i >= s.size()) return kBad;
    switch (s[i]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        if (i + 4 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2]) || !is_hex(s[i + 3]) || !is_hex(s[i + 4]))
          return kBad;
        i += 4;
        break;
      default:
        return kBad;
    }
  }
  return kBad;
}

// End of the strict JSON number at `i`, or kBad.
std::size_t number_end(std::string_view s, std::size_t i) noexcept {
  const auto digits = [&](std::size_t at) {
    std::size_t j = at;
    while (j < s.size() && is_digit(s[j])) ++j;
    return j;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !is_digit(s[i])) return kBad;
  i = s[i] == '0' ? i + 1 : digits(i);
  if (i < s.size() && s[i] == '.') {
    const std::size_t j = digits(i + 1);
    if (j == i + 1) return kBad;
    i = j;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t j = digits(i);
    if (j == i) return kBad;
    i = j;
  }
  return i;
}

// End of the strict JSON value at `i` (no space before it), or kBad. `depth`: the arrays and
// objects around it.
std::size_t value_end(std::string_view s, std::size_t i, std::size_t depth) noexcept {
  if (i >= s.size()) return kBad;
  const char c = s[i];
  if (c == '"') return string_end(s, i);
  if (c == '-' || is_digit(c)) return number_end(s, i);
  for (std::string_view word : {"true", "false", "null"}) {
    if (s.substr(i, word.size()) == word) return i + word.size();
  }
  if (c != '{' && c != '[') return kBad;
  if (json::exceeds_nesting(depth + 1)) return kBad;
  const char close = c == '{' ? '}' : ']';
  i = skip_space(s, i + 1);
  if (i < s.size() && s[i] == close) return i + 1;
  for (;;) {
    if (c == '{') {
      i = string_end(s, i);
      if (i == kBad) return kBad;
      i = skip_space(s, i);
      if (i >= s.size() || s[i] != ':') return kBad;
      i = skip_space(s, i + 1);
    }
    i = value_end(s, i, depth + 1);
    if (i == kBad) return kBad;
    i = skip_space(s, i);
    if (i >= s.size()) return kBad;
    if (s[i] == close) return i + 1;
    if (s[i] != ',') return kBad;
    i = skip_space(s, i + 1);
  }
}

// The pieces and values of a top-level object.
struct Walk {
  std::vector<std::string_view> pieces;
  std::vector<std::string_view> values;
};

// Walks a top-level object, each value cut by `take_value(i, string_value)`: `i` where the cut
// value starts (a string's text, after its opening quote, which belongs to the skeleton as its
// closing one does), the end of the cut value or kBad. The pieces are the text between.
template <typename TakeValue>
bool walk_object(std::string_view s, Walk& w, TakeValue take_value) {
  if (s.size() < 2 || s.front() != '{' || s.back() != '}') return false;
  std::size_t piece = 0;
  std::size_t i = skip_space(s, 1);
  for (;;) {
    i = string_end(s, i);
    if (i == kBad) return false;
    i = skip_space(s, i);
    if (i >= s.size() || s[i] != ':') return false;
    i = skip_space(s, i + 1);
    if (i >= s.size()) return false;
    const bool string_value = s[i] == '"';
    if (string_value) ++i;
    const std::size_t end = take_value(i, string_value);
    if (end == kBad) return false;
    w.pieces.push_back(s.substr(piece, i - piece));
    w.values.push_back(s.substr(i, end - i));
    piece = end;
    i = string_value ? end + 1 : end;
    i = skip_space(s, i);
    if (i >= s.size()) return false;
    if (s[i] == ',') {
      i = skip_space(s, i + 1);
      continue;
    }
    if (s[i] != '}' || i + 1 != s.size()) return false;
    w.pieces.push_back(s.substr(piece));
    return true;
  }
}

}  // namespace

std::optional<Cut> cut_line(std::string_view line) {
  Walk w;
  const bool ok = walk_object(line, w, [&](std::size_t i, bool string_value) -> std::size_t {
    // A string's text ends before its closing quote.
    const std::size_t end = string_value ? string_end(line, i - 1) : value_end(line, i, 1);
    if (end == kBad) return kBad;
    const std::size_t value_stop = string_value ? end - 1 : end;
    if (line.substr(i, value_stop - i).find('\t') != std::string_view::npos) return kBad;
    return value_stop;
  });
  if (!ok) return std::nullopt;
  return Cut{std::move(w.pieces), std::move(w.values)};
}

std::optional<std::vector<std::string_view>> cut_skeleton(std::string_view skeleton) {
  Walk w;
  // Every value is taken out: a string's text is empty (its two quotes stand together), any
  // other value is nothing at all.
  const bool ok = walk_object(skeleton, w, [&](std::size_t i, bool string_value) -> std::size_t {
    if (string_value) return i < skeleton.size() && skeleton[i] == '"' ? i : kBad;
    return i;
  });
  if (!ok) return std::nullopt;
  return std::move(w.pieces);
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
  struct Entry {
    Line line;
    std::size_t skeleton = kBad;
    Cut cut;
  };
  std::vector<Entry> entries;
  std::vector<Skeleton> skeletons;
  absl::flat_hash_map<std::string, std::size_t> by_text;
  std::string joined;
  for (const Line& line : Lines(text)) {
    Entry& e = entries.emplace_back(Entry{line, kBad, {}});
    // A failure line stays as written: the reader sees its keys and words where they stand.
    // Judged on the whole line, as the dispatcher's frame judges it. A "\r" inside a line is
    // left alone: a record must split into the same lines on the way back.
    if (line.text.empty() || line.text.front() != '{' || reports_failure(line.text) ||
        line.text.find('\r') != std::string_view::npos)
      continue;
    std::optional<Cut> cut = cut_line(line.text);
    if (!cut) continue;
    joined.clear();
    for (std::string_view p : cut->pieces) joined += p;
    auto [it, added] = by_text.try_emplace(joined, skeletons.size());
    if (added) {
      if (skeletons.size() >= kMaxSkeletons) {
        by_text.erase(it);
        continue;
      }
      skeletons.push_back({joined, cut->values.size(), 0, 0, false});
    }
    ++skeletons[it->second].uses;
    e.skeleton = it->second;
    e.cut = std::move(*cut);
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
    for (std::string_view v : e.cut.values) {
      out += '\t';
      out += v;
    }
    out += e.line.end;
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
  // The values: one after each tab, as many as the skeleton has places.
  std::size_t values = 0;
  for (std::size_t i = at; i < line.size(); ++i) values += line[i] == '\t' ? 1 : 0;
  if (values + 1 != pieces.size() || (at < line.size() && line[at] != '\t')) return false;
  if (!references_.take(it->second.text.size())) return false;
  std::size_t pos = at;
  for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
    const std::size_t start = pos + 1;
    const std::size_t stop = std::min(line.find('\t', start), line.size());
    out += pieces[k];
    out += line.substr(start, stop - start);
    pos = stop;
  }
  out += pieces.back();
  out += end;
  return true;
}

}  // namespace vantrel::plugins::json_lines
