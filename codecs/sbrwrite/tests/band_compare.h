// Comparison of an HE-AAC decode with a reference decode: alignment, the low band's SNR and
// the high band's energies per third-octave band and block.
#pragma once

#include <cstdint>
#include <vector>

namespace aac_test {

struct BandComparison {
  int delay = 0;  // reference sample index = ours + delay
  double low_snr_db = 0;  // below the low cutoff
  double median_db = 0;  // |energy difference| per third-octave band and block above the crossover
  double p90_db = 0;
  double total_db = 0;  // total high-band energy difference
  int blocks = 0;
  std::vector<double> band_low_hz;  // lower edge of each third-octave band
  std::vector<double> band_mean_db;  // mean signed energy difference per band
  // Energies per block and band (block-major, every band of every block), ours and the
  // reference's.
  std::vector<double> ours_energy, ref_energy;
};

// Delay of `ref` against `ours` (within +-max_delay) by cross-correlation of the two signals'
// content below `cutoff` (a fraction of the sampling rate).
int AlignmentDelay(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int max_delay, double cutoff);

// `c` recomputed over the blocks and bands where its reference agrees with the reference of
// `other` (a comparison of the same decode over the same bands) within `max_db`; `dropped`
// receives how many audible entries were left out.
BandComparison WhereReferencesAgree(const BandComparison& c, const BandComparison& other, double max_db,
                                    int* dropped);

// Compares mono signals at `rate`: SNR in bins below `low_cutoff_hz`, band energies from
// `crossover_hz` to `top_hz`.
BandComparison CompareBands(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int rate,
                            double low_cutoff_hz, double crossover_hz, double top_hz, int max_delay = 4096);

}  // namespace aac_test
