/*
 * Turns the text printed by Subversion commands (log, diff, info, list, properties and the
 * working-copy operations) into lists of VcsRecord values, and prints them back through the shared
 * vcs_compact code in its Subversion style. Each parser walks the trimmed, non-blank lines through
 * for_each_trimmed_line, picks a record kind for each line by its prefix or shape, and hands the
 * list to to_doc_if_any with its own number. The log and property parsers keep state across lines
 * (the open entry and its message; the open block and its values) and flush it at each new header
 * and again at the end of the text. The working-copy parsers share one frame, parse_operation, and
 * differ only in the rule each one tries on a line before the fallback record.
 */
#include "plugins/vcs/svn/svn_output_parser.hpp"

#include <fmt/format.h>

#include <array>
#include <initializer_list>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_svn {

using vcs_compact::Tag;
using vcs_compact::to_doc_if_any;

namespace {

using unicode::trim;
using unicode::trim_start;

// ASCII letters only, so a UTF-8 lead byte is never taken for the action letter of a changed-path
// row.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Removes every trailing copy of `c`, not just one: "42.." becomes "42". Empty input stays empty.
std::string_view strip_trailing(std::string_view t, char c) {
  while (!t.empty() && t.back() == c) t.remove_suffix(1);
  return t;
}

// Each end is stripped on its own, so the quotes need not pair: "''a'" becomes "a".
std::string_view strip_both(std::string_view t, char c) {
  while (!t.empty() && t.front() == c) t.remove_prefix(1);
  return strip_trailing(t, c);
}

bool starts_with_any(std::string_view t, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

// Decodes the first code point, so Unicode white space counts as well as ASCII space and tab;
// `pos` is only a scratch offset. Empty text has no white space.
bool starts_with_white_space(std::string_view t) {
  if (t.empty()) return false;
  std::size_t pos = 0;
  return unicode::is_white_space(unicode::decode_utf8(t, pos));
}

// Each non-blank line of a text with its trailing carriage returns removed (`raw`) and trimmed.
template <typename Fn>
void for_each_trimmed_line(std::string_view text, Fn&& fn) {
  // `raw` keeps the leading indentation, which the diff and property parsers test; blank lines,
  // including lines holding only carriage returns, never reach `fn`.
  for (const Line& line : Lines(text)) {
    const std::string_view raw = strip_trailing(line.text, '\r');
    const std::string_view t = trim(raw);
    if (!t.empty()) fn(raw, t);
  }
}

// Shorthand for the Compact-tagged record that most lines fall back to.
VcsRecord compact(std::string text) { return VcsRecord::of(Tag::Compact, std::move(text)); }

}  // namespace

// ---- framework face and shared line helpers

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::Svn, vcs_compact::DriverEnd::Plain);
}

std::string display(const VcsRecord& record) {
  return vcs_compact::print_record(vcs_compact::PrintStyle::Svn, record);
}

bool looks_like_vcs_path(std::string_view token) {
  return vcs_compact::looks_like_vcs_path(vcs_compact::PathRules::Svn, token);
}

std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line) {
  return vcs_compact::parse_code_token_status(line, true);
}

// "Updated to revision 42." with the prefix "Updated to revision " leaves "42." and then "42",
// which comes out as "r42". The prefix match is case-sensitive, and any byte other than a digit
// after the optional "r" (as in "42a") gives nothing.
std::optional<std::string> parse_svn_revision_line(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view rest = trim(line.substr(prefix.size()));
  rest = trim(strip_trailing(rest, '.'));
  if (rest.empty()) return std::nullopt;
  // One leading "r" is dropped, so "42" and "r42" both come out as "r42".
  if (rest.front() == 'r') rest.remove_prefix(1);
  for (char c : rest) {
    if (!unicode::is_ascii_digit(c)) return std::nullopt;
  }
  return fmt::format("r{}", rest);
}

// Shape only: exactly five bytes with a colon in the middle, so "10:30" passes and "9:30" does
// not; the digits are not range-checked.
bool looks_like_hhmm_token(std::string_view token) {
  return token.size() == 5 && token[2] == ':' && is_ascii_digits(token.substr(0, 2)) &&
         is_ascii_digits(token.substr(3));
}

// ---- log

std::string_view strip_seconds(std::string_view text) {
  // Cuts at the last colon when at least two digits follow it: "2024-01-15 10:30:00" becomes
  // "2024-01-15 10:30". It does not check that a seconds field is there, so "10:30" alone would
  // become "10"; callers pass times that still carry seconds.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.size() - colon < 3) return text;
  if (!unicode::is_ascii_digit(text[colon + 1]) || !unicode::is_ascii_digit(text[colon + 2])) return text;
  return text.substr(0, colon);
}

// Traced for a log header date: "2024-01-15 10:30:00 +0100 (Mon, 15 Jan 2024)" is cut at " (",
// loses " +0100" and then its seconds, giving "2024-01-15 10:30". A UTC stamp such as
// "2024-01-15T10:30:00.123456Z" loses the "Z", the fraction and the seconds, giving
// "2024-01-15T10:30".
std::string compact_log_date_value(std::string_view field) {
  std::string_view d = field.substr(0, field.find(" ("));
  d = trim(d);
  // Month-name dates ("Mon Jan 15 10:30:00 2024") read as Mercurial prints them.
  if (auto month_date = vcs_compact::month_name_date(d)) return *month_date;
  if (d.ends_with('Z')) {
    d.remove_suffix(1);
    const std::size_t dot = d.rfind('.');
    if (dot != std::string_view::npos && is_ascii_digits(d.substr(dot + 1))) d = d.substr(0, dot);
    return std::string(strip_seconds(d));
  }
  // A zone offset goes; " -" only this far in, so the dashes of a leading date stay.
  if (const std::size_t plus = d.rfind(" +"); plus != std::string_view::npos) {
    // Any " +" is taken as a zone offset, wherever it sits.
    d = d.substr(0, plus);
  } else if (const std::size_t minus = d.rfind(" -"); minus != std::string_view::npos && minus >= 16) {
    d = d.substr(0, minus);
  }
  d = trim(d);
  // A dot at index 16 or later is the fraction of seconds ("10:30:00.5"); an earlier dot belongs
  // to the date and stays.
  if (const std::size_t dot = d.rfind('.'); dot != std::string_view::npos && dot >= 16) d = d.substr(0, dot);
  return std::string(strip_seconds(d));
}

