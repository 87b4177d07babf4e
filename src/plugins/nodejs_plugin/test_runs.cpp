// Test runners: a jest or vitest run reduced to one result line and the list of failed suites
// or files, with the failure details kept in full.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/nodejs_plugin/nodejs_plugin.hpp"
#include "plugins/nodejs_plugin/section_support.hpp"

namespace vantrel::plugins::nodejs {

namespace {

// How many lines after the suite lines the search for jest's totals looks at, counted from the
// first line not yet consumed.
constexpr std::size_t kJestWindow = 5;
constexpr std::size_t kVitestWindow = 10;

// Items separated by ", "; an empty list gives an empty string.
std::string joined(const std::vector<std::string_view>& items) {
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ", ";
    out += items[k];
  }
  return out;
}

// Saturating count: stops at INT32_MAX instead of overflowing.
void add(std::int32_t& counter) {
  if (counter < INT32_MAX) ++counter;
}

}  // namespace

// Both marks are four bytes, so one offset serves either. "✓ 12 passed" is a summary line; a file
// line such as "✓ src/a.test.ts (3)" is not, because its rest starts with a letter.
bool is_vitest_summary_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (!t.starts_with(kPassMark) && !t.starts_with(kFailMark)) return false;
  const std::string_view rest = unicode::trim_start(t.substr(kPassMark.size()));
  return !rest.empty() && rest[0] >= '0' && rest[0] <= '9';
}

// The first loop counts the PASS and FAIL suite lines. Once a FAIL line is seen, every other line
// is kept verbatim as a detail, until a "Test Suites:" line, which is consumed and ends the loop.
// Before any failure, an unrecognised non-blank line ends the section. `consumed` tells the caller
// how many lines this result replaces.
SectionResult compress_jest_output(LineSpan lines) {
  std::int32_t passed_suites = 0, failed_suites = 0;
  std::vector<std::string_view> failed_names, details;
  std::int32_t passed = 0, failed = 0, skipped = 0, total = 0;
  std::optional<std::string_view> time;
  bool failure_mode = false;
  std::size_t consumed = 0;
  for (std::string_view line : lines) {
    const std::string_view t = unicode::trim(line);
    if (t.starts_with("PASS ")) {
      add(passed_suites);
    } else if (t.starts_with("FAIL ")) {
      add(failed_suites);
      // The suite name is the first word after "FAIL ".
      if (const std::string_view name = nth_word(t.substr(5), 0); !name.empty()) failed_names.push_back(name);
      failure_mode = true;
    } else if (line.starts_with("Test Suites:")) {
      ++consumed;
      break;
    } else if (failure_mode) {
      details.push_back(line);
    } else if (!t.empty()) {
      break;
    }
    ++consumed;
  }
  // The totals that follow the suites. A blank line inside the window belongs to it as soon as a
  // later line is taken, so the caller resumes after the last line summarised here.
  const std::size_t window_end = std::min(lines.size(), consumed + kJestWindow);
  for (std::size_t k = consumed; k < window_end; ++k) {
    const std::string_view line = lines[k];
    if (line.starts_with("Tests:")) {
      std::size_t from = 0;
      // Using `<=` lets the part after the last comma, or a line with no comma, be read too. For
      // "Tests: 1 failed, 2 passed, 3 total" the parts set failed=1, passed=2 and total=3.
      // "Tests:" itself is no number word, so it is skipped.
      while (from <= line.size()) {
        const std::size_t comma = std::min(line.find(',', from), line.size());
        const std::string_view part = line.substr(from, comma - from);
        from = comma + 1;
        // The first keyword found wins, in this order; a part naming none of them is ignored.
        std::int32_t* counter = contains(part, " passed")    ? &passed
                                : contains(part, " failed")  ? &failed
                                : contains(part, " skipped") ? &skipped
                                : contains(part, " total")   ? &total
                                                             : nullptr;
        if (counter == nullptr) continue;
        // A part with no number leaves its counter unchanged.
        if (auto n = first_number_word(part)) *counter = *n;
      }
    } else if (line.starts_with("Time:")) {
      // Only the second word is kept: "Time: 2.5 s" gives "2.5".
      if (const std::string_view w = nth_word(line, 1); !w.empty()) time = w;
    } else if (line.starts_with("Snapshots:") || line.starts_with("Ran all")) {
      // dropped
    } else if (unicode::trim(line).empty()) {
      continue;
    } else {
      break;
    }
    consumed = k + 1;
  }
  // Without a single suite line this is not jest output, so nothing is consumed.
  if (passed_suites == 0 && failed_suites == 0) return {};
  std::string text =
      fmt::format("[JEST] Tests: {} passed, {} failed, {} skipped ({} total", passed, failed, skipped, total);
  if (time) text += fmt::format(", {}", *time);
  text += ")\n";
  if (!failed_names.empty())
    text += fmt::format("[JEST] Failed suites: {} (see details below)\n", joined(failed_names));
  for (std::string_view d : details) {
    text += d;
    text += '\n';
  }
  return {std::move(text), consumed};
}

