/*
 * Compacts the output of the `repo` tool for a reader with little room. compact_repo_log_for_ai
 * dispatches: input below kShortInput comes back unchanged, the first routed word after "repo"
 * picks the status, upload or sync compactor, and anything else goes to compact_lines. Every
 * compactor walks the trimmed lines, skips empty ones and writes short tagged rows ("PRJ:", "BR:",
 * "M:", "D:") joined by newlines. The status and other entries are the same dispatcher run under
 * spans of their own. Only the upload compactor carries state between lines: the project named by
 * the last "Upload project:" line labels each later pushed reference.
 */
#include "plugins/vcs/repo/vcs_repo_compact.hpp"

#include <optional>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_hosting_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_repo {

namespace {

using namespace vcs_hosting;
using unicode::trim;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

std::string_view strip_trailing(std::string_view text, char c) {
  while (text.ends_with(c)) text.remove_suffix(1);
  return text;
}

// The line is compared in lower case, so "Downloading" and "downloading" both count as chatter.
// The last two phrases must match the whole line.
bool is_chatter(std::string_view line) {
  const std::string l = lower(line);
  return starts_with_any(l, {"downloading", "syncing:", "staged changes in:", "upload project:",
                             "repo initialized", "your identity", "will use a mirror", "repo:"}) ||
         l == "syncing done." || l == "listing projects ...";
}

// "@@ -a,b +c,d @@ section" as "@@-a,b->+c,d@@"; nothing when the header holds no text
// between its first "@@ " and its last " @@" (as in "@@ @@", where the two overlap).
std::optional<std::string> hunk_header(std::string_view line) {
  // For example "@@ -1,2 +1,3 @@ foo" gives "@@-1,2->+1,3@@": the section text after the closing "
  // @@" is dropped. Without a closing " @@", everything after the opening "@@ " is kept.
  const std::size_t open = line.find("@@ ");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + 3;
  std::size_t end = line.rfind(" @@");
  if (end == std::string_view::npos) end = line.size();
  if (end < start) return std::nullopt;
  return cat({"@@", replace_all(line.substr(start, end - start), " ", "->"), "@@"});
}

// A line opening with three signs ("+++", "---") is left to the other tests. Otherwise the sign is
// kept and the rest is trimmed, so "+  x = 1 " becomes "+x = 1".
std::optional<std::string> changed_line(std::string_view line, char sign) {
  const char triple[] = {sign, sign, sign, '\0'};
  if (!line.starts_with(sign) || line.starts_with(triple)) return std::nullopt;
  return cat({std::string_view(&sign, 1), trim(line.substr(1))});
}

std::string compact_lines(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    // Only the first line opening with "repo " is kept as the command. Later ones go through the
    // chatter test and the remaining tests like any other line.
    if (!command_kept && line.starts_with("repo ")) {
      command_kept = true;
      out.emplace_back(line);
      continue;
    }
    if (is_chatter(line)) continue;
    if (starts_with_any(line, {"ssh://", "http://", "https://"})) continue;
    // For example "diff --git a/src/x.c b/src/x.c" becomes "D:src/x.c". A header without " b/"
    // falls through to the tests below.
    if (line.starts_with("diff --git ")) {
      if (const std::size_t a = line.find(" a/"); a != std::string_view::npos) {
        if (const std::size_t b = line.find(" b/", a + 3); b != std::string_view::npos) {
          out.push_back(cat({"D:", line.substr(a + 3, b - a - 3)}));
          continue;
        }
      }
    }
    // This skip runs after the diff header test, so the file headers drop out but "diff --git"
    // still gives a "D:" row.
    if (starts_with_any(line, {"index ", "--- ", "+++ "})) continue;
    // An "@@" line that hunk_header rejects falls through to the later tests.
    if (line.starts_with("@@")) {
      if (auto hunk = hunk_header(line)) {
        out.push_back(std::move(*hunk));
        continue;
      }
    }
    if (auto added = changed_line(line, '+')) {
      out.push_back(std::move(*added));
      continue;
    }
    if (auto removed = changed_line(line, '-')) {
      out.push_back(std::move(*removed));
      continue;
    }
    out.push_back(alert_or_line(line));
  }
  return join_lines(out);
}

// A file line of `repo status` without its leading hyphens and ASCII white space.
std::string_view file_line_rest(std::string_view line) {
  // A line made only of hyphens and white space gives an empty view, so none of the file tags
  // match it.
  const std::size_t at = line.find_first_not_of("- \t\n\f\r");
  return at == std::string_view::npos ? std::string_view() : line.substr(at);
}

}  // namespace

// The status and other modes are the log mode under spans of their own.
std::string compact_repo_status_for_ai(std::string_view text) {
  return run_entry("compact_repo_status_for_ai", text, &compact_repo_log_for_ai, EntryGuard::AsIs);
}

std::string compact_repo_other_for_ai(std::string_view text) {
  return run_entry("compact_repo_other_for_ai", text, &compact_repo_log_for_ai, EntryGuard::AsIs);
}

