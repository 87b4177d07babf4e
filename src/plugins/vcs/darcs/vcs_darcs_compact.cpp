/*
 * Compacts darcs command output. compact_darcs_dispatch reads the subcommand from the anchor line.
 * Log and changes go through compact_darcs_log_structured, which groups lines into Patch records
 * and prints one summary line per patch with its file lines under it. The other commands use
 * filter_lines rules, two of which collect values across lines and append a summary line. The diff
 * and status entry points run darcs parsers through process_parser under
 * anchor_guard_keep_unchanged.
 */
#include "plugins/vcs/darcs/vcs_darcs_compact.hpp"

#include <array>
#include <utility>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/plugin_config_loader/command_words.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/common/vcs_compact_lines.hpp"
#include "plugins/vcs/darcs/darcs_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_darcs {

namespace {

using unicode::trim;
using Keep = std::optional<std::string>;

using vcs_compact::join_lines;

// The views point into `text`, which must outlive them; Patch::files keeps such views too.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

using vcs_compact::filter_lines;

bool lower_starts_with(std::string_view t, std::string_view lower_prefix) {
  // Only the line's prefix is lowercased, so `lower_prefix` must already be lowercase.
  return t.size() >= lower_prefix.size() &&
         unicode::ascii_lowercase(t.substr(0, lower_prefix.size())) == lower_prefix;
}

bool is_file_line(std::string_view t) {
  return t.starts_with("M ") || t.starts_with("A ") || t.starts_with("R ") || t.starts_with("D ");
}

std::string generic_filter(std::string_view text) {
  bool command_seen = false;
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (!command_seen && t.starts_with("darcs ")) {
      command_seen = true;
      return std::string(t);
    }
    if (is_darcs_noise(t)) return std::nullopt;
    if (vcs_compact::has_problem_word(t, vcs_compact::ProblemWords::Filter))
      return vcs_compact::mark_problem(t);
    return std::string(t);
  });
}

// Every "darcs log" or "darcs changes" line is kept in front. The structured result's first line,
// the text's first non-blank line, is dropped in their place. "darcs log", "patch abc", "* fix"
// gives "darcs log" and "@abc CM:fix", which then meet the input in cost_gate.
std::string log_path(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view t : trimmed_lines(text)) {
    if (t.starts_with("darcs log") || t.starts_with("darcs changes")) out.emplace_back(t);
  }
  const std::optional<std::string> structured = compact_darcs_log_structured(text);
  // Without a patch the text is no log (an error, a usage note): it goes through the line
  // filter rather than being cut down to its command line.
  if (!structured) return vcs_compact::cost_gate(text, generic_filter(text));
  std::string_view rest = *structured;
  const std::size_t nl = rest.find('\n');
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  for (const Line& line : Lines(rest)) out.emplace_back(line.text);
  return vcs_compact::cost_gate(text, join_lines(out));
}

// The value of a "key: value" line.
std::string_view line_value(std::string_view t) {
  const std::size_t colon = t.find(':');
  return colon == std::string_view::npos ? std::string_view() : trim(t.substr(colon + 1));
}

// Holds one patch of a log: message pieces joined by single spaces, its file lines as views into
// the input, and the header fields seen.
struct Patch {
  std::string message;
  std::vector<std::string_view> files;
  std::optional<std::string> id;
  std::optional<std::string> author;
  std::optional<std::string> date;

  void append(std::string_view piece) {
    if (!message.empty()) message.push_back(' ');
    message += piece;
  }
};

bool is_patch_line(std::string_view t) {
  return t.size() >= 6 && (t.starts_with("patch ") || t.starts_with("patch\t"));
}

// Fields come in a fixed order, with absent ones skipped. Author "user1", id "abc" and message
// "fix" give "OW:@user1 @abc CM:fix"; an empty patch gives an empty line.
std::string format_patch(const Patch& p) {
  std::vector<std::string> fields;
  if (p.date) fields.push_back("CR:" + *p.date);
  if (p.author) fields.push_back("OW:@" + *p.author);
  if (p.id) fields.push_back("@" + *p.id);
  if (!p.message.empty()) fields.push_back("CM:" + p.message);
  std::string out;
  for (const std::string& f : fields) {
    if (!out.empty()) out.push_back(' ');
    out += f;
  }
  return out;
}

}  // namespace

