// Forward and inverse transforms: the exact values of simple blocks, agreement of the reduced
// entries with the full ones, and closeness to the mathematical DCT.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc {
namespace {

// One-dimensional DCT factor. The smaller weight for k = 0, with the division by 4 in the callers,
// makes the two-dimensional transform orthonormal, so FloatInverse undoes FloatForward.
double Basis(int k, int x) {
  const double c = k == 0 ? std::sqrt(0.5) : 1.0;
  return c * std::cos((2 * x + 1) * k * M_PI / 16);
}

// Direct evaluation of the definition, slow but without intermediate rounding to integers. u is
// the vertical frequency and selects the row of the output. A flat block of p sums to 64 x p x
// 0.5, and a quarter of that is 8p.
void FloatForward(const int16_t* in, double* out) {
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s += in[8 * y + x] * Basis(u, y) * Basis(v, x);
      out[8 * u + v] = s / 4;
    }
}

void FloatInverse(const int16_t* in, double* out) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) s += in[8 * u + v] * Basis(u, y) * Basis(v, x);
      out[8 * y + x] = s / 4;
    }
}

// The range is inclusive at both ends. Each test seeds its own generator with a constant, so a
// failing block number can be reproduced.
void RandomResidual(std::mt19937& rng, int16_t* b, int range) {
  std::uniform_int_distribution<int> d(-range, range);
  for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(d(rng));
}

TEST(ForwardDct, FlatBlocksGiveOnlyDc) {
  for (int p : {255, -255, 0, 1, 100}) {
    alignas(16) int16_t b[64];
    for (int16_t& v : b) v = static_cast<int16_t>(p);
    ForwardDct8x8(b);
    // The DC gain is 8, so 255 gives 2040. All other coefficients must be exactly zero, with no
    // rounding residue.
    EXPECT_EQ(b[0], 8 * p);
    for (int i = 1; i < 64; ++i) ASSERT_EQ(b[i], 0) << "flat " << p << " coefficient " << i;
  }
}

TEST(ForwardDct, CheckerboardHighestFrequency) {
  // (0, 0) holds -255; F(7, 7) = -255 / 4 x (sum of alternating cosines)^2 = -1675.
  alignas(16) int16_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = static_cast<int16_t>(((i >> 3) + i) & 1 ? 255 : -255);
  double ref[64];
  // The reference has to be computed first, because ForwardDct8x8 replaces its input with the
  // coefficients.
  FloatForward(b, ref);
  ForwardDct8x8(b);
  EXPECT_EQ(b[63], -1675);
  EXPECT_NEAR(ref[63], -1675, 0.5);
}

TEST(ForwardDct, CloseToTheExactTransform) {
  std::mt19937 rng(1);
  int exact = 0, total = 0;
  for (int n = 0; n < 2000; ++n) {
    alignas(16) int16_t b[64];
    // Alternates small residuals with full-range ones, so that rounding is tested at both scales.
    RandomResidual(rng, b, n % 2 ? 255 : 40);
    double ref[64];
    FloatForward(b, ref);
    ForwardDct8x8(b);
    for (int i = 0; i < 64; ++i) {
      const long r = std::lround(ref[i]);
      // Two limits work together: no coefficient may be off by more than one, and at least 97
      // percent of the 128000 must equal the rounded exact value.
      ASSERT_LE(std::abs(b[i] - r), 1) << "block " << n << " coefficient " << i;
      exact += b[i] == r;
      ++total;
    }
  }
  EXPECT_GE(exact, total * 97 / 100);  // uniform noise is the hardest input
}

// Only the 4x4 low-frequency corner is compared; callers of the reduced entry cannot rely on the
// other coefficients.
TEST(ForwardDct, LowEntryEqualsFullInTheCorner) {
  std::mt19937 rng(2);
  for (int n = 0; n < 500; ++n) {
    alignas(16) int16_t full[64], low[64];
    RandomResidual(rng, full, 255);
    if (n % 3 == 0)
      for (int i = 0; i < 64; ++i) full[i] = static_cast<int16_t>(std::abs(full[i]));  // samples
    std::memcpy(low, full, sizeof full);
    ForwardDct8x8(full);
    ForwardDct8x8Low(low);
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) ASSERT_EQ(low[8 * u + v], full[8 * u + v]) << u << "," << v;
  }
  alignas(16) int16_t zero[64] = {};
  ForwardDct8x8Low(zero);
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) EXPECT_EQ(zero[8 * u + v], 0);
}

