// The level-3 routines: held to the model written from their rules over a table of format
// pairs, sizes, scales and orientations; the rules' worked cases; agreement with the other
// levels where the rules coincide; the automatic split; ragged bands under canaries; odd
// offsets; and the quicker bodies against the general form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <tuple>
#include <vector>

#include "display/blit.h"
#include "display/convert/context.h"
#include "display/convert/packed_rows.h"
#include "display/convert/quad.h"
#include "display/convert/quad_kernels.h"
#include "display/tests/harness.h"
#include "display/tests/quad_model.h"
#include "tools/testsupport/testsupport.h"

namespace display::test {
namespace {

constexpr uint32_t kRgb24Reversed = 0x16001777;
constexpr uint32_t kYuv422Planar = 0x50000810, kYuv420Vertical = 0x50000801, kYuv444Planar = 0x50000800;
constexpr uint32_t kUyvy = 0x50000410, kKind529 = 0x50000110, kKind531 = 0x50000710, kPacked444 = 0x50000400;

// One level-3 conversion of the whole destination, by the converter and by the model.
struct ModelRun {
  Picture got, want;
  ModelRun(uint32_t dstCode, int dw, int dh, Picture& src, const BlitParams& p, const BlitRect* rect = nullptr,
           bool chromaPitchFromLuma = true)
      : got(dstCode, dw, dh, 3), want(dstCode, dw, dh, 3) {
    if (chromaPitchFromLuma) {
      got.ChromaPitchFromLuma();
      want.ChromaPitchFromLuma();
    }
    got.Noise(77);
    want.Noise(77);
    const BlitFormat df = got.format(), sf = src.format();
    BlitContext* c = nullptr;
    rc = BlitCodeGenCreate(&df, &sf, &p, &c);
    if (rc) return;
    level = c->level;
    body = DescribeRoutine(*c, got.Pitches()).body;
    BlitHandle h{p.quality, {c, nullptr, nullptr}};
    rc = BlitRun(&h, got.Ptrs(), rect, got.Pitches(), src.Ptrs(), src.Pitches());
    QuadModel(*c, want, src).Run(rect);
    BlitContextDestroy(c);
  }
  int rc = -1, level = 0;
  Body body = Body::kOnePixel;
  void Check() {
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(level, 3);
    for (int k = 0; k < got.count; ++k) {
      Plane &a = got.planes[k], &b = want.planes[k];
      for (int r = 0; r < a.rows; ++r)
        for (int x = 0; x < a.pitch; ++x)
          ASSERT_EQ(int(a.at(r, x)), int(b.at(r, x))) << "plane " << k << " row " << r << " byte " << x;
    }
    ASSERT_TRUE(got.GuardsIntact());
  }
};

enum Scale { kOneToOne, kDoubled, kEnlarged, kReduced };

struct PairCase {
  uint32_t src, dst;
  Scale scale;
  Body body;
};

// Destination and source sizes (destination before the swap) for each scale.
void Sizes(Scale s, int variant, int& sw, int& sh, int& dw, int& dh) {
  static const int kOne[][2] = {{12, 8}, {13, 9}, {6, 5}};
  static const int kSrc[][2] = {{8, 6}, {7, 5}, {10, 7}};
  switch (s) {
    case kOneToOne: sw = dw = kOne[variant][0], sh = dh = kOne[variant][1]; break;
    case kDoubled: sw = kSrc[variant][0], sh = kSrc[variant][1], dw = 2 * sw, dh = 2 * sh; break;
    case kEnlarged: sw = kSrc[variant][0], sh = kSrc[variant][1], dw = sw * 3 / 2 + 1, dh = sh * 5 / 3; break;
    default: sw = 3 * kSrc[variant][0], sh = 2 * kSrc[variant][1] + 1, dw = kSrc[variant][0], dh = kSrc[variant][1]; break;
  }
}

const PairCase kPairs[] = {
    // One to one into RGB, RGB into RGB and RGB into YUV: two-by-two blocks.
    {kFormatI420, kFormatRgb565, kOneToOne, Body::kQuadBlocks},
    {kFormatYv12, kFormatRgb24, kOneToOne, Body::kQuadBlocks},
    {kYuv420Vertical, kFormatRgb32, kOneToOne, Body::kQuadBlocks},
    {kYuv422Planar, kFormatRgb565, kOneToOne, Body::kQuadBlocks},
    {kYuv444Planar, kRgb24Reversed, kOneToOne, Body::kQuadBlocks},
    {kFormatGrey, kFormatRgb565, kOneToOne, Body::kQuadBlocks},
    {kFormatRgb565, kFormatRgb24, kOneToOne, Body::kQuadBlocks},
    {kFormatRgb32, kFormatRgb565, kOneToOne, Body::kQuadBlocks},
    {kFormatRgb24, kFormatI420, kOneToOne, Body::kQuadBlocks},
    {kFormatRgb565, kYuv422Planar | kMatrixFullRange, kOneToOne, Body::kQuadBlocks},
    {kFormatRgb32, kFormatGrey, kOneToOne, Body::kQuadBlocks},
    // One to one YUV into YUV or with packed YUV: the compiled bodies.
    {kFormatI420, kFormatI420, kOneToOne, Body::kPerPlane},
    {kFormatI420, kYuv444Planar, kOneToOne, Body::kPerPlane},
    {kYuv444Planar, kFormatYv12, kOneToOne, Body::kPerPlane},
    {kYuv422Planar, kYuv420Vertical, kOneToOne, Body::kPerPlane},
    {kFormatYuyv, kFormatI420, kOneToOne, Body::kPacked422ToPlanar},
    {kKind529, kYuv422Planar, kOneToOne, Body::kPacked422ToPlanar},
    {kKind531, kYuv444Planar, kOneToOne, Body::kPacked422ToPlanar},
    {kFormatYuyv, kFormatRgb565, kOneToOne, Body::kPacked422ToRgb16},
    {kUyvy | kMatrixBt709, kFormatRgb565, kOneToOne, Body::kPacked422ToRgb16},
    {kFormatYuyv, kFormatRgb24, kOneToOne, Body::kTwoByTwo},
    {kPacked444, kFormatRgb565, kOneToOne, Body::kTwoByTwo},
    {kFormatI420, kFormatYuyv, kOneToOne, Body::kTwoByTwo},
    {kFormatGrey, kFormatI420, kOneToOne, Body::kTwoByTwo},
    {kFormatRgb24, kKind531, kOneToOne, Body::kTwoByTwo},
    {kKind529, kFormatYuyv, kOneToOne, Body::kTwoByTwo},
    // The twofold enlargement into 16-bit RGB, and into other depths as scaled blocks.
    {kFormatI420, kFormatRgb565, kDoubled, Body::kQuadDoubling},
    {kYuv422Planar, kFormatRgb565, kDoubled, Body::kQuadDoubling},
    {kFormatGrey | kMatrixFullRange, kFormatRgb565, kDoubled, Body::kQuadDoubling},
    {kFormatYv12, kFormatRgb24, kDoubled, Body::kQuadRgbBlocks},
    // Scaled into RGB and into YUV.
    {kFormatI420, kFormatRgb565, kEnlarged, Body::kQuadRgbBlocks},
    {kFormatI420 | kMatrixBt709, kFormatRgb565, kReduced, Body::kQuadRgbBlocks},
    {kYuv422Planar, kFormatRgb565, kReduced, Body::kQuadRgbBlocks},
    {kYuv420Vertical, kFormatRgb24, kEnlarged, Body::kQuadRgbBlocks},
    {kFormatRgb32, kFormatRgb565, kReduced, Body::kQuadRgbBlocks},
    {kFormatRgb565, kFormatRgb32, kEnlarged, Body::kQuadRgbBlocks},
    {kFormatRgb24, kFormatI420, kReduced, Body::kQuadYuvPlanes},
    {kFormatRgb565, kFormatGrey, kEnlarged, Body::kQuadYuvPlanes},
    {kFormatI420, kYuv444Planar, kEnlarged, Body::kQuadYuvPlanes},
    {kYuv444Planar, kFormatI420, kReduced, Body::kQuadYuvPlanes},
    {kFormatI420, kFormatYv12 | kMatrixFullRange, kReduced, Body::kQuadYuvPlanes},
    {kFormatGrey, kFormatI420, kEnlarged, Body::kQuadYuvPlanes},
    {kYuv422Planar, kFormatGrey, kDoubled, Body::kQuadYuvPlanes},
};

TEST(LevelThree, FormatPairsScalesAndOrientationsMatchTheModel) {
  for (const PairCase& k : kPairs) {
    for (int variant = 0; variant < 3; ++variant) {
      for (int o = 0; o < 8; ++o) {
        int sw, sh, dw, dh;
        Sizes(k.scale, variant, sw, sh, dw, dh);
        if (o & 1) std::swap(dw, dh);
        SCOPED_TRACE(testing::Message() << std::hex << k.src << " -> " << k.dst << std::dec << " " << sw << "x"
                                        << sh << " -> " << dw << "x" << dh << " orientation " << o);
        Picture src(k.src, sw, sh, 1);
        src.Noise(o * 31 + variant);
        // The last variant's chroma rows are not a luma pitch (or half one) apart, which sends
        // the four-by-four bodies into planes to the general two-by-two body.
        const bool chromaPitchFromLuma = variant < 2;
        ModelRun run(k.dst, dw, dh, src, Params(3, o), nullptr, chromaPitchFromLuma);
        const bool planesBody = k.body == Body::kPerPlane || k.body == Body::kPacked422ToPlanar;
        const Plane* planes = run.got.planes;
        const bool follows = planes[1].pitch == (Layout::Of(k.dst).hs > 1 ? planes[0].pitch >> 1 : planes[0].pitch);
        EXPECT_EQ(int(run.body), int(planesBody && !follows ? Body::kTwoByTwo : k.body));
        run.Check();
      }
    }
  }
}

TEST(LevelThree, AdjustmentsAndBandsOfSixtyFourRows) {
  // Brightness, contrast and saturation reach the tables (and, scaled YUV into YUV, the
  // level table); with band mode 4 turned output runs in bands of 64 rows, which restart
  // the carried errors.
  Picture src(kFormatI420, 36, 70, 0);
  src.Noise(5);
  for (const uint32_t dst : {kFormatRgb565, kFormatRgb32, kYuv444Planar}) {
    for (const int o : {0, 1, 7}) {
      BlitParams p = Params(3, o);
      p.bandMode = 4;
      p.brightness = 20;
      p.contrast = -30;
      p.saturation = 40;
      SCOPED_TRACE(testing::Message() << std::hex << dst << std::dec << " o" << o);
      if (dst != kYuv444Planar) {  // level work one to one runs at level 2
        ModelRun one(dst, (o & 1) ? 70 : 36, (o & 1) ? 36 : 70, src, p);
        one.Check();
      }
      ModelRun scaled(dst, (o & 1) ? 101 : 50, (o & 1) ? 50 : 101, src, p);
      scaled.Check();
    }
  }
}

// ---- the rules' worked cases -------------------------------------------------------------

TEST(LevelThree, PackedSourceIntoFourTwoZeroTakesTheUpperRowsChroma) {
  Picture src(kFormatYuyv, 12, 8), dst(kFormatI420, 12, 8);
  src.Noise(3);
  ASSERT_EQ(Convert(dst, src, Params(3)), 0);
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 6; ++cx) {
      EXPECT_EQ(dst.planes[1].at(cy, cx), src.planes[0].at(2 * cy, 4 * cx + 1)) << cx << "," << cy;
      EXPECT_EQ(dst.planes[2].at(cy, cx), src.planes[0].at(2 * cy, 4 * cx + 3)) << cx << "," << cy;
    }
  for (int r = 0; r < 8; ++r)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(dst.planes[0].at(r, x), src.planes[0].at(r, 2 * x));
}

TEST(LevelThree, PairExchangedKindGivesThePlanesOfItsPartner) {
  for (const uint32_t dst : {kFormatI420, kYuv422Planar, kYuv444Planar}) {
    for (const int o : {0, 3}) {
      Picture a(kFormatYuyv, 8, 8), b(kKind529, 8, 8);
      a.Noise(8);
      for (int r = 0; r < 8; ++r)
        for (int p = 0; p < 4; ++p) {
          const uint8_t* s = &a.planes[0].at(r, 4 * p);
          uint8_t* d = &b.planes[0].at(r, 4 * p);
          d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
        }
      Picture fromA(dst, 8, 8), fromB(dst, 8, 8);
      ASSERT_EQ(Convert(fromA, a, Params(3, o)), 0);
      ASSERT_EQ(Convert(fromB, b, Params(3, o)), 0);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(fromA.planes[k].bytes, fromB.planes[k].bytes) << std::hex << dst << " " << k;
    }
  }
}

TEST(LevelThree, GreySourceGivesMidGreyChroma) {
  for (const uint32_t dst : {kFormatI420, kYuv444Planar, kFormatYuyv}) {
    for (const bool scaled : {false, true}) {
      Picture src(kFormatGrey, 8, 8), out(dst, scaled ? 12 : 8, scaled ? 12 : 8);
      src.Noise(9);
      ASSERT_EQ(Convert(out, src, Params(3)), 0);
      const Layout l = Layout::Of(dst);
      for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
          int u, v;
          ReadChroma(out, l, x, y, u, v);
          ASSERT_EQ(u, 128);
          ASSERT_EQ(v, 128);
        }
    }
  }
}

TEST(LevelThree, FourTwoZeroIntoFourFourFourRepeatsChromaOverBlocks) {
  Picture src(kFormatI420, 12, 8), dst(kYuv444Planar, 12, 8);
  src.Noise(10);
  ASSERT_EQ(Convert(dst, src, Params(3)), 0);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 12; ++x)
        ASSERT_EQ(dst.planes[k].at(y, x), k ? src.planes[k].at(y / 2, x / 2) : src.planes[0].at(y, x));
}

