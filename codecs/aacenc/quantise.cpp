// Spectrum measures, per-band M/S decision, band noise allowances and the per-band scale search.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/aacenc/fixmath.h"
#include "codecs/aacenc/internal/stages.h"
#include "codecs/mpeg4enc/clz.h"

namespace aacenc {
namespace {

// m x 2^-e, kept normalised (m in [2^30, 2^31)) unless zero.
struct Fix {
  int32_t m;
  int e;
};

// Shifts the top set bit to bit 30, truncating values longer than 31 bits. For v = 3, bits is 2,
// so the result is m = 3 x 2^29 with e = 29. Zero and negative input both become {0, 0}.
Fix FromInt64(int64_t v) {
  if (v <= 0) return {0, 0};
  const int bits = 64 - __builtin_clzll(static_cast<uint64_t>(v));
  if (bits > 31) return {static_cast<int32_t>(v >> (bits - 31)), 31 - bits};
  return {static_cast<int32_t>(v << (31 - bits)), 31 - bits};
}

// The exponent is dropped for a zero mantissa, so every zero looks the same whatever e was.
Fix Normalise(int64_t m, int e) {
  const Fix f = FromInt64(m);
  return f.m == 0 ? f : Fix{f.m, f.e + e};
}

// Two normalised mantissas multiply to at least 2^60 and less than 2^62, so after the shift at
// most one bit has to be recovered by Normalise.
Fix Mul(Fix a, Fix b) { return Normalise((static_cast<int64_t>(a.m) * b.m) >> 31, a.e + b.e - 31); }

// 1/a for a normalised a; a zero a stays zero (callers never divide by it).
Fix Reciprocal(Fix a) { return a.m == 0 ? a : Normalise(FixReciprocal(a.m), 60 - a.e); }

Fix Add(Fix a, Fix b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  const int e = std::min(a.e, b.e);
  // Both terms are brought to the smaller exponent, so the larger value keeps all its bits. The
  // cap of 62 keeps the shift defined; a 31-bit mantissa is already 0 by then.
  const int da = std::min(a.e - e, 62), db = std::min(b.e - e, 62);
  return Normalise((static_cast<int64_t>(a.m) >> da) + (static_cast<int64_t>(b.m) >> db), e);
}

bool Greater(Fix a, Fix b) {
  // A zero carries exponent 0, which says nothing about its size, so it has to be settled before
  // the exponents are compared.
  if (a.m <= 0 || b.m <= 0) return a.m > b.m;
  // Both normalised: the smaller exponent is the larger value unless they tie.
  if (a.e != b.e) return a.e < b.e;
  return a.m > b.m;
}

struct QualityGain {
  int quality;
  int32_t value;
  int shift;
};
// As value x 2^-shift these are about 1.56, 0.66 and 0.31. The factor multiplies the noise
// allowance of each band, so 100 admits roughly five times the noise of 25 and gives the coarser
// quantisation.
constexpr QualityGain kQualityGains[] = {{100, 420000000, 28}, {50, 354000000, 29}, {25, 336300000, 30}};

// The quantiser knows three qualities; any other value takes the nearest one's constants.
Fix QualityFactor(int quality) {
  const QualityGain* best = &kQualityGains[0];
  // The strict comparison keeps the earlier entry on a tie: 75 is equally far from 100 and 50 and
  // takes 100.
  for (const QualityGain& g : kQualityGains)
    if (std::abs(g.quality - quality) < std::abs(best->quality - quality)) best = &g;
  return Normalise(best->value, best->shift);
}

struct PowerTable {
  uint16_t entries[4096];
  PowerTable() {
    // Adding 0.4054 before the floor rounds up only from a fraction of about 0.59: 3^(3/4) = 2.28
    // gives 2. The cap matters for the last few entries alone, which would otherwise reach 512.
    for (int i = 0; i < 4096; ++i) entries[i] = static_cast<uint16_t>(std::min(511.0, std::floor(std::pow(i, 0.75) + 0.4054)));
  }
};

const uint16_t* Powers() {
  static const PowerTable table;
  return table.entries;
}

int64_t BandEnergy(const int32_t* x, int count) {
  int64_t e = 0;
  for (int i = 0; i < count; ++i) e += static_cast<int64_t>(x[i]) * x[i];
  return e;
}

// floor((16/3) log2(1/r)) for a multiplier r, from its natural logarithm.
int ScaleOfMultiplier(Fix r) {
  int e = r.e;
  const int64_t ln = FixLog(r.m, &e);
  // -16 ln r / ln 8, still with e fraction bits.
  const int64_t v = -((ln * 0x7B1C2770LL) >> 32) * 16;
  // The arithmetic shift floors towards minus infinity, so r = 1/2 gives 5 (from 5.33) while r = 2
  // gives -6.
  return static_cast<int>(v >> e);
}

// floor((16/3) log2 p) from the log table's six top bits and their position.
int ScaleOfPower(uint32_t p) {
  // Dropping the bits below the top six can only lower the logarithm. For p = 1000 the shift is 4
  // and the index 62, so log2 is taken as 9.954 instead of 9.966 and the result is 53. p must not
  // be zero.
  const int bits = 32 - CLZ(p), shift = bits > 6 ? bits - 6 : 0;
  const int64_t log2_q28 = Log2Table()[p >> shift] + (static_cast<int64_t>(shift) << 28);
  const int64_t ln = (log2_q28 * kLn2Q31) >> 31;
  return static_cast<int>((((ln * 0x7B1C2770LL) >> 32) * 16) >> 28);
}

// The multiplier 2^(-3 (sf - 100) / 16) that the decoder's step at scale factor sf undoes.
Fix MultiplierOfScale(int sf) {
  int e = 0;
  // One octave is 2^24 in FixExp2's argument, so 3 x 2^20 is 3/16 of an octave per scale step: sf
  // = 100 gives 1 and sf = 116 gives 1/8.
  const int32_t m = FixExp2(-3 * (sf - 100) * (1 << 20), &e);
  return Normalise(m, e);
}

// q^(4/3) with 8 fraction bits, for every magnitude the coder writes.
struct ReconstructionTable {
  uint32_t entries[kMaxQuantisedMagnitude + 1];
  ReconstructionTable() {
    for (int q = 0; q <= kMaxQuantisedMagnitude; ++q) entries[q] = static_cast<uint32_t>(std::lround(std::pow(q, 4.0 / 3) * 256));
  }
};

const uint32_t* Reconstruction() {
  static const ReconstructionTable table;
  return table.entries;
}

// Squared error of a band as a decoder rebuilds it from q at scale factor sf.
int64_t BandDistortion(const int32_t* spectrum, const int32_t* q, int count, int sf) {
  int e = 0;
  // Four scale steps double the rebuilt value. At sf = 108 the factor is 4, so q = 8 is rebuilt as
  // 16 x 4 = 64.
  const int64_t m = FixExp2((sf - 100) * (1 << 22), &e);  // 2^((sf - 100) / 4)
  const uint32_t* table = Reconstruction();
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t scaled = static_cast<int64_t>(table[q[i] < 0 ? -q[i] : q[i]]) * m;
    const int64_t rebuilt = std::min<int64_t>(e + 8 >= 0 ? scaled >> (e + 8) : INT64_C(1) << 40, INT64_C(1) << 40);
    const int64_t d = (spectrum[i] < 0 ? -static_cast<int64_t>(spectrum[i]) : spectrum[i]) - rebuilt;
    sum += std::min<int64_t>(d * d, INT64_C(1) << 50);
  }
  return sum;
}

}  // namespace

