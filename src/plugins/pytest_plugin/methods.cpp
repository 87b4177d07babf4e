/*
 * Reduces pytest console output to a short summary: an anchor line, the "collected" line, one
 * PYTEST counts line, up to eight worker, JUnit XML and coverage lines, and up to twelve failure
 * lines. compact_pytest scans the text twice, first for the collected line and then line by line.
 * Each trimmed line goes into the counts, the failures or the extras. Per-test result lines,
 * verbose or xdist, go through count_status, which counts them and lists failures, errors and
 * reruns. The closing summary is read only when no per-test outcome other than a rerun was
 * counted.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/infra_tools_common.hpp"
#include "plugins/pytest_plugin/types.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;

// Limits the failure lines written out. Detail lines are also added only while fewer than this
// many failure entries exist.
constexpr std::size_t kMaxFailures = 12;
constexpr std::size_t kMaxExtras = 8;

// Matches a verbose line such as "tests/t.py::test_a PASSED": the id must contain "::" and the
// status must end at a word boundary.
const Regex& test_status_re() {
  return VT_REGEX(R"(^(?P<test>\S+::\S+)\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|XFAIL|XPASS|RERUN)\b)");
}
// Matches a worker line such as "[gw0] [ 50%] PASSED tests/t.py::test_a", where the status comes
// before the id; XFAIL and XPASS are not accepted here.
const Regex& xdist_status_re() {
  return VT_REGEX(
      R"(^\[gw\d+\]\s+\[\s*\d+%\]\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|RERUN)\s+(?P<test>\S+::\S+))");
}
// The pattern also matches "warnings", so such a line counts as a summary, but read_summary_line
// adds nothing for warnings.
const Regex& summary_count_re() {
  return VT_REGEX(
      R"((?i)(?P<count>\d+)\s+(?P<kind>failed|passed|skipped|error|errors|xfailed|xpassed|rerun|reruns|warnings?))");
}

struct Counts {
  std::uint64_t passed = 0, failed = 0, skipped = 0, errors = 0, xfail = 0, xpass = 0, reruns = 0;

  // Reruns are left out, so a run that shows only RERUN lines still takes its counts from the
  // closing summary.
  bool any_result() const { return (passed | failed | skipped | errors | xfail | xpass) != 0; }
  bool any() const { return any_result() || reruns != 0; }
};

// Huge counts from a crafted summary saturate instead of wrapping round to small ones.
void add(std::uint64_t& counter, std::uint64_t n) {
  // Example: with counter at max-5 and n=10, the counter becomes max.
  counter = n > std::numeric_limits<std::uint64_t>::max() - counter
                ? std::numeric_limits<std::uint64_t>::max()
                : counter + n;
}

// The count of a summary entry; 0 when it does not fit in 64 bits or holds digits other than
// 0 to 9 (the pattern's \d takes every decimal digit).
std::uint64_t parse_count(std::string_view digits) {
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The check runs before multiplying, so for "18446744073709551616" the result is 0 rather than
    // a wrapped value.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

// A verbose or worker result line: counts it and, for failures, errors and reruns, lists it.
void count_status(std::string_view status, std::string_view test, const DictionaryEngine& engine,
                  Counts& counts, std::vector<std::string>& failures) {
  if (status == "PASSED") {
    ++counts.passed;
  } else if (status == "SKIPPED") {
    ++counts.skipped;
  } else if (status == "XFAIL") {
    ++counts.xfail;
  } else if (status == "XPASS") {
    ++counts.xpass;
  } else {
    if (status == "FAILED") {
      ++counts.failed;
    } else if (status == "ERROR") {
      ++counts.errors;
    } else {
      ++counts.reruns;
    }
    // Produces an entry such as "FAILED tests/t.py::test_a", with the file turned into a path
    // reference.
    std::string entry(status);
    entry += ' ';
    entry += compact_test_id(test, engine);
    failures.push_back(std::move(entry));
  }
}

// pytest frames some notes in a rule of dashes ('---- generated xml file: r.xml ----'): the
// note without the dashes and blanks in front.
std::string_view without_rule(std::string_view t) {
  // Only leading dashes and blanks are removed; the trailing rule stays, which a starts_with test
  // does not mind.
  std::size_t i = 0;
  while (i < t.size() && (t[i] == '-' || t[i] == ' ')) ++i;
  return t.substr(i);
}

// The last line (counted from the end) that reads as pytest's closing summary, its counts added.
void read_summary_line(std::string_view text, Counts& counts) {
  // The lines are collected first so they can be walked from the end.
  std::vector<std::string_view> lines;
  for (const Line& l : Lines(text)) lines.push_back(l.text);
  const Regex& re = summary_count_re();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = *it;
    // Requiring " in " skips "collected 3 items / 2 errors", which matches the pattern but has no
    // duration.
    if (!contains(line, " in ") || !re.is_match(line)) continue;
    for (auto caps = re.captures_iter(line); auto c = caps.next();) {
      const std::uint64_t n = parse_count(*c->name("count"));
      const std::string kind = unicode::ascii_lowercase(*c->name("kind"));
      if (kind == "passed") {
        add(counts.passed, n);
      } else if (kind == "failed") {
        add(counts.failed, n);
      } else if (kind == "skipped") {
        add(counts.skipped, n);
      } else if (kind == "error" || kind == "errors") {
        add(counts.errors, n);
      } else if (kind == "xfailed") {
        add(counts.xfail, n);
      } else if (kind == "xpassed") {
        add(counts.xpass, n);
      } else if (kind == "rerun" || kind == "reruns") {
        add(counts.reruns, n);
      }
    }
    // Only the first match from the end is read, even when it adds nothing (only warnings).
    return;
  }
}

}  // namespace

PytestPlugin::PytestPlugin() : InfraToolPlugin(InfraTool::Pytest, compact_pytest) {}

// Splits at the first "::": "a.py::T::t" becomes the readable form of "a.py" followed by "::T::t".
std::string compact_test_id(std::string_view test_id, const DictionaryEngine& engine) {
  const std::size_t sep = test_id.find("::");
  if (sep == std::string_view::npos) return std::string(test_id);
  const std::string_view file = test_id.substr(0, sep);
  std::string out = engine.is_bound() ? to_readable_path_token(*engine.manager(), file) : std::string(file);
  out += test_id.substr(sep);
  return out;
}

std::string compact_pytest(std::string_view text, const DictionaryEngine& engine) {
  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);

  std::optional<std::string> collected;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view rest = unicode::trim_start(line);
    // The callback returns true on a line whose trimmed start is "collected "; the stored copy is
    // built from the untrimmed line.
    if (rest.size() < 10 || !rest.starts_with("collected ")) return false;
    collected = compact_spaces(line);
    return true;
  });

  Counts counts;
  std::vector<std::string> failures;
  std::vector<std::string> extras;
  const Regex& status_re = test_status_re();
  const Regex& xdist_re = xdist_status_re();
  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (t.empty()) continue;
    // The "::" test keeps most lines out of both regexes. The xdist pattern is tried only when the
    // verbose one fails.
    if (contains(t, "::")) {
      if (auto c = status_re.captures(t)) {
        count_status(*c->name("status"), *c->name("test"), engine, counts, failures);
        continue;
      }
      if (t.starts_with("[gw")) {
        if (auto c = xdist_re.captures(t)) {
          count_status(*c->name("status"), *c->name("test"), engine, counts, failures);
          continue;
        }
      }
    }
    // The order of these branches decides where a line goes: a "FAILED ..." line that also names
    // AssertionError is listed once, here, not as a detail.
    if (t.starts_with("FAILED ") || t.starts_with("ERROR ")) {
      failures.push_back(compact_spaces(t));
    } else if ((unicode::contains_ascii_ci(t, "created:") && unicode::contains_ascii_ci(t, "worker")) ||
               unicode::contains_ascii_ci(t, "scheduling tests via")) {
      extras.push_back("XDIST: " + compact_spaces(t));
    } else if (starts_with_ascii_ci(without_rule(t), "generated xml file:") ||
               unicode::contains_ascii_ci(t, "--junitxml") || unicode::contains_ascii_ci(t, "junitxml=")) {
      extras.push_back("JUNITXML: " + compact_spaces(t));
    } else if (t.starts_with("TOTAL ") && contains(t, "%")) {
      extras.push_back("COVERAGE: " + compact_spaces(t));
    } else if (contains_any_ascii_ci(
                   t, {"coverage failure", "required test coverage", "failed to generate report"})) {
      failures.push_back(compact_spaces(t));
    } else if (t.starts_with("E   ") || t.starts_with(">") ||
               contains_any(t, {"AssertionError", "ModuleNotFoundError", "FixtureLookupError"})) {
      // Other branches push without a limit; only detail lines stop once twelve entries exist.
      if (failures.size() < kMaxFailures) failures.push_back(compact_spaces(t));
    }
  }

  // Quiet output has no line per test: the closing summary gives the counts.
  if (!counts.any_result()) read_summary_line(text, counts);

  // Output order is collected line, counts, extras, then failures.
  if (collected) out.push_back(std::move(*collected));
  if (counts.any()) {
    std::string line =
        "PYTEST: passed=" + std::to_string(counts.passed) + " failed=" + std::to_string(counts.failed) +
        " skipped=" + std::to_string(counts.skipped) + " errors=" + std::to_string(counts.errors) +
        " xfail=" + std::to_string(counts.xfail) + " xpass=" + std::to_string(counts.xpass);
    if (counts.reruns > 0) line += " reruns=" + std::to_string(counts.reruns);
    out.push_back(std::move(line));
  }
  for (std::size_t i = 0; i < extras.size() && i < kMaxExtras; ++i) out.push_back(std::move(extras[i]));
  for (std::size_t i = 0; i < failures.size() && i < kMaxFailures; ++i) out.push_back(std::move(failures[i]));
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