// `message` holds views into `text`, which outlives the parse. `current` is the index of the last
// header record, stored as an index because later push_back calls may move the vector's storage.
std::optional<VcsDocument> SvnLogParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::vector<std::string_view> message;
  std::optional<std::size_t> current;
  bool in_message = false;
  bool in_paths = false;

  // Appends the buffered message to the open header, joined by single spaces: header "r42 | dev |
  // 2024-01-15 10:30" with the message "Fix build" becomes "r42 | dev | 2024-01-15 10:30 | CM:Fix
  // build". Message lines read before any header have no record to join and are dropped.
  const auto flush = [&] {
    if (current && !message.empty()) {
      std::string& out = records[*current].text;
      out += " | CM:";
      for (std::size_t i = 0; i < message.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += message[i];
      }
    }
    message.clear();
  };
  // A line outside any message becomes a path record when it looks like a path, or else a Message
  // record; both modes end there.
  const auto outside_message = [&](std::string_view t) {
    if (looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::of(Tag::Message, std::string(t)));
    }
    in_message = false;
    in_paths = false;
  };
  // Called for lines opening with "r". The text after the "r" is split on "|" into at most three
  // fields, and anything after the third bar (the "1 line" count of a header) is ignored: "r42 |
  // dev | 2024-01-15 10:30:00 +0100 (...) | 1 line" gives the fields "42", "dev" and the date.
  const auto revision_line = [&](std::string_view t) {
    // The previous entry's message is attached before a new header can become the open one.
    flush();
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    std::string_view rest = t.substr(1);
    while (count < fields.size()) {
      const std::size_t bar = rest.find('|');
      fields[count++] = trim(rest.substr(0, bar));
      if (bar == std::string_view::npos) break;
      rest = rest.substr(bar + 1);
    }
    // All three fields must be non-empty, so a message line such as "refactor parser" (one field)
    // is not a header and joins the message instead.
    const bool header = count == 3 && !fields[0].empty() && !fields[1].empty() && !fields[2].empty();
    if (header) {
      records.push_back(
          compact(fmt::format("r{} | {} | {}", fields[0], fields[1], compact_log_date_value(fields[2]))));
      current = records.size() - 1;
      in_message = true;
      in_paths = false;
    } else if (in_message) {
      message.push_back(t);
      in_paths = false;
    } else {
      outside_message(t);
    }
  };

  for_each_trimmed_line(text, [&](std::string_view, std::string_view t) {
    // A line of dashes only (the rule between log entries) just ends path mode. Four or more
    // dashes followed by other text become a record of their own, even inside a message.
    if (t.size() >= 4 && t.starts_with("----")) {
      if (t.find_first_not_of('-') == std::string_view::npos) {
        in_paths = false;
      } else {
        records.push_back(compact(std::string(t)));
      }
      return;
    }
    // The "Changed paths:" heading of a verbose log, matched regardless of ASCII case.
    if (equals_ascii_ci(t, "changed paths:")) {
      in_paths = true;
      return;
    }
    // Blank lines never arrive, so the message after the path list is still read in path mode; it
    // is told apart from a row by not being a letter followed by a slash path. "M /trunk/a.c"
    // becomes a status 'M' for "/trunk/a.c", and a copy note after the path stays part of it.
    if (in_paths) {
      const std::string_view rest = trim_start(t.substr(1));
      if (is_ascii_alpha(t[0]) && rest.starts_with('/')) {
        records.push_back(VcsRecord::file_status(t[0], std::string(rest)));
      } else if (t[0] != 'r') {
        // Lines opening with "(" are dropped in path mode; other lines join the message only once
        // a header has opened it.
        if (in_message && t[0] != '(') message.push_back(t);
      } else {
        revision_line(t);
      }
      return;
    }
    // Outside path mode an "r" line is still only a header candidate; revision_line decides.
    if (t[0] == 'r') {
      revision_line(t);
    } else if (in_message) {
      message.push_back(t);
    } else {
      outside_message(t);
    }
  });
  // The last entry has no following header, so its message is attached here.
  flush();
  return to_doc_if_any(std::move(records), 1);
}

// ---- diff

bool looks_like_diff_stat_line(std::string_view t) {
  // A line counts as a stat line when it has " | " anywhere or one of the summary phrases; the
  // diff parser only asks after ruling out headers and change lines.
  return contains(t, " | ") || t.ends_with("file changed") || t.ends_with("files changed") ||
         contains_any(t, {"insertion(+)", "insertions(+)", "deletion(-)", "deletions(-)"});
}

namespace {

// The number in the word right before the first of `labels` found in `lower`; 0 when missing.
std::uint64_t count_before(std::string_view lower, std::initializer_list<std::string_view> labels) {
  // Labels are tried in order and the first one found decides, even when the word before it is not
  // a number (then 0). The labels open with a space, so for "3 files changed, 10 insertions(+), 2
  // deletions(-)" and " insertions(+)" the last word before the match is "10".
  for (std::string_view label : labels) {
    const std::size_t at = lower.find(label);
    if (at == std::string_view::npos) continue;
    const std::vector<std::string_view> words = white_space_words(lower.substr(0, at));
    if (words.empty()) return 0;
    return parse_decimal<std::uint64_t>(words.back()).value_or(0);
  }
  return 0;
}

}  // namespace

// Whitespace runs are collapsed first. " src/a.c |  12 +++--" gives "src/a.c:12"; a row whose
// right side opens with a non-number, such as "Bin 0 -> 12 bytes", falls through unchanged.
std::string compact_diff_stat_line(std::string_view t) {
  const std::string s = collapse_inline_whitespace(t);
  if (const std::size_t bar = s.find('|'); bar != std::string::npos) {
    const std::string_view left = trim(std::string_view(s).substr(0, bar));
    const std::string_view right = trim(std::string_view(s).substr(bar + 1));
    if (!left.empty() && !right.empty()) {
      const std::string_view first = right.substr(0, right.find(' '));
      if (is_ascii_digits(first)) return fmt::format("{}:{}", left, first);
    }
  }
  const std::string lower = unicode::ascii_lowercase(s);
  // "3 files changed, 10 insertions(+), 2 deletions(-)" becomes "3 files changed +10 -2"; a
  // missing count reads as 0, so "1 file changed, 1 insertion(+)" becomes "1 file changed +1 -0".
  // A summary whose first word is not a number is returned collapsed.
  if (contains(lower, "file changed") || contains(lower, "files changed")) {
    const auto files = parse_decimal<std::uint64_t>(std::string_view(s).substr(0, s.find(' ')));
    if (files) {
      const std::uint64_t ins = count_before(lower, {" insertion(+)", " insertions(+)"});
      const std::uint64_t del = count_before(lower, {" deletion(-)", " deletions(-)"});
      return fmt::format("{} {} changed +{} -{}", *files, *files == 1 ? "file" : "files", ins, del);
    }
  }
  return s;
}

