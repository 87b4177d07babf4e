/*
 * Translates patterns written with Perl-style escapes into RE2's dialect, compiles them with RE2,
 * and supplies matching, capture lookup, iteration, replacement and splitting on top. `translate`
 * walks the pattern once and hands each bracketed class to `translate_class`. It widens `\d`, `\w`
 * and `\s` to Unicode sets, respells `(?<name>` and rejects backreferences, look-around and nested
 * classes. `Regex::compile` checks a process-wide bounded cache keyed by the caller's pattern text
 * before translating, and every `Regex` and `Captures` shares the resulting `Compiled` by
 * `shared_ptr`. All searches go through `match_into`, which turns RE2's pieces into offsets, and
 * the iterators step through matches with `advance`.
 */
#include "core/utils/regex.hpp"

#include <absl/container/flat_hash_map.h>
#include <re2/re2.h>

#include <mutex>
#include <stdexcept>

#include "utils/unicode.hpp"

namespace vantrel {

namespace regex_detail {

// One per distinct pattern, immutable once built and shared by every Regex compiled from that text
// and by the Captures they return.
struct Compiled {
  std::string pattern;  // as written by the caller
  std::unique_ptr<RE2> re;
  std::size_t ngroups = 1;         // group 0 included
  std::vector<std::string> names;  // by group index, "" when unnamed
};

}  // namespace regex_detail

namespace {

using regex_detail::Compiled;

// Class items (without brackets) of the Unicode sets that the Perl classes stand for.
constexpr std::string_view kDigitItems = R"(\p{Nd})";
constexpr std::string_view kNotDigitItems = R"(\P{Nd})";
constexpr std::string_view kWordItems =
    R"(\p{L}\p{M}\p{Nd}\p{Pc}\p{Nl}\x{200C}\x{200D}\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169}\x{1F170}-\x{1F189})";
// Unicode White_Space.
constexpr std::string_view kSpaceItems =
    R"(\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
// Everything outside White_Space, for \S inside a class.
constexpr std::string_view kNotSpaceItems =
    R"(\x{0}-\x{8}\x{E}-\x{1F}\x{21}-\x{84}\x{86}-\x{9F}\x{A1}-\x{167F}\x{1681}-\x{1FFF}\x{200B}-\x{2027})"
    R"(\x{202A}-\x{202E}\x{2030}-\x{205E}\x{2060}-\x{2FFF}\x{3001}-\x{10FFFF})";

// Carries only the reason; `compile` pairs it with the pattern to make a RegexError.
struct TranslateError {
  std::string message;
};

// The ASCII letters, digits and underscore that make up a bare `$name` reference in a replacement
// template.
bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Copies an escape that RE2 understands as is, including the braces of \p{..}, \x{..}, \P{..}.
std::size_t copy_escape(std::string_view p, std::size_t i, std::string& out) {
  // p[i] == '\\', p[i+1] exists
  const char c = p[i + 1];
  // For `\p{`, `\P{` and `\x{` the copy runs through the closing brace, so "\x{41}b" at i = 0
  // copies "\x{41}" and returns 6; without a closing brace the rest of the pattern is copied for
  // RE2 to reject. Any other escape is copied as its two bytes.
  std::size_t j = i + 2;
  if ((c == 'p' || c == 'P' || c == 'x') && j < p.size() && p[j] == '{') {
    const auto close = p.find('}', j);
    j = close == std::string_view::npos ? p.size() : close + 1;
  }
  out.append(p.substr(i, j - i));
  return j;
}

// Translates the class starting at p[i] == '['; returns the index after its closing ']'.
Result<std::size_t, TranslateError> translate_class(std::string_view p, std::size_t i, std::string& out) {
  // `first` makes a ']' directly after '[' or '[^' an ordinary item, as in "[]a]".
  std::size_t j = i + 1;
  bool negated = false;
  if (j < p.size() && p[j] == '^') {
    negated = true;
    ++j;
  }
  std::string items;
  // \W has no item list of its own here, so it is only noted, and the class is rebuilt around it
  // after the loop.
  bool non_word = false;  // \W seen
  bool first = true;
  while (true) {
    if (j >= p.size()) return make_err(TranslateError{"missing closing ]"});
    const char c = p[j];
    if (c == ']' && !first) {
      ++j;
      break;
    }
    first = false;
    if (c == '\\') {
      if (j + 1 >= p.size()) return make_err(TranslateError{"trailing backslash"});
      switch (p[j + 1]) {
        case 'd':
          items += kDigitItems;
          break;
        case 'D':
          items += kNotDigitItems;
          break;
        case 'w':
          items += kWordItems;
          break;
        case 's':
          items += kSpaceItems;
          break;
        case 'S':
          items += kNotSpaceItems;
          break;
        case 'W':
          non_word = true;
          break;
        default:
          j = copy_escape(p, j, items);
          continue;
      }
      j += 2;
      continue;
    }
    if (c == '[') {
      if (j + 1 < p.size() && p[j + 1] == ':') {  // [:alpha:]
        const auto close = p.find(":]", j + 2);
        if (close == std::string_view::npos) return make_err(TranslateError{"unclosed [: class"});
        items.append(p.substr(j, close + 2 - j));
        j = close + 2;
        continue;
      }
      return make_err(
          TranslateError{"nested character classes are not supported (escape '[' inside a class)"});
    }
    // Only a doubled '&', '-' or '~' is refused; a single '-' still forms a range such as "a-z".
    if ((c == '&' || c == '-' || c == '~') && j + 1 < p.size() && p[j + 1] == c) {
      return make_err(TranslateError{std::string("class set operation '") + c + c +
                                     "' is not supported (escape the character)"});
    }
    items.push_back(c);
    ++j;
  }
  // No \W: the class is rebuilt as written with the Perl classes widened. Only \W: "[\W]" becomes
  // a negated word class and "[^\W]" a plain one. \W beside other items in a plain class becomes
  // an alternation, so "[a\W]" matches 'a' or any non-word character.
  if (!non_word) {
    out += negated ? "[^" : "[";
    out += items;
    out += ']';
  } else if (items.empty()) {
    out += negated ? "[" : "[^";
    out += kWordItems;
    out += ']';
  } else if (!negated) {
    out += "(?:[";
    out += items;
    out += "]|[^";
    out += kWordItems;
    out += "])";
  } else {
    // A negated class holding \W and other items would need a set intersection that this rewriting
    // does not produce, so it is refused.
    return make_err(TranslateError{"\\W together with other items in a negated class is not supported"});
  }
  return j;
}

// Rewrites a pattern into RE2's dialect with Unicode Perl classes (see regex.hpp).
Result<std::string, TranslateError> translate(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return make_err(TranslateError{"trailing backslash"});
      const char e = p[i + 1];
      switch (e) {
        case 'd':
          out += '[';
          out += kDigitItems;
          out += ']';
          break;
        case 'D':
          out += '[';
          out += kNotDigitItems;
          out += ']';
          break;
        case 'w':
          out += '[';
          out += kWordItems;
          out += ']';
          break;
        case 'W':
          out += "[^";
          out += kWordItems;
          out += ']';
          break;
        case 's':
          out += '[';
          out += kSpaceItems;
          out += ']';
          break;
        case 'S':
          out += "[^";
          out += kSpaceItems;
          out += ']';
          break;
        // \k would be a named backreference.
        case 'k':
          return make_err(TranslateError{"backreferences are not supported"});
        // \Q..\E is copied verbatim, markers included, so nothing inside it is rewritten; an
        // unclosed \Q runs to the end of the pattern.
        case 'Q': {
          const auto close = p.find("\\E", i + 2);
          const std::size_t end = close == std::string_view::npos ? p.size() : close + 2;
          out.append(p.substr(i, end - i));
          i = end;
          continue;
        }
        default:
          // \1 to \9 are backreferences; \0 and other escapes pass through copy_escape.
          if (e >= '1' && e <= '9') return make_err(TranslateError{"backreferences are not supported"});
          i = copy_escape(p, i, out);
          continue;
      }
      i += 2;
      continue;
    }
    if (c == '[') {
      auto r = translate_class(p, i, out);
      if (!r) return make_err(std::move(r.error()));
      i = *r;
      continue;
    }
    // Lookbehind "(?<=" and "(?<!" are tested before the plain "(?<" case, so they are never taken
    // for a named group.
    if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      const std::string_view rest = p.substr(i + 2);
      if (rest.starts_with("=") || rest.starts_with("!") || rest.starts_with("<=") ||
          rest.starts_with("<!")) {
        return make_err(TranslateError{"look-around assertions are not supported"});
      }
      if (rest.starts_with("P=")) return make_err(TranslateError{"backreferences are not supported"});
      // Only the "(?<" prefix is replaced; the main loop copies the name and the rest, so
      // "(?<y>\d)" becomes "(?P<y>[\p{Nd}])".
      if (rest.starts_with("<")) {  // (?<name>...) as RE2 spells it
        out += "(?P<";
        i += 3;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

RE2::Options re2_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  // Leftmost-first (Perl-like) choice among alternatives rather than leftmost-longest; errors are
  // read back through ok() and error() instead of being logged.
  o.set_longest_match(false);
  o.set_log_errors(false);
  // Each Unicode class is a sizeable automaton; several in one pattern outgrow RE2's 8 MiB default.
  o.set_max_mem(int64_t{64} << 20);
  return o;
}

const char* non_null(std::string_view text) {
  // A participating group is told apart from a missing one by its data pointer, which must not
  // be null for an empty text.
  static const char kEmpty[1] = {0};
  return text.data() ? text.data() : kEmpty;
}

// A Literal part holds a view into the template, a Name part the group name, and an Index part the
// group number in `index`.
enum class PartKind { Literal, Index, Name };
struct ReplacementPart {
  PartKind kind;
  std::string_view literal;  // Literal: the text; Name: the group name
  std::size_t index = 0;
};

// Parses a replacement template into literal runs and group references.
std::vector<ReplacementPart> parse_replacement(std::string_view rep) {
  std::vector<ReplacementPart> parts;
  std::size_t lit_start = 0;
  std::size_t i = 0;
  // Literal runs are views into `rep`, so the parts must not outlive the template string they were
  // parsed from.
  auto flush_literal = [&](std::size_t end) {
    if (end > lit_start) parts.push_back({PartKind::Literal, rep.substr(lit_start, end - lit_start)});
  };
  // An all-digit reference becomes an Index, anything else a Name, so "$1a" names a group called
  // "1a" rather than group 1 followed by 'a'. Once the number passes 2^31, accumulation stops, so
  // an overlong number cannot wrap around to a real group index.
  auto push_ref = [&](std::string_view name) {
    bool digits = !name.empty();
    for (char ch : name) digits = digits && ch >= '0' && ch <= '9';
    if (digits) {
      std::size_t n = 0;
      for (char ch : name) {
        n = n * 10 + static_cast<std::size_t>(ch - '0');
        if (n > (std::size_t{1} << 31)) break;  // no group has such a number
      }
      parts.push_back({PartKind::Index, {}, n});
    } else {
      parts.push_back({PartKind::Name, name});
    }
  };
  while (i < rep.size()) {
    if (rep[i] != '$') {
      ++i;
      continue;
    }
    // "$$" flushes the literal up to and including its first '$', then skips the second, leaving
    // one "$".
    if (i + 1 < rep.size() && rep[i + 1] == '$') {
      flush_literal(i + 1);  // keeps one "$"
      i += 2;
      lit_start = i;
      continue;
    }
    if (i + 1 < rep.size() && rep[i + 1] == '{') {
      const auto close = rep.find('}', i + 2);
      // "${" with no closing brace, or "${}", is kept as a literal "$"; lit_start is left alone,
      // so it stays in the current literal run.
      if (close == std::string_view::npos || close == i + 2) {
        ++i;  // literal "$"
        continue;
      }
      flush_literal(i);
      push_ref(rep.substr(i + 2, close - i - 2));
      i = close + 1;
      lit_start = i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < rep.size() && is_name_byte(rep[j])) ++j;
    if (j == i + 1) {
      ++i;  // literal "$"
      continue;
    }
    flush_literal(i);
    push_ref(rep.substr(i + 1, j - i - 1));
    i = j;
    lit_start = i;
  }
  flush_literal(rep.size());
  return parts;
}

// A reference to a missing group, or to one that did not take part in the match, expands to
// nothing.
void expand_parts(const std::vector<ReplacementPart>& parts, const Captures& caps, std::string& out) {
  for (const auto& part : parts) {
    switch (part.kind) {
      case PartKind::Literal:
        out.append(part.literal);
        break;
      case PartKind::Index:
        if (auto g = caps.get(part.index)) out.append(*g);
        break;
      case PartKind::Name:
        if (auto g = caps.name(part.literal)) out.append(*g);
        break;
    }
  }
}

// Returns the position just after the UTF-8 character at `pos`; the iterators step over empty
// matches with it.
std::size_t next_char(std::string_view text, std::size_t pos) {
  unicode::decode_utf8(text, pos);
  return pos;
}

}  // namespace

std::string RegexError::to_string() const {
  return "invalid regular expression '" + pattern + "': " + message;
}

// ---- Captures ----

std::optional<std::string_view> Captures::get(std::size_t index) const noexcept {
  // nullopt both for an index beyond the groups and for a group that did not take part; an empty
  // group that did match gives an empty view.
  if (index >= groups_.size() || !groups_[index]) return std::nullopt;
  return groups_[index]->text;
}

std::optional<Match> Captures::span(std::size_t index) const noexcept {
  if (index >= groups_.size()) return std::nullopt;
  return groups_[index];
}

// Names are searched from 1 because group 0 is never named; an empty name is refused up front,
// since unnamed groups are stored as "".
std::optional<std::string_view> Captures::name(std::string_view group_name) const noexcept {
  if (group_name.empty()) return std::nullopt;
  for (std::size_t i = 1; i < re_->names.size(); ++i) {
    if (re_->names[i] == group_name) return get(i);
  }
  return std::nullopt;
}

std::optional<Match> Captures::span(std::string_view group_name) const noexcept {
  if (group_name.empty()) return std::nullopt;
  for (std::size_t i = 1; i < re_->names.size(); ++i) {
    if (re_->names[i] == group_name) return span(i);
  }
  return std::nullopt;
}

// Parses the template on every call; replace_all parses it once for all its matches.
void Captures::expand(std::string_view replacement, std::string& out) const {
  expand_parts(parse_replacement(replacement), *this, out);
}

// ---- Regex ----

namespace {

// Compiled programs shared by pattern. Plugins are rebuilt for every call and compile their
// patterns in their constructors; a Unicode \w alone costs RE2 about a millisecond to compile,
// so the program is kept once per distinct pattern. Bounded, since a pattern may be built from
// input: past the limit, patterns are compiled without being kept.
class ProgramCache {
 public:
  // Nothing is ever evicted: once full, each new pattern is compiled on every call.
  static constexpr std::size_t kMaxEntries = 4096;

