// Mid/side and intensity stereo, perceptual noise substitution, TNS and dynamic range control.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "codecs/aacdec/internal/dsp_kernels.h"
#include "codecs/aacdec/internal/state.h"
#include "codecs/aactables/aac_tables.h"

namespace aac {
namespace {

bool IsSpecialBook(int book) { return book >= kNoiseBook; }

// Calls fn(window_base, band_start, band_end, group, band) for every band of every window.
template <typename Fn>
void ForEachBand(const AacIcs* ics, Fn fn) {
  const int window_len = ics->num_windows == 8 ? 128 : 1024;
  int window = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    for (int w = 0; w < ics->group_len[g]; ++w) {
      int base = (window + w) * window_len;
      for (int b = 0; b < ics->max_sfb; ++b) {
        fn(base, ics->swb_offset[b], ics->swb_offset[b + 1], g, b);
      }
    }
    window += ics->group_len[g];
  }
}

int32_t NoiseSample(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return static_cast<int32_t>(*state) >> 16;
}

void FillNoise(int32_t* x, int count, uint32_t* state) {
  for (int i = 0; i < count; ++i) x[i] = NoiseSample(state);
}

inline int32_t Hi(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}

inline int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// 2^(f/4)/2 in Q31.
constexpr int32_t kQuarterSteps[4] = {0x40000000, 0x4C1BF829, 0x5A82799A, 0x6BA27E65};
// 2^(-f/4) in Q28.
constexpr int32_t kIntensitySteps[4] = {0x10000000, 0x0D744FCD, 0x0B504F33, 0x09837F05};

// TNS reflection coefficients, negated, in Q31, indexed by the 4-bit code for 3- and 4-bit
// resolution (3-bit codes -4..-1 sit at 12..15).
struct TnsTables {
  int32_t coef[2][16];
  TnsTables() {
    for (int res = 0; res < 2; ++res) {
      const int bits = res + 3;
      const double iq_pos = ((1 << (bits - 1)) - 0.5) / (M_PI / 2.0);
      const double iq_neg = ((1 << (bits - 1)) + 0.5) / (M_PI / 2.0);
      for (int index = 0; index < 16; ++index) {
        int c = index >= 8 ? index - 16 : index;
        if (res == 0 && c >= 4) c -= 8;  // unused entries: keep them in range
        double k = std::sin(c / (c >= 0 ? iq_pos : iq_neg));
        coef[res][index] = static_cast<int32_t>(std::clamp(std::llround(-k * 2147483648.0),
                                                           -2147483647LL, 2147483647LL));
      }
    }
  }
};

const TnsTables& Tns() {
  static const TnsTables tables;
  return tables;
}

}  // namespace

// Scales a band of noise to the energy 2^(energy_index / 2) (in the spectrum's Q5 units)
// with an integer inverse square root.
void AacPnsScaleBand(int32_t* v, int count, int energy_index) {
  // Noise samples are 16-bit and bands at most 96 lines wide, so E stays below 2^29.
  uint32_t energy = 0;
  for (int i = 0; i < count; ++i) energy += static_cast<uint32_t>((static_cast<int64_t>(v[i]) * v[i]) >> 8);
  if (energy == 0) return;
  const int z = __builtin_clz(energy);
  const int even_shift = (z - 2) & ~1;
  const int32_t x = static_cast<int32_t>(energy << even_shift);
  int32_t y = 0x60000000 + 4 * Hi(x, -(1 << 30));
  for (int step = 0; step < 4; ++step) {
    int32_t r = Hi(Hi(y, y), x) * -4 + 0x0C000000;
    y = static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(r) * y) >> 32) << 5);
  }
  y = std::min(y, 0x3FFFFFFF);
  const int t = __builtin_clz(static_cast<uint32_t>(y)) - 1;
  const int32_t g = Hi(y << t, kQuarterSteps[energy_index & 3]);
  const int k = 5 - t + 5 + (energy_index >> 2) - (19 - (even_shift >> 1));
  for (int i = 0; i < count; ++i) {
    v[i] = k >= 0 ? Hi(v[i] << std::min(k, 16), g) : Hi(v[i], g) >> std::min(-k, 31);
  }
}

