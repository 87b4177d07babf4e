#include "core/utils/worker_pool.hpp"

#include <oneapi/tbb/info.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

#include "core/utils/byte_search.hpp"
#include "core/utils/lines.hpp"
#include "core/utils/sanitizer.hpp"

// ThreadSanitizer does not see into the prebuilt oneTBB library, so neither the scheduler's own
// hand-overs nor the races of the code it runs can be told apart there. Under the sanitizer the
// pool runs on plain threads instead, whose every hand-over the sanitizer sees; the calls, their
// results and the rules for exceptions and fork() are the same.
#ifdef VANTREL_THREAD_SANITIZER
#include <atomic>
#include <deque>
#include <thread>
#else
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#endif

namespace vantrel {

namespace {

#ifdef VANTREL_THREAD_SANITIZER

// One call of for_each_index: the indices are claimed one at a time by whichever thread comes
// first, the caller among them.
struct Job {
  Job(std::size_t count, const std::function<void(std::size_t)>& fn) : n(count), task(&fn) {}

  // Runs indices until none is left unclaimed.
  void work() {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
      if (!failed.load(std::memory_order_relaxed)) {
        try {
          (*task)(i);
        } catch (...) {
          std::lock_guard lock(mutex);
          if (!error) error = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
        }
      }
      std::lock_guard lock(mutex);
      if (++done == n) all_done.notify_all();
    }
  }
  bool claimed() const { return next.load(std::memory_order_relaxed) >= n; }

  const std::size_t n;
  // Valid while an index below n is running: the caller waits for all of them.
  const std::function<void(std::size_t)>* task;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;
  std::exception_ptr error;
};

// The threads of one process's pool. They stay between calls, as the scheduler's threads do, so
// that what a thread keeps for itself (thread_local caches) outlives a call here too.
class Crew {
 public:
  explicit Crew(std::size_t threads) {
    helpers_.reserve(threads - 1);
    for (std::size_t i = 1; i < threads; ++i) helpers_.emplace_back([this] { serve(); });
  }
  ~Crew() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  void run(std::size_t n, const std::function<void(std::size_t)>& task) {
    auto job = std::make_shared<Job>(n, task);
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    wake_.notify_all();
    job->work();
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find(jobs_.begin(), jobs_.end(), job);
      if (it != jobs_.end()) jobs_.erase(it);
    }
    {
      std::unique_lock lock(job->mutex);
      job->all_done.wait(lock, [&] { return job->done == n; });
    }
    if (job->error) std::rethrow_exception(job->error);
  }

  // Runs `errand` on the first helper to come free (there is at least one: a pool of one thread
  // runs its errands itself).
  void enqueue(std::function<void()> errand) {
    {
      std::lock_guard lock(mutex_);
      errands_.push_back(std::move(errand));
    }
    wake_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty() || !errands_.empty(); });
      if (stopping_) return;
      if (!errands_.empty()) {
        std::function<void()> errand = std::move(errands_.front());
        errands_.pop_front();
        lock.unlock();
        errand();
        lock.lock();
        continue;
      }
      const std::shared_ptr<Job> job = jobs_.front();
      if (job->claimed()) {
        jobs_.pop_front();
        continue;
      }
      lock.unlock();
      job->work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  // Calls with indices not yet claimed, oldest first; nested calls queue behind their caller's.
  std::deque<std::shared_ptr<Job>> jobs_;
  // Tasks started beside the callers' work, oldest first.
  std::deque<std::function<void()>> errands_;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

using Backend = Crew;

std::shared_ptr<Backend> make_backend(std::size_t threads) { return std::make_shared<Crew>(threads); }

#else

using Backend = tbb::task_arena;

std::shared_ptr<Backend> make_backend(std::size_t threads) {
  return std::make_shared<tbb::task_arena>(static_cast<int>(threads));
}

#endif

}  // namespace

struct WorkerPool::State {
  std::mutex mutex;
  // The process that made `backend`; after fork() the child's copy names the parent.
  pid_t owner = 0;
  std::shared_ptr<Backend> backend;
  // The process-wide pool holds the scheduler so that, before a fork, it can let the scheduler's
  // threads end; the child and the parent then start fresh threads on their next use.
  bool release_before_fork = false;
#ifndef VANTREL_THREAD_SANITIZER
  tbb::task_scheduler_handle scheduler;
#endif
};

