/*
 * Converts small pictures through ConvertPixelFormat and compares the targets with worked values,
 * model helpers or a round trip. The kind number picks both the conversion and the descriptor
 * types behind the two pointers, target first, so each test pairs a kind with matching Planar and
 * Packed pictures. Samples and guard bytes are read only after the call has returned 0. Two tests
 * work below that entry point, on the clamp function and the row kernels. Refusals return 1 for an
 * unusable descriptor and 2 for an unknown kind.
 */
#include <gtest/gtest.h>

#include "frameproc/convert/colour.h"
#include "frameproc/convert/kernels.h"
#include "frameproc/frameconv.h"
#include "frameproc/tests/model.h"

namespace frameproc::test {
namespace {

// Same-size YUV 4:2:0 to RGB565: one pass per row, pairs from the left, the second of a pair
// with equal luma copied.
void ModelYuvToRgb565(Planar& s, Packed& t) {
  for (int r = 0; r < s.h; ++r) {
    ModelDither d;
    for (int c = 0; c < s.w; c += 2) {
      const int u = s.U(r / 2, c / 2), v = s.V(r / 2, c / 2);
      const uint16_t p0 = d.Next(s.Y(r, c), u, v);
      EXPECT_EQ(t.Pixel16(r, c), p0) << r << "," << c;
      if (c + 1 < s.w) {
        // A copied second pixel does not advance the dither: the carry left by the first pixel
        // goes on to the next pair. Calling Next here too could change later pixels.
        const uint16_t p1 = s.Y(r, c + 1) == s.Y(r, c) ? p0 : d.Next(s.Y(r, c + 1), u, v);
        EXPECT_EQ(t.Pixel16(r, c + 1), p1) << r << "," << c + 1;
      }
    }
  }
}

// Bytes between the width and the pitch keep the guard pattern.
bool PaddingUntouched(Packed& t) {
  // Pitch counts pixels, so both bounds are scaled by bpp: width 17 and pitch 20 at 3 bytes check
  // bytes 51 to 59 of each row.
  for (int r = 0; r < t.h; ++r)
    for (int b = t.w * t.bpp; b < t.pitch * t.bpp; ++b)
      if (t.At(r, 0)[b] != kGuardByte) return false;
  return t.px.GuardsIntact();
}

TEST(ColourModel, WorkedExamples) {
  struct Case {
    uint8_t y;
    std::vector<uint16_t> row;
  };
  // Grey 128 gives (298 * 112) >> 8 = 130 in each channel. Red and blue keep 16 and carry 2, green
  // keeps 32 and carries 2: 0x8410. The next pair starts from 132, so green becomes 33: 0x8430.
  // Then red and blue reach 134 while green is back at 130. At 136 red and blue become 17, which
  // gives 0x8C31. Each value stands twice because an equal second pixel is copied.
  const Case cases[] = {
      {16, {0x0000, 0x0000}},
      {235, {0xFFFF, 0xFFFF}},
      // Flat grey: the dropped bits carry 2, 2, 2 into the next pair.
      {128, {0x8410, 0x8410, 0x8430, 0x8430, 0x8410, 0x8410, 0x8C31, 0x8C31}},
  };
  for (const Case& k : cases) {
    const int w = int(k.row.size());
    Planar s(w, 2, w);
    std::memset(s.y.data(), k.y, s.y.size());
    std::memset(s.u.data(), 128, s.u.size());
    std::memset(s.v.data(), 128, s.v.size());
    Packed t(w, 2, w, 2);
    YuvPlanes sd = s.desc();
    PackedPicture td = t.desc();
    ASSERT_EQ(ConvertPixelFormat(&td, &sd, 3), 0);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < w; ++c) EXPECT_EQ(t.Pixel16(r, c), k.row[c]) << int(k.y) << " " << c;
  }
}

TEST(ColourModel, TablesCoverEverySum) {
  // Extremes of the sums plus the largest carry stay inside the clamp table.
  EXPECT_EQ(Clamp8(((298 * 239 + 517 * 127) >> 8) + 7), 255);
  // The sum above is 136881 >> 8 = 534, or 541 with the carry of 7; this one is -70944 >> 8 =
  // -278. Both lie inside -512 to 1535, the ends probed next.
  EXPECT_EQ(Clamp8((298 * -16 + 517 * -128) >> 8), 0);
  EXPECT_EQ(Clamp8(-512), 0);
  EXPECT_EQ(Clamp8(1535), 255);
  EXPECT_EQ(Clamp8(200), 200);
}

struct SizeCase {
  int w, h, srcPitch, dstPitch;
  size_t dstOffset;
};
// Odd sizes leave a lone last pixel or row, 17 and 33 leave one pixel after groups of eight, and
// 1x1 has no full pair.
const SizeCase kSizes[] = {
    {2, 2, 2, 2, 0},   {16, 8, 16, 16, 0}, {17, 9, 20, 17, 1}, {1, 1, 1, 1, 2},
    {33, 5, 40, 36, 2}, {7, 3, 7, 9, 1},   {64, 3, 64, 64, 0},
};

TEST(Yuv420ToRgb565, MatchesModelAcrossSizesAndAlignments) {
  for (const SizeCase& k : kSizes) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " off " << k.dstOffset);
    Planar s(k.w, k.h, k.srcPitch);
    s.Noise(k.w * 31 + k.h);
    Packed t(k.w, k.h, k.dstPitch, 2, k.dstOffset);
    YuvPlanes sd = s.desc();
    PackedPicture td = t.desc();
    ASSERT_EQ(ConvertPixelFormat(&td, &sd, 3), 0);
    ModelYuvToRgb565(s, t);
    EXPECT_TRUE(PaddingUntouched(t));
  }
}

