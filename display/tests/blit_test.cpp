// Front end: creation, the quality rules, the colour tables, aspect keeping, the band split
// and rectangle mapping.
#include <gtest/gtest.h>

#include "display/blit.h"
#include "display/convert/codemem.h"
#include "display/convert/context.h"
#include "display/convert/quad_kernels.h"
#include "display/tests/harness.h"

namespace display::test {
namespace {

BlitContext* Make(uint32_t dstCode, int dw, int dh, uint32_t srcCode, int sw, int sh,
                  BlitParams p, const uint32_t* palette = nullptr) {
  const BlitFormat d{dstCode, dw, dh, nullptr}, s{srcCode, sw, sh, palette};
  BlitContext* c = nullptr;
  EXPECT_EQ(BlitCodeGenCreate(&d, &s, &p, &c), 0);
  return c;
}

TEST(BlitCreate, RefusesBadArgumentsAndFormats) {
  const BlitParams p = Params();
  const BlitFormat ok{kFormatRgb565, 8, 8, nullptr};
  BlitHandle* h = reinterpret_cast<BlitHandle*>(1);
  struct Case {
    const char* what;
    BlitFormat dst, src;
    int expected;
  };
  const uint32_t palette[256] = {};
  const Case cases[] = {
      {"zero width", {kFormatRgb565, 0, 8, nullptr}, ok, 2},
      {"zero source height", ok, {kFormatRgb565, 8, 0, nullptr}, 2},
      {"packed RGB of 8 bits", {0x14000332, 8, 8, nullptr}, ok, 3},
      {"components wider than the pixel", {0x15000777, 8, 8, nullptr}, ok, 3},
      {"indexed 2 bits", ok, {0x42000000, 8, 8, palette}, 3},
      {"indexed without palette", ok, {kFormatIndexed8, 8, 8, nullptr}, 3},
      {"YUV with layout 9", ok, {0x50000911, 8, 8, nullptr}, 3},
      {"grey of 16 bits", ok, {0x65000000, 8, 8, nullptr}, 3},
      {"semi-planar variant", ok, {0x70000003, 8, 8, nullptr}, 3},
      {"class 2", ok, {0x20000000, 8, 8, nullptr}, 3},
      {"indexed destination", {kFormatIndexed8, 8, 8, palette}, ok, 3},
  };
  for (const Case& k : cases) {
    h = reinterpret_cast<BlitHandle*>(1);
    EXPECT_EQ(BlitCreate(&k.dst, &k.src, &p, &h), k.expected) << k.what;
    EXPECT_EQ(h, nullptr) << k.what;
  }
  EXPECT_EQ(BlitCreate(&ok, &ok, nullptr, &h), 2);
  EXPECT_EQ(h, nullptr);
}

TEST(BlitCreate, AcceptsEveryFormatOfTheTables) {
  const uint32_t palette[256] = {};
  const uint32_t codes[] = {kFormatRgb565, kFormatRgb24, kFormatRgb32, 0x15001454,
                            kFormatIndexed1, kFormatIndexed4, kFormatIndexed8,
                            0x50000010, 0x50000110, 0x50000210, 0x50000310, 0x50000410,
                            0x50000510, 0x50000610, 0x50000710, 0x50000000, 0x50000200,
                            0x50000400, 0x50000600, 0x50000811, 0x50000801, 0x50000810,
                            0x50000800, 0x50000A11, 0x50000A01, 0x50000A10, 0x50000A00,
                            0x50000833, 0x50003811, kFormatGrey, 0x64001000, kFormatSemiPlanar};
  for (uint32_t src : codes) {
    for (uint32_t dst : codes) {
      if ((dst >> 28) == 4) continue;  // indexed pictures are read only
      const BlitFormat d{dst, 16, 12, nullptr}, s{src, 20, 10, palette};
      BlitParams p = Params(256);
      BlitHandle* h = nullptr;
      EXPECT_EQ(BlitCreate(&d, &s, &p, &h), 0) << std::hex << src << " -> " << dst;
      ASSERT_NE(h, nullptr);
      EXPECT_NE(h->contexts[2], nullptr);
      BlitDestroy(h);
    }
  }
}

TEST(BlitCreate, FailedTableAllocationLeavesNoHandle) {
  const BlitFormat d{kFormatRgb565, 8, 8, nullptr}, s{kFormatI420, 8, 8, nullptr};
  const BlitParams p = Params(256);
  for (int n = 0; n < 3; ++n) {
    CodeMemFailAfter(n);
    BlitHandle* h = reinterpret_cast<BlitHandle*>(1);
    EXPECT_EQ(BlitCreate(&d, &s, &p, &h), 4);
    EXPECT_EQ(h, nullptr);
  }
  CodeMemFailAfter(-1);
}

TEST(CodeMem, KeptBlocksHoldWhatEachOwnerAsked) {
  CodeMemTrim();
  std::vector<uint8_t> a(5000), b(5000);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7 + 1), b[i] = uint8_t(i * 13 + 5);
  CodeBlock* first = CodeMemAllocSealed(a.data(), a.size());
  ASSERT_NE(first, nullptr);
  uint8_t* const firstBase = first->base;
  CodeMemFree(first);
  // Other bytes of the same size: never the kept block's old bytes.
  CodeBlock* other = CodeMemAllocSealed(b.data(), b.size());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(other->base, other->base + other->size), b);
  CodeMemFree(other);
  // The same bytes again: the kept block that holds them.
  CodeBlock* again = CodeMemAllocSealed(b.data(), b.size());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->base, firstBase);
  EXPECT_EQ(std::vector<uint8_t>(again->base, again->base + again->size), b);
  CodeMemFree(again);
  // A kept block opened for writing comes back cleared, as fresh memory does.
  CodeBlock* open = CodeMemAlloc(300);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(open->base, open->base + open->size), std::vector<uint8_t>(300, 0));
  open->base[299] = 9;
  CodeMemSeal(open);
  CodeMemFree(open);
  // Failures still come where the tests ask, kept blocks or not.
  CodeMemFailAfter(0);
  EXPECT_EQ(CodeMemAllocSealed(b.data(), b.size()), nullptr);
  EXPECT_EQ(CodeMemAlloc(300), nullptr);
  CodeMemFailAfter(-1);
  EXPECT_EQ(CodeMemTrim(), 1);
}

