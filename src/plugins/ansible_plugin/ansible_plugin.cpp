#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The lines of one task, from its header (or from the start of the text) to the next task,
// handler or recap, held until it is known whether the task failed: a failed task reaches the
// reader whole and as written, a task that did not fail only through its summary line.
struct Block {
  std::string key;
  // Where its lines stand in the text: [begin, end).
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::pair<std::string, std::string>> results;  // result word, host label
  std::vector<std::string> details;
  bool failed = false;
};

// What one playbook run leaves for the summary, gathered in one pass over the lines. A summary
// line stands where its task first appeared, among the failed tasks kept whole, so that no line
// is read as belonging to another task.
struct Run {
  std::vector<std::string> out;
  // task key -> result word -> host labels (in order of arrival, repeats kept)
  std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> results;
  std::map<std::string, std::vector<std::string>, std::less<>> details;
  // task key -> where its summary line stands in `out`
  std::map<std::string, std::size_t, std::less<>> slots;
  std::vector<std::string> recap_rows;
  // Where each "PLAY RECAP" stood in `out`: the recap line takes the last of them, after every
  // run pasted above it and before what follows it.
  std::vector<std::size_t> recap_slots;

  // `anchor` is the offset of the anchor line in the text: a block that opens the text does
  // not repeat it (the lines before it are blank).
  void close(Block& block, std::string_view text, std::size_t anchor) {
    if (block.failed) {
      const std::size_t first = out.size();
      for (const Line& l : Lines(text.substr(block.begin, block.end - block.begin))) {
        if (block.begin + l.offset > anchor) out.emplace_back(l.text);
      }
      // The blank lines that close a block only part it from the next task.
      while (out.size() > first && unicode::trim(out.back()).empty()) out.pop_back();
    } else if (!block.key.empty()) {
      if (!slots.contains(block.key)) {
        slots.emplace(block.key, out.size());
        out.emplace_back();
      }
      auto& words = results[block.key];
      for (auto& [word, label] : block.results) words[word].push_back(std::move(label));
      if (!block.details.empty()) {
        auto& kept = details[block.key];
        for (std::string& d : block.details) kept.push_back(std::move(d));
      }
    }
    block = Block{};
  }

  // The output lines, each summary in its place; the place of a task without results goes.
  std::vector<std::string> finish() {
    std::vector<bool> kept(out.size(), true);
    for (const auto& [key, slot] : slots) {
      const auto found = results.find(key);
      kept[slot] = found != results.end() && !found->second.empty();
      if (!kept[slot]) continue;
      std::string& line = out[slot];
      line = "TASK [" + key + "]";
      for (const auto& [word, labels] : found->second) {
        line += ' ';
        line += word;
        line += ':';
        line += compact_ansible_hosts(labels);
      }
      if (const auto d = details.find(key); d != details.end()) {
        line += " detail:";
        line += join(d->second, "; ");
      }
    }
    for (const std::size_t slot : recap_slots) kept[slot] = false;
    if (!recap_slots.empty() && !recap_rows.empty()) {
      out[recap_slots.back()] = "RECAP: " + join(recap_rows, " | ");
      kept[recap_slots.back()] = true;
    }
    std::vector<std::string> lines;
    lines.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (kept[i]) lines.push_back(std::move(out[i]));
    }
    return lines;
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
  Run run;
  infra_tools_common::push_anchor(run.out, text);

  if (contains(text, "ERROR! Syntax Error")) {
    run.out.push_back(compact_ansible_syntax_error(text));
    return infra_tools_common::fallback_if_anchor_only(std::move(run.out), text);
  }
  std::size_t anchor = std::string_view::npos;

  Block block;
  std::string current;
  bool recap_mode = false;
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (anchor == std::string_view::npos && !t.empty()) anchor = l.offset;
    if (t.starts_with("PLAY RECAP")) {
      run.close(block, text, anchor);
      recap_mode = true;
      run.recap_slots.push_back(run.out.size());
      run.out.emplace_back();
      continue;
    }
    // A play after the recap is another run pasted below the first: its results count again.
    if (recap_mode && t.starts_with("PLAY [")) {
      recap_mode = false;
      block.key = current;
      block.begin = l.offset;
    }
    std::optional<std::string> header;
    if (t.starts_with("TASK [")) {
      if (const auto caps = task_header_re().captures(t)) header = std::string(*caps->get(1));
    } else if (t.starts_with("RUNNING HANDLER [")) {
      if (const auto caps = handler_header_re().captures(t)) header = "HANDLER " + std::string(*caps->get(1));
    }
    if (header) {
      current = std::move(*header);
      if (recap_mode) continue;
      run.close(block, text, anchor);
      block.key = current;
      block.begin = l.offset;
      block.end = l.next_offset();
      continue;
    }
    if (recap_mode) {
      if (const auto caps = recap_row_re().captures(t)) {
        run.recap_rows.push_back(std::string(*caps->get(1)) + " " + compact_spaces(*caps->get(2)));
      } else if (infra_tools_common::is_error_line(t)) {
        run.out.emplace_back(t);
      }
      continue;
    }
    block.end = l.next_offset();
    if (may_be_host_result(t)) {
      if (const auto caps = host_result_re().captures(t)) {
        const std::string_view word = *caps->get(1);
        if (word == "failed" || word == "unreachable") {
          block.failed = true;
          continue;
        }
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
          if (auto detail = compact_ansible_detail(word, *rest)) block.details.push_back(std::move(*detail));
        }
        block.results.emplace_back(word, std::move(label));
        continue;
      }
    }
    if (infra_tools_common::is_error_line(t)) block.failed = true;
  }
  run.close(block, text, anchor);
  return infra_tools_common::fallback_if_anchor_only(run.finish(), text);
}

}  // namespace vantrel::plugins
