#include <algorithm>
#include <cstring>
#include <string>

#include "core/dedup_engine/dedup_engine.hpp"
#include "core/dictionary_engine/dictionary_engine.hpp"
#include "core/observability/observability.hpp"
#include "core/utils/lines.hpp"
#include "plugins/generic_text_plugin/generic_text_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

// Compiled once per process; each plugin list copies the handles, so building the list stays
// cheap on every module call.
const Regex& ansi_pattern() { return VT_REGEX(R"(\x1B(?:[@-Z\-_]|\[[0-?]*[ -/]*[@-~]))"); }

constexpr std::string_view kTimeTag = "[T] ";
// U+00D7 MULTIPLICATION SIGN
constexpr std::string_view kTimes = "\xC3\x97";
constexpr std::size_t kMacroMinLength = 24;

// The most small letters a word may have and still count as two tokens.
constexpr std::size_t kTwoTokenLetters = 15;

// The words as reference_repeated_words takes them: runs between blanks and tabs, line by line.
template <typename OnWord>
bool any_word(std::string_view text, OnWord&& on_word) {
  return for_each_line(text, [&](std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start && on_word(line.substr(start, i - start))) return true;
    }
    return false;
  });
}

// Whether some word could pay for a reference were it used as often as the text has words. A
// word pays the more the more it is used, so a text without such a word has none that pays and
// needs no table of its words' uses; in most texts every word is a token or two, too short to
// pay at any count.
bool any_word_may_pay(std::string_view text) {
  // Up to fifteen small letters are two tokens at most: their count is spared.
  const auto short_lowercase = [](std::string_view word) {
    return word.size() <= kTwoTokenLetters &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  std::size_t words = 0;
  bool any_other = false;
  any_word(text, [&](std::string_view word) {
    ++words;
    any_other = any_other || !short_lowercase(word);
    return false;
  });
  return any_other &&
         any_word(text, [&](std::string_view word) { return !short_lowercase(word) && reference_pays(word, words); });
}

// One line after the per-line steps: an optional "[T] " tag followed by a view of the rest.
// Kept as a view so that the common line costs no copy.
struct Line {
  bool tagged = false;
  std::string_view body;

  std::size_t size() const noexcept { return (tagged ? kTimeTag.size() : 0) + body.size(); }

  void append_to(std::string& out) const {
    if (tagged) out += kTimeTag;
    out += body;
  }

  friend bool operator==(const Line& a, const Line& b) noexcept {
    if (a.tagged == b.tagged) return a.body == b.body;
    // An untagged line may itself start with the literal text "[T] ".
    const Line& t = a.tagged ? a : b;
    const Line& u = a.tagged ? b : a;
    return u.body.size() == t.size() && u.body.substr(0, kTimeTag.size()) == kTimeTag &&
           u.body.substr(kTimeTag.size()) == t.body;
  }
};

bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }

// The clock-time pattern needs a decimal digit first; any digit outside ASCII starts with a
// byte of 0x80 or more. Skips the matcher for the many lines that start otherwise.
bool may_start_with_digit(std::string_view line) noexcept {
  if (line.empty()) return false;
  const auto c = static_cast<unsigned char>(line[0]);
  return (c >= '0' && c <= '9') || c >= 0x80;
}

// " ×{count}" for a run of two or more lines.
void append_repeat_count(std::string& out, std::size_t count) {
  if (count < 2) return;
  out.push_back(' ');
  out += kTimes;
  out += std::to_string(count);
}

}  // namespace

GenericTextPlugin::GenericTextPlugin() : ansi_regex_(ansi_pattern()) {}

Detection GenericTextPlugin::detect(const Slice& slice) const {
  return {!unicode::trim(slice.view()).empty(), 0.11f};
}

CompressResult GenericTextPlugin::compress(const Slice& slice, const CompressContext& context) const {
  return compress_generic_text(slice, context.engine, context.dedup);
}

