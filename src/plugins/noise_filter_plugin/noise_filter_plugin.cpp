#include <fmt/format.h>
#include <md5.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "plugins/noise_filter_plugin/noise_filter_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::array<std::string_view, 6> kProgressWords = {"Generating", "Copying", "Checking",
                                                            "Installing", "Skiped",  "skipping"};

// Share of the examined bytes (1/kBinaryShare) that NULs, binary-only control bytes and
// unreadable characters must reach, and how many of them there must be at least when no NUL is
// among them.
constexpr std::size_t kBinaryShare = 32;
constexpr std::size_t kMinBinaryControls = 4;

// Control bytes that terminals and text tools write into text (bell, backspace overstrike,
// vertical tab, form feed, escape) do not mark a text as binary.
constexpr bool is_binary_control(unsigned char c) noexcept {
  return c < 32 && c != '\t' && c != '\n' && c != '\r' && c != 7 && c != 8 && c != 11 && c != 12 && c != 27;
}

using Bytes = unsigned char __attribute__((vector_size(16)));
using ByteMask = signed char __attribute__((vector_size(16)));

// Whether the text holds a NUL or a binary-only control byte. Text almost never does, so this
// test, sixteen bytes at a time, is all that most slices cost.
bool has_binary_control(std::string_view text) noexcept {
  constexpr std::size_t kBlock = 16;
  // The binary-only controls are three ranges, 0-6, 14-26 and 28-31 (bytes 7 to 13 and 27 are
  // the allowed ones): three unsigned compares, where a test for each allowed byte takes nine.
  const auto flags = [](const Bytes& v) {
    return ByteMask((v < 7) | (Bytes(v - 14) < 13) | (Bytes(v - 28) < 4));
  };
  // Text seldom holds a byte below the blank but its line feeds: one lowest byte over the whole
  // text, line feeds lifted above the controls, settles most texts in fewer steps than the three
  // ranges take. Where a low byte is there (a tab, a carriage return), the ranges decide.
  {
    const auto lifted = [](const Bytes& v) { return v | (Bytes(v == '\n') & 0x20); };
    Bytes lowest;
    std::memset(&lowest, 0xFF, kBlock);
    std::size_t i = 0;
    for (; i + kBlock <= text.size(); i += kBlock) {
      Bytes v;
      std::memcpy(&v, text.data() + i, kBlock);
      const Bytes l = lifted(v);
      lowest = l < lowest ? l : lowest;
    }
    if (i < text.size()) {
      // The last sixteen bytes where the text has as many: a byte read twice leaves the lowest
      // as it was, and a copy of the rest (a call to the library on every slice) is spared.
      Bytes v;
      if (text.size() >= kBlock) {
        std::memcpy(&v, text.data() + text.size() - kBlock, kBlock);
      } else {
        std::memset(&v, ' ', kBlock);
        std::memcpy(&v, text.data() + i, text.size() - i);
      }
      const Bytes l = lifted(v);
      lowest = l < lowest ? l : lowest;
    }
    const ByteMask below = ByteMask(lowest < ' ');
    std::uint64_t lo, hi;
    std::memcpy(&lo, &below, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&below) + 8, 8);
    if ((lo | hi) == 0) return false;
  }
  ByteMask seen = {};
  std::size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    Bytes v;
    std::memcpy(&v, text.data() + i, kBlock);
    seen |= flags(v);
  }
  if (i < text.size()) {
    Bytes v;
    if (text.size() >= kBlock) {
      std::memcpy(&v, text.data() + text.size() - kBlock, kBlock);  // flags a byte read twice again
    } else {
      std::memset(&v, ' ', kBlock);  // spaces flag nothing
      std::memcpy(&v, text.data() + i, text.size() - i);
    }
    seen |= flags(v);
  }
  std::uint64_t lo, hi;
  std::memcpy(&lo, &seen, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(&seen) + 8, 8);
  return (lo | hi) != 0;
}

constexpr bool is_hex_digit(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a carriage return somewhere is not followed by a line feed. One that closes the text
// is the line end of CRLF text whose last "\n" the road keeps apart, which redraws nothing.
bool has_lone_carriage_return(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const void* hit = std::memchr(text.data() + i, '\r', text.size() - i);
    if (hit == nullptr) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (at + 1 >= text.size()) return false;
    if (text[at + 1] != '\n') return true;
    i = at + 1;
  }
  return false;
}

// "[BINARY_DATA: Size={}B, MD5={}]" with the first 8 hex digits of the text's MD5 digest.
std::string binary_note(std::string_view text) {
  char digest[MD5_DIGEST_STRING_LENGTH];
  MD5Data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), digest);
  return fmt::format("[BINARY_DATA: Size={}B, MD5={}]", text.size(), std::string_view(digest, 8));
}

