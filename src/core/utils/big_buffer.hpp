#pragma once

// Large text buffers: a buffer that is about to be filled with many megabytes asks the kernel
// for huge pages, so that filling it takes a few page faults instead of one per 4 KiB page
// (on a fresh buffer of a large text, the faults cost about as much as the copying).

#include <cstddef>
#include <string>

namespace vantrel {

// Buffers from this size on are advised.
inline constexpr std::size_t kBigBufferBytes = std::size_t{8} << 20;

// Advises the whole 2 MiB pages inside [data, data + size) for huge pages when the buffer is
// large. Only a hint: where the system has none, nothing changes.
void advise_huge_pages(const void* data, std::size_t size) noexcept;

// Reserves `capacity` bytes in `s` and advises the buffer as above.
void reserve_big(std::string& s, std::size_t capacity);

}  // namespace vantrel
