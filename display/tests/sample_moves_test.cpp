// YUV into YUV and RGB into RGB by nearest sample move samples without arithmetic (or through
// the level table): their quicker forms at every level against the general pixel-by-pixel
// form, over layouts, odd sizes and scales, every orientation, plane starts off the pitch's
// grain, padded pitches (V's apart from U's), parts of the destination, and level work on and
// off.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "display/blit.h"
#include "display/convert/pixel_pack.h"
#include "display/convert/quad.h"
#include "display/tests/harness.h"
#include "tools/testsupport/testsupport.h"

namespace display::test {
namespace {

// Runs one conversion with every plane's start moved on by `shift` bytes (the pictures carry
// that much padding on each row).
int ConvertShifted(Picture& dst, Picture& src, const BlitParams& p, const BlitRect* rect, int shift) {
  const BlitFormat df = dst.format(), sf = src.format();
  BlitHandle* h = nullptr;
  if (int rc = BlitCreate(&df, &sf, &p, &h)) return rc;
  uint8_t* dp[3];
  const uint8_t* sp[3];
  for (int k = 0; k < 3; ++k) {
    dp[k] = dst.planes[k].rows ? dst.planes[k].data() + shift : nullptr;
    sp[k] = src.planes[k].rows ? src.planes[k].data() + shift : nullptr;
  }
  const int rc = BlitRun(h, dp, rect, dst.Pitches(), sp, src.Pitches());
  BlitDestroy(h);
  return rc;
}

struct MoveSizes {
  int sw, sh, dw, dh;
};

// Each case converted with the quicker forms and without them; the bytes (and guards) agree.
void ExpectQuickEqualsGeneral(uint32_t from, uint32_t to, const MoveSizes& z, int orientation, int quality,
                              const BlitParams& base, bool part, int shift) {
  SCOPED_TRACE(testing::Message() << std::hex << from << " to " << to << std::dec << " " << z.sw << "x" << z.sh
                                  << " -> " << z.dw << "x" << z.dh << " o" << orientation << " q" << quality
                                  << " part " << part << " shift " << shift << " level work "
                                  << (base.brightness | base.contrast | base.saturation));
  const int pad = shift + 3;
  Picture src(from, z.sw, z.sh, pad);
  src.Noise(from ^ uint32_t(z.sw * 131 + z.sh));
  const int w = (orientation & 1) ? z.dh : z.dw, h = (orientation & 1) ? z.dw : z.dh;
  Picture quick(to, w, h, pad);
  // With the starts moved, V's rows are a little longer than U's.
  if (shift && quick.count == 3) quick.planes[2] = Plane(quick.planes[2].pitch + 2, quick.planes[2].rows);
  quick.Noise(7);  // what the run leaves alone must stay as it was
  Picture general = quick;
  BlitParams p = base;
  p.quality = quality;
  p.orientation = orientation;
  const BlitRect rect{1, 2, std::max(1, w - 1), std::max(2, h - 3)};
  const BlitRect* r = part ? &rect : nullptr;
  ASSERT_EQ(ConvertShifted(quick, src, p, r, shift), 0);
  QuadBand::UseQuickBodies(false);
  const int rc = ConvertShifted(general, src, p, r, shift);
  QuadBand::UseQuickBodies(true);
  ASSERT_EQ(rc, 0);
  for (int k = 0; k < quick.count; ++k) ASSERT_EQ(quick.planes[k].bytes, general.planes[k].bytes) << "plane " << k;
  ASSERT_TRUE(quick.GuardsIntact());
}

const MoveSizes kMoveSizes[] = {{1, 1, 1, 1},     {2, 2, 2, 2},     {37, 29, 37, 29}, {36, 28, 36, 28},
                        {17, 30, 17, 30}, {64, 48, 64, 48}, {66, 70, 66, 70}, {37, 29, 20, 13},
                        {20, 13, 74, 58}, {36, 28, 53, 17}};

TEST(SampleMoves, YuvIntoYuvAtEveryLevelGivesTheGeneralBytes) {
  const uint32_t k422 = 0x50000810, k444 = 0x50000800;
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {kFormatI420, kFormatI420}, {kFormatYv12, kFormatI420}, {kFormatI420, k422},      {k422, kFormatI420},
      {kFormatI420, k444},        {k444, kFormatYv12},        {kFormatYuyv, kFormatI420}, {kFormatI420, kFormatYuyv},
      {kFormatGrey, kFormatI420}, {kFormatI420, kFormatGrey}};
  BlitParams levels{};
  levels.brightness = 20, levels.contrast = -30, levels.saturation = 40;
  for (const auto& [from, to] : pairs)
    for (const MoveSizes& z : kMoveSizes)
      for (int o = 0; o < 8; ++o)
        for (const int quality : {1, 2, 3})
          for (const BlitParams& base : {BlitParams{}, levels}) {
            const int variant = o + quality + z.dw;
            ExpectQuickEqualsGeneral(from, to, z, o, quality, base, variant % 2, (variant / 2) % 2);
          }
}

// Chroma halved both ways on both sides, with the source and destination origins at every
// parity: the turned planes' pick of rows and columns (and level 2's check of them) must follow
// the destination's chroma pairs wherever they fall against the source's.
TEST(SampleMoves, HalvedPlanesAtEveryOriginGiveTheGeneralBytes) {
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {kFormatI420, kFormatI420}, {kFormatYv12, kFormatI420}, {kFormatI420, kFormatYv12}};
  const MoveSizes sizes[] = {{36, 28, 36, 28}, {37, 33, 37, 33}, {66, 70, 66, 70}};
  for (const auto& [from, to] : pairs)
    for (const MoveSizes& z : sizes)
      for (int o = 0; o < 8; ++o)
        for (const int quality : {1, 2, 3})
          for (int origin = 0; origin < 16; ++origin) {
            BlitParams base{};
            base.srcX = origin & 1, base.srcY = origin >> 1 & 1, base.dstX = origin >> 2 & 1, base.dstY = origin >> 3;
            ExpectQuickEqualsGeneral(from, to, z, o, quality, base, (o + origin) % 3 == 0, origin % 2);
          }
}

