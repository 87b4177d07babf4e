#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/db_log_plugin/db_log_plugin.hpp"
#include "plugins/common/gate_words.hpp"
#include "plugins/common/line_records.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kDetectLines = 10;
constexpr float kDetectShare = 0.3f;
constexpr double kSlowMillis = 100.0;
constexpr std::size_t kLabelMaxBytes = 120;
constexpr std::size_t kJsonValueMaxBytes = 80;

const Regex& pg_line_pattern() {
  return VT_REGEX(
      R"(^(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2}\.\d{3}\s[A-Z]+)\s+\[(?P<pid>\d+)\]\s+(?:(?P<session>[\w.\-\[\]]*@[\w.\-\[\]]*)\s+)?(?P<level>[A-Z]+):\s+(?P<msg>.*)$)");
}
const Regex& pg_duration_pattern() {
  return VT_REGEX(
      R"(^(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2}\.\d{3}\s[A-Z]+)\s+\[(?P<pid>\d+)\]\s+(?:(?P<session>[\w.\-\[\]]*@[\w.\-\[\]]*)\s+)?LOG:\s+duration:\s+(?P<duration>[0-9.]+)\s+ms\s+(?P<msg>.*)$)");
}
// A server line whose prefix names the session ("%m [%p] %q%u@%d "): no row of its own, but
// text of this format, so it counts when the plugin decides whether the slice is a server log.
const Regex& pg_session_line_pattern() {
  return VT_REGEX(
      R"(^\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2}(?:\.\d{1,6})?\s[A-Z]+\s+\[\d+\]\s+[\w.\-\[\]]*@[\w.\-\[\]]*\s+(?:LOG|ERROR|FATAL|PANIC|WARNING|NOTICE|INFO|DEBUG[1-5]?|DETAIL|HINT|STATEMENT|CONTEXT|QUERY|LOCATION):\s)");
}
// MySQL 8 writes "2024-05-14T08:00:00.412345Z"; MariaDB (and MySQL before 5.7) the local time as
// "2024-05-14  8:00:00", the hour padded with a space.
const Regex& mysql_pattern() {
  return VT_REGEX(
      R"(^(?P<time>\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}:\d{2}\.\d{6}Z| {1,2}\d{1,2}:\d{2}:\d{2}))\s+(?P<tid>\d+)\s+\[(?P<level>[A-Za-z]+)\]\s+(?P<msg>.*)$)");
}
const Regex& mongo_ctx_pattern() {
  return VT_REGEX(R"re("ctx"\s*:\s*"(?P<ctx>[^"]+)".*"msg"\s*:\s*"(?P<msg>[^"]+)")re");
}
const Regex& redis_pattern() {
  return VT_REGEX(
      R"(^(?P<pid>\d+):(?P<role>[A-Z])\s+(?P<time>\d{1,2}\s+\w+\s+\d{4}\s+\d{2}:\d{2}:\d{2}\.\d{3})\s+(?P<level>[*#-])\s+(?P<msg>.*)$)");
}

// A local time and a thread number in front of a bracketed level open many an application's log
// line too: there only the server's own level words make the line a server's.
bool is_server_level(std::string_view time, std::string_view level) noexcept {
  if (time.find('T') != std::string_view::npos) return true;
  for (std::string_view own : {"Note", "Warning", "ERROR", "System"}) {
    if (level == own) return true;
  }
  return false;
}

// PostgreSQL and MySQL lines start with a date: four digits and "-". \d also takes non-ASCII
// decimal digits, so a byte above 0x7f leaves the decision to the pattern.
bool may_start_with_date(std::string_view line) noexcept {
  if (line.size() < 5) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (unicode::is_non_ascii_byte(line[i])) return true;
    if (!unicode::is_ascii_digit(line[i])) return false;
  }
  return line[4] == '-';
}

// Redis lines start with the process id and ":".
bool may_start_with_pid(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size() && unicode::is_ascii_digit(line[i])) ++i;
  if (i < line.size() && unicode::is_non_ascii_byte(line[i])) return true;
  return i > 0 && i < line.size() && line[i] == ':';
}

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_json_space(std::string_view s) noexcept {
  while (!s.empty() && is_json_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_json_space(s.back())) s.remove_suffix(1);
  return s;
}

