/*
 * Turns Perforce command output into records for the shared VCS compaction framework. Each
 * parser's parse walks the trimmed, non-blank lines, drops the echoed command line, and maps every
 * other line to a compact text record, a labeled record, a change id or a file status, then passes
 * the list to to_doc_if_any with a per-parser count. The free helpers split tokens, find depot
 * paths and change numbers, split "path - action" lines and shorten summaries, timestamps and
 * sizes; vcs_p4_compact.cpp uses them and runs these parsers through process_parser, which fixes
 * the P4Darcs print style.
 */
#include "plugins/vcs/p4/p4_output_parser.hpp"

#include <fmt/format.h>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_p4 {

using unicode::trim;
using vcs_compact::Tag;
using vcs_compact::to_doc_if_any;

namespace {

// Calls `fn` with each line of the text, trimmed, blank lines left out.
template <typename Fn>
void for_each_trimmed_line(std::string_view text, Fn&& fn) {
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    if (!t.empty()) fn(t);
  }
}

// Lowercases the whole text and compares it with `lower`, which must already be lowercase:
// lower_equals("P4 Revert", "p4 revert") is true.
bool lower_equals(std::string_view text, std::string_view lower) {
  return unicode::ascii_lowercase(text) == lower;
}

VcsRecord compact(std::string text) { return VcsRecord::of(Tag::Compact, std::move(text)); }

// A time word of a labels row: "10:20:30", "10:20:30+01:00" and the like.
bool looks_like_label_time(std::string_view word) {
  if (word.size() < 4 || word.find(':') == std::string_view::npos) return false;
  std::size_t digits = 0;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != '+' && c != '-' && c != '.' && c != ':') {
      return false;
    }
  }
  return digits >= 4;
}

}  // namespace

// Both helpers fix the P4Darcs print style so every Perforce compactor prints records alike;
// process_parser also uses the plain driver end.
std::string process_parser(const VcsParser& parser, std::string_view text) {
  return vcs_compact::run_parser(parser, text, vcs_compact::PrintStyle::P4Darcs,
                                 vcs_compact::DriverEnd::Plain);
}

std::string display(const VcsRecord& record) {
  return vcs_compact::print_record(vcs_compact::PrintStyle::P4Darcs, record);
}

// Leading blanks are skipped; the token runs to the first white space find_white_space finds,
// which also reports that blank's width so it can be stepped over. "  //a //b c" gives ("//a",
// "//b c"); a one-token line gives an empty rest; a blank line gives nothing.
std::optional<std::pair<std::string_view, std::string_view>> split_first_token(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (t.empty()) return std::nullopt;
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(t, width);
  if (ws == std::string_view::npos) return std::make_pair(t, std::string_view());
  return std::make_pair(t.substr(0, ws), unicode::trim_start(t.substr(ws + width)));
}

// Takes the text from the first "//" up to the next white space, revision included: "x
// //depot/a.c#3 - edit" gives "//depot/a.c#3". A line without "//" gives nothing.
std::optional<std::string> parse_p4_depot_spec(std::string_view line) {
  const std::size_t at = line.find("//");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at);
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(rest, width);
  return std::string(ws == std::string_view::npos ? rest : rest.substr(0, ws));
}

// Only the first word equal to "change" without case counts; its next word, with trailing ':' and
// '.' removed, must be all digits. "Change 123 created." gives "123", while "change 12a" and a
// line ending in "change" give nothing without looking at later words.
std::optional<std::string> parse_p4_change_number(std::string_view line) {
  const std::vector<std::string_view> words = white_space_words(line);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].size() != 6 || unicode::ascii_lowercase(words[i]) != "change") continue;
    if (i + 1 == words.size()) return std::nullopt;
    std::string_view next = words[i + 1];
    while (!next.empty() && (next.back() == ':' || next.back() == '.')) next.remove_suffix(1);
    for (char c : next) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    return std::string(next);
  }
  return std::nullopt;
}

// Splits at the first " - "; the action is everything right of it, trimmed. "//d/a.c#2 - reverted"
// gives ("//d/a.c#2", "reverted"). Once a separator is found a pair always comes back, since the
// last fallback takes the left text as the path.
std::optional<std::pair<std::string, std::string>> parse_p4_action_path_line(std::string_view line) {
  const std::string_view t = trim(line);
  const std::size_t sep = t.find(" - ");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view left = t.substr(0, sep);
  const std::string_view right = t.substr(sep + 3);
  std::optional<std::string> path = parse_p4_depot_spec(left);
  // The left side held no "//", so a depot path is looked for in the whole line, which can only
  // find one right of the separator.
  if (!path) path = parse_p4_depot_spec(t);
  if (!path) path = std::string(trim(left));
  return std::make_pair(std::move(*path), std::string(trim(right)));
}

