#include "plugins/pytest_plugin/pytest_plugin.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;

// Detail lines ("E ...", "> ...") are listed for the first failures only, those naming an error
// always; the failed and errored test names and the result line are always kept.
constexpr std::size_t kMaxDetails = 12;
constexpr std::size_t kMaxExtras = 8;

const Regex& test_status_re() {
  return VT_REGEX(R"(^(?P<test>\S+::\S+)\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|XFAIL|XPASS|RERUN)\b)");
}
const Regex& xdist_status_re() {
  return VT_REGEX(
      R"(^\[gw\d+\]\s+\[\s*\d+%\]\s+(?P<status>PASSED|FAILED|SKIPPED|ERROR|RERUN)\s+(?P<test>\S+::\S+))");
}
// The line pytest prints under a failure's traceback: the file, the line and the exception.
const Regex& failure_location_re() { return VT_REGEX(R"(^\S+\.py:\d+: [A-Za-z_][\w.]*$)"); }
const Regex& summary_count_re() {
  return VT_REGEX(
      R"((?i)(?P<count>\d+)\s+(?P<kind>failed|passed|skipped|error|errors|xfailed|xpassed|rerun|reruns|warnings?))");
}

struct Counts {
  std::uint64_t passed = 0, failed = 0, skipped = 0, errors = 0, xfail = 0, xpass = 0, reruns = 0;

  bool any_result() const { return (passed | failed | skipped | errors | xfail | xpass) != 0; }
  bool any() const { return any_result() || reruns != 0; }
};

// Huge counts from a crafted summary saturate instead of wrapping round to small ones.
void add(std::uint64_t& counter, std::uint64_t n) {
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
    std::string entry(status);
    entry += ' ';
    entry += compact_test_id(test, engine);
    failures.push_back(std::move(entry));
  }
}


// The last line (counted from the end) that reads as pytest's closing summary.
std::optional<std::string_view> find_summary_line(std::string_view text) {
  const Regex& re = summary_count_re();
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;  // a final line feed starts no line
  while (true) {
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (contains(line, " in ") && re.is_match(line)) return line;
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

// The counts of a closing summary line, added.
void read_summary_counts(std::string_view line, Counts& counts) {
  const Regex& re = summary_count_re();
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
}

// The words of a line that pytest draws a rule around ('===== 2 failed in 0.02s =====',
// '____ ERROR at setup of test_db ____', '---- generated xml file: r.xml ----'), without the rule.
std::string_view without_rule_of(std::string_view t, char rule) {
  while (!t.empty() && (t.front() == rule || t.front() == ' ')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == rule || t.back() == ' ')) t.remove_suffix(1);
  return t;
}

// The closing summary as a reader needs it: its words and numbers, without the rule of equals
// signs around them.
std::string summary_words(std::string_view line) {
  return compact_spaces(without_rule_of(unicode::trim(line), '='));
}

bool is_section_header(std::string_view words) { return words == "FAILURES" || words == "ERRORS"; }

// "..F.s  [ 40%]", "test_mod.py FF   [100%]": the outcome letters of a run, a file before them
// in a run that is not quiet, and how far the run has got.
bool is_progress_line(std::string_view t) {
  if (!t.ends_with("%]")) return false;
  const std::size_t open = t.rfind('[');
  if (open == std::string_view::npos) return false;
  std::string_view percent = t.substr(open + 1, t.size() - open - 3);
  while (percent.starts_with(' ')) percent.remove_prefix(1);
  if (percent.empty() || percent.size() > 3 || !is_ascii_digits(percent)) return false;
  const std::string_view before = unicode::trim_end(t.substr(0, open));
  const std::size_t space = before.find_last_of(" \t");
  const std::string_view outcomes = space == std::string_view::npos ? before : before.substr(space + 1);
  if (outcomes.empty() || outcomes.find_first_not_of(".FEsxXR") != std::string_view::npos) return false;
  if (space == std::string_view::npos) return true;
  const std::string_view file = unicode::trim(before.substr(0, space));
  return !file.empty() && file.find_first_of(" \t") == std::string_view::npos && contains(file, ".");
}

// A line pytest writes before any report of a run: its banner and the header under it, the
// collected line, progress, a verbose result line, or the head of the error or failure reports
// (a quiet run whose collection failed opens with "=== ERRORS ===").
bool opens_run(std::string_view t, const Regex& status_re, const Regex& xdist_re) {
  if (t.starts_with("=")) {
    const std::string_view words = without_rule_of(t, '=');
    return words == "test session starts" || is_section_header(words);
  }
  if (t.starts_with("rootdir: ") || t.starts_with("collecting ") ||
      (t.starts_with("platform ") && contains(t, " -- Python ")))
    return true;
  if (t.starts_with("collected ") && t.size() > 10 && unicode::is_ascii_digit(t[10])) return true;
  if (is_progress_line(t)) return true;
  if (!contains(t, "::")) return false;
  return status_re.is_match(t) || (t.starts_with("[gw") && xdist_re.is_match(t));
}

// A run's closing result line ("=== 1 failed, 2 passed in 0.12s ===", "3 passed in 1.02s"),
// which ends pytest's output: what follows is another program's until a run opens again.
bool is_result_line(std::string_view t) {
  const std::string_view words = without_rule_of(t, '=');
  return !words.empty() && unicode::is_ascii_digit(words.front()) && contains(words, " in ") &&
         summary_count_re().is_match(words);
}

// The lines of doctest's report on a failed example, written at the line start: the heads of
// the expected and the actual output (or of their differences) and of an exception the example
// raised; the outputs stand below the heads, indented by four.
bool is_doctest_report_head(std::string_view line) {
  return line == "Expected:" || line == "Got:" || line == "Expected nothing" || line == "Got nothing" ||
         (line.starts_with("Differences (") && line.ends_with("):")) ||
         line.starts_with("UNEXPECTED EXCEPTION: ");
}

// "018     >>> [add(i, i) for i in range(5)]": a docstring line as pytest numbers it, here the
// example that failed (the report quotes the docstring down to it).
bool is_numbered_example(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && unicode::is_ascii_digit(line[digits])) ++digits;
  return digits >= 3 && digits < line.size() && line[digits] == ' ' &&
         unicode::trim_start(line.substr(digits + 1)).starts_with(">>>");
}

