/*
 * Turns Mercurial command output into VcsRecord lists and wraps them in a VcsDocument through
 * to_doc_if_any; process_parser and display hand a parser or a record to the shared vcs_compact
 * driver and printer in Hg style. Log, heads, outgoing, incoming and parents share a
 * changeset-block reader. It first splits blocks glued onto one line, then folds each block's
 * fields into one tagged record; log also has a reader for one-line styled output. Diff, status
 * and update have their own line rules. The remaining parsers share operation_records, which drops
 * blank lines and the echoed command and feeds each trimmed line to a per-command rule that
 * rewrites, drops or keeps it.
 */
#include "plugins/vcs/hg/hg_output_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_hg {

using unicode::trim;

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::Hg, vcs_compact::DriverEnd::HgAnchor);
}

std::string display(const VcsRecord& record) {
  return vcs_compact::print_record(vcs_compact::PrintStyle::Hg, record);
}

bool looks_like_vcs_path(std::string_view token) {
  return vcs_compact::looks_like_vcs_path(vcs_compact::PathRules::DotWord, token);
}

std::optional<std::pair<char, std::string>> parse_simple_status_path(std::string_view line) {
  return vcs_compact::parse_two_column_status(line, 4, &looks_like_vcs_path);
}

// Splits at the first run of two whitespace characters, walking UTF-8 code points. The left part
// ends before the first character of the run and the right part starts after the second, each
// trimmed. "my branch   4:ab12" gives ("my branch", "4:ab12") because single spaces never split;
// no such run, or an empty side, gives nothing.
std::optional<std::pair<std::string, std::string>> split_on_repeated_whitespace(std::string_view line) {
  std::size_t pos = 0;
  bool prev_space = false;
  std::size_t prev_at = 0;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const bool space = unicode::is_white_space(unicode::decode_utf8(line, pos));
    if (space && prev_space) {
      const std::string_view left = unicode::trim_end(line.substr(0, prev_at));
      const std::string_view right = unicode::trim_start(line.substr(pos));
      if (left.empty() || right.empty()) return std::nullopt;
      return std::make_pair(std::string(left), std::string(right));
    }
    prev_space = space;
    prev_at = at;
  }
  return std::nullopt;
}

// A trailing " (inactive)" becomes "~", so "stable 7:ab12 (inactive)" gives "stable 7:ab12~".
std::string compact_hg_branch_line(std::string_view line) {
  static constexpr std::string_view kInactive = " (inactive)";
  if (line.size() > 10 && line.ends_with(kInactive)) {
    return std::string(line.substr(0, line.size() - kInactive.size())) + "~";
  }
  return std::string(line);
}

// The prefix match is case-sensitive, and only leading whitespace is removed from the rest.
std::optional<std::string> strip_hg_field_prefix(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return std::string(unicode::trim_start(line.substr(prefix.size())));
}

// Tries three forms in turn. First, the part of the bracketed address before "@" ("Name
// <dev@host>" gives "@dev"). Next, the text before the first "@" ("dev@host" gives "@dev").
// Otherwise, the whole trimmed value with every "@" removed and no "@" prefix ("dev" stays "dev").
std::string extract_hg_author(std::string_view value) {
  const std::size_t open = value.find('<');
  if (open != std::string_view::npos) {
    const std::size_t close = value.find('>');
    if (close != std::string_view::npos && close > open + 1) {
      std::string_view inner = value.substr(open + 1, close - open - 1);
      inner = inner.substr(0, inner.find('@'));
      if (!inner.empty()) return fmt::format("@{}", inner);
    }
  }
  const std::size_t at = value.find('@');
  if (at != std::string_view::npos) {
    const std::string_view before = trim(value.substr(0, at));
    if (!before.empty()) return fmt::format("@{}", before);
  }
  std::string out(trim(value));
  std::erase(out, '@');
  return out;
}

std::optional<int> hg_month_number(std::string_view token) { return vcs_compact::month_number(token); }
bool looks_like_hg_weekday(std::string_view token) { return vcs_compact::is_weekday_name(token); }
bool looks_like_hg_year(std::string_view token) { return vcs_compact::is_four_digit_year(token); }
bool looks_like_hg_time_token(std::string_view token) { return vcs_compact::is_clock_time(token); }
std::optional<std::string> compact_hg_date_value(std::string_view value) {
  return vcs_compact::month_name_date(value);
}

