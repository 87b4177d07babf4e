#include <toml++/toml.h>

#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json/reader.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/common/document_common.hpp"
#include "plugins/common/logfmt.hpp"
#include "plugins/toml_ini_plugin/toml_ini_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

namespace dc = document_common;

constexpr std::string_view kTagLine = "$TOML|";
constexpr std::size_t kConfigLines = 40;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// Index after the Unicode white space starting at `i`.
std::size_t skip_white_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next = i;
    if (!unicode::is_white_space(unicode::decode_utf8(s, next))) break;
    i = next;
  }
  return i;
}

// "^\s*\[[a-zA-Z0-9_.\-]+\]\s*(#.*)?$"
bool is_section_line(std::string_view line) {
  std::size_t i = skip_white_space(line, 0);
  if (i >= line.size() || line[i] != '[') return false;
  const std::size_t name = ++i;
  while (i < line.size() && is_name_char(line[i])) ++i;
  if (i == name || i >= line.size() || line[i] != ']') return false;
  i = skip_white_space(line, i + 1);
  return i == line.size() || line[i] == '#';
}

// "^\s*[a-zA-Z0-9_.\-]+\s*(=\s*)"
bool is_key_line(std::string_view line) {
  std::size_t i = skip_white_space(line, 0);
  const std::size_t name = i;
  while (i < line.size() && is_name_char(line[i])) ++i;
  if (i == name) return false;
  i = skip_white_space(line, i);
  return i < line.size() && line[i] == '=';
}

// A key line as configuration files write it ("key = value"). Shell variables (`env`, `go env`)
// cannot hold a space before "=" and a requirement pin is "name==1.2": listings of those are no
// configuration without a section header.
bool is_spaced_key_line(std::string_view line) {
  if (!is_key_line(line)) return false;
  const std::size_t eq = line.find('=');
  return eq > 0 && unicode::is_white_space(static_cast<unsigned char>(line[eq - 1])) &&
         (eq + 1 == line.size() || line[eq + 1] != '=');
}

// Whether some key line's key holds a small letter. A program's module constants are written as
// key lines in capitals ("CSI = '\033['", "BEL = '\a'"), and single-quoted they even read as
// TOML; a configuration file's keys are words ("name", "baseURL", "log_level").
bool has_lowercase_key(std::string_view text) {
  std::size_t seen = 0;
  return for_each_line(text, [&](std::string_view line) {
    if (++seen > kConfigLines || !is_key_line(line)) return false;
    const std::size_t start = skip_white_space(line, 0);
    for (std::size_t i = start; i < line.size() && is_name_char(line[i]); ++i) {
      if (line[i] >= 'a' && line[i] <= 'z') return true;
    }
    return false;
  });
}

struct TomlScan {
  // The text may nest deeper than the module's limit. The TOML reader builds one table per
  // dotted-key part and header part, and the tree is released recursively, so a crafted key of
  // thousands of parts must be refused before it is read. Counted outside strings and
  // comments: the open brackets and, per line, the dots plus those of the current header.
  bool too_deep = false;
  // The last table header ("[a.b]", "[[items]]"): the table that lines after the text add to.
  std::string_view last_header;
};

TomlScan scan_toml(std::string_view text) {
  TomlScan scan;
  std::size_t header_start = 0;
  enum class In { Code, Basic, Literal, MultiBasic, MultiLiteral, Comment };
  In in = In::Code;
  std::size_t brackets = 0;
  std::size_t header_dots = 0;
  std::size_t line_dots = 0;
  bool line_start = true;
  bool in_header = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      line_start = true;
      line_dots = 0;
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Code;
      continue;
    }
    switch (in) {
      case In::Comment:
        continue;
      case In::Basic:
        if (c == '\\')
          ++i;
        else if (c == '"')
          in = In::Code;
        continue;
      case In::Literal:
        if (c == '\'') in = In::Code;
        continue;
      case In::MultiBasic:
        if (c == '\\')
          ++i;
        else if (text.substr(i, 3) == "\"\"\"")
          in = In::Code, i += 2;
        continue;
      case In::MultiLiteral:
        if (text.substr(i, 3) == "'''") in = In::Code, i += 2;
        continue;
      case In::Code:
        break;
    }
    if (line_start && c != ' ' && c != '\t' && c != '\r') {
      line_start = false;
      if (c == '[' && brackets == 0) {
        in_header = true;
        header_dots = 0;
        header_start = i;
      }
    }
    switch (c) {
      case '#':
        in = In::Comment;
        break;
      case '"':
        in = text.substr(i, 3) == "\"\"\"" ? (i += 2, In::MultiBasic) : In::Basic;
        break;
      case '\'':
        in = text.substr(i, 3) == "'''" ? (i += 2, In::MultiLiteral) : In::Literal;
        break;
      case '[':
      case '{':
        if (!in_header) ++brackets;
        break;
      case ']':
      case '}':
        if (in_header) {
          if (i + 1 >= text.size() || text[i + 1] != ']') {
            in_header = false;
            scan.last_header = text.substr(header_start, i + 1 - header_start);
          }
        } else if (brackets > 0) {
          --brackets;
        }
        break;
      case '.':
        if (in_header)
          ++header_dots;
        else
          ++line_dots;
        break;
      default:
        break;
    }
    if (json::exceeds_nesting(brackets + header_dots + line_dots + 2)) {
      scan.too_deep = true;
      return scan;
    }
  }
  return scan;
}

