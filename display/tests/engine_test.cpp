// The portable routine: geometry, interpolation, colour conversions and layouts, each held
// to a small model written from the rules, and a sanity check against ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "display/blit.h"
#include "display/convert/quad.h"
#include "display/convert/quad_kernels.h"
#include "display/tests/harness.h"
#include "tools/testsupport/testsupport.h"

namespace display::test {
namespace {

uint32_t Read(Plane& p, int r, int x, int bytes) {
  uint32_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= uint32_t(p.at(r, x * bytes + k)) << (8 * k);
  return v;
}

// Destination (X, Y) of a whole-picture conversion back to the routine's (u, v), whose
// positions step through the source: the swap undone, then the mirrors, which act on the
// source's axes.
struct Geometry {
  int dw, dh, sw, sh, orientation;
  bool centre;
  bool swap() const { return orientation & 1; }
  uint32_t StepX() const { return uint32_t((int64_t(sw) << 16) / (swap() ? dh : dw)); }
  uint32_t StepY() const { return uint32_t((int64_t(sh) << 16) / (swap() ? dw : dh)); }
  void Routine(int X, int Y, int& u, int& v) const {
    const int a = swap() ? Y : X, b = swap() ? X : Y;
    const int across = swap() ? dh : dw, down = swap() ? dw : dh;
    u = (orientation & 2) ? across - 1 - a : a;
    v = (orientation & 4) ? down - 1 - b : b;
  }
  int64_t Position(int i, uint32_t step) const {
    return int64_t(i) * step + (centre ? int64_t(step) - (step >> 1) - 32768 : 0);
  }
};

struct GeoCase {
  int sw, sh, dw, dh;
};
const GeoCase kGeo[] = {{16, 12, 16, 12}, {9, 7, 9, 7}, {8, 6, 16, 12}, {20, 14, 7, 5},
                        {5, 9, 13, 4}};

TEST(NearestSampling, EveryOrientationScaleAndLevelMatchesModel) {
  for (const GeoCase& k : kGeo) {
    for (int o = 0; o < 8; ++o) {
      for (int quality : {1, 2}) {
        const bool swap = o & 1;
        const int dw = swap ? k.dh : k.dw, dh = swap ? k.dw : k.dh;
        SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << "->" << dw << "x" << dh
                                        << " orientation " << o << " q" << quality);
        Picture src(kFormatRgb565, k.sw, k.sh, 2), dst(kFormatRgb565, dw, dh, 4);
        src.Noise(o + 10 * quality);
        ASSERT_EQ(Convert(dst, src, Params(quality, o)), 0);
        const Geometry g{dw, dh, k.sw, k.sh, o, false};
        for (int Y = 0; Y < dh; ++Y)
          for (int X = 0; X < dw; ++X) {
            int u, v;
            g.Routine(X, Y, u, v);
            const int sx = int(g.Position(u, g.StepX()) >> 16), sy = int(g.Position(v, g.StepY()) >> 16);
            ASSERT_EQ(Read(dst.planes[0], Y, X, 2), Read(src.planes[0], sy, sx, 2)) << X << "," << Y;
          }
        EXPECT_TRUE(dst.GuardsIntact());
      }
    }
  }
}

TEST(NearestSampling, OrientationValuesMirrorTheSourceThenSwap) {
  // Source 3 wide, 2 high, pixels numbered 0..5 row by row.
  Picture src(kFormatRgb565, 3, 2);
  for (int i = 0; i < 6; ++i) src.planes[0].at(i / 3, 2 * (i % 3)) = uint8_t(i), src.planes[0].at(i / 3, 2 * (i % 3) + 1) = 0;
  struct Case {
    int orientation, w, h;
    std::vector<int> expected;  // destination row by row
  };
  const Case cases[] = {
      {3, 2, 3, {2, 5, 1, 4, 0, 3}},  // source (x, y) at (y, W-1-x): the top row becomes the left column
      {6, 3, 2, {5, 4, 3, 2, 1, 0}},  // 180
      {5, 2, 3, {3, 0, 4, 1, 5, 2}},  // the other quarter turn: the top row becomes the right column
      {7, 2, 3, {5, 2, 4, 1, 3, 0}},  // both mirrors and the swap: the anti-transpose
      {1, 2, 3, {0, 3, 1, 4, 2, 5}},  // axes swapped only: transpose
  };
  for (const Case& k : cases) {
    Picture dst(kFormatRgb565, k.w, k.h);
    ASSERT_EQ(Convert(dst, src, Params(1, k.orientation)), 0);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(dst.planes[0].at(i / k.w, 2 * (i % k.w)), k.expected[i]) << k.orientation << " " << i;
  }
}

int Blend(int a, int b, int c, int d, int wx, int wy) {
  const int top = a + (((b - a) * wx) >> 16), bottom = c + (((d - c) * wx) >> 16);
  return top + (((bottom - top) * wy) >> 16);
}

TEST(CentreSampling, BilinearWithEdgeClampMatchesModel) {
  for (const GeoCase& k : kGeo) {
    for (int o : {0, 3, 6}) {
      const bool swap = o & 1;
      const int dw = swap ? k.dh : k.dw, dh = swap ? k.dw : k.dh;
      SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << "->" << dw << "x" << dh << " o" << o);
      Picture src(kFormatRgb32, k.sw, k.sh), dst(kFormatRgb32, dw, dh);
      src.Noise(o + k.dw);
      ASSERT_EQ(Convert(dst, src, Params(1, o, 2)), 0);
      const Geometry g{dw, dh, k.sw, k.sh, o, true};
      const uint32_t sx = g.StepX(), sy = g.StepY();
      for (int Y = 0; Y < dh; ++Y)
        for (int X = 0; X < dw; ++X) {
          int u, v;
          g.Routine(X, Y, u, v);
          int64_t x = g.Position(u, sx), y = g.Position(v, sy);
          // Enlarging axes clamp to the source; a weight of 0 stays on its row.
          if (sy < 65536) y = std::clamp<int64_t>(y, 0, int64_t(k.sh - 1) << 16);
          int col = int(x >> 16), fx = int(x & 0xFFFF);
          if (sx < 65536 && col < 0) col = 0, fx = 0;
          const int col2 = sx < 65536 ? std::min(col + 1, k.sw - 1) : col + 1;
          const int row = int(y >> 16), fy = int(y & 0xFFFF), row2 = fy ? row + 1 : row;
          const uint32_t a = Read(src.planes[0], row, col, 4), b = Read(src.planes[0], row, col2, 4);
          const uint32_t c = Read(src.planes[0], row2, col, 4), d = Read(src.planes[0], row2, col2, 4);
          const uint32_t got = Read(dst.planes[0], Y, X, 4);
          for (int ch = 0; ch < 3; ++ch) {
            auto comp = [ch](uint32_t w) { return int((w >> (8 * ch)) & 255); };
            ASSERT_EQ(int((got >> (8 * ch)) & 255), Blend(comp(a), comp(b), comp(c), comp(d), fx, fy))
                << X << "," << Y << " channel " << ch;
          }
        }
      EXPECT_TRUE(dst.GuardsIntact());
    }
  }
}

