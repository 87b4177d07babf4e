#include <expat.h>
#include <fmt/format.h>

#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/ansi.hpp"
#include "core/utils/numbers.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/artifact_summary_plugin/artifact_summary_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kMaxFailureLines = 10;
constexpr std::size_t kMaxSkipSample = 4;
constexpr std::size_t kFailureMessageBytes = 260;
constexpr std::size_t kSkipReasonBytes = 120;
// Deeper element nesting than any test report has; beyond it the document is not read.
constexpr std::size_t kMaxXmlDepth = 256;

constexpr std::string_view kHostname = "hostname";
constexpr std::string_view kKeptProperties[] = {"commit", "python", "pytest", "workflow", "hostname"};

// Whether `lower_needle`, whose first byte is no letter, occurs in the text with its letters
// compared without case. memchr on the first byte keeps this cheap on text that is no report.
bool contains_marker_ci(std::string_view text, std::string_view lower_needle) {
  const char first = lower_needle.front();
  const std::string_view rest = lower_needle.substr(1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, first, text.size() - pos);
    if (hit == nullptr) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) + 1;
    if (text.size() - at >= rest.size()) {
      std::size_t k = 0;
      while (k < rest.size() && unicode::ascii_lower(text[at + k]) == rest[k]) ++k;
      if (k == rest.size()) return true;
    } else {
      return false;
    }
    pos = at;
  }
  return false;
}

// --- JUnit XML ---------------------------------------------------------------------------------

const XML_Char* find_attr(const XML_Char** attrs, std::string_view name) {
  for (std::size_t i = 0; attrs[i] != nullptr; i += 2) {
    if (name == attrs[i]) return attrs[i + 1];
  }
  return nullptr;
}

std::optional<std::string> xml_attr(const XML_Char** attrs, std::string_view name) {
  if (const XML_Char* v = find_attr(attrs, name)) return std::string(v);
  return std::nullopt;
}

// Nothing when the attribute is absent or no count.
std::optional<std::uint64_t> attr_count(const XML_Char** attrs, std::string_view name) {
  const XML_Char* v = find_attr(attrs, name);
  if (v == nullptr) return std::nullopt;
  return parse_decimal<std::uint64_t>(v);
}

