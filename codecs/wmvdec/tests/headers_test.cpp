// Bitplanes in every mode and shape, and the picture header's refusals and derived fields.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/wmvcommon/sequence_header.h"
#include "codecs/wmvdec/internal/stages.h"
#include "codecs/wmvdec/wmvdec.h"
#include "codecs/wmvwrite/bitplane.h"
#include "codecs/wmvwrite/picture_header.h"

namespace {

// The size is set before the sequence header, and a refused sequence header is reported here as a
// setup failure, not as a parsing error in a later check.
struct Started {
  WMVDecContext* ctx = WMVDecCreate();
  // Owned here because the reader is handed a pointer into it; Bind replaces the bytes and sets
  // the reader up again together, so the two stay in step.
  std::vector<uint8_t> bytes;
  Started(const wmv::SequenceHeader& s, int w, int h) {
    uint8_t header[4];
    wmv::PackSequenceHeader(s, header);
    const int32_t size[2] = {w, h};
    WMVDecSetParam(ctx, kWMVDecParamSize, size);
    EXPECT_EQ(WMVDecSetParam(ctx, kWMVDecParamSequenceHeader, header), kWMVDecOk);
  }
  ~Started() { WMVDecDestroy(ctx); }
  void Bind(const std::vector<uint8_t>& data) {
    bytes = data;
    // Eight zero bytes follow the written bits and count as input, so a read that goes too far
    // meets zeros, not the end of the data; the BitPosition checks are what catch it.
    bytes.resize(bytes.size() + 8, 0);
    ctx->reader.Init(bytes.data(), uint32_t(bytes.size()));
    ctx->inputLength = uint32_t(bytes.size());
  }
};

// Each mode over shapes that exercise both Norm-6 tilings, left residual columns and the
// residual top row, with and without INVERT; planes random, sparse and full.
TEST(WmvBitplane, EveryModeAndShapeRoundTrips) {
  // For example, 5x3 takes 2x3 tiles with one column left over, 7x5 takes 3x2 tiles with one
  // column and the top row left over, and 1x1 holds no tile at all.
  const int shapes[][2] = {{5, 3}, {6, 4}, {1, 1}, {7, 5}, {4, 3}, {2, 9}, {11, 7}, {3, 2}, {1, 6}, {8, 1}};
  std::mt19937 rng(5);
  for (const auto& shape : shapes) {
    const int w = shape[0], h = shape[1];
    Started d(wmv::SequenceHeader{}, 16 * w, 16 * h);
    // One context serves every round of a shape, so flags left over from the round before would
    // show up in the comparison.
    for (int mode = wmv::kImodeNorm2; mode <= wmv::kImodeColskip; ++mode)
      for (int invert = 0; invert < 2; ++invert)
        for (int fill = 0; fill < 3; ++fill) {
          wmvwrite::Bitplane plane;
          plane.mode = wmv::BitplaneMode(mode);
          plane.invert = invert;
          for (int i = 0; i < w * h; ++i)
            plane.bits.push_back(fill == 2 ? 1 : fill == 1 ? (rng() % 7 == 0) : rng() & 1);
          wmvwrite::BitWriter out;
          ASSERT_TRUE(wmvwrite::WriteBitplane(out, plane, w, h));
          d.Bind(out.Bytes());
          ASSERT_EQ(wmvdec::ReadBitplane(d.ctx, 0), kWMVDecOk) << w << "x" << h << " mode " << mode;
          // Other header elements can follow a plane directly, so the reader must stop at the very
          // bit where the writer did.
          EXPECT_EQ(d.ctx->reader.BitPosition(), int64_t(out.BitCount())) << w << "x" << h << " mode " << mode;
          EXPECT_EQ(std::vector<uint8_t>(d.ctx->planes[0], d.ctx->planes[0] + w * h), plane.bits)
              << w << "x" << h << " mode " << mode << " invert " << invert << " fill " << fill;
          EXPECT_EQ(d.ctx->planeInfo[0].mode, mode);
        }
  }
}

// 64x32 is 4x2 macroblocks: eight flags in four pairs, each zero bit standing for a pair of zeros.
// In the differential modes INVERT is the starting predictor, so the first flag is 0 xor 1 = 1 and
// the later ones take over their neighbours' 1. Flipping the plane afterwards as well would give
// all zeros.
TEST(WmvBitplane, DiffTwoWithInvertAndZeroPairsIsAllOnes) {
  Started d(wmv::SequenceHeader{}, 64, 32);
  wmvwrite::BitWriter out;
  out.PutBit(1);          // INVERT
  out.Put(0b001, 3);      // Diff-2
  for (int i = 0; i < 4; ++i) out.PutBit(0);
  d.Bind(out.Bytes());
  ASSERT_EQ(wmvdec::ReadBitplane(d.ctx, 1), kWMVDecOk);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.ctx->planes[1][i], 1) << i;
}

