#pragma once

// The command word of a line, for detectors that claim text on a tool's own command line ("gcc
// -c x.c", "$ protoc --go_out=. a.proto", "+ npm ci") rather than on the tool's name anywhere:
// a package description that says "protocol" or a listing that holds "gcc-12" is no such line.

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utils/unicode.hpp"

namespace vantrel {

// Where the first "@" and the first blank stand (npos where none), as two finds would answer,
// except that an "@" after the first blank may be given as npos: only one before it counts. One
// pass for both, sixteen bytes at a time, that stops at the first blank: a command line runs
// to hundreds of bytes past its first word.
struct AtAndBlank {
  std::size_t at;
  std::size_t blank;
};
inline AtAndBlank first_at_and_blank(std::string_view t) noexcept {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t at = npos;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  const __m128i ats = _mm_set1_epi8('@');
  for (; i + 16 <= t.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    const unsigned at_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, ats)));
    const unsigned blank_bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)));
    if (at == npos && at_bits != 0) at = i + static_cast<std::size_t>(__builtin_ctz(at_bits));
    if (blank_bits != 0) return {at, i + static_cast<std::size_t>(__builtin_ctz(blank_bits))};
  }
#endif
  for (; i < t.size(); ++i) {
    if (t[i] == ' ') return {at, i};
    if (t[i] == '@' && at == npos) at = i;
  }
  return {at, npos};
}

// The line without its leading blanks and one shell prompt or trace mark in front of the command:
// "$ ", "% ", "# ", "> ", "+ " (set -x, repeated for nested shells), or "user@host:dir$ ".
inline std::string_view strip_prompt(std::string_view line) noexcept {
  std::string_view t = unicode::trim_start(line);
  if (t.size() >= 2 && t[1] == ' ' && (t[0] == '$' || t[0] == '%' || t[0] == '#' || t[0] == '>')) {
    return unicode::trim_start(t.substr(2));
  }
  if (t.starts_with('+')) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == '+') ++i;
    if (i < t.size() && t[i] == ' ') return unicode::trim_start(t.substr(i));
    return t;
  }
  // "user@host:~/dir$ cmd": the "@" comes before any blank, the "$ " or "# " ends the prompt.
  const auto [at, blank] = first_at_and_blank(t);
  if (at != std::string_view::npos && at > 0 && (blank == std::string_view::npos || at < blank) &&
      blank != std::string_view::npos && blank > at + 1 && (t[blank - 1] == '$' || t[blank - 1] == '#')) {
    return unicode::trim_start(t.substr(blank + 1));
  }
  return t;
}

// The first word of the line's command (after `strip_prompt`) without its directory and without
// a trailing ":" ("/usr/bin/gcc" and "gcc:" give "gcc"); empty when the line has no word.
inline std::string_view command_name(std::string_view line) noexcept {
  const std::string_view t = strip_prompt(line);
  std::size_t end = 0;
  while (end < t.size() && t[end] != ' ' && t[end] != '\t') ++end;
  std::string_view word = t.substr(0, end);
  if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  if (word.ends_with(':')) word.remove_suffix(1);
  return word;
}

}  // namespace vantrel
