#include "codecs/wma/tests/ffmpeg_compare.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "tools/testsupport/testsupport.h"

namespace wmatest {

std::vector<double> ReadPcm16(const std::string& path) {
  const std::vector<uint8_t> b = testsupport::ReadFile(path);
  std::vector<double> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return out;
}

std::vector<double> ReadF32(const std::string& path) {
  const std::vector<uint8_t> b = testsupport::ReadFile(path);
  std::vector<double> out(b.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    float f = 0;
    std::memcpy(&f, b.data() + 4 * i, 4);
    out[i] = f * 32768.0;
  }
  return out;
}

namespace {

// The lag in [-maxLag, maxLag] where channel 0 of the two correlates best over their overlap,
// normalised by the energies of the overlap; the first of equals. Every lag's product comes
// from one cross-correlation by FFT, the energies from running sums: a search lag by lag
// costs minutes under the sanitizers. Both signals are real, so one transform of
// ours + i theirs carries both spectra.
long BestLag(const std::vector<double>& ours, const std::vector<double>& theirs, int ch, long maxLag) {
  const long n1 = static_cast<long>(ours.size() / ch), n2 = static_cast<long>(theirs.size() / ch);
  // The circular correlation equals the plain one at every lag up to maxLag once the length
  // holds the longer signal and maxLag more: no product wraps round into those lags.
  size_t n = 1;
  while (n < static_cast<size_t>(std::max(n1, n2) + maxLag)) n <<= 1;
  std::vector<std::complex<double>> z(n);
  std::vector<double> sum1(n1 + 1), sum2(n2 + 1);
  for (long i = 0; i < n1; ++i) {
    z[i].real(ours[i * ch]);
    sum1[i + 1] = sum1[i] + ours[i * ch] * ours[i * ch];
  }
  for (long i = 0; i < n2; ++i) {
    z[i].imag(theirs[i * ch]);
    sum2[i + 1] = sum2[i] + theirs[i * ch] * theirs[i * ch];
  }
  testsupport::Fft(z);
  // Bins k and n - k give ours' spectrum X and theirs' Y at both; each takes conj(X) * Y.
  for (size_t k = 0; k <= n / 2; ++k) {
    const size_t m = (n - k) % n;
    const std::complex<double> a = z[k], b = std::conj(z[m]);
    const std::complex<double> x = 0.5 * (a + b), y = std::complex<double>(0, -0.5) * (a - b);
    z[k] = std::conj(x) * y;
    z[m] = x * std::conj(y);
  }
  testsupport::Fft(z, true);  // z[lag mod n] * n: the sum of ours[i] * theirs[i + lag]
  long best = 0;
  double bestScore = -2;
  for (long lag = -maxLag; lag <= maxLag; ++lag) {
    const long lo = std::max(0L, -lag), hi = std::min(n1, n2 - lag);
    if (hi <= lo) continue;
    const double dot = z[static_cast<size_t>((lag % static_cast<long>(n) + static_cast<long>(n)) % static_cast<long>(n))].real() / n;
    const double e1 = sum1[hi] - sum1[lo], e2 = sum2[hi + lag] - sum2[lo + lag];
    const double score = dot / std::sqrt(e1 * e2 + 1e-9);
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

}  // namespace

Match Compare(const std::vector<double>& ours, const std::vector<double>& theirs, int ch, long maxLag) {
  Match m;
  const long n1 = static_cast<long>(ours.size() / ch), n2 = static_cast<long>(theirs.size() / ch);
  m.oursFrames = n1;
  m.theirFrames = n2;
  m.lag = BestLag(ours, theirs, ch, maxLag);
  for (int c = 0; c < ch; ++c) {
    double sig = 0, err = 0, ceilErr = 0;
    long count = 0;
    for (long i = std::max(0L, -m.lag); i < std::min(n1, n2 - m.lag); ++i) {
      const double a = ours[i * ch + c], b = theirs[(i + m.lag) * ch + c];
      sig += b * b;
      err += (a - b) * (a - b);
      const double rounded = std::clamp(std::round(b), -32768.0, 32767.0);
      ceilErr += (rounded - b) * (rounded - b);
      ++count;
    }
    ChannelMatch cm;
    cm.snrDb = 10 * std::log10(sig / std::max(err, 1e-9));
    cm.ceilingDb = 10 * std::log10(sig / std::max(ceilErr, 1e-9));
    cm.levelDb = 10 * std::log10(sig / std::max<long>(count, 1) / (32768.0 * 32768.0) + 1e-30);
    m.channels.push_back(cm);
  }
  return m;
}

double ToneLevelDb(const std::vector<double>& x, int ch, int c, double freq, int rate) {
  std::complex<double> acc = 0;
  const size_t frames = x.size() / ch;
  for (size_t i = 0; i < frames; ++i) acc += x[i * ch + c] * std::polar(1.0, -2 * M_PI * freq * i / rate);
  return 20 * std::log10(std::abs(acc) / std::max<size_t>(frames, 1) + 1e-12);
}

std::vector<double> BandLevelsDb(const std::vector<double>& x, int ch, int c, int rate, const std::vector<double>& edges,
                                 long skip) {
  constexpr int kSize = 2048;
  std::vector<double> power(kSize / 2, 0.0);
  const long frames = static_cast<long>(x.size() / ch);
  int blocks = 0;
  std::vector<std::complex<double>> buf(kSize);
  for (long start = skip; start + kSize <= frames; start += kSize / 2, ++blocks) {
    for (int i = 0; i < kSize; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / kSize);
      buf[i] = x[(start + i) * ch + c] * w;
    }
    testsupport::Fft(buf);
    for (int k = 0; k < kSize / 2; ++k) power[k] += std::norm(buf[k]);
  }
  std::vector<double> out;
  for (size_t b = 0; b + 1 < edges.size(); ++b) {
    double sum = 0;
    for (int k = 0; k < kSize / 2; ++k) {
      const double f = static_cast<double>(k) * rate / kSize;
      if (f >= edges[b] && f < edges[b + 1]) sum += power[k];
    }
    out.push_back(10 * std::log10(sum / std::max(blocks, 1) + 1e-20));
  }
  return out;
}

}  // namespace wmatest
