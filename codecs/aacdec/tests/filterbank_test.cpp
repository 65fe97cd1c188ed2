// Inverse transform and windowing against direct evaluation of their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "codecs/aacdec/internal/state.h"

namespace aactest {
namespace {

// y[k] = 2/N sum X[j] cos(2 pi / N (k + n0) (j + 1/2)), N = 2n, n0 = n/2 + 1/2.
std::vector<double> DirectImdct(const std::vector<float>& x) {
  const int n = static_cast<int>(x.size());
  const int big = 2 * n;
  std::vector<double> y(big);
  for (int k = 0; k < big; ++k) {
    double s = 0;
    for (int j = 0; j < n; ++j) {
      s += x[j] * std::cos(2 * M_PI / big * (k + n / 2.0 + 0.5) * (j + 0.5));
    }
    y[k] = 2.0 * s / big;
  }
  return y;
}

TEST(AacImdct, MatchesTheDirectSumForLongAndShortBlocks) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-20000.0f, 20000.0f);
  for (int n : {128, 1024}) {
    SCOPED_TRACE(n);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    std::vector<float> y(2 * n);
    aac::AacImdct(n, x.data(), y.data());
    std::vector<double> ref = DirectImdct(x);
    double peak = 0, err = 0;
    for (int k = 0; k < 2 * n; ++k) {
      peak = std::max(peak, std::fabs(ref[k]));
      err = std::max(err, std::fabs(ref[k] - y[k]));
    }
    EXPECT_LT(err, peak * 1e-5);
  }
}

TEST(AacFft, SimdAndScalarPathsAgreeBitForBit) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-1.0e6f, 1.0e6f);
  for (int points : {64, 512}) {
    SCOPED_TRACE(points);
    std::vector<float> re(points), im(points);
    for (int i = 0; i < points; ++i) {
      re[i] = dist(rng);
      im[i] = i % 5 == 0 ? 0.0f : dist(rng);  // zeros: signed-zero handling must agree too
    }
    const std::vector<float> re0 = re, im0 = im;
    std::vector<float> re2 = re, im2 = im;
    aac::AacFft(points, re.data(), im.data(), true);
    aac::AacFft(points, re2.data(), im2.data(), false);
    ASSERT_EQ(0, std::memcmp(re.data(), re2.data(), points * sizeof(float)));
    ASSERT_EQ(0, std::memcmp(im.data(), im2.data(), points * sizeof(float)));
    // And it is a DFT: bin 3 of the original against the direct sum.
    double sr = 0, si = 0;
    for (int t = 0; t < points; ++t) {
      double a = -2 * M_PI * 3 * t / points;
      sr += re0[t] * std::cos(a) - im0[t] * std::sin(a);
      si += re0[t] * std::sin(a) + im0[t] * std::cos(a);
    }
    EXPECT_NEAR(re[3], sr, 1e-4 * points * 1e6);
    EXPECT_NEAR(im[3], si, 1e-4 * points * 1e6);
  }
}

aac::AacIcs LongIcs(int sequence, int shape) {
  aac::AacIcs ics;
  std::memset(&ics, 0, sizeof(ics));
  ics.window_sequence = sequence;
  ics.window_shape = shape;
  ics.num_windows = sequence == aac::kEightShort ? 8 : 1;
  return ics;
}

TEST(AacFilterbank, SilenceAfterSilenceStaysSilent) {
  for (int seq = 0; seq < 4; ++seq) {
    aac::AacIcs ics = LongIcs(seq, seq & 1);
    float spectrum[1024] = {};
    float overlap[1024] = {};
    int prev = 0;
    int16_t out[1024];
    std::memset(out, 0x55, sizeof(out));
    aac::AacFilterbank(&ics, spectrum, overlap, &prev, out);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << "sequence " << seq;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(overlap[i], 0.0f);
  }
}

double SineRise(int i, int n) { return std::sin(M_PI * (i + 0.5) / (2 * n)); }

double KbdRise(int i, int n, double alpha) {
  auto bessel = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
      term *= (x / (2 * k)) * (x / (2 * k));
      sum += term;
    }
    return sum;
  };
  double total = 0, part = 0;
  for (int j = 0; j <= n; ++j) {
    double r = (2.0 * j - n) / n;
    double v = bessel(M_PI * alpha * std::sqrt(std::max(0.0, 1 - r * r)));
    total += v;
    if (j <= i) part += v;
  }
  return std::sqrt(part / total);
}

double Rise(int i, int n, int shape) {
  return shape ? KbdRise(i, n, n == 1024 ? 4.0 : 6.0) : SineRise(i, n);
}

