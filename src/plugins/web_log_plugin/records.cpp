// Reading one log line into a WebAccessRecord: the containers (W3C, CSV, exports, JSON) and
// the server and proxy line formats inside them.

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/strict_json/value.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/web_log_plugin/detail.hpp"
#include "plugins/web_log_plugin/web_log_plugin.hpp"
#include "plugins/common/log_source.hpp"

namespace vantrel::plugins {

using namespace web_log;

namespace {

// An optional "+" and decimal digits, as an unsigned 64-bit number.
std::optional<std::uint64_t> parse_plain_u64(std::string_view t) noexcept {
  // A lone "+" becomes empty here and is refused on the next line, so "+" never reads as zero.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t) {
    // Every byte is checked first, and the end check below does the same job, so "12ms" or " 12"
    // is refused outright rather than read as its digit prefix.
    if (!unicode::is_ascii_digit(c)) return std::nullopt;
  }
  std::uint64_t v = 0;
  // Text above 18446744073709551615 makes from_chars report result_out_of_range, so an overflowing
  // count gives no value instead of a wrapped one; "+007" gives 7.
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// A view of text that outlives the record, or of "-".
CowStr view_or_dash(std::optional<std::string_view> v) { return CowStr::borrowed(v ? *v : "-"); }
// A text of its own, or a view of "-".
CowStr own_or_dash(std::optional<std::string> v) {
  // The string is moved into the record, which then owns it; only the dash stays a view of a
  // literal.
  return v ? CowStr(std::move(*v)) : CowStr::borrowed("-");
}

// Each result is a view of a static literal, so it outlives any line. The kind selects it: "h2"
// gives "ALB:h2", while an unlisted kind gives the bare "ALB:".
std::string_view alb_source(std::string_view kind) noexcept {
  static constexpr std::string_view kSources[] = {"ALB:http", "ALB:https", "ALB:h2",
                                                  "ALB:ws",   "ALB:wss",   "ALB:grpcs"};
  for (std::string_view s : kSources) {
    // substr(4) drops the four bytes of "ALB:" so the kind is compared alone.
    if (s.substr(4) == kind) return s;
  }
  return "ALB:";
}

// The first bytes a line must start with for the patterns anchored on a fixed shape; a byte
// above 0x7f leaves the decision to the pattern, whose \d is Unicode-wide.
bool may_open_with_iso_date(std::string_view t) noexcept {
  // Fewer than five bytes can hold no "YYYY-" start. "2026-" passes and "20a6-" stops at its third
  // byte. A non-ASCII byte anywhere in the first five returns true at once.
  if (t.size() < 5) return false;
  for (std::size_t k = 0; k < 4; ++k) {
    if (unicode::is_non_ascii_byte(t[k])) return true;
    if (!unicode::is_ascii_digit(t[k])) return false;
  }
  return t[4] == '-' || unicode::is_non_ascii_byte(t[4]);
}

bool may_open_alb(std::string_view m) noexcept {
  return m.starts_with("http") || m.starts_with("h2") || m.starts_with("ws") || m.starts_with("grpcs");
}

// Whether the first character can open an address of hexadecimal digits, colons and dots.
bool may_open_address(std::string_view m) noexcept {
  // m.front() needs a non-empty view; read_message refuses an empty message before it calls this.
  // The ':' lets "::1" open an address.
  const char c = m.front();
  return unicode::is_non_ascii_byte(c) || unicode::is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// A group that did not take part in the match gives an empty view, not "-", so a field built from
// it is empty text.
std::string_view group(const Captures& c, std::string_view name) {
  return c.name(name).value_or(std::string_view());
}

// The duration of the tail: the first white-space separated piece that reads as seconds, and
// whether that piece is a bare integer.
std::optional<std::uint64_t> tail_duration(std::optional<std::string_view> tail, WebAccessRecord::TailTime& form) {
  // Reset first, so every path that finds no duration leaves the form at kNone rather than at a
  // value from an earlier record.
  form = WebAccessRecord::TailTime::kNone;
  if (!tail) return std::nullopt;
  std::size_t pos = 0;
  // Words are tried in order and the first that parse_duration_ms accepts decides; later words are
  // never looked at.
  for (std::string_view w = next_white_space_word(*tail, pos); !w.empty();
       w = next_white_space_word(*tail, pos)) {
    if (auto d = parse_duration_ms(w)) {
      // A unit written after the number ("3s") names it; quotes do not change it.
      std::string_view bare = w;
      while (bare.size() > 1 && bare.front() == '"' && bare.back() == '"') bare = bare.substr(1, bare.size() - 2);
      const bool integer = parse_plain_u64(bare).has_value();
      form = integer ? WebAccessRecord::TailTime::kBareInteger : WebAccessRecord::TailTime::kSeconds;
      return d;
    }
  }
  return std::nullopt;
}

// A time from the wrapping container (a CSV column, an export prefix, a JSON member) wins over the
// one inside the message.
CowStr time_or(std::optional<std::string_view> caller, std::string_view own) {
  return compact_time_field(caller ? *caller : own);
}

// The value at the end of a member path when it is a JSON string.
const std::string* json_string(const json::Value& value, std::initializer_list<std::string_view> path) {
  // Each key steps one object deeper: {"resource", "type"} reads v.resource.type. A missing member
  // at any step ends the walk with null. The pointer refers into `value`, so it is valid only
  // while that document lives.
  const json::Value* v = &value;
  for (std::string_view key : path) {
    v = v->get(key);
    if (v == nullptr) return nullptr;
  }
  return v->is_string() ? &v->text : nullptr;
}

std::optional<std::string> json_string_of(const json::Value& value,
                                          std::initializer_list<std::string_view> keys) {
  // Keys are tried in order and the first whose member is a string wins. A member of another kind
  // is skipped, not refused, so the next key is still tried. The text is copied out.
  for (std::string_view key : keys) {
    if (const std::string* s = json_string(value, {key})) return *s;
  }
  return std::nullopt;
}

// A member read as a status-like text: a string, or an integer in the signed 64-bit range.
std::optional<std::string> json_status(const json::Value& value, std::string_view key) {
  const json::Value* v = value.get(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return v->text;
  // 404 becomes "404". A number without an i64 reading gives nothing, and so does true, null or an
  // object.
  if (v->kind == json::Value::Kind::Number && v->i64) return std::to_string(*v->i64);
  return std::nullopt;
}

std::optional<std::string> json_status_of(const json::Value& value,
                                          std::initializer_list<std::string_view> keys) {
  // The first key that yields status text wins, in the order given.
  for (std::string_view key : keys) {
    if (auto s = json_status(value, key)) return s;
  }
  return std::nullopt;
}

// Second column of a three-column export: 1 to 32 bytes of letters, digits, "-" and "_".
bool is_stream_column(std::string_view s) {
  // The 32 counts bytes, while characters are checked as decoded code points, so non-ASCII letters
  // that is_alphanumeric accepts pass within that byte budget. decode_utf8 moves i past each
  // character, which is what ends the loop.
  if (s.empty() || s.size() > 32) return false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = unicode::decode_utf8(s, i);
    if (cp != U'-' && cp != U'_' && !unicode::is_alphanumeric(cp)) return false;
  }
  return true;
}

// The number of commas outside quotes, as the CSV splitter reads them, counted up to `limit`.
// Lines hold few quotes and commas, so the walk jumps from one to the next.
std::size_t unquoted_commas(std::string_view t, std::size_t limit) noexcept {
  // Walked with memchr over raw pointers: first to the next quote, then comma by comma up to it,
  // then past the quoted run.
  const char* p = t.data();
  const char* const end = p + t.size();
  std::size_t commas = 0;
  while (p < end) {
    const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    const char* stop = quote != nullptr ? quote : end;
    for (const char* c = p; c < stop; ++c) {
      // memchr searches [c, stop); after a hit the loop's ++c steps past that comma, so each comma
      // is counted once.
      c = static_cast<const char*>(std::memchr(c, ',', static_cast<std::size_t>(stop - c)));
      if (c == nullptr) break;
      // Stopping at `limit` means a line with many commas costs no more than one with `limit` of
      // them.
      if (++commas >= limit) return commas;
    }
    if (quote == nullptr) break;
    // Inside quotes up to a quote that is not doubled.
    p = quote + 1;
    for (;;) {
      const char* close = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
      // An opening quote that is never closed keeps every later comma inside it, so none of them
      // is counted.
      if (close == nullptr) return commas;
      // Two quotes in a row inside a quoted run stand for one quote and do not close it; close + 1
      // < end keeps the look-ahead within the text. For a,"b"",c",d the count is 2.
      if (close + 1 < end && close[1] == '"') {
        p = close + 2;
        continue;
      }
      p = close + 1;
      break;
    }
  }
  return commas;
}

// Whether the CSV splitter would give exactly three columns: two commas outside quotes.
bool has_three_csv_columns(std::string_view t) noexcept { return unquoted_commas(t, 3) == 2; }

// Whether the CSV splitter would give more than one column.
bool has_unquoted_comma(std::string_view t) noexcept { return unquoted_commas(t, 1) == 1; }

// Values are matched to the header's field names by position. A line with fewer values than fields
// is refused, and extra values past the last field are ignored. Method, status and a URL (stem or
// full URI) are required.
std::optional<WebAccessRecord> parse_w3c_record(std::string_view t, const CsvState& state) {
  const std::vector<std::string>& fields = state.headers;
  const std::vector<std::string_view> values = split_w3c_line(t);
  if (values.size() < fields.size()) return std::nullopt;
  auto value = [&](std::initializer_list<std::string_view> names) {
    return w3c_value(fields, values, names);
  };
  const auto method = value({"cs-method"});
  const auto status = value({"sc-status"});
  auto url = value({"cs-uri-stem", "cs-uri"});
  if (!method || !status || !url) return std::nullopt;
  CowStr path = CowStr::borrowed(path_from_url(*url));
  // With a query that is neither empty nor "-", stem and query are joined as "stem?query" before
  // path_from_url. The path is copied because full_url dies at the end of this block.
  if (const auto query = value({"cs-uri-query"}); query && !query->empty() && *query != "-") {
    std::string full_url(*url);
    full_url += '?';
    full_url += *query;
    path = CowStr::copy_of(path_from_url(full_url));
  }
  bool edge = false;
  bool site = false;
  // The fields decide the source. Any "x-edge-" field names CloudFront, even when "s-sitename" is
  // also present; "s-sitename" alone names IIS_W3C.
  for (const std::string& f : fields) {
    if (f.size() >= 7 && f.starts_with("x-edge-")) edge = true;
    if (f == "s-sitename") site = true;
  }
  WebAccessRecord r;
  r.source = CowStr::borrowed(edge ? "CloudFront" : site ? "IIS_W3C" : "W3C");
  // A missing date or time leaves its side empty, so the joined text is "date time", "date " or "
  // time" before compact_spaces. The record owns the result.
  std::string when(value({"date"}).value_or(""));
  when += ' ';
  when += value({"time"}).value_or("");
  r.time = CowStr(compact_spaces(when));
  r.ip = view_or_dash(value({"c-ip", "client-ip", "x-forwarded-for"}));
  r.method = CowStr::borrowed(*method);
  r.path = std::move(path);
  r.status = CowStr::borrowed(*status);
  r.bytes = view_or_dash(value({"sc-bytes", "bytes"}));
  const auto referer = value({"cs(referer)"});
  r.referer = referer ? piece_or_copy(*referer, compact_w3c_text(*referer)) : CowStr::borrowed("-");
  const auto ua = value({"cs(user-agent)", "user-agent"});
  r.user_agent = ua ? piece_or_copy(*ua, compact_w3c_text(*ua)) : CowStr::borrowed("-");
  r.reason = CowStr::borrowed(status_reason(r.status));
  if (const auto taken = value({"time-taken"})) {
    // IIS writes whole milliseconds, the format itself seconds; a whole number from a log that
    // does not say which server wrote it has no known unit.
    if (r.source == "IIS_W3C" || state.milliseconds) {
      // With IIS, or a header state that says milliseconds, only an unsigned integer is read, as
      // whole milliseconds, so "0.25" gives no duration. Otherwise "250" gives none, having no
      // unit, while non-integer text goes to parse_duration_ms.
      r.duration_ms = parse_plain_u64(*taken);
    } else if (!parse_plain_u64(*taken)) {
      r.duration_ms = parse_duration_ms(*taken);
    }
  }
  // raw is a view of the trimmed line, so the record depends on the caller's text staying alive.
  r.raw = CowStr::borrowed(t);
  return r;
}

}  // namespace

namespace web_log {

// Each white-space separated word is one value, paired by index with the names of the #Fields
// line.
std::vector<std::string_view> split_w3c_line(std::string_view line) { return white_space_words(line); }

std::optional<std::string_view> w3c_value(const std::vector<std::string>& fields,
                                          const std::vector<std::string_view>& values,
                                          std::initializer_list<std::string_view> names) {
  // The first name present among the fields decides, even when the line has no value at its index.
  // With {"c-ip", "client-ip"} and c-ip as the sixth field of a five-value line, the result is
  // empty and client-ip is not tried.
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i] == name) {
        if (i < values.size()) return values[i];
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> csv_value(const std::vector<std::string>& headers,
                                     const std::vector<std::string>& values,
                                     std::initializer_list<std::string_view> names) {
  // An index past the values gives nothing, without trying another header.
  auto at = [&](std::size_t i) -> std::optional<std::string> {
    if (i < values.size()) return values[i];
    return std::nullopt;
  };
  // Exact names are searched first for every name in the list, then substrings. An exact later
  // name beats a partial earlier one, and "@message" is found by "message" only in the second
  // pass. Headers come lowercased from csv_header, so names are given in lowercase.
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (headers[i] == name) return at(i);
    }
  }
  for (std::string_view name : names) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (contains(headers[i], name)) return at(i);
    }
  }
  return std::nullopt;
}