// YUV to RGB565 with BT.601 limited range and no adjustment, from the table rules: words in
// 12.20 fixed point, the base of each channel's clamp table carried in its constant.
uint16_t ModelRgb565(int y, int u, int v) {
  auto halves = [](int64_t hi, int64_t lo) { return (uint32_t(hi) & 0xFFFF0000u) | (uint32_t(lo) & 0xFFFFu); };
  const uint32_t yw = uint32_t(int64_t(y) * 76605) << 4;
  const uint32_t uw = halves((-18223517 + (int64_t(64) << 19) + 32768) * 16 + int64_t(u) * 132796 * 16,
                             (-int64_t(u) * 25788) >> 12);
  const uint32_t vw = halves((-14671780 + (int64_t(64) << 19) + 32768) * 16 + int64_t(v) * 105048 * 16,
                             (8924535 + 32768 + (int64_t(288) << 18) - int64_t(v) * 53510) >> 12);
  const int r = std::clamp(int((yw + vw) >> 23) - 64, 0, 31);
  const int g = std::clamp(int((yw + ((uw + vw) << 16)) >> 22) - 288, 0, 63);
  const int b = std::clamp(int((yw + uw) >> 23) - 64, 0, 31);
  return uint16_t(r << 11 | g << 5 | b);
}

TEST(YuvToRgb, Rgb565MatchesTableModelAndStudioLevels) {
  Picture src(kFormatI420, 34, 18, 3), dst(kFormatRgb565, 34, 18);
  src.Noise(4);
  ASSERT_EQ(Convert(dst, src, Params(1)), 0);
  for (int r = 0; r < 18; ++r)
    for (int c = 0; c < 34; ++c) {
      const int y = src.planes[0].at(r, c), u = src.planes[1].at(r / 2, c / 2), v = src.planes[2].at(r / 2, c / 2);
      const uint16_t got = uint16_t(Read(dst.planes[0], r, c, 2));
      ASSERT_EQ(got, ModelRgb565(y, u, v)) << r << "," << c;
      // Within one step of each channel of the exact BT.601 conversion.
      const double R = 1.164 * (y - 16) + 1.596 * (v - 128);
      const double G = 1.164 * (y - 16) - 0.392 * (u - 128) - 0.813 * (v - 128);
      const double B = 1.164 * (y - 16) + 2.017 * (u - 128);
      EXPECT_NEAR(got >> 11, std::clamp(R, 0.0, 255.0) / 8, 1.01);
      EXPECT_NEAR((got >> 5) & 63, std::clamp(G, 0.0, 255.0) / 4, 1.01);
      EXPECT_NEAR(got & 31, std::clamp(B, 0.0, 255.0) / 8, 1.01);
    }
  // Black and white of the studio range.
  EXPECT_EQ(ModelRgb565(16, 128, 128), 0);
  EXPECT_EQ(ModelRgb565(235, 128, 128), 0xFFFF);
}

TEST(YuvToRgb, QuickPathEqualsTheGeneralPath) {
  // Centre sampling at 1:1 has no fractions, so it gives the nearest-sample pixels while
  // going through the general per-pixel path; the nearest-sample run takes the quick path.
  for (const uint32_t code : {kFormatI420, kFormatYv12, kFormatSemiPlanar, 0x50000810u}) {
    for (const int o : {0, 3, 5, 6}) {
      for (const int quality : {1, 2, 256}) {
        const int w = (o & 1) ? 13 : 22, h = (o & 1) ? 22 : 13;
        Picture src(code, 22, 13, 1), quick(kFormatRgb565, w, h), general(kFormatRgb565, w, h);
        src.Noise(o + quality);
        ASSERT_EQ(Convert(quick, src, Params(quality, o, 0)), 0);
        ASSERT_EQ(Convert(general, src, Params(quality, o, 2)), 0);
        ASSERT_EQ(quick.planes[0].bytes, general.planes[0].bytes)
            << std::hex << code << std::dec << " o" << o << " q" << quality;
      }
    }
  }
}

// One 24-bit pixel (B, G, R bytes) converted from a flat I420 picture.
void Flat(uint32_t srcCode, int y, int u, int v, BlitParams p, int out[3]) {
  Picture src(srcCode, 4, 4), dst(kFormatRgb24, 4, 4);
  std::memset(src.planes[0].data(), y, src.planes[0].bytes.size() - 2 * kGuard);
  if (src.count == 3) {
    std::memset(src.planes[1].data(), u, src.planes[1].bytes.size() - 2 * kGuard);
    std::memset(src.planes[2].data(), v, src.planes[2].bytes.size() - 2 * kGuard);
  }
  ASSERT_EQ(Convert(dst, src, p), 0);
  for (int k = 0; k < 3; ++k) out[2 - k] = dst.planes[0].at(1, 3 + k);
}

