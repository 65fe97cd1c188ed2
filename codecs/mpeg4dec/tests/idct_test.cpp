#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "codecs/mpeg4dec/internal/blocks.h"

namespace m4vdec {
namespace {

struct Block {
  alignas(8) int16_t c[64];
};

uint8_t g_pixels[8 * 8];

void put(void (*fn)(int16_t*, uint8_t*, int), Block b, uint8_t fill) {
  std::memset(g_pixels, fill, sizeof(g_pixels));
  fn(b.c, g_pixels, 8);
}

TEST(Idct, DcOnlyBlocksAgreeAcrossKernels) {
  struct Case {
    int dc;
    int expected;  // pixel from a zero prediction / put
    bool tie;      // DC / 8 ends in one half: only the DC kernels round it away from zero
  };
  const Case cases[] = {{1024, 128, false}, {3, 0, false}, {4, 1, true}, {2040, 255, false},
                        {8, 1, false},      {12, 2, true},  {16, 2, false}};
  for (const Case& c : cases) {
    Block b{};
    b.c[0] = static_cast<int16_t>(c.dc);
    if (!c.tie) {
      put(idctPut, b, 0);
      EXPECT_EQ(g_pixels[27], c.expected) << c.dc;
    }
    put(idctPutDc, b, 0);
    EXPECT_EQ(g_pixels[27], c.expected) << c.dc;
    put(idctAddDc, b, 0);
    EXPECT_EQ(g_pixels[27], c.expected) << c.dc;
  }
  Block neg{};
  neg.c[0] = -4;
  put(idctAddDc, neg, 10);
  EXPECT_EQ(g_pixels[0], 9);  // v(-4) = -1
}

// The DC kernels against the wide sum: every DC value, on predictions near both ends of
// the range and in between.
TEST(Idct, DcKernelsClipLikeTheWideSum) {
  std::mt19937 rng(9);
  for (int dc = -2048; dc <= 2047; ++dc) {
    const int v = dc >= 0 ? (dc + 4) >> 3 : -((4 - dc) >> 3);  // DC / 8, halves away from zero
    Block b{};
    b.c[0] = static_cast<int16_t>(dc);
    alignas(8) uint8_t pred[64], add[64], put[64];
    for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(i < 8 ? 0 : (i < 16 ? 255 : rng()));
    std::memcpy(add, pred, 64);
    idctAddDc(b.c, add, 8);
    idctPutDc(b.c, put, 8);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(add[i], std::clamp(pred[i] + v, 0, 255)) << "dc " << dc << " at " << i;
      ASSERT_EQ(put[i], std::clamp(v, 0, 255)) << "dc " << dc;
    }
  }
}

TEST(Idct, AddSaturatesAndQuarterKernelMatchesFull) {
  Block b{};
  b.c[0] = 80;  // +10 everywhere
  put(idctAdd, b, 250);
  EXPECT_EQ(g_pixels[0], 255);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    Block q{};
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) q.c[y * 8 + x] = static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
    Block copy = q;
    uint8_t a[64], f[64];
    std::memset(a, 100, 64);
    std::memset(f, 100, 64);
    idctAdd4x4(q.c, a, 8);
    idctAdd(copy.c, f, 8);
    ASSERT_EQ(std::memcmp(a, f, 64), 0) << trial;
  }
}

// Accuracy against a double-precision transform on the random blocks of the IEEE 1180
// procedure: forward DCT of random pixels, rounded and clipped, then both inverses.
struct Accuracy {
  int peak = 0;
  double worstPointMse = 0, overallMse = 0, worstPointMean = 0, overallMean = 0, signedMean = 0;
};

Accuracy measure(int low, int high, int sign, int blocks) {
  static double cosTable[8][8];
  for (int k = 0; k < 8; ++k)
    for (int n = 0; n < 8; ++n)
      cosTable[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * M_PI / 16);
  // The random generator of the procedure.
  uint32_t seed = 1;
  auto rnd = [&](int lo, int hi) {
    seed = seed * 1103515245 + 12345;
    double x = static_cast<double>(seed & 0x7fffffffu) / 2147483647.0;
    return static_cast<int>(x * (hi - lo + 1)) + lo;
  };
  double errSum[64] = {}, errSq[64] = {};
  Accuracy acc;
  for (int n = 0; n < blocks; ++n) {
    double pix[64], coef[64];
    for (int i = 0; i < 64; ++i) pix[i] = sign * rnd(-low, high);
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        double s = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) s += pix[y * 8 + x] * cosTable[u][y] * cosTable[v][x];
        coef[u * 8 + v] = std::max(-2048.0, std::min(2047.0, std::round(s)));
      }
    int16_t in[64], got[64];
    for (int i = 0; i < 64; ++i) in[i] = static_cast<int16_t>(coef[i]);
    idctReference(in, got);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int u = 0; u < 8; ++u)
          for (int v = 0; v < 8; ++v) s += coef[u * 8 + v] * cosTable[u][y] * cosTable[v][x];
        int ref = static_cast<int>(std::max(-256.0, std::min(255.0, std::round(s))));
        int mine = std::max(-256, std::min(255, int{got[y * 8 + x]}));
        int e = mine - ref;
        acc.peak = std::max(acc.peak, std::abs(e));
        errSum[y * 8 + x] += e;
        errSq[y * 8 + x] += e * e;
      }
  }
  double totalSq = 0, total = 0;
  for (int i = 0; i < 64; ++i) {
    acc.worstPointMse = std::max(acc.worstPointMse, errSq[i] / blocks);
    acc.worstPointMean = std::max(acc.worstPointMean, std::fabs(errSum[i]) / blocks);
    totalSq += errSq[i];
    total += errSum[i];
  }
  acc.overallMse = totalSq / (64.0 * blocks);
  acc.overallMean = std::fabs(total) / (64.0 * blocks);
  acc.signedMean = total / (64.0 * blocks);
  return acc;
}

