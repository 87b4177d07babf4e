#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/tracing/observability.hpp"
#include "core/utils/ansi.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "plugins/common/listing_lines.hpp"
#include "plugins/ls_listing_plugin/ls_listing_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using listing_lines::may_start_long_entry;

constexpr float kConfidence = 0.9f;
// A listing needs more entries than this, both to be claimed and to be rewritten.
constexpr std::size_t kMinEntries = 5;

const Regex& listing_line_re() { return VT_REGEX(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\s+\d+\s+\S)"); }
const Regex& ENTRY_RE() {
  return VT_REGEX(
      R"(^(?P<date>\d{4}-\d{2}-\d{2}) (?P<time>\d{2}:\d{2}:\d{2})\s+(?P<size>\d+)\s+(?P<path>\S.*)$)");
}

// What proves a dated listing rather than a log whose lines carry a number after their time
// ("2024-03-01 12:00:00 0 [Note] InnoDB: ...", a thread id) or a table of query results split by
// tabs: the tool pads the size column with blanks to line the sizes up on the right, so every
// entry's path begins at one column and some size stands after two blanks or more.
class DatedColumns {
 public:
  void add(const Captures& caps, std::string_view line) {
    const std::string_view time = *caps.name("time");
    const std::string_view size = *caps.name("size");
    const std::string_view path = *caps.name("path");
    const std::size_t time_end = static_cast<std::size_t>(time.data() + time.size() - line.data());
    const std::size_t size_at = static_cast<std::size_t>(size.data() - line.data());
    const std::string_view gap = line.substr(time_end, size_at - time_end);
    const std::size_t column = static_cast<std::size_t>(path.data() - line.data());
    if (entries_++ == 0) column_ = column;
    aligned_ = aligned_ && column == column_ && gap.find_first_not_of(' ') == std::string_view::npos;
    padded_ = padded_ || gap.size() > 1;
  }
  bool proven() const noexcept { return aligned_ && padded_; }

 private:
  std::size_t entries_ = 0;
  std::size_t column_ = 0;
  bool aligned_ = true;
  bool padded_ = false;
};

// What `ls -l` writes around its entries: "total 104", and the "src/main:" line that opens a
// directory of `ls -lR`.
bool is_long_listing_furniture(std::string_view line) noexcept {
  if (line.starts_with("total ")) {
    const std::string_view n = line.substr(6);
    return !n.empty() && n.find_first_not_of("0123456789.,KMGT") == std::string_view::npos;
  }
  return line.size() > 1 && line.back() == ':' && line.find(": ") == std::string_view::npos;
}

// The mode, link count, owner and group of a single-spaced `ls -l` entry
// ("drwxr-xr-x 2 root root"), as a length; 0 for another line.
std::size_t long_entry_head(std::string_view line) {
  // A `find -ls` entry opens with its inode number, which no other entry shares.
  if (!may_start_long_entry(line) || (line[0] >= '0' && line[0] <= '9')) return 0;
  std::size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    at = line.find(' ', at + 1);
    if (at == std::string_view::npos) return 0;
  }
  return at;
}

// Both dated patterns open with the year and its "-". Most lines fail this and never reach a
// pattern.
bool may_start_entry(std::string_view line) noexcept {
  for (std::size_t k = 0; k < 4; ++k) {
    if (k == line.size()) return false;
    if (unicode::is_non_ascii_byte(line[k])) return true;
    if (!unicode::is_ascii_digit(line[k])) return false;
  }
  return line.size() > 4 && line[4] == '-';
}

// The line without its leading white space. Spaces and tabs are skipped without decoding;
// only a line that then opens with another white space or a non-ASCII byte is decoded.
std::string_view skip_leading_space(std::string_view line) noexcept {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c > ' ' && c < 0x80) return line.substr(i);
  }
  return unicode::trim_start(line.substr(i));
}

}  // namespace

namespace {

// Every entry line opens with a date, whose "-" is literal. A long entry's mode holds a "-",
// or else "rw" (no "-" in it: every permission is set).
constexpr std::string_view kDetectWords[] = {"-", "rw"};

}  // namespace

