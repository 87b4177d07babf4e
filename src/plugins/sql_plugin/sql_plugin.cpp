#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/byte_search.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "core/utils/worker_pool.hpp"
#include "plugins/sql_plugin/sql_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kMaskMinBytes = 51;
// Above the source-code plugin's claim: a script of statements is SQL before it is code.
constexpr float kScriptConfidence = 0.9f;

// The statement words of SQL_HEAD_RE without their word boundaries: a slice holding none of them
// cannot match it, and most slices are ruled out by this one scan.
constexpr std::string_view kSqlHeadWords[] = {"select", "insert", "update",   "delete", "create",
                                              "drop",   "alter",  "truncate", "merge",  "replace"};

const AhoCorasick& SQL_HEAD_AC() {
  static const AhoCorasick ac(kSqlHeadWords, AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether the upper-cased text holds "INSERT". Full case mapping turns a few non-ASCII letters
// into ASCII ones (dotless i, long s, the "st" ligatures), so such text is mapped before looking.
bool mentions_insert(std::string_view text) {
  if (unicode::contains_ascii_ci(text, "insert")) return true;
  return has_non_ascii(text) && unicode::to_upper(text).find("INSERT") != std::string::npos;
}

// Byte classes of the keyword scan. RE2's \b is ASCII: word bytes are [0-9A-Za-z_].
enum ByteClass : std::uint8_t { kOtherByte, kWordByte, kSpaceByte, kNonAsciiByte };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      t[c] = kWordByte;
    } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
      t[c] = kSpaceByte;
    } else if (c >= 0x80) {
      t[c] = kNonAsciiByte;
    }
  }
  return t;
}();

std::uint8_t byte_class(char c) { return kByteClass[static_cast<unsigned char>(c)]; }

// A word of at most 8 bytes folded to lower case and packed into an integer, 0 for a longer
// word. Setting bit 5 lowers the ASCII capitals and maps no other word byte onto a letter.
constexpr std::uint64_t packed_lower(std::string_view word) {
  if (word.empty() || word.size() > 8) return 0;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(word[i]) | 0x20u} << (8 * i);
  }
  return v;
}

constexpr std::uint64_t kHeadKeys[] = {
    packed_lower("select"), packed_lower("insert"), packed_lower("update"),   packed_lower("delete"),
    packed_lower("create"), packed_lower("drop"),   packed_lower("alter"),    packed_lower("truncate"),
    packed_lower("merge"),  packed_lower("replace")};
constexpr std::uint64_t kOtherKeys[] = {
    packed_lower("from"),  packed_lower("where"), packed_lower("join"),   packed_lower("having"),
    packed_lower("limit"), packed_lower("offset"), packed_lower("union"), packed_lower("all"),
    packed_lower("exists"), packed_lower("between"), packed_lower("like"), packed_lower("in")};
constexpr std::uint64_t kGroup = packed_lower("group"), kOrder = packed_lower("order"), kBy = packed_lower("by"),
                        kIs = packed_lower("is"), kNot = packed_lower("not"), kNull = packed_lower("null");

struct KeywordCount {
  std::size_t keywords = 0;
  bool head = false;  // a statement word stood as a whole word
};