// `after_index` is set by an "Index: " header and cleared by the next "@@" hunk header; while it
// is set, the "--- " and "+++ " file lines are dropped because the header already named the file.
std::optional<VcsDocument> SvnDiffParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  bool after_index = false;
  for_each_trimmed_line(text, [&](std::string_view raw, std::string_view t) {
    const bool separator_chars = t.find_first_not_of("-=") == std::string_view::npos;
    // Separator rules of "-" and "=" longer than two characters are dropped; one or two such
    // characters pass on, so a removed or added line that trims to "-" or "--" is still a Change.
    if (separator_chars && t.size() > 2) return;
    if (!separator_chars) {
      if (t.starts_with("Index: ")) {
        // "Index: src/a.c" becomes "DIFF:src/a.c"; 7 is the length of "Index: ".
        records.push_back(compact("DIFF:" + std::string(trim(t.substr(7)))));
        after_index = true;
        return;
      }
      if (after_index && (t.starts_with("--- ") || t.starts_with("+++ "))) return;
    }
    // Status rows are tried before the header, hunk and change checks, so a line accepted here
    // never becomes a Change.
    if (auto status = parse_simple_status_path(t)) {
      records.push_back(VcsRecord::file_status(status->first, std::move(status->second)));
      return;
    }
    // Counted in code points, so a one-character line skips the header and hunk checks and goes
    // straight to the change test.
    if (unicode::char_count(t) > 1) {
      if (t.starts_with("@@")) after_index = false;
      if (starts_with_any(t, {"--- ", "+++ ", "*** "})) {
        // "--- a.c\t(revision 41)" becomes "--- a.c": the tab-separated label is cut. "*** "
        // covers context diffs.
        records.push_back(compact(std::string(t.substr(0, t.find('\t')))));
        return;
      }
      if (starts_with_any(t, {"index ", "new file mode ", "deleted file mode ", "old mode ", "new mode ",
                              "rename from ", "rename to ", "similarity index ", "Binary files "})) {
        records.push_back(compact(std::string(t)));
        return;
      }
      if (t.starts_with("@@")) {
        records.push_back(VcsRecord::of(Tag::Raw, std::string(t)));
        return;
      }
    }
    // The first byte of the untrimmed line marks context (space), added or removed lines; `raw` is
    // non-empty because `t` is. Because this test comes before the stat check, an indented stat
    // line is recorded as a Change.
    if ((raw[0] == ' ' || raw[0] == '+' || raw[0] == '-') && !t.starts_with("+++") && !t.starts_with("---")) {
      records.push_back(VcsRecord::of(Tag::Change, std::string(raw)));
    } else if (looks_like_diff_stat_line(t)) {
      records.push_back(VcsRecord::of(Tag::DiffStat, compact_diff_stat_line(t)));
    } else if (looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(compact(std::string(t)));
    }
  });
  return to_doc_if_any(std::move(records), 2);
}

// ---- info

std::string compact_info_timestamp(std::string_view value) {
  // A "YYYY-MM-DD hh:mm:ss" start (dashes or slashes) keeps its first 19 bytes with seconds:
  // "2024-01-15 10:30:00 +0100 (Mon, 15 Jan 2024)" becomes "2024-01-15 10:30:00". Any other form,
  // including an ISO "T" separator, is only trimmed.
  if (value.size() >= 19) {
    const std::string_view v = value.substr(0, 19);
    const auto digits = [&](std::size_t at, std::size_t n) { return is_ascii_digits(v.substr(at, n)); };
    const auto date_sep = [&](std::size_t at) { return v[at] == '-' || v[at] == '/'; };
    if (digits(0, 4) && date_sep(4) && digits(5, 2) && date_sep(7) && digits(8, 2) && v[10] == ' ' &&
        digits(11, 2) && v[13] == ':' && digits(14, 2) && v[16] == ':' && digits(17, 2)) {
      return std::string(v);
    }
  }
  return std::string(trim(value));
}

// A decimal byte count below 1024 is returned as written; from 1024 up it goes through scale_size
// and format_scaled_size. A non-number gives nothing.
std::optional<std::string> compact_human_size_token(std::string_view token) {
  const auto bytes = parse_decimal<std::uint64_t>(token);
  if (!bytes) return std::nullopt;
  if (*bytes < 1024) return std::string(token);
  return format_scaled_size(scale_size(*bytes));
}

std::optional<std::string> compact_svn_schedule(std::string_view value) {
  const std::string_view v = trim(value);
  // An empty or "normal" schedule gives nothing, so the "Sched" part is left out; any other value
  // such as "add" is kept.
  if (v.empty() || equals_ascii_ci(v, "normal")) return std::nullopt;
  return std::string(v);
}

// The open and close tags must be on the same line; the first open tag is used, and the text is
// returned trimmed but otherwise as written.
std::optional<std::string> xml_tag_text(std::string_view line, std::string_view open,
                                        std::string_view close) {
  const std::size_t start = line.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + open.size();
  const std::size_t end = line.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(trim(line.substr(from, end - from)));
}

// For `<entry kind="dir" path=".">` this gives kind=dir and path=.; the element name is skipped up
// to its first white space, and `width` is the byte width of that white space. The scan stops at
// the first value not in double quotes, and a line with no white space after the name (such as
// "<entry>") gives no attributes.
std::vector<std::pair<std::string, std::string>> parse_xml_attrs(std::string_view line) {
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string_view rest = line;
  while (!rest.empty() && rest.front() == '<') rest.remove_prefix(1);
  rest = trim_start(rest);
  std::size_t width = 0;
  const std::size_t name_end = vcs_compact::find_white_space(rest, width);
  if (name_end == std::string_view::npos) return attrs;
  rest = rest.substr(name_end + width);
  for (;;) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    const std::string_view name = trim(rest.substr(0, eq));
    const std::string_view after = trim_start(rest.substr(eq + 1));
    if (!after.starts_with('"')) break;
    const std::size_t close = after.find('"', 1);
    if (close == std::string_view::npos) break;
    if (!name.empty()) attrs.emplace_back(std::string(name), std::string(after.substr(1, close - 1)));
    rest = after.substr(close + 1);
  }
  return attrs;
}