TEST(LevelThree, PerPlaneBodyWithSwappedAxesTransposes) {
  for (const uint32_t code : {kFormatI420, kYuv444Planar}) {
    Picture src(code, 16, 12), dst(code, 12, 16);
    src.Noise(11);
    ASSERT_EQ(Convert(dst, src, Params(3, 1)), 0);
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < dst.planes[k].rows; ++r)
        for (int x = 0; x < (k ? dst.planes[k].pitch : 12); ++x)
          ASSERT_EQ(dst.planes[k].at(r, x), src.planes[k].at(x, r)) << k;
  }
}

TEST(LevelThree, ErrorDiffusionAlternatesAndRoundsEachRowsFirstPixel) {
  // Full-range grey has gain 1: Y = 8k + 4 lies halfway between 5-bit levels k and k + 1.
  // With the table's half step the channel sum of 8k + 4 carries 4 + 3 = 7 and rounds down;
  // the next pixel carries 7 and rounds up; so the row alternates.
  Picture src(kFormatGrey | kMatrixFullRange, 16, 4), dst(kFormatRgb565, 16, 4);
  std::memset(src.planes[0].data(), 8 * 12 + 4, 16 * 4);
  ASSERT_EQ(Convert(dst, src, Params(3)), 0);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 16; ++x) {
      const int red = dst.planes[0].at(r, 2 * x + 1) >> 3;
      EXPECT_EQ(red, x % 2 ? 13 : 12) << x << "," << r;  // every row starts afresh
    }
  // Just above half: the first pixel rounds to the nearer level, 13.
  std::memset(src.planes[0].data(), 8 * 12 + 5, 16 * 4);
  ASSERT_EQ(Convert(dst, src, Params(3)), 0);
  EXPECT_EQ(dst.planes[0].at(0, 1) >> 3, 13);
  EXPECT_EQ(dst.planes[0].at(3, 1) >> 3, 13);
  // Levels 1 and 2 do not diffuse: the flat row stays flat.
  for (const int quality : {1, 2}) {
    ASSERT_EQ(Convert(dst, src, Params(quality)), 0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(dst.planes[0].at(0, 2 * x + 1) >> 3, 12) << quality;
  }
}

TEST(LevelThree, DiffusionRunsAlongTheRoutineRowAndTheSourceRowWhenDoubled) {
  Picture src(kFormatGrey | kMatrixFullRange, 8, 8);
  std::memset(src.planes[0].data(), 8 * 20 + 4, 64);
  // Swapped axes: the error runs down each destination column.
  Picture turned(kFormatRgb565, 8, 8);
  ASSERT_EQ(Convert(turned, src, Params(3, 1)), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(turned.planes[0].at(y, 2 * x + 1) >> 3, y % 2 ? 21 : 20);
  // Doubled: each source pixel converted once and written four times.
  Picture big(kFormatRgb565, 16, 16);
  ASSERT_EQ(Convert(big, src, Params(3)), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(big.planes[0].at(y, 2 * x + 1) >> 3, (x / 2) % 2 ? 21 : 20);
}

TEST(LevelThree, NeverInterpolates) {
  // Enlarged by 3/2: every destination pixel is one source pixel's, at its truncated position
  // (steps 8 x 65536 / 12 and 6 x 65536 / 9, themselves truncated).
  Picture src(kFormatRgb32, 8, 6), dst(kFormatRgb32, 12, 9);
  src.Noise(12);
  ASSERT_EQ(Convert(dst, src, Params(3)), 0);
  const int stepX = (8 << 16) / 12, stepY = (6 << 16) / 9;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
      for (int b = 0; b < 3; ++b)
        ASSERT_EQ(dst.planes[0].at(y, 4 * x + b), src.planes[0].at(y * stepY >> 16, 4 * (x * stepX >> 16) + b));
}

// ---- agreement with the other levels -----------------------------------------------------

TEST(LevelThree, AgreesWithTheOtherLevelsWhereTheRulesCoincide) {
  struct Case {
    uint32_t src, dst;
    int sw, sh, dw, dh;
    std::vector<int> levels;  // the levels that must give the same bytes as level 3
  };
  const Case cases[] = {
      // RGB into RGB, scaled: nearest samples at every level without centre sampling.
      {kFormatRgb565, kFormatRgb32, 11, 9, 17, 13, {1, 2}},
      {kFormatRgb24, kFormatRgb565, 20, 15, 9, 7, {1, 2}},
      {kFormatRgb32, kRgb24Reversed, 9, 9, 9, 9, {1, 2}},
      {kFormatRgb32, 0x17000444, 12, 9, 19, 13, {1, 2}},  // fields narrower than the source's
      // Planar YUV into planar YUV one to one, no level work, destination chroma no coarser.
      {kFormatI420, kFormatI420, 14, 10, 14, 10, {1, 2}},
      {kFormatI420, kYuv444Planar, 13, 9, 13, 9, {1, 2}},
      {kFormatYv12, kYuv422Planar, 12, 10, 12, 10, {1, 2}},
      {kYuv444Planar, kYuv444Planar, 11, 7, 11, 7, {1, 2}},
  };
  for (const Case& k : cases) {
    for (const int o : {0, 3, 5, 6}) {
      const int dw = (o & 1) ? k.dh : k.dw, dh = (o & 1) ? k.dw : k.dh;
      SCOPED_TRACE(testing::Message() << std::hex << k.src << " -> " << k.dst << std::dec << " o" << o);
      Picture src(k.src, k.sw, k.sh, 1), three(k.dst, dw, dh, 2);
      src.Noise(o + 13);
      ASSERT_EQ(Convert(three, src, Params(3, o)), 0);
      for (const int level : k.levels) {
        Picture other(k.dst, dw, dh, 2);
        ASSERT_EQ(Convert(other, src, Params(level, o)), 0);
        for (int p = 0; p < three.count; ++p) ASSERT_EQ(three.planes[p].bytes, other.planes[p].bytes) << level << " plane " << p;
      }
    }
  }
}

// ---- the automatic level -----------------------------------------------------------------

TEST(LevelThree, AutomaticRunEqualsEachRegionByItsOwnContext) {
  struct Case {
    uint32_t src, dst;
    int sw, sh, dw, dh, orientation;
    BlitRect rect;
  };
  const Case cases[] = {
      {kFormatI420, kFormatRgb565, 32, 24, 32, 24, 0, {1, 3, 27, 21}},
      {kFormatI420, kFormatRgb565, 16, 12, 24, 32, 1, {2, 1, 21, 30}},   // doubled, axes swapped
      {kFormatYuyv, kFormatI420, 28, 20, 28, 20, 0, {3, 2, 26, 17}},
      {kFormatRgb24, kFormatI420, 40, 30, 28, 20, 0, {0, 0, 28, 20}},
      {kFormatI420, kFormatI420, 24, 16, 16, 24, 3, {5, 6, 13, 23}},     // mirrored: level 2 inside
      {kFormatI420, kFormatRgb565, 30, 22, 30, 22, 0, {1, 1, 29, 21}},   // pitch 30: level 2 inside
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.src << " -> " << k.dst << std::dec << " o" << k.orientation);
    Picture src(k.src, k.sw, k.sh), autoDst(k.dst, k.dw, k.dh), byHand(k.dst, k.dw, k.dh);
    src.Noise(14);
    ASSERT_EQ(Convert(autoDst, src, Params(256, k.orientation), &k.rect), 0);
    // The split: an interior aligned to 4 goes to level 3 when both first planes are aligned
    // to 4 and nothing is mirrored, else an interior aligned to 2 to level 2; the strips
    // around it go to level 1.
    auto aligned = [](Picture& p) {
      return (reinterpret_cast<uintptr_t>(p.Ptrs()[0]) & 3) == 0 && (p.Pitches()[0] & 3) == 0;
    };
    const bool quad = aligned(src) && aligned(byHand) && (k.orientation & 6) == 0;
    const int unit = quad ? 4 : 2;
    const BlitRect& r = k.rect;
    const BlitRect inner{(r.left + unit - 1) / unit * unit, (r.top + unit - 1) / unit * unit, r.right / unit * unit,
                         r.bottom / unit * unit};
    const BlitRect parts[5] = {inner,
                               {r.left, r.top, r.right, inner.top},
                               {r.left, inner.bottom, r.right, r.bottom},
                               {r.left, inner.top, inner.left, inner.bottom},
                               {inner.right, inner.top, r.right, inner.bottom}};
    for (int i = 0; i < 5; ++i) {
      const BlitRect& part = parts[i];
      if (part.left >= part.right || part.top >= part.bottom) continue;
      ASSERT_EQ(Convert(byHand, src, Params(i ? 1 : quad ? 3 : 2, k.orientation), &part), 0);
    }
    for (int p = 0; p < autoDst.count; ++p) ASSERT_EQ(autoDst.planes[p].bytes, byHand.planes[p].bytes) << p;
  }
}

// ---- ragged bands, canaries and bad geometry ---------------------------------------------

// Converts into a destination filled with `canary`, returning its bytes.
std::vector<std::vector<uint8_t>> Canaried(uint32_t dstCode, int dw, int dh, Picture& src, const BlitParams& p,
                                           uint8_t canary, const BlitRect* rect = nullptr) {
  Picture dst(dstCode, dw, dh, 5);
  for (int k = 0; k < dst.count; ++k) std::fill(dst.planes[k].bytes.begin(), dst.planes[k].bytes.end(), canary);
  EXPECT_EQ(Convert(dst, src, p, rect), 0);
  std::vector<std::vector<uint8_t>> out;
  for (int k = 0; k < dst.count; ++k) out.push_back(dst.planes[k].bytes);
  return out;
}

TEST(LevelThree, RaggedBandsWriteEveryPixelAndNothingOutside) {
  struct Case {
    uint32_t src, dst;
    int scale;  // 1 one to one, 2 doubled, 0 reduced from twice the size plus some
  };
  const Case cases[] = {{kFormatI420, kFormatRgb565, 1}, {kFormatI420, kFormatRgb565, 2}, {kFormatYuyv, kFormatI420, 1},
                        {kFormatI420, kFormatI420, 1},   {kFormatRgb24, kFormatI420, 0}, {kYuv422Planar, kFormatRgb24, 0}};
  for (const auto& [w, h] : {std::pair{174, 145}, std::pair{175, 143}}) {
    for (const Case& k : cases) {
      for (const int quality : {3, 256}) {
        for (int o = 0; o < 8; ++o) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " " << std::hex << k.src << " -> " << k.dst << std::dec
                                          << " scale " << k.scale << " q" << quality << " o" << o);
          const int sw = k.scale == 1 ? w : k.scale == 2 ? (w + 1) / 2 : 2 * w + 3;
          const int sh = k.scale == 1 ? h : k.scale == 2 ? (h + 1) / 2 : 2 * h + 1;
          const int dw = (o & 1) ? h : w, dh = (o & 1) ? w : h;
          Picture src(k.src, sw, sh);
          src.Noise(o + w);
          const auto a = Canaried(k.dst, dw, dh, src, Params(quality, o), 0x00);
          const auto b = Canaried(k.dst, dw, dh, src, Params(quality, o), 0xFF);
          Picture shape(k.dst, dw, dh, 5);
          const Layout l = Layout::Of(k.dst);
          for (int p = 0; p < shape.count; ++p) {
            const Plane& pl = shape.planes[p];
            // Bytes the picture holds in each row of this plane.
            const int rowBytes = l.rgb ? dw * l.bytes : l.packed422 ? (dw + 1) / 2 * 4 : p ? (dw + l.hs - 1) / l.hs : dw;
            // Through plain pointers, asserting only at a fault: this loop sees every byte.
            const uint8_t *const bytesA = a[p].data(), *const bytesB = b[p].data();
            for (size_t i = 0; i < a[p].size(); ++i) {
              const long at = long(i) - kGuard;
              const bool inside = at >= 0 && at / pl.pitch < pl.rows && at % pl.pitch < rowBytes;
              if (inside ? bytesA[i] == bytesB[i] : bytesA[i] == 0x00 && bytesB[i] == 0xFF) continue;
              if (inside) {
                ASSERT_EQ(a[p][i], b[p][i]) << "plane " << p << " byte " << at << " not written";
              } else {
                ASSERT_EQ(a[p][i], 0x00) << "plane " << p << " byte " << at << " written";
                ASSERT_EQ(b[p][i], 0xFF) << "plane " << p << " byte " << at << " written";
              }
            }
          }
        }
      }
    }
  }
}