// SQL_HEAD_RE and the count of SQL_KEYWORDS_RE matches, read word by word in one pass; nothing
// when the text is not ASCII. In ASCII text the patterns' case folding and white space are
// ASCII too, and every match is a whole word (both ends sit on \b and the words are letters),
// or "GROUP"/"ORDER" + spaces + "BY", "IS" + spaces + ["NOT" + spaces +] "NULL".
std::optional<KeywordCount> count_sql_keywords_ascii(std::string_view t) {
  KeywordCount out;
  const std::size_t n = t.size();
  // The end of the word that starts at `at` (at < n and t[at] is a word byte).
  auto word_end = [&](std::size_t at) {
    while (at < n && byte_class(t[at]) == kWordByte) ++at;
    return at;
  };
  // After white space from `at`, the word `key` as a whole word: the position after it.
  auto spaced_word = [&](std::size_t at, std::uint64_t key) -> std::optional<std::size_t> {
    const std::size_t from = at;
    while (at < n && byte_class(t[at]) == kSpaceByte) ++at;
    if (at == from || at >= n || byte_class(t[at]) != kWordByte) return std::nullopt;
    const std::size_t end = word_end(at);
    if (packed_lower(t.substr(at, end - at)) != key) return std::nullopt;
    return end;
  };
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t cls = byte_class(t[i]);
    if (cls != kWordByte) {
      if (cls == kNonAsciiByte) return std::nullopt;
      ++i;
      continue;
    }
    const std::size_t end = word_end(i);
    const std::size_t size = end - i;
    const std::uint64_t word = size >= 2 ? packed_lower(t.substr(i, size)) : 0;
    i = end;
    if (word == 0) continue;
    if (std::find(std::begin(kHeadKeys), std::end(kHeadKeys), word) != std::end(kHeadKeys)) {
      ++out.keywords;
      out.head = true;
    } else if (std::find(std::begin(kOtherKeys), std::end(kOtherKeys), word) != std::end(kOtherKeys)) {
      ++out.keywords;
    } else if (word == kGroup || word == kOrder) {
      if (const auto by = spaced_word(end, kBy)) {
        ++out.keywords;
        i = *by;
      }
    } else if (word == kIs) {
      if (const auto null = spaced_word(end, kNull)) {
        ++out.keywords;
        i = *null;
      } else if (const auto nt = spaced_word(end, kNot)) {
        if (const auto null2 = spaced_word(*nt, kNull)) {
          ++out.keywords;
          i = *null2;
        }
      }
    }
  }
  return out;
}

// The statement words and, for each, the words of which its statement holds one (as whole
// words, in any case) when it is SQL and not a sentence: "update t set ...", not "will update
// 3 packages"; "create table ...", not "failed to create directory".
struct StatementShape {
  std::string_view head;
  std::initializer_list<std::string_view> needs;
};

constexpr std::string_view kObjectWords[] = {
    "table",     "index",    "unique",   "view",     "schema",    "database", "function", "procedure",
    "trigger",   "sequence", "type",     "extension", "or",       "temporary", "temp",    "materialized",
    "role",      "user",     "policy",   "domain",   "if",        "column",   "constraint", "event"};

bool is_word_byte(char c) { return byte_class(c) == kWordByte; }

// The first word of `text` (after blanks), lowered; empty when it opens with no word.
std::string_view first_word(std::string_view text, std::size_t& end) {
  std::size_t at = 0;
  while (at < text.size() && byte_class(text[at]) == kSpaceByte) ++at;
  end = at;
  while (end < text.size() && is_word_byte(text[end])) ++end;
  return text.substr(at, end - at);
}

bool equals_lower(std::string_view word, std::string_view lower) {
  // Compared in place: the first word of every line is held against each statement word.
  return word.size() == lower.size() && std::equal(word.begin(), word.end(), lower.begin(), [](char a, char b) {
           return unicode::ascii_lower(a) == b;
         });
}

// Whether `statement` holds `lower` as a whole word, in any case.
bool holds_word(std::string_view statement, std::string_view lower) {
  for (std::size_t at = 0; at < statement.size();) {
    std::size_t end = 0;
    const std::size_t from = at;
    while (at < statement.size() && !is_word_byte(statement[at])) ++at;
    const std::string_view w = first_word(statement.substr(at), end);
    if (w.empty()) {
      at = std::max(at + 1, from + 1);
      continue;
    }
    if (equals_lower(w, lower)) return true;
    at += end;
  }
  return false;
}

// Whether the text reads as sentences: it ends with a full stop, or a full stop and blanks stand
// before a capital ("Delete from the archive.\tThe arguments ..." in a manual page). Quoted
// literals are passed over; no statement ends with a full stop or holds one before a blank.
bool reads_as_sentences(std::string_view statement) {
  const std::string_view t = unicode::trim_end(statement);
  if (t.ends_with('.')) return true;
  bool quoted = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\'') quoted = !quoted;
    if (quoted || t[i] != '.') continue;
    std::size_t j = i + 1;
    while (j < t.size() && byte_class(t[j]) == kSpaceByte) ++j;
    if (j > i + 1 && j < t.size() && t[j] >= 'A' && t[j] <= 'Z') return true;
  }
  return false;
}

