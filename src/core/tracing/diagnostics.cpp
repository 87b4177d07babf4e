#include "core/tracing/diagnostics.hpp"

#include <fcntl.h>
#include <atomic>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/tracing/observability.hpp"
#include "core/utils/lines.hpp"
#include "utils/unicode.hpp"

namespace vantrel::obs {

namespace {

constexpr std::string_view kTag = "[VT_MON]";
constexpr std::string_view kLogTarget = "vantrel::core::observability";

void write_stderr_line(std::string line) {
  line.push_back('\n');
  write_stderr(line);
}

// "MemAvailable:  123456 kB" from /proc/meminfo, in bytes.
std::optional<uint64_t> meminfo_available() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > (1u << 20)) break;
  }
  ::close(fd);
  constexpr std::string_view kKey = "MemAvailable:";
  for (const Line& cut : Lines(text)) {
    const std::string_view line = cut.text;
    if (!line.starts_with(kKey)) continue;
    std::size_t i = kKey.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    uint64_t kib = 0;
    bool any = false;
    for (; i < line.size() && unicode::is_ascii_digit(line[i]); ++i) {
      any = true;
      kib = kib * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    if (!any) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<std::string_view> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!unicode::is_valid_utf8(v)) return std::nullopt;
  return v;
}

bool verbose_from(std::optional<std::string_view> value) {
  if (!value) return false;
  if (*value == "1") return true;
  constexpr std::string_view kTrue = "true";
  if (value->size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < kTrue.size(); ++i) {
    if (unicode::ascii_lower((*value)[i]) != kTrue[i]) return false;
  }
  return true;
}

unsigned __int128 min_ms_from(std::optional<std::string_view> value) {
  if (!value) return kDefaultMinMs;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefaultMinMs;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  unsigned __int128 n = 0;
  for (char c : v) {
    if (!unicode::is_ascii_digit(c)) return kDefaultMinMs;
    const auto d = static_cast<unsigned>(c - '0');
    if (n > (kMax - d) / 10) return kDefaultMinMs;  // more than 128 bits
    n = n * 10 + d;
  }
  return n;
}

bool writes_end_line(bool verbose, unsigned __int128 elapsed_ms, unsigned __int128 min_ms) {
  return verbose || elapsed_ms >= min_ms;
}

namespace {

// Writes the digits right-aligned into buf and returns where they start.
char* write_digits(unsigned __int128 value, char* end) {
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return p;
}

}  // namespace

std::string to_decimal(unsigned __int128 value) {
  char buf[48];
  char* end = buf + sizeof buf;
  return std::string(write_digits(value, end), end);
}

std::string to_decimal(__int128 value) {
  char buf[48];
  char* end = buf + sizeof buf;
  if (value >= 0) return std::string(write_digits(static_cast<unsigned __int128>(value), end), end);
  // Negated in unsigned arithmetic, so that the smallest value does not overflow.
  char* p = write_digits(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value), end);
  *--p = '-';
  return std::string(p, end);
}

std::string start_line(std::string_view scope, std::string_view action) {
  std::string line;
  line.reserve(kTag.size() + scope.size() + action.size() + 32);
  line.append(kTag).append(" event=start scope=").append(scope).append(" action=").append(action);
  return line;
}

std::string end_line(std::string_view scope, std::string_view action, unsigned __int128 elapsed_ms,
                     __int128 mem_avail_delta_bytes,
                     const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line;
  line.reserve(kTag.size() + scope.size() + action.size() + 96);
  line.append(kTag).append(" event=end scope=").append(scope).append(" action=").append(action);
  line.append(" elapsed_ms=").append(to_decimal(elapsed_ms));
  line.append(" mem_avail_delta_bytes=").append(to_decimal(mem_avail_delta_bytes));
  line.push_back(' ');  // also without fields, so such a line ends in a blank
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line.append(fields[i].first).push_back('=');
    line.append(fields[i].second);
  }
  return line;
}

}  // namespace detail

bool monitor_verbose() { return detail::verbose_from(detail::env_utf8("VT_MON_VERBOSE")); }

