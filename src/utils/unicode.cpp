/*
 * UTF-8 decoding, character classes, case mapping and byte-level search for text handling.
 * decode_utf8 is the shared decoder: its step of one byte with U+FFFD on malformed input lets
 * boundary, word, trim and validation code always advance. Class tests answer ASCII directly and
 * ask ICU beyond it, and case changes stay in place for ASCII text or use ICU's root-locale
 * mapping otherwise. A table of rough byte frequencies picks the rare byte that contains_ascii_ci
 * hunts with memchr and that two_rarest_bytes reports. from_utf8_lossy keeps the decoder's
 * well-formedness rules but replaces whole invalid prefixes.
 */
#include "utils/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace vantrel::unicode {

// Requires i < s.size(), since s[i] is read unchecked.
char32_t decode_utf8(std::string_view s, std::size_t& i) noexcept {
  const auto n = s.size();
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Gives the low six bits of the byte k places on, or -1 when it is past the end or not of the
  // form 10xxxxxx.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= n) return -1;
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // C0 and C1 are left out because they could only encode overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 >= 0) {
      i += 2;
      return (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
      // Rejects overlong forms and surrogates: E0 80 80 would give 0, so it becomes U+FFFD and
      // advances one byte.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        i += 3;
        return cp;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) | char32_t(c3);
      // F0 80 80 80 is overlong and F4 90 80 80 exceeds U+10FFFF; both fall through to the
      // one-byte replacement.
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        i += 4;
        return cp;
      }
    }
  }
  // Only the lead byte is consumed, so the bytes after it are decoded on their own.
  ++i;
  return 0xFFFD;
}

// Picks the length by range: U+00E9 gives 0xC0|(0xE9>>6)=C3, then 0x80|(0xE9&0x3F)=A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_alphabetic(char32_t cp) noexcept {
  // Setting bit 0x20 folds 'A' (0x41) to 'a' (0x61), while '@' (0x40) becomes '`', which stays
  // outside the range.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) noexcept {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_decimal_digit(char32_t cp) noexcept {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_word_char(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') || cp == '_';
  // U+200C and U+200D, the zero-width non-joiner and joiner, count as word characters.
  if (cp == 0x200C || cp == 0x200D) return true;
  const auto c = static_cast<UChar32>(cp);
  if (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) return true;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool is_word_char_before(std::string_view s, std::size_t i) noexcept {
  if (i == 0 || i > s.size()) return false;
  // Steps back over continuation bytes to the start of the character ending before i: for "é" (C3
  // A9) with i=2, it starts at 0.
  std::size_t start = floor_char_boundary(s, i - 1);
  return is_word_char(decode_utf8(s, start));
}

bool is_word_char_at(std::string_view s, std::size_t i) noexcept {
  // If i falls inside a character, the continuation byte decodes as U+FFFD, which is not a word
  // character.
  if (i >= s.size()) return false;
  return is_word_char(decode_utf8(s, i));
}