TEST(Idct, MeetsIeee1180AccuracyLimits) {
  struct Range {
    int low, high;
  };
  const Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (const Range& r : ranges) {
    for (int sign : {1, -1}) {
      Accuracy a = measure(r.low, r.high, sign, 10000);
      RecordProperty("range", r.low);
      std::printf("range -%d..%d sign %d: peak %d, worst point mse %.4f, overall mse %.4f, worst point mean %.4f, "
                  "overall mean %.5f (signed %.5f)\n",
                  r.low, r.high, sign, a.peak, a.worstPointMse, a.overallMse, a.worstPointMean, a.overallMean, a.signedMean);
      EXPECT_LE(a.peak, 1);
      EXPECT_LE(a.worstPointMse, 0.06);
      EXPECT_LE(a.overallMse, 0.02);
      EXPECT_LE(a.worstPointMean, 0.015);
      EXPECT_LE(a.overallMean, 0.0015);
    }
  }
}

TEST(MotionKernels, RoundingRules) {
  alignas(8) uint8_t src[32 * 10] = {};
  alignas(8) uint8_t dst[32 * 10] = {};
  src[0] = 1;
  src[1] = 2;
  interpBlock8H(dst, src, 32, 1);
  EXPECT_EQ(dst[0], 1);
  interpBlock8H(dst, src, 32, 0);
  EXPECT_EQ(dst[0], 2);
  src[0] = src[1] = src[32] = 255;
  src[33] = 253;
  interpBlock8HV(dst, src, 32, 0);
  EXPECT_EQ(dst[0], 255);
  interpBlock8HV(dst, src, 32, 1);
  EXPECT_EQ(dst[0], 254);
  std::memset(src, 1, sizeof(src));
  std::memset(dst, 2, sizeof(dst));
  avgBlock8(dst, src, 32, 1);
  EXPECT_EQ(dst[0], 2);  // averaging rounds up whatever the rounding type
  // An unaligned source gives the same result as an aligned copy of the same pixels.
  alignas(8) uint8_t wide[48 * 20];
  for (size_t i = 0; i < sizeof(wide); ++i) wide[i] = static_cast<uint8_t>(i * 37 + (i >> 5));
  for (int offset = 0; offset < 8; ++offset) {
    alignas(8) uint8_t aligned[48 * 20];
    for (int y = 0; y < 18; ++y) std::memcpy(aligned + y * 48, wide + y * 48 + offset, 40);
    alignas(8) uint8_t a[48 * 16], b[48 * 16];
    interpBlock16HV(a, wide + offset, 48, 0);
    interpBlock16HV(b, aligned, 48, 0);
    for (int y = 0; y < 16; ++y) ASSERT_EQ(std::memcmp(a + y * 48, b + y * 48, 16), 0) << offset;
  }
}

TEST(MotionKernels, QuarterSampleHalfStageMirrorsAtTheBlockEdge) {
  // One row of a constant 8x8 block is unchanged by every mode.
  alignas(8) uint8_t src[24 * 24];
  std::memset(src, 77, sizeof(src));
  for (int mode = 0; mode < 16; ++mode) {
    alignas(8) uint8_t dst[24 * 24] = {};
    interpolateQuarterPel(dst, src, mode, 8, 24, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(dst[y * 24 + x], 77) << mode;
  }
  // First horizontal half sample: 14 p0 + 23 p1 - 7 p2 + 3 p3 - p4.
  uint8_t row[24 * 24] = {};
  const int p[9] = {10, 20, 40, 80, 160, 200, 220, 230, 240};
  for (int i = 0; i < 9; ++i) row[i] = static_cast<uint8_t>(p[i]);
  uint8_t out[24 * 24] = {};
  interpolateQuarterPel(out, row, 2, 8, 24, 0);
  int expect = (14 * 10 + 23 * 20 - 7 * 40 + 3 * 80 - 160 + 16) >> 5;
  EXPECT_EQ(out[0], expect);
}

}  // namespace
}  // namespace m4vdec

