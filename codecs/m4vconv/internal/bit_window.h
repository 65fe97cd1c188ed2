// The bits ahead of a reader in a 64-bit register, for the loops that read many short codes.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/m4vconv/bitreader.h"

namespace m4vconv {

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// The bits ahead, left-aligned in `buffer`: `count` of them are whole bytes before `next`. A
// top-up loads the eight bytes at `next` (bits past the counted ones are loaded again the same
// next time) and leaves at least 56 bits, as long as those bytes lie inside the input. Taking
// the next step's code from the buffer before its top-up keeps the load off the chain of
// dependent steps.
struct BitWindow {
  const uint8_t* input;
  const uint8_t* next;
  uint64_t size;
  uint64_t buffer;
  int count;

  // False, with nothing loaded, when fewer than eight bytes remain at the reader's byte.
  bool Start(const BitReader& r) {
    const int64_t from = r.BitPosition();
    input = r.end - r.size;
    size = r.size;
    next = input + from / 8;
    if (from < 0 || uint64_t(from / 8) + 8 > size) return false;
    buffer = LoadBigEndian64(next) << (from % 8);
    next += 7;
    count = 56 - int(from % 8);
    return true;
  }
  bool TopUp() {
    if (uint64_t(next - input) + 8 > size) return false;
    buffer |= LoadBigEndian64(next) >> count;
    next += (63 - count) >> 3;
    count |= 56;
    return true;
  }
  void Skip(int n) {
    buffer <<= n;
    count -= n;
  }
  uint64_t Position() const { return uint64_t(next - input) * 8 - uint64_t(count); }
};

}  // namespace m4vconv
