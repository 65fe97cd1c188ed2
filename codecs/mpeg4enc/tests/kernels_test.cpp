// Pixel and memory kernels: the cases the arithmetic must get exactly right, and every SIMD
// twin against its scalar version on random data at every reference alignment.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/mpeg4enc/internal/kernels.h"

namespace m4venc {
namespace {

constexpr int kStride = 64;

struct Plane {
  alignas(16) uint8_t data[kStride * 48];
  uint8_t* At(int x, int y) { return data + y * kStride + x; }
  void Fill(std::mt19937& rng) {
    for (uint8_t& v : data) v = static_cast<uint8_t>(rng());
  }
  void Fill(uint8_t v) { std::memset(data, v, sizeof data); }
};

using SadFn = uint32_t (*)(const uint8_t*, const uint8_t*, int, int, uint16_t*);

TEST(SadKernels, SimdMatchesScalarAtEveryAlignment) {
  std::mt19937 rng(7);
  struct Pair {
    const char* name;
    SadFn scalar, simd;
  } pairs[] = {{"full", scalar::Sad16x16Quad, Sad16x16Quad},
               {"half h", scalar::SadHalfH16x16Quad, SadHalfH16x16Quad},
               {"half v", scalar::SadHalfV16x16Quad, SadHalfV16x16Quad},
               {"half hv", scalar::SadHalfHV16x16Quad, SadHalfHV16x16Quad}};
  for (int trial = 0; trial < 20; ++trial) {
    Plane cur, ref;
    cur.Fill(rng);
    ref.Fill(rng);
    for (int align = 0; align < 16; ++align) {
      for (const Pair& p : pairs) {
        uint16_t qa[4], qb[4];
        const uint32_t a = p.scalar(cur.At(8, 8), ref.At(8 + align, 9), kStride, kStride, qa);
        const uint32_t b = p.simd(cur.At(8, 8), ref.At(8 + align, 9), kStride, kStride, qb);
        ASSERT_EQ(a, b) << p.name << " alignment " << align;
        ASSERT_EQ(0, std::memcmp(qa, qb, sizeof qa)) << p.name << " alignment " << align;
        ASSERT_EQ(a, 0u + qa[0] + qa[1] + qa[2] + qa[3]);
      }
      ASSERT_EQ(scalar::Sad8x8(cur.At(8, 8), ref.At(align, 3), kStride, kStride),
                Sad8x8(cur.At(8, 8), ref.At(align, 3), kStride, kStride))
          << "alignment " << align;
    }
  }
}

TEST(SadKernels, QuadrantsFollowTheirOwnRows) {
  Plane cur, ref;
  cur.Fill(0);
  ref.Fill(0);
  // Only the bottom-right quadrant differs, by 3 on each of its 64 samples.
  for (int y = 8; y < 16; ++y)
    for (int x = 8; x < 16; ++x) *cur.At(x, y) = 3;
  uint16_t q[4];
  EXPECT_EQ(Sad16x16Quad(cur.At(0, 0), ref.At(5, 0), kStride, kStride, q), 192u);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 0);
  EXPECT_EQ(q[3], 192);
}

TEST(SadKernels, ExtremesAndFlatReferences) {
  Plane cur, ref;
  cur.Fill(0);
  ref.Fill(255);
  uint16_t q[4];
  EXPECT_EQ(Sad16x16Quad(cur.data, ref.data, kStride, kStride, q), 65280u);
  for (uint16_t v : q) EXPECT_EQ(v, 16320);
  EXPECT_EQ(Sad8x8(cur.data, ref.data, kStride, kStride), 16320u);

  std::mt19937 rng(3);
  cur.Fill(rng);
  EXPECT_EQ(Sad16x16Quad(cur.data, cur.data, kStride, kStride, q), 0u);
  for (uint16_t v : q) EXPECT_EQ(v, 0);
  EXPECT_EQ(Sad8x8(cur.data, cur.data, kStride, kStride), 0u);

  ref.Fill(77);  // over a flat reference every half-pel value equals the full-pel one
  const uint32_t full = Sad16x16Quad(cur.data, ref.At(3, 3), kStride, kStride, q);
  EXPECT_EQ(SadHalfH16x16Quad(cur.data, ref.At(3, 3), kStride, kStride, q), full);
  EXPECT_EQ(SadHalfV16x16Quad(cur.data, ref.At(3, 3), kStride, kStride, q), full);
  EXPECT_EQ(SadHalfHV16x16Quad(cur.data, ref.At(3, 3), kStride, kStride, q), full);
}

TEST(MeanDeviation, SimdMatchesScalar) {
  std::mt19937 rng(8);
  for (int n = 0; n < 300; ++n) {
    Plane p;
    if (n % 3 == 0) {
      p.Fill(rng);
    } else {
      const int lo = static_cast<int>(rng() % 256), span = 1 + static_cast<int>(rng() % 16);
      for (uint8_t& v : p.data) v = static_cast<uint8_t>(std::min(255, lo + static_cast<int>(rng() % span)));
    }
    ASSERT_EQ(scalar::MbMeanDeviation(p.At(8, 2), kStride), sse2::MbMeanDeviation(p.At(8, 2), kStride));
  }
}

TEST(MeanDeviation, MeasuresEachBlockAgainstItsOwnMean) {
  Plane p;
  p.Fill(90);
  EXPECT_EQ(MbMeanDeviation(p.data, kStride), 0u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) *p.At(x, y) = x < 8 ? 0 : 255;
  EXPECT_EQ(MbMeanDeviation(p.data, kStride), 0u);
  // Top-left block: 32 samples of 0 and 32 of 3: mean floor(96 / 64) = 1, deviation 32 + 64.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) *p.At(x, y) = (x & 1) ? 3 : 0;
  EXPECT_EQ(MbMeanDeviation(p.data, kStride), 96u);
}

// Half-pel rounding of the four modes, on a reference whose 2x2 group is (a b / c d).
TEST(HalfPel, RoundsAsTheDecoderDoes) {
  struct Case {
    uint8_t a, b, c, d;
    int mode;
    uint8_t expect;
  } cases[] = {{1, 2, 0, 0, 1, 2},       {1, 0, 2, 0, 2, 2},       {1, 2, 2, 2, 3, 2},
               {1, 1, 1, 2, 3, 1},       {254, 255, 0, 0, 1, 255}, {254, 0, 255, 0, 2, 255},
               {255, 255, 255, 254, 3, 255}, {0, 0, 0, 1, 3, 0},   {9, 200, 7, 1, 0, 9}};
  for (const Case& c : cases) {
    Plane ref, dst;
    dst.Fill(0);
    for (int y = 0; y < 48; y += 2)
      for (int x = 0; x < kStride; x += 2) {
        *ref.At(x, y) = c.a, *ref.At(x + 1, y) = c.b;
        *ref.At(x, y + 1) = c.c, *ref.At(x + 1, y + 1) = c.d;
      }
    PredictBlock8x8(dst.data, ref.data, kStride, c.mode);
    EXPECT_EQ(dst.data[0], c.expect) << "mode " << c.mode;
    PredictBlock16x16(dst.data, ref.data, kStride, c.mode);
    EXPECT_EQ(dst.data[2 * kStride + 14], c.expect) << "mode " << c.mode;
    uint16_t q[4];
    Plane cur;
    cur.Fill(c.expect);
    const SadFn sad[4] = {Sad16x16Quad, SadHalfH16x16Quad, SadHalfV16x16Quad, SadHalfHV16x16Quad};
    // Rows and columns alternate, so only the sample at even (x, y) is this case's value.
    sad[c.mode](cur.data, ref.data, kStride, kStride, q);
    PredictBlock16x16(dst.data, ref.data, kStride, c.mode);
    uint32_t expectSad = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) expectSad += std::abs(c.expect - dst.data[y * kStride + x]);
    EXPECT_EQ(0u + q[0] + q[1] + q[2] + q[3], expectSad);
  }
}