uint64_t available_memory_bytes() {
  if (auto v = meminfo_available()) return *v;
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

ScopeProbe::ScopeProbe(std::string_view scope, std::string_view action)
    : scope_(scope), action_(action), memory_at_start_(available_memory_bytes()) {
  const bool verbose = monitor_verbose();
  if (verbose || enabled()) {
    std::string line = detail::start_line(scope_, action_);
    log(Level::Debug, kLogTarget, line);
    if (verbose) write_stderr_line(std::move(line));
  }
  // Taken last, so that the probe's own start-up is not part of the step.
  start_ = std::chrono::steady_clock::now();
}

ScopeProbe::~ScopeProbe() {
  try {
    close();
  } catch (...) {
    // Out of memory while building a diagnostics line: the line is lost, the step is not.
  }
}

ScopeProbe& ScopeProbe::add_field(std::string_view key, uint64_t value) {
  fields_.emplace_back(std::string(key), std::to_string(value));
  return *this;
}

void ScopeProbe::close() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
  const unsigned __int128 elapsed_ms =
      ns.count() > 0 ? static_cast<unsigned __int128>(ns.count()) / 1'000'000 : 0;
  const bool verbose = monitor_verbose();
  const bool write =
      detail::writes_end_line(verbose, elapsed_ms,
                              verbose ? detail::kDefaultMinMs : detail::min_ms_from(detail::env_utf8("VT_MON_MIN_MS")));
  // The memory statistics are only worth reading when the line goes somewhere.
  if (!write && !enabled()) return;
  const __int128 delta =
      static_cast<__int128>(available_memory_bytes()) - static_cast<__int128>(memory_at_start_);
  std::string line = detail::end_line(scope_, action_, elapsed_ms, delta, fields_);
  log(Level::Info, kLogTarget, line);
  if (write) write_stderr_line(std::move(line));
}

namespace {
// Numbers the profilers of the process (see shard_for_this_thread); written only by the
// constructor, an atomic increment.
std::atomic<std::uint64_t> g_next_profiler_id{1};
}  // namespace

Profiler::Profiler() : id_(g_next_profiler_id.fetch_add(1)) {}

Profiler::Shard& Profiler::shard_for_this_thread() {
  // Keyed by the profiler's id, not its address, so a profiler built where an old one stood
  // never inherits that one's shard. Written only here, by the thread it belongs to; the shards
  // are shared with the profiler, which sums them under their own locks.
  //
  // The last shard found is kept in plain thread-locals too: the profiler is asked once per
  // paragraph step, and those need no guard for first use as the vector does. The shard lives
  // while `mine` holds it, and an id is never given twice, so a hit is always this one's shard.
  thread_local std::uint64_t last_id = 0;
  thread_local Shard* last_shard = nullptr;
  if (last_id == id_) return *last_shard;
  thread_local std::vector<std::pair<std::uint64_t, std::shared_ptr<Shard>>> mine;
  Shard* found = nullptr;
  for (const auto& [id, shard] : mine) {
    if (id == id_) found = shard.get();
  }
  if (found == nullptr) {
    auto shard = std::make_shared<Shard>();
    {
      std::lock_guard<std::mutex> lock(registry_mutex_);
      shards_.push_back(shard);
    }
    mine.emplace_back(id_, shard);
    found = shard.get();
  }
  last_id = id_;
  last_shard = found;
  return *found;
}

Profiler::Slot& Profiler::slot_for_this_thread(std::string_view name) {
  Shard& shard = shard_for_this_thread();
  for (Slot& s : shard.slots) {
    if (s.name == name) return s;
  }
  std::lock_guard<std::mutex> lock(shard.mutex);
  return shard.slots.emplace_back(std::string(name));
}

namespace {
// The slot's thread is the count's only writer: no read-modify-write is needed.
void count_one(Profiler::Slot& slot) noexcept {
  slot.count.store(slot.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
}  // namespace

void Profiler::record(std::string_view name, unsigned __int128 milliseconds) {
  Slot& slot = slot_for_this_thread(name);
  count_one(slot);
  if (milliseconds == 0) return;
  std::lock_guard<std::mutex> lock(shard_for_this_thread().mutex);
  slot.total_ms += milliseconds;
}

std::optional<ProfileEntry> Profiler::entry(std::string_view name) const {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  std::optional<ProfileEntry> total;
  for (const auto& shard : shards_) {
    std::lock_guard<std::mutex> shard_lock(shard->mutex);
    for (const Slot& s : shard->slots) {
      if (s.name != name) continue;
      if (!total) total = ProfileEntry{};
      total->count += s.count.load(std::memory_order_relaxed);
      total->total_ms += s.total_ms;
    }
  }
  return total;
}

Profiler& GLOBAL_PROFILER() {
  static Profiler profiler;
  return profiler;
}

void record_profile(std::string_view name, unsigned __int128 milliseconds) {
  GLOBAL_PROFILER().record(name, milliseconds);
}

void ProfileCounters::count_first(std::size_t which) {
  // A thread's id may be given again once it has ended; its table outlives it, and with the
  // thread gone nobody else writes there.
  const std::thread::id me = std::this_thread::get_id();
  if (me != thread_) {
    slots_.fill(nullptr);
    thread_ = me;
  }
  Profiler::Slot*& slot = slots_[which];
  if (slot == nullptr) slot = &GLOBAL_PROFILER().slot_for_this_thread(names_[which]);
  count_one(*slot);
}

}  // namespace vantrel::obs
