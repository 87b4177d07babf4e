/*
 * Shortens Perforce command output into terse rows. Three dispatchers, compact_p4_status_for_ai,
 * compact_p4_log_family_for_ai and compact_p4_other_for_ai, test the text against is_*_block
 * detectors in a fixed order and hand it to the first compactor that matches, falling back to
 * compact_p4_generic or the change listing. Each compactor walks the trimmed lines, skips blank,
 * echoed-command and narrative lines, rewrites the lines it recognises into letter:path or
 * key:value rows and keeps the rest as written; some run the parsers of p4_output_parser.hpp
 * instead. When nothing is kept the input or its echoed command comes back, and the *_for_ai
 * wrappers pass the body through apply_anchor with the text's anchor line.
 */
#include "plugins/vcs/p4/vcs_p4_compact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/vcs/common/vcs_compact_common.hpp"
#include "plugins/vcs/p4/p4_output_parser.hpp"
#include "plugins/vcs/common/vcs_tool_detectors.hpp"

namespace vantrel::plugins::vcs_p4 {

namespace {

using unicode::trim;
using unicode::trim_start;
using vcs_p4_plugin::is_p4_fstat_block;
using vcs_p4_plugin::is_p4_info_block;
using vcs_p4_plugin::is_p4_labels_block;
using vcs_p4_plugin::is_p4_opened_block;
using vcs_p4_plugin::p4_subcommand_is;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Calls `fn` with every line of the text, trimmed (blank lines included).
template <typename Fn>
void for_each_trimmed(std::string_view text, Fn&& fn) {
  // Blank lines are passed on as empty views, so each caller decides about them.
  for (const Line& line : Lines(text)) fn(trim(line.text));
}

template <typename Pred>
bool any_trimmed_line(std::string_view text, Pred&& pred) {
  return for_each_line(text, [&](std::string_view line) { return static_cast<bool>(pred(trim(line))); });
}

// The echoed command line of a p4 run.
bool is_command_line(std::string_view t) { return t.starts_with("p4 "); }

// Blank lines, the echoed command and narrative lines carry nothing a row needs.
bool skipped_line(std::string_view t) { return t.empty() || is_command_line(t) || is_p4_narrative_noise(t); }

// The text before its first '#' (the revision), trimmed.
std::string_view cut_at_hash(std::string_view text) {
  // "//d/a.c#4 - edit" gives "//d/a.c".
  const std::size_t hash = text.find('#');
  return trim(hash == std::string_view::npos ? text : text.substr(0, hash));
}

// Rows are joined by '\n' with no trailing newline.
std::string join_rows(const std::vector<std::string>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += rows[i];
  }
  return out;
}

// The rows, or the input when a compactor kept none.
std::string rows_or_input(const std::vector<std::string>& rows, std::string_view text) {
  return rows.empty() ? std::string(text) : join_rows(rows);
}

// A compactor that drops every line must not answer with nothing: the echoed command line
// stays, and a text that does not open with one comes back whole.
std::string rows_or_anchor(const std::vector<std::string>& rows, std::string_view text) {
  // With no rows, a text whose anchor line is an echoed command shrinks to that line, so output
  // that was all noise still shows which command ran.
  if (!rows.empty()) return join_rows(rows);
  const std::string_view anchor = vcs_compact::anchor_line(text);
  return std::string(is_command_line(anchor) ? anchor : text);
}

std::string with_anchor(std::string_view text, std::string body) {
  return vcs_compact::apply_anchor(vcs_compact::anchor_line(text), std::move(body));
}

std::string without_char(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch != c) out.push_back(ch);
  }
  return out;
}

// The action words of a p4 opened row, tried in this order as a final " " + word.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kOpenedActions = {{
    {"move/rename", "R"},
    {"move", "R"},
    {"rename", "R"},
    {"edit", "M"},
    {"add", "A"},
    {"delete", "D"},
    {"integrate", "I"},
}};

// "letter:path" when the text ends with an action word, else the text without its revision.
std::string opened_row_by_action_word(std::string_view text) {
  for (const auto& [word, letter] : kOpenedActions) {
    if (text.size() > word.size() && text.ends_with(word) && text[text.size() - word.size() - 1] == ' ') {
      return fmt::format("{}:{}", letter, cut_at_hash(text.substr(0, text.size() - word.size() - 1)));
    }
  }
  // No action word: the path loses its revision and gets no letter.
  return std::string(cut_at_hash(text));
}

}  // namespace

// ---- status family ----------------------------------------------------------------------------

bool is_p4_narrative_noise(std::string_view line) {
  // Matching is on the lowercased line. Besides change and shelve narratives, section headers such
  // as "Affected files ..." and totals ending in "files updated." and the like count as noise.
  const std::string lower = unicode::ascii_lowercase(line);
  const std::string_view l = lower;
  if (l.starts_with("change ") && (contains(l, "created.") || contains(l, "submitted."))) return true;
  if (contains(l, "shelve change") && contains(l, "created.")) return true;
  if (contains(l, "unshelved change")) return true;
  if (l == "sync completed.") return true;
  for (std::string_view p : {"affected files", "differences", "shelved files", "updated files"}) {
    if (l.starts_with(p)) return true;
  }
  for (std::string_view s : {"files restored.", "files updated.", "files would be updated.",
                             "files reverted.", "files resolved"}) {
    if (l.ends_with(s)) return true;
  }
  if (contains(l, "conflict remaining")) return true;
  // Rows of files in the default change stay, whichever of the listing prefixes they carry.
  return contains(l, "default change") && !l.starts_with("...") && !l.starts_with(kEllipsis) &&
         !l.starts_with("//");
}