// Dividing the magnitude by 16 divides its 3/4 power by 8, hence three bits of k for every four
// shifted out. 65536 shrinks to 256 in two rounds, whose table entry 64 shifted left by 6 gives
// 4096.
uint32_t MagnitudePower(uint32_t a) {
  int k = 0;
  while (a > 4095) {
    a >>= 4;
    k += 3;
  }
  return static_cast<uint32_t>(Powers()[a]) << k;
}

// The first 4096 bytes of work are left alone, and the last array ends at byte 20480, so the
// buffer must be at least that long and aligned for 32-bit words. The offsets must move together
// if an array grows.
QuantScratch CarveQuantScratch(void* work) {
  uint8_t* base = static_cast<uint8_t*>(work) + 4096;
  QuantScratch s;
  s.powers = reinterpret_cast<uint32_t*>(base);
  s.allowances = reinterpret_cast<Allowance*>(base + 4096);
  s.choiceBits = reinterpret_cast<int32_t*>(base + 4096 + 1024);
  s.choiceBooks = reinterpret_cast<int32_t*>(base + 4096 + 1536);
  s.wantedScale = reinterpret_cast<int32_t*>(base + 4096 + 2048);
  s.quantised = reinterpret_cast<int32_t*>(base + 8192);
  s.scaled = reinterpret_cast<int32_t*>(base + 12288);
  return s;
}

