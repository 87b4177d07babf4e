// Reading cloud exports: JSON envelopes, CSV and pipe-table rows, tail-command text lines, and
// the walk that collects records over a whole export.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure_lines/failure_lines.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/cloud_log_plugin/cloud_log_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

using namespace unicode;

namespace {

using Json = nlohmann::json;
using Path = std::vector<std::string_view>;

// Paths to a record's message, tried in this order by first_json_string. The first path that ends
// at a string, boolean or number wins, so an object with both "message" and "log" yields
// "message". A nested path steps through objects member by member: {"jsonPayload":{"msg":"x"}}
// misses the earlier paths and yields "x" at {"jsonPayload","msg"}.
const std::vector<Path>& message_paths() {
  static const std::vector<Path> paths = {
      {"message"}, {"@message"}, {"log"}, {"msg"}, {"content"}, {"textPayload"},
      {"jsonPayload", "message"}, {"jsonPayload", "msg"}, {"protoPayload", "status", "message"},
      {"properties", "message"}, {"LogMessage"}, {"ResultDescription"}, {"Message"},
      {"data", "message"}, {"data", "logContent"}, {"data", "content"}, {"logContent"},
      {"log_content"}, {"Content"}, {"event"}, {"request", "url"}};
  return paths;
}

// Paths to the time, in the same first-match order. The value is kept as text, as found: a numeric
// "timeUnixNano" becomes the JSON library's printing of that number.
const std::vector<Path>& time_paths() {
  static const std::vector<Path> paths = {
      {"timestamp"}, {"time"}, {"@timestamp"}, {"datetime"}, {"TimeGenerated"}, {"__time__"},
      {"receiveTimestamp"}, {"eventTime"}, {"timeLocal"}, {"Timestamp"}, {"timeUnixNano"},
      {"EdgeStartTimestamp"}};
  return paths;
}

// Paths to the record's source (stream, resource, script and the like), first match wins; the
// result stays empty when none leads to a scalar.
const std::vector<Path>& source_paths() {
  static const std::vector<Path> paths = {
      {"logStream"}, {"@logStream"}, {"logStreamName"}, {"logName"},
      {"resource", "labels", "container_name"}, {"resourceId"}, {"Category"}, {"__source__"},
      {"source"}, {"resourceName"}, {"topic"}, {"logsetName"}, {"logGroupName"},
      {"containerName"}, {"cloud_RoleName"}, {"scriptName"}, {"rayID"}, {"RayID"}};
  return paths;
}

// Paths to the level. "type" and "status" are among them, so an object whose only match is
// {"status":500} gets the level "500".
const std::vector<Path>& level_paths() {
  static const std::vector<Path> paths = {{"level"},    {"severity"}, {"SeverityLevel"}, {"LogLevel"},
                                          {"priority"}, {"type"},     {"status"},        {"levelName"}};
  return paths;
}

// Header names of the message column, compared case-insensitively by pick_field_by_header_names in
// this order, so "message" outranks "msg" when a header has both.
constexpr std::array<std::string_view, 10> kMessageColumns = {
    "message", "@message", "msg", "log", "content", "textPayload", "LogMessage", "logContent",
    "log_content", "Content"};
constexpr std::array<std::string_view, 6> kTimeColumns = {"timestamp", "time",       "TimeGenerated",
                                                          "__time__",  "@timestamp", "datetime"};
constexpr std::array<std::string_view, 17> kSourceColumns = {
    "logStream",  "@logStream",   "logStreamName", "resourceId",    "resource",       "Category",
    "source",     "__source__",   "resourceName",  "topic",         "logsetName",     "logGroupName",
    "containerName", "cloud_RoleName", "scriptName", "rayID",       "RayID"};
constexpr std::array<std::string_view, 7> kLevelColumns = {"level",    "severity", "SeverityLevel", "LogLevel",
                                                           "type",     "status",   "levelName"};
// Lower-case names that let a row count as a header; names_time_and_message needs one time name
// and one message name in the same row.
constexpr std::array<std::string_view, 6> kHeaderTimeNames = {"time",      "__time__",   "datetime",
                                                              "timestamp", "@timestamp", "timegenerated"};
constexpr std::array<std::string_view, 9> kHeaderMessageNames = {
    "msg", "log", "message", "content", "@message", "logmessage", "logcontent", "textpayload", "log_content"};
// Lower-case names of columns that header_record reads itself or that mark the export;
// merge_structured_message_fields leaves these out of the message, so only other columns are
// appended.
constexpr std::array<std::string_view, 38> kKnownColumns = {
    "msg",          "log",           "time",          "type",          "topic",        "rayid",
    "level",        "source",        "status",        "message",       "content",      "__time__",
    "datetime",     "@message",      "resource",      "category",      "severity",     "loglevel",
    "timestamp",    "logstream",     "levelname",     "@timestamp",    "logmessage",   "logcontent",
    "@logstream",   "resourceid",    "__source__",    "logsetname",    "scriptname",   "textpayload",
    "log_content",  "resourcename",  "loggroupname",  "timegenerated", "logstreamname", "containername",
    "severitylevel", "cloud_rolename"};

// Where to look for one HTTP request in a JSON object: an optional member that holds the request,
// and candidate keys for each part, each list tried in order.
struct AccessKeys {
  std::optional<std::string_view> container;
  std::vector<std::string_view> address, method, url, status;
};

// Sets tried in order by parse_json_record when no message path matched: inside "httpRequest",
// then inside "jsonPayload", then at the top level. The top-level set puts the "Client..." keys
// first and also reads "elb_status_code".
const std::vector<AccessKeys>& access_key_sets() {
  static const std::vector<AccessKeys> sets = {
      {"httpRequest",
       {"remoteIp", "clientIp", "ClientIP", "sourceIp", "ip"},
       {"requestMethod", "method", "ClientRequestMethod"},
       {"requestUrl", "requestUri", "url", "ClientRequestURI"},
       {"status", "statusCode", "EdgeResponseStatus"}},
      {"jsonPayload",
       {"remoteIp", "clientIp", "ClientIP", "sourceIp", "ip"},
       {"requestMethod", "method", "ClientRequestMethod"},
       {"requestUrl", "requestUri", "path", "url", "ClientRequestURI"},
       {"status", "statusCode", "EdgeResponseStatus"}},
      {std::nullopt,
       {"ClientIP", "remoteIp", "clientIp", "sourceIp", "ip"},
       {"ClientRequestMethod", "requestMethod", "method"},
       {"ClientRequestURI", "requestUrl", "requestUri", "path", "url"},
       {"EdgeResponseStatus", "status", "statusCode", "elb_status_code"}},
  };
  return sets;
}

// Exact, case-sensitive comparison; callers lower-case the value first when the list holds
// lower-case names.
template <std::size_t N>
bool in_list(std::string_view value, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Only a to z change; every other byte, UTF-8 included, passes through as it is.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Strings of different byte length never match; otherwise each byte is compared after ascii_lower.
bool ascii_equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A string comes out without quotes and a boolean as "true" or "false"; anything else goes through
// dump, so the number 404 gives "404". Callers pass only scalars.
std::string scalar_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  return v.dump();  // numbers, as the JSON library writes them
}

// A path ends as soon as a step meets a non-object or a missing member, and the next path is
// tried. A path that ends at an object, array or null is skipped as well. An empty string does
// count and is returned, with no trimming.
std::optional<std::string> first_json_string(const Json& value, const std::vector<Path>& paths) {
  for (const Path& path : paths) {
    const Json* at = &value;
    bool found = true;
    for (std::string_view member : path) {
      if (!at->is_object()) {
        found = false;
        break;
      }
      auto it = at->find(member);
      if (it == at->end()) {
        found = false;
        break;
      }
      at = &*it;
    }
    if (!found) continue;
    if (at->is_string() || at->is_boolean() || at->is_number()) return scalar_text(*at);
  }
  return std::nullopt;
}

// Looks one level deep only. A string is trimmed, and a blank one lets the next key have its turn;
// a number becomes text, so {"statusCode":404} gives "404" for the key "statusCode".
std::optional<std::string> first_object_string(const Json& object, const std::vector<std::string_view>& keys) {
  for (std::string_view key : keys) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (it->is_string()) {
      std::string_view s = trim(it->get_ref<const std::string&>());
      if (!s.empty()) return std::string(s);
    } else if (it->is_boolean() || it->is_number()) {
      return scalar_text(*it);
    }
  }
  return std::nullopt;
}

