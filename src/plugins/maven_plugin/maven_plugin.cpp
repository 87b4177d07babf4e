#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/numbers.hpp"
#include "core/utils/regex.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/common/infra_tools_common.hpp"
#include "plugins/maven_plugin/maven_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kMinSize = 200;
constexpr std::size_t kJavadocFoldFrom = 4;
constexpr int kDownloadFoldFrom = 3;

const Regex& DEP_SEP_RE() { return VT_REGEX(R"(^\[INFO\]\s*-{5,}\s*$)"); }
const Regex& JAVADOC_RE() { return VT_REGEX(R"(\[\d+-\d+-\d+T[\d:\.]+Z\]\s+Generating\s+.*\.html\.\.\.)"); }
const Regex& DOWNLOAD_RE() {
  return VT_REGEX(R"(^(?:Download(?:ing|ed)\s+from\s+[\w\-]+:\s+)(?P<url>https?://.*)$)");
}
const Regex& DEP_TREE_NODE_RE() {
  return VT_REGEX(
      R"(^\[INFO\]\s+(?P<tree>[\s|+\-\\]+?)(?P<ga>[\w.\-]+:[\w.\-]+):(?:jar|war|pom|zip|test-jar):(?P<ver>[\w.\-]+)(?::(?P<scope>[a-z]+))?$)");
}

bool is_blank(std::string_view line) { return unicode::trim(line).empty(); }
bool is_download(std::string_view line) {
  return contains_any(line, {"Downloading from", "Downloaded from"});
}
// The byte tests that keep the patterns off lines they cannot match.
bool may_be_javadoc(std::string_view line) {
  return contains(line, "Generating") && contains(line, ".html...");
}
bool is_javadoc(std::string_view line) { return may_be_javadoc(line) && JAVADOC_RE().is_match(line); }

// The first white-space word that reads as an unsigned number.
std::optional<std::uint64_t> first_number(std::string_view line) {
  std::size_t pos = 0;
  for (std::string_view w = next_white_space_word(line, pos); !w.empty();
       w = next_white_space_word(line, pos)) {
    if (const auto n = parse_decimal<std::uint64_t>(w)) return n;
  }
  return std::nullopt;
}

}  // namespace

namespace maven {

Section fold_dependency_downloads(const std::vector<std::string_view>& lines, std::size_t at) {
  int downloads = 0;
  std::size_t i = at;
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (is_download(line)) {
      ++downloads;
      continue;
    }
    const bool info = line.starts_with("[INFO]");
    if ((info && contains_any(line, {"Building", "Compiling"})) || line.starts_with("[WARNING]") ||
        line.starts_with("[ERROR]") || (!info && !is_blank(line)))
      break;
  }
  if (downloads < kDownloadFoldFrom) return {};
  return {i - at, "[MAVEN] Resolving " + std::to_string(downloads) + " dependencies (details suppressed)\n"};
}

std::string extract_build_summary(std::string_view text) {
  std::string status;
  std::uint64_t classes = 0;
  std::uint64_t warnings = 0;
  std::int32_t tests_run = 0;
  std::int32_t tests_failed = 0;
  std::string_view total_time;
  bool results_seen = false;
  for_each_line(text, [&](std::string_view line) {
    results_seen = results_seen || contains(line, "Results:");
    if (contains(line, "Compiling") && contains(line, "source files"))
      classes = first_number(line).value_or(classes);
    if (line.size() > 8 && line.starts_with("[WARNING]") && contains(line, "warnings"))
      warnings = first_number(line).value_or(warnings);
    if (results_seen && contains(line, "Tests run:")) {
      if (const auto caps = TEST_RESULT_RE().captures(line)) {
        tests_run = parse_decimal<std::int32_t>(*caps->name("run")).value_or(0);
        tests_failed = parse_decimal<std::int32_t>(*caps->name("failures")).value_or(0);
      }
    }
    if (const std::size_t at = line.find("Total time:"); at != std::string_view::npos) {
      std::string_view rest = line.substr(at + 11);
      rest = rest.substr(0, rest.find("Total time:"));
      total_time = unicode::trim(rest);
    }
    if (contains(line, "BUILD SUCCESS")) {
      status = "SUCCESS";
    } else if (contains(line, "BUILD FAILURE")) {
      status = "FAILURE";
    }
  });
  if (status.empty()) return {};
  std::string out = "[MAVEN] BUILD " + status;
  if (classes != 0) out += ": " + std::to_string(classes) + " classes compiled";
  if (warnings != 0) out += ", " + std::to_string(warnings) + " warnings";
  if (tests_run > 0)
    out += ", " + std::to_string(tests_run) + " tests (" + std::to_string(tests_failed) + " failed)";
  if (!total_time.empty()) {
    out += " (";
    out += total_time;
    out += ')';
  }
  out += '\n';
  return out;
}

}  // namespace maven

