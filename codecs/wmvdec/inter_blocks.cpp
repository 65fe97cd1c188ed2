// The blocks of P and B macroblocks: intra blocks predicted only from intra neighbours, and
// inter blocks in the four transform sizes, left as a 16-bit residual for motion compensation.
#include <cstdlib>
#include <cstring>

#include "codecs/wmvcommon/block_tables.h"
#include "codecs/wmvcommon/transform.h"
#include "codecs/wmvdec/internal/coefs.h"
#include "codecs/wmvdec/internal/inter.h"
#include "codecs/wmvdec/internal/kernels.h"
#include "codecs/wmvdec/internal/tables.h"

namespace wmvdec {
namespace {

// Sub-block scans as absolute positions in the 8x8 block.
struct SubBlockScans {
  uint8_t half8x4[2][32], half4x8[2][32], quarter[4][16];
};
SubBlockScans MakeScans() {
  SubBlockScans s{};
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < 32; ++i) {
      s.half8x4[h][i] = uint8_t(wmv::kScan8x4[i] + 32 * h);
      s.half4x8[h][i] = uint8_t(wmv::kScan4x8[i] + 4 * h);
    }
  for (int q = 0; q < 4; ++q)
    for (int i = 0; i < 16; ++i)
      s.quarter[q][i] = uint8_t(wmv::kScan4x4[i] + 32 * (q >> 1) + 4 * (q & 1));
  return s;
}
const SubBlockScans kScans = MakeScans();

// The block's place in its plane's predictor rows.
void BlockPosition(const WMVMbState& mb, int k, int* bx, int* by) {
  *bx = k < 4 ? 2 * mb.x + (k & 1) : mb.x;
  *by = k < 4 ? 2 * mb.y + (k >> 1) : mb.y;
}

// The neighbour at (x, y) when it lies in the plane and is intra.
const BlockPredictor* IntraNeighbour(PredictorRows& rows, int x, int y) {
  if (x < 0 || y < 0) return nullptr;
  const BlockPredictor* b = rows.At(x, y);
  return b->intra ? b : nullptr;
}

int32_t DecodeInterBlock(WMVDecContext* ctx, int k, int type, int pattern, int16_t* residual,
                         int pitch, uint8_t* coded) {
  const WMVMbState& mb = ctx->mb;
  const int set = ctx->pic.chromaAcSet;
  int16_t* c = mb.coefficients + 64 * k;
  BitReader& r = ctx->reader;
  int32_t rc = kWMVDecOk;
  switch (type) {
    case wmv::kTransform8x8: {
      int codes = 0;
      rc = DecodeInterAc(ctx, set, mb.doubleQuant, mb.nonUniform, wmv::kScanInter8x8, 64, c, &codes);
      // A lone code that landed on the DC leaves a flat residual.
      if (codes == 1 && c[0])
        FlatResidual(residual, pitch, 8, 8, c[0]);
      else
        Idct8x8(residual, c, pitch);
      *coded = 1;
      break;
    }
    case wmv::kTransform8x4:
    case wmv::kTransform4x8: {
      if (pattern < 0) pattern = !r.GetBit() ? 3 : r.GetBit() ? 2 : 1;
      *coded = uint8_t(pattern);
      const bool rows = type == wmv::kTransform8x4;
      for (int h = 0; h < 2 && !rc; ++h) {
        if (!(pattern >> (1 - h) & 1)) continue;
        const uint8_t* scan = rows ? kScans.half8x4[h] : kScans.half4x8[h];
        int codes = 0;
        rc = DecodeInterAc(ctx, set, mb.doubleQuant, mb.nonUniform, scan, 32, c, &codes);
        if (rc) break;
        int16_t* to = rows ? residual + 4 * pitch * h : residual + 4 * h;
        const int16_t* from = rows ? c + 32 * h : c + 4 * h;
        if (codes == 1 && from[0])
          FlatResidual(to, pitch, rows ? 8 : 4, rows ? 4 : 8, from[0]);
        else if (rows)
          Idct8x4(to, from, pitch);
        else
          Idct4x8(to, from, pitch);
      }
      break;
    }
    default: {
      const int value = Tables().subblockPattern[wmv::TransformTableClass(ctx->pic.pquant)].Read(r);
      if (value < 0) return kWMVDecBitstream;
      *coded = uint8_t(value);
      for (int q = 0; q < 4 && !rc; ++q) {
        if (!(value >> (3 - q) & 1)) continue;
        int codes = 0;
        rc = DecodeInterAc(ctx, set, mb.doubleQuant, mb.nonUniform, kScans.quarter[q], 16, c, &codes);
        if (rc) break;
        const int offset = 32 * (q >> 1) + 4 * (q & 1);
        int16_t* to = residual + 4 * pitch * (q >> 1) + 4 * (q & 1);
        if (codes == 1 && c[offset])
          FlatResidual(to, pitch, 4, 4, c[offset]);
        else
          Idct4x4(to, c + offset, pitch);
      }
      break;
    }
  }
  std::memset(c, 0, 64 * sizeof(int16_t));
  return rc;
}

// An intra block of a P or B picture: DC (and with ACPRED the first row or column) from the
// intra neighbour chosen, brought to this block's quantiser; every AC level in the inter scan.
int32_t DecodeIntraBlock(WMVDecContext* ctx, int k, bool coded, int16_t* residual, int pitch) {
  const PictureFields& p = ctx->pic;
  const WMVMbState& mb = ctx->mb;
  const bool chroma = k >= 4;
  PredictorRows& rows = ctx->predictors[chroma ? k - 3 : 0];
  int bx, by;
  BlockPosition(mb, k, &bx, &by);
  int diff;
  if (int32_t rc = DecodeDcDiff(ctx, chroma, mb.dcStep, &diff)) return rc;
  const int quant = mb.doubleQuant - 1;
  const BlockPredictor* above = IntraNeighbour(rows, bx, by - 1);
  const BlockPredictor* left = IntraNeighbour(rows, bx - 1, by);
  auto dcOf = [&](const BlockPredictor* b) {
    if (!b) return 0;
    return b->dcStep == mb.dcStep ? int(b->dc) : ScaleDc(b->dc, b->dcStep, mb.dcStep);
  };
  const BlockPredictor* from = nullptr;
  if (above && left) {
    const int a = dcOf(above), l = dcOf(left), b = dcOf(IntraNeighbour(rows, bx - 1, by - 1));
    from = std::abs(b - l) < std::abs(b - a) ? above : left;
  } else {
    from = above ? above : left;
  }
  const bool fromAbove = from && from == above;
  const int dc = diff + dcOf(from);

  int16_t* levels = ctx->levels[k];
  std::memset(levels, 0, 64 * sizeof(int16_t));
  uint8_t positions[64];
  int count = 0;
  if (coded) {
    const int set = chroma ? p.chromaAcSet : wmv::IntraLumaAcSet(p.transacfrm, p.pqindex);
    if (int32_t rc = DecodeIntraAc(ctx, set, mb.doubleQuant, wmv::kScanInter8x8, levels,
                                   positions, &count))
      return rc;
  }
  const bool predicted = mb.acpred && from;
  const int step = fromAbove ? 1 : 8;
  if (predicted) {
    const int16_t* edge = fromAbove ? from->row : from->column;
    for (int i = 1; i < 8; ++i) {
      const int v = from->quant == quant ? edge[i] : ScaleAc(edge[i], from->quant, quant);
      levels[step * i] = int16_t(levels[step * i] + v);
    }
  }
  levels[0] = int16_t(dc);
  BlockPredictor* store = rows.At(bx, by);
  store->Keep(levels);
  store->intra = 1;
  store->dcStep = mb.dcStep;
  store->quant = int16_t(quant);

  int16_t* c = mb.coefficients + 64 * k;
  c[0] = int16_t(dc * mb.dcStep);
  // Only decoded and predicted levels can be nonzero; the rest of `c` is zero already.
  for (int i = 0; i < count; ++i)
    c[positions[i]] = int16_t(DequantAc(levels[positions[i]], mb.doubleQuant, mb.nonUniform));
  if (predicted)
    for (int i = 1; i < 8; ++i)
      c[step * i] = int16_t(DequantAc(levels[step * i], mb.doubleQuant, mb.nonUniform));
  Idct8x8(residual, c, pitch);
  std::memset(c, 0, 64 * sizeof(int16_t));
  return kWMVDecOk;
}

void ClearResidual(int16_t* block, int pitch) {
  for (int r = 0; r < 8; ++r) std::memset(block + r * pitch, 0, 8 * sizeof(int16_t));
}

}  // namespace

