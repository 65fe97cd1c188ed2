// Arithmetic encoder of the bit-sliced coding, written from the coding rules of the syntax:
// 30-bit low and range registers, 14-bit probabilities, carries resolved in the bits already
// emitted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bsacwrite {

class ArithEncoder {
 public:
  // Caps the code at `bits` bits (a segment): the reader sees zeros past them. While symbols
  // fit, they are coded as asked; once one would not, the code is fixed to a value whose bits
  // past the cap are zero, and every later symbol is the one that value selects.
  void LimitTo(size_t bits) {
    limit_ = static_cast<int64_t>(bits);
    bits_.reserve(bits + 30);  // the code and a fixed value's window
  }
  // Which value fixes the code once a symbol does not fit: the `n`th of those in the current
  // interval whose bits past the cap are zero (0: the least; the least again when there are
  // fewer). Each decodes the symbols coded so far; the later ones differ.
  void ChooseEnd(int n) { end_choice_ = n; }
  // Codes `bit` where p0 (1..16383, in units of 1/16384) is the probability of a 0. Returns
  // the bit the code carries (another one only once the code is fixed).
  int EncodeBit(int bit, int p0);
  // Codes `symbol` of a cumulative table that descends from below 16384 to a final 0; returns
  // the symbol the code carries.
  int EncodeSymbol(int symbol, const uint16_t* cumulative);
  // Emits the low register so that any continuation decodes to the coded symbols (within a
  // cap, the shortest such value followed by zeros); the coder may then be reused.
  void Flush();

  // Bits emitted so far, one per entry (0 or 1).
  const std::vector<uint8_t>& Bits() const { return bits_; }
  // Bits the symbols coded so far cost, as the decoder counts them.
  size_t Cost() const { return cost_; }

 private:
  // Narrows to [bottom, bottom + size) in units of range >> 14.
  void Interval(uint32_t bottom, uint32_t size);
  // Whether narrowing so would still leave a value that ends within the cap.
  bool Fits(uint32_t bottom, uint32_t size) const;
  // Fixes the code to the value of the current interval that ends soonest.
  void Fix(int choice);
  void Carry();

  std::vector<uint8_t> bits_;
  uint64_t low_ = 0;
  uint32_t range_ = 1u << 30;
  size_t cost_ = 0;
  int64_t limit_ = INT64_MAX;
  bool fixed_ = false;
  int end_choice_ = 0;
  uint32_t offset_ = 0;  // once fixed: the code's distance above low, in the window
};

}  // namespace bsacwrite
