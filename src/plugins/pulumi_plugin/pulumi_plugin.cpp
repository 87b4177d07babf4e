#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "plugins/pulumi_plugin/pulumi_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;

// A resource step: its sign ("+-" is a replacement), the tree drawing of a child resource, the
// type (it holds a ":") and the name; the status column follows.
const Regex& resource_step_re() {
  return VT_REGEX(R"(^\s*(\+-|[+\-~])\s+(?:[│├└─]+\s*)*([\w./-]+:[\w:./-]+)\s+([\w./-]+))");
}

// Leading blanks and tabs of a line.
std::size_t indent_of(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// The compacted first line that contains `needle` (case as written), when there is one.
std::optional<std::string> first_line_with(std::string_view text, std::string_view needle) {
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    if (!contains(unicode::trim(line), needle)) return false;
    found = compact_spaces(line);
    return true;
  });
  return found;
}

// The status line of output that has no resource steps.
std::optional<std::string> status_line(std::string_view text) {
  if (unicode::contains_ascii_ci(text, "unchanged")) return first_line_with(text, "unchanged");
  if (unicode::contains_ascii_ci(text, "current stack outputs")) {
    std::size_t outputs = 0;
    for (const Line& l : Lines(text)) outputs += contains(unicode::trim_start(l.text), " : ");
    return "OUTPUTS: " + std::to_string(outputs);
  }
  if (unicode::contains_ascii_ci(text, "successfully installed plugin")) {
    return first_line_with(text, "Successfully installed");
  }
  std::optional<std::string> found;
  for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with('v')) return false;
    found = std::string(line);
    return true;
  });
  return found;
}

}  // namespace

PulumiPlugin::PulumiPlugin() : InfraToolPlugin(InfraTool::Pulumi, compact_pulumi) {}

std::string compact_pulumi(std::string_view text, const DictionaryEngine& engine) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);

  std::vector<std::string> steps;
  std::size_t added = 0, updated = 0, deleted = 0, replaced = 0;
  // The indentation of the "error:" line whose message is being read: its detail lines (the
  // provider's reason, a status code) stand further in, and are kept with it.
  // No "error:" line is being read while it is kNoErrorIndent (a plain value: g++ -O1 with the
  // thread sanitizer took a std::optional here for read before set).
  constexpr std::size_t kNoErrorIndent = static_cast<std::size_t>(-1);
  std::size_t error_indent = kNoErrorIndent;
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (error_indent != kNoErrorIndent) {
      if (!t.empty() && indent_of(l.text) > error_indent) {
        out.emplace_back(t);
        continue;
      }
      error_indent = kNoErrorIndent;
    }
    if (!t.empty() && (t[0] == '+' || t[0] == '-' || t[0] == '~')) {
      if (const auto caps = resource_step_re().captures(t)) {
        const std::string_view sign = *caps->get(1);
        std::string_view letter = "M";
        if (sign == "+-") {
          letter = "R";
          ++replaced;
        } else if (sign == "+") {
          letter = "A";
          ++added;
        } else if (sign == "-") {
          letter = "D";
          ++deleted;
        } else {
          ++updated;
        }
        std::string resource(*caps->get(2));
        resource += ' ';
        resource += *caps->get(3);
        std::string line(letter);
        line += ' ';
        line += engine.is_bound() ? to_readable_path_token(*engine.manager(), resource) : resource;
        // A step that failed says so in its status column ("**creating failed**  1 error").
        const std::string_view status = unicode::trim(t.substr(caps->whole().end));
        if (infra_tools_common::is_error_line(status)) {
          line += ' ';
          line += compact_spaces(status);
        }
        steps.push_back(std::move(line));
        continue;
      }
    }
    if (t.size() >= 10 && t.starts_with("Resources:")) {
      out.push_back(compact_spaces(t));
    } else if (infra_tools_common::is_error_line(t)) {
      out.emplace_back(t);
      if (starts_with_ascii_ci(t, "error:")) error_indent = indent_of(l.text);
    }
  }

  if (!steps.empty()) {
    std::string ops = "OPS: +" + std::to_string(added) + " ~" + std::to_string(updated) + " -" +
                      std::to_string(deleted);
    if (replaced > 0) ops += " +-" + std::to_string(replaced);
    out.push_back(std::move(ops));
    for (std::string& s : steps) out.push_back(std::move(s));
  }

  if (out.size() <= 1) {
    if (auto status = status_line(text)) out.push_back(std::move(*status));
  }
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
