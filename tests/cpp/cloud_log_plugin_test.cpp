/*
 * Tests the cloud log plugin with gtest, covering its free parsing helpers and the plugin members
 * that build on them. The helpers read JSON envelopes, CSV and pipe-table rows, and text lines,
 * and infer a provider. The collect step splits a text into command lines, records and passthrough
 * lines. From those parts, rendering writes "$CL" META, REC and access-summary lines, while unwrap
 * and peel_document strip envelopes and leave the messages. Detection is checked both as a claim
 * with a confidence and as a bare signal test over long texts. Every test reaches the plugin
 * through one shared const instance; compression round trips go through PluginRun and detection
 * through slice_of.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/cloud_log_plugin/cloud_log_plugin.hpp"
#include "stack_trace_support.hpp"

using namespace vantrel::plugins;
using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;

namespace {

// Builds the plugin once, on first use, as a function-local static (C++11 makes that
// initialization thread-safe). It hands out a const reference, so every test shares one instance
// and can only call its const members.
const CloudLogPlugin& plugin() {
  static const CloudLogPlugin p;
  return p;
}

}  // namespace

TEST(CloudLogRecords, JsonEnvelopesOfEachProvider) {
  // One row per envelope: the raw JSON line and the provider, time, message, source and level the
  // parse must yield. A missing time is expected as an empty string, while a missing source or
  // level must compare equal to nullopt, not to an empty string.
  struct Case {
    std::string line, provider, time, message;
    std::optional<std::string> source, level;
  };
  // Numeric members come back as their digits: the integer __time__ becomes the time "1714557600",
  // and a numeric status becomes the level "500". A line naming no provider yields "cloud", and an
  // empty message is still a record.
  const std::vector<Case> cases = {
      {R"({"timestamp":"2024-05-01T10:00:00Z","message":"START RequestId: 1","logStream":"2024/05/01/[$LATEST]ab","logGroup":"/aws/lambda/orders"})",
       "aws", "2024-05-01T10:00:00Z", "START RequestId: 1", "2024/05/01/[$LATEST]ab", std::nullopt},
      {R"({"textPayload":"db timeout","severity":"ERROR","timestamp":"2024-05-01T10:00:01.5Z","logName":"projects/p/logs/run"})",
       "gcp", "2024-05-01T10:00:01.5Z", "db timeout", "projects/p/logs/run", "ERROR"},
      {R"({"TimeGenerated":"2024-05-01T10:00:02Z","ResultDescription":"ok","Category":"AppServiceHTTPLogs"})", "azure",
       "2024-05-01T10:00:02Z", "ok", "AppServiceHTTPLogs", std::nullopt},
      {R"({"__time__":1714557600,"__source__":"10.1.1.1","content":"hello"})", "aliyun", "1714557600", "hello", "10.1.1.1",
       std::nullopt},
      {R"({"topic":"t1","content":"x","level":"INFO"})", "tencent", "", "x", "t1", "INFO"},
      {R"({"log_content":"boom","logGroupName":"lg"})", "huawei", "", "boom", "lg", std::nullopt},
      {R"({"scriptName":"edge","message":"hi","status":500})", "cloudflare", "", "hi", "edge", "500"},
      {R"({"message":"m","source":"ocid1.log.oc1..aaaa"})", "oci", "", "m", "ocid1.log.oc1..aaaa", std::nullopt},
      {R"({"message":"","level":"info"})", "cloud", "", "", std::nullopt, "info"},
      // logGroup wins over keywords naming another provider.
      {R"({"message":"sent to aliyun","logGroup":"g"})", "aws", "", "sent to aliyun", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Prints the input line with any failure, so a broken row can be found among the many cases.
    SCOPED_TRACE(c.line);
    auto r = parse_json_record(c.line);
    // ASSERT returns from the whole test, so rows after a failed parse are not checked; it also
    // guards the dereferences of r below.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->provider, c.provider);
    EXPECT_EQ(r->time, c.time);
    EXPECT_EQ(r->message, c.message);
    EXPECT_EQ(r->source, c.source);
    EXPECT_EQ(r->level, c.level);
  }
  // Rejections: text after the closing brace, an object with no member the parser knows, and input
  // that is not JSON all give an empty optional.
  EXPECT_FALSE(parse_json_record(R"({"message": "x"} trailing)"));
  EXPECT_FALSE(parse_json_record(R"({"other": 1})"));
  EXPECT_FALSE(parse_json_record("not json"));
}

TEST(CloudLogRecords, SynthesizedAccessLines) {
  // An httpRequest object with no message member is turned into a uvicorn-style access line. The
  // method is upper-cased ("get" becomes "GET"), the URL is cut to its path and query, the port is
  // written as 0, and status 200 reads "OK".
  auto r = parse_json_record(
      R"({"httpRequest":{"requestMethod":"get","requestUrl":"https://shop.example.com/api/items?q=1","status":200,"remoteIp":"10.0.0.9"},"timestamp":"t"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, R"(INFO: 10.0.0.9:0 - "GET /api/items?q=1 HTTP/1.1" 200 OK)");
  EXPECT_EQ(r->provider, "cloud");  // httpRequest names no provider
  // Without remoteIp the client is written as "-". A status given as the string "404" is read like
  // a number and its reason reads "ERR".
  r = parse_json_record(R"({"httpRequest":{"requestMethod":"POST","requestUrl":"/login","status":"404"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, R"(INFO: -:0 - "POST /login HTTP/1.1" 404 ERR)");
  r = parse_json_record(R"({"ClientIP":"1.2.3.4","ClientRequestMethod":"GET","ClientRequestURI":"/","EdgeResponseStatus":200,"EdgeStartTimestamp":"2024-05-01T10:00:00Z"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->provider, "cloudflare");
  EXPECT_EQ(r->message, R"(INFO: 1.2.3.4:0 - "GET / HTTP/1.1" 200 OK)");
}

TEST(CloudLogRecords, CsvSplitting) {
  // Spaces around unquoted cells are trimmed, and a quoted cell keeps its commas and turns a
  // doubled quote into one. A trailing comma adds an empty last cell, so an empty line is one
  // empty cell. An unterminated quote runs to the end of the line as a single cell.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a,b,c", {"a", "b", "c"}},
      {" a , b ", {"a", "b"}},
      {R"("x, y","say ""hi""",z)", {"x, y", R"(say "hi")", "z"}},
      {"a,b,", {"a", "b", ""}},
      {"", {""}},
      {R"("unterminated, still one)", {"unterminated, still one"}},
  };
  for (const auto& [line, cells] : cases) EXPECT_EQ(split_csv_line(line), cells) << line;
  // A header needs both a time column and a message column, and the names match regardless of
  // letter case. "timestamp,level" lacks the message column, and a line with no comma is a single
  // cell.
  EXPECT_TRUE(parse_csv_header("Timestamp,Message,requestId"));
  EXPECT_FALSE(parse_csv_header("timestamp,level"));
  EXPECT_FALSE(parse_csv_header("timestamp message"));
}

TEST(CloudLogRecords, PipeCells) {
  // Cells need a leading and a closing pipe. Runs of pipes and blank cells are dropped, so "|| a
  // ||  | b ||" gives just a and b. A row that opens but never closes, one with only pipes, or an
  // empty line gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> cases = {
      {"| a | b |", std::vector<std::string>{"a", "b"}},
      {"|| a ||  | b ||", std::vector<std::string>{"a", "b"}},
      {"| a", std::nullopt},
      {"|||", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, cells] : cases) EXPECT_EQ(split_pipe_cells(line), cells) << line;
  // Three cells map in order to time, level and message. A two-cell row whose first cell is
  // epoch-millisecond digits keeps them as the time, and a single cell is no record.
  auto r = parse_pipe_table_record("| 2024-05-01T10:00:00Z | error | disk full |");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time, "2024-05-01T10:00:00Z");
  EXPECT_EQ(r->level, "error");
  EXPECT_EQ(r->message, "disk full");
  r = parse_pipe_table_record("| 1714557600123 | boot |");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time, "1714557600123");
  EXPECT_FALSE(parse_pipe_table_record("| only |"));
}

TEST(CloudLogRecords, TextLines) {
  // Each call passes nullopt as the second argument.
  const auto& p = plugin();
  // The "time LEVEL source message" form splits out the level and the source.
  auto r = p.parse_cloud_record("2024-05-01T10:00:00Z ERROR api-7f9 connection refused", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->level, "ERROR");
  EXPECT_EQ(r->source, "api-7f9");
  // With a log-group path as the source, the provider comes from the path ("aws"), and no level is
  // reported even though the line carries an ERROR word.
  r = p.parse_cloud_record("2024-05-01T10:00:00.1Z /aws/lambda/orders ERROR db down", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->provider, "aws");
  EXPECT_FALSE(r->level);
  // A stream line whose source has no cloud marker or whose message has no log marker.
  EXPECT_FALSE(p.parse_cloud_record("2024-05-01T10:00:00Z worker1 ERROR db down", std::nullopt));
  EXPECT_FALSE(p.parse_cloud_record("2024-05-01T10:00:00Z /aws/x just words", std::nullopt));
  // A bracketed level opens this line and the id after the time becomes the source.
  r = p.parse_cloud_record("[ERROR] 2024-05-01T10:00:00.123Z 3f2a-77 Task timed out", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "3f2a-77");
  // A bracketed time with comma milliseconds followed by "WARNING:" is a record that names no
  // provider and has no source.
  r = p.parse_cloud_record("[2024-05-01 10:00:00,123] WARNING: low memory", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->provider, "cloud");
  EXPECT_FALSE(r->source);
  // A CLI invocation is not a record even though it mentions a severity.
  EXPECT_FALSE(p.parse_cloud_record("gcloud logging read 'severity>=ERROR'", std::nullopt));
}

TEST(CloudLogRecords, ProviderInference) {
  // The first two lines pin a precedence: a text that yields "oci" on its own yields "tencent"
  // once "tccli" appears. With no keyword the text fallback is "cloud".
  EXPECT_EQ(infer_provider("something associated"), "oci");
  EXPECT_EQ(infer_provider("tccli associated"), "tencent");
  EXPECT_EQ(infer_provider("POST https://logging.googleapis.com/v2/entries:list"), "gcp");
  EXPECT_EQ(infer_provider("nothing here"), "cloud");
  EXPECT_EQ(infer_provider_from_headers({"TimeGenerated", "Message"}), "azure");
  // The header variant has no fallback: an empty header list gives nullopt rather than "cloud".
  EXPECT_EQ(infer_provider_from_headers({}), std::nullopt);
}

TEST(CloudLogCollect, CsvExportWithExtrasAndCommand) {
  // Mixes an opening tail command, an @-prefixed header, a quoted cell holding a comma, an empty
  // cell, a blank line and a trailing prose line.
  const std::string text =
      "aws logs tail /aws/lambda/orders --since 1h\n"
      "@timestamp,@message,requestId,userAgent\n"
      "2024-05-01T10:00:00Z,order created,req-1,curl/8.0\n"
      "2024-05-01T10:00:01Z,\"payment failed, retrying\",req-2,\n"
      "\n"
      "some trailing note\n";
  const CloudCollectOutput out = plugin().collect_cloud_records(text);
  // The command line is kept apart from the records, in its original form.
  EXPECT_EQ(out.command_lines, std::vector<std::string>{"aws logs tail /aws/lambda/orders --since 1h"});
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[0].provider, "aws");
  // Cells past time and message are appended as " | name=value". In the second row the empty
  // userAgent cell is left out rather than written as "userAgent=".
  EXPECT_EQ(out.records[0].message, "order created | requestId=req-1 | userAgent=curl/8.0");
  EXPECT_EQ(out.records[1].message, "payment failed, retrying | requestId=req-2");
  // The blank line vanishes, and the prose after the table is kept as passthrough.
  EXPECT_EQ(out.passthrough_lines, std::vector<std::string>{"some trailing note"});
}

TEST(CloudLogCollect, ExtraCellsBeyondHeader) {
  // The header names only two columns, so the other cells have no names. The expected text pins
  // the joining: "alpha" opens a " | " part, "beta" joins it with " / ", "k=v" opens a new part,
  // and "gamma" joins that one.
  auto r = parse_csv_record({"time", "msg"}, "t1,hello,alpha,beta,k=v,gamma");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message, "hello | alpha / beta | k=v / gamma");
}

TEST(CloudLogCollect, PipeTableUnderHeaderKeepsDataRowsNamingMessage) {
  // A data row that merely names "message" used to vanish as table decoration; it must survive,
  // as a passthrough line.
  const std::string text =
      "| TimeGenerated | Level | LogMessage |\n"
      "|---------------|-------|------------|\n"
      "| 2024-05-01T10:00:00Z | INFO | started |\n"
      "| 2024-05-01T10:00:01Z | ERROR | failed to send message |\n";
  // The header and separator rows make no records; the provider "azure" is read from the header's
  // column names.
  const CloudCollectOutput out = plugin().collect_cloud_records(text);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].provider, "azure");
  EXPECT_EQ(out.records[0].message, "started");
  EXPECT_EQ(out.records[0].level, "INFO");
  // The second data row is returned whole as passthrough, not as a record.
  EXPECT_EQ(out.passthrough_lines, std::vector<std::string>{"| 2024-05-01T10:00:01Z | ERROR | failed to send message |"});
  // value() would throw bad_optional_access if unwrap returned nothing, so this line also requires
  // unwrap to find an envelope here. The two checks that follow require unwrap and compress to
  // keep the row's text.
  const std::string unwrapped = plugin().unwrap(text).value();
  EXPECT_NE(unwrapped.find("failed to send message"), std::string::npos);
  EXPECT_NE(plugin().compress_cloud_records(text).find("failed to send message"), std::string::npos);
}

TEST(CloudLogCollect, PipeRowWithOneCellFallsThrough) {
  const std::string text =
      "| timestamp | message |\n"
      "| 2024-05-01T10:00:00Z | up |\n"
      "| lonely |\n";
  // A one-cell row under a two-column header makes no record and passes through unchanged.
  const CloudCollectOutput out = plugin().collect_cloud_records(text);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.passthrough_lines, std::vector<std::string>{"| lonely |"});
}

TEST(CloudLogRender, SmallCompactions) {
  // Times are trimmed, the T becomes a space, and fractional seconds and a trailing Z are dropped.
  // A numeric offset is kept, a bare clock time stays as it is, and a value with no clock part is
  // returned unchanged.
  EXPECT_EQ(compact_cloud_time(" 2024-05-01T10:00:00.123Z "), "2024-05-01 10:00:00");
  EXPECT_EQ(compact_cloud_time("2024-05-01T10:00:00-05:00"), "2024-05-01 10:00:00-05:00");
  EXPECT_EQ(compact_cloud_time(" 10:00:00 "), "10:00:00");
  EXPECT_EQ(compact_cloud_time("2024-05-01TZ"), "2024-05-01TZ");
  // Long values keep exactly the limit and then get a "<TRUNCATED>" marker.
  EXPECT_EQ(compact_long_value(std::string(400, 'x'), 360), std::string(360, 'x') + "<TRUNCATED>");
  // The input is trimmed, and its two two-byte UTF-8 sequences (four bytes) pass a limit of 2
  // untouched. So the limit counts characters, not bytes.
  EXPECT_EQ(compact_long_value(" \xC3\xA9\xC3\xA9 ", 2), "\xC3\xA9\xC3\xA9");
  // Keys may be quoted with single or double quotes, and numeric values come back as their text.
  // An unterminated value and an absent key both give nullopt.
  EXPECT_EQ(extract_object_field("{'shop': 'A', 'pos': 3}", "pos"), "3");
  EXPECT_EQ(extract_object_field(R"({"shop": "B"})", "shop"), "B");
  EXPECT_EQ(extract_object_field("{'shop': 'open", "shop"), std::nullopt);
  EXPECT_EQ(extract_object_field("{'x': 1}", "shop"), std::nullopt);
}

TEST(CloudLogRender, RecordLinesDedupeAndErrors) {
  // The two aws records share a source and compact to the same second, and the second one's
  // message is the tail of the first one's message.
  std::vector<CloudRecord> recs = {
      {"aws", "2024-05-01T10:00:00.5Z", "[INFO] 2024-05-01T10:00:00Z a-1 hello", "/aws/lambda/orders", std::nullopt},
      {"aws", "2024-05-01T10:00:00.9Z", "hello", "/aws/lambda/orders", std::nullopt},
      {"gcp", "", "Traceback (most recent call last)", std::nullopt, std::nullopt},
      {"gcp", "", "Exception seen", std::nullopt, "INFO"},
      {"gcp", "", "bad", std::nullopt, "error"},
  };
  std::string out;
  append_cloud_meta_line(out, recs);
  append_cloud_record_messages(out, recs);
  // The META line lists providers in order without repeats, shortens "/aws/lambda/orders" to
  // "/aws/orders" and counts all 5 records, including the one that is not written. The duplicate
  // aws record is dropped, while the first keeps its full message with its prefix. Empty t, src
  // and lvl fields are left out. A leading "!" marks the traceback and the lowercase "error"
  // level, but not an INFO record that says "Exception".
  EXPECT_EQ(out,
            "$CL|META|providers=aws,gcp|sources=/aws/orders|records=5\n"
            "$CL|REC|t=2024-05-01 10:00:00|src=/aws/orders|msg=[INFO] 2024-05-01T10:00:00Z a-1 hello\n"
            "!$CL|REC|msg=Traceback (most recent call last)\n"
            "$CL|REC|lvl=INFO|msg=Exception seen\n"
            "!$CL|REC|lvl=error|msg=bad\n");
  std::string single;
  // A single record gets no META line at all.
  append_cloud_meta_line(single, {recs[2]});
  EXPECT_EQ(single, "");
}

TEST(CloudLogRender, StructuredMessagesAndOffers) {
  // A part without "=" after a key=value part is joined to it with " / ". The separator before the
  // next key=value part stays " | ".
  EXPECT_EQ(compact_cloud_record_message("user=42 | login failed | retry=3"), "user=42 / login failed | retry=3");
  // A "detail" value is cut at 360 characters, while an "examples" value is cut at 240.
  EXPECT_EQ(compact_cloud_record_message("detail=" + std::string(400, 'd')),
            "detail=" + std::string(360, 'd') + "<TRUNCATED>");
  EXPECT_EQ(compact_cloud_record_message("examples=" + std::string(400, 'e')),
            "examples=" + std::string(240, 'e') + "<TRUNCATED>");
  const std::string offers =
      "examples=[{'shop': 'A', 'price_value': 10, 'currency': 'EUR', 'pos': 1, 'delivery_eta': 'None'}, "
      "{'shop': 'B', 'price_text': '9.5', 'pos': 2, 'rating': 4.5}, {'shop': 'C', 'pos': 3}, {'shop': 'D', 'pos': 4}]";
  // Offer dicts condense to "posN:shop:price". The price is price_value followed by currency, or
  // price_text, and a rating is appended when present; with no price the entry shows "-". Only
  // three entries appear, so the shop D dict is dropped, and delivery_eta never shows.
  EXPECT_EQ(compact_cloud_record_message(offers), "examples=[pos1:A:10EUR;pos2:B:9.5 rating=4.5;pos3:C:-]");
}

TEST(CloudLogRender, MultilineCsvTraceback) {
  // The third cell is quoted and spans five physical lines, with doubled quotes inside.
  const std::string text =
      "timestamp,level,message\n"
      "2024-05-01T10:00:00Z,ERROR,\"Traceback (most recent call last):\n"
      "  File \"\"app.py\"\", line 3, in <module>\n"
      "    main()\n"
      "  File \"\"app.py\"\", line 2, in main\n"
      "ValueError: bad\"\n";
  auto out = render_multiline_csv_records(text);
  ASSERT_TRUE(out);
  // The whole quoted cell becomes one REC message that keeps its newlines, with the doubled quotes
  // restored to single ones. The ERROR level adds the leading "!".
  EXPECT_EQ(*out,
            "!$CL|REC|t=2024-05-01 10:00:00|lvl=ERROR|msg=Traceback (most recent call last):\n"
            "  File \"app.py\", line 3, in <module>\n    main()\n  File \"app.py\", line 2, in main\nValueError: bad\n");
  // The same text after a command line gives nullopt.
  EXPECT_FALSE(render_multiline_csv_records("gcloud logging read x\n" + text));
}

TEST(CloudLogCompress, AccessSummary) {
  // Two GET /health hits, one failing POST, and a line that is not JSON.
  const std::string text =
      R"({"httpRequest":{"requestMethod":"GET","requestUrl":"/health","status":200,"remoteIp":"10.0.0.1"},"timestamp":"2024-05-01T10:00:00.120Z","logName":"projects/p/logs/req"})"
      "\n"
      R"({"httpRequest":{"requestMethod":"GET","requestUrl":"/health","status":200,"remoteIp":"10.0.0.2"},"timestamp":"2024-05-01T10:00:05.900Z","logName":"projects/p/logs/req"})"
      "\n"
      R"({"httpRequest":{"requestMethod":"POST","requestUrl":"/api/orders","status":503,"remoteIp":"10.0.0.3"},"timestamp":"2024-05-01T10:00:06Z","logName":"projects/p/logs/req"})"
      "\n"
      "upstream connect error or disconnect/reset before headers\n";
  PluginRun run;
  const std::string out = run.compress(plugin(), text);
  // Records group by method, path and status. The two health hits become one WEB_HEALTH line with
  // a compacted first..last time range, a shortened logName and per-IP counts. The 503 record gets
  // its own WEB_ACCESS line with "ERR" and a leading "!".
  EXPECT_EQ(out,
            "$CL|WEB_HEALTH|provider=gcp|2024-05-01 10:00:00..2024-05-01 10:00:05|source=projects/p/req|GET "
            "/health|200 OK|hits=2|ips=10.0.0.1:1,10.0.0.2:1|level=INFO\n"
            "!$CL|WEB_ACCESS|provider=gcp|2024-05-01 10:00:06..2024-05-01 10:00:06|source=projects/p/req|POST "
            "/api/orders|503 ERR|hits=1|ips=10.0.0.3:1|level=INFO\n"
            // The unparsed line (an error) is kept after the summary.
            "upstream connect error or disconnect/reset before headers\n");
  // Decompressing the summary returns it unchanged, so the summary text is also its own
  // decompressed form.
  EXPECT_EQ(run.decompress(plugin(), out), out);
}

TEST(CloudLogCompress, AccessSummaryEdges) {
  // Builds a one-record summary and unwraps it; value() throws if the helper returns nothing.
  const auto line = [](std::string method, std::string path, std::string status, std::string reason) {
    AccessRecord a{"gcp", "t", "INFO", "1.1.1.1", method, path, status, reason, std::nullopt};
    return format_access_summary_line({a}).value();
  };
  // WEB_HEALTH needs GET, the exact path "/health" and status 200, and the reason matches in any
  // letter case. POST, or the path "/healthz", falls back to WEB_ACCESS.
  EXPECT_NE(line("GET", "/health", "200", "ok").find("$CL|WEB_HEALTH|"), std::string::npos);
  EXPECT_NE(line("GET", "/health", "200", "Ok").find("WEB_HEALTH"), std::string::npos);
  EXPECT_NE(line("POST", "/health", "200", "OK").find("WEB_ACCESS"), std::string::npos);
  EXPECT_NE(line("GET", "/healthz", "200", "OK").find("WEB_ACCESS"), std::string::npos);
  // The "!" mark starts somewhere between status 399 (unmarked) and 404 (marked). An empty record
  // list gives nullopt.
  EXPECT_TRUE(line("GET", "/", "404", "x").starts_with("!$CL|"));
  EXPECT_TRUE(line("GET", "/", "399", "x").starts_with("$CL|"));
  EXPECT_FALSE(format_access_summary_line({}));
  // Equal first times: byte order of group keys.
  std::vector<AccessRecord> recs = {
      {"p", "t", "INFO", "1", "GET", "/b", "200", "OK", std::nullopt},
      {"p", "t", "INFO", "1", "GET", "/a", "200", "OK", std::nullopt},
      {"p", "", "INFO", "1", "GET", "/c", "200", "OK", std::nullopt},
  };
  // Groups are ordered by their first time, so the empty time comes first. The two groups at time
  // "t" fall back to the byte order of their keys, which puts /a before /b.
  auto groups = group_access_records(recs);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0][0].path, "/c");
  EXPECT_EQ(groups[1][0].path, "/a");
  EXPECT_EQ(groups[2][0].path, "/b");
  // Trims both ends and collapses runs of whitespace, tabs included, to one space.
  EXPECT_EQ(compact_spaces("  Not \t Found  "), "Not Found");
}

TEST(CloudLogCompress, SingleAccessLineAndMixedUseRecords) {
  // One textPayload is itself an access line and the other is plain prose.
  const std::string one =
      "gcloud logging read 'resource.type=cloud_run_revision' --limit 2\n"
      R"({"textPayload":"INFO:     10.0.0.1:5050 - \"GET /health HTTP/1.1\" 200 OK","timestamp":"2024-05-01T10:00:00Z","severity":"INFO"})"
      "\n"
      R"({"textPayload":"slow handler: 2.4 s spent in the checkout handler, see the trace in the console","timestamp":"2024-05-01T10:00:01Z"})"
      "\n";
  PluginRun run;
  // With plain text among them, no access summary is written. The command line is kept, and META
  // reports "sources=" empty because no record has a logName. The access line stays verbatim
  // inside a REC message, spaces included.
  EXPECT_EQ(
      run.compress(plugin(), one),
      "gcloud logging read 'resource.type=cloud_run_revision' --limit 2\n"
      "$CL|META|providers=gcp|sources=|records=2\n"
      "$CL|REC|t=2024-05-01 10:00:00|lvl=INFO|msg=INFO:     10.0.0.1:5050 - \"GET /health HTTP/1.1\" 200 OK\n"
      "$CL|REC|t=2024-05-01 10:00:01|msg=slow handler: 2.4 s spent in the checkout handler, see the trace in "
      "the console\n");
  // Text with no records is returned exactly as given.
  EXPECT_EQ(run.compress(plugin(), "plain text only\n"), "plain text only\n");
}

TEST(CloudLogDetect, Scores) {
  const auto detect = [](const std::string& text) { return plugin().detect(slice_of(text)); };
  // An opening tail command alone is enough to claim.
  auto d = detect("$ aws logs tail /aws/lambda/x --follow\nsome output\n");
  EXPECT_TRUE(d.claims);
  EXPECT_GE(d.confidence, 0.45f);
  d = detect("timestamp,message\n2024-05-01T10:00:00Z,hello\n2024-05-01T10:00:01Z,bye\n");
  EXPECT_TRUE(d.claims);
  // These two sums are pinned exactly with EXPECT_FLOAT_EQ, so changing any one weight breaks
  // them.
  EXPECT_FLOAT_EQ(d.confidence, 0.35f + 0.5f);
  d = detect(R"({"@message":"x"})");
  EXPECT_TRUE(d.claims);
  EXPECT_FLOAT_EQ(d.confidence, 0.45f + 0.5f);
  // Words timestamp and message in plain lines: gate passes, too few lines parse.
  EXPECT_FALSE(detect("the timestamp is wrong\nthe message is late\nnothing else\n").claims);
  EXPECT_FALSE(detect("just an ordinary line of text\n").claims);
  // A header's words inside prose: the time column must open the row.
  EXPECT_FALSE(detect("Instead of relying on the object file timestamp, we create a dummy file\n"
                      "the message stays\n")
                   .claims);
  EXPECT_FALSE(
      detect("e9cd457 CI log peel: lines behind a runner's timestamp, so a failed job's error line\n")
          .claims);
  // A pipe header and its separator row claim even with no data rows.
  d = detect("| timestamp | message |\n|---|---|\n");
  EXPECT_TRUE(d.claims);
  // A Lambda function's log as the runtime writes it, its export's envelope taken off.
  d = detect("START RequestId: 4c1e Version: $LATEST\n"
             "2024-03-12T10:21:07.530Z\t4c1e\tINFO\tresizing 3 sizes\n"
             "END RequestId: 4c1e\n");
  EXPECT_TRUE(d.claims);
  // START and END lines around one tab-separated runtime line give a confidence of exactly 0.9.
  EXPECT_FLOAT_EQ(d.confidence, 0.9f);
  EXPECT_TRUE(detect("2024-03-12T10:21:08.912Z\t4c1e\tERROR\tInvoke Error\n").claims);
  // The runtime's form needs the tabs and a level in capitals; a line among other text is no log.
  EXPECT_FALSE(detect("2024-03-12T10:21:08.912Z 4c1e ERROR Invoke Error\n").claims);
  EXPECT_FALSE(detect("2024-03-12T10:21:08.912Z\t4c1e\terror\tInvoke Error\n").claims);
  EXPECT_FALSE(detect("the handler logged\nmore prose\nstill prose\nEND RequestId: 4c1e\n").claims);
  // A provider-less JSON line passes only through the other steps.
  EXPECT_FALSE(plugin().has_cloud_shell_signal(R"({"msg":"x"})"));
  EXPECT_TRUE(plugin().has_cloud_shell_signal(R"({"msg":"x","logName":"l"})"));
  // Blank lines use up the window of 12 lines.
  std::string late(12, '\n');
  late += R"({"msg":"x","logName":"l"})";
  EXPECT_FALSE(plugin().has_cloud_shell_signal(late));
}

// Each word that makes a signal on its own, in a long text that is otherwise no cloud output,
// and the near misses: another letter case where the word is case-sensitive, a member name
// without its quotes, one of the two words that only count together.
TEST(CloudLogDetect, SignalWords) {
  // The filler keeps each word thousands of bytes from either end of the text. A space follows the
  // word, so the match cannot lean on the word ending the line.
  const std::string filler(5000, 'x');
  const auto signal = [&](std::string_view word) {
    return plugin().has_cloud_shell_signal(filler + "\n" + std::string(word) + " \n" + filler);
  };
  // Some words match in any letter case (TIMEGENERATED, LOG_CONTENT, logsetname, __Source__).
  // Quoted member names must match exactly, though both RayID and rayID count. "TimeStamp and
  // Message" counts because the two words are paired.
  for (const char* word : {"aws logs tail", "gcloud logging", "az monitor", "aliyun", "oci logging", "tccli cls",
                           "hcloud lts", "wrangler tail", "\"textPayload\"", "\"logStreamName\"", "\"RayID\"", "\"rayID\"",
                           "__time__", "| @timestamp", "datetime,", "logs tail", "TIMEGENERATED", "LogMessage",
                           "__Source__", "logsetname", "LOG_CONTENT", "ocid1.", "OracleCloud",
                           "TimeStamp and Message"}) {
    EXPECT_TRUE(signal(word)) << word;
  }
  // Near misses: an upper-case tail command, textPayload without quotes or in lower case, a
  // capitalised "Datetime", either paired word alone, "ocid1" without its dot, and "RAYID".
  for (const char* word : {"AWS LOGS TAIL", "textPayload", "\"textpayload\"", "| Datetime", "timestamp", "message",
                           "ocid1", "\"RAYID\"", "Datetime,"}) {
    EXPECT_FALSE(signal(word)) << word;
  }
}

// The words are looked for about the gate's pieces only, in stretches read in bounded parts: a
// word at either end of a text, among many pieces that hold no word ("d1." of a hash before an
// extension), in a part of its own far from the others, and "timestamp" and "message" in parts
// far apart must each still be seen, and pieces alone must not count.
TEST(CloudLogDetect, SignalWordsAmongManyGatePieces) {
  std::string decoys;
  // Builds 400 access-like lines, each holding a "d1." piece and no signal word.
  for (int i = 0; i < 400; ++i) decoys += "GET /static/js/app." + std::to_string(1000 + i) + "d1.js 200\n";
  const std::string plain(9000, 'x');
  struct Case {
    std::string text;
    bool signal;
  };
  // The positive cases place words at the very start or end, between decoys, and after long plain
  // stretches. The paired words count even when thousands of bytes apart ("Timestamp" ...
  // "MESSAGE"), but one of them alone does not. "| timestamp" counts only in lower case. The last
  // case puts a stray "ssage" fragment shortly before a whole "logmessage".
  const Case cases[] = {
      {decoys, false},
      {decoys + plain + decoys, false},
      {"ocid1." + decoys, true},
      {decoys + "ocid1.", true},
      {decoys + "aliyun" + decoys, true},
      {decoys + "$ aws logs tail /ecs/api" + decoys, true},
      {decoys + "{\"textPayload\": \"up\"}" + decoys, true},
      {decoys + plain + "region OracleCloud", true},
      {decoys + plain + "\"logStreamName\"" + plain + decoys, true},
      {"Timestamp " + decoys + plain + decoys + " MESSAGE", true},
      {"Timestamp " + decoys + plain + decoys, false},
      {decoys + "message " + decoys + "timestamp", true},
      {decoys + "d1.d1.d1.TimeGenerated", true},
      {"| timestamp" + decoys, true},
      {"| TIMESTAMP" + decoys, false},
      {std::string(4090, 'y') + "ssage" + std::string(30, 'y') + "logmessage", true},
  };
  for (const Case& c : cases) {
    // The texts are long, so a failure prints only 60 characters from each end.
    EXPECT_EQ(plugin().has_cloud_shell_signal(c.text), c.signal)
        << c.text.substr(0, 60) << " ... " << c.text.substr(c.text.size() > 60 ? c.text.size() - 60 : 0);
  }
}

TEST(CloudLogUnwrap, UnwrapAndPeel) {
  const std::string text =
      "gcloud logging read 'severity>=INFO'\n"
      R"({"textPayload":"first  ","timestamp":"t1"})"
      "\n"
      R"({"textPayload":"second","timestamp":"t2"})"
      "\n"
      "not a record\n";
  // Each record becomes its message with trailing spaces trimmed ("first  " becomes "first"). The
  // command line and the non-record line stay in place.
  EXPECT_EQ(plugin().unwrap(text), "gcloud logging read 'severity>=INFO'\nfirst\nsecond\nnot a record\n");
  // The first part holds the command lines plus a META line, and the second holds the messages and
  // passthrough without a final newline.
  auto peeled = plugin().peel_document(text);
  ASSERT_TRUE(peeled);
  EXPECT_EQ(peeled->first, "gcloud logging read 'severity>=INFO'\n$CL|META|providers=gcp|sources=|records=2\n");
  EXPECT_EQ(peeled->second, "first\nsecond\nnot a record");
  // A lone record peels to an empty first part, since one record writes no META line.
  auto single = plugin().peel_document(R"({"textPayload":"only"})");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->first, "");
  EXPECT_EQ(single->second, "only");
  // A command with no records, or plain text, leaves nothing to unwrap or peel.
  EXPECT_FALSE(plugin().unwrap("gcloud logging read x\n"));
  EXPECT_FALSE(plugin().peel_document("gcloud logging read x\n"));
  EXPECT_FALSE(plugin().unwrap("ordinary text\n"));
}

TEST(CloudLogUnwrap, ErrorRecordKeepsItsWholeLine) {
  // The envelope of an error holds what its reader needs (request id, resource, stream): taking
  // envelopes off keeps such a record's line as it came, whether the level or the text says so.
  const std::string leveled =
      R"({"jsonPayload":{"message":"checkout failed","orderId":"118273"},"severity":"ERROR","logName":"projects/p/logs/run"})";
  const std::string unleveled =
      R"({"timestamp":1710238868912,"message":"Invoke Error\tInput buffer unsupported","logGroupName":"/aws/lambda/thumbs"})";
  // Three records: a WARNING that is unwrapped, an ERROR-level one, and one whose message names an
  // error but has no level.
  const std::string text =
      "gcloud logging read x\n"
      R"({"textPayload":"retrying","severity":"WARNING"})"
      "\n" +
      leveled + "\n" + unleveled + "\n";
  // Only the WARNING record is reduced to its message; both error records keep their whole JSON
  // lines.
  EXPECT_EQ(plugin().unwrap(text), "gcloud logging read x\nretrying\n" + leveled + "\n" + unleveled + "\n");
  const auto peeled = plugin().peel_document(text);
  ASSERT_TRUE(peeled);
  EXPECT_EQ(peeled->second, "retrying\n" + leveled + "\n" + unleveled);
  // Nothing to take off when every record reports an error: the text stays as it is, and a
  // second pass of unwrapping finds nothing either.
  EXPECT_FALSE(plugin().unwrap(leveled + "\n" + unleveled + "\n"));
  EXPECT_FALSE(plugin().peel_document(leveled + "\n" + unleveled + "\n"));
  // Unwrapping the unwrapped text again finds nothing, so the first pass's output is final.
  EXPECT_FALSE(plugin().unwrap(*plugin().unwrap(text)));
  // The plugin's own form of an export: a record line for each other record, the error whole.
  std::string routine;
  // Four INFO records that differ only in order number and insertId.
  for (int i = 0; i < 4; ++i) {
    routine +=
        R"({"jsonPayload":{"message":"order )" + std::to_string(118270 + i) +
        R"( paid"},"severity":"INFO","logName":"projects/p/logs/run","insertId":"65f02a1b0007c3e2a1f4b9c)" +
        std::to_string(i) + "\"}\n";
  }
  // The INFO records become REC lines with their level and shortened source; the insertId does not
  // appear in them. META counts all five records, and the ERROR record follows as its original
  // JSON line.
  EXPECT_EQ(plugin().compress_cloud_records(routine + leveled + "\n"),
            "$CL|META|providers=gcp|sources=projects/p/run|records=5\n"
            "$CL|REC|lvl=INFO|src=projects/p/run|msg=order 118270 paid\n"
            "$CL|REC|lvl=INFO|src=projects/p/run|msg=order 118271 paid\n"
            "$CL|REC|lvl=INFO|src=projects/p/run|msg=order 118272 paid\n"
            "$CL|REC|lvl=INFO|src=projects/p/run|msg=order 118273 paid\n" +
                leveled + "\n");
}

TEST(CloudLogUnwrap, JsonLinesAndTablesThatAreNoProviderExportStayAsWritten) {
  // Application, web server, database and system logs written as JSON lines, and a README's
  // table: the words "timestamp" and "message", a provider's name inside a path, or a "topic"
  // field prove no export, and taking their "envelope" off would lose the times, levels, hosts
  // and request fields. Neither the envelopes come off nor the plugin claims or summarises them.
  struct Case {
    std::string name, text;
    bool json;
  };
  // Each case holds two or more lines, or a table, with some of the words a signal looks for. The
  // json flag marks the cases whose detection is checked as well.
  const std::vector<Case> cases = {
      {"ECS application log",
       R"({"@timestamp":"2026-12-13T10:00:00.120Z","log.level":"info","message":"order 118273 shipped","ecs.version":"1.6.0","host":{"name":"web-1"},"service":{"name":"shop"}})"
       "\n"
       R"({"@timestamp":"2026-12-13T10:00:01.433Z","log.level":"warn","message":"carrier slow","ecs.version":"1.6.0","host":{"name":"web-1"},"service":{"name":"shop"}})"
       "\n",
       true},
      {"bunyan log",
       R"({"name":"depot-api","hostname":"vm","pid":13891,"level":30,"req_id":"c1f3","msg":"queue message acked","time":"2026-12-13T16:24:38.905Z","v":0})"
       "\n"
       R"({"name":"depot-api","hostname":"vm","pid":13891,"level":40,"req_id":"c1f5","msg":"stale message timestamp, requeued","time":"2026-12-13T16:24:38.906Z","v":0})"
       "\n",
       true},
      {"web server access log, a provider's name inside a path",
       R"({"level":"info","ts":1797179259.135,"logger":"http.log.access.log0","msg":"handled request","request":{"remote_ip":"127.0.0.1","method":"GET","host":"mirror.example.org","uri":"/pub/social/zstd_1.5.4.tar.xz"},"duration":0.0084,"size":3,"status":200})"
       "\n"
       R"({"level":"info","ts":1797179259.141,"logger":"http.log.access.log0","msg":"handled request","request":{"remote_ip":"127.0.0.1","method":"GET","host":"mirror.example.org","uri":"/pub/missing.tar.xz"},"duration":0.0003,"size":0,"status":404})"
       "\n",
       true},
      {"PHP application log",
       R"({"message":"Matched route \"app_timestamp\".","context":{"route":"app_timestamp","method":"GET"},"level":200,"level_name":"INFO","channel":"request","datetime":"2026-12-13T16:24:35.100069+00:00","extra":{}})"
       "\n"
       R"({"message":"Uncaught PHP Exception RuntimeException: \"clock skew\"","context":{},"level":500,"level_name":"CRITICAL","channel":"request","datetime":"2026-12-13T16:24:35.180111+00:00","extra":{}})"
       "\n",
       true},
      {"database server log",
       R"({"timestamp":"2026-12-13 16:25:11.636 UTC","pid":16536,"session_id":"6b1ec6e7.4098","line_num":3,"session_start":"2026-12-13 16:25:11 UTC","txid":0,"error_severity":"LOG","message":"listening on IPv4 address \"127.0.0.1\", port 55442","backend_type":"postmaster","query_id":0})"
       "\n"
       R"({"timestamp":"2026-12-13 16:25:11.641 UTC","pid":16539,"session_id":"6b1ec6e7.409b","line_num":1,"session_start":"2026-12-13 16:25:11 UTC","txid":0,"error_severity":"LOG","message":"database system was shut down at 2026-12-13 16:25:11 UTC","backend_type":"startup","query_id":0})"
       "\n",
       true},
      {"syslog lines in JSON",
       R"({"@timestamp":"2026-12-13T16:24:35+00:00","host":"web-1","severity":"info","facility":"authpriv","programname":"sshd","procid":"812","message":"Accepted publickey for deploy from 10.0.0.5 port 51422 ssh2"})"
       "\n"
       R"j({"@timestamp":"2026-12-13T16:24:36+00:00","host":"web-1","severity":"info","facility":"cron","programname":"CRON","procid":"901","message":"(root) CMD (run-parts /etc/cron.hourly)"})j"
       "\n",
       true},
      {"queue consumer log with a topic field",
       R"({"timestamp":"2026-12-13T10:00:00Z","level":"INFO","topic":"orders","partition":3,"offset":118273,"message":"consumed order event"})"
       "\n"
       R"({"timestamp":"2026-12-13T10:00:01Z","level":"INFO","topic":"orders","partition":3,"offset":118274,"message":"consumed order event"})"
       "\n",
       true},
      {"machine-readable infrastructure tool output",
       R"({"@level":"info","@message":"Terraform 1.6.6","@module":"terraform.ui","@timestamp":"2026-12-13T16:40:01.000000Z","terraform":"1.6.6","type":"version","ui":"1.2"})"
       "\n"
       R"({"@level":"info","@message":"Plan: 1 to add, 0 to change, 0 to destroy.","@module":"terraform.ui","@timestamp":"2026-12-13T16:40:02.119000Z","changes":{"add":1,"change":0,"import":0,"remove":0,"operation":"plan"},"type":"change_summary"})"
       "\n",
       true},
      {"secrets server log",
       R"({"@level":"info","@message":"proxy environment","@module":"core","@timestamp":"2026-12-13T16:40:01.101Z","http_proxy":"","https_proxy":"","no_proxy":""})"
       "\n"
       R"({"@level":"warn","@message":"no api_addr value specified in config","@module":"core","@timestamp":"2026-12-13T16:40:01.107Z"})"
       "\n",
       true},
      {"one provider envelope among application lines",
       R"({"textPayload":"worker ready","logName":"projects/p/logs/run","timestamp":"2026-12-13T10:00:00Z"})"
       "\n"
       R"({"timestamp":"2026-12-13T10:00:01Z","level":"INFO","host":"web-1","message":"order 118273 shipped"})"
       "\n",
       true},
      {"leveled text log",
       "2024-05-01T10:00:00Z INFO api-7f9 message timestamp skew 3s\n"
       "2024-05-01T10:00:01Z WARN api-7f9 message queue 80% full\n",
       false},
      {"search index export",
       "@timestamp,message,host.name,log.level\n"
       "\"Dec 13, 2026 @ 10:00:00.120\",\"order 118273 shipped\",web-1,info\n"
       "\"Dec 13, 2026 @ 10:00:01.433\",\"carrier slow\",web-2,warn\n",
       false},
      {"README titled with a provider's name",
       "Ship AWS logs to the archive bucket\n"
       "\n"
       "| Property    | Format added by | Description |\n"
       "| ----------- | --------------- | ----------- |\n"
       "| `timestamp` | `timestamp()`   |  timestamp the message was received. |\n"
       "| `label`     | `label()`       | Custom label associated with each message. |\n",
       false},
      {"README table",
       "Several of the formats add properties to the message:\n"
       "\n"
       "| Property    | Format added by | Description |\n"
       "| ----------- | --------------- | ----------- |\n"
       "| `splat`     | `splat()`       | String interpolation splat for `%d %s`-style messages. |\n"
       "| `timestamp` | `timestamp()`   |  timestamp the message was received. |\n"
       "| `label`     | `label()`       | Custom label associated with each message. |\n"
       "\n"
       "As a consumer you may add whatever properties you wish.\n",
       false},
  };
  // For every case, unwrap and peel return nothing, and compress returns the text byte for byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin().unwrap(c.text), std::nullopt);
    EXPECT_EQ(plugin().peel_document(c.text), std::nullopt);
    EXPECT_EQ(plugin().compress_cloud_records(c.text), c.text);
    if (c.json) {
      // Only JSON cases are required to go unclaimed by detect.
      EXPECT_FALSE(plugin().detect(slice_of(c.text)).claims);
    }
  }
}

TEST(CloudLogUnwrap, EnvelopesComeOffEveryProvidersExport) {
  // Each provider's own envelope members, on every record, or the provider's tail command
  // opening the text, prove the export.
  struct Case {
    std::string name, text, inner;
  };
  // Each export shows its provider's own members on every record, except the tail case, where the
  // opening command is the proof.
  const std::vector<Case> cases = {
      {"aws insights",
       R"({"@timestamp":"2024-05-01 10:00:00.000","@message":"m1","@logStream":"s"})"
       "\n"
       R"({"@timestamp":"2024-05-01 10:00:01.000","@message":"m2","@logStream":"s","@log":"123456789012:/aws/lambda/orders"})"
       "\n",
       "m1\nm2\n"},
      {"aws get-log-events",
       R"({"timestamp":1714557600000,"message":"m1","ingestionTime":1714557600100,"logStreamName":"2024/05/01/[$LATEST]ab"})"
       "\n"
       R"({"timestamp":1714557601000,"message":"m2","ingestionTime":1714557601100,"logStreamName":"2024/05/01/[$LATEST]ab"})"
       "\n",
       "m1\nm2\n"},
      {"azure",
       R"({"TimeGenerated":"2024-05-01T10:00:00Z","Message":"m1"})"
       "\n"
       R"({"TimeGenerated":"2024-05-01T10:00:01Z","Message":"m2"})"
       "\n",
       "m1\nm2\n"},
      {"aliyun",
       R"({"__time__":1714557600,"__source__":"10.0.0.1","content":"m1"})"
       "\n"
       R"({"__time__":1714557601,"__source__":"10.0.0.1","content":"m2"})"
       "\n",
       "m1\nm2\n"},
      {"tencent",
       R"({"logsetName":"shop","topic":"api","content":"m1"})"
       "\n"
       R"({"logsetName":"shop","topic":"api","content":"m2"})"
       "\n",
       "m1\nm2\n"},
      {"huawei",
       R"({"logGroupName":"lg","log_content":"m1"})"
       "\n"
       R"({"logGroupName":"lg","log_content":"m2"})"
       "\n",
       "m1\nm2\n"},
      {"cloudflare",
       R"({"scriptName":"edge","RayID":"8a1","message":"m1"})"
       "\n"
       R"({"scriptName":"edge","RayID":"8a2","message":"m2"})"
       "\n",
       "m1\nm2\n"},
      {"oci",
       R"({"source":"ocid1.instance.oc1..aaaa","data":{"message":"m1"}})"
       "\n"
       R"({"source":"ocid1.instance.oc1..aaaa","data":{"message":"m2"}})"
       "\n",
       "m1\nm2\n"},
      {"tail command output",
       "$ aws logs tail /aws/ecs/orders --since 1h\n"
       "2024-05-01T10:00:00Z INFO api-7f9 m1 timestamp\n"
       "2024-05-01T10:00:01Z INFO api-7f9 m2 message\n",
       "$ aws logs tail /aws/ecs/orders --since 1h\nm1 timestamp\nm2 message\n"},
      {"logs insights result",
       "@timestamp,@message,@logStream\n"
       "2024-05-01 10:00:00.000,m1,2024/05/01/[$LATEST]ab\n"
       "2024-05-01 10:00:01.000,m2,2024/05/01/[$LATEST]ab\n",
       "m1\nm2\n"},
      {"query export under a provider's header",
       "TimeGenerated,SeverityLevel,Message\n"
       "2024-05-01T10:00:00Z,1,m1\n"
       "2024-05-01T10:00:01Z,1,m2\n",
       "m1\nm2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin().unwrap(c.text), c.inner);
  }
}