std::span<const std::string_view> LsListingPlugin::detect_words() const { return kDetectWords; }

Detection LsListingPlugin::detect(const Slice& slice) const {
  std::size_t lines = 0;
  std::size_t entries = 0;
  std::size_t long_entries = 0;
  std::size_t furniture = 0;
  DatedColumns columns;
  const Regex& re = listing_line_re();
  for_each_line(slice.view(), [&](std::string_view raw) {
    const std::string_view line = skip_leading_space(raw);
    if (line.empty()) return;
    ++lines;
    if (may_start_entry(line) && re.is_match(line)) {
      ++entries;
      if (const auto caps = ENTRY_RE().captures(line)) columns.add(*caps, line);
    } else if (listing_lines::is_long_entry(line)) {
      ++long_entries;
    } else if (is_long_listing_furniture(line)) {
      ++furniture;
    }
  });
  if (entries >= kMinEntries && 2 * entries >= lines && columns.proven()) return {true, kConfidence};
  // A long listing's totals and directory lines are its own, but count only beside entries.
  const std::size_t own = long_entries + std::min(furniture, long_entries);
  return {long_entries >= kMinEntries && 2 * own >= lines, kConfidence};
}

// Both of detect's answers carry the one confidence.
float LsListingPlugin::highest_confidence() const { return kConfidence; }

CompressResult LsListingPlugin::compress(const Slice& slice, const CompressContext& context) const {
  VT_SPAN("ls_listing_compress");
  const std::string_view input = slice.view();
  CompressResult result;
  const std::string clean = strip_ansi(input);
  std::string compact = compact_listing(clean);
  if (compact == clean) {
    compact = squeeze_long_listing(clean);
    // Entries repeat their mode, link count, owner and group: where the same four stand often
    // enough, they are written once.
    if (compact != clean) compact = reference_repeated_heads(compact, context.engine, long_entry_head);
  }
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(input, compact))));
  result.plugin = std::string(kName);
  return result;
}

std::string LsListingPlugin::decompress(std::string text, const RestoreContext& context) const {
  infra_tools_common::resolve_known_references_in_place(text, context);
  return text;
}

std::string LsListingPlugin::squeeze_long_listing(std::string_view text) {
  std::size_t entries = 0;
  std::string out;
  out.reserve(text.size());
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = raw;
    while (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view start = skip_leading_space(line);
    const std::optional<std::string_view> name_found = listing_lines::long_entry_name(start);
    if (!name_found) {
      out += line;
    } else {
      ++entries;
      const std::string_view name = *name_found;
      append_single_spaced(out, start.substr(0, static_cast<std::size_t>(name.data() - start.data())));
      out += name;
    }
    out.push_back('\n');
  });
  if (entries < kMinEntries) return std::string(text);
  if (!text.ends_with('\n')) out.pop_back();
  return out;
}

std::string LsListingPlugin::compact_listing(std::string_view text) {
  VT_SPAN("compact_listing");
  std::string_view head;
  bool have_head = false;
  std::vector<std::string> rows;
  std::vector<std::string_view> others;
  DatedColumns columns;
  const Regex& entry = ENTRY_RE();
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = skip_leading_space(raw);
    if (line.empty()) return;
    // The first line is the head, even when it is an entry itself.
    if (!have_head) {
      head = line;
      have_head = true;
      return;
    }
    const auto caps = may_start_entry(line) ? entry.captures(line) : std::nullopt;
    if (!caps) {
      others.push_back(line);
      return;
    }
    columns.add(*caps, line);
    rows.push_back(fmt::format("{} {} {} {}", *caps->name("date"), *caps->name("time"), *caps->name("size"),
                               unicode::trim_end(*caps->name("path"))));
  });
  if (rows.size() < kMinEntries || !columns.proven()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  out += head;
  out += fmt::format("\n[LS] {} entries", rows.size());
  for (const std::string& r : rows) {
    out.push_back('\n');
    out += r;
  }
  for (std::string_view o : others) {
    out.push_back('\n');
    out += o;
  }
  return out;
}

}  // namespace vantrel::plugins