TEST(LevelThree, OddOffsetsRectanglesOfOnePixelAndBottomUpPictures) {
  // Origins and source rectangles at odd places move the groups off the source's chroma
  // grid; single pixels make no group at all. The model says what each gives.
  struct Case {
    uint32_t src, dst;
    int sw, sh, dw, dh;
    BlitParams p;
    BlitRect rect;
  };
  auto params = [](int o, int srcX, int srcY, int dstX, int dstY, BlitRect srcRect) {
    BlitParams p = Params(3, o);
    p.srcX = srcX, p.srcY = srcY, p.dstX = dstX, p.dstY = dstY, p.srcRect = srcRect;
    return p;
  };
  const Case cases[] = {
      {kFormatI420, kFormatRgb565, 20, 16, 20, 16, params(0, 1, 1, 0, 0, {}), {0, 0, 20, 16}},
      {kFormatI420, kFormatRgb565, 20, 16, 20, 16, params(0, 0, 0, 3, 1, {}), {0, 0, 20, 16}},
      {kFormatI420, kFormatRgb565, 20, 16, 40, 32, params(6, 0, 0, 1, 3, {}), {0, 0, 40, 32}},
      {kFormatI420, kFormatRgb565, 20, 16, 32, 40, params(3, 0, 0, 1, 3, {}), {1, 1, 31, 39}},
      {kFormatYuyv, kFormatI420, 20, 16, 20, 16, params(0, 0, 0, 0, 0, {3, 1, 17, 14}), {0, 0, 20, 16}},
      {kFormatYuyv, kFormatRgb565, 20, 16, 16, 20, params(5, 0, 0, 0, 0, {1, 3, 19, 15}), {0, 0, 16, 20}},
      {kFormatI420, kYuv444Planar, 20, 16, 20, 16, params(2, 1, 0, 0, 1, {}), {3, 3, 17, 14}},
      {kFormatI420, kFormatI420, 20, 16, 20, 16, params(0, 0, 0, 0, 0, {}), {5, 7, 6, 8}},
      {kFormatI420, kFormatRgb565, 20, 16, 40, 32, params(0, 0, 0, 0, 0, {}), {9, 9, 10, 10}},
      {kFormatRgb24, kFormatI420, 30, 20, 14, 14, params(4, 1, 0, 1, 1, {1, 1, 29, 19}), {1, 1, 13, 12}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.src << " -> " << k.dst << std::dec << " rect " << k.rect.left
                                    << "," << k.rect.top << " o" << k.p.orientation);
    Picture src(k.src, k.sw, k.sh, 2);
    src.Noise(15);
    ModelRun run(k.dst, k.dw, k.dh, src, k.p, &k.rect);
    run.Check();
  }
  // A bottom-up source: the first row's pointer at the end of the buffer, negative pitches.
  Picture src(kFormatI420, 16, 12), flipped(kFormatI420, 16, 12), a(kFormatRgb565, 16, 12), b(kFormatRgb565, 16, 12);
  src.Noise(16);
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < src.planes[k].rows; ++r)
      std::memcpy(&flipped.planes[k].at(src.planes[k].rows - 1 - r, 0), &src.planes[k].at(r, 0), src.planes[k].pitch);
  const BlitFormat df = a.format(), sf = src.format();
  const BlitParams p = Params(3);
  BlitHandle* h = nullptr;
  ASSERT_EQ(BlitCreate(&df, &sf, &p, &h), 0);
  ASSERT_EQ(BlitRun(h, a.Ptrs(), nullptr, a.Pitches(), src.Ptrs(), src.Pitches()), 0);
  const uint8_t* up[3];
  int32_t upPitch[3];
  for (int k = 0; k < 3; ++k) {
    up[k] = &flipped.planes[k].at(flipped.planes[k].rows - 1, 0);
    upPitch[k] = -flipped.planes[k].pitch;
  }
  ASSERT_EQ(BlitRun(h, b.Ptrs(), nullptr, b.Pitches(), up, upPitch), 0);
  BlitDestroy(h);
  EXPECT_EQ(a.planes[0].bytes, b.planes[0].bytes);
  EXPECT_TRUE(flipped.GuardsIntact() && b.GuardsIntact());
}

// ---- the quicker bodies ------------------------------------------------------------------

TEST(LevelThree, QuickBodiesEqualTheGeneralForm) {
  struct Case {
    uint32_t src, dst;
    int sw, sh, dw, dh;
  };
  const Case cases[] = {
      // YUV into RGB: rows of samples through the row kernels.
      {kFormatI420, kFormatRgb565, 37, 21, 37, 21},   {kFormatYv12, kFormatRgb565, 36, 20, 72, 40},
      {kFormatGrey, kFormatRgb565, 17, 9, 34, 18},    {kYuv422Planar, kFormatRgb32, 30, 17, 30, 17},
      {kYuv444Planar, kFormatRgb24, 23, 15, 23, 15},  {kFormatI420, kFormatRgb565, 37, 21, 50, 30},
      {kYuv422Planar, kFormatRgb565, 40, 30, 23, 17}, {kYuv420Vertical, kRgb24Reversed, 20, 20, 31, 29},
      {kFormatI420, kFormatRgb32, 16, 16, 32, 32},    {kFormatYuyv, kFormatRgb565, 33, 15, 33, 15},
      {kKind529, kFormatRgb24, 30, 12, 30, 12},       {kPacked444, kFormatRgb565, 19, 11, 19, 11},
      // Rows wider than the 256 pixels converted at a time: packed rows are taken apart a chunk
      // at a time even where the kernel writes the destination whole; 24-bit rows go whole.
      {kFormatYuyv, kFormatRgb565, 301, 5, 301, 5},   {kPacked444, kFormatRgb565, 290, 4, 290, 4},
      {kFormatI420, kFormatRgb24, 300, 6, 300, 6},
      // YUV into YUV: samples moved component by component.
      {kFormatI420, kFormatI420, 37, 21, 37, 21},      {kFormatYv12, kYuv444Planar, 30, 18, 30, 18},
      {kFormatYuyv, kFormatI420, 30, 17, 30, 17},      {kKind531, kYuv422Planar, 26, 14, 26, 14},
      {kFormatI420, kFormatYuyv, 22, 14, 22, 14},      {kPacked444, kKind529, 18, 10, 18, 10},
      {kFormatGrey, kFormatYv12, 21, 13, 21, 13},      {kFormatI420, kFormatGrey, 21, 13, 21, 13},
      {kYuv422Planar, kYuv420Vertical | kMatrixFullRange, 30, 20, 17, 23},
      {kFormatGrey, kFormatI420, 10, 10, 27, 19},
      // Turned, sixteen rows at a time go across the destination together.
      {kFormatI420, kFormatI420, 70, 38, 70, 38},   {kFormatYv12, kFormatI420 | kMatrixFullRange, 66, 36, 66, 36},
      {kFormatI420, kFormatRgb565, 70, 38, 70, 38}, {kFormatI420, kFormatRgb24, 41, 27, 41, 27},
      {kFormatYv12, kFormatRgb565, 36, 22, 72, 44},
      // RGB into YUV: each moved sample converted from its pixel.
      {kFormatRgb24, kFormatI420 | kMatrixBt709, 29, 17, 29, 17}, {kFormatRgb565, kFormatYuyv, 24, 14, 24, 14},
      {kFormatRgb32, kYuv422Planar | kMatrixFullRange, 40, 30, 23, 19},
      // RGB into RGB: pixels moved whole or repacked.
      {kFormatRgb565, kFormatRgb24, 25, 15, 25, 15},  {kFormatRgb24, kFormatRgb24, 25, 15, 40, 22},
      {kFormatRgb32, 0x15001454, 40, 30, 21, 17},
      // The same layout with unused bits: they are written zero, not copied.
      {0x17000567, 0x17000567, 25, 15, 25, 15},
  };
  for (const Case& k : cases) {
    for (int o = 0; o < 8; ++o) {
      SCOPED_TRACE(testing::Message() << std::hex << k.src << " -> " << k.dst << std::dec << " o" << o);
      const int dw = (o & 1) ? k.dh : k.dw, dh = (o & 1) ? k.dw : k.dh;
      Picture src(k.src, k.sw, k.sh, 3), quick(k.dst, dw, dh, 1), general(k.dst, dw, dh, 1);
      quick.ChromaPitchFromLuma();
      general.ChromaPitchFromLuma();
      src.Noise(o + 17);
      BlitParams p = Params(3, o);
      p.brightness = o * 9 - 30;
      p.saturation = 50 - o * 11;
      if (o >= 6) p.contrast = p.saturation = 128;  // sums beyond the clamp tables' spans
      ASSERT_EQ(Convert(quick, src, p), 0);
      QuadBand::UseQuickBodies(false);
      ASSERT_EQ(Convert(general, src, p), 0);
      QuadBand::UseQuickBodies(true);
      for (int n = 0; n < quick.count; ++n) ASSERT_EQ(quick.planes[n].bytes, general.planes[n].bytes) << n;
    }
  }
}

// A copy of the tables with each clamp span cut to its ramp and two entries either side (one
// more for a channel whose span differs from the first's), and the clamp bytes outside every
// cut changed (as tables of another form could hold), so that the vector kernels must look
// those up rather than compute them. Channels may share a table: a byte inside any cut keeps
// its value.
struct CutTables {
  std::vector<uint8_t> bytes;
  RgbRowTables t;
  explicit CutTables(const RgbRowTables& from) : t(from) {
    bytes.assign(from.base, from.vTable + 1024);
    t.base = bytes.data();
    t.yTable = t.base + (from.yTable - from.base);
    t.uTable = t.base + (from.uTable - from.base);
    t.vTable = t.base + (from.vTable - from.base);
    for (int k = 0; k < 3; ++k) {
      if (t.clampLo[k] >= t.clampHi[k]) continue;
      const bool own = from.clampLo[k] != from.clampLo[0] || from.clampHi[k] != from.clampHi[0];
      t.clampLo[k] = std::max(t.clampLo[k], t.clampBase[k] - 2 - own);
      t.clampHi[k] = std::min(t.clampHi[k], t.clampBase[k] + t.clampMax[k] + 3 + own);
    }
    auto inCut = [&](int i) {
      for (int k = 0; k < 3; ++k)
        if (i >= t.clampLo[k] && i < t.clampHi[k]) return true;
      return false;
    };
    for (int k = 0; k < 3; ++k)
      for (int i = from.clampLo[k]; i < from.clampHi[k]; ++i)
        if (!inCut(i)) bytes[size_t(i)] = uint8_t(i < t.clampBase[k] ? t.clampMax[k] / 3 : t.clampMax[k] / 2);
    SetPairLanes(t);
  }
};

// The vector sets of row kernels this processor runs, each with its forms: the AVX2 set with
// its AVX-512 parts refused (form 0), looking chroma terms up by words (1) and by bytes (2);
// the SSE2 set (form 0 alone).
struct RgbRowKernelForm {
  const RgbRowKernels* set;
  int form;
  const char* name;
};
std::vector<RgbRowKernelForm> RgbRowKernelForms() {
  std::vector<RgbRowKernelForm> forms;
  if (const RgbRowKernels* avx2 = Avx2RgbRowKernels())
    for (const int form : {0, 1, 2}) forms.push_back({avx2, form, "AVX2"});
  if (const RgbRowKernels* sse2 = Sse2RgbRowKernels()) forms.push_back({sse2, 0, "SSE2"});
  return forms;
}
// The sets alone.
std::vector<const RgbRowKernels*> RgbRowKernelSets() {
  std::vector<const RgbRowKernels*> sets;
  for (const RgbRowKernelForm& f : RgbRowKernelForms())
    if (f.form == 0) sets.push_back(f.set);
  return sets;
}

// check(set) for each vector set, under its name; the test is skipped where there is none.
void ForEachRgbRowKernelSet(void (*check)(const RgbRowKernels*)) {
  const std::vector<const RgbRowKernels*> sets = RgbRowKernelSets();
  if (sets.empty()) GTEST_SKIP() << "no vector row kernels";
  for (const RgbRowKernels* set : sets) {
    SCOPED_TRACE(set == Sse2RgbRowKernels() ? "SSE2" : "AVX2");
    check(set);
  }
}