// Only the text after the path's first white space is searched, and "delete" is tried before "add"
// and "move", so "move/add" reads as A, "move/delete" as D and anything else as M. A path with no
// white space after it leaves nothing to search and gives M; a line without "//" is searched
// whole.
std::string detect_p4_opened_action_from_line(std::string_view line) {
  // A depot path may itself hold "add" or "delete" (//depot/address.c): only the words after
  // the path and its revision say what happened to the file.
  std::string_view scope = line;
  const std::size_t at = line.find("//");
  if (at != std::string_view::npos) {
    const std::string_view from_path = line.substr(at);
    std::size_t width = 0;
    const std::size_t ws = vcs_compact::find_white_space(from_path, width);
    scope = ws == std::string_view::npos ? std::string_view() : from_path.substr(ws);
  }
  const std::string lower = unicode::ascii_lowercase(scope);
  if (contains(lower, "delete")) return "D";
  if (contains(lower, "add")) return "A";
  if (contains(lower, "move")) return "R";
  return "M";
}

std::optional<std::string> compact_p4_diff_head(std::string_view line) {
  const std::string_view t = trim(line);
  if (!t.starts_with("==== ")) return std::nullopt;
  if (t.ends_with(" ====")) {
    // "==== ====" and the like: the two markers overlap and frame nothing.
    if (t.size() < 10) return std::nullopt;
    const std::string_view inner = trim(t.substr(5, t.size() - 10));
    const std::size_t sep = inner.find(" - ");
    if (sep != std::string_view::npos) {
      const std::string_view path = cut_at_hash(inner.substr(0, sep));
      if (!path.starts_with("//")) return std::nullopt;
      return fmt::format("DIFF:{}", path);
    }
    if (!inner.starts_with("//")) return std::nullopt;
    return fmt::format("DIFF:{}", cut_at_hash(inner));
  }
  const std::string_view rest = trim(t.substr(5));
  const std::size_t sep = rest.find(" - ");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view left = trim(rest.substr(0, sep));
  const std::string_view right = trim(rest.substr(sep + 3));
  if (left.starts_with("//") && right.starts_with("//")) return fmt::format("DIFF2:{} - {}", left, right);
  // Only the left side is a depot path: the row names it alone, revision included.
  if (rest.starts_with("//")) return fmt::format("DIFF2:{}", rest.substr(0, sep));
  return std::nullopt;
}

// Any of three tests suffices: the sync subcommand, "sync completed" anywhere without case, or a
// line ending in " - updated", " - added" or " - deleted".
bool is_p4_sync_block(std::string_view text) {
  if (p4_subcommand_is(text, "sync")) return true;
  if (unicode::contains_ascii_ci(text, "sync completed")) return true;
  return any_trimmed_line(text, [](std::string_view t) {
    return t.ends_with(" - updated") || t.ends_with(" - added") || t.ends_with(" - deleted");
  });
}

bool is_p4_move_block(std::string_view text) {
  return p4_subcommand_is(text, "move") || unicode::contains_ascii_ci(text, " - moved from ");
}

bool is_p4_copy_block(std::string_view text) {
  if (p4_subcommand_is(text, "copy")) return true;
  return any_trimmed_line(text,
                          [](std::string_view t) { return t.starts_with("//") && contains(t, " -> "); });
}

bool is_p4_edit_block(std::string_view text) {
  if (p4_subcommand_is(text, "edit")) return true;
  return any_trimmed_line(text, [](std::string_view t) { return t.ends_with(" - opened for edit"); });
}

bool is_p4_add_block(std::string_view text) {
  if (p4_subcommand_is(text, "add")) return true;
  return any_trimmed_line(text, [](std::string_view t) { return t.ends_with(" - added for add"); });
}

bool is_p4_delete_block(std::string_view text) {
  if (p4_subcommand_is(text, "delete")) return true;
  return any_trimmed_line(text, [](std::string_view t) { return t.ends_with(" - deleted for delete"); });
}

// The first matching test wins, so text that is both an opened listing and sync-like goes to the
// opened compactor; integrate shares the copy compactor and edit, add and delete share one.
std::string compact_p4_status_for_ai(std::string_view text) {
  if (is_p4_opened_block(text)) return compact_p4_opened_for_ai(text);
  if (is_p4_sync_block(text)) return compact_p4_sync_for_ai(text);
  if (is_p4_move_block(text)) return compact_p4_move_for_ai(text);
  if (is_p4_copy_block(text) || p4_subcommand_is(text, "integrate")) return compact_p4_copy_for_ai(text);
  if (is_p4_edit_block(text) || is_p4_add_block(text) || is_p4_delete_block(text))
    return compact_p4_edit_for_ai(text);
  return compact_p4_generic(text);
}

// Strips one listing prefix, "... " tried before "..." so the blank goes with it. Lines that are
// no depot path stay as written; depot lines are read in the default-change, " on ", " - " or bare
// form, in that order.
std::string compact_p4_opened_for_ai(std::string_view text) {
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) {
    if (skipped_line(t)) return;
    std::string_view s = t;
    for (std::string_view prefix : {std::string_view("... "), std::string_view("..."), kEllipsis}) {
      if (s.starts_with(prefix)) {
        s = trim_start(s.substr(prefix.size()));
        break;
      }
    }
    if (!s.starts_with("//")) {
      rows.emplace_back(s);
      return;
    }
    if (const std::size_t at = s.find(" default change"); at != std::string_view::npos) {
      rows.push_back(opened_row_by_action_word(trim(s.substr(0, at))));
    } else if (const std::size_t on = s.find(" on "); on != std::string_view::npos) {
      rows.push_back(
          fmt::format("{}:{}", detect_p4_opened_action_from_line(s), cut_at_hash(s.substr(0, on))));
    } else if (const std::size_t sep = s.find(" - "); sep != std::string_view::npos) {
      rows.push_back(fmt::format("{}:{}", detect_p4_opened_action_from_line(s), trim(s.substr(0, sep))));
    } else {
      rows.push_back(opened_row_by_action_word(s));
    }
  });
  return with_anchor(text, rows_or_input(rows, text));
}