// True for lines of a console table around exported rows rather than rows themselves. These are:
// empty lines, lines of only '-' and '+' (a rule like "+----+----+"), a "|---" separator, or a
// header row with '|' that names both timestamp and message in any case.
bool is_cloudwatch_table_noise(std::string_view line) {
  if (line.empty()) return true;
  const std::string_view t = unicode::trim(line);
  std::size_t i = 0;
  while (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  // A line of spaces trims to empty and lands here too, with i still zero.
  if (i == t.size()) return true;
  if (t.size() > 3 && t.starts_with("|---")) return true;
  if (t.find('|') == std::string_view::npos) return false;
  return unicode::contains_ascii_ci(t, "timestamp") && unicode::contains_ascii_ci(t, "message");
}

// Measured in bytes of the column as split, before lowercasing.
constexpr std::size_t kLongestColumnName = 40;

std::optional<CsvState> csv_header(std::string_view line) {
  const std::string_view start = unicode::trim_start(line);
  // A line opening with '{' or '[' is JSON, never a header.
  if (start.starts_with('{') || start.starts_with('[')) return std::nullopt;
  // Cheap refusal first: a header needs two columns (a comma outside quotes), and a column
  // naming "message" or "status", which quotes inside the word do not stop.
  if (!has_unquoted_comma(line)) return std::nullopt;
  if (line.find('"') == std::string_view::npos) {
    if (!unicode::contains_ascii_ci(line, "message") && !unicode::contains_ascii_ci(line, "status"))
      return std::nullopt;
  } else {
    // With quotes present, they are removed from a copy, so a header written as "mess""age" still
    // contains the word.
    std::string unquoted(line);
    std::erase(unquoted, '"');
    if (!unicode::contains_ascii_ci(unquoted, "message") && !unicode::contains_ascii_ci(unquoted, "status")) {
      return std::nullopt;
    }
  }
  // The tests above are only a filter: the split line must still give two columns.
  std::vector<std::string> cols = split_csv_line(line);
  if (cols.size() < 2) return std::nullopt;
  // Columns are names ("@message", "Request Method"), not a sentence cut at its commas nor a
  // manual page's options ("-s, --no-messages").
  for (const std::string& c : cols) {
    // A column over 40 bytes or of more than three words refuses the whole line, not just that
    // column.
    if (c.size() > kLongestColumnName || white_space_words(c).size() > 3) return std::nullopt;
    if (unicode::trim_start(c).starts_with('-')) return std::nullopt;
  }
  bool message = false;
  bool status = false;
  bool method = false;
  // Lowercased in place, so the stored headers match the lowercase names read_record passes to
  // csv_value. The line is accepted with any column containing "message", or one with "status" and
  // one with "method" or "request". "Timestamp,Message" passes, as does "Status,Request
  // Method,Path", but "status,path" does not.
  for (std::string& c : cols) {
    c = unicode::ascii_lowercase(c);
    message = message || contains(c, "message");
    status = status || contains(c, "status");
    method = method || contains(c, "method") || contains(c, "request");
  }
  if (message || (status && method)) return CsvState{std::move(cols)};
  return std::nullopt;
}

std::optional<CsvState> w3c_header(std::string_view line) {
  // Leading white space is skipped; the 8 in substr(8) is the length of "#Fields:".
  const std::string_view t = unicode::trim_start(line);
  if (!t.starts_with("#Fields:")) return std::nullopt;
  CsvState fields;
  // Names are lowercased, so "CS-Method" matches "cs-method". A header lacking cs-method or
  // sc-status gives no state, since parse_w3c_record cannot read a record without them.
  for (std::string_view w : white_space_words(t.substr(8)))
    fields.headers.push_back(unicode::ascii_lowercase(w));
  bool method = false;
  bool status = false;
  for (const std::string& f : fields.headers) {
    method = method || f == "cs-method";
    status = status || f == "sc-status";
  }
  if (method && status) return fields;
  return std::nullopt;
}

}  // namespace web_log

