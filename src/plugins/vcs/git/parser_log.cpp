// Log, shortlog, reflog, show and blame parsers.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/git/line_walk.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_git {

using detail::short_hash;
using vantrel::starts_with_ascii_ci;
using unicode::trim;

namespace {

// Also true for an empty view, since the loop then meets no non-hex character; the only caller
// passes tokens of six or more bytes.
bool is_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The hash after "commit ", up to its first space.
std::string_view commit_hash(std::string_view t) {
  // Precondition: t starts with "commit ", whose seven bytes are skipped; "commit abc123 (HEAD ->
  // main)" gives "abc123", and with no later space the whole rest is the hash.
  const std::string_view rest = t.substr(7);
  return rest.substr(0, rest.find(' '));
}

// A stat line such as "src/a.cpp | 4 ++--" needs the " | " column and at least one '+' or '-'
// anywhere in the line.
bool is_diff_stat_line(std::string_view t) {
  return contains(t, " | ") && (contains(t, "+") || contains(t, "-"));
}

// Matches summaries like "2 files changed, 5 insertions(+)": "file" plus any one of the three
// words is enough.
bool is_summary_line(std::string_view t) {
  return contains(t, "file") && contains_any(t, {"changed", "insertion", "deletion"});
}

// Graph columns and separators only: "|", "* |", "|/", "|\\".
bool is_graph_filler(std::string_view t) {
  // Only the ASCII graph characters are stepped over here; every other character must decode as
  // UTF-8 white space, so any letter or digit makes the line carry content, while an empty line
  // counts as filler.
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '*' || c == '/' || c == '\\' || c == '|') {
      ++i;
      continue;
    }
    if (!unicode::is_white_space(unicode::decode_utf8(t, i))) return false;
  }
  return true;
}

// Any line starting with '+' or '-' counts, so in_commit_line tests stat, summary and reflog lines
// before this one; the fixed prefixes cover git's extended diff header lines.
bool is_patch_line(std::string_view t) {
  static constexpr std::string_view kPrefixes[] = {"diff --git ",
                                                   "--- ",
                                                   "+++ ",
                                                   "@@ ",
                                                   "index ",
                                                   "new file mode",
                                                   "deleted file mode",
                                                   "similarity index",
                                                   "rename from",
                                                   "rename to",
                                                   "copy from",
                                                   "copy to",
                                                   "old mode",
                                                   "new mode"};
  for (std::string_view p : kPrefixes) {
    if (t.starts_with(p)) return true;
  }
  return t.starts_with('+') || t.starts_with('-');
}