// Byte offsets of the line starts, for turning the reader's (line, column) positions, whose
// columns count characters, into text.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

std::size_t offset_of(std::string_view text, const std::vector<std::size_t>& starts,
                      const toml::source_position& p) {
  if (p.line == 0 || p.line > starts.size()) return text.size();
  std::size_t i = starts[p.line - 1];
  for (toml::source_index col = 1; col < p.column && i < text.size() && text[i] != '\n'; ++col) {
    unicode::decode_utf8(text, i);
  }
  return i;
}

struct Source {
  std::string_view text;
  std::vector<std::size_t> starts;

  std::string_view of(const toml::node& node) const {
    const toml::source_region& r = node.source();
    const std::size_t begin = offset_of(text, starts, r.begin);
    const std::size_t end = offset_of(text, starts, r.end);
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
  }
};

// Whether every number, boolean and date of `a` is spelled in `a_src` as the matching value
// of `b` is in `b_src` (the trees already compare equal as values).
bool same_spelling(const toml::node& a, const Source& a_src, const toml::node& b, const Source& b_src) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& ta = *a.as_table();
      const toml::table& tb = *b.as_table();
      if (ta.size() != tb.size()) return false;
      for (const auto& [key, value] : ta) {
        const toml::node* other = tb.get(key);
        if (other == nullptr || !same_spelling(value, a_src, *other, b_src)) return false;
      }
      return true;
    }
    case toml::node_type::array: {
      const toml::array& aa = *a.as_array();
      const toml::array& ab = *b.as_array();
      if (aa.size() != ab.size()) return false;
      for (std::size_t i = 0; i < aa.size(); ++i) {
        if (!same_spelling(aa[i], a_src, ab[i], b_src)) return false;
      }
      return true;
    }
    case toml::node_type::string:
      // Quoting and escaping are the writer's to choose; the value is what counts.
      return true;
    default:
      return a_src.of(a) == b_src.of(b);
  }
}

std::string write_toml(const toml::table& table) {
  std::ostringstream out;
  out << toml::toml_formatter{table, toml::toml_formatter::default_flags & ~toml::format_flags::indentation};
  return std::move(out).str();
}

}  // namespace

bool TomlIniPlugin::is_config_like(std::string_view text, std::size_t min_key_lines) {
  std::size_t seen = 0;
  std::size_t sections = 0;
  std::size_t keys = 0;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    if (!t.empty() && t.front() != ';' && t.front() != '#') {
      if (is_section_line(line)) {
        ++sections;
      } else if (is_key_line(line)) {
        ++keys;
      }
    }
    return ++seen >= kConfigLines;
  });
  return (sections >= 1 && keys >= 1) || keys >= min_key_lines;
}

