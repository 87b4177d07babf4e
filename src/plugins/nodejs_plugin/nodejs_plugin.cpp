#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary/dictionary_engine.hpp"
#include "core/path_references/path_compressor.hpp"
#include "core/utils/aho_corasick.hpp"
#include "core/utils/command_line.hpp"
#include "core/utils/lines.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "utils/unicode.hpp"
#include "plugins/nodejs_plugin/section_support.hpp"
#include "plugins/nodejs_plugin/nodejs_plugin.hpp"

namespace vantrel::plugins {

namespace {

// Every outcome of detection carries the same confidence; only the flag differs.
constexpr float kConfidence = 0.85f;
constexpr std::size_t kStackFrameLines = 30;

// Each line that detection claims on holds one of these words (in any letter case); a slice
// without any is settled by one scan.
constexpr std::string_view kMarkers[] = {
    "npm ",     "npx ",     "yarn ",    "pnpm ",   "tsc ",         "eslint ",      "jest ",  "vitest",
    "added ",   "removed ", "changed ", "audited ", "up to date",  "vulnerabilit", "pass ",  "fail ",
    "test suites:", "vite v", "error ts", "problem", "webpack ",   "js:",          ".ts:",   "(node:",
    "at node:", "err_pnpm_", "tap version", "# subtest: "};

const AhoCorasick& AC_JS_MARKERS() {
  static const AhoCorasick ac(kMarkers, AhoCorasickOptions{.ascii_case_insensitive = true});
  return ac;
}

// "<number> <word>" at the start of `text` with the word opening with `word`.
bool counted(std::string_view text, std::string_view word) {
  std::size_t i = 0;
  while (i < text.size() && unicode::is_ascii_digit(text[i])) ++i;
  return i > 0 && text.substr(i).starts_with(' ') && text.substr(i + 1).starts_with(word);
}

bool is_test_file(std::string_view word) {
  for (std::string_view ext : {".js", ".ts", ".jsx", ".tsx", ".mjs", ".cjs"}) {
    if (word.ends_with(ext)) return true;
  }
  return false;
}

// jest's and vitest's verdict on a test file: "PASS src/a.test.js", " FAIL  src/b.test.ts (5 s)".
bool is_test_file_verdict(std::string_view t) {
  if (!t.starts_with("PASS ") && !t.starts_with("FAIL ")) return false;
  const std::string_view rest = unicode::trim_start(t.substr(5));
  return is_test_file(rest.substr(0, rest.find(' ')));
}

// node's own test runner's result for a test, as its default reporter writes it: "✔ name (1.2ms)",
// "✖ name (0.3ms)", the duration always in milliseconds.
bool is_node_test_result(std::string_view t) {
  if (!t.starts_with("\xE2\x9C\x94 ") && !t.starts_with("\xE2\x9C\x96 ")) return false;
  while (!t.empty() && (t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
  if (!t.ends_with("ms)")) return false;
  t.remove_suffix(3);
  std::size_t digits = 0;
  while (!t.empty() && (unicode::is_ascii_digit(t.back()) || t.back() == '.')) {
    digits += unicode::is_ascii_digit(t.back()) ? 1 : 0;
    t.remove_suffix(1);
  }
  return digits > 0 && t.ends_with(" (");
}

// A frame of a Node.js stack trace in user code: "at f (/app/a.js:3:9)".
bool is_node_frame(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  return t.starts_with("at ") && contains(t, "(") && contains_any(t, {".js:", ".cjs:", ".mjs:", ".ts:"});
}

// A frame in Node.js itself: "at Module._compile (node:internal/modules/cjs/loader:1521:14)".
bool is_node_internal_frame(std::string_view t) {
  return t.starts_with("at ") && (contains(t, "(node:") || t.starts_with("at node:"));
}

// A line of JavaScript tooling in its own form: a tool's command line ("npm ci", "$ npx jest"),
// npm's log prefixes and install report ("npm WARN", "added 3 packages", "found 0
// vulnerabilities"), jest's file and total lines ("FAIL src/a.test.js", "Test Suites: ..."),
// Vite's and webpack's banners, node's test runner's TAP lines, a TypeScript error code, eslint's
// total, a Node.js stack frame.
// The tools' names inside sentences ("majestic", "invite", "we ran npm ci") or "Error:" in any
// log line are no claim.
bool is_js_tool_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (t.empty()) return false;
  // A command line behind a prompt ("$ npx jest", "+ npm ci"); without one, "npm test" is as
  // likely a line of a help text or a README.
  const std::string_view command = strip_prompt(t);
  const std::string_view name = command_name(t);
  if (command.size() < t.size() && !name.empty() && name.size() < command.size()) {
    for (std::string_view tool : {"npm", "npx", "yarn", "pnpm", "tsc", "eslint", "jest", "vitest"}) {
      if (name == tool) return true;
    }
  }
  // npm's log prefixes, yarn's and pnpm's banners and error codes.
  if (t.starts_with("npm ")) {
    for (std::string_view level : {"WARN", "ERR!", "error", "warn", "notice", "http", "verb", "info", "timing"}) {
      if (t.substr(4).starts_with(level)) return true;
    }
  }
  for (std::string_view banner : {"yarn install v", "yarn run v", "yarn add v", "yarn upgrade v"}) {
    if (t.starts_with(banner)) return true;
  }
  if (contains(t, "ERR_PNPM_")) return true;
  for (std::string_view verb : {"added ", "removed ", "changed ", "audited "}) {
    if (t.starts_with(verb) && counted(t.substr(verb.size()), "package")) return true;
  }
  if (t.starts_with("found ") && counted(t.substr(6), "vulnerabilit")) return true;
  if (t.starts_with("up to date, audited ") || t.starts_with("Test Suites: ")) return true;
  if (t.starts_with("PASS ") || t.starts_with("FAIL ")) return is_test_file_verdict(t);
  if (t.starts_with("vite v") || t.starts_with("VITE v") || t.starts_with("webpack ")) return true;
  // node's test runner reports in TAP: its version line and each test's "# Subtest: name".
  if (t.starts_with("TAP version ") || t.starts_with("# Subtest: ")) return true;
  if (t.starts_with("\xE2\x9C\x96 ") && contains(t, " problem")) return true;  // eslint's "✖ 3 problems"
  if (is_node_frame(t) || is_node_internal_frame(t)) return true;
  // tsc: "src/a.ts(3,5): error TS2322: ..." or "src/a.ts:3:5 - error TS2322: ...".
  const std::size_t ts = t.find("error TS");
  return ts != std::string_view::npos && ts + 8 < t.size() && unicode::is_ascii_digit(t[ts + 8]);
}

bool has_js_marker(std::string_view text) {
  // is_match takes the automaton's fastest road; most text ends here.
  if (!AC_JS_MARKERS().is_match(text)) return false;
  return for_each_line(text, [](std::string_view line) { return is_js_tool_line(line); });
}

// Container builds mention npm too; their output belongs elsewhere.
bool is_container_line(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (t.starts_with("Step ") && contains(t, " : ")) return true;
  for (std::string_view p : {"CONTAINER ID", "=> [internal]", "kubectl ", "deployment.apps/",
                             "statefulset.apps/", "daemonset.apps/", "waiting for deployment"}) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

bool mentions_container_build(std::string_view text) {
  return contains_any_ascii_ci(
      text, {"docker build", "docker buildx", "docker compose", "docker-compose",
             "sending build context to docker daemon", "successfully built", "successfully tagged",
             "failed to solve:", "writing image sha256:", "naming to docker.io/"});
}


}  // namespace

std::span<const std::string_view> NodeJsPlugin::detect_words() const { return kMarkers; }

Detection NodeJsPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  // The markers decide a match, so text without any of them is settled by one scan;
  // the refusals below only matter once a marker is present.
  if (!has_js_marker(text)) return {false, kConfidence};
  if (for_each_line(text, [](std::string_view line) { return is_container_line(line); }))
    return {false, kConfidence};
  if (mentions_container_build(text)) return {false, kConfidence};
  // Two frames of a Node.js stack trace make it the runtime-error plugin's text, unless a test
  // runner's verdict stands above them: jest's on a test file, node's own runner's on a test;
  // both print each failure's frames under it.
  std::size_t seen = 0;
  std::size_t frames = 0;
  bool test_report = false;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    if (is_node_frame(line) || is_node_internal_frame(t)) {
      ++frames;
    } else if (is_test_file_verdict(t) || is_node_test_result(t)) {
      test_report = true;
    }
    return ++seen == kStackFrameLines || frames > 1 || test_report;
  });
  if (frames > 1 && !test_report) return {false, kConfidence};
  return {true, kConfidence};
}

