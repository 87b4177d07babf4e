/*
 * Builds an untyped JSON tree on top of the strict pull reader and writes it back in compact form.
 * parse_value runs read_value under run_reader, so any reader error gives an empty optional, and
 * finish rejects trailing text. Numbers keep their source text, and integers that fit in 64 signed
 * bits also fill i64. Object members are sorted by key bytes and deduplicated as they are read,
 * which get's binary search and write_compact's output order both rely on.
 */
#include "core/strict_json/value.hpp"

#include <algorithm>
#include <charconv>

#include "core/strict_json/reader.hpp"
#include "core/strict_json/writer.hpp"

namespace vantrel::json {

namespace {

// True only for an optional minus followed by at least one digit; "-", "1.0" and "1e3" are false,
// so they take the float path.
bool is_integer_text(std::string_view s) noexcept {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `whole` must be the exact text the reader was built on, because number text is cut from it using
// the reader's offsets.
Value read_value(Reader& r, std::string_view whole) {
  Value v;
  switch (r.peek()) {
    case Reader::Type::Null:
      r.read_null();
      break;
    case Reader::Type::Bool:
      v.kind = Value::Kind::Bool;
      v.boolean = r.read_bool();
      break;
    case Reader::Type::String:
      v.kind = Value::Kind::String;
      v.text = r.read_string();
      break;
    case Reader::Type::Number: {
      v.kind = Value::Kind::Number;
      // The number is skipped and then sliced between the two offsets, so "1.50" keeps its exact
      // spelling in text.
      const std::size_t start = r.offset();
      r.skip_value();
      v.text = std::string(whole.substr(start, r.offset() - start));
      // "-0" reads as a float, like every integer outside 64 bits.
      if (is_integer_text(v.text) && v.text != "-0") {
        std::int64_t i = 0;
        const char* end = v.text.data() + v.text.size();
        // "9223372036854775808" fails with result_out_of_range, which leaves i64 empty and sends
        // the text to the float check.
        const auto res = std::from_chars(v.text.data(), end, i);
        if (res.ec == std::errc() && res.ptr == end) v.i64 = i;
      }
      if (!v.i64) {
        // A float must be in range, as the typed reader demands.
        if (auto err = run_reader(v.text, [](Reader& inner) { (void)inner.read_f64(); }))
          r.fail(err->message);
      }
      break;
    }
    case Reader::Type::Array:
      v.kind = Value::Kind::Array;
      // Every level recurses with the same reader, so the reader's nesting limit also bounds this
      // recursion.
      r.read_array([&](std::size_t) { v.items.push_back(read_value(r, whole)); });
      break;
    case Reader::Type::Object: {
      v.kind = Value::Kind::Object;
      r.read_object(
          [&](std::string_view key) { v.members.emplace_back(std::string(key), read_value(r, whole)); });
      // Byte order of the keys; of a repeated key the last member stays.
      std::stable_sort(v.members.begin(), v.members.end(),
                       [](const Member& a, const Member& b) { return a.key < b.key; });
      // For keys read as b(1), a, b(2), the stable sort gives a, b(1), b(2), and this loop keeps a
      // and a single b holding the value of b(2).
      std::vector<Member> unique;
      unique.reserve(v.members.size());
      for (auto& m : v.members) {
        if (!unique.empty() && unique.back().key == m.key) {
          unique.back().value = std::move(m.value);
        } else {
          unique.push_back(std::move(m));
        }
      }
      v.members = std::move(unique);
      break;
    }
  }
  return v;
}

void write_number(std::string& out, const Value& v) {
  if (v.i64) {
    // Integers in int64 range are written exactly as they were spelled.
    out += v.text;
    return;
  }
  // Non-negative integers above int64 but within uint64 are printed through write_u64; "-0",
  // fractions and exponents fall through to the double path.
  if (is_integer_text(v.text) && v.text[0] != '-') {
    std::uint64_t u = 0;
    const char* end = v.text.data() + v.text.size();
    const auto res = std::from_chars(v.text.data(), end, u);
    if (res.ec == std::errc() && res.ptr == end) {
      write_u64(out, u);
      return;
    }
  }
  double d = 0;
  std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
  write_shortest(out, d, false);
}

}  // namespace

const Value* Value::get(std::string_view key) const noexcept {
  if (kind != Kind::Object) return nullptr;
  // lower_bound is valid only while members stay sorted by key with no repeats, as read_value
  // leaves them.
  const auto it = std::lower_bound(members.begin(), members.end(), key,
                                   [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

const std::string* Value::get_string(std::string_view key) const noexcept {
  const Value* v = get(key);
  return v != nullptr && v->is_string() ? &v->text : nullptr;
}

std::optional<Value> parse_value(std::string_view text) {
  std::optional<Value> out;
  // The ReadError's message and position are dropped here; callers learn only that parsing failed.
  if (run_reader(text, [&](Reader& r) {
        out.emplace(read_value(r, text));
        r.finish();
      })) {
    return std::nullopt;
  }
  return out;
}

// Writes no white space between tokens; object members come out in their stored key order.
void write_compact(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case Value::Kind::Number:
      write_number(out, v);
      break;
    case Value::Kind::String:
      write_string(out, v.text);
      break;
    case Value::Kind::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        write_compact(out, v.items[i]);
      }
      out += ']';
      break;
    case Value::Kind::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ',';
        write_string(out, v.members[i].key);
        out += ':';
        write_compact(out, v.members[i].value);
      }
      out += '}';
      break;
  }
}

std::string to_compact(const Value& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

}  // namespace vantrel::json
