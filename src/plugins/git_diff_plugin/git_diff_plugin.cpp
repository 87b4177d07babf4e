#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "plugins/git_diff_plugin/git_diff_plugin.hpp"

namespace vantrel::plugins {

namespace git_diff_plugin {
const Regex& DIFF_HEADER_RE() { return VT_REGEX(R"(^diff --git a/(?P<old>.*?) b/(?P<new>.*))"); }
const Regex& HUNK_HEADER_RE() {
  return VT_REGEX(R"(^@@ -(?P<os>\d+),(?P<ol>\d+) \+(?P<ns>\d+),(?P<nl>\d+) @@)");
}
}  // namespace git_diff_plugin

namespace {

using git_diff_plugin::DIFF_HEADER_RE;
using git_diff_plugin::HUNK_HEADER_RE;

// Both patterns need their literal start, so most lines skip the matcher.
bool may_be_diff_header(std::string_view line) { return line.starts_with("diff --git a/"); }
bool may_be_hunk_header(std::string_view line) { return line.starts_with("@@ -"); }

// Whether `needle` occurs in `text`, looked for through its byte at `anchor`, one that is rare
// in machine output. detect runs on every slice, and a search that stops at every '-' or '+'
// (a "--stat" graph has dozens per line) cost more than the rest of detect.
bool contains_by(std::string_view text, std::string_view needle, std::size_t anchor) {
  const char* base = text.data();
  for (std::size_t from = anchor; from < text.size();) {
    const void* hit = std::memchr(base + from, needle[anchor], text.size() - from);
    if (hit == nullptr) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (text.substr(at - anchor).starts_with(needle)) return true;
    from = at + 1;
  }
  return false;
}

// Whether "--- a/" and "+++ b/" occur, in one pass over the slashes.
std::pair<bool, bool> file_lines_in(std::string_view text) {
  bool old_file = false;
  bool new_file = false;
  const char* base = text.data();
  for (std::size_t from = 5; from < text.size() && !(old_file && new_file);) {
    const void* hit = std::memchr(base + from, '/', text.size() - from);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    const std::string_view before = text.substr(at - 5, 5);
    old_file = old_file || before == "--- a";
    new_file = new_file || before == "+++ b";
    from = at + 1;
  }
  return {old_file, new_file};
}

// The count of a hunk header's range ("12" of "-3,12"; a range without one counts one line), or
// nothing when `text` does not open with a range; `text` is moved past it.
std::optional<std::size_t> take_range(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 0 || i > 9) return std::nullopt;
  text.remove_prefix(i);
  if (!text.starts_with(',')) return 1;
  text.remove_prefix(1);
  std::size_t count = 0;
  i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') count = count * 10 + static_cast<std::size_t>(text[i++] - '0');
  if (i == 0 || i > 9) return std::nullopt;
  text.remove_prefix(i);
  return count;
}

// The old and new line counts of a hunk header "@@ -<start>[,<count>] +<start>[,<count>] @@...".
std::optional<std::pair<std::size_t, std::size_t>> hunk_counts(std::string_view line) {
  if (!line.starts_with("@@ -")) return std::nullopt;
  line.remove_prefix(4);
  const auto old_count = take_range(line);
  if (!old_count || !line.starts_with(" +")) return std::nullopt;
  line.remove_prefix(2);
  const auto new_count = take_range(line);
  if (!new_count || !line.starts_with(" @@")) return std::nullopt;
  return std::pair{*old_count, *new_count};
}

// Whether the lines from `at` are a file pair of a unified diff: "--- <old>", "+++ <new>", then
// one hunk or more whose lines add up to the counts of their headers. `diff -u` writes no
// "diff --git" header, so this shape is all that tells its output from text that merely holds a
// "---" rule or a "@@" marker.
bool is_file_pair_at(const std::vector<std::string_view>& lines, std::size_t at) {
  if (at + 2 >= lines.size() || !lines[at].starts_with("--- ") || !lines[at + 1].starts_with("+++ ")) return false;
  std::size_t i = at + 2;
  std::size_t hunks = 0;
  while (i < lines.size()) {
    const auto counts = hunk_counts(lines[i]);
    if (!counts) break;
    auto [old_left, new_left] = *counts;
    for (++i; old_left + new_left > 0; ++i) {
      if (i >= lines.size()) return false;
      const std::string_view body = lines[i];
      if (body.starts_with(' ') && old_left > 0 && new_left > 0) {
        --old_left;
        --new_left;
      } else if (body.starts_with('-') && old_left > 0) {
        --old_left;
      } else if (body.starts_with('+') && new_left > 0) {
        --new_left;
      } else if (!body.starts_with('\\')) {
        return false;
      }
    }
    if (i < lines.size() && lines[i].starts_with('\\')) ++i;  // "\ No newline at end of file"
    ++hunks;
  }
  return hunks > 0;
}

// Whether the text holds the file pair of a unified diff (see is_file_pair_at). Only lines that
// open with "@@ -" are looked at, found through the rare '@'.
bool holds_unified_file_pair(std::string_view text) {
  if (!contains_by(text, "\n@@ -", 1)) return false;
  const std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (may_be_hunk_header(lines[i]) && lines[i - 2].starts_with("--- ") && is_file_pair_at(lines, i - 2)) return true;
  }
  return false;
}

std::string_view group(const Captures& caps, std::string_view name) { return caps.name(name).value_or(""); }

// A hunk header's length, the digits of one of its groups. No file has more lines than the bound;
// a length past it is read as the bound, the body still ends at its first line that is no hunk
// line.
constexpr std::size_t kMaxHunkLength = 1'000'000'000;
std::size_t hunk_length(std::string_view digits) {
  std::size_t n = 0;
  for (const char c : digits) {
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n >= kMaxHunkLength) return kMaxHunkLength;
  }
  return n;
}

