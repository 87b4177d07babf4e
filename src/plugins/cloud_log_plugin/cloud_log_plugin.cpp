// Detection, unwrapping, peeling and the compress road of the cloud log plugin, with its
// access summaries.

#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/aho_corasick.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/cloud_log_plugin/cloud_log_plugin.hpp"
#include "plugins/common/document_common.hpp"
#include "plugins/common/log_source.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

using namespace unicode;

namespace {

constexpr std::size_t kProbeLines = 12;
// A function's log as the runtime writes it is this plugin's without any export around it.
constexpr float kLambdaConfidence = 0.9f;

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Whether `key` stands in the text between two double quotes, as a JSON member name does.
bool has_quoted_key(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while ((pos = text.find(key, pos)) != std::string_view::npos) {
    if (pos > 0 && text[pos - 1] == '"' && pos + key.size() < text.size() && text[pos + key.size()] == '"') return true;
    ++pos;
  }
  return false;
}

// A piece of every word, in any letter case, whose presence the keyword steps of the gate look
// for: a text holding none of these pieces holds none of the words, which is so for nearly every
// text that is no cloud export, and it skips those steps after one pass instead of some forty
// substring searches. Each piece is chosen to open with a byte pair that is rare in logs, since
// the scan only steps into the automaton at such pairs. Each is also four bytes or more: a
// shorter piece lets any byte through in the filter's last places, which costs its scan a step
// per block on every text. And a piece whose anchored run shares the filter's buckets with an
// ordinary log's words ("datetime" all over a commit log) stops the scan there for nothing, so
// a longer or shorter piece that every word still holds is taken instead.
// The gate's pieces, then the provider words, which alone let a JSON line through: together
// every word without which detection cannot claim a slice.
constexpr std::string_view kSignalWords[] = {
    "gs tail",     "gcloud logging", "z monitor",  "iyun",        "oci logging",   "tccli cls",
    "hcloud lts",  "wrangler tail",  "yload",      "prequest",    "ggroup",        "gstream",
    "egenerated",  "@message",       "elocal",     "gcontent",    "ayid",          "__time__",
    "__source__",  "tetime",         "gmessage",   "gsetname",    "g_content",     "id1.",
    "ecloud",      "imestamp",       "ssage",
    // provider words
    "loggroup",    "logstream",      "@message",   "textpayload", "jsonpayload",   "protopayload",
    "logname",     "timegenerated",  "resourceid", "__time__",    "__source__",    "logsetname",
    "topic",       "log_content",    "scriptname", "rayid",       "edgestarttimestamp",
    "clientrequesturi", "oraclecloud", "huaweicloud", "hcloud",   "lts/",          "tencentcloud",
    "tccli",       "cls/",           "cloudflare", "wrangler",    "oci",           "ecs/",
    "gcloud",      "googleapis.com", "projects/",  "microsoft.",  "aliyun",
    // the Lambda runtime's own lines, once an export's envelope is off
    "requestid: ", "z\t"};
constexpr std::size_t kGatePieces = 27;
constexpr std::size_t kLambdaPieces = 2;

const AhoCorasick& gate_words() {
  static const AhoCorasick ac(std::span<const std::string_view>(kSignalWords).first(kGatePieces),
                              AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

// Every word, in any letter case, that can give a JSON line a provider other than "cloud": the
// provider members and the provider keywords. A JSON line without any is not parsed by the gate.
const AhoCorasick& provider_words() {
  static const AhoCorasick ac(
      std::span<const std::string_view>(kSignalWords).subspan(kGatePieces).first(
          std::size(kSignalWords) - kGatePieces - kLambdaPieces),
      AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A line the Lambda runtime writes: its platform lines ("START RequestId: ...", "END RequestId:",
// "REPORT RequestId:", "INIT_START Runtime Version:") or a function's line in the runtime's form,
// "2024-03-12T10:21:07.530Z<TAB>request id<TAB>LEVEL<TAB>message".
bool is_lambda_line(std::string_view line) {
  for (std::string_view platform : {"START RequestId: ", "END RequestId: ", "REPORT RequestId: ",
                                    "INIT_START Runtime Version: "}) {
    if (line.starts_with(platform)) return true;
  }
  // "YYYY-MM-DDTHH:MM:SS.mmmZ", then the tab.
  if (line.size() < 25 || line[24] != '\t' || line[23] != 'Z' || line[10] != 'T' || line[4] != '-' ||
      line[7] != '-' || line[13] != ':' || line[16] != ':' || line[19] != '.' || !is_digits(line.substr(0, 4)) ||
      !is_digits(line.substr(20, 3)))
    return false;
  const std::size_t id_end = line.find('\t', 25);
  if (id_end == std::string_view::npos || id_end == 25) return false;
  const std::size_t level_end = line.find('\t', id_end + 1);
  if (level_end == std::string_view::npos) return false;
  const std::string_view level = line.substr(id_end + 1, level_end - id_end - 1);
  return !level.empty() && std::all_of(level.begin(), level.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Whether most of the first lines are the Lambda runtime's.
bool is_lambda_log(std::string_view text) {
  std::size_t seen = 0;
  std::size_t lambda = 0;
  std::size_t taken = 0;
  for (const Line& l : Lines(text)) {
    if (taken++ == kProbeLines) break;
    if (trim(l.text).empty()) continue;
    ++seen;
    if (is_lambda_line(l.text)) ++lambda;
  }
  return lambda > 0 && lambda * 2 >= seen;
}

}  // namespace

float detect_command_hint_score(std::string_view text) {
  return contains_any(text, {"aws logs tail", "gcloud logging", "az monitor", "aliyun", "oci logging", "tccli cls",
                             "hcloud lts", "wrangler tail"})
             ? 0.45f
             : 0.0f;
}

float detect_structured_field_hint_score(std::string_view text) {
  for (std::string_view key : {"textPayload", "jsonPayload", "httpRequest", "logGroup", "logStream", "logStreamName",
                               "TimeGenerated", "@message", "timeLocal", "logContent", "rayID", "RayID"}) {
    if (has_quoted_key(text, key)) return 0.45f;
  }
  return has(text, "__time__") ? 0.45f : 0.0f;
}

// A table's or CSV export's header row: the time column opens the row ("| timestamp | ...",
// "timestamp,level,message"). The words inside a sentence ("the file's timestamp, we ...") are
// no header.
float detect_table_or_csv_hint_score(std::string_view text) {
  bool table = false;
  bool csv = false;
  for (const Line& l : Lines(text)) {
    const std::string_view t = trim(l.text);
    if (!table && t.starts_with('|') &&
        contains_any(t, {"| timestamp", "| TimeGenerated", "| @timestamp", "| datetime"})) {
      table = true;
    }
    if (!csv && (t.starts_with("timestamp,") || t.starts_with("TimeGenerated,") || t.starts_with("@timestamp,") ||
                 t.starts_with("datetime,"))) {
      csv = true;
    }
    if (table && csv) break;
  }
  return (table ? 0.35f : 0.0f) + (csv ? 0.35f : 0.0f);
}

CloudProbe CloudLogPlugin::probe_records(std::string_view text) const {
  CloudProbe probe;
  std::optional<std::vector<std::string>> header;
  std::size_t taken = 0;
  for (const Line& l : Lines(text)) {
    if (taken++ == kProbeLines) break;
    const std::string_view t = trim(l.text);
    if (t.empty()) continue;
    ++probe.seen;
    if (auto cells = parse_csv_header(t)) {
      header = std::move(cells);
      ++probe.parsed;
    } else if (auto r = parse_cloud_record(l.text, header)) {
      // A JSON line counts only in a provider's envelope: JSON is how most applications log.
      if (r->enveloped || !t.starts_with('{')) {
        ++probe.parsed;
      } else {
        probe.bare_json = true;
      }
    }
  }
  return probe;
}

float CloudProbe::score() const {
  if (seen == 0) return 0.0f;
  return static_cast<float>(parsed) / static_cast<float>(seen) * 0.5f;
}

float CloudLogPlugin::detect_parse_ratio_score(std::string_view text) const { return probe_records(text).score(); }

namespace {

// The provider member names in any letter case (the first ten), then the two words that
// together make a signal.
constexpr std::string_view kFoldedSignalWords[] = {
    "timegenerated", "logmessage", "__time__", "__source__", "logsetname", "loggroupname",
    "log_content",   "logstream",  "ocid1.",   "oraclecloud", "timestamp", "message"};
constexpr std::uint32_t kTimestampWord = 10;  // then 11, "message"
// Every literal whose presence, in this letter case, makes one of the hint scores above
// positive: the command hints, the quoted member names, "__time__", the table and CSV headers,
// and "logs tail".
constexpr std::string_view kExactSignalWords[] = {
    "aws logs tail", "gcloud logging", "az monitor", "aliyun", "oci logging", "tccli cls",
    "hcloud lts", "wrangler tail", "\"textPayload\"", "\"jsonPayload\"", "\"httpRequest\"", "\"logGroup\"",
    "\"logStream\"", "\"logStreamName\"", "\"TimeGenerated\"", "\"@message\"", "\"timeLocal\"",
    "\"logContent\"", "\"rayID\"", "\"RayID\"", "__time__", "| timestamp", "| TimeGenerated",
    "| @timestamp", "| datetime", "timestamp,", "TimeGenerated,", "@timestamp,", "datetime,", "logs tail"};
constexpr auto kFirstExactWord = static_cast<std::uint32_t>(std::size(kFoldedSignalWords));

constexpr bool holds_folded(std::string_view text, std::string_view piece) {
  for (std::size_t at = 0; at + piece.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; same && k < piece.size(); ++k) same = unicode::ascii_lower(text[at + k]) == unicode::ascii_lower(piece[k]);
    if (same) return true;
  }
  return false;
}

// Whether each word holds one of the gate's pieces, in any letter case.
template <std::size_t N>
constexpr bool each_holds_a_gate_piece(const std::string_view (&words)[N]) {
  for (std::string_view word : words) {
    bool held = false;
    for (std::size_t g = 0; g < kGatePieces && !held; ++g) held = holds_folded(word, kSignalWords[g]);
    if (!held) return false;
  }
  return true;
}
static_assert(each_holds_a_gate_piece(kFoldedSignalWords) && each_holds_a_gate_piece(kExactSignalWords),
              "a signal word without a gate piece would go unseen by the gate's search");
constexpr std::size_t longest(std::span<const std::string_view> words) {
  std::size_t n = 0;
  for (std::string_view w : words) n = std::max(n, w.size());
  return n;
}
// How far from the start of a gate piece found a word can reach: a piece found starts inside
// the piece that the word holds, or is that piece.
constexpr std::size_t kWordReach = std::max(longest(kFoldedSignalWords), longest(kExactSignalWords)) +
                                   longest(std::span<const std::string_view>(kSignalWords).first(kGatePieces));

// Both lists in one automaton that ignores letter case: one pass over the text answers for
// all of them, where a search per list costs a pass each on a large text that is no cloud
// export. An exact word counts only where it stands in its own letter case.
const AhoCorasick& signal_words() {
  static const AhoCorasick ac = [] {
    std::vector<std::string_view> words(std::begin(kFoldedSignalWords), std::end(kFoldedSignalWords));
    words.insert(words.end(), std::begin(kExactSignalWords), std::end(kExactSignalWords));
    return AhoCorasick(words, AhoCorasickOptions{.ascii_case_insensitive = true});
  }();
  return ac;
}

}  // namespace

bool CloudLogPlugin::has_cloud_shell_signal(std::string_view text) const {
  bool timestamp = false, message = false;
  const auto signal_in = [&](std::string_view part) {
    auto it = signal_words().find_overlapping_iter(part);
    while (const auto m = it.next()) {
      if (m->pattern >= kFirstExactWord) {
        const std::string_view word = kExactSignalWords[m->pattern - kFirstExactWord];
        if (part.substr(m->start, word.size()) == word) return true;
        continue;
      }
      if (m->pattern < kTimestampWord) return true;
      (m->pattern == kTimestampWord ? timestamp : message) = true;
      if (timestamp && message) return true;
    }
    return false;
  };
  // Every word holds a gate piece, so the words are looked for only about the pieces: a text
  // that is no export holds a few (a name ending in "id1." before a file's extension), and the
  // automaton walks the stretches around them instead of the whole text. Each piece found
  // starts inside any piece it passed over, so the stretch about it holds every word that
  // holds either. Stretches that touch are read as one, in parts of a bounded size so that an
  // export, which holds its words early, is told as soon as they are read.
  constexpr std::size_t kPart = 4096;
  std::optional<std::pair<std::size_t, std::size_t>> part;  // begin, end
  for (std::size_t from = 0;;) {
    const std::optional<std::size_t> found = gate_words().find_by_anchors(text.substr(from));
    if (!found) break;
    const std::size_t piece = from + *found;
    const std::size_t start = piece > kWordReach ? piece - kWordReach : 0;
    const std::size_t end = std::min(text.size(), piece + kWordReach);
    if (part && start <= part->second && part->second - part->first < kPart) {
      part->second = end;
    } else {
      if (part && signal_in(text.substr(part->first, part->second - part->first))) return true;
      part.emplace(start, end);
    }
    from = piece + 1;
  }
  if (part && signal_in(text.substr(part->first, part->second - part->first))) return true;
  return json_lines_name_a_provider(text);
}

bool CloudLogPlugin::json_lines_name_a_provider(std::string_view text) const {
  std::size_t taken = 0;
  for (const Line& l : Lines(text)) {
    if (taken++ == kProbeLines) break;
    if (!trim(l.text).starts_with('{') || !provider_words().is_match(l.text)) continue;
    if (auto r = parse_json_record(l.text); r && r->enveloped) return true;
  }
  return false;
}

std::span<const std::string_view> CloudLogPlugin::detect_words() const { return kSignalWords; }

Detection CloudLogPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  if (has_cloud_shell_signal(text)) {
    const CloudProbe probe = probe_records(text);
    // A JSON record without a provider's envelope makes the text no export, whatever its other
    // lines hold: the plugin's forms would not apply to it.
    if (!probe.bare_json) {
      float score = detect_command_hint_score(text);
      score += detect_structured_field_hint_score(text);
      score += detect_table_or_csv_hint_score(text);
      score += probe.score();
      if (score >= 0.35f) return {true, std::min(score, 1.0f)};
    }
  }
  if (is_lambda_log(text)) return {true, kLambdaConfidence};
  return {false, 0.0f};
}

namespace {

// What a record becomes once its envelope is off: its message, or its whole line when it reports
// an error.
std::string_view inner_of_record(const CloudCollectOutput& collected, std::size_t i) {
  if (i < collected.error_lines.size() && !collected.error_lines[i].empty()) return collected.error_lines[i];
  return trim_end(collected.records[i].message);
}

// Whether the envelopes may come off and doing so changes anything: only in a provider's export,
// and not when every record reports an error.
bool has_envelope_to_take_off(const CloudCollectOutput& collected) {
  if (!is_provider_export(collected)) return false;
  for (std::size_t i = 0; i < collected.records.size(); ++i) {
    if (i >= collected.error_lines.size() || collected.error_lines[i].empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> CloudLogPlugin::unwrap(std::string_view text) const {
  if (!has_cloud_shell_signal(text)) return std::nullopt;
  const CloudCollectOutput collected = collect_cloud_records(text);
  if (!has_envelope_to_take_off(collected)) return std::nullopt;
  std::string out;
  append_lines_with_newline(out, collected.command_lines);
  for (std::size_t i = 0; i < collected.records.size(); ++i) {
    out += inner_of_record(collected, i);
    out += '\n';
  }
  append_lines_with_newline(out, collected.passthrough_lines);
  return out;
}

std::optional<std::pair<std::string, std::string>> CloudLogPlugin::peel_document(std::string_view text) const {
  if (!has_cloud_shell_signal(text)) return std::nullopt;
  const CloudCollectOutput collected = collect_cloud_records(text);
  if (!has_envelope_to_take_off(collected)) return std::nullopt;
  std::string head;
  append_lines_with_newline(head, collected.command_lines);
  append_cloud_meta_line(head, collected.records);
  std::string inner;
  bool first = true;
  const auto add = [&](std::string_view line) {
    if (!first) inner += '\n';
    first = false;
    inner += line;
  };
  for (std::size_t i = 0; i < collected.records.size(); ++i) add(inner_of_record(collected, i));
  for (const std::string& line : collected.passthrough_lines) add(line);
  return std::make_pair(std::move(head), std::move(inner));
}

std::string CloudLogPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

CompressResult CloudLogPlugin::compress(const Slice& slice, const CompressContext&) const {
  const std::string_view text = slice.view();
  return document_common::text_result(text, compress_cloud_records(text), kName);
}

std::string CloudLogPlugin::compress_cloud_records(std::string_view text) const {
  // Both forms are summaries: a text that is not proven to be an export stays as written.
  const CloudCollectOutput collected = collect_cloud_records(text);
  if (!is_provider_export(collected)) return std::string(text);
  if (auto multiline = render_multiline_csv_records(text)) return prefer_non_expanding(text, std::move(*multiline));
  std::string out;
  append_lines_with_newline(out, collected.command_lines);
  if (auto access = collect_strict_access_records(*this, collected.records); access && access->size() >= 2) {
    for (const auto& group : group_access_records(std::move(*access))) {
      if (auto line = format_access_summary_line(group)) out += *line;
    }
    // Lines of the export that are no records (errors among them, often) stay after the summary,
    // as they do after the record lines.
    append_lines_with_newline(out, collected.passthrough_lines);
    return prefer_non_expanding(text, std::move(out));
  }
  append_cloud_meta_line(out, collected.records);
  // An error record keeps its whole line here too, as when the envelopes come off.
  append_cloud_record_messages(out, collected.records, collected.error_lines);
  append_lines_with_newline(out, collected.passthrough_lines);
  return prefer_non_expanding(text, std::move(out));
}

std::optional<AccessRecord> CloudLogPlugin::parse_access_record(const CloudRecord& record) const {
  const auto c = access_line_re_.captures(trim(record.message));
  if (!c) return std::nullopt;
  AccessRecord a;
  const auto group = [&](std::string_view name) { return c->name(name); };
  const auto level = group("level");
  const auto ip = group("ip");
  const auto method = group("method");
  const auto path = group("path");
  const auto status = group("status");
  const auto reason = group("reason");
  if (!level || !ip || !method || !path || !status || !reason) return std::nullopt;
  a.provider = record.provider;
  a.time = compact_cloud_time(record.time);
  if (record.source) a.source = log_source::compact_source_name(*record.source);
  a.level = std::string(*level);
  a.ip = std::string(*ip);
  a.method = std::string(*method);
  a.path = std::string(*path);
  a.status = std::string(*status);
  a.reason = compact_spaces(*reason);
  return a;
}

std::optional<std::vector<AccessRecord>> collect_strict_access_records(const CloudLogPlugin& plugin,
                                                                       const std::vector<CloudRecord>& records) {
  std::vector<AccessRecord> out;
  out.reserve(records.size());
  for (const CloudRecord& r : records) {
    auto a = plugin.parse_access_record(r);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

std::string compact_spaces(std::string_view text) {
  std::string out;
  for (std::string_view word : white_space_words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::vector<std::vector<AccessRecord>> group_access_records(std::vector<AccessRecord> records) {
  std::map<std::string, std::vector<AccessRecord>> by_key;
  for (AccessRecord& r : records) {
    std::string key = r.provider + "|" + r.source.value_or("-") + "|" + r.method + "|" + r.path + "|" + r.status +
                      "|" + r.reason;
    by_key[std::move(key)].push_back(std::move(r));
  }
  std::vector<std::vector<AccessRecord>> groups;
  groups.reserve(by_key.size());
  for (auto& [key, group] : by_key) groups.push_back(std::move(group));
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.front().time < b.front().time; });
  return groups;
}

std::optional<std::string> format_access_summary_line(const std::vector<AccessRecord>& group) {
  if (group.empty()) return std::nullopt;
  const AccessRecord& first = group.front();
  const AccessRecord& last = group.back();
  std::map<std::string, std::size_t> ips;
  for (const AccessRecord& r : group) ++ips[r.ip];
  std::string ip_list;
  for (const auto& [ip, count] : ips) {
    if (!ip_list.empty()) ip_list += ',';
    ip_list += ip + ":" + std::to_string(count);
  }
  std::string_view status = first.status;
  if (status.starts_with('+')) status.remove_prefix(1);
  std::uint16_t code = 0;
  const auto [end, ec] = std::from_chars(status.data(), status.data() + status.size(), code);
  const bool failed = ec == std::errc() && end == status.data() + status.size() && !status.empty() && code >= 400;
  const bool health = first.method == "GET" && first.path == "/health" && first.status == "200" &&
                      first.reason.size() == 2 && ascii_lowercase(first.reason) == "ok";
  std::string line = failed ? "!$CL|" : "$CL|";
  line += health ? "WEB_HEALTH" : "WEB_ACCESS";
  line += "|provider=" + first.provider + "|" + first.time + ".." + last.time;
  line += "|source=" + first.source.value_or("-");
  line += "|" + first.method + " " + first.path + "|" + first.status + " " + first.reason;
  line += "|hits=" + std::to_string(group.size()) + "|ips=" + ip_list + "|level=" + first.level + "\n";
  return line;
}

}  // namespace vantrel::plugins
