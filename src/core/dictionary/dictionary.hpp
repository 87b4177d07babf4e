#pragma once

// The output's dictionary record: the values behind the references of one run, and the
// resolution of references back into text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <absl/functional/function_ref.h>

namespace vantrel {

using StringMap = absl::flat_hash_map<std::string, std::string>;

struct Dictionary {
  StringMap paths;
  StringMap packages;
  StringMap macros;
  StringMap files;
  StringMap directories;
  StringMap flags;
  absl::flat_hash_map<std::string, StringMap> custom;
  StringMap aliases;

  // The value of one reference, looked up once.
  std::optional<std::string> resolve_one_level(std::string_view reference) const;
  // Every reference in the text replaced, repeated up to ten passes. Expansion stops once the
  // result would pass `max_size` (0: 64 MiB or 100 times the text, whichever is more) and the
  // remaining references stay literal.
  std::string resolve_recursive(std::string_view text, std::size_t max_size = 0) const;
  // The fully resolved value of one reference, or nothing when it is not held.
  std::optional<std::string> resolve(std::string_view reference) const;
  // The fully resolved text; a copy when it has no "$".
  std::string resolve_or_self(std::string_view text) const;
  // The reading-mode resolution: noise macros dropped and counted, directories kept; `max_size`
  // as for `resolve_recursive`.
  std::string resolve_for_ai(std::string_view text, std::size_t max_size = 0) const;

  friend bool operator==(const Dictionary&, const Dictionary&) = default;
};

// Whether the lower-cased text mentions an error, failure, exception or warning.
bool is_semantic_macro(std::string_view text);

// End (exclusive) of the reference run that starts with the "$" at `dollar`: the "$" and the
// longest following sequence of Unicode letters, digits and "_".
std::size_t reference_run_end(std::string_view text, std::size_t dollar) noexcept;

// The kinds of reference the dictionary hands out, and a reference read from text.
enum class ReferenceKind { Path, Package, Macro, Command, Directory };
struct LiteralReference {
  ReferenceKind kind;
  std::uint64_t id;
};

// Calls visit(reference) for every run of `text` that has the exact form of a reference the
// dictionary could hand out ("$P12", "$PK3", "$M1", "$C7", "$D2": no leading zero, and no
// further letter, digit or "_" after it).
void for_each_literal_reference(std::string_view text, absl::FunctionRef<void(LiteralReference)> visit);

// A reference as the dictionary writes it ("$P3", "$M12").
std::string reference_name(LiteralReference r);

enum class DictErrorKind { TokenConflict, TypeNotRegistered, Serialization, Io, EntryNotFound, TypeNotFound };

struct DictError {
  DictErrorKind kind;
  std::string payload;
};

std::string to_string(const DictError& e);

}  // namespace vantrel
