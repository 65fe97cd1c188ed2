// Constant tables of the SBR filterbanks and HF adjustment.
#pragma once

#include <cstdint>

namespace aac {

extern const double kSbrQmfPrototypeHalf[321];
extern const int16_t kSbrNoiseTable[512];  // Q11

// Tap i (0..639) of the QMF prototype at full precision: taps above 320 mirror those below,
// with the sign of the mirrored taps 384 and 512 reversed.
double SbrQmfPrototype(int i);

// The 16-bit windows that follow from the prototype by rounding.
struct SbrQmfWindows {
  int16_t analysis[320];  // round(32768 c[2 (319 - i)])
  int16_t synthesis[640];  // round(32768 c[i])
};
const SbrQmfWindows& SbrWindows();

// The modulation of the real-valued banks, folded onto the independent points of its cosine:
// for each of `points` inputs n, the base point it maps to and the sign (0 when the cosine
// vanishes there for every band), and a Q15 matrix over the base points.
struct SbrQmfModulation {
  int bands;
  int points;  // 64 analysis inputs, or 2M synthesis outputs
  int base_first;
  int16_t base_of[128];
  int8_t sign_of[128];
  int16_t cosine[64 * 64];  // Q15: analysis [band][point], synthesis [point][band]
};
const SbrQmfModulation& SbrAnalysisModulation();
const SbrQmfModulation& SbrSynthesisModulation(int bands);

}  // namespace aac
