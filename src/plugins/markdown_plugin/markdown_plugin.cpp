#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/tracing/observability.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/markdown_plugin/markdown_plugin.hpp"

namespace vantrel::plugins {

namespace {

constexpr float kHeadingScore = 0.4f;
constexpr float kLinkScore = 0.3f;
constexpr float kImageScore = 0.3f;
constexpr float kListScore = 0.2f;
// A fenced block or a table's rule line: a heading and one of them outweigh a code plugin's claim
// on the code inside a document.
constexpr float kFenceScore = 0.3f;
constexpr float kTableScore = 0.2f;
// A heading over its section and a fenced block in the same text make a document: the code of
// its example ("import ... from 'node:fs'") is part of it, and a code plugin's claim on that
// code must not take the whole document.
constexpr float kDocumentScore = 0.2f;
constexpr float kClaimAbove = 0.3f;

const Regex& LINK_RE() { return VT_REGEX(R"(\[(?P<text>.*?)\]\((?P<url>https?://[^\s\)]+)\))"); }
const Regex& IMG_RE() { return VT_REGEX(R"(!\[(?P<alt>.*?)\]\((?P<url>https?://[^\s\)]+)\))"); }
// "." does not cross a line break: a comment spread over several lines stays.
const Regex& COMMENT_RE() { return VT_REGEX(R"(<!--.*?-->)"); }
// Group 1: the bracketed link text and the target up to its "?".
const Regex& LINK_QUERY_RE() { return VT_REGEX(R"((\[[^\]\n]*\]\([^)\s]*)\?[^)\n]*\))"); }

struct LineOpenings {
  bool heading = false;  // "# " up to "###### ", see scan_line_openings
  bool list = false;     // "- ", "* " or "1. "
  bool fence = false;    // "```" or "~~~"
  bool table = false;    // "|---" or "| ---", a table's rule line
};

// A field of a server's report written as a comment line: a key glued to its colon, then the
// value ("Query_time: 0.000157  Lock_time: 0.000000" or "Time: 261213 16:24:50" in a MySQL slow
// query log, "User@Host: root[root] @ localhost"). Either the key holds a "_" or "@", which no
// heading's first word does, or the value is a number. "Note: run it twice" stays a title.
bool is_report_field(std::string_view title) {
  const std::size_t blank = title.find(' ');
  if (blank == std::string_view::npos || blank < 2 || title[blank - 1] != ':') return false;
  const std::string_view key = title.substr(0, blank - 1);
  if (key.find_first_of("_@") != std::string_view::npos) return true;
  const std::size_t value = title.find_first_not_of(' ', blank);
  return value != std::string_view::npos && title[value] >= '0' && title[value] <= '9';
}

// `line` is the whole line: a heading's text is words, not a commented-out address
// ("# http://snapshot.debian.org/..." in a sources file) nor a report's field.
bool opens_heading(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && hashes < 7 && line[hashes] == '#') ++hashes;
  if (hashes < 1 || hashes > 6 || hashes >= line.size() || line[hashes] != ' ') return false;
  const std::string_view title = line.substr(hashes + 1);
  return !title.starts_with("http://") && !title.starts_with("https://") && !title.starts_with('/') &&
         !is_report_field(title);
}

// A line of `git status --short`: two status columns, a blank, the path ("?? notes.txt",
// " M src/a.cpp"). Under its "## branch" line they are no heading's text.
bool is_short_status_line(std::string_view line) {
  constexpr std::string_view kCodes = " MTADRCU?!";
  return line.size() > 3 && kCodes.find(line[0]) != std::string_view::npos &&
         kCodes.find(line[1]) != std::string_view::npos && line[2] == ' ' && line[3] != ' ' &&
         (line[0] != ' ' || line[1] != ' ');
}

// A field of a server's INFO-style report, "db0:keys=4,expires=1" or "redis_version:7.0.15": one
// word with a colon inside and no blank. Under a "# Keyspace" line it makes that line the report's
// section mark, not a heading.
bool is_info_field_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon != std::string_view::npos && colon > 0 && colon + 1 < line.size() &&
         line.find_first_of(" \t") == std::string_view::npos && line.find("://") == std::string_view::npos;
}

bool is_ascii_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The first line of a heading's section, right under it, reads as prose or opens a Markdown
// block. A comment sits right on the code it explains, and that line reads as code: it opens
// with a quote mark or an option ("'''", "-p 11211"), holds an assignment, a variable or a
// brace ("HISTSIZE=1000", "case $- in"), is indented by a tab, hands a word an option
// ("shopt -s histappend") or a directive its path ("logfile /var/log/m.log", "include \"/etc/a\"").
bool opens_section_text(std::string_view line) {
  const auto c = static_cast<unsigned char>(line[0]);
  const bool prose_start = c >= 0x80 || (c >= '0' && c <= '9') || is_ascii_letter(line[0]) ||
                           (line[0] == '-' && line.size() > 1 && line[1] == ' ') ||
                           std::string_view("*+>[!|`~<_").find(line[0]) != std::string_view::npos;
  if (!prose_start || line.find_first_of("=$;{}") != std::string_view::npos) return false;
  for (std::size_t blank = line.find(' '); blank != std::string_view::npos;
       blank = line.find(' ', blank + 1)) {
    if (blank + 2 < line.size() && line[blank + 1] == '-' &&
        (is_ascii_letter(line[blank + 2]) || line[blank + 2] == '-'))
      return false;
  }
  const std::size_t first_blank = line.find(' ');
  if (first_blank == std::string_view::npos) return true;
  const std::string_view second = line.substr(first_blank + 1);
  return !second.starts_with('/') && !second.starts_with("\"/") && !second.starts_with("~/");
}

