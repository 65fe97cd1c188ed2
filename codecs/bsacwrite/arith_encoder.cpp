#include "codecs/bsacwrite/arith_encoder.h"

namespace bsacwrite {

namespace {
constexpr uint64_t kWindow = 1ull << 30;
constexpr uint32_t kHalfQuarter = 1u << 29;

// The least multiple of 2^(30 - room) at or above `low`: the value whose bits past the cap
// are zero, `room` bits of the window lying within it.
uint64_t ShortestAbove(uint64_t low, int64_t room) {
  if (room >= 30) return low;
  int k = static_cast<int>(30 - room);
  return ((low + (1ull << k) - 1) >> k) << k;
}
// The part of a range that the next symbol's intervals cover (its low 14 bits are left over).
uint64_t Whole(uint32_t range) { return range & ~0x3FFFu; }
// A range of at least 2^29 narrowed to one unit of 1/16384 needs 14 doublings to return.
constexpr int64_t kMostDoublings = 14;
}  // namespace

void ArithEncoder::Carry() {
  // A carry out of the window ripples into the bits already written.
  for (size_t i = bits_.size(); i-- > 0;) {
    if (bits_[i] == 0) {
      bits_[i] = 1;
      return;
    }
    bits_[i] = 0;
  }
}

bool ArithEncoder::Fits(uint32_t bottom, uint32_t size) const {
  // Narrowing doubles the range at most kMostDoublings times; with a window's worth of room
  // left after that, any interval holds a value that ends within the cap.
  if (limit_ - static_cast<int64_t>(cost_) >= 30 + kMostDoublings) return true;
  uint32_t unit = range_ >> 14;
  uint64_t low = low_ + static_cast<uint64_t>(unit) * bottom;
  if (low >= kWindow) low -= kWindow;
  uint32_t range = unit * size;
  int64_t cost = static_cast<int64_t>(cost_);
  while (range < kHalfQuarter) {
    low = (low << 1) & (kWindow - 1);
    range <<= 1;
    ++cost;
  }
  int64_t room = limit_ - cost;
  if (room < 0) return false;
  return ShortestAbove(low, room) < low + Whole(range);
}

void ArithEncoder::Fix(int choice) {
  uint64_t room = static_cast<uint64_t>(limit_ > static_cast<int64_t>(cost_) ? limit_ - static_cast<int64_t>(cost_) : 0);
  // Inside the interval: each symbol coded before was checked to leave such a value.
  uint64_t value = ShortestAbove(low_, static_cast<int64_t>(room));
  if (choice > 0 && room < 30) {
    uint64_t other = value + (static_cast<uint64_t>(choice) << (30 - room));
    if (other < low_ + Whole(range_)) value = other;
  }
  offset_ = static_cast<uint32_t>(value - low_);
  if (value >= kWindow) {
    Carry();
    value -= kWindow;
  }
  for (int i = 29; i >= 0; --i) bits_.push_back(static_cast<uint8_t>((value >> i) & 1));
  fixed_ = true;
}

void ArithEncoder::Interval(uint32_t bottom, uint32_t size) {
  uint32_t unit = range_ >> 14;
  if (fixed_) {
    // The value's bits are already written; only the interval follows it.
    offset_ -= unit * bottom;
    range_ = unit * size;
    while (range_ < kHalfQuarter) {
      offset_ <<= 1;
      range_ <<= 1;
      ++cost_;
    }
    return;
  }
  low_ += static_cast<uint64_t>(unit) * bottom;
  range_ = unit * size;
  if (low_ >= kWindow) {
    Carry();
    low_ -= kWindow;
  }
  while (range_ < kHalfQuarter) {
    bits_.push_back(static_cast<uint8_t>((low_ >> 29) & 1));
    low_ = (low_ << 1) & (kWindow - 1);
    range_ <<= 1;
    ++cost_;
  }
}

int ArithEncoder::EncodeBit(int bit, int p0) {
  uint32_t p = static_cast<uint32_t>(p0);
  if (!fixed_ && !Fits(bit ? p : 0, bit ? 16384 - p : p)) Fix(end_choice_);
  if (fixed_) bit = offset_ >= (range_ >> 14) * p;
  if (bit)
    Interval(p, 16384 - p);
  else
    Interval(0, p);
  return bit;
}

int ArithEncoder::EncodeSymbol(int symbol, const uint16_t* c) {
  auto upper = [&](int s) { return s == 0 ? 16384u : static_cast<uint32_t>(c[s - 1]); };
  if (!fixed_ && !Fits(c[symbol], upper(symbol) - c[symbol])) Fix(end_choice_);
  if (fixed_) {
    uint32_t unit = range_ >> 14;
    symbol = 0;
    while (c[symbol] * unit > offset_) ++symbol;  // the table's final 0 ends the search
  }
  Interval(c[symbol], upper(symbol) - c[symbol]);
  return symbol;
}

void ArithEncoder::Flush() {
  if (!fixed_) {
    if (limit_ == INT64_MAX) {
      for (int i = 29; i >= 0; --i) bits_.push_back(static_cast<uint8_t>((low_ >> i) & 1));
    } else {
      Fix(0);
    }
  }
  low_ = 0;
  range_ = 1u << 30;
  fixed_ = false;
  offset_ = 0;
}

}  // namespace bsacwrite
