#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary/dictionary.hpp"
#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/failure_lines/failure_lines.hpp"
#include "core/token_cost/token_count.hpp"
#include "core/utils/lines.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "plugins/web_log_plugin/detail.hpp"
#include "plugins/web_log_plugin/web_log_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::Dictionary;
using vantrel::RestoreAllowance;
using vantrel::RestoreContext;
namespace infra_tools_common = vantrel::plugins::infra_tools_common;
using vantrel::plugins::CsvState;
using vantrel::plugins::WebAccessRecord;
using vantrel::plugins::WebLogPlugin;
namespace wl = vantrel::plugins::web_log;

namespace {

std::string combined(const std::string& ip, const std::string& path, const std::string& status,
                     const std::string& ua = "curl/8.0", const std::string& user = "-",
                     const std::string& proto = "HTTP/1.1") {
  return ip + " - " + user + " [15/Jan/2024:10:30:00 +0000] \"GET " + path + " " + proto + "\" " + status +
         " 512 \"-\" \"" + ua + "\"";
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (auto l : vantrel::split_lines(text)) out.emplace_back(l);
  return out;
}

bool has_line_starting(const std::string& text, const std::string& prefix) {
  for (const auto& l : lines_of(text)) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string line_starting(const std::string& text, const std::string& prefix) {
  for (const auto& l : lines_of(text)) {
    if (l.rfind(prefix, 0) == 0) return l;
  }
  return {};
}

}  // namespace

// --- Field normalisers ---------------------------------------------------------------------

TEST(WebLogFields, NormalisersFollowTheirTables) {
  struct Case {
    std::string in, time;
  };
  for (const Case& c : std::vector<Case>{
           {"2024-01-15T10:30:00+00:00", "2024-01-15 10:30:00"},
           {"2024-01-15T10:30:00-05:00", "2024-01-15 10:30:00-05:00"},
           {"2024-01-15T10:30:00.123Z", "2024-01-15 10:30:00"},
           {"15/Jan/2024:10:30:00 +0000", "15/Jan/2024:10:30:00"},
           {"15/Jan/2024:10:30:00 +0800", "15/Jan/2024:10:30:00"},
           {"15/Jan/2024:10:30:00 -0700", "15/Jan/2024:10:30:00 -0700"},
           {"1705314600", "1705314600"},
           {"\"2024-01-15T10:30:00Z\"", "2024-01-15 10:30:00"},
           {"2024-01-15T.5", "2024-01-15T.5"},
           {"2024-01-15 10:30:00 UTC", "2024-01-15 10:30:00"},
           {"Tue, 15 Jan 2024 10:30:00 +0000", "Tue, 15 Jan 2024 10:30:00"},
       }) {
    EXPECT_EQ(wl::compact_time(c.in), c.time) << c.in;
  }

  EXPECT_EQ(wl::path_from_url("http://example.com"), "/");
  EXPECT_EQ(wl::path_from_url("https://example.com:443/p?x=1"), "/p?x=1");
  EXPECT_EQ(wl::path_from_url("/x/y"), "/x/y");
  EXPECT_EQ(wl::path_from_url("-"), "-");
  EXPECT_EQ(wl::path_from_url("HTTPS://example.com/a"), "HTTPS://example.com/a");

  struct Duration {
    std::string in;
    std::optional<std::uint64_t> ms;
  };
  for (const Duration& d : std::vector<Duration>{{"0.0005", 1},
                                                 {"0.0004", 0},
                                                 {"1.5s", 1500},
                                                 {"\"2\"", 2000},
                                                 {"s", std::nullopt},
                                                 {"-0.5", 0},
                                                 {"12", 12000},
                                                 {"-", std::nullopt},
                                                 {"250ms", std::nullopt},
                                                 {"+0.25", 250},
                                                 {"1e30", UINT64_MAX},
                                                 {"abc", std::nullopt}}) {
    EXPECT_EQ(wl::parse_duration_ms(d.in), d.ms) << d.in;
  }

  EXPECT_EQ(wl::compact_w3c_text("Mozilla/5.0+(X11;+Linux)"), "Mozilla/5.0 (X11; Linux)");
  EXPECT_EQ(wl::compact_w3c_text("a%2Fb%3Fc%3Dd"), "a/b?c=d");
  EXPECT_EQ(wl::compact_w3c_text("a%2fb"), "a%2fb");
  EXPECT_EQ(wl::compact_spaces("  a \t b\u3000c  "), "a b c");

  EXPECT_EQ(wl::status_reason("200"), "OK");
  EXPECT_EQ(wl::status_reason("503"), "Service Unavailable");
  EXPECT_EQ(wl::status_reason("418"), "");
  EXPECT_EQ(wl::status_reason("20"), "");
  EXPECT_EQ(wl::status_reason("2000"), "");
}

TEST(WebLogFields, CsvSplitterHonoursQuotesAndTrims) {
  using V = std::vector<std::string>;
  EXPECT_EQ(wl::split_csv_line(R"(a,"b,c","d""e", f )"), (V{"a", "b,c", "d\"e", "f"}));
  EXPECT_EQ(wl::split_csv_line(""), (V{""}));
  EXPECT_EQ(wl::split_csv_line("x,,"), (V{"x", "", ""}));
  EXPECT_EQ(wl::split_csv_line(R"(a,"open, to the end)"), (V{"a", "open, to the end"}));
}

// The hand reader of ASCII lines must agree with the patterns on every line.
TEST(WebLogFields, HandReaderAgreesWithThePatterns) {
  const std::vector<std::string> lines = {
      combined("1.2.3.4", "/a?b=1", "200"),
      combined("::1", "/", "404") + " 0.045",
      combined("1.2.3.4", "/a", "200") + "   ",
      "1.2.3.4 - - [t] \"GET /a\" 200 5",
      "1.2.3.4 - - [t] \"GET /a  \" 200 5",
      "1.2.3.4 - - [t] \"GET /a \" 200 5",
      "1.2.3.4 - - [t] \"GET /a\"b HTTP/1.1\" 200 5",
      "1.2.3.4 - - [] \"GET /a HTTP/1.1\" 200 5",
      "1.2.3.4 - - [t] \"get /a HTTP/1.1\" 200 5",
      "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 2000 5",
      "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 -",
      "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 - \"r\" \"u\"\tx y",
      "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 - \"r\"\"u\"",
      "1.2.3.4\t-\tbob\t[a b]\t\"GET\t/a\tHTTP/1.1\"\t200\t7",
      "g.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 5",
      "1.2.3.4 - [t] \"GET /a HTTP/1.1\" 200 5",
      "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 5 \"r\" \"u\" tail\rmore",
      // The edges of each class of bytes: white space from tab to carriage return, the
      // address's hex letters and marks, capitals, digits.
      "1.2.3.4\v-\f-\r[t]\v\"GET\f/a\rHTTP/1.1\"\v200\f5",
      "1.2.3.4\b- - [t] \"GET /a HTTP/1.1\" 200 5",
      "1.2.3.4 -\x0e- [t] \"GET /a HTTP/1.1\" 200 5",
      "aF:09.Af - - [t] \"GET /a HTTP/1.1\" 200 5",
      "1.2.3.G - - [t] \"GET /a HTTP/1.1\" 200 5",
      "1.2.3/4 - - [t] \"GET /a HTTP/1.1\" 200 5",
      "1.2.3.4@ - - [t] \"GET /a HTTP/1.1\" 200 5",
      "1.2.3.4 - - [t] \"AZ /a HTTP/1.1\" 200 5",
      "1.2.3.4 - - [t] \"AZ@ /a HTTP/1.1\" 200 5",
      "1.2.3.4 - - [t] \"G[T /a HTTP/1.1\" 200 5",
      "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 2/0 5",
      "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 20: 5",
      "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 209 9/",
  };
  for (const std::string& line : lines) {
    for (const bool is_combined : {true, false}) {
      const vantrel::Regex& re = is_combined ? wl::combined_pattern() : wl::common_pattern();
      const auto caps = re.captures(line);
      const auto f = wl::match_access_line(line, is_combined);
      ASSERT_EQ(caps.has_value(), f.has_value()) << line << " combined=" << is_combined;
      if (!f) continue;
      EXPECT_EQ(f->ip, *caps->name("ip")) << line;
      EXPECT_EQ(f->ident, *caps->name("ident")) << line;
      EXPECT_EQ(f->user, *caps->name("user")) << line;
      EXPECT_EQ(f->time, *caps->name("time")) << line;
      EXPECT_EQ(f->method, *caps->name("method")) << line;
      EXPECT_EQ(f->path, *caps->name("path")) << line;
      EXPECT_EQ(f->proto, *caps->name("proto")) << line;
      EXPECT_EQ(f->status, *caps->name("status")) << line;
      EXPECT_EQ(f->bytes, *caps->name("bytes")) << line;
      if (is_combined) {
        EXPECT_EQ(f->referer, *caps->name("referer")) << line;
        EXPECT_EQ(f->ua, *caps->name("ua")) << line;
      }
      EXPECT_EQ(f->tail, caps->name("tail")) << line;
    }
  }
  for (const std::string& line :
       {std::string("2024/01/15 10:00:00 [error] 1234#5678: *9 upstream timed out | x"),
        std::string("2024/01/15 10:00:00 [error] 1234#5678: *9 "),
        std::string("2024/01/15 10:00:00 [Error] 1#2: *3 m"),
        std::string("2024/01/15 10:00:00  [warn]  1#2:  *3  spaced"),
        std::string("2024-01-15 10:00:00 [error] 1#2: *3 m")}) {
    const auto caps = wl::nginx_error_pattern().captures(line);
    const auto f = wl::match_error_line(line);
    ASSERT_EQ(caps.has_value(), f.has_value()) << line;
    if (!f) continue;
    EXPECT_EQ(f->time, *caps->name("time"));
    EXPECT_EQ(f->level, *caps->name("level"));
    EXPECT_EQ(f->pid, *caps->name("pid"));
    EXPECT_EQ(f->msg, *caps->name("msg"));
  }
}

// The sixteen-byte search for the bytes that bar a line answers as find_first_of does: each
// byte of the set, and one outside it, at every place of texts on both sides of a block's edge.
TEST(WebLogFields, ByteSetSearchAgreesWithFindFirstOf) {
  const std::string set = "|$\r\n";
  for (const char probe : {'|', '$', '\r', '\n', 'a', '\x80', '\xff', '\0', '{'}) {
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string text(size, 'x');
        if (at < size) text[at] = probe;
        SCOPED_TRACE(testing::Message() << "probe " << int(probe) << " size " << size << " at " << at);
        EXPECT_EQ(wl::holds_any_of(text, '|', '$', '\r', '\n'), text.find_first_of(set) != std::string::npos);
        EXPECT_EQ(wl::holds_any_of(text, '|', '$', '|', '$'), text.find_first_of("|$") != std::string::npos);
      }
    }
  }
}

// --- Access messages and containers ------------------------------------------------------

TEST(WebLogRecords, ServerAndProxyFormats) {
  const WebLogPlugin plugin;
  const std::string line =
      "1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a?b=1 HTTP/1.1\" 200 512 \"-\" \"curl/8.0\" 0.045";
  auto r = plugin.parse_access_message(line, "WEB", std::nullopt, line);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time, "15/Jan/2024:10:30:00");
  EXPECT_EQ(r->path, "/a?b=1");
  EXPECT_EQ(r->status, "200");
  EXPECT_EQ(r->bytes, "512");
  EXPECT_EQ(r->referer, "-");
  EXPECT_EQ(r->user_agent, "curl/8.0");
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->duration_ms, 45u);
  EXPECT_EQ(r->source, "WEB");

  const std::string common = "1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a?b=1 HTTP/1.1\" 200 512";
  r = plugin.parse_access_message(common, "CSV", "2024-01-15T10:30:00.123Z", "raw");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->time, "2024-01-15 10:30:00");
  EXPECT_EQ(r->referer, "-");
  EXPECT_EQ(r->user_agent, "-");
  EXPECT_EQ(r->raw, "raw");
  EXPECT_FALSE(r->duration_ms);

  // Tails are read piece by piece as seconds.
  for (const auto& [tail, ms] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"upstream 200 0.045", 200000}, {"rt=0.045", std::nullopt}}) {
    r = plugin.parse_access_message(common + " " + tail, "WEB", std::nullopt, "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->duration_ms, ms) << tail;
  }

  r = plugin.parse_access_message("INFO:     10.0.0.5:51234 - \"GET /health HTTP/1.1\" 200   OK", "WEB",
                                  std::nullopt, "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ip, "10.0.0.5");
  EXPECT_EQ(r->path, "/health");
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->time, "-");
  EXPECT_EQ(r->bytes, "-");

  const std::string envoy =
      "[2024-01-15T10:30:00.000Z] \"GET /api HTTP/1.1\" 503 UF 0 91 12 - \"\" \"curl/8.0\" \"id\" \"host\" "
      "\"up\"";
  r = plugin.parse_access_message(envoy, "WEB", std::nullopt, envoy);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "Envoy");
  EXPECT_EQ(r->ip, "");
  EXPECT_EQ(r->bytes, "91");
  EXPECT_EQ(r->reason, "UF");
  EXPECT_EQ(r->duration_ms, 12u);
  EXPECT_EQ(r->time, "2024-01-15 10:30:00");
  std::string no_duration = envoy;
  no_duration.replace(no_duration.find(" 12 "), 4, " - ");
  r = plugin.parse_access_message(no_duration, "WEB", std::nullopt, envoy);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->duration_ms);

  const std::string alb =
      "h2 2024-01-15T10:30:00.123456Z app/my-lb/50dc6c495c0c9188 192.0.2.1:46532 - 0.001 -1 -1 502 - 34 366 "
      "\"GET https://shop.example.com:443/p?x=1 HTTP/2.0\" \"curl/8.0\" ECDHE-RSA-AES128-GCM-SHA256 TLSv1.2";
  r = plugin.parse_access_message(alb, "WEB", std::nullopt, alb);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "ALB:h2");
  EXPECT_EQ(r->status, "502");
  EXPECT_EQ(r->duration_ms, 0u);
  EXPECT_EQ(r->path, "/p?x=1");
  EXPECT_EQ(r->bytes, "366");
  EXPECT_EQ(r->ip, "192.0.2.1");
  EXPECT_EQ(r->reason, "Bad Gateway");

  EXPECT_FALSE(plugin.parse_access_message("plain words", "WEB", std::nullopt, "x"));
}

