#pragma once

// Controls for a byte shuffle (SSSE3's pshufb) that widens some bytes of a block into pairs:
// the Latin-1 converter (a character above ASCII becomes two bytes) and the JSON writer (a byte
// that needs a short escape becomes a backslash and a letter) lay each byte beside its second
// byte, then keep the second only where the byte needs it.

namespace vantrel::byte_shuffle {

// One sixteen-byte control per set of eight marked positions (bit k for position k).
struct Table {
  alignas(16) unsigned char at[256][16];
};

// For eight (first, second) pairs side by side in sixteen bytes: both bytes of a marked
// position's pair, only the first of any other, in order; the rest of the row is 0x80, which
// the shuffle writes as zero.
constexpr Table make_pair_expand_table() {
  Table t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned o = 0;
    for (unsigned k = 0; k < 8; ++k) {
      t.at[mask][o++] = static_cast<unsigned char>(2 * k);
      if ((mask >> k) & 1u) t.at[mask][o++] = static_cast<unsigned char>(2 * k + 1);
    }
    for (; o < 16; ++o) t.at[mask][o] = 0x80;
  }
  return t;
}

}  // namespace vantrel::byte_shuffle