namespace {

using vcs_compact::Tag;

VcsRecord raw(std::string text) { return VcsRecord::of(Tag::Raw, std::move(text)); }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "12:3f2a9c1b": a revision number, a colon and a hash.
bool is_rev_hash_word(std::string_view word) {
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hash = word.substr(colon + 1);
  return is_ascii_digits(word.substr(0, colon)) && !hash.empty() &&
         std::all_of(hash.begin(), hash.end(), is_hex_digit);
}

// The rest of a prefixed line, trimmed; nothing when the line lacks the prefix.
std::optional<std::string_view> rest_after(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return trim(line.substr(prefix.size()));
}

// "5:ab12.." gives "5:ab12"; an all-dot value becomes empty, which callers treat as no match.
std::string_view strip_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// The operation parsers' lines: every trailing "\r" dropped, then trimmed; blank lines skipped.
// `fn` gets the raw line and the trimmed one.
template <typename Fn>
void for_each_hg_line(std::string_view text, Fn&& fn) {
  for (const Line& line : Lines(text)) {
    std::string_view r = line.text;
    while (!r.empty() && r.back() == '\r') r.remove_suffix(1);
    const std::string_view t = trim(r);
    if (!t.empty()) fn(r, t);
  }
}

// The operation parsers' common frame: the echoed command line dropped (`with_args` drops it
// with arguments too), `rule` applied to each other line.
template <typename Rule>
std::vector<VcsRecord> operation_records(std::string_view text, std::string_view command, bool with_args,
                                         Rule&& rule) {
  std::vector<VcsRecord> records;
  const std::string command_and_blank = std::string(command) + " ";
  for_each_hg_line(text, [&](std::string_view, std::string_view t) {
    // Both tests ignore ASCII case. The prefix test needs a space after the command, so a longer
    // word such as "hg pulled" is not taken for the echoed line.
    if (equals_ascii_ci(t, command) || (with_args && starts_with_ascii_ci(t, command_and_blank))) return;
    rule(t, records);
  });
  return records;
}

}  // namespace

// Substring tests that ignore case, so "errors", "conflicts" and "aborted" also count.
bool is_hg_problem_line(std::string_view line) {
  return contains_any_ascii_ci(line, {"error", "conflict", "failed", "rejected", "abort"});
}

// A line that already starts with "!" is returned unchanged, so marking twice adds nothing.
std::string mark_hg_problem_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  if (!line.starts_with('!')) out.push_back('!');
  out += line;
  return out;
}

// ---- changeset blocks and the log family

std::string enforce_hg_changeset_boundaries(std::string_view text) {
  // Scans every "changeset:" occurrence. One that is not at a line start and is followed by a
  // rev:hash word gets a newline inserted before it, so "summary: fix changeset: 5:ab12" becomes
  // two lines. Occurrences followed by other text stay inline.
  static constexpr std::string_view kField = "changeset:";
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  for (std::size_t at = text.find(kField); at != std::string_view::npos;
       at = text.find(kField, at + kField.size())) {
    out.append(text.substr(from, at - from));
    if (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') {
      std::size_t pos = 0;
      const std::string_view rest = text.substr(at + kField.size());
      if (is_rev_hash_word(next_white_space_word(rest, pos))) out.push_back('\n');
    }
    out.append(kField);
    from = at + kField.size();
  }
  out.append(text.substr(from));
  return out;
}

// skip_prefixes must be lowercase, because they are compared with the lowercased line. A
// "changeset:" line closes any open record and opens a new one; while a record is open, each known
// field appends its tag and value. So a block with changeset 3:ab12, user "Name <dev@host>" and
// summary "fix" becomes "CH:3:ab12 OW:@dev CM:fix". Any other line, except incoming/outgoing
// chatter, closes the block and is classified on its own.
std::vector<VcsRecord> parse_hg_changeset_like_records(std::string_view text,
                                                       const std::vector<std::string_view>& skip_prefixes) {
  struct Field {
    std::string_view prefix;
    std::string_view tag;
  };
  static constexpr std::array<Field, 7> kFields = {{{"branch:", "BR:"},
                                                    {"user:", "OW:"},
                                                    {"tag:", "tag:"},
                                                    {"date:", "DT:"},
                                                    {"summary:", "CM:"},
                                                    {"parent:", "parent:"},
                                                    {"bookmark:", "bookmark:"}}};
  std::vector<VcsRecord> records;
  std::string current;
  bool open = false;
  // Pushes only non-empty text, so closing an already closed block adds nothing.
  const auto flush = [&] {
    if (!current.empty()) records.push_back(raw(std::move(current)));
    current.clear();
  };
  const auto add_part = [&](std::string_view tag, std::string_view value) {
    if (!current.empty()) current.push_back(' ');
    current += tag;
    current += value;
  };
  const std::string bounded = enforce_hg_changeset_boundaries(text);
  for (const Line& line : Lines(bounded)) {
    const std::string_view t = trim(line.text);
    if (t.empty()) continue;
    const std::string lower = unicode::ascii_lowercase(t);
    const std::string_view l = lower;
    if (std::any_of(skip_prefixes.begin(), skip_prefixes.end(),
                    [&](std::string_view p) { return l.starts_with(p); })) {
      continue;
    }
    if (auto value = strip_hg_field_prefix(t, "changeset:")) {
      flush();
      add_part("CH:", *value);
      open = true;
      continue;
    }
    // Field lines count only inside an open block; after the block closes, a "summary:" line is
    // kept raw.
    if (open) {
      bool field = false;
      for (const Field& f : kFields) {
        auto value = strip_hg_field_prefix(t, f.prefix);
        if (!value) continue;
        if (f.prefix == "user:") {
          add_part(f.tag, extract_hg_author(*value));
        } else if (f.prefix == "date:") {
          // A date the shared month-name parser cannot read is kept as written.
          add_part(f.tag, compact_hg_date_value(*value).value_or(*value));
        } else {
          add_part(f.tag, *value);
        }
        field = true;
        break;
      }
      if (field) continue;
    }
    // Chatter of incoming and outgoing; it sits between blocks without closing one.
    if (l.starts_with("comparing with ") || l.starts_with("searching for changes")) continue;
    flush();
    open = false;
    if (t.starts_with("diff -r ")) {
      const std::vector<std::string_view> words = white_space_words(t);
      if (looks_like_vcs_path(words.back())) {
        records.push_back(raw(fmt::format("DIFF://{}", words.back())));
        continue;
      }
    }
    // File markers are cut at the first tab, which drops the timestamp; without a tab, only the
    // marker and its first word are kept.
    if (t.starts_with("--- ") || t.starts_with("+++ ")) {
      const std::size_t tab = t.find('\t');
      if (tab != std::string_view::npos) {
        records.push_back(raw(std::string(t.substr(0, tab))));
      } else {
        const auto words = leading_white_space_words<2>(t);
        records.push_back(
            raw(words.count < 2 ? std::string(t) : fmt::format("{} {}", words.words[0], words.words[1])));
      }
    } else if (looks_like_vcs_path(t) && t.find(':') == std::string_view::npos && t.size() <= 199) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(raw(std::string(t)));
    }
  }
  // The last block has no following line to close it.
  flush();
  return records;
}

