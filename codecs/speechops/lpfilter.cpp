#include "codecs/speechops/lpfilter.h"

#include <algorithm>

#include "codecs/speechops/mathops.h"

namespace speechops {

namespace {

// cos(pi i / 64) in Q15 and the slope of its inverse between the entries.
const i16 kCosTable[65] = {
    32767,  32729,  32610,  32413,  32138,  31786,  31357,  30853,  30274,  29622,  28899,
    28106,  27246,  26320,  25330,  24279,  23170,  22006,  20788,  19520,  18205,  16846,
    15447,  14010,  12540,  11039,  9512,   7962,   6393,   4808,   3212,   1608,   0,
    -1608,  -3212,  -4808,  -6393,  -7962,  -9512,  -11039, -12540, -14010, -15447, -16846,
    -18205, -19520, -20788, -22006, -23170, -24279, -25330, -26320, -27246, -28106, -28899,
    -29622, -30274, -30853, -31357, -31786, -32138, -32413, -32610, -32729, -32768};

const i16 kAcosSlope[64] = {
    -26887, -8812, -5323, -3813, -2979, -2444, -2081, -1811, -1608, -1450, -1322, -1219, -1132,
    -1059,  -998,  -946,  -901,  -861,  -827,  -797,  -772,  -750,  -730,  -713,  -699,  -687,
    -677,   -668,  -662,  -657,  -654,  -652,  -652,  -654,  -657,  -662,  -668,  -677,  -687,
    -699,   -713,  -730,  -750,  -772,  -797,  -827,  -861,  -901,  -946,  -998,  -1059, -1132,
    -1219,  -1322, -1450, -1608, -1811, -2081, -2444, -2979, -3813, -5323, -8812, -26887};

}  // namespace

namespace {

// Sum of |a[j]|: when it stays below 32768, no partial sum of a[j] * x with
// 16-bit x can leave the 32-bit range of the doubled products, so the plain
// integer sum equals the saturating one step by step.
int32_t AbsSum(const i16* a, int n) {
  int32_t s = 0;
  for (int j = 0; j < n; j++) s += a[j] < 0 ? -a[j] : a[j];
  return s;
}

// Final scaling of a Q12 filter sum: << 3 and rounding, both saturating.
inline i16 ScaleQ12(i32 s2, bool& ov) {
  i32 acc = L_shl_ov(s2, 3, ov);
  return extract_h(L_add_ov(acc, 0x8000, ov));
}

}  // namespace

bool SynthesisFilter(const i16* a, const i16* x, i16* y, int n, i16* mem, bool update) {
  i16 buf[kLpOrder + kMaxFilterLength];
  i16* yy = buf + kLpOrder;
  std::copy(mem, mem + kLpOrder, buf);
  bool ov = false;
  if (AbsSum(a, kLpOrder1) < 32768) {
    for (int i = 0; i < n; i++) {
      int32_t s = x[i] * a[0];
      for (int j = 1; j <= kLpOrder; j++) s -= a[j] * yy[i - j];
      yy[i] = ScaleQ12(s * 2, ov);
    }
  } else {
    for (int i = 0; i < n; i++) {
      i32 acc = L_mult(x[i], a[0]);
      for (int j = 1; j <= kLpOrder; j++) {
        const int64_t d = int64_t(acc) - L_mult(a[j], yy[i - j]);
        if (d > kMax32 || d < kMin32) ov = true;
        acc = sat32(d);
      }
      yy[i] = ScaleQ12(acc, ov);
    }
  }
  std::copy(yy, yy + n, y);
  if (update) std::copy(y + n - kLpOrder, y + n, mem);
  return ov;
}

void ResidualFilter(const i16* a, const i16* x, i16* y, int n) {
  bool ov = false;
  if (AbsSum(a, kLpOrder1) < 32768) {
    for (int i = 0; i < n; i++) {
      int32_t s = 0;
      for (int j = 0; j <= kLpOrder; j++) s += a[j] * x[i - j];
      y[i] = ScaleQ12(s * 2, ov);
    }
    return;
  }
  for (int i = 0; i < n; i++) {
    i32 s = L_mult(x[i], a[0]);
    for (int j = 1; j <= kLpOrder; j++) s = L_mac(s, a[j], x[i - j]);
    y[i] = round16(L_shl(s, 3));
  }
}

void LsfToLsp(const i16* lsf, i16* lsp) {
  for (int i = 0; i < kLpOrder; i++) {
    int ind = lsf[i] >> 8;
    int offset = lsf[i] & 0xff;
    i32 t = L_mult(sub(kCosTable[ind + 1], kCosTable[ind]), static_cast<i16>(offset));
    lsp[i] = add(kCosTable[ind], extract_l(L_shr(t, 9)));
  }
}

void LsfToLspFine(const i16* lsf, i16* lsp) {
  for (int i = 0; i < kLpOrder; i++) {
    const int x = lsf[i] < 0 ? 0 : (lsf[i] > 16384 ? 16384 : lsf[i]);
    const int node = (x + 128) >> 8;
    const i32 c0 = kCosTable[node];
    const i32 s0 = kCosTable[node > 32 ? node - 32 : 32 - node];  // sin of the node, >= 0
    // Step from the node in radians, Q20 (|step| <= pi / 128).
    const i32 step = ((x - (node << 8)) * 3217) >> 4;
    const i32 step2 = (step * step) >> 20;
    const i32 c = c0 - ((s0 * step + c0 * step2 / 2 + 524288) >> 20);
    lsp[i] = sat16(c);
  }
}

void LspToLsf(const i16* lsp, i16* lsf) {
  int ind = 63;
  for (int i = kLpOrder - 1; i >= 0; i--) {
    while (ind > 0 && kCosTable[ind] < lsp[i]) ind--;
    i32 t = L_mult(sub(lsp[i], kCosTable[ind]), kAcosSlope[ind]);
    lsf[i] = add(round16(L_shl(t, 3)), static_cast<i16>(ind << 8));
  }
}

namespace {

void LspPolynomial(const i16* lsp, i32* f) {
  f[0] = L_mult(4096, 2048);
  f[1] = L_msu(0, lsp[0], 512);
  for (int i = 2; i <= 5; i++) {
    const i16 c = lsp[2 * (i - 1)];
    f[i] = f[i - 2];
    for (int j = i; j > 1; j--) {
      i16 hi, lo;
      L_Extract(f[j - 1], &hi, &lo);
      i32 t = L_shl(Mpy_32_16(hi, lo, c), 1);
      f[j] = L_sub(L_add(f[j], f[j - 2]), t);
    }
    f[1] = L_msu(f[1], c, 512);
  }
}

}  // namespace

void LspToLp(const i16* lsp, i16* a) {
  i32 f1[6], f2[6];
  LspPolynomial(lsp, f1);
  LspPolynomial(lsp + 1, f2);
  for (int i = 5; i > 0; i--) {
    f1[i] = L_add(f1[i], f1[i - 1]);
    f2[i] = L_sub(f2[i], f2[i - 1]);
  }
  a[0] = 4096;
  for (int i = 1, j = 10; i <= 5; i++, j--) {
    a[i] = extract_l(L_shr_r(L_add(f1[i], f2[i]), 13));
    a[j] = extract_l(L_shr_r(L_sub(f1[i], f2[i]), 13));
  }
}

void WeightLp(const i16* a, const i16* fac, i16* out) {
  out[0] = a[0];
  for (int i = 1; i <= kLpOrder; i++) out[i] = round16(L_mult(a[i], fac[i - 1]));
}

namespace {

// Energy of n samples scaled down by 16; recomputed from samples scaled by
// 1/4 when the plain sum saturates.
i32 EnergyScaled(const i16* x, int n) {
  bool ov = false;
  i32 s = 0;
  for (int i = 0; i < n; i++) s = L_mac_ov(s, x[i], x[i], ov);
  if (!ov) return L_shr(s, 4);
  s = 0;
  for (int i = 0; i < n; i++) {
    i16 t = shr(x[i], 2);
    s = L_mac(s, t, t);
  }
  return s;
}

}  // namespace

bool GainRatio(const i16* in, const i16* out, int n, i16* ratio) {
  i32 s = EnergyScaled(out, n);
  if (s == 0) return false;
  int exp = norm_l(s) - 1;
  const i16 gain_out = round16(L_shl(s, exp));
  s = EnergyScaled(in, n);
  *ratio = 0;
  if (s != 0) {
    const int i = norm_l(s);
    const i16 gain_in = round16(L_shl(s, i));
    exp -= i;
    s = L_deposit_l(div_s(gain_out, gain_in));
    s = L_shr(L_shl(s, 7), exp);
    *ratio = round16(L_shl(InvSqrt(s), 9));
  }
  return true;
}

void GainControl2(const i16* in, i16* out, int n) {
  i16 g0;
  if (!GainRatio(in, out, n, &g0)) return;
  for (int i = 0; i < n; i++) out[i] = extract_h(L_shl(L_mult(out[i], g0), 3));
}

}  // namespace speechops
