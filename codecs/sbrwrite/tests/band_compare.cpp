// Band comparison of decodes: alignment by the low band, SNR below a cutoff, third-octave
// energies per 2048-sample block above the crossover.
#include "codecs/sbrwrite/tests/band_compare.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "tools/testsupport/testsupport.h"

namespace aac_test {
namespace {

constexpr int kBlock = 2048;

std::vector<std::complex<double>> Spectrum(const std::vector<int16_t>& x, long start) {
  std::vector<std::complex<double>> s(kBlock);
  for (int i = 0; i < kBlock; ++i) {
    const long j = start + i;
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / kBlock);
    s[i] = j >= 0 && j < static_cast<long>(x.size()) ? x[j] * w : 0.0;
  }
  testsupport::Fft(s);
  return s;
}

}  // namespace

std::vector<double> LowPass(const std::vector<int16_t>& x, double cutoff) {
  // Windowed sinc, cutoff as a fraction of the sampling rate.
  constexpr int kHalf = 96;
  double taps[2 * kHalf + 1];
  for (int i = -kHalf; i <= kHalf; ++i) {
    const double sinc = i == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * i) / (M_PI * i);
    taps[i + kHalf] = sinc * (0.54 + 0.46 * std::cos(M_PI * i / kHalf));
  }
  std::vector<double> y(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    double s = 0;
    for (int i = -kHalf; i <= kHalf; ++i) {
      const long j = static_cast<long>(n) + i;
      if (j >= 0 && j < static_cast<long>(x.size())) s += taps[i + kHalf] * x[j];
    }
    y[n] = s;
  }
  return y;
}

int AlignmentDelay(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int max_delay,
                   double cutoff) {
  const std::vector<double> a = LowPass(ours, cutoff), b = LowPass(ref, cutoff);
  double best = -1;
  int best_delay = 0;
  const long n = static_cast<long>(std::min(a.size(), b.size()));
  for (int d = -max_delay; d <= max_delay; ++d) {
    double dot = 0, energy = 1e-9;
    for (long i = max_delay; i + max_delay < n; i += 2) {
      dot += a[i] * b[i + d];
      energy += b[i + d] * b[i + d];
    }
    const double score = dot / std::sqrt(energy);
    if (score > best) {
      best = score;
      best_delay = d;
    }
  }
  return best_delay;
}

BandComparison CompareBands(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int rate,
                            double low_cutoff_hz, double crossover_hz, double top_hz, int max_delay) {
  BandComparison c;
  c.delay = AlignmentDelay(ours, ref, max_delay, low_cutoff_hz / rate);
  const double bin_hz = static_cast<double>(rate) / kBlock;
  const int low_bins = static_cast<int>(low_cutoff_hz / bin_hz);
  std::vector<double> edges;
  for (double f = crossover_hz; f < top_hz; f *= std::pow(2.0, 1.0 / 3)) edges.push_back(f);
  edges.push_back(top_hz);
  double signal = 0, error = 0, high_ours = 0, high_ref = 0;
  std::vector<double> diffs;
  std::vector<double> band_sum(edges.size(), 0.0);
  std::vector<int> band_count(edges.size(), 0);
  const long usable = static_cast<long>(std::min(ours.size(), ref.size())) - std::abs(c.delay) - kBlock;
  for (long start = kBlock; start < usable; start += kBlock) {
    const auto a = Spectrum(ours, start);
    const auto b = Spectrum(ref, start + c.delay);
    for (int k = 1; k < low_bins; ++k) {
      signal += std::norm(b[k]);
      error += std::norm(a[k] - b[k]);
    }
    for (size_t e = 0; e + 1 < edges.size(); ++e) {
      double ea = 1e-3, eb = 1e-3;
      for (int k = static_cast<int>(edges[e] / bin_hz); k < static_cast<int>(edges[e + 1] / bin_hz); ++k) {
        ea += std::norm(a[k]);
        eb += std::norm(b[k]);
      }
      high_ours += ea;
      high_ref += eb;
      // Bands too quiet to hear in both decodes say nothing.
      if (eb > 1e3 * kBlock || ea > 1e3 * kBlock) {
        const double d = 10 * std::log10(ea / eb);
        diffs.push_back(std::fabs(d));
        band_sum[e] += d;
        ++band_count[e];
      }
    }
    ++c.blocks;
  }
  c.low_snr_db = 10 * std::log10((signal + 1e-9) / (error + 1e-9));
  std::sort(diffs.begin(), diffs.end());
  if (!diffs.empty()) {
    c.median_db = diffs[diffs.size() / 2];
    c.p90_db = diffs[diffs.size() * 9 / 10];
  }
  c.total_db = 10 * std::log10((high_ours + 1e-9) / (high_ref + 1e-9));
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    c.band_low_hz.push_back(edges[e]);
    c.band_mean_db.push_back(band_count[e] ? band_sum[e] / band_count[e] : 0);
  }
  return c;
}

}  // namespace aac_test
