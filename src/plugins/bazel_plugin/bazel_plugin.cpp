#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/bazel_plugin/bazel_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;
using infra_tools_common::is_error_line;

// The rest of the first trimmed line that starts with `prefix`.
std::optional<std::string_view> first_value(std::string_view text, std::string_view prefix) {
  std::optional<std::string_view> found;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (!t.starts_with(prefix)) return false;
    found = t.substr(prefix.size());
    return true;
  });
  return found;
}

bool starts_with_white_space(std::string_view line) {
  if (line.empty()) return false;
  std::size_t i = 0;
  return unicode::is_white_space(unicode::decode_utf8(line, i));
}

// A line of the test summary: a label, blanks and the status ("//lib:io_test   FAILED in 1.2s").
// Returns whether it is one and, through `failing`, whether the status is not a pass.
bool is_test_result(std::string_view t, bool& failing) {
  if (!t.starts_with("//")) return false;
  failing = true;
  if (contains(t, " FAILED ") || (t.size() >= 7 && t.ends_with(" FAILED"))) return true;
  if (contains_any(t, {" TIMEOUT ", " NO STATUS", " FLAKY, ", " INCOMPLETE", " REMOTE FAILURE"}) ||
      t.ends_with(" TIMEOUT"))
    return true;
  failing = false;
  return contains(t, " PASSED ") || (t.size() >= 7 && t.ends_with(" PASSED"));
}

// What the filter made of a text: whether it took any line of Bazel's own (an error line is
// not one).
struct Filtered {
  bool recognised = false;
};

// The lines a build, test or run keeps. A "Target ... up-to-date:" or "... built" line opens a
// block whose indented lines (the output files) are kept; other lines of the block are dropped
// unless they report an error, which a reader of the summary must not lose. A blank line or an
// "INFO:" line ends the block. The indented log paths under a test that did not pass are kept
// too, as is the "FAIL: //t (see .../test.log)" line and the count of executed tests.
Filtered filter_lines(std::string_view text, std::vector<std::string>& out) {
  Filtered f;
  bool in_target_block = false;
  bool in_test_logs = false;
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (t.empty()) {
      in_target_block = false;
      in_test_logs = false;
      continue;
    }
    if (t.size() >= 7 && t.starts_with("Target ") && (contains(t, " up-to-date") || t.ends_with(" built"))) {
      out.push_back(compact_spaces(t));
      in_target_block = true;
      f.recognised = true;
      continue;
    }
    if (in_target_block && !starts_with_ascii_ci(t, "info:")) {
      if (starts_with_white_space(l.text) || is_error_line(t)) out.push_back(compact_spaces(t));
      continue;
    }
    in_target_block = false;
    if (in_test_logs && starts_with_white_space(l.text)) {
      out.push_back(compact_spaces(t));
      continue;
    }
    in_test_logs = false;
    bool failing = false;
    if (is_test_result(t, failing)) {
      out.push_back(compact_spaces(t));
      in_test_logs = failing;
      f.recognised = true;
      continue;
    }
    const bool own =
        starts_with_ascii_ci(t, "info: analyzed") || starts_with_ascii_ci(t, "info: found") ||
        starts_with_ascii_ci(t, "info: elapsed time") || starts_with_ascii_ci(t, "info: build completed") ||
        starts_with_ascii_ci(t, "info: build did not complete") ||
        contains_any_ascii_ci(t, {"processes:", "undefined:"}) || starts_with_ascii_ci(t, "build label:") ||
        starts_with_ascii_ci(t, "build target:") || t.starts_with("FAIL: //") || t.starts_with("TIMEOUT: //") ||
        t.starts_with("FLAKY: //") || (t.starts_with("Executed ") && contains(t, " out of "));
    f.recognised = f.recognised || own;
    if (own || is_error_line(t)) out.push_back(compact_spaces(t));
  }
  return f;
}

}  // namespace

BazelPlugin::BazelPlugin()
    : InfraToolPlugin(InfraTool::Bazel,
                      [](std::string_view text, const DictionaryEngine&) { return compact_bazel(text); }) {}

std::string compact_bazel(std::string_view text) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);
  const bool is_query = unicode::contains_ascii_ci(text, "bazel query");

  if (unicode::contains_ascii_ci(text, "bazel version")) {
    if (const auto label = first_value(text, "Build label: ")) {
      std::string line = "VER " + std::string(*label);
      if (const auto target = first_value(text, "Build target: ")) {
        line += " target=";
        line += *target;
      }
      out.push_back(std::move(line));
      return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
    }
  }

  if (is_query) {
    std::vector<std::string_view> targets;
    for (const Line& l : Lines(text)) {
      const std::string_view t = unicode::trim(l.text);
      if (t.size() >= 2 && t.starts_with("//")) targets.push_back(t);
    }
    if (!targets.empty()) {
      std::string line = "TARGETS[" + std::to_string(targets.size()) + "]: ";
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) line += ", ";
        line += targets[i];
      }
      out.push_back(std::move(line));
      return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
    }
  }

  const Filtered filtered = filter_lines(text, out);

  if (out.size() < 2) {
    if (is_query) {
      std::size_t count = 0;
      for (const Line& l : Lines(text)) count += l.text.size() >= 2 && l.text.starts_with("//");
      out.push_back("TARGETS: " + std::to_string(count));
    } else if (unicode::contains_ascii_ci(text, "bazel sync")) {
      out.emplace_back("SYNC: repositories up-to-date");
    } else if (unicode::contains_ascii_ci(text, "bazel clean")) {
      out.emplace_back("CLEAN: output base removed");
    }
  } else if (!filtered.recognised) {
    // Error lines alone are no Bazel output: a follow-up handed a jest run or a compiler log
    // would keep their error lines and drop the test names and values around them.
    return std::string(text);
  }
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
