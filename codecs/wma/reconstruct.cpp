// Spectra from levels, exponents and noise: coefficients held as 32 x their value.
#include <algorithm>
#include <cmath>

#include "codecs/wma/internal/state.h"

namespace wma {
namespace {

int32_t Saturate(__int128 v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// value / 2^fraction x m, with m times 32.
int32_t Apply(__int128 value, int fraction, Scaled m) {
  if (m.mantissa == 0) return 0;
  const int shift = m.bits - 5 + fraction;
  __int128 prod = value * m.mantissa;
  if (shift >= 0) return Saturate(shift >= 120 ? (prod < 0 ? -1 : 0) : prod >> shift);
  return Saturate(-shift >= 40 ? (prod > 0 ? INT64_MAX : (prod < 0 ? INT64_MIN : 0)) : prod << -shift);
}

// Apply for a 32-bit level without fraction bits: the product fits 64 bits, so the usual
// right shift needs no 128-bit arithmetic.
inline int32_t ApplyLevel(int32_t level, Scaled m) {
  const int shift = m.bits - 5;
  if (shift >= 0 && shift < 63) {
    const int64_t v = (static_cast<int64_t>(level) * m.mantissa) >> shift;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
  return Apply(level, 0, m);
}

int BandOf(const int* edges, int count, int k) {
  int b = static_cast<int>(std::upper_bound(edges + 1, edges + count + 1, k) - (edges + 1));
  return std::min(b, count - 1);
}

}  // namespace

uint32_t NextNoise(Decoder& d) {
  d.noiseSeed = d.noiseSeed * 1664525u + 1013904223u;
  const uint32_t v = (d.noiseSeed >> 2) + (d.noiseSeed >> 4);
  const uint32_t r = v - d.noisePrev;
  d.noisePrev = v;
  return r;
}

namespace {

Scaled FromDouble(double v) {
  if (!(v > 0)) return {0, 0};
  int e = 0;
  const double m = std::frexp(v, &e);  // v = m 2^e, m in [0.5, 1)
  return Normalise(std::llround(m * 2147483648.0), 31 - e);
}

// Noise-band gains relative to the last flagged band: sqrt of the ratio of the mean squared
// weight over each band, the band's own coefficients within the coded range.
template <typename Weight>
void MeanSquareGains(const Decoder& d, const ChannelState& c, Weight weightOf, double* gains) {
  const int cls = d.blockClass;
  const int* edges = d.p.bandEdges[cls];
  const int bands = d.p.bandCount[cls];
  double energy[kMaxBands] = {};
  int last = -1;
  for (int b = 0; b < bands; ++b) {
    if (!c.noiseFlags[b]) continue;
    const int lo = std::max(edges[b], c.noiseStart), hi = std::min(edges[b + 1], c.codedStop);
    double sum = 0;
    for (int k = lo; k < hi; ++k) sum += weightOf(k) * weightOf(k);
    energy[b] = hi > lo ? sum / (hi - lo) : 0;
    last = b;
  }
  for (int b = 0; b < bands; ++b)
    gains[b] = c.noiseFlags[b] && last >= 0 && energy[last] > 0 ? std::sqrt(energy[b] / energy[last]) : 1.0;
}

void ReconstructLsp(Decoder& d, ChannelState& c) {
  const int s = c.size;
  int32_t* out = c.coefficients.data();
  const uint32_t* env = c.envelope.data();
  const Scaled q = DecibelStep(d.totalGain);
  // Q / largest envelope value: W(k) Q = env[k] x this.
  const Scaled invMax = Normalise(static_cast<int64_t>((UINT64_C(1) << 62) / std::max<uint32_t>(c.envelopeMax, 1)), 62);
  const Scaled qw = Multiply(q, invMax);
  if (!d.p.noiseCoding) {
    std::fill(out, out + s, 0);
    for (int n = 0; n < c.storedCount; ++n) {
      const int i = c.stored[n];
      const int coef = c.codedStart + i;
      out[coef] = Apply(static_cast<__int128>(c.levels[i]) * env[coef], 0, qw);
    }
    return;
  }
  const Scaled factor = Normalise(static_cast<int64_t>(d.p.noiseFactor * 68719476736.0f), 36);
  const Scaled tail = Multiply(factor, qw);
  const int* nEdges = d.p.bandEdges[d.blockClass];
  const int nBands = d.p.bandCount[d.blockClass];
  const double maxEnv = static_cast<double>(std::max<uint32_t>(c.envelopeMax, 1));
  double gains[kMaxBands];
  MeanSquareGains(d, c, [&](int k) { return env[k] / maxEnv; }, gains);
  Scaled bandGain[kMaxBands];
  for (int b = 0; b < nBands; ++b)
    if (c.noiseFlags[b]) bandGain[b] = Multiply(Multiply(DecibelStep(c.noisePower[b]), FromDouble(gains[b])), invMax);
  const int64_t ditherScale = static_cast<int64_t>(std::llround(d.p.noiseFactor * 16.0 * 2147483648.0));
  int level = 0;
  for (int coef = 0; coef < s; ++coef) {
    const int32_t rnd = static_cast<int32_t>(NextNoise(d));
    if (coef < c.codedStart) {
      out[coef] = Apply(static_cast<__int128>(rnd) * env[coef], 29, tail);
      continue;
    }
    if (coef >= c.codedStop) {
      out[coef] = Apply(static_cast<__int128>(rnd) * env[c.codedStop - 1], 29, tail);
      continue;
    }
    const int nb = coef >= c.noiseStart ? BandOf(nEdges, nBands, coef) : -1;
    if (nb >= 0 && c.noiseFlags[nb]) {
      out[coef] = Apply(static_cast<__int128>(rnd) * env[coef], 29, bandGain[nb]);
      continue;
    }
    const int64_t dither = ((static_cast<int64_t>(rnd) * ditherScale) >> 31 & ~INT64_C(1)) >> 11;
    const int32_t lv = level < c.codedCount ? c.levels[level] : 0;
    ++level;
    out[coef] = Apply(((static_cast<__int128>(lv) << 22) + dither) * env[coef], 22, qw);
  }
}

}  // namespace

void ReconstructChannel(Decoder& d, ChannelState& c) {
  if (!d.p.huffmanExponents) {
    if (!c.coded) std::fill(c.coefficients.begin(), c.coefficients.begin() + c.size, 0);
    else ReconstructLsp(d, c);
    return;
  }
  const int s = c.size;
  int32_t* out = c.coefficients.data();
  std::fill(out, out + s, 0);
  if (!c.coded) return;
  const int k = c.exponentClass < 0 ? d.blockClass : c.exponentClass;
  const int bands = d.p.bandCount[k];
  const int* edges = d.p.bandEdges[k];
  const int expSize = d.p.frameLength >> k;
  const Scaled q = DecibelStep(d.totalGain);
  // Per band: Q x 10^((e_b - e_max) / 16).
  Scaled bandStep[kMaxBands];
  Scaled bandWeight[kMaxBands];
  for (int b = 0; b < bands; ++b) {
    bandWeight[b] = ExponentWeight(c.maxExponent - c.exponents[b]);
    bandStep[b] = Multiply(q, bandWeight[b]);
  }
  auto bandAt = [&](int coef) { return BandOf(edges, bands, static_cast<int>(static_cast<int64_t>(coef) * expSize / s)); };

  if (!d.p.noiseCoding) {
    // Both sizes are powers of two: the index scales by a shift.
    int up = 0;
    while ((s << up) < expSize) ++up;
    if (up == 0)
      while ((expSize << -up) < s) --up;
    int band = bandAt(c.codedStart);
    // Only the positions the pairs wrote can hold levels. Locals, as the stores to `out`
    // could otherwise alias the channel's fields.
    const int32_t* stored = c.stored.data();
    const int32_t* levels = c.levels.data();
    const int codedStart = c.codedStart, storedCount = c.storedCount;
    for (int n = 0; n < storedCount; ++n) {
      const int i = stored[n];
      const int coef = codedStart + i;
      const int32_t level = levels[i];
      if (level == 0) continue;
      const int scaledIndex = up >= 0 ? coef << up : coef >> -up;
      while (band + 1 < bands && edges[band + 1] <= scaledIndex) ++band;
      out[coef] = ApplyLevel(level, bandStep[band]);
    }
    return;
  }

  const Scaled factor = Normalise(static_cast<int64_t>(d.p.noiseFactor * 68719476736.0f), 36);
  const int cls = d.blockClass;
  const int* nEdges = d.p.bandEdges[cls];
  const int nBands = d.p.bandCount[cls];
  // Noise band weights relative to the last flagged band.
  int lastFlagged = -1;
  for (int b = 0; b < nBands; ++b)
    if (c.noiseFlags[b]) lastFlagged = b;
  const int eLast = lastFlagged >= 0 ? c.exponents[bandAt(std::max(nEdges[lastFlagged], c.noiseStart))] : 0;
  // Exponents of another block size: the gains come from the mean squared weight over each
  // noise band, which may span two exponent bands.
  const bool meanSquare = c.exponentClass != cls && !(d.p.version == 2 && d.p.sampleRate >= 32000 && d.p.sampleRate < 44100);
  Scaled noiseGain[kMaxBands];
  if (meanSquare) {
    double gains[kMaxBands];
    MeanSquareGains(d, c, [&](int coef) { return std::pow(10.0, (c.exponents[bandAt(coef)] - c.maxExponent) / 16.0); }, gains);
    for (int b = 0; b < nBands; ++b)
      if (c.noiseFlags[b]) noiseGain[b] = Multiply(DecibelStep(c.noisePower[b]), FromDouble(gains[b]));
  }

  int level = 0;
  for (int coef = 0; coef < s; ++coef) {
    const int32_t rnd = static_cast<int32_t>(NextNoise(d));
    if (coef < c.codedStart) {
      out[coef] = Apply(static_cast<__int128>(rnd), 29, Multiply(factor, bandStep[bandAt(coef)]));
      continue;
    }
    if (coef >= c.codedStop) {
      out[coef] = Apply(static_cast<__int128>(rnd), 29, Multiply(factor, bandStep[bandAt(c.codedStop - 1)]));
      continue;
    }
    const int nb = coef >= c.noiseStart ? BandOf(nEdges, nBands, coef) : -1;
    if (nb >= 0 && c.noiseFlags[nb]) {
      const int eBand = c.exponents[bandAt(std::max(nEdges[nb], c.noiseStart))];
      Scaled g = meanSquare ? noiseGain[nb] : Multiply(DecibelStep(c.noisePower[nb]), ExponentWeight(eLast - eBand));
      g = Multiply(g, bandWeight[bandAt(coef)]);
      out[coef] = Apply(static_cast<__int128>(rnd), 29, g);
      continue;
    }
    // A coded coefficient with dither, the level held with 22 fraction bits.
    const int64_t dither = ((static_cast<int64_t>(rnd) * 687194767) >> 31 & ~INT64_C(1)) >> 11;
    const int32_t lv = level < c.codedCount ? c.levels[level] : 0;
    ++level;
    out[coef] = Apply((static_cast<__int128>(lv) << 22) + dither, 22, bandStep[bandAt(coef)]);
  }
}

}  // namespace wma
