#include "core/utils/large_buffer.hpp"

#include <algorithm>

#include <cstdint>

#include "core/utils/worker_pool.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantrel {

void advise_huge_pages(void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || size < kLargeBufferBytes) return;
  constexpr std::uintptr_t kHuge = kHugePageBytes;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void reserve_large(std::string& s, std::size_t capacity) {
  if (capacity <= s.capacity()) return;
  s.reserve(capacity);
  advise_huge_pages(s.data() + s.size(), s.capacity() - s.size());
}

void release_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

const void* release_pages(const void* begin, const void* end) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (last <= first || madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
    return begin;
  return reinterpret_cast<const void*>(last);
#else
  (void)end;
  return begin;
#endif
}

// Has the kernel map the pages of [begin, begin + size) now, a part on each thread of the
// pool: the first touch of a fresh page otherwise happens while the buffer is zero-filled on
// one thread, which for a document of tens of megabytes is a large serial share of writing it.
// Best effort: where the kernel lacks the advice the pages are simply faulted in later.
void populate_pages(char* begin, std::size_t size, WorkerPool& pool) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(begin) + size) / page * page;
  if (last <= first) return;
  const std::uintptr_t pages = (last - first) / page;
  const std::size_t parts = std::min<std::size_t>(pool.thread_count(), pages);
  if (parts < 2) return;
  pool.for_each_index(parts, [&](std::size_t i) {
    const std::uintptr_t from = first + pages * i / parts * page;
    const std::uintptr_t to = first + pages * (i + 1) / parts * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
#else
  (void)begin;
  (void)size;
  (void)pool;
#endif
}

}  // namespace vantrel