// Nothing when the "time" attribute is absent or no number.
std::optional<double> attr_seconds(const XML_Char** attrs) {
  const XML_Char* v = find_attr(attrs, "time");
  if (v == nullptr) return std::nullopt;
  std::string_view s(v);
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

double attr_f64(const XML_Char** attrs) { return attr_seconds(attrs).value_or(0.0); }

// A suite still open: its name, and which of its totals it states. Runners nest suites (PHPUnit
// writes its directory, each class and each data provider as a suite of its own), and an outer
// suite's totals already hold its inner ones: a total counts only from the outermost suite that
// states it.
struct OpenSuite {
  std::string name;
  bool tests = false;
  bool failures = false;
  bool errors = false;
  bool skipped = false;
  bool time = false;
};

struct JunitReader {
  XML_Parser parser = nullptr;
  std::string_view input;
  JunitSummary summary;
  std::vector<OpenSuite> suites;
  std::uint64_t testcase_elements = 0;
  std::optional<JunitCase> current;
  // Character data since the last markup; a text split by references ("1 &lt; 2") arrives in
  // pieces and is taken whole.
  std::string pending;
  std::size_t depth = 0;
  bool in_cdata = false;
  bool skip_next_end = false;  // the end event of a self-closing element
  bool refused = false;

  void refuse() {
    refused = true;
    XML_StopParser(parser, XML_FALSE);
  }

  // Hands the pending text to a case that did not pass; text elsewhere is dropped.
  void flush_text() {
    if (!pending.empty() && current && current->status != 0) {
      const std::string_view t = unicode::trim(pending);
      if (!t.empty()) {
        if (!current->message.empty()) current->message.push_back(' ');
        current->message.append(t);
      }
    }
    pending.clear();
  }

  bool self_closing() const {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    const int count = XML_GetCurrentByteCount(parser);
    if (at < 0 || count < 2) return false;
    const std::string_view tag = input.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
    return tag.ends_with("/>");
  }

  void capture_property(const XML_Char** attrs) {
    const XML_Char* name = find_attr(attrs, "name");
    const XML_Char* value = find_attr(attrs, "value");
    if (name == nullptr || value == nullptr) return;
    const std::string_view n(name);
    bool kept = false;
    for (std::string_view k : kKeptProperties) kept = kept || n == k;
    if (!kept) return;
    for (const auto& p : summary.properties) {
      if (p.first == n) return;
    }
    summary.properties.emplace_back(std::string(n), std::string(value));
  }

  void start(std::string_view name, const XML_Char** attrs) {
    flush_text();
    if (++depth > kMaxXmlDepth) return refuse();
    const bool empty = self_closing();
    skip_next_end = empty;
    if (name == "testsuite") {
      ++summary.suites;
      OpenSuite open;
      open.tests = add_total(attr_count(attrs, "tests"), &OpenSuite::tests, summary.tests);
      open.failures = add_total(attr_count(attrs, "failures"), &OpenSuite::failures, summary.failures);
      open.errors = add_total(attr_count(attrs, "errors"), &OpenSuite::errors, summary.errors);
      open.skipped = add_total(attr_count(attrs, "skipped"), &OpenSuite::skipped, summary.skipped);
      open.time = add_total(attr_seconds(attrs), &OpenSuite::time, summary.time);
      if (!empty) {
        open.name = xml_attr(attrs, "name").value_or("");
        if (auto host = xml_attr(attrs, kHostname))
          summary.properties.emplace_back(std::string(kHostname), *host);
        suites.push_back(std::move(open));
      }
    } else if (name == "testcase") {
      ++testcase_elements;
      if (!empty) {
        current = JunitCase{suites.empty() ? std::string() : suites.back().name,
                            xml_attr(attrs, "name").value_or("unknown"),
                            xml_attr(attrs, "classname").value_or(""),
                            std::string(),
                            attr_f64(attrs),
                            0};
      }
    } else if (name == "failure" || name == "error" || name == "skipped") {
      if (current) {
        current->status = name == "failure" ? 1 : name == "error" ? 2 : 3;
        current->message = xml_attr(attrs, "message").value_or(xml_attr(attrs, "type").value_or(""));
      }
    } else if (name == "property") {
      capture_property(attrs);
    }
  }

  // Whether a suite still open states the total.
  bool stated_outside(bool OpenSuite::*total) const {
    for (const OpenSuite& s : suites) {
      if (s.*total) return true;
    }
    return false;
  }

  // Adds a suite's total unless a suite around it states that total; whether the suite states it.
  template <typename T>
  bool add_total(std::optional<T> value, bool OpenSuite::*total, T& sum) const {
    if (!value) return false;
    if (!stated_outside(total)) sum += *value;
    return true;
  }

  void end(std::string_view name) {
    flush_text();
    if (depth > 0) --depth;
    if (skip_next_end) {
      skip_next_end = false;
      return;
    }
    // Cases after a nested suite closes belong to the suite around it.
    if (name == "testsuite" && !suites.empty()) {
      suites.pop_back();
      return;
    }
    if (name == "testcase" && current) {
      if (current->status != 0) summary.cases.push_back(std::move(*current));
      current.reset();
    }
  }
};

JunitReader& reader_of(void* data) { return *static_cast<JunitReader*>(data); }

}  // namespace

