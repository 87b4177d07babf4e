#pragma once

// The one regular-expression layer of the tree, over RE2 (linear time, no backtracking).
//
// Patterns use the familiar Perl/Python/Rust syntax: `(?P<name>...)` and `(?<name>...)` groups,
// inline flags `(?i)`, `(?m)`, `(?s)`, `(?U)` (also scoped, `(?i:...)`), classes, lazy
// quantifiers, `\A`, `\z`, `\p{..}`. Before a pattern reaches RE2 it is translated so that the
// Perl classes have their Unicode meaning (RE2's own are ASCII only):
//   \d  = \p{Nd}
//   \w  = Alphabetic + M + Nd + Pc + Join_Control, written as
//         [\p{L}\p{M}\p{Nd}\p{Pc}\p{Nl}\x{200C}\x{200D}] plus the few Other_Alphabetic symbols
//         outside those categories (the circled and squared Latin letters U+24B6-24E9,
//         U+1F130-1F149, U+1F150-1F169, U+1F170-1F189). The categories come from RE2's own
//         Unicode tables, so a character newer than RE2's tables is not a word character.
//   \s  = the Unicode White_Space set, written out code point by code point.
//   \D, \W, \S are their complements; all six also work inside `[...]`. One combination has
//   no RE2 form and is rejected at compile time: \W together with other items inside a negated
//   class (`[^\W\d]`); write the positive class instead (`[\p{L}...]`).
//
// Known limitation: `\b` and `\B` stay RE2's ASCII word boundary. A boundary next to a
// non-ASCII letter or digit is misjudged: in "café", `\b\w+\b` matches "caf". Callers that
// need the Unicode boundary around non-ASCII words check the neighbouring characters in code.
//
// Without `(?m)`, `^` and `$` match only at the very start and end of the text (`$` does not
// match before a final "\n"); with `(?m)` they also match after / before every "\n".
//
// Look-around (`(?=`, `(?!`, `(?<=`, `(?<!`) and backreferences (`\1`, `\k<name>`, `(?P=name)`)
// do not exist in RE2; such patterns fail to compile with an error that says so, and callers
// express the condition in code next to the pattern. Nested classes and class set operations
// (`[a[b]]`, `&&`, `--`, `~~` inside a class) are rejected too, as RE2 would read them
// differently.
//
// Compile process-wide patterns once, where they are used:
//
//   const vantrel::Regex& re = VT_REGEX(R"(^(?P<key>\w+)=)");
//
// VT_REGEX expands to a function-local `static const Regex` (thread-safe initialisation, built
// on first use) and throws std::invalid_argument on first use if the pattern is invalid, so it
// is meant for literals known to be valid. Patterns built at run time go through
// `Regex::compile`, which returns a Result.
//
// A Regex is cheap to copy (the compiled program is shared) and safe to use from several threads.
// Matches and captures hold views into the searched text, which must outlive them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/result.hpp"

namespace re2 {
class RE2;
}

namespace vantrel {

struct RegexError {
  std::string pattern;
  std::string message;
  // "invalid regular expression '<pattern>': <message>"
  std::string to_string() const;
};

// One match: byte offsets into the searched text and the matched text.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;

  std::size_t size() const noexcept { return end - start; }
  bool empty() const noexcept { return start == end; }
  bool operator==(const Match& o) const noexcept { return start == o.start && end == o.end; }
};

namespace regex_detail {
struct Compiled;
}

// The groups of one match. Group 0 is the whole match and always takes part; other groups may
// not (then they are std::nullopt).
class Captures {
 public:
  // Number of groups, group 0 included.
  std::size_t size() const noexcept { return groups_.size(); }
  std::optional<std::string_view> get(std::size_t index) const noexcept;
  std::optional<std::string_view> operator[](std::size_t index) const noexcept { return get(index); }
  // By group name; an unknown name gives std::nullopt.
  std::optional<std::string_view> name(std::string_view group_name) const noexcept;
  std::optional<Match> span(std::size_t index) const noexcept;
  std::optional<Match> span(std::string_view group_name) const noexcept;
  // The whole match (group 0).
  const Match& whole() const noexcept { return *groups_[0]; }
  std::string_view str() const noexcept { return groups_[0]->text; }

  // Appends `replacement` with `$name`, `${name}`, `$1`, `${1}` and `$$` expanded (see
  // Regex::replace_all).
  void expand(std::string_view replacement, std::string& out) const;

 private:
  friend class Regex;
  std::shared_ptr<const regex_detail::Compiled> re_;
  std::vector<std::optional<Match>> groups_;
};

class Regex {
 public:
  // Compiles a pattern known to be valid; throws std::invalid_argument when it is not.
  explicit Regex(std::string_view pattern);
  static Result<Regex, RegexError> compile(std::string_view pattern);

  // The pattern as written by the caller.
  const std::string& pattern() const noexcept;
  // Number of capture groups, group 0 included.
  std::size_t captures_len() const noexcept;
  // Name of each group by index ("" for unnamed groups and group 0).
  const std::vector<std::string>& group_names() const noexcept;
  // Index of a named group, if there is one.
  std::optional<std::size_t> group_index(std::string_view name) const noexcept;

