// The compact-mode line pipeline and the small helpers around it.

#include "plugins/vcs/text_compact.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/utils/ansi.hpp"
#include "core/utils/lines.hpp"
#include "plugins/vcs/core_logic.hpp"
#include "plugins/vcs/line_forms.hpp"
#include "plugins/vcs/vcs_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_plugin {
namespace {

using unicode::trim;

// "**********", "----------", "==========", "__________" and longer.
bool is_separator_line(std::string_view line) {
  const std::string_view t = trim(line);
  // The trimmed line needs at least ten characters: "-----" is not a separator.
  if (t.size() < 10) return false;
  const char c = t.front();
  if (c != '*' && c != '-' && c != '=' && c != '_') return false;
  return std::all_of(t.begin(), t.end(), [c](char x) { return x == c; });
}

// Object counting and transfer progress of a push, fetch or clone.
bool is_transfer_progress_line(std::string_view line) {
  // Matching ignores case, and a leading "remote: " is removed so that relayed server progress
  // matches too.
  std::string lower = unicode::ascii_lowercase(trim(line));
  std::string_view t = lower;
  if (t.starts_with("remote: ")) t = trim(t.substr(8));
  for (const std::string_view p : {"enumerating objects:", "counting objects:", "compressing objects:",
                                   "unpacking objects:", "writing objects:", "resolving deltas:"}) {
    if (t.starts_with(p)) return true;
  }
  // A summary such as "Total 12 (delta 3), reused 0" needs all three words.
  return t.starts_with("total ") && t.find("delta") != std::string_view::npos &&
         t.find("reused") != std::string_view::npos;
}

// A line of a diff's body, which the steps that rewrite lines leave as written.
bool is_diff_content(std::string_view line, const WsContext& context) {
  // This depends only on `diff_seen` in the context, and "+++" and "---" file headers are never
  // content.
  return context.diff_seen && (line.starts_with(' ') || line.starts_with('+') || line.starts_with('-')) &&
         !line.starts_with("+++") && !line.starts_with("---");
}

bool is_diff_header_start(std::string_view line) {
  return line.starts_with("+++") || line.starts_with("---") || line.starts_with("@@") || line.starts_with("diff --");
}

std::string replace_tabs(std::string_view line, std::string_view by) {
  std::string out;
  out.reserve(line.size() + 8);
  for (const char c : line) {
    if (c == '\t') {
      out += by;
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  // Matches do not overlap: "///" counts one "//".
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Table-like rows keep a two-space gap between columns; other lines get single spaces.
std::string apply_table_spacing(std::string line) {
  // Lines with no tab and no double space, and diff header lines, are returned untouched.
  if ((line.find('\t') == std::string::npos && line.find("  ") == std::string::npos) || is_diff_header_start(line))
    return line;
  const std::string_view t = unicode::trim_start(line);
  std::size_t runs = 0;
  // This counts the runs of two or more spaces or tabs after the indentation.
  for ([[maybe_unused]] const Match& m : MULTI_HWS_RE().find_iter(t)) ++runs;
  const std::string lower = unicode::ascii_lowercase(line);
  const auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  // The words are matched as substrings of the lowercased line. "ID  Name  State" has two runs and
  // so counts as a row, and its gaps become two spaces.
  const bool row = runs >= 1 && !t.starts_with("//") &&
                   (has("id") || has("status") || has("title") || runs >= 2 || (runs == 1 && has("workflow")));
  if (row) return MULTI_HWS_RE().replace_all(replace_tabs(line, "  "), "  ");
  // A line with more than one "//", such as one holding two URLs, is kept as written; otherwise
  // every run becomes one space.
  if (count_occurrences(line, "//") > 1) return line;
  return MULTI_HWS_RE().replace_all(replace_tabs(line, " "), " ");
}

// A trailing numeric ("+0100", "-05:30") or lettered ("UTC", "CEST") time zone of a date line.
bool is_zone(std::string_view w) {
  // A numeric zone is a sign followed by four or five digits or colons: "+0100" or "-05:30".
  if ((w.size() == 5 || w.size() == 6) && (w.front() == '+' || w.front() == '-')) {
    return std::all_of(w.begin() + 1, w.end(), [](char c) { return (c >= '0' && c <= '9') || c == ':'; });
  }
  // A lettered zone is two to five uppercase ASCII letters.
  if (w.size() >= 2 && w.size() <= 5) return std::all_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return false;
}

std::string strip_time_zone(std::string line) {
  if (!(line.starts_with("Date: ") || line.starts_with("patch ") || line.starts_with("AuthorDate: ") ||
        line.starts_with("CommitDate: ")))
    return line;
  const std::size_t space = line.rfind(' ');
  std::string_view w = std::string_view(line).substr(space + 1);
  while (!w.empty() && (w.front() == '(' || w.front() == ')')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '(' || w.back() == ')')) w.remove_suffix(1);
  if (!is_zone(w)) return line;
  // "Date: Mon Jan 15 10:30:00 2024 +0100" gives "Date: Mon Jan 15 10:30:00 2024".
  return std::string(unicode::trim_end(std::string_view(line).substr(0, space)));
}

}  // namespace

const Regex& MULTI_HWS_RE() {
  // The pattern is compiled once, on first use, and shared by every caller.
  static const Regex re("[ \t]{2,}");
  return re;
}

std::string compact_vcs_text_with_paths(const VcsPlugin& plugin, std::string_view text, const DictionaryEngine& engine,
                                        bool table_mode) {
  const VcsSettings& settings = plugin.settings();
  const std::string clean = strip_ansi(text);
  std::string out;
  out.reserve(clean.size() + 16);
  WsContext context;
  std::size_t blank_run = 0;
  std::string last_remote;
  // Adjacent repeats go, except in diff content, where two equal lines ("+}", " ") are two
  // lines of the file. Leading blank lines go as well (the last line starts as the empty text).
  std::string last_kept;
  bool first = true;
  for (const Line& l : Lines(clean)) {
    const std::string_view raw = l.text;
    std::string_view view = raw;
    while (view.ends_with('\r')) view.remove_suffix(1);
    // Separator and progress lines are dropped before the context update, so they never change how
    // the diff is tracked.
    if (is_separator_line(view) || is_transfer_progress_line(view)) continue;

    // A line is classed against the context before it updates that context, so a diff header
    // affects only the lines after it.
    const bool content = is_diff_content(view, context);
    update_ws_context_from_line(view, context);

    std::string line(view);
    if (!content) {
      if (settings.compact_leading_ws) {
        line = compact_leading_ws_with_language_guard(line, context.python);
        if (table_mode) line = apply_table_spacing(std::move(line));
      }
      line = compact_common_vcs_ack_line(line);
      // A "Transmitting file data" line that the acknowledgement rewrite empties is dropped
      // outright instead of counting as a blank line.
      if (line.empty() && unicode::trim_start(raw).starts_with("Transmitting file data")) continue;
    }
    if (!content && settings.collapse_blank_lines && trim(line).empty()) {
      // The first `max_blank_lines` blanks of a run are kept: with a limit of 1, the second blank
      // in a row goes. Diff content never counts as blank and ends the run.
      if (++blank_run > settings.max_blank_lines) continue;
    } else {
      blank_run = 0;
    }
    if (!content) line = strip_time_zone(VcsPlugin::rewrite_line_with_paths(settings.dictionaryize_paths, line, engine));
    if (line.starts_with("To http") || line.starts_with("From http")) {
      // A remote line is compared with the last remote line seen, not only with the line just
      // before it, so a repeated "To http..." is dropped even with other lines in between.
      if (line == last_remote) continue;
      last_remote = line;
    }
    // A rewritten line may hold line feeds of its own: each piece is a line here.
    std::string_view rest = line;
    while (true) {
      const std::size_t lf = rest.find('\n');
      std::string_view part = rest.substr(0, lf);
      if (part.ends_with('\r')) part.remove_suffix(1);
      if (content || part != last_kept) {
        if (!first) out += '\n';
        out += part;
        last_kept.assign(part);
        first = false;
      }
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  return out;
}

// Runs of lines outside diff content are passed to `rewrite` as single slices with their line
// feeds, and content lines are copied unchanged with their terminators.
std::string outside_diff_content(std::string_view text, const std::function<std::string(std::string_view)>& rewrite) {
  std::string out;
  out.reserve(text.size());
  WsContext context;
  std::size_t run = 0;  // start of the run of lines `rewrite` has not seen yet
  for (const Line& l : Lines(text)) {
    std::string_view view = l.text;
    while (view.ends_with('\r')) view.remove_suffix(1);
    // As in the line pipeline, a separator ("-----...") is no diff header.
    if (is_separator_line(view)) continue;
    const bool content = is_diff_content(view, context);
    update_ws_context_from_line(view, context);
    if (!content) continue;
    // Any pending slice is rewritten before the content line is appended, which keeps the output
    // in input order.
    if (l.offset > run) out += rewrite(text.substr(run, l.offset - run));
    out += l.full();
    run = l.next_offset();
  }
  // The trailing slice after the last content line is rewritten too; text with no diff content is
  // rewritten whole.
  if (run < text.size()) out += rewrite(text.substr(run));
  return out;
}

// A line is compared only with the line kept just before it, carriage returns included, and the
// output ends without a final line feed.
std::string dedup_adjacent_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view last;
  bool first = true;
  for (const Line& l : Lines(text)) {
    if (l.text == last) continue;
    if (!first) out += '\n';
    out += l.text;
    last = l.text;
    first = false;
  }
  return out;
}

std::string prefer_non_expanding(std::string_view input, std::string compacted) {
  // Trailing line feeds and then trailing carriage returns are left out of the comparison; when
  // the sizes are equal, the compacted text is kept.
  const auto trimmed_size = [](std::string_view s) {
    while (s.ends_with('\n')) s.remove_suffix(1);
    while (s.ends_with('\r')) s.remove_suffix(1);
    return s.size();
  };
  if (trimmed_size(compacted) > trimmed_size(input)) return std::string(input);
  return compacted;
}

// "==== //depot/a.c#3 - /ws/a.c ====" gives the pair ("//depot/a.c#3", "/ws/a.c"); at least one
// side must carry a "#" revision.
std::optional<std::pair<std::string, std::string>> parse_p4_diff_pair_marker(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.starts_with("====")) return std::nullopt;
  while (t.starts_with('=')) t.remove_prefix(1);
  while (t.ends_with('=')) t.remove_suffix(1);
  t = trim(t);
  const std::size_t at = t.find(" - ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view left = trim(t.substr(0, at));
  const std::string_view right = trim(t.substr(at + 3));
  if (left.empty() || right.empty()) return std::nullopt;
  if (left.find('#') == std::string_view::npos && right.find('#') == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(left), std::string(right)};
}

}  // namespace vantrel::plugins::vcs_plugin
