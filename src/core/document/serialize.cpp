#include "core/document/serialize.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/strict_json/writer.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/latin1.hpp"
#include "core/utils/prefetch.hpp"
#include "core/utils/worker_pool.hpp"

namespace vantrel {
namespace {

constexpr std::array<std::string_view, 7> kMarkerKinds = {"StackFrame", "LogLine",  "HtmlBlock", "CodeBlock",
                                                          "JsonBlock",  "FoldOpen", "FoldClose"};
constexpr std::array<std::string_view, 3> kTokenKinds = {"Text", "DictRef", "Marker"};

// The first eight bytes of `s` (zeros past its end) as a number in their order: where the heads
// of two keys differ, so do the keys, the same way (a key that ends early is the lesser in both).
inline std::uint64_t key_head(std::string_view s) noexcept {
  std::uint64_t w = 0;
  std::memcpy(&w, s.data(), std::min<std::size_t>(s.size(), sizeof w));
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// The entries of a map in byte order of their keys. A hash map's own order follows its seed,
// which changes from one process to the next, and may differ between two equal maps filled in
// another order; the document is written the same every time. The keys are compared by their
// heads, kept beside the entries, and by their bytes only where the heads are equal: the keys
// lie scattered in the map's slots, and a sort reads each a dozen times. A dictionary's keys
// ($P12, $M3) are shorter than a head.
template <typename Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  struct Keyed {
    std::uint64_t head;
    const typename Map::value_type* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(map.size());
  for (const auto& entry : map) keyed.push_back({key_head(entry.first), &entry});
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.head != b.head ? a.head < b.head : a.entry->first < b.entry->first;
  });
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(keyed.size());
  for (const Keyed& k : keyed) entries.push_back(k.entry);
  return entries;
}

void write_string_map(std::string& out, const StringMap& map) {
  out.push_back('{');
  bool first = true;
  for (const auto* entry : sorted_entries(map)) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, entry->first);
    out.push_back(':');
    json::write_string(out, entry->second);
  }
  out.push_back('}');
}

// Repeated keys keep the last value, as in any map.
StringMap read_string_map(json::Reader& r) {
  StringMap map;
  r.read_object([&](std::string_view key) { map.insert_or_assign(std::string(key), r.read_string()); });
  return map;
}

std::size_t written_map_size(const StringMap& map) {
  std::size_t n = 2 + (map.empty() ? 0 : map.size() - 1);  // braces and commas
  for (const auto& [key, value] : map) n += json::written_string_size(key) + 1 + json::written_string_size(value);
  return n;
}

// Below this many tokens, and this many bytes of their text, the document is written on the
// calling thread alone: handing slices to the pool costs more than it saves. A document of few
// tokens may still be large: a log that no line of repeats is a few long text runs.
constexpr std::size_t kParallelTokens = std::size_t{1} << 14;
constexpr std::size_t kParallelTextBytes = std::size_t{1} << 20;

// written_string_size of `s`; with `above_ascii`, also sets it where a byte of `s` is 0x80 or
// above, told by the same reading.
std::size_t string_size(std::string_view s, bool* above_ascii) noexcept {
  if (above_ascii == nullptr) return json::written_string_size(s);
  bool high = false;
  const std::size_t n = json::written_string_size(s, high);
  if (high) *above_ascii = true;
  return n;
}

// Exactly the bytes write_token appends for `t`. With `above_ascii`, sets it where the text
// sized (a counted DictRef's counted reference) has a byte above ASCII.
std::size_t written_token_size(const Token& t, bool* above_ascii = nullptr) {
  if (t.kind == Token::Kind::DictRef && t.counted) {
    return string_size(counted_reference(t), above_ascii) + 12;  // {"DictRef":}
  }
  const std::size_t text = string_size(t.text.view(), above_ascii);
  switch (t.kind) {
    case Token::Kind::Text:
      return text + 9;  // {"Text":}
    case Token::Kind::DictRef:
      return text + 12;  // {"DictRef":}
    case Token::Kind::Marker:
      return text + 31 + to_string(t.marker_kind).size();  // {"Marker":{"kind":"","value":}}
  }
  return text;
}

