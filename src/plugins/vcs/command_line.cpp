// Reading the echoed command line of version-control output.

#include "plugins/vcs/command_line.hpp"

#include <array>
#include <map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";  // U+FEFF

// A line with leading U+FEFF characters, trailing carriage returns and surrounding white space
// removed.
std::string_view clean_command_line(std::string_view line) {
  // A line that opens and ends with printable ASCII has nothing to take off; most lines do.
  const auto printable = [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7F; };
  if (!line.empty() && printable(line.front()) && printable(line.back())) return line;
  while (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  while (line.ends_with('\r')) line.remove_suffix(1);
  return unicode::trim(line);
}

// The first line that is not empty or white space only, as it stands (a line of U+FEFF
// characters is not blank).
std::optional<std::string_view> first_non_blank_line(std::string_view text) {
  for (const Line& line : Lines(text)) {
    // Most lines start with a printable ASCII byte; only the others need the Unicode test.
    if (!line.text.empty() && static_cast<unsigned char>(line.text.front()) > ' ' &&
        static_cast<unsigned char>(line.text.front()) < 0x80) {
      return line.text;
    }
    if (!unicode::trim_start(line.text).empty()) return line.text;
  }
  return std::nullopt;
}

}  // namespace

const std::optional<RunRouteCapability>& VCS_ROUTE_CAPABILITY() {
  static const std::optional<RunRouteCapability> cap = []() -> std::optional<RunRouteCapability> {
    for (const auto& c : ROUTE_CAPABILITIES_CACHE()) {
      if (c.name == "vcs" || c.route.route_group == "vcs") return c;
    }
    return std::nullopt;
  }();
  return cap;
}

const std::unordered_map<std::string, VcsTool>& VCS_TOOL_ALIASES() {
  static const std::unordered_map<std::string, VcsTool> aliases = [] {
    std::unordered_map<std::string, VcsTool> out;
    if (const auto& cap = VCS_ROUTE_CAPABILITY()) {
      // In byte order, so that of two aliases differing only in case the same one always wins.
      const std::map<std::string, std::string> ordered(cap->run_tool_aliases.begin(),
                                                       cap->run_tool_aliases.end());
      for (const auto& [alias, key] : ordered) {
        if (const auto tool = VcsTool::from_key(key))
          out.insert_or_assign(unicode::ascii_lowercase(alias), *tool);
      }
    }
    return out;
  }();
  return aliases;
}

std::string_view first_non_empty_line(std::string_view text) {
  const auto line = first_non_blank_line(text);
  return line ? unicode::trim_start(*line) : std::string_view();
}

std::optional<std::vector<std::string>> parse_command_line_tokens(std::string_view line) {
  return split_command_words(line);
}

std::optional<std::string> first_command_line_token(std::string_view line) {
  // The tokenizer's rules, keeping only the first word and, after it, only whether every quote
  // closes. Detection reads this for the first line of every slice, which may be a long JSON
  // line that is one word from end to end, so runs of ordinary bytes are taken whole.
  enum class Mode { Plain, Single, Double };
  Mode mode = Mode::Plain;
  std::string first;
  bool first_done = false;
  const std::size_t n = line.size();
  std::size_t i = 0;
  const auto run_end = [&](std::size_t from, auto special) {
    while (from < n && !special(static_cast<unsigned char>(line[from]))) ++from;
    return from;
  };
  while (i < n) {
    switch (mode) {
      case Mode::Plain: {
        // Bytes of 0x80 and above may start a white-space character.
        const std::size_t end = run_end(i, [&](unsigned char c) {
          return c == '"' || c == '\'' ||
                 (!first_done && (c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80));
        });
        if (!first_done) first.append(line, i, end - i);
        i = end;
        if (i == n) break;
        const char c = line[i];
        if (c == '"') {
          mode = Mode::Double;
          ++i;
        } else if (c == '\'') {
          mode = Mode::Single;
          ++i;
        } else {
          const std::size_t start = i;
          const char32_t cp = unicode::decode_utf8(line, i);
          if (unicode::is_white_space(cp)) {
            first_done = !first.empty();
          } else {
            first.append(line, start, i - start);  // carried through, also when malformed
          }
        }
        break;
      }
      case Mode::Single: {
        const std::size_t end = run_end(i, [](unsigned char c) { return c == '\''; });
        if (!first_done) first.append(line, i, end - i);
        i = end;
        if (i < n) {
          mode = Mode::Plain;
          ++i;
        }
        break;
      }
      case Mode::Double: {
        const std::size_t end = run_end(i, [](unsigned char c) { return c == '"' || c == '\\'; });
        if (!first_done) first.append(line, i, end - i);
        i = end;
        if (i == n) break;
        if (line[i] == '"') {
          mode = Mode::Plain;
          ++i;
        } else if (i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          if (!first_done) first += line[i + 1];
          i += 2;
        } else {
          if (!first_done) first += '\\';
          ++i;
        }
        break;
      }
    }
  }
  if (mode != Mode::Plain || first.empty()) return std::nullopt;
  return first;
}