// The openings of the text's lines. A heading has no "#" line right before or after it, and "#"
// lines are a third of the text at most: runs of them, or many, are the comments of a
// configuration file or a script. A heading heads a section: some text follows it. A "#" line
// with nothing under it (the trailing "# Older entries have been removed" of a changelog, alone
// in its slice or not) is as much a comment as a heading. Where "#" lines run together, the text
// is commented, and only a heading set off by a blank line from its section counts: a comment
// sits right on the line it explains.
LineOpenings scan_line_openings(std::string_view text) {
  LineOpenings found;
  std::size_t nonblank = 0;
  std::size_t hash_lines = 0;
  bool heading_apart = false;   // a heading, a blank line, then its section
  bool heading_close = false;   // a heading right on its section's first line
  bool comment_run = false;     // two "#" lines in a row
  bool pending = false;         // a heading opened; the next non-blank line decides
  bool pending_apart = false;   // ... and a blank line came since
  bool prev_hash = false;       // the last line started with "#"
  bool pending_branch = false;  // ... with "## ", as git's branch line does
  for_each_line(text, [&](std::string_view line) {
    if (unicode::trim(line).empty()) {
      pending_apart = pending;
      prev_hash = false;
      return;
    }
    ++nonblank;
    const bool hash = line.starts_with('#');
    comment_run = comment_run || (hash && prev_hash);
    if (pending && !hash && !(pending_branch && is_short_status_line(line)) && !is_info_field_line(line)) {
      if (pending_apart) {
        heading_apart = true;
      } else if (opens_section_text(line)) {
        heading_close = true;
      }
    }
    hash_lines += hash ? 1 : 0;
    const std::string_view rest = line.substr(0, 7);
    pending = !prev_hash && opens_heading(line);
    pending_apart = false;
    pending_branch = pending && line.starts_with("## ");
    prev_hash = hash;
    if (rest.starts_with("- ") || rest.starts_with("* ") || rest.starts_with("1. ")) found.list = true;
    if (rest.starts_with("```") || rest.starts_with("~~~")) found.fence = true;
    if (rest.starts_with("|---") || rest.starts_with("| ---") || rest.starts_with("|:--")) found.table = true;
  });
  const bool heading = heading_apart || (heading_close && !comment_run);
  found.heading = heading && hash_lines * 3 <= nonblank + 2;
  return found;
}

}  // namespace

namespace {

// A claim needs a heading ("# " ends every heading mark), a link or an image ("]("), a fence, or a
// list beside a table's rule line: every other combination stays at or below the claim bar.
constexpr std::string_view kDetectWords[] = {"# ", "](", "```", "~~~", "|---", "| ---", "|:--"};

}  // namespace

std::span<const std::string_view> MarkdownPlugin::detect_words() const { return kDetectWords; }

Detection MarkdownPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  const LineOpenings openings = scan_line_openings(text);
  float score = 0.0f;
  if (openings.heading) score += kHeadingScore;
  if (openings.fence) score += kFenceScore;
  if (openings.table) score += kTableScore;
  if (openings.heading && openings.fence) score += kDocumentScore;
  // Both link patterns need "](http"; most slices lack it and never reach the patterns.
  if (contains(text, "](http")) {
    if (LINK_RE().is_match(text)) score += kLinkScore;
    if (contains(text, "![") && IMG_RE().is_match(text)) score += kImageScore;
  }
  if (openings.list) score += kListScore;
  return {score > kClaimAbove, score < 1.0f ? score : 1.0f};
}

CompressResult MarkdownPlugin::compress(const Slice& slice, const CompressContext&) const {
  VT_SPAN("markdown_compress");
  const std::string_view text = slice.view();
  // Removing comments never lengthens the text, so no length comparison follows.
  std::string out =
      strip_comments && contains(text, "<!--") ? COMMENT_RE().replace_all(text, "") : std::string(text);
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(std::move(out))));
  result.plugin = std::string(kName);
  return result;
}

std::string MarkdownPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

std::string MarkdownPlugin::normalize(std::string_view text) const {
  if (!contains(text, "?")) return std::string(text);
  return LINK_QUERY_RE().replace_all(text, "${1}?...)");
}

}  // namespace vantrel::plugins