std::string compact_p4_sync_for_ai(std::string_view text) {
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) {
    if (skipped_line(t)) return;
    const std::size_t sep = t.find(" - ");
    if (sep != std::string_view::npos) {
      const std::string_view rest = trim(t.substr(sep + 3));
      const std::string lower = unicode::ascii_lowercase(rest);
      const std::string_view l = lower;
      const auto is_word = [&](std::string_view w) {
        return l == w || (l.starts_with(w) && l.substr(w.size()).starts_with(' '));
      };
      std::string_view letter;
      if (is_word("updated")) {
        letter = "M";
      } else if (is_word("added")) {
        letter = "A";
      } else if (is_word("deleted")) {
        letter = "D";
      } else if (t.starts_with("//") && !rest.empty()) {
        if (l.starts_with("updating") || l.starts_with("updated")) {
          letter = "M";
        } else if (l.starts_with("adding") || l.starts_with("added")) {
          letter = "A";
        } else if (l.starts_with("deleting") || l.starts_with("deleted")) {
          letter = "D";
        }
      }
      if (!letter.empty()) {
        rows.push_back(fmt::format("{}:{}", letter, cut_at_hash(t.substr(0, sep))));
        return;
      }
    }
    rows.emplace_back(t);
  });
  // Sync output that was all noise collapses to its echoed command line.
  return with_anchor(text, rows_or_anchor(rows, text));
}

std::string compact_p4_move_for_ai(std::string_view text) {
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) {
    if (skipped_line(t)) return;
    const std::size_t sep = t.find(" - ");
    if (sep == std::string_view::npos) {
      rows.emplace_back(t);
      return;
    }
    std::string_view from = trim(t.substr(sep + 3));
    if (from.starts_with("moved from ")) from = trim_start(from.substr(11));
    rows.push_back(fmt::format("R:{} <- {}", cut_at_hash(t.substr(0, sep)), from));
  });
  return with_anchor(text, rows_or_input(rows, text));
}

std::string compact_p4_copy_cmd(std::string_view text) {
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) {
    if (skipped_line(t)) return;
    if (t.starts_with("//")) {
      const std::size_t arrow = t.find(" -> ");
      if (arrow != std::string_view::npos && t.find(" -> ", arrow + 4) == std::string_view::npos) {
        rows.push_back(
            fmt::format("C:{} -> {}", cut_at_hash(t.substr(0, arrow)), cut_at_hash(t.substr(arrow + 4))));
        return;
      }
    }
    rows.emplace_back(t);
  });
  return rows_or_input(rows, text);
}

std::string compact_p4_copy_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_copy_cmd(text));
}

std::string compact_p4_simple_status(std::string_view text) {
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) {
    if (skipped_line(t)) return;
    const std::size_t sep = t.find(" - ");
    if (sep != std::string_view::npos) {
      const std::string action = unicode::ascii_lowercase(trim(t.substr(sep + 3)));
      std::string_view letter;
      if (action == "added for add") {
        letter = "A";
      } else if (action == "deleted for delete") {
        letter = "D";
      } else if (action == "opened for edit") {
        letter = "M";
      }
      if (!letter.empty()) {
        rows.push_back(fmt::format("{}:{}", letter, trim(t.substr(0, sep))));
        return;
      }
    }
    rows.emplace_back(t);
  });
  return rows_or_input(rows, text);
}

std::string compact_p4_edit_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_simple_status(text));
}

// Only the first echoed command line is kept as a row; later "p4 " lines are handled like any
// other. Diff heads are shortened, "--- " and "+++ " lines dropped and a "... " prefix removed
// from the rest.
std::string compact_p4_generic(std::string_view text) {
  std::vector<std::string> rows;
  bool command_seen = false;
  for_each_trimmed(text, [&](std::string_view t) {
    if (t.empty()) return;
    if (!command_seen && is_command_line(t)) {
      command_seen = true;
      rows.emplace_back(t);
      return;
    }
    if (is_p4_narrative_noise(t)) return;
    if (std::optional<std::string> head = compact_p4_diff_head(t)) {
      rows.push_back(std::move(*head));
      return;
    }
    if (t.starts_with("--- ") || t.starts_with("+++ ")) return;
    rows.emplace_back(t.starts_with("... ") ? t.substr(4) : t);
  });
  return rows_or_anchor(rows, text);
}

// ---- change history ---------------------------------------------------------------------------