TEST(YuvToRgb, AdjustmentsAndMatrices) {
  int plain[3], px[3];
  Flat(kFormatI420, 120, 90, 170, Params(), plain);
  // Saturation -128: no chroma left, a grey pixel.
  BlitParams p = Params();
  p.saturation = -128;
  Flat(kFormatI420, 120, 90, 170, p, px);
  EXPECT_NEAR(px[0], px[1], 1);
  EXPECT_NEAR(px[1], px[2], 1);
  // Brightness lifts every channel; 200 behaves as 128.
  p = Params();
  p.brightness = 40;
  Flat(kFormatI420, 120, 90, 170, p, px);
  for (int k = 0; k < 3; ++k) EXPECT_GT(px[k], plain[k]) << k;
  int b128[3], b200[3];
  p.brightness = 128;
  Flat(kFormatI420, 60, 128, 128, p, b128);
  p.brightness = 200;
  Flat(kFormatI420, 60, 128, 128, p, b200);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(b128[k], b200[k]);
  // Contrast -128 flattens every level to the same grey.
  p = Params();
  p.contrast = -128;
  int dark[3], light[3];
  Flat(kFormatI420, 30, 128, 128, p, dark);
  Flat(kFormatI420, 220, 128, 128, p, light);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(dark[k], light[k]);
  // Full-range and BT.709 sources: mid grey stays grey, white stays white.
  for (uint32_t m : {0u, kMatrixFullRange, kMatrixBt709, kMatrixBt709 | kMatrixFullRange}) {
    Flat(kFormatI420 | m, (m & kMatrixFullRange) ? 255 : 235, 128, 128, Params(), px);
    for (int k = 0; k < 3; ++k) EXPECT_GE(px[k], 254) << std::hex << m;
    Flat(kFormatI420 | m, (m & kMatrixFullRange) ? 0 : 16, 128, 128, Params(), px);
    for (int k = 0; k < 3; ++k) EXPECT_LE(px[k], 1) << std::hex << m;
  }
  // A grey source ignores contrast and saturation's chroma: equal channels.
  p = Params();
  p.saturation = 100;
  Flat(kFormatGrey, 100, 0, 0, p, px);
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
}

// Strong contrast and saturation carry the colour sums far outside the usual clamp range:
// each channel must still saturate, never wrap. Along a row one of Y, U, V rises from 0 to
// 255: red follows Y and V, blue Y and U, green Y and falls with U and V; the two ends of
// the ramp reach the channel's limits.
TEST(YuvToRgb, StrongAdjustmentsSaturateWithoutWrapping) {
  struct Case {
    uint32_t dst, src;
    int quality, brightness, contrast, saturation;
  } cases[] = {
      {kFormatRgb565, 0x50000800, 1, 0, 100, 0},      {kFormatRgb565, 0x50000800, 1, 0, 128, 128},
      {kFormatRgb32, 0x50000800, 1, 128, 128, 128},   {kFormatRgb32, 0x50000800 | kMatrixBt709, 3, -128, 128, 128},
      {kFormatRgb32, 0x50000800 | kMatrixFullRange, 3, 0, 0, 128}, {0x15001454, 0x50000800, 3, 0, 128, 90},
      {kFormatRgb565, 0x50000800 | kMatrixFullRange, 3, 40, 110, 128},
  };
  const int fixed[] = {0, 128, 255};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.dst << " " << k.src << std::dec << " q" << k.quality
                                    << " b" << k.brightness << " c" << k.contrast << " s" << k.saturation);
    // Rows: the ramped component (0 Y, 1 U, 2 V) with each pair of fixed others.
    Picture src(k.src, 256, 27), dst(k.dst, 256, 27);
    for (int row = 0; row < 27; ++row) {
      const int ramp = row / 9, a = fixed[row % 3], b = fixed[row / 3 % 3];
      for (int x = 0; x < 256; ++x) {
        int yuv[3];
        yuv[ramp] = x, yuv[(ramp + 1) % 3] = a, yuv[(ramp + 2) % 3] = b;
        for (int n = 0; n < 3; ++n) src.planes[n].at(row, x) = uint8_t(yuv[n]);
      }
    }
    BlitParams p = Params(k.quality);
    p.brightness = k.brightness, p.contrast = k.contrast, p.saturation = k.saturation;
    ASSERT_EQ(Convert(dst, src, p), 0);
    const bool sixteen = k.dst >> 24 == 0x15;
    // Error diffusion may move a 16-bit channel by one level either way.
    const int slack = sixteen && k.quality == 3 ? 1 : 0;
    for (int row = 0; row < 27; ++row) {
      const int ramp = row / 9;
      // Direction of each channel (R, G, B) along the ramp: rising, falling or flat.
      const int rising[3][3] = {{1, 1, 1}, {0, -1, 1}, {1, -1, 0}};
      int first[3] = {}, last[3] = {}, before[3] = {};
      for (int x = 0; x < 256; ++x) {
        const uint32_t px = Read(dst.planes[0], row, x, sixteen ? 2 : 4);
        int rgb[3];
        for (int ch = 0; ch < 3; ++ch) {
          if (sixteen) {
            // 5, 6 and 5 bits, red at the top or (reversed order) at the bottom.
            const int low = ch == 1 ? 5 : (ch == 0) == (k.dst == kFormatRgb565) ? 11 : 0;
            rgb[ch] = int(px >> low) & (ch == 1 ? 63 : 31);
          } else {
            rgb[ch] = int(px >> (16 - 8 * ch)) & 255;
          }
          const int dir = rising[ramp][ch];
          if (x > 0 && dir != 0) {
            ASSERT_GE((rgb[ch] - before[ch]) * dir, -slack) << "row " << row << " x " << x << " channel " << ch;
          }
          if (x == 0) first[ch] = rgb[ch];
          last[ch] = rgb[ch];
          before[ch] = rgb[ch];
        }
      }
      // A grey ramp under strong contrast runs from black to white in every channel.
      if (ramp == 0 && row % 3 == 1 && row / 3 % 3 == 1 && k.contrast >= 100 && k.brightness == 0) {
        for (int ch = 0; ch < 3; ++ch) {
          const int top = sixteen ? (ch == 1 ? 63 : 31) : 255;
          EXPECT_LE(first[ch], slack) << ch;
          EXPECT_GE(last[ch], top - slack) << ch;
        }
      }
    }
  }
}

