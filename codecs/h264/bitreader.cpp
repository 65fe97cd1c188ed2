// The bit reader's rare paths: loads near the end of the payload and long Exp-Golomb codes.
#include "codecs/h264/internal/bitreader.h"

namespace h264 {

BitReader RefilledSlowly(BitReader r) {
  while (r.count <= 56) {
    const uint64_t byte = r.pos < r.size ? r.data[r.pos] : 0;
    r.cache |= byte << (56 - r.count);
    ++r.pos;
    r.count += 8;
  }
  return r;
}

uint32_t ReadUeLong(BitReader& r) {
  // Count the zeros 16 at a time; the cache holds at least 32 valid bits before each step.
  int zeros = 0;
  while (PeekBits(r, 16) == 0) {
    SkipBits(r, 16);
    zeros += 16;
    if (zeros >= 32) return 0xFFFFFFFFu;
  }
  const int z = __builtin_clzll(r.cache);
  SkipBits(r, z + 1);
  zeros += z;
  if (zeros >= 32) return 0xFFFFFFFFu;
  uint64_t w = 0;
  if (zeros > 16) {
    w = uint64_t{ReadBits(r, zeros - 16)} << 16;
    w |= ReadBits(r, 16);
  } else if (zeros > 0) {
    w = ReadBits(r, zeros);
  }
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + w);
}

}  // namespace h264