// Accepts text only when all three hold: an echoed "hg log" line mentions "--style" in any case,
// at least one line starts with a digit and contains " (", and every other non-blank line is one
// of those two kinds. The first line of any other kind clears all_fit.
bool is_hg_log_compact_oneline(std::string_view text) {
  bool styled = false;
  bool any_row = false;
  bool all_fit = true;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    if (trim(t).empty()) return false;
    if (t.starts_with("hg log")) {
      styled = styled || unicode::contains_ascii_ci(t, "--style");
      return false;
    }
    if (t[0] >= '0' && t[0] <= '9' && contains(t, " (")) {
      any_row = true;
      return false;
    }
    all_fit = false;
    return true;
  });
  return all_fit && any_row && styled;
}

// Each row is split at its last " (": the head keeps revision and description, and the
// parenthesised tail gives the author and date, split at the first ", ". Rows without " (" keep
// the whole line as `first`.
std::optional<VcsDocument> parse_hg_log_compact_oneline(std::string_view text) {
  struct Row {
    std::string first;
    std::string rest;
    std::string author;
    std::string date;
  };
  std::vector<Row> rows;
  for (const Line& line : Lines(text)) {
    std::string_view r = line.text;
    while (!r.empty() && r.back() == '\r') r.remove_suffix(1);
    if (trim(r).empty() || r.starts_with("hg log")) continue;
    const std::string_view t = trim(r);
    Row row;
    const std::size_t open = t.rfind(" (");
    if (open == std::string_view::npos) {
      row.first = std::string(t);
      rows.push_back(std::move(row));
      continue;
    }
    std::string_view tail = t.substr(open + 2);
    while (!tail.empty() && tail.back() == ')') tail.remove_suffix(1);
    if (const std::size_t comma = tail.find(", "); comma != std::string_view::npos) {
      row.author = std::string(trim(tail.substr(0, comma)));
      row.date = std::string(trim(tail.substr(comma + 2)));
    } else {
      row.author = std::string(tail);
    }
    std::string head(t.substr(0, open));
    // "12[tip] 3f2a9c1b fix build": the tag becomes a word of its own.
    if (const std::size_t lb = head.find('['); lb != std::string::npos) {
      const std::size_t rb = head.find(']', lb + 1);
      // Applies only when no second "[" comes before the closing "]". A tag at the very start
      // leaves `first` empty: "[tip] 3f2a fix" gives first "" and rest "tip 3f2a fix".
      if (rb != std::string::npos && head.find('[', lb + 1) > rb) {
        const std::string_view h = head;
        const std::string_view after = unicode::trim_start(h.substr(rb + 1));
        head = after.empty() ? fmt::format("{} {}", h.substr(0, lb), h.substr(lb + 1, rb - lb - 1))
                             : fmt::format("{} {} {}", h.substr(0, lb), h.substr(lb + 1, rb - lb - 1), after);
      }
    }
    if (const std::size_t sp = head.find(' '); sp != std::string::npos) {
      row.first = head.substr(0, sp);
      row.rest = std::string(unicode::trim_start(std::string_view(head).substr(sp + 1)));
    } else {
      row.first = std::move(head);
    }
    rows.push_back(std::move(row));
  }

  // Uniform means every row with an author has the same author, every row with a date has the same
  // date, and at least one of each was seen; rows with neither do not break it.
  const std::string* author = nullptr;
  const std::string* date = nullptr;
  bool uniform = true;
  for (const Row& row : rows) {
    if (!row.author.empty()) {
      if (author == nullptr) author = &row.author;
      uniform = uniform && *author == row.author;
    }
    if (!row.date.empty()) {
      if (date == nullptr) date = &row.date;
      uniform = uniform && *date == row.date;
    }
  }
  uniform = uniform && author != nullptr && date != nullptr;

  std::vector<VcsRecord> records;
  // Uniform rows are printed under one shared "OW:... DT:..." header and lose their parentheses.
  // E.g. "12 3f2a fix (dev, D)" and "11 2a9c init (dev, D)" give "OW:dev DT:D", "12 3f2a fix" and
  // "11 2a9c init"; a plain name gets no "@" from extract_hg_author.
  if (uniform) {
    records.push_back(raw(fmt::format("OW:{} DT:{}", extract_hg_author(*author), *date)));
    for (const Row& row : rows) {
      if (row.rest.empty()) {
        records.push_back(raw(row.first));
      } else if (row.first.empty()) {
        records.push_back(raw(row.rest));
      } else {
        records.push_back(raw(fmt::format("{} {}", row.first, row.rest)));
      }
    }
  } else {
    // Mixed rows are rebuilt one by one, keeping the author and date in parentheses.
    for (const Row& row : rows) {
      std::string out;
      if (!row.first.empty()) out = row.first + " ";
      out += row.rest;
      if (!row.author.empty() || !row.date.empty()) {
        out += " (";
        out += row.author;
        if (!row.author.empty() && !row.date.empty()) out += ", ";
        out += row.date;
        out += ")";
      }
      records.push_back(raw(std::move(out)));
    }
  }
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgLogParser::parse(std::string_view text) const {
  // The one-line styled form is tried first; otherwise the text is read as changeset blocks with
  // the echoed command skipped.
  if (is_hg_log_compact_oneline(text)) return parse_hg_log_compact_oneline(text);
  return to_doc_if_any(parse_hg_changeset_like_records(text, {"hg log"}), 1);
}
std::optional<VcsDocument> HgHeadsParser::parse(std::string_view text) const {
  return to_doc_if_any(parse_hg_changeset_like_records(text, {"hg heads"}), 1);
}
std::optional<VcsDocument> HgOutgoingParser::parse(std::string_view text) const {
  return to_doc_if_any(parse_hg_changeset_like_records(text, {"hg outgoing"}), 1);
}
std::optional<VcsDocument> HgIncomingParser::parse(std::string_view text) const {
  return to_doc_if_any(parse_hg_changeset_like_records(text, {"hg incoming"}), 1);
}
std::optional<VcsDocument> HgParentsParser::parse(std::string_view text) const {
  return to_doc_if_any(parse_hg_changeset_like_records(text, {"hg parents"}), 1);
}

// ---- diff, status, update

bool parse_generic_patch_or_stat_line(std::string_view raw_line, std::string_view t,
                                      std::vector<VcsRecord>& records) {
  // Changed and context lines first: an indented context line such as "  index = 0;" must keep
  // its indentation instead of being read as a header.
  if (!raw_line.empty() && (raw_line[0] == ' ' || raw_line[0] == '+' || raw_line[0] == '-') &&
      !t.starts_with("+++") && !t.starts_with("---")) {
    // The raw, untrimmed line is kept so a changed or context line keeps its leading sign and
    // indentation.
    records.push_back(VcsRecord::of(Tag::Change, std::string(raw_line)));
    return true;
  }
  // File markers are cut at the first tab, so "--- a.c\t<timestamp>" keeps "--- a.c".
  static constexpr std::array<std::string_view, 3> kFileMarkers = {"--- ", "+++ ", "*** "};
  static constexpr std::array<std::string_view, 9> kHeaders = {
      "index ",       "new file mode ", "deleted file mode ", "old mode ", "new mode ", "similarity index ",
      "rename from ", "rename to ",     "Binary files "};
  for (std::string_view p : kFileMarkers) {
    if (t.starts_with(p)) {
      records.push_back(raw(std::string(t.substr(0, t.find('\t')))));
      return true;
    }
  }
  for (std::string_view p : kHeaders) {
    if (t.starts_with(p)) {
      records.push_back(raw(std::string(t)));
      return true;
    }
  }
  // Hunk headers are kept whole under the Compact tag.
  if (t.starts_with("@@")) {
    records.push_back(VcsRecord::of(Tag::Compact, std::string(t)));
    return true;
  }
  // A diffstat row needs " | " and a "+" or "-" anywhere in the line. Anything else returns false,
  // so the caller chooses the fallback.
  if (contains(t, " | ") && t.find_first_of("+-") != std::string_view::npos) {
    records.push_back(VcsRecord::of(Tag::DiffStat, std::string(t)));
    return true;
  }
  return false;
}

// Every comma-separated piece, with trailing dots removed, must be exactly "count file(s) verb",
// where verb is updated, merged, removed or unresolved; any other piece makes the whole line fail.
// "1 files updated, 0 files merged, 0 files removed, 0 files unresolved" gives "1 updated, 0
// merged, 0 removed, 0 unresolved". A line with no non-empty piece gives nothing.
std::optional<std::string> compact_hg_update_summary_line(std::string_view line) {
  std::string out;
  std::size_t from = 0;
  // The <= lets the text after the last comma form a final piece; `from` then passes the end and
  // the loop stops.
  while (from <= line.size()) {
    std::size_t comma = line.find(',', from);
    if (comma == std::string_view::npos) comma = line.size();
    const std::string_view piece = strip_trailing_dots(trim(line.substr(from, comma - from)));
    from = comma + 1;
    if (piece.empty()) continue;
    const auto words = leading_white_space_words<4>(piece);
    if (words.count != 3) return std::nullopt;
    const auto count = parse_decimal<std::uint64_t>(words.words[0]);
    const std::string_view noun = words.words[1];
    const std::string_view verb = words.words[2];
    if (!count || (noun != "file" && noun != "files") ||
        (verb != "updated" && verb != "merged" && verb != "removed" && verb != "unresolved")) {
      return std::nullopt;
    }
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", *count, verb);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<VcsDocument> HgDiffParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_hg_line(text, [&](std::string_view r, std::string_view t) {
    if (t.starts_with("diff -r ")) {
      const std::vector<std::string_view> words = white_space_words(t);
      // A head naming a file without a dot (README, Makefile) stays as it is.
      if (!looks_like_vcs_path(words.back())) {
        records.push_back(raw(std::string(t)));
        return;
      }
      std::string revisions;
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i - 1] != "-r") continue;
        if (!revisions.empty()) revisions.push_back(' ');
        revisions += words[i];
      }
      records.push_back(raw(fmt::format("DIFF://{} ({})", words.back(), revisions)));
      return;
    }
    // A git-style head uses its first path with "a/" removed; if that path is not path-like, the
    // line goes through the generic tests.
    if (t.starts_with("diff --git ")) {
      std::size_t pos = 0;
      std::string_view path = next_white_space_word(t.substr(11), pos);
      if (path.starts_with("a/")) path.remove_prefix(2);
      if (looks_like_vcs_path(path)) {
        records.push_back(raw(fmt::format("DIFF://{}", path)));
        return;
      }
    }
    if (parse_generic_patch_or_stat_line(r, t, records)) return;
    // Leftover path-like lines are file names without a status code; anything else stays raw.
    if (looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(raw(std::string(t)));
    }
  });
  return to_doc_if_any(std::move(records), 2);
}