// The line with every hexadecimal run replaced, appended to `out`.
void append_with_hex_runs_replaced(std::string_view line, const DictionaryEngine& engine, std::string& out) {
  std::size_t copied = 0;
  std::size_t from = 0;
  while (auto run = find_hex_run(line, from)) {
    const auto [start, end] = *run;
    out.append(line.substr(copied, start - copied));
    const std::string_view digits = line.substr(start, end - start);
    if (digits.size() <= NoiseFilterPlugin::kMaxHexReference) {
      out += engine.add_path_layered(digits);
    } else {
      out += fmt::format("[HEX_DUMP: {} chars]", digits.size());
    }
    copied = from = end;
  }
  out.append(line.substr(copied));
}

// Whether the "%" at `at` (after a digit) ends a counter that opens or closes its line.
bool is_counter_at(std::string_view text, std::size_t at) noexcept {
  std::size_t start = at;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  // A number glued to a key is a field's value ("used_memory_peak_perc:100.19%" in a server's
  // INFO report, "ratio=42.5%"), not a counter, whatever stands after it.
  std::size_t number = start;
  while (number > 0 && ((text[number - 1] >= '0' && text[number - 1] <= '9') || text[number - 1] == '.'))
    --number;
  if (number > 0 && (text[number - 1] == ':' || text[number - 1] == '=')) return false;
  const std::size_t line_start = start == 0 ? 0 : text.rfind('\n', start - 1) + 1;
  std::size_t line_end = text.find('\n', at);
  if (line_end == std::string_view::npos) line_end = text.size();
  const std::string_view before = unicode::trim(text.substr(line_start, start - line_start));
  const std::string_view after = unicode::trim(text.substr(at + 1, line_end - at - 1));
  return before.empty() || before == "[" || after.empty() || after == "]" || after.starts_with('[') ||
         after.starts_with('|');
}

}  // namespace

bool is_binary_text(std::string_view text) noexcept {
  if (!has_binary_control(text)) return false;
  // A NUL or a control byte alone proves nothing: a query log writes each statement with the
  // NUL that ended it in the client's buffer, and the lines around it are text the reader needs.
  // Binary data is dense with them; the characters a decode could not read (U+FFFD, or bytes
  // that are no UTF-8) come with the controls when a blob is read as text, and add to them.
  std::size_t nuls = 0;
  std::size_t unreadable = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      nuls += c == 0 ? 1 : 0;
      unreadable += is_binary_control(c) ? 1 : 0;
      ++i;
    } else {
      unreadable += unicode::decode_utf8(text, i) == U'\uFFFD' ? 1 : 0;
    }
  }
  return unreadable * kBinaryShare >= text.size() && (nuls > 0 || unreadable >= kMinBinaryControls);
}

bool is_progress_line(std::string_view line) noexcept {
  if (line.empty()) return false;
  switch (line[0]) {
    case 'G':
    case 'C':
    case 'I':
    case 'S':
    case 's':
      break;
    default:
      return false;
  }
  for (std::string_view word : kProgressWords) {
    if (line.starts_with(word)) return true;
  }
  return false;
}

namespace {

// Bytes written in hexadecimal: two digits a byte, and both decimal digits and the letters a-f
// among them. A word of the letters a-f alone ("added", "faded", "deadbeef" repeated, a row of
// "a") is a word, and a run of decimal digits alone is a number.
bool is_hex_blob(std::string_view run) noexcept {
  if (run.size() % 2 != 0) return false;
  bool digit = false;
  bool letter = false;
  for (const char c : run) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      letter = true;
    }
    if (digit && letter) return true;
  }
  return false;
}

