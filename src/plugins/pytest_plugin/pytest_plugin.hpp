#pragma once

// The "pytest" plugin, made for the console output of pytest runs (plain, verbose, quiet,
// parallel with xdist, with coverage and JUnit XML reports). It keeps the run's first line, the
// "collected" line, one line of result counts ("PYTEST: passed=.. failed=.."), up to eight
// worker, JUnit XML and coverage lines, every failed or errored test (by its result line and its
// short-summary line, test files as path references), the detail lines of the first failures
// ("E ...", "> ...", "file.py:12: KeyError", those naming an error always) under their
// "FAILURES" or "ERRORS" head, a failed doctest example with its expected and actual output as
// written, any other line that reports an error, and the closing result line without its rule.
// Progress and durations are dropped. The lines before a run opens and after its result line
// (tox, nox or a CI job around it) stay as written in their place. Text with no pytest result
// in it stays whole.

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/common/infra_tool_frame.hpp"

namespace vantrel::plugins {

class PytestPlugin final : public InfraToolPlugin {
 public:
  static constexpr std::string_view kName = "pytest";
  static constexpr std::uint8_t kPriority = 97;
  static constexpr CategoryClaim kCategories[] = {{"test"}};
  static constexpr PluginFacts kFacts{.categories = kCategories};

  PytestPlugin();

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
};

// The summary of one pytest run (escape-stripped), or the text itself when it holds no result.
std::string compact_pytest(std::string_view text, const DictionaryEngine& engine);

// The test id ('tests/unit/test_x.py::TestA::test_b[1]') with its file written as a readable
// path reference when the engine holds a dictionary; an id without "::" stays as it is.
std::string compact_test_id(std::string_view test_id, const DictionaryEngine& engine);

}  // namespace vantrel::plugins