std::optional<WebAccessRecord> WebLogPlugin::read_message(std::string_view message, std::string_view source,
                                                          std::optional<std::string_view> time,
                                                          std::string_view line) const {
  // Formats are tried in a fixed order, each behind a cheap test before its pattern runs: ALB,
  // Envoy's bracketed line, an uppercase-led uvicorn line, then common and combined lines that
  // open with an address. Borrowed fields may view `message`, `source` or `line`, so the caller
  // keeps these alive or detaches the record.
  const std::string_view m = unicode::trim(message);
  // Every supported format quotes its request line.
  if (m.empty() || m.find('"') == std::string_view::npos) return std::nullopt;
  auto view = [](std::string_view text) { return CowStr::borrowed(text); };

  if (may_open_alb(m)) {
    if (auto c = alb_re_.captures(m)) {
      WebAccessRecord r;
      r.source = view(alb_source(group(*c, "kind")));
      r.time = time_or(time, group(*c, "time"));
      r.ip = view(group(*c, "ip"));
      r.method = view(group(*c, "method"));
      r.path = view(path_from_url(group(*c, "path")));
      const std::string_view target = group(*c, "target_status");
      // When the target gave no status ("-"), the load balancer's own status stands in: target "-"
      // with elb "502" gives "502".
      r.status = view(target == "-" ? group(*c, "elb_status") : target);
      r.bytes = view(group(*c, "sent"));
      r.referer = view("-");
      r.user_agent = view(group(*c, "ua"));
      r.reason = view(status_reason(r.status));
      // The target's processing time is preferred; the whole request time is read only when that
      // gives nothing.
      r.duration_ms = parse_duration_ms(group(*c, "target_time"));
      if (!r.duration_ms) r.duration_ms = parse_duration_ms(group(*c, "request_time"));
      r.raw = view(line);
      return r;
    }
  }
  if (m.front() == '[') {
    if (auto c = envoy_re_.captures(m)) {
      WebAccessRecord r;
      r.source = view("Envoy");
      r.time = time_or(time, group(*c, "time"));
      // The address comes from the forwarded-for group, and the reason field holds the response
      // flags rather than a status text.
      r.ip = view(group(*c, "xff"));
      r.method = view(group(*c, "method"));
      r.path = view(path_from_url(group(*c, "path")));
      r.status = view(group(*c, "status"));
      r.bytes = view(group(*c, "bytes_out"));
      r.referer = view("-");
      r.user_agent = view(group(*c, "ua"));
      r.reason = view(group(*c, "flags"));
      // Envoy's duration is taken only as a plain unsigned integer, with no unit parsing.
      r.duration_ms = parse_plain_u64(group(*c, "duration"));
      r.raw = view(line);
      return r;
    }
  }
  if (m.front() >= 'A' && m.front() <= 'Z') {
    if (auto c = uvicorn_re_.captures(m)) {
      WebAccessRecord r;
      r.source = view(source);
      // This form takes no time from the message; without the caller's time the field is "-".
      r.time = time ? compact_time_field(*time) : view("-");
      r.ip = view(group(*c, "ip"));
      r.method = view(group(*c, "method"));
      r.path = view(group(*c, "path"));
      r.status = view(group(*c, "status"));
      r.bytes = view("-");
      r.referer = view("-");
      r.user_agent = view("-");
      // Unlike the other forms, the reason comes from the line itself, not from status_reason.
      const std::string_view reason = group(*c, "reason");
      r.reason = piece_or_copy(reason, compact_spaces(reason));
      r.raw = view(line);
      return r;
    }
  }
  if (!may_open_address(m)) return std::nullopt;
  // Combined is tried before common so that a line carrying referer and user agent keeps them; the
  // common form sets both to "-".
  for (const bool combined : {true, false}) {
    if (auto f = match_access_line(m, combined)) {
      WebAccessRecord r;
      r.source = view(source);
      r.time = time_or(time, f->time);
      r.ip = view(f->ip);
      r.method = view(f->method);
      r.path = view(f->path);
      r.status = view(f->status);
      r.bytes = view(f->bytes);
      r.referer = view(combined ? f->referer : "-");
      r.user_agent = view(combined ? f->ua : "-");
      r.reason = view(status_reason(r.status));
      // tail_duration also records in tail_time whether the duration was written as a bare
      // integer.
      r.duration_ms = tail_duration(f->tail, r.tail_time);
      r.raw = view(line);
      return r;
    }
  }
  return std::nullopt;
}

