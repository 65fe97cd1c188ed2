#include "codecs/aacdec/sbr/freq_tables.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/aacdec/sbr/fixed_point.h"
#include "codecs/aactables/aac_tables.h"

namespace aac {
namespace {

// Per rate index 96000 .. 8000 Hz.
constexpr int kStartMin[12] = {7, 7, 10, 11, 12, 16, 16, 17, 24, 32, 35, 48};
constexpr int kStopMin[12] = {13, 15, 20, 21, 23, 32, 32, 35, 48, 64, 70, 96};
constexpr int kOffsetRow[12] = {5, 5, 4, 4, 4, 3, 2, 1, 0, 6, 6, 6};
// bs_start_freq offsets: rows for 16000, 22050, 24000, 32000, 44100-64000 and above 64000 Hz,
// then the row used below 16000 Hz.
constexpr int8_t kStartOffset[7][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},
    {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},
    {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24},
    {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33},
};

constexpr int kQ24 = 24;
constexpr int64_t kOneQ24 = int64_t{1} << kQ24;

int64_t PowQ24(int64_t q, int n) {
  int64_t p = kOneQ24;
  for (int i = 0; i < n; ++i) p = (p * q + (kOneQ24 >> 1)) >> kQ24;
  return p;
}

// Band count of one region: bands per octave (Q11) times the octaves between a and b (Q12),
// optionally warped (Q15), rounded to an even number.
int RegionBands(int32_t bands_q11, int a, int b, bool warp) {
  int64_t x = static_cast<int64_t>(bands_q11) * SbrLog2Diff(a, b);  // Q23
  if (warp) x = x * 25200 >> 15;
  return static_cast<int>((x + (int64_t{1} << 23)) >> 24) * 2;
}

}  // namespace

int SbrRateIndex(int rate) { return SamplingIndexForRate(rate); }

int SbrStartBand(int rate_index, int start_freq) {
  return kStartMin[rate_index] + kStartOffset[kOffsetRow[rate_index]][start_freq & 15];
}

int SbrStopBand(int rate_index, int stop_freq, int k0) {
  // The stop bands of a rate depend on nothing else: their progression (a bisection on the
  // ratio) is worked out once for all rates, not for every header.
  using StopBands = std::array<std::array<int16_t, 14>, 12>;
  static const StopBands stops = [] {
    StopBands table{};
    for (int index = 0; index < 12; ++index) {
      int16_t widths[13];
      SbrGeometricWidths(kStopMin[index], 64, 13, widths);
      SbrShellSort(widths, 13);
      table[index][0] = static_cast<int16_t>(kStopMin[index]);
      for (int i = 0; i < 13; ++i) table[index][i + 1] = static_cast<int16_t>(table[index][i] + widths[i]);
    }
    return table;
  }();
  int k2;
  if (stop_freq < 14) {
    k2 = stops[rate_index][stop_freq < 0 ? 0 : stop_freq];
  } else {
    k2 = (stop_freq == 14 ? 2 : 3) * k0;
  }
  return std::min(k2, 64);
}

void SbrGeometricWidths(int a, int b, int count, int16_t* widths) {
  if (count <= 0) return;
  if (a <= 0) a = 1;
  const int64_t target = (static_cast<int64_t>(b) << kQ24) / a;
  int64_t q = kOneQ24 / 2;
  int64_t step = kOneQ24 / 4;
  int direction = 0;
  for (int i = 0; i < 101; ++i) {
    int64_t p = PowQ24(q, count);
    if (p == target) break;
    int d = p < target ? 1 : -1;
    if (direction != 0 && d != direction) step >>= 1;
    if (step == 0) break;
    direction = d;
    q += d * step;
  }
  int64_t power = kOneQ24;
  int32_t previous = a;
  for (int i = 0; i < count; ++i) {
    power = (power * q + (kOneQ24 >> 1)) >> kQ24;
    int32_t edge = static_cast<int32_t>((a * power + (kOneQ24 >> 1)) >> kQ24);
    int32_t w = edge - previous;
    widths[i] = static_cast<int16_t>(w > 32767 ? 32767 : w < -32768 ? -32768 : w);
    previous = edge;
  }
}