namespace {

// `len` is 5 for "dd:dd" or 8 for "dd:dd:dd" and must not exceed the shape's 8 characters.
bool starts_with_time(std::string_view r, std::size_t len) {
  static constexpr std::string_view kShape = "dd:dd:dd";
  if (r.size() < len) return false;
  for (std::size_t i = 0; i < len; ++i) {
    if (kShape[i] == 'd' ? !unicode::is_ascii_digit(r[i]) : r[i] != ':') return false;
  }
  return true;
}

// The pieces of a change line; `rest` holds what follows the user, such as status and description.
struct ChangeHead {
  std::string number;
  std::string date;
  std::string user;
  std::string rest;
};

// "Change <n> on <date> [time] by <user>@<client> <rest>", in either order of "on" and "by".
ChangeHead read_change_line(std::string_view t) {
  const std::string_view after = t.substr(7);
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(after, width);
  ChangeHead head;
  head.number = std::string(trim(ws == std::string_view::npos ? after : after.substr(0, ws)));
  const std::string_view remainder =
      ws == std::string_view::npos ? std::string_view() : after.substr(ws + width);
  auto [date, r1] = extract_change_field_on(remainder);
  auto [user, r2] = extract_change_field_by(r1);
  head.date = std::move(date);
  head.user = std::move(user);
  head.rest = std::move(r2);
  return head;
}

// The text between the first opening character and the next closing one, trimmed, and what
// follows, trimmed; nothing when the text does not open with `open` or never closes.
std::optional<std::pair<std::string_view, std::string_view>> enclosed(std::string_view s, char c, bool last) {
  if (!s.starts_with(c)) return std::nullopt;
  const std::size_t close = last ? s.rfind(c) : s.find(c, 1);
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return std::make_pair(trim(s.substr(1, close - 1)), trim(s.substr(close + 1)));
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFilelogActions = {{
    {"edit", "M"},
    {"add", "A"},
    {"delete", "D"},
    {"branch", "B"},
    {"integrate", "I"},
}};

}  // namespace

// Accepts "on " at the start or " on " inside; the date is the next word with '/' removed, and a
// following "hh:mm:ss" or "hh:mm" time is dropped. Without "on", the date is empty and the trimmed
// text comes back as the rest.
std::pair<std::string, std::string> extract_change_field_on(std::string_view text) {
  const std::string_view t = trim(text);
  std::string_view before;
  std::string_view after;
  if (t.starts_with("on ")) {
    after = t.substr(3);
  } else if (const std::size_t at = t.find(" on "); at != std::string_view::npos) {
    before = t.substr(0, at);
    after = t.substr(at + 4);
  } else {
    return {std::string(), std::string(t)};
  }
  const std::string_view a = trim(after);
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(a, width);
  std::string date = without_char(ws == std::string_view::npos ? a : a.substr(0, ws), '/');
  std::string_view r = ws == std::string_view::npos ? std::string_view() : trim_start(a.substr(ws));
  // The eight-character form is tried first, so a full time is not cut after the minutes, leaving
  // ":ss" behind.
  if (starts_with_time(r, 8)) {
    r = trim_start(r.substr(8));
  } else if (starts_with_time(r, 5)) {
    r = trim_start(r.substr(5));
  }
  // "by x@y" ahead of the date and "'desc'" behind it are two pieces of the line: keep a blank
  // between them.
  std::string rest(before);
  rest.push_back(' ');
  rest += r;
  return {std::move(date), std::string(trim(rest))};
}

// The user ends at the first blank, apostrophe, '*' or '@'; after '@' the client name is skipped
// up to the next blank or '*'. The tail starts at that blank or '*', so it joins the text before
// "by" without an added blank: "by u@ws *pending*" gives user u and rest "*pending*".
std::pair<std::string, std::string> extract_change_field_by(std::string_view text) {
  const std::string_view t = trim(text);
  std::string_view before;
  std::string_view after;
  if (t.starts_with("by ")) {
    after = t.substr(3);
  } else if (const std::size_t at = t.find(" by "); at != std::string_view::npos) {
    before = t.substr(0, at);
    after = t.substr(at + 4);
  } else {
    return {std::string(), std::string(t)};
  }
  const std::size_t stop = after.find_first_of(" '*@");
  std::string user(stop == std::string_view::npos ? after : after.substr(0, stop));
  std::string_view tail;
  if (stop != std::string_view::npos && after[stop] == '@') {
    const std::size_t next = after.find_first_of(" *", stop + 1);
    tail = next == std::string_view::npos ? std::string_view() : after.substr(next);
  } else if (stop != std::string_view::npos) {
    tail = after.substr(stop);
  }
  std::string rest(before);
  rest += tail;
  return {std::move(user), std::string(trim(rest))};
}

bool is_p4_shelve_block(std::string_view text) {
  return p4_subcommand_is(text, "shelve") || unicode::contains_ascii_ci(text, "shelve change");
}

bool is_p4_unshelve_block(std::string_view text) {
  return p4_subcommand_is(text, "unshelve") || unicode::contains_ascii_ci(text, "unshelved change") ||
         unicode::contains_ascii_ci(text, "unshelve of change");
}

// A filelog line is recognised by "... #" plus " change ".
bool is_p4_filelog_block(std::string_view text) {
  if (p4_subcommand_is(text, "filelog")) return true;
  return any_trimmed_line(
      text, [](std::string_view t) { return t.starts_with("... #") && contains(t, " change "); });
}

// Labels are tested first and submit reuses the shelve compactor; anything not matched is read as
// a change listing.
std::string compact_p4_log_family_for_ai(std::string_view text) {
  if (is_p4_labels_block(text)) return compact_p4_labels_for_ai(text);
  if (is_p4_shelve_block(text)) return compact_p4_shelve_for_ai(text);
  if (is_p4_unshelve_block(text)) return compact_p4_unshelve_for_ai(text);
  if (is_p4_filelog_block(text)) return compact_p4_filelog_for_ai(text);
  if (p4_subcommand_is(text, "submit")) return compact_p4_shelve_for_ai(text);
  return compact_p4_changes_for_ai(text);
}

// Each "Change" line opens a pending row; the lines after it extend that row's description until
// the next change, and lines before the first change stay as written. "Change 42 on D by u@ws
// *pending* 'fix'" gives "CH:42 CR:D OW:@u ST:pending CM:fix".
std::string compact_p4_changes_for_ai(std::string_view text) {
  std::vector<std::string> rows;
  std::optional<std::string> pending;
  for_each_trimmed(text, [&](std::string_view t) {
    if (skipped_line(t)) return;
    if (t.starts_with("Change ")) {
      if (pending) rows.push_back(std::move(*pending));
      const ChangeHead head = read_change_line(t);
      std::string_view s = trim(head.rest);
      std::optional<std::string_view> status;
      std::optional<std::string> description;
      // The status in asterisks is looked for before the quoted description and, failing that,
      // after it; a change with no status is shown as submitted.
      if (auto star = enclosed(s, '*', false)) {
        status = star->first;
        s = star->second;
      }
      if (auto quoted = enclosed(s, '\'', true)) {
        description = std::string(quoted->first);
        s = quoted->second;
      }
      if (!status) {
        if (auto star = enclosed(s, '*', false)) status = star->first;
      }
      // Without a quoted part, whatever text is left becomes the description.
      if (!description && !s.empty()) description = std::string(strip_char_both_ends(trim(s), '\''));
      const std::string_view shown_status =
          status && !status->empty() ? *status : std::string_view("submitted");
      // The outer trim removes the trailing blank when the description is empty.
      pending = std::string(trim(fmt::format("CH:{} CR:{} OW:@{} ST:{} CM:{}", head.number, head.date,
                                             head.user, shown_status, description.value_or(""))));
      return;
    }
    if (pending) {
      // Long descriptions continue on the lines below their change.
      if (!pending->ends_with(':')) pending->push_back(' ');
      *pending += t;
    } else {
      rows.emplace_back(t);
    }
  });
  if (pending) rows.push_back(std::move(*pending));
  return with_anchor(text, rows_or_input(rows, text));
}

// Section headers end the current change row and any diff; "Change" lines open a row without
// status; depot-path lines become letter:path rows; a framed diff head switches to diff mode,
// where lines are kept except "--- " and "+++ ". Outside diff mode, other text extends the pending
// change's description.
std::string compact_p4_describe_for_ai(std::string_view text) {
  std::vector<std::string> rows;
  std::optional<std::string> pending;
  bool in_diff = false;
  const auto flush = [&] {
    if (pending) rows.push_back(std::move(*pending));
    pending.reset();
  };
  // compact_p4_diff_head still checks the inside; a framed line it refuses is dropped.
  const auto is_framed_head = [](std::string_view t) {
    return t.size() > 4 && t.starts_with("==== ") && t.ends_with(" ====");
  };
  for_each_trimmed(text, [&](std::string_view t) {
    if (t.empty() || is_command_line(t)) return;
    if (lower_starts_with(t, "affected files") || lower_starts_with(t, "differences") ||
        lower_starts_with(t, "shelved files") || lower_starts_with(t, "updated files")) {
      flush();
      in_diff = false;
      return;
    }
    if (t.starts_with("Change ")) {
      flush();
      const ChangeHead head = read_change_line(t);
      const std::string_view description = strip_char_both_ends(trim(head.rest), '\'');
      pending = std::string(
          trim(fmt::format("CH:{} CR:{} OW:@{} CM:{}", head.number, head.date, head.user, description)));
      in_diff = false;
      return;
    }
    if (in_diff) {
      // Lines under four characters cannot carry the "--- " or "+++ " markers and are kept as
      // written.
      if (t.size() < 4) {
        rows.emplace_back(t);
      } else if (t.starts_with("--- ") || t.starts_with("+++ ")) {
        // The file names are in the head row already.
      } else if (is_framed_head(t)) {
        if (std::optional<std::string> head = compact_p4_diff_head(t)) rows.push_back(std::move(*head));
      } else {
        rows.emplace_back(t);
      }
      return;
    }
    if (is_framed_head(t)) {
      if (std::optional<std::string> head = compact_p4_diff_head(t)) {
        flush();
        rows.push_back(std::move(*head));
        in_diff = true;
      }
      return;
    }
    if (t.starts_with("//") || t.starts_with("... //")) {
      flush();
      const std::string_view path_text = trim(vcs_compact::strip_repeated_prefix(t, "..."));
      std::size_t cut = path_text.find('#');
      if (cut == std::string_view::npos) cut = path_text.find(' ');
      const std::string_view path = cut == std::string_view::npos ? path_text : path_text.substr(0, cut);
      rows.push_back(fmt::format("{}:{}", detect_p4_opened_action_from_line(t), path));
      return;
    }
    if (pending) {
      *pending += ' ';
      *pending += t;
    } else {
      rows.emplace_back(t);
    }
  });
  flush();
  return with_anchor(text, rows_or_input(rows, text));
}

// A "... #<rev> change <n> <action> <date> by <user>" line becomes "#rev|CH:n|letter|date|@user":
// "... #3 change 42 edit D by u@ws" gives "#3|CH:42|M|D|@u@ws". Words after the user are dropped,
// '/' in the date becomes '-', an unknown action word is kept as written, and lines of any other
// shape stay whole.
std::string compact_p4_filelog_for_ai(std::string_view text) {
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) {
    if (skipped_line(t)) return;
    const std::string_view rest = t.starts_with("... ") ? trim(t.substr(4)) : std::string_view();
    if (rest.starts_with('#')) {
      const std::string_view after = rest.substr(1);
      std::size_t width = 0;
      const std::size_t ws = vcs_compact::find_white_space(after, width);
      if (ws != std::string_view::npos) {
        const std::string_view revision = after.substr(0, ws);
        const std::string_view remainder = trim(after.substr(ws + width));
        if (remainder.starts_with("change ")) {
          const std::vector<std::string_view> words = white_space_words(remainder.substr(7));
          // "by" must be the fourth word after "change ", so a line with another word between the
          // action and "by" stays as written.
          if (words.size() >= 5 && words[3] == "by") {
            const std::string action = unicode::ascii_lowercase(words[1]);
            std::string_view code = words[1];
            for (const auto& [word, letter] : kFilelogActions) {
              if (action == word) code = letter;
            }
            std::string date(words[2]);
            for (char& c : date) {
              if (c == '/') c = '-';
            }
            rows.push_back(fmt::format("#{}|CH:{}|{}|{}|@{}", revision, words[0], code, date, words[4]));
            return;
          }
        }
      }
    }
    rows.emplace_back(t);
  });
  return with_anchor(text, rows_or_input(rows, text));
}