void AacAverageEnergy(AacChannelCoding* coding, const int32_t* spectrum) {
  const int end = coding->bandOffset[coding->bandCount];
  int64_t energy = 0;
  int last = -1;
  for (int i = 0; i < end; ++i) {
    if (spectrum[i] != 0) {
      energy += static_cast<int64_t>(spectrum[i]) * spectrum[i];
      last = i;
    }
  }
  // The mean runs up to the last non-zero line only, so an empty top of the spectrum does not
  // dilute it. A silent channel gets length 1, which keeps the division below valid.
  coding->lastLine = last + 1 > 0 ? last + 1 : 1;
  coding->averageEnergy = energy / coding->lastLine;
}

void AacMidSideDecide(int bandCount, const int32_t* bandOffset, int32_t* left, int32_t* right,
                      int32_t* leftUsed, int32_t* rightUsed) {
  for (int b = 0; b < bandCount; ++b) {
    int64_t el = 0, er = 0, elr = 0;
    for (int i = bandOffset[b]; i < bandOffset[b + 1]; ++i) {
      el += static_cast<int64_t>(left[i]) * left[i];
      er += static_cast<int64_t>(right[i]) * right[i];
      elr += static_cast<int64_t>(2 * left[i]) * right[i];
    }
    // elr already holds twice the cross product, so the left side is the energy of the weaker of
    // mid and side. For a line with 100 and 90 it is (10000 + 8100 - 18000) / 4 = 25, well below
    // 8100, and the band is converted. A band with one silent channel never is, since the minimum
    // is then 0.
    const bool used = ((el + er - (elr < 0 ? -elr : elr)) >> 2) < std::min(el, er);
    leftUsed[b] = rightUsed[b] = used ? 1 : 0;
    if (!used) continue;
    for (int i = bandOffset[b]; i < bandOffset[b + 1]; ++i) {
      const int32_t l = left[i], r = right[i];
      left[i] = (l + r) >> 1;
      right[i] = (l - r) >> 1;
    }
  }
}

void AacMidSideStage(AacChannelCoding* coding, AacChannelElement* elements, int32_t* left, int32_t* right) {
  if (!elements[0].present || !elements[0].isPair || !elements[0].isLeft) return;
  // Cleared before the block type test, so a pair with differing block types leaves with no mask.
  elements[0].msMaskPresent = elements[1].msMaskPresent = 0;
  if (coding[0].blockType != coding[1].blockType) return;
  elements[0].commonWindow = 1;
  elements[0].msMaskPresent = elements[1].msMaskPresent = 1;
  // Both channels are measured against the same mean from here on, as AacBandAllowances divides by
  // it. AacAverageEnergy must therefore have run on both before this stage.
  const int64_t mean = (coding[0].averageEnergy + coding[1].averageEnergy) >> 1;
  coding[0].averageEnergy = coding[1].averageEnergy = mean;
  AacMidSideDecide(coding[0].bandCount, coding[0].bandOffset, left, right, elements[0].msUsed, elements[1].msUsed);
}

