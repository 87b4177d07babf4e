/*
 * Reads a SARIF log into a SarifSummary and renders that summary as the plugin's "SARIF|" lines.
 * parse_sarif parses the whole text once, refusing documents nested deeper than kMaxJsonDepth. It
 * then walks each run for tool names, invocation outcomes and results, counting every result but
 * keeping only the first kMaxFindings across all runs. render_sarif_summary reads only the summary
 * and writes one SUMMARY line, then "!"-marked EXEC and RESULT lines, then a RULES line.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/artifact_summary_plugin/artifact_summary_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using nlohmann::json;

// Findings and failed command lines are capped while parsing and rules while rendering; the byte
// limits apply to each rendered command or message.
constexpr std::size_t kMaxFindings = 12;
constexpr std::size_t kMaxFailedCommands = 3;
constexpr std::size_t kMaxRules = 6;
constexpr std::size_t kCommandBytes = 260;
constexpr std::size_t kFindingMessageBytes = 180;
// SARIF nests a dozen levels at most; a deeper document is not read.
constexpr int kMaxJsonDepth = 128;

// Thrown from the parse callback to abandon a too-deep document. With allow_exceptions off, a
// syntax error only yields a discarded value, so this is caught right around the parse call.
struct TooDeep {};

// The string at the JSON Pointer, or nothing when the path is missing or leads elsewhere.
const std::string* string_at(const json& value, const json::json_pointer& pointer) {
  // A non-object, such as a run that is a bare string, gives nullptr before the pointer is looked
  // up.
  if (!value.is_object() || !value.contains(pointer)) return nullptr;
  const json& found = value.at(pointer);
  return found.is_string() ? &found.get_ref<const std::string&>() : nullptr;
}

// Gives nullptr for a non-object or an absent key, so lookups can run on arbitrary JSON without
// prior type checks.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const json* array_member(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m != nullptr && m->is_array() ? m : nullptr;
}

const std::string* string_member(const json& value, std::string_view key) {
  const json* m = member(value, key);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<SarifSummary> parse_sarif(std::string_view text) {
  static const json::json_pointer kToolName("/tool/driver/name");
  static const json::json_pointer kMessageText("/message/text");
  static const json::json_pointer kMessageMarkdown("/message/markdown");
  static const json::json_pointer kUri("/physicalLocation/artifactLocation/uri");
  static const json::json_pointer kStartLine("/physicalLocation/region/startLine");

  json doc;
  try {
    // The callback sees each event's nesting depth. Throwing stops the parse outright, where
    // returning false would only drop that value and read on.
    doc = json::parse(
        text.begin(), text.end(),
        [](int depth, json::parse_event_t, json&) {
          if (depth > kMaxJsonDepth) throw TooDeep{};
          return true;
        },
        /*allow_exceptions=*/false);
  } catch (const TooDeep&) {
    return std::nullopt;
  }
  if (doc.is_discarded()) return std::nullopt;
  const json* runs = array_member(doc, "runs");
  if (runs == nullptr) return std::nullopt;

  SarifSummary s;
  std::map<std::string, std::uint64_t> rules;
  // Every element of runs is counted, also those that are not objects and contribute nothing
  // below.
  s.runs = runs->size();
  for (const json& run : *runs) {
    if (const std::string* tool = string_at(run, kToolName)) {
      // Tool names are kept once each, in the order first seen.
      if (std::find(s.tools.begin(), s.tools.end(), *tool) == s.tools.end()) s.tools.push_back(*tool);
    }
    if (const json* invocations = array_member(run, "invocations")) {
      for (const json& inv : *invocations) {
        const json* ok = member(inv, "executionSuccessful");
        // Only an explicit false is a failure; a missing or non-boolean executionSuccessful counts
        // as ok. A failed invocation without a string commandLine is counted but takes no command
        // slot.
        if (ok != nullptr && ok->is_boolean() && !ok->get<bool>()) {
          ++s.invocations_failed;
          if (s.failed_commands.size() < kMaxFailedCommands) {
            if (const std::string* cmd = string_member(inv, "commandLine")) s.failed_commands.push_back(*cmd);
          }
        } else {
          ++s.invocations_ok;
        }
      }
    }
    const json* results = array_member(run, "results");
    if (results == nullptr) continue;
    for (const json& result : *results) {
      ++s.results;
      const std::string* level_text = string_member(result, "level");
      // A missing level defaults to "warning". The finding stores the lowercased text, while any
      // value other than error, note or none (say "Info") is tallied as a warning.
      const std::string level = unicode::ascii_lowercase(level_text != nullptr ? *level_text : "warning");
      if (level == "error") {
        ++s.error;
      } else if (level == "note") {
        ++s.note;
      } else if (level == "none") {
        ++s.none;
      } else {
        ++s.warning;
      }
      const std::string* rule_text = string_member(result, "ruleId");
      const std::string rule = rule_text != nullptr ? *rule_text : "unknown";
      // Rules are counted for every result, also after the findings list is full, so RULES covers
      // the whole log; the map orders ids by bytes.
      ++rules[rule];
      if (s.findings.size() == kMaxFindings) continue;

      const std::string* message = string_at(result, kMessageText);
      // Plain text is preferred; markdown is used only when text is absent or not a string.
      if (message == nullptr) message = string_at(result, kMessageMarkdown);
      SarifFinding finding{level, rule, "?", std::nullopt,
                           message != nullptr ? infra_tools_common::compact_spaces(*message) : std::string()};
      const json* locations = array_member(result, "locations");
      if (locations != nullptr && !locations->empty()) {
        const json& first = locations->front();
        // Only the first location is read; the location stays "?" without a string uri.
        if (const std::string* uri = string_at(first, kUri)) finding.location = *uri;
        if (first.is_object() && first.contains(kStartLine)) {
          // An integer as written: 42.0 and 4.2e1 are numbers of another kind and name no line.
          const json& line = first.at(kStartLine);
          if (line.is_number_unsigned()) finding.line = line.get<std::uint64_t>();
        }
      }
      s.findings.push_back(std::move(finding));
    }
  }
  s.rule_counts.assign(rules.begin(), rules.end());
  return s;
}