std::optional<VcsDocument> HgStatusParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_hg_line(text, [&](std::string_view, std::string_view t) {
    // Echoed command forms are skipped in any ASCII case: exactly "hg st", or a line starting with
    // "hg status" or "hg st ".
    if (equals_ascii_ci(t, "hg st") || starts_with_ascii_ci(t, "hg status") ||
        starts_with_ascii_ci(t, "hg st ")) {
      return;
    }
    // A status code with its path is tried first; a bare path gets no code.
    if (auto status = parse_simple_status_path(t)) {
      records.push_back(VcsRecord::file_status(status->first, std::move(status->second)));
    } else if (looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(raw(std::string(t)));
    }
  });
  return to_doc_if_any(std::move(records), 0);
}

std::optional<VcsDocument> HgUpdateParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_hg_line(text, [&](std::string_view, std::string_view t) {
    if (equals_ascii_ci(t, "hg update")) return;
    // "updating to changeset 5:ab12." gives "update 5:ab12". An empty or all-dot revision falls
    // through to the later tests, and the line is kept raw if none matches.
    if (auto rest = rest_after(t, "updating to changeset ")) {
      if (const std::string_view rev = strip_trailing_dots(*rest); !rev.empty()) {
        records.push_back(raw(fmt::format("update {}", rev)));
        return;
      }
    }
    if (auto summary = compact_hg_update_summary_line(t)) {
      records.push_back(raw(std::move(*summary)));
      return;
    }
    // "working directory now at ab12" gives "wd ab12".
    if (auto rest = rest_after(t, "working directory now at ")) {
      if (const std::string_view rev = strip_trailing_dots(*rest); !rev.empty()) {
        records.push_back(raw(fmt::format("wd {}", rev)));
        return;
      }
    }
    records.push_back(raw(std::string(t)));
  });
  return to_doc_if_any(std::move(records), 0);
}

