/*
 * Shared helpers for rebuilding text line by line and for reading fields, tags and counts.
 * LineWriter collects every line into one string: a caller calls open for each line, appends the
 * line's text to the returned string, and calls finish once at the end.
 */
#include "plugins/stack_trace_common.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/utils/unicode.hpp"

namespace vantrel::plugins::stack_trace_common {

namespace {

std::string_view last_line_end(std::string_view text) noexcept {
  if (text.ends_with("\r\n")) return "\r\n";
  if (text.ends_with("\n")) return "\n";
  return {};
}

}  // namespace

// final_end_ is the input's last line end, and is empty when the input ends without one, so a
// rebuilt text can end the same way.
LineWriter::LineWriter(std::string_view input) : final_end_(last_line_end(input)) {
  out_.reserve(input.size() + 64);
}

std::string& LineWriter::open(std::string_view end, bool own) {
  // The line before this one gets its end now; only the input's last line can lack one.
  if (started_) out_ += pending_end_.empty() ? std::string_view("\n") : pending_end_;
  started_ = true;
  pending_end_ = end;
  last_own_ = own;
  return out_;
}

// The last line gets its end only here: if it was opened as own it takes the input's final end,
// which may be empty, otherwise the end it was opened with.
std::string LineWriter::finish() && {
  if (started_) out_ += last_own_ ? final_end_ : pending_end_;
  return std::move(out_);
}

std::vector<Line> line_list(std::string_view text) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (const Line& line : Lines(text)) lines.push_back(line);
  return lines;
}

bool is_blank(std::string_view line) noexcept { return unicode::trim(line).empty(); }

// Splits at most max_fields - 1 times, so the last field keeps any further bars: "a|b|c|d" with
// max_fields 3 gives "a", "b", "c|d". A max_fields of 0 or 1 returns the whole text as one field.
std::vector<std::string_view> split_fields(std::string_view text, std::size_t max_fields) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() + 1 < max_fields) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) break;
    fields.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

// Jumps from one '$' to the next with memchr and tests each tag only at that spot.
bool contains_tag(std::string_view text, std::initializer_list<std::string_view> tags) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* dollar = std::memchr(text.data() + pos, '$', text.size() - pos);
    if (dollar == nullptr) return false;
    pos = static_cast<std::size_t>(static_cast<const char*>(dollar) - text.data());
    const std::string_view rest = text.substr(pos);
    for (std::string_view tag : tags) {
      if (rest.starts_with(tag)) return true;
    }
    ++pos;
  }
  return false;
}

// Example: {"IOError": 1, "KeyError": 3} gives "[SUMMARY] 4 exceptions: 3 KeyError, 1 IOError";
// empty counts give "[SUMMARY] 0 exceptions: ".
std::string summary_line(const NameCounts& counts) {
  std::vector<std::pair<std::string_view, std::size_t>> entries(counts.begin(), counts.end());
  // The map is in byte order already; a stable sort by count keeps it for equal counts.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::size_t total = 0;
  for (const auto& e : entries) total += e.second;
  std::string line = "[SUMMARY] " + std::to_string(total) + " exceptions: ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) line += ", ";
    line += std::to_string(entries[i].second);
    line += ' ';
    line += entries[i].first;
  }
  return line;
}

}  // namespace vantrel::plugins::stack_trace_common