// The line must end, without case, in " files <verb>" or that plus a period, and its first word
// must be digits: "3 files reverted." with verb "reverted" gives "3 reverted".
std::optional<std::string> compact_p4_files_summary(std::string_view line, std::string_view verb) {
  const std::string lower = unicode::ascii_lowercase(line);
  const std::string tail = fmt::format(" files {}", verb);
  const std::string_view l = lower;
  if (!l.ends_with(tail) && !l.ends_with(tail + ".")) return std::nullopt;
  std::size_t pos = 0;
  const std::string_view first = next_white_space_word(line, pos);
  if (!is_ascii_digits(first)) return std::nullopt;
  return fmt::format("{} {}", first, verb);
}

// The first 19 characters are matched against the shape, where a '-' slot also accepts '/'; on a
// match only those 19 are kept, so a trailing zone such as " -0700 PDT" is dropped. Shorter or
// differently shaped values come back trimmed and whole.
std::string compact_info_timestamp(std::string_view value) {
  if (value.size() >= 19) {
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    bool ok = true;
    for (std::size_t i = 0; i < kShape.size() && ok; ++i) {
      const char c = value[i];
      switch (kShape[i]) {
        case 'd':
          ok = c >= '0' && c <= '9';
          break;
        case '-':
          ok = c == '-' || c == '/';
          break;
        default:
          ok = c == kShape[i];
      }
    }
    if (ok) return std::string(value.substr(0, 19));
  }
  return std::string(trim(value));
}

// Only the text's characters are lowered, so `lower` must already be lowercase; a text shorter
// than `lower` never matches.
bool lower_starts_with(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (unicode::ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

std::string_view strip_char_both_ends(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Applies only when the lowercased key contains "size" or ends in "bytes". The value may end in "
// bytes", " byte" or "b", checked in that order, and what is left must be a decimal number: "512
// bytes" gives "512", while "4 KB" leaves "4 K" and gives nothing.
std::optional<std::string> compact_size_metadata_value(std::string_view key, std::string_view value) {
  const std::string k = unicode::ascii_lowercase(trim(key));
  if (k.find("size") == std::string::npos && !std::string_view(k).ends_with("bytes")) return std::nullopt;
  const std::string_view v = trim(value);
  if (v.empty()) return std::nullopt;
  const std::string lower = unicode::ascii_lowercase(v);
  const std::string_view l = lower;
  std::string_view number = v;
  if (v.size() > 5 && l.ends_with(" bytes")) {
    number = trim(v.substr(0, v.size() - 6));
  } else if (l.ends_with(" byte")) {
    number = trim(v.substr(0, v.size() - 5));
  } else if (l.ends_with("b")) {
    number = trim(v.substr(0, v.size() - 1));
  }
  if (!is_ascii_digits(number)) return std::nullopt;
  const auto bytes = parse_decimal<std::uint64_t>(number);
  if (!bytes) return std::nullopt;
  // Values under 1024 keep their digits and drop the unit; larger ones go through scale_size and
  // format_scaled_size.
  if (*bytes < 1024) return std::string(number);
  return format_scaled_size(scale_size(*bytes));
}

// Lines other than "Label " rows are kept as compact text. In a row, the description is the text
// between the first and the last apostrophe; of the words before it, the first two are always
// kept, the third only when it looks like a time, the fourth either way, and later ones dropped.
// "Label L D 10:20:30 u 'text'" gives "Label L D 10:20:30 u text".
std::optional<VcsDocument> P4LabelsParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (lower_starts_with(t, "p4 labels")) return;
    if (!t.starts_with("Label ")) {
      records.push_back(compact(std::string(t)));
      return;
    }
    const std::string_view rest = trim(t.substr(6));
    std::string_view head = rest;
    std::string_view description;
    const std::size_t open = rest.find('\'');
    if (open != std::string_view::npos) {
      const std::size_t close = rest.rfind('\'');
      // With a single apostrophe, close equals open: the description stays empty but the head is
      // still cut before the apostrophe.
      description = close > open ? trim(rest.substr(open + 1, close - open - 1)) : std::string_view();
      head = trim(rest.substr(0, open));
    }
    const std::vector<std::string_view> words = white_space_words(head);
    if (words.size() < 2) {
      records.push_back(compact(std::string(t)));
      return;
    }
    std::string row = fmt::format("Label {} {}", words[0], words[1]);
    if (words.size() > 2 && looks_like_label_time(words[2])) {
      row += ' ';
      row += words[2];
    }
    if (words.size() > 3) {
      row += ' ';
      row += words[3];
    }
    if (!description.empty()) {
      row += ' ';
      row += description;
    }
    records.push_back(compact(std::move(row)));
  });
  return to_doc_if_any(std::move(records), 3);
}

