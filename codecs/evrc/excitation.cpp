// Excitation of voiced frames: the delay contour, the 8-phase adaptive codebook,
// the two algebraic codebooks with pitch enhancement, and their gains.
#include "codecs/evrc/internal/evrc.h"
#include "codecs/evrc/internal/tables.h"
#include "codecs/speechops/basicop.h"

namespace evrc {

using namespace speechops;

namespace {
constexpr i16 kPulse = 4096;  // Q12
}

void Contour(int a, int b, int32_t* c) {
  const int32_t d = b - a;
  c[0] = a * 65536;
  c[1] = a * 65536 + d * 21712;
  c[2] = a * 65536 + d * 43418;
  c[3] = b * 65536;
}

void AdaptiveExcitation(int16_t* exc, int start, int len, int32_t d0, int32_t d1) {
  for (int n = 0; n < len; ++n) {
    const int32_t delay = d0 + (d1 - d0) * n / len;
    // Position in the history to the nearest eighth of a sample.
    const int32_t pos = (start + n) * 65536 - delay;
    int ip = pos >> 16;
    int q = ((pos & 0xFFFF) * 8 + 0x8000) >> 16;
    if (q == 8) ++ip, q = 0;
    int row = q + 4, centre = ip;
    if (q >= 4) row = q - 4, centre = ip + 1;
    const int16_t* h = kDelayFilter + row * 17;
    i32 acc = 0;
    for (int k = 0; k < 17; ++k) {
      const int at = centre + k - 8;
      // Samples not built yet (delays shorter than the filter's reach) count as silence.
      if (at >= 0 && at < start + n) acc = L_mac(acc, h[k], exc[at]);
    }
    exc[start + n] = round16(acc);
  }
}

void FixedVectorHalf(int index, int len, int16_t* v) {
  // p in the low bits, r in the high ones.
  const int p = index & 7, q = (index >> 3) & 7, r = (index >> 6) & 7;
  const i16 sign = (index & 0x200) ? -kPulse : kPulse;
  const int pos[3] = {7 * p + 4, 7 * q + 2, 7 * r};
  const i16 sg[3] = {sign, i16(-sign), sign};
  for (int i = 0; i < 3; ++i)
    if (pos[i] < len) v[pos[i]] = add(v[pos[i]], sg[i]);
}

void FixedVectorFull(const int* field, int len, int16_t* v) {
  const int t = (field[3] >> 9) & 3;
  auto place = [&](int track, int k, i16 pulse) {
    const int at = 5 * k + track % 5;
    if (at < len) v[at] = add(v[at], pulse);
  };
  for (int i = 0; i < 3; ++i) {
    const int pos = field[i] & 0x7F;
    if (pos >= 121) continue;
    const i16 s1 = (field[i] & 0x80) ? -kPulse : kPulse;
    const int k1 = pos / 11, k2 = pos % 11;
    place(t + i, k1, s1);
    place(t + i, k2, k2 >= k1 ? s1 : i16(-s1));
  }
  const int pos = field[3] & 0x7F;
  if (pos < 121) {
    place(t + 3, pos / 11, (field[3] & 0x100) ? -kPulse : kPulse);
    place(t + 4, pos % 11, (field[3] & 0x80) ? -kPulse : kPulse);
  }
}

void PitchEnhance(int16_t pitchGainQ14, int meanDelay, int len, int16_t* v) {
  if (meanDelay >= len || meanDelay <= 0) return;
  // Limited to 0.2..0.9 and doubled into Q15.
  const i16 g = i16((pitchGainQ14 < 3276 ? 3276 : pitchGainQ14 > 14744 ? 14744 : pitchGainQ14) * 2);
  for (int n = meanDelay; n < len; ++n) v[n] = round16(L_mac(L_deposit_h(v[n]), g, v[n - meanDelay]));
}

void CombineExcitation(const int16_t* adaptive, int16_t pitchGain, const int16_t* fixed, int16_t fixedGain,
                       int len, int16_t* exc) {
  // Both terms in Q14; their magnitudes (below 2^30 and 2^27) leave the sum exact.
  for (int n = 0; n < len; ++n) {
    const int32_t acc = int32_t(pitchGain) * adaptive[n] + ((int32_t(fixedGain) * fixed[n] + 2) >> 2);
    exc[n] = sat16((acc + 8192) >> 14);
  }
}

void ScaleQ14(int16_t* x, int len, int16_t gain) {
  for (int n = 0; n < len; ++n) x[n] = sat16((int32_t(gain) * x[n] + 8192) >> 14);
}

}  // namespace evrc
