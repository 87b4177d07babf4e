/*
 * Sends each kind of echoed `svn` output to its compactor: diff, info, list and property output
 * through the matching parser inside `anchor_guard`, commit output through a line rewriter, and
 * annotate and merge output through summarisers whose result `prefer_non_expanding` keeps only
 * when it is no longer than the input. `compact_svn_other_for_ai` chooses a route first by the
 * subcommand named in the echoed command line, then by the shape of the block. When a compactor
 * recognises nothing, the input comes back unchanged.
 */
#include "plugins/vcs/svn/vcs_svn_compact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_tool_detectors.hpp"
#include "plugins/vcs/svn/svn_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_svn {

namespace {

using unicode::trim;

// A fresh `Parser` is made for each call and run through `process_parser` on the text that
// `anchor_guard` hands to the callback.
template <typename Parser>
std::string guarded(std::string_view text) {
  return anchor_guard(text, [](std::string_view t) { return process_parser(Parser{}, t); });
}

// Empty text has no line, so the result is an empty view.
std::string_view first_line(std::string_view text) {
  for (const Line& line : Lines(text)) return line.text;
  return {};
}

// Only action lines, revision lines and "svn: E" lines are kept; every other line is dropped, and
// each kept line is trimmed of carriage returns and surrounding spaces first.
std::string compact_commit(std::string_view text) {
  std::string out;
  bool any_action = false;
  const auto keep = [&](std::string_view line) {
    if (!out.empty()) out.push_back('\n');
    out += line;
  };
  for (const Line& line : Lines(text)) {
    std::string_view t = line.text;
    while (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    t = trim(t);
    static constexpr std::pair<std::string_view, std::string_view> kActions[] = {
        {"Sending ", "M "}, {"Adding ", "A "}, {"Deleting ", "D "}};
    bool taken = false;
    for (const auto& [prefix, code] : kActions) {
      if (t.starts_with(prefix)) {
        // "Sending   src/a.c" gives "M src/a.c"; the first matching prefix wins.
        keep(fmt::format("{}{}", code, trim(t.substr(prefix.size()))));
        taken = true;
        break;
      }
    }
    static constexpr std::string_view kCommitted = "Committed revision ";
    // The line needs text after the prefix and a closing period: "Committed revision 12." gives
    // rev "12" and the line "r12".
    if (!taken && t.starts_with(kCommitted) && t.size() > kCommitted.size() && t.ends_with('.')) {
      const std::string_view rev = trim(t.substr(kCommitted.size(), t.size() - kCommitted.size() - 1));
      if (!rev.empty()) keep(fmt::format("r{}", rev));
      // A revision that trims to nothing is neither kept nor counted as an action.
      taken = !rev.empty();
    }
    // A commit that fails after sending its files must not read as done: its error lines stay.
    if (!taken && t.starts_with("svn: E")) {
      keep(t);
    } else if (taken) {
      // Error lines do not set `any_action`, so output holding only errors is returned whole
      // rather than cut down to its error lines.
      any_action = true;
    }
  }
  return any_action ? out : std::string(text);
}

}  // namespace

// Merge output goes to the merge summary; any other log is parsed, and its echoed command line is
// put back in front through `apply_anchor`.
std::string compact_svn_log_for_ai(std::string_view text) {
  if (vcs_svn_plugin::svn_subcommand_from_raw(text) == "merge")
    return prefer_non_expanding(text, compress_merge(text));
  return vcs_compact::apply_anchor(vcs_compact::anchor_line(text), process_parser(SvnLogParser{}, text));
}

std::string compact_svn_diff_for_ai(std::string_view text) { return guarded<SvnDiffParser>(text); }
std::string compact_svn_info_for_ai(std::string_view text) { return guarded<SvnInfoParser>(text); }
std::string compact_svn_list_for_ai(std::string_view text) { return guarded<SvnListParser>(text); }
std::string compact_svn_prop_for_ai(std::string_view text) { return guarded<SvnPropParser>(text); }

std::string compact_svn_commit_for_ai(std::string_view text) { return anchor_guard(text, compact_commit); }

// The subcommand name decides first. Content checks follow in a fixed order (list, blame,
// property, info), so a block that matches more than one check takes the first route that matches.
std::string compact_svn_other_for_ai(std::string_view text) {
  const std::optional<std::string> sub = vcs_svn_plugin::svn_subcommand_from_raw(text);
  if (sub == "list") return compact_svn_list_for_ai(text);
  if (sub == "info") return compact_svn_info_for_ai(text);
  if (sub == "blame" || sub == "annotate") return compact_svn_blame_for_ai(text);
  if (sub == "propget" || sub == "proplist") return compact_svn_prop_for_ai(text);
  if (vcs_svn_plugin::is_svn_list_block(text)) return compact_svn_list_for_ai(text);
  if (vcs_svn_plugin::is_svn_blame_block(text)) return compact_svn_blame_for_ai(text);
  if (vcs_svn_plugin::is_svn_prop_block(text)) return compact_svn_prop_for_ai(text);
  if (vcs_svn_plugin::is_svn_info_block(text)) return compact_svn_info_for_ai(text);
  return std::string(text);
}

std::string compact_svn_blame_for_ai(std::string_view text) {
  return prefer_non_expanding(text, compress_annotate(text));
}

std::string compact_svn_merge_enhanced(std::string_view text) {
  return prefer_non_expanding(text, compress_merge(text));
}

// The header line is skipped, and each later row's first two whitespace-separated words are read
// as revision and author and counted under a key such as "r12 @alice". Rows with fewer than two
// words are not counted.
std::string compress_annotate(std::string_view text) {
  const std::string_view header = first_line(text);
  std::map<std::string, std::int32_t> counts;
  std::int32_t total = 0;
  bool first = true;
  for (const Line& line : Lines(text)) {
    if (std::exchange(first, false)) continue;
    const auto [words, n] = leading_white_space_words<2>(line.text);
    if (n < 2) continue;
    ++counts[fmt::format("r{} @{}", words[0], words[1])];
    ++total;
  }
  // Twenty counted rows or fewer come back unchanged.
  if (total <= 20) return std::string(text);

  std::vector<std::string_view> authors;
  for (const auto& [key, count] : counts) {
    // The author is the text after the key's first "@", cut at any later "@": "r12 @bob@host"
    // gives "bob".
    std::string_view author = std::string_view(key).substr(key.find('@') + 1);
    authors.push_back(author.substr(0, author.find('@')));
  }
  std::sort(authors.begin(), authors.end());
  authors.erase(std::unique(authors.begin(), authors.end()), authors.end());
  std::string contributors;
  // The count covers every distinct author, but only the first five in sorted order are named.
  for (std::size_t i = 0; i < authors.size() && i < 5; ++i) {
    if (i > 0) contributors += ", ";
    contributors += authors[i];
  }

  std::vector<std::pair<std::string_view, std::int32_t>> ranked(counts.begin(), counts.end());
  // The map is in key order already, so a stable sort by count keeps ties in byte order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });

  std::string out(header);
  out += '\n';
  out += fmt::format("[ANNOTATE] {} lines ({} contributors: {})\n", total, authors.size(), contributors);
  for (std::size_t i = 0; i < ranked.size() && i < 10; ++i) {
    out += fmt::format("{} ({} lines)\n", ranked[i].first, ranked[i].second);
  }
  // This tail counts the revision-author pairs past the first ten.
  if (ranked.size() > 10) out += fmt::format("... and {} more contributors\n", ranked.size() - 10);
  return std::string(trim(out));
}

// The header line is skipped, and so are trimmed lines shorter than two characters. A later "---
// Merging" line overwrites an earlier range. "U " rows are only counted; "C " rows are kept whole,
// untrimmed.
std::string compress_merge(std::string_view text) {
  static constexpr std::string_view kMerging = "--- Merging r";
  static constexpr std::string_view kThrough = " through r";
  const std::string_view header = first_line(text);
  std::optional<std::string> range;
  std::int32_t updated = 0;
  std::vector<std::string_view> conflicts;
  std::vector<std::string_view> problems;
  std::vector<std::string_view> errors;
  bool first = true;
  for (const Line& line : Lines(text)) {
    if (std::exchange(first, false)) continue;
    const std::string_view t = trim(line.text);
    if (unicode::char_count(t) < 2) continue;
    // Kept only when nothing else is recognised, so that a failed merge still says why.
    if (t.starts_with("svn: E") || contains_any_ascii_ci(t, {"error", "conflict", "failed", "abort"})) {
      problems.push_back(line.text);
      if (t.starts_with("svn: E")) errors.push_back(line.text);
    }
    if (t.starts_with(kMerging)) {
      // "--- Merging r5 through r9 into '.':" gives lower "5" and the text "9 into '.':", whose
      // first word makes the range "r5-r9". Without a space after the upper revision, no range is
      // set but the line is still skipped. A line without " through r" falls through and is
      // ignored.
      const std::size_t through = t.find(kThrough, kMerging.size());
      if (through != std::string_view::npos) {
        const std::string_view lower = t.substr(kMerging.size(), through - kMerging.size());
        const std::string_view after = t.substr(through + kThrough.size());
        const std::size_t space = after.find(' ');
        if (space != std::string_view::npos) range = fmt::format("r{}-r{}", lower, after.substr(0, space));
        continue;
      }
    }
    if (t.starts_with("--- Recording mergeinfo") || t.starts_with("Summary of conflicts:") ||
        t.starts_with("Text conflicts:")) {
      continue;
    }
    if (t.starts_with("U ")) {
      ++updated;
    } else if (t.starts_with("C ")) {
      conflicts.push_back(line.text);
    }
  }
  std::string out(header);
  out += '\n';
  // No range, no updated row and no conflict means the merge was not recognised, so only the
  // problem lines go under the header.
  if (!range && updated == 0 && conflicts.empty()) {
    for (std::string_view p : problems) {
      out += p;
      out += '\n';
    }
    return std::string(trim(out));
  }
  // Without a parsed range, the label reads "merge".
  out += fmt::format("[MERGE] {}: {} updated, {} conflicts\n", range ? *range : std::string("merge"), updated,
                     conflicts.size());
  for (std::string_view c : conflicts) {
    out += c;
    out += '\n';
  }
  // A merge that stopped part-way says so.
  for (std::string_view e : errors) {
    out += e;
    out += '\n';
  }
  return std::string(trim(out));
}

}  // namespace vantrel::plugins::vcs_svn