TEST(RgbToYuv, MatricesGiveTheirLevels) {
  struct Case {
    uint32_t matrix;
    int black, white;
  };
  for (const Case k : {Case{0, 16, 235}, Case{kMatrixFullRange, 0, 255}, Case{kMatrixBt709, 16, 235},
                       Case{kMatrixBt709 | kMatrixFullRange, 0, 255}}) {
    for (const int level : {0, 255}) {
      Picture src(kFormatRgb24, 4, 2), dst(kFormatI420 | k.matrix, 4, 2);
      std::memset(src.planes[0].data(), level, 4 * 3 * 2);
      ASSERT_EQ(Convert(dst, src, Params()), 0);
      EXPECT_NEAR(dst.planes[0].at(0, 0), level ? k.white : k.black, 1) << std::hex << k.matrix;
      EXPECT_NEAR(dst.planes[1].at(0, 0), 128, 1);
      EXPECT_NEAR(dst.planes[2].at(0, 0), 128, 1);
    }
  }
  // Pure red in BT.601 studio range: (65 x 255 + 4096) >> 8 and the chroma of its row.
  Picture src(kFormatRgb565, 2, 2), dst(kFormatI420, 2, 2);
  for (int i = 0; i < 4; ++i) src.planes[0].data()[2 * i + 1] = 0xF8, src.planes[0].data()[2 * i] = 0;
  ASSERT_EQ(Convert(dst, src, Params()), 0);
  EXPECT_EQ(dst.planes[0].at(0, 0), (65 * 248 + 4096) >> 8);
  EXPECT_EQ(dst.planes[1].at(0, 0), (-19 * 248 + 16384) >> 7);
  EXPECT_EQ(dst.planes[2].at(0, 0), (56 * 248 + 16384) >> 7);
}

TEST(Layouts, PackedPlanarAndSemiPlanarRoundTrips) {
  // Each layout to planar 4:4:4 and back (1:1, no chroma loss where the layout keeps it).
  struct Case {
    uint32_t code;
    uint32_t planar;  // the planar code with the same subsampling
  };
  for (const Case k : {Case{0x50000000, 0x50000800}, Case{0x50000600, 0x50000800},
                       Case{kFormatYuyv, 0x50000810}, Case{0x50000710, 0x50000810},
                       Case{kFormatSemiPlanar, kFormatI420}, Case{kFormatYv12, kFormatI420}}) {
    for (int quality : {1, 2}) {
      SCOPED_TRACE(testing::Message() << std::hex << k.code << " q" << quality);
      Picture a(k.planar, 10, 6), b(k.code, 10, 6), c(k.planar, 10, 6);
      a.Noise(k.code);
      ASSERT_EQ(Convert(b, a, Params(quality)), 0);
      ASSERT_EQ(Convert(c, b, Params(quality)), 0);
      for (int p = 0; p < a.count; ++p)
        for (int r = 0; r < a.planes[p].rows; ++r)
          for (int x = 0; x < (p ? (a.planes[1].pitch) : 10); ++x)
            ASSERT_EQ(c.planes[p].at(r, x), a.planes[p].at(r, x)) << p << " " << r << "," << x;
      EXPECT_TRUE(b.GuardsIntact() && c.GuardsIntact());
    }
  }
}

TEST(Layouts, PairExchangedKindsAndGreySides) {
  Picture a(0x50000010, 8, 2), b(0x50000110, 8, 2);
  a.Noise(5);
  // Kind 529 holds the bytes of kind 513 with the two pixels of each pair exchanged.
  for (int r = 0; r < 2; ++r)
    for (int p = 0; p < 4; ++p) {
      uint8_t* s = &a.planes[0].at(r, 4 * p);
      uint8_t* d = &b.planes[0].at(r, 4 * p);
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  Picture fromA(kFormatI420, 8, 2), fromB(kFormatI420, 8, 2);
  ASSERT_EQ(Convert(fromA, a, Params(2)), 0);
  ASSERT_EQ(Convert(fromB, b, Params(2)), 0);
  EXPECT_EQ(0, std::memcmp(fromA.planes[0].data(), fromB.planes[0].data(), 16));
  EXPECT_EQ(0, std::memcmp(fromA.planes[1].data(), fromB.planes[1].data(), 4));

  Picture grey(kFormatGrey, 6, 4), yuv(kFormatI420, 6, 4);
  grey.Noise(6);
  ASSERT_EQ(Convert(yuv, grey, Params(2)), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(yuv.planes[1].data()[i], 128);
    EXPECT_EQ(yuv.planes[2].data()[i], 128);
  }
  EXPECT_EQ(yuv.planes[0].at(3, 5), grey.planes[0].at(3, 5));
}

TEST(Layouts, LevelTwoKeepsTheUpperRowsChroma) {
  // 4:2:2 packed into 4:2:0: level 2 stores each block's chroma from its upper row, level 1
  // leaves the last pixel drawn (the lower row).
  for (int quality : {1, 2}) {
    Picture src(kFormatYuyv, 8, 4), dst(kFormatI420, 8, 4);
    src.Noise(7);
    ASSERT_EQ(Convert(dst, src, Params(quality)), 0);
    for (int cy = 0; cy < 2; ++cy)
      for (int cx = 0; cx < 4; ++cx) {
        const int row = quality == 2 ? 2 * cy : 2 * cy + 1;
        EXPECT_EQ(dst.planes[1].at(cy, cx), src.planes[0].at(row, 4 * cx + 1)) << quality;
        EXPECT_EQ(dst.planes[2].at(cy, cx), src.planes[0].at(row, 4 * cx + 3)) << quality;
      }
  }
  // 4:2:0 into 4:4:4 at level 2 repeats each chroma sample over its two-by-two block.
  Picture src(kFormatI420, 8, 4), dst(0x50000800, 8, 4);
  src.Noise(8);
  ASSERT_EQ(Convert(dst, src, Params(2)), 0);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst.planes[1].at(r, x), src.planes[1].at(r / 2, x / 2));
}

