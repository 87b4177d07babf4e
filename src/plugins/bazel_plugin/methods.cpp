/*
 * Turns the console output of one Bazel command into summary lines behind the anchor line that
 * push_anchor puts first. compact_bazel tries, in order, a "VER" line for `bazel version`, then a
 * "TARGETS[n]:" list for `bazel query`, then filter_lines. filter_lines keeps analysis, timing,
 * test-result and error lines plus the target blocks. When the filter keeps nothing beyond the
 * anchor, a status line for query, sync or clean is added. Each path ends in
 * fallback_if_anchor_only.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/bazel_plugin/types.hpp"
#include "plugins/infra_tools_common.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;
using infra_tools_common::is_error_line;

// The rest of the first trimmed line that starts with `prefix`.
std::optional<std::string_view> first_value(std::string_view text, std::string_view prefix) {
  std::optional<std::string_view> found;
  // The lambda answers true on the first matching line. The returned view points into `text`, so
  // it is valid only as long as the caller's text.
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
  // The untrimmed line's first code point is decoded, so indentation by any Unicode white space,
  // not only ASCII blanks, marks an output file.
  std::size_t i = 0;
  return unicode::is_white_space(unicode::decode_utf8(line, i));
}

bool is_test_result(std::string_view t) {
  if (!t.starts_with("//")) return false;
  // Only PASSED and FAILED count, either followed by a blank ("//a:b  PASSED in 0.4s") or ending
  // the line ("//a:b FAILED").
  if (contains(t, " PASSED ") || contains(t, " FAILED ")) return true;
  return t.size() >= 7 && (t.ends_with(" PASSED") || t.ends_with(" FAILED"));
}

// The lines a build, test or run keeps. A "Target ... up-to-date:" or "... built" line opens a
// block whose indented lines (the output files) are kept; other lines of the block are dropped
// unless they report an error, which a reader of the summary must not lose. A blank line or an
// "INFO:" line ends the block.
void filter_lines(std::string_view text, std::vector<std::string>& out) {
  bool in_target_block = false;
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (t.empty()) {
      in_target_block = false;
      continue;
    }
    // A header is tested before the in-block rule, so a second header inside a block starts a new
    // block and is kept itself.
    if (t.size() >= 7 && t.starts_with("Target ") && (contains(t, " up-to-date") || t.ends_with(" built"))) {
      out.push_back(compact_spaces(t));
      in_target_block = true;
      continue;
    }
    // An "info:" line ends the block and falls through to the keep test below, where, for example,
    // "INFO: Build completed" is kept.
    if (in_target_block && !starts_with_ascii_ci(t, "info:")) {
      // Indentation is judged on the raw line, but the trimmed, space-compacted text is what gets
      // stored.
      if (starts_with_white_space(l.text) || is_error_line(t)) out.push_back(compact_spaces(t));
      continue;
    }
    in_target_block = false;
    const bool keep =
        starts_with_ascii_ci(t, "info: analyzed") || starts_with_ascii_ci(t, "info: found") ||
        starts_with_ascii_ci(t, "info: elapsed time") || starts_with_ascii_ci(t, "info: build completed") ||
        starts_with_ascii_ci(t, "info: build did not complete") ||
        contains_any_ascii_ci(t, {"processes:", "undefined:"}) || starts_with_ascii_ci(t, "build label:") ||
        starts_with_ascii_ci(t, "build target:") || is_test_result(t) || is_error_line(t);
    if (keep) out.push_back(compact_spaces(t));
  }
}

}  // namespace

// The dictionary engine handed to the compaction function is ignored.
BazelPlugin::BazelPlugin()
    : InfraToolPlugin(InfraTool::Bazel,
                      [](std::string_view text, const DictionaryEngine&) { return compact_bazel(text); }) {}

std::string compact_bazel(std::string_view text) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);
  // The phrase may stand anywhere in the text, in any ASCII case.
  const bool is_query = unicode::contains_ascii_ci(text, "bazel query");

  if (unicode::contains_ascii_ci(text, "bazel version")) {
    // Without a "Build label: " line the version branch is skipped and the text is handled like
    // any other output.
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
      // Example: lines "//a:b" and "  //c:d" give "TARGETS[2]: //a:b, //c:d".
      std::string line = "TARGETS[" + std::to_string(targets.size()) + "]: ";
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i > 0) line += ", ";
        line += targets[i];
      }
      out.push_back(std::move(line));
      return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
    }
  }

  filter_lines(text, out);

  // The anchor is always out's first entry, so a size under 2 means the filter kept nothing.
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
  }
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