// Each vector set's rows against the portable ones.
void RowKernelsEqualThePortableOnes(const RgbRowKernels* vector) {
  const RgbRowKernels& portable = PortableRgbRowKernels();
  struct Case {
    uint32_t dst, src;
    int brightness, contrast, saturation;
  };
  // Extreme adjustments push the clamp indices outside the clamp tables' spans.
  const Case cases[] = {
      {kFormatRgb565, kFormatI420, 0, 0, 0},         {0x15001454, kFormatI420 | kMatrixBt709, 30, -40, 60},
      {0x15000444, kFormatI420 | kMatrixFullRange, -128, 128, 128}, {kFormatRgb565, kFormatI420, 128, 128, 128},
      {kFormatRgb24, kFormatI420, 0, 0, 0},          {kFormatRgb32, kFormatI420 | kMatrixFullRange, 128, 128, -128},
      {0x17001777, kFormatI420, -50, 20, 90},        {0x17000444, kFormatI420, 10, 10, 10},
      // 24-bit rows with chroma a pair run sixteen pixels in 16-bit lanes while every clamp
      // index stays inside its span, and the 32-bit form from a group where one leaves it.
      {kFormatRgb24, kFormatI420 | kMatrixBt709, 20, 30, -20}, {kFormatRgb24, kFormatI420, 128, 128, 128},
      {kFormatRgb24, kFormatI420 | kMatrixFullRange, -100, 60, 0},
  };
  std::mt19937 rng(43);
  for (const Case& k : cases) {
    BlitParams p = Params(3);
    p.brightness = k.brightness, p.contrast = k.contrast, p.saturation = k.saturation;
    const BlitFormat df{k.dst, 64, 64, nullptr}, sf{k.src, 64, 64, nullptr};
    BlitContext* c = nullptr;
    ASSERT_EQ(BlitCodeGenCreate(&df, &sf, &p, &c), 0);
    // The built luma tables are multiples of their first word, which the vector kernels
    // multiply out; they also run with the words gathered.
    const RgbRowTables built = RgbRowTablesOf(*c);
    const CutTables cut(built);
    EXPECT_TRUE(built.yLinear);
    const bool sixteen = c->dst.bitsPerPixel == 16;
    for (int round = 0; round < 60; ++round) {
      RgbRowTables t = round % 4 >= 2 ? cut.t : built;
      t.yLinear = built.yLinear && round % 2 == 0;
      const int n = 1 + int(rng() % 300), hsub = int(rng() % 3);
      std::vector<uint8_t> y(n), u(n), v(n);
      // Every third round a picture's gentle content: luma near one level, chroma near grey, so
      // that whole groups keep their sums inside the clamp spans.
      const bool gentle = round % 3 == 1;
      const int level = int(rng() % 240);
      for (int i = 0; i < n; ++i) {
        y[i] = uint8_t(gentle ? level + int(rng() % 16) : int(rng() & 255));
        u[i] = uint8_t(gentle ? 120 + int(rng() % 16) : int(rng() & 255));
        v[i] = uint8_t(gentle ? 120 + int(rng() % 16) : int(rng() & 255));
      }
      SCOPED_TRACE(testing::Message() << std::hex << k.dst << std::dec << " n " << n << " hsub " << hsub);
      if (sixteen) {
        for (const bool diffuse : {false, true}) {
          uint32_t errA[3], errB[3];
          for (int ch = 0; ch < 3; ++ch) errA[ch] = errB[ch] = (uint32_t(rng()) << 20) & t.err[ch];
          std::vector<uint16_t> a(n), b(n);
          portable.run16(t, diffuse, y.data(), u.data(), v.data(), hsub, n, errA, a.data());
          vector->run16(t, diffuse, y.data(), u.data(), v.data(), hsub, n, errB, b.data());
          ASSERT_EQ(a, b) << diffuse;
          for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(errA[ch], errB[ch]);
          // Three rows at once, each from the samples one further on and with errors of its
          // own, as three rows one at a time. The middle row's V comes from another row while
          // its U may be the first row's (rows sharing chroma take the words looked up before).
          if (n < 3) continue;
          const int m = n - 2;
          const uint8_t *ys[3], *us[3], *vs[3];
          const std::vector<uint8_t> otherV(v.rbegin(), v.rend());
          uint32_t errs[9], each[9];
          std::vector<uint16_t> rows(3 * size_t(m)), one(3 * size_t(m));
          for (int r = 0; r < 3; ++r) {
            const int at = hsub ? r / hsub : 0;
            ys[r] = y.data() + r, us[r] = u.data() + at, vs[r] = (r == 1 ? otherV : v).data() + at;
            for (int ch = 0; ch < 3; ++ch) errs[3 * r + ch] = each[3 * r + ch] = (uint32_t(rng()) << 20) & t.err[ch];
            portable.run16(t, diffuse, ys[r], us[r], vs[r], hsub, m, each + 3 * r, one.data() + r * m);
          }
          for (const auto& kernels : {&portable, vector}) {
            uint32_t e[9];
            std::copy(errs, errs + 9, e);
            kernels->rows16(t, diffuse, ys, us, vs, hsub, m, 3, e, rows.data());
            ASSERT_EQ(rows, one) << diffuse << " rows " << (kernels == vector);
            ASSERT_TRUE(std::equal(e, e + 9, each));
          }
        }
      } else {
        std::vector<uint32_t> a(n), b(n);
        portable.run32(t, y.data(), u.data(), v.data(), hsub, n, a.data());
        vector->run32(t, y.data(), u.data(), v.data(), hsub, n, b.data());
        ASSERT_EQ(a, b);
        // 3-byte pixels are the words' low bytes, written up to a guard page and no further,
        // from an odd address.
        std::vector<uint8_t> want(size_t(n) * 3);
        for (int i = 0; i < n; ++i)
          for (int byte = 0; byte < 3; ++byte) want[3 * size_t(i) + byte] = uint8_t(a[i] >> (8 * byte));
        for (const auto& kernels : {&portable, vector}) {
          testsupport::GuardedBytes out(want.size() + 1);
          kernels->run24(t, y.data(), u.data(), v.data(), hsub, n, out.data() + 1);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), out.data() + 1)) << (kernels == vector);
        }
        // Two rows with the same chroma at once, as each on its own: the second luma row is
        // the first reversed, the outputs end at guard pages.
        std::vector<uint8_t> y1(y.rbegin(), y.rend()), want1(want.size());
        portable.run24(t, y1.data(), u.data(), v.data(), hsub, n, want1.data());
        for (const auto& kernels : {&portable, vector}) {
          testsupport::GuardedBytes out0(want.size()), out1(want.size() + 1);
          kernels->run24Pair(t, y.data(), y1.data(), u.data(), v.data(), hsub, n, out0.data(), out1.data() + 1);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), out0.data())) << (kernels == vector);
          ASSERT_TRUE(std::equal(want1.begin(), want1.end(), out1.data() + 1)) << (kernels == vector);
        }
      }
    }
    BlitContextDestroy(c);
  }
}

TEST(LevelThree, VectorRowKernelsEqualThePortableOnes) {
  ForEachRgbRowKernelSet(RowKernelsEqualThePortableOnes);
}

// A source and the adjustments of a context's tables; `fits`: the tables allow the vector
// kernels' 16-bit lanes, and with their spans cut do not.
struct TablesCase {
  uint32_t src;
  int brightness, contrast, saturation;
  bool fits = true;
};

// The row tables of a level-3 context from src into dst with the adjustments given; the
// context lives as long as they do.
struct BuiltTables {
  BlitContext* c = nullptr;
  RgbRowTables t{};
  BuiltTables(uint32_t dst, uint32_t src, int brightness, int contrast, int saturation) {
    BlitParams p = Params(3);
    p.brightness = brightness, p.contrast = contrast, p.saturation = saturation;
    const BlitFormat df{dst, 64, 64, nullptr}, sf{src, 64, 64, nullptr};
    EXPECT_EQ(BlitCodeGenCreate(&df, &sf, &p, &c), 0);
    if (c) t = RgbRowTablesOf(*c);
  }
  ~BuiltTables() { BlitContextDestroy(c); }
  BuiltTables(const BuiltTables&) = delete;
  BuiltTables& operator=(const BuiltTables&) = delete;
};

// Allows or refuses the vector kernels' AVX-512 parts, and within them the chroma terms'
// byte look-ups, while it lives.
struct AllowAvx512 {
  explicit AllowAvx512(bool on, bool bytes = true) { AllowAvx512RgbRows(on), AllowByteTermLookUps(bytes); }
  ~AllowAvx512() { AllowAvx512RgbRows(true), AllowByteTermLookUps(true); }
};

// The pair rows' tables: plain, and adjusted so that sums leave the clamp spans.
constexpr TablesCase kPairRowCases[] = {{kFormatI420, 0, 0, 0},
                                        {kFormatI420 | kMatrixFullRange, -128, 128, 128},
                                        {kFormatI420 | kMatrixBt709, 30, -40, 60}};

// Diffusing 16-bit rows too short for the long steps, many to a call as a turned picture's
// groups come: blocks of rows whole and cut short, rows sharing their chroma row in pairs
// (the second taking the first's words) and a lone one, the luma ending at a guard page, the
// adjustments pushing sums past the clamp spans; as the portable rows one at a time.
TEST(LevelThree, ShortDiffusingRowsManyToACallEqualThePortableOnes) {
  const RgbRowKernels* vector = Avx2RgbRowKernels();
  if (!vector) GTEST_SKIP() << "no AVX2";
  const RgbRowKernels& portable = PortableRgbRowKernels();
  std::mt19937 rng(71);
  for (const TablesCase& k : kPairRowCases) {
    for (const uint32_t dst : {kFormatRgb565, 0x15001454u}) {
      const BuiltTables b(dst, k.src, k.brightness, k.contrast, k.saturation);
      const RgbRowTables& t = b.t;
      for (const int n : {32, 33, 47, 48, 63})
        for (const int rows : {1, 7, 8, 9, 17, 32}) {
          SCOPED_TRACE(testing::Message() << std::hex << dst << " " << k.src << std::dec << " n " << n << " rows " << rows);
          const int pairs = (n + 1) / 2, chromaRows = (rows + 2) / 2;
          testsupport::GuardedBytes y{size_t(n) * rows}, u{size_t(pairs) * chromaRows}, v{size_t(pairs) * chromaRows};
          for (int i = 0; i < n * rows; ++i) y.data()[i] = uint8_t(rng());
          for (int i = 0; i < pairs * chromaRows; ++i) u.data()[i] = uint8_t(rng()), v.data()[i] = uint8_t(rng());
          const uint8_t *ys[32], *us[32], *vs[32];
          std::vector<uint32_t> want(3 * size_t(rows)), got(3 * size_t(rows));
          std::vector<uint16_t> wanted(size_t(n) * rows), out(size_t(n) * rows);
          for (int r = 0; r < rows; ++r) {
            // Rows 0-1, 2-3, ... share a chroma row, but for row 5, which has one of its own.
            const int c = r == 5 ? chromaRows - 1 : r / 2;
            ys[r] = y.data() + r * n, us[r] = u.data() + c * pairs, vs[r] = v.data() + c * pairs;
            for (int ch = 0; ch < 3; ++ch) want[3 * r + ch] = got[3 * r + ch] = (uint32_t(rng()) << 20) & t.err[ch];
            portable.run16(t, true, ys[r], us[r], vs[r], 2, n, want.data() + 3 * r, wanted.data() + r * n);
          }
          vector->rows16(t, true, ys, us, vs, 2, n, rows, got.data(), out.data());
          ASSERT_EQ(out, wanted);
          ASSERT_EQ(got, want);
        }
    }
  }
}

// 16-bit rows of pairs long enough to look their chroma words up by bytes, at every stretch
// end and odd lengths, their chroma rows ending at guard pages and U stepping through the
// values (all of them in rows of 511 and more): as the portable rows, with the byte look-ups
// and without, alone and two rows sharing their chroma.
TEST(LevelThree, PairRowsLookingUpChromaBytesEqualThePortableOnes) {
  const RgbRowKernels* vector = Avx2RgbRowKernels();
  if (!vector) GTEST_SKIP() << "no AVX2";
  const RgbRowKernels& portable = PortableRgbRowKernels();
  // Rows just too short and long enough, stretches of whole steps of 64 pairs, and ones ending
  // inside a step (200, 304, 335).
  const int lengths[] = {31, 32, 33, 47, 48, 63, 64, 100, 191, 192, 193, 200, 255, 256, 257, 271, 304, 335, 384, 385, 511, 512, 513, 641};
  std::mt19937 rng(65);
  for (const TablesCase& k : kPairRowCases) {
    for (const uint32_t dst : {kFormatRgb565, 0x15001454u}) {
      const BuiltTables b(dst, k.src, k.brightness, k.contrast, k.saturation);
      const RgbRowTables& t = b.t;
      for (const int n : lengths)
        for (const bool bytes : {true, false}) {
          const AllowAvx512 allow(true, bytes);
          const int pairs = (n + 1) / 2;
          testsupport::GuardedBytes y{size_t(n) + 1}, u{size_t(pairs)}, v{size_t(pairs)};
          const int firstU = int(rng() & 255);
          for (int i = 0; i <= n; ++i) y.data()[i] = uint8_t(rng());
          for (int i = 0; i < pairs; ++i) u.data()[i] = uint8_t(firstU + 37 * i), v.data()[i] = uint8_t(rng());
          for (const bool diffuse : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::hex << dst << " " << k.src << std::dec << " n " << n
                                            << " bytes " << bytes << " diffuse " << diffuse);
            uint32_t start[6], want[6], one[3], two[6];
            for (int e = 0; e < 6; ++e) start[e] = want[e] = two[e] = (uint32_t(rng()) << 20) & t.err[e % 3];
            std::copy(start, start + 3, one);
            const uint8_t *ys[2] = {y.data(), y.data() + 1}, *us[2] = {u.data(), u.data()},
                          *vs[2] = {v.data(), v.data()};
            std::vector<uint16_t> wanted(2 * size_t(n)), got(2 * size_t(n));
            for (int r = 0; r < 2; ++r)
              portable.run16(t, diffuse, ys[r], us[r], vs[r], 2, n, want + 3 * r, wanted.data() + r * n);
            vector->run16(t, diffuse, ys[0], us[0], vs[0], 2, n, one, got.data());
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, wanted.begin()));
            ASSERT_TRUE(std::equal(one, one + 3, want));
            vector->rows16(t, diffuse, ys, us, vs, 2, n, 2, two, got.data());
            ASSERT_EQ(got, wanted);
            ASSERT_TRUE(std::equal(two, two + 6, want));
          }
        }
    }
  }
}

// Two luma rows of n samples and their chroma row, each ending at a guard page: random
// samples (form 0), the extremes (1), or luma of a middle range with random chroma (2), the
// chroma near grey with `gentle`.
struct PairRowSamples {
  testsupport::GuardedBytes y0, y1, u, v;
  PairRowSamples(int n, int form, bool gentle, std::mt19937& rng)
      : y0(size_t(n)), y1(size_t(n)), u(size_t(n + 1) / 2), v(size_t(n + 1) / 2) {
    for (int i = 0; i < n; ++i) {
      y0.data()[i] = uint8_t(form == 0 ? rng() : form == 1 ? (i & 1) * 255 : 16 + rng() % 220);
      y1.data()[i] = uint8_t(rng());
    }
    for (size_t i = 0; i < u.size(); ++i) {
      const bool near = form == 2 && gentle;
      u.data()[i] = uint8_t(form == 1 ? (i % 3) * 127 : near ? 100 + rng() % 56 : rng());
      v.data()[i] = uint8_t(form == 1 ? (i % 5) * 63 : near ? 100 + rng() % 56 : rng());
    }
  }
};

// The rows of a turned group or picture by kernels k, 32 rows a group as the engine takes
// them: 16-bit pixels into px, 24- or 32-bit ones (`bytes`) into words, rows x n of either.
void MakeTurnedRows(const RgbRowKernels& k, const RgbRowTables& t, int bytes, const uint8_t* const* ys,
                    const uint8_t* const* us, const uint8_t* const* vs, int n, int rows, uint16_t* px,
                    uint32_t* words) {
  for (int g = 0; g < rows; g += 32) {
    if (bytes == 2) {
      uint32_t none[3 * 16] = {};
      for (int r = g; r < g + 32; r += 16)
        k.rows16(t, false, ys + r, us + r, vs + r, 2, n, 16, none, px + size_t(r) * size_t(n));
    } else {
      k.rows32(t, ys + g, us + g, vs + g, 2, n, 32, words + size_t(g) * size_t(n));
    }
  }
}

