#pragma once

// The strict typed JSON reader shared by the output document and every configuration
// record. Its error texts are part of the module's interface ("missing field `x` at line 1
// column 9"), so they are spelled in one place, here.
//
// Reading is a pull model: the caller asks for the type it expects, and the reader reports a
// precise error when the text holds something else. Errors travel inside the reader as an
// exception and leave `parse` as a value; nothing half-read is ever returned.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/result.hpp"

namespace vantrel::json {

// The one nesting rule for every JSON text the module reads (the output document, configuration
// records, the JSON plugin): at most kMaxNesting - 1 arrays and objects may stand inside one
// another; opening one more is too deep. Deeper input is refused before it can exhaust a stack.
inline constexpr std::size_t kMaxNesting = 128;

// Whether opening a container that brings the nesting to `depth` breaks the limit.
constexpr bool exceeds_nesting(std::size_t depth, std::size_t max_depth = kMaxNesting) noexcept {
  return depth >= max_depth;
}

// How debug_quote treats bytes beyond ASCII. By default each byte is read on its own: controls
// below 0x20 and DEL are escaped, every byte from 0x80 up is copied. With `utf8` the text is
// read as UTF-8: a byte that does not start a valid sequence is shown as "\xNN" (`upper_hex`
// picks the digits' case) and, with `escape_c1`, the controls U+0080..U+009F are escaped too.
struct DebugQuote {
  bool utf8 = false;
  bool upper_hex = false;
  bool escape_c1 = false;
};

// `s` quoted as a debug dump shows a string, for messages and logs: `"` and `\` get a backslash,
// \n \r \t \0 their short escapes, other controls "\u{hex}".
std::string debug_quote(std::string_view s, DebugQuote style = {});
void append_debug_quoted(std::string& out, std::string_view s, DebugQuote style = {});

struct ReadError {
  std::string message;  // without the position
  std::size_t line = 0;
  std::size_t column = 0;
  // "{message} at line {line} column {column}"
  std::string to_string() const;
};

class Reader {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  // At most `max_depth - 1` arrays and objects may be nested (exceeds_nesting); opening one
  // more is "recursion limit exceeded". The reader's operations report errors by throwing an internal
  // exception: run them inside `parse` or `run_reader`, which turn it into a `ReadError`.
  explicit Reader(std::string_view text, std::size_t max_depth = kMaxNesting);

  // Type of the next value, after white space; at the end of the text an error.
  Type peek();

  void read_null();
  bool read_bool();
  std::string read_string();
  // A string read with read_string's checks and errors whose value is only counted: its size.
  std::size_t measure_string();
  // A string read with read_string's checks and errors whose value is appended to `out`, with
  // no string of its own in between.
  void append_string(std::string& out);
  std::uint64_t read_u64();
  std::uint32_t read_u32();
  std::uint16_t read_u16();
  std::uint8_t read_u8();
  std::int64_t read_i64();
  std::int32_t read_i32();
  unsigned __int128 read_u128();
  double read_f64();
  float read_f32();  // any JSON number, to the nearest 32-bit float

  // null gives nothing; anything else is read by `read`.
  template <typename F>
  auto read_optional(F&& read) -> std::optional<decltype(read())> {
    if (peek() == Type::Null) {
      read_null();
      return std::nullopt;
    }
    return read();
  }

  // Calls on_member(key) once per member, in text order; the callback reads or skips the value.
  // The key is valid during the call only. Used for maps: a repeated key is simply seen twice.
  void read_object(const std::function<void(std::string_view key)>& on_member);
  // Calls on_element(index) once per element; the callback reads or skips the value.
  void read_array(const std::function<void(std::size_t index)>& on_element);
  // Reads and discards one value of any type (nesting limits still apply).
  void skip_value();

  // An externally tagged enum value: either a string naming a variant without content, or an
  // object with exactly one member named after the variant, whose value is the content.
  // `begin_variant` reads the name (and, for the object form, the ":"), failing with "unknown
  // variant" for a name not in `variants`; for the object form the caller then reads the
  // content and calls `end_variant`, which requires the closing "}".
  struct Variant {
    std::size_t index = 0;
    bool has_content = false;  // the object form
  };
  Variant begin_variant(std::span<const std::string_view> variants);
  void end_variant();

  // Reports an error at the current position.
  [[noreturn]] void fail(std::string message) const;
  // "invalid type: {what was found}, expected {expected}" for the value about to be read.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // Only white space may follow the document ("trailing characters").
  void finish();

  std::size_t offset() const noexcept { return pos_; }

 private:
  friend struct ReaderAccess;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
};

// One member of a record read by `read_struct`.
struct Field {
  std::string_view name;
  bool required = true;                   // missing -> "missing field `{name}`"
  std::function<void(Reader&)> read;      // reads the value into its destination
};

// Reads a record given either as an object (members in any order, unknown names skipped, a
// repeated name an error) or as an array holding exactly one value per field, in field order.
// `struct_name` names the record in errors, e.g. "struct OrderInfo" gives "expected struct
// OrderInfo" and "invalid length 0, expected struct OrderInfo with 1 element".
void read_struct(Reader& r, std::string_view struct_name, std::span<const Field> fields);

// Reads one whole document with `read` and checks that nothing but white space follows.
template <typename T>
Result<T, ReadError> parse(std::string_view text, const std::function<T(Reader&)>& read);

// Implementation detail of `parse`: runs `body`, turning a reader error into a value.
std::optional<ReadError> run_reader(std::string_view text, const std::function<void(Reader&)>& body);

template <typename T>
Result<T, ReadError> parse(std::string_view text, const std::function<T(Reader&)>& read) {
  std::optional<T> out;
  if (auto err = run_reader(text, [&](Reader& r) {
        out.emplace(read(r));
        r.finish();
      })) {
    return make_err(std::move(*err));
  }
  return std::move(*out);
}

// Strings are read 64 bytes at a time with AVX-512 where the processor has it; off, they are read
// as on a processor without it. For tests, which check both readings on one machine.
void set_wide_string_reading(bool on) noexcept;

}  // namespace vantrel::json