int16_t* ResidualOf(WMVDecContext* ctx, int k, int* pitch) {
  const bool oneMv = !ctx->mb.fourMv;
  if (k >= 4) {
    *pitch = 8;
    return ctx->residual + 256 + 64 * (k - 4);
  }
  *pitch = oneMv ? 16 : 8;
  return ctx->residual + (oneMv ? 8 * (k & 1) + 128 * (k >> 1) : 64 * k);
}

void MarkInterBlocks(WMVDecContext* ctx) {
  const WMVMbState& mb = ctx->mb;
  PredictorRows& luma = ctx->predictors[0];
  BlockPredictor* top = luma.At(2 * mb.x, 2 * mb.y);
  BlockPredictor* bottom = luma.At(2 * mb.x, 2 * mb.y + 1);
  BlockPredictor* blocks[6] = {top, top + 1, bottom, bottom + 1, ctx->predictors[1].At(mb.x, mb.y),
                               ctx->predictors[2].At(mb.x, mb.y)};
  // Readers in P and B pictures look at a block's levels only when it is intra.
  for (int k = 0; k < 6; ++k)
    if (!mb.intra[k]) blocks[k]->intra = 0;
}

const int16_t* LumaResidual(WMVDecContext* ctx) {
  const WMVMbState& mb = ctx->mb;
  if (!(mb.pattern[0] | mb.pattern[1] | mb.pattern[2] | mb.pattern[3])) return nullptr;
  for (int k = 0; k < 4; ++k)
    if (!mb.pattern[k]) ClearResidual(ctx->residual + 8 * (k & 1) + 128 * (k >> 1), 16);
  return ctx->residual;
}

