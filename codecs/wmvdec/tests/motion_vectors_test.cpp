// Vector prediction at the picture's edges, pull-back, wrap-around in the vector range, and the
// chroma vectors.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/wmvdec/internal/motion.h"

namespace {

using wmvdec::MotionVector;

struct Field {
  std::unique_ptr<WMVDecContext> ctx = std::make_unique<WMVDecContext>();
  std::vector<MotionVector> blocks;
  Field(int mbWide, int mbHigh) : blocks(size_t(4) * mbWide * mbHigh) {
    ctx->mbWide = int16_t(mbWide);
    ctx->mbHigh = int16_t(mbHigh);
  }
  // Gives macroblock (x, y) the vector v in all four blocks.
  void Set(int x, int y, MotionVector v) {
    for (int k = 0; k < 4; ++k)
      blocks[size_t(2 * y + (k >> 1)) * 2 * ctx->mbWide + 2 * x + (k & 1)] = v;
  }
  MotionVector Predict(int x, int y, MotionVector differential = {}) {
    return wmvdec::PredictMv1(ctx.get(), blocks.data(), x, y, differential, false);
  }
};

TEST(WmvMotionVectors, PredictionAtThePictureEdges) {
  // Macroblocks of a 3x3 picture: above (A), above-right (B), left (C).
  Field f(3, 3);
  f.Set(0, 0, {8, 4});
  f.Set(1, 0, {20, -8});
  f.Set(2, 0, {-12, 16});
  f.Set(0, 1, {40, 0});
  f.Set(1, 1, {4, 4});
  struct Case {
    const char* what;
    int x, y;
    MotionVector expected;
  } cases[] = {
      {"top-left: zero", 0, 0, {0, 0}},
      {"top row: the left vector", 1, 0, {8, 4}},
      {"left column: left counts zero, median of A, B, 0", 0, 1, {8, 0}},
      {"inside: median of A, B, C", 1, 1, {20, 0}},
      {"last column: above-left stands for B", 2, 1, {4, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(f.Predict(c.x, c.y), c.expected) << c.what;
  // One macroblock wide: the vector above alone.
  Field column(1, 3);
  column.Set(0, 0, {-24, 12});
  EXPECT_EQ(column.Predict(0, 1), (MotionVector{-24, 12}));
}

// The blocks of a four-vector macroblock in a picture one macroblock wide take the median of
// their three candidates, the left one outside the picture counting zero (not the vector above
// alone, as a one-vector macroblock there does): block 2 of a macroblock whose block 0 moves
// by (0, 16) and whose block 1 is intra (zero) predicts zero.
TEST(WmvMotionVectors, FourVectorBlocksOneMacroblockWide) {
  Field column(1, 2);
  const auto block = [&](int bx, int by) -> MotionVector& { return column.blocks[size_t(2 * by + bx)]; };
  block(0, 0) = {0, 16};  // block 0, macroblock 0
  block(1, 0) = {0, 0};   // block 1: intra
  struct Case {
    const char* what;
    int n;
    MotionVector b0, b1, b2, expected;
  } cases[] = {
      {"block 2: median of A (0,16), B intra, C outside", 2, {0, 16}, {0, 0}, {}, {0, 0}},
      {"block 2: A and B alike", 2, {0, 16}, {0, 16}, {}, {0, 16}},
      {"block 3: median of A (block 1), B (block 0), C (block 2)", 3, {4, 8}, {0, 0}, {8, 12}, {4, 8}},
  };
  for (const Case& c : cases) {
    block(0, 0) = c.b0;
    block(1, 0) = c.b1;
    block(0, 1) = c.b2;
    EXPECT_EQ(wmvdec::PredictMv(column.ctx.get(), column.blocks.data(), 0, 0, c.n, false, {}, false),
              c.expected)
        << c.what;
  }
}

TEST(WmvMotionVectors, PredictorPullBackAndRangeWrap) {
  Field f(2, 2);
  f.Set(0, 0, {-100, 0});
  EXPECT_EQ(f.Predict(1, 0), (MotionVector{-100, 0}));  // 16 samples in: -100 fits
  f.Set(0, 1, {0, 0});
  f.Set(1, 0, {-100, -300});
  // Column 0, row 1: the median (-100, 0) of A = (-100, 0), B = (-100, -300), C = 0 is pulled
  // back to -60 horizontally.
  f.Set(0, 0, {-100, 0});
  EXPECT_EQ(f.Predict(0, 1), (MotionVector{-60, 0}));
  // Right and bottom limits: 64 w - 4 - 64 x.
  Field g(2, 2);
  g.Set(0, 0, {400, 400});
  EXPECT_EQ(g.Predict(1, 0), (MotionVector{60, 124}));
  // Sums past the range wrap: MVRANGE 0 holds -256..255 horizontally, -128..127 vertically.
  EXPECT_EQ(g.Predict(1, 0, {200, 10}), (MotionVector{-252, -122}));
}

// Blocks are kept within one block size of the picture (48x32 here), their fraction kept.
TEST(WmvMotionVectors, PullBackKeepsTheFraction) {
  Field f(3, 2);
  struct Case {
    int x, y, size;
    MotionVector in, out;
  } cases[] = {
      {0, 0, 16, {-160, 0}, {-64, 0}},    // 40 samples left: starts 16 left
      {0, 0, 16, {-161, -3}, {-61, -3}},  // quarter fraction kept
      {2, 1, 16, {162, 200}, {66, 64}},   // past the right and bottom edges
      {1, 1, 16, {12, -8}, {12, -8}},     // inside: unchanged
      {0, 0, 8, {-80, 3}, {-32, 3}},      // chroma-sized blocks
      {2, 1, 8, {100, 100}, {32, 32}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wmvdec::PullBackMv(f.ctx.get(), c.x, c.y, c.in, c.size), c.out)
        << c.in.x << "," << c.in.y << " size " << c.size;
}

TEST(WmvMotionVectors, ChromaVectorsAndMedians) {
  struct Case {
    MotionVector luma, chroma, fast;
  } cases[] = {
      {{3, -2}, {2, -1}, {2, 0}},  {{1, -1}, {0, 0}, {0, 0}},   {{5, 7}, {2, 4}, {2, 4}},
      {{-5, 6}, {-2, 3}, {-2, 2}}, {{-6, -7}, {-3, -4}, {-2, -4}}, {{0, 4}, {0, 2}, {0, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wmvdec::ChromaMv(c.luma, false), c.chroma) << c.luma.x << "," << c.luma.y;
    EXPECT_EQ(wmvdec::ChromaMv(c.luma, true), c.fast) << c.luma.x << "," << c.luma.y;
  }
  EXPECT_EQ(wmvdec::Median3(5, -3, 9), 5);
  EXPECT_EQ(wmvdec::Median4(1, 2, 3, 4), 2);
  EXPECT_EQ(wmvdec::Median4(-1, -2, -3, -4), -2);  // toward zero
  EXPECT_EQ(wmvdec::Median4(0, 10, -3, 7), 3);
}

}  // namespace