char* append_literal(char* out, std::string_view s) noexcept {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

// The bytes of the dictionary as written below, exactly, plus room for the fixed keys and the
// metadata.
std::size_t size_bound_without_tokens(const CompressionOutput& output) {
  std::size_t n = 1024;
  const Dictionary& d = output.dictionary;
  for (const StringMap* m :
       {&d.paths, &d.packages, &d.macros, &d.files, &d.directories, &d.flags, &d.aliases}) {
    n += written_map_size(*m) + 16;
  }
  for (const auto& [name, map] : d.custom) n += json::written_string_size(name) + 2 + written_map_size(map);
  const CompressionMetadata& m = output.metadata;
  if (m.base_timestamp) n += json::written_string_size(*m.base_timestamp);
  if (m.source_encoding) n += json::written_string_size(*m.source_encoding) + 24;
  return n;
}

// A long text token is written in parts of about this many bytes of text, each on its own, so
// that a document of a few long text runs (a log that no line of repeats) is still written on
// every thread of the pool.
constexpr std::size_t kPartBytes = std::size_t{256} << 10;

// What one step of the parallel writer writes: a whole token (with the comma before each of its
// elements but the document's first), or part `part` of a text token's text, kPartBytes of it,
// the first part with the comma and the token's head before it, the last with the closing quote
// and brace after it.
struct WriteUnit {
  std::uint32_t token = 0;
  std::uint32_t part = kWhole;
  static constexpr std::uint32_t kWhole = UINT32_MAX;
};

constexpr std::string_view kTextHead = "{\"Text\":\"";

// Where part `part` of a long text starts: at its multiple of kPartBytes, moved past the
// continuation bytes there (three at most in UTF-8), so that no character is cut in two and the
// one-byte writer can write each part on its own. The parts still make up the whole text, so the
// bytes written do not change.
std::size_t part_start(const Token& t, std::uint32_t part) {
  const std::string_view s = t.text.view();
  std::size_t at = std::min(std::size_t{part} * kPartBytes, s.size());
  for (int i = 0; part > 0 && i < 3 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; ++i) ++at;
  return at;
}

std::string_view part_text(const Token& t, std::uint32_t part) {
  const std::size_t from = part_start(t, part);
  return t.text.view().substr(from, part_start(t, part + 1) - from);
}

bool last_part(const Token& t, std::uint32_t part) { return (std::size_t{part} + 1) * kPartBytes >= t.text.size(); }

// The bytes a unit writes; with `above_ascii`, as written_token_size.
std::size_t written_unit_size(const std::vector<Token>& tokens, WriteUnit u, bool* above_ascii = nullptr) {
  const Token& t = tokens[u.token];
  if (u.part == WriteUnit::kWhole) {
    return (written_token_size(t, above_ascii) + 1) * written_elements(t) - (u.token == 0 ? 1 : 0);
  }
  std::size_t n = string_size(part_text(t, u.part), above_ascii) - 2;
  if (u.part == 0) n += (u.token == 0 ? 0 : 1) + kTextHead.size();
  if (last_part(t, u.part)) n += 2;  // "}
  return n;
}

// The continuation bytes of `s`, which the one-byte writer does not write; nothing where `s`
// holds a character above U+00FF or is not UTF-8.
std::optional<std::size_t> continuation_bytes(std::string_view s) {
  const std::optional<std::size_t> chars = utf8_latin1_length(s.data(), s.size());
  if (!chars) return std::nullopt;
  return s.size() - *chars;
}

// The continuation bytes of what a unit writes (every other byte of it is ASCII).
std::optional<std::size_t> unit_continuation_bytes(const std::vector<Token>& tokens, WriteUnit u) {
  const Token& t = tokens[u.token];
  if (u.part != WriteUnit::kWhole) return continuation_bytes(part_text(t, u.part));
  const std::optional<std::size_t> n = continuation_bytes(t.counted ? std::string_view(counted_reference(t)) : t.text.view());
  if (!n) return std::nullopt;
  return *n * written_elements(t);
}

// The characters the one-byte writer writes for a unit: written_unit_size less the unit's
// continuation bytes; nothing where its text holds a character above U+00FF or is not UTF-8.
// The text is read once for its escapes, which also tells whether it has any byte above ASCII
// (few texts do): only such a text is read again for its characters. Sets `above_ascii` where
// it has one.
std::optional<std::size_t> one_byte_unit_size(const std::vector<Token>& tokens, WriteUnit u, bool& above_ascii) {
  const Token& t = tokens[u.token];
  // The size reads a counted reference for a counted DictRef only, the characters for any
  // counted token: where the two would read different texts, each is read on its own.
  if (u.part == WriteUnit::kWhole && t.counted && t.kind != Token::Kind::DictRef) {
    const std::optional<std::size_t> c = unit_continuation_bytes(tokens, u);
    if (!c) return std::nullopt;
    above_ascii = above_ascii || *c != 0;
    return written_unit_size(tokens, u) - *c;
  }
  bool high = false;
  const std::size_t n = written_unit_size(tokens, u, &high);
  if (!high) return n;
  above_ascii = true;
  const std::optional<std::size_t> c = unit_continuation_bytes(tokens, u);
  if (!c) return std::nullopt;
  return n - *c;
}

template <bool kOneByte>
char* write_string_body(char* out, std::string_view s) {
  return kOneByte ? json::write_string_body_latin1_to(out, s) : json::write_string_body_to(out, s);
}

template <bool kOneByte>
char* write_string(char* out, std::string_view s) {
  *out++ = '"';
  out = write_string_body<kOneByte>(out, s);
  *out++ = '"';
  return out;
}

// The same bytes as write_token, stored at `out` (room for written_token_size(t) bytes); with
// kOneByte, each of their characters as one byte.
template <bool kOneByte>
char* write_token_to(char* out, const Token& t) {
  switch (t.kind) {
    case Token::Kind::Text:
      out = append_literal(out, "{\"Text\":");
      out = write_string<kOneByte>(out, t.text.view());
      *out++ = '}';
      break;
    case Token::Kind::DictRef:
      out = append_literal(out, "{\"DictRef\":");
      out = t.counted ? write_string<kOneByte>(out, counted_reference(t)) : write_string<kOneByte>(out, t.text.view());
      *out++ = '}';
      break;
    case Token::Kind::Marker:
      out = append_literal(out, "{\"Marker\":{\"kind\":");
      out = write_string<kOneByte>(out, to_string(t.marker_kind));
      out = append_literal(out, ",\"value\":");
      out = write_string<kOneByte>(out, t.text.view());
      out = append_literal(out, "}}");
      break;
  }
  return out;
}

// Each token's text is a block of its own on the heap, which the processor does not see coming
// as it walks the token list: the text of a unit a few places on is asked for while this one is
// measured or written, so that it is near by the time it is read (a document's texts are far
// larger than the core's own cache, and both passes read them all). A long text's first
// kilobytes only: the processor fetches the rest ahead by itself.
constexpr std::size_t kPrefetchAhead = 4;
constexpr std::size_t kPrefetchBytes = 2048;

template <bool kOneByte>
char* write_unit_to(char* p, const std::vector<Token>& tokens, WriteUnit u) {
  const Token& t = tokens[u.token];
  if (u.part == WriteUnit::kWhole) {
    for (std::uint32_t k = 0, n = written_elements(t); k < n; ++k) {
      if (u.token > 0 || k > 0) *p++ = ',';
      p = write_token_to<kOneByte>(p, t);
    }
    return p;
  }
  if (u.part == 0) {
    if (u.token > 0) *p++ = ',';
    p = append_literal(p, kTextHead);
  }
  p = write_string_body<kOneByte>(p, part_text(t, u.part));
  if (last_part(t, u.part)) p = append_literal(p, "\"}");
  return p;
}

// How the token array is cut for writing: the tokens (long text runs in parts where a pool
// writes them) are cut into slices of about the same bytes of text, on a pool several per
// thread; without one there is a single slice, or two where the first half's tokens are let go
// before the second is written (see serialize_releasing).
class TokenSlices {
 public:
  TokenSlices(const std::vector<Token>& tokens, WorkerPool* pool, bool halves) : tokens_(tokens), pool_(pool) {
    const std::size_t n = tokens.size();
    std::size_t total = 0;  // the units' weights, summed
    if (pool != nullptr && n < WriteUnit::kWhole) {
      for (const Token& t : tokens) {
        total += (t.text.size() + 16) * written_elements(t);
        parts_ = parts_ || (t.is_text() && t.text.size() > kPartBytes);
      }
    }
    if (parts_) {
      for (std::size_t i = 0; i < n; ++i) {
        const Token& t = tokens[i];
        const auto token = static_cast<std::uint32_t>(i);
        if (!t.is_text() || t.text.size() <= kPartBytes) {
          units_.push_back({token, WriteUnit::kWhole});
          continue;
        }
        for (std::uint32_t part = 0; !last_part(t, part); ++part) units_.push_back({token, part});
        units_.push_back({token, static_cast<std::uint32_t>((t.text.size() - 1) / kPartBytes)});
      }
    }
    count_ = parts_ ? units_.size() : n;
    // About the bytes a unit writes: its text and a little more per element.
    const auto weight = [&](WriteUnit u) {
      const Token& t = tokens[u.token];
      return u.part == WriteUnit::kWhole ? (t.text.size() + 16) * written_elements(t) : part_text(t, u.part).size() + 16;
    };
    slices_ = std::min(count_, pool == nullptr ? (halves ? std::size_t{2} : std::size_t{1})
                                               : std::max<std::size_t>(pool->thread_count(), 1) * 8);
    // Slice s starts at unit firsts[s]: once the units before it hold s slices' share of the
    // bytes, and at least one unit after the last start. Slices left without a start are empty.
    firsts_.assign(slices_ + 1, count_);
    if (slices_ > 0) firsts_[0] = 0;
    std::size_t s = 1;
    std::size_t sum = 0;
    for (std::size_t k = 0; k < count_ && s < slices_; ++k) {
      while (s < slices_ && k >= firsts_[s - 1] + 1 && sum >= total / slices_ * s) firsts_[s++] = k;
      sum += weight(unit(k));
    }
  }

  std::size_t slices() const { return slices_; }
  WorkerPool* pool() const { return pool_; }
  WriteUnit unit(std::size_t k) const {
    return parts_ ? units_[k] : WriteUnit{static_cast<std::uint32_t>(k), WriteUnit::kWhole};
  }
  std::size_t first(std::size_t s) const { return firsts_[s]; }
  // Asks for the text of unit k + kPrefetchAhead, where there is one (see kPrefetchBytes).
  [[gnu::always_inline]] void prefetch_after(std::size_t k) const noexcept {
    if (k + kPrefetchAhead < count_) {
      prefetch_bytes(tokens_[unit(k + kPrefetchAhead).token].text.view(), kPrefetchBytes);
    }
  }

  // The tokens wholly written by the slices before `s`: a token cut into parts may have parts
  // on both sides.
  std::size_t tokens_before(std::size_t s) const {
    return s == 0 ? 0 : firsts_[s] >= count_ ? tokens_.size() : unit(firsts_[s]).token;
  }

  // task(s) for the slices [from, to): on the pool, or in order on this thread.
  template <typename Task>
  void each(std::size_t from, std::size_t to, const Task& task) const {
    if (pool_ == nullptr) {
      for (std::size_t s = from; s < to; ++s) task(s);
    } else {
      pool_->for_each_index(to - from, [&](std::size_t k) { task(from + k); });
    }
  }

 private:
  const std::vector<Token>& tokens_;
  WorkerPool* pool_;
  std::vector<WriteUnit> units_;
  bool parts_ = false;
  std::size_t count_ = 0;
  std::size_t slices_ = 0;
  std::vector<std::size_t> firsts_;
};

// Writes every slice s of `cut` at data + offsets[s] (offsets: slices + 1 exact ends), the pages
// of each half made ready by `ready(from, to)` (the offsets it spans) before it is written. With
// `release` (the list the tokens are read from), the texts of the tokens wholly written in the
// first half are freed and the free memory handed back before the second half is written.
template <bool kOneByte, typename Ready, typename Data>
void write_slices(const TokenSlices& cut, const std::vector<Token>& tokens, const std::vector<std::size_t>& offsets,
                  std::vector<Token>* release, const Ready& ready, const Data& data) {
  const std::size_t slices = cut.slices();
  // Where the second half starts: the first half's pages are written, and its tokens let go,
  // before the second half's are touched.
  const std::size_t half = release != nullptr ? slices / 2 : slices;
  std::vector<char> mismatch(slices, 0);
  const auto write_slice = [&](std::size_t s) {
    char* const base = data();
    char* p = base + offsets[s];
    for (std::size_t k = cut.first(s); k < cut.first(s + 1); ++k) {
      cut.prefetch_after(k);
      p = write_unit_to<kOneByte>(p, tokens, cut.unit(k));
    }
    mismatch[s] = p != base + offsets[s + 1];
  };
  ready(0, offsets[half]);
  cut.each(0, half, write_slice);
  if (half < slices) {
    std::vector<Token>& list = *release;
    for (std::size_t i = 0, written = cut.tokens_before(half); i < written; ++i) list[i].text.release();
    // Written on one thread, the run's memory is the one heap's: what is freed there makes room
    // for the next allocations as it is, and handed back it would come back as fresh pages,
    // faulted and zeroed again by the next call.
    if (cut.pool() != nullptr) release_free_memory();
    ready(offsets[half], offsets[slices]);
    cut.each(half, slices, write_slice);
  }
  // The sizes are exact by construction; a slice that ended elsewhere would mean a corrupt document.
  if (std::find(mismatch.begin(), mismatch.end(), 1) != mismatch.end()) {
    throw std::logic_error("token sizes disagree with the written tokens");
  }
}

// The token array's elements, comma-separated, appended to `out`: each slice's exact size is
// summed, and each slice is then written at its own offset of the buffer, which is sized once
// for all of them. With a pool the slices are summed and written in parallel; without one the
// single slice is written on this thread into the same sized buffer, where appending escape by
// escape would cost a capacity check and a copy call per line.
// With `release`, the list `tokens` is: the tokens are written in two halves, and the texts of
// the first half freed and handed back to the kernel before the second is written (see
// serialize_releasing).
void write_tokens(std::string& out, const std::vector<Token>& tokens, WorkerPool* pool, std::size_t reserve_rest,
                  std::vector<Token>* release = nullptr) {
  if (tokens.empty()) {
    out.reserve(out.size() + reserve_rest);
    return;
  }
  const TokenSlices cut(tokens, pool, release != nullptr);
  const std::size_t slices = cut.slices();
  std::vector<std::size_t> offsets(slices + 1, 0);
  cut.each(0, slices, [&](std::size_t s) {
    std::size_t bytes = 0;
    for (std::size_t k = cut.first(s); k < cut.first(s + 1); ++k) {
      cut.prefetch_after(k);
      bytes += written_unit_size(tokens, cut.unit(k));
    }
    offsets[s + 1] = bytes;
  });
  for (std::size_t s = 0; s < slices; ++s) offsets[s + 1] += offsets[s];

  const std::size_t base = out.size();
  // Fresh pages, all written below: faulted in on the pool's threads, or on this one as huge
  // pages where the kernel offers them.
  if (pool != nullptr) {
    out.reserve(base + offsets[slices] + reserve_rest);
  } else {
    reserve_large(out, base + offsets[slices] + reserve_rest);
  }
  // Sized a half at a time (the room is reserved: the bytes stay where they are), since sizing
  // writes every byte and so faults the pages in.
  const auto ready = [&](std::size_t from, std::size_t to) {
    if (pool != nullptr) populate_pages(out.data() + base + from, to - from, *pool);
    out.resize(base + to);
  };
  write_slices<false>(cut, tokens, offsets, release, ready, [&] { return out.data() + base; });
}

}  // namespace