std::optional<std::string> synthesize_http_access_from_path(const Json& value, const AccessKeys& keys) {
  const Json* object = &value;
  if (!value.is_object()) return std::nullopt;
  // When the set names a container, the container must exist and be an object, or this set yields
  // nothing.
  if (keys.container) {
    auto it = value.find(*keys.container);
    if (it == value.end()) return std::nullopt;
    object = &*it;
  }
  if (!object->is_object()) return std::nullopt;
  auto method = first_object_string(*object, keys.method);
  auto url = first_object_string(*object, keys.url);
  auto status = first_object_string(*object, keys.status);
  // Method, URL and status are all required; only the address may be missing, and it then reads
  // "-".
  if (!method || !url || !status) return std::nullopt;
  std::string address = first_object_string(*object, keys.address).value_or("-");
  // For an absolute URL, the scheme and host are cut off and the path is kept from the first "/"
  // after "://". A URL with no such slash stays whole.
  std::string_view path = *url;
  if (path.starts_with("http://") || path.starts_with("https://")) {
    const std::size_t scheme = path.find("://");
    const std::size_t slash = path.find('/', scheme + 3);
    if (slash != std::string_view::npos) path = path.substr(slash);
  }
  // Only the exact text "200" reads as OK; any other status, 201 or 304 included, gets "ERR". The
  // level is always INFO.
  const char* reason = *status == "200" ? "OK" : "ERR";
  std::string out = "INFO: ";
  out += address;
  out += ":0 - \"";
  for (char c : *method) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  out += ' ';
  out += path;
  out += " HTTP/1.1\" ";
  out += *status;
  out += ' ';
  out += reason;
  return out;
}

