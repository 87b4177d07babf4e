#pragma once

// The "web_log" plugin, made for HTTP access and error logs of web servers, reverse proxies,
// load balancers and cloud log exports: combined and common access lines, nginx error lines,
// uvicorn, Envoy and ALB entries, W3C extended logs (IIS, CloudFront), CSV exports with a header
// row, three-column and log-stream exports, console table exports, JSON access entries, and the
// access logs of nginx in key=value pairs, HAProxy, Squid and Caddy.
//
// A slice it wins becomes either a lossy access summary (counts, top lists, anomaly and slow
// lines and, for larger or probed logs, an address and user-agent dictionary with routine,
// scan and burst lines; lines that are no access records lead it verbatim) or a per-line form in
// which a combined access line (any user and protocol, with or without a tail such as nginx's
// forwarded-for address) becomes one "$W|L|" record ("$W|M|" when its tail is the record
// before's, left out then with the other repeated fields), an nginx error line one "$W|N|" record, an
// Apache error line one "$W|P|" record and any other line that opens as access lines do
// ("<ip> <ident> <user> [<time>] ...": the common format, Python's http.server) one "$W|C|"
// record; a JSON access line (one flat object, nginx's escape=json formats) becomes a "$W|J|"
// record of its values after a "$W|K|" line of the text between them, written where the keys
// change and only for keys that another line shares (a line whose keys are its own stays as
// written); keys written before are named again by "$W|K|<n>", the keys line n back. nginx
// key=value lines, HAProxy's HTTP and TCP logs, Squid's native access.log and Caddy's JSON
// access log, each read strictly field by field, are cut the same way into "$W|K|" and "$W|J|"
// lines; a request answered with an error leaves no value to the line before.
// The summary is written only where every access line is read strictly: a W3C line with as many
// fields as its field list, no number of unknown unit after the access lines; it never labels a
// loopback or private client a scanner, and names the path of every request answered with an
// error. Each record leaves empty the fields equal to the record of its kind before it, writes
// the clock alone of a time on the same date and zone, and drops its empty last fields; an nginx
// error line that reports a failure leaves out only what its record still holds the words of
// without, and writes a long value that repeats as a dictionary reference (its message aside); a
// proxy's upstream address that ends with the request's target is written without it. A record
// is written only for a line that restoration gives back byte for byte; every other line, and
// every line end, stays as it was. The older "$W|A|" and "$W|E|" records still restore.
// Decompression restores the records, drops the dictionary lines and puts the dictionary's values
// back in place of their tokens in the summary's own lines; a text without "$W|" comes back
// untouched.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

// One HTTP request read from a log line, whatever container it came in. Absent texts are "-".
// A field is a view of the log text the record was read from where it can be (reading a log
// thus costs no copy of its fields, which matters for a log of one huge request), else a copy
// of its own: a compacted time, an unescaped CSV column, a JSON string.
struct WebAccessRecord {
  CowStr source;  // which container or format produced the record ("WEB", "IIS_W3C", ...)
  CowStr time;
  CowStr ip;
  CowStr method;
  CowStr path;
  CowStr status;  // as found
  CowStr bytes;
  CowStr referer;
  CowStr user_agent;
  CowStr reason;
  CowStr raw;  // the line the record came from
  std::optional<std::uint64_t> duration_ms;
  // Where `duration_ms` was read from a number after an access line, whose unit no field names:
  // a bare integer there is seconds to one server (Apache's %T) and microseconds to another
  // (%D, lighttpd's %D), so it is read as seconds only beside a fraction of the same column.
  enum class TailTime : std::uint8_t { kNone, kBareInteger, kSeconds };
  TailTime tail_time = TailTime::kNone;
  // False for a flat JSON line read only by its method and status, without the request's path
  // or the client's address: an application's own record (a bunyan or structlog line that names
  // a request) holds fields the summary would drop: such a line neither counts towards this
  // plugin's claim nor lets a slice be summarised.
  bool proven_access = true;

  bool operator==(const WebAccessRecord&) const = default;

  // Makes every field that is a view of text outside `keep` a copy of its own: for a record read
  // from temporaries (a CSV column, a JSON string) that stands for a line which outlives it.
  void detach_outside(std::string_view keep);
  // Makes every field a copy of its own.
  void detach() { detach_outside({}); }
};

// The lower-cased column names of a CSV header row; also the field list of a W3C "#Fields:" line.
struct CsvState {
  std::vector<std::string> headers;
  // For a W3C field list: the log names IIS as its software, which writes time-taken in
  // milliseconds where the W3C format says seconds.
  bool milliseconds = false;

