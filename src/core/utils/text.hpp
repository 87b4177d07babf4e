#pragma once

// The small text toolkit plugin authors reach for first. Prefixes and suffixes need nothing of
// ours: `std::string_view::starts_with` / `ends_with`. One substring: `contains` below (this
// abseil build has a string_view type of its own, so `absl::StrContains` takes a `std::string`
// but not a `std::string_view`). Lines: core/utils/lines.hpp. Case folding, trimming and
// character classes: utils/unicode.hpp. Many keywords over large text:
// core/utils/aho_corasick.hpp.

#include <array>
#include <cstddef>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/match.h"
#include "core/utils/lines.hpp"
#include "utils/unicode.hpp"

namespace vantrel {

// Whether `needle` occurs in `text` (std::string_view::contains arrives only with C++23).
inline bool contains(std::string_view text, std::string_view needle) noexcept {
  return text.find(needle) != std::string_view::npos;
}

// Whether `text` contains one of `needles` (any container of string views).
template <typename Needles>
bool contains_any(std::string_view text, const Needles& needles) noexcept {
  for (std::string_view n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}
inline bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) noexcept {
  return contains_any<std::initializer_list<std::string_view>>(text, needles);
}

// As contains_any, ASCII letters compared without case; the needles are given in lower case.
template <typename Needles>
bool contains_any_ascii_ci(std::string_view text, const Needles& lower_needles) noexcept {
  for (std::string_view n : lower_needles) {
    if (unicode::contains_ascii_ci(text, n)) return true;
  }
  return false;
}
inline bool contains_any_ascii_ci(std::string_view text, std::initializer_list<std::string_view> lower_needles) noexcept {
  return contains_any_ascii_ci<std::initializer_list<std::string_view>>(text, lower_needles);
}

// The next word of `text` at or after byte `pos` (a maximal run of characters outside the
// Unicode White_Space set), with `pos` moved past it; empty when no word is left.
inline std::string_view next_white_space_word(std::string_view text, std::size_t& pos) {
  std::size_t start = text.size();
  while (pos < text.size()) {
    const std::size_t at = pos;
    const bool space = unicode::is_white_space(unicode::decode_utf8(text, pos));
    if (!space && start == text.size()) start = at;
    if (space && start != text.size()) return text.substr(start, at - start);
  }
  return start == text.size() ? std::string_view() : text.substr(start);
}

// Appends `text` to `out` with every run of blanks (" ") cut to one: the padded columns of a
// listing or a process table, single-spaced.
inline void append_single_spaced(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && i > 0 && text[i - 1] == ' ') continue;
    out.push_back(text[i]);
  }
}

// The words of `text`, in order, as views into `text`.
inline std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(text, pos); !w.empty();
       w = next_white_space_word(text, pos)) {
    words.push_back(w);
  }
  return words;
}

// The first `N` words of a line without allocating; `count` is the number of words, counted up
// to `N`.
template <std::size_t N>
struct LeadingWords {
  std::array<std::string_view, N> words{};
  std::size_t count = 0;
};

template <std::size_t N>
LeadingWords<N> leading_white_space_words(std::string_view text) {
  LeadingWords<N> out;
  std::size_t pos = 0;
  while (out.count < N) {
    const std::string_view w = next_white_space_word(text, pos);
    if (w.empty()) break;
    out.words[out.count++] = w;
  }
  return out;
}

// Whether `needle` occurs in `text`, searched by its byte at `anchor`: pick a byte that is rare
// in the text being scanned ("$" and "/" are common in logs, the third byte of "-->" is not), so
// memchr skips most of it.
inline bool contains_anchored(std::string_view text, std::string_view needle, std::size_t anchor) noexcept {
  if (needle.empty()) return true;
  if (text.size() < needle.size() || anchor >= needle.size()) return false;
  const char* p = text.data() + anchor;
  const char* const last = text.data() + (text.size() - needle.size()) + anchor;  // last anchor position
  while (p <= last) {
    const void* hit = std::memchr(p, needle[anchor], static_cast<std::size_t>(last - p) + 1);
    if (hit == nullptr) return false;
    const char* at = static_cast<const char*>(hit);
    if (std::memcmp(at - anchor, needle.data(), needle.size()) == 0) return true;
    p = at + 1;
  }
  return false;
}

// A compiler's gutter line, the margin rustc, gcc and clang draw beside quoted code: `lead` is
// the line up to and including its "|", `label` the words after the markers that point at the
// code ("  |     ^^^^ expected `i32`, found `&str`" gives "  |" and "expected `i32`, found
// `&str`"). Nothing for a line that is no gutter line or holds markers only ("  |",
// "  |   ---   ^^^", "  |   |", "  |   +++").
struct GutterLabel {
  std::string_view lead;
  std::string_view label;
};
inline std::optional<GutterLabel> gutter_label(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (!t.starts_with('|')) return std::nullopt;
  constexpr std::string_view kMarkers = " \t^-~+|";
  std::size_t i = 1;
  while (i < t.size() && kMarkers.find(t[i]) != std::string_view::npos) ++i;
  const std::string_view label = unicode::trim_end(t.substr(i));
  if (label.empty()) return std::nullopt;
  return GutterLabel{line.substr(0, line.size() - t.size() + 1), label};
}

// Whether `text` starts with `lower_prefix` (given in lower case), ASCII letters compared without
// case; every other byte must match as it is.
inline bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) noexcept {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (unicode::ascii_lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

// Whether `text` ends with `lower_suffix` (given in lower case), ASCII letters compared without
// case; every other byte must match as it is.
inline bool ends_with_ascii_ci(std::string_view text, std::string_view lower_suffix) noexcept {
  return text.size() >= lower_suffix.size() &&
         starts_with_ascii_ci(text.substr(text.size() - lower_suffix.size()), lower_suffix);
}

// Whether `text` is `lower` (given in lower case), ASCII letters compared without case.
inline bool equals_ascii_ci(std::string_view text, std::string_view lower) noexcept {
  return text.size() == lower.size() && starts_with_ascii_ci(text, lower);
}

// `text` with every occurrence of `from` replaced by `to`, left to right, a replacement never
// searched again. An empty `from` matches nothing.
inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) return std::string(text);
  std::size_t pos = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The parts (strings or views) with `sep` between them.
template <typename Part>
std::string join(const std::vector<Part>& parts, std::string_view sep) {
  std::size_t size = 0;
  for (const Part& p : parts) size += p.size() + sep.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

inline std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  return join<std::string>(parts, sep);
}

// The lines with "\n" between them and none after the last.
inline std::string join_lines(const std::vector<std::string>& lines) { return join(lines, "\n"); }

}  // namespace vantrel