// True when any of the names is a top-level member; for a non-object, nlohmann's contains gives
// false.
bool has_member(const Json& value, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (value.contains(n)) return true;
  }
  return false;
}

// Names are tried in priority order, and each one matches the first header cell equal to it
// ignoring case. A row too short for that column, or a blank cell, passes to the next name.
// Example: header [time, msg, message] with the message cell blank falls back to the msg cell.
std::optional<std::string> pick_field_by_header_names(const std::vector<std::string>& header,
                                                      const std::vector<std::string>& row,
                                                      std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    auto it = std::find_if(header.begin(), header.end(), [&](const std::string& h) { return ascii_equal_ci(h, name); });
    if (it == header.end()) continue;
    const std::size_t index = static_cast<std::size_t>(it - header.begin());
    if (index < row.size()) {
      std::string_view v = trim(row[index]);
      if (!v.empty()) return std::string(v);
    }
  }
  return std::nullopt;
}

// The message is followed by " | " and each remaining non-blank cell that is neither a known
// column nor equal to the message. Example: header [time, message, user] and row [t, boom, bob]
// give "boom | user=bob". Cells past the header have no name: header [time, message] and row [t,
// a, b, c] give "a | b / c", because an unnamed cell without "=" joins the extra before it.
std::string merge_structured_message_fields(const std::vector<std::string>& header,
                                            const std::vector<std::string>& row, std::string_view message) {
  const std::string_view msg = trim(message);
  std::vector<std::string> extras;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::string_view v = trim(row[i]);
    if (v.empty() || v == msg) continue;
    const std::string_view name = i < header.size() ? std::string_view(header[i]) : std::string_view();
    if (in_list(ascii_lowercase(name), kKnownColumns)) continue;
    if (!name.empty()) {
      std::string extra(name);
      extra += '=';
      extra += v;
      extras.push_back(std::move(extra));
    } else if (v.find('=') == std::string_view::npos && !extras.empty()) {
      extras.back() += " / ";
      extras.back() += v;
    } else {
      extras.emplace_back(v);
    }
  }
  std::string out(msg);
  for (const std::string& e : extras) {
    out += " | ";
    out += e;
  }
  return out;
}

// The fields a CloudWatch Logs Insights result names with an "@", in any letter case.
bool is_insights_field(std::string_view name) {
  // Compared ignoring case, so "@LogStream" counts as well.
  static constexpr std::string_view kInsightsFields[] = {
      "@timestamp", "@message", "@logStream", "@log", "@ptr", "@ingestionTime", "@requestId", "@type",
      "@duration", "@billedDuration", "@initDuration", "@maxMemoryUsed", "@memorySize", "@xrayTraceId",
      "@xraySegmentId"};
  return std::any_of(std::begin(kInsightsFields), std::end(kInsightsFields),
                     [&](std::string_view f) { return ascii_equal_ci(f, name); });
}

// Whether a header row whose columns name `provider` is that provider's export. "@timestamp"
// alone tags a row as aws, but every export of an Elastic index has that column too: the
// Insights header also names the message or the stream, and no "@" column of another kind.
bool header_proves_export(const std::vector<std::string>& header, std::string_view provider) {
  // Only an "aws" tag needs further proof; for every other provider, the header columns that named
  // it are the proof.
  if (provider != "aws") return true;
  bool named = false;
  for (const std::string& h : header) {
    // Any "@" column outside the Insights fields refutes the export. [@timestamp, @message] proves
    // it; [@timestamp, message] does not, since neither @message nor logStreamName is named;
    // [@timestamp, @level, @message] is refuted by @level.
    if (h.starts_with('@') && !is_insights_field(h)) return false;
    named = named || ascii_equal_ci(h, "@message") || ascii_equal_ci(h, "logStreamName");
  }
  return named;
}