TEST(HalfPel, SimdPredictionMatchesScalarAndWritesOnlyTheBlock) {
  std::mt19937 rng(11);
  Plane ref;
  ref.Fill(rng);
  for (int size : {8, 16})
    for (int mode = 0; mode < 4; ++mode)
      for (int align = 0; align < 8; ++align) {
        Plane a, b;
        a.Fill(0xA5);
        b.Fill(0xA5);
        if (size == 16) {
          scalar::PredictBlock16x16(a.At(8, 8), ref.At(8 + align, 5), kStride, mode);
          PredictBlock16x16(b.At(8, 8), ref.At(8 + align, 5), kStride, mode);
        } else {
          scalar::PredictBlock8x8(a.At(8, 8), ref.At(8 + align, 5), kStride, mode);
          PredictBlock8x8(b.At(8, 8), ref.At(8 + align, 5), kStride, mode);
        }
        ASSERT_EQ(0, std::memcmp(a.data, b.data, sizeof a.data))
            << "size " << size << " mode " << mode << " alignment " << align;
        for (int y = 0; y < 48; ++y)
          for (int x = 0; x < kStride; ++x) {
            const bool inside = x >= 8 && x < 8 + size && y >= 8 && y < 8 + size;
            if (!inside) {
              ASSERT_EQ(*b.At(x, y), 0xA5) << x << "," << y;
            }
          }
      }
}