  bool is_match(std::string_view text) const;
  // Leftmost-first match at or after byte offset `start`. The text before `start` still counts
  // as context for `^`, `\b` and the like.
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;
  std::optional<Captures> captures(std::string_view text, std::size_t start = 0) const;

  // Non-overlapping successive matches, leftmost-first. After an empty match the search moves on
  // by one character (never into the middle of a UTF-8 sequence), and an empty match that ends
  // where the previous match ended is not reported: "a*" over "baaa" gives 0..0 and 1..4.
  class MatchIter;
  class CapturesIter;
  MatchIter find_iter(std::string_view text) const;
  CapturesIter captures_iter(std::string_view text) const;

  // Replacement syntax: `$$` is a literal "$"; `$name` takes the longest run of [A-Za-z0-9_]
  // after the "$" as the group's name, or as its number when the run is all digits (so "$1a"
  // names the group "1a"); `${name}` / `${1}` delimit the name explicitly. An unknown group or
  // one that did not take part expands to "". A "$" not followed by a name (or by a closed,
  // non-empty "{...}") stays a literal "$".
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // Replaces the first match only.
  std::string replace(std::string_view text, std::string_view replacement) const;
  // Replaces every match with what `f(const Captures&, std::string& out)` appends to `out`.
  template <typename F>
  std::string replace_all_with(std::string_view text, F&& f) const;

  // The pieces of `text` between matches, first and last included (an empty text gives one
  // empty piece).
  std::vector<std::string_view> split(std::string_view text) const;

 private:
  explicit Regex(std::shared_ptr<const regex_detail::Compiled> c) : re_(std::move(c)) {}
  bool match_into(std::string_view text, std::size_t start, std::size_t ngroups,
                  std::optional<Match>* out) const;
  std::shared_ptr<const regex_detail::Compiled> re_;
};

// Shared state of the two iterators: the Rust-style rule for empty matches.
class RegexIterBase {
 protected:
  RegexIterBase(const Regex* re, std::string_view text) : re_(re), text_(text) {}
  // Runs `search(pos)` (returning the match's span or nothing) until a reportable match is found.
  template <typename Search>
  bool advance(Search&& search);
  const Regex* re_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::size_t> last_end_;
  bool done_ = false;
};

class Regex::MatchIter : public RegexIterBase {
 public:
  std::optional<Match> next();

  class iterator {
   public:
    using value_type = Match;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(MatchIter* it) : it_(it) { ++*this; }
    const Match& operator*() const { return *cur_; }
    const Match* operator->() const { return &*cur_; }
    iterator& operator++() {
      cur_ = it_->next();
      return *this;
    }
    bool operator==(const iterator& o) const { return !cur_ && !o.cur_; }

   private:
    MatchIter* it_ = nullptr;
    std::optional<Match> cur_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }
  // All remaining matches.
  std::vector<Match> collect();

 private:
  friend class Regex;
  MatchIter(const Regex* re, std::string_view text) : RegexIterBase(re, text) {}
};

class Regex::CapturesIter : public RegexIterBase {
 public:
  std::optional<Captures> next();

  class iterator {
   public:
    using value_type = Captures;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(CapturesIter* it) : it_(it) { ++*this; }
    const Captures& operator*() const { return *cur_; }
    const Captures* operator->() const { return &*cur_; }
    iterator& operator++() {
      cur_ = it_->next();
      return *this;
    }
    bool operator==(const iterator& o) const { return !cur_ && !o.cur_; }

   private:
    CapturesIter* it_ = nullptr;
    std::optional<Captures> cur_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  friend class Regex;
  CapturesIter(const Regex* re, std::string_view text) : RegexIterBase(re, text) {}
};

inline Regex::MatchIter Regex::find_iter(std::string_view text) const { return MatchIter(this, text); }
inline Regex::CapturesIter Regex::captures_iter(std::string_view text) const {
  return CapturesIter(this, text);
}

template <typename F>
std::string Regex::replace_all_with(std::string_view text, F&& f) const {
  std::string out;
  std::size_t last = 0;
  bool any = false;
  auto it = captures_iter(text);
  while (auto caps = it.next()) {
    any = true;
    const Match& m = caps->whole();
    out.append(text.substr(last, m.start - last));
    f(static_cast<const Captures&>(*caps), out);
    last = m.end;
  }
  if (!any) return std::string(text);
  out.append(text.substr(last));
  return out;
}

}  // namespace vantrel

// A process-wide pattern compiled once, on first use, at the place it is written. Each expansion
// owns its own static; the argument must be a constant expression (usually a string literal).
#define VT_REGEX(pattern)                                    \
  ([]() -> const ::vantrel::Regex& {                         \
    static const ::vantrel::Regex vt_regex_static_(pattern); \
    return vt_regex_static_;                                 \
  }())