// The bytes of the tokens and the dictionary as written below, exactly, plus room for the fixed
// keys and the metadata; the output is reserved once, so that a large document is not copied
// while it grows and holds no spare half.
std::size_t serialized_size_bound(const CompressionOutput& output) {
  std::size_t n = size_bound_without_tokens(output);
  for (const Token& t : output.tokens) n += (written_token_size(t) + 1) * written_elements(t);  // and a comma
  return n;
}

std::string_view to_string(MarkerKind kind) { return kMarkerKinds[static_cast<std::size_t>(kind)]; }

std::string counted_reference(const Token& token) {
  std::string element(token.text.view());
  element.append(kCountSign);
  element.append(std::to_string(token.repeat));
  return element;
}

std::pair<std::string_view, std::uint32_t> split_counted_reference(std::string_view element) noexcept {
  const std::size_t sign = element.rfind(kCountSign);
  if (sign == std::string_view::npos || sign == 0) return {element, 1};
  const std::string_view digits = element.substr(sign + kCountSign.size());
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return {element, 1};
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return {element, 1};
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n < 2 || n > UINT32_MAX) return {element, 1};
  return {element.substr(0, sign), static_cast<std::uint32_t>(n)};
}

void write_json_string(std::string& out, std::string_view s) { json::write_string(out, s); }