bool is_darcs_noise(std::string_view line) {
  // Compared on a lowercased copy: prompt phrases anywhere in the line, three whole-line answers,
  // and four prefixes.
  const std::string lower = unicode::ascii_lowercase(line);
  const std::string_view l = lower;
  if (contains_any(l, {"about to delete", "really delete", "(yes/no)", "patch applied", "rebase in progress",
                       "rebasing in progress"})) {
    return true;
  }
  if (l == "yes" || l == "no changes!" || l == "no patches selected.") return true;
  static constexpr std::array<std::string_view, 4> kStarts = {"recording patch", "recording changes",
                                                              "amending patch", "deleted "};
  for (std::string_view s : kStarts) {
    if (l.starts_with(s)) return true;
  }
  return false;
}

std::optional<std::string> compact_darcs_log_structured(std::string_view text) {
  // A patch starts at a "patch " or "patch\t" line, or at an "Author:" line in any case. Lines
  // before the first start are skipped; with no start the result is empty.
  const std::vector<std::string_view> lines = trimmed_lines(text);
  if (lines.empty()) return std::nullopt;
  std::vector<Patch> patches;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view t = lines[i];
    if (is_patch_line(t)) {
      Patch p;
      const std::string_view rest = trim(t.substr(5));
      if (rest.size() >= 19 && rest.starts_with("20")) {
        // A date-time such as "2024-01-15 10:30:00"; cut where a character ends.
        p.date = std::string(vcs_compact::cut_bytes(rest, 19));
      } else {
        // Otherwise the first word after "patch" is the id: "patch abc123 fix" gives "abc123".
        std::size_t width = 0;
        const std::size_t ws = vcs_compact::find_white_space(rest, width);
        p.id = std::string(ws == std::string_view::npos ? rest : rest.substr(0, ws));
      }
      // Lines up to the next patch line belong to this patch. Author, date and timestamp lines set
      // fields; a later one replaces an earlier, so a date line overrides a date from the patch
      // line. "* " lines add their text without stars, file lines are kept, and the rest joins the
      // message.
      for (++i; i < lines.size() && !is_patch_line(lines[i]); ++i) {
        const std::string_view l = lines[i];
        if (lower_starts_with(l, "author:")) {
          p.author = std::string(line_value(l));
        } else if (lower_starts_with(l, "date:") || lower_starts_with(l, "timestamp:")) {
          p.date = std::string(line_value(l));
        } else if (l.starts_with("* ")) {
          std::string_view name = l;
          while (name.starts_with('*')) name.remove_prefix(1);
          p.append(trim(name));
        } else if (is_file_line(l)) {
          p.files.push_back(l);
        } else {
          p.append(l);
        }
      }
      patches.push_back(std::move(p));
    } else if (lower_starts_with(t, "author:")) {
      Patch p;
      p.author = std::string(line_value(t));
      // An author-started patch ends only at a line starting with exactly "Author:" or "patch ";
      // that line is left for the outer loop.
      for (++i; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        if ((l.size() >= 7 && l.starts_with("Author:")) || l.starts_with("patch ")) break;
        if (lower_starts_with(l, "date:")) {
          p.date = std::string(line_value(l));
        } else if (is_file_line(l)) {
          p.files.push_back(l);
        } else {
          p.append(l);
        }
      }
      patches.push_back(std::move(p));
    } else {
      ++i;
    }
  }
  if (patches.empty()) return std::nullopt;
  std::vector<std::string> out;
  out.emplace_back(lines.front());
  for (const Patch& p : patches) {
    out.push_back(format_patch(p));
    // File lines follow their patch, indented by two spaces.
    for (std::string_view f : p.files) out.push_back("  " + std::string(f));
  }
  return join_lines(out);
}

std::string compact_darcs_dispatch(std::string_view text) {
  // Under 50 bytes the text comes back as it is. Unknown or missing subcommands go to
  // generic_filter.
  if (text.size() < 50) return std::string(text);
  const std::string_view anchor = vcs_compact::anchor_line(text);
  const auto words = anchor.empty() ? std::nullopt : parse_vcs_command_words_from_line(anchor);
  if (!words || words->first != "darcs" || words->second.empty()) return generic_filter(text);
  const std::string& first = words->second.front();
  if (first == "log" || first == "changes") return log_path(text);
  if (first == "amend") return compact_darcs_amend_cmd(text);
  if (first == "status" || first == "whatsnew") return compact_darcs_status_cmd(text);
  if (first == "rebase") return compact_darcs_rebase_cmd(text);
  if (first == "record") return compact_darcs_record_cmd(text);
  if (first == "obliterate") return compact_darcs_obliterate_cmd(text);
  return generic_filter(text);
}

std::string compact_darcs_record_cmd(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> Keep {
    if (t.starts_with("darcs record") || !is_darcs_noise(t)) return std::string(t);
    return std::nullopt;
  });
}

