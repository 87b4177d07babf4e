/*
 * Turns Mercurial command output into shorter text. The single-parser entry points hand the text
 * to process_parser with one fixed parser. compact_hg_other_for_ai picks a utility parser from the
 * echoed subcommand. compact_hg_log_family_for_ai runs content tests in a fixed order, sends the
 * text to the first parser that matches, and uses the log parser when none does. The graft,
 * histedit and shelve-list summaries use split_head to separate the echoed first line from the
 * body they scan, and finish to trim what they build; the enhanced entry points pass each summary
 * with the original text to prefer_non_expanding.
 */
#include "plugins/vcs/hg/vcs_hg_compact.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/vcs/hg/hg_output_parser.hpp"
#include "plugins/vcs/common/vcs_tool_detectors.hpp"

namespace vantrel::plugins::vcs_hg {

namespace {

using unicode::trim;
using vcs_hg_plugin::hg_subcommand_from_raw;

// The parser of each repository-utility subcommand; null for any other word.
const VcsParser* utility_parser(std::string_view subcommand) {
  // Function-local statics are built once, on the first call, and live until the program ends, so
  // the pointers the table hands out stay valid after return.
  static const HgCopyParser copy;
  static const HgMoveParser move;
  static const HgPurgeParser purge;
  static const HgPathsParser paths;
  static const HgVerifyParser verify;
  static const HgConfigParser config;
  static const HgArchiveParser archive;
  static const HgIdentifyParser identify;
  static const HgSummarizeParser summarize;
  static const HgTransplantParser transplant;
  static const std::array<std::pair<std::string_view, const VcsParser*>, 10> kTable = {{
      {"copy", &copy},
      {"move", &move},
      {"purge", &purge},
      {"paths", &paths},
      {"verify", &verify},
      {"config", &config},
      {"archive", &archive},
      {"identify", &identify},
      {"summarize", &summarize},
      {"transplant", &transplant},
  }};
  // Linear scan with exact, case-sensitive comparison; a word that differs in case from every
  // entry yields null.
  for (const auto& [word, parser] : kTable) {
    if (word == subcommand) return parser;
  }
  return nullptr;
}

// The head line (the first line, even when blank) and the lines after it.
struct HeadAndBody {
  std::string_view head;
  std::vector<std::string_view> body;
};

// Every line after the first lands in body, blank ones included; each summary does its own
// filtering.
HeadAndBody split_head(std::string_view text) {
  HeadAndBody out;
  bool first = true;
  for (const Line& line : Lines(text)) {
    if (first) {
      out.head = line.text;
      first = false;
    } else {
      out.body.push_back(line.text);
    }
  }
  return out;
}

// Trims the assembled summary at both ends, which also drops the final line feed each builder
// appends.
std::string finish(std::string out) { return std::string(trim(out)); }

}  // namespace

std::string compact_hg_log_for_ai(std::string_view text) { return process_parser(HgLogParser{}, text); }
std::string compact_hg_heads_for_ai(std::string_view text) { return process_parser(HgHeadsParser{}, text); }
std::string compact_hg_parents_for_ai(std::string_view text) {
  return process_parser(HgParentsParser{}, text);
}
std::string compact_hg_incoming_for_ai(std::string_view text) {
  return process_parser(HgIncomingParser{}, text);
}
std::string compact_hg_outgoing_for_ai(std::string_view text) {
  return process_parser(HgOutgoingParser{}, text);
}
std::string compact_hg_diff_for_ai(std::string_view text) { return process_parser(HgDiffParser{}, text); }
std::string compact_hg_status_for_ai(std::string_view text) { return process_parser(HgStatusParser{}, text); }

// A missing subcommand, or one with no utility parser, returns the text as given; otherwise that
// parser compacts it.
std::string compact_hg_other_for_ai(std::string_view text) {
  const std::optional<std::string> sub = hg_subcommand_from_raw(text);
  const VcsParser* parser = sub ? utility_parser(*sub) : nullptr;
  if (parser == nullptr) return std::string(text);
  return process_parser(*parser, text);
}

bool is_hg_merge_like_block(std::string_view text) {
  return contains_any_ascii_ci(text, {"merging with ", "auto-merging ", "merge completed"});
}
bool is_hg_rollback_like_block(std::string_view text) {
  return contains_any_ascii_ci(text, {"rollback completed", "rolling back to "});
}
bool is_hg_backout_like_block(std::string_view text) {
  return contains_any_ascii_ci(text, {"backing out changeset ", "backed out changeset "});
}
bool is_hg_shelve_like_block(std::string_view text) {
  return unicode::contains_ascii_ci(text, "shelved as ");
}
bool is_hg_phase_like_block(std::string_view text) {
  // Any line holding a parenthesised phase name matches, so a log mentioning " (draft)" goes to
  // the phase parser unless an earlier router test matched first.
  return contains_any_ascii_ci(text, {" (public)", " (draft)"});
}
bool is_hg_tag_like_block(std::string_view text) { return unicode::contains_ascii_ci(text, "tag '"); }

// A trimmed line starting with '*' or holding " @ " counts as a bookmark row; for_each_line
// decides how the per-line answers combine.
bool is_hg_bookmarks_like_block(std::string_view text) {
  return for_each_line(text, [](std::string_view line) {
    const std::string_view t = trim(line);
    return t.starts_with('*') || contains(t, " @ ");
  });
}

// Uses the same lookup as compact_hg_other_for_ai, so this is true exactly when that function
// would use a parser for the text.
bool is_hg_other_like_block(std::string_view text) {
  const std::optional<std::string> sub = hg_subcommand_from_raw(text);
  return sub && utility_parser(*sub) != nullptr;
}

// Order settles overlaps: output holding both "merging with " and "shelved as " goes to the merge
// parser, and text matching no test falls through to the log parser.
std::string compact_hg_log_family_for_ai(std::string_view text) {
  if (vcs_hg_plugin::is_hg_heads_block(text)) return compact_hg_heads_for_ai(text);
  // Outgoing before incoming: incoming output that says "searching for changes" goes to the
  // outgoing parser, which keeps the "hg incoming" line as an ordinary line.
  if (vcs_hg_plugin::is_hg_outgoing_block(text)) return compact_hg_outgoing_for_ai(text);
  if (vcs_hg_plugin::is_hg_incoming_block(text)) return compact_hg_incoming_for_ai(text);
  if (vcs_hg_plugin::is_hg_parents_block(text)) return compact_hg_parents_for_ai(text);
  if (is_hg_merge_like_block(text)) return process_parser(HgMergeParser{}, text);
  if (is_hg_rollback_like_block(text)) return process_parser(HgRollbackParser{}, text);
  if (is_hg_backout_like_block(text)) return process_parser(HgBackoutParser{}, text);
  if (is_hg_shelve_like_block(text)) return process_parser(HgShelveParser{}, text);
  if (is_hg_phase_like_block(text)) return process_parser(HgPhaseParser{}, text);
  if (is_hg_bookmarks_like_block(text)) return process_parser(HgBookmarksParser{}, text);
  if (is_hg_tag_like_block(text)) return process_parser(HgTagParser{}, text);
  if (is_hg_other_like_block(text)) return compact_hg_other_for_ai(text);
  return compact_hg_log_for_ai(text);
}

// Example: a body of "grafting 12:ab", "other" and "grafting 13:cd" gives the head, "[GRAFT] 2
// changesets grafted", "12:ab" and "13:cd"; the unmatched line is dropped.
std::string compress_graft(std::string_view text) {
  const HeadAndBody lines = split_head(text);
  std::vector<std::string_view> items;
  std::vector<std::string> problems;
  for (std::string_view line : lines.body) {
    const std::string_view t = trim(line);
    if (t.starts_with("grafting ")) {
      // 9 is the length of "grafting ", so only the changeset text after the prefix is kept.
      items.push_back(trim(t.substr(9)));
    } else if (is_hg_problem_line(t)) {
      // Conflicts and aborts: the count above must not read as a clean graft.
      problems.push_back(mark_hg_problem_line(t));
    }
  }
  // With no grafting line nothing is summarised, even if problem lines were collected, so a failed
  // graft keeps its full output.
  if (items.empty()) return std::string(text);
  std::string out(lines.head);
  out += fmt::format("\n[GRAFT] {} changesets grafted\n", items.size());
  for (std::string_view item : items) {
    out += item;
    out.push_back('\n');
  }
  for (const std::string& p : problems) {
    out += p;
    out.push_back('\n');
  }
  return finish(std::move(out));
}

// Full action names and their one-letter forms each carry a trailing space, so a bare "pick" or a
// word like "picked" is not counted.
std::string compress_histedit(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kActions = {"pick ", "edit ", "fold ", "roll ", "drop ",
                                                                "mess ", "base ", "p ",    "e ",    "f ",
                                                                "r ",    "d ",    "m ",    "b "};
  const HeadAndBody lines = split_head(text);
  bool plan = false;
  std::size_t actions = 0;
  std::vector<std::string_view> kept;
  for (std::string_view line : lines.body) {
    const std::string_view t = trim(line);
    // The plan comment only sets the flag; like every other comment line, it is dropped.
    if (t.starts_with("# Edit history between ")) {
      plan = true;
      continue;
    }
    if (t.empty() || t.starts_with('#')) continue;
    // Kept with its original indentation, since only the test uses the trimmed form; lines that
    // are neither comments nor actions are kept but not counted.
    kept.push_back(line);
    for (std::string_view a : kActions) {
      if (t.starts_with(a)) {
        ++actions;
        break;
      }
    }
  }
  // Unlike the other two summaries, this always rebuilds the text; prefer_non_expanding in the
  // enhanced entry point guards the length.
  std::string out(lines.head);
  out.push_back('\n');
  // Example: after "# Edit history between 1a2b and 3c4d", the lines "pick 1a2b one" and "f 3c4d
  // two" give "[HISTEDIT] 2 changesets ..."; without the plan comment the lines are still
  // filtered, but no count line is written.
  if (plan && actions > 0) {
    out += fmt::format("[HISTEDIT] {} changesets (interactive mode, help suppressed)\n", actions);
  }
  for (std::string_view line : kept) {
    out += line;
    out.push_back('\n');
  }
  return finish(std::move(out));
}

std::string compress_shelve_list(std::string_view text) {
  // Listings with up to kShown rows come back unchanged; from six rows on, the rest are cut.
  static constexpr std::size_t kShown = 5;
  const HeadAndBody lines = split_head(text);
  std::vector<std::string_view> rows;
  std::vector<std::string> problems;
  for (std::string_view line : lines.body) {
    const std::string_view t = trim(line);
    // A row is recognised by its " file, " or " files, " count; a line that matches it is never
    // tested as a problem.
    if (!t.empty() && (contains(t, " files, ") || contains(t, " file, "))) {
      rows.push_back(line);
    } else if (is_hg_problem_line(t)) {
      problems.push_back(mark_hg_problem_line(t));
    }
  }
  if (rows.size() <= kShown) return std::string(text);
  std::string out(lines.head);
  // Example: 8 rows give "[SHELVE] 8 shelves (first 5 shown, 3 omitted)" followed by rows 0 to 4;
  // rows.size() exceeds kShown here, so the subtraction cannot wrap.
  out += fmt::format("\n[SHELVE] {} shelves (first {} shown, {} omitted)\n", rows.size(), kShown,
                     rows.size() - kShown);
  for (std::size_t i = 0; i < kShown; ++i) {
    out += rows[i];
    out.push_back('\n');
  }
  // The other lines go, but not one that reports a failure.
  for (const std::string& p : problems) {
    out += p;
    out.push_back('\n');
  }
  return finish(std::move(out));
}

std::string compact_hg_graft_enhanced(std::string_view text) {
  return prefer_non_expanding(text, compress_graft(text));
}

std::string compact_hg_histedit_enhanced(std::string_view text) {
  return prefer_non_expanding(text, compress_histedit(text));
}

std::string compact_hg_shelve_enhanced(std::string_view text) {
  // With no line feed, find returns npos and substr takes the whole text as the first line.
  const std::string first = unicode::ascii_lowercase(trim(text.substr(0, text.find('\n'))));
  // "-l" anywhere counts ("--list" holds it too), so "--name feature-login" reads as a listing
  // as well; the listing summary then finds no rows and leaves the text as it is.
  const bool listing = contains(first, "-l");
  return prefer_non_expanding(text,
                              listing ? compress_shelve_list(text) : process_parser(HgShelveParser{}, text));
}

}  // namespace vantrel::plugins::vcs_hg
