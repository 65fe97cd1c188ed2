// LP filters of order 10 in fixed point, shared by the speech decoders:
// coefficients in Q12 with a[0] = 4096, LSPs as cosines in Q15, LSFs in Q15
// of half the sampling rate (16384 = pi).
#pragma once

#include "codecs/speechops/basicop.h"

namespace speechops {

constexpr int kLpOrder = 10;
constexpr int kLpOrder1 = 11;
constexpr int kMaxFilterLength = 320;

// 1/A(z) over n <= kMaxFilterLength samples with saturating arithmetic; mem
// holds the last 10 outputs and is updated when update is set. Returns true
// when any step saturated.
bool SynthesisFilter(const i16* a, const i16* x, i16* y, int n, i16* mem, bool update);
// A(z): y[i] = sum a[j] x[i-j]; x must have 10 samples of history before it.
void ResidualFilter(const i16* a, const i16* x, i16* y, int n);

void LsfToLsp(const i16* lsf, i16* lsp);
// The same cosines to within a unit of Q15: second-order Taylor steps from the
// nearest table entry in place of linear interpolation; lsf in 0..16384.
void LsfToLspFine(const i16* lsf, i16* lsp);
void LspToLsf(const i16* lsp, i16* lsf);
void LspToLp(const i16* lsp, i16* a);
// a[i] times fac[i - 1] (Q15), rounded; a[0] unchanged.
void WeightLp(const i16* a, const i16* fac, i16* out);

// sqrt(energy(in) / energy(out)) in Q12; false when out is silent.
bool GainRatio(const i16* in, const i16* out, int n, i16* ratio);
// Scales out[] towards the energy of in[] (no smoothing).
void GainControl2(const i16* in, i16* out, int n);

}  // namespace speechops