// The "<?...>" test lets a declaration pass even when it holds text.
bool is_pure_xml_markup(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty()) return true;
  if (t.size() >= 2 && t.starts_with("<?") && t.ends_with('>')) return true;
  // Only the text outside tags counts; a piece without ">" (an unclosed tag) is text.
  std::string outside;
  std::size_t pos = 0;
  // Each piece runs from just after a "<" to the next "<"; what follows its first ">" is outside
  // text. So "</commit>" is pure markup, while "<path>a</path>" leaves "a" and is not.
  for (;;) {
    const std::size_t lt = t.find('<', pos);
    const std::string_view piece =
        t.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos);
    const std::size_t gt = piece.find('>');
    outside += gt == std::string_view::npos ? piece : piece.substr(gt + 1);
    if (lt == std::string_view::npos) break;
    pos = lt + 1;
  }
  return trim(outside).empty();
}

namespace {

using Field = std::optional<std::string>;

// An absent field adds nothing, so a grouped line simply has fewer parts.
void add_part(std::vector<std::string>& parts, std::string_view label, const Field& field) {
  if (field) parts.push_back(fmt::format("{}: {}", label, *field));
}

void push_labeled(std::vector<VcsRecord>& records, std::string_view label, const Field& field) {
  if (field) records.push_back(VcsRecord::labeled(std::string(label), *field));
}

// The echoed command, matched regardless of ASCII case; both info parsers skip it.
bool is_info_command(std::string_view line) { return starts_with_ascii_ci(line, "svn info"); }

// Expects a lower-cased key: "date", or a key ending in a date or timestamp word joined by a
// space, underscore or dash.
bool is_date_key(std::string_view key) {
  if (key == "date") return true;
  for (std::string_view end : {" date", "_date", "-date", " timestamp", "_timestamp", "-timestamp"}) {
    if (key.ends_with(end)) return true;
  }
  return false;
}

// Used for keys the plain parser does not know. A size key turns "2048 bytes" or "2048b" into the
// scaled form; under 1024 it yields just the number, so "512 bytes" becomes "512". The value is
// lower-cased only for the test; otherwise the original is returned.
std::string generic_info_value(std::string_view key, std::string_view value) {
  const std::string lower_key = unicode::ascii_lowercase(key);
  if (is_date_key(lower_key)) return compact_info_timestamp(value);
  if (contains(lower_key, "size") || std::string_view(lower_key).ends_with("bytes")) {
    const std::string lower_value = unicode::ascii_lowercase(value);
    std::string_view number = lower_value;
    if (number.ends_with(" bytes")) {
      number = trim(number.substr(0, number.size() - 6));
    } else if (number.ends_with(" byte")) {
      number = trim(number.substr(0, number.size() - 5));
    } else if (number.ends_with('b')) {
      number = trim(number.substr(0, number.size() - 1));
    }
    if (is_ascii_digits(number)) {
      if (auto size = compact_human_size_token(number)) return *size;
    }
  }
  return std::string(value);
}

void plain_info_records(std::string_view text, std::vector<VcsRecord>& records) {
  // Each known key has its own slot, and a key seen twice keeps its last value, so output for
  // several targets collapses into one set of fields while the extra lines still pile up.
  Field path, wc_root, url, rel_url, repo_root, revision, kind, schedule, author, last_rev, last_date;
  std::vector<std::string> extra;
  for_each_trimmed_line(text, [&](std::string_view, std::string_view line) {
    if (is_info_command(line)) return;
    // Bare URL lines are taken before the colon split, which would otherwise make "https" the key.
    if (starts_with_any(line, {"https://", "http://", "svn://", "ssh://", "file://"})) {
      extra.emplace_back(line);
      return;
    }
    const std::size_t colon = line.find(':');
    const std::string_view key =
        colon == std::string_view::npos ? std::string_view() : trim(line.substr(0, colon));
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : trim(line.substr(colon + 1));
    // Lines without a colon, or with an empty key or value, are kept as they are.
    if (key.empty() || value.empty()) {
      extra.emplace_back(line);
      return;
    }
    // Keys are matched case-sensitively against the English labels of the plain output.
    if (key == "Path") {
      path = std::string(value);
    } else if (key == "Working Copy Root Path") {
      wc_root = std::string(value);
    } else if (key == "URL") {
      url = std::string(value);
    } else if (key == "Relative URL") {
      rel_url = std::string(value);
    } else if (key == "Repository Root") {
      repo_root = std::string(value);
    } else if (key == "Repository UUID") {
      return;
    } else if (key == "Revision") {
      revision = std::string(value);
    } else if (key == "Node Kind") {
      const std::string k = unicode::ascii_lowercase(value);
      // A file is left without a Kind part; "dir"/"directory" and "link"/"symlink" are folded to
      // one word each, and any other kind is kept lower-cased.
      if (k == "file") {
        kind.reset();
      } else if (k == "dir" || k == "directory") {
        kind = "dir";
      } else if (k == "link" || k == "symlink") {
        kind = "link";
      } else {
        kind = k;
      }
    } else if (key == "Schedule") {
      schedule = compact_svn_schedule(value);
    } else if (key == "Last Changed Author") {
      author = std::string(value);
    } else if (key == "Last Changed Rev") {
      last_rev = std::string(value);
    } else if (key == "Last Changed Date") {
      last_date = compact_info_timestamp(value);
    } else {
      extra.push_back(fmt::format("{}: {}", key, generic_info_value(key, value)));
    }
  });
  push_labeled(records, "Path", path);
  push_labeled(records, "WCRoot", wc_root);
  std::vector<std::string> first;
  // The relative URL, when present, takes the place of the full URL.
  if (rel_url) {
    add_part(first, "RelURL", rel_url);
  } else {
    add_part(first, "URL", url);
  }
  add_part(first, "Repo", repo_root);
  // Each vector is handed to push_compact_raw_line as one group: locations, then revision data,
  // then the extra lines.
  push_compact_raw_line(records, std::move(first));
  std::vector<std::string> second;
  add_part(second, "Rev", revision);
  add_part(second, "Kind", kind);
  add_part(second, "Sched", schedule);
  add_part(second, "Author", author);
  add_part(second, "LastRev", last_rev);
  add_part(second, "Date", last_date);
  push_compact_raw_line(records, std::move(second));
  push_compact_raw_line(records, std::move(extra));
}

// Attributes are read only from the line that opens with "<entry" or "<commit"; attributes printed
// on the following lines are not read as attributes and are kept as text unless they are pure
// markup.
void xml_info_records(std::string_view text, std::vector<VcsRecord>& records) {
  Field path, wc_root, url, repo_root, uuid, depth, revision, kind, commit_rev, author, date;
  std::vector<std::string> rest;
  // A line holding several of these tags sets only the first in this order; the date is kept as
  // written, not compacted.
  const std::array<std::tuple<std::string_view, std::string_view, Field*>, 7> tags = {{
      {"<url>", "</url>", &url},
      {"<root>", "</root>", &repo_root},
      {"<uuid>", "</uuid>", &uuid},
      {"<wcroot>", "</wcroot>", &wc_root},
      {"<depth>", "</depth>", &depth},
      {"<author>", "</author>", &author},
      {"<date>", "</date>", &date},
  }};
  for_each_trimmed_line(text, [&](std::string_view, std::string_view line) {
    if (is_info_command(line)) return;
    if (line.starts_with("<entry")) {
      for (auto& [name, value] : parse_xml_attrs(line)) {
        if (name == "path") {
          path = std::move(value);
        } else if (name == "kind") {
          kind = std::move(value);
        } else if (name == "wcroot") {
          wc_root = std::move(value);
        } else if (name == "revision") {
          revision = std::move(value);
        }
      }
      return;
    }
    if (line.starts_with("<commit")) {
      for (auto& [name, value] : parse_xml_attrs(line)) {
        // The commit's revision goes to its own field, so the entry's revision and the last-commit
        // revision are printed apart.
        if (name == "revision") commit_rev = std::move(value);
      }
      return;
    }
    for (const auto& [open, close, field] : tags) {
      if (auto value = xml_tag_text(line, open, close)) {
        *field = std::move(value);
        return;
      }
    }
    if (!is_pure_xml_markup(line)) rest.emplace_back(line);
  });
  push_labeled(records, "Path", path);
  push_labeled(records, "WCRoot", wc_root);
  std::vector<std::string> first;
  add_part(first, "URL", url);
  add_part(first, "Repo", repo_root);
  push_compact_raw_line(records, std::move(first));
  std::vector<std::string> second;
  add_part(second, "Rev", revision);
  add_part(second, "Kind", kind);
  add_part(second, "Depth", depth);
  // The UUID is shortened to its first 8 bytes and shown only when byte 8 is a character boundary;
  // otherwise it is left out.
  if (uuid && uuid->size() >= 8 && unicode::floor_char_boundary(*uuid, 8) == 8) {
    second.push_back(fmt::format("UUID: {}", std::string_view(*uuid).substr(0, 8)));
  }
  push_compact_raw_line(records, std::move(second));
  std::vector<std::string> third;
  add_part(third, "CommitRev", commit_rev);
  add_part(third, "Author", author);
  add_part(third, "Date", date);
  push_compact_raw_line(records, std::move(third));
  push_compact_raw_line(records, std::move(rest));
}

// XML when an echoed "svn info" line mentions "xml" in any ASCII case (as with "--xml"), which
// ends the scan at once, or when an echoed command appears together with a line opening with
// "<?xml" or "<info>". Markup with no echoed command at all goes to the plain parser.
bool info_text_is_xml(std::string_view text) {
  bool command = false;
  bool markup = false;
  bool xml = false;
  for (const Line& l : Lines(text)) {
    const std::string_view line = trim(l.text);
    if (line.empty()) continue;
    if (is_info_command(line)) {
      if (unicode::contains_ascii_ci(line, "xml")) {
        xml = true;
        break;
      }
      command = true;
    } else if (line.starts_with("<?xml") || line.starts_with("<info>")) {
      markup = true;
    }
  }
  return xml || (command && markup);
}

}  // namespace

