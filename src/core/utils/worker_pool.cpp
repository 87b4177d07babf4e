#include "core/utils/worker_pool.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/utils/lines.hpp"

namespace vantrel {

struct WorkerPool::State {
  std::mutex mutex;
  // The process that made `arena`; after fork() the child's copy names the parent.
  pid_t owner = 0;
  std::shared_ptr<tbb::task_arena> arena;
  // The process-wide pool holds the scheduler so that, before a fork, it can let the scheduler's
  // threads end; the child and the parent then start fresh threads on their next use.
  bool release_before_fork = false;
  tbb::task_scheduler_handle scheduler;
};

namespace {

// Arenas made by a parent process. The child cannot destroy them (that would wait for threads
// the fork did not copy), so they are kept until the process ends.
std::vector<std::shared_ptr<tbb::task_arena>>& abandoned_arenas() {
  static auto* arenas = new std::vector<std::shared_ptr<tbb::task_arena>>();
  return *arenas;
}

}  // namespace

struct WorkerPoolInternals {
  static WorkerPool::State* global_state;

  static std::shared_ptr<tbb::task_arena> acquire(WorkerPool::State& s, std::size_t threads) {
    std::lock_guard lock(s.mutex);
    const pid_t pid = getpid();
    if (s.arena && s.owner != pid) abandoned_arenas().push_back(std::move(s.arena));
    if (!s.arena) {
      if (s.release_before_fork && !s.scheduler) s.scheduler = tbb::task_scheduler_handle(tbb::attach{});
      s.arena = std::make_shared<tbb::task_arena>(static_cast<int>(threads));
      s.owner = pid;
    }
    return s.arena;
  }

  static void prepare() {
    WorkerPool::State* s = global_state;
    if (s == nullptr) return;
    s->mutex.lock();
    // Only an idle pool can let its threads go; one that is running (another thread of this
    // process is compressing) is replaced in the child instead.
    if (s->arena && s->arena.use_count() == 1 && s->owner == getpid()) {
      s->arena.reset();
      (void)tbb::finalize(s->scheduler, std::nothrow);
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
  if (state_->arena && state_->owner != getpid()) abandoned_arenas().push_back(std::move(state_->arena));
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
  const std::shared_ptr<tbb::task_arena> arena = WorkerPoolInternals::acquire(*state_, threads_);
  // The scheduler orders the calls after the hand-over and the caller after the calls, but it
  // does so inside a library that race detectors do not see; these two atomics state the same
  // order where they can see it, at the cost of one atomic operation per call.
  std::atomic<bool> handed_over{false};
  handed_over.store(true, std::memory_order_release);
  std::atomic<std::size_t> finished{0};
  arena->execute([&] {
    // One index per task: the items are large (chunks of 256 KiB and more), and work stealing
    // evens out chunks that take longer than others.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          (void)handed_over.load(std::memory_order_acquire);
          for (std::size_t i = r.begin(); i != r.end(); ++i) task(i);
          finished.fetch_add(r.size(), std::memory_order_release);
        },
        tbb::simple_partitioner());
  });
  (void)finished.load(std::memory_order_acquire);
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

}  // namespace vantrel