// Whether the statement (from its first word up to its ";" or the end of its paragraph) has the
// words its first word asks for.
bool has_head_shape(std::string_view statement) {
  std::size_t end = 0;
  const std::string_view head = first_word(statement, end);
  const std::string_view rest = statement.substr(end);
  std::size_t second_end = 0;
  const std::string_view second = first_word(rest, second_end);
  if (equals_lower(head, "select")) {
    return holds_word(rest, "from") || unicode::trim_end(statement).ends_with(';');
  }
  // "INSERT [IGNORE] INTO", "REPLACE INTO", "MERGE INTO t USING": a commit subject's "Merge
  // branch 'main' into dev" is no statement.
  if (equals_lower(head, "insert") || equals_lower(head, "replace")) {
    for (std::string_view w : {"into", "ignore", "or", "low_priority", "delayed", "high_priority"}) {
      if (equals_lower(second, w)) return holds_word(rest, "into");
    }
    return false;
  }
  if (equals_lower(head, "merge")) return equals_lower(second, "into") && holds_word(rest, "using");
  if (equals_lower(head, "update")) return !second.empty() && holds_word(rest.substr(second_end), "set");
  if (equals_lower(head, "delete")) return holds_word(rest, "from");
  if (equals_lower(head, "truncate")) {
    return equals_lower(second, "table") || unicode::trim_end(statement).ends_with(';');
  }
  if (equals_lower(head, "create") || equals_lower(head, "drop") || equals_lower(head, "alter")) {
    for (std::string_view w : kObjectWords) {
      if (equals_lower(second, w)) return true;
    }
  }
  return false;
}

// Whether the statement has the shape its first word asks for, and is no sentence. The words are
// read first: most prose that opens with a statement word fails at its second word, and is then
// spared the look for sentences through the whole statement.
bool has_statement_shape(std::string_view statement) {
  return has_head_shape(statement) && !reads_as_sentences(statement);
}

// Whether the trimmed line is a comment line, which belongs to no statement.
bool is_comment_line(std::string_view t) {
  return t.starts_with("--") || t.starts_with("/*") || t.starts_with("*") || t.starts_with("#");
}

// Asked of the first word of every line: the word is packed once and held against the packed
// statement words, which is the same test as the lower-cased comparison with each of them.
bool is_statement_word(std::string_view word) {
  const std::uint64_t packed = packed_lower(word);
  if (packed == 0) return false;
  for (const std::uint64_t key : kHeadKeys) {
    if (packed == key) return true;
  }
  return false;
}

// A line a client or server writes around statements: a psql or mysql prompt or report, a
// result table's border, a row count. A text holding one is a session transcript or a log,
// whose numbers and quotes are the reader's data, not literals to mask.
bool is_session_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  // sqlite3's dot commands (".mode column") and its error reports.
  if (t.size() > 1 && t[0] == '.' && t[1] >= 'a' && t[1] <= 'z') return true;
  for (std::string_view p : {"psql:", "mysql>", "MariaDB [", "sqlite>", "Query OK,", "Empty set", "ERROR ",
                             "Rows matched:", "Records:", "Runtime error near line", "Parse error near line",
                             "Error: near line", "Error: in prepare"}) {
    if (t.starts_with(p)) {
      // "ERROR " opens a line of mysql's report only with its number ("ERROR 1062 (23000)").
      return p != "ERROR " || (t.size() > 6 && t[6] >= '0' && t[6] <= '9');
    }
  }
  // A server's own reports that quote statements: the slow query log's entry heads and the
  // InnoDB monitor's deadlock report (its transactions, threads and record locks).
  for (std::string_view p : {"# Time: ", "# User@Host: ", "# Query_time: ", "# Thread_id: ", "SET timestamp=",
                             "*** (", "RECORD LOCKS space id ", "MySQL thread id ", "MariaDB thread id ",
                             "mysql tables in use ", "LATEST DETECTED DEADLOCK"}) {
    if (t.starts_with(p)) return true;
  }
  if (t.starts_with('(') && (contains(t, " row)") || contains(t, " rows)"))) return true;
  if (contains(t, " rows in set") || contains(t, " row in set")) return true;
  // psql's prompt ("shop=# ", "shop=> ", "shop-# ") names the database.
  const std::size_t blank = t.find(' ');
  const std::string_view word = t.substr(0, blank);
  if (word.size() > 2 && (word.ends_with("=#") || word.ends_with("=>") || word.ends_with("-#"))) return true;
  if (t.size() >= 3 && t.find('+') != std::string_view::npos && t.find_first_not_of("+-") == std::string_view::npos)
    return true;
  // A column-mode result's rule: groups of dashes between blanks ("--  ----  ---").
  const std::string_view rule = unicode::trim_end(t);
  return rule.find("  ") != std::string_view::npos && rule.find_first_not_of("- ") == std::string_view::npos &&
         rule.find("- ") != std::string_view::npos;
}

}  // namespace