// Those rows' turn by kernels k, a group of 32 at a time, group g's first row g steps along
// from `to`.
void TurnRows(const RgbRowKernels& k, int bytes, const uint16_t* px, const uint32_t* words, int n, int rows,
              uint8_t* to, ptrdiff_t stepU, ptrdiff_t stepV) {
  for (int g = 0; g < rows; g += 32) {
    const size_t at = size_t(g) * size_t(n);
    if (bytes == 2)
      k.turn16(px + at, 32, n, to + g * stepV, stepU, stepV, false);
    else
      k.turn32(words + at, 32, n, bytes, to + g * stepV, stepU, stepV);
  }
}

// A turned group of 32 rows of n 16-, 24- or 32-bit pixels (`bytes`), made as the engine makes it
// (turnRows16 or turnRows32, or the rows and the turn where it declines), against the portable
// rows and turn: the rows' chroma rows shared two by two from the first row, and from the
// second; stored across a destination at an odd pitch in each direction. Luma and chroma end at
// guard pages, and the destination at one before or after it.
void TurnedGroupsEqualThePortableOnes(const RgbRowTables& t, int bytes, int n, std::mt19937& rng) {
  const RgbRowKernels& portable = PortableRgbRowKernels();
  const RgbRowKernels& vector = *Avx2RgbRowKernels();
  constexpr int kRows = 32;
  const size_t pairs = size_t(n + 1) / 2;
  const testsupport::GuardedBytes luma(kRows * size_t(n)), u(17 * pairs), v(17 * pairs);
  for (const testsupport::GuardedBytes* b : {&luma, &u, &v})
    for (size_t i = 0; i < b->size(); ++i) b->data()[i] = uint8_t(rng());
  std::vector<uint32_t> words(kRows * size_t(n)), portableWords(kRows * size_t(n));
  uint16_t* const px = reinterpret_cast<uint16_t*>(words.data());
  const uint16_t* const portablePx = reinterpret_cast<const uint16_t*>(portableWords.data());
  const int32_t pitch = kRows * bytes + int32_t(rng() % 9);
  const size_t size = size_t(n - 1) * size_t(pitch) + size_t(kRows * bytes);
  const bool atStart = rng() & 1;
  testsupport::GuardedBytes want(size, atStart), got(size, !atStart);
  for (const int shift : {0, 1}) {
    const uint8_t *ys[kRows], *us[kRows], *vs[kRows];
    for (int r = 0; r < kRows; ++r)
      ys[r] = luma.data() + size_t(r) * size_t(n), us[r] = u.data() + size_t((r + shift) / 2) * pairs,
      vs[r] = v.data() + size_t((r + shift) / 2) * pairs;
    // The portable rows do not depend on where they go: made once, turned each way.
    MakeTurnedRows(portable, t, bytes, ys, us, vs, n, kRows, reinterpret_cast<uint16_t*>(portableWords.data()),
                   portableWords.data());
    // Chroma from the second row turns whole groups away: one direction shows it.
    for (int o = shift ? 3 : 0; o < 4; ++o) {
      SCOPED_TRACE(testing::Message() << "turned group, chroma from row " << shift << " o" << o);
      const bool upwards = o & 1, leftwards = o & 2;
      auto start = [&](uint8_t* d) {
        return d + (upwards ? ptrdiff_t(n - 1) * pitch : 0) + (leftwards ? (kRows - 1) * bytes : 0);
      };
      const ptrdiff_t stepU = upwards ? -pitch : pitch, stepV = leftwards ? -bytes : bytes;
      std::memset(want.data(), 0x5A, size);
      std::memset(got.data(), 0x5A, size);
      TurnRows(portable, bytes, portablePx, portableWords.data(), n, kRows, start(want.data()), stepU, stepV);
      std::fill(words.begin(), words.end(), 0);
      const bool turned =
          bytes == 2 ? vector.turnRows16 && vector.turnRows16(t, ys, us, vs, 2, n, kRows, px, start(got.data()), stepU, stepV)
                     : vector.turnRows32 &&
                           vector.turnRows32(t, ys, us, vs, 2, n, kRows, words.data(), bytes, start(got.data()), stepU, stepV);
      if (!turned) {
        MakeTurnedRows(vector, t, bytes, ys, us, vs, n, kRows, px, words.data());
        TurnRows(vector, bytes, px, words.data(), n, kRows, start(got.data()), stepU, stepV);
      }
      ASSERT_TRUE(std::equal(want.data(), want.data() + size, got.data()));
    }
  }
}

// A whole turned picture of 32 or 96 rows of n 16-, 24- or 32-bit pixels (`bytes`) in one
// turnRows16 or turnRows32 call, against the portable rows and turn: the destination's lines a
// whole number of 64 bytes apart, or not, and its first pixel at each kind of place in a line
// (on it, a pair of pixels in, 16 or 44 bytes in, one pixel in), so that the kernel's groups
// start on whole lines and its first and last rows go together, rotated, into the two ends'
// lines. The buffer ends at a guard page before or after, and its bytes outside the picture
// stay as they were.
void TurnedPicturesEqualThePortableOnes(const RgbRowTables& t, int bytes, int n, std::mt19937& rng) {
  const RgbRowKernels& portable = PortableRgbRowKernels();
  const RgbRowKernels& vector = *Avx2RgbRowKernels();
  const size_t pairs = size_t(n + 1) / 2;
  for (const int rows : {32, 96}) {
    const testsupport::GuardedBytes luma(size_t(rows) * size_t(n)), u(size_t(rows / 2) * pairs),
        v(size_t(rows / 2) * pairs);
    for (const testsupport::GuardedBytes* b : {&luma, &u, &v})
      for (size_t i = 0; i < b->size(); ++i) b->data()[i] = uint8_t(rng());
    const uint8_t *ys[96], *us[96], *vs[96];
    for (int r = 0; r < rows; ++r)
      ys[r] = luma.data() + size_t(r) * size_t(n), us[r] = u.data() + size_t(r / 2) * pairs,
      vs[r] = v.data() + size_t(r / 2) * pairs;
    // The vector set's words hold a group (32 x n); the rows where it declines and the
    // portable rows, made once for every place below, hold the picture.
    std::vector<uint32_t> words(32 * size_t(n)), declined(size_t(rows) * size_t(n)),
        portableWords(size_t(rows) * size_t(n));
    uint16_t* const px = reinterpret_cast<uint16_t*>(words.data());
    const uint16_t* const portablePx = reinterpret_cast<const uint16_t*>(portableWords.data());
    MakeTurnedRows(portable, t, bytes, ys, us, vs, n, rows, reinterpret_cast<uint16_t*>(portableWords.data()),
                   portableWords.data());
    for (const int32_t pitch : {(rows * bytes + 63) / 64 * 64, rows * bytes + 6}) {
      const size_t picture = size_t(n - 1) * size_t(pitch) + size_t(rows * bytes);
      // Where the first routine pixel goes in a picture starting at byte 0, and the steps.
      const auto layout = [&](int o) {
        const bool upwards = o & 1, leftwards = o & 2;
        return std::tuple{(upwards ? ptrdiff_t(n - 1) * pitch : 0) + (leftwards ? (rows - 1) * bytes : 0),
                          upwards ? -ptrdiff_t(pitch) : ptrdiff_t(pitch), leftwards ? -ptrdiff_t(bytes) : ptrdiff_t(bytes)};
      };
      // The portable turns in each direction, each over the one before as the vector set's
      // are below. They store by plain steps from where they start, so one picture serves
      // every start and either guard (ASan bounds these buffers).
      std::vector<uint8_t> wants[4];
      for (int o = 0; o < 4; ++o) {
        wants[o] = o ? wants[o - 1] : std::vector<uint8_t>(picture, 0x5A);
        const auto [at, stepU, stepV] = layout(o);
        TurnRows(portable, bytes, portablePx, portableWords.data(), n, rows, wants[o].data() + at, stepU, stepV);
      }
      for (const int first : {0, 2 * bytes, 16, 44, bytes})
        for (const bool atStart : {true, false}) {
          testsupport::GuardedBytes got(size_t(first) + picture, atStart, 0x5A);
          for (int o = 0; o < 4; ++o) {
            SCOPED_TRACE(testing::Message() << "turned picture of " << rows << " rows of " << bytes << "-byte pixels, pitch "
                                            << pitch << " at " << first
                                            << (atStart ? " after a guard" : " before a guard") << " o" << o);
            const auto [at, stepU, stepV] = layout(o);
            uint8_t* const to = got.data() + first + at;
            const bool turned =
                bytes == 2 ? vector.turnRows16 && vector.turnRows16(t, ys, us, vs, 2, n, rows, px, to, stepU, stepV)
                           : vector.turnRows32 && vector.turnRows32(t, ys, us, vs, 2, n, rows, words.data(), bytes, to,
                                                                   stepU, stepV);
            if (!turned) {
              uint16_t* const declinedPx = reinterpret_cast<uint16_t*>(declined.data());
              MakeTurnedRows(vector, t, bytes, ys, us, vs, n, rows, declinedPx, declined.data());
              TurnRows(vector, bytes, declinedPx, declined.data(), n, rows, to, stepU, stepV);
            }
            ASSERT_TRUE(std::all_of(got.data(), got.data() + first, [](uint8_t b) { return b == 0x5A; }));
            ASSERT_TRUE(std::equal(wants[o].begin(), wants[o].end(), got.data() + first));
          }
        }
    }
  }
}

// RGB565 rows without diffusion from chroma a pair, which the vector kernels make in 16-bit
// lanes when no sum can leave its clamp span: each matrix and range unadjusted (and mildly
// adjusted), as the portable kernels give them, a row at a time, two rows sharing their chroma,
// groups of rows, and whole turned groups stored across a destination; and the same tables
// with their clamp spans cut, where it gives way to the general form. Samples end at guard
// pages; the longest rows pass the kernels' limit.
TEST(LevelThree, VectorRgb565HalvesEqualThePortableRows) {
  const std::vector<RgbRowKernelForm> forms = RgbRowKernelForms();
  if (forms.empty()) GTEST_SKIP() << "no vector row kernels";
  const RgbRowKernels& portable = PortableRgbRowKernels();
  const TablesCase cases[] = {
      {kFormatI420, 0, 0, 0},
      {kFormatI420 | kMatrixFullRange, 0, 0, 0},
      {kFormatI420 | kMatrixBt709, 0, 0, 0},
      {kFormatI420 | kMatrixBt709 | kMatrixFullRange, 0, 0, 0},
      {kFormatI420, 10, -10, 10},
      {kFormatI420 | kMatrixFullRange, -128, 128, 128},
  };
  std::mt19937 rng(61);
  for (const TablesCase& k : cases) {
    const BuiltTables made(kFormatRgb565, k.src, k.brightness, k.contrast, k.saturation);
    ASSERT_NE(made.c, nullptr);
    const RgbRowTables& built = made.t;
    const CutTables cut(built);
    EXPECT_TRUE(built.halves565) << std::hex << k.src;
    EXPECT_FALSE(cut.t.halves565) << std::hex << k.src;
    // 130, 224, 161 and 2047 end a step of 64 in (2, 32, 33 and 63 pixels): the rows of byte
    // look-ups take the pixels after the whole steps as one step more, up to 32 of them (after
    // an even and an odd count of whole steps) in one vector of sums.
    for (const int n : {1, 2, 3, 15, 16, 17, 31, 32, 33, 37, 63, 64, 65, 130, 161, 224, 640, 2047, 2048, 2049}) {
      // The tables' chroma terms split from the words (AVX2) and looked up (AVX-512, where
      // the processor has it, by words and by bytes).
      for (const RgbRowKernelForm& f : forms)
        for (const RgbRowTables* tables : {&built, &cut.t}) {
          const RgbRowKernels* const vector = f.set;
          const int form = f.form;
          const AllowAvx512 allow(form > 0, form == 2);
          const RgbRowTables& t = *tables;
          SCOPED_TRACE(testing::Message() << std::hex << k.src << std::dec << " n " << n << " cut "
                                          << (tables == &cut.t) << " " << f.name << " form " << form);
          const PairRowSamples samples(n, int(rng() % 3), false, rng);
          const testsupport::GuardedBytes &y0 = samples.y0, &y1 = samples.y1, &u = samples.u, &v = samples.v;
          std::vector<uint16_t> want(static_cast<size_t>(n)), got(static_cast<size_t>(n));
          uint32_t none[3] = {};
          portable.run16(t, false, y0.data(), u.data(), v.data(), 2, n, none, want.data());
          vector->run16(t, false, y0.data(), u.data(), v.data(), 2, n, none, got.data());
          ASSERT_EQ(want, got);
          // Groups of four rows: the first two share their chroma, the third reads the chroma
          // reversed, the fourth the first's again; from row 8 on, twos sharing their chroma
          // one after another, as in 4:2:0 pictures (the chroma reversed every other two);
          // half a group, once, four and five times over (more rows than a group the kernel
          // looks up at once). Into contiguous rows, and straight into a picture whose rows lie
          // a pixel more than a row apart, going down and going up, ending at a guard page.
          const std::vector<uint8_t> uBack(u.data(), u.data() + (n + 1) / 2),
              vBack(uBack.rbegin(), uBack.rend());
          const uint8_t* ys[20];
          const uint8_t *us[20], *vs[20];
          for (int r = 0; r < 20; ++r) {
            const bool back = r < 8 ? r % 4 == 2 : r / 2 % 2 == 1;
            ys[r] = (r % 4 == 1 || r % 4 == 2 ? y1 : y0).data();
            us[r] = back ? uBack.data() : u.data();
            vs[r] = back ? vBack.data() : v.data();
          }
          for (const int rows : {2, 4, 16, 20}) {
            std::vector<uint16_t> rowsWant(size_t(rows) * size_t(n)), rowsGot(size_t(rows) * size_t(n));
            uint32_t errs[60] = {};
            portable.rows16(t, false, ys, us, vs, 2, n, rows, errs, rowsWant.data());
            vector->rows16(t, false, ys, us, vs, 2, n, rows, errs, rowsGot.data());
            ASSERT_EQ(rowsWant, rowsGot) << rows << " rows";
            const ptrdiff_t apart = n + 1, pixels = (rows - 1) * apart + n;
            // Mirrored too (pixel i of a row i pixels left of its first), where the vector set
            // takes the rows.
            for (const RgbRowKernels* kernels : {vector, &portable})
              for (int layout = 0; layout < 4; ++layout) {
                const bool up = layout & 1, mirrored = layout & 2;
                if (mirrored && (kernels != vector || !vector->mirroredRuns16)) continue;
                const testsupport::GuardedBytes picture(size_t(pixels) * 2, up, 0x5A);
                uint16_t* const first =
                    reinterpret_cast<uint16_t*>(picture.data()) + (up ? pixels - n : 0) + (mirrored ? n - 1 : 0);
                if (!mirrored)
                  kernels->runs16(t, ys, us, vs, 2, n, rows, first, up ? -apart : apart);
                else if (!vector->mirroredRuns16(t, ys, us, vs, 2, n, rows, first, up ? -apart : apart))
                  continue;
                for (int r = 0; r < rows; ++r) {
                  const uint16_t* const row = first + r * (up ? -apart : apart) - (mirrored ? n - 1 : 0);
                  const uint16_t* const want = rowsWant.data() + ptrdiff_t(r) * n;
                  // No copy of the row: this test's rows are many and long.
                  bool same = true;
                  if (!mirrored)
                    same = std::memcmp(row, want, size_t(n) * 2) == 0;
                  else
                    for (int i = 0; i < n && same; ++i) same = row[n - 1 - i] == want[i];
                  ASSERT_TRUE(same) << rows << " rows layout " << layout << " row " << r << " vector " << (kernels == vector);
                }
                // The pixel between rows stays as it was.
                for (int r = 0; r + 1 < rows; ++r) {
                  const ptrdiff_t gap = (up ? pixels - n - r * apart - 1 : r * apart + n);
                  ASSERT_EQ(picture.data()[gap * 2], 0x5A);
                  ASSERT_EQ(picture.data()[gap * 2 + 1], 0x5A);
                }
              }
          }
          // Whole turned groups, as the 24-bit rows' test turns them.
          if ((form > 0 && n <= 640) || (form == 2 && tables == &built)) TurnedGroupsEqualThePortableOnes(t, 2, n, rng);
          if (form == 2 && tables == &built && n >= 63 && n <= 640) TurnedPicturesEqualThePortableOnes(t, 2, n, rng);
        }
    }
  }
}

