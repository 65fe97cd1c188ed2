// Fixed-point signal kernels shared by the speech decoder, the comfort-noise
// generator and the post filter.
#pragma once

#include "codecs/speechops/basicop.h"
#include "codecs/speechops/lpfilter.h"
#include "codecs/speechops/mathops.h"

namespace amrnb {

using namespace speechops;

constexpr int kOrder = 10;       // LP order
constexpr int kOrder1 = 11;      // LP coefficients including a[0]
constexpr int kSubframe = 40;
constexpr int kFrame = 160;

// Adaptive codebook vector: interpolated past excitation at lag t0 + frac.
void PredictLongTerm(i16* exc, int t0, int frac, bool third_resolution);

void ReorderLsf(i16* lsf, i16 min_dist);
// Reflection coefficients of an LP filter; all zero when it is unstable.
void LpToReflection(const i16* a, i16* refl);

i16 Median(const i16* v, int n);  // n is 5 or 9

// 31-bit noise generator (taps at bits 28 and 0), returning nbits bits.
i16 PseudoNoise(i32* seed, int nbits);

}  // namespace amrnb