bool is_statement_text(std::string_view text) {
  // Lines that belong to a statement against the other lines that carry text. Comment lines
  // count for neither side.
  std::size_t statement_lines = 0;
  std::size_t other_lines = 0;
  bool in_statement = false;
  std::string_view statement;  // from the head line to the current line
  bool shaped = false;
  bool any_shaped = false;
  // A session line anywhere makes the text no statement text, whatever the counts say; so the
  // counts are read first, and the lines are held against the many session forms only when
  // the counts would make it one. Most texts that reach here (prose whose line opens with
  // "update" or "merge") fail on the counts.
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) {
      in_statement = false;
      return false;
    }
    if (is_comment_line(t)) return false;
    if (!in_statement) {
      std::size_t end = 0;
      if (is_statement_word(first_word(t, end))) {
        in_statement = true;
        shaped = false;
        statement = std::string_view(t.data(), 0);
      }
    }
    if (in_statement) {
      ++statement_lines;
      // The statement so far, as one view over the text.
      statement = std::string_view(statement.data(), static_cast<std::size_t>(t.data() + t.size() - statement.data()));
      if (!shaped && statement.size() <= 4096) shaped = has_statement_shape(statement);
      any_shaped = any_shaped || shaped;
      if (t.ends_with(';')) in_statement = false;
    } else {
      ++other_lines;
    }
    return false;
  });
  // A good share of the text is statements: a log line or a paragraph that holds one is no SQL
  // file, while a statement with a line of context above and below it is still SQL.
  if (!any_shaped || 2 * statement_lines < other_lines) return false;
  // A blank line is no session line (each form needs a visible byte).
  return !for_each_line(text, [](std::string_view line) { return is_session_line(line); });
}

namespace {

// The words a statement of a script may open with besides the statement words: settings,
// grants, comments on objects, transaction and block ends, a schema switch.
constexpr std::string_view kScriptWords[] = {
    "set",     "grant",   "revoke",  "comment", "begin",   "commit",     "rollback", "start",  "end",
    "use",     "lock",    "unlock",  "with",    "declare", "analyze",    "vacuum",   "call",   "do",
    "savepoint", "release", "show",  "explain", "reindex", "refresh",    "copy",     "rename", "flush",
    "prepare", "execute", "deallocate", "discard", "reset", "cluster",  "checkpoint", "security", "values"};

std::size_t comment_start(std::string_view line);

bool is_script_word(std::string_view word) {
  if (is_statement_word(word)) return true;
  for (std::string_view w : kScriptWords) {
    if (equals_lower(word, w)) return true;
  }
  return false;
}

}  // namespace

