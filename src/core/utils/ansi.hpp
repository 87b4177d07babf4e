#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

// Removes terminal escape sequences: ESC with one of "@".."Z", "-", "_"; CSI sequences
// (ESC "[" params intermediates final); ESC with intermediate bytes and a final byte
// (character set designations such as "ESC ( B"); and colour sequences that lost their ESC ("[31;1m"),
// except such a bare sequence that is directly followed by a "]" which is not itself followed
// by "[" (it is then most likely literal bracketed text such as "[0m]"), and such a sequence
// after an escape written out as text ("\033[31m", "\x1b[1m", "\u001b[34m", "\e[0m"): only the
// ESC byte opens a sequence, and source code must come back as written.
std::string strip_ansi(std::string_view text);

// Whether strip_ansi would remove anything; answers without building a copy.
bool contains_ansi(std::string_view text);
// contains_ansi for a text that holds no escape character: whether it holds a bare colour
// sequence that strip_ansi removes. For a caller that has looked for the escape already.
bool contains_bare_colour_sequence(std::string_view text);

// Whether the text holds an escape character or a "[": strip_ansi removes nothing from a text
// without both, since every sequence it removes opens with one of them. One pass over the
// bytes, for a caller that would otherwise look for each of them in turn.
inline bool holds_escape_or_bracket(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i esc = _mm_set1_epi8('\x1B');
  const __m128i bracket = _mm_set1_epi8('[');
  auto holds = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, esc), _mm_cmpeq_epi8(v, bracket))) != 0;
  };
  if (n >= 16) {
    for (; i + 16 <= n; i += 16) {
      if (holds(i)) return true;
    }
    // The bytes after the whole blocks as the block that ends the text, over bytes read already
    // (a byte read twice changes no answer): most slices are a few lines, and their last bytes,
    // one at a time, cost as much as all the blocks before them.
    return i < n && holds(n - 16);
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\x1B' || p[i] == '[') return true;
  }
  return false;
}

}  // namespace vantrel
