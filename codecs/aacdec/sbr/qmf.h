// Real-valued QMF banks of the SBR stage: 32-band analysis of the core output, 64-band (or
// 32-band, down-sampled) synthesis. Subband values carry kSbrQmfFraction fraction bits.
#pragma once

#include <cstdint>

namespace aac {

inline constexpr int kSbrQmfFraction = 7;
inline constexpr int kSbrMatrixRows = 38;  // 6 rows of history, 32 of this frame
inline constexpr int kSbrHistoryRows = 6;
inline constexpr int kSbrAnalysisHistory = 288;
// A slot's window reads its own V entry and the nine before it.
inline constexpr int kSbrSynthesisHistorySlots = 9;

using SbrMatrix = int32_t[kSbrMatrixRows][64];

struct SbrSynthesisState {
  int bands;  // 64, or 32 down-sampled
  // V entries of 2 M values, newest first: a frame writes its 32 slots' entries at the front
  // (slot l at 2 M (31 - l)), followed by the previous frames' nine newest, so that every
  // window of the frame reads one run and several slots can share their window taps. The
  // values are 32-bit integers, kept as doubles so that the window converts none of them.
  double v[(32 + kSbrSynthesisHistorySlots) * 128];
};

// Analyses the 1024 samples at `samples`, which are preceded by 288 samples of history, into
// rows 6..37 (columns 0..31; 32..63 cleared). Returns the OR of the values' magnitudes.
uint32_t SbrQmfAnalysis(const int16_t* samples, SbrMatrix matrix);

// Synthesises rows 0..31 into 32 * bands samples; columns from `top` on must be 0.
void SbrQmfSynthesis(const SbrMatrix matrix, SbrSynthesisState* state, int16_t* out, int top = 64);

// The 2 M values of a synthesis slot's V entry from the M modulation outputs, by the cosine's
// symmetries: base[M/2 - n] before M/2, base[n - M/2] up to 3M/2, 0 there, then negated
// (a saturated value negates to the largest).
void SbrExpandSynthesis(const int32_t* base, int bands, int32_t* v);
void SbrExpandSynthesis(const int32_t* base, int bands, double* v);

// Per-slot kernels, portable forms (the dispatching entries are in qmf.cpp).
// u[n] of the analysis for one slot from 320 samples (oldest first), in Q9.
void SbrAnalysisWindowPortable(const int16_t* x, const int16_t* window, int32_t* u);
// out[k] = sum over the ten taps of v * c, rounded and saturated to 16 bits.
void SbrSynthesisWindowPortable(const double* v, const int16_t* window, int bands, int16_t* out);
// The same for `slots` slots: slot i's bands outputs at out + bands i from the V entries at
// v + 2 bands (slots - 1 - i) on (the entries newest first, the last slot's at v).
void SbrSynthesisWindowsPortable(const double* v, const int16_t* window, int bands, int slots, int16_t* out);
// y[k] = sum_j x[j] * cosine[k][j] (Q15) for `bands` outputs of the first `inputs` inputs
// (rounded up to a multiple of 8; those past them are 0), 64-bit sums shifted right by `shift`
// with rounding and saturated to 32 bits.
void SbrModulatePortable(const int32_t* x, const int16_t* cosine, int bands, int inputs, int shift, int32_t* y);
// Rows modulated and expanded into their V entries at v + r v_stride.
void SbrModulateExpandPortable(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs,
                               int shift, double* v, int v_stride);
// The same for `rows` rows, `x_stride` and `y_stride` values apart.
void SbrModulateRowsPortable(const int32_t* x, int x_stride, int rows, const int16_t* cosine, int bands, int inputs,
                             int shift, int32_t* y, int y_stride);

}  // namespace aac