  bool operator==(const CsvState&) const = default;
};

namespace web_log {

using CountMap = std::map<std::string, std::uint64_t, std::less<>>;
using TextSet = std::set<std::string, std::less<>>;
// Counts and sets over views of text that outlives them (the records of one summary). Only
// their sizes and rankings are read, and a ranking breaks ties by key, so they give what the
// ordered forms give.
using Tally = absl::flat_hash_map<std::string_view, std::uint64_t>;
using ViewSet = absl::flat_hash_set<std::string_view>;
// Views in byte order (routes, addresses and agents of a few records).
using SortedViews = std::set<std::string_view>;
// Value -> token ("$IP3", "$UA_BROWSER"); the values are views of the collection's text.
using TokenMap = std::map<std::string_view, std::string, std::less<>>;

// Field normalisers and the CSV splitter.
std::string_view status_reason(std::string_view status) noexcept;
std::string compact_time(std::string_view text);
// `built` as a view of `from` when it is a head of it (a normaliser that changed nothing but the
// end), else as a copy of its own.
CowStr piece_or_copy(std::string_view from, std::string built);
// The compacted time as a view of `text` where it can be one.
CowStr compact_time_field(std::string_view text);
std::string_view path_from_url(std::string_view text) noexcept;
std::string compact_spaces(std::string_view text);
std::optional<std::uint64_t> parse_duration_ms(std::string_view text);
std::string compact_w3c_text(std::string_view text);
std::vector<std::string> split_csv_line(std::string_view line);

// Header rows and table decoration.
std::optional<CsvState> csv_header(std::string_view line);
std::optional<CsvState> w3c_header(std::string_view line);
bool is_cloudwatch_table_noise(std::string_view line);
std::vector<std::string_view> split_w3c_line(std::string_view line);
std::optional<std::string> csv_value(const std::vector<std::string>& headers,
                                     const std::vector<std::string>& values,
                                     std::initializer_list<std::string_view> names);
std::optional<std::string_view> w3c_value(const std::vector<std::string>& fields,
                                          const std::vector<std::string_view>& values,
                                          std::initializer_list<std::string_view> names);

// Summary classifiers, routes and top lists.
std::string_view status_bucket(std::string_view status) noexcept;
std::string normalize_route(std::string_view path);
// The normalised route as a view of `path` where normalising only cuts it, as it does for most.
CowStr route_field(std::string_view path);
bool is_sensitive_probe(std::string_view route);
std::string trim_to(std::string_view text, std::size_t n);
std::string_view ua_class(std::string_view user_agent);
void inc(CountMap& map, std::string_view key);
std::string top_entries(const CountMap& map, std::size_t n);
std::string top_entries(const Tally& map, std::size_t n);
std::string top_entries_tok(const Tally& map, std::size_t n, const TokenMap& tokens);
std::string token_ref(std::string_view value, const TokenMap& tokens);
std::string token_set_ref(const TextSet& values, const TokenMap& tokens);
std::string token_set_ref(const ViewSet& values, const TokenMap& tokens);
std::string token_set_ref(const SortedViews& values, const TokenMap& tokens);
std::vector<std::pair<std::string, std::uint64_t>> sorted_counts(const CountMap& map);
std::vector<std::pair<std::string_view, std::uint64_t>> sorted_counts(const Tally& map);

// The collection behind the dictionary form. Its texts are views of the records it was built from
// and of its own routes.
struct RoutineBucket {
  std::string_view status;
  std::string_view method;
  std::string_view route;
  std::string_view kind;
  std::uint64_t count = 0;
  ViewSet ips;
  ViewSet user_agents;
  std::uint64_t duration_sum_ms = 0;
  std::uint64_t duration_samples = 0;
};

struct ScanCandidate {
  std::vector<const WebAccessRecord*> records;
  SortedViews routes;
};

struct AccessV3Collection {
  std::vector<CowStr> routes;  // the normalised route of each record, in record order
  std::vector<RoutineBucket> routines;
  std::vector<ScanCandidate> scans;
  std::vector<std::vector<const WebAccessRecord*>> bursts;
  Tally ip_counts;
  Tally ua_counts;
  CountMap bucket_counts;
  std::uint64_t health_count = 0;
  std::uint64_t static_count = 0;
  std::uint64_t bot_count = 0;
  TextSet scanner_ips;
};

std::string_view routine_kind(std::string_view route, std::string_view user_agent);
AccessV3Collection collect_access_v3_collection(const std::vector<WebAccessRecord>& records);
// The same with the normalised route of each record given, in record order.
AccessV3Collection collect_access_v3_collection(const std::vector<WebAccessRecord>& records,
                                                std::vector<CowStr> routes);

// The dictionary form.
bool should_emit_access_v3(std::size_t record_count, bool has_scan) noexcept;
TokenMap build_ip_tokens(const AccessV3Collection& collection);
TokenMap build_ua_tokens(const AccessV3Collection& collection);
std::string_view ua_token_base(std::string_view user_agent);
std::string_view ip_class(std::string_view address) noexcept;
bool is_internal_ip(std::string_view address) noexcept;
// `collection` is the collection of `records`.
void append_access_v3_ir(std::string& out, const std::vector<WebAccessRecord>& records,
                         const AccessV3Collection& collection, const TokenMap& ip_tokens,
                         const TokenMap& ua_tokens);

// The number after the first "records=" of a summary; 0 when there is none.
std::uint64_t aggregate_record_count(std::string_view summary) noexcept;

}  // namespace web_log

class WebLogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "web_log";
  static constexpr std::uint8_t kPriority = 170;
  static constexpr std::string_view kRecordTags[] = {"$W|"};
  // The records that write a line's message whole: common-format lines (Python's http.server
  // and its messages) and Apache-style error lines (gunicorn's own log). Lines of one shape
  // differ there in a number or two, which the fold writes alone; the other records already
  // leave out nearly all that repeats.
  static constexpr std::string_view kFoldingTags[] = {"$W|C|", "$W|P|"};
  static constexpr CategoryClaim kCategories[] = {{"web_log"}};
  static constexpr PluginFacts kFacts{.record_tags = kRecordTags,
                                      .categories = kCategories,
                                      .records_fold_by_shape = true,
                                      .folding_record_tags = kFoldingTags,
                                      .repeats_stay_records = true};

  WebLogPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }
  // Every repeat of a combined access line, an nginx or Apache-style error line or another line
  // that opens as an access line does: its record leaves out what equals the record before, so
  // it costs little more than a reference would (and folds with the lines around it where it
  // writes a message whole), and left to the plugin it keeps the run of records going. Two repeats of such a line that reports a
  // failure, whose record is written nearly whole: about what the reference's entry costs.
  std::uint32_t repeats_kept(std::string_view line) const override;

  // One access record from a log line of any supported container; the header states are the
  // caller's most recent CSV header and W3C field list. The records these give own their text.
  std::optional<WebAccessRecord> parse_access_record(std::string_view line, const CsvState* csv_state,
                                                     const CsvState* w3c_fields) const;
  // One server or proxy access line (ALB, Envoy, uvicorn, combined, common).
  std::optional<WebAccessRecord> parse_access_message(std::string_view message, std::string_view source,
                                                      std::optional<std::string_view> time,
                                                      std::string_view line) const;
  std::optional<WebAccessRecord> parse_wrapped_record(std::string_view t) const;
  std::optional<WebAccessRecord> parse_json_record(std::string_view t) const;
  // The lossy summary of a slice's access lines, or nothing when the slice does not suit one.
  std::optional<std::string> compress_access_records(std::string_view text) const;
  // The per-line form: restorable records for the lines that allow one, the rest verbatim. Past
  // `limit` bytes it stops, unfinished (`*stopped` says so): the caller has a shorter form.
  std::string per_line_form(std::string_view text, const DictionaryEngine& engine,
                            std::size_t limit = std::string::npos, bool* stopped = nullptr) const;

  // The compiled line patterns.
  const Regex& combined_re() const noexcept { return combined_re_; }
  const Regex& nginx_error_re() const noexcept { return nginx_error_re_; }

 private:
  // The same readings with fields that may be views: of `line` or `t`, and for `read_message`
  // also of its other arguments.
  std::optional<WebAccessRecord> read_record(std::string_view line, const CsvState* csv_state,
                                             const CsvState* w3c_fields) const;
  std::optional<WebAccessRecord> read_message(std::string_view message, std::string_view source,
                                              std::optional<std::string_view> time,
                                              std::string_view line) const;
  std::optional<WebAccessRecord> read_wrapped_record(std::string_view t) const;
  std::optional<WebAccessRecord> read_json_record(std::string_view t) const;

  Regex combined_re_;
  Regex common_re_;
  Regex nginx_error_re_;
  Regex uvicorn_re_;
  Regex envoy_re_;
  Regex alb_re_;
  Regex stream_export_re_;
  Regex table_row_re_;
};

}  // namespace vantrel::plugins
