#include "codecs/sbrwrite/band_tables.h"

#include <algorithm>
#include <cmath>

namespace sbrwrite {
namespace {

constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};

// The codec's published start offsets by output rate.
const int* StartOffsets(int rate) {
  static constexpr int k16[16] = {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7};
  static constexpr int k22[16] = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13};
  static constexpr int k24[16] = {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16};
  static constexpr int k32[16] = {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16};
  static constexpr int k44[16] = {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20};
  static constexpr int k64[16] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24};
  // Below 16 kHz output (cores of 8 kHz and less) a row of our own keeps k0 inside 0..64.
  static constexpr int kLow[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33};
  if (rate < 16000) return kLow;
  if (rate == 16000) return k16;
  if (rate == 22050) return k22;
  if (rate == 24000) return k24;
  if (rate == 32000) return k32;
  if (rate <= 64000) return k44;
  return k64;
}

int Nint(double x) { return static_cast<int>(std::floor(x + 0.5)); }

// Widths of n bands with geometric edges from a to b.
std::vector<int> Geometric(int a, int b, int n) {
  std::vector<int> widths(n);
  for (int k = 0; k < n; ++k) {
    widths[k] = Nint(a * std::pow(static_cast<double>(b) / a, (k + 1.0) / n)) -
                Nint(a * std::pow(static_cast<double>(b) / a, static_cast<double>(k) / n));
  }
  return widths;
}

}  // namespace

int RateIndex(int rate) {
  int best = 0;
  for (int i = 1; i < 12; ++i) {
    if (std::abs(kRates[i] - rate) < std::abs(kRates[best] - rate)) best = i;
  }
  return best;
}

BandTables ComputeMasterTable(const BandHeader& h) {
  BandTables t;
  const int fs = kRates[RateIndex(h.output_rate)];
  const double start_min_hz = fs < 32000 ? 3000 : fs < 64000 ? 4000 : 5000;
  const double stop_min_hz = fs < 32000 ? 6000 : fs < 64000 ? 8000 : 10000;
  const int start_min = Nint(start_min_hz * 128 / fs);
  const int stop_min = Nint(stop_min_hz * 128 / fs);
  const int k0 = start_min + StartOffsets(fs)[h.start_freq];
  int k2;
  if (h.stop_freq < 14) {
    std::vector<int> d = Geometric(stop_min, 64, 13);
    std::sort(d.begin(), d.end());
    k2 = stop_min;
    for (int i = 0; i < h.stop_freq; ++i) k2 += d[i];
  } else {
    k2 = (h.stop_freq == 14 ? 2 : 3) * k0;
  }
  k2 = std::min(k2, 64);
  t.k0 = k0;
  t.k2 = k2;
  const int span = k2 - k0;
  if (span <= 0 || span > 48 || (fs == 44100 && span > 35) || (fs >= 48000 && span > 32)) return t;

  std::vector<int> widths;
  if (h.freq_scale > 0) {
    const double bands = h.freq_scale == 1 ? 12 : h.freq_scale == 2 ? 10 : 8;
    const double warp = h.alter_scale ? 1.3 : 1.0;
    const bool two = static_cast<double>(k2) / k0 > 2.2449;
    const int k1 = two ? 2 * k0 : k2;
    const int n0 = 2 * Nint(bands * std::log(static_cast<double>(k1) / k0) / (2 * std::log(2.0)));
    if (n0 < 1) return t;
    std::vector<int> w0 = Geometric(k0, k1, n0);
    std::sort(w0.begin(), w0.end());
    widths = w0;
    if (two) {
      const int n1 =
          2 * Nint(bands * std::log(static_cast<double>(k2) / k1) / (2 * std::log(2.0) * warp));
      if (n1 < 1) return t;
      std::vector<int> w1 = Geometric(k1, k2, n1);
      std::sort(w1.begin(), w1.end());
      if (w1[0] < w0[n0 - 1]) {
        const int change = std::min(w0[n0 - 1] - w1[0], (w1[n1 - 1] - w1[0]) / 2);
        w1[0] += change;
        w1[n1 - 1] -= change;
        std::sort(w1.begin(), w1.end());
      }
      widths.insert(widths.end(), w1.begin(), w1.end());
    }
  } else {
    const int dk = h.alter_scale ? 2 : 1;
    const int n = h.alter_scale ? 2 * Nint(span / 4.0) : 2 * (span / 2);
    if (n < 1) return t;
    widths.assign(n, dk);
    int diff = k2 - (k0 + n * dk);
    if (diff < 0) {
      for (int k = 0; diff != 0; ++k, ++diff) widths[k] -= 1;
    } else {
      for (int k = n - 1; diff != 0; --k, --diff) widths[k] += 1;
    }
  }
  for (int w : widths) {
    if (w <= 0) return t;
  }
  t.master.push_back(k0);
  for (int w : widths) t.master.push_back(t.master.back() + w);
  return t;
}

void DeriveBandTables(const BandHeader& h, BandTables* table) {
  BandTables& t = *table;
  t.valid = false;
  t.high.clear();
  t.low.clear();
  t.noise.clear();
  const int n_master = static_cast<int>(t.master.size()) - 1;
  const int k2 = t.k2;
  if (n_master < 1 || h.xover_band >= n_master) return;
  t.high.assign(t.master.begin() + h.xover_band, t.master.end());
  const int n_high = n_master - h.xover_band;
  const int n_low = n_high / 2 + n_high % 2;
  if (n_low > 24) return;
  for (int k = 0; k <= n_low; ++k) t.low.push_back(t.high[k == 0 ? 0 : 2 * k - n_high % 2]);
  const int kx = t.low[0];
  if (kx > 32) return;
  int n_q = h.noise_bands == 0
                ? 1
                : std::max(1, Nint(h.noise_bands * std::log2(static_cast<double>(k2) / kx)));
  if (n_q > 5) return;
  int i = 0;
  t.noise.push_back(t.low[0]);
  for (int k = 1; k <= n_q; ++k) {
    i += (n_low - i) / (n_q + 1 - k);
    t.noise.push_back(t.low[i]);
  }
  t.valid = true;
}

BandTables ComputeBandTables(const BandHeader& header) {
  BandTables t = ComputeMasterTable(header);
  DeriveBandTables(header, &t);
  return t;
}

}  // namespace sbrwrite