std::optional<WebAccessRecord> WebLogPlugin::read_wrapped_record(std::string_view t) const {
  // Three CSV columns of time, stream and message. The time must hold a ':' and the stream must be
  // a short name; otherwise the next container is tried.
  if (has_three_csv_columns(t)) {
    const std::vector<std::string> cols = split_csv_line(t);
    if (cols.size() == 3 && contains(cols[0], ":") && is_stream_column(cols[1])) {
      if (auto r = read_message(cols[2], cols[1], cols[0], t)) {
        // The columns are strings local to this block, so fields viewing them are copied before
        // they go, while fields inside t stay views. A message that reads as no access line falls
        // through to the export form.
        r->detach_outside(t);
        return r;
      }
    }
  }
  if (may_open_with_iso_date(t)) {
    if (auto c = stream_export_re_.captures(t)) {
      // The source is a local string, so detach_outside below copies it into the record along with
      // anything else outside t.
      const std::string source = "AWS:" + log_source::compact_source_name(group(*c, "stream"));
      auto r = read_message(group(*c, "message"), source, group(*c, "time"), t);
      if (r) r->detach_outside(t);
      // Once the export pattern matches, its result is returned even when empty, and the table-row
      // form is not tried for the same line.
      return r;
    }
  }
  if (t.starts_with('|')) {
    if (auto c = table_row_re_.captures(t)) {
      // No detach here: message and time are groups of t and the source is a literal, so borrowed
      // fields view t or static text.
      return read_message(group(*c, "message"), "CLOUD_TABLE", group(*c, "time"), t);
    }
  }
  return std::nullopt;
}

