#include "core/utils/latin1.hpp"

#include <cstdint>
#include <cstring>

namespace vantrel {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::size_t kBlock = 32;

// Whether the 32 bytes at `p` are all ASCII.
inline bool ascii_block(const unsigned char* p) noexcept {
  std::uint64_t w[4];
  std::memcpy(w, p, kBlock);
  return ((w[0] | w[1] | w[2] | w[3]) & kHighBits) == 0;
}

}  // namespace

std::size_t latin1_utf8_size(const unsigned char* src, std::size_t n) noexcept {
  // Text is mostly ASCII: whole blocks are checked at once and only a block with a high byte
  // is counted, a word at a time by the high bits it holds.
  std::size_t size = n;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    std::uint64_t w[4];
    std::memcpy(w, src + i, kBlock);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) == 0) continue;
    for (const std::uint64_t x : w) size += static_cast<std::size_t>(__builtin_popcountll(x & kHighBits));
  }
  for (; i < n; ++i) size += src[i] >> 7;
  return size;
}

void latin1_to_utf8(const unsigned char* src, std::size_t n, char* out) noexcept {
  std::size_t i = 0;
  while (i < n) {
    if (i + kBlock <= n && ascii_block(src + i)) {
      std::memcpy(out, src + i, kBlock);
      out += kBlock;
      i += kBlock;
      continue;
    }
    const std::size_t end = i + kBlock <= n ? i + kBlock : n;
    // Within a mixed block, an all-ASCII word is still copied whole.
    for (; i + 8 <= end; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, src + i, 8);
      if ((w & kHighBits) == 0) {
        std::memcpy(out, &w, 8);
        out += 8;
        continue;
      }
      for (std::size_t k = i; k < i + 8; ++k) {
        const unsigned char c = src[k];
        if (c < 0x80) {
          *out++ = static_cast<char>(c);
        } else {
          *out++ = static_cast<char>(0xC0 | (c >> 6));
          *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
      }
    }
    for (; i < end; ++i) {
      const unsigned char c = src[i];
      if (c < 0x80) {
        *out++ = static_cast<char>(c);
      } else {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
}

}  // namespace vantrel