// Runs the labels parser, then cuts a time to hours and minutes on each line whose second word
// holds a '/' and whose third is eight characters with two colons: "A x/y 10:20:30 z" gives "A x/y
// 10:20 z".
std::string compact_p4_labels_for_ai(std::string_view text) {
  const std::string body = process_parser(P4LabelsParser{}, text);
  std::string out;
  bool first = true;
  for (const Line& line : Lines(body)) {
    if (!first) out.push_back('\n');
    first = false;
    const std::vector<std::string_view> words = white_space_words(line.text);
    if (words.size() >= 4 && contains(words[1], "/") && words[2].size() == 8 &&
        std::count(words[2].begin(), words[2].end(), ':') == 2) {
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += i == 2 ? words[i].substr(0, 5) : words[i];
      }
    } else {
      out += line.text;
    }
  }
  // The input's final newline is restored; a result not shorter than the input is replaced by the
  // input itself.
  if (text.ends_with('\n')) out.push_back('\n');
  if (out.size() >= text.size()) out = std::string(text);
  return with_anchor(text, std::move(out));
}

// "Change 42 submitted." gives "SUB:42", matched without case; other narrative lines are dropped
// and the rest kept, and an empty result falls back to the echoed command line.
std::string compact_p4_submit_cmd(std::string_view text) {
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) {
    if (t.empty() || is_command_line(t)) return;
    if (lower_starts_with(t, "change ") && unicode::ascii_lowercase(t).ends_with(" submitted.")) {
      // Position 7 is just past "change ".
      std::size_t pos = 7;
      rows.push_back(fmt::format("SUB:{}", next_white_space_word(t, pos)));
      return;
    }
    if (is_p4_narrative_noise(t)) return;
    rows.emplace_back(t);
  });
  return rows_or_anchor(rows, text);
}

