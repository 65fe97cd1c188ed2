// The kernels' halved column stage against the plain matrix form of the transforms, and the
// pixel kernels at their limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "codecs/wmvcommon/transform.h"
#include "codecs/wmvdec/internal/kernels.h"

namespace {

using wmvdec::ColumnStage4;
using wmvdec::ColumnStage8;

// The column transform as the matrix defines it: (sum + 64) >> 7, one more on the lower half
// of 8-point columns.
int32_t PlainColumn(const int32_t* x, int n, int j) {
  int32_t sum = 0;
  for (int k = 0; k < n; ++k)
    sum += x[k] * (n == 8 ? wmv::kTransformMatrix8[k][j] : wmv::kTransformMatrix4[k][j]);
  return (sum + 64 + (n == 8 && j >= 4 ? 1 : 0)) >> 7;
}

TEST(WmvTransform, HalvedColumnStageEqualsPlainForm) {
  std::mt19937 rng(7);
  // First-stage outputs of legal blocks stay well inside +-2^12; extremes included.
  std::uniform_int_distribution<int32_t> wide(-4096, 4095), narrow(-3, 3);
  for (int trial = 0; trial < 20000; ++trial) {
    int32_t x[8];
    for (int32_t& v : x) v = trial % 3 == 0 ? narrow(rng) : wide(rng);
    if (trial % 97 == 0) std::fill(x, x + 8, trial % 2 ? 4095 : -4096);
    int32_t out8[8], out4[4];
    ColumnStage8(x, 1, out8);
    ColumnStage4(x, 1, out4);
    for (int j = 0; j < 8; ++j) ASSERT_EQ(out8[j], PlainColumn(x, 8, j)) << "trial " << trial << " j " << j;
    for (int j = 0; j < 4; ++j) ASSERT_EQ(out4[j], PlainColumn(x, 4, j)) << "trial " << trial << " j " << j;
  }
}

// Every block size against the reference transform of wmvcommon, on random blocks.
TEST(WmvTransform, KernelsMatchReferenceOnRandomBlocks) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> level(-2048, 2047);
  struct Case {
    wmv::TransformType type;
    int parts;
  } cases[] = {{wmv::kTransform8x8, 1}, {wmv::kTransform8x4, 2}, {wmv::kTransform4x8, 2},
               {wmv::kTransform4x4, 4}};
  for (const Case& c : cases)
    for (int trial = 0; trial < 500; ++trial)
      for (int part = 0; part < c.parts; ++part) {
        int16_t block[64];
        for (int16_t& v : block) v = int16_t(trial % 4 == 0 ? level(rng) / 64 : level(rng));
        int16_t expected[64];
        std::copy(block, block + 64, expected);
        wmv::InverseTransform(expected, c.type, part);
        int16_t got[64] = {};
        const int x0 = c.type == wmv::kTransform4x8 ? 4 * part
                       : c.type == wmv::kTransform4x4 ? 4 * (part & 1) : 0;
        const int y0 = c.type == wmv::kTransform8x4 ? 4 * part
                       : c.type == wmv::kTransform4x4 ? 4 * (part >> 1) : 0;
        const int16_t* in = block + 8 * y0 + x0;
        int16_t* out = got + 8 * y0 + x0;
        switch (c.type) {
          case wmv::kTransform8x8: wmvdec::Idct8x8(out, in, 8); break;
          case wmv::kTransform8x4: wmvdec::Idct8x4(out, in, 8); break;
          case wmv::kTransform4x8: wmvdec::Idct4x8(out, in, 8); break;
          default: wmvdec::Idct4x4(out, in, 8); break;
        }
        const int w = c.type == wmv::kTransform8x8 || c.type == wmv::kTransform8x4 ? 8 : 4;
        const int h = c.type == wmv::kTransform8x8 || c.type == wmv::kTransform4x8 ? 8 : 4;
        for (int y = y0; y < y0 + h; ++y)
          for (int x = x0; x < x0 + w; ++x)
            ASSERT_EQ(got[8 * y + x], expected[8 * y + x]) << "type " << c.type << " part " << part;
      }
}

