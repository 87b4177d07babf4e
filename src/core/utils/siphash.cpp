#include "core/utils/siphash.hpp"

#include <bit>
#include <cstring>

namespace vantrel {

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

inline std::uint64_t load_le64(const unsigned char* p) noexcept {
  // One load where the processor is little-endian: the compiler does not see the byte loop as
  // one, and the loop cost eight loads and fourteen shifts and ors per word of every line.
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t m;
    std::memcpy(&m, p, sizeof m);
    return m;
  } else {
    std::uint64_t m = 0;
    for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
    return m;
  }
}

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t m) noexcept {
  v3_ ^= m;
  for (int i = 0; i < C; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

template <int C, int D>
void SipHasher<C, D>::write_byte(std::uint8_t byte) noexcept {
  tail_ |= std::uint64_t{byte} << (8 * tail_len_);
  ++length_;
  if (++tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (tail_len_ != 0 && n > 0) {
    write_byte(*p++);
    --n;
  }
  length_ += n - n % 8;
  for (; n >= 8; n -= 8, p += 8) compress(load_le64(p));
  while (n > 0) {
    write_byte(*p++);
    --n;
  }
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < C; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < D; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

std::uint64_t siphash13(std::string_view bytes) noexcept {
  SipHasher13 h(0, 0);
  h.write(bytes);
  return h.finish();
}

std::uint64_t siphash13_with_last_byte(std::string_view bytes, std::uint8_t last) noexcept {
  // The incremental hasher's steps in one pass: whole words straight from the bytes, then the
  // tail with `last` after it, then the closing word (length in the top byte, tail below).
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // Every line of a run is hashed: four words a step, where the loop's own count, compare and
  // branch cost a fifth of each word's round.
  for (; i + 32 <= n; i += 32) {
    compress(load_le64(p + i));
    compress(load_le64(p + i + 8));
    compress(load_le64(p + i + 16));
    compress(load_le64(p + i + 24));
  }
  for (; i + 8 <= n; i += 8) compress(load_le64(p + i));
  std::uint64_t tail = 0;
  std::size_t tail_len = n - i;
  if (tail_len > 0 && n >= 8) {
    // The last eight bytes in one load, the ones already taken shifted out: a line's tail is
    // otherwise up to seven loads of a byte each.
    tail = load_le64(p + n - 8) >> (8 * (8 - tail_len));
  } else {
    for (std::size_t k = 0; k < tail_len; ++k) tail |= std::uint64_t{p[i + k]} << (8 * k);
  }
  tail |= std::uint64_t{last} << (8 * tail_len);
  if (++tail_len == 8) {
    compress(tail);
    tail = 0;
  }
  const std::uint64_t b = (static_cast<std::uint64_t>(n + 1) << 56) | tail;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace vantrel