// Needs a non-blank message cell. Only a provider named by the header can set enveloped; a
// provider inferred from the row's text (possibly "cloud") fills in the name but proves nothing.
std::optional<CloudRecord> header_record(const std::vector<std::string>& header, const std::vector<std::string>& row,
                                         std::string_view fallback_text) {
  auto message = pick_field_by_header_names(header, row, kMessageColumns);
  if (!message) return std::nullopt;
  CloudRecord r;
  r.provider = infer_provider_from_headers(header).value_or(std::string());
  r.enveloped = !r.provider.empty() && header_proves_export(header, r.provider);
  if (r.provider.empty()) r.provider = infer_provider(fallback_text);
  r.time = pick_field_by_header_names(header, row, kTimeColumns).value_or(std::string());
  r.source = pick_field_by_header_names(header, row, kSourceColumns);
  r.level = pick_field_by_header_names(header, row, kLevelColumns);
  r.message = merge_structured_message_fields(header, row, *message);
  return r;
}

// The two names may sit anywhere in the row and in any letter case: "Timestamp,Message" passes.
bool names_time_and_message(const std::vector<std::string>& cells) {
  bool time = false;
  bool message = false;
  for (const std::string& c : cells) {
    const std::string lower = ascii_lowercase(c);
    time = time || in_list(lower, kHeaderTimeNames);
    message = message || in_list(lower, kHeaderMessageNames);
  }
  return time && message;
}

// A "|" row is a header only when its cells name both a time and a message column.
std::optional<std::vector<std::string>> parse_pipe_header(std::string_view t) {
  auto cells = split_pipe_cells(t);
  if (!cells || !names_time_and_message(*cells)) return std::nullopt;
  return cells;
}

// Substring tests only: any source containing "/" or "app", for example, passes.
bool looks_like_cloud_source(std::string_view s) {
  return contains_any(s, {"/", "Microsoft.", "ecs", "app", "ocid1.", "tencent", "cloudflare", "workers"});
}

// The trimmed message must carry a marker of an inner log (level word, stack text, request verb),
// so that a line shaped like "time word text" is taken only when its text reads as a log.
bool looks_like_inner_log(std::string_view m) {
  return contains_any(trim(m), {"INFO:", "ERROR", "WARN", "Traceback", "Exception", " at ", "GET ", "POST ",
                                "SELECT ", "duration:", "Connection accepted", "client disconnected"});
}

// Carried from line to line over one walk. A later CSV or pipe header replaces the earlier one of
// its kind and overwrites the hint, even with nothing when the new header names no provider.
struct CloudCollectState {
  std::optional<std::vector<std::string>> csv_header;
  std::optional<std::vector<std::string>> pipe_header;
  std::optional<std::string> provider_hint;
};

// Returns true when the line has been used up as a command or a header, so the caller goes to the
// next line. The command test comes first, so a command line holding commas and column words is
// never read as a CSV header.
bool update_collect_state_from_line(std::string_view line, std::string_view t, CloudCollectState& state,
                                    CloudCollectOutput& out) {
  if (is_cloud_command_line(t)) {
    out.command_lines.emplace_back(line);
    return true;
  }
  if (auto cells = parse_csv_header(t)) {
    state.provider_hint = infer_provider_from_headers(*cells);
    state.csv_header = std::move(cells);
    return true;
  }
  if (auto cells = parse_pipe_header(t)) {
    state.provider_hint = infer_provider_from_headers(*cells);
    state.pipe_header = std::move(cells);
    return true;
  }
  // A "|" line that is no full header can still set the hint from its keywords, tried in this
  // order. It returns false, so the line is still parsed or kept. A match here overwrites any
  // earlier hint, "cloud" included.
  if (t.find('|') != std::string_view::npos) {
    const std::string lower = ascii_lowercase(t);
    const auto has = [&](std::string_view k) { return lower.find(k) != std::string::npos; };
    if (has("timegenerated") || has("logmessage")) {
      state.provider_hint = "azure";
    } else if (has("__time__") || has("__source__")) {
      state.provider_hint = "aliyun";
    } else if (has("logsetname") || has("tencent")) {
      state.provider_hint = "tencent";
    } else if (has("loggroupname") || has("log_content")) {
      state.provider_hint = "huawei";
    } else if (has("timestamp") && has("message")) {
      state.provider_hint = "cloud";
    }
  }
  return false;
}

// Only the generic "cloud" name is replaced, so a record whose own text named a provider keeps it.
// enveloped is left unchanged: a hint is no proof.
void apply_provider_hint(CloudRecord& record, const std::optional<std::string>& hint) {
  if (record.provider == "cloud" && hint) record.provider = *hint;
}