void write_token(std::string& out, const Token& token) {
  switch (token.kind) {
    case Token::Kind::Text:
      out.append("{\"Text\":");
      json::write_string(out, token.text.view());
      out.push_back('}');
      return;
    case Token::Kind::DictRef:
      out.append("{\"DictRef\":");
      json::write_string(out, token.counted ? std::string_view(counted_reference(token)) : token.text.view());
      out.push_back('}');
      return;
    case Token::Kind::Marker:
      out.append("{\"Marker\":{\"kind\":");
      json::write_string(out, to_string(token.marker_kind));
      out.append(",\"value\":");
      json::write_string(out, token.text.view());
      out.append("}}");
      return;
  }
}

void write_metadata(std::string& out, const CompressionMetadata& m) {
  out.append("{\"original_size\":");
  json::write_u64(out, m.original_size);
  out.append(",\"compressed_size\":");
  json::write_u64(out, m.compressed_size);
  out.append(",\"original_tokens\":");
  json::write_u64(out, m.original_tokens);
  out.append(",\"compressed_tokens\":");
  json::write_u64(out, m.compressed_tokens);
  out.append(",\"token_savings\":");
  json::write_u64(out, m.token_savings);
  out.append(",\"compression_ratio\":");
  json::write_f32(out, m.compression_ratio);
  out.append(",\"token_ratio\":");
  json::write_f32(out, m.token_ratio);
  out.append(",\"slice_count\":");
  json::write_u64(out, m.slice_count);
  out.append(",\"processing_time_ms\":");
  json::write_u128(out, m.processing_time_ms);
  out.append(",\"order_info\":");
  if (m.order_info) {
    out.append("{\"context_groups\":");
    json::write_u64(out, m.order_info->context_groups);
    out.push_back('}');
  } else {
    out.append("null");
  }
  out.append(",\"base_timestamp\":");
  if (m.base_timestamp) {
    json::write_string(out, *m.base_timestamp);
  } else {
    out.append("null");
  }
  if (m.source_encoding) {
    out.append(",\"source_encoding\":");
    json::write_string(out, *m.source_encoding);
  }
  out.push_back('}');
}