void AacBandAllowances(const AacChannelCoding* coding, const int32_t* spectrum, Allowance* allowances,
                       int quality) {
  const int last_line = coding->lastLine;
  int lastsb = 0;
  for (int b = 0; b < coding->bandCount; ++b)
    if (coding->bandOffset[b] < last_line) lastsb = b;
  // A lone small line can truncate the mean energy to 0; the ratio then uses 1.
  const int64_t mean = std::max<int64_t>(coding->averageEnergy, 1);
  const Fix gain = Mul(Normalise(0x2999999A, 30), QualityFactor(quality));  // 0.65 g_q

  for (int b = 0; b < coding->bandCount; ++b) {
    // Bands that start past the last non-zero line get mantissa 0, which AacQuantiseBands takes as
    // an order to zero them.
    if (b > lastsb) {
      allowances[b] = {0, 0};
      continue;
    }
    const int start = coding->bandOffset[b], width = coding->bandOffset[b + 1] - start;
    if (width == 0) {
      allowances[b] = {0x7FFFFFFF, 0};
      continue;
    }
    // Louder-than-average bands and bands low in the spectrum get less noise.
    Fix thr{0, 0};
    const int64_t energy = BandEnergy(spectrum + start, width);
    if (energy > 0) {
      const Fix ratio = Mul(FromInt64(energy), Reciprocal(FromInt64(width * mean)));
      // Falls from 1.0 at the lowest band to 0 at lastsb. The minimum is needed because a full 1.0
      // would be 2^31, one more than Q31 can hold.
      const int64_t v = lastsb == 0 ? 0 : std::min<int64_t>((static_cast<int64_t>(lastsb - b) << 31) / lastsb, 0x7FFFFFFF);
      // The exponent is 0.3 + 0.1 v, so loudness counts with power 0.4 in the lowest band and 0.3
      // in the last one.
      const int32_t p = static_cast<int32_t>((((v * 0x0CCCCCCD) >> 32) + 0x13333333) * 2);
      int e = ratio.e;
      const int32_t m = FixPow(ratio.m, p, &e);
      thr = Normalise(m, e);
    }
    const int64_t u = std::min<int64_t>((static_cast<int64_t>(last_line - start) << 31) / last_line, 0x7FFFFFFF);
    const int64_t cube = (((u * u) >> 31) * u) >> 31;
    const Fix t = Normalise((cube >> 1) + 0x04CCCCCD, 30);
    const Fix denominator = Add(Mul(thr, Normalise(0x5999999A, 30)), t);  // 1.4 thr + t
    const Fix a = Mul(gain, Reciprocal(denominator));
    allowances[b] = {a.m, a.e};
  }
}