bool Avx512Rows() { return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"); }

// The four rows ys, us, vs (the first two sharing their chroma) stored straight into a picture
// by the vector set as 3- and 4-byte pixels, along the rows and mirrored, the rows going down
// and up and lying a byte more than a row apart, the picture ending at a guard page: each
// row's pixels are the low bytes of its words, and the bytes between rows stay as they were.
// Where the set declines the rows it writes nothing; `takes` says that it must take them.
void PictureRunsEqualTheWords(const RgbRowKernels& vector, const RgbRowTables& t, const uint8_t* const* ys,
                              const uint8_t* const* us, const uint8_t* const* vs, int n,
                              const std::vector<uint32_t>& words, bool takes) {
  for (const int size : {3, 4})
    for (int layout = 0; layout < 4; ++layout) {
      const bool up = layout & 1, mirrored = layout & 2;
      const ptrdiff_t row = ptrdiff_t(n) * size, apart = row + 1, span = 3 * apart + row;
      const testsupport::GuardedBytes picture(size_t(span), up, 0x5A);
      uint8_t* const first = picture.data() + (up ? 3 * apart : 0) + (mirrored ? row - size : 0);
      const bool took = vector.pictureRuns32(t, ys, us, vs, 2, n, 4, size, first, up ? -apart : apart, mirrored);
      SCOPED_TRACE(testing::Message() << "size " << size << " layout " << layout);
      ASSERT_TRUE(took || !takes);
      if (!took) {
        ASSERT_EQ(std::count(picture.data(), picture.data() + span, uint8_t(0x5A)), span);
        continue;
      }
      for (int r = 0; r < 4; ++r)
        for (int i = 0; i < n; ++i) {
          const uint8_t* const at = first + r * (up ? -apart : apart) + (mirrored ? -i : i) * size;
          ASSERT_EQ(0, std::memcmp(at, &words[size_t(r) * size_t(n) + size_t(i)], size_t(size)))
              << "row " << r << " pixel " << i;
        }
      // The gaps between rows: three bytes, none written (some pixels' bytes may be 0x5A too).
      for (int r = 0; r < 3; ++r) ASSERT_EQ(picture.data()[r * apart + row], 0x5A) << "gap " << r;
    }
}

// 24-bit rows without diffusion from chroma a pair, which the vector kernels make in 16-bit
// lanes sixty-four pixels a step (AVX-512) when no sum can leave its clamp span: each matrix and
// range, mild and extreme adjustments, the channels' bytes in three orders, as the portable
// kernels give them, a row at a time, two rows sharing their chroma, a turned group's rows
// as words (two chroma rows, each shared by two rows), the same rows straight into pictures,
// whole turned groups stored across a destination and whole turned pictures; the tables with their clamp spans cut
// give way to the general form. Samples and outputs end at guard pages; the longest rows pass
// the kernels' chroma stretch.
TEST(LevelThree, VectorRgb24HalvesEqualThePortableRows) {
  const std::vector<RgbRowKernelForm> forms = RgbRowKernelForms();
  if (forms.empty()) GTEST_SKIP() << "no vector row kernels";
  const RgbRowKernels& portable = PortableRgbRowKernels();
  const TablesCase cases[] = {
      {kFormatI420, 0, 0, 0, true},
      {kFormatI420 | kMatrixFullRange, 0, 0, 0, true},
      {kFormatI420 | kMatrixBt709, 0, 0, 0, true},
      {kFormatI420 | kMatrixBt709 | kMatrixFullRange, 0, 0, 0, true},
      {kFormatI420, 10, -10, 10, false},
      {kFormatI420 | kMatrixFullRange, -128, 128, 128, false},
      {kFormatI420 | kMatrixBt709, 128, -128, -128, false},
  };
  std::mt19937 rng(67);
  for (const TablesCase& k : cases) {
    const BuiltTables made(kFormatRgb24, k.src, k.brightness, k.contrast, k.saturation);
    ASSERT_NE(made.c, nullptr);
    const RgbRowTables& built = made.t;
    const CutTables cut(built);
    // Red and blue in each other's bytes, and green first.
    RgbRowTables swapped = built, greenFirst = built;
    std::swap(swapped.field[0], swapped.field[2]);
    SetPairLanes(swapped);
    std::swap(greenFirst.field[0], greenFirst.field[1]);
    SetPairLanes(greenFirst);
    if (k.fits) {
      EXPECT_TRUE(built.halves24 && swapped.halves24 && greenFirst.halves24) << std::hex << k.src;
      EXPECT_FALSE(cut.t.halves24) << std::hex << k.src;
    }
    for (const int n : {1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 640, 2047, 2048, 2049, 4161})
      for (const RgbRowKernelForm& f : forms)
        for (int which = 0; which < 4; ++which) {
          const RgbRowKernels* const vector = f.set;
          const int form = f.form;
          const AllowAvx512 allow(form > 0, form == 2);
          const RgbRowTables& t = which == 0 ? built : which == 1 ? cut.t : which == 2 ? swapped : greenFirst;
          SCOPED_TRACE(testing::Message() << std::hex << k.src << std::dec << " n " << n << " tables "
                                          << which << " " << f.name << " form " << form);
          const size_t bytes = 3 * size_t(n);
          const PairRowSamples samples(n, int(rng() % 3), true, rng);
          const testsupport::GuardedBytes &y0 = samples.y0, &y1 = samples.y1, &u = samples.u, &v = samples.v;
          std::vector<uint8_t> want0(bytes), want1(bytes);
          portable.run24(t, y0.data(), u.data(), v.data(), 2, n, want0.data());
          portable.run24(t, y1.data(), u.data(), v.data(), 2, n, want1.data());
          testsupport::GuardedBytes one(bytes + 1), out0(bytes), out1(bytes + 1);
          vector->run24(t, y0.data(), u.data(), v.data(), 2, n, one.data() + 1);
          ASSERT_TRUE(std::equal(want0.begin(), want0.end(), one.data() + 1));
          vector->run24Pair(t, y0.data(), y1.data(), u.data(), v.data(), 2, n, out0.data(), out1.data() + 1);
          ASSERT_TRUE(std::equal(want0.begin(), want0.end(), out0.data()));
          ASSERT_TRUE(std::equal(want1.begin(), want1.end(), out1.data() + 1));
          const uint8_t* const ys[4] = {y0.data(), y1.data(), y1.data(), y0.data()};
          const uint8_t* const us[4] = {u.data(), u.data(), v.data(), v.data()};
          const uint8_t* const vs[4] = {v.data(), v.data(), u.data(), u.data()};
          std::vector<uint32_t> wantWords(4 * size_t(n));
          portable.rows32(t, ys, us, vs, 2, n, 4, wantWords.data());
          testsupport::GuardedBytes words(4 * wantWords.size());
          vector->rows32(t, ys, us, vs, 2, n, 4, reinterpret_cast<uint32_t*>(words.data()));
          ASSERT_EQ(0, std::memcmp(wantWords.data(), words.data(), words.size()));
          // Straight into pictures with the AVX-512 form (the forms of its look-ups are the
          // rows' above) and with the AVX2 one.
          if ((form == 2 || form == 0) && (which == 0 || which == 2))
            PictureRunsEqualTheWords(*vector, t, ys, us, vs, n, wantWords,
                                     k.fits && n >= 64 && (form == 0 || Avx512Rows()));
          // With the AVX-512 forms (the AVX2 one turns no group straight); long rows' groups (past
          // a chunk of the kernels) with one set of tables and form. As 24- and 32-bit pixels.
          if ((form > 0 && n <= 640) || (form == 2 && which == 0))
            for (const int size : {3, 4}) {
              TurnedGroupsEqualThePortableOnes(t, size, n, rng);
              if (form == 2 && which % 2 == 0 && n >= 63 && n <= 640) TurnedPicturesEqualThePortableOnes(t, size, n, rng);
            }
        }
  }
}

// A copy of the tables whose chroma words put pairs' red or blue sums at the edge of the carry
// from their low halves into their high halves: pair j (U and V sample j, both pixels of luma
// luma[j]) has lo(Y) + lo(C) = 65535 or 65536 for one plane C (V for red in even pairs, U for
// blue in odd ones; with the carry in every second pair of each), with the high halves one
// short of the channel's next clamp index, so that the carry alone moves the pixel. The other
// plane's low half moves the other way, which keeps green's sum as it was. Only words that
// move a little are changed (`edges` counts them), so that the tables keep their form.
struct CarryEdgeTables {
  alignas(4) uint8_t words[2][1024];  // U's, then V's
  uint8_t luma[256];
  int edges = 0;
  RgbRowTables t;
  explicit CarryEdgeTables(const RgbRowTables& from) : t(from) {
    std::memcpy(words[0], from.uTable, 1024);
    std::memcpy(words[1], from.vTable, 1024);
    auto word = [&](int plane, int j) {
      uint32_t w;
      std::memcpy(&w, words[plane] + 4 * j, 4);
      return w;
    };
    for (int j = 0; j < 256; ++j) {
      const int plane = j & 1 ? 0 : 1, k = plane ? 0 : 2, carry = j >> 1 & 1;
      const uint32_t edge = word(plane, j), other = word(1 - plane, j);
      // The luma whose low half puts the edge nearest this plane's own low half.
      auto lowOf = [&](int l) { return (65536 - (l * from.yStep & 0xFFFF) - 1 + carry) & 0xFFFF; };
      auto apart = [&](int l) { return std::abs(int(int16_t(uint16_t(lowOf(l) - (edge & 0xFFFF))))); };
      int l = 1;
      for (int i = 2; i < 256; ++i)
        if ((i * from.yStep & 0xFFFF) != 0 && apart(i) < apart(l)) l = i;
      luma[j] = uint8_t(l);
      if (apart(l) > 24) continue;
      const uint32_t yHigh = uint32_t(l) * from.yStep >> 16, low = uint32_t(lowOf(l));
      const uint32_t moved = (low - edge) & 0xFFFF;
      // The high half one short of a multiple of the channel's index step.
      const uint32_t step = 1u << (from.shift[k] - 16);
      uint32_t high = edge >> 16;
      high -= (yHigh + high + 1) & (step - 1);
      const uint32_t otherWord = (other & 0xFFFF0000u) | ((other - moved) & 0xFFFF);
      const uint32_t edgeWord = high << 16 | low;
      std::memcpy(words[plane] + 4 * j, &edgeWord, 4);
      std::memcpy(words[1 - plane] + 4 * j, &otherWord, 4);
      ++edges;
    }
    t.uTable = words[0], t.vTable = words[1];
    SetPairLanes(t);
  }
};

// The vector rows of the 16-bit sums against the portable ones where the carry from the low
// halves alone decides a pixel (CarryEdgeTables): RGB565 and 24-bit rows, each matrix and
// range, whole steps and a ragged end, every form of the chroma terms.
TEST(LevelThree, VectorHalvesCarryLikeThePortableRows) {
  const std::vector<RgbRowKernelForm> forms = RgbRowKernelForms();
  if (forms.empty()) GTEST_SKIP() << "no vector row kernels";
  const RgbRowKernels& portable = PortableRgbRowKernels();
  for (const uint32_t dst : {kFormatRgb565, kFormatRgb24})
    for (const TablesCase& k : {TablesCase{kFormatI420, 0, 0, 0}, TablesCase{kFormatI420 | kMatrixBt709, 0, 0, 0},
                                TablesCase{kFormatI420, 10, -10, 10}}) {
      const uint32_t src = k.src;
      const BuiltTables made(dst, src, k.brightness, k.contrast, k.saturation);
      ASSERT_NE(made.c, nullptr);
      const CarryEdgeTables edge(made.t);
      const RgbRowTables& t = edge.t;
      ASSERT_TRUE(dst == kFormatRgb565 ? t.halves565 : t.halves24) << std::hex << dst << " " << src;
      EXPECT_GE(edge.edges, 20) << std::hex << dst << " " << src;
      for (const int n : {512, 500})
        for (const RgbRowKernelForm& f : forms) {
          const RgbRowKernels* const vector = f.set;
          const AllowAvx512 allow(f.form > 0, f.form == 2);
          SCOPED_TRACE(testing::Message() << std::hex << dst << " " << src << std::dec << " n " << n << " "
                                          << f.name << " form " << f.form);
          testsupport::GuardedBytes y(static_cast<size_t>(n)), u(size_t(n + 1) / 2), v(size_t(n + 1) / 2);
          for (int i = 0; i < n; ++i) y.data()[i] = edge.luma[i / 2];
          for (int j = 0; j < (n + 1) / 2; ++j) u.data()[j] = v.data()[j] = uint8_t(j);
          uint32_t none[3] = {};
          if (dst == kFormatRgb565) {
            std::vector<uint16_t> want(static_cast<size_t>(n)), got(static_cast<size_t>(n));
            portable.run16(t, false, y.data(), u.data(), v.data(), 2, n, none, want.data());
            vector->run16(t, false, y.data(), u.data(), v.data(), 2, n, none, got.data());
            ASSERT_EQ(want, got);
          } else {
            std::vector<uint8_t> want(3 * size_t(n)), got(3 * size_t(n));
            portable.run24(t, y.data(), u.data(), v.data(), 2, n, want.data());
            vector->run24(t, y.data(), u.data(), v.data(), 2, n, got.data());
            ASSERT_EQ(want, got);
            const uint8_t* const ys[2] = {y.data(), y.data()};
            const uint8_t* const us[2] = {u.data(), u.data()};
            const uint8_t* const vs[2] = {v.data(), v.data()};
            std::vector<uint32_t> wantWords(2 * size_t(n)), gotWords(2 * size_t(n));
            portable.rows32(t, ys, us, vs, 2, n, 2, wantWords.data());
            vector->rows32(t, ys, us, vs, 2, n, 2, gotWords.data());
            ASSERT_EQ(wantWords, gotWords);
          }
        }
    }
}

// Red's and blue's carries fold into their chroma terms for studio-range pictures as they come
// (and at many adjustments, not all): the folded rows give the portable rows' bytes for every
// luma value with every chroma sample, and so do the carrying rows of tables whose carries do
// not fold, in each vector form.
TEST(LevelThree, FoldedCarriesGiveThePortableBytesForEveryLumaWithEveryChroma) {
  const std::vector<RgbRowKernelForm> forms = RgbRowKernelForms();
  if (forms.empty()) GTEST_SKIP() << "no vector row kernels";
  const RgbRowKernels& portable = PortableRgbRowKernels();
  struct Case {
    TablesCase tables;
    bool folds;
  };
  const Case cases[] = {{{kFormatI420, 0, 0, 0}, true},
                        {{kFormatI420 | kMatrixBt709, 0, 0, 0}, true},
                        {{kFormatI420, -128, -96, -128}, true},
                        {{kFormatI420, -128, -112, 0}, false},
                        {{kFormatI420 | kMatrixFullRange, 0, 0, 0}, false}};
  // Pair j of row r has luma j + r (mod 256) in both pixels, U sample 255 - j and V sample j.
  constexpr int kRows = 256, kN = 512;
  std::vector<uint8_t> luma(size_t(kRows) * kN), u(kN / 2), v(kN / 2);
  for (int j = 0; j < kN / 2; ++j) u[size_t(j)] = uint8_t(255 - j), v[size_t(j)] = uint8_t(j);
  const uint8_t* ys[kRows];
  const uint8_t *us[kRows], *vs[kRows];
  for (int r = 0; r < kRows; ++r) {
    for (int i = 0; i < kN; ++i) luma[size_t(r) * kN + size_t(i)] = uint8_t(i / 2 + r);
    ys[r] = luma.data() + size_t(r) * kN, us[r] = u.data(), vs[r] = v.data();
  }
  for (const Case& k : cases) {
    const TablesCase& c = k.tables;
    const BuiltTables made(kFormatRgb565, c.src, c.brightness, c.contrast, c.saturation);
    ASSERT_NE(made.c, nullptr);
    const RgbRowTables& t = made.t;
    SCOPED_TRACE(testing::Message() << std::hex << c.src << std::dec << " adjusted " << c.brightness << " "
                                    << c.contrast << " " << c.saturation);
    ASSERT_TRUE(t.halves565);
    EXPECT_EQ(t.folded565, k.folds);
    std::vector<uint16_t> want(size_t(kRows) * kN), got(want.size());
    std::vector<uint32_t> errs(3 * kRows);
    portable.rows16(t, false, ys, us, vs, 2, kN, kRows, errs.data(), want.data());
    for (const RgbRowKernelForm& f : forms) {
      const AllowAvx512 allow(f.form > 0, f.form == 2);
      f.set->rows16(t, false, ys, us, vs, 2, kN, kRows, errs.data(), got.data());
      ASSERT_EQ(want, got) << f.name << " form " << f.form;
    }
  }
}

// Rows of `bytes`-byte pixels (px's words, 16-bit pixels their low halves) stored by the
// portable turned store from `a` on and by the vector one from `b` on.
void StoreBoth(const RgbRowKernels& vector, const std::vector<uint32_t>& px, int rows, int n, int bytes, uint8_t* a,
               uint8_t* b, ptrdiff_t stepU, ptrdiff_t stepV, bool doubled) {
  const RgbRowKernels& portable = PortableRgbRowKernels();
  if (bytes == 2) {
    const std::vector<uint16_t> px16(px.begin(), px.end());
    portable.turn16(px16.data(), rows, n, a, stepU, stepV, doubled);
    vector.turn16(px16.data(), rows, n, b, stepU, stepV, doubled);
  } else {
    portable.turn32(px.data(), rows, n, bytes, a, stepU, stepV);
    vector.turn32(px.data(), rows, n, bytes, b, stepU, stepV);
  }
}

TEST(LevelThree, VectorTurnedStoresEqualThePortableOnes) {
  // Up to 32 routine rows stored across a destination in each direction, doubled or not,
  // at odd pitches and odd starts, against guard pages before and after the pixels, with the
  // AVX-512 forms allowed and refused, and by the SSE2 set.
  if (RgbRowKernelSets().empty()) GTEST_SKIP() << "no vector row kernels";
  std::mt19937 rng(53);
  struct Form {
    const RgbRowKernels* set;
    bool wide;
    int bytes;
  };
  const RgbRowKernels* const avx2 = Avx2RgbRowKernels();
  std::vector<Form> forms;
  if (avx2) forms = {Form{avx2, true, 2}, Form{avx2, true, 3}, Form{avx2, true, 4}, Form{avx2, false, 2}};
  if (const RgbRowKernels* sse2 = Sse2RgbRowKernels())
    for (const int bytes : {2, 3, 4}) forms.push_back(Form{sse2, false, bytes});
  for (const Form form : forms) {
    const RgbRowKernels* const vector = form.set;
    const bool wide = form.wide;
    const int bytes = form.bytes;
    const AllowAvx512 allow(wide);
    for (const bool doubled : {false, true}) {
      if (doubled && bytes != 2) continue;
      for (const int rows : {1, 2, 5, 8, 16, 21, 24, 32}) {
        for (const int n : {1, 7, 8, 9, 16, 23, 37, 48, 71}) {
          for (int o = 0; o < 4; ++o) {
            const int s = doubled ? 2 : 1;
            const int across = rows * s, down = n * s;  // destination pixels a row, and rows
            const int32_t pitch = across * bytes + int32_t(rng() % 9);
            const size_t size = size_t(down - 1) * pitch + size_t(across) * bytes;
            const bool upwards = o & 1, leftwards = o & 2;
            SCOPED_TRACE(testing::Message() << "bytes " << bytes << " doubled " << doubled << " rows " << rows
                                            << " n " << n << " o" << o << " wide " << wide << " SSE2 "
                                            << (vector != avx2));
            std::vector<uint32_t> px(size_t(rows) * n);
            for (uint32_t& w : px) w = bytes == 2 ? rng() & 0xFFFF : rng();
            for (int form = 0; form < 4; ++form) {
              const bool guardAtStart = form & 1;
              const AllowAvx512 allow(form < 2);
              testsupport::GuardedBytes a(size, guardAtStart, 0x5A), b(size, guardAtStart, 0x5A);
              // The routine's first pixel lies at the corner its directions start from.
              auto start = [&](uint8_t* d) {
                return d + (upwards ? ptrdiff_t(down - 1) * pitch : 0) + (leftwards ? ptrdiff_t(across - 1) * bytes : 0);
              };
              const ptrdiff_t stepU = upwards ? -pitch : pitch, stepV = leftwards ? -bytes : bytes;
              StoreBoth(*vector, px, rows, n, bytes, start(a.data()), start(b.data()), stepU, stepV, doubled);
              ASSERT_TRUE(std::equal(a.data(), a.data() + size, b.data()));
              // The portable store itself: every pixel where the steps put it.
              for (int i = 0; i < n; ++i)
                for (int j = 0; j < rows; ++j) {
                  const uint8_t* at = start(a.data()) + ptrdiff_t(i) * s * stepU + ptrdiff_t(j) * s * stepV;
                  for (int byte = 0; byte < bytes; ++byte)
                    ASSERT_EQ(at[byte], uint8_t(px[size_t(j) * n + i] >> (8 * byte))) << i << "," << j;
                }
            }
          }
        }
      }
    }
  }
}

TEST(LevelThree, VectorMirroredStoresEqualThePortableOnes) {
  // Routine rows stored leftwards along destination rows (a mirrored picture), going down or
  // up, at odd pitches, against a guard page before or after the pixels: ragged ends and rows
  // of fewer pixels than a vector, with the AVX-512 forms allowed and refused.
  const RgbRowKernels* vector = Avx2RgbRowKernels();
  if (!vector) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(59);
  for (const int bytes : {2, 3, 4})
    for (const int rows : {1, 3, 16})
      for (const int n : {1, 7, 8, 15, 16, 17, 31, 32, 33, 48, 63, 100})
        for (int form = 0; form < 8; ++form) {
          const bool wide = form & 1, upwards = form & 2, guardAtStart = form & 4;
          const AllowAvx512 allow(wide);
          SCOPED_TRACE(testing::Message() << "bytes " << bytes << " rows " << rows << " n " << n << " form " << form);
          const int32_t pitch = n * bytes + int32_t(rng() % 9);
          const size_t size = size_t(rows - 1) * pitch + size_t(n) * bytes;
          std::vector<uint32_t> px(size_t(rows) * n);
          for (uint32_t& w : px) w = bytes == 2 ? rng() & 0xFFFF : rng();
          testsupport::GuardedBytes a(size, guardAtStart, 0x5A), b(size, guardAtStart, 0x5A);
          // Routine pixel (0, 0) at the right end of the first row it stores.
          auto start = [&](uint8_t* d) { return d + (upwards ? ptrdiff_t(rows - 1) * pitch : 0) + ptrdiff_t(n - 1) * bytes; };
          const ptrdiff_t stepU = -bytes, stepV = upwards ? -pitch : pitch;
          StoreBoth(*vector, px, rows, n, bytes, start(a.data()), start(b.data()), stepU, stepV, false);
          ASSERT_TRUE(std::equal(a.data(), a.data() + size, b.data()));
          for (int j = 0; j < rows; ++j)
            for (int i = 0; i < n; ++i)
              for (int byte = 0; byte < bytes; ++byte)
                ASSERT_EQ(start(b.data())[j * stepV + i * stepU + byte], uint8_t(px[size_t(j) * n + i] >> (8 * byte)))
                    << i << "," << j;
        }
}

// Each vector set's scaled rows against the portable ones.
void ScaledRowKernelsEqualThePortableOnes(const RgbRowKernels* vector) {
  const RgbRowKernels& portable = PortableRgbRowKernels();
  std::mt19937 rng(47);
  for (const uint32_t dst : {kFormatRgb565, 0x15001454u, kFormatRgb24, kFormatRgb32}) {
    for (const int strength : {0, 128}) {  // 128: sums beyond the clamp tables' spans
      BlitParams p = Params(3);
      p.brightness = strength / 2, p.contrast = strength, p.saturation = strength;
      const BlitFormat df{dst, 64, 64, nullptr}, sf{kFormatI420, 64, 64, nullptr};
      BlitContext* c = nullptr;
      ASSERT_EQ(BlitCodeGenCreate(&df, &sf, &p, &c), 0);
      const RgbRowTables built = RgbRowTablesOf(*c);
      const CutTables cut(built);
      const bool sixteen = c->dst.bitsPerPixel == 16;
      for (int round = 0; round < 40; ++round) {
        const RgbRowTables& t = round % 4 >= 2 ? cut.t : built;
        // Source rows of `width` samples; the columns step through them as a scale would,
        // forwards or backwards, or jump about; chroma a column a pixel or a pair. Each row ends
        // against an unreadable page, so that a read past it faults.
        const int n = 1 + int(rng() % 400), width = 1 + int(rng() % 700), every = 1 + int(rng() % 2);
        const int pattern = round % 3;
        const uint32_t step = 1 + rng() % (3 << 16);
        std::vector<int> luma(n), chroma((n + every - 1) / every);
        for (int i = 0; i < n; ++i) {
          const int forwards = int((uint64_t(i) * step >> 16) % uint32_t(width));
          luma[i] = pattern == 0 ? forwards : pattern == 1 ? width - 1 - forwards : int(rng() % uint32_t(width));
        }
        for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = luma[i * every] / 2;
        testsupport::GuardedBytes yRow{size_t(width)}, uRow{size_t(width / 2 + 1)}, vRow{size_t(width / 2 + 1)};
        for (const auto* row : {&yRow, &uRow, &vRow})
          for (size_t i = 0; i < row->size(); ++i) row->data()[i] = uint8_t(rng());
        const std::span<const uint8_t> y(yRow.data(), yRow.size()), u(uRow.data(), uRow.size()),
            v(vRow.data(), vRow.size());
        // Four-byte reads allowed up to the rows' ends, or (every fourth round) nowhere.
        const bool wide = round % 4 != 3;
        const RowColumns cols{luma.data(), chroma.data(), every, wide ? int(y.size()) - 3 : 0,
                              wide ? int(u.size()) - 3 : 0};
        SCOPED_TRACE(testing::Message() << std::hex << dst << std::dec << " strength " << strength << " n " << n
                                        << " pattern " << pattern << " every " << every);
        if (sixteen) {
          // 16-bit tables keep every sum inside the spans; a narrowed span makes the vector
          // kernels look the bytes up in the table, as they must for sums outside it.
          RgbRowTables narrowed = t;
          for (int ch = 0; ch < 3; ++ch) narrowed.clampHi[ch] = (t.clampLo[ch] + t.clampHi[ch]) / 2;
          SetPairLanes(narrowed);
          for (const bool diffuse : {false, true}) {
            uint32_t errA[3], errB[3];
            for (int ch = 0; ch < 3; ++ch) errA[ch] = errB[ch] = (uint32_t(rng()) << 20) & t.err[ch];
            std::vector<uint16_t> a(n), b(n), c(n);
            uint32_t errC[3] = {errA[0], errA[1], errA[2]};
            portable.cols16(t, diffuse, y.data(), u.data(), v.data(), cols, n, errA, a.data());
            vector->cols16(t, diffuse, y.data(), u.data(), v.data(), cols, n, errB, b.data());
            vector->cols16(narrowed, diffuse, y.data(), u.data(), v.data(), cols, n, errC, c.data());
            ASSERT_EQ(a, b) << diffuse;
            ASSERT_EQ(a, c) << diffuse << " narrowed";
            for (int ch = 0; ch < 3; ++ch) {
              ASSERT_EQ(errA[ch], errB[ch]);
              ASSERT_EQ(errA[ch], errC[ch]);
            }
            // With room for the chroma words and the luma reads: filled by one row, taken as
            // they are by the next.
            std::vector<uint32_t> uWords(chroma.size()), vWords(chroma.size());
            std::vector<LumaRead> reads(size_t(n) / 16 + 1);
            RowColumns keeping = cols;
            keeping.uWords = uWords.data(), keeping.vWords = vWords.data(), keeping.lumaReads = reads.data();
            for (const bool kept : {false, true}) {
              keeping.kept = keeping.lumaKept = kept;
              uint32_t errD[3] = {errC[0], errC[1], errC[2]};
              std::vector<uint16_t> d(n);
              for (int ch = 0; ch < 3; ++ch) errD[ch] = errB[ch] = (uint32_t(rng()) << 20) & t.err[ch];
              portable.cols16(t, diffuse, y.data(), u.data(), v.data(), cols, n, errB, b.data());
              vector->cols16(t, diffuse, y.data(), u.data(), v.data(), keeping, n, errD, d.data());
              ASSERT_EQ(b, d) << diffuse << " kept " << kept;
            }
          }
        } else {
          std::vector<uint32_t> a(n), b(n);
          portable.cols32(t, y.data(), u.data(), v.data(), cols, n, a.data());
          vector->cols32(t, y.data(), u.data(), v.data(), cols, n, b.data());
          ASSERT_EQ(a, b);
        }
      }
      BlitContextDestroy(c);
    }
  }
}

TEST(LevelThree, VectorScaledRowKernelsEqualThePortableOnes) {
  ForEachRgbRowKernelSet(ScaledRowKernelsEqualThePortableOnes);
}

TEST(LevelThree, RowsSharingChromaGiveTheSameBytesAsSingleRows) {
  // 24-bit rows reading the same chroma rows are converted two at a time: the whole picture,
  // and bands starting at odd and even rows, must equal the rows converted one by one, in
  // every orientation, with either kernel set.
  for (const uint32_t code : {kFormatI420, kYuv422Planar}) {
    for (const bool vectors : {true, false}) {
      AllowVectorRgbRowKernels(vectors);
      for (int o = 0; o < 8; ++o) {
        SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " vectors " << vectors << " o" << o);
        Picture src(code, 101, 77, 3);
        src.Noise(o + 7);
        const int w = (o & 1) ? 77 : 101, h = (o & 1) ? 101 : 77;
        Picture whole(kFormatRgb24, w, h), bands = whole, single = whole;
        const BlitParams p = Params(3, o);
        ASSERT_EQ(Convert(whole, src, p), 0);
        for (int top = 0, k = 0; top < h; ++k) {
          const int bottom = std::min(h, top + 3 + k % 4);  // 3 to 6 rows
          const BlitRect band{0, top, w, bottom};
          ASSERT_EQ(Convert(bands, src, p, &band), 0);
          top = bottom;
        }
        for (int y = 0; y < h; ++y) {
          const BlitRect row{0, y, w, y + 1};
          ASSERT_EQ(Convert(single, src, p, &row), 0);
        }
        EXPECT_EQ(whole.planes[0].bytes, single.planes[0].bytes);
        EXPECT_EQ(bands.planes[0].bytes, single.planes[0].bytes);
        EXPECT_TRUE(whole.GuardsIntact() && bands.GuardsIntact());
      }
    }
  }
  AllowVectorRgbRowKernels(true);
}

