/*
 * Summarises one Helm command's output as an anchor line (the first non-empty line) plus a few
 * gathered lines. Each trimmed line goes to the release-report fields, the resource names or the
 * error lines, and indented reasons after a failed repository update are copied through. Only when
 * no field or resource turns up does the kind of text decide one status line.
 */
#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/helm_plugin/helm_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;

constexpr std::array<std::string_view, 9> kReportPrefixes = {
    "NAME:",       "LAST DEPLOYED:", "NAMESPACE:",      "STATUS:", "REVISION:",
    "TEST SUITE:", "Last Started:",  "Last Completed:", "Phase:"};
constexpr std::array<std::string_view, 4> kResourcePrefixes = {"deployment/", "service/", "configmap/",
                                                               "secret/"};

bool starts_with_any(std::string_view t, const auto& prefixes) {
  for (std::string_view p : prefixes) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  // Counts non-overlapping occurrences, because the search resumes past each match: "aa" in "aaa"
  // counts once.
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The compacted first line that contains `needle` (case as written), when there is one.
void push_first_line_with(std::vector<std::string>& out, std::string_view text, std::string_view needle) {
  // Returning true ends the walk, so at most one line is added, and the match is case-sensitive.
  for_each_line(text, [&](std::string_view line) {
    if (!contains(line, needle)) return false;
    out.push_back(compact_spaces(line));
    return true;
  });
}

}  // namespace

// The dictionary engine is ignored, so Helm output is summarised from its text alone.
HelmPlugin::HelmPlugin()
    : InfraToolPlugin(InfraTool::Helm,
                      [](std::string_view text, const DictionaryEngine&) { return compact_helm(text); }) {}

std::string compact_helm(std::string_view text) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);

  std::vector<std::string> status;
  std::set<std::string, std::less<>> resources;
  // A repository that `helm repo update` could not reach names itself on one line and gives
  // the reason on the indented lines after it, which seldom hold an error word.
  bool in_failed_update = false;
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (in_failed_update) {
      // A reason line must start with a space or tab and hold more than blanks. The first other
      // line ends the block and is then handled like any line.
      if (!t.empty() && t.size() < l.text.size() && (l.text[0] == ' ' || l.text[0] == '\t')) {
        out.emplace_back(t);
        continue;
      }
      in_failed_update = false;
    }
    if (contains(t, "Unable to get an update from")) {
      in_failed_update = true;
      if (out.size() != 1 || out.front() != t) out.push_back(compact_spaces(t));  // not the anchor again
      continue;
    }
    if (starts_with_any(t, kReportPrefixes)) {
      status.push_back(compact_spaces(t));
    } else if (starts_with_any(t, kResourcePrefixes)) {
      std::size_t pos = 0;
      // The set drops repeats and sorts, so "service/b" and "deployment/a" give "RES:
      // deployment/a,service/b".
      resources.emplace(next_white_space_word(t, pos));
    } else if (infra_tools_common::is_error_line(t)) {
      status.emplace_back(t);
    }
  }

  if (!status.empty()) {
    std::string line;
    // Fields and error lines keep their input order, e.g. "NAME: web | STATUS: deployed".
    for (std::size_t i = 0; i < status.size(); ++i) {
      if (i > 0) line += " | ";
      line += status[i];
    }
    out.push_back(std::move(line));
  }
  if (!resources.empty()) {
    std::string line = "RES: ";
    bool first = true;
    for (const std::string& r : resources) {
      if (!first) line += ',';
      line += r;
      first = false;
    }
    out.push_back(std::move(line));
  }

  // The kind tests ignore ASCII case but the counts do not.
  if (status.empty() && resources.empty()) {
    if (unicode::contains_ascii_ci(text, "update complete")) {
      out.push_back("REPO_UPDATE: repos=" + std::to_string(count_of(text, "Successfully got an update")));
    } else if (unicode::contains_ascii_ci(text, "saving ") && unicode::contains_ascii_ci(text, "charts")) {
      out.push_back("DEPS: downloads=" + std::to_string(count_of(text, "Downloading ")));
    } else if (unicode::contains_ascii_ci(text, "uninstalled")) {
      push_first_line_with(out, text, "uninstalled");
    } else {
      push_first_line_with(out, text, "Version:");
    }
  }
  // With only the anchor gathered, the input comes back unchanged.
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