const int16_t* InterResidual(WMVDecContext* ctx, int k) {
  int pitch;
  return ctx->mb.pattern[k] ? ResidualOf(ctx, k, &pitch) : nullptr;
}

int32_t ReadMbTransform(WMVDecContext* ctx) {
  WMVMbState& mb = ctx->mb;
  const int value = Tables().ttmb[wmv::TransformTableClass(ctx->pic.pquant)].Read(ctx->reader);
  if (value < 0) return kWMVDecBitstream;
  mb.transformType = int16_t(value >> 2 & 3);
  mb.subPattern = int16_t((value & 3) ? value & 3 : -1);
  mb.perBlockType = int16_t(!(value & wmv::kTtmbWholeMacroblock));
  return kWMVDecOk;
}

int32_t DecodeInterMbBlocks(WMVDecContext* ctx) {
  WMVMbState& mb = ctx->mb;
  // The residual area is written only where blocks have levels: an 8x8 transform fills its
  // block, smaller ones start from a cleared block, and motion compensation reads no block
  // without levels.
  std::memset(mb.pattern, 0, sizeof(mb.pattern));
  std::memset(mb.blockType, 0, sizeof(mb.blockType));
  MarkInterBlocks(ctx);
  bool first = true;
  for (int k = 0; k < 6; ++k) {
    int pitch;
    int16_t* residual = ResidualOf(ctx, k, &pitch);
    const bool coded = (mb.cbp >> (5 - k)) & 1;
    if (mb.intra[k]) {
      if (int32_t rc = DecodeIntraBlock(ctx, k, coded, residual, pitch)) return rc;
      continue;
    }
    if (!coded) continue;
    int type = mb.transformType, pattern = -1;
    if (first) {
      pattern = mb.subPattern;
    } else if (mb.perBlockType) {
      const int value =
          Tables().ttblk[wmv::TransformTableClass(ctx->pic.pquant)].Read(ctx->reader);
      if (value < 0) return kWMVDecBitstream;
      type = value >> 2 & 3;
      pattern = (value & 3) ? value & 3 : -1;
    }
    first = false;
    mb.blockType[k] = uint8_t(type);
    if (type != wmv::kTransform8x8) ClearResidual(residual, pitch);
    if (int32_t rc = DecodeInterBlock(ctx, k, type, pattern, residual, pitch, &mb.pattern[k]))
      return rc;
  }
  return kWMVDecOk;
}

}  // namespace wmvdec
