// Bit writer of the instance: most significant bit first, gathered in a 64-bit word and
// stored 32 bits at a time; Stuff() stores what is left, so the buffer holds the whole stream
// once the writer is byte-aligned by it. The caller sizes the buffer for the worst case
// (Smp4vMaxFrameBytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace smp4v {

class BitWriter {
 public:
  void Start(uint8_t* out) {
    out_ = out;
    bytes_ = 0;
    word_ = 0;
    pending_ = 0;
  }
  // The low n bits of value, n <= 32.
  void Put(uint32_t value, int n) {
    if (n <= 0) return;
    // Fewer than 32 bits wait, so the word never loses one that is not yet stored.
    word_ = (word_ << n) | (value & ((uint64_t{1} << n) - 1));
    pending_ += n;
    if (pending_ >= 32) {
      pending_ -= 32;
      const uint32_t top = static_cast<uint32_t>(word_ >> pending_);
      out_[bytes_] = static_cast<uint8_t>(top >> 24);
      out_[bytes_ + 1] = static_cast<uint8_t>(top >> 16);
      out_[bytes_ + 2] = static_cast<uint8_t>(top >> 8);
      out_[bytes_ + 3] = static_cast<uint8_t>(top);
      bytes_ += 4;
    }
  }
  // A 0 bit, then 1 bits to the boundary: a whole 0x7F when already aligned. Stores every
  // waiting byte.
  void Stuff() {
    const int n = 8 - pending_ % 8;
    Put((1u << (n - 1)) - 1, n);
    for (; pending_ >= 8; pending_ -= 8) out_[bytes_++] = static_cast<uint8_t>(word_ >> (pending_ - 8));
  }
  // Whole bytes written; all of them are in the buffer after Stuff().
  size_t Bytes() const { return bytes_ + static_cast<size_t>(pending_ / 8); }
  size_t Bits() const { return bytes_ * 8 + static_cast<size_t>(pending_); }

 private:
  uint8_t* out_ = nullptr;
  size_t bytes_ = 0;
  uint64_t word_ = 0;
  int pending_ = 0;
};

}  // namespace smp4v
