#pragma once

// The "ndjson" plugin, made for `go test -json` event streams. The events are read, grouped by
// package and test and replaced by a short report: one "PKG: " line per package followed by what
// the package printed outside its tests (a crash, what TestMain printed, its FAIL line), one
// line per failed test (followed by the first lines it printed: its messages are why it failed)
// and per slow passing test, and a "SUMMARY: " total line. Lines of the stream that are no event
// (go writes a build failure as plain text, to stderr) stay as written at the head of the
// report. Package import paths become path references, which decompression resolves again; the
// rest of the report is lossy by design.
//
// Other newline-delimited JSON (application logs, exports) is not claimed: its only form here,
// first and last five lines around a count, would silently drop every event in between, errors
// included. Such streams are left to the plugins that keep them restorable.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_interface/plugin.hpp"
#include "core/utils/regex.hpp"

namespace vantrel::plugins {

// One event as `go test -json` writes it.
struct GoTestEvent {
  std::optional<std::string> time;
  std::string action;
  std::optional<std::string> package;
  std::optional<std::string> test;
  std::optional<std::string> output;
  std::optional<double> elapsed;
};

enum class TestState : std::uint8_t { Pass, Fail, Skip };

struct TestInfo {
  std::string name;
  TestState state = TestState::Pass;
  std::optional<double> elapsed;
  std::vector<std::string> output;
};

struct PackageInfo {
  std::string name;
  std::map<std::string, TestInfo, std::less<>> tests;
  // What tests printed before their first result, by test name: go test reports a test's
  // messages before the result that makes the test known.
  std::map<std::string, std::vector<std::string>, std::less<>> early_output;
  // What the package printed outside its tests, in order: an init panic, what TestMain printed,
  // its FAIL lines. go test's pass verdicts ("PASS", "ok  \t...") are left out: the report's
  // package line says as much.
  std::vector<std::string> output;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;

  // Records a result; a test that changes state moves from one counter to the other. A test
  // becoming known takes what it printed so far.
  void update_test(std::string_view test, TestState state, std::optional<double> elapsed);
  // Appends an output line to a test, known or not yet known.
  void add_test_output(std::string_view test, std::string_view text);
};

using PackageMap = std::map<std::string, PackageInfo, std::less<>>;

// A `go test -json` stream as read: its events, and its lines that hold none (build output,
// which go writes as plain text), as written and in order.
struct GoTestStream {
  std::vector<GoTestEvent> events;
  // Each with the number of events before it.
  std::vector<std::pair<std::size_t, std::string>> plain_lines;
};

struct GoTestReport {
  PackageMap packages;
  // What belongs to no package, as written and in order: the plain lines (but a package's
  // "FAIL\t<package> [build failed]" line) and the output of events that name no package.
  std::vector<std::string> loose_lines;
};

class NdjsonPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "ndjson";
  static constexpr std::uint8_t kPriority = 145;

  NdjsonPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  Detection detect(const Slice& slice) const override;
  std::span<const std::string_view> detect_words() const override;
  bool reads_whole_documents() const override { return true; }
  CompressResult compress(const Slice& slice, const CompressContext& context) const override;
  std::string decompress(std::string text, const RestoreContext& context) const override;

  // Whether a go test action member ("Action":"run", ...) stands somewhere in the text.
  bool is_go_test_json(std::string_view text) const;
  // The valid events of the text's lines, in order, and the lines that hold none.
  static GoTestStream parse_go_test_events(std::string_view text);
  // One event read strictly from a JSON object: nothing when a member is repeated, has the
  // wrong type, "Action" is missing or the JSON is bad.
  static std::optional<GoTestEvent> read_event(std::string_view object);
  GoTestReport aggregate_go_test_events(const GoTestStream& stream) const;
  std::string render_go_test_summary(const GoTestReport& report, const DictionaryEngine& engine) const;
  // More than 10 lines: the first and last five around a "... N lines truncated ..." line.
  static std::string compress_generic_ndjson(std::string_view text);

 private:
  std::uint64_t max_failure_lines_ = 10;
  bool go_test_report_ = true;
  bool failure_output_ = true;
  // Shared handle on the process-wide compiled pattern.
  Regex action_re_;
};

}  // namespace vantrel::plugins