void AacQuantiseBands(AacChannelCoding* coding, const uint32_t* powers, int32_t* q, const Allowance* allowances,
                      int32_t* scaled, int32_t* wantedScale) {
  constexpr int32_t kNoiseExponent = static_cast<int32_t>(0xAAC08313);  // -0.666 in Q31
  Fix inverse_width{0, 0};
  // The reciprocal is kept while neighbouring bands have equal width; -1 matches no width and
  // forces the first computation.
  int inverse_of = -1;
  for (int b = 0; b < coding->bandCount; ++b) {
    const int start = coding->bandOffset[b], width = coding->bandOffset[b + 1] - start;
    const uint32_t* p = powers + start;
    int32_t* qb = q + start;
    int32_t* x = scaled + start;
    uint32_t pmax = 0;
    for (int i = 0; i < width; ++i) pmax = std::max(pmax, p[i]);
    if (allowances[b].mantissa == 0 || pmax < 15) {
      std::fill(qb, qb + width, 0);
      // A placeholder for zero bands: AacQuantiseChannel turns it into 100 - 15 = 85. The -1 in
      // wantedScale is what marks the band there.
      coding->scaleFactor[b] = 15;
      wantedScale[b] = -1;
      continue;
    }
    const Fix allowance{allowances[b].mantissa, allowances[b].exponent};

    // First pass at r = 1/pmax: magnitudes map to 0, 1 or 2.
    const int z = CLZ(pmax);
    Fix r{FixReciprocal(static_cast<int32_t>(pmax << (z - 1))), 61 - z};
    int64_t energy = 0;
    for (int i = 0; i < width; ++i) {
      // The shift leaves 2 P r with 18 fraction bits and relies on the exponent FixReciprocal's
      // result has here, so r may be normalised only after this loop.
      x[i] = static_cast<int32_t>((static_cast<int64_t>(p[i]) * r.m) >> (42 - z));
      // The truncated reciprocal leaves the peak at 2^19 - 1, and adding 1 lifts it to exactly 2.
      // Other values are truncated in this pass; later passes round to nearest.
      qb[i] = (x[i] + 1) >> 18;
      energy += static_cast<int64_t>(qb[i]) * qb[i];
    }
    coding->scaleFactor[b] = -ScaleOfPower(pmax);
    r = Normalise(r.m, r.e);
    if (width != inverse_of) {
      inverse_width = Reciprocal(FromInt64(width));
      inverse_of = width;
    }

    int32_t step = 0x10000000;  // 0.25 in Q30
    int64_t acc = 0x10000;      // 1.0 in 16.16
    // The multiplier grows by a quarter per round until the noise fits the allowance, shrinks by
    // an eighth until it no longer fits, then grows by a sixteenth. Each change of direction
    // halves the step.
    for (int round = 0; round < 256; ++round) {
      bool over = true;  // nothing left in the band: the noise is the whole band
      if (energy > 0) {
        const Fix mean = Mul(FromInt64(energy), inverse_width);
        int e = mean.e;
        const int32_t m = FixPow(mean.m, kNoiseExponent, &e);
        over = Greater(Normalise(m, e), allowance);
      }
      int32_t factor;
      // Below a step of 0.1 the search only grows, by 1/32 per round, and stops as soon as the
      // allowance is met, so a normal finish never leaves the band over it.
      if (std::abs(step) < 0x06666666) {
        if (!over) break;
        factor = (1 << 30) + std::abs(step >> 1);
      } else {
        if ((!over && step > 0) || (over && step < 0)) step = -(step >> 1);
        factor = (1 << 30) + step;
      }
      acc = ((acc * factor) >> 32) << 2;
      // acc is the total growth since r = 1/pmax; the search ends once it reaches 8191. This
      // round's factor is still applied before the loop is left.
      const bool limit = (acc & 0xFFFF0000) >= 0x1FFF0000;
      // Stops once r has risen to about 0.24, and discards the factor just computed, so x, qb and
      // r still agree.
      if (!limit && coding->scaleFactor[b] >= -10) break;
      energy = 0;
      for (int i = 0; i < width; ++i) {
        x[i] = static_cast<int32_t>((static_cast<int64_t>(x[i]) * factor) >> 30);
        qb[i] = (x[i] + 0x20000) >> 18;
        energy += static_cast<int64_t>(qb[i]) * qb[i];
      }
      // r takes the same factor as x, so the scale derived from it describes the values now in qb.
      r = Normalise((static_cast<int64_t>(r.m) * factor) >> 30, r.e);
      coding->scaleFactor[b] = -ScaleOfMultiplier(r);
      if (limit) break;
    }
    // The search quantises 2 P r; the coded band keeps that resolution at an integer scale
    // factor whose decoder step gives back |x| itself: the scale of 2r, floored.
    wantedScale[b] = 100 + ScaleOfMultiplier(Fix{r.m, r.e - 1});
  }
}

int QuantiseBandAtScale(const uint32_t* powers, const int32_t* spectrum, int count, int sf, int32_t* q) {
  const Fix r = MultiplierOfScale(sf);
  // At sf = 116 the multiplier is 1/8, so a power of 100 becomes 12.5 and is rounded to 13.
  const int shift = r.e - 18;  // X = P r with 18 fraction bits
  int nonzero = 0;
  for (int i = 0; i < count; ++i) {
    // A multiplier above 2^12 puts any non-zero power past the clamp.
    int64_t mag = shift >= 0 ? (((static_cast<int64_t>(powers[i]) * r.m) >> std::min(shift, 62)) + 0x20000) >> 18
                             : (powers[i] != 0 ? kMaxQuantisedMagnitude : 0);
    if (mag > kMaxQuantisedMagnitude) mag = kMaxQuantisedMagnitude;
    q[i] = static_cast<int32_t>(spectrum[i] < 0 ? -mag : mag);
    nonzero |= static_cast<int>(mag);
  }
  return nonzero != 0;
}

