// Inverse quantisation: |q|^(4/3) from a table below 64 and a mantissa polynomial above,
// times 2^((sf - 100) / 4) as a Q30 quarter power and a shift.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codecs/bsac/bsac.h"
#include "codecs/bsac/synthesis.h"

namespace bsac {

namespace {

// 2^(q/4) in Q30 for q = 1..3 (entry 0 unused: q 0 halves instead).
constexpr int32_t kQuarterPower[4] = {0, 1276901416, 1518500249, 1805811301};
// The same with q 0 as 2^30: (p x 2^30) >> 31 is the halving, so small values need no branch.
constexpr int64_t kSmallFactor[4] = {int64_t{1} << 30, 1276901416, 1518500249, 1805811301};
// 2^(1/3), 1, 2^(2/3) in Q30, by leading-zero count minus one, modulo 3.
constexpr int32_t kThirdPower[3] = {1352829926, 1073741824, 1704458900};
// The power's binary exponent left to undo, by leading-zero count minus one.
constexpr uint8_t kPowerShift[32] = {41, 40, 38, 37, 36, 34, 33, 32, 30, 29, 28, 26, 25, 24, 22, 21,
                                     20, 18, 17, 16, 14, 13, 12, 10, 9,  8,  6,  5,  4,  2,  1,  0};
// (m / 2^31)^(4/3) in Q30 as fourth-order expansions about m = 2^30 (below 2^30.5) and
// m = 2^31 (above), in powers of t / 2^31, highest first: within 0.01 % over each half.
constexpr int32_t kLowerPolynomial[5] = {140284683, -168341620, 378768645, 1136305934, 426114725};
constexpr int32_t kUpperPolynomial[5] = {22093453, -53024288, 238609294, 1431655765, 1073741824};

// a^(4/3) x 2^23, rounded, for a below 64.
struct SmallPowers {
  int32_t value[64];
  SmallPowers() {
    for (int a = 0; a < 64; ++a) value[a] = static_cast<int32_t>(std::llround(std::pow(a, 4.0 / 3.0) * 8388608.0));
  }
};

const SmallPowers& Small() {
  static const SmallPowers table;
  return table;
}

DequantiseBandFunction ActiveDequantiseBand() {
  static const DequantiseBandFunction simd = DequantiseBandAvx2();
  static const DequantiseBandFunction active = simd && !std::getenv("CLIPSMITH_NO_SIMD") ? simd : DequantiseBandPortable;
  return active;
}

// r shifted right arithmetically by `shift`, or left when it is negative, saturated.
[[gnu::always_inline]] inline int32_t ShiftSaturated(int64_t r, int shift) {
  if (shift >= 0) return static_cast<int32_t>(r >> std::min(shift, 63));
  int left = std::min(-shift, 32);
  int64_t v = r * (int64_t{1} << left);
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The mantissa's power and the leading-zero count (at least 1).
int64_t MantissaPower(uint32_t a, int* leading) {
  a = std::clamp<uint32_t>(a, 1u, 0x7FFFFFFFu);
  int z = __builtin_clz(a);
  *leading = z;
  int64_t m = static_cast<int64_t>(a) << (z - 1);
  const int32_t* c;
  int64_t t;
  if (m < 1518500250) {
    t = m - (int64_t{1} << 30);
    c = kLowerPolynomial;
  } else {
    t = m - (int64_t{1} << 31) + 1;
    c = kUpperPolynomial;
  }
  int64_t s = c[0];
  for (int i = 1; i < 5; ++i) s = c[i] + ((t * s) >> 31);
  return (s * kThirdPower[(z - 1) % 3]) >> 30;
}

}  // namespace

int32_t Pow43Large(uint32_t a, int shift, bool negative, int32_t fraction) {
  int z = 0;
  int64_t v = (MantissaPower(a, &z) * fraction) >> 31;
  return ShiftSaturated(negative ? -v : v, shift + 7 - kPowerShift[z - 1]);
}

int32_t Pow43LargeNoFraction(uint32_t a, int shift, bool negative) {
  int z = 0;
  int64_t v = MantissaPower(a, &z) >> 1;
  return ShiftSaturated(negative ? -v : v, shift + 7 - kPowerShift[z - 1]);
}

const int32_t* SmallPowers43() { return Small().value; }

int64_t SmallPowerFactor(int q) { return kSmallFactor[q & 3]; }

void DequantiseBand(int32_t* values, int count, int sf) { ActiveDequantiseBand()(values, count, sf); }

void DequantiseBandPortable(int32_t* values, int count, int sf) {
  if (count < 1) return;
  const int32_t* small = Small().value;
  int e = (sf - 100) >> 2;
  int q = sf & 3;
  int shift = 17 - e;
  if (shift >= 0) {
    // The usual scales: a right shift, no saturation; zeros come out as zeros of the table.
    const int64_t factor = kSmallFactor[q];
    const int right = std::min(shift, 63);
    for (int i = 0; i < count; ++i) {
      int32_t x = values[i];
      uint32_t a = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
      if (__builtin_expect(a < 64, 1)) {
        int64_t r = (small[a] * factor) >> 31;
        values[i] = static_cast<int32_t>((x < 0 ? -r : r) >> right);
      } else {
        values[i] = q ? Pow43Large(a, shift, x < 0, kQuarterPower[q]) : Pow43LargeNoFraction(a, shift, x < 0);
      }
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    int32_t x = values[i];
    if (x == 0) continue;  // most lines of the upper bands; 0 stays 0 at any scale
    bool negative = x < 0;
    uint32_t a = negative ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    if (a < 64) {
      int64_t p = small[a];
      int64_t r = q == 0 ? p >> 1 : (p * kQuarterPower[q]) >> 31;
      values[i] = ShiftSaturated(negative ? -r : r, shift);
    } else {
      values[i] = q ? Pow43Large(a, shift, negative, kQuarterPower[q]) : Pow43LargeNoFraction(a, shift, negative);
    }
  }
}

void DequantiseChannel(const DequantiseChannelInfo& info, const int32_t* scale_factors, int32_t* spectrum,
                       const uint8_t* band_flags, const BandOffsetPair& offsets, int channel_index) {
  bool skip_flagged = channel_index == 1 && info.intensity_present && band_flags;
  int bands = info.max_sfb;
  const DequantiseBandFunction band = ActiveDequantiseBand();  // once, not for every band
  if (info.window_sequence != kEightShortSequence) {
    for (int b = 0; b < bands; ++b) {
      if (skip_flagged && band_flags[b]) continue;
      int start = offsets.long_offsets[b];
      band(spectrum + start, offsets.long_offsets[b + 1] - start, scale_factors[b]);
    }
    return;
  }
  int window = 0;
  for (int g = 0; g < info.num_window_groups && window < 8; ++g) {
    int windows = std::min<int>(info.window_group_length[g], 8 - window);
    for (int b = 0; b < bands; ++b) {
      int at = g * bands + b;
      if (skip_flagged && band_flags[at]) continue;
      int start = offsets.short_offsets[b];
      int count = offsets.short_offsets[b + 1] - start;
      for (int w = window; w < window + windows; ++w)
        band(spectrum + kShortWindowLines * w + start, count, scale_factors[at]);
    }
    window += windows;
  }
}

}  // namespace bsac