  std::shared_ptr<const Compiled> get(std::string_view pattern) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = map_.find(absl::string_view(pattern.data(), pattern.size()));
    return it == map_.end() ? nullptr : it->second;
  }
  void put(std::shared_ptr<const Compiled> c) {
    std::lock_guard<std::mutex> lock(mu_);
    // try_emplace keeps the first entry when two threads compiled the same pattern at once; both
    // programs remain valid for their holders.
    if (map_.size() < kMaxEntries) map_.try_emplace(c->pattern, std::move(c));
  }

 private:
  std::mutex mu_;
  absl::flat_hash_map<std::string, std::shared_ptr<const Compiled>> map_;
};

ProgramCache& program_cache() {
  static ProgramCache* cache = new ProgramCache();  // never destroyed: usable during exit
  return *cache;
}

}  // namespace

// The cache is keyed by the text as written, before translation. Failed patterns are never stored,
// so they are translated and rejected again on each call.
Result<Regex, RegexError> Regex::compile(std::string_view pattern) {
  if (auto cached = program_cache().get(pattern)) return Regex(std::move(cached));
  auto translated = translate(pattern);
  if (!translated) return make_err(RegexError{std::string(pattern), std::move(translated.error().message)});
  auto c = std::make_shared<Compiled>();
  c->pattern = std::string(pattern);
  c->re = std::make_unique<RE2>(*translated, re2_options());
  if (!c->re->ok()) return make_err(RegexError{std::string(pattern), c->re->error()});
  // RE2 does not count the whole match, hence the added group 0; `names` gets one slot per group,
  // empty when unnamed.
  c->ngroups = static_cast<std::size_t>(c->re->NumberOfCapturingGroups()) + 1;
  c->names.assign(c->ngroups, std::string());
  for (const auto& [index, name] : c->re->CapturingGroupNames()) {
    c->names[static_cast<std::size_t>(index)] = name;
  }
  // RE2 accepts a name twice; which group `name()` would mean is then anyone's guess.
  if (c->re->NamedCapturingGroups().size() != c->re->CapturingGroupNames().size()) {
    return make_err(RegexError{std::string(pattern), "duplicate capture group name"});
  }
  std::shared_ptr<const Compiled> shared(std::move(c));
  program_cache().put(shared);
  return Regex(std::move(shared));
}