std::vector<VcsRecord> compact_svn_info_records(std::string_view text) {
  std::vector<VcsRecord> records;
  if (info_text_is_xml(text)) {
    xml_info_records(text, records);
  } else {
    plain_info_records(text, records);
  }
  return records;
}

std::optional<VcsDocument> SvnInfoParser::parse(std::string_view text) const {
  return to_doc_if_any(compact_svn_info_records(text), 3);
}

// ---- list and properties

namespace {

// Shape only, as in "2024-01-15"; the month and day are not range-checked.
bool is_iso_date_word(std::string_view w) {
  return w.size() == 10 && is_ascii_digits(w.substr(0, 4)) && w[4] == '-' &&
         is_ascii_digits(w.substr(5, 2)) && w[7] == '-' && is_ascii_digits(w.substr(8, 2));
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

}  // namespace

// The trimmed line is non-empty, so `words` has at least one element and words[0] and words.back()
// exist.
std::optional<VcsDocument> SvnListParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view, std::string_view line) {
    if (starts_with_ascii_ci(line, "svn list")) return;
    std::vector<std::string_view> words = white_space_words(line);
    const std::size_t n = words.size();
    // Rows opening with "-" and at least one more word, or with a date and at least three more
    // words.
    const bool dash_or_dated = (words[0] == "-" && n >= 2) || (n >= 4 && is_iso_date_word(words[0]));
    // A verbose row: "42 dev 2048 Jan 15 10:30 a.c" has revision, author, size, three-letter
    // month, two-character day and hh:mm. A directory row has no size, so words[2] is the month,
    // the test fails and the row is caught below by its trailing "/".
    const bool verbose = !dash_or_dated && n >= 6 && is_ascii_digits(words[0]) &&
                         parse_decimal<std::uint64_t>(words[2]).has_value() && words[3].size() == 3 &&
                         words[4].size() == 2 && looks_like_hhmm_token(words[5]);
    if (dash_or_dated || verbose) {
      std::optional<std::size_t> size_at;
      // The size is the third word in verbose and four-word rows; in longer rows it is the fourth
      // when the second word is a time. Dash rows of two or three words have no size slot.
      if (verbose || n == 4) {
        size_at = 2;
      } else if (n >= 5) {
        size_at = looks_like_hhmm_token(words[1]) ? 3 : 2;
      }
      // Declared outside the inner block because words[*size_at] becomes a view into it, which
      // must live until join_words has run.
      std::string size;
      if (size_at) {
        if (auto human = compact_human_size_token(words[*size_at])) {
          size = std::move(*human);
          words[*size_at] = size;
        }
      }
      records.push_back(VcsRecord::file_status(std::nullopt, join_words(words)));
      return;
    }
    // Otherwise the whole line when it is a path, then only its last word, then the plain
    // fallback.
    if (line.ends_with('/') || looks_like_vcs_path(line)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(line)));
    } else if (words.back().ends_with('/') || looks_like_vcs_path(words.back())) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(words.back())));
    } else {
      records.push_back(compact(std::string(line)));
    }
  });
  return to_doc_if_any(std::move(records), 3);
}

