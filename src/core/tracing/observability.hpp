#pragma once

// Trace spans and leveled log records. Both cost one relaxed atomic load unless a sink is
// installed; the module installs none, tests and tools may.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace vantrel::obs {

enum class Level { Error, Warn, Info, Debug };

std::string_view to_string(Level level);

// Receives span entries/exits and log records. Installed process-wide; nullptr removes it.
struct Sink {
  virtual ~Sink() = default;
  virtual void span_enter(std::string_view name) = 0;
  virtual void span_exit(std::string_view name) = 0;
  virtual void log(Level level, std::string_view target, std::string_view message) = 0;
};

// The sink must outlive its installation.
void install_sink(Sink* sink);

// Writes the text to file descriptor 2 in as few writes as the system allows (a whole line in
// one write, so lines of several threads interleave only line by line). A failed write is
// dropped: diagnostics must never disturb the work they describe.
void write_stderr(std::string_view text);

namespace detail {
extern std::atomic<Sink*> g_sink;
}

inline bool enabled() { return detail::g_sink.load(std::memory_order_relaxed) != nullptr; }

// RAII span named after the operation that opens it.
class Span {
 public:
  explicit Span(std::string_view name) : name_(name), sink_(detail::g_sink.load(std::memory_order_acquire)) {
    if (sink_) sink_->span_enter(name_);
  }
  ~Span() {
    if (sink_) sink_->span_exit(name_);
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::string_view name_;
  Sink* sink_;
};

// Writes a log record when a sink is installed. The message is only built when one is,
// so callers pass a callable for anything costly.
void log(Level level, std::string_view target, std::string_view message);

template <typename MakeMessage>
inline auto log_lazy(Level level, std::string_view target, MakeMessage&& make)
    -> decltype(std::string(make()), void()) {
  if (enabled()) log(level, target, make());
}

}  // namespace vantrel::obs

#define VT_CONCAT_INNER(a, b) a##b
#define VT_CONCAT(a, b) VT_CONCAT_INNER(a, b)
#define VT_SPAN(name) ::vantrel::obs::Span VT_CONCAT(vt_span_, __LINE__)(name)