TEST(LevelThree, ConversionsAreTheSameWithoutVectorKernels) {
  // Sources of each chroma layout into every depth, one to one, doubled, enlarged and reduced
  // (by 3/4 as the player shows a 640x480 clip on a 480-wide panel, and to odd sizes), in
  // every orientation, with the adjustments pushing sums past the clamp tables' spans.
  const uint32_t sources[] = {kFormatI420, kYuv422Planar, kYuv444Planar, kFormatGrey};
  // The last source's rows are wider than the converter's 256-pixel pieces.
  struct Size {
    int sw, sh, dw, dh;
  };
  const Size sizes[] = {{101, 77, 101, 77}, {101, 77, 202, 154}, {101, 77, 150, 120}, {101, 77, 76, 58},
                        {101, 77, 47, 31},  {101, 77, 33, 70},   {301, 23, 301, 23},  {301, 23, 226, 17}};
  for (const uint32_t dst : {kFormatRgb565, kFormatRgb24, kFormatRgb32}) {
    for (const uint32_t code : sources) {
      for (const auto& [sw, sh, dw, dh] : sizes) {
        for (int o = 0; o < 16; ++o) {
          SCOPED_TRACE(testing::Message() << std::hex << code << " -> " << dst << std::dec << " " << sw << "x" << sh
                                          << " to " << dw << "x" << dh << " o" << o);
          Picture src(code, sw, sh, 3), a(dst, (o & 1) ? dh : dw, (o & 1) ? dw : dh), b = a, c = a;
          src.Noise(o + dw);
          // Quality 3, then 1 (RGB565 without the error carried along the row).
          BlitParams p = Params(o < 8 ? 3 : 1, o % 8);
          if (o % 8 >= 6) p.contrast = p.saturation = 128;
          ASSERT_EQ(Convert(a, src, p), 0);
          AllowVectorRgbRowKernels(false);
          ASSERT_EQ(Convert(b, src, p), 0);
          AllowVectorRgbRowKernels(true);
          ASSERT_EQ(a.planes[0].bytes, b.planes[0].bytes);
          // The SSE2 set in the AVX2 set's place.
          AllowAvx2RgbRowKernels(false);
          ASSERT_EQ(Convert(c, src, p), 0);
          AllowAvx2RgbRowKernels(true);
          ASSERT_EQ(c.planes[0].bytes, b.planes[0].bytes);
        }
      }
    }
  }
}

