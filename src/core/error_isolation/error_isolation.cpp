/*
 * Turns execution errors into stable code strings, recovers a readable message from a caught
 * exception, and logs it at error level; SafeExecutor::catch_panic calls panic_message and then
 * log_panic.
 */
#include <fmt/format.h>

#include "core/error_isolation/error_isolation.hpp"
#include "core/tracing/observability.hpp"

namespace vantrel {

std::string to_string(const ExecutionError& error) {
  switch (error.kind) {
    case ExecutionErrorKind::PluginPanic: return "E_EXECUTION_PLUGIN_PANIC";
    case ExecutionErrorKind::Timeout: return fmt::format("E_EXECUTION_TIMEOUT:{}ms", error.duration.count());
    case ExecutionErrorKind::InvalidResult: return "E_EXECUTION_INVALID_RESULT";
    case ExecutionErrorKind::Other: return "E_EXECUTION_OTHER:" + error.text;
  }
  // A kind outside the four named ones reads as a panic.
  return "E_EXECUTION_PLUGIN_PANIC";
}

// Rethrowing recovers the payload's type: std::exception gives what(), a string or non-null char*
// passes through, and anything else gives the placeholder.
std::string panic_message(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::string(s) : std::string("<non-string panic payload>");
  } catch (...) {
    return "<non-string panic payload>";
  }
}

void log_panic(const std::string& message) {
  obs::log_lazy(obs::Level::Error, "vantrel::core::error_isolation",
                [&] { return "E_EXECUTION_PLUGIN_PANIC: " + message; });
}

}  // namespace vantrel
