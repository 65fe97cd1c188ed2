/*
 * Sends whole requests through FrameConvertRotate and judges them by return code and by picture.
 * One structure names the target, scaled size, turn, flip, window and format, and another names
 * the source. The first tests expect 0 for success, 1 for missing descriptors or sizes that do not
 * fit, and 8 for unsupported choices. Later ones compare two routes to one picture: equal
 * orientations, a window against a moved source, and the full request against a direct converter
 * call. The last compares with ffmpeg and is skipped if its commands fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frameproc/convert/colour.h"
#include "frameproc/convert/geometry.h"
#include "frameproc/frameconv.h"
#include "frameproc/tests/model.h"
#include "tools/testsupport/testsupport.h"

namespace frameproc::test {
namespace {

struct Request {
  int sw = 176, sh = 144;
  int width = 0, height = 0, rotation = 0, flip = 0, format = kFrameYuv420;
  CropRect clip{-1, -1, -1, -1};
  // Size of the target buffer itself, after turning and windowing. It is not derived from the
  // other fields, so a case can ask for a mismatch.
  int tw = 176, th = 144;
  int sourceKind = kYuv420Source;
};

// Runs one request on noise pictures with a target of tw x th.
int Convert(const Request& q) {
  Planar s(q.sw, q.sh, q.sw);
  s.Noise(1);
  YuvPlanes sd = s.desc();
  FrameReference ref{&sd, q.sourceKind};
  Planar ty(q.tw, q.th, q.tw, q.format == kFrameYuv422);
  Packed tp(q.tw, q.th, q.tw, 2);
  YuvPlanes tyd = ty.desc();
  PackedPicture tpd = tp.desc();
  // The target pointer carries no type, so it must match the format: packed for RGB565, planar for
  // all other values, the refused format 0 included.
  FrameConversion fc{q.format == kFrameRgb565 ? static_cast<void*>(&tpd) : &tyd,
                     q.width, q.height, q.rotation, q.flip, &q.clip, q.format};
  const int rc = FrameConvertRotate(&fc, &ref);
  EXPECT_TRUE(ty.GuardsIntact());
  EXPECT_TRUE(tp.px.GuardsIntact());
  return rc;
}

TEST(FrameConvertRotate, ChecksRequestsInOrder) {
  struct Case {
    const char* what;
    Request q;
    int expected;
  };
  auto with = [](auto change) {
    Request q;
    change(q);
    return q;
  };
  // A turn by 90 or 270 swaps the target's sides: 320x240 turned by 270 needs 240x320. A window
  // lies in the turned picture and sets the target size by itself: {3, 5, 103, 55} needs 100x50
  // even at 90 degrees, without a second swap. Right and bottom are exclusive, so 176 is still the
  // full width, 177 is refused and {5, 0, 5, 144} has no columns.
  const Case cases[] = {
      {"plain copy", Request{}, 0},
      {"turn 90 swaps the target", with([](Request& q) { q.rotation = 90, q.tw = 144, q.th = 176; }), 0},
      {"turn 90 into the unturned size", with([](Request& q) { q.rotation = 90; }), 1},
      {"scaled then turned 270", with([](Request& q) { q.width = 320, q.height = 240, q.rotation = 270, q.tw = 240, q.th = 320; }), 0},
      {"scaled to 1x1", with([](Request& q) { q.width = 1, q.height = 1, q.tw = 1, q.th = 1; }), 0},
      {"rotation 45", with([](Request& q) { q.rotation = 45; }), 8},
      {"flip 4", with([](Request& q) { q.flip = 4; }), 8},
      {"source kind 1", with([](Request& q) { q.sourceKind = 1; }), 8},
      {"target format 0", with([](Request& q) { q.format = 0; }), 8},
      {"mirror into RGB565", with([](Request& q) { q.flip = 1, q.format = kFrameRgb565; }), 8},
      {"mirror into RGB565 scaled", with([](Request& q) { q.flip = 1, q.format = kFrameRgb565, q.width = 88, q.height = 72, q.tw = 88, q.th = 72; }), 8},
      {"mirror into 4:2:2", with([](Request& q) { q.flip = 2, q.format = kFrameYuv422; }), 8},
      {"whole-picture clip is no clip", with([](Request& q) { q.clip = {0, 0, 176, 144}; }), 0},
      {"clip with a negative value is ignored", with([](Request& q) { q.clip = {-1, 0, 10, 10}; }), 0},
      {"clip past the right edge", with([](Request& q) { q.clip = {0, 0, 177, 144}; }), 1},
      {"empty clip", with([](Request& q) { q.clip = {5, 0, 5, 144}; }), 1},
      {"clip sets the target size", with([](Request& q) { q.clip = {3, 5, 103, 55}, q.tw = 100, q.th = 50; }), 0},
      {"clip into RGB565 turned", with([](Request& q) { q.clip = {3, 5, 103, 55}, q.tw = 100, q.th = 50, q.rotation = 90, q.format = kFrameRgb565; }), 0},
      {"clip into 4:2:2 unscaled", with([](Request& q) { q.clip = {3, 5, 103, 55}, q.tw = 100, q.th = 50, q.format = kFrameYuv422; }), 0},
      {"size equal to the source is no scaling", with([](Request& q) { q.width = 176, q.height = 144; }), 0},
      {"one size below 1 is no scaling", with([](Request& q) { q.width = 0, q.height = 50; }), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Convert(c.q), c.expected);
  }
}

TEST(FrameConvertRotate, RefusesMissingAndUnusableDescriptors) {
  Planar s(16, 16, 16), t(16, 16, 16);
  YuvPlanes sd = s.desc(), td = t.desc();
  FrameReference ref{&sd, kYuv420Source};
  FrameConversion fc{&td, 0, 0, 0, 0, nullptr, kFrameYuv420};
  EXPECT_EQ(FrameConvertRotate(nullptr, &ref), 1);
  EXPECT_EQ(FrameConvertRotate(&fc, nullptr), 1);
  FrameReference noPicture{nullptr, kYuv420Source};
  EXPECT_EQ(FrameConvertRotate(&fc, &noPicture), 1);
  FrameConversion noTarget = fc;
  noTarget.target = nullptr;
  EXPECT_EQ(FrameConvertRotate(&noTarget, &ref), 1);
  YuvPlanes narrow = sd;
  narrow.pitch = 15;
  FrameReference narrowRef{&narrow, kYuv420Source};
  EXPECT_EQ(FrameConvertRotate(&fc, &narrowRef), 1);
  YuvPlanes noChroma = td;
  noChroma.u = nullptr;
  FrameConversion badTarget = fc;
  badTarget.target = &noChroma;
  EXPECT_EQ(FrameConvertRotate(&badTarget, &ref), 1);
  EXPECT_TRUE(t.GuardsIntact());
}

// Converts a 17x10 noise picture by (rotation, flip) into YUV 4:2:0, unscaled or scaled.
Planar Orient(int rotation, int flip, int vw = 0, int vh = 0) {
  // A fixed seed gives every orientation the same source. The height is even, which keeps the
  // black edge of odd heights out of the comparison.
  Planar s(17, 10, 20);
  s.Noise(9);
  YuvPlanes sd = s.desc();
  const int w = vw ? vw : 17, h = vh ? vh : 10;
  const bool swap = rotation % 180 != 0;
  Planar t(swap ? h : w, swap ? w : h, swap ? h : w);
  YuvPlanes td = t.desc();
  FrameReference ref{&sd, kYuv420Source};
  FrameConversion fc{&td, vw, vh, rotation, flip, nullptr, kFrameYuv420};
  // EXPECT, not ASSERT: a failing ASSERT returns without a value, which a function returning a
  // picture cannot do.
  EXPECT_EQ(FrameConvertRotate(&fc, &ref), 0);
  return t;
}

// Takes the size from a alone, so b must be at least as large. The pairs below meet this, as both
// sides swap width and height or neither does.
bool SamePlanes(Planar& a, Planar& b) {
  for (int r = 0; r < a.h; ++r)
    for (int c = 0; c < a.w; ++c)
      if (a.Y(r, c) != b.Y(r, c) || a.U(r / 2, c / 2) != b.U(r / 2, c / 2)) return false;
  return true;
}

TEST(FrameConvertRotate, EqualOrientationsGiveEqualPictures) {
  struct Pair {
    int rot1, flip1, rot2, flip2;
  };
  // Flip 3 mirrors both axes, which is a half turn, so 90 with flip 3 equals 270. After a turn of
  // 180, one mirror equals the other alone: with flip 1, target (r, c) comes from source (H - 1 -
  // r, c), just as with flip 2 and no turn.
  for (const Pair p : {Pair{180, 3, 0, 0}, Pair{90, 3, 270, 0}, Pair{270, 3, 90, 0},
                       Pair{0, 3, 180, 0}, Pair{180, 1, 0, 2}, Pair{180, 2, 0, 1},
                       Pair{90, 1, 270, 2}, Pair{90, 2, 270, 1}}) {
    for (const int scaled : {0, 1}) {
      Planar a = scaled ? Orient(p.rot1, p.flip1, 23, 7) : Orient(p.rot1, p.flip1);
      Planar b = scaled ? Orient(p.rot2, p.flip2, 23, 7) : Orient(p.rot2, p.flip2);
      EXPECT_TRUE(SamePlanes(a, b)) << p.rot1 << "/" << p.flip1 << " vs " << p.rot2 << "/"
                                    << p.flip2 << " scaled " << scaled;
    }
  }
}

TEST(FrameConvertRotate, UnscaledWindowIntoRgb565MovesTheSource) {
  Planar s(40, 30, 48);
  s.Noise(3);
  YuvPlanes sd = s.desc();
  const CropRect clip{5, 3, 29, 25};
  Packed viaRequest(24, 22, 24, 2), direct(24, 22, 24, 2);
  PackedPicture rd = viaRequest.desc(), dd = direct.desc();
  FrameReference ref{&sd, kYuv420Source};
  FrameConversion fc{&rd, 0, 0, 0, 0, &clip, kFrameRgb565};
  ASSERT_EQ(FrameConvertRotate(&fc, &ref), 0);
  // Luma from (top, left); chroma from row top / 2 and column left / 2.
  const YuvPlanes moved = MoveToRect(sd, clip);
  // Luma moves by 3 * 48 + 5 = 149 and chroma by 24 + 2 = 26. The halves round down, so the first
  // target pair, source columns 5 and 6, uses the chroma of columns 4 and 5.
  EXPECT_EQ(moved.y, sd.y + 3 * 48 + 5);
  EXPECT_EQ(moved.u, sd.u + 1 * 24 + 2);
  ASSERT_EQ(Yuv420ToRgb565(dd, moved), 0);
  EXPECT_EQ(std::memcmp(viaRequest.px.data(), direct.px.data(), viaRequest.px.size()), 0);
}

// An odd source height: the converter blackens the edge that the odd row leaves.
TEST(FrameConvertRotate, OddSourceHeightBlackensTheEdge) {
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const bool swap = rotation % 180 != 0;
    Planar s(20, 11, 20);
    s.Noise(rotation + 1);
    YuvPlanes sd = s.desc();
    FrameReference ref{&sd, kYuv420Source};
    const int w = swap ? 11 : 20, h = swap ? 20 : 11, pitch = w + 2;

    Packed rgb(w, h, pitch, 2), plain(w, h, pitch, 2);
    PackedPicture rd = rgb.desc(), pd = plain.desc();
    FrameConversion fc{&rd, 0, 0, rotation, 0, nullptr, kFrameRgb565};
    ASSERT_EQ(FrameConvertRotate(&fc, &ref), 0);
    ASSERT_EQ(rotation ? RotateConvert(&pd, sd, rotation, kFrameRgb565) : Yuv420ToRgb565(pd, sd), 0);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < pitch; ++c) {
        // The edge is where the source's last row lands, two pixels deep: bottom at 0, left at 90,
        // right at 270. At 180 that row is on top and nothing turns black. At 0 and 270 the black
        // runs on through the padding: at 270, with w = 11 and pitch 13, it takes columns 9 to 12.
        const bool black = (rotation == 0 && r >= h - 2) || (rotation == 90 && c < 2) ||
                           (rotation == 270 && c >= w - 2);
        const uint16_t got = rgb.Pixel16(r, c);
        if (black) {
          ASSERT_EQ(got, 0) << r << "," << c;
        } else if (c < w) {
          ASSERT_EQ(got, plain.Pixel16(r, c)) << r << "," << c;
        }
      }
    EXPECT_TRUE(rgb.px.GuardsIntact());

    Planar yuv(w, h, pitch);
    YuvPlanes yd = yuv.desc();
    FrameConversion fy{&yd, 0, 0, rotation, 0, nullptr, kFrameYuv420};
    ASSERT_EQ(FrameConvertRotate(&fy, &ref), 0);
    for (int r = 0; r < h; ++r) {
      const int c = rotation == 0 ? pitch - 1 : rotation == 90 ? 1 : w - 2;
      if (rotation != 180 && (rotation != 0 || r >= h - 2)) {
        EXPECT_EQ(yuv.Y(r, c), 16) << r;
      }
    }
    // With h = 11 the row is 11 / 2 - 1 = 4. It covers luma rows 8 and 9, so neutral chroma
    // reaches one row above the two black ones.
    const int chromaRow = rotation == 0 ? h / 2 - 1 : 0, chromaCol = rotation == 270 ? w / 2 - 1 : 0;
    if (rotation != 180) {
      EXPECT_EQ(yuv.U(chromaRow, chromaCol), 128);
      EXPECT_EQ(yuv.V(chromaRow, chromaCol), 128);
    }
    EXPECT_TRUE(yuv.GuardsIntact());

    // 4:2:2 has no black edge: converted, then refused with 8 unless the turn is 180.
    Planar p422(w, h, pitch, true);
    YuvPlanes d422 = p422.desc();
    // Cleared so that the luma check below can tell whether the conversion wrote before it
    // returned 8.
    std::memset(p422.y.data(), 0, p422.y.size());
    FrameConversion f3{&d422, 0, 0, rotation, 0, nullptr, kFrameYuv422};
    EXPECT_EQ(FrameConvertRotate(&f3, &ref), rotation == 180 ? 0 : 8);
    int sr, sc;
    // The source pixel that lands in the target's top left corner: (10, 0) at 90, (10, 19) at 180
    // and (0, 19) at 270, from 11 rows of 20.
    sr = rotation == 0 ? 0 : rotation == 90 ? 10 : rotation == 180 ? 10 : 0;
    sc = rotation == 0 ? 0 : rotation == 90 ? 0 : rotation == 180 ? 19 : 19;
    EXPECT_EQ(p422.Y(0, 0), s.Y(sr, sc)) << "written before the refusal";
    EXPECT_TRUE(p422.GuardsIntact());
  }
}

// ---- a sanity check against ffmpeg's scaler --------------------------------------------

using testsupport::Psnr;
using testsupport::ReadFile;

TEST(AgainstFfmpeg, ColourAndScalingAgreeWithSwscale) {
  const std::string dir = testsupport::FixtureDir("frameproc_fixtures");
  const std::string yuv = dir + "/src.yuv", rgb = dir + "/ref.bgr", half = dir + "/half.yuv";
  const std::string common = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i " + yuv;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=1 "
                          "-frames:v 1 -pix_fmt yuv420p -f rawvideo " + yuv + " && " + common +
                          " -sws_flags neighbor+accurate_rnd+full_chroma_int -pix_fmt bgr24 -f rawvideo " + rgb +
                          " && " + common + " -vf scale=88:72:flags=neighbor -pix_fmt yuv420p -f rawvideo " + half;
  // A failure of any of the three chained commands skips the test, not just a missing program.
  if (testsupport::Run(cmd) != 0) GTEST_SKIP() << "ffmpeg not available";
  std::vector<uint8_t> src = ReadFile(yuv);  // the plane descriptor takes writable pointers
  const std::vector<uint8_t> ref = ReadFile(rgb), refHalf = ReadFile(half);
  // The descriptor and the comparisons below use plain offsets into these buffers, so a short file
  // must stop the test here.
  ASSERT_EQ(src.size(), 176u * 144 * 3 / 2);
  ASSERT_EQ(ref.size(), 176u * 144 * 3);
  ASSERT_EQ(refHalf.size(), 88u * 72 * 3 / 2);
  YuvPlanes sd{src.data(), src.data() + 176 * 144, src.data() + 176 * 144 * 5 / 4, 176, 144, 176};

  std::vector<uint8_t> out(176 * 144 * 3);
  PackedPicture od{out.data(), 176, 144, 176};
  ASSERT_EQ(ConvertPixelFormat(&od, &sd, 2), 0);
  const double colour = Psnr(out.data(), ref.data(), out.size());
  std::printf("YUV->RGB24 vs swscale: %.1f dB\n", colour);
  // With a peak of 255, 35 dB is a root mean square error of about 4.5 levels, which leaves room
  // for different rounding.
  EXPECT_GT(colour, 35.0);

  std::vector<uint8_t> small(88 * 72 * 3 / 2);
  YuvPlanes hd{small.data(), small.data() + 88 * 72, small.data() + 88 * 72 * 5 / 4, 88, 72, 88};
  FrameReference ref2{&sd, kYuv420Source};
  FrameConversion fc{&hd, 88, 72, 0, 0, nullptr, kFrameYuv420};
  ASSERT_EQ(FrameConvertRotate(&fc, &ref2), 0);
  // Only luma, the first 88 * 72 bytes, is compared. The step is (176 << 10) / 88 = 2048, so
  // output column c takes source column 2c. Another nearest scaler may pick the neighbour, hence
  // the lower limit.
  const double scaled = Psnr(small.data(), refHalf.data(), 88 * 72);
  std::printf("scale 1/2 luma vs swscale nearest: %.1f dB\n", scaled);
  EXPECT_GT(scaled, 20.0);
}

}  // namespace
}  // namespace frameproc::test