std::string compact_p4_shelve_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_submit_cmd(text));
}

std::string compact_p4_unshelve_for_ai(std::string_view text) {
  return with_anchor(text, process_parser(P4UnshelveParser{}, text));
}

// ---- queries ----------------------------------------------------------------------------------

namespace {

// The lines the query compactors read: trimmed, neither blank nor the echoed command, and with
// `drop_noise` no narrative line either.
template <typename Fn>
void for_each_kept_line(std::string_view text, bool drop_noise, Fn&& fn) {
  for_each_trimmed(text, [&](std::string_view t) {
    if (t.empty() || is_command_line(t)) return;
    if (drop_noise && is_p4_narrative_noise(t)) return;
    fn(t);
  });
}

// Each kept line through `row`, which may drop it by returning nothing; the input when no line
// is left.
template <typename Fn>
std::string compact_kept_lines(std::string_view text, bool drop_noise, Fn&& row) {
  std::vector<std::string> rows;
  for_each_kept_line(text, drop_noise, [&](std::string_view t) {
    if (std::optional<std::string> r = row(t)) rows.push_back(std::move(*r));
  });
  return rows_or_input(rows, text);
}

// Actions must equal these words after lowercasing; the move halves map to A and D like plain add
// and delete.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFilesActions = {{
    {"add", "A"},
    {"edit", "M"},
    {"delete", "D"},
    {"branch", "B"},
    {"move/add", "A"},
    {"integrate", "I"},
    {"move/delete", "D"},
}};

}  // namespace

// "action" and "clientFile" are dropped; seven keys are shortened and any other key is kept as
// written.
std::optional<std::string> abbreviate_fstat_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kKeys = {{
      {"depotFile", "DF"},
      {"headRev", "REV"},
      {"haveRev", "HAVE"},
      {"headType", "TYPE"},
      {"headTime", "TIME"},
      {"headAction", "ACT"},
      {"headChange", "CHANGE"},
  }};
  if (key == "action" || key == "clientFile") return std::nullopt;
  for (const auto& [full, abbreviation] : kKeys) {
    if (key == full) return std::string(abbreviation);
  }
  return std::string(key);
}

// Writes the open block as one row: the bare path when it has no attributes, else "DF:<path>"
// followed by them. With no open depot file nothing is written and the attributes collected so far
// stay for the next block.
void flush_fstat_block(std::vector<std::string>& out, std::optional<std::string>& depot_file,
                       std::vector<std::string>& attributes) {
  if (!depot_file) return;
  std::string row;
  if (attributes.empty()) {
    row = std::move(*depot_file);
  } else {
    row = fmt::format("DF:{}", *depot_file);
    for (const std::string& a : attributes) {
      row.push_back(' ');
      row += a;
    }
  }
  out.push_back(std::move(row));
  depot_file.reset();
  attributes.clear();
}

std::string compact_p4_fstat(std::string_view text) {
  std::vector<std::string> out;
  std::optional<std::string> depot_file;
  std::vector<std::string> attributes;
  for_each_kept_line(text, true, [&](std::string_view t) {
    std::optional<std::string_view> tagged;
    if (t.size() > 3 && t.starts_with("... ")) {
      tagged = trim_start(t.substr(4));
    } else if (t.starts_with(kEllipsis)) {
      tagged = trim_start(t.substr(kEllipsis.size()));
    }
    if (tagged) {
      const std::string_view rest = *tagged;
      std::size_t width = 0;
      const std::size_t ws = vcs_compact::find_white_space(rest, width);
      // A tagged line with a key and no value is dropped.
      if (rest.empty() || ws == std::string_view::npos) return;
      const std::optional<std::string> key = abbreviate_fstat_key(rest.substr(0, ws));
      const std::string_view value = trim(rest.substr(ws + width));
      if (!key) return;
      if (*key == "DF") {
        flush_fstat_block(out, depot_file, attributes);
        depot_file = std::string(value);
      } else {
        attributes.push_back(fmt::format("{}:{}", *key, value));
      }
      return;
    }
    if (const std::size_t dots = t.find(" ... "); dots != std::string_view::npos) {
      // One record per line: "path ... key value key value".
      flush_fstat_block(out, depot_file, attributes);
      depot_file = std::string(trim(t.substr(0, dots)));
      const std::vector<std::string_view> words = white_space_words(t.substr(dots + 5));
      // Words pair up as key and value; an odd last word is ignored, and depotFile is skipped
      // because the path already came from before the dots.
      for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        if (words[i] == "depotFile") continue;
        if (std::optional<std::string> key = abbreviate_fstat_key(words[i])) {
          attributes.push_back(fmt::format("{}:{}", *key, words[i + 1]));
        }
      }
      // Flushed at once so later tagged lines do not add to this record.
      flush_fstat_block(out, depot_file, attributes);
      return;
    }
    if (t.starts_with("//") && !contains(t, " ")) {
      out.emplace_back(t);
      return;
    }
    std::size_t width = 0;
    const std::size_t ws = vcs_compact::find_white_space(t, width);
    if (ws == std::string_view::npos) {
      out.emplace_back(t);
      return;
    }
    // An untagged "key value" line becomes "KEY: value"; dropped keys leave nothing.
    if (std::optional<std::string> key = abbreviate_fstat_key(t.substr(0, ws))) {
      out.push_back(fmt::format("{}: {}", *key, trim(t.substr(ws + width))));
    }
  });
  // The last block has no following depotFile line to flush it.
  flush_fstat_block(out, depot_file, attributes);
  return rows_or_input(out, text);
}

