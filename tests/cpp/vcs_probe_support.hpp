#pragma once

// Runs the version-control compaction probe (tests/probe) as the separate program it is: one
// entry over one input, with the exit code and both output streams. "--routes=test" in the
// arguments presets the route table in that process only.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct ProbeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline ProbeRun run_probe(const std::string& args, const std::string& input) {
  const auto dir = std::filesystem::temp_directory_path() / ("vcs_probe_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in", std::ios::binary);
    in << input;
  }
  const std::string cmd = std::string("'") + VCS_COMPACT_PROBE + "' " + args + " < '" + (dir / "in").string() + "' > '" +
                          (dir / "out").string() + "' 2> '" + (dir / "err").string() + "'";
  const int status = std::system(cmd.c_str());
  ProbeRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return run;
}

// The probe's output for one entry run with the test route capability; a failed run fails the
// calling test.
inline std::string routed(const std::string& entry, const std::string& input) {
  const ProbeRun r = run_probe("--routes=test " + entry, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// One row of a table of text operations: what it shows, the operation, its input and output.
struct TextCase {
  const char* what;
  std::string (*fn)(std::string_view);
  std::string input;
  std::string expected;
};

inline void run_text_cases(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.fn(c.input), c.expected);
  }
}

}  // namespace testsupport