TEST(Yuv420ToRgb565, Sse2RowEqualsScalarTwin) {
  std::mt19937 rng(11);
  for (int w = 1; w <= 80; ++w) {
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<uint8_t> y(w), u((w + 1) / 2), v((w + 1) / 2);
      FillNoise(y.data(), y.size(), rng());
      // Flat stretches and extremes: equal pairs, clamping and negative sums.
      if (trial == 1) std::fill(y.begin(), y.end(), uint8_t(128));
      if (trial == 2) std::fill(y.begin(), y.end(), uint8_t(255));
      FillNoise(u.data(), u.size(), rng());
      FillNoise(v.data(), v.size(), rng());
      // This must follow the chroma noise, which would overwrite the zeros. With Y = U = 0 blue is
      // -278 before clamping, while V stays noisy.
      if (trial == 3) std::fill(u.begin(), u.end(), uint8_t(0)), std::fill(y.begin(), y.end(), uint8_t(0));
      // Start carries span what a channel can drop: 0 to 7 for red and blue, 0 to 3 for green. b
      // is copied before a changes, so both paths start alike.
      Dither a{int(rng() % 8), int(rng() % 4), int(rng() % 8)}, b = a;
      std::vector<uint8_t> simd(2 * w, 0), scalar(2 * w, 0);
      // The vector kernel does whole groups of eight and returns the pixels done: 8 for width 13,
      // 0 for width 5. The scalar kernel then finishes the same buffer with the same carry, while
      // its twin runs the full row from b.
      const int done = Rgb565RowSse2(simd.data(), y.data(), u.data(), v.data(), w, a);
      EXPECT_EQ(done, w & ~7);
      Rgb565RowScalar(simd.data(), y.data(), u.data(), v.data(), done, w, a);
      Rgb565RowScalar(scalar.data(), y.data(), u.data(), v.data(), 0, w, b);
      ASSERT_EQ(simd, scalar) << "width " << w << " trial " << trial;
      EXPECT_EQ(a.r & 7, b.r & 7);
      EXPECT_EQ(a.g & 3, b.g & 3);
      EXPECT_EQ(a.b & 7, b.b & 7);
    }
  }
}