TEST(WebLogRecords, W3cAndCsvContainers) {
  const WebLogPlugin plugin;
  auto fields = wl::w3c_header(
      "#Fields: date time s-sitename cs-method cs-uri-stem cs-uri-query c-ip cs(User-Agent) cs(Referer) "
      "sc-status "
      "time-taken");
  ASSERT_TRUE(fields);
  auto r = plugin.parse_access_record(
      "2024-01-15 10:00:00 W3SVC1 GET /a.aspx id=7 10.0.0.1 Mozilla/5.0+(Windows) - 200 15", nullptr,
      &*fields);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "IIS_W3C");
  EXPECT_EQ(r->time, "2024-01-15 10:00:00");
  EXPECT_EQ(r->path, "/a.aspx?id=7");
  EXPECT_EQ(r->ip, "10.0.0.1");
  EXPECT_EQ(r->user_agent, "Mozilla/5.0 (Windows)");
  EXPECT_EQ(r->referer, "-");
  EXPECT_EQ(r->bytes, "-");
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->duration_ms, 15u);
  // Fewer values than fields: no W3C record (and nothing else takes the row).
  EXPECT_FALSE(plugin.parse_access_record("2024-01-15 10:00:00 W3SVC1 GET", nullptr, &*fields));

  auto plain = wl::w3c_header("#Fields: date time cs-method cs-uri-stem cs-uri-query sc-status time-taken");
  ASSERT_TRUE(plain);
  r = plugin.parse_access_record("2024-01-15 10:00:00 GET /a.aspx - 200 0.015 extra", nullptr, &*plain);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "W3C");
  EXPECT_EQ(r->path, "/a.aspx");
  EXPECT_EQ(r->duration_ms, 15u);
  EXPECT_EQ(r->ip, "-");
  auto edge = wl::w3c_header("#Fields: date time x-edge-location s-sitename cs-method cs-uri-stem sc-status");
  ASSERT_TRUE(edge);
  r = plugin.parse_access_record("2024-01-15 10:00:00 FRA2 site GET /i.png 304", nullptr, &*edge);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "CloudFront");
  EXPECT_FALSE(wl::w3c_header("#Fields: date time cs-uri-stem sc-status"));

  struct Header {
    std::string line;
    bool header;
  };
  for (const Header& h : std::vector<Header>{{"ts, level, message", true},
                                             {"status,method,path", true},
                                             {"status,path,bytes", false},
                                             {"{\"status\":1,\"method\":2}", false},
                                             {"message", false},
                                             {R"("status,method")", false},  // one quoted column
                                             {R"("a,b",mes""sage)", true},   // doubled quote inside
                                             {R"(ts,"mess"age)", true},
                                             {"@timestamp,@message", true},
                                             {"Time, Request Method, Status", true},
                                             // A sentence cut at its commas is no header.
                                             {"    groups, recursive messages or a series of SGROUP tags can be "
                                              "corrupted",
                                              false},
                                             // A manual page's options are no columns.
                                             {"       -s, --no-messages", false},
                                             {"--status, --request-method", false}}) {
    EXPECT_EQ(wl::csv_header(h.line).has_value(), h.header) << h.line;
  }

  auto csv = wl::csv_header("request_method,request_uri,status,body_bytes_sent,request_time");
  ASSERT_TRUE(csv);
  r = plugin.parse_access_record("GET,/x?q=1,404,0,0.250", &*csv, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/x?q=1");
  EXPECT_EQ(r->status, "404");
  EXPECT_EQ(r->bytes, "0");
  EXPECT_EQ(r->source, "CSV_ACCESS");
  EXPECT_EQ(r->ip, "-");
  EXPECT_EQ(r->duration_ms, 250u);
  EXPECT_EQ(r->time, "0.250");
  EXPECT_FALSE(plugin.parse_access_record("GET,/x,404", &*csv, nullptr));

  auto envelope = wl::csv_header("timestamp,provider,message");
  ASSERT_TRUE(envelope);
  r = plugin.parse_access_record(
      R"(2024-01-15T10:30:00Z,gcp,"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] ""GET / HTTP/1.1"" 200 1")",
      &*envelope, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "gcp");
  EXPECT_EQ(r->time, "2024-01-15 10:30:00");

  // Frames and headings of console table exports are noise, whatever the states.
  for (const std::string noise : {"", "   ", "+-----+-----+", "|---|---|", "| @timestamp | @message |"}) {
    EXPECT_TRUE(wl::is_cloudwatch_table_noise(noise)) << noise;
    EXPECT_FALSE(plugin.parse_access_record(noise, &*csv, &*fields)) << noise;
  }
  EXPECT_FALSE(plugin.parse_access_record("# comment", &*csv, &*fields));

  // Leading blanks reach the plain-line fallback, which keeps them in raw.
  const std::string padded = "  " + combined("1.2.3.4", "/a", "200");
  r = plugin.parse_access_record(padded, nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "WEB");
  EXPECT_EQ(r->raw, padded);
}

TEST(WebLogRecords, ExportsAndJsonEntries) {
  const WebLogPlugin plugin;
  const std::string inner = R"(1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] ""GET /x HTTP/1.1"" 200 5)";
  auto r = plugin.parse_access_record("2024-01-15T10:00:00Z,web-1,\"" + inner + "\"", nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "web-1");
  EXPECT_EQ(r->time, "2024-01-15 10:00:00");
  EXPECT_FALSE(plugin.parse_wrapped_record("2024-01-15T10:00:00Z,web 1,\"" + inner + "\""));

  r = plugin.parse_access_record(
      "2024-01-15T10:00:00.000Z app/web/0123456789abcdef 1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /x "
      "HTTP/1.1\" 200 5",
      nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "AWS:app/web/01234567");

  r = plugin.parse_access_record(
      "| 1705314600000 | 1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /x HTTP/1.1\" 200 5 |", nullptr,
      nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "CLOUD_TABLE");
  EXPECT_EQ(r->time, "1705314600000");

  const std::string env =
      R"({"provider":"gcp","message":"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"-\" \"curl/8.0\""})";
  r = plugin.parse_access_record("  " + env + " ", nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "gcp");
  EXPECT_EQ(r->raw, env);

  r = plugin.parse_json_record(
      R"({"httpRequest":{"status":503,"requestUrl":"https://example.com/p","latency":"0.120s"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, "GCP_HTTP");
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/p");
  EXPECT_EQ(r->status, "503");
  EXPECT_EQ(r->reason, "Service Unavailable");
  EXPECT_EQ(r->duration_ms, 120u);
  EXPECT_EQ(r->time, "-");
  EXPECT_FALSE(plugin.parse_access_record(R"({"httpRequest":{"requestUrl":"https://example.com/p"}})",
                                          nullptr, nullptr));

  r = plugin.parse_json_record(R"({"method":"POST","status":"201","request_time":0.5})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "201");
  EXPECT_EQ(r->path, "-");
  EXPECT_EQ(r->source, "JSON_ACCESS");
  EXPECT_FALSE(r->duration_ms);
  r = plugin.parse_json_record(R"({"method":"POST","status":201,"request_time":"0.5"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "201");
  EXPECT_EQ(r->duration_ms, 500u);
  for (const std::string bad : {R"({"method":"GET","status":200.5})", R"({"method":"GET","status":true})",
                                R"({"method":"GET","status":null})"}) {
    EXPECT_FALSE(plugin.parse_json_record(bad)) << bad;
  }
  r = plugin.parse_json_record(R"({"method":"GET","status":-1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, "-1");
}

TEST(WebLogRecords, JsonEntriesByTheMembersTheyName) {
  // A JSON line is a record by the members it names, however their names are written: escaped
  // names count as written out, a name that stands only inside a value does not.
  const WebLogPlugin plugin;
  struct Case {
    std::string line;
    bool record;
  };
  const Case cases[] = {
      {R"({"method":"GET","status":200,"path":"/a"})", true},
      {R"({"\u006dethod":"GET","st\u0061tus":200})", true},
      {R"({"request":"GET /a HTTP/1.1","status":"404"})", true},
      {R"({"ClientRequestMethod":"GET","EdgeResponseStatus":200})", true},
      {R"({"log":"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"-\" \"curl/8.0\""})",
       true},
      {R"({"ts":"2024-05-14T08:00:00.075Z","level":"debug","msg":"cache hit","ttl_s":60})", false},
      {R"({"msg":"the \"status\" of \"method\" calls","level":"info"})", false},
      {R"({"msg":"status method request","level":"info"})", false},
      {R"({"status":200,"level":"info"})", false},
      {R"({"method":"GET"})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.parse_json_record(c.line).has_value(), c.record) << c.line;
  }
}

// --- Classifiers and top lists ---------------------------------------------------------------

TEST(WebLogClassifiers, BucketsRoutesProbesAndAgents) {
  for (const auto& [status, bucket] : std::vector<std::pair<std::string, std::string>>{{"200", "2xx"},
                                                                                       {"304", "3xx"},
                                                                                       {"499", "4xx"},
                                                                                       {"503", "5xx"},
                                                                                       {"100", "other"},
                                                                                       {"600", "other"},
                                                                                       {"-", "other"},
                                                                                       {"", "other"},
                                                                                       {"2", "2xx"}}) {
    EXPECT_EQ(wl::status_bucket(status), bucket) << status;
  }
  for (const auto& [path, route] :
       std::vector<std::pair<std::string, std::string>>{{"/users/12345/orders", "/users/:id/orders"},
                                                        {"/users/123", "/users/123"},
                                                        {"/2024", "/:id"},
                                                        {"/o/123e4567-e89b-12d3-a456-426614174000", "/o/:id"},
                                                        {"/c/0123456789abcdef0123456789abcdef", "/c/:id"},
                                                        {"/c/0123456789abcdef", "/c/:id"},
                                                        {"/c/0123456789abcde", "/c/0123456789abcde"},
                                                        {"/files/deadbeef", "/files/deadbeef"},
                                                        {"/a//b/", "/a/b"},
                                                        {"/search?q=1", "/search"},
                                                        {"", "/"},
                                                        {"/", "/"},
                                                        {"https://example.com/v1/99999?x", "/v1/:id"}}) {
    EXPECT_EQ(wl::normalize_route(path), route) << path;
  }
  for (const std::string probe :
       {"/.env", "/wp-login.php", "/.git/config", "/phpMyAdmin/", "/administrator"}) {
    EXPECT_TRUE(wl::is_sensitive_probe(probe)) << probe;
  }
  EXPECT_FALSE(wl::is_sensitive_probe("/api/users"));

  EXPECT_EQ(wl::trim_to("abcdef", 6), "abcdef");
  EXPECT_EQ(wl::trim_to("abcdefg", 6), "abcdef...");
  EXPECT_EQ(wl::trim_to("abcde\xc3\xa9", 6), "abcde...");  // the cut never splits a character

  for (const auto& [ua, cls] : std::vector<std::pair<std::string, std::string>>{
           {"-", "Unknown"},
           {"kube-probe/1.29", "Health/Kubernetes"},
           {"ELB-HealthChecker/2.0", "Health/ALB"},
           {"curl/8.0", "Bot/Script"},
           {"Mozilla/5.0 (X11; Linux x86_64)", "Browser"},
           {"Mozilla/5.0 (compatible; Googlebot/2.1)", "Bot/Google"},
           {"okhttp/4.12", "Other"}}) {
    EXPECT_EQ(wl::ua_class(ua), cls) << ua;
  }

  wl::CountMap counts{{"b", 2}, {"a", 2}, {"c", 5}};
  EXPECT_EQ(wl::top_entries(counts, 2), "c:5,a:2");
  EXPECT_EQ(wl::top_entries(wl::CountMap{}, 3), "");
  wl::CountMap twelve;
  for (int i = 0; i < 12; ++i)
    twelve[std::string(1, static_cast<char>('a' + i))] = static_cast<std::uint64_t>(i % 4);
  const auto sorted = wl::sorted_counts(twelve);
  ASSERT_EQ(sorted.size(), 10u);
  EXPECT_EQ(sorted.front(), (std::pair<std::string, std::uint64_t>{"d", 3}));
  EXPECT_EQ(sorted.back(), (std::pair<std::string, std::uint64_t>{"a", 0}));  // e and i, also 0, left out
}

// --- Collection and dictionary form ----------------------------------------------------------

namespace {

WebAccessRecord rec(const std::string& ip, const std::string& path, const std::string& status,
                    const std::string& ua = "Mozilla/5.0 (X11)",
                    std::optional<std::uint64_t> ms = std::nullopt) {
  WebAccessRecord r;
  r.source = "WEB";
  r.time = "t";
  r.ip = ip;
  r.method = "GET";
  r.path = path;
  r.status = status;
  r.bytes = "1";
  r.referer = "-";
  r.user_agent = ua;
  r.reason = std::string(wl::status_reason(status));
  r.raw = ip + " " + path;
  r.duration_ms = ms;
  return r;
}

}  // namespace

TEST(WebLogCollection, ScansBurstsAndRoutines) {
  EXPECT_EQ(wl::routine_kind("/healthz", "x"), "health");
  EXPECT_EQ(wl::routine_kind("/API/Ready", "x"), "health");
  EXPECT_EQ(wl::routine_kind("/ping", "x"), "health");
  EXPECT_EQ(wl::routine_kind("/ping/x", "x"), "routine");
  EXPECT_EQ(wl::routine_kind("/a", "kube-probe/1.29"), "health");
  EXPECT_EQ(wl::routine_kind("/static/App.JS", "x"), "static");
  EXPECT_EQ(wl::routine_kind("/app.jsx", "x"), "routine");
  EXPECT_EQ(wl::routine_kind("/a", "curl/8.0"), "bot");

  // Five 404s on four routes from one client: a scan; four are not enough.
  std::vector<WebAccessRecord> records;
  for (const std::string p : {"/a", "/b", "/c", "/d", "/a"}) records.push_back(rec("9.9.9.9", p, "404"));
  auto c = wl::collect_access_v3_collection(records);
  ASSERT_EQ(c.scans.size(), 1u);
  EXPECT_EQ(c.scans[0].routes.size(), 4u);
  EXPECT_EQ(c.scanner_ips, (wl::TextSet{"9.9.9.9"}));
  records.pop_back();
  EXPECT_TRUE(wl::collect_access_v3_collection(records).scans.empty());

  // Six probes over two clients: one distributed scan holding all six.
  records.clear();
  for (int i = 0; i < 6; ++i) records.push_back(rec(i % 2 ? "1.1.1.1" : "2.2.2.2", "/.env", "404"));
  c = wl::collect_access_v3_collection(records);
  ASSERT_EQ(c.scans.size(), 1u);
  EXPECT_EQ(c.scans[0].records.size(), 6u);
  EXPECT_EQ(c.scanner_ips, (wl::TextSet{"1.1.1.1", "2.2.2.2"}));
  records.pop_back();
  EXPECT_TRUE(wl::collect_access_v3_collection(records).scans.empty());

  // Bursts need three server errors on one route; 4xx records join no routine bucket.
  records = {rec("1.1.1.1", "/x", "500"), rec("1.1.1.1", "/x", "500"), rec("1.1.1.1", "/y", "404")};
  c = wl::collect_access_v3_collection(records);
  EXPECT_TRUE(c.bursts.empty());
  EXPECT_TRUE(c.routines.empty());
  EXPECT_EQ(c.bucket_counts.at("4xx"), 1u);
  records.push_back(rec("1.1.1.1", "/x", "500"));
  EXPECT_EQ(wl::collect_access_v3_collection(records).bursts.size(), 1u);

  // Equal counts: "bot" before "static".
  records = {rec("1.1.1.1", "/a.css", "200"), rec("1.1.1.1", "/b", "200", "curl/8.0")};
  c = wl::collect_access_v3_collection(records);
  ASSERT_EQ(c.routines.size(), 2u);
  EXPECT_EQ(c.routines[0].kind, "bot");
  EXPECT_EQ(c.routines[1].kind, "static");
}

TEST(WebLogDictionaryForm, TokensClassesAndLines) {
  for (const auto& [ip, cls] :
       std::vector<std::pair<std::string, std::string>>{{"-", "Unknown"},
                                                        {"10.1.2.3", "Internal"},
                                                        {"172.16.0.1", "Internal"},
                                                        {"172.32.0.1", "External"},
                                                        {"fd00::1", "Internal"},
                                                        {"127.0.0.2", "External"},
                                                        {"127.0.0.1", "Internal"},
                                                        {"203.0.113.9", "Documentation/Scanner"},
                                                        {"198.51.100.7", "Documentation/Edge"}}) {
    EXPECT_EQ(wl::ip_class(ip), cls) << ip;
  }

  wl::AccessV3Collection c;
  c.ua_counts = {
      {"Mozilla/5.0 (A)", 9}, {"curl/8.0", 8}, {"Mozilla/5.0 (B)", 7}, {"curl/7.0 Mozilla/5.0", 1}};
  const wl::TokenMap ua = wl::build_ua_tokens(c);
  EXPECT_EQ(ua.at("Mozilla/5.0 (A)"), "$UA_BROWSER");
  EXPECT_EQ(ua.at("Mozilla/5.0 (B)"), "$UA_BROWSER3");
  EXPECT_EQ(ua.at("curl/8.0"), "$UA_CLI");
  EXPECT_EQ(ua.at("curl/7.0 Mozilla/5.0"), "$UA_CLI4");

  EXPECT_FALSE(wl::should_emit_access_v3(23, false));
  EXPECT_TRUE(wl::should_emit_access_v3(23, true));
  EXPECT_TRUE(wl::should_emit_access_v3(24, false));
}

// A scanning address outside the ten most frequent still gets "$IP_ATK", and its definition must
// stand in the DICT_IP line, or the SCAN line's source is lost.
TEST(WebLogDictionaryForm, ScannerOutsideTheTopTenIsDefined) {
  std::vector<WebAccessRecord> records;
  for (int i = 0; i < 12; ++i) {
    for (int k = 0; k < 6; ++k)
      records.push_back(rec("10.0.0." + std::to_string(i + 10), "/p" + std::to_string(k), "200"));
  }
  for (const std::string p : {"/a", "/b", "/c", "/d", "/e"})
    records.push_back(rec("203.0.113.9", p, "404", "zgrab/0.x"));
  const auto c = wl::collect_access_v3_collection(records);
  ASSERT_EQ(c.scanner_ips, (wl::TextSet{"203.0.113.9"}));
  const wl::TokenMap ips = wl::build_ip_tokens(c);
  EXPECT_EQ(ips.at("203.0.113.9"), "$IP_ATK");
  EXPECT_EQ(ips.size(), 11u);
  std::string out;
  wl::append_access_v3_ir(out, records, c, ips, wl::build_ua_tokens(c));
  const std::string dict = line_starting(out, "$W|DICT_IP|");
  EXPECT_NE(dict.find("$IP_ATK=203.0.113.9(Documentation/Scanner)"), std::string::npos) << dict;
  EXPECT_NE(line_starting(out, "!$W|SCAN|").find("source=$IP_ATK"), std::string::npos);

  // Restoration puts the address back in the SCAN line.
  const WebLogPlugin plugin;
  const std::string restored = plugin.decompress("$W|SUMMARY|records=77\n" + out, Dictionary{});
  EXPECT_NE(line_starting(restored, "!$W|SCAN|").find("source=203.0.113.9|"), std::string::npos) << restored;
  EXPECT_FALSE(has_line_starting(restored, "$W|DICT_"));
}

// --- Summary ---------------------------------------------------------------------------------

TEST(WebLogSummary, CompactFullAndDeclined) {
  const WebLogPlugin plugin;
  EXPECT_FALSE(plugin.compress_access_records(combined("1.1.1.1", "/a", "200") + "\nother\n"));

  const std::string two = "leading line\n" + combined("1.1.1.2", "/health", "200") + "\n\n# note\n" +
                          combined("1.1.1.1", "/health", "200") + "\n";
  auto s = plugin.compress_access_records(two);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s,
            "leading line\n"
            "$W|SUMMARY|records=2|2xx=2|3xx=0|4xx=0|5xx=0|TOP_URL=GET /health:2|TOP_IP=1.1.1.1:1,1.1.1.2:1|"
            "TOP_UA=curl/8.0:2\n");

  const std::string three = two + combined("1.1.1.3", "/api", "304") + "\n";
  s = plugin.compress_access_records(three);
  ASSERT_TRUE(s);
  EXPECT_EQ(
      lines_of(*s),
      (std::vector<std::string>{
          "leading line",
          "$W|SUMMARY|records=3|window=15/Jan/2024:10:30:00..15/Jan/2024:10:30:00|2xx=2|3xx=1|4xx=0|5xx=0|"
          "other=0|ips=3|urls=2|ua=1|bytes=1536|st=200:2,304:1|m=GET:3|src=WEB:3",
          "$W|TOP_URL|GET /health:2,GET /api:1",
          "$W|TOP_IP|1.1.1.1:1,1.1.1.2:1,1.1.1.3:1|$W|TOP_UA|curl/8.0:3"}));

  for (const std::string status : {"301", "302", "101"}) {
    EXPECT_FALSE(plugin.compress_access_records(three + combined("1.1.1.4", "/r", status) + "\n")) << status;
  }
}

