#pragma once

// Helpers shared by the plugins that write line records: the stack-trace plugins (Java, Python,
// Node.js) and the logs that use their pipe records and line writing. Their records are pipe
// lines that decompression turns back into trace lines, and their thinning passes drop or add
// whole lines. Both must leave every other byte alone: a kept line keeps its own line end
// ("\n" or "\r\n"), a text without a final line break gets none added, and restoring touches
// only the record lines.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/rehydration_pipeline/restore_allowance.hpp"
#include "core/utils/large_buffer.hpp"
#include "core/utils/lines.hpp"

namespace vantrel::plugins::line_records {

// Writes a text line by line: lines taken from the input keep their own end, lines of the
// plugin's own end in "\n". The last line written gets the end of the input's last line, so a
// text without a final line break still has none after a line was dropped or appended.
class LineWriter {
 public:
  explicit LineWriter(std::string_view input);

  // A line of the input, as it stood.
  void keep(const Line& line) { write(line.text, line.end, false); }
  // A line of the input rewritten (a record), with the input line's end.
  void replace(std::string_view text, std::string_view end) { write(text, end, false); }
  // A line of the plugin's own (a marker or summary).
  void add(std::string_view text) { write(text, "\n", true); }
  // Starts a line whose text the caller appends to the returned buffer; `end` and `own` as
  // for replace and add.
  std::string& open(std::string_view end, bool own);

  std::string finish() &&;

 private:
  void write(std::string_view text, std::string_view end, bool own) { open(end, own) += text; }

  std::string out_;
  std::string_view final_end_;
  std::string_view pending_end_;
  bool started_ = false;
  bool last_own_ = false;
};

// The lines of a text, for passes that look ahead or go over a block twice.
std::vector<Line> line_list(std::string_view text);

// Whether the line holds nothing but Unicode white space.
bool is_blank(std::string_view line) noexcept;

// The text cut at "|" into at most `max_fields` fields; the last field keeps the rest of the
// text, "|" included.
std::vector<std::string_view> split_fields(std::string_view text, std::size_t max_fields);

// A word to look for, and the offset of two of its bytes that are rare in ordinary text ("y:"
// of "Caused by:"). The scan looks for those pairs sixteen bytes at a time, so a common first
// byte costs nothing.
struct AnchoredNeedle {
  std::string_view text;
  std::size_t anchor;
};

// Which of up to four needles occur in the text: bit i set for needles[i]. One sweep over the
// text serves all of them, so a detector with several words reads its slice once.
unsigned which_anchored(std::string_view text, std::initializer_list<AnchoredNeedle> needles) noexcept;

// Whether one of the tags stands anywhere in the text. All tags hold the same two bytes at
// `anchor`, the pair the scan looks for (decompression runs this over every document, whose
// text is full of "$P" references).
// `restore`: the running restore's allowance, whose list of the text's "$" spares the scan; null
// outside a restore.
bool contains_tag(std::string_view text, std::size_t anchor, std::initializer_list<std::string_view> tags,
                  RestoreAllowance* restore = nullptr) noexcept;

// Rebuilds `text` with each line for which `rewrite(line_text, out)` returns true replaced by
// what it appended (followed by the line's own end); every other line is copied as it stands.
// `rewrite` appends nothing when it returns false. A text without a line starting one of
// `tags` (after `rewrite`'s own test) is still copied once; callers test contains_tag first.
template <typename Rewrite>
std::string rewrite_lines(std::string_view text, Rewrite&& rewrite) {
  std::string out;
  reserve_large(out, text.size() + text.size() / 2);
  for (const Line& line : Lines(text)) {
    if (rewrite(line.text, out)) {
      out += line.end;
    } else {
      out += line.full();
    }
  }
  return out;
}

// Keeps the first `kept` frames of every stack and puts one "[STACK] {total} frames (first
// {kept} shown, {omitted} omitted)" line where the rest stood. A line for which `opens` holds
// starts a stack; `is_frame` tells its frames; a line for which `ends` holds (and that is no
// frame) closes it. The total counts the stack's frames up to its end or the next stack.
template <typename Opens, typename IsFrame, typename Ends>
std::string truncate_deep_stacks(std::string_view text, std::size_t kept, Opens&& opens, IsFrame&& is_frame,
                                 Ends&& ends) {
  const std::vector<Line> lines = line_list(text);
  LineWriter out(text);
  bool in_stack = false;
  std::size_t frames = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i].text;
    if (opens(line)) {
      out.keep(lines[i]);
      in_stack = true;
      frames = 0;
    } else if (in_stack && is_frame(line)) {
      ++frames;
      if (frames <= kept) {
        out.keep(lines[i]);
      } else if (frames == kept + 1) {
        std::size_t total = kept;
        for (std::size_t j = i; j < lines.size(); ++j) {
          const std::string_view l = lines[j].text;
          if (opens(l)) break;
          if (is_frame(l)) {
            ++total;
          } else if (ends(l)) {
            break;
          }
        }
        out.add("[STACK] " + std::to_string(total) + " frames (first " + std::to_string(kept) + " shown, " +
                std::to_string(total - kept) + " omitted)");
      }
    } else {
      if (in_stack && ends(line)) in_stack = false;
      out.keep(lines[i]);
    }
  }
  return std::move(out).finish();
}

// "[SUMMARY] {total} exceptions: " and "{count} {name}" entries, largest count first, equal
// counts by name in byte order, joined by ", ".
using NameCounts = std::map<std::string, std::size_t, std::less<>>;
std::string summary_line(const NameCounts& counts);

}  // namespace vantrel::plugins::line_records
