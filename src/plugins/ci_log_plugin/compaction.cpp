/*
 * Reduces a CI log to a short summary in one pass over its lines. compact_ci_log lowers each line
 * and matches it against the fixed word tables below to count errors, warnings, artifacts, caches
 * and retries and to track the job's status. Step headers recognised by parse_step_name open or
 * reuse a CiStep, is_step_end closes it, and lines outside any step are tallied under a step named
 * "job". Error lines become messages built by error_message, and indented lines after a go test
 * "--- FAIL:" line join that failure's message. The result is the anchor, one CI|SUMMARY| line, up
 * to six CI|STEP| lines and one !CI|ERROR| line per message, passed to fallback_if_anchor_only
 * with the text.
 */
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/text.hpp"
#include "plugins/ci_log_plugin/ci_log_plugin.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

using infra_tools_common::compact_spaces;

// Per-step tallies. Header and step-end lines are not counted in lines, but go test continuation
// lines are. failed is set by an error line, a nonzero failed-test count or a failed status line.
struct CiStep {
  std::string name;
  std::uint64_t lines = 0;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed_tests = 0;
  bool failed = false;
};

// Needles are written in lower case because detect_provider matches them against the ASCII-lowered
// log.
struct ProviderRow {
  std::string_view name;
  std::array<std::string_view, 4> needles;  // empty entries unused
};

// Row order decides ties: the first row with any needle in the text wins, so a log holding both
// "::group::" and "jenkins" reports github_actions.
constexpr std::array<ProviderRow, 10> kProviders = {{
    {"github_actions", {"github actions", "::group::", "::error", "gh run view"}},
    {"gitlab_ci", {"running with gitlab-runner", "section_start:"}},
    {"jenkins", {"[pipeline]", "finished: failure", "jenkins"}},
    {"azure_pipelines", {"##[section]", "##[error]", "azure pipelines"}},
    {"circleci", {"circleci", "circleci received exit code"}},
    {"buildkite", {"buildkite-agent", "buildkite", "^^^ +++"}},
    {"act", {"act -j", "[build/"}},
    {"teamcity", {"##teamcity["}},
    {"travis_ci", {"travis_fold:", "travis_time:", "travis job"}},
    {"custom_ci", {"[acme-ci]", "### step:", ">>> [", "[ci]"}},
}};

// Each table below adds at most one to its counter per line, however many of its words that line
// holds.
constexpr std::array<std::string_view, 8> kCacheWords = {
    "restore cache", "restoring cache", "saving cache",           "save cache",
    "cache hit",     "cache miss",      "setting up build cache", "store cache"};
constexpr std::array<std::string_view, 8> kArtifactWords = {
    "uploading artifact", "uploading artifacts", "download artifact", "downloading artifact",
    "store_artifacts",    "artifacts uploaded",  "publish artifacts", "publishing artifacts"};
constexpr std::array<std::string_view, 4> kRetryWords = {"retrying", "re-running", "job retry",
                                                         "retry attempt"};
constexpr std::array<std::string_view, 5> kWarningWords = {"::warning", "##[warning]", "warning:", "warn ",
                                                           "status='warning'"};
// A line holding any of these is never counted as an error, even when it also holds an error word:
// "failed: 0" would otherwise count through "failed".
constexpr std::array<std::string_view, 7> kCleanPhrases = {
    "failures: 0", "failure: 0", "errors: 0", "failed: 0", "0 failed", "0 failures", "0 errors"};
// Matched anywhere in the lowered line, so a line mentioning "failure" in passing still counts
// unless a clean phrase spares it.
constexpr std::array<std::string_view, 14> kErrorWords = {
    "::error",           "##[error]",    "error:",           "failed",
    "failure",           "exception",    "exited with code", "exit code 1",
    "finished: failure", "buildproblem", "status='error'",   "status='failure'",
    "errored",           "the command"};
