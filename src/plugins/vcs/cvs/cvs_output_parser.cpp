/*
 * Turns CVS update, commit, tag and edit output into VcsDocument records: coded or bare file
 * statuses, labelled paths, messages, and raw lines with their white space collapsed. Two shared
 * line readers find either a one-byte status code before a path or a quoted path. Each parser
 * walks the non-blank trimmed lines once and carries a little optional state between lines. It
 * then hands its records to to_doc_if_any.
 */
#include "plugins/vcs/cvs/cvs_output_parser.hpp"

#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::vcs_cvs {

// The token before the first white space must be exactly one byte listed in `codes`. With codes
// "UARMDC?!", "M src/a.c" gives ('M', "src/a.c"). "MM src/a.c" fails on the token length, and a
// lone "M" fails on the empty path. Trailing white space stays on the path.
std::optional<std::pair<char, std::string>> parse_single_char_status_path(std::string_view line,
                                                                          std::string_view codes) {
  std::size_t width = 0;
  const std::size_t ws = vcs_compact::find_white_space(line, width);
  const std::string_view token = ws == std::string_view::npos ? line : line.substr(0, ws);
  if (token.size() != 1 || codes.find(token[0]) == std::string_view::npos) return std::nullopt;
  const std::string_view path = unicode::trim_start(line.substr(1));
  if (path.empty()) return std::nullopt;
  return std::make_pair(token[0], std::string(path));
}

// Each pair is tried only at the first occurrence of its opening quote, up to the nearest closing
// quote after it. A span that is empty or not path-like gives way to the next pair. For "Tagging
// `src/a.c'", the first pair's span is "src/a.c".
std::optional<std::string> parse_cvs_quoted_path(std::string_view line) {
  static constexpr std::pair<char, char> kPairs[] = {{'`', '\''}, {'\'', '\''}, {'"', '"'}};
  for (const auto& [open, close] : kPairs) {
    const std::size_t at = line.find(open);
    if (at == std::string_view::npos) continue;
    const std::string_view after = line.substr(at + 1);
    const std::size_t end = after.find(close);
    if (end == std::string_view::npos) continue;
    const std::string_view inner = unicode::trim(after.substr(0, end));
    if (!inner.empty() && looks_like_vcs_path(inner)) return std::string(inner);
  }
  return std::nullopt;
}

// ---- the operation parsers

namespace {

using vcs_compact::Tag;

// Every non-blank line, trimmed (trailing carriage returns go with the trim).
template <typename Fn>
void for_each_trimmed_line(std::string_view text, Fn&& fn) {
  for (const Line& line : Lines(text)) {
    const std::string_view t = unicode::trim(line.text);
    if (!t.empty()) fn(t);
  }
}

// The colon test keeps "key: value" and "cvs update: ..." lines out. A line over 219 bytes is
// never taken as a path.
bool is_path_line(std::string_view t) {
  return looks_like_vcs_path(t) && t.find(':') == std::string_view::npos && t.size() <= 219;
}

VcsRecord raw_collapsed(std::string_view t) { return VcsRecord::of(Tag::Raw, collapse_inline_whitespace(t)); }

// A dot is required: "1.5" passes, while "15" and "1.5;" do not.
bool is_revision_text(std::string_view t) {
  return t.find('.') != std::string_view::npos &&
         t.find_first_not_of("0123456789._") == std::string_view::npos;
}

}  // namespace

std::optional<VcsDocument> CvsUpdateParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed_line(text, [&](std::string_view t) {
    const std::string lower = unicode::ascii_lowercase(t);
    if (lower == "cvs update" || std::string_view(lower).starts_with("cvs update: updating ")) return;
    // A coded row is tried first, then a bare path; anything else is kept raw.
    if (auto p = parse_single_char_status_path(t, "UARMDC?!")) {
      records.push_back(VcsRecord::file_status(p->first, std::move(p->second)));
    } else if (is_path_line(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(raw_collapsed(t));
    }
  });
  return vcs_cvs::to_doc_if_any(std::move(records), 0);
}