// An 8x8 block in rows of 16 bytes. The right half of each row is not part of the block and shows
// writes that go too far; at() maps a block index 0..63 past it.
struct Picture {
  alignas(16) uint8_t p[16 * 8];
  explicit Picture(uint8_t v) { std::memset(p, v, sizeof p); }
  uint8_t at(int i) const { return p[(i >> 3) * 16 + (i & 7)]; }
};

TEST(InverseDct, DcOnlyBlocks) {
  // The rise is about dc / 8, clipped to 0..255. A DC of 12 asks for 1.5, and the block must
  // contain both 1 and 2; -2048 and 2047 reach the limits of a sample.
  struct Case {
    int dc;
    uint8_t pred;
    int minRise, maxRise;
  } cases[] = {{0, 100, 0, 0}, {8, 100, 1, 1}, {1, 100, 0, 0}, {-1, 100, 0, 0},
               {12, 100, 1, 2}, {-2048, 255, -255, -255}, {2047, 0, 255, 255}};
  for (const Case& c : cases) {
    for (auto* fn : {InverseDct8x8, InverseDct8x8Sparse}) {
      // Filled anew for each function, because the inverse transforms use the coefficient array as
      // working space.
      alignas(16) int16_t coef[64] = {};
      coef[0] = static_cast<int16_t>(c.dc);
      Picture pic(c.pred);
      fn(coef, pic.p, 16);
      int lo = 999, hi = -999;
      for (int i = 0; i < 64; ++i) {
        lo = std::min(lo, pic.at(i) - c.pred);
        hi = std::max(hi, pic.at(i) - c.pred);
      }
      EXPECT_EQ(lo, c.minRise) << "dc " << c.dc;
      EXPECT_EQ(hi, c.maxRise) << "dc " << c.dc;
      for (int x = 8; x < 16; ++x) EXPECT_EQ(pic.p[x], c.pred) << "wrote beyond the block";
    }
  }
}

TEST(InverseDct, IntraWritesWithoutReading) {
  alignas(16) int16_t coef[64] = {};
  // Any 77 left over would show that the old picture content was kept or added to.
  Picture pic(77);
  InverseDct8x8Intra(coef, pic.p, 16);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(pic.at(i), 0);
  std::memset(coef, 0, sizeof coef);  // the call leaves intermediate values behind
  coef[0] = 2047;
  InverseDct8x8Intra(coef, pic.p, 16);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(pic.at(i), 255);
}

// The sparse entry uses only the 4x4 corner. The full one gets zeros elsewhere, while the sparse
// one gets noise to the right of the corner in the upper four rows, which must not matter. The
// lower rows are zero for both.
TEST(InverseDct, SparseEqualsFullForCornerBlocks) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> d(-300, 300);
  for (int n = 0; n < 500; ++n) {
    alignas(16) int16_t a[64] = {}, b[64] = {};
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) a[8 * u + v] = b[8 * u + v] = static_cast<int16_t>(d(rng));
    for (int u = 0; u < 4; ++u)
      for (int v = 4; v < 8; ++v) b[8 * u + v] = static_cast<int16_t>(d(rng));  // ignored
    Picture pa(128), pb(128);
    InverseDct8x8(a, pa.p, 16);
    InverseDct8x8Sparse(b, pb.p, 16);
    // Compares all 128 bytes, so the columns beside the block must be untouched as well.
    ASSERT_EQ(0, std::memcmp(pa.p, pb.p, sizeof pa.p)) << "block " << n;
  }
}