void render_sarif_summary(const SarifSummary& s, std::vector<std::string>& out) {
  // Example: 2 ok and 1 failed invocation give " inv=3 exec=fail:1"; with no invocations at all
  // the suffix is empty.
  const std::uint64_t n = s.invocations_ok + s.invocations_failed;
  std::string invocations;
  if (s.invocations_failed > 0) {
    invocations = fmt::format(" inv={} exec=fail:{}", n, s.invocations_failed);
  } else if (n > 0) {
    invocations = fmt::format(" inv={} exec=ok", n);
  }
  std::string tools;
  for (std::size_t i = 0; i < s.tools.size(); ++i) {
    if (i > 0) tools.push_back(',');
    tools += s.tools[i];
  }
  if (tools.empty()) tools = "?";
  out.push_back(fmt::format("SARIF|SUMMARY|runs={} results={} error={} warning={} note={} none={} tools={}{}",
                            s.runs, s.results, s.error, s.warning, s.note, s.none, tools, invocations));
  for (const std::string& cmd : s.failed_commands)
    out.push_back("!SARIF|EXEC|cmd=" + truncate_bytes(one_line(cmd), kCommandBytes));
  for (const SarifFinding& f : s.findings) {
    // The ":line" part appears only when startLine was an unsigned integer.
    out.push_back(fmt::format("!SARIF|RESULT|level={} rule={} loc={}{} msg={}", f.level, f.rule, f.location,
                              f.line ? fmt::format(":{}", *f.line) : std::string(),
                              truncate_bytes(one_line(f.message), kFindingMessageBytes)));
  }
  if (!s.rule_counts.empty()) {
    std::vector<std::pair<std::string, std::uint64_t>> ranked = s.rule_counts;
    // Highest count first; among equal counts the byte order of the rule ids they already have.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string line = "SARIF|RULES|";
    // Example: counts {A=2, B=5, C=2} in map order give "SARIF|RULES|B=5,A=2,C=2"; at most
    // kMaxRules entries follow.
    for (std::size_t i = 0; i < ranked.size() && i < kMaxRules; ++i) {
      if (i > 0) line.push_back(',');
      line += fmt::format("{}={}", ranked[i].first, ranked[i].second);
    }
    out.push_back(std::move(line));
  }
}

}  // namespace vantrel::plugins
