#include "codecs/sbrwrite/source.h"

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
  energy_.assign(static_cast<size_t>(channels), std::vector<float>(slots * 64));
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
        energy_[static_cast<size_t>(c)][j * 64 + static_cast<size_t>(k)] = static_cast<float>(std::norm(sum) * kTo32BandEnergy);
      }
    }
  }
  return true;
}

double SourceAnalysis::Energy(int channel, int slot0, int slot1, int k0, int k1) const {
  if (channel < 0 || channel >= channels() || slot1 <= slot0 || k1 <= k0) return 0;
  const std::vector<float>& e = energy_[static_cast<size_t>(channel)];
  const long slots = static_cast<long>(e.size() / 64);
  double sum = 0;
  for (long j = slot0; j < slot1; ++j) {
    if (j < 0 || j >= slots) continue;
    for (int k = k0; k < k1 && k < 64; ++k) sum += e[static_cast<size_t>(j * 64 + k)];
  }
  return sum / ((slot1 - slot0) * (k1 - k0));
}

}  // namespace sbrwrite