// Bits of json_keys: which quoted keys a line holds.
enum JsonKey : unsigned { kMsgKey = 1, kCtxKey = 2, kSKey = 4, kCKey = 8 };

// One sweep for the four keys, by their last letter and closing quote (JSON lines are full of
// quotation marks, so searching for those first would stop at every one).
unsigned json_keys(std::string_view line) noexcept {
  return line_records::which_anchored(line,
                                            {{"\"msg\"", 3}, {"\"ctx\"", 3}, {"\"s\"", 1}, {"\"c\"", 1}});
}

// A line that may be a MongoDB structured record: one object that names "msg", "s" and "c"
// (or spells a key with escapes, which only the reader can tell).
bool may_be_mongo_json(std::string_view line, unsigned keys) noexcept {
  const std::string_view t = trim_json_space(line);
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return false;
  constexpr unsigned kAll = kMsgKey | kSKey | kCKey;
  return (keys & kAll) == kAll || t.find('\\') != std::string_view::npos;
}

// Whether the decimal text is a number of at least kSlowMillis; text that is not one number
// ("1.2.3", ".") is not slow.
bool is_slow(std::string_view duration) noexcept {
  double value = 0;
  const char* end = duration.data() + duration.size();
  const auto res = std::from_chars(duration.data(), end, value, std::chars_format::fixed);
  return res.ec == std::errc() && res.ptr == end && value >= kSlowMillis;
}

// The severity of a line taken by the MongoDB context pattern: the quoted text after the
// first `"s":`, up to the next `"s":`.
std::string_view context_severity(std::string_view line) noexcept {
  constexpr std::string_view kKey = "\"s\":";
  const std::size_t at = line.find(kKey);
  if (at == std::string_view::npos) return "?";
  std::string_view rest = line.substr(at + kKey.size());
  rest = rest.substr(0, rest.find(kKey));
  const std::size_t open = rest.find('"');
  if (open == std::string_view::npos) return "?";
  rest.remove_prefix(open + 1);
  return rest.substr(0, rest.find('"'));
}

// The user and database of a PostgreSQL line whose prefix names them ("%q%u@%d"), after the pid.
template <typename Captures>
void append_session(const Captures& caps, std::string& row) {
  const auto session = caps.name("session");
  if (!session || session->empty()) return;
  row += ' ';
  row += *session;
}

void join_words(std::string_view text, std::string& out) {
  std::size_t pos = 0;
  bool first = true;
  for (std::string_view w = next_white_space_word(text, pos); !w.empty();
       w = next_white_space_word(text, pos)) {
    if (!first) out += ' ';
    out += w;
    first = false;
  }
}

std::string cut_with_ellipsis(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::string out(DbLogPlugin::truncate_utf8_safe(text, max));
  out += "...";
  return out;
}

// "find=users" for the first of the well-known commands the object holds, else "cmd=" and its
// first key in byte order; nothing for an empty object or another kind of value.
std::optional<std::string> compact_mongo_command(const json::Value& command) {
  if (!command.is_object() || command.members.empty()) return std::nullopt;
  static constexpr std::string_view kCommands[] = {"find",   "aggregate", "insert",  "update",
                                                   "delete", "count",     "distinct"};
  for (std::string_view key : kCommands) {
    if (const json::Value* v = command.get(key)) {
      std::string part(key);
      part += '=';
      part += DbLogPlugin::compact_json_value(*v);
      return part;
    }
  }
  return "cmd=" + command.members.front().key;
}

// A PostgreSQL line under a log_line_prefix of the user's own ('%t [%p]: [%l-1] user=%u,db=%d ',
// '%m [%p] %q%u@%d '): a date and time with its zone, the process id in brackets, the rest of
// the prefix, then the level word with the colon and two spaces the server writes after it.
// `head` is the shape of the prefix up to the process id (digits as "0"), which repeats from
// line to line of one server's log; the rest of the prefix is the session.
struct PgPrefixed {
  std::string head;
  std::string_view pid, session, level, msg;
};

constexpr std::string_view kPgLevels[] = {"LOG",       "ERROR",   "FATAL",  "PANIC", "WARNING", "NOTICE",
                                          "INFO",      "DEBUG1",  "DEBUG2", "DEBUG3", "DEBUG4", "DEBUG5",
                                          "DETAIL",    "HINT",    "STATEMENT", "CONTEXT", "QUERY", "LOCATION"};

