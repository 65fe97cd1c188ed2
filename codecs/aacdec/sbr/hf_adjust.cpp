// HF adjustment: the generated high band is brought to the transmitted envelope energies,
// with noise and sinusoids added, in the low-power (real-valued) form. Energies and gains
// are worked out in double precision from the integer matrix; the matrix is then updated in
// integer arithmetic.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/aacdec/sbr/hf.h"
#include "codecs/aacdec/sbr/qmf_tables.h"

namespace aac {
namespace {

// Generated subband values are a quarter of the standard's scale with kSbrQmfFraction
// fraction bits; the synthesis takes full scale (the amplitudes' factors 4 and 128).
constexpr double kGeneratedUnit = 4.0 / (1 << kSbrQmfFraction);
constexpr double kOutputUnit = 1 << kSbrQmfFraction;
static_assert(kOutputUnit == 128);
// Independent noise values in the twice-oversampled complex bank come out at half their
// power (half of them fall outside what the synthesis passes); the critically sampled real
// bank passes them whole, so the noise is added at half power to sound the same (the
// amplitudes' noise / 2).
constexpr double kNoisePower = 0.5;
// Whitening in the complex bank makes adjacent subbands disagree where they overlap, and the
// synthesis loses that part: a fraction of the power growing with the chirp factor squared.
// How much depends on the source, since the predictor takes away more of a predictable one:
// against the complex form's output about 0.44 c^2 is lost on noise-like sources and about
// 0.8 c^2 on steady tones, so the fraction follows the predictor's share of the source's
// power: from 5% (what a second-order fit over 38 rows takes of white noise) to 35%, where
// it reaches the tones' (tones mixed with their neighbours' leakage rarely show more, and a
// higher point would leave the noise of band-limited cores too low).
// The real bank's whitening loses nothing, so the gain follows.
constexpr double kNoiseWhitenedLoss = 0.44;
constexpr double kToneWhitenedLoss = 0.8;
constexpr double kNoisePredictability = 0.05;
constexpr double kTonePredictability = 0.35;

int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// 2^(e - 38) for e = 0..101: the exponents of both biases without a call per value.
struct PowersOfTwo {
  double value[102];
  PowersOfTwo() {
    for (int e = 0; e < 102; ++e) value[e] = std::ldexp(1.0, e - 38);
  }
};

double Unpack(uint16_t packed, int bias) {
  static const PowersOfTwo powers;
  return static_cast<int16_t>(packed & 0xFFC0) / 32768.0 * powers.value[(packed & 63) - bias + 38];
}

int TransientEnvelope(const SbrFrameData& f) {
  switch (f.frame_class) {
    case 1:
    case 3: return f.pointer > 0 ? f.num_env + 1 - f.pointer : -1;
    case 2: return f.pointer > 1 ? f.pointer - 1 : -1;
    default: return -1;
  }
}

// Index of the band of `table` (count bands) that holds subband k.
int BandOf(const int16_t* table, int count, int k) {
  int b = 0;
  while (b < count - 1 && table[b + 1] <= k) ++b;
  return b;
}

}  // namespace

void SbrAdjustRowPortable(int32_t* y, const int64_t* gain, const int64_t* upper, const int16_t* noise,
                          const int64_t* level, int count) {
  for (int i = 0; i < count; ++i) {
    const int32_t g = Sat32(Sat32((y[i] * gain[i] + 32768) >> 16) + upper[i]);
    y[i] = Sat32(g + ((noise[i] * level[i]) >> 11));
  }
}

void SbrAmplitudesPortable(const double* gain, const double* noise, const double* sine, int count, double* gain_amp,
                           double* noise_amp, int64_t* sine_q) {
  for (int k = 0; k < count; ++k) {
    gain_amp[k] = std::sqrt(gain[k]) * 4;
    noise_amp[k] = std::sqrt(noise[k] * kNoisePower) * kOutputUnit;
    sine_q[k] = static_cast<int64_t>(std::min(std::sqrt(sine[k]) * kOutputUnit, 2147483647.0));
  }
}

void SbrLevelsPortable(const double* ref, const double* q, const double* energy, const bool* sine_here,
                       const bool* sine_band, bool transient, int count, double* noise, double* sine, double* gain) {
  for (int k = 0; k < count; ++k) {
    noise[k] = ref[k] * q[k] / (1 + q[k]);
    sine[k] = sine_here[k] ? ref[k] / (1 + q[k]) : 0;
    if (sine_band[k]) {
      gain[k] = ref[k] * q[k] / ((1 + energy[k]) * (1 + q[k]));
    } else if (transient) {
      gain[k] = ref[k] / (1 + energy[k]);
    } else {
      gain[k] = ref[k] / ((1 + energy[k]) * (1 + q[k]));
    }
  }
}

namespace {

// Inlined where the adjustment uses it per subband.
inline double WhitenedLoss(double predictability) {
  const double span = kTonePredictability - kNoisePredictability;
  const double p = std::clamp((predictability - kNoisePredictability) / span, 0.0, 1.0);
  return kNoiseWhitenedLoss + (kToneWhitenedLoss - kNoiseWhitenedLoss) * p;
}

}  // namespace

double SbrWhitenedLoss(double predictability) { return WhitenedLoss(predictability); }

void SbrLimitAndBoost(const SbrLimiterTable& lim, int kx, int stop, int limiter_gains, bool transient,
                      SbrEnvelopeLevels* v) {
  static const double kLimiterGain[4] = {0.50118723362727, 1.0, 1.99526231496888, 1e20};
  const double limiter_gain = kLimiterGain[limiter_gains & 3];
  double* gain = v->gain;
  double* noise = v->noise;
  double* sine = v->sine;
  for (int l = 0; l < lim.count; ++l) {
    const int lo = std::max<int>(lim.borders[l], kx), hi = std::min<int>(lim.borders[l + 1], stop);
    if (lo >= hi) continue;
    double sum_ref = 0, sum_e = 0;
    for (int k = lo; k < hi; ++k) {
      sum_ref += v->ref[k];
      sum_e += v->energy[k];
    }
    const double gmax = std::min(sum_ref / (1e-12 + sum_e) * limiter_gain, kSbrMaxGain);
    for (int k = lo; k < hi; ++k) {
      if (gain[k] > gmax) {
        noise[k] = noise[k] * gmax / gain[k];
        gain[k] = gmax;
      }
    }
    // Every subband without a sinusoid of its own counts its noise level here, also in a band
    // whose sinusoid keeps the noise out of the output.
    double sum_out = 0;
    for (int k = lo; k < hi; ++k) {
      sum_out += v->energy[k] * gain[k];
      if (v->sine_here[k]) {
        sum_out += sine[k];
      } else if (!transient) {
        sum_out += noise[k];
      }
    }
    const double boost = std::min(sum_ref / (1e-12 + sum_out), kSbrMaxBoost);
    for (int k = lo; k < hi; ++k) {
      gain[k] *= boost;
      noise[k] *= boost;
      sine[k] *= boost;
    }
  }
}

void SbrReduceAliasing(int kx, int stop, const int16_t* aliasing, const bool* sine_band, const double* energy,
                       double* gain) {
  // Subband j joins a group while the next one aliases with it and j's band has no sinusoid.
  auto joins = [&](int j) { return j + 1 < stop && aliasing[j + 1] != 0 && !sine_band[j]; };
  for (int k = kx; k < stop;) {
    if (!joins(k)) {
      ++k;
      continue;
    }
    int end = k + 1;  // exclusive
    while (end < stop && end - k < 4 && joins(end)) ++end;
    // The subband that ends the group belongs to it unless its band has a sinusoid.
    if (end < stop && end - k < 4 && !sine_band[end]) ++end;
    double sum_e = 0, sum_eg = 0;
    for (int j = k; j < end; ++j) {
      sum_e += energy[j];
      sum_eg += energy[j] * gain[j];
    }
    if (sum_e > 0) {
      const double group_gain = sum_eg / sum_e;
      double updated[64];
      double sum_new = 0;
      for (int j = k; j < end; ++j) {
        int d = aliasing[j];
        if (j + 1 < end) d = std::max<int>(d, aliasing[j + 1]);
        const double w = d / 32767.0;  // a full degree takes the group's gain
        updated[j] = w * group_gain + (1 - w) * gain[j];
        sum_new += energy[j] * updated[j];
      }
      const double norm = sum_new > 0 ? sum_eg / sum_new : 1;
      for (int j = k; j < end; ++j) gain[j] = updated[j] * norm;
    }
    k = end;
  }
}

void SbrHfAdjust(const SbrHfContext& c, SbrHfState* state, SbrMatrix matrix, const int16_t* aliasing) {
  const SbrFreqTables& t = *c.tables;
  const SbrFrameData& f = *c.frame;
  const int kx = t.kx;
  const int stop = t.low_end;
  const int m_count = stop - kx;
  if (m_count <= 0 || m_count > 64 - kx) return;
  const int transient = TransientEnvelope(f);
  const int n_high = t.n[1];

  // Sinusoid start envelope per subband: 5 means none.
  int sine_start[64];
  std::fill(sine_start, sine_start + 64, 5);
  bool sine_now[kSbrMaxHigh] = {};
  for (int b = 0; b < n_high; ++b) {
    if (!f.add_harmonic_flag || !SbrHarmonicMark(f, b)) continue;
    const int mid = (t.high[b] + t.high[b + 1]) / 2;
    sine_start[mid] = state->sine_present[b] ? 0 : transient;
    sine_now[b] = true;
  }
  std::memcpy(state->sine_present, sine_now, sizeof(sine_now));

  // The noise table followed by its first 64 values again, so that a row reads one run.
  static const struct Wrapped {
    int16_t value[512 + 64];
    Wrapped() {
      for (int i = 0; i < 512 + 64; ++i) value[i] = kSbrNoiseTable[i & 511];
    }
  } wrapped;
  const int16_t* noise_table = wrapped.value;
  const SbrHfKernels& kernels = SbrHfActiveKernels();
  int env_pos = 0;
  int noise_floor = 0;
  for (int e = 0; e < f.num_env; ++e) {
    const int res = f.freq_res[e];
    const int n_bands = t.n[res];
    const int16_t* bands = t.Table(res);
    if (f.num_noise > 1 && f.borders[e] >= f.noise_borders[1]) noise_floor = 1;
    const bool is_transient = e == transient || (e == 0 && state->previous_transient_last);
    const int row0 = 2 * f.borders[e];
    const int row1 = std::min(2 * f.borders[e + 1], kSbrMatrixRows);
    const int rows = row1 - row0;
    if (rows <= 0) {
      env_pos += n_bands;
      continue;
    }

    double energy[64], ref[64], ratio[64], gain[64], noise[64], sine[64];
    bool sine_here[64], sine_band[64];
    // Energy estimate of the generated band, in the standard's energy units (2 x^2 for
    // real subband values).
    // Rows outer, so that the subbands' sums (each in row order) run side by side.
    double sums[64] = {};
    for (int r = row0; r < row1; ++r) {
      for (int k = kx; k < stop; ++k) {
        const double v = matrix[r][k] * kGeneratedUnit;
        sums[k] += 2 * v * v;
      }
    }
    for (int k = kx; k < stop; ++k) energy[k] = sums[k] / rows;
    if (!c.header->interpol_freq) {
      for (int b = 0; b < n_bands; ++b) {
        double s = 0;
        for (int k = bands[b]; k < bands[b + 1]; ++k) s += energy[k];
        s /= bands[b + 1] - bands[b];
        for (int k = bands[b]; k < bands[b + 1]; ++k) energy[k] = s;
      }
    }
    for (int b = 0; b < n_bands; ++b) {
      bool any = false;
      for (int k = bands[b]; k < bands[b + 1]; ++k) any |= sine_start[k] <= e;
      for (int k = bands[b]; k < bands[b + 1]; ++k) sine_band[k] = any;
    }
    // Subband k's envelope and noise bands, followed upwards.
    int b = BandOf(bands, n_bands, kx), q_band = BandOf(t.noise, t.n_q, kx);
    for (int k = kx; k < stop; ++k) {
      if (b < n_bands - 1 && bands[b + 1] <= k) b = BandOf(bands, n_bands, k);
      if (q_band < t.n_q - 1 && t.noise[q_band + 1] <= k) q_band = BandOf(t.noise, t.n_q, k);
      ref[k] = Unpack(f.env_packed[env_pos + b], 16);
      ratio[k] = Unpack(f.noise_packed[noise_floor * t.n_q + q_band], 38);
      sine_here[k] = sine_start[k] <= e;
    }
    kernels.levels(ref + kx, ratio + kx, energy + kx, sine_here + kx, sine_band + kx, is_transient, m_count, noise + kx,
                   sine + kx, gain + kx);
    SbrEnvelopeLevels levels{energy, ref, gain, noise, sine, sine_here, sine_band};
    SbrLimitAndBoost(*c.limiter, kx, stop, c.header->limiter_gains, is_transient, &levels);
    SbrReduceAliasing(kx, stop, aliasing, sine_band, energy, gain);
    // Amplitudes: gains relative to the generated values, levels in subband units.
    double gain_amp[64] = {}, noise_amp[64] = {};
    int64_t s_q[64];
    q_band = BandOf(t.noise, t.n_q, kx);
    for (int k = kx; k < stop; ++k) {
      if (q_band < t.n_q - 1 && t.noise[q_band + 1] <= k) q_band = BandOf(t.noise, t.n_q, k);
      const double chirp = state->chirp[q_band] / 2147483648.0;
      const double loss = WhitenedLoss(state->predictability[k]) * chirp * chirp;
      gain[k] *= 1 - loss;
    }
    kernels.amplitudes(gain + kx, noise + kx, sine + kx, m_count, gain_amp + kx, noise_amp + kx, s_q + kx);
    if (!state->history_set) {
      for (int j = 0; j < 4; ++j) {
        std::memcpy(state->gain_history[j], gain_amp, sizeof(gain_amp));
        std::memcpy(state->noise_history[j], noise_amp, sizeof(noise_amp));
      }
      state->history_set = true;
    }
    // Without the smoothing flag, gains and noise follow the last four rows' through a
    // five-tap filter, except in a transient envelope.
    static const double kSmooth[5] = {0.33333333333333, 0.30150283239582, 0.21816949906249, 0.11516383427084,
                                      0.03183050093751};
    const bool smooth = c.header->smoothing_mode == 0 && !is_transient;
    // The levels are constant over the envelope, so row i sees them in the history slots
    // newer than i and the previous rows' in the rest; from row 4 on only them.
    int64_t g_q[64], q_q[64];
    auto quantise = [&](int i) {
      for (int k = kx; k < stop; ++k) {
        double g = gain_amp[k], q = noise_amp[k];
        if (smooth) {
          g *= kSmooth[0];
          q *= kSmooth[0];
          for (int j = 0; j < 4; ++j) {
            g += kSmooth[j + 1] * (j < i ? gain_amp[k] : state->gain_history[j - i][k]);
            q += kSmooth[j + 1] * (j < i ? noise_amp[k] : state->noise_history[j - i][k]);
          }
        }
        g_q[k] = static_cast<int64_t>(std::min(g * 65536, 2147483647.0));
        q_q[k] = static_cast<int64_t>(std::min(q, 2147483647.0));
      }
    };
    // Noise goes only where neither a sinusoid's band nor a transient keeps it out: elsewhere
    // its level is 0, which adds nothing. The sinusoids are few, so they are listed.
    const bool noise_off = is_transient;
    int sines[64], n_sines = 0;
    int64_t upper[64] = {};
    for (int k = kx; k < stop; ++k) {
      if (s_q[k]) sines[n_sines++] = k;
    }
    for (int r = row0; r < row1; ++r) {
      const int i = r - row0;
      if (i == 0 || (smooth && i <= 4)) {
        quantise(i);
        for (int k = kx; k < stop; ++k) {
          if (sine_band[k] || noise_off) q_q[k] = 0;
        }
      }
      int32_t* y = matrix[r];
      const int phase = state->phase;
      const int index = state->noise_index;
      // Odd phases leak each sinusoid into its neighbours at -42 dB, with alternating sign;
      // the upper neighbour takes it before its noise, the lower one after.
      int64_t leak[64];
      const bool odd = phase & 1;
      if (odd) {
        for (int s = 0; s < n_sines; ++s) {
          const int k = sines[s];
          leak[k] = ((s_q[k] * 267) >> 15) * ((k & 1) ? -1 : 1) * (phase == 3 ? -1 : 1);
          if (k + 1 < stop) upper[k + 1] = -leak[k];
        }
      }
      // Subband k takes the noise value `index` + 1 + k - kx, wrapping at 512.
      kernels.adjust_row(y + kx, g_q + kx, upper + kx, noise_table + ((index + 1) & 511), q_q + kx, m_count);
      for (int s = 0; s < n_sines; ++s) {
        const int k = sines[s];
        if (odd) {
          if (k - 1 >= kx) y[k - 1] = Sat32(y[k - 1] + leak[k]);
          if (k + 1 < stop) upper[k + 1] = 0;
        } else {
          y[k] = Sat32(int64_t{y[k]} + (phase == 0 ? s_q[k] : -s_q[k]));
        }
      }
      state->noise_index = (index + m_count) & 511;
      state->phase = (phase + 1) & 3;
    }
    // The history after the envelope's rows, newest first.
    // Only kx..stop is read, and a change of either resets the state.
    for (int j = 3; j >= 0; --j) {
      const double* g = j < rows ? gain_amp : state->gain_history[j - rows];
      const double* q = j < rows ? noise_amp : state->noise_history[j - rows];
      for (int k = kx; k < stop; ++k) {
        state->gain_history[j][k] = g[k];
        state->noise_history[j][k] = q[k];
      }
    }
    env_pos += n_bands;
  }
  state->previous_transient_last = transient == f.num_env;
}

}  // namespace aac