TEST(HalfPel, AlignedAndUnalignedCopiesAgree) {
  std::mt19937 rng(5);
  Plane ref, a, b;
  ref.Fill(rng);
  PredictBlock16x16(a.data, ref.At(8, 0), kStride, 0);
  std::vector<uint8_t> shifted(ref.data + 8, ref.data + sizeof ref.data);
  shifted.resize(sizeof ref.data + 8);
  PredictBlock16x16(b.data, shifted.data(), kStride, 0);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(0, std::memcmp(a.At(0, y), b.At(0, y), 16));
}

TEST(Residual, ExactDifferencesAndTheirSad) {
  Plane cur, pred;
  cur.Fill(255);
  pred.Fill(0);
  alignas(16) int16_t res[64];
  EXPECT_EQ(Residual8x8Sad(res, cur.data, pred.data, kStride, kStride), 16320u);
  for (int16_t v : res) EXPECT_EQ(v, 255);
  EXPECT_EQ(Residual8x8Sad(res, pred.data, cur.data, kStride, kStride), 16320u);
  for (int16_t v : res) EXPECT_EQ(v, -255);
  std::mt19937 rng(2);
  cur.Fill(rng);
  pred.Fill(rng);
  alignas(16) int16_t plain[64];
  Residual8x8(plain, cur.At(8, 1), pred.At(16, 2), kStride, kStride);
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(plain[i], *cur.At(8 + i % 8, 1 + i / 8) - *pred.At(16 + i % 8, 2 + i / 8));
    sum += static_cast<uint32_t>(std::abs(plain[i]));
  }
  EXPECT_EQ(Residual8x8Sad(res, cur.At(8, 1), pred.At(16, 2), kStride, kStride), sum);
  EXPECT_EQ(0, std::memcmp(res, plain, sizeof res));
  WidenBlock8x8(res, cur.At(8, 1), kStride);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(res[i], *cur.At(8 + i % 8, 1 + i / 8));
}

TEST(Residual, SimdMatchesScalar) {
  std::mt19937 rng(13);
  for (int n = 0; n < 200; ++n) {
    Plane cur, pred;
    cur.Fill(rng);
    pred.Fill(rng);
    alignas(16) int16_t a[64], b[64];
    const int cx = 8 * static_cast<int>(rng() % 4), px = static_cast<int>(rng() % 40);
    scalar::Residual8x8(a, cur.At(cx, 3), pred.At(px, 5), kStride, kStride);
    sse2::Residual8x8(b, cur.At(cx, 3), pred.At(px, 5), kStride, kStride);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
    ASSERT_EQ(scalar::Residual8x8Sad(a, cur.At(cx, 3), pred.At(px, 5), kStride, kStride),
              sse2::Residual8x8Sad(b, cur.At(cx, 3), pred.At(px, 5), kStride, kStride));
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
  }
}