TEST(WebLogSummary, AnomaliesSlowLinesAndSamples) {
  const WebLogPlugin plugin;
  std::vector<std::string> lines;
  // Ten error groups of sizes 1..10 would give ten lines; only the eight largest are written.
  for (int g = 0; g < 10; ++g) {
    for (int k = 0; k <= g; ++k) {
      lines.push_back(
          combined("1.1." + std::to_string(g) + "." + std::to_string(k), "/e" + std::to_string(g), "404"));
    }
  }
  const std::vector<std::pair<std::string, std::string>> slow = {
      {"0.999", "/fast"}, {"1.000", "/s1"}, {"2.5", "/s2"}, {"2.5", "/s3"},
      {"3", "/s4"},       {"1.5", "/s5"},   {"1.2", "/s6"}, {"1.1", "/s7"}};
  for (const auto& [t, p] : slow) lines.push_back(combined("2.2.2.2", p, "200") + " " + t);
  const auto s = plugin.compress_access_records(join_lines(lines));
  ASSERT_TRUE(s);
  std::vector<std::string> anomalies;
  std::vector<std::string> slows;
  for (const auto& l : lines_of(*s)) {
    if (l.rfind("!$W|ANOMALY|", 0) == 0) anomalies.push_back(l);
    if (l.rfind("!$W|SLOW|", 0) == 0) slows.push_back(l);
  }
  ASSERT_EQ(anomalies.size(), 8u);
  EXPECT_EQ(anomalies[0].substr(0, 36), "!$W|ANOMALY|404 GET /e9|hits=10|ips=");
  EXPECT_NE(anomalies[0].find("|r=Not Found|sample=\"1.1.9.0 - - [15/Jan/2024:10:30:00 +0...\""),
            std::string::npos)
      << anomalies[0];
  EXPECT_EQ(anomalies[7].substr(0, 23), "!$W|ANOMALY|404 GET /e2");
  ASSERT_EQ(slows.size(), 5u);
  EXPECT_EQ(slows[0], "!$W|SLOW|GET /s4|status=200|ms=3000|ip=2.2.2.2|ua=curl/8.0");
  EXPECT_EQ(slows[1].substr(0, 15), "!$W|SLOW|GET /s");
  EXPECT_NE(slows[1].find("/s2|"), std::string::npos);
  EXPECT_NE(slows[2].find("/s3|"), std::string::npos);
  EXPECT_NE(slows[4].find("/s6|"), std::string::npos);
  // 63 records: DIAG is written, without the noise part.
  EXPECT_EQ(line_starting(*s, "$W|DIAG|"), "$W|DIAG|err_rate=87.3%|4xx=55|5xx=0");

  // Quotes of the sample become apostrophes.
  const auto q = plugin.compress_access_records("9.9.9.9 - - [t] \"GET /q HTTP/1.1\" 500 1 \"-\" \"x\"\n" +
                                                combined("1.1.1.1", "/a", "200") + "\n");
  ASSERT_TRUE(q);
  EXPECT_EQ(line_starting(*q, "!$W|ANOMALY|"),
            "!$W|ANOMALY|500 GET /q|hits=1|ips=9.9.9.9:1|r=Internal Server Error|"
            "sample=\"9.9.9.9 - - [t] 'GET /q HTTP/1.1' 50...\"");
}

// The forty-record example: 28 successful requests, ten 404s and two 503s.
TEST(WebLogSummary, FortyRecordDiagnostics) {
  const WebLogPlugin plugin;
  std::vector<std::string> lines;
  for (int i = 0; i < 28; ++i)
    lines.push_back(combined("10.0.0." + std::to_string(i % 5), "/api/items", "200"));
  for (int i = 0; i < 10; ++i)
    lines.push_back(combined("10.0.0.9", "/missing" + std::to_string(i % 2), "404"));
  for (int i = 0; i < 2; ++i) lines.push_back(combined("10.0.0.8", "/api/pay", "503"));
  auto s = plugin.compress_access_records(join_lines(lines));
  ASSERT_TRUE(s);
  EXPECT_EQ(line_starting(*s, "$W|DIAG|"), "$W|DIAG|err_rate=30.0%|4xx=10|5xx=2");

  lines.back() =
      "[2024-01-15T10:30:00.000Z] \"GET /api/pay HTTP/1.1\" 503 UF 0 91 12 - \"10.0.0.8\" \"curl/8.0\" "
      "\"id\"";
  s = plugin.compress_access_records(join_lines(lines));
  ASSERT_TRUE(s);
  EXPECT_EQ(line_starting(*s, "$W|DIAG|"),
            "$W|DIAG|err_rate=30.0%|4xx=10|5xx=2|noise=health:0,static:0,bot:40");
}

// --- Frame: detection and the per-line form ------------------------------------------------

TEST(WebLogFrame, DetectionCountsTheFirstTwelveLines) {
  const WebLogPlugin plugin;
  auto detect = [&](const std::string& text) { return plugin.detect(slice_of(text)); };
  std::vector<std::string> lines(12, "just some words here");
  for (int i = 0; i < 3; ++i) lines[static_cast<std::size_t>(i * 4)] = combined("1.2.3.4", "/a", "200");
  auto claim = [&](const std::string& text) {
    const vantrel::Detection d = detect(text);
    return std::make_pair(d.claims, d.confidence);
  };
  auto [matched, conf] = claim(join_lines(lines));
  EXPECT_TRUE(matched);
  EXPECT_FLOAT_EQ(conf, 0.45f);
  lines[8] = "just some words here";
  std::tie(matched, conf) = claim(join_lines(lines));
  EXPECT_FALSE(matched);
  EXPECT_NEAR(conf, 0.3667f, 1e-3);

  std::tie(matched, conf) = claim(combined("1.2.3.4", "/a", "200"));
  EXPECT_TRUE(matched);
  EXPECT_FLOAT_EQ(conf, 1.0f);
  EXPECT_FALSE(detect("").claims);

  // A rejected field list and comments count as lines without hits.
  std::tie(matched, conf) =
      claim("#Fields: date time cs-uri-stem\n# a\n  # b\n#Fields: date cs-method cs-uri-stem sc-status\n");
  EXPECT_TRUE(matched);
  EXPECT_FLOAT_EQ(conf, 0.45f);

  // Forty access lines behind twelve other lines are not seen.
  std::vector<std::string> late(12, "build step 1 of 40");
  for (int i = 0; i < 40; ++i) late.push_back(combined("1.2.3.4", "/a", "200"));
  EXPECT_FALSE(detect(join_lines(late)).claims);

  EXPECT_TRUE(detect("2024/01/15 10:00:00 [error] 1234#0: *9 connect() failed\n").claims);

  // Apache error lines, but not an application's lines in the same brackets.
  for (const auto& [line, taken] : std::vector<std::pair<std::string, bool>>{
           {"[Sun Dec 13 00:20:54.248424 2026] [core:notice] [pid 8696:tid 8696] AH00094: Command line\n",
            true},
           {"[Mon Dec 14 01:00:00 2026] [error] [client 10.0.0.1] File does not exist: /srv/x\n", true},
           {"[Mon Dec 14 01:00:00 2026] [proxy:trace3] [pid 1:tid 2] handler\n", true},
           {"[2024-05-14 08:00:01] [INFO] worker started on port 8000\n", false},
           {"[Mon Dec 14 01:00:00 2026] [WARNING] disk almost full\n", false},
       }) {
    EXPECT_EQ(detect(line).claims, taken) << line;
  }
}