std::optional<std::string> TomlIniPlugin::canonical_toml(std::string_view text) {
  const TomlScan source = scan_toml(text);
  if (source.too_deep) return std::nullopt;
  try {
    const toml::table table = toml::parse(text);
    std::string written = write_toml(table);
    const toml::table reread = toml::parse(written);
    if (!(reread == table)) return std::nullopt;
    // Sorting moves tables: lines after the slice (a slice can end inside a document) must
    // still land in the table they belonged to.
    if (scan_toml(written).last_header != source.last_header) return std::nullopt;
    if (!same_spelling(table, Source{text, line_starts(text)}, reread,
                       Source{written, line_starts(written)})) {
      return std::nullopt;
    }
    return written;
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

bool TomlIniPlugin::has_hash_comment(std::string_view text) {
  std::size_t seen = 0;
  return for_each_line(text, [&](std::string_view line) {
    if (++seen > kConfigLines) return false;
    return unicode::trim_start(line).starts_with('#');
  });
}

bool TomlIniPlugin::is_toml_text(std::string_view text, std::size_t min_key_lines) {
  std::size_t seen = 0;
  std::size_t spaced_keys = 0;
  for_each_line(text, [&](std::string_view line) {
    if (is_spaced_key_line(line)) ++spaced_keys;
    return ++seen >= kConfigLines;
  });
  if (spaced_keys < min_key_lines || scan_toml(text).too_deep) return false;
  try {
    (void)toml::parse(text);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

bool TomlIniPlugin::has_foreign_line(std::string_view text) {
  std::size_t seen = 0;
  return for_each_line(text, [&](std::string_view line) {
    if (++seen > kConfigLines) return false;
    const std::string_view t = unicode::trim_start(line);
    // A logfmt record opens as a key line ("time=... level=info msg=..."), but a key line holds
    // one value.
    if (!t.empty() && t.size() == line.size() && logfmt::is_record(line)) return true;
    if (t.empty() || t.front() == ';' || t.front() == '#' || is_section_line(line) || is_key_line(line)) {
      return false;
    }
    // What a configuration file holds besides headers and assignments: array-of-tables headers,
    // quoted keys and the continuation lines of values that span lines.
    constexpr std::string_view kValueStarts = "\"'[]{},+-0123456789";
    return kValueStarts.find(t.front()) == std::string_view::npos;
  });
}

bool TomlIniPlugin::has_aligned_key_line(std::string_view text) {
  std::size_t seen = 0;
  return for_each_line(text, [&](std::string_view line) {
    if (++seen > kConfigLines) return false;
    if (!is_key_line(line)) return false;
    const std::size_t eq = line.find('=');
    return eq >= 2 && line[eq - 1] == ' ' && (line[eq - 2] == ' ' || line[eq - 2] == '\t');
  });
}

bool TomlIniPlugin::has_indented_key_line(std::string_view text) {
  std::size_t seen = 0;
  return for_each_line(text, [&](std::string_view line) {
    if (++seen > kConfigLines) return false;
    return !line.empty() && (line.front() == ' ' || line.front() == '\t') && is_key_line(line);
  });
}

namespace {

// Every configuration-like text has a key line.
constexpr std::string_view kDetectWords[] = {"="};

}  // namespace

std::span<const std::string_view> TomlIniPlugin::detect_words() const { return kDetectWords; }

Detection TomlIniPlugin::detect(const Slice& slice) const {
  // Source code assigns with "=" too ("x = 42"); a line that neither configuration syntax
  // explains ("import os", "def f():") leaves the slice to the plugins made for it.
  const std::string_view text = slice.view();
  // Every configuration-like text has a key line, so most slices stop at this byte search.
  if (text.find('=') == std::string_view::npos) return {false, 0.85f};
  if (!is_config_like(text, min_key_lines) || has_foreign_line(text)) return {false, 0.85f};
  // Without a section header only TOML itself, or a commented settings file (".env"), is
  // claimed: `npm config list` prints "key = null", and command output listing variables
  // (`env`, `go env`) carries no "#" comments.
  // Nor is a block of indented assignments without a header above them: it is the body of a
  // class or a function cut out of source code ("    LIGHTRED_EX     = 91" under a Python
  // class), whose aligned values the canonical form would not keep.
  const bool has_section = is_config_like(text, std::numeric_limits<std::size_t>::max());
  if (!has_section && has_indented_key_line(text)) return {false, 0.85f};
  // Nor are constants in capitals with neither a header nor a comment: a slice cut from source
  // code, which TOML without a header would not spell so.
  return {has_section || has_hash_comment(text) || reads_as_toml(text), 0.85f};
}

bool TomlIniPlugin::reads_as_toml(std::string_view text) const {
  return is_toml_text(text, min_key_lines) && has_lowercase_key(text);
}

CompressResult TomlIniPlugin::compress(const Slice& slice, const CompressContext&) const {
  const std::string_view text = slice.view();
  // The canonical form drops the padding that lines values up. Under a section header the text
  // is a configuration file, whose layout the form is made to drop; without one, nothing shows
  // that the alignment is not what the reader needs (a table of constants), and the text stays.
  const bool has_section = is_config_like(text, std::numeric_limits<std::size_t>::max());
  if (has_aligned_key_line(text) && !has_section) return dc::text_result(text, std::string(text), kName);
  // Under no section header a comment is all that made the text a settings file, and the
  // assignments of a Makefile or a shell script ("DIRMODE=<TAB>755", "PORT=8080") under a
  // comment parse as TOML too: the canonical form, which drops the comments, is written only
  // for text that reads as TOML itself.
  if (!has_section && !reads_as_toml(text)) return dc::text_result(text, std::string(text), kName);
  std::optional<std::string> written = canonical_toml(text);
  if (!written || dc::holds_record_tag_line(*written)) return dc::text_result(text, std::string(text), kName);
  std::string_view body = *written;
  while (body.ends_with('\n')) body.remove_suffix(1);
  std::string candidate;
  candidate.reserve(kTagLine.size() + 1 + body.size() + 2);
  candidate += kTagLine;
  candidate += '\n';
  candidate += body;
  candidate += dc::final_line_end(text);
  return dc::text_result(text, prefer_non_expanding(text, std::move(candidate)), kName);
}

std::string TomlIniPlugin::decompress(std::string text, const RestoreContext& context) const {
  if (text.size() <= kTagLine.size() || !dc::has_tag_line(text, kTagLine, context.allowance)) return text;
  std::string out;
  out.reserve(text.size());
  for (const Line& line : Lines(text)) {
    if (line.text == kTagLine && line.end == "\n") continue;
    out += line.full();
  }
  return out;
}

std::string TomlIniPlugin::normalize(std::string_view text) const {
  if (scan_toml(text).too_deep) return std::string(text);
  try {
    return write_toml(toml::parse(text));
  } catch (const toml::parse_error&) {
    return std::string(text);
  }
}

}  // namespace vantrel::plugins