TEST(MemoryKernels, WriteExactlyTheirLength) {
  struct Case {
    const char* kernel;
    size_t length;
  } cases[] = {{"copy16", 48}, {"copy16", 16}, {"copy16", 0}, {"copy8", 8},  {"copy8", 24},
               {"copy8", 40},  {"copy8", 0},   {"fill", 32},  {"fill", 96}, {"fill", 64}};
  for (const Case& c : cases) {
    alignas(16) uint8_t src[128], dst[136];
    for (int i = 0; i < 128; ++i) src[i] = static_cast<uint8_t>(i + 1);
    std::memset(dst, 0xEE, sizeof dst);
    const std::string k = c.kernel;
    if (k == "copy16") CopyBytes16(dst, src, c.length);
    else if (k == "copy8") CopyBytes8(dst, src, c.length);
    else FillBytes(dst, 0x1234, c.length);
    for (size_t i = 0; i < sizeof dst; ++i) {
      const uint8_t expect = i >= c.length ? 0xEE : (k == "fill" ? 0x34 : src[i]);
      ASSERT_EQ(dst[i], expect) << c.kernel << " length " << c.length << " byte " << i;
    }
  }
}

}  // namespace
}  // namespace m4venc

namespace m4venc {
namespace {

TEST(Quantisation, SimdMatchesScalarForEveryQuantiser) {
  std::mt19937 rng(21);
  for (int q = 1; q <= 31; ++q)
    for (int n = 0; n < 60; ++n) {
      alignas(16) int16_t coef[64], la[64], lb[64], da[64], db[64];
      const int range = n % 3 == 0 ? 32768 : (n % 3 == 1 ? 2048 : 8 * q);
      for (int16_t& c : coef) c = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range);
      const bool intra = n & 1;
      const int limit = (n & 2) ? 127 : 32767;
      const uint32_t recip = 65536u / static_cast<uint32_t>(2 * q) + 1;
      const uint64_t ma = scalar::Quantize8x8(coef, la, q, recip, intra, limit);
      const uint64_t mb = sse2::Quantize8x8(coef, lb, q, recip, intra, limit);
      ASSERT_EQ(ma, mb) << "q " << q << " block " << n;
      ASSERT_EQ(0, std::memcmp(la, lb, sizeof la)) << "q " << q << " block " << n;
      for (int i = 0; i < 64; ++i) ASSERT_EQ((ma >> i) & 1, la[i] != 0 ? 1u : 0u);
      scalar::Dequantize8x8(la, da, q);
      sse2::Dequantize8x8(la, db, q);
      ASSERT_EQ(0, std::memcmp(da, db, sizeof da)) << "q " << q << " block " << n;
      // Levels beyond any quantiser's reach still dequantise within -2048..2047.
      for (int16_t& l : la) l = static_cast<int16_t>(rng());
      scalar::Dequantize8x8(la, da, q);
      sse2::Dequantize8x8(la, db, q);
      ASSERT_EQ(0, std::memcmp(da, db, sizeof da)) << "q " << q << " wild levels";
    }
}

TEST(Quantisation, ThresholdsAndReconstructionValues) {
  struct Case {
    int16_t c;
    int q;
    bool intra;
    int level, recon;
  } cases[] = {
      {24, 10, false, 0, 0},    {25, 10, false, 1, 29},   {-25, 10, false, -1, -29},
      {19, 10, true, 0, 0},     {20, 10, true, 1, 29},    {480, 1, false, 240, 481},
      {7, 3, false, 1, 9},      {-2047, 1, true, -1023, -2047}, {3000, 1, true, 1500, 2047},
  };
  for (const Case& c : cases) {
    alignas(16) int16_t coef[64] = {}, lev[64], out[64];
    coef[5] = c.c;
    const uint64_t mask = Quantize8x8(coef, lev, c.q, 65536u / (2u * c.q) + 1, c.intra, 32767);
    EXPECT_EQ(lev[5], c.level) << c.c << " at q " << c.q;
    EXPECT_EQ(mask, c.level ? uint64_t{1} << 5 : 0u);
    Dequantize8x8(lev, out, c.q);
    EXPECT_EQ(out[5], c.recon) << c.c << " at q " << c.q;
  }
}

}  // namespace
}  // namespace m4venc
