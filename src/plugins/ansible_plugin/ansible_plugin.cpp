#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/ansible_plugin/ansible_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;

const Regex& task_header_re() { return VT_REGEX(R"(^TASK \[(.+?)\])"); }
const Regex& handler_header_re() { return VT_REGEX(R"(^RUNNING HANDLER \[(.+?)\])"); }
// A failed loop item names its item before the arrow ("failed: [web1] (item=nginx) => {...}"),
// other results after it ("changed: [web1] => (item=nginx)"); group 3 is the item written before.
const Regex& host_result_re() {
  return VT_REGEX(
      R"(^(ok|changed|failed|unreachable|skipping): \[([^\]]+)\](?:\s+\(item=(.*?)\))?(?:\s*=>\s*(.+))?$)");
}
const Regex& recap_row_re() { return VT_REGEX(R"(^(\S+)\s+:\s+(.+)$)"); }
const Regex& host_label_re() { return VT_REGEX(R"(^([^\[]+)\[([^\]]+)\]$)"); }
const Regex& msg_field_re() { return VT_REGEX(R"re("msg"\s*:\s*"([^"]+)")re"); }
const Regex& loop_item_re() { return VT_REGEX(R"(^\(item=([^)]+)\))"); }
const Regex& syntax_location_re() { return VT_REGEX(R"('([^']+)': line (\d+), column (\d+))"); }

constexpr std::array<std::string_view, 5> kResultWords = {"ok: [", "changed: [", "failed: [",
                                                          "unreachable: [", "skipping: ["};

bool may_be_host_result(std::string_view t) {
  return std::any_of(kResultWords.begin(), kResultWords.end(),
                     [&](std::string_view w) { return t.starts_with(w); });
}

// What one playbook run leaves for the summary, gathered in one pass over the lines.
struct Run {
  std::vector<std::string> task_order;
  // task key -> result word -> host labels (in order of arrival, repeats kept)
  std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> results;
  std::map<std::string, std::vector<std::string>, std::less<>> details;
  std::vector<std::string> recap_rows;

  void open_task(std::string key, std::string& current) {
    if (std::find(task_order.begin(), task_order.end(), key) == task_order.end()) task_order.push_back(key);
    current = std::move(key);
  }
};

}  // namespace

AnsiblePlugin::AnsiblePlugin()
    : InfraToolPlugin(InfraTool::Ansible,
                      [](std::string_view text, const DictionaryEngine&) { return compact_ansible(text); }) {}

std::string compact_ansible_syntax_error(std::string_view text) {
  bool error_seen = false;
  std::optional<std::string> problem;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.starts_with("ERROR!")) {
      error_seen = true;
      return false;
    }
    if (!error_seen || t.empty() || t.starts_with("The ")) return false;
    problem = compact_spaces(t);
    return true;
  });
  std::string out = "ERROR! YAML syntax: ";
  out += problem ? *problem : std::string("unknown syntax problem");
  if (const auto caps = syntax_location_re().captures(text)) {
    out += " @";
    out += *caps->get(1);
    out += ':';
    out += *caps->get(2);
    out += ':';
    out += *caps->get(3);
  }
  return out;
}

std::optional<std::string> compact_ansible_detail(std::string_view result_word, std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (t.empty()) return std::nullopt;
  if (const auto caps = msg_field_re().captures(t)) return "msg=" + compact_spaces(*caps->get(1));
  if (result_word == "failed" || result_word == "unreachable" ||
      contains_any_ascii_ci(t, {"error", "exception", "stderr", "traceback"})) {
    return compact_spaces(t);
  }
  return std::nullopt;
}

std::optional<std::string> compact_ansible_loop_item(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (!t.starts_with("(item=")) return std::nullopt;
  const auto caps = loop_item_re().captures(t);
  if (!caps) return std::nullopt;
  return compact_spaces(*caps->get(1));
}

