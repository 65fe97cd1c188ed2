// Mid/side and intensity stereo, perceptual noise substitution, TNS and dynamic range control.
#include <cmath>
#include <cstring>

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

float NoiseSample(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return static_cast<float>(static_cast<int32_t>(*state) >> 16);
}

void FillNoise(float* x, int count, uint32_t* state) {
  for (int i = 0; i < count; ++i) x[i] = NoiseSample(state);
}

// Scales a band of noise to the energy 2^(energy_index / 2).
void AacPnsScaleBand(float* x, int count, int energy_index) {
  double energy = 0;
  for (int i = 0; i < count; ++i) energy += static_cast<double>(x[i]) * x[i];
  if (energy <= 0) return;
  float gain = static_cast<float>(std::exp2(0.25 * energy_index) / std::sqrt(energy));
  for (int i = 0; i < count; ++i) x[i] *= gain;
}

// Largest TNS band by sampling index for long and short windows.
constexpr uint8_t kTnsMaxBandsLong[13] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39, 39};
constexpr uint8_t kTnsMaxBandsShort[13] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};

}  // namespace

void AacMsStereo(const AacIcs* left, float* l, float* r) {
  const AacIcs* ics = left;
  ForEachBand(ics, [&](int base, int start, int end, int g, int b) {
    // The second channel shares the first one's band layout under a common window.
    if (IsSpecialBook(left->sfb_cb[g][b])) return;
    if (ics->ms_mask_present != 2 && !ics->ms_used[g][b]) return;
    for (int k = base + start; k < base + end; ++k) {
      float m = l[k], s = r[k];
      l[k] = m + s;
      r[k] = m - s;
    }
  });
}

void AacIntensityStereo(const AacIcs* left, const AacIcs* right, const float* l, float* r) {
  ForEachBand(right, [&](int base, int start, int end, int g, int b) {
    int book = right->sfb_cb[g][b];
    if (book != kIntensityOutOfPhaseBook && book != kIntensityInPhaseBook) return;
    float sign = book == kIntensityOutOfPhaseBook ? -1.0f : 1.0f;
    if (left->ms_mask_present == 1 && left->ms_used[g][b]) sign = -sign;
    float scale = sign * static_cast<float>(std::exp2(-0.25 * right->sf[g][b]));
    for (int k = base + start; k < base + end; ++k) r[k] = l[k] * scale;
  });
}

void AacPnsSingle(const AacIcs* ics, float* spectrum, uint32_t* noise_state) {
  if (!ics->noise_present) return;
  ForEachBand(ics, [&](int base, int start, int end, int g, int b) {
    if (ics->sfb_cb[g][b] != kNoiseBook) return;
    FillNoise(spectrum + base + start, end - start, noise_state);
    AacPnsScaleBand(spectrum + base + start, end - start, ics->sf[g][b]);
  });
}

void AacPnsPair(const AacIcs* left, const AacIcs* right, float* l, float* r,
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
      if (shared) std::memcpy(r + base + start, l + base + start, (end - start) * sizeof(float));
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

void AacTnsFilter(const AacIcs* ics, float* spectrum, int sampling_index) {
  const bool is_short = ics->num_windows == 8;
  const int max_order = is_short ? 7 : 12;
  const int window_len = is_short ? 128 : 1024;
  int idx = sampling_index < 0 ? 0 : sampling_index > 12 ? 12 : sampling_index;
  int limit = is_short ? kTnsMaxBandsShort[idx] : kTnsMaxBandsLong[idx];
  if (limit > ics->max_sfb) limit = ics->max_sfb;
  if (limit > ics->num_swb) limit = ics->num_swb;
  const AacTnsData& tns = ics->tns;
  for (int w = 0; w < ics->num_windows; ++w) {
    float* x = spectrum + w * window_len;
    int top = ics->num_swb;
    const int res_bits = tns.coef_res[w] + 3;
    const double iq_pos = ((1 << (res_bits - 1)) - 0.5) / (M_PI / 2.0);
    const double iq_neg = ((1 << (res_bits - 1)) + 0.5) / (M_PI / 2.0);
    for (int f = 0; f < tns.n_filt[w]; ++f) {
      const AacTnsFilterInfo& filt = tns.filt[w][f];
      int bottom = top - filt.length;
      if (bottom < 0) bottom = 0;
      int order = filt.order < max_order ? filt.order : max_order;
      int start = ics->swb_offset[bottom < limit ? bottom : limit];
      int end = ics->swb_offset[top < limit ? top : limit];
      top = bottom;
      if (order == 0 || end <= start) continue;
      // Reflection coefficients to a direct-form all-pole filter.
      double a[13] = {1.0};
      double tmp[13];
      for (int m = 1; m <= order; ++m) {
        int c = filt.coef[m - 1];
        double k = std::sin(c / (c >= 0 ? iq_pos : iq_neg));
        for (int i = 1; i < m; ++i) tmp[i] = a[i] + k * a[m - i];
        for (int i = 1; i < m; ++i) a[i] = tmp[i];
        a[m] = k;
      }
      float lpc[12];
      for (int i = 0; i < order; ++i) lpc[i] = static_cast<float>(a[i + 1]);
      float state[12] = {};
      const int n = end - start;
      const int step = filt.direction ? -1 : 1;
      float* p = x + (filt.direction ? end - 1 : start);
      for (int i = 0; i < n; ++i, p += step) {
        float y = *p;
        for (int j = 0; j < order; ++j) y -= lpc[j] * state[j];
        for (int j = order - 1; j > 0; --j) state[j] = state[j - 1];
        state[0] = y;
        *p = y;
      }
    }
  }
}

void AacApplyDrc(const AacDrcInfo* drc, float* spectrum) {
  int start = 0;
  for (int b = 0; b < drc->num_bands; ++b) {
    int end = drc->num_bands == 1 ? 1024 : (drc->band_top[b] + 1) * 4;
    if (end > 1024) end = 1024;
    int e = drc->dyn_rng_sgn[b] ? 80 - drc->prog_ref_level - drc->dyn_rng_ctl[b]
                                : drc->prog_ref_level + drc->dyn_rng_ctl[b] - 80;
    if (e != 0) {
      float gain = static_cast<float>(std::exp2(e / 24.0));
      for (int k = start; k < end; ++k) spectrum[k] *= gain;
    }
    if (end > start) start = end;
  }
}

}  // namespace aac