void write_dictionary(std::string& out, const Dictionary& d) {
  out.append("{\"paths\":");
  write_string_map(out, d.paths);
  out.append(",\"packages\":");
  write_string_map(out, d.packages);
  out.append(",\"macros\":");
  write_string_map(out, d.macros);
  out.append(",\"files\":");
  write_string_map(out, d.files);
  out.append(",\"directories\":");
  write_string_map(out, d.directories);
  out.append(",\"flags\":");
  write_string_map(out, d.flags);
  out.append(",\"custom\":{");
  bool first = true;
  for (const auto* entry : sorted_entries(d.custom)) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, entry->first);
    out.push_back(':');
    write_string_map(out, entry->second);
  }
  out.append("},\"aliases\":");
  write_string_map(out, d.aliases);
  out.push_back('}');
}

namespace {

// The pool serialize writes a document on: none for a small one.
WorkerPool* pool_for(const CompressionOutput& output) {
  WorkerPool* pool = nullptr;
  bool large = output.tokens.size() >= kParallelTokens;
  std::size_t text_bytes = 0;
  for (std::size_t i = 0; !large && i < output.tokens.size(); ++i) {
    text_bytes += output.tokens[i].text.size();
    large = text_bytes >= kParallelTextBytes;
  }
  if (large) {
    WorkerPool& global = WorkerPool::global();
    if (global.thread_count() > 1) pool = &global;
  }
  return pool;
}

}  // namespace

