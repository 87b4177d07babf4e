#pragma once

// The "rust_go" plugin, made for what cargo and the go tool print: rustc diagnostics, cargo
// build, test and warning output, go test runs and go panics with their goroutine stacks.
// It folds the long blocks first (a run of "Compiling" lines, a warning block, a cargo or go
// test block) into "[CARGO] ", "[TEST] " and "[GO TEST] " summaries (a failed or skipped go test
// keeps what it printed), then writes the file of
// each rustc location line ("  --> src/main.rs:2:5") and go stack frame line as a path
// reference, drops the markers of the rustc gutter lines (keeping the labels they point with),
// and, when rustc error codes repeat, counts them in an "[ERROR_STATS]" line in front; every
// diagnostic stays with its location. Decompression puts the files back into the location and
// frame lines and leaves every other byte alone; the folded blocks stay folded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

class RustGoPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "rust_go";
  static constexpr std::uint8_t kPriority = 185;
  static constexpr CategoryClaim kCategories[] = {{"cargo"}, {"golang"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  RustGoPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  bool has_byte_test() const override { return true; }
  // A line of cargo test's terse progress ("....F. 12/40") among the lines detection reads:
  // the one way to a claim that no word shows.
  bool may_claim_without_words(std::string_view text) const override;
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;
  const std::vector<std::string>& next_plugins() const override {
    static const std::vector<std::string> kNext{"smart_path"};
    return kNext;
  }

  // The first pass: the four kinds of long block folded into summaries, every other line
  // copied with its own line end.
  static std::string apply_advanced_compression(std::string_view text);
  // "[ERROR_STATS] error[E0308] occurred 2 times; ..." with its line end when some rustc error
  // code occurs on more than one line of the text; empty otherwise.
  static std::string extract_error_code_stats(std::string_view text);

 private:
  // Shared handles on the process-wide compiled patterns.
  Regex location_re_;
  Regex goroutine_re_;
  Regex frame_re_;
};

// "running N test(s)": the head line of a cargo test block.
bool is_cargo_test_head(std::string_view line);
// Passed, failed and ignored counts of a "test result:" line.
struct TestResultCounts {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t ignored = 0;
};
std::optional<TestResultCounts> parse_test_result(std::string_view line);
// The line of dots and letters that cargo test prints in its terse format.
const Regex& dot_progress_re();

}  // namespace vantrel::plugins
