// The decoder's fixed-point band tables against the writer's double-precision ones, for every
// header at every SBR output rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/aacdec/sbr/freq_tables.h"
#include "codecs/sbrwrite/band_tables.h"

namespace {

// Headers where the fixed-point warp (25200 / 32768 for 1 / 1.3) and the Q12 logarithms give
// another band count than the double-precision formula: the fixed-point result is the
// decoder's.
struct KnownDifference {
  int rate, start, stop, freq_scale, alter_scale;
};
constexpr KnownDifference kKnown[] = {{32000, 0, 6, 3, 1}};

bool IsKnown(int rate, int start, int stop, int freq_scale, int alter_scale) {
  for (const KnownDifference& k : kKnown) {
    if (k.rate == rate && k.start == start && k.stop == stop && k.freq_scale == freq_scale &&
        k.alter_scale == alter_scale) {
      return true;
    }
  }
  return false;
}

std::string Describe(const aac::SbrTableParams& p) {
  return std::to_string(p.output_rate) + " start " + std::to_string(p.start_freq) + " stop " +
         std::to_string(p.stop_freq) + " xover " + std::to_string(p.xover_band) + " scale " +
         std::to_string(p.freq_scale) + "/" + std::to_string(p.alter_scale) + " noise " +
         std::to_string(p.noise_bands);
}

TEST(BandTables, FixedPointMatchesDoublePrecisionForEveryHeader) {
  const int rates[] = {16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
  int mismatches = 0;
  int known_seen = 0;
  for (int rate : rates) {
    for (int start = 0; start < 16; ++start) {
      for (int stop = 0; stop < 16; ++stop) {
        for (int scale = 0; scale < 4; ++scale) {
          for (int alter = 0; alter < 2; ++alter) {
            // The writer's master table once for the 32 crossover and noise band settings (the
            // decoder builds every header whole).
            sbrwrite::BandTables ref = sbrwrite::ComputeMasterTable({rate, start, stop, 0, scale, alter, 0});
            for (int xover = 0; xover < 8; ++xover) {
              for (int noise = 0; noise < 4; ++noise) {
                const aac::SbrTableParams p{rate, start, stop, xover, scale, alter, noise};
                sbrwrite::DeriveBandTables({rate, start, stop, xover, scale, alter, noise}, &ref);
                aac::SbrFreqTables t;
                const bool ok = aac::SbrBuildFreqTables(p, &t) == 0;
                bool same = ok == ref.valid;
                if (same && ok) {
                  same = t.n_master + 1 == static_cast<int>(ref.master.size()) &&
                         t.n[0] == ref.Count(0) && t.n[1] == ref.Count(1) &&
                         t.n_q == ref.NoiseCount() && t.kx == ref.kx();
                  for (int i = 0; same && i <= t.n_master; ++i) same = t.master[i] == ref.master[i];
                  for (int i = 0; same && i <= t.n[0]; ++i) same = t.low[i] == ref.low[i];
                  for (int i = 0; same && i <= t.n[1]; ++i) same = t.high[i] == ref.high[i];
                  for (int i = 0; same && i <= t.n_q; ++i) same = t.noise[i] == ref.noise[i];
                }
                if (IsKnown(rate, start, stop, scale, alter)) {
                  known_seen += !same;
                  continue;
                }
                if (!same && ++mismatches <= 10) ADD_FAILURE() << Describe(p);
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(known_seen, 0) << "a listed difference no longer differs: drop it from the list";
}

}  // namespace
