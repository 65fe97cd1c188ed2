// Inverse quantisation and the filterbank against exact arithmetic: powers in doubles, and a
// direct O(N^2) IMDCT with windows and overlap-add computed from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "codecs/bsac/bsac.h"
#include "codecs/bsac/internal/frame_decoder.h"
#include "codecs/bsac/synthesis.h"

namespace bsac {
namespace {

TEST(BsacDequantise, BandValues) {
  struct Case {
    int32_t q;
    int sf;
    int32_t expected;
  } cases[] = {{1, 100, 32}, {1, 104, 64}, {1, 101, 38}, {-8, 100, -512}, {0, 140, 0}, {2, 96, 40}, {-1, 101, -39}};
  for (const Case& c : cases) {
    int32_t v[2] = {c.q, c.q};
    DequantiseBand(v, 2, c.sf);
    EXPECT_EQ(v[0], c.expected) << c.q << " at " << c.sf;
  }
}

TEST(BsacDequantise, LargeValuesWithinAFractionOfAPercent) {
  for (int sf : {80, 99, 100, 101, 102, 103, 130}) {
    for (int32_t q = 64; q < 8192; ++q) {
      int32_t v[2] = {q, -q};
      DequantiseBand(v, 2, sf);
      double exact = 32.0 * std::pow(q, 4.0 / 3.0) * std::pow(2.0, (sf - 100) / 4.0);
      ASSERT_NEAR(v[0], exact, exact * 0.004 + 2) << q << " at " << sf;
      ASSERT_NEAR(v[1], -exact, exact * 0.004 + 2) << -q << " at " << sf;
    }
  }
}

TEST(BsacDequantise, Avx2EqualsPortable) {
  DequantiseBandFunction avx2 = DequantiseBandAvx2();
  if (!avx2) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(5);
  // Mostly small lines, with the edges of the table, large lines and the extremes among them;
  // scales from big right shifts to left shifts that saturate (up to 32 places); band widths
  // with tails.
  const int32_t edges[] = {0, 1, -1, 63, -63, 64, -64, 8191, -8191, INT32_MAX, INT32_MIN};
  for (int sf = 0; sf <= 300; sf += 3) {
    for (int count : {1, 4, 8, 12, 16, 32, 37}) {
      for (int large_every : {0, 5}) {
        // The next band's lines follow and must be left alone.
        std::vector<int32_t> v(static_cast<size_t>(count) + 8, 5);
        for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
          int32_t small = static_cast<int32_t>(rng() % 127) - 63;
          v[i] = large_every && i % large_every == 3 ? edges[rng() % std::size(edges)] : small;
        }
        std::vector<int32_t> expected = v;
        DequantiseBandPortable(expected.data(), count, sf);
        avx2(v.data(), count, sf);
        ASSERT_EQ(v, expected) << "sf " << sf << ", " << count << " lines";
      }
    }
  }
}

TEST(BsacDequantise, ShortWindowsByGroupSkippingIntensityBands) {
  static const uint16_t long_offsets[] = {0, 4, 8, 1024};
  static const uint16_t short_offsets[] = {0, 4, 8, 128};
  DequantiseChannelInfo info;
  info.window_sequence = kEightShortSequence;
  info.max_sfb = 2;
  info.intensity_present = true;
  info.num_window_groups = 2;
  info.window_group_length[0] = 3;
  info.window_group_length[1] = 5;
  const int32_t sf[4] = {100, 104, 108, 112};  // group 0 bands 0, 1; group 1 bands 0, 1
  const uint8_t flags[4] = {0, 1, 0, 0};
  std::vector<int32_t> spectrum(1024, 1);
  DequantiseChannel(info, sf, spectrum.data(), flags, {long_offsets, short_offsets}, 1);
  EXPECT_EQ(spectrum[0], 32);           // window 0, band 0
  EXPECT_EQ(spectrum[2 * 128 + 5], 1);  // window 2, band 1: intensity, untouched
  EXPECT_EQ(spectrum[3 * 128 + 1], 128);
  EXPECT_EQ(spectrum[7 * 128 + 7], 256);
  EXPECT_EQ(spectrum[7 * 128 + 8], 1);  // beyond max_sfb
  // Channel 0 ignores the flags.
  std::vector<int32_t> left(1024, 1);
  DequantiseChannel(info, sf, left.data(), flags, {long_offsets, short_offsets}, 0);
  EXPECT_EQ(left[2 * 128 + 5], 64);
}

// Exact filterbank of one channel, with its overlap carried in doubles.
struct ReferenceFilterbank {
  std::vector<double> overlap = std::vector<double>(1024, 0.0);
  int previous_shape = 0;

