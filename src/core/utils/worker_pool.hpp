#pragma once

// The pool of worker threads that large inputs are compressed on. One pool serves the whole
// process; it is sized to the processors the process may run on and is made anew in a child
// process after fork(), whose copy of the parent's threads does not exist.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string_view>
#include <vector>

namespace vantrel {

// `text` cut into at most `parts` consecutive pieces of about equal size, each cut just after a
// line feed, for work on the pool that must not split a line (or a UTF-8 sequence). The pieces
// cover the text exactly, in order.
std::vector<std::string_view> line_aligned_parts(std::string_view text, std::size_t parts);

class WorkerPool;

// Whether `needle` occurs in `text`, searched on this thread: find_by_two_bytes's answer
// (byte_search.hpp, by the needle's bytes at `a` and `b`), sixty-four starts at a time where the
// processor has AVX2.
bool occurs_in(std::string_view text, std::string_view needle, std::size_t a, std::size_t b) noexcept;

// Whether `needle`, which holds no line feed, occurs in `text`: find_by_two_bytes's answer
// (byte_search.hpp, by the needle's bytes at `a` and `b`). A long text is searched in
// line-aligned parts side by side on `pool`: an occurrence holds no line feed, so it lies whole
// in one part.
bool occurs_in_lines(std::string_view text, std::string_view needle, std::size_t a, std::size_t b, WorkerPool& pool);

class WorkerPool {
 public:
  // A pool of `threads` threads (at least 1); the thread that hands work in is one of them.
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process-wide pool, sized to the processors in the process's CPU affinity mask.
  static WorkerPool& global();

  std::size_t thread_count() const noexcept { return threads_; }

  // Calls task(i) for every i below n on the pool and returns once all calls have ended. An
  // exception thrown by a call is rethrown here (calls not yet started are then skipped).
  void for_each_index(std::size_t n, const std::function<void(std::size_t)>& task);

  // A task handed to the pool to run beside the caller's own work, on the first of the pool's
  // threads to come free, while the caller goes on (and may hand the pool more work meanwhile).
  class Errand {
   public:
    struct State;
    explicit Errand(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    Errand(Errand&&) noexcept = default;
    Errand& operator=(Errand&&) = delete;
    Errand(const Errand&) = delete;
    Errand& operator=(const Errand&) = delete;
    // Waits for the task to end; what the task threw is rethrown here, once.
    void wait();
    // Waits too: what the task refers to outlives it.
    ~Errand();

   private:
    std::shared_ptr<State> state_;
  };
  // Starts `task` beside the caller. On a pool of one thread the task has run by the time this
  // returns: there is no other thread to run it on.
  Errand start(std::function<void()> task);

  // f of every item; the results are in the order of the items, whatever order the calls end in.
  template <typename T, typename F>
  auto ordered_map(const std::vector<T>& items, F&& f) -> std::vector<std::invoke_result_t<F&, const T&>> {
    using R = std::invoke_result_t<F&, const T&>;
    std::vector<std::optional<R>> slots(items.size());
    for_each_index(items.size(), [&](std::size_t i) { slots[i].emplace(f(items[i])); });
    std::vector<R> out;
    out.reserve(items.size());
    for (auto& slot : slots) out.push_back(std::move(*slot));
    return out;
  }

  // Number of processors this process may run on (at least 1).
  static std::size_t available_processors() noexcept;

 private:
  struct State;
  friend struct WorkerPoolInternals;

  std::size_t threads_;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel
