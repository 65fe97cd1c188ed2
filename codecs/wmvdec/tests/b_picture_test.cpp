// B pictures: the 21 fractions with their direct-mode scale and BMVTYPE order, the direct
// vectors in quarter and half samples with their pull-back, and the per-direction prediction
// at the picture's edges.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/wmvcommon/sequence_header.h"
#include "codecs/wmvdec/internal/b_vectors.h"
#include "codecs/wmvdec/internal/stages.h"
#include "codecs/wmvdec/wmvdec.h"
#include "codecs/wmvwrite/picture_header.h"

namespace {

using wmvdec::MotionVector;

// Each fraction as the direct mode scales by it (256ths, sixths and sevenths rounded to the
// nearest), in the order of the fraction codes.
TEST(WmvBPicture, EveryFractionGivesItsScaleAndBmvtypeOrder) {
  const int kScaled[21] = {128, 85, 170, 64, 192, 51, 102, 153, 204, 43, 215,
                           37,  74, 111, 148, 185, 222, 32, 96, 160, 224};
  wmv::SequenceHeader s;
  s.maxBFrames = 2;
  uint8_t header[4];
  wmv::PackSequenceHeader(s, header);
  for (int index = 0; index < 21; ++index) {
    WMVDecContext* ctx = WMVDecCreate();
    const int32_t size[2] = {32, 16};
    WMVDecSetParam(ctx, kWMVDecParamSize, size);
    ASSERT_EQ(WMVDecSetParam(ctx, kWMVDecParamSequenceHeader, header), kWMVDecOk);
    wmvwrite::PictureHeader h;
    h.type = wmvwrite::kPictureB;
    h.bfraction = index;
    h.directmb.bits = h.skipmb.bits = {0, 0};
    wmvwrite::BitWriter out;
    ASSERT_TRUE(wmvwrite::WritePictureHeader(out, s, h, 2, 1));
    std::vector<uint8_t> bytes = out.Bytes();
    bytes.resize(bytes.size() + 8, 0);
    ctx->reader.Init(bytes.data(), uint32_t(bytes.size()));
    ctx->inputLength = uint32_t(bytes.size());
    ASSERT_EQ(wmvdec::ReadPictureHeader(ctx), kWMVDecOk) << index;
    const wmvdec::PictureFields& p = ctx->pic;
    EXPECT_EQ(p.type, wmvdec::kPictureB);
    EXPECT_EQ(p.bfractionScale * p.bfractionNum, kScaled[index]) << index;
    // Code 0 of BMVTYPE is backward (3) from one half up, else forward (4); 10 the other.
    const int first = kScaled[index] >= 128 ? 3 : 4;
    EXPECT_EQ(p.bmvtype[0], first) << index;
    EXPECT_EQ(p.bmvtype[1], 7 - first) << index;
    WMVDecDestroy(ctx);
  }
}

struct Picture {
  std::unique_ptr<WMVDecContext> ctx = std::make_unique<WMVDecContext>();
  Picture(int mbWide, int mbHigh) {
    ctx->mbWide = int16_t(mbWide);
    ctx->mbHigh = int16_t(mbHigh);
  }
};

TEST(WmvBPicture, DirectVectorsScaleRoundAndPullBack) {
  struct Case {
    const char* what;
    int numerator, scale;
    bool halfSample;
    int mbx, mby, mbWide, mbHigh;
    MotionVector colocated, forward, backward;
  } cases[] = {
      {"1/3, quarter samples, floor of negatives", 1, 85, false, 5, 5, 10, 10, {15, -7}, {5, -2}, {-10, 5}},
      {"1/3, half samples", 1, 85, true, 5, 5, 10, 10, {15, -7}, {4, -2}, {-10, 4}},
      {"5/6 scales by 215", 5, 43, false, 5, 5, 10, 10, {40, 0}, {34, 0}, {-6, 0}},
      {"1/2, kept within a macroblock of the top-left corner", 1, 128, false, 0, 0, 2, 2,
       {-400, 300}, {-60, 124}, {124, -60}},
      {"1/2, kept within a macroblock of the bottom-right corner", 1, 128, false, 1, 1, 2, 2,
       {-400, 300}, {-124, 60}, {60, -124}},
      {"zero co-located vector", 3, 32, false, 3, 2, 4, 4, {0, 0}, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    Picture p(c.mbWide, c.mbHigh);
    p.ctx->pic.bfractionNum = c.numerator;
    p.ctx->pic.bfractionScale = c.scale;
    p.ctx->pic.halfPel = c.halfSample;
    MotionVector forward, backward;
    wmvdec::DirectMv(p.ctx.get(), c.colocated, c.mbx, c.mby, &forward, &backward);
    EXPECT_EQ(forward, c.forward) << c.what;
    EXPECT_EQ(backward, c.backward) << c.what;
  }
}

TEST(WmvBPicture, PredictionAtTheEdgesPullBackAndWrap) {
  Picture p(3, 3);
  std::vector<MotionVector> field(9);
  auto set = [&](int x, int y, MotionVector v) { field[size_t(y) * 3 + x] = v; };
  set(0, 0, {8, 4});
  set(1, 0, {20, -8});
  set(2, 0, {-12, 16});
  set(0, 1, {40, 0});
  set(1, 1, {4, 4});
  struct Case {
    const char* what;
    int x, y;
    MotionVector differential, expected;
  } cases[] = {
      {"top-left: zero", 0, 0, {}, {0, 0}},
      {"top row: the left vector", 1, 0, {}, {8, 4}},
      {"left column: median of above, above-right and zero", 0, 1, {}, {8, 0}},
      {"inside: median of above, above-right and left", 1, 1, {}, {20, 0}},
      {"last column: above-left in place of above-right", 2, 1, {}, {4, 4}},
      {"differential added", 1, 1, {-3, 7}, {17, 7}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wmvdec::PredictBMv(p.ctx.get(), field.data(), c.x, c.y, c.differential), c.expected)
        << c.what;
  // Pulled back within half a macroblock of the picture: -100 at column 1 is held at -60 (a
  // P picture's one-vector prediction would keep it), 200 and 90 at 60 and 92.
  set(0, 0, {-100, 0});
  EXPECT_EQ(wmvdec::PredictBMv(p.ctx.get(), field.data(), 1, 0, {}), (MotionVector{-60, 0}));
  set(0, 0, {200, 90});
  EXPECT_EQ(wmvdec::PredictBMv(p.ctx.get(), field.data(), 1, 0, {}), (MotionVector{60, 90}));
  // The sum wraps within the vector range (256 and 128 quarter samples each way).
  EXPECT_EQ(wmvdec::PredictBMv(p.ctx.get(), field.data(), 1, 0, {200, -250}),
            (MotionVector{-252, 96}));
  // One macroblock wide: the vector above alone.
  Picture column(1, 3);
  std::vector<MotionVector> one = {{-24, 12}, {}, {}};
  EXPECT_EQ(wmvdec::PredictBMv(column.ctx.get(), one.data(), 0, 1, {}), (MotionVector{-24, 12}));
}

}  // namespace
