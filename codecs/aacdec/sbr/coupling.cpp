// Level and balance of a coupled pair turned into left and right values, in the packed
// pseudo-float form the adjustment stage reads.
#include <array>

#include "codecs/aacdec/sbr/fixed_point.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"

namespace aac {
namespace {

// 2^(x / 2) as a pseudo-float (mantissa 0.5 or 0.7071 in Q15).
SbrFloat HalfPowerOfTwo(int half_steps) {
  const int e = half_steps >> 1;  // arithmetic: floor
  return (half_steps & 1) ? SbrFloat{0x5A80, static_cast<int16_t>(e - 14)}
                          : SbrFloat{0x4000, static_cast<int16_t>(e - 14)};
}

SbrFloat Unpack(uint16_t packed, int bias) {
  return {static_cast<int16_t>(packed & 0xFFC0), static_cast<int16_t>((packed & 63) - bias - 15)};
}

uint16_t Pack(SbrFloat v, int bias) {
  if (v.mantissa <= 0) return 0;
  int code = v.exponent + 15 + bias;
  if (code < 0) return 0;
  if (code > 63) return static_cast<uint16_t>(0xFFC0 | 63);
  return static_cast<uint16_t>((v.mantissa & 0xFFC0) | code);
}

// value * 2 / (1 + 2^(half_steps / 2))
SbrFloat Share(SbrFloat value, int half_steps) {
  const SbrFloat r = HalfPowerOfTwo(half_steps);
  const uint32_t sum = SbrFloatAdd(0x4000, -14, r.mantissa, r.exponent);  // 1 + r
  const int16_t sum_mant = static_cast<int16_t>(sum & 0xFFFF);
  const int16_t sum_exp = static_cast<int16_t>(sum >> 16);
  return SbrFloatDivide(value.mantissa, static_cast<int16_t>(value.exponent + 1), sum_mant, sum_exp);
}

// Pack(Share()) for the level mantissas that packing gives (0.5 and 0.7071), looked up: the
// divide's mantissa depends on the mantissas alone and its exponent follows the level's by a
// fixed offset, so the packed code is the level's code plus the entry's offset.
constexpr int kShareSpan = 127;
struct PackedShare {
  uint16_t mantissa;  // bits 6-15 only
  int16_t offset;     // added to the level's code; very negative for a zero share
};
using ShareTable = std::array<std::array<PackedShare, 2 * kShareSpan + 1>, 2>;

const ShareTable& Shares() {
  static const ShareTable table = [] {
    ShareTable t{};
    for (int kind = 0; kind < 2; ++kind) {
      for (int h = -kShareSpan; h <= kShareSpan; ++h) {
        const SbrFloat r = Share({static_cast<int16_t>(kind ? 0x5A80 : 0x4000), 0}, h);
        t[kind][h + kShareSpan] = r.mantissa > 0
                                      ? PackedShare{static_cast<uint16_t>(r.mantissa & 0xFFC0), r.exponent}
                                      : PackedShare{0, -1024};
      }
    }
    return t;
  }();
  return table;
}

// Pack(Share(Unpack(packed), half_steps)).
inline uint16_t SharePacked(const ShareTable& table, uint16_t packed, int half_steps, int bias) {
  const int mantissa = packed & 0xFFC0;
  // The kind as an index, both tested at once: at 1.5 dB resolution the two mantissas
  // alternate with the values' parity, and a branch on which one mispredicts.
  const bool odd = mantissa == 0x5A80;
  const bool looked_up = (odd | (mantissa == 0x4000)) & (half_steps >= -kShareSpan) & (half_steps <= kShareSpan);
  if (!looked_up) return Pack(Share(Unpack(packed, bias), half_steps), bias);
  const PackedShare& s = table[odd][half_steps + kShareSpan];
  const int code = s.offset + (packed & 63);
  if (code < 0) return 0;
  if (code > 63) return static_cast<uint16_t>(0xFFC0 | 63);
  return static_cast<uint16_t>(s.mantissa | code);
}

}  // namespace

void SbrCoupledToLeftRight(SbrFrameData* left, SbrFrameData* right, int n_q) {
  // Pan offsets 12 (3 dB steps) and 24 (1.5 dB steps); 2^(a (offset - balance)) with a = 1
  // or 1/2 is 2^(half_steps / 2).
  const ShareTable& shares = Shares();
  const bool fine = left->amp_res == 0;
  const int pan = fine ? 24 : 12;
  for (int i = 0; i < left->total_env && i < right->total_env; ++i) {
    const uint16_t level = left->env_packed[i];
    const int d = pan - right->env[i];
    const int half_steps = fine ? d : 2 * d;
    left->env_packed[i] = SharePacked(shares, level, half_steps, 16);
    right->env_packed[i] = SharePacked(shares, level, -half_steps, 16);
  }
  for (int i = 0; i < left->num_noise * n_q; ++i) {
    const uint16_t level = left->noise_packed[i];
    const int half_steps = 2 * (12 - right->noise[i]);  // noise balance: offset 12, a = 1
    left->noise_packed[i] = SharePacked(shares, level, half_steps, 38);
    right->noise_packed[i] = SharePacked(shares, level, -half_steps, 38);
  }
}

}  // namespace aac
