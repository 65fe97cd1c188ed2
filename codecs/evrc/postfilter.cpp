// The adaptive post filter: tilt, formant and pitch emphasis, gain control.
#include <cstring>

#include "codecs/evrc/internal/evrc.h"
#include "codecs/speechops/lpfilter.h"
#include "codecs/speechops/mathops.h"

namespace evrc {

using namespace speechops;

namespace {

// g^i in Q15 for i = 1..10, each power rounded from the one before.
struct Powers {
  i16 w[kOrder];
  constexpr explicit Powers(i32 g) : w() {
    i32 p = g;
    for (int i = 0; i < kOrder; ++i) {
      w[i] = i16(p);
      p = (p * g + 16384) >> 15;
    }
  }
};
constexpr Powers kPow50(16384), kPow57(18678), kPow75(24576);

// Right shift that keeps sums of up to 54 products of x[from..to) within 32 bits
// (a peak of 4459 at most: 2 x 54 x 4459^2 < 2^31).
int Headroom(const i16* x, int from, int to) {
  int peak = 0;
  for (int n = from; n < to; ++n) {
    const int v = x[n] < 0 ? -x[n] : x[n];
    if (v > peak) peak = v;
  }
  int shift = 0;
  while ((peak >> shift) > 4459) ++shift;
  return shift;
}

i32 Dot(const i16* x, const i16* y, int len, int shift) {
  i32 s = 0;
  for (int n = 0; n < len; ++n) s = L_mac(s, shr(x[n], shift), shr(y[n], shift));
  return s;
}

// The residual plus half its predictor-gain-weighted past, T samples back, with T
// searched within 3 of the contour's mean delay only; unchanged when the predictor
// gain (correlation over the past's energy) is below a half.
void PitchStage(const i16* res, int len, int32_t delay, i16* shaped) {
  std::memcpy(shaped, res, len * sizeof(res[0]));
  const int centre = (delay + 32768) >> 16;
  const int lo = centre - 3 < kMinDelay ? kMinDelay : centre - 3;
  const int hi = centre + 3 > kMaxDelay ? kMaxDelay : centre + 3;
  const int shift = Headroom(res, -hi, len);
  int best = -1;
  i32 bestCorr = 0;
  for (int t = lo; t <= hi; ++t) {
    const i32 c = Dot(res, res - t, len, shift);
    if (c > bestCorr) bestCorr = c, best = t;
  }
  if (best < 0) return;
  const i32 et = Dot(res - best, res - best, len, shift);
  // Halved so the comparisons stay within 32 bits.
  if (et <= 0 || bestCorr < (et >> 1)) return;
  const i16 g = bestCorr < et ? extract_h(Div32(bestCorr, et)) : kMax16;
  const i16 half = i16(g >> 1);
  for (int n = 0; n < len; ++n) shaped[n] = round16(L_mac(L_deposit_h(res[n]), half, res[n - best]));
}

}  // namespace

void PostFilterSubframe(PostFilter* pf, const int16_t* speech, int len, const int16_t* a, int32_t delay, int rate,
                        int16_t* out) {
  i16 az[kLpOrder1], ap[kLpOrder1];
  WeightLp(a, rate == kHalf ? kPow50.w : kPow57.w, az);
  WeightLp(a, rate == kEighth ? kPow57.w : kPow75.w, ap);

  // Tilt compensation, only where the subframe is not dominated by high frequencies.
  const i16 tilt = rate == kFull ? 6554 : rate == kHalf ? 11469 : 0;
  const bool tiltOn = Dot(speech + 1, speech, len - 1, Headroom(speech, 0, len)) >= 0;
  i16 x[kOrder + 54];
  std::memcpy(x, pf->zeroMem, sizeof(pf->zeroMem));
  for (int n = 0; n < len; ++n) {
    const i16 prev = n ? speech[n - 1] : pf->tiltMem;
    x[kOrder + n] = tiltOn ? sub(speech[n], mult_r(tilt, prev)) : speech[n];
  }
  pf->tiltMem = speech[len - 1];
  std::memcpy(pf->zeroMem, x + len, sizeof(pf->zeroMem));

  // Residual through A(z/g1), then the pitch stage on it.
  i16* res = pf->history + kPfHistory;
  ResidualFilter(az, x + kOrder, res, len);
  i16 shaped[54];
  if (rate != kEighth) {
    PitchStage(res, len, delay, shaped);
  } else {
    std::memcpy(shaped, res, len * sizeof(res[0]));
  }
  std::memmove(pf->history, pf->history + len, kPfHistory * sizeof(pf->history[0]));

  // Pole filter 1/A(z/g2), the residual scaled so the result has the decoded subframe's energy.
  i16 trial[54], mem[kOrder];
  std::memcpy(mem, pf->poleMem, sizeof(mem));
  SynthesisFilter(ap, shaped, trial, len, mem, false);
  i16 gain = 0;  // Q12
  GainRatio(speech, trial, len, &gain);
  for (int n = 0; n < len; ++n) shaped[n] = sat16((int32_t(shaped[n]) * gain + 2048) >> 12);
  SynthesisFilter(ap, shaped, out, len, pf->poleMem, true);
}

}  // namespace evrc