void AacQuantiseChannel(AacChannelCoding* coding, const int32_t* spectrum, int quality, void* work) {
  QuantScratch s = CarveQuantScratch(work);
  coding->globalGain = 0;
  for (int b = 0; b < 128; ++b) coding->scaleFactor[b] = 0;
  const int end = coding->bandOffset[coding->bandCount];
  bool any = false;
  for (int i = 0; i < end; ++i) {
    // Widened before the sign change because the most negative 32-bit value has no positive
    // counterpart.
    const uint32_t a = static_cast<uint32_t>(spectrum[i] < 0 ? -static_cast<int64_t>(spectrum[i]) : spectrum[i]);
    s.powers[i] = MagnitudePower(a);
    any |= spectrum[i] != 0;
  }
  std::fill(s.quantised, s.quantised + end, 0);
  if (any) {
    AacBandAllowances(coding, spectrum, s.allowances, quality);
    AacQuantiseBands(coding, s.powers, s.quantised, s.allowances, s.scaled, s.wantedScale);
    // Final values at integer scale factors; each coded band within 60 of the previous one.
    int previous = -1;
    for (int b = 0; b < coding->bandCount; ++b) {
      const int start = coding->bandOffset[b], width = coding->bandOffset[b + 1] - start;
      int sf = s.wantedScale[b];
      if (sf < 0) {
        coding->scaleFactor[b] = 100 - coding->scaleFactor[b];
        continue;
      }
      // The searched multiplier lies between two integer scales: keep the one that rebuilds
      // the band more closely (the finer one on a tie).
      int32_t* q = s.quantised + start;
      // The search's working values are no longer needed, so their space holds the second
      // candidate.
      int32_t* coarser = s.scaled + start;
      // With previous at 40, a wanted 120 becomes 100. The outer clamp cannot break the distance
      // of 60, because previous itself lies in 0 to 255. Before the first non-zero band only the
      // outer range applies.
      auto limit = [&](int v) { return std::clamp(previous >= 0 ? std::clamp(v, previous - 60, previous + 60) : v, 0, 255); };
      sf = limit(sf);
      const int sf_coarser = limit(sf + 1);
      bool nonzero = QuantiseBandAtScale(s.powers + start, spectrum + start, width, sf, q);
      // The limit can pull both candidates to the same scale, and then there is nothing to
      // compare.
      if (sf_coarser != sf) {
        const bool coarser_nonzero = QuantiseBandAtScale(s.powers + start, spectrum + start, width, sf_coarser, coarser);
        if (BandDistortion(spectrum + start, coarser, width, sf_coarser) < BandDistortion(spectrum + start, q, width, sf)) {
          std::copy(coarser, coarser + width, q);
          sf = sf_coarser;
          nonzero = coarser_nonzero;
        }
      }
      coding->scaleFactor[b] = sf;
      // A band whose values all round to zero keeps its scale factor but neither sets the global
      // gain nor restricts the next band.
      if (nonzero) {
        if (previous < 0) coding->globalGain = sf;
        previous = sf;
      }
    }
    if (previous < 0) coding->globalGain = coding->scaleFactor[0];
  } else {
    for (int b = 0; b < coding->bandCount; ++b) coding->scaleFactor[b] = 100;
    coding->globalGain = 100;
  }

  AacSelectCodebooks(coding, s.quantised, s.choiceBits, s.choiceBooks);
  int last = -1;
  for (int b = 0; b < coding->bandCount; ++b)
    if (coding->bookVector[b] != 0) last = b;
  coding->spectralCount = 0;
  for (int b = 0; b < coding->bandCount; ++b) {
    const int start = coding->bandOffset[b];
    AacPutSpectralCodewords(coding, coding->bookVector[b], s.quantised + start, coding->bandOffset[b + 1] - start);
  }
  // Trailing bands with book 0 are cut only after the codeword loop has used the old count. At
  // least one band remains, even for silence.
  coding->maxSfb = coding->bandCount = last < 0 ? 1 : last + 1;
}

}  // namespace aacenc