  static double ComputeWindow(int shape, int length, int n) {  // rising half, n < length / 2
    if (shape == 0) return std::sin(M_PI * (n + 0.5) / length);
    int half = length / 2;
    double alpha = length == 2048 ? 4.0 : 6.0;
    auto kaiser = [&](int j) {
      double r = (j - half / 2.0) / (half / 2.0);
      return std::cyl_bessel_i(0.0, M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    };
    double part = 0, total = 0;
    for (int j = 0; j <= half; ++j) {
      total += kaiser(j);
      if (j <= n) part += kaiser(j);
    }
    return std::sqrt(part / total);
  }

  static double Window(int shape, int length, int n) {
    static std::vector<double> cache[2][2];
    std::vector<double>& w = cache[shape][length == 2048];
    if (w.empty())
      for (int i = 0; i < length / 2; ++i) w.push_back(ComputeWindow(shape, length, i));
    return w[n];
  }

  // x[i] = 2/n sum X[k] cos(2 pi / n (i + n/4 + 1/2)(k + 1/2)); the angle is 2 pi p / (8n) for
  // the integer p = (4i + n + 2)(2k + 1).
  static std::vector<double> Transform(const int32_t* lines, int n) {
    std::vector<double> cosine(8 * n);
    for (int p = 0; p < 8 * n; ++p) cosine[p] = std::cos(2 * M_PI * p / (8.0 * n));
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int k = 0; k < n / 2; ++k)
        sum += lines[k] / 32.0 * cosine[(static_cast<int64_t>(4 * i + n + 2) * (2 * k + 1)) % (8 * n)];
      x[i] = 2.0 / n * sum;
    }
    return x;
  }

  std::vector<double> Frame(const int32_t* lines, int sequence, int shape) {
    std::vector<double> t(2048, 0.0);
    auto rise = [&](int s, int len, int n) { return Window(s, len, n); };
    auto fall = [&](int s, int len, int n) { return Window(s, len, len / 2 - 1 - n); };
    if (sequence == kEightShortSequence) {
      for (int w = 0; w < 8; ++w) {
        std::vector<double> x = Transform(lines + 128 * w, 256);
        for (int n = 0; n < 128; ++n) {
          t[448 + 128 * w + n] += x[n] * rise(w == 0 ? previous_shape : shape, 256, n);
          t[448 + 128 * w + 128 + n] += x[128 + n] * fall(shape, 256, n);
        }
      }
    } else {
      std::vector<double> x = Transform(lines, 2048);
      for (int n = 0; n < 1024; ++n) {
        double w1 = rise(previous_shape, 2048, n);
        if (sequence == kLongStopSequence) w1 = n < 448 ? 0 : n < 576 ? rise(previous_shape, 256, n - 448) : 1;
        double w2 = fall(shape, 2048, n);
        if (sequence == kLongStartSequence) w2 = n < 448 ? 1 : n < 576 ? fall(shape, 256, n - 448) : 0;
        t[n] = x[n] * w1;
        t[1024 + n] = x[1024 + n] * w2;
      }
    }
    std::vector<double> out(1024);
    for (int n = 0; n < 1024; ++n) {
      out[n] = overlap[n] + t[n];
      overlap[n] = t[1024 + n];
    }
    previous_shape = shape;
    return out;
  }
};

TEST(BsacFilterbank, MatchesExactTransformForEverySequenceAndShape) {
  std::mt19937 rng(7);
  struct Step {
    int sequence, shape;
  } steps[] = {{kOnlyLongSequence, 0}, {kLongStartSequence, 1}, {kEightShortSequence, 1}, {kEightShortSequence, 0},
               {kLongStopSequence, 0}, {kOnlyLongSequence, 1}, {kLongStartSequence, 0}, {kEightShortSequence, 0},
               {kLongStopSequence, 1}, {kOnlyLongSequence, 0}};
  // Stereo: the two channels go through the paired transform for long windows.
  ReferenceFilterbank reference[2];
  std::vector<int32_t> overlap_store(2048, 0);
  int32_t* const overlap[2] = {overlap_store.data(), overlap_store.data() + 1024};
  std::vector<int16_t> pcm_store(2048);
  int16_t* const pcm[2] = {pcm_store.data(), pcm_store.data() + 1024};
  int previous_shape = 0;
  int worst = 0;
  for (const Step& s : steps) {
    // Spectra that reach about a quarter of full scale, and a near-silent second channel.
    std::vector<int32_t> spectra(2048);
    std::uniform_int_distribution<int32_t> loud(-40000, 40000), quiet(-300, 300);
    for (int i = 0; i < 2048; ++i) spectra[i] = i < 1024 ? loud(rng) / (1 + i / 64) : quiet(rng);
    std::vector<int32_t> input = spectra;
    ASSERT_EQ(FilterbankFrame(spectra.data(), pcm, overlap, s.sequence, s.shape, previous_shape, 2), 0);
    for (int ch = 0; ch < 2; ++ch) {
      std::vector<double> exact = reference[ch].Frame(input.data() + 1024 * ch, s.sequence, s.shape);
      for (int n = 0; n < 1024; ++n) {
        int want = static_cast<int>(std::clamp(std::floor(exact[n] + 0.5), -32768.0, 32767.0));
        worst = std::max(worst, std::abs(pcm[ch][n] - want));
      }
    }
    previous_shape = s.shape;
  }
  EXPECT_LE(worst, 1);
}