// Header refusals and the values derived from the elements.
TEST(WmvPictureHeader, RefusalsAndDerivedFields) {
  struct Case {
    const char* what;
    int maxB, quantizer, multires;
    std::vector<int> bits;  // the header as 0/1 after FRMCNT (and RESPIC handling)
    int32_t result;
    // Compared only in rows that expect kWMVDecOk. They depend on quantizer and PQINDEX: quantizer
    // 0 maps index 9 to 6, non-uniform, while quantizer 3 keeps index 5 as 5, uniform.
    int type, pquant, uniform;
  };
  // FRMCNT 00 precedes every case.
  const Case cases[] = {
      {"I, one-bit PTYPE", 0, 0, 0, {0, 0,0,0,0,0,0,0, 0,1,0,0,1, 0, 0, 0, 0}, kWMVDecOk, 0, 6, 0},  // PQINDEX 9: PQUANT 6
      {"PQINDEX 0", 0, 0, 0, {0, 0,0,0,0,0,0,0, 0,0,0,0,0}, kWMVDecBitstream, 0, 0, 0},
      {"I with B pictures", 1, 3, 0, {0, 1, 0,0,0,0,0,0,0, 0,0,1,0,1, 0, 0, 0, 0}, kWMVDecOk, 0, 5, 1},
      {"BI", 1, 2, 0, {0, 0, 1,1,1,1,1,1,1, 0,0,0,0,0,0,0, 0,0,1,1,1, 0, 0, 0, 0}, kWMVDecOk, 3, 7, 0},
      {"reserved BFRACTION", 1, 0, 0, {0, 0, 1,1,1,1,1,1,0, 0,0,1,1,1}, kWMVDecBitstream, 2, 0, 0},
      {"P changes RESPIC", 0, 0, 1, {1, 0,0,1,0,0, 0, 1,1}, kWMVDecBitstream, 1, 0, 0},
  };
  for (const Case& c : cases) {
    wmv::SequenceHeader s;
    s.maxBFrames = c.maxB;
    s.quantizer = c.quantizer;
    s.multires = c.multires;
    Started d(s, 64, 64);
    wmvwrite::BitWriter out;
    out.Put(0, 2);
    for (int b : c.bits) out.PutBit(uint32_t(b));
    d.Bind(out.Bytes());
    EXPECT_EQ(wmvdec::ReadPictureHeader(d.ctx), c.result) << c.what;
    if (c.result != kWMVDecOk) continue;
    EXPECT_EQ(d.ctx->pic.type, c.type) << c.what;
    EXPECT_EQ(d.ctx->pic.pquant, c.pquant) << c.what;
    EXPECT_EQ(d.ctx->pic.uniform, c.uniform) << c.what;
  }
}

// MVMODE as the standard codes it: 0001 turns intensity compensation on (then MVMODE2 and
// the two 6-bit fields), 0000 is the last mode of the table.
TEST(WmvPictureHeader, MvModeCodesAndIntensityCompensation) {
  struct Case {
    // 4 and 20 lie on either side of the PQUANT limit of 12 that selects the MVMODE code table;
    // quantizer 1 makes PQUANT equal to the index.
    int pqindex;
    int mvmode, mvmode2;
    int expectedMode, intensity;
  } cases[] = {
      {4, wmv::kMvMode1MvHalfPelBilinear, 0, wmv::kMvMode1MvHalfPelBilinear, 0},
      {4, wmv::kMvModeIntensity, wmv::kMvMode1MvHalfPel, wmv::kMvMode1MvHalfPel, 1},
      {20, wmv::kMvModeMixed, 0, wmv::kMvModeMixed, 0},
      {20, wmv::kMvModeIntensity, wmv::kMvModeMixed, wmv::kMvModeMixed, 1},
  };
  for (const Case& c : cases) {
    wmv::SequenceHeader s;
    s.quantizer = 1;
    Started d(s, 48, 32);
    wmvwrite::PictureHeader h;
    h.type = wmvwrite::kPictureP;
    h.pqindex = c.pqindex;
    h.mvmode = c.mvmode;
    h.mvmode2 = c.mvmode2;
    h.lumscale = 17;
    // 40 needs the top one of the six bits and must come back as sent, not turned into a signed
    // shift.
    h.lumshift = 40;
    h.mvtypemb.mode = wmv::kImodeRowskip;
    h.mvtypemb.bits = {1, 0, 1, 0, 0, 0};
    h.skipmb.mode = wmv::kImodeNorm2;
    h.skipmb.bits = {0, 1, 1, 0, 0, 1};
    wmvwrite::BitWriter out;
    ASSERT_TRUE(wmvwrite::WritePictureHeader(out, s, h, 3, 2));
    d.Bind(out.Bytes());
    ASSERT_EQ(wmvdec::ReadPictureHeader(d.ctx), kWMVDecOk);
    EXPECT_EQ(d.ctx->pic.mvmode, c.expectedMode);
    EXPECT_EQ(d.ctx->pic.intensity, c.intensity);
    if (c.intensity) {
      EXPECT_EQ(d.ctx->pic.lumscale, 17);
      EXPECT_EQ(d.ctx->pic.lumshift, 40);
    }
    // Plane 0 must hold SKIPMB in the mixed cases too, where MVTYPEMB comes before it in the
    // header.
    EXPECT_EQ(std::vector<uint8_t>(d.ctx->planes[0], d.ctx->planes[0] + 6), h.skipmb.bits);
    EXPECT_EQ(d.ctx->reader.BitPosition(), int64_t(out.BitCount()));
  }
}

}  // namespace
