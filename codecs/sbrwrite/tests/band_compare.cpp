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

// Bands too quiet to hear in both decodes say nothing.
bool Audible(double ours, double ref) { return ref > 1e3 * kBlock || ours > 1e3 * kBlock; }

// Median, 90th percentile and total over the entries that `use` selects.
template <typename Use>
void Statistics(const std::vector<double>& ours, const std::vector<double>& ref, Use use, BandComparison* c) {
  std::vector<double> diffs;
  double high_ours = 0, high_ref = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (!use(i)) continue;
    high_ours += ours[i];
    high_ref += ref[i];
    if (Audible(ours[i], ref[i])) diffs.push_back(std::fabs(10 * std::log10(ours[i] / ref[i])));
  }
  std::sort(diffs.begin(), diffs.end());
  c->median_db = c->p90_db = 0;
  if (!diffs.empty()) {
    c->median_db = diffs[diffs.size() / 2];
    c->p90_db = diffs[diffs.size() * 9 / 10];
  }
  c->total_db = 10 * std::log10((high_ours + 1e-9) / (high_ref + 1e-9));
}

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

// Spectra of x and y, both zero-padded to `size` (a power of two) and low-passed below `cutoff`
// (a fraction of the sampling rate) by clearing the bins above it. Real signals: one transform
// of x + i y carries both.
void LowPassSpectra(const std::vector<int16_t>& x, const std::vector<int16_t>& y, size_t size, double cutoff,
                    std::vector<std::complex<double>>* sx, std::vector<std::complex<double>>* sy) {
  std::vector<std::complex<double>> z(size);
  for (size_t i = 0; i < size; ++i) {
    z[i] = {i < x.size() ? x[i] : 0.0, i < y.size() ? y[i] : 0.0};
  }
  testsupport::Fft(z);
  const size_t keep = static_cast<size_t>(cutoff * static_cast<double>(size));
  sx->assign(size, 0.0);
  sy->assign(size, 0.0);
  for (size_t k = 0; k < size; ++k) {
    if (k > keep && k + keep < size) continue;
    const std::complex<double> mirror = std::conj(z[(size - k) % size]);
    (*sx)[k] = 0.5 * (z[k] + mirror);
    (*sy)[k] = std::complex<double>(0, -0.5) * (z[k] - mirror);
  }
}

}  // namespace

int AlignmentDelay(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int max_delay,
                   double cutoff) {
  // Score of delay d: the correlation of the two low bands over ours' middle part (its first and
  // last max_delay samples left out), normalised by the energy of the part of `ref` it meets.
  // Correlations for every d at once through the transform; zero padding past both signals and
  // the largest delay keeps the circular sums from wrapping.
  const long n = static_cast<long>(std::min(ours.size(), ref.size()));
  const long m = max_delay;
  if (n <= 2 * m) return 0;
  size_t size = 1;
  while (size < static_cast<size_t>(n + 2 * m)) size <<= 1;
  std::vector<std::complex<double>> a, b;
  LowPassSpectra(ours, ref, size, cutoff, &a, &b);
  // Both low bands back in time at once: ours in the real part, ref's in the imaginary one.
  // Each step writes over `a`, whose last use it is (fresh vectors cost page faults that the
  // sanitizers make dear).
  for (size_t k = 0; k < size; ++k) a[k] = a[k] + std::complex<double>(0, 1) * b[k];
  testsupport::Fft(a, true);
  const double scale = 1.0 / static_cast<double>(size);
  std::vector<double> energy_before(size + 1, 0.0);  // running sum of ref's low band squared
  for (size_t i = 0; i < size; ++i) {
    const long t = static_cast<long>(i);
    const std::complex<double> low = a[i];
    a[i] = t >= m && t < n - m ? low.real() * scale : 0.0;
    const double v = low.imag() * scale;
    energy_before[i + 1] = energy_before[i] + v * v;
  }
  testsupport::Fft(a);
  for (size_t k = 0; k < size; ++k) a[k] = std::conj(a[k]) * b[k];
  testsupport::Fft(a, true);
  double best = -1;
  int best_delay = 0;
  for (long d = -m; d <= m; ++d) {
    const double dot = a[static_cast<size_t>((d + static_cast<long>(size)) % static_cast<long>(size))].real() * scale;
    const double energy = 1e-9 + energy_before[static_cast<size_t>(n - m + d)] - energy_before[static_cast<size_t>(m + d)];
    const double score = dot / std::sqrt(std::max(energy, 1e-9));
    if (score > best) {
      best = score;
      best_delay = static_cast<int>(d);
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
  double signal = 0, error = 0;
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
      c.ours_energy.push_back(ea);
      c.ref_energy.push_back(eb);
      if (Audible(ea, eb)) {
        band_sum[e] += 10 * std::log10(ea / eb);
        ++band_count[e];
      }
    }
    ++c.blocks;
  }
  c.low_snr_db = 10 * std::log10((signal + 1e-9) / (error + 1e-9));
  Statistics(c.ours_energy, c.ref_energy, [](size_t) { return true; }, &c);
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    c.band_low_hz.push_back(edges[e]);
    c.band_mean_db.push_back(band_count[e] ? band_sum[e] / band_count[e] : 0);
  }
  return c;
}

BandComparison WhereReferencesAgree(const BandComparison& c, const BandComparison& other, double max_db,
                                    int* dropped) {
  BandComparison r = c;
  const size_t n = std::min(c.ref_energy.size(), other.ref_energy.size());
  r.ours_energy.resize(n);
  r.ref_energy.resize(n);
  *dropped = 0;
  Statistics(r.ours_energy, r.ref_energy,
             [&](size_t i) {
               const bool agree = std::fabs(10 * std::log10(c.ref_energy[i] / other.ref_energy[i])) <= max_db;
               if (!agree && Audible(c.ref_energy[i], other.ref_energy[i])) ++*dropped;
               return agree;
             },
             &r);
  return r;
}

}  // namespace aac_test
