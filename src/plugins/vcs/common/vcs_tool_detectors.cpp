// Output-kind detectors and subcommand readers of the per-tool compaction modules.

#include "plugins/vcs/common/vcs_tool_detectors.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/text.hpp"

namespace vantrel::plugins {
namespace {

// The first non-blank line, untrimmed; a line of U+FEFF characters is not blank.
std::string_view first_non_blank_line(std::string_view text) {
  for (const Line& line : Lines(text)) {
    if (!unicode::trim(line.text).empty()) return line.text;
  }
  // An empty or all-blank text gives an empty view.
  return {};
}

// The echoed subcommand (lower case) when the first non-blank line's program keyword is `tool`.
std::optional<std::string> subcommand_for(std::string_view text, std::string_view tool) {
  // Only the first non-blank line is parsed, trimmed; the program keyword must equal `tool`
  // exactly, and at least one subcommand word must follow.
  auto words = parse_vcs_command_words_from_line(unicode::trim(first_non_blank_line(text)));
  if (!words || words->first != tool || words->second.empty()) return std::nullopt;
  // Only the first of the subcommand words is kept; the rest of the echoed command is ignored.
  return std::move(words->second.front());
}

bool subcommand_in(std::string_view text, std::string_view tool, std::span<const std::string_view> words) {
  const auto sub = subcommand_for(text, tool);
  // An exact match against the list; no subcommand means no match.
  return sub && std::find(words.begin(), words.end(), *sub) != words.end();
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

template <typename Pred>
bool any_line(std::string_view text, Pred&& pred) {
  // The predicate's result goes back to for_each_line as a bool, and whatever for_each_line
  // returns is the answer.
  return for_each_line(text, [&](std::string_view line) { return static_cast<bool>(pred(line)); });
}

bool any_line_start_begins(std::string_view text, std::string_view prefix) {
  // Only leading white space is removed before the prefix test.
  return any_line(text, [&](std::string_view line) { return unicode::trim_start(line).starts_with(prefix); });
}

bool any_trimmed_line_begins(std::string_view text, std::string_view prefix) {
  // Both ends are trimmed; for a prefix test the trailing trim matters only when the prefix itself
  // ends in white space.
  return any_line(text, [&](std::string_view line) { return unicode::trim(line).starts_with(prefix); });
}

bool all_ascii_digits(std::string_view s) {
  // An empty string is not all digits, so an empty first word never counts.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text is read from its very first byte: a blank before "changeset:" is not allowed.
bool text_starts_with_changeset(std::string_view text) { return starts_with_ascii_ci(text, "changeset:"); }

bool first_line_echoes(std::string_view text, std::string_view program_and_blank) {
  // The prefix carries the trailing blank, so a first line of just "gh" or "ghost x" does not
  // match; only leading white space is removed before the test.
  return unicode::trim_start(first_non_blank_line(text)).starts_with(program_and_blank);
}

// Subcommand lists for the tools detected by the echoed command alone; matching is exact, so "st"
// counts as status for Bazaar but not for CVS.
constexpr std::array<std::string_view, 5> kCvsLog{"log", "commit", "history", "tag", "annotate"};
constexpr std::array<std::string_view, 3> kCvsStatus{"status", "update", "edit"};
constexpr std::array<std::string_view, 6> kBzrLog{"log", "pull", "push", "merge", "branch", "commit"};
constexpr std::array<std::string_view, 3> kBzrStatus{"status", "st", "resolve"};
constexpr std::array<std::string_view, 5> kDarcsLog{"log", "record", "amend", "obliterate", "changes"};
constexpr std::array<std::string_view, 2> kDarcsStatus{"status", "whatsnew"};
constexpr std::array<std::string_view, 6> kFossilLog{"log", "timeline", "undo", "stash", "merge", "sync"};
constexpr std::array<std::string_view, 2> kFossilStatus{"status", "changes"};

}  // namespace

// --- Mercurial ---------------------------------------------------------------------------------

namespace vcs_hg_plugin {

std::string_view first_non_empty_line(std::string_view text) { return first_non_blank_line(text); }

std::optional<std::string> hg_subcommand_from_raw(std::string_view text) {
  return subcommand_for(text, "hg");
}

bool is_hg_log_block(std::string_view text) {
  // An empty optional never equals "log", so without an echo the test falls to "changeset:"
  // anywhere, in any ASCII case.
  return hg_subcommand_from_raw(text) == "log" || unicode::contains_ascii_ci(text, "changeset:");
}

bool is_hg_diff_block(std::string_view text) {
  // Without an echoed "diff", the marker "diff -r " anywhere in the text, in any ASCII case, is
  // enough.
  return hg_subcommand_from_raw(text) == "diff" || unicode::contains_ascii_ci(text, "diff -r ");
}

bool is_hg_heads_block(std::string_view text) {
  // heads and parents share one content test, so a text that begins with "changeset:" passes both,
  // and is_hg_log_block too.
  return hg_subcommand_from_raw(text) == "heads" || text_starts_with_changeset(text);
}

bool is_hg_parents_block(std::string_view text) {
  return hg_subcommand_from_raw(text) == "parents" || text_starts_with_changeset(text);
}

bool is_hg_incoming_block(std::string_view text) {
  // The marker "comparing with " may sit anywhere in the text, in any ASCII case.
  return hg_subcommand_from_raw(text) == "incoming" || unicode::contains_ascii_ci(text, "comparing with ");
}

bool is_hg_outgoing_block(std::string_view text) {
  // The marker "searching for changes" may sit anywhere, in any ASCII case.
  return hg_subcommand_from_raw(text) == "outgoing" ||
         unicode::contains_ascii_ci(text, "searching for changes");
}

bool is_hg_status_block(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kStatus{"st", "status", "update", "summary", "summarize"};
  const bool by_command = subcommand_in(text, "hg", kStatus);
  // The content test reads only the text's first bytes: "m " and "a " in any ASCII case, "? "
  // exactly.
  const bool by_content =
      starts_with_ascii_ci(text, "m ") || starts_with_ascii_ci(text, "a ") || text.starts_with("? ");
  // A diff match vetoes status, whether status came from the echo or the content.
  return (by_command || by_content) && !is_hg_diff_block(text);
}

}  // namespace vcs_hg_plugin

// --- Subversion --------------------------------------------------------------------------------

namespace vcs_svn_plugin {

std::optional<std::string> svn_subcommand_from_raw(std::string_view text) {
  return subcommand_for(text, "svn");
}

namespace {
bool svn_subcommand_in(std::string_view text, std::initializer_list<std::string_view> words) {
  return subcommand_in(text, "svn", std::span<const std::string_view>(words.begin(), words.size()));
}
}  // namespace

bool is_svn_log_block(std::string_view text) {
  // Besides these subcommands, any line can mark a log through the content test below.
  if (svn_subcommand_in(text, {"log", "merge", "commit", "switch", "import", "propset", "relocate"}))
    return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    // A trimmed line that starts with "r" and contains " | ", as in "r12 | x | y", is enough.
    return t.starts_with('r') && contains(t, " | ");
  });
}

bool is_svn_info_block(std::string_view text) {
  if (svn_subcommand_from_raw(text) == "info") return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view start = unicode::trim_start(line);
    // Four field labels, checked case-sensitively after leading white space.
    return start.starts_with("Path: ") || start.starts_with("URL: ") || start.starts_with("Relative URL: ") ||
           start.starts_with("Repository Root: ");
  });
}

