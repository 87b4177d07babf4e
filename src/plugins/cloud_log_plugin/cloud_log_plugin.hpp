#pragma once

// The "cloud_log" plugin, made for what developers paste from cloud providers' logging
// services: one JSON envelope per line (CloudWatch, Cloud Logging, Azure Monitor, SLS, CLS, LTS,
// Workers, OCI), CSV and pipe-table exports of log queries, and the text printed by the
// providers' tail commands, often headed by the echoed command. Before slicing it replaces the
// envelopes by their inner messages, so that the plugins for those messages can take them (a
// record that reports an error keeps its whole line, fields and all, and restores as it came); a
// slice it wins becomes an access summary (one line per group of identical requests) or one
// META line and one record line per record (an error record again as its whole line). Both forms
// are summaries: nothing else is restored. So all of this applies only to a text proven to be an
// export (`is_provider_export`); JSON lines of any other log, and tables, stay as written.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

// One parsed record of a cloud export.
struct CloudRecord {
  std::string provider;  // aws, gcp, azure, aliyun, tencent, huawei, cloudflare, oci or cloud
  std::string time;      // as found; empty when absent
  std::string message;
  std::optional<std::string> source;
  std::optional<std::string> level;
  // The provider's own envelope names the provider: members that only its logging export writes,
  // or the columns of its query export's header. Keywords found elsewhere in the line are no
  // proof; a JSON log of any application may mention a provider.
  bool enveloped = false;

  bool operator==(const CloudRecord&) const = default;
};

// What a walk over a whole export gives.
struct CloudCollectOutput {
  std::vector<std::string> command_lines;  // echoed cloud commands, untrimmed
  std::vector<CloudRecord> records;
  // Each record's line as found, in record order, for the records that report an error: the
  // envelope's fields (request ids, resource, stream) are what a reader of the error needs, so
  // taking the envelope off keeps that line whole. Empty for every other record.
  std::vector<std::string> error_lines;
  std::vector<std::string> passthrough_lines;  // other non-blank lines that are no decoration
  // The first non-blank line is an echoed cloud command: what follows is that command's output.
  bool opens_with_command = false;
};

// Whether the collected text is proven to be a provider's export, which alone lets its
// envelopes come off or its records be summarised: it has records, and either it opens with the
// provider's command or every record carries the provider's envelope. Any other text (an
// application's JSON log, a README's table) goes on as written.
bool is_provider_export(const CloudCollectOutput& collected);

// One cloud record read as an HTTP access line.
struct AccessRecord {
  std::string provider;
  std::string time;  // compacted
  std::string level;
  std::string ip;
  std::string method;
  std::string path;
  std::string status;
  std::string reason;  // white space runs folded
  std::optional<std::string> source;  // compacted
};

// What the detector reads from the first 12 lines: those that carry text, those that parse as
// records, and whether a JSON line parsed as a record without a provider's envelope.
struct CloudProbe {
  std::size_t seen = 0;
  std::size_t parsed = 0;
  bool bare_json = false;

  // parsed / seen × 0.5, 0 when nothing was seen.
  float score() const;
};

class CloudLogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "cloud_log";
  static constexpr std::uint8_t kPriority = 41;
  static constexpr CategoryClaim kCategories[] = {{"cloud_log"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  CloudLogPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  std::optional<std::string> unwrap(std::string_view text) const override;
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const override;

  // The compact form of one slice text (or the text itself when nothing is gained).
  std::string compress_cloud_records(std::string_view text) const;
  CloudCollectOutput collect_cloud_records(std::string_view text) const;
  std::optional<CloudRecord> parse_cloud_record(std::string_view line,
                                                const std::optional<std::vector<std::string>>& csv_header) const;
  std::optional<AccessRecord> parse_access_record(const CloudRecord& record) const;
  // Score of the first 12 lines that parse as records (0 .. 0.5); a JSON line counts only in a
  // provider's envelope.
  float detect_parse_ratio_score(std::string_view text) const;
  CloudProbe probe_records(std::string_view text) const;
  // The common gate of detect, unwrap and peel_document.
  bool has_cloud_shell_signal(std::string_view text) const;
  // Whether one of the first 12 lines is a JSON envelope of a named provider.
  bool json_lines_name_a_provider(std::string_view text) const;

 private:
  Regex stream_line_re_;
  Regex leveled_line_re_;
  Regex access_line_re_;
  Regex runtime_line_re_;
  Regex bracketed_line_re_;
};

// Parsers of single lines.
std::optional<CloudRecord> parse_json_record(std::string_view line);
std::vector<std::string> split_csv_line(std::string_view line);
std::optional<std::vector<std::string>> parse_csv_header(std::string_view line);
std::optional<CloudRecord> parse_csv_record(const std::vector<std::string>& header, std::string_view line);
std::optional<std::vector<std::string>> split_pipe_cells(std::string_view line);
std::optional<CloudRecord> parse_pipe_table_record(std::string_view line);
std::string infer_provider(std::string_view text);
std::optional<std::string> infer_provider_from_headers(const std::vector<std::string>& header);
// Table decoration: blank lines and rule lines.
bool is_table_rule(std::string_view line);
// Decoration, rule lines and also any "|" line naming a timestamp or message column word.
bool is_table_noise(std::string_view line);
bool is_cloud_command_line(std::string_view line);
// Whether the line is a provider's log command as typed, after an optional "$ ", "% " or "> "
// prompt: stricter than is_cloud_command_line, which also takes a line that mentions one.
bool is_echoed_cloud_command(std::string_view line);

// Hint scores of the detector.
float detect_command_hint_score(std::string_view text);
float detect_structured_field_hint_score(std::string_view text);
float detect_table_or_csv_hint_score(std::string_view text);

// Access summaries.
std::optional<std::vector<AccessRecord>> collect_strict_access_records(const CloudLogPlugin& plugin,
                                                                       const std::vector<CloudRecord>& records);
std::string compact_spaces(std::string_view text);
std::vector<std::vector<AccessRecord>> group_access_records(std::vector<AccessRecord> records);
std::optional<std::string> format_access_summary_line(const std::vector<AccessRecord>& group);

// Rendering.
void append_lines_with_newline(std::string& out, const std::vector<std::string>& lines);
void append_cloud_meta_line(std::string& out, const std::vector<CloudRecord>& records);
// One line per record (a repeated time and message once); a record whose entry in `whole_lines`
// is not empty is written as that line, its whole line as found.
void append_cloud_record_messages(std::string& out, const std::vector<CloudRecord>& records,
                                  std::span<const std::string> whole_lines = {});
std::optional<std::string> render_multiline_csv_records(std::string_view text);
std::string compact_cloud_time(std::string_view text);
std::string compact_long_value(std::string_view text, std::size_t limit);
std::optional<std::string> extract_object_field(std::string_view text, std::string_view field);
std::string compact_cloud_record_message(std::string_view message);
std::optional<std::string> compact_offer_examples(std::string_view value);
std::string normalize_cloud_message_for_dedupe(std::string_view message);
bool is_error_level(std::string_view level);
bool contains_error_signal(std::string_view message);
bool csv_quotes_balanced(std::string_view row);

}  // namespace vantrel::plugins
