// Status and diff parsers.

#include <fmt/format.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "plugins/vcs/git/line_walk.hpp"
#include "plugins/vcs/git/git_output_parser.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_git {

using vantrel::starts_with_ascii_ci;
using unicode::trim;

namespace {

// Which long-format status heading was seen last; it decides how lines without a known label are
// read.
enum class Section { None, Changes, Untracked, Ignored, Unmerged };

// A heading label such as "modified:" and its status code; labelled_change uses only the code's
// first character, while the unmerged table prints the whole code.
struct Label {
  std::string_view text;
  std::string_view code;
};

// The first label that starts the line wins: "modified:   src/a.c" gives status 'M' with path
// "src/a.c".
std::optional<VcsRecord> labelled_change(std::string_view t, std::span<const Label> labels) {
  for (const Label& l : labels) {
    if (t.starts_with(l.text)) {
      VcsRecord r = record::FileStatus(l.code[0], std::string(trim(t.substr(l.text.size()))));
      return r;
    }
  }
  return std::nullopt;
}

// Porcelain status letters (the blank stands for an unchanged side).
bool is_porcelain_code(char c) { return std::string_view(" MTADRCU?!").find(c) != std::string_view::npos; }

// A short-format line: a code of one or two status characters, a blank, a path. Short status
// names every changed file, top-level ones without a separator or a known ending included.
std::optional<std::pair<char, std::string>> short_format_line(std::string_view t) {
  if (t.size() < 3 || !is_porcelain_code(t[0]) || t[0] == ' ') return std::nullopt;
  std::size_t path_at = 0;
  if (t[1] == ' ') {
    path_at = 2;
  } else if (is_porcelain_code(t[1]) && t[2] == ' ') {
    path_at = 3;
  } else {
    return std::nullopt;
  }
  const std::string_view path = trim(t.substr(path_at));
  if (path.empty()) return std::nullopt;
  return std::make_pair(t[0], std::string(path));
}

}  // namespace

std::optional<VcsDocument> GitStatusParser::parse(std::string_view text) const {
  // Long-format labels mapped to one-letter codes; staged and unstaged sections share them.
  static constexpr std::array<Label, 5> kChanges = {
      {{"modified:", "M"}, {"new file:", "A"}, {"deleted:", "D"}, {"renamed:", "R"}, {"copied:", "C"}}};
  std::vector<VcsRecord> records;
  Section section = Section::None;
  // Headings switch the section and are consumed, so each later line is read under the last
  // heading seen.
  for (const Line& line : Lines(text)) {
    const std::string_view t = trim(line.text);
    if (t.empty()) continue;
    if (t.size() >= 10 && t.starts_with("On branch ")) {
      records.push_back(record::Branch(std::string(trim(t.substr(10)))));
      continue;
    }
    // Porcelain header: "## main...origin/main" gives Branch "main", "## ahead 3" gives "AHEAD:3";
    // 9 and 10 are the lengths of "## ahead " and "## behind ", and an unparsable count or a
    // header without "..." emits nothing.
    if (t.starts_with("## ")) {
      const std::string_view rest = t.substr(3);
      if (rest.size() >= 6 && rest.starts_with("ahead ")) {
        if (auto n = parse_decimal<std::uint32_t>(trim(t.substr(9)))) {
          records.push_back(record::Text(fmt::format("AHEAD:{}", *n)));
        }
      } else if (rest.starts_with("behind ")) {
        if (auto n = parse_decimal<std::uint32_t>(trim(t.substr(10)))) {
          records.push_back(record::Text(fmt::format("BEHIND:{}", *n)));
        }
      } else if (const std::size_t dots = rest.find("..."); dots != std::string_view::npos) {
        records.push_back(record::Branch(std::string(rest.substr(0, dots))));
      }
      continue;
    }
    if (t == "Ignored files:") {
      section = Section::Ignored;
      continue;
    }
    if (t == "Untracked files:") {
      section = Section::Untracked;
      continue;
    }
    if (t == "Changes not staged for commit:" || t == "Changes to be committed:") {
      section = Section::Changes;
      continue;
    }
    if (t == "Unmerged paths:") {
      section = Section::Unmerged;
      continue;
    }
    // Hint and summary lines name no file and are dropped in every section.
    if (t.starts_with("(use \"") || t.starts_with("no changes added to commit") || t.starts_with("nothing "))
      continue;
    // Labelled lines are matched before the section switch, so they are recognised under any
    // heading or none.
    if (auto r = labelled_change(t, kChanges)) {
      records.push_back(std::move(*r));
      continue;
    }
    if (t.starts_with("Dropped ") && contains(t, "refs/stash@{")) {
      records.push_back(record::Raw(std::string(t)));
      continue;
    }
    switch (section) {
      case Section::Ignored:
        // In the ignored and untracked sections every remaining line is a path.
        records.push_back(record::FileStatus('I', std::string(t)));
        break;
      case Section::Untracked:
        records.push_back(record::FileStatus('?', std::string(t)));
        break;
      // Only lines starting with one of these labels are emitted here; every other line in this
      // section is dropped.
      case Section::Unmerged: {
        static constexpr std::array<Label, 5> kUnmerged = {{{"both modified:", "UU"},
                                                            {"added by us:", "AU"},
                                                            {"added by them:", "UA"},
                                                            {"deleted by us:", "DU"},
                                                            {"deleted by them:", "UD"}}};
        // Two-letter codes do not fit the one-character code field: they print as the path's
        // first word.
        for (const Label& l : kUnmerged) {
          if (t.starts_with(l.text)) {
            records.push_back(record::FileStatus(
                std::nullopt, fmt::format("{} {}", l.code, trim(t.substr(l.text.size())))));
            break;
          }
        }
        break;
      }
      case Section::None:
      case Section::Changes:
        // Under a Changes heading "both modified:" counts as a plain 'M' (14 is that label's
        // length); other lines try parse_simple_status_path, then the short format, and are
        // dropped if neither fits.
        if (section == Section::Changes && t.starts_with("both modified:")) {
          records.push_back(record::FileStatus('M', std::string(trim(t.substr(14)))));
        } else if (auto p = parse_simple_status_path(t)) {
          records.push_back(record::FileStatus(p->first, std::move(p->second)));
        } else if (auto s = short_format_line(t)) {
          records.push_back(record::FileStatus(s->first, std::move(s->second)));
        }
        break;
    }
  }
  return vcs_compact::to_doc_if_any(std::move(records), 0);
}