namespace {

// Pools made by a parent process. The child cannot destroy them (that would wait for threads
// the fork did not copy), so they are kept until the process ends.
std::vector<std::shared_ptr<Backend>>& abandoned_backends() {
  static auto* backends = new std::vector<std::shared_ptr<Backend>>();
  return *backends;
}

void abandon(std::shared_ptr<Backend>& backend) { abandoned_backends().push_back(std::move(backend)); }

}  // namespace

struct WorkerPoolInternals {
  // The process-wide pool's state, for the fork handlers. Set once, when the pool is first
  // built (under the function-local static's initialisation); read only by the fork handlers,
  // which take the state's mutex.
  static WorkerPool::State* global_state;

  static std::shared_ptr<Backend> acquire(WorkerPool::State& s, std::size_t threads) {
    std::lock_guard lock(s.mutex);
    const pid_t pid = getpid();
    if (s.backend && s.owner != pid) abandon(s.backend);
    if (!s.backend) {
#ifndef VANTREL_THREAD_SANITIZER
      if (s.release_before_fork && !s.scheduler) s.scheduler = tbb::task_scheduler_handle(tbb::attach{});
#endif
      s.backend = make_backend(threads);
      s.owner = pid;
    }
    return s.backend;
  }

  static void prepare() {
    WorkerPool::State* s = global_state;
    if (s == nullptr) return;
    s->mutex.lock();
    // Only an idle pool can let its threads go; one that is running (another thread of this
    // process is compressing) is replaced in the child instead.
    if (s->backend && s->backend.use_count() == 1 && s->owner == getpid()) {
      s->backend.reset();
#ifndef VANTREL_THREAD_SANITIZER
      (void)tbb::finalize(s->scheduler, std::nothrow);
#endif
    }
  }
  static void after_fork() {
    if (global_state != nullptr) global_state->mutex.unlock();
  }
};

WorkerPool::State* WorkerPoolInternals::global_state = nullptr;

WorkerPool::WorkerPool(std::size_t threads)
    : threads_(std::max<std::size_t>(threads, 1)), state_(std::make_unique<State>()) {}

WorkerPool::~WorkerPool() {
  if (state_->backend && state_->owner != getpid()) abandon(state_->backend);
}

std::size_t WorkerPool::available_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return static_cast<std::size_t>(std::max(tbb::info::default_concurrency(), 1));
}

WorkerPool& WorkerPool::global() {
  // Never destroyed: worker threads may still be ending while the process exits.
  static WorkerPool* pool = [] {
    auto* p = new WorkerPool(available_processors());
    p->state_->release_before_fork = true;
    WorkerPoolInternals::global_state = p->state_.get();
    pthread_atfork(&WorkerPoolInternals::prepare, &WorkerPoolInternals::after_fork,
                   &WorkerPoolInternals::after_fork);
    return p;
  }();
  return *pool;
}

void WorkerPool::for_each_index(std::size_t n, const std::function<void(std::size_t)>& task) {
  if (n == 0) return;
  if (n == 1 || threads_ == 1) {
    for (std::size_t i = 0; i < n; ++i) task(i);
    return;
  }
  const std::shared_ptr<Backend> backend = WorkerPoolInternals::acquire(*state_, threads_);
#ifdef VANTREL_THREAD_SANITIZER
  backend->run(n, task);
#else
  backend->execute([&] {
    // One index per task: the items are large (chunks of 256 KiB and more), and work stealing
    // evens out chunks that take longer than others. While it waits for them, a thread runs
    // only these tasks (and the ones they start), never another call's: what a call keeps per
    // thread (the blocks its dictionary numbers from) stays that call's.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, n, 1),
          [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) task(i);
          },
          tbb::simple_partitioner());
    });
  });
#endif
}

struct WorkerPool::Errand::State {
  std::function<void()> task;
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
  std::exception_ptr error;

  void run() noexcept {
    std::exception_ptr thrown;
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    // What the task holds goes with it, on the thread that ran it.
    task = nullptr;
    {
      std::lock_guard lock(mutex);
      error = thrown;
      ended = true;
    }
    ended_signal.notify_all();
  }
  void await() {
    std::unique_lock lock(mutex);
    ended_signal.wait(lock, [&] { return ended; });
  }
};

