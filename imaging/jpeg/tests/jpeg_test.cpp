// The library's interface and the encoder: parameters, file structure, input layouts,
// deferred height, write failures, memory callbacks and the transforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/jpeg/internal/block_scan.h"
#include "imaging/jpeg/internal/dct.h"
#include "imaging/jpeg/internal/tables.h"
#include "imaging/jpeg/jpeg.h"
#include "imaging/jpeg/tests/test_support.h"

using namespace jpegtest;

namespace {

struct Segment {
  int marker;
  std::vector<uint8_t> body;  // without the length
};

// Splits a file into its marker segments up to SOS; the entropy-coded data and EOI follow.
std::vector<Segment> Segments(const std::vector<uint8_t>& f, size_t* data_start = nullptr) {
  std::vector<Segment> out;
  size_t i = 0;
  while (i + 1 < f.size()) {
    if (f[i] != 0xFF) break;
    int m = f[i + 1];
    i += 2;
    if (m == 0xD8) {
      out.push_back({m, {}});
      continue;
    }
    size_t len = (size_t(f[i]) << 8) | f[i + 1];
    out.push_back({m, std::vector<uint8_t>(f.begin() + i + 2, f.begin() + i + len)});
    i += len;
    if (m == 0xDA) break;
  }
  if (data_start) *data_start = i;
  return out;
}

struct Encoded {
  int rc = 0;
  std::vector<uint8_t> file;
};

// Encodes one band of the given planes with the given creation block fields.
Encoded Encode(int width, int height, int colour, int layout, int planar, const std::vector<const uint8_t*>& planes,
               const std::vector<int32_t>& pitches, int rows, int quality = 85) {
  Encoded r;
  MStream* s = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams p = {s, width, height, colour, layout, planar, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  r.rc = ImageCodecCreateEncoder(&e, &p);
  if (!r.rc) {
    int32_t q = quality;
    ImageCodecSetEncoderParam(e, JPEG_ENC_QUALITY, &q, 4);
    int32_t n = rows;
    r.rc = ImageCodecEncode(e, planes.data(), pitches.data(), &n);
    int fin = ImageCodecDestroyEncoder(e);
    if (!r.rc) r.rc = fin;
  }
  r.file.resize(static_cast<size_t>(MStreamGetSize(s)));
  MStreamSeek(s, 0, 0);
  MStreamRead(s, r.file.data(), static_cast<int>(r.file.size()));
  MStreamClose(s);
  return r;
}

TEST(EncoderInterface, CreationChecksItsBlock) {
  MStream* s = MStreamOpenMemory(nullptr, 0);
  struct Case {
    int32_t width, colour, layout;
    int expected;
  } cases[] = {{70000, 4, 1, JPEG_BAD_ARG}, {64, 2, 1, JPEG_FAILED}, {64, 4, 7, JPEG_FAILED},
               {64, 4, 1, JPEG_OK},        {0, 4, 1, JPEG_OK},      {64, 1, 99, JPEG_OK}};
  for (const Case& c : cases) {
    JpegEncoderParams p = {s, c.width, 48, c.colour, c.layout, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
    JpegEncoder* e = reinterpret_cast<JpegEncoder*>(1);
    EXPECT_EQ(ImageCodecCreateEncoder(&e, &p), c.expected) << c.width << " " << c.colour << " " << c.layout;
    if (c.expected == JPEG_OK)
      EXPECT_EQ(ImageCodecDestroyEncoder(e), 0);
    else
      EXPECT_EQ(e, nullptr);
  }
  JpegEncoderParams no_stream = {nullptr, 8, 8, 1, 0, 1, 1, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  EXPECT_EQ(ImageCodecCreateEncoder(&e, &no_stream), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecCreateEncoder(nullptr, &no_stream), JPEG_BAD_ARG);
  MStreamClose(s);
}

TEST(EncoderInterface, ParameterIdsAndSizes) {
  MStream* s = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams p = {s, 8, 8, JPEG_COLOUR_GREY, 0, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
  int32_t q = 50;
  EXPECT_EQ(ImageCodecSetEncoderParam(e, JPEG_ENC_RESERVED, &q, 4), JPEG_UNSUPPORTED);
  EXPECT_EQ(ImageCodecSetEncoderParam(e, 9000, &q, 4), JPEG_BAD_ARG);
  // A wrong size is refused, not silently ignored.
  EXPECT_EQ(ImageCodecSetEncoderParam(e, JPEG_ENC_QUALITY, &q, 2), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecSetEncoderParam(e, JPEG_ENC_PROGRESS, &q, 4), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecSetEncoderParam(e, JPEG_ENC_QUALITY, &q, 4), 0);
  EXPECT_EQ(ImageCodecSetEncoderParam(nullptr, JPEG_ENC_QUALITY, &q, 4), JPEG_BAD_ARG);
  EXPECT_EQ(ImageCodecDestroyEncoder(e), 0);
  MStreamClose(s);
}

TEST(EncoderFile, OneGreyPixelHasTheMinimalStructure) {
  const uint8_t px = 77;
  Encoded r = Encode(1, 1, JPEG_COLOUR_GREY, 0, 1, {&px}, {1}, 1);
  ASSERT_EQ(r.rc, 0);
  size_t data = 0;
  std::vector<Segment> segs = Segments(r.file, &data);
  std::vector<int> markers;
  for (auto& sg : segs) markers.push_back(sg.marker);
  EXPECT_EQ(markers, (std::vector<int>{0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA}));
  EXPECT_EQ(segs[1].body, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(segs[2].body.size(), 65u);
  EXPECT_EQ(segs[3].body, (std::vector<uint8_t>{8, 0, 1, 0, 1, 1, 1, 0x11, 0}));
  EXPECT_EQ(segs[4].body[0], 0x00);
  EXPECT_EQ(segs[5].body[0], 0x10);
  EXPECT_EQ(segs[6].body, (std::vector<uint8_t>{1, 1, 0x00, 0, 63, 0}));
  ASSERT_GE(r.file.size(), data + 3);
  EXPECT_EQ(r.file[r.file.size() - 2], 0xFF);
  EXPECT_EQ(r.file[r.file.size() - 1], 0xD9);
  std::vector<Plane> planes;
  ASSERT_EQ(DecodeOurs(r.file, {}, &planes), 0);
  EXPECT_NEAR(planes[0].px[0], px, 1);
}

TEST(EncoderFile, ColourHeadersNameTablesPerComponent) {
  Plane y, cb, cr;
  SyntheticYuv420(32, 16, &y, &cb, &cr);
  Encoded r = Encode(32, 16, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 1, {y.px.data(), cb.px.data(), cr.px.data()},
                     {32, 16, 16}, 16);
  ASSERT_EQ(r.rc, 0);
  std::vector<int> dqt, dht;
  std::vector<uint8_t> sof, sos;
  for (auto& sg : Segments(r.file)) {
    if (sg.marker == 0xDB) dqt.push_back(sg.body[0]);
    if (sg.marker == 0xC4) dht.push_back(sg.body[0]);
    if (sg.marker == 0xC0) sof = sg.body;
    if (sg.marker == 0xDA) sos = sg.body;
  }
  EXPECT_EQ(dqt, (std::vector<int>{0, 1}));
  EXPECT_EQ(dht, (std::vector<int>{0x00, 0x10, 0x01, 0x11}));
  EXPECT_EQ(sof, (std::vector<uint8_t>{8, 0, 16, 0, 32, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  EXPECT_EQ(sos, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

// The quantiser tables at each quality are those of the reference encoder at that quality.
TEST(EncoderFile, QuantiserTablesFollowTheReferenceScaling) {
  Plane y, cb, cr;
  SyntheticYuv420(16, 16, &y, &cb, &cr);
  for (int quality : {1, 10, 25, 50, 75, 85, 99, 100}) {
    SCOPED_TRACE(quality);
    Encoded ours = Encode(16, 16, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 1, {y.px.data(), cb.px.data(), cr.px.data()},
                          {16, 8, 8}, 16, quality);
    ASSERT_EQ(ours.rc, 0);
    std::vector<uint8_t> ref = ReferenceEncode("-baseline -quality " + std::to_string(quality), 16, 16, false);
    auto tables = [](const std::vector<uint8_t>& f) {
      std::vector<uint8_t> t;
      for (auto& sg : Segments(f))
        if (sg.marker == 0xDB) t.insert(t.end(), sg.body.begin(), sg.body.end());
      return t;
    };
    EXPECT_EQ(tables(ours.file), tables(ref));
    if (quality == 100) {
      std::vector<uint8_t> t = tables(ours.file);
      for (size_t i = 0; i < t.size(); ++i) {
        if (i % 65) {
          EXPECT_EQ(t[i], 1);
        }
      }
    }
  }
}

TEST(EncoderFile, HeaderBlockReplacesTheJfifSegment) {
  const uint8_t px[64] = {};
  const std::vector<uint8_t> block = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'};
  MStream* s = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams p = {s, 8, 8, JPEG_COLOUR_GREY, 0, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
  ASSERT_EQ(ImageCodecSetEncoderParam(e, JPEG_ENC_HEADER, block.data(), static_cast<int>(block.size())), 0);
  const uint8_t* planes[1] = {px};
  int32_t pitch = 8, rows = 8;
  ASSERT_EQ(ImageCodecEncode(e, planes, &pitch, &rows), 0);
  ASSERT_EQ(ImageCodecDestroyEncoder(e), 0);
  std::vector<uint8_t> f(static_cast<size_t>(MStreamGetSize(s)));
  MStreamSeek(s, 0, 0);
  MStreamRead(s, f.data(), static_cast<int>(f.size()));
  MStreamClose(s);
  ASSERT_GT(f.size(), 2 + block.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), f.begin() + 2));
  EXPECT_EQ(f[2 + block.size() + 1], 0xDB);  // no APP0
}

// Planar bands with the height left open: the frame header gets the sum at the end.
TEST(EncoderFile, DeferredHeightIsWrittenOnFinish) {
  Plane y, cb, cr;
  SyntheticYuv420(48, 40, &y, &cb, &cr);
  MStream* s = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams p = {s, 48, 0, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
  const int32_t pitches[3] = {48, 24, 24};
  const int bands[] = {16, 16, 8};
  int done = 0;
  for (int b : bands) {
    const uint8_t* planes[3] = {y.px.data() + done * 48, cb.px.data() + done / 2 * 24, cr.px.data() + done / 2 * 24};
    int32_t rows = b;
    ASSERT_EQ(ImageCodecEncode(e, planes, pitches, &rows), 0);
    done += b;
  }
  ASSERT_EQ(ImageCodecDestroyEncoder(e), 0);
  std::vector<uint8_t> f(static_cast<size_t>(MStreamGetSize(s)));
  MStreamSeek(s, 0, 0);
  MStreamRead(s, f.data(), static_cast<int>(f.size()));
  MStreamClose(s);
  std::vector<uint8_t> sof;
  for (auto& sg : Segments(f))
    if (sg.marker == 0xC0) sof = sg.body;
  ASSERT_GE(sof.size(), 5u);
  EXPECT_EQ((sof[1] << 8) | sof[2], 40);
  // The same picture in one band gives the same file.
  Encoded whole = Encode(48, 40, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 1, {y.px.data(), cb.px.data(), cr.px.data()},
                         {48, 24, 24}, 40);
  EXPECT_EQ(f, whole.file);
}

TEST(EncoderFile, CodedFfBytesAreStuffed) {
  std::vector<uint8_t> noise(64 * 64);
  std::mt19937 rng(5);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  Encoded r = Encode(64, 64, JPEG_COLOUR_GREY, 0, 1, {noise.data()}, {64}, 64, 100);
  ASSERT_EQ(r.rc, 0);
  size_t data = 0;
  Segments(r.file, &data);
  int ff = 0;
  for (size_t i = data; i + 2 < r.file.size(); ++i) {
    if (r.file[i] != 0xFF) continue;
    ++ff;
    EXPECT_EQ(r.file[i + 1], 0x00) << "at " << i;
  }
  EXPECT_GT(ff, 0);
}

// Interleaved input of every layout codes the same samples as planar input does.
TEST(EncoderInput, InterleavedLayoutsMatchPlanarInput) {
  const int w = 37, h = 21;  // partial MCUs on both edges
  std::mt19937 rng(9);
  auto plane = [&](int pw, int ph) {
    std::vector<uint8_t> p(static_cast<size_t>(pw) * ph);
    for (int yy = 0; yy < ph; ++yy)
      for (int xx = 0; xx < pw; ++xx) p[yy * pw + xx] = static_cast<uint8_t>(xx * 5 + yy * 3 + rng() % 9);
    return p;
  };
  struct Case {
    const char* name;
    int colour, layout, hx, vy;
  } cases[] = {{"grey", 1, 0, 1, 1},   {"444", 4, 4, 1, 1}, {"420", 4, 1, 2, 2},  {"440", 4, 3, 1, 2},
               {"cbycry", 4, 13, 2, 1}, {"ycbycr", 4, 14, 2, 1}, {"crycby", 4, 15, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int cw = (w + c.hx - 1) / c.hx, ch = (h + c.vy - 1) / c.vy;
    std::vector<uint8_t> Y = plane(w, h), U = plane(cw, ch), V = plane(cw, ch);
    // Build the interleaved rows.
    std::vector<uint8_t> packed;
    int pitch = 0;
    auto at = [&](const std::vector<uint8_t>& p, int pw, int ph, int xx, int yy) {
      return p[std::min(yy, ph - 1) * pw + std::min(xx, pw - 1)];
    };
    if (c.colour == 1) {
      packed = Y;
      pitch = w;
    } else if (c.layout == 4) {
      pitch = 3 * w;
      for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
          packed.push_back(Y[yy * w + xx]);
          packed.push_back(U[yy * w + xx]);
          packed.push_back(V[yy * w + xx]);
        }
    } else if (c.layout == 1) {
      pitch = 6 * cw;
      for (int gy = 0; gy < ch; ++gy)
        for (int gx = 0; gx < cw; ++gx) {
          for (int k = 0; k < 4; ++k) packed.push_back(at(Y, w, h, 2 * gx + (k & 1), 2 * gy + (k >> 1)));
          packed.push_back(U[gy * cw + gx]);
          packed.push_back(V[gy * cw + gx]);
        }
    } else if (c.layout == 3) {
      pitch = 4 * w;
      for (int gy = 0; gy < ch; ++gy)
        for (int gx = 0; gx < w; ++gx) {
          packed.push_back(at(Y, w, h, gx, 2 * gy));
          packed.push_back(at(Y, w, h, gx, 2 * gy + 1));
          packed.push_back(U[gy * w + gx]);
          packed.push_back(V[gy * w + gx]);
        }
    } else {
      pitch = 4 * cw;
      for (int yy = 0; yy < h; ++yy)
        for (int gx = 0; gx < cw; ++gx) {
          uint8_t y0 = at(Y, w, h, 2 * gx, yy), y1 = at(Y, w, h, 2 * gx + 1, yy), u = U[yy * cw + gx],
                  v = V[yy * cw + gx];
          std::vector<uint8_t> q = c.layout == 13 ? std::vector<uint8_t>{u, y0, v, y1}
                                   : c.layout == 14 ? std::vector<uint8_t>{y0, u, y1, v}
                                                    : std::vector<uint8_t>{v, y1, u, y0};
          packed.insert(packed.end(), q.begin(), q.end());
        }
    }
    Encoded inter = Encode(w, h, c.colour, c.layout, 0, {packed.data()}, {pitch}, h);
    ASSERT_EQ(inter.rc, 0);
    const int planar_layout = c.layout >= 13 ? JPEG_LAYOUT_422 : c.layout;
    Encoded planar = c.colour == 1 ? Encode(w, h, 1, 0, 1, {Y.data()}, {w}, h)
                                   : Encode(w, h, 4, planar_layout, 1, {Y.data(), U.data(), V.data()}, {w, cw, cw}, h);
    ASSERT_EQ(planar.rc, 0);
    EXPECT_EQ(inter.file, planar.file);
  }
}

// Values at the edges of the coded categories: DC differences up to 11 bits and AC values up
// to 10 bits are coded and read back; one more fails the call with 4103.
TEST(EncoderInput, CoefficientCategoriesEndAtTheirLimits) {
  struct Case {
    int16_t dc, ac;
    int position;  // natural index of the AC value
    int rc;
  } cases[] = {{2047, 1023, 1, JPEG_OK},           {-2047, -1023, 63, JPEG_OK}, {0, -1, 8, JPEG_OK},
               {2048, 1, 1, JPEG_WRITE_FAILED},    {0, 1024, 9, JPEG_WRITE_FAILED},
               {0, -1024, 63, JPEG_WRITE_FAILED}, {5, -32768, 2, JPEG_WRITE_FAILED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dc) + " " + std::to_string(c.ac) + " at " + std::to_string(c.position));
    int16_t block[64] = {};
    block[0] = c.dc;
    block[c.position] = c.ac;
    MStream* out = MStreamOpenMemory(nullptr, 0);
    JpegEncoderParams ep = {out, 8, 8, JPEG_COLOUR_GREY, 0, 0, JPEG_INPUT_COEFFICIENTS, nullptr, nullptr, nullptr};
    JpegEncoder* e = nullptr;
    ASSERT_EQ(ImageCodecCreateEncoder(&e, &ep), 0);
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(block)};
    int32_t pitch = 128, rows = 8;
    EXPECT_EQ(ImageCodecEncode(e, planes, &pitch, &rows), c.rc);
    const int finish = ImageCodecDestroyEncoder(e);
    if (c.rc == JPEG_OK) {
      ASSERT_EQ(finish, 0);
      std::vector<uint8_t> f(static_cast<size_t>(MStreamGetSize(out)));
      MStreamSeek(out, 0, 0);
      MStreamRead(out, f.data(), static_cast<int>(f.size()));
      MStream* in = MStreamOpenMemory(f.data(), static_cast<int>(f.size()));
      JpegDecoderParams dp = {in, 0, 0, JPEG_OUTPUT_COEFFICIENTS, nullptr, nullptr, nullptr};
      JpegDecoder* d = nullptr;
      ASSERT_EQ(ImageCodecCreateDecoder(&d, &dp), 0);
      int16_t back[64];
      uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(back)};
      rows = 8;
      ASSERT_EQ(ImageCodecDecode(d, out_planes, &pitch, nullptr, &rows), 0);
      ImageCodecDestroyDecoder(d);
      MStreamClose(in);
      EXPECT_EQ(std::vector<int16_t>(back, back + 64), std::vector<int16_t>(block, block + 64));
    }
    MStreamClose(out);
  }
}

// Coefficients read back by the decoder's coefficient mode and coded again give the same
// pictures: both coefficient paths keep natural order and MCU order.
TEST(EncoderInput, CoefficientInputRoundTripsTheDecodersCoefficients) {
  Plane y, cb, cr;
  SyntheticYuv420(50, 34, &y, &cb, &cr);
  std::vector<uint8_t> a;
  ASSERT_EQ(EncodeOurs420(y, cb, cr, 85, &a), 0);
  MStream* in = MStreamOpenMemory(a.data(), static_cast<int>(a.size()));
  JpegDecoderParams dp = {in, 0, 0, JPEG_OUTPUT_COEFFICIENTS, nullptr, nullptr, nullptr};
  JpegDecoder* d = nullptr;
  ASSERT_EQ(ImageCodecCreateDecoder(&d, &dp), 0);
  int32_t size = 0, pitch = 0;
  ASSERT_EQ(ImageCodecGetDecoderParam(d, JPEG_DEC_BUFFER_SIZES, &size, 4), 0);
  ASSERT_EQ(ImageCodecGetDecoderParam(d, JPEG_DEC_PITCHES, &pitch, 4), 0);
  EXPECT_EQ(pitch, 4 * 6 * 128);
  EXPECT_EQ(size, pitch * 3);
  std::vector<uint8_t> coef(static_cast<size_t>(size));
  uint8_t* planes[1] = {coef.data()};
  int32_t rows = 34;
  ASSERT_EQ(ImageCodecDecode(d, planes, &pitch, nullptr, &rows), 0);
  EXPECT_EQ(rows, 34);
  ImageCodecDestroyDecoder(d);
  MStreamClose(in);

  MStream* out = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams ep = {out, 50, 34, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 0, JPEG_INPUT_COEFFICIENTS,
                          nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &ep), 0);
  const uint8_t* cplanes[1] = {coef.data()};
  rows = 34;
  ASSERT_EQ(ImageCodecEncode(e, cplanes, &pitch, &rows), 0);
  ASSERT_EQ(ImageCodecDestroyEncoder(e), 0);
  std::vector<uint8_t> b(static_cast<size_t>(MStreamGetSize(out)));
  MStreamSeek(out, 0, 0);
  MStreamRead(out, b.data(), static_cast<int>(b.size()));
  MStreamClose(out);
  EXPECT_EQ(a, b);
}

TEST(EncoderFailures, ShortWriteIsReportedByFinish) {
  Plane y, cb, cr;
  SyntheticYuv420(64, 64, &y, &cb, &cr);
  std::vector<uint8_t> small(300);
  MStream* s = MStreamOpenMemory(small.data(), static_cast<int>(small.size()));
  JpegEncoderParams p = {s, 64, 64, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
  const uint8_t* planes[3] = {y.px.data(), cb.px.data(), cr.px.data()};
  const int32_t pitches[3] = {64, 32, 32};
  int32_t rows = 64;
  EXPECT_EQ(ImageCodecEncode(e, planes, pitches, &rows), 0);  // still in the 64 KB buffer
  EXPECT_EQ(ImageCodecDestroyEncoder(e), JPEG_WRITE_FAILED);
  MStreamClose(s);
}

// Bands that each fail in the last block of their first MCU: the coded bytes of the blocks
// before it stay in the output buffer, and the buffer must still go out once it passes the
// 64 KB, or the bytes pile up past its slack. The output region is a block of its own here,
// exactly as large as the encoder asks, so the sanitizers see any write past it.
TEST(EncoderFailures, BandsFailingInsideAnMcuNeverWritePastTheOutputBuffer) {
  struct Regions {
    void* output = nullptr;
    static void Prepare(JpegMemoryLayout* layout, void* user) {
      auto* self = static_cast<Regions*>(user);
      ASSERT_EQ(posix_memalign(&self->output, 16, layout->regions[1].size), 0);
      layout->regions[1].pointer = self->output;
    }
    static void Release(JpegMemoryLayout*, void* user) { std::free(static_cast<Regions*>(user)->output); }
  } regions;
  constexpr int kBands = 120;  // five blocks of some 200 bytes a band: far past 64 KB and the slack
  MStream* out = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams ep = {out,   16,       16 * kBands,      JPEG_COLOUR_YCBCR, JPEG_LAYOUT_420, 0,
                          JPEG_INPUT_COEFFICIENTS, &regions, Regions::Prepare,  Regions::Release};
  JpegEncoder* e = nullptr;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &ep), 0);
  // One MCU: four luma blocks, Cb, Cr; every AC at the edge of its largest category, so each
  // block codes to a few hundred bytes; Cr's last AC one past it, which has no code.
  std::vector<int16_t> mcu(6 * 64);
  for (int b = 0; b < 6; ++b)
    for (int k = 1; k < 64; ++k) mcu[b * 64 + k] = static_cast<int16_t>((k & 1) ? 1023 : -1023);
  mcu[5 * 64 + 63] = 1024;
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(mcu.data())};
  for (int band = 0; band < kBands; ++band) {
    int32_t pitch = 6 * 128, rows = 16;
    ASSERT_EQ(ImageCodecEncode(e, planes, &pitch, &rows), JPEG_WRITE_FAILED) << "band " << band;
  }
  ImageCodecDestroyEncoder(e);
  MStreamClose(out);
}

TEST(EncoderFailures, BadBandArguments) {
  MStream* s = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams p = {s, 16, 16, JPEG_COLOUR_YCBCR, JPEG_LAYOUT_CBYCRY, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
  JpegEncoder* e = nullptr;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
  std::vector<uint8_t> px(1024);
  const uint8_t* planes[3] = {px.data(), px.data(), px.data()};
  const int32_t pitches[3] = {16, 8, 8}, negative[3] = {-16, 8, 8};
  int32_t rows = 16, zero = 0;
  EXPECT_EQ(ImageCodecEncode(e, planes, pitches, &rows), JPEG_FAILED);  // packed layout, planar input
  EXPECT_EQ(ImageCodecEncode(e, planes, pitches, &zero), JPEG_BAD_ARG);
  ImageCodecDestroyEncoder(e);
  p.layout = JPEG_LAYOUT_420;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
  EXPECT_EQ(ImageCodecEncode(e, planes, negative, &rows), JPEG_BAD_ARG);
  const uint8_t* null_planes[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(ImageCodecEncode(e, null_planes, pitches, &rows), JPEG_FAILED);
  EXPECT_EQ(ImageCodecEncode(e, planes, nullptr, &rows), JPEG_FAILED);
  ImageCodecDestroyEncoder(e);
  MStreamClose(s);
}

TEST(EncoderProgress, CallbackSeesRowsAndCanStop) {
  std::vector<uint8_t> px(64 * 64, 100);
  struct Log {
    std::vector<int> seen;
    int stop_at;
  } log{{}, -1};
  auto cb = [](int percent, void* user) {
    Log* l = static_cast<Log*>(user);
    l->seen.push_back(percent);
    return l->stop_at >= 0 && percent >= l->stop_at ? 7 : 0;
  };
  for (int stop : {-1, 50}) {
    log = {{}, stop};
    MStream* s = MStreamOpenMemory(nullptr, 0);
    JpegEncoderParams p = {s, 64, 64, JPEG_COLOUR_GREY, 0, 1, JPEG_INPUT_PIXELS, nullptr, nullptr, nullptr};
    JpegEncoder* e = nullptr;
    ASSERT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
    JpegProgress progress = {cb, &log};
    ASSERT_EQ(ImageCodecSetEncoderParam(e, JPEG_ENC_PROGRESS, &progress, sizeof progress), 0);
    const uint8_t* planes[1] = {px.data()};
    int32_t pitch = 64, rows = 64;
    EXPECT_EQ(ImageCodecEncode(e, planes, &pitch, &rows), stop < 0 ? 0 : 7);
    ImageCodecDestroyEncoder(e);
    MStreamClose(s);
    if (stop < 0)
      EXPECT_EQ(log.seen, (std::vector<int>{0, 12, 25, 37, 50, 62, 75, 87, 100}));
    else
      EXPECT_EQ(log.seen, (std::vector<int>{0, 12, 25, 37, 50}));
  }
}

// Lent buffers are used and never freed; release gets the layout back.
TEST(CodecMemory, PrepareLendsAndReleaseReturns) {
  struct Lender {
    std::vector<uint8_t> storage = std::vector<uint8_t>(200000 + 16);
    int prepared = 0, released = 0;
    uint32_t sizes[JPEG_MAX_REGIONS] = {};
    void* lent = nullptr;
    bool misalign = false;
  };
  auto prepare = [](JpegMemoryLayout* layout, void* user) {
    Lender* l = static_cast<Lender*>(user);
    ++l->prepared;
    for (int i = 0; i < JPEG_MAX_REGIONS; ++i) l->sizes[i] = layout->regions[i].size;
    uintptr_t base = (reinterpret_cast<uintptr_t>(l->storage.data()) + 15) & ~uintptr_t(15);
    l->lent = reinterpret_cast<void*>(base + (l->misalign ? 1 : 0));
    layout->regions[1].pointer = l->lent;
  };
  auto release = [](JpegMemoryLayout* layout, void* user) {
    Lender* l = static_cast<Lender*>(user);
    ++l->released;
    EXPECT_EQ(layout->regions[1].pointer, l->lent);
  };
  Lender lender;
  uint8_t px[64] = {};
  MStream* s = MStreamOpenMemory(nullptr, 0);
  JpegEncoderParams p = {s, 8, 8, JPEG_COLOUR_GREY, 0, 1, JPEG_INPUT_PIXELS, &lender, prepare, release};
  JpegEncoder* e = nullptr;
  ASSERT_EQ(ImageCodecCreateEncoder(&e, &p), 0);
  EXPECT_EQ(lender.prepared, 1);
  EXPECT_GE(lender.sizes[1], 65536u);
  for (int i = 0; i < 8; ++i) EXPECT_GT(lender.sizes[i], 0u) << i;
  const uint8_t* planes[1] = {px};
  int32_t pitch = 8, rows = 8;
  EXPECT_EQ(ImageCodecEncode(e, planes, &pitch, &rows), 0);
  EXPECT_EQ(ImageCodecDestroyEncoder(e), 0);
  EXPECT_EQ(lender.released, 1);

  lender.misalign = true;
  EXPECT_EQ(ImageCodecCreateEncoder(&e, &p), JPEG_BAD_ARG);
  EXPECT_EQ(lender.released, 2);

  // The decoder's regions come the same way.
  lender = Lender();
  std::vector<uint8_t> file(static_cast<size_t>(MStreamGetSize(s)));
  MStreamSeek(s, 0, 0);
  MStreamRead(s, file.data(), static_cast<int>(file.size()));
  MStream* in = MStreamOpenMemory(file.data(), static_cast<int>(file.size()));
  JpegDecoderParams dp = {in, 0, 4000, JPEG_OUTPUT_PIXELS, &lender, prepare, release};
  JpegDecoder* d = nullptr;
  ASSERT_EQ(ImageCodecCreateDecoder(&d, &dp), 0);
  EXPECT_GE(lender.sizes[1], 4000u + 64u);
  EXPECT_EQ(lender.sizes[7], 0u);
  EXPECT_EQ(ImageCodecDestroyDecoder(d), 0);
  EXPECT_EQ(lender.released, 1);
  MStreamClose(in);
  MStreamClose(s);
}

// ---- Transforms against double-precision sums ----

double Basis(int u, int x) { return (u ? 1.0 : std::sqrt(0.5)) * std::cos((2 * x + 1) * u * M_PI / 16); }

TEST(Transforms, InverseTransformsFollowTheCosineSum) {
  std::mt19937 rng(3);
  // Every quantiser value 32: plain multipliers for the accurate and reduced transforms,
  // AAN-scaled ones for the fast transform.
  int32_t plain[64], aan[64];
  static const double kS[8] = {1, 1.387039845, 1.306562965, 1.175875602, 1, 0.785694958, 0.541196100, 0.275899379};
  for (int k = 0; k < 64; ++k) {
    plain[k] = 32;
    aan[k] = static_cast<int32_t>((32 * std::lround(16384 * kS[k / 8] * kS[k % 8]) + 2048) >> 12);
  }
  for (int trial = 0; trial < 200; ++trial) {
    int16_t coef[64] = {};
    coef[0] = static_cast<int16_t>(static_cast<int>(rng() % 50) - 25);
    for (int k = 1; k < 64; ++k)
      if (rng() % 3 == 0) coef[k] = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
    double ref[8][8];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) s += 32 * coef[v * 8 + u] * Basis(u, x) * Basis(v, y);
        ref[y][x] = std::clamp(s / 4 + 128, 0.0, 255.0);
      }
    uint8_t accurate[64], fast[64], reduced[16];
    jpeg::InverseDctAccurate(coef, plain, accurate, 8);
    jpeg::InverseDctFast(coef, aan, fast, 8);
    jpeg::InverseDct4x4(coef, plain, reduced, 4, true);
    for (int i = 0; i < 64; ++i) {
      ASSERT_NEAR(accurate[i], ref[i / 8][i % 8], 1.01) << "trial " << trial << " at " << i;
      // Truncating 8-bit multiplies on two-fraction-bit multipliers: a few levels off.
      ASSERT_NEAR(fast[i], ref[i / 8][i % 8], 3.0) << "trial " << trial << " at " << i;
    }
    // The 4x4 output samples the same sum at the centres of 2x2 cells (ignoring row/column 4).
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            if (u == 4 || v == 4) continue;
            s += 32 * coef[v * 8 + u] * (u ? 1.0 : std::sqrt(0.5)) * std::cos((2 * x + 1) * u * M_PI / 8) *
                 (v ? 1.0 : std::sqrt(0.5)) * std::cos((2 * y + 1) * v * M_PI / 8);
          }
        ASSERT_NEAR(reduced[y * 4 + x], std::clamp(s / 4 + 128, 0.0, 255.0), 1.01) << trial;
      }
  }
}

// The vector twins give the scalar transforms' samples for every block they take, and take
// most blocks of ordinary pictures.
TEST(Transforms, AcceleratedTransformsMatchTheScalarOnes) {
  if (!jpeg::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  typedef void (*Scalar)(const int16_t*, const int32_t*, uint8_t*, int);
  typedef bool (*Vector)(const int16_t*, const int32_t*, uint8_t*, int);
  struct Pair {
    const char* name;
    Scalar scalar;
    Vector vector;
    int max_mult;  // typical multipliers: plain quantiser values, or AAN-scaled ones
  } pairs[] = {{"accurate", jpeg::InverseDctAccurate, jpeg::InverseDctAccurateAvx2, 60},
               {"fast", jpeg::InverseDctFast, jpeg::InverseDctFastAvx2, 240}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    std::mt19937 rng(11);
    int taken = 0;
    const int trials = 20000;
    for (int trial = 0; trial < trials; ++trial) {
      int16_t coef[64] = {};
      int32_t mult[64];
      // Spread from quiet blocks to ones far outside the vector range, and hostile multipliers;
      // every fifth block carries its DC alone, as flat areas do, and every fifth but one a
      // single AC term beside it.
      const int amplitude = 1 << (trial % 14);
      const bool sparse = trial % 5 < 2;
      const int lone = trial % 5 == 1 ? 1 + trial / 5 % 63 : 0;
      for (int k = 0; k < 64; ++k) {
        mult[k] = trial % 97 == 0 ? static_cast<int32_t>(rng() % 65536) : 1 + static_cast<int32_t>(rng() % p.max_mult);
        if (k == 0 || k == lone || (!sparse && rng() % 4 == 0))
          coef[k] = static_cast<int16_t>(static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
      }
      uint8_t scalar[8 * 9], vector[8 * 9];
      std::memset(vector, 0xEE, sizeof vector);
      p.scalar(coef, mult, scalar, 9);
      if (!p.vector(coef, mult, vector, 9)) {
        EXPECT_TRUE(std::all_of(vector, vector + sizeof vector, [](uint8_t v) { return v == 0xEE; }));
        continue;
      }
      ++taken;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(vector[y * 9 + x], scalar[y * 9 + x]) << "trial " << trial;
      EXPECT_EQ(vector[8], 0xEE);  // nothing outside the block
    }
    EXPECT_GT(taken, trials / 4);
    EXPECT_LT(taken, trials);
  }
}

// The 16-bit pair transform gives the scalar fast transform's samples for both blocks whenever
// it takes them, writes nothing when it does not, and takes ordinary blocks. The cases press
// its bound: every coefficient at the extremes with equal and alternating signs, the DC alone
// at the ends of 16 bits (in one block of a pair or both), each coefficient alone at the
// largest magnitude admitted, and random blocks whose column sums sit right at the limit.
TEST(Transforms, PairTransformMatchesTheScalarOne) {
  if (!jpeg::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  struct Block {
    int16_t coef[64];
    int32_t mult[64];
  };
  std::vector<Block> blocks;
  std::mt19937 rng(21);
  const int32_t mults[] = {1, 2, 3, 7, 40, 240, 6516, 6517, 40000};
  for (int32_t m : mults) {
    for (int value : {-32768, -32767, -2048, -815, -814, -1, 1, 814, 815, 2047, 32767}) {
      for (int pattern = 0; pattern < 4; ++pattern) {
        Block b{};
        std::fill(b.mult, b.mult + 64, m);
        for (int k = 0; k < 64; ++k) {
          const int sign = pattern == 1 ? ((k / 8 + k % 8) % 2 ? -1 : 1) : pattern == 2 ? (k % 2 ? -1 : 1) : 1;
          b.coef[k] = pattern == 3 && k ? 0 : static_cast<int16_t>(std::clamp(sign * value, -32768, 32767));
        }
        blocks.push_back(b);
      }
    }
    // Flat blocks side by side, as in plain areas: the DC alone in both blocks of a pair.
    for (int value : {-32768, -6516, -815, -814, -200, -1, 0, 1, 5, 300, 814, 815, 6516, 32767}) {
      Block b{};
      std::fill(b.mult, b.mult + 64, m);
      b.coef[0] = static_cast<int16_t>(value);
      blocks.push_back(b);
    }
    for (int k = 0; k < 64; ++k)
      for (int sign : {-1, 1})
        for (int slack : {0, 1}) {
          Block b{};
          std::fill(b.mult, b.mult + 64, m);
          b.coef[k] = static_cast<int16_t>(sign * (jpeg::kPairLimit / m + slack));
          blocks.push_back(b);
        }
  }
  // Random blocks in twos: two ordinary ones (quiet up to past the range, their terms falling
  // off with frequency as in photographs, under photographs' multipliers or now and then
  // hostile ones), then two scaled so that every column's sum of dequantised magnitudes is the
  // limit or just under.
  const size_t first_random = blocks.size();
  for (int trial = 0; trial < 6000; ++trial) {
    Block b{};
    const int amplitude = 1 << (trial / 4 % 9);
    for (int k = 0; k < 64; ++k) {
      b.mult[k] = trial % 53 == 0 ? static_cast<int32_t>(rng() % 65536) : 1 + static_cast<int32_t>(rng() % 100);
      const int top = amplitude / (1 + k / 8 + k % 8);
      if (k == 0 || rng() % 3 == 0) b.coef[k] = static_cast<int16_t>(static_cast<int>(rng() % (2 * top + 1)) - top);
    }
    if (trial % 4 >= 2) {
      for (int u = 0; u < 8; ++u) {
        int64_t sum = 0;
        for (int v = 0; v < 8; ++v) sum += std::abs(int64_t(b.coef[v * 8 + u]) * b.mult[v * 8 + u]);
        for (int v = 0; v < 8 && sum; ++v) {
          const int k = v * 8 + u;
          b.coef[k] = static_cast<int16_t>(b.coef[k] * (jpeg::kPairLimit - int(rng() % 8)) / sum);
        }
      }
    }
    blocks.push_back(b);
  }
  // Each block beside its neighbour, and beside one from anywhere in the list.
  int ordinary = 0, ordinary_taken = 0;
  for (size_t i = 0; i + 1 < 2 * blocks.size(); ++i) {
    const bool neighbours = i < blocks.size();
    const size_t ia = neighbours ? i : i - blocks.size();
    const size_t ib = neighbours ? ia + 1 : (ia * 7919 + 1) % blocks.size();
    if (ib >= blocks.size()) continue;
    const Block& a = blocks[ia];
    const Block& b = blocks[ib];
    jpeg::PairLanes lanes;
    jpeg::MakePairLanes(a.mult, b.mult, &lanes);
    uint8_t scalar[2][8 * 11], vector[2][8 * 11];
    std::memset(vector, 0xEE, sizeof vector);
    jpeg::InverseDctFast(a.coef, a.mult, scalar[0], 11);
    jpeg::InverseDctFast(b.coef, b.mult, scalar[1], 11);
    const size_t trial = ia - first_random;
    const bool quiet = neighbours && ia >= first_random && trial % 4 == 0 && trial / 4 % 9 < 6 && trial % 53 && (trial + 1) % 53;
    ordinary += quiet;
    if (!jpeg::InverseDctFastPairAvx2(a.coef, b.coef, lanes, vector[0], 11, vector[1], 11)) {
      for (const auto& block : vector)
        ASSERT_TRUE(std::all_of(block, block + sizeof block, [](uint8_t v) { return v == 0xEE; })) << i;
      continue;
    }
    ordinary_taken += quiet;
    for (int n = 0; n < 2; ++n)
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) ASSERT_EQ(vector[n][y * 11 + x], scalar[n][y * 11 + x]) << "pair " << i;
        for (int x = 8; x < 11; ++x) ASSERT_EQ(vector[n][y * 11 + x], 0xEE) << "pair " << i;  // nothing beside
      }
  }
  EXPECT_GT(ordinary_taken, ordinary * 9 / 10) << ordinary;
}

TEST(Transforms, AcceleratedForwardTransformMatchesTheScalarOne) {
  if (!jpeg::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(12);
  for (int trial = 0; trial < 5000; ++trial) {
    uint8_t px[8 * 11];
    // Noise, flat blocks and the extremes.
    for (auto& p : px) p = trial % 3 == 0 ? static_cast<uint8_t>(rng()) : trial % 3 == 1 ? 0 : (rng() % 2) * 255;
    int32_t scalar[64], vector[64];
    jpeg::ForwardDctFast(px, 11, scalar);
    jpeg::ForwardDctFastAvx2(px, 11, vector);
    for (int k = 0; k < 64; ++k) ASSERT_EQ(vector[k], scalar[k]) << "trial " << trial << " at " << k;
  }
}

// The vector quantiser's 16-bit reciprocal and shift give the exact integer quotient for every
// divisor below 4096 and every numerator below 2^15, the range of the transform's outputs.
TEST(Transforms, AcceleratedQuantiserDividesExactly) {
  if (!jpeg::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(13);
  for (uint32_t d = 1; d < 4096; ++d) {
    uint32_t divisors[64];
    std::fill(divisors, divisors + 64, d);
    jpeg::QuantLanes lanes;
    jpeg::MakeQuantLanes(divisors, &lanes);
    const int32_t half = static_cast<int32_t>(d / 2), top = (1 << 15) - 1;
    for (int round = 0; round < 4; ++round) {
      int32_t dct[64];
      for (int k = 0; k < 64; ++k) {
        // Exact multiples and their neighbours, where a reciprocal goes wrong first, the largest
        // numerators, and noise.
        const int32_t m = static_cast<int32_t>(rng() % (top / d + 1)) * static_cast<int32_t>(d);
        const int32_t a = k % 5 == 0 ? m : k % 5 == 1 ? m - 1 : k % 5 == 2 ? m + 1 : k % 5 == 3 ? top - k - round
                                                                          : static_cast<int32_t>(rng() % top);
        dct[k] = (k & 8 ? -1 : 1) * std::clamp(a - half, 0, top - half);
      }
      int16_t out[64];
      jpeg::QuantiseAvx2(dct, lanes, out);
      for (int k = 0; k < 64; ++k) {
        const int32_t c = dct[k], q = (std::abs(c) + half) / static_cast<int32_t>(d);
        ASSERT_EQ(out[k], c < 0 ? -q : q) << "d " << d << " c " << c;
      }
    }
  }
}

// The fused transform and quantiser, alone and two blocks at once, give what the scalar
// transform and exact division give, for the divisors of every quality, on noise and on the
// extremes that make the largest coefficients.
TEST(Transforms, AcceleratedTransformAndQuantiserMatchTheScalarPath) {
  if (!jpeg::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(15);
  int32_t largest = 0;
  struct {
    uint8_t px[8 * 11];
    jpeg::QuantLanes lanes;
    int16_t out[64];
  } previous;
  std::memset(previous.px, 128, sizeof previous.px);  // a flat block: all zeros under any divisors
  std::fill(previous.out, previous.out + 64, 0);
  {
    uint32_t ones[64];
    std::fill(ones, ones + 64, 1);
    jpeg::MakeQuantLanes(ones, &previous.lanes);
  }
  for (int trial = 0; trial < 6000; ++trial) {
    uint32_t d[64];
    const int quality = 1 + trial % 100;
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int k = 0; k < 64; ++k) {
      const int q = std::clamp((jpeg::kLumaQuant[k] * scale + 50) / 100, 1, 255);
      d[k] = std::max<uint32_t>(1, (uint32_t(q) * jpeg::kAanScale[k] + 1024) >> 11);
    }
    jpeg::QuantLanes lanes;
    jpeg::MakeQuantLanes(d, &lanes);
    uint8_t px[8 * 13];
    // Noise, random extremes, and the basis patterns of 0 and 255 that maximise one coefficient.
    const int u = trial % 8, v = (trial / 8) % 8;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        uint8_t& p = px[y * 13 + x];
        switch (trial % 4) {
          case 0: p = static_cast<uint8_t>(rng()); break;
          case 1: p = (rng() % 2) * 255; break;
          default:
            p = (std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16) > 0) == (trial % 4 == 2) ? 255 : 0;
        }
      }
    int32_t dct[64];
    jpeg::ForwardDctFast(px, 13, dct);
    int16_t vector[64];
    jpeg::ForwardDctQuantiseAvx2(px, 13, lanes, vector);
    // The paired form, with this block second and the previous trial's (other samples, other
    // divisors) first.
    int16_t first[64], second[64];
    uint64_t first_nonzero = 0, second_nonzero = 0;
    jpeg::ForwardDctQuantisePairAvx2(previous.px, 11, previous.lanes, first, &first_nonzero, px, 13, lanes, second,
                                     &second_nonzero);
    ASSERT_EQ(first_nonzero, jpeg::NonZeroMask(first)) << "trial " << trial;
    ASSERT_EQ(second_nonzero, jpeg::NonZeroMask(second)) << "trial " << trial;
    for (int k = 0; k < 64; ++k) {
      largest = std::max(largest, std::abs(dct[k]));
      const int32_t q = (std::abs(dct[k]) + static_cast<int32_t>(d[k] / 2)) / static_cast<int32_t>(d[k]);
      ASSERT_EQ(vector[k], dct[k] < 0 ? -q : q) << "trial " << trial << " at " << k;
      ASSERT_EQ(second[k], vector[k]) << "trial " << trial << " at " << k;
      ASSERT_EQ(first[k], previous.out[k]) << "trial " << trial << " at " << k;
    }
    for (int y = 0; y < 8; ++y) std::memcpy(previous.px + y * 11, px + y * 13, 8);
    previous.lanes = lanes;
    std::memcpy(previous.out, vector, sizeof vector);
  }
  EXPECT_LT(largest, 22300);  // the bound the 16-bit quantiser relies on
}

// The entropy coder's vector mask of non-zero coefficients agrees with the plain one, from
// empty blocks to full ones, and its zig-zag form follows the scan order table.
TEST(Transforms, NonZeroMasksFollowTheBlockAndTheScanOrder) {
  for (int k = 0; k < 64; ++k)
    ASSERT_EQ(jpeg::ToZigzagMask(uint64_t(1) << jpeg::kZigzagToNatural[k]), uint64_t(1) << k) << "position " << k;
  std::mt19937 rng(14);
  for (int trial = 0; trial < 2000; ++trial) {
    alignas(16) int16_t block[64];
    const unsigned density = trial % 9;  // in eighths
    for (auto& v : block) v = rng() % 8 < density ? static_cast<int16_t>(rng()) : 0;
    if (trial == 1) block[63] = -32768;
    const uint64_t mask = jpeg::NonZeroMask(block);
    ASSERT_EQ(jpeg::NonZeroMaskSse2(block), mask) << "trial " << trial;
    uint64_t zigzag = 0;
    for (int k = 0; k < 64; ++k) zigzag |= uint64_t(block[jpeg::kZigzagToNatural[k]] != 0) << k;
    ASSERT_EQ(jpeg::ToZigzagMask(mask), zigzag) << "trial " << trial;
  }
}

TEST(Transforms, ForwardTransformCarriesTheAanScale) {
  std::mt19937 rng(4);
  static const double kS[8] = {1, 1.387039845, 1.306562965, 1.175875602, 1, 0.785694958, 0.541196100, 0.275899379};
  for (int trial = 0; trial < 100; ++trial) {
    uint8_t px[64];
    for (auto& p : px) p = static_cast<uint8_t>(rng());
    int32_t out[64];
    jpeg::ForwardDctFast(px, 8, out);
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) s += (px[y * 8 + x] - 128) * Basis(u, x) * Basis(v, y);
        double expected = s / 4 * 8 * kS[u] * kS[v];
        ASSERT_NEAR(out[v * 8 + u], expected, 24 + std::abs(expected) * 0.01) << u << "," << v;
      }
  }
}

}  // namespace