CompressResult NodeJsPlugin::compress(const Slice& slice, const CompressContext& context) const {
  const std::string_view text = slice.view();
  const std::string rewritten = nodejs::apply_advanced_compression(text);
  const CowStr with_paths = replace_paths_in_text_scoped(rewritten, context.engine);
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, with_paths.to_string()))));
  result.plugin = std::string(kName);
  return result;
}

namespace nodejs {

namespace {

using Section = SectionResult (*)(LineSpan);

bool pnpm_trigger(std::string_view start) {
  if (start.starts_with("Packages: ")) return true;
  return !start.starts_with("npm WARN") && contains(start, "WARN") &&
         unicode::contains_ascii_ci(start, "deprecated");
}

bool yarn_trigger(std::string_view start) {
  return start.starts_with("yarn install") || start.starts_with("[1/4] Resolving packages") ||
         start.starts_with("warning ");
}

bool npm_trigger(std::string_view line) {
  return contains(line, "npm WARN deprecated") || (contains(line, "added ") && contains(line, " packages"));
}

bool tsc_trigger(std::string_view line) { return contains_any(line, {" - error TS", " - warning TS"}); }

bool eslint_trigger(LineSpan rest) {
  const std::string_view line = rest[0];
  if (line.empty() || line[0] != '/' || !contains(line, ".js") || rest.size() < 2) return false;
  return starts_with_numeric(unicode::trim(rest[1]));
}

bool webpack_trigger(std::string_view line) {
  return line.starts_with("asset ") || (contains(line, "webpack ") && contains(line, " compiled"));
}

bool vitest_trigger(std::string_view start) {
  return start.starts_with(kPassMark) || start.starts_with(kFailMark) || start.starts_with(kSkipMark);
}

}  // namespace

std::string apply_advanced_compression(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size() + 1);
  const LineSpan all(lines);
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::string_view start = unicode::trim_start(line);
    const std::string_view trimmed = unicode::trim_end(start);
    const LineSpan rest = all.subspan(i);
    // The first section that accepts takes the run; one that declines hands the line on.
    auto take = [&](Section section) {
      SectionResult r = section(rest);
      if (r.consumed == 0) return false;
      out += r.text;
      i += r.consumed;
      return true;
    };
    if (pnpm_trigger(start) && take(compress_pnpm_install)) continue;
    if (yarn_trigger(start) && take(compress_yarn_install)) continue;
    if (npm_trigger(line) && take(compress_npm_install)) continue;
    if (tsc_trigger(line) && take(compress_tsc_output_v2)) continue;
    if (eslint_trigger(rest) && take(compress_eslint_output)) continue;
    if (webpack_trigger(line) && take(compress_webpack_output)) continue;
    // jest's closing banner outside a run says nothing the summaries do not.
    if (trimmed.starts_with("FAIL") && contains(trimmed, "Tests failed")) {
      ++i;
      continue;
    }
    if ((trimmed.starts_with("PASS ") || trimmed.starts_with("FAIL ")) && take(compress_jest_output))
      continue;
    if (is_vitest_summary_line(line)) {
      ++i;
      continue;
    }
    if (vitest_trigger(start) && take(compress_vitest_output)) continue;
    out += line;
    out += '\n';
    ++i;
  }
  return out;
}

}  // namespace nodejs

}  // namespace vantrel::plugins
