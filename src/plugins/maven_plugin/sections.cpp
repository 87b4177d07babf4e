// The javac warning and error blocks and the surefire test section of a Maven log.

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/numbers.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/maven_plugin/maven_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins::maven {

namespace {

// Condenses the javac warning and error blocks and the surefire test section into short
// replacement lines. Each handler starts at index at of the caller's split lines, walks forward,
// and returns a Section: consumed says how many lines it took, and text replaces them. A zero
// count declines the line, so the caller copies it unchanged. Views taken from the lines are
// copied into the returned text, so a Section never points into the input. TEST_RESULT_RE is
// defined here but is also read by the build summary.
const Regex& JAVAC_WARNING_RE() {
  return VT_REGEX(
      R"(^\[WARNING\]\s+(?P<file>(?:[A-Za-z]:\\?)?[^:]+):\[(?P<line>\d+),(?P<col>\d+)\]\s+(?P<message>.+)$)");
}
const Regex& JAVAC_ERROR_RE() {
  return VT_REGEX(
      R"(^\[ERROR\]\s+(?P<file>(?:[A-Za-z]:\\?)?[^:]+):\[(?P<line>\d+),(?P<col>\d+)\]\s+(?P<message>.+)$)");
}

// No counts are captured, because a match only stops the test summary from being emitted.
const Regex& FAILING_TEST_RESULT_RE() {
  return VT_REGEX(
      R"(^\[(?:ERROR|WARNING)\]\s+Tests run:\s+\d+,\s+Failures:\s+\d+,\s+Errors:\s+\d+,\s+Skipped:\s+\d+)");
}

bool is_blank(std::string_view line) { return unicode::trim(line).empty(); }

// An absent group, or one that parse_decimal rejects, becomes 0 rather than failing the whole
// block.
template <typename T>
T number_or_zero(std::optional<std::string_view> group) {
  return group ? parse_decimal<T>(*group).value_or(T{0}) : T{0};
}

// javac's detail lines under a diagnostic are indented by two blanks.
bool is_detail_line(std::string_view line) { return line.starts_with("  "); }

// file views the input line, so a Location lives only as long as the caller's lines.
struct Location {
  std::string_view file;
  std::uint64_t line = 0;
  std::uint64_t col = 0;
};

// count covers every occurrence, including the first one at first.
struct WarningGroup {
  std::string_view message;
  Location first;
  std::size_t count = 0;
};

}  // namespace

Section compress_javac_warnings(const std::vector<std::string_view>& lines, std::size_t at) {
  // Groups keep the order in which their message first appeared, so the same log always gives
  // the same text.
  std::vector<WarningGroup> groups;
  // Maps message text to its position in groups. Identical messages from different files and lines
  // therefore share one group.
  absl::flat_hash_map<std::string_view, std::size_t> index;
  std::size_t i = at;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const bool warning = line.starts_with("[WARNING]");
    if (warning) {
      if (const auto caps = JAVAC_WARNING_RE().captures(line)) {
        const std::string_view message = *caps->name("message");
        const Location loc{*caps->name("file"), number_or_zero<std::uint64_t>(caps->name("line")),
                           number_or_zero<std::uint64_t>(caps->name("col"))};
        // The group is inserted only on first sight. For messages A, B, A the result is A with
        // count 2 and then B with count 1, and A's line reads "(1 similar warnings suppressed)".
        const auto [it, fresh] = index.try_emplace(message, groups.size());
        if (fresh) groups.push_back(WarningGroup{message, loc, 0});
        ++groups[it->second].count;
        ++i;
        while (i < lines.size() && is_detail_line(lines[i])) ++i;
        continue;
      }
      // Other "[WARNING]" lines are dropped inside the block. A line mentioning "warnings", such
      // as a count line, ends the block and is left for the caller to copy.
      if (!contains(line, "warnings")) {
        ++i;
        continue;
      }
      break;
    }
    // "[INFO]" and blank lines between diagnostics are consumed and dropped.
    if (line.starts_with("[INFO]") || is_blank(line)) {
      ++i;
      continue;
    }
    break;
  }
  // Without a single javac warning, the lines passed over are not consumed either.
  if (groups.empty()) return {};
  Section out;
  out.consumed = i - at;
  for (const WarningGroup& g : groups) {
    out.text += "[JAVAC] Warning: ";
    out.text += g.message;
    out.text += " in ";
    out.text += g.first.file;
    out.text += ':' + std::to_string(g.first.line) + ':' + std::to_string(g.first.col);
    if (g.count > 1) out.text += " (" + std::to_string(g.count - 1) + " similar warnings suppressed)";
    out.text += '\n';
  }
  return out;
}