namespace {

// Whether the object's text may name the members that make a record of it: a message, an
// "httpRequest", or a status with a method or a request. Without an escape every string stands
// between two quotes, and a member's name is a string with a ":" after it: a text whose names
// are none of those needs no parse.
bool may_name_record_members(std::string_view t) noexcept {
  // With an escape, a quote may sit inside a string and this scan would pair quotes wrongly, so
  // the full parse decides.
  if (t.find('\\') != std::string_view::npos) return true;
  bool status = false;
  bool method = false;
  // Each quote pair is taken as one string and the scan resumes after its closing quote, so values
  // are stepped over whole. {"status":200,"method":"GET"} returns true at "method";
  // {"level":"info"} returns false without a parse.
  for (std::size_t open = t.find('"'); open != std::string_view::npos;) {
    const std::size_t close = t.find('"', open + 1);
    if (close == std::string_view::npos) break;
    std::size_t after = close + 1;
    // White space, line breaks included, may stand between a name and its ':'.
    while (after < t.size() && (t[after] == ' ' || t[after] == '\t' || t[after] == '\n' || t[after] == '\r'))
      ++after;
    if (after < t.size() && t[after] == ':') {
      const std::string_view name = t.substr(open + 1, close - open - 1);
      if (name == "message" || name == "log" || name == "textPayload" || name == "httpRequest") return true;
      status = status || name == "status" || name == "EdgeResponseStatus" || name == "response_status";
      method = method || name == "request_method" || name == "method" || name == "ClientRequestMethod" ||
               name == "request";
      if (status && method) return true;
    }
    open = t.find('"', close + 1);
  }
  return false;
}

}  // namespace

