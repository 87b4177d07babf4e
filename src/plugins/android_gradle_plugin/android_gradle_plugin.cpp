#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/command_line.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/regex.hpp"
#include "core/token_cost/prefer_shorter.hpp"
#include "core/utils/text.hpp"
#include "plugins/android_gradle_plugin/android_gradle_plugin.hpp"
#include "utils/unicode.hpp"

namespace vantrel::plugins {

namespace {

constexpr std::size_t kResourceFoldAbove = 5;
constexpr std::size_t kEnvFoldFrom = 9;

const Regex& resource_warning_re() {
  return VT_REGEX(
      R"((?P<pre>warn: removing resource )(?P<pkg>[\w\.]+):(?P<type>\w+)/(?P<name>\w+)(?P<post> without default value\.))");
}
const Regex& environment_re() { return VT_REGEX(R"(^([A-Z0-9_]+)=(.*)$)"); }

constexpr std::string_view kKeyVariables[] = {"JOB_NAME",     "WORKSPACE",    "GIT_BRANCH",
                                              "BUILD_NUMBER", "ANDROID_HOME", "BUILD_TIMESTAMP"};

struct ResourceWarning {
  std::string_view pkg;
  std::string_view name;
};

std::optional<ResourceWarning> resource_warning(std::string_view line) {
  if (!contains(line, "warn: removing resource ")) return std::nullopt;
  const auto caps = resource_warning_re().captures(line);
  if (!caps) return std::nullopt;
  return ResourceWarning{*caps->name("pkg"), *caps->name("name")};
}

struct EnvLine {
  std::string_view name;
  std::string_view value;
};

std::optional<EnvLine> environment_line(std::string_view line) {
  if (line.empty() ||
      !((line[0] >= 'A' && line[0] <= 'Z') || (line[0] >= '0' && line[0] <= '9') || line[0] == '_'))
    return std::nullopt;
  if (!contains(line, "=")) return std::nullopt;
  const auto caps = environment_re().captures(line);
  if (!caps) return std::nullopt;
  return EnvLine{*caps->get(1), *caps->get(2)};
}

// A line in one of Gradle's own forms: a task or project header ("> Task :app:compileDebugKotlin"),
// the build's verdict and failure report, the daemon's banner, Kotlin's "e: file://..."
// diagnostics, AAPT's resource warnings, or the build's command line. "gradle" or "android"
// inside a path, a package name or a sentence is no claim.
bool is_gradle_line(std::string_view line) {
  std::string_view t = unicode::trim_start(line);
  if (t.starts_with("> ")) t.remove_prefix(2);
  for (std::string_view head :
       {"Task :", "Configure project ", "BUILD SUCCESSFUL in ", "BUILD FAILED in ", "FAILURE: Build failed",
        "* What went wrong:", "Execution failed for task '", "Starting a Gradle Daemon",
        "Deprecated Gradle features were used", "e: file://", "w: file://"}) {
    if (t.starts_with(head)) return true;
  }
  if (contains(t, "warn: removing resource ")) return true;
  const std::string_view name = command_name(t);
  return (name == "gradle" || name == "gradlew") && name.size() < strip_prompt(t).size();
}

}  // namespace

namespace {

// Every line that detection claims on holds one of these (in any letter case).
constexpr std::string_view kDetectWords[] = {"Task :",       "Configure project", "BUILD SUCCESSFUL",
                                             "BUILD FAILED", "FAILURE: Build",    "What went wrong",
                                             "Execution failed for task", "Gradle Daemon", "Gradle features",
                                             "file://",      "removing resource", "gradle"};

}  // namespace

std::span<const std::string_view> AndroidGradlePlugin::detect_words() const { return kDetectWords; }

Detection AndroidGradlePlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.view();
  // Gradle's own task lines ("> Task :app:compileDebugKotlin") at a line start: a build of this
  // format, above a trace plugin's claim on the stack trace of a failed task inside it.
  if (text.starts_with("> Task :") || contains(text, "\n> Task :")) return {true, 0.95f};
  return {for_each_line(text, [](std::string_view line) { return is_gradle_line(line); }), 0.8f};
}

std::string AndroidGradlePlugin::optimize_resource_warnings(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size();) {
    const auto first = resource_warning(lines[i]);
    if (!first) {
      out += lines[i];
      out += '\n';
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    std::string_view last_name = first->name;
    while (end < lines.size()) {
      const auto next = resource_warning(lines[end]);
      if (!next || next->pkg != first->pkg) break;
      last_name = next->name;
      ++end;
    }
    if (end - i > kResourceFoldAbove) {
      out += "[RES_WARN_AGG: warn removing resource without default value; ";
      out += first->pkg;
      out += ": [";
      out += first->name;
      out += ", ..., ";
      out += last_name;
      out += "] (total " + std::to_string(end - i) + ")]\n";
    } else {
      for (std::size_t k = i; k < end; ++k) {
        out += lines[k];
        out += '\n';
      }
    }
    i = end;
  }
  return out;
}

std::string AndroidGradlePlugin::optimize_jenkins_env(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size();) {
    std::vector<EnvLine> block;
    std::size_t end = i;
    while (end < lines.size()) {
      const auto env = environment_line(lines[end]);
      if (!env) break;
      block.push_back(*env);
      ++end;
    }
    if (block.empty()) {
      out += lines[i];
      out += '\n';
      ++i;
      continue;
    }
    if (block.size() < kEnvFoldFrom) {
      for (std::size_t k = i; k < end; ++k) {
        out += lines[k];
        out += '\n';
      }
    } else {
      // A text that is nothing but the dump keeps every variable; inside a log only the few
      // that name the job and its machine are worth a place.
      const bool whole_text = i == 0 && end == lines.size();
      std::string key_info;
      for (const EnvLine& env : block) {
        if (!whole_text && std::find(std::begin(kKeyVariables), std::end(kKeyVariables), env.name) ==
                               std::end(kKeyVariables))
          continue;
        if (!key_info.empty()) key_info += ", ";
        key_info += env.name;
        key_info += '=';
        key_info += env.value;
      }
      out += "[ENV_BLOCK: " + std::to_string(block.size()) + " vars (key_info: " + key_info + ")]\n";
    }
    i = end;
  }
  return out;
}

CompressResult AndroidGradlePlugin::compress(const Slice& slice, const CompressContext&) const {
  const std::string_view text = slice.view();
  const std::string digest = optimize_jenkins_env(optimize_generic_gradle(optimize_resource_warnings(text)));
  CompressResult result;
  result.tokens.push_back(Token::make_text(CowStr(prefer_non_expanding(text, digest))));
  result.plugin = std::string(kName);
  return result;
}

std::string AndroidGradlePlugin::decompress(std::string text, const RestoreContext&) const { return text; }

}  // namespace vantrel::plugins
