// Path patterns and path tests of the version-control plugin.

#include "plugins/vcs/path_tests.hpp"

#include <algorithm>
#include <array>

#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_separator(std::string_view t) {
  return t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos;
}

}  // namespace

const Regex& STATUS_PATH_RE() {
  return VT_REGEX(R"(^\s*(?:modified|new file|deleted|renamed|copied):\s+(?P<path>.+)$)");
}
// One or two status letters, then white space, then the path.
const Regex& SHORT_STATUS_RE() { return VT_REGEX(R"(^(?:[ MADRCU?!~I]{1,2})\s+(?P<path>.+)$)"); }
const Regex& P4_PATH_RE() { return VT_REGEX(R"(^\.\.\.\s+(?P<path>//[^#\s]+))"); }
const Regex& GENERIC_PATH_RE() {
  // A path opens with a drive letter and backslash, "//", a dot, a slash, or a word followed by
  // "/".
  return VT_REGEX(R"((?P<path>(?:[a-zA-Z]:\\|//|[./]|[\w.-]+/)[\w./\\-]+(?:\.[\w-]+)?))");
}
const Regex& P4_DEPOT_PATH_RE() { return VT_REGEX(R"(//[\w./\-]+(?:\.[\w-]+)?)"); }

// The tests run in order, and each one only sees words that passed the tests above it. For example
// "a.b.rs" has no separator and two dots, so it reaches the ".rs" test and is a path. "v1.2.3" is
// a path because it holds a letter, while "1.2.3" holds none and is rejected.
bool looks_like_vcs_path(std::string_view token) {
  const std::size_t first = token.find_first_not_of('"');
  if (first == std::string_view::npos) return false;
  // Quotes are stripped from both ends, so "\"src/a.rs\"" is tested as src/a.rs. A token made only
  // of quotes was already rejected above.
  const std::string_view t = token.substr(first, token.find_last_not_of('"') - first + 1);

  if (t.find_first_of("@();=<>") != std::string_view::npos) return false;
  if (t.starts_with("http://") || t.starts_with("https://")) return false;

  const bool separator = has_separator(t);
  // The test is also true for a lone ".", because the range after its first byte is empty.
  if (t.front() == '.' && !separator && std::all_of(t.begin() + 1, t.end(), [](char c) {
        return is_ascii_letter(c) || unicode::is_ascii_digit(c) || c == '_';
      })) {
    return false;  // a dot-word such as ".env"
  }
  static constexpr std::array<std::string_view, 4> kWellKnown{"Dockerfile", "Cargo.toml", "Makefile",
                                                              "package.json"};
  if (std::find(kWellKnown.begin(), kWellKnown.end(), t) != kWellKnown.end()) return true;
  if (!separator && std::count(t.begin(), t.end(), '.') == 1) return false;  // "notes.txt"
  if (separator) return true;
  // This can only be reached with two or more dots, because a single-dot name without a separator
  // was rejected above.
  if ((t.size() >= 3 && (t.ends_with(".rs") || t.ends_with(".md"))) ||
      (t.size() >= 5 && t.ends_with(".lock"))) {
    return true;
  }
  if (t.find('.') != std::string_view::npos && t.find(' ') == std::string_view::npos) {
    return std::any_of(t.begin(), t.end(), is_ascii_letter);
  }
  // This is reached only for words with no dot, or with a dot and a space.
  return t.front() == '.';
}

// In the quoted branch the returned count runs to just past the closing quote. A backslash as the
// last byte is kept literally, and the loop then ends with nothing returned.
std::optional<std::pair<std::string, std::size_t>> parse_git_path_token(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '"') {
    std::string path;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        path.push_back(text[++i]);  // taken literally: "\t" is "t", "\101" is "101"
      } else if (c == '"') {
        return std::make_pair(std::move(path), i + 1);
      } else {
        path.push_back(c);
      }
    }
    return std::nullopt;
  }
  std::size_t end = 0;
  // The scan advances one UTF-8 code point at a time, so a non-ASCII space ends the path as well
  // as an ASCII one.
  while (end < text.size()) {
    std::size_t next = end;
    if (unicode::is_white_space(unicode::decode_utf8(text, next))) break;
    end = next;
  }
  if (end == 0) return std::nullopt;
  return std::make_pair(std::string(text.substr(0, end)), end);
}

// For example "(abc123)" gives abc123 and "((x" gives x. Text made only of parentheses, or empty
// text, gives an empty view.
std::string_view trim_parentheses(std::string_view text) {
  const std::size_t first = text.find_first_not_of("()");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of("()") - first + 1);
}

}  // namespace vantrel::plugins::vcs_plugin
