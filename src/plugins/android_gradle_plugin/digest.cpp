// The digest of a Gradle log: the scene before the first task, the task and download counts,
// the failed tasks and the lines that explain a failure or mark a CI runner's steps.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/regex.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/android_gradle_plugin/android_gradle_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace gradle {

namespace {

// A log needs at least five task lines to become a digest; with four, optimize_generic_gradle
// returns the text unchanged.
constexpr std::size_t kDigestFrom = 5;

// Matches each "count label" pair after the colon. For example, "12 executed, 30 up-to-date" gives
// two matches.
const Regex& actionable_summary_re() {
  return VT_REGEX(R"((?P<count>\d+)\s+(?P<label>executed|up-to-date|from cache|skipped))");
}

bool is_task_line(std::string_view line) { return unicode::trim_start(line).starts_with("> Task "); }
// Expects text that is already trimmed. Lines it matches are kept out of the digest's context and
// body; their count comes from a separate loop in optimize_generic_gradle.
bool is_download_line(std::string_view trimmed) {
  return trimmed.size() >= 9 && trimmed.starts_with("Download ");
}

// Counts taken from the "> Task" lines. The views in failed point into the input text, so they
// must not outlive it.
struct TaskCounts {
  std::uint64_t tasks = 0;
  std::uint64_t executed = 0;
  std::uint64_t up_to_date = 0;
  std::uint64_t from_cache = 0;
  std::uint64_t skipped = 0;
  std::uint64_t no_source = 0;
  std::vector<std::string_view> failed;
};

struct ActionableSummary {
  std::uint64_t executed = 0;
  std::uint64_t up_to_date = 0;
  std::uint64_t from_cache = 0;
  std::uint64_t skipped = 0;
};

// The counts of the first "N actionable tasks: ..." line that reads.
std::optional<ActionableSummary> parse_actionable_summary(const std::vector<std::string_view>& lines) {
  // A line whose count fails to parse, for example one too large for 64 bits, is passed over, and
  // the next such line is tried. A label that never appears stays 0, and a line with no pairs at
  // all reads as all zeros.
  for (std::string_view raw : lines) {
    const std::string_view line = unicode::trim(raw);
    if (!contains(line, " actionable tasks:")) continue;
    // The contains check guarantees a colon, so colon + 1 stays in range.
    const std::size_t colon = line.find(':');
    ActionableSummary s;
    bool reads = true;
    for (const Captures& caps : actionable_summary_re().captures_iter(line.substr(colon + 1))) {
      const auto count = parse_decimal<std::uint64_t>(*caps.name("count"));
      if (!count) {
        reads = false;
        break;
      }
      const std::string_view label = *caps.name("label");
      if (label == "executed") {
        s.executed = *count;
      } else if (label == "up-to-date") {
        s.up_to_date = *count;
      } else if (label == "from cache") {
        s.from_cache = *count;
      } else {
        s.skipped = *count;
      }
    }
    if (reads) return s;
  }
  return std::nullopt;
}

// Keeps the first occurrence in its place, so a line that is both leading context and a diagnostic
// appears only once.
void push_unique(std::vector<std::string_view>& digest, std::string_view text) {
  for (std::string_view d : digest) {
    if (d == text) return;
  }
  digest.push_back(text);
}

// Copies every non-blank, non-download line that comes before the first task line. That task line
// itself is added only when nothing came before it.
void leading_semantic_context(const std::vector<std::string_view>& lines,
                              std::vector<std::string_view>& digest) {
  bool taken = false;
  for (std::string_view raw : lines) {
    const std::string_view line = unicode::trim(raw);
    if (line.empty()) continue;
    if (line.starts_with("> Task ")) {
      if (!taken) push_unique(digest, line);
      return;
    }
    if (is_download_line(line)) continue;
    push_unique(digest, line);
    taken = true;
  }
}

// For example, tasks=10, executed=3 and up_to_date=7 give "[GRADLE] tasks=10 executed=3
// up_to_date=7". Tasks and executed always appear; other zero fields are left out.
std::string gradle_task_summary(const TaskCounts& c) {
  std::string out = "[GRADLE] tasks=" + std::to_string(c.tasks) + " executed=" + std::to_string(c.executed);
  const auto part = [&](const char* name, std::uint64_t value) {
    if (value != 0) out += std::string(" ") + name + "=" + std::to_string(value);
  };
  part("up_to_date", c.up_to_date);
  part("from_cache", c.from_cache);
  part("skipped", c.skipped);
  part("no_source", c.no_source);
  part("failed", c.failed.size());
  return out;
}

}  // namespace

// Prefixes are matched case-sensitively at the line start. The last five words are matched
// anywhere in the line, ignoring ASCII case.
bool is_diagnostic_detail(std::string_view line) {
  static constexpr std::string_view kPrefixes[] = {"warning:",
                                                   "e: ",
                                                   "java.",
                                                   "org.",
                                                   "com.",
                                                   "at ",
                                                   "Error in ",
                                                   "Signed APK:",
                                                   "Zip aligning ",
                                                   "Zip aligned APK:",
                                                   "> A failure occurred while executing ",
                                                   "D8:",
                                                   "Deprecated Gradle features",
                                                   "You can use '--warning-mode",
                                                   "Publishing build scan",
                                                   "http://",
                                                   "https://"};
  for (std::string_view p : kPrefixes) {
    if (line.starts_with(p)) return true;
  }
  if (contains_any(line, {"AssertionError", "AssertionFailedError"})) return true;
  // "error:" keeps the compiler's own diagnostics (javac, AAPT, the NDK's clang), which the
  // failure report above them only points to.
  return contains_any_ascii_ci(line,
                               {"expected", "unresolved reference", "type mismatch", "not found", "error:"});
}

