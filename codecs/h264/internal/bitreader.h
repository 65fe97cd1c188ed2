// Bit reader over the payload of one NAL unit, emulation prevention bytes already removed.
// The 64-bit cache holds `count` valid bits from bit 63 down; bits below them are zero or the
// true next bits, so a refill may OR the same bits in again. After every read at least 32 valid
// bits wait, so any read of up to 32 bits is served from the cache. Bytes past the end of the
// payload read as zeros and never touch memory; reading into them is an overrun, which callers
// turn into a corrupt-stream result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace h264 {

struct BitReader {
  uint64_t cache;
  int32_t count;
  const uint8_t* data;
  size_t size;  // payload bytes
  size_t pos;   // next byte to load; may run past `size`
};

// Near the end of the payload: byte by byte, zeros past it. Takes and gives the reader by
// value, so that a caller's reader held in registers never has its address taken.
BitReader RefilledSlowly(BitReader r);
// ue(v) codes with more than 15 leading zeros; 0xFFFFFFFF for 32 or more.
uint32_t ReadUeLong(BitReader& r);

inline void Refill(BitReader& r) {
  if (r.count >= 32) return;
  if (__builtin_expect(r.pos + 8 <= r.size, 1)) {
    uint64_t w;
    std::memcpy(&w, r.data + r.pos, 8);
    r.cache |= __builtin_bswap64(w) >> r.count;
    const int bytes = (64 - r.count) >> 3;
    r.pos += bytes;
    r.count += bytes * 8;
    return;
  }
  r = RefilledSlowly(r);
}

inline void InitBitReader(BitReader& r, const uint8_t* data, size_t size) {
  r.cache = 0;
  r.count = 0;
  r.data = data;
  r.size = size;
  r.pos = 0;
  Refill(r);
}

// n from 1 to 32.
inline uint32_t PeekBits(const BitReader& r, int n) { return static_cast<uint32_t>(r.cache >> (64 - n)); }

inline void SkipBits(BitReader& r, int n) {
  r.cache <<= n;
  r.count -= n;
  Refill(r);
}

// u(n), n from 1 to 32.
inline uint32_t ReadBits(BitReader& r, int n) {
  const uint32_t v = PeekBits(r, n);
  SkipBits(r, n);
  return v;
}

inline uint32_t ReadBit(BitReader& r) { return ReadBits(r, 1); }

// ue(v).
inline uint32_t ReadUe(BitReader& r) {
  if (r.cache >= (uint64_t{1} << 48)) {  // at most 15 leading zeros
    const int len = 2 * __builtin_clzll(r.cache) + 1;
    const uint32_t v = static_cast<uint32_t>(r.cache >> (64 - len)) - 1;
    SkipBits(r, len);
    return v;
  }
  return ReadUeLong(r);
}

// se(v); INT32_MIN for a code too long to be valid.
inline int32_t ReadSe(BitReader& r) {
  const uint32_t k = ReadUe(r);
  if (k == 0xFFFFFFFFu) return INT32_MIN;
  return (k & 1) ? static_cast<int32_t>((k + 1) >> 1) : -static_cast<int32_t>(k >> 1);
}

// te(v) with `values` possible values (1 or more): no bits for one value, an inverted bit for
// two, ue(v) above.
inline uint32_t ReadTe(BitReader& r, uint32_t values) {
  if (values <= 1) return 0;
  if (values == 2) return ReadBit(r) ^ 1;
  return ReadUe(r);
}

// Leading zero bits, at most `limit` (1 to 16): the run and its terminating one are consumed,
// or exactly `limit` zeros when the run reaches the limit.
[[gnu::always_inline]] inline int ReadZeroRun(BitReader& r, int limit) {
  int z = r.cache ? __builtin_clzll(r.cache) : 64;
  if (z < limit) {
    SkipBits(r, z + 1);
    return z;
  }
  SkipBits(r, limit);
  return limit;
}

// A value in 0 .. values - 1 (values from 2 to 8) coded in k or k + 1 bits, k = values / 4 + 1;
// the all-ones codes stand for the smallest values.
[[gnu::always_inline]] inline int ReadTruncatedCode(BitReader& r, int values) {
  const int k = (values >> 2) + 1;
  const int w = static_cast<int>(PeekBits(r, k + 1));
  if ((w >> 1) < values - (1 << k)) {
    SkipBits(r, k + 1);
    return values - 1 - w;
  }
  SkipBits(r, k);
  return (1 << k) - 1 - (w >> 1);
}

// Bits consumed from the start of the payload.
inline uint64_t BitPosition(const BitReader& r) { return uint64_t{r.pos} * 8 - static_cast<uint64_t>(r.count); }
// Whether any bit past the end of the payload was consumed.
inline bool Overran(const BitReader& r) { return BitPosition(r) > uint64_t{r.size} * 8; }
// Bits left before the end of the payload (negative after an overrun).
inline int64_t BitsLeft(const BitReader& r) {
  return static_cast<int64_t>(uint64_t{r.size} * 8) - static_cast<int64_t>(BitPosition(r));
}

}  // namespace h264