void WorkerPool::Errand::wait() {
  if (!state_) return;
  const std::shared_ptr<State> state = std::move(state_);
  state->await();
  if (state->error) std::rethrow_exception(state->error);
}

WorkerPool::Errand::~Errand() {
  if (state_) state_->await();
}

WorkerPool::Errand WorkerPool::start(std::function<void()> task) {
  auto state = std::make_shared<Errand::State>();
  state->task = std::move(task);
  if (threads_ == 1) {
    state->run();
    return Errand(std::move(state));
  }
  const std::shared_ptr<Backend> backend = WorkerPoolInternals::acquire(*state_, threads_);
  // The queued call holds the state too: the handle may be gone by the time the task ends.
  backend->enqueue([state] { state->run(); });
  return Errand(std::move(state));
}

std::vector<std::string_view> line_aligned_parts(std::string_view text, std::size_t parts) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool no_more_lf = false;
  for (std::size_t i = 1; i < parts && start < text.size(); ++i) {
    const std::size_t target = std::max(text.size() / parts * i, start);
    // The part ends with the line that holds its target byte.
    const Line rest = line_at(text, target, LineRule::CrLf, no_more_lf);
    if (!rest.has_lf()) break;
    out.push_back(text.substr(start, rest.next_offset() - start));
    start = rest.next_offset();
  }
  out.push_back(text.substr(start));
  return out;
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// find_by_two_bytes's answer, sixty-four starts at a time where the processor has AVX2: the whole
// input is searched on one thread when it is small or the pool has one, and a search that finds
// nothing (nearly every input) reads all of it.
__attribute__((target("avx2"))) bool occurs_wide(std::string_view text, std::string_view needle, std::size_t a,
                                                 std::size_t b) noexcept {
  const std::size_t n = text.size();
  const std::size_t m = needle.size();
  if (m == 0) return true;
  if (m > n) return false;
  const char* p = text.data();
  const __m256i va = _mm256_set1_epi8(needle[a]);
  const __m256i vb = _mm256_set1_epi8(needle[b]);
  auto both_at = [&](std::size_t i) __attribute__((target("avx2"))) {
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + a)), va),
                            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + b)), vb));
  };
  auto full_match = [&](std::size_t i, std::uint32_t hits) {
    for (; hits != 0; hits &= hits - 1) {
      if (std::memcmp(p + i + static_cast<std::size_t>(__builtin_ctz(hits)), needle.data(), m) == 0) return true;
    }
    return false;
  };
  std::size_t i = 0;
  // Each start with its whole needle inside the text, as find_by_two_bytes reads them.
  for (; i + 63 + m <= n; i += 64) {
    const __m256i low = both_at(i);
    const __m256i high = both_at(i + 32);
    if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high))) continue;
    if (full_match(i, static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) ||
        full_match(i + 32, static_cast<std::uint32_t>(_mm256_movemask_epi8(high))))
      return true;
  }
  // The starts left: an occurrence that starts there lies whole in the rest.
  return find_by_two_bytes(text.substr(i), needle, a, b) != std::string_view::npos;
}
#endif

}  // namespace

bool occurs_in(std::string_view text, std::string_view needle, std::size_t a, std::size_t b) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool wide = __builtin_cpu_supports("avx2") != 0;
  if (wide) return occurs_wide(text, needle, a, b);
#endif
  return find_by_two_bytes(text, needle, a, b) != std::string_view::npos;
}

bool occurs_in_lines(std::string_view text, std::string_view needle, std::size_t a, std::size_t b, WorkerPool& pool) {
  // Below this a part would take less time to search than to hand to a thread.
  constexpr std::size_t kPartedBytes = std::size_t{1} << 20;
  if (text.size() < kPartedBytes || pool.thread_count() < 2) return occurs_in(text, needle, a, b);
  const std::vector<std::string_view> parts = line_aligned_parts(text, pool.thread_count());
  std::vector<std::uint8_t> found(parts.size(), 0);
  pool.for_each_index(parts.size(), [&](std::size_t i) { found[i] = occurs_in(parts[i], needle, a, b) ? 1 : 0; });
  return std::find(found.begin(), found.end(), std::uint8_t{1}) != found.end();
}

}  // namespace vantrel