// The error lines of the tools a job runs, in the form each writes them: eslint's "  12:5  error
// 'x' is not defined", tsc's "a.ts(3,5): error TS2304", and lines opened by jest's or go's
// "FAIL ", git's "fatal:", go's "panic:", npm's "npm ERR!" and Python's traceback header.
constexpr std::array<std::string_view, 3> kToolErrorWords = {"  error  ", ": error ts", "traceback (most recent call"};
// Matched only at the start of the line once the runner's prefix is cut off.
constexpr std::array<std::string_view, 7> kToolErrorOpenings = {"fail ", "fail\t", "fail:", "--- fail:",
                                                                "fatal:", "panic:", "npm err!"};

// A result line of go test after its "--- ": "FAIL: TestX (0.21s)", "PASS: ...", "SKIP: ...".
bool is_go_test_result(std::string_view rest) {
  return rest.starts_with("FAIL: ") || rest.starts_with("PASS: ") || rest.starts_with("SKIP: ");
}

bool is_tool_error_line(std::string_view lower) {
  for (std::string_view opening : kToolErrorOpenings) {
    if (lower.starts_with(opening)) return true;
  }
  return contains_any(lower, kToolErrorWords);
}

// Checked before kSuccessStatus, so a line holding both "failed" and "success" sets the status to
// failed.
constexpr std::array<std::string_view, 9> kFailedStatus = {"process completed with exit code 1",
                                                           "error: job failed",
                                                           "finished: failure",
                                                           "failed",
                                                           "exited with code 1",
                                                           "exit status 1",
                                                           "travis job failed",
                                                           "buildstatus status='failure'",
                                                           "status='failure'"};
constexpr std::array<std::string_view, 7> kSuccessStatus = {"process completed with exit code 0",
                                                            "finished: success",
                                                            "job succeeded",
                                                            "success",
                                                            "travis job succeeded",
                                                            "buildstatus status='success'",
                                                            "status='success'"};
constexpr std::array<std::string_view, 2> kUnstableStatus = {"finished: unstable", "unstable"};
constexpr std::array<std::string_view, 2> kCanceledStatus = {"canceled", "cancelled"};

// Prefixes of the trimmed line; the GitHub and Jenkins ends are matched whole in is_step_end.
constexpr std::array<std::string_view, 6> kStepEndPrefixes = {
    "section_end:",     "##[endgroup]",         "##teamcity[blockClosed", "##teamcity[compilationFinished",
    "travis_fold:end:", "##[section]Finishing:"};

constexpr std::size_t kMaxStepLines = 6;
// Counted in characters, not bytes, by truncate_chars.
constexpr std::size_t kNameChars = 64;

// A text of more than 64 characters becomes its first 61 and "...".
std::string truncate_chars(std::string_view text) {
  // The loop counts lead bytes and skips UTF-8 continuation bytes (10xxxxxx), so the cut never
  // splits a multi-byte character: a 70-character name keeps 61 and gains "...", 64 in all.
  if (unicode::char_count(text) <= kNameChars) return std::string(text);
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kNameChars - 3; ++n) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  std::string out(text.substr(0, pos));
  out += "...";
  return out;
}

bool is_trim_char(char c) {
  return c == '"' || c == '\'' || c == '(' || c == ')' || c == ':' || c == '[' || c == ']';
}

// Blank runs are collapsed first, then quotes, parentheses, colons and brackets come off both
// ends; a name made only of those becomes "step".
std::string clean_step_name(std::string_view raw) {
  const std::string collapsed = compact_spaces(raw);
  std::string_view t = collapsed;
  while (!t.empty() && is_trim_char(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_trim_char(t.back())) t.remove_suffix(1);
  if (t.empty()) return "step";
  return truncate_chars(t);
}

// Searches from the newest entry back, so a repeated header, or every line outside a step, reuses
// one entry and merges its tallies. Entries are only appended, so returned indices stay valid.
std::size_t push_step(std::vector<CiStep>& steps, std::string_view name) {
  for (std::size_t i = steps.size(); i-- > 0;) {
    if (steps[i].name == name) return i;
  }
  steps.push_back(CiStep{std::string(name)});
  return steps.size() - 1;
}

// The error message of an error line: the line as the tool wrote it, without the runner's
// timestamp, runs of blanks made one. Its tag ("##[error]", "::error file=a.ts,line=3::",
// "Error:") stays: taking it out cut words ("TypeError:" lost its "Error:") and an
// annotation's file and line.
std::string error_message(std::string_view line) {
  // A TeamCity service message's text='...' value, when present, is the message instead of the
  // whole line.
  const std::string_view msg = line.substr(ci_line_prefix_length(line));
  if (auto value = extract_service_value(msg, "text")) return compact_spaces(*value);
  return compact_spaces(msg);
}

}  // namespace

