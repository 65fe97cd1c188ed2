// A frame under construction, one entry a bit, so that coded segments can be placed at any
// bit position and the length field patched once the frame is complete.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bsacwrite {

class FrameBits {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) bits_.push_back(static_cast<uint8_t>((value >> i) & 1));
  }
  void Append(const std::vector<uint8_t>& bits) { bits_.insert(bits_.end(), bits.begin(), bits.end()); }
  // Overwrites `bits` bits at bit position `at`.
  void PutAt(size_t at, uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) bits_[at + i] = static_cast<uint8_t>((value >> (bits - 1 - i)) & 1);
  }
  // Overwrites bits from bit position `at` with the first `count` of `bits`.
  void PutAt(size_t at, const std::vector<uint8_t>& bits, size_t count) {
    std::copy_n(bits.begin(), count, bits_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  void PadTo(size_t count) {
    if (bits_.size() < count) bits_.resize(count, 0);
  }
  size_t Size() const { return bits_.size(); }
  // Packs into whole bytes, zero bits completing the last one.
  std::vector<uint8_t> Pack() const {
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    const uint8_t* bit = bits_.data();
    uint8_t* byte = out.data();
    for (size_t i = 0, n = bits_.size(); i < n; ++i)
      if (bit[i]) byte[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    return out;
  }

 private:
  std::vector<uint8_t> bits_;
};

}  // namespace bsacwrite
