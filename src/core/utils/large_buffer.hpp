#pragma once

// Buffers of a whole large text. Restoring a document writes several of them from end to end
// right after they are allocated (the joined text, each plugin that rewrites its records, the
// interpreter's string); the allocator takes fresh pages from the kernel for each, and faulting
// them in 4 KiB at a time costs about as much as writing them. Transparent huge pages, where
// the kernel offers them on request, take 512 times fewer faults.

#include <cstddef>
#include <string>

namespace vantrel {

class WorkerPool;

// Below this a buffer is left to the allocator as it is.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// The size of a transparent huge page on x86-64.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for huge pages over the whole 2 MiB-aligned pages inside [data, data + size) that are not
// yet written. Only advice: nothing changes where the kernel lacks it, and the bytes stay as
// they are. A buffer under kLargeBufferBytes is left alone.
void advise_huge_pages(void* data, std::size_t size) noexcept;

// s.reserve(capacity), with the new room advised as above.
void reserve_large(std::string& s, std::size_t capacity);

// Hands the free pages of every thread's heap back to the kernel (glibc: malloc_trim). Memory a
// worker thread allocated and another thread freed stays with the worker's heap otherwise, and
// counts in the process's resident size as if still in use.
void release_free_memory() noexcept;

// Hands back to the kernel the pages that lie whole inside [begin, end) of a buffer whose bytes
// there will not be read again (reading them gives zeros); the buffer stays allocated. For a
// buffer copied elsewhere piece by piece, so that source and copy are not both whole at once.
// Returns where the pages handed back end (`begin` where there were none), where the next
// piece's may start.
const void* release_pages(const void* begin, const void* end) noexcept;

// Has the kernel map the pages of [begin, begin + size) now, a part on each thread of the pool,
// before a buffer that was only reserved is written from end to end (see large_buffer.cpp).
void populate_pages(char* begin, std::size_t size, WorkerPool& pool);

}  // namespace vantrel
