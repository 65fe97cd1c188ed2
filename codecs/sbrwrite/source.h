// Subband energies of a source signal at the SBR output rate, from which the writer's
// `--source` mode takes its envelopes: a complex 64-band analysis in double precision, in the
// units the decoder's envelope energies have (16-bit sample scale, its 32-band analysis of the
// core signal).
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace sbrwrite {

class SourceAnalysis {
 public:
  // 16-bit PCM WAV at the output rate; false (with `error`) for anything else.
  bool Load(const std::vector<uint8_t>& wav, std::string* error);
  int rate() const { return rate_; }
  int channels() const { return static_cast<int>(values_.size()); }
  // Mean energy per subband and slot over slots [slot0, slot1) and subbands [k0, k1) of
  // `channel`; slot j is the analysis slot whose window ends at sample 64 (j + 1). Slots
  // outside the signal count as silence.
  double Energy(int channel, int slot0, int slot1, int k0, int k1) const;

  // How predictable subbands [k0, k1) are over slots [slot0, slot1): the energy and what a
  // second-order complex predictor per subband (fitted over those slots) leaves of it. Their
  // ratio is the tonality: 1 for noise, large for steady tones.
  struct Predictability {
    double energy = 0;
    double residual = 0;
    void Add(const Predictability& p) {
      energy += p.energy;
      residual += p.residual;
    }
    double NoiseShare() const { return energy > 0 ? residual / energy : 1.0; }
  };
  Predictability Predict(int channel, int slot0, int slot1, int k0, int k1) const;

 private:
  std::complex<float> Value(int channel, long slot, int k) const;
  int rate_ = 0;
  std::vector<std::vector<std::complex<float>>> values_;  // [channel][slot * 64 + subband]
};

}  // namespace sbrwrite