std::string_view detect_provider(std::string_view lowered) {
  for (const ProviderRow& row : kProviders) {
    for (std::string_view needle : row.needles) {
      if (!needle.empty() && contains(lowered, needle)) return row.name;
    }
  }
  return "ci";
}

// Each occurrence of key is tried in turn until one is directly followed by "='". An opening quote
// without a closing one ends the search with nothing.
std::optional<std::string_view> extract_service_value(std::string_view line, std::string_view key) {
  std::size_t at = 0;
  while ((at = line.find(key, at)) != std::string_view::npos) {
    const std::size_t quote = at + key.size();
    if (line.substr(quote).starts_with("='")) {
      const std::size_t start = quote + 2;
      const std::size_t end = line.find('\'', start);
      if (end == std::string_view::npos) return std::nullopt;
      return line.substr(start, end - start);
    }
    ++at;
  }
  return std::nullopt;
}

// Walks left from the keyword, skipping non-digits to the nearest digit run: in "12 tests, 3
// passed" it reads 3. A run that parse_decimal rejects is passed over for the next run to its
// left, and the search stops when no digits remain.
std::optional<std::uint64_t> parse_count_before_keyword(std::string_view text, std::string_view keyword) {
  const std::size_t at = text.find(keyword);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at;
  while (end > 0) {
    while (end > 0 && (text[end - 1] < '0' || text[end - 1] > '9')) --end;
    std::size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == end) break;
    if (auto n = parse_decimal<std::uint64_t>(text.substr(start, end - start))) return n;
    end = start;
  }
  return std::nullopt;
}

// Only blanks may stand between number and word. In the lowered "failed. 3 passed; 1 failed", the
// first "failed" has nothing before it and is skipped; the second has "1 " before it and gives 1.
std::optional<std::uint64_t> parse_count_directly_before(std::string_view text, std::string_view keyword) {
  for (std::size_t at = text.find(keyword); at != std::string_view::npos; at = text.find(keyword, at + 1)) {
    std::size_t end = at;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    std::size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == end) continue;
    if (auto n = parse_decimal<std::uint64_t>(text.substr(start, end - start))) return n;
  }
  return std::nullopt;
}

