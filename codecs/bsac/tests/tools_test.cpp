// Stereo tools and TNS on dequantised lines.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "codecs/bsac/internal/frame_decoder.h"

namespace bsac {
namespace {

struct StereoFixture {
  std::unique_ptr<BsacFrameSpectra> s = std::make_unique<BsacFrameSpectra>();
  BsacBandTables t;
  std::vector<int32_t> left = std::vector<int32_t>(1024), right = std::vector<int32_t>(1024);
  StereoFixture(int ms_mask_present, int max_sfb) {
    EXPECT_EQ(BsacSetupTables(4, &t), 0);
    s->header.channels = 2;
    s->header.ms_mask_present = static_cast<uint8_t>(ms_mask_present);
    s->header.max_sfb = static_cast<uint8_t>(max_sfb);
    for (int i = 0; i < 1024; ++i) {
      left[i] = 1000 + i;
      right[i] = 200;
    }
  }
  int Line(int band) const { return t.long_offsets[band]; }
};

TEST(BsacStereoTools, MidSideOnEveryBandForTheAllBandsMask) {
  StereoFixture f(2, 10);
  BsacMidSide(*f.s, f.t, f.left.data(), f.right.data());
  for (int i = 0; i < f.Line(10); ++i) {
    ASSERT_EQ(f.left[i], 1000 + i + 200);
    ASSERT_EQ(f.right[i], 1000 + i - 200);
  }
  EXPECT_EQ(f.left[f.Line(10)], 1000 + f.Line(10));  // above max_sfb: untouched
  EXPECT_EQ(f.right[f.Line(10)], 200);
}

TEST(BsacStereoTools, StereoInfoChoosesMidSideOrIntensityAndItsPhase) {
  StereoFixture f(3, 6);
  const uint8_t info[6] = {0, 1, 2, 3, 2, 3};
  const int position[6] = {0, 0, 4, 4, -3, 0};
  uint8_t flags[6];
  for (int b = 0; b < 6; ++b) {
    f.s->stereo_info[0][b] = info[b];
    f.s->channel[1].scalefactor[0][b] = static_cast<int16_t>(position[b]);
    flags[b] = info[b] >= 2 ? static_cast<uint8_t>(info[b] - 1) : 0;
  }
  BsacMidSide(*f.s, f.t, f.left.data(), f.right.data());
  BsacIntensityStereo(*f.s, f.t, flags, f.left.data(), f.right.data());
  int l0 = f.Line(0), l1 = f.Line(1), l2 = f.Line(2), l3 = f.Line(3), l4 = f.Line(4), l5 = f.Line(5);
  EXPECT_EQ(f.right[l0], 200);                        // L/R
  EXPECT_EQ(f.right[l1], 1000 + l1 - 200);            // M/S
  EXPECT_EQ(f.left[l1], 1000 + l1 + 200);
  EXPECT_EQ(f.right[l2], (1000 + l2) / 2);            // in phase, 2^(-4/4)
  EXPECT_EQ(f.right[l3], -((1000 + l3) / 2));         // out of phase: the negated scaled left
  EXPECT_NEAR(f.right[l4], (1000 + l4) * std::pow(2.0, 0.75), 1.0);  // position -3 raises
  EXPECT_EQ(f.right[l5], -(1000 + l5));
  EXPECT_EQ(f.left[l3], 1000 + l3);                   // the left channel is the source
}

TEST(BsacTnsFilter, AllPoleFilterOfTheSentReflectionCoefficients) {
  // One filter of order 2 over the top 4 bands, 4-bit coefficients 3 and -2.
  BsacBandTables t;
  ASSERT_EQ(BsacSetupTables(4, &t), 0);
  BsacFrameHeader h;
  h.window_sequence = kOnlyLongSequence;
  h.max_sfb = static_cast<uint8_t>(t.long_bands);
  TnsData tns;
  tns.window[0].n_filt = 1;
  tns.window[0].coef_res = 1;
  TnsFilter& f = tns.window[0].filter[0];
  f.length = static_cast<uint8_t>(t.long_bands - 36);  // bands 36 .. 41: the TNS limit cuts at 42
  f.order = 2;
  f.coef[0] = 3;
  f.coef[1] = -2;
  for (int direction : {0, 1}) {
    f.direction = static_cast<uint8_t>(direction);
    std::vector<int32_t> lines(1024, 0);
    int start = t.long_offsets[36], end = t.long_offsets[42];
    int impulse = direction ? end - 1 : start;
    lines[impulse] = 1 << 20;
    BsacTns(h, tns, t, lines.data());
    // Reflection coefficients sin(c / ((8 -+ 0.5) / (pi / 2))) and the step-up recursion.
    double k1 = std::sin(3 / (7.5 / (M_PI / 2))), k2 = std::sin(-2 / (8.5 / (M_PI / 2)));
    double a1 = k1 + k2 * k1, a2 = k2;
    double y1 = 1, y2 = 0;
    int step = direction ? -1 : 1;
    for (int n = 0, at = impulse; n < end - start; ++n, at += step) {
      double y = n == 0 ? 1 : -a1 * y1 - a2 * y2;
      if (n > 0) {
        y2 = y1;
        y1 = y;
      }
      ASSERT_NEAR(lines[at] / double(1 << 20), y, 1e-3) << direction << " " << n;
    }
    EXPECT_EQ(lines[direction ? start - 1 : end], 0);  // outside the filter's bands
  }
}

}  // namespace
}  // namespace bsac