std::string compact_p4_fstat_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_fstat(text));
}

std::string compact_p4_files(std::string_view text) {
  return compact_kept_lines(text, true, [](std::string_view t) -> std::optional<std::string> {
    const std::size_t sep = t.find(" - ");
    if (sep == std::string_view::npos) return std::string(t);
    const std::string action = unicode::ascii_lowercase(trim(t.substr(sep + 3)));
    for (const auto& [word, code] : kFilesActions) {
      if (action == word) return fmt::format("{}:{}", code, cut_at_hash(t.substr(0, sep)));
    }
    return std::string(t);
  });
}

std::string compact_p4_files_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_files(text));
}

std::string compact_p4_where_for_ai(std::string_view text) {
  return with_anchor(text, process_parser(P4WhereParser{}, text));
}

std::string compact_p4_info_for_ai(std::string_view text) {
  return with_anchor(text, process_parser(P4InfoParser{}, text));
}

// When two or more lines are bare depot paths, their longest common prefix is cut back to its last
// '/' and shown once as "root: ..."; each such line shows only what follows, or "." when nothing
// does. "//d/a/x" and "//d/a/y" give "root: //d/a/" then "x" and "y". The result is used only when
// shorter than the input.
std::string maybe_factor_p4_dirs_root(std::string_view result) {
  const std::vector<std::string_view> lines = split_lines(result);
  if (lines.size() < 2) return std::string(result);
  const auto is_depot_line = [](std::string_view t) {
    return t.size() > 1 && t.starts_with("//") && !contains(t, " ");
  };
  std::optional<std::string_view> prefix;
  std::size_t depot_lines = 0;
  for (std::string_view line : lines) {
    const std::string_view t = trim(line);
    if (!is_depot_line(t)) continue;
    ++depot_lines;
    if (!prefix) {
      prefix = t;
      continue;
    }
    std::size_t n = 0;
    while (n < prefix->size() && n < t.size() && (*prefix)[n] == t[n]) ++n;
    prefix = prefix->substr(0, n);
  }
  if (depot_lines < 2 || !prefix || prefix->empty()) return std::string(result);
  const std::size_t slash = prefix->rfind('/');
  // A slash at index 0 or 1 lies inside the leading "//", so no root below the depot marker is
  // shared.
  if (slash == std::string_view::npos || slash < 2) return std::string(result);
  const std::string_view root = prefix->substr(0, slash + 1);
  std::string factored = fmt::format("root: {}\n", root);
  for (std::string_view line : lines) {
    const std::string_view t = trim(line);
    if (is_depot_line(t)) {
      std::string_view below = t.substr(root.size());
      while (below.starts_with('/')) below.remove_prefix(1);
      factored += below.empty() ? std::string_view(".") : below;
    } else {
      factored += t;
    }
    factored.push_back('\n');
  }
  return factored.size() < result.size() ? factored : std::string(result);
}

std::string compact_p4_dirs_for_ai(std::string_view text) {
  return with_anchor(text, maybe_factor_p4_dirs_root(process_parser(P4DirsParser{}, text)));
}

// Every word is cut before its first '@', whichever column it is in, and words are rejoined with
// single blanks.
std::string compact_p4_users(std::string_view text) {
  return compact_kept_lines(text, false, [](std::string_view t) -> std::optional<std::string> {
    std::string row;
    bool first = true;
    for (std::string_view word : white_space_words(t)) {
      if (!first) row.push_back(' ');
      first = false;
      // The mail domain says nothing the user name does not.
      const std::size_t at = word.find('@');
      row += at == std::string_view::npos ? word : word.substr(0, at);
    }
    return row;
  });
}

std::string compact_p4_users_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_users(text));
}

std::string compact_p4_workspaces(std::string_view text) {
  return compact_kept_lines(text, false, [](std::string_view t) -> std::optional<std::string> {
    return collapse_inline_whitespace(t);
  });
}

std::string compact_p4_workspaces_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_workspaces(text));
}

// After blanks are collapsed the column header row is dropped.
std::string compact_p4_depot(std::string_view text) {
  return compact_kept_lines(text, false, [](std::string_view t) -> std::optional<std::string> {
    std::string row = collapse_inline_whitespace(t);
    if (row == "Depot depottype description") return std::nullopt;
    return row;
  });
}

std::string compact_p4_depot_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_depot(text));
}

namespace {
// Lines of five or more asterisks, as used between context-diff hunks, are dropped.
bool is_star_separator(std::string_view t) {
  return t.size() > 4 && t.find_first_not_of('*') == std::string_view::npos;
}
}  // namespace

std::string compact_p4_context_diff(std::string_view text) {
  return compact_kept_lines(text, false, [](std::string_view t) -> std::optional<std::string> {
    if (is_star_separator(t)) return std::nullopt;
    return std::string(t);
  });
}

std::string compact_p4_context_diff_for_ai(std::string_view text) {
  return with_anchor(text, compact_p4_context_diff(text));
}

// " -dc" anywhere in the text, without case, or a single asterisk separator line is enough.
bool is_p4_context_diff_block(std::string_view text) {
  return unicode::contains_ascii_ci(text, " -dc") || any_trimmed_line(text, is_star_separator);
}

bool is_p4_files_block(std::string_view text) {
  if (p4_subcommand_is(text, "files")) return true;
  return any_trimmed_line(text, [](std::string_view t) {
    return t.size() > 1 && t.starts_with("//") && contains(t, "#") && contains(t, " - ");
  });
}