std::string normalize_command_keyword(std::string_view token) { return command_keyword_for_route(token); }

std::optional<VcsTool> vcs_tool_from_keyword(std::string_view keyword) {
  const auto& aliases = VCS_TOOL_ALIASES();
  if (aliases.empty()) return VcsTool::from_key(keyword);  // from_key lower-cases too
  const std::string lower = unicode::ascii_lowercase(keyword);
  if (const auto it = aliases.find(lower); it != aliases.end()) return it->second;
  return VcsTool::from_key(lower);
}

namespace {

// The first word of a line when it is plain ASCII without a quote, ended by an ASCII blank or
// the line's end: the tokenizer takes such a word as it stands, unless a quote later in the line
// is left open.
std::optional<std::string_view> plain_leading_word(std::string_view line) {
  std::size_t n = 0;
#if defined(__SSE2__)
  // Detection and compress read this for the first line of every slice: sixteen bytes at a
  // time up to the first byte the loop below stops at (a byte beyond ASCII, which compares as
  // negative, a quote or an ASCII blank), which the loop then judges as it always did.
  const __m128i zero = _mm_setzero_si128();
  const __m128i double_quote = _mm_set1_epi8('"');
  const __m128i single_quote = _mm_set1_epi8('\'');
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i before_tab = _mm_set1_epi8('\t' - 1);
  const __m128i after_cr = _mm_set1_epi8('\r' + 1);
  for (; n + 16 <= line.size(); n += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + n));
    const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(v, double_quote), _mm_cmpeq_epi8(v, single_quote));
    const __m128i controls = _mm_and_si128(_mm_cmpgt_epi8(v, before_tab), _mm_cmpgt_epi8(after_cr, v));
    const __m128i blanks = _mm_or_si128(_mm_cmpeq_epi8(v, blank), controls);
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, zero), quotes), blanks);
    if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(stops)); found != 0) {
      n += static_cast<std::size_t>(__builtin_ctz(found));
      break;
    }
  }
#endif
  for (; n < line.size(); ++n) {
    const auto c = static_cast<unsigned char>(line[n]);
    if (c >= 0x80 || c == '"' || c == '\'') return std::nullopt;
    if (c == ' ' || (c >= '\t' && c <= '\r')) break;
  }
  if (n == 0) return std::nullopt;
  return line.substr(0, n);
}

// Asked of the rest of the first line of nearly every slice: both quotes are looked for in one
// pass, where two searches read the line twice (and the first to its end when it holds none).
bool holds_quote(std::string_view text) noexcept {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i double_quote = _mm_set1_epi8('"');
  const __m128i single_quote = _mm_set1_epi8('\'');
  const auto quotes = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, double_quote), _mm_cmpeq_epi8(v, single_quote))) != 0;
  };
  for (; i + 16 <= n; i += 16) {
    if (quotes(i)) return true;
  }
  // The bytes after the last whole block, read as the end of the text's last sixteen.
  if (n >= 16) return i < n && quotes(n - 16);
#endif
  for (; i < n; ++i) {
    if (p[i] == '"' || p[i] == '\'') return true;
  }
  return false;
}

// The first word of a line as the tokenizer would take it, when it takes it as it stands: a plain
// leading word, and no quote later in the line.
std::optional<std::string_view> plain_first_word(std::string_view line) {
  const auto word = plain_leading_word(line);
  if (!word || holds_quote(line.substr(word->size()))) return std::nullopt;
  return word;
}

