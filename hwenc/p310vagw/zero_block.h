// When an inter block's residual is small enough that the transform and quantiser must give
// all-zero levels, so both can be skipped with the same result.
//
// The bound, for the encoder's fixed-point forward transform, with S the sum of |residual| over
// the block (every step below stays far inside 16 bits for S <= 260, so nothing saturates and
// no shift loses bits; each high multiply floors, adding at most 1, and each "| 1" adds at most
// 1):
// - column pass, for a column with sum s of |x|: outputs 0, 4 are at most 8s, outputs 2, 6 at
//   most 8s + 2; with d the column's four differences and D = |d16| + |d25|, the cos(pi/4)
//   products are at most 5.6569 D + 2, and outputs 3 and 5 (tangent factor 1 - 0.33182) are at
//   most 8 |d07| + 5.346 |d34| + 9.4367 D + 3.67, outputs 1 and 7 less: every output is at most
//   9.4367 s + 3.67, so a row's eight inputs to the row pass sum to at most 9.4367 S + 29.35;
// - row pass: the weights are at most 16384 * sqrt(2) * sqrt(2) cos(pi/16) < 32139 and each
//   even/odd input is at most the sum of two row entries, so the 32-bit sum is at most
//   32139 (9.4367 S + 29.35); its top half (floored, +1) plus a rounder of at most 10, shifted
//   down by 4 (floored, +15/16), gives |coefficient| <= 0.28925 S + 2.53.
// The inter quantiser gives a nonzero level only from |coefficient| >= 2q + q/2.
#pragma once

#include <cstdint>

namespace p310vagw {

// True when the fixed-point transform and inter quantisation at q of a residual whose absolute
// values sum to absSum give 64 zero levels; 0.29 S + 2.6 covers the bound above.
constexpr bool InterBlockQuantisesToZero(uint32_t absSum, int q) {
  return 29 * absSum + 260 < 100u * static_cast<uint32_t>(2 * q + q / 2);
}

}  // namespace p310vagw