TEST(BsacFilterbank, ZerosGiveZerosAndSumsSaturate) {
  std::vector<int32_t> spectra(2048, 0), overlap_store(2048, 0);
  int32_t* const overlap[2] = {overlap_store.data(), overlap_store.data() + 1024};
  std::vector<int16_t> pcm_store(2048, 99);
  int16_t* const pcm[2] = {pcm_store.data(), pcm_store.data() + 1024};
  for (int sequence : {kOnlyLongSequence, kLongStartSequence, kEightShortSequence, kLongStopSequence}) {
    FilterbankFrame(spectra.data(), pcm, overlap, sequence, 1, 0, 2);
    for (int16_t v : pcm_store) ASSERT_EQ(v, 0);
    for (int32_t v : overlap_store) ASSERT_EQ(v, 0);
  }
  // A carried overlap far beyond 16 bits saturates instead of wrapping.
  for (int n = 0; n < 1024; ++n) overlap[0][n] = n % 2 ? 8 * 40000 : -8 * 40000;
  FilterbankFrame(spectra.data(), pcm, overlap, kLongStopSequence, 0, 0, 1);
  EXPECT_EQ(pcm[0][0], -32768);
  EXPECT_EQ(pcm[0][1], 32767);
  EXPECT_EQ(pcm_store[1024], 0);  // one channel asked for: the second is left alone
}

TEST(BsacFilterbank, WindowPairsArePowerComplementary) {
  for (int shape : {0, 1}) {
    const int32_t* pairs = WindowPairs(shape);
    for (int k = 0; k < 64 + 512; ++k) {
      double a = pairs[2 * k] / 2147483648.0, b = pairs[2 * k + 1] / 2147483648.0;
      ASSERT_NEAR(a * a + b * b, 1.0, 1e-8) << shape << " " << k;
    }
  }
  EXPECT_NE(WindowPairs(0)[2 * 64], WindowPairs(1)[2 * 64]);
}

// Mid/side in bands flagged for it (a band of 4 lines and one of 7), saturated as the sums
// in wide arithmetic; the band not flagged is left alone.
TEST(BsacStereoTools, MidSideSaturatesAsWideSums) {
  static const uint16_t long_offsets[] = {0, 4, 11, 16, 1024};
  BsacBandTables tables;
  tables.long_bands = 4;
  tables.long_offsets = long_offsets;
  auto spectra = std::make_unique<BsacFrameSpectra>();
  spectra->header.channels = 2;
  spectra->header.max_sfb = 3;
  spectra->header.ms_mask_present = 1;
  spectra->ms_used[0][0] = spectra->ms_used[0][1] = 1;
  const int32_t pairs[][2] = {{INT32_MAX, 1},          {INT32_MAX, INT32_MAX}, {INT32_MIN, -1},
                              {INT32_MIN, INT32_MIN},  {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN},
                              {-1, INT32_MIN},         {0, INT32_MIN},         {1 << 30, 1 << 30},
                              {-(1 << 30), 1 << 30},   {123456, -654321},      {-5, 7},
                              {INT32_MAX - 3, -4},     {INT32_MIN + 3, 4},     {0, 0},
                              {-2000000000, -2000000000}};
  std::vector<int32_t> left(1024), right(1024);
  for (int i = 0; i < 16; ++i) left[i] = pairs[i][0], right[i] = pairs[i][1];
  BsacMidSide(*spectra, tables, left.data(), right.data());
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const int64_t mid = pairs[i][0], side = pairs[i][1];
    EXPECT_EQ(left[i], i < 11 ? clamp(mid + side) : pairs[i][0]);
    EXPECT_EQ(right[i], i < 11 ? clamp(mid - side) : pairs[i][1]);
  }
}

}  // namespace
}  // namespace bsac
