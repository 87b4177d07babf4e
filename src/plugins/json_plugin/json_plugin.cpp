#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/strict_json/reader.hpp"
#include "core/strict_json/writer.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "utils/unicode.hpp"
#include "plugins/common/document_common.hpp"
#include "plugins/json_plugin/json_lines.hpp"
#include "plugins/json_plugin/json_plugin.hpp"
#include "plugins/common/record_resolver.hpp"

namespace vantrel::plugins {

namespace {

using Json = nlohmann::json;
namespace dc = document_common;

constexpr std::string_view kTag = "$JSON|";

// Builds the value tree from the reader's events, as nlohmann's own tree builder does, and stops
// the read when an object repeats a key, the text nests deeper than the module's rule allows or
// a number would not be written back as it was read.
class TreeBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;
  bool zero_integer_seen = false;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) {
    // "-0" reads as the integer 0; the caller checks the source for it.
    if (v == 0) zero_integer_seen = true;
    return put(Json(v));
  }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t& source) {
    // "1.10", "1e5" or an integer beyond 64 bits would come back in another spelling (or, for
    // huge integers, as another value): the document is declined rather than changed.
    Json value(v);
    if (value.dump() != source) return false;
    return put(std::move(value));
  }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    // A repeated key would keep only its last value: such a document is declined, not changed.
    Json& object = *stack_.back();
    if (object.contains(k)) return false;
    slot_ = &object[k];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(v));
      return &parent.get_ref<Json::array_t&>().back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    if (json::exceeds_nesting(stack_.size() + 1)) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
};

// End of the array or object that opens `text`: where the brackets outside strings first
// balance (bracket kinds are not matched; that is the reader's job). One byte scan that stops
// there, so newline-delimited objects are told apart at the end of the first line. Every line
// of a slice of JSON lines goes through it while the slice is detected: the bytes are looked at
// sixteen at a time, and only the brackets outside strings are taken one by one (every quote,
// backslash and bracket where the sixteen hold an escape).
std::size_t first_value_end(std::string_view text) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t depth = 0;
  bool in_string = false;
  std::size_t i = 0;
  // One byte; false where the value ends at it (then `i` is just past it).
  const auto step = [&](char c) {
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte is passed over
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0 && --depth == 0) {
      ++i;
      return false;
    }
    ++i;
    return true;
  };
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // '[' and ']' differ from '{' and '}' in one bit: 0x5B/0x5D, 0x7B/0x7D.
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  while (i + 16 <= n) {
    const std::size_t block = i;
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + block));
    const __m128i folded = _mm_or_si128(w, fold);
    const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, quote)));
    const auto backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, backslash)));
    const auto opens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, open)));
    const auto closes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, close)));
    if (backslashes == 0) {
      // Without an escape, the bytes inside strings follow from the quotes alone: bit k of
      // `parity` tells whether an odd number of quotes stands at or before byte k. Only the
      // brackets outside strings are then taken one by one.
      unsigned parity = quotes;
      parity ^= parity << 1;
      parity ^= parity << 2;
      parity ^= parity << 4;
      parity ^= parity << 8;
      parity &= 0xFFFFu;
      const unsigned inside = in_string ? ~parity & 0xFFFFu : parity;
      for (unsigned brackets = (opens | closes) & ~inside; brackets != 0; brackets &= brackets - 1) {
        const auto k = static_cast<unsigned>(__builtin_ctz(brackets));
        if ((opens >> k) & 1u) {
          ++depth;
        } else if (depth > 0 && --depth == 0) {
          return block + k + 1;
        }
      }
      in_string = in_string != (((parity >> 15) & 1u) != 0);
      i = block + 16;
      continue;
    }
    auto mask = quotes | backslashes | opens | closes;
    bool moved = false;  // an escape moved `i` past a byte of the mask
    while (mask != 0) {
      const std::size_t at = block + static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (at < i) continue;  // the byte an escape passed over
      i = at;
      if (!step(p[at])) return i;
      moved = i > at + 1;
    }
    i = moved && i > block + 16 ? i : block + 16;
  }
#endif
  while (i < n) {
    if (!step(p[i])) return i;
  }
  return std::string_view::npos;
}

// Whether an integer "-0" stands outside the strings of a text that reads as JSON.
bool has_negative_zero(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
      const char after = i + 2 < text.size() ? text[i + 2] : ' ';
      if (after != '.' && after != 'e' && after != 'E') return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// Only a whole array or object is claimed.
constexpr std::string_view kDetectWords[] = {"[", "{"};

}  // namespace

std::span<const std::string_view> JsonPlugin::detect_words() const { return kDetectWords; }

namespace {

// Whether the text inside a slice's outer brackets opens and closes as JSON does: a bracketed
// note in prose ("[Some paragraphs taken from the above URL]") balances as well, but opens with
// a word and closes on one.
bool json_edges(std::string_view text) {
  const std::string_view inner = unicode::trim(text.substr(1, text.size() - 2));
  if (inner.empty()) return true;
  const char first = inner.front();
  const char last = inner.back();
  auto literal_edge = [](std::string_view s, bool at_start) {
    for (std::string_view word : {"true", "false", "null"}) {
      if (at_start ? s.starts_with(word) : s.ends_with(word)) return true;
    }
    return false;
  };
  if (text.front() == '{') return first == '"' && (last == '"' || last == '}' || last == ']' ||
                                                   (last >= '0' && last <= '9') || literal_edge(inner, false));
  const bool opens = first == '"' || first == '{' || first == '[' || first == '-' || (first >= '0' && first <= '9') ||
                     literal_edge(inner, true);
  const bool closes = last == '"' || last == '}' || last == ']' || (last >= '0' && last <= '9') ||
                      literal_edge(inner, false);
  return opens && closes;
}

// Below the weakest claim of the web-log plugin (a quarter of the lines it samples), whose
// records shorten JSON access lines that the stream interleaves with other events.
constexpr float kObjectPerLineConfidence = 0.4f;

// Two lines or more, each (blank lines aside) one JSON object as a whole.
bool is_object_per_line(std::string_view text) {
  std::size_t objects = 0;
  const bool stopped = for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return false;
    ++objects;
    return !(t.front() == '{' && t.back() == '}' && first_value_end(t) == t.size() && json_edges(t));
  });
  return !stopped && objects >= 2;
}

}  // namespace