std::optional<VcsDocument> GitDiffParser::parse(std::string_view text) const {
  // Only the very first line, blank or not, is searched for the --name-only and --name-status
  // flags.
  std::string_view first_line;
  for (const Line& line : Lines(text)) {
    first_line = line.text;
    break;
  }
  const std::string first = unicode::ascii_lowercase(trim(first_line));
  const bool name_only = contains(first, "--name-only");
  const bool name_status = contains(first, "--name-status");
  const bool name_list = name_only || name_status;

  std::vector<VcsRecord> records;
  bool in_file = false;
  // Past the file's first "@@" line: lines starting with a blank, "+" or "-" are its content
  // and are kept as written, indentation and inner spacing included.
  bool in_hunk = false;
  bool truncated = false;
  std::size_t counter = 0;
  // Numbers the current file's lines; past 100 it marks the file truncated and returns false. "---
  // " and "+++ " take two of the 100 slots without being emitted, leaving 98 for "@@" and content
  // lines.
  const auto count = [&]() {
    if (++counter > 100) truncated = true;
    return counter <= 100;
  };
  for (const Line& line : Lines(text)) {
    // Tested on the untrimmed line so content keeps its leading blank; it is kept only while the
    // count allows.
    if (in_hunk && is_diff_content_line(line.text)) {
      if (count()) records.push_back(record::Text(std::string(line.text)));
      continue;
    }
    const std::string_view t = trim(line.text);
    if (t.empty() || starts_with_ascii_ci(t, "git diff")) continue;
    // A new file header ends the previous file's hunk before it is handled below.
    in_hunk = in_hunk && !t.starts_with("diff --git ");
    if (t.size() >= 11 && t.starts_with("diff --git ")) {
      if (truncated) records.push_back(record::Text("<TRUNCATED>"));
      if (const std::size_t b = t.find(" b/"); b != std::string_view::npos) {
        records.push_back(record::Text(fmt::format("DIFF://{}", trim(t.substr(b + 3)))));
      }
      counter = 0;
      truncated = false;
      in_file = true;
      continue;
    }
    if (t.starts_with("index ")) continue;
    // "R100 old new" gives an R record "old -> new", "M path" keeps its letter, a lone path is
    // accepted only with --name-only; other lines fall through to the checks below.
    if (name_list) {
      const std::vector<std::string_view> words = white_space_words(t);
      if (words.size() == 3 && words[0].starts_with('R')) {
        records.push_back(record::FileStatus('R', fmt::format("{} -> {}", words[1], words[2])));
        continue;
      }
      if (words.size() == 2 && words[0].size() == 1 && words[0][0] >= 'A' && words[0][0] <= 'Z') {
        records.push_back(record::FileStatus(words[0][0], std::string(words[1])));
        continue;
      }
      if (words.size() == 1 && name_only) {
        records.push_back(record::FileStatus(std::nullopt, std::string(t)));
        continue;
      }
    }
    // Summary and stat lines are tested first, so they are kept whole and uncounted even inside a
    // file.
    if (contains(t, "file") && contains_any(t, {"changed", "insertion", "deletion"})) {
      records.push_back(record::Text(compact_git_summary_line(t)));
    } else if (contains(t, " | ") && (contains(t, "+") || contains(t, "-"))) {
      records.push_back(record::Text(std::string(t)));
    } else if (t.size() >= 13 && t.starts_with("Binary files ")) {
      records.push_back(record::Text(std::string(t)));
    } else if (t.starts_with("--- ") || t.starts_with("+++ ")) {
      count();
    } else if (t.starts_with("@@ ") || in_file) {
      // Once a file header has been seen, every other line is counted, and its first "@@ " line
      // starts the hunk; before any file header, "@@ " lines are counted but open no hunk.
      in_hunk = in_hunk || (in_file && t.starts_with("@@ "));
      if (count()) records.push_back(record::Text(std::string(t)));
    } else {
      records.push_back(record::Text(std::string(t)));
    }
  }
  // The last file's marker can only be added here, as no further header follows it.
  if (truncated) records.push_back(record::Text("<TRUNCATED>"));
  return vcs_compact::to_doc_if_any(std::move(records), 2);
}

}  // namespace vantrel::plugins::vcs_git
