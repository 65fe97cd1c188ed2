// Bit writer of the stream converter: bits collect in a 32-bit accumulator from its most
// significant end and leave as big-endian words.
//
// The writer never stores outside [start, start + capacity): a word that would cross the
// end is stored only up to it, and from then on `overflow` is set and nothing more is
// stored. The bytes in front of the buffer are never touched, whatever its alignment; the
// bytes past the bits written may hold scratch (a copy stores whole words) until they are
// written, so only the bytes that Flush counts are the stream.
#pragma once

#include <cstdint>
#include <cstring>

namespace m4vconv {

struct BitWriter {
  uint32_t accumulator;
  uint32_t used;      // bits of the accumulator already written, 0..31
  uint8_t* out;       // where the accumulator will be stored
  uint8_t* start;
  uint8_t* limit;     // start + capacity
  bool overflow;

  void Init(uint8_t* buffer, uint32_t capacity) {
    accumulator = used = 0;
    out = start = buffer;
    limit = buffer + capacity;
    overflow = false;
  }

  // Appends the low n bits of value, n in 1..32; value has no bits above them.
  void PutBits(uint32_t value, uint32_t n) {
    if (used + n < 32) {
      accumulator |= value << (32 - used - n);
      used += n;
      return;
    }
    const uint32_t rest = used + n - 32;  // bits of value that start the next word
    StoreWord(accumulator | value >> rest);
    accumulator = rest ? value << (32 - rest) : 0;
    used = rest;
  }
  void PutBit(uint32_t bit) { PutBits(bit, 1); }
  void PutZeros(uint32_t n) {  // n below 32
    if (n) PutBits(0, n);
  }

  // MPEG-4 stuffing: a 0, then ones up to the byte boundary. `Stuff` always writes 1 to 8
  // bits (0x7F on a byte boundary); `StuffIfUnaligned` writes nothing on a boundary.
  void Stuff() {
    const uint32_t k = used & 7;
    PutBits(127u >> k, 8 - k);
  }
  void StuffIfUnaligned() {
    if (used & 7) Stuff();
  }

  // Bytes written so far. Stores the part-filled accumulator (the rest of its word as
  // zeros, as far as the buffer reaches) without moving on, so writing may continue.
  uint32_t Flush();

  // Bits written so far.
  uint64_t BitCount() const { return uint64_t(out - start) * 8 + used; }

  // Appends `bits` bits of `src`, starting `first` bits into it. `readable` bytes from `src`
  // may be read (at least the bytes that hold the bits); more of them make the copy cheaper.
  void CopyBits(const uint8_t* src, uint64_t first, uint64_t bits, uint64_t readable);
  void CopyBits(const uint8_t* src, uint64_t first, uint64_t bits) {
    CopyBits(src, first, bits, (first + bits + 7) / 8);
  }

 private:
  void StoreWord(uint32_t word) {
    if (limit - out >= 4 && !overflow) [[likely]] {
      const uint32_t big = __builtin_bswap32(word);
      std::memcpy(out, &big, 4);
      out += 4;
      return;
    }
    StoreTail(word);
  }
  void StoreTail(uint32_t word);
};

}  // namespace m4vconv