// JSON lines are claimed only where they are access records, with the request's path and the
// client's address; an application's log that names requests among its own events is no
// access log, however many of its lines carry a method and a status.
TEST(WebLogFrame, ClaimsJsonLinesOnlyWhereTheyAreAccessRecords) {
  const WebLogPlugin plugin;
  struct Case {
    std::string name;
    std::string line;  // repeated twelve times
    bool claims;
  };
  const std::vector<Case> cases = {
      {"app log, request fields, no client",
       R"({"ts":"2024-05-14T08:00:00.029Z","level":"info","service":"search","host":"search-609a",)"
       R"("logger":"search.signal","msg":"request completed","request_id":"ef8e5fcb532d1aca",)"
       R"("method":"GET","path":"/index.html","status":200,"duration_ms":13.690,"bytes":802})",
       false},
      {"app log, url and status, no client",
       R"({"name":"api","hostname":"web-1","pid":4242,"level":30,"method":"GET","url":"/api/items/3",)"
       R"("status":200,"msg":"request done","time":"2026-12-13T10:00:01.000Z","v":0})",
       false},
      {"app log, client but no path",
       R"({"time":"2026-12-13T10:00:01Z","client_ip":"10.0.0.7","method":"GET","status":200,"msg":"ok"})",
       false},
      {"nginx json access log",
       R"({"time":"2026-12-13T16:24:40+00:00","remote_addr":"127.0.0.1","request":"GET /healthz HTTP/1.1",)"
       R"("status":404,"body_bytes_sent":153,"request_time":0.000,"http_referer":"",)"
       R"("http_user_agent":"kube-probe/1.29"})",
       true},
      {"nginx json access log, method and uri apart",
       R"({"time_local":"15/Jan/2024:10:00:00 +0000","remote_addr":"10.0.0.1","request_method":"GET",)"
       R"("request_uri":"/api/items/1","status":200,"body_bytes_sent":101})",
       true},
      {"caddy json access log",
       R"({"level":"info","ts":1797179099.4970727,"logger":"http.log.access.log0","msg":"handled request",)"
       R"("request":{"remote_ip":"127.0.0.1","remote_port":"36312","proto":"HTTP/1.1","method":"GET",)"
       R"("host":"127.0.0.1:18081","uri":"/","headers":{"Accept":["*/*"]}},"user_id":"",)"
       R"("duration":0.005638711,"size":6,"status":200,"resp_headers":{"Server":["Caddy"]}})",
       true},
  };
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += c.line + "\n";
    EXPECT_EQ(plugin.detect(slice_of(text)).claims, c.claims) << c.name;
  }
}

// Only lines that restoration gives back byte for byte become records; all others, and every
// line end, stay as they were.
TEST(WebLogFrame, PerLineRecordsOnlyForExactlyRestorableLines) {
  const WebLogPlugin plugin;
  // The record each line becomes: "L" an access record, "C" a record of the address, user and
  // time before the rest of the line, "N" an nginx error record, "" none.
  struct Case {
    std::string line;
    std::string_view kind;
  };
  const std::vector<Case> cases = {
      {combined("1.2.3.4", "/a", "200", "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0"), "L"},
      {combined("1.2.3.4", "/a", "200", "odd|agent"), ""},                   // a bar in a field
      {combined("1.2.3.4", "/a", "200", "curl/8.0", "frank"), "L"},          // user
      {combined("1.2.3.4", "/a", "200", "curl/8.0", "-", "HTTP/1.0"), "L"},  // protocol
      {combined("1.2.3.4", "/a", "200", "curl/8.0", "-", "HTTP/2.0"), "L"},
      {combined("1.2.3.4", "/a", "200", "curl/8.0", "-", "SPDY/3"), "C"},
      {combined("1.2.3.4", "/a|b", "200"), ""},
      {combined("1.2.3.4", "/a", "200", "curl/8.0", "fr|ank"), ""},  // in the user
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"https://x/|y\" \"curl/8.0\"", ""},
      {combined("1.2.3.4", "/a", "200") + " 0.045", "L"},    // tail
      {combined("1.2.3.4", "/a", "200") + " \"-|x\"", "L"},  // nginx's forwarded-for, with a bar
      {combined("1.2.3.4", "/a", "200") + " ", "C"},         // a space that ends the line
      {combined("1.2.3.4", "/$M1", "200"), ""},              // reads as a reference
      {"1.2.3.4  - - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", ""},
      {"1.2.3.4 ident - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", "L"},
      // Fields read where a record puts them, with other white space between them: the line
      // is no rendering of its access record.
      {"1.2.3.4 -  bob [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", ""},
      {"1.2.3.4 - bob [15/Jan/2024:10:30:00 +0000]  \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", "C"},
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET  /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", "C"},
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a\tHTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", "C"},
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200\t512 \"-\" \"curl/8.0\"", "C"},
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\"  \"curl/8.0\"", "C"},
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"\t0.045", "C"},
      {"1.2.3.4\t- - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", ""},
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"\" \"curl/8.0\"", "C"},
      {"1.2.3.4 - - [10:30:00] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"", ""},   // reads as a clock
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512", "C"},   // common format
      {"127.0.0.1 - - [13/Dec/2026 00:39:24] code 404, message File not found", "C"},  // http.server
      {"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] ", ""},                               // nothing after
      {"2024/01/15 10:00:00 [error] 1234#0: *9 connect() failed", "N"},
      {"2024/01/15 10:00:00 [notice] 1234#1234: signal process started", "N"},  // no connection
      {"2024/01/15 10:00:00 [error] 0#0: *0 upstream | closed", ""},            // a bar
      {"2024/01/15 10:00:00 [error] 0#0: *0 ", ""},                             // no message
      {"2024/01/15 10:00:00 [error] 0#0: *x upstream closed", ""},
  };
  for (const bool bound : {false, true}) {
    for (const Case& c : cases) {
      PluginRun run(bound);
      const std::string text = c.line + "\nplain line\n";
      const std::string per_line = plugin.per_line_form(text, run.engine);
      const std::string tag = c.kind.empty() ? std::string() : "$W|" + std::string(c.kind) + "|";
      EXPECT_EQ(per_line.starts_with("$W|") ? per_line.substr(0, 5) : std::string(), tag) << c.line << "\n"
                                                                                          << per_line;
      EXPECT_EQ(plugin.decompress(per_line, run.manager->snapshot()), text) << c.line;
    }
  }

  // CRLF line ends and a missing final line feed survive the record and the way back.
  PluginRun run;
  const std::string line = combined("1.2.3.4", "/static/css/main.css", "200");
  const std::string crlf = line + "\r\nplain\r\n" + line;
  const std::string per_line = plugin.per_line_form(crlf, run.engine);
  EXPECT_EQ(lines_of(per_line).size(), 3u);
  EXPECT_EQ(per_line.find("\r\n"), per_line.find('\n') - 1);
  EXPECT_NE(per_line.back(), '\n');
  EXPECT_EQ(plugin.decompress(per_line, run.manager->snapshot()), crlf);
}

// The writes of a value are counted over every field that can hold it: a user agent that a
// later line names as its referrer is written twice, which pays for its reference, and a
// value a record leaves to the one before is not written again.
TEST(WebLogFrame, ValueReferencesCountEveryFieldThatWritesTheValue) {
  const WebLogPlugin plugin;
  const std::string agent = "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0";
  const auto line = [](const std::string& ip, const std::string& referer, const std::string& ua) {
    return ip + " - - [15/Jan/2024:10:30:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"" + referer + "\" \"" + ua +
           "\"";
  };
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::size_t agent_references;  // records that write `agent` as a reference
  };
  const std::vector<Case> cases = {
      {"agent then referrer", {line("10.0.0.1", "-", agent), line("10.0.0.2", agent, "curl/8.0")}, 2},
      {"referrer then agent", {line("10.0.0.1", agent, "curl/8.0"), line("10.0.0.2", "-", agent)}, 2},
      {"written once, then left to the record before",
       {line("10.0.0.1", "-", agent), line("10.0.0.2", "-", agent)},
       0},
      {"written once", {line("10.0.0.1", "-", agent), line("10.0.0.2", "-", "curl/8.0")}, 0},
      {"three addresses, one written three times",
       {line("10.0.0.111", "-", agent), line("10.0.0.222", "-", "curl/8.0"), line("10.0.0.111", "-", agent),
        line("10.0.0.222", "-", "curl/8.0"), line("10.0.0.111", "-", agent)},
       3},
  };
  for (const Case& c : cases) {
    PluginRun run;
    const std::string text = join_lines(c.lines);
    const std::string per_line = plugin.per_line_form(text, run.engine);
    std::size_t references = 0;
    for (const auto& [reference, value] : run.manager->snapshot().macros) {
      if (value != agent) continue;
      for (const std::string& l : lines_of(per_line)) {
        for (std::size_t at = l.find(reference); at != std::string::npos; at = l.find(reference, at + 1)) {
          const std::size_t end = at + reference.size();
          if (end == l.size() || l[end] == '|') ++references;
        }
      }
    }
    EXPECT_EQ(references, c.agent_references) << c.name << "\n" << per_line;
    EXPECT_EQ(plugin.decompress(per_line, run.manager->snapshot()), text) << c.name;
  }
}

// A directory whose text is also a referrer or an agent of the log is counted once, but its path
// reference and its macro reference are two different entries: each field gets its own kind.
TEST(WebLogFrame, DirectoryAndValueOfTheSameTextKeepTheirOwnReferences) {
  const WebLogPlugin plugin;
  const std::string directory = "/static/assets/images";
  struct Case {
    std::string name;
    bool as_referer;  // the directory's text stands as the referrer, else as the agent
  };
  for (const Case& c : std::vector<Case>{{"agent", false}, {"referrer", true}}) {
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) {
      const bool image = i % 2 == 0;
      const std::string path = image ? directory + "/a" + std::to_string(i) + ".png" : "/api/v2/orders/" + std::to_string(i);
      const std::string referer = !image && c.as_referer ? directory : "-";
      const std::string ua = !image && !c.as_referer ? directory : "curl/8.0";
      lines.push_back("10.0.0." + std::to_string(i) + " - - [15/Jan/2024:10:30:00 +0000] \"GET " + path +
                      " HTTP/1.1\" 200 512 \"" + referer + "\" \"" + ua + "\"");
    }
    PluginRun run;
    const std::string text = join_lines(lines);
    const std::string per_line = plugin.per_line_form(text, run.engine);
    const auto records = lines_of(per_line);
    ASSERT_EQ(records.size(), lines.size()) << c.name;
    for (std::size_t i = 0; i < records.size(); i += 2) {
      EXPECT_TRUE(records[i].starts_with("$W|L|$P")) << c.name << ": " << records[i];
    }
    // The other records end with the field that holds the directory's text (the agent or
    // referrer after it equals the record before's).
    for (std::size_t i = 1; i < records.size(); i += 2) {
      const std::string last = records[i].substr(records[i].rfind('|') + 1);
      EXPECT_TRUE(last.starts_with("$M")) << c.name << ": " << records[i];
    }
    EXPECT_EQ(plugin.decompress(per_line, run.manager->snapshot()), text) << c.name;
  }
}

// A record writes only the time of day where the time before, with that time of day, gives the
// line's time back. Told without writing the rebuilt time, the answer is the one of rebuilding
// it and comparing.
TEST(WebLogFrame, TimeOfDayIsToldAsRebuildingItWould) {
  struct Case {
    std::string_view previous, clock, time;
    bool rebuilds;
  };
  const std::string shared = "15/Jan/2024:10:30:00 +0000";
  const std::vector<Case> cases = {
      {"15/Jan/2024:10:30:00 +0000", "10:30:01", "15/Jan/2024:10:30:01 +0000", true},
      {"15/Jan/2024:10:30:00 +0000", "10:30:01", "16/Jan/2024:10:30:01 +0000", false},  // another day
      {"15/Jan/2024:10:30:00 +0000", "10:30:01", "15/Jan/2024:10:30:01 +0100", false},  // another zone
      {"15/Jan/2024:10:30:00 +0000", "10:30:01", "15/Jan/2024:10:30:01 +0000 ", false},
      {"15/Jan/2024:10:30:00 +0000", "10:30:01", "15/Jan/2024:10:30:01", false},
      {"15/Jan/2024:10:30:00 +0000", "", "15/Jan/2024: +0000", true},
      {"15/Jan/2024:10:30:00 +0000", "10:30:01", "", false},
      {"15/Jan/2024 10:30:00", "10:30:01", "15/Jan/2024 10:30:01", false},  // no date end before the zone
      {"no time", "10:30:01", "no time", false},
      {"a:b c", "x y", "a:x y c", true},
      // The time before and the line's time are one text: the date is the very same bytes.
      {shared, "10:30:00", shared, true},
      {shared, "10:30:0", shared, false},
      {std::string_view(shared).substr(0, 12), "", std::string_view(shared).substr(0, 12), false},
  };
  for (const Case& c : cases) {
    std::string rebuilt;
    const bool slow = wl::rebuild_time(c.previous, c.clock, rebuilt) && rebuilt == c.time;
    EXPECT_EQ(slow, c.rebuilds) << c.previous << " / " << c.clock << " / " << c.time;
    EXPECT_EQ(wl::rebuilds_time(c.previous, c.clock, c.time), slow)
        << c.previous << " / " << c.clock << " / " << c.time;
  }
}

TEST(WebLogFrame, CompressChoosesTheShorterFormAndRoundTrips) {
  const WebLogPlugin plugin;
  // A log with redirects keeps its per-line form, which restores exactly.
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) {
    lines.push_back(combined("192.168.10." + std::to_string(i % 7),
                             "/api/v1/items/" + std::to_string(1000 + i), i % 10 == 3 ? "302" : "200",
                             "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0"));
  }
  lines.insert(lines.begin() + 5, "note: deploy started");
  const std::string log = join_lines(lines);
  PluginRun run;
  const std::string out = run.compress(plugin, log);
  EXPECT_LT(out.size(), log.size());
  EXPECT_TRUE(has_line_starting(out, "$W|L|"));
  EXPECT_TRUE(has_line_starting(out, "note: deploy started"));
  EXPECT_EQ(run.decompress(plugin, out), log);

  // Without redirects the summary is shorter and wins.
  lines.erase(lines.begin() + 5);
  for (auto& l : lines) {
    if (auto at = l.find("\" 302 "); at != std::string::npos) l.replace(at, 6, "\" 404 ");
  }
  PluginRun run2;
  const std::string summary = run2.compress(plugin, join_lines(lines));
  EXPECT_EQ(summary.rfind("$W|SUMMARY|records=30|", 0), 0u) << summary;

  // A summary shorter than any per-line form wins without one being built, so the dictionary
  // holds none of its values.
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) {
    many.push_back(combined("192.168.20." + std::to_string(i % 50), "/api/v1/items/" + std::to_string(i),
                            i % 9 == 0 ? "404" : "200", "Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0"));
  }
  PluginRun run3;
  EXPECT_EQ(run3.compress(plugin, join_lines(many)).rfind("$W|SUMMARY|records=200|", 0), 0u);
  EXPECT_TRUE(run3.manager->snapshot().macros.empty());

  EXPECT_EQ(wl::aggregate_record_count("x records=12|y"), 12u);
  EXPECT_EQ(wl::aggregate_record_count("records=|"), 0u);
  EXPECT_EQ(wl::aggregate_record_count("records=99999999999999999999999"), 0u);
  EXPECT_EQ(wl::aggregate_record_count("none"), 0u);
}

// --- Restoration -----------------------------------------------------------------------------

TEST(WebLogRestore, TextWithoutRecordsComesBackUntouched) {
  const WebLogPlugin plugin;
  for (std::string text :
       {std::string("plain text without a final line feed, long enough for the heap"),
        std::string("crlf line one with some length\r\nline two $IP1 $W|A|inline\r\n"), std::string(""),
        std::string("x $W|TOP_IP|$IP1:1 not at a line start, long enough for the heap\n")}) {
    const std::string copy = text;
    const char* data = text.data();
    const std::string out = plugin.decompress(std::move(text), Dictionary{});
    EXPECT_EQ(out, copy);
    if (copy.size() > 40) {
      EXPECT_EQ(out.data(), data) << "copied: " << copy;
    }
  }
}

// The restore's resolving pass leaves the references of access records to the records, which
// read them field by field; the line must come back as when the pass resolved them first,
// whichever field the reference stands in. A value that could split a record into other
// fields or lines is still resolved by the pass.
TEST(WebLogRestore, RecordsReadTheReferencesThePassLeavesThem) {
  const WebLogPlugin plugin;
  Dictionary dict;
  dict.paths["$P1"] = "/api/v1";
  dict.macros["$M1"] = "200";
  dict.macros["$M2"] = "5120";
  dict.macros["$M3"] = "01/Mar/2024:00:00:01 +0000";
  dict.macros["$M4"] = "10.0.0.7";
  dict.macros["$M5"] = "POST";
  dict.macros["$M6"] = "alice";
  dict.macros["$M7"] = "https://example.com/from";
  dict.macros["$M8"] = "curl/8.0 (x)";
  dict.macros["$M9"] = "2.0";
  dict.macros["$M10"] = "tail words";
  dict.macros["$M11"] = "00:00:02";
  Dictionary splitting = dict;
  splitting.macros["$M12"] = "a|b";
  // Fields: path, status, bytes, time, address, method, user, referrer, agent, protocol, tail.
  const std::string first = "$W|L|/x|201|1|01/Mar/2024:00:00:00 +0000|1.2.3.4|GET|-|-|ua|1.1\n";
  const struct {
    const char* record;
    const Dictionary* dictionary;
  } cases[] = {
      {"$W|L|$P1/users|$M1|$M2|$M3|$M4|$M5|$M6|$M7|$M8|$M9", &dict},
      {"$W|L|$P1||||||||$M8", &dict},
      {"$W|L|/y|||$M11", &dict},
      {"$W|L|/y|$M1|||||||||$M10\n$W|M|/z", &dict},
      {"$W|L|/y||||$M4||$M6|||$M9|$M10\n$W|M|$P1", &dict},
      {"$W|L|/y||||||||$M12", &splitting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    std::string text = first + c.record + "\nnot a record: $M8\n";
    const std::string resolved_first =
        infra_tools_common::decompress_with_dict(plugin.decompress(
                                                     infra_tools_common::decompress_with_dict(text, *c.dictionary),
                                                     *c.dictionary),
                                                 *c.dictionary);
    RestoreAllowance restore(std::size_t{1} << 20);
    const RestoreContext context(*c.dictionary, &restore);
    restore.note_given(text);
    infra_tools_common::resolve_known_references_in_place(text, context);
    restore.note_given(text);
    const std::string left = plugin.decompress(std::move(text), context);
    EXPECT_EQ(infra_tools_common::decompress_with_dict(left, context), resolved_first);
    EXPECT_EQ(resolved_first.find("$W|"), std::string::npos) << resolved_first;
  }
}

TEST(WebLogRestore, RecordsTokensAndScopes) {
  const WebLogPlugin plugin;
  Dictionary dict;
  dict.macros["$M1"] = "curl/8.0 (x)";
  const std::string text =
      "keep $IP1 here\r\n"
      "$W|A|1.2.3.4|10/Oct/2024:13:55:36 +0000|GET|/a|200|512|-|$M1\n"
      "$W|A|1.2.3.4|t|GET|/a|200|512|-|a|b\n"
      "$W|A|1.2.3.4|t|GET|/a|200|512|-\n"
      "$W|E|2024/01/15 10:00:00|error|upstream | closed\n"
      "$W|E|2024/01/15 10:00:00|error\n"
      "$W|E|-|x|not a record\n"
      "$W|E|2024/01/15 10:00:00 [error] 0#0: *0 m|x|y\n"
      "$W|A|1.2.3.4|t|get|/a|200|512|-|lower-case method\n"
      "$W|SUMMARY|records=40\r\n"
      "$W|TOP_IP|$IP10:5,$IP1:4,$IP_ATK:1\r\n"
      "$W|DICT_IP|$IP1=1.1.1.1(External),$IP10=10.0.0.10(Internal),junk,=x\n"
      "$W|SUMMARY|records=30\n"
      "$W|TOP_IP|$IP1:3|$W|TOP_UA|$UA_BROWSER:3\n"
      "$W|DICT_IP|$IP1=2.2.2.2(External)\n"
      "$W|DICT_UA|$UA_BROWSER=Mozilla/5.0 (X11(Browser)\n"
      "tail without line feed $IP1";
  EXPECT_EQ(plugin.decompress(text, dict),
            "keep $IP1 here\r\n"
            "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0 (x)\"\n"
            "1.2.3.4 - - [t] \"GET /a HTTP/1.1\" 200 512 \"-\" \"a|b\"\n"
            "$W|A|1.2.3.4|t|GET|/a|200|512|-\n"
            "2024/01/15 10:00:00 [error] 0#0: *0 upstream | closed\n"
            "$W|E|2024/01/15 10:00:00|error\n"
            "$W|E|-|x|not a record\n"
            "$W|E|2024/01/15 10:00:00 [error] 0#0: *0 m|x|y\n"
            "$W|A|1.2.3.4|t|get|/a|200|512|-|lower-case method\n"
            "$W|SUMMARY|records=40\r\n"
            "$W|TOP_IP|10.0.0.10:5,1.1.1.1:4,$IP_ATK:1\r\n"
            "$W|SUMMARY|records=30\n"
            "$W|TOP_IP|2.2.2.2:3|$W|TOP_UA|Mozilla/5.0 (X11:3\n"
            "tail without line feed $IP1");
}

// --- Records that outlive their line ---------------------------------------------------------

// Records read for a summary view their line; the ones handed out own their text, whatever
// container the line came in, so overwriting the line leaves them intact.
TEST(WebLogRecords, HandedOutRecordsOwnTheirText) {
  const WebLogPlugin plugin;
  const auto csv = wl::csv_header("timestamp,provider,message");
  const auto w3c = wl::w3c_header(
      "#Fields: date time s-sitename cs-method cs-uri-stem cs-uri-query c-ip cs(User-Agent) sc-status "
      "time-taken");
  ASSERT_TRUE(csv && w3c);
  const std::string access = combined("1.2.3.4", "/a/b?q=1", "404", "Mozilla/5.0 (X11)") + " 0.250";
  const std::string in_csv =
      R"(2024-01-15T10:30:00Z,gcp,"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] ""GET /x HTTP/1.1"" 200 1")";
  const std::string in_json =
      R"({"message":"1.2.3.4 - - [15/Jan/2024:10:30:00 +0000] \"GET /j HTTP/1.1\" 500 5","time":"2024-01-15T10:30:00Z"})";
  const std::string in_export = "2024-01-15T10:00:00.000Z app/web/0123456789abcdef " + access;
  const std::string w3c_row =
      "2024-01-15 10:00:00 W3SVC1 GET /a.aspx id=7 10.0.0.1 Mozilla/5.0+(Windows) 200 15";
  struct Case {
    std::string line;
    const CsvState* csv;
    const CsvState* w3c;
  };
  for (const Case& c : std::vector<Case>{{access, nullptr, nullptr},
                                         {in_csv, &*csv, nullptr},
                                         {in_json, nullptr, nullptr},
                                         {in_export, nullptr, nullptr},
                                         {w3c_row, nullptr, &*w3c}}) {
    const auto want = plugin.parse_access_record(c.line, c.csv, c.w3c);
    ASSERT_TRUE(want) << c.line;
    std::string line = c.line;
    auto r = plugin.parse_access_record(line, c.csv, c.w3c);
    std::fill(line.begin(), line.end(), '#');
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(*r, *want) << c.line;
    EXPECT_EQ(r->raw, c.line);
  }
}

// The summary's routes are views of the paths where normalising only cuts them: they must read
// as the normalised routes all the same.
TEST(WebLogClassifiers, RouteViewsReadAsNormalisedRoutes) {
  for (const std::string path :
       {"/users/12345/orders", "/users/123", "/a//b/", "/a/b/", "/a/b//", "/x/", "//", "///", "/search?q=1",
        "", "/", "?q", "https://example.com/v1/99999?x", "https://example.com", "http://h/a/",
        "relative/path", "/c/0123456789abcdef/", "/c/0123456789abcde/", "/seg/seg/se"}) {
    EXPECT_EQ(wl::route_field(path), wl::normalize_route(path)) << path;
  }
}

// A record leaves out what equals the record before; a restoration that reads the records in
// order gives every line back, across ordinary lines, a new day and a new zone.
TEST(WebLogFrame, RecordsCarryTheFieldsOfTheRecordBefore) {
  const WebLogPlugin plugin;
  const std::vector<std::vector<std::string>> logs = {
      {combined("1.2.3.4", "/a", "200"), combined("1.2.3.4", "/a", "200"), "plain line",
       combined("1.2.3.4", "/b", "404", "curl/8.0", "eve")},
      {"9.9.9.9 - - [31/Dec/2024:23:59:59 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"x\"",
       "9.9.9.9 - - [01/Jan/2025:00:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"x\"",
       "9.9.9.9 - - [01/Jan/2025:01:00:00 +0100] \"GET / HTTP/1.1\" 200 1 \"-\" \"x\"",
       "9.9.9.9 - - [01/Jan/2025:01:00:01 +0100] \"POST / HTTP/2.0\" 201 1 \"-\" \"x\" \"10.0.0.1\"",
       "9.9.9.9 - - [01/Jan/2025:01:00:01 +0100] \"POST / HTTP/2.0\" 201 1 \"-\" \"x\""},
  };
  for (const bool bound : {false, true}) {
    for (const auto& lines : logs) {
      PluginRun run(bound);
      const std::string text = join_lines(lines);
      const std::string per_line = plugin.per_line_form(text, run.engine);
      EXPECT_LT(per_line.size(), text.size()) << per_line;
      EXPECT_EQ(plugin.decompress(per_line, run.manager->snapshot()), text) << per_line;
    }
  }
  // The same line twice: the second record is the tag alone.
  PluginRun run;
  const std::string line = combined("1.2.3.4", "/a", "200");
  EXPECT_EQ(lines_of(plugin.per_line_form(line + "\n" + line + "\n", run.engine))[1], "$W|L|");
  // A record that leans on a record before, with none before it, stays as it is.
  const std::string orphan = "$W|L|/a|200\n";
  EXPECT_EQ(plugin.decompress(orphan, run.manager->snapshot()), orphan);
}

// A value written on many records is one dictionary entry: every record that writes it names the
// same reference, however many other values come between, and the records restore the lines.
TEST(WebLogFrame, AValueWrittenAgainNamesItsOneReference) {
  const WebLogPlugin plugin;
  const std::string agents[] = {"Mozilla/5.0 (X11; Linux x86_64) Firefox/125.0", "kube-probe/1.29 (health check)",
                                "python-requests/2.31.0 (batch importer)"};
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) lines.push_back(combined("10.0.0." + std::to_string(i % 4), "/a", "200", agents[i % 3]));
  const std::string text = join_lines(lines);
  PluginRun run(true);
  const std::string per_line = plugin.per_line_form(text, run.engine);
  const Dictionary dictionary = run.manager->snapshot();
  for (const std::string& agent : agents) {
    SCOPED_TRACE(agent);
    std::vector<std::string> references;
    for (const auto& [reference, value] : dictionary.macros) {
      if (value == agent) references.push_back(reference);
    }
    ASSERT_EQ(references.size(), 1u) << per_line;
    std::size_t named = 0;
    const std::string field = "|" + references[0];
    for (std::size_t at = per_line.find(field); at != std::string::npos; at = per_line.find(field, at + 1)) {
      const std::size_t end = at + field.size();
      if (end == per_line.size() || per_line[end] == '|' || per_line[end] == '\n') ++named;
    }
    EXPECT_EQ(named, 4u) << per_line;  // each of its four records
  }
  EXPECT_EQ(plugin.decompress(per_line, dictionary), text);
}

// Fields that restoration builds (a path from its directory's reference, a time from its clock)
// carry on to the records that leave them out; a line that only looks like a record (white space
// in its address) stays as written between them and carries nothing.
TEST(WebLogFrame, BuiltFieldsCarryPastLinesThatStayAsWritten) {
  const WebLogPlugin plugin;
  std::vector<std::string> lines;
  for (int i = 0; i < 16; ++i) {
    const int pair = i / 2;
    std::string second = std::to_string(i);
    if (i < 10) second.insert(0, 1, '0');
    const std::string path = (pair % 2 == 0 ? "/static/app/f" : "/api/v1/orders/") + std::to_string(pair);
    lines.push_back("10.0.0." + std::to_string(pair % 3) + " - - [15/Jan/2024:10:30:" + second +
                    " +0000] \"GET " + path + " HTTP/1.1\" 200 " + std::to_string(100 + i) +
                    " \"-\" \"curl/8.0\"");
  }
  for (const bool bound : {false, true}) {
    PluginRun run(bound);
    const auto records = lines_of(plugin.per_line_form(join_lines(lines), run.engine));
    ASSERT_EQ(records.size(), lines.size());
    EXPECT_TRUE(records[1].starts_with("$W|L||")) << records[1];
    // The look-alike builds a path and a time before its address fails it.
    std::string directory;
    if (bound) {
      ASSERT_TRUE(records[0].starts_with("$W|L|$")) << records[0];
      directory = records[0].substr(5, records[0].find('/', 5) - 5);
    }
    const std::string foreign = "$W|L|" + directory + "/zzz|||10:31:00|1.2.3.4 x";
    std::string document;
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      document += records[i] + "\n" + foreign + "\n";
      expected += lines[i] + "\n" + foreign + "\n";
    }
    EXPECT_EQ(plugin.decompress(document, run.manager->snapshot()), expected);
  }
}

// Apache error lines, with and without process and client parts, become records that come back
// exactly; a line whose brackets do not read as those parts stays whole.
TEST(WebLogFrame, ApacheErrorLinesBecomeRecords) {
  const WebLogPlugin plugin;
  const std::string log =
      "[Sun Dec 13 00:20:54.248424 2026] [mpm_event:notice] [pid 8696:tid 8696] AH00489: Apache/2.4.72 "
      "configured -- resuming normal operations\n"
      "[Sun Dec 13 00:20:55.297349 2026] [authz_core:error] [pid 8700:tid 8708] [client 127.0.0.1:34064] "
      "AH01630: client denied by server configuration: /srv/htdocs/private\n"
      "[Sun Dec 13 00:20:55.297349 2026] [authz_core:error] [pid 8700:tid 8708] [client 127.0.0.1:34066] "
      "AH01630: client denied by server configuration: /srv/htdocs/private\n"
      "[Sun Dec 13 00:20:55.312178 2026] [proxy:error] [pid 8700:tid 8714] (111)Connection refused: AH00957: "
      "http: attempt to connect to 127.0.0.1:58091 failed\n"
      "[Mon Dec 14 01:00:00 2026] [error] [client 10.0.0.1] File does not exist: /srv/htdocs/favicon.ico\n"
      "[Mon Dec 14 01:00:00 2026] [error] -\n"
      "[Mon Dec 14 01:00:00 2026] [error] [pid 1] [client -] odd client\n"
      "[Mon Dec 14 01:00:00 2026]  [error] two spaces\n";
  for (const bool bound : {false, true}) {
    PluginRun run(bound);
    const std::string per_line = plugin.per_line_form(log, run.engine);
    const auto lines = lines_of(per_line);
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(lines[i].starts_with("$W|P|")) << lines[i];
    // A line that reports a failure names every field, though it shares the second, process and
    // message of the record before.
    EXPECT_EQ(
        lines[2],
        "$W|P|AH01630: client denied by server configuration: /srv/htdocs/private|Sun Dec 13 00:20:55.297349 "
        "2026|127.0.0.1:34066|authz_core:error|8700:tid 8708");
    EXPECT_FALSE(lines[6].starts_with("$W|")) << lines[6];
    EXPECT_FALSE(lines[7].starts_with("$W|")) << lines[7];
    EXPECT_EQ(plugin.decompress(per_line, run.manager->snapshot()), log);
  }
  // Other lines write what changed: the same second, process and message from another client
  // is the client alone.
  const std::string notices =
      "[Sun Dec 13 00:20:55.297349 2026] [core:notice] [pid 8700:tid 8708] [client 127.0.0.1:34064] AH00094: "
      "Command line: '/usr/sbin/apache2'\n"
      "[Sun Dec 13 00:20:55.297349 2026] [core:notice] [pid 8700:tid 8708] [client 127.0.0.1:34066] AH00094: "
      "Command line: '/usr/sbin/apache2'\n";
  PluginRun run;
  const std::string per_line = plugin.per_line_form(notices, run.engine);
  EXPECT_EQ(lines_of(per_line).at(1), "$W|P|||127.0.0.1:34066");
  EXPECT_EQ(plugin.decompress(per_line, run.manager->snapshot()), notices);
}

// nginx error lines that report a failure keep their words in their records (the reader finds
// what went wrong without the record before), with the long values that repeat in the
// dictionary; the notices between them still leave repeated fields to the record before. All
// of it comes back exactly, the lines that stay whole included.
TEST(WebLogFrame, NginxFailureRecordsNameWhatTheRunHasNamed) {
  // A failure line alone in its slice (repeated lines around it took the others): its context
  // and its message's directory go by the references earlier slices of the run made, whose
  // entries are read once already; with none made, the record writes them out. The message
  // itself stays written in the record, whatever the dictionary holds.
  const WebLogPlugin plugin;
  const std::string line =
      "2026/12/13 17:07:21 [error] 25929#25929: *1 open() \"/tmp/site.Xq3/www/static/app.js\" failed "
      "(13: Permission denied), client: 127.0.0.1, server: , request: \"GET /static/app.js HTTP/1.1\", "
      "host: \"127.0.0.1:27181\"";
  struct Case {
    std::string name;
    std::vector<std::string> earlier_macros;
    std::vector<std::string> earlier_paths;
    std::vector<std::string> named;    // values the record names by reference
    std::vector<std::string> written;  // and values it writes out
  };
  const std::vector<Case> cases = {
      {"nothing named before", {}, {}, {}, {"host: \"127.0.0.1:27181\""}},
      {"context named before",
       {"client: 127.0.0.1, server: ", "host: \"127.0.0.1:27181\""},
       {},
       {"client: 127.0.0.1, server: ", "host: \"127.0.0.1:27181\""},
       {}},
      {"directory named before", {}, {"/tmp/site.Xq3/www/static"}, {"/tmp/site.Xq3/www/static"}, {}},
      {"message named before",
       {"open() \"/tmp/site.Xq3/www/static/app.js\" failed (13: Permission denied)"},
       {},
       {},
       {"open() \"/tmp/site.Xq3/www/static/app.js\" failed (13: Permission denied)"}},
  };
  for (const Case& c : cases) {
    PluginRun run;
    for (const std::string& m : c.earlier_macros) run.manager->get_or_add_macro(m);
    for (const std::string& p : c.earlier_paths) run.manager->get_or_add_path(p);
    const std::string per_line = plugin.per_line_form(line + "\n", run.engine);
    const Dictionary dictionary = run.manager->snapshot();
    ASSERT_TRUE(per_line.starts_with("$W|N|")) << c.name << ": " << per_line;
    for (const std::string& value : c.named) EXPECT_EQ(per_line.find(value), std::string::npos) << c.name;
    for (const std::string& value : c.written) EXPECT_NE(per_line.find(value), std::string::npos) << c.name;
    if (c.named.empty()) {
      EXPECT_EQ(per_line.find('$', 1), std::string::npos) << c.name << ": " << per_line;
    }
    EXPECT_TRUE(vantrel::holds_nearly_all(dictionary.resolve_recursive(per_line), vantrel::line_words(line)))
        << c.name;
    // The path references are read as the document's restore reads every one, after the records.
    EXPECT_EQ(dictionary.resolve_recursive(plugin.decompress(per_line, dictionary)), line + "\n") << c.name;
  }
}

TEST(WebLogRecords, NginxUpstreamNamesTheRequestTargetOnce) {
  // A proxy's failure names the upstream address that ends with the request's target: the record
  // writes the target once, in the request, and the address before it.
  const WebLogPlugin plugin;
  const auto line = [](const std::string& request, const std::string& rest) {
    return "2026/12/13 17:07:21 [error] 25929#25929: *1 connect() failed (111: Connection refused) while "
           "connecting to upstream, client: 127.0.0.1, server: , request: \"" + request + "\"" + rest +
           ", host: \"127.0.0.1:27181\"";
  };
  const std::string up = ", upstream: \"http://127.0.0.1:27189";
  struct Case {
    std::string name, text;
    bool cut;  // the records write the target once
  };
  const std::vector<Case> cases = {
      {"target at the end of the address",
       join_lines({line("GET /api/items?page=8 HTTP/1.1", up + "/api/items?page=8\""),
                   line("POST /api/items/3 HTTP/1.1", up + "/api/items/3\"")}),
       true},
      {"then a line without an upstream",
       join_lines({line("GET /api/a HTTP/1.1", up + "/api/a\""), line("GET /b HTTP/1.1", ""),
                   line("GET /api/c HTTP/1.1", up + "/api/c\"")}),
       true},
      {"address rewritten by the proxy", join_lines({line("GET /api/a HTTP/1.1", up + "/backend/a\"")}), false},
      {"request without a protocol", join_lines({line("GET /api/a", up + "/api/a\"")}), false},
      {"more after the upstream",
       join_lines({line("GET /api/a HTTP/1.1", up + "/api/a\", subrequest: \"/x\"")}), false},
  };
  for (const Case& c : cases) {
    PluginRun run;
    const std::string per_line = plugin.per_line_form(c.text, run.engine);
    const Dictionary dictionary = run.manager->snapshot();
    EXPECT_EQ(per_line.find("upstream: \"") == std::string::npos, c.cut) << c.name << ": " << per_line;
    EXPECT_EQ(dictionary.resolve_recursive(plugin.decompress(per_line, dictionary)), c.text) << c.name;
    for (const std::string_view l : vantrel::split_lines(c.text)) {
      EXPECT_TRUE(vantrel::holds_nearly_all(dictionary.resolve_recursive(per_line), vantrel::line_words(l)))
          << c.name;
    }
  }
}

TEST(WebLogFrame, NginxFailureRecordsHoldTheirWords) {
  const WebLogPlugin plugin;
  const std::string ctx = ", client: 127.0.0.1, server: , request: \"GET /";
  const std::string host = " HTTP/1.1\", host: \"127.0.0.1:58080\", referrer: \"http://127.0.0.1:58080/\"";
  const std::vector<std::string> lines = {
      "2026/12/13 00:20:37 [notice] 8034#8034: using the \"epoll\" event method",
      "2026/12/13 00:20:37 [error] 8034#8034: *3 open() \"/srv/html/favicon.ico\" failed (2: No such file or "
      "directory)" + ctx + "favicon.ico" + host,
      "2026/12/13 00:20:37 [error] 8034#8034: *4 connect() failed (111: Connection refused) while connecting "
      "to upstream" + ctx + "api/orders/1" + host,
      "a line of its own",
      "2026/12/13 00:20:38 [error] 8034#8034: *6 access forbidden by rule" + ctx + "admin/" + host,
      "2026/12/13 00:20:38 [error] 8034#8034: *7 connect() failed (111: Connection refused) while connecting "
      "to upstream" + ctx + "api/cart" + host,
      "2026/12/13 00:20:39 [notice] 8034#8034: signal 15 (SIGTERM) received from 9, exiting",
      "2026/12/13 00:20:39 [notice] 8034#8034: exit",
  };
  const std::string log = join_lines(lines);
  for (const bool bound : {false, true}) {
    PluginRun run(bound);
    const std::string per_line = plugin.per_line_form(log, run.engine);
    EXPECT_LT(per_line.size(), log.size()) << per_line;
    const auto records = lines_of(per_line);
    ASSERT_EQ(records.size(), lines.size());
    const Dictionary dictionary = run.manager->snapshot();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == 3) {
        EXPECT_EQ(records[i], lines[i]);
        continue;
      }
      EXPECT_TRUE(records[i].starts_with("$W|N|")) << records[i];
      if (!vantrel::reports_failure(lines[i])) continue;
      const auto words = vantrel::line_words(lines[i]);
      EXPECT_TRUE(vantrel::holds_nearly_all(dictionary.resolve_recursive(records[i]), words)) << records[i];
    }
    // The last notice repeats the time, level and process of the one before it.
    EXPECT_EQ(records[7], "$W|N|exit");
    if (bound) {
      EXPECT_NE(per_line.find("$M"), std::string::npos) << per_line;
    }
    EXPECT_EQ(plugin.decompress(per_line, dictionary), log);
  }
}

// In a long log every failure line, wherever it falls, holds its words, next to the records that
// carry fields from the line before.
TEST(WebLogFrame, FailureLinesThroughoutALongLog) {
  const WebLogPlugin plugin;
  const std::string ctx = ", client: 127.0.0.1, server: , request: \"GET /api/orders/";
  const std::string host = " HTTP/1.1\", host: \"127.0.0.1:58080\"";
  std::vector<std::string> lines;
  for (int i = 0; i < 600; ++i) {
    lines.push_back(combined("10.0.0." + std::to_string(i % 7), "/a/" + std::to_string(i % 5), "200"));
    if (i % 3 == 0) {
      lines.push_back("2026/12/13 00:20:37 [error] 8034#8034: *" + std::to_string(i) +
                      " connect() failed (111: Connection refused) while connecting to upstream" + ctx +
                      std::to_string(i) + host);
    }
  }
  const std::string log = join_lines(lines);
  ASSERT_GT(log.size(), 80u * 1024);
  PluginRun run;
  const std::string per_line = plugin.per_line_form(log, run.engine);
  const auto records = lines_of(per_line);
  ASSERT_EQ(records.size(), lines.size());
  const Dictionary dictionary = run.manager->snapshot();
  std::size_t failures = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!vantrel::reports_failure(lines[i])) continue;
    ++failures;
    EXPECT_TRUE(vantrel::holds_nearly_all(dictionary.resolve_recursive(records[i]), vantrel::line_words(lines[i])))
        << records[i];
  }
  EXPECT_EQ(failures, 200u);
  EXPECT_EQ(plugin.decompress(per_line, dictionary), log);
}

// JSON access lines (nginx's escape=json log formats): the keys go into a "$W|K|" line where
// they change, the values into "$W|J|" records that leave out what equals the object before.
// Everything comes back exactly: escapes, spacing, line ends, other lines between the records,
// and lines a record cannot hold (a bar, a nested value) stay as they are.
TEST(WebLogFrame, JsonAccessLinesBecomeRecords) {
  const WebLogPlugin plugin;
  const auto json = [](const std::string& request, int status, const std::string& agent) {
    std::string line =
        "{\"time\":\"2026-12-13T03:26:51+00:00\",\"remote_addr\":\"127.0.0.1\",\"remote_user\":\"\",\"request\":\"";
    line += request;
    line += "\",\"status\":";
    line += std::to_string(status);
    line += ",\"body_bytes_sent\":153,\"request_time\":0.000,\"http_user_agent\":\"";
    line += agent;
    line += "\"}";
    return line;
  };
  const std::string firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
  const std::vector<std::string> lines = {
      json("GET / HTTP/1.1", 200, firefox),
      json("GET /favicon.ico HTTP/1.1", 404, firefox),
      "a plain line",
      json("GET /q?s=\\\"x\\\" HTTP/1.1", 404, firefox),
      "{ \"time\" : \"2026-12-13T03:26:52+00:00\", \"status\": 200, \"ok\": true }",
      json("GET /a|b HTTP/1.1", 200, firefox),
      "{\"time\":\"2026-12-13T03:26:53+00:00\",\"nested\":{\"a\":1}}",
      json("GET / HTTP/1.1", 200, "curl/7.88.1"),
  };
  for (const std::string& end : {std::string("\n"), std::string("\r\n")}) {
    std::string log;
    for (const std::string& l : lines) log += l + end;
    for (const bool bound : {false, true}) {
      PluginRun run(bound);
      const std::string per_line = plugin.per_line_form(log, run.engine);
      EXPECT_LT(per_line.size(), log.size()) << per_line;
      EXPECT_TRUE(has_line_starting(per_line, "$W|K|{\"time\":|,\"remote_addr\":|")) << per_line;
      EXPECT_TRUE(has_line_starting(per_line, "$W|J||||\"GET /favicon.ico HTTP/1.1\"|404")) << per_line;
      // Keys that no other line shares would need a keys line for one record, which costs about
      // what the line does: that line stays as written.
      EXPECT_FALSE(has_line_starting(per_line, "$W|K|{ \"time\" : ")) << per_line;
      for (std::size_t i : {2u, 4u, 5u, 6u}) EXPECT_TRUE(has_line_starting(per_line, lines[i])) << lines[i];
      EXPECT_EQ(plugin.decompress(per_line, run.manager->snapshot()), log);
    }
  }
  // Values without keys before them stay as written.
  PluginRun run;
  EXPECT_EQ(plugin.decompress("$W|J|\"a\"|1\n", run.manager->snapshot()), "$W|J|\"a\"|1\n");
  // nginx's "$request" gives the method and path of the access record.
  const auto record =
      plugin.parse_access_record(json("POST /api/checkout HTTP/1.1", 502, "curl/7.88.1"), nullptr, nullptr);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->method.view(), "POST");
  EXPECT_EQ(record->path.view(), "/api/checkout");
  EXPECT_EQ(record->status.view(), "502");
}

// nginx's main format ends each combined line with the forwarded-for address: a record whose
// tail equals the record before's leaves it out with the other repeated fields ("$W|M|"); a
// new tail is written again. All of it, a line between the records included, comes back.
TEST(WebLogFrame, RepeatedTailsAreCarried) {
  const WebLogPlugin plugin;
  const std::string agent = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
  const auto main_line = [&](const std::string& path, const std::string& forwarded) {
    return "127.0.0.1 - - [13/Dec/2026:03:26:51 +0000] \"GET " + path + " HTTP/1.1\" 200 6 \"-\" \"" + agent +
           "\" \"" + forwarded + "\"";
  };
  const std::vector<std::string> lines = {
      main_line("/", "-"),        main_line("/a", "-"),        "between the records",
      main_line("/b", "-"),       main_line("/c", "10.1.2.3"), main_line("/c", "10.1.2.3"),
      main_line("/d", "-"),
  };
  for (const bool bound : {false, true}) {
    PluginRun run(bound);
    const std::string log = join_lines(lines);
    const auto records = lines_of(plugin.per_line_form(log, run.engine));
    ASSERT_EQ(records.size(), lines.size());
    EXPECT_TRUE(records[0].starts_with("$W|L|")) << records[0];
    EXPECT_EQ(records[1], "$W|M|/a");
    EXPECT_EQ(records[3], "$W|M|/b");
    EXPECT_TRUE(records[4].starts_with("$W|L|/c|") && records[4].ends_with("|\"10.1.2.3\"")) << records[4];
    EXPECT_EQ(records[5], "$W|M|");
    EXPECT_TRUE(records[6].starts_with("$W|L|/d|") && records[6].ends_with("|\"-\"")) << records[6];
    std::string document;
    for (const std::string& r : records) document += r + "\n";
    EXPECT_EQ(plugin.decompress(document, run.manager->snapshot()), log);
  }
  // A carried tail with none before it stays as written.
  PluginRun run;
  EXPECT_EQ(plugin.decompress("$W|M|/a\n", run.manager->snapshot()), "$W|M|/a\n");
}

// --- Summaries only of logs read strictly ------------------------------------------------------

namespace {

const std::string kW3cFields =
    "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip cs(User-Agent) "
    "sc-status sc-substatus sc-win32-status time-taken\n";

std::string w3c_line(int i, const std::string& ua = "Mozilla/5.0+(Windows+NT+10.0)") {
  return "2026-12-13 16:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
         " 10.0.0.5 GET /shop/item.aspx id=" + std::to_string(i) + " 443 - 198.51.100." + std::to_string(i % 5) +
         " " + ua + " " + (i % 4 == 2 ? "404" : "200") + " 0 0 " + std::to_string(15 + i) + "\n";
}

std::string w3c_log(const std::string& head, int odd_line, const std::string& odd) {
  std::string out = head;
  for (int i = 0; i < 12; ++i) out += i == odd_line ? odd : w3c_line(i);
  return out;
}

}  // namespace

TEST(WebLogSummary, OnlyOfLogsReadStrictly) {
  const WebLogPlugin plugin;
  std::string micro_tail;    // lighttpd's "%D": microseconds, a bare integer
  std::string seconds_tail;  // nginx's "$request_time": seconds with a fraction
  for (int i = 0; i < 12; ++i) {
    const std::string line = combined("10.0.0.1", "/p" + std::to_string(i), i % 3 ? "200" : "404");
    micro_tail += line + " " + std::to_string(40 + 1000 * i) + "\n";
    seconds_tail += line + " 0." + std::to_string(100 + i) + "\n";
  }
  struct Case {
    std::string name, text;
    bool summary;
  };
  const std::vector<Case> cases = {
      {"w3c strict, no #Software", kW3cFields + w3c_log("", -1, ""), true},
      {"w3c agent with bare spaces", w3c_log(kW3cFields, 5, w3c_line(5, "Mozilla/5.0 (Windows NT 10.0)")), false},
      {"w3c line one field short", w3c_log(kW3cFields, 3, "2026-12-13 16:00:03 10.0.0.5 GET /a - 443 - 1.2.3.4 x 200 0 0\n"),
       false},
      {"w3c field list shorter than its lines",
       "#Fields: date time cs-method cs-uri-stem sc-status\n" + w3c_log("", -1, ""), false},
      {"bare integer after each access line", micro_tail, false},
      {"seconds after each access line", seconds_tail, true},
      // A line the summary keeps as it is may not hold what its restore reads as its own token.
      {"kept line naming an address token", seconds_tail + "note: rerun with $IP1 set\n", false},
      {"failed path naming an agent token", seconds_tail + combined("1.2.3.4", "/q?ua=$UA_CLI", "404") + " 0.100\n",
       false},
      {"kept line with another dollar", seconds_tail + "query uses $1 and $2\n", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.compress_access_records(c.text).has_value(), c.summary) << c.name;
  }
  // The duration is read in its unit where the log says it.
  const auto r = plugin.parse_access_record(combined("1.2.3.4", "/a", "200") + " 1.250", nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->duration_ms, 1250u);
  EXPECT_EQ(r->tail_time, WebAccessRecord::TailTime::kSeconds);
  const auto bare = plugin.parse_access_record(combined("1.2.3.4", "/a", "200") + " 1250", nullptr, nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->tail_time, WebAccessRecord::TailTime::kBareInteger);
}

TEST(WebLogSummary, LocalClientsAreNotLabelledScanners) {
  struct Case {
    std::string ip;
    bool scanner;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1", false},
                                         {"127.0.1.1", false},
                                         {"::1", false},
                                         {"::ffff:127.0.0.1", false},
                                         {"192.168.1.20", false},
                                         {"10.4.0.7", false},
                                         {"fe80::1", false},
                                         {"203.0.113.9", true}}) {
    std::vector<WebAccessRecord> records;
    for (int i = 0; i < 30; ++i) {
      WebAccessRecord r;
      r.source = vantrel::CowStr::borrowed("WEB");
      r.time = vantrel::CowStr::borrowed("t");
      r.ip = vantrel::CowStr(c.ip);
      r.method = vantrel::CowStr::borrowed("GET");
      r.path = vantrel::CowStr("/admin/" + std::to_string(i) + "/.env");
      r.status = vantrel::CowStr::borrowed("404");
      r.bytes = vantrel::CowStr::borrowed("1");
      r.referer = vantrel::CowStr::borrowed("-");
      r.user_agent = vantrel::CowStr::borrowed("curl/8.0");
      r.reason = vantrel::CowStr::borrowed("Not Found");
      r.raw = vantrel::CowStr::borrowed("-");
      records.push_back(std::move(r));
    }
    const auto collection = wl::collect_access_v3_collection(records);
    EXPECT_EQ(!collection.scans.empty(), c.scanner) << c.ip;
    const wl::TokenMap tokens = wl::build_ip_tokens(collection);
    EXPECT_EQ(tokens.at(c.ip) == "$IP_ATK", c.scanner) << c.ip;
  }
}

TEST(WebLogSummary, NotOfRequestsMadeOnTheMachineItself) {
  const WebLogPlugin plugin;
  const auto log = [](std::initializer_list<std::string> clients) {
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) {
      const std::string& ip = *(clients.begin() + i % clients.size());
      lines.push_back(combined(ip, "/p" + std::to_string(i % 6), i % 4 ? "200" : "404"));
    }
    return join_lines(lines);
  };
  struct Case {
    std::string name, text;
    bool summary;
  };
  const std::vector<Case> cases = {
      {"IPv4 loopback", log({"127.0.0.1"}), false},
      {"loopback net", log({"127.0.0.1", "127.0.1.1"}), false},
      {"IPv6 loopback", log({"::1", "127.0.0.1"}), false},
      {"mapped loopback", log({"::ffff:127.0.0.1"}), false},
      {"one client from elsewhere", log({"127.0.0.1", "127.0.0.1", "203.0.113.9"}), true},
      {"private network", log({"10.0.0.1", "192.168.1.20"}), true},
      {"loopback-like name", log({"1270.0.0.1"}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugin.compress_access_records(c.text).has_value(), c.summary) << c.name;
  }
}

TEST(WebLogRecords, RepeatsItKeepsAreThoseOfItsRecords) {
  const WebLogPlugin plugin;
  constexpr std::uint32_t kAll = vantrel::Plugin::kAllRepeats;
  struct Case {
    std::string name, line;
    std::uint32_t kept;
  };
  const std::vector<Case> cases = {
      {"combined", combined("127.0.0.1", "/index.html", "403"), kAll},
      {"with a user and a tail", combined("10.0.0.1", "/a", "200", "curl/8.0", "bob") + " \"-\"", kAll},
      {"nginx error line", "2026/12/13 17:07:20 [notice] 25927#25927: start worker process 25929", kAll},
      // Written nearly whole as a failure line's record: the reference pays from the third repeat.
      {"access line reporting a failure", combined("127.0.0.1", "/api/error", "500"), 2},
      {"nginx error line reporting a failure",
       "2026/12/13 17:07:21 [error] 25929#25929: *1 open() \"/srv/www/a.html\" failed "
       "(13: Permission denied), client: 127.0.0.1, server: , request: \"GET /a.html HTTP/1.1\", "
       "host: \"127.0.0.1:8080\"",
       2},
      // Python's http.server and its messages, gunicorn's own log: records that carry the client,
      // the time and the process from the record before.
      {"common format", "127.0.0.1 - - [13/Dec/2026 22:20:26] \"GET / HTTP/1.1\" 200 -", kAll},
      {"common-format message", "127.0.0.1 - - [13/Dec/2026 22:20:26] code 404, message File not found", kAll},
      {"Apache-style line", "[2026-12-13 22:30:54 +0000] [24337] [DEBUG] GET /ok/1", kAll},
      {"Apache-style line reporting a failure", "[2026-12-13 22:30:54 +0000] [24337] [ERROR] Error handling request /x",
       2},
      {"common format with a clock alone", "127.0.0.1 - - [22:20:26] \"GET / HTTP/1.1\" 200 -", 0},
      {"empty agent", combined("127.0.0.1", "/a", "200", ""), 0},
      {"time without a date", "127.0.0.1 - - [10:30:00] \"GET / HTTP/1.1\" 200 5 \"-\" \"curl/8.0\"", 0},
      {"holds a dollar", combined("127.0.0.1", "/a?x=$1", "200"), 0},
      {"other text", "GET /index.html HTTP/1.1 200", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.repeats_kept(c.line), c.kept) << c.name;
}

TEST(WebLogSummary, NamesThePathOfEveryErrorAnswer) {
  const WebLogPlugin plugin;
  std::vector<std::string> lines;
  std::vector<std::string> failed;
  for (int i = 0; i < 90; ++i) {
    if (i % 9 == 0) {
      lines.push_back(combined("198.51.100.4", "/", "200"));
      continue;
    }
    const std::string path = "/probe/" + std::to_string(i) + "/admin.php";
    lines.push_back(combined("198.51.100.4", path, i % 10 == 5 ? "500" : "404", "zgrab/0.x"));
    failed.push_back(path);
  }
  const auto s = plugin.compress_access_records(join_lines(lines));
  ASSERT_TRUE(s);
  for (const std::string& path : failed) EXPECT_NE(s->find(path), std::string::npos) << path;
  EXPECT_TRUE(has_line_starting(*s, "!$W|ERR|404 GET|/probe/1/admin.php /probe/2/admin.php "));
  EXPECT_TRUE(has_line_starting(*s, "!$W|ERR|500 GET|/probe/5/admin.php /probe/15/admin.php "));
}

// --- Access layouts cut into values -------------------------------------------------------------

namespace {

// Three lines of each layout, as the servers wrote them on 127.0.0.1; the second of each was
// answered with an error.
struct Layout {
  std::string name, text;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> kLayouts = {
      {"nginx key=value",
       "time=\"2026-12-13T16:22:55+00:00\" remote_addr=127.0.0.1 method=GET uri=\"/\" status=200 bytes=6 "
       "request_time=0.000 upstream_time=\"-\" ua=\"curl/7.88.1\"\n"
       "time=\"2026-12-13T16:22:55+00:00\" remote_addr=127.0.0.1 method=GET uri=\"/missing.html\" status=404 "
       "bytes=153 request_time=0.000 upstream_time=\"-\" ua=\"curl/7.88.1\"\n"
       "time=\"2026-12-13T16:22:56+00:00\" remote_addr=127.0.0.1 method=GET uri=\"/api/orders\" status=200 "
       "bytes=11 request_time=0.000 upstream_time=\"-\" ua=\"curl/7.88.1\"\n"},
      {"haproxy http",
       "127.0.0.1:46268 [13/Dec/2026:16:23:05.892] web app/s1 0/0/0/0/0 200 203 - - ---- 1/1/0/0/0 0/0 "
       "\"GET / HTTP/1.1\"\n"
       "127.0.0.1:46306 [13/Dec/2026:16:23:05.919] web app/s1 0/0/1/0/1 404 283 - - ---- 1/1/0/0/0 0/0 "
       "{curl/7.88.1} \"GET /missing.html HTTP/1.1\"\n"
       "127.0.0.1:46332 [13/Dec/2026:16:23:05.941] web app/s1 0/0/0/0/0 200 134 - - ---- 1/1/0/0/0 0/0 "
       "\"GET /api/users/1043 HTTP/1.1\"\n"},
      {"haproxy tcp",
       "127.0.0.1:39440 [13/Dec/2026:16:23:06.008] tcpin apptcp/s1 1/0/0 240 -- 1/1/0/0/0 0/0\n"
       "127.0.0.1:39456 [13/Dec/2026:16:23:06.016] tcpin apptcp/s2 1/-1/3003 0 SC 1/1/0/0/3 0/0\n"
       "127.0.0.1:39466 [13/Dec/2026:16:23:09.029] tcpin apptcp/s1 1/0/1 159 -- 1/1/0/0/0 0/0\n"},
      {"squid",
       "1797179018.594      1 127.0.0.1 TCP_MISS/200 324 GET http://127.0.0.1:58201/ - HIER_DIRECT/127.0.0.1 "
       "text/html\n"
       "1797179018.650      0 127.0.0.1 TCP_MISS/404 392 GET http://127.0.0.1:58201/missing.html - "
       "HIER_DIRECT/127.0.0.1 text/html\n"
       "1797179018.726     12 127.0.0.1 TCP_MEM_HIT/200 330 GET http://127.0.0.1:58201/ - HIER_NONE/- text/html\n"},
      {"caddy",
       "{\"level\":\"info\",\"ts\":1797179025.8972435,\"logger\":\"http.log.access.log0\",\"msg\":\"handled "
       "request\",\"request\":{\"remote_ip\":\"127.0.0.1\",\"method\":\"GET\",\"uri\":\"/\",\"headers\":{\"User-"
       "Agent\":[\"curl/7.88.1\"]}},\"duration\":0.003324022,\"size\":6,\"status\":200}\n"
       "{\"level\":\"info\",\"ts\":1797179025.9286315,\"logger\":\"http.log.access.log0\",\"msg\":\"handled "
       "request\",\"request\":{\"remote_ip\":\"127.0.0.1\",\"method\":\"GET\",\"uri\":\"/api/users/1042\","
       "\"headers\":{\"User-Agent\":[\"curl/7.88.1\"]}},\"duration\":0.000074418,\"size\":0,\"status\":404}\n"
       "{\"level\":\"info\",\"ts\":1797179025.9377785,\"logger\":\"http.log.access.log0\",\"msg\":\"handled "
       "request\",\"request\":{\"remote_ip\":\"127.0.0.1\",\"method\":\"GET\",\"uri\":\"/static/app.css\","
       "\"headers\":{\"User-Agent\":[\"curl/7.88.1\"]}},\"duration\":0.00004891,\"size\":7,\"status\":200}\n"},
  };
  return kLayouts;
}

}  // namespace

TEST(WebLogLayouts, EachLayoutIsClaimedCutAndGivenBack) {
  const WebLogPlugin plugin;
  for (const Layout& l : layouts()) {
    const auto lines = lines_of(l.text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto cut = wl::read_access_layout_line(lines[i]);
      ASSERT_TRUE(cut) << l.name << ": " << lines[i];
      std::string joined;
      for (std::size_t k = 0; k < cut->cut.values.size(); ++k) joined += std::string(cut->cut.pieces[k]) + std::string(cut->cut.values[k]);
      joined += cut->cut.pieces.back();
      EXPECT_EQ(joined, lines[i]) << l.name;
      EXPECT_EQ(cut->error_answer, i == 1) << l.name << ": " << lines[i];
    }
    EXPECT_TRUE(plugin.detect(slice_of(l.text)).claims) << l.name;
    PluginRun run;
    const std::string out = plugin.per_line_form(l.text, run.engine);
    EXPECT_TRUE(has_line_starting(out, "$W|J|")) << l.name << "\n" << out;
    EXPECT_EQ(run.decompress(plugin, out), l.text) << l.name;
    // The request answered with an error names all its values, the path among them. Where the
    // values stand between single spaces (HAProxy, Squid) that record would only add a tag and
    // a "|" for each space to the line: the line stays as written.
    const auto records = lines_of(out);
    const auto error = std::find_if(records.begin(), records.end(), [](const std::string& r) {
      return r.find("missing.html") != std::string::npos || r.find("/api/users/1042") != std::string::npos ||
             r.find("|SC|") != std::string::npos || r.find(" SC ") != std::string::npos;
    });
    ASSERT_NE(error, records.end()) << l.name << "\n" << out;
    EXPECT_EQ(error->find("||"), std::string::npos) << l.name << ": " << *error;
    const bool spaced = l.name.starts_with("haproxy") || l.name == "squid";
    EXPECT_EQ(*error == lines[1], spaced) << l.name << ": " << *error;
    EXPECT_EQ(wl::read_access_layout_line(lines[1])->spaced_values, spaced) << l.name;
  }
}

// A log of mostly failed requests in a layout cut at its spaces: each failed request stays as
// written (a whole record would cost more than its line), and the successes between them are
// records that leave to the record before what equals it, across the lines written out.
TEST(WebLogLayouts, ErrorAnswersBetweenSpacesStayAsWritten) {
  const WebLogPlugin plugin;
  struct Case {
    const char* name;
    std::string text;
    std::size_t records;  // "$W|J|" lines
  };
  std::string haproxy;
  for (int i = 0; i < 6; ++i) {
    const std::string status = i % 3 == 1 ? "200" : (i % 3 == 0 ? "404" : "503");
    haproxy += "127.0.0.1:603" + std::to_string(10 + i) + " [13/Dec/2026:16:25:1" + std::to_string(i) +
               ".004] web app/lt1 0/0/0/0/0 " + status + " 474 - - ---- 1/1/0/0/0 0/0 \"GET /p" +
               std::to_string(i) + " HTTP/1.1\"\n";
  }
  std::string squid;
  for (int i = 0; i < 4; ++i) {
    squid += "1797179018.6" + std::to_string(10 + i) + "      0 127.0.0.1 TCP_MISS/" + (i % 2 ? "200" : "404") +
             " 392 GET http://127.0.0.1:58201/m" + std::to_string(i) + " - HIER_DIRECT/127.0.0.1 text/html\n";
  }
  const std::vector<Case> cases = {{"haproxy", haproxy, 2}, {"squid", squid, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginRun run;
    const std::string out = plugin.per_line_form(c.text, run.engine);
    std::size_t records = 0;
    for (const std::string& line : lines_of(out)) {
      if (line.starts_with("$W|J|")) {
        ++records;
        continue;
      }
      if (line.starts_with("$W|K|")) continue;
      const auto cut = wl::read_access_layout_line(line);
      ASSERT_TRUE(cut) << line;
      EXPECT_TRUE(cut->error_answer) << line;
    }
    EXPECT_EQ(records, c.records) << out;
    EXPECT_EQ(run.decompress(plugin, out), c.text) << out;
  }
}

TEST(WebLogLayouts, NearMissesAreNotTaken) {
  for (const std::string line : {
           // key=value text that names no request, or no status, or breaks a pair
           "name=web-1 state=running restarts=0 status=200 uptime=3600",
           "time=\"2026-12-13\" remote_addr=127.0.0.1 uri=\"/\" bytes=6 request_time=0.000",
           "time=\"2026-12-13\" remote_addr=127.0.0.1 uri=\"/\" status=200  bytes=6",
           "time=\"2026-12-13\" uri=\"/\" status=200 bytes=6 note=\"unterminated",
           "time=2026-12-13 uri=/ status=abc bytes=6 method=GET",
           // HAProxy with a date without milliseconds, a timer too few, no request quote
           "127.0.0.1:46268 [13/Dec/2026:16:23:05] web app/s1 0/0/0/0/0 200 203 - - ---- 1/1/0/0/0 0/0 \"GET / HTTP/1.1\"",
           "127.0.0.1:46268 [13/Dec/2026:16:23:05.892] web app/s1 0/0/0/0 200 203 - - ---- 1/1/0/0/0 0/0 \"GET / HTTP/1.1\"",
           "127.0.0.1:46268 [13/Dec/2026:16:23:05.892] web app/s1 0/0/0/0/0 200 203 - - ---- 1/1/0/0/0 0/0 GET /",
           "127.0.0.1:39440 [13/Dec/2026:16:23:06.008] tcpin apptcp/s1 1/0/0 240 -- 1/1/0/0/0",
           "10.0.0.1 [13/Dec/2026:16:23:06.008] tcpin apptcp/s1 1/0/0 240 -- 1/1/0/0/0 0/0",
           // Squid with a field missing, a time without milliseconds, no hierarchy code
           "1797179018.594      1 127.0.0.1 TCP_MISS/200 324 GET http://127.0.0.1:58201/ HIER_DIRECT/127.0.0.1 text/html",
           "1797179018      1 127.0.0.1 TCP_MISS/200 324 GET http://127.0.0.1:58201/ - HIER_DIRECT/127.0.0.1 text/html",
           "1797179018.594      1 127.0.0.1 TCP_MISS/200 324 GET http://127.0.0.1:58201/ - DIRECT/127.0.0.1 text/html",
           // Caddy's other loggers and a request without its URI
           "{\"level\":\"error\",\"ts\":1797179025.9,\"logger\":\"http.log.error\",\"msg\":\"handled request\",\"status\":500}",
           "{\"level\":\"info\",\"ts\":1.5,\"logger\":\"http.log.access\",\"msg\":\"handled request\",\"request\":{\"method\":\"GET\"},\"status\":200}",
           // a record that a value's "|" or "$" would break
           "time=\"a|b\" remote_addr=127.0.0.1 method=GET uri=\"/\" status=200 bytes=6",
           "time=\"$HOME\" remote_addr=127.0.0.1 method=GET uri=\"/\" status=200 bytes=6",
       }) {
    EXPECT_FALSE(wl::read_access_layout_line(line)) << line;
  }
}

TEST(WebLogRecords, W3cTimeTakenInItsUnit) {
  const WebLogPlugin plugin;
  auto fields = wl::w3c_header("#Fields: date time cs-method cs-uri-stem sc-status time-taken");
  ASSERT_TRUE(fields);
  struct Case {
    std::string taken;
    bool iis;
    std::optional<std::uint64_t> ms;
  };
  for (const Case& c : std::vector<Case>{{"1500", true, 1500},
                                         {"1500", false, std::nullopt},
                                         {"1.500", false, 1500},
                                         {"0.015", false, 15}}) {
    fields->milliseconds = c.iis;
    const auto r = plugin.parse_access_record("2026-12-13 16:00:00 GET /a 200 " + c.taken, nullptr, &*fields);
    ASSERT_TRUE(r) << c.taken;
    EXPECT_EQ(r->duration_ms, c.ms) << c.taken << (c.iis ? " from IIS" : "");
  }
  // The summary learns the server from the "#Software:" line before the field list.
  std::string body;
  for (int i = 0; i < 6; ++i) body += "2026-12-13 16:00:0" + std::to_string(i) + " GET /a 200 " + std::to_string(900 + 100 * i) + "\n";
  const std::string head = "#Fields: date time cs-method cs-uri-stem sc-status time-taken\n";
  const auto iis = plugin.compress_access_records("#Software: Microsoft Internet Information Services 10.0\n" + head + body);
  ASSERT_TRUE(iis);
  EXPECT_EQ(line_starting(*iis, "!$W|SLOW|"), "!$W|SLOW|GET /a|status=200|ms=1400|ip=-|ua=-");
  const auto unknown = plugin.compress_access_records(head + body);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(has_line_starting(*unknown, "!$W|SLOW|")) << *unknown;
}

// Tables and logs that only look like access logs: none is claimed.
TEST(WebLogLayouts, TablesThatAreNoAccessLogsAreNotClaimed) {
  const WebLogPlugin plugin;
  for (const std::string text : {
           // curl's write-out: status, size, time and URL of each request
           "200 6 0.000398 http://127.0.0.1:58201/\n404 153 0.000326 http://127.0.0.1:58201/missing.html\n"
           "500 177 0.000326 http://127.0.0.1:58201/boom\n",
           // squid's own log
           "2026/12/13 16:23:35| Starting Squid Cache version 5.7 for x86_64-pc-linux-gnu...\n"
           "2026/12/13 16:23:35| Accepting HTTP Socket connections at conn3 local=127.0.0.1:58205 remote=[::] "
           "FD 11 flags=9\n"
           "2026/12/13 16:23:36| storeLateRelease: released 0 objects\n",
           // a socket table
           "State  Recv-Q Send-Q Local Address:Port Peer Address:Port\n"
           "LISTEN 0      511        127.0.0.1:58201      0.0.0.0:*\n"
           "ESTAB  0      0          127.0.0.1:46268    127.0.0.1:58203\n",
           // key=value status lines of a service, one naming a status
           "name=web-1 state=running restarts=0 status=200 uptime=3600\n"
           "name=web-2 state=running restarts=2 status=200 uptime=1800\n",
           // caddy's own log
           "{\"level\":\"info\",\"ts\":1797179023.9,\"logger\":\"http.log\",\"msg\":\"server running\","
           "\"name\":\"srv0\",\"protocols\":[\"h1\",\"h2\",\"h3\"]}\n"
           "{\"level\":\"info\",\"ts\":1797179023.9,\"msg\":\"serving initial configuration\"}\n",
       }) {
    EXPECT_FALSE(plugin.detect(slice_of(text)).claims) << text;
  }
}

// A request answered with an error keeps its path and status on its record, where a success
// leaves what equals the record before to it.
TEST(WebLogFrame, ErrorAnswersNameTheirPathAndStatus) {
  const WebLogPlugin plugin;
  struct Case {
    std::string status;
    bool named;
  };
  for (const Case& c : std::vector<Case>{{"404", true}, {"500", true}, {"403", true}, {"200", false}}) {
    const std::string line = combined("127.0.0.1", "/probe/admin.php", c.status, "zgrab/0.x");
    const std::string text = line + "\n" + line + "\n" + line + "\n";
    PluginRun run;
    const std::string out = plugin.per_line_form(text, run.engine);
    const auto records = lines_of(out);
    ASSERT_EQ(records.size(), 3u) << out;
    for (std::size_t i = 1; i < records.size(); ++i) {
      EXPECT_EQ(records[i].rfind("$W|L|/probe/admin.php|" + c.status, 0) == 0, c.named) << records[i];
    }
    EXPECT_EQ(run.decompress(plugin, out), text) << c.status;
  }
}

// The per-line form stops once it is longer than the summary. Where the nginx error records it
// wrote name directories that become path references, the unfinished form may shrink below the
// summary's size afterwards: it must still never stand in place of the summary, since the lines
// after the point where it stopped are not in it.
TEST(WebLogRecords, AnUnfinishedPerLineFormNeverStands) {
  const WebLogPlugin plugin;
  int unfinished_under_summary = 0;
  for (int access = 40; access <= 100; ++access) {
    for (int errors = 1; errors <= 4; ++errors) {
      // The error records come first, so that the form may stop after them, among the access lines.
      std::vector<std::string> lines;
      for (int i = 0; i < errors; ++i) {
        lines.push_back("2026/12/13 17:07:" + std::to_string(10 + i) + " [error] 25929#25929: *" +
                        std::to_string(i + 1) + " open() \"/srv/www/site/static/assets/deep/dir/f" +
                        std::to_string(i) + ".html\" failed (2: No such file or directory), client: 203.0.113.9, "
                        "server: , request: \"GET /f" + std::to_string(i) + ".html HTTP/1.1\", host: \"example\"");
      }
      for (int i = 0; i < access; ++i)
        lines.push_back(combined("203.0.113." + std::to_string(i % 7 + 1), "/p/" + std::to_string(i % 3), "200"));
      const std::string text = join_lines(lines);
      const std::optional<std::string> summary = plugin.compress_access_records(text);
      if (!summary) continue;
      PluginRun probe;
      bool stopped = false;
      const std::string form = plugin.per_line_form(text, probe.engine, summary->size(), &stopped);
      if (!stopped) continue;
      if (form.size() <= summary->size()) ++unfinished_under_summary;
      // Compressed afresh, the slice gives the same unfinished form; it must not be the output.
      PluginRun run;
      EXPECT_NE(run.compress(plugin, text), form) << access << " access lines, " << errors << " errors";
    }
  }
  // The table holds the case it is about.
  EXPECT_GT(unfinished_under_summary, 0);
}

namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tests/data/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a per-line form that are keys lines: written in full, and named again.
std::size_t keys_lines(const std::string& form, bool named) {
  std::size_t n = 0;
  for (const auto& l : lines_of(form)) {
    if (!l.starts_with("$W|K|")) continue;
    const bool reference = l.size() <= 7 && l.find('|', 5) == std::string::npos;
    n += reference == named;
  }
  return n;
}

}  // namespace

// Caddy writes the request's and the response's header maps in any order, so that the keys of
// nearly every line differ from the line before's. Keys written already are named again, and a
// line whose keys no other line shares stays as written: the form costs fewer tokens than the
// log, dictionary entries counted, and gives it back byte for byte.
TEST(WebLogLayouts, ReorderedMapsCostNoMoreThanTheirLines) {
  const WebLogPlugin plugin;
  const std::string log = read_fixture("web_log/caddy_access_reordered_headers.log");
  ASSERT_FALSE(log.empty());
  std::map<std::vector<std::string_view>, int> shared;
  const auto lines = lines_of(log);
  for (const std::string& line : lines) {
    const auto cut = wl::read_access_layout_line(line);
    ASSERT_TRUE(cut) << line;
    ++shared[cut->cut.pieces];
  }
  PluginRun run;
  const std::string out = run.compress(plugin, log);
  std::uint64_t cost = vantrel::model_token_count(out);
  for (const auto& [reference, value] : run.manager->snapshot().macros)
    cost += vantrel::model_token_count(value) + vantrel::kDictionaryEntryOverhead;
  EXPECT_LE(cost, vantrel::model_token_count(log)) << out;
  EXPECT_EQ(run.decompress(plugin, out), log);
  const auto written = lines_of(out);
  for (const std::string& line : lines) {
    const bool alone = shared[wl::read_access_layout_line(line)->cut.pieces] == 1;
    EXPECT_EQ(std::find(written.begin(), written.end(), line) != written.end(), alone) << line;
  }
  // Two key sets serve two lines each: each keys line stands before the first of its two records.
  EXPECT_EQ(keys_lines(out, false), 2u) << out;
  EXPECT_EQ(std::count_if(written.begin(), written.end(),
                          [](const std::string& l) { return l.starts_with("$W|J|"); }),
            4)
      << out;
}

// Keys lines named again by how many keys lines back they stand: two key orders taking turns
// cost two keys lines; past the sixteen kept, keys that serve one more record leave it as
// written. The restore gives every line back.
TEST(WebLogFrame, KeysWrittenBeforeAreNamedAgain) {
  const WebLogPlugin plugin;
  const auto json = [](int i, const std::string& key, bool status_first) {
    const std::string path = "\"path\":\"/p" + std::to_string(i) + "\"";
    const std::string status = "\"status\":" + std::to_string(200 + i % 2);
    return "{\"time\":\"2026-12-13T03:26:" + std::to_string(10 + i % 50) + "+00:00\"," +
           (status_first ? status + "," + path : path + "," + status) + ",\"" + key +
           "\":" + std::to_string(i) + "}\n";
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t written, named, as_written;
    const char* reference;  // a keys line named again that the form holds
  };
  std::string turns;
  for (int i = 0; i < 8; ++i) turns += json(i, "n", i % 2 == 0);
  std::string cycled;
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 18; ++k) {
      std::string key = "f";
      key += std::to_string(k);
      cycled += json(round * 18 + k, key, true);
    }
  }
  // Keys seen again only a hundred lines on, past the lines the read ahead keeps.
  std::string far = json(0, "n", true);
  for (int i = 1; i <= 100; ++i) far += json(i, "n", false);
  far += json(101, "n", true);
  const std::vector<Case> cases = {
      {"two orders taking turns", turns, 2, 6, 0, "$W|K|2"},
      {"an order seen again far on", far, 2, 1, 0, "$W|K|2"},
      // The second round: the first two key sets are no longer kept and serve one record
      // each; the other sixteen are named, the oldest sixteen keys lines back.
      {"more key sets than kept", cycled, 18, 16, 2, "$W|K|16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PluginRun run;
    const std::string out = plugin.per_line_form(c.text, run.engine);
    EXPECT_EQ(keys_lines(out, false), c.written) << out;
    EXPECT_EQ(keys_lines(out, true), c.named) << out;
    const auto written = lines_of(out);
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                  written.begin(), written.end(), [](const std::string& l) { return l.starts_with('{'); })),
              c.as_written)
        << out;
    EXPECT_NE(std::find(written.begin(), written.end(), c.reference), written.end()) << out;
    EXPECT_EQ(run.decompress(plugin, out), c.text) << out;
  }
}

// A keys line named past those read, or as the compressor never writes it, is no keys line: it
// stays as written, and the records after it follow the keys in force.
TEST(WebLogRestore, KeysNamedAgainOnlyWhereRead) {
  const WebLogPlugin plugin;
  std::string seventeen;
  for (int k = 0; k < 17; ++k) seventeen += "$W|K|a" + std::to_string(k) + "=|;\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$W|K|a|b\n$W|K|c|d\n$W|K|2\n$W|J|x\n", "axb\n"},
      {"$W|K|a|b\n$W|K|c|d\n$W|K|1\n$W|J|x\n", "cxd\n"},
      {"$W|K|a|b\n$W|K|2\n$W|J|x\n", "$W|K|2\naxb\n"},
      {"$W|K|a|b\n$W|K|0\n$W|J|x\n", "$W|K|0\naxb\n"},
      {"$W|K|a|b\n$W|K|01\n$W|J|x\n", "$W|K|01\naxb\n"},
      {"$W|K|3\n$W|J|x\n", "$W|K|3\n$W|J|x\n"},
      {seventeen + "$W|K|17\n$W|K|16\n$W|J|x\n", "$W|K|17\na1=x;\n"},
      // A record after a keys line named again writes every value.
      {"$W|K|a|b\n$W|J|x\n$W|K|c|d\n$W|J|y\n$W|K|2\n$W|J|\n$W|J|z\n", "axb\ncyd\n$W|J|\nazb\n"},
  };
  for (const auto& [doc, restored] : cases) {
    PluginRun run;
    EXPECT_EQ(run.decompress(plugin, doc), restored) << doc;
  }
}
