#pragma once

// The parser framework that every version-control compaction module (git, svn, hg, p4, bzr,
// cvs, darcs, fossil) runs on: a parser reads a whole command output into records, a driver
// prints them one per line. The modules differ only in how a record prints, in how the driver
// frames its result and in a few line helpers; those differences are parameters here, and each
// module keeps a thin face under its own names (plugins/vcs/<tool>/<tool>_output_parser.hpp).
//
// Lines follow the project's line rule (lines.hpp); trimming is Unicode White_Space.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


namespace vantrel::plugins::vcs_compact {

// Record tags in their fixed order. Tag 12 is `Raw` in every module but git, where it is
// `Commit`; git names tags 3, 9, 10 and 11 `KeyValue`, `Note`, `Raw` and `Text`.
enum class Tag : std::uint8_t {
  Section = 0,
  Branch = 1,
  FileStatus = 2,
  Labeled = 3,
  DiffFiles = 4,
  Message = 5,
  Author = 6,
  Date = 7,
  ChangeId = 8,
  DiffStat = 9,
  Compact = 10,
  Change = 11,
  Raw = 12,
};

// One compact output line. `text` is the payload of the one-text kinds; the others use the
// named fields (FileStatus: code, path; Labeled: label, text; DiffFiles: old_path, new_path;
// git Commit: hash in `text`, author, date, message).
struct VcsRecord {
  Tag tag = Tag::Raw;
  std::string text;
  std::optional<char> code;
  std::string path;
  std::string label;
  std::string old_path;
  std::string new_path;
  std::string author;
  std::string date;
  std::string message;

  static VcsRecord of(Tag tag, std::string text) {
    VcsRecord r;
    r.tag = tag;
    r.text = std::move(text);
    return r;
  }
  static VcsRecord file_status(std::optional<char> code, std::string path) {
    VcsRecord r;
    r.tag = Tag::FileStatus;
    r.code = code;
    r.path = std::move(path);
    return r;
  }
  static VcsRecord labeled(std::string label, std::string text) {
    VcsRecord r;
    r.tag = Tag::Labeled;
    r.label = std::move(label);
    r.text = std::move(text);
    return r;
  }
  static VcsRecord diff_files(std::string old_path, std::string new_path) {
    VcsRecord r;
    r.tag = Tag::DiffFiles;
    r.old_path = std::move(old_path);
    r.new_path = std::move(new_path);
    return r;
  }
  static VcsRecord commit(std::string hash, std::string author, std::string date, std::string message) {
    VcsRecord r;
    r.tag = Tag::Raw;
    r.text = std::move(hash);
    r.author = std::move(author);
    r.date = std::move(date);
    r.message = std::move(message);
    return r;
  }

  friend bool operator==(const VcsRecord&, const VcsRecord&) = default;
};

// Document kinds: 0 status-like, 1 log or operation, 2 diff, 3 information. No driver reads it.
struct VcsDocument {
  std::vector<VcsRecord> records;
  std::uint8_t kind = 0;
};

// A field-less parser of one kind of command output; nothing when it recognised nothing.
class VcsParser {
 public:
  virtual ~VcsParser() = default;
  virtual std::optional<VcsDocument> parse(std::string_view text) const = 0;
};

// No document for an empty list.
std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records, std::uint8_t kind);

// How a module prints its records: p4 and darcs print alike, and so do bzr, cvs and fossil.
enum class PrintStyle : std::uint8_t { Git, Svn, Hg, P4Darcs, BzrCvsFossil };

void print_record(PrintStyle style, const VcsRecord& record, std::string& out);
std::string print_record(PrintStyle style, const VcsRecord& record);

// What a driver does around the printed records.
enum class DriverEnd : std::uint8_t {
  // The first non-blank input line (untrimmed) goes first; the whole is trimmed.
  GitHeader,
  // The trimmed records alone.
  Plain,
  // The first non-blank input line (untrimmed) goes in front unless the result begins with it.
  HgAnchor,
  // As Plain, but records that print blank give the anchor line and "ST:[CLEAN]".
  BzrClean,
};

// Runs the parser and prints its records, each followed by "\n", into one trimmed text. No
// document, or a blank print (apart from BzrClean), gives the input unchanged.
std::string run_parser(const VcsParser& parser, std::string_view text, PrintStyle style, DriverEnd end);

// ---- anchor rules and size gates

// The first line whose content is not all white space, as it stands (line end removed).
std::string_view first_non_empty_line(std::string_view text);
// That line trimmed: the echoed command line, normally; empty when there is none.
std::string_view anchor_line(std::string_view text);