// The target is taken and cleared even when there are no values, so a header with no values leaves
// no record. Target "trunk" with the values "eol=native" and "keywords=Id" gives "PROPS:trunk |
// eol=native; keywords=Id".
void flush_prop_block(std::vector<VcsRecord>& records, std::optional<std::string>& target,
                      std::vector<std::string>& values) {
  std::optional<std::string> taken = std::move(target);
  target.reset();
  if (values.empty()) return;
  std::string joined;
  for (const std::string& v : values) {
    if (!joined.empty()) joined += "; ";
    joined += v;
  }
  // Values read before any block header belong to no target; they are kept as they are rather
  // than handed to the next block.
  records.push_back(compact(taken ? fmt::format("PROPS:{} | {}", *taken, joined) : joined));
  values.clear();
}

namespace {

// The text between the first two single quotes, trimmed; nothing without two quotes.
std::optional<std::string_view> first_quoted_text(std::string_view line) {
  // Only the first two single quotes count; an apostrophe earlier in the line would become the
  // opening quote.
  const std::size_t open = line.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(open + 1, close - open - 1));
}

}  // namespace

// For "'a.c' locked by user 'dev'." this is "a.c"; empty quotes, or text that does not look like a
// path, give nothing.
std::optional<std::string> parse_svn_first_quoted_path(std::string_view line) {
  const auto quoted = first_quoted_text(line);
  if (!quoted || quoted->empty() || !looks_like_vcs_path(*quoted)) return std::nullopt;
  return std::string(*quoted);
}

// State: the open block's target and its values, both flushed by the next block header and at the
// end of the text.
std::optional<VcsDocument> SvnPropParser::parse(std::string_view text) const {
  static constexpr std::string_view kBlock = "Properties on ";
  static constexpr std::string_view kSet = "property '";
  static constexpr std::string_view kSetOn = "' set on '";
  std::vector<VcsRecord> records;
  std::optional<std::string> target;
  std::vector<std::string> values;
  for_each_trimmed_line(text, [&](std::string_view raw, std::string_view line) {
    if (starts_with_ascii_ci(line, "svn propget") || starts_with_ascii_ci(line, "svn propset") ||
        starts_with_ascii_ci(line, "svn proplist")) {
      return;
    }
    if (line.starts_with(kBlock)) {
      // The previous block is closed first so its values are not handed to the new target.
      flush_prop_block(records, target, values);
      // Every block keeps its own target, path-like or not ("Properties on 'trunk':").
      const auto quoted = first_quoted_text(line);
      if (quoted && !quoted->empty()) {
        target = std::string(*quoted);
      } else {
        std::string_view rest = line.substr(kBlock.size());
        if (rest.ends_with(':')) rest.remove_suffix(1);
        target = std::string(trim(rest));
      }
      return;
    }
    // "property 'eol' set on 'dir'" becomes a record labeled "set eol" for "dir"; without the "
    // set on " part the line falls through.
    if (line.starts_with(kSet)) {
      const std::size_t on = line.find(kSetOn, kSet.size());
      if (on != std::string_view::npos) {
        const std::string_view name = line.substr(kSet.size(), on - kSet.size());
        const std::string_view path = strip_trailing(line.substr(on + kSetOn.size()), '\'');
        records.push_back(VcsRecord::labeled(fmt::format("set {}", name), std::string(path)));
        return;
      }
    }
    // Indented lines are values. The key is the text before the first colon, so "  owner : dev"
    // becomes "owner=dev"; an indented line without a key continues the last value after a space,
    // and is dropped when no value has been read yet.
    if (starts_with_white_space(raw)) {
      const std::size_t colon = line.find(':');
      const std::string_view key =
          colon == std::string_view::npos ? std::string_view() : trim(line.substr(0, colon));
      if (!key.empty()) {
        values.push_back(fmt::format("{}={}", key, trim(line.substr(colon + 1))));
      } else if (!values.empty()) {
        values.back() += ' ';
        values.back() += line;
      }
      return;
    }
    // Unindented lines that match nothing above are kept as records.
    records.push_back(compact(std::string(line)));
  });
  // The last block has no following header, so it is flushed here.
  flush_prop_block(records, target, values);
  return to_doc_if_any(std::move(records), 3);
}

// ---- working-copy operations