TEST(CodeMem, ConvertersWithOtherTablesAfterOneAnotherGiveFreshResults) {
  // Converters whose tables differ (adjustments, matrices, level changes) created and
  // destroyed in turn give what each gives on fresh memory.
  Picture src(kFormatI420, 22, 14);
  src.Noise(3);
  struct Case {
    uint32_t dst;
    int brightness, contrast;
  };
  const Case cases[] = {{kFormatRgb565, 0, 0},   {kFormatRgb24, 40, 0},   {kFormatRgb565, -30, 20},
                        {kFormatRgb32, 0, -50},  {kFormatI420, 25, 10},   {kFormatRgb24, 0, 0}};
  std::vector<std::vector<uint8_t>> fresh;
  for (const Case& c : cases) {
    CodeMemTrim();
    Picture out(c.dst, 22, 14);
    BlitParams p = Params(256);
    p.brightness = c.brightness, p.contrast = c.contrast;
    ASSERT_EQ(Convert(out, src, p), 0);
    fresh.push_back(out.planes[0].bytes);
  }
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " case " << i);
      Picture out(cases[i].dst, 22, 14);
      BlitParams p = Params(256);
      p.brightness = cases[i].brightness, p.contrast = cases[i].contrast;
      ASSERT_EQ(Convert(out, src, p), 0);
      EXPECT_EQ(out.planes[0].bytes, fresh[i]);
    }
}

