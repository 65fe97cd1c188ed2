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
  // Input with five fraction bits, output with eight; the loud rows take the pre-shift path
  // (less than four bits of headroom) and must still come out at full scale.
  struct Case {
    int n;
    float range;
  } cases[] = {{128, 6.4e5f}, {1024, 6.4e5f}, {128, 2.0e9f}, {1024, 2.0e9f}, {1024, 3.0e3f}, {1024, 6.0e7f}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.range);
    std::uniform_real_distribution<float> dist(-c.range, c.range);
    std::vector<float> x(c.n);
    std::vector<int32_t> xi(c.n);
    for (int k = 0; k < c.n; ++k) {
      xi[k] = static_cast<int32_t>(dist(rng));
      x[k] = static_cast<float>(xi[k]) / 32.0f;
    }
    std::vector<int32_t> y(2 * c.n);
    aac::AacImdct(c.n, xi.data(), y.data());
    std::vector<double> ref = DirectImdct(x);
    double peak = 0, err = 0;
    for (int k = 0; k < 2 * c.n; ++k) {
      if (std::fabs(ref[k] * 256) >= 2147483647.0) continue;  // saturated
      peak = std::max(peak, std::fabs(ref[k]));
      err = std::max(err, std::fabs(ref[k] - y[k] / 256.0));
    }
    EXPECT_LT(err, peak * 4e-6 + 0.05);
  }
}

TEST(AacFft, IsAScaledDftThatHalvesOnlyWhenItMust) {
  // Dense data near full scale grows by about sqrt(2) a stage and must be halved (its DFT
  // still comes out right, so nothing wrapped); a lone impulse spreads
  // without growing and needs none.
  struct Case {
    int points;
    bool impulse;
    int min_halvings, max_halvings;
  } cases[] = {{64, false, 3, 12}, {512, false, 4, 18}, {64, true, 0, 0}, {512, true, 0, 0}};
  std::mt19937 rng(9);
  std::uniform_int_distribution<int32_t> dist(-(1 << 29), 1 << 29);
  for (const Case& c : cases) {
    const int points = c.points;
    SCOPED_TRACE(testing::Message() << points << (c.impulse ? " impulse" : " dense"));
    std::vector<int32_t> re(points, 0), im(points, 0);
    for (int i = 0; i < points; ++i) {
      if (c.impulse) break;
      re[i] = dist(rng);
      im[i] = i % 5 == 0 ? 0 : dist(rng);
    }
    if (c.impulse) {
      re[3] = 1 << 27;
      im[3] = -(1 << 26);
    }
    const std::vector<int32_t> re0 = re, im0 = im;
    const int halvings = aac::AacFft(points, re.data(), im.data());
    EXPECT_GE(halvings, c.min_halvings);
    EXPECT_LE(halvings, c.max_halvings);
    const double scale = std::exp2(-halvings);
    for (int bin : {0, 1, 3, points / 2 - 1, points / 2, points - 1}) {
      double sr = 0, si = 0;
      for (int t = 0; t < points; ++t) {
        double a = -2 * M_PI * bin * t / points;
        sr += re0[t] * std::cos(a) - im0[t] * std::sin(a);
        si += re0[t] * std::sin(a) + im0[t] * std::cos(a);
      }
      // A few LSB of rounding and truncation per stage.
      EXPECT_NEAR(re[bin], sr * scale, 32.0) << bin;
      EXPECT_NEAR(im[bin], si * scale, 32.0) << bin;
    }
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
    int32_t spectrum[1024] = {};
    int32_t overlap[1024] = {};
    int prev = 0;
    int16_t out[1024];
    std::memset(out, 0x55, sizeof(out));
    aac::AacFilterbank(&ics, spectrum, overlap, &prev, out);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0) << "sequence " << seq;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(overlap[i], 0);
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
// The result carries five fraction bits, as the dequantised spectrum does.
void DirectMdct(const double* z, int big, int32_t* out) {
  const int n = big / 2;
  for (int k = 0; k < n; ++k) {
    double s = 0;
    for (int t = 0; t < big; ++t) s += z[t] * std::cos(2 * M_PI / big * (t + n / 2.0 + 0.5) * (k + 0.5));
    out[k] = static_cast<int32_t>(std::lround(2 * s * 32));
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
  // White noise, and a steady tone: its sparse spectrum is where a transform that halves in
  // every FFT stage loses precision.
  for (int tone = 0; tone < 2; ++tone)
  for (size_t p = 0; p < paths.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "path " << p << (tone ? " tone" : " noise"));
    const auto& path = paths[p];
    const int frames = static_cast<int>(path.size());
    std::vector<double> x(1024 * (frames + 1), 0.0);
    for (size_t i = 1024; i < x.size(); ++i) x[i] = tone ? 11000 * std::sin(i * 0.0627) : dist(rng);
    int32_t overlap[1024] = {};
    int decoder_prev = 0;
    int prev_shape = 0;
    for (int f = 0; f < frames; ++f) {
      const Step& s = path[f];
      aac::AacIcs ics = LongIcs(s.sequence, s.shape);
      int32_t spectrum[1024];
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
      int worst = 0, off = 0;
      for (int i = 0; i < 1024; ++i) {
        int expect = static_cast<int>(std::lround(frame[i]));
        worst = std::max(worst, std::abs(expect - out[i]));
        off += expect != out[i];
      }
      EXPECT_LE(worst, 1) << "frame " << f;
      EXPECT_LE(off, 10) << "frame " << f;  // only values next to a rounding boundary
    }
  }
}

TEST(AacFilterbank, LoudSpectraSaturateInsteadOfWrapping) {
  aac::AacIcs ics = LongIcs(aac::kOnlyLong, 0);
  std::mt19937 rng(3);
  // Far beyond 16-bit output, and with too little headroom for the plain transform.
  std::uniform_int_distribution<int32_t> dist(-2000000000, 2000000000);
  int32_t spectrum[1024];
  for (int32_t& v : spectrum) v = dist(rng);
  int32_t overlap[1024] = {};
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
