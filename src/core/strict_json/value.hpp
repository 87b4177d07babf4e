#pragma once

// A generic JSON value read by the strict reader, for plugins that look into JSON they do not
// know the shape of (log lines, envelopes). Objects keep one member per key, the last one given
// winning, in byte order of the keys; numbers keep the text they were written with and know
// whether they are a 64-bit integer. Nesting is bounded by the reader's depth limit, so neither
// reading nor writing a value can run deep on the call stack.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::json {

struct Member;

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  // A string's decoded content; a number's text as written (valid JSON number syntax).
  std::string text;
  // A number that is an integer fitting a signed 64-bit value.
  std::optional<std::int64_t> i64;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, keys in byte order, unique

  bool is_string() const noexcept { return kind == Kind::String; }
  bool is_object() const noexcept { return kind == Kind::Object; }
  // The member of an object with this key; nothing for another kind or a missing key.
  const Value* get(std::string_view key) const noexcept;
  // A member's string content, when the member is there and is a string.
  const std::string* get_string(std::string_view key) const noexcept;
};

// One member of an object.
struct Member {
  std::string key;
  Value value;
};

// One whole JSON document (white space around it allowed); nothing when the text is not one.
std::optional<Value> parse_value(std::string_view text);

// The value as compact JSON: no spaces, object members in byte order of their keys, strings
// escaped as write_string does, integers as written, other numbers in their shortest form.
void write_compact(std::string& out, const Value& value);
std::string to_compact(const Value& value);

}  // namespace vantrel::json
