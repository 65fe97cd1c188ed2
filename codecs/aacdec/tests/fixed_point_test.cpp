// Integer dequantisation, stereo tools, noise scaling and TNS against double-precision models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/aacdec/internal/state.h"
#include "codecs/aactables/aac_tables.h"

namespace aactest {
namespace {

double ExactDequantised(int v, int sf) {
  return std::pow(v, 4.0 / 3.0) * std::exp2((sf - 100) / 4.0) * 32.0;
}

TEST(AacDequantiseValue, FollowsThePowerLawAcrossEveryTableAndScale) {
  // Each magnitude range takes its own route: small table, large table, the two-part
  // polynomial with every normalising shift, and the escape limit.
  const int magnitudes[] = {1, 2, 3, 4, 9, 15, 16, 40, 63, 64, 100, 127, 128, 181, 255, 256,
                            300, 511, 512, 700, 1023, 1024, 1500, 2047, 2048, 3000, 4095,
                            4096, 5000, 8191, 8251};
  for (int sf = 40; sf <= 200; sf += 1) {
    for (int v : magnitudes) {
      const double exact = ExactDequantised(v, sf);
      if (exact >= 2147483647.0) continue;
      const double got = aac::AacDequantiseValue(v, sf);
      // A relative error of a few parts in 10^7 (the tables' precision) or, for small values,
      // the truncation of the final shift.
      EXPECT_NEAR(got, exact, exact * 2e-6 + 1.0) << "v " << v << " sf " << sf;
    }
  }
}

TEST(AacDequantiseValue, UnitAndSaturationPoints) {
  EXPECT_EQ(aac::AacDequantiseValue(1, 100), 32);  // 1.0 with five fraction bits
  EXPECT_EQ(aac::AacDequantiseValue(0, 200), 0);
  EXPECT_EQ(aac::AacDequantiseValue(8191, 255), 0x7FFFFFFF);
  EXPECT_EQ(aac::AacDequantiseValue(3, 255), 0x7FFFFFFF);
  EXPECT_EQ(aac::AacDequantiseValue(8191, 0), 0);  // far below one LSB
}

aac::AacIcs LongIcs(int sampling_index, int max_sfb) {
  aac::AacIcs ics;
  std::memset(&ics, 0, sizeof(ics));
  ics.window_sequence = aac::kOnlyLong;
  EXPECT_EQ(aac::AacSetupBands(&ics, sampling_index), 0);
  ics.max_sfb = max_sfb;
  return ics;
}

TEST(AacDequantise, SignsBandsAndTheLinesPastTheLastBand) {
  aac::AacIcs ics = LongIcs(4, 3);
  ics.sfb_cb[0][0] = 1;
  ics.sf[0][0] = 100;
  ics.sfb_cb[0][1] = aac::kNoiseBook;
  ics.sfb_cb[0][2] = 11;
  ics.sf[0][2] = 104;
  std::vector<int16_t> quant(1024, 0);
  quant[0] = 1;
  quant[1] = -2;
  quant[ics.swb_offset[1]] = 5;  // noise band: ignored
  quant[ics.swb_offset[2]] = -100;
  quant[ics.swb_offset[3]] = 7;  // past max_sfb: ignored
  std::vector<int32_t> spec(1024, 12345);
  ASSERT_EQ(aac::AacDequantise(&ics, quant.data(), spec.data()), 0);
  EXPECT_TRUE(ics.noise_present);
  EXPECT_EQ(spec[0], 32);
  EXPECT_NEAR(spec[1], -ExactDequantised(2, 100), 1.0);
  EXPECT_EQ(spec[ics.swb_offset[1]], 0);
  EXPECT_NEAR(spec[ics.swb_offset[2]], -ExactDequantised(100, 104), 2.0);
  EXPECT_EQ(spec[ics.swb_offset[3]], 0);
  EXPECT_EQ(aac::AacDequantise(nullptr, quant.data(), spec.data()), -1);
}

TEST(AacPnsScaleBand, GivesTheBandTheSignalledEnergy) {
  std::mt19937 rng(3);
  for (int width : {4, 16, 32, 96}) {
    for (int energy_index : {-40, -3, 0, 1, 2, 3, 17, 30, 50}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " index " << energy_index);
      std::vector<int32_t> v(width);
      uint32_t state = rng();
      for (int32_t& x : v) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<int32_t>(state) >> 16;
      }
      aac::AacPnsScaleBand(v.data(), width, energy_index);
      double energy = 0;
      for (int32_t x : v) energy += static_cast<double>(x) * x;
      const double wanted = std::exp2(energy_index / 2.0) * 1024.0;  // Q5 squared
      if (wanted < 1e4) continue;  // too quiet for the integer lines to carry the level
      EXPECT_NEAR(10 * std::log10(energy / wanted), 0.0, 0.05);
    }
  }
}

TEST(AacPnsScaleBand, LeavesASilentBandAlone) {
  int32_t v[8] = {};
  aac::AacPnsScaleBand(v, 8, 40);
  for (int32_t x : v) EXPECT_EQ(x, 0);
}