// The keyword of a plain first word without a "/" (or of a path's last component), read in
// place; nothing when the alias table has to be asked about a word longer than any spelling of
// a tool.
// The word is built where the caller receives it, and the launcher suffix is read from the word
// as written: the lower-cased copy is written a byte at a time, and reading it back wider (or
// copying the result out) before those writes land stalled on every slice.
std::optional<PlainCommandWord> keyword_of_plain_word(std::string_view plain) {
  constexpr std::size_t kSuffixSize = 4;  // of each launcher suffix, ".exe" and the others
  std::optional<PlainCommandWord> out(std::in_place);
  PlainCommandWord& word = *out;
  const std::size_t n = word.length = plain.size();
  if (n > PlainCommandWord::kLongestKeyword) {
    if (!VCS_TOOL_ALIASES().empty()) {
      out.reset();
      return out;
    }
    word.names_no_tool = true;
    return out;
  }
  // Without aliases only from_key can name a tool, and it looks at nothing before a key's first
  // letter and length: the keyword opens with the word's first letter and has the word's length,
  // or four bytes less where a launcher suffix ends it. Most first words of a slice fit no name,
  // and need not be lower-cased and read for a suffix. A word of four bytes may be a suffix
  // alone, whose empty keyword names no tool but is read apart (it leaves the decision open).
  if (n != kSuffixSize && VCS_TOOL_ALIASES().empty()) {
    const char first = unicode::ascii_lower(plain[0]);
    if (!VcsTool::may_be_key(first, n) && !(n > kSuffixSize && VcsTool::may_be_key(first, n - kSuffixSize))) {
      word.names_no_tool = true;
      return out;
    }
  }
  for (std::size_t i = 0; i < n; ++i) word.lower[i] = unicode::ascii_lower(plain[i]);
  word.keyword_size = n;
  // Each suffix is in lower case, so the lower-cased word ends with it exactly when the word
  // ends with it in any ASCII letter case.
  static constexpr std::string_view kSuffixes[] = {".exe", ".cmd", ".bat", ".com", ".ps1"};
  constexpr std::size_t kSuffix = kSuffixSize;
  if (n < kSuffix) return out;
  const std::string_view tail = plain.substr(n - kSuffix);
  for (const std::string_view suffix : kSuffixes) {
    static_assert(kSuffix == 4);
    if (std::equal(suffix.begin(), suffix.end(), tail.begin(),
                   [](char lower, char c) { return unicode::ascii_lower(c) == lower; })) {
      word.keyword_size = n - kSuffix;
      break;
    }
  }
  return out;
}

}  // namespace

std::optional<PlainCommandWord> read_plain_command_word(std::string_view line) {
  const auto plain = plain_first_word(line);
  if (!plain || plain->find('/') != std::string_view::npos) return std::nullopt;
  return keyword_of_plain_word(*plain);
}

namespace {

// The words that open a history's lines, each with the blank after it: "commit <hash>", and
// the header lines that a repeated line splits off from their entry ("Date:   ...").
constexpr std::array<std::string_view, 7> kHistoryOpenings{"commit ",  "Date: ",       "Author: ",     "Merge: ",
                                                           "Commit: ", "AuthorDate: ", "CommitDate: "};

// Whether the text opens with one of kHistoryOpenings whose word names no tool.
bool opens_with_history_word_of_no_tool(std::string_view text) {
  static const std::array<bool, kHistoryOpenings.size()> names_tool = [] {
    std::array<bool, kHistoryOpenings.size()> out{};
    for (std::size_t i = 0; i < kHistoryOpenings.size(); ++i) {
      const std::string_view word = kHistoryOpenings[i].substr(0, kHistoryOpenings[i].size() - 1);
      out[i] = vcs_tool_from_keyword(unicode::ascii_lowercase(word)).has_value();
    }
    return out;
  }();
  for (std::size_t i = 0; i < kHistoryOpenings.size(); ++i) {
    if (text.starts_with(kHistoryOpenings[i])) return !names_tool[i];
  }
  return false;
}

}  // namespace