// The provider whose logging export writes the object's top-level members, or nothing.
std::optional<std::string> envelope_provider(const Json& value) {
  if (has_member(value, {"logGroup", "logStream", "logStreamName", "@logStream", "@message"})) return "aws";
  if (has_member(value, {"textPayload", "jsonPayload", "protoPayload", "logName"})) return "gcp";
  if (has_member(value, {"TimeGenerated", "resourceId"})) return "azure";
  if (has_member(value, {"__time__", "__source__"})) return "aliyun";
  if (has_member(value, {"logsetName", "topic"})) return "tencent";
  if (has_member(value, {"logGroupName", "log_content"})) return "huawei";
  if (has_member(value, {"scriptName", "rayID", "RayID", "EdgeStartTimestamp", "ClientRequestURI"})) {
    return "cloudflare";
  }
  // "source" is read first and "type" only when source is absent or not a scalar: with source
  // "app" and a type holding the marker, the object is not tagged "oci".
  static const std::vector<Path> oci_paths = {{"source"}, {"type"}};
  const std::string marker = ascii_lowercase(first_json_string(value, oci_paths).value_or(std::string()));
  if (marker.find("ocid1.") != std::string::npos || marker.find("oraclecloud") != std::string::npos) return "oci";
  return std::nullopt;
}

// Whether the members that tagged the object with `provider` are its export's own. Two tags
// come from members that other programs write too: "topic" is an ordinary field of every
// application that reads a message queue, so only the log set proves the tencent export; and
// HashiCorp's JSON logs (Terraform's machine-readable output, Vault, Consul) write "@message"
// beside "@level" and "@module", so "@message" proves a CloudWatch Logs Insights result only
// when every "@" member is one of the fields that Insights writes.
bool proves_export(const Json& value, std::string_view provider) {
  // Every provider other than "tencent" and "aws" is proven by its tag. An "aws" tag from a stream
  // or group member is proven; one from "@logStream" or "@message" alone needs every "@" key to be
  // an Insights field.
  if (provider == "tencent") return value.contains("logsetName");
  if (provider != "aws" || has_member(value, {"logGroup", "logStream", "logStreamName"})) return true;
  for (const auto& [key, member] : value.items()) {
    if (key.starts_with('@') && !is_insights_field(key)) return false;
  }
  return true;
}

}  // namespace

// Returns a record for any JSON object with a message or a readable HTTP request, whether or not a
// provider's envelope surrounds it; enveloped tells the two apart.
std::optional<CloudRecord> parse_json_record(std::string_view line) {
  // Only an object can carry a message or a request; anything else is not worth a parse.
  if (!trim(line).starts_with('{')) return std::nullopt;
  // With exceptions off, malformed JSON comes back as a discarded value instead of throwing. The
  // untrimmed line is parsed, and the surrounding white space is allowed.
  const Json value = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  CloudRecord r;
  if (auto message = first_json_string(value, message_paths())) {
    r.message = std::move(*message);
  } else {
    // With no message path, each access key set is tried in order, and the first that yields a
    // line becomes the message; an object with neither is no record.
    std::optional<std::string> synthesized;
    for (const AccessKeys& keys : access_key_sets()) {
      synthesized = synthesize_http_access_from_path(value, keys);
      if (synthesized) break;
    }
    if (!synthesized) return std::nullopt;
    r.message = std::move(*synthesized);
  }
  if (auto provider = envelope_provider(value)) {
    r.provider = std::move(*provider);
    r.enveloped = proves_export(value, r.provider);
  } else {
    // Without envelope members, the provider is guessed from the raw line's text and the record
    // stays unproven. {"level":"error","msg":"x"} gives the message "x" and the provider "cloud"
    // when no keyword appears.
    r.provider = infer_provider(line);
  }
  r.time = first_json_string(value, time_paths()).value_or(std::string());
  r.source = first_json_string(value, source_paths());
  r.level = first_json_string(value, level_paths());
  return r;
}

// Quotes toggle a quoted run and are themselves dropped; inside one, a doubled quote gives one
// quote and a comma stays text. Each cell is trimmed. Example: t,"a, ""b""",x gives [t, a, "b", x]
// as three cells, the middle one being a, "b". An unclosed quote keeps the rest of the line in the
// last cell. There is always at least one cell, and a trailing comma adds an empty one.
std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> cells;
  std::string buffer;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        buffer += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      cells.emplace_back(trim(buffer));
      buffer.clear();
    } else {
      buffer += c;
    }
  }
  cells.emplace_back(trim(buffer));
  return cells;
}

// A line with no comma is never a header, even when its one cell is a column word.
std::optional<std::vector<std::string>> parse_csv_header(std::string_view line) {
  if (line.find(',') == std::string_view::npos) return std::nullopt;
  std::vector<std::string> cells = split_csv_line(line);
  if (!names_time_and_message(cells)) return std::nullopt;
  return cells;
}

