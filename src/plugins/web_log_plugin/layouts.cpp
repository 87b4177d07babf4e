// The access-log layouts that the per-line form cuts into values and the text between them:
// nginx's key=value lines, HAProxy's HTTP and TCP logs, Squid's native access.log and Caddy's
// JSON access log. Each is read strictly, field by field, so that nothing of another format
// passes for one; what is cut comes back byte for byte whatever the values hold.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/strict_json/value.hpp"
#include "core/utils/numbers.hpp"
#include "plugins/web_log_plugin/detail.hpp"

namespace vantrel::plugins::web_log {

namespace {

constexpr bool digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool hex(char c) noexcept { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Pred>
bool all_of(std::string_view s, Pred pred) noexcept {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_status(std::string_view s) noexcept { return s.size() == 3 && is_ascii_digits(s) && s[0] >= '1' && s[0] <= '5'; }

bool is_error_status(std::string_view s) noexcept { return is_status(s) && (s[0] == '4' || s[0] == '5'); }

// A number that may be negative (HAProxy writes -1 for a step never reached) or, for a retry
// count, have a "+" before it.
bool is_signed_number(std::string_view s) noexcept {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  return is_ascii_digits(s);
}

// `n` numbers joined by "/".
bool is_number_path(std::string_view s, std::size_t n) noexcept {
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t slash = s.find('/');
    const bool last = k + 1 == n;
    if (last != (slash == std::string_view::npos)) return false;
    if (!is_signed_number(s.substr(0, slash))) return false;
    if (!last) s.remove_prefix(slash + 1);
  }
  return true;
}

// An address and its port: "127.0.0.1:46268", "::1:46268".
bool is_address_port(std::string_view s) noexcept {
  const std::size_t colon = s.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_digits(s.substr(colon + 1))) return false;
  return all_of(s.substr(0, colon), [](char c) { return hex(c) || c == ':' || c == '.'; });
}

// "[13/Dec/2026:16:23:05.892]": HAProxy's accept date, with milliseconds.
bool is_haproxy_date(std::string_view s) noexcept {
  static constexpr std::string_view kShape = "[00/Aaa/0000:00:00:00.000]";
  if (s.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char k = kShape[i];
    if (k == '0' ? !digit(s[i]) : k == 'A' ? !upper(s[i]) : k == 'a' ? !lower(s[i]) : s[i] != k) return false;
  }
  return true;
}

// The words of a line with the single space before each as the text between them: a run of
// spaces belongs to the value after it (Squid pads its elapsed time), so that the text between
// values stays the same from line to line.
bool cut_words(std::string_view line, std::vector<std::string_view>& words, FieldCut& cut) {
  if (line.empty() || line.front() == ' ' || line.back() == ' ') return false;
  cut.pieces.assign(1, std::string_view());
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < line.size() && line[end] == ' ') ++end;
    while (end < line.size() && line[end] != ' ') ++end;
    words.push_back(line.substr(start, end - start));
    if (words.size() > kCutValues) return false;
    if (end == line.size()) break;
    cut.pieces.push_back(line.substr(end, 1));
    start = end + 1;
  }
  cut.pieces.push_back(std::string_view());
  cut.values = words;
  return true;
}

// Cuts value `k` in two at its byte `at`, which becomes the text between them: the part that
// stays from line to line (a date, an address) is then left to the line before. A value stays
// whole where either part would be empty, since an empty value repeats the line before's.
// With `keep` the byte opens the second part instead, and nothing stands between the two.
void split_value(FieldCut& cut, std::size_t k, std::size_t at, bool keep = false) {
  const std::string_view v = cut.values[k];
  const std::size_t second = keep ? at : at + 1;
  if (at == std::string_view::npos || at == 0 || second >= v.size()) return;
  cut.values[k] = v.substr(0, at);
  cut.values.insert(cut.values.begin() + static_cast<std::ptrdiff_t>(k) + 1, v.substr(second));
  cut.pieces.insert(cut.pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, v.substr(at, second - at));
}

// Trimmed of the padding spaces that cut_words leaves at its head.
std::string_view bare(std::string_view w) noexcept {
  while (!w.empty() && w.front() == ' ') w.remove_prefix(1);
  return w;
}