Detection JsonPlugin::detect(const Slice& slice) const {
  const std::string_view text = unicode::trim(slice.view());
  // A slice that is one JSON value as a whole is claimed firmly; one that merely holds an object
  // or a quoted key (a log line with a payload) is not: claiming it would only keep it from the
  // plugins that can shorten it.
  if (!text.empty() &&
      ((text.front() == '[' && text.back() == ']') || (text.front() == '{' && text.back() == '}')) &&
      first_value_end(text) == text.size() && json_edges(text)) {
    return {true, 1.0f};
  }
  // Newline-delimited JSON: every line one object. The slice comes back byte for byte (its
  // shared keys written once), which keeps its events from the plain-text plugins that would
  // rewrite their timestamps; a plugin made for one kind of such stream (a cloud, container or
  // access log) claims it more strongly.
  if (!text.empty() && text.front() == '{' && is_object_per_line(text)) return {true, kObjectPerLineConfidence};
  return {false, 0.8f};
}

std::optional<Json> JsonPlugin::parse_document(std::string_view text) {
  TreeBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false)) {
    return std::nullopt;
  }
  // "-0" would be written as "0"; keep such a document as it is.
  if (builder.zero_integer_seen && has_negative_zero(text)) return std::nullopt;
  return std::move(builder.root);
}

void JsonPlugin::compress_json_value_recursive(const Json& value, const DictionaryEngine& engine,
                                               std::string& out) const {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Integers print as read; floats were checked at reading to print as read.
      out += value.dump();
      return;
    case Json::value_t::string: {
      const std::string& s = value.get_ref<const std::string&>();
      if (engine.is_bound() && s.size() > long_string_threshold) {
        out += '"';
        out += to_readable_path_token(*engine.manager(), dc::json_escaped(s));
        out += '"';
      } else {
        json::write_string(out, s);
      }
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        compress_json_value_recursive(element, engine, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      const auto& object = value.get_ref<const Json::object_t&>();
      struct Entry {
        std::string key;  // the key as it is ordered: the reference, or the key itself
        bool reference;
        const Json* value;
      };
      std::vector<Entry> entries;
      entries.reserve(object.size());
      const bool offer_keys = macro_keys && engine.is_bound();
      for (const auto& [key, child] : object) {
        if (offer_keys) {
          std::string escaped = dc::json_escaped(key);
          std::string ref = engine.manager()->get_or_add_macro(escaped);
          if (ref != escaped) {
            entries.push_back({std::move(ref), true, &child});
            continue;
          }
        }
        entries.push_back({key, false, &child});
      }
      if (offer_keys) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
      }
      out += '{';
      bool first = true;
      for (const Entry& e : entries) {
        if (!first) out += ',';
        first = false;
        if (e.reference) {
          out += '"';
          out += e.key;
          out += '"';
        } else {
          json::write_string(out, e.key);
        }
        out += ':';
        compress_json_value_recursive(*e.value, engine, out);
      }
      out += '}';
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      return;
  }
}

CompressResult JsonPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  // Only a slice that is one JSON value as a whole is rewritten as one: a line with an object
  // inside, or one object per line, would lose everything around the first object.
  std::optional<Json> document = parse_document(text);
  if (!document) {
    // One object per line: the keys the lines share are written once where that pays.
    if (std::optional<std::string> lines = json_lines::compress(text))
      return dc::text_result(text, prefer_non_expanding(text, std::move(*lines)), kName);
    return dc::text_result(text, std::string(text), kName);
  }

  std::string candidate;
  candidate.reserve(text.size() + kTag.size() + 2);
  candidate += kTag;
  compress_json_value_recursive(*document, context.engine, candidate);
  candidate += dc::final_line_end(text);
  return dc::text_result(text, prefer_non_expanding(text, std::move(candidate)), kName);
}

std::string JsonPlugin::decompress(std::string text, const RestoreContext& context) const {
  if (text.size() <= 5) return text;
  const bool documents = RestoreAllowance::find_tag(context.allowance, text, kTag) != std::string::npos;
  // Records need a key line before them: without one there is nothing of the line form.
  const bool lines =
      RestoreAllowance::find_tag(context.allowance, text, json_lines::kKeysTag) != std::string::npos;
  if (!documents && !lines) return text;
  RecordResolver references(context, text.size());
  json_lines::Restorer line_form(references);
  std::string out;
  // A record comes back larger than its line (its keys are written once per block): room for
  // that at once, and huge pages where the kernel has them, spare a large text a copy and a
  // fault for every small page.
  reserve_large(out, text.size() * 2);
  for (const Line& line : Lines(text)) {
    if (documents && line.text.starts_with(kTag)) {
      dc::append_restored(out, line.text.substr(kTag.size()), references);
      out += line.end;
    } else if (!lines || !line.text.starts_with('$') || !line_form.line(line.text, line.end, out)) {
      out += line.full();
    }
  }
  return out;
}

}  // namespace vantrel::plugins