bool is_svn_list_block(std::string_view text) {
  if (svn_subcommand_from_raw(text) == "list") return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return false;
    // A trimmed line ending in "/" counts, as a directory entry would.
    if (t.ends_with('/')) return true;
    const auto [words, count] = leading_white_space_words<5>(t);
    // Otherwise five or more words are needed, the first all ASCII digits.
    return count >= 5 && all_ascii_digits(words[0]);
  });
}

bool is_svn_prop_block(std::string_view text) {
  return svn_subcommand_in(text, {"proplist", "propget"}) || any_line_start_begins(text, "Properties on ");
}

bool is_svn_blame_block(std::string_view text) {
  if (svn_subcommand_from_raw(text) == "blame") return true;
  return any_line(text, [](std::string_view line) {
    std::size_t pos = 0;
    // The first word is read from the untrimmed line from position 0; a blank line gives an empty
    // word, which fails both tests.
    const std::string_view first = next_white_space_word(line, pos);
    return first == "-" || all_ascii_digits(first);
  });
}

bool is_svn_status_block(std::string_view text) {
  // Status has no content test; since "switch" is in both lists, an echoed "svn switch" also
  // passes is_svn_log_block.
  return svn_subcommand_in(
      text, {"st", "lock", "status", "update", "switch", "revert", "unlock", "export", "resolve", "cleanup"});
}

}  // namespace vcs_svn_plugin

// --- Perforce ----------------------------------------------------------------------------------

namespace vcs_p4_plugin {

bool p4_subcommand_is(std::string_view text, std::string_view word) {
  // A missing echo or another program gives an empty optional or a different word, so the result
  // is false.
  return subcommand_for(text, "p4") == word;
}

bool is_p4_info_block(std::string_view text) {
  if (p4_subcommand_is(text, "info")) return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view start = unicode::trim_start(line);
    // Colon-terminated labels, checked case-sensitively after leading white space.
    return start.starts_with("User name:") || start.starts_with("Client name:") ||
           start.starts_with("Server address:");
  });
}

bool is_p4_fstat_block(std::string_view text) {
  // A trimmed line starting "... depotFile" is enough without the echo.
  return p4_subcommand_is(text, "fstat") || any_trimmed_line_begins(text, "... depotFile");
}