// The worked-out check of halved lines against walking the lines one by one.
TEST(SampleMoves, HalvedLinesCheckMatchesWalkingTheLines) {
  for (int n = 0; n <= 12; ++n)
    for (int srcFirst = 0; srcFirst < 4; ++srcFirst)
      for (int start = 0; start < 4; ++start)
        for (const int way : {1, -1}) {
          const int dstFirst = start + (way < 0 ? n : 0);
          bool keep = true;
          for (int i = 0; i < n;) {
            const int line = (dstFirst + i * way) / 2, read = (srcFirst + i) / 2;
            bool stored = false;
            for (; i < n && (dstFirst + i * way) / 2 == line; ++i) {
              keep = keep && (srcFirst + i) / 2 == read;
              stored = stored || i % 2 == 0 || i >= (n & ~1);
            }
            keep = keep && stored;
          }
          EXPECT_EQ(HalvedLinesKeepTheirChroma(n, srcFirst, dstFirst, way), keep)
              << "n " << n << " from " << srcFirst << " to " << dstFirst << " way " << way;
        }
}

// The check that every block's two lines read one chroma line against walking the pairs, over
// lengths past the point where the remainders repeat.
TEST(SampleMoves, PairedLinesCheckMatchesWalkingThePairs) {
  for (int sub = 1; sub <= 4; ++sub)
    for (int n = 0; n <= 13; ++n)
      for (int first = 0; first < 9; ++first) {
        bool share = true;
        for (int i = 0; i + 1 < n; i += 2) share = share && (first + i) / sub == (first + i + 1) / sub;
        EXPECT_EQ(PairedLinesShareChroma(n, first, sub), share) << "n " << n << " from " << first << " sub " << sub;
      }
}

TEST(SampleMoves, RgbIntoRgbAtEveryLevelGivesTheGeneralBytes) {
  const uint32_t kBgr24 = 0x16001777, kRgb555 = 0x15000444;
  const std::pair<uint32_t, uint32_t> pairs[] = {{kFormatRgb24, kFormatRgb565}, {kBgr24, kFormatRgb565},
                                                 {kFormatRgb32, kFormatRgb565}, {kFormatRgb24, kRgb555},
                                                 {kFormatRgb565, kFormatRgb565}};
  for (const auto& [from, to] : pairs)
    for (const MoveSizes& z : kMoveSizes)
      for (int o = 0; o < 8; ++o)
        for (const int quality : {1, 2, 3}) {
          const int variant = o + quality + z.dw;
          ExpectQuickEqualsGeneral(from, to, z, o, quality, BlitParams{}, variant % 2, (variant / 2) % 2);
        }
}

// The vector packings of 3-byte pixels give the portable kernel's bytes for every component
// order and layout, and read and write nothing outside their rows (each ends against a page
// that faults; the output at an odd address when n is odd), over lengths that cover whole
// steps and every remainder of the widest one.
TEST(SampleMoves, VectorPackingMatchesThePortableOne) {
  std::vector<const PixelPackKernels*> sets;
  for (const PixelPackKernels* set : {Avx2PixelPackKernels(), Avx512PixelPackKernels()})
    if (set) sets.push_back(set);
  if (sets.empty()) GTEST_SKIP() << "no AVX2";
  struct Layout {
    uint8_t keep[3];
    int shift[3];
  };
  const Layout layouts[] = {{{0xF8, 0xFC, 0xF8}, {8, 3, -3}}, {{0xF8, 0xFC, 0xF8}, {-3, 3, 8}},
                            {{0xF8, 0xF8, 0xF8}, {7, 2, -3}}, {{0xF0, 0xF0, 0xF0}, {4, 0, -4}},
                            {{0xFF, 0xFF, 0xFF}, {9, 16, -8}}, {{0xFE, 0x80, 0xFF}, {-7, 8, -9}}};
  const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {1, 1, 1}};
  for (int n = 1; n <= 300; n += n < 140 ? 1 : 37) {
    testsupport::GuardedBytes in{size_t(n) * 3}, out{size_t(n) * 2 + (n & 1)};
    for (int i = 0; i < 3 * n; ++i) in.data()[i] = uint8_t(i * 37 + 11 + (i >> 4));
    for (const PixelPackKernels* set : sets)
      for (const Layout& l : layouts)
        for (const auto& pos : orders) {
          std::vector<uint8_t> want(size_t(n) * 2);
          PortablePixelPackKernels().pack24to16(in.data(), pos, l.keep, l.shift, n, want.data());
          uint8_t* at = out.data() + (n & 1);
          set->pack24to16(in.data(), pos, l.keep, l.shift, n, at);
          ASSERT_EQ(std::vector<uint8_t>(at, at + 2 * n), want)
              << n << " " << pos[0] << pos[1] << pos[2] << " set " << (set == sets[0] ? 0 : 1);
        }
  }
}

}  // namespace
}  // namespace display::test