// Needs at least min(header size, 2) cells: with a five-column header, two cells suffice, and
// missing columns read as absent. A one-cell line never counts.
std::optional<CloudRecord> parse_csv_record(const std::vector<std::string>& header, std::string_view line) {
  if (line.find(',') == std::string_view::npos) return std::nullopt;
  const std::vector<std::string> cells = split_csv_line(line);
  if (cells.size() < std::min<std::size_t>(header.size(), 2)) return std::nullopt;
  return header_record(header, cells, line);
}

// The line must open and close with "|"; callers pass trimmed text. Runs of outer bars are cut
// off, and empty cells are dropped: "| a || b |" gives [a, b], and "|||" gives nothing.
std::optional<std::vector<std::string>> split_pipe_cells(std::string_view line) {
  if (line.empty() || !line.starts_with('|') || !line.ends_with('|')) return std::nullopt;
  const std::size_t first = line.find_first_not_of('|');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t last = line.find_last_not_of('|');
  std::string_view rest = line.substr(first, last + 1 - first);
  std::vector<std::string> cells;
  std::size_t pos = 0;
  while (true) {
    const std::size_t bar = rest.find('|', pos);
    const std::string_view piece = trim(rest.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos));
    if (!piece.empty()) cells.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  if (cells.empty()) return std::nullopt;
  return cells;
}

// A row read with no header. The time is the first cell of at least 10 digits or with both "T" and
// ":", the level is the first cell whose upper-case form is a level word (kept in its own case),
// and the message is the last cell. Example: "| 12345678901 | warn | disk full |" gives time
// 12345678901, level warn and message "disk full".
std::optional<CloudRecord> parse_pipe_table_record(std::string_view line) {
  auto cells = split_pipe_cells(line);
  if (!cells || cells->size() < 2) return std::nullopt;
  CloudRecord r;
  for (const std::string& c : *cells) {
    const bool digits = c.size() >= 10 && std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (digits || (c.find('T') != std::string::npos && c.find(':') != std::string::npos)) {
      r.time = c;
      break;
    }
  }
  static constexpr std::array<std::string_view, 7> kLevels = {"INFO",    "WARN",    "ERROR",   "DEBUG",
                                                               "TRACE",   "WARNING", "CRITICAL"};
  for (const std::string& c : *cells) {
    if (in_list(ascii_upper(c), kLevels)) {
      r.level = c;
      break;
    }
  }
  r.message = cells->back();
  r.provider = infer_provider(line);
  return r;
}

// Ordered substring tests on the lower-cased text; the first group that matches wins, and "cloud"
// means no provider was found. Order decides overlaps: "logGroupName" contains "loggroup" but is
// caught first as huawei.
std::string infer_provider(std::string_view text) {
  const std::string lower = ascii_lowercase(text);
  const auto any = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
      if (lower.find(k) != std::string::npos) return true;
    }
    return false;
  };
  if (any({"huaweicloud", "hcloud", "lts/", "log_content", "loggroupname"})) return "huawei";
  if (any({"tencentcloud", "tccli", "cls/", "logsetname"})) return "tencent";
  if (any({"cloudflare", "wrangler", "rayid", "scriptname"})) return "cloudflare";
  if (any({"oci", "oraclecloud"})) return "oci";
  if (any({"loggroup", "logstream", "ecs/"})) return "aws";
  // googleapis.com is the domain of every Google Cloud API endpoint (logging.googleapis.com, ...).
  if (any({"textpayload", "gcloud", "logname", "googleapis.com", "projects/"})) return "gcp";
  if (any({"timegenerated", "microsoft.", "resourceid"})) return "azure";
  if (any({"__time__", "__source__", "aliyun"})) return "aliyun";
  return "cloud";
}

// Each header cell is lower-cased and must equal a key exactly, not merely contain it. Order
// decides: a header with both "@timestamp" and "TimeGenerated" is azure.
std::optional<std::string> infer_provider_from_headers(const std::vector<std::string>& header) {
  std::vector<std::string> lower;
  lower.reserve(header.size());
  for (const std::string& h : header) lower.push_back(ascii_lowercase(h));
  const auto any = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
      if (std::find(lower.begin(), lower.end(), k) != lower.end()) return true;
    }
    return false;
  };
  if (any({"__source__", "__time__"})) return "aliyun";
  if (any({"logsetname", "logcontent"})) return "tencent";
  if (any({"log_content", "loggroupname"})) return "huawei";
  if (any({"resourceid", "timegenerated", "severitylevel", "cloud_rolename"})) return "azure";
  if (any({"@message", "logstreamname", "@timestamp"})) return "aws";
  if (any({"clientrequesturi", "rayid"})) return "cloudflare";
  return std::nullopt;
}