TEST(Layouts, ComponentOrderAndTransposedPlanes) {
  // Bit 12 reverses the component order: 24-bit B, G, R bytes become R, G, B.
  Picture bgr(kFormatRgb24, 5, 3), rgb(0x16001777, 5, 3);
  bgr.Noise(9);
  ASSERT_EQ(Convert(rgb, bgr, Params(2)), 0);
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(rgb.planes[0].at(r, 3 * x + k), bgr.planes[0].at(r, 3 * x + 2 - k));
  // Swapped axes on planar pictures: every plane transposed.
  for (int quality : {1, 2}) {
    Picture src(kFormatI420, 12, 8), dst(kFormatI420, 8, 12);
    src.Noise(10);
    ASSERT_EQ(Convert(dst, src, Params(quality, 1)), 0);
    for (int r = 0; r < 12; ++r)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.planes[0].at(r, x), src.planes[0].at(x, r));
    for (int r = 0; r < 6; ++r)
      for (int x = 0; x < 4; ++x) {
        ASSERT_EQ(dst.planes[1].at(r, x), src.planes[1].at(x, r)) << quality;
        ASSERT_EQ(dst.planes[2].at(r, x), src.planes[2].at(x, r)) << quality;
      }
  }
}

TEST(Layouts, IndexedSourcesReadThroughThePalette) {
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = uint32_t(i * 0x010203u) & 0xFFFFFF;
  for (const uint32_t code : {kFormatIndexed1, kFormatIndexed4, kFormatIndexed8}) {
    const int bits = code == kFormatIndexed1 ? 1 : code == kFormatIndexed4 ? 4 : 8;
    Picture src(code, 11, 3), dst(kFormatRgb32, 11, 3);
    src.Noise(bits);
    ASSERT_EQ(Convert(dst, src, Params(2), nullptr, palette), 0);
    for (int r = 0; r < 3; ++r)
      for (int x = 0; x < 11; ++x) {
        // The first pixel of a byte is in its most significant bits.
        const int perByte = 8 / bits;
        const int index = (src.planes[0].at(r, x / perByte) >> ((perByte - 1 - x % perByte) * bits)) & ((1 << bits) - 1);
        ASSERT_EQ(Read(dst.planes[0], r, x, 4) & 0xFFFFFF, palette[index]) << bits << " " << x;
      }
  }
}

TEST(LevelTwo, RaggedBandsAreWholeAndMatchLevelOneWhereTheRulesCoincide) {
  struct Case {
    int w, h;
  };
  for (const Case k : {Case{7, 5}, Case{9, 3}, Case{1, 1}, Case{641, 479}}) {
    // 5 turns with the source's rows mirrored: its bands of 32 destination rows start on the
    // source's chroma grid whatever the size (a mirror across the source's columns, as 3 has,
    // starts the last bands of an odd width off the grid, where level 2's shared chroma is not
    // level 1's).
    for (const int o : {0, 5, 6}) {
      // I420 into packed RGB one to one: the block plans share the chroma that the source
      // shares anyway, so every level gives the same pixels (level 3 diffuses into 16-bit
      // RGB, so it is held to level 1 on 24-bit pixels).
      for (const auto& [code, bytes, quality] : {std::tuple{kFormatRgb565, 2, 2}, std::tuple{kFormatRgb24, 3, 2},
                                                 std::tuple{kFormatRgb24, 3, 3}}) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " o" << o << " q" << quality << " " << bytes);
        const bool swap = o & 1;
        const int dw = swap ? k.h : k.w, dh = swap ? k.w : k.h;
        Picture src(kFormatI420, k.w, k.h, 1), one(code, dw, dh, 2), two(code, dw, dh, 2);
        src.Noise(k.w);
        ASSERT_EQ(Convert(one, src, Params(1, o)), 0);
        std::fill(two.planes[0].bytes.begin(), two.planes[0].bytes.end(), kGuardByte);
        ASSERT_EQ(Convert(two, src, Params(quality, o)), 0);
        ASSERT_EQ(one.planes[0].bytes, two.planes[0].bytes);
        EXPECT_TRUE(two.GuardsIntact());
        for (int r = 0; r < dh; ++r)
          for (int b = 0; b < 2; ++b) EXPECT_EQ(two.planes[0].at(r, bytes * dw + b), kGuardByte) << "padding written";
      }
    }
  }
}

// ---- against ffmpeg --------------------------------------------------------------------

using testsupport::Psnr;
using testsupport::ReadFile;

// The 176x144 test frame as I420, made by ffmpeg into `dir`; empty without ffmpeg.
std::vector<uint8_t> TestFrame(const std::string& dir) {
  const std::string yuv = dir + "/src.yuv";
  if (testsupport::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=1 -frames:v 1 "
                       "-pix_fmt yuv420p -f rawvideo " + yuv) != 0)
    return {};
  return ReadFile(yuv);
}