bool is_detail_line(std::string_view t) {
  if (t.starts_with("E   ") || t.starts_with(">") ||
      contains_any(t, {"AssertionError", "ModuleNotFoundError", "FixtureLookupError"}))
    return true;
  return contains(t, ".py:") && failure_location_re().is_match(t);
}

}  // namespace

PytestPlugin::PytestPlugin() : InfraToolPlugin(InfraTool::Pytest, compact_pytest) {}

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
  const char* collected_at = nullptr;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view rest = unicode::trim_start(line);
    if (rest.size() < 10 || !rest.starts_with("collected ")) return false;
    collected = compact_spaces(line);
    collected_at = line.data();
    return true;
  });

  Counts counts;
  // Test names, short-summary lines and coverage failures, with the first detail lines among
  // them in their place, the result line and what follows the run.
  std::vector<std::string> failures;
  bool any_named = false;
  std::size_t details = 0;
  std::vector<std::string> extras;
  const Regex& status_re = test_status_re();
  const Regex& xdist_re = xdist_status_re();
  const auto count_named = [&](std::string_view status, std::string_view test) {
    const std::size_t before = failures.size();
    count_status(status, test, engine, counts, failures);
    any_named = any_named || failures.size() != before;
  };
  // The closing summary line, whose counts stand for a quiet run.
  const std::optional<std::string_view> summary = find_summary_line(text);

  // pytest runs inside another program's output (tox, nox, a CI job): the lines before the run
  // opens and after its result line are that program's, and stay as written in their place.
  // Without an opening line the slice starts inside a run.
  const char* opening_at = nullptr;
  const char* anchor_at = nullptr;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (anchor_at == nullptr && !t.empty()) anchor_at = line.data();
    if (!opens_run(t, status_re, xdist_re)) return false;
    opening_at = line.data();
    return true;
  });
  std::vector<std::string> before_run;
  bool before_opening = opening_at != nullptr;
  bool outside = before_opening;
  // Blank lines among the lines kept as written, written once another such line follows them.
  std::size_t blanks = 0;
  const auto keep_as_written = [&blanks](std::vector<std::string>& to, std::string_view line) {
    to.insert(to.end(), blanks, std::string());
    blanks = 0;
    to.emplace_back(line);
  };
  // A failed doctest example: the numbered docstring line of the example, then the report's
  // expected and actual output, as written (their spacing may be the very difference).
  std::string_view example;
  bool in_doctest_report = false;

  for (const Line& l : Lines(text)) {
    const std::string_view t = unicode::trim(l.text);
    if (outside) {
      if (before_opening ? l.text.data() != opening_at : !opens_run(t, status_re, xdist_re)) {
        // The anchor stands first already.
        if (before_opening && l.text.data() <= anchor_at) continue;
        if (t.empty()) {
          ++blanks;
        } else {
          keep_as_written(before_opening ? before_run : failures, l.text);
        }
        continue;
      }
      outside = before_opening = false;
      blanks = 0;
    }
    if (t.empty()) {
      if (in_doctest_report) ++blanks;
      continue;
    }
    if (in_doctest_report) {
      if (l.text.starts_with("    ") || is_doctest_report_head(l.text)) {
        keep_as_written(failures, l.text);
        continue;
      }
      in_doctest_report = false;
      blanks = 0;
    }
    if (is_doctest_report_head(l.text)) {
      if (!example.empty()) failures.emplace_back(example);
      failures.emplace_back(l.text);
      example = {};
      in_doctest_report = true;
      continue;
    }
    example = is_numbered_example(l.text) ? l.text : std::string_view();
    if ((summary && l.text.data() == summary->data()) || is_result_line(t)) {
      failures.push_back(summary_words(t));
      outside = true;
      continue;
    }
    // Written once, above the counts ("collected 3 items / 2 errors" would otherwise come back
    // as an error line too).
    if (l.text.data() == collected_at) continue;
    if (contains(t, "::")) {
      if (auto c = status_re.captures(t)) {
        count_named(*c->name("status"), *c->name("test"));
        continue;
      }
      if (t.starts_with("[gw")) {
        if (auto c = xdist_re.captures(t)) {
          count_named(*c->name("status"), *c->name("test"));
          continue;
        }
      }
    }
    if (t.starts_with("FAILED ") || t.starts_with("ERROR ")) {
      failures.push_back(compact_spaces(t));
      any_named = true;
    } else if ((unicode::contains_ascii_ci(t, "created:") && unicode::contains_ascii_ci(t, "worker")) ||
               unicode::contains_ascii_ci(t, "scheduling tests via")) {
      extras.push_back("XDIST: " + compact_spaces(t));
    } else if (starts_with_ascii_ci(without_rule_of(t, '-'), "generated xml file:") ||
               unicode::contains_ascii_ci(t, "--junitxml") || unicode::contains_ascii_ci(t, "junitxml=")) {
      extras.push_back("JUNITXML: " + compact_spaces(t));
    } else if (t.starts_with("TOTAL ") && contains(t, "%")) {
      extras.push_back("COVERAGE: " + compact_spaces(t));
    } else if (contains_any_ascii_ci(
                   t, {"coverage failure", "required test coverage", "failed to generate report"})) {
      failures.push_back(compact_spaces(t));
      any_named = true;
    } else if (t.starts_with("==") && is_section_header(summary_words(t))) {
      // "=== FAILURES ===" and "=== ERRORS ===" head the details of failed tests and of errors.
      failures.push_back(summary_words(t));
    } else if (t.starts_with("__") && contains(t, " ERROR at ")) {
      // "____ ERROR at setup of test_db ____" names the test and the phase that broke.
      failures.push_back(std::string(without_rule_of(t, '_')));
    } else if (is_detail_line(t)) {
      // A detail that names an error ("E   KeyError: 'b'", "t.py:8: ConnectionError") is kept
      // past the limit: it is what a reader of a long run looks for.
      if (details < kMaxDetails || infra_tools_common::is_error_line(t)) failures.push_back(compact_spaces(t));
      ++details;
    } else if (infra_tools_common::is_error_line(t)) {
      // A line that reports an error no rule above reads (a plugin's crash) stays in its place.
      failures.push_back(compact_spaces(t));
    }
  }

  // Quiet output has no line per test: the closing summary gives the counts.
  if (!counts.any_result() && summary) read_summary_counts(*summary, counts);

  // Detail lines alone are no pytest run: "> " and "E   " open lines of many tools (a jest
  // failure, a shell transcript), whose own words a summary of them would lose.
  if (!collected && !counts.any() && !any_named && extras.empty()) return std::string(text);

  for (std::string& line : before_run) out.push_back(std::move(line));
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
  for (std::string& f : failures) out.push_back(std::move(f));
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