bool is_sql_script(std::string_view text) {
  // Each shaped statement ends at a ";" on a line of its own, so a script holds two of them at
  // least: the prose paragraphs that open with a statement word and reach here hold none.
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos || text.find(';', semicolon + 1) == std::string_view::npos) return false;
  bool in_statement = false;
  bool in_block_comment = false;
  bool failed = false;
  std::string_view statement;
  std::size_t shaped = 0;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (in_block_comment) {
      in_block_comment = !contains(t, "*/");
      return false;
    }
    if (t.empty()) return false;  // a function body may hold blank lines: the ";" ends a statement
    if (!in_statement) {
      if (t.starts_with("--")) return false;
      if (t.starts_with("/*")) {
        // A comment block, or MySQL's versioned statement "/*!40101 SET NAMES utf8 */;".
        in_block_comment = !contains(t.substr(2), "*/");
        return false;
      }
      // A psql meta-command ("\connect shop", pg_dump's "\restrict <key>") fills its one line.
      if (t.starts_with('\\') && t.size() > 1 && t[1] >= 'a' && t[1] <= 'z') return false;
      std::size_t end = 0;
      if (!is_script_word(first_word(t, end)) || end == 0) {
        failed = true;
        return true;
      }
      in_statement = true;
      statement = std::string_view(t.data(), 0);
    }
    statement = std::string_view(statement.data(), static_cast<std::size_t>(t.data() + t.size() - statement.data()));
    if (unicode::trim_end(t.substr(0, comment_start(t))).ends_with(';')) {
      in_statement = false;
      if (statement.size() <= 4096 && has_statement_shape(statement)) ++shaped;
    }
    return false;
  });
  if (failed || in_statement || in_block_comment || shaped < 2) return false;
  return !for_each_line(text, [](std::string_view line) { return is_session_line(line); });
}

namespace {

// Where the line's "--" comment starts (outside a quoted literal), or the line's size.
std::size_t comment_start(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\'') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '-' && i + 1 < line.size() && line[i + 1] == '-') {
      return i;
    }
  }
  return line.size();
}

// String and number literals in one pattern, so that a number inside a kept string stays too.
const Regex& LITERAL_RE() { return VT_REGEX(R"('(?:''|[^'\n])*'|\b\d+(\.\d+)?\b)"); }

// Whether the string literal at [start, end) of `code` names an object rather than holding a
// value: cast to an object identifier type ('public.orders_id_seq'::regclass) or the sequence
// of nextval, currval or setval.
bool is_name_literal(std::string_view code, std::size_t start, std::size_t end) {
  const std::string_view after = code.substr(end);
  if (after.size() > 5 && after.starts_with("::") && equals_lower(after.substr(2, 3), "reg") &&
      is_word_byte(after[5])) {
    return true;
  }
  const std::string_view before = unicode::trim_end(code.substr(0, start));
  return ends_with_ascii_ci(before, "nextval(") || ends_with_ascii_ci(before, "currval(") ||
         ends_with_ascii_ci(before, "setval(");
}

void mask_code(std::string_view code, std::string& out) {
  if (code.find_first_of("0123456789'") == std::string_view::npos) {
    out.append(code);
    return;
  }
  out.append(LITERAL_RE().replace_all_with(code, [&](const Captures& caps, std::string& into) {
    const Match& m = caps.whole();
    if (code[m.start] != '\'') {
      into += '?';
    } else if (is_name_literal(code, m.start, m.end)) {
      into.append(m.text);
    } else {
      into += "'?'";
    }
  }));
}

// A client's completion tag ("INSERT 0 5000", "UPDATE 39", "COPY 12"), as psql prints it after
// each statement it ran: the count of rows is the statement's result, not a literal.
bool is_completion_tag(std::string_view t) {
  const std::size_t blank = t.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view word = t.substr(0, blank);
  std::size_t numbers = 0;
  for (std::string_view rest = t.substr(blank); !rest.empty(); ++numbers) {
    if (rest[0] != ' ' || rest.size() < 2) return false;
    rest.remove_prefix(1);
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0) return false;
    rest.remove_prefix(digits);
  }
  if (word == "INSERT") return numbers == 2;
  for (std::string_view w : {"UPDATE", "DELETE", "SELECT", "COPY", "MERGE", "MOVE", "FETCH"}) {
    if (word == w) return numbers == 1;
  }
  return false;
}

}  // namespace