TEST(InverseDct, CloseToTheExactInverse) {
  std::mt19937 rng(9);
  int exact = 0, total = 0;
  for (int n = 0; n < 2000; ++n) {
    alignas(16) int16_t res[64], coef[64];
    RandomResidual(rng, res, 60);
    double f[64];
    FloatForward(res, f);
    // Coefficients come from a real residual, so their inverse stays close to the range of a
    // picture instead of being clipped nearly everywhere.
    for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(std::lround(f[i]));
    double ref[64];
    FloatInverse(coef, ref);
    Picture pic(128);
    InverseDct8x8(coef, pic.p, 16);
    for (int i = 0; i < 64; ++i) {
      // The reference is rounded before the prediction of 128 is added and then clipped, to be
      // comparable with stored samples.
      const long r = std::clamp<long>(128 + std::lround(ref[i]), 0, 255);
      ASSERT_LE(std::abs(pic.at(i) - r), 1) << "block " << n << " sample " << i;
      exact += pic.at(i) == r;
      ++total;
    }
  }
  // Stricter than the forward test: at most one percent of the 128000 samples may differ, and
  // those by one.
  EXPECT_GE(exact, total * 99 / 100);
}

}  // namespace
}  // namespace m4venc

namespace m4venc {
namespace {

// Coefficient blocks as the block coder makes them: dequantised levels, mostly zero.
void RandomCoefficients(std::mt19937& rng, int16_t* c, int density) {
  std::uniform_int_distribution<int> value(-2048, 2047), pick(0, 99);
  for (int i = 0; i < 64; ++i) c[i] = pick(rng) < density ? static_cast<int16_t>(value(rng)) : 0;
}

// Both versions must agree exactly, not just closely. If they differed, the reconstructed
// reference pictures would depend on which one is in use, and the difference would carry on
// through prediction.
TEST(DctTwins, SimdMatchesScalarBitForBit) {
  std::mt19937 rng(12);
  for (int n = 0; n < 4000; ++n) {
    alignas(16) int16_t a[64], b[64];
    if (n % 4 == 3) {
      // Columns alternate between the two extremes, which puts the largest possible differences
      // into the row transform.
      for (int i = 0; i < 64; ++i) a[i] = static_cast<int16_t>((i + n) & 1 ? 255 : -255);
    } else {
      RandomResidual(rng, a, n % 4 == 0 ? 255 : 20);
    }
    std::memcpy(b, a, sizeof a);
    scalar::ForwardDct8x8(a);
    sse2::ForwardDct8x8(b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "forward, block " << n;

    RandomResidual(rng, a, 255);
    std::memcpy(b, a, sizeof a);
    scalar::ForwardDct8x8Low(a);
    sse2::ForwardDct8x8Low(b);
    // Outside the corner the two versions may leave different values, so a memcmp over the whole
    // block would be too strict here.
    for (int u = 0; u < 4; ++u)
      for (int v = 0; v < 4; ++v) ASSERT_EQ(a[8 * u + v], b[8 * u + v]) << "low, block " << n;

    using Inverse = void (*)(int16_t*, uint8_t*, int);
    const Inverse pairs[3][2] = {{scalar::InverseDct8x8, sse2::InverseDct8x8},
                                 {scalar::InverseDct8x8Sparse, sse2::InverseDct8x8Sparse},
                                 {scalar::InverseDct8x8Intra, sse2::InverseDct8x8Intra}};
    for (int k = 0; k < 3; ++k) {
      RandomCoefficients(rng, a, n % 3 == 0 ? 100 : 15);
      // The sparse entry requires the lower four rows to be zero. The right half of the upper rows
      // stays filled, so both versions must ignore it.
      if (k == 1)
        for (int i = 32; i < 64; ++i) a[i] = 0;
      std::memcpy(b, a, sizeof a);
      Picture pa(0), pb(0);
      // Both pictures start from the same random bytes, which exercises adding to a prediction
      // with clipping and exposes an intra version that reads the old content.
      for (int i = 0; i < 128; ++i) pa.p[i] = pb.p[i] = static_cast<uint8_t>(rng());
      pairs[k][0](a, pa.p, 16);
      pairs[k][1](b, pb.p, 16);
      ASSERT_EQ(0, std::memcmp(pa.p, pb.p, sizeof pa.p)) << "inverse " << k << ", block " << n;
    }
  }
}

}  // namespace
}  // namespace m4venc