// Works like the jest reader. File lines carry the check, cross or arrow marks, and a "FAIL  "
// line opens a failure block that is kept line for line, the "FAIL  " line included.
SectionResult compress_vitest_output(LineSpan lines) {
  std::int32_t passed_files = 0, failed_files = 0, skipped_files = 0;
  std::vector<std::string_view> failed_names, details;
  std::int32_t passed = 0, failed = 0, total = 0;
  std::optional<std::string_view> duration;
  bool failure_mode = false;
  std::size_t consumed = 0;
  for (std::string_view line : lines) {
    const std::string_view t = unicode::trim_start(line);
    if (t.starts_with(kPassMark)) {
      add(passed_files);
    } else if (t.starts_with(kFailMark)) {
      add(failed_files);
      std::string_view name = unicode::trim_end(t.substr(kFailMark.size()));
      // "src/a.test.ts (3 tests | 1 failed)" gives "src/a.test.ts".
      name = name.substr(0, name.find(" ("));
      if (!name.empty()) failed_names.push_back(name);
    } else if (t.starts_with(kSkipMark)) {
      add(skipped_files);
    } else if (t.starts_with("FAIL  ")) {
      details.push_back(line);
      failure_mode = true;
    } else if (t.starts_with("Test Files")) {
      ++consumed;
      break;
    } else if (failure_mode) {
      details.push_back(line);
    } else if (!t.empty()) {
      break;
    }
    ++consumed;
  }
  // As for jest, blank lines passed over count once a later line of the window is taken.
  const std::size_t window_end = std::min(lines.size(), consumed + kVitestWindow);
  for (std::size_t k = consumed; k < window_end; ++k) {
    const std::string_view t = unicode::trim_start(lines[k]);
    if (t.starts_with("Test Files")) {
      // dropped
    } else if (t.starts_with("Tests")) {
      // For "Tests  3 failed | 10 passed (13)", r is "  3 failed | 10 passed (13)". The text in
      // the last parentheses, "13", gives the total; the '|' parts give failed=3 and passed=10.
      const std::string_view r = t.substr(5);
      std::string_view in_parens = r;
      if (const std::size_t open = r.rfind('('); open != std::string_view::npos)
        in_parens = r.substr(open + 1);
      in_parens = unicode::trim(in_parens.substr(0, in_parens.find(')')));
      if (const std::string_view w = nth_word(in_parens, 0); !w.empty()) {
        total = parse_decimal<std::int32_t>(w).value_or(0);
      }
      std::size_t from = 0;
      while (from <= r.size()) {
        const std::size_t bar = std::min(r.find('|', from), r.size());
        const std::string_view part = r.substr(from, bar - from);
        from = bar + 1;
        if (contains(part, " passed")) {
          passed = first_number_word(part).value_or(0);
        } else if (contains(part, " failed")) {
          failed = first_number_word(part).value_or(0);
        }
      }
    } else if (t.starts_with("Duration")) {
      if (const std::string_view w = nth_word(t, 1); !w.empty()) duration = w;
    } else if (t.empty()) {
      continue;
    } else if (t.starts_with("FAIL")) {
      // A FAIL line that reports "Tests failed" belongs to the summary and is consumed; any other
      // FAIL line is left for the caller.
      if (contains(t, "Tests failed")) consumed = k + 1;
      break;
    } else {
      break;
    }
    consumed = k + 1;
  }
  if (passed_files == 0 && failed_files == 0) return {};
  std::string text = fmt::format("[VITEST] Tests: {} passed, {} failed", passed, failed);
  if (skipped_files > 0) text += fmt::format(", {} skipped", skipped_files);
  // The duration is printed only inside the total's parentheses, so it is dropped when no total
  // was read.
  if (total > 0) {
    text += fmt::format(" ({} total", total);
    if (duration) text += fmt::format(", {}", *duration);
    text += ")";
  }
  text += '\n';
  if (!failed_names.empty())
    text += fmt::format("[VITEST] Failed: {} (see details below)\n", joined(failed_names));
  for (std::string_view d : details) {
    text += d;
    text += '\n';
  }
  return {std::move(text), consumed};
}

}  // namespace vantrel::plugins::nodejs
