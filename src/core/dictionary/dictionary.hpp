#pragma once

// The output's dictionary record: the values behind the references of one run, and the
// resolution of references back into text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

namespace reference_scan {

// Every byte of a text that holds references is classed once per reference or more: by a
// table, not by four range tests each time.
inline constexpr std::array<bool, 256> kAsciiWordByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return t;
}();

}  // namespace reference_scan

// for_each_literal_reference with the place of each reference's "$" in `text` as well, called
// as visit(reference, dollar); where a caller is inlined, without a call per reference. The
// reference's run is reference_name(reference), from the "$" on.
template <typename Visit>
void scan_literal_references(std::string_view text, Visit&& visit) {
  using reference_scan::kAsciiWordByte;
  const unsigned char* const p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    const void* hit = std::memchr(p + pos, '$', n - pos);
    if (hit == nullptr) return;
    const std::size_t dollar = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - p);
    // The run is read once, as the form reads it: capitals, then digits. Where the byte after
    // them ends the run (the text's end or an ASCII byte that is no word byte), the run is
    // that much; otherwise the run goes on past the digits and is no reference (what follows
    // them is no digit), unless it is a byte beyond ASCII that reference_run_end does not take.
    std::size_t digit = dollar + 1;
    while (digit < n && static_cast<unsigned>(p[digit] - 'A') < 26U) ++digit;
    std::size_t end = digit;
    std::uint64_t id = 0;
    while (end < n) {
      const unsigned d = static_cast<unsigned>(p[end] - '0');
      if (d > 9) break;
      id = id * 10 + d;
      ++end;
    }
    if (end < n) {
      const unsigned char c = p[end];
      if (kAsciiWordByte[c]) {
        // The run goes on: skipped as reference_run_end reads it, ASCII word bytes here.
        std::size_t run_end = end + 1;
        while (run_end < n && kAsciiWordByte[p[run_end]]) ++run_end;
        if (run_end < n && p[run_end] >= 0x80) run_end = reference_run_end(text, run_end - 1);
        pos = run_end;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t run_end = reference_run_end(text, end - 1);
        if (run_end != end) {
          pos = std::max(run_end, dollar + 1);
          continue;
        }
      }
    }
    pos = std::max(end, dollar + 1);
    const std::size_t digits = end - digit;
    if (digits == 0 || digits > 19 || p[digit] == '0') continue;
    const unsigned char first = p[dollar + 1];
    switch (digit - dollar) {
      case 2:
        if (first == 'P') visit(LiteralReference{ReferenceKind::Path, id}, dollar);
        else if (first == 'M') visit(LiteralReference{ReferenceKind::Macro, id}, dollar);
        else if (first == 'C') visit(LiteralReference{ReferenceKind::Command, id}, dollar);
        else if (first == 'D') visit(LiteralReference{ReferenceKind::Directory, id}, dollar);
        break;
      case 3:
        if (first == 'P' && p[dollar + 2] == 'K') visit(LiteralReference{ReferenceKind::Package, id}, dollar);
        break;
      default:
        break;
    }
  }
}

// A reference as the dictionary writes it ("$P3", "$M12").
std::string reference_name(LiteralReference r);

enum class DictErrorKind { TokenConflict, TypeNotRegistered, Serialization, Io, EntryNotFound, TypeNotFound };

struct DictError {
  DictErrorKind kind;
  std::string payload;
};

std::string to_string(const DictError& e);

}  // namespace vantrel