TEST(Yuv420ToRgb24, MatchesModel) {
  for (const SizeCase& k : kSizes) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
    Planar s(k.w, k.h, k.srcPitch);
    s.Noise(k.w * 7 + k.h);
    Packed t(k.w, k.h, k.dstPitch, 3, k.dstOffset);
    YuvPlanes sd = s.desc();
    PackedPicture td = t.desc();
    ASSERT_EQ(ConvertPixelFormat(&td, &sd, 2), 0);
    for (int r = 0; r < k.h; ++r)
      for (int c = 0; c < k.w; ++c) {
        const Sums m = ModelSums(s.Y(r, c), s.U(r / 2, c / 2), s.V(r / 2, c / 2));
        const uint8_t* p = t.At(r, c);
        ASSERT_EQ(p[0], Sat(m.b >> 8));
        ASSERT_EQ(p[1], Sat(m.g >> 8));
        ASSERT_EQ(p[2], Sat(m.r >> 8));
      }
    EXPECT_TRUE(PaddingUntouched(t));
  }
}

// Reads pixel (r, c) of a 24-bit or RGB565 source as 8-bit R, G, B (565 widened by shifts).
void ReadRgb(Packed& s, int r, int c, int& R, int& G, int& B) {
  if (s.bpp == 3) {
    B = s.At(r, c)[0];
    G = s.At(r, c)[1];
    R = s.At(r, c)[2];
  } else {
    const uint16_t p = s.Pixel16(r, c);
    R = (p >> 11) << 3;
    G = ((p >> 5) & 63) << 2;
    B = (p & 31) << 3;
  }
}

TEST(RgbToYuv420, MatchesModelForBothSourceLayouts) {
  for (const int bpp : {3, 2}) {
    for (const SizeCase& k : kSizes) {
      SCOPED_TRACE(testing::Message() << bpp << " " << k.w << "x" << k.h);
      Packed s(k.w, k.h, k.dstPitch, bpp, k.dstOffset);
      FillNoise(s.px.data(), s.px.size(), k.w + 100 * bpp);
      Planar t(k.w, k.h, k.srcPitch);
      YuvPlanes td = t.desc();
      PackedPicture sd = s.desc();
      ASSERT_EQ(ConvertPixelFormat(&td, &sd, bpp == 3 ? 0 : 1), 0);
      for (int r = 0; r < k.h; ++r)
        for (int c = 0; c < k.w; ++c) {
          int R, G, B;
          ReadRgb(s, r, c, R, G, B);
          // White 255 gives 56100 >> 8 = 219, plus 16 is 235. RGB565 white is widened to 248, 252,
          // 248 and gives 55076 >> 8 = 215, so 231.
          ASSERT_EQ(t.Y(r, c), ((66 * R + 129 * G + 25 * B) >> 8) + 16) << r << "," << c;
        }
      // Chroma from the block's four pixels; an odd edge repeats its last row or column.
      for (int br = 0; br < (k.h + 1) / 2; ++br)
        for (int bc = 0; bc < (k.w + 1) / 2; ++bc) {
          int sr = 0, sg = 0, sb = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              int R, G, B;
              // At width 17, block column 8 asks for columns 16 and 17; the clamp reads 16 twice,
              // so every block sums four pixels and one divisor fits all.
              ReadRgb(s, std::min(2 * br + dy, k.h - 1), std::min(2 * bc + dx, k.w - 1), R, G,
                      B);
              sr += R;
              sg += G;
              sb += B;
            }
          // The shift by 10 divides by 256 for the coefficients and by 4 for the pixels at once,
          // so rounding happens only once. The coefficients add up to 0, which maps every grey to
          // 128.
          ASSERT_EQ(t.U(br, bc), ((-38 * sr - 74 * sg + 112 * sb) >> 10) + 128);
          ASSERT_EQ(t.V(br, bc), ((112 * sr - 94 * sg - 18 * sb) >> 10) + 128);
        }
      EXPECT_TRUE(t.GuardsIntact());
    }
  }
}

