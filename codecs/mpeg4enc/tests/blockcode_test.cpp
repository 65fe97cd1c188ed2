// Block coding of single macroblocks: the classes of inter blocks, level limits of H.263, and
// the intra DC as written.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "codecs/mpeg4common/vlc_tables.h"
#include "codecs/mpeg4enc/tests/test_util.h"

namespace m4venc::test {
namespace {

using EncoderPtr = std::unique_ptr<VideoEncoder, int (*)(VideoEncoder*)>;

// An encoder set up to code macroblock (0, 0) of a P picture against a flat reference of 100,
// from an input whose luma block 0 holds `residual` over that reference.
struct InterFixture {
  EncoderPtr e{nullptr, VideoEncoderDestroy};
  std::vector<uint8_t> input;
  MbCoding coding{};

  // Builds by hand the state that CodeInterMb reads, without running a whole picture. The residual
  // must stay within -100..155, or the sample would wrap when cast to a byte.
  InterFixture(bool mpeg4, int q, const int16_t residual[64], uint16_t sad0) {
    e.reset(Create(176, 144, mpeg4));
    input = FlatPicture(176, 144, 100, 100);
    for (int i = 0; i < 64; ++i) input[(i / 8) * 176 + i % 8] = static_cast<uint8_t>(100 + residual[i]);
    ExtendFrameEdges(e.get(), &e->ref);
    // Overwrites the picture together with a border of 16 luma samples on each side (176 + 32 =
    // 208), and below that 8 chroma samples (88 + 16 = 104), so prediction there is 100
    // throughout.
    for (int y = -16; y < 160; ++y) std::memset(e->ref.y + y * e->lumaStride - 16, 100, 208);
    for (uint8_t* p : {e->ref.u, e->ref.v})
      for (int y = -8; y < 80; ++y) std::memset(p + y * e->chromaStride - 8, 100, 104);
    e->inY = input.data();
    e->inU = input.data() + 176 * 144;
    e->inV = e->inU + 88 * 72;
    e->inStride = 176;
    e->inChromaStride = 88;
    e->quant = q;
    e->frameType = kFrameP;
    MbRecord& mb = e->mbs[0];
    mb = MbRecord{};
    mb.type = kMbInter;
    // The error is handed in rather than measured, so a test can pick a block class independently
    // of the residual.
    mb.sad8[0] = sad0;
    CodeInterMb(e.get(), 0, 0, &coding);
  }
  const int16_t* Levels() const { return e->levels; }
  uint8_t Recon(int i) const { return e->cur.y[(i / 8) * e->lumaStride + i % 8]; }
};

// The residual is the same in all cases, so only the stated error can change the outcome. With q2
// = 6 the borders are 174, 192 and 240: 173 is not coded, 191 keeps a 2x2 corner, 192 a 4x4 corner
// and 240 the whole block.
TEST(InterBlocks, ClassByPredictionErrorLimitsTheCoefficients) {
  std::mt19937 rng(1);
  int16_t residual[64];
  // The cast to int comes before the subtraction, which would otherwise wrap in unsigned
  // arithmetic.
  for (int16_t& r : residual) r = static_cast<int16_t>(static_cast<int>(rng() % 161) - 80);
  const int q = 4, q2 = q + 2;
  struct Case {
    uint16_t sad;
    bool coded;
    int corner;  // nonzero levels only inside this corner (8 = anywhere)
  } cases[] = {{static_cast<uint16_t>(29 * q2 - 1), false, 0},
               {static_cast<uint16_t>(29 * q2), true, 2},
               {static_cast<uint16_t>(32 * q2 - 1), true, 2},
               {static_cast<uint16_t>(32 * q2), true, 4},
               {static_cast<uint16_t>(40 * q2), true, 8}};
  for (const Case& c : cases) {
    InterFixture f(true, q, residual, c.sad);
    // Bit 0x20, the highest of the six block bits, stands for luma block 0.
    EXPECT_EQ((f.coding.cbp & 0x20) != 0, c.coded) << "sad " << c.sad;
    int outside = 0, inside = 0;
    for (int i = 0; i < 64; ++i) {
      if (!f.Levels()[i]) continue;
      const bool in = (i >> 3) < c.corner && (i & 7) < c.corner;
      (in ? inside : outside) += 1;
    }
    if (!c.coded) {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(f.Recon(i), 100) << "prediction kept";
      continue;
    }
    EXPECT_EQ(outside, 0) << "sad " << c.sad;
    // More than 16 nonzero levels cannot fit in a 4x4 corner, which proves that the last case was
    // not cut down.
    EXPECT_GT(inside, c.corner == 8 ? 16 : 0) << "sad " << c.sad;
    EXPECT_EQ((f.coding.shortScan & 0x20) != 0, c.corner != 8) << "sad " << c.sad;
  }
}

TEST(InterBlocks, H263LevelsAreLimitedBeforeReconstruction) {
  int16_t residual[64];
  for (int16_t& r : residual) r = 60;  // DC 480: level 240 at quantiser 1
  for (bool mpeg4 : {false, true}) {
    // The error of 3840 is far above 40 x (1 + 2) = 120, so the block is coded without a corner
    // limit and only the level limit can act.
    InterFixture f(mpeg4, 1, residual, 64 * 60);
    ASSERT_EQ(f.coding.cbp, 0x20);
    EXPECT_EQ(f.Levels()[0], mpeg4 ? 240 : 127);
    // Level 127 dequantises to 255, which raises the block by 32; 240 would give 60.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(f.Recon(i), mpeg4 ? 160 : 132) << "sample " << i;
    // The bits checked below follow the H.263 macroblock layout, so the MPEG-4 pass ends here.
    if (mpeg4) continue;
    uint8_t buf[64] = {};
    BitWriter w;
    w.Open(buf, sizeof buf);
    WriteMbH263(f.e.get(), &w, f.e->mbs[0], f.coding);
    w.Finish();
    std::vector<uint8_t> bits(buf, buf + sizeof buf);
    BitReader r(bits);
    EXPECT_EQ(r.Get(1), 0u) << "COD";
    EXPECT_EQ(r.Get(m4v::kMcbpcInter[0].length), m4v::kMcbpcInter[0].code);
    // Inter macroblocks code the luma pattern inverted: only block 0 set is 8, and 15 - 8 = 7.
    EXPECT_EQ(r.Get(m4v::kCbpy[7].length), m4v::kCbpy[7].code);
    // Both vector components use the same table entry, so one read of double length checks the two
    // codes at once.
    EXPECT_EQ(r.Get(2 * m4v::kMvd[32].length), (m4v::kMvd[32].code << m4v::kMvd[32].length) | m4v::kMvd[32].code);
    // An escape is followed by fixed-length fields: last, a 6-bit run and an 8-bit signed level.
    // 127 is the largest positive level that fits.
    EXPECT_EQ(r.Get(7), 3u) << "escape";
    EXPECT_EQ(r.Get(1), 1u) << "last";
    EXPECT_EQ(r.Get(6), 0u) << "run";
    EXPECT_EQ(r.Get(8), 127u) << "level";
  }
}

TEST(IntraBlocks, H263DcOf128IsWrittenAs255) {
  auto e = EncoderPtr(Create(176, 144, false), VideoEncoderDestroy);
  e->fixedQuant = 5;
  const auto s = EncodeOne(e.get(), FlatPicture(176, 144, 128));
  // The 50 bits are start code 22, temporal reference 8, picture type 13, quantiser 5, and one bit
  // each for CPM and PEI.
  BitReader r(s, 50);  // after the picture header
  EXPECT_EQ(r.Get(m4v::kMcbpcIntra[0].length), m4v::kMcbpcIntra[0].code);
  EXPECT_EQ(r.Get(m4v::kCbpy[0].length), m4v::kCbpy[0].code);
  // A flat 128 has DC 1024, which is 128 in steps of 8. H.263 does not allow the code 128, so 255
  // is written in its place.
  EXPECT_EQ(r.Get(8), 255u);
  // The substitution concerns the written code only; the reconstruction must still be 128.
  for (int i = 0; i < 176; ++i) ASSERT_EQ(e->ref.y[i], 128);
}

TEST(IntraBlocks, Mpeg4NeverPredictsAcAndCodesBlackAsZero) {
  auto e = EncoderPtr(Create(176, 144, true), VideoEncoderDestroy);
  e->fixedQuant = 6;
  auto pic = FlatPicture(176, 144, 0);
  for (int x = 0; x < 16; ++x) pic[3 * 176 + x] = 255;  // texture in macroblock 0
  const auto s = EncodeOne(e.get(), pic);
  const size_t vop = FindStartCodes(s, 0xB6)[0];
  // Skips the start code (32) and the VOP header: coding type 2, time base 1, marker 1, time
  // increment 15, marker 1, coded flag 1, DC threshold 3 and quantiser 5.
  BitReader r(s, vop * 8 + 32 + 2 + 1 + 1 + 15 + 1 + 1 + 3 + 5);
  const int cbpc = 0;
  EXPECT_EQ(r.Get(m4v::kMcbpcIntra[cbpc].length), m4v::kMcbpcIntra[cbpc].code);
  EXPECT_EQ(r.Get(1), 0u) << "ac_pred_flag";
  // Column 20 lies in macroblock 1, right beside the textured one; its black samples must not pick
  // up anything from that neighbour.
  for (int y = 8; y < 16; ++y) ASSERT_EQ(e->ref.y[y * e->lumaStride + 20], 0);
  // An independent decoder must accept the stream without a message and also arrive at pure black.
  const Decoded d = DecodeWithFfmpeg(s, true, "black_intra");
  EXPECT_EQ(d.messages, "");
  ASSERT_EQ(d.yuv.size(), 176u * 144 * 3 / 2);
  EXPECT_EQ(d.yuv[100 * 176 + 100], 0);
}

}  // namespace
}  // namespace m4venc::test