// svn, p4: a non-empty result that does not begin with a non-empty anchor gets it in front.
std::string anchor_guard(std::string_view text, const std::function<std::string(std::string_view)>& compactor);
// cvs, darcs, fossil: as anchor_guard, but a result equal to the input is kept as it is.
std::string anchor_guard_keep_unchanged(std::string_view text,
                                        const std::function<std::string(std::string_view)>& compactor);
// The anchor step alone, for callers that compute the result themselves.
std::string apply_anchor(std::string_view anchor, std::string result);
std::string apply_anchor_keep_unchanged(std::string_view input, std::string_view anchor, std::string result);

// The candidate only when it is strictly shorter than the input.
std::string cost_gate(std::string_view input, std::string candidate);

// ---- line helpers

// Words at white space joined with one space.
std::string collapse_inline_whitespace(std::string_view text);
// Every run of U+0020 becomes one; tabs and ends stay.
std::string collapse_multi_spaces(std::string_view text);
// The first `n` bytes, cut back to a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t n);
// Position of the first white-space character, or npos; `width` gets its byte length.
std::size_t find_white_space(std::string_view text, std::size_t& width);
// `text` without every leading repetition of `prefix`.
std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix);

// Path tests. The svn one rejects bare top-level domains; the hg, bzr, cvs, darcs and fossil
// ones reject bare extensions and dot-words and accept ".txt".
enum class PathRules : std::uint8_t { Svn, DotWord };
bool looks_like_vcs_path(PathRules rules, std::string_view token);
bool git_looks_like_vcs_path(std::string_view token);

// "M  path" / "M path" status rows of git and hg: the code is the first byte, which must be
// ASCII; `min_len` is 3 for git, 4 for hg.
std::optional<std::pair<char, std::string>> parse_two_column_status(std::string_view line, std::size_t min_len,
                                                                    bool (*path_test)(std::string_view));

// Code token, white space, path (svn, darcs, fossil): one or two characters of "?ACDIMR~!",
// or with `rc_digits` also "R" or "C" followed by digits.
std::optional<std::pair<char, std::string>> parse_code_token_status(std::string_view line, bool rc_digits);

// Appends one Compact record of the non-blank parts joined with " | ".
void push_compact_raw_line(std::vector<VcsRecord>& records, std::vector<std::string> parts);

// Author reduction of git and svn: leading "Author:" labels dropped (blanks between them too),
// the mail box name in "<...>"
// before its "@". A ">" before the first "<" counts as no brackets.
std::string reduce_bracketed_author(std::string_view text);
// Leading "Author:" dropped, trimmed.
std::string strip_author_prefix(std::string_view text);
// Month-name dates to "YYYY-MM-DD time"; `skip_prefix` is "Date:" for git, empty for svn.
std::string normalize_month_date(std::string_view text, std::string_view skip_prefix);
// "Jan".."Dec" to 1..12.
std::optional<int> month_number(std::string_view token);
// "Mon".."Sun".
bool is_weekday_name(std::string_view token);
// Four ASCII digits.
bool is_four_digit_year(std::string_view token);
// "HH:MM:SS", any two digits each.
bool is_clock_time(std::string_view token);
// A date as Mercurial and Subversion print it with the month's name, the weekday optional
// ("Mon Jan 15 10:30:00 2024 +0100"), to "2024-01-15 10:30:00"; nothing for any other text.
std::optional<std::string> month_name_date(std::string_view value);

}  // namespace vantrel::plugins::vcs_compact

namespace vantrel::plugins::vcs_compact {

// ---- the line readers and generic parsers of the bzr, cvs, darcs and fossil modules

// "modified:", "added:", "removed:", "deleted:", "renamed:" (any ASCII case) and a path.
std::optional<std::pair<char, std::string>> parse_status_word_and_path(std::string_view line);
// "hunk <path> <line>" of darcs: a FileStatus without a code.
std::optional<VcsRecord> parse_darcs_hunk_record(std::string_view line);
// The line readers a module's generic parsers use: its own path test and status readers, and
// for darcs the hunk reader (null elsewhere).
struct GenericReaders {
  bool (*path_test)(std::string_view);
  std::optional<std::pair<char, std::string>> (*status_path)(std::string_view);
  std::optional<std::pair<char, std::string>> (*status_word)(std::string_view);
  std::optional<VcsRecord> (*hunk)(std::string_view);
  std::optional<VcsDocument> (*to_doc)(std::vector<VcsRecord>, std::uint8_t);
};

// Log-like output: author, date, indented message, path and other lines; the echoed command
// (a line starting with one of the lower-case `prefixes`) and separator rules skipped.
std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text, const std::vector<std::string_view>& prefixes,
                                                      const GenericReaders& readers);
// Status-like output: code and path rows, status words, hunks (darcs), paths, other lines.
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                         const std::vector<std::string_view>& prefixes,
                                                         const GenericReaders& readers);

}  // namespace vantrel::plugins::vcs_compact
