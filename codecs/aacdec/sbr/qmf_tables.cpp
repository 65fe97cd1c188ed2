// Derived tables of the SBR filterbanks, built once on first use.
#include "codecs/aacdec/sbr/qmf_tables.h"

#include <cmath>

namespace aac {
namespace {

int16_t Q15(double v) {
  const double r = std::floor(v * 32768.0 + 0.5);
  return static_cast<int16_t>(r > 32767 ? 32767 : r < -32768 ? -32768 : r);
}

// cos(pi (k + 0.5) (2n - offset) / (2 period)) has period 2 `period` in n with a sign change
// after `period`, and is symmetric about offset / 2: every n maps onto the `bands` points
// from offset / 2 on. The analysis matrix is stored by band, the synthesis one by point.
SbrQmfModulation BuildModulation(int bands, int points, int offset, int period, bool by_point) {
  SbrQmfModulation m{};
  m.bands = bands;
  m.points = points;
  m.base_first = offset / 2;
  auto f = [&](int k, int n) { return std::cos(M_PI * (k + 0.5) * (2.0 * n - offset) / (2.0 * period)); };
  for (int k = 0; k < bands; ++k) {
    for (int j = 0; j < bands; ++j) m.cosine[by_point ? j * bands + k : k * bands + j] = Q15(f(k, m.base_first + j));
  }
  for (int n = 0; n < points; ++n) {
    // Reduce n to the base range by the symmetry and the sign change.
    int d = n - m.base_first;  // distance from the centre of symmetry
    int sign = 1;
    d = ((d % (4 * period)) + 4 * period) % (4 * period);
    if (d >= 2 * period) d -= 4 * period;
    if (d < 0) d = -d;
    if (d > period) {
      d = 2 * period - d;
      sign = -sign;
    }
    if (d == period) sign = 0;  // cos(pi (k + 0.5)) vanishes
    m.base_of[n] = static_cast<int16_t>(sign ? d : 0);
    m.sign_of[n] = static_cast<int8_t>(sign);
  }
  return m;
}

}  // namespace

double SbrQmfPrototype(int i) {
  if (i <= 320) return kSbrQmfPrototypeHalf[i];
  const double v = kSbrQmfPrototypeHalf[640 - i];
  return i == 384 || i == 512 ? -v : v;
}

const SbrQmfWindows& SbrWindows() {
  static const SbrQmfWindows w = [] {
    SbrQmfWindows t{};
    for (int i = 0; i < 320; ++i) t.analysis[i] = Q15(SbrQmfPrototype(2 * (319 - i)));
    for (int i = 0; i < 640; ++i) t.synthesis[i] = Q15(SbrQmfPrototype(i));
    return t;
  }();
  return w;
}

const SbrQmfModulation& SbrAnalysisModulation() {
  static const SbrQmfModulation m = BuildModulation(32, 64, 96, 32, false);
  return m;
}

const SbrQmfModulation& SbrSynthesisModulation(int bands) {
  static const SbrQmfModulation m64 = BuildModulation(64, 128, 64, 64, true);
  static const SbrQmfModulation m32 = BuildModulation(32, 64, 32, 32, true);
  return bands == 64 ? m64 : m32;
}

}  // namespace aac
