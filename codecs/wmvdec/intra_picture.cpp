// I and BI pictures: every macroblock intra; CBPCY with its luma prediction, ACPRED, and six
// blocks predicted in DC (and optionally AC) from their neighbours.
#include <cstdlib>
#include <cstring>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvdec/internal/coefs.h"
#include "codecs/wmvdec/internal/kernels.h"
#include "codecs/wmvdec/internal/overlap.h"
#include "codecs/wmvdec/internal/stages.h"
#include "codecs/wmvdec/internal/tables.h"

namespace wmvdec {
namespace {

// The luma pattern bits are sent against a prediction from the blocks left, above-left and
// above (their corrected bits; outside the picture 0).
int PredictCbpcy(WMVDecContext* ctx, int cbpcy, int mbx, int mby) {
  PredictorRows& luma = ctx->predictors[0];
  int coded[4];
  for (int k = 0; k < 4; ++k) {
    const int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
    auto bit = [&](int x, int y) -> int {
      if (x < 0 || y < 0) return 0;
      // Blocks of this macroblock decided earlier in this loop.
      if (x >= 2 * mbx && y >= 2 * mby) return coded[(y - 2 * mby) * 2 + (x - 2 * mbx)];
      return luma.Get(x, y).coded;
    };
    const int a = bit(bx - 1, by), b = bit(bx - 1, by - 1), c = bit(bx, by - 1);
    const int predicted = b == c ? a : c;
    coded[k] = ((cbpcy >> (5 - k)) & 1) ^ predicted;
  }
  return (coded[0] << 5) | (coded[1] << 4) | (coded[2] << 3) | (coded[3] << 2) | (cbpcy & 3);
}

// Where a block's coefficients lie, so that only those are dequantised, transformed and
// cleared again.
struct IntraBlockShape {
  uint8_t positions[64 + 15];  // raster positions that may hold a coefficient, DC excluded
  int count = 0;
  bool flat = true;  // no AC coefficient at all
};

// One intra block of an I or BI picture: DC, optional AC prediction, AC levels; leaves the
// dequantised coefficients in `coefficients` (zero on entry) and stores the block's predictors.
int32_t DecodeIntraBlock(WMVDecContext* ctx, int k, int bx, int by, bool coded, bool acpred,
                         int16_t* coefficients, IntraBlockShape* shape) {
  const PictureFields& p = ctx->pic;
  const WMVMbState& mb = ctx->mb;
  PredictorRows& rows = ctx->predictors[k < 4 ? 0 : k - 3];
  const bool chroma = k >= 4;
  int diff;
  if (int32_t rc = DecodeDcDiff(ctx, chroma, mb.dcStep, &diff)) return rc;
  const BlockPredictor& above = rows.Get(bx, by - 1);
  const BlockPredictor& aboveLeft = rows.Get(bx - 1, by - 1);
  const BlockPredictor& left = rows.Get(bx - 1, by);
  const bool fromAbove = std::abs(aboveLeft.dc - left.dc) < std::abs(aboveLeft.dc - above.dc);
  int16_t* levels = ctx->levels[k];
  std::memset(levels, 0, 64 * sizeof(int16_t));
  const int dc = diff + (fromAbove ? above.dc : left.dc);

  if (coded) {
    const uint8_t* scan = !acpred   ? wmv::kScanIntraNormal
                          : fromAbove ? wmv::kScanIntraFromAbove
                                      : wmv::kScanIntraFromLeft;
    const int set = chroma ? p.chromaAcSet : p.lumaAcSet;
    if (int32_t rc = DecodeIntraAc(ctx, set, mb.doubleQuant, scan, levels, shape->positions,
                                   &shape->count))
      return rc;
  }
  if (acpred) {
    const int step = fromAbove ? 1 : 8;
    const int16_t* predicted = fromAbove ? above.row : left.column;
    for (int i = 1; i < 8; ++i) {
      levels[step * i] = int16_t(levels[step * i] + predicted[i]);
      if (predicted[i]) shape->positions[shape->count++] = uint8_t(step * i);
    }
  }
  levels[0] = int16_t(dc);

  BlockPredictor* store = rows.At(bx, by);
  store->Keep(levels);
  store->coded = coded;

  coefficients[0] = int16_t(dc * mb.dcStep);
  for (int i = 0; i < shape->count; ++i) {
    const int at = shape->positions[i];
    coefficients[at] = int16_t(DequantAc(levels[at], mb.doubleQuant, mb.nonUniform));
    shape->flat &= coefficients[at] == 0;
  }
  return kWMVDecOk;
}

}  // namespace

void ResetPredictors(WMVDecContext* ctx, int16_t defaultDc) {
  ctx->defaultDc = defaultDc;
  for (int p = 0; p < 3; ++p) {
    PredictorRows& rows = ctx->predictors[p];
    rows.blocksWide = p == 0 ? 2 * ctx->mbWide : ctx->mbWide;
    BlockPredictor blank{};
    blank.dc = defaultDc;
    rows.outside = blank;
    rows.rows.assign(size_t(3) * (rows.blocksWide + 1), blank);
  }
}

// Row markers: a 1 bit means none; after a 0 bit, at the next byte boundary, 00 00 AA carries
// 40 more bits and 00 00 AB 88 more, which are passed over.
int32_t ReadResyncMarker(WMVDecContext* ctx) {
  BitReader& r = ctx->reader;
  if (r.GetBit()) return kWMVDecOk;
  r.ByteAlign();
  const uint32_t marker = r.GetLong(24);
  if (marker == 0x0000AA)
    r.Skip(40);
  else if (marker == 0x0000AB)
    r.Skip(88);
  else
    return kWMVDecBitstream;
  return kWMVDecOk;
}

void SetMbPointers(WMVDecContext* ctx, int mbx, int mby) {
  WMVMbState& mb = ctx->mb;
  const WMVFrame* f = ctx->current;
  const int pitch = ctx->codedWidth + 2 * kLumaBorder, chromaPitch = pitch / 2;
  mb.x = int16_t(mbx);
  mb.y = int16_t(mby);
  mb.edges = int16_t((mbx == 0) | (mby == 0) << 1 | (mbx == ctx->mbWide - 1) << 2 |
                     (mby == ctx->mbHigh - 1) << 3);
  uint8_t* y = f->y + 16 * (mbx + pitch * mby);
  mb.blocks[0] = y;
  mb.blocks[1] = y + 8;
  mb.blocks[2] = y + 8 * pitch;
  mb.blocks[3] = y + 8 * pitch + 8;
  mb.blocks[4] = f->cb + 8 * (mbx + chromaPitch * mby);
  mb.blocks[5] = f->cr + 8 * (mbx + chromaPitch * mby);
}

int32_t DecodeIPicture(WMVDecContext* ctx) {
  const PictureFields& p = ctx->pic;
  const DecoderTables& t = Tables();
  const int pitch = ctx->codedWidth + 2 * kLumaBorder, chromaPitch = pitch / 2;
  ResetPredictors(ctx, int16_t(p.overlapOn ? 0 : (1024 + p.dcStep / 2) / p.dcStep));
  WMVMbState& mb = ctx->mb;
  mb = WMVMbState{};
  for (int16_t& intra : mb.intra) intra = 1;
  mb.dcStep = int16_t(p.dcStep);
  mb.doubleQuant = int16_t(p.doubleQuant);
  mb.nonUniform = int16_t(p.nonUniform);
  mb.pitch = int16_t(pitch);
  mb.coefficients = ctx->coefficientArea;
  std::memset(mb.coefficients, 0, 6 * 64 * sizeof(int16_t));

  return ForEachMacroblock(ctx, [&](int mbx, int mby) -> int32_t {
    const int cbpcy = t.intraCbpcy.Read(ctx->reader);
    if (cbpcy < 0) return kWMVDecBitstream;
    mb.cbp = int16_t(PredictCbpcy(ctx, cbpcy, mbx, mby));
    mb.acpred = int16_t(ctx->reader.GetBit());
    int16_t* coefficients = mb.coefficients;
    IntraBlockShape shapes[6];
    for (int k = 0; k < 6; ++k) {
      const int bx = k < 4 ? 2 * mbx + (k & 1) : mbx, by = k < 4 ? 2 * mby + (k >> 1) : mby;
      if (int32_t rc = DecodeIntraBlock(ctx, k, bx, by, (mb.cbp >> (5 - k)) & 1, mb.acpred,
                                        coefficients + 64 * k, &shapes[k]))
        return rc;
    }
    for (int k = 0; k < 6; ++k) {
      int16_t* block = coefficients + 64 * k;
      const int blockPitch = k < 4 ? pitch : chromaPitch;
      if (p.overlapOn) {
        // Overlapped pictures carry no mid-grey in their DC: the samples are signed. The
        // smoothing across block edges belongs between the transform and the put.
        int valuesPitch;
        int16_t* values = OverlapBlock(ctx, k, &valuesPitch);
        Idct8x8(values, block, valuesPitch);
      } else if (shapes[k].flat) {
        PutFlat8x8(mb.blocks[k], blockPitch, block[0]);
      } else {
        Idct8x8Put(mb.blocks[k], block, blockPitch);
      }
      // Leave the area zero for the next macroblock.
      block[0] = 0;
      for (int i = 0; i < shapes[k].count; ++i) block[shapes[k].positions[i]] = 0;
    }
    return kWMVDecOk;
  });
}

}  // namespace wmvdec