// Empty parts are skipped and a blank goes in only between parts, so out "abc" plus "fix" gives
// "abc fix" and out "" plus "fix" gives "fix".
void join_part(std::string& out, std::string_view part) {
  if (part.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out += part;
}

// Everything one parse of a log text keeps.
struct LogState {
  std::vector<VcsRecord> records;
  // Fields of the commit being gathered; they stay filled until flush_commit turns them into one
  // record and clears them.
  std::string hash, author, date, message, merges, refs;
  bool in_commit = false;
  // The current "Name(count):" header and the subjects seen under it; flush_git_shortlog_bucket
  // joins them into one record.
  std::string shortlog_header;
  std::vector<std::string> subjects;
  bool shortlog = false;
  bool reflog = false;
  bool oneline = false;
  // Full hash to shortest unique prefix, built before any line is read so every mention of a
  // commit is shortened the same way.
  std::map<std::string, std::string> prefixes;

  // Emits "<short hash> @<author> <date> <refs> merge=<parents> <message>", leaving out empty
  // parts; with no pending hash it does nothing, so the extra call at the end of parse emits
  // nothing twice.
  void flush_commit() {
    if (hash.empty()) return;
    std::string line = short_hash(prefixes, hash);
    if (const std::string who = extract_author_local(author); !who.empty()) join_part(line, "@" + who);
    if (!date.empty()) join_part(line, normalize_git_datetime(date));
    join_part(line, refs);
    if (!merges.empty()) join_part(line, "merge=" + merges);
    join_part(line, message);
    records.push_back(record::Text(std::move(line)));
    hash.clear();
    author.clear();
    date.clear();
    message.clear();
    merges.clear();
    refs.clear();
  }

  // Header and subjects become "Ann(2): first | second"; a header without subjects is emitted
  // alone.
  void flush_git_shortlog_bucket() {
    if (shortlog_header.empty()) return;
    std::string line = shortlog_header;
    if (!subjects.empty()) {
      line.push_back(' ');
      for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (i > 0) line += " | ";
        line += subjects[i];
      }
    }
    records.push_back(record::Text(std::move(line)));
    shortlog_header.clear();
    subjects.clear();
  }

  // Lines are rewritten by compact_git_reflog_line only when the first line named git reflog;
  // otherwise they pass through.
  std::string reflog_text(std::string_view t) const {
    return reflog ? compact_git_reflog_line(t) : std::string(t);
  }

  // "Jane Doe (3):" to "Jane Doe(3):"; false when the line is no author header.
  bool shortlog_author(std::string_view t) {
    if (!t.ends_with("):")) return false;
    const std::string_view head = t.substr(0, t.size() - 2);
    // rfind takes the last '(' so parentheses inside the name stay in it; the count after it must
    // be digits only.
    const std::size_t open = head.rfind('(');
    if (open == std::string_view::npos) return false;
    const std::string_view name = trim(head.substr(0, open));
    const std::string_view count = head.substr(open + 1);
    if (name.empty()) return false;
    for (char c : count) {
      if (c < '0' || c > '9') return false;
    }
    // A new header closes the previous author's bucket before it is replaced.
    flush_git_shortlog_bucket();
    shortlog_header = fmt::format("{}({}):", name, count);
    return true;
  }

  void in_commit_line(std::string_view t) {
    // "Merge: a1b2 c3d4" becomes "a1b2+c3d4", printed by flush_commit as "merge=a1b2+c3d4".
    if (t.starts_with("Merge: ")) {
      merges.assign(trim(t.substr(7)));
      for (char& c : merges) {
        if (c == ' ') c = '+';
      }
    } else if (t.starts_with("Author:")) {
      author.assign(t);
    } else if (t.starts_with("Date:")) {
      date.assign(t);
    } else if (is_graph_filler(t)) {
      // Graph columns between commits carry nothing.
    } else if (is_diff_stat_line(t)) {
      // Stat and summary lines are emitted at once, so they come before their commit's own record,
      // which is only emitted at the next header or the end.
      records.push_back(record::Text(compact_diff_stat_line(t)));
    } else if (is_summary_line(t)) {
      records.push_back(record::Text(compact_git_summary_line(t)));
    } else if (t.starts_with("Reflog:") || t.starts_with("HEAD@{")) {
      records.push_back(record::Text(reflog_text(t)));
    } else if (is_patch_line(t)) {
      // `git log -p` patches are dropped; the stat lines above tell what changed.
    } else {
      // What is left is message text; all message lines of a commit end up on one line, separated
      // by single blanks.
      join_part(message, t);
    }
  }

  void line(std::string_view t) {
    // Strips one graph column, so "* commit abc" becomes "commit abc"; with several columns, as in
    // "| * commit abc", only the first is removed.
    if (t.starts_with("| ") || t.starts_with("* ") || t.starts_with("\\ ") || t.starts_with("/ ")) {
      t = trim(t.substr(2));
    }
    // In shortlog mode a line is either an author header or a subject under the current header;
    // lines before the first header become records of their own.
    if (shortlog) {
      if (shortlog_author(t)) return;
      if (shortlog_header.empty()) {
        records.push_back(record::Text(std::string(t)));
      } else {
        subjects.emplace_back(t);
      }
      return;
    }
    if (t.starts_with("commit ")) {
      flush_commit();
      hash.assign(commit_hash(t));
      // After "commit <hash>" the remainder, such as "(HEAD -> main)", becomes the refs; without
      // parentheses compact_decoration gives an empty string.
      refs = compact_decoration(trim(t.substr(7 + hash.size())));
      in_commit = true;
      return;
    }
    const std::size_t space = t.find(' ');
    // A one-line entry "<hash> <subject>" is read only while in_commit is false; once a "commit "
    // header has set it, no other path clears it, so a full-format log never reaches this branch
    // again. The token must be at least six bytes and, unless --oneline appears anywhere in the
    // text, hex.
    if (!in_commit && t.size() > 8 && space != std::string_view::npos && space >= 6 &&
        (oneline || is_hex(t.substr(0, space)))) {
      flush_commit();
      const std::string_view token = t.substr(0, space);
      // The token is swapped for its entry in prefixes when it has one and kept as written
      // otherwise.
      const auto it = prefixes.find(std::string(token));
      records.push_back(record::Text(fmt::format(
          "{} {}", it != prefixes.end() ? std::string_view(it->second) : token, trim(t.substr(space + 1)))));
      in_commit = false;
      return;
    }
    if (space != std::string_view::npos) {
      const std::string_view after = t.substr(space + 1);
      // "a1b2c3d HEAD@{2}: reset: moving to HEAD~1" keeps its shortened hash plus the reflog part;
      // lines that start with HEAD@{ themselves are handled just below.
      if (after.size() >= 6 && after.starts_with("HEAD@{")) {
        records.push_back(
            record::Text(fmt::format("{} {}", short_hash(prefixes, t.substr(0, space)), reflog_text(after))));
        return;
      }
    }
    if (t.starts_with("HEAD@{")) {
      records.push_back(record::Text(reflog_text(t)));
      return;
    }
    // Lines outside any commit that match none of the forms above are dropped.
    if (in_commit) in_commit_line(t);
  }
};

}  // namespace