// Tested in this order and the first match wins; the subcommand and block checks for fstat, where,
// info and the listings come before the broader line-pattern tests, and compact_p4_generic takes
// whatever is left.
std::string compact_p4_other_for_ai(std::string_view text) {
  if (is_p4_fstat_block(text)) return compact_p4_fstat_for_ai(text);
  if (p4_subcommand_is(text, "where")) return compact_p4_where_for_ai(text);
  if (is_p4_info_block(text)) return compact_p4_info_for_ai(text);
  if (p4_subcommand_is(text, "dirs")) return compact_p4_dirs_for_ai(text);
  if (p4_subcommand_is(text, "users")) return compact_p4_users_for_ai(text);
  if (p4_subcommand_is(text, "workspaces")) return compact_p4_workspaces_for_ai(text);
  if (p4_subcommand_is(text, "depot")) return compact_p4_depot_for_ai(text);
  if (is_p4_context_diff_block(text)) return compact_p4_context_diff_for_ai(text);
  if (is_p4_files_block(text)) return compact_p4_files_for_ai(text);
  if (is_p4_move_block(text)) return compact_p4_move_for_ai(text);
  if (is_p4_copy_block(text) || p4_subcommand_is(text, "integrate")) return compact_p4_copy_for_ai(text);
  if (is_p4_sync_block(text)) return compact_p4_sync_for_ai(text);
  if (is_p4_resolve_block(text)) return compact_p4_resolve_for_ai(text);
  if (is_p4_revert_block(text)) return compact_p4_revert_for_ai(text);
  if (is_p4_edit_block(text) || is_p4_add_block(text) || is_p4_delete_block(text))
    return compact_p4_edit_for_ai(text);
  if (p4_subcommand_is(text, "branch") || p4_subcommand_is(text, "label"))
    return compact_p4_branch_label_for_ai(text);
  if (is_p4_tag_block(text)) return compact_p4_tag_for_ai(text);
  return compact_p4_generic(text);
}

// ---- tag, branch and label, resolve, revert ---------------------------------------------------

std::string compact_p4_tag_for_ai(std::string_view text) {
  // "Tag L marked on 12 files." gives "TAG:L N:12"; trailing periods are cut from the count, and
  // an empty label or count keeps the line as written.
  std::string body = compact_kept_lines(text, false, [](std::string_view t) -> std::optional<std::string> {
    if (t.size() >= 4 && t.starts_with("Tag ")) {
      const std::size_t marked = t.find(" marked on ", 4);
      if (marked != std::string_view::npos) {
        const std::string_view label = trim(t.substr(4, marked - 4));
        std::size_t pos = marked + 11;
        std::string_view count = next_white_space_word(t, pos);
        while (!count.empty() && count.back() == '.') count.remove_suffix(1);
        if (!label.empty() && !count.empty()) return fmt::format("TAG:{} N:{}", label, count);
      }
    }
    return std::string(t);
  });
  return with_anchor(text, std::move(body));
}

bool is_p4_tag_block(std::string_view text) {
  if (p4_subcommand_is(text, "tag")) return true;
  return any_trimmed_line(text, [](std::string_view t) {
    return t.size() > 3 && t.starts_with("Tag ") && contains(t, " marked on ");
  });
}

// Every echoed command line is kept. "Branch" and "Label" rows become "BR:" or "LB:" with the
// name, the second word without '/', and the other words as written; a row of fewer than two words
// keeps its text after the prefix. "View:" lines become "V:" rows.
std::string compact_p4_branch_label_for_ai(std::string_view text) {
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) {
    if (t.empty()) return;
    if (is_command_line(t)) {
      rows.emplace_back(t);
      return;
    }
    std::string_view kind;
    std::string_view rest;
    if (t.size() > 6 && t.starts_with("Branch ")) {
      kind = "BR";
      rest = t.substr(7);
    } else if (t.starts_with("Label ")) {
      kind = "LB";
      rest = t.substr(6);
    }
    if (!kind.empty()) {
      const std::vector<std::string_view> words = white_space_words(rest);
      if (words.size() < 2) {
        rows.push_back(fmt::format("{}:{}", kind, rest));
        return;
      }
      // "Branch b1 a/b 'x'" gives "BR:b1 ab 'x'".
      std::string row = fmt::format("{}:{} {}", kind, words[0], without_char(words[1], '/'));
      for (std::size_t i = 2; i < words.size(); ++i) {
        row.push_back(' ');
        row += words[i];
      }
      rows.push_back(std::move(row));
      return;
    }
    if (t.size() >= 5 && t.starts_with("View:")) {
      // The view's paths stay as written: a shortened path would need a reference that is
      // defined somewhere, and this text defines none.
      rows.push_back(fmt::format("V:{}", trim(t.substr(5))));
      return;
    }
    rows.emplace_back(t);
  });
  return with_anchor(text, rows_or_input(rows, text));
}

std::string compact_p4_resolve_for_ai(std::string_view text) {
  return with_anchor(text, process_parser(P4ResolveParser{}, text));
}

// Besides the resolve subcommand, a line counts when its first word is a depot path and it holds "
// - resolved using " or " - skipped ".
bool is_p4_resolve_block(std::string_view text) {
  if (p4_subcommand_is(text, "resolve")) return true;
  return any_trimmed_line(text, [](std::string_view t) {
    if (!contains(t, " - resolved using ") && !contains(t, " - skipped ")) return false;
    std::size_t pos = 0;
    const std::string_view first = next_white_space_word(t, pos);
    return first.size() > 1 && first.starts_with("//");
  });
}

std::string compact_p4_revert_for_ai(std::string_view text) {
  return with_anchor(text, process_parser(P4RevertParser{}, text));
}

bool is_p4_revert_block(std::string_view text) {
  if (p4_subcommand_is(text, "revert")) return true;
  return any_trimmed_line(text,
                          [](std::string_view t) { return t.size() > 10 && t.ends_with(" - reverted"); });
}

}  // namespace vantrel::plugins::vcs_p4