// Change numbers become change-id records, depot paths file-status records without a status
// letter, "<n> files restored" lines "<n> restored", and anything else compact text with runs of
// blanks collapsed; tested in that order, so a line naming a change is never read as a path.
std::optional<VcsDocument> P4UnshelveParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> last_change;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (lower_equals(t, "p4 unshelve")) return;
    if (std::optional<std::string> change = parse_p4_change_number(t)) {
      // p4 names the change on several lines; one row is enough.
      if (change != last_change) {
        records.push_back(VcsRecord::of(Tag::ChangeId, *change));
        last_change = std::move(change);
      }
    } else if (std::optional<std::string> path = parse_p4_depot_spec(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::move(*path)));
    } else if (std::optional<std::string> summary = compact_p4_files_summary(t, "restored")) {
      records.push_back(compact(std::move(*summary)));
    } else {
      records.push_back(compact(collapse_inline_whitespace(t)));
    }
  });
  return to_doc_if_any(std::move(records), 1);
}

// Splits the line into two tokens and a rest; when both tokens are depot-style ("//" plus at least
// one more character) and a rest is left, the line becomes depot, client and local records,
// otherwise compact text.
std::optional<VcsDocument> P4WhereParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (lower_starts_with(t, "p4 where")) return;
    const auto first = split_first_token(t);
    const auto second = first ? split_first_token(first->second) : std::nullopt;
    if (first && second && first->first.size() > 1 && first->first.starts_with("//") &&
        second->first.size() > 1 && second->first.starts_with("//") && !second->second.empty()) {
      // The local path is the rest of the line: it may hold blanks.
      records.push_back(VcsRecord::labeled("depot", std::string(first->first)));
      records.push_back(VcsRecord::labeled("client", std::string(second->first)));
      records.push_back(VcsRecord::labeled("local", std::string(second->second)));
    } else {
      records.push_back(compact(std::string(t)));
    }
  });
  return to_doc_if_any(std::move(records), 3);
}

// Known keys are matched with exact case and fill one slot each, a later line overwriting an
// earlier one. Lines with no colon or an empty key or value are kept whole; other unknown keys
// keep "key: value", with date-like values shortened and sizes scaled. The slots are then printed
// as grouped lines in a fixed order, absent ones as empty parts, followed by the extra lines.
std::optional<VcsDocument> P4InfoParser::parse(std::string_view text) const {
  std::optional<std::string> user, client, host, root, cwd, server, server_root, server_date, version,
      case_handling, unicode_enabled;
  std::vector<std::string> extra;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (lower_starts_with(t, "p4 info")) return;
    // Only the first colon splits, so a value may hold further colons.
    const std::size_t colon = t.find(':');
    const std::string_view key =
        colon == std::string_view::npos ? std::string_view() : trim(t.substr(0, colon));
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : trim(t.substr(colon + 1));
    if (key.empty() || value.empty()) {
      extra.emplace_back(t);
      return;
    }
    const auto set = [&](std::optional<std::string>& field) { field = std::string(value); };
    if (key == "User name") return set(user);
    if (key == "Client name") return set(client);
    if (key == "Client host") return set(host);
    if (key == "Client root") return set(root);
    if (key == "Current directory") return set(cwd);
    if (key == "Server address") return set(server);
    if (key == "Server root") return set(server_root);
    if (key == "Server date") {
      server_date = compact_info_timestamp(value);
      return;
    }
    if (key == "Server version") return set(version);
    if (key == "Case Handling") return set(case_handling);
    if (key == "Unicode enabled") return set(unicode_enabled);
    // These keys are dropped outright.
    if (key == "Server uptime" || key == "Client address" || key == "Server license" ||
        key == "Client unknown")
      return;
    const std::string lower = unicode::ascii_lowercase(key);
    const std::string_view l = lower;
    std::string shown;
    // A key named "date" or ending in date or timestamp after a blank, '_' or '-' gets the
    // timestamp shortening; only other keys are tried as sizes.
    if (l == "date" || l.ends_with(" date") || l.ends_with("_date") || l.ends_with("-date") ||
        l.ends_with(" timestamp") || l.ends_with("_timestamp") || l.ends_with("-timestamp")) {
      shown = compact_info_timestamp(value);
    } else if (std::optional<std::string> size = compact_size_metadata_value(key, value)) {
      shown = std::move(*size);
    } else {
      shown = std::string(value);
    }
    extra.push_back(fmt::format("{}: {}", key, shown));
  });
  std::vector<VcsRecord> records;
  const auto part = [](std::string_view label, const std::optional<std::string>& field) {
    return field ? fmt::format("{}: {}", label, *field) : std::string();
  };
  push_compact_raw_line(records, {part("User", user), part("Client", client), part("Host", host)});
  if (root) records.push_back(VcsRecord::labeled("Root", *root));
  if (cwd) records.push_back(VcsRecord::labeled("Cwd", *cwd));
  push_compact_raw_line(records, {part("Server", server), part("SRoot", server_root)});
  push_compact_raw_line(records, {part("SDate", server_date), part("Ver", version),
                                  part("Case", case_handling), part("Unicode", unicode_enabled)});
  push_compact_raw_line(records, std::move(extra));
  return to_doc_if_any(std::move(records), 3);
}