std::optional<WebAccessRecord> WebLogPlugin::read_json_record(std::string_view t) const {
  // Only an object can name the members below.
  if (!t.starts_with('{') || !may_name_record_members(t)) return std::nullopt;
  // Three shapes are read in order: a message member holding an access line, a GCP "httpRequest"
  // object, and flat access members.
  const std::optional<json::Value> doc = json::parse_value(t);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value& v = *doc;

  if (auto message = json_string_of(v, {"message", "log", "textPayload"})) {
    std::string source;
    // "cloud", then "provider", then resource.type name the source, else "JSON". Source, message
    // and time are strings of this function or of doc, so detach_outside(t) copies every field
    // viewing them. A message that reads as no access line falls through.
    if (auto s = json_string_of(v, {"cloud", "provider"})) {
      source = std::move(*s);
    } else if (const std::string* type = json_string(v, {"resource", "type"})) {
      source = *type;
    } else {
      source = "JSON";
    }
    const auto time = json_string_of(v, {"timestamp", "@timestamp", "time"});
    std::optional<std::string_view> time_view;
    if (time) time_view = *time;
    if (auto r = read_message(*message, source, time_view, t)) {
      r->detach_outside(t);
      return r;
    }
  }

  if (const json::Value* hr = v.get("httpRequest")) {
    auto status = json_status(*hr, "status");
    // An httpRequest without a readable status ends the read, and the flat members are not tried.
    if (!status) return std::nullopt;
    WebAccessRecord r;
    r.source = CowStr::borrowed("GCP_HTTP");
    const std::string* ts = json_string(v, {"timestamp"});
    r.time = ts != nullptr ? CowStr(compact_time(*ts)) : CowStr::borrowed("-");
    r.ip = own_or_dash(json_string_of(*hr, {"remoteIp"}));
    // A missing request method defaults to "GET".
    r.method = CowStr(json_string_of(*hr, {"requestMethod"}).value_or("GET"));
    r.path = CowStr::copy_of(path_from_url(json_string_of(*hr, {"requestUrl"}).value_or("-")));
    r.status = CowStr(std::move(*status));
    // responseSize may be a number or a string, since json_status reads both.
    r.bytes = own_or_dash(json_status(*hr, "responseSize"));
    r.referer = own_or_dash(json_string_of(*hr, {"referer"}));
    r.user_agent = own_or_dash(json_string_of(*hr, {"userAgent"}));
    r.reason = CowStr::borrowed(status_reason(r.status));
    if (const std::string* latency = json_string(*hr, {"latency"}))
      r.duration_ms = parse_duration_ms(*latency);
    r.raw = CowStr::borrowed(t);
    return r;
  }

  auto method = json_string_of(v, {"request_method", "method", "ClientRequestMethod"});
  auto status = json_status_of(v, {"status", "EdgeResponseStatus", "response_status"});
  auto uri = json_string_of(v, {"request_uri", "path", "uri", "ClientRequestURI"});
  // nginx's "$request" as a JSON log format writes it: "GET /path HTTP/1.1".
  if (!method && status) {
    if (auto request = json_string_of(v, {"request"})) {
      const std::size_t space = request->find(' ');
      const std::size_t last = request->rfind(' ');
      // last > space requires two distinct spaces, so "GET HTTP/1.1" is refused.
      if (space != std::string::npos && space > 0 && last > space &&
          std::string_view(*request).substr(last + 1).starts_with("HTTP/")) {
        method = request->substr(0, space);
        if (!uri) uri = request->substr(space + 1, last - space - 1);
      }
    }
  }
  if (!method || !status) return std::nullopt;
  WebAccessRecord r;
  r.method = CowStr(std::move(*method));
  r.status = CowStr(std::move(*status));
  r.path = CowStr::copy_of(path_from_url(uri.value_or("-")));
  // The source comes from a "source" or "provider" member, else JSON_ACCESS.
  r.source = CowStr(json_string_of(v, {"source", "provider"}).value_or("JSON_ACCESS"));
  const auto time = json_string_of(v, {"time_local", "time", "timestamp", "EdgeStartTimestamp"});
  r.time = time ? CowStr(compact_time(*time)) : CowStr::borrowed("-");
  r.ip = own_or_dash(json_string_of(v, {"remote_addr", "client_ip", "ClientIP"}));
  // proven_access holds only when both a URI member and a client address were found.
  r.proven_access = uri.has_value() && r.ip != "-";
  r.bytes = own_or_dash(json_status_of(v, {"body_bytes_sent", "bytes", "EdgeResponseBytes"}));
  r.referer = own_or_dash(json_string_of(v, {"http_referer", "referer"}));
  r.user_agent = own_or_dash(json_string_of(v, {"http_user_agent", "user_agent", "ClientRequestUserAgent"}));
  if (auto d = json_string_of(v, {"request_time", "upstream_response_time"}))
    r.duration_ms = parse_duration_ms(*d);
  r.reason = CowStr::borrowed(status_reason(r.status));
  r.raw = CowStr::borrowed(t);
  return r;
}