// Unlike warnings, errors are not grouped: every diagnostic keeps its own line, in log order.
Section compress_javac_errors(const std::vector<std::string_view>& lines, std::size_t at) {
  Section out;
  std::size_t i = at;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const bool error = line.starts_with("[ERROR]");
    if (error) {
      if (const auto caps = JAVAC_ERROR_RE().captures(line)) {
        out.text += "[JAVAC] Error: ";
        out.text += *caps->name("message");
        out.text += " in ";
        out.text += *caps->name("file");
        out.text += ':' + std::to_string(number_or_zero<std::int32_t>(caps->name("line"))) + ':' +
                    std::to_string(number_or_zero<std::int32_t>(caps->name("col"))) + '\n';
        ++i;
        std::string details;
        // Detail lines are trimmed and joined with single spaces. "  symbol: class Foo" and "
        // location: class Bar" become "  symbol: class Foo location: class Bar".
        while (i < lines.size() && is_detail_line(lines[i])) {
          if (!details.empty()) details += ' ';
          details += unicode::trim(lines[i]);
          ++i;
        }
        if (!details.empty()) out.text += "  " + details + '\n';
        continue;
      }
      // Maven's report and help lines stay, minus trailing carriage returns. The "COMPILATION
      // ERROR" banner ends the block and stays for the caller.
      if (!contains(line, "COMPILATION ERROR")) {
        std::string_view kept = line;
        while (kept.ends_with('\r')) kept.remove_suffix(1);
        out.text += kept;
        out.text += '\n';
        ++i;
        continue;
      }
      break;
    }
    if (line.starts_with("[INFO]") || is_blank(line)) {
      ++i;
      continue;
    }
    break;
  }
  out.consumed = i - at;
  // The first line itself ended the block, so the handler declines.
  if (out.consumed == 0) return {};
  return out;
}

// in_section marks lines inside the results part. handle_next forces the line right after the
// banner to be examined. failure_list means the following lines name failed tests. consumed_end
// trails the last line that counted, so lines skipped outside the section are consumed only when a
// later line counts.
Section compress_junit_output(const std::vector<std::string_view>& lines, std::size_t at) {
  std::uint64_t run = 0;
  std::uint64_t failures = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string_view> failed;
  bool in_section = false;
  bool failure_list = false;
  bool handle_next = false;
  bool failing_totals = false;
  std::size_t consumed_end = at;
  std::size_t i = at;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    // Repeated banner lines are swallowed together.
    if (contains(line, "T E S T S")) {
      while (i < lines.size() && contains(lines[i], "T E S T S")) ++i;
      consumed_end = i;
      handle_next = true;
      continue;
    }
    if (!in_section && !handle_next) {
      ++i;  // passed over: consumed only when a later line is
      continue;
    }
    handle_next = false;
    // Surefire prints a failing class's totals at "[ERROR]" or "[WARNING]". Those totals are
    // not read, so the "[JUNIT]" line could only report the passing classes; the section then
    // stays as written instead.
    if ((line.starts_with("[ERROR]") || line.starts_with("[WARNING]")) && contains(line, "Tests run:") &&
        FAILING_TEST_RESULT_RE().is_match(line))
      failing_totals = true;
    std::optional<Captures> totals;
    // Per-class lines also match, since the pattern is not anchored at the end. Each match
    // overwrites the counts, so the last totals line wins: class run 2, then overall run 5, gives
    // 5.
    if (line.starts_with("[INFO]") && contains(line, "Tests run:")) totals = TEST_RESULT_RE().captures(line);
    if (totals) {
      run = number_or_zero<std::uint64_t>(totals->name("run"));
      failures = number_or_zero<std::uint64_t>(totals->name("failures"));
      errors = number_or_zero<std::uint64_t>(totals->name("errors"));
      skipped = number_or_zero<std::uint64_t>(totals->name("skipped"));
      in_section = true;
    } else if (contains_any(line, {"Failed tests:", "Errors:", "Failures:"})) {
      failure_list = true;
      in_section = true;
    } else if (failure_list) {
      // Leading "[INFO]" prefixes are stripped. A blank, separator, totals or BUILD line closes
      // the list.
      std::string_view entry = unicode::trim(line);
      while (entry.starts_with("[INFO]")) entry.remove_prefix(6);
      entry = unicode::trim(entry);
      if (!entry.empty() && !entry.starts_with("----") && !entry.starts_with("Tests run:") &&
          !contains(entry, "BUILD")) {
        failed.push_back(entry);
        in_section = true;
      } else {
        failure_list = false;
        in_section = false;
      }
    } else if (line.starts_with("[ERROR]") && contains(line, "<<<")) {
      // Keeps the text before "<<<", i.e. the failed test's name without its timing and verdict.
      failed.push_back(unicode::trim(line.substr(0, line.find("<<<"))));
      failure_list = false;
      in_section = true;
    } else if (!contains(line, "Results:") && !line.starts_with("[INFO]") && !line.starts_with("[ERROR]") &&
               !is_blank(line)) {
      // The line that ends the section is not consumed.
      break;  // the section ends before this line
    } else {
      failure_list = false;
      in_section = true;
    }
    ++i;
    consumed_end = i;
  }
  // Without an "[INFO]" totals line the handler declines, and the section is copied as written.
  if (run == 0 || failing_totals) return {};
  Section out;
  out.consumed = consumed_end - at;
  out.text = "[JUNIT] Tests run: " + std::to_string(run) + ", Failures: " + std::to_string(failures) +
             ", Errors: " + std::to_string(errors) + ", Skipped: " + std::to_string(skipped) + '\n';
  if (!failed.empty()) {
    // A test named both on a "<<<" line and in the list is printed once, at its first position.
    absl::flat_hash_set<std::string_view> seen;
    std::string joined;
    for (std::string_view name : failed) {
      if (!seen.insert(name).second) continue;
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    out.text += "[JUNIT] Failed tests: " + joined + '\n';
  }
  return out;
}

const Regex& TEST_RESULT_RE() {
  return VT_REGEX(
      R"(^\[INFO\]\s+Tests run:\s+(?P<run>\d+),\s+Failures:\s+(?P<failures>\d+),\s+Errors:\s+(?P<errors>\d+),\s+Skipped:\s+(?P<skipped>\d+))");
}

}  // namespace vantrel::plugins::maven