// nginx with a log_format of key=value pairs: `time="..." remote_addr=1.2.3.4 status=404 ...`,
// one space between pairs, a value either quoted (nginx escapes a quote inside as \x22) or a run
// without spaces and quotes. The pairs name a status and the request.
std::optional<AccessLayoutLine> read_key_value_line(std::string_view line) {
  if (line.empty() || !lower(line.front())) return std::nullopt;
  AccessLayoutLine out;
  bool request = false;
  std::string_view status;
  std::size_t i = 0;
  std::size_t piece = 0;
  for (;;) {
    const std::size_t key_start = i;
    while (i < line.size() && (lower(line[i]) || digit(line[i]) || line[i] == '_')) ++i;
    if (i == key_start || i >= line.size() || line[i] != '=') return std::nullopt;
    const std::string_view key = line.substr(key_start, i - key_start);
    ++i;
    out.cut.pieces.push_back(line.substr(piece, i - piece));
    const std::size_t value = i;
    if (i < line.size() && line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '"') ++i;
      if (i == value) return std::nullopt;
    }
    std::string_view v = line.substr(value, i - value);
    out.cut.values.push_back(v);
    if (out.cut.values.size() > kCutValues) return std::nullopt;
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    if (key == "status") status = v;
    if (key == "request" || key == "uri" || key == "request_uri" || key == "path") request = true;
    piece = i;
    if (i == line.size()) break;
    if (line[i] != ' ') return std::nullopt;
    ++i;
  }
  out.cut.pieces.push_back(line.substr(piece));
  if (out.cut.values.size() < 4 || !request || !is_status(status)) return std::nullopt;
  out.error_answer = is_error_status(status);
  return out;
}

// HAProxy's HTTP log ("option httplog") and TCP log ("option tcplog"), as its "raw" log format
// writes them:
//   127.0.0.1:46268 [13/Dec/2026:16:23:05.892] web app/s1 0/0/0/0/0 200 203 - - ---- 1/1/0/0/0 0/0 "GET / HTTP/1.1"
//   127.0.0.1:39456 [13/Dec/2026:16:23:06.016] tcpin apptcp/s2 1/-1/3003 0 SC 1/1/0/0/3 0/0
std::optional<AccessLayoutLine> read_haproxy_line(std::string_view line) {
  if (line.empty() || !(hex(line.front()) || line.front() == ':') || line.find(" [") == std::string_view::npos)
    return std::nullopt;
  AccessLayoutLine out;
  std::vector<std::string_view> w;
  if (!cut_words(line, w, out.cut)) return std::nullopt;
  out.spaced_values = true;
  if (w.size() < 9 || !is_address_port(w[0]) || !is_haproxy_date(w[1]) || w[3].find('/') == std::string_view::npos)
    return std::nullopt;
  // The date apart from the time of day, the address apart from the port.
  split_value(out.cut, 1, w[1].find(':'));
  split_value(out.cut, 0, w[0].rfind(':'));
  if (w.size() == 9 && is_number_path(w[4], 3)) {
    // TCP: timers, bytes, the two-letter session state, connection counts and queues.
    if (!is_signed_number(w[5]) || w[6].size() != 2 || !is_number_path(w[7], 5) || !is_number_path(w[8], 2))
      return std::nullopt;
    out.error_answer = w[6].front() != '-';
    return out;
  }
  // HTTP: five timers, status, bytes, two cookies, the four-letter state, counts, queues, any
  // captured headers in braces and the quoted request, which runs to the end of the line.
  if (w.size() < 13 || !is_number_path(w[4], 5) || !(is_status(w[5]) || w[5] == "-1") ||
      !is_signed_number(w[6]) || w[9].size() != 4 || !is_number_path(w[10], 5) || !is_number_path(w[11], 2))
    return std::nullopt;
  const std::size_t request = line.find(" \"");
  const std::size_t at = static_cast<std::size_t>(w[12].data() - line.data());
  if (request == std::string_view::npos || line.back() != '"') return std::nullopt;
  if (request + 1 != at) {
    // Only captured headers, "{...}" groups, stand between the queues and the request.
    std::string_view between = line.substr(at, request - at);
    while (!between.empty()) {
      if (between.front() != '{') return std::nullopt;
      const std::size_t close = between.find('}');
      if (close == std::string_view::npos) return std::nullopt;
      between.remove_prefix(close + 1);
      if (!between.empty() && between.front() == ' ') between.remove_prefix(1);
    }
  }
  out.error_answer = is_error_status(w[5]) || w[5] == "-1";
  return out;
}

