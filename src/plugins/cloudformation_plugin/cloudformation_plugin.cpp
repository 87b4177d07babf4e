#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/cloudformation_plugin/cloudformation_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;

constexpr std::size_t kMaxRows = 80;
constexpr std::size_t kMaxFailures = 8;

// Unanchored and case-insensitive: the leftmost word with an underscore that is followed by
// white space is the status. RE2 keeps this linear on long lines.
const Regex& stack_event_re() { return VT_REGEX(R"((?i)([A-Z0-9]+_[A-Z0-9_]+)\s+([A-Za-z0-9-]+)?\s*(.*)$)"); }

bool is_table_border(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '|' || c == '-'; });
}

// The status word of an event row, upper-cased; nothing when the line holds none.
std::optional<std::string> event_status(std::string_view t) {
  // Every status holds an underscore: lines without one need no pattern run.
  if (t.find('_') == std::string_view::npos) return std::nullopt;
  const auto caps = stack_event_re().captures(t);
  if (!caps) return std::nullopt;
  std::string status(*caps->get(1));
  for (char& c : status) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return status;
}

}  // namespace

CloudFormationPlugin::CloudFormationPlugin()
    : InfraToolPlugin(InfraTool::CloudFormation, [](std::string_view text, const DictionaryEngine&) {
        return compact_cloudformation(text);
      }) {}

std::string compact_cloudformation(std::string_view text) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);

  std::optional<std::string_view> head;
  for (const Line& l : Lines(text)) {
    if (unicode::trim(l.text).empty()) continue;
    head = l.text;
    break;
  }

  std::map<std::string, std::uint64_t, std::less<>> counts;
  std::vector<std::string> rows;
  std::vector<std::string> failures;
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (t.empty() || (head && t == *head) || is_table_border(t)) continue;
    const std::optional<std::string> status = event_status(t);
    if (!status) {
      if (infra_tools_common::is_error_line(t)) {
        failures.emplace_back(t);
      } else {
        rows.push_back(compact_spaces(t));
      }
      continue;
    }
    ++counts[*status];
    rows.push_back(compact_spaces(t));
    if (contains(*status, "FAILED") || contains(*status, "ROLLBACK")) failures.push_back(rows.back());
  }

  if (!counts.empty()) {
    std::string line = "EVENTS:";
    for (const auto& [status, n] : counts) {
      line += ' ';
      line += status;
      line += '=';
      line += std::to_string(n);
    }
    out.push_back(std::move(line));
  }
  for (std::size_t i = 0; i < rows.size() && i < kMaxRows; ++i) out.push_back(std::move(rows[i]));
  for (std::size_t i = 0; i < failures.size() && i < kMaxFailures; ++i) {
    if (std::find(out.begin(), out.end(), failures[i]) == out.end()) out.push_back(std::move(failures[i]));
  }

  // Only a head line, blanks and borders: the listing's first non-blank lines are all there is.
  if (out.size() < 2) {
    std::size_t taken = 0;
    for (const Line& l : Lines(text)) {
      if (taken == kMaxRows) break;
      if (unicode::trim(l.text).empty()) continue;
      out.push_back(compact_spaces(l.text));
      ++taken;
    }
  }
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
