/*
 * Classifies lines of version-control tool output for the shared compaction modules: problem-word
 * tests with the "!" marker for kept lines, line-end cleanup, and one diff parser driven by a
 * DiffRules value. parse_diff_lines takes each line, strips trailing carriage returns and trims
 * it, and drops blanks, separator rules and echoed commands. It then turns each remaining line
 * into exactly one VcsRecord through a fixed order of tests. The callbacks in DiffRules
 * (path_test, hunk, to_doc) supply the module-specific path test, hunk reading and final document.
 */
#include "plugins/vcs/common/vcs_compact_lines.hpp"

#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_compact {

bool has_problem_word(std::string_view line, ProblemWords words) {
  // Filter needs a colon after "error", so "0 errors" is no problem line there; Message matches
  // any "error" and also "abort".
  if (words == ProblemWords::Filter)
    return contains_any_ascii_ci(line, {"conflict", "error:", "failed", "rejected"});
  return contains_any_ascii_ci(line, {"conflict", "error", "failed", "rejected", "abort"});
}

std::string mark_problem(std::string_view line) {
  // A line already marked comes back unchanged, so marking twice still gives one "!".
  if (line.starts_with('!')) return std::string(line);
  std::string out;
  out.reserve(line.size() + 1);
  out.push_back('!');
  out += line;
  return out;
}

// Every trailing "\r" goes, so "a\r\r" becomes "a" and a line of only "\r" becomes empty.
std::string_view strip_trailing_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_patch_line(std::string_view raw, std::string_view trimmed) {
  // Tested on the raw line because trimming would remove the leading space that marks a context
  // line.
  if (raw.empty() || (raw[0] != ' ' && raw[0] != '+' && raw[0] != '-')) return false;
  return !trimmed.starts_with("+++") && !trimmed.starts_with("---");
}

namespace {

bool is_separator_rule(std::string_view t) {
  // At least three characters, all "-" or "=": "===" and "-=-" qualify, "--" does not.
  return t.size() >= 3 && t.find_first_not_of("-=") == std::string_view::npos;
}

bool is_path_line(const DiffRules& rules, std::string_view t) {
  // Besides the module's path test, a colon anywhere or a length above 219 bytes rules the line
  // out.
  return rules.path_test(t) && t.find(':') == std::string_view::npos && t.size() <= 219;
}

std::string diff_url(std::string_view name) {
  std::string out("DIFF://");
  out += name;
  return out;
}

}  // namespace

std::optional<VcsDocument> parse_diff_lines(std::string_view text, const DiffRules& rules) {
  std::vector<VcsRecord> records;
  for (const Line& line : Lines(text)) {
    const std::string_view raw = strip_trailing_cr(line.text);
    const std::string_view t = unicode::trim(raw);
    if (t.empty() || is_separator_rule(t)) continue;
    if (rules.modified_file_header && t.size() >= 20 && t.starts_with("=== modified file '") &&
        t.ends_with('\'')) {
      // The 20-byte minimum is the 19-byte prefix plus the closing quote; for "=== modified file
      // 'a.c'" (23 bytes) the name is substr(19, 3) = "a.c".
      const std::string_view name = t.substr(19, t.size() - 20);
      // A name that fails the path test falls through to the later rules.
      if (rules.path_test(name)) {
        records.push_back(VcsRecord::of(Tag::Raw, diff_url(name)));
        continue;
      }
    }
    const std::string lower = unicode::ascii_lowercase(t);
    bool echoed = false;
    // Each command prefix is lower case and compared with the lower-cased line, so an echoed "BZR
    // diff" is dropped too.
    for (std::string_view c : rules.commands) echoed = echoed || std::string_view(lower).starts_with(c);
    if (echoed) continue;
    if (rules.index != IndexHeader::None && t.starts_with("Index: ")) {
      const std::string_view name = unicode::trim(t.substr(7));
      // Darcs records the name as both old and new path without asking the path test.
      if (rules.index == IndexHeader::DiffFiles) {
        records.push_back(VcsRecord::diff_files(std::string(name), std::string(name)));
        continue;
      }
      if (rules.path_test(name)) {
        records.push_back(VcsRecord::of(Tag::Raw, diff_url(name)));
        continue;
      }
    }
    // Index and file headers keep their trimmed text as raw records.
    if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ")) {
      records.push_back(VcsRecord::of(Tag::Raw, std::string(t)));
    } else if (t.starts_with("@@")) {
      records.push_back(VcsRecord::of(Tag::Change, std::string(t)));
    } else if (is_patch_line(raw, t)) {
      // The raw text is kept so the leading space or sign of the patch line survives.
      records.push_back(VcsRecord::of(Tag::Compact, std::string(raw)));
    } else if (auto h = rules.hunk ? rules.hunk(t) : std::nullopt) {
      records.push_back(std::move(*h));
    } else if (is_path_line(rules, t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::of(Tag::Raw, std::string(t)));
    }
  }
  // All records go to the module's to_doc with kind 2, which may still give no document.
  return rules.to_doc(std::move(records), 2);
}

}  // namespace vantrel::plugins::vcs_compact
