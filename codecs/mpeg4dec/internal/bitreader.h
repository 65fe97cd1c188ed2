// Big-endian bit reader over one compressed frame. The 64-bit window holds bitsLeft + 16
// valid bits, left-aligned, and at least 32 after every read, so any peek of up to 32 bits
// needs no load. It is refilled eight bytes at a time inside the buffer and byte by byte
// near its end; loads past `end` read zeros, so a damaged stream never reads outside its
// buffer. Bits below the valid ones are zeros or the true next bits, so refills may OR
// the same bits in again.
#pragma once

#include <cstdint>
#include <cstring>

namespace m4vdec {

struct M4VBitReader {
  uint64_t cache = 0;
  int32_t bitsLeft = 0;
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  uint32_t length = 0;
};

// `next` runs ahead of the data by design (reads past the end answer zeros, and the
// exhaustion test compares against `end`); the compiler's bounds warnings on the small test
// buffers it can see through are about that, not about any access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

// Near the end of the buffer: whole bytes until the window holds more than 56 valid bits.
// Taken and returned by value, so that a reader kept in registers stays there.
[[gnu::noinline]] inline M4VBitReader bitsRefilledSlow(M4VBitReader r) {
  // Integers, not pointers, for the test: `next` may lie past the buffer after a read ran
  // through its end.
  const uintptr_t end = reinterpret_cast<uintptr_t>(r.end);
  while (r.bitsLeft + 16 <= 56) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(r.next);
    const uint64_t byte = at < end ? *r.next : 0;
    r.cache |= byte << (56 - (r.bitsLeft + 16));
    ++r.next;
    r.bitsLeft += 8;
  }
  return r;
}

inline void bitsRefill(M4VBitReader& r) {
  if (r.bitsLeft >= 16) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(r.next), end = reinterpret_cast<uintptr_t>(r.end);
  if (__builtin_expect(at + 8 <= end, 1)) {
    uint64_t w;
    std::memcpy(&w, r.next, 8);
    const int valid = r.bitsLeft + 16;
    r.cache |= __builtin_bswap64(w) >> valid;
    const int bytes = (63 - valid) >> 3;
    r.next += bytes;
    r.bitsLeft += bytes * 8;
    return;
  }
  r = bitsRefilledSlow(r);
}

inline void bitsInit(M4VBitReader& r, const uint8_t* data, uint32_t length) {
  r.end = data + length;
  r.length = length;
  r.next = data;
  r.cache = 0;
  r.bitsLeft = -16;
  bitsRefill(r);
}

inline uint32_t showBits(const M4VBitReader& r, int n) {
  return n == 0 ? 0 : static_cast<uint32_t>(r.cache >> (64 - n));
}

// n at most 32.
inline void skipBits(M4VBitReader& r, int n) {
  r.cache <<= n;
  r.bitsLeft -= n;
  bitsRefill(r);
}

inline uint32_t getBits(M4VBitReader& r, int n) {
  uint32_t v = showBits(r, n);
  skipBits(r, n);
  return v;
}

inline uint32_t getBit(M4VBitReader& r) { return getBits(r, 1); }

inline void skipLong(M4VBitReader& r, int n) { skipBits(r, n); }

inline uint32_t getLong(M4VBitReader& r, int n) { return getBits(r, n); }

// Bit offset of the read position from the start of the buffer.
inline int64_t bitsPos(const M4VBitReader& r) {
  return (static_cast<int64_t>(r.length) - (r.end - r.next)) * 8 - (r.bitsLeft + 16);
}

inline void byteAlign(M4VBitReader& r) {
  int n = r.bitsLeft & 7;
  if (n) skipBits(r, n);
}

// Bytes touched up to the read position (the position rounded up to whole bytes).
inline int64_t bitsBytePos(const M4VBitReader& r) { return (bitsPos(r) + 7) >> 3; }
inline int64_t bitsLeftInBuffer(const M4VBitReader& r) {
  return static_cast<int64_t>(r.length) * 8 - bitsPos(r);
}
inline bool exhausted(const M4VBitReader& r) { return bitsLeftInBuffer(r) <= 0; }
inline uint32_t bytesConsumed(const M4VBitReader& r) {
  int64_t v = bitsBytePos(r);
  if (v < 0) v = 0;
  if (v > r.length) v = r.length;
  return static_cast<uint32_t>(v);
}

// Moves the reader to a bit offset from the start of the buffer.
inline void bitsSeek(M4VBitReader& r, int64_t bitPos) {
  const uint8_t* start = r.end - r.length;
  r.next = start + (bitPos >> 3);
  r.cache = 0;
  r.bitsLeft = -16;
  bitsRefill(r);
  skipBits(r, static_cast<int>(bitPos & 7));
}

#pragma GCC diagnostic pop

}  // namespace m4vdec