TEST(BlitCreate, QualityRulesEntriesAndBodies) {
  struct Case {
    const char* what;
    uint32_t dst, src;
    int dw, dh, sw, sh, quality, sampling;
    int level;
    Entry entry;
    Body body;
    int group;  // pixels a group covers each way
    bool diffusion;
  };
  const Case cases[] = {
      {"1:1 RGB565 copy", kFormatRgb565, kFormatRgb565, 16, 16, 16, 16, 1, 0, 1, Entry::kNearest, Body::kOnePixel, 1, false},
      {"other values run one pixel", kFormatRgb565, kFormatRgb565, 16, 16, 16, 16, 7, 0, 1, Entry::kNearest, Body::kOnePixel, 1, false},
      {"level 2 at 1:1", kFormatRgb565, kFormatI420, 16, 16, 16, 16, 2, 0, 2, Entry::kCompile, Body::kTwoByTwo, 2, false},
      {"level 2 scaled", kFormatRgb565, kFormatI420, 32, 32, 16, 16, 2, 0, 2, Entry::kPairs, Body::kTwoByTwo, 2, false},
      {"level 3 at 1:1", kFormatRgb565, kFormatI420, 16, 16, 16, 16, 3, 0, 3, Entry::kQuad, Body::kQuadBlocks, 2, true},
      {"level 3 RGB at 1:1", kFormatRgb24, kFormatRgb565, 16, 16, 16, 16, 3, 0, 3, Entry::kQuad, Body::kQuadBlocks, 2, false},
      {"level 3 RGB to YUV at 1:1", kFormatI420, kFormatRgb32, 16, 16, 16, 16, 3, 0, 3, Entry::kQuad, Body::kQuadBlocks, 2, false},
      {"level 3 planar to planar", kFormatI420, kFormatI420, 16, 16, 16, 16, 3, 0, 3, Entry::kCompile, Body::kPerPlane, 4, false},
      {"level 3 grey to planar", kFormatI420, kFormatGrey, 16, 16, 16, 16, 3, 0, 3, Entry::kCompile, Body::kTwoByTwo, 2, false},
      {"level 3 packed 4:2:2 to RGB565", kFormatRgb565, kFormatYuyv, 16, 16, 16, 16, 3, 0, 3, Entry::kCompile, Body::kPacked422ToRgb16, 2, true},
      {"level 3 packed 4:2:2 to RGB24", kFormatRgb24, kFormatYuyv, 16, 16, 16, 16, 3, 0, 3, Entry::kCompile, Body::kTwoByTwo, 2, false},
      {"level 3 packed 4:2:2 to planar", 0x50000810, 0x50000310, 16, 16, 16, 16, 3, 0, 3, Entry::kCompile, Body::kPacked422ToPlanar, 4, false},
      {"level 3 packed 4:4:4 to RGB565", kFormatRgb565, 0x50000000, 16, 16, 16, 16, 3, 0, 3, Entry::kCompile, Body::kTwoByTwo, 2, true},
      {"level 3 RGB to packed YUV", kFormatYuyv, kFormatRgb24, 16, 16, 16, 16, 3, 0, 3, Entry::kCompile, Body::kTwoByTwo, 2, false},
      {"level 3 doubling", kFormatRgb565, kFormatI420, 352, 288, 176, 144, 3, 0, 3, Entry::kQuad, Body::kQuadDoubling, 4, true},
      {"level 3 doubling into 24 bits", kFormatRgb24, kFormatI420, 352, 288, 176, 144, 3, 0, 3, Entry::kQuadRgb, Body::kQuadRgbBlocks, 2, false},
      {"level 3 scaled to RGB", kFormatRgb24, kFormatI420, 30, 30, 16, 16, 3, 0, 3, Entry::kQuadRgb, Body::kQuadRgbBlocks, 2, false},
      {"level 3 scaled to RGB565", kFormatRgb565, kFormatYv12, 30, 30, 16, 16, 3, 0, 3, Entry::kQuadRgb, Body::kQuadRgbBlocks, 2, true},
      {"level 3 scaled RGB to RGB", kFormatRgb565, kFormatRgb32, 30, 30, 16, 16, 3, 0, 3, Entry::kQuadRgb, Body::kQuadRgbBlocks, 2, false},
      {"level 3 scaled to YUV", kFormatI420, kFormatRgb24, 30, 30, 16, 16, 3, 0, 3, Entry::kQuadYuv, Body::kQuadYuvPlanes, 4, false},
      {"level 3 scaled YUV to YUV", kFormatI420, 0x50000800, 30, 30, 16, 16, 3, 0, 3, Entry::kQuadYuv, Body::kQuadYuvPlanes, 4, false},
      {"level 3 scaled with centres", kFormatRgb565, kFormatI420, 30, 30, 16, 16, 3, 2, 2, Entry::kPairs, Body::kTwoByTwo, 2, false},
      {"level 3 scaled packed YUV", kFormatRgb565, kFormatYuyv, 30, 30, 16, 16, 3, 0, 2, Entry::kPairs, Body::kTwoByTwo, 2, false},
      {"level 3 semi-planar", kFormatRgb565, kFormatSemiPlanar, 16, 16, 16, 16, 3, 0, 2, Entry::kCompile, Body::kTwoByTwo, 2, false},
      {"level 3 range change at 1:1", kFormatI420 | kMatrixFullRange, kFormatI420, 16, 16, 16, 16, 3, 0, 2, Entry::kCompile, Body::kTwoByTwo, 2, false},
      {"generic planar", kFormatRgb565, 0x50000833, 16, 16, 16, 16, 3, 0, 1, Entry::kNearest, Body::kOnePixel, 1, false},
  };
  for (const Case& k : cases) {
    BlitContext* c = Make(k.dst, k.dw, k.dh, k.src, k.sw, k.sh, Params(k.quality, 0, k.sampling));
    ASSERT_NE(c, nullptr) << k.what;
    EXPECT_EQ(c->quality, k.level) << k.what;
    EXPECT_EQ(c->level, k.level) << k.what;
    const RoutineShape shape = DescribeRoutine(*c);
    EXPECT_EQ(int(c->entry), int(k.entry)) << k.what;
    EXPECT_EQ(int(shape.entry), int(k.entry)) << k.what;
    EXPECT_EQ(int(shape.body), int(k.body)) << k.what;
    EXPECT_EQ(shape.groupWidth, k.group) << k.what;
    EXPECT_EQ(shape.groupHeight, k.group) << k.what;
    EXPECT_EQ(shape.diffusion, k.diffusion) << k.what;
    BlitContextDestroy(c);
  }
  // An indexed source runs one pixel at a time.
  const uint32_t palette[2] = {0, 0xFFFFFF};
  BlitContext* c = Make(kFormatRgb565, 16, 16, kFormatIndexed1, 16, 16, Params(3), palette);
  EXPECT_EQ(c->quality, 1);
  BlitContextDestroy(c);
}