// Analysis window of a 2048-sample long frame, by its definition.
double LongFrameWindow(int i, int sequence, int prev, int cur) {
  if (i < 1024) {
    if (sequence != aac::kLongStop) return Rise(i, 1024, prev);
    if (i < 448) return 0;
    if (i < 576) return Rise(i - 448, 128, prev);
    return 1;
  }
  if (sequence != aac::kLongStart) return Rise(2047 - i, 1024, cur);
  if (i < 1472) return 1;
  if (i < 1600) return Rise(1599 - i, 128, cur);
  return 0;
}

// Forward transform with the encoder's factor of 2: X[k] = 2 sum z[n] cos(...).
void DirectMdct(const double* z, int big, float* out) {
  const int n = big / 2;
  for (int k = 0; k < n; ++k) {
    double s = 0;
    for (int t = 0; t < big; ++t) s += z[t] * std::cos(2 * M_PI / big * (t + n / 2.0 + 0.5) * (k + 0.5));
    out[k] = static_cast<float>(2 * s);
  }
}

// A signal analysed with the windows of each legal sequence and shape change comes back
// sample for sample: aliasing cancels only if windows, offsets and overlap are all right.
TEST(AacFilterbank, ReconstructsTheSignalAcrossEveryWindowTransition) {
  struct Step {
    int sequence;
    int shape;
  };
  const std::vector<std::vector<Step>> paths = {
      {{0, 0}, {0, 1}, {0, 0}, {0, 0}},
      {{0, 1}, {1, 0}, {2, 0}, {2, 1}, {3, 0}, {0, 1}},
      {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {0, 0}},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> dist(-8000, 8000);
  for (size_t p = 0; p < paths.size(); ++p) {
    SCOPED_TRACE(p);
    const auto& path = paths[p];
    const int frames = static_cast<int>(path.size());
    std::vector<double> x(1024 * (frames + 1), 0.0);
    for (size_t i = 1024; i < x.size(); ++i) x[i] = dist(rng);
    float overlap[1024] = {};
    int decoder_prev = 0;
    int prev_shape = 0;
    for (int f = 0; f < frames; ++f) {
      const Step& s = path[f];
      aac::AacIcs ics = LongIcs(s.sequence, s.shape);
      float spectrum[1024];
      const double* frame = x.data() + 1024 * f;
      if (s.sequence == aac::kEightShort) {
        for (int w = 0; w < 8; ++w) {
          double z[256];
          for (int i = 0; i < 256; ++i) {
            double win = i < 128 ? Rise(i, 128, w == 0 ? prev_shape : s.shape)
                                 : Rise(255 - i, 128, s.shape);
            z[i] = frame[448 + 128 * w + i] * win;
          }
          DirectMdct(z, 256, spectrum + 128 * w);
        }
      } else {
        std::vector<double> z(2048);
        for (int i = 0; i < 2048; ++i) z[i] = frame[i] * LongFrameWindow(i, s.sequence, prev_shape, s.shape);
        DirectMdct(z.data(), 2048, spectrum);
      }
      prev_shape = s.shape;
      int16_t out[1024];
      aac::AacFilterbank(&ics, spectrum, overlap, &decoder_prev, out);
      EXPECT_EQ(decoder_prev, s.shape);
      if (f == 0) continue;  // the first frame has no history to overlap with
      int worst = 0;
      for (int i = 0; i < 1024; ++i) {
        int expect = static_cast<int>(std::lround(frame[i]));
        worst = std::max(worst, std::abs(expect - out[i]));
      }
      EXPECT_LE(worst, 1) << "frame " << f;
    }
  }
}

TEST(AacFilterbank, LoudSpectraSaturateInsteadOfWrapping) {
  aac::AacIcs ics = LongIcs(aac::kOnlyLong, 0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-4.0e7f, 4.0e7f);  // far beyond 16-bit output
  float spectrum[1024];
  for (float& v : spectrum) v = dist(rng);
  float overlap[1024] = {};
  int prev = 0;
  int16_t out[1024];
  aac::AacFilterbank(&ics, spectrum, overlap, &prev, out);
  int at_rails = 0;
  for (int i = 0; i < 1024; ++i) at_rails += out[i] == 32767 || out[i] == -32768;
  EXPECT_GT(at_rails, 0);
  // Both rails appear: positive and negative lobes clip rather than wrap to the other sign.
  bool pos = false, neg = false;
  for (int i = 0; i < 1024; ++i) {
    pos |= out[i] == 32767;
    neg |= out[i] == -32768;
  }
  EXPECT_TRUE(pos);
  EXPECT_TRUE(neg);
}

}  // namespace
}  // namespace aactest