// A trimmed line made only of "-" and "+" is a rule, and so is an empty line, since nothing is
// left to test. "+-----+" is a rule; "| --- |" is not, because it opens with "| " rather than
// "|---".
bool is_table_rule(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.find_first_not_of("-+") == std::string_view::npos) return true;  // empty too
  return t.starts_with("|---") || t.starts_with("|===");
}

// Any line holding a "|" and one of the words, in any case, counts, whether it is a header or a
// data row.
bool is_table_noise(std::string_view line) {
  if (is_table_rule(line)) return true;
  return line.find('|') != std::string_view::npos &&
         contains_any_ascii_ci(line, {"timestamp", "timegenerated", "message"});
}

// Looser than is_echoed_cloud_command: the command may sit anywhere in the line, and letter case
// is ignored.
bool is_cloud_command_line(std::string_view line) {
  const std::string lower = ascii_lowercase(line);
  const auto has = [&](std::string_view k) { return lower.find(k) != std::string::npos; };
  return (has("aws ") && has(" logs ")) || has("gcloud logging") || has("az monitor") ||
         lower.starts_with("aliyun ") || has(" aliyun ") || has("oci logging") || has("tccli cls") ||
         has("hcloud lts") || has("wrangler tail");
}

// Only the first prompt found is removed. "$ aws logs tail grp --follow" leaves "aws logs tail grp
// --follow", which opens with "aws " and holds " logs ", so it counts.
bool is_echoed_cloud_command(std::string_view line) {
  std::string_view t = trim(line);
  for (std::string_view prompt : {"$ ", "% ", "> "}) {
    if (t.starts_with(prompt)) {
      t = trim(t.substr(prompt.size()));
      break;
    }
  }
  // The commands as typed, in lower case: a title or a sentence about "AWS logs" is no command.
  if (t.starts_with("aws ")) return t.find(" logs ") != std::string_view::npos;
  for (std::string_view command : {"gcloud logging ", "az monitor ", "aliyun ", "oci logging ", "tccli cls ",
                                   "hcloud lts ", "wrangler tail"}) {
    if (t.starts_with(command)) return true;
  }
  return false;
}