namespace {

// The words of the three scores: the build banner, javadoc's "Generating" and a download line.
constexpr std::string_view kDetectWords[] = {"[INFO] Building", "from pom.xml", "Generating", "Download",
                                             "[INFO]",          "[WARNING]",    "[ERROR]"};

// Maven writes every line of its own with its level first: "[INFO] ", "[WARNING] ", "[ERROR] ",
// or the bare level for an empty line. A build is cut into slices at those empty lines, and most
// slices hold none of the header words.
bool is_level_line(std::string_view line) {
  for (std::string_view level : {std::string_view("[INFO]"), std::string_view("[WARNING]"), std::string_view("[ERROR]")}) {
    if (line.starts_with(level)) {
      const std::string_view rest = line.substr(level.size());
      return rest.empty() || rest.front() == ' ' || rest.front() == '\r';
    }
  }
  return false;
}

// The banner of a module: "[INFO] Building demo 1.0-SNAPSHOT", in a reactor with "[1/4]" after
// it, or the archive a packaging goal writes ("[INFO] Building jar: target/demo.jar"). Other
// programs log "[INFO] Building site from content/" too: the version word tells them apart.
const Regex& BUILDING_RE() {
  return VT_REGEX(
      R"((?m)^\[INFO\] Building (?:(?:jar|war|ear|rar|zip|tar(?:\.gz)?): |.+ \d[\w.\-]*[ \t]*(?:\[\d+/\d+\][ \t]*)?\r?$))");
}

bool has_module_banner(std::string_view text) {
  return contains_any(text, {"[INFO] Building", "from pom.xml"}) &&
         (contains(text, "from pom.xml") || BUILDING_RE().is_match(text));
}

// What only Maven writes: a goal's banner "--- plugin:version:goal", the reactor and result lines,
// javac's "File.java:[12,5]" positions, surefire's counters, the help links of a failure.
const Regex& GOAL_BANNER_RE() { return VT_REGEX(R"(^\[INFO\] --- \S+:[\w.\-]+:[\w\-]+ )"); }

bool has_maven_line(std::string_view text) {
  if (contains_any(text, {"BUILD SUCCESS", "BUILD FAILURE", "Reactor Summary", "Scanning for projects",
                          ".java:[", "Tests run:", "T E S T S", "Failed to execute goal", "[Help 1]",
                          "Downloading from", "Downloaded from", "pom.xml", "Total time:"}))
    return true;
  if (!contains(text, "[INFO] ")) return false;
  return for_each_line(text, [](std::string_view line) {
    if (!line.starts_with("[INFO] ")) return false;
    if (line.starts_with("[INFO] ---"))
      return DEP_SEP_RE().is_match(line) || GOAL_BANNER_RE().is_match(line);
    return contains(line, ":jar:") && DEP_TREE_NODE_RE().is_match(line);
  });
}

// Three level lines at least, and half of the slice's lines.
bool mostly_level_lines(std::string_view text) {
  std::size_t lines = 0, levels = 0;
  for_each_line(text, [&](std::string_view line) {
    ++lines;
    levels += is_level_line(line) ? 1 : 0;
  });
  return levels >= 3 && levels * 2 >= lines;
}

}  // namespace