// Literals are masked in the code of the lines that belong to statements only: a comment keeps
// its words and numbers, a line of a server's report around the statements keeps its ids and
// times, and a quote never pairs with one on another line, so the apostrophe of "doesn't" in a
// comment or a line of prose cannot swallow the text up to the next quote.
std::string mask_literals_by_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_statement = false;
  // A statement that defines the schema (CREATE, ALTER, DROP) holds no values: its column sizes,
  // defaults, checks and a view's constants are the schema the reader asked for.
  bool defines_schema = false;
  for (const Line& line : Lines(text)) {
    const std::string_view t = unicode::trim(line.text);
    bool statement_line = false;
    if (t.empty() || is_completion_tag(t)) {
      in_statement = false;
    } else if (!is_comment_line(t)) {
      std::size_t end = 0;
      if (!in_statement) {
        const std::string_view head = first_word(t, end);
        in_statement = is_statement_word(head);
        defines_schema =
            equals_lower(head, "create") || equals_lower(head, "alter") || equals_lower(head, "drop");
      }
      statement_line = in_statement && !defines_schema;
      if (t.ends_with(';')) in_statement = false;
    }
    const std::size_t cut = statement_line ? comment_start(line.text) : 0;
    mask_code(line.text.substr(0, cut), out);
    out.append(line.text.substr(cut));
    out.append(line.end);
  }
  return out;
}

const Regex& SQL_HEAD_RE() {
  return VT_REGEX(R"((?i)\b(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|TRUNCATE|MERGE|REPLACE)\b)");
}

const Regex& SQL_KEYWORDS_RE() {
  return VT_REGEX(
      R"((?i)\b(SELECT|INSERT|UPDATE|DELETE|CREATE|DROP|ALTER|TRUNCATE|MERGE|REPLACE|FROM|WHERE|JOIN|GROUP\s+BY|ORDER\s+BY|HAVING|LIMIT|OFFSET|UNION|ALL|EXISTS|IN|BETWEEN|LIKE|IS\s+NULL|IS\s+NOT\s+NULL)\b)");
}

const Regex& INSERT_VALUES_RE() { return VT_REGEX(R"((?i)(VALUES\s*)\((?P<vals>.*)\))"); }
const Regex& STR_LITERAL_RE() { return VT_REGEX(R"('(?:''|[^'\n])*')"); }
const Regex& NUM_LITERAL_RE() { return VT_REGEX(R"(\b\d+(\.\d+)?\b)"); }
const Regex& NUM_NORM_RE() { return VT_REGEX(R"(\b\d+\b)"); }
const Regex& STR_NORM_RE() { return VT_REGEX(R"('.*?')"); }

std::span<const std::string_view> SqlPlugin::detect_words() const { return kSqlHeadWords; }

std::pair<bool, float> SqlPlugin::keyword_score(std::string_view text) const {
  const std::size_t len = text.size();
  if (len < min_detect_len || len == 0) return {false, 0.0f};
  std::size_t k = 0;
  if (const std::optional<KeywordCount> count = count_sql_keywords_ascii(text)) {
    // The answer of the statement-word scan and the two patterns below, in one pass: in ASCII
    // text a statement word as a whole word is one as a substring too.
    if (!count->head) return {false, 0.0f};
    k = count->keywords;
  } else {
    if (!SQL_HEAD_AC().is_match(text) || !SQL_HEAD_RE().is_match(text)) return {false, 0.0f};
    auto it = SQL_KEYWORDS_RE().find_iter(text);
    while (it.next()) ++k;
  }
  if (k == 0) return {false, 0.0f};
  const float c = std::min(15.0f * static_cast<float>(k) / static_cast<float>(len), 0.95f);
  // A single keyword must be dense to count.
  if (k == 1 && c <= 0.25f) return {false, c};
  return {true, std::max(c, 0.4f)};
}