std::optional<WebAccessRecord> WebLogPlugin::read_record(std::string_view line, const CsvState* csv_state,
                                                         const CsvState* w3c_fields) const {
  // Every test reads the trimmed line, and raw keeps it, except in the last fallback, which passes
  // the untrimmed line as raw.
  const std::string_view t = unicode::trim(line);
  // Without a header line to read it by, a record carries its access line with a quoted
  // request: most lines of other text are refused here.
  if (csv_state == nullptr && w3c_fields == nullptr && t.find('"') == std::string_view::npos) return std::nullopt;
  if (t.empty() || t.starts_with('#') || is_cloudwatch_table_noise(t)) return std::nullopt;
  // The W3C header is tried first; a line it cannot read still gets the CSV and container
  // readings.
  if (w3c_fields != nullptr) {
    if (auto r = parse_w3c_record(t, *w3c_fields)) return r;
  }
  if (csv_state != nullptr) {
    const std::vector<std::string> values = split_csv_line(t);
    const std::vector<std::string>& headers = csv_state->headers;
    // A row must split into exactly as many values as there are headers; any other count skips the
    // CSV reading.
    if (values.size() == headers.size()) {
      auto value = [&](std::initializer_list<std::string_view> names) {
        return csv_value(headers, values, names);
      };
      // A message column makes the row a wrapper of an access line. Only without one are method,
      // URL and status columns read directly, all three required.
      if (auto message = value({"message", "log", "textpayload"})) {
        const std::string source = value({"provider", "cloud", "source"}).value_or("CSV");
        const auto time = value({"timestamp", "time"});
        std::optional<std::string_view> time_view;
        if (time) time_view = *time;
        if (auto r = read_message(*message, source, time_view, t)) {
          // The values are strings local to this block, so fields viewing them are copied. A row
          // whose message reads as no access line falls through to the containers below.
          r->detach_outside(t);
          return r;
        }
      } else {
        auto method = value({"method", "request_method", "clientrequestmethod"});
        auto url = value({"path", "uri", "request_uri", "clientrequesturi", "url"});
        auto status = value({"status", "response_status", "edgeresponsestatus"});
        if (method && url && status) {
          WebAccessRecord r;
          r.source = CowStr(value({"provider", "source"}).value_or("CSV_ACCESS"));
          const auto time = value({"timestamp", "time"});
          r.time = time ? CowStr(compact_time(*time)) : CowStr::borrowed("-");
          r.ip = own_or_dash(value({"ip", "remote_addr", "client_ip", "clientip"}));
          r.method = CowStr(std::move(*method));
          r.path = CowStr::copy_of(path_from_url(*url));
          r.status = CowStr(std::move(*status));
          r.bytes = own_or_dash(value({"bytes", "body_bytes_sent"}));
          r.referer = own_or_dash(value({"referer", "http_referer"}));
          r.user_agent =
              own_or_dash(value({"user_agent", "ua", "http_user_agent", "clientrequestuseragent"}));
          if (auto d = value({"request_time", "duration", "latency", "upstream_response_time"})) {
            r.duration_ms = parse_duration_ms(*d);
          }
          r.reason = CowStr::borrowed(status_reason(r.status));
          r.raw = CowStr::borrowed(t);
          return r;
        }
      }
    }
  }
  // Every container below carries its access line with a quoted request.
  if (t.find('"') == std::string_view::npos) return std::nullopt;
  if (auto r = read_wrapped_record(t)) return r;
  if (auto r = read_json_record(t)) return r;
  // Last, the whole trimmed line is read as a bare access line under source "WEB", with the
  // untrimmed line as raw.
  return read_message(t, "WEB", std::nullopt, line);
}