// The pixel kernels (the general one and the flat-block one) against the reference, clamped to 0..255.
TEST(WmvTransform, PutKernelMatchesReferenceOnFlatAndBusyBlocks) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> level(-1200, 1200), dc(-4000, 4000);
  for (int trial = 0; trial < 3000; ++trial) {
    int16_t block[64] = {};
    block[0] = int16_t(dc(rng));
    if (trial % 3) block[rng() % 64] = int16_t(level(rng));
    if (trial % 5 == 0)
      for (int16_t& v : block) v = int16_t(level(rng) / 4);
    int16_t expected[64];
    std::copy(block, block + 64, expected);
    wmv::InverseTransform(expected, wmv::kTransform8x8, 0);
    uint8_t pixels[16 * 8];
    wmvdec::Idct8x8Put(pixels, block, 16);
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(pixels[(i / 8) * 16 + i % 8], std::clamp<int>(expected[i], 0, 255)) << "trial " << trial;
    if (std::all_of(block + 1, block + 64, [](int16_t v) { return v == 0; })) {
      wmvdec::PutFlat8x8(pixels, 16, block[0]);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(pixels[(i / 8) * 16 + i % 8], std::clamp<int>(expected[i], 0, 255)) << "flat " << block[0];
    }
  }
}

// A DC alone gives the residual the full transform gives, in every block shape and for every
// 16-bit DC.
TEST(WmvTransform, FlatResidualEqualsFullTransformForEveryDc) {
  struct Shape {
    int width, height;
    void (*transform)(int16_t*, const int16_t*, int);
  } const shapes[] = {{8, 8, wmvdec::Idct8x8Portable},
                      {8, 4, wmvdec::Idct8x4Portable},
                      {4, 8, wmvdec::Idct4x8Portable},
                      {4, 4, wmvdec::Idct4x4Portable}};
  for (const Shape& s : shapes)
    for (int dc = -32768; dc <= 32767; ++dc) {
      int16_t block[64] = {int16_t(dc)};
      int16_t full[16 * 8] = {}, flat[16 * 8] = {};
      s.transform(full, block, 16);
      wmvdec::FlatResidual(flat, 16, s.width, s.height, int16_t(dc));
      for (int i = 0; i < 16 * 8; ++i)
        ASSERT_EQ(flat[i], full[i]) << s.width << "x" << s.height << " dc " << dc << " at " << i;
    }
}