// The frame converted into a packed RGB picture of w x h.
std::vector<uint8_t> ConvertFrame(const std::vector<uint8_t>& yuv, uint32_t code, int bytes, int w, int h,
                                  const BlitParams& p) {
  const uint8_t* planes[3] = {yuv.data(), yuv.data() + 176 * 144, yuv.data() + 176 * 144 * 5 / 4};
  const int32_t pitches[3] = {176, 88, 88};
  std::vector<uint8_t> out(size_t(w) * h * bytes, 0);
  const BlitFormat d{code, w, h, nullptr}, s{kFormatI420, 176, 144, nullptr};
  BlitHandle* hd = nullptr;
  EXPECT_EQ(BlitCreate(&d, &s, &p, &hd), 0);
  uint8_t* dp[3] = {out.data(), nullptr, nullptr};
  const int32_t dpitch[3] = {w * bytes, 0, 0};
  EXPECT_EQ(BlitRun(hd, dp, nullptr, dpitch, planes, pitches), 0);
  BlitDestroy(hd);
  return out;
}

// Levels 1 and 2 into packed RGB run a row at a time through the vector row kernels; without
// them each pixel goes the one-pixel way. Both give the same bytes for every source layout,
// destination depth, orientation, scaling, aspect rule and part of the destination.
TEST(LevelsOneAndTwo, RowKernelsGiveTheOnePixelBytes) {
  if (&ActiveRgbRowKernels() == &PortableRgbRowKernels()) GTEST_SKIP() << "no vector row kernels here";
  const uint32_t sources[] = {kFormatI420, kFormatYv12, kFormatSemiPlanar, 0x50000810, 0x50000800, 0x50000801};
  const std::pair<int, int> sizes[] = {{37, 29}, {1, 1}, {74, 58}, {20, 13}, {53, 17}};
  const uint32_t kDepths[] = {kFormatRgb565, kFormatRgb24, kFormatRgb32};
  int compared = 0;
  for (const uint32_t code : sources) {
    Picture src(code, 37, 29, 3);
    src.Noise(code & 0xFFF);
    for (const auto& [dw, dh] : sizes) {
      for (int o = 0; o < 8; ++o) {
        for (const int quality : {1, 2}) {
          for (const int aspect : {0, 1, 2}) {
            for (const bool part : {false, true}) {
              SCOPED_TRACE(testing::Message() << std::hex << code << std::dec << " " << dw << "x" << dh << " o" << o
                                              << " q" << quality << " aspect " << aspect << (part ? " part" : "")
                                              << " depth " << (o + aspect) % 3);
              const int w = (o & 1) ? dh : dw, h = (o & 1) ? dw : dh;
              // Odd row padding: the destination rows start at every alignment.
              // Each depth meets every orientation over the three aspect rules.
              const uint32_t dst = kDepths[(o + aspect) % 3];
              Picture rows(dst, w, h, 1 + (o & 2)), pixels = rows;
              BlitParams p = Params(quality, o);
              p.aspect = aspect;
              const BlitRect rect{1, 2, std::max(1, w - 1), std::max(2, h - 3)};
              ASSERT_EQ(Convert(rows, src, p, part ? &rect : nullptr), 0);
              AllowVectorRgbRowKernels(false);
              ASSERT_EQ(Convert(pixels, src, p, part ? &rect : nullptr), 0);
              AllowVectorRgbRowKernels(true);
              ASSERT_EQ(rows.planes[0].bytes, pixels.planes[0].bytes);
              ASSERT_TRUE(rows.GuardsIntact());
              ++compared;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 6 * 5 * 8 * 2 * 3 * 2);
}

// One to one at level 2, even pictures: blocks lie on the chroma's pairs in every orientation,
// so the band goes through level 1's whole rows (turned ones a group across the destination).
// Parts from even and odd corners, the latter with blocks across the chroma's pairs, give the
// one-pixel way's bytes as well, and level 2 equals level 1 where its blocks lie on the pairs.
// The larger picture's turned groups of 32 rows go whole, with columns beyond whole blocks of 64.
TEST(LevelTwo, OneToOneEvenPicturesGiveTheOnePixelBytesInEveryOrientation) {
  if (&ActiveRgbRowKernels() == &PortableRgbRowKernels()) GTEST_SKIP() << "no vector row kernels here";
  const uint32_t kDepths[] = {kFormatRgb565, kFormatRgb24, kFormatRgb32};
  for (const auto& [sw, sh] : {std::pair{48, 20}, std::pair{130, 70}}) {
    for (const uint32_t code : {kFormatI420, kFormatYv12}) {
      Picture src(code, sw, sh, 5);
      src.Noise(int(code & 0xFF));
      for (int o = 0; o < 8; ++o) {
        for (const uint32_t depth : kDepths) {
          const int w = (o & 1) ? sh : sw, h = (o & 1) ? sw : sh;
          const BlitRect even{2, 4, w - 2, h - 6}, odd{1, 3, w - 1, h - 2};
          for (const BlitRect* part : {static_cast<const BlitRect*>(nullptr), &even, &odd}) {
            SCOPED_TRACE(testing::Message() << std::hex << code << " " << depth << std::dec << " " << sw << "x" << sh
                                            << " o" << o << " part "
                                            << (part == &even ? "even" : part == &odd ? "odd" : "none"));
            Picture rows(depth, w, h, 1 + (o & 2)), pixels = rows, one = rows;
            ASSERT_EQ(Convert(rows, src, Params(2, o), part), 0);
            AllowVectorRgbRowKernels(false);
            ASSERT_EQ(Convert(pixels, src, Params(2, o), part), 0);
            AllowVectorRgbRowKernels(true);
            ASSERT_EQ(rows.planes[0].bytes, pixels.planes[0].bytes);
            ASSERT_TRUE(rows.GuardsIntact());
            if (part == &odd) continue;
            ASSERT_EQ(Convert(one, src, Params(1, o), part), 0);
            ASSERT_EQ(rows.planes[0].bytes, one.planes[0].bytes);
          }
        }
      }
    }
  }
}

// Scaled rows wider than the routine's chunk of 256 columns, whose rows keep the chroma's
// table words and the plan of the luma reads for the rows after them: the same bytes as the
// one-pixel way, reducing by about 3/4 and 1/2, enlarging, and doubling (pairs sharing their
// chroma), in every orientation; and one to one, where level 1 converts each row whole (two
// at a time at 24 bits, a group turned across the destination). Each source plane is exactly its rows, against an unreadable
// page at its end or its start, so that a read outside it faults.
TEST(LevelsOneAndTwo, ScaledRowsReadOnlyTheirPlanesAndGiveTheOnePixelBytes) {
  if (&ActiveRgbRowKernels() == &PortableRgbRowKernels()) GTEST_SKIP() << "no vector row kernels here";
  constexpr int kW = 301, kH = 37;
  struct Source {
    uint32_t code;
    int chromaBytes, chromaRows;  // of a chroma row, and their count (0: no chroma planes)
    int planes;
  };
  const Source sources[] = {{kFormatI420, 151, 19, 3},
                            {kFormatSemiPlanar, 302, 19, 2},
                            {0x50000810, 151, kH, 3},
                            {0x50000800, kW, kH, 3}};
  const std::pair<int, int> sizes[] = {{226, 27}, {150, 18}, {333, 41}, {602, 74}, {kW, kH}};
  const uint32_t kDepths[] = {kFormatRgb565, kFormatRgb24, kFormatRgb32};
  std::mt19937 rng(65);
  for (const Source& src : sources) {
    for (const bool guardAtStart : {false, true}) {
      const size_t bytes[3] = {size_t(kW) * kH, size_t(src.chromaBytes) * src.chromaRows,
                               size_t(src.chromaBytes) * src.chromaRows};
      std::vector<std::unique_ptr<testsupport::GuardedBytes>> planes;
      const uint8_t* sp[3] = {};
      const int32_t spitch[3] = {kW, src.chromaBytes, src.planes == 3 ? src.chromaBytes : 0};
      for (int k = 0; k < src.planes; ++k) {
        planes.push_back(std::make_unique<testsupport::GuardedBytes>(bytes[k], guardAtStart));
        for (size_t i = 0; i < bytes[k]; ++i) planes.back()->data()[i] = uint8_t(rng());
        sp[k] = planes.back()->data();
      }
      for (const auto& [dw, dh] : sizes) {
        for (int o = 0; o < 8; ++o) {
          for (const int quality : {1, 2}) {
            // One to one: every depth, and at level 1 also a part from an odd row (so that the
            // rows sharing chroma rows pair up one row later).
            const bool same = dw == kW && dh == kH;
            for (int d = 0; d < (same ? 3 : 1); ++d) {
              const int depth = (o + quality + d) % 3;
              const uint32_t dst = kDepths[depth];
              SCOPED_TRACE(testing::Message() << std::hex << src.code << std::dec << " " << dw << "x" << dh << " o"
                                              << o << " q" << quality << " depth " << depth
                                              << (guardAtStart ? " guard at start" : ""));
              const int w = (o & 1) ? dh : dw, h = (o & 1) ? dw : dh;
              Picture rows(dst, w, h, 1 + (o & 2)), pixels = rows;
              const BlitFormat df = rows.format(), sf{src.code, kW, kH, nullptr};
              const BlitParams p = Params(quality, o);
              // Level 2 runs a part from an odd column, so that its blocks start there.
              const BlitRect part = quality == 2 ? BlitRect{1, 2, w - 1, h - 1} : BlitRect{2, 1, w - 1, h - 2};
              BlitHandle* hd = nullptr;
              ASSERT_EQ(BlitCreate(&df, &sf, &p, &hd), 0);
              const BlitRect* rect = quality == 2 || (same && d == 2) ? &part : nullptr;
              ASSERT_EQ(BlitRun(hd, rows.Ptrs(), rect, rows.Pitches(), sp, spitch), 0);
              AllowVectorRgbRowKernels(false);
              ASSERT_EQ(BlitRun(hd, pixels.Ptrs(), rect, pixels.Pitches(), sp, spitch), 0);
              AllowVectorRgbRowKernels(true);
              BlitDestroy(hd);
              ASSERT_EQ(rows.planes[0].bytes, pixels.planes[0].bytes);
              ASSERT_TRUE(rows.GuardsIntact());
            }
          }
        }
      }
    }
  }
}

// Packed RGB into packed RGB by nearest sample runs a routine row at a time at levels 1 and
// 2, and RGB or YUV into YUV at level 1 (each chroma sample from the last pixel that stores
// it, level work included); pixel by pixel (the quick forms refused) they give the same bytes,
// for each layout pair, scaling, orientation and part of the destination. Centre sampling
// stays pixel by pixel.
TEST(LevelsOneAndTwo, PixelRowsGiveTheOnePixelBytes) {
  const uint32_t kBgr24 = 0x16001777, kRgb555 = 0x15000444, kXbgr = 0x17001777;
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {kFormatRgb24, kFormatRgb565}, {kFormatRgb24, kFormatRgb24}, {kBgr24, kFormatRgb32},
      {kXbgr, kFormatRgb565},        {kFormatRgb565, kFormatRgb24}, {kFormatRgb565, kRgb555},
      {kFormatRgb565, kFormatRgb565}, {kFormatRgb24, kFormatI420},  {kFormatRgb565, kFormatYv12},
      {kBgr24, 0x50000810},          {kXbgr, 0x50000800},           {kFormatRgb24, 0x50001801},
      {kFormatRgb24, kFormatYuyv},   {kFormatRgb32, 0x50003000},    {kFormatRgb24, kFormatGrey},
      {kFormatRgb24, kFormatSemiPlanar}, {kFormatRgb24, 0x50000832}, {kFormatI420, kFormatI420},
      {kFormatI420, 0x50001811},     {kFormatYuyv, kFormatYv12},    {kFormatI420, kFormatYuyv},
      {0x50000200, 0x50000810},      {0x50000832, 0x50000801},      {kFormatGrey, kFormatI420},
      {kFormatYv12, kFormatGrey},    {kFormatSemiPlanar, kFormatI420}, {0x50000710, 0x50003000}};
  const std::pair<int, int> sizes[] = {{37, 29}, {1, 1}, {74, 58}, {20, 13}, {53, 17}};
  for (const auto& [from, to] : pairs) {
    Picture src(from, 37, 29, 3);
    src.Noise(from & 0xFFF);
    for (const auto& [dw, dh] : sizes) {
      for (int o = 0; o < 8; ++o) {
        for (const int quality : {1, 2}) {
          for (const int sampling : {0, 2}) {
            SCOPED_TRACE(testing::Message() << std::hex << from << " to " << to << std::dec << " " << dw << "x" << dh
                                            << " o" << o << " q" << quality << " sampling " << sampling);
            const int w = (o & 1) ? dh : dw, h = (o & 1) ? dw : dh;
            Picture rows(to, w, h, 1 + (o & 2)), pixels = rows;
            const BlitParams p = Params(quality, o, sampling);
            const BlitRect rect{1, 2, std::max(1, w - 1), std::max(2, h - 3)};
            const BlitRect* part = (o + quality) % 2 ? &rect : nullptr;
            ASSERT_EQ(Convert(rows, src, p, part), 0);
            QuadBand::UseQuickBodies(false);
            ASSERT_EQ(Convert(pixels, src, p, part), 0);
            QuadBand::UseQuickBodies(true);
            for (int k = 0; k < rows.count; ++k) ASSERT_EQ(rows.planes[k].bytes, pixels.planes[k].bytes) << "plane " << k;
            ASSERT_TRUE(rows.GuardsIntact());
          }
        }
      }
    }
  }
}

TEST(AgainstFfmpeg, ColourAndBilinearScalingAgreeWithSwscale) {
  const std::string dir = testsupport::FixtureDir("display_fixtures");
  const std::vector<uint8_t> src = TestFrame(dir);
  if (src.empty()) GTEST_SKIP() << "ffmpeg not available";
  const std::string rgb = dir + "/ref.bgr", big = dir + "/big.bgr";
  const std::string in = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i " + dir + "/src.yuv";
  const std::string cmd = in + " -sws_flags neighbor+accurate_rnd+full_chroma_int -pix_fmt bgr24 -f rawvideo " + rgb +
                          " && " + in +
                          " -vf scale=320:240:flags=bilinear+accurate_rnd+full_chroma_int -pix_fmt bgr24 -f rawvideo " + big;
  ASSERT_EQ(testsupport::Run(cmd), 0);
  const std::vector<uint8_t> ref = ReadFile(rgb), refBig = ReadFile(big);
  ASSERT_EQ(src.size(), 176u * 144 * 3 / 2);
  ASSERT_EQ(ref.size(), 176u * 144 * 3);
  ASSERT_EQ(refBig.size(), 320u * 240 * 3);
  std::vector<uint8_t> out = ConvertFrame(src, kFormatRgb24, 3, 176, 144, Params(256, 0, 0));
  const double colour = Psnr(out.data(), ref.data(), out.size());
  out = ConvertFrame(src, kFormatRgb24, 3, 320, 240, Params(256, 0, 2));
  const double scaled = Psnr(out.data(), refBig.data(), out.size());
  std::printf("YUV->RGB24 1:1 vs swscale: %.1f dB; 176x144->320x240 bilinear: %.1f dB\n", colour, scaled);
  EXPECT_GT(colour, 35.0);
  EXPECT_GT(scaled, 25.0);
}

TEST(AgainstFfmpeg, Rgb565AtQualityThreeOneToOneAndDoubled) {
  // Level 3 diffuses its quantisation error; swscale here truncates without dither, so the
  // two differ by about one 5- or 6-bit step where the channel's low bits are large.
  const std::string dir = testsupport::FixtureDir("display_fixtures_rgb565");
  const std::vector<uint8_t> src = TestFrame(dir);
  if (src.empty()) GTEST_SKIP() << "ffmpeg not available";
  const std::string in = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i " + dir + "/src.yuv";
  const std::string flags = " -sws_flags neighbor+accurate_rnd -sws_dither none -pix_fmt rgb565le -f rawvideo ";
  const std::string one = dir + "/one.rgb565", two = dir + "/two.rgb565";
  ASSERT_EQ(testsupport::Run(in + flags + one + " && " + in + " -vf scale=352:288" + flags + two), 0);
  // PSNR over the three channels, each scaled from its own precision to 8 bits.
  auto psnr = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    struct Field {
      int low, bits;
    };
    std::vector<uint8_t> x, y;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
      const int pa = a[i] | a[i + 1] << 8, pb = b[i] | b[i + 1] << 8;
      for (const Field f : {Field{11, 5}, Field{5, 6}, Field{0, 5}}) {
        x.push_back(uint8_t(((pa >> f.low) & ((1 << f.bits) - 1)) << (8 - f.bits)));
        y.push_back(uint8_t(((pb >> f.low) & ((1 << f.bits) - 1)) << (8 - f.bits)));
      }
    }
    return Psnr(x.data(), y.data(), x.size());
  };
  for (const auto& [w, h, ref] : {std::tuple{176, 144, one}, std::tuple{352, 288, two}}) {
    const std::vector<uint8_t> want = ReadFile(ref);
    ASSERT_EQ(want.size(), size_t(w) * h * 2);
    const double db = psnr(ConvertFrame(src, kFormatRgb565, 2, w, h, Params(3)), want);
    std::printf("I420 176x144 -> RGB565 %dx%d quality 3 vs swscale: %.1f dB\n", w, h, db);
    EXPECT_GT(db, 35.0);
  }
}

}  // namespace
}  // namespace display::test