namespace {

// The read_* forms may return records that view their input; each parse_* form passes its result
// through detach before returning.
std::optional<WebAccessRecord> detached(std::optional<WebAccessRecord> r) {
  if (r) r->detach();
  return r;
}

}  // namespace

std::optional<WebAccessRecord> WebLogPlugin::parse_access_record(std::string_view line,
                                                                 const CsvState* csv_state,
                                                                 const CsvState* w3c_fields) const {
  return detached(read_record(line, csv_state, w3c_fields));
}

std::optional<WebAccessRecord> WebLogPlugin::parse_access_message(std::string_view message,
                                                                  std::string_view source,
                                                                  std::optional<std::string_view> time,
                                                                  std::string_view line) const {
  return detached(read_message(message, source, time, line));
}

std::optional<WebAccessRecord> WebLogPlugin::parse_wrapped_record(std::string_view t) const {
  return detached(read_wrapped_record(t));
}

std::optional<WebAccessRecord> WebLogPlugin::parse_json_record(std::string_view t) const {
  return detached(read_json_record(t));
}

void WebAccessRecord::detach_outside(std::string_view keep) {
  // std::less gives a total order over pointers, which the built-in < does not promise for
  // pointers into unrelated buffers.
  const std::less<const char*> before;
  // A field is inside when its bytes lie wholly within keep. An empty keep holds nothing, so every
  // non-empty borrowed field is copied. With keep of 100 bytes at p, a 5-byte field at p + 10 ends
  // at p + 15 and stays a view.
  auto inside = [&](const CowStr& f) {
    return !keep.empty() && !before(f.view().data(), keep.data()) &&
           !before(keep.data() + keep.size(), f.view().data() + f.size());
  };
  for (CowStr* f :
       {&source, &time, &ip, &method, &path, &status, &bytes, &referer, &user_agent, &reason, &raw}) {
    // Owned fields need nothing; only borrowed ones can view text that dies.
    if (f->is_owned()) continue;
    if (f->empty()) {
      *f = CowStr::borrowed("");  // not even an empty view of a temporary
    } else if (!inside(*f)) {
      *f = std::move(*f).into_owned();
    }
  }
}

}  // namespace vantrel::plugins