namespace bsac {
namespace {

TEST(BsacPns, ScaledNoiseHasTheBandEnergy) {
  for (int count : {4, 12, 32, 96, 128}) {
    for (int e : {40, 41, 42, 43, 77, 90, 100}) {
      std::vector<int32_t> v(count);
      uint32_t seed = 99u * count + e;
      for (int32_t& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<int32_t>(seed) >> 16;
      }
      BsacPnsScale(v.data(), count, e);
      double energy = 0;
      for (int32_t x : v) energy += double(x) * x;
      // Lines carry 5 fraction bits, as the inverse quantiser's do.
      EXPECT_NEAR(std::sqrt(energy) / 32 / std::pow(2.0, e / 4.0), 1.0, 0.01) << count << " lines at " << e;
    }
  }
}

TEST(BsacPns, EnergiesOutOfRangeSaturateOrVanish) {
  // Damaged streams step noise energies far out: loud ones saturate, quiet ones go to zero.
  for (int e : {2000, -2000}) {
    std::vector<int32_t> v = {30000, -30000, 5, -7};
    BsacPnsScale(v.data(), 4, e);
    if (e > 0) {
      EXPECT_EQ(v[0], INT32_MAX);
      EXPECT_EQ(v[1], INT32_MIN);
    } else {
      for (int32_t x : v) EXPECT_EQ(x, x < 0 ? -1 : 0);
    }
  }
}

TEST(BsacPns, CorrelatedBandsRepeatTheFirstChannelsNoise) {
  auto s = std::make_unique<BsacFrameSpectra>();
  BsacBandTables t;
  ASSERT_EQ(BsacSetupTables(4, &t), 0);
  s->header.channels = 2;
  s->header.max_sfb = 8;
  s->header.pns_data_present = 1;
  s->noise[0][0][3] = s->noise[1][0][3] = 1;
  s->noise_correlated[0][3] = 1;
  s->noise[0][0][5] = s->noise[1][0][5] = 1;  // both noise, not correlated
  for (int ch = 0; ch < 2; ++ch) s->channel[ch].scalefactor[0][3] = s->channel[ch].scalefactor[0][5] = 80;
  std::vector<int32_t> spectrum(2048, 7);
  uint32_t band_seed[8][kMaxBands] = {};
  BsacSetPnsSeed(12345);
  BsacPns(*s, t, band_seed, spectrum.data());
  int a = t.long_offsets[3], b = t.long_offsets[4], c = t.long_offsets[5], d = t.long_offsets[6];
  bool same3 = true, same5 = true;
  for (int i = a; i < b; ++i) same3 = same3 && spectrum[i] == spectrum[1024 + i];
  for (int i = c; i < d; ++i) same5 = same5 && spectrum[i] == spectrum[1024 + i];
  EXPECT_TRUE(same3);
  EXPECT_FALSE(same5);
  EXPECT_EQ(spectrum[0], 7);  // bands without noise are left alone
  // The shared generator moved on by the lines drawn from it: three bands, the twin replayed.
  uint32_t seed = 12345;
  for (int n = 0; n < (b - a) + 2 * (d - c); ++n) seed = seed * 1664525u + 1013904223u;
  EXPECT_EQ(BsacPnsSeed(), seed);
}

}  // namespace
}  // namespace bsac