bool is_white_space(char32_t cp) noexcept {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

namespace {
template <bool Lower>
std::string change_case(std::string_view s) {
  // A single byte of 0x80 or above sends the whole string to ICU.
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(s);
    for (char& c : out) {
      if constexpr (Lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      } else {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
    }
    return out;
  }
  // The root locale keeps results independent of the process locale, and full mappings may change
  // the length, for example "ß" upper-cases to "SS".
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if constexpr (Lower) {
    u.toLower(icu::Locale::getRoot());
  } else {
    u.toUpper(icu::Locale::getRoot());
  }
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string to_lower(std::string_view s) { return change_case<true>(s); }
std::string to_upper(std::string_view s) { return change_case<false>(s); }

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  // Only A-Z change; bytes from 0x80 up are left as they are.
  for (char& c : out) c = ascii_lower(c);
  return out;
}

namespace {

// How often a byte turns up in logs and prose, roughly (higher: more often); bytes not listed
// are rare.
constexpr std::array<std::uint8_t, 128> kByteFrequency = [] {
  std::array<std::uint8_t, 128> f{};
  // Earlier characters rank higher: the string has 50 bytes, so ' ' gets 50, 'e' 49, 'r' 42 and
  // the final quote 1, while unlisted bytes stay 0.
  const std::string_view by_rank = " etaoinsrhldcumfpgwybv.k-/:0123456789_=,xjqz()[]\"'";
  for (std::size_t i = 0; i < by_rank.size(); ++i) {
    const auto c = static_cast<unsigned char>(by_rank[i]);
    f[c] = static_cast<std::uint8_t>(by_rank.size() - i);
    if (c >= 'a' && c <= 'z') f[c - 32] = f[c];
  }
  // A line end counts as common as a blank.
  f['\n'] = f[' '];
  return f;
}();

}  // namespace

std::uint8_t byte_frequency(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  // Every byte beyond ASCII reads as rare.
  return u < 0x80 ? kByteFrequency[u] : 0;
}

std::array<std::size_t, 2> two_rarest_bytes(std::string_view word) noexcept {
  std::size_t rarest = 0;
  std::size_t second = 0;
  // The second slot starts at the maximum, so the first later byte that is not rarer takes it.
  // Ties keep the earlier place. For "error", 'e' at 0 has 49 and 'r' has 42, giving {1, 2}.
  std::uint8_t rarest_frequency = word.empty() ? 0 : byte_frequency(word[0]);
  std::uint8_t second_frequency = UINT8_MAX;
  for (std::size_t k = 1; k < word.size(); ++k) {
    const std::uint8_t f = byte_frequency(word[k]);
    if (f < rarest_frequency) {
      second = rarest;
      second_frequency = rarest_frequency;
      rarest = k;
      rarest_frequency = f;
    } else if (f < second_frequency) {
      second = k;
      second_frequency = f;
    }
  }
  return {rarest, second};
}

bool contains_ascii_ci(std::string_view haystack, std::string_view lower_needle) noexcept {
  // An empty needle is found everywhere, and one longer than the haystack nowhere.
  if (lower_needle.empty()) return true;
  if (lower_needle.size() > haystack.size()) return false;
  // Candidates are found with memchr on the needle's rarest byte, once for each of its cases:
  // detectors call this for many phrases over whole slices.
  std::size_t anchor = 0;
  // The anchor is the needle's rarest byte, the first one on ties.
  for (std::size_t k = 1; k < lower_needle.size(); ++k) {
    if (byte_frequency(lower_needle[k]) < byte_frequency(lower_needle[anchor])) anchor = k;
  }
  const char lower = lower_needle[anchor];
  // A byte that is not a letter has one case, so only one cursor scans.
  const char upper = (lower >= 'a' && lower <= 'z') ? static_cast<char>(lower - 32) : lower;
  const char* base = haystack.data();
  // The anchor byte of a match lies in [anchor, end).
  const std::size_t end = haystack.size() - lower_needle.size() + 1 + anchor;
  const auto next = [&](char c, std::size_t from) -> std::size_t {
    if (from >= end) return end;
    const void* hit = std::memchr(base + from, c, end - from);
    return hit == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
  };
  // Two memchr cursors, one per case, are merged by always taking the nearer hit.
  std::size_t at_lower = next(lower, anchor);
  std::size_t at_upper = upper == lower ? end : next(upper, anchor);
  while (true) {
    const std::size_t at = std::min(at_lower, at_upper);
    if (at >= end) return false;
    const char* start = base + (at - anchor);
    std::size_t k = 0;
    while (k < lower_needle.size() && ascii_lower(start[k]) == lower_needle[k]) ++k;
    if (k == lower_needle.size()) return true;
    // Only the cursor that gave the candidate moves on. When both cases are the same, at_upper
    // stays at end.
    if (at == at_lower) {
      at_lower = next(lower, at + 1);
    } else {
      at_upper = next(upper, at + 1);
    }
  }
}

std::size_t char_count(std::string_view s) noexcept {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte, so malformed input counts each stray lead
  // byte.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t floor_char_boundary(std::string_view s, std::size_t pos) noexcept {
  // Positions at or past the end clamp to s.size().
  if (pos >= s.size()) return s.size();
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::size_t ceil_char_boundary(std::string_view s, std::size_t pos) noexcept {
  // Positions at or past the end clamp to s.size().
  if (pos >= s.size()) return s.size();
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// ASCII bytes are judged without decoding: trimming runs on every line of large inputs.
constexpr bool is_ascii_white_space(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_start_full(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      ++i;
      continue;
    }
    std::size_t j = i;
    // A malformed sequence decodes as U+FFFD, which is not white space, so the trim stops there.
    if (!is_white_space(decode_utf8(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end_full(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    const unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      --end;
      continue;
    }
    // Steps back to the start of the last character before end, then decodes it forward.
    std::size_t start = floor_char_boundary(s, end - 1);
    std::size_t j = start;
    if (!is_white_space(decode_utf8(s, j))) break;
    end = start;
  }
  return s.substr(0, end);
}


// Checks whole inputs of many megabytes, so ASCII is skipped eight bytes at a time.
bool is_valid_utf8(std::string_view s) noexcept {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // memcpy reads eight bytes without alignment needs; any set high bit sends the scan to the
    // byte-by-byte path.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // Keeps the start so the number of bytes the decoder consumed can be told.
    const std::size_t before = i;
    // Malformed bytes decode as U+FFFD one byte at a time; a real U+FFFD takes three.
    if (decode_utf8(s, i) == 0xFFFD && i - before != 3) return false;
  }
  return true;
}

}  // namespace vantrel::unicode

namespace vantrel::unicode {

std::string from_utf8_lossy(std::string_view s) {
  // Valid input comes back as an unchanged copy.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in (the first byte
    // decides both); the later bytes are plain continuation bytes.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // E0 needs a second byte from A0 (no overlong form), ED one up to 9F (no surrogates), F0 one
    // from 90, and F4 one up to 8F (nothing past U+10FFFF).
    if (b >= 0xC2 && b <= 0xDF) {
      need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // Bytes 80-BF, C0, C1 and F5-FF set no length, so they keep len 1 and become one replacement
    // each.
    std::size_t len = 1;
    if (need > 0) {
      while (len < need && i + len < s.size()) {
        const unsigned char c = byte(i + len);
        const bool fits = len == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!fits) break;
        ++len;
      }
    }
    // For E2 82 41, need is 3 but len stops at 2, so E2 82 becomes one U+FFFD and 41 is then
    // copied as 'A'.
    if (need > 0 && len == need) {
      out.append(s.substr(i, len));
    } else {
      // One replacement for the longest start of a valid sequence, as the Unicode standard
      // recommends; the next byte is looked at afresh.
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
  return out;
}

}  // namespace vantrel::unicode