std::string compact_ansible_hosts(const std::vector<std::string>& labels) {
  std::vector<std::string> entries;
  std::map<std::string, std::vector<std::string>, std::less<>> grouped;
  for (const std::string& label : labels) {
    if (const auto caps = host_label_re().captures(label)) {
      grouped[std::string(*caps->get(1))].emplace_back(*caps->get(2));
    } else {
      entries.push_back(label);
    }
  }
  for (const auto& [prefix, parts] : grouped) entries.push_back(prefix + "[" + join(parts, ",") + "]");
  return join(entries, ",");
}

std::string compact_ansible(std::string_view text) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);

  if (contains(text, "ERROR! Syntax Error")) {
    out.push_back(compact_ansible_syntax_error(text));
    return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
  }

  Run run;
  std::string current;
  bool error_context = false;
  bool recap_mode = false;
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (t.starts_with("PLAY RECAP")) {
      error_context = false;
      recap_mode = true;
      continue;
    }
    // A play after the recap is another run pasted below the first: its results count again.
    if (t.starts_with("PLAY [")) recap_mode = false;
    if (t.starts_with("TASK [")) {
      if (const auto caps = task_header_re().captures(t)) {
        run.open_task(std::string(*caps->get(1)), current);
        error_context = false;
        continue;
      }
    }
    if (t.starts_with("RUNNING HANDLER [")) {
      if (const auto caps = handler_header_re().captures(t)) {
        run.open_task("HANDLER " + std::string(*caps->get(1)), current);
        error_context = false;
        continue;
      }
    }
    if (recap_mode) {
      if (const auto caps = recap_row_re().captures(t)) {
        run.recap_rows.push_back(std::string(*caps->get(1)) + " " + compact_spaces(*caps->get(2)));
      } else if (infra_tools_common::is_error_line(t)) {
        out.emplace_back(t);
      }
      continue;
    }
    if (may_be_host_result(t)) {
      if (const auto caps = host_result_re().captures(t)) {
        const std::string_view word = *caps->get(1);
        std::string label(*caps->get(2));
        const std::optional<std::string_view> before = caps->get(3);
        const std::optional<std::string_view> rest = caps->get(4);
        // The loop item stands before the arrow (a failed item) or is all that follows it; what
        // follows it otherwise is the result's payload.
        std::optional<std::string> item;
        bool payload = false;
        if (before) {
          item = compact_spaces(*before);
          payload = rest.has_value();
        } else if (rest) {
          item = compact_ansible_loop_item(*rest);
          payload = !item;
        }
        if (item) {
          label += '[';
          label += *item;
          label += ']';
        }
        if (payload) {
          // The payload of a failure holds its reason (msg, rc, stderr): the line stays whole
          // among the error lines, in its place.
          if (word == "failed" || word == "unreachable") {
            out.emplace_back(t);
          } else if (auto detail = compact_ansible_detail(word, *rest)) {
            run.details[current].push_back(std::move(*detail));
          }
        }
        run.results[current][std::string(word)].push_back(std::move(label));
        continue;
      }
    }
    if (infra_tools_common::is_error_line(t)) {
      out.emplace_back(t);
      error_context = true;
    } else if (error_context && !t.empty()) {
      out.push_back(compact_spaces(t));
    }
  }

  for (const std::string& key : run.task_order) {
    const auto found = run.results.find(key);
    if (found == run.results.end()) continue;
    std::string line = "TASK [" + key + "]";
    for (const auto& [word, labels] : found->second) {
      line += ' ';
      line += word;
      line += ':';
      line += compact_ansible_hosts(labels);
    }
    if (const auto d = run.details.find(key); d != run.details.end()) {
      line += " detail:";
      line += join(d->second, "; ");
    }
    out.push_back(std::move(line));
  }
  if (!run.recap_rows.empty()) out.push_back("RECAP: " + join(run.recap_rows, " | "));
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