// The first whole-word hexadecimal run of at least `shortest` digits at or after `from`. A run
// that long covers one byte in every `shortest`, so only those are probed; each digit probed is
// grown into its whole run, and the walk resumes past the run's end, at a byte that is no digit.
std::optional<std::pair<std::size_t, std::size_t>> find_hex_run_of(std::string_view text, std::size_t from,
                                                                   std::size_t shortest) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = from;
  while (i + shortest <= text.size()) {
    const std::size_t probe = i + shortest - 1;
    if (!is_hex_digit(at(probe))) {
      i = probe + 1;
      continue;
    }
    std::size_t start = probe;
    while (start > i && is_hex_digit(at(start - 1))) --start;
    std::size_t end = probe + 1;
    while (end < text.size() && is_hex_digit(at(end))) ++end;
    if (end - start >= shortest) {
      // The whole word must be hexadecimal: no word character on either side, letters and
      // digits beyond ASCII included ("é" + 32 "a" is a word, not a hexadecimal run).
      if (!unicode::is_word_char_before(text, start) && !unicode::is_word_char_at(text, end) &&
          is_hex_blob(text.substr(start, end - start))) {
        return std::make_pair(start, end);
      }
    }
    i = end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_hex_run(std::string_view text,
                                                                std::size_t from) noexcept {
  return find_hex_run_of(text, from, NoiseFilterPlugin::kMinHexRun);
}

namespace {

// A hexadecimal dump: a run longer than any digest. Commit hashes and image digests are the text
// of the tools that print them, not noise. Sought by the dump's own length, a digest costs a
// probe or two instead of a run to grow and turn down.
bool has_hex_dump(std::string_view text) noexcept {
  return find_hex_run_of(text, 0, NoiseFilterPlugin::kLongestDigest + 1).has_value();
}

// Detection claims binary data, a lone carriage return ("\r"), a counter's "%", a run of
// progress lines (each opening with one of the progress words) or a hexadecimal dump. The words
// stand for the three in the middle; the byte test looks for the other two.
constexpr std::array<std::string_view, 2 + kProgressWords.size()> kDetectWords = [] {
  std::array<std::string_view, 2 + kProgressWords.size()> words{"\r", "%"};
  for (std::size_t i = 0; i < kProgressWords.size(); ++i) words[2 + i] = kProgressWords[i];
  return words;
}();

}  // namespace

std::span<const std::string_view> NoiseFilterPlugin::detect_words() const { return kDetectWords; }

bool NoiseFilterPlugin::may_claim_without_words(std::string_view text) const {
  return is_binary_text(text.substr(0, kBinaryProbeBytes)) || has_hex_dump(text);
}

Detection NoiseFilterPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  if (!text.empty()) {
    if (is_binary_text(text.substr(0, kBinaryProbeBytes))) return {true, 1.0f};
    if (has_lone_carriage_return(text)) return {true, 0.7f};
    // Only the first "%" counts, and only as a counter that opens or closes its line
    // ("42% [=====>   ]", "Downloading... 42%"): "87% coverage" inside a sentence is no noise.
    if (const void* pct = std::memchr(text.data(), '%', text.size())) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(pct) - text.data());
      if (at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9' && is_counter_at(text, at)) return {true, 0.5f};
    }
  }
  // Progress lines count once they make a run the filter folds; a line or two that opens with
  // "Checking" or "Installing" is any tool's report.
  std::size_t lines = 0;
  std::size_t progress = 0;
  std::size_t run = 0;
  std::size_t longest_run = 0;
  for_each_line(text, [&](std::string_view line) {
    ++lines;
    const bool is_progress = is_progress_line(line);
    progress += is_progress ? 1 : 0;
    run = is_progress ? run + 1 : 0;
    longest_run = std::max(longest_run, run);
  });
  if (longest_run > kMaxKeptProgressRun) {
    return {true, std::max(static_cast<float>(progress) / static_cast<float>(lines), 0.4f)};
  }
  return {has_hex_dump(text), 0.6f};
}

CompressResult NoiseFilterPlugin::compress(const Slice& slice, const CompressContext& context) const {
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(filter_noise(slice.view(), context.engine))));
  result.plugin = std::string(kName);
  return result;
}

std::string NoiseFilterPlugin::filter_noise(std::string_view text, const DictionaryEngine& engine) const {
  VT_SPAN("noise_filter_compress");
  if (is_binary_text(text)) return binary_note(text);

  // Every line keeps its own line end, so lines left alone come back byte for byte; a "\r"
  // that closes the text is a line end too (CRLF text cut before its last "\n").
  std::vector<Line> lines;
  for_each_line(text, [&](const Line& line) { lines.push_back(line); }, LineRule::CrLfOrFinalCr);
  std::string out;
  out.reserve(text.size() + 16);
  std::string line_buf;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i].text;
    // Carriage returns at the end of a line redraw nothing: the text before them is what was
    // shown.
    if (keep_last_redraw && !line.empty() && std::memchr(line.data(), '\r', line.size()) != nullptr) {
      while (line.ends_with('\r')) line.remove_suffix(1);
      if (const std::size_t cr = line.rfind('\r'); cr != std::string_view::npos) {
        line = unicode::trim(line.substr(cr + 1));
        if (line.empty()) continue;  // redrawn to nothing
      }
    }
    if (replace_hex_runs && find_hex_run(line, 0)) {
      line_buf.clear();
      append_with_hex_runs_replaced(line, engine, line_buf);
      line = line_buf;
    }
    if (suppress_progress_runs && is_progress_line(line)) {
      std::size_t end = i + 1;
      while (end < lines.size() && is_progress_line(lines[end].text)) ++end;
      const std::size_t run = end - i;
      if (run > kMaxKeptProgressRun) {
        // The summary ends as the run did: the text keeps (or lacks) its final line end.
        out += line;
        out += fmt::format(" (and {} similar lines suppressed)", run - 1);
        out += lines[end - 1].end;
        i = end - 1;
        continue;
      }
    }
    out += line;
    out += lines[i].end;
  }
  return out;
}

std::string NoiseFilterPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string NoiseFilterPlugin::normalize(std::string_view text) const {
  return VT_REGEX(R"(\[\s*\d+%\s*\])").replace_all(text, "[...%]");
}

}  // namespace vantrel::plugins