TEST(AacStereoTools, MidSideSaturatesAndIntensityScalesWithSign) {
  aac::AacIcs left = LongIcs(4, 2);
  aac::AacIcs right = LongIcs(4, 2);
  left.ms_mask_present = 2;
  std::vector<int32_t> l(1024, 0), r(1024, 0);
  l[0] = 1000;
  r[0] = 24;
  l[1] = 0x7FFFFFF0;
  r[1] = 0x7FFFFFF0;
  l[2] = INT32_MIN;
  r[2] = 0x7FFFFFFF;
  aac::AacMsStereo(&left, l.data(), r.data());
  EXPECT_EQ(l[0], 1024);
  EXPECT_EQ(r[0], 976);
  EXPECT_EQ(l[1], INT32_MAX);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(l[2], -1);
  EXPECT_EQ(r[2], INT32_MIN);

  // Band 0 in phase at position 0 (a copy), band 1 out of phase at position 6 (-1.5 steps of
  // 6 dB); a far negative position saturates instead of wrapping.
  left.ms_mask_present = 0;
  right.sfb_cb[0][0] = aac::kIntensityInPhaseBook;
  right.sfb_cb[0][1] = aac::kIntensityOutOfPhaseBook;
  right.sf[0][1] = 6;
  const int b1 = right.swb_offset[1];
  for (int k = 0; k < 1024; ++k) l[k] = 4000 - 3 * k;
  aac::AacIntensityStereo(&left, &right, l.data(), r.data());
  for (int k = 0; k < b1; ++k) EXPECT_EQ(r[k], l[k]);
  for (int k = b1; k < right.swb_offset[2]; ++k) {
    EXPECT_NEAR(r[k], -l[k] * std::exp2(-1.5), 1.0) << k;
  }
  right.sf[0][0] = -200;
  aac::AacIntensityStereo(&left, &right, l.data(), r.data());
  EXPECT_EQ(r[0], INT32_MAX);
  // M/S on the band flips an intensity band's sign.
  left.ms_mask_present = 1;
  left.ms_used[0][1] = 1;
  aac::AacIntensityStereo(&left, &right, l.data(), r.data());
  EXPECT_NEAR(r[b1], l[b1] * std::exp2(-1.5), 1.0);
}

// All-pole filter in double precision with the reflection-to-direct recursion.
void TnsModel(std::vector<double>& x, int start, int end, const int8_t* codes, int order,
              int res_bits, bool down) {
  const double iq_pos = ((1 << (res_bits - 1)) - 0.5) / (M_PI / 2.0);
  const double iq_neg = ((1 << (res_bits - 1)) + 0.5) / (M_PI / 2.0);
  double a[13] = {1.0};
  for (int m = 1; m <= order; ++m) {
    double k = std::sin(codes[m - 1] / (codes[m - 1] >= 0 ? iq_pos : iq_neg));
    double tmp[13];
    for (int i = 1; i < m; ++i) tmp[i] = a[i] + k * a[m - i];
    for (int i = 1; i < m; ++i) a[i] = tmp[i];
    a[m] = k;
  }
  double state[12] = {};
  for (int n = 0; n < end - start; ++n) {
    double& v = x[down ? end - 1 - n : start + n];
    double y = v;
    for (int j = 0; j < order; ++j) y -= a[j + 1] * state[j];
    for (int j = order - 1; j > 0; --j) state[j] = state[j - 1];
    state[0] = y;
    v = y;
  }
}

TEST(AacTnsFilter, MatchesTheDoubleModelForEveryResolutionAndDirection) {
  struct Case {
    int order, coef_res;
    bool down;
    int8_t codes[12];
    double tolerance;  // relative to the peak; resonant filters amplify the Q20 rounding
  } cases[] = {
      {1, 0, false, {3}, 5e-5},
      {4, 0, true, {-4, 2, -1, 3}, 4e-3},
      {8, 1, false, {5, -3, 2, -2, 1, -1, 1, 0}, 2e-5},
      {12, 1, true, {-4, 3, -2, 2, -1, 1, 2, -2, 1, -1, 1, -1}, 3e-4},
  };
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> dist(-200000, 200000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order);
    aac::AacIcs ics = LongIcs(4, 40);
    ics.tns.n_filt[0] = 1;
    ics.tns.coef_res[0] = static_cast<uint8_t>(c.coef_res);
    aac::AacTnsFilterInfo& f = ics.tns.filt[0][0];
    f.length = 20;
    f.order = static_cast<uint8_t>(c.order);
    f.direction = c.down;
    std::memcpy(f.coef, c.codes, sizeof(c.codes));
    std::vector<int32_t> spec(1024);
    for (int32_t& v : spec) v = dist(rng);
    std::vector<double> model(spec.begin(), spec.end());
    const std::vector<int32_t> before = spec;
    aac::AacTnsFilter(&ics, spec.data(), 4);
    // The filter covers the top 20 bands below max_sfb (and the TNS band limit).
    const int start = ics.swb_offset[ics.num_swb - 20];
    const int end = ics.swb_offset[40];
    TnsModel(model, start, end, c.codes, c.order, c.coef_res + 3, c.down);
    double peak = 0, err = 0;
    for (int k = 0; k < 1024; ++k) {
      peak = std::max(peak, std::fabs(model[k]));
      err = std::max(err, std::fabs(model[k] - spec[k]));
      if (k < start || k >= end) {
        ASSERT_EQ(spec[k], before[k]) << k;
      }
    }
    // A wrong coefficient or sign would give errors of the order of the signal.
    EXPECT_LT(err, peak * c.tolerance + 4.0);
  }
}

}  // namespace
}  // namespace aactest