// The throwing form of `compile`, using RegexError's text as the exception message.
Regex::Regex(std::string_view pattern) {
  auto r = compile(pattern);
  if (!r) throw std::invalid_argument(r.error().to_string());
  re_ = std::move(r.value().re_);
}

const std::string& Regex::pattern() const noexcept { return re_->pattern; }
std::size_t Regex::captures_len() const noexcept { return re_->ngroups; }
const std::vector<std::string>& Regex::group_names() const noexcept { return re_->names; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const noexcept {
  if (name.empty()) return std::nullopt;
  for (std::size_t i = 1; i < re_->names.size(); ++i) {
    if (re_->names[i] == name) return i;
  }
  return std::nullopt;
}

// `out` must have room for `ngroups` entries. Up to eight groups use the stack array, so the
// common case allocates nothing. Offsets come from subtracting the text's start: for \d+ on
// "ab12", group 0 starts at sp + 2 with size 2, giving Match{2, 4, "12"}.
bool Regex::match_into(std::string_view text, std::size_t start, std::size_t ngroups,
                       std::optional<Match>* out) const {
  // A start equal to the text's length is still searched, so an empty match at the very end can be
  // found.
  if (start > text.size()) return false;
  const re2::StringPiece sp(non_null(text), text.size());
  re2::StringPiece stack_groups[8];
  std::vector<re2::StringPiece> heap_groups;
  re2::StringPiece* groups = stack_groups;
  if (ngroups > 8) {
    heap_groups.resize(ngroups);
    groups = heap_groups.data();
  }
  if (!re_->re->Match(sp, start, text.size(), RE2::UNANCHORED, groups, static_cast<int>(ngroups)))
    return false;
  for (std::size_t g = 0; g < ngroups; ++g) {
    // A null piece marks a group that did not take part; non_null keeps an empty text from looking
    // the same.
    if (groups[g].data() == nullptr) {
      out[g].reset();
      continue;
    }
    const auto s = static_cast<std::size_t>(groups[g].data() - sp.data());
    out[g] = Match{s, s + groups[g].size(), text.substr(s, groups[g].size())};
  }
  return true;
}

bool Regex::is_match(std::string_view text) const {
  const re2::StringPiece sp(non_null(text), text.size());
  // Asking for no submatches lets RE2 answer without locating any groups.
  return re_->re->Match(sp, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<Match> Regex::find(std::string_view text, std::size_t start) const {
  std::optional<Match> m;
  if (!match_into(text, start, 1, &m)) return std::nullopt;
  return m;
}

std::optional<Captures> Regex::captures(std::string_view text, std::size_t start) const {
  Captures caps;
  caps.groups_.resize(re_->ngroups);
  if (!match_into(text, start, re_->ngroups, caps.groups_.data())) return std::nullopt;
  // `re_` is set only on success, which gives name lookups their group names.
  caps.re_ = re_;
  return caps;
}

// Shared by MatchIter and CapturesIter; `search` returns the span of the next match at or after a
// position. An empty match where the last match ended is skipped by one character: "a*" on "ba"
// yields (0,0); the empty match at 0 repeats, so the search moves to 1 and yields (1,2); the empty
// match at 2 repeats at the end, which stops the iteration.
template <typename Search>
bool RegexIterBase::advance(Search&& search) {
  while (!done_) {
    if (pos_ > text_.size()) break;
    const std::optional<std::pair<std::size_t, std::size_t>> span = search(pos_);
    if (!span) break;
    const auto [s, e] = *span;
    if (s == e && last_end_ && *last_end_ == e) {
      // An empty match right where the previous one ended: step over one character.
      if (pos_ >= text_.size()) break;
      pos_ = next_char(text_, pos_);
      continue;
    }
    pos_ = e;
    last_end_ = e;
    return true;
  }
  // `done_` stays set, so every later call returns false at once.
  done_ = true;
  return false;
}

std::optional<Match> Regex::MatchIter::next() {
  std::optional<Match> m;
  // `m` keeps the result of the last search, which is the match that `advance` accepted.
  const bool found = advance([&](std::size_t pos) -> std::optional<std::pair<std::size_t, std::size_t>> {
    m = re_->find(text_, pos);
    if (!m) return std::nullopt;
    return std::make_pair(m->start, m->end);
  });
  if (!found) return std::nullopt;
  return m;
}

std::vector<Match> Regex::MatchIter::collect() {
  std::vector<Match> all;
  while (auto m = next()) all.push_back(*m);
  return all;
}

std::optional<Captures> Regex::CapturesIter::next() {
  std::optional<Captures> caps;
  const bool found = advance([&](std::size_t pos) -> std::optional<std::pair<std::size_t, std::size_t>> {
    caps = re_->captures(text_, pos);
    if (!caps) return std::nullopt;
    return std::make_pair(caps->whole().start, caps->whole().end);
  });
  if (!found) return std::nullopt;
  return caps;
}

// The template is parsed once and expanded for each match.
std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  const auto parts = parse_replacement(replacement);
  return replace_all_with(text,
                          [&](const Captures& caps, std::string& out) { expand_parts(parts, caps, out); });
}

// Replaces only the first match; with no match the text comes back unchanged as a copy.
std::string Regex::replace(std::string_view text, std::string_view replacement) const {
  auto caps = captures(text);
  if (!caps) return std::string(text);
  std::string out(text.substr(0, caps->whole().start));
  caps->expand(replacement, out);
  out.append(text.substr(caps->whole().end));
  return out;
}

// Every text between consecutive matches becomes a piece, empty ones included, plus the tail: ","
// on "a,,b" gives "a", "" and "b".
std::vector<std::string_view> Regex::split(std::string_view text) const {
  std::vector<std::string_view> pieces;
  std::size_t last = 0;
  auto it = find_iter(text);
  while (auto m = it.next()) {
    pieces.push_back(text.substr(last, m->start - last));
    last = m->end;
  }
  pieces.push_back(text.substr(last));
  return pieces;
}

}  // namespace vantrel
