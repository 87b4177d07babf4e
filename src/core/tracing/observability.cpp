#include "core/tracing/observability.hpp"

#include <unistd.h>

#include <cerrno>

namespace vantrel::obs {

namespace detail {
// The installed sink, or null (the module installs none). Written by install_sink only, read
// on every log call; an atomic, so a sink installed while other threads log is seen whole.
std::atomic<Sink*> g_sink{nullptr};
}

std::string_view to_string(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
  }
  return "UNKNOWN";
}

void install_sink(Sink* sink) { detail::g_sink.store(sink, std::memory_order_release); }

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void log(Level level, std::string_view target, std::string_view message) {
  if (Sink* s = detail::g_sink.load(std::memory_order_acquire)) s->log(level, target, message);
}

}  // namespace vantrel::obs