namespace {

// The second byte of each statement word, lowered, by its first byte in either case (0 for a
// byte no statement word opens with; "d" opens two words, "delete" and "drop"). Setting bit 5
// maps only the capitals onto the lower-case letters, so a line whose first two visible bytes
// fail this is passed over without its first word being read: most lines of a history ("commit",
// "Author:", "Date:", a stat line's path) fail at one of them.
constexpr std::array<char, 256> kHeadSeconds = [] {
  std::array<char, 256> t{};
  for (std::string_view w : kSqlHeadWords) {
    const auto c = static_cast<unsigned char>(w[0]);
    if (c != 'd') {
      t[c] = w[1];
      t[c - 'a' + 'A'] = w[1];
    }
  }
  return t;
}();

bool may_open_statement_word(char first, char second) {
  const auto c = static_cast<unsigned char>(first);
  const char lowered = static_cast<char>(second | 0x20);
  if (c == 'd' || c == 'D') return lowered == 'e' || lowered == 'r';
  return kHeadSeconds[c] != 0 && kHeadSeconds[c] == lowered;
}

// The first word of the line that opens at `start`, trimmed of Unicode white space, is a
// statement word: the way of a line whose first visible byte lies beyond ASCII.
[[gnu::noinline]] bool trimmed_line_opens_with_statement_word(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  const char* const lf = memchr_short(text.data() + start, n - start, '\n');
  std::size_t end = lf == nullptr ? n : static_cast<std::size_t>(lf - text.data());
  if (lf != nullptr && end > start && text[end - 1] == '\r') --end;
  std::size_t word_end = 0;
  return is_statement_word(first_word(unicode::trim(text.substr(start, end - start)), word_end));
}

// Whether the line that opens at `start` (a line of the for_each_line walk, cut at its "\n")
// opens with a statement word, as is_statement_text reads its first word. Asked of every line
// start, it is kept in the walk's loop.
[[gnu::always_inline]] inline bool line_opens_with_statement_word(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  // Leading ASCII blanks are passed over here. Where a visible ASCII byte follows them, the
  // trimmed line starts there, and its first word (of ASCII word bytes, which no trimmed white
  // space is) is the same; only a byte beyond ASCII needs the Unicode trim.
  std::size_t i = start;
  while (i < n && text[i] != '\n' && byte_class(text[i]) == kSpaceByte) ++i;
  if (i == n || text[i] == '\n') return false;
  if (byte_class(text[i]) == kNonAsciiByte) return trimmed_line_opens_with_statement_word(text, start);
  if (i + 1 == n || !may_open_statement_word(text[i], text[i + 1])) return false;
  // No statement word is longer than eight bytes: a ninth word byte rules the word out.
  std::size_t end = i + 1;
  while (end < n && end - i <= 8 && is_word_byte(text[end])) ++end;
  return end - i <= 8 && is_statement_word(text.substr(i, end - i));
}

// Whether some line opens with a statement word, which is_statement_text needs. A text that
// holds one of the words only inside its lines (a commit message that mentions an update) is
// ruled out by its line starts, before the keywords of the whole text are counted. Nearly every
// slice that holds a statement word somewhere comes here (a history's messages say "update" and
// "create"), so the line feeds are found sixteen bytes at a time and only line starts are read.
bool any_line_opens_with_statement_word(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0) return false;
  if (line_opens_with_statement_word(text, 0)) return true;
  return for_each_byte(text, '\n', [&](std::size_t lf) {
    return lf + 1 < n && line_opens_with_statement_word(text, lf + 1);
  });
}

}  // namespace

Detection SqlPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  if (!any_line_opens_with_statement_word(text)) return {false, 0.0f};
  // A script made of statements and comments alone is SQL as a whole, its settings and comment
  // blocks included, whatever the share of its statement lines.
  if (is_sql_script(text)) return {true, kScriptConfidence};
  // Both tests must pass and neither changes anything: the statement shapes, which prose that
  // opens a line with "update" or "merge" fails, are read before the words of the whole text
  // are counted.
  if (!is_statement_text(text)) return {false, 0.0f};
  const auto score = keyword_score(text);
  if (!score.first) return {false, 0.0f};
  return {score.first, score.second};
}