TEST(BlitCreate, FourByFourBodiesNeedChromaRowsReachedThroughTheLumaPitch) {
  struct Case {
    uint32_t dst, src;
    int32_t pitches[3];
    int orientation;
    Body body;
  };
  const Case cases[] = {
      {kFormatI420, kFormatI420, {16, 8, 8}, 0, Body::kPerPlane},
      {kFormatI420, kFormatI420, {-16, -8, -8}, 0, Body::kPerPlane},
      {kFormatI420, kFormatI420, {20, 8, 8}, 0, Body::kTwoByTwo},
      {kFormatI420, kFormatI420, {16, 8, 12}, 0, Body::kTwoByTwo},
      {0x50000801, kFormatI420, {16, 16, 16}, 1, Body::kPerPlane},  // halved down the columns only
      {0x50000801, kFormatI420, {16, 8, 8}, 1, Body::kTwoByTwo},
      {kFormatI420, kFormatYuyv, {16, 8, 8}, 0, Body::kPacked422ToPlanar},
      {kFormatI420, kFormatYuyv, {16, 16, 8}, 0, Body::kTwoByTwo},
  };
  for (const Case& k : cases) {
    BlitContext* c = Make(k.dst, 16, 16, k.src, 16, 16, Params(3, k.orientation));
    ASSERT_NE(c, nullptr);
    const RoutineShape shape = DescribeRoutine(*c, k.pitches);
    EXPECT_EQ(int(shape.body), int(k.body)) << std::hex << k.dst << " " << k.pitches[0] << " " << k.pitches[1];
    EXPECT_EQ(shape.groupWidth, k.body == Body::kTwoByTwo ? 2 : 4);
    BlitContextDestroy(c);
  }
}

TEST(BlitCreate, StepsOrientationAndClampedAdjustments) {
  BlitParams p = Params(1, 3);
  p.brightness = 200;
  p.contrast = -300;
  p.dstX = 5;
  p.dstY = 7;
  BlitContext* c = Make(kFormatRgb565, 288, 352, kFormatI420, 176, 144, p);
  // Swapped axes: the destination's width and height exchange places in the steps.
  EXPECT_EQ(c->stepX, 32768u);
  EXPECT_EQ(c->stepY, 32768u);
  EXPECT_TRUE(c->doubling);
  // The source's mirror across x runs across the destination's rows once the axes swap.
  EXPECT_TRUE(c->swap && !c->mirrorX && c->mirrorY);
  EXPECT_EQ(c->dstX, 7);
  EXPECT_EQ(c->dstY, 5);
  EXPECT_EQ(c->adjust.brightness, 128);
  EXPECT_EQ(c->adjust.contrast, -128);
  BlitContextDestroy(c);

  BlitContext* same = Make(kFormatRgb565, 64, 48, kFormatRgb565, 64, 48, Params());
  EXPECT_TRUE(same->oneToOne);
  EXPECT_EQ(same->frame.right, 64);
  EXPECT_EQ(same->frame.bottom, 48);
  BlitContextDestroy(same);
}