// Squid's native access.log: time with milliseconds, elapsed milliseconds (padded), client,
// action/status, size, method, URL, user, hierarchy/peer and content type.
//   1797179018.594      1 127.0.0.1 TCP_MISS/200 324 GET http://127.0.0.1:58201/ - HIER_DIRECT/127.0.0.1 text/html
std::optional<AccessLayoutLine> read_squid_line(std::string_view line) {
  if (line.size() < 40 || !digit(line.front()) || line.find("HIER_") == std::string_view::npos)
    return std::nullopt;
  AccessLayoutLine out;
  std::vector<std::string_view> w;
  if (!cut_words(line, w, out.cut) || w.size() != 10) return std::nullopt;
  out.spaced_values = true;
  const std::string_view time = w[0];
  const std::size_t dot = time.find('.');
  if (dot == std::string_view::npos || !is_ascii_digits(time.substr(0, dot)) || time.size() - dot != 4 ||
      !is_ascii_digits(time.substr(dot + 1)) || !is_ascii_digits(bare(w[1])))
    return std::nullopt;
  const std::string_view action = bare(w[3]);
  const std::size_t slash = action.find('/');
  if (slash == std::string_view::npos || !all_of(action.substr(0, slash), [](char c) { return upper(c) || c == '_'; }))
    return std::nullopt;
  const std::string_view status = action.substr(slash + 1);
  if (!(is_status(status) || status == "000")) return std::nullopt;
  if (!is_ascii_digits(bare(w[4])) || !all_of(bare(w[5]), [](char c) { return upper(c) || c == '_'; }) ||
      !bare(w[8]).starts_with("HIER_") || bare(w[8]).find('/') == std::string_view::npos)
    return std::nullopt;
  out.error_answer = is_error_status(status) || status == "000";
  // What stays from request to request apart from what changes: the hierarchy code from its
  // peer, the scheme and host from the path, the action from the status, the second from its
  // milliseconds. From the last field back, so that the indices still hold.
  split_value(out.cut, 8, w[8].find('/'));
  if (const std::size_t scheme = w[6].find("://"); scheme != std::string_view::npos) {
    if (const std::size_t path = w[6].find('/', scheme + 3); path != std::string_view::npos)
      split_value(out.cut, 6, path, true);
  }
  split_value(out.cut, 3, w[3].find('/'));
  split_value(out.cut, 0, dot);
  return out;
}

// Caddy's JSON access log: one object a line from an "http.log.access" logger, its message
// "handled request", a request object with method and URI, and a numeric status. Every string
// that is no key and every number, true, false or null is a value; the rest (keys, marks,
// nested braces and brackets) is the text between them.
std::optional<AccessLayoutLine> read_caddy_line(std::string_view line) {
  if (line.size() < 40 || line.front() != '{' || line.back() != '}' ||
      line.find("\"http.log.access") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<json::Value> doc = json::parse_value(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  const std::string* logger = doc->get_string("logger");
  const std::string* msg = doc->get_string("msg");
  const json::Value* request = doc->get("request");
  const json::Value* status = doc->get("status");
  if (logger == nullptr || !std::string_view(*logger).starts_with("http.log.access") || msg == nullptr ||
      *msg != "handled request" || request == nullptr || request->get_string("method") == nullptr ||
      request->get_string("uri") == nullptr || status == nullptr || !status->i64) {
    return std::nullopt;
  }
  AccessLayoutLine out;
  std::size_t piece = 0;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) return std::nullopt;
      ++end;
      std::size_t after = end;
      while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
      if (after < line.size() && line[after] == ':') {
        i = end;  // a key
        continue;
      }
      out.cut.pieces.push_back(line.substr(piece, i - piece));
      out.cut.values.push_back(line.substr(i, end - i));
      piece = i = end;
    } else if (digit(c) || c == '-' || lower(c)) {
      std::size_t end = i;
      while (end < line.size() && (digit(line[end]) || lower(line[end]) || line[end] == '-' || line[end] == '+' ||
                                   line[end] == '.' || line[end] == 'E'))
        ++end;
      out.cut.pieces.push_back(line.substr(piece, i - piece));
      out.cut.values.push_back(line.substr(i, end - i));
      piece = i = end;
    } else {
      ++i;
    }
    if (out.cut.values.size() > kCutValues) return std::nullopt;
  }
  out.cut.pieces.push_back(line.substr(piece));
  out.error_answer = *status->i64 >= 400 && *status->i64 <= 599;
  return out;
}

}  // namespace

std::optional<AccessLayoutLine> read_access_layout_line(std::string_view line) {
  if (line.size() < 20 || holds_any_of(line, '|', '$', '\r', '\n')) return std::nullopt;
  const char first = line.front();
  if (first == '{') return read_caddy_line(line);
  if (lower(first)) {
    if (auto kv = read_key_value_line(line)) return kv;
  }
  if (digit(first)) {
    if (auto squid = read_squid_line(line)) return squid;
  }
  return read_haproxy_line(line);
}

}  // namespace vantrel::plugins::web_log