std::string serialize(const CompressionOutput& output) { return serialize_with(output, pool_for(output)); }

std::string serialize_releasing(CompressionOutput& output) {
  // The tokens' texts are read from `output.tokens` and let go through the same list.
  return serialize_with(output, pool_for(output), &output.tokens);
}

namespace {

// serialize_one_byte_with; with `drop` (which must be &output.dictionary, for output not read
// again once Written) and a pool, the dictionary, read only for the tail written before the
// room is asked for, is freed on one of the pool's threads while the others write the tokens:
// the entries of a large dictionary, one block or two each, freed with the output on the
// calling thread after the document, kept every other thread waiting. So, with `spent` (which
// must be &output.tokens) and a pool, are the tokens' texts once the document is written: a
// text or more per line of the input, freed on the calling thread alone after the call, they
// took about twice as long as writing the document.
OneByteWrite write_one_byte(const CompressionOutput& output, WorkerPool* pool, const OneByteRoom& room,
                            std::vector<Token>* release, Dictionary* drop, std::vector<Token>* spent) {
  static constexpr std::string_view kHead = "{\"tokens\":[";
  std::string tail;
  std::optional<std::size_t> tail_chars;
  const auto write_tail = [&] {
    tail.assign("],\"dictionary\":");
    write_dictionary(tail, output.dictionary);
    tail.append(",\"metadata\":");
    write_metadata(tail, output.metadata);
    tail.push_back('}');
    tail_chars = utf8_latin1_length(tail.data(), tail.size());
  };
  // With a pool, the dictionary and the metadata (read only here, as the tokens are only read
  // by the sizes below) are written on one of its threads while the others size the token
  // slices: on this thread alone first, they held up every thread. Either way a tail that does
  // not fit one byte a character sends the document down the other road.
  std::optional<WorkerPool::Errand> tail_written;
  if (pool != nullptr) {
    tail_written.emplace(pool->start(write_tail));
  } else {
    write_tail();
    if (!tail_chars) return OneByteWrite::NotOneByte;
  }

  const std::vector<Token>& tokens = output.tokens;
  const TokenSlices cut(tokens, pool, release != nullptr);
  const std::size_t slices = cut.slices();
  // Each slice's characters: its bytes less their continuation bytes. Every byte the writer
  // adds around the texts (quotes, escapes, commas, keys) is ASCII.
  std::vector<std::size_t> offsets(slices + 1, 0);
  // Per slice: whether every text's characters fit one byte, and whether any is above ASCII.
  std::vector<char> one_byte(slices, 1);
  std::vector<char> above_ascii(slices, 0);
  cut.each(0, slices, [&](std::size_t s) {
    std::size_t chars = 0;
    bool high = false;
    for (std::size_t k = cut.first(s); k < cut.first(s + 1); ++k) {
      cut.prefetch_after(k);
      const std::optional<std::size_t> n = one_byte_unit_size(tokens, cut.unit(k), high);
      if (!n) {
        one_byte[s] = 0;
        return;
      }
      chars += *n;
    }
    offsets[s + 1] = chars;
    above_ascii[s] = high;
  });
  if (tail_written) tail_written->wait();
  if (!tail_chars || std::find(one_byte.begin(), one_byte.end(), 0) != one_byte.end()) return OneByteWrite::NotOneByte;
  offsets[0] = kHead.size();
  for (std::size_t s = 0; s < slices; ++s) offsets[s + 1] += offsets[s];
  const bool ascii = *tail_chars == tail.size() && std::find(above_ascii.begin(), above_ascii.end(), 1) == above_ascii.end();
  const std::size_t chars = offsets[slices] + *tail_chars;

  auto* const data = reinterpret_cast<char*>(room(chars, ascii));
  if (data == nullptr) return OneByteWrite::NoRoom;
  append_literal(data, kHead);
  // Fresh pages, all written below: faulted in on the pool's threads, or on this one as huge
  // pages where the kernel offers them.
  if (pool == nullptr) advise_huge_pages(data, chars);
  std::optional<WorkerPool::Errand> dropped;
  if (pool != nullptr && drop != nullptr) {
    dropped.emplace(pool->start([drop] { const Dictionary gone = std::move(*drop); }));
  }
  const auto ready = [&](std::size_t from, std::size_t to) {
    if (pool != nullptr) populate_pages(data + from, to - from, *pool);
  };
  const auto at = [data] { return data; };
  if (ascii) {
    write_slices<false>(cut, tokens, offsets, release, ready, at);
    std::memcpy(data + offsets[slices], tail.data(), tail.size());
  } else {
    write_slices<true>(cut, tokens, offsets, release, ready, at);
    utf8_to_latin1(tail.data(), tail.size(), reinterpret_cast<unsigned char*>(data + offsets[slices]));
  }
  if (pool != nullptr && spent != nullptr) {
    // Slice by slice, each token once: a token cut into parts goes with the slice its last
    // parts are in.
    cut.each(0, slices, [&](std::size_t s) {
      for (std::size_t i = cut.tokens_before(s), end = cut.tokens_before(s + 1); i < end; ++i) (*spent)[i].text.release();
    });
  }
  if (dropped) dropped->wait();
  return OneByteWrite::Written;
}

}  // namespace