std::span<const std::string_view> MavenPlugin::detect_words() const { return kDetectWords; }

Detection MavenPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  float score = has_module_banner(text) ? 0.5f : 0.0f;
  if (may_be_javadoc(text) && JAVADOC_RE().is_match(text)) score += 0.6f;
  if (text.starts_with("Download") && DOWNLOAD_RE().is_match(text)) score += 0.6f;
  // Bracketed level words alone are any logger's: Python's logging, site generators, scripts.
  if (mostly_level_lines(text) && has_maven_line(text)) score += 0.6f;
  return {score > 0.3f, score > 1.0f ? 1.0f : score};
}

std::string MavenPlugin::run_line_loop(std::string_view text, const DictionaryEngine& engine) const {
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const auto take = [&](maven::Section section) {
    if (section.consumed == 0) return false;
    out += section.text;
    i += section.consumed;
    return true;
  };
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (fold_downloads_ && is_download(line) && take(maven::fold_dependency_downloads(lines, i))) continue;
    if (line.starts_with("[WARNING]") && contains(line, ".java:[") &&
        take(maven::compress_javac_warnings(lines, i)))
      continue;
    if (line.starts_with("[ERROR]") && contains(line, ".java") && contains(line, ":[") &&
        take(maven::compress_javac_errors(lines, i)))
      continue;
    if (contains(line, "T E S T S") && take(maven::compress_junit_output(lines, i))) continue;
    if (fold_javadoc_ && i + 1 < lines.size() && is_javadoc(line)) {
      std::size_t end = i + 1;
      while (end < lines.size() && is_javadoc(lines[end])) ++end;
      if (end - i >= kJavadocFoldFrom) {
        out += "[JAVADOC] Generating HTML documentation (" + std::to_string(end - i) + " lines suppressed)\n";
        i = end;
        continue;
      }
    }
    ++i;
    if (fold_downloads_ && line.starts_with("Download")) {
      if (const auto caps = DOWNLOAD_RE().captures(line)) {
        out += "Downloading ";
        out += engine.add_path_layered(*caps->name("url"));
        out += '\n';
        continue;
      }
    }
    if (line.starts_with("[INFO]")) {
      if (contains(line, ":")) {
        if (const auto caps = DEP_TREE_NODE_RE().captures(line)) {
          out += "[INFO] ";
          out += *caps->name("tree");
          out += *caps->name("ga");
          out += ':';
          out += *caps->name("ver");
          if (const auto scope = caps->name("scope"); scope && !scope->empty()) {
            out += ':';
            out += *scope;
          }
          out += '\n';
          continue;
        }
      }
      if (contains(line, "-----") && DEP_SEP_RE().is_match(line)) continue;
    }
    out += line;
    out += '\n';
  }
  return out;
}

CompressResult MavenPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  CompressResult result;
  result.plugin = std::string(kName);
  if (text.size() < kMinSize) {
    result.tokens.push_back(Token::make_text(CowStr::borrowed(text)));
    return result;
  }
  std::string out = run_line_loop(text, context.engine);
  out += maven::extract_build_summary(text);
  // When the compaction lost every error word of the log, the first input line holding one
  // comes back, so that a failure is never reported as a clean build.
  const std::string picked =
      infra_tools_common::keep_error_signal(text, prefer_non_expanding(text, std::move(out)));
  result.tokens.push_back(Token::make_text(CowStr::borrowed(arena_copy(context.arena, picked))));
  return result;
}

std::string MavenPlugin::decompress(std::string text, const RestoreContext&) const { return text; }

}  // namespace vantrel::plugins