TEST(BlitCreate, AspectKeeping) {
  // Shrinking the destination: 320x240 into 240x240 becomes 240x180, 30 rows down.
  BlitParams p = Params();
  p.aspect = 1;
  BlitContext* c = Make(kFormatRgb565, 240, 240, kFormatRgb565, 320, 240, p);
  EXPECT_EQ(c->stepX, c->stepY);
  EXPECT_EQ(c->frame.left, 0);
  EXPECT_EQ(c->frame.top, 30);
  EXPECT_EQ(c->frame.right, 240);
  EXPECT_EQ(c->frame.bottom, 210);
  BlitContextDestroy(c);
  // At level 3 the margin is rounded up to 4.
  p.quality = 3;
  c = Make(kFormatRgb565, 240, 240, kFormatRgb565, 320, 240, p);
  EXPECT_EQ(c->frame.top, 32);
  BlitContextDestroy(c);
  // Cropping the source: 320x240 into 240x240 crops 40 columns on each side.
  p = Params();
  p.aspect = 2;
  c = Make(kFormatRgb565, 240, 240, kFormatRgb565, 320, 240, p);
  EXPECT_EQ(c->srcClip.left, 40);
  EXPECT_EQ(c->srcClip.right, 280);
  EXPECT_EQ(c->stepX, 65536u);
  EXPECT_EQ(c->frame.right, 240);
  EXPECT_EQ(c->frame.bottom, 240);
  BlitContextDestroy(c);
}

uint32_t Word(const BlitContext* c, int at) {
  const uint8_t* p = c->code->base + at;
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

TEST(ColourTables, SixteenBitLayout) {
  BlitContext* c = Make(kFormatRgb565, 8, 8, kFormatI420, 8, 8, Params());
  ASSERT_EQ(c->code->size, 3552u);
  const uint8_t* b = c->code->base;
  // 5-bit table: index 0 at byte 64; 6-bit table: index 0 at byte 288.
  EXPECT_EQ(b[64 - 64], 0);
  EXPECT_EQ(b[64 + 5], 5);
  EXPECT_EQ(b[64 + 31], 31);
  EXPECT_EQ(b[64 + 32], 31);
  EXPECT_EQ(b[64 + 95], 31);
  EXPECT_EQ(b[288 - 1], 0);
  EXPECT_EQ(b[288 + 63], 63);
  EXPECT_EQ(b[288 + 191], 63);
  // Word tables at bytes 480, 1504, 2528: Y entries step by the gain (shifted by 4).
  EXPECT_EQ(Word(c, 480 + 4 * 100), uint32_t(100 * 76605) << 4);
  // U: B constant with the 5-bit base in the upper half, -U x UG in the lower half.
  const int64_t bHi = (int64_t(-18223517) + (int64_t(64) << 19) + 32768) * 16 + 200 * 132796 * 16;
  EXPECT_EQ(Word(c, 1504 + 4 * 200), (uint32_t(bHi) & 0xFFFF0000u) | (uint32_t((-200 * 25788) >> 12) & 0xFFFF));
  const int64_t rHi = (int64_t(-14671780) + (int64_t(64) << 19) + 32768) * 16 + 30 * 105048 * 16;
  const int64_t gLo = (int64_t(8924535) + 32768 + (int64_t(288) << 18) - 30 * 53510) >> 12;
  EXPECT_EQ(Word(c, 2528 + 4 * 30), (uint32_t(rHi) & 0xFFFF0000u) | (uint32_t(gLo) & 0xFFFF));
  BlitContextDestroy(c);
}

TEST(ColourTables, WideLayoutAndMatrices) {
  BlitContext* c = Make(kFormatRgb32, 8, 8, kFormatI420 | kMatrixFullRange, 8, 8, Params());
  ASSERT_EQ(c->code->size, 4352u);
  EXPECT_EQ(c->code->base[0], 0);
  EXPECT_EQ(c->code->base[512 + 200], 200);
  EXPECT_EQ(c->code->base[512 + 767], 255);
  EXPECT_EQ(Word(c, 1280 + 4 * 7), uint32_t(7 * 65536) << 4);  // full-range gain 1.0
  BlitContextDestroy(c);
}

TEST(ColourTables, RangeChangeMapsTheLevels) {
  // Limited to full range: 16 -> 0, 235 -> 255; the chroma map keeps 128.
  BlitContext* c = Make(kFormatI420 | kMatrixFullRange, 8, 8, kFormatI420, 8, 8, Params());
  ASSERT_TRUE(c->levelWork);
  EXPECT_EQ(c->code->base[16], 0);
  EXPECT_EQ(c->code->base[235], 255);
  EXPECT_EQ(c->code->base[256 + 128], 128);
  BlitContextDestroy(c);
  c = Make(kFormatI420, 8, 8, kFormatI420 | kMatrixFullRange, 8, 8, Params());
  EXPECT_EQ(c->code->base[0], 16);
  EXPECT_EQ(c->code->base[255], 234);  // 56066 / 65536 of the range, truncated
  BlitContextDestroy(c);
  // The same ranges with no adjustment need no per-pixel work.
  c = Make(kFormatI420, 8, 8, kFormatYv12, 8, 8, Params());
  EXPECT_FALSE(c->levelWork);
  BlitContextDestroy(c);
}

TEST(BlitRun, RefusesNullArgumentsAndClipsRectangles) {
  Picture src(kFormatRgb565, 8, 8), dst(kFormatRgb565, 8, 8);
  src.Noise(1);
  const BlitFormat df = dst.format(), sf = src.format();
  const BlitParams p = Params();
  BlitHandle* h = nullptr;
  ASSERT_EQ(BlitCreate(&df, &sf, &p, &h), 0);
  EXPECT_EQ(BlitRun(h, nullptr, nullptr, dst.Pitches(), src.Ptrs(), src.Pitches()), 2);
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), nullptr, nullptr, src.Ptrs(), src.Pitches()), 2);
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), nullptr, dst.Pitches(), nullptr, src.Pitches()), 2);
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), nullptr, dst.Pitches(), src.Ptrs(), nullptr), 2);
  // A pitch that cannot hold a row, and a missing plane.
  int32_t narrow[3] = {15, 0, 0};
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), nullptr, narrow, src.Ptrs(), src.Pitches()), 2);
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), nullptr, dst.Pitches(), src.Ptrs(), narrow), 2);
  uint8_t* none[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(BlitRun(h, none, nullptr, dst.Pitches(), src.Ptrs(), src.Pitches()), 2);
  // Outside the destination: nothing written, still 0.
  const BlitRect outside{20, 20, 30, 30}, partly{-4, 6, 3, 40};
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), &outside, dst.Pitches(), src.Ptrs(), src.Pitches()), 0);
  for (int i = 0; i < 8 * 16; ++i) ASSERT_EQ(dst.planes[0].data()[i], kGuardByte);
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), &partly, dst.Pitches(), src.Ptrs(), src.Pitches()), 0);
  EXPECT_EQ(dst.planes[0].at(6, 0), src.planes[0].at(6, 0));
  EXPECT_EQ(dst.planes[0].at(5, 0), kGuardByte);
  EXPECT_EQ(dst.planes[0].at(6, 6), kGuardByte);
  EXPECT_TRUE(dst.GuardsIntact());
  BlitDestroy(h);
  BlitDestroy(nullptr);
}