std::optional<std::string> parse_step_name(std::string_view line) {
  // Both prefixes are nine characters long. "Starting:" is checked before the bare "##[section]"
  // so that it is dropped from the name.
  if (line.starts_with("::group::") || line.starts_with("##[group]")) return clean_step_name(line.substr(9));
  if (line.starts_with("##[section]Starting:")) return clean_step_name(line.substr(20));
  if (line.starts_with("##[section]")) return clean_step_name(line.substr(11));
  // Buildkite's group headers; go test's result lines ("--- FAIL: TestX (0.21s)") open no step.
  if ((line.starts_with("--- ") || line.starts_with("+++ ")) && !is_go_test_result(line.substr(4)))
    return clean_step_name(line.substr(4));
  // The prefix is 14 characters; every trailing ')' is removed.
  if (line.starts_with("[Pipeline] { (")) {
    std::string_view rest = line.substr(14);
    while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    return clean_step_name(rest);
  }
  // With no ']' the whole line becomes the name. The field parse runs only when the text after ']'
  // is blank, e.g. "section_start:1700:build[collapsed=true]" gives build.
  if (line.starts_with("section_start:")) {
    const std::size_t bracket = line.find(']');
    const std::string_view after =
        unicode::trim(bracket == std::string_view::npos ? line : line.substr(bracket + 1));
    if (!after.empty()) return clean_step_name(after);
    // section_start:<time>:<name>[options]
    const std::size_t c1 = line.find(':');
    const std::size_t c2 = line.find(':', c1 + 1);
    if (c2 != std::string_view::npos) {
      std::string_view third = line.substr(c2 + 1);
      third = third.substr(0, third.find(':'));
      return clean_step_name(third.substr(0, third.find('[')));
    }
  }
  // Without a name='...' value the line falls through to the checks below.
  if (line.starts_with("##teamcity[blockOpened")) {
    if (auto value = extract_service_value(line, "name")) return clean_step_name(*value);
  }
  if (line.starts_with("##teamcity[compilationStarted")) {
    if (auto compiler = extract_service_value(line, "compiler"))
      return clean_step_name(fmt::format("compile {}", *compiler));
    return std::string("compile");
  }
  if (line.starts_with("travis_fold:start:")) return clean_step_name(line.substr(18));
  // Found anywhere in the line, with letter case as written, since the line is not lowered.
  for (std::string_view marker :
       {std::string_view("### Step:"), std::string_view("[ci] step:"), std::string_view("[ACME-CI] STEP ")}) {
    if (const std::size_t at = line.find(marker); at != std::string_view::npos)
      return clean_step_name(line.substr(at + marker.size()));
  }
  if (line.starts_with(">>> [")) {
    if (const std::size_t close = line.find(']', 5); close != std::string_view::npos)
      return clean_step_name(line.substr(5, close - 5));
  }
  // Repeated "Run " prefixes are all dropped: "Run Run tests" opens the step "tests".
  if (line.size() >= 4 && line.size() <= 119 && line.starts_with("Run ")) {
    std::string_view rest = line;
    while (rest.starts_with("Run ")) rest.remove_prefix(4);
    return clean_step_name(rest);
  }
  return std::nullopt;
}

bool is_step_end(std::string_view line) {
  if (line == "::endgroup::" || line == "[Pipeline] }") return true;
  for (std::string_view p : kStepEndPrefixes) {
    if (line.starts_with(p)) return true;
  }
  return false;
}