// Keeps the span from the first '(' to the last ')', shortens "origin/" to "o/" and "tag: " to
// "t:", and turns parentheses into brackets: "(HEAD -> main, origin/main, tag: v1)" becomes "[HEAD
// -> main, o/main, t:v1]".
std::string compact_decoration(std::string_view remainder) {
  const std::size_t open = remainder.find('(');
  const std::size_t close = remainder.rfind(')');
  // A ")" that closes nothing (it stands before the first "(") gives no refs.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  std::string refs(remainder.substr(open, close - open + 1));
  const auto replace_all = [&refs](std::string_view from, std::string_view to) {
    // The search resumes just past the inserted text, so a replacement is never matched again.
    for (std::size_t at = refs.find(from); at != std::string::npos; at = refs.find(from, at + to.size())) {
      refs.replace(at, from.size(), to);
    }
  };
  replace_all("origin/", "o/");
  replace_all("tag: ", "t:");
  for (char& c : refs) {
    if (c == '(') c = '[';
    if (c == ')') c = ']';
  }
  return refs;
}

std::string compact_git_reflog_line(std::string_view line) {
  const std::string_view t = trim(line);
  // Only the first ": " splits selector from subject, so "HEAD@{1}: checkout: moving from main to
  // dev" becomes "HEAD@{1}: co:main->dev"; any other subject, or one without " to ", comes back
  // trimmed but otherwise unchanged.
  const std::size_t colon = t.find(": ");
  if (colon != std::string_view::npos) {
    const std::string_view subject = t.substr(colon + 2);
    constexpr std::string_view kMoving = "checkout: moving from ";
    if (subject.size() >= kMoving.size() && subject.starts_with(kMoving)) {
      const std::string_view moves = subject.substr(kMoving.size());
      const std::size_t to = moves.find(" to ");
      if (to != std::string_view::npos) {
        return fmt::format("{}: co:{}->{}", t.substr(0, colon), trim(moves.substr(0, to)),
                           trim(moves.substr(to + 4)));
      }
    }
  }
  return std::string(t);
}

