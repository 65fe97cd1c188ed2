// The adaptive post filter: tilt, formant and pitch emphasis, gain control.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/evrc/internal/evrc.h"

namespace evrc {

void PostFilterSubframe(PostFilter* pf, const float* speech, int len, const float* a, float delay, int rate,
                        float* out) {
  const float zeroW = rate == kHalf ? 16384 / 32768.0f : 18678 / 32768.0f;
  const float poleW = rate == kEighth ? 18678 / 32768.0f : 24576 / 32768.0f;
  float az[kOrder], ap[kOrder];
  float gz = 1, gp = 1;
  for (int i = 0; i < kOrder; ++i) gz *= zeroW, gp *= poleW, az[i] = a[i] * gz, ap[i] = a[i] * gp;

  // Tilt compensation, only where the subframe is not dominated by high frequencies.
  const float tilt = rate == kFull ? 6554 / 32768.0f : rate == kHalf ? 11469 / 32768.0f : 0.0f;
  double r1 = 0;
  for (int n = 1; n < len; ++n) r1 += double(speech[n]) * speech[n - 1];
  float tilted[54];
  for (int n = 0; n < len; ++n) {
    const float prev = n ? speech[n - 1] : pf->tiltMem;
    tilted[n] = r1 >= 0 ? speech[n] - tilt * prev : speech[n];
  }
  pf->tiltMem = speech[len - 1];

  // Residual through A(z/g1).
  float* res = pf->history + kPfHistory;
  for (int n = 0; n < len; ++n) {
    float acc = tilted[n];
    for (int i = 0; i < kOrder; ++i) acc += az[i] * pf->zeroMem[i];
    for (int i = kOrder - 1; i > 0; --i) pf->zeroMem[i] = pf->zeroMem[i - 1];
    pf->zeroMem[0] = tilted[n];
    res[n] = acc;
  }

  // Pitch post filter.
  float shaped[54];
  std::memcpy(shaped, res, len * sizeof(float));
  if (rate != kEighth) {
    const int centre = int(std::lround(delay));
    const int lo = std::max(kMinDelay, centre - 3), hi = std::min(kMaxDelay, centre + 3);
    int best = -1;
    double bestCorr = 0;
    for (int t = lo; t <= hi; ++t) {
      double c = 0;
      for (int n = 0; n < len; ++n) c += double(res[n]) * res[n - t];
      if (c > bestCorr) bestCorr = c, best = t;
    }
    if (best > 0) {
      // The predictor gain of the past residual, normalised by its energy, is both the
      // test and the weight.
      double et = 0;
      for (int n = 0; n < len; ++n) et += double(res[n - best]) * res[n - best];
      if (et > 0 && bestCorr / et >= 0.5) {
        const float g = float(std::min(1.0, bestCorr / et));
        for (int n = 0; n < len; ++n) shaped[n] = res[n] + 0.5f * g * res[n - best];
      }
    }
  }
  std::memmove(pf->history, pf->history + len, kPfHistory * sizeof(float));

  // Pole filter, scaled to the decoded subframe's energy.
  float trial[kOrder];
  std::memcpy(trial, pf->poleMem, sizeof(trial));
  double es = 0, ey = 0;
  for (int n = 0; n < len; ++n) {
    float acc = shaped[n];
    for (int i = 0; i < kOrder; ++i) acc -= ap[i] * trial[i];
    for (int i = kOrder - 1; i > 0; --i) trial[i] = trial[i - 1];
    trial[0] = acc;
    ey += double(acc) * acc;
    es += double(speech[n]) * speech[n];
  }
  const float gain = ey > 0 ? float(std::sqrt(es / ey)) : 0.0f;
  for (int n = 0; n < len; ++n) {
    float acc = gain * shaped[n];
    for (int i = 0; i < kOrder; ++i) acc -= ap[i] * pf->poleMem[i];
    for (int i = kOrder - 1; i > 0; --i) pf->poleMem[i] = pf->poleMem[i - 1];
    pf->poleMem[0] = acc;
    out[n] = acc;
  }
}

}  // namespace evrc