std::optional<JunitSummary> parse_junit(std::string_view text) {
  // Leading white space would put the XML declaration off the start of the document.
  const std::string_view input = unicode::trim_start(text);
  if (input.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // The input is UTF-8 whatever the declaration says.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (parser == nullptr) return std::nullopt;
  JunitReader r;
  r.parser = parser;
  r.input = input;
  XML_SetUserData(parser, &r);
  // Entities are never declared in a test report; refusing any declaration rules out entity
  // expansion attacks. External entities and DTDs are never loaded (no handler is installed).
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetEntityDeclHandler(
      parser, [](void* d, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                 const XML_Char*, const XML_Char*) { reader_of(d).refuse(); });
  XML_SetElementHandler(
      parser, [](void* d, const XML_Char* name, const XML_Char** attrs) { reader_of(d).start(name, attrs); },
      [](void* d, const XML_Char* name) { reader_of(d).end(name); });
  XML_SetCharacterDataHandler(parser, [](void* d, const XML_Char* s, int len) {
    JunitReader& jr = reader_of(d);
    if (!jr.in_cdata) jr.pending.append(s, static_cast<std::size_t>(len));
  });
  XML_SetCdataSectionHandler(
      parser,
      [](void* d) {
        reader_of(d).flush_text();
        reader_of(d).in_cdata = true;
      },
      [](void* d) { reader_of(d).in_cdata = false; });
  XML_SetCommentHandler(parser, [](void* d, const XML_Char*) { reader_of(d).flush_text(); });
  XML_SetProcessingInstructionHandler(
      parser, [](void* d, const XML_Char*, const XML_Char*) { reader_of(d).flush_text(); });
  const XML_Status status = XML_Parse(parser, input.data(), static_cast<int>(input.size()), XML_TRUE);
  XML_ParserFree(parser);
  if (status != XML_STATUS_OK || r.refused) return std::nullopt;

  JunitSummary& s = r.summary;
  if (s.tests == 0) s.tests = r.testcase_elements;
  if (s.suites == 0 && s.tests > 0) s.suites = 1;
  if (s.tests == 0) return std::nullopt;
  return std::move(s);
}

namespace {

std::string compact_junit_name(std::string_view text) {
  return text.empty() ? std::string("?") : std::string(text);
}

std::string compact_test_name(const JunitCase& c) {
  if (!c.classname.empty()) return fmt::format("{}::{}", compact_junit_name(c.classname), c.name);
  return compact_junit_name(c.name);
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return infra_tools_common::compact_spaces(flat);
}

std::string truncate_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(text.substr(0, unicode::floor_char_boundary(text, limit)));
  out += "...";
  return out;
}

void render_junit_summary(const JunitSummary& s, std::vector<std::string>& out) {
  out.push_back(fmt::format("JUNIT|SUMMARY|suites={} tests={} failures={} errors={} skipped={} time={}s",
                            s.suites, s.tests, s.failures, s.errors, s.skipped, format_fixed(s.time, 3)));
  if (!s.properties.empty()) {
    std::string props = "JUNIT|PROPS|";
    for (std::size_t i = 0; i < s.properties.size(); ++i) {
      if (i > 0) props.push_back(' ');
      props += fmt::format("{}={}", s.properties[i].first, s.properties[i].second);
    }
    out.push_back(std::move(props));
  }
  std::size_t failing = 0;
  for (const JunitCase& c : s.cases) {
    if (failing == kMaxFailureLines) break;
    if (c.status != 1 && c.status != 2) continue;
    out.push_back(fmt::format("!JUNIT|{}|suite={} test={} time={}s msg={}", c.status == 1 ? "FAIL" : "ERROR",
                              compact_junit_name(c.suite), compact_test_name(c), format_fixed(c.time, 3),
                              truncate_bytes(one_line(c.message), kFailureMessageBytes)));
    ++failing;
  }
  std::vector<std::string> sample;
  for (const JunitCase& c : s.cases) {
    if (sample.size() == kMaxSkipSample) break;
    if (c.status != 3) continue;
    std::string item = compact_test_name(c);
    if (!c.message.empty()) item += " reason=" + truncate_bytes(one_line(c.message), kSkipReasonBytes);
    sample.push_back(std::move(item));
  }
  if (!sample.empty()) {
    std::string line = "JUNIT|SKIP|sample=";
    for (std::size_t i = 0; i < sample.size(); ++i) {
      if (i > 0) line.push_back(',');
      line += sample[i];
    }
    out.push_back(std::move(line));
  }
  // The earliest of the slowest stored cases (only cases that did not pass are stored).
  const JunitCase* slowest = nullptr;
  for (const JunitCase& c : s.cases) {
    if (c.time > 0.0 && (slowest == nullptr || c.time > slowest->time)) slowest = &c;
  }
  if (slowest != nullptr)
    out.push_back(fmt::format("JUNIT|SLOW|test={} time={}s", compact_test_name(*slowest),
                              format_fixed(slowest->time, 3)));
}

bool looks_like_junit(std::string_view text) {
  return contains_marker_ci(text, "<testcase") && contains_marker_ci(text, "<testsuite");
}

bool looks_like_sarif(std::string_view text) {
  // The "runs" key is taken as written: the parse needs exactly that member, and a search for
  // it is far cheaper on JSON, which is full of quotation marks, than a caseless one.
  return memmem(text.data(), text.size(), "\"runs\"", 6) != nullptr &&
         contains_marker_ci(text, "\"results\"") && contains_marker_ci(text, "\"tool\"") &&
         (unicode::contains_ascii_ci(text, "sarif") || contains_marker_ci(text, "\"ruleid\""));
}

std::string compact_artifact_summary(std::string_view text) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);
  if (looks_like_junit(text)) {
    if (auto summary = parse_junit(text)) render_junit_summary(*summary, out);
  } else if (looks_like_sarif(text)) {
    if (auto summary = parse_sarif(text)) render_sarif_summary(*summary, out);
  }
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

std::string compress_artifact_text(std::string_view text) {
  const std::string cleaned = strip_ansi(text);
  std::string reduced = compact_artifact_summary(cleaned);
  reduced = infra_tools_common::keep_error_signal(cleaned, std::move(reduced));
  return prefer_non_expanding(text, std::move(reduced));
}

namespace {

constexpr std::string_view kDetectWords[] = {"<testcase", "\"runs\""};

}  // namespace

std::span<const std::string_view> ArtifactSummaryPlugin::detect_words() const { return kDetectWords; }

Detection ArtifactSummaryPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  return {looks_like_junit(text) || looks_like_sarif(text), kConfidence};
}

CompressResult ArtifactSummaryPlugin::compress(const Slice& slice, const CompressContext&) const {
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(compress_artifact_text(slice.view()))));
  result.plugin = std::string(kName);
  return result;
}

std::string ArtifactSummaryPlugin::decompress(std::string text, const RestoreContext& context) const {
  infra_tools_common::resolve_known_references_in_place(text, context);
  return text;
}

}  // namespace vantrel::plugins