TEST(LevelThree, StreamedPicturesEqualCachedOnes) {
  // Pictures large enough to be stored past the cache (here every picture, by lowering the
  // threshold) against the same conversions stored through it: rows along the picture and
  // mirrored, turned blocks, packed sources turned, packed RGB into planes; each destination
  // plane starting on a line and off it, its pitch whole lines and not, inside a margin that
  // must stay as it was; chroma looked up by bytes and by words.
  struct Case {
    uint32_t src, dst;
    int sw, sh, orientation;
  };
  const Case cases[] = {
      {kFormatI420, kFormatRgb565, 128, 96, 3},  {kFormatI420, kFormatRgb565, 136, 64, 1},
      {kFormatI420, kFormatRgb565, 160, 64, 5},  {kFormatI420, kFormatRgb565, 192, 34, 0},
      {kFormatI420, kFormatRgb565, 224, 30, 2},  {kFormatI420, kFormatRgb32, 128, 64, 3},
      {kFormatI420, kFormatRgb32, 96, 96, 1},    {kFormatYuyv, kFormatRgb565, 128, 96, 3},
      {kFormatYuyv, kFormatRgb565, 200, 64, 1},  {kFormatRgb24, kFormatI420, 256, 20, 0},
      {kFormatRgb24, kFormatI420, 200, 18, 0},
  };
  constexpr int kMargin = 256;
  for (const Case& k : cases) {
    const bool turned = k.orientation & 1;
    const int dw = turned ? k.sh : k.sw, dh = turned ? k.sw : k.sh;
    const bool planar = k.dst == kFormatI420;
    const int bytes = planar ? 1 : k.dst == kFormatRgb565 ? 2 : 4;
    Picture src(k.src, k.sw, k.sh);
    src.Noise(uint32_t(k.sw * 7 + k.orientation));
    for (const int start : {0, 16})
      for (const int extra : {0, 64, 2}) {
        // The planes one after another, each on a line plus `start`.
        const int32_t pitches[3] = {dw * bytes + extra, planar ? dw / 2 + extra : 0, planar ? dw / 2 + extra : 0};
        const int rows[3] = {dh, dh / 2, dh / 2};
        size_t at[3], size = 0;
        for (int p = 0; p < 3; ++p) {
          at[p] = kMargin + size + size_t(start);
          size = (size + size_t(start) + size_t(pitches[p]) * size_t(rows[p]) + 63) & ~size_t(63);
        }
        auto run = [&](size_t streamFrom) {
          std::vector<uint8_t> buffer(size + 2 * kMargin + 64, 0x5A);
          uint8_t* const line = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64;
          uint8_t* const planes[3] = {line + at[0], line + at[1], line + at[2]};
          StreamPicturesFrom(streamFrom);
          const BlitFormat df{k.dst, dw, dh, nullptr}, sf = src.format();
          const BlitParams params = Params(1, k.orientation);
          BlitHandle* h = nullptr;
          EXPECT_EQ(BlitCreate(&df, &sf, &params, &h), 0);
          StreamPicturesFrom(0);
          if (h) {
            EXPECT_EQ(BlitRun(h, planes, nullptr, pitches, src.Ptrs(), src.Pitches()), 0);
          }
          BlitDestroy(h);
          return std::vector<uint8_t>(line, line + size + 2 * kMargin);
        };
        for (const bool byteLookUps : {true, false}) {
          SCOPED_TRACE(testing::Message() << std::hex << k.src << " -> " << k.dst << std::dec << " " << k.sw << "x"
                                          << k.sh << " o" << k.orientation << " start " << start << " extra " << extra
                                          << " byte look-ups " << byteLookUps);
          const AllowAvx512 allow(true, byteLookUps);
          EXPECT_TRUE(run(1) == run(SIZE_MAX));
        }
      }
  }
}

// Runs only read a blit's kept row tables (so that threads may share them): every part a kernel
// looks up is made with them. Rows short and long, turned and packed, the byte look-ups allowed
// and not, several runs of each blit.
TEST(LevelThree, RunsLeaveTheKeptTablesAsMade) {
  struct Case {
    uint32_t src;
    int w, h, orientation;
  };
  const Case cases[] = {{kFormatI420, 40, 9, 0}, {kFormatI420, 640, 9, 0}, {kFormatI420, 9, 200, 3},
                        {kFormatYuyv, 300, 5, 0}, {kFormatI420 | kMatrixBt709, 33, 64, 5}};
  for (const Case& k : cases)
    for (const bool bytes : {true, false}) {
      SCOPED_TRACE(testing::Message() << std::hex << k.src << std::dec << " " << k.w << "x" << k.h << " o"
                                      << k.orientation << " bytes " << bytes);
      const AllowAvx512 allow(true, bytes);
      Picture src(k.src, k.w, k.h, 3);
      src.Noise(k.w);
      Picture dst(kFormatRgb565, (k.orientation & 1) ? k.h : k.w, (k.orientation & 1) ? k.w : k.h);
      const BlitFormat df = dst.format(), sf = src.format();
      const BlitParams p = Params(3, k.orientation);
      BlitHandle* h = nullptr;
      ASSERT_EQ(BlitCreate(&df, &sf, &p, &h), 0);
      std::vector<std::pair<const uint8_t*, std::vector<uint8_t>>> made;
      for (const BlitContext* c : h->contexts)
        if (c && c->rowTables) {
          const auto* t = reinterpret_cast<const uint8_t*>(c->rowTables.get());
          made.emplace_back(t, std::vector<uint8_t>(t, t + sizeof(RgbRowTables)));
        }
      ASSERT_FALSE(made.empty());
      for (int run = 0; run < 2; ++run) ASSERT_EQ(BlitRun(h, dst.Ptrs(), nullptr, dst.Pitches(), src.Ptrs(), src.Pitches()), 0);
      for (const auto& [t, bytes] : made) EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), t));
      BlitDestroy(h);
    }
}

}  // namespace
}  // namespace display::test