std::optional<VcsDocument> GitLogParser::parse(std::string_view text) const {
  LogState s;
  // The shortlog and reflog modes come from the echoed command on the first non-empty line,
  // compared in lower case; --oneline is searched for in the whole text instead.
  const std::string first = unicode::ascii_lowercase(trim(first_non_empty_line(text)));
  s.shortlog = std::string_view(first).starts_with("git shortlog");
  s.reflog = std::string_view(first).starts_with("git reflog");
  s.oneline = unicode::contains_ascii_ci(text, "--oneline");
  s.prefixes = build_shortest_unique_prefix_map(collect_git_log_hash_candidates(text));
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    // Blank lines and echoed git log, reflog or shortlog command lines never reach line().
    if (t.empty() || starts_with_ascii_ci(t, "git log") || starts_with_ascii_ci(t, "git reflog") ||
        starts_with_ascii_ci(t, "git shortlog")) {
      continue;
    }
    s.line(t);
  }
  // The last commit and the last shortlog bucket have nothing after them to trigger a flush, so
  // both are flushed here.
  s.flush_commit();
  s.flush_git_shortlog_bucket();
  return vcs_compact::to_doc_if_any(std::move(s.records), 1);
}

// ---- show

namespace {

struct ShowState {
  std::vector<VcsRecord> records;
  std::map<std::string, std::string> prefixes;
  // Unlike LogState, author and date are stored already reduced, and message keeps its lines apart
  // until flush_git_show_commit joins them with single blanks.
  std::string hash, author, date;
  std::vector<std::string> message;

  // Emits "<short hash> @<author> <date> <message>" and clears the fields; with no pending hash it
  // does nothing.
  void flush_git_show_commit() {
    if (hash.empty()) return;
    std::string joined;
    for (const std::string& m : message) join_part(joined, m);
    std::string line = short_hash(prefixes, hash);
    if (!author.empty()) join_part(line, "@" + author);
    join_part(line, date);
    join_part(line, trim(joined));
    records.push_back(record::Text(std::move(line)));
    hash.clear();
    author.clear();
    date.clear();
    message.clear();
  }
};

}  // namespace

std::optional<VcsDocument> GitShowParser::parse(std::string_view text) const {
  ShowState s;
  s.prefixes = build_shortest_unique_prefix_map(collect_git_log_hash_candidates(text));
  // Past a file's first "@@" line: its content lines are kept as written.
  bool in_hunk = false;
  for (const Line& line : Lines(text)) {
    // Tested on the untrimmed line so hunk content keeps its leading blank and indentation.
    if (in_hunk && is_diff_content_line(line.text)) {
      s.records.push_back(record::Text(std::string(line.text)));
      continue;
    }
    const std::string_view t = trim(line.text);
    if (t.empty()) continue;  // a blank context line whose blank a paste lost: still in the hunk
    // "\ No newline at end of file" may stand between a hunk's lines; the next file or commit
    // ends the hunk.
    if (t.starts_with("@@ ") && s.hash.empty()) {
      // A "@@ " line opens a hunk only while no commit is pending, which holds after a "diff
      // --git" line because that line flushes the commit and clears the hash.
      in_hunk = true;
    } else if (t.starts_with("diff --git ") || t.starts_with("commit ")) {
      in_hunk = false;
    }
    if (starts_with_ascii_ci(t, "git show")) continue;
    if (t.starts_with("commit ")) {
      s.flush_git_show_commit();
      s.hash.assign(commit_hash(t));
    } else if (t.starts_with("Author:")) {
      s.author = extract_author_local(t);
    } else if (t.starts_with("Date:")) {
      s.date = normalize_git_datetime(t);
    } else if (t.starts_with("diff --git ")) {
      s.flush_git_show_commit();
      if (const std::size_t b = t.find(" b/"); b != std::string_view::npos) {
        s.records.push_back(record::Text(fmt::format("DIFF://{}", trim(t.substr(b + 3)))));
      }
    } else if (t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("index ")) {
      // The file names are on the "DIFF://" line already.
    } else if (s.hash.empty() || t.starts_with("@@ ")) {
      s.records.push_back(record::Text(std::string(t)));
    } else {
      s.message.emplace_back(t);
    }
  }
  s.flush_git_show_commit();
  return vcs_compact::to_doc_if_any(std::move(s.records), 3);
}

