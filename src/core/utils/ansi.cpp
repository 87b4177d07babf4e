#include "core/utils/ansi.hpp"

#include <cstring>
#include <optional>

namespace vantrel {

namespace {

constexpr char kEsc = '\x1B';

// Length of the escape sequence at text[i] (which is ESC), or 0 when none starts there.
// Equivalent to matching \x1B(?:[@-Z\-_]|\[[0-?]*[ -/]*[@-~]|[!-/][ -/]*[0-~]) at i; the classes
// of each form are disjoint, so a single greedy pass decides the match without backtracking.
std::size_t escape_length(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  if (j >= text.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(text[j]);
  if ((c >= '@' && c <= 'Z') || c == '-' || c == '_') return 2;
  if (c >= 0x21 && c <= 0x2F) {
    // ESC, intermediate bytes, a final byte: a character set designation ("ESC ( B", which
    // `tput sgr0` writes before every reset) or a line attribute. Taken whole, or a colour
    // stripped around it would leave "ESC ( B" on every line. A blank after the ESC opens
    // none: a lone ESC before a word stays as it is.
    while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 && static_cast<unsigned char>(text[j]) <= 0x2F) ++j;
    if (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x30 && static_cast<unsigned char>(text[j]) <= 0x7E) {
      return j + 1 - i;
    }
    return 0;
  }
  if (c != '[') return 0;
  ++j;
  while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x30 && static_cast<unsigned char>(text[j]) <= 0x3F) ++j;
  while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 && static_cast<unsigned char>(text[j]) <= 0x2F) ++j;
  if (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x40 && static_cast<unsigned char>(text[j]) <= 0x7E) {
    return j + 1 - i;
  }
  return 0;
}

// Length of a bare colour sequence \[[0-9;]+m at text[i] (which is "["), or 0.
std::size_t naked_csi_length(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
  if (j == i + 1 || j >= text.size() || text[j] != 'm') return 0;
  return j + 1 - i;
}

std::string remove_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, kEsc, text.size() - pos);
    if (!hit) break;
    std::size_t i = static_cast<const char*>(hit) - text.data();
    std::size_t len = escape_length(text, i);
    out.append(text.substr(pos, i - pos));
    if (len == 0) {
      out.push_back(kEsc);
      pos = i + 1;
    } else {
      pos = i + len;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// Whether the "[" at `at` follows an escape written out as text: "\033", "\x1b", "\u001b",
// "\e" (any letter case), "\u{1b}", "\x{1b}" or the caret form "^[", or is itself escaped with
// a backslash (a pattern's "\[7m"). Only the ESC byte opens a sequence; "print('\033[31m' + s)",
// `echo -e "\e[1m"`, "\u001b[34m" in a JSON string and `grep "\[7m"` are source text that must
// come back as written.
bool follows_written_escape(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  if (before.ends_with('\\')) return true;
  const auto ends_with_ci = [&](std::string_view suffix) {
    if (before.size() < suffix.size()) return false;
    const std::string_view tail = before.substr(before.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  for (std::string_view written : {"\\033", "\\x1b", "\\u001b", "\\e", "\\u{1b}", "\\x{1b}", "^["}) {
    if (ends_with_ci(written)) return true;
  }
  return false;
}

// Whether the sequence [start, end) stands alone between two equal quotes ("'[31m'", "`[0m`"):
// text that names the sequence, not one that lost its escape, which sits against the text it
// colours or ends.
bool quoted_alone(std::string_view text, std::size_t start, std::size_t end) {
  if (start == 0 || end >= text.size() || text[start - 1] != text[end]) return false;
  const char quote = text[end];
  return quote == '\'' || quote == '"' || quote == '`';
}

// The next bare colour sequence at or after `from` that is to be removed, as [start, end);
// sequences kept as literal text ("[0m]" not followed by "[", one after a written escape such
// as "\033", one quoted alone) are passed over.
struct Span {
  std::size_t start, end;
};
std::optional<Span> next_removable_naked_csi(std::string_view text, std::size_t from) {
  std::size_t scan = from;
  while (scan < text.size()) {
    const void* hit = std::memchr(text.data() + scan, '[', text.size() - scan);
    if (!hit) return std::nullopt;
    std::size_t i = static_cast<const char*>(hit) - text.data();
    std::size_t len = naked_csi_length(text, i);
    if (len == 0) {
      scan = i + 1;
      continue;
    }
    std::size_t end = i + len;
    const bool keep = (end < text.size() && text[end] == ']' && (end + 1 == text.size() || text[end + 1] != '[')) ||
                      follows_written_escape(text, i) || quoted_alone(text, i, end);
    if (!keep) return Span{i, end};
    scan = end;
  }
  return std::nullopt;
}

std::string remove_naked_csi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;  // start of the not yet copied text
  while (auto span = next_removable_naked_csi(text, pos)) {
    out.append(text.substr(pos, span->start - pos));
    pos = span->end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

bool contains_ansi(std::string_view text) {
  if (text.empty()) return false;  // its data may be null, which memchr must not see
  if (std::memchr(text.data(), kEsc, text.size()) != nullptr) {
    // Any complete escape sequence, or a bare colour sequence left after removing them, counts;
    // an ESC that starts no sequence is rare enough to settle by stripping.
    return strip_ansi(text).size() != text.size();
  }
  return contains_bare_colour_sequence(text);
}

bool contains_bare_colour_sequence(std::string_view text) {
  return next_removable_naked_csi(text, 0).has_value();
}

std::string strip_ansi(std::string_view text) {
  if (text.empty()) return {};  // its data may be null, which memchr must not see
  const bool has_esc = std::memchr(text.data(), kEsc, text.size()) != nullptr;
  if (!has_esc && std::memchr(text.data(), '[', text.size()) == nullptr) return std::string(text);
  if (!has_esc) return remove_naked_csi(text);
  std::string once = remove_escapes(text);
  return remove_naked_csi(once);
}

}  // namespace vantrel
