// SBR frequency band tables (master, high and low resolution, noise floors) built from a
// header in fixed point.
#pragma once

#include <cstdint>

namespace aac {

// The header fields the tables depend on.
struct SbrTableParams {
  int output_rate;  // SBR output rate, twice the core rate
  int start_freq;  // bs_start_freq 0..15
  int stop_freq;  // bs_stop_freq 0..15
  int xover_band;  // bs_xover_band 0..7
  int freq_scale;  // 0..3
  int alter_scale;  // 0..1
  int noise_bands;  // 0..3
};

inline constexpr int kSbrMaxMaster = 64;
inline constexpr int kSbrMaxLow = 24;
inline constexpr int kSbrMaxNoise = 5;
inline constexpr int kSbrMaxHigh = 48;

struct SbrFreqTables {
  int16_t n[2];  // band count per frequency resolution: [0] low, [1] high
  int16_t n_q;
  int16_t kx;  // first band of the low table
  int16_t low_end;  // last band of the low table (the stop band)
  int16_t n_master;
  int16_t master[kSbrMaxMaster + 1];
  const int16_t* high;  // points into master, n[1] + 1 entries
  int16_t low[kSbrMaxLow + 1];
  int16_t noise[kSbrMaxNoise + 1];
  // High-resolution bands [first, first + count) that each low-resolution band covers.
  int8_t low_span_first[kSbrMaxLow];
  int8_t low_span_count[kSbrMaxLow];
  // The envelope decoder's previous-frame record entries (48) that each band of a resolution
  // builds on and covers, side by side: [0] each low band's span's first and last entry, kept
  // below 48; [1] each high band's own entry twice. Indexed by resolution, so that random
  // resolutions cost the decoder no branch.
  int8_t span_ends[2][kSbrMaxHigh][2];
  // The table of a frequency resolution: 0 low, 1 high.
  const int16_t* Table(int resolution) const { return resolution ? high : low; }
};

// Index 0..11 (96000 .. 8000 Hz) of the rate nearest to `rate`.
int SbrRateIndex(int rate);
// First and last QMF band of the master range before the header's bounds are checked.
int SbrStartBand(int rate_index, int start_freq);
int SbrStopBand(int rate_index, int stop_freq, int k0);

// Widths of `count` bands whose edges follow a geometric progression from `a` to `b`, in
// ascending order of edge: widths[i] = round(a q^(i+1)) - round(a q^i) with q^count = b / a.
void SbrGeometricWidths(int a, int b, int count, int16_t* widths);

// High-resolution bands [*first, *first + *count) that low-resolution band k covers.
void SbrLowBandSpan(int n_low, int n_high, int k, int* first, int* count);

// 0, or -1 when the header's tables are invalid (then `tables` is unspecified).
int SbrBuildFreqTables(const SbrTableParams& params, SbrFreqTables* tables);

}  // namespace aac