// ---- blame

namespace {

bool is_time_zone(std::string_view w) {
  return w.size() == 5 && (w[0] == '+' || w[0] == '-') && is_ascii_digits(w.substr(1));
}

}  // namespace

std::optional<VcsDocument> GitBlameParser::parse(std::string_view text) const {
  // Both passes below walk the same lines, skipping blanks and the echoed git blame command; f
  // gets the trimmed line and the line as written.
  const auto for_each_blame_line = [text](auto&& f) {
    for (const Line& line : Lines(text)) {
      const std::string_view t = trim(line.text);
      if (t.empty() || starts_with_ascii_ci(t, "git blame")) continue;
      f(t, line.text);
    }
  };
  std::vector<std::string> candidates;
  // First pass: every first word of seven or more bytes is a hash candidate, so the prefix map
  // knows all hashes before the first record is built.
  for_each_blame_line([&candidates](std::string_view t, std::string_view) {
    const std::size_t space = t.find(' ');
    if (space != std::string_view::npos && space >= 7) candidates.emplace_back(t.substr(0, space));
  });
  const std::map<std::string, std::string> prefixes = build_shortest_unique_prefix_map(candidates);

  std::vector<VcsRecord> records;
  std::string prev_hash;
  std::string prev_author;
  bool have_prev = false;
  for_each_blame_line([&](std::string_view t, std::string_view full) {
    const std::size_t space = t.find(' ');
    // Lines without a "(...)" annotation after the first word, or with fewer than four words
    // inside it, become Raw records, trimmed but otherwise unchanged.
    if (space == std::string_view::npos) {
      records.push_back(record::Raw(std::string(t)));
      return;
    }
    const std::string_view rest = trim(t.substr(space + 1));
    const std::size_t close = rest.find(')');
    if (!rest.starts_with('(') || close == std::string_view::npos) {
      records.push_back(record::Raw(std::string(t)));
      return;
    }
    const std::vector<std::string_view> words = white_space_words(rest.substr(1, close - 1));
    if (words.size() < 4) {
      records.push_back(record::Raw(std::string(t)));
      return;
    }
    // The source line as written: git puts one blank after the ")", the rest is the file's own
    // indentation and spacing, up to the line's end.
    const std::size_t content_at = static_cast<std::size_t>(rest.data() - full.data()) + close + 1;
    std::string_view content = full.substr(content_at);
    if (content.starts_with(' ')) content.remove_prefix(1);
    // A blank source line is shown as <BLANK>.
    if (trim(content).empty()) content = "<BLANK>";
    std::size_t at = words.size() - 1;
    const std::string_view line_no = words[at];
    if (is_time_zone(words[at - 1])) --at;
    const std::string_view time = words[at - 1];
    const std::string_view date = words[at - 2];
    std::string author;
    for (std::size_t i = 0; i + 2 < at; ++i) join_part(author, words[i]);
    // An e-mail style author is cut at its '@'.
    if (const std::size_t mail = author.find('@'); mail != std::string::npos) author.resize(mail);
    const std::string_view hash = t.substr(0, space);
    // The full header is printed only when hash or author differs from the previous line; a run
    // from the same commit and author shows as "^ <line> <content>".
    if (!have_prev || hash != prev_hash || author != prev_author) {
      records.push_back(record::Text(fmt::format("{} @{} {} {} {} {}", short_hash(prefixes, hash), author,
                                                 date, time, line_no, content)));
      prev_hash.assign(hash);
      prev_author = std::move(author);
      have_prev = true;
    } else {
      records.push_back(record::Text(fmt::format("^ {} {}", line_no, content)));
    }
  });
  return vcs_compact::to_doc_if_any(std::move(records), 3);
}

}  // namespace vantrel::plugins::vcs_git