int SbrBuildFreqTables(const SbrTableParams& p, SbrFreqTables* t) {
  std::memset(t, 0, sizeof(*t));
  const int index = SbrRateIndex(p.output_rate);
  const int k0 = SbrStartBand(index, p.start_freq);
  const int k2 = SbrStopBand(index, p.stop_freq, k0);
  const int span = k2 - k0;
  if (span <= 0 || span > 48) return -1;
  if (p.output_rate == 44100 && span > 35) return -1;
  if (p.output_rate >= 48000 && span > 32) return -1;

  int n_master;
  if (p.freq_scale > 0) {
    static constexpr int32_t kBandsQ11[4] = {0, 24576, 20480, 16384};
    const int32_t bands = kBandsQ11[p.freq_scale & 3];
    const bool two_regions = k2 * 1000 > k0 * 2245;
    const int k1 = two_regions ? 2 * k0 : k2;
    const int n0 = RegionBands(bands, k0, k1, false);
    if (n0 < 1 || n0 > kSbrMaxMaster) return -1;
    int16_t widths0[kSbrMaxMaster];
    SbrGeometricWidths(k0, k1, n0, widths0);
    SbrShellSort(widths0, n0);
    t->master[0] = static_cast<int16_t>(k0);
    for (int k = 0; k < n0; ++k) t->master[k + 1] = static_cast<int16_t>(t->master[k] + widths0[k]);
    n_master = n0;
    if (two_regions) {
      const int n1 = RegionBands(bands, k1, k2, p.alter_scale != 0);
      if (n1 < 1 || n0 + n1 > kSbrMaxMaster) return -1;
      int16_t widths1[kSbrMaxMaster];
      SbrGeometricWidths(k1, k2, n1, widths1);
      SbrShellSort(widths1, n1);
      if (widths1[0] < widths0[n0 - 1]) {
        const int change = std::min(widths0[n0 - 1] - widths1[0], (widths1[n1 - 1] - widths1[0]) >> 1);
        widths1[0] = static_cast<int16_t>(widths1[0] + change);
        widths1[n1 - 1] = static_cast<int16_t>(widths1[n1 - 1] - change);
        SbrShellSort(widths1, n1);
      }
      for (int k = 0; k < n1; ++k) {
        t->master[n0 + k + 1] = static_cast<int16_t>(t->master[n0 + k] + widths1[k]);
      }
      n_master = n0 + n1;
    }
  } else {
    const int width = p.alter_scale ? 2 : 1;
    int n = p.alter_scale ? ((span >> 1) + 1) & ~1 : span & ~1;
    if (n < 1) return -1;
    int16_t widths[kSbrMaxMaster];
    for (int k = 0; k < n; ++k) widths[k] = static_cast<int16_t>(width);
    int diff = k2 - (k0 + n * width);
    // An end beyond k2 narrows bands from the start; an end short of it widens them from
    // the last one down.
    for (int k = 0; diff < 0 && k < n; ++k, ++diff) --widths[k];
    for (int k = n - 1; diff > 0 && k >= 0; --k, --diff) ++widths[k];
    t->master[0] = static_cast<int16_t>(k0);
    for (int k = 0; k < n; ++k) t->master[k + 1] = static_cast<int16_t>(t->master[k] + widths[k]);
    n_master = n;
  }
  for (int k = 0; k < n_master; ++k) {
    if (t->master[k + 1] <= t->master[k]) return -1;  // a band of no width
  }
  t->n_master = static_cast<int16_t>(n_master);

  if (p.xover_band > n_master) return -1;
  const int n_high = n_master - p.xover_band;
  const int n_low = (n_high + 1) >> 1;
  if (n_low < 1 || n_low > kSbrMaxLow) return -1;
  t->high = t->master + p.xover_band;
  const int odd = n_high & 1;
  for (int k = 0; k <= n_low; ++k) t->low[k] = t->high[k == 0 ? 0 : 2 * k - odd];
  t->n[0] = static_cast<int16_t>(n_low);
  t->n[1] = static_cast<int16_t>(n_high);
  t->kx = t->low[0];
  t->low_end = t->low[n_low];
  if (t->kx > 32 || t->kx >= t->low_end) return -1;
  for (int k = 0; k < n_low; ++k) {
    int first, count;
    SbrLowBandSpan(n_low, n_high, k, &first, &count);
    t->low_span_first[k] = static_cast<int8_t>(first);
    t->low_span_count[k] = static_cast<int8_t>(count);
    t->span_ends[0][k][0] = static_cast<int8_t>(std::min(first, 47));
    t->span_ends[0][k][1] = static_cast<int8_t>(std::min(first + count - 1, 47));
  }
  for (int k = 0; k < kSbrMaxHigh; ++k) t->span_ends[1][k][0] = t->span_ends[1][k][1] = static_cast<int8_t>(k);

  int n_q = 1;
  if (p.noise_bands > 0) {
    int32_t octaves_q10 = SbrLog2Diff(t->kx, k2) / 4;
    n_q = std::max(1, (octaves_q10 * 2 * p.noise_bands + 1024) / 2048);
  }
  if (n_q > kSbrMaxNoise) return -1;
  t->n_q = static_cast<int16_t>(n_q);
  int i = 0;
  t->noise[0] = t->low[0];
  for (int k = 1; k <= n_q; ++k) {
    i += (n_low - i) / (n_q + 1 - k);
    t->noise[k] = t->low[i];
  }
  return 0;
}

void SbrLowBandSpan(int n_low, int n_high, int k, int* first, int* count) {
  const int d = 2 * n_low - n_high;
  if (d >= 0 && k < d) {
    *first = k;
    *count = 1;
  } else if (d < 0 && k < -d) {
    *first = 3 * k;
    *count = 3;
  } else {
    *first = 2 * k - d;
    *count = 2;
  }
}

}  // namespace aac