TEST(BlitRun, MissingChromaPlaneIsRefused) {
  Picture src(kFormatI420, 8, 8), dst(kFormatRgb565, 8, 8);
  const BlitFormat df = dst.format(), sf = src.format();
  const BlitParams p = Params();
  BlitHandle* h = nullptr;
  ASSERT_EQ(BlitCreate(&df, &sf, &p, &h), 0);
  const uint8_t* planes[3] = {src.planes[0].data(), src.planes[1].data(), nullptr};
  int32_t pitches[3] = {8, 4, 4};
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), nullptr, dst.Pitches(), planes, pitches), 2);
  planes[2] = src.planes[2].data();
  pitches[1] = 3;  // chroma rows are 4 bytes
  EXPECT_EQ(BlitRun(h, dst.Ptrs(), nullptr, dst.Pitches(), planes, pitches), 2);
  for (int i = 0; i < 8 * 16; ++i) ASSERT_EQ(dst.planes[0].data()[i], kGuardByte);
  BlitDestroy(h);
}

TEST(BlitRun, StripsGiveTheWholeRunsPixels) {
  // One pixel at a time, drawing a destination in strips of any height (with their source
  // found by BlitMapRect or not) gives what one run gives.
  for (const uint32_t srcCode : {kFormatI420, kFormatYuyv, kFormatRgb24}) {
    for (const uint32_t dstCode : {kFormatRgb565, kFormatI420, kFormatSemiPlanar}) {
      for (const int o : {0, 1, 3, 6}) {
        SCOPED_TRACE(testing::Message() << std::hex << srcCode << "->" << dstCode << " o" << o);
        const int w = (o & 1) ? 17 : 26, h = (o & 1) ? 26 : 17;
        Picture src(srcCode, 21, 15), whole(dstCode, w, h), strips(dstCode, w, h);
        src.Noise(o);
        const BlitParams p = Params(1, o, 2);
        ASSERT_EQ(Convert(whole, src, p), 0);
        const BlitFormat df = strips.format(), sf = src.format();
        BlitHandle* hd = nullptr;
        ASSERT_EQ(BlitCreate(&df, &sf, &p, &hd), 0);
        // Strips of 5 rows but for chroma pairs: a 4:2:0 destination's chroma is shared by
        // two rows, so strip edges stay even for it.
        const int step = (dstCode == kFormatRgb565) ? 5 : 4;
        for (int top = 0; top < h; top += step) {
          const BlitRect r{0, top, w, std::min(h, top + step)};
          ASSERT_EQ(BlitRun(hd, strips.Ptrs(), &r, strips.Pitches(), src.Ptrs(), src.Pitches()), 0);
        }
        BlitDestroy(hd);
        for (int k = 0; k < whole.count; ++k) ASSERT_EQ(whole.planes[k].bytes, strips.planes[k].bytes) << k;
      }
    }
  }
}

