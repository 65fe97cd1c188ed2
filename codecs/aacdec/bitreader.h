// Big-endian bit reader shared by the AAC syntax, the MPEG-4 audio configuration parsers and
// the stream probes. Past the end of its buffer it yields zero bits and raises `overrun`;
// it never reads outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace aac {

struct AacBitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;     // bytes
  size_t pos = 0;      // bits consumed
  bool overrun = false;
};

// The configuration parsers use the same reader.
using AudioBitReader = AacBitReader;

// 0, or -1 for a null buffer or zero length.
int BitReaderInit(AacBitReader* r, const uint8_t* data, size_t size);

// The configuration parsers' name for the same set-up. Bytes are read directly under bounds
// checks, so no word staging or refill step exists.
inline int AudioBitReaderInit(AudioBitReader* r, const uint8_t* data, size_t size) {
  return BitReaderInit(r, data, size);
}

// The bits from bit `pos` on, most significant first, left-aligned: at least 57 are valid,
// zero-filled past the end. One unaligned load where eight bytes remain.
inline uint64_t BitReaderWordAt(const uint8_t* data, size_t size, size_t pos) {
  size_t byte = pos >> 3;
  uint64_t v;
  if (byte + 8 <= size) {
    std::memcpy(&v, data + byte, 8);
    v = __builtin_bswap64(v);
  } else {
    v = 0;
    for (int i = 0; i < 8; ++i) {
      v <<= 8;
      if (byte + i < size) v |= data[byte + i];
    }
  }
  return v << (pos & 7);
}

// Next n bits (0..32) without consuming them, zero-filled past the end.
inline uint32_t BitReaderPeek(const AacBitReader* r, int n) {
  if (n <= 0) return 0;
  return static_cast<uint32_t>(BitReaderWordAt(r->data, r->size, r->pos) >> (64 - n));
}

inline void BitReaderSkip(AacBitReader* r, size_t n) {
  r->pos += n;
  if (r->pos > r->size * 8) r->overrun = true;
}

// Next n bits (0..32), most significant first; 0 once the reader has run past its end.
inline uint32_t AudioGetBits(AacBitReader* r, int n) {
  if (n <= 0 || r->overrun) return 0;
  uint32_t v = BitReaderPeek(r, n);  // zero-filled past the end
  BitReaderSkip(r, static_cast<size_t>(n));
  return v;
}

inline uint32_t AudioGetBit(AacBitReader* r) { return AudioGetBits(r, 1); }

// Skips to the next byte boundary; returns the bits skipped.
inline int BitReaderByteAlign(AacBitReader* r) {
  int skip = static_cast<int>((8 - (r->pos & 7)) & 7);
  BitReaderSkip(r, static_cast<size_t>(skip));
  return skip;
}

// Bits consumed, capped at the buffer size.
inline size_t BitReaderConsumed(const AacBitReader* r) {
  size_t total = r->size * 8;
  return r->pos < total ? r->pos : total;
}

inline size_t BitReaderBitsLeft(const AacBitReader* r) {
  size_t total = r->size * 8;
  return r->pos < total ? total - r->pos : 0;
}

// Number of significant bits of a non-negative value: 0 for 0, else floor(log2(v)) + 1.
int BitLength(uint32_t value);

}  // namespace aac