bool is_p4_labels_block(std::string_view text) {
  if (p4_subcommand_is(text, "labels")) return true;
  return any_line(text, [](std::string_view line) {
    // The "by" check is a plain substring test on the whole untrimmed line.
    return unicode::trim(line).starts_with("Label ") && contains(line, "by");
  });
}

bool is_p4_opened_block(std::string_view text) {
  if (p4_subcommand_is(text, "opened")) return true;
  return any_line(text, [](std::string_view line) {
    std::string_view rest = unicode::trim(line);
    // An optional "... " prefix is dropped first.
    if (rest.starts_with("... ")) rest.remove_prefix(4);
    // The rest must start with "//", contain "#" and hold " edit ", " add " or " delete " with
    // blanks on both sides, as in "//d/a.c#3 - edit change".
    return rest.starts_with("//") && contains(rest, "#") &&
           contains_any(rest, {" edit ", " add ", " delete "});
  });
}

bool is_p4_changes_block(std::string_view text) {
  if (p4_subcommand_is(text, "changes")) return true;
  return any_line(text, [](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    // A trimmed line such as "Change 5 on x by y" needs all three pieces.
    return t.starts_with("Change ") && contains(t, " on ") && contains(t, " by ");
  });
}

}  // namespace vcs_p4_plugin

// --- CVS, Bazaar, Darcs, Fossil: by the echoed subcommand only ---------------------------------

namespace vcs_cvs_plugin {
bool cvs_subcommand_is(std::string_view text, std::span<const std::string_view> words) {
  // No content test exists for these four tools, so an output without its echoed command is never
  // recognized.
  return subcommand_in(text, "cvs", words);
}
// Both detectors rest on one echo parse; a subcommand in neither list matches neither.
bool is_cvs_log_block(std::string_view text) { return cvs_subcommand_is(text, kCvsLog); }
bool is_cvs_status_block(std::string_view text) { return cvs_subcommand_is(text, kCvsStatus); }
}  // namespace vcs_cvs_plugin

namespace vcs_bzr_plugin {
bool bzr_subcommand_is(std::string_view text, std::span<const std::string_view> words) {
  return subcommand_in(text, "bzr", words);
}
// Bazaar accepts "commit" as log and both "st" and "status" as status.
bool is_bzr_log_block(std::string_view text) { return bzr_subcommand_is(text, kBzrLog); }
bool is_bzr_status_block(std::string_view text) { return bzr_subcommand_is(text, kBzrStatus); }
}  // namespace vcs_bzr_plugin

namespace vcs_darcs_plugin {
bool darcs_subcommand_is(std::string_view text, std::span<const std::string_view> words) {
  return subcommand_in(text, "darcs", words);
}
// Darcs treats "changes" as log, while Fossil treats "changes" as status.
bool is_darcs_log_block(std::string_view text) { return darcs_subcommand_is(text, kDarcsLog); }
bool is_darcs_status_block(std::string_view text) { return darcs_subcommand_is(text, kDarcsStatus); }
}  // namespace vcs_darcs_plugin

namespace vcs_fossil_plugin {
bool fossil_subcommand_is(std::string_view text, std::span<const std::string_view> words) {
  return subcommand_in(text, "fossil", words);
}
bool is_fossil_log_block(std::string_view text) { return fossil_subcommand_is(text, kFossilLog); }
// The Fossil lists share no word, so one echo never passes both detectors.
bool is_fossil_status_block(std::string_view text) { return fossil_subcommand_is(text, kFossilStatus); }
}  // namespace vcs_fossil_plugin

// --- Hosting services and repo -----------------------------------------------------------------

namespace vcs_gh_plugin {
// The hosting tools are recognized by the echoed first line alone; no subcommand is parsed.
bool is_gh_log_block(std::string_view text) { return first_line_echoes(text, "gh "); }
}  // namespace vcs_gh_plugin
namespace vcs_glab_plugin {
bool is_glab_log_block(std::string_view text) { return first_line_echoes(text, "glab "); }
}  // namespace vcs_glab_plugin
namespace vcs_az_plugin {
bool is_az_log_block(std::string_view text) { return first_line_echoes(text, "az "); }
}  // namespace vcs_az_plugin
namespace vcs_bitbucket_plugin {
bool is_bitbucket_log_block(std::string_view text) { return first_line_echoes(text, "bitbucket "); }
}  // namespace vcs_bitbucket_plugin
namespace vcs_gerrit_plugin {
bool is_gerrit_log_block(std::string_view text) { return first_line_echoes(text, "gerrit "); }
}  // namespace vcs_gerrit_plugin
namespace vcs_repo_plugin {
// The same rule as the other hosting tools, with "repo " as the prefix.
bool is_repo_log_block(std::string_view text) { return first_line_echoes(text, "repo "); }
}  // namespace vcs_repo_plugin

}  // namespace vantrel::plugins