TEST(RgbToYuv420, RoundTripThroughRgb24StaysClose) {
  // A smooth picture survives RGB -> YUV -> RGB within the rounding of both directions.
  const int w = 48, h = 32;
  Packed rgb(w, h, w, 3), back(w, h, w, 3);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // Colours change only every second row and column, so each 2x2 block is uniform and halving
      // the chroma loses no detail. The ramps stay within a byte: 40 to 132, 30 to 120, 200 down
      // to 131.
      uint8_t* p = rgb.At(r, c);
      p[0] = uint8_t(40 + (c / 2) * 4);
      p[1] = uint8_t(30 + (r / 2) * 6);
      p[2] = uint8_t(200 - (c / 2) * 3);
    }
  Planar yuv(w, h, w);
  YuvPlanes yd = yuv.desc();
  PackedPicture rd = rgb.desc(), bd = back.desc();
  ASSERT_EQ(ConvertPixelFormat(&yd, &rd, 0), 0);
  ASSERT_EQ(ConvertPixelFormat(&bd, &yd, 2), 0);
  int worst = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(rgb.At(r, c)[i] - back.At(r, c)[i]));
  EXPECT_LE(worst, 4);
}

TEST(LayoutKinds, PlanarAndPackedYuvMatchModel) {
  for (const SizeCase& k : kSizes) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
    const int w = k.w, h = k.h;
    Planar s(w, h, k.srcPitch);
    s.Noise(w + h);
    YuvPlanes sd = s.desc();

    // 4: chroma rows doubled; 5 back again with a different pitch gives the source back
    // exactly (each 4:2:0 row averaged with itself).
    Planar p422(w, h, k.dstPitch + 5, true);
    YuvPlanes d422 = p422.desc();
    ASSERT_EQ(ConvertPixelFormat(&d422, &sd, 4), 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < (w + 1) / 2; ++c) ASSERT_EQ(p422.U(r, c), s.U(r / 2, c));
    Planar back(w, h, k.dstPitch);
    YuvPlanes bd = back.desc();
    ASSERT_EQ(ConvertPixelFormat(&bd, &d422, 5), 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) ASSERT_EQ(back.Y(r, c), s.Y(r, c));
    for (int r = 0; r < (h + 1) / 2; ++r)
      for (int c = 0; c < (w + 1) / 2; ++c) {
        ASSERT_EQ(back.U(r, c), s.U(r, c));
        ASSERT_EQ(back.V(r, c), s.V(r, c));
      }
    EXPECT_TRUE(back.GuardsIntact());
    EXPECT_TRUE(p422.GuardsIntact());

    // 6 and 8: packed YUYV, then to RGB565 with every pixel computed.
    const int ppitch = w + (w & 1) + 2;
    Packed yuyv(w, h, ppitch, 2, k.dstOffset);
    PackedPicture yd = yuyv.desc();
    ASSERT_EQ(ConvertPixelFormat(&yd, &sd, 6), 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        // Bytes run Y, U, Y, V, so chroma is read from the pair's even pixel: column 5 has its
        // luma at pixel 5, byte 0, and its chroma at pixel 4, bytes 1 and 3.
        ASSERT_EQ(yuyv.At(r, c)[0], s.Y(r, c));
        ASSERT_EQ(yuyv.At(r, c & ~1)[1], s.U(r / 2, c / 2));
        ASSERT_EQ(yuyv.At(r, c & ~1)[3], s.V(r / 2, c / 2));
      }
    Packed rgb(w, h, w, 2);
    PackedPicture rd = rgb.desc();
    ASSERT_EQ(ConvertPixelFormat(&rd, &yd, 8), 0);
    for (int r = 0; r < h; ++r) {
      // Unlike kind 3, an equal second luma is not copied, so the carry moves on at each pixel:
      // flat grey 128 gives 0x8410, 0x8430, 0x8410, 0x8C31.
      ModelDither d;
      for (int c = 0; c < w; ++c)
        ASSERT_EQ(rgb.Pixel16(r, c), d.Next(s.Y(r, c), s.U(r / 2, c / 2), s.V(r / 2, c / 2)));
    }

    // 7: rows of one chroma pair averaged (a + b) >> 1, an odd last row alone.
    Planar from(w, h, k.srcPitch);
    YuvPlanes fd = from.desc();
    ASSERT_EQ(ConvertPixelFormat(&fd, &yd, 7), 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) ASSERT_EQ(from.Y(r, c), s.Y(r, c));
    for (int r = 0; r < (h + 1) / 2; ++r)
      for (int c = 0; c < (w + 1) / 2; ++c) ASSERT_EQ(from.U(r, c), s.U(r, c));
    EXPECT_TRUE(from.GuardsIntact());
    EXPECT_TRUE(yuyv.px.GuardsIntact());
  }
}