std::optional<VcsTool> infer_tool_from_explicit_command(std::string_view text) {
  // Every entry of a history opens with "commit <hash>", and a date or author line split off
  // from one with its own word. Such a text's first line is its first non-blank one, opens with
  // a printable byte (cleaning it takes nothing off its front) and its first word is the
  // opening word, plain and without a "/" or a launcher suffix: the reading below gives what
  // that word names, and when that is no tool, gives nothing whatever follows the word. What a
  // word names depends on the process's alias table alone, so it is asked once.
  if (opens_with_history_word_of_no_tool(text)) return std::nullopt;
  const auto first = first_non_blank_line(text);
  if (!first) return std::nullopt;
  const std::string_view line = clean_command_line(*first);
  // The word as it stands is the token; the stat lines of a history open with a path. A word
  // without a "/" is its own base name, and its keyword is read in place: this runs for every
  // slice the plugin compresses.
  if (const auto plain = plain_leading_word(line)) {
    // A path's keyword is its last component (the stat lines of a history open with one),
    // unless that is "." or "..", which the full reading steps over or refuses.
    std::string_view base = *plain;
    if (const std::size_t slash = plain->rfind('/'); slash != std::string_view::npos) {
      base = plain->substr(slash + 1);
      if (base.empty() || base == "." || base == "..") base = {};
    }
    std::optional<VcsTool> tool;
    const auto word = base.empty() ? std::nullopt : keyword_of_plain_word(base);
    if (word) {
      if (!word->names_no_tool) tool = vcs_tool_from_keyword(word->keyword());
    } else {
      tool = vcs_tool_from_keyword(normalize_command_keyword(*plain));
    }
    // A quote later in the line leaves the tokenizer this same word or, when it stays open,
    // none: a word that names no tool names none either way, and the line is read further only
    // for one that does.
    if (!tool || !holds_quote(line.substr(plain->size()))) return tool;
  }
  const auto token = first_command_line_token(line);
  if (!token) return std::nullopt;
  return vcs_tool_from_keyword(normalize_command_keyword(*token));
}

std::optional<ParsedCommand> parse_command_from_raw(std::string_view text) {
  // Only a version-control route reads a command; without one the line is not even split.
  if (!VCS_ROUTE_CAPABILITY()) return std::nullopt;
  // Leading white space goes first, so a U+FEFF after it is removed as well.
  const std::string_view line = clean_command_line(first_non_empty_line(text));
  if (line.empty()) return std::nullopt;
  auto words = parse_vcs_command_words_from_line(line);
  if (!words || words->second.empty()) return std::nullopt;
  auto& list = words->second;
  ParsedCommand out;
  out.tool = std::move(words->first);
  out.subcommand = std::move(list.front());
  out.args.assign(std::make_move_iterator(list.begin() + 1), std::make_move_iterator(list.end()));
  return out;
}

bool command_is(std::string_view text, std::string_view tool, std::string_view subcommand) {
  const auto cmd = parse_command_from_raw(text);
  return cmd && cmd->tool == tool && cmd->subcommand == subcommand;
}

bool command_tool_is(std::string_view text, std::string_view tool) {
  const auto cmd = parse_command_from_raw(text);
  return cmd && cmd->tool == tool;
}

bool command_first_arg_is(std::string_view text, std::string_view subcommand, std::string_view arg) {
  const auto cmd = parse_command_from_raw(text);
  return cmd && cmd->tool == "git" && cmd->subcommand == subcommand && !cmd->args.empty() &&
         cmd->args.front() == arg;
}

std::size_t command_hits(std::string_view lower_text, std::span<const std::string> words) {
  return SeparatedWords(lower_text).hits(words);
}

SeparatedWords::SeparatedWords(std::string_view lower_text) : text_(lower_text) {
  std::size_t start = 0;
  char before = '\0';  // no separator yet
  for (std::size_t i = 0; i < lower_text.size(); ++i) {
    const char c = lower_text[i];
    if (c != ' ' && c != '\n') continue;
    if (before != '\0' && i > start && !(before == '\n' && c == '\n'))
      runs_.insert(lower_text.substr(start, i - start));
    before = c;
    start = i + 1;
  }
}

std::size_t SeparatedWords::hits(std::span<const std::string> words) const {
  std::size_t hits = 0;
  std::string needle;
  for (const auto& word : words) {
    const std::string w = unicode::ascii_lowercase(word);
    if (!w.empty() && w.find_first_of(" \n") == std::string::npos) {
      hits += runs_.contains(w) ? 1 : 0;
      continue;
    }
    // A word that is empty or holds a separator itself is searched for as it stands.
    const auto found = [&](char lead, char trail) {
      needle.clear();
      needle += lead;
      needle += w;
      needle += trail;
      return text_.find(needle) != std::string_view::npos;
    };
    if (found(' ', ' ') || found(' ', '\n') || found('\n', ' ')) ++hits;
  }
  return hits;
}

}  // namespace vantrel::plugins::vcs_plugin