namespace {

// Largest TNS band by sampling index for long and short windows.
constexpr uint8_t kTnsMaxBandsLong[13] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39, 39};
constexpr uint8_t kTnsMaxBandsShort[13] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};

}  // namespace

void AacMsStereo(const AacIcs* left, int32_t* l, int32_t* r) {
  const AacIcs* ics = left;
  const auto mid_side = ActiveDspKernels().mid_side;
  ForEachBand(ics, [&](int base, int start, int end, int g, int b) {
    // The second channel shares the first one's band layout under a common window.
    if (IsSpecialBook(left->sfb_cb[g][b])) return;
    if (ics->ms_mask_present != 2 && !ics->ms_used[g][b]) return;
    mid_side(l + base + start, r + base + start, end - start);
  });
}

void AacMidSideLines(int32_t* l, int32_t* r, int count) {
  for (int k = 0; k < count; ++k) {
    // Saturated: a damaged stream may carry two full-scale lines.
    const int64_t m = l[k], s = r[k];
    l[k] = Saturate32(m + s);
    r[k] = Saturate32(m - s);
  }
}

void AacIntensityStereo(const AacIcs* left, const AacIcs* right, const int32_t* l, int32_t* r) {
  ForEachBand(right, [&](int base, int start, int end, int g, int b) {
    int book = right->sfb_cb[g][b];
    if (book != kIntensityOutOfPhaseBook && book != kIntensityInPhaseBook) return;
    bool invert = book == kIntensityOutOfPhaseBook;
    // M/S on a band (every band when ms_mask_present is 2) reverses the intensity phase.
    const bool ms_on = left->ms_mask_present == 2 || (left->ms_mask_present == 1 && left->ms_used[g][b]);
    if (ms_on) invert = !invert;
    const int p = right->sf[g][b];
    const int shift = p >> 2;
    const int32_t step = kIntensitySteps[p & 3];
    for (int k = base + start; k < base + end; ++k) {
      // A negative position raises the level: the shift saturates rather than wraps.
      int64_t v = shift >= 0 ? l[k] >> std::min(shift, 31)
                             : Saturate32(static_cast<int64_t>(l[k]) << std::min(-shift, 31));
      int32_t out = static_cast<int32_t>((v * step) >> 28);
      r[k] = invert ? Saturate32(-static_cast<int64_t>(out)) : out;
    }
  });
}

void AacPnsSingle(const AacIcs* ics, int32_t* spectrum, uint32_t* noise_state) {
  if (!ics->noise_present) return;
  ForEachBand(ics, [&](int base, int start, int end, int g, int b) {
    if (ics->sfb_cb[g][b] != kNoiseBook) return;
    FillNoise(spectrum + base + start, end - start, noise_state);
    AacPnsScaleBand(spectrum + base + start, end - start, ics->sf[g][b]);
  });
}

void AacPnsPair(const AacIcs* left, const AacIcs* right, int32_t* l, int32_t* r,
                uint32_t* noise_state) {
  // Noise bands coded in both channels with M/S set carry the same (correlated) noise. M/S
  // is only signalled under a common window, so both channels share the band layout then.
  if (left->noise_present) {
    ForEachBand(left, [&](int base, int start, int end, int g, int b) {
      if (left->sfb_cb[g][b] != kNoiseBook) return;
      FillNoise(l + base + start, end - start, noise_state);
      bool shared = right->sfb_cb[g][b] == kNoiseBook &&
                    (left->ms_mask_present == 2 ||
                     (left->ms_mask_present == 1 && left->ms_used[g][b]));
      if (shared) std::memcpy(r + base + start, l + base + start, (end - start) * sizeof(int32_t));
      AacPnsScaleBand(l + base + start, end - start, left->sf[g][b]);
    });
  }
  if (right->noise_present) {
    ForEachBand(right, [&](int base, int start, int end, int g, int b) {
      if (right->sfb_cb[g][b] != kNoiseBook) return;
      bool shared = left->sfb_cb[g][b] == kNoiseBook &&
                    (left->ms_mask_present == 2 ||
                     (left->ms_mask_present == 1 && left->ms_used[g][b]));
      if (!shared) FillNoise(r + base + start, end - start, noise_state);
      AacPnsScaleBand(r + base + start, end - start, right->sf[g][b]);
    });
  }
}