std::string compact_repo_log_for_ai(std::string_view text) {
  if (text.size() < kShortInput) return std::string(text);
  // When routing yields words after "repo", only the first word picks a compactor. Any other first
  // word falls through to the line compactor.
  if (const auto words = routed_words(text, "repo")) {
    const std::string& first = (*words)[0];
    if (first == "status") return compact_repo_status_cmd(text);
    if (first == "upload") return compact_repo_upload(text);
    if (first == "sync") return compact_repo_sync(text);
  }
  return compact_lines(text);
}

std::string compact_repo_status_cmd(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    // Echoed command lines after the first one are dropped.
    if (line.starts_with("repo status")) {
      if (!command_kept) out.emplace_back(line);
      command_kept = true;
      continue;
    }
    // For example "project app/ branch dev (not pushed)" becomes "PRJ:app BR:dev (not pushed)".
    // The note is taken from the last "(". A project line without "branch " is kept whole.
    if (line.starts_with("project ")) {
      const std::string_view after = line.substr(8);
      const std::size_t at = after.find("branch ");
      if (at == std::string_view::npos) {
        out.emplace_back(line);
        continue;
      }
      const std::string_view project = strip_trailing(trim(after.substr(0, at)), '/');
      const std::string_view rest = trim(after.substr(at + 7));
      const std::size_t paren = rest.rfind('(');
      if (paren == std::string_view::npos) {
        out.push_back(cat({"PRJ:", project, " BR:", rest}));
      } else {
        const std::string_view note = trim(strip_trailing(rest.substr(paren + 1), ')'));
        out.push_back(cat({"PRJ:", project, " BR:", trim(rest.substr(0, paren)), " (", note, ")"}));
      }
      continue;
    }
    // Only Modified, Added and Deleted file lines become rows. Any other "- " line is dropped.
    if (line.starts_with("- ")) {
      const std::string_view rest = file_line_rest(line);
      if (rest.starts_with("Modified:")) {
        out.push_back(cat({"M:", trim(rest.substr(9))}));
      } else if (rest.starts_with("Added:")) {
        out.push_back(cat({"A:", trim(rest.substr(6))}));
      } else if (rest.starts_with("Deleted:")) {
        out.push_back(cat({"D:", trim(rest.substr(8))}));
      }
      continue;
    }
    out.emplace_back(line);
  }
  return join_lines(out);
}

// For example "project app/: HEAD is now at 1a2b3c msg" becomes "PRJ:app @1a2b3c msg". Unlike
// is_chatter, the progress tests here are case-sensitive.
std::string compact_repo_sync(std::string_view text) {
  std::vector<std::string> out;
  bool command_kept = false;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("repo sync")) {
      if (!command_kept) out.emplace_back(line);
      command_kept = true;
      continue;
    }
    if (line.starts_with("Downloading") || line.starts_with("Syncing:") || line == "Syncing done.") continue;
    if (line.starts_with("project ")) {
      static constexpr std::string_view kHead = ": HEAD is now at ";
      const std::string_view after = line.substr(8);
      const std::size_t at = after.find(kHead);
      if (at == std::string_view::npos) {
        out.emplace_back(line);
      } else {
        out.push_back(cat(
            {"PRJ:", strip_trailing(after.substr(0, at), '/'), " @", trim(after.substr(at + kHead.size()))}));
      }
      continue;
    }
    out.emplace_back(line);
  }
  return join_lines(out);
}

std::string compact_repo_upload(std::string_view text) {
  std::vector<std::string> out;
  std::optional<std::string> project;
  for (std::string_view line : trimmed_lines(text)) {
    if (line.empty()) continue;
    // Every "repo upload" line is kept, not only the first one.
    if (line.starts_with("repo upload")) {
      out.emplace_back(line);
      continue;
    }
    if (line.starts_with("Upload project:")) {
      // The stored project labels every later reference line until the next "Upload project:" line
      // replaces it.
      project = std::string(strip_trailing(trim(line.substr(15)), '/'));
      continue;
    }
    if (line.starts_with("To ssh://") || line.starts_with("To https://")) continue;
    // Lines without a pushed reference are kept, except the final uploaded-count line.
    if (!contains(line, "HEAD -> refs/")) {
      if (line.ends_with("projects uploaded.") || line.ends_with("project uploaded.")) continue;
      out.emplace_back(line);
      continue;
    }
    // A reference line that comes before any project line is kept whole.
    if (!project) {
      out.emplace_back(line);
      continue;
    }
    static constexpr std::string_view kArrow = "HEAD ->";
    // The contains test above ensures this find succeeds. The target runs from after the first
    // "HEAD ->" to the next one, if any, and only its end is trimmed. So "* [new branch] HEAD ->
    // refs/for/main" under project "app/" becomes "PRJ:app: HEAD -> refs/for/main".
    const std::size_t from = line.find(kArrow) + kArrow.size();
    const std::size_t next = line.find(kArrow, from);
    const std::string_view target = unicode::trim_end(
        line.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from));
    out.push_back(cat({"PRJ:", *project, ": HEAD ->", target}));
  }
  return join_lines(out);
}

}  // namespace vantrel::plugins::vcs_repo