TEST(BlitRun, ContextsKeepTheirOwnRowTablesBetweenRuns) {
  // YUV into RGB contexts make the row kernels' tables once, at creation. Converters that
  // differ in what those tables come from (adjustments, grey sources, depths), alive together
  // and run in turn, each give what a fresh converter gives the one-pixel way, with the vector
  // kernels refused when the converters were made and allowed or refused from run to run.
  struct Case {
    uint32_t src, dst;
    int brightness, contrast, saturation, quality, orientation;
  };
  const Case cases[] = {
      {kFormatI420, kFormatRgb565, 0, 0, 0, 1, 0},       {kFormatI420, kFormatRgb565, 60, -40, 70, 1, 0},
      {kFormatI420, kFormatRgb565, -90, 90, -128, 2, 1}, {kFormatI420, kFormatRgb24, 0, 0, 0, 1, 0},
      {kFormatI420, kFormatRgb24, 45, 30, -60, 1, 0},    {kFormatI420, kFormatRgb32, -20, 10, 128, 3, 1},
      {kFormatYuyv, kFormatRgb565, 0, 0, 0, 1, 0},       {kFormatYuyv, kFormatRgb565, 30, -60, 40, 2, 0},
      {kFormatGrey, kFormatRgb565, 50, 50, 50, 1, 0},    {kFormatI420, kFormatRgb565, 0, 0, 0, 3, 0},
      {kFormatI420, kFormatRgb565, 70, 0, 0, 3, 0},
  };
  constexpr int kW = 96, kH = 34;
  auto params = [](const Case& c) {
    BlitParams p = Params(c.quality, c.orientation);
    p.brightness = c.brightness, p.contrast = c.contrast, p.saturation = c.saturation;
    return p;
  };
  auto picture = [](const Case& c) { return c.orientation & 1 ? Picture(c.dst, kH, kW, 1) : Picture(c.dst, kW, kH, 1); };
  std::vector<Picture> sources;
  std::vector<std::vector<uint8_t>> fresh;
  AllowVectorRgbRowKernels(false);
  for (const Case& c : cases) {
    sources.emplace_back(c.src, kW, kH);
    sources.back().Noise(c.src ^ uint32_t(c.brightness));
    Picture out = picture(c);
    ASSERT_EQ(Convert(out, sources.back(), params(c)), 0);
    fresh.push_back(out.planes[0].bytes);
  }
  std::vector<BlitHandle*> handles;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const BlitFormat df = picture(cases[i]).format(), sf = sources[i].format();
    const BlitParams p = params(cases[i]);
    handles.push_back(nullptr);
    ASSERT_EQ(BlitCreate(&df, &sf, &p, &handles.back()), 0);
  }
  for (int round = 0; round < 4; ++round) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " case " << i);
      AllowVectorRgbRowKernels(round % 2 == 0);
      Picture out = picture(cases[i]);
      ASSERT_EQ(BlitRun(handles[i], out.Ptrs(), nullptr, out.Pitches(), sources[i].Ptrs(), sources[i].Pitches()), 0);
      EXPECT_EQ(out.planes[0].bytes, fresh[i]);
      EXPECT_TRUE(out.GuardsIntact());
    }
  }
  AllowVectorRgbRowKernels(true);
  for (BlitHandle* h : handles) BlitDestroy(h);
}

