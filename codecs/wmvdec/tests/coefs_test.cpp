// Inter-block coefficients against the writer's run/level coder, in every coding set, scan and
// escape kind; the predictor scaling table.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvcommon/sequence_header.h"
#include "codecs/wmvdec/internal/coefs.h"
#include "codecs/wmvdec/wmvdec.h"
#include "codecs/wmvwrite/block_coder.h"

namespace {

struct Reader {
  WMVDecContext* ctx = WMVDecCreate();
  std::vector<uint8_t> bytes;
  Reader() {
    uint8_t header[4];
    wmv::PackSequenceHeader(wmv::SequenceHeader{}, header);
    const int32_t size[2] = {16, 16};
    WMVDecSetParam(ctx, kWMVDecParamSize, size);
    WMVDecSetParam(ctx, kWMVDecParamSequenceHeader, header);
  }
  ~Reader() { WMVDecDestroy(ctx); }
  void Bind(const std::vector<uint8_t>& data) {
    bytes = data;
    bytes.resize(bytes.size() + 8, 0);
    ctx->reader.Init(bytes.data(), uint32_t(bytes.size()));
    ctx->pic.escLevelBits = ctx->pic.escRunBits = 0;  // a new picture
  }
};

TEST(WmvCoefficients, InterBlocksMatchTheWritersLevels) {
  struct Scan {
    const uint8_t* order;
    int length;
  } scans[] = {{wmv::kScanInter8x8, 64}, {wmv::kScan8x4, 32}, {wmv::kScan4x8, 32}, {wmv::kScan4x4, 16}};
  std::mt19937 rng(17);
  for (int set : {wmv::kAcSetHighMotionInter, wmv::kAcSetLowMotionInter, wmv::kAcSetMidRateInter,
                  wmv::kAcSetHighRateInter})
    for (const Scan& scan : scans)
      for (int pquant : {3, 9}) {
        for (int uniform = 0; uniform < 2; ++uniform)
          for (int trial = 0; trial < 40; ++trial) {
            // Sparse blocks with small levels (codes, mode 1 and 2 escapes) and some large ones
            // (mode 3).
            int16_t levels[64] = {};
            const int count = 1 + int(rng() % 10);
            for (int i = 0; i < count; ++i) {
              const int at = scan.order[rng() % unsigned(trial % 4 ? scan.length : 3)];
              const int magnitude = trial % 5 == 0 ? 1 + int(rng() % 200) : 1 + int(rng() % 6);
              levels[at] = int16_t(rng() & 1 ? magnitude : -magnitude);
            }
            wmvwrite::BitWriter out;
            wmvwrite::AcCoder coder(pquant, false);
            ASSERT_TRUE(coder.WriteBlock(out, levels, scan.order, 0, scan.length, set));
            Reader r;
            r.Bind(out.Bytes());
            int16_t got[64] = {};
            const int nonUniform = uniform ? 0 : pquant;
            ASSERT_EQ(wmvdec::DecodeInterAc(r.ctx, set, 2 * pquant, nonUniform, scan.order, scan.length, got), kWMVDecOk)
                << "set " << set << " scan " << scan.length << " trial " << trial;
            EXPECT_EQ(r.ctx->reader.BitPosition(), int64_t(out.BitCount()));
            for (int i = 0; i < 64; ++i)
              ASSERT_EQ(got[i], wmvdec::DequantAc(levels[i], 2 * pquant, nonUniform)) << i;
          }
      }
}

// A mode-3 escape whose run passes the end of a sub-block scan ends the block with 3; the last
// position of the scan is fine.
TEST(WmvCoefficients, RunPastTheScanIsAnError) {
  struct Case {
    int length, run;
    int32_t result;
  } cases[] = {{64, 63, kWMVDecOk}, {32, 31, kWMVDecOk}, {32, 40, kWMVDecBitstream},
               {16, 15, kWMVDecOk}, {16, 16, kWMVDecBitstream}};
  const int set = wmv::kAcSetHighMotionInter;
  for (const Case& c : cases) {
    wmvwrite::BitWriter out;
    out.Put(wmv::AcEscape(set).code, wmv::AcEscape(set).length);
    out.Put(0b00, 2);      // mode 3
    out.PutBit(1);         // last
    out.Put(0b000, 3);     // level size 8 + the next 2 bits
    out.Put(0b00, 2);
    out.Put(0b11, 2);      // run size 6
    out.Put(uint32_t(c.run), 6);
    out.PutBit(0);
    out.Put(5, 8);
    Reader r;
    r.Bind(out.Bytes());
    const uint8_t* scan = c.length == 64 ? wmv::kScanInter8x8 : c.length == 32 ? wmv::kScan8x4 : wmv::kScan4x4;
    int16_t got[64] = {};
    EXPECT_EQ(wmvdec::DecodeInterAc(r.ctx, set, 8, 0, scan, c.length, got), c.result)
        << c.length << " " << c.run;
    if (c.result == kWMVDecOk) {
      EXPECT_EQ(got[scan[c.length - 1]], 5 * 8);
    }
  }
}

TEST(WmvCoefficients, PredictorScaling) {
  EXPECT_EQ(wmvdec::kDqScale[0], 0u);
  EXPECT_EQ(wmvdec::kDqScale[1], 262144u);
  EXPECT_EQ(wmvdec::kDqScale[2], 131072u);
  EXPECT_EQ(wmvdec::kDqScale[3], 87381u);
  EXPECT_EQ(wmvdec::kDqScale[63], 4161u);
  // Same quantiser: unchanged; twice the step: doubled; rounding to nearest.
  EXPECT_EQ(wmvdec::ScaleDc(100, 8, 8), 100);
  EXPECT_EQ(wmvdec::ScaleDc(100, 16, 8), 200);
  EXPECT_EQ(wmvdec::ScaleDc(-7, 8, 16), -3);
  EXPECT_EQ(wmvdec::ScaleAc(9, 5, 15), 3);
}

}  // namespace