std::string compact_darcs_amend_cmd(std::string_view text) {
  std::optional<std::string> old_message;
  std::optional<std::string> new_message;
  // "Old message:" and "New message:" lines are dropped and, when both appear, summarised at the
  // end. "fix typo" then "fix typos" gives "AMEND:fix typo->fix typos". A later line of either
  // kind replaces the earlier value.
  std::string out = filter_lines(text, [&](std::string_view t) -> Keep {
    if (t.starts_with("darcs amend")) return std::string(t);
    if (is_darcs_noise(t)) return std::nullopt;
    if (t.starts_with("Old message:")) {
      old_message = std::string(trim(t.substr(12)));
      return std::nullopt;
    }
    if (t.starts_with("New message:")) {
      new_message = std::string(trim(t.substr(12)));
      return std::nullopt;
    }
    return std::string(t);
  });
  if (old_message && new_message) {
    if (!out.empty()) out.push_back('\n');
    out += "AMEND:" + *old_message + "->" + *new_message;
  }
  return out;
}

std::string compact_darcs_rebase_cmd(std::string_view text) {
  std::optional<std::string> source;
  std::optional<std::string> target;
  // "Rebasing from: a" and "Rebasing to: b" give a final "REBASE:a->b" only when both appear.
  std::string out = filter_lines(text, [&](std::string_view t) -> Keep {
    if (t.starts_with("darcs rebase")) return std::string(t);
    if (t.starts_with("Rebasing from:")) {
      source = std::string(trim(t.substr(14)));
      return std::nullopt;
    }
    if (t.starts_with("Rebasing to:")) {
      target = std::string(trim(t.substr(12)));
      return std::nullopt;
    }
    if (is_darcs_noise(t)) return std::nullopt;
    return std::string(t);
  });
  if (source && target) {
    if (!out.empty()) out.push_back('\n');
    out += "REBASE:" + *source + "->" + *target;
  }
  return out;
}

std::string compact_darcs_status_cmd(std::string_view text) {
  bool first_command = true;
  // Only the first status or whatsnew command line stays, and any other "darcs " line is dropped.
  // "M src/a.c" becomes "M:src/a.c". This filter applies no noise test.
  return filter_lines(text, [&](std::string_view t) -> Keep {
    if (first_command && (t.starts_with("darcs status") || t.starts_with("darcs whatsnew"))) {
      first_command = false;
      return std::string(t);
    }
    if (t.starts_with("darcs ")) return std::nullopt;
    if (is_file_line(t)) return std::string(1, t[0]) + ":" + std::string(trim(t.substr(2)));
    return std::string(t);
  });
}

std::string compact_darcs_obliterate_cmd(std::string_view text) {
  return filter_lines(text, [](std::string_view t) -> Keep {
    if (t.starts_with("darcs obliterate")) return std::string(t);
    if (is_darcs_noise(t)) return std::nullopt;
    // A "key: value" line gets "D:" when the key before the first colon is at most 12 bytes of
    // alphanumeric characters. "hash: abc" gives "D:hash: abc", while "Patch name: x" stays
    // because of its space. Each decode_utf8 call moves pos past one character.
    if (t.find(": ") != std::string_view::npos) {
      const std::string_view key = t.substr(0, t.find(':'));
      bool alnum = key.size() <= 12;
      for (std::size_t pos = 0; alnum && pos < key.size();)
        alnum = unicode::is_alphanumeric(unicode::decode_utf8(key, pos));
      if (alnum) return "D:" + std::string(t);
    }
    return std::string(t);
  });
}

std::string compact_darcs_log_for_ai(std::string_view text) {
  const obs::Span span("compact_darcs_log_for_ai");
  // The dispatch runs under anchor_guard_keep_unchanged here, while the other-commands entry calls
  // it without that guard.
  return vcs_compact::anchor_guard_keep_unchanged(text, &compact_darcs_dispatch);
}

std::string compact_darcs_log_family_for_ai(std::string_view text) {
  const obs::Span span("compact_darcs_log_family_for_ai");
  return compact_darcs_log_for_ai(text);
}

std::string compact_darcs_other_for_ai(std::string_view text) {
  const obs::Span span("compact_darcs_other_for_ai");
  return compact_darcs_dispatch(text);
}

std::string compact_darcs_diff_for_ai(std::string_view text) {
  const obs::Span span("compact_darcs_diff_for_ai");
  return vcs_compact::anchor_guard_keep_unchanged(
      text, [](std::string_view t) { return process_parser(DarcsDiffParser{}, t); });
}

std::string compact_darcs_status_for_ai(std::string_view text) {
  const obs::Span span("compact_darcs_status_for_ai");
  return vcs_compact::anchor_guard_keep_unchanged(
      text, [](std::string_view t) { return process_parser(DarcsStatusParser{}, t); });
}

}  // namespace vantrel::plugins::vcs_darcs