void append_line(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

// Unchanged lines of one hunk, held back until it is known whether a change follows them.
class HunkContext {
 public:
  HunkContext(std::string& out, std::size_t keep) : out_(out), keep_(keep) {}

  void unchanged(std::string_view rest) {
    if (allowance_ > 0) {
      write_kept(rest);
      --allowance_;
      return;
    }
    queue_.push_back(rest);
    if (queue_.size() > keep_) {
      queue_.pop_front();
      ++dropped_;
    }
  }

  void changed(std::string_view line) {
    flush();
    append_line(out_, line);
    allowance_ = keep_;
  }

  // A line that is neither context nor change ("\ No newline at end of file" above all) belongs
  // after the unchanged lines before it, so those go out first.
  void other(std::string_view line) {
    flush();
    append_line(out_, line);
  }

  // The dropped count and the held-back lines, in their place.
  void flush() {
    if (dropped_ > 0) {
      out_ += "  ... ";
      out_ += std::to_string(dropped_);
      out_ += " context lines suppressed ...\n";
      dropped_ = 0;
    }
    for (const std::string_view rest : queue_) write_kept(rest);
    queue_.clear();
  }

 private:
  void write_kept(std::string_view rest) {
    out_ += "  ";
    append_line(out_, rest);
  }

  std::string& out_;
  std::size_t keep_;
  std::deque<std::string_view> queue_;
  std::int32_t dropped_ = 0;
  std::size_t allowance_ = 0;
};

}  // namespace

namespace {

// The file lines alone add up to 0.4, which does not pass: the git header or a hunk must be there.
constexpr std::string_view kDetectWords[] = {"diff --git", "@@ -"};

}  // namespace

std::span<const std::string_view> GitDiffPlugin::detect_words() const { return kDetectWords; }

Detection GitDiffPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  float s = 0.0f;
  if (contains_by(text, "diff --git", 7)) s += 0.6f;  // 'g'
  const auto [old_file, new_file] = file_lines_in(text);
  if (old_file) s += 0.2f;  // "--- a/"
  if (new_file) s += 0.2f;  // "+++ b/"
  if (may_be_hunk_header(text) && HUNK_HEADER_RE().is_match(text)) s += 0.5f;
  // A "--- "/"+++ " pair whose hunks add up is a diff, with or without git's header.
  if (s < 1.0f && holds_unified_file_pair(text)) s = 1.0f;
  return {s > 0.4f, std::min(s, 1.0f)};
}

CompressResult GitDiffPlugin::compress(const Slice& slice, const CompressContext& context) const {
  CompressResult result;
  result.tokens.push_back(
      Token::make_text(CowStr::borrowed(arena_copy(context.arena, compress_diff(slice.view())))));
  result.plugin = std::string(kName);
  return result;
}

std::string GitDiffPlugin::compress_diff(std::string_view text) const {
  VT_SPAN("git_diff_compress");
  return prefer_non_expanding(text, shorten_hunks(text));
}

std::string GitDiffPlugin::shorten_hunks(std::string_view text) const {
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size());

  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (may_be_diff_header(line)) {
      if (const auto caps = DIFF_HEADER_RE().captures(line)) {
        out += "diff --git a/";
        out += group(*caps, "old");
        out += " b/";
        out += group(*caps, "new");
        out += '\n';
        ++i;
        while (i < lines.size() && lines[i].starts_with("index ")) append_line(out, lines[i++]);
        while (i < lines.size() && (lines[i].starts_with("--- ") || lines[i].starts_with("+++ ")))
          append_line(out, lines[i++]);
        continue;
      }
    }
    if (may_be_hunk_header(line)) {
      if (const auto caps = HUNK_HEADER_RE().captures(line)) {
        out += "@@ -";
        out += group(*caps, "os");
        out += ',';
        out += group(*caps, "ol");
        out += " +";
        out += group(*caps, "ns");
        out += ',';
        out += group(*caps, "nl");
        out += " @@\n";
        // The header's lengths say where the body ends: an unchanged line counts for both sides, a
        // removed line for the old one, an added line for the new one, a "\ No newline at end of
        // file" note for neither. What follows a complete hunk (a tool's report, a diffstat) is no
        // context, and neither is a line that does not fit the lengths left: a body cut short ends
        // there, and a header or anything else after it is read as if no hunk were open.
        std::size_t old_left = hunk_length(group(*caps, "ol"));
        std::size_t new_left = hunk_length(group(*caps, "nl"));
        HunkContext hunk(out, context_lines);
        for (++i; i < lines.size() && (old_left > 0 || new_left > 0); ++i) {
          const std::string_view body = lines[i];
          const bool both_left = old_left > 0 && new_left > 0;
          if (body.starts_with(' ') && both_left) {
            --old_left;
            --new_left;
            hunk.unchanged(body.substr(1));
          } else if (body.starts_with('-') && old_left > 0) {
            --old_left;
            hunk.changed(body);
          } else if (body.starts_with('+') && new_left > 0) {
            --new_left;
            hunk.changed(body);
          } else if (body.empty() && both_left) {
            // An empty unchanged line, as `diff --suppress-blank-empty` writes it or as a diff
            // loses its blank on the way through an editor or a mail.
            --old_left;
            --new_left;
            hunk.other(body);
          } else if (body.starts_with('\\')) {
            hunk.other(body);
          } else {
            break;
          }
        }
        hunk.flush();
        continue;
      }
    }
    append_line(out, line);
    ++i;
  }
  return out;
}

std::string GitDiffPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

}  // namespace vantrel::plugins
