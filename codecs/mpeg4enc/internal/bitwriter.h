// Bit writer of the encoder: most significant bit first, bounded by the output capacity.
// Bytes past the capacity are counted but never stored, so a picture that does not fit is
// detected at the end (Bytes() > Capacity()) without a write outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace m4venc {

class BitWriter {
 public:
  struct Mark {
    size_t bytes;
    uint64_t acc;
    int bits;
  };

  void Open(uint8_t* buffer, size_t capacity) {
    buf_ = buffer;
    cap_ = capacity;
    bytes_ = 0;
    acc_ = 0;
    bits_ = 0;
  }

  // Writes the low n bits of value, n in 0..32.
  void Put(uint32_t value, int n) {
    if (n == 0) return;
    acc_ = (acc_ << n) | (value & (0xFFFFFFFFu >> (32 - n)));
    bits_ += n;
    if (bits_ >= 32) {
      bits_ -= 32;
      const uint32_t word = static_cast<uint32_t>(acc_ >> bits_);
      Emit(static_cast<uint8_t>(word >> 24));
      Emit(static_cast<uint8_t>(word >> 16));
      Emit(static_cast<uint8_t>(word >> 8));
      Emit(static_cast<uint8_t>(word));
    }
  }
  void PutBit(int bit) { Put(bit ? 1u : 0u, 1); }
  void PutZeros(int n) {
    while (n > 32) {
      Put(0, 32);
      n -= 32;
    }
    Put(0, n);
  }

  // A 0 and then 1s to the byte boundary; a whole 0x7F when aligned.
  void StuffAlways() {
    const int pad = 8 - static_cast<int>(BitCount() & 7);
    Put(0xFFu >> (9 - pad), pad);  // pad = 8 gives 0x7F, pad = 1 gives a single 0
  }
  // The same pattern, but nothing when already aligned.
  void StuffToStartCode() {
    if (BitCount() & 7) StuffAlways();
  }
  void AlignWithZeros() {
    if (BitCount() & 7) Put(0, 8 - static_cast<int>(BitCount() & 7));
  }

  size_t BitCount() const { return bytes_ * 8 + static_cast<size_t>(bits_); }
  Mark Save() const { return {bytes_, acc_, bits_}; }
  void Restore(const Mark& m) {
    bytes_ = m.bytes;
    acc_ = m.acc;
    bits_ = m.bits;
  }

  // Flushes the bits held (zero-padded to a byte) and returns the byte count of the output.
  size_t Finish() {
    while (bits_ >= 8) {
      bits_ -= 8;
      Emit(static_cast<uint8_t>(acc_ >> bits_));
    }
    if (bits_ > 0) {
      Emit(static_cast<uint8_t>(acc_ << (8 - bits_)));
      bits_ = 0;
    }
    return bytes_;
  }
  size_t Capacity() const { return cap_; }

 private:
  void Emit(uint8_t byte) {
    if (bytes_ < cap_) buf_[bytes_] = byte;
    ++bytes_;
  }

  uint8_t* buf_ = nullptr;
  size_t cap_ = 0;
  size_t bytes_ = 0;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

}  // namespace m4venc