constexpr std::size_t kPrefixArea = 256;

std::optional<PgPrefixed> read_pg_prefixed(std::string_view line) {
  // "YYYY-MM-DD HH:MM:SS", then an optional fraction, a space and the zone.
  static constexpr std::string_view kShape = "0000-00-00 00:00:00";
  if (line.size() < 40 || line.find('|') != std::string_view::npos) return std::nullopt;
  for (std::size_t k = 0; k < kShape.size(); ++k) {
    if (kShape[k] == '0' ? !unicode::is_ascii_digit(line[k]) : line[k] != kShape[k]) return std::nullopt;
  }
  std::size_t i = kShape.size();
  if (line[i] == '.') {
    ++i;
    const std::size_t digits = i;
    while (i < line.size() && unicode::is_ascii_digit(line[i])) ++i;
    if (i == digits) return std::nullopt;
  }
  if (i >= line.size() || line[i] != ' ') return std::nullopt;
  const std::size_t zone = ++i;
  const auto zone_char = [](char c) {
    return unicode::is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '-';
  };
  while (i < line.size() && zone_char(line[i])) ++i;
  if (i == zone || i >= line.size() || line[i] != ' ') return std::nullopt;
  // The prefix, process id and level word included, stands within its first bytes: the search
  // looks no further, so that a long line with many brackets costs no more than a short one.
  const std::string_view area = line.substr(0, kPrefixArea);
  // The first bracket of digits alone is the process id.
  std::size_t open = area.find('[', i);
  std::size_t close = std::string_view::npos;
  while (open != std::string_view::npos) {
    close = area.find(']', open);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = line.substr(open + 1, close - open - 1);
    if (!inner.empty() && std::all_of(inner.begin(), inner.end(), unicode::is_ascii_digit)) break;
    open = area.find('[', open + 1);
  }
  if (open == std::string_view::npos) return std::nullopt;
  PgPrefixed p;
  p.pid = line.substr(open + 1, close - open - 1);
  // The level: the first level word after the process id, alone between a space (or the id's
  // bracket) and its ":  ".
  std::size_t level_at = std::string_view::npos;
  for (std::size_t colon = area.find(":  ", close); colon != std::string_view::npos;
       colon = area.find(":  ", colon + 1)) {
    const std::size_t space = area.rfind(' ', colon);
    const std::size_t start = space == std::string_view::npos || space < close ? close + 1 : space + 1;
    const std::string_view word = area.substr(start, colon - start);
    if (std::find(std::begin(kPgLevels), std::end(kPgLevels), word) != std::end(kPgLevels)) {
      level_at = start;
      p.level = word;
      p.msg = line.substr(colon + 3);
      break;
    }
  }
  if (level_at == std::string_view::npos || p.msg.empty()) return std::nullopt;
  // The session: what the prefix holds besides the time and the process id, on one line.
  std::string_view before = unicode::trim(line.substr(i, open - i));
  std::string_view after = unicode::trim(line.substr(close + 1, level_at - close - 1));
  if (after.starts_with(':')) after = unicode::trim(after.substr(1));
  if (!before.empty() && !after.empty()) return std::nullopt;  // one piece, so that it reads as one
  p.session = before.empty() ? after : before;
  p.head.reserve(close + 1);
  for (std::size_t k = 0; k <= close; ++k) {
    const char c = line[k];
    if (unicode::is_ascii_digit(c)) {
      if (p.head.empty() || p.head.back() != '0') p.head += '0';
    } else {
      p.head += c;
    }
  }
  return p;
}

// The shapes of prefix that at least two lines of the text share.
std::vector<std::string> repeated_pg_heads(std::string_view text, std::size_t max_lines) {
  std::vector<std::pair<std::string, std::size_t>> seen;
  std::size_t taken = 0;
  for_each_line(text, [&](std::string_view line) {
    ++taken;
    if (auto p = read_pg_prefixed(line)) {
      auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == p->head; });
      if (it == seen.end()) {
        if (seen.size() < 8) seen.emplace_back(std::move(p->head), 1);
      } else {
        ++it->second;
      }
    }
    return taken == max_lines;
  });
  std::vector<std::string> heads;
  for (auto& [head, n] : seen) {
    if (n >= 2) heads.push_back(std::move(head));
  }
  return heads;
}