std::string GenericTextPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

CompressResult GenericTextPlugin::compress_generic_text(const Slice& slice, const DictionaryEngine& engine,
                                                        DedupEngine& dedup) const {
  VT_SPAN("compress_generic_text");
  const std::string_view input = slice.view();

  // Every escape sequence starts with ESC, so text without one skips the regex pass.
  std::string stripped;
  std::string_view clean = input;
  if (!input.empty() && std::memchr(input.data(), '\x1B', input.size()) != nullptr) {
    stripped = ansi_regex_.replace_all(input, "");
    clean = stripped;
  }
  const bool ends_with_newline = !clean.empty() && clean.back() == '\n';

  std::string out;
  out.reserve(clean.size() + 16);
  bool first_out = true;

  // Scratch buffers, touched only by lines that need them.
  std::string tab_buf;      // a line with its tabs turned into spaces
  std::string run_store;    // the run's line when it lives in tab_buf
  std::string emitted_buf;  // a folded line on its way through the macro or duplicate steps

  // Steps after folding: macro references, the duplicate table, then the join.
  auto emit = [&](const Line& line, std::size_t count) {
    if (!first_out) out.push_back('\n');
    first_out = false;
    if (!macro_long_lines && !dedup_lines) {
      line.append_to(out);
      append_repeat_count(out, count);
      return;
    }
    emitted_buf.clear();
    line.append_to(emitted_buf);
    std::string text;
    if (count > 1) {
      collapse_repeat_lines::push_repeat(text, emitted_buf, count);
    } else {
      text = emitted_buf;
    }
    if (macro_long_lines) text = dictionary_line(engine, text);
    if (dedup_lines) {
      if (auto tokens = dedup.dedup_cross_slice(text, engine)) {
        std::string joined;
        for (const Token& t : *tokens) {
          if (t.is_text() || t.is_dict_ref()) joined += t.text.view();
        }
        if (!joined.empty() && joined.size() < text.size()) text = std::move(joined);
      }
    }
    out += text;
  };

  Line run;
  std::size_t run_count = 0;
  auto flush_run = [&] {
    if (run_count > 0) emit(run, run_count);
    run_count = 0;
  };
  auto accept = [&](const Line& line, bool in_tab_buf) {
    if (!fold_repeats) {
      emit(line, 1);
      return;
    }
    if (run_count > 0 && line == run) {
      ++run_count;
      return;
    }
    flush_run();
    run = line;
    // The next line with a tab reuses tab_buf, so a run's line kept there is moved aside.
    if (in_tab_buf) {
      run_store.assign(run.body);
      run.body = run_store;
    }
    run_count = 1;
  };

  std::size_t blank_count = 0;
  for (const vantrel::Line& cut : Lines(clean)) {
    std::string_view v = cut.text;
    // A carriage return redraws the terminal line: only what follows the last one is seen.
    if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
    // memchr first: a backward byte loop over every line cost more than the rest of the loop.
    if (!v.empty() && std::memchr(v.data(), '\r', v.size()) != nullptr) v.remove_prefix(v.rfind('\r') + 1);

    bool in_tab_buf = false;
    if (tabs_to_spaces && v.find('\t') != std::string_view::npos) {
      in_tab_buf = true;
      tab_buf.assign(v);
      for (char& c : tab_buf) {
        if (c == '\t') c = ' ';
      }
      v = tab_buf;
    }
    if (trim_line_ends) {
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    }

    if (unicode::trim_start(v).empty()) {
      if (squeeze_blank_lines && blank_count > 0) continue;
      ++blank_count;
    } else {
      blank_count = 0;
    }

    Line line{false, v};
    if (mark_timestamps && may_start_with_digit(v)) {
      if (const auto end = leading_clock_time_end(v)) {
        line.tagged = true;
        line.body = unicode::trim_start(v.substr(*end));
      }
    }
    // A tagged line starts with "[", which no noise line holds.
    if (drop_noise_lines && !line.tagged && is_noise_line(line.body)) continue;
    accept(line, in_tab_buf);
  }
  flush_run();
  if (ends_with_newline) out.push_back('\n');
  if (reference_repeated_words && any_word_may_pay(out)) out = vantrel::reference_repeated_words(out, engine);

  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(std::move(out))));
  result.plugin = std::string(name());
  return result;
}

