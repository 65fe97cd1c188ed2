// The arithmetic models as the standard states them: sizes, strictly descending cumulative
// frequencies ending in 0, every value inside the 14-bit probability range.
#include <gtest/gtest.h>

#include "codecs/bsac/model_tables.h"
#include "codecs/bsac/spectral_tables.h"

namespace bsac {
namespace {

void ExpectCumulative(const CumulativeModel& m, int size, const char* name) {
  SCOPED_TRACE(name);
  ASSERT_NE(m.freq, nullptr);
  ASSERT_EQ(m.size, size);
  EXPECT_LT(m.freq[0], 16384);
  for (int i = 1; i < m.size; ++i) EXPECT_GT(m.freq[i - 1], m.freq[i]) << "entry " << i;
  EXPECT_EQ(m.freq[m.size - 1], 0);
}

TEST(BsacModelTables, CumulativeModelsHaveTheirSymbolCounts) {
  // cband_si models: largest value + 1 symbols; the first-band model reaches 22.
  const int cband_sizes[8] = {5, 7, 9, 11, 13, 15, 23, 23};
  for (int m = 0; m < 8; ++m) ExpectCumulative(CbandSiModel(m), cband_sizes[m], "cband_si");
  EXPECT_EQ(CbandSiModel(8).size, 0);
  EXPECT_EQ(ScalefactorModel(0).size, 0);
  for (int m = 1; m < 8; ++m)
    ExpectCumulative(ScalefactorModel(m), kScalefactorModelLargest[m] + 1, "scalefactor");
  ExpectCumulative(MsUsedModel(), 2, "ms_used");
  ExpectCumulative(StereoInfoModel(), 4, "stereo_info");
  ExpectCumulative(NoiseFlagModel(), 2, "noise flag");
  ExpectCumulative(NoiseModeModel(), 4, "noise mode");
}

TEST(BsacModelTables, CbandSiTypesFitTheirModels) {
  for (int t = 0; t < kCbandSiTypeCount; ++t) {
    SCOPED_TRACE(t);
    const CbandSiType& type = kCbandSiTypes[t];
    CumulativeModel other = CbandSiModel(type.other_model);
    ASSERT_LT(type.other_model, 7);
    // Models 0..5 code exactly up to the type's largest value; model 6 serves the types from
    // 15 to 22, whose values are capped by the type.
    if (type.other_model < 6)
      EXPECT_EQ(other.size, type.largest_other + 1);
    else
      EXPECT_GE(other.size, type.largest_other + 1);
    EXPECT_LE(type.largest_first, 22);
    EXPECT_GE(type.largest_first, type.largest_other);
    EXPECT_GE(type.max_length, 5);
    EXPECT_LE(type.max_length, 12);
  }
}

TEST(BsacModelTables, RowsResolvedPerPlaneGiveTheSameProbabilities) {
  // With no other line of its group significant a line's context is one of the MSB row's 15.
  for (int place = 0; place < 4; ++place)
    for (int earlier = 0; earlier < 8; ++earlier) EXPECT_LT(kGroupContextPosition[place][earlier][0], 15);
  // The decoder's inner loop resolves the rows once a band and plane; every cband_si, plane,
  // higher value (past the longest row too) and context must pick what the full lookup picks.
  for (int cband_si = 1; cband_si <= kMaxCbandSi; ++cband_si)
    for (int below = 0; below < CbandSiTopPlane(cband_si); ++below) {
      SpectralPlaneRows rows = SpectralRowsAt(cband_si, below);
      for (int higher : {0, 1, 2, 3, 5, 7, 8, 15, 16, 17, 1000, 65536})
        for (int context = 0; context < (below == 0 || higher ? 15 : 65); ++context) {
          if (below == 0 && higher) continue;  // nothing lies above the MSB plane
          ASSERT_EQ(SpectralProbabilityAt(rows, static_cast<uint32_t>(higher), context),
                    SpectralProbability(cband_si, below, higher, context))
              << cband_si << " " << below << " " << higher << " " << context;
        }
    }
}

}  // namespace
}  // namespace bsac