// Whether `tag` ("PG|" or "MY|") starts a line of the text, bare or after "!".
bool has_row_tag(std::string_view text, std::string_view tag) noexcept {
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    std::size_t start = at;
    if (start > 0 && text[start - 1] == '!') --start;
    if (start == 0 || text[start - 1] == '\n') return true;
  }
  return false;
}

// Whether a PostgreSQL or MySQL row stands in the text. Most documents hold neither tag, which a
// sweep for the pairs "G|" and "Y|" tells at once.
bool has_row(std::string_view text) noexcept {
  const unsigned found = line_records::which_anchored(text, {{"PG|", 1}, {"MY|", 1}});
  return ((found & 1u) != 0 && has_row_tag(text, "PG|")) || ((found & 2u) != 0 && has_row_tag(text, "MY|"));
}

// Restores one PostgreSQL or MySQL row as "[tag] field field: field".
bool expand_row(std::string_view line, std::string& out) {
  static constexpr std::string_view kTags[] = {"!PG|", "PG|", "!MY|", "MY|"};
  for (std::string_view tag : kTags) {
    if (!line.starts_with(tag)) continue;
    const auto f = line_records::split_fields(line.substr(tag.size()), 3);
    out += '[';
    out += tag.substr(0, tag.size() - 1);
    out += "] ";
    out += f[0];
    out += ' ';
    if (f.size() > 1) out += f[1];
    out += ": ";
    if (f.size() > 2) out += f[2];
    return true;
  }
  return false;
}

// The row of a PostgreSQL line from its parts, as the rows of the default prefixes read.
void pg_row(std::string_view pid, std::string_view session, std::string_view level, std::string_view msg,
            std::string& row) {
  static constexpr std::string_view kDuration = "duration: ";
  std::string_view duration;
  std::string_view label;
  if (level == "LOG" && msg.starts_with(kDuration)) {
    const std::string_view rest = msg.substr(kDuration.size());
    const std::size_t number_end = rest.find_first_not_of("0123456789.");
    if (number_end != 0 && number_end != std::string_view::npos && rest.substr(number_end).starts_with(" ms")) {
      label = rest.substr(number_end + 3);
      if (!label.empty() && (label.front() == ' ' || label.front() == '\t') && !unicode::trim(label).empty())
        duration = rest.substr(0, number_end);
    }
  }
  row = duration.empty() && DbLogPlugin::is_db_error_level(level) ? "!PG|pid=" : "PG|pid=";
  row += pid;
  if (!session.empty()) {
    row += ' ';
    row += session;
  }
  if (!duration.empty()) {
    row += is_slow(duration) ? "|SLOW|" : "|DUR|";
    row += duration;
    row += "ms|";
    row += DbLogPlugin::compact_query_label(label);
    return;
  }
  row += '|';
  row += level;
  row += '|';
  row += msg;
}

// The row of a line under a prefix of the user's own whose shape is one of `heads`.
bool prefixed_row(std::string_view line, const std::vector<std::string>& heads, std::string* row) {
  if (heads.empty() || !may_start_with_date(line)) return false;
  const auto p = read_pg_prefixed(line);
  if (!p || std::find(heads.begin(), heads.end(), p->head) == heads.end()) return false;
  if (row != nullptr) pg_row(p->pid, p->session, p->level, p->msg, *row);
  return true;
}

}  // namespace

DbLogPlugin::DbLogPlugin()
    : pg_line_re_(pg_line_pattern()),
      pg_duration_re_(pg_duration_pattern()),
      mysql_re_(mysql_pattern()),
      mongo_ctx_re_(mongo_ctx_pattern()),
      redis_re_(redis_pattern()) {}

bool DbLogPlugin::is_db_error_level(std::string_view level) {
  // "F" is MongoDB's fatal severity, beside its "E" and "W".
  static constexpr std::string_view kLevels[] = {"E",     "F",     "W",      "ERR",    "ERROR",
                                                 "FATAL", "PANIC", "SEVERE", "WARNING"};
  if (level.size() > 7) return false;
  std::string upper(level);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  for (std::string_view l : kLevels) {
    if (upper == l) return true;
  }
  return false;
}

std::string_view DbLogPlugin::truncate_utf8_safe(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  return text.substr(0, unicode::floor_char_boundary(text, max));
}