namespace m4vdec {
namespace {

// The AVX2 core against its scalar twin, bit for bit, on random blocks of every density
// and on extreme values where the 32-bit products wrap.
TEST(Idct, SimdCoreMatchesScalar) {
  if (!idctHasSimd()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20000; ++trial) {
    alignas(32) int16_t c[64] = {};
    const int range = trial % 4 == 0 ? 32768 : (trial % 4 == 1 ? 2048 : 64);
    const int count = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < count; ++i)
      c[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
    for (int rows : {4, 8}) {
      int32_t a[64], b[64];
      idctCore(c, rows, a, false);
      idctCore(c, rows, b, true);
      ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "trial " << trial << " rows " << rows;
    }
  }
}

}  // namespace
}  // namespace m4vdec

namespace m4vdec {
namespace {

TEST(MotionKernels, Sse2KernelsMatchScalar) {
  const McKernel kernels[12] = {avgBlock8,  avgBlock8H,     avgBlock8V,     avgBlock8HV,
                                copyBlock8, interpBlock8H,  interpBlock8V,  interpBlock8HV,
                                copyBlock16, interpBlock16H, interpBlock16V, interpBlock16HV};
  std::mt19937 rng(5);
  alignas(16) uint8_t src[48 * 20];
  for (int trial = 0; trial < 400; ++trial) {
    for (auto& v : src) v = static_cast<uint8_t>(trial % 3 == 0 ? 250 + rng() % 6 : rng());
    for (int k = 0; k < 12; ++k) {
      const int size = k >= 8 ? 16 : 8, idx = k & 3;
      const bool average = k < 4;
      for (int rounding = 0; rounding < 2; ++rounding) {
        alignas(16) uint8_t a[48 * 16], b[48 * 16];
        for (int i = 0; i < 48 * 16; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
        const int offset = trial % 8;
        kernels[k](a, src + offset, 48, rounding);
        predictScalar(b, src + offset, 48, rounding, size, idx & 1, idx >> 1, average);
        ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "kernel " << k << " rounding " << rounding;
      }
    }
  }
}

}  // namespace
}  // namespace m4vdec

namespace m4vdec {
namespace {

TEST(MotionKernels, QuarterSampleSimdMatchesScalar) {
  std::mt19937 rng(21);
  alignas(16) uint8_t src[40 * 40];
  for (int trial = 0; trial < 300; ++trial) {
    for (auto& v : src) v = static_cast<uint8_t>(trial % 4 == 0 ? (rng() & 1) * 255 : rng());
    uint8_t before[16 * 40];
    for (auto& v : before) v = static_cast<uint8_t>(rng());
    for (int size : {8, 16})
      for (int mode = 0; mode < 16; ++mode)
        for (int rounding = 0; rounding < 2; ++rounding)
          for (bool average : {false, true}) {
            uint8_t a[16 * 40], b[16 * 40];
            std::memcpy(a, before, sizeof(a));
            std::memcpy(b, before, sizeof(b));
            quarterPelScalar(a, 40, src + trial % 7, mode, size, 40, rounding, average);
            quarterPelSse2(b, 40, src + trial % 7, mode, size, 40, rounding, average);
            ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0)
                << "mode " << mode << " size " << size << " rounding " << rounding << " average " << average;
            if (size == 16 && quarterPelHasAvx2()) {
              std::memcpy(b, before, sizeof(b));
              quarterPel16Avx2(b, 40, src + trial % 7, mode, 40, rounding, average);
              ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0)
                  << "AVX2, mode " << mode << " rounding " << rounding << " average " << average;
            }
          }
  }
  // The entry points the decoder calls, including whole-sample vectors, against the scalar form.
  for (int mode = 0; mode < 16; ++mode)
    for (int size : {8, 16}) {
      uint8_t a[16 * 40], b[16 * 40];
      for (int i = 0; i < 16 * 40; ++i) a[i] = b[i] = static_cast<uint8_t>(rng());
      interpolateQuarterPelAverage(a, src + 3, mode, size, 40);
      quarterPelScalar(b, 40, src + 3, mode, size, 40, 0, true);
      ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "average, mode " << mode << " size " << size;
      interpolateQuarterPel(a, src + 5, mode, size, 40, 1);
      quarterPelScalar(b, 40, src + 5, mode, size, 40, 1, false);
      ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "put, mode " << mode << " size " << size;
    }
}

}  // namespace
}  // namespace m4vdec

namespace m4vdec {
namespace {

// The kernels' put and add steps against the scalar core with plain clipping.
TEST(Idct, PutAndAddMatchTheScalarCore) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 5000; ++trial) {
    alignas(32) int16_t c[64] = {};
    const int range = trial % 3 == 0 ? 32768 : 2048;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 20); i < n; ++i)
      c[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
    int32_t y[64];
    idctCore(c, 8, y, false);
    alignas(8) uint8_t put[64], add[64], pred[64];
    for (auto& p : pred) p = static_cast<uint8_t>(rng());
    std::memcpy(add, pred, 64);
    alignas(8) int16_t c1[64], c2[64];
    std::memcpy(c1, c, sizeof(c));
    std::memcpy(c2, c, sizeof(c));
    idctPut(c1, put, 8);
    idctAdd(c2, add, 8);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(put[i], std::clamp(y[i], 0, 255)) << trial;
      ASSERT_EQ(add[i], std::clamp(pred[i] + y[i], 0, 255)) << trial;
    }
  }
}

}  // namespace
}  // namespace m4vdec
