#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/observability/observability.hpp"
#include "core/utils/ansi.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/roi.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/infra_tools_common.hpp"
#include "plugins/ls_listing_plugin/types.hpp"

namespace vantrel::plugins {

namespace {

constexpr float kConfidence = 0.9f;
// A listing needs more entries than this, both to be claimed and to be rewritten.
constexpr std::size_t kMinEntries = 5;

const Regex& listing_line_re() { return VT_REGEX(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\s+\d+\s+\S)"); }
const Regex& ENTRY_RE() {
  return VT_REGEX(
      R"(^(?P<date>\d{4}-\d{2}-\d{2}) (?P<time>\d{2}:\d{2}:\d{2})\s+(?P<size>\d+)\s+(?P<path>\S.*)$)");
}

// Both patterns open with a decimal digit; a digit outside ASCII starts with a byte of 0x80 or
// more. Most lines fail this and never reach a pattern.
bool may_start_entry(std::string_view line) noexcept {
  if (line.empty()) return false;
  const auto c = static_cast<unsigned char>(line[0]);
  return (c >= '0' && c <= '9') || c >= 0x80;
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

// Every entry line opens with a date, whose "-" is literal.
constexpr std::string_view kDetectWords[] = {"-"};

}  // namespace

std::span<const std::string_view> LsListingPlugin::detect_words() const { return kDetectWords; }

std::pair<bool, float> LsListingPlugin::detect(const Slice& slice) const {
  std::size_t lines = 0;
  std::size_t entries = 0;
  const Regex& re = listing_line_re();
  for_each_line(slice.view(), [&](std::string_view raw) {
    const std::string_view line = skip_leading_space(raw);
    if (line.empty()) return;
    ++lines;
    if (may_start_entry(line) && re.is_match(line)) ++entries;
  });
  return {entries >= kMinEntries && 2 * entries >= lines, kConfidence};
}

CompressResult LsListingPlugin::compress(const Slice& slice, const DictionaryEngine& engine,
                                         DedupEngine& dedup, Arena& arena) const {
  (void)engine;
  (void)dedup;
  (void)arena;
  VT_SPAN("ls_listing_compress");
  const std::string_view input = slice.view();
  CompressResult result;
  result.tokens.push_back(
      Token::make_text(CowStr(prefer_non_expanding(input, compact_listing(strip_ansi(input))))));
  result.plugin = std::string(kName);
  return result;
}

std::string LsListingPlugin::decompress(std::string text, const Dictionary& dictionary) const {
  infra_tools_common::resolve_known_references_in_place(text, dictionary);
  return text;
}

std::string LsListingPlugin::compact_listing(std::string_view text) {
  VT_SPAN("compact_listing");
  std::string_view head;
  bool have_head = false;
  std::vector<std::string> rows;
  std::vector<std::string_view> others;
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
    rows.push_back(fmt::format("{} {} {} {}", *caps->name("date"), *caps->name("time"), *caps->name("size"),
                               unicode::trim_end(*caps->name("path"))));
  });
  if (rows.size() < kMinEntries) return std::string(text);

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