std::string DbLogPlugin::compact_sql_statement(std::string_view text) {
  std::string out;
  join_words(text, out);
  return cut_with_ellipsis(std::move(out), kLabelMaxBytes);
}

std::string DbLogPlugin::compact_redis_message(std::string_view message) {
  std::string out;
  join_words(message, out);
  return out;
}

std::string DbLogPlugin::compact_query_label(std::string_view message) {
  const std::string_view trimmed = unicode::trim(message);
  const std::string lower = unicode::ascii_lowercase(trimmed);
  std::string_view source = trimmed;
  if (const std::size_t at = lower.find("statement:"); at != std::string::npos) {
    source = unicode::trim(trimmed.substr(at + 10));
  } else if (const std::size_t at2 = lower.find("execute <unnamed>:"); at2 != std::string::npos) {
    source = unicode::trim(trimmed.substr(at2 + 18));
  }
  return compact_sql_statement(source);
}

std::string DbLogPlugin::compact_json_value(const json::Value& value) {
  if (value.is_string()) return value.text;
  return cut_with_ellipsis(json::to_compact(value), kJsonValueMaxBytes);
}

std::optional<std::string> DbLogPlugin::compact_mongo_json_line(std::string_view line) {
  std::optional<json::Value> doc = json::parse_value(line);
  if (!doc) return std::nullopt;
  const std::string* msg = doc->get_string("msg");
  if (msg == nullptr) return std::nullopt;
  // Only MongoDB writes its severity and component as "s" and "c"; other JSON logs that merely
  // have a "msg" are no MongoDB lines and keep all their fields.
  if (doc->get("s") == nullptr || doc->get("c") == nullptr) return std::nullopt;
  const std::string* s = doc->get_string("s");
  const std::string* ctx = doc->get_string("ctx");
  const std::string* c = doc->get_string("c");
  const std::string_view severity = s != nullptr ? std::string_view(*s) : "?";

  const bool error = is_db_error_level(severity) || unicode::contains_ascii_ci(*msg, "error");
  std::string row = error ? "!MONGO" : "MONGO";
  row += "|ctx=";
  row += ctx != nullptr ? std::string_view(*ctx) : "-";
  row += '|';
  row += c != nullptr ? std::string_view(*c) : "-";
  row += '|';
  row += severity;
  row += '|';
  row += *msg;
  if (const json::Value* attr = doc->get("attr")) {
    if (const std::string* ns = attr->get_string("ns")) {
      row += "|ns=";
      row += *ns;
    }
    if (const json::Value* command = attr->get("command")) {
      if (auto part = compact_mongo_command(*command)) {
        row += '|';
        row += *part;
      }
    }
    if (const json::Value* dur = attr->get("durationMillis"); dur != nullptr && dur->i64) {
      row += "|dur=";
      row += std::to_string(*dur->i64);
      row += "ms";
    }
    if (const std::string* err = attr->get_string("error")) {
      row += "|err=";
      row += *err;
    }
    if (const json::Value* code = attr->get("code")) {
      row += "|code=";
      row += compact_json_value(*code);
    }
  }
  return row;
}

