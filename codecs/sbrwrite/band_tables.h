// The writer's own SBR frequency band tables, computed in double precision from the codec's
// published formulas (the decoder's fixed-point build is checked against these).
#pragma once

#include <vector>

namespace sbrwrite {

struct BandHeader {
  int output_rate;
  int start_freq;
  int stop_freq;
  int xover_band;
  int freq_scale;
  int alter_scale;
  int noise_bands;
};

struct BandTables {
  bool valid = false;
  int k0 = 0;
  int k2 = 0;
  std::vector<int> master;  // N_master + 1 edges
  std::vector<int> high;  // N_high + 1 edges
  std::vector<int> low;  // N_low + 1 edges
  std::vector<int> noise;  // N_Q + 1 edges
  int kx() const { return low.empty() ? 0 : low[0]; }
  int Count(int resolution) const {
    return static_cast<int>((resolution ? high.size() : low.size())) - 1;
  }
  int NoiseCount() const { return static_cast<int>(noise.size()) - 1; }
};

// Index 0..11 of the nearest of the codec's twelve rates (96000 .. 8000 Hz).
int RateIndex(int rate);

BandTables ComputeBandTables(const BandHeader& header);

// The two steps of ComputeBandTables: the master table (k0, k2 and `master`, left empty when the
// header's range has none), which only the rate, start, stop and scale fields decide, then the
// tables the crossover and noise band fields derive from it (replacing those of `tables`).
BandTables ComputeMasterTable(const BandHeader& header);
void DeriveBandTables(const BandHeader& header, BandTables* tables);

}  // namespace sbrwrite