OneByteWrite serialize_one_byte_with(const CompressionOutput& output, WorkerPool* pool, const OneByteRoom& room,
                                     std::vector<Token>* release) {
  return write_one_byte(output, pool, room, release, nullptr, nullptr);
}

OneByteWrite serialize_one_byte(CompressionOutput& output, bool releasing, const OneByteRoom& room) {
  return write_one_byte(output, pool_for(output), room, releasing ? &output.tokens : nullptr, &output.dictionary,
                        &output.tokens);
}

std::string serialize_with(const CompressionOutput& output, WorkerPool* pool, std::vector<Token>* release) {
  std::string out;
  out.append("{\"tokens\":[");
  write_tokens(out, output.tokens, pool, size_bound_without_tokens(output), release);
  out.append("],\"dictionary\":");
  write_dictionary(out, output.dictionary);
  out.append(",\"metadata\":");
  write_metadata(out, output.metadata);
  out.push_back('}');
  return out;
}

MarkerKind read_marker_kind(json::Reader& r) {
  const auto v = r.begin_variant(kMarkerKinds);
  if (v.has_content) {
    r.read_null();
    r.end_variant();
  }
  return static_cast<MarkerKind>(v.index);
}

Token read_token(json::Reader& r) {
  const auto v = r.begin_variant(kTokenKinds);
  if (!v.has_content) {
    r.fail(v.index == 2 ? "invalid type: unit variant, expected struct variant"
                        : "invalid type: unit variant, expected newtype variant");
  }
  Token token;
  switch (v.index) {
    case 0:
      token = Token::make_text(CowStr(r.read_string()));
      break;
    case 1: {
      std::string element = r.read_string();
      const auto [reference, count] = split_counted_reference(element);
      if (count > 1) {
        token = Token::make_dict_ref(std::string(reference));
        token.repeat = count;
        token.counted = true;
      } else {
        token = Token::make_dict_ref(std::move(element));
      }
      break;
    }
    default: {
      MarkerKind kind = MarkerKind::StackFrame;
      std::string value;
      const json::Field fields[] = {
          {"kind", true, [&](json::Reader& in) { kind = read_marker_kind(in); }},
          {"value", true, [&](json::Reader& in) { value = in.read_string(); }},
      };
      json::read_struct(r, "struct variant Token::Marker", fields);
      token = Token::make_marker(kind, CowStr(std::move(value)));
    }
  }
  r.end_variant();
  return token;
}

namespace {

// read_token's reading, each token handed to `visitor` as it is read.
void visit_token(json::Reader& r, TokenVisitor& visitor) {
  const auto v = r.begin_variant(kTokenKinds);
  if (!v.has_content) {
    r.fail(v.index == 2 ? "invalid type: unit variant, expected struct variant"
                        : "invalid type: unit variant, expected newtype variant");
  }
  switch (v.index) {
    case 0:
      visitor.text(r);
      break;
    case 1: {
      std::string element = r.read_string();
      const auto [reference, count] = split_counted_reference(element);
      if (count > 1) {
        visitor.reference(std::string(reference), count);
      } else {
        visitor.reference(std::move(element), 1);
      }
      break;
    }
    default: {
      const json::Field fields[] = {
          {"kind", true, [](json::Reader& in) { read_marker_kind(in); }},
          {"value", true, [&](json::Reader& in) { visitor.text(in); }},
      };
      json::read_struct(r, "struct variant Token::Marker", fields);
    }
  }
  r.end_variant();
}

}  // namespace

