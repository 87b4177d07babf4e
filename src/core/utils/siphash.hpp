#pragma once

// SipHash with 64-bit output, keyed by two 64-bit words. The duplicate tables identify texts
// by SipHash-1-3 with both keys zero.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel {

// Incremental SipHash-c-d: feed bytes with `write`, read the digest with `finish`.
template <int CRounds, int DRounds>
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1) noexcept;

  void write(std::string_view bytes) noexcept;
  void write_byte(std::uint8_t byte) noexcept;
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t m) noexcept;

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // pending bytes, little-endian
  std::size_t tail_len_ = 0;   // number of pending bytes (0..7)
  std::uint64_t length_ = 0;   // total bytes written
};

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// SipHash-1-3 of the bytes with both keys zero.
std::uint64_t siphash13(std::string_view bytes) noexcept;
// SipHash-1-3 with both keys zero of the bytes followed by the one byte `last`, without copying
// them.
std::uint64_t siphash13_with_last_byte(std::string_view bytes, std::uint8_t last) noexcept;

}  // namespace vantrel