bool DbLogPlugin::db_line(std::string_view line, std::string* row) const {
  if (may_start_with_date(line)) {
    if (contains(line, "duration:")) {
      if (auto caps = pg_duration_re_.captures(line)) {
        if (row != nullptr) {
          const std::string_view duration = *caps->name("duration");
          *row = "PG|pid=";
          *row += *caps->name("pid");
          append_session(*caps, *row);
          *row += is_slow(duration) ? "|SLOW|" : "|DUR|";
          *row += duration;
          *row += "ms|";
          *row += compact_query_label(*caps->name("msg"));
        }
        return true;
      }
    }
    if (auto caps = pg_line_re_.captures(line)) {
      if (row != nullptr) {
        const std::string_view level = *caps->name("level");
        *row = is_db_error_level(level) ? "!PG|pid=" : "PG|pid=";
        *row += *caps->name("pid");
        append_session(*caps, *row);
        *row += '|';
        *row += level;
        *row += '|';
        *row += *caps->name("msg");
      }
      return true;
    }
    if (auto caps = mysql_re_.captures(line); caps && is_server_level(*caps->name("time"), *caps->name("level"))) {
      if (row != nullptr) {
        const std::string_view level = *caps->name("level");
        *row = is_db_error_level(level) ? "!MY|tid=" : "MY|tid=";
        *row += *caps->name("tid");
        *row += '|';
        *row += level;
        *row += '|';
        *row += *caps->name("msg");
      }
      return true;
    }
  }
  // Both MongoDB forms need quoted keys; most lines hold no quotation mark at all.
  const bool quoted = line.find('"') != std::string_view::npos;
  const unsigned keys = quoted ? json_keys(line) : 0u;
  if (quoted && may_be_mongo_json(line, keys)) {
    if (auto mongo = compact_mongo_json_line(line)) {
      if (row != nullptr) *row = std::move(*mongo);
      return true;
    }
  }
  if ((keys & (kMsgKey | kCtxKey)) == (kMsgKey | kCtxKey)) {
    if (auto caps = mongo_ctx_re_.captures(line)) {
      if (row != nullptr) {
        const std::string_view severity = context_severity(line);
        *row = is_db_error_level(severity) ? "!MONGO|ctx=" : "MONGO|ctx=";
        *row += *caps->name("ctx");
        *row += '|';
        *row += severity;
        *row += '|';
        *row += *caps->name("msg");
      }
      return true;
    }
  }
  if (may_start_with_pid(line)) {
    if (auto caps = redis_re_.captures(line)) {
      if (row != nullptr) {
        // "#" is Redis's warning level, its highest: its errors go there, and so do the notes
        // of a healthy start and shutdown ("Server initialized", "bye bye"). The row calls it a
        // warning, flagged as the other servers' warnings are; each mark keeps a word of its own.
        const char mark = (*caps->name("level"))[0];
        const std::string_view level = mark == '#' ? "WARN" : mark == '*' ? "INF" : "DBG";
        *row = mark == '#' ? "!REDIS|role=" : "REDIS|role=";
        *row += *caps->name("role");
        *row += '|';
        *row += level;
        *row += '|';
        *row += compact_redis_message(*caps->name("msg"));
      }
      return true;
    }
  }
  return false;
}

std::optional<std::string> DbLogPlugin::compact_db_line(std::string_view line) const {
  std::string row;
  if (!db_line(line, &row)) return std::nullopt;
  return row;
}

namespace {

// Detection claims only a text with a row it reads, and every row holds a digit before a ":" or
// a quotation mark: the time of a PostgreSQL or MySQL line (\d{2}:\d{2}), and of a Redis line,
// whose pid is followed by one too; the quoted keys of a MongoDB record. A lone ":" asked
// detection about every "scope: subject" line of a commit history.
constexpr std::string_view kColon[] = {":"};
constexpr std::string_view kQuote[] = {"\""};

}  // namespace

std::span<const std::string_view> DbLogPlugin::detect_words() const {
  static const GateWords words(decimal_digit_endings(), kColon, kQuote);
  return words.words();
}

Detection DbLogPlugin::detect(const Slice& slice) const {
  std::size_t taken = 0;
  std::size_t rows = 0;
  const std::vector<std::string> heads = repeated_pg_heads(slice.view(), kDetectLines);
  for_each_line(slice.view(), [&](std::string_view line) {
    ++taken;
    if (db_line(line, nullptr) || (may_start_with_date(line) && pg_session_line_pattern().is_match(line)) ||
        prefixed_row(line, heads, nullptr)) {
      ++rows;
    }
    return taken == kDetectLines;
  });
  if (taken == 0) return {false, 0.0f};
  const float share = static_cast<float>(rows) / static_cast<float>(taken);
  return {share >= kDetectShare, share};
}

CompressResult DbLogPlugin::compress(const Slice& slice, const CompressContext&) const {
  const std::string_view text = slice.view();
  std::string out;
  out.reserve(text.size() + 1);
  std::string row;
  const std::vector<std::string> heads = repeated_pg_heads(text, std::string_view::npos);
  for_each_line(text, [&](std::string_view line) {
    if (db_line(line, &row) || prefixed_row(line, heads, &row)) {
      out += row;
    } else {
      out += line;
    }
    out += '\n';
  });
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, std::move(out)))));
  result.plugin = std::string(kName);
  return result;
}

std::string DbLogPlugin::decompress(std::string text, const RestoreContext&) const {
  if (!has_row(text)) return text;
  return line_records::rewrite_lines(text, expand_row);
}

}  // namespace vantrel::plugins
