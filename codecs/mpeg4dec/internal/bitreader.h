// Big-endian bit reader over one compressed frame. The window holds bitsLeft + 16 valid
// bits, left-aligned; a 16-bit word is appended whenever bitsLeft drops to 0 or below.
// Loads past `end` read zeros, so a damaged stream never reads outside its buffer.
#pragma once

#include <cstdint>

namespace m4vdec {

struct M4VBitReader {
  uint32_t cache = 0;
  int32_t bitsLeft = 0;
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  const uint8_t* packetEnd = nullptr;
  uint32_t length = 0;
};

// `next` runs ahead of the data by design (reads past the end answer zeros, and the
// exhaustion test compares against `end`); the compiler's bounds warnings on the small test
// buffers it can see through are about that, not about any access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

inline uint32_t loadWord(const M4VBitReader& r, const uint8_t* p) {
  // Integers, not pointers, for the test: `p` may lie past the buffer after a read ran
  // through its end.
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), end = reinterpret_cast<uintptr_t>(r.end);
  if (__builtin_expect(at + 2 <= end, 1)) return (uint32_t{p[0]} << 8) | p[1];
  if (at < end) return uint32_t{p[0]} << 8;
  return 0;
}

inline void bitsInit(M4VBitReader& r, const uint8_t* data, uint32_t length) {
  r.end = data + length;
  r.length = length;
  r.packetEnd = r.end;
  r.next = data;
  r.cache = loadWord(r, data) << 16;
  r.cache |= loadWord(r, data + 2);
  r.next = data + 4;
  r.bitsLeft = 16;
}

inline void bitsRefill(M4VBitReader& r) {
  if (r.bitsLeft <= 0) {
    r.cache |= loadWord(r, r.next) << (-r.bitsLeft);
    r.next += 2;
    r.bitsLeft += 16;
  }
}

inline uint32_t showBits(const M4VBitReader& r, int n) {
  if (n <= r.bitsLeft + 16) return n == 0 ? 0 : r.cache >> (32 - n);
  uint64_t w = (uint64_t{r.cache} << 32) | (uint64_t{loadWord(r, r.next)} << (32 - r.bitsLeft));
  return static_cast<uint32_t>(w >> (64 - n));
}

inline void skipBits(M4VBitReader& r, int n) {
  r.cache = n >= 32 ? 0 : r.cache << n;
  r.bitsLeft -= n;
  bitsRefill(r);
}

inline uint32_t getBits(M4VBitReader& r, int n) {
  uint32_t v = r.cache >> (32 - n);
  skipBits(r, n);
  return v;
}

inline uint32_t getBit(M4VBitReader& r) { return getBits(r, 1); }

inline void skipLong(M4VBitReader& r, int n) {
  skipBits(r, 16);
  if (n > 16) skipBits(r, n - 16);
}

inline uint32_t getLong(M4VBitReader& r, int n) {
  if (n <= 16) return getBits(r, n);
  uint32_t hi = getBits(r, n - 16);
  return (hi << 16) | getBits(r, 16);
}

inline void byteAlign(M4VBitReader& r) {
  int n = r.bitsLeft & 7;
  if (n) skipBits(r, n);
}

// Byte offset of the read position from the start of the buffer.
inline int64_t bitsBytePos(const M4VBitReader& r) {
  return static_cast<int64_t>(r.length) - (r.end - r.next) - 2 - (r.bitsLeft >> 3);
}
// Bit offset of the read position from the start of the buffer.
inline int64_t bitsPos(const M4VBitReader& r) {
  return (static_cast<int64_t>(r.length) - (r.end - r.next)) * 8 - (r.bitsLeft + 16);
}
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
  int64_t byte = (bitPos >> 4) << 1;  // even word boundary
  r.next = start + byte;
  r.cache = loadWord(r, r.next) << 16;
  r.cache |= loadWord(r, r.next + 2);
  r.next += 4;
  r.bitsLeft = 16;
  skipBits(r, static_cast<int>(bitPos - byte * 8));
}

#pragma GCC diagnostic pop

}  // namespace m4vdec