std::string compact_ci_log(std::string_view text) {
  const std::string lowered_text = unicode::ascii_lowercase(text);
  const std::string_view provider = detect_provider(lowered_text);
  std::string_view status = "unknown";
  std::vector<CiStep> steps;
  std::size_t current = 0;
  bool in_step = false;
  std::uint64_t errors = 0, warnings = 0, artifacts = 0, caches = 0, retries = 0;
  // One line per error the log reports, in order, so that the error count is the number of them.
  std::vector<std::string> messages;
  const auto add_message = [&](std::string m) { messages.push_back(std::move(m)); };

  // go test writes a failed test's messages (and its failed subtests) indented under its
  // "--- FAIL:" line: what the failure says, with no error word of their own. They join that
  // line's message, which stays one error.
  constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();
  // Index into messages of the go test failure now collecting indented lines, or kNoFailure.
  std::size_t test_failure = kNoFailure;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    // A blank line ends any continuation, so later indented lines are not joined to the failure.
    if (line.empty()) {
      test_failure = kNoFailure;
      return;
    }
    if (test_failure != kNoFailure) {
      // Indentation is judged on the raw line without its runner prefix, since the trimmed line
      // has lost it.
      const std::string_view written = raw.substr(ci_line_prefix_length(raw));
      if (written.starts_with(' ') || written.starts_with('\t')) {
        messages[test_failure] += " | " + compact_spaces(unicode::trim(written));
        if (!steps.empty()) ++steps[current].lines;
        return;
      }
      test_failure = kNoFailure;
    }
    // Headers and step ends are neither counted as lines nor checked for errors or status.
    if (auto name = parse_step_name(line)) {
      current = push_step(steps, *name);
      in_step = true;
      return;
    }
    if (is_step_end(line)) {
      in_step = false;
      return;
    }
    // After a step ends, lines until the next header are tallied under "job", which is created on
    // first need.
    if (!in_step) current = push_step(steps, "job");
    // Taken only after push_step, whose push_back can reallocate the vector.
    CiStep* step = &steps[current];
    ++step->lines;
    const std::string lower = unicode::ascii_lowercase(line);

    // A "test result:" line with a passed count returns early, skipping the warning, error and
    // status checks. "test result: ok. 5 passed; 0 failed" records passed=5 and failed=0 and
    // counts no error.
    if (const std::size_t tr = lower.find("test result:"); tr != std::string::npos) {
      const std::string_view rest = std::string_view(lower).substr(tr + 12);
      if (auto passed = parse_count_before_keyword(rest, "passed")) {
        // The failed count stands directly before its word: in "test result: FAILED. 3 passed;
        // 1 failed" the first "failed" is the outcome, not the count.
        const std::uint64_t failed = parse_count_directly_before(rest, "failed").value_or(0);
        step->passed = *passed;
        step->failed_tests = failed;
        if (failed > 0) {
          step->failed = true;
          ++errors;
          add_message(fmt::format("s={} msg=test failed: passed={} failed={}", step->name, *passed, failed));
        }
        return;
      }
    }

    if (contains_any(lower, kCacheWords)) ++caches;
    if (contains_any(lower, kArtifactWords)) ++artifacts;
    if (contains_any(lower, kRetryWords)) ++retries;
    if (contains_any(lower, kWarningWords)) {
      ++warnings;
      ++step->warnings;
    }

    // The lowered line has the same prefix length as the trimmed line, so cutting it lets tool
    // openings such as "fail " match at the start.
    const bool reports_error =
        contains_any(lower, kErrorWords) ||
        is_tool_error_line(std::string_view(lower).substr(ci_line_prefix_length(line)));
    if (!contains_any(lower, kCleanPhrases) && reports_error) {
      ++errors;
      ++step->errors;
      step->failed = true;
      add_message(fmt::format("s={} msg={}", step->name, error_message(line)));
      // Later indented lines are appended to this message instead of counting as errors of their
      // own.
      if (line.substr(ci_line_prefix_length(line)).starts_with("--- FAIL: ")) test_failure = messages.size() - 1;
    }

    // The last line that matches any status table decides the status. A failed status marks the
    // step failed but adds no error.
    if (contains_any(lower, kFailedStatus)) {
      status = "failed";
      step->failed = true;
    } else if (contains_any(lower, kSuccessStatus)) {
      status = "success";
    } else if (contains_any(lower, kUnstableStatus)) {
      status = "unstable";
    } else if (contains_any(lower, kCanceledStatus)) {
      status = "canceled";
    }
  });
  // With no status line seen, the error count decides.
  if (status == "unknown") status = errors > 0 ? "failed" : "success";

  std::vector<std::string> out;
  infra_tools_common::push_anchor(out, text);
  out.push_back(
      fmt::format("CI|SUMMARY|provider={} status={} steps={} errors={} warn={} art={} cache={} retry={}",
                  provider, status, steps.size(), errors, warnings, artifacts, caches, retries));
  // When any step failed or has errors or warnings, only such steps are listed; otherwise the
  // first six steps are listed.
  bool any_notable = false;
  for (const CiStep& s : steps) any_notable = any_notable || s.failed || s.errors > 0 || s.warnings > 0;
  std::size_t listed = 0;
  for (const CiStep& s : steps) {
    if (listed == kMaxStepLines) break;
    if (any_notable && !(s.failed || s.errors > 0 || s.warnings > 0)) continue;
    std::string line = fmt::format("CI|STEP|n={} st={} l={} e={} w={}", s.name, s.failed ? "failed" : "ok",
                                   s.lines, s.errors, s.warnings);
    // Test counts are added only for a step whose test-result line gave a nonzero count.
    if (s.passed > 0 || s.failed_tests > 0) line += fmt::format(" t={} f={}", s.passed, s.failed_tests);
    out.push_back(std::move(line));
    ++listed;
  }
  // Every message is kept, uncapped, in log order, so the number of error lines equals the errors
  // count.
  for (const std::string& m : messages) out.push_back("!CI|ERROR|" + m);
  return infra_tools_common::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace vantrel::plugins