TEST(BlitRun, TurnedRunsGiveWhatTheirBandsGive) {
  // A turned run is cut into bands of 32 (or 64) destination rows; the routine converting
  // band after band gives what the run gives, where the run goes whole and where it may not:
  // bands starting on odd rows split a 4:2:0 destination's chroma rows, and mirrored over an
  // odd number of rows they move level 2's blocks (planar YUV into RGB then goes whole only
  // when every band's blocks take their own chroma, which from an odd width they do not).
  struct Case {
    int sw, sh, dw, dh;
    int bandMode;
    BlitRect rect;
  };
  const Case cases[] = {{71, 45, 45, 71, 0, {0, 0, 0, 0}}, {131, 33, 33, 131, 4, {0, 0, 0, 0}},
                        {29, 37, 74, 58, 0, {0, 0, 0, 0}}, {71, 45, 45, 71, 0, {3, 5, 44, 68}}};
  for (const uint32_t srcCode : {kFormatI420, kFormatSemiPlanar, kFormatYuyv, kFormatRgb24}) {
    for (const uint32_t dstCode : {kFormatRgb565, kFormatRgb24, kFormatRgb32, kFormatI420, kFormatYuyv}) {
      for (const Case& k : cases) {
        for (const int quality : {1, 2, 3}) {
          for (const int o : {1, 3, 5, 7}) {
            SCOPED_TRACE(testing::Message() << std::hex << srcCode << "->" << dstCode << std::dec << " " << k.sw << "x"
                                            << k.sh << " q" << quality << " o" << o << " rect " << k.rect.top);
            Picture src(srcCode, k.sw, k.sh, 3), whole(dstCode, k.dw, k.dh, 2), bands(dstCode, k.dw, k.dh, 2);
            src.Noise(o + 7 * quality);
            BlitParams p = Params(quality, o);
            p.bandMode = k.bandMode;
            const bool all = !(k.rect.left | k.rect.top | k.rect.right | k.rect.bottom);
            const BlitRect run = all ? BlitRect{0, 0, k.dw, k.dh} : k.rect;
            ASSERT_EQ(Convert(whole, src, p, &run), 0);
            const BlitFormat df = bands.format(), sf = src.format();
            BlitContext* c = nullptr;
            ASSERT_EQ(BlitCodeGenCreate(&df, &sf, &p, &c), 0);
            ForEachBand(*c, run, [&](const BlitRect& band) {
              c->routine(*c, band, bands.Ptrs(), bands.Pitches(), src.Ptrs(), src.Pitches());
            });
            BlitContextDestroy(c);
            for (int k = 0; k < whole.count; ++k) ASSERT_EQ(whole.planes[k].bytes, bands.planes[k].bytes) << k;
          }
        }
      }
    }
  }
}

TEST(BlitRun, AutomaticQualitySplitsTheRectangle) {
  // Level-2 and level-1 results differ in the chroma a 4:2:0 destination keeps from a
  // 4:2:2 source (upper row against lower row), which shows who drew each column.
  Picture src(kFormatYuyv, 16, 8), dst(kFormatI420, 16, 8);
  src.Noise(3);
  BlitRect r{1, 0, 16, 8};
  ASSERT_EQ(Convert(dst, src, Params(256), &r), 0);
  for (int cx = 0; cx < 8; ++cx) {
    const int x = cx * 2;
    // Columns 4 and up (chroma 2..7) come from the aligned interior: the upper row's pair.
    // Column pair 0-1 and 2-3 were drawn one pixel at a time: the last pixel drawn wins.
    const uint8_t upper = src.planes[0].at(0, (x / 2) * 4 + 1);
    const uint8_t lower = src.planes[0].at(1, (x / 2) * 4 + 1);
    EXPECT_EQ(dst.planes[1].at(0, cx), cx >= 2 ? upper : lower) << cx;
  }
  EXPECT_TRUE(dst.GuardsIntact());
}

TEST(BlitMapRect, MapsBothWaysAndRefusesTwoRectangles) {
  const BlitFormat d{kFormatRgb565, 352, 288, nullptr}, s{kFormatI420, 176, 144, nullptr};
  const BlitParams p = Params();
  BlitHandle* h = nullptr;
  ASSERT_EQ(BlitCreate(&d, &s, &p, &h), 0);
  BlitRect dst{100, 50, 200, 150}, src{};
  ASSERT_EQ(BlitMapRect(h, &dst, &src), 0);
  EXPECT_EQ(src.left, 50);
  EXPECT_EQ(src.top, 25);
  EXPECT_EQ(src.right, 100);
  EXPECT_EQ(src.bottom, 75);
  BlitRect back{};
  ASSERT_EQ(BlitMapRect(h, &back, &src), 0);
  EXPECT_EQ(back.left, 100);
  EXPECT_EQ(back.top, 50);
  EXPECT_EQ(back.right, 199);
  EXPECT_EQ(back.bottom, 149);
  EXPECT_EQ(BlitMapRect(h, &dst, &src), 2);
  BlitDestroy(h);
}

}  // namespace
}  // namespace display::test
