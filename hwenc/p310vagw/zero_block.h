// When an inter block's residual is small enough that the transform and quantiser must give
// all-zero levels, so both can be skipped with the same result.
//
// The bound, for the encoder's fixed-point forward transform of a residual x (64 samples), with
// S the sum of |x| and Q the sum of x squared:
// - Every step of the transform is an exact linear operation followed by at most one rounding:
//   a high multiply by k is x k / 65536 minus something in [0, 1), an "| 1" adds something in
//   [0, 1], the row pass's ">> 16" subtracts [0, 1) and its final ">> 4" subtracts [0, 15/16]
//   after the rounder (6, 8 or 10) is added. Nothing saturates and no shift loses bits while
//   sqrt(Q) <= S <= 440: carrying |linear part| <= 2-norm x 440 plus the rounding interval
//   through every step, the largest intermediate is below 14100 (and the row sums below 2^31).
// - So every coefficient is z = sum c_i x_i + e, its weights c_i the transform's constants
//   carried through both passes, and e the rounding intervals carried the same way. Worked out
//   for all 64 coefficients: |c_i| <= 0.24049, sqrt(sum c_i^2) <= 1.0000151 (the constants
//   are nearly those of the orthonormal transform), and -0.843 <= e <= 0.903.
// - Hence |z| <= 0.24049 S + 0.903 and, by Cauchy-Schwarz, |z| <= 1.0000151 sqrt(Q) + 0.903.
// The inter quantiser gives a nonzero level only from |z| >= 2q + q/2. The rules below use
// 0.2406, 1.0001 and 0.95. The first suits a residual in a few samples, the second one spread
// over the block.
#pragma once

#include <cstdint>

namespace p310vagw {

// 0.2406 S + 0.95 < 2q + q/2.
constexpr bool AbsSumRulesOutLevels(uint32_t absSum, int q) {
  return 2406ull * absSum + 9500 < 10000ull * static_cast<uint64_t>(2 * q + q / 2);
}

// 1.0001 sqrt(Q) + 0.95 < 2q + q/2, squared: 1.00020001 Q < (2q + q/2 - 0.95)^2 (q >= 1 keeps
// the right side's root positive).
constexpr bool SquareSumRulesOutLevels(uint32_t squareSum, int q) {
  const uint64_t margin = 100ull * static_cast<uint64_t>(2 * q + q / 2) - 95;
  return 100020001ull * squareSum < margin * margin * 10000ull;
}

// True when the fixed-point transform and inter quantisation at q of a residual give 64 zero
// levels, from the residual's sum of |values| and sum of squares.
constexpr bool InterBlockQuantisesToZero(uint32_t absSum, uint32_t squareSum, int q) {
  return AbsSumRulesOutLevels(absSum, q) || SquareSumRulesOutLevels(squareSum, q);
}

}  // namespace p310vagw