// The five line patterns are compiled once per plugin. parse_cloud_record reads their named
// groups: time, level, source and message, and for the access pattern ip, method, path, status and
// reason.
CloudLogPlugin::CloudLogPlugin()
    : stream_line_re_(VT_REGEX(R"(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<source>\S+)\s+(?P<message>.+)$)")),
      leveled_line_re_(VT_REGEX(
          R"(^(?P<time>\d{4}-\d{2}-\d{2}T\S+)\s+(?P<level>INFO|WARN|WARNING|ERROR|DEBUG|TRACE|CRITICAL|NOTICE)\s+(?P<source>\S+)\s+(?P<message>.+)$)")),
      access_line_re_(VT_REGEX(
          R"re(^(?P<level>[A-Z]+):\s+(?P<ip>[\da-fA-F:\.]+):\d+\s+-\s+"(?P<method>[A-Z]+)\s+(?P<path>[^\s"]+)\s+HTTP/[0-9.]+"\s+(?P<status>\d{3})\s+(?P<reason>.*)$)re")),
      runtime_line_re_(VT_REGEX(
          R"(^\[(?P<level>[A-Z]+)\]\s+(?P<time>\d{4}-\d{2}-\d{2}T\S+Z)\s+(?P<source>[a-f0-9\-]+)\s+(?P<message>.+)$)")),
      bracketed_line_re_(VT_REGEX(
          R"(^\[(?P<time>\d{4}-\d{2}-\d{2}\s\d{2}:\d{2}:\d{2},\d+)\]\s+(?P<level>[A-Z]+):\s+(?P<message>.+)$)")) {}

// Attempts run in order: JSON object, CSV row under a known header, pipe row, then the line
// patterns. Command lines, blank lines and table noise are never records.
std::optional<CloudRecord> CloudLogPlugin::parse_cloud_record(
    std::string_view line, const std::optional<std::vector<std::string>>& csv_header) const {
  const std::string_view t = trim(line);
  if (t.empty() || is_table_noise(t) || is_cloud_command_line(t)) return std::nullopt;
  if (auto r = parse_json_record(t)) return r;
  if (csv_header) {
    if (auto r = parse_csv_record(*csv_header, t)) return r;
  }
  if (auto r = parse_pipe_table_record(t)) return r;
  // The four line patterns open with a digit (\d, Unicode) or "["; an ASCII line starting with
  // anything else cannot match, so it skips them.
  const unsigned char first = static_cast<unsigned char>(t.front());
  // A byte of 0x80 or above may begin a Unicode digit, so such a line still goes to the patterns.
  const bool may_start_digit = first >= 0x80 || (first >= '0' && first <= '9');
  if (may_start_digit) {
    // The leveled pattern is tried before the stream pattern, which would also match a leveled
    // line by reading its level as the source. For "time ERROR api boom", the leveled pattern
    // gives level ERROR, source api and message boom.
    if (auto c = leveled_line_re_.captures(t)) {
      CloudRecord r;
      r.provider = infer_provider(t);
      r.time = std::string(c->name("time").value_or(""));
      r.level = std::string(c->name("level").value_or(""));
      r.source = std::string(c->name("source").value_or(""));
      r.message = std::string(c->name("message").value_or(""));
      return r;
    }
    // A bare "time source message" line is taken, and tagged "aws", only when its source looks
    // like a cloud source and its message like an inner log.
    if (auto c = stream_line_re_.captures(t)) {
      const std::string_view source = c->name("source").value_or("");
      const std::string_view message = c->name("message").value_or("");
      if (looks_like_cloud_source(source) && looks_like_inner_log(message)) {
        CloudRecord r;
        r.provider = "aws";
        r.time = std::string(c->name("time").value_or(""));
        r.source = std::string(source);
        r.message = std::string(message);
        return r;
      }
    }
  }
  // A "[LEVEL] time...Z id message" line is tagged "aws"; a "[date time,fraction] LEVEL: message"
  // line gets the generic "cloud" and no source.
  if (first == '[') {
    if (auto c = runtime_line_re_.captures(t)) {
      CloudRecord r;
      r.provider = "aws";
      r.time = std::string(c->name("time").value_or(""));
      r.level = std::string(c->name("level").value_or(""));
      r.source = std::string(c->name("source").value_or(""));
      r.message = std::string(c->name("message").value_or(""));
      return r;
    }
    if (auto c = bracketed_line_re_.captures(t)) {
      CloudRecord r;
      r.provider = "cloud";
      r.time = std::string(c->name("time").value_or(""));
      r.level = std::string(c->name("level").value_or(""));
      r.message = std::string(c->name("message").value_or(""));
      return r;
    }
  }
  return std::nullopt;
}

// The walk keeps per-line state in CloudCollectState, so a header applies to the rows after it
// until another header of its kind replaces it. Every non-blank line ends up in exactly one place:
// command_lines, records (with a matching error_lines entry), passthrough_lines, or dropped as a
// rule or header.
CloudCollectOutput CloudLogPlugin::collect_cloud_records(std::string_view text) const {
  CloudCollectState state;
  CloudCollectOutput out;
  bool first_text = true;
  for (const Line& l : Lines(text)) {
    const std::string_view line = l.text;
    const std::string_view t = trim(line);
    // Only the first non-blank line decides opens_with_command; that same line is still collected
    // as a command below.
    if (first_text && !t.empty()) {
      first_text = false;
      out.opens_with_command = is_echoed_cloud_command(t);
    }
    if (update_collect_state_from_line(line, t, state, out)) continue;
    if (is_table_rule(t)) continue;
    // A "|" line that merely names a timestamp or message word is no header here (headers were
    // consumed above); it may be a data row such as "| ERROR | failed to send message |", so it
    // is kept as it stands rather than dropped.
    if (is_table_noise(t)) {
      out.passthrough_lines.emplace_back(line);
      continue;
    }
    std::optional<CloudRecord> record;
    // Under a pipe header, a row with enough cells is read column by column; a row that yields no
    // message falls back to the generic parsers, the headerless pipe row among them.
    if (state.pipe_header) {
      if (auto cells = split_pipe_cells(t); cells && cells->size() >= std::min<std::size_t>(state.pipe_header->size(), 2)) {
        record = header_record(*state.pipe_header, *cells, t);
      }
    }
    if (!record) record = parse_cloud_record(line, state.csv_header);
    if (record) {
      apply_provider_hint(*record, state.provider_hint);
      // A record is an error when its level reads as one or when the raw line reports a failure.
      const bool error = (record->level && is_error_level(*record->level)) || reports_failure(line);
      // An empty entry for each non-error record keeps error_lines index for index with records.
      out.error_lines.emplace_back(error ? line : std::string_view());
      out.records.push_back(std::move(*record));
    } else if (!t.empty()) {
      out.passthrough_lines.emplace_back(line);
    }
  }
  return out;
}

// Example: three JSON records, two enveloped and one not, with no command in front, is no export;
// the same lines under "$ gcloud logging read" as the first non-blank line are one. No records
// means no export in either case.
bool is_provider_export(const CloudCollectOutput& collected) {
  if (collected.records.empty()) return false;
  if (collected.opens_with_command) return true;
  return std::all_of(collected.records.begin(), collected.records.end(),
                     [](const CloudRecord& r) { return r.enveloped; });
}

}  // namespace vantrel::plugins