std::optional<VcsDocument> CvsCommitParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> file;
  std::optional<std::string> revision;
  // Emits the pending file labelled with its revision, or with "checkin" when none was seen, then
  // clears both. With no pending file it only clears.
  const auto close = [&] {
    if (file)
      records.push_back(VcsRecord::labeled(revision ? *revision : std::string("checkin"), std::move(*file)));
    file.reset();
    revision.reset();
  };
  for_each_trimmed_line(text, [&](std::string_view t) {
    // "Checking in src/a.c;" pends "src/a.c" once the semicolons go, if it looks like a path. Any
    // other name falls through to the rules below.
    if (t.size() >= 12 && t.starts_with("Checking in ")) {
      std::string_view name = t.substr(12);
      while (name.ends_with(';')) name.remove_suffix(1);
      name = unicode::trim(name);
      if (!name.empty() && looks_like_vcs_path(name)) {
        // A file still pending is emitted first, so a file with no line after it keeps its record.
        close();
        file = std::string(name);
        return;
      }
    }
    // Only the first revision-like line after a file becomes its revision; the next other line
    // closes the file and is kept as a message. With a path-like "a.c", the lines "Checking in
    // a.c;", "1.5", "done" give a "1.5" record for "a.c", then the message "done".
    if (file && !revision && is_revision_text(t)) {
      revision = std::string(t);
    } else if (file) {
      close();
      records.push_back(VcsRecord::of(Tag::Message, std::string(t)));
    } else if (is_path_line(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(raw_collapsed(t));
    }
  });
  // Flushes a file still pending at the end of the text.
  close();
  return vcs_cvs::to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> CvsTagParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> tag;
  for_each_trimmed_line(text, [&](std::string_view t) {
    const std::vector<std::string_view> words = white_space_words(t);
    // The echoed "cvs tag" line names the tag by its first word not starting with '-', and is not
    // recorded itself. "cvs tag -F REL_1 src" gives "REL_1", so the rows after it are labelled
    // "tag(REL_1)".
    if (words.size() >= 2 && unicode::ascii_lowercase(words[0]) == "cvs" &&
        unicode::ascii_lowercase(words[1]) == "tag") {
      for (std::size_t i = 2; i < words.size(); ++i) {
        if (words[i].starts_with('-')) continue;
        tag = std::string(words[i]);
        return;
      }
    }
    const std::string lower = unicode::ascii_lowercase(t);
    if (std::string_view(lower).starts_with("cvs tag: tagging ")) return;
    const std::string label = tag ? "tag(" + *tag + ")" : std::string("tag");
    if (auto p = parse_single_char_status_path(t, "T")) {
      records.push_back(VcsRecord::labeled(label, std::move(p->second)));
    } else if (auto q = parse_cvs_quoted_path(t)) {
      records.push_back(VcsRecord::labeled(label, std::move(*q)));
    } else {
      records.push_back(raw_collapsed(t));
    }
  });
  return vcs_cvs::to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> CvsEditParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::optional<std::string> edit_path;
  for_each_trimmed_line(text, [&](std::string_view t) {
    // The path is remembered, not recorded; a later echoed edit replaces it.
    if (t.size() >= 9 && t.starts_with("cvs edit ")) {
      const std::string_view rest = unicode::trim(t.substr(9));
      if (!rest.empty() && looks_like_vcs_path(rest)) edit_path = std::string(rest);
      return;
    }
    // The last "edited by " is found in a lowercased copy, and the editor is read from the
    // original at the same offset, since ASCII lowercasing keeps byte positions. "`a.c' edited by
    // user1" labels the quoted path "edited(user1)". Without the phrase, the label is "edited".
    if (auto path = parse_cvs_quoted_path(t)) {
      const std::string lower = unicode::ascii_lowercase(t);
      const std::size_t at = lower.rfind("edited by ");
      const std::string_view editor =
          at == std::string::npos ? std::string_view() : unicode::trim(t.substr(at + 10));
      const std::string label =
          editor.empty() ? std::string("edited") : "edited(" + std::string(editor) + ")";
      records.push_back(VcsRecord::labeled(label, std::move(*path)));
      edit_path.reset();
    } else {
      records.push_back(raw_collapsed(t));
    }
  });
  // The remembered path becomes an "edit" row only when no line produced a record, raw lines
  // included.
  if (records.empty() && edit_path) records.push_back(VcsRecord::labeled("edit", std::move(*edit_path)));
  return vcs_cvs::to_doc_if_any(std::move(records), 0);
}

}  // namespace vantrel::plugins::vcs_cvs