std::optional<std::string> parse_svn_path_after_prefix(std::string_view line, std::string_view prefix) {
  // "Updating 'src':" leaves "'src':", then trailing dots and then colons go, then quotes, giving
  // "src". A result that does not look like a path gives nothing.
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view rest = trim(line.substr(prefix.size()));
  rest = trim(strip_trailing(strip_trailing(rest, '.'), ':'));
  rest = trim(strip_both(strip_both(rest, '\''), '"'));
  if (rest.empty() || !looks_like_vcs_path(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> parse_svn_update_path(std::string_view line) {
  return parse_svn_path_after_prefix(line, "Updating ");
}

std::optional<std::string> extract_svn_cmd_target(std::string_view text, std::string_view prefix) {
  // The prefix is matched against the anchor line, ignoring ASCII case; the target is the last
  // word after it, so in "svn relocate OLD NEW" it is NEW.
  const std::string_view first = vcs_compact::anchor_line(text);
  if (!starts_with_ascii_ci(first, prefix)) return std::nullopt;
  const std::vector<std::string_view> words = white_space_words(first.substr(prefix.size()));
  if (words.empty()) return std::nullopt;
  return std::string(words.back());
}

std::optional<std::string> compact_svn_file_count_line(std::string_view line) {
  // "Updated 3 files." becomes "3 files"; "Updated to revision 42." has three words after the
  // prefix and gives nothing.
  if (!line.starts_with("Updated ")) return std::nullopt;
  const std::string_view rest = trim(strip_trailing(trim(line.substr(8)), '.'));
  const std::vector<std::string_view> words = white_space_words(rest);
  if (words.size() != 2 || !is_ascii_digits(words[0]) || (words[1] != "file" && words[1] != "files")) {
    return std::nullopt;
  }
  return fmt::format("{} {}", words[0], words[1]);
}

// "'a.c' locked by user 'dev'." gives "lock(dev)". The last " locked by user '" is used, and the
// line must end with "'."; otherwise, or with an empty name, the label is plain "lock".
std::string parse_svn_lock_label(std::string_view line) {
  static constexpr std::string_view kBy = " locked by user '";
  const std::size_t at = line.rfind(kBy);
  if (at == std::string_view::npos) return "lock";
  const std::string_view after = line.substr(at + kBy.size());
  if (!after.ends_with("'.")) return "lock";
  const std::string_view user = trim(after.substr(0, after.size() - 2));
  return user.empty() ? std::string("lock") : fmt::format("lock({})", user);
}

namespace {

// The frame every working-copy parser shares: trimmed non-blank lines, the bare command
// dropped, `rule` tried first, then the fallback line. `rule` returns true when it took the line
// (appending a record or dropping it).
template <typename Rule>
std::optional<VcsDocument> parse_operation(std::string_view text, std::string_view bare_command,
                                           std::uint8_t kind, bool collapse_fallback, Rule&& rule) {
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view, std::string_view line) {
    // Only the bare command, compared ignoring ASCII case, is dropped; a command line with
    // arguments goes to `rule`.
    if (equals_ascii_ci(line, bare_command)) return;
    if (rule(line, records)) return;
    // Only the status parser passes false, so its fallback lines keep their inner spacing.
    records.push_back(compact(collapse_fallback ? collapse_inline_whitespace(line) : std::string(line)));
  });
  return to_doc_if_any(std::move(records), kind);
}

// The prefix passed is lower case; the comparison ignores ASCII case.
bool lower_starts_with(std::string_view line, std::string_view lower_prefix) {
  return starts_with_ascii_ci(line, lower_prefix);
}

bool push_status_row(std::string_view line, std::vector<VcsRecord>& records) {
  auto status = parse_simple_status_path(line);
  if (!status) return false;
  records.push_back(VcsRecord::file_status(status->first, std::move(status->second)));
  return true;
}

bool push_revision(std::string_view line, std::string_view prefix, std::vector<VcsRecord>& records) {
  auto rev = parse_svn_revision_line(line, prefix);
  if (!rev) return false;
  records.push_back(compact(std::move(*rev)));
  return true;
}

// An update row: an upper-case action letter, white space and a path. "At revision 42" and
// "Conflict discovered in ..." are sentences, not rows.
std::optional<VcsRecord> update_code_row(std::string_view line) {
  char code = 0;
  // The line is non-empty, so line[0] exists. A conflict ('C') is shown as '!', and merged ('G')
  // and updated ('U') as 'M'.
  switch (line[0]) {
    case 'A':
      code = 'A';
      break;
    case 'C':
      code = '!';
      break;
    case 'D':
      code = 'D';
      break;
    case 'G':
    case 'U':
      code = 'M';
      break;
    default:
      return std::nullopt;
  }
  // The letter must be followed by white space, which turns away "At revision 42." and "Conflict
  // discovered in ...".
  if (!starts_with_white_space(line.substr(1))) return std::nullopt;
  const std::string_view rest = trim_start(line.substr(1));
  if (rest.empty()) return std::nullopt;
  // A rest with a dot but no slash is not taken here, so "A    README.md" is left to the later
  // checks; rests with double spaces or any of `"`, `(` or `:` read as sentences.
  if (contains(rest, ".") && !contains(rest, "/")) return std::nullopt;
  if (contains(rest, "  ") || rest.find_first_of("\"(:") != std::string_view::npos) return std::nullopt;
  return VcsRecord::file_status(code, std::string(rest));
}

}  // namespace

std::optional<VcsDocument> SvnUpdateParser::parse(std::string_view text) const {
  return parse_operation(text, "svn update", 0, true,
                         [](std::string_view line, std::vector<VcsRecord>& records) {
                           // The working-copy root heading is dropped outright rather than listed
                           // as a modified path.
                           if (line == "Updating '.':" || line == "Updating \".\":") return true;
                           if (auto path = parse_svn_update_path(line)) {
                             records.push_back(VcsRecord::file_status('M', std::move(*path)));
                             return true;
                           }
                           // Update rows are tried before generic status rows, so the update
                           // letters get their mapping first.
                           if (auto row = update_code_row(line)) {
                             records.push_back(std::move(*row));
                             return true;
                           }
                           if (push_status_row(line, records)) return true;
                           if (push_revision(line, "Updated to revision ", records)) return true;
                           if (push_revision(line, "At revision ", records)) return true;
                           if (auto count = compact_svn_file_count_line(line)) {
                             records.push_back(compact(std::move(*count)));
                             return true;
                           }
                           return false;
                         });
}

std::optional<VcsDocument> SvnSwitchParser::parse(std::string_view text) const {
  // Read once from the anchor line, before the lines are walked.
  const std::optional<std::string> target = extract_svn_cmd_target(text, "svn switch");
  return parse_operation(
      text, "svn switch", 0, true, [&](std::string_view line, std::vector<VcsRecord>& records) {
        // The prefix has a trailing space: the bare "svn switch" is dropped by the frame, and a
        // command with arguments here.
        if (lower_starts_with(line, "svn switch ")) return true;
        if (auto path = parse_svn_update_path(line)) {
          records.push_back(VcsRecord::file_status('M', std::move(*path)));
          return true;
        }
        if (push_status_row(line, records)) return true;
        if (push_revision(line, "Updated to revision ", records)) return true;
        static constexpr std::string_view kSwitched = "Switched to new URL: ";
        if (line.starts_with(kSwitched)) {
          const std::string_view url = trim(line.substr(kSwitched.size()));
          // When the new URL is the same text as the command's target, only "switched" is kept;
          // otherwise, for instance when the target was relative and the URL is expanded, the URL
          // is printed.
          records.push_back(compact(target && *target == url ? std::string("switched")
                                                             : fmt::format("switch-url: {}", url)));
          return true;
        }
        return false;
      });
}

std::optional<VcsDocument> SvnRelocateParser::parse(std::string_view text) const {
  const std::optional<std::string> target = extract_svn_cmd_target(text, "svn relocate");
  return parse_operation(
      text, "svn relocate", 1, true, [&](std::string_view line, std::vector<VcsRecord>& records) {
        if (lower_starts_with(line, "svn relocate ")) return true;
        static constexpr std::string_view kRelocated = "Relocated '";
        static constexpr std::string_view kToNew = "' to new URL ";
        if (!line.starts_with(kRelocated)) return false;
        const std::string_view rest = line.substr(kRelocated.size());
        const std::size_t at = rest.find(kToNew);
        if (at == std::string_view::npos) return false;
        const std::string_view old_url = trim(rest.substr(0, at));
        const std::string_view new_url = trim(rest.substr(at + kToNew.size()));
        records.push_back(compact(target && *target == new_url
                                      ? fmt::format("relocated: {}", old_url)
                                      : fmt::format("relocate: {} -> {}", old_url, new_url)));
        return true;
      });
}

std::optional<VcsDocument> SvnStatusParser::parse(std::string_view text) const {
  return parse_operation(
      text, "svn status", 0, false, [](std::string_view line, std::vector<VcsRecord>& records) {
        // Status rows come first; the rest of the rule drops the closing and progress lines of
        // other commands, compared in lower case.
        if (push_status_row(line, records)) return true;
        const std::string lower = unicode::ascii_lowercase(line);
        const std::string_view l = lower;
        if (contains_any(l, {"svn status:", "checked out revision", "transmitting file data"}) ||
            starts_with_any(l, {"updating '.':", "merged", "switched to ", "relocated "}) ||
            l == "cleanup completed." || l == "export complete." || l == "cleaned up.") {
          return true;
        }
        // Bare path lines under 200 bytes and without a colon are listed without a status code;
        // lines with a colon, such as messages, go to the fallback uncollapsed.
        if (looks_like_vcs_path(line) && !contains(line, ":") && line.size() < 200) {
          records.push_back(VcsRecord::file_status(std::nullopt, std::string(line)));
          return true;
        }
        return false;
      });
}

std::optional<VcsDocument> SvnLockParser::parse(std::string_view text) const {
  return parse_operation(
      text, "svn lock", 1, true, [](std::string_view line, std::vector<VcsRecord>& records) {
        // Any line with a quoted path counts, and its label carries the user when the line names
        // one.
        auto path = parse_svn_first_quoted_path(line);
        if (!path) return false;
        records.push_back(VcsRecord::labeled(parse_svn_lock_label(line), std::move(*path)));
        return true;
      });
}

std::optional<VcsDocument> SvnUnlockParser::parse(std::string_view text) const {
  return parse_operation(text, "svn unlock", 1, true,
                         [](std::string_view line, std::vector<VcsRecord>& records) {
                           // Any line with a quoted path counts as unlocked; the rest of the line
                           // is not checked.
                           auto path = parse_svn_first_quoted_path(line);
                           if (!path) return false;
                           records.push_back(VcsRecord::labeled("unlock", std::move(*path)));
                           return true;
                         });
}

std::optional<VcsDocument> SvnRevertParser::parse(std::string_view text) const {
  return parse_operation(text, "svn revert", 0, true,
                         [](std::string_view line, std::vector<VcsRecord>& records) {
                           // "Reverted 'a.c'" becomes status 'R' for "a.c"; bare path lines are
                           // listed without a code.
                           if (auto path = parse_svn_path_after_prefix(line, "Reverted ")) {
                             records.push_back(VcsRecord::file_status('R', std::move(*path)));
                             return true;
                           }
                           if (looks_like_vcs_path(line)) {
                             records.push_back(VcsRecord::file_status(std::nullopt, std::string(line)));
                             return true;
                           }
                           return false;
                         });
}

std::optional<VcsDocument> SvnResolveParser::parse(std::string_view text) const {
  return parse_operation(text, "svn resolve", 0, true,
                         [](std::string_view line, std::vector<VcsRecord>& records) {
                           // The three phrasings are tried in order, and the first that yields a
                           // path wins.
                           for (std::string_view prefix :
                                {"Resolved conflict at ", "Resolved: ", "Resolved conflicted state of "}) {
                             if (auto path = parse_svn_path_after_prefix(line, prefix)) {
                               records.push_back(VcsRecord::labeled("resolved", std::move(*path)));
                               return true;
                             }
                           }
                           return false;
                         });
}

std::optional<VcsDocument> SvnCleanupParser::parse(std::string_view text) const {
  // Captured by reference, it outlives the lambda because parse_operation returns before this
  // function does; however many completion lines appear, one ST:[CLEANED] record is added and the
  // rest are dropped.
  bool marked = false;
  return parse_operation(
      text, "svn cleanup", 1, true, [&](std::string_view line, std::vector<VcsRecord>& records) {
        if (!equals_ascii_ci(line, "cleaned up.") && !equals_ascii_ci(line, "cleanup completed.")) {
          return false;
        }
        if (!marked) records.push_back(compact("ST:[CLEANED]"));
        marked = true;
        return true;
      });
}

std::optional<VcsDocument> SvnExportParser::parse(std::string_view text) const {
  // As in the cleanup parser, only the first "Export complete." adds ST:[EXPORTED].
  bool marked = false;
  return parse_operation(text, "svn export", 1, true,
                         [&](std::string_view line, std::vector<VcsRecord>& records) {
                           if (equals_ascii_ci(line, "export complete.")) {
                             if (!marked) records.push_back(compact("ST:[EXPORTED]"));
                             marked = true;
                             return true;
                           }
                           // "Exported revision 42." becomes "r42"; "Exporting 'dir'" becomes a
                           // path record without a code.
                           if (push_revision(line, "Exported revision ", records)) return true;
                           if (auto path = parse_svn_path_after_prefix(line, "Exporting ")) {
                             records.push_back(VcsRecord::file_status(std::nullopt, std::move(*path)));
                             return true;
                           }
                           return false;
                         });
}

}  // namespace vantrel::plugins::vcs_svn