// " FAILED" and "FAILURE" are matched anywhere, with case. The last four phrases are matched
// anywhere, ignoring ASCII case.
bool is_ci_gradle_signal(std::string_view line) {
  static constexpr std::string_view kPrefixes[] = {"Run ./gradlew",
                                                   "$ ./gradlew",
                                                   "::error",
                                                   "ERROR: Job failed",
                                                   "Error: Process completed with exit code",
                                                   "There were failing tests.",
                                                   "GitHub Actions runner ",
                                                   "Current runner version:",
                                                   "Running with gitlab-runner ",
                                                   "Preparing the ",
                                                   "Using Docker image ",
                                                   "Azure Pipelines hosted agent ",
                                                   "Bitrise step ",
                                                   "See the report at:",
                                                   "Buildkite agent ",
                                                   "CircleCI received job "};
  for (std::string_view p : kPrefixes) {
    if (line.starts_with(p)) return true;
  }
  if ((line.starts_with("Starting ") || line.starts_with("Finished ")) &&
      unicode::contains_ascii_ci(line, " tests on "))
    return true;
  if (contains_any(line, {" FAILED", "FAILURE"})) return true;
  return contains_any_ascii_ci(line, {"tests failed", "failed test", "connectedandroidtest", "test report"});
}

}  // namespace gradle

std::string AndroidGradlePlugin::optimize_generic_gradle(std::string_view text) {
  using namespace gradle;
  const std::vector<std::string_view> lines = split_lines(text);
  TaskCounts c;
  for (std::string_view raw : lines) {
    if (!is_task_line(raw)) continue;
    const std::string_view task = unicode::trim(raw);
    ++c.tasks;
    // The order decides overlaps. A line with " FAILED" counts as failed whatever else it holds,
    // and a line with no marker counts as executed.
    if (contains(task, " FAILED")) {
      c.failed.push_back(task);
    } else if (contains(task, " UP-TO-DATE")) {
      ++c.up_to_date;
    } else if (contains(task, " FROM-CACHE")) {
      ++c.from_cache;
    } else if (contains(task, " SKIPPED")) {
      ++c.skipped;
    } else if (contains(task, " NO-SOURCE")) {
      ++c.no_source;
    } else {
      ++c.executed;
    }
  }
  if (c.tasks < kDigestFrom) return std::string(text);
  // When a summary line reads, its counts replace the line-based ones, and tasks becomes their
  // sum, which leaves out failed and no_source. For example, "40 actionable tasks: 12 executed, 28
  // up-to-date" gives tasks=40.
  if (const auto s = parse_actionable_summary(lines)) {
    c.executed = s->executed;
    c.up_to_date = s->up_to_date;
    c.from_cache = s->from_cache;
    c.skipped = s->skipped;
    c.tasks = s->executed + s->up_to_date + s->from_cache + s->skipped;
  }
  std::size_t downloads = 0;
  for (std::string_view raw : lines) {
    const std::string_view line = unicode::trim_start(raw);
    // This needs only a start-trimmed line, and size > 8 is the length of "Download ", so this
    // count can differ from is_download_line on trimmed text.
    if (line.size() > 8 && line.starts_with("Download ")) ++downloads;
  }

  std::vector<std::string_view> digest;
  leading_semantic_context(lines, digest);
  // The digest holds views, so summary and download_line must stay alive until the join below.
  // That is why the download line is built even when it is not used.
  const std::string summary = gradle_task_summary(c);
  digest.push_back(summary);
  const std::string download_line = "[GRADLE] downloads=" + std::to_string(downloads);
  if (downloads != 0) digest.push_back(download_line);
  for (std::string_view task : c.failed) push_unique(digest, task);
  // Build verdicts and failure-report headers are kept before the skips for the summary line and
  // the daemon line. Every other line stays only if it is a diagnostic or a CI signal.
  for (std::string_view raw : lines) {
    const std::string_view line = unicode::trim(raw);
    if (line.starts_with("> Task ") || is_download_line(line)) continue;
    if (line.starts_with("BUILD ") || line.starts_with("FAILURE:") ||
        line.starts_with("* What went wrong:") || line.starts_with("Execution failed")) {
      push_unique(digest, line);
      continue;
    }
    if (contains(line, " actionable tasks:") || line.starts_with("Gradle build daemon")) continue;
    if (is_diagnostic_detail(line) || is_ci_gradle_signal(line)) push_unique(digest, line);
  }

  std::string joined;
  joined.reserve(text.size());
  // Lines are joined with '\n' and there is no trailing newline.
  for (std::size_t k = 0; k < digest.size(); ++k) {
    if (k != 0) joined += '\n';
    joined += digest[k];
  }
  return prefer_non_expanding(text, std::move(joined));
}

}  // namespace vantrel::plugins
