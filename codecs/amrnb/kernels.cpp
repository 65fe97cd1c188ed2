#include "codecs/amrnb/internal/kernels.h"

#include <algorithm>
#include <cstdlib>

#include "codecs/amrnb/internal/tables.h"

namespace amrnb {

void PredictLongTerm(i16* exc, int t0, int frac, bool third_resolution) {
  const i16* x0 = exc - t0;
  frac = -frac;
  if (third_resolution) frac *= 2;
  if (frac < 0) {
    frac += 6;
    x0--;
  }
  const i16* c1 = &kInterp6[frac];
  const i16* c2 = &kInterp6[6 - frac];
  int32_t taps = 0;
  for (int k = 0; k < 60; k += 6) taps += std::abs(c1[k]) + std::abs(c2[k]);
  // While 2 * taps * (largest sample magnitude) fits in 32 bits no partial sum
  // can saturate, and the plain integer sum is exact.
  int32_t peak = 0;
  for (const i16* p = x0 - 9; p < x0 + kSubframe + 10; p++) peak = std::max<int32_t>(peak, std::abs(*p));
  for (int j = 0; j < kSubframe; j++) {
    const i16* x1 = x0++;
    const i16* x2 = x0;
    i32 s = 0;
    if (int64_t(2) * taps * peak <= kMax32) {
      for (int i = 0, k = 0; i < 10; i++, k += 6) s += x1[-i] * c1[k] + x2[i] * c2[k];
      s *= 2;
    } else {
      for (int i = 0, k = 0; i < 10; i++, k += 6) {
        s = L_mac(s, x1[-i], c1[k]);
        s = L_mac(s, x2[i], c2[k]);
      }
    }
    exc[j] = round16(s);
    peak = std::max<int32_t>(peak, std::abs(exc[j]));
  }
}

void ReorderLsf(i16* lsf, i16 min_dist) {
  i16 lsf_min = min_dist;
  for (int i = 0; i < kOrder; i++) {
    if (lsf[i] < lsf_min) lsf[i] = lsf_min;
    lsf_min = add(lsf[i], min_dist);
  }
}

void LpToReflection(const i16* a, i16* refl) {
  i16 as[kOrder], bs[kOrder];
  std::copy(a, a + kOrder, as);
  for (int i = kOrder - 1; i >= 0; i--) {
    if (abs_s(as[i]) >= 4096) goto unstable;
    refl[i] = shl(as[i], 3);
    {
      i32 acc = L_sub(kMax32, L_mult(refl[i], refl[i]));
      int norm = norm_l(acc);
      int scale = 15 - norm;
      i16 prod = round16(L_shl(acc, norm));
      i16 inv = div_s(16384, prod);
      for (int j = 0; j < i; j++) {
        i32 t = L_msu(L_deposit_h(as[j]), refl[i], as[i - j - 1]);
        i32 v = L_shr_r(L_mult(inv, round16(t)), scale);
        if (L_abs(v) > 32767) goto unstable;
        bs[j] = extract_l(v);
      }
    }
    std::copy(bs, bs + i, as);
  }
  return;
unstable:
  std::fill(refl, refl + kOrder, 0);
}

i16 Median(const i16* v, int n) {
  i16 t[9];
  std::copy(v, v + n, t);
  std::nth_element(t, t + n / 2, t + n);
  return t[n / 2];
}

i16 PseudoNoise(i32* seed, int nbits) {
  i16 bits = 0;
  for (int i = 0; i < nbits; i++) {
    int sn = (*seed & 1) ^ ((*seed >> 28) & 1);
    bits = static_cast<i16>((bits << 1) | (*seed & 1));
    *seed >>= 1;
    if (sn) *seed |= 0x40000000;
  }
  return bits;
}

}  // namespace amrnb
