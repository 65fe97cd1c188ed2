// Word bit reader: delivers a compressed stream most significant bit first from a 32-bit
// cache that is refilled two bytes at a time. The stream converter reads every header and
// packet through it, and the WMV decoder shares it.
//
// The cache holds 16 + count valid bits, left-aligned, and count stays in 1..16 between
// operations, so any read of up to 16 bits needs at most one refill. Loads past `end`
// read zeros: a damaged or cut stream never makes the reader touch memory outside its
// input, it just sees zero bits, and the callers' end tests stop them.
#pragma once

#include <cstdint>

namespace m4vconv {

struct BitReader {
  uint32_t cache;
  int32_t count;
  const uint8_t* next;  // next 16-bit unit to load; may run past `end`
  const uint8_t* end;
  uint32_t size;

  // Starts on `size` bytes at `buffer`. An odd address makes the first byte a unit of its
  // own, so every later load is of an aligned pair.
  void Init(const uint8_t* buffer, uint32_t size);

  uint32_t Peek16(int n) const { return cache >> (32 - n); }  // n in 1..16
  uint32_t PeekLong(int n) const;                             // n in 1..32
  uint32_t Peek32() const { return PeekLong(32); }

  uint32_t GetBits(int n);  // n in 0..16; 0 reads nothing and gives 0
  uint32_t GetBit() { return GetBits(1); }
  uint32_t Get16() { return GetBits(16); }
  uint32_t GetLong(int n);  // n in 17..32
  void SkipLong(int n);     // n in 17..32
  void Skip32() { SkipLong(32); }
  // Any width from 0 to 32, for fields whose width is known only at run time.
  uint32_t Read(int n) { return n > 16 ? GetLong(n) : GetBits(n); }
  // Passes over n bits, any n from 0 up.
  void Skip(int n) {
    for (; n > 16; n -= 16) GetBits(16);
    GetBits(n);
  }

  // Moves to `bit` bits from the start of the input, in the state reading up to there leaves.
  void SetPosition(uint64_t bit);

  // Consumes the bits up to the next byte boundary.
  void ByteAlign();
  // Input bytes consumed so far, a partly read byte counting as consumed.
  uint32_t BytesConsumed() const {
    return uint32_t(int64_t(size) - (end - next) - count / 8 - 2);
  }

  // Bit offset of the next unread bit from the start of the input, and the bits left
  // before its end (negative once reads ran past it).
  int64_t BitPosition() const { return (int64_t(size) - (end - next)) * 8 - (16 + count); }
  int64_t BitsLeft() const { return (end - next) * int64_t(8) + 16 + count; }  // size * 8 - BitPosition()
  bool Exhausted() const { return BitsLeft() <= 0; }

  // The 16 bits at `at` as a big-endian value, zeros past the end. Addresses are compared
  // as integers: `next` may lie well past the input once reads ran through its end.
  uint32_t UnitAt(const uint8_t* at) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(at), e = reinterpret_cast<uintptr_t>(end);
    if (a + 2 <= e) [[likely]]
      return uint32_t(at[0]) << 8 | at[1];
    return a < e ? uint32_t(at[0]) << 8 : 0;
  }
  uint32_t LoadUnit() {
    const uint32_t unit = UnitAt(next);
    next += 2;
    return unit;
  }
};

// Consumes n bits, n in 0..16.
void BitReaderSkip(BitReader* reader, int n);

inline uint32_t BitReader::GetBits(int n) {
  if (n == 0) return 0;
  const uint32_t value = cache >> (32 - n);
  cache <<= n;
  count -= n;
  if (count <= 0) {
    cache |= LoadUnit() << -count;
    count += 16;
  }
  return value;
}

inline void BitReaderSkip(BitReader* reader, int n) { reader->GetBits(n); }

inline uint32_t BitReader::PeekLong(int n) const {
  if (n <= 16 + count) return cache >> (32 - n);
  // The cache lacks up to 16 - count bits: take them from the unit at `next` without
  // consuming it.
  return (cache | UnitAt(next) >> count) >> (32 - n);
}

inline uint32_t BitReader::GetLong(int n) {
  const uint32_t high = GetBits(16);
  return high << (n - 16) | GetBits(n - 16);
}

inline void BitReader::SkipLong(int n) {
  GetBits(16);
  GetBits(n - 16);
}

inline void BitReader::ByteAlign() { GetBits(count & 7); }

}  // namespace m4vconv
