// Adaptive post filter and output high-pass filter with scaling.
#include <algorithm>
#include <cstring>

#include "codecs/amrnb/internal/core.h"

namespace amrnb {
namespace {

// Powers of the numerator and denominator weights (0.7/0.75 for the two
// highest rates, 0.55/0.7 otherwise).
const i16 kGammaNumHigh[kOrder] = {22938, 16057, 11240, 7868, 5508, 3856, 2699, 1889, 1322, 925};
const i16 kGammaDenHigh[kOrder] = {24576, 18432, 13824, 10368, 7776,
                                   5832,  4374,  3281,  2461,  1846};
const i16 kGammaNum[kOrder] = {18022, 9912, 5451, 2998, 1649, 907, 499, 274, 151, 83};
const i16 kGammaDen[kOrder] = {22938, 16057, 11240, 7868, 5508, 3856, 2699, 1889, 1322, 925};

constexpr int kImpulseLen = 22;
constexpr i16 kTiltFactor = 26214;
constexpr i16 kAgcFactor = 29491;

// Smoothed gain control of the post-filtered subframe towards the energy of
// the synthesised one.
void GainControl(PostFilterState* st, const i16* in, i16* out) {
  i16 ratio;
  if (!GainRatio(in, out, kSubframe, &ratio)) {
    st->past_gain = 0;
    return;
  }
  const i16 g0 = mult(ratio, sub(32767, kAgcFactor));
  i16 gain = st->past_gain;
  for (int i = 0; i < kSubframe; i++) {
    gain = add(mult(gain, kAgcFactor), g0);
    out[i] = extract_h(L_shl(L_mult(out[i], gain), 3));
  }
  st->past_gain = gain;
}

}  // namespace

int AMRPostFilterReset(PostFilterState* st) {
  if (!st) return -1;
  std::memset(st, 0, sizeof(*st));
  st->past_gain = 4096;
  return 0;
}

void AMRPostFilter(PostFilterState* st, Mode mode, i16* syn, const i16* a_t) {
  i16* work = st->synth_buf + kOrder;
  std::copy(syn, syn + kFrame, work);
  const bool high = mode == kMr122 || mode == kMr102;
  const i16* gnum = high ? kGammaNumHigh : kGammaNum;
  const i16* gden = high ? kGammaDenHigh : kGammaDen;
  for (int sf = 0; sf < kFrame; sf += kSubframe, a_t += kOrder1) {
    i16 num[kOrder1], den[kOrder1];
    WeightLp(a_t, gnum, num);
    WeightLp(a_t, gden, den);
    ResidualFilter(num, work + sf, st->res2, kSubframe);

    // Tilt of the combined filter from its truncated impulse response.
    i16 h[kImpulseLen] = {};
    std::copy(num, num + kOrder1, h);
    i16 zero[kOrder] = {};
    SynthesisFilter(den, h, h, kImpulseLen, zero, false);
    i32 r0 = L_mult(h[0], h[0]);
    for (int i = 1; i < kImpulseLen; i++) r0 = L_mac(r0, h[i], h[i]);
    i32 r1 = L_mult(h[0], h[1]);
    for (int i = 1; i < kImpulseLen - 1; i++) r1 = L_mac(r1, h[i], h[i + 1]);
    i16 t0 = extract_h(r0), t1 = extract_h(r1);
    i16 tilt = 0;
    if (t1 > 0) tilt = div_s(mult(t1, kTiltFactor), t0);

    i16 last = st->res2[kSubframe - 1];
    for (int i = kSubframe - 1; i > 0; i--) st->res2[i] = sub(st->res2[i], mult(tilt, st->res2[i - 1]));
    st->res2[0] = sub(st->res2[0], mult(tilt, st->mem_pre));
    st->mem_pre = last;

    SynthesisFilter(den, st->res2, syn + sf, kSubframe, st->mem_syn_pst, true);
    GainControl(st, work + sf, syn + sf);
  }
  std::copy(work + kFrame - kOrder, work + kFrame, st->synth_buf);
}

int AMRPostProcessReset(PostProcessState* st) {
  if (!st) return -1;
  std::memset(st, 0, sizeof(*st));
  return 0;
}

void AMRPostProcess(PostProcessState* st, i16* signal, int n) {
  static const i16 b[3] = {7699, -15398, 7699};
  static const i16 a[3] = {8192, 15836, -7667};
  for (int i = 0; i < n; i++) {
    i16 x2 = st->x1;
    st->x1 = st->x0;
    st->x0 = signal[i];
    i32 t = Mpy_32_16(st->y1_hi, st->y1_lo, a[1]);
    t = L_add(t, Mpy_32_16(st->y2_hi, st->y2_lo, a[2]));
    t = L_mac(t, st->x0, b[0]);
    t = L_mac(t, st->x1, b[1]);
    t = L_mac(t, x2, b[2]);
    t = L_shl(t, 2);
    signal[i] = round16(L_shl(t, 1));
    st->y2_hi = st->y1_hi;
    st->y2_lo = st->y1_lo;
    L_Extract(t, &st->y1_hi, &st->y1_lo);
  }
}

}  // namespace amrnb
