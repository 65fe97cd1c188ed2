#include "codecs/sbrwrite/source.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "codecs/aacdec/sbr/qmf_tables.h"
#include "tools/wav/wavfile.h"

namespace sbrwrite {
namespace {

// The 64-band analysis of a signal at twice the rate sums twice the prototype taps of the
// decoder's 32-band one at the core rate: amplitudes double, energies are four times theirs.
constexpr double kTo32BandEnergy = 0.25;

}  // namespace

bool SourceAnalysis::Load(const std::vector<uint8_t>& wav, std::string* error) {
  wavfile::Layout layout;
  if (wavfile::Parse(wav.data(), wav.size(), &layout) != wavfile::Status::kOk ||
      layout.sampleFormat != wavfile::kFormatPcm || layout.bitsPerSample != 16 || layout.channels < 1 ||
      layout.channels > 2) {
    *error = "the source is not 16-bit mono or stereo PCM WAV";
    return false;
  }
  rate_ = static_cast<int>(layout.sampleRate);
  const int channels = layout.channels;
  const size_t frames = static_cast<size_t>(layout.dataPresent / (2u * static_cast<unsigned>(channels)));
  const uint8_t* data = wav.data() + layout.dataOffset;
  std::vector<std::vector<double>> x(static_cast<size_t>(channels), std::vector<double>(frames));
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const uint8_t* p = data + 2 * (i * static_cast<size_t>(channels) + static_cast<size_t>(c));
      x[static_cast<size_t>(c)][i] = static_cast<int16_t>(p[0] | (p[1] << 8));
    }
  }
  // X(k) = 2 sum_n u(n) exp(i pi (k + 1/2) (2n - 1/2) / 128), u(n) = sum_j z(n + 128 j),
  // z(n) = the window's newest-first samples times prototype tap n.
  std::vector<std::complex<double>> twiddle(64 * 128);
  for (int k = 0; k < 64; ++k) {
    for (int n = 0; n < 128; ++n) twiddle[k * 128 + n] = 2.0 * std::polar(1.0, M_PI * (k + 0.5) * (2 * n - 0.5) / 128);
  }
  double prototype[640];
  for (int n = 0; n < 640; ++n) prototype[n] = aac::SbrQmfPrototype(n);
  const size_t slots = frames / 64 + 1;
  values_.assign(static_cast<size_t>(channels), std::vector<std::complex<float>>(slots * 64));
  for (int c = 0; c < channels; ++c) {
    const std::vector<double>& s = x[static_cast<size_t>(c)];
    for (size_t j = 0; j < slots; ++j) {
      double u[128] = {};
      const long newest = static_cast<long>(64 * (j + 1)) - 1;
      for (int n = 0; n < 640; ++n) {
        const long at = newest - n;
        if (at >= 0 && at < static_cast<long>(frames)) u[n % 128] += s[static_cast<size_t>(at)] * prototype[n];
      }
      for (int k = 0; k < 64; ++k) {
        std::complex<double> sum = 0;
        for (int n = 0; n < 128; ++n) sum += u[n] * twiddle[k * 128 + n];
        values_[static_cast<size_t>(c)][j * 64 + static_cast<size_t>(k)] =
            static_cast<std::complex<float>>(sum * std::sqrt(kTo32BandEnergy));
      }
    }
  }
  return true;
}

std::complex<float> SourceAnalysis::Value(int channel, long slot, int k) const {
  const std::vector<std::complex<float>>& v = values_[static_cast<size_t>(channel)];
  if (slot < 0 || slot >= static_cast<long>(v.size() / 64) || k < 0 || k >= 64) return 0;
  return v[static_cast<size_t>(slot * 64 + k)];
}

double SourceAnalysis::Energy(int channel, int slot0, int slot1, int k0, int k1) const {
  if (channel < 0 || channel >= channels() || slot1 <= slot0 || k1 <= k0) return 0;
  double sum = 0;
  for (long j = slot0; j < slot1; ++j) {
    for (int k = k0; k < k1 && k < 64; ++k) sum += std::norm(Value(channel, j, k));
  }
  return sum / ((slot1 - slot0) * (k1 - k0));
}

SourceAnalysis::Predictability SourceAnalysis::Predict(int channel, int slot0, int slot1, int k0, int k1) const {
  Predictability p;
  if (channel < 0 || channel >= channels() || slot1 <= slot0) return p;
  using C = std::complex<double>;
  for (int k = std::max(k0, 0); k < k1 && k < 64; ++k) {
    // Covariance method: minimise sum |x(n) + a1 x(n - 1) + a2 x(n - 2)|^2 over the slots.
    C r[3][3] = {};  // r[i][j] = sum x(n - i) conj(x(n - j))
    for (long n = slot0; n < slot1; ++n) {
      const C x[3] = {C(Value(channel, n, k)), C(Value(channel, n - 1, k)), C(Value(channel, n - 2, k))};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r[i][j] += x[i] * std::conj(x[j]);
      }
    }
    const double energy = r[0][0].real();
    // Normal equations: [r11 r21; r12 r22] [a1; a2] = -[r01; r02] (conjugated sums).
    const C det = r[1][1] * r[2][2] - r[1][2] * r[2][1];
    C a1 = 0, a2 = 0;
    if (std::abs(det) > 1e-9 * (r[1][1].real() * r[2][2].real() + 1e-30)) {
      a1 = -(r[0][1] * r[2][2] - r[0][2] * r[2][1]) / det;
      a2 = -(r[0][2] * r[1][1] - r[0][1] * r[1][2]) / det;
    } else if (r[1][1].real() > 0) {
      a1 = -r[0][1] / r[1][1];
    }
    double residual = 0;
    for (long n = slot0; n < slot1; ++n) {
      residual += std::norm(C(Value(channel, n, k)) + a1 * C(Value(channel, n - 1, k)) +
                            a2 * C(Value(channel, n - 2, k)));
    }
    p.energy += energy;
    p.residual += std::min(residual, energy);
  }
  return p;
}

}  // namespace sbrwrite