namespace {

bool opens_a_line(std::string_view text, std::string_view head) {
  for (std::size_t at = text.find(head); at != std::string_view::npos; at = text.find(head, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return true;
  }
  return false;
}

constexpr std::string_view kQueryTimeHead = "# Query_time: ";
constexpr std::string_view kUserHostHead = "# User@Host: ";

}  // namespace

bool is_slow_query_log(std::string_view text) {
  return opens_a_line(text, kQueryTimeHead) && opens_a_line(text, kUserHostHead);
}

namespace {

// Below this a part would take less time to search than to hand to a thread.
constexpr std::size_t kPartedBytes = std::size_t{1} << 20;

// opens_a_line's answer for a large input, searched in line-aligned parts side by side on the
// pool: the head holds no line feed, so each occurrence lies whole in one part, and a part starts
// where a line does. The search reads all of nearly every input (few hold either head), which
// on one thread held up the checks that run beside it.
bool some_line_opens(std::string_view text, std::string_view head, WorkerPool& pool) {
  const std::vector<std::string_view> parts = line_aligned_parts(text, pool.thread_count());
  std::vector<std::uint8_t> found(parts.size(), 0);
  pool.for_each_index(parts.size(), [&](std::size_t i) { found[i] = opens_a_line(parts[i], head) ? 1 : 0; });
  return std::find(found.begin(), found.end(), std::uint8_t{1}) != found.end();
}

}  // namespace

bool SqlPlugin::declines_input(std::string_view text) const {
  WorkerPool& pool = WorkerPool::global();
  if (text.size() < kPartedBytes || pool.thread_count() < 2) return is_slow_query_log(text);
  // is_slow_query_log's answer.
  return some_line_opens(text, kQueryTimeHead, pool) && some_line_opens(text, kUserHostHead, pool);
}

std::optional<std::uint32_t> SqlPlugin::input_marks(std::string_view part) const {
  // A part starts where a line does, so a head at its start opens a line of the input.
  return opens_a_line(part, kQueryTimeHead) ? 1u : 0u;
}

bool SqlPlugin::declines_marked_input(std::string_view text, std::uint32_t marks) const {
  if ((marks & 1u) == 0) return false;
  WorkerPool& pool = WorkerPool::global();
  if (text.size() < kPartedBytes || pool.thread_count() < 2) return opens_a_line(text, kUserHostHead);
  return some_line_opens(text, kUserHostHead, pool);
}

bool is_database_dump(std::string_view text) {
  std::string_view first;
  std::string_view second;
  // The header's first lines of text: pg_dump's stands between two "--" lines. A recent
  // mariadb-dump writes its sandbox-mode comment above its header.
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_end(line);
    if (t.empty() || t == "--") return false;
    if (first.data() == nullptr && t.starts_with("/*M!999999\\- enable the sandbox mode */")) return false;
    (first.data() == nullptr ? first : second) = t;
    return second.data() != nullptr;
  });
  for (std::string_view head : {"-- PostgreSQL database dump", "-- PostgreSQL database cluster dump",
                                "-- MySQL dump ", "-- MariaDB dump "}) {
    if (first.starts_with(head)) return true;
  }
  return first == "PRAGMA foreign_keys=OFF;" && second == "BEGIN TRANSACTION;";
}

void SqlPlugin::truncate_insert_values(const Captures& caps, std::string& out) const {
  const std::string_view vals = caps.name("vals").value_or(std::string_view{});
  if (vals.size() > max_values_bytes) {
    fmt::format_to(std::back_inserter(out), "{}(... {} bytes truncated ...)", caps.get(1).value_or(""),
                   vals.size());
  } else {
    out.append(caps.str());
  }
}

std::uint32_t SqlPlugin::input_facts(std::string_view text) const {
  return is_database_dump(text) ? kDatabaseDump : 0;
}

std::string SqlPlugin::rewrite(std::string_view input, bool dump) const {
  std::string text(input);
  if (redact_with != nullptr) {
    if (auto redacted = redact_with->redact(text)) text = std::move(*redacted);
  }
  // A dump's values are its content: no list is cut and no literal masked.
  if (dump || is_database_dump(text)) return text;
  if (mentions_insert(text)) {
    text = INSERT_VALUES_RE().replace_all_with(
        text, [&](const Captures& caps, std::string& out) { truncate_insert_values(caps, out); });
  }
  if (mask_literals && text.size() >= kMaskMinBytes) text = mask_literals_by_line(text);
  return text;
}

CompressResult SqlPlugin::compress(const Slice& slice, const CompressContext& context) const {
  CompressResult result;
  result.tokens.push_back(
      Token::make_text(CowStr::borrowed(arena_copy(context.arena, rewrite(slice.view(), (context.input_facts & kDatabaseDump) != 0)))));
  result.plugin = std::string(kName);
  return result;
}

std::string SqlPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string SqlPlugin::normalize(std::string_view text) const {
  const std::string numbers = NUM_NORM_RE().replace_all(text, "?");
  return STR_NORM_RE().replace_all(numbers, "'?'");
}

}  // namespace vantrel::plugins
