#pragma once

// Runs a piece of code in a forked child with a changed environment and captures what it
// writes to file descriptor 2, so that tests touching the environment or standard error leave
// the test process alone.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::testsupport {

struct ChildRun {
  std::string stderr_text;  // everything the child wrote to fd 2
  std::string result;       // the text the child's function returned
  bool exited_normally = false;
};

// nullopt as a value unsets the variable.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline void apply_env(const EnvChanges& env) {
  for (const auto& [name, value] : env) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

inline ChildRun run_in_child(const EnvChanges& env, const std::function<std::string()>& fn) {
  ChildRun run;
  int err_pipe[2];
  int res_pipe[2];
  if (::pipe(err_pipe) != 0) return run;
  if (::pipe(res_pipe) != 0) {
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(err_pipe[0]);
    ::close(res_pipe[0]);
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(err_pipe[1]);
    int code = 0;
    try {
      apply_env(env);
      const std::string out = fn();
      std::size_t off = 0;
      while (off < out.size()) {
        const ssize_t n = ::write(res_pipe[1], out.data() + off, out.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
    } catch (...) {
      code = 3;
    }
    ::close(res_pipe[1]);
    ::_exit(code);
  }
  ::close(err_pipe[1]);
  ::close(res_pipe[1]);
  if (pid < 0) {
    ::close(err_pipe[0]);
    ::close(res_pipe[0]);
    return run;
  }
  pollfd fds[2] = {{err_pipe[0], POLLIN, 0}, {res_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.stderr_text, &run.result};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exited_normally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Tests of process-wide tables that are fixed on first use (the route table, the interface
// language, the classifier's model) need a process in which nothing has read them yet. Such a
// suite is declared with VANTREL_FRESH_PROCESS_SUITE(Suite) and guards each test with
// in_fresh_process(suite) (skipping otherwise); one ordinary test starts it with
// run_suite_in_fresh_process: a new copy of this test program that runs only that suite, with
// `env` applied, and passes or fails on that run. gtest's report of that run lands in the
// result's stderr_text. The test program's main (test_main.cpp) leaves the declared suites out
// of every other run and listing, so that ctest and a plain run of the program count each of
// their tests once, through the test that starts them, never as skipped.
inline constexpr const char* kFreshProcessVariable = "VANTREL_TEST_FRESH_PROCESS";

inline std::vector<std::string>& fresh_process_suites() {
  static std::vector<std::string> suites;
  return suites;
}

inline bool declare_fresh_process_suite(const char* suite) {
  fresh_process_suites().emplace_back(suite);
  return true;
}

#define VANTREL_FRESH_PROCESS_SUITE(suite)                      \
  [[maybe_unused]] static const bool vantrel_fresh_suite_##suite = \
      ::vantrel::testsupport::declare_fresh_process_suite(#suite)

// The gtest filter that leaves the declared suites out of `filter`; `filter` itself in a fresh
// process started for one of them.
inline std::string filter_without_fresh_process_suites(std::string filter) {
  if (std::getenv(kFreshProcessVariable) != nullptr) return filter;
  bool first = filter.find('-') == std::string::npos;
  for (const std::string& suite : fresh_process_suites()) {
    filter += first ? "-" : ":";
    filter += suite + ".*";
    first = false;
  }
  return filter;
}

inline bool in_fresh_process(std::string_view suite) {
  const char* value = std::getenv(kFreshProcessVariable);
  return value != nullptr && suite == value;
}

inline ChildRun run_suite_in_fresh_process(const std::string& suite, EnvChanges env) {
  env.emplace_back(kFreshProcessVariable, suite);
  // The suite runs whole: a sharded run of the program (GTEST_TOTAL_SHARDS) would hand the copy
  // its share of the suite's tests only, often none.
  env.emplace_back("GTEST_TOTAL_SHARDS", std::nullopt);
  env.emplace_back("GTEST_SHARD_INDEX", std::nullopt);
  const std::string filter = "--gtest_filter=" + suite + ".*";
  return run_in_child(env, [&]() -> std::string {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::execl("/proc/self/exe", "vantrel_tests", filter.c_str(), static_cast<char*>(nullptr));
    return "exec failed";
  });
}

// Whether a fresh-process run passed: it exited cleanly, ran at least one test and skipped none.
inline bool fresh_run_passed(const ChildRun& run) {
  return run.exited_normally && run.result.empty() &&
         run.stderr_text.find("[  PASSED  ]") != std::string::npos &&
         run.stderr_text.find("[  PASSED  ] 0 tests") == std::string::npos &&
         run.stderr_text.find("SKIPPED") == std::string::npos &&
         run.stderr_text.find("FAILED") == std::string::npos;
}

}  // namespace vantrel::testsupport