std::optional<VcsDocument> P4DirsParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (lower_starts_with(t, "p4 dirs")) return;
    if (t.starts_with("//")) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(compact(std::string(t)));
    }
  });
  return to_doc_if_any(std::move(records), 3);
}

// A "path - action" line whose action starts, without case, with "resolved using " becomes a
// record labeled by the strategy: "//d/f.c - resolved using theirs" gives label "theirs" on
// "//d/f.c". When the prefix matches only without case the whole action is the label, and an empty
// strategy becomes "resolve". "skipped" actions become "skip"; other lines are summaries or
// compact text.
std::optional<VcsDocument> P4ResolveParser::parse(std::string_view text) const {
  static constexpr std::string_view kUsing = "resolved using ";
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (lower_equals(t, "p4 resolve")) return;
    if (auto pa = parse_p4_action_path_line(t)) {
      auto& [path, action] = *pa;
      if (action.size() >= kUsing.size() && lower_starts_with(action, kUsing)) {
        std::string_view strategy = std::string_view(action).starts_with(kUsing)
                                        ? std::string_view(action).substr(kUsing.size())
                                        : std::string_view(action);
        // Surrounding double quotes go first, then single quotes, so a quoted strategy is stored
        // bare.
        strategy = strip_char_both_ends(strip_char_both_ends(trim(strategy), '"'), '\'');
        records.push_back(
            VcsRecord::labeled(strategy.empty() ? "resolve" : std::string(strategy), std::move(path)));
        return;
      }
      if (action.size() >= 7 && lower_starts_with(action, "skipped")) {
        records.push_back(VcsRecord::labeled("skip", std::move(path)));
        return;
      }
    }
    // Trailing periods go, " files " becomes a blank and " conflict(s) remaining" loses
    // "remaining": "2 files resolved, 1 conflict remaining." gives "2 resolved, 1 conflict".
    const std::string lower = unicode::ascii_lowercase(t);
    if (lower.find("resolved") != std::string::npos && lower.find("conflict") != std::string::npos) {
      std::string_view kept = t;
      while (!kept.empty() && kept.back() == '.') kept.remove_suffix(1);
      std::string summary(kept);
      summary = replace_all(summary, " files ", " ");
      summary = replace_all(summary, " conflict remaining", " conflict");
      summary = replace_all(summary, " conflicts remaining", " conflicts");
      records.push_back(compact(std::move(summary)));
    } else {
      records.push_back(compact(collapse_inline_whitespace(t)));
    }
  });
  return to_doc_if_any(std::move(records), 0);
}

// Only a "path - action" line whose whole action is "reverted", without case, becomes an 'R' file
// status on the path; "<n> files reverted" becomes "<n> reverted", and other lines compact text
// with blanks collapsed.
std::optional<VcsDocument> P4RevertParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view t) {
    if (lower_equals(t, "p4 revert")) return;
    if (auto pa = parse_p4_action_path_line(t); pa && lower_equals(pa->second, "reverted")) {
      records.push_back(VcsRecord::file_status('R', std::move(pa->first)));
    } else if (std::optional<std::string> summary = compact_p4_files_summary(t, "reverted")) {
      records.push_back(compact(std::move(*summary)));
    } else {
      records.push_back(compact(collapse_inline_whitespace(t)));
    }
  });
  return to_doc_if_any(std::move(records), 0);
}

}  // namespace vantrel::plugins::vcs_p4
