// Subband energies of a source signal at the SBR output rate, from which the writer's
// `--source` mode takes its envelopes: a complex 64-band analysis in double precision, in the
// units the decoder's envelope energies have (16-bit sample scale, its 32-band analysis of the
// core signal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sbrwrite {

class SourceAnalysis {
 public:
  // 16-bit PCM WAV at the output rate; false (with `error`) for anything else.
  bool Load(const std::vector<uint8_t>& wav, std::string* error);
  int rate() const { return rate_; }
  int channels() const { return static_cast<int>(energy_.size()); }
  // Mean energy per subband and slot over slots [slot0, slot1) and subbands [k0, k1) of
  // `channel`; slot j is the analysis slot whose window ends at sample 64 (j + 1). Slots
  // outside the signal count as silence.
  double Energy(int channel, int slot0, int slot1, int k0, int k1) const;

 private:
  int rate_ = 0;
  std::vector<std::vector<float>> energy_;  // [channel][slot * 64 + subband]
};

}  // namespace sbrwrite
