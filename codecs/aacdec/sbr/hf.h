// High-band creation of the SBR stage: patches and limiter bands, HF generation (patching
// with the low-power inverse filtering) and HF adjustment (envelope gains, limiter, boost,
// aliasing reduction, noise and sinusoids).
#pragma once

#include <cstdint>

#include "codecs/aacdec/sbr/freq_tables.h"
#include "codecs/aacdec/sbr/qmf.h"
#include "codecs/aacdec/sbr/sbr_decoder.h"

namespace aac {

inline constexpr int kSbrMaxPatches = 6;
inline constexpr int kSbrMaxLimiterBands = 12;

struct SbrPatch {
  int source_start;
  int source_end;  // exclusive
  int target_start;
  int offset;  // target - source
  int width;
};

struct SbrPatchTable {
  int count;
  int lowest_source;
  int highest_source;  // exclusive
  int end;  // first subband past the last patch
  SbrPatch patch[kSbrMaxPatches];
};

struct SbrLimiterTable {
  int count;
  int16_t borders[kSbrMaxLimiterBands + 1];  // absolute subbands
};

// The table value that `value` snaps to: table[0] at or below it, table[last] at or above it,
// else the first entry >= value (upward) or the last entry <= value.
int SbrFindBorder(int value, const int16_t* table, int last, bool upward);
// Goal subband by sampling-rate index of the SBR output rate; 0 past index 8.
int SbrGoalSubband(int rate_index);
// 0; 1 when master[0] < 5 or the construction does not end; -1 for too many patches.
int SbrBuildPatches(SbrPatchTable* table, int kx, const int16_t* master, int n_master, int stop, int rate_index);
// 0, or -1 for a band count outside 1..12.
int SbrBuildLimiterBands(SbrLimiterTable* table, const int16_t* low, int n_low, const SbrPatchTable& patches,
                         int limiter_bands);

// Per-channel state of HF generation and adjustment.
struct SbrHfState {
  int32_t chirp[kSbrMaxNoise];  // Q31
  int32_t saved_rows[2][64];  // low band of the previous frame's last two slots
  int noise_index;  // 0..511
  int phase;  // 0..3
  bool sine_present[kSbrMaxHigh];  // per high-resolution band, previous frame
  bool previous_transient_last;  // the previous frame's transient envelope was its last
  bool history_set;  // false until the first envelope after a reset fills the history
  // Not carried over a reset (SbrResetHfState clears the fields above only): the history, which
  // the first envelope after it fills whole, and `predictability`.
  // Gain and noise amplitudes of the last four rows, newest first, for the time smoothing.
  double gain_history[4][64];
  double noise_history[4][64];
  // Per high subband, this frame: how predictable its source subband is, 0 (noise) to 1
  // (steady tone); written by the generation, read by the adjustment.
  float predictability[64];
};
// The state as a new channel starts with it (what a new header's tables make meaningless).
void SbrResetHfState(SbrHfState* state);

// Inverse-filtering chirp factors (Q31) from the current and previous modes; replaces `chirp`.
void SbrChirpFactors(int32_t* chirp, int count, const int* modes, const int* previous_modes);
// Second-order predictor of a 40-value column (index i is matrix row i - 2): writes alpha0
// and alpha1 in Q13 and returns the first reflection coefficient in Q15.
int SbrLpcCoefficients(const int32_t* column, int16_t* alpha);
// 1 - residual / power of that predictor over the column's rows 0..37, in 0..1; 0 for silence.
double SbrPredictability(const int32_t* column, const int16_t* alpha);
// The same sums for four adjacent subbands at once: their columns side by side (x[i][lane]
// is row i - 2), each lane summed in row order as the single-column forms do, so the results
// are theirs bit for bit. A portable form and an AVX2 one, chosen as the filterbank kernels are.
struct SbrColumns4 {
  int32_t x[40][4];
};
struct SbrHfKernels {
  // phi(0,1), phi(0,2), phi(1,1), phi(1,2), phi(2,2) of each lane: sums[5 * 4].
  void (*covariance)(const SbrColumns4& c, double* sums);
  // Signal power and residual power over rows 0..37 with the lanes' coefficients
  // (alpha / 8192).
  void (*residual)(const SbrColumns4& c, const double* a0, const double* a1, double* power, double* residual);
  // One row of the adjustment over `count` subbands: y = sat(sat(sat((y gain + 2^15) >> 16)
  // + upper) + ((noise level) >> 11)), every sum saturated to 32 bits; gain and level are in
  // 0..2^31 - 1, upper below 2^31 in magnitude.
  void (*adjust_row)(int32_t* y, const int64_t* gain, const int64_t* upper, const int16_t* noise,
                     const int64_t* level, int count);
  // One row of the generation over `count` subbands: y = sat((x0 2^13 + x1 c0 + x2 c1) >> 15),
  // x0 the source row's values, x1 and x2 the two rows before; c0 and c1 below 2^31 in
  // magnitude.
  void (*generate_row)(const int32_t* x0, const int32_t* x1, const int32_t* x2, const int64_t* c0, const int64_t* c1,
                       int count, int32_t* y);
  // The adjustment's amplitudes of `count` subbands from their energies (all >= 0):
  // gain_amp = sqrt(gain) 4, noise_amp = sqrt(noise / 2) 128 and
  // sine_q = min(sqrt(sine) 128, 2^31 - 1) truncated.
  void (*amplitudes)(const double* gain, const double* noise, const double* sine, int count, double* gain_amp,
                     double* noise_amp, int64_t* sine_q);
  // An envelope's levels of `count` subbands from the transmitted energy ref and noise ratio
  // q (both >= 0) and the estimated energy: noise = ref q / (1 + q); sine = ref / (1 + q)
  // where the subband has a sinusoid, else 0; gain = ref q / ((1 + energy) (1 + q)) in a band
  // with a sinusoid, else ref / (1 + energy) in a transient envelope, else
  // ref / ((1 + energy) (1 + q)).
  void (*levels)(const double* ref, const double* q, const double* energy, const bool* sine_here,
                 const bool* sine_band, bool transient, int count, double* noise, double* sine, double* gain);
};
const SbrHfKernels& SbrHfPortableKernels();
void SbrAdjustRowPortable(int32_t* y, const int64_t* gain, const int64_t* upper, const int16_t* noise,
                          const int64_t* level, int count);
void SbrAmplitudesPortable(const double* gain, const double* noise, const double* sine, int count, double* gain_amp,
                           double* noise_amp, int64_t* sine_q);
void SbrLevelsPortable(const double* ref, const double* q, const double* energy, const bool* sine_here,
                       const bool* sine_band, bool transient, int count, double* noise, double* sine, double* gain);
void SbrGenerateRowPortable(const int32_t* x0, const int32_t* x1, const int32_t* x2, const int64_t* c0,
                            const int64_t* c1, int count, int32_t* y);
const SbrHfKernels* SbrHfAvx2Kernels();  // null without AVX2
const SbrHfKernels& SbrHfActiveKernels();
// Fraction of a whitened subband's power that the complex form's synthesis loses, to be
// multiplied by the chirp factor squared: 0.44 on noise-like sources, 0.8 on steady tones.
double SbrWhitenedLoss(double predictability);

struct SbrHfContext {
  const SbrFreqTables* tables;
  const SbrPatchTable* patches;
  const SbrLimiterTable* limiter;
  const SbrHeader* header;
  const SbrFrameData* frame;
  const int* previous_invf;  // the previous frame's inverse-filtering modes
};

// Generates rows 2 t_0 .. 2 t_L - 1 of the high band; `aliasing` receives the degree of
// aliasing per subband (Q15).
void SbrHfGenerate(const SbrHfContext& c, SbrHfState* state, SbrMatrix matrix, int16_t* aliasing);
// Per-subband values of one envelope (energies, not amplitudes), indexed by subband.
struct SbrEnvelopeLevels {
  const double* energy;  // estimated from the generated band
  const double* ref;  // transmitted
  double* gain;
  double* noise;
  double* sine;
  const bool* sine_here;  // the subband carries a sinusoid
  const bool* sine_band;  // some subband of its band does
};
inline constexpr double kSbrMaxGain = 1e10;  // the limiter's bound on any gain
inline constexpr double kSbrMaxBoost = 2.51188643150958;  // 1.584893 squared

// Limits the gains of each limiter band to its mean gain times the limiter gain (index
// 0..3: -3 dB, 0, +3 dB, none), lowering the noise in proportion, then boosts gain, noise and
// sinusoid so that the band's energy is the transmitted one, by at most kSbrMaxBoost.
void SbrLimitAndBoost(const SbrLimiterTable& limiter, int kx, int stop, int limiter_gains, bool transient,
                      SbrEnvelopeLevels* levels);

// Aliasing reduction of the real-valued bank: runs of up to four subbands whose neighbours
// alias (aliasing[k + 1] != 0, no sinusoid in k's band), with the subband that ends the run,
// move their gains towards the run's mean by the degree of aliasing, keeping the run's energy.
void SbrReduceAliasing(int kx, int stop, const int16_t* aliasing, const bool* sine_band, const double* energy,
                       double* gain);

// Shapes the generated high band to the frame's envelopes.
void SbrHfAdjust(const SbrHfContext& c, SbrHfState* state, SbrMatrix matrix, const int16_t* aliasing);

}  // namespace aac