namespace {

// One \d of the clock-time pattern at `i`, advancing past it.
bool take_digit(std::string_view s, std::size_t& i) noexcept {
  if (i >= s.size()) return false;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (c < '0' || c > '9') return false;
    ++i;
    return true;
  }
  std::size_t j = i;
  if (!unicode::is_decimal_digit(unicode::decode_utf8(s, j))) return false;
  i = j;
  return true;
}

bool take_digits(std::string_view s, std::size_t& i, int n) noexcept {
  for (int k = 0; k < n; ++k) {
    if (!take_digit(s, i)) return false;
  }
  return true;
}

bool take_char(std::string_view s, std::size_t& i, char c) noexcept {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

// "\d{1,2}:\d{2}:\d{2}(?:[.,]\d+)?\s*" at `i`.
std::optional<std::size_t> clock_time_from(std::string_view s, std::size_t i) noexcept {
  if (!take_digit(s, i)) return std::nullopt;
  // A second digit is taken when there is one; the one-digit reading then cannot go on, since
  // it would need ":" where that digit stands.
  const std::size_t after_one = i;
  if (!take_digit(s, i)) i = after_one;
  if (!take_char(s, i, ':') || !take_digits(s, i, 2) || !take_char(s, i, ':') || !take_digits(s, i, 2)) {
    return std::nullopt;
  }
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    std::size_t f = i + 1;
    if (take_digit(s, f)) {
      while (take_digit(s, f)) {
      }
      i = f;
    }
  }
  while (i < s.size()) {
    std::size_t j = i;
    if (!unicode::is_white_space(unicode::decode_utf8(s, j))) break;
    i = j;
  }
  return i;
}

}  // namespace

std::optional<std::size_t> leading_clock_time_end(std::string_view line) {
  std::size_t i = 0;
  if (take_digits(line, i, 4) && take_char(line, i, '-') && take_digits(line, i, 2) &&
      take_char(line, i, '-') && take_digits(line, i, 2) && i < line.size() &&
      (line[i] == 'T' || line[i] == ' ')) {
    if (auto end = clock_time_from(line, i + 1)) return end;
  }
  return clock_time_from(line, 0);
}

bool is_noise_line(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return false;
  bool all_separators = true;
  bool all_progress = true;
  bool has_percent = false;
  std::size_t i = 0;
  while (i < t.size() && (all_separators || all_progress)) {
    const char32_t c = unicode::decode_utf8(t, i);
    switch (c) {
      case ' ':
      case '#':
      case '-':
      case '.':
      case '=':
      case '>':
        break;  // in both sets
      case '*':
      case '_':
      case '~':
      case U'\u00B7':
        all_progress = false;
        break;
      case '%':
        has_percent = true;
        all_separators = false;
        break;
      default:
        all_separators = false;
        if (!is_ascii_digit(c)) all_progress = false;
        break;
    }
  }
  return all_separators || (all_progress && has_percent);
}

std::string dictionary_line(const DictionaryEngine& engine, std::string_view line) {
  if (line.size() < kMacroMinLength || !engine.is_bound()) return std::string(line);
  std::string reference = engine.manager()->get_or_add_macro(line);
  if (reference.size() < line.size()) return reference;
  return std::string(line);
}

namespace collapse_repeat_lines {

void push_repeat(std::string& out, std::string_view line, std::size_t count) {
  out += line;
  append_repeat_count(out, count);
}

}  // namespace collapse_repeat_lines

}  // namespace vantrel::plugins
