#pragma once

// Isolation of plugin calls: an unexpected abort (a C++ exception) inside a plugin becomes an
// error value instead of ending the run.

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "core/utils/result.hpp"

namespace vantrel {

enum class ExecutionErrorKind { PluginPanic, Timeout, InvalidResult, Other };

struct ExecutionError {
  ExecutionErrorKind kind = ExecutionErrorKind::PluginPanic;
  std::string text;                          // for Other
  std::chrono::milliseconds duration{0};     // for Timeout
};

// "E_EXECUTION_PLUGIN_PANIC", "E_EXECUTION_TIMEOUT:{ms}ms", "E_EXECUTION_INVALID_RESULT",
// "E_EXECUTION_OTHER:{text}".
std::string to_string(const ExecutionError& error);

// The message an exception carries, or "<non-string panic payload>".
std::string panic_message(std::exception_ptr ep);

// Logs "E_EXECUTION_PLUGIN_PANIC: {message}" at error level.
void log_panic(const std::string& message);

struct SafeExecutor {
  std::chrono::milliseconds timeout{1000};  // kept for reporting; calls always run to completion
  bool catch_panics = true;

  // Runs `call`; with `catch_panics`, an exception it throws is logged and returned as the
  // panic error. Without it the exception travels on to the caller.
  template <typename F>
  auto catch_panic(F&& call) const -> Result<decltype(call()), ExecutionError> {
    if (!catch_panics) return call();
    try {
      return call();
    } catch (...) {
      log_panic(panic_message(std::current_exception()));
      return make_err(ExecutionError{ExecutionErrorKind::PluginPanic, {}, {}});
    }
  }
};

}  // namespace vantrel