TEST(LayoutKinds, Yuv422ToYuv420WritesWithTheTargetPitch) {
  // A wide source pitch must not be used for the narrower target.
  Planar s(176, 8, 384, true), t(176, 8, 176);
  s.Noise(5);
  YuvPlanes sd = s.desc(), td = t.desc();
  ASSERT_EQ(ConvertPixelFormat(&td, &sd, 5), 0);
  // The last luma row starts at 7 * 176 = 1232 in a plane of 1408 bytes. Stepping by the source's
  // 384 would put it at 2688, past the end.
  EXPECT_TRUE(t.GuardsIntact());
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 88; ++c) {
      ASSERT_EQ(t.U(r, c), (s.U(2 * r, c) + s.U(2 * r + 1, c)) >> 1);
      ASSERT_EQ(t.V(r, c), (s.V(2 * r, c) + s.V(2 * r + 1, c)) >> 1);
    }
}

TEST(LayoutKinds, RefusesBadKindsAndDescriptors) {
  Planar s(8, 8, 8), t(8, 8, 8), narrow(6, 8, 6);
  YuvPlanes sd = s.desc(), td = t.desc(), nd = narrow.desc();
  EXPECT_EQ(ConvertPixelFormat(&td, &sd, 9), 2);
  EXPECT_EQ(ConvertPixelFormat(&td, &sd, -1), 2);
  for (int kind : {4, 5}) EXPECT_EQ(ConvertPixelFormat(&nd, &sd, kind), 1) << kind;
  EXPECT_EQ(ConvertPixelFormat(nullptr, &sd, 3), 1);

  struct Bad {
    const char* what;
    YuvPlanes planes;
  };
  const Bad bad[] = {
      {"null luma", {nullptr, sd.u, sd.v, 8, 8, 8}},
      {"null chroma", {sd.y, nullptr, sd.v, 8, 8, 8}},
      {"zero width", {sd.y, sd.u, sd.v, 0, 8, 8}},
      {"negative height", {sd.y, sd.u, sd.v, 8, -2, 8}},
      {"pitch below width", {sd.y, sd.u, sd.v, 8, 8, 7}},
  };
  Packed rgb(8, 8, 8, 2);
  PackedPicture rd = rgb.desc();
  for (const Bad& b : bad) {
    // Kind 2 writes three bytes per pixel but rgb has room for two, so this relies on the source
    // being refused before any pixel is written.
    for (int kind : {2, 3, 6}) EXPECT_EQ(ConvertPixelFormat(&rd, &b.planes, kind), 1) << b.what;
    EXPECT_EQ(ConvertPixelFormat(&td, &b.planes, 4), 1) << b.what;
  }
  // A target smaller than the source, and packed YUYV whose pitch cannot hold the last pair.
  Packed small(8, 7, 8, 2), odd(7, 8, 7, 2);
  // The first is one row short. In the second a row holds 7 * 2 = 14 bytes, while four YUYV pairs
  // need 16.
  PackedPicture smd = small.desc(), od = odd.desc();
  EXPECT_EQ(ConvertPixelFormat(&smd, &sd, 3), 1);
  Planar s7(7, 8, 7);
  YuvPlanes s7d = s7.desc();
  EXPECT_EQ(ConvertPixelFormat(&od, &s7d, 6), 1);
  EXPECT_TRUE(rgb.px.GuardsIntact());
}

}  // namespace
}  // namespace frameproc::test
