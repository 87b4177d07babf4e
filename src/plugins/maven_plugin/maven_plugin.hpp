#pragma once

// The "maven" plugin, made for Maven build logs. A line loop offers each line to a chain of
// section handlers: runs of dependency downloads, javac warning and error blocks, the surefire
// test section, javadoc generation runs, single download lines, dependency-tree lines and
// separator lines each get a short replacement; every other line is copied. One "[MAVEN] BUILD"
// line summarising the whole log closes the text. Lossy: decompression gives the text back as
// it is. Compiler errors, "[ERROR]" report lines, failed tests and the build result stay
// readable, and when the summary loses every error word of the log, the first input line that
// holds one is appended.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class MavenPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "maven";
  static constexpr std::uint8_t kPriority = 210;
  static constexpr CategoryClaim kCategories[] = {{"maven"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  explicit MavenPlugin(bool fold_javadoc = true, bool fold_downloads = true)
      : fold_javadoc_(fold_javadoc), fold_downloads_(fold_downloads) {}

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // The line loop over one slice text (at least 200 bytes), before the summary is added.
  std::string run_line_loop(std::string_view text, const DictionaryEngine& engine) const;

 private:
  bool fold_javadoc_;
  bool fold_downloads_;
};

namespace maven {

// What a section handler did: the number of lines it took from the current one on (0: it
// declined the line) and the text that replaces them.
struct Section {
  std::size_t consumed = 0;
  std::string text;
};

// Three or more downloads, with the blank and "[INFO]" lines between them, as one
// "[MAVEN] Resolving {} dependencies (details suppressed)" line.
Section fold_dependency_downloads(const std::vector<std::string_view>& lines, std::size_t at);
// A javac warning block as one "[JAVAC] Warning" line per message, in order of first
// appearance, with the number of further places the same message was reported.
Section compress_javac_warnings(const std::vector<std::string_view>& lines, std::size_t at);
// A javac error block as one "[JAVAC] Error" line per error with its detail lines joined;
// Maven's own "[ERROR]" report lines stay.
Section compress_javac_errors(const std::vector<std::string_view>& lines, std::size_t at);
// A surefire section as its totals and the list of failed tests.
Section compress_junit_output(const std::vector<std::string_view>& lines, std::size_t at);

// A surefire totals line ("[INFO] Tests run: 3, Failures: 0, Errors: 0, Skipped: 0"), per-class
// lines with their elapsed time included.
const Regex& TEST_RESULT_RE();

// "[MAVEN] BUILD SUCCESS|FAILURE" with classes compiled, warnings, tests and the total time,
// and a line break; empty when the log states no build result.
std::string extract_build_summary(std::string_view text);

}  // namespace maven

}  // namespace vantrel::plugins
