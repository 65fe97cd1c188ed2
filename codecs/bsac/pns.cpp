// Noise substitution: a linear congruential generator whose seed the whole program shares,
// and the scaling of a band of noise to its energy with an integer inverse square root.
#include <algorithm>
#include <atomic>

#include "codecs/bsac/internal/frame_decoder.h"

namespace bsac {

namespace {

// Relaxed: decoders on two threads may draw the same noise, but never race on the word.
std::atomic<uint32_t> g_seed{0};

// 2^(k/4) in Q30, k = 0..3.
constexpr int64_t kQuarterSteps[4] = {1073741824, 1276901417, 1518500250, 1805811301};

void Fill(int32_t* values, int count, uint32_t* seed) {
  uint32_t s = *seed;
  for (int i = 0; i < count; ++i) {
    s = s * 1664525u + 1013904223u;
    values[i] = static_cast<int32_t>(s) >> 16;
  }
  *seed = s;
}

}  // namespace

uint32_t BsacPnsSeed() { return g_seed.load(std::memory_order_relaxed); }
void BsacSetPnsSeed(uint32_t seed) { g_seed.store(seed, std::memory_order_relaxed); }

void BsacPnsScale(int32_t* values, int count, int e) {
  // Noise values are 16-bit and bands at most a window wide, so the sum stays below 2^32.
  uint32_t energy = 0;
  for (int i = 0; i < count; ++i) energy += static_cast<uint32_t>((static_cast<int64_t>(values[i]) * values[i]) >> 8);
  if (energy == 0) return;
  // energy = m x 2^(2k), m in [2^28, 2^30) as Q30 in [1/4, 1); y = 1/sqrt(m) in Q29 by Newton.
  int k = (32 - __builtin_clz(energy) - 29) / 2;
  int64_t m = k >= 0 ? int64_t{energy} >> (2 * k) : int64_t{energy} << (-2 * k);
  while (m < (int64_t{1} << 28)) {
    m <<= 2;
    --k;
  }
  int64_t y = 1395864371 - (m * 4) / 5;  // 2.6 - 1.6 m, Q29: within 27 % of 1/sqrt(m)
  for (int step = 0; step < 4; ++step) {
    int64_t yy = (y * y) >> 29;                            // Q29
    int64_t three = (int64_t{3} << 29) - ((m * yy) >> 30);  // 3 - m y^2, Q29
    y = (y * three) >> 30;                                  // y (3 - m y^2) / 2
  }
  // sqrt(sum v^2) = 16 sqrt(energy) = 16 sqrt(m) 2^(15 + k), so in lines of 5 fraction bits
  // x = 32 v x 2^(e/4) / sqrt(sum v^2) = v x y x 2^(e/4) / 2^(4 + 15 + k - 5), y in Q29.
  int64_t gain = (y * kQuarterSteps[e & 3]) >> 30;  // Q29
  int shift = 29 + 4 + 15 + k - 5 - (e >> 2);
  for (int i = 0; i < count; ++i) {
    int64_t v = values[i] * gain;
    // Beyond 2^32 the result saturates whatever the shift: clamp first so that damaged
    // energies cannot overflow the product.
    v = shift >= 0 ? v >> std::min(shift, 63)
                   : std::clamp<int64_t>(v, -(int64_t{1} << 32), int64_t{1} << 32) * (int64_t{1} << std::min(-shift, 30));
    values[i] = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
}

void BsacPns(const BsacFrameSpectra& s, const BsacBandTables& t, uint32_t band_seed[8][kMaxBands], int32_t* spectrum) {
  const BsacFrameHeader& h = s.header;
  for (int ch = 0; ch < h.channels; ++ch) {
    int32_t* lines = spectrum + ch * kLongWindowLines;
    ForEachWindowBand(h, t, [&](int at, int count, int g, int b) {
      if (!s.noise[ch][g][b]) return;
      int window = h.window_sequence == kEightShortSequence ? at / kShortWindowLines : 0;
      uint32_t seed;
      if (ch == 1 && s.noise_correlated[g][b]) {
        seed = band_seed[window][b];  // the first channel's noise of this window and band
        Fill(lines + at, count, &seed);
      } else {
        seed = g_seed.load(std::memory_order_relaxed);
        band_seed[window][b] = seed;
        Fill(lines + at, count, &seed);
        g_seed.store(seed, std::memory_order_relaxed);
      }
      BsacPnsScale(lines + at, count, s.channel[ch].scalefactor[g][b]);
    });
  }
}

}  // namespace bsac