void AacTnsFilter(const AacIcs* ics, int32_t* spectrum, int sampling_index) {
  const bool is_short = ics->num_windows == 8;
  const int max_order = is_short ? 7 : 12;
  const int window_len = is_short ? 128 : 1024;
  int idx = sampling_index < 0 ? 0 : sampling_index > 12 ? 12 : sampling_index;
  int limit = is_short ? kTnsMaxBandsShort[idx] : kTnsMaxBandsLong[idx];
  if (limit > ics->max_sfb) limit = ics->max_sfb;
  if (limit > ics->num_swb) limit = ics->num_swb;
  const AacTnsData& tns = ics->tns;
  for (int w = 0; w < ics->num_windows; ++w) {
    int32_t* x = spectrum + w * window_len;
    int top = ics->num_swb;
    const int32_t* table = Tns().coef[tns.coef_res[w] ? 1 : 0];
    for (int f = 0; f < tns.n_filt[w]; ++f) {
      const AacTnsFilterInfo& filt = tns.filt[w][f];
      int bottom = top - filt.length;
      if (bottom < 0) bottom = 0;
      int order = filt.order < max_order ? filt.order : max_order;
      int start = ics->swb_offset[bottom < limit ? bottom : limit];
      int end = ics->swb_offset[top < limit ? top : limit];
      top = bottom;
      if (order == 0 || end <= start) continue;
      // Step-up recursion from the (negated) reflection coefficients to a direct-form
      // all-pole filter in Q20; its coefficients stay below 2^10 in magnitude.
      int32_t a[12];
      for (int m = 0; m < order; ++m) {
        const int32_t k = table[filt.coef[m] & 15];
        int32_t next[12];
        for (int i = 0; i < m; ++i) next[i] = a[i] - 2 * Hi(a[m - 1 - i], k);
        for (int i = 0; i < m; ++i) a[i] = next[i];
        a[m] = k >> 11;
      }
      int32_t state[12] = {};
      const int n = end - start;
      const int step = filt.direction ? -1 : 1;
      int32_t* p = x + (filt.direction ? end - 1 : start);
      for (int i = 0; i < n; ++i, p += step) {
        int64_t acc = static_cast<int64_t>(*p) << 20;
        for (int j = 0; j < order; ++j) acc += static_cast<int64_t>(a[j]) * state[j];
        int32_t y = Saturate32(acc >> 20);
        for (int j = order - 1; j > 0; --j) state[j] = state[j - 1];
        state[0] = y;
        *p = y;
      }
    }
  }
}

void AacApplyDrc(const AacDrcInfo* drc, int32_t* spectrum) {
  int start = 0;
  for (int b = 0; b < drc->num_bands; ++b) {
    int end = drc->num_bands == 1 ? 1024 : (drc->band_top[b] + 1) * 4;
    if (end > 1024) end = 1024;
    int e = drc->dyn_rng_sgn[b] ? 80 - drc->prog_ref_level - drc->dyn_rng_ctl[b]
                                : drc->prog_ref_level + drc->dyn_rng_ctl[b] - 80;
    if (e != 0) {
      // 2^(e/24) in Q24; e stays within -207..174, so the product fits 64 bits.
      const int64_t gain = std::llround(std::exp2(e / 24.0) * 16777216.0);
      for (int k = start; k < end; ++k) spectrum[k] = Saturate32((spectrum[k] * gain) >> 24);
    }
    if (end > start) start = end;
  }
}

}  // namespace aac