CompressionMetadata read_metadata(json::Reader& r) {
  CompressionMetadata m;
  const json::Field fields[] = {
      {"original_size", true, [&](json::Reader& in) { m.original_size = in.read_u64(); }},
      {"compressed_size", true, [&](json::Reader& in) { m.compressed_size = in.read_u64(); }},
      {"original_tokens", true, [&](json::Reader& in) { m.original_tokens = in.read_u64(); }},
      {"compressed_tokens", true, [&](json::Reader& in) { m.compressed_tokens = in.read_u64(); }},
      {"token_savings", true, [&](json::Reader& in) { m.token_savings = in.read_u64(); }},
      {"compression_ratio", true, [&](json::Reader& in) { m.compression_ratio = in.read_f32(); }},
      {"token_ratio", true, [&](json::Reader& in) { m.token_ratio = in.read_f32(); }},
      {"slice_count", true, [&](json::Reader& in) { m.slice_count = in.read_u64(); }},
      {"processing_time_ms", true, [&](json::Reader& in) { m.processing_time_ms = in.read_u128(); }},
      {"order_info", false,
       [&](json::Reader& in) {
         m.order_info = in.read_optional([&] {
           OrderInfo info;
           const json::Field order_fields[] = {
               {"context_groups", true, [&](json::Reader& in2) { info.context_groups = in2.read_u64(); }},
           };
           json::read_struct(in, "struct OrderInfo", order_fields);
           return info;
         });
       }},
      {"base_timestamp", false,
       [&](json::Reader& in) { m.base_timestamp = in.read_optional([&] { return in.read_string(); }); }},
      {"source_encoding", false,
       [&](json::Reader& in) { m.source_encoding = in.read_optional([&] { return in.read_string(); }); }},
  };
  json::read_struct(r, "struct CompressionMetadata", fields);
  return m;
}

Dictionary read_dictionary(json::Reader& r) {
  Dictionary d;
  const json::Field fields[] = {
      {"paths", true, [&](json::Reader& in) { d.paths = read_string_map(in); }},
      {"packages", true, [&](json::Reader& in) { d.packages = read_string_map(in); }},
      {"macros", true, [&](json::Reader& in) { d.macros = read_string_map(in); }},
      {"files", true, [&](json::Reader& in) { d.files = read_string_map(in); }},
      {"directories", true, [&](json::Reader& in) { d.directories = read_string_map(in); }},
      {"flags", true, [&](json::Reader& in) { d.flags = read_string_map(in); }},
      {"custom", true,
       [&](json::Reader& in) {
         d.custom.clear();
         in.read_object(
             [&](std::string_view key) { d.custom.insert_or_assign(std::string(key), read_string_map(in)); });
       }},
      {"aliases", true, [&](json::Reader& in) { d.aliases = read_string_map(in); }},
  };
  json::read_struct(r, "struct Dictionary", fields);
  return d;
}

Result<CompressionOutput, json::ReadError> read_streamed(std::string_view text, TokenVisitor& visitor,
                                                         bool tables) {
  return json::parse<CompressionOutput>(text, [&](json::Reader& r) {
    CompressionOutput out;
    const json::Field fields[] = {
        {"tokens", true,
         [&](json::Reader& in) { in.read_array([&](std::size_t) { visit_token(in, visitor); }); }},
        {"dictionary", true,
         [&](json::Reader& in) {
           if (tables) {
             out.dictionary = read_dictionary(in);
           } else {
             in.skip_value();
           }
         }},
        {"metadata", true,
         [&](json::Reader& in) {
           if (tables) {
             out.metadata = read_metadata(in);
           } else {
             in.skip_value();
           }
         }},
    };
    json::read_struct(r, "struct CompressionOutput", fields);
    return out;
  });
}

Result<CompressionOutput, json::ReadError> from_str(std::string_view text) {
  return json::parse<CompressionOutput>(text, [](json::Reader& r) {
    CompressionOutput out;
    const json::Field fields[] = {
        {"tokens", true,
         [&](json::Reader& in) {
           out.tokens.clear();
           // A reference that follows itself is counted on the token before: a document of a
           // line repeated millions of times holds one token in memory, not millions.
           in.read_array([&](std::size_t) {
             Token t = read_token(in);
             if (out.tokens.empty() || !out.tokens.back().absorb_repeat(t)) out.tokens.push_back(std::move(t));
           });
         }},
        {"dictionary", true, [&](json::Reader& in) { out.dictionary = read_dictionary(in); }},
        {"metadata", true, [&](json::Reader& in) { out.metadata = read_metadata(in); }},
    };
    json::read_struct(r, "struct CompressionOutput", fields);
    return out;
  });
}

}  // namespace vantrel