// The SSE2 kernels against their portable twins, bit for bit, on random blocks of every
// density and on extreme ones (which the SSE2 form hands to the portable one).
TEST(WmvTransform, Sse2KernelsEqualPortableTwins) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 20000; ++trial) {
    alignas(16) int16_t block[64] = {};
    const int kind = trial % 6;
    const int count = kind == 0 ? 64 : 1 + int(rng() % 12);
    // Levels anywhere, or only in the first four rows, the first four columns or both (the
    // transform takes shorter paths there).
    const int region = (trial / 6) % 4;
    for (int i = 0; i < count; ++i) {
      int v;
      switch (kind) {
        case 1: v = int(rng() % 4095) - 2047; break;                   // the full valid range
        case 2: v = rng() & 1 ? 2047 : -2047; break;                    // its edges
        case 3: v = rng() & 1 ? 32767 : -32768; break;                  // beyond it
        case 4: v = int(rng() % 65536) - 32768; break;
        default: v = int(rng() % 601) - 300; break;
      }
      int at = kind == 0 ? i : int(rng() % 64);
      if (kind != 0 && (region & 1)) at &= ~32;  // rows 0-3
      if (kind != 0 && (region & 2)) at &= ~4;   // columns 0-3
      block[at] = int16_t(v);
    }
    alignas(16) uint8_t portable[16 * 8], simd[16 * 8];
    wmvdec::Idct8x8PutPortable(portable, block, 16);
    wmvdec::Idct8x8PutSse2(simd, block, 16);
    for (int y = 0; y < 8; ++y)
      ASSERT_EQ(0, std::memcmp(portable + 16 * y, simd + 16 * y, 8)) << "trial " << trial;
    alignas(16) int16_t portable16[64], simd16[64];
    wmvdec::Idct8x8Portable(portable16, block, 8);
    wmvdec::Idct8x8Sse2(simd16, block, 8);
    ASSERT_EQ(0, std::memcmp(portable16, simd16, sizeof portable16)) << "trial " << trial;
    // The smaller transforms on each of their parts, into a wider destination.
    using Kernel = void (*)(int16_t*, const int16_t*, int);
    const struct {
      Kernel portable, simd;
      int x0, y0;
    } small[] = {{wmvdec::Idct8x4Portable, wmvdec::Idct8x4Sse2, 0, 4},
                 {wmvdec::Idct4x8Portable, wmvdec::Idct4x8Sse2, 4, 0},
                 {wmvdec::Idct4x4Portable, wmvdec::Idct4x4Sse2, 4, 4},
                 {wmvdec::Idct4x4Portable, wmvdec::Idct4x4Sse2, 0, 0}};
    for (const auto& k : small) {
      int16_t a[8 * 16], b[8 * 16];
      std::fill(std::begin(a), std::end(a), int16_t(7));
      std::fill(std::begin(b), std::end(b), int16_t(7));
      k.portable(a + 16 * k.y0 + k.x0, block + 8 * k.y0 + k.x0, 16);
      k.simd(b + 16 * k.y0 + k.x0, block + 8 * k.y0 + k.x0, 16);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "trial " << trial << " at " << k.x0 << "," << k.y0;
    }
  }
}

TEST(WmvTransform, PutKernelSaturatesAndDcOfEightGivesOne) {
  int16_t block[64] = {8};
  uint8_t pixels[8 * 8];
  wmvdec::Idct8x8Put(pixels, block, 8);
  for (uint8_t p : pixels) EXPECT_EQ(p, 1);
  block[0] = 4000;
  wmvdec::Idct8x8Put(pixels, block, 8);
  for (uint8_t p : pixels) EXPECT_EQ(p, 255);
  block[0] = -4000;
  wmvdec::Idct8x8Put(pixels, block, 8);
  for (uint8_t p : pixels) EXPECT_EQ(p, 0);
}

TEST(WmvPixels, PutIntraAddsMidGreyAndSkipsUnderOverlap) {
  const int16_t residual[64] = {-300, 100, -128, 127};
  uint8_t dst[8 * 8];
  std::fill(dst, dst + 64, 7);
  wmvdec::PutIntra(dst, 8, residual, 8, true);
  EXPECT_EQ(dst[0], 7);
  wmvdec::PutIntra(dst, 8, residual, 8, false);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], 228);
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(dst[3], 255);
  EXPECT_EQ(dst[4], 128);
}

TEST(WmvPixels, PadPlaneReplicatesEdgesIntoEveryBorder) {
  const int w = 5, h = 3, border = 4, pitch = w + 2 * border;
  std::vector<uint8_t> mem(size_t(pitch) * (h + 2 * border), 0);
  uint8_t* first = mem.data() + border * pitch + border;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) first[y * pitch + x] = uint8_t(10 * y + x + 1);
  wmvdec::PadPlane(first, pitch, w, h, border);
  for (int y = -border; y < h + border; ++y)
    for (int x = -border; x < w + border; ++x) {
      const int cy = std::clamp(y, 0, h - 1), cx = std::clamp(x, 0, w - 1);
      ASSERT_EQ(first[y * pitch + x], 10 * cy + cx + 1) << x << "," << y;
    }
}

}  // namespace