// ---- operations that change or list history

std::optional<VcsDocument> HgBackoutParser::parse(std::string_view text) const {
  // Set by a "changeset:" line and cleared by the first "summary: " after it, so only that summary
  // becomes the message record; later summaries stay raw.
  bool in_block = false;
  auto records =
      operation_records(text, "hg backout", false, [&](std::string_view t, std::vector<VcsRecord>& out) {
        // "backing out changeset 5:ab12" gives "backout target: 5:ab12".
        if (auto rest = rest_after(t, "backing out changeset "); rest && !rest->empty()) {
          out.push_back(raw(fmt::format("backout target: {}", *rest)));
        } else if (equals_ascii_ci(t, "changeset:") || t.starts_with("changeset: ")) {
          in_block = true;
          if (auto id = rest_after(t, "changeset:"); id && !id->empty()) {
            out.push_back(VcsRecord::of(Tag::ChangeId, std::string(*id)));
          }
        } else if (in_block && t.starts_with("summary: ")) {
          out.push_back(VcsRecord::of(Tag::Message, std::string(trim(t.substr(8)))));
          in_block = false;
        } else if (t.starts_with("backed out changeset ") || equals_ascii_ci(t, "changeset backed out")) {
          out.push_back(raw("backed out"));
        } else {
          out.push_back(raw(std::string(t)));
        }
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgCloneParser::parse(std::string_view text) const {
  // with_args is true, so the echoed line is dropped together with its source and destination.
  auto records =
      operation_records(text, "hg clone", true, [](std::string_view t, std::vector<VcsRecord>& out) {
        // An empty destination drops the line instead of keeping it raw.
        if (auto rest = rest_after(t, "destination directory:")) {
          if (!rest->empty()) out.push_back(raw(fmt::format("dest: {}", *rest)));
          return;
        }
        // Transfer progress lines are dropped only on an exact, case-insensitive match.
        for (std::string_view chatter : {"requesting all changes", "adding changesets", "adding manifests",
                                         "adding file changes", "searching for changes"}) {
          if (equals_ascii_ci(t, chatter)) return;
        }
        if (starts_with_ascii_ci(t, "cloning from ")) return;
        if (auto rest = rest_after(t, "updating to branch "); rest && !rest->empty()) {
          out.push_back(raw(fmt::format("branch: {}", *rest)));
        } else if (auto summary = compact_hg_update_summary_line(t)) {
          out.push_back(raw(std::move(*summary)));
        } else {
          out.push_back(raw(std::string(t)));
        }
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgCommitParser::parse(std::string_view text) const {
  // Opened by "committing files:" and closed by "committed changeset"; both lines are dropped, and
  // the committed line yields the change id instead.
  bool in_files = false;
  auto records =
      operation_records(text, "hg commit", false, [&](std::string_view t, std::vector<VcsRecord>& out) {
        if (equals_ascii_ci(t, "committing files:")) {
          in_files = true;
          return;
        }
        if (auto rest = rest_after(t, "committed changeset ")) {
          in_files = false;
          if (!rest->empty()) out.push_back(VcsRecord::of(Tag::ChangeId, std::string(*rest)));
          return;
        }
        // Inside the file list every path counts, colons and long names included.
        const bool path = looks_like_vcs_path(t) &&
                          (in_files || (t.find(':') == std::string_view::npos && t.size() <= 199));
        out.push_back(path ? VcsRecord::file_status(std::nullopt, std::string(t)) : raw(std::string(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgMergeParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg merge", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // "merging with 5:ab12." gives "merge 5:ab12"; an all-dot rest falls through to the tests
        // below.
        if (auto rest = rest_after(t, "merging with ")) {
          if (const std::string_view target = strip_trailing_dots(*rest); !target.empty()) {
            out.push_back(raw(fmt::format("merge {}", target)));
            return;
          }
        }
        if (auto rest = rest_after(t, "Auto-merging "); rest && !rest->empty()) {
          out.push_back(raw(fmt::format("Auto-merging {}", *rest)));
        } else if (equals_ascii_ci(t, "merge completed")) {
          return;
        } else if (auto summary = compact_hg_update_summary_line(t)) {
          out.push_back(raw(std::move(*summary)));
        } else if (looks_like_vcs_path(t)) {
          out.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
        } else {
          out.push_back(raw(std::string(t)));
        }
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgPullParser::parse(std::string_view text) const {
  // Both flags are collected over the whole run. "no changes" is appended at the end only when no
  // "added ... changeset" line appeared.
  bool no_changes = false;
  bool added = false;
  auto records =
      operation_records(text, "hg pull", true, [&](std::string_view t, std::vector<VcsRecord>& out) {
        if (auto rest = rest_after(t, "pulling from ")) {
          if (!rest->empty()) out.push_back(raw(fmt::format("pull: {}", *rest)));
          return;
        }
        if (equals_ascii_ci(t, "no changes found")) {
          no_changes = true;
          return;
        }
        if (equals_ascii_ci(t, "searching for changes")) return;
        // The "added" line is noted and still kept as it is, through the raw branch below.
        if (starts_with_ascii_ci(t, "added ") && unicode::contains_ascii_ci(t, "changeset")) added = true;
        if (auto rest = rest_after(t, "updated to "); rest && !rest->empty()) {
          out.push_back(raw(fmt::format("updated: {}", *rest)));
        } else {
          out.push_back(raw(std::string(t)));
        }
      });
  if (no_changes && !added) records.push_back(raw("no changes"));
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgPushParser::parse(std::string_view text) const {
  // Only the first non-empty "pushing to" target is kept. Every "pushing to" line is dropped, and
  // the target is inserted at the front as "push: <target>".
  std::optional<std::string> target;
  auto records =
      operation_records(text, "hg push", true, [&](std::string_view t, std::vector<VcsRecord>& out) {
        if (auto rest = rest_after(t, "pushing to ")) {
          if (!target && !rest->empty()) target = std::string(*rest);
          return;
        }
        out.push_back(raw(std::string(t)));
      });
  if (target) records.insert(records.begin(), raw(fmt::format("push: {}", *target)));
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgRollbackParser::parse(std::string_view text) const {
  // Set once a "rolling back to" line is rewritten, so the later "rollback completed" line is
  // dropped instead of adding a second "rollback".
  bool reported = false;
  auto records =
      operation_records(text, "hg rollback", false, [&](std::string_view t, std::vector<VcsRecord>& out) {
        if (auto rest = rest_after(t, "rolling back to ")) {
          if (const std::string_view to = strip_trailing_dots(*rest); !to.empty()) {
            out.push_back(raw(fmt::format("rollback {}", to)));
            reported = true;
            return;
          }
        }
        if (equals_ascii_ci(t, "rollback completed")) {
          if (!reported) out.push_back(raw("rollback"));
          return;
        }
        out.push_back(raw(std::string(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgPhaseParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg phase", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // A line of the form "name (phase)" becomes "name phase", split at the last " ("; e.g.
        // "3:ab12 (draft)" gives "3:ab12 draft". Other lines have their inner whitespace
        // collapsed.
        if (t.ends_with(')')) {
          const std::string_view body = t.substr(0, t.size() - 1);
          if (const std::size_t open = body.rfind(" ("); open != std::string_view::npos) {
            const std::string_view name = trim(body.substr(0, open));
            const std::string_view phase = trim(body.substr(open + 2));
            if (!name.empty() && !phase.empty()) {
              out.push_back(raw(fmt::format("{} {}", name, phase)));
              return;
            }
          }
        }
        out.push_back(raw(collapse_inline_whitespace(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgBookmarksParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg bookmarks", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        if (t.starts_with("no bookmarks set")) {
          out.push_back(raw("no bookmarks"));
          return;
        }
        // The "*" of the active bookmark is removed before splitting and put back afterwards, so
        // "* feature   4:ab12" gives "*feature 4:ab12".
        const bool active = t.starts_with('*');
        if (auto split = split_on_repeated_whitespace(trim(active ? t.substr(1) : t))) {
          out.push_back(raw(fmt::format("{}{} {}", active ? "*" : "", split->first, split->second)));
          return;
        }
        out.push_back(raw(collapse_inline_whitespace(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgBranchesParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg branches", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // Name and revision are split at a run of two whitespace characters, so a name with single
        // spaces stays whole; "default   12:ab12 (inactive)" gives "default 12:ab12~".
        if (auto split = split_on_repeated_whitespace(t)) {
          const std::string rest = collapse_inline_whitespace(split->second);
          if (!rest.empty()) {
            out.push_back(raw(compact_hg_branch_line(fmt::format("{} {}", split->first, rest))));
            return;
          }
        }
        out.push_back(raw(compact_hg_branch_line(collapse_inline_whitespace(t))));
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgTagParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg tag", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // The name runs to the next quote from index 5, so "tag 'stable' added" gives "tag: stable
        // added". An empty or unterminated name keeps the line raw.
        if (t.starts_with("tag '")) {
          const std::size_t close = t.find('\'', 5);
          if (close != std::string_view::npos) {
            const std::string_view name = trim(t.substr(5, close - 5));
            const std::string_view tail = trim(t.substr(close + 1));
            if (!name.empty()) {
              out.push_back(
                  raw(tail.empty() ? fmt::format("tag: {}", name) : fmt::format("tag: {} {}", name, tail)));
              return;
            }
          }
        }
        out.push_back(raw(std::string(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

// ---- repository utilities

std::optional<VcsDocument> HgShelveParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg shelve", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // "shelved as default" gives "shelved: default"; path-like lines become file statuses
        // without a code.
        if (auto rest = rest_after(t, "shelved as "); rest && !rest->empty()) {
          out.push_back(raw(fmt::format("shelved: {}", *rest)));
        } else if (looks_like_vcs_path(t)) {
          out.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
        } else {
          out.push_back(raw(std::string(t)));
        }
      });
  return to_doc_if_any(std::move(records), 1);
}

namespace {

// "copying a to b" / "moving a to b", split at the first " to ".
void push_transfer(std::string_view t, std::string_view prefix, std::string_view verb,
                   std::vector<VcsRecord>& out) {
  if (t.starts_with(prefix)) {
    const std::string_view body = t.substr(prefix.size());
    // Splits at the first " to ": "copying a.txt to b.txt" gives "copy a.txt -> b.txt". Without
    // the prefix or a " to ", the line stays raw.
    if (const std::size_t to = body.find(" to "); to != std::string_view::npos) {
      out.push_back(
          raw(fmt::format("{} {} -> {}", verb, trim(body.substr(0, to)), trim(body.substr(to + 4)))));
      return;
    }
  }
  out.push_back(raw(std::string(t)));
}

}  // namespace

std::optional<VcsDocument> HgCopyParser::parse(std::string_view text) const {
  auto records = operation_records(
      text, "hg copy", false,
      [](std::string_view t, std::vector<VcsRecord>& out) { push_transfer(t, "copying ", "copy", out); });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgMoveParser::parse(std::string_view text) const {
  auto records = operation_records(
      text, "hg move", false,
      [](std::string_view t, std::vector<VcsRecord>& out) { push_transfer(t, "moving ", "move", out); });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgPurgeParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg purge", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // A "removed:" line that names a path becomes a file status with code "D"; other lines
        // stay raw.
        if (auto rest = rest_after(t, "removed:"); rest && !rest->empty() && looks_like_vcs_path(*rest)) {
          out.push_back(VcsRecord::file_status('D', std::string(*rest)));
        } else {
          out.push_back(raw(std::string(t)));
        }
      });
  return to_doc_if_any(std::move(records), 0);
}

std::optional<VcsDocument> HgArchiveParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg archive", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // "archive created:" and "files:" keep their trimmed value behind a shorter key with no
        // space, so "archive created: out.tar" gives "archive:out.tar".
        if (auto rest = rest_after(t, "archive created:")) {
          out.push_back(raw(fmt::format("archive:{}", *rest)));
        } else if (auto files = rest_after(t, "files:")) {
          out.push_back(raw(fmt::format("files:{}", *files)));
        } else if (t.starts_with("size:")) {
          out.push_back(raw(fmt::format("size:{}", collapse_inline_whitespace(t.substr(5)))));
        } else {
          out.push_back(raw(std::string(t)));
        }
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgVerifyParser::parse(std::string_view text) const {
  // The last "verified ..." line stands for the run, but lines that report damage stay beside
  // it: a success line must not hide an integrity error.
  std::size_t last_verified = 0;
  std::size_t index = 0;
  bool any_verified = false;
  // The first pass only records the index of the last line starting with "verified " among the
  // lines operation_records passes on; its returned records are discarded.
  operation_records(text, "hg verify", false, [&](std::string_view t, std::vector<VcsRecord>&) {
    if (t.starts_with("verified ")) {
      last_verified = index;
      any_verified = true;
    }
    ++index;
  });
  // The second pass walks the same lines in the same order, so `index` lines up with the first
  // pass. With no verified line, every line is kept. Otherwise only the last verified line
  // remains, together with the problem lines, which are prefixed with "!".
  index = 0;
  auto records =
      operation_records(text, "hg verify", false, [&](std::string_view t, std::vector<VcsRecord>& out) {
        const std::size_t at = index++;
        if (!any_verified) {
          out.push_back(raw(std::string(t)));
        } else if (at == last_verified) {
          out.push_back(raw(fmt::format("verified {}", trim(t.substr(9)))));
        } else if (is_hg_problem_line(t)) {
          out.push_back(raw(mark_hg_problem_line(t)));
        }
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgIdentifyParser::parse(std::string_view text) const {
  // Lines other than the echoed command are kept unchanged.
  auto records = operation_records(
      text, "hg identify", false,
      [](std::string_view t, std::vector<VcsRecord>& out) { out.push_back(raw(std::string(t))); });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgPathsParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg paths", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // "default = <url>" gives "default=<url>"; a line with an empty name or URL has its inner
        // whitespace collapsed instead.
        if (const std::size_t eq = t.find('='); eq != std::string_view::npos) {
          const std::string_view name = trim(t.substr(0, eq));
          const std::string_view url = trim(t.substr(eq + 1));
          if (!name.empty() && !url.empty()) {
            out.push_back(raw(fmt::format("{}={}", name, url)));
            return;
          }
        }
        out.push_back(raw(collapse_inline_whitespace(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgConfigParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg config", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // Section headers stay as written; "key = value" becomes "key=value", and a line with an
        // empty key is whitespace-collapsed.
        if (t.starts_with('[')) {
          out.push_back(raw(std::string(t)));
          return;
        }
        if (const std::size_t eq = t.find('='); eq != std::string_view::npos) {
          const std::string_view key = trim(t.substr(0, eq));
          if (!key.empty()) {
            out.push_back(raw(fmt::format("{}={}", key, trim(t.substr(eq + 1)))));
            return;
          }
        }
        out.push_back(raw(collapse_inline_whitespace(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgSummarizeParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg summarize", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // "Branch:" and "Parent:" get the tags "BR:" and "parent:"; any other "key: value" line
        // becomes "key=value" with its inner whitespace collapsed.
        if (auto rest = rest_after(t, "Branch:")) {
          out.push_back(raw(fmt::format("BR:{}", *rest)));
          return;
        }
        if (t.starts_with("Parent:")) {
          out.push_back(raw(fmt::format("parent:{}", collapse_inline_whitespace(t.substr(7)))));
          return;
        }
        if (const std::size_t colon = t.find(':'); colon != std::string_view::npos) {
          const std::string_view key = trim(t.substr(0, colon));
          if (!key.empty()) {
            out.push_back(raw(fmt::format("{}={}", key, collapse_inline_whitespace(t.substr(colon + 1)))));
            return;
          }
        }
        out.push_back(raw(collapse_inline_whitespace(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> HgTransplantParser::parse(std::string_view text) const {
  auto records =
      operation_records(text, "hg transplant", false, [](std::string_view t, std::vector<VcsRecord>& out) {
        // "transplanting 3f2a9c1b: fix" keeps the text before the first colon, giving "transplant
        // 3f2a9c1b"; without a colon the line stays raw.
        if (t.starts_with("transplanting ")) {
          const std::string_view body = t.substr(14);
          if (const std::size_t colon = body.find(':'); colon != std::string_view::npos) {
            out.push_back(raw(fmt::format("transplant {}", trim(body.substr(0, colon)))));
            return;
          }
        }
        if (t.starts_with("transplanted ")) {
          out.push_back(raw(collapse_inline_whitespace(t)));
          return;
        }
        out.push_back(raw(std::string(t)));
      });
  return to_doc_if_any(std::move(records), 1);
}

}  // namespace vantrel::plugins::vcs_hg
